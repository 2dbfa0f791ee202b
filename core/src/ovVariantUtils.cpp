/*
 * Classifies, compares and converts variants, treating date-times and storage streams held as
 * interface values as two further types. ConvertToType first asks GetExtendedDataType what a value
 * is; if it already fits, the value itself goes back, otherwise it is read in the target type and
 * put into a new ovThreadsafeVariant. Text targets go through ToString, which hands storages to
 * EncodeBinary, while DecodeToBinary turns text back into a storage. Both directions depend on the
 * encoder that the constructor creates.
 */
#include "core/src/ovVariantUtils.h"

#include <new>

#include "core/src/ovStreamUtils.h"
#include "nsComponentManagerUtils.h"
#include "nsIInputStream.h"
#include "nsIOutputStream.h"
#include "nsIStorageStream.h"
#include "nsIVariant.h"
#include "nsMemory.h"
#include "ovIBinaryStorage.h"
#include "ovIDateTime.h"
#include "ovIThreadsafeVariant.h"
#include "core/src/ovThreadsafeVariant.h"

#define OV_LOG_MODULE "variantutils"

typedef nsIDataType DT;

NS_IMPL_ISUPPORTS(ovVariantUtils, ovIVariantUtils)

ovIVariantUtils* ovVariantUtils::Shared() {
  // The language runs this initializer once, even when several threads make the first call
  // together; the others wait for it. The extra reference means that callers who balance their own
  // references cannot bring the count to zero.
  static ovIVariantUtils* const sShared = [] {
    ovVariantUtils* utils = new ovVariantUtils();
    utils->AddRef();  // kept to the end of the process
    return static_cast<ovIVariantUtils*>(utils);
  }();
  return sShared;
}

ovVariantUtils::ovVariantUtils() : mBase64(do_CreateInstance(OV_BASE64UTILS_CONTRACTID)) {}

// Narrow and wide text both count, with or without a stored size. VTYPE_CHAR and VTYPE_WCHAR are
// single characters and fall to the default.
bool ovVariantUtils::IsStringDataType(PRUint16 aType) {
  switch (aType) {
    case DT::VTYPE_DOMSTRING:
    case DT::VTYPE_CHAR_STR:
    case DT::VTYPE_WCHAR_STR:
    case DT::VTYPE_STRING_SIZE_IS:
    case DT::VTYPE_WSTRING_SIZE_IS:
    case DT::VTYPE_UTF8STRING:
    case DT::VTYPE_CSTRING:
    case DT::VTYPE_ASTRING:
      return true;
    default:
      return false;
  }
}

// Relies on the numbering of nsIDataType: the integer types, float, double and bool run from 0 to
// 10, so VTYPE_BOOL (10) passes and VTYPE_CHAR (11) does not.
bool ovVariantUtils::IsNumericDataType(PRUint16 aType) { return aType <= DT::VTYPE_BOOL; }

NS_IMETHODIMP ovVariantUtils::IsStringType(PRUint16 aType, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = IsStringDataType(aType) ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP ovVariantUtils::IsNumericType(PRUint16 aType, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = IsNumericDataType(aType) ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP ovVariantUtils::GetExtendedDataType(nsIVariant* aValue, PRUint16* aResult) {
  NS_ENSURE_ARG(aValue);
  NS_ENSURE_ARG_POINTER(aResult);
  PRUint16 type = 0;
  nsresult rv = aValue->GetDataType(&type);
  if (NS_FAILED(rv)) return rv;
  *aResult = type;
  // The plain type is already in aResult. It stays the answer for values that are not interfaces,
  // for null interfaces and for objects of neither special kind.
  if (type != DT::VTYPE_INTERFACE && type != DT::VTYPE_INTERFACE_IS) return NS_OK;

  nsIID* iid = nullptr;
  nsISupports* object = nullptr;
  rv = aValue->GetAsInterface(&iid, reinterpret_cast<void**>(&object));
  if (NS_FAILED(rv)) return rv;
  // GetAsInterface allocates the IID and returns a counted reference. The IID is not needed here,
  // and held takes the reference over without adding another.
  nsMemory::Free(iid);
  nsCOMPtr<nsISupports> held = already_AddRefed<nsISupports>(object);
  if (!held) return NS_OK;
  // The date-time is tried first, so an object offering both interfaces counts as one. ToString
  // asks in the same order, which keeps type and text in step.
  nsCOMPtr<ovIDateTime> dateTime = do_QueryInterface(held);
  if (dateTime) {
    *aResult = OV_VTYPE_DATETIME;
    return NS_OK;
  }
  nsCOMPtr<nsIStorageStream> storage = do_QueryInterface(held);
  if (storage) *aResult = OV_VTYPE_BINARY;
  return NS_OK;
}

NS_IMETHODIMP ovVariantUtils::Compare(nsIVariant* aA, nsIVariant* aB, PRInt16* aResult) {
  NS_ENSURE_ARG(aA);
  NS_ENSURE_ARG(aB);
  NS_ENSURE_ARG_POINTER(aResult);
  PRUint16 typeA = 0, typeB = 0;
  nsresult rv = aA->GetDataType(&typeA);
  if (NS_FAILED(rv)) return rv;
  rv = aB->GetDataType(&typeB);
  if (NS_FAILED(rv)) return rv;

  // An empty first value equals another empty one and sorts before anything else; neither value is
  // read.
  if (typeA == DT::VTYPE_EMPTY) {
    *aResult = typeB == DT::VTYPE_EMPTY ? 0 : -1;
    return NS_OK;
  }
  // The two types may differ within the numeric class: both sides are read as double, so the
  // integer 3 against the double 2.5 gives 1.
  if (IsNumericDataType(typeA) && IsNumericDataType(typeB)) {
    double a = 0, b = 0;
    rv = aA->GetAsDouble(&a);
    if (NS_FAILED(rv)) return rv;
    rv = aB->GetAsDouble(&b);
    if (NS_FAILED(rv)) return rv;
    // NaN is neither above nor below anything, so it compares equal.
    *aResult = a > b ? 1 : (a < b ? -1 : 0);
    return NS_OK;
  }
  // Both sides are read as UTF-8, so a wide string can be compared with a narrow one.
  if (IsStringDataType(typeA) && IsStringDataType(typeB)) {
    nsCString a, b;
    rv = aA->GetAsAUTF8String(a);
    if (NS_FAILED(rv)) return rv;
    rv = aB->GetAsAUTF8String(b);
    if (NS_FAILED(rv)) return rv;
    *aResult = PRInt16(a.Compare(b));
    return NS_OK;
  }
  // Pairs without a common order, such as a number and a string or two interfaces, are refused,
  // and aResult is not written.
  return NS_ERROR_INVALID_ARG;
}

NS_IMETHODIMP ovVariantUtils::ToString(nsIVariant* aValue, nsACString& aResult) {
  NS_ENSURE_ARG(aValue);
  nsCOMPtr<nsISupports> object;
  nsresult rv = aValue->GetAsISupports(getter_AddRefs(object));
  // A value that yields no object is left to the variant's own text conversion.
  if (NS_FAILED(rv)) return aValue->GetAsAUTF8String(aResult);
  // A null object succeeds without touching aResult, so whatever text the caller passed in
  // remains.
  if (!object) return NS_OK;

  nsCOMPtr<ovIDateTime> dateTime = do_QueryInterface(object);
  if (dateTime) return dateTime->GetISO8601String(aResult);
  nsCOMPtr<nsIStorageStream> storage = do_QueryInterface(object);
  if (storage) return EncodeBinary(storage, aResult);
  // Other objects have no text form; the caller's text stays.
  return NS_OK;
}

nsresult ovVariantUtils::EncodeBinary(nsISupports* aStorage, nsACString& aText) {
  nsCOMPtr<nsIStorageStream> storage = do_QueryInterface(aStorage);
  NS_ENSURE_TRUE(storage, NS_ERROR_INVALID_ARG);
  PRUint32 length = 0;
  nsresult rv = storage->GetLength(&length);
  NS_ENSURE_SUCCESS(rv, rv);
  // An empty storage becomes empty text at once, so this case works even without an encoder.
  if (length == 0) {
    aText.Truncate();
    return NS_OK;
  }
  NS_ENSURE_TRUE(mBase64, NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<nsIInputStream> input;
  rv = storage->NewInputStream(0, getter_AddRefs(input));
  NS_ENSURE_SUCCESS(rv, rv);
  // A short read must not pass for the whole value.
  nsCString bytes;
  rv = OV_ReadStreamToEnd(input, length, bytes);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(bytes.Length() == length, NS_BASE_STREAM_OSERROR);
  return mBase64->Encode(reinterpret_cast<const PRUint8*>(bytes.get()), length, PR_FALSE, aText);
}

nsresult ovVariantUtils::DecodeToBinary(const nsACString& aText, nsISupports** aStorage) {
  NS_ENSURE_TRUE(mBase64, NS_ERROR_NOT_AVAILABLE);
  PRUint8* bytes = nullptr;
  PRUint32 length = 0;
  nsresult rv = mBase64->Decode(aText, PR_FALSE, &bytes, &length);
  if (NS_FAILED(rv)) return rv;
  // Frees the decoded buffer on each way out below, early returns included. It has to live past
  // the write loop, which still reads from bytes.
  struct Freer {
    PRUint8* p;
    ~Freer() { nsMemory::Free(p); }
  } freer{bytes};

  nsCOMPtr<nsIStorageStream> storage = do_CreateInstance(OV_BINARYSTORAGE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIOutputStream> output;
  rv = storage->GetOutputStream(0, getter_AddRefs(output));
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 total = 0;
  // A stream may take fewer bytes than offered. With 10 bytes, if the first write takes 6, the
  // next offers the remaining 4 from offset 6.
  while (total < length) {
    PRUint32 written = 0;
    rv = output->Write(reinterpret_cast<const char*>(bytes) + total, length - total, &written);
    if (NS_FAILED(rv)) {
      output->Close();
      return rv;
    }
    // A write that succeeds but takes nothing would leave total unchanged and the loop endless, so
    // it counts as a failure.
    if (written == 0) {
      output->Close();
      return NS_ERROR_FAILURE;
    }
    total += written;
  }
  // Closing comes before the storage is handed over, so an error at this point is still reported
  // and aStorage stays untouched.
  rv = output->Close();
  NS_ENSURE_SUCCESS(rv, rv);
  *aStorage = storage.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovVariantUtils::ConvertToType(nsIVariant* aValue, PRUint16 aType, nsIVariant** aResult) {
  NS_ENSURE_ARG(aValue);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  if (aType == OV_VTYPE_DATETIME) return CallQueryInterface(aValue, aResult);

  PRUint16 extended = 0;
  nsresult rv = GetExtendedDataType(aValue, &extended);
  if (NS_FAILED(rv)) return rv;
  // An empty value passes for whichever type is asked, so success does not promise that the result
  // has type aType.
  if (extended == aType || extended == DT::VTYPE_EMPTY) return CallQueryInterface(aValue, aResult);

  // Made directly, and set before any other thread can have it: every
  // typed value read passes here.
  nsRefPtr<ovThreadsafeVariant> made;
// A value that the getter refuses ends ConvertToType with the getter's error. The break sits in
// plain braces, not in a loop, so it leaves the switch; that is why the cases using the macro have
// none of their own.
#define OV_COPY_AS(_ctype, _get, _set)                                                                          \
  {                                                                                                             \
    _ctype v{};                                                                                                 \
    rv = aValue->_get(&v);                                                                                      \
    if (NS_FAILED(rv)) return rv;                                                                               \
    made = ovThreadsafeVariant::Made([&](nsDiscriminatedUnion* aData) { return nsVariant::_set(aData, v); }, &rv); \
    break;                                                                                                      \
  }
  switch (aType) {
    case DT::VTYPE_INT8: OV_COPY_AS(PRUint8, GetAsInt8, SetFromInt8)
    case DT::VTYPE_INT16: OV_COPY_AS(PRInt16, GetAsInt16, SetFromInt16)
    case DT::VTYPE_INT32: OV_COPY_AS(PRInt32, GetAsInt32, SetFromInt32)
    case DT::VTYPE_INT64: OV_COPY_AS(PRInt64, GetAsInt64, SetFromInt64)
    case DT::VTYPE_UINT8: OV_COPY_AS(PRUint8, GetAsUint8, SetFromUint8)
    case DT::VTYPE_UINT16: OV_COPY_AS(PRUint16, GetAsUint16, SetFromUint16)
    case DT::VTYPE_UINT32: OV_COPY_AS(PRUint32, GetAsUint32, SetFromUint32)
    case DT::VTYPE_UINT64: OV_COPY_AS(PRUint64, GetAsUint64, SetFromUint64)
    case DT::VTYPE_FLOAT: OV_COPY_AS(float, GetAsFloat, SetFromFloat)
    case DT::VTYPE_DOUBLE: OV_COPY_AS(double, GetAsDouble, SetFromDouble)
    case DT::VTYPE_BOOL: OV_COPY_AS(PRBool, GetAsBool, SetFromBool)
    case DT::VTYPE_CHAR: OV_COPY_AS(char, GetAsChar, SetFromChar)
    case DT::VTYPE_WCHAR: OV_COPY_AS(PRUnichar, GetAsWChar, SetFromWChar)
    case DT::VTYPE_DOMSTRING:
    // These targets share one path through ToString, so a date-time becomes its ISO 8601 text and
    // a storage its Base64 text. The new variant holds UTF-8 whichever string type was asked for.
    case DT::VTYPE_STRING_SIZE_IS:
    case DT::VTYPE_WSTRING_SIZE_IS:
    case DT::VTYPE_UTF8STRING:
    case DT::VTYPE_CSTRING:
    case DT::VTYPE_ASTRING: {
      nsCString text;
      rv = ToString(aValue, text);
      if (NS_FAILED(rv)) return rv;
      made = ovThreadsafeVariant::Made([&](nsDiscriminatedUnion* aData) { return nsVariant::TakeAUTF8String(aData, text); },
                                       &rv);
      break;
    }
    case OV_VTYPE_BINARY: {
      // Binary values have already been returned above, so only text is left to decode; a number
      // or a date-time fails here.
      if (!IsStringDataType(extended)) return NS_ERROR_FAILURE;
      nsCString text;
      rv = aValue->GetAsAUTF8String(text);
      if (NS_FAILED(rv)) return rv;
      nsCOMPtr<nsISupports> storage;
      rv = DecodeToBinary(text, getter_AddRefs(storage));
      if (NS_FAILED(rv)) return rv;
      nsCOMPtr<nsIStorageStream> stream = do_QueryInterface(storage);
      // The storage is kept as an interface value, which GetExtendedDataType later recognizes as
      // OV_VTYPE_BINARY.
      made = ovThreadsafeVariant::Made(
          [&](nsDiscriminatedUnion* aData) {
            return nsVariant::SetFromInterface(aData, NS_GET_IID(nsIStorageStream), stream.get());
          },
          &rv);
      break;
    }
    // VTYPE_CHAR_STR and VTYPE_WCHAR_STR also end here, unless the value already had that very
    // type and was returned above.
    default:
      return NS_ERROR_NOT_IMPLEMENTED;
  }
#undef OV_COPY_AS
  // Made reports through rv. Testing it before the reference is given away keeps aResult null on
  // failure.
  if (NS_FAILED(rv)) return rv;
  *aResult = made.forget().take();
  return NS_OK;
}

// Only a script Date object needs turning into a value that other threads
// can read. This platform runs no scripts, so no value can hold one: every
// value passes through as it is.
NS_IMETHODIMP ovVariantUtils::MakeThreadsafe(nsIVariant* aValue, nsIVariant** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = aValue;
  // A null aValue is accepted: the result is then null too, with NS_OK.
  NS_IF_ADDREF(aValue);
  return NS_OK;
}
