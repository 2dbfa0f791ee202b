// Appends typed values to one multi-valued property of a bag; handed out
// by the property setter's GetValueSetter. The values are stored as the
// property setter stores them.
#ifndef OV_INCLUDE_OVIPROPERTYVALUESETTER_H_
#define OV_INCLUDE_OVIPROPERTYVALUESETTER_H_

#include "nsPRUnichar.h"  // before NSPR, which has a PRUnichar of its own

#include <prtime.h>

#include "nsISupports.h"
#include "nsString.h"

// Defines the contract for adding values to a list held under one name. The name is fixed when the
// object is handed out, so each call carries just the value, and the method chosen decides the
// variant type that later readers meet.
class nsIStorageStream;
class nsIVariant;
class ovIDateTime;

#define OV_IPROPERTYVALUESETTER_IID \
  { 0x4751d43a, 0xb217, 0x4ef6, { 0xba, 0xd1, 0xbc, 0xd0, 0x29, 0x1a, 0x90, 0x57 } }

class ovIPropertyValueSetter : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IPROPERTYVALUESETTER_IID)

  NS_IMETHOD AppendValue(nsIVariant* aValue) = 0;
  NS_IMETHOD AppendValueAsBool(PRBool aValue) = 0;
  NS_IMETHOD AppendValueAsString(const nsACString& aValue) = 0;
  // C++ narrows the argument before the call: passing 300 arrives as 44 (300 - 256) and no error
  // is reported, so check the range first.
  NS_IMETHOD AppendValueAsUint8(PRUint8 aValue) = 0;
  NS_IMETHOD AppendValueAsInt16(PRInt16 aValue) = 0;
  NS_IMETHOD AppendValueAsUint16(PRUint16 aValue) = 0;
  NS_IMETHOD AppendValueAsInt32(PRInt32 aValue) = 0;
  NS_IMETHOD AppendValueAsUint32(PRUint32 aValue) = 0;
  NS_IMETHOD AppendValueAsInt64(PRInt64 aValue) = 0;
  NS_IMETHOD AppendValueAsUint64(PRUint64 aValue) = 0;
  NS_IMETHOD AppendValueAsDateTime(ovIDateTime* aValue) = 0;
  // PRTime and PRInt64 are both signed 64-bit integers, so the compiler won't notice a mix-up with
  // AppendValueAsInt64. That one stores a plain integer, while this one stores a date-time object,
  // which the getter's DateTime and Time reads expect.
  NS_IMETHOD AppendValueAsTime(PRTime aValue) = 0;
  NS_IMETHOD AppendValueAsBinary(nsIStorageStream* aValue) = 0;
};

// Carries no access specifier, so the methods take the access of the section where the macro is
// placed.
#define OV_DECL_OVIPROPERTYVALUESETTER                            \
  NS_IMETHOD AppendValue(nsIVariant* aValue) override;            \
  NS_IMETHOD AppendValueAsBool(PRBool aValue) override;           \
  NS_IMETHOD AppendValueAsString(const nsACString& aValue) override; \
  NS_IMETHOD AppendValueAsUint8(PRUint8 aValue) override;         \
  NS_IMETHOD AppendValueAsInt16(PRInt16 aValue) override;         \
  NS_IMETHOD AppendValueAsUint16(PRUint16 aValue) override;       \
  NS_IMETHOD AppendValueAsInt32(PRInt32 aValue) override;         \
  NS_IMETHOD AppendValueAsUint32(PRUint32 aValue) override;       \
  NS_IMETHOD AppendValueAsInt64(PRInt64 aValue) override;         \
  NS_IMETHOD AppendValueAsUint64(PRUint64 aValue) override;       \
  NS_IMETHOD AppendValueAsDateTime(ovIDateTime* aValue) override; \
  NS_IMETHOD AppendValueAsTime(PRTime aValue) override;           \
  NS_IMETHOD AppendValueAsBinary(nsIStorageStream* aValue) override;

#endif  // OV_INCLUDE_OVIPROPERTYVALUESETTER_H_
