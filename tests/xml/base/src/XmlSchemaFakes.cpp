/*
 * Builds a small schema in memory from hand-made schema objects, without parsing a document.
 * MakeTestSchema puts elements into groups, groups into complex types and those into a schema,
 * taking simple types from the built-in schema collection service, which must therefore be
 * registered first. Lookups by name scan in the order of adding, return the first exact match, and
 * otherwise give null and NS_ERROR_FAILURE.
 */
#include "XmlSchemaFakes.h"

#include "nsServiceManagerUtils.h"

namespace xmltest {

// Each list names the base interfaces as well, since QueryInterface answers just for what is
// listed. The group search relies on this to tell elements from nested groups.
NS_IMPL_ISUPPORTS(FakeRestriction, nsISchemaRestrictionType, nsISchemaSimpleType, nsISchemaType, nsISchemaComponent)
NS_IMPL_ISUPPORTS(FakeComplexType, nsISchemaComplexType, nsISchemaType, nsISchemaComponent)
NS_IMPL_ISUPPORTS(FakeElement, nsISchemaElement, nsISchemaParticle, nsISchemaComponent)
NS_IMPL_ISUPPORTS(FakeWildcard, nsISchemaAnyParticle, nsISchemaParticle, nsISchemaComponent)
NS_IMPL_ISUPPORTS(FakeGroup, nsISchemaModelGroup, nsISchemaParticle, nsISchemaComponent)
NS_IMPL_ISUPPORTS(FakeSchema, nsISchema, nsISchemaComponent)

FakeComplexType::FakeComplexType(const std::string& aNs, const std::string& aName, FakeGroup* aGroup,
                                 nsISchemaType* aBase)
    : mNs(aNs), mName(aName), mGroup(aGroup), mBase(aBase) {}

NS_IMETHODIMP FakeComplexType::GetModelGroup(nsISchemaModelGroup** aGroup) { return mGroup.CopyTo(aGroup); }

// Searches depth first: a nested group is searched completely before the particles after it. A
// nested group without a match does not end the search.
NS_IMETHODIMP FakeGroup::GetElementByName(const nsAString& aName, nsISchemaElement** aResult) {
  *aResult = nullptr;
  // A group met again inside itself has been searched already.
  if (mSearching) return NS_ERROR_FAILURE;
  mSearching = true;
  // Clears the mark on every way out, including the early returns. A mark left set would make all
  // later searches of this group fail.
  struct Done {
    bool& searching;
    ~Done() { searching = false; }
  } done{mSearching};
  for (const auto& particle : mParticles) {
    nsCOMPtr<nsISchemaElement> element = do_QueryInterface(particle);
    if (element) {
      nsString name;
      element->GetName(name);
      if (name.Equals(aName)) return element.CopyTo(aResult);
      continue;
    }
    nsCOMPtr<nsISchemaModelGroup> nested = do_QueryInterface(particle);
    if (nested && NS_SUCCEEDED(nested->GetElementByName(aName, aResult))) return NS_OK;
  }
  return NS_ERROR_FAILURE;
}

NS_IMETHODIMP FakeSchema::GetElementByName(const nsAString& aName, nsISchemaElement** aResult) {
  *aResult = nullptr;
  for (const auto& element : mElements) {
    nsString name;
    element->GetName(name);
    if (name.Equals(aName)) return element.CopyTo(aResult);
  }
  return NS_ERROR_FAILURE;
}

NS_IMETHODIMP FakeSchema::GetTypeByName(const nsAString& aName, nsISchemaType** aResult) {
  *aResult = nullptr;
  for (const auto& type : mTypes) {
    nsString name;
    type->GetName(name);
    if (name.Equals(aName)) return type.CopyTo(aResult);
  }
  return NS_ERROR_FAILURE;
}

// Returns null if the service is missing, the type is unknown or it is not a simple type; callers
// get no other sign of it.
nsCOMPtr<nsISchemaSimpleType> Builtin(const char* aName) {
  nsCOMPtr<nsISchemaCollection> builtins = do_GetService(NS_BUILTINSCHEMACOLLECTION_CONTRACTID);
  nsCOMPtr<nsISchemaType> type;
  if (builtins)
    builtins->GetType(NS_ConvertUTF8toUTF16(aName), NS_ConvertUTF8toUTF16(NS_SCHEMA_2001_NAMESPACE),
                      getter_AddRefs(type));
  nsCOMPtr<nsISchemaSimpleType> simple = do_QueryInterface(type);
  return simple;
}

// The parts are made before what refers to them: the base type and the part type exist before the
// item type uses them.
TestSchema MakeTestSchema() {
  TestSchema t;
  // An element occurs exactly once unless other bounds are given; 0 as the minimum makes it
  // optional.
  auto element = [](const char* aName, nsISchemaType* aType, PRUint32 aMin = 1, PRUint32 aMax = 1) {
    return nsRefPtr<FakeElement>(new FakeElement(kTestNs, aName, aType, aMin, aMax));
  };
  constexpr PRUint32 kUnbounded = nsISchemaParticle::OCCURRENCE_UNBOUNDED;

  nsRefPtr<FakeGroup> baseGroup = new FakeGroup();
  baseGroup->Add(element("id", Builtin("string")));
  t.base = new FakeComplexType(kTestNs, "Base", baseGroup);

  nsRefPtr<FakeGroup> partGroup = new FakeGroup();
  partGroup->Add(element("label", Builtin("string")))->Add(element("size", Builtin("unsignedInt"), 0, 1));
  t.part = new FakeComplexType(kTestNs, "Part", partGroup);

  // The choice is itself the last particle of the item group. Looking up "note" there passes name,
  // flag, count and tag, then finds it inside the choice.
  nsRefPtr<FakeGroup> choice = new FakeGroup(nsISchemaModelGroup::COMPOSITOR_CHOICE);
  choice->Add(element("note", Builtin("string"), 0, 1))->Add(element("part", t.part, 0, kUnbounded));
  nsRefPtr<FakeGroup> itemGroup = new FakeGroup();
  itemGroup->Add(element("name", Builtin("string")))
      ->Add(element("flag", Builtin("boolean")))
      ->Add(element("count", Builtin("int"), 0, 1))
      ->Add(element("tag", Builtin("string"), 0, kUnbounded))
      ->Add(choice);
  // The base is attached as a type and its elements are not copied, so "id" is not found by
  // searching the item group alone.
  t.item = new FakeComplexType(kTestNs, "Item", itemGroup, t.base);

  t.schema = new FakeSchema(kTestNs);
  t.schema->AddElement(element("item", t.item));
  t.schema->AddType(t.item);
  t.schema->AddType(t.base);
  t.schema->AddType(t.part);
  return t;
}

NS_IMPL_ISUPPORTS(ChildNames, ovISchemaChildListener)

NS_IMETHODIMP ChildNames::AppendChild(nsISchemaElement* aElement) {
  nsString name;
  aElement->GetName(name);
  // Names are kept in the order of the calls, duplicates included.
  mNames.push_back(NS_ConvertUTF16toUTF8(name).Storage());
  return NS_OK;
}

}  // namespace xmltest
