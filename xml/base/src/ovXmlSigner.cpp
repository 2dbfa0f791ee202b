/*
 * Signs the serialised form of an XML document and checks such signatures, keeping the results in
 * a property bag. There are two layers: Sign covers the document's bytes, and Countersign covers
 * the bytes of that first signature, so it needs the signature value to be present already. Verify
 * and VerifyAuthenticity check one layer each. Values are stored as storage streams wrapped in
 * variants, so that they can be reopened from the start, and the cryptographic work is left to
 * ovISignUtil.
 */
#include "xml/base/src/ovXmlSigner.h"

#include <prmem.h>

#include "core/src/ovStreamUtils.h"
#include "core/static/ovCertificateLookup.h"
#include "nsComponentManagerUtils.h"
#include "nsIOutputStream.h"
#include "nsIPipe.h"
#include "nsIStorageStream.h"
#include "nsIVariant.h"
#include "ovIBinaryStorage.h"
#include "ovIMutablePropertyBag.h"
#include "ovIPrivateKey.h"
#include "ovIPropertyGetter.h"
#include "ovIPublicKey.h"
#include "ovISignUtil.h"
#include "ovIThreadsafeVariant.h"
#include "ovIUserCredentials.h"
#include "ovIXmlDocument.h"
#include "security/src/ovNSSUtils.h"

#define OV_LOG_MODULE "xml"

NS_IMPL_ISUPPORTS(ovXmlSigner, ovIXmlSigner)

namespace {

// Segments of the serialisation pipe; their count is not limited, so the
// signature covers the whole form however long it is.
constexpr PRUint32 kPipeSegmentSize = 16384;

}  // namespace

nsresult ovXmlSigner::Serialized(ovIXmlDocument* aDocument, nsIInputStream** aResult) {
  nsCOMPtr<nsIAsyncInputStream> in;
  nsCOMPtr<nsIAsyncOutputStream> out;
  // Both ends are non-blocking and the segment count is unlimited because the whole document is
  // written before anyone reads. With a limited pipe a long document would fill it, and no reader
  // would be there to drain it.
  nsresult rv = NS_NewPipe2(getter_AddRefs(in), getter_AddRefs(out), PR_TRUE, PR_TRUE, kPipeSegmentSize,
                            PR_UINT32_MAX);
  if (NS_FAILED(rv)) return rv;
  rv = aDocument->Serialize(out);
  if (NS_FAILED(rv)) return rv;
  *aResult = nsCOMPtr<nsIInputStream>(in.get()).forget().take();
  return NS_OK;
}

// Copies the bytes into a new storage stream and sets it as the property in the last step, so a
// failure before that leaves the bag as it was.
nsresult ovXmlSigner::Store(ovIMutablePropertyBag* aBag, const char* aName, const PRUint8* aBytes,
                            PRUint32 aLength) {
  nsresult rv;
  nsCOMPtr<nsIStorageStream> storage = do_CreateInstance(OV_BINARYSTORAGE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIOutputStream> out;
  rv = storage->GetOutputStream(0, getter_AddRefs(out));
  if (NS_FAILED(rv)) return rv;
  rv = OV_WriteAll(out, aBytes, aLength);
  // The stream is closed whether or not the write worked; a write error is reported in preference
  // to a close error.
  nsresult closed = out->Close();
  if (NS_FAILED(rv)) return rv;
  if (NS_FAILED(closed)) return closed;
  nsCOMPtr<nsIWritableVariant> value = do_CreateInstance(OV_THREADSAFEVARIANT_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  // ValueStream undoes this wrapping: it takes the interface out of the variant and queries it for
  // nsIStorageStream. The two must stay in step.
  rv = value->SetAsInterface(NS_GET_IID(nsIStorageStream), storage);
  if (NS_FAILED(rv)) return rv;
  return aBag->SetProperty(nsDependentCString(aName), value);
}

nsresult ovXmlSigner::SignStream(ovIPrivateKey* aKey, nsIInputStream* aStream, ovIMutablePropertyBag* aBag,
                                 const char* aName) {
  nsresult rv;
  nsCOMPtr<ovISignUtil> signer = do_CreateInstance(OV_SIGNUTIL_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  PRUint8* signature = nullptr;
  PRUint32 length = 0;
  rv = signer->SignStream(aStream, aKey, &signature, &length);
  if (NS_FAILED(rv)) return rv;
  rv = Store(aBag, aName, signature, length);
  // The buffer belongs to this method once the signer has succeeded. Store has written its bytes
  // to storage by now, so it is freed on success and failure alike.
  PR_Free(signature);
  return rv;
}

nsresult ovXmlSigner::ValueStream(ovIMutablePropertyBag* aBag, const char* aName, nsIInputStream** aResult) {
  nsCOMPtr<nsIVariant> value;
  nsresult rv = aBag->GetProperty(nsDependentCString(aName), getter_AddRefs(value));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsISupports> content;
  rv = value->GetAsISupports(getter_AddRefs(content));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIStorageStream> storage = do_QueryInterface(content, &rv);
  if (NS_FAILED(rv)) return rv;
  // Each call opens a new stream at offset 0, so reading a value does not use it up for the next
  // reader.
  return storage->NewInputStream(0, aResult);
}

nsresult ovXmlSigner::ValueBytes(ovIMutablePropertyBag* aBag, const char* aName, std::vector<unsigned char>& aBytes) {
  nsCOMPtr<nsIInputStream> stream;
  nsresult rv = ValueStream(aBag, aName, getter_AddRefs(stream));
  if (NS_FAILED(rv)) return rv;
  // The size limit bounds how much is read into memory. The stream is closed even after a failed
  // read, and the read's own result is what the caller sees.
  rv = OV_ReadStreamToEnd(stream, OV_BINARY_STORAGE_MAX_SIZE, aBytes);
  stream->Close();
  return rv;
}

NS_IMETHODIMP ovXmlSigner::SignAsUser(ovIUserCredentials* aCredentials, ovIXmlDocument* aDocument,
                                      ovIMutablePropertyBag* aBag) {
  NS_ENSURE_ARG(aCredentials);
  SECKEYPrivateKey* native = nullptr;
  nsresult rv = OV_FindPrivateKey(aCredentials, 0, &native);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<ovIPrivateKey> key = do_CreateInstance(OV_PRIVATEKEY_CONTRACTID, &rv);
  if (NS_FAILED(rv)) {
    // Until SetNative takes it, the native key is owned here, so this early exit has to destroy
    // it.
    SECKEY_DestroyPrivateKey(native);
    return rv;
  }
  rv = key->SetNative(native);  // takes the key
  if (NS_FAILED(rv)) return rv;
  return Sign(key, aDocument, aBag);
}

NS_IMETHODIMP ovXmlSigner::Sign(ovIPrivateKey* aKey, ovIXmlDocument* aDocument, ovIMutablePropertyBag* aBag) {
  NS_ENSURE_ARG(aKey);
  NS_ENSURE_ARG(aDocument);
  NS_ENSURE_ARG(aBag);
  nsCOMPtr<nsIInputStream> form;
  nsresult rv = Serialized(aDocument, getter_AddRefs(form));
  if (NS_FAILED(rv)) return rv;
  // Verify serialises the document afresh and compares against this signature, so it succeeds only
  // while serialising yields the same bytes as it did here.
  return SignStream(aKey, form, aBag, OV_XML_SIGNATURE_VALUE);
}

// Signs the stored signature, not the document, and writes only the authenticity value to aTarget.
// VerifyAuthenticity reads both values from one bag, so a separate target must be given the
// signature value as well.
NS_IMETHODIMP ovXmlSigner::Countersign(ovIPrivateKey* aKey, ovIMutablePropertyBag* aSource,
                                       ovIMutablePropertyBag* aTarget) {
  NS_ENSURE_ARG(aKey);
  NS_ENSURE_ARG(aSource);
  NS_ENSURE_ARG(aTarget);
  nsCOMPtr<nsIInputStream> signature;
  nsresult rv = ValueStream(aSource, OV_XML_SIGNATURE_VALUE, getter_AddRefs(signature));
  if (NS_FAILED(rv)) return rv;
  return SignStream(aKey, signature, aTarget, OV_XML_AUTHENTICITY_VALUE);
}

NS_IMETHODIMP ovXmlSigner::Verify(ovIPublicKey* aKey, ovIXmlDocument* aDocument, ovIMutablePropertyBag* aBag,
                                  PRBool* aValid) {
  NS_ENSURE_ARG_POINTER(aValid);
  *aValid = PR_FALSE;
  NS_ENSURE_ARG(aKey);
  NS_ENSURE_ARG(aDocument);
  NS_ENSURE_ARG(aBag);
  nsCOMPtr<ovIPropertyGetter> getter;
  nsresult rv = aBag->GetGetter(getter_AddRefs(getter));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIStorageStream> storage;
  rv = getter->GetPropertyAsBinary(NS_LITERAL_CSTRING(OV_XML_SIGNATURE_VALUE), getter_AddRefs(storage));
  if (NS_FAILED(rv)) return rv;
  // The getter may succeed and still give no storage; that is reported as a missing signature, not
  // as an invalid one.
  NS_ENSURE_TRUE(storage, NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<nsIInputStream> signatureStream;
  rv = storage->NewInputStream(0, getter_AddRefs(signatureStream));
  if (NS_FAILED(rv)) return rv;
  std::vector<unsigned char> signature;
  rv = OV_ReadStreamToEnd(signatureStream, OV_BINARY_STORAGE_MAX_SIZE, signature);
  signatureStream->Close();
  if (NS_FAILED(rv)) return rv;

  nsCOMPtr<nsIInputStream> form;
  rv = Serialized(aDocument, getter_AddRefs(form));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<ovISignUtil> verifier = do_CreateInstance(OV_SIGNUTIL_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  // The result code tells whether the check could be carried out and *aValid what it found, so
  // callers have to look at both. Every earlier exit leaves *aValid false.
  return verifier->VerifyStream(form, aKey, signature.data(), PRUint32(signature.size()), aValid);
}

NS_IMETHODIMP ovXmlSigner::VerifyAuthenticity(ovIPublicKey* aKey, ovIMutablePropertyBag* aBag, PRBool* aValid) {
  NS_ENSURE_ARG_POINTER(aValid);
  *aValid = PR_FALSE;
  NS_ENSURE_ARG(aKey);
  NS_ENSURE_ARG(aBag);
  std::vector<unsigned char> authenticity;
  nsresult rv = ValueBytes(aBag, OV_XML_AUTHENTICITY_VALUE, authenticity);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIInputStream> signature;
  rv = ValueStream(aBag, OV_XML_SIGNATURE_VALUE, getter_AddRefs(signature));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<ovISignUtil> verifier = do_CreateInstance(OV_SIGNUTIL_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  // The roles follow Countersign: the first signature is the signed content and the authenticity
  // value is the signature over it. The document plays no part, so its own match is established by
  // Verify alone.
  return verifier->VerifyStream(signature, aKey, authenticity.data(), PRUint32(authenticity.size()), aValid);
}
