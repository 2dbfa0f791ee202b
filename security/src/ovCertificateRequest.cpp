/*
 * Builds, reads and signs PKCS#10 certificate requests with NSS. A request comes from Create, out
 * of a subject and a key pair, from a stream or storage, where its signature must match the key
 * inside it, or as a native pointer through SetNative. It is held as the decoded NSS structure
 * without a signature; WriteToStream signs it anew each time, with the private key that Create
 * kept. The storage methods wrap the stream ones, and the getters fail until a request is held.
 */
#include "security/src/ovCertificateRequest.h"

#include <cert.h>
#include <cryptohi.h>
#include <keyhi.h>
#include <secasn1.h>
#include <secoid.h>

#include <vector>

#include "nsIInputStream.h"
#include "nsIOutputStream.h"
#include "nsIStorageStream.h"
#include "ovICertificate.h"
#include "ovIPublicKey.h"
#include "ovLog.h"
#include "security/src/ovCertificate.h"
#include "security/src/ovNSSUtils.h"
#include "security/src/ovPublicKey.h"

#define OV_LOG_MODULE "security"

NS_IMPL_ISUPPORTS(ovCertificateRequest, ovICertificateRequest)

ovCertificateRequest::~ovCertificateRequest() { Clear(); }

// Pointers handed out by GetNative die here. Both fields end up null, so the destructor can follow
// an earlier call without freeing twice.
void ovCertificateRequest::Clear() {
  if (mRequest) CERT_DestroyCertificateRequest(mRequest);
  mRequest = nullptr;
  mPrivateKey = nullptr;
}

NS_IMETHODIMP
ovCertificateRequest::SetNative(CERTCertificateRequest* aRequest) {
  // Takes ownership of aRequest. Passing the pointer already held must not free it, hence the
  // comparison.
  if (aRequest != mRequest && mRequest) CERT_DestroyCertificateRequest(mRequest);
  mRequest = aRequest;
  return NS_OK;
}

NS_IMETHODIMP
ovCertificateRequest::GetNative(CERTCertificateRequest** aRequest) {
  // The caller borrows the pointer; this object still destroys the request.
  if (!aRequest) return NS_ERROR_NULL_POINTER;
  if (!mRequest) return NS_ERROR_NOT_INITIALIZED;
  *aRequest = mRequest;
  return NS_OK;
}

NS_IMETHODIMP
ovCertificateRequest::Create(const nsACString& aSubject, ovIPublicKey* aPublicKey, ovIPrivateKey* aPrivateKey) {
  // The old request goes before the arguments are checked, so a failed call leaves the object
  // empty, not unchanged.
  Clear();
  if (!aPublicKey || !aPrivateKey) return NS_ERROR_INVALID_ARG;
  SECKEYPublicKey* publicKey = nullptr;
  nsresult rv = aPublicKey->GetNative(&publicKey);
  NS_ENSURE_SUCCESS(rv, rv);
  SECKEYPrivateKey* privateKey = nullptr;
  rv = aPrivateKey->GetNative(&privateKey);
  NS_ENSURE_SUCCESS(rv, rv);

  ovNamePtr subject(CERT_AsciiToName(nsCString(aSubject).get()));
  NS_ENSURE_TRUE(subject, NS_ERROR_INVALID_ARG);
  ovSPKIPtr info(SECKEY_CreateSubjectPublicKeyInfo(publicKey));
  NS_ENSURE_TRUE(info, NS_ERROR_FAILURE);
  // The request holds its own copies of the name and key info, which the smart pointers free on
  // return.
  mRequest = CERT_CreateCertificateRequest(subject.get(), info.get(), nullptr);
  NS_ENSURE_TRUE(mRequest, NS_ERROR_FAILURE);
  // Set last, so a key is kept only once there is a request for it to sign.
  mPrivateKey = aPrivateKey;
  return NS_OK;
}

NS_IMETHODIMP
ovCertificateRequest::InitFromStream(nsIInputStream* aStream) {
  Clear();
  std::vector<unsigned char> bytes;
  // The cap is 1u << 20, or 1,048,576 bytes, the same as for certificate packages.
  nsresult rv = OV_ReadWholeStream(aStream, ovCertificate::kPackageLimit, bytes);
  NS_ENSURE_SUCCESS(rv, rv);

  ovArenaPtr arena(PORT_NewArena(kEncodingArena));
  NS_ENSURE_TRUE(arena, NS_ERROR_OUT_OF_MEMORY);
  // The decoded request points into its input: keep a copy in the arena.
  SECItem der = {siBuffer, nullptr, 0};
  NS_ENSURE_TRUE(SECITEM_AllocItem(arena.get(), &der, unsigned(bytes.size())), NS_ERROR_OUT_OF_MEMORY);
  // An empty vector may give a null data pointer, which memcpy must not get even for zero bytes.
  if (!bytes.empty()) memcpy(der.data, bytes.data(), bytes.size());

  CERTSignedData signedData;
  memset(&signedData, 0, sizeof(signedData));
  auto* request = PORT_ArenaZNew(arena.get(), CERTCertificateRequest);
  NS_ENSURE_TRUE(request, NS_ERROR_OUT_OF_MEMORY);
  request->arena = arena.get();
  // Two layers: the outer one splits signed bytes, algorithm and signature, then the signed bytes
  // are decoded as the request proper.
  bool decoded =
      SEC_QuickDERDecodeItem(arena.get(), &signedData, SEC_ASN1_GET(CERT_SignedDataTemplate), &der) == SECSuccess &&
      SEC_QuickDERDecodeItem(arena.get(), request, SEC_ASN1_GET(CERT_CertificateRequestTemplate),
                             &signedData.data) == SECSuccess;
  if (!decoded) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "no certificate request in %s (NSS error %d)",
                   OV_DescribeBytes(bytes.data(), bytes.size()).c_str(), PORT_GetError());
    return NS_ERROR_FAILURE;
  }
  // The key comes from the request itself, so this proves that the sender held the matching
  // private key, not who the sender is.
  if (CERT_VerifySignedDataWithPublicKeyInfo(&signedData, &request->subjectPublicKeyInfo, nullptr) != SECSuccess) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "the signature of a certificate request of %s does not verify",
                   OV_DescribeBytes(bytes.data(), bytes.size()).c_str());
    return NS_ERROR_FAILURE;
  }
  // From here the request owns its arena through request->arena; without the release below, the
  // arena would be freed on return and mRequest would dangle.
  mRequest = request;
  arena.release();
  return NS_OK;
}

NS_IMETHODIMP
ovCertificateRequest::WriteToStream(nsIOutputStream* aStream) {
  if (!mRequest) return NS_ERROR_NOT_INITIALIZED;
  if (!mPrivateKey) return NS_ERROR_NOT_AVAILABLE;
  SECKEYPrivateKey* key = nullptr;
  nsresult rv = mPrivateKey->GetNative(&key);
  NS_ENSURE_SUCCESS(rv, rv);

  ovArenaPtr arena(PORT_NewArena(kEncodingArena));
  NS_ENSURE_TRUE(arena, NS_ERROR_OUT_OF_MEMORY);
  SECItem info = {siBuffer, nullptr, 0};
  // Only the inner part is encoded here; SEC_DerSignData then wraps these exact bytes with the
  // algorithm and signature.
  NS_ENSURE_TRUE(SEC_ASN1EncodeItem(arena.get(), &info, mRequest, SEC_ASN1_GET(CERT_CertificateRequestTemplate)),
                 NS_ERROR_FAILURE);
  SECOidTag algorithm = SEC_GetSignatureAlgorithmOidTag(rsaKey, SEC_OID_SHA1);
  SECItem signedRequest = {siBuffer, nullptr, 0};
  NS_ENSURE_TRUE(SEC_DerSignData(arena.get(), &signedRequest, info.data, int(info.len), key, algorithm) == SECSuccess,
                 NS_ERROR_FAILURE);
  return OV_WriteAll(aStream, signedRequest.data, signedRequest.len);
}

NS_IMETHODIMP
ovCertificateRequest::InitFromStorage(nsIStorageStream* aStorage) {
  // Failures up to NewInputStream keep the request already held; InitFromStream is what clears it.
  if (!aStorage) return NS_ERROR_INVALID_ARG;
  nsCOMPtr<nsIInputStream> stream;
  nsresult rv = aStorage->NewInputStream(0, getter_AddRefs(stream));
  NS_ENSURE_SUCCESS(rv, rv);
  return InitFromStream(stream);
}

NS_IMETHODIMP
ovCertificateRequest::ToStorage(nsIStorageStream** aStorage) {
  if (!aStorage) return NS_ERROR_NULL_POINTER;
  *aStorage = nullptr;
  if (!mRequest) return NS_ERROR_NOT_INITIALIZED;
  nsCOMPtr<nsIStorageStream> storage;
  nsresult rv =
      NS_NewStorageStream(OV_CERTIFICATE_STORAGE_SEGMENT, OV_CERTIFICATE_STORAGE_MAX, getter_AddRefs(storage));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIOutputStream> out;
  rv = storage->GetOutputStream(0, getter_AddRefs(out));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = WriteToStream(out);
  // Closed before the result is checked, so a failed write closes the stream too.
  out->Close();
  NS_ENSURE_SUCCESS(rv, rv);
  *aStorage = storage.forget().take();
  return NS_OK;
}

NS_IMETHODIMP
ovCertificateRequest::GetPublicKey(ovIPublicKey** aKey) {
  if (!aKey) return NS_ERROR_NULL_POINTER;
  *aKey = nullptr;
  if (!mRequest) return NS_ERROR_NOT_INITIALIZED;
  SECKEYPublicKey* key = SECKEY_ExtractPublicKey(&mRequest->subjectPublicKeyInfo);
  if (!key) return NS_ERROR_NOT_AVAILABLE;
  // A new object starts with a count of zero; NS_ADDREF makes the one reference the caller must
  // release.
  NS_ADDREF(*aKey = new ovPublicKey(key));
  return NS_OK;
}

NS_IMETHODIMP
ovCertificateRequest::GetCommonName(nsACString& aName) {
  if (!mRequest) return NS_ERROR_NOT_INITIALIZED;
  char* name = CERT_GetCommonName(&mRequest->subject);
  if (!name) return NS_ERROR_FAILURE;
  // Assign copies the text, so NSS's string can be freed right after.
  aName.Assign(name);
  PORT_Free(name);
  return NS_OK;
}
