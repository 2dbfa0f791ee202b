// Verify with arbitrary signature bytes over a fixed document: never a
// crash, never true for bytes that are not the document's signature.
#include <cstdint>
#include <cstdio>

#include <pk11pub.h>
#include <string>

#include "XmlFuzzSupport.h"
#include "nsIStorageStream.h"
#include "ovIBinaryStorage.h"
#include "ovIMutablePropertyBag.h"
#include "ovIPrivateKey.h"
#include "ovIPublicKey.h"
#include "ovIThreadsafeVariant.h"
#include "ovIXmlSigner.h"

namespace {

// What Setup makes once and each run only reads: the public key, the signed document and the raw
// bytes of its signature. The private key is not kept.
struct Fixture {
  nsCOMPtr<ovIPublicKey> key;
  nsCOMPtr<ovIXmlDocument> document;
  std::string signature;
};

// The initialiser of the static pointer does the work on the first call. The fixture is never
// deleted, so its component references are not released during static destruction at exit.
Fixture& Setup() {
  static Fixture* fixture = [] {
    xmlfuzz::StartPlatform();
    // A fresh key database: give it its empty password, as certutil -N does.
    PK11SlotInfo* slot = PK11_GetInternalKeySlot();
    xmlfuzz::Check(slot != nullptr);
    if (PK11_NeedUserInit(slot)) xmlfuzz::Check(PK11_InitPin(slot, nullptr, "") == SECSuccess);
    // PK11_GetInternalKeySlot hands out a reference that the caller must give back.
    PK11_FreeSlot(slot);
    auto* f = new Fixture();
    nsCOMPtr<ovIPrivateKey> privateKey = do_CreateInstance(OV_PRIVATEKEY_CONTRACTID);
    xmlfuzz::Check(privateKey != nullptr);
    nsresult generated = privateKey->Generate(1024, getter_AddRefs(f->key));
    // Printed before the check so that the error code is known when generation fails.
    if (NS_FAILED(generated)) fprintf(stderr, "key generation failed: 0x%08x\n", unsigned(generated));
    xmlfuzz::Check(NS_SUCCEEDED(generated));
    f->document = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID);
    xmlfuzz::Check(NS_SUCCEEDED(f->document->Init(NS_LITERAL_CSTRING("urn:x"), NS_LITERAL_CSTRING("signed"))));
    nsCOMPtr<nsIWritableVariant> text = do_CreateInstance(OV_THREADSAFEVARIANT_CONTRACTID);
    text->SetAsAUTF8String(NS_LITERAL_CSTRING("fixed"));
    // The content has to be complete before Sign: the signature belongs to the document as it is
    // then, and Verify is later given this same object.
    xmlfuzz::Check(NS_SUCCEEDED(f->document->SetProperty(NS_LITERAL_CSTRING("p"), text)));
    nsCOMPtr<ovIMutablePropertyBag> bag = do_CreateInstance(OV_MUTABLEPROPERTYBAG_CONTRACTID);
    nsCOMPtr<ovIXmlSigner> signer = do_CreateInstance(OV_XMLSIGNER_CONTRACTID);
    // Sign puts its result into the bag under OV_XML_SIGNATURE_VALUE, the key under which each run
    // later places its own bytes for Verify.
    xmlfuzz::Check(NS_SUCCEEDED(signer->Sign(privateKey, f->document, bag)));
    nsCOMPtr<nsIVariant> value;
    xmlfuzz::Check(NS_SUCCEEDED(bag->GetProperty(NS_LITERAL_CSTRING(OV_XML_SIGNATURE_VALUE), getter_AddRefs(value))));
    nsCOMPtr<nsISupports> content;
    value->GetAsISupports(getter_AddRefs(content));
    // The signature is a stream object inside a variant: taken out as nsISupports, queried for
    // nsIStorageStream, then read in pieces of up to 1024 bytes until a read gives 0.
    nsCOMPtr<nsIStorageStream> storage = do_QueryInterface(content);
    nsCOMPtr<nsIInputStream> in;
    storage->NewInputStream(0, getter_AddRefs(in));
    char buffer[1024];
    PRUint32 read = 0;
    while (NS_SUCCEEDED(in->Read(buffer, sizeof(buffer), &read)) && read > 0) f->signature.append(buffer, read);
    return f;
  }();
  return *fixture;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  Fixture& f = Setup();
  // Larger inputs are passed over, since the write below is checked to succeed.
  if (aSize > OV_BINARY_STORAGE_MAX_SIZE) return 0;
  nsCOMPtr<nsIStorageStream> storage = do_CreateInstance(OV_BINARYSTORAGE_CONTRACTID);
  nsCOMPtr<nsIOutputStream> out;
  xmlfuzz::Check(NS_SUCCEEDED(storage->GetOutputStream(0, getter_AddRefs(out))));
  PRUint32 written = 0;
  // An empty input skips the write but is still verified, as a signature of no bytes.
  if (aSize) xmlfuzz::Check(NS_SUCCEEDED(out->Write(reinterpret_cast<const char*>(aData), PRUint32(aSize), &written)));
  out->Close();
  nsCOMPtr<nsIWritableVariant> value = do_CreateInstance(OV_THREADSAFEVARIANT_CONTRACTID);
  // Stored as an nsIStorageStream, the same form in which Setup finds the signature that Sign
  // made.
  xmlfuzz::Check(NS_SUCCEEDED(value->SetAsInterface(NS_GET_IID(nsIStorageStream), storage)));
  nsCOMPtr<ovIMutablePropertyBag> bag = do_CreateInstance(OV_MUTABLEPROPERTYBAG_CONTRACTID);
  xmlfuzz::Check(NS_SUCCEEDED(bag->SetProperty(NS_LITERAL_CSTRING(OV_XML_SIGNATURE_VALUE), value)));
  nsCOMPtr<ovIXmlSigner> signer = do_CreateInstance(OV_XMLSIGNER_CONTRACTID);
  PRBool valid = PR_FALSE;
  nsresult rv = signer->Verify(f.key, f.document, bag, &valid);
  // The expected verdict comes from comparing bytes. The string is built with its length, so zero
  // bytes count like any others.
  bool same = std::string(reinterpret_cast<const char*>(aData), aSize) == f.signature;
  // An error from Verify is accepted for any input. When it succeeds, the verdict must match both
  // ways: true for the exact signature, false for anything else.
  if (NS_SUCCEEDED(rv)) xmlfuzz::Check(bool(valid) == same);
  return 0;
}
