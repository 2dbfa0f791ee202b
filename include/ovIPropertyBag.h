// The read side of a property bag: named variant values in a defined order
// (the order of each name's last SetProperty). A name may carry several
// values: its value is then a variant holding an nsIMutableArray of
// nsIVariant elements. The value operations (GetValueAt .. HasValue) create
// a missing name as an empty multi-valued property, and fail with the
// interface query's error on a single-valued one.
//
// GetProperty of an absent name answers NS_ERROR_NOT_AVAILABLE;
// PropertyEquals of an absent name answers false. The key enumerator is a
// snapshot of the names.
#ifndef OV_INCLUDE_OVIPROPERTYBAG_H_
#define OV_INCLUDE_OVIPROPERTYBAG_H_

#include "nsISupports.h"
#include "nsString.h"

class nsIArray;
class nsISimpleEnumerator;
class nsIUTF8StringEnumerator;
class nsIVariant;
class ovIPropertyGetter;

#define OV_IPROPERTYBAG_IID \
  { 0xd9494517, 0x3c08, 0x4dc0, { 0x92, 0x55, 0xb7, 0x6e, 0x1a, 0x98, 0x11, 0x44 } }

class ovIPropertyBag : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IPROPERTYBAG_IID)

  // The plain bag has no property enumerator: NS_ERROR_NOT_IMPLEMENTED.
  NS_IMETHOD GetEnumerator(nsISimpleEnumerator** aResult) = 0;
  NS_IMETHOD GetKeyEnumerator(nsIUTF8StringEnumerator** aResult) = 0;
  NS_IMETHOD GetProperty(const nsACString& aName, nsIVariant** aResult) = 0;
  // Compares with the variant utilities' Compare (aValue first); its error
  // is returned for values it cannot order.
  NS_IMETHOD PropertyEquals(const nsACString& aName, nsIVariant* aValue, PRBool* aResult) = 0;
  // NS_ERROR_NOT_AVAILABLE when aIndex is not below the value count.
  NS_IMETHOD GetValueAt(const nsACString& aName, PRUint32 aIndex, nsIVariant** aResult) = 0;
  NS_IMETHOD GetValueCount(const nsACString& aName, PRUint32* aResult) = 0;
  NS_IMETHOD GetValueEnumerator(const nsACString& aName, nsISimpleEnumerator** aResult) = 0;
  NS_IMETHOD GetValueArray(const nsACString& aName, nsIArray** aResult) = 0;
  NS_IMETHOD HasValue(const nsACString& aName, nsIVariant* aValue, PRBool* aResult) = 0;
  NS_IMETHOD GetGetter(ovIPropertyGetter** aResult) = 0;
};

#define OV_DECL_OVIPROPERTYBAG                                                                   \
  NS_IMETHOD GetEnumerator(nsISimpleEnumerator** aResult) override;                              \
  NS_IMETHOD GetKeyEnumerator(nsIUTF8StringEnumerator** aResult) override;                       \
  NS_IMETHOD GetProperty(const nsACString& aName, nsIVariant** aResult) override;                \
  NS_IMETHOD PropertyEquals(const nsACString& aName, nsIVariant* aValue, PRBool* aResult) override; \
  NS_IMETHOD GetValueAt(const nsACString& aName, PRUint32 aIndex, nsIVariant** aResult) override; \
  NS_IMETHOD GetValueCount(const nsACString& aName, PRUint32* aResult) override;                 \
  NS_IMETHOD GetValueEnumerator(const nsACString& aName, nsISimpleEnumerator** aResult) override; \
  NS_IMETHOD GetValueArray(const nsACString& aName, nsIArray** aResult) override;                \
  NS_IMETHOD HasValue(const nsACString& aName, nsIVariant* aValue, PRBool* aResult) override;    \
  NS_IMETHOD GetGetter(ovIPropertyGetter** aResult) override;

#endif  // OV_INCLUDE_OVIPROPERTYBAG_H_
