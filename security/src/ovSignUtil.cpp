#include "security/src/ovSignUtil.h"

#include <cryptohi.h>
#include <keyhi.h>
#include <secoid.h>

#include <memory>

#include "nsCOMPtr.h"
#include "nsIInputStream.h"
#include "ovIPrivateKey.h"
#include "ovIPublicKey.h"
#include "security/src/ovCryptoConstructors.h"

#define OV_LOG_MODULE "security"

namespace {

struct SignContextFree {
  void operator()(SGNContext* aContext) const { SGN_DestroyContext(aContext, PR_TRUE); }
};
struct VerifyContextFree {
  void operator()(VFYContext* aContext) const { VFY_DestroyContext(aContext, PR_TRUE); }
};

// Feeds exactly the bytes the stream has available at the start, in chunks.
template <class Feed>
nsresult FeedStream(nsIInputStream* aStream, Feed aFeed) {
  PRUint32 remaining = 0;
  nsresult rv = aStream->Available(&remaining);
  if (NS_FAILED(rv)) return rv;
  char chunk[ovSignUtil::kChunk];
  while (remaining > 0) {
    PRUint32 read = 0;
    rv = aStream->Read(chunk, remaining < sizeof(chunk) ? remaining : PRUint32(sizeof(chunk)), &read);
    if (NS_FAILED(rv)) return rv;
    // Fewer bytes than announced: not what the caller meant to sign.
    if (read == 0) return NS_BASE_STREAM_CLOSED;
    if (aFeed(reinterpret_cast<const unsigned char*>(chunk), read) != SECSuccess) return NS_ERROR_FAILURE;
    remaining -= read;
  }
  return NS_OK;
}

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

  std::unique_ptr<VFYContext, VerifyContextFree> context(
      VFY_CreateContext(key, nullptr, SignatureAlgorithm(key->keyType), nullptr));
  NS_ENSURE_TRUE(context, NS_ERROR_FAILURE);
  NS_ENSURE_TRUE(VFY_Begin(context.get()) == SECSuccess, NS_ERROR_FAILURE);
  rv = FeedStream(aStream, [&](const unsigned char* aBytes, PRUint32 aLength) {
    return VFY_Update(context.get(), aBytes, aLength);
  });
  NS_ENSURE_SUCCESS(rv, rv);
  SECItem signature{siBuffer, const_cast<unsigned char*>(aSignature), aSignatureLength};
  *aValid = VFY_EndWithSignature(context.get(), &signature) == SECSuccess ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

OV_CRYPTO_CONSTRUCTOR(ovSignUtil)
