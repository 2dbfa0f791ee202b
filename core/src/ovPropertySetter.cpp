/*
 * Wraps a typed value in a new variant and puts it into the bag given to Init under a name. The
 * typed setters come from one macro: ovPropertyTyping makes the variant, then Store passes it on.
 * GetValueSetter makes a separate object for appending values to one property. Without a bag the
 * setters fail before a variant is made.
 */
#include "core/src/ovPropertySetter.h"

#include <new>

#include "core/src/ovPropertyTyping.h"
#include "core/src/ovPropertyValueSetter.h"
#include "nsIVariant.h"

#define OV_LOG_MODULE "propertysetter"

// Spelled out so that a query for OV_IPROPERTYSETTER_OLD_IID is answered too, with the same
// pointer.
NS_IMPL_ADDREF(ovPropertySetter)
NS_IMPL_RELEASE(ovPropertySetter)

NS_INTERFACE_MAP_BEGIN(ovPropertySetter)
  NS_INTERFACE_MAP_ENTRY(ovIPropertySetter)
  if (!foundInterface && aIID.Equals(nsIID(OV_IPROPERTYSETTER_OLD_IID)))
    foundInterface = static_cast<ovIPropertySetter*>(this);
  NS_INTERFACE_MAP_ENTRY(nsISupports)
NS_INTERFACE_MAP_END

NS_IMETHODIMP ovPropertySetter::Init(nsISupports* aBag) {
  nsCOMPtr<ovIMutablePropertyBag> bag = do_QueryInterface(aBag);
  // A failed Init leaves a bag set earlier in place.
  if (!bag) return NS_ERROR_FAILURE;
  mBag = bag;
  return NS_OK;
}

// Takes the result of making the variant, so a value that could not be wrapped leaves the bag
// untouched. It uses mBag unchecked; callers test it first.
nsresult ovPropertySetter::Store(const nsACString& aName, nsresult aMade, nsIVariant* aVariant) {
  if (NS_FAILED(aMade)) return aMade;
  return mBag->SetProperty(aName, aVariant);
}

NS_IMETHODIMP ovPropertySetter::SetProperty(const nsACString& aName, nsIVariant* aValue) {
  if (!mBag) return NS_ERROR_FAILURE;
  return mBag->SetProperty(aName, aValue);
}

#define OV_SETTER_TYPED(_type, _argtype)                                             \
  NS_IMETHODIMP ovPropertySetter::SetPropertyAs##_type(const nsACString& aName, _argtype aValue) { \
    if (!mBag) return NS_ERROR_FAILURE;                                              \
    nsCOMPtr<nsIVariant> variant;                                                    \
    nsresult rv = ovPropertyTyping::Make##_type(aValue, getter_AddRefs(variant));    \
    return Store(aName, rv, variant);                                                \
  }

OV_SETTER_TYPED(Bool, PRBool)
OV_SETTER_TYPED(String, const nsACString&)
OV_SETTER_TYPED(Uint8, PRUint8)
OV_SETTER_TYPED(Int16, PRInt16)
OV_SETTER_TYPED(Uint16, PRUint16)
OV_SETTER_TYPED(Int32, PRInt32)
OV_SETTER_TYPED(Uint32, PRUint32)
OV_SETTER_TYPED(Int64, PRInt64)
OV_SETTER_TYPED(Uint64, PRUint64)
OV_SETTER_TYPED(DateTime, ovIDateTime*)
OV_SETTER_TYPED(Time, PRTime)
OV_SETTER_TYPED(Binary, nsIStorageStream*)

#undef OV_SETTER_TYPED

NS_IMETHODIMP ovPropertySetter::GetValueSetter(const nsACString& aName, ovIPropertyValueSetter** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  if (!mBag) return NS_ERROR_FAILURE;
  // The new object keeps its own reference to the bag, so it goes on writing there even if this
  // setter gets another bag.
  nsCOMPtr<ovIPropertyValueSetter> setter = new (std::nothrow) ovPropertyValueSetter(mBag, aName);
  NS_ENSURE_TRUE(setter, NS_ERROR_OUT_OF_MEMORY);
  *aResult = setter.forget().take();
  return NS_OK;
}
