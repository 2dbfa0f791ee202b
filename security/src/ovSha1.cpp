/*
 * Computes SHA-1 in one call through Digest, or piecewise through Update and Finish on the
 * object's own context. Whichever of these two comes first after construction or a Finish begins
 * the digest, tracked by mStarted.
 */
#include "security/src/ovSha1.h"

#include <openssl/evp.h>

#include "nsDebug.h"
#include "nsError.h"
#include "ovLog.h"

#define OV_LOG_MODULE "security"

namespace {

// Fetched once; libcrypto's fetch is thread-safe and the method is
// read-only after it, shared by every hashing thread.
const EVP_MD* Sha1Method() {
  // A failed fetch is kept too: the pointer stays null and later digests fail.
  static EVP_MD* const sMethod = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  return sMethod;
}

const PRUint8 kNothing = 0;

}  // namespace

// The context may be null when memory is short; Begin checks it.
ovSha1::ovSha1() : mContext(EVP_MD_CTX_new()) {}

ovSha1::~ovSha1() { EVP_MD_CTX_free(mContext); }

nsresult ovSha1::Digest(const PRUint8* aData, PRUint32 aLength, PRUint8* aDigest) {
  const EVP_MD* method = Sha1Method();
  NS_ENSURE_TRUE_LOGGED(method, "EVP_MD_fetch(SHA1)", NS_ERROR_FAILURE);
  unsigned int length = 0;
  // Empty input gets a valid address in place of a possibly null aData.
  const int ok = EVP_Digest(aLength ? aData : &kNothing, aLength, aDigest, &length, method, nullptr);
  NS_ENSURE_TRUE_LOGGED(ok == 1 && length == kDigestLength, "EVP_Digest", NS_ERROR_FAILURE);
  return NS_OK;
}

nsresult ovSha1::Begin() {
  const EVP_MD* method = Sha1Method();
  NS_ENSURE_TRUE_LOGGED(method && mContext, "EVP_MD_fetch(SHA1)", NS_ERROR_FAILURE);
  NS_ENSURE_TRUE_LOGGED(EVP_DigestInit_ex(mContext, method, nullptr) == 1, "EVP_DigestInit_ex", NS_ERROR_FAILURE);
  mStarted = true;
  return NS_OK;
}

nsresult ovSha1::Update(const PRUint8* aData, PRUint32 aLength) {
  if (!mStarted) {
    nsresult rv = Begin();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (aLength == 0) return NS_OK;
  NS_ENSURE_TRUE_LOGGED(EVP_DigestUpdate(mContext, aData, aLength) == 1, "EVP_DigestUpdate", NS_ERROR_FAILURE);
  return NS_OK;
}

nsresult ovSha1::Finish(PRUint8* aDigest) {
  if (!mStarted) {
    nsresult rv = Begin();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  unsigned int length = 0;
  const int ok = EVP_DigestFinal_ex(mContext, aDigest, &length);
  // Cleared before the check, so after a failure too the next call begins afresh.
  mStarted = false;
  NS_ENSURE_TRUE_LOGGED(ok == 1 && length == kDigestLength, "EVP_DigestFinal_ex", NS_ERROR_FAILURE);
  return NS_OK;
}
