// An AES key and its IV as a platform object (see include/ovISymetricKey.h).
#ifndef OV_SECURITY_SRC_OVSYMETRICKEY_H_
#define OV_SECURITY_SRC_OVSYMETRICKEY_H_

#include "nsISupports.h"
#include "ovISymetricKey.h"

class ovSymetricKey final : public ovISymetricKey {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVISYMETRICKEY

  static constexpr PRUint32 kIVLength = 16;

  ovSymetricKey() = default;

 private:
  ~ovSymetricKey();
  void FreeKey();
  void FreeIV();

  PK11SymKey* mKey = nullptr;
  SECItem* mIV = nullptr;
};

#endif  // OV_SECURITY_SRC_OVSYMETRICKEY_H_
