/*
 * Builds for a complex type an index of what its declarations say, so that lookups need not walk
 * the schema objects again. Build works in order: CollectTypeChain gathers the declarations by
 * name, each name is resolved and its data type and bounds noted, then two StepWalk passes record
 * the defaults and the property list. Failure codes are stored beside the data, so they can be
 * given as answers later. Slot::Get shares one index and builds a new one once sGeneration has
 * moved on.
 */
#include "xml/base/src/ovSchemaTypeIndex.h"

#include <algorithm>
#include <new>

#include "nsIVariant.h"
#include "ovISchemaIndexedType.h"
#include "xml/base/src/ovXmlSchemaUtils.h"

#define OV_LOG_MODULE "xml"

std::atomic<std::uint64_t> ovSchemaTypeIndex::sGeneration{0};

namespace {

bool OnPath(const std::vector<nsISupports*>& aPath, nsISupports* aObject) {
  return std::find(aPath.begin(), aPath.end(), aObject) != aPath.end();
}

// A model that lists more declarations than this (groups shared many times
// over) is left to the bag's own walk rather than copied out.
constexpr size_t kMaxSteps = 1 << 16;

// The bag's walk over one type: the base chain is set up first (a failure
// there fails the binding), then each level's model group is walked, the
// deepest base first; a failure while walking only ends the defaults.
// Given a property list instead of steps it is the property enumerator's
// walk: every simple declaration is listed, and a failure ends the list.
class StepWalk {
 public:
  // One type of the base chain. mPath holds the types and groups from the outermost type down to
  // this one, its own group included, for the cycle checks of its walk.
  struct Level {
    nsCOMPtr<nsISchemaComplexType> mType;
    nsCOMPtr<nsISchemaModelGroup> mGroup;
    std::vector<nsISupports*> mPath;
  };
  enum class End { kMore, kWalkFailed, kBindingFailed, kTooLarge };

  // Just one of mSteps and mProperties is set, and Declared picks its mode by that.
  explicit StepWalk(std::vector<ovSchemaTypeIndex::Step>* aSteps) : mSteps(aSteps) {}
  explicit StepWalk(std::vector<ovSchemaTypeIndex::Property>* aProperties) : mProperties(aProperties) {}

  // Fills mLevels from the type itself at 0 to its deepest base at the end, the order WalkLevel
  // relies on. aPath is taken by value so that each level keeps the path as it stood there. A base
  // that is no complex type fails the whole set-up.
  nsresult SetUp(nsISchemaComplexType* aType, std::vector<nsISupports*> aPath) {
    nsISupports* identity = ovXmlSchemaUtils::Identity(aType);
    if (OnPath(aPath, identity)) return NS_ERROR_FAILURE;  // a base chain that leads back into itself
    nsCOMPtr<nsISchemaModelGroup> group;
    nsresult rv = aType->GetModelGroup(getter_AddRefs(group));
    if (NS_FAILED(rv)) return rv;
    nsCOMPtr<nsISchemaType> base;
    rv = aType->GetBaseType(getter_AddRefs(base));
    if (NS_FAILED(rv)) return rv;
    aPath.push_back(identity);
    if (group) aPath.push_back(ovXmlSchemaUtils::Identity(group));
    mLevels.push_back(Level{aType, group, aPath});
    if (!base) return NS_OK;
    nsCOMPtr<nsISchemaComplexType> complexBase = do_QueryInterface(base, &rv);
    if (NS_FAILED(rv)) return rv;
    return SetUp(complexBase, std::move(aPath));
  }

  End WalkLevel(size_t aLevel) {
    const Level& level = mLevels[aLevel];
    bool hasBase = aLevel + 1 < mLevels.size();
    if (!level.mGroup && !hasBase) {
      mEnd = NS_ERROR_FAILURE;
      return End::kWalkFailed;
    }
    PRUint32 count = 0;
    if (level.mGroup) {
      // Asked before the base is walked.
      nsresult rv = level.mGroup->GetParticleCount(&count);
      if (NS_FAILED(rv)) return Failed(rv);
    }
    if (hasBase) {
      End end = WalkLevel(aLevel + 1);
      if (end != End::kMore) return end;
    }
    if (!level.mGroup) return End::kMore;
    std::vector<nsISupports*> path = level.mPath;
    return WalkGroup(level.mGroup, count, path);
  }

  nsresult mEnd = NS_OK;

 private:
  End Failed(nsresult aRv) {
    mEnd = aRv;
    return End::kWalkFailed;
  }

  // aPath must already hold aGroup; a nested group is on it only while being walked. So a group
  // listed twice side by side is walked twice, while one that contains itself ends the walk.
  End WalkGroup(nsISchemaModelGroup* aGroup, PRUint32 aCount, std::vector<nsISupports*>& aPath) {
    for (PRUint32 i = 0; i < aCount; ++i) {
      nsCOMPtr<nsISchemaParticle> particle;
      nsresult rv = aGroup->GetParticle(i, getter_AddRefs(particle));
      if (NS_FAILED(rv)) return Failed(rv);
      if (nsCOMPtr<nsISchemaModelGroup> nested = do_QueryInterface(particle)) {
        nsISupports* identity = ovXmlSchemaUtils::Identity(nested);
        // A group that contains itself, directly or through others.
        if (OnPath(aPath, identity)) return Failed(NS_ERROR_FAILURE);
        PRUint32 count = 0;
        aPath.push_back(identity);
        rv = nested->GetParticleCount(&count);
        End end = NS_FAILED(rv) ? Failed(rv) : WalkGroup(nested, count, aPath);
        aPath.pop_back();
        if (end != End::kMore) return end;
        continue;
      }
      nsCOMPtr<nsISchemaElement> element = do_QueryInterface(particle, &rv);
      if (NS_FAILED(rv)) return Failed(rv);  // a wildcard
      nsCOMPtr<nsISchemaType> type;
      rv = element->GetType(getter_AddRefs(type));
      if (NS_FAILED(rv)) return Failed(rv);
      PRUint16 kind = 0;
      if (type && NS_FAILED(type->GetSchemaType(&kind))) kind = 0;
      End end = Declared(element, kind);
      if (end != End::kMore) return end;
    }
    return End::kMore;
  }

  End Declared(nsISchemaElement* aElement, PRUint16 aKind) {
    // Counts the declarations met on all levels, listed or not: the 65536th still passes and the
    // next one ends the walk.
    if (++mVisited > kMaxSteps) return End::kTooLarge;
    if (mProperties) {
      if (aKind != nsISchemaType::SCHEMA_TYPE_SIMPLE) return End::kMore;
      ovSchemaTypeIndex::Property& property = mProperties->emplace_back();
      property.mElement = aElement;
      nsString name;
      // Each failure is kept in its own field and the walk goes on, so one unreadable attribute
      // does not hide the others.
      property.mNameRv = aElement->GetName(name);
      if (NS_SUCCEEDED(property.mNameRv)) CopyUTF16toUTF8(name, property.mName);
      property.mMaxOccursRv = aElement->GetMaxOccurs(&property.mMaxOccurs);
      nsCOMPtr<nsISchemaType> type;
      property.mBuiltinRv = aElement->GetType(getter_AddRefs(type));
      nsCOMPtr<nsISchemaBuiltinType> builtin;
      if (NS_SUCCEEDED(property.mBuiltinRv)) builtin = do_QueryInterface(type, &property.mBuiltinRv);
      if (NS_SUCCEEDED(property.mBuiltinRv)) property.mBuiltinRv = builtin->GetBuiltinType(&property.mBuiltinType);
      return End::kMore;
    }
    if (aKind == nsISchemaType::SCHEMA_TYPE_COMPLEX) {
      ovSchemaTypeIndex::Step& step = mSteps->emplace_back();
      step.mChild = aElement;
      return End::kMore;
    }
    if (aKind != nsISchemaType::SCHEMA_TYPE_SIMPLE) return End::kMore;
    ovIXmlSchemaUtils* utils = ovXmlSchemaUtils::Shared();
    nsCString name;
    nsresult rv = utils->GetName(aElement, name);
    PRUint16 dataType = 0;
    PRUint32 minOccurs = 0, maxOccurs = 0;
    if (NS_SUCCEEDED(rv)) rv = utils->GetElementInfo(aElement, &dataType, &minOccurs, &maxOccurs);
    if (NS_FAILED(rv)) {
      mEnd = rv;
      return End::kBindingFailed;
    }
    // Only an element that must occur exactly once gets a default: bounds 1 and 1 give a step, 0
    // and 1 or 1 and 5 give none.
    if (minOccurs != 1 || maxOccurs != 1) return End::kMore;
    ovSchemaTypeIndex::Step& step = mSteps->emplace_back();
    step.mName = name;
    step.mBool = dataType == nsIDataType::VTYPE_BOOL;
    return End::kMore;
  }

  std::vector<ovSchemaTypeIndex::Step>* mSteps = nullptr;
  std::vector<ovSchemaTypeIndex::Property>* mProperties = nullptr;
  std::vector<Level> mLevels;
  size_t mVisited = 0;
};

}  // namespace

std::shared_ptr<const ovSchemaTypeIndex> ovSchemaTypeIndex::Build(nsISchemaComplexType* aType) {
  if (!aType) return nullptr;
  // Read before the model is: if the number moves during the build, the index carries the old one
  // and Slot::Get builds again.
  std::uint64_t generation = sGeneration.load(std::memory_order_acquire);
  std::shared_ptr<ovSchemaTypeIndex> index(new (std::nothrow) ovSchemaTypeIndex());
  if (!index) return nullptr;
  index->mGeneration = generation;
  Visited path, visited;
  index->mFindEnd = index->CollectTypeChain(aType, path, visited);
  // The names a search by local name is asked for are those the type
  // declares: each is searched once now, by the walk itself.
  auto* utils = static_cast<ovXmlSchemaUtils*>(ovXmlSchemaUtils::Shared());
  for (const auto& [name, declarations] : index->mByName) {
    Named& named = index->mByLocalName[name];
    const nsAString text(name);
    // The pointer goes into mByLocalName, so that map must not move its values as it grows.
    index->mByUtf8Name.emplace(NS_ConvertUTF16toUTF8(text).Storage(), &named);
    nsCOMPtr<nsISchemaComplexType> declaring;
    named.mRv = utils->SearchByName(aType, text, getter_AddRefs(declaring), getter_AddRefs(named.mElement));
    named.mDeclaringType = declaring;
    if (NS_FAILED(named.mRv)) continue;
    PRUint32 maxOccurs = 0;
    named.mInfoRv = utils->GetElementInfo(named.mElement, &named.mDataType, nullptr, &named.mMaxOccurs);
    // Asked a second time for the maximum alone: when the data type cannot be told but the bounds
    // can, mMaxOccurs is taken from this call.
    named.mBoundsRv = utils->GetElementInfo(named.mElement, nullptr, nullptr, &maxOccurs);
    if (NS_SUCCEEDED(named.mBoundsRv) && NS_FAILED(named.mInfoRv)) named.mMaxOccurs = maxOccurs;
  }
  // Only names that come back the same from UTF-8 are looked up as UTF-8:
  // an answer from there is the one Find gives the converted name.
  auto asUtf8 = [](const std::u16string& aText, std::string* aOut) {
    *aOut = NS_ConvertUTF16toUTF8(nsAString(aText)).Storage();
    // A NUL inside the text would be mistaken for the separator of the qualified key below, and
    // text changed on the way through UTF-8 and back could answer for another name.
    return aOut->find('\0') == std::string::npos && NS_ConvertUTF8toUTF16(nsCString(*aOut)).Storage() == aText;
  };
  for (const auto& [name, declarations] : index->mByName) {
    std::string name8, ns8;
    if (!asUtf8(name, &name8)) continue;
    for (const Declaration& declaration : declarations) {
      if (!asUtf8(declaration.mNamespace, &ns8)) continue;
      // The key is namespace, NUL, name: without the separator, ab with c and a with bc would
      // share the key abc. The plain element pointer stays good because mByName, in the same
      // index, holds the element.
      index->mByUtf8Qualified.emplace(ns8 + '\0' + name8, declaration.mElement.get());
    }
  }
  index->BuildSteps(aType);
  index->BuildProperties(aType);
  return index;
}

std::shared_ptr<const ovSchemaTypeIndex> ovSchemaTypeIndex::Of(nsISchemaComplexType* aType) {
  // A type that does not offer ovISchemaIndexedType gives null, as does a null type, and the
  // caller must do without an index.
  nsCOMPtr<ovISchemaIndexedType> indexed = do_QueryInterface(aType);
  if (!indexed) return nullptr;
  return indexed->GetIndex();
}

std::shared_ptr<const ovSchemaTypeIndex> ovSchemaTypeIndex::Slot::Get(nsISchemaComplexType* aOwner) {
  // The lock is held through Build, so threads that come together share one index instead of
  // building several. Nothing Build calls may come back to this slot: the new index is not set
  // yet, so that would start another build. A replaced index lives on for those who still hold it;
  // a null from Build is tried again at the next call.
  ovMutexLock lock(mLock);
  if (mIndex && mIndex->mGeneration == sGeneration.load(std::memory_order_acquire)) return mIndex;
  mIndex = Build(aOwner);
  return mIndex;
}

void ovSchemaTypeIndex::AddDeclaration(nsISchemaElement* aElement) {
  nsString name, ns;
  if (NS_FAILED(aElement->GetName(name)) || NS_FAILED(aElement->GetTargetNamespace(ns))) return;
  std::vector<Declaration>& declarations = mByName[name.Storage()];
  // Bases are collected first, so when a base and a derived type both declare item in one
  // namespace, the base's is kept.
  for (const Declaration& declaration : declarations) {
    if (declaration.mNamespace == ns.View()) return;  // the first in search order answers
  }
  declarations.push_back(Declaration{ns.Storage(), aElement});
}

// The search of FindElementInType, collecting every declaration it would
// match instead of stopping at one; its end code is the answer for a name
// that none matches.
nsresult ovSchemaTypeIndex::CollectTypeChain(nsISchemaComplexType* aType, Visited& aPath, Visited& aVisited) {
  // Bases are followed before a group is read, so a chain A, B, A ends here with nothing
  // collected, and Find then gives NS_ERROR_FAILURE for whatever it is asked.
  if (OnPath(aPath, aType)) return NS_ERROR_FAILURE;
  aPath.push_back(aType);
  nsCOMPtr<nsISchemaType> base;
  nsresult rv = aType->GetBaseType(getter_AddRefs(base));
  if (NS_FAILED(rv)) return rv;
  if (nsCOMPtr<nsISchemaComplexType> complexBase = do_QueryInterface(base)) {
    rv = CollectTypeChain(complexBase, aPath, aVisited);
    // NS_ERROR_NOT_AVAILABLE means searched to the end without a match, the one code that lets the
    // search go on.
    if (rv != NS_ERROR_NOT_AVAILABLE) return rv;
  }
  nsCOMPtr<nsISchemaModelGroup> group;
  rv = aType->GetModelGroup(getter_AddRefs(group));
  if (NS_FAILED(rv)) return rv;
  if (!group) return NS_ERROR_NOT_AVAILABLE;
  return CollectGroup(group, aVisited);
}

nsresult ovSchemaTypeIndex::CollectGroup(nsISchemaModelGroup* aGroup, Visited& aVisited) {
  // aVisited is never popped and spans the whole base chain, so a group that is shared or contains
  // itself is collected once, where StepWalk walks a shared one each time.
  if (OnPath(aVisited, aGroup)) return NS_ERROR_NOT_AVAILABLE;
  aVisited.push_back(aGroup);
  PRUint32 count = 0;
  nsresult rv = aGroup->GetParticleCount(&count);
  if (NS_FAILED(rv)) return rv;
  for (PRUint32 i = 0; i < count; ++i) {
    nsCOMPtr<nsISchemaParticle> particle;
    rv = aGroup->GetParticle(i, getter_AddRefs(particle));
    if (NS_FAILED(rv)) return rv;
    // A particle that is neither element nor group, such as a wildcard, is stepped over here,
    // whereas it ends a StepWalk.
    if (nsCOMPtr<nsISchemaElement> element = do_QueryInterface(particle)) {
      AddDeclaration(element);
    } else if (nsCOMPtr<nsISchemaModelGroup> nested = do_QueryInterface(particle)) {
      rv = CollectGroup(nested, aVisited);
      if (rv != NS_ERROR_NOT_AVAILABLE) return rv;
    }
  }
  return NS_ERROR_NOT_AVAILABLE;
}

void ovSchemaTypeIndex::BuildSteps(nsISchemaComplexType* aType) {
  StepWalk walk(&mSteps);
  mStepsSetup = walk.SetUp(aType, {});
  // Stays true when the set-up failed, since the code in mStepsSetup is then the known outcome;
  // only a walk that grew too large turns it off.
  mHasSteps = true;
  if (NS_FAILED(mStepsSetup)) return;
  switch (walk.WalkLevel(0)) {
    case StepWalk::End::kTooLarge:
      mHasSteps = false;
      mSteps.clear();
      return;
    case StepWalk::End::kBindingFailed:
      // The steps listed before the failure are kept along with this code.
      mStepsEnd = walk.mEnd;
      return;
    default:
      mStepsEnd = NS_OK;  // the walk's own end or failure ends the defaults
      return;
  }
}

void ovSchemaTypeIndex::BuildProperties(nsISchemaComplexType* aType) {
  StepWalk walk(&mProperties);
  mPropertiesSetup = walk.SetUp(aType, {});
  mHasProperties = true;
  if (NS_FAILED(mPropertiesSetup)) return;
  switch (walk.WalkLevel(0)) {
    case StepWalk::End::kTooLarge:
      mHasProperties = false;
      mProperties.clear();
      return;
    case StepWalk::End::kWalkFailed:
      // Unlike for the steps, a failed walk keeps its code, beside the properties found before it.
      // kBindingFailed cannot come up here, since Declared gives it only when listing steps.
      mPropertiesEnd = walk.mEnd;
      return;
    default:
      mPropertiesEnd = NS_OK;
      return;
  }
}

// The result points into the index, so the caller must keep the index alive while using it.
const ovSchemaTypeIndex::Named* ovSchemaTypeIndex::FindNamed(const nsAString& aName) const {
  auto found = mByLocalName.find(aName.View());
  return found == mByLocalName.end() ? nullptr : &found->second;
}

const ovSchemaTypeIndex::Named* ovSchemaTypeIndex::FindNamed(const nsACString& aName) const {
  auto found = mByUtf8Name.find(aName.View());
  return found == mByUtf8Name.end() ? nullptr : found->second;
}

// False means the index does not know the name and nothing was written. True means *aRv is the
// answer, a failure included, in which case the results are null.
bool ovSchemaTypeIndex::FindByName(const nsAString& aName, nsISchemaComplexType** aDeclaringType,
                                   nsISchemaElement** aResult, nsresult* aRv) const {
  auto found = mByLocalName.find(aName.View());
  if (found == mByLocalName.end()) return false;
  const Named& named = found->second;
  *aResult = nullptr;
  if (aDeclaringType) *aDeclaringType = nullptr;
  *aRv = named.mRv;
  if (NS_FAILED(named.mRv)) return true;
  *aResult = nsCOMPtr<nsISchemaElement>(named.mElement).forget().take();
  if (aDeclaringType) {
    *aDeclaringType = named.mDeclaringType;
    NS_IF_ADDREF(*aDeclaringType);
  }
  return true;
}

nsresult ovSchemaTypeIndex::Find(const nsAString& aNamespace, const nsAString& aName,
                                 nsISchemaElement** aResult) const {
  *aResult = nullptr;
  auto found = mByName.find(aName.View());
  if (found != mByName.end()) {
    for (const Declaration& declaration : found->second) {
      if (declaration.mNamespace != aNamespace.View()) continue;
      *aResult = declaration.mElement;
      NS_ADDREF(*aResult);
      return NS_OK;
    }
  }
  // Also reached when the name is declared, but only in other namespaces.
  return mFindEnd;
}
