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
#include "ovLog.h"
#include "nsComponentManagerUtils.h"

#define OV_LOG_MODULE "database"

namespace {

constexpr char kDatabaseServiceContractID[] = "@ovelandi/database/service;1";

// Whether the type or one of its bases declares the property.
bool DeclaresProperty(nsISchemaComplexType* aType, const char* aName) {
  nsresult rv;
  nsCOMPtr<ovISchemaPropertyEnumerator> properties = do_CreateInstance(OV_SCHEMAPROPERTYENUMERATOR_CONTRACTID, &rv);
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

ovMutex gCurrentLock;
nsCOMPtr<ovIDatabaseDataSource> gCurrent OV_GUARDED_BY(gCurrentLock);

std::string KeyOf(const nsACString& aText) { return std::string(aText.BeginReading(), aText.Length()); }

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
  if (aType) *aType = type.forget().take();
  return NS_OK;
}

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

template <class T>
nsresult AddObserver(std::vector<nsCOMPtr<T>>& aList, T* aObserver) {
  NS_ENSURE_ARG(aObserver);
  aList.emplace_back(aObserver);
  return NS_OK;
}

template <class T>
nsresult RemoveObserver(std::vector<nsCOMPtr<T>>& aList, T* aObserver, nsCOMPtr<nsISupports>& aRemoved) {
  auto found = std::find_if(aList.begin(), aList.end(), [&](const nsCOMPtr<T>& o) { return o.get() == aObserver; });
  if (found == aList.end()) return NS_ERROR_NOT_AVAILABLE;
  aRemoved = *found;
  aList.erase(found);
  return NS_OK;
}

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
  mValues.emplace_back(aValue);
  ++mCounts[KeyOf(aValue)];
}

void ovDatabaseDataSource::MultiValue::EraseAt(size_t aIndex) {
  auto count = mCounts.find(KeyOf(mValues[aIndex]));
  if (count != mCounts.end() && --count->second == 0) mCounts.erase(count);
  mValues.erase(mValues.begin() + ptrdiff_t(aIndex));
}

void ovDatabaseDataSource::MultiValue::InsertAt(size_t aIndex, const nsACString& aValue) {
  mValues.insert(mValues.begin() + ptrdiff_t(std::min(aIndex, mValues.size())), nsCString(aValue));
  ++mCounts[KeyOf(aValue)];
}

bool ovDatabaseDataSource::MultiValue::Contains(const nsACString& aValue) const {
  return mCounts.count(KeyOf(aValue)) != 0;
}

// --- process-wide pointer ---

nsresult ovDatabaseDataSource::Init() {
  nsresult rv = NS_OK;
  nsCOMPtr<nsISupports> service = do_GetService(kDatabaseServiceContractID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDatabaseDataSource> old;
  {
    ovMutexLock lock(gCurrentLock);
    old = gCurrent;
    gCurrent = this;
  }
  // The database Parts' pointer, with a reference the service releases at
  // shutdown.
  ovIDatabaseCache* previous = gDataSource;
  static_cast<ovIDatabaseCache*>(this)->AddRef();
  gDataSource = this;
  NS_IF_RELEASE(previous);
  return NS_OK;
}

nsresult ovDatabaseDataSource::GetCurrent(ovDatabaseDataSource** aResult) {
  ovMutexLock lock(gCurrentLock);
  *aResult = static_cast<ovDatabaseDataSource*>(gCurrent.get());
  if (!*aResult) return NS_ERROR_UNEXPECTED;
  (*aResult)->AddRef();
  return NS_OK;
}

void ovDatabaseDataSource::ClearCurrent() {
  nsCOMPtr<ovIDatabaseDataSource> old;
  ovMutexLock lock(gCurrentLock);
  old.swap(gCurrent);
  lock.Unlock();
}

// --- tables (mLock held) ---

ovDatabaseDataSource::Entry& ovDatabaseDataSource::EntryFor(const nsACString& aId) { return mEntries[KeyOf(aId)]; }

ovDatabaseDataSource::Entry* ovDatabaseDataSource::FindEntry(const nsACString& aId) {
  auto found = mEntries.find(KeyOf(aId));
  return found == mEntries.end() ? nullptr : &found->second;
}

nsCOMPtr<ovIResource> ovDatabaseDataSource::FindChild(const Entry& aEntry, const nsACString& aId) const {
  for (const auto& child : aEntry.mChildren) {
    nsCString id;
    if (NS_SUCCEEDED(child->GetId(id)) && id.Equals(aId)) return child;
  }
  return nullptr;
}

// --- loading (mWriteLock held, mLock not) ---

bool ovDatabaseDataSource::IsStored(ovIDatabaseStore* aStore, ovIResource* aResource) {
  PRBool stored = PR_FALSE;
  if (!aStore || NS_FAILED(aStore->IsPersisted(aResource, &stored))) return false;
  return stored;
}

nsresult ovDatabaseDataSource::RequireStore(nsCOMPtr<ovIDatabaseStore>& aStore) {
  OV_GetDatabaseStore(getter_AddRefs(aStore));
  NS_ENSURE_TRUE_LOGGED(aStore, "gDatabaseService", NS_ERROR_UNEXPECTED);
  return NS_OK;
}

nsresult ovDatabaseDataSource::EnsureValuesLoaded(ovIDatabaseStore* aStore, ovIResource* aResource,
                                                  const nsACString& aId, const nsACString& aProperty,
                                                  std::vector<nsCString>* aValues) {
  const bool stored = IsStored(aStore, aResource);
  {
    ovMutexLock lock(mLock);
    MultiValue& values = EntryFor(aId).mMulti[KeyOf(aProperty)];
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
  fresh.mValues.reserve(loaded.size());
  for (const auto& value : loaded) fresh.Append(value);
  fresh.mLoaded = true;
  ovMutexLock lock(mLock);
  MultiValue& values = EntryFor(aId).mMulti[KeyOf(aProperty)];
  values = std::move(fresh);
  if (aValues) *aValues = values.mValues;
  return NS_OK;
}

nsresult ovDatabaseDataSource::EnsureChildrenLoaded(ovIDatabaseStore* aStore, ovIResource* aParent,
                                                    const nsACString& aParentId, const nsACString& aNamespace,
                                                    const nsACString& aName, nsISchemaComplexType* aType,
                                                    std::vector<nsCString>* aIds) {
  const std::string key = ChildKey(aNamespace, aName);
  const bool stored = IsStored(aStore, aParent);
  {
    ovMutexLock lock(mLock);
    Entry& entry = EntryFor(aParentId);
    entry.mHasChildren = true;
    ChildType& type = entry.mChildTypes[key];
    if (!type.mLoaded && !stored) type.mLoaded = true;
    if (type.mLoaded) {
      if (aIds) *aIds = type.mIds;
      return NS_OK;
    }
  }
  std::vector<nsCOMPtr<ovIResource>> children;
  nsresult rv = aStore->LoadChildren(aParent, aNamespace, aName, aType, children);
  NS_ENSURE_SUCCESS(rv, rv);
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
    if (!type.mIdSet.insert(KeyOf(ids[i])).second) continue;
    type.mIds.push_back(ids[i]);
    entry.mChildren.push_back(children[i]);
  }
  type.mLoaded = true;
  if (aIds) *aIds = type.mIds;
  lock.Unlock();
  return NS_OK;
}

nsresult ovDatabaseDataSource::LoadAllChildren(ovIDatabaseStore* aStore, ovIResource* aResource,
                                               std::unordered_set<std::string>& aSeen, size_t aDepth) {
  NS_ENSURE_TRUE(aDepth < kMaxDepth, NS_ERROR_FAILURE);
  nsCString id;
  nsresult rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!aSeen.insert(KeyOf(id)).second) return NS_OK;
  nsCOMPtr<nsISchemaComplexType> type;
  rv = aResource->GetComplexType(getter_AddRefs(type));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlSchemaCache> cache = do_GetService(OV_XMLSCHEMACACHE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISimpleEnumerator> elements;
  rv = cache->GetChildElements(type, getter_AddRefs(elements));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(elements->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    rv = elements->GetNext(getter_AddRefs(next));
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
    rv = EnsureChildrenLoaded(aStore, aResource, id, NS_ConvertUTF16toUTF8(ns), NS_ConvertUTF16toUTF8(name), complex,
                              nullptr);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<ovIResource> metadata;
  aResource->GetMetadata(getter_AddRefs(metadata));
  if (metadata) {
    rv = LoadAllChildren(aStore, metadata, aSeen, aDepth + 1);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  std::vector<nsCOMPtr<ovIResource>> children;
  {
    ovMutexLock lock(mLock);
    children = EntryFor(id).mChildren;
  }
  for (const auto& child : children) {
    rv = LoadAllChildren(aStore, child, aSeen, aDepth + 1);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// Every multi-valued property of a stored resource (and its metadata),
// before its rows are replaced: values not read yet would be lost.
nsresult ovDatabaseDataSource::LoadAllValues(ovIDatabaseStore* aStore, ovIResource* aResource) {
  std::vector<nsCOMPtr<ovIResource>> resources{aResource};
  nsCOMPtr<ovIResource> metadata;
  aResource->GetMetadata(getter_AddRefs(metadata));
  if (metadata) resources.push_back(metadata);
  for (const auto& resource : resources) {
    if (!IsStored(aStore, resource)) continue;
    nsCString id;
    nsresult rv = resource->GetId(id);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsISchemaComplexType> type;
    if (NS_FAILED(resource->GetComplexType(getter_AddRefs(type)))) continue;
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
      if (maxOccurs < 2) continue;
      nsString name;
      rv = element->GetName(name);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = EnsureValuesLoaded(aStore, resource, id, NS_ConvertUTF16toUTF8(name), nullptr);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  return NS_OK;
}

void ovDatabaseDataSource::MarkValuesLoaded(ovIResource* aResource, size_t aDepth) {
  if (aDepth >= kMaxDepth) return;
  nsCString id;
  if (NS_FAILED(aResource->GetId(id))) return;
  std::vector<nsCOMPtr<ovIResource>> children;
  {
    ovMutexLock lock(mLock);
    Entry& entry = EntryFor(id);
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
  std::vector<nsCOMPtr<ovIDatabaseValueObserver>> observers;
  {
    ovMutexLock lock(mLock);
    observers = mValueObservers;
  }
  if (observers.empty()) return NS_OK;
  nsCString ns, name;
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
  ovMutexLock lock(mLock);
  Entry* entry = FindEntry(id);
  if (!entry) return NS_OK;
  std::vector<std::string> names;
  for (const auto& [name, value] : entry->mSingle) names.push_back(name);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) aResult.emplace_back(nsCString(name), entry->mSingle[name]);
  names.clear();
  for (const auto& [name, values] : entry->mMulti) names.push_back(name);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const auto& values = entry->mMulti[name].mValues;
    for (size_t i = 0; i < values.size(); ++i) {
      nsCString key(name);
      key.Append('^');
      key.AppendInt(PRInt32(i));
      aResult.emplace_back(key, values[i]);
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
    child->AddRef();
    aResult.push_back(child.get());
  }
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseDataSource::StoreRowValues(ovIResource* aResource, const ovDatabaseRowValues& aValues) {
  NS_ENSURE_ARG(aResource);
  nsCString id;
  nsresult rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  auto& singles = EntryFor(id).mSingle;
  singles.reserve(singles.size() + aValues.size() + 1);
  singles["Id"] = id;
  for (const auto& [name, value] : aValues) singles[KeyOf(name)] = value;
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
  auto found = entry->mMulti.find(KeyOf(aProperty));
  if (found == entry->mMulti.end() || !found->second.Contains(aValue)) return NS_OK;
  auto& values = found->second.mValues;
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
    ovMutexLock write(mWriteLock);
    PRBool exists = PR_FALSE;
    rv = store->ResourceExists(id, &exists);
    NS_ENSURE_SUCCESS(rv, rv);
    std::unordered_set<std::string> seen;
    rv = LoadAllChildren(store, aResource, seen, 0);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = LoadAllValues(store, aResource);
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
  rv = NotifyPersist(aResource, false);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock write(mWriteLock);
  std::unordered_set<std::string> seen;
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
  if (!entry) return NS_OK;
  auto found = entry->mSingle.find(KeyOf(aProperty));
  if (found != entry->mSingle.end()) aResult.Assign(found->second);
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
    const std::string key = KeyOf(aProperty);
    bool hadOld = false;
    nsCString oldValue;
    {
      ovMutexLock lock(mLock);
      auto& singles = EntryFor(id).mSingle;
      auto old = singles.find(key);
      hadOld = old != singles.end();
      if (hadOld) oldValue = old->second;
      singles[key] = aValue;
    }
    if (IsStored(store, aResource)) {
      rv = store->SetValue(aResource, aProperty, aValue);
      if (NS_FAILED(rv)) {
        ovMutexLock lock(mLock);
        auto& singles = EntryFor(id).mSingle;
        if (hadOld) {
          singles[key] = oldValue;
        } else {
          singles.erase(key);
        }
        lock.Unlock();
        NS_ENSURE_SUCCESS(rv, rv);
      }
    }
  }
  return NotifyValue(aResource, aProperty, aValue, true);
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
  ovMutexLock write(mWriteLock);
  rv = EnsureValuesLoaded(store, aResource, id, aProperty, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  *aResult = PRUint32(EntryFor(id).mMulti[KeyOf(aProperty)].mValues.size());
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
  ovMutexLock lock(mLock);
  const auto& values = EntryFor(id).mMulti[KeyOf(aProperty)].mValues;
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
  std::vector<nsCString> values;
  {
    ovMutexLock write(mWriteLock);
    rv = EnsureValuesLoaded(store, aResource, id, aProperty, &values);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (values.empty()) return NS_OK;
  auto* array = static_cast<char**>(nsMemory::Alloc(values.size() * sizeof(char*)));
  NS_ENSURE_TRUE(array, NS_ERROR_OUT_OF_MEMORY);
  for (size_t i = 0; i < values.size(); ++i) {
    array[i] = static_cast<char*>(nsMemory::Clone(values[i].get(), values[i].Length() + 1));
    if (!array[i]) {
      NS_FREE_XPCOM_ALLOCATED_POINTER_ARRAY(PRInt32(i), array);
      return NS_ERROR_OUT_OF_MEMORY;
    }
  }
  *aCount = PRUint32(values.size());
  *aValues = array;
  return NS_OK;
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
  *aResult = EntryFor(id).mMulti[KeyOf(aProperty)].Contains(aValue);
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
    rv = EnsureValuesLoaded(store, aResource, id, aProperty, nullptr);
    NS_ENSURE_SUCCESS(rv, rv);
    {
      ovMutexLock lock(mLock);
      MultiValue& values = EntryFor(id).mMulti[KeyOf(aProperty)];
      if (values.Contains(aValue)) return NS_OK;
      values.Append(aValue);
    }
    if (IsStored(store, aResource)) {
      rv = store->SetValue(aResource, aProperty, aValue);
      if (NS_FAILED(rv)) {
        ovMutexLock lock(mLock);
        MultiValue& values = EntryFor(id).mMulti[KeyOf(aProperty)];
        values.EraseAt(values.mValues.size() - 1);
        lock.Unlock();
        NS_ENSURE_SUCCESS(rv, rv);
      }
    }
  }
  return NotifyValue(aResource, aProperty, aValue, true);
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
      MultiValue& values = EntryFor(id).mMulti[KeyOf(aProperty)];
      if (!values.Contains(aValue)) return NS_ERROR_NOT_AVAILABLE;
      auto found = std::find_if(values.mValues.begin(), values.mValues.end(),
                                [&](const nsCString& v) { return v.Equals(aValue); });
      index = size_t(found - values.mValues.begin());
      values.EraseAt(index);
    }
    if (IsStored(store, aResource)) {
      rv = store->RemoveValue(aResource, aProperty, aValue);
      if (NS_FAILED(rv)) {
        ovMutexLock lock(mLock);
        EntryFor(id).mMulti[KeyOf(aProperty)].InsertAt(index, aValue);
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
      MultiValue& values = EntryFor(id).mMulti[KeyOf(aProperty)];
      if (aIndex >= values.mValues.size()) return NS_ERROR_NOT_AVAILABLE;
      removed = values.mValues[aIndex];
      values.EraseAt(aIndex);
    }
    if (IsStored(store, aResource)) {
      rv = store->RemoveValue(aResource, aProperty, removed);
      if (NS_FAILED(rv)) {
        ovMutexLock lock(mLock);
        EntryFor(id).mMulti[KeyOf(aProperty)].InsertAt(aIndex, removed);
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
      if (!stored) continue;
      writeResult = store->RemoveValue(aResource, aProperty, values[done]);
      if (NS_FAILED(writeResult)) break;
    }
    ovMutexLock lock(mLock);
    MultiValue& cached = EntryFor(id).mMulti[KeyOf(aProperty)];
    MultiValue rest;
    rest.mLoaded = cached.mLoaded;
    for (size_t i = done; i < values.size(); ++i) rest.Append(values[i]);
    cached = std::move(rest);
  }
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
    rv = EnsureChildrenLoaded(store, aParent, parentId, ns, name, type, nullptr);
    NS_ENSURE_SUCCESS(rv, rv);
    bool hadParent = false;
    nsCString oldParent;
    {
      ovMutexLock lock(mLock);
      Entry& parent = EntryFor(parentId);
      ChildType& ids = parent.mChildTypes[key];
      if (ids.mIdSet.count(KeyOf(childId))) return NS_OK;
      NS_ENSURE_TRUE(parent.mHasChildren, NS_ERROR_UNEXPECTED);
      ids.mIds.push_back(childId);
      ids.mIdSet.insert(KeyOf(childId));
      parent.mChildren.emplace_back(aChild);
      if (namesParent) {
        auto& singles = EntryFor(childId).mSingle;
        auto old = singles.find(parentKey);
        hadParent = old != singles.end();
        if (hadParent) oldParent = old->second;
        singles[parentKey] = parentId;
      }
    }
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
        if (namesParent) {
          auto& singles = EntryFor(childId).mSingle;
          if (hadParent) {
            singles[parentKey] = oldParent;
          } else {
            singles.erase(parentKey);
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
  rv = EnsureChildrenLoaded(store, aParent, parentId, aNamespace, aName, nullptr, &ids);
  NS_ENSURE_SUCCESS(rv, rv);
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
  nsCOMPtr<ovIResource> keep(aChild);
  {
    ovMutexLock write(mWriteLock);
    rv = EnsureChildrenLoaded(store, aParent, parentId, ns, name, type, nullptr);
    NS_ENSURE_SUCCESS(rv, rv);
    size_t idIndex = 0, objectIndex = 0;
    {
      ovMutexLock lock(mLock);
      Entry& parent = EntryFor(parentId);
      ChildType& ids = parent.mChildTypes[key];
      if (!ids.mIdSet.count(KeyOf(childId))) return NS_ERROR_NOT_AVAILABLE;
      NS_ENSURE_TRUE(parent.mHasChildren, NS_ERROR_UNEXPECTED);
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
  nsCOMPtr<nsIRDFResource> rdf = new ovRDFResource(aResource);
  *aResult = rdf.forget().take();
  return NS_OK;
}
