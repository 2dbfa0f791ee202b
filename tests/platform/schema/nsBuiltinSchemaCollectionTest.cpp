/*
 * Checks the collection of built-in XML Schema types: which names it knows, which number each has,
 * and how it refuses everything else. The fixture starts XPCOM, creates the collection by contract
 * ID, and shuts XPCOM down again after each test. The tests are table driven: a row gives the
 * lookup arguments and the expected number or error code, and the loop runs the same checks on
 * each row, streaming the name or namespace where a failure would otherwise be hard to place.
 */
#include <gtest/gtest.h>

#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsISchema.h"
#include "nsXPCOM.h"

namespace {

// Matched exactly by the collection: the refusal table below varies this string by year, trailing
// slash and letter case, and each variant counts as an unknown namespace.
const char16_t kXSD[] = u"http://www.w3.org/2001/XMLSchema";

class BuiltinCollectionTest : public ::testing::Test {
 protected:
  // XPCOM has to be up before the contract ID can be resolved. rv starts as a failure, so a
  // creation that never wrote it would be noticed.
  void SetUp() override {
    ASSERT_EQ(NS_InitXPCOM2(nullptr, nullptr, nullptr), NS_OK);
    nsresult rv = NS_ERROR_FAILURE;
    mCollection = do_CreateInstance(NS_BUILTINSCHEMACOLLECTION_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);
    ASSERT_TRUE(mCollection);
  }
  void TearDown() override {
    // Release the collection while XPCOM is still running; the shutdown on the next line must not
    // find it in use.
    mCollection = nullptr;
    EXPECT_EQ(NS_ShutdownXPCOM(nullptr), NS_OK);
  }
  nsCOMPtr<nsISchemaCollection> mCollection;
};

TEST_F(BuiltinCollectionTest, EveryBuiltinNameHasItsNumber) {
  // The numbers run from 1 to 45 without a gap, in table order. They are written out instead of
  // taken from the interface constants, so a shifted constant cannot hide a shifted number; two
  // constants, 14 and 45, are compared after the loop.
  const struct {
    const char* name;
    PRUint16 number;
  } cases[] = {
      {"anyType", 1},         {"string", 2},           {"normalizedString", 3}, {"token", 4},
      {"byte", 5},            {"unsignedByte", 6},     {"base64Binary", 7},     {"hexBinary", 8},
      {"integer", 9},         {"positiveInteger", 10}, {"negativeInteger", 11}, {"nonNegativeInteger", 12},
      {"nonPositiveInteger", 13}, {"int", 14},         {"unsignedInt", 15},     {"long", 16},
      {"unsignedLong", 17},   {"short", 18},           {"unsignedShort", 19},   {"decimal", 20},
      {"float", 21},          {"double", 22},          {"boolean", 23},         {"time", 24},
      {"dateTime", 25},       {"duration", 26},        {"date", 27},            {"gMonth", 28},
      {"gYear", 29},          {"gYearMonth", 30},      {"gDay", 31},            {"gMonthDay", 32},
      {"Name", 33},           {"QName", 34},           {"NCName", 35},          {"anyURI", 36},
      {"language", 37},       {"ID", 38},              {"IDREF", 39},           {"IDREFS", 40},
      {"ENTITY", 41},         {"ENTITIES", 42},        {"NOTATION", 43},        {"NMTOKEN", 44},
      {"NMTOKENS", 45},
  };
  for (const auto& c : cases) {
    nsCOMPtr<nsISchemaType> type;
    ASSERT_EQ(mCollection->GetType(NS_ConvertASCIItoUTF16(c.name), nsString(kXSD), getter_AddRefs(type)),
              NS_OK)
        << c.name;
    nsCOMPtr<nsISchemaBuiltinType> builtin = do_QueryInterface(type);
    ASSERT_TRUE(builtin) << c.name;
    // Zero is not a number in the table, so a result that was never written fails the comparison.
    PRUint16 number = 0;
    ASSERT_EQ(builtin->GetBuiltinType(&number), NS_OK);
    EXPECT_EQ(number, c.number) << c.name;

    PRUint16 schemaType = 0, simpleType = 0;
    builtin->GetSchemaType(&schemaType);
    builtin->GetSimpleType(&simpleType);
    EXPECT_EQ(schemaType, nsISchemaType::SCHEMA_TYPE_SIMPLE) << c.name;
    EXPECT_EQ(simpleType, nsISchemaSimpleType::SIMPLE_TYPE_BUILTIN) << c.name;
    nsString name, ns;
    builtin->GetName(name);
    builtin->GetTargetNamespace(ns);
    EXPECT_TRUE(name.EqualsASCII(c.name)) << c.name;
    EXPECT_TRUE(ns.Equals(kXSD)) << c.name;

    // One object per built-in type.
    nsCOMPtr<nsISchemaType> again;
    // type is still held during this second lookup, so equal pointers mean the same object and not
    // a new one at a reused address.
    mCollection->GetType(NS_ConvertASCIItoUTF16(c.name), nsString(kXSD), getter_AddRefs(again));
    EXPECT_EQ(again.get(), type.get()) << c.name;
  }
  // The constants name the same numbers.
  EXPECT_EQ(nsISchemaBuiltinType::BUILTIN_TYPE_INT, 14);
  EXPECT_EQ(nsISchemaBuiltinType::BUILTIN_TYPE_NMTOKENS, 45);
}

TEST_F(BuiltinCollectionTest, UnknownNamesAndOtherNamespacesAreRefused) {
  // Names match exactly: "Int" fails on case and "integer " on its trailing blank. The rows with
  // "int" use a name that exists, so the namespace alone decides, and it has an error code of its
  // own.
  const struct {
    const char16_t* name;
    const char16_t* ns;
    nsresult rv;
  } cases[] = {
      {u"Int", kXSD, NS_ERROR_SCHEMA_UNKNOWN_TYPE},
      {u"integer ", kXSD, NS_ERROR_SCHEMA_UNKNOWN_TYPE},
      {u"", kXSD, NS_ERROR_SCHEMA_UNKNOWN_TYPE},
      {u"anySimpleType", kXSD, NS_ERROR_SCHEMA_UNKNOWN_TYPE},
      {u"int", u"http://www.w3.org/1999/XMLSchema", NS_ERROR_SCHEMA_UNKNOWN_TARGET_NAMESPACE},
      {u"int", u"http://www.w3.org/2001/XMLSchema/", NS_ERROR_SCHEMA_UNKNOWN_TARGET_NAMESPACE},
      {u"int", u"http://www.w3.org/2001/xmlschema", NS_ERROR_SCHEMA_UNKNOWN_TARGET_NAMESPACE},
      {u"int", u"", NS_ERROR_SCHEMA_UNKNOWN_TARGET_NAMESPACE},
  };
  for (const auto& c : cases) {
    nsCOMPtr<nsISchemaType> type;
    EXPECT_EQ(mCollection->GetType(nsString(c.name), nsString(c.ns), getter_AddRefs(type)), c.rv)
        << NS_ConvertUTF16toUTF8(c.name).get() << " in " << NS_ConvertUTF16toUTF8(c.ns).get();
    EXPECT_FALSE(type);
  }
}

TEST_F(BuiltinCollectionTest, HoldsNoSchemaElementsOrAttributes) {
  // The code tells two situations apart: the XML Schema namespace is known but has no schema,
  // element or attribute to give, while urn:other is not known at all. All three getters must
  // agree on this.
  const struct {
    const char16_t* ns;
    nsresult rv;
  } cases[] = {
      {kXSD, NS_ERROR_NOT_AVAILABLE},
      {u"urn:other", NS_ERROR_SCHEMA_UNKNOWN_TARGET_NAMESPACE},
  };
  for (const auto& c : cases) {
    nsCOMPtr<nsISchema> schema;
    nsCOMPtr<nsISchemaElement> element;
    nsCOMPtr<nsISchemaAttribute> attribute;
    EXPECT_EQ(mCollection->GetSchema(nsString(c.ns), getter_AddRefs(schema)), c.rv);
    EXPECT_EQ(mCollection->GetElement(nsString(u"int"), nsString(c.ns), getter_AddRefs(element)), c.rv);
    EXPECT_EQ(mCollection->GetAttribute(nsString(u"int"), nsString(c.ns), getter_AddRefs(attribute)), c.rv);
    EXPECT_FALSE(schema);
    EXPECT_FALSE(element);
    EXPECT_FALSE(attribute);
  }
  // The same name and namespace succeed elsewhere, so the null result pointer is what causes this
  // error.
  EXPECT_EQ(mCollection->GetType(nsString(u"int"), nsString(kXSD), nullptr), NS_ERROR_NULL_POINTER);
}

}  // namespace
