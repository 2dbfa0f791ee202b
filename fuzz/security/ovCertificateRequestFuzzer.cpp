// Any bytes offered as a PKCS#10 request are read only when they are a
// request whose signature verifies with its own key; otherwise the object
// stays empty.
#include <cryptohi.h>

#include <cstdlib>

#include "NssFuzzProfile.h"
#include "nsIInputStream.h"
#include "nsIStringInputStream.h"
#include "nsIStorageStream.h"
#include "ovIPublicKey.h"
#include "security/src/ovCertificateRequest.h"

namespace {

void Check(bool aCondition) {
  if (!aCondition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return OV_FuzzOpenNss() ? 0 : 1; }

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* aData, size_t aSize) {
  nsCOMPtr<nsIInputStream> stream;
  Check(NS_SUCCEEDED(NS_NewByteInputStream(getter_AddRefs(stream), reinterpret_cast<const char*>(aData),
                                           PRInt32(aSize), NS_ASSIGNMENT_COPY)));
  nsCOMPtr<ovICertificateRequest> request = new ovCertificateRequest();
  nsresult rv = request->InitFromStream(stream);
  CERTCertificateRequest* native = nullptr;
  if (NS_FAILED(rv)) {
    Check(request->GetNative(&native) == NS_ERROR_NOT_INITIALIZED);
    return 0;
  }
  Check(NS_SUCCEEDED(request->GetNative(&native)) && native);
  nsCString name;
  request->GetCommonName(name);
  nsCOMPtr<ovIPublicKey> key;
  if (NS_SUCCEEDED(request->GetPublicKey(getter_AddRefs(key)))) {
    PRUint32 strength = 0;
    Check(NS_SUCCEEDED(key->GetStrength(&strength)));
  }
  // Read, not made here: there is no key to write it again with.
  nsCOMPtr<nsIStorageStream> storage;
  Check(request->ToStorage(getter_AddRefs(storage)) == NS_ERROR_NOT_AVAILABLE);
  return 0;
}
