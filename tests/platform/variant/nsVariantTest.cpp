/*
 * Exercises the variant's conversion rules, ownership rules and read-only switch through its COM
 * interface, and near the end through static functions on a bare union. Values are put in by
 * Setter objects, small stored calls that tables pair with an expected type code, text or result
 * code, while ReadAs turns a typed read into text so that one table can hold many targets. Counted
 * makes its reference count visible, which lets the tests see when a variant takes or drops an
 * object. Raw pointers handed out by getters belong to the test and are given back with
 * nsMemory::Free, Release or nsVariant::FreeArray. Only the last test starts XPCOM; the others
 * construct nsVariant directly.
 */
#include "nsVariant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsMemory.h"
#include "nsXPCOM.h"

namespace {

typedef nsIDataType DT;
// Lambdas with different captures have different types, so std::function is what lets them share
// one array. The setter's own nsresult is passed on, which keeps a failed store apart from a
// failed read.
typedef std::function<nsresult(nsIWritableVariant*)> Setter;

// Uses plain new instead of the component manager, so it works before NS_InitXPCOM2 has run. The
// returned nsCOMPtr holds the reference that keeps the variant alive.
nsCOMPtr<nsIWritableVariant> NewVariant() { return nsCOMPtr<nsIWritableVariant>(new nsVariant()); }

// An object that shows how many references others hold on it.
class Counted final : public nsISupports {
 public:
  // Declares AddRef, Release and QueryInterface together with the mRefCnt member that Count()
  // reads.
  NS_DECL_ISUPPORTS
  nsrefcnt Count() const { return mRefCnt; }

 private:
  // Private, so that objects end through Release alone; a stack instance or a stray delete does
  // not compile.
  ~Counted() = default;
};
NS_IMPL_ISUPPORTS(Counted, nsISupports)

const nsID kSomeID = {0x5bcc83ae, 0x3d7c, 0x4eaa, {0x96, 0xce, 0x30, 0x85, 0x49, 0xe5, 0xba, 0xa4}};

// Reads the variant as the target type and gives the value as decimal
// text (booleans as 0/1), so that one table covers every numeric target.
nsresult ReadAs(nsIVariant* aVariant, PRUint16 aTarget, std::string* aText) {
  // Starts as an error so that a target with no case below comes back as a failed read, in
  // addition to the failure the default branch records.
  nsresult rv = NS_ERROR_UNEXPECTED;
  switch (aTarget) {
    case DT::VTYPE_INT8: {
      // The getter delivers a signed byte in an unsigned variable, hence the cast back before
      // printing: -128 arrives as 128 and must be shown as "-128".
      PRUint8 v = 0;
      rv = aVariant->GetAsInt8(&v);
      *aText = std::to_string(int(PRInt8(v)));
      break;
    }
    case DT::VTYPE_INT16: {
      PRInt16 v = 0;
      rv = aVariant->GetAsInt16(&v);
      *aText = std::to_string(v);
      break;
    }
    case DT::VTYPE_INT32: {
      PRInt32 v = 0;
      rv = aVariant->GetAsInt32(&v);
      *aText = std::to_string(v);
      break;
    }
    case DT::VTYPE_INT64: {
      PRInt64 v = 0;
      rv = aVariant->GetAsInt64(&v);
      *aText = std::to_string(v);
      break;
    }
    case DT::VTYPE_UINT8: {
      PRUint8 v = 0;
      rv = aVariant->GetAsUint8(&v);
      *aText = std::to_string(unsigned(v));
      break;
    }
    case DT::VTYPE_UINT16: {
      PRUint16 v = 0;
      rv = aVariant->GetAsUint16(&v);
      *aText = std::to_string(v);
      break;
    }
    case DT::VTYPE_UINT32: {
      PRUint32 v = 0;
      rv = aVariant->GetAsUint32(&v);
      *aText = std::to_string(v);
      break;
    }
    case DT::VTYPE_UINT64: {
      PRUint64 v = 0;
      rv = aVariant->GetAsUint64(&v);
      *aText = std::to_string(v);
      break;
    }
    case DT::VTYPE_BOOL: {
      // Neither 0 nor 1, so a getter that reports success without writing shows up as "7". The raw
      // number is printed, which also means that a true value has to arrive as exactly 1.
      PRBool v = 7;
      rv = aVariant->GetAsBool(&v);
      *aText = std::to_string(v);
      break;
    }
    case DT::VTYPE_CHAR: {
      // The text is the character itself, not its code: a stored 66 gives "B".
      char v = 0;
      rv = aVariant->GetAsChar(&v);
      *aText = std::string(1, v);
      break;
    }
    case DT::VTYPE_WCHAR: {
      // Printed as the number of the code unit, unlike CHAR, because a 16-bit unit need not fit in
      // a char.
      PRUnichar v = 0;
      rv = aVariant->GetAsWChar(&v);
      *aText = std::to_string(unsigned(v));
      break;
    }
    case DT::VTYPE_UTF8STRING: {
      // A void string and an empty one both have no characters, so the void one gets a marker of
      // its own. Storage() is compared at its full length, which keeps embedded NULs in the
      // result.
      nsCString v;
      rv = aVariant->GetAsAUTF8String(v);
      *aText = v.IsVoid() ? "<void>" : v.Storage();
      break;
    }
    default:
      ADD_FAILURE() << "no reader for type " << aTarget;
  }
  // Without this a failed read would still carry the starting value, such as "0" for an integer.
  // Rows that expect a failure therefore give "" as their value.
  if (NS_FAILED(rv)) aText->clear();
  return rv;
}

// SetAsInt8 takes the byte unsigned, so -5 is passed as 251; the conversion table checks that it
// still reads back as -5.
Setter Int8(PRInt8 v) { return [v](nsIWritableVariant* w) { return w->SetAsInt8(PRUint8(v)); }; }
Setter Int16(PRInt16 v) { return [v](nsIWritableVariant* w) { return w->SetAsInt16(v); }; }
Setter Int32(PRInt32 v) { return [v](nsIWritableVariant* w) { return w->SetAsInt32(v); }; }
Setter Int64(PRInt64 v) { return [v](nsIWritableVariant* w) { return w->SetAsInt64(v); }; }
Setter Uint8(PRUint8 v) { return [v](nsIWritableVariant* w) { return w->SetAsUint8(v); }; }
Setter Uint32(PRUint32 v) { return [v](nsIWritableVariant* w) { return w->SetAsUint32(v); }; }
Setter Uint64(PRUint64 v) { return [v](nsIWritableVariant* w) { return w->SetAsUint64(v); }; }
Setter Float(float v) { return [v](nsIWritableVariant* w) { return w->SetAsFloat(v); }; }
Setter Double(double v) { return [v](nsIWritableVariant* w) { return w->SetAsDouble(v); }; }
Setter Bool(bool v) { return [v](nsIWritableVariant* w) { return w->SetAsBool(v ? PR_TRUE : PR_FALSE); }; }
Setter Char(char v) { return [v](nsIWritableVariant* w) { return w->SetAsChar(v); }; }
Setter WChar(PRUnichar v) { return [v](nsIWritableVariant* w) { return w->SetAsWChar(v); }; }
// Captures the pointer, not the characters, so the text has to outlive the setter; string literals
// do. The nsCString is built without a length and so ends at the first NUL. Use Sized for text
// that contains one.
Setter Utf8(const char* v) {
  return [v](nsIWritableVariant* w) { return w->SetAsAUTF8String(nsCString(v)); };
}
Setter CStr(const char* v) { return [v](nsIWritableVariant* w) { return w->SetAsString(v); }; }
Setter AStr(const char16_t* v) { return [v](nsIWritableVariant* w) { return w->SetAsAString(nsString(v)); }; }
Setter DomStr(const char16_t* v) {
  return [v](nsIWritableVariant* w) { return w->SetAsDOMString(nsString(v)); };
}
Setter WStr(const char16_t* v) { return [v](nsIWritableVariant* w) { return w->SetAsWString(v); }; }
// Note the swapped order: the interface method wants the size first. The explicit size lets the
// text hold NULs or stop early, as in Sized("7x", 1), which stores just "7".
Setter Sized(const char* v, PRUint32 n) {
  return [v, n](nsIWritableVariant* w) { return w->SetAsStringWithSize(n, v); };
}
// VOID and EMPTY are separate type codes although both read as the void string, so tests that must
// tell them apart have to look at the type.
Setter Void() { return [](nsIWritableVariant* w) { return w->SetAsVoid(); }; }
Setter Empty() { return [](nsIWritableVariant* w) { return w->SetAsEmpty(); }; }
Setter Id() { return [](nsIWritableVariant* w) { return w->SetAsID(kSomeID); }; }
Setter Object() {
  return [](nsIWritableVariant* w) {
    // The local pointer lets go when the lambda returns; from then on the variant's own reference
    // is what keeps the object alive.
    nsCOMPtr<nsISupports> o(new Counted());
    return w->SetAsISupports(o);
  };
}

// One store followed by one read. The store has to succeed; rv and value describe the read only,
// with value in the format ReadAs produces for the target.
struct ConversionCase {
  const char* name;
  Setter set;
  PRUint16 target;
  nsresult rv;
  std::string value;  // empty when the read fails
};

constexpr nsresult kOK = NS_OK;
// The source is a number, but one outside the target's range, such as 300 for UINT8.
constexpr nsresult kLoss = NS_ERROR_LOSS_OF_SIGNIFICANT_DATA;
// A success code: the read delivers a value with its fraction cut off, so 12.5 gives 12.
// NS_SUCCEEDED accepts it, which is why the tests compare exact codes.
constexpr nsresult kFraction = NS_SUCCESS_LOSS_OF_INSIGNIFICANT_DATA;
// The source has no meaning as the target type at all, such as "abc" or an ID read as INT32.
constexpr nsresult kCannot = NS_ERROR_CANNOT_CONVERT_DATA;

TEST(nsVariantTest, ConversionTable) {
  // Exactly representable as a double and one more than the largest PRInt64, so it must be refused
  // for INT64 while its negative, the smallest PRInt64, must pass. The largest PRInt64 itself
  // rounds up to this value when turned into a double, so a range check done in doubles has to
  // exclude the bound.
  const double kTwo63 = std::ldexp(1.0, 63);
  // Fractions are cut toward zero before the range is judged: 127.9 fits INT8 as 127, -2.5 gives
  // -2, and -1.5 as UINT32 fails because -1 is left. BOOL does not go through that cut, so 0.5 is
  // true. The literal in the NUL row is split in two because "\01" would be read as a single octal
  // escape; its three bytes are '7', NUL and '1'.
  const ConversionCase cases[] = {
      // Text read as numbers.
      {"string 12 as INT32", Utf8("12"), DT::VTYPE_INT32, kOK, "12"},
      {"spaced string as INT32", Utf8(" \t12\n"), DT::VTYPE_INT32, kOK, "12"},
      {"signed string as INT32", Utf8("+5"), DT::VTYPE_INT32, kOK, "5"},
      {"two signs", Utf8("+-5"), DT::VTYPE_INT32, kCannot, ""},
      {"trailing junk", Utf8("12abc"), DT::VTYPE_INT32, kCannot, ""},
      {"junk", Utf8("abc"), DT::VTYPE_INT32, kCannot, ""},
      {"empty text", Utf8(""), DT::VTYPE_INT32, kCannot, ""},
      {"hex text", Utf8("0x10"), DT::VTYPE_INT32, kCannot, ""},
      {"exponent text", Utf8("1e3"), DT::VTYPE_INT32, kOK, "1000"},
      {"fraction text", Utf8("12.5"), DT::VTYPE_INT32, kFraction, "12"},
      {"negative text as unsigned", Utf8("-1"), DT::VTYPE_UINT32, kLoss, ""},
      {"char string", CStr("42"), DT::VTYPE_INT16, kOK, "42"},
      {"wide string", WStr(u"-42"), DT::VTYPE_INT16, kOK, "-42"},
      {"AString", AStr(u"300"), DT::VTYPE_UINT16, kOK, "300"},
      {"DOMString", DomStr(u"7"), DT::VTYPE_UINT8, kOK, "7"},
      {"sized string stops at its size", Sized("7x", 1), DT::VTYPE_INT32, kOK, "7"},
      {"sized string with a NUL", Sized("7\0" "1", 3), DT::VTYPE_INT32, kCannot, ""},
      // 64-bit bounds, in text and as values, never through a double.
      {"INT64 max text", Utf8("9223372036854775807"), DT::VTYPE_INT64, kOK, "9223372036854775807"},
      {"INT64 max + 1 text", Utf8("9223372036854775808"), DT::VTYPE_INT64, kLoss, ""},
      {"INT64 max + 1 text as UINT64", Utf8("9223372036854775808"), DT::VTYPE_UINT64, kOK,
       "9223372036854775808"},
      {"INT64 min text", Utf8("-9223372036854775808"), DT::VTYPE_INT64, kOK, "-9223372036854775808"},
      {"UINT64 max text", Utf8("18446744073709551615"), DT::VTYPE_UINT64, kOK, "18446744073709551615"},
      {"UINT64 max + 1 text", Utf8("18446744073709551616"), DT::VTYPE_UINT64, kLoss, ""},
      {"INT64 max", Int64(std::numeric_limits<PRInt64>::max()), DT::VTYPE_UINT64, kOK, "9223372036854775807"},
      {"INT64 min", Int64(std::numeric_limits<PRInt64>::min()), DT::VTYPE_INT64, kOK, "-9223372036854775808"},
      {"INT64 min as INT32", Int64(std::numeric_limits<PRInt64>::min()), DT::VTYPE_INT32, kLoss, ""},
      {"UINT64 max as INT64", Uint64(std::numeric_limits<PRUint64>::max()), DT::VTYPE_INT64, kLoss, ""},
      {"UINT64 max", Uint64(std::numeric_limits<PRUint64>::max()), DT::VTYPE_UINT64, kOK,
       "18446744073709551615"},
      {"UINT64 2^63+1 as INT64", Uint64((PRUint64(1) << 63) + 1), DT::VTYPE_INT64, kLoss, ""},
      // Integer ranges.
      {"INT32 300 as UINT8", Int32(300), DT::VTYPE_UINT8, kLoss, ""},
      {"INT32 255 as UINT8", Int32(255), DT::VTYPE_UINT8, kOK, "255"},
      {"INT32 -128 as INT8", Int32(-128), DT::VTYPE_INT8, kOK, "-128"},
      {"INT32 -129 as INT8", Int32(-129), DT::VTYPE_INT8, kLoss, ""},
      {"INT8 -1 as UINT8", Int8(-1), DT::VTYPE_UINT8, kLoss, ""},
      {"INT8 -5 as INT64", Int8(-5), DT::VTYPE_INT64, kOK, "-5"},
      {"INT32 -1 as UINT64", Int32(-1), DT::VTYPE_UINT64, kLoss, ""},
      {"INT64 -1 as UINT32", Int64(-1), DT::VTYPE_UINT32, kLoss, ""},
      {"UINT32 max as INT32", Uint32(0xFFFFFFFFu), DT::VTYPE_INT32, kLoss, ""},
      {"UINT8 200 as INT8", Uint8(200), DT::VTYPE_INT8, kLoss, ""},
      {"INT16 -32768 as INT16", Int16(-32768), DT::VTYPE_INT16, kOK, "-32768"},
      // Floating values read as integers.
      {"DOUBLE 2.5 as INT32", Double(2.5), DT::VTYPE_INT32, kFraction, "2"},
      {"DOUBLE -2.5 as INT32", Double(-2.5), DT::VTYPE_INT32, kFraction, "-2"},
      {"DOUBLE 3 as INT32", Double(3.0), DT::VTYPE_INT32, kOK, "3"},
      {"DOUBLE 1e10 as INT32", Double(1e10), DT::VTYPE_INT32, kLoss, ""},
      {"DOUBLE NaN as INT32", Double(std::nan("")), DT::VTYPE_INT32, kLoss, ""},
      {"DOUBLE 2^63 as INT64", Double(kTwo63), DT::VTYPE_INT64, kLoss, ""},
      {"DOUBLE -2^63 as INT64", Double(-kTwo63), DT::VTYPE_INT64, kOK, "-9223372036854775808"},
      {"DOUBLE 2^63 as UINT64", Double(kTwo63), DT::VTYPE_UINT64, kOK, "9223372036854775808"},
      {"DOUBLE 2^64 as UINT64", Double(std::ldexp(1.0, 64)), DT::VTYPE_UINT64, kLoss, ""},
      {"DOUBLE -1.5 as UINT32", Double(-1.5), DT::VTYPE_UINT32, kLoss, ""},
      {"FLOAT 1.5 as INT16", Float(1.5f), DT::VTYPE_INT16, kFraction, "1"},
      {"DOUBLE 127.9 as INT8", Double(127.9), DT::VTYPE_INT8, kFraction, "127"},
      // BOOL, CHAR and WCHAR as numbers and back.
      {"BOOL true as INT32", Bool(true), DT::VTYPE_INT32, kOK, "1"},
      {"BOOL false as UINT64", Bool(false), DT::VTYPE_UINT64, kOK, "0"},
      {"CHAR A as INT32", Char('A'), DT::VTYPE_INT32, kOK, "65"},
      {"WCHAR 0x263A as UINT8", WChar(0x263A), DT::VTYPE_UINT8, kLoss, ""},
      {"WCHAR 0x263A as UINT16", WChar(0x263A), DT::VTYPE_UINT16, kOK, "9786"},
      {"INT32 66 as CHAR", Int32(66), DT::VTYPE_CHAR, kOK, "B"},
      {"INT32 256 as CHAR", Int32(256), DT::VTYPE_CHAR, kLoss, ""},
      {"INT32 -1 as WCHAR", Int32(-1), DT::VTYPE_WCHAR, kLoss, ""},
      // Text to BOOL: a number, true when not zero.
      {"string 1 as BOOL", Utf8("1"), DT::VTYPE_BOOL, kOK, "1"},
      {"string 0 as BOOL", Utf8("0"), DT::VTYPE_BOOL, kOK, "0"},
      {"string 2 as BOOL", Utf8("2"), DT::VTYPE_BOOL, kOK, "1"},
      {"string 0.0 as BOOL", Utf8("0.0"), DT::VTYPE_BOOL, kOK, "0"},
      {"string true as BOOL", Utf8("true"), DT::VTYPE_BOOL, kCannot, ""},
      {"INT32 0 as BOOL", Int32(0), DT::VTYPE_BOOL, kOK, "0"},
      {"DOUBLE 0.5 as BOOL", Double(0.5), DT::VTYPE_BOOL, kOK, "1"},
      {"UINT64 2^63 as BOOL", Uint64(PRUint64(1) << 63), DT::VTYPE_BOOL, kOK, "1"},
      // Values to text.
      {"BOOL true as text", Bool(true), DT::VTYPE_UTF8STRING, kOK, "1"},
      {"BOOL false as text", Bool(false), DT::VTYPE_UTF8STRING, kOK, "0"},
      {"INT8 -5 as text", Int8(-5), DT::VTYPE_UTF8STRING, kOK, "-5"},
      {"INT64 min as text", Int64(std::numeric_limits<PRInt64>::min()), DT::VTYPE_UTF8STRING, kOK,
       "-9223372036854775808"},
      {"UINT64 max as text", Uint64(std::numeric_limits<PRUint64>::max()), DT::VTYPE_UTF8STRING, kOK,
       "18446744073709551615"},
      {"DOUBLE 0.1 as text", Double(0.1), DT::VTYPE_UTF8STRING, kOK, "0.1"},
      {"DOUBLE 1e21 as text", Double(1e21), DT::VTYPE_UTF8STRING, kOK, "1e+21"},
      {"FLOAT 0.1 as text", Float(0.1f), DT::VTYPE_UTF8STRING, kOK, "0.1"},
      {"CHAR as text", Char('x'), DT::VTYPE_UTF8STRING, kOK, "x"},
      {"Latin-1 CHAR as UTF-8 text", Char('\xE9'), DT::VTYPE_UTF8STRING, kOK, "\xC3\xA9"},
      {"WCHAR as text", WChar(0x00E9), DT::VTYPE_UTF8STRING, kOK, "\xC3\xA9"},
      {"wide text as UTF-8", AStr(u"\u00E9t\u00E9"), DT::VTYPE_UTF8STRING, kOK, "\xC3\xA9t\xC3\xA9"},
      {"ID as text", Id(), DT::VTYPE_UTF8STRING, kOK, "{5bcc83ae-3d7c-4eaa-96ce-308549e5baa4}"},
      // VOID, EMPTY and other kinds.
      {"VOID as text", Void(), DT::VTYPE_UTF8STRING, kOK, "<void>"},
      {"EMPTY as text", Empty(), DT::VTYPE_UTF8STRING, kOK, "<void>"},
      {"VOID as INT32", Void(), DT::VTYPE_INT32, kCannot, ""},
      {"EMPTY as BOOL", Empty(), DT::VTYPE_BOOL, kCannot, ""},
      {"ID as INT32", Id(), DT::VTYPE_INT32, kCannot, ""},
      {"interface as INT32", Object(), DT::VTYPE_INT32, kCannot, ""},
      {"interface as text", Object(), DT::VTYPE_UTF8STRING, kCannot, ""},
  };
  for (const ConversionCase& c : cases) {
    nsCOMPtr<nsIWritableVariant> v = NewVariant();
    // A store that fails ends the whole test, since the read after it would mean nothing. The
    // checks on the read are EXPECTs, so one bad row does not hide the rest.
    ASSERT_EQ(c.set(v), NS_OK) << c.name;
    std::string text;
    // The exact code matters here: kFraction and kOK both count as success but say different
    // things about the value.
    EXPECT_EQ(ReadAs(v, c.target, &text), c.rv) << c.name;
    EXPECT_EQ(text, c.value) << c.name;
  }
}

// Setters that hold the same text must still leave different type codes: "a" is VTYPE_CHAR_STR
// through SetAsString, VTYPE_STRING_SIZE_IS with a size and VTYPE_UTF8STRING through
// SetAsAUTF8String. SetFromVariant and the getters' callers rely on that code to know the stored
// form.
TEST(nsVariantTest, TypeCodesOfEachSetter) {
  const struct {
    Setter set;
    PRUint16 type;
  } cases[] = {
      {Int8(1), DT::VTYPE_INT8},      {Int16(1), DT::VTYPE_INT16},       {Int32(1), DT::VTYPE_INT32},
      {Int64(1), DT::VTYPE_INT64},    {Uint8(1), DT::VTYPE_UINT8},       {Uint32(1), DT::VTYPE_UINT32},
      {Uint64(1), DT::VTYPE_UINT64},  {Float(1), DT::VTYPE_FLOAT},       {Double(1), DT::VTYPE_DOUBLE},
      {Bool(true), DT::VTYPE_BOOL},   {Char('a'), DT::VTYPE_CHAR},       {WChar(u'a'), DT::VTYPE_WCHAR},
      {Void(), DT::VTYPE_VOID},       {Id(), DT::VTYPE_ID},              {DomStr(u"a"), DT::VTYPE_DOMSTRING},
      {CStr("a"), DT::VTYPE_CHAR_STR}, {WStr(u"a"), DT::VTYPE_WCHAR_STR}, {Object(), DT::VTYPE_INTERFACE},
      {Sized("a", 1), DT::VTYPE_STRING_SIZE_IS},                         {Utf8("a"), DT::VTYPE_UTF8STRING},
      {AStr(u"a"), DT::VTYPE_ASTRING}, {Empty(), DT::VTYPE_EMPTY},
      {[](nsIWritableVariant* w) { return w->SetAsACString(nsCString("a")); }, DT::VTYPE_CSTRING},
      {[](nsIWritableVariant* w) { return w->SetAsWStringWithSize(1, u"a"); }, DT::VTYPE_WSTRING_SIZE_IS},
      {[](nsIWritableVariant* w) { return w->SetAsEmptyArray(); }, DT::VTYPE_EMPTY_ARRAY},
  };
  PRUint16 fresh = 0;
  // A variant nobody has set is EMPTY, not VOID. The temporary stays alive until the call has
  // finished.
  ASSERT_EQ(NewVariant()->GetDataType(&fresh), NS_OK);
  EXPECT_EQ(fresh, DT::VTYPE_EMPTY);
  for (const auto& c : cases) {
    nsCOMPtr<nsIWritableVariant> v = NewVariant();
    // Rows have no names, so the expected type code identifies the one that failed.
    ASSERT_EQ(c.set(v), NS_OK) << c.type;
    PRUint16 type = 0;
    ASSERT_EQ(v->GetDataType(&type), NS_OK);
    EXPECT_EQ(type, c.type);
  }
}

TEST(nsVariantTest, DoublesAndFloatsRoundTripThroughTextBitExact) {
  // Chosen for what a text form can lose: values with no exact binary form (0.1, 1/3), the sign of
  // zero, the smallest subnormal (5e-324), the smallest normal and largest finite values, and the
  // infinities. 9007199254740993 is 2^53 + 1, which the compiler already rounds to
  // 9007199254740992, so the value tested is that neighbour.
  const double doubles[] = {0.1,
                            1.0 / 3.0,
                            -0.0,
                            5e-324,
                            std::numeric_limits<double>::min(),
                            std::numeric_limits<double>::max(),
                            -123456789.123456789,
                            9007199254740993.0,
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity()};
  for (double d : doubles) {
    nsCOMPtr<nsIWritableVariant> v = NewVariant();
    ASSERT_EQ(v->SetAsDouble(d), NS_OK);
    nsCString text;
    ASSERT_EQ(v->GetAsAUTF8String(text), NS_OK);
    // A second variant that only ever sees the text, so the double read from it must come from
    // parsing and not from the number stored first.
    nsCOMPtr<nsIWritableVariant> back = NewVariant();
    ASSERT_EQ(back->SetAsAUTF8String(text), NS_OK);
    double again = 0;
    ASSERT_EQ(back->GetAsDouble(&again), NS_OK) << text.get();
    // Compares bytes because == treats 0.0 and -0.0 as equal and would miss a lost sign. NaN is
    // left to another test, as its bits need not survive.
    EXPECT_EQ(std::memcmp(&d, &again, sizeof d), 0) << text.get();
  }
  const float floats[] = {0.1f, 1.0f / 3.0f, std::numeric_limits<float>::denorm_min(),
                          std::numeric_limits<float>::max(), 16777217.0f, -0.0f};
  // A float's text needs only enough digits to pick out that float. 0.1f is about 0.10000000149 as
  // a double, yet the conversion table wants "0.1" for it, and reading "0.1" as a float must land
  // on the same bits.
  for (float f : floats) {
    nsCOMPtr<nsIWritableVariant> v = NewVariant();
    ASSERT_EQ(v->SetAsFloat(f), NS_OK);
    nsString text;  // through UTF-16 this time
    ASSERT_EQ(v->GetAsAString(text), NS_OK);
    nsCOMPtr<nsIWritableVariant> back = NewVariant();
    ASSERT_EQ(back->SetAsAString(text), NS_OK);
    float again = 0;
    ASSERT_EQ(back->GetAsFloat(&again), NS_OK);
    EXPECT_EQ(std::memcmp(&f, &again, sizeof f), 0) << NS_ConvertUTF16toUTF8(text).get();
  }
  // The text of 0.1 is the short one, not the 17-digit expansion.
  nsCOMPtr<nsIWritableVariant> v = NewVariant();
  v->SetAsDouble(0.1);
  nsCString text;
  v->GetAsACString(text);
  // The round trip above would also succeed with a longer text such as 0.10000000000000001, so the
  // characters themselves are compared.
  EXPECT_STREQ(text.get(), "0.1");
}

TEST(nsVariantTest, FloatingEdgesOfTextAndNarrowing) {
  // Too large and too small are treated differently. 1e400 exceeds the largest double (about
  // 1.8e308) and is an error, while 1e-400 lies below the smallest subnormal and succeeds as 0
  // with kFraction. Digits may be missing on one side of the point, but not after an exponent
  // mark.
  const struct {
    const char* text;
    nsresult rv;
    double value;
  } cases[] = {
      {"1e400", kLoss, 0},
      {"-1e400", kLoss, 0},
      {"1e-400", kFraction, 0.0},
      {"inf", kOK, std::numeric_limits<double>::infinity()},
      {"-inf", kOK, -std::numeric_limits<double>::infinity()},
      {".5", kOK, 0.5},
      {"5.", kOK, 5.0},
      {"1e", kCannot, 0},
      {"--1", kCannot, 0},
  };
  for (const auto& c : cases) {
    nsCOMPtr<nsIWritableVariant> v = NewVariant();
    v->SetAsAUTF8String(nsCString(c.text));
    // No row expects -1, so a read that succeeds without writing is noticed.
    double d = -1;
    EXPECT_EQ(v->GetAsDouble(&d), c.rv) << c.text;
    // True for kFraction as well, so the zero delivered for 1e-400 is checked too.
    if (NS_SUCCEEDED(c.rv)) {
      EXPECT_EQ(d, c.value) << c.text;
    }
  }
  // Kept out of the table because NaN never equals itself, and the comparison there would fail
  // even for a correct read.
  nsCOMPtr<nsIWritableVariant> nan = NewVariant();
  nan->SetAsAUTF8String(nsCString("nan"));
  double d = 0;
  ASSERT_EQ(nan->GetAsDouble(&d), NS_OK);
  EXPECT_TRUE(std::isnan(d));

  // A double beyond the float range refuses to narrow; one inside it narrows.
  nsCOMPtr<nsIWritableVariant> big = NewVariant();
  // Far above the largest float, about 3.4e38, so narrowing has no finite result to give.
  big->SetAsDouble(1e300);
  float f = 0;
  EXPECT_EQ(big->GetAsFloat(&f), kLoss);
  // The same variant takes a new value after the refused read. 0.5 is exact in both types, so the
  // plain comparison below is valid.
  big->SetAsDouble(0.5);
  EXPECT_EQ(big->GetAsFloat(&f), NS_OK);
  EXPECT_EQ(f, 0.5f);
}

TEST(nsVariantTest, StringFormsConvertBetweenEncodings) {
  nsCOMPtr<nsIWritableVariant> v = NewVariant();
  // Five bytes of UTF-8 for three characters, which makes a size counted in the wrong unit easy to
  // spot.
  ASSERT_EQ(v->SetAsAUTF8String(nsCString("\xC3\xA9t\xC3\xA9")), NS_OK);
  nsString wide;
  ASSERT_EQ(v->GetAsAString(wide), NS_OK);
  EXPECT_TRUE(wide.Equals(u"\u00E9t\u00E9"));

  PRUnichar* w = nullptr;
  PRUint32 size = 0;
  ASSERT_EQ(v->GetAsWStringWithSize(&size, &w), NS_OK);
  // Counted in UTF-16 units, not in the five bytes stored.
  EXPECT_EQ(size, 3u);
  // Built without the size on purpose: it reads up to a terminator, so the buffer must end in a
  // NUL beyond the reported three units.
  EXPECT_EQ(std::u16string(w), u"\u00E9t\u00E9");
  // The getter allocates and the caller frees, with the XPCOM allocator and not with delete or
  // free.
  nsMemory::Free(w);

  // A sized string keeps an embedded NUL and its exact length.
  ASSERT_EQ(v->SetAsStringWithSize(3, "a\0b"), NS_OK);
  char* s = nullptr;
  ASSERT_EQ(v->GetAsStringWithSize(&size, &s), NS_OK);
  EXPECT_EQ(size, 3u);
  // The size has to be passed here; std::string(s) alone would stop at the NUL and yield just "a".
  EXPECT_EQ(std::string(s, size), std::string("a\0b", 3));
  nsMemory::Free(s);

  // VOID reads as the void string in every string form that can say so,
  // and as an empty buffer in the others.
  ASSERT_EQ(v->SetAsVoid(), NS_OK);
  nsString voidWide;
  ASSERT_EQ(v->GetAsAString(voidWide), NS_OK);
  EXPECT_TRUE(voidWide.IsVoid());
  // s was freed above and is overwritten here. A plain char pointer has no void flag, so the
  // result is an allocated empty string, not null, and needs freeing like any other.
  ASSERT_EQ(v->GetAsString(&s), NS_OK);
  EXPECT_STREQ(s, "");
  nsMemory::Free(s);

  // Text reads as an ID in either form nsID accepts.
  ASSERT_EQ(v->SetAsAString(nsString(u"5bcc83ae-3d7c-4eaa-96ce-308549e5baa4")), NS_OK);
  // The text was given without braces, while an ID converted to text comes out with them; both
  // must parse.
  nsID id{};
  ASSERT_EQ(v->GetAsID(&id), NS_OK);
  EXPECT_TRUE(id.Equals(kSomeID));
  ASSERT_EQ(v->SetAsString("not an id"), NS_OK);
  // Storing text that is no ID is fine. The failure belongs to the read that asks for one.
  EXPECT_EQ(v->GetAsID(&id), kCannot);
  // A null pointer is refused when it is stored; it does not turn into an empty or void string.
  EXPECT_EQ(v->SetAsString(nullptr), NS_ERROR_NULL_POINTER);
}

// Text is read into the caller's string as it is: what it held before,
// void or not, never shows through, and a value without text leaves it.
TEST(nsVariantTest, NarrowTextReplacesWhatTheResultHeld) {
  auto acString = [](nsIWritableVariant* w) { return w->SetAsACString(nsCString("narrow")); };
  // The UTF-8 string type does not remember that its source was void: the row below expects a
  // plain empty string back. VTYPE_VOID is the way to store a void value.
  auto voidUtf8 = [](nsIWritableVariant* w) {
    nsCString none;
    none.SetIsVoid(true);
    return w->SetAsAUTF8String(none);
  };
  struct Case {
    const char* name;
    Setter set;
    nsresult rv;
    const char* text;  // null: the void string; unused when the read fails
  } cases[] = {
      {"UTF-8 string", Utf8("\xC3\xA9t\xC3\xA9"), NS_OK, "\xC3\xA9t\xC3\xA9"},
      {"empty UTF-8 string", Utf8(""), NS_OK, ""},
      {"void UTF-8 string", voidUtf8, NS_OK, ""},
      {"C string", acString, NS_OK, "narrow"},
      {"char string", CStr("chars"), NS_OK, "chars"},
      {"sized string", Sized("a\0b", 3), NS_OK, nullptr},
      {"wide string", AStr(u"wide"), NS_OK, "wide"},
      {"number", Uint32(4294967295u), NS_OK, "4294967295"},
      {"void", Void(), NS_OK, nullptr},
      {"object", Object(), kCannot, nullptr},
  };
  for (const Case& c : cases) {
    nsCOMPtr<nsIWritableVariant> v = NewVariant();
    ASSERT_EQ(c.set(v), NS_OK) << c.name;
    // Four reads per row, with two getters and two starting states, all on the same variant, so
    // reading must not alter the stored value.
    for (bool voidBefore : {false, true}) {
      for (int form = 0; form < 2; ++form) {
        // Longer than any text in the table, so a tail left over from the old content would show
        // in the comparison.
        nsCString result("what was there before, longer than the text read");
        result.SetIsVoid(voidBefore);
        // Taken after SetIsVoid, so it records exactly the state the getter is handed.
        const nsCString before = result;
        nsresult rv = form == 0 ? v->GetAsAUTF8String(result) : v->GetAsACString(result);
        SCOPED_TRACE(std::string(c.name) + (form == 0 ? " as UTF-8" : " as C string") +
                     (voidBefore ? ", result void before" : ""));
        EXPECT_EQ(rv, c.rv);
        if (NS_FAILED(c.rv)) {
          EXPECT_EQ(result.Storage(), before.Storage());
          EXPECT_EQ(result.IsVoid(), before.IsVoid());
        } else if (!c.text && std::string(c.name) == "sized string") {
          // This row cannot carry its text in the table, because a const char* would end at the
          // NUL; it is picked out by name instead. Its branch must come before the one for null
          // text, or the row would be expected to read as void.
          EXPECT_EQ(result.Storage(), std::string("a\0b", 3));
          EXPECT_FALSE(result.IsVoid());
        } else if (!c.text) {
          // Being void is not enough: the old characters have to be gone as well.
          EXPECT_TRUE(result.IsVoid());
          EXPECT_EQ(result.Storage(), "");
        } else {
          EXPECT_EQ(result.Storage(), c.text);
          EXPECT_FALSE(result.IsVoid());
        }
      }
    }
  }
}

TEST(nsVariantTest, InterfaceValuesKeepTheirObjectAndIID) {
  nsRefPtr<Counted> obj = new Counted();
  // The baseline for the counts below: one reference, held by obj.
  ASSERT_EQ(obj->Count(), 1u);
  {
    nsCOMPtr<nsIWritableVariant> v = NewVariant();
    ASSERT_EQ(v->SetAsISupports(obj), NS_OK);
    EXPECT_EQ(obj->Count(), 2u) << "the variant holds a reference";

    nsCOMPtr<nsISupports> out;
    // getter_AddRefs lets the getter write an already counted pointer into out, which then
    // releases it. No further AddRef is due.
    ASSERT_EQ(v->GetAsISupports(getter_AddRefs(out)), NS_OK);
    EXPECT_TRUE(SameCOMIdentity(out, obj));
    // Dropped now because out lives to the end of the block, and the count of 1 expected after
    // overwriting allows for no reference but obj's.
    out = nullptr;

    // Two results, both owned by the caller: an allocated IID and a counted interface pointer. The
    // void pointer has to be cast to the interface the IID names before Release can be called on
    // it.
    nsIID* iid = nullptr;
    void* iface = nullptr;
    ASSERT_EQ(v->GetAsInterface(&iid, &iface), NS_OK);
    EXPECT_TRUE(iid->Equals(NS_GET_IID(nsISupports)));
    EXPECT_EQ(iface, static_cast<nsISupports*>(obj.get()));
    static_cast<nsISupports*>(iface)->Release();
    nsMemory::Free(iid);

    ASSERT_EQ(v->SetAsInt32(1), NS_OK);
    EXPECT_EQ(obj->Count(), 1u) << "overwriting releases the object";
    // Stores the object again so that the end of the block has a reference to release.
    ASSERT_EQ(v->SetAsISupports(obj), NS_OK);
  }
  EXPECT_EQ(obj->Count(), 1u) << "destruction releases the object";

  // INTERFACE_IS keeps the IID it was given and reads back through it.
  nsCOMPtr<nsIWritableVariant> inner = NewVariant();
  inner->SetAsInt32(5);
  nsCOMPtr<nsIWritableVariant> v = NewVariant();
  // The pointer is cast to the very interface the IID names. It comes back as void*, and the casts
  // below are valid only if the two agree.
  ASSERT_EQ(v->SetAsInterface(NS_GET_IID(nsIVariant), static_cast<nsIVariant*>(inner.get())), NS_OK);
  PRUint16 type = 0;
  v->GetDataType(&type);
  EXPECT_EQ(type, DT::VTYPE_INTERFACE_IS);
  nsIID* iid = nullptr;
  void* iface = nullptr;
  ASSERT_EQ(v->GetAsInterface(&iid, &iface), NS_OK);
  EXPECT_TRUE(iid->Equals(NS_GET_IID(nsIVariant)));
  PRInt32 five = 0;
  static_cast<nsIVariant*>(iface)->GetAsInt32(&five);
  EXPECT_EQ(five, 5);
  static_cast<nsIVariant*>(iface)->Release();
  nsMemory::Free(iid);
  nsID asId{};
  // A value with an interface in it reads as an ID by giving its IID.
  ASSERT_EQ(v->GetAsID(&asId), NS_OK);
  EXPECT_TRUE(asId.Equals(NS_GET_IID(nsIVariant)));

  // A null interface is a value too.
  ASSERT_EQ(v->SetAsISupports(nullptr), NS_OK);
  nsCOMPtr<nsISupports> none;
  // Success with a null pointer, unlike the last read in this test, where an integer holds no
  // interface and the answer is kCannot.
  EXPECT_EQ(v->GetAsISupports(getter_AddRefs(none)), NS_OK);
  EXPECT_FALSE(none);
  ASSERT_EQ(v->SetAsInt32(1), NS_OK);
  EXPECT_EQ(v->GetAsISupports(getter_AddRefs(none)), kCannot);
}

TEST(nsVariantTest, ArraysAreDeepCopies) {
  PRInt32 numbers[] = {1, -2, 3};
  nsCOMPtr<nsIWritableVariant> v = NewVariant();
  // The IID argument may be null for element types that need none; INTERFACE_IS is refused without
  // one further down.
  ASSERT_EQ(v->SetAsArray(DT::VTYPE_INT32, nullptr, 3, numbers), NS_OK);
  numbers[0] = 99;  // the variant kept its own copy
  PRUint16 type = 0;
  nsIID iid{};
  PRUint32 count = 0;
  void* ptr = nullptr;
  ASSERT_EQ(v->GetAsArray(&type, &iid, &count, &ptr), NS_OK);
  EXPECT_EQ(type, DT::VTYPE_INT32);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(static_cast<PRInt32*>(ptr)[0], 1);
  EXPECT_EQ(static_cast<PRInt32*>(ptr)[1], -2);
  // The array returned is a separate copy owned by the caller. Type and count go along because a
  // void pointer tells nothing about its elements.
  nsVariant::FreeArray(type, count, ptr);

  // A writable array, so that the change to a[0] below can show that the characters were copied
  // and not just the pointers to them.
  char a[] = "alpha";
  char* strings[] = {a, nullptr};
  ASSERT_EQ(v->SetAsArray(DT::VTYPE_CHAR_STR, nullptr, 2, strings), NS_OK);
  a[0] = 'X';
  ASSERT_EQ(v->GetAsArray(&type, &iid, &count, &ptr), NS_OK);
  EXPECT_STREQ(static_cast<char**>(ptr)[0], "alpha");
  // A null entry stays null and does not become an empty string.
  EXPECT_EQ(static_cast<char**>(ptr)[1], nullptr);
  nsVariant::FreeArray(type, count, ptr);

  nsRefPtr<Counted> obj = new Counted();
  nsISupports* objects[] = {obj.get()};
  ASSERT_EQ(v->SetAsArray(DT::VTYPE_INTERFACE, nullptr, 1, objects), NS_OK);
  // Interface elements are not cloned: the array holds a counted reference to the same object, and
  // replacing the array gives it back.
  EXPECT_EQ(obj->Count(), 2u);
  ASSERT_EQ(v->SetAsEmptyArray(), NS_OK);
  EXPECT_EQ(obj->Count(), 1u);
  // An empty array is a successful read with count 0 and a null pointer, so there is nothing to
  // free afterwards.
  ASSERT_EQ(v->GetAsArray(&type, &iid, &count, &ptr), NS_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(ptr, nullptr);

  nsString unsupported;
  EXPECT_EQ(v->SetAsArray(DT::VTYPE_ASTRING, nullptr, 1, &unsupported), NS_ERROR_ILLEGAL_VALUE);
  // INTERFACE_IS elements need an IID to say what they are, so the null one is an error here
  // although VTYPE_INTERFACE accepted it.
  EXPECT_EQ(v->SetAsArray(DT::VTYPE_INTERFACE_IS, nullptr, 1, objects), NS_ERROR_NULL_POINTER);
  ASSERT_EQ(v->SetAsInt32(1), NS_OK);
  EXPECT_EQ(v->GetAsArray(&type, &iid, &count, &ptr), kCannot);
}

TEST(nsVariantTest, ReadOnlyVariantRefusesEverySetter) {
  // Arguments are ones a writable variant can store, so that the refusal comes from the read-only
  // state. A new setter on the interface should get an entry here.
  const Setter setters[] = {
      Int8(1), Int16(1), Int32(1), Int64(1), Uint8(1), Uint32(1), Uint64(1), Float(1), Double(1), Bool(true),
      Char('a'), WChar(u'a'), Id(), Utf8("x"), CStr("x"), AStr(u"x"), DomStr(u"x"), WStr(u"x"), Sized("x", 1),
      Object(), Void(), Empty(),
      [](nsIWritableVariant* w) { return w->SetAsACString(nsCString("x")); },
      [](nsIWritableVariant* w) { return w->SetAsWStringWithSize(1, u"x"); },
      [](nsIWritableVariant* w) { return w->SetAsEmptyArray(); },
      [](nsIWritableVariant* w) {
        PRInt32 n[] = {1};
        return w->SetAsArray(DT::VTYPE_INT32, nullptr, 1, n);
      },
      [](nsIWritableVariant* w) { return w->SetAsInterface(NS_GET_IID(nsISupports), nullptr); },
      [](nsIWritableVariant* w) {
        // The source stays writable and holds 9, so a copy that slipped through would change the
        // 42 checked below.
        nsCOMPtr<nsIWritableVariant> other = NewVariant();
        other->SetAsInt32(9);
        return w->SetFromVariant(other);
      },
  };
  nsCOMPtr<nsIWritableVariant> v = NewVariant();
  ASSERT_EQ(v->SetAsInt32(42), NS_OK);
  // Must come after the value is stored; from here on even the first setter would be refused.
  ASSERT_EQ(v->SetWritable(PR_FALSE), NS_OK);
  PRBool writable = PR_TRUE;
  ASSERT_EQ(v->GetWritable(&writable), NS_OK);
  EXPECT_FALSE(writable);
  // One variant serves all the setters, as none may change it. The index, counted from 0, names
  // the one that failed.
  for (size_t i = 0; i < sizeof(setters) / sizeof(setters[0]); ++i) {
    EXPECT_EQ(setters[i](v), NS_ERROR_OBJECT_IS_IMMUTABLE) << "setter " << i;
  }
  PRInt32 value = 0;
  ASSERT_EQ(v->GetAsInt32(&value), NS_OK);
  EXPECT_EQ(value, 42) << "refused setters leave the value alone";
  EXPECT_EQ(v->SetWritable(PR_TRUE), NS_ERROR_FAILURE) << "read-only is for good";
  // Asking again for the state it already has is no error; only the way back to writable is
  // closed.
  EXPECT_EQ(v->SetWritable(PR_FALSE), NS_OK);
}

TEST(nsVariantTest, SetFromVariantCopiesTypeAndValue) {
  const struct {
    const char* name;
    Setter set;
    PRUint16 type;
    // A std::string and not a const char*, so the sized row can keep its embedded NUL.
    std::string text;  // the copy's text form
  } cases[] = {
      {"INT64 min", Int64(std::numeric_limits<PRInt64>::min()), DT::VTYPE_INT64, "-9223372036854775808"},
      {"INT64 max", Int64(std::numeric_limits<PRInt64>::max()), DT::VTYPE_INT64, "9223372036854775807"},
      {"UINT64 max", Uint64(std::numeric_limits<PRUint64>::max()), DT::VTYPE_UINT64, "18446744073709551615"},
      {"INT8", Int8(-7), DT::VTYPE_INT8, "-7"},
      {"DOUBLE", Double(0.1), DT::VTYPE_DOUBLE, "0.1"},
      {"BOOL", Bool(true), DT::VTYPE_BOOL, "1"},
      {"CHAR", Char('q'), DT::VTYPE_CHAR, "q"},
      {"ID", Id(), DT::VTYPE_ID, "{5bcc83ae-3d7c-4eaa-96ce-308549e5baa4}"},
      {"DOMString", DomStr(u"d"), DT::VTYPE_DOMSTRING, "d"},
      {"AString", AStr(u"a"), DT::VTYPE_ASTRING, "a"},
      {"UTF-8", Utf8("u"), DT::VTYPE_UTF8STRING, "u"},
      {"char string", CStr("c"), DT::VTYPE_CHAR_STR, "c"},
      {"wide string", WStr(u"w"), DT::VTYPE_WCHAR_STR, "w"},
      {"sized string", Sized("s\0z", 3), DT::VTYPE_STRING_SIZE_IS, std::string("s\0z", 3)},
      {"VOID", Void(), DT::VTYPE_VOID, "<void>"},
      {"EMPTY", Empty(), DT::VTYPE_EMPTY, "<void>"},
  };
  for (const auto& c : cases) {
    nsCOMPtr<nsIWritableVariant> source = NewVariant();
    ASSERT_EQ(c.set(source), NS_OK) << c.name;
    nsCOMPtr<nsIWritableVariant> copy = NewVariant();
    copy->SetAsDouble(3.5);  // something to replace
    ASSERT_EQ(copy->SetFromVariant(source), NS_OK) << c.name;
    PRUint16 type = 0;
    copy->GetDataType(&type);
    // The type is checked apart from the text because the text cannot tell all rows apart: VOID
    // and EMPTY both read as "<void>".
    EXPECT_EQ(type, c.type) << c.name;
    std::string text;
    EXPECT_EQ(ReadAs(copy, DT::VTYPE_UTF8STRING, &text), NS_OK) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
  }
}

TEST(nsVariantTest, SetFromVariantSharesObjectsAndCopiesArrays) {
  nsRefPtr<Counted> obj = new Counted();
  nsCOMPtr<nsIWritableVariant> source = NewVariant();
  nsCOMPtr<nsIWritableVariant> copy = NewVariant();
  ASSERT_EQ(source->SetAsInterface(NS_GET_IID(nsISupports), obj.get()), NS_OK);
  ASSERT_EQ(copy->SetFromVariant(source), NS_OK);
  // One reference each for obj, source and copy.
  EXPECT_EQ(obj->Count(), 3u) << "the same object, referenced by both";
  PRUint16 type = 0;
  copy->GetDataType(&type);
  EXPECT_EQ(type, DT::VTYPE_INTERFACE_IS);

  // The largest PRUint64 fits neither PRInt64 nor a double exactly, so it survives only if
  // elements are copied in their own type.
  PRUint64 big[] = {std::numeric_limits<PRUint64>::max(), 1};
  ASSERT_EQ(source->SetAsArray(DT::VTYPE_UINT64, nullptr, 2, big), NS_OK);
  ASSERT_EQ(copy->SetFromVariant(source), NS_OK);
  // Checked only after both variants took the array; until the second one did, it would still hold
  // the object.
  EXPECT_EQ(obj->Count(), 1u) << "both let the object go when overwritten";
  ASSERT_EQ(source->SetAsEmpty(), NS_OK);  // the copy owns its elements
  nsIID iid{};
  PRUint32 count = 0;
  void* ptr = nullptr;
  ASSERT_EQ(copy->GetAsArray(&type, &iid, &count, &ptr), NS_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(static_cast<PRUint64*>(ptr)[0], std::numeric_limits<PRUint64>::max());
  nsVariant::FreeArray(type, count, ptr);

  // Copying a variant from itself keeps its value.
  ASSERT_EQ(copy->SetAsAUTF8String(nsCString("self")), NS_OK);
  // Source and target are the same object here, so the old value must not be freed before it has
  // been read.
  ASSERT_EQ(copy->SetFromVariant(copy), NS_OK);
  nsCString text;
  copy->GetAsAUTF8String(text);
  EXPECT_STREQ(text.get(), "self");

  // A missing source is an invalid argument, a different code from the null pointer error
  // SetAsString gives for null text.
  EXPECT_EQ(copy->SetFromVariant(nullptr), NS_ERROR_INVALID_ARG);
}

// The rules are usable on a bare union, without any variant object.
TEST(nsVariantTest, ConversionCoreWorksOnAPlainUnion) {
  nsDiscriminatedUnion data;
  // With no variant object there is no constructor or destructor to lean on: the caller pairs
  // Initialize before the first use with Cleanup after the last.
  ASSERT_EQ(nsVariant::Initialize(&data), NS_OK);
  EXPECT_EQ(data.mType, DT::VTYPE_EMPTY);
  ASSERT_EQ(nsVariant::SetFromAUTF8String(&data, nsCString("12")), NS_OK);
  PRInt32 v = 0;
  EXPECT_EQ(nsVariant::ConvertToInt32(data, &v), NS_OK);
  EXPECT_EQ(v, 12);
  // Stored straight over the text, with no Cleanup between. 300 is above 255, so the range rule
  // must answer just as it does through the interface.
  ASSERT_EQ(nsVariant::SetFromInt32(&data, 300), NS_OK);
  PRUint8 small = 0;
  EXPECT_EQ(nsVariant::ConvertToUint8(data, &small), kLoss);

  nsCOMPtr<nsIWritableVariant> source = NewVariant();
  source->SetAsUint64(std::numeric_limits<PRUint64>::max());
  ASSERT_EQ(nsVariant::SetFromVariant(&data, source), NS_OK);
  EXPECT_EQ(data.mType, DT::VTYPE_UINT64);
  // Reads the member that belongs to mType directly, which shows that the number was stored as it
  // is and not by way of a conversion.
  EXPECT_EQ(data.u.mUint64Value, std::numeric_limits<PRUint64>::max());
  ASSERT_EQ(nsVariant::Cleanup(&data), NS_OK);
  // Cleanup leaves a valid EMPTY union, not just freed memory.
  EXPECT_EQ(data.mType, DT::VTYPE_EMPTY);
}

// Taking a text over gives the union a copy would give it, and leaves the
// source empty; the union's old value is freed.
TEST(nsVariantTest, TakenTextHoldsWhatACopyHolds) {
  // The length 10 is written out because the last text has a NUL after "nul"; without it the
  // string would end there.
  const std::string texts[] = {"", "12", " -7 ", "a text well past any short-string buffer: 0123456789",
                               "\xc3\xa9t\xc3\xa9", std::string("nul\0inside", 10)};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    nsDiscriminatedUnion copied, taken;
    nsVariant::Initialize(&copied);
    nsVariant::Initialize(&taken);
    // Gives the union a value to replace, so that taking is tested over old content as well as for
    // its result.
    ASSERT_EQ(nsVariant::SetFromInt32(&taken, 5), NS_OK);
    ASSERT_EQ(nsVariant::SetFromAUTF8String(&copied, nsCString(text.data(), PRUint32(text.size()))), NS_OK);
    // A string of its own, since TakeAUTF8String empties the one it is given.
    nsCString source(text.data(), PRUint32(text.size()));
    ASSERT_EQ(nsVariant::TakeAUTF8String(&taken, source), NS_OK);
    EXPECT_TRUE(source.IsEmpty());
    EXPECT_EQ(taken.mType, copied.mType);
    nsCString a, b;
    EXPECT_EQ(nsVariant::ConvertToAUTF8String(taken, a), NS_OK);
    EXPECT_EQ(nsVariant::ConvertToAUTF8String(copied, b), NS_OK);
    EXPECT_EQ(a.Storage(), text);
    EXPECT_EQ(a, b);
    PRInt32 x = 0, y = 0;
    // Compares result codes, not success: "12" and " -7 " parse and the others do not, and both
    // unions have to agree either way. Starting x and y at the same value keeps the next check
    // meaningful for failed reads.
    EXPECT_EQ(nsVariant::ConvertToInt32(taken, &x), nsVariant::ConvertToInt32(copied, &y));
    EXPECT_EQ(x, y);
    nsVariant::Cleanup(&copied);
    nsVariant::Cleanup(&taken);
  }
}

TEST(nsVariantTest, ComponentIsAWritableVariant) {
  // do_CreateInstance looks the contract ID up in the component manager, which needs XPCOM to be
  // running.
  ASSERT_EQ(NS_InitXPCOM2(nullptr, nullptr, nullptr), NS_OK);
  {
    // The pointers live in an inner block so that they are released before NS_ShutdownXPCOM.
    // Starting rv as a failure means that do_CreateInstance has to report its own success.
    nsresult rv = NS_ERROR_FAILURE;
    nsCOMPtr<nsIWritableVariant> v = do_CreateInstance(NS_VARIANT_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->SetAsAUTF8String(nsCString("12")), NS_OK);
    // Goes through QueryInterface, so the component must answer for the read-only interface too
    // and show the same value there.
    nsCOMPtr<nsIVariant> read = do_QueryInterface(v);
    PRInt32 n = 0;
    EXPECT_EQ(read->GetAsInt32(&n), NS_OK);
    EXPECT_EQ(n, 12);
    // Both pointers are alive at once, so two separate instances cannot happen to share an
    // address.
    nsCOMPtr<nsIWritableVariant> other = do_CreateInstance(NS_VARIANT_CONTRACTID);
    EXPECT_NE(other.get(), v.get()) << "an instance per request";
  }
  EXPECT_EQ(NS_ShutdownXPCOM(nullptr), NS_OK);
}

}  // namespace
