/*
 * Draws random bytes from a generator service and, for text, passes them through the hex
 * converter. The raw bytes of the text form live in a temporary heap buffer that is wiped and
 * freed whether or not drawing and encoding succeed.
 */
#include "core/static/ovRandomHelpers.h"

#include <cstring>
#include <new>

#include "nsCOMPtr.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "ovIHexConverter.h"
#include "ovIRandomGenerator.h"

#define OV_LOG_MODULE "core"

namespace {

const char kSecuredRandomContractID[] = "@ovelandi/security/random;1";

}  // namespace

nsresult OV_GenerateRandomBytes(PRUint8* aBuffer, PRUint32 aLength) {
  NS_ENSURE_ARG_POINTER(aBuffer);
  nsresult rv;
  nsCOMPtr<ovIRandomGenerator> generator = do_GetService(kSecuredRandomContractID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = generator->Init();
  NS_ENSURE_SUCCESS(rv, rv);
  rv = generator->GetRandomSequence(aBuffer, aLength);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult OV_GenerateRandomHexString(nsACString& aText, PRUint32 aByteCount) {
  PRUint8* bytes = static_cast<PRUint8*>(nsMemory::Alloc(aByteCount));
  NS_ENSURE_TRUE(bytes, NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = OV_GenerateRandomBytes(bytes, aByteCount);
  if (NS_SUCCEEDED(rv)) {
    nsCOMPtr<ovIHexConverter> hex = do_GetService(OV_HEXCONVERTER_CONTRACTID, &rv);
    if (NS_SUCCEEDED(rv)) rv = hex->Encode(bytes, aByteCount, aText);
  }
  // A plain memset before the free could be optimized away. The result is checked only afterwards,
  // so no early return skips the wipe.
  explicit_bzero(bytes, aByteCount);
  nsMemory::Free(bytes);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}
