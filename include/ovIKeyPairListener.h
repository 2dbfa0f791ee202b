// Told, on the thread that asked for it, that a background key generation
// has ended: NS_OK with both keys, or the failure with null keys.
#ifndef OV_INCLUDE_OVIKEYPAIRLISTENER_H_
#define OV_INCLUDE_OVIKEYPAIRLISTENER_H_

#include "nsISupports.h"

class ovIPrivateKey;
class ovIPublicKey;

#define OV_IKEYPAIRLISTENER_IID \
  { 0xb79ff8d1, 0x5dbc, 0x4b64, { 0x94, 0xcb, 0x85, 0xe9, 0x15, 0x33, 0x52, 0x55 } }

class ovIKeyPairListener : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IKEYPAIRLISTENER_IID)

  NS_IMETHOD OnKeyPairGenerated(nsresult aStatus, ovIPrivateKey* aPrivateKey, ovIPublicKey* aPublicKey) = 0;
};

#define OV_DECL_OVIKEYPAIRLISTENER \
  NS_IMETHOD OnKeyPairGenerated(nsresult aStatus, ovIPrivateKey* aPrivateKey, ovIPublicKey* aPublicKey) override;

#endif  // OV_INCLUDE_OVIKEYPAIRLISTENER_H_
