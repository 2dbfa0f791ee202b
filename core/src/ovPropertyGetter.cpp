/*
 * Looks up a property by name in the bag given to Init and converts its value to the type asked
 * for. Two macros make the typed getters: one leaves the conversion to the variant, the other
 * sends date-times, times and binary values through ovPropertyTyping. GetValueGetter makes a
 * separate object for reading a property's values by index. Until Init has succeeded, lookups
 * return NS_ERROR_FAILURE.
 */
#include "core/src/ovPropertyGetter.h"

#include <new>

#include "core/src/ovPropertyTyping.h"
#include "core/src/ovPropertyValueGetter.h"
#include "nsIVariant.h"

#define OV_LOG_MODULE "propertygetter"

// The interface map is spelled out because it answers a second interface id: a query for
// OV_IPROPERTYGETTER_OLD_IID gets the same object pointer.
NS_IMPL_ADDREF(ovPropertyGetter)
NS_IMPL_RELEASE(ovPropertyGetter)

NS_INTERFACE_MAP_BEGIN(ovPropertyGetter)
  NS_INTERFACE_MAP_ENTRY(ovIPropertyGetter)
  if (!foundInterface && aIID.Equals(nsIID(OV_IPROPERTYGETTER_OLD_IID)))
    foundInterface = static_cast<ovIPropertyGetter*>(this);
  NS_INTERFACE_MAP_ENTRY(nsISupports)
NS_INTERFACE_MAP_END

NS_IMETHODIMP ovPropertyGetter::Init(nsISupports* aBag) {
  nsCOMPtr<ovIPropertyBag> bag = do_QueryInterface(aBag);
  // Null and an object without ovIPropertyBag both end here, and a bag set earlier stays in use.
  if (!bag) return NS_ERROR_FAILURE;
  mBag = bag;
  return NS_OK;
}

NS_IMETHODIMP ovPropertyGetter::GetProperty(const nsACString& aName, nsIVariant** aResult) {
  if (!mBag) return NS_ERROR_FAILURE;
  return mBag->GetProperty(aName, aResult);
}

// OV_GETTER_PLAIN(Int32, PRInt32*, GetAsInt32), for one, makes GetPropertyAsInt32, which calls
// GetAsInt32 on the variant found. When the lookup fails, its error is returned and aResult is not
// written.
#define OV_GETTER_PLAIN(_type, _outtype, _read)                                           \
  NS_IMETHODIMP ovPropertyGetter::GetPropertyAs##_type(const nsACString& aName, _outtype aResult) { \
    if (!mBag) return NS_ERROR_FAILURE;                                                   \
    nsCOMPtr<nsIVariant> variant;                                                         \
    nsresult rv = mBag->GetProperty(aName, getter_AddRefs(variant));                      \
    if (NS_FAILED(rv)) return rv;                                                         \
    return variant->_read(aResult);                                                       \
  }
#define OV_GETTER_TYPED(_type, _outtype, _read)                                           \
  NS_IMETHODIMP ovPropertyGetter::GetPropertyAs##_type(const nsACString& aName, _outtype aResult) { \
    if (!mBag) return NS_ERROR_FAILURE;                                                   \
    nsCOMPtr<nsIVariant> variant;                                                         \
    nsresult rv = mBag->GetProperty(aName, getter_AddRefs(variant));                      \
    if (NS_FAILED(rv)) return rv;                                                         \
    return ovPropertyTyping::_read(variant, aResult);                                     \
  }

OV_GETTER_PLAIN(Bool, PRBool*, GetAsBool)
OV_GETTER_PLAIN(String, nsACString&, GetAsAUTF8String)
OV_GETTER_PLAIN(Uint8, PRUint8*, GetAsUint8)
OV_GETTER_PLAIN(Int16, PRInt16*, GetAsInt16)
OV_GETTER_PLAIN(Uint16, PRUint16*, GetAsUint16)
OV_GETTER_PLAIN(Int32, PRInt32*, GetAsInt32)
OV_GETTER_PLAIN(Uint32, PRUint32*, GetAsUint32)
OV_GETTER_PLAIN(Int64, PRInt64*, GetAsInt64)
OV_GETTER_PLAIN(Uint64, PRUint64*, GetAsUint64)
OV_GETTER_TYPED(DateTime, ovIDateTime**, ReadDateTime)
OV_GETTER_TYPED(Time, PRTime*, ReadTime)
OV_GETTER_TYPED(Binary, nsIStorageStream**, ReadBinary)

#undef OV_GETTER_PLAIN
#undef OV_GETTER_TYPED

NS_IMETHODIMP ovPropertyGetter::GetValueGetter(const nsACString& aName, ovIPropertyValueGetter** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  if (!mBag) return NS_ERROR_FAILURE;
  // The name is not looked up here, so this call does not tell whether the property exists. The
  // new object holds its own reference to the bag, so a later Init of this getter does not change
  // what it reads.
  nsCOMPtr<ovIPropertyValueGetter> getter = new (std::nothrow) ovPropertyValueGetter(mBag, aName);
  NS_ENSURE_TRUE(getter, NS_ERROR_OUT_OF_MEMORY);
  *aResult = getter.forget().take();
  return NS_OK;
}
