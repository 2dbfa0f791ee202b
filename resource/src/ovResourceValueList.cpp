/*
 * Answers reads on a fixed list of values that are all held as text. Plain reads hand the text
 * back; typed reads check the index, fetch the converter service and convert the text at the time
 * of the call, so nothing converted is kept. Whether a text fits a type therefore shows only when
 * it is read, as the converter's own error.
 */
#include "resource/src/ovResourceValueList.h"

#include "nsCOMPtr.h"
#include "nsIStorageStream.h"
#include "ovIBasicTypeConverterService.h"
#include "ovIBinaryStorage.h"
#include "resource/src/ovResourceServices.h"

#define OV_LOG_MODULE "resource"

NS_IMPL_ISUPPORTS1(ovResourceValueList, ovIResourceValueList)

NS_IMETHODIMP ovResourceValueList::GetCount(PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PRUint32(mValues.size());
  return NS_OK;
}

NS_IMETHODIMP ovResourceValueList::GetValue(PRUint32 aIndex, nsACString& aResult) {
  // Indexes start at 0: with three values, 0 to 2 are accepted and 3 is refused, and an empty list
  // refuses every index.
  if (aIndex >= mValues.size()) return NS_ERROR_NOT_AVAILABLE;
  aResult.Assign(mValues[aIndex]);
  return NS_OK;
}

// The value at the index with the converter to read it.
#define OV_TYPED_VALUE(_index, _converter)                                        \
  if ((_index) >= mValues.size()) return NS_ERROR_NOT_AVAILABLE;                  \
  nsCOMPtr<ovIBasicTypeConverterService> _converter = ovResourceServices::Converter(); \
  NS_ENSURE_TRUE_LOGGED(_converter, "gConverterService", NS_ERROR_UNEXPECTED)

NS_IMETHODIMP ovResourceValueList::GetInt64Value(PRUint32 aIndex, PRInt64* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  // The macro can return from this method and declares the converter in this scope, so it must
  // stand as a statement of its own, not under an unbraced if.
  OV_TYPED_VALUE(aIndex, converter);
  return converter->StringToInt64(mValues[aIndex], aResult);
}

NS_IMETHODIMP ovResourceValueList::GetDoubleValue(PRUint32 aIndex, double* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  OV_TYPED_VALUE(aIndex, converter);
  return converter->StringToDouble(mValues[aIndex], aResult);
}

NS_IMETHODIMP ovResourceValueList::GetBoolValue(PRUint32 aIndex, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  OV_TYPED_VALUE(aIndex, converter);
  return converter->StringToBool(mValues[aIndex], aResult);
}

NS_IMETHODIMP ovResourceValueList::GetDateTimeValue(PRUint32 aIndex, ovIDateTime** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  OV_TYPED_VALUE(aIndex, converter);
  return converter->StringToDateTime(mValues[aIndex], aResult);
}

NS_IMETHODIMP ovResourceValueList::GetBinaryValue(PRUint32 aIndex, ovIBinaryStorage** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  OV_TYPED_VALUE(aIndex, converter);
  nsCOMPtr<nsIStorageStream> storage;
  nsresult rv = converter->StringToBinary(mValues[aIndex], getter_AddRefs(storage));
  NS_ENSURE_SUCCESS(rv, rv);
  // A storage object that does not also answer to ovIBinaryStorage makes the call fail.
  nsCOMPtr<ovIBinaryStorage> binary = do_QueryInterface(storage, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = binary.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovResourceValueList::ContainsValue(const nsACString& aValue, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_FALSE;
  // Compares the stored text byte for byte with no conversion, so "1" and "01" are different
  // values here.
  for (const auto& value : mValues) {
    if (value.Equals(aValue)) {
      *aResult = PR_TRUE;
      break;
    }
  }
  return NS_OK;
}
