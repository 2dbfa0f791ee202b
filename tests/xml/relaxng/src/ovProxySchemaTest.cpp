// The proxy schema of one namespace and the service that keeps one per
// namespace in the schema cache, over hand-built element declarations.
#include <gtest/gtest.h>

#include <string>

#include "RelaxNgTestSupport.h"
#include "XmlSchemaFakes.h"
#include "nsServiceManagerUtils.h"
#include "ovIProxySchema.h"
#include "ovIProxySchemaService.h"
#include "xml/base/src/ovXmlSchemaUtils.h"
#include "xml/relaxng/src/ovProxySchema.h"

namespace {

using namespace rngtest;
using xmltest::FakeComplexType;
using xmltest::FakeElement;
using xmltest::FakeGroup;
using xmltest::FakeSchema;

// Element fakes are put straight into a proxy schema, or real grammars are loaded so that the
// shared service fills one, and the tests then read the result back through the plain schema
// interface. Results are mostly compared by pointer, because several fakes share a name on purpose
// and a name alone would not tell which declaration was returned. The service and the schema cache
// outlive a single test, so the tests that go through them use namespaces of their own.
class ProxySchemaTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(RegisterRelaxNgRows(), NS_OK); }
};

// A failed lookup gives "-", which is no element name, so a wrong index shows up as a readable
// mismatch.
std::string NameAt(nsISchema* aSchema, PRUint32 aIndex) {
  nsCOMPtr<nsISchemaElement> element;
  if (NS_FAILED(aSchema->GetElementByIndex(aIndex, getter_AddRefs(element)))) return "-";
  nsString name;
  element->GetName(name);
  return NS_ConvertUTF16toUTF8(name).Storage();
}

TEST_F(ProxySchemaTest, KeepsElementsInTheOrderOfTheirLastAddition) {
  nsRefPtr<ovProxySchema> proxy = new ovProxySchema(nsCString("urn:p"));
  nsCOMPtr<nsISchema> schema = do_QueryInterface(static_cast<ovIProxySchema*>(proxy.get()));
  ASSERT_TRUE(schema);
  nsRefPtr<FakeElement> a1 = new FakeElement("urn:p", "a", nullptr);
  nsRefPtr<FakeElement> b = new FakeElement("urn:p", "b", nullptr);
  nsRefPtr<FakeElement> a2 = new FakeElement("urn:p", "a", nullptr);
  // The table goes from [a1] to [a1, b] and then to [b, a2]: adding a name again drops the earlier
  // entry and appends the new one, which leaves two elements with b first.
  for (FakeElement* element : {a1.get(), b.get(), a2.get()}) EXPECT_EQ(proxy->AddElement(element), NS_OK);
  PRUint32 count = 0;
  EXPECT_EQ(schema->GetElementCount(&count), NS_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(NameAt(schema, 0), "b");
  EXPECT_EQ(NameAt(schema, 1), "a");
  nsCOMPtr<nsISchemaElement> byName;
  EXPECT_EQ(schema->GetElementByName(NS_ConvertUTF8toUTF16("a"), getter_AddRefs(byName)), NS_OK);
  // Both a1 and a2 are named "a", so only the pointer proves that the later one replaced the
  // earlier.
  EXPECT_EQ(byName.get(), static_cast<nsISchemaElement*>(a2.get()));
  // Another namespace changes nothing; lookups outside answer 0x80040111.
  nsRefPtr<FakeElement> other = new FakeElement("urn:other", "c", nullptr);
  EXPECT_EQ(proxy->AddElement(other), NS_ERROR_INVALID_ARG);
  schema->GetElementCount(&count);
  EXPECT_EQ(count, 2u);
  nsCOMPtr<nsISchemaElement> none;
  // The count itself is the first index past the end.
  EXPECT_EQ(schema->GetElementByIndex(count, getter_AddRefs(none)), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(schema->GetElementByName(NS_ConvertUTF8toUTF16("c"), getter_AddRefs(none)), NS_ERROR_NOT_AVAILABLE);
  // Only the element part of the schema is answered.
  EXPECT_EQ(schema->GetTypeCount(&count), NS_ERROR_NOT_IMPLEMENTED);
  nsString ns;
  EXPECT_EQ(schema->GetTargetNamespace(ns), NS_OK);
  EXPECT_EQ(NS_ConvertUTF16toUTF8(ns).Storage(), "urn:p");
}

TEST_F(ProxySchemaTest, ServiceGathersOneNamespaceFromSeveralGrammars) {
  nsCOMPtr<ovIProxySchemaService> service = do_GetService(OV_PROXYSCHEMASERVICE_CONTRACTID);
  ASSERT_TRUE(service);
  nsCOMPtr<nsISchema> none;
  // Asking for an unknown namespace must not create an empty schema for it, neither in the service
  // nor in the cache checked next.
  EXPECT_EQ(service->GetSchema(nsCString("urn:p:service"), getter_AddRefs(none)), NS_ERROR_NOT_AVAILABLE);
  EXPECT_FALSE(CachedSchema("urn:p:service"));
  // The inner x and y hold data and do not register, so the two loads add one element each and the
  // count below is 2.
  ASSERT_EQ(LoadText(Grammar("urn:p:service", "<start><element name=\"first\"><element name=\"x\"><data type=\"string\"/></element></element></start>")), NS_OK);
  ASSERT_EQ(LoadText(Grammar("urn:p:service", "<start><element name=\"second\"><element name=\"y\"><data type=\"string\"/></element></element></start>")), NS_OK);
  nsCOMPtr<nsISchema> schema;
  ASSERT_EQ(service->GetSchema(nsCString("urn:p:service"), getter_AddRefs(schema)), NS_OK);
  // The service and the cache must hand out the same object, or elements added through one would
  // be missing from the other.
  EXPECT_EQ(schema, CachedSchema("urn:p:service"));
  PRUint32 count = 0;
  schema->GetElementCount(&count);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(NameAt(schema, 0), "first");
  EXPECT_EQ(NameAt(schema, 1), "second");
  // A directly registered element of a new namespace makes the cache answer it.
  nsRefPtr<FakeElement> direct = new FakeElement("urn:p:direct", "d", nullptr);
  EXPECT_EQ(service->RegisterElement(direct), NS_OK);
  nsCOMPtr<nsISchema> cached = CachedSchema("urn:p:direct");
  ASSERT_TRUE(cached);
  EXPECT_EQ(NameAt(cached, 0), "d");
  EXPECT_EQ(service->RegisterElement(nullptr), NS_ERROR_INVALID_ARG);
}

// The element search over a proxy schema (found through its table) gives
// the answers of the scan over the same elements held by a plain schema.
TEST_F(ProxySchemaTest, TheElementSearchAnswersAsTheScanOverTheSameElements) {
  // The names set up three situations: "b" is both nested and global, "c" is nested only, and
  // "again" is added twice.
  nsRefPtr<FakeElement> nested = new FakeElement("urn:p", "b", nullptr);
  nsRefPtr<FakeElement> nestedOnly = new FakeElement("urn:p", "c", nullptr);
  nsRefPtr<FakeGroup> group = new FakeGroup();
  group->Add(nested)->Add(nestedOnly);
  nsRefPtr<FakeComplexType> outerType = new FakeComplexType("urn:p", "Outer", group);
  nsRefPtr<FakeElement> outer = new FakeElement("urn:p", "outer", outerType);
  nsRefPtr<FakeElement> global = new FakeElement("urn:p", "b", nullptr);
  nsRefPtr<FakeElement> first = new FakeElement("urn:p", "again", nullptr);
  nsRefPtr<FakeElement> again = new FakeElement("urn:p", "again", nullptr);
  nsRefPtr<ovProxySchema> proxy = new ovProxySchema(nsCString("urn:p"));
  // The outer element goes in before the global "b", so a search that descended into each element
  // as it met it would return the nested "b" first.
  for (FakeElement* element : {outer.get(), global.get(), first.get(), again.get()})
    ASSERT_EQ(proxy->AddElement(element), NS_OK);
  nsCOMPtr<nsISchema> proxySchema = do_QueryInterface(static_cast<ovIProxySchema*>(proxy.get()));
  // The scan's schema: the proxy's elements in the proxy's order.
  nsRefPtr<FakeSchema> plain = new FakeSchema("urn:p");
  PRUint32 count = 0;
  ASSERT_EQ(proxySchema->GetElementCount(&count), NS_OK);
  // Copying from the proxy means that its replacement of "again" has already happened: the plain
  // schema receives outer, b and the second "again", three elements in all.
  for (PRUint32 i = 0; i < count; ++i) {
    nsCOMPtr<nsISchemaElement> element;
    ASSERT_EQ(proxySchema->GetElementByIndex(i, getter_AddRefs(element)), NS_OK);
    plain->AddElement(element);
  }
  struct Case {
    const char* ns;
    const char* name;
    nsresult rv;
    nsISchemaElement* expected;
  } cases[] = {
      {"urn:p", "outer", NS_OK, outer},
      {"urn:p", "b", NS_OK, global},          // the global one, not the earlier nested one
      {"urn:p", "c", NS_OK, nestedOnly},      // only nested
      {"urn:p", "again", NS_OK, again},       // the last addition of the name
      {"urn:p", "nope", NS_ERROR_NOT_AVAILABLE, nullptr},
      {"urn:other", "b", NS_ERROR_NOT_AVAILABLE, nullptr},  // the name in another namespace
      {"urn:p", "", NS_ERROR_NOT_AVAILABLE, nullptr},
  };
  ovIXmlSchemaUtils* utils = ovXmlSchemaUtils::Shared();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ns) + " " + c.name);
    // One expected row serves both schemas, so the table lookup and the scan are held to the same
    // result and the same element.
    for (nsISchema* schema : {proxySchema.get(), static_cast<nsISchema*>(plain.get())}) {
      nsCOMPtr<nsISchemaElement> found;
      EXPECT_EQ(utils->FindElementInSchema(schema, NS_ConvertUTF8toUTF16(c.ns), NS_ConvertUTF8toUTF16(c.name),
                                           getter_AddRefs(found)),
                c.rv);
      // In the failing rows this also checks that the out pointer stays null.
      EXPECT_EQ(found.get(), c.expected);
    }
  }
}

}  // namespace
