/*
 * Signs and verifies the contents of a stream with NSS, using SHA-1 and the algorithm that fits
 * the key's type. Both directions fetch the native key, open an NSS context, pass it the stream's
 * bytes through FeedStream and finish with the signature. The context holders free the context on
 * every return path.
 */
#include "security/src/ovSignUtil.h"

#include <cryptohi.h>
#include <keyhi.h>
#include <secoid.h>

#include <memory>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIInputStream.h"
#include "ovIPrivateKey.h"
#include "ovIPublicKey.h"
#include "security/src/ovCryptoConstructors.h"
#include "security/src/ovNSSUtils.h"

#define OV_LOG_MODULE "security"

namespace {

// The PR_TRUE tells NSS to free the context structure itself as well as what it holds.
struct SignContextFree {
  void operator()(SGNContext* aContext) const { SGN_DestroyContext(aContext, PR_TRUE); }
};
struct VerifyContextFree {
  void operator()(VFYContext* aContext) const { VFY_DestroyContext(aContext, PR_TRUE); }
};

// Feeds the whole stream, read to its end.
template <class Feed>
nsresult FeedStream(nsIInputStream* aStream, Feed aFeed) {
  std::vector<unsigned char> bytes;
  nsresult rv = OV_ReadWholeStream(aStream, ovSignUtil::kStreamLimit, bytes);
  if (NS_FAILED(rv)) return rv;
  // An empty stream is no error: nothing is fed, and the signature covers the hash of zero bytes.
  if (bytes.empty()) return NS_OK;
  // The whole content is in memory at this point. The stream limit of 64 << 20, or 67108864 bytes,
  // fits easily in the 32-bit length.
  return aFeed(bytes.data(), PRUint32(bytes.size())) == SECSuccess ? NS_OK : NS_ERROR_FAILURE;
}

// An RSA key, for example, gives PKCS #1 SHA-1 with RSA. Signing and verifying must both choose
// through here, or their signatures would not match.
SECOidTag SignatureAlgorithm(KeyType aKeyType) { return SEC_GetSignatureAlgorithmOidTag(aKeyType, SEC_OID_SHA1); }

}  // namespace

NS_IMPL_ISUPPORTS(ovSignUtil, ovISignUtil)

NS_IMETHODIMP
ovSignUtil::SignStream(nsIInputStream* aStream, ovIPrivateKey* aKey, PRUint8** aSignature,
                       PRUint32* aSignatureLength) {
  NS_ENSURE_TRUE(aStream && aKey && aSignature && aSignatureLength, NS_ERROR_INVALID_ARG);
  *aSignature = nullptr;
  *aSignatureLength = 0;
  SECKEYPrivateKey* key = nullptr;
  nsresult rv = aKey->GetNative(&key);
  NS_ENSURE_SUCCESS(rv, rv);

  std::unique_ptr<SGNContext, SignContextFree> context(SGN_NewContext(SignatureAlgorithm(key->keyType), key));
  NS_ENSURE_TRUE(context, NS_ERROR_FAILURE);
  NS_ENSURE_TRUE(SGN_Begin(context.get()) == SECSuccess, NS_ERROR_FAILURE);
  rv = FeedStream(aStream, [&](const unsigned char* aBytes, PRUint32 aLength) {
    return SGN_Update(context.get(), aBytes, aLength);
  });
  NS_ENSURE_SUCCESS(rv, rv);
  // The item starts empty and NSS allocates its data in SGN_End; that buffer then passes to the
  // caller.
  SECItem signature{siBuffer, nullptr, 0};
  NS_ENSURE_TRUE(SGN_End(context.get(), &signature) == SECSuccess, NS_ERROR_FAILURE);
  *aSignature = signature.data;
  *aSignatureLength = signature.len;
  return NS_OK;
}

NS_IMETHODIMP
ovSignUtil::VerifyStream(nsIInputStream* aStream, ovIPublicKey* aKey, const PRUint8* aSignature,
                         PRUint32 aSignatureLength, PRBool* aValid) {
  NS_ENSURE_TRUE(aStream && aKey && aSignature && aValid && aSignatureLength, NS_ERROR_INVALID_ARG);
  *aValid = PR_FALSE;
  SECKEYPublicKey* key = nullptr;
  nsresult rv = aKey->GetNative(&key);
  NS_ENSURE_SUCCESS(rv, rv);

  // No signature is given yet, since it is only compared at the end; the algorithm therefore has
  // to be named here.
  std::unique_ptr<VFYContext, VerifyContextFree> context(
      VFY_CreateContext(key, nullptr, SignatureAlgorithm(key->keyType), nullptr));
  NS_ENSURE_TRUE(context, NS_ERROR_FAILURE);
  NS_ENSURE_TRUE(VFY_Begin(context.get()) == SECSuccess, NS_ERROR_FAILURE);
  rv = FeedStream(aStream, [&](const unsigned char* aBytes, PRUint32 aLength) {
    return VFY_Update(context.get(), aBytes, aLength);
  });
  NS_ENSURE_SUCCESS(rv, rv);
  // SECItem has no const form, hence the cast. A signature that does not match is an answer, not
  // an error: the method returns NS_OK with *aValid false.
  SECItem signature{siBuffer, const_cast<unsigned char*>(aSignature), aSignatureLength};
  *aValid = VFY_EndWithSignature(context.get(), &signature) == SECSuccess ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

OV_CRYPTO_CONSTRUCTOR(ovSignUtil)
