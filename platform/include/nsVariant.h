// The platform variant "@mozilla.org/variant;1" and the one copy of the
// platform's conversion rules. The rules work on a plain tagged union
// (nsDiscriminatedUnion) so that other variants (a locked one, say) hold a
// union of their own and call the same static routines on it:
//
//   nsDiscriminatedUnion data;
//   nsVariant::Initialize(&data);
//   nsVariant::SetFromAUTF8String(&data, NS_LITERAL_CSTRING("12"));
//   PRInt32 v;
//   nsresult rv = nsVariant::ConvertToInt32(data, &v);  // 12, NS_OK
//   nsVariant::Cleanup(&data);
//
// Rules, in short:
// - Numbers convert to any numeric type whose range holds the value, else
//   NS_ERROR_LOSS_OF_SIGNIFICANT_DATA; a floating value read as an integer
//   is truncated towards zero and, when it had a fraction, the read gives
//   NS_SUCCESS_LOSS_OF_INSIGNIFICANT_DATA. BOOL reads as 0 or 1, CHAR and
//   WCHAR as their code. Integers keep all 64 bits on every integer path.
// - Text reads as a number when the whole text (ASCII white space around it
//   aside) is one: decimal integers exactly, anything else as a double in C
//   syntax (also "inf" and "nan"); else NS_ERROR_CANNOT_CONVERT_DATA. A
//   number reads as BOOL true when it is not zero.
// - Numbers print as decimal text; FLOAT and DOUBLE print the shortest text
//   that reads back to the very same value; BOOL prints "1" or "0"; an ID
//   prints in its braced form. Narrow strings hold UTF-8 (the convention of
//   this platform) and convert to and from UTF-16 as such.
// - VOID and EMPTY read as the void string and as no number.
// - Interfaces read only as interfaces (and INTERFACE_IS as its IID).
#ifndef OV_PLATFORM_NSVARIANT_H_
#define OV_PLATFORM_NSVARIANT_H_

#include "nsIVariant.h"

struct nsDiscriminatedUnion {
  union {
    PRUint8 mInt8Value;
    PRInt16 mInt16Value;
    PRInt32 mInt32Value;
    PRInt64 mInt64Value;
    PRUint8 mUint8Value;
    PRUint16 mUint16Value;
    PRUint32 mUint32Value;
    PRUint64 mUint64Value;
    float mFloatValue;
    double mDoubleValue;
    PRBool mBoolValue;
    char mCharValue;
    PRUnichar mWCharValue;
    nsIID mIDValue;
    nsAString* mAStringValue;       // DOMSTRING, ASTRING
    nsACString* mCStringValue;      // CSTRING
    nsACString* mUTF8StringValue;   // UTF8STRING
    struct {
      nsISupports* mInterfaceValue;  // referenced; may be null
      nsIID mInterfaceID;
    } iface;
    struct {
      nsIID mArrayInterfaceID;
      void* mArrayValue;
      PRUint32 mArrayCount;
      PRUint16 mArrayType;
    } array;
    struct {
      char* mStringValue;  // CHAR_STR, STRING_SIZE_IS; NUL-terminated copy
      PRUint32 mStringLength;
    } str;
    struct {
      PRUnichar* mWStringValue;  // WCHAR_STR, WSTRING_SIZE_IS
      PRUint32 mWStringLength;
    } wstr;
  } u;
  PRUint16 mType;
};

// The variant object holds no lock: share one between threads only once
// nobody writes it any more.
class nsVariant final : public nsIWritableVariant {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIVARIANT
  NS_DECL_NSIWRITABLEVARIANT

  nsVariant();

  // The union starts EMPTY; Cleanup frees what it holds and leaves it EMPTY.
  static nsresult Initialize(nsDiscriminatedUnion* aData);
  static nsresult Cleanup(nsDiscriminatedUnion* aData);

  static nsresult ConvertToInt8(const nsDiscriminatedUnion& aData, PRUint8* aResult);
  static nsresult ConvertToInt16(const nsDiscriminatedUnion& aData, PRInt16* aResult);
  static nsresult ConvertToInt32(const nsDiscriminatedUnion& aData, PRInt32* aResult);
  static nsresult ConvertToInt64(const nsDiscriminatedUnion& aData, PRInt64* aResult);
  static nsresult ConvertToUint8(const nsDiscriminatedUnion& aData, PRUint8* aResult);
  static nsresult ConvertToUint16(const nsDiscriminatedUnion& aData, PRUint16* aResult);
  static nsresult ConvertToUint32(const nsDiscriminatedUnion& aData, PRUint32* aResult);
  static nsresult ConvertToUint64(const nsDiscriminatedUnion& aData, PRUint64* aResult);
  static nsresult ConvertToFloat(const nsDiscriminatedUnion& aData, float* aResult);
  static nsresult ConvertToDouble(const nsDiscriminatedUnion& aData, double* aResult);
  static nsresult ConvertToBool(const nsDiscriminatedUnion& aData, PRBool* aResult);
  static nsresult ConvertToChar(const nsDiscriminatedUnion& aData, char* aResult);
  static nsresult ConvertToWChar(const nsDiscriminatedUnion& aData, PRUnichar* aResult);
  static nsresult ConvertToID(const nsDiscriminatedUnion& aData, nsID* aResult);
  static nsresult ConvertToAString(const nsDiscriminatedUnion& aData, nsAString& aResult);
  static nsresult ConvertToACString(const nsDiscriminatedUnion& aData, nsACString& aResult);
  static nsresult ConvertToAUTF8String(const nsDiscriminatedUnion& aData, nsACString& aResult);
  static nsresult ConvertToString(const nsDiscriminatedUnion& aData, char** aResult);
  static nsresult ConvertToWString(const nsDiscriminatedUnion& aData, PRUnichar** aResult);
  static nsresult ConvertToStringWithSize(const nsDiscriminatedUnion& aData, PRUint32* aSize,
                                          char** aStr);
  static nsresult ConvertToWStringWithSize(const nsDiscriminatedUnion& aData, PRUint32* aSize,
                                           PRUnichar** aStr);
  static nsresult ConvertToISupports(const nsDiscriminatedUnion& aData, nsISupports** aResult);
  static nsresult ConvertToInterface(const nsDiscriminatedUnion& aData, nsIID** aIID,
                                     void** aInterface);
  static nsresult ConvertToArray(const nsDiscriminatedUnion& aData, PRUint16* aType, nsIID* aIID,
                                 PRUint32* aCount, void** aPtr);

  // Each replaces what the union held; on failure the union is unchanged.
  static nsresult SetFromInt8(nsDiscriminatedUnion* aData, PRUint8 aValue);
  static nsresult SetFromInt16(nsDiscriminatedUnion* aData, PRInt16 aValue);
  static nsresult SetFromInt32(nsDiscriminatedUnion* aData, PRInt32 aValue);
  static nsresult SetFromInt64(nsDiscriminatedUnion* aData, PRInt64 aValue);
  static nsresult SetFromUint8(nsDiscriminatedUnion* aData, PRUint8 aValue);
  static nsresult SetFromUint16(nsDiscriminatedUnion* aData, PRUint16 aValue);
  static nsresult SetFromUint32(nsDiscriminatedUnion* aData, PRUint32 aValue);
  static nsresult SetFromUint64(nsDiscriminatedUnion* aData, PRUint64 aValue);
  static nsresult SetFromFloat(nsDiscriminatedUnion* aData, float aValue);
  static nsresult SetFromDouble(nsDiscriminatedUnion* aData, double aValue);
  static nsresult SetFromBool(nsDiscriminatedUnion* aData, PRBool aValue);
  static nsresult SetFromChar(nsDiscriminatedUnion* aData, char aValue);
  static nsresult SetFromWChar(nsDiscriminatedUnion* aData, PRUnichar aValue);
  static nsresult SetFromID(nsDiscriminatedUnion* aData, const nsID& aValue);
  static nsresult SetFromAString(nsDiscriminatedUnion* aData, const nsAString& aValue);
  static nsresult SetFromDOMString(nsDiscriminatedUnion* aData, const nsAString& aValue);
  static nsresult SetFromACString(nsDiscriminatedUnion* aData, const nsACString& aValue);
  static nsresult SetFromAUTF8String(nsDiscriminatedUnion* aData, const nsACString& aValue);
  // The same, taking the text over: aValue is left empty on success.
  static nsresult TakeAUTF8String(nsDiscriminatedUnion* aData, nsACString& aValue);
  static nsresult SetFromString(nsDiscriminatedUnion* aData, const char* aValue);
  static nsresult SetFromWString(nsDiscriminatedUnion* aData, const PRUnichar* aValue);
  static nsresult SetFromISupports(nsDiscriminatedUnion* aData, nsISupports* aValue);
  static nsresult SetFromInterface(nsDiscriminatedUnion* aData, const nsIID& aIID, nsISupports* aValue);
  // Supported element types: 0..12 (plain values), ID (nsID*), CHAR_STR
  // (char*), WCHAR_STR (PRUnichar*), INTERFACE and INTERFACE_IS
  // (nsISupports*); null elements are allowed in the pointer forms. Others
  // give NS_ERROR_ILLEGAL_VALUE. The elements are copied.
  static nsresult SetFromArray(nsDiscriminatedUnion* aData, PRUint16 aType, const nsIID* aIID,
                               PRUint32 aCount, void* aPtr);
  static nsresult SetFromStringWithSize(nsDiscriminatedUnion* aData, PRUint32 aSize, const char* aStr);
  static nsresult SetFromWStringWithSize(nsDiscriminatedUnion* aData, PRUint32 aSize,
                                         const PRUnichar* aStr);
  static nsresult SetToVoid(nsDiscriminatedUnion* aData);
  static nsresult SetToEmpty(nsDiscriminatedUnion* aData);
  static nsresult SetToEmptyArray(nsDiscriminatedUnion* aData);

  // Copies another variant's value, keeping its type: each type is read
  // with its own getter (64-bit integers with GetAsInt64 / GetAsUint64), so
  // nothing is lost. A getter's failure leaves the union unchanged.
  static nsresult SetFromVariant(nsDiscriminatedUnion* aData, nsIVariant* aValue);

  // Frees an array obtained from GetAsArray / ConvertToArray.
  static void FreeArray(PRUint16 aType, PRUint32 aCount, void* aPtr);

 private:
  ~nsVariant();

  nsDiscriminatedUnion mData;
  bool mWritable;
};

#endif  // OV_PLATFORM_NSVARIANT_H_
