// The peer side of a torrent context: the peers it knows, the connections
// the handshake hands over, failed attempts and ended connections, and
// the tracker's answers. Handed out by the context's
// GetPeerManagementService.
//
// Every call on the context's event queue (the network context's socket
// thread); the context takes no lock for them. Once the context closes,
// every call answers OV_ERROR_BT_CLOSING and changes nothing. Contact ids
// are "%u.%u.%u.%u:%u@internet" for public peers, else a product peer's
// contact id; peer ids are 40 upper-case hexadecimal characters.
// Established connections reach the context through the handshake's own
// seam (ovBTHandshakeTorrent), not through this interface.
#ifndef OV_INCLUDE_OVIBTPEERMANAGEMENTSERVICE_H_
#define OV_INCLUDE_OVIBTPEERMANAGEMENTSERVICE_H_

#include "nsISupports.h"
#include "nsString.h"

#define OV_IBTPEERMANAGEMENTSERVICE_IID \
  { 0x3fa37029, 0xb40f, 0x440f, { 0x9a, 0xc9, 0x2f, 0xbf, 0xb5, 0x12, 0xf5, 0xa3 } }

class ovIBTPeerManagementService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IBTPEERMANAGEMENTSERVICE_IID)

  NS_IMETHOD AddPeer(const nsACString& aPeerID, const nsACString& aContactID, PRBool aConnectNow) = 0;
  NS_IMETHOD AddAnonymousPeer(const nsACString& aContactID, PRBool aConnectNow) = 0;
  NS_IMETHOD IdentifyAnonymousPeer(const nsACString& aContactID, const nsACString& aPeerID) = 0;
  NS_IMETHOD ConnectionFailed(const nsACString& aKey, PRBool aAnonymous, nsresult aReason) = 0;
  NS_IMETHOD PeerDisconnected(const nsACString& aPeerID, nsresult aReason) = 0;
  NS_IMETHOD ConnectToPeer(const nsACString& aPeerID) = 0;
  NS_IMETHOD ConnectToAnonymousPeer(const nsACString& aContactID) = 0;
  NS_IMETHOD OnTrackerResponse(PRBool aRefused) = 0;
};

#endif  // OV_INCLUDE_OVIBTPEERMANAGEMENTSERVICE_H_
