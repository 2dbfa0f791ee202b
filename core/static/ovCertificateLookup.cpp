/*
 * Gets a nickname from the credentials and looks it up in NSS. The outs are cleared before any
 * lookup, so a later early return leaves them null. The pair lookup derives the key from the
 * certificate, while the indexed one walks the nickname's keys and consults no certificate.
 */
#include "core/static/ovCertificateLookup.h"

#include <cert.h>
#include <keyhi.h>
#include <pk11pub.h>

#include "nsDebug.h"
#include "nsString.h"
#include "ovIUserCredentials.h"

#define OV_LOG_MODULE "security"

nsresult OV_FindCertAndKey(ovIUserCredentials* aCredentials, CERTCertificate** aCertificate,
                           SECKEYPrivateKey** aKey) {
  NS_ENSURE_TRUE(aCertificate && aKey, NS_ERROR_NULL_POINTER);
  *aCertificate = nullptr;
  *aKey = nullptr;
  NS_ENSURE_TRUE(aCredentials, NS_ERROR_FAILURE);
  nsCString nickname;
  // The getter's own error code is dropped here, whereas the two single lookups pass it on.
  if (NS_FAILED(aCredentials->GetNickname(nickname))) return NS_ERROR_FAILURE;
  CERTCertificate* certificate = PK11_FindCertFromNickname(nickname.get(), nullptr);
  SECKEYPrivateKey* key = certificate ? PK11_FindKeyByAnyCert(certificate, nullptr) : nullptr;
  // A certificate without its key is released here, since the outs are still null and the caller
  // would never see it.
  if (!certificate || !key) {
    if (key) SECKEY_DestroyPrivateKey(key);
    if (certificate) CERT_DestroyCertificate(certificate);
    return NS_ERROR_FAILURE;
  }
  *aCertificate = certificate;
  *aKey = key;
  return NS_OK;
}

nsresult OV_FindCert(ovIUserCredentials* aCredentials, CERTCertificate** aCertificate) {
  NS_ENSURE_TRUE(aCertificate, NS_ERROR_NULL_POINTER);
  *aCertificate = nullptr;
  NS_ENSURE_TRUE(aCredentials, NS_ERROR_NULL_POINTER);
  nsCString nickname;
  nsresult rv = aCredentials->GetNickname(nickname);
  if (NS_FAILED(rv)) return rv;
  *aCertificate = PK11_FindCertFromNickname(nickname.get(), nullptr);
  return *aCertificate ? NS_OK : NS_ERROR_FAILURE;
}

nsresult OV_FindPrivateKey(ovIUserCredentials* aCredentials, PRInt32 aIndex, SECKEYPrivateKey** aKey) {
  NS_ENSURE_TRUE(aKey, NS_ERROR_NULL_POINTER);
  *aKey = nullptr;
  NS_ENSURE_TRUE(aCredentials, NS_ERROR_NULL_POINTER);
  nsCString nickname;
  nsresult rv = aCredentials->GetNickname(nickname);
  if (NS_FAILED(rv)) return rv;
  // A negative index would match no node, and the walk below would end on the last key.
  if (aIndex < 0) return NS_ERROR_FAILURE;

  PK11SlotInfo* slot = PK11_GetInternalKeySlot();
  if (!slot) return NS_ERROR_FAILURE;
  // NSS's parameter is not const; it only reads it.
  SECKEYPrivateKeyList* keys = PK11_ListPrivKeysInSlot(slot, const_cast<char*>(nickname.get()), nullptr);
  PK11_FreeSlot(slot);
  if (!keys) return NS_ERROR_FAILURE;
  SECKEYPrivateKey* chosen = nullptr;
  PRInt32 index = 0;
  for (SECKEYPrivateKeyListNode* node = PRIVKEY_LIST_HEAD(keys); !PRIVKEY_LIST_END(node, keys);
       node = PRIVKEY_LIST_NEXT(node), ++index) {
    // Set before the test, so running out of nodes keeps the last key: with three keys, index 1
    // stops at the second and 5 ends on the third.
    chosen = node->key;
    if (index == aIndex) break;
  }
  // Destroying the list destroys its keys too, so the caller's copy must be made first. An empty
  // list leaves nothing chosen and ends in failure.
  if (chosen) *aKey = SECKEY_CopyPrivateKey(chosen);
  SECKEY_DestroyPrivateKeyList(keys);
  return *aKey ? NS_OK : NS_ERROR_FAILURE;
}
