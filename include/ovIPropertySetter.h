// Stores typed values in a mutable property bag, `@ovelandi/core/property-setter;1`.
// Each typed setter makes a new threadsafe variant of the value and calls
// the bag's SetProperty: integers and Bool as the variant's own type of
// that width, String as UTF-8 text, DateTime as an ovIDateTime interface,
// Time as a new date-time object holding it, Binary as an nsIStorageStream
// interface. Without a bag (Init not called, or given something that is no
// mutable bag) every operation answers NS_ERROR_FAILURE.
//
// The object answers two IIDs with the same operations: OV_IPROPERTYSETTER_IID
// and an older one, OV_IPROPERTYSETTER_OLD_IID, that some callers still ask for.
#ifndef OV_INCLUDE_OVIPROPERTYSETTER_H_
#define OV_INCLUDE_OVIPROPERTYSETTER_H_

#include "nsPRUnichar.h"  // before NSPR, which has a PRUnichar of its own

#include <prtime.h>

#include "nsISupports.h"
#include "nsString.h"

class nsIStorageStream;
class nsIVariant;
class ovIDateTime;
class ovIPropertyValueSetter;

#define OV_PROPERTYSETTER_CONTRACTID "@ovelandi/core/property-setter;1"

#define OV_IPROPERTYSETTER_IID \
  { 0xbdad6dc2, 0x15ea, 0x4d08, { 0xa9, 0x0a, 0x48, 0x7c, 0x2a, 0xf3, 0x51, 0x4c } }
#define OV_IPROPERTYSETTER_OLD_IID \
  { 0x7b7d2610, 0x9fc2, 0x4a62, { 0x86, 0x82, 0xda, 0x9f, 0x9e, 0x89, 0xb6, 0xca } }

class ovIPropertySetter : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IPROPERTYSETTER_IID)

  NS_IMETHOD SetProperty(const nsACString& aName, nsIVariant* aValue) = 0;
  NS_IMETHOD SetPropertyAsBool(const nsACString& aName, PRBool aValue) = 0;
  NS_IMETHOD SetPropertyAsString(const nsACString& aName, const nsACString& aValue) = 0;
  NS_IMETHOD SetPropertyAsUint8(const nsACString& aName, PRUint8 aValue) = 0;
  NS_IMETHOD SetPropertyAsInt16(const nsACString& aName, PRInt16 aValue) = 0;
  NS_IMETHOD SetPropertyAsUint16(const nsACString& aName, PRUint16 aValue) = 0;
  NS_IMETHOD SetPropertyAsInt32(const nsACString& aName, PRInt32 aValue) = 0;
  NS_IMETHOD SetPropertyAsUint32(const nsACString& aName, PRUint32 aValue) = 0;
  NS_IMETHOD SetPropertyAsInt64(const nsACString& aName, PRInt64 aValue) = 0;
  NS_IMETHOD SetPropertyAsUint64(const nsACString& aName, PRUint64 aValue) = 0;
  NS_IMETHOD SetPropertyAsDateTime(const nsACString& aName, ovIDateTime* aValue) = 0;
  NS_IMETHOD SetPropertyAsTime(const nsACString& aName, PRTime aValue) = 0;
  NS_IMETHOD SetPropertyAsBinary(const nsACString& aName, nsIStorageStream* aValue) = 0;
  // Bound to aName; creating it does not touch the bag.
  NS_IMETHOD GetValueSetter(const nsACString& aName, ovIPropertyValueSetter** aResult) = 0;
  NS_IMETHOD Init(nsISupports* aBag) = 0;
};

#define OV_DECL_OVIPROPERTYSETTER                                                                  \
  NS_IMETHOD SetProperty(const nsACString& aName, nsIVariant* aValue) override;                    \
  NS_IMETHOD SetPropertyAsBool(const nsACString& aName, PRBool aValue) override;                   \
  NS_IMETHOD SetPropertyAsString(const nsACString& aName, const nsACString& aValue) override;      \
  NS_IMETHOD SetPropertyAsUint8(const nsACString& aName, PRUint8 aValue) override;                 \
  NS_IMETHOD SetPropertyAsInt16(const nsACString& aName, PRInt16 aValue) override;                 \
  NS_IMETHOD SetPropertyAsUint16(const nsACString& aName, PRUint16 aValue) override;               \
  NS_IMETHOD SetPropertyAsInt32(const nsACString& aName, PRInt32 aValue) override;                 \
  NS_IMETHOD SetPropertyAsUint32(const nsACString& aName, PRUint32 aValue) override;               \
  NS_IMETHOD SetPropertyAsInt64(const nsACString& aName, PRInt64 aValue) override;                 \
  NS_IMETHOD SetPropertyAsUint64(const nsACString& aName, PRUint64 aValue) override;               \
  NS_IMETHOD SetPropertyAsDateTime(const nsACString& aName, ovIDateTime* aValue) override;         \
  NS_IMETHOD SetPropertyAsTime(const nsACString& aName, PRTime aValue) override;                   \
  NS_IMETHOD SetPropertyAsBinary(const nsACString& aName, nsIStorageStream* aValue) override;      \
  NS_IMETHOD GetValueSetter(const nsACString& aName, ovIPropertyValueSetter** aResult) override;   \
  NS_IMETHOD Init(nsISupports* aBag) override;

#endif  // OV_INCLUDE_OVIPROPERTYSETTER_H_
