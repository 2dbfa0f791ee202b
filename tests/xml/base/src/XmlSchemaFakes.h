// A small hand-built XML Schema object model for the typed-XML tests:
// schemas, complex types with a base, sequence and choice groups, element
// declarations, restrictions and wildcards. Built-in types come from the
// platform's built-in schema collection. The groups' GetElementByName
// answers NS_ERROR_FAILURE for an absent name, as the searches expect.
#ifndef OV_TESTS_XML_BASE_SRC_XMLSCHEMAFAKES_H_
#define OV_TESTS_XML_BASE_SRC_XMLSCHEMAFAKES_H_

#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsISchema.h"
#include "ovISchemaChildListener.h"

namespace xmltest {

// Supplies the three component methods that the fakes below share. The argument is pasted into the
// method body and evaluated on each call, so it may name a member such as mNs; a fake without a
// namespace passes an empty string. Resolve and Clear have nothing to do, because the fakes are
// linked together by hand as they are built.
#define XMLTEST_COMPONENT(_ns)                                              \
  NS_IMETHOD GetTargetNamespace(nsAString& aNs) override {                  \
    aNs = NS_ConvertUTF8toUTF16(_ns);                                       \
    return NS_OK;                                                           \
  }                                                                         \
  NS_IMETHOD Resolve(nsIWebServiceErrorHandler*) override { return NS_OK; } \
  NS_IMETHOD Clear() override { return NS_OK; }

class FakeElement;
// Needed ahead of its definition because the constructor of FakeComplexType takes a FakeGroup
// pointer. While the type is incomplete it cannot convert to nsISchemaModelGroup, so that
// constructor is only declared in the class.
class FakeGroup;

// A simple type that restricts aBase without narrowing it: it has no facets, so a caller following
// GetBaseType finds the base's values unchanged.
class FakeRestriction final : public nsISchemaRestrictionType {
 public:
  NS_DECL_ISUPPORTS
  explicit FakeRestriction(nsISchemaSimpleType* aBase) : mBase(aBase) {}
  XMLTEST_COMPONENT(std::string())
  NS_IMETHOD GetName(nsAString& aName) override {
    // The name is the same for each instance, so two restrictions can't be told apart by name,
    // only by pointer or base.
    aName = u"restricted";
    return NS_OK;
  }
  NS_IMETHOD GetSchemaType(PRUint16* aType) override {
    *aType = SCHEMA_TYPE_SIMPLE;
    return NS_OK;
  }
  // The second step of the type test: GetSchemaType says simple, and this says which kind of
  // simple type, so that a caller knows to ask for nsISchemaRestrictionType.
  NS_IMETHOD GetSimpleType(PRUint16* aType) override {
    *aType = SIMPLE_TYPE_RESTRICTION;
    return NS_OK;
  }
  // The caller gets a reference of its own to release, as with other XPCOM getters; the member
  // keeps its reference.
  NS_IMETHOD GetBaseType(nsISchemaSimpleType** aBase) override { return nsCOMPtr<nsISchemaSimpleType>(mBase).CopyTo(aBase); }
  NS_IMETHOD GetFacetCount(PRUint32* aCount) override {
    *aCount = 0;
    return NS_OK;
  }
  NS_IMETHOD GetFacet(PRUint32, nsISchemaFacet**) override { return NS_ERROR_FAILURE; }

 private:
  // Private, so that instances live on the heap and go only through Release; one on the stack or a
  // direct delete would not compile. The other fakes do the same.
  ~FakeRestriction() = default;
  nsCOMPtr<nsISchemaSimpleType> mBase;
};

// A complex type with child elements only and no attributes. Its own group and its base are held
// separately, and the base decides what derivation it reports.
class FakeComplexType final : public nsISchemaComplexType {
 public:
  NS_DECL_ISUPPORTS
  FakeComplexType(const std::string& aNs, const std::string& aName, FakeGroup* aGroup, nsISchemaType* aBase = nullptr);
  XMLTEST_COMPONENT(mNs)
  NS_IMETHOD GetName(nsAString& aName) override {
    aName = NS_ConvertUTF8toUTF16(mName);
    return NS_OK;
  }
  NS_IMETHOD GetSchemaType(PRUint16* aType) override {
    *aType = SCHEMA_TYPE_COMPLEX;
    return NS_OK;
  }
  NS_IMETHOD GetContentModel(PRUint16* aModel) override {
    *aModel = CONTENT_MODEL_ELEMENT_ONLY;
    return NS_OK;
  }
  // Worked out from mBase on each call, not stored: a type built without a base answers
  // DERIVATION_SELF_CONTAINED, and after SetBase with a type it answers
  // DERIVATION_EXTENSION_COMPLEX.
  NS_IMETHOD GetDerivation(PRUint16* aDerivation) override {
    *aDerivation = mBase ? DERIVATION_EXTENSION_COMPLEX : DERIVATION_SELF_CONTAINED;
    return NS_OK;
  }
  NS_IMETHOD GetBaseType(nsISchemaType** aBase) override { return nsCOMPtr<nsISchemaType>(mBase).CopyTo(aBase); }
  // Succeeds with a null result, so a caller has to test the pointer as well as the return code.
  NS_IMETHOD GetSimpleBaseType(nsISchemaSimpleType** aBase) override {
    *aBase = nullptr;
    return NS_OK;
  }
  NS_IMETHOD GetModelGroup(nsISchemaModelGroup** aGroup) override;
  NS_IMETHOD GetAttributeCount(PRUint32* aCount) override {
    *aCount = 0;
    return NS_OK;
  }
  // With a count of 0 no index is valid. The out-parameter is left untouched, so callers must go
  // by the return code.
  NS_IMETHOD GetAttributeByIndex(PRUint32, nsISchemaAttributeComponent**) override { return NS_ERROR_FAILURE; }
  NS_IMETHOD GetAttributeByName(const nsAString&, nsISchemaAttributeComponent**) override { return NS_ERROR_FAILURE; }
  NS_IMETHOD GetAbstract(PRBool* aAbstract) override {
    *aAbstract = PR_FALSE;
    return NS_OK;
  }
  NS_IMETHOD GetIsArray(PRBool* aIsArray) override {
    *aIsArray = PR_FALSE;
    return NS_OK;
  }
  NS_IMETHOD GetArrayType(nsISchemaType** aType) override {
    *aType = nullptr;
    return NS_OK;
  }
  NS_IMETHOD GetArrayDimension(PRUint32* aDimension) override {
    *aDimension = 0;
    return NS_OK;
  }

  // Lets a base be attached or changed once both types exist, which the constructor can't do for
  // types that refer to each other. The reference is strong: a chain of bases that leads back to
  // this type keeps itself alive until SetBase(nullptr) cuts it.
  void SetBase(nsISchemaType* aBase) { mBase = aBase; }

 private:
  ~FakeComplexType() = default;
  std::string mNs, mName;
  // A strong reference. If an element in the group has this very type, the type, group and element
  // hold each other, and emptying the group with Unlink breaks the ring.
  nsCOMPtr<nsISchemaModelGroup> mGroup;
  nsCOMPtr<nsISchemaType> mBase;
};

// An element declaration with a name, a type and occurrence bounds, by default exactly one. The
// bounds are reported as given, with no check that aMin is at most aMax.
class FakeElement final : public nsISchemaElement {
 public:
  NS_DECL_ISUPPORTS
  FakeElement(const std::string& aNs, const std::string& aName, nsISchemaType* aType, PRUint32 aMin = 1,
              PRUint32 aMax = 1)
      : mNs(aNs), mName(aName), mType(aType), mMin(aMin), mMax(aMax) {}
  XMLTEST_COMPONENT(mNs)
  NS_IMETHOD GetName(nsAString& aName) override {
    aName = NS_ConvertUTF8toUTF16(mName);
    return NS_OK;
  }
  NS_IMETHOD GetParticleType(PRUint16* aType) override {
    *aType = PARTICLE_TYPE_ELEMENT;
    return NS_OK;
  }
  NS_IMETHOD GetMinOccurs(PRUint32* aMin) override {
    *aMin = mMin;
    return NS_OK;
  }
  NS_IMETHOD GetMaxOccurs(PRUint32* aMax) override {
    *aMax = mMax;
    return NS_OK;
  }
  NS_IMETHOD GetType(nsISchemaType** aType) override { return nsCOMPtr<nsISchemaType>(mType).CopyTo(aType); }
  // Clears whatever the caller's string held, so an old value is not mistaken for a default.
  // GetFixedValue does the same.
  NS_IMETHOD GetDefaultValue(nsAString& aValue) override {
    aValue.Truncate();
    return NS_OK;
  }
  NS_IMETHOD GetFixedValue(nsAString& aValue) override {
    aValue.Truncate();
    return NS_OK;
  }
  NS_IMETHOD GetNillable(PRBool* aNillable) override {
    *aNillable = PR_FALSE;
    return NS_OK;
  }
  NS_IMETHOD GetAbstract(PRBool* aAbstract) override {
    *aAbstract = PR_FALSE;
    return NS_OK;
  }
  // The name in UTF-8 as it was passed in, sparing the conversion of GetName. The reference is
  // good only while the element lives.
  const std::string& Name() const { return mName; }

 private:
  ~FakeElement() = default;
  std::string mNs, mName;
  nsCOMPtr<nsISchemaType> mType;
  PRUint32 mMin, mMax;
};

// An element wildcard (xsd:any).
class FakeWildcard final : public nsISchemaAnyParticle {
 public:
  NS_DECL_ISUPPORTS
  FakeWildcard() = default;
  XMLTEST_COMPONENT(std::string())
  NS_IMETHOD GetName(nsAString& aName) override {
    aName.Truncate();
    return NS_OK;
  }
  NS_IMETHOD GetParticleType(PRUint16* aType) override {
    *aType = PARTICLE_TYPE_ANY;
    return NS_OK;
  }
  // With the maximum of 1 below, the wildcard stands for one optional element.
  NS_IMETHOD GetMinOccurs(PRUint32* aMin) override {
    *aMin = 0;
    return NS_OK;
  }
  NS_IMETHOD GetMaxOccurs(PRUint32* aMax) override {
    *aMax = 1;
    return NS_OK;
  }
  // Lax processing in XML Schema terms: content is validated if a declaration for it is found and
  // accepted if none is.
  NS_IMETHOD GetProcess(PRUint16* aProcess) override {
    *aProcess = PROCESS_LAX;
    return NS_OK;
  }
  NS_IMETHOD GetNamespace(nsAString& aNs) override {
    aNs.Truncate();
    return NS_OK;
  }

 private:
  ~FakeWildcard() = default;
};

// An ordered list of particles under one compositor. The group is itself a particle, so groups
// nest: a choice can be added to a sequence next to plain elements.
class FakeGroup final : public nsISchemaModelGroup {
 public:
  NS_DECL_ISUPPORTS
  explicit FakeGroup(PRUint16 aCompositor = COMPOSITOR_SEQUENCE) : mCompositor(aCompositor) {}
  XMLTEST_COMPONENT(std::string())
  NS_IMETHOD GetName(nsAString& aName) override {
    aName.Truncate();
    return NS_OK;
  }
  NS_IMETHOD GetParticleType(PRUint16* aType) override {
    *aType = PARTICLE_TYPE_MODEL_GROUP;
    return NS_OK;
  }
  NS_IMETHOD GetMinOccurs(PRUint32* aMin) override {
    *aMin = 1;
    return NS_OK;
  }
  NS_IMETHOD GetMaxOccurs(PRUint32* aMax) override {
    *aMax = 1;
    return NS_OK;
  }
  // COMPOSITOR_SEQUENCE unless the constructor was given another value; it is fixed for the life
  // of the group.
  NS_IMETHOD GetCompositor(PRUint16* aCompositor) override {
    *aCompositor = mCompositor;
    return NS_OK;
  }
  NS_IMETHOD GetParticleCount(PRUint32* aCount) override {
    *aCount = PRUint32(mParticles.size());
    return NS_OK;
  }
  NS_IMETHOD GetParticle(PRUint32 aIndex, nsISchemaParticle** aResult) override {
    // Indexes run from 0 to the count less one: with two particles, 0 and 1 succeed and 2 fails.
    // The index is unsigned, so this one test covers the whole range.
    if (aIndex >= mParticles.size()) return NS_ERROR_FAILURE;
    return nsCOMPtr<nsISchemaParticle>(mParticles[aIndex]).CopyTo(aResult);
  }
  NS_IMETHOD GetElementByName(const nsAString& aName, nsISchemaElement** aResult) override;

  // Returns the group so that calls can be chained: Add(a)->Add(b) puts a at index 0 and b at
  // index 1. The returned pointer carries no reference, so the caller must hold the group by other
  // means. A particle added twice is counted twice.
  FakeGroup* Add(nsISchemaParticle* aParticle) {
    mParticles.emplace_back(aParticle);
    return this;
  }
  // Drops the particles, so that a group that holds itself can go.
  void Unlink() { mParticles.clear(); }

 private:
  ~FakeGroup() = default;
  PRUint16 mCompositor;
  // Strong references, in declaration order, which is the order GetParticle shows.
  std::vector<nsCOMPtr<nsISchemaParticle>> mParticles;
  bool mSearching = false;  // one thread
};

// A schema holding top-level elements and types in the order they were added. Attributes,
// attribute groups and model groups are reported as absent, by count and by lookup alike.
class FakeSchema final : public nsISchema {
 public:
  NS_DECL_ISUPPORTS
  explicit FakeSchema(const std::string& aNs) : mNs(aNs) {}
  XMLTEST_COMPONENT(mNs)
  NS_IMETHOD GetSchemaNamespace(nsAString& aNs) override {
    aNs = NS_ConvertUTF8toUTF16(NS_SCHEMA_2001_NAMESPACE);
    return NS_OK;
  }
  NS_IMETHOD GetTypeCount(PRUint32* aCount) override {
    *aCount = PRUint32(mTypes.size());
    return NS_OK;
  }
  NS_IMETHOD GetTypeByIndex(PRUint32 aIndex, nsISchemaType** aResult) override {
    if (aIndex >= mTypes.size()) return NS_ERROR_FAILURE;
    return nsCOMPtr<nsISchemaType>(mTypes[aIndex]).CopyTo(aResult);
  }
  NS_IMETHOD GetTypeByName(const nsAString& aName, nsISchemaType** aResult) override;
  NS_IMETHOD GetAttributeCount(PRUint32* aCount) override {
    *aCount = 0;
    return NS_OK;
  }
  NS_IMETHOD GetAttributeByIndex(PRUint32, nsISchemaAttribute**) override { return NS_ERROR_FAILURE; }
  // Clears the out-parameter as well as failing, so a caller that looks only at the pointer also
  // sees an absent attribute.
  NS_IMETHOD GetAttributeByName(const nsAString&, nsISchemaAttribute** aResult) override {
    *aResult = nullptr;
    return NS_ERROR_FAILURE;
  }
  NS_IMETHOD GetElementCount(PRUint32* aCount) override {
    *aCount = PRUint32(mElements.size());
    return NS_OK;
  }
  NS_IMETHOD GetElementByIndex(PRUint32 aIndex, nsISchemaElement** aResult) override {
    if (aIndex >= mElements.size()) return NS_ERROR_FAILURE;
    return nsCOMPtr<nsISchemaElement>(mElements[aIndex]).CopyTo(aResult);
  }
  NS_IMETHOD GetElementByName(const nsAString& aName, nsISchemaElement** aResult) override;
  NS_IMETHOD GetAttributeGroupCount(PRUint32* aCount) override {
    *aCount = 0;
    return NS_OK;
  }
  NS_IMETHOD GetAttributeGroupByIndex(PRUint32, nsISchemaAttributeGroup**) override { return NS_ERROR_FAILURE; }
  NS_IMETHOD GetAttributeGroupByName(const nsAString&, nsISchemaAttributeGroup**) override { return NS_ERROR_FAILURE; }
  NS_IMETHOD GetModelGroupCount(PRUint32* aCount) override {
    *aCount = 0;
    return NS_OK;
  }
  NS_IMETHOD GetModelGroupByIndex(PRUint32, nsISchemaModelGroup**) override { return NS_ERROR_FAILURE; }
  NS_IMETHOD GetModelGroupByName(const nsAString&, nsISchemaModelGroup**) override { return NS_ERROR_FAILURE; }
  // Fails with a code of its own, since a fake schema keeps no link to a collection that may hold
  // it.
  NS_IMETHOD GetCollection(nsISchemaCollection** aResult) override {
    *aResult = nullptr;
    return NS_ERROR_NOT_IMPLEMENTED;
  }

  // The order of calls sets the indexes of GetElementByIndex. Names are not checked for duplicates
  // here or in AddType.
  void AddElement(nsISchemaElement* aElement) { mElements.emplace_back(aElement); }
  void AddType(nsISchemaType* aType) { mTypes.emplace_back(aType); }

 private:
  ~FakeSchema() = default;
  std::string mNs;
  std::vector<nsCOMPtr<nsISchemaElement>> mElements;
  std::vector<nsCOMPtr<nsISchemaType>> mTypes;
};

#undef XMLTEST_COMPONENT

// A built-in type of the XML Schema namespace ("int", "string", ...).
nsCOMPtr<nsISchemaSimpleType> Builtin(const char* aName);

// The test namespace's schema, "urn:t":
//   element item of type Item, which extends Base (sequence: id string),
//   with the sequence: name string, flag boolean, count int (0..1),
//   tag string (0..unbounded), and a choice of note string (0..1) and
//   part of type Part (0..unbounded);
//   Part: the sequence label string, size unsignedInt (0..1).
struct TestSchema {
  nsRefPtr<FakeSchema> schema;
  // Held by concrete class, so that tests can reach SetBase, which the schema interfaces lack.
  nsRefPtr<FakeComplexType> item, base, part;
};
TestSchema MakeTestSchema();
// Inline, so that the files including this header share a single definition.
inline constexpr const char* kTestNs = "urn:t";

// Hears the complex-typed child declarations, by name.
class ChildNames final : public ovISchemaChildListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD AppendChild(nsISchemaElement* aElement) override;
  std::vector<std::string> mNames;

 private:
  ~ChildNames() = default;
};

}  // namespace xmltest

#endif  // OV_TESTS_XML_BASE_SRC_XMLSCHEMAFAKES_H_
