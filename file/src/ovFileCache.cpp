/*
 * Keeps one file's data on disk and its database record in step, from the partial download to the
 * finished file under its final name. Input and output streams go through one shared opener, a
 * validity map says which byte ranges are there, and the FileLocalInfo record holds the paths and
 * the IsLocal flag. When the map reports its whole length validated, the completion saves the map,
 * moves the download onto a reserved name and makes the record local, in an order a later set-up
 * can resume. mLock guards this state. The map's data lock ranks before mLock, so code that needs
 * both lets mLock go while it waits and then looks at the state again. One of the Init methods has
 * to run first, because the paths and IsLocal are read from the record it finds or creates.
 */
#include "ovFileCache.h"

#include <prio.h>
#include <prtime.h>

#include <atomic>
#include <string>

#include "core/static/ovRandomHelpers.h"
#include "database/src/ovDatabaseDataSource.h"
#include "file/src/ovDataValidity.h"
#include "file/src/ovStreamLock.h"
#include "nsComponentManagerUtils.h"
#include "nsIDirectoryService.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsIMIMEService.h"
#include "nsIProperties.h"
#include "nsISimpleEnumerator.h"
#include "nsIStorageStream.h"
#include "nsIVariant.h"
#include "nsVariant.h"
#include "nsMemory.h"
#include "nsIWeakReferenceUtils.h"
#include "nsServiceManagerUtils.h"
#include "ovFilePathSegment.h"
#include "ovIBasicTypeConverterService.h"
#include "ovIBinaryStorage.h"
#include "ovIDatabaseDataSource.h"
#include "ovIDatabaseService.h"
#include "ovIDateTime.h"
#include "ovIDirectoryProvider.h"
#include "ovIHexConverter.h"
#include "ovILocalDataCacheManager.h"
#include "ovIResourceDesc.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceFactory.h"
#include "ovIResourceQuery.h"
#include "ovIResourceValueList.h"
#include "ovITimer.h"
#include "ovLog.h"
#include "plevent.h"
#include "resource/src/ovResourceQuery.h"

#define OV_LOG_MODULE "datacache"

// Reads mName and mId, so it works inside the cache's methods alone. The format has to be a string
// literal, since the resource suffix is pasted onto it at compile time.
#define OV_LOG_CACHE(_format, ...) \
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, _format ", resource %s(%s)", ##__VA_ARGS__, mName.get(), mId.get())

// Returns from the enclosing method, and reads mTerminated, so it belongs after mLock is taken.
// The do-while makes it one statement that can stand under an if without braces.
#define OV_ENSURE_NOT_TERMINATED()                                                 \
  do {                                                                             \
    if (mTerminated) {                                                             \
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "File cache is terminated");        \
      return NS_ERROR_ABORT;                                                       \
    }                                                                              \
  } while (0)

// The expression is evaluated once and its own code is returned unchanged, so callers can still
// tell NS_ERROR_NOT_AVAILABLE from a real failure. As it returns, locks and write batches declared
// earlier are released by their destructors.
#define OV_ENSURE_OK(_rv, _what)                                                                         \
  do {                                                                                                   \
    nsresult _ov_rv = (_rv);                                                                             \
    if (NS_FAILED(_ov_rv)) {                                                                             \
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "%s failed, result 0x%08x", _what, unsigned(_ov_rv));     \
      return _ov_rv;                                                                                     \
    }                                                                                                    \
  } while (0)

namespace {

const char kFileLocalInfoType[] = "FileLocalInfo_Metadata";
// Lists nested deeper than this are taken as a loop of lists.
constexpr int kMaxListDepth = 64;

// What the cache registers with its map: forwards to the cache while it
// lives, holding it only weakly.
class MapListener final : public ovIDataValidityListener {
 public:
  NS_DECL_ISUPPORTS
  explicit MapListener(nsIWeakReference* aCache) : mCache(aCache) {}
  NS_IMETHOD OnValidityChanged(ovIDataValidity* aValidity, PRUint64 aOffset, PRUint64 aLength,
                               PRUint32 aState) override {
    // The strong reference got here keeps the cache alive until the forwarded call is over. Once
    // the cache is gone the answer is NS_OK, so the map sees no failing listener.
    nsCOMPtr<ovIDataValidityListener> cache = do_QueryReferent(mCache);
    if (!cache) return NS_OK;
    return cache->OnValidityChanged(aValidity, aOffset, aLength, aState);
  }

 private:
  // Private, so that the object ends through Release and cannot be put on the stack or deleted
  // directly.
  ~MapListener() = default;
  nsCOMPtr<nsIWeakReference> mCache;
};

NS_IMPL_THREADSAFE_ISUPPORTS1(MapListener, ovIDataValidityListener)

// The posted notification of observers.
struct NotifyEvent {
  // Has to stay the first member: the queue hands back a pointer to it, and HandleNotify and
  // DestroyNotify cast that pointer to the whole NotifyEvent.
  PLEvent mEvent;
  // A strong reference: the cache outlives its last outside user until the event has been handled
  // or destroyed.
  nsCOMPtr<ovIFileCache> mCache;
  nsCOMPtr<ovIResource> mResource;
  // The list as it was when the event was made. An observer removed between the posting and the
  // handling is still called, and is kept alive for it.
  std::vector<nsCOMPtr<ovIFileCacheObserver>> mObservers;
  // 0 tells that the data is complete; 1, as Invalidate passes it, that the data was invalidated.
  PRUint32 mKind;
};

// Runs from the event queue without mLock, so an observer may call back into the cache. What the
// observers return is ignored, and one that fails does not keep the next from being told.
void* HandleNotify(PLEvent* aEvent) {
  auto* event = reinterpret_cast<NotifyEvent*>(aEvent);
  for (const auto& observer : event->mObservers) {
    if (event->mKind == 0)
      observer->OnDataComplete(event->mResource, event->mCache);
    else
      observer->OnDataInvalidated(event->mResource, event->mCache);
  }
  return nullptr;
}

// Drops the references to cache, resource and observers along with the event.
void DestroyNotify(PLEvent* aEvent) { delete reinterpret_cast<NotifyEvent*>(aEvent); }

// PR_TRUE asks for symbolic links to be followed.
nsresult NewFile(const nsACString& aPath, nsILocalFile** aResult) {
  return NS_NewNativeLocalFile(aPath, PR_TRUE, aResult);
}

// Creation and modification times of a file, read from an open
// descriptor, and its size.
nsresult ReadFileInfo(nsIFile* aFile, PRTime* aCreated, PRTime* aModified, PRInt64* aSize) {
  nsCString path;
  nsresult rv = aFile->GetNativePath(path);
  if (NS_FAILED(rv)) return rv;
  // Opening for reading also shows that the file can be read. Whatever the reason for a failed
  // open, lacking permission included, the caller gets "not found", which CheckLocalFile passes on
  // as lost data.
  PRFileDesc* fd = PR_Open(path.get(), PR_RDONLY, 0);
  if (!fd) return NS_ERROR_FILE_NOT_FOUND;
  PRFileInfo64 info;
  PRStatus status = PR_GetOpenFileInfo64(fd, &info);
  // Closed before the status is looked at, so the failing path does not leak the descriptor.
  PR_Close(fd);
  if (status != PR_SUCCESS) return NS_ERROR_FAILURE;
  // Each output may be null when the caller has no use for it.
  if (aCreated) *aCreated = info.creationTime;
  if (aModified) *aModified = info.modifyTime;
  if (aSize) *aSize = info.size;
  return NS_OK;
}

// PRTime counts microseconds, so the division drops the fraction: 5,100,000 and 5,900,000 both
// give 5 and compare as equal.
PRInt64 WholeSeconds(PRTime aTime) { return aTime / PR_USEC_PER_SEC; }

// Whether a regular file is there, and its size (when aSize is given).
bool SizeOf(nsIFile* aFile, PRInt64* aSize) {
  // On false aSize is left as it was, so callers have to test the result before the size: an empty
  // file gives true and 0, a missing one or a directory gives false.
  nsCString path;
  if (!aFile || NS_FAILED(aFile->GetNativePath(path))) return false;
  PRFileInfo64 info;
  if (PR_GetFileInfo64(path.get(), &info) != PR_SUCCESS || info.type != PR_FILE_FILE) return false;
  if (aSize) *aSize = info.size;
  return true;
}

// One hook for the whole process, shared by every cache. It is atomic because it is read during
// completions while another thread may be setting it.
std::atomic<ovFileCache::StepHook> gCompletionStepHook{nullptr};

// Called between the steps of a completion, with mLock held.
void CompletionStep(const char* aStep) {
  if (ovFileCache::StepHook hook = gCompletionStepHook.load(std::memory_order_acquire)) hook(aStep);
}

// A hash comes either as a storage stream holding its bytes or as plain text. An object of another
// kind is refused, while a variant that holds no object, or a null one, is read as text.
nsresult HashTextOfVariant(nsIVariant* aHash, nsACString& aText) {
  nsCOMPtr<nsISupports> object;
  if (NS_SUCCEEDED(aHash->GetAsISupports(getter_AddRefs(object))) && object) {
    nsCOMPtr<nsIStorageStream> storage = do_QueryInterface(object);
    NS_ENSURE_TRUE_LOGGED(storage, "storage", NS_ERROR_INVALID_ARG);
    nsresult rv;
    nsCOMPtr<ovIBasicTypeConverterService> converter = do_GetService(OV_BASICTYPECONVERTERSERVICE_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    return converter->BinaryToString(storage, aText);
  }
  return aHash->GetAsACString(aText);
}

// Turns raw hash bytes, which may hold zeros or path separators, into text fit for file names and
// log lines.
nsresult HexOf(const nsACString& aBytes, nsACString& aHex) {
  nsresult rv;
  nsCOMPtr<ovIHexConverter> hex = do_GetService(OV_HEXCONVERTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return hex->Encode(reinterpret_cast<const PRUint8*>(aBytes.BeginReading()), aBytes.Length(), aHex);
}

}  // namespace

// The stream lock exists from the start and stays the same for the cache's life: the opener gets
// it in EnsureOpener and GetLock hands it out.
ovFileCache::ovFileCache() : mStreamLock(new ovStreamLock()) {}

ovFileCache::~ovFileCache() {
  // A window listens to its parent map while it has listeners, and each
  // holds the other: the window must not keep this cache's listener.
  ovMutexLock lock(mLock);
  StopListening();
}

NS_IMETHODIMP ovFileCache::QueryInterface(REFNSIID aIID, void** aInstancePtr) {
  if (!aInstancePtr) return NS_ERROR_NULL_POINTER;
  static const nsIID kDataCacheIID = OV_IDATACACHE_IID;
  nsISupports* found = nullptr;
  // A request for nsISupports skips the search and is answered by ovWeakReferenceSupport below,
  // because several of the interface bases carry an nsISupports of their own and a COM object must
  // show one identity.
  if (aIID.Equals(kDataCacheIID))
    found = static_cast<ovIFileCache*>(this);
  else if (!aIID.Equals(NS_GET_IID(nsISupports)))
    found = ns_impl::FindInterface<ovFileCache, ovIFileCache, ovITemporaryFileCache, ovIDataValidityListener,
                                   ovIAutoLockWrapper, ovITimerCallback, ovIFileCacheDataSync>(this, aIID);
  if (found) return ns_impl::FinishQuery(found, aInstancePtr);
  return ovWeakReferenceSupport::QueryInterface(aIID, aInstancePtr);
}

// Initialisation and binding

nsresult ovFileCache::BindResource(ovIResource* aResource) {
  // Takes the lock for outside callers. InitWithResource and AttachResource hold it already and
  // call the Locked form directly.
  ovMutexLock lock(mLock);
  return BindResourceLocked(aResource);
}

nsresult ovFileCache::BindResourceLocked(ovIResource* aResource) {
  NS_ENSURE_TRUE_LOGGED(aResource, "resource", NS_ERROR_NULL_POINTER);
  mResource = aResource;
  mIsTemporary = false;
  nsCOMPtr<ovIResource> metadata;
  OV_ENSURE_OK(aResource->GetMetadata(getter_AddRefs(metadata)), "Reading the resource's metadata");
  mMetadata = metadata;
  nsCString id;
  // Id and name serve the log lines, so a failed read is no error and keeps the earlier value,
  // such as the "Hash:" id of a cache that was temporary.
  if (NS_SUCCEEDED(aResource->GetId(id))) mId = id;
  nsCString name;
  if (NS_SUCCEEDED(aResource->GetProperty(NS_LITERAL_CSTRING("Name"), name))) mName = name;
  return NS_OK;
}

// Looks the record up by hash and creates it when there is none. Only NS_ERROR_NOT_AVAILABLE leads
// to a new record; another failure is returned, so a database error does not produce a second
// record for the same hash. A resource with an empty hash fails when no aHash is given:
// FindLocalInfo finds nothing and NewLocalInfo refuses an empty hash.
nsresult ovFileCache::InitWithResource(ovIResource* aResource, const nsACString* aHash) {
  if (!aResource) return NS_ERROR_NULL_POINTER;
  ovMutexLock lock(mLock);
  nsresult rv = BindResourceLocked(aResource);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = FindLocalInfo(aHash);
  if (rv == NS_ERROR_NOT_AVAILABLE) rv = CreateLocalInfo();
  OV_ENSURE_OK(rv, "Finding the local information");
  return NS_OK;
}

nsresult ovFileCache::InitWithHash(nsIVariant* aHash) {
  if (!aHash) return NS_ERROR_NULL_POINTER;
  ovMutexLock lock(mLock);
  mIsTemporary = true;
  nsCString text;
  OV_ENSURE_OK(HashTextOfVariant(aHash, text), "Reading the hash");
  // Set before the look-up, since FindLocalInfo and NewLocalInfo get a temporary cache's hash from
  // here through HashText.
  mHash = text;
  nsresult rv = FindLocalInfo();
  if (rv == NS_ERROR_NOT_AVAILABLE) rv = CreateLocalInfo();
  OV_ENSURE_OK(rv, "Finding the local information");
  // Hex, not the raw bytes: the id goes into log lines.
  nsCString hex;
  HexOf(text, hex);
  mId = NS_LITERAL_CSTRING("Hash:");
  mId.Append(hex);
  return NS_OK;
}

// A temporary cache answers with the hash it was initialised with, a bound one with the resource's
// property. AttachResource compares the resource's hash with the record's before it switches from
// the first to the second.
nsresult ovFileCache::HashText(nsACString& aText) {
  if (mIsTemporary || !mResource) {
    aText = mHash;
    return NS_OK;
  }
  return mResource->GetProperty(NS_LITERAL_CSTRING("Hash"), aText);
}

nsresult ovFileCache::FindLocalInfo(const nsACString* aHash) {
  nsCString hash;
  if (aHash) {
    hash.Assign(*aHash);
  } else {
    OV_ENSURE_OK(HashText(hash), "Reading the hash");
  }
  // An empty hash identifies no record. Answering "not available" without asking the manager keeps
  // files without a hash from sharing one.
  if (hash.IsEmpty()) return NS_ERROR_NOT_AVAILABLE;
  nsresult rv;
  nsCOMPtr<ovILocalDataCacheManager> manager = do_GetService(OV_LOCALDATACACHEMANAGER_CONTRACTID, &rv);
  OV_ENSURE_OK(rv, "Getting the local data cache manager");
  nsCOMPtr<nsIWritableVariant> hashVariant = new nsVariant();
  rv = hashVariant->SetAsACString(hash);
  OV_ENSURE_OK(rv, "Holding the hash");
  nsCOMPtr<ovIResource> info;
  rv = manager->GetLocalInfoByHash(hashVariant, getter_AddRefs(info));
  if (rv == NS_ERROR_NOT_AVAILABLE) return rv;
  OV_ENSURE_OK(rv, "Looking the local information up");
  // A look-up that succeeds without a record counts as "not available" too, so the callers have
  // one code to test for.
  NS_ENSURE_TRUE_LOGGED(info, "info", NS_ERROR_NOT_AVAILABLE);
  mFileLocalInfo = info;
  return NS_OK;
}

// mFileLocalInfo is set after the store has succeeded, so a failure leaves the cache without a
// record instead of with one that was not stored.
nsresult ovFileCache::CreateLocalInfo() {
  nsCOMPtr<ovIResource> info;
  nsresult rv = NewLocalInfo(getter_AddRefs(info));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = StoreLocalInfo(info);
  NS_ENSURE_SUCCESS(rv, rv);
  mFileLocalInfo = info;
  return NS_OK;
}

// Builds the record in memory and gives it its hash; storing it is left to the caller.
// CreateLocalInfo stores at once, while Update waits until the other properties are written.
// aHash, when given, is used in place of HashText.
nsresult ovFileCache::NewLocalInfo(ovIResource** aResult, const nsACString* aHash) {
  nsresult rv;
  // A binary value's text is its bytes: the hash is set as text, without
  // a storage object made of it and read back.
  nsCString hash;
  if (aHash) {
    hash.Assign(*aHash);
  } else {
    OV_ENSURE_OK(HashText(hash), "Reading the hash");
  }
  NS_ENSURE_TRUE_LOGGED(!hash.IsEmpty(), "!(hashValue.IsEmpty())", NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIResourceFactory> factory = do_GetService(OV_RESOURCEFACTORY_CONTRACTID, &rv);
  OV_ENSURE_OK(rv, "Getting the resource factory");
  nsCOMPtr<ovIResource> info;
  OV_ENSURE_OK(factory->CreateResourceByName(NS_LITERAL_CSTRING(OV_RESOURCE_NS),
                                             NS_LITERAL_CSTRING(kFileLocalInfoType), getter_AddRefs(info)),
               "Creating the local information");
  OV_ENSURE_OK(info->SetProperty(NS_LITERAL_CSTRING("Hash"), hash), "Setting the local information's hash");
  *aResult = info.forget().take();
  return NS_OK;
}

// A collector, when set, is offered the record first. NS_ERROR_NOT_AVAILABLE from it means that it
// does not take the record, which then goes to the data source. Another failure is returned,
// without a second attempt through the database.
nsresult ovFileCache::StoreLocalInfo(ovIResource* aInfo) {
  if (mLocalInfoCollector) {
    nsresult rv = mLocalInfoCollector->KeepLocalInfo(aInfo);
    if (rv != NS_ERROR_NOT_AVAILABLE) {
      OV_ENSURE_OK(rv, "Handing the local information to the import");
      return NS_OK;
    }
  }
  nsresult rv;
  nsCOMPtr<ovIDatabaseDataSource> source = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID, &rv);
  OV_ENSURE_OK(rv, "Getting the data source");
  OV_ENSURE_OK(source->Persist(aInfo), "Storing the local information");
  return NS_OK;
}

// Passing null makes StoreLocalInfo write to the data source again.
void ovFileCache::SetLocalInfoCollector(ovILocalInfoCollector* aCollector) {
  ovMutexLock lock(mLock);
  mLocalInfoCollector = aCollector;
}

// Metadata helpers

nsresult ovFileCache::ReadIsLocal(PRBool* aIsLocal) {
  *aIsLocal = PR_FALSE;
  // IsLocal decides which file is opened and which paths are valid, so a cache without a record
  // gets an error here and not a default of false.
  NS_ENSURE_TRUE_LOGGED(mFileLocalInfo, "mFileLocalInfo", NS_ERROR_UNEXPECTED);
  OV_ENSURE_OK(mFileLocalInfo->GetBoolProperty(NS_LITERAL_CSTRING("IsLocal"), aIsLocal), "Reading IsLocal");
  return NS_OK;
}

// Without a resource the answer is 0 with success. Callers must not take that for an empty file:
// Validate tests mIsTemporary before it treats size 0 as one.
nsresult ovFileCache::ReadSize(PRInt64* aSize) {
  *aSize = 0;
  if (!mResource) return NS_OK;
  OV_ENSURE_OK(mResource->GetInt64Property(NS_LITERAL_CSTRING("Size"), aSize), "Reading Size");
  return NS_OK;
}

nsresult ovFileCache::SetLocalInfoText(const char* aProperty, const nsACString& aValue) {
  NS_ENSURE_TRUE_LOGGED(mFileLocalInfo, "mFileLocalInfo", NS_ERROR_UNEXPECTED);
  // The property name doubles as the text of the log line. nsDependentCString wraps the pointer
  // without copying it, so the name has to outlive the call, as a literal does.
  OV_ENSURE_OK(mFileLocalInfo->SetProperty(nsDependentCString(aProperty), aValue), aProperty);
  return NS_OK;
}

// An empty path makes GetPathFile derive and record a new one at the next need. Validate and
// Invalidate call this inside a WriteBatch, so the three changes are written together.
nsresult ovFileCache::ClearPaths() {
  for (const char* property : {"DownloadPath", "MapFilePath", "LocalPath"}) {
    nsresult rv = SetLocalInfoText(property, EmptyCString());
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// Needs mFileLocalInfo set, which the callers have made sure of by reading or writing the record
// before. Invalidate passes 0 to wipe a recorded time.
nsresult ovFileCache::SetTime(const char* aProperty, PRTime aTime) {
  nsresult rv;
  nsCOMPtr<ovIDateTime> time = do_CreateInstance(OV_DATETIME_CONTRACTID, &rv);
  OV_ENSURE_OK(rv, "Creating a date-time");
  OV_ENSURE_OK(time->SetTime(aTime), "Setting a date-time");
  OV_ENSURE_OK(mFileLocalInfo->SetDateTimeProperty(nsDependentCString(aProperty), time), aProperty);
  return NS_OK;
}

// Records the times that CheckLocalFile later compares with the disk. It has to follow the last
// change to the file, or the next validation would take the file for modified.
nsresult ovFileCache::RecordTimes(nsIFile* aFile) {
  PRTime created = 0;
  PRTime modified = 0;
  nsresult rv = ReadFileInfo(aFile, &created, &modified, nullptr);
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Reading the file's times failed, result 0x%08x", unsigned(rv));
    return NS_ERROR_FAILURE;
  }
  rv = SetTime("LocalCreated", created);
  NS_ENSURE_SUCCESS(rv, rv);
  return SetTime("LocalModified", modified);
}

// Paths

nsresult ovFileCache::Directory(const char* aKey, bool aCreate, nsILocalFile** aResult) {
  nsresult rv;
  nsCOMPtr<nsIProperties> directories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID, &rv);
  OV_ENSURE_OK(rv, "Getting the directory service");
  nsCOMPtr<nsIFile> base;
  OV_ENSURE_OK(directories->Get(aKey, NS_GET_IID(nsIFile), getter_AddRefs(base)), aKey);
  nsCOMPtr<nsIFile> directory;
  // The append below changes the object in place. Working on a clone leaves the directory
  // service's object alone and keeps the plain base for the check that follows.
  OV_ENSURE_OK(base->Clone(getter_AddRefs(directory)), "Cloning the directory");
  rv = AppendSubFolders(directory);
  NS_ENSURE_SUCCESS(rv, rv);
  // Only a folder below the base may be made or used.
  PRBool same = PR_FALSE;
  // Without subfolders the directory is the base itself and needs no check. A failing comparison
  // counts as different, so the check runs in that case too.
  if (NS_FAILED(base->Equals(directory, &same)) || !same) {
    rv = ovFilePathSegment::CheckInside(base, directory);
    if (NS_FAILED(rv)) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Path outside its base refused, resource %s(%s)", mName.get(),
                   mId.get());
      return rv;
    }
  }
  if (aCreate) {
    rv = directory->Create(nsIFile::DIRECTORY_TYPE, kFolderMode);
    // A folder that exists already is the normal case from the second file on; other failures are
    // returned.
    if (rv != NS_ERROR_FILE_ALREADY_EXISTS) OV_ENSURE_OK(rv, "Creating the directory");
  }
  nsCOMPtr<nsILocalFile> local = do_QueryInterface(directory, &rv);
  OV_ENSURE_OK(rv, "Directory as local file");
  *aResult = local.forget().take();
  return NS_OK;
}

// Finds one list that has the resource among its items. AppendSubFolders calls it again with the
// list it found, and so climbs from the innermost list outwards until NS_ERROR_NOT_AVAILABLE says
// there is no further one.
nsresult ovFileCache::ContainingList(ovIResource* aResource, ovIResource** aResult) {
  *aResult = nullptr;
  nsresult rv;
  nsCOMPtr<ovIResourceDescManager> manager = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // A plain query on the lists' "Item" values: the list query matches
  // items of the list's item type (File) only, and a list inside a list is
  // no File.
  nsCOMPtr<ovIResourceQuery> query;
  nsCOMPtr<ovIQueryClause> root;
  rv = OV_NewResourceQueryOfType(manager, NS_LITERAL_CSTRING("FileList"), getter_AddRefs(query),
                                  getter_AddRefs(root));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString id;
  rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = root->AddCondition(NS_LITERAL_CSTRING("Item"), OV_QUERY_EQUAL, id);
  NS_ENSURE_SUCCESS(rv, rv);
  // One list is enough, as a path follows a single chain. For a resource held by several lists the
  // first result decides the folder.
  query->SetLimit(1);
  nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISimpleEnumerator> results;
  rv = database->ExecuteQuery(query, getter_AddRefs(results));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool more = PR_FALSE;
  if (NS_FAILED(results->HasMoreElements(&more)) || !more) return NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<nsISupports> next;
  rv = results->GetNext(getter_AddRefs(next));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> list = do_QueryInterface(next);
  if (!list) return NS_ERROR_NOT_AVAILABLE;
  *aResult = list.forget().take();
  return NS_OK;
}

// Adds the folders below the base: the sharer's name, the lists from the outermost in, then the
// relative path. With plain names, a file shared by P, held by list B that lies in list A, with
// the relative path x/y, goes to P/A/B/x/y. A cache without a resource gets the relative path
// alone.
nsresult ovFileCache::AppendSubFolders(nsIFile* aDirectory) {
  if (mResource) {
    // The sharer's folder.
    if (mMetadata) {
      nsCOMPtr<ovIResourceValueList> sharers;
      PRUint32 count = 0;
      // A resource with no sharer simply gets no such folder. Of several sharers the first gives
      // the name, and one that is recorded but cannot be read is an error, since leaving its
      // folder out would put the file somewhere else.
      if (NS_SUCCEEDED(mMetadata->GetPropertyValues(NS_LITERAL_CSTRING("SharedBy"), getter_AddRefs(sharers))) &&
          sharers && NS_SUCCEEDED(sharers->GetCount(&count)) && count > 0) {
        nsCString peerId;
        OV_ENSURE_OK(sharers->GetValue(0, peerId), "Reading SharedBy");
        nsresult rv;
        nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID, &rv);
        OV_ENSURE_OK(rv, "Getting the database service");
        nsCOMPtr<ovIResource> peer;
        OV_ENSURE_OK(database->GetResource(peerId, getter_AddRefs(peer)), "Reading the sharer");
        NS_ENSURE_TRUE_LOGGED(peer, "peer", NS_ERROR_UNEXPECTED);
        nsCString name;
        OV_ENSURE_OK(peer->GetProperty(NS_LITERAL_CSTRING("Name"), name), "Reading the sharer's name");
        OV_ENSURE_OK(ovFilePathSegment::Append(aDirectory, name), "Sharer folder");
      }
    }
    // The lists holding the resource, outermost first.
    std::vector<nsCString> lists;
    std::vector<nsCString> seen;
    nsCOMPtr<ovIResource> current = mResource;
    for (int depth = 0; depth < kMaxListDepth; ++depth) {
      nsCOMPtr<ovIResource> list;
      nsresult rv = ContainingList(current, getter_AddRefs(list));
      if (rv == NS_ERROR_NOT_AVAILABLE) break;
      OV_ENSURE_OK(rv, "Finding the containing list");
      nsCString id;
      list->GetId(id);
      bool loop = false;
      // Ends a circle of lists. With the file in A, A in B and B in A, the loop gathers A, then B,
      // meets A again and stops, which gives the folders B/A.
      for (const nsCString& earlier : seen) loop = loop || earlier.Equals(id);
      if (loop) break;
      seen.push_back(id);
      nsCString name;
      OV_ENSURE_OK(list->GetProperty(NS_LITERAL_CSTRING("Name"), name), "Reading the list's name");
      lists.push_back(name);
      current = list;
    }
    // The climb gathered the innermost list first, so the names are appended in reverse.
    for (auto it = lists.rbegin(); it != lists.rend(); ++it)
      OV_ENSURE_OK(ovFilePathSegment::Append(aDirectory, *it), "List folder");
  }
  std::vector<nsCString> segments;
  OV_ENSURE_OK(ovFilePathSegment::FromRelativePath(mRelativePath, segments), "Relative path");
  // Appended one by one: AppendNative takes a single path element, not a path with separators.
  for (const nsCString& segment : segments) OV_ENSURE_OK(aDirectory->AppendNative(segment), "Relative folder");
  return NS_OK;
}

// The hash in hex is the base name for partial and map files, and for the final file when the
// resource has no name.
nsresult ovFileCache::HashName(nsACString& aName) {
  nsCString hash;
  nsresult rv = NS_OK;
  if (mResource)
    rv = mResource->GetProperty(NS_LITERAL_CSTRING("Hash"), hash);
  else if (mFileLocalInfo)
    rv = mFileLocalInfo->GetProperty(NS_LITERAL_CSTRING("Hash"), hash);
  else
    hash = mHash;
  aName.Truncate();
  if (NS_SUCCEEDED(rv) && !hash.IsEmpty()) HexOf(hash, aName);
  // A missing hash, or one that could not be converted, gives a random name. It differs from call
  // to call, so it identifies a file only because DerivePath records the whole path.
  if (aName.IsEmpty()) return OV_GenerateRandomHexString(aName, 8);
  return NS_OK;
}

// Tries the sources in order: "ovtmp" for a cache without a resource of its own, then
// OriginalExtension, then the main extension of the MIME type. An unknown MIME type is no error
// and gives an empty extension.
nsresult ovFileCache::Extension(nsACString& aExtension) {
  aExtension.Truncate();
  if (mIsTemporary || !mResource) {
    aExtension = NS_LITERAL_CSTRING("ovtmp");
    return NS_OK;
  }
  nsCString extension;
  if (NS_SUCCEEDED(mResource->GetProperty(NS_LITERAL_CSTRING("OriginalExtension"), extension)) &&
      !extension.IsEmpty()) {
    aExtension = extension;
    return NS_OK;
  }
  nsCString mimeType;
  OV_ENSURE_OK(mResource->GetProperty(NS_LITERAL_CSTRING("MimeType"), mimeType), "Reading MimeType");
  nsresult rv;
  nsCOMPtr<nsIMIMEService> mime = do_GetService(NS_MIMESERVICE_CONTRACTID, &rv);
  OV_ENSURE_OK(rv, "Getting the MIME service");
  if (NS_FAILED(mime->GetPrimaryExtension(mimeType, EmptyCString(), extension))) extension.Truncate();
  aExtension = extension;
  return NS_OK;
}

nsresult ovFileCache::DerivePath(Path aPath, nsILocalFile** aResult) {
  // Indexed by the value of the Path enumerator, so the order has to match its declaration.
  // GetPathFile keeps the same table.
  static const char* const kProperty[] = {"DownloadPath", "MapFilePath", "LocalPath"};
  const char* property = kProperty[int(aPath)];
  OV_LOG_CACHE("Creating %s metadata", property);
  const bool final = aPath == Path::Local;
  nsCOMPtr<nsILocalFile> file;
  // Partial and map files go to the temporary directory and the finished file to the final one,
  // both with the same subfolders. The folder is created here, so the returned path can be opened
  // for writing straight away.
  nsresult rv = Directory(final ? OV_DOWNLOAD_FINAL_DIR : OV_DOWNLOAD_TEMP_DIR, true, getter_AddRefs(file));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString leaf;
  if (final) {
    nsCString name;
    if (!mIsTemporary && mResource) mResource->GetProperty(NS_LITERAL_CSTRING("Name"), name);
    // A File without a name still gets a file of its own.
    if (name.IsEmpty()) OV_ENSURE_OK(HashName(name), "Naming the file");
    nsCString extension;
    rv = Extension(extension);
    NS_ENSURE_SUCCESS(rv, rv);
    // An unusable name makes the whole derivation fail; no other name is put in its place.
    rv = ovFilePathSegment::FileName(name, extension, leaf);
    if (NS_FAILED(rv)) {
      OV_LOG_CACHE("File name refused as unsafe");
      return rv;
    }
  } else {
    OV_ENSURE_OK(HashName(leaf), "Naming the file");
    // Both files share the hash name: for the hex ab12 they are ab12.ovtemp and ab12.ovavail, side
    // by side in the same folder.
    leaf.Append(aPath == Path::Download ? ".ovtemp" : ".ovavail");
  }
  OV_ENSURE_OK(file->AppendNative(leaf), "Appending the file name");
  nsCString path;
  OV_ENSURE_OK(file->GetNativePath(path), "Reading the path");
  // Recorded at once, before the file exists, so the next GetPathFile gives the same path even if
  // the resource is renamed or moved to another list in between.
  rv = SetLocalInfoText(property, path);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_CACHE("%s metadata created, value is %s", property, path.get());
  *aResult = file.forget().take();
  return NS_OK;
}

// A recorded path wins over a newly derived one. With nothing recorded the path is derived and
// written to the record, so even a caller that wants to read a path can change the record and
// create folders.
nsresult ovFileCache::GetPathFile(Path aPath, nsILocalFile** aResult) {
  static const char* const kProperty[] = {"DownloadPath", "MapFilePath", "LocalPath"};
  NS_ENSURE_TRUE_LOGGED(mFileLocalInfo, "mFileLocalInfo", NS_ERROR_UNEXPECTED);
  nsCString path;
  OV_ENSURE_OK(mFileLocalInfo->GetProperty(nsDependentCString(kProperty[int(aPath)]), path), kProperty[int(aPath)]);
  if (path.IsEmpty()) return DerivePath(aPath, aResult);
  return NewFile(path, aResult);
}

// Validity map and streams

nsresult ovFileCache::ListenTo(ovIDataValidity* aValidity) {
  // One listener serves every map this cache sets up in turn, and StopListening can take it off by
  // the same pointer.
  if (!mListener) {
    nsCOMPtr<nsIWeakReference> weak;
    nsresult rv = GetWeakReference(getter_AddRefs(weak));
    NS_ENSURE_SUCCESS(rv, rv);
    mListener = new MapListener(weak);
  }
  return aValidity->AddListener(mListener);
}

// Does nothing without a map or a listener. It has to run before mValidity is dropped or replaced,
// because it finds the map to unregister from through that member.
void ovFileCache::StopListening() {
  if (mValidity && mListener) mValidity->RemoveListener(mListener);
}

nsresult ovFileCache::SetupValidity() {
  // A temporary cache has no resource and therefore no size to lay a map out for, so its map can
  // come from a provider alone.
  if (mIsTemporary && !mValidityProvider) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Unexpected state, SetupValidity called on temporary file cache!");
    NS_ENSURE_TRUE_LOGGED(false, "!((mIsTemporary && !mValidityProvider))", NS_ERROR_UNEXPECTED);
  }
  if (mValidity) return NS_OK;
  nsresult rv;
  if (mValidityProvider) {
    // Inside Terminate and after it no provider is asked for a map again.
    OV_ENSURE_NOT_TERMINATED();
    nsCOMPtr<ovIDataValidity> provided;
    OV_ENSURE_OK(mValidityProvider->GetContextValidity(mValidityContext, getter_AddRefs(provided)), "Providing the map");
    NS_ENSURE_TRUE_LOGGED(provided, "validity", NS_ERROR_UNEXPECTED);
    mValidity = provided;
  } else {
    OV_LOG_CACHE("Setting validity map up started");
    // The opener comes before the map because the map's data sync below holds on to it. It needs
    // no file yet.
    rv = EnsureOpener();
    NS_ENSURE_SUCCESS(rv, rv);
    nsRefPtr<ovDataValidity> validity = new ovDataValidity();
    // The map is saved only once the bytes it validates are on disk.
    nsCOMPtr<ovILocalFileStreamOpener> opener = mOpener;
    // The function holds the opener itself and not the cache, so it makes no cycle through the
    // cache, and a map that outlives the cache can still sync the data before it saves.
    validity->SetDataSync([opener] { return opener->SyncData(); });
    PRBool isLocal = PR_FALSE;
    rv = ReadIsLocal(&isLocal);
    NS_ENSURE_SUCCESS(rv, rv);
    PRInt64 size = 0;
    rv = ReadSize(&size);
    NS_ENSURE_SUCCESS(rv, rv);
    if (isLocal) {
      // A local record stands for the whole file, so the map starts fully validated and no map
      // file is read. mMapFileSet stays false, which keeps the completion at the end of this
      // method from running for it.
      OV_ENSURE_OK(validity->Init(PRUint64(size), ovIDataValidity::STATE_VALIDATED), "Initialising the map");
      rv = ForgetLeftoverMap();
      NS_ENSURE_SUCCESS(rv, rv);
    } else {
      nsCOMPtr<nsILocalFile> mapFile;
      rv = GetPathFile(Path::MapFile, getter_AddRefs(mapFile));
      NS_ENSURE_SUCCESS(rv, rv);
      rv = validity->LoadFromFile(mapFile);
      if (rv == NS_ERROR_FILE_NOT_FOUND) {
        OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Validity map file not found, validity set as free");
        OV_ENSURE_OK(validity->Init(PRUint64(size), ovIDataValidity::STATE_FREE), "Initialising the map");
      } else if (NS_FAILED(rv)) {
        // Not kept: a map that is not initialised would answer nothing for
        // ever. The map moved an unreadable file aside, so the next set-up
        // starts free.
        OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Validity map file could not be loaded, resource %s(%s)",
                     mName.get(), mId.get());
        return rv;
      } else {
        PRUint64 length = 0;
        validity->GetLength(&length);
        // A map of 1000 bytes cannot describe a resource of 1200. It is put aside and this call
        // fails, so that no range of it is trusted; a later set-up finds no map file and starts
        // with everything free.
        if (length != PRUint64(size)) {
          OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Validity map file seems to be corrupted, resource %s(%s)",
                       mName.get(), mId.get());
          nsCString path;
          mapFile->GetNativePath(path);
          ovDataValidity::SetMapFileAside(std::string(path.get(), path.Length()),
                                          "its length is not the resource's size");
          return NS_ERROR_FILE_CORRUPTED;
        }
        rv = KeepRangesOnDisk(validity, length);
        NS_ENSURE_SUCCESS(rv, rv);
      }
      // Also set when the file was not found: the map has been told its file and writes it at the
      // next flush.
      mMapFileSet = true;
    }
    mValidity = validity;
  }
  rv = ListenTo(mValidity);
  if (NS_FAILED(rv)) {
    // Undone together, so the next call starts over instead of returning a map that nobody listens
    // to.
    mValidity = nullptr;
    mMapFileSet = false;
    OV_ENSURE_OK(rv, "Listening to the map");
  }
  OV_LOG_CACHE("Setting validity map up finished");
  // A map saved complete whose completion never ran (the process ended
  // between the last bytes and the move): finish the download now. A
  // provider's window was saved complete by the same completion.
  PRUint32 state = 0;
  // Recursion below ends because a completion leaves the record local. An own map is then rebuilt
  // with mMapFileSet false and skips this block. A provider's window enters it once more,
  // CompleteLocked returns early on IsLocal with the map still in place, and the call after that
  // returns at once.
  if ((mMapFileSet || mValidityProvider) && NS_SUCCEEDED(mValidity->GetState(&state)) &&
      state == ovIDataValidity::STATE_VALIDATED) {
    rv = CompleteLocked();
    // Still downloaded and validated: tried again on the next set-up.
    if (NS_FAILED(rv)) return NS_OK;
    return SetupValidity();
  }
  return NS_OK;
}

// Compares a loaded map with what the partial file really holds. For a length of 1000 and a
// partial file of 600 bytes, the 400 bytes from offset 600 are looked at. If the map claims some
// of them, that whole stretch is set free, and the first 600 bytes keep their states.
nsresult ovFileCache::KeepRangesOnDisk(ovIDataValidity* aValidity, PRUint64 aLength) {
  nsCOMPtr<nsILocalFile> download;
  nsresult rv = GetPathFile(Path::Download, getter_AddRefs(download));
  NS_ENSURE_SUCCESS(rv, rv);
  PRInt64 size = 0;
  PRUint64 present = 0;
  if (SizeOf(download, &size)) {
    present = PRUint64(size);
  } else {
    // A completion cut short after its rename: the whole data lies under
    // the final name it recorded (checked again by the completion).
    nsCString recorded;
    OV_ENSURE_OK(mFileLocalInfo->GetProperty(NS_LITERAL_CSTRING("LocalPath"), recorded), "Reading LocalPath");
    nsCOMPtr<nsILocalFile> final;
    // Accepted only at the full length: the empty file that ReserveFinal leaves under the recorded
    // name must not count as data.
    if (!recorded.IsEmpty() && NS_SUCCEEDED(NewFile(recorded, getter_AddRefs(final))) && SizeOf(final, &size) &&
        PRUint64(size) == aLength)
      present = aLength;
  }
  // Besides skipping the work, this keeps the unsigned aLength - present below from wrapping round
  // when the file is longer than the map.
  if (present >= aLength) return NS_OK;
  PRUint64 claimed = 0;
  // Bytes that are downloaded but not yet validated are claims on the disk just as much, so both
  // states are summed up.
  for (PRUint32 state : {PRUint32(ovIDataValidity::STATE_VALIDATED), PRUint32(ovIDataValidity::STATE_DOWNLOADED)}) {
    PRUint64 *offsets = nullptr, *lengths = nullptr;
    PRUint32 count = 0;
    OV_ENSURE_OK(aValidity->GetRanges(present, aLength - present, state, &offsets, &lengths, &count),
                 "Reading the map's ranges");
    for (PRUint32 i = 0; i < count; ++i) claimed += lengths[i];
    // GetRanges allocates both arrays, and the caller has to free them, once for each state asked
    // about.
    nsMemory::Free(offsets);
    nsMemory::Free(lengths);
  }
  if (claimed == 0) return NS_OK;
  OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH,
               "Validity map claims %llu bytes past the %llu bytes of the partial file, set free, resource %s(%s)",
               static_cast<unsigned long long>(claimed), static_cast<unsigned long long>(present), mName.get(),
               mId.get());
  // Marks the map changed: the next flush saves what is really there.
  OV_ENSURE_OK(aValidity->SetState(0, 0, present, aLength - present, ovIDataValidity::STATE_FREE),
               "Freeing the missing bytes");
  return NS_OK;
}

// Creates the opener without a file. Keeping this apart from SetupOpener lets a map be set up
// before a path is chosen for the data.
nsresult ovFileCache::EnsureOpener() {
  if (mOpener) return NS_OK;
  nsresult rv;
  nsCOMPtr<ovILocalFileStreamOpener> opener = do_CreateInstance(OV_FILESTREAMOPENER_CONTRACTID, &rv);
  NS_ENSURE_TRUE_LOGGED(opener, "mOpener", NS_ERROR_OUT_OF_MEMORY);
  OV_ENSURE_OK(opener->SetLockWrapper(mStreamLock), "Handing the stream lock over");
  mOpener = opener;
  // A raw copy for SyncData, which runs without mLock. The release store pairs with the acquire
  // load there, so a thread that sees the pointer sees the opener complete with its lock. mOpener
  // is set here and not replaced later, so the copy stays valid as long as the cache.
  mSyncOpener.store(opener.get(), std::memory_order_release);
  return NS_OK;
}

nsresult ovFileCache::SetupOpener() {
  // Having an opener is not enough: InvalidateInstance keeps the object but takes its file away
  // and clears mOpenerReady, and then a path has to be chosen again.
  if (mOpener && mOpenerReady) return NS_OK;
  OV_LOG_CACHE("Setting stream opener up started");
  PRBool isLocal = PR_FALSE;
  nsresult rv = ReadIsLocal(&isLocal);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsILocalFile> file;
  // IsLocal chooses between the finished file and the partial download, so this has to run after a
  // change to that flag, not before.
  rv = GetPathFile(isLocal ? Path::Local : Path::Download, getter_AddRefs(file));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = EnsureOpener();
  NS_ENSURE_SUCCESS(rv, rv);
  OV_ENSURE_OK(mOpener->SetLockWrapper(mStreamLock), "Handing the stream lock over");
  OV_ENSURE_OK(mOpener->SetFile(file), "Setting the opener's file");
  mOpenerReady = true;
  OV_LOG_CACHE("Setting stream opener up fnished");
  return NS_OK;
}

nsresult ovFileCache::SetupInputRoot() {
  // After an invalidation the root is still there while the opener has no file. SetupOpener then
  // gives the file back and the old root is used again, with no second one made.
  if (mInputRoot && mOpenerReady) return NS_OK;
  nsresult rv = SetupOpener();
  NS_ENSURE_SUCCESS(rv, rv);
  if (mInputRoot) return NS_OK;
  nsCOMPtr<ovIInputStreamSynchronizer> root = do_CreateInstance(OV_INPUTSTREAMSYNCHRONIZER_CONTRACTID, &rv);
  OV_ENSURE_OK(rv, "Creating the input root");
  OV_ENSURE_OK(root->Init(mOpener), "Initialising the input root");
  // Kept once Init has succeeded, so a failed attempt is repeated in full at the next call.
  mInputRoot = root;
  return NS_OK;
}

// Works as SetupInputRoot does and over the same opener, so readers and writers meet on one file
// under one stream lock.
nsresult ovFileCache::SetupOutputRoot() {
  if (mOutputRoot && mOpenerReady) return NS_OK;
  nsresult rv = SetupOpener();
  NS_ENSURE_SUCCESS(rv, rv);
  if (mOutputRoot) return NS_OK;
  nsCOMPtr<ovIOutputStreamSynchronizer> root = do_CreateInstance(OV_OUTPUTSTREAMSYNCHRONIZER_CONTRACTID, &rv);
  OV_ENSURE_OK(rv, "Creating the output root");
  OV_ENSURE_OK(root->Init(mOpener), "Initialising the output root");
  mOutputRoot = root;
  return NS_OK;
}

// Closes the streams that hang on the roots but keeps the root objects, which the set-up methods
// return again later. It has to run before the file underneath is moved or replaced.
nsresult ovFileCache::CloseRoots() {
  if (mInputRoot) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Input stream close all");
    OV_ENSURE_OK(mInputRoot->CloseRoot(), "Closing the input streams");
  }
  if (mOutputRoot) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Output stream close all");
    OV_ENSURE_OK(mOutputRoot->CloseRoot(), "Closing the output streams");
  }
  return NS_OK;
}

// Takes the data lock of the current map; the caller holds mLock. When aWaited comes back true,
// mLock was free for a while, and everything read before may be out of date, mValidity included.
// Callers therefore repeat until it is false. With one map M the first call waits and the second
// finds M's lock held; if M was replaced by N meanwhile, the second call lets M go and waits for
// N, and a third confirms it.
nsresult ovFileCache::HoldDataLock(DataLock& aHeld, bool* aWaited) {
  *aWaited = false;
  // Done when the lock held belongs to the current map, or when there is neither a map nor a lock.
  if (aHeld.mMap == mValidity && (aHeld.mWrapper || !mValidity)) return NS_OK;
  // Not the lock of the map of the moment: let it go.
  aHeld.Release();
  if (!mValidity) return NS_OK;
  // A reference of its own keeps the map alive while mLock is free and another thread may drop
  // mValidity.
  nsCOMPtr<ovIDataValidity> map = mValidity;
  nsCOMPtr<nsISupports> wrapper;
  *aWaited = true;
  // A completion told under this data lock waits for mLock.
  mLock.Unlock();
  nsresult rv = map->GetLockWrapper(getter_AddRefs(wrapper));
  // Taken back before the result is tested, since the caller's ovMutexLock will unlock it on the
  // failing path as well.
  mLock.Lock();
  OV_ENSURE_OK(rv, "Taking the map's data lock");
  aHeld.mMap = map;
  aHeld.mWrapper = wrapper;
  return NS_OK;
}

// Cuts streams, opener and map off from the old data; the record is left to the caller. aLength
// and aState describe the new content: Update passes the new size as validated, Validate the old
// size as free. With aForgetLater the own map is handed back with its file still named, and the
// caller makes it forget the file later.
nsresult ovFileCache::InvalidateInstance(PRUint64 aLength, PRUint32 aState, const DataLock& aHeld,
                                         nsCOMPtr<ovIDataValidity>* aForgetLater) {
  // The reset goes under the map's data lock, so a client's step of
  // finding and claiming ranges sees the map wholly before or after it.
  NS_ENSURE_TRUE_LOGGED(!mValidity || (aHeld.mMap == mValidity && aHeld.mWrapper), "the map's data lock held",
                        NS_ERROR_UNEXPECTED);
  OV_LOG_CACHE("Invalidating instance started");
  if (mOpener) {
    // The file goes before the streams are closed, and mOpenerReady with it, so the next use
    // chooses the path from the changed record.
    mOpener->SetFile(nullptr);
    mOpenerReady = false;
  }
  nsresult rv = CloseRoots();
  NS_ENSURE_SUCCESS(rv, rv);
  if (mValidity) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Reseting validity map to state %d", int(aState));
    // A provider's map is saved in a file of the provider's, so that file is not touched here.
    if (!mValidityProvider) {
      if (aForgetLater)
        *aForgetLater = mValidity;
      else
        OV_ENSURE_OK(mValidity->LoadFromFile(nullptr), "Forgetting the map file");
      mMapFileSet = false;
    }
    if (aLength == 0) {
      // A map cannot hold no bytes: the next need sets one up afresh.
      StopListening();
      mValidity = nullptr;
    } else {
      OV_ENSURE_OK(mValidity->Reset(aLength, aState), "Resetting the map");
    }
  }
  OV_LOG_CACHE("Invalidating instance finished");
  return NS_OK;
}

void ovFileCache::CancelFlush() {
  // The member is cleared as well as the timer cancelled, because PlanFlush takes a set
  // mFlushTimer to mean that a flush is already coming.
  if (!mFlushTimer) return;
  mFlushTimer->Cancel();
  mFlushTimer = nullptr;
}

// Returns a copy, to be made under mLock and used after it is gone. A temporary cache tells
// nobody.
std::vector<nsCOMPtr<ovIFileCacheObserver>> ovFileCache::ObserversToTell() {
  if (mIsTemporary) return {};
  return mObservers;
}

// Posts one event to the calling thread's own queue, so the observers run later on the thread that
// completed or invalidated the data. With no observers it returns before a queue is needed.
nsresult ovFileCache::NotifyObservers(std::vector<nsCOMPtr<ovIFileCacheObserver>> aObservers, ovIResource* aResource,
                                      PRUint32 aKind) {
  if (aObservers.empty()) return NS_OK;
  nsresult rv;
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID, &rv);
  OV_ENSURE_OK(rv, "Getting the event queue service");
  nsCOMPtr<nsIEventQueue> queue;
  OV_ENSURE_OK(queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue)), "Getting the event queue");
  NS_ENSURE_TRUE_LOGGED(queue, "queue", NS_ERROR_UNEXPECTED);
  auto* event = new NotifyEvent();
  event->mCache = this;
  event->mResource = aResource;
  event->mObservers = std::move(aObservers);
  event->mKind = aKind;
  PL_InitEvent(&event->mEvent, this, &HandleNotify, &DestroyNotify);
  rv = queue->PostEvent(&event->mEvent);
  if (NS_FAILED(rv)) {
    // A queue that refused the event does not own it, so it is destroyed here. After a successful
    // post the queue does that through DestroyNotify.
    PL_DestroyEvent(&event->mEvent);
    OV_ENSURE_OK(rv, "Posting the observers' event");
  }
  return NS_OK;
}

// ovIFileCache

NS_IMETHODIMP ovFileCache::GetIsTemporary(PRBool* aIsTemporary) {
  NS_ENSURE_TRUE_LOGGED(aIsTemporary, "aIsTemporary", NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  *aIsTemporary = mIsTemporary;
  return NS_OK;
}

NS_IMETHODIMP ovFileCache::AttachResource(ovIResource* aResource) {
  NS_ENSURE_TRUE_LOGGED(aResource, "aResource", NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  // A cache can be attached once: binding clears mIsTemporary, and a second call ends here.
  NS_ENSURE_TRUE_LOGGED(mIsTemporary, "mIsTemporary", NS_ERROR_NOT_AVAILABLE);
  NS_ENSURE_TRUE_LOGGED(mFileLocalInfo, "mFileLocalInfo", NS_ERROR_UNEXPECTED);
  nsCString resourceHash;
  nsCString infoHash;
  OV_ENSURE_OK(aResource->GetProperty(NS_LITERAL_CSTRING("Hash"), resourceHash), "Reading the resource's hash");
  OV_ENSURE_OK(mFileLocalInfo->GetProperty(NS_LITERAL_CSTRING("Hash"), infoHash), "Reading the local hash");
  // The record and the data on disk belong to the hash the cache was initialised with. Another
  // hash would tie the resource to a different file's data.
  NS_ENSURE_TRUE_LOGGED(resourceHash.Equals(infoHash), "hashes", NS_ERROR_FAILURE);
  return BindResourceLocked(aResource);
}

NS_IMETHODIMP ovFileCache::Terminate() {
  nsCOMPtr<ovIDataValidity> validity;
  nsCOMPtr<ovIInputStreamSynchronizer> input;
  nsCOMPtr<ovIOutputStreamSynchronizer> output;
  {
    ovMutexLock lock(mLock);
    mTerminated = true;
    CancelFlush();
    mObservers.clear();
    // The members are swapped into locals so that the references are dropped after mLock is
    // released. A second call finds them empty and has nothing left to close or save.
    output.swap(mOutputRoot);
    input.swap(mInputRoot);
    // Before the swap, as it reaches the map through mValidity, and before the flush, so that the
    // last save cannot start a completion in this cache.
    StopListening();
    validity.swap(mValidity);
    mMapFileSet = false;
    if (output) output->CloseRoot();
    if (input) input->CloseRoot();
  }
  // Off mLock: the data's sync and the map's save take a while.
  if (validity) validity->Flush();
  return NS_OK;
}

// The offset is not compared with the map, so a stream can be opened over bytes that are still
// missing. Which ranges hold data has to be asked of GetValidity.
NS_IMETHODIMP ovFileCache::OpenInputStream(PRUint64 aOffset, nsIInputStream** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  ovMutexLock lock(mLock);
  OV_ENSURE_NOT_TERMINATED();
  nsresult rv = SetupInputRoot();
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIInputStreamSynchronizer> clone;
  OV_ENSURE_OK(mInputRoot->Clone(PRInt64(aOffset), -1, getter_AddRefs(clone)), "Opening an input stream");
  *aResult = clone.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovFileCache::GetValidity(ovIDataValidity** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  ovMutexLock lock(mLock);
  OV_ENSURE_NOT_TERMINATED();
  // May do more than build a map: one that was saved complete has its completion finished here,
  // which moves the file and changes the paths.
  nsresult rv = SetupValidity();
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ADDREF(*aResult = mValidity);
  return NS_OK;
}

NS_IMETHODIMP ovFileCache::GetFile(nsILocalFile** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  ovMutexLock lock(mLock);
  OV_ENSURE_NOT_TERMINATED();
  PRBool isLocal = PR_FALSE;
  nsresult rv = ReadIsLocal(&isLocal);
  NS_ENSURE_SUCCESS(rv, rv);
  // The path may name a file that does not exist yet: for a download that has not started it is
  // derived and recorded by this call.
  return GetPathFile(isLocal ? Path::Local : Path::Download, aResult);
}

NS_IMETHODIMP ovFileCache::AddObserver(ovIFileCacheObserver* aObserver) {
  NS_ENSURE_ARG_POINTER(aObserver);
  ovMutexLock lock(mLock);
  for (const auto& observer : mObservers) {
    // Refusing a second entry keeps an observer from being told twice about one event.
    if (observer == aObserver) return NS_ERROR_ALREADY_INITIALIZED;
  }
  mObservers.emplace_back(aObserver);
  return NS_OK;
}

// Comparison is by pointer, so the interface pointer given to AddObserver has to be passed again.
// An event posted earlier still reaches the observer.
NS_IMETHODIMP ovFileCache::RemoveObserver(ovIFileCacheObserver* aObserver) {
  ovMutexLock lock(mLock);
  for (auto it = mObservers.begin(); it != mObservers.end(); ++it) {
    if (*it == aObserver) {
      mObservers.erase(it);
      return NS_OK;
    }
  }
  return NS_ERROR_NOT_AVAILABLE;
}

NS_IMETHODIMP ovFileCache::OpenOutputStream(PRUint64 aOffset, nsIOutputStream** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  ovMutexLock lock(mLock);
  OV_ENSURE_NOT_TERMINATED();
  // The map is judged against the partial file before a write can grow it.
  if (!mIsTemporary && !mValidity) {
    // Say the map claims 1000 bytes and the partial file holds 600. A write at offset 900 would
    // lengthen the file, and KeepRangesOnDisk would then take the gap from 600 to 900 for data. A
    // failed set-up is logged and does not stop the writer.
    nsresult rv = SetupValidity();
    if (NS_FAILED(rv))
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Setting the map up failed, result 0x%08x", unsigned(rv));
  }
  // Follows the map's set-up, which may finish a download and so change which file the opener has
  // to use.
  nsresult rv = SetupOutputRoot();
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIOutputStreamSynchronizer> clone;
  OV_ENSURE_OK(mOutputRoot->Clone(aOffset, getter_AddRefs(clone)), "Opening an output stream");
  *aResult = clone.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovFileCache::SetValidityMapFile(ovIDataValidity** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  ovMutexLock lock(mLock);
  OV_ENSURE_NOT_TERMINATED();
  nsresult rv = SetupValidity();
  NS_ENSURE_SUCCESS(rv, rv);
  if (!mMapFileSet) {
    nsCOMPtr<nsILocalFile> mapFile;
    rv = GetPathFile(Path::MapFile, getter_AddRefs(mapFile));
    NS_ENSURE_SUCCESS(rv, rv);
    OV_ENSURE_OK(mValidity->LoadFromFile(mapFile), "Giving the map its file");
    mMapFileSet = true;
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Validity map file set");
  }
  static const nsIID kAltIID = OV_IDATAVALIDITY_ALT_IID;
  // QueryInterface adds the reference for the caller, and its result is the result of this method.
  return mValidity->QueryInterface(kAltIID, reinterpret_cast<void**>(aResult));
}

// Makes a file on disk the resource's data, under a newly drawn hash. A null aFile means that the
// recorded local file is to be read again after a change.
NS_IMETHODIMP ovFileCache::Update(nsIFile* aFile) {
  ovMutexLock lock(mLock);
  // Declared after the lock: let go before it. Taken before anything is
  // read: nothing below sets a map up. While it waited for the lock, a
  // completion may have dropped that map and a transfer set up another:
  // taken again until it is the lock of the map of the moment.
  DataLock held;
  bool waited = false;
  nsresult rv;
  do {
    // The first round with a map in place always reports waiting, so at least one more round
    // confirms that the map is still the same. Without a map the loop ends after one.
    rv = HoldDataLock(held, &waited);
    NS_ENSURE_SUCCESS(rv, rv);
  } while (waited);
  if (mIsTemporary) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Unexpected state, Update called on temporary file cache!");
    NS_ENSURE_TRUE_LOGGED(false, "!(mIsTemporary)", NS_ERROR_UNEXPECTED);
  }
  OV_ENSURE_NOT_TERMINATED();
  NS_ENSURE_TRUE_LOGGED(mResource, "mResource", NS_ERROR_UNEXPECTED);
  // A flush planned earlier was meant for the map of the old data.
  CancelFlush();
  OV_LOG_CACHE("Updating resource started");
  if (!mFileLocalInfo) {
    rv = FindLocalInfo();
    if (NS_FAILED(rv) && rv != NS_ERROR_NOT_AVAILABLE) return rv;
  }
  // A FileLocalInfo made by this call is stored once, holding everything
  // written up to the end or up to a failing step; the values of stored
  // records go in one transaction: no commit per property.
  ovDatabaseDataSource::WriteBatch batch;
  // Has to be read before UpdateLocked, which sets mFileLocalInfo itself.
  const bool fresh = !mFileLocalInfo;
  // The result is kept and not returned at once: a record written in part is still stored and the
  // batch committed, and the first failure is reported at the end.
  rv = UpdateLocked(aFile, held);
  // The map is reset: a client may go on while the record is written.
  held.Release();
  if (fresh && mFileLocalInfo) {
    const nsresult stored = StoreLocalInfo(mFileLocalInfo);
    if (NS_FAILED(stored)) {
      // Dropped because it is not in the database; the next call looks for a record again.
      mFileLocalInfo = nullptr;
      if (NS_SUCCEEDED(rv)) rv = stored;
    }
  }
  const nsresult written = batch.Commit();
  if (NS_SUCCEEDED(rv)) rv = written;
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_CACHE("Updating resource finished");
  return NS_OK;
}

// Writes hash, times, size and path, then resets the map to fully validated. The caller holds
// mLock and the data lock of the current map, and stores a record created here.
nsresult ovFileCache::UpdateLocked(nsIFile* aFile, const DataLock& aHeld) {
  PRUint8 bytes[20];
  // The hash is random, not computed from the content. It marks the new state of the data as
  // different from the old one, even for the same path.
  OV_ENSURE_OK(OV_GenerateRandomBytes(bytes, sizeof(bytes)), "Drawing the hash");
  nsresult rv;
  // The bytes are the binary value's text (as SetBinaryProperty would
  // write them).
  const nsCString hash(reinterpret_cast<const char*>(bytes), sizeof(bytes));
  // The resource and the record get the same hash, because FindLocalInfo finds the record through
  // the resource's.
  OV_ENSURE_OK(mResource->SetProperty(NS_LITERAL_CSTRING("Hash"), hash), "Setting the resource's hash");
  if (mFileLocalInfo) {
    OV_ENSURE_OK(mFileLocalInfo->SetProperty(NS_LITERAL_CSTRING("Hash"), hash), "Setting the local hash");
  } else {
    // Stored by Update once written.
    nsCOMPtr<ovIResource> info;
    rv = NewLocalInfo(getter_AddRefs(info), &hash);
    NS_ENSURE_SUCCESS(rv, rv);
    mFileLocalInfo = info;
  }
  PRBool isLocal = PR_FALSE;
  rv = ReadIsLocal(&isLocal);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIFile> file = aFile;
  if (!file && isLocal) {
    nsCString path;
    OV_ENSURE_OK(mFileLocalInfo->GetProperty(NS_LITERAL_CSTRING("LocalPath"), path), "Reading LocalPath");
    nsCOMPtr<nsILocalFile> local;
    if (!path.IsEmpty() && NS_SUCCEEDED(NewFile(path, getter_AddRefs(local)))) file = local.get();
  }
  if (!file) {
    OV_LOG_CACHE("Updating resource failed, local file was not found and no new file was provided");
    return NS_ERROR_FILE_NOT_FOUND;
  }
  PRTime created = 0;
  PRTime modified = 0;
  PRInt64 size = 0;
  // Both times and the size come from one open descriptor, so they describe the same file even if
  // the path is replaced meanwhile.
  rv = ReadFileInfo(file, &created, &modified, &size);
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Reading the file's times failed, result 0x%08x", unsigned(rv));
    return NS_ERROR_FAILURE;
  }
  rv = SetTime("LocalCreated", created);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = SetTime("LocalModified", modified);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_ENSURE_OK(mResource->SetInt64Property(NS_LITERAL_CSTRING("Size"), size), "Setting Size");
  nsCString path;
  OV_ENSURE_OK(file->GetNativePath(path), "Reading the file's path");
  rv = SetLocalInfoText("LocalPath", path);
  NS_ENSURE_SUCCESS(rv, rv);
  // A local file has no partial download and no map file, so neither path may stay:
  // ForgetLeftoverMap deletes whatever MapFilePath still names.
  rv = SetLocalInfoText("MapFilePath", EmptyCString());
  NS_ENSURE_SUCCESS(rv, rv);
  rv = SetLocalInfoText("DownloadPath", EmptyCString());
  NS_ENSURE_SUCCESS(rv, rv);
  OV_ENSURE_OK(mFileLocalInfo->SetBoolProperty(NS_LITERAL_CSTRING("IsLocal"), PR_TRUE), "Setting IsLocal");
  rv = InvalidateInstance(PRUint64(size), ovIDataValidity::STATE_VALIDATED, aHeld);
  NS_ENSURE_SUCCESS(rv, rv);
  // InvalidateInstance took the opener's file away. An opener that exists gets the new one now;
  // without one, SetupOpener reads LocalPath when it is first needed.
  if (mOpener) {
    nsCOMPtr<nsILocalFile> local = do_QueryInterface(file);
    OV_ENSURE_OK(mOpener->SetFile(local), "Setting the opener's file");
    mOpenerReady = true;
  }
  return NS_OK;
}

// The levels build on each other: none believes the record, the next asks that the file exists,
// and from the MTIME level on the modification time has to match too. "Not found" and "modified"
// are the two answers that Validate takes as lost data; others are plain errors.
nsresult ovFileCache::CheckLocalFile(PRUint32 aLevel) {
  if (aLevel == OV_FILECACHE_VALIDATE_NONE) return NS_OK;
  nsCString path;
  OV_ENSURE_OK(mFileLocalInfo->GetProperty(NS_LITERAL_CSTRING("LocalPath"), path), "Reading LocalPath");
  if (path.IsEmpty()) return NS_ERROR_FILE_NOT_FOUND;
  nsCOMPtr<nsILocalFile> file;
  if (NS_FAILED(NewFile(path, getter_AddRefs(file)))) return NS_ERROR_FILE_NOT_FOUND;
  PRBool exists = PR_FALSE;
  if (NS_FAILED(file->Exists(&exists)) || !exists) return NS_ERROR_FILE_NOT_FOUND;
  if (aLevel < OV_FILECACHE_VALIDATE_MTIME) return NS_OK;
  PRTime modified = 0;
  if (NS_FAILED(ReadFileInfo(file, nullptr, &modified, nullptr))) return NS_ERROR_FILE_NOT_FOUND;
  nsCOMPtr<ovIDateTime> recorded;
  OV_ENSURE_OK(mFileLocalInfo->GetDateTimeProperty(NS_LITERAL_CSTRING("LocalModified"), getter_AddRefs(recorded)),
               "Reading LocalModified");
  PRTime recordedTime = 0;
  // With no recorded time the comparison runs against 0, so an ordinary file counts as modified.
  if (recorded) recorded->GetTime(&recordedTime);
  // Whole seconds are compared: a recorded 10.2 s matches 10.9 s on disk, but not 11.0 s.
  if (WholeSeconds(modified) != WholeSeconds(recordedTime)) return OV_ERROR_LOCAL_FILE_MODIFIED;
  return NS_OK;
}

// A resource of size 0 has no bytes to download, so creating its file completes it. No map takes
// part, as a map cannot be laid out over no bytes.
nsresult ovFileCache::ValidateEmptyFile(PRBool* aValid) {
  nsCOMPtr<nsILocalFile> file;
  nsresult rv = GetPathFile(Path::Local, getter_AddRefs(file));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString path;
  OV_ENSURE_OK(file->GetNativePath(path), "Reading the path");
  // PR_EXCL makes the test for an existing file and the creation one step, so a file put there in
  // between is not taken over.
  PRFileDesc* fd = PR_Open(path.get(), PR_WRONLY | PR_CREATE_FILE | PR_EXCL, kFileMode);
  if (!fd) {
    // Someone else's file of that name: not ours to record.
    *aValid = PR_FALSE;
    // The call succeeds with aValid false. Clearing the path that GetPathFile has just recorded
    // leaves the record without a name that is not this cache's.
    return SetLocalInfoText("LocalPath", EmptyCString());
  }
  PR_Close(fd);
  rv = RecordTimes(file);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_ENSURE_OK(mFileLocalInfo->SetBoolProperty(NS_LITERAL_CSTRING("IsLocal"), PR_TRUE), "Setting IsLocal");
  *aValid = PR_TRUE;
  OV_LOG_CACHE("Validating file data finished, empty file created");
  return NS_OK;
}

// Checks a local record against the disk and turns it back into a download when the file is gone
// or changed. That outcome is a success with aValid false. A record that is not local gives false
// too, except for an empty resource, whose file is made here.
NS_IMETHODIMP ovFileCache::Validate(PRUint32 aLevel, PRBool* aValid) {
  NS_ENSURE_ARG_POINTER(aValid);
  *aValid = PR_FALSE;
  ovMutexLock lock(mLock);
  // Declared after the lock: let go before it.
  DataLock held;
  // What this changes of the record is written in one transaction.
  ovDatabaseDataSource::WriteBatch batch;
  OV_LOG_CACHE("Validating file data started");
  PRBool isLocal = PR_FALSE;
  PRInt64 size = 0;
  nsresult rv;
  // The first failing check usually finds the data lock not held, waits for it and goes round
  // again, because the record may have changed while mLock was free. The second failing check
  // finds the lock in hand and leaves the loop with isLocal still true.
  for (;;) {
    rv = ReadIsLocal(&isLocal);
    NS_ENSURE_SUCCESS(rv, rv);
    // A temporary cache keeps size 0, which makes InvalidateInstance drop its map instead of
    // resetting it.
    if (!mIsTemporary) {
      rv = ReadSize(&size);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    if (!isLocal) break;
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "IsLocal==true, validate local file with level %d", int(aLevel));
    rv = CheckLocalFile(aLevel);
    if (NS_SUCCEEDED(rv)) {
      *aValid = PR_TRUE;
      OV_LOG_CACHE("Validating file data finished, validation succeeded");
      return NS_OK;
    }
    if (rv != NS_ERROR_FILE_NOT_FOUND && rv != OV_ERROR_LOCAL_FILE_MODIFIED) return rv;
    // The map is reset under its data lock; taking it lets mLock go, so
    // the record is read again after.
    bool waited = false;
    rv = HoldDataLock(held, &waited);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!waited) break;
  }
  if (isLocal) {
    rv = ClearPaths();
    NS_ENSURE_SUCCESS(rv, rv);
    // The old size stays, now with every byte free, so the file can be downloaded again from the
    // start.
    rv = InvalidateInstance(PRUint64(size), ovIDataValidity::STATE_FREE, held);
    NS_ENSURE_SUCCESS(rv, rv);
    // Let go before the database is written, so a transfer waiting for the map does not wait for
    // the commit as well.
    held.Release();
    OV_ENSURE_OK(mFileLocalInfo->SetBoolProperty(NS_LITERAL_CSTRING("IsLocal"), PR_FALSE), "Setting IsLocal");
    OV_ENSURE_OK(batch.Commit(), "Writing the record");
    OV_LOG_CACHE("Validating file data finished, validation failed, IsLocal set to false");
    return NS_OK;
  }
  if (!mIsTemporary && size == 0) {
    rv = ValidateEmptyFile(aValid);
    NS_ENSURE_SUCCESS(rv, rv);
    OV_ENSURE_OK(batch.Commit(), "Writing the record");
    return NS_OK;
  }
  OV_LOG_CACHE("Validating file data finished, IsLocal==false");
  return NS_OK;
}

// Throws the data away: the record is emptied and committed, the map reset, the file deleted, and
// the observers told last. A true aTerminate also closes the cache to further use until
// SetTermination lifts it.
NS_IMETHODIMP ovFileCache::Invalidate(PRBool aTerminate) {
  std::vector<nsCOMPtr<ovIFileCacheObserver>> observers;
  nsCOMPtr<ovIResource> resource;
  {
    ovMutexLock lock(mLock);
    // Declared after the lock: let go before it.
    DataLock held;
    nsresult rv;
    for (;;) {
      // Inside the loop because the wait for the data lock frees mLock, and Terminate may run in
      // that time.
      OV_ENSURE_NOT_TERMINATED();
      // The data goes either way; a map that cannot be set up is no reason
      // to keep it. Set up first: a map found complete finishes its
      // download, which changes the paths read below. A terminating
      // invalidation sets no provider's map up (its owner resets that).
      if ((!mIsTemporary || mValidityProvider) && !(aTerminate && mValidityProvider)) {
        rv = SetupValidity();
        if (NS_FAILED(rv))
          OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Setting the map up failed, result 0x%08x", unsigned(rv));
      }
      bool waited = false;
      rv = HoldDataLock(held, &waited);
      NS_ENSURE_SUCCESS(rv, rv);
      if (!waited) break;
    }
    CancelFlush();
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Invalidating resource data started, terminate=%d, resource %s(%s)",
                int(aTerminate), mName.get(), mId.get());
    mTerminated = aTerminate;
    ovDatabaseDataSource::WriteBatch batch;
    PRBool isLocal = PR_FALSE;
    rv = ReadIsLocal(&isLocal);
    NS_ENSURE_SUCCESS(rv, rv);
    // Read before ClearPaths wipes it; after that the record no longer knows which file to delete.
    nsCString doomed;
    OV_ENSURE_OK(mFileLocalInfo->GetProperty(isLocal ? NS_LITERAL_CSTRING("LocalPath")
                                                     : NS_LITERAL_CSTRING("DownloadPath"),
                                             doomed),
                 "Reading the path to delete");
    rv = ClearPaths();
    NS_ENSURE_SUCCESS(rv, rv);
    rv = SetTime("LocalCreated", 0);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = SetTime("LocalModified", 0);
    NS_ENSURE_SUCCESS(rv, rv);
    if (isLocal)
      OV_ENSURE_OK(mFileLocalInfo->SetBoolProperty(NS_LITERAL_CSTRING("IsLocal"), PR_FALSE), "Setting IsLocal");
    PRUint64 length = 0;
    if (mIsTemporary) {
      // A temporary cache has no Size property, so the length comes from its map. Without a map it
      // stays 0.
      if (mValidity) mValidity->GetLength(&length);
    } else {
      PRInt64 size = 0;
      rv = ReadSize(&size);
      NS_ENSURE_SUCCESS(rv, rv);
      length = PRUint64(size);
    }
    // The map is reset under its data lock, which goes before the commit:
    // a transfer waiting for it never waits out the database. Its file
    // stays until the record is written.
    nsCOMPtr<ovIDataValidity> forget;
    rv = InvalidateInstance(length, ovIDataValidity::STATE_FREE, held, &forget);
    NS_ENSURE_SUCCESS(rv, rv);
    held.Release();
    // Recorded before any file goes.
    rv = batch.Commit();
    // The map file goes all the same: the reset map still names it, and a
    // transfer holding that map would save it over what the next set-up
    // reads.
    if (forget) {
      const nsresult forgot = forget->LoadFromFile(nullptr);
      if (NS_SUCCEEDED(rv)) rv = forgot;
    }
    if (NS_FAILED(rv) && !mIsTemporary && !mValidityProvider) {
      // The record stays as it was, data and all: the reset map is
      // dropped, and the next need sets up what is recorded.
      StopListening();
      // The dropped map no longer reaches this cache, and SetupValidity builds the next one from
      // the record, not from the reset state.
      mValidity = nullptr;
    }
    OV_ENSURE_OK(rv, "Writing the record and forgetting the map file");
    // The file goes last. If the process ends before this point, a file is left over that no
    // record names, and not a record that names a missing file.
    if (!doomed.IsEmpty()) {
      nsCOMPtr<nsILocalFile> file;
      rv = NewFile(doomed, getter_AddRefs(file));
      if (NS_SUCCEEDED(rv)) rv = file->Remove(PR_FALSE);
      if (NS_SUCCEEDED(rv)) {
        OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "File %s deleted", doomed.get());
      } else if (rv == NS_ERROR_FILE_TARGET_DOES_NOT_EXIST || rv == NS_ERROR_FILE_NOT_FOUND ||
                 rv == NS_ERROR_FILE_ACCESS_DENIED) {
        // A file that is gone or may not be deleted does not fail the call, since the record has
        // already let go of it.
        OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "File %s could not be deleted, result 0x%08x", doomed.get(),
                    unsigned(rv));
      } else {
        OV_ENSURE_OK(rv, "Deleting the file");
      }
    }
    OV_LOG_CACHE("Invalidating resource data finished");
    // Copied under mLock, while the event is posted after the block has released it.
    observers = ObserversToTell();
    resource = mResource;
  }
  return NotifyObservers(std::move(observers), resource, 1);
}

// Meant to be called often during a transfer. The output is flushed on each call, while the map's
// save is put off to a timer and shared by the calls that come before it fires.
NS_IMETHODIMP ovFileCache::PlanFlush() {
  ovMutexLock lock(mLock);
  if (mOutputRoot) OV_ENSURE_OK(mOutputRoot->Flush(), "Flushing the output");
  if (mFlushTimer) return NS_OK;
  nsresult rv;
  nsCOMPtr<ovITimer> timer = do_GetService(OV_TIMER_CONTRACTID, &rv);
  OV_ENSURE_OK(rv, "Getting the timer");
  nsCOMPtr<ovITimerHandle> handle;
  // The current thread's event queue is named, so OnTimer runs on the thread that planned the
  // flush.
  OV_ENSURE_OK(timer->ScheduleOnTimer(kFlushDelay, NS_CURRENT_EVENTQ, this, getter_AddRefs(handle)),
               "Planning the flush");
  mFlushTimer = handle;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Planing next flush after 5 seconds");
  return NS_OK;
}

NS_IMETHODIMP ovFileCache::IsTerminated(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  ovMutexLock lock(mLock);
  *aResult = mTerminated;
  return NS_OK;
}

NS_IMETHODIMP ovFileCache::SetTermination(PRBool aTerminated) {
  ovMutexLock lock(mLock);
  mTerminated = aTerminated;
  // Lifting the termination gives an existing opener its file back if it has lost it. The streams'
  // roots are made again when first opened.
  if (!aTerminated && mOpener) {
    nsresult rv = SetupOpener();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Termination set to %d", int(aTerminated));
  return NS_OK;
}

// ovITemporaryFileCache

NS_IMETHODIMP ovFileCache::SetValidityProvider(ovIDataValidityProvider* aProvider, nsISupports* aContext) {
  NS_ENSURE_TRUE_LOGGED(aProvider, "aProvider", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aContext, "aContext", NS_ERROR_NULL_POINTER);
  ovMutexLock lock(mLock);
  // Has to come before the map is first asked for: SetupValidity returns an existing map without
  // looking at the provider.
  mValidityProvider = aProvider;
  mValidityContext = aContext;
  return NS_OK;
}

NS_IMETHODIMP ovFileCache::SetPathInfix(const nsACString& aPath) {
  std::vector<nsCString> segments;
  // Parsed for the check alone, so a bad path is refused here and not later in the middle of a
  // download. A new value affects paths derived from now on; recorded ones stay.
  nsresult rv = ovFilePathSegment::FromRelativePath(aPath, segments);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  mRelativePath = aPath;
  return NS_OK;
}

// Completion

NS_IMETHODIMP ovFileCache::OnValidityChanged(ovIDataValidity* aValidity, PRUint64, PRUint64, PRUint32 aState) {
  // A change to another state cannot complete the file. A change to validated may cover a small
  // range, so the state of the whole map is asked next: with 1000 bytes, validating the first 900
  // ends there, and the last 100 lead to Complete.
  if (aState != ovIDataValidity::STATE_VALIDATED || !aValidity) return NS_OK;
  PRUint32 state = 0;
  nsresult rv = aValidity->GetState(&state);
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Reading the map's state failed, result 0x%08x", unsigned(rv));
    return rv;
  }
  if (state != ovIDataValidity::STATE_VALIDATED) return NS_OK;
  return Complete(aValidity);
}

// Reached from the map's listener call, before which mLock is not held. While this waits for the
// lock, the cache may have dropped or replaced the map, hence the comparison under it.
nsresult ovFileCache::Complete(ovIDataValidity* aValidity) {
  ovMutexLock lock(mLock);
  // A map the cache has dropped reaches nobody.
  if (aValidity != mValidity) return NS_OK;
  return CompleteLocked();
}

nsresult ovFileCache::CompleteLocked() {
  OV_LOG_CACHE("File is now completely present on disk, metadata update started");
  // The map is saved below and then forgotten, so a planned save has nothing left to do.
  CancelFlush();
  PRBool isLocal = PR_FALSE;
  nsresult rv = ReadIsLocal(&isLocal);
  NS_ENSURE_SUCCESS(rv, rv);
  // Reached for a provider's window over a file that is already finished. The map is left in
  // place, which SetupValidity relies on.
  if (isLocal) {
    OV_LOG_CACHE("On data update on file resource with IsLocal flag set !");
    return NS_OK;
  }
  NS_ENSURE_TRUE_LOGGED(mValidity, "mValidity", NS_ERROR_UNEXPECTED);
  // Every step leaves a state the next set-up finishes: the map saved
  // complete, the final name reserved and recorded (still not local), the
  // file renamed onto it, the record made local, and only then the map
  // forgotten. A failure keeps the map and serves the download where it is.
  PRUint64 length = 0;
  OV_ENSURE_OK(mValidity->GetLength(&length), "Reading the map's length");
  if (mMapFileSet || mValidityProvider) {
    // A provider's window (a torrent's file) saves the provider's map: a
    // record made local while the saved map still calls some of the file
    // missing would have those bytes downloaded again into the finished
    // file, changing it under its record.
    OV_ENSURE_OK(mValidity->Flush(), "Saving the complete map");
  }
  // A map with a file of its own syncs the data as part of its save. This covers the other case,
  // where the bytes could otherwise still be unwritten when the rename is recorded.
  if (!mMapFileSet && mOpener) {
    // The window's map may have no file to save (or be saved already):
    // the data is made durable before the rename all the same.
    OV_ENSURE_OK(mOpener->SyncData(), "Syncing the complete data");
  }
  CompletionStep("saved");
  nsCOMPtr<nsILocalFile> download;
  rv = GetPathFile(Path::Download, getter_AddRefs(download));
  NS_ENSURE_SUCCESS(rv, rv);
  // Whether the partial file is still there tells a completion that has yet to rename from one
  // that ended after its rename.
  const bool downloaded = SizeOf(download, nullptr);
  nsCOMPtr<nsILocalFile> final;
  bool moved = false;
  rv = RecordedFinal(downloaded, length, getter_AddRefs(final), &moved);
  NS_ENSURE_SUCCESS(rv, rv);
  // Open streams must not go on using the file while it is renamed. The opener then needs the
  // partial file again, since MoveOnto moves the file the opener holds.
  rv = CloseRoots();
  NS_ENSURE_SUCCESS(rv, rv);
  rv = SetupOpener();
  NS_ENSURE_SUCCESS(rv, rv);
  // Null means that no earlier reservation can be used, so a new name is reserved and recorded
  // before the rename.
  if (!final) {
    rv = ReserveFinal(getter_AddRefs(final));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (moved) {
    OV_ENSURE_OK(mOpener->SetFile(final), "Setting the opener's file");
  } else {
    rv = mOpener->MoveOnto(final);
    if (NS_FAILED(rv)) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Moving the download into place failed, result 0x%08x",
                   unsigned(rv));
      // The download stays where it is served; its reserved name goes.
      PRInt64 reserved = 0;
      // Size 0 shows that it is still the empty placeholder. With bytes in it the file is left
      // alone.
      if (SizeOf(final, &reserved) && reserved == 0) final->Remove(PR_FALSE);
      SetLocalInfoText("LocalPath", EmptyCString());
      return rv;
    }
    CompletionStep("moved");
  }
  {
    // Path, flag and times go in one transaction, so a record is not found local without the path
    // and times that belong to it. The block ends the batch before the map is forgotten.
    ovDatabaseDataSource::WriteBatch batch;
    nsCString path;
    OV_ENSURE_OK(final->GetNativePath(path), "Reading the final path");
    rv = SetLocalInfoText("LocalPath", path);
    NS_ENSURE_SUCCESS(rv, rv);
    OV_ENSURE_OK(mFileLocalInfo->SetBoolProperty(NS_LITERAL_CSTRING("IsLocal"), PR_TRUE), "Setting IsLocal");
    rv = SetLocalInfoText("DownloadPath", EmptyCString());
    NS_ENSURE_SUCCESS(rv, rv);
    // After the move, so the times are those of the file under its final name, which
    // CheckLocalFile will look at.
    rv = RecordTimes(final);
    NS_ENSURE_SUCCESS(rv, rv);
    // "MapFilePath" stays until the map file is gone: a set-up of a local
    // record that still names one deletes it.
    OV_ENSURE_OK(batch.Commit(), "Writing the record");
  }
  CompletionStep("finished");
  // First, so that forgetting the map cannot call back into this cache.
  StopListening();
  if (!mValidityProvider) mValidity->LoadFromFile(nullptr);
  mMapFileSet = false;
  mValidity = nullptr;
  CompletionStep("forgotten");
  rv = SetLocalInfoText("MapFilePath", EmptyCString());
  // Logged and passed over: the file is complete, and ForgetLeftoverMap clears the property at the
  // next set-up.
  if (NS_FAILED(rv))
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Clearing MapFilePath failed, result 0x%08x", unsigned(rv));
  OV_LOG_CACHE("File is now completely present on disk, metadata update finished");
  // Posting only queues the event: the observers run later, without mLock.
  return NotifyObservers(ObserversToTell(), mResource, 0);
}

// Works out where an earlier completion stopped. For a length of 1000: download and an empty
// recorded file, the name is used again; download and a recorded file of 300 bytes, no name is
// returned and another is reserved; no download and 1000 bytes under the name, the rename is
// already done; no download and 300 bytes, the data is not found.
nsresult ovFileCache::RecordedFinal(bool aDownloaded, PRUint64 aLength, nsILocalFile** aFinal, bool* aMoved) {
  *aFinal = nullptr;
  *aMoved = false;
  nsCString recorded;
  OV_ENSURE_OK(mFileLocalInfo->GetProperty(NS_LITERAL_CSTRING("LocalPath"), recorded), "Reading LocalPath");
  if (recorded.IsEmpty()) {
    // No earlier reservation and the download in place: the ordinary first run, answered with
    // success and a null name.
    if (aDownloaded) return NS_OK;
    OV_LOG_CACHE("Downloaded file not found");
    return NS_ERROR_FILE_NOT_FOUND;
  }
  // An earlier completion reserved this name and ended before its record
  // was made local.
  nsCOMPtr<nsILocalFile> final;
  OV_ENSURE_OK(NewFile(recorded, getter_AddRefs(final)), "Reading LocalPath");
  PRInt64 size = 0;
  const bool there = SizeOf(final, &size);
  if (!aDownloaded) {
    // Renamed already: the data is under the recorded name, whole.
    if (!there || PRUint64(size) != aLength) {
      OV_LOG_CACHE("Downloaded file not found");
      return NS_ERROR_FILE_NOT_FOUND;
    }
    *aMoved = true;
  } else if (there && size != 0) {
    // Not the empty reservation: someone's data, reserve another name.
    return NS_OK;
  }
  *aFinal = final.forget().take();
  return NS_OK;
}

// Creates the empty final file and records its name before the data is moved, so that another file
// cannot take the name and a later completion can find it again.
nsresult ovFileCache::ReserveFinal(nsILocalFile** aFinal) {
  ovDatabaseDataSource::WriteBatch batch;
  nsCOMPtr<nsILocalFile> final;
  nsresult rv = DerivePath(Path::Local, getter_AddRefs(final));
  nsCString path;
  bool reserved = false;
  // When the name is taken, CreateUnique picks a different one and changes the object to match.
  // The path is therefore read again below and replaces the one DerivePath recorded.
  if (NS_SUCCEEDED(rv)) rv = final->CreateUnique(nsIFile::NORMAL_FILE_TYPE, kFileMode);
  if (NS_SUCCEEDED(rv)) {
    // Remembers that the file on disk was made here, so the failing path does not delete one that
    // was there before.
    reserved = true;
    CompletionStep("reserved");
    rv = final->GetNativePath(path);
  }
  if (NS_SUCCEEDED(rv)) rv = SetLocalInfoText("LocalPath", path);
  if (NS_SUCCEEDED(rv)) rv = batch.Commit();
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Reserving the final name failed, result 0x%08x", unsigned(rv));
    // No name is recorded that is not reserved.
    SetLocalInfoText("LocalPath", EmptyCString());
    if (reserved) final->Remove(PR_FALSE);
    return rv;
  }
  CompletionStep("recorded");
  *aFinal = final.forget().take();
  return NS_OK;
}

// Called when a map is set up for a local record. A failed deletion is passed over and the path is
// cleared all the same, so it is tried once.
nsresult ovFileCache::ForgetLeftoverMap() {
  nsCString path;
  OV_ENSURE_OK(mFileLocalInfo->GetProperty(NS_LITERAL_CSTRING("MapFilePath"), path), "Reading MapFilePath");
  if (path.IsEmpty()) return NS_OK;
  // A completion ended between its record and the map's deletion.
  if (PR_Delete(path.get()) == PR_SUCCESS) OV_LOG_CACHE("Leftover map file %s deleted", path.get());
  return SetLocalInfoText("MapFilePath", EmptyCString());
}

// ovIFileCacheDataSync: the opener keeps its own lock over its file.

NS_IMETHODIMP ovFileCache::SyncData() {
  // Runs without mLock, so a map can have its data synced while another thread holds that lock.
  // Without an opener nothing was written through this cache, and the answer is NS_OK.
  ovILocalFileStreamOpener* opener = mSyncOpener.load(std::memory_order_acquire);
  return opener ? opener->SyncData() : NS_OK;
}

void ovFileCache::SetCompletionStepHook(StepHook aHook) {
  // Null switches the calls off. The release store pairs with the acquire load in CompletionStep,
  // so what the caller prepared before setting the hook is visible to it.
  gCompletionStepHook.store(aHook, std::memory_order_release);
}

// ovIAutoLockWrapper: only the stream lock is handed out.

NS_IMETHODIMP ovFileCache::GetLock(PRLock** aLock) {
  // Users share the lock the opener works under. mLock stays private to the cache, and the three
  // methods below refuse to have the lock replaced or worked from outside.
  return mStreamLock->GetLock(aLock);
}

NS_IMETHODIMP ovFileCache::SetLock(PRLock*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovFileCache::Lock() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovFileCache::Unlock() { return NS_ERROR_NOT_IMPLEMENTED; }

// ovITimerCallback: the planned flush.

NS_IMETHODIMP ovFileCache::OnTimer(const char*, nsISupports*) {
  nsCOMPtr<ovIDataValidity> validity;
  {
    ovMutexLock lock(mLock);
    // Cleared first, so a PlanFlush that comes while the save below is running can plan the next
    // one.
    mFlushTimer = nullptr;
    if (!mValidity) return NS_OK;
    // A reference of its own, because mValidity may be dropped once mLock is free.
    validity = mValidity;
  }
  // Off mLock: readers and writers of the cache do not wait for the data's
  // sync and the map's save. The map serialises its saves and forgetting
  // its file, so a completion or invalidation meanwhile leaves no stale map.
  nsresult rv = validity->Flush();
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Flushing the map failed, result 0x%08x", unsigned(rv));
    // Still changed: the map saves it on the next flush, so plan one.
    ovMutexLock lock(mLock);
    nsCOMPtr<ovITimer> timer = do_GetService(OV_TIMER_CONTRACTID);
    nsCOMPtr<ovITimerHandle> handle;
    // Planned again only if the cache is still open, nobody planned a flush while mLock was free,
    // and the failed map is still the current one. A map dropped meanwhile is not saved for this
    // cache any more.
    if (timer && !mTerminated && !mFlushTimer && mValidity == validity &&
        NS_SUCCEEDED(timer->ScheduleOnTimer(kFlushDelay, NS_CURRENT_EVENTQ, this, getter_AddRefs(handle))))
      mFlushTimer = handle;
    return rv;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Cache flushed");
  return NS_OK;
}
