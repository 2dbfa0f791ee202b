/*
 * Turns raw AES bytes into an NSS key and a context for one operation; on success the caller owns
 * both and must destroy them.
 */
#include "p2p/mfp/crypto/ovMFPCipher.h"

#include <vector>

#include "nsDebug.h"
#include "nsError.h"
#include "security/src/ovNSSUtils.h"

#define OV_LOG_MODULE "mfpcrypto"

NS_IMPL_ISUPPORTS(ovMFPCipher, nsISupports)

nsresult ovMFPCipher::ImportKey(const PRUint8* aRaw, PRUint32 aLength, CK_ATTRIBUTE_TYPE aOperation,
                                PK11SymKey** aKey, PK11Context** aContext) {
  NS_ENSURE_NO_OBJECT;
  *aKey = nullptr;
  *aContext = nullptr;
  ovSlotPtr slot(PK11_GetBestSlot(CKM_AES_ECB, nullptr));
  NS_ENSURE_TRUE_LOGGED(slot, "slot", NS_ERROR_FAILURE);
  SECItem raw = {siBuffer, const_cast<unsigned char*>(aRaw), aLength};
  PK11SymKey* key = PK11_ImportSymKey(slot.get(), CKM_AES_ECB, PK11_OriginUnwrap, CKA_ENCRYPT, &raw, nullptr);
  NS_ENSURE_TRUE_LOGGED(key, "symKey", NS_ERROR_FAILURE);
  // ECB does not chain blocks, so the zero IV has no effect on the output; it only serves to get
  // the parameter item that the context call takes.
  std::vector<unsigned char> zero(aLength, 0);
  SECItem iv = {siBuffer, zero.data(), aLength};
  SECItem* param = PK11_ParamFromIV(CKM_AES_ECB, &iv);
  if (!param) {
    PK11_FreeSymKey(key);
    NS_ENSURE_TRUE_LOGGED(false, "iv", NS_ERROR_FAILURE);
  }
  PK11Context* context = PK11_CreateContextBySymKey(CKM_AES_ECB, aOperation, key, param);
  SECITEM_FreeItem(param, PR_TRUE);
  if (!context) {
    // The out pointers are still null here, so the key has no other owner to free it.
    PK11_FreeSymKey(key);
    NS_ENSURE_TRUE_LOGGED(false, "context", NS_ERROR_FAILURE);
  }
  *aKey = key;
  *aContext = context;
  return NS_OK;
}
