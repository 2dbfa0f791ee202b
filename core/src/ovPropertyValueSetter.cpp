/*
 * Wraps typed values in new variants and appends them to one property of a bag. The bag and name
 * are fixed when the object is made; the macro's methods let ovPropertyTyping make the variant and
 * Store append it.
 */
#include "core/src/ovPropertyValueSetter.h"

#include "core/src/ovPropertyTyping.h"
#include "nsIVariant.h"

#define OV_LOG_MODULE "propertysetter"

NS_IMPL_ISUPPORTS(ovPropertyValueSetter, ovIPropertyValueSetter)

nsresult ovPropertyValueSetter::Store(nsresult aMade, nsIVariant* aVariant) {
  if (NS_FAILED(aMade)) return aMade;
  return mBag->AppendValue(mName, aVariant);
}

// The caller's variant goes to the bag as it is, without the wrapping the typed methods do.
NS_IMETHODIMP ovPropertyValueSetter::AppendValue(nsIVariant* aValue) {
  if (!mBag) return NS_ERROR_FAILURE;
  return mBag->AppendValue(mName, aValue);
}

#define OV_VALUE_SETTER_TYPED(_type, _argtype)                                    \
  NS_IMETHODIMP ovPropertyValueSetter::AppendValueAs##_type(_argtype aValue) {    \
    if (!mBag) return NS_ERROR_FAILURE;                                           \
    nsCOMPtr<nsIVariant> variant;                                                 \
    nsresult rv = ovPropertyTyping::Make##_type(aValue, getter_AddRefs(variant)); \
    return Store(rv, variant);                                                    \
  }

OV_VALUE_SETTER_TYPED(Bool, PRBool)
OV_VALUE_SETTER_TYPED(String, const nsACString&)
OV_VALUE_SETTER_TYPED(Uint8, PRUint8)
OV_VALUE_SETTER_TYPED(Int16, PRInt16)
OV_VALUE_SETTER_TYPED(Uint16, PRUint16)
OV_VALUE_SETTER_TYPED(Int32, PRInt32)
OV_VALUE_SETTER_TYPED(Uint32, PRUint32)
OV_VALUE_SETTER_TYPED(Int64, PRInt64)
OV_VALUE_SETTER_TYPED(Uint64, PRUint64)
OV_VALUE_SETTER_TYPED(DateTime, ovIDateTime*)
OV_VALUE_SETTER_TYPED(Time, PRTime)
OV_VALUE_SETTER_TYPED(Binary, nsIStorageStream*)

#undef OV_VALUE_SETTER_TYPED
