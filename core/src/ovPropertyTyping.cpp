/*
 * Turns typed values into variants and reads date-times, times and binary values back out of them.
 * The Make methods run through MakeWith, which creates the variant and hands it to a small
 * function that stores the value; MakeTime first wraps the time in a date-time object. The Read
 * methods first ask the variant for an interface through InterfaceOf and turn to text when that
 * does not work. Nothing is kept between calls.
 */
#include "core/src/ovPropertyTyping.h"

#include <new>

#include "core/src/ovThreadsafeVariant.h"
#include "nsComponentManagerUtils.h"
#include "nsMemory.h"
#include "ovIThreadsafeVariant.h"
#include "ovIVariantUtils.h"

#define OV_LOG_MODULE "propertytyping"

namespace {

// aStore is called before this returns, so the functions passed in may hold their values by
// reference. The result is written only after a successful store; on failure it stays null and the
// variant is released.
template <class F>
nsresult MakeWith(F&& aStore, nsIVariant** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  // Made here, not by contract: one per property set, and the lookup
  // would take the component manager's lock each time.
  nsCOMPtr<nsIWritableVariant> variant = new (std::nothrow) ovThreadsafeVariant();
  if (!variant) return NS_ERROR_OUT_OF_MEMORY;
  nsresult rv = aStore(variant.get());
  if (NS_FAILED(rv)) return rv;
  *aResult = variant.forget().take();
  return NS_OK;
}

// The object of an interface value, with a reference.
nsresult InterfaceOf(nsIVariant* aValue, nsISupports** aResult) {
  nsIID* iid = nullptr;
  nsISupports* object = nullptr;
  // Can succeed with a null object, which callers have to check for. On failure the result is not
  // written.
  nsresult rv = aValue->GetAsInterface(&iid, reinterpret_cast<void**>(&object));
  if (NS_FAILED(rv)) return rv;
  // GetAsInterface hands out an allocated copy of the interface id, which the caller has to free.
  // The id is not needed, since the readers query for the interface they want.
  nsMemory::Free(iid);
  *aResult = object;
  return NS_OK;
}

}  // namespace

// This and the makers for text and integers differ only in the variant's setter they call. That
// setter fixes the stored type, so a PRUint8 is stored as Uint8 and not widened.
nsresult ovPropertyTyping::MakeBool(PRBool aValue, nsIVariant** aResult) {
  return MakeWith([&](nsIWritableVariant* aV) { return aV->SetAsBool(aValue); }, aResult);
}
nsresult ovPropertyTyping::MakeString(const nsACString& aValue, nsIVariant** aResult) {
  return MakeWith([&](nsIWritableVariant* aV) { return aV->SetAsAUTF8String(aValue); }, aResult);
}
nsresult ovPropertyTyping::MakeUint8(PRUint8 aValue, nsIVariant** aResult) {
  return MakeWith([&](nsIWritableVariant* aV) { return aV->SetAsUint8(aValue); }, aResult);
}
nsresult ovPropertyTyping::MakeInt16(PRInt16 aValue, nsIVariant** aResult) {
  return MakeWith([&](nsIWritableVariant* aV) { return aV->SetAsInt16(aValue); }, aResult);
}
nsresult ovPropertyTyping::MakeUint16(PRUint16 aValue, nsIVariant** aResult) {
  return MakeWith([&](nsIWritableVariant* aV) { return aV->SetAsUint16(aValue); }, aResult);
}
nsresult ovPropertyTyping::MakeInt32(PRInt32 aValue, nsIVariant** aResult) {
  return MakeWith([&](nsIWritableVariant* aV) { return aV->SetAsInt32(aValue); }, aResult);
}
nsresult ovPropertyTyping::MakeUint32(PRUint32 aValue, nsIVariant** aResult) {
  return MakeWith([&](nsIWritableVariant* aV) { return aV->SetAsUint32(aValue); }, aResult);
}
nsresult ovPropertyTyping::MakeInt64(PRInt64 aValue, nsIVariant** aResult) {
  return MakeWith([&](nsIWritableVariant* aV) { return aV->SetAsInt64(aValue); }, aResult);
}
nsresult ovPropertyTyping::MakeUint64(PRUint64 aValue, nsIVariant** aResult) {
  return MakeWith([&](nsIWritableVariant* aV) { return aV->SetAsUint64(aValue); }, aResult);
}
// Stored as an interface value under ovIDateTime's id, the form ReadDateTime tries first.
nsresult ovPropertyTyping::MakeDateTime(ovIDateTime* aValue, nsIVariant** aResult) {
  return MakeWith([&](nsIWritableVariant* aV) { return aV->SetAsInterface(NS_GET_IID(ovIDateTime), aValue); },
                  aResult);
}
// A time is stored as a date-time object, not as a plain integer, so ReadDateTime and ReadTime can
// both read it. If creating or setting that object fails, aResult is left as the caller had it.
nsresult ovPropertyTyping::MakeTime(PRTime aValue, nsIVariant** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  nsresult rv;
  nsCOMPtr<ovIDateTime> dateTime = do_CreateInstance(OV_DATETIME_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  rv = dateTime->SetTime(aValue);
  if (NS_FAILED(rv)) return rv;
  return MakeDateTime(dateTime, aResult);
}
nsresult ovPropertyTyping::MakeBinary(nsIStorageStream* aValue, nsIVariant** aResult) {
  return MakeWith([&](nsIWritableVariant* aV) { return aV->SetAsInterface(NS_GET_IID(nsIStorageStream), aValue); },
                  aResult);
}

nsresult ovPropertyTyping::ReadDateTime(nsIVariant* aValue, ovIDateTime** aResult) {
  NS_ENSURE_ARG(aValue);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<nsISupports> object;
  nsresult rv = InterfaceOf(aValue, getter_AddRefs(object));
  // Once an interface value is found there is no turning to text: a null object or one without
  // ovIDateTime ends in an error.
  if (NS_SUCCEEDED(rv)) {
    if (!object) return NS_ERROR_NOT_AVAILABLE;
    return CallQueryInterface(object.get(), aResult);
  }
  // A date kept as text reads back as a date-time.
  nsCString text;
  // Reached after any failure of InterfaceOf, whereas ReadBinary goes on to text for one error
  // code only.
  rv = aValue->GetAsAUTF8String(text);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<ovIDateTime> dateTime = do_CreateInstance(OV_DATETIME_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  rv = dateTime->SetISO8601String(text);
  if (NS_FAILED(rv)) return rv;
  *aResult = dateTime.forget().take();
  return NS_OK;
}

// Goes through ReadDateTime, so it accepts the same interface and text values and leaves the null
// check of aValue to it.
nsresult ovPropertyTyping::ReadTime(nsIVariant* aValue, PRTime* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  nsCOMPtr<ovIDateTime> dateTime;
  nsresult rv = ReadDateTime(aValue, getter_AddRefs(dateTime));
  if (NS_FAILED(rv)) return rv;
  return dateTime->GetTime(aResult);
}

nsresult ovPropertyTyping::ReadBinary(nsIVariant* aValue, nsIStorageStream** aResult) {
  NS_ENSURE_ARG(aValue);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<nsISupports> object;
  nsresult rv = InterfaceOf(aValue, getter_AddRefs(object));
  // Other errors skip this block and are returned below. The conversion yields a second variant,
  // whose object is then fetched as if it had been stored directly.
  if (rv == NS_ERROR_CANNOT_CONVERT_DATA) {
    // Binary data kept as Base64 text.
    nsCOMPtr<ovIVariantUtils> utils = do_CreateInstance(OV_VARIANTUTILS_CONTRACTID, &rv);
    if (NS_FAILED(rv)) return rv;
    nsCOMPtr<nsIVariant> converted;
    rv = utils->ConvertToType(aValue, OV_VTYPE_BINARY, getter_AddRefs(converted));
    if (NS_FAILED(rv)) return rv;
    rv = InterfaceOf(converted, getter_AddRefs(object));
  }
  // Serves both paths: rv comes from the first InterfaceOf call or, after a conversion, from the
  // second.
  if (NS_FAILED(rv)) return rv;
  if (!object) return NS_ERROR_NOT_AVAILABLE;
  return CallQueryInterface(object.get(), aResult);
}
