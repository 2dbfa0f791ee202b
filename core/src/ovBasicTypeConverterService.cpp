#include "core/src/ovBasicTypeConverterService.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/src/ovStreamUtils.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIInputStream.h"
#include "nsIOutputStream.h"
#include "nsIStorageStream.h"
#include "ovIBinaryStorage.h"
#include "ovIDateTime.h"

#define OV_LOG_MODULE "basictypeconverter"

NS_IMPL_ISUPPORTS(ovBasicTypeConverterService, ovIBasicTypeConverterService)

// "%lld" with scanf's rules (white space skipped, a sign allowed, the rest
// of the text ignored), except that a number beyond the 64-bit range is
// refused instead of being undefined.
NS_IMETHODIMP ovBasicTypeConverterService::StringToInt64(const nsACString& aText, PRInt64* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  if (aText.IsEmpty()) {
    *aResult = 0;
    return NS_OK;
  }
  const char* start = aText.get();
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would fail a
  // good number.
  errno = 0;
  long long value = strtoll(start, &end, 10);
  // Without digits end stays at start: "abc" fails, while "12abc" gives 12.
  if (end == start || errno == ERANGE) return NS_ERROR_FAILURE;
  *aResult = PRInt64(value);
  return NS_OK;
}

NS_IMETHODIMP ovBasicTypeConverterService::StringToDouble(const nsACString& aText, double* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  if (aText.IsEmpty()) {
    *aResult = 0;
    return NS_OK;
  }
  const char* start = aText.get();
  char* end = nullptr;
  // A number too large for a double is not refused: "1e999" gives infinity.
  double value = strtod(start, &end);
  if (end == start) return NS_ERROR_FAILURE;
  *aResult = value;
  return NS_OK;
}

// Just the exact text "1" is true; "true", "01" and empty text give false, and no text is refused.
NS_IMETHODIMP ovBasicTypeConverterService::StringToBool(const nsACString& aText, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = aText.EqualsLiteral("1") ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP ovBasicTypeConverterService::StringToDateTime(const nsACString& aText, ovIDateTime** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsresult rv;
  nsCOMPtr<ovIDateTime> dateTime = do_CreateInstance(OV_DATETIME_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!aText.IsEmpty()) {
    rv = dateTime->SetISO8601String(aText);
    if (NS_FAILED(rv)) return rv;
  }
  *aResult = dateTime.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovBasicTypeConverterService::StringToBinary(const nsACString& aText, nsIStorageStream** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsresult rv;
  nsCOMPtr<nsIStorageStream> storage = do_CreateInstance(OV_BINARYSTORAGE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!aText.IsEmpty()) {
    // A stored value longer than a new storage takes (a large torrent's
    // piece hashes) gets a storage of its own size, or it could never be
    // read back.
    if (aText.Length() > OV_BINARY_STORAGE_MAX_SIZE) {
      rv = storage->Init(OV_BINARY_STORAGE_SEGMENT_SIZE, aText.Length(), nullptr);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    nsCOMPtr<nsIOutputStream> output;
    rv = storage->GetOutputStream(0, getter_AddRefs(output));
    NS_ENSURE_SUCCESS(rv, rv);
    PRUint32 total = 0;
    while (NS_SUCCEEDED(rv) && total < aText.Length()) {
      PRUint32 written = 0;
      rv = output->Write(aText.BeginReading() + total, aText.Length() - total, &written);
      if (NS_SUCCEEDED(rv) && written == 0) rv = NS_ERROR_FAILURE;
      total += written;
    }
    // Closed either way, so the storage can take another writer later.
    output->Close();
    if (NS_FAILED(rv)) return rv;
  }
  *aResult = storage.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovBasicTypeConverterService::Int64ToString(PRInt64 aValue, nsACString& aResult) {
  // The longest result, "-9223372036854775808", has 20 characters and a terminator.
  char buffer[32];
  snprintf(buffer, sizeof(buffer), "%lld", static_cast<long long>(aValue));
  aResult.Assign(buffer);
  return NS_OK;
}

NS_IMETHODIMP ovBasicTypeConverterService::DoubleToString(double aValue, nsACString& aResult) {
  // The longest "%lf" text: a sign, 309 digits, the point and six decimals.
  char buffer[400];
  // Six decimals are printed, so 0.1 becomes "0.100000" and 1e-7 becomes "0.000000". The length
  // returned leaves out the terminator, hence the strict comparison: at 400 the text would have
  // been cut.
  int length = snprintf(buffer, sizeof(buffer), "%lf", aValue);
  NS_ENSURE_TRUE(length >= 0 && size_t(length) < sizeof(buffer), NS_ERROR_FAILURE);
  aResult.Assign(buffer, PRUint32(length));
  return NS_OK;
}

NS_IMETHODIMP ovBasicTypeConverterService::BoolToString(PRBool aValue, nsACString& aResult) {
  aResult.Assign(aValue ? "1" : "0");
  return NS_OK;
}

NS_IMETHODIMP ovBasicTypeConverterService::DateTimeToString(ovIDateTime* aValue, nsACString& aResult) {
  NS_ENSURE_ARG(aValue);
  return aValue->GetISO8601String(aResult);
}

NS_IMETHODIMP ovBasicTypeConverterService::BinaryToString(nsIStorageStream* aValue, nsACString& aResult) {
  NS_ENSURE_ARG(aValue);
  PRUint32 length = 0;
  nsresult rv = aValue->GetLength(&length);
  NS_ENSURE_SUCCESS(rv, rv);
  // An empty storage gives empty text without opening a stream, matching StringToBinary, which
  // writes nothing for empty text.
  if (length == 0) {
    aResult.Truncate();
    return NS_OK;
  }
  nsCOMPtr<nsIInputStream> input;
  rv = aValue->NewInputStream(0, getter_AddRefs(input));
  NS_ENSURE_SUCCESS(rv, rv);
  // A short read must not pass for the whole value.
  nsCString bytes;
  rv = OV_ReadStreamToEnd(input, length, bytes);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(bytes.Length() == length, NS_BASE_STREAM_OSERROR);
  aResult.Assign(bytes);
  return NS_OK;
}
