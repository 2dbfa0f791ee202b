/*
 * Shares file caches among all who ask for the same resource hash, and finds stored local file
 * info by hash or path. mCaches holds weak references, so the table keeps no cache alive. On a
 * miss GetDataCache has Create ask the registered creators, then the default one; their caches
 * come back through the collector into StoreWeakly. mLock is held for that whole request, while
 * mCachesLock and mConverterLock cover single steps inside it and are taken after it. At
 * post-shutdown the caches still alive are terminated.
 */
#include "ovLocalDataCacheManager.h"

#include <new>

#include "nsComponentManagerUtils.h"
#include "nsISimpleEnumerator.h"
#include "nsIStorageStream.h"
#include "nsISupportsWeakReference.h"
#include "nsIWeakReferenceUtils.h"
#include "nsIVariant.h"
#include "nsServiceManagerUtils.h"
#include "ovIDatabaseService.h"
#include "ovIResource.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceQuery.h"
#include "resource/src/ovResourceQuery.h"

#define OV_LOG_MODULE "datacache"

namespace {

// Keeps every cache a creator hands over alive until the request ends, so
// that the weak entries just made still resolve when the manager looks.
class ovDataCacheCollector final : public ovIDataCacheCollector {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIDATACACHECOLLECTOR
  explicit ovDataCacheCollector(ovLocalDataCacheManager* aManager) : mManager(aManager) {}

 private:
  ~ovDataCacheCollector() = default;
  ovLocalDataCacheManager* const mManager;  // outlives the request
  std::vector<nsCOMPtr<ovIFileCache>> mHeld;
};

NS_IMPL_THREADSAFE_ISUPPORTS1(ovDataCacheCollector, ovIDataCacheCollector)

NS_IMETHODIMP ovDataCacheCollector::AddDataCache(nsIVariant* aHash, ovIFileCache* aCache) {
  NS_ENSURE_ARG_POINTER(aHash);
  NS_ENSURE_ARG_POINTER(aCache);
  nsCString key;
  // The entry is stored under this text but looked up under the resource's "Hash" property. The
  // two must be spelled alike, or GetDataCache does not find the cache just made.
  nsresult rv = mManager->KeyOf(aHash, key);
  NS_ENSURE_SUCCESS(rv, rv);
  try {
    // The strong reference comes first: the table's entry is weak and would go dead as soon as the
    // creator dropped its own.
    mHeld.emplace_back(aCache);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return mManager->StoreWeakly(key, aCache);
}

}  // namespace

NS_IMPL_ADDREF(ovLocalDataCacheManager)
NS_IMPL_RELEASE(ovLocalDataCacheManager)
NS_INTERFACE_MAP_BEGIN(ovLocalDataCacheManager)
  NS_INTERFACE_MAP_ENTRY(ovILocalDataCacheManager)
  NS_INTERFACE_MAP_ENTRY(nsIObserver)
  NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, ovILocalDataCacheManager)
NS_INTERFACE_MAP_END

ovLocalDataCacheManager::ovLocalDataCacheManager() {
  Subscribe("ovelandi-post-shutdown", this, &ovLocalDataCacheManager::OnPostShutdown);
}

// Gets the converter on first use and keeps it. A failure is not remembered, so the next call
// tries again. It has a lock of its own because KeyOf also runs inside a GetDataCache request,
// which already holds mLock.
nsresult ovLocalDataCacheManager::Converter(ovIBasicTypeConverterService** aResult) {
  ovMutexLock lock(mConverterLock);
  if (!mConverter) {
    nsresult rv;
    mConverter = do_GetService(OV_BASICTYPECONVERTERSERVICE_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return mConverter.CopyTo(aResult);
}

// Gives a hash its text form. A variant that holds an object must hold a storage stream, whose
// bytes are converted; an object of another kind is an error. A variant without an object is read
// as a string.
nsresult ovLocalDataCacheManager::KeyOf(nsIVariant* aHash, nsACString& aKey) {
  NS_ENSURE_ARG_POINTER(aHash);
  nsCOMPtr<nsISupports> held;
  if (NS_SUCCEEDED(aHash->GetAsISupports(getter_AddRefs(held))) && held) {
    nsresult rv;
    nsCOMPtr<nsIStorageStream> storage = do_QueryInterface(held, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIBasicTypeConverterService> converter;
    rv = Converter(getter_AddRefs(converter));
    NS_ENSURE_SUCCESS(rv, rv);
    return converter->BinaryToString(storage, aKey);
  }
  return aHash->GetAsACString(aKey);
}

nsresult ovLocalDataCacheManager::StoreWeakly(const nsACString& aKey, ovIFileCache* aCache) {
  nsresult rv;
  // A cache that does not support weak references is refused, as the table could not hold it
  // without keeping it alive.
  nsCOMPtr<nsISupportsWeakReference> referable = do_QueryInterface(aCache, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIWeakReference> weak;
  rv = referable->GetWeakReference(getter_AddRefs(weak));
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mCachesLock);
  try {
    // An entry already under this key is overwritten, so the newest cache wins.
    mCaches[std::string(nsCString(aKey).get(), aKey.Length())] = weak;
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

// Returns a strong reference or null. Resolving under the lock means the entry found is also the
// one erased when its cache has gone, not one stored since.
nsCOMPtr<ovIFileCache> ovLocalDataCacheManager::LookUp(const std::string& aKey) {
  ovMutexLock lock(mCachesLock);
  auto found = mCaches.find(aKey);
  if (found == mCaches.end()) return nullptr;
  nsCOMPtr<ovIFileCache> cache = do_QueryReferent(found->second);
  if (!cache) mCaches.erase(found);
  return cache;
}

nsresult ovLocalDataCacheManager::Hand(ovIFileCache* aCache, ovIResource* aResource, nsISupports** aResult) {
  PRBool temporary = PR_FALSE;
  nsresult rv = aCache->GetIsTemporary(&temporary);
  NS_ENSURE_SUCCESS(rv, rv);
  // A temporary cache is attached to the resource on every request, also when it was found in the
  // table and another resource with the same hash made it.
  if (temporary) {
    rv = aCache->AttachResource(aResource);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  static const nsIID kDataCacheIID = OV_IDATACACHE_IID;
  // QueryInterface has already added the caller's reference; the fallback below returns the file
  // cache itself and must add one.
  if (NS_SUCCEEDED(aCache->QueryInterface(kDataCacheIID, reinterpret_cast<void**>(aResult)))) return NS_OK;
  NS_ADDREF(*aResult = aCache);
  return NS_OK;
}

// Asks the creators in turn until one reports OV_SUCCESS_DATA_CACHE_CREATED. Any other success
// code means the next one is tried, while a failure ends the request without trying the rest. The
// caller holds mLock, which guards mCreators and mDefaultCreator.
nsresult ovLocalDataCacheManager::Create(ovIResource* aResource, const std::string& aKey,
                                         nsCOMPtr<ovIFileCache>& aMade) {
  nsCOMPtr<ovIDataCacheCollector> collector = new (std::nothrow) ovDataCacheCollector(this);
  NS_ENSURE_TRUE(collector, NS_ERROR_OUT_OF_MEMORY);
  bool created = false;
  for (const nsCOMPtr<ovIFileCacheCreator>& creator : mCreators) {
    nsresult rv = creator->CreateDataCache(aResource, collector);
    if (rv == OV_SUCCESS_DATA_CACHE_CREATED) {
      created = true;
      break;
    }
    if (NS_FAILED(rv)) return rv;
  }
  if (!created) {
    // Made only when no registered creator produced a cache, then kept for later requests.
    if (!mDefaultCreator) {
      nsresult rv;
      mDefaultCreator = do_CreateInstance(OV_FILECACHECREATOR_CONTRACTID, &rv);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    if (mDefaultCreator->CreateDataCache(aResource, collector) != OV_SUCCESS_DATA_CACHE_CREATED)
      return NS_ERROR_NOT_AVAILABLE;
  }
  // Must run while the collector still holds the new caches. The result stays null if a creator
  // reported success but stored nothing under this key.
  aMade = LookUp(aKey);
  return NS_OK;
}

NS_IMETHODIMP ovLocalDataCacheManager::GetDataCache(ovIResource* aResource, nsISupports** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_ARG_POINTER(aResource);
  // Held from lookup to creation, so two threads asking for the same hash do not both create a
  // cache: the second waits and then finds the first one's entry if it is still alive.
  ovMutexLock lock(mLock);
  nsCString hash;
  nsresult rv = aResource->GetProperty(NS_LITERAL_CSTRING("Hash"), hash);
  NS_ENSURE_SUCCESS(rv, rv);
  const std::string key(hash.get(), hash.Length());
  if (nsCOMPtr<ovIFileCache> cache = LookUp(key)) return Hand(cache, aResource, aResult);
  // Create's collector holds the new caches only until it returns, so the
  // lookup must happen inside it.
  nsCOMPtr<ovIFileCache> made;
  rv = Create(aResource, key, made);
  // Whatever went wrong in Create, the caller sees only NS_ERROR_NOT_AVAILABLE.
  if (NS_FAILED(rv) || !made) return NS_ERROR_NOT_AVAILABLE;
  return Hand(made, aResource, aResult);
}

NS_IMETHODIMP ovLocalDataCacheManager::GetDataCacheAs(ovIResource* aResource, ovIFileCache** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<nsISupports> cache;
  nsresult rv = GetDataCache(aResource, getter_AddRefs(cache));
  if (NS_FAILED(rv)) return rv;
  // GetDataCache may have returned another interface of the cache, so the file interface is asked
  // for again.
  nsCOMPtr<ovIFileCache> file = do_QueryInterface(cache);
  if (!file) return NS_ERROR_NOT_AVAILABLE;
  *aResult = file.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovLocalDataCacheManager::RegisterCacheCreator(ovIFileCacheCreator* aCreator) {
  NS_ENSURE_ARG_POINTER(aCreator);
  ovMutexLock lock(mLock);
  try {
    // Inserted at the front, so the latest creator is asked first: after registering A and then B,
    // the order is B, A, default. The lock also keeps the list unchanged while Create walks
    // through it.
    mCreators.insert(mCreators.begin(), nsCOMPtr<ovIFileCacheCreator>(aCreator));
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

// Returns the first "FileLocalInfo_Metadata" resource whose property equals the value, or
// NS_ERROR_NOT_AVAILABLE if there is none. With aBinary the value is the text form of bytes and is
// converted back, so that the query compares bytes; otherwise it is compared as text.
nsresult ovLocalDataCacheManager::FindLocalInfo(const char* aProperty, const nsACString& aValue, bool aBinary,
                                                ovIResource** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsresult rv;
  nsCOMPtr<ovIResourceDescManager> descs = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceQuery> query;
  nsCOMPtr<ovIQueryClause> root;
  rv = OV_NewResourceQueryOfType(descs, NS_LITERAL_CSTRING("FileLocalInfo_Metadata"), getter_AddRefs(query),
                                 getter_AddRefs(root));
  NS_ENSURE_SUCCESS(rv, rv);
  if (aBinary) {
    nsCOMPtr<ovIBasicTypeConverterService> converter;
    rv = Converter(getter_AddRefs(converter));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsIStorageStream> bytes;
    rv = converter->StringToBinary(aValue, getter_AddRefs(bytes));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = root->AddBinaryCondition(nsDependentCString(aProperty), OV_QUERY_EQUAL, bytes);
  } else {
    rv = root->AddCondition(nsDependentCString(aProperty), OV_QUERY_EQUAL, aValue);
  }
  NS_ENSURE_SUCCESS(rv, rv);
  query->SetLimit(1);
  nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISimpleEnumerator> results;
  rv = database->ExecuteQuery(query, getter_AddRefs(results));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool more = PR_FALSE;
  // A failing enumerator is treated like an empty result.
  if (NS_FAILED(results->HasMoreElements(&more)) || !more) return NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<nsISupports> first;
  rv = results->GetNext(getter_AddRefs(first));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> info = do_QueryInterface(first);
  if (!info) return NS_ERROR_NOT_AVAILABLE;
  *aResult = info.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovLocalDataCacheManager::GetLocalInfoByHash(nsIVariant* aHash, ovIResource** aResult) {
  NS_ENSURE_ARG_POINTER(aHash);
  nsCString key;
  // The variant goes to text here and back to bytes in FindLocalInfo, which lets this method and
  // GetLocalInfo share one query path.
  nsresult rv = KeyOf(aHash, key);
  NS_ENSURE_SUCCESS(rv, rv);
  return FindLocalInfo("Hash", key, true, aResult);
}

NS_IMETHODIMP ovLocalDataCacheManager::GetLocalInfoByPath(const nsACString& aPath, ovIResource** aResult) {
  return FindLocalInfo("LocalPath", aPath, false, aResult);
}

NS_IMETHODIMP ovLocalDataCacheManager::GetLocalInfo(ovIResource* aResource, ovIResource** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_TRUE(aResource, NS_ERROR_ILLEGAL_VALUE);
  nsCString hash;
  nsresult rv = aResource->GetProperty(NS_LITERAL_CSTRING("Hash"), hash);
  NS_ENSURE_SUCCESS(rv, rv);
  return FindLocalInfo("Hash", hash, true, aResult);
}

nsresult ovLocalDataCacheManager::OnPostShutdown(void* aOwner, nsISupports*, const char*, const PRUnichar*) {
  static_cast<ovLocalDataCacheManager*>(aOwner)->TerminateAll();
  return NS_OK;
}

// Copies the weak references first and resolves each just before its use, so a cache that goes
// away because an earlier one was terminated is skipped.
void ovLocalDataCacheManager::TerminateAll() {
  std::vector<nsCOMPtr<nsIWeakReference>> entries;
  {
    ovMutexLock lock(mCachesLock);
    for (const auto& entry : mCaches) entries.push_back(entry.second);
  }
  // Outside the table's lock: a cache's termination may release others.
  for (const nsCOMPtr<nsIWeakReference>& weak : entries) {
    // The strong reference keeps the cache alive until its Terminate has returned.
    nsCOMPtr<ovIFileCache> cache = do_QueryReferent(weak);
    if (cache) cache->Terminate();
  }
}
