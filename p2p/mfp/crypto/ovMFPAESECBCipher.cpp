/*
 * Passes packets through NSS in ECB mode, with one context per direction made from the same raw
 * key. SetRawKey and SetKeySize must come before Init; Encrypt and Decrypt differ only in the
 * context they give to Run. Nothing here pads, so lengths must be multiples of 16.
 */
#include "p2p/mfp/crypto/ovMFPAESECBCipher.h"

#include <cstring>

#include "nsDebug.h"
#include "nsError.h"
#include "ovLog.h"

#define OV_LOG_MODULE "mfpcrypto"

ovMFPAESECBCipher::~ovMFPAESECBCipher() {
  if (mDecryptionContext) PK11_DestroyContext(mDecryptionContext, PR_TRUE);
  if (mEncryptionContext) PK11_DestroyContext(mEncryptionContext, PR_TRUE);
  if (mKey) PK11_FreeSymKey(mKey);
  if (mDecryptionKey) PK11_FreeSymKey(mDecryptionKey);
  if (!mRawKey.empty()) memset(mRawKey.data(), 0, mRawKey.size());
}

nsresult ovMFPAESECBCipher::SetRawKey(const PRUint8* aBytes, PRUint32 aLength) {
  // Zeroed first, as assign may move to new storage and leave the old key bytes behind. After Init
  // a new raw key changes what the getters return but not the contexts.
  if (!mRawKey.empty()) memset(mRawKey.data(), 0, mRawKey.size());
  mRawKey.assign(aBytes, aBytes + aLength);
  return NS_OK;
}

PRUint32 ovMFPAESECBCipher::GetDecryptedSize(PRUint32 aLength) const {
  if (aLength < 16) return 0;
  // Rounds up to whole blocks: 16 stays 16, 20 gives 32.
  return (aLength + 15) / 16 * 16;
}

nsresult ovMFPAESECBCipher::Init() {
  // A 128-bit size needs at least 16 raw bytes. A longer raw key is accepted, but only its first
  // mKeySize / 8 bytes are imported.
  NS_ENSURE_TRUE_LOGGED(!mRawKey.empty() && mKeySize > 0 && mRawKey.size() >= mKeySize / 8u,
                        "mRawKey && mKeySize > 0", NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE_LOGGED(!mKey, "!(mKey)", NS_ERROR_ALREADY_INITIALIZED);
  // One key per context: NSS ties a context to its key object.
  nsresult rv = ImportKey(mRawKey.data(), mKeySize / 8, CKA_DECRYPT, &mDecryptionKey, &mDecryptionContext);
  NS_ENSURE_TRUE_LOGGED(NS_SUCCEEDED(rv), "mDecryptionContext", NS_ERROR_FAILURE);
  rv = ImportKey(mRawKey.data(), mKeySize / 8, CKA_ENCRYPT, &mKey, &mEncryptionContext);
  NS_ENSURE_TRUE_LOGGED(NS_SUCCEEDED(rv), "mEncryptionContext", NS_ERROR_FAILURE);
  return NS_OK;
}

nsresult ovMFPAESECBCipher::Run(PK11Context* aContext, const PRUint8* aIn, PRUint32 aLength, PRUint8* aOut,
                                PRUint32* aOutLength) {
  // Null until Init has made the context for this direction.
  NS_ENSURE_TRUE(aContext, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(aIn && aOut && aOutLength, NS_ERROR_NULL_POINTER);
  // ECB output is as long as its input, so equal capacity is enough.
  if (*aOutLength < aLength) return NS_ERROR_FAILURE;
  int produced = 0;
  SECStatus ss = PK11_CipherOp(aContext, aOut, &produced, int(aLength), aIn, int(aLength));
  if (ss != SECSuccess) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "PK11_CipherOp(..) failed with 0x%08x", unsigned(PORT_GetError()));
    return NS_ERROR_FAILURE;
  }
  NS_ENSURE_TRUE_LOGGED(produced == int(aLength), "outputLength == (int)inDataLength", NS_ERROR_FAILURE);
  *aOutLength = aLength;
  return NS_OK;
}

nsresult ovMFPAESECBCipher::Decrypt(const PRUint8* aIn, PRUint32 aLength, PRUint8* aOut, PRUint32* aOutLength) {
  return Run(mDecryptionContext, aIn, aLength, aOut, aOutLength);
}

nsresult ovMFPAESECBCipher::Encrypt(const PRUint8* aIn, PRUint32 aLength, PRUint8* aOut, PRUint32* aOutLength) {
  return Run(mEncryptionContext, aIn, aLength, aOut, aOutLength);
}
