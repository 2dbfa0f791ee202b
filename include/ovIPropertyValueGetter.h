// Reads typed values of one multi-valued property by index; handed out by
// the property getter's GetValueGetter. Conversions are the property
// getter's. GetCount of a missing name answers 0 (and creates the
// property); an index past the end answers NS_ERROR_NOT_AVAILABLE.
#ifndef OV_INCLUDE_OVIPROPERTYVALUEGETTER_H_
#define OV_INCLUDE_OVIPROPERTYVALUEGETTER_H_

#include "nsPRUnichar.h"  // before NSPR, which has a PRUnichar of its own

#include <prtime.h>

#include "nsISupports.h"
#include "nsString.h"

// Defines the contract for reading a list of values held under one name. A caller gets the object
// already tied to that name, asks for the count, then reads each position in the form it needs,
// checking the nsresult before using the out-parameter.
class nsIStorageStream;
class nsIVariant;
class ovIDateTime;

// QueryInterface matches on this value and callers are compiled against the method order below, so
// adding, removing or reordering methods calls for a new IID.
#define OV_IPROPERTYVALUEGETTER_IID \
  { 0x6ea6d5c2, 0x7623, 0x419b, { 0xa4, 0x0c, 0x71, 0x98, 0xfb, 0x5e, 0x1c, 0x66 } }

class ovIPropertyValueGetter : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IPROPERTYVALUEGETTER_IID)

  NS_IMETHOD GetCount(PRUint32* aCount) = 0;
  NS_IMETHOD GetValue(PRUint32 aIndex, nsIVariant** aResult) = 0;
  NS_IMETHOD GetValueAsBool(PRUint32 aIndex, PRBool* aResult) = 0;
  NS_IMETHOD GetValueAsString(PRUint32 aIndex, nsACString& aResult) = 0;
  // The range follows the out-parameter: a stored 300 does not fit 0 to 255, and an error from the
  // variant's conversion is passed on.
  NS_IMETHOD GetValueAsUint8(PRUint32 aIndex, PRUint8* aResult) = 0;
  NS_IMETHOD GetValueAsInt16(PRUint32 aIndex, PRInt16* aResult) = 0;
  NS_IMETHOD GetValueAsUint16(PRUint32 aIndex, PRUint16* aResult) = 0;
  NS_IMETHOD GetValueAsInt32(PRUint32 aIndex, PRInt32* aResult) = 0;
  NS_IMETHOD GetValueAsUint32(PRUint32 aIndex, PRUint32* aResult) = 0;
  NS_IMETHOD GetValueAsInt64(PRUint32 aIndex, PRInt64* aResult) = 0;
  NS_IMETHOD GetValueAsUint64(PRUint32 aIndex, PRUint64* aResult) = 0;
  // NS_ERROR_NOT_AVAILABLE has two causes here: an index past the end, or an interface value
  // holding no object. Compare the index with GetCount to tell them apart.
  NS_IMETHOD GetValueAsDateTime(PRUint32 aIndex, ovIDateTime** aResult) = 0;
  // PRTime is a signed 64-bit count of microseconds, yet this goes through the date-time
  // conversion, not the integer one.
  NS_IMETHOD GetValueAsTime(PRUint32 aIndex, PRTime* aResult) = 0;
  NS_IMETHOD GetValueAsBinary(PRUint32 aIndex, nsIStorageStream** aResult) = 0;
};

// Must stay in step with the interface; override turns a mismatched signature into a compile
// error.
#define OV_DECL_OVIPROPERTYVALUEGETTER                                          \
  NS_IMETHOD GetCount(PRUint32* aCount) override;                               \
  NS_IMETHOD GetValue(PRUint32 aIndex, nsIVariant** aResult) override;          \
  NS_IMETHOD GetValueAsBool(PRUint32 aIndex, PRBool* aResult) override;         \
  NS_IMETHOD GetValueAsString(PRUint32 aIndex, nsACString& aResult) override;   \
  NS_IMETHOD GetValueAsUint8(PRUint32 aIndex, PRUint8* aResult) override;       \
  NS_IMETHOD GetValueAsInt16(PRUint32 aIndex, PRInt16* aResult) override;       \
  NS_IMETHOD GetValueAsUint16(PRUint32 aIndex, PRUint16* aResult) override;     \
  NS_IMETHOD GetValueAsInt32(PRUint32 aIndex, PRInt32* aResult) override;       \
  NS_IMETHOD GetValueAsUint32(PRUint32 aIndex, PRUint32* aResult) override;     \
  NS_IMETHOD GetValueAsInt64(PRUint32 aIndex, PRInt64* aResult) override;       \
  NS_IMETHOD GetValueAsUint64(PRUint32 aIndex, PRUint64* aResult) override;     \
  NS_IMETHOD GetValueAsDateTime(PRUint32 aIndex, ovIDateTime** aResult) override; \
  NS_IMETHOD GetValueAsTime(PRUint32 aIndex, PRTime* aResult) override;         \
  NS_IMETHOD GetValueAsBinary(PRUint32 aIndex, nsIStorageStream** aResult) override;

#endif  // OV_INCLUDE_OVIPROPERTYVALUEGETTER_H_
