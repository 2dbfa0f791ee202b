/*
 * Keeps single values, multi-valued properties and children of resources in memory under the
 * resource's id, in step with the rows of the database store. Multi-valued properties and children
 * are read from the store on first use; single values arrive through StoreRowValues or the
 * setters. A change usually runs in one order: take mWriteLock, load what is missing, change the
 * cache under mLock, write the row if the resource is stored, undo the cache if that fails, and
 * tell the observers once both locks are free. Where both locks are held, mWriteLock comes first,
 * and neither the store nor an observer is called under mLock. Init makes one instance the
 * process-wide current one, which WriteBatch uses to gather the single-value writes of a thread
 * into one store call.
 */
#include "database/src/ovDatabaseDataSource.h"

#include <algorithm>

#include "nsEnumeratorUtils.h"
#include "nsISchema.h"
#include "nsISimpleEnumerator.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovISchemaPropertyEnumerator.h"
#include "ovIXmlSchemaCache.h"
#include "database/src/ovDatabaseGlobals.h"
#include "database/src/ovRDFResource.h"
#include "xml/base/src/ovSchemaTypeIndex.h"
#include "ovLog.h"
#include "nsComponentManagerUtils.h"

#define OV_LOG_MODULE "database"

namespace {

constexpr char kDatabaseServiceContractID[] = "@ovelandi/database/service;1";

// Whether the type or one of its bases declares the property.
bool DeclaresProperty(nsISchemaComplexType* aType, const char* aName) {
  nsresult rv;
  nsCOMPtr<ovISchemaPropertyEnumerator> properties = do_CreateInstance(OV_SCHEMAPROPERTYENUMERATOR_CONTRACTID, &rv);
  // A failure counts as "not declared", here and in the walk below. AddChild, which asks for
  // ParentId, then leaves the child's ParentId alone instead of refusing the child.
  if (NS_FAILED(rv) || NS_FAILED(properties->SetFlags(0)) || NS_FAILED(properties->SetComplexType(aType)))
    return false;
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(properties->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    if (NS_FAILED(properties->GetNext(getter_AddRefs(next)))) return false;
    nsCOMPtr<nsISchemaElement> element = do_QueryInterface(next);
    nsString name;
    if (element && NS_SUCCEEDED(element->GetName(name)) && NS_ConvertUTF16toUTF8(name).Equals(aName)) return true;
  }
  return false;
}
// Metadata and children nest; a deeper tree is a cycle.
constexpr size_t kMaxDepth = 64;

// The batch open on this thread (see WriteBatch).
thread_local ovDatabaseDataSource::WriteBatch* tOpenBatch = nullptr;

// Guards the gCurrent pointer only. GetCurrent reads the pointer and takes its reference in one
// locked step, so ClearCurrent or a second Init cannot release the object in between.
ovMutex gCurrentLock;
nsCOMPtr<ovIDatabaseDataSource> gCurrent OV_GUARDED_BY(gCurrentLock);

// An owning copy of the text, for keys that are inserted or erased.
std::string KeyOf(const nsACString& aText) { return std::string(aText.BeginReading(), aText.Length()); }
// A borrowed view for lookups. It is valid only while aText lives and stays unchanged, so it must
// not be kept in a table.
std::string_view ViewOf(const nsACString& aText) { return std::string_view(aText.BeginReading(), aText.Length()); }

// The value under aKey, made empty when there is none.
template <class Map>
typename Map::mapped_type& SlotFor(Map& aMap, std::string_view aKey) {
  // Looked up by view first, so a std::string is built only when the key is new. A new value is
  // value-initialized: a count starts at 0, and the ++ in MultiValue::Append makes it 1.
  auto found = aMap.find(aKey);
  if (found == aMap.end()) found = aMap.try_emplace(std::string(aKey)).first;
  return found->second;
}

// Namespace "urn:a" and name "b" give "{urn:a}b". The braces keep the two parts apart: "ab" with
// "c" gives "{ab}c", while "a" with "bc" gives "{a}bc", which would be the same key if the texts
// were simply joined.
std::string ChildKey(const nsACString& aNamespace, const nsACString& aName) {
  std::string key("{");
  key.append(aNamespace.BeginReading(), aNamespace.Length());
  key.push_back('}');
  key.append(aName.BeginReading(), aName.Length());
  return key;
}

// The namespace and name of a resource's type.
nsresult TypeNameOf(ovIResource* aResource, nsACString& aNamespace, nsACString& aName,
                    nsISchemaComplexType** aType) {
  nsCOMPtr<nsISchemaComplexType> type;
  nsresult rv = aResource->GetComplexType(getter_AddRefs(type));
  NS_ENSURE_SUCCESS(rv, rv);
  nsString ns, name;
  rv = type->GetTargetNamespace(ns);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = type->GetName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  CopyUTF16toUTF8(ns, aNamespace);
  CopyUTF16toUTF8(name, aName);
  // The reference passes to the caller. This is the last step, so after a failure aType is
  // untouched and there is nothing to release.
  if (aType) *aType = type.forget().take();
  return NS_OK;
}

// Gathers the whole list before the caller acts on any of it. An element that is not an
// ovIResource fails the call, so the Notify...Change methods have told and marked nothing by then.
// A failing HasMoreElements ends the list like its normal end.
nsresult CollectResources(nsISimpleEnumerator* aEnumerator, std::vector<nsCOMPtr<ovIResource>>& aResult) {
  NS_ENSURE_ARG(aEnumerator);
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(aEnumerator->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    nsresult rv = aEnumerator->GetNext(getter_AddRefs(next));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIResource> resource = do_QueryInterface(next);
    NS_ENSURE_TRUE(resource, NS_ERROR_INVALID_ARG);
    aResult.push_back(resource);
  }
  return NS_OK;
}

// Keeps a strong reference and does not look for duplicates: an observer added twice is told twice
// and has to be removed twice. The caller holds the lock that guards the list.
template <class T>
nsresult AddObserver(std::vector<nsCOMPtr<T>>& aList, T* aObserver) {
  NS_ENSURE_ARG(aObserver);
  aList.emplace_back(aObserver);
  return NS_OK;
}

// Takes out the first match only, and answers NS_ERROR_NOT_AVAILABLE when there is none. The
// list's reference moves to aRemoved instead of being dropped here, because the caller still holds
// its lock and the release may be the observer's last.
template <class T>
nsresult RemoveObserver(std::vector<nsCOMPtr<T>>& aList, T* aObserver, nsCOMPtr<nsISupports>& aRemoved) {
  auto found = std::find_if(aList.begin(), aList.end(), [&](const nsCOMPtr<T>& o) { return o.get() == aObserver; });
  if (found == aList.end()) return NS_ERROR_NOT_AVAILABLE;
  aRemoved = *found;
  aList.erase(found);
  return NS_OK;
}

// The enumerator gets its own list with its own references, so later changes to the cached
// children do not show in an enumeration under way.
nsresult EnumeratorOver(const std::vector<nsCOMPtr<ovIResource>>& aResources, nsISimpleEnumerator** aResult) {
  std::vector<nsCOMPtr<nsISupports>> elements;
  elements.reserve(aResources.size());
  for (const auto& r : aResources) elements.emplace_back(r.get());
  return NS_NewArrayEnumerator(aResult, std::move(elements));
}

}  // namespace

NS_IMPL_ISUPPORTS2(ovDatabaseDataSource, ovIDatabaseDataSource, ovIDatabaseCache)

// --- values of one multi-valued property ---

void ovDatabaseDataSource::MultiValue::Append(const nsACString& aValue) {
  // mValues keeps order and duplicates; mCounts holds how often each text occurs in it, which
  // makes Contains a lookup instead of a search. The two must change together: "a", "b", "a" has
  // the counts a=2 and b=1, and after EraseAt(0) the count a=1 still makes Contains("a") true.
  mValues.emplace_back(aValue);
  ++SlotFor(mCounts, ViewOf(aValue));
}

bool ovDatabaseDataSource::MultiValue::AppendIfAbsent(const nsACString& aValue) {
  // A text already present is refused, so duplicates come in only through Append, which takes the
  // rows as they were read. An accepted value goes to the end of the list.
  if (mCounts.find(ViewOf(aValue)) != mCounts.end()) return false;
  mCounts.emplace(KeyOf(aValue), 1);
  mValues.emplace_back(aValue);
  return true;
}

void ovDatabaseDataSource::MultiValue::EraseAt(size_t aIndex) {
  // The count is looked up before the value is erased, because the view points into that very
  // element. A count that reaches 0 is removed, since Contains tests only whether the key is
  // there. aIndex must be below the size; it is not checked.
  auto count = mCounts.find(ViewOf(mValues[aIndex]));
  if (count != mCounts.end() && --count->second == 0) mCounts.erase(count);
  mValues.erase(mValues.begin() + ptrdiff_t(aIndex));
}

void ovDatabaseDataSource::MultiValue::InsertAt(size_t aIndex, const nsACString& aValue) {
  // Puts a value back after a failed row deletion. The position is limited to the end of the list:
  // index 5 in a list of 3 appends.
  mValues.insert(mValues.begin() + ptrdiff_t(std::min(aIndex, mValues.size())), nsCString(aValue));
  ++SlotFor(mCounts, ViewOf(aValue));
}

bool ovDatabaseDataSource::MultiValue::Contains(const nsACString& aValue) const {
  return mCounts.find(ViewOf(aValue)) != mCounts.end();
}

// --- single values of one resource ---

nsCString* ovDatabaseDataSource::SingleValues::Find(std::string_view aName) {
  // Searched from the end because Store may take over a row's list with the same name in it twice,
  // and the later item is the one that holds. The pointer is good only until the items change, so
  // it must not outlive the caller's hold on mLock.
  for (auto it = mItems.rbegin(); it != mItems.rend(); ++it)
    if (it->first.View() == aName) return &it->second;
  return nullptr;
}

nsCString& ovDatabaseDataSource::SingleValues::Slot(std::string_view aName) {
  // With duplicate names this is the item Find reads, so what is written here is what is read
  // back. A missing name gets an empty value at the end; that may move the items, so a reference
  // from an earlier call must not be used after it.
  if (nsCString* found = Find(aName)) return *found;
  return mItems.emplace_back(nsCString(aName), nsCString()).second;
}

void ovDatabaseDataSource::SingleValues::Erase(std::string_view aName) {
  // Removes each item of that name. If only the last went, an earlier duplicate would surface as
  // the value in the next Find.
  mItems.erase(std::remove_if(mItems.begin(), mItems.end(), [aName](const Item& aItem) { return aItem.first.View() == aName; }),
               mItems.end());
}

void ovDatabaseDataSource::SingleValues::Store(ovDatabaseRowValues&& aValues) {
  // A fresh entry (the common case): the row's list becomes the table.
  if (mItems.empty()) {
    // Nothing is compared here, so duplicate names inside the list survive; Find, Slot and Sorted
    // each let the later one win.
    mItems = std::move(aValues);
    return;
  }
  // Merged in list order into what is there, so the later of two equal names overwrites the
  // earlier one, the same outcome as in the branch above. Names not in aValues keep their value.
  for (auto& [name, value] : aValues) Slot(ViewOf(name)) = std::move(value);
}

ovDatabaseRowValues ovDatabaseDataSource::SingleValues::Sorted() const {
  // The items are sorted by reference and copied once, the kept ones only.
  std::vector<const Item*> order;
  order.reserve(mItems.size());
  for (const Item& item : mItems) order.push_back(&item);
  // Stable: of equal names the later one comes last and stays.
  std::stable_sort(order.begin(), order.end(),
                   [](const Item* aLeft, const Item* aRight) { return aLeft->first.View() < aRight->first.View(); });
  ovDatabaseRowValues result;
  result.reserve(order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    // An item is skipped when the next one has the same name. The items B=1, A=2, B=3 are ordered
    // A=2, B=1, B=3; B=1 is passed over and the result is A=2, B=3.
    if (i + 1 < order.size() && order[i + 1]->first.View() == order[i]->first.View()) continue;
    result.push_back(*order[i]);
  }
  return result;
}

// --- process-wide pointer ---

nsresult ovDatabaseDataSource::Init() {
  nsresult rv = NS_OK;
  // Only asked for here, not used further: without the service Init fails before either
  // process-wide pointer has changed.
  nsCOMPtr<nsISupports> service = do_GetService(kDatabaseServiceContractID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Declared outside the locked block, so the reference to the earlier data source is dropped
  // after gCurrentLock is free and a destructor does not run under it.
  nsCOMPtr<ovIDatabaseDataSource> old;
  {
    ovMutexLock lock(gCurrentLock);
    old = gCurrent;
    gCurrent = this;
  }
  // The database Parts' pointer, with a reference the service releases at
  // shutdown.
  ovIDatabaseCache* previous = gDataSource;
  // The new reference is taken before the previous one is given up. When Init runs again on the
  // same object, previous is this object, and the order keeps its count from dipping in between.
  static_cast<ovIDatabaseCache*>(this)->AddRef();
  gDataSource = this;
  NS_IF_RELEASE(previous);
  return NS_OK;
}

nsresult ovDatabaseDataSource::GetCurrent(ovDatabaseDataSource** aResult) {
  // The caller gets a reference of its own to release. Before Init and after ClearCurrent the
  // answer is NS_ERROR_UNEXPECTED with a null result. The downcast relies on Init, which stores
  // only a data source of this class in gCurrent.
  ovMutexLock lock(gCurrentLock);
  *aResult = static_cast<ovDatabaseDataSource*>(gCurrent.get());
  if (!*aResult) return NS_ERROR_UNEXPECTED;
  (*aResult)->AddRef();
  return NS_OK;
}

void ovDatabaseDataSource::ClearCurrent() {
  // Receives the pointer under the lock and drops it after Unlock, so the data source does not die
  // with gCurrentLock held. The separate reference in gDataSource is not touched here.
  nsCOMPtr<ovIDatabaseDataSource> old;
  ovMutexLock lock(gCurrentLock);
  old.swap(gCurrent);
  lock.Unlock();
}

// --- tables (mLock held) ---

ovDatabaseDataSource::MultiValue& ovDatabaseDataSource::Entry::Multi(const nsACString& aProperty) {
  return SlotFor(mMulti, ViewOf(aProperty));
}

ovDatabaseDataSource::Entry& ovDatabaseDataSource::EntryFor(const nsACString& aId) {
  // Makes an empty entry for an unknown id, so merely asking leaves one behind. FindEntry only
  // looks, which is why the readers that answer "nothing" for an unknown resource use it instead.
  return SlotFor(mEntries, ViewOf(aId));
}

ovDatabaseDataSource::Entry* ovDatabaseDataSource::FindEntry(const nsACString& aId) {
  auto found = mEntries.find(ViewOf(aId));
  return found == mEntries.end() ? nullptr : &found->second;
}

nsCOMPtr<ovIResource> ovDatabaseDataSource::FindChild(const Entry& aEntry, const nsACString& aId) const {
  // A linear search that asks each child for its id; a child that cannot give one is passed over.
  // The list spans the children of all types, so aId should come from the id list of the wanted
  // type.
  for (const auto& child : aEntry.mChildren) {
    nsCString id;
    if (NS_SUCCEEDED(child->GetId(id)) && id.Equals(aId)) return child;
  }
  return nullptr;
}

// --- loading (mWriteLock held, mLock not) ---

bool ovDatabaseDataSource::IsStored(ovIDatabaseStore* aStore, ovIResource* aResource) {
  PRBool stored = PR_FALSE;
  // No store and a failed question both count as not stored. Reads then answer from the cache
  // alone, and changes stay in the cache.
  if (!aStore || NS_FAILED(aStore->IsPersisted(aResource, &stored))) return false;
  return stored;
}

nsresult ovDatabaseDataSource::RequireStore(nsCOMPtr<ovIDatabaseStore>& aStore) {
  // Judged by the pointer, not by the call's result. Methods that change something use this and
  // fail without a store; most readers call OV_GetDatabaseStore directly and go on with a null
  // store, answering from the cache.
  OV_GetDatabaseStore(getter_AddRefs(aStore));
  NS_ENSURE_TRUE_LOGGED(aStore, "gDatabaseService", NS_ERROR_UNEXPECTED);
  return NS_OK;
}

// Works in three steps: look under mLock, read the rows without it, then install them under it
// again. The caller's mWriteLock covers all three, so another load or a setter cannot slip in
// between the reading and the installing. aValues, if given, receives a copy made under the lock.
nsresult ovDatabaseDataSource::EnsureValuesLoaded(ovIDatabaseStore* aStore, ovIResource* aResource,
                                                  const nsACString& aId, const nsACString& aProperty,
                                                  std::vector<nsCString>* aValues) {
  const bool stored = IsStored(aStore, aResource);
  {
    ovMutexLock lock(mLock);
    MultiValue& values = EntryFor(aId).Multi(aProperty);
    // For a resource that is not stored the cached values are returned but not marked as loaded.
    // Once it counts as stored, the next call therefore reads its rows, unless Persist has marked
    // the values in the meantime.
    if (values.mLoaded || !stored) {
      if (aValues) *aValues = values.mValues;
      return NS_OK;
    }
  }
  std::vector<nsCString> loaded;
  nsresult rv = aStore->LoadValues(aResource, aProperty, loaded);
  NS_ENSURE_SUCCESS(rv, rv);
  // The rows are what is stored: values cached before the resource was
  // stored were written with it.
  MultiValue fresh;
  // Built aside and moved in whole, so a failed load leaves the old values and the mark as they
  // were, and a reader under mLock does not meet a half-filled list.
  fresh.mValues.reserve(loaded.size());
  for (const auto& value : loaded) fresh.Append(value);
  fresh.mLoaded = true;
  ovMutexLock lock(mLock);
  MultiValue& values = EntryFor(aId).Multi(aProperty);
  values = std::move(fresh);
  if (aValues) *aValues = values.mValues;
  return NS_OK;
}

nsresult ovDatabaseDataSource::EnsureChildrenLoaded(ovIDatabaseStore* aStore, ovIResource* aParent,
                                                    const nsACString& aParentId, const nsACString& aNamespace,
                                                    const nsACString& aName, nsISchemaComplexType* aType,
                                                    std::vector<nsCString>* aIds) {
  // Makes the key for callers that have only the two names. LoadAllChildren calls the other
  // overload with the key kept in the declaration, which saves building it anew for each resource.
  return EnsureChildrenLoaded(aStore, aParent, aParentId, aNamespace, aName, ChildKey(aNamespace, aName), aType, aIds);
}

nsresult ovDatabaseDataSource::EnsureChildrenLoaded(ovIDatabaseStore* aStore, ovIResource* aParent,
                                                    const nsACString& aParentId, const nsACString& aNamespace,
                                                    const nsACString& aName, const std::string& key,
                                                    nsISchemaComplexType* aType, std::vector<nsCString>* aIds) {
  const bool stored = IsStored(aStore, aParent);
  {
    ovMutexLock lock(mLock);
    Entry& entry = EntryFor(aParentId);
    // Marks the child part of the entry as set up. AddChild and RemoveChild check this after
    // calling here.
    entry.mHasChildren = true;
    ChildType& type = entry.mChildTypes[key];
    // A parent that is not stored has no rows to bring in, so what is cached is complete and the
    // type counts as loaded from now on. This also keeps children added before Persist from being
    // read back afterwards.
    if (!type.mLoaded && !stored) type.mLoaded = true;
    if (type.mLoaded) {
      if (aIds) *aIds = type.mIds;
      return NS_OK;
    }
  }
  // Callers that name the child only by element (GetChild, GetChildren)
  // give no type: the parent's declaration of that child has it, and the
  // store cannot select rows without it.
  nsCOMPtr<nsISchemaComplexType> childType = aType;
  if (!childType) {
    nsCOMPtr<nsISchemaComplexType> parentType;
    std::shared_ptr<const ChildDeclarations> declarations;
    if (NS_SUCCEEDED(aParent->GetComplexType(getter_AddRefs(parentType))) && parentType &&
        NS_SUCCEEDED(ChildDeclarationsOf(parentType, declarations)) && declarations) {
      for (const ChildDeclaration& declaration : declarations->mList) {
        if (declaration.mKey == key) {
          childType = declaration.mType;
          break;
        }
      }
    }
  }
  std::vector<nsCOMPtr<ovIResource>> children;
  nsresult rv = aStore->LoadChildren(aParent, aNamespace, aName, childType, children);
  NS_ENSURE_SUCCESS(rv, rv);
  // The ids are collected before the cache is touched. A failure up to here leaves the type not
  // loaded, and the next call tries again.
  std::vector<nsCString> ids(children.size());
  for (size_t i = 0; i < children.size(); ++i) {
    NS_ENSURE_TRUE(children[i], NS_ERROR_UNEXPECTED);
    rv = children[i]->GetId(ids[i]);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  ovMutexLock lock(mLock);
  Entry& entry = EntryFor(aParentId);
  ChildType& type = entry.mChildTypes[key];
  for (size_t i = 0; i < children.size(); ++i) {
    // A child whose id is cached already keeps its present object. With p1 cached and the rows p1
    // and p2, only p2 is added. mIdSet and mIds cover one child type while mChildren covers the
    // whole parent, and the three have to change together.
    if (!type.mIdSet.insert(KeyOf(ids[i])).second) continue;
    type.mIds.push_back(ids[i]);
    entry.mChildren.push_back(children[i]);
  }
  type.mLoaded = true;
  if (aIds) *aIds = type.mIds;
  lock.Unlock();
  return NS_OK;
}

nsresult ovDatabaseDataSource::ChildDeclarationsOf(nsISchemaComplexType* aType,
                                                   std::shared_ptr<const ChildDeclarations>& aResult) {
  NS_ENSURE_ARG(aType);  // as the schema cache answers a resource without a type
  // Querying for nsISupports gives one pointer per object whichever interface was passed in, as
  // COM requires, so the same type finds the same table entry.
  nsCOMPtr<nsISupports> identity = do_QueryInterface(aType);
  NS_ENSURE_TRUE(identity, NS_ERROR_FAILURE);
  // Read before the walk, not after it. If the schemas change while the elements are being
  // collected, the result is filed under the old number, does not match at the next call and is
  // made again.
  const std::uint64_t generation = ovSchemaTypeIndex::Generation();
  {
    ovMutexLock lock(mKnownChildrenLock);
    auto known = mKnownChildren.find(identity.get());
    if (known != mKnownChildren.end() && known->second.mGeneration == generation) {
      aResult = known->second.mDeclarations;
      return NS_OK;
    }
  }
  nsresult rv;
  nsCOMPtr<ovIXmlSchemaCache> cache = do_GetService(OV_XMLSCHEMACACHE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISimpleEnumerator> elements;
  rv = cache->GetChildElements(aType, getter_AddRefs(elements));
  NS_ENSURE_SUCCESS(rv, rv);
  auto made = std::make_shared<ChildDeclarations>();
  // What the walk meets, in its order; a declaration it cannot name ends it
  // with that failure.
  made->mEnd = [&]() -> nsresult {
    // Inside the lambda the early returns of the NS_ENSURE macros end only the walk. The failure
    // lands in mEnd, the declarations met before it stay in mList, and the method itself still
    // returns NS_OK; a caller that needs the complete list has to look at mEnd.
    PRBool more = PR_FALSE;
    while (NS_SUCCEEDED(elements->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      nsresult rv = elements->GetNext(getter_AddRefs(next));
      NS_ENSURE_SUCCESS(rv, rv);
      nsCOMPtr<nsISchemaElement> element = do_QueryInterface(next);
      NS_ENSURE_TRUE(element, NS_ERROR_FAILURE);
      nsString ns, name;
      rv = element->GetTargetNamespace(ns);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = element->GetName(name);
      NS_ENSURE_SUCCESS(rv, rv);
      nsCOMPtr<nsISchemaType> elementType;
      rv = element->GetType(getter_AddRefs(elementType));
      NS_ENSURE_SUCCESS(rv, rv);
      nsCOMPtr<nsISchemaComplexType> complex = do_QueryInterface(elementType);
      NS_ENSURE_TRUE(complex, NS_ERROR_FAILURE);
      ChildDeclaration& declaration = made->mList.emplace_back();
      CopyUTF16toUTF8(ns, declaration.mNamespace);
      CopyUTF16toUTF8(name, declaration.mName);
      declaration.mKey = ChildKey(declaration.mNamespace, declaration.mName);
      declaration.mType = complex;
    }
    return NS_OK;
  }();
  aResult = made;
  // A failed walk may answer otherwise next time: only a whole one is kept.
  if (NS_FAILED(made->mEnd)) return NS_OK;
  nsCOMPtr<nsISupports> replaced;  // released after the lock
  ovMutexLock lock(mKnownChildrenLock);
  KnownChildren& known = mKnownChildren[identity.get()];
  // The entry holds a reference to the type it is filed under. As long as it does, the address
  // used as the key cannot be taken by another object and bring up the wrong declarations.
  replaced = known.mType;
  known.mType = identity;
  known.mGeneration = generation;
  // aResult shares the same list, so a caller can walk it without a lock even if this entry is
  // replaced meanwhile.
  known.mDeclarations = std::move(made);
  lock.Unlock();
  return NS_OK;
}

nsresult ovDatabaseDataSource::LoadAllChildren(ovIDatabaseStore* aStore, ovIResource* aResource,
                                               std::unordered_set<std::string>& aSeen, size_t aDepth) {
  // The first resource has depth 0, so 64 levels pass and the next one fails the walk.
  NS_ENSURE_TRUE(aDepth < kMaxDepth, NS_ERROR_FAILURE);
  nsCString id;
  nsresult rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  // Each id is handled once per walk, so a resource reached by two ways, or again through a loop,
  // ends here without an error. A second walk needs an emptied set.
  if (!aSeen.insert(KeyOf(id)).second) return NS_OK;
  nsCOMPtr<nsISchemaComplexType> type;
  rv = aResource->GetComplexType(getter_AddRefs(type));
  NS_ENSURE_SUCCESS(rv, rv);
  std::shared_ptr<const ChildDeclarations> declarations;
  rv = ChildDeclarationsOf(type, declarations);
  NS_ENSURE_SUCCESS(rv, rv);
  for (const ChildDeclaration& declaration : declarations->mList) {
    rv = EnsureChildrenLoaded(aStore, aResource, id, declaration.mNamespace, declaration.mName, declaration.mKey,
                              declaration.mType, nullptr);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // Checked only after the loop: the child types named before the failure are loaded and stay
  // cached, but the walk goes no deeper and the caller gets the failure.
  NS_ENSURE_SUCCESS(declarations->mEnd, declarations->mEnd);
  nsCOMPtr<ovIResource> metadata;
  aResource->GetMetadata(getter_AddRefs(metadata));
  if (metadata) {
    rv = LoadAllChildren(aStore, metadata, aSeen, aDepth + 1);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  std::vector<nsCOMPtr<ovIResource>> children;
  {
    ovMutexLock lock(mLock);
    // Copied with references, because the recursion takes mLock itself and loads children into the
    // tables.
    children = EntryFor(id).mChildren;
  }
  for (const auto& child : children) {
    rv = LoadAllChildren(aStore, child, aSeen, aDepth + 1);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// Every multi-valued property of a stored resource, its metadata and its
// descendants, before their rows are replaced: values not read yet would
// be lost (a child's rows go and come back with the parent's).
nsresult ovDatabaseDataSource::LoadAllValues(ovIDatabaseStore* aStore, ovIResource* aResource,
                                             std::unordered_set<std::string>& aSeen, size_t aDepth) {
  NS_ENSURE_TRUE(aDepth < kMaxDepth, NS_ERROR_FAILURE);
  nsCString id;
  nsresult rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!aSeen.insert(KeyOf(id)).second) return NS_OK;
  nsCOMPtr<nsISchemaComplexType> type;
  // A resource that is not stored has no rows to save, so its properties are skipped, but the walk
  // still goes on to its metadata and children, which may be stored.
  if (IsStored(aStore, aResource) && NS_SUCCEEDED(aResource->GetComplexType(getter_AddRefs(type))) && type) {
    nsCOMPtr<ovISchemaPropertyEnumerator> properties =
        do_CreateInstance(OV_SCHEMAPROPERTYENUMERATOR_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = properties->SetFlags(0);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = properties->SetComplexType(type);
    NS_ENSURE_SUCCESS(rv, rv);
    PRBool more = PR_FALSE;
    while (NS_SUCCEEDED(properties->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      rv = properties->GetNext(getter_AddRefs(next));
      NS_ENSURE_SUCCESS(rv, rv);
      nsCOMPtr<nsISchemaElement> element = do_QueryInterface(next);
      if (!element) continue;
      PRUint32 maxOccurs = 1;
      rv = element->GetMaxOccurs(&maxOccurs);
      NS_ENSURE_SUCCESS(rv, rv);
      // A property that may occur only once is a single value and lives in mSingle; only those
      // allowed twice or more have a list to load.
      if (maxOccurs < 2) continue;
      nsString name;
      rv = element->GetName(name);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = EnsureValuesLoaded(aStore, aResource, id, NS_ConvertUTF16toUTF8(name), nullptr);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  nsCOMPtr<ovIResource> metadata;
  aResource->GetMetadata(getter_AddRefs(metadata));
  if (metadata) {
    rv = LoadAllValues(aStore, metadata, aSeen, aDepth + 1);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // The children LoadAllChildren brought in.
  std::vector<nsCOMPtr<ovIResource>> children;
  {
    ovMutexLock lock(mLock);
    if (Entry* entry = FindEntry(id)) children = entry->mChildren;
  }
  for (const auto& child : children) {
    rv = LoadAllValues(aStore, child, aSeen, aDepth + 1);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

void ovDatabaseDataSource::MarkValuesLoaded(ovIResource* aResource, size_t aDepth) {
  // There is no result to report with, so a tree that is too deep or a resource without an id
  // simply ends this branch. Its values then stay unmarked and are read from the rows at their
  // next use.
  if (aDepth >= kMaxDepth) return;
  nsCString id;
  if (NS_FAILED(aResource->GetId(id))) return;
  std::vector<nsCOMPtr<ovIResource>> children;
  {
    ovMutexLock lock(mLock);
    Entry& entry = EntryFor(id);
    // Touches only properties that already have a list in the cache. One without a list is still
    // read from the store when it is first asked for.
    for (auto& [name, values] : entry.mMulti) values.mLoaded = true;
    children = entry.mChildren;
  }
  nsCOMPtr<ovIResource> metadata;
  aResource->GetMetadata(getter_AddRefs(metadata));
  if (metadata) MarkValuesLoaded(metadata, aDepth + 1);
  for (const auto& child : children) MarkValuesLoaded(child, aDepth + 1);
}

// --- notifications (no lock held) ---

nsresult ovDatabaseDataSource::NotifyValue(ovIResource* aResource, const nsACString& aProperty,
                                           const nsACString& aValue, bool aAdded) {
  // The list is copied under mLock and the calls are made without it, so an observer may call back
  // into the data source or remove itself, and the copy keeps it alive during its call. One
  // removed during the round may still be told. The first failing observer ends the round and its
  // code goes to the caller, but the change stays made. NotifyChild and NotifyPersist work the
  // same way.
  std::vector<nsCOMPtr<ovIDatabaseValueObserver>> observers;
  {
    ovMutexLock lock(mLock);
    observers = mValueObservers;
  }
  if (observers.empty()) return NS_OK;
  nsCString ns, name;
  // The names are not passed on; this is a check. A resource whose type cannot be named fails
  // before the first observer is told.
  nsresult rv = TypeNameOf(aResource, ns, name, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  for (const auto& observer : observers) {
    rv = aAdded ? observer->OnValueAdded(aResource, aProperty, aValue)
                : observer->OnValueRemoved(aResource, aProperty, aValue);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

nsresult ovDatabaseDataSource::NotifyChild(ovIResource* aParent, ovIResource* aChild, bool aAdded) {
  std::vector<nsCOMPtr<ovIDatabaseChildObserver>> observers;
  {
    ovMutexLock lock(mLock);
    observers = mChildObservers;
  }
  for (const auto& observer : observers) {
    nsresult rv = aAdded ? observer->OnChildAdded(aParent, aChild) : observer->OnChildRemoved(aParent, aChild);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

nsresult ovDatabaseDataSource::NotifyPersist(ovIResource* aResource, bool aPersisted) {
  std::vector<nsCOMPtr<ovIDatabasePersistObserver>> observers;
  {
    ovMutexLock lock(mLock);
    observers = mPersistObservers;
  }
  for (const auto& observer : observers) {
    nsresult rv = aPersisted ? observer->OnPersisted(aResource) : observer->OnUnpersisted(aResource);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// --- the database service's cache interface ---

NS_IMETHODIMP ovDatabaseDataSource::GetValueTable(ovIResource* aResource, ovDatabaseRowValues& aResult) {
  NS_ENSURE_ARG(aResource);
  nsCString id;
  nsresult rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  aResult.clear();
  // No rows are loaded here: the table holds what is cached, which is why Persist runs
  // LoadAllValues first. Like the other methods of this interface it takes mLock but not
  // mWriteLock, so it can be called during the store calls that run with mWriteLock held.
  ovMutexLock lock(mLock);
  Entry* entry = FindEntry(id);
  if (!entry) return NS_OK;
  aResult = entry->mSingle.Sorted();
  // By name, each property looked up once.
  std::vector<const TextMap<MultiValue>::value_type*> multi;
  multi.reserve(entry->mMulti.size());
  for (const auto& item : entry->mMulti) multi.push_back(&item);
  std::sort(multi.begin(), multi.end(), [](const auto* aLeft, const auto* aRight) { return aLeft->first < aRight->first; });
  for (const auto* item : multi) {
    const auto& values = item->second.mValues;
    for (size_t i = 0; i < values.size(); ++i) {
      // Each value gets a name of its own from its position: a property Tag with the values a and
      // b gives Tag^0=a and Tag^1=b, after the single values. The order of mValues is thus visible
      // outside, and a removal shifts the later numbers.
      nsCString key(item->first);
      key.Append('^');
      key.AppendInt(PRInt32(i));
      aResult.emplace_back(std::move(key), values[i]);
    }
  }
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseDataSource::GetChildObjects(ovIResource* aResource, std::vector<ovIResource*>& aResult) {
  NS_ENSURE_ARG(aResource);
  nsCString id;
  nsresult rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  aResult.clear();
  ovMutexLock lock(mLock);
  Entry* entry = FindEntry(id);
  if (!entry) return NS_OK;
  for (const auto& child : entry->mChildren) {
    // Each raw pointer carries a reference that the caller has to release. It is taken under
    // mLock, while the entry still keeps the child alive. Only children already cached are
    // returned.
    child->AddRef();
    aResult.push_back(child.get());
  }
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseDataSource::StoreRowValues(ovIResource* aResource, ovDatabaseRowValues&& aValues) {
  NS_ENSURE_ARG(aResource);
  nsCString id;
  nsresult rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  // The object's id unless the row names one (which wins, as a value set
  // after it would).
  if (std::none_of(aValues.begin(), aValues.end(), [](const auto& aItem) { return aItem.first.EqualsLiteral("Id"); }))
    aValues.emplace_back(nsCString("Id"), id);
  ovMutexLock lock(mLock);
  // Changes the cache only: the values come from a row, so nothing is written and no observer is
  // told. On an entry that has values already, the row's values win over them.
  EntryFor(id).mSingle.Store(std::move(aValues));
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseDataSource::RemoveCachedValue(ovIResource* aResource, const nsACString& aProperty,
                                                      const nsACString& aValue) {
  NS_ENSURE_ARG(aResource);
  nsCString id;
  nsresult rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  Entry* entry = FindEntry(id);
  if (!entry) return NS_OK;
  // Found by name without creating a list. If the property has not been loaded there is nothing to
  // take out.
  auto found = entry->mMulti.find(KeyOf(aProperty));
  if (found == entry->mMulti.end() || !found->second.Contains(aValue)) return NS_OK;
  auto& values = found->second.mValues;
  // Runs from the end so that an erased value does not shift the positions still to be visited.
  // Taking a out of a, b, a erases index 2, passes 1, erases 0 and leaves b.
  for (size_t i = values.size(); i-- > 0;) {
    if (values[i].Equals(aValue)) found->second.EraseAt(i);
  }
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseDataSource::ForgetResource(ovIResource* aResource) {
  std::vector<nsCOMPtr<nsISupports>> graveyard;
  // The children go when this returns, outside the lock: their deaths call
  // back.
  return ForgetResourceLater(aResource, graveyard);
}

NS_IMETHODIMP ovDatabaseDataSource::ForgetResourceLater(ovIResource* aResource,
                                                        std::vector<nsCOMPtr<nsISupports>>& aGraveyard) {
  NS_ENSURE_ARG(aResource);
  nsCString id;
  nsresult rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  auto found = mEntries.find(KeyOf(id));
  if (found == mEntries.end()) return NS_OK;
  // The graveyard takes its references before the entry is erased, so the erase, which runs under
  // mLock, does not drop the last reference to a child. The caller decides when the children may
  // go. Rows in the store are not touched.
  for (auto& child : found->second.mChildren) aGraveyard.emplace_back(child.get());
  mEntries.erase(found);
  return NS_OK;
}

// --- stored state ---

NS_IMETHODIMP ovDatabaseDataSource::Persist(ovIResource* aResource) {
  NS_ENSURE_ARG(aResource);
  nsCOMPtr<ovIDatabaseStore> store;
  nsresult rv = RequireStore(store);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString id;
  rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    // Held from the question whether the rows exist until the values are marked, so a setter
    // cannot change a value between its being written and its being marked as loaded.
    ovMutexLock write(mWriteLock);
    PRBool exists = PR_FALSE;
    rv = store->ResourceExists(id, &exists);
    NS_ENSURE_SUCCESS(rv, rv);
    std::unordered_set<std::string> seen;
    // Children come first, because LoadAllValues visits only those already cached. The set is
    // emptied in between, or the second walk would stop at the first resource as already seen.
    rv = LoadAllChildren(store, aResource, seen, 0);
    NS_ENSURE_SUCCESS(rv, rv);
    seen.clear();
    rv = LoadAllValues(store, aResource, seen, 0);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = store->Persist(aResource, exists);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = store->MarkPersisted(aResource, PR_TRUE);
    NS_ENSURE_SUCCESS(rv, rv);
    // The rows now hold exactly what is cached: nothing to read back.
    MarkValuesLoaded(aResource, 0);
  }
  return NotifyPersist(aResource, true);
}

NS_IMETHODIMP ovDatabaseDataSource::Unpersist(ovIResource* aResource) {
  NS_ENSURE_ARG(aResource);
  nsCOMPtr<ovIDatabaseStore> store;
  nsresult rv = RequireStore(store);
  NS_ENSURE_SUCCESS(rv, rv);
  // Observers are told before anything is deleted, while the resource still counts as stored and
  // its rows can be read. One that fails stops the call with the rows intact. mWriteLock is taken
  // only afterwards, so observers may use the data source.
  rv = NotifyPersist(aResource, false);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock write(mWriteLock);
  std::unordered_set<std::string> seen;
  // The children are brought into the cache while their rows still exist. Once the resource is
  // marked as not stored, EnsureChildrenLoaded takes the cached children for the complete list.
  rv = LoadAllChildren(store, aResource, seen, 0);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = store->Unpersist(aResource);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = store->MarkPersisted(aResource, PR_FALSE);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseDataSource::IsPersisted(ovIResource* aResource, PRBool* aResult) {
  NS_ENSURE_ARG(aResource);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_FALSE;
  nsCOMPtr<ovIDatabaseStore> store;
  // Without a store nothing can be stored, so the answer is PR_FALSE and success rather than an
  // error.
  if (NS_FAILED(OV_GetDatabaseStore(getter_AddRefs(store)))) return NS_OK;
  return store->IsPersisted(aResource, aResult);
}

// --- single values ---

NS_IMETHODIMP ovDatabaseDataSource::GetValue(ovIResource* aResource, const nsACString& aProperty,
                                             nsACString& aResult) {
  NS_ENSURE_ARG(aResource);
  nsCString id;
  nsresult rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  aResult.Truncate();
  ovMutexLock lock(mLock);
  Entry* entry = FindEntry(id);
  // An unknown resource and a missing property both give an empty text with NS_OK, so a caller
  // cannot tell "not set" from "set to empty". HasValue builds on this and answers false for both.
  // The store is not asked.
  if (!entry) return NS_OK;
  if (const nsCString* found = entry->mSingle.Find(ViewOf(aProperty))) aResult.Assign(*found);
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseDataSource::GetSingleValues(ovIResource* aResource,
                                                    std::vector<std::pair<nsCString, nsCString>>& aResult) {
  NS_ENSURE_ARG(aResource);
  aResult.clear();
  nsCString id;
  nsresult rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  Entry* entry = FindEntry(id);
  if (!entry) return NS_OK;
  // One copy, neither sorted nor thinned: the caller looks up from the end.
  aResult = entry->mSingle.Items();
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseDataSource::HasValue(ovIResource* aResource, const nsACString& aProperty, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  nsCString value;
  nsresult rv = GetValue(aResource, aProperty, value);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = !value.IsEmpty();
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseDataSource::SetValue(ovIResource* aResource, const nsACString& aProperty,
                                             const nsACString& aValue) {
  NS_ENSURE_ARG(aResource);
  nsCOMPtr<ovIDatabaseStore> store;
  nsresult rv = RequireStore(store);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString id;
  rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock write(mWriteLock);
    // The caller's text is the key: nothing is copied to look it up.
    const std::string_view key = ViewOf(aProperty);
    bool hadOld = false;
    nsCString oldValue;
    {
      ovMutexLock lock(mLock);
      auto& singles = EntryFor(id).mSingle;
      nsCString* old = singles.Find(key);
      hadOld = old != nullptr;
      if (hadOld) {
        // The old text is swapped out instead of copied, as its slot is overwritten in the next
        // line. hadOld is kept beside it, because an undo has to tell a value that was empty,
        // which is put back, from one that did not exist, which is erased.
        oldValue.Storage().swap(old->Storage());
        old->Assign(aValue);
      } else {
        singles.Slot(key).Assign(aValue);
      }
    }
    if (IsStored(store, aResource)) {
      // The batch belongs to this thread and takes the value only if it was opened for this data
      // source. The cache already shows the new value, while the row still has the old one until
      // the commit, so the old value goes along for CommitBatch to restore.
      WriteBatch* batch = tOpenBatch;
      if (batch && batch->mSource.get() == static_cast<ovIDatabaseDataSource*>(this)) {
        // Written, and told, when the batch commits.
        batch->mPending.push_back({aResource, id, nsCString(aProperty), nsCString(aValue), hadOld, oldValue});
        return NS_OK;
      }
      rv = store->SetValue(aResource, aProperty, aValue);
      if (NS_FAILED(rv)) {
        ovMutexLock lock(mLock);
        auto& singles = EntryFor(id).mSingle;
        if (hadOld) {
          singles.Slot(key) = oldValue;
        } else {
          singles.Erase(key);
        }
        lock.Unlock();
        NS_ENSURE_SUCCESS(rv, rv);
      }
    }
  }
  return NotifyValue(aResource, aProperty, aValue, true);
}

NS_IMETHODIMP ovDatabaseDataSource::SetValues(ovIResource* aResource,
                                              std::vector<std::pair<nsCString, nsCString>>&& aValues) {
  NS_ENSURE_ARG(aResource);
  if (aValues.empty()) return NS_OK;
  nsCOMPtr<ovIDatabaseStore> store;
  nsresult rv = RequireStore(store);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString id;
  rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock write(mWriteLock);
    if (!IsStored(store, aResource)) {
      // mLock covers both the look at the observers and the storing, so an observer cannot be
      // added between the two and miss the change.
      ovMutexLock lock(mLock);
      // Nothing to write, undo or tell: all of them in one step (into a
      // fresh entry, the list becomes the table; the later of one name holds).
      if (mValueObservers.empty()) {
        EntryFor(id).mSingle.Store(std::move(aValues));
        return NS_OK;
      }
    }
  }
  // For a stored resource or with observers present, each value goes through SetValue, which takes
  // mWriteLock itself; the block above had to end first. A failure stops the loop and leaves the
  // earlier values set.
  for (const auto& [property, value] : aValues) {
    rv = SetValue(aResource, property, value);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// --- batches of single values ---

ovDatabaseDataSource::WriteBatch::WriteBatch() {
  // A nested batch gets no source and does not become the open one, so its destructor does nothing
  // and the values are written when the outermost batch ends.
  if (tOpenBatch) return;  // joins the open one
  ovDatabaseDataSource* current = nullptr;
  // With no current data source the batch stays inert: nothing is gathered and SetValue writes at
  // once.
  if (NS_FAILED(GetCurrent(&current)) || !current) return;
  // Takes over the reference GetCurrent added instead of adding another. It keeps the data source
  // alive until the batch is gone, even if ClearCurrent runs in between.
  mSource = already_AddRefed<ovIDatabaseDataSource>(static_cast<ovIDatabaseDataSource*>(current));
  tOpenBatch = this;
}

ovDatabaseDataSource::WriteBatch::~WriteBatch() {
  if (tOpenBatch != this) return;
  // Commit finds its values through tOpenBatch, so the pointer is cleared only after it. A
  // destructor can only log a failure; a caller that needs the result has to call Commit before
  // the scope ends. The batch must end on the thread that opened it.
  nsresult rv = Commit();
  if (NS_FAILED(rv))
    OV_LogMessage(OV_LOG_TYPE_ERROR, OV_LOG_MODULE, __FILE__, __LINE__, this, OV_LOG_FLESH,
                  "Writing a batch of values failed, result 0x%08x", unsigned(rv));
  tOpenBatch = nullptr;
}

nsresult ovDatabaseDataSource::WriteBatch::Commit() {
  // Works on the thread's open batch rather than on this object, so calling it on a nested batch
  // writes what the outer one has gathered so far.
  WriteBatch* open = tOpenBatch;
  if (!open || !open->mSource || open->mPending.empty()) return NS_OK;
  std::vector<Pending> pending;
  pending.swap(open->mPending);
  return static_cast<ovDatabaseDataSource*>(open->mSource.get())->CommitBatch(pending);
}

nsresult ovDatabaseDataSource::CommitBatch(std::vector<WriteBatch::Pending>& aPending) {
  nsCOMPtr<ovIDatabaseStore> store;
  // A missing store is not returned at once: the cache already holds the new values, and they have
  // to be taken back below first.
  nsresult rv = RequireStore(store);
  {
    ovMutexLock write(mWriteLock);
    if (NS_SUCCEEDED(rv)) {
      std::vector<ovDatabaseValueWrite> writes;
      writes.reserve(aPending.size());
      for (const WriteBatch::Pending& pending : aPending)
        writes.push_back({pending.resource, pending.property, pending.value});
      rv = store->SetValues(writes);
    }
    if (NS_FAILED(rv)) {
      // The cache holds what the rows hold: the old values, newest last set
      // undone first.
      ovMutexLock lock(mLock);
      // The order matters when one property was set twice. From 1 to 2 to 3 the saved old values
      // are 1 and 2; undoing the newest first sets 2 and then 1, while the other direction would
      // end at 2.
      for (auto it = aPending.rbegin(); it != aPending.rend(); ++it) {
        auto& singles = EntryFor(it->id).mSingle;
        if (it->hadOld)
          singles.Slot(ViewOf(it->property)) = it->oldValue;
        else
          singles.Erase(ViewOf(it->property));
      }
    }
  }
  NS_ENSURE_SUCCESS(rv, rv);
  // Observers are told after the write, once per SetValue and in that order, so a property set
  // twice is reported twice. A failing observer ends the round, but the rows stay written.
  for (const WriteBatch::Pending& pending : aPending) {
    rv = NotifyValue(pending.resource, pending.property, pending.value, true);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// --- multi-valued properties ---

NS_IMETHODIMP ovDatabaseDataSource::GetValueCount(ovIResource* aResource, const nsACString& aProperty,
                                                  PRUint32* aResult) {
  NS_ENSURE_ARG(aResource);
  NS_ENSURE_ARG_POINTER(aResult);
  nsCString id;
  nsresult rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDatabaseStore> store;
  OV_GetDatabaseStore(getter_AddRefs(store));
  // A reader takes mWriteLock too, because the first question about a property may load its rows,
  // and that must not mix with a change by a setter.
  ovMutexLock write(mWriteLock);
  rv = EnsureValuesLoaded(store, aResource, id, aProperty, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  *aResult = PRUint32(EntryFor(id).Multi(aProperty).mValues.size());
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseDataSource::GetValueAt(ovIResource* aResource, const nsACString& aProperty, PRUint32 aIndex,
                                               nsACString& aResult) {
  NS_ENSURE_ARG(aResource);
  nsCString id;
  nsresult rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDatabaseStore> store;
  OV_GetDatabaseStore(getter_AddRefs(store));
  ovMutexLock write(mWriteLock);
  rv = EnsureValuesLoaded(store, aResource, id, aProperty, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  // The index is a position from 0 to one below the count. The count and each value are fetched
  // under separate locks, so a loop over both can meet a list that changed meanwhile; GetValueList
  // copies it in one step.
  ovMutexLock lock(mLock);
  const auto& values = EntryFor(id).Multi(aProperty).mValues;
  if (aIndex >= values.size()) return NS_ERROR_NOT_AVAILABLE;
  aResult.Assign(values[aIndex]);
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseDataSource::GetValues(ovIResource* aResource, const nsACString& aProperty, PRUint32* aCount,
                                              char*** aValues) {
  NS_ENSURE_ARG(aResource);
  NS_ENSURE_ARG_POINTER(aCount);
  NS_ENSURE_ARG_POINTER(aValues);
  *aCount = 0;
  *aValues = nullptr;
  nsCString id;
  nsresult rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDatabaseStore> store;
  OV_GetDatabaseStore(getter_AddRefs(store));
  // Copied under the locks and turned into the caller's array afterwards, so the allocations do
  // not hold up other threads.
  std::vector<nsCString> values;
  {
    ovMutexLock write(mWriteLock);
    rv = EnsureValuesLoaded(store, aResource, id, aProperty, &values);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // No values is a success with count 0 and a null array, so the caller has nothing to free.
  if (values.empty()) return NS_OK;
  auto* array = static_cast<char**>(nsMemory::Alloc(values.size() * sizeof(char*)));
  NS_ENSURE_TRUE(array, NS_ERROR_OUT_OF_MEMORY);
  for (size_t i = 0; i < values.size(); ++i) {
    // One byte more than the length, for the closing zero. The caller owns each string as well as
    // the array.
    array[i] = static_cast<char*>(nsMemory::Clone(values[i].get(), values[i].Length() + 1));
    if (!array[i]) {
      // The first i strings exist at this point: if the clone for index 2 fails, strings 0 and 1
      // and the array are freed. The count and array given to the caller are still 0 and null.
      NS_FREE_XPCOM_ALLOCATED_POINTER_ARRAY(PRInt32(i), array);
      return NS_ERROR_OUT_OF_MEMORY;
    }
  }
  *aCount = PRUint32(values.size());
  *aValues = array;
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseDataSource::GetValueList(ovIResource* aResource, const nsACString& aProperty,
                                                 std::vector<nsCString>& aResult) {
  // Cleared before the arguments are checked, so an early failure does not leave the caller's old
  // contents looking like an answer.
  aResult.clear();
  NS_ENSURE_ARG(aResource);
  nsCString id;
  nsresult rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDatabaseStore> store;
  OV_GetDatabaseStore(getter_AddRefs(store));
  ovMutexLock write(mWriteLock);
  rv = EnsureValuesLoaded(store, aResource, id, aProperty, &aResult);
  if (NS_FAILED(rv)) aResult.clear();
  return rv;
}

NS_IMETHODIMP ovDatabaseDataSource::ContainsValue(ovIResource* aResource, const nsACString& aProperty,
                                                  const nsACString& aValue, PRBool* aResult) {
  NS_ENSURE_ARG(aResource);
  NS_ENSURE_ARG_POINTER(aResult);
  nsCString id;
  nsresult rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDatabaseStore> store;
  OV_GetDatabaseStore(getter_AddRefs(store));
  ovMutexLock write(mWriteLock);
  rv = EnsureValuesLoaded(store, aResource, id, aProperty, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  *aResult = EntryFor(id).Multi(aProperty).Contains(aValue);
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseDataSource::AddValue(ovIResource* aResource, const nsACString& aProperty,
                                             const nsACString& aValue) {
  NS_ENSURE_ARG(aResource);
  nsCOMPtr<ovIDatabaseStore> store;
  nsresult rv = RequireStore(store);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString id;
  rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock write(mWriteLock);
    if (!IsStored(store, aResource)) {
      // Nothing stored to read first or to write: the cache is all of it.
      ovMutexLock lock(mLock);
      if (!EntryFor(id).Multi(aProperty).AppendIfAbsent(aValue)) return NS_OK;
      // Both locks are given up by hand, because the notification runs inside their scopes and an
      // observer may call back into the data source.
      lock.Unlock();
      write.Unlock();
      return NotifyValue(aResource, aProperty, aValue, true);
    }
    rv = EnsureValuesLoaded(store, aResource, id, aProperty, nullptr);
    NS_ENSURE_SUCCESS(rv, rv);
    {
      ovMutexLock lock(mLock);
      // The property behaves like a set: adding a value that is there already succeeds without a
      // write and without telling anyone.
      if (!EntryFor(id).Multi(aProperty).AppendIfAbsent(aValue)) return NS_OK;
    }
    if (IsStored(store, aResource)) {
      rv = store->SetValue(aResource, aProperty, aValue);
      if (NS_FAILED(rv)) {
        ovMutexLock lock(mLock);
        MultiValue& values = EntryFor(id).Multi(aProperty);
        values.EraseAt(values.mValues.size() - 1);
        lock.Unlock();
        NS_ENSURE_SUCCESS(rv, rv);
      }
    }
  }
  return NotifyValue(aResource, aProperty, aValue, true);
}

NS_IMETHODIMP ovDatabaseDataSource::AddValues(ovIResource* aResource, const nsACString& aProperty,
                                              const std::vector<nsCString>& aValues) {
  NS_ENSURE_ARG(aResource);
  nsCOMPtr<ovIDatabaseStore> store;
  nsresult rv = RequireStore(store);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString id;
  rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock write(mWriteLock);
    if (!IsStored(store, aResource)) {
      ovMutexLock lock(mLock);
      // Nothing to read first, write or tell: all of them in one step.
      if (mValueObservers.empty()) {
        MultiValue& values = EntryFor(id).Multi(aProperty);
        const size_t wanted = values.mValues.size() + aValues.size();
        // Reserving just what is needed would move the list at each small addition, so it at least
        // doubles. With 100 values and room for 100, adding one reserves 200; adding 150 needs 250
        // and reserves that. Duplicates are dropped below, so the wanted size is an upper bound.
        if (values.mValues.capacity() < wanted) values.mValues.reserve(std::max(wanted, 2 * values.mValues.capacity()));
        values.mCounts.reserve(wanted);
        for (const nsCString& value : aValues) values.AppendIfAbsent(value);
        return NS_OK;
      }
    }
  }
  // With rows to write or observers to tell, each value takes the full path of AddValue. A failure
  // stops the loop and the values added before it stay.
  for (const nsCString& value : aValues) {
    rv = AddValue(aResource, aProperty, value);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseDataSource::RemoveValue(ovIResource* aResource, const nsACString& aProperty,
                                                const nsACString& aValue) {
  NS_ENSURE_ARG(aResource);
  nsCOMPtr<ovIDatabaseStore> store;
  nsresult rv = RequireStore(store);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString id;
  rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock write(mWriteLock);
    rv = EnsureValuesLoaded(store, aResource, id, aProperty, nullptr);
    NS_ENSURE_SUCCESS(rv, rv);
    size_t index = 0;
    {
      ovMutexLock lock(mLock);
      MultiValue& values = EntryFor(id).Multi(aProperty);
      if (!values.Contains(aValue)) return NS_ERROR_NOT_AVAILABLE;
      auto found = std::find_if(values.mValues.begin(), values.mValues.end(),
                                [&](const nsCString& v) { return v.Equals(aValue); });
      // The position is remembered so that a failed row deletion can restore the old order: b
      // taken from a, b, c was at 1 and goes back there. The order counts because GetValueAt and
      // GetValueTable address values by position.
      index = size_t(found - values.mValues.begin());
      values.EraseAt(index);
    }
    if (IsStored(store, aResource)) {
      rv = store->RemoveValue(aResource, aProperty, aValue);
      if (NS_FAILED(rv)) {
        ovMutexLock lock(mLock);
        EntryFor(id).Multi(aProperty).InsertAt(index, aValue);
        lock.Unlock();
        NS_ENSURE_SUCCESS(rv, rv);
      }
    }
  }
  return NotifyValue(aResource, aProperty, aValue, false);
}

NS_IMETHODIMP ovDatabaseDataSource::RemoveValueAt(ovIResource* aResource, const nsACString& aProperty,
                                                  PRUint32 aIndex) {
  NS_ENSURE_ARG(aResource);
  nsCOMPtr<ovIDatabaseStore> store;
  nsresult rv = RequireStore(store);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString id;
  rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString removed;
  {
    ovMutexLock write(mWriteLock);
    rv = EnsureValuesLoaded(store, aResource, id, aProperty, nullptr);
    NS_ENSURE_SUCCESS(rv, rv);
    {
      ovMutexLock lock(mLock);
      MultiValue& values = EntryFor(id).Multi(aProperty);
      if (aIndex >= values.mValues.size()) return NS_ERROR_NOT_AVAILABLE;
      // Copied before the erase, since the store and the observers are given the value and not its
      // index.
      removed = values.mValues[aIndex];
      values.EraseAt(aIndex);
    }
    if (IsStored(store, aResource)) {
      rv = store->RemoveValue(aResource, aProperty, removed);
      if (NS_FAILED(rv)) {
        ovMutexLock lock(mLock);
        EntryFor(id).Multi(aProperty).InsertAt(aIndex, removed);
        lock.Unlock();
        NS_ENSURE_SUCCESS(rv, rv);
      }
    }
  }
  return NotifyValue(aResource, aProperty, removed, false);
}

NS_IMETHODIMP ovDatabaseDataSource::RemoveAllValues(ovIResource* aResource, const nsACString& aProperty) {
  NS_ENSURE_ARG(aResource);
  nsCOMPtr<ovIDatabaseStore> store;
  nsresult rv = RequireStore(store);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString id;
  rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  std::vector<nsCString> values;
  size_t done = 0;
  nsresult writeResult = NS_OK;
  {
    ovMutexLock write(mWriteLock);
    rv = EnsureValuesLoaded(store, aResource, id, aProperty, &values);
    NS_ENSURE_SUCCESS(rv, rv);
    const bool stored = IsStored(store, aResource);
    // A value whose row could not be deleted stays cached with the rest.
    for (; done < values.size(); ++done) {
      // A resource that is not stored has no rows to delete, so the loop just counts to the end
      // and all values are dropped from the cache.
      if (!stored) continue;
      writeResult = store->RemoveValue(aResource, aProperty, values[done]);
      if (NS_FAILED(writeResult)) break;
    }
    ovMutexLock lock(mLock);
    MultiValue& cached = EntryFor(id).Multi(aProperty);
    MultiValue rest;
    // A new MultiValue starts as not loaded. Without carrying the mark over, the next reader of a
    // stored resource would read the rows again.
    rest.mLoaded = cached.mLoaded;
    for (size_t i = done; i < values.size(); ++i) rest.Append(values[i]);
    cached = std::move(rest);
  }
  // Told first, with the write error returned only afterwards, because the removals before the
  // failure did take place. With a, b, c and a failure at b, done is 1: observers hear of a, the
  // cache keeps b and c, and the caller gets the error for b.
  for (size_t i = 0; i < done; ++i) {
    rv = NotifyValue(aResource, aProperty, values[i], false);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  NS_ENSURE_SUCCESS(writeResult, writeResult);
  return NS_OK;
}

// --- children ---

NS_IMETHODIMP ovDatabaseDataSource::AddChild(ovIResource* aParent, ovIResource* aChild) {
  NS_ENSURE_ARG(aParent);
  NS_ENSURE_ARG(aChild);
  nsCOMPtr<ovIDatabaseStore> store;
  nsresult rv = RequireStore(store);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString parentId, childId, ns, name;
  rv = aParent->GetId(parentId);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aChild->GetId(childId);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISchemaComplexType> type;
  rv = TypeNameOf(aChild, ns, name, getter_AddRefs(type));
  NS_ENSURE_SUCCESS(rv, rv);
  const std::string key = ChildKey(ns, name);
  // A described child names its parent, as its stored row does.
  const bool namesParent = DeclaresProperty(type, "ParentId");
  const std::string parentKey = KeyOf(NS_LITERAL_CSTRING("ParentId"));
  {
    ovMutexLock write(mWriteLock);
    // The children already in the rows must be known first, or the test below could not see that
    // this one is among them.
    rv = EnsureChildrenLoaded(store, aParent, parentId, ns, name, type, nullptr);
    NS_ENSURE_SUCCESS(rv, rv);
    bool hadParent = false;
    nsCString oldParent;
    {
      ovMutexLock lock(mLock);
      Entry& parent = EntryFor(parentId);
      ChildType& ids = parent.mChildTypes[key];
      // Adding a child a second time succeeds without a write or a notification. The test goes by
      // id, so another object with the same id counts as the same child.
      if (ids.mIdSet.count(ViewOf(childId))) return NS_OK;
      NS_ENSURE_TRUE(parent.mHasChildren, NS_ERROR_UNEXPECTED);
      ids.mIds.push_back(childId);
      ids.mIdSet.insert(KeyOf(childId));
      parent.mChildren.emplace_back(aChild);
      if (namesParent) {
        // ParentId is set in the child's own cached values before InsertChild runs, and the
        // previous state is kept for the undo.
        auto& singles = EntryFor(childId).mSingle;
        nsCString* old = singles.Find(parentKey);
        hadParent = old != nullptr;
        if (hadParent) oldParent = *old;
        singles.Slot(parentKey) = parentId;
      }
    }
    // Under a parent that is not stored the child stays in the cache only; persisting the parent
    // covers it later. Under a stored parent the child's rows are written now and it counts as
    // stored from here on.
    if (IsStored(store, aParent)) {
      rv = store->InsertChild(aParent, aChild);
      if (NS_SUCCEEDED(rv)) rv = store->MarkPersisted(aChild, PR_TRUE);
      if (NS_FAILED(rv)) {
        nsCOMPtr<ovIResource> undone;  // released after the lock
        ovMutexLock lock(mLock);
        Entry& parent = EntryFor(parentId);
        ChildType& ids = parent.mChildTypes[key];
        ids.mIds.pop_back();
        ids.mIdSet.erase(KeyOf(childId));
        undone = parent.mChildren.back();
        parent.mChildren.pop_back();
        // ParentId goes back to its former text, or is erased if the child had none before, so
        // that the failed call does not leave an empty value behind.
        if (namesParent) {
          auto& singles = EntryFor(childId).mSingle;
          if (hadParent) {
            singles.Slot(parentKey) = oldParent;
          } else {
            singles.Erase(parentKey);
          }
        }
        lock.Unlock();
        NS_ENSURE_SUCCESS(rv, rv);
      }
    }
  }
  return NotifyChild(aParent, aChild, true);
}

NS_IMETHODIMP ovDatabaseDataSource::HasChild(ovIResource* aParent, ovIResource* aChild, PRBool* aResult) {
  NS_ENSURE_ARG(aParent);
  NS_ENSURE_ARG(aChild);
  NS_ENSURE_ARG_POINTER(aResult);
  nsCString parentId, childId, ns, name;
  nsresult rv = aParent->GetId(parentId);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aChild->GetId(childId);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISchemaComplexType> type;
  rv = TypeNameOf(aChild, ns, name, getter_AddRefs(type));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDatabaseStore> store;
  OV_GetDatabaseStore(getter_AddRefs(store));
  ovMutexLock write(mWriteLock);
  // Compared by id under the child's own type name, so a different object with the same id is
  // found as well.
  std::vector<nsCString> ids;
  rv = EnsureChildrenLoaded(store, aParent, parentId, ns, name, type, &ids);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = std::find(ids.begin(), ids.end(), childId) != ids.end();
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseDataSource::GetChild(ovIResource* aParent, const nsACString& aNamespace,
                                             const nsACString& aName, ovIResource** aResult) {
  NS_ENSURE_ARG(aParent);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCString parentId;
  nsresult rv = aParent->GetId(parentId);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDatabaseStore> store;
  OV_GetDatabaseStore(getter_AddRefs(store));
  ovMutexLock write(mWriteLock);
  std::vector<nsCString> ids;
  // No type is passed, so the loading looks it up among the parent's child declarations by
  // namespace and name.
  rv = EnsureChildrenLoaded(store, aParent, parentId, aNamespace, aName, nullptr, &ids);
  NS_ENSURE_SUCCESS(rv, rv);
  // Having no such child is an error here, whereas GetChildren answers with an empty enumerator.
  // Of several children the first in loading and adding order is returned.
  if (ids.empty()) return NS_ERROR_NOT_AVAILABLE;
  ovMutexLock lock(mLock);
  nsCOMPtr<ovIResource> child = FindChild(EntryFor(parentId), ids.front());
  NS_ENSURE_TRUE(child, NS_ERROR_NOT_AVAILABLE);
  *aResult = child.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseDataSource::GetChildren(ovIResource* aParent, const nsACString& aNamespace,
                                                const nsACString& aName, nsISimpleEnumerator** aResult) {
  NS_ENSURE_ARG(aParent);
  NS_ENSURE_ARG_POINTER(aResult);
  nsCString parentId;
  nsresult rv = aParent->GetId(parentId);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDatabaseStore> store;
  OV_GetDatabaseStore(getter_AddRefs(store));
  std::vector<nsCOMPtr<ovIResource>> children;
  {
    ovMutexLock write(mWriteLock);
    std::vector<nsCString> ids;
    rv = EnsureChildrenLoaded(store, aParent, parentId, aNamespace, aName, nullptr, &ids);
    NS_ENSURE_SUCCESS(rv, rv);
    ovMutexLock lock(mLock);
    const Entry& parent = EntryFor(parentId);
    // The id list of the one type gives the selection and the order; the objects come from the
    // parent's common list. An id without an object fails the whole call rather than giving a
    // shorter list.
    for (const auto& childId : ids) {
      nsCOMPtr<ovIResource> child = FindChild(parent, childId);
      NS_ENSURE_TRUE(child, NS_ERROR_NOT_AVAILABLE);
      children.push_back(child);
    }
  }
  return EnumeratorOver(children, aResult);
}

NS_IMETHODIMP ovDatabaseDataSource::GetAllChildren(ovIResource* aParent, nsISimpleEnumerator** aResult) {
  NS_ENSURE_ARG(aParent);
  NS_ENSURE_ARG_POINTER(aResult);
  nsCString parentId;
  nsresult rv = aParent->GetId(parentId);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDatabaseStore> store;
  OV_GetDatabaseStore(getter_AddRefs(store));
  std::vector<nsCOMPtr<ovIResource>> children;
  {
    ovMutexLock write(mWriteLock);
    std::unordered_set<std::string> seen;
    // Loads the whole tree below the parent, metadata included, so this can be costly, but the
    // enumerator holds only the direct children.
    rv = LoadAllChildren(store, aParent, seen, 0);
    NS_ENSURE_SUCCESS(rv, rv);
    ovMutexLock lock(mLock);
    if (Entry* parent = FindEntry(parentId)) children = parent->mChildren;
  }
  return EnumeratorOver(children, aResult);
}

NS_IMETHODIMP ovDatabaseDataSource::RemoveChild(ovIResource* aParent, ovIResource* aChild) {
  NS_ENSURE_ARG(aParent);
  NS_ENSURE_ARG(aChild);
  nsCOMPtr<ovIDatabaseStore> store;
  nsresult rv = RequireStore(store);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString parentId, childId, ns, name;
  rv = aParent->GetId(parentId);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aChild->GetId(childId);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISchemaComplexType> type;
  rv = TypeNameOf(aChild, ns, name, getter_AddRefs(type));
  NS_ENSURE_SUCCESS(rv, rv);
  const std::string key = ChildKey(ns, name);
  // Removing the child from the cache drops the cache's reference. This one keeps the object alive
  // through the row deletion, a possible undo and the notification.
  nsCOMPtr<ovIResource> keep(aChild);
  {
    ovMutexLock write(mWriteLock);
    rv = EnsureChildrenLoaded(store, aParent, parentId, ns, name, type, nullptr);
    NS_ENSURE_SUCCESS(rv, rv);
    // Two positions, because the id stands in the list of its type and the object in the list over
    // all types. With children a1, b1, a2 of the types A, B, A, removing a2 gives idIndex 1 and
    // objectIndex 2.
    size_t idIndex = 0, objectIndex = 0;
    {
      ovMutexLock lock(mLock);
      Entry& parent = EntryFor(parentId);
      ChildType& ids = parent.mChildTypes[key];
      if (!ids.mIdSet.count(ViewOf(childId))) return NS_ERROR_NOT_AVAILABLE;
      NS_ENSURE_TRUE(parent.mHasChildren, NS_ERROR_UNEXPECTED);
      // The object is matched by pointer, unlike the id test above: another object with the same
      // id is refused. This is checked before anything is erased, so the refusal leaves the lists
      // unchanged.
      auto object = std::find_if(parent.mChildren.begin(), parent.mChildren.end(),
                                 [&](const nsCOMPtr<ovIResource>& c) { return c.get() == aChild; });
      NS_ENSURE_TRUE(object != parent.mChildren.end(), NS_ERROR_FAILURE);
      auto idAt = std::find(ids.mIds.begin(), ids.mIds.end(), childId);
      idIndex = size_t(idAt - ids.mIds.begin());
      objectIndex = size_t(object - parent.mChildren.begin());
      ids.mIds.erase(idAt);
      ids.mIdSet.erase(KeyOf(childId));
      parent.mChildren.erase(object);  // keep holds it
    }
    if (IsStored(store, aParent)) {
      rv = store->DeleteChild(aParent, aChild);
      if (NS_SUCCEEDED(rv)) rv = store->MarkPersisted(aChild, PR_FALSE);
      if (NS_FAILED(rv)) {
        ovMutexLock lock(mLock);
        Entry& parent = EntryFor(parentId);
        ChildType& ids = parent.mChildTypes[key];
        // Both lists are restored at their old places, limited to the present size, so the order
        // seen through GetChild and GetChildren stays the same after a failed removal.
        ids.mIds.insert(ids.mIds.begin() + ptrdiff_t(std::min(idIndex, ids.mIds.size())), childId);
        ids.mIdSet.insert(KeyOf(childId));
        parent.mChildren.insert(parent.mChildren.begin() + ptrdiff_t(std::min(objectIndex, parent.mChildren.size())),
                                keep);
        lock.Unlock();
        NS_ENSURE_SUCCESS(rv, rv);
      }
    }
  }
  return NotifyChild(aParent, aChild, false);
}

NS_IMETHODIMP ovDatabaseDataSource::RemoveChildren(ovIResource* aParent, const nsACString& aNamespace,
                                                   const nsACString& aName) {
  NS_ENSURE_ARG(aParent);
  nsCOMPtr<ovIDatabaseStore> store;
  nsresult rv = RequireStore(store);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString parentId;
  rv = aParent->GetId(parentId);
  NS_ENSURE_SUCCESS(rv, rv);
  const std::string key = ChildKey(aNamespace, aName);
  std::vector<nsCOMPtr<ovIResource>> removed;
  nsresult writeResult = NS_OK;
  {
    ovMutexLock write(mWriteLock);
    std::vector<nsCString> ids;
    rv = EnsureChildrenLoaded(store, aParent, parentId, aNamespace, aName, nullptr, &ids);
    NS_ENSURE_SUCCESS(rv, rv);
    const bool stored = IsStored(store, aParent);
    // A child whose rows could not be deleted stays, with those after it.
    for (const auto& childId : ids) {
      nsCOMPtr<ovIResource> child;
      {
        ovMutexLock lock(mLock);
        child = FindChild(EntryFor(parentId), childId);
      }
      if (!child) {
        writeResult = NS_ERROR_FAILURE;
        break;
      }
      // Here the rows go first and the cache follows, the reverse of RemoveChild, so a failure
      // needs no undo for the child at hand.
      if (stored) {
        writeResult = store->DeleteChild(aParent, child);
        if (NS_SUCCEEDED(writeResult)) writeResult = store->MarkPersisted(child, PR_FALSE);
        if (NS_FAILED(writeResult)) break;
      }
      ovMutexLock lock(mLock);
      Entry& parent = EntryFor(parentId);
      ChildType& type = parent.mChildTypes[key];
      type.mIds.erase(std::find(type.mIds.begin(), type.mIds.end(), childId));
      type.mIdSet.erase(KeyOf(childId));
      parent.mChildren.erase(std::find(parent.mChildren.begin(), parent.mChildren.end(), child));
      removed.push_back(child);  // released after the lock
    }
  }
  // Children that were removed are reported even if a later one failed, and the failure is
  // returned after that. With c1, c2, c3 and a failure at c2, observers hear of c1, while c2 and
  // c3 stay in the cache.
  for (const auto& child : removed) {
    rv = NotifyChild(aParent, child, false);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  NS_ENSURE_SUCCESS(writeResult, writeResult);
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseDataSource::Reserved1(nsISupports*) { return NS_ERROR_NOT_IMPLEMENTED; }

// --- observers ---

NS_IMETHODIMP ovDatabaseDataSource::AddValueObserver(ovIDatabaseValueObserver* aObserver) {
  ovMutexLock lock(mLock);
  return AddObserver(mValueObservers, aObserver);
}

NS_IMETHODIMP ovDatabaseDataSource::RemoveValueObserver(ovIDatabaseValueObserver* aObserver) {
  // Declared before the lock and so destroyed after it: the observer's last release then runs
  // without mLock. The other two Remove...Observer methods depend on the same order.
  nsCOMPtr<nsISupports> removed;
  ovMutexLock lock(mLock);
  return RemoveObserver(mValueObservers, aObserver, removed);
}

NS_IMETHODIMP ovDatabaseDataSource::AddChildObserver(ovIDatabaseChildObserver* aObserver) {
  ovMutexLock lock(mLock);
  return AddObserver(mChildObservers, aObserver);
}

NS_IMETHODIMP ovDatabaseDataSource::RemoveChildObserver(ovIDatabaseChildObserver* aObserver) {
  nsCOMPtr<nsISupports> removed;
  ovMutexLock lock(mLock);
  return RemoveObserver(mChildObservers, aObserver, removed);
}

NS_IMETHODIMP ovDatabaseDataSource::AddPersistObserver(ovIDatabasePersistObserver* aObserver) {
  ovMutexLock lock(mLock);
  return AddObserver(mPersistObservers, aObserver);
}

NS_IMETHODIMP ovDatabaseDataSource::RemovePersistObserver(ovIDatabasePersistObserver* aObserver) {
  nsCOMPtr<nsISupports> removed;
  ovMutexLock lock(mLock);
  return RemoveObserver(mPersistObservers, aObserver, removed);
}

NS_IMETHODIMP ovDatabaseDataSource::NotifyValueChange(const nsACString& aProperty, const nsACString& aValue,
                                                      PRBool aAdded, nsISimpleEnumerator* aResources) {
  std::vector<nsCOMPtr<ovIResource>> resources;
  // Only passes the news on: neither the cache nor the store is changed, so the caller must have
  // made the change already. NotifyChildChange does the same for children.
  nsresult rv = CollectResources(aResources, resources);
  NS_ENSURE_SUCCESS(rv, rv);
  for (const auto& resource : resources) {
    rv = NotifyValue(resource, aProperty, aValue, aAdded);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseDataSource::NotifyChildChange(ovIResource* aChild, PRBool aAdded,
                                                      nsISimpleEnumerator* aParents) {
  NS_ENSURE_ARG(aChild);
  std::vector<nsCOMPtr<ovIResource>> parents;
  nsresult rv = CollectResources(aParents, parents);
  NS_ENSURE_SUCCESS(rv, rv);
  for (const auto& parent : parents) {
    rv = NotifyChild(parent, aChild, aAdded);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseDataSource::NotifyPersistChange(PRBool aPersisted, nsISimpleEnumerator* aResources) {
  nsCOMPtr<ovIDatabaseStore> store;
  nsresult rv = RequireStore(store);
  NS_ENSURE_SUCCESS(rv, rv);
  std::vector<nsCOMPtr<ovIResource>> resources;
  rv = CollectResources(aResources, resources);
  NS_ENSURE_SUCCESS(rv, rv);
  // The resources are all marked before the first observer is told, so one that asks about another
  // resource in the list already gets its new state.
  for (const auto& resource : resources) {
    rv = store->MarkPersisted(resource, aPersisted);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  for (const auto& resource : resources) {
    rv = NotifyPersist(resource, aPersisted);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// A new RDF resource each call; RDF nodes compare by value (the id).
NS_IMETHODIMP ovDatabaseDataSource::GetRDFResource(ovIResource* aResource, nsIRDFResource** aResult) {
  NS_ENSURE_ARG(aResource);
  NS_ENSURE_ARG_POINTER(aResult);
  // The smart pointer takes the first reference to the new object, and forget hands that one to
  // the caller without changing the count.
  nsCOMPtr<nsIRDFResource> rdf = new ovRDFResource(aResource);
  *aResult = rdf.forget().take();
  return NS_OK;
}
