// The threadsafe variant, the variant utilities and the basic type
// converter, over real components.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "BagsTestSupport.h"
#include "core/src/ovThreadsafeVariant.h"
#include "nsIStorageStream.h"
#include "nsIVariant.h"
#include "nsMemory.h"
#include "ovCoreErrors.h"
#include "ovIBasicTypeConverterService.h"
#include "ovIBinaryStorage.h"
#include "ovIDateTime.h"
#include "ovIThreadsafeVariant.h"
#include "ovIVariantUtils.h"

using namespace bagstest;

namespace {

typedef nsIDataType DT;
// Builds a new variant each time it is called. The tables below hold makers and not variants, so
// one test case cannot spoil the value of another.
typedef std::function<nsCOMPtr<nsIVariant>()> Maker;

// Offers no interface beyond nsISupports, so it stands for an object that is neither binary data
// nor a date.
class PlainObject final : public nsISupports {
 public:
  NS_DECL_ISUPPORTS
 private:
  ~PlainObject() = default;
};
NS_IMPL_ISUPPORTS(PlainObject, nsISupports)

nsCOMPtr<nsIVariant> Made(const std::function<nsresult(nsIWritableVariant*)>& aSet) {
  // The caller gets only the readable interface, but the object behind it is still writable,
  // because SetWritable is not called here.
  nsCOMPtr<nsIWritableVariant> v = NewVariant();
  EXPECT_EQ(aSet(v), NS_OK);
  return nsCOMPtr<nsIVariant>(v.get());
}

// Sets nothing, as a new variant already has the type VTYPE_EMPTY. That is a different state from
// Void below, and Compare treats the two differently.
Maker Empty() {
  return [] { return Made([](nsIWritableVariant*) { return NS_OK; }); };
}
// Captures by copy, as the makers around it do with their arguments: the maker is called long
// after this function has returned.
Maker Int32(PRInt32 aValue) {
  return [=] { return Made([=](nsIWritableVariant* v) { return v->SetAsInt32(aValue); }); };
}
Maker Double(double aValue) {
  return [=] { return Made([=](nsIWritableVariant* v) { return v->SetAsDouble(aValue); }); };
}
Maker Bool(bool aValue) {
  return [=] { return Made([=](nsIWritableVariant* v) { return v->SetAsBool(aValue); }); };
}
Maker Uint8(PRUint8 aValue) {
  return [=] { return Made([=](nsIWritableVariant* v) { return v->SetAsUint8(aValue); }); };
}
Maker Text(std::string aText) {
  return [=] { return Made([=](nsIWritableVariant* v) { return v->SetAsAUTF8String(nsCString(aText)); }); };
}
// Stores UTF-16 text, where Text above stores UTF-8. Comparing the two checks that the encoding
// does not matter.
Maker Wide(std::u16string aText) {
  return [=] { return Made([=](nsIWritableVariant* v) { return v->SetAsAString(nsString(aText)); }); };
}
Maker Void() {
  return [] { return Made([](nsIWritableVariant* v) { return v->SetAsVoid(); }); };
}
// Each call creates another object, so two variants made this way never hold the same one.
Maker Object() {
  return [] {
    nsCOMPtr<nsISupports> object = new PlainObject();
    // Capturing by reference is enough here, because Made runs the lambda before it returns and
    // the local pointer is still alive.
    return Made([&](nsIWritableVariant* v) { return v->SetAsISupports(object); });
  };
}
Maker Binary(std::string aBytes) {
  return [=] {
    nsCOMPtr<nsIStorageStream> storage = BinaryOf(aBytes);
    return Made([&](nsIWritableVariant* v) { return v->SetAsInterface(NS_GET_IID(nsIStorageStream), storage.get()); });
  };
}
// Takes microseconds since 1970, the unit of PRTime: 1141722301042000 is 1141722301 seconds and 42
// milliseconds.
Maker DateTimeAt(PRTime aTime) {
  return [=] {
    nsCOMPtr<ovIDateTime> dateTime = Create<ovIDateTime>(OV_DATETIME_CONTRACTID);
    EXPECT_EQ(dateTime->SetTime(aTime), NS_OK);
    return Made([&](nsIWritableVariant* v) { return v->SetAsInterface(NS_GET_IID(ovIDateTime), dateTime.get()); });
  };
}

// gtest builds a new fixture for each test, so every test works with its own utilities object.
class VariantsTest : public ::testing::Test {
 protected:
  nsCOMPtr<ovIVariantUtils> mUtils = Create<ovIVariantUtils>(OV_VARIANTUTILS_CONTRACTID);
};

// The expected order counts only when rv is NS_OK. The zeros in the refused rows are fillers and
// are not compared.
struct CompareCase {
  const char* name;
  Maker a;
  Maker b;
  nsresult rv;
  PRInt16 order;
};

TEST_F(VariantsTest, CompareOrdersLikeTypesAndRefusesOthers) {
  // The first argument decides how the pair is compared, so swapping them can change the result:
  // empty against 5 gives -1, but 5 against empty is refused. Numbers compare by value, so 2 comes
  // before 10.5 although the text "2" would come after "10.5". NaN is neither smaller nor greater
  // and so counts as equal. Text compares by unsigned bytes: 0xC3 is 195 and beats "z" at 122,
  // where a signed byte would be -61.
  const CompareCase cases[] = {
      {"empty-empty", Empty(), Empty(), NS_OK, 0},
      {"empty-int", Empty(), Int32(5), NS_OK, -1},
      {"int-empty", Int32(5), Empty(), NS_ERROR_INVALID_ARG, 0},
      {"int-double", Int32(2), Double(10.5), NS_OK, -1},
      {"double-int", Double(10.5), Int32(2), NS_OK, 1},
      {"equal-numbers", Int32(3), Double(3.0), NS_OK, 0},
      {"bool-uint8", Bool(true), Uint8(1), NS_OK, 0},
      {"nan-equals-anything", Double(std::nan("")), Int32(1), NS_OK, 0},
      {"text-greater-byte", Text("abd"), Text("abc"), NS_OK, 1},
      {"text-smaller-byte", Text("abc"), Text("abd"), NS_OK, -1},
      {"text-over-prefix", Text("abc"), Text("ab"), NS_OK, 1},
      {"prefix-under-text", Text("ab"), Text("abc"), NS_OK, -1},
      {"equal-texts", Text("same"), Text("same"), NS_OK, 0},
      {"bytes-unsigned", Text("\xC3\xA9"), Text("z"), NS_OK, 1},
      {"wide-against-utf8", Wide(u"b"), Text("a"), NS_OK, 1},
      {"int-against-text", Int32(1), Text("1"), NS_ERROR_INVALID_ARG, 0},
      {"text-against-int", Text("1"), Int32(1), NS_ERROR_INVALID_ARG, 0},
      {"interfaces", Object(), Object(), NS_ERROR_INVALID_ARG, 0},
      {"voids", Void(), Void(), NS_ERROR_INVALID_ARG, 0},
  };
  for (const CompareCase& c : cases) {
    // A value that no row expects, so a successful Compare that forgot to write its result would
    // be noticed.
    PRInt16 order = 42;
    nsCOMPtr<nsIVariant> a = c.a(), b = c.b();
    EXPECT_EQ(mUtils->Compare(a, b, &order), c.rv) << c.name;
    if (c.rv == NS_OK) {
      EXPECT_EQ(order, c.order) << c.name;
    }
  }
}

struct ConvertCase {
  const char* name;
  Maker value;
  PRUint16 type;
  nsresult rv;
  PRUint16 resultType;  // of the result, when it is a new variant
  std::string text;     // the result as UTF-8 text (binary: its bytes)
};

TEST_F(VariantsTest, ConvertToTypeTable) {
  // Every text type asked for yields UTF-8. The largest uint64 would not survive a detour through
  // a signed integer or a double. 300 exceeds the 255 of a uint8 and is refused, while 2.75 simply
  // loses its fraction. Base64 is read with or without padding but written without: the bytes FB
  // FF split into 62, 63 and 60, giving "+/8". A single character carries only 6 bits, too few for
  // one byte, so "Y" is an error.
  const ConvertCase cases[] = {
      {"int-to-utf8", Int32(7), DT::VTYPE_UTF8STRING, NS_OK, DT::VTYPE_UTF8STRING, "7"},
      {"int-to-astring-gives-utf8", Int32(-7), DT::VTYPE_ASTRING, NS_OK, DT::VTYPE_UTF8STRING, "-7"},
      {"int-to-domstring", Int32(8), DT::VTYPE_DOMSTRING, NS_OK, DT::VTYPE_UTF8STRING, "8"},
      {"text-to-int", Text("12"), DT::VTYPE_INT32, NS_OK, DT::VTYPE_INT32, "12"},
      {"text-to-int64", Text("-9000000000"), DT::VTYPE_INT64, NS_OK, DT::VTYPE_INT64, "-9000000000"},
      {"text-to-double", Text("2.5"), DT::VTYPE_DOUBLE, NS_OK, DT::VTYPE_DOUBLE, "2.5"},
      {"text-to-uint64", Text("18446744073709551615"), DT::VTYPE_UINT64, NS_OK, DT::VTYPE_UINT64,
       "18446744073709551615"},
      {"word-to-int", Text("x"), DT::VTYPE_INT32, NS_ERROR_CANNOT_CONVERT_DATA, 0, ""},
      {"too-big-for-uint8", Int32(300), DT::VTYPE_UINT8, NS_ERROR_LOSS_OF_SIGNIFICANT_DATA, 0, ""},
      {"double-to-int-truncates", Double(2.75), DT::VTYPE_INT32, NS_OK, DT::VTYPE_INT32, "2"},
      {"int-to-bool", Int32(9), DT::VTYPE_BOOL, NS_OK, DT::VTYPE_BOOL, "1"},
      {"int-to-char-str", Int32(7), DT::VTYPE_CHAR_STR, NS_ERROR_NOT_IMPLEMENTED, 0, ""},
      {"int-to-id", Int32(7), DT::VTYPE_ID, NS_ERROR_NOT_IMPLEMENTED, 0, ""},
      {"int-to-binary", Int32(7), OV_VTYPE_BINARY, NS_ERROR_FAILURE, 0, ""},
      {"base64-to-binary", Text("YWJj"), OV_VTYPE_BINARY, NS_OK, DT::VTYPE_INTERFACE_IS, "abc"},
      {"padded-base64-to-binary", Text("YQ=="), OV_VTYPE_BINARY, NS_OK, DT::VTYPE_INTERFACE_IS, "a"},
      {"bad-base64-to-binary", Text("Y"), OV_VTYPE_BINARY, NS_ERROR_INVALID_ARG, 0, ""},
      {"binary-to-utf8", Binary("\xFB\xFF"), DT::VTYPE_UTF8STRING, NS_OK, DT::VTYPE_UTF8STRING, "+/8"},
  };
  for (const ConvertCase& c : cases) {
    nsCOMPtr<nsIVariant> value = c.value();
    nsCOMPtr<nsIVariant> result;
    ASSERT_EQ(mUtils->ConvertToType(value, c.type, getter_AddRefs(result)), c.rv) << c.name;
    // A failed conversion must leave the result null, so a caller never finds a half-made variant
    // there.
    if (c.rv != NS_OK) {
      EXPECT_FALSE(result) << c.name;
      continue;
    }
    ASSERT_TRUE(result) << c.name;
    // A real conversion returns another object and leaves the source as it was. The cases where
    // the source itself comes back have their own test below.
    EXPECT_NE(result.get(), value.get()) << c.name;
    PRUint16 type = 0;
    ASSERT_EQ(result->GetDataType(&type), NS_OK);
    EXPECT_EQ(type, c.resultType) << c.name;
    // A new variant of the caller's own: writable, its type following a store.
    {
      // Converts a second time, because the store below overwrites the variant and result is still
      // needed for the checks on its value.
      nsCOMPtr<nsIVariant> spare;
      ASSERT_EQ(mUtils->ConvertToType(value, c.type, getter_AddRefs(spare)), NS_OK) << c.name;
      nsCOMPtr<nsIWritableVariant> own = do_QueryInterface(spare);
      ASSERT_TRUE(own) << c.name;
      ASSERT_EQ(own->SetAsBool(PR_TRUE), NS_OK) << c.name;
      PRUint16 stored = 0;
      ASSERT_EQ(own->GetDataType(&stored), NS_OK);
      EXPECT_EQ(stored, DT::VTYPE_BOOL) << c.name;
    }
    // A binary result holds an object, so its bytes are read through the storage interface. The
    // other types are checked through the variant's own conversion to text, which turns the
    // integer 12 into "12".
    if (c.type == OV_VTYPE_BINARY) {
      nsCOMPtr<nsISupports> object;
      ASSERT_EQ(result->GetAsISupports(getter_AddRefs(object)), NS_OK);
      nsCOMPtr<ovIBinaryStorage> storage = do_QueryInterface(object);
      ASSERT_TRUE(storage) << c.name << ": the result holds a binary storage";
      EXPECT_EQ(BytesOf(storage), c.text) << c.name;
    } else {
      nsCString text;
      EXPECT_EQ(result->GetAsAUTF8String(text), NS_OK) << c.name;
      EXPECT_EQ(text.Storage(), c.text) << c.name;
    }
  }
}

// Success here does not mean that the value has the requested type. Numbers and text asked for as
// a date come back unconverted with NS_OK, and so does an empty variant for the types tried, so a
// caller that depends on the type has to check it. A value that already has the type is not copied
// either.
TEST_F(VariantsTest, ConvertToTypeHandsBackTheSameObject) {
  const struct {
    const char* name;
    Maker value;
    PRUint16 type;
  } cases[] = {
      {"int-to-datetime", Int32(1), OV_VTYPE_DATETIME},
      {"text-to-datetime", Text("2006-03-07"), OV_VTYPE_DATETIME},
      {"empty-to-int", Empty(), DT::VTYPE_INT32},
      {"empty-to-binary", Empty(), OV_VTYPE_BINARY},
      {"int-to-int", Int32(4), DT::VTYPE_INT32},
      {"binary-to-binary", Binary("xy"), OV_VTYPE_BINARY},
  };
  for (const auto& c : cases) {
    nsCOMPtr<nsIVariant> value = c.value();
    nsCOMPtr<nsIVariant> result;
    ASSERT_EQ(mUtils->ConvertToType(value, c.type, getter_AddRefs(result)), NS_OK) << c.name;
    // Compares addresses: an equal copy would not do. The caller therefore shares this variant
    // with whoever else holds the source.
    EXPECT_EQ(result.get(), value.get()) << c.name;
  }
}

TEST_F(VariantsTest, ExtendedTypesAndTextForms) {
  // The extended type looks at the object inside the variant, which is how binary data and dates
  // are told apart from other interfaces. Binary data turns into base64 without padding: "ab" is
  // 16 bits, which fill three characters, "YWI", and no "=" follows.
  const struct {
    const char* name;
    Maker value;
    PRUint16 extended;
    nsresult textRv;
    std::string text;
  } cases[] = {
      {"int", Int32(5), DT::VTYPE_INT32, NS_OK, "5"},
      {"binary", Binary("abc"), OV_VTYPE_BINARY, NS_OK, "YWJj"},
      {"empty-binary", Binary(""), OV_VTYPE_BINARY, NS_OK, ""},
      {"binary-unpadded", Binary("ab"), OV_VTYPE_BINARY, NS_OK, "YWI"},
      {"datetime", DateTimeAt(1141722301042000), OV_VTYPE_DATETIME, NS_OK, "2006-03-07T09:05:01,042Z"},
      // No text form: the caller's text is left as it was.
      {"plain-object", Object(), DT::VTYPE_INTERFACE, NS_OK, "untouched"},
  };
  for (const auto& c : cases) {
    nsCOMPtr<nsIVariant> value = c.value();
    PRUint16 extended = 0;
    ASSERT_EQ(mUtils->GetExtendedDataType(value, &extended), NS_OK) << c.name;
    EXPECT_EQ(extended, c.extended) << c.name;
    // The preset text separates two successful outcomes: empty binary data overwrites it with an
    // empty string, while a plain object leaves it alone.
    nsCString text("untouched");
    EXPECT_EQ(mUtils->ToString(value, text), c.textRv) << c.name;
    EXPECT_EQ(text.Storage(), c.text) << c.name;
  }
}

TEST_F(VariantsTest, BinaryTextRoundTrip) {
  std::string bytes;
  // Stepping by 7, which shares no factor with 256, runs through all byte values, zero included.
  // 5000 is 3 * 1666 + 2, so the base64 text ends in an incomplete group of three characters and
  // the unpadded ending is tested as well.
  for (int i = 0; i < 5000; ++i) bytes.push_back(char(i * 7));
  nsCOMPtr<nsIVariant> value = Binary(bytes)();
  nsCString text;
  ASSERT_EQ(mUtils->ToString(value, text), NS_OK);
  nsCOMPtr<nsIVariant> back;
  // Feeds the text from ToString straight back, so the two directions must agree on the alphabet
  // and on the missing padding.
  ASSERT_EQ(mUtils->ConvertToType(TextVariant(text.Storage()), OV_VTYPE_BINARY, getter_AddRefs(back)), NS_OK);
  nsCOMPtr<nsISupports> object;
  ASSERT_EQ(back->GetAsISupports(getter_AddRefs(object)), NS_OK);
  nsCOMPtr<nsIStorageStream> storage = do_QueryInterface(object);
  EXPECT_EQ(BytesOf(storage), bytes);
}

TEST_F(VariantsTest, TypeClasses) {
  // Goes well beyond the codes that count as text or numbers: for any other code up to 255 both
  // questions must still succeed and answer no.
  for (PRUint16 type = 0; type < 256; ++type) {
    PRBool isString = PR_FALSE, isNumeric = PR_FALSE;
    ASSERT_EQ(mUtils->IsStringType(type, &isString), NS_OK);
    ASSERT_EQ(mUtils->IsNumericType(type, &isNumeric), NS_OK);
    // Written out as numbers and not taken from the implementation, so a change to either set
    // there has to be repeated here on purpose.
    bool string = type == 15 || type == 16 || type == 17 || (type >= 21 && type <= 25);
    // PRBool is an integer type, so it is turned into a bool before comparing; any value but zero
    // means true.
    EXPECT_EQ(bool(isString), string) << type;
    EXPECT_EQ(bool(isNumeric), type <= 10) << type;
  }
}

TEST_F(VariantsTest, MakeThreadsafePassesPlainValuesThrough) {
  // The plain object passes through as well: it is neither wrapped nor refused, so the call gives
  // no promise about the object inside the variant.
  for (const Maker& make : {Int32(1), Text("t"), Object(), Empty()}) {
    nsCOMPtr<nsIVariant> value = make();
    nsCOMPtr<nsIVariant> result;
    EXPECT_EQ(mUtils->MakeThreadsafe(value, getter_AddRefs(result)), NS_OK);
    EXPECT_EQ(result.get(), value.get());
  }
}

// Making a variant read-only is a one-way step. Asking for it again succeeds, asking to undo it
// fails, and every store in between is refused without touching the value, which is still 1 at the
// end.
TEST(ThreadsafeVariantTest, ReadOnlyStaysReadOnly) {
  nsCOMPtr<nsIWritableVariant> v = NewVariant();
  ASSERT_EQ(v->SetAsInt32(1), NS_OK);
  ASSERT_EQ(v->SetWritable(PR_FALSE), NS_OK);
  PRBool writable = PR_TRUE;
  EXPECT_EQ(v->GetWritable(&writable), NS_OK);
  EXPECT_FALSE(writable);
  EXPECT_EQ(v->SetAsInt32(2), NS_ERROR_OBJECT_IS_IMMUTABLE);
  EXPECT_EQ(v->SetAsEmpty(), NS_ERROR_OBJECT_IS_IMMUTABLE);
  EXPECT_EQ(v->SetFromVariant(Int32Variant(3)), NS_ERROR_OBJECT_IS_IMMUTABLE);
  EXPECT_EQ(v->SetWritable(PR_TRUE), NS_ERROR_FAILURE);
  EXPECT_EQ(v->SetWritable(PR_FALSE), NS_OK);
  PRInt32 value = 0;
  EXPECT_EQ(v->GetAsInt32(&value), NS_OK);
  EXPECT_EQ(value, 1);
}

// The data type is answered from a copy kept beside the value: every way
// of storing, refusing or taking over a value must keep the two alike.
TEST(ThreadsafeVariantTest, DataTypeFollowsEveryStore) {
  // Every store starts from a variant that holds the text "before". That is why the two refused
  // cases expect VTYPE_UTF8STRING: the old value and its type must both survive.
  const struct {
    const char* name;
    std::function<nsresult(nsIWritableVariant*)> set;
    nsresult rv;
    PRUint16 type;
  } cases[] = {
      {"int32", [](nsIWritableVariant* v) { return v->SetAsInt32(7); }, NS_OK, DT::VTYPE_INT32},
      {"double", [](nsIWritableVariant* v) { return v->SetAsDouble(0.5); }, NS_OK, DT::VTYPE_DOUBLE},
      {"utf8", [](nsIWritableVariant* v) { return v->SetAsAUTF8String(nsCString("t")); }, NS_OK,
       DT::VTYPE_UTF8STRING},
      {"void", [](nsIWritableVariant* v) { return v->SetAsVoid(); }, NS_OK, DT::VTYPE_VOID},
      {"empty-array", [](nsIWritableVariant* v) { return v->SetAsEmptyArray(); }, NS_OK, DT::VTYPE_EMPTY_ARRAY},
      {"copy", [](nsIWritableVariant* v) { return v->SetFromVariant(Int32Variant(3)); }, NS_OK, DT::VTYPE_INT32},
      // A refused array leaves the text that was there.
      {"bad-array",
       [](nsIWritableVariant* v) {
         // The array arguments do not fit together: one element of a string type that SetAsArray
         // refuses, with an integer behind the pointer.
         PRInt32 one = 1;
         return v->SetAsArray(DT::VTYPE_ASTRING, nullptr, 1, &one);
       },
       NS_ERROR_ILLEGAL_VALUE, DT::VTYPE_UTF8STRING},
      // A fixed variant keeps its type whatever is tried on it.
      {"fixed",
       [](nsIWritableVariant* v) {
         // A failure of SetWritable is passed on, so the expected error can come only from the
         // store that follows it.
         nsresult rv = v->SetWritable(PR_FALSE);
         return NS_SUCCEEDED(rv) ? v->SetAsInt64(9) : rv;
       },
       NS_ERROR_OBJECT_IS_IMMUTABLE, DT::VTYPE_UTF8STRING},
  };
  for (const auto& c : cases) {
    nsCOMPtr<nsIWritableVariant> v = NewVariant();
    // Not a type any row expects, so a GetDataType that succeeds without writing an answer fails
    // the next check.
    PRUint16 type = 0xffff;
    ASSERT_EQ(v->GetDataType(&type), NS_OK);
    EXPECT_EQ(type, DT::VTYPE_EMPTY) << c.name;
    ASSERT_EQ(v->SetAsAUTF8String(nsCString("before")), NS_OK);
    EXPECT_EQ(c.set(v), c.rv) << c.name;
    ASSERT_EQ(v->GetDataType(&type), NS_OK);
    EXPECT_EQ(type, c.type) << c.name;
  }
  nsCString text("taken");
  // HoldingUTF8 and TakeAUTF8String belong to the concrete class, hence the nsRefPtr. Both receive
  // a string they may change, so neither text nor more is read again after the call.
  nsRefPtr<ovThreadsafeVariant> held = ovThreadsafeVariant::HoldingUTF8(text);
  ASSERT_TRUE(held);
  PRUint16 type = 0;
  ASSERT_EQ(held->GetDataType(&type), NS_OK);
  EXPECT_EQ(type, DT::VTYPE_UTF8STRING);
  nsCString more("more");
  ASSERT_EQ(held->TakeAUTF8String(more), NS_OK);
  // Goes through an ordinary setter after the value was taken over, to show that the kept type
  // does not stick at text.
  ASSERT_EQ(held->SetAsBool(PR_TRUE), NS_OK);
  ASSERT_EQ(held->GetDataType(&type), NS_OK);
  EXPECT_EQ(type, DT::VTYPE_BOOL);
}

TEST(ThreadsafeVariantTest, CopiesKeepTypeAndValue) {
  // The two integers lie at the ends of their ranges, where a copy made through a double or
  // through the other signedness would change them. A DOM string is reported as VTYPE_ASTRING
  // after copying, so that type is not kept apart. Its U+00E9 reads back as the UTF-8 bytes C3 A9.
  const struct {
    const char* name;
    std::function<nsresult(nsIWritableVariant*)> set;
    PRUint16 type;
    std::string text;
  } cases[] = {
      {"uint64-max", [](nsIWritableVariant* v) { return v->SetAsUint64(std::numeric_limits<PRUint64>::max()); },
       DT::VTYPE_UINT64, "18446744073709551615"},
      {"int64-min", [](nsIWritableVariant* v) { return v->SetAsInt64(std::numeric_limits<PRInt64>::min()); },
       DT::VTYPE_INT64, "-9223372036854775808"},
      {"dom-string-as-astring", [](nsIWritableVariant* v) { return v->SetAsDOMString(nsString(u"d\u00e9")); },
       DT::VTYPE_ASTRING, "d\xC3\xA9"},
      {"utf8", [](nsIWritableVariant* v) { return v->SetAsAUTF8String(nsCString("x y")); }, DT::VTYPE_UTF8STRING,
       "x y"},
  };
  for (const auto& c : cases) {
    nsCOMPtr<nsIWritableVariant> source = NewVariant();
    ASSERT_EQ(c.set(source), NS_OK) << c.name;
    nsCOMPtr<nsIWritableVariant> copy = NewVariant();
    ASSERT_EQ(copy->SetFromVariant(source), NS_OK) << c.name;
    PRUint16 type = 0;
    ASSERT_EQ(copy->GetDataType(&type), NS_OK);
    EXPECT_EQ(type, c.type) << c.name;
    nsCString text;
    ASSERT_EQ(copy->GetAsAUTF8String(text), NS_OK) << c.name;
    EXPECT_EQ(text.Storage(), c.text) << c.name;
  }
  // Copying a variant into itself neither deadlocks nor loses the value.
  nsCOMPtr<nsIWritableVariant> self = NewVariant();
  ASSERT_EQ(self->SetAsUint64(77), NS_OK);
  ASSERT_EQ(self->SetFromVariant(self), NS_OK);
  PRUint64 value = 0;
  EXPECT_EQ(self->GetAsUint64(&value), NS_OK);
  EXPECT_EQ(value, 77u);
  // A null source is an error and not a way to clear the variant.
  EXPECT_EQ(self->SetFromVariant(nullptr), NS_ERROR_INVALID_ARG);
}

class ConverterTest : public ::testing::Test {
 protected:
  nsCOMPtr<ovIBasicTypeConverterService> mConverter =
      Create<ovIBasicTypeConverterService>(OV_BASICTYPECONVERTERSERVICE_CONTRACTID);
};

TEST_F(ConverterTest, TextToNumbers) {
  // Empty text counts as 0 and not as an error. Leading blanks and a sign are accepted, and
  // reading stops at the first character that does not fit, so "123abc" gives 123. Text without a
  // digit at the start fails, as does a number out of range: 9223372036854775807 is the last one
  // accepted and one more is refused rather than clipped.
  const struct {
    const char* text;
    nsresult rv;
    PRInt64 value;
  } ints[] = {
      {"", NS_OK, 0},          {"42", NS_OK, 42},   {"  -17", NS_OK, -17},       {"+5", NS_OK, 5},
      {"123abc", NS_OK, 123},  {"abc", NS_ERROR_FAILURE, 0}, {"-", NS_ERROR_FAILURE, 0},
      {"9223372036854775807", NS_OK, std::numeric_limits<PRInt64>::max()},
      {"-9223372036854775808", NS_OK, std::numeric_limits<PRInt64>::min()},
      {"9223372036854775808", NS_ERROR_FAILURE, 0},
  };
  for (const auto& c : ints) {
    // Starts at -1, so the 0 expected for empty text must really have been written.
    PRInt64 value = -1;
    EXPECT_EQ(mConverter->StringToInt64(nsCString(c.text), &value), c.rv) << c.text;
    if (c.rv == NS_OK) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
  // The same rules with an exponent: "-2.25e1xyz" is read as -2.25 * 10 = -22.5 and the rest is
  // ignored.
  const struct {
    const char* text;
    nsresult rv;
    double value;
  } doubles[] = {
      {"", NS_OK, 0}, {"0.5", NS_OK, 0.5}, {"-2.25e1xyz", NS_OK, -22.5}, {"x1", NS_ERROR_FAILURE, 0},
  };
  for (const auto& c : doubles) {
    double value = -1;
    EXPECT_EQ(mConverter->StringToDouble(nsCString(c.text), &value), c.rv) << c.text;
    if (c.rv == NS_OK) {
      EXPECT_DOUBLE_EQ(value, c.value) << c.text;
    }
  }
}

TEST_F(ConverterTest, TextForms) {
  // Only the exact text "1" is true. Everything else, even "true" or a 1 with a blank before it,
  // is false and not an error, so a caller cannot tell a bad text from a real "0".
  const struct {
    const char* text;
    bool value;
  } bools[] = {{"1", true}, {"0", false}, {"true", false}, {"", false}, {"11", false}, {" 1", false}};
  for (const auto& c : bools) {
    // Starts as true, because five of the six rows expect false and an answer that was never
    // written would otherwise pass.
    PRBool value = PR_TRUE;
    EXPECT_EQ(mConverter->StringToBool(nsCString(c.text), &value), NS_OK);
    EXPECT_EQ(bool(value), c.value) << c.text;
  }
  nsCString text;
  // Doubles are written with six decimals and no exponent. 1e20 can be held exactly in a double,
  // so all its digits can be compared.
  EXPECT_EQ(mConverter->DoubleToString(0.5, text), NS_OK);
  EXPECT_EQ(text.Storage(), "0.500000");
  EXPECT_EQ(mConverter->DoubleToString(-1e20, text), NS_OK);
  EXPECT_EQ(text.Storage(), "-100000000000000000000.000000");
  EXPECT_EQ(mConverter->Int64ToString(std::numeric_limits<PRInt64>::min(), text), NS_OK);
  EXPECT_EQ(text.Storage(), "-9223372036854775808");
  EXPECT_EQ(mConverter->BoolToString(PR_TRUE, text), NS_OK);
  EXPECT_EQ(text.Storage(), "1");
  EXPECT_EQ(mConverter->BoolToString(PR_FALSE, text), NS_OK);
  EXPECT_EQ(text.Storage(), "0");
}

TEST_F(ConverterTest, DateTimesAndBinary) {
  nsCOMPtr<ovIDateTime> dateTime;
  // The fraction follows a comma and counts milliseconds: ",042" adds 42000 microseconds to
  // 1141722301 seconds.
  ASSERT_EQ(mConverter->StringToDateTime(nsCString("2006-03-07T09:05:01,042Z"), getter_AddRefs(dateTime)), NS_OK);
  PRTime time = 0;
  ASSERT_EQ(dateTime->GetTime(&time), NS_OK);
  EXPECT_EQ(time, 1141722301042000);
  nsCString text;
  EXPECT_EQ(mConverter->DateTimeToString(dateTime, text), NS_OK);
  EXPECT_EQ(text.Storage(), "2006-03-07T09:05:01,042Z");
  // Empty text still yields a date object, set to time 0, while text that cannot be read as a date
  // is an error.
  ASSERT_EQ(mConverter->StringToDateTime(EmptyCString(), getter_AddRefs(dateTime)), NS_OK);
  ASSERT_EQ(dateTime->GetTime(&time), NS_OK);
  EXPECT_EQ(time, 0);
  EXPECT_EQ(mConverter->StringToDateTime(nsCString("not a date"), getter_AddRefs(dateTime)), NS_ERROR_FAILURE);

  // The length is given because the text contains a zero byte: without it the string would end
  // after "raw" with 3 bytes instead of 12. The converter stores these bytes as they are, so "+/="
  // at the end must not be taken for base64, which is what the variant utilities use.
  const std::string bytes("raw\0bytes+/=", 12);
  nsCOMPtr<nsIStorageStream> storage;
  ASSERT_EQ(mConverter->StringToBinary(nsCString(bytes), getter_AddRefs(storage)), NS_OK);
  nsCOMPtr<ovIBinaryStorage> binary = do_QueryInterface(storage);
  EXPECT_TRUE(binary);
  EXPECT_EQ(BytesOf(storage), bytes);
  PRBool writing = PR_TRUE;
  EXPECT_EQ(storage->GetWriteInProgress(&writing), NS_OK);
  EXPECT_FALSE(writing) << "the converter closes its writer";
  EXPECT_EQ(mConverter->BinaryToString(storage, text), NS_OK);
  EXPECT_EQ(text.Storage(), bytes);
  // text still holds the 12 bytes from before, so an empty storage has to clear it and not merely
  // add nothing.
  EXPECT_EQ(mConverter->BinaryToString(BinaryOf(""), text), NS_OK);
  EXPECT_TRUE(text.IsEmpty());
}

// A stored value longer than a new storage's limit (the piece hashes of a
// 1 GiB torrent in 256 KiB pieces: 81920 bytes) reads back whole; at and
// under the limit nothing changes.
TEST_F(ConverterTest, BinaryLongerThanANewStorageTakesReadsBackWhole) {
  // The first two sizes sit exactly on the limit and one byte above it, where a wrong comparison
  // would show. The last is a full mebibyte.
  for (const size_t size : {size_t(OV_BINARY_STORAGE_MAX_SIZE), size_t(OV_BINARY_STORAGE_MAX_SIZE) + 1,
                            size_t(81920), size_t(1048576)}) {
    std::string bytes(size, '\0');
    // The first term repeats every 256 bytes and the second grows by one every 251, so
    // neighbouring blocks differ: byte 0 is 0 but byte 256 is 1. A block that was lost, repeated
    // or swapped therefore changes the result, which constant data would hide.
    for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 131 + i / 251) & 0xff);
    nsCOMPtr<nsIStorageStream> storage;
    ASSERT_EQ(mConverter->StringToBinary(nsCString(bytes), getter_AddRefs(storage)), NS_OK) << size;
    EXPECT_EQ(BytesOf(storage), bytes) << size;
    nsCString text;
    EXPECT_EQ(mConverter->BinaryToString(storage, text), NS_OK) << size;
    EXPECT_EQ(text.Storage(), bytes) << size;
  }
}

}  // namespace
