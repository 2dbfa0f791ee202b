/*
 * Makes and checks truncated HMAC-SHA-1 tags through one NSS context that is reused from message
 * to message. The owner sets the tag length first, then Init imports the raw key and builds the
 * context; until then Compute and Verify return NS_ERROR_NOT_INITIALIZED. Verify runs Compute into
 * mBuffer and compares the result with the tag it was given.
 */
#include "p2p/mfp/crypto/ovMFPHMAC.h"

#include <cstring>

#include "nsDebug.h"
#include "nsError.h"
#include "ovLog.h"
#include "security/src/ovNSSUtils.h"

#define OV_LOG_MODULE "mfpcrypto"

NS_IMPL_ISUPPORTS(ovMFPHMAC, nsISupports)

ovMFPHMAC::~ovMFPHMAC() {
  // Init can fail halfway and leave a key without a context, so each is tested on its own.
  if (mContext) PK11_DestroyContext(mContext, PR_TRUE);
  if (mKey) PK11_FreeSymKey(mKey);
}

nsresult ovMFPHMAC::Init(const PRUint8* aRawKey, PRUint32 aRawKeyLength) {
  // An object takes one key for life: if context creation fails below, mKey stays set and a second
  // Init is refused.
  NS_ENSURE_TRUE_LOGGED(!mKey, "!(mKey)", NS_ERROR_ALREADY_INITIALIZED);
  NS_ENSURE_TRUE_LOGGED(mLength > 0, "mLength > 0", NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE_LOGGED(mLength <= kFullLength, "mLength <= 20", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(aRawKey && aRawKeyLength, NS_ERROR_INVALID_ARG);
  // Sized once here for Verify, so the tag length must not grow afterwards.
  mBuffer.assign(mLength, 0);
  // NSS's softoken refuses a context for CKM_SHA_1_HMAC_GENERAL; the
  // truncated tag is the prefix of the full HMAC, so the full one is made
  // and cut.
  ovSlotPtr slot(PK11_GetBestSlot(CKM_SHA_1_HMAC, nullptr));
  NS_ENSURE_TRUE_LOGGED(slot, "slot", NS_ERROR_FAILURE);
  SECItem raw = {siBuffer, const_cast<unsigned char*>(aRawKey), aRawKeyLength};
  mKey = PK11_ImportSymKey(slot.get(), CKM_SHA_1_HMAC, PK11_OriginUnwrap, CKA_SIGN, &raw, nullptr);
  NS_ENSURE_TRUE_LOGGED(mKey, "mKey", NS_ERROR_FAILURE);
  SECItem param = {siBuffer, nullptr, 0};
  mContext = PK11_CreateContextBySymKey(CKM_SHA_1_HMAC, CKA_SIGN, mKey, &param);
  NS_ENSURE_TRUE_LOGGED(mContext, "mContext", NS_ERROR_FAILURE);
  return NS_OK;
}

nsresult ovMFPHMAC::Compute(const PRUint8* aData, PRUint32 aLength, PRUint8* aTag) {
  NS_ENSURE_TRUE(mKey && mContext, NS_ERROR_NOT_INITIALIZED);
  unsigned int produced = 0;
  PRUint8 full[kFullLength];
  // Restarts the context, so nothing of the previous message enters this tag.
  SECStatus ss = PK11_DigestBegin(mContext);
  if (ss == SECSuccess && aLength) ss = PK11_DigestOp(mContext, aData, aLength);
  if (ss == SECSuccess) ss = PK11_DigestFinal(mContext, full, &produced, sizeof full);
  if (ss != SECSuccess) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "PK11_Digest..(..) failed with 0x%08x", unsigned(PORT_GetError()));
    NS_ENSURE_TRUE_LOGGED(false, "ss == SECSuccess", NS_ERROR_FAILURE);
  }
  NS_ENSURE_TRUE_LOGGED(produced == kFullLength, "digestLength == mLength", NS_ERROR_UNEXPECTED);
  // With mLength 10, the first 10 of the 20 bytes go out, so aTag needs room for mLength bytes
  // only.
  memcpy(aTag, full, mLength);
  return NS_OK;
}

nsresult ovMFPHMAC::Verify(const PRUint8* aData, PRUint32 aLength, const PRUint8* aTag, bool* aValid) {
  *aValid = false;
  // A wrong tag is not an error: the call returns NS_OK with *aValid false.
  nsresult rv = Compute(aData, aLength, mBuffer.data());
  if (NS_FAILED(rv)) return rv;
  *aValid = NSS_SecureMemcmp(mBuffer.data(), aTag, mLength) == 0;
  return NS_OK;
}
