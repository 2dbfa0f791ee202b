// The profile's NSS key and certificate database behind
// ovICertificationUtil (see include/ovICertificationUtil.h).
#ifndef OV_SECURITY_SRC_OVCERTIFICATIONUTIL_H_
#define OV_SECURITY_SRC_OVCERTIFICATIONUTIL_H_

#include "ovICertificationUtil.h"

#include <certt.h>
#include <pkcs11t.h>
#include <seccomon.h>

#include "nsISupports.h"
#include "nsISupportsImpl.h"

class ovCertificationUtil final : public ovICertificationUtil {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVICERTIFICATIONUTIL

  ovCertificationUtil() = default;

 private:
  ~ovCertificationUtil() = default;
  // Stores aCert in the internal key slot under aNickname (':' already
  // replaced) with aKey's handle (or CK_INVALID_HANDLE) and sets aTrust; a
  // certificate that would stay without its trust is taken out again.
  nsresult StoreWithTrust(CERTCertificate* aCert, CK_OBJECT_HANDLE aKey, const nsCString& aNickname,
                          CERTCertTrust* aTrust);

  // Set by InitPassword on this instance: only the one who set the
  // password may wipe the token.
  bool mSetPassword = false;
};

// A PKCS#12 password as NSS wants it: the UTF-16 units big-endian and one
// zero unit (2 x length + 2 bytes). Freed with SECITEM_ZfreeItem(item,
// PR_TRUE); null for a null password or without memory.
SECItem* OV_NewPKCS12PasswordItem(const PRUnichar* aPassword);

#endif  // OV_SECURITY_SRC_OVCERTIFICATIONUTIL_H_
