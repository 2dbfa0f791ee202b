/*
 * Presents the files of a torrent as one cache over a single byte space, in which they lie end to
 * end in the order of the stored file list. One validity map covers that space, and each file
 * cache works on a window of it, so a change in a window is a change in the map. Init finds the
 * torrent's information and local record, then builds the map and the file caches; streams are
 * joined from the file caches' own when first opened. When the map becomes wholly validated, or
 * the cache is invalidated, the map is detached from its file. Where both locks are needed, the
 * map's lock comes before mLock.
 */
#include "ovTorrentFolderCache.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "file/src/ovDataValidity.h"
#include "file/src/ovStreamLock.h"
#include "nsComponentManagerUtils.h"
#include "nsIDirectoryService.h"
#include "nsIEventQueueService.h"
#include "nsIProperties.h"
#include "nsISimpleEnumerator.h"
#include "nsISupportsArray.h"
#include "nsISupportsPrimitives.h"
#include "nsIWeakReferenceUtils.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "nsVariant.h"
#include "ovBTErrors.h"
#include "ovIDatabaseDataSource.h"
#include "ovIDirectoryProvider.h"
#include "ovIFileCacheCreator.h"
#include "ovIHexConverter.h"
#include "ovIResourceDesc.h"
#include "ovIResourceFactory.h"
#include "ovITimer.h"
#include "ovITorrentInfoLookup.h"
#include "ovLog.h"

#define OV_LOG_MODULE "bittorrent"

namespace {

const char kTorrentInfo[] = "TorrentInfo";
const char kTorrentFileInfo[] = "TorrentFileInfo";
const char kLocalInfoType[] = "FileLocalInfo_Metadata";

// Forwards the map's changes to the folder cache while it lives.
class MapListener final : public ovIDataValidityListener {
 public:
  NS_DECL_ISUPPORTS
  explicit MapListener(nsIWeakReference* aCache) : mCache(aCache) {}
  NS_IMETHOD OnValidityChanged(ovIDataValidity* aValidity, PRUint64 aOffset, PRUint64 aLength,
                               PRUint32 aState) override {
    nsCOMPtr<ovIDataValidityListener> cache = do_QueryReferent(mCache);
    if (!cache) return NS_OK;
    return cache->OnValidityChanged(aValidity, aOffset, aLength, aState);
  }

 private:
  ~MapListener() = default;
  // Weak, because the folder cache holds both this listener and the map that calls it; a strong
  // reference back would keep all three alive.
  nsCOMPtr<nsIWeakReference> mCache;
};

NS_IMPL_THREADSAFE_ISUPPORTS1(MapListener, ovIDataValidityListener)

// Forwards the file caches' news to the folder cache while it lives.
class FileObserver final : public ovIFileCacheObserver {
 public:
  NS_DECL_ISUPPORTS
  explicit FileObserver(nsIWeakReference* aCache) : mCache(aCache) {}
  NS_IMETHOD OnDataComplete(ovIResource* aResource, ovIFileCache* aCache) override {
    nsCOMPtr<ovIFileCacheObserver> cache = do_QueryReferent(mCache);
    if (!cache) return NS_OK;
    return cache->OnDataComplete(aResource, aCache);
  }
  NS_IMETHOD OnDataInvalidated(ovIResource* aResource, ovIFileCache* aCache) override {
    nsCOMPtr<ovIFileCacheObserver> cache = do_QueryReferent(mCache);
    if (!cache) return NS_OK;
    return cache->OnDataInvalidated(aResource, aCache);
  }

 private:
  ~FileObserver() = default;
  // Weak for the same reason: the folder cache holds the file caches, which are given this
  // observer.
  nsCOMPtr<nsIWeakReference> mCache;
};

NS_IMPL_THREADSAFE_ISUPPORTS1(FileObserver, ovIFileCacheObserver)

// What the file caches ask for their windows: it holds the torrent map
// itself, so a file cache outliving its folder cache keeps its window.
class WindowMaker final : public ovIDataValidityProvider {
 public:
  NS_DECL_ISUPPORTS
  explicit WindowMaker(ovIDataValidity* aValidity) : mValidity(aValidity) {}
  // aContext is the pair built by MakeRangeContext. The window is made anew from the map at each
  // call, at the offset and size found there.
  NS_IMETHOD GetContextValidity(nsISupports* aContext, ovIDataValidity** aResult) override {
    NS_ENSURE_TRUE_LOGGED(aContext, "aContext", NS_ERROR_INVALID_POINTER);
    NS_ENSURE_TRUE_LOGGED(aResult, "_retval", NS_ERROR_INVALID_POINTER);
    PRUint64 offset = 0, size = 0;
    nsresult rv = ovTorrentFolderCache::ReadRangeContext(aContext, &offset, &size);
    NS_ENSURE_SUCCESS(rv, rv);
    return mValidity->CreateSubValidity(offset, size, aResult);
  }

 private:
  ~WindowMaker() = default;
  // Set once at construction, so it is read without a lock.
  const nsCOMPtr<ovIDataValidity> mValidity;
};

NS_IMPL_THREADSAFE_ISUPPORTS1(WindowMaker, ovIDataValidityProvider)

// Keeps the cache the file cache creator hands over.
class Catcher final : public ovIDataCacheCollector {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD AddDataCache(nsIVariant*, ovIFileCache* aCache) override {
    NS_ENSURE_TRUE_LOGGED(aCache, "aCache", NS_ERROR_INVALID_POINTER);
    mCaught = aCache;
    return NS_OK;
  }
  // AddFile reads this straight after the creator returns; it stays null when no cache was handed
  // over.
  nsCOMPtr<ovIFileCache> mCaught;

 private:
  ~Catcher() = default;
};

NS_IMPL_THREADSAFE_ISUPPORTS1(Catcher, ovIDataCacheCollector)

// The file caches whose data a torrent map makes durable before each save
// (the map's data sync): held weakly, as the map lives in their windows.
class SyncList {
 public:
  void Add(nsIWeakReference* aCache) {
    std::lock_guard<std::mutex> lock(mLock);
    mCaches.emplace_back(aCache);
  }
  nsresult Sync() {
    // Works on a copy, so that mLock is not held while files are written out and Add does not wait
    // for them.
    std::vector<nsCOMPtr<nsIWeakReference>> caches;
    {
      std::lock_guard<std::mutex> lock(mLock);
      caches = mCaches;
    }
    for (const nsCOMPtr<nsIWeakReference>& weak : caches) {
      nsCOMPtr<ovIFileCacheDataSync> cache = do_QueryReferent(weak);
      // A file cache that is gone has nothing left to sync through this list.
      if (!cache) continue;
      nsresult rv = cache->SyncData();
      // The first failure ends the round and is returned through the data sync callback, so the
      // map learns that some data may not be on disk.
      if (NS_FAILED(rv)) return rv;
    }
    return NS_OK;
  }

 private:
  std::mutex mLock;
  std::vector<nsCOMPtr<nsIWeakReference>> mCaches;
};

// The live maps by map file path: a torrent whose folder cache is made
// again while file caches of the last one still work on its map gets
// that map, not a second one saving over it.
struct LiveMapEntry {
  // Weak, so that the registry does not keep a map alive once its users are gone.
  nsCOMPtr<nsIWeakReference> mMap;
  // The same list the map's data sync callback holds. A later folder cache that takes over the map
  // adds its own file caches here, and they are then synced before the map's saves too.
  std::shared_ptr<SyncList> mSyncs;
};
// Guards gMaps, which is shared by the folder caches of the whole process.
std::mutex gMapsLock;
std::map<std::string, LiveMapEntry> gMaps;

// Returns the map still in use for aPath together with its sync list, or null. aSyncs is set only
// when a map is returned, and an entry whose map has died is removed on the way.
nsCOMPtr<ovIDataValidity> LiveMap(const std::string& aPath, std::shared_ptr<SyncList>& aSyncs) {
  std::lock_guard<std::mutex> lock(gMapsLock);
  auto found = gMaps.find(aPath);
  if (found == gMaps.end()) return nullptr;
  nsCOMPtr<ovIDataValidity> map = do_QueryReferent(found->second.mMap);
  if (!map) {
    gMaps.erase(found);
    return nullptr;
  }
  aSyncs = found->second.mSyncs;
  return map;
}

void KeepMap(const std::string& aPath, ovIDataValidity* aValidity, const std::shared_ptr<SyncList>& aSyncs) {
  nsCOMPtr<nsIWeakReference> weak;
  // A map that cannot be weakly referenced is simply not shared; the folder cache that made it
  // works on.
  if (NS_FAILED(NS_GetWeakReference(aValidity, getter_AddRefs(weak)))) return;
  std::lock_guard<std::mutex> lock(gMapsLock);
  // Entries of maps that are gone go on the way.
  for (auto it = gMaps.begin(); it != gMaps.end();) {
    nsCOMPtr<nsISupports> alive = do_QueryReferent(it->second.mMap);
    it = alive ? std::next(it) : gMaps.erase(it);
  }
  // Replaces an entry already there for the path, such as a live map BuildParts turned down for
  // its length.
  gMaps[aPath] = LiveMapEntry{weak, aSyncs};
}

// A map detached from its file is no one's to build on again.
void ForgetMap(ovIDataValidity* aValidity) {
  // Objects are compared by their nsISupports pointer, as pointers to different interfaces of one
  // object need not be equal.
  nsCOMPtr<nsISupports> identity = do_QueryInterface(aValidity);
  std::lock_guard<std::mutex> lock(gMapsLock);
  for (auto it = gMaps.begin(); it != gMaps.end();) {
    nsCOMPtr<nsISupports> alive = do_QueryReferent(it->second.mMap);
    it = (!alive || alive == identity) ? gMaps.erase(it) : std::next(it);
  }
}

std::string PathOf(nsIFile* aFile) {
  nsCString path;
  // A missing file and a failed path lookup both give an empty string.
  if (!aFile || NS_FAILED(aFile->GetNativePath(path))) return {};
  return std::string(path.get(), path.Length());
}

nsresult LowerHex(const nsACString& aBytes, nsACString& aHex) {
  nsresult rv;
  nsCOMPtr<ovIHexConverter> hex = do_GetService(OV_HEXCONVERTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return hex->Encode(reinterpret_cast<const PRUint8*>(aBytes.BeginReading()), aBytes.Length(), aHex);
}

// Wraps the hash bytes for the interfaces that take a variant. Null means the value could not be
// set, which the callers report as out of memory.
nsCOMPtr<nsIVariant> HashVariant(const nsACString& aHash) {
  nsCOMPtr<nsIWritableVariant> variant = new nsVariant();
  if (NS_FAILED(variant->SetAsACString(aHash))) return nullptr;
  return variant.get();
}

}  // namespace

// The stream lock exists from the start, so GetLock can answer before a part or a stream has been
// made.
ovTorrentFolderCache::ovTorrentFolderCache() : mStreamLock(new ovStreamLock()) {}

ovTorrentFolderCache::~ovTorrentFolderCache() {
  // The map may live on in file caches: it tells nobody about this one.
  nsCOMPtr<ovIDataValidity> validity = Validity();
  ovMutexLock lock(mLock);
  // mListening is already false when completion or Invalidate took the listener off.
  if (validity && mMapListener && mListening) validity->RemoveListener(mMapListener);
}

NS_IMETHODIMP ovTorrentFolderCache::QueryInterface(REFNSIID aIID, void** aInstancePtr) {
  if (!aInstancePtr) return NS_ERROR_NULL_POINTER;
  static const nsIID kDataCacheIID = OV_IDATACACHE_IID;
  nsISupports* found = nullptr;
  // A second interface ID that is answered with the ovIFileCache pointer.
  if (aIID.Equals(kDataCacheIID))
    found = static_cast<ovIFileCache*>(this);
  else if (!aIID.Equals(NS_GET_IID(nsISupports)))
    found = ns_impl::FindInterface<ovTorrentFolderCache, ovIFileCache, ovIAutoLockWrapper, ovIDataValidityListener,
                                   ovITimerCallback, ovIFileCacheObserver, ovIDataValidityProvider>(this, aIID);
  if (found) return ns_impl::FinishQuery(found, aInstancePtr);
  // Plain nsISupports is kept out of the lookup above and answered here, so the object's identity
  // pointer comes from one place.
  return ovWeakReferenceSupport::QueryInterface(aIID, aInstancePtr);
}

// The range context

nsresult ovTorrentFolderCache::MakeRangeContext(PRUint64 aOffset, PRUint64 aSize, nsISupports** aResult) {
  nsresult rv;
  nsCOMPtr<nsISupportsArray> context = do_CreateInstance(NS_SUPPORTSARRAY_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  // The offset goes in first and the size second; ReadRangeContext relies on that order. 64-bit
  // boxes are used because a torrent's offsets can pass 4 GiB.
  for (PRUint64 value : {aOffset, aSize}) {
    nsCOMPtr<nsISupportsPRUint64> box = do_CreateInstance(NS_SUPPORTS_PRUINT64_CONTRACTID, &rv);
    if (NS_FAILED(rv)) return rv;
    rv = box->SetData(value);
    if (NS_FAILED(rv)) return rv;
    rv = context->AppendElement(box);
    if (NS_FAILED(rv)) return rv;
  }
  *aResult = nsCOMPtr<nsISupports>(context.get()).forget().take();
  return NS_OK;
}

// The reverse of MakeRangeContext. It fails when aContext is not an array or an element is not a
// 64-bit box, and by then aOffset may already have been written.
nsresult ovTorrentFolderCache::ReadRangeContext(nsISupports* aContext, PRUint64* aOffset, PRUint64* aSize) {
  nsresult rv;
  nsCOMPtr<nsISupportsArray> context = do_QueryInterface(aContext, &rv);
  if (NS_FAILED(rv)) return rv;
  PRUint64* out[] = {aOffset, aSize};
  for (PRUint32 i = 0; i < 2; ++i) {
    nsCOMPtr<nsISupportsPRUint64> box;
    rv = context->QueryElementAt(i, NS_GET_IID(nsISupportsPRUint64), getter_AddRefs(box));
    if (NS_FAILED(rv)) return rv;
    rv = box->GetData(out[i]);
    if (NS_FAILED(rv)) return rv;
  }
  return NS_OK;
}

// Initialisation

nsresult ovTorrentFolderCache::Init(ovIResource* aResource, ovIDataCacheCollector* aCollector) {
  NS_ENSURE_TRUE_LOGGED(aResource, "aResource", NS_ERROR_INVALID_POINTER);
  // Held to the end, so another thread cannot see a half-built set of parts through the methods
  // that take mLock.
  ovMutexLock lock(mLock);
  nsCOMPtr<ovIResource> info;
  nsresult rv = aResource->GetChild(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING(kTorrentInfo),
                                    getter_AddRefs(info));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(info, "info", NS_ERROR_NOT_AVAILABLE);
  mTorrentInfo = info;
  nsCString infoHash;
  rv = ReadInfoHash(infoHash);
  NS_ENSURE_SUCCESS(rv, rv);
  // Without a hash the torrent information has not been filled in yet. The client fills it from
  // the .torrent file, after which both the child resource and the hash are read again.
  if (infoHash.IsEmpty()) {
    nsCOMPtr<ovITorrentInfoLookup> client = do_GetService(OV_BITTORRENTCLIENT_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = client->FillTorrentInfoFromFile(aResource);
    NS_ENSURE_SUCCESS(rv, rv);
    // The client may have made the torrent information anew.
    rv = aResource->GetChild(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING(kTorrentInfo),
                             getter_AddRefs(info));
    NS_ENSURE_SUCCESS(rv, rv);
    mTorrentInfo = info;
    rv = ReadInfoHash(infoHash);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  NS_ENSURE_TRUE_LOGGED(!infoHash.IsEmpty(), "!(infoHash.IsEmpty())", OV_ERROR_BT_BAD_DATA);
  // Kept because the map file's name is made from it.
  mInfoHash = infoHash;
  rv = FindLocalInfo(infoHash);
  NS_ENSURE_SUCCESS(rv, rv);
  // Lent to AddFile for this one build and dropped before the result is looked at, so a failed
  // build does not hold on to it either. A later BuildParts that still had to build would be
  // refused for want of a collector.
  mCollector = aCollector;
  rv = BuildParts();
  mCollector = nullptr;
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ovTorrentFolderCache::ReadInfoHash(nsACString& aHash) {
  // A binary value's text is its bytes.
  nsresult rv = mTorrentInfo->GetProperty(NS_LITERAL_CSTRING("InfoHash"), aHash);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Finds the local record stored under the info hash, or makes one. This record holds the map
// file's path, which is how a later run finds the map again.
nsresult ovTorrentFolderCache::FindLocalInfo(const nsACString& aInfoHash) {
  nsresult rv;
  nsCOMPtr<ovILocalDataCacheManager> manager = do_GetService(OV_LOCALDATACACHEMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIVariant> hash = HashVariant(aInfoHash);
  NS_ENSURE_TRUE_LOGGED(hash, "hash", NS_ERROR_OUT_OF_MEMORY);
  nsCOMPtr<ovIResource> info;
  rv = manager->GetLocalInfoByHash(hash, getter_AddRefs(info));
  if (rv == NS_ERROR_NOT_AVAILABLE) {
    nsCOMPtr<ovIResourceFactory> factory = do_GetService(OV_RESOURCEFACTORY_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = factory->CreateResourceByName(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING(kLocalInfoType),
                                       getter_AddRefs(info));
    NS_ENSURE_SUCCESS(rv, rv);
    // The hash is set before the record is persisted, as it is the key the lookup above goes by.
    rv = info->SetProperty(NS_LITERAL_CSTRING("Hash"), aInfoHash);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIDatabaseDataSource> source = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = source->Persist(info);
  }
  // Covers both ways here: a lookup that failed for another reason and a Persist that failed.
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(info, "info", NS_ERROR_UNEXPECTED);
  mLocalInfo = info;
  return NS_OK;
}

// Building the parts

nsresult ovTorrentFolderCache::ReadFiles(std::vector<FileEntry>& aFiles) {
  nsCOMPtr<nsISimpleEnumerator> children;
  nsresult rv = mTorrentInfo->GetChildren(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING(kTorrentFileInfo),
                                          getter_AddRefs(children));
  NS_ENSURE_SUCCESS(rv, rv);
  // Running sum of the sizes read so far. It stays within INT64_MAX, which keeps the subtraction
  // in the check below from wrapping.
  PRUint64 total = 0;
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(children->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    rv = children->GetNext(getter_AddRefs(next));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIResource> file = do_QueryInterface(next, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    FileEntry entry;
    rv = file->GetProperty(NS_LITERAL_CSTRING("FileHash"), entry.mHash);
    NS_ENSURE_SUCCESS(rv, rv);
    entry.mSize = 0;
    rv = file->GetInt64Property(NS_LITERAL_CSTRING("FileSize"), &entry.mSize);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = file->GetProperty(NS_LITERAL_CSTRING("PathInfix"), entry.mInfix);
    NS_ENSURE_SUCCESS(rv, rv);
    // Stored information from a peer: a size that would put a window
    // outside the byte space, or wrap it, describes no torrent.
    NS_ENSURE_TRUE_LOGGED(entry.mSize >= 0, "FileSize >= 0", OV_ERROR_BT_BAD_DATA);
    NS_ENSURE_TRUE_LOGGED(PRUint64(entry.mSize) <= PRUint64(INT64_MAX) - total, "total size", OV_ERROR_BT_BAD_DATA);
    total += PRUint64(entry.mSize);
    // The order of this vector fixes the layout: BuildParts gives each file the sum of the sizes
    // before it as its offset.
    aFiles.push_back(entry);
  }
  NS_ENSURE_TRUE_LOGGED(!aFiles.empty(), "TorrentFileInfo", OV_ERROR_BT_NO_FILES);
  // Empty files are allowed, but a torrent made up of nothing else has no byte for a map to cover.
  NS_ENSURE_TRUE_LOGGED(total > 0, "total size > 0", OV_ERROR_BT_BAD_DATA);
  mTotalSize = total;
  return NS_OK;
}

// Prefers the path recorded in the local record, provided the file is still there. Otherwise it
// settles on a path in the download directory and records it. The map file itself is not created
// here; LoadMap takes its absence as an empty map.
nsresult ovTorrentFolderCache::GetMapFile(nsILocalFile** aResult) {
  nsCString recorded;
  nsresult rv = mLocalInfo->GetProperty(NS_LITERAL_CSTRING("MapFilePath"), recorded);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!recorded.IsEmpty()) {
    nsCOMPtr<nsILocalFile> file;
    rv = NS_NewNativeLocalFile(recorded, PR_TRUE, getter_AddRefs(file));
    NS_ENSURE_SUCCESS(rv, rv);
    PRBool exists = PR_FALSE;
    if (NS_SUCCEEDED(file->Exists(&exists)) && exists) {
      *aResult = file.forget().take();
      return NS_OK;
    }
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Torrent map file %s is gone, the map is rebuilt from the files",
                recorded.get());
    // Tells AddFile to take each file's own answer for the range it covers, as the map about to be
    // made knows nothing. A torrent with no recorded path does not set this: it has lost nothing.
    mMapLost = true;
  }
  nsCOMPtr<nsIProperties> directories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIFile> directory;
  rv = directories->Get(OV_DOWNLOAD_TEMP_DIR, NS_GET_IID(nsIFile), getter_AddRefs(directory));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIFile> file;
  rv = directory->Clone(getter_AddRefs(file));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = file->Create(nsIFile::DIRECTORY_TYPE, kFolderMode);
  // The directory is shared by the torrents, so finding it there already is normal.
  if (rv != NS_ERROR_FILE_ALREADY_EXISTS) NS_ENSURE_SUCCESS(rv, rv);
  nsCString name;
  // The info hash in hex gives each torrent its own file name.
  rv = LowerHex(mInfoHash, name);
  NS_ENSURE_SUCCESS(rv, rv);
  name.Append(kMapExtension);
  rv = file->AppendNative(name);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString path;
  rv = file->GetNativePath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mLocalInfo->SetProperty(NS_LITERAL_CSTRING("MapFilePath"), path);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsILocalFile> local = do_QueryInterface(file, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = local.forget().take();
  return NS_OK;
}

// Fills aValidity from aFile, or starts it as all free over aTotal bytes. aRebuild is set when a
// map file was there but could not serve, so that the files are asked instead. A map file that
// does not exist is no loss and leaves it false; other read errors are returned.
nsresult ovTorrentFolderCache::LoadMap(ovIDataValidity* aValidity, nsILocalFile* aFile, PRUint64 aTotal,
                                       bool* aRebuild) {
  *aRebuild = false;
  nsresult rv = aValidity->LoadFromFile(aFile);
  if (rv == NS_ERROR_FILE_NOT_FOUND) return aValidity->Init(aTotal, ovIDataValidity::STATE_FREE);
  if (rv == NS_ERROR_FILE_CORRUPTED) {
    // The map put the file aside and logged why.
    *aRebuild = true;
    return aValidity->Init(aTotal, ovIDataValidity::STATE_FREE);
  }
  if (NS_FAILED(rv)) return rv;
  PRUint64 length = 0;
  rv = aValidity->GetLength(&length);
  if (NS_FAILED(rv)) return rv;
  // A map of another length would put the files' windows over the wrong bytes.
  if (length == aTotal) return NS_OK;
  ovDataValidity::SetMapFileAside(PathOf(aFile), "its length is not the torrent's size");
  *aRebuild = true;
  // Still the map of aFile: the rebuilt map is saved in its place.
  return aValidity->Reset(aTotal, ovIDataValidity::STATE_FREE);
}

// mValidity has a lock of its own, held only for the assignment or the copy. That lets Validity()
// be called with or without mLock.
void ovTorrentFolderCache::SetValidity(ovIDataValidity* aValidity) {
  ovMutexLock lock(mValidityLock);
  mValidity = aValidity;
}

// Returns a strong reference, so the map outlives the call even if another thread replaces the
// member.
nsCOMPtr<ovIDataValidity> ovTorrentFolderCache::Validity() {
  ovMutexLock lock(mValidityLock);
  return mValidity;
}

// Builds the map and the file caches once; later calls find the map and return at once. The
// callers hold mLock. Only the call made from Init has a collector, which the work below needs.
nsresult ovTorrentFolderCache::BuildParts() {
  if (Validity()) return NS_OK;
  NS_ENSURE_TRUE_LOGGED(mCollector, "mCollector", NS_ERROR_NOT_AVAILABLE);
  std::vector<FileEntry> files;
  nsresult rv = ReadFiles(files);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsILocalFile> mapFile;
  rv = GetMapFile(getter_AddRefs(mapFile));
  NS_ENSURE_SUCCESS(rv, rv);
  const std::string mapPath = PathOf(mapFile);
  std::shared_ptr<SyncList> syncs;
  nsCOMPtr<ovIDataValidity> validity = LiveMap(mapPath, syncs);
  PRUint64 length = 0;
  // A live map is taken over only if it covers exactly this torrent's bytes. Otherwise a new one
  // is made, which KeepMap then registers under the same path.
  if (validity && (NS_FAILED(validity->GetLength(&length)) || length != mTotalSize)) validity = nullptr;
  if (!validity) {
    nsRefPtr<ovDataValidity> made = new ovDataValidity();
    // The map's callback holds the list and the list holds the file caches weakly. The map
    // therefore does not keep alive the caches whose windows refer to it.
    syncs = std::make_shared<SyncList>();
    // A saved map never validates bytes still only in memory.
    made->SetDataSync([syncs] { return syncs->Sync(); });
    validity = made.get();
    bool rebuild = false;
    rv = LoadMap(validity, mapFile, mTotalSize, &rebuild);
    NS_ENSURE_SUCCESS(rv, rv);
    if (rebuild) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Torrent map file %s could not serve, rebuilt from the files",
                   mapPath.c_str());
      mMapLost = true;
    }
    // Registered only after the load succeeded, so other folder caches do not pick up a map that
    // was not set up.
    KeepMap(mapPath, validity, syncs);
  }
  // Both this and the window maker must be in place before AddFile runs: ClaimsWhole and Reconcile
  // read the map through Validity(), and each file cache is handed the window maker.
  SetValidity(validity);
  mWindowMaker = new WindowMaker(validity);
  nsCOMPtr<nsIWeakReference> weak;
  rv = GetWeakReference(getter_AddRefs(weak));
  NS_ENSURE_SUCCESS(rv, rv);
  mFileObserver = new FileObserver(weak);
  mMapListener = new MapListener(weak);
  nsCOMPtr<ovIFileCacheCreator> creator = do_CreateInstance(OV_FILECACHECREATOR_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint64 offset = 0;
  // Files of 100, 0 and 50 bytes get offsets 0, 100 and 100; the empty one shares its offset with
  // its successor and covers nothing.
  for (const FileEntry& file : files) {
    nsCOMPtr<ovIFileCache> cache;
    rv = AddFile(file, offset, creator, getter_AddRefs(cache));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsIWeakReference> weakCache;
    // The list holds weak references only, so a file cache that offers none is left out of the
    // sync.
    if (NS_SUCCEEDED(NS_GetWeakReference(cache, getter_AddRefs(weakCache)))) syncs->Add(weakCache);
    offset += PRUint64(file.mSize);
  }
  // Added after the files, so that the changes Reconcile makes while mLock is held do not come
  // back through OnValidityChanged, which takes mLock.
  rv = validity->AddListener(mMapListener);
  NS_ENSURE_SUCCESS(rv, rv);
  mListening = true;
  return NS_OK;
}

// Makes one file's cache, gives it its window at aOffset and settles any disagreement between map
// and file. Only then does the collector receive the cache and the observer go on, so neither sees
// it before its range is settled. The caller holds mLock, and mCollector must be set.
nsresult ovTorrentFolderCache::AddFile(const FileEntry& aFile, PRUint64 aOffset, ovIFileCacheCreator* aCreator,
                                       ovIFileCache** aResult) {
  nsCOMPtr<nsIVariant> hash = HashVariant(aFile.mHash);
  NS_ENSURE_TRUE_LOGGED(hash, "hash", NS_ERROR_OUT_OF_MEMORY);
  nsRefPtr<Catcher> catcher = new Catcher();
  nsresult rv = aCreator->CreateDataCacheByHash(hash, catcher);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIFileCache> cache = catcher->mCaught;
  NS_ENSURE_TRUE_LOGGED(cache, "mCreatedCache", NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<ovITemporaryFileCache> part = do_QueryInterface(cache, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = part->SetPathInfix(aFile.mInfix);
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool valid = PR_FALSE;
  // Asked before the window is attached, so the answer is the file cache's own and can be held
  // against what the map says.
  rv = cache->Validate(kRebuildLevel, &valid);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISupports> context;
  rv = MakeRangeContext(aOffset, PRUint64(aFile.mSize), getter_AddRefs(context));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = part->SetValidityProvider(mWindowMaker, context);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!valid && !mMapLost && aFile.mSize > 0 && ClaimsWhole(aOffset, PRUint64(aFile.mSize))) {
    // The file's completion saves the map whole before it moves the file
    // and makes its record local; a process ended in between left it
    // unfinished. Setting the window up finishes it when the data is
    // there, and only a file still not valid then is reset below.
    nsCOMPtr<ovIDataValidity> window;
    rv = cache->GetValidity(getter_AddRefs(window));
    NS_ENSURE_SUCCESS(rv, rv);
    // Asked again because fetching the window may have completed the file; the new answer decides
    // whether the range is reset.
    rv = cache->Validate(kRebuildLevel, &valid);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // With a lost map a valid file needs this step as well, to have its range marked as validated.
  if (!valid || mMapLost) {
    rv = Reconcile(aOffset, PRUint64(aFile.mSize), valid);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = mCollector->AddDataCache(hash, cache);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = cache->AddObserver(mFileObserver);
  NS_ENSURE_SUCCESS(rv, rv);
  // Kept in byte order, since SetupStreams joins the parts in the order of this list.
  mFileCaches.push_back(cache);
  *aResult = cache.forget().take();
  return NS_OK;
}

// True when the map has every byte of the range validated, which shows as a single range of the
// full size. For 100 bytes, one range of 100 counts, while two ranges of 40 and 60 do not. If the
// map cannot be read the answer is false, and the file's completion is then not tried again.
bool ovTorrentFolderCache::ClaimsWhole(PRUint64 aOffset, PRUint64 aSize) {
  nsCOMPtr<ovIDataValidity> validity = Validity();
  PRUint64 *offsets = nullptr, *lengths = nullptr;
  PRUint32 count = 0;
  if (NS_FAILED(validity->GetRanges(aOffset, aSize, ovIDataValidity::STATE_VALIDATED, &offsets, &lengths, &count)))
    return false;
  const bool whole = count == 1 && lengths[0] == aSize;
  // GetRanges allocates both arrays and leaves them to the caller.
  nsMemory::Free(offsets);
  nsMemory::Free(lengths);
  return whole;
}

// Brings the map's range for one file into line with the file. With a lost map the file's answer
// decides the whole range. With a kept map only a claim to the complete file is withdrawn.
nsresult ovTorrentFolderCache::Reconcile(PRUint64 aOffset, PRUint64 aSize, bool aValid) {
  // An empty file has no bytes to claim.
  if (aSize == 0) return NS_OK;
  nsCOMPtr<ovIDataValidity> validity = Validity();
  // Held until the method returns, so the map cannot change between reading the ranges and setting
  // the state.
  nsCOMPtr<nsISupports> dataLock;
  nsresult rv = validity->GetLockWrapper(getter_AddRefs(dataLock));
  NS_ENSURE_SUCCESS(rv, rv);
  if (mMapLost) {
    return validity->SetState(0, 0, aOffset, aSize,
                              aValid ? ovIDataValidity::STATE_VALIDATED : ovIDataValidity::STATE_FREE);
  }
  PRUint64 *offsets = nullptr, *lengths = nullptr;
  PRUint32 count = 0;
  rv = validity->GetRanges(aOffset, aSize, ovIDataValidity::STATE_VALIDATED, &offsets, &lengths, &count);
  NS_ENSURE_SUCCESS(rv, rv);
  const bool whole = count == 1 && lengths[0] == aSize;
  nsMemory::Free(offsets);
  nsMemory::Free(lengths);
  // The map says the file is all there, the file says no: it is not.
  if (whole) return validity->SetState(0, 0, aOffset, aSize, ovIDataValidity::STATE_FREE);
  // A partial claim stands: an unfinished file is not valid as a whole, yet the pieces it already
  // has should not be fetched again.
  return NS_OK;
}

// Streams

nsresult ovTorrentFolderCache::CheckFilesForStreams() {
  // Has each file cache check its data before the streams are first joined. OpenInputStream and
  // OpenOutputStream call it ahead of taking mLock themselves. Once mOpener exists the parts are
  // open and the check is skipped.
  std::vector<nsCOMPtr<ovIFileCache>> caches;
  {
    ovMutexLock lock(mLock);
    // A terminated cache answers its guard right after.
    if (mOpener || mTerminated) return NS_OK;
    // The copied references keep the file caches alive after mLock is released.
    caches = mFileCaches;
  }
  // Without mLock: a file whose local data is gone turns back into a
  // download, under the torrent map's lock, which comes before mLock.
  for (const nsCOMPtr<ovIFileCache>& cache : caches) {
    PRBool valid = PR_FALSE;
    // The answer in valid is not used; the call is made for its effect on a file whose data is
    // gone. Only a failed check stops the opening.
    nsresult rv = cache->Validate(OV_FILECACHE_VALIDATE_EXISTS, &valid);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// Joins the file caches' streams into one opener and makes one root synchronizer for reading and
// one for writing on top of it. The callers hold mLock and hand out clones of the roots. Each
// piece is made only if missing, so a call after a failure carries on from what was completed.
nsresult ovTorrentFolderCache::SetupStreams() {
  if (mInput && mOutput) return NS_OK;
  nsresult rv;
  if (!mOpener) {
    nsCOMPtr<ovIMultiplexedStreamOpener> opener = do_CreateInstance(OV_MUXSTREAMOPENER_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    // The joined streams use the same lock that GetLock hands to outside callers, so both exclude
    // each other.
    rv = opener->SetLockWrapper(mStreamLock);
    NS_ENSURE_SUCCESS(rv, rv);
    for (const nsCOMPtr<ovIFileCache>& cache : mFileCaches) {
      nsCOMPtr<nsIInputStream> input;
      rv = cache->OpenInputStream(0, getter_AddRefs(input));
      NS_ENSURE_SUCCESS(rv, rv);
      nsCOMPtr<nsIOutputStream> output;
      rv = cache->OpenOutputStream(0, getter_AddRefs(output));
      NS_ENSURE_SUCCESS(rv, rv);
      nsCOMPtr<ovIDataValidity> window;
      rv = cache->GetValidity(getter_AddRefs(window));
      NS_ENSURE_SUCCESS(rv, rv);
      PRUint64 length = 0;
      // The part's length comes from its window, so offsets in the joined stream match offsets in
      // the map.
      rv = window->GetLength(&length);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = opener->AddPart(input, output, length);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    // Stored only when all the parts are in; a failure halfway drops the local opener, and the
    // next call starts with a fresh one.
    mOpener = opener;
  }
  if (!mInput) {
    nsCOMPtr<ovIInputStreamSynchronizer> input = do_CreateInstance(OV_INPUTSTREAMSYNCHRONIZER_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = input->Init(mOpener);
    NS_ENSURE_SUCCESS(rv, rv);
    mInput = input;
  }
  if (!mOutput) {
    nsCOMPtr<ovIOutputStreamSynchronizer> output = do_CreateInstance(OV_OUTPUTSTREAMSYNCHRONIZER_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = output->Init(mOpener);
    NS_ENSURE_SUCCESS(rv, rv);
    mOutput = output;
  }
  return NS_OK;
}

// Returns from the method that uses it, so it needs a method with an nsresult result. mLock must
// be held, as mTerminated is read.
#define OV_ENSURE_NOT_TERMINATED()                                                     \
  do {                                                                                 \
    if (mTerminated) {                                                                 \
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Torrent folder cache is terminated"); \
      return NS_ERROR_ABORT;                                                           \
    }                                                                                  \
  } while (0)

// ovIFileCache

NS_IMETHODIMP ovTorrentFolderCache::GetIsTemporary(PRBool*) { return NS_ERROR_NOT_AVAILABLE; }
NS_IMETHODIMP ovTorrentFolderCache::AttachResource(ovIResource*) { return NS_ERROR_NOT_IMPLEMENTED; }
// Succeeds without doing anything; the termination flag is set through Invalidate and
// SetTermination.
NS_IMETHODIMP ovTorrentFolderCache::Terminate() { return NS_OK; }
NS_IMETHODIMP ovTorrentFolderCache::GetFile(nsILocalFile**) { return NS_ERROR_NOT_AVAILABLE; }
NS_IMETHODIMP ovTorrentFolderCache::Update(nsIFile*) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMETHODIMP ovTorrentFolderCache::OpenInputStream(PRUint64 aOffset, nsIInputStream** aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "_retval", NS_ERROR_INVALID_POINTER);
  *aResult = nullptr;
  nsresult rv = CheckFilesForStreams();
  NS_ENSURE_SUCCESS(rv, rv);
  // Taken only after the file check, which must run without it. The termination guard comes next,
  // because the cache may have been terminated in between.
  ovMutexLock lock(mLock);
  OV_ENSURE_NOT_TERMINATED();
  rv = SetupStreams();
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIInputStreamSynchronizer> clone;
  // Callers get a clone at their own offset, while the root stays in mInput for CloseRoot to act
  // on later.
  rv = mInput->Clone(PRInt64(aOffset), -1, getter_AddRefs(clone));
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = clone.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovTorrentFolderCache::OpenOutputStream(PRUint64 aOffset, nsIOutputStream** aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "_retval", NS_ERROR_INVALID_POINTER);
  *aResult = nullptr;
  nsresult rv = CheckFilesForStreams();
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  OV_ENSURE_NOT_TERMINATED();
  rv = SetupStreams();
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIOutputStreamSynchronizer> clone;
  // As for reading, the caller writes through a clone and the root stays here.
  rv = mOutput->Clone(aOffset, getter_AddRefs(clone));
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = clone.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovTorrentFolderCache::GetValidity(ovIDataValidity** aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "_retval", NS_ERROR_INVALID_POINTER);
  *aResult = nullptr;
  ovMutexLock lock(mLock);
  OV_ENSURE_NOT_TERMINATED();
  nsresult rv = BuildParts();
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = Validity().forget().take();
  return NS_OK;
}

// Returns the same map as GetValidity, only through another interface ID.
NS_IMETHODIMP ovTorrentFolderCache::SetValidityMapFile(ovIDataValidity** aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "_retval", NS_ERROR_INVALID_POINTER);
  *aResult = nullptr;
  ovMutexLock lock(mLock);
  OV_ENSURE_NOT_TERMINATED();
  nsresult rv = BuildParts();
  NS_ENSURE_SUCCESS(rv, rv);
  // The map file is attached already.
  static const nsIID kAltIID = OV_IDATAVALIDITY_ALT_IID;
  return Validity()->QueryInterface(kAltIID, reinterpret_cast<void**>(aResult));
}

NS_IMETHODIMP ovTorrentFolderCache::Validate(PRUint32 aLevel, PRBool* aValid) {
  NS_ENSURE_TRUE_LOGGED(aValid, "_retval", NS_ERROR_INVALID_POINTER);
  *aValid = PR_FALSE;
  std::vector<nsCOMPtr<ovIFileCache>> caches;
  {
    ovMutexLock lock(mLock);
    OV_ENSURE_NOT_TERMINATED();
    caches = mFileCaches;
  }
  // Without mLock: a file cache's check may take the torrent map's lock,
  // which comes before mLock.
  PRBool all = PR_TRUE;
  for (const nsCOMPtr<ovIFileCache>& cache : caches) {
    PRBool valid = PR_FALSE;
    nsresult rv = cache->Validate(aLevel, &valid);
    NS_ENSURE_SUCCESS(rv, rv);
    // An invalid file does not end the loop: the remaining file caches are still asked, as the
    // check can also change them. Only an error stops it.
    if (!valid) all = PR_FALSE;
  }
  *aValid = all;
  return NS_OK;
}

NS_IMETHODIMP ovTorrentFolderCache::AddObserver(ovIFileCacheObserver* aObserver) {
  NS_ENSURE_TRUE_LOGGED(aObserver, "aObserver", NS_ERROR_INVALID_POINTER);
  ovMutexLock lock(mLock);
  for (const auto& observer : mObservers) {
    // Adding the same observer pointer twice is refused, so one RemoveObserver call is enough to
    // take it off.
    if (observer == aObserver) return NS_ERROR_ALREADY_INITIALIZED;
  }
  mObservers.emplace_back(aObserver);
  return NS_OK;
}

NS_IMETHODIMP ovTorrentFolderCache::RemoveObserver(ovIFileCacheObserver* aObserver) {
  // Declared before the lock, so it is destroyed after the lock is released. If this was the last
  // reference, the observer's destructor then runs without mLock.
  nsCOMPtr<ovIFileCacheObserver> gone;
  ovMutexLock lock(mLock);
  for (auto it = mObservers.begin(); it != mObservers.end(); ++it) {
    if (*it == aObserver) {
      gone.swap(*it);
      mObservers.erase(it);
      return NS_OK;
    }
  }
  return NS_ERROR_NOT_AVAILABLE;
}

// The caller holds mLock. Clearing the handle lets PlanFlush schedule a new flush later.
void ovTorrentFolderCache::CancelFlush() {
  if (!mFlushTimer) return;
  mFlushTimer->Cancel();
  mFlushTimer = nullptr;
}

// Takes the observer off each file cache. A failure is logged and the loop goes on, so one bad
// cache does not leave the others observed; the first error is what is returned.
nsresult ovTorrentFolderCache::RemoveObservers() {
  nsresult first = NS_OK;
  for (size_t i = 0; i < mFileCaches.size(); ++i) {
    nsresult rv = mFileCaches[i]->RemoveObserver(mFileObserver);
    if (NS_FAILED(rv)) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Removing observer from particle #%d failed with rv=%08x", int(i),
                   unsigned(rv));
      if (NS_SUCCEEDED(first)) first = rv;
    }
  }
  return first;
}

// Works in three steps because of the lock order. Under mLock it sets the flag, drops the planned
// flush and closes the streams; without it, it invalidates the file caches. Under mLock again it
// detaches the map, and finally, holding only the map's lock, it marks the torrent's whole range
// as free.
NS_IMETHODIMP ovTorrentFolderCache::Invalidate(PRBool aTerminate) {
  std::vector<nsCOMPtr<ovIFileCache>> caches;
  nsCOMPtr<ovIDataValidity> validity;
  PRUint64 total = 0;
  {
    ovMutexLock lock(mLock);
    OV_ENSURE_NOT_TERMINATED();
    // Set first, so that stream and validity requests arriving while mLock is released below are
    // already refused when the cache is to be terminated.
    mTerminated = aTerminate;
    // A flush still planned would save a map that is about to be detached.
    CancelFlush();
    nsresult rv;
    if (mInput) {
      rv = mInput->CloseRoot();
      NS_ENSURE_SUCCESS(rv, rv);
    }
    if (mOutput) {
      rv = mOutput->CloseRoot();
      NS_ENSURE_SUCCESS(rv, rv);
    }
    caches = mFileCaches;
    // Copied because the last step runs without mLock.
    total = mTotalSize;
  }
  // The file caches and the map's lock are taken without mLock: the map's
  // lock comes first.
  for (const nsCOMPtr<ovIFileCache>& cache : caches) {
    nsresult rv = cache->Invalidate(aTerminate);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  {
    ovMutexLock lock(mLock);
    nsresult rv = BuildParts();
    NS_ENSURE_SUCCESS(rv, rv);
    // The observers come off only after the file caches were invalidated, so news sent during that
    // step still reaches OnDataInvalidated.
    RemoveObservers();
    validity = Validity();
    // Detached from its file, which goes; the map stays for the streams.
    rv = validity->LoadFromFile(nullptr);
    NS_ENSURE_SUCCESS(rv, rv);
    // Otherwise a new folder cache for this torrent could take over a map that no longer has a
    // file.
    ForgetMap(validity);
    if (mListening) validity->RemoveListener(mMapListener);
    mListening = false;
  }
  // Keeps the map locked while its range is set free, until the method returns.
  nsCOMPtr<nsISupports> dataLock;
  nsresult rv = validity->GetLockWrapper(getter_AddRefs(dataLock));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = validity->SetState(0, 0, 0, total, ovIDataValidity::STATE_FREE);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Flushes the written data at once but puts off saving the map by kFlushDelay. Calls made while a
// save is planned add no second timer, so a burst of writes leads to one save.
NS_IMETHODIMP ovTorrentFolderCache::PlanFlush() {
  ovMutexLock lock(mLock);
  nsresult rv;
  if (mOutput) {
    rv = mOutput->Flush();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (mFlushTimer) return NS_OK;
  nsCOMPtr<ovITimer> timer = do_GetService(OV_TIMER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovITimerHandle> handle;
  // The timer is to call back on the current thread's event queue, so PlanFlush has to be called
  // from a thread that has one.
  rv = timer->ScheduleOnTimer(kFlushDelay, NS_CURRENT_EVENTQ, this, getter_AddRefs(handle));
  NS_ENSURE_SUCCESS(rv, rv);
  mFlushTimer = handle;
  return NS_OK;
}

NS_IMETHODIMP ovTorrentFolderCache::IsTerminated(PRBool* aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "_retval", NS_ERROR_INVALID_POINTER);
  ovMutexLock lock(mLock);
  *aResult = mTerminated;
  return NS_OK;
}

NS_IMETHODIMP ovTorrentFolderCache::SetTermination(PRBool aTerminated) {
  ovMutexLock lock(mLock);
  mTerminated = aTerminated;
  return NS_OK;
}

// ovITimerCallback: the planned flush.

NS_IMETHODIMP ovTorrentFolderCache::OnTimer(const char*, nsISupports*) {
  {
    ovMutexLock lock(mLock);
    // Cleared before the save starts, so that a PlanFlush arriving during the save schedules
    // another one for the newer changes.
    mFlushTimer = nullptr;
  }
  nsCOMPtr<ovIDataValidity> validity = Validity();
  // There is nothing to save when no map has been built.
  if (!validity) return NS_OK;
  // Off mLock: readers and writers do not wait for the save.
  nsresult rv = validity->Flush();
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// ovIDataValidityListener: the torrent's completion.

NS_IMETHODIMP ovTorrentFolderCache::OnValidityChanged(ovIDataValidity* aValidity, PRUint64, PRUint64,
                                                      PRUint32 aState) {
  // Only a range that became validated can complete the torrent, so other changes are dropped
  // without asking the map or taking mLock.
  if (aState != ovIDataValidity::STATE_VALIDATED || !aValidity) return NS_OK;
  PRUint32 state = 0;
  nsresult rv = aValidity->GetState(&state);
  NS_ENSURE_SUCCESS(rv, rv);
  // This is the state of the map as a whole, not of the changed range; until the last byte is
  // validated it differs and nothing more is done.
  if (state != ovIDataValidity::STATE_VALIDATED) return NS_OK;
  ovMutexLock lock(mLock);
  // Makes the completion run once: a notice arriving after an earlier one, or after Invalidate,
  // finds the listener already off.
  if (!mListening) return NS_OK;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Torrent is complete, its map is no longer kept");
  // A flush planned earlier has no map file left to save to.
  CancelFlush();
  RemoveObservers();
  nsCOMPtr<ovIDataValidity> validity = Validity();
  rv = validity->LoadFromFile(nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  // A folder cache made later for this torrent must not take over the detached map.
  ForgetMap(validity);
  validity->RemoveListener(mMapListener);
  mListening = false;
  // The roots are closed, but mInput, mOutput and mOpener are kept, so SetupStreams does not build
  // them again for a later open.
  if (mInput) {
    rv = mInput->CloseRoot();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (mOutput) {
    rv = mOutput->CloseRoot();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// ovIFileCacheObserver: a file cache's news lifts its termination.

NS_IMETHODIMP ovTorrentFolderCache::OnDataComplete(ovIResource*, ovIFileCache* aCache) {
  NS_ENSURE_TRUE_LOGGED(aCache, "aCache", NS_ERROR_INVALID_POINTER);
  // The observer passes the cache that sent the news, so the flag is lifted on that file cache
  // alone and not on this folder cache.
  nsresult rv = aCache->SetTermination(PR_FALSE);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovTorrentFolderCache::OnDataInvalidated(ovIResource*, ovIFileCache* aCache) {
  NS_ENSURE_TRUE_LOGGED(aCache, "aCache", NS_ERROR_INVALID_POINTER);
  nsresult rv = aCache->SetTermination(PR_FALSE);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// ovIDataValidityProvider

NS_IMETHODIMP ovTorrentFolderCache::GetContextValidity(nsISupports* aContext, ovIDataValidity** aResult) {
  NS_ENSURE_TRUE_LOGGED(aContext, "aContext", NS_ERROR_INVALID_POINTER);
  NS_ENSURE_TRUE_LOGGED(aResult, "_retval", NS_ERROR_INVALID_POINTER);
  nsCOMPtr<ovIDataValidity> validity = Validity();
  // The map is missing until BuildParts has run. The file caches ask a WindowMaker instead, which
  // holds the map itself and does not depend on this object.
  NS_ENSURE_TRUE_LOGGED(validity, "mValidity", NS_ERROR_NOT_AVAILABLE);
  PRUint64 offset = 0, size = 0;
  nsresult rv = ReadRangeContext(aContext, &offset, &size);
  NS_ENSURE_SUCCESS(rv, rv);
  return validity->CreateSubValidity(offset, size, aResult);
}

// ovIAutoLockWrapper: only the stream lock is handed out.

NS_IMETHODIMP ovTorrentFolderCache::GetLock(PRLock** aLock) { return mStreamLock->GetLock(aLock); }
NS_IMETHODIMP ovTorrentFolderCache::SetLock(PRLock*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovTorrentFolderCache::Lock() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovTorrentFolderCache::Unlock() { return NS_ERROR_NOT_IMPLEMENTED; }
