// The values of a multi-valued property as they were when the list was
// made (a snapshot: later changes are not seen). Typed reads convert
// through the type converter. Any thread; holds no resource.
#ifndef OV_INCLUDE_OVIRESOURCEVALUELIST_H_
#define OV_INCLUDE_OVIRESOURCEVALUELIST_H_

#include "nsISupports.h"
#include "nsString.h"

class ovIBinaryStorage;
class ovIDateTime;

#define OV_IRESOURCEVALUELIST_IID \
  { 0x1d6e3b70, 0x8a42, 0x4c19, { 0x9f, 0x03, 0x5b, 0x2e, 0x7c, 0x41, 0xd8, 0x96 } }

class ovIResourceValueList : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRESOURCEVALUELIST_IID)

  NS_IMETHOD GetCount(PRUint32* aResult) = 0;
  // NS_ERROR_NOT_AVAILABLE when the index is not below the count (also
  // for the typed reads).
  NS_IMETHOD GetValue(PRUint32 aIndex, nsACString& aResult) = 0;
  NS_IMETHOD GetInt64Value(PRUint32 aIndex, PRInt64* aResult) = 0;
  NS_IMETHOD GetDoubleValue(PRUint32 aIndex, double* aResult) = 0;
  NS_IMETHOD GetBoolValue(PRUint32 aIndex, PRBool* aResult) = 0;
  NS_IMETHOD GetDateTimeValue(PRUint32 aIndex, ovIDateTime** aResult) = 0;
  NS_IMETHOD GetBinaryValue(PRUint32 aIndex, ovIBinaryStorage** aResult) = 0;
  // Exact comparison with each value.
  NS_IMETHOD ContainsValue(const nsACString& aValue, PRBool* aResult) = 0;
};

#endif  // OV_INCLUDE_OVIRESOURCEVALUELIST_H_
