// Told about the changes of a mutable property bag, on the thread that
// made each change and without the bag's lock held; answers are ignored.
#ifndef OV_INCLUDE_OVIPROPERTYBAGLISTENER_H_
#define OV_INCLUDE_OVIPROPERTYBAGLISTENER_H_

#include "nsISupports.h"
#include "nsString.h"

class nsIVariant;
class ovIMutablePropertyBag;

#define OV_IPROPERTYBAGLISTENER_IID \
  { 0x8754640d, 0xc76d, 0x4df9, { 0xba, 0xa5, 0xac, 0x67, 0x9a, 0xc3, 0xda, 0x17 } }

class ovIPropertyBagListener : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IPROPERTYBAGLISTENER_IID)

  // aValue is the value as stored.
  NS_IMETHOD OnPropertySet(ovIMutablePropertyBag* aBag, const nsACString& aName, nsIVariant* aValue) = 0;
  NS_IMETHOD OnPropertyDeleted(ovIMutablePropertyBag* aBag, const nsACString& aName) = 0;
  NS_IMETHOD OnValueAppended(ovIMutablePropertyBag* aBag, const nsACString& aName, nsIVariant* aValue) = 0;
  // aValue is the value the caller gave, not the element removed.
  NS_IMETHOD OnValueRemoved(ovIMutablePropertyBag* aBag, const nsACString& aName, nsIVariant* aValue) = 0;
};

#define OV_DECL_OVIPROPERTYBAGLISTENER                                                                    \
  NS_IMETHOD OnPropertySet(ovIMutablePropertyBag* aBag, const nsACString& aName, nsIVariant* aValue) override; \
  NS_IMETHOD OnPropertyDeleted(ovIMutablePropertyBag* aBag, const nsACString& aName) override;               \
  NS_IMETHOD OnValueAppended(ovIMutablePropertyBag* aBag, const nsACString& aName, nsIVariant* aValue) override; \
  NS_IMETHOD OnValueRemoved(ovIMutablePropertyBag* aBag, const nsACString& aName, nsIVariant* aValue) override;

#endif  // OV_INCLUDE_OVIPROPERTYBAGLISTENER_H_
