/*
 * Holds one value of a type chosen at run time and converts it to other types on request. The
 * value sits in a tagged union that owns whatever its tag points at; the static functions work on
 * a bare union, and the component's getters and setters pass them its own mData. Numeric reads go
 * through Number and most string reads through UTF-8 text, while writes build a complete new union
 * first and let Install free the old one. Strings, arrays and interfaces returned by pointer
 * belong to the caller. Setters fail once the variant is read-only.
 */
#include "nsVariant.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "nsIGenericFactory.h"
#include "nsMemory.h"
#include "nsPlatformComponents.h"

typedef nsIDataType DT;

namespace {

// ---------------------------------------------------------------------------
// Numbers

// The widest exact reading of a value: integers stay integers so that 64-bit
// values never pass through a double.
struct Number {
  // Says which one of the three fields below holds the value; the others stay 0. The code fills
  // this struct by position, as in Number{kUint, 0, 7}, so the order of the fields matters.
  enum Kind { kInt, kUint, kDouble } mKind;
  PRInt64 mInt = 0;
  PRUint64 mUint = 0;
  double mDouble = 0;
};

// A fixed ASCII set. Unlike isspace it does not follow the locale, and it can take negative char
// values, which bytes above 0x7F are where char is signed.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Returns a narrower view into the same characters, so the caller's text must outlive it. Text
// that is all blanks gives an empty view.
std::string_view Trim(std::string_view aText) {
  while (!aText.empty() && IsSpace(aText.front())) aText.remove_prefix(1);
  while (!aText.empty() && IsSpace(aText.back())) aText.remove_suffix(1);
  return aText;
}

// from_chars takes no leading '+'; strip one (but not "+-5").
bool StripPlus(std::string_view& aText) {
  if (!aText.empty() && aText.front() == '+') {
    aText.remove_prefix(1);
    // from_chars would accept the "-5" left over from "+-5", so a second sign has to be refused
    // here.
    if (aText.empty() || aText.front() == '+' || aText.front() == '-') return false;
  }
  // Empty text comes back as false, so callers need no check of their own for it.
  return !aText.empty();
}

// An out-of-range floating text either overflows or underflows; which one is
// told by the sign of its exponent.
bool IsUnderflowText(std::string_view aText) {
  // "1e-400" has a '-' right after the 'e' and so underflows; "1e400" has none. The e + 1 test
  // keeps the look-ahead inside the text.
  size_t e = aText.find_first_of("eE");
  return e != std::string_view::npos && e + 1 < aText.size() && aText[e + 1] == '-';
}

// Reads the whole trimmed text as an F, whatever the locale is: "1.5 " gives 1.5, while "1.5x"
// fails. *aResult is written only when the returned code is a success.
template <class F>
nsresult ParseFloating(std::string_view aText, F* aResult) {
  aText = Trim(aText);
  if (!StripPlus(aText)) return NS_ERROR_CANNOT_CONVERT_DATA;
  F value = 0;
  auto [end, ec] = std::from_chars(aText.data(), aText.data() + aText.size(), value);
  // Tested before ec, so malformed text such as "1e999x" counts as no number rather than as a
  // number out of range. On a range error from_chars still points past everything it matched.
  if (end != aText.data() + aText.size()) return NS_ERROR_CANNOT_CONVERT_DATA;
  if (ec == std::errc::result_out_of_range) {
    // Too large is a failure, too small merely becomes zero: "1e400" is refused, and "-1e-400"
    // gives -0 with a success code that records the loss.
    if (!IsUnderflowText(aText)) return NS_ERROR_LOSS_OF_SIGNIFICANT_DATA;
    *aResult = aText.front() == '-' ? -F(0) : F(0);
    return NS_SUCCESS_LOSS_OF_INSIGNIFICANT_DATA;
  }
  if (ec != std::errc()) return NS_ERROR_CANNOT_CONVERT_DATA;
  *aResult = value;
  return NS_OK;
}

// Tries the text as a 64-bit integer first and falls back to a double for anything else, such as
// "1.5", "1e3" or an integer out of 64-bit range. "7" becomes kInt, "9223372036854775808" kUint
// and "18446744073709551616" kDouble.
nsresult ParseNumber(std::string_view aText, Number* aResult) {
  aText = Trim(aText);
  std::string_view digits = aText;
  bool negative = false;
  // The sign is taken off only for the integer attempt; aText keeps it for ParseFloating below,
  // which also turns down "+-5".
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // Starts as false for an empty or sign-only text, which then reaches ParseFloating and fails
  // there.
  bool allDigits = !digits.empty();
  for (char c : digits) allDigits = allDigits && c >= '0' && c <= '9';
  if (allDigits) {
    PRUint64 magnitude = 0;
    // Reports an error when the digits exceed 18446744073709551615, the largest PRUint64.
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (ec == std::errc() && end == digits.data() + digits.size()) {
      // 2^63, one more than the largest PRInt64. It is the magnitude of the smallest one,
      // -9223372036854775808, which has no positive counterpart.
      const PRUint64 kMinMagnitude = PRUint64(1) << 63;
      if (!negative && magnitude <= PRUint64(std::numeric_limits<PRInt64>::max())) {
        *aResult = Number{Number::kInt, PRInt64(magnitude)};
        return NS_OK;
      }
      // Here the value lies above the PRInt64 range but still fits 64 unsigned bits.
      if (!negative) {
        *aResult = Number{Number::kUint, 0, magnitude};
        return NS_OK;
      }
      // The negation is done in unsigned arithmetic, where it cannot overflow: for "-5", 0 - 5
      // wraps to 2^64 - 5, which as a PRInt64 is -5. Negating 2^63 as a signed value would
      // overflow. Larger magnitudes, as in "-9223372036854775809", go on to the double path.
      if (magnitude <= kMinMagnitude) {
        *aResult = Number{Number::kInt, PRInt64(PRUint64(0) - magnitude)};
        return NS_OK;
      }
    }
    // Too long for 64 bits: read as a double like any other number.
  }
  double value = 0;
  nsresult rv = ParseFloating(aText, &value);
  if (NS_FAILED(rv)) return rv;
  *aResult = Number{Number::kDouble, 0, 0, value};
  // rv may be the success code for an underflow, so it is passed on instead of a plain NS_OK.
  return rv;
}

// The UTF-8 text of a string value; false when the value is no string.
bool NarrowTextOf(const nsDiscriminatedUnion& aData, std::string* aText) {
  // Narrow forms are copied byte for byte, CSTRING included, and wide forms are transcoded. *aText
  // is left alone when the result is false, which callers use as their test for a string value.
  switch (aData.mType) {
    case DT::VTYPE_CSTRING:
      *aText = aData.u.mCStringValue->Storage();
      return true;
    case DT::VTYPE_UTF8STRING:
      *aText = aData.u.mUTF8StringValue->Storage();
      return true;
    case DT::VTYPE_CHAR_STR:
    case DT::VTYPE_STRING_SIZE_IS:
      // The stored length is used, not a search for the terminator, so NULs inside the text
      // survive.
      aText->assign(aData.u.str.mStringValue, aData.u.str.mStringLength);
      return true;
    case DT::VTYPE_DOMSTRING:
    case DT::VTYPE_ASTRING: {
      nsCString utf8;
      CopyUTF16toUTF8(*aData.u.mAStringValue, utf8);
      *aText = utf8.Storage();
      return true;
    }
    case DT::VTYPE_WCHAR_STR:
    case DT::VTYPE_WSTRING_SIZE_IS: {
      nsCString utf8;
      CopyUTF16toUTF8(nsString(aData.u.wstr.mWStringValue, aData.u.wstr.mWStringLength), utf8);
      *aText = utf8.Storage();
      return true;
    }
    default:
      return false;
  }
}

// Reads any value that has a numeric meaning. Scalars cannot fail; strings are parsed; VOID,
// EMPTY, IDs, interfaces and arrays are refused because NarrowTextOf has no text for them.
nsresult ToNumber(const nsDiscriminatedUnion& aData, Number* aResult) {
  switch (aData.mType) {
    // SetFromInt8 takes this value as a PRUint8, so the cast brings back the sign: a stored 255
    // means -1.
    case DT::VTYPE_INT8:
      *aResult = Number{Number::kInt, PRInt8(aData.u.mInt8Value)};
      return NS_OK;
    case DT::VTYPE_INT16:
      *aResult = Number{Number::kInt, aData.u.mInt16Value};
      return NS_OK;
    case DT::VTYPE_INT32:
      *aResult = Number{Number::kInt, aData.u.mInt32Value};
      return NS_OK;
    case DT::VTYPE_INT64:
      *aResult = Number{Number::kInt, aData.u.mInt64Value};
      return NS_OK;
    case DT::VTYPE_UINT8:
      *aResult = Number{Number::kUint, 0, aData.u.mUint8Value};
      return NS_OK;
    case DT::VTYPE_UINT16:
      *aResult = Number{Number::kUint, 0, aData.u.mUint16Value};
      return NS_OK;
    case DT::VTYPE_UINT32:
      *aResult = Number{Number::kUint, 0, aData.u.mUint32Value};
      return NS_OK;
    case DT::VTYPE_UINT64:
      *aResult = Number{Number::kUint, 0, aData.u.mUint64Value};
      return NS_OK;
    case DT::VTYPE_FLOAT:
      *aResult = Number{Number::kDouble, 0, 0, double(aData.u.mFloatValue)};
      return NS_OK;
    case DT::VTYPE_DOUBLE:
      *aResult = Number{Number::kDouble, 0, 0, aData.u.mDoubleValue};
      return NS_OK;
    case DT::VTYPE_BOOL:
      *aResult = Number{Number::kInt, aData.u.mBoolValue ? 1 : 0};
      return NS_OK;
    // Read as unsigned, so the character code 0xE9 gives 233 and not -23 where char is signed.
    case DT::VTYPE_CHAR:
      *aResult = Number{Number::kInt, static_cast<unsigned char>(aData.u.mCharValue)};
      return NS_OK;
    case DT::VTYPE_WCHAR:
      *aResult = Number{Number::kInt, PRInt64(aData.u.mWCharValue)};
      return NS_OK;
    default: {
      std::string text;
      if (!NarrowTextOf(aData, &text)) return NS_ERROR_CANNOT_CONVERT_DATA;
      // A NUL inside counted text makes it no number, even if digits come before it.
      if (text.find('\0') != std::string::npos) return NS_ERROR_CANNOT_CONVERT_DATA;
      return ParseNumber(text, aResult);
    }
  }
}

// Narrows a Number to T without wrapping: a value outside T's range is an error, and only a
// dropped fraction is let through, with a success code that says so. For PRUint8, 255 passes, 256
// fails and 3.7 gives 3.
template <class T>
nsresult NumberToInteger(const Number& aNumber, T* aResult) {
  typedef std::numeric_limits<T> L;
  switch (aNumber.mKind) {
    case Number::kInt:
      // L::min() is 0 for unsigned types, so negative integers stop here for them.
      if (aNumber.mInt < PRInt64(L::min())) return NS_ERROR_LOSS_OF_SIGNIFICANT_DATA;
      // Compared as unsigned because the maximum of PRUint64 does not fit a PRInt64. The test for
      // > 0 keeps negative values out of that comparison, where they would look huge.
      if (aNumber.mInt > 0 && PRUint64(aNumber.mInt) > PRUint64(L::max()))
        return NS_ERROR_LOSS_OF_SIGNIFICANT_DATA;
      *aResult = T(aNumber.mInt);
      return NS_OK;
    case Number::kUint:
      if (aNumber.mUint > PRUint64(L::max())) return NS_ERROR_LOSS_OF_SIGNIFICANT_DATA;
      *aResult = T(aNumber.mUint);
      return NS_OK;
    case Number::kDouble: {
      double d = aNumber.mDouble;
      if (std::isnan(d)) return NS_ERROR_LOSS_OF_SIGNIFICANT_DATA;
      double t = std::trunc(d);
      // Bounds are powers of two, exact in a double at every width.
      double upper = std::ldexp(1.0, L::digits);
      // For unsigned types -0.5 still passes: it truncates to -0.0, which is not below 0.0, and
      // becomes 0.
      double lower = L::is_signed ? -upper : 0.0;
      // The upper bound is exclusive. For PRInt8, digits is 7, so t must lie in [-128, 128): 127.9
      // truncates to 127 and passes, 128.0 fails. The PRInt64 maximum, 2^63 - 1, has no exact
      // double, and a <= against it would let 2^63 in.
      if (!(t >= lower && t < upper)) return NS_ERROR_LOSS_OF_SIGNIFICANT_DATA;
      *aResult = T(t);
      return t != d ? NS_SUCCESS_LOSS_OF_INSIGNIFICANT_DATA : NS_OK;
    }
  }
  return NS_ERROR_CANNOT_CONVERT_DATA;
}

// Joins the two steps, value to Number and Number to T, for the integer widths. The result goes
// through a local, so *aResult keeps its old content on failure.
template <class T>
nsresult ConvertInteger(const nsDiscriminatedUnion& aData, T* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  Number n{Number::kInt};
  nsresult rv = ToNumber(aData, &n);
  if (NS_FAILED(rv)) return rv;
  T value{};
  nsresult crv = NumberToInteger(n, &value);
  // A failure here means that the number was read but does not fit T, as with "300" for a PRUint8.
  if (NS_FAILED(crv)) return crv;
  *aResult = value;
  // A text that already lost digits (an underflow) keeps saying so.
  return crv == NS_OK ? rv : crv;
}

// Integers beyond 2^53 may be rounded to a nearby double: 9007199254740993 becomes
// 9007199254740992.
double NumberToDouble(const Number& aNumber) {
  switch (aNumber.mKind) {
    case Number::kInt:
      return double(aNumber.mInt);
    case Number::kUint:
      return double(aNumber.mUint);
    case Number::kDouble:
      break;
  }
  return aNumber.mDouble;
}

// ---------------------------------------------------------------------------
// Text forms

template <class V>
void AppendShortest(std::string& aOut, V aValue) {
  // Large enough for the types passed in: the shortest form of a double takes at most 24
  // characters, and a 64-bit integer at most 20.
  char buf[64];
  // Called without a format, to_chars writes the fewest digits that read back as the same value,
  // and does so whatever the locale.
  auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), aValue);
  if (ec == std::errc()) aOut.append(buf, end);
}

// The UTF-8 text form of any value that has one. VOID and EMPTY give the
// void string.
nsresult ToText(const nsDiscriminatedUnion& aData, nsACString& aResult) {
  // Cases that break leave their text in out for the Assign at the end; cases that return success
  // have written aResult themselves.
  std::string out;
  switch (aData.mType) {
    case DT::VTYPE_INT8:
      // Cast back to signed, so a stored 255 prints as "-1".
      AppendShortest(out, int(PRInt8(aData.u.mInt8Value)));
      break;
    case DT::VTYPE_INT16:
      AppendShortest(out, int(aData.u.mInt16Value));
      break;
    case DT::VTYPE_INT32:
      AppendShortest(out, aData.u.mInt32Value);
      break;
    case DT::VTYPE_INT64:
      AppendShortest(out, aData.u.mInt64Value);
      break;
    case DT::VTYPE_UINT8:
      AppendShortest(out, unsigned(aData.u.mUint8Value));
      break;
    case DT::VTYPE_UINT16:
      AppendShortest(out, unsigned(aData.u.mUint16Value));
      break;
    case DT::VTYPE_UINT32:
      AppendShortest(out, aData.u.mUint32Value);
      break;
    case DT::VTYPE_UINT64:
      AppendShortest(out, aData.u.mUint64Value);
      break;
    case DT::VTYPE_FLOAT:
      // Kept as a float: 0.1f prints as "0.1", while widened to a double it would print as
      // "0.10000000149011612".
      AppendShortest(out, aData.u.mFloatValue);
      break;
    case DT::VTYPE_DOUBLE:
      AppendShortest(out, aData.u.mDoubleValue);
      break;
    case DT::VTYPE_BOOL:
      // Digits rather than words, a form that the numeric conversions can read back.
      out = aData.u.mBoolValue ? "1" : "0";
      break;
    case DT::VTYPE_CHAR: {
      // A CHAR is a Latin-1 character; narrow text is UTF-8.
      nsString wide;
      // The byte 0xE9 becomes the code unit U+00E9 and then the two UTF-8 bytes C3 A9.
      wide.Assign(PRUnichar(static_cast<unsigned char>(aData.u.mCharValue)));
      nsCString utf8;
      CopyUTF16toUTF8(wide, utf8);
      out = utf8.Storage();
      break;
    }
    case DT::VTYPE_WCHAR: {
      nsCString utf8;
      // The single unit has no terminator after it, so the length 1 must be given.
      CopyUTF16toUTF8(nsString(&aData.u.mWCharValue, 1), utf8);
      out = utf8.Storage();
      break;
    }
    case DT::VTYPE_ID:
      out = aData.u.mIDValue.ToString();
      break;
    case DT::VTYPE_VOID:
    case DT::VTYPE_EMPTY:
      aResult.Truncate();
      // The mark is what tells VOID and EMPTY from a stored empty string; ConvertToAString looks
      // for it.
      aResult.SetIsVoid(true);
      return NS_OK;
    // Narrow strings straight into the result: the text is read for every
    // packet written, and a copy through a temporary costs an allocation.
    case DT::VTYPE_CSTRING:
      aResult.Assign(aData.u.mCStringValue->View());
      return NS_OK;
    case DT::VTYPE_UTF8STRING:
      aResult.Assign(aData.u.mUTF8StringValue->View());
      return NS_OK;
    default:
      // What is left with a text form is C strings, counted strings and wide text. Interfaces and
      // arrays have none and fail with aResult untouched.
      if (!NarrowTextOf(aData, &out)) return NS_ERROR_CANNOT_CONVERT_DATA;
      break;
  }
  aResult.Assign(out.data(), PRUint32(out.size()));
  return NS_OK;
}

// ---------------------------------------------------------------------------
// Arrays

size_t ElementSize(PRUint16 aType) {
  // Gives the bytes that one array slot takes, or 0 for a type that cannot be an element, such as
  // ASTRING, a counted string or another array. IDs, strings and interfaces are held as pointers,
  // and CloneArray and FreeArray must treat the same types that way.
  switch (aType) {
    case DT::VTYPE_INT8:
    case DT::VTYPE_UINT8:
      return 1;
    case DT::VTYPE_INT16:
    case DT::VTYPE_UINT16:
      return 2;
    case DT::VTYPE_INT32:
    case DT::VTYPE_UINT32:
      return 4;
    case DT::VTYPE_INT64:
    case DT::VTYPE_UINT64:
      return 8;
    case DT::VTYPE_FLOAT:
      return sizeof(float);
    case DT::VTYPE_DOUBLE:
      return sizeof(double);
    case DT::VTYPE_BOOL:
      return sizeof(PRBool);
    case DT::VTYPE_CHAR:
      return sizeof(char);
    case DT::VTYPE_WCHAR:
      return sizeof(PRUnichar);
    case DT::VTYPE_ID:
    case DT::VTYPE_CHAR_STR:
    case DT::VTYPE_WCHAR_STR:
    case DT::VTYPE_INTERFACE:
    case DT::VTYPE_INTERFACE_IS:
      return sizeof(void*);
    default:
      return 0;
  }
}

// Makes a deep copy of an array: what its slots point at is copied as well, or given a reference
// in the case of interfaces, so that FreeArray can release the copy without touching the source.
// Null slots stay null.
nsresult CloneArray(PRUint16 aType, PRUint32 aCount, const void* aSource, void** aResult) {
  size_t size = ElementSize(aType);
  if (!size) return NS_ERROR_ILLEGAL_VALUE;
  // A null source is accepted for an empty array only.
  if (aCount && !aSource) return NS_ERROR_NULL_POINTER;
  // Keeps size * aCount from wrapping where size_t has 32 bits; with 8-byte elements the limit
  // there is 536870911.
  if (aCount > std::numeric_limits<size_t>::max() / size) return NS_ERROR_OUT_OF_MEMORY;
  void* out = nsMemory::Alloc(size * aCount);
  if (!out) return NS_ERROR_OUT_OF_MEMORY;
  switch (aType) {
    case DT::VTYPE_ID: {
      auto in = static_cast<nsID* const*>(aSource);
      auto dst = static_cast<nsID**>(out);
      for (PRUint32 i = 0; i < aCount; ++i) {
        // The slots are pointers to nsIDs, not nsIDs in a row.
        dst[i] = in[i] ? static_cast<nsID*>(nsMemory::Clone(in[i], sizeof(nsID))) : nullptr;
        if (in[i] && !dst[i]) {
          // Only the slots before i own anything so far, and those after it are still raw memory,
          // so the count passed must be i and not aCount.
          nsVariant::FreeArray(aType, i, out);
          return NS_ERROR_OUT_OF_MEMORY;
        }
      }
      break;
    }
    case DT::VTYPE_CHAR_STR: {
      auto in = static_cast<char* const*>(aSource);
      auto dst = static_cast<char**>(out);
      for (PRUint32 i = 0; i < aCount; ++i) {
        // The + 1 takes the terminator along; it is the only mark of where the copied text ends.
        dst[i] = in[i] ? static_cast<char*>(nsMemory::Clone(in[i], strlen(in[i]) + 1)) : nullptr;
        if (in[i] && !dst[i]) {
          nsVariant::FreeArray(aType, i, out);
          return NS_ERROR_OUT_OF_MEMORY;
        }
      }
      break;
    }
    case DT::VTYPE_WCHAR_STR: {
      auto in = static_cast<PRUnichar* const*>(aSource);
      auto dst = static_cast<PRUnichar**>(out);
      for (PRUint32 i = 0; i < aCount; ++i) {
        // Counted in code units with the terminator: u"ab" gives 3, which makes 6 bytes to clone.
        size_t n = in[i] ? std::char_traits<PRUnichar>::length(in[i]) + 1 : 0;
        dst[i] = in[i] ? static_cast<PRUnichar*>(nsMemory::Clone(in[i], n * sizeof(PRUnichar))) : nullptr;
        if (in[i] && !dst[i]) {
          nsVariant::FreeArray(aType, i, out);
          return NS_ERROR_OUT_OF_MEMORY;
        }
      }
      break;
    }
    case DT::VTYPE_INTERFACE:
    case DT::VTYPE_INTERFACE_IS: {
      auto in = static_cast<nsISupports* const*>(aSource);
      auto dst = static_cast<nsISupports**>(out);
      for (PRUint32 i = 0; i < aCount; ++i) {
        // The objects are shared, not copied. Each non-null slot of the new array owns one
        // reference, which FreeArray later releases.
        dst[i] = in[i];
        if (dst[i]) dst[i]->AddRef();
      }
      break;
    }
    default:
      // Plain values need no more than their bytes. An empty array may come with a null source,
      // which memcpy does not allow.
      if (aCount) memcpy(out, aSource, size * aCount);
      break;
  }
  *aResult = out;
  return NS_OK;
}

// Installs a freshly built union, freeing what the target held before. The
// new value is complete before the old one goes, so a value may be set from
// (a copy of) itself.
nsresult Install(nsDiscriminatedUnion* aData, const nsDiscriminatedUnion& aFresh) {
  // Nothing can fail from here on, which is why a failed set leaves the old value in place. What
  // aFresh owns passes to the target by a plain copy of the struct, so callers must not clean up
  // aFresh as well.
  nsVariant::Cleanup(aData);
  *aData = aFresh;
  return NS_OK;
}

// Builds a new value and installs it: aFill writes the payload into a zeroed union, and only then
// is the tag set that gives it meaning. With a null aData it returns before aFill runs, so no
// reference is taken for nothing.
template <class F>
nsresult SetScalar(nsDiscriminatedUnion* aData, PRUint16 aType, F aFill) {
  if (!aData) return NS_ERROR_NULL_POINTER;
  nsDiscriminatedUnion fresh;
  nsVariant::Initialize(&fresh);
  aFill(fresh);
  fresh.mType = aType;
  return Install(aData, fresh);
}

// Copies aSize bytes and adds a terminator, so the stored text works both as a counted string and
// as a C string. A null aStr is accepted when aSize is 0 and stores an empty string rather than
// null.
nsresult SetNarrow(nsDiscriminatedUnion* aData, PRUint16 aType, const char* aStr, PRUint32 aSize) {
  if (!aData) return NS_ERROR_NULL_POINTER;
  if (!aStr && aSize) return NS_ERROR_NULL_POINTER;
  // Widened before adding 1: in 32 bits a size of 4294967295 would wrap to 0.
  char* copy = static_cast<char*>(nsMemory::Alloc(size_t(aSize) + 1));
  if (!copy) return NS_ERROR_OUT_OF_MEMORY;
  if (aSize) memcpy(copy, aStr, aSize);
  copy[aSize] = '\0';
  nsDiscriminatedUnion fresh;
  nsVariant::Initialize(&fresh);
  fresh.u.str.mStringValue = copy;
  fresh.u.str.mStringLength = aSize;
  fresh.mType = aType;
  return Install(aData, fresh);
}

// The counterpart of SetNarrow for 16-bit text. aSize counts code units, so byte sizes are
// multiplied by sizeof(PRUnichar).
nsresult SetWide(nsDiscriminatedUnion* aData, PRUint16 aType, const PRUnichar* aStr, PRUint32 aSize) {
  if (!aData) return NS_ERROR_NULL_POINTER;
  if (!aStr && aSize) return NS_ERROR_NULL_POINTER;
  auto copy = static_cast<PRUnichar*>(nsMemory::Alloc((size_t(aSize) + 1) * sizeof(PRUnichar)));
  if (!copy) return NS_ERROR_OUT_OF_MEMORY;
  if (aSize) memcpy(copy, aStr, aSize * sizeof(PRUnichar));
  copy[aSize] = 0;
  nsDiscriminatedUnion fresh;
  nsVariant::Initialize(&fresh);
  fresh.u.wstr.mWStringValue = copy;
  fresh.u.wstr.mWStringLength = aSize;
  fresh.mType = aType;
  return Install(aData, fresh);
}

// Returns a terminated copy that the caller must free, or null when memory runs out, in which case
// *aSize is not written. aSize may be null; it receives the length without the terminator.
PRUnichar* CloneWide(const nsAString& aText, PRUint32* aSize) {
  PRUint32 n = aText.Length();
  auto out = static_cast<PRUnichar*>(nsMemory::Alloc((size_t(n) + 1) * sizeof(PRUnichar)));
  if (!out) return nullptr;
  if (n) memcpy(out, aText.BeginReading(), n * sizeof(PRUnichar));
  out[n] = 0;
  if (aSize) *aSize = n;
  return out;
}

// Works as CloneWide does, for bytes. A text of length 0 still gets a buffer with its terminator,
// so null can only mean that memory ran out.
char* CloneNarrow(const nsACString& aText, PRUint32* aSize) {
  PRUint32 n = aText.Length();
  auto out = static_cast<char*>(nsMemory::Alloc(size_t(n) + 1));
  if (!out) return nullptr;
  if (n) memcpy(out, aText.BeginReading(), n);
  out[n] = '\0';
  if (aSize) *aSize = n;
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// The union

nsresult nsVariant::Initialize(nsDiscriminatedUnion* aData) {
  // Not for a union that still owns something: the old pointers are overwritten, not freed.
  // Cleanup is the call for that.
  if (!aData) return NS_ERROR_NULL_POINTER;
  memset(static_cast<void*>(aData), 0, sizeof(*aData));
  // Set by name after the memset, so nothing depends on which tag the value 0 stands for.
  aData->mType = DT::VTYPE_EMPTY;
  return NS_OK;
}

// Frees what the current tag owns and leaves an EMPTY value, so a second call finds nothing to
// free. The tag alone decides which pointer is read, so tag and payload must be changed together.
nsresult nsVariant::Cleanup(nsDiscriminatedUnion* aData) {
  if (!aData) return NS_ERROR_NULL_POINTER;
  switch (aData->mType) {
    // Both kinds use mAStringValue and differ only in the tag.
    case DT::VTYPE_DOMSTRING:
    case DT::VTYPE_ASTRING:
      delete aData->u.mAStringValue;
      break;
    case DT::VTYPE_CSTRING:
      delete aData->u.mCStringValue;
      break;
    case DT::VTYPE_UTF8STRING:
      delete aData->u.mUTF8StringValue;
      break;
    case DT::VTYPE_CHAR_STR:
    case DT::VTYPE_STRING_SIZE_IS:
      nsMemory::Free(aData->u.str.mStringValue);
      break;
    case DT::VTYPE_WCHAR_STR:
    case DT::VTYPE_WSTRING_SIZE_IS:
      nsMemory::Free(aData->u.wstr.mWStringValue);
      break;
    case DT::VTYPE_INTERFACE:
    case DT::VTYPE_INTERFACE_IS:
      // The pointer may be null, since SetFromISupports and SetFromInterface accept a null
      // interface.
      if (aData->u.iface.mInterfaceValue) aData->u.iface.mInterfaceValue->Release();
      break;
    case DT::VTYPE_ARRAY:
      FreeArray(aData->u.array.mArrayType, aData->u.array.mArrayCount, aData->u.array.mArrayValue);
      break;
    // Numbers, characters, IDs and the empty kinds own nothing outside the union.
    default:
      break;
  }
  return Initialize(aData);
}

// Undoes CloneArray: first what the slots own, then the block itself. aCount may be smaller than
// the allocated length, which CloneArray uses to drop a copy it could not finish.
void nsVariant::FreeArray(PRUint16 aType, PRUint32 aCount, void* aPtr) {
  if (!aPtr) return;
  switch (aType) {
    case DT::VTYPE_ID:
    case DT::VTYPE_CHAR_STR:
    case DT::VTYPE_WCHAR_STR: {
      auto p = static_cast<void**>(aPtr);
      for (PRUint32 i = 0; i < aCount; ++i) nsMemory::Free(p[i]);
      break;
    }
    case DT::VTYPE_INTERFACE:
    case DT::VTYPE_INTERFACE_IS: {
      auto p = static_cast<nsISupports**>(aPtr);
      for (PRUint32 i = 0; i < aCount; ++i)
        if (p[i]) p[i]->Release();
      break;
    }
    default:
      break;
  }
  nsMemory::Free(aPtr);
}

// ---------------------------------------------------------------------------
// Conversions

nsresult nsVariant::ConvertToInt8(const nsDiscriminatedUnion& aData, PRUint8* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  // Signed 8-bit values travel in a PRUint8, so the value is range-checked as a PRInt8 and its
  // bits are then handed over: -1 arrives as 255, while 200 is refused.
  PRInt8 value = 0;
  nsresult rv = ConvertInteger(aData, &value);
  if (NS_SUCCEEDED(rv)) *aResult = PRUint8(value);
  return rv;
}

// This and the integer conversions below leave the work to ConvertInteger, which takes the range
// to check from the type of aResult and also handles a null aResult.
nsresult nsVariant::ConvertToInt16(const nsDiscriminatedUnion& aData, PRInt16* aResult) {
  return ConvertInteger(aData, aResult);
}
nsresult nsVariant::ConvertToInt32(const nsDiscriminatedUnion& aData, PRInt32* aResult) {
  return ConvertInteger(aData, aResult);
}
nsresult nsVariant::ConvertToInt64(const nsDiscriminatedUnion& aData, PRInt64* aResult) {
  return ConvertInteger(aData, aResult);
}
nsresult nsVariant::ConvertToUint8(const nsDiscriminatedUnion& aData, PRUint8* aResult) {
  return ConvertInteger(aData, aResult);
}
nsresult nsVariant::ConvertToUint16(const nsDiscriminatedUnion& aData, PRUint16* aResult) {
  return ConvertInteger(aData, aResult);
}
nsresult nsVariant::ConvertToUint32(const nsDiscriminatedUnion& aData, PRUint32* aResult) {
  return ConvertInteger(aData, aResult);
}
nsresult nsVariant::ConvertToUint64(const nsDiscriminatedUnion& aData, PRUint64* aResult) {
  return ConvertInteger(aData, aResult);
}

nsresult nsVariant::ConvertToFloat(const nsDiscriminatedUnion& aData, float* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  if (aData.mType == DT::VTYPE_FLOAT) {
    *aResult = aData.u.mFloatValue;
    return NS_OK;
  }
  // Text is read straight as a float: going through a double could round
  // twice and miss the value that the text names.
  std::string text;
  // True for the string types, so the code after this block sees only scalars and values that
  // ToNumber refuses.
  if (NarrowTextOf(aData, &text)) {
    if (text.find('\0') != std::string::npos) return NS_ERROR_CANNOT_CONVERT_DATA;
    return ParseFloating(text, aResult);
  }
  Number n{Number::kInt};
  nsresult rv = ToNumber(aData, &n);
  if (NS_FAILED(rv)) return rv;
  double d = NumberToDouble(n);
  // Converting a finite double beyond the float range is undefined in C++, so 1e39 has to be
  // stopped before the cast. Infinities and NaN are passed on as such.
  if (std::isfinite(d) && std::fabs(d) > double(std::numeric_limits<float>::max()))
    return NS_ERROR_LOSS_OF_SIGNIFICANT_DATA;
  *aResult = float(d);
  return NS_OK;
}

nsresult nsVariant::ConvertToDouble(const nsDiscriminatedUnion& aData, double* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  // Text straight to a double keeps what an integer reading would drop ("-0").
  std::string text;
  if (NarrowTextOf(aData, &text)) {
    if (text.find('\0') != std::string::npos) return NS_ERROR_CANNOT_CONVERT_DATA;
    return ParseFloating(text, aResult);
  }
  Number n{Number::kInt};
  nsresult rv = ToNumber(aData, &n);
  if (NS_FAILED(rv)) return rv;
  *aResult = NumberToDouble(n);
  return rv;
}

// Any number other than zero is true, and so is NaN. Strings are read as numbers: "0.5" is true,
// "0.0" is false, and a word such as "true" is an error.
nsresult nsVariant::ConvertToBool(const nsDiscriminatedUnion& aData, PRBool* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  if (aData.mType == DT::VTYPE_BOOL) {
    *aResult = aData.u.mBoolValue ? PR_TRUE : PR_FALSE;
    return NS_OK;
  }
  Number n{Number::kInt};
  nsresult rv = ToNumber(aData, &n);
  if (NS_FAILED(rv)) return rv;
  switch (n.mKind) {
    case Number::kInt:
      *aResult = n.mInt != 0;
      break;
    case Number::kUint:
      *aResult = n.mUint != 0;
      break;
    case Number::kDouble:
      *aResult = n.mDouble != 0.0;
      break;
  }
  return NS_OK;
}

// A string is read as a number here, not as a character: "65" gives 'A', while "A" cannot be
// converted. Codes outside 0 to 255 are errors.
nsresult nsVariant::ConvertToChar(const nsDiscriminatedUnion& aData, char* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  if (aData.mType == DT::VTYPE_CHAR) {
    *aResult = aData.u.mCharValue;
    return NS_OK;
  }
  PRUint8 code = 0;
  nsresult rv = ConvertInteger(aData, &code);
  if (NS_SUCCEEDED(rv)) *aResult = char(code);
  return rv;
}

// Follows the same rule as ConvertToChar, with codes up to 65535. A stored WCHAR passes through
// ToNumber with its code unchanged.
nsresult nsVariant::ConvertToWChar(const nsDiscriminatedUnion& aData, PRUnichar* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  PRUint16 code = 0;
  nsresult rv = ConvertInteger(aData, &code);
  if (NS_SUCCEEDED(rv)) *aResult = PRUnichar(code);
  return rv;
}

nsresult nsVariant::ConvertToID(const nsDiscriminatedUnion& aData, nsID* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  switch (aData.mType) {
    case DT::VTYPE_ID:
      *aResult = aData.u.mIDValue;
      return NS_OK;
    // An interface value answers with the ID stored beside it, which SetFromISupports sets to that
    // of nsISupports.
    case DT::VTYPE_INTERFACE:
    case DT::VTYPE_INTERFACE_IS:
      *aResult = aData.u.iface.mInterfaceID;
      return NS_OK;
    default:
      break;
  }
  std::string text;
  // Parse is given a C string, which ends at the first NUL; without this test whatever follows the
  // NUL would go unnoticed.
  if (!NarrowTextOf(aData, &text) || text.find('\0') != std::string::npos)
    return NS_ERROR_CANNOT_CONVERT_DATA;
  // Parsed into a local, so a bad text leaves *aResult alone.
  nsID id{};
  if (!id.Parse(text.c_str())) return NS_ERROR_CANNOT_CONVERT_DATA;
  *aResult = id;
  return NS_OK;
}

// Wide values are assigned directly, which spares them a detour through UTF-8, where an unpaired
// surrogate has no valid form. Other values take their text from ToText and are widened.
nsresult nsVariant::ConvertToAString(const nsDiscriminatedUnion& aData, nsAString& aResult) {
  switch (aData.mType) {
    case DT::VTYPE_DOMSTRING:
    case DT::VTYPE_ASTRING:
      aResult.Assign(*aData.u.mAStringValue);
      return NS_OK;
    case DT::VTYPE_WCHAR_STR:
    case DT::VTYPE_WSTRING_SIZE_IS:
      aResult.Assign(aData.u.wstr.mWStringValue, aData.u.wstr.mWStringLength);
      return NS_OK;
    case DT::VTYPE_WCHAR:
      aResult.Assign(aData.u.mWCharValue);
      return NS_OK;
    case DT::VTYPE_CHAR:
      // One byte is one code unit (Latin-1); it cannot be a UTF-8 sequence.
      aResult.Assign(PRUnichar(static_cast<unsigned char>(aData.u.mCharValue)));
      return NS_OK;
    default:
      break;
  }
  nsCString text;
  nsresult rv = ToText(aData, text);
  if (NS_FAILED(rv)) return rv;
  // The void mark is not part of the characters, so it is set on the wide string by hand.
  if (text.IsVoid()) {
    aResult.Truncate();
    aResult.SetIsVoid(true);
    return NS_OK;
  }
  CopyUTF8toUTF16(text, aResult);
  return NS_OK;
}

nsresult nsVariant::ConvertToACString(const nsDiscriminatedUnion& aData, nsACString& aResult) {
  // ToText writes aResult only once it succeeds.
  return ToText(aData, aResult);
}

nsresult nsVariant::ConvertToAUTF8String(const nsDiscriminatedUnion& aData, nsACString& aResult) {
  // ToText yields the same bytes for both narrow results, so no further transcoding takes place.
  return ConvertToACString(aData, aResult);
}

// Drops the length, so text with NULs inside looks shorter to a caller who has only the pointer.
// The local is needed because the sized form refuses a null aSize.
nsresult nsVariant::ConvertToString(const nsDiscriminatedUnion& aData, char** aResult) {
  PRUint32 size = 0;
  return ConvertToStringWithSize(aData, &size, aResult);
}

nsresult nsVariant::ConvertToWString(const nsDiscriminatedUnion& aData, PRUnichar** aResult) {
  PRUint32 size = 0;
  return ConvertToWStringWithSize(aData, &size, aResult);
}

// The caller gets a terminated copy and must free it. VOID and EMPTY come out as an empty string
// of size 0, not as null. Neither output is written on failure.
nsresult nsVariant::ConvertToStringWithSize(const nsDiscriminatedUnion& aData, PRUint32* aSize,
                                            char** aStr) {
  if (!aSize) return NS_ERROR_NULL_POINTER;
  if (!aStr) return NS_ERROR_NULL_POINTER;
  nsCString text;
  nsresult rv = ConvertToAUTF8String(aData, text);
  if (NS_FAILED(rv)) return rv;
  char* out = CloneNarrow(text, aSize);
  if (!out) return NS_ERROR_OUT_OF_MEMORY;
  *aStr = out;
  return NS_OK;
}

// Keeps the same contract as the narrow form, with *aSize in 16-bit units.
nsresult nsVariant::ConvertToWStringWithSize(const nsDiscriminatedUnion& aData, PRUint32* aSize,
                                             PRUnichar** aStr) {
  if (!aSize) return NS_ERROR_NULL_POINTER;
  if (!aStr) return NS_ERROR_NULL_POINTER;
  nsString text;
  nsresult rv = ConvertToAString(aData, text);
  if (NS_FAILED(rv)) return rv;
  PRUnichar* out = CloneWide(text, aSize);
  if (!out) return NS_ERROR_OUT_OF_MEMORY;
  *aStr = out;
  return NS_OK;
}

nsresult nsVariant::ConvertToISupports(const nsDiscriminatedUnion& aData, nsISupports** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  if (aData.mType != DT::VTYPE_INTERFACE && aData.mType != DT::VTYPE_INTERFACE_IS)
    return NS_ERROR_CANNOT_CONVERT_DATA;
  // A null interface is a valid value and converts to null with success.
  if (!aData.u.iface.mInterfaceValue) {
    *aResult = nullptr;
    return NS_OK;
  }
  // QueryInterface adds the reference that the caller will release. Asking for nsISupports gives
  // the object's identity pointer, whichever interface was stored.
  return aData.u.iface.mInterfaceValue->QueryInterface(NS_GET_IID(nsISupports),
                                                      reinterpret_cast<void**>(aResult));
}

// Hands out a new reference together with a heap copy of the interface ID, which tells the caller
// what *aInterface points at; the caller disposes of both. A null interface still comes with its
// ID.
nsresult nsVariant::ConvertToInterface(const nsDiscriminatedUnion& aData, nsIID** aIID,
                                       void** aInterface) {
  if (!aIID) return NS_ERROR_NULL_POINTER;
  if (!aInterface) return NS_ERROR_NULL_POINTER;
  const nsIID* iid = nullptr;
  switch (aData.mType) {
    case DT::VTYPE_INTERFACE:
      iid = &NS_GET_IID(nsISupports);
      break;
    case DT::VTYPE_INTERFACE_IS:
      iid = &aData.u.iface.mInterfaceID;
      break;
    default:
      return NS_ERROR_CANNOT_CONVERT_DATA;
  }
  // Cloned before QueryInterface, so running out of memory cannot leave a reference behind. If
  // QueryInterface then fails, this copy is freed and the outputs have not been touched yet.
  auto iidCopy = static_cast<nsIID*>(nsMemory::Clone(iid, sizeof(nsIID)));
  if (!iidCopy) return NS_ERROR_OUT_OF_MEMORY;
  void* iface = nullptr;
  if (aData.u.iface.mInterfaceValue) {
    nsresult rv = aData.u.iface.mInterfaceValue->QueryInterface(*iid, &iface);
    if (NS_FAILED(rv)) {
      nsMemory::Free(iidCopy);
      return rv;
    }
  }
  *aIID = iidCopy;
  *aInterface = iface;
  return NS_OK;
}

// The caller receives a deep copy and must free it, including what the slots own. Only aIID may be
// null among the outputs.
nsresult nsVariant::ConvertToArray(const nsDiscriminatedUnion& aData, PRUint16* aType, nsIID* aIID,
                                   PRUint32* aCount, void** aPtr) {
  if (!aType) return NS_ERROR_NULL_POINTER;
  if (!aCount) return NS_ERROR_NULL_POINTER;
  if (!aPtr) return NS_ERROR_NULL_POINTER;
  // EMPTY_ARRAY has no element type, so it reports its own tag as the type, with count 0 and a
  // null pointer.
  if (aData.mType == DT::VTYPE_EMPTY_ARRAY) {
    *aType = DT::VTYPE_EMPTY_ARRAY;
    if (aIID) *aIID = nsIID{};
    *aCount = 0;
    *aPtr = nullptr;
    return NS_OK;
  }
  if (aData.mType != DT::VTYPE_ARRAY) return NS_ERROR_CANNOT_CONVERT_DATA;
  void* copy = nullptr;
  nsresult rv = CloneArray(aData.u.array.mArrayType, aData.u.array.mArrayCount, aData.u.array.mArrayValue,
                           &copy);
  if (NS_FAILED(rv)) return rv;
  *aType = aData.u.array.mArrayType;
  if (aIID) *aIID = aData.u.array.mArrayInterfaceID;
  *aCount = aData.u.array.mArrayCount;
  *aPtr = copy;
  return NS_OK;
}

// ---------------------------------------------------------------------------
// Setting

nsresult nsVariant::SetFromInt8(nsDiscriminatedUnion* aData, PRUint8 aValue) {
  // The scalar setters differ only in the tag and the union field; SetScalar deals with a null
  // aData and with the old value.
  return SetScalar(aData, DT::VTYPE_INT8, [&](nsDiscriminatedUnion& d) { d.u.mInt8Value = aValue; });
}
nsresult nsVariant::SetFromInt16(nsDiscriminatedUnion* aData, PRInt16 aValue) {
  return SetScalar(aData, DT::VTYPE_INT16, [&](nsDiscriminatedUnion& d) { d.u.mInt16Value = aValue; });
}
nsresult nsVariant::SetFromInt32(nsDiscriminatedUnion* aData, PRInt32 aValue) {
  return SetScalar(aData, DT::VTYPE_INT32, [&](nsDiscriminatedUnion& d) { d.u.mInt32Value = aValue; });
}
nsresult nsVariant::SetFromInt64(nsDiscriminatedUnion* aData, PRInt64 aValue) {
  return SetScalar(aData, DT::VTYPE_INT64, [&](nsDiscriminatedUnion& d) { d.u.mInt64Value = aValue; });
}
nsresult nsVariant::SetFromUint8(nsDiscriminatedUnion* aData, PRUint8 aValue) {
  return SetScalar(aData, DT::VTYPE_UINT8, [&](nsDiscriminatedUnion& d) { d.u.mUint8Value = aValue; });
}
nsresult nsVariant::SetFromUint16(nsDiscriminatedUnion* aData, PRUint16 aValue) {
  return SetScalar(aData, DT::VTYPE_UINT16, [&](nsDiscriminatedUnion& d) { d.u.mUint16Value = aValue; });
}
nsresult nsVariant::SetFromUint32(nsDiscriminatedUnion* aData, PRUint32 aValue) {
  return SetScalar(aData, DT::VTYPE_UINT32, [&](nsDiscriminatedUnion& d) { d.u.mUint32Value = aValue; });
}
nsresult nsVariant::SetFromUint64(nsDiscriminatedUnion* aData, PRUint64 aValue) {
  return SetScalar(aData, DT::VTYPE_UINT64, [&](nsDiscriminatedUnion& d) { d.u.mUint64Value = aValue; });
}
nsresult nsVariant::SetFromFloat(nsDiscriminatedUnion* aData, float aValue) {
  return SetScalar(aData, DT::VTYPE_FLOAT, [&](nsDiscriminatedUnion& d) { d.u.mFloatValue = aValue; });
}
nsresult nsVariant::SetFromDouble(nsDiscriminatedUnion* aData, double aValue) {
  return SetScalar(aData, DT::VTYPE_DOUBLE, [&](nsDiscriminatedUnion& d) { d.u.mDoubleValue = aValue; });
}
nsresult nsVariant::SetFromBool(nsDiscriminatedUnion* aData, PRBool aValue) {
  // Stored as exactly PR_TRUE or PR_FALSE, so any non-zero input reads back as PR_TRUE.
  return SetScalar(aData, DT::VTYPE_BOOL,
                   [&](nsDiscriminatedUnion& d) { d.u.mBoolValue = aValue ? PR_TRUE : PR_FALSE; });
}
nsresult nsVariant::SetFromChar(nsDiscriminatedUnion* aData, char aValue) {
  return SetScalar(aData, DT::VTYPE_CHAR, [&](nsDiscriminatedUnion& d) { d.u.mCharValue = aValue; });
}
nsresult nsVariant::SetFromWChar(nsDiscriminatedUnion* aData, PRUnichar aValue) {
  return SetScalar(aData, DT::VTYPE_WCHAR, [&](nsDiscriminatedUnion& d) { d.u.mWCharValue = aValue; });
}
nsresult nsVariant::SetFromID(nsDiscriminatedUnion* aData, const nsID& aValue) {
  return SetScalar(aData, DT::VTYPE_ID, [&](nsDiscriminatedUnion& d) { d.u.mIDValue = aValue; });
}

nsresult nsVariant::SetFromAString(nsDiscriminatedUnion* aData, const nsAString& aValue) {
  // Tested here although SetScalar does so too: by then the copy would exist, and its early return
  // would leak it.
  if (!aData) return NS_ERROR_NULL_POINTER;
  // The copy is made before the old value is freed, so aValue may be the very string that aData
  // holds.
  auto copy = new (std::nothrow) nsString(aValue);
  if (!copy) return NS_ERROR_OUT_OF_MEMORY;
  return SetScalar(aData, DT::VTYPE_ASTRING, [&](nsDiscriminatedUnion& d) { d.u.mAStringValue = copy; });
}

nsresult nsVariant::SetFromDOMString(nsDiscriminatedUnion* aData, const nsAString& aValue) {
  if (!aData) return NS_ERROR_NULL_POINTER;
  auto copy = new (std::nothrow) nsString(aValue);
  if (!copy) return NS_ERROR_OUT_OF_MEMORY;
  // Uses the same storage as an ASTRING; only the tag, which GetDataType reports, tells them
  // apart.
  return SetScalar(aData, DT::VTYPE_DOMSTRING, [&](nsDiscriminatedUnion& d) { d.u.mAStringValue = copy; });
}

nsresult nsVariant::SetFromACString(nsDiscriminatedUnion* aData, const nsACString& aValue) {
  if (!aData) return NS_ERROR_NULL_POINTER;
  auto copy = new (std::nothrow) nsCString(aValue);
  if (!copy) return NS_ERROR_OUT_OF_MEMORY;
  return SetScalar(aData, DT::VTYPE_CSTRING, [&](nsDiscriminatedUnion& d) { d.u.mCStringValue = copy; });
}

nsresult nsVariant::SetFromAUTF8String(nsDiscriminatedUnion* aData, const nsACString& aValue) {
  if (!aData) return NS_ERROR_NULL_POINTER;
  auto copy = new (std::nothrow) nsCString(aValue);
  if (!copy) return NS_ERROR_OUT_OF_MEMORY;
  return SetScalar(aData, DT::VTYPE_UTF8STRING, [&](nsDiscriminatedUnion& d) { d.u.mUTF8StringValue = copy; });
}

nsresult nsVariant::TakeAUTF8String(nsDiscriminatedUnion* aData, nsACString& aValue) {
  if (!aData) return NS_ERROR_NULL_POINTER;
  auto taken = new (std::nothrow) nsCString();
  if (!taken) return NS_ERROR_OUT_OF_MEMORY;
  // Moves the text instead of copying it, leaving aValue with the empty storage of the new string.
  // This comes after the allocation, so a failure leaves aValue intact.
  taken->Storage().swap(aValue.Storage());
  return SetScalar(aData, DT::VTYPE_UTF8STRING, [&](nsDiscriminatedUnion& d) { d.u.mUTF8StringValue = taken; });
}

nsresult nsVariant::SetFromString(nsDiscriminatedUnion* aData, const char* aValue) {
  // Null is refused because strlen needs a string; the sized setters take null together with size
  // 0.
  if (!aValue) return NS_ERROR_NULL_POINTER;
  return SetNarrow(aData, DT::VTYPE_CHAR_STR, aValue, PRUint32(strlen(aValue)));
}

nsresult nsVariant::SetFromWString(nsDiscriminatedUnion* aData, const PRUnichar* aValue) {
  if (!aValue) return NS_ERROR_NULL_POINTER;
  return SetWide(aData, DT::VTYPE_WCHAR_STR, aValue, PRUint32(std::char_traits<PRUnichar>::length(aValue)));
}

nsresult nsVariant::SetFromStringWithSize(nsDiscriminatedUnion* aData, PRUint32 aSize, const char* aStr) {
  // Unlike SetFromString, this keeps NULs inside the text, since the length is given and not
  // measured.
  return SetNarrow(aData, DT::VTYPE_STRING_SIZE_IS, aStr, aSize);
}

nsresult nsVariant::SetFromWStringWithSize(nsDiscriminatedUnion* aData, PRUint32 aSize,
                                           const PRUnichar* aStr) {
  return SetWide(aData, DT::VTYPE_WSTRING_SIZE_IS, aStr, aSize);
}

nsresult nsVariant::SetFromISupports(nsDiscriminatedUnion* aData, nsISupports* aValue) {
  return SetScalar(aData, DT::VTYPE_INTERFACE, [&](nsDiscriminatedUnion& d) {
    // The new reference is taken before Install releases the old one, so setting a variant to the
    // object it already holds cannot destroy that object in between.
    if (aValue) aValue->AddRef();
    d.u.iface.mInterfaceValue = aValue;
    d.u.iface.mInterfaceID = NS_GET_IID(nsISupports);
  });
}

nsresult nsVariant::SetFromInterface(nsDiscriminatedUnion* aData, const nsIID& aIID, nsISupports* aValue) {
  return SetScalar(aData, DT::VTYPE_INTERFACE_IS, [&](nsDiscriminatedUnion& d) {
    if (aValue) aValue->AddRef();
    d.u.iface.mInterfaceValue = aValue;
    // The object is not asked for this interface now; the ID is stored as given, and
    // ConvertToInterface queries for it later.
    d.u.iface.mInterfaceID = aIID;
  });
}

nsresult nsVariant::SetFromArray(nsDiscriminatedUnion* aData, PRUint16 aType, const nsIID* aIID,
                                 PRUint32 aCount, void* aPtr) {
  if (!aData) return NS_ERROR_NULL_POINTER;
  // Elements of this type need their interface named. For VTYPE_INTERFACE it is taken to be
  // nsISupports, whatever aIID says.
  if (aType == DT::VTYPE_INTERFACE_IS && !aIID) return NS_ERROR_NULL_POINTER;
  void* copy = nullptr;
  nsresult rv = CloneArray(aType, aCount, aPtr, &copy);
  if (NS_FAILED(rv)) return rv;
  // The installed union now owns copy. aData is known not to be null, so this step cannot fail and
  // leak it.
  return SetScalar(aData, DT::VTYPE_ARRAY, [&](nsDiscriminatedUnion& d) {
    d.u.array.mArrayType = aType;
    d.u.array.mArrayCount = aCount;
    d.u.array.mArrayValue = copy;
    d.u.array.mArrayInterfaceID = aType == DT::VTYPE_INTERFACE ? NS_GET_IID(nsISupports)
                                  : aIID                       ? *aIID
                                                               : nsIID{};
  });
}

nsresult nsVariant::SetToVoid(nsDiscriminatedUnion* aData) {
  // There is nothing to fill in: the kinds without a payload are a zeroed union and differ by the
  // tag alone.
  return SetScalar(aData, DT::VTYPE_VOID, [](nsDiscriminatedUnion&) {});
}
nsresult nsVariant::SetToEmpty(nsDiscriminatedUnion* aData) {
  return SetScalar(aData, DT::VTYPE_EMPTY, [](nsDiscriminatedUnion&) {});
}
nsresult nsVariant::SetToEmptyArray(nsDiscriminatedUnion* aData) {
  return SetScalar(aData, DT::VTYPE_EMPTY_ARRAY, [](nsDiscriminatedUnion&) {});
}

// Copies any nsIVariant, not only an nsVariant, through its public getters and keeps its type. The
// value is fetched into locals before anything is set, so the source may be the variant that owns
// aData, and a failing getter leaves the old value in place.
nsresult nsVariant::SetFromVariant(nsDiscriminatedUnion* aData, nsIVariant* aValue) {
  if (!aData) return NS_ERROR_NULL_POINTER;
  if (!aValue) return NS_ERROR_INVALID_ARG;
  PRUint16 type = 0;
  nsresult rv = aValue->GetDataType(&type);
  if (NS_FAILED(rv)) return rv;

// Reads the value with the getter of its own type into a local, then sets it.
#define OV_COPY_SCALAR(_vtype, _ctype, _get, _set) \
  case DT::_vtype: {                               \
    _ctype v{};                                    \
    rv = aValue->_get(&v);                         \
    if (NS_FAILED(rv)) return rv;                  \
    return _set(aData, v);                         \
  }

  switch (type) {
    // Each of these lines expands to a whole case that returns, so none needs a break.
    OV_COPY_SCALAR(VTYPE_INT8, PRUint8, GetAsInt8, SetFromInt8)
    OV_COPY_SCALAR(VTYPE_INT16, PRInt16, GetAsInt16, SetFromInt16)
    OV_COPY_SCALAR(VTYPE_INT32, PRInt32, GetAsInt32, SetFromInt32)
    OV_COPY_SCALAR(VTYPE_INT64, PRInt64, GetAsInt64, SetFromInt64)
    OV_COPY_SCALAR(VTYPE_UINT8, PRUint8, GetAsUint8, SetFromUint8)
    OV_COPY_SCALAR(VTYPE_UINT16, PRUint16, GetAsUint16, SetFromUint16)
    OV_COPY_SCALAR(VTYPE_UINT32, PRUint32, GetAsUint32, SetFromUint32)
    OV_COPY_SCALAR(VTYPE_UINT64, PRUint64, GetAsUint64, SetFromUint64)
    OV_COPY_SCALAR(VTYPE_FLOAT, float, GetAsFloat, SetFromFloat)
    OV_COPY_SCALAR(VTYPE_DOUBLE, double, GetAsDouble, SetFromDouble)
    OV_COPY_SCALAR(VTYPE_BOOL, PRBool, GetAsBool, SetFromBool)
    OV_COPY_SCALAR(VTYPE_CHAR, char, GetAsChar, SetFromChar)
    OV_COPY_SCALAR(VTYPE_WCHAR, PRUnichar, GetAsWChar, SetFromWChar)
    OV_COPY_SCALAR(VTYPE_ID, nsID, GetAsID, SetFromID)
#undef OV_COPY_SCALAR

    case DT::VTYPE_DOMSTRING:
    case DT::VTYPE_ASTRING: {
      nsString v;
      // Read with the getter that matches the type and stored under the same tag, so the copy
      // reports the same type as its source.
      rv = type == DT::VTYPE_DOMSTRING ? aValue->GetAsDOMString(v) : aValue->GetAsAString(v);
      if (NS_FAILED(rv)) return rv;
      return type == DT::VTYPE_DOMSTRING ? SetFromDOMString(aData, v) : SetFromAString(aData, v);
    }
    case DT::VTYPE_CSTRING: {
      nsCString v;
      rv = aValue->GetAsACString(v);
      if (NS_FAILED(rv)) return rv;
      return SetFromACString(aData, v);
    }
    case DT::VTYPE_UTF8STRING: {
      nsCString v;
      rv = aValue->GetAsAUTF8String(v);
      if (NS_FAILED(rv)) return rv;
      return SetFromAUTF8String(aData, v);
    }
    case DT::VTYPE_CHAR_STR:
    case DT::VTYPE_STRING_SIZE_IS: {
      char* v = nullptr;
      PRUint32 size = 0;
      rv = aValue->GetAsStringWithSize(&size, &v);
      if (NS_FAILED(rv)) return rv;
      // SetFromString refuses null and measures the text itself, so a null becomes an empty
      // string. The counted form passes the size on and keeps NULs inside the text.
      rv = type == DT::VTYPE_CHAR_STR ? SetFromString(aData, v ? v : "")
                                      : SetFromStringWithSize(aData, size, v);
      // The setter made its own copy, so the getter's is freed whether or not setting succeeded.
      nsMemory::Free(v);
      return rv;
    }
    case DT::VTYPE_WCHAR_STR:
    case DT::VTYPE_WSTRING_SIZE_IS: {
      PRUnichar* v = nullptr;
      PRUint32 size = 0;
      rv = aValue->GetAsWStringWithSize(&size, &v);
      if (NS_FAILED(rv)) return rv;
      rv = type == DT::VTYPE_WCHAR_STR ? SetFromWString(aData, v ? v : u"")
                                       : SetFromWStringWithSize(aData, size, v);
      nsMemory::Free(v);
      return rv;
    }
    case DT::VTYPE_INTERFACE: {
      nsISupports* v = nullptr;
      rv = aValue->GetAsISupports(&v);
      if (NS_FAILED(rv)) return rv;
      rv = SetFromISupports(aData, v);
      // SetFromISupports took a reference of its own; this gives back the one that the getter
      // returned.
      if (v) v->Release();
      return rv;
    }
    case DT::VTYPE_INTERFACE_IS: {
      nsIID* iid = nullptr;
      void* v = nullptr;
      rv = aValue->GetAsInterface(&iid, &v);
      if (NS_FAILED(rv)) return rv;
      // The void pointer is taken as an nsISupports with its address unchanged, which works
      // because an XPCOM interface begins with its nsISupports part.
      rv = SetFromInterface(aData, iid ? *iid : NS_GET_IID(nsISupports), static_cast<nsISupports*>(v));
      if (v) static_cast<nsISupports*>(v)->Release();
      nsMemory::Free(iid);
      return rv;
    }
    case DT::VTYPE_ARRAY: {
      PRUint16 elementType = 0;
      // Here the getter writes the ID into a local, while GetAsInterface above allocates one that
      // must be freed.
      nsIID iid{};
      PRUint32 count = 0;
      void* ptr = nullptr;
      rv = aValue->GetAsArray(&elementType, &iid, &count, &ptr);
      if (NS_FAILED(rv)) return rv;
      // The getter handed over a copy of its own: keep it as it is.
      return SetScalar(aData, DT::VTYPE_ARRAY, [&](nsDiscriminatedUnion& d) {
        d.u.array.mArrayType = elementType;
        d.u.array.mArrayCount = count;
        d.u.array.mArrayValue = ptr;
        d.u.array.mArrayInterfaceID = iid;
      });
    }
    case DT::VTYPE_VOID:
      return SetToVoid(aData);
    case DT::VTYPE_EMPTY:
      return SetToEmpty(aData);
    case DT::VTYPE_EMPTY_ARRAY:
      return SetToEmptyArray(aData);
    // A type without a case of its own is refused before aData is touched.
    default:
      return NS_ERROR_CANNOT_CONVERT_DATA;
  }
}

// ---------------------------------------------------------------------------
// The component

nsVariant::nsVariant() : mWritable(true) { Initialize(&mData); }

// Frees the held text or array, or releases the held interface, along with the variant.
nsVariant::~nsVariant() { Cleanup(&mData); }

NS_IMPL_ISUPPORTS(nsVariant, nsIWritableVariant, nsIVariant)

NS_IMETHODIMP nsVariant::GetDataType(PRUint16* aDataType) {
  if (!aDataType) return NS_ERROR_NULL_POINTER;
  *aDataType = mData.mType;
  return NS_OK;
}

// The getters convert anew on each call and leave the stored value and its type as they are.
NS_IMETHODIMP nsVariant::GetAsInt8(PRUint8* aResult) { return ConvertToInt8(mData, aResult); }
NS_IMETHODIMP nsVariant::GetAsInt16(PRInt16* aResult) { return ConvertToInt16(mData, aResult); }
NS_IMETHODIMP nsVariant::GetAsInt32(PRInt32* aResult) { return ConvertToInt32(mData, aResult); }
NS_IMETHODIMP nsVariant::GetAsInt64(PRInt64* aResult) { return ConvertToInt64(mData, aResult); }
NS_IMETHODIMP nsVariant::GetAsUint8(PRUint8* aResult) { return ConvertToUint8(mData, aResult); }
NS_IMETHODIMP nsVariant::GetAsUint16(PRUint16* aResult) { return ConvertToUint16(mData, aResult); }
NS_IMETHODIMP nsVariant::GetAsUint32(PRUint32* aResult) { return ConvertToUint32(mData, aResult); }
NS_IMETHODIMP nsVariant::GetAsUint64(PRUint64* aResult) { return ConvertToUint64(mData, aResult); }
NS_IMETHODIMP nsVariant::GetAsFloat(float* aResult) { return ConvertToFloat(mData, aResult); }
NS_IMETHODIMP nsVariant::GetAsDouble(double* aResult) { return ConvertToDouble(mData, aResult); }
NS_IMETHODIMP nsVariant::GetAsBool(PRBool* aResult) { return ConvertToBool(mData, aResult); }
NS_IMETHODIMP nsVariant::GetAsChar(char* aResult) { return ConvertToChar(mData, aResult); }
NS_IMETHODIMP nsVariant::GetAsWChar(PRUnichar* aResult) { return ConvertToWChar(mData, aResult); }
NS_IMETHODIMP nsVariant::GetAsID(nsID* aResult) { return ConvertToID(mData, aResult); }
NS_IMETHODIMP nsVariant::GetAsAString(nsAString& aResult) { return ConvertToAString(mData, aResult); }
// Both wide string kinds read back through the same conversion, so either getter serves either
// type.
NS_IMETHODIMP nsVariant::GetAsDOMString(nsAString& aResult) { return ConvertToAString(mData, aResult); }
NS_IMETHODIMP nsVariant::GetAsACString(nsACString& aResult) { return ConvertToACString(mData, aResult); }
NS_IMETHODIMP nsVariant::GetAsAUTF8String(nsACString& aResult) {
  return ConvertToAUTF8String(mData, aResult);
}
NS_IMETHODIMP nsVariant::GetAsString(char** aResult) { return ConvertToString(mData, aResult); }
NS_IMETHODIMP nsVariant::GetAsWString(PRUnichar** aResult) { return ConvertToWString(mData, aResult); }
NS_IMETHODIMP nsVariant::GetAsISupports(nsISupports** aResult) { return ConvertToISupports(mData, aResult); }
NS_IMETHODIMP nsVariant::GetAsInterface(nsIID** aIID, void** aInterface) {
  return ConvertToInterface(mData, aIID, aInterface);
}
NS_IMETHODIMP nsVariant::GetAsArray(PRUint16* aType, nsIID* aIID, PRUint32* aCount, void** aPtr) {
  return ConvertToArray(mData, aType, aIID, aCount, aPtr);
}
NS_IMETHODIMP nsVariant::GetAsStringWithSize(PRUint32* aSize, char** aStr) {
  return ConvertToStringWithSize(mData, aSize, aStr);
}
NS_IMETHODIMP nsVariant::GetAsWStringWithSize(PRUint32* aSize, PRUnichar** aStr) {
  return ConvertToWStringWithSize(mData, aSize, aStr);
}

NS_IMETHODIMP nsVariant::GetWritable(PRBool* aWritable) {
  if (!aWritable) return NS_ERROR_NULL_POINTER;
  *aWritable = mWritable ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP nsVariant::SetWritable(PRBool aWritable) {
  // A one-way switch: once it is false, asking for true fails, while setting false again succeeds.
  // Since the setters below test it first, the value of a read-only variant stays as it is until
  // the variant is destroyed.
  if (!mWritable && aWritable) return NS_ERROR_FAILURE;
  mWritable = aWritable;
  return NS_OK;
}

// Writes a setter with one argument. It turns down a read-only variant before anything changes and
// otherwise hands mData to the static function, which replaces the old value.
#define OV_WRITABLE_SETTER(_method, _argtype, _static)                \
  NS_IMETHODIMP nsVariant::_method(_argtype aValue) {               \
    if (!mWritable) return NS_ERROR_OBJECT_IS_IMMUTABLE;            \
    return _static(&mData, aValue);                                 \
  }

// In the last entry the method and the static function share the name SetFromVariant and are told
// apart by their number of arguments.
OV_WRITABLE_SETTER(SetAsInt8, PRUint8, SetFromInt8)
OV_WRITABLE_SETTER(SetAsInt16, PRInt16, SetFromInt16)
OV_WRITABLE_SETTER(SetAsInt32, PRInt32, SetFromInt32)
OV_WRITABLE_SETTER(SetAsInt64, PRInt64, SetFromInt64)
OV_WRITABLE_SETTER(SetAsUint8, PRUint8, SetFromUint8)
OV_WRITABLE_SETTER(SetAsUint16, PRUint16, SetFromUint16)
OV_WRITABLE_SETTER(SetAsUint32, PRUint32, SetFromUint32)
OV_WRITABLE_SETTER(SetAsUint64, PRUint64, SetFromUint64)
OV_WRITABLE_SETTER(SetAsFloat, float, SetFromFloat)
OV_WRITABLE_SETTER(SetAsDouble, double, SetFromDouble)
OV_WRITABLE_SETTER(SetAsBool, PRBool, SetFromBool)
OV_WRITABLE_SETTER(SetAsChar, char, SetFromChar)
OV_WRITABLE_SETTER(SetAsWChar, PRUnichar, SetFromWChar)
OV_WRITABLE_SETTER(SetAsID, const nsID&, SetFromID)
OV_WRITABLE_SETTER(SetAsAString, const nsAString&, SetFromAString)
OV_WRITABLE_SETTER(SetAsDOMString, const nsAString&, SetFromDOMString)
OV_WRITABLE_SETTER(SetAsACString, const nsACString&, SetFromACString)
OV_WRITABLE_SETTER(SetAsAUTF8String, const nsACString&, SetFromAUTF8String)
OV_WRITABLE_SETTER(SetAsString, const char*, SetFromString)
OV_WRITABLE_SETTER(SetAsWString, const PRUnichar*, SetFromWString)
OV_WRITABLE_SETTER(SetAsISupports, nsISupports*, SetFromISupports)
OV_WRITABLE_SETTER(SetFromVariant, nsIVariant*, SetFromVariant)
#undef OV_WRITABLE_SETTER

NS_IMETHODIMP nsVariant::SetAsInterface(const nsIID& aIID, void* aValue) {
  // Setters with several arguments or none do not fit the macro, so from here on they repeat its
  // test by hand.
  if (!mWritable) return NS_ERROR_OBJECT_IS_IMMUTABLE;
  // The caller must pass an interface pointer and not the address of the implementing object,
  // since the two may differ when a class has several bases.
  return SetFromInterface(&mData, aIID, static_cast<nsISupports*>(aValue));
}

NS_IMETHODIMP nsVariant::SetAsArray(PRUint16 aType, const nsIID* aIID, PRUint32 aCount, void* aPtr) {
  if (!mWritable) return NS_ERROR_OBJECT_IS_IMMUTABLE;
  // The array is cloned, so the caller keeps ownership of aPtr and what its slots point at.
  return SetFromArray(&mData, aType, aIID, aCount, aPtr);
}

NS_IMETHODIMP nsVariant::SetAsStringWithSize(PRUint32 aSize, const char* aStr) {
  if (!mWritable) return NS_ERROR_OBJECT_IS_IMMUTABLE;
  return SetFromStringWithSize(&mData, aSize, aStr);
}

NS_IMETHODIMP nsVariant::SetAsWStringWithSize(PRUint32 aSize, const PRUnichar* aStr) {
  if (!mWritable) return NS_ERROR_OBJECT_IS_IMMUTABLE;
  return SetFromWStringWithSize(&mData, aSize, aStr);
}

NS_IMETHODIMP nsVariant::SetAsVoid() {
  if (!mWritable) return NS_ERROR_OBJECT_IS_IMMUTABLE;
  // Drops the old value at once but leaves the variant writable.
  return SetToVoid(&mData);
}

NS_IMETHODIMP nsVariant::SetAsEmpty() {
  if (!mWritable) return NS_ERROR_OBJECT_IS_IMMUTABLE;
  return SetToEmpty(&mData);
}

NS_IMETHODIMP nsVariant::SetAsEmptyArray() {
  if (!mWritable) return NS_ERROR_OBJECT_IS_IMMUTABLE;
  return SetToEmptyArray(&mData);
}

// Defines nsVariantConstructor, which the registration below names, so it has to come first.
NS_GENERIC_FACTORY_CONSTRUCTOR(nsVariant)
NS_PLATFORM_COMPONENT(Variant, "Variant", NS_VARIANT_CID, NS_VARIANT_CONTRACTID, nsVariantConstructor);
