/*
 * Computes a digest through an NSS HASHContext, fed from byte buffers or whole streams. Init picks
 * the algorithm and creates the context, Update and UpdateFromStream pass their input through
 * Feed, and Finish writes the digest. Finish keeps the context, so a further digest starts with
 * Reset, which builds a fresh context for the same algorithm. For MD2, bytes that do not fill a
 * block wait in mPending between calls.
 */
#include "security/src/ovHashUtil.h"

#include <pk11pub.h>
#include <secmod.h>
#include <sechash.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "nsIInputStream.h"
#include "nsSecretBuffer.h"
#include "security/src/ovNSSUtils.h"

#define OV_LOG_MODULE "security"

namespace {

// SECMOD_GetInternalModule gives null until NSS is initialised; the pointer is borrowed, so
// nothing is released.
bool NSSIsOpen() {
  SECMODModule* internal = SECMOD_GetInternalModule();
  return internal != nullptr;
}

}  // namespace

NS_IMPL_ISUPPORTS(ovHashUtil, ovIHashUtil)

ovHashUtil::~ovHashUtil() {
  if (mContext) HASH_Destroy(mContext);
  nsSecretBuffer::Wipe(mPending, sizeof(mPending));
}

void ovHashUtil::Feed(const PRUint8* aBytes, PRUint32 aLength) {
  if (mAlgorithm != HASH_AlgMD2) {
    HASH_Update(mContext, aBytes, aLength);
    return;
  }
  // With 10 bytes pending and 30 arriving, 6 complete the block and go out as 16, the next 16 go
  // straight to NSS and the last 8 stay pending.
  if (mPendingLength > 0) {
    PRUint32 n = std::min(aLength, kMD2Block - mPendingLength);
    memcpy(mPending + mPendingLength, aBytes, n);
    mPendingLength += n;
    aBytes += n;
    aLength -= n;
    if (mPendingLength < kMD2Block) return;
    HASH_Update(mContext, mPending, kMD2Block);
    mPendingLength = 0;
  }
  PRUint32 whole = aLength - aLength % kMD2Block;
  if (whole > 0) HASH_Update(mContext, aBytes, whole);
  memcpy(mPending, aBytes + whole, aLength - whole);
  mPendingLength = aLength - whole;
}

NS_IMETHODIMP
ovHashUtil::Init(PRUint32 aAlgorithm, PRUint32* aDigestLength) {
  if (mContext) return NS_ERROR_ALREADY_INITIALIZED;
  if (!aDigestLength) return NS_ERROR_INVALID_ARG;
  if (!NSSIsOpen()) return NS_ERROR_NOT_INITIALIZED;
  if (aAlgorithm <= HASH_AlgNULL || aAlgorithm >= HASH_AlgTOTAL) return NS_ERROR_FAILURE;
  HASH_HashType algorithm = HASH_HashType(aAlgorithm);
  mContext = HASH_Create(algorithm);
  if (!mContext) return NS_ERROR_FAILURE;
  mAlgorithm = algorithm;
  mPendingLength = 0;
  *aDigestLength = HASH_ResultLenContext(mContext);
  HASH_Begin(mContext);
  return NS_OK;
}

NS_IMETHODIMP
ovHashUtil::Reset() {
  if (!mContext) return NS_ERROR_NOT_INITIALIZED;
  HASH_Destroy(mContext);
  mContext = nullptr;
  mPendingLength = 0;
  // The old context is already gone here, so after a failure the object is uninitialised and Init
  // may be called again.
  if (!NSSIsOpen()) return NS_ERROR_NOT_INITIALIZED;
  mContext = HASH_Create(mAlgorithm);
  if (!mContext) return NS_ERROR_FAILURE;
  HASH_Begin(mContext);
  return NS_OK;
}

NS_IMETHODIMP
ovHashUtil::UpdateFromStream(nsIInputStream* aStream) {
  if (!mContext) return NS_ERROR_NOT_INITIALIZED;
  if (!aStream) return NS_ERROR_INVALID_ARG;
  std::vector<unsigned char> bytes;
  nsresult rv = OV_ReadWholeStream(aStream, kStreamLimit, bytes);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!bytes.empty()) Feed(bytes.data(), PRUint32(bytes.size()));
  return NS_OK;
}

NS_IMETHODIMP
ovHashUtil::Update(const PRUint8* aBytes, PRUint32 aLength) {
  if (!mContext) return NS_ERROR_NOT_INITIALIZED;
  if (!aBytes) return NS_ERROR_NULL_POINTER;
  if (aLength == 0) return NS_OK;
  Feed(aBytes, aLength);
  return NS_OK;
}

NS_IMETHODIMP
ovHashUtil::Finish(PRUint8* aDigest) {
  if (!mContext) return NS_ERROR_NOT_INITIALIZED;
  if (!aDigest) return NS_ERROR_NULL_POINTER;
  if (mPendingLength > 0) {
    HASH_Update(mContext, mPending, mPendingLength);
    mPendingLength = 0;
  }
  unsigned int length = 0;
  // aDigest must have room for the length Init reported; the limit passed here is the digest's
  // length, not the buffer's size.
  HASH_End(mContext, aDigest, &length, HASH_ResultLenContext(mContext));
  return NS_OK;
}
