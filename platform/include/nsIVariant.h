// Variants: one value of any platform type, tagged with its type code, that
// converts on read to whichever type the reader asks for. Conversions that
// lose the value fail (NS_ERROR_LOSS_OF_SIGNIFICANT_DATA), conversions that
// drop only a fraction succeed with NS_SUCCESS_LOSS_OF_INSIGNIFICANT_DATA,
// and types that have no reading as the asked one give
// NS_ERROR_CANNOT_CONVERT_DATA. The rules live in nsVariant (nsVariant.h).
//
// Out strings and buffers (GetAsString, GetAsInterface's IID, GetAsArray)
// are allocated with nsMemory and freed by the caller; out interfaces carry
// a reference of their own.
#ifndef OV_PLATFORM_NSIVARIANT_H_
#define OV_PLATFORM_NSIVARIANT_H_

#include "nsISupports.h"
#include "nsString.h"

// Defines the type codes and the two interfaces for a value whose type is known only at run time.
// A writer holds the variant as nsIWritableVariant, stores a value with a SetAs method and may
// then lock it with SetWritable. Readers holding it as nsIVariant either ask GetDataType first or
// call the GetAs method for the type they want and let the variant convert. Since a conversion can
// fail or drop a fraction, the nsresult of a GetAs call is part of its answer. The write interface
// derives from the read one, so one object serves both sides.
#define NS_IDATATYPE_IID \
  { 0xadf14ab9, 0x8bfd, 0x4e83, { 0x93, 0x2a, 0xae, 0xbe, 0x39, 0x6e, 0xb4, 0xb5 } }

// The type codes. Only the constants are used; nothing implements it.
class nsIDataType : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IDATATYPE_IID)

  enum : PRUint16 {
    // Codes 0 to 3 are signed and 4 to 7 unsigned, both in widths 8, 16, 32 and 64, so an unsigned
    // code is the signed one plus 4: VTYPE_INT32 is 2, VTYPE_UINT32 is 6. Zero is a real type, so
    // a zeroed code reads as INT8, not as an absent value.
    VTYPE_INT8 = 0,
    VTYPE_INT16 = 1,
    VTYPE_INT32 = 2,
    VTYPE_INT64 = 3,
    VTYPE_UINT8 = 4,
    VTYPE_UINT16 = 5,
    VTYPE_UINT32 = 6,
    VTYPE_UINT64 = 7,
    VTYPE_FLOAT = 8,
    VTYPE_DOUBLE = 9,
    VTYPE_BOOL = 10,
    VTYPE_CHAR = 11,
    VTYPE_WCHAR = 12,
    VTYPE_VOID = 13,
    VTYPE_ID = 14,
    VTYPE_DOMSTRING = 15,
    // A plain C string, ending at its null. VTYPE_STRING_SIZE_IS is the counterpart with an
    // explicit length; codes 17 and 22 are the same pair for PRUnichar text.
    VTYPE_CHAR_STR = 16,
    VTYPE_WCHAR_STR = 17,
    VTYPE_INTERFACE = 18,
    VTYPE_INTERFACE_IS = 19,
    VTYPE_ARRAY = 20,
    VTYPE_STRING_SIZE_IS = 21,
    VTYPE_WSTRING_SIZE_IS = 22,
    VTYPE_UTF8STRING = 23,
    VTYPE_CSTRING = 24,
    VTYPE_ASTRING = 25,
    // An array without elements has a code of its own, so a reader looking for arrays tests for
    // both 20 and 254.
    VTYPE_EMPTY_ARRAY = 254,
    VTYPE_EMPTY = 255
  };
};

#define NS_IVARIANT_IID \
  { 0x6c9eb060, 0x8c6a, 0x11d5, { 0x90, 0xf3, 0x00, 0x10, 0xa4, 0xe7, 0x3d, 0x9a } }

// Read side. An INT8 travels as the bits of a signed byte in a PRUint8.
class nsIVariant : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IVARIANT_IID)

  NS_IMETHOD GetDataType(PRUint16* aDataType) = 0;
  // The caller casts the result to a signed byte: a stored -1 arrives as 255. GetAsUint8 has the
  // same parameter type, so the compiler does not catch a mix-up of the two.
  NS_IMETHOD GetAsInt8(PRUint8* aResult) = 0;
  // 70000 lies outside -32768 to 32767, so reading it here counts as losing the value and fails,
  // while GetAsInt32 has room for it.
  NS_IMETHOD GetAsInt16(PRInt16* aResult) = 0;
  // Reading 3.7 here drops the fraction and returns a success code other than NS_OK. Test the
  // result with NS_SUCCEEDED; comparing it with NS_OK would reject a usable 3.
  NS_IMETHOD GetAsInt32(PRInt32* aResult) = 0;
  NS_IMETHOD GetAsInt64(PRInt64* aResult) = 0;
  NS_IMETHOD GetAsUint8(PRUint8* aResult) = 0;
  NS_IMETHOD GetAsUint16(PRUint16* aResult) = 0;
  NS_IMETHOD GetAsUint32(PRUint32* aResult) = 0;
  NS_IMETHOD GetAsUint64(PRUint64* aResult) = 0;
  // A float holds every whole number only up to 16777216 (2 to the 24th); 16777217 has no float of
  // its own. GetAsDouble suits larger integers, being exact up to 2 to the 53rd.
  NS_IMETHOD GetAsFloat(float* aResult) = 0;
  NS_IMETHOD GetAsDouble(double* aResult) = 0;
  NS_IMETHOD GetAsBool(PRBool* aResult) = 0;
  NS_IMETHOD GetAsChar(char* aResult) = 0;
  NS_IMETHOD GetAsWChar(PRUnichar* aResult) = 0;
  // Fills an nsID the caller supplies, so there is nothing to free, unlike nsISupportsID::GetData,
  // which hands out an allocated copy.
  NS_IMETHOD GetAsID(nsID* aResult) = 0;
  // This getter and the next three fill a string object owned by the caller, whereas GetAsString
  // and GetAsWString hand out raw buffers that must be freed.
  NS_IMETHOD GetAsAString(nsAString& aResult) = 0;
  NS_IMETHOD GetAsDOMString(nsAString& aResult) = 0;
  // Shares its parameter type with GetAsAUTF8String, so the method name alone tells which encoding
  // the caller expects; the same holds for the two setters.
  NS_IMETHOD GetAsACString(nsACString& aResult) = 0;
  NS_IMETHOD GetAsAUTF8String(nsACString& aResult) = 0;
  NS_IMETHOD GetAsString(char** aResult) = 0;
  NS_IMETHOD GetAsWString(PRUnichar** aResult) = 0;
  NS_IMETHOD GetAsISupports(nsISupports** aResult) = 0;
  // *aIID is the IID the object was stored as (nsISupports for INTERFACE);
  // *aInterface is that interface of the object, or null for a null value.
  NS_IMETHOD GetAsInterface(nsIID** aIID, void** aInterface) = 0;
  // A deep copy: strings cloned, interfaces referenced.
  NS_IMETHOD GetAsArray(PRUint16* aType, nsIID* aIID, PRUint32* aCount, void** aPtr) = 0;
  // The size precedes the buffer in the sized getters and setters alike. It is needed for text
  // containing nulls, whose end a search for the terminator would misplace.
  NS_IMETHOD GetAsStringWithSize(PRUint32* aSize, char** aStr) = 0;
  NS_IMETHOD GetAsWStringWithSize(PRUint32* aSize, PRUnichar** aStr) = 0;
};

// Repeats the whole of nsIVariant with override on each method, so a signature changed only in the
// interface stops implementers from compiling, and a method added only there leaves them abstract.
#define NS_DECL_NSIVARIANT                                                                  \
  NS_IMETHOD GetDataType(PRUint16* aDataType) override;                                     \
  NS_IMETHOD GetAsInt8(PRUint8* aResult) override;                                          \
  NS_IMETHOD GetAsInt16(PRInt16* aResult) override;                                         \
  NS_IMETHOD GetAsInt32(PRInt32* aResult) override;                                         \
  NS_IMETHOD GetAsInt64(PRInt64* aResult) override;                                         \
  NS_IMETHOD GetAsUint8(PRUint8* aResult) override;                                         \
  NS_IMETHOD GetAsUint16(PRUint16* aResult) override;                                       \
  NS_IMETHOD GetAsUint32(PRUint32* aResult) override;                                       \
  NS_IMETHOD GetAsUint64(PRUint64* aResult) override;                                       \
  NS_IMETHOD GetAsFloat(float* aResult) override;                                           \
  NS_IMETHOD GetAsDouble(double* aResult) override;                                         \
  NS_IMETHOD GetAsBool(PRBool* aResult) override;                                           \
  NS_IMETHOD GetAsChar(char* aResult) override;                                             \
  NS_IMETHOD GetAsWChar(PRUnichar* aResult) override;                                       \
  NS_IMETHOD GetAsID(nsID* aResult) override;                                               \
  NS_IMETHOD GetAsAString(nsAString& aResult) override;                                     \
  NS_IMETHOD GetAsDOMString(nsAString& aResult) override;                                   \
  NS_IMETHOD GetAsACString(nsACString& aResult) override;                                   \
  NS_IMETHOD GetAsAUTF8String(nsACString& aResult) override;                                \
  NS_IMETHOD GetAsString(char** aResult) override;                                          \
  NS_IMETHOD GetAsWString(PRUnichar** aResult) override;                                    \
  NS_IMETHOD GetAsISupports(nsISupports** aResult) override;                                \
  NS_IMETHOD GetAsInterface(nsIID** aIID, void** aInterface) override;                      \
  NS_IMETHOD GetAsArray(PRUint16* aType, nsIID* aIID, PRUint32* aCount, void** aPtr) override; \
  NS_IMETHOD GetAsStringWithSize(PRUint32* aSize, char** aStr) override;                    \
  NS_IMETHOD GetAsWStringWithSize(PRUint32* aSize, PRUnichar** aStr) override;

#define NS_IWRITABLEVARIANT_IID \
  { 0x5586a590, 0x8c82, 0x11d5, { 0x90, 0xf3, 0x00, 0x10, 0xa4, 0xe7, 0x3d, 0x9a } }

// Write side. Every setter of a read-only variant fails with
// NS_ERROR_OBJECT_IS_IMMUTABLE; once read-only, a variant stays so.
class nsIWritableVariant : public nsIVariant {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IWRITABLEVARIANT_IID)

  NS_IMETHOD GetWritable(PRBool* aWritable) = 0;
  // Passing PR_FALSE is a one-way step, and passing PR_TRUE later does not unlock the variant, so
  // it belongs after the last SetAs call.
  NS_IMETHOD SetWritable(PRBool aWritable) = 0;
  // Takes the bits of a signed byte: -5 is passed as 251.
  NS_IMETHOD SetAsInt8(PRUint8 aValue) = 0;
  NS_IMETHOD SetAsInt16(PRInt16 aValue) = 0;
  NS_IMETHOD SetAsInt32(PRInt32 aValue) = 0;
  NS_IMETHOD SetAsInt64(PRInt64 aValue) = 0;
  NS_IMETHOD SetAsUint8(PRUint8 aValue) = 0;
  NS_IMETHOD SetAsUint16(PRUint16 aValue) = 0;
  NS_IMETHOD SetAsUint32(PRUint32 aValue) = 0;
  NS_IMETHOD SetAsUint64(PRUint64 aValue) = 0;
  NS_IMETHOD SetAsFloat(float aValue) = 0;
  NS_IMETHOD SetAsDouble(double aValue) = 0;
  NS_IMETHOD SetAsBool(PRBool aValue) = 0;
  NS_IMETHOD SetAsChar(char aValue) = 0;
  NS_IMETHOD SetAsWChar(PRUnichar aValue) = 0;
  NS_IMETHOD SetAsID(const nsID& aValue) = 0;
  NS_IMETHOD SetAsAString(const nsAString& aValue) = 0;
  NS_IMETHOD SetAsDOMString(const nsAString& aValue) = 0;
  NS_IMETHOD SetAsACString(const nsACString& aValue) = 0;
  NS_IMETHOD SetAsAUTF8String(const nsACString& aValue) = 0;
  // A null string fails with NS_ERROR_NULL_POINTER.
  NS_IMETHOD SetAsString(const char* aValue) = 0;
  NS_IMETHOD SetAsWString(const PRUnichar* aValue) = 0;
  // No IID is taken, so GetAsInterface later reports nsISupports for this object. SetAsInterface
  // is the call that keeps a more specific interface.
  NS_IMETHOD SetAsISupports(nsISupports* aValue) = 0;
  // aValue must point at the interface aIID names (it is kept as given).
  NS_IMETHOD SetAsInterface(const nsIID& aIID, void* aValue) = 0;
  // The buffer is untyped, so aType and aCount alone tell how far it extends: VTYPE_INT32 with a
  // count of 3 means 12 bytes. A code that does not match the real elements makes them be read at
  // the wrong size. aIID serves arrays of interfaces, whose type code does not say which interface
  // the elements are.
  NS_IMETHOD SetAsArray(PRUint16 aType, const nsIID* aIID, PRUint32 aCount, void* aPtr) = 0;
  NS_IMETHOD SetAsStringWithSize(PRUint32 aSize, const char* aStr) = 0;
  NS_IMETHOD SetAsWStringWithSize(PRUint32 aSize, const PRUnichar* aStr) = 0;
  // Void, empty and empty array are three separate states with codes 13, 255 and 254, so a reader
  // checking GetDataType for a missing value must decide which of them count. None of the three
  // setters takes a value.
  NS_IMETHOD SetAsVoid() = 0;
  NS_IMETHOD SetAsEmpty() = 0;
  NS_IMETHOD SetAsEmptyArray() = 0;
  // Copies the other's value and type; a null variant gives NS_ERROR_INVALID_ARG.
  NS_IMETHOD SetFromVariant(nsIVariant* aValue) = 0;
};

// Lists only what nsIWritableVariant adds. A writable class uses it together with
// NS_DECL_NSIVARIANT; with this macro alone the inherited getters stay pure virtual and the class
// cannot be instantiated.
#define NS_DECL_NSIWRITABLEVARIANT                                                              \
  NS_IMETHOD GetWritable(PRBool* aWritable) override;                                           \
  NS_IMETHOD SetWritable(PRBool aWritable) override;                                            \
  NS_IMETHOD SetAsInt8(PRUint8 aValue) override;                                                \
  NS_IMETHOD SetAsInt16(PRInt16 aValue) override;                                               \
  NS_IMETHOD SetAsInt32(PRInt32 aValue) override;                                               \
  NS_IMETHOD SetAsInt64(PRInt64 aValue) override;                                               \
  NS_IMETHOD SetAsUint8(PRUint8 aValue) override;                                               \
  NS_IMETHOD SetAsUint16(PRUint16 aValue) override;                                             \
  NS_IMETHOD SetAsUint32(PRUint32 aValue) override;                                             \
  NS_IMETHOD SetAsUint64(PRUint64 aValue) override;                                             \
  NS_IMETHOD SetAsFloat(float aValue) override;                                                 \
  NS_IMETHOD SetAsDouble(double aValue) override;                                               \
  NS_IMETHOD SetAsBool(PRBool aValue) override;                                                 \
  NS_IMETHOD SetAsChar(char aValue) override;                                                   \
  NS_IMETHOD SetAsWChar(PRUnichar aValue) override;                                             \
  NS_IMETHOD SetAsID(const nsID& aValue) override;                                              \
  NS_IMETHOD SetAsAString(const nsAString& aValue) override;                                    \
  NS_IMETHOD SetAsDOMString(const nsAString& aValue) override;                                  \
  NS_IMETHOD SetAsACString(const nsACString& aValue) override;                                  \
  NS_IMETHOD SetAsAUTF8String(const nsACString& aValue) override;                               \
  NS_IMETHOD SetAsString(const char* aValue) override;                                          \
  NS_IMETHOD SetAsWString(const PRUnichar* aValue) override;                                    \
  NS_IMETHOD SetAsISupports(nsISupports* aValue) override;                                      \
  NS_IMETHOD SetAsInterface(const nsIID& aIID, void* aValue) override;                          \
  NS_IMETHOD SetAsArray(PRUint16 aType, const nsIID* aIID, PRUint32 aCount, void* aPtr) override; \
  NS_IMETHOD SetAsStringWithSize(PRUint32 aSize, const char* aStr) override;                    \
  NS_IMETHOD SetAsWStringWithSize(PRUint32 aSize, const PRUnichar* aStr) override;              \
  NS_IMETHOD SetAsVoid() override;                                                              \
  NS_IMETHOD SetAsEmpty() override;                                                             \
  NS_IMETHOD SetAsEmptyArray() override;                                                        \
  NS_IMETHOD SetFromVariant(nsIVariant* aValue) override;

// Creating a component by this contract ID gives a variant; the creator asks for
// nsIWritableVariant, since nsIVariant has no way to fill it.
#define NS_VARIANT_CONTRACTID "@mozilla.org/variant;1"
#define NS_VARIANT_CID \
  { 0x7e67dddd, 0x9e4f, 0x4503, { 0xaa, 0xb2, 0x14, 0xca, 0x3e, 0xcf, 0x1c, 0x62 } }

#endif  // OV_PLATFORM_NSIVARIANT_H_
