// Reads typed values from a property bag, `@ovelandi/core/property-getter;1`.
// Bool, String and the integers use the variant's own conversions (their
// errors come back unchanged). DateTime takes an ovIDateTime interface, or
// reads text in the ISO 8601 form into a new date-time; Time is DateTime's
// time. Binary takes an nsIStorageStream interface, or Base64 text decoded
// into a new binary storage. An absent name answers NS_ERROR_NOT_AVAILABLE;
// without a bag every operation answers NS_ERROR_FAILURE. An interface
// value that holds no object reads as NS_ERROR_NOT_AVAILABLE for DateTime,
// Time and Binary.
//
// The object answers OV_IPROPERTYGETTER_IID and the older
// OV_IPROPERTYGETTER_OLD_IID with the same operations.
#ifndef OV_INCLUDE_OVIPROPERTYGETTER_H_
#define OV_INCLUDE_OVIPROPERTYGETTER_H_

#include "nsPRUnichar.h"  // before NSPR, which has a PRUnichar of its own

#include <prtime.h>

#include "nsISupports.h"
#include "nsString.h"

class nsIStorageStream;
class nsIVariant;
class ovIDateTime;
class ovIPropertyValueGetter;

#define OV_PROPERTYGETTER_CONTRACTID "@ovelandi/core/property-getter;1"

#define OV_IPROPERTYGETTER_IID \
  { 0x54e7ef0d, 0x9f56, 0x4083, { 0xab, 0x9d, 0x6c, 0xb0, 0xc6, 0x32, 0xc9, 0x2d } }
#define OV_IPROPERTYGETTER_OLD_IID \
  { 0x2d6b0bd7, 0x5a92, 0x4293, { 0x9f, 0x6b, 0x19, 0x6f, 0x5f, 0xba, 0xa3, 0xfe } }

class ovIPropertyGetter : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IPROPERTYGETTER_IID)

  NS_IMETHOD GetProperty(const nsACString& aName, nsIVariant** aResult) = 0;
  NS_IMETHOD GetPropertyAsBool(const nsACString& aName, PRBool* aResult) = 0;
  NS_IMETHOD GetPropertyAsString(const nsACString& aName, nsACString& aResult) = 0;
  NS_IMETHOD GetPropertyAsUint8(const nsACString& aName, PRUint8* aResult) = 0;
  NS_IMETHOD GetPropertyAsInt16(const nsACString& aName, PRInt16* aResult) = 0;
  NS_IMETHOD GetPropertyAsUint16(const nsACString& aName, PRUint16* aResult) = 0;
  NS_IMETHOD GetPropertyAsInt32(const nsACString& aName, PRInt32* aResult) = 0;
  NS_IMETHOD GetPropertyAsUint32(const nsACString& aName, PRUint32* aResult) = 0;
  NS_IMETHOD GetPropertyAsInt64(const nsACString& aName, PRInt64* aResult) = 0;
  NS_IMETHOD GetPropertyAsUint64(const nsACString& aName, PRUint64* aResult) = 0;
  NS_IMETHOD GetPropertyAsDateTime(const nsACString& aName, ovIDateTime** aResult) = 0;
  NS_IMETHOD GetPropertyAsTime(const nsACString& aName, PRTime* aResult) = 0;
  NS_IMETHOD GetPropertyAsBinary(const nsACString& aName, nsIStorageStream** aResult) = 0;
  NS_IMETHOD GetValueGetter(const nsACString& aName, ovIPropertyValueGetter** aResult) = 0;
  NS_IMETHOD Init(nsISupports* aBag) = 0;
};

#define OV_DECL_OVIPROPERTYGETTER                                                                  \
  NS_IMETHOD GetProperty(const nsACString& aName, nsIVariant** aResult) override;                  \
  NS_IMETHOD GetPropertyAsBool(const nsACString& aName, PRBool* aResult) override;                 \
  NS_IMETHOD GetPropertyAsString(const nsACString& aName, nsACString& aResult) override;           \
  NS_IMETHOD GetPropertyAsUint8(const nsACString& aName, PRUint8* aResult) override;               \
  NS_IMETHOD GetPropertyAsInt16(const nsACString& aName, PRInt16* aResult) override;               \
  NS_IMETHOD GetPropertyAsUint16(const nsACString& aName, PRUint16* aResult) override;             \
  NS_IMETHOD GetPropertyAsInt32(const nsACString& aName, PRInt32* aResult) override;               \
  NS_IMETHOD GetPropertyAsUint32(const nsACString& aName, PRUint32* aResult) override;             \
  NS_IMETHOD GetPropertyAsInt64(const nsACString& aName, PRInt64* aResult) override;               \
  NS_IMETHOD GetPropertyAsUint64(const nsACString& aName, PRUint64* aResult) override;             \
  NS_IMETHOD GetPropertyAsDateTime(const nsACString& aName, ovIDateTime** aResult) override;       \
  NS_IMETHOD GetPropertyAsTime(const nsACString& aName, PRTime* aResult) override;                 \
  NS_IMETHOD GetPropertyAsBinary(const nsACString& aName, nsIStorageStream** aResult) override;    \
  NS_IMETHOD GetValueGetter(const nsACString& aName, ovIPropertyValueGetter** aResult) override;   \
  NS_IMETHOD Init(nsISupports* aBag) override;

#endif  // OV_INCLUDE_OVIPROPERTYGETTER_H_
