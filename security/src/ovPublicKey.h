// An NSS public key behind ovIPublicKey (see include/ovIPublicKey.h).
#ifndef OV_SECURITY_SRC_OVPUBLICKEY_H_
#define OV_SECURITY_SRC_OVPUBLICKEY_H_

#include "nsISupports.h"
#include "nsISupportsImpl.h"
#include "ovIPublicKey.h"

class ovPublicKey final : public ovIPublicKey {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPUBLICKEY

  ovPublicKey() = default;
  // Takes ownership of aKey.
  explicit ovPublicKey(SECKEYPublicKey* aKey) : mKey(aKey) {}

 private:
  ~ovPublicKey();

  SECKEYPublicKey* mKey = nullptr;
};

#endif  // OV_SECURITY_SRC_OVPUBLICKEY_H_
