// Conversion, comparison and classification of variants,
// `@ovelandi/core/variant-utils;1`. Stateless; any thread.
//
// Two extended types describe interface values by what their object is:
// OV_VTYPE_BINARY (an nsIStorageStream, a binary storage) and
// OV_VTYPE_DATETIME (an ovIDateTime). No variant stores them as its type.
//
// Compare: EMPTY sorts before everything and equals EMPTY; two numbers
// (BOOL included) compare as doubles; two texts compare byte by byte as
// UTF-8; anything else (a number against a text, interfaces, arrays, a
// value against EMPTY) answers NS_ERROR_INVALID_ARG.
//
// ConvertToType: to OV_VTYPE_DATETIME, or to the value's own extended type,
// or of an EMPTY value, the very same object; to 0..12 by the platform's
// conversions; to a string type as UTF-8 text (ToString, type UTF8STRING);
// to OV_VTYPE_BINARY from text only, Base64 (standard alphabet) decoded
// into a new binary storage (NS_ERROR_FAILURE for other values); anything
// else NS_ERROR_NOT_IMPLEMENTED.
//
// ToString: date-times as their ISO 8601 text, binary storages as standard
// Base64 (empty for an empty storage), other interfaces leave the text as
// it was; everything else the platform's UTF-8 conversion.
//
// MakeThreadsafe turns a script Date into a date-time value and passes
// everything else through unchanged; it always succeeds.
#ifndef OV_INCLUDE_OVIVARIANTUTILS_H_
#define OV_INCLUDE_OVIVARIANTUTILS_H_

#include "nsISupports.h"
#include "nsString.h"

class nsIVariant;

#define OV_VARIANTUTILS_CONTRACTID "@ovelandi/core/variant-utils;1"

#define OV_VTYPE_BINARY ((PRUint16)100)
#define OV_VTYPE_DATETIME ((PRUint16)101)

#define OV_IVARIANTUTILS_IID \
  { 0xfd066cf9, 0x0ab2, 0x4fd4, { 0x82, 0x49, 0x5b, 0x39, 0x72, 0x56, 0x84, 0x9f } }

class ovIVariantUtils : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IVARIANTUTILS_IID)

  NS_IMETHOD ConvertToType(nsIVariant* aValue, PRUint16 aType, nsIVariant** aResult) = 0;
  // *aResult is -1, 0 or 1.
  NS_IMETHOD Compare(nsIVariant* aA, nsIVariant* aB, PRInt16* aResult) = 0;
  NS_IMETHOD MakeThreadsafe(nsIVariant* aValue, nsIVariant** aResult) = 0;
  // The data type, or OV_VTYPE_BINARY / OV_VTYPE_DATETIME for interfaces.
  NS_IMETHOD GetExtendedDataType(nsIVariant* aValue, PRUint16* aResult) = 0;
  NS_IMETHOD ToString(nsIVariant* aValue, nsACString& aResult) = 0;
  // DOMSTRING, CHAR_STR, WCHAR_STR and 21..25.
  NS_IMETHOD IsStringType(PRUint16 aType, PRBool* aResult) = 0;
  // 0..10 (BOOL counts).
  NS_IMETHOD IsNumericType(PRUint16 aType, PRBool* aResult) = 0;
};

#define OV_DECL_OVIVARIANTUTILS                                                              \
  NS_IMETHOD ConvertToType(nsIVariant* aValue, PRUint16 aType, nsIVariant** aResult) override; \
  NS_IMETHOD Compare(nsIVariant* aA, nsIVariant* aB, PRInt16* aResult) override;             \
  NS_IMETHOD MakeThreadsafe(nsIVariant* aValue, nsIVariant** aResult) override;              \
  NS_IMETHOD GetExtendedDataType(nsIVariant* aValue, PRUint16* aResult) override;            \
  NS_IMETHOD ToString(nsIVariant* aValue, nsACString& aResult) override;                     \
  NS_IMETHOD IsStringType(PRUint16 aType, PRBool* aResult) override;                         \
  NS_IMETHOD IsNumericType(PRUint16 aType, PRBool* aResult) override;

#endif  // OV_INCLUDE_OVIVARIANTUTILS_H_
