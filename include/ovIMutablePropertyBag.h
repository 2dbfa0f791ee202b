// A property bag that can be changed, `@ovelandi/core/mutable-property-bag;1`.
// Any thread may call it. Listeners are told synchronously, on the thread
// that made the change, in registration order, after the bag's lock is
// released (so they may call back into the bag); their answers are
// ignored. Clear tells nobody.
//
// SetProperty stores the value after MakeThreadsafe of the variant
// utilities and moves the name to the end of the order. AppendValue and
// RemoveValue work on the name's value array (created when missing);
// RemoveValue removes the first value that compares equal, and answers
// NS_ERROR_NOT_AVAILABLE when there is none. CopyFrom sets every property
// of the source here (the variants are shared, not copied) and stops at
// the first failure.
#ifndef OV_INCLUDE_OVIMUTABLEPROPERTYBAG_H_
#define OV_INCLUDE_OVIMUTABLEPROPERTYBAG_H_

#include "ovIPropertyBag.h"

class ovIPropertyBagListener;
class ovIPropertySetter;

#define OV_MUTABLEPROPERTYBAG_CONTRACTID "@ovelandi/core/mutable-property-bag;1"

#define OV_IMUTABLEPROPERTYBAG_IID \
  { 0xd9d4fed5, 0x873e, 0x4e9e, { 0x86, 0x61, 0x71, 0x66, 0xc6, 0x32, 0xb8, 0x84 } }

class ovIMutablePropertyBag : public ovIPropertyBag {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IMUTABLEPROPERTYBAG_IID)

  NS_IMETHOD SetProperty(const nsACString& aName, nsIVariant* aValue) = 0;
  // Succeeds, and tells the listeners, whether or not the name was there.
  NS_IMETHOD DeleteProperty(const nsACString& aName) = 0;
  NS_IMETHOD AppendValue(const nsACString& aName, nsIVariant* aValue) = 0;
  NS_IMETHOD RemoveValue(const nsACString& aName, nsIVariant* aValue) = 0;
  NS_IMETHOD CopyFrom(ovIPropertyBag* aSource) = 0;
  // Duplicates are allowed; RemoveListener removes the first occurrence
  // (NS_ERROR_NOT_AVAILABLE when there is none).
  NS_IMETHOD AddListener(ovIPropertyBagListener* aListener) = 0;
  NS_IMETHOD RemoveListener(ovIPropertyBagListener* aListener) = 0;
  NS_IMETHOD Clear() = 0;
  NS_IMETHOD GetSetter(ovIPropertySetter** aResult) = 0;
};

#define OV_DECL_OVIMUTABLEPROPERTYBAG                                              \
  NS_IMETHOD SetProperty(const nsACString& aName, nsIVariant* aValue) override;    \
  NS_IMETHOD DeleteProperty(const nsACString& aName) override;                     \
  NS_IMETHOD AppendValue(const nsACString& aName, nsIVariant* aValue) override;    \
  NS_IMETHOD RemoveValue(const nsACString& aName, nsIVariant* aValue) override;    \
  NS_IMETHOD CopyFrom(ovIPropertyBag* aSource) override;                           \
  NS_IMETHOD AddListener(ovIPropertyBagListener* aListener) override;              \
  NS_IMETHOD RemoveListener(ovIPropertyBagListener* aListener) override;           \
  NS_IMETHOD Clear() override;                                                     \
  NS_IMETHOD GetSetter(ovIPropertySetter** aResult) override;

#endif  // OV_INCLUDE_OVIMUTABLEPROPERTYBAG_H_
