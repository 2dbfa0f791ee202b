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
#include "ovLog.h"
#include "nsComponentManagerUtils.h"

#define OV_LOG_MODULE "database"

namespace {

constexpr char kDatabaseServiceContractID[] = "@ovelandi/database/service;1";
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
                    ovIResourceDesc** aDesc) {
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
  if (aDesc) {
    nsCOMPtr<ovIResourceDesc> desc = do_QueryInterface(type);
    *aDesc = desc.forget().take();
  }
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

NS_IMPL_ISUPPORTS1(ovDatabaseDataSource, ovIDatabaseDataSource)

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

// --- cache helpers (mLock held) ---

ovDatabaseDataSource::Entry& ovDatabaseDataSource::EntryFor(const nsACString& aId) { return mEntries[KeyOf(aId)]; }

ovDatabaseDataSource::Entry* ovDatabaseDataSource::FindEntry(const nsACString& aId) {
  auto found = mEntries.find(KeyOf(aId));
  return found == mEntries.end() ? nullptr : &found->second;
}

bool ovDatabaseDataSource::IsStored(ovIDatabaseStore* aStore, ovIResource* aResource) {
  PRBool stored = PR_FALSE;
  if (!aStore || NS_FAILED(aStore->IsPersisted(aResource, &stored))) return false;
  return stored;
}

nsresult ovDatabaseDataSource::EnsureValuesLoaded(ovIDatabaseStore* aStore, ovIResource* aResource,
                                                  const nsACString& aId, const nsACString& aProperty,
                                                  MultiValue** aResult) {
  MultiValue& values = EntryFor(aId).mMulti[KeyOf(aProperty)];
  *aResult = &values;
  if (values.mLoaded || !IsStored(aStore, aResource)) return NS_OK;
  std::vector<nsCString> loaded;
  nsresult rv = aStore->LoadValues(aResource, aProperty, loaded);
  NS_ENSURE_SUCCESS(rv, rv);
  // The rows are what is stored; cached values of the resource were
  // written before it was marked stored.
  MultiValue fresh;
  fresh.mValues.reserve(loaded.size());
  for (const auto& value : loaded) fresh.Append(value);
  fresh.mLoaded = true;
  values = std::move(fresh);
  return NS_OK;
}

nsresult ovDatabaseDataSource::ApplyRow(ovIResource* aResource, const ovResourceRow& aRow) {
  Entry& entry = EntryFor(aRow.mId);
  entry.mSingle["Id"] = aRow.mId;
  for (const auto& [name, value] : aRow.mValues) entry.mSingle[KeyOf(name)] = value;
  if (aRow.mMetadataValues.empty()) return NS_OK;
  nsCOMPtr<ovIResource> metadata;
  aResource->GetMetadata(getter_AddRefs(metadata));
  NS_ENSURE_TRUE_LOGGED(metadata, "metadataHashtable", NS_ERROR_UNEXPECTED);
  nsCString metadataId;
  nsresult rv = metadata->GetId(metadataId);
  NS_ENSURE_SUCCESS(rv, rv);
  Entry& metadataEntry = EntryFor(metadataId);
  for (const auto& [name, value] : aRow.mMetadataValues) metadataEntry.mSingle[KeyOf(name)] = value;
  return NS_OK;
}

nsCOMPtr<ovIResource> ovDatabaseDataSource::FindChild(const Entry& aEntry, const nsACString& aId) const {
  for (const auto& child : aEntry.mChildren) {
    nsCString id;
    if (NS_SUCCEEDED(child->GetId(id)) && id.Equals(aId)) return child;
  }
  return nullptr;
}

nsresult ovDatabaseDataSource::EnsureChildrenLoaded(ovIDatabaseStore* aStore, ovIResource* aParent,
                                                    const nsACString& aParentId, const nsACString& aNamespace,
                                                    const nsACString& aName, ovIResourceDesc* aDesc,
                                                    Graveyard& aGraveyard, ChildType** aResult) {
  Entry& entry = EntryFor(aParentId);
  entry.mHasChildren = true;
  ChildType& type = entry.mChildTypes[ChildKey(aNamespace, aName)];
  *aResult = &type;
  if (type.mLoaded) return NS_OK;
  if (!IsStored(aStore, aParent)) {
    type.mLoaded = true;
    return NS_OK;
  }
  std::vector<ovResourceRow> rows;
  nsresult rv = aStore->LoadChildRows(aParent, aNamespace, aName, aDesc, rows);
  NS_ENSURE_SUCCESS(rv, rv);
  // Objects first; the type counts as loaded only when every row made one.
  std::vector<nsCOMPtr<ovIResource>> children;
  for (const auto& row : rows) {
    nsCOMPtr<ovIResource> child;
    PRBool isNew = PR_FALSE;
    rv = aStore->ResourceForRow(row, aDesc, getter_AddRefs(child), &isNew);
    if (NS_SUCCEEDED(rv) && isNew) rv = ApplyRow(child, row);
    if (NS_SUCCEEDED(rv) && isNew) rv = MarkTree(aStore, child, PR_TRUE, 0);
    if (child) aGraveyard.emplace_back(child.get());
    NS_ENSURE_SUCCESS(rv, rv);
    children.push_back(child);
  }
  // The entry may have moved while objects were made (a new one's entry).
  Entry& parent = EntryFor(aParentId);
  ChildType& loaded = parent.mChildTypes[ChildKey(aNamespace, aName)];
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!loaded.mIdSet.insert(KeyOf(rows[i].mId)).second) continue;
    loaded.mIds.push_back(rows[i].mId);
    parent.mChildren.push_back(children[i]);
  }
  loaded.mLoaded = true;
  *aResult = &loaded;
  return NS_OK;
}

nsresult ovDatabaseDataSource::LoadAllChildren(ovIDatabaseStore* aStore, ovIResource* aResource,
                                               Graveyard& aGraveyard, std::unordered_set<std::string>& aSeen) {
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
    nsCOMPtr<ovIResourceDesc> desc = do_QueryInterface(complex);
    ChildType* loaded = nullptr;
    rv = EnsureChildrenLoaded(aStore, aResource, id, NS_ConvertUTF16toUTF8(ns), NS_ConvertUTF16toUTF8(name), desc,
                              aGraveyard, &loaded);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<ovIResource> metadata;
  aResource->GetMetadata(getter_AddRefs(metadata));
  if (metadata) {
    aGraveyard.emplace_back(metadata.get());
    rv = LoadAllChildren(aStore, metadata, aGraveyard, aSeen);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  std::vector<nsCOMPtr<ovIResource>> children = EntryFor(id).mChildren;
  for (const auto& child : children) {
    rv = LoadAllChildren(aStore, child, aGraveyard, aSeen);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// Every multi-valued property of a stored resource, before its rows are
// replaced: values not read yet would otherwise be lost.
nsresult ovDatabaseDataSource::LoadAllValues(ovIDatabaseStore* aStore, ovIResource* aResource) {
  if (!IsStored(aStore, aResource)) return NS_OK;
  nsCString id;
  nsresult rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISchemaComplexType> type;
  if (NS_FAILED(aResource->GetComplexType(getter_AddRefs(type)))) return NS_OK;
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
    MultiValue* values = nullptr;
    rv = EnsureValuesLoaded(aStore, aResource, id, NS_ConvertUTF16toUTF8(name), &values);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

nsresult ovDatabaseDataSource::Snapshot(ovIResource* aResource, ovResourceRecord& aRecord, size_t aDepth) {
  NS_ENSURE_TRUE(aDepth < kMaxDepth, NS_ERROR_FAILURE);
  aRecord.mResource = aResource;
  nsresult rv = aResource->GetId(aRecord.mId);
  NS_ENSURE_SUCCESS(rv, rv);
  if (Entry* entry = FindEntry(aRecord.mId)) {
    std::vector<std::pair<std::string, const nsCString*>> singles;
    for (const auto& [name, value] : entry->mSingle) singles.emplace_back(name, &value);
    std::sort(singles.begin(), singles.end());
    for (const auto& [name, value] : singles) aRecord.mValues.emplace_back(nsCString(name), *value);
    std::vector<std::string> multiNames;
    for (const auto& [name, values] : entry->mMulti) multiNames.push_back(name);
    std::sort(multiNames.begin(), multiNames.end());
    for (const auto& name : multiNames) {
      for (const auto& value : entry->mMulti[name].mValues) aRecord.mValues.emplace_back(nsCString(name), value);
    }
    std::vector<nsCOMPtr<ovIResource>> children = entry->mChildren;
    aRecord.mChildren.resize(children.size());
    for (size_t i = 0; i < children.size(); ++i) {
      rv = Snapshot(children[i], aRecord.mChildren[i], aDepth + 1);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  nsCOMPtr<ovIResource> metadata;
  aResource->GetMetadata(getter_AddRefs(metadata));
  if (metadata) {
    aRecord.mMetadata = std::make_unique<ovResourceRecord>();
    rv = Snapshot(metadata, *aRecord.mMetadata, aDepth + 1);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

nsresult ovDatabaseDataSource::MarkTree(ovIDatabaseStore* aStore, ovIResource* aResource, PRBool aPersisted,
                                        size_t aDepth) {
  NS_ENSURE_TRUE(aDepth < kMaxDepth, NS_ERROR_FAILURE);
  nsresult rv = aStore->SetPersisted(aResource, aPersisted);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> metadata;
  aResource->GetMetadata(getter_AddRefs(metadata));
  if (metadata) {
    rv = MarkTree(aStore, metadata, aPersisted, aDepth + 1);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCString id;
  rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  Entry* entry = FindEntry(id);
  if (!entry) return NS_OK;
  std::vector<nsCOMPtr<ovIResource>> children = entry->mChildren;
  for (const auto& child : children) {
    rv = MarkTree(aStore, child, aPersisted, aDepth + 1);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// --- notifications (mLock not held) ---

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

// --- the database service's entry ---

nsresult ovDatabaseDataSource::StoreRow(ovIResource* aResource, const ovResourceRow& aRow) {
  NS_ENSURE_ARG(aResource);
  ovMutexLock lock(mLock);
  return ApplyRow(aResource, aRow);
}

// --- stored state ---

NS_IMETHODIMP ovDatabaseDataSource::Persist(ovIResource* aResource) {
  NS_ENSURE_ARG(aResource);
  nsCOMPtr<ovIDatabaseStore> store;
  OV_GetDatabaseStore(getter_AddRefs(store));
  NS_ENSURE_TRUE_LOGGED(store, "gDatabaseService", NS_ERROR_UNEXPECTED);
  nsCString id;
  nsresult rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    Graveyard graveyard;
    ovMutexLock lock(mLock);
    PRBool exists = PR_FALSE;
    rv = store->ResourceExists(id, &exists);
    NS_ENSURE_SUCCESS(rv, rv);
    std::unordered_set<std::string> seen;
    rv = LoadAllChildren(store, aResource, graveyard, seen);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = LoadAllValues(store, aResource);
    NS_ENSURE_SUCCESS(rv, rv);
    ovResourceRecord record;
    rv = Snapshot(aResource, record, 0);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = store->Persist(record, exists);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = MarkTree(store, aResource, PR_TRUE, 0);
    NS_ENSURE_SUCCESS(rv, rv);
    lock.Unlock();
  }
  return NotifyPersist(aResource, true);
}

NS_IMETHODIMP ovDatabaseDataSource::Unpersist(ovIResource* aResource) {
  NS_ENSURE_ARG(aResource);
  nsCOMPtr<ovIDatabaseStore> store;
  OV_GetDatabaseStore(getter_AddRefs(store));
  NS_ENSURE_TRUE_LOGGED(store, "gDatabaseService", NS_ERROR_UNEXPECTED);
  nsCString id;
  nsresult rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = NotifyPersist(aResource, false);
  NS_ENSURE_SUCCESS(rv, rv);
  Graveyard graveyard;
  ovMutexLock lock(mLock);
  std::unordered_set<std::string> seen;
  rv = LoadAllChildren(store, aResource, graveyard, seen);
  NS_ENSURE_SUCCESS(rv, rv);
  ovResourceRecord record;
  rv = Snapshot(aResource, record, 0);
  NS_ENSURE_SUCCESS(rv, rv);
  std::vector<nsCString> lists;
  rv = store->Unpersist(record, lists);
  NS_ENSURE_SUCCESS(rv, rv);
  // The lists that named the resource no longer do, in the cache either.
  for (const auto& listId : lists) {
    Entry* list = FindEntry(listId);
    if (!list) continue;
    auto items = list->mMulti.find("Item");
    if (items == list->mMulti.end()) continue;
    auto& values = items->second.mValues;
    for (size_t i = values.size(); i-- > 0;) {
      if (values[i].Equals(id)) items->second.EraseAt(i);
    }
  }
  return MarkTree(store, aResource, PR_FALSE, 0);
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
  OV_GetDatabaseStore(getter_AddRefs(store));
  NS_ENSURE_TRUE_LOGGED(store, "gDatabaseService", NS_ERROR_UNEXPECTED);
  nsCString id;
  nsresult rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    auto& singles = EntryFor(id).mSingle;
    std::string key = KeyOf(aProperty);
    auto old = singles.find(key);
    bool hadOld = old != singles.end();
    nsCString oldValue = hadOld ? old->second : nsCString();
    singles[key] = aValue;
    if (IsStored(store, aResource)) {
      rv = store->SetValue(aResource, aProperty, aValue);
      if (NS_FAILED(rv)) {
        auto& restore = EntryFor(id).mSingle;
        if (hadOld) {
          restore[key] = oldValue;
        } else {
          restore.erase(key);
        }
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
  nsCOMPtr<ovIDatabaseStore> store;
  OV_GetDatabaseStore(getter_AddRefs(store));
  nsCString id;
  nsresult rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  MultiValue* values = nullptr;
  rv = EnsureValuesLoaded(store, aResource, id, aProperty, &values);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = PRUint32(values->mValues.size());
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseDataSource::GetValueAt(ovIResource* aResource, const nsACString& aProperty, PRUint32 aIndex,
                                               nsACString& aResult) {
  NS_ENSURE_ARG(aResource);
  nsCOMPtr<ovIDatabaseStore> store;
  OV_GetDatabaseStore(getter_AddRefs(store));
  nsCString id;
  nsresult rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  MultiValue* values = nullptr;
  rv = EnsureValuesLoaded(store, aResource, id, aProperty, &values);
  NS_ENSURE_SUCCESS(rv, rv);
  if (aIndex >= values->mValues.size()) return NS_ERROR_NOT_AVAILABLE;
  aResult.Assign(values->mValues[aIndex]);
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseDataSource::GetValues(ovIResource* aResource, const nsACString& aProperty, PRUint32* aCount,
                                              char*** aValues) {
  NS_ENSURE_ARG(aResource);
  NS_ENSURE_ARG_POINTER(aCount);
  NS_ENSURE_ARG_POINTER(aValues);
  *aCount = 0;
  *aValues = nullptr;
  nsCOMPtr<ovIDatabaseStore> store;
  OV_GetDatabaseStore(getter_AddRefs(store));
  nsCString id;
  nsresult rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  MultiValue* values = nullptr;
  rv = EnsureValuesLoaded(store, aResource, id, aProperty, &values);
  NS_ENSURE_SUCCESS(rv, rv);
  const size_t count = values->mValues.size();
  if (count == 0) return NS_OK;
  auto* array = static_cast<char**>(nsMemory::Alloc(count * sizeof(char*)));
  NS_ENSURE_TRUE(array, NS_ERROR_OUT_OF_MEMORY);
  for (size_t i = 0; i < count; ++i) {
    const nsCString& value = values->mValues[i];
    array[i] = static_cast<char*>(nsMemory::Clone(value.get(), value.Length() + 1));
    if (!array[i]) {
      NS_FREE_XPCOM_ALLOCATED_POINTER_ARRAY(PRInt32(i), array);
      return NS_ERROR_OUT_OF_MEMORY;
    }
  }
  *aCount = PRUint32(count);
  *aValues = array;
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseDataSource::ContainsValue(ovIResource* aResource, const nsACString& aProperty,
                                                  const nsACString& aValue, PRBool* aResult) {
  NS_ENSURE_ARG(aResource);
  NS_ENSURE_ARG_POINTER(aResult);
  nsCOMPtr<ovIDatabaseStore> store;
  OV_GetDatabaseStore(getter_AddRefs(store));
  nsCString id;
  nsresult rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  MultiValue* values = nullptr;
  rv = EnsureValuesLoaded(store, aResource, id, aProperty, &values);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = values->Contains(aValue);
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseDataSource::AddValue(ovIResource* aResource, const nsACString& aProperty,
                                             const nsACString& aValue) {
  NS_ENSURE_ARG(aResource);
  nsCOMPtr<ovIDatabaseStore> store;
  OV_GetDatabaseStore(getter_AddRefs(store));
  NS_ENSURE_TRUE_LOGGED(store, "gDatabaseService", NS_ERROR_UNEXPECTED);
  nsCString id;
  nsresult rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    MultiValue* values = nullptr;
    rv = EnsureValuesLoaded(store, aResource, id, aProperty, &values);
    NS_ENSURE_SUCCESS(rv, rv);
    if (values->Contains(aValue)) return NS_OK;
    values->Append(aValue);
    if (IsStored(store, aResource)) {
      rv = store->SetValue(aResource, aProperty, aValue);
      if (NS_FAILED(rv)) {
        values->EraseAt(values->mValues.size() - 1);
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
  OV_GetDatabaseStore(getter_AddRefs(store));
  NS_ENSURE_TRUE_LOGGED(store, "gDatabaseService", NS_ERROR_UNEXPECTED);
  nsCString id;
  nsresult rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    MultiValue* values = nullptr;
    rv = EnsureValuesLoaded(store, aResource, id, aProperty, &values);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!values->Contains(aValue)) return NS_ERROR_NOT_AVAILABLE;
    auto found = std::find_if(values->mValues.begin(), values->mValues.end(),
                              [&](const nsCString& v) { return v.Equals(aValue); });
    const size_t index = size_t(found - values->mValues.begin());
    values->EraseAt(index);
    if (IsStored(store, aResource)) {
      rv = store->RemoveValue(aResource, aProperty, aValue);
      if (NS_FAILED(rv)) {
        values->InsertAt(index, aValue);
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
  OV_GetDatabaseStore(getter_AddRefs(store));
  NS_ENSURE_TRUE_LOGGED(store, "gDatabaseService", NS_ERROR_UNEXPECTED);
  nsCString id;
  nsresult rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString removed;
  {
    ovMutexLock lock(mLock);
    MultiValue* values = nullptr;
    rv = EnsureValuesLoaded(store, aResource, id, aProperty, &values);
    NS_ENSURE_SUCCESS(rv, rv);
    if (aIndex >= values->mValues.size()) return NS_ERROR_NOT_AVAILABLE;
    removed = values->mValues[aIndex];
    values->EraseAt(aIndex);
    if (IsStored(store, aResource)) {
      rv = store->RemoveValue(aResource, aProperty, removed);
      if (NS_FAILED(rv)) {
        values->InsertAt(aIndex, removed);
        NS_ENSURE_SUCCESS(rv, rv);
      }
    }
  }
  return NotifyValue(aResource, aProperty, removed, false);
}

NS_IMETHODIMP ovDatabaseDataSource::RemoveAllValues(ovIResource* aResource, const nsACString& aProperty) {
  NS_ENSURE_ARG(aResource);
  nsCOMPtr<ovIDatabaseStore> store;
  OV_GetDatabaseStore(getter_AddRefs(store));
  NS_ENSURE_TRUE_LOGGED(store, "gDatabaseService", NS_ERROR_UNEXPECTED);
  nsCString id;
  nsresult rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  std::vector<nsCString> removed;
  nsresult writeResult = NS_OK;
  {
    ovMutexLock lock(mLock);
    MultiValue* values = nullptr;
    rv = EnsureValuesLoaded(store, aResource, id, aProperty, &values);
    NS_ENSURE_SUCCESS(rv, rv);
    const bool stored = IsStored(store, aResource);
    // Values whose row could not be deleted stay cached, in order.
    size_t done = 0;
    for (; done < values->mValues.size(); ++done) {
      if (!stored) continue;
      writeResult = store->RemoveValue(aResource, aProperty, values->mValues[done]);
      if (NS_FAILED(writeResult)) break;
    }
    MultiValue rest;
    rest.mLoaded = values->mLoaded;
    for (size_t i = 0; i < values->mValues.size(); ++i) {
      if (i < done) {
        removed.push_back(values->mValues[i]);
      } else {
        rest.Append(values->mValues[i]);
      }
    }
    *values = std::move(rest);
  }
  for (const auto& value : removed) {
    rv = NotifyValue(aResource, aProperty, value, false);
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
  OV_GetDatabaseStore(getter_AddRefs(store));
  NS_ENSURE_TRUE_LOGGED(store, "gDatabaseService", NS_ERROR_UNEXPECTED);
  nsCString parentId, childId, ns, name;
  nsresult rv = aParent->GetId(parentId);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aChild->GetId(childId);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceDesc> desc;
  rv = TypeNameOf(aChild, ns, name, getter_AddRefs(desc));
  NS_ENSURE_SUCCESS(rv, rv);
  {
    Graveyard graveyard;
    ovMutexLock lock(mLock);
    ChildType* type = nullptr;
    rv = EnsureChildrenLoaded(store, aParent, parentId, ns, name, desc, graveyard, &type);
    NS_ENSURE_SUCCESS(rv, rv);
    if (type->mIdSet.count(KeyOf(childId))) return NS_OK;
    Entry& parent = EntryFor(parentId);
    NS_ENSURE_TRUE(parent.mHasChildren, NS_ERROR_UNEXPECTED);
    type->mIds.push_back(childId);
    type->mIdSet.insert(KeyOf(childId));
    parent.mChildren.emplace_back(aChild);
    if (IsStored(store, aParent)) {
      ovResourceRecord record;
      rv = Snapshot(aChild, record, 0);
      if (NS_SUCCEEDED(rv)) rv = store->InsertChild(aParent, record);
      if (NS_FAILED(rv)) {
        Entry& undo = EntryFor(parentId);
        ChildType& undoType = undo.mChildTypes[ChildKey(ns, name)];
        undoType.mIds.pop_back();
        undoType.mIdSet.erase(KeyOf(childId));
        graveyard.emplace_back(undo.mChildren.back().get());
        undo.mChildren.pop_back();
        NS_ENSURE_SUCCESS(rv, rv);
      }
      rv = MarkTree(store, aChild, PR_TRUE, 0);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    lock.Unlock();
  }
  return NotifyChild(aParent, aChild, true);
}

NS_IMETHODIMP ovDatabaseDataSource::HasChild(ovIResource* aParent, ovIResource* aChild, PRBool* aResult) {
  NS_ENSURE_ARG(aParent);
  NS_ENSURE_ARG(aChild);
  NS_ENSURE_ARG_POINTER(aResult);
  nsCOMPtr<ovIDatabaseStore> store;
  OV_GetDatabaseStore(getter_AddRefs(store));
  nsCString parentId, childId, ns, name;
  nsresult rv = aParent->GetId(parentId);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aChild->GetId(childId);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceDesc> desc;
  rv = TypeNameOf(aChild, ns, name, getter_AddRefs(desc));
  NS_ENSURE_SUCCESS(rv, rv);
  Graveyard graveyard;
  ovMutexLock lock(mLock);
  ChildType* type = nullptr;
  rv = EnsureChildrenLoaded(store, aParent, parentId, ns, name, desc, graveyard, &type);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = type->mIdSet.count(KeyOf(childId)) != 0;
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseDataSource::GetChild(ovIResource* aParent, const nsACString& aNamespace,
                                             const nsACString& aName, ovIResource** aResult) {
  NS_ENSURE_ARG(aParent);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<ovIDatabaseStore> store;
  OV_GetDatabaseStore(getter_AddRefs(store));
  nsCString parentId;
  nsresult rv = aParent->GetId(parentId);
  NS_ENSURE_SUCCESS(rv, rv);
  Graveyard graveyard;
  ovMutexLock lock(mLock);
  ChildType* type = nullptr;
  rv = EnsureChildrenLoaded(store, aParent, parentId, aNamespace, aName, nullptr, graveyard, &type);
  NS_ENSURE_SUCCESS(rv, rv);
  if (type->mIds.empty()) return NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<ovIResource> child = FindChild(EntryFor(parentId), type->mIds.front());
  NS_ENSURE_TRUE(child, NS_ERROR_NOT_AVAILABLE);
  *aResult = child.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseDataSource::GetChildren(ovIResource* aParent, const nsACString& aNamespace,
                                                const nsACString& aName, nsISimpleEnumerator** aResult) {
  NS_ENSURE_ARG(aParent);
  NS_ENSURE_ARG_POINTER(aResult);
  nsCOMPtr<ovIDatabaseStore> store;
  OV_GetDatabaseStore(getter_AddRefs(store));
  nsCString parentId;
  nsresult rv = aParent->GetId(parentId);
  NS_ENSURE_SUCCESS(rv, rv);
  std::vector<nsCOMPtr<ovIResource>> children;
  {
    Graveyard graveyard;
    ovMutexLock lock(mLock);
    ChildType* type = nullptr;
    rv = EnsureChildrenLoaded(store, aParent, parentId, aNamespace, aName, nullptr, graveyard, &type);
    NS_ENSURE_SUCCESS(rv, rv);
    const Entry& parent = EntryFor(parentId);
    for (const auto& childId : type->mIds) {
      nsCOMPtr<ovIResource> child = FindChild(parent, childId);
      NS_ENSURE_TRUE(child, NS_ERROR_NOT_AVAILABLE);
      children.push_back(child);
    }
    lock.Unlock();
  }
  return EnumeratorOver(children, aResult);
}

NS_IMETHODIMP ovDatabaseDataSource::GetAllChildren(ovIResource* aParent, nsISimpleEnumerator** aResult) {
  NS_ENSURE_ARG(aParent);
  NS_ENSURE_ARG_POINTER(aResult);
  nsCOMPtr<ovIDatabaseStore> store;
  OV_GetDatabaseStore(getter_AddRefs(store));
  nsCString parentId;
  nsresult rv = aParent->GetId(parentId);
  NS_ENSURE_SUCCESS(rv, rv);
  std::vector<nsCOMPtr<ovIResource>> children;
  {
    Graveyard graveyard;
    ovMutexLock lock(mLock);
    std::unordered_set<std::string> seen;
    rv = LoadAllChildren(store, aParent, graveyard, seen);
    NS_ENSURE_SUCCESS(rv, rv);
    if (Entry* parent = FindEntry(parentId)) children = parent->mChildren;
    lock.Unlock();
  }
  return EnumeratorOver(children, aResult);
}

NS_IMETHODIMP ovDatabaseDataSource::RemoveChild(ovIResource* aParent, ovIResource* aChild) {
  NS_ENSURE_ARG(aParent);
  NS_ENSURE_ARG(aChild);
  nsCOMPtr<ovIDatabaseStore> store;
  OV_GetDatabaseStore(getter_AddRefs(store));
  NS_ENSURE_TRUE_LOGGED(store, "gDatabaseService", NS_ERROR_UNEXPECTED);
  nsCString parentId, childId, ns, name;
  nsresult rv = aParent->GetId(parentId);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aChild->GetId(childId);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceDesc> desc;
  rv = TypeNameOf(aChild, ns, name, getter_AddRefs(desc));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> keep(aChild);
  {
    Graveyard graveyard;
    ovMutexLock lock(mLock);
    ChildType* type = nullptr;
    rv = EnsureChildrenLoaded(store, aParent, parentId, ns, name, desc, graveyard, &type);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!type->mIdSet.count(KeyOf(childId))) return NS_ERROR_NOT_AVAILABLE;
    Entry& parent = EntryFor(parentId);
    NS_ENSURE_TRUE(parent.mHasChildren, NS_ERROR_UNEXPECTED);
    auto object = std::find_if(parent.mChildren.begin(), parent.mChildren.end(),
                               [&](const nsCOMPtr<ovIResource>& c) { return c.get() == aChild; });
    NS_ENSURE_TRUE(object != parent.mChildren.end(), NS_ERROR_FAILURE);
    auto idAt = std::find_if(type->mIds.begin(), type->mIds.end(), [&](const nsCString& i) { return i == childId; });
    const size_t idIndex = size_t(idAt - type->mIds.begin());
    const size_t objectIndex = size_t(object - parent.mChildren.begin());
    type->mIds.erase(idAt);
    type->mIdSet.erase(KeyOf(childId));
    graveyard.emplace_back(aChild);
    parent.mChildren.erase(object);
    if (IsStored(store, aParent)) {
      ovResourceRecord record;
      rv = Snapshot(aChild, record, 0);
      if (NS_SUCCEEDED(rv)) rv = store->DeleteChild(aParent, record);
      if (NS_FAILED(rv)) {
        type->mIds.insert(type->mIds.begin() + ptrdiff_t(idIndex), childId);
        type->mIdSet.insert(KeyOf(childId));
        parent.mChildren.insert(parent.mChildren.begin() + ptrdiff_t(objectIndex), nsCOMPtr<ovIResource>(aChild));
        NS_ENSURE_SUCCESS(rv, rv);
      }
      rv = MarkTree(store, aChild, PR_FALSE, 0);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    lock.Unlock();
  }
  return NotifyChild(aParent, aChild, false);
}

NS_IMETHODIMP ovDatabaseDataSource::RemoveChildren(ovIResource* aParent, const nsACString& aNamespace,
                                                   const nsACString& aName) {
  NS_ENSURE_ARG(aParent);
  nsCOMPtr<ovIDatabaseStore> store;
  OV_GetDatabaseStore(getter_AddRefs(store));
  NS_ENSURE_TRUE_LOGGED(store, "gDatabaseService", NS_ERROR_UNEXPECTED);
  nsCString parentId;
  nsresult rv = aParent->GetId(parentId);
  NS_ENSURE_SUCCESS(rv, rv);
  std::vector<nsCOMPtr<ovIResource>> removed;
  nsresult writeResult = NS_OK;
  {
    Graveyard graveyard;
    ovMutexLock lock(mLock);
    ChildType* type = nullptr;
    rv = EnsureChildrenLoaded(store, aParent, parentId, aNamespace, aName, nullptr, graveyard, &type);
    NS_ENSURE_SUCCESS(rv, rv);
    Entry& parent = EntryFor(parentId);
    const bool stored = IsStored(store, aParent);
    // Children whose rows could not be deleted stay, in order.
    while (!type->mIds.empty()) {
      const nsCString childId = type->mIds.front();
      auto object = std::find_if(parent.mChildren.begin(), parent.mChildren.end(), [&](const nsCOMPtr<ovIResource>& c) {
        nsCString id;
        return NS_SUCCEEDED(c->GetId(id)) && id == childId;
      });
      if (object == parent.mChildren.end()) {
        writeResult = NS_ERROR_FAILURE;
        break;
      }
      nsCOMPtr<ovIResource> child = *object;
      if (stored) {
        ovResourceRecord record;
        writeResult = Snapshot(child, record, 0);
        if (NS_SUCCEEDED(writeResult)) writeResult = store->DeleteChild(aParent, record);
        if (NS_FAILED(writeResult)) break;
        writeResult = MarkTree(store, child, PR_FALSE, 0);
        if (NS_FAILED(writeResult)) break;
      }
      parent.mChildren.erase(object);
      type->mIds.erase(type->mIds.begin());
      type->mIdSet.erase(KeyOf(childId));
      graveyard.emplace_back(child.get());
      removed.push_back(child);
    }
    lock.Unlock();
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
  OV_GetDatabaseStore(getter_AddRefs(store));
  NS_ENSURE_TRUE_LOGGED(store, "gDatabaseService", NS_ERROR_UNEXPECTED);
  std::vector<nsCOMPtr<ovIResource>> resources;
  nsresult rv = CollectResources(aResources, resources);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    for (const auto& resource : resources) {
      rv = MarkTree(store, resource, aPersisted, 0);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  for (const auto& resource : resources) {
    rv = NotifyPersist(resource, aPersisted);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// The RDF view's resources come with the RDF data source, not built yet.
NS_IMETHODIMP ovDatabaseDataSource::GetRDFResource(ovIResource* aResource, nsIRDFResource** aResult) {
  NS_ENSURE_ARG(aResource);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP ovDatabaseDataSource::ForgetResource(ovIResource* aResource) {
  NS_ENSURE_ARG(aResource);
  nsCString id;
  nsresult rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  Entry forgotten;
  ovMutexLock lock(mLock);
  auto found = mEntries.find(KeyOf(id));
  if (found == mEntries.end()) return NS_OK;
  forgotten = std::move(found->second);
  mEntries.erase(found);
  lock.Unlock();
  // The children go here, outside the lock: their deaths call back.
  return NS_OK;
}
