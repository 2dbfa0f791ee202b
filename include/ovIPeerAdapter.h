// What the resource store and the packet signer ask of the Peer type's
// adapter (`@ovelandi/resource/adapter;1?type=Peer`): the user's own Peer
// resource (a failure while the user has none) and the known Peer of a
// common name (NS_ERROR_NOT_AVAILABLE when none is known; its "Certificate"
// property holds the peer's certificate in its stored form). Any thread.
#ifndef OV_INCLUDE_OVIPEERADAPTER_H_
#define OV_INCLUDE_OVIPEERADAPTER_H_

#include "nsISupports.h"
#include "nsString.h"

class ovIResource;

#define OV_PEERADAPTER_CONTRACTID "@ovelandi/resource/adapter;1?type=Peer"

#define OV_IPEERADAPTER_IID \
  { 0x701c850b, 0xb06f, 0x40a2, { 0xa7, 0x60, 0x31, 0xa9, 0xf4, 0xb8, 0x2c, 0xa8 } }

class ovIPeerAdapter : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IPEERADAPTER_IID)

  NS_IMETHOD GetMyPeer(ovIResource** aResult) = 0;
  NS_IMETHOD GetPeerByCommonName(const nsACString& aCommonName, ovIResource** aResult) = 0;
};

#endif  // OV_INCLUDE_OVIPEERADAPTER_H_
