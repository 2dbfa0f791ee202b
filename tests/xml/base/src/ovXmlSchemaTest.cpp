// The schema cache, the schema utilities' searches and type map, the
// schema property enumerator and the schema property bag, over the
// hand-built schema model of XmlSchemaFakes.h.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "XmlSchemaFakes.h"
#include "XmlTestSupport.h"
#include "nsISimpleEnumerator.h"
#include "nsIUTF8StringEnumerator.h"
#include "nsServiceManagerUtils.h"
#include "ovISchemaChildListener.h"
#include "ovISchemaPropertyBag.h"
#include "ovISchemaPropertyEnumerator.h"
#include "ovIVariantUtils.h"
#include "ovIXmlSchemaCache.h"
#include "ovIXmlSchemaUtils.h"
#include "core/src/ovThreadsafeVariant.h"
#include "xml/base/src/ovSchemaIndexEnumerator.h"
#include "xml/base/src/ovSchemaTypeIndex.h"

namespace {

using namespace xmltest;

// Checks the schema cache, the schema utilities, the property enumerator and the property bag
// against small models put together in each test. Helper functions drain enumerators into vectors
// or strings, so a whole walk, and where needed the way it ended, is compared at once. Several
// tests build models that contain themselves; these must be taken apart by hand at the end,
// because their objects hold references to one another. The cache is a shared service, so what one
// test adds stays there for the next, while utilities and bags are created fresh.
constexpr PRUint32 kUnbounded = nsISchemaParticle::OCCURRENCE_UNBOUNDED;

// aResult receives the result of the last HasMoreElements call, which lets a caller tell a walk
// that ran out from one that failed. An item that is no schema element still adds an empty name,
// so the count stays right.
std::vector<std::string> Names(nsISimpleEnumerator* aElements, nsresult* aResult = nullptr) {
  std::vector<std::string> names;
  for (;;) {
    PRBool more = PR_FALSE;
    nsresult rv = aElements->HasMoreElements(&more);
    if (aResult) *aResult = rv;
    if (NS_FAILED(rv) || !more) return names;
    nsCOMPtr<nsISupports> next;
    aElements->GetNext(getter_AddRefs(next));
    nsCOMPtr<nsISchemaElement> element = do_QueryInterface(next);
    nsString name;
    if (element) element->GetName(name);
    names.push_back(NS_ConvertUTF16toUTF8(name).Storage());
  }
}

// A failing HasMore ends the list just as running out does; use KeysWalked where the difference
// matters.
std::vector<std::string> Keys(nsIUTF8StringEnumerator* aKeys) {
  std::vector<std::string> keys;
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(aKeys->HasMore(&more)) && more) {
    nsCString key;
    aKeys->GetNext(key);
    keys.push_back(key.Storage());
  }
  return keys;
}

// The default bounds of one and one make a required, single element. A minimum of 0 makes it
// optional, and kUnbounded as maximum makes it repeated.
nsRefPtr<FakeElement> Element(const char* aName, nsISchemaType* aType, PRUint32 aMin = 1, PRUint32 aMax = 1) {
  return new FakeElement(kTestNs, aName, aType, aMin, aMax);
}

// do_GetService hands out the one shared instance, so schemas added by a test outlive it. A test
// that adds some should use a namespace of its own, as "urn:cache" is here.
nsCOMPtr<ovIXmlSchemaCache> Cache() {
  nsCOMPtr<ovIXmlSchemaCache> cache = do_GetService(OV_XMLSCHEMACACHE_CONTRACTID);
  EXPECT_TRUE(cache);
  return cache;
}

nsString W(const char* aText) { return NS_ConvertUTF8toUTF16(aText); }

TEST(XmlSchemaCache, SchemasByNamespace) {
  nsCOMPtr<ovIXmlSchemaCache> cache = Cache();
  nsRefPtr<FakeSchema> first = new FakeSchema("urn:cache"), second = new FakeSchema("urn:cache");
  nsRefPtr<FakeElement> declared = Element("e", Builtin("string"));
  // Only the second schema declares "e", so finding it later also proves that element lookups go
  // to the replacement and not to the first schema.
  second->AddElement(declared);
  ASSERT_EQ(cache->AddSchema(first), NS_OK);
  ASSERT_EQ(cache->AddSchema(second), NS_OK);
  nsCOMPtr<nsISchema> found;
  ASSERT_EQ(cache->GetSchema(W("urn:cache"), getter_AddRefs(found)), NS_OK);
  EXPECT_EQ(found.get(), static_cast<nsISchema*>(second.get())) << "the last one added wins";

  nsCOMPtr<nsISchemaElement> element;
  EXPECT_EQ(cache->GetElement(W("e"), W("urn:cache"), getter_AddRefs(element)), NS_OK);
  EXPECT_EQ(element.get(), static_cast<nsISchemaElement*>(declared.get()));
  EXPECT_EQ(cache->GetElement(W("other"), W("urn:cache"), getter_AddRefs(element)), NS_ERROR_FAILURE)
      << "the schema's own answer";
  // Here success does not mean found: callers of GetElement and GetType must test the pointer as
  // well as the result. GetSchema, below, reports the same unknown namespace as an error.
  EXPECT_EQ(cache->GetElement(W("e"), W("urn:unknown"), getter_AddRefs(element)), NS_OK);
  EXPECT_FALSE(element) << "an unknown namespace: NS_OK and null";
  nsCOMPtr<nsISchemaType> type;
  EXPECT_EQ(cache->GetType(W("T"), W("urn:unknown"), getter_AddRefs(type)), NS_OK);
  EXPECT_FALSE(type);
  EXPECT_EQ(cache->GetSchema(W("urn:unknown"), getter_AddRefs(found)), NS_ERROR_NOT_AVAILABLE);
  EXPECT_NE(cache->LoadSchema(NS_LITERAL_CSTRING("file:///nonexistent.xsd"), getter_AddRefs(found)), NS_OK)
      << "the platform's loader reads no W3C schema here";
}

TEST(XmlSchemaCache, ChildElementListsAreCachedOnlyWhenComplete) {
  nsCOMPtr<ovIXmlSchemaCache> cache = Cache();
  TestSchema t = MakeTestSchema();
  nsCOMPtr<nsISimpleEnumerator> once, twice;
  ASSERT_EQ(cache->GetChildElements(t.item, getter_AddRefs(once)), NS_OK);
  ASSERT_EQ(cache->GetChildElements(t.item, getter_AddRefs(twice)), NS_OK);
  EXPECT_NE(once.get(), twice.get()) << "a fresh enumerator each time";
  // Of all that item declares, only "part" has a complex type and so counts as a child element.
  // Both lists must be complete, which shows that draining one enumerator does not use up the
  // other.
  EXPECT_EQ(Names(once), std::vector<std::string>{"part"});
  EXPECT_EQ(Names(twice), std::vector<std::string>{"part"});

  // A walk that fails (a wildcard) leaves nothing cached: mended, it lists.
  nsRefPtr<FakeGroup> group = new FakeGroup();
  group->Add(Element("child", t.part))->Add(new FakeWildcard());
  nsRefPtr<FakeComplexType> type = new FakeComplexType(kTestNs, "Wild", group);
  nsCOMPtr<nsISimpleEnumerator> failed;
  EXPECT_NE(cache->GetChildElements(type, getter_AddRefs(failed)), NS_OK);
  // The type object stays the same and only its group's content changes. Had the failed walk left
  // an entry for this type, the next call would answer from it and miss "other".
  group->Unlink();
  group->Add(Element("child", t.part))->Add(Element("other", t.item));
  nsCOMPtr<nsISimpleEnumerator> listed;
  ASSERT_EQ(cache->GetChildElements(type, getter_AddRefs(listed)), NS_OK);
  EXPECT_EQ(Names(listed), (std::vector<std::string>{"child", "other"}));
}

class XmlSchemaUtilsTest : public ::testing::Test {
 protected:
  nsCOMPtr<ovIXmlSchemaUtils> mUtils = Create<ovIXmlSchemaUtils>(OV_XMLSCHEMAUTILS_CONTRACTID);
};

// Base and derived type both declare "x", with different simple types, and the two searches must
// disagree: FindElementInType starts at the base, FindElement at the type itself. Swapping one
// call for the other therefore changes which declaration a caller gets.
TEST_F(XmlSchemaUtilsTest, BaseFirstOrOwnFirst) {
  nsRefPtr<FakeElement> inBase = Element("x", Builtin("string")), inDerived = Element("x", Builtin("int"));
  nsRefPtr<FakeGroup> baseGroup = new FakeGroup(), derivedGroup = new FakeGroup();
  baseGroup->Add(inBase);
  // "y" comes first so that the search has to go past a declaration that does not match.
  derivedGroup->Add(Element("y", Builtin("string")))->Add(inDerived);
  nsRefPtr<FakeComplexType> base = new FakeComplexType(kTestNs, "B", baseGroup);
  nsRefPtr<FakeComplexType> derived = new FakeComplexType(kTestNs, "D", derivedGroup, base);

  nsCOMPtr<nsISchemaElement> found;
  ASSERT_EQ(mUtils->FindElementInType(derived, W(kTestNs), W("x"), getter_AddRefs(found)), NS_OK);
  EXPECT_EQ(found.get(), static_cast<nsISchemaElement*>(inBase.get())) << "the base's declaration wins";
  nsCOMPtr<nsISchemaComplexType> declaring;
  ASSERT_EQ(mUtils->FindElement(derived, W("x"), getter_AddRefs(declaring), getter_AddRefs(found)), NS_OK);
  EXPECT_EQ(found.get(), static_cast<nsISchemaElement*>(inDerived.get())) << "the type's own first";
  EXPECT_EQ(declaring.get(), static_cast<nsISchemaComplexType*>(derived.get()));
  ASSERT_EQ(mUtils->FindElement(derived, W("x"), nullptr, getter_AddRefs(found)), NS_OK) << "no declaring type asked";
  EXPECT_EQ(mUtils->FindElementInType(derived, W("urn:other"), W("x"), getter_AddRefs(found)), NS_ERROR_NOT_AVAILABLE)
      << "namespaces compare exactly";
  // "z" is in neither type, so the search runs through the derived type and its base before it
  // gives up.
  EXPECT_EQ(mUtils->FindElement(derived, W("z"), nullptr, getter_AddRefs(found)), NS_ERROR_NOT_AVAILABLE);
}

TEST_F(XmlSchemaUtilsTest, FindsNestedDeclarationsInASchema) {
  TestSchema t = MakeTestSchema();
  struct Case {
    const char* name;
    // "label" is found although it is nested in the type of "part". "id" is not, although a bag
    // bound to the item type lists it: this search does not reach every inherited declaration.
    nsresult expected;
  } cases[] = {{"item", NS_OK}, {"label", NS_OK}, {"note", NS_OK}, {"id", NS_ERROR_NOT_AVAILABLE},
               {"absent", NS_ERROR_NOT_AVAILABLE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nsCOMPtr<nsISchemaElement> found;
    EXPECT_EQ(mUtils->FindElementInSchema(t.schema, W(kTestNs), W(c.name), getter_AddRefs(found)), c.expected);
    if (c.expected == NS_OK) {
      nsString name;
      found->GetName(name);
      EXPECT_EQ(NS_ConvertUTF16toUTF8(name).Storage(), c.name);
    }
  }
  // A schema without any elements gives the same answer as a name that is absent, not an error of
  // its own.
  nsRefPtr<FakeSchema> empty = new FakeSchema(kTestNs);
  nsCOMPtr<nsISchemaElement> found;
  EXPECT_EQ(mUtils->FindElementInSchema(empty, W(kTestNs), W("item"), getter_AddRefs(found)), NS_ERROR_NOT_AVAILABLE);
}

// A global element is found before an element of the same name nested in
// the type of an earlier global one.
TEST_F(XmlSchemaUtilsTest, AGlobalElementWinsOverAnEarlierNestedOne) {
  nsRefPtr<FakeElement> nested = Element("b", Builtin("int"));
  nsRefPtr<FakeGroup> outerGroup = new FakeGroup();
  outerGroup->Add(nested);
  nsRefPtr<FakeComplexType> outerType = new FakeComplexType(kTestNs, "Outer", outerGroup);
  nsRefPtr<FakeElement> outer = Element("outer", outerType);
  nsRefPtr<FakeElement> global = Element("b", Builtin("string"));
  nsRefPtr<FakeSchema> schema = new FakeSchema(kTestNs);
  // The order matters: "outer", with the nested "b" inside, is added first. A search that went
  // down into each global element before looking at the next would return the nested int
  // declaration instead of the global string one.
  schema->AddElement(outer);
  schema->AddElement(global);
  struct Case {
    const char* name;
    nsISchemaElement* expected;
  } cases[] = {{"b", global}, {"outer", outer}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nsCOMPtr<nsISchemaElement> found;
    ASSERT_EQ(mUtils->FindElementInSchema(schema, W(kTestNs), W(c.name), getter_AddRefs(found)), NS_OK);
    EXPECT_EQ(found.get(), c.expected);
  }
  // Without the global one the nested declaration is found.
  nsRefPtr<FakeSchema> nestedOnly = new FakeSchema(kTestNs);
  // The same outer element now stands alone, so the search has to go down into its type. This
  // shows that global elements come first but are not the only ones looked at.
  nestedOnly->AddElement(outer);
  nsCOMPtr<nsISchemaElement> found;
  ASSERT_EQ(mUtils->FindElementInSchema(nestedOnly, W(kTestNs), W("b"), getter_AddRefs(found)), NS_OK);
  EXPECT_EQ(found.get(), static_cast<nsISchemaElement*>(nested.get()));
}

// Models that lead back into themselves end every walk instead of
// recursing without end.
TEST_F(XmlSchemaUtilsTest, CyclesEndTheSearchesAndWalks) {
  nsRefPtr<FakeGroup> outer = new FakeGroup(), inner = new FakeGroup(nsISchemaModelGroup::COMPOSITOR_CHOICE);
  outer->Add(Element("a", Builtin("string")))->Add(inner);
  inner->Add(outer);  // outer contains itself through inner
  nsCOMPtr<nsISchemaElement> found;
  // For a search, a group met a second time just holds nothing new, so the answer is a plain "not
  // available". The enumerator below treats the same loop as a failure.
  EXPECT_EQ(mUtils->FindElementInGroup(outer, W(kTestNs), W("nope"), getter_AddRefs(found)), NS_ERROR_NOT_AVAILABLE)
      << "searched once";
  ASSERT_EQ(mUtils->FindElementInGroup(outer, W(kTestNs), W("a"), getter_AddRefs(found)), NS_OK);
  nsCOMPtr<ovISchemaPropertyEnumerator> walk =
      Create<ovISchemaPropertyEnumerator>(OV_SCHEMAPROPERTYENUMERATOR_CONTRACTID);
  ASSERT_EQ(walk->SetModelGroup(outer), NS_OK);
  nsresult rv = NS_OK;
  // "a" lies before the loop and is still delivered; the failure comes from the HasMoreElements
  // call after it. A caller that ignores that result would take the list for complete.
  EXPECT_EQ(Names(walk, &rv), std::vector<std::string>{"a"});
  EXPECT_EQ(rv, NS_ERROR_FAILURE);

  nsRefPtr<FakeGroup> groupA = new FakeGroup(), groupB = new FakeGroup();
  groupA->Add(Element("fromA", Builtin("string")));
  groupB->Add(Element("fromB", Builtin("string")));
  nsRefPtr<FakeComplexType> a = new FakeComplexType(kTestNs, "A", groupA);
  nsRefPtr<FakeComplexType> b = new FakeComplexType(kTestNs, "B", groupB, a);
  a->SetBase(b);  // A extends B extends A
  // Group A does declare "fromA", yet the call fails: this search takes the base first, and the
  // base chain closes on itself before A's own group gets its turn.
  EXPECT_EQ(mUtils->FindElementInType(a, W(kTestNs), W("fromA"), getter_AddRefs(found)), NS_ERROR_FAILURE);
  // This search takes the type's own elements first, so a name that exists nowhere is used to make
  // it follow the whole chain and meet the loop.
  EXPECT_EQ(mUtils->FindElement(a, W("absent"), nullptr, getter_AddRefs(found)), NS_ERROR_FAILURE);
  nsCOMPtr<ovISchemaPropertyEnumerator> typed =
      Create<ovISchemaPropertyEnumerator>(OV_SCHEMAPROPERTYENUMERATOR_CONTRACTID);
  // A loop in the base chain is refused when the type is set, before anything is delivered, unlike
  // the loop of groups above, which shows up only during the walk.
  EXPECT_EQ(typed->SetComplexType(a), NS_ERROR_FAILURE);
  nsCOMPtr<ovISchemaPropertyBag> bag = Create<ovISchemaPropertyBag>(OV_SCHEMAPROPERTYBAG_CONTRACTID);
  EXPECT_EQ(bag->InitFromSchema(NS_LITERAL_CSTRING("A"), a, nullptr), NS_ERROR_FAILURE);
  nsCOMPtr<nsISimpleEnumerator> children;
  EXPECT_EQ(Cache()->GetChildElements(a, getter_AddRefs(children)), NS_ERROR_FAILURE);

  a->SetBase(nullptr);  // let the objects go
  // outer and inner hold references to each other, so reference counting alone would never free
  // them; emptying one side is enough.
  inner->Unlink();
}

std::string Code(nsresult aRv) {
  // Eight hex digits and the terminator fit with room to spare; NS_OK comes out as 00000000.
  char code[16];
  snprintf(code, sizeof code, "%08x", unsigned(aRv));
  return code;
}

// What a walk yields, its end included, as text to compare.
std::string ElementsWalked(nsISimpleEnumerator* aElements) {
  std::string out;
  // A walk that never ends would hang the test. After 100 steps the text ends in "endless"
  // instead, which the caller looks for; models used here must stay below that many elements.
  for (int guard = 0; guard < 100; ++guard) {
    PRBool more = PR_FALSE;
    nsresult rv = aElements->HasMoreElements(&more);
    if (NS_FAILED(rv) || !more) return out + "end " + Code(rv);
    nsCOMPtr<nsISupports> next;
    rv = aElements->GetNext(getter_AddRefs(next));
    nsCOMPtr<nsISchemaElement> element = do_QueryInterface(next);
    nsString name;
    if (element) element->GetName(name);
    // The address is part of the text, so two walks match only if they deliver the very same
    // declaration objects, not merely equal names. The result of GetNext is included too.
    out += NS_ConvertUTF16toUTF8(name).Storage() + "@" + std::to_string(reinterpret_cast<uintptr_t>(element.get())) +
           "/" + Code(rv) + " ";
  }
  return out + "endless";
}

// The counterpart of ElementsWalked for keys. Two keys "a" and "b" followed by a normal end read
// "a/00000000 b/00000000 end 00000000".
std::string KeysWalked(nsIUTF8StringEnumerator* aKeys) {
  std::string out;
  for (int guard = 0; guard < 100; ++guard) {
    PRBool more = PR_FALSE;
    nsresult rv = aKeys->HasMore(&more);
    if (NS_FAILED(rv) || !more) return out + "end " + Code(rv);
    nsCString key;
    rv = aKeys->GetNext(key);
    out += key.Storage() + "/" + Code(rv) + " ";
  }
  return out + "endless";
}

// The property walk a type's index lists gives what walking the model
// gives: the same declarations and names, and the same failure where
// the model cannot be walked to its end.
TEST_F(XmlSchemaUtilsTest, AnIndexedTypeWalksAsTheModelDoes) {
  struct Model {
    nsRefPtr<FakeComplexType> type;
    // Does nothing unless the model contains a loop; those models replace it with a function that
    // breaks the loop so their objects can be freed.
    std::function<void()> unlink = [] {};
  };
  struct Case {
    const char* why;
    std::function<Model()> make;
  };
  const Case cases[] = {
      {"simple, repeated and complex declarations, a nested choice",
       [] { return Model{MakeTestSchema().item}; }},
      {"a base without a group of its own",
       [] {
         nsRefPtr<FakeGroup> group = new FakeGroup();
         group->Add(Element("own", Builtin("int")));
         nsRefPtr<FakeComplexType> empty = new FakeComplexType(kTestNs, "Empty", nullptr);
         return Model{new FakeComplexType(kTestNs, "T", group, empty)};
       }},
      {"a derived type without a group", [] {
         nsRefPtr<FakeGroup> group = new FakeGroup();
         group->Add(Element("inherited", Builtin("string")))->Add(Element("more", Builtin("boolean"), 0, 1));
         nsRefPtr<FakeComplexType> base = new FakeComplexType(kTestNs, "B", group);
         return Model{new FakeComplexType(kTestNs, "T", nullptr, base)};
       }},
      {"a wildcard ends the walk after what came before it",
       [] {
         nsRefPtr<FakeGroup> group = new FakeGroup();
         // "b" stands behind the wildcard, so a walk that skipped the wildcard and went on would
         // differ from one that stops there.
         group->Add(Element("a", Builtin("string")))->Add(new FakeWildcard())->Add(Element("b", Builtin("string")));
         return Model{new FakeComplexType(kTestNs, "T", group)};
       }},
      {"a group that contains itself",
       [] {
         nsRefPtr<FakeGroup> outer = new FakeGroup(), inner = new FakeGroup(nsISchemaModelGroup::COMPOSITOR_CHOICE);
         outer->Add(Element("a", Builtin("string")))->Add(inner)->Add(Element("z", Builtin("string")));
         // Leads back to the outer group after "i" and before "z", so the two walks must also
         // agree on how far they get before the loop ends them.
         inner->Add(Element("i", Builtin("string")))->Add(outer);
         return Model{new FakeComplexType(kTestNs, "T", outer), [inner] { inner->Unlink(); }};
       }},
      {"a base chain that leads back into itself",
       [] {
         nsRefPtr<FakeGroup> groupA = new FakeGroup(), groupB = new FakeGroup();
         groupA->Add(Element("fromA", Builtin("string")));
         groupB->Add(Element("fromB", Builtin("string")));
         nsRefPtr<FakeComplexType> a = new FakeComplexType(kTestNs, "A", groupA);
         nsRefPtr<FakeComplexType> b = new FakeComplexType(kTestNs, "B", groupB, a);
         a->SetBase(b);
         return Model{a, [a] { a->SetBase(nullptr); }};
       }},
      {"a base that is a simple type", [] {
         nsRefPtr<FakeGroup> group = new FakeGroup();
         group->Add(Element("a", Builtin("string")));
         // The base is no complex type and has no group to walk; whatever the model walk makes of
         // that, the index has to give the same.
         return Model{new FakeComplexType(kTestNs, "T", group, Builtin("string"))};
       }},
      {"neither group nor base", [] { return Model{new FakeComplexType(kTestNs, "T", nullptr)}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Model model = c.make();
    // Creates a new enumerator on each call, since a walk uses one up. A failure is returned as
    // text with the stage it came from, so "setup" and "keys" failures cannot be mistaken for each
    // other or for a failure during the walk.
    auto walked = [&](bool aKeys) {
      nsCOMPtr<ovISchemaPropertyEnumerator> walk =
          Create<ovISchemaPropertyEnumerator>(OV_SCHEMAPROPERTYENUMERATOR_CONTRACTID);
      nsresult rv = walk->SetComplexType(model.type);
      if (NS_FAILED(rv)) return "setup " + Code(rv);
      if (!aKeys) return ElementsWalked(walk);
      nsCOMPtr<nsIUTF8StringEnumerator> keys;
      rv = walk->GetKeyEnumerator(getter_AddRefs(keys));
      return NS_FAILED(rv) ? "keys " + Code(rv) : KeysWalked(keys);
    };
    std::shared_ptr<const ovSchemaTypeIndex> index = ovSchemaTypeIndex::Build(model.type);
    // The index must exist even for models that cannot be walked: it records the failure and
    // replays it, either through PropertiesSetup or at the end of the list.
    ASSERT_TRUE(index && index->HasProperties());
    auto listed = [&](bool aKeys) {
      // Stands for the SetComplexType call of the direct walk, so a refused type gives the same
      // "setup" text on both sides.
      if (NS_FAILED(index->PropertiesSetup())) return "setup " + Code(index->PropertiesSetup());
      nsRefPtr<ovSchemaIndexEnumerator> list = new ovSchemaIndexEnumerator(index);
      return aKeys ? KeysWalked(list) : ElementsWalked(list);
    };
    const std::string elements = walked(false), keys = walked(true);
    EXPECT_EQ(listed(false), elements);
    EXPECT_EQ(listed(true), keys);
    EXPECT_EQ(elements.find("endless"), std::string::npos);
    // Only after both walks have been compared, because breaking the loop changes the model they
    // describe.
    model.unlink();
  }
}

TEST_F(XmlSchemaUtilsTest, VariantTypesOfSimpleTypes) {
  struct Case {
    const char* builtin;
    PRUint16 type;
    nsresult expected;
  } cases[] = {
      {"string", nsIDataType::VTYPE_CSTRING, NS_OK},  {"anyURI", nsIDataType::VTYPE_CSTRING, NS_OK},
      {"byte", nsIDataType::VTYPE_INT8, NS_OK},       {"unsignedByte", nsIDataType::VTYPE_UINT8, NS_OK},
      {"base64Binary", OV_VTYPE_BINARY, NS_OK},       {"hexBinary", OV_VTYPE_BINARY, NS_OK},
      {"integer", nsIDataType::VTYPE_INT64, NS_OK},   {"nonNegativeInteger", nsIDataType::VTYPE_UINT64, NS_OK},
      {"int", nsIDataType::VTYPE_INT32, NS_OK},       {"unsignedInt", nsIDataType::VTYPE_UINT32, NS_OK},
      {"short", nsIDataType::VTYPE_INT16, NS_OK},     {"unsignedShort", nsIDataType::VTYPE_UINT16, NS_OK},
      {"decimal", nsIDataType::VTYPE_FLOAT, NS_OK},   {"double", nsIDataType::VTYPE_DOUBLE, NS_OK},
      {"boolean", nsIDataType::VTYPE_BOOL, NS_OK},    {"dateTime", OV_VTYPE_DATETIME, NS_OK},
      {"date", OV_VTYPE_DATETIME, NS_OK},             {"duration", 0, NS_ERROR_NOT_IMPLEMENTED},
      {"NMTOKEN", 0, NS_ERROR_NOT_IMPLEMENTED},       {"anyType", 0, NS_ERROR_NOT_IMPLEMENTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.builtin);
    nsCOMPtr<nsISchemaSimpleType> type = Builtin(c.builtin);
    ASSERT_TRUE(type);
    // A value that is no expected type, so a call that reports success without writing its result
    // is caught by the comparison below.
    PRUint16 variant = 0xffff;
    EXPECT_EQ(mUtils->GetVariantType(type, &variant), c.expected);
    if (c.expected == NS_OK) {
      EXPECT_EQ(variant, c.type);
    }
  }
  nsRefPtr<FakeRestriction> restricted = new FakeRestriction(Builtin("int"));
  PRUint16 variant = 0;
  ASSERT_EQ(mUtils->GetVariantType(restricted, &variant), NS_OK);
  EXPECT_EQ(variant, nsIDataType::VTYPE_INT32) << "a restriction of xsd:int";
  // The type is looked up through a single restriction; a restriction of a restriction is refused
  // rather than followed down to xsd:int.
  nsRefPtr<FakeRestriction> twice = new FakeRestriction(restricted);
  EXPECT_NE(mUtils->GetVariantType(twice, &variant), NS_OK) << "one level only";

  PRUint16 dataType = 0;
  PRUint32 minOccurs = 0, maxOccurs = 0;
  // Minimum 0 and no upper bound, so both occurrence values differ from the defaults of Element
  // and must really come from the declaration.
  nsRefPtr<FakeElement> repeated = Element("r", Builtin("short"), 0, kUnbounded);
  ASSERT_EQ(mUtils->GetElementInfo(repeated, &dataType, &minOccurs, &maxOccurs), NS_OK);
  EXPECT_EQ(dataType, nsIDataType::VTYPE_INT16);
  EXPECT_EQ(minOccurs, 0u);
  EXPECT_EQ(maxOccurs, kUnbounded);
  TestSchema t = MakeTestSchema();
  EXPECT_NE(mUtils->GetElementInfo(Element("c", t.part), &dataType, nullptr, nullptr), NS_OK) << "complex-typed";
}

class SchemaPropertyBagTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The schema and the bag are made by their member initialisers before this runs. The listener
    // must exist before InitFromSchema, which reports the complex-typed children to it.
    mListener = new ChildNames();
    ASSERT_EQ(mBag->InitFromSchema(NS_LITERAL_CSTRING("Item"), mSchema.item, mListener), NS_OK);
  }
  // Gives the data type number and the text form in one string, so "2:12" is an integer 12 and
  // differs from a text "12". A property without a value gives "absent", whatever the error was.
  std::string Stored(const char* aName) {
    nsCOMPtr<nsIVariant> value;
    if (NS_FAILED(mBag->GetProperty(nsCString(aName), getter_AddRefs(value)))) return "absent";
    PRUint16 type = 0;
    value->GetDataType(&type);
    nsCString text;
    value->GetAsAUTF8String(text);
    return std::to_string(type) + ":" + text.Storage();
  }

  TestSchema mSchema = MakeTestSchema();
  nsRefPtr<ChildNames> mListener;
  nsCOMPtr<ovISchemaPropertyBag> mBag = Create<ovISchemaPropertyBag>(OV_SCHEMAPROPERTYBAG_CONTRACTID);
};

TEST_F(SchemaPropertyBagTest, DefaultsAndSchemaOrder) {
  EXPECT_EQ(Stored("id"), "255:") << "a required base element: empty";
  EXPECT_EQ(Stored("name"), "255:");
  EXPECT_EQ(Stored("flag"), "10:0") << "false, in the platform's text form";
  EXPECT_EQ(Stored("count"), "absent") << "optional";
  EXPECT_EQ(Stored("tag"), "absent") << "repeated";
  nsCOMPtr<nsIUTF8StringEnumerator> keys;
  ASSERT_EQ(mBag->GetKeyEnumerator(getter_AddRefs(keys)), NS_OK);
  // "count" and "tag" appear although they hold no value yet: the keys come from the schema, not
  // from what has been stored.
  EXPECT_EQ(Keys(keys), (std::vector<std::string>{"id", "name", "flag", "count", "tag", "note"}))
      << "the base's first, declared or not, nested groups in place";
  nsCOMPtr<nsISimpleEnumerator> declarations;
  ASSERT_EQ(mBag->GetEnumerator(getter_AddRefs(declarations)), NS_OK);
  EXPECT_EQ(Names(declarations).size(), 6u);
  // "part" has a complex type, so it is handed to the listener instead of appearing among the six
  // keys.
  EXPECT_EQ(mListener->mNames, std::vector<std::string>{"part"}) << "each child declaration once";

  // Gives "name" a value that differs from its default, so the check after Clear can tell a reset
  // from a call that did nothing.
  ASSERT_EQ(mBag->SetProperty(NS_LITERAL_CSTRING("name"), Text("n")), NS_OK);
  ASSERT_EQ(mBag->Clear(), NS_OK);
  EXPECT_EQ(Stored("name"), "255:") << "Clear binds again: the defaults stay";
  EXPECT_EQ(Stored("flag"), "10:0");
  nsCOMPtr<nsISchemaComplexType> type;
  ASSERT_EQ(mBag->GetComplexType(getter_AddRefs(type)), NS_OK);
  EXPECT_EQ(type.get(), static_cast<nsISchemaComplexType*>(mSchema.item.get()));
}

TEST_F(SchemaPropertyBagTest, ChecksNamesCardinalityAndTypes) {
  struct Case {
    const char* why;
    bool append;
    const char* name;
    nsCOMPtr<nsIVariant> value;
    nsresult expected;
    std::string stored;
  } cases[] = {
      {"digits on an int element become the integer", false, "count", Text("12"), NS_OK, "2:12"},
      {"a text that is no number", false, "count", Text("twelve"), NS_ERROR_CANNOT_CONVERT_DATA, "2:12"},
      {"a single value on a repeated element", false, "tag", Text("t"), NS_ERROR_FAILURE, "absent"},
      {"appended to a repeated element", true, "tag", Text("t"), NS_OK, "stored"},
      {"appended to a single element", true, "name", Text("n"), NS_ERROR_FAILURE, "255:"},
      {"an undeclared name", false, "undeclared-name", Text("x"), NS_ERROR_NOT_AVAILABLE, "absent"},
      {"a complex-typed element is no property", false, "part", Text("x"), NS_ERROR_NO_INTERFACE, "absent"},
      {"a boolean from its digit", false, "flag", Text("1"), NS_OK, "10:1"},
  };
  // The cases share one bag and their order counts: the refused "twelve" must leave the 12 stored
  // by the case before it, and "tag" is still absent when the first append reaches it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    nsresult rv = c.append ? mBag->AppendValue(nsCString(c.name), c.value) : mBag->SetProperty(nsCString(c.name), c.value);
    // For these two codes only failure is checked, not the exact value; the other cases must match
    // exactly.
    if (c.expected == NS_ERROR_CANNOT_CONVERT_DATA || c.expected == NS_ERROR_NO_INTERFACE) {
      EXPECT_TRUE(NS_FAILED(rv));
    } else {
      EXPECT_EQ(rv, c.expected);
    }
    // "stored" is a marker, not a value: the appended "tag" is checked after the loop by its count
    // and content.
    if (c.stored != "stored") {
      EXPECT_EQ(Stored(c.name), c.stored);
    }
  }
  PRUint32 count = 0;
  ASSERT_EQ(mBag->GetValueCount(NS_LITERAL_CSTRING("tag"), &count), NS_OK);
  // One, not two: the refused SetProperty on "tag" left nothing behind, and only the append
  // counted.
  EXPECT_EQ(count, 1u);
  PRBool has = PR_FALSE;
  // A value from a separate Text call is passed, so the match goes by content.
  ASSERT_EQ(mBag->HasPropertyValue(NS_LITERAL_CSTRING("tag"), Text("t"), &has), NS_OK);
  EXPECT_TRUE(has);
  EXPECT_FALSE(Logged("xml", "Element \"").empty()) << "the refused name is logged";
  EXPECT_FALSE(Logged("xml", "undeclared-name").empty());
}

// A text value the caller can no longer change is kept as it is; a
// writable one is copied, so later changes of the caller's value never
// reach the bag; a value of another type is converted.
TEST_F(SchemaPropertyBagTest, AFixedTextIsKeptAndAWritableOneCopied) {
  struct Case {
    const char* why;
    const char* name;
    bool append;
    bool fixed;
    bool kept;
    std::string stored;
  } cases[] = {
      {"a fixed text on a text element", "name", false, true, true, "t"},
      {"a writable text on a text element", "name", false, false, false, "t"},
      {"a fixed text appended to a repeated text element", "tag", true, true, true, "t"},
      {"a writable text appended", "tag", true, false, false, "t"},
      {"a fixed text on an int element", "count", false, true, false, "12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    nsCOMPtr<nsIWritableVariant> value = new ovThreadsafeVariant();
    // Comparing with a std::string compares the characters; two char pointers would compare
    // addresses.
    ASSERT_EQ(value->SetAsAUTF8String(nsCString(c.name == std::string("count") ? "12" : "t")), NS_OK);
    if (c.fixed) {
      ASSERT_EQ(value->SetWritable(PR_FALSE), NS_OK);
    }
    nsCString name(c.name);
    ASSERT_EQ(c.append ? mBag->AppendValue(name, value) : mBag->SetProperty(name, value), NS_OK);
    nsCOMPtr<nsIVariant> stored;
    PRUint32 count = 0;
    if (c.append) {
      ASSERT_EQ(mBag->GetValueCount(name, &count), NS_OK);
      // The cases share one bag, so appended values pile up: the first append is found at index 0,
      // the second at index 1.
      ASSERT_EQ(mBag->GetValueAt(name, count - 1, getter_AddRefs(stored)), NS_OK);
    } else {
      ASSERT_EQ(mBag->GetProperty(name, getter_AddRefs(stored)), NS_OK);
    }
    // Compares object identity, not content: true means that the bag holds the caller's own
    // object. The int element fails this even for a fixed text, since its value had to be
    // converted.
    EXPECT_EQ(stored.get() == static_cast<nsIVariant*>(value.get()), c.kept);
    if (!c.fixed) {
      // Possible only while the value is writable. If the bag had kept this object instead of a
      // copy, the read below would give "changed" rather than "t".
      ASSERT_EQ(value->SetAsAUTF8String(nsCString("changed")), NS_OK);
    }
    nsCString text;
    ASSERT_EQ(stored->GetAsAUTF8String(text), NS_OK);
    EXPECT_EQ(text.Storage(), c.stored);
  }
}

TEST(SchemaPropertyBag, UntypedAndUnbound) {
  nsCOMPtr<ovISchemaPropertyBag> bag = Create<ovISchemaPropertyBag>(OV_SCHEMAPROPERTYBAG_CONTRACTID);
  nsCOMPtr<nsIVariant> value;
  // Until InitFromSchema has been called, reading and writing both fail with an error of their
  // own, distinct from that for an undeclared name.
  EXPECT_EQ(bag->SetProperty(NS_LITERAL_CSTRING("a"), Text("x")), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(bag->GetProperty(NS_LITERAL_CSTRING("a"), getter_AddRefs(value)), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(bag->GetGetter(nullptr), NS_ERROR_NULL_POINTER);
  // A null type is accepted and counts as initialised: the bag then takes names without checking
  // them, but has no type or declarations to give, as the last two checks show.
  ASSERT_EQ(bag->InitFromSchema(NS_LITERAL_CSTRING("none"), nullptr, nullptr), NS_OK);
  ASSERT_EQ(bag->SetProperty(NS_LITERAL_CSTRING("anything"), Text("x")), NS_OK) << "untyped: unchecked";
  nsCOMPtr<nsISchemaComplexType> type;
  EXPECT_EQ(bag->GetComplexType(getter_AddRefs(type)), NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<nsISimpleEnumerator> declarations;
  EXPECT_EQ(bag->GetEnumerator(getter_AddRefs(declarations)), NS_ERROR_NOT_IMPLEMENTED);
}

}  // namespace
