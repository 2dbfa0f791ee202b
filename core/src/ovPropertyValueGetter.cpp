/*
 * Reads one property's values by index, converted to the type asked for. The bag and the name are
 * fixed when the object is made, and each call goes back to the bag, so nothing read earlier is
 * kept here. As in the property getter, two macros make the typed methods: plain types use the
 * variant's own conversion, while date-times, times and binary values use ovPropertyTyping.
 */
#include "core/src/ovPropertyValueGetter.h"

#include "core/src/ovPropertyTyping.h"
#include "nsIVariant.h"

#define OV_LOG_MODULE "propertygetter"

NS_IMPL_ISUPPORTS(ovPropertyValueGetter, ovIPropertyValueGetter)

NS_IMETHODIMP ovPropertyValueGetter::GetCount(PRUint32* aCount) {
  if (!mBag) return NS_ERROR_FAILURE;
  return mBag->GetValueCount(mName, aCount);
}

// The index is passed on as it is, so the bag decides what an index past the end gives.
NS_IMETHODIMP ovPropertyValueGetter::GetValue(PRUint32 aIndex, nsIVariant** aResult) {
  if (!mBag) return NS_ERROR_FAILURE;
  return mBag->GetValueAt(mName, aIndex, aResult);
}

// OV_VALUE_GETTER_PLAIN(Bool, PRBool*, GetAsBool) makes GetValueAsBool, for example. A failed
// lookup returns the bag's error before any conversion is tried.
#define OV_VALUE_GETTER_PLAIN(_type, _outtype, _read)                                 \
  NS_IMETHODIMP ovPropertyValueGetter::GetValueAs##_type(PRUint32 aIndex, _outtype aResult) { \
    if (!mBag) return NS_ERROR_FAILURE;                                               \
    nsCOMPtr<nsIVariant> variant;                                                     \
    nsresult rv = mBag->GetValueAt(mName, aIndex, getter_AddRefs(variant));           \
    if (NS_FAILED(rv)) return rv;                                                     \
    return variant->_read(aResult);                                                   \
  }
#define OV_VALUE_GETTER_TYPED(_type, _outtype, _read)                                 \
  NS_IMETHODIMP ovPropertyValueGetter::GetValueAs##_type(PRUint32 aIndex, _outtype aResult) { \
    if (!mBag) return NS_ERROR_FAILURE;                                               \
    nsCOMPtr<nsIVariant> variant;                                                     \
    nsresult rv = mBag->GetValueAt(mName, aIndex, getter_AddRefs(variant));           \
    if (NS_FAILED(rv)) return rv;                                                     \
    return ovPropertyTyping::_read(variant, aResult);                                 \
  }

OV_VALUE_GETTER_PLAIN(Bool, PRBool*, GetAsBool)
OV_VALUE_GETTER_PLAIN(String, nsACString&, GetAsAUTF8String)
OV_VALUE_GETTER_PLAIN(Uint8, PRUint8*, GetAsUint8)
OV_VALUE_GETTER_PLAIN(Int16, PRInt16*, GetAsInt16)
OV_VALUE_GETTER_PLAIN(Uint16, PRUint16*, GetAsUint16)
OV_VALUE_GETTER_PLAIN(Int32, PRInt32*, GetAsInt32)
OV_VALUE_GETTER_PLAIN(Uint32, PRUint32*, GetAsUint32)
OV_VALUE_GETTER_PLAIN(Int64, PRInt64*, GetAsInt64)
OV_VALUE_GETTER_PLAIN(Uint64, PRUint64*, GetAsUint64)
OV_VALUE_GETTER_TYPED(DateTime, ovIDateTime**, ReadDateTime)
OV_VALUE_GETTER_TYPED(Time, PRTime*, ReadTime)
OV_VALUE_GETTER_TYPED(Binary, nsIStorageStream**, ReadBinary)

#undef OV_VALUE_GETTER_PLAIN
#undef OV_VALUE_GETTER_TYPED
