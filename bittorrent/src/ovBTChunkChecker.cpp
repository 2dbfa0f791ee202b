/*
 * Hashes a chunk's bytes with OpenSSL's SHA-1 and tells a callback whether the digest equals the
 * expected one. The bytes travel in a ovBTChunkData, which takes over the caller's buffer and
 * lends it to Check. The proxy definitions let both Check and its answer be called across threads.
 */
#include "bittorrent/src/ovBTChunkChecker.h"

#include <openssl/evp.h>

#include "nsDebug.h"
#include "nsProxyDecl.h"
#include "ovIBTBinaryData.h"
#include "ovLog.h"

#define OV_LOG_MODULE "bittorrent"

// Each entry gives a method's parameters and then the same names as call arguments, so both lists
// must follow the interface's signature.
NS_PROXY_INTERFACE(ovIBTChunkChecker)
  NS_PROXY_METHOD(Check,
                  (PRUint32 aIndex, ovIBTChunkData* aDataToCheck, ovIBTBinaryData* aExpectedHash,
                   ovIBTChunkCheckerCallback* aCallback),
                  (aIndex, aDataToCheck, aExpectedHash, aCallback))
NS_PROXY_INTERFACE_END

NS_PROXY_INTERFACE(ovIBTChunkCheckerCallback)
  NS_PROXY_METHOD(OnChunkChecked, (PRUint32 aIndex, nsresult aStatus, PRBool aMatches), (aIndex, aStatus, aMatches))
NS_PROXY_INTERFACE_END

namespace {

// Fetched once; libcrypto's fetch is thread-safe and the method is
// read-only after it, shared by every checking thread.
const EVP_MD* Sha1Method() {
  static EVP_MD* const sMethod = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  return sMethod;
}

}  // namespace

NS_IMPL_THREADSAFE_ISUPPORTS1(ovBTChunkData, ovIBTChunkData)

void ovBTChunkData::SetData(PRUint8* aData, PRUint32 aLength) {
  // Takes ownership of aData, which must come from new[], and frees the buffer held before.
  // Passing the pointer already held would therefore leave it dangling. A null pointer forces the
  // length to 0.
  delete[] mData;
  mData = aData;
  mLength = aData ? aLength : 0;
}

// Lends the internal buffer without copying; the caller must not free it, and a later SetData
// invalidates it.
NS_IMETHODIMP ovBTChunkData::GetChunkData(PRUint8** aChunkData) {
  NS_ENSURE_ARG(aChunkData);
  *aChunkData = mData;
  return NS_OK;
}

NS_IMETHODIMP ovBTChunkData::GetChunkDataLen(PRUint32* aChunkDataLen) {
  NS_ENSURE_ARG(aChunkDataLen);
  *aChunkDataLen = mLength;
  return NS_OK;
}

NS_IMPL_THREADSAFE_ISUPPORTS1(ovBTChunkChecker, ovIBTChunkChecker)

nsresult ovBTChunkChecker::Sha1(const PRUint8* aData, PRUint32 aLength, PRUint8* aDigest) {
  NS_ENSURE_NO_OBJECT;
  const EVP_MD* method = Sha1Method();
  NS_ENSURE_TRUE_LOGGED(method, "EVP_MD_fetch(SHA1)", NS_ERROR_FAILURE);
  static const PRUint8 kNothing = 0;
  unsigned int length = 0;
  // Empty input is hashed through the address of kNothing, so a null aData is acceptable when
  // aLength is 0. aDigest must have room for kDigestLength bytes.
  const int ok = EVP_Digest(aLength ? aData : &kNothing, aLength, aDigest, &length, method, nullptr);
  NS_ENSURE_TRUE_LOGGED(ok == 1 && length == kDigestLength, "EVP_Digest", NS_ERROR_FAILURE);
  return NS_OK;
}

// The outcome goes to the callback alone: apart from a null callback, the method returns NS_OK
// even when the check could not run.
NS_IMETHODIMP ovBTChunkChecker::Check(PRUint32 aIndex, ovIBTChunkData* aDataToCheck, ovIBTBinaryData* aExpectedHash,
                                      ovIBTChunkCheckerCallback* aCallback) {
  NS_ENSURE_ARG(aCallback);
  nsresult rv = NS_OK;
  PRBool matches = PR_FALSE;
  if (!aDataToCheck || !aExpectedHash) {
    rv = NS_ERROR_INVALID_ARG;
  } else {
    PRUint8* data = nullptr;
    PRUint32 length = 0;
    rv = aDataToCheck->GetChunkData(&data);
    if (NS_SUCCEEDED(rv)) rv = aDataToCheck->GetChunkDataLen(&length);
    // Null data is an error only with a nonzero length.
    if (NS_SUCCEEDED(rv) && !data && length) rv = NS_ERROR_INVALID_ARG;
    PRUint8 digest[kDigestLength];
    if (NS_SUCCEEDED(rv)) rv = Sha1(data, length, digest);
    if (NS_SUCCEEDED(rv)) rv = aExpectedHash->EqualsRawData(digest, kDigestLength, &matches);
  }
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Check of chunk %u could not run: 0x%08x", unsigned(aIndex),
                 unsigned(rv));
    // The failing status lets the receiver tell a check that could not run from a hash that did
    // not match.
    aCallback->OnChunkChecked(aIndex, rv, PR_FALSE);
  } else {
    aCallback->OnChunkChecked(aIndex, NS_OK, matches);
  }
  return NS_OK;
}
