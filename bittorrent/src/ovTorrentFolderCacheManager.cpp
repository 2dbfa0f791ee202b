/*
 * Finds the cache of a torrent's data by info hash, building a folder cache when needed. A lookup
 * tries the table of weak references first; on a miss it takes the resources the BitTorrent client
 * names for the hash and hands each to the local data cache manager, which can call back into
 * CreateDataCache on the same thread. That call enters the new cache in the table and puts a
 * strong reference in the lookup's thread-local list, so the second look at the table still finds
 * it alive.
 */
#include "ovTorrentFolderCacheManager.h"

#include <new>
#include <vector>

#include "bittorrent/src/ovTorrentFolderCache.h"
#include "nsIStorageStream.h"
#include "nsISimpleEnumerator.h"
#include "nsIWeakReferenceUtils.h"
#include "nsServiceManagerUtils.h"
#include "ovBTErrors.h"
#include "ovIBasicTypeConverterService.h"
#include "ovIFileCache.h"
#include "ovIHexConverter.h"
#include "ovILocalDataCacheManager.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovITorrentInfoLookup.h"
#include "ovLog.h"

#define OV_LOG_MODULE "bittorrent"

namespace {

// A lookup by info hash asks the local data cache manager, whose
// creators run on this thread: a folder cache made meanwhile is kept here
// until the lookup has found it again (its table holds it only weakly).
thread_local std::vector<nsCOMPtr<nsISupports>>* tMadeDuringLookup = nullptr;

// Points tMadeDuringLookup at its own list for one scope and puts the previous pointer back at the
// end, so lookups nested on one thread each collect their own caches. The destructor body runs
// before mMade is destroyed, so the pointer no longer names this list when its caches are
// released.
class KeepMade {
 public:
  KeepMade() : mOuter(tMadeDuringLookup) { tMadeDuringLookup = &mMade; }
  ~KeepMade() { tMadeDuringLookup = mOuter; }
  KeepMade(const KeepMade&) = delete;
  KeepMade& operator=(const KeepMade&) = delete;

 private:
  // The enclosing lookup's list on this thread, or null for the outermost one.
  std::vector<nsCOMPtr<nsISupports>>* mOuter;
  std::vector<nsCOMPtr<nsISupports>> mMade;
};

}  // namespace

NS_IMPL_THREADSAFE_ISUPPORTS2(ovTorrentFolderCacheManager, ovITorrentFolderCacheManager, ovIFileCacheCreator)

ovTorrentFolderCacheManager::ovTorrentFolderCacheManager() { mCaches.reserve(16); }

// Hex-encodes the raw bytes, then raises a-f to upper case so that the key does not depend on the
// case the converter writes: bytes AB 1C encoded as "ab1c" become "AB1C". Table reads and writes
// both need this one form.
nsresult ovTorrentFolderCacheManager::KeyOf(const nsACString& aInfoHash, std::string& aKey) {
  nsresult rv;
  nsCOMPtr<ovIHexConverter> hex = do_GetService(OV_HEXCONVERTER_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  nsCString text;
  rv = hex->Encode(reinterpret_cast<const PRUint8*>(aInfoHash.BeginReading()), aInfoHash.Length(), text);
  if (NS_FAILED(rv)) return rv;
  aKey.assign(text.get(), text.Length());
  for (char& c : aKey) {
    if (c >= 'a' && c <= 'f') c = char(c - 'a' + 'A');
  }
  return NS_OK;
}

// Copies the weak reference out under the lock and resolves it with the lock free, because
// QueryReferent runs code of the cache. On success the caller owns a strong reference.
nsresult ovTorrentFolderCacheManager::Lookup(const std::string& aKey, nsISupports** aResult) {
  *aResult = nullptr;
  nsCOMPtr<nsIWeakReference> weak;
  {
    ovMutexLock lock(mLock);
    auto found = mCaches.find(aKey);
    if (found == mCaches.end()) return NS_ERROR_NOT_AVAILABLE;
    weak = found->second;
  }
  // The referent is asked for its data-cache interface, although the result is typed nsISupports.
  static const nsIID kDataCacheIID = OV_IDATACACHE_IID;
  nsCOMPtr<nsISupports> cache;
  if (NS_SUCCEEDED(weak->QueryReferent(kDataCacheIID, getter_AddRefs(cache))) && cache) {
    *aResult = cache.forget().take();
    return NS_OK;
  }
  // The table may have changed while the lock was free, so the entry is searched for again before
  // it is removed.
  ovMutexLock lock(mLock);
  auto found = mCaches.find(aKey);
  // Dropped unless a new cache took the entry meanwhile.
  if (found != mCaches.end() && found->second == weak) mCaches.erase(found);
  return NS_ERROR_NOT_AVAILABLE;
}

// ovIFileCacheCreator

NS_IMETHODIMP ovTorrentFolderCacheManager::CreateDataCache(ovIResource* aResource, ovIDataCacheCollector* aCollector) {
  // NS_OK from this method means that the resource was declined and no folder cache supplied;
  // OV_SUCCESS_DATA_CACHE_CREATED means that the table has a live one for the key.
  NS_ENSURE_TRUE_LOGGED(aResource, "aResource", NS_ERROR_INVALID_POINTER);
  nsCOMPtr<ovIResource> info;
  // A failure to read the child counts the same as having no TorrentInfo: the resource is
  // declined.
  if (NS_FAILED(aResource->GetChild(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentInfo"),
                                    getter_AddRefs(info))) ||
      !info)
    return NS_OK;
  // A binary value's text is its bytes.
  nsCString infoHash;
  nsresult rv = info->GetProperty(NS_LITERAL_CSTRING("InfoHash"), infoHash);
  NS_ENSURE_SUCCESS(rv, rv);
  // Without a stored info hash the client is asked to fill in TorrentInfo from the file. The child
  // is then fetched again, so that the hash is read from what the resource holds after that call.
  if (infoHash.IsEmpty()) {
    nsCOMPtr<ovITorrentInfoLookup> client = do_GetService(OV_BITTORRENTCLIENT_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = client->FillTorrentInfoFromFile(aResource);
    // Tested before the general check, which would return this code as a failure; here it only
    // declines the resource.
    if (rv == OV_ERROR_BT_HAS_TRACKER) return NS_OK;
    NS_ENSURE_SUCCESS(rv, rv);
    rv = aResource->GetChild(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentInfo"),
                             getter_AddRefs(info));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = info->GetProperty(NS_LITERAL_CSTRING("InfoHash"), infoHash);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  std::string key;
  rv = KeyOf(infoHash, key);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString ownHash;
  rv = aResource->GetProperty(NS_LITERAL_CSTRING("Hash"), ownHash);
  NS_ENSURE_SUCCESS(rv, rv);
  // The torrent's data is the resource's own file: the file cache creator's.
  if (ownHash.Equals(infoHash)) return NS_OK;
  // Two lookups that both missed ask one after the other (the local data
  // cache manager makes caches one at a time): the second finds the first
  // one's folder cache instead of making a second one over the same files.
  nsCOMPtr<nsISupports> live;
  if (NS_SUCCEEDED(Lookup(key, getter_AddRefs(live)))) {
    // live lets go on return, so the waiting lookup needs its own reference to a cache that was
    // found, just as to one newly made.
    if (tMadeDuringLookup) tMadeDuringLookup->push_back(live);
    return OV_SUCCESS_DATA_CACHE_CREATED;
  }
  nsRefPtr<ovTorrentFolderCache> cache = new (std::nothrow) ovTorrentFolderCache();
  NS_ENSURE_TRUE_LOGGED(cache, "cache", NS_ERROR_OUT_OF_MEMORY);
  // Init comes before the table entry, so another thread cannot find a cache that is still being
  // set up, and a failed Init leaves the table as it was.
  rv = cache->Init(aResource, aCollector);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIWeakReference> weak;
  rv = cache->GetWeakReference(getter_AddRefs(weak));
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    try {
      // Replaces whatever the key held. Inserting can allocate, and the exception must not leave
      // an XPCOM method, so it becomes an error code.
      mCaches[key] = weak;
    } catch (const std::bad_alloc&) {
      return NS_ERROR_OUT_OF_MEMORY;
    }
  }
  // With no lookup running on this thread the list is null, and the table's weak reference alone
  // does not keep the cache alive after return.
  if (tMadeDuringLookup) tMadeDuringLookup->emplace_back(static_cast<ovIFileCache*>(cache.get()));
  return OV_SUCCESS_DATA_CACHE_CREATED;
}

// A folder cache is built from a resource, and this call brings none, so it refuses whatever the
// arguments are.
NS_IMETHODIMP ovTorrentFolderCacheManager::CreateDataCacheByHash(nsIVariant*, ovIDataCacheCollector*) {
  return NS_ERROR_NOT_AVAILABLE;
}

// ovITorrentFolderCacheManager

NS_IMETHODIMP ovTorrentFolderCacheManager::GetDataCacheByInfoHash(const nsACString& aInfoHash,
                                                                  nsISupports** aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "_retval", NS_ERROR_INVALID_POINTER);
  *aResult = nullptr;
  std::string key;
  nsresult rv = KeyOf(aInfoHash, key);
  NS_ENSURE_SUCCESS(rv, rv);
  // A live table entry ends the search here, before any service is asked.
  if (NS_SUCCEEDED(Lookup(key, aResult))) return NS_OK;
  nsCOMPtr<ovILocalDataCacheManager> manager = do_GetService(OV_LOCALDATACACHEMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBasicTypeConverterService> converter = do_GetService(OV_BASICTYPECONVERTERSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIStorageStream> storage;
  // The client takes the hash as a stream, while the table key is made from the same bytes in hex.
  rv = converter->StringToBinary(aInfoHash, getter_AddRefs(storage));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovITorrentInfoLookup> client = do_GetService(OV_BITTORRENTCLIENT_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISimpleEnumerator> resources;
  rv = client->FindResourcesByInfoHash(storage, getter_AddRefs(resources));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(rv = resources->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    rv = resources->GetNext(getter_AddRefs(next));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIResource> resource = do_QueryInterface(next, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCString hash;
    rv = resource->GetProperty(NS_LITERAL_CSTRING("Hash"), hash);
    NS_ENSURE_SUCCESS(rv, rv);
    // If the resource's own hash is the info hash, the torrent's data is that one file and the
    // manager's cache is the answer. Otherwise the answer is the folder cache in the table,
    // whatever cache the manager returned.
    const bool ownData = hash.Equals(aInfoHash);
    // Has to exist before GetDataCache and last until the Lookup below. One is made per resource,
    // so caches kept for a resource that gave no result are let go before the next is tried.
    KeepMade keep;
    nsCOMPtr<nsISupports> cache;
    rv = manager->GetDataCache(resource, getter_AddRefs(cache));
    if (NS_SUCCEEDED(rv) && ownData) {
      *aResult = cache.forget().take();
      return NS_OK;
    }
    // Also when the manager found nothing under the resource's own hash:
    // a folder cache's files are kept under theirs, so it answers
    // NS_ERROR_NOT_AVAILABLE for a folder it just made.
    if (NS_SUCCEEDED(rv) || rv == NS_ERROR_NOT_AVAILABLE) {
      // Any other error from the manager skips this resource, and the loop goes on to the next.
      if (NS_SUCCEEDED(Lookup(key, aResult))) return NS_OK;
    }
  }
  // A failing HasMoreElements ends the loop and is reported here; a plain end of the list leaves a
  // success code and falls through to NS_ERROR_NOT_AVAILABLE.
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_ERROR_NOT_AVAILABLE;
}

// Runs the same search and narrows the result. A cache without ovIFileCache counts as not
// available, and a failed search is passed on without logging it again.
NS_IMETHODIMP ovTorrentFolderCacheManager::GetFileCacheByInfoHash(const nsACString& aInfoHash,
                                                                  ovIFileCache** aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "_retval", NS_ERROR_INVALID_POINTER);
  *aResult = nullptr;
  nsCOMPtr<nsISupports> cache;
  nsresult rv = GetDataCacheByInfoHash(aInfoHash, getter_AddRefs(cache));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<ovIFileCache> fileCache = do_QueryInterface(cache);
  if (!fileCache) return NS_ERROR_NOT_AVAILABLE;
  *aResult = fileCache.forget().take();
  return NS_OK;
}
