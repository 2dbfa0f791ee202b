// Changes one multi-valued property of one resource (which it holds)
// through the data source: adding a value already there changes nothing,
// removing an absent one fails with NS_ERROR_NOT_AVAILABLE. Typed values
// are converted to text first. NS_ERROR_UNEXPECTED while the data source
// or the converter is not set. Any thread.
#ifndef OV_INCLUDE_OVIRESOURCEVALUEEDITOR_H_
#define OV_INCLUDE_OVIRESOURCEVALUEEDITOR_H_

#include "nsISupports.h"
#include "nsString.h"

class ovIBinaryStorage;
class ovIDateTime;

#define OV_IRESOURCEVALUEEDITOR_IID \
  { 0x5f28a0c1, 0x3e97, 0x4b6d, { 0xa4, 0x5c, 0x0e, 0x81, 0xd2, 0x36, 0x9b, 0x7a } }

class ovIResourceValueEditor : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRESOURCEVALUEEDITOR_IID)

  NS_IMETHOD AddValue(const nsACString& aValue) = 0;
  NS_IMETHOD AddInt64Value(PRInt64 aValue) = 0;
  NS_IMETHOD AddDoubleValue(double aValue) = 0;
  NS_IMETHOD AddBoolValue(PRBool aValue) = 0;
  NS_IMETHOD AddDateTimeValue(ovIDateTime* aValue) = 0;
  NS_IMETHOD AddBinaryValue(ovIBinaryStorage* aValue) = 0;
  NS_IMETHOD RemoveValue(const nsACString& aValue) = 0;
  NS_IMETHOD RemoveInt64Value(PRInt64 aValue) = 0;
  NS_IMETHOD RemoveDoubleValue(double aValue) = 0;
  NS_IMETHOD RemoveBoolValue(PRBool aValue) = 0;
  NS_IMETHOD RemoveDateTimeValue(ovIDateTime* aValue) = 0;
  NS_IMETHOD RemoveBinaryValue(ovIBinaryStorage* aValue) = 0;
  NS_IMETHOD RemoveValueAt(PRUint32 aIndex) = 0;
  NS_IMETHOD ClearValues() = 0;
};

#endif  // OV_INCLUDE_OVIRESOURCEVALUEEDITOR_H_
