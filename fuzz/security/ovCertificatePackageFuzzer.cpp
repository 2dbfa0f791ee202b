// Any bytes offered as a certificate package (DER, PEM, PKCS#7) decode or
// are refused without harm; what decodes is a whole certificate whose own
// DER decodes to the same certificate.
#include <cstdlib>
#include <vector>

#include "NssFuzzProfile.h"
#include "nsIInputStream.h"
#include "nsIStringInputStream.h"
#include "ovIPublicKey.h"
#include "security/src/ovCertificate.h"

namespace {

void Check(bool aCondition) {
  if (!aCondition) abort();
}

nsCOMPtr<nsIInputStream> Stream(const unsigned char* aData, size_t aSize) {
  nsCOMPtr<nsIInputStream> stream;
  Check(NS_SUCCEEDED(NS_NewByteInputStream(getter_AddRefs(stream), reinterpret_cast<const char*>(aData),
                                           PRInt32(aSize), NS_ASSIGNMENT_COPY)));
  return stream;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return OV_FuzzOpenNss() ? 0 : 1; }

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* aData, size_t aSize) {
  nsCOMPtr<ovICertificate> certificate = new ovCertificate();
  nsresult rv = certificate->InitFromPackage(Stream(aData, aSize));
  CERTCertificate* native = nullptr;
  if (NS_FAILED(rv)) {
    Check(certificate->GetNative(&native) == NS_ERROR_NOT_INITIALIZED);
    return 0;
  }
  Check(NS_SUCCEEDED(certificate->GetNative(&native)) && native && native->derCert.len > 0);

  // The names and keys of whatever was decoded can be asked for.
  nsCString text;
  certificate->GetCommonName(text);
  certificate->GetFirstAltName(text);
  certificate->GetSecondAltName(text);
  certificate->GetNickname(text);
  nsCOMPtr<ovIPublicKey> key;
  certificate->GetPublicKey(getter_AddRefs(key));

  nsCOMPtr<ovICertificate> again = new ovCertificate();
  Check(NS_SUCCEEDED(again->InitFromPackage(Stream(native->derCert.data, native->derCert.len))));
  PRBool same = PR_FALSE;
  Check(NS_SUCCEEDED(again->Equals(certificate, &same)) && same);
  return 0;
}
