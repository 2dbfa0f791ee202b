#include "security/src/ovHashUtil.h"

#include <pk11pub.h>
#include <secmod.h>
#include <sechash.h>

#include <vector>

#include "nsIInputStream.h"

#define OV_LOG_MODULE "security"

namespace {

bool NSSIsOpen() {
  SECMODModule* internal = SECMOD_GetInternalModule();
  return internal != nullptr;
}

}  // namespace

NS_IMPL_ISUPPORTS(ovHashUtil, ovIHashUtil)

ovHashUtil::~ovHashUtil() {
  if (mContext) HASH_Destroy(mContext);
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
  *aDigestLength = HASH_ResultLenContext(mContext);
  HASH_Begin(mContext);
  return NS_OK;
}

NS_IMETHODIMP
ovHashUtil::Reset() {
  if (!mContext) return NS_ERROR_NOT_INITIALIZED;
  HASH_Destroy(mContext);
  mContext = nullptr;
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
  PRUint32 remaining = 0;
  nsresult rv = aStream->Available(&remaining);
  NS_ENSURE_SUCCESS(rv, rv);
  if (remaining == 0) return NS_OK;
  std::vector<char> chunk(remaining < kStreamChunk ? remaining : kStreamChunk);
  while (remaining > 0) {
    PRUint32 wanted = remaining < kStreamChunk ? remaining : kStreamChunk;
    PRUint32 read = 0;
    rv = aStream->Read(chunk.data(), wanted, &read);
    NS_ENSURE_SUCCESS(rv, rv);
    // A stream that ends early must not pass for a digest of all of it.
    NS_ENSURE_TRUE(read > 0, NS_BASE_STREAM_CLOSED);
    rv = Update(reinterpret_cast<const PRUint8*>(chunk.data()), read);
    NS_ENSURE_SUCCESS(rv, rv);
    remaining -= read < remaining ? read : remaining;
  }
  return NS_OK;
}

NS_IMETHODIMP
ovHashUtil::Update(const PRUint8* aBytes, PRUint32 aLength) {
  if (!mContext) return NS_ERROR_NOT_INITIALIZED;
  if (!aBytes) return NS_ERROR_NULL_POINTER;
  if (aLength == 0) return NS_OK;
  HASH_Update(mContext, aBytes, aLength);
  return NS_OK;
}

NS_IMETHODIMP
ovHashUtil::Finish(PRUint8* aDigest) {
  if (!mContext) return NS_ERROR_NOT_INITIALIZED;
  if (!aDigest) return NS_ERROR_NULL_POINTER;
  unsigned int length = 0;
  HASH_End(mContext, aDigest, &length, HASH_ResultLenContext(mContext));
  return NS_OK;
}
