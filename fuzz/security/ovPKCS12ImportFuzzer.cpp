// Any bytes offered as a PKCS#12 file import or fail with a result code;
// more than the import limit is refused before anything is read.
#include <cstdlib>

#include "NssFuzzProfile.h"
#include "nsIInputStream.h"
#include "nsIStringInputStream.h"
#include "ovSecurityErrors.h"
#include "security/src/ovCertificationUtil.h"

namespace {

void Check(bool aCondition) {
  if (!aCondition) abort();
}

}  // namespace

// NSS leaks the inner decoder of a nested PKCS#7 content that a file ends
// inside of (the outer decoder is finished, the inner one never is): not
// ours to free, and it would stop every run at the first truncated file.
// NSS has no frame pointers, so only the slow unwinder sees where such a
// leak comes from; every other leak is still reported.
extern "C" const char* __lsan_default_suppressions() { return "leak:SEC_PKCS7DecoderUpdate\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) { return OV_FuzzOpenNss() ? 0 : 1; }

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* aData, size_t aSize) {
  nsCOMPtr<nsIInputStream> stream;
  Check(NS_SUCCEEDED(NS_NewByteInputStream(getter_AddRefs(stream), reinterpret_cast<const char*>(aData),
                                           PRInt32(aSize), NS_ASSIGNMENT_COPY)));
  nsCOMPtr<ovICertificationUtil> util = new ovCertificationUtil();
  // The seeds are sealed with this password.
  nsresult rv = util->ImportPKCS12(u"fuzz", stream);
  PRUint32 left = 0;
  Check(NS_SUCCEEDED(stream->Available(&left)));
  if (aSize > OV_PKCS12_MAX_IMPORT) {
    Check(rv == NS_ERROR_INVALID_ARG && left == aSize);
  } else {
    Check(left == 0);
    Check(NS_SUCCEEDED(rv) || rv == NS_ERROR_FAILURE || rv == OV_ERROR_PKCS12_BAD_PASSWORD);
  }
  return 0;
}
