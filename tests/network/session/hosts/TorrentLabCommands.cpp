/*
 * Carries out the session lab's BitTorrent commands by driving the client's XPCOM services and
 * turning each outcome into a one-line text answer. OV_TorrentLabCommand parses the arguments and
 * calls one helper; Want, Particle, Download and Open obtain a torrent context and leave it in
 * globals guarded by sLock, where later commands such as btpeer, btwait and btpath find it. A
 * setup command must therefore succeed before the ones that use its result. Calls that belong on
 * another thread go through RunOn, which blocks until they have run. OV_TorrentLabShutdown empties
 * the globals again.
 */
#include "TorrentLabCommands.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <strings.h>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "LabBinaryData.h"
#include "SessionLabText.h"
#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsILocalFile.h"
#include "nsIOutputStream.h"
#include "nsIStorageStream.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "ovIBTBinaryData.h"
#include "ovIBTPeerManagementService.h"
#include "ovIBitTorrentClient.h"
#include "nsISimpleEnumerator.h"
#include "ovIDataProtocolRegistrar.h"
#include "ovIDatabaseDataSource.h"
#include "ovIOperationListener.h"
#include "ovIResourceDownloadManager.h"
#include "ovITorrentResourceUtil.h"
#include "ovIFileCache.h"
#include "ovILocalDataCacheManager.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovIResourceFactory.h"
#include "ovITorrentContext.h"
#include "plevent.h"
#include "prmem.h"

namespace {

using ovlab::FromHex;
using ovlab::Hex;
using ovlab::HexOf;
using ovlab::LabBytes;


// Runs aWork on aQueue's thread and waits for it.
struct QueuedWork {
  // Must stay the first member: RunWork and DestroyWork get a PLEvent pointer and cast it straight
  // back to the QueuedWork around it.
  PLEvent mEvent;
  std::function<nsresult()> mWork;
};

void* RunWork(PLEvent* aEvent) {
  auto* work = reinterpret_cast<QueuedWork*>(aEvent);
  // The event's only way to hand back a result is a void pointer, so the code travels as a
  // pointer-sized integer. A result of 0x80004005 becomes the pointer value 0x80004005, which
  // RunOn narrows back to the same 32 bits; the pointer is never followed.
  return reinterpret_cast<void*>(uintptr_t(PRUint32(work->mWork())));
}
// Frees what RunOn allocated, and with it whatever the stored function captured.
void DestroyWork(PLEvent* aEvent) { delete reinterpret_cast<QueuedWork*>(aEvent); }

// The answer merges two outcomes: a failure to post the event, or else the code that aWork itself
// returned. A caller can't tell them apart. Since the call is synchronous, aWork may refer to the
// caller's locals.
nsresult RunOn(nsIEventQueue* aQueue, std::function<nsresult()> aWork) {
  auto* work = new QueuedWork();
  work->mWork = std::move(aWork);
  PL_InitEvent(&work->mEvent, work, &RunWork, &DestroyWork);
  void* result = nullptr;
  nsresult rv = aQueue->PostSynchronousEvent(&work->mEvent, &result);
  if (NS_FAILED(rv)) return rv;
  return nsresult(PRUint32(uintptr_t(result)));
}

// Guards the globals below, not the objects they point to. Helpers copy a pointer out under the
// lock and work on the copy after letting go, so a long wait doesn't hold up another user of the
// globals.
std::mutex sLock;
// The smart pointers are themselves on the heap and are not deleted, so no static destructor
// releases an XPCOM object while the process exits. OV_TorrentLabShutdown is what drops the
// references.
nsCOMPtr<ovITorrentContext>* sContext = new nsCOMPtr<ovITorrentContext>();
// Handed out by GetTorrentContext together with the context, and stored, replaced and dropped
// along with it.
nsCOMPtr<nsISupports>* sReference = new nsCOMPtr<nsISupports>();
// Where Path asks for the data's file; Want, Particle and Download set it, Open leaves it as it
// was.
nsCOMPtr<ovIFileCache>* sCache = new nsCOMPtr<ovIFileCache>();
nsCOMPtr<ovIResource>* sFile = new nsCOMPtr<ovIResource>();
// Every File the last btdownload started, in the torrent's order.
std::vector<nsCOMPtr<ovIResource>>* sFiles = new std::vector<nsCOMPtr<ovIResource>>();
// The TorrentInfo child of the File that StoreFile made, kept so that MakeProduct can change its
// tracker later.
nsCOMPtr<ovIResource>* sInfo = new nsCOMPtr<ovIResource>();

// Returns a counted copy, so the context stays alive for the caller even if btdrop empties the
// global meanwhile. Null until a setup command has succeeded.
nsCOMPtr<ovITorrentContext> Context() {
  std::lock_guard<std::mutex> lock(sLock);
  return *sContext;
}

// Stores bytes, not text: the length is passed explicitly because a raw hash may contain zero
// bytes, at which a plain C string would end.
nsresult SetRaw(ovIResource* aResource, const char* aName, const std::string& aBytes) {
  return aResource->SetProperty(nsDependentCString(aName), nsCString(aBytes.data(), PRUint32(aBytes.size())));
}

// A stored File of one torrent whose info hash is its own hash.
std::string StoreFile(const std::string& aInfoHex, PRInt64 aSize, PRInt64 aPieceLength, const std::string& aHashesHex,
                      bool aProduct, nsCOMPtr<ovIResource>* aFile, nsCOMPtr<ovIResource>* aInfo) {
  // An info hash is a 20-byte SHA-1 digest, so 40 hex digits are expected. The piece hashes are
  // not measured here; the caller has to supply one digest per piece. For a size of 100000 and a
  // piece length of 32768 that is 4 pieces, the last of 1696 bytes, hence 80 bytes or 160 hex
  // digits.
  const std::string infoHash = FromHex(aInfoHex);
  const std::string hashes = FromHex(aHashesHex);
  if (infoHash.size() != 20 || aSize <= 0 || aPieceLength <= 0) return "error arguments";
  nsresult rv;
  nsCOMPtr<ovIResourceFactory> factory = do_GetService(OV_RESOURCEFACTORY_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error factory " + Hex(rv);
  nsCOMPtr<ovIDatabaseDataSource> source = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error source " + Hex(rv);
  nsCOMPtr<ovIResource> file;
  rv = factory->CreateResourceByName(nsCString(OV_RESOURCE_NS), nsCString("File"), getter_AddRefs(file));
  if (NS_FAILED(rv)) return "error File " + Hex(rv);
  if (NS_FAILED(rv = file->SetProperty(nsCString("Name"), nsCString("swarmed.bin"))) ||
      NS_FAILED(rv = file->SetProperty(nsCString("OriginalExtension"), nsCString("bin"))) ||
      NS_FAILED(rv = file->SetInt64Property(nsCString("Size"), aSize)) ||
      NS_FAILED(rv = SetRaw(file, "Hash", infoHash)))
    return "error properties " + Hex(rv);
  nsCOMPtr<ovIResource> info;
  rv = file->CreateChild(nsCString(OV_RESOURCE_NS), nsCString("TorrentInfo"), getter_AddRefs(info));
  if (NS_FAILED(rv)) return "error TorrentInfo " + Hex(rv);
  nsCOMPtr<ovIResource> entry;
  // The chain runs from left to right and stops at the first failure, so entry is used only after
  // CreateChild has filled it. FileHash gets the same bytes as the File's own Hash, which ties the
  // single file entry to this File.
  if (NS_FAILED(rv = SetRaw(info, "InfoHash", infoHash)) ||
      NS_FAILED(rv = info->SetProperty(nsCString("TrackerURL"),
                                              nsCString(aProduct ? "" : "http://127.0.0.1:9/announce"))) ||
      NS_FAILED(rv = info->SetInt64Property(nsCString("ChunkSize"), aPieceLength)) ||
      NS_FAILED(rv = SetRaw(info, "ChunkHashes", hashes)) ||
      NS_FAILED(rv = info->CreateChild(nsCString(OV_RESOURCE_NS), nsCString("TorrentFileInfo"),
                                       getter_AddRefs(entry))) ||
      NS_FAILED(rv = SetRaw(entry, "FileHash", infoHash)) ||
      NS_FAILED(rv = entry->SetInt64Property(nsCString("FileSize"), aSize)))
    return "error TorrentInfo properties " + Hex(rv);
  // Comes last so that the File is stored with its TorrentInfo and file entry complete. The out
  // parameters are set only after this succeeds; on an error the caller's pointers stay as they
  // were.
  if (NS_FAILED(rv = source->Persist(file))) return "error persist " + Hex(rv);
  *aFile = file;
  *aInfo = info;
  return "ok";
}

// Stores the File, gets its context, marks the whole file as wanted and finds its data cache. The
// globals are touched only at the end, so a failure on the way leaves the previous torrent in use.
std::string Want(const std::string& aInfoHex, PRInt64 aSize, PRInt64 aPieceLength, const std::string& aHashesHex,
                 bool aProduct) {
  nsCOMPtr<ovIResource> file, info;
  std::string stored = StoreFile(aInfoHex, aSize, aPieceLength, aHashesHex, aProduct, &file, &info);
  if (stored != "ok") return stored;
  const std::string infoHash = FromHex(aInfoHex);
  nsresult rv;
  nsCOMPtr<ovIBitTorrentClient> client = do_GetService(OV_BITTORRENTCLIENT_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error client " + Hex(rv);
  nsCOMPtr<ovIBTBinaryData> hash = new LabBytes(infoHash);
  nsCOMPtr<ovITorrentContext> context;
  nsCOMPtr<nsISupports> reference;
  rv = client->GetTorrentContext(hash, PR_TRUE, getter_AddRefs(context), getter_AddRefs(reference));
  if (NS_FAILED(rv)) return "error context " + Hex(rv);
  // The region runs from offset 0 over the whole size. StoreFile has already refused sizes of zero
  // or less, so the cast to unsigned keeps the value.
  if (NS_FAILED(rv = context->AddRegionOfInterest(0, PRUint64(aSize)))) return "error region " + Hex(rv);
  // One file whose own hash is the info hash: the torrent's storage is
  // the File's own data cache.
  nsCOMPtr<ovILocalDataCacheManager> caches = do_GetService(OV_LOCALDATACACHEMANAGER_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error caches " + Hex(rv);
  nsCOMPtr<ovIFileCache> cache;
  if (NS_FAILED(rv = caches->GetDataCacheAs(file, getter_AddRefs(cache)))) return "error cache " + Hex(rv);
  nsCOMPtr<nsILocalFile> data;
  // Two cases share this answer: the call failed, or it succeeded and gave no file. In the second
  // the code shown is a success code.
  if (NS_FAILED(rv = cache->GetFile(getter_AddRefs(data))) || !data) return "error GetFile " + Hex(rv);
  nsCString path;
  data->GetNativePath(path);
  // All five are replaced under one lock, so no reader sees the context of one torrent with the
  // cache of another.
  std::lock_guard<std::mutex> lock(sLock);
  *sContext = context;
  *sReference = reference;
  *sCache = cache;
  *sFile = file;
  *sInfo = info;
  return std::string("ok ") + path.get();
}

// What a downloader would hear of its BitTorrent instance.
class LabObserver final : public ovIDataTransferProtocolObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnStateChange(ovIDataTransferProtocol*, nsISupports*, nsresult aState, nsresult aStatus) override {
    // The notification arrives on a different thread from the one blocked in WaitForIdle, hence
    // the lock here and the thread-safe reference count below.
    std::lock_guard<std::mutex> lock(mLock);
    mStates.push_back(aState);
    // Only the idle state's status is kept, and a later idle overwrites an earlier one. The other
    // states are recorded without theirs.
    if (aState == nsresult(0x86680100)) mIdleStatus = aStatus;
    mChanged.notify_all();
    return NS_OK;
  }
  // "ok idle=<n> status=<last idle's status> states=<hex,...>" once an
  // idle came, else "timeout states=...".
  std::string WaitForIdle(int aMilliseconds) {
    std::unique_lock<std::mutex> lock(mLock);
    // Reads mStates without locking, so it may be called only while mLock is held; both the wait's
    // predicate and the answer below do so.
    auto idles = [this] {
      int n = 0;
      for (nsresult state : mStates) n += state == nsresult(0x86680100);
      return n;
    };
    // The predicate is tested before sleeping, so an idle that came before this call counts at
    // once. The states are never cleared: after one idle, each later call returns immediately with
    // the full history. States X, idle, idle give idle=2, the second idle's status and three
    // entries in states.
    const bool came = mChanged.wait_for(lock, std::chrono::milliseconds(aMilliseconds), [&] { return idles() > 0; });
    std::string states;
    for (nsresult state : mStates) states += (states.empty() ? "" : ",") + Hex(state);
    if (!came) return "timeout states=" + states;
    return "ok idle=" + std::to_string(idles()) + " status=" + Hex(mIdleStatus) + " states=" + states;
  }

 private:
  // Private, so that only Release can destroy the object; it has to be created with new and held
  // by a reference.
  ~LabObserver() = default;
  std::mutex mLock;
  std::condition_variable mChanged;
  std::vector<nsresult> mStates;
  nsresult mIdleStatus = NS_OK;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(LabObserver, ovIDataTransferProtocolObserver)

nsCOMPtr<ovIDataTransferProtocol>* sParticle = new nsCOMPtr<ovIDataTransferProtocol>();
// Kept as the concrete class, not the interface, because ParticleWait needs WaitForIdle.
nsRefPtr<LabObserver>* sParticleObserver = new nsRefPtr<LabObserver>();

// A stored File of the torrent and the BitTorrent instance the registrar
// gives for it, bound and resumed as a downloader does; its torrent
// context is the one btpeer, btwait and btpath work on.
std::string Particle(const std::string& aInfoHex, PRInt64 aSize, PRInt64 aPieceLength, const std::string& aHashesHex) {
  nsCOMPtr<ovIResource> file, info;
  // Passes false for aProduct, so this torrent always names a tracker.
  std::string stored = StoreFile(aInfoHex, aSize, aPieceLength, aHashesHex, false, &file, &info);
  if (stored != "ok") return stored;
  nsresult rv;
  nsCOMPtr<ovIDataProtocolRegistrar> registrar = do_GetService(OV_DATAPROTOCOLREGISTRAR_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error registrar " + Hex(rv);
  nsCOMPtr<nsISimpleEnumerator> instances;
  if (NS_FAILED(rv = registrar->GetProtocolInstances(file, getter_AddRefs(instances)))) return "error instances " + Hex(rv);
  // The BitTorrent instance is the one that also hears a torrent context.
  nsCOMPtr<ovIDataTransferProtocol> particle;
  PRBool more = PR_FALSE;
  // Goes through the whole enumeration without stopping at a match; if several instances
  // qualified, the last would be used.
  while (NS_SUCCEEDED(instances->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> item;
    if (NS_FAILED(instances->GetNext(getter_AddRefs(item)))) break;
    nsCOMPtr<ovIDataTransferProtocolObserver> hears = do_QueryInterface(item);
    if (hears) particle = do_QueryInterface(item);
  }
  if (!particle) return "error no BitTorrent instance";
  nsRefPtr<LabObserver> observer = new LabObserver();
  // The observer is set before Init and Resume so that state changes they cause are recorded too.
  // Setting it afterwards could lose an early idle and leave btparticlewait to time out.
  if (NS_FAILED(rv = particle->SetObserver(observer, nullptr))) return "error observer " + Hex(rv);
  if (NS_FAILED(rv = particle->Init(file))) return "error Init " + Hex(rv);
  if (NS_FAILED(rv = particle->Resume())) return "error Resume " + Hex(rv);
  nsCOMPtr<ovIBitTorrentClient> client = do_GetService(OV_BITTORRENTCLIENT_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error client " + Hex(rv);
  nsCOMPtr<ovIBTBinaryData> hash = new LabBytes(FromHex(aInfoHex));
  nsCOMPtr<ovITorrentContext> context;
  nsCOMPtr<nsISupports> reference;
  // Asked for with PR_FALSE, where Want and Open pass PR_TRUE: the context wanted is the one the
  // resumed instance works on. There is a single attempt, so it has to exist by the time Resume
  // returns; Download polls for it instead.
  rv = client->GetTorrentContext(hash, PR_FALSE, getter_AddRefs(context), getter_AddRefs(reference));
  if (NS_FAILED(rv)) return "error context " + Hex(rv);
  nsCOMPtr<ovILocalDataCacheManager> caches = do_GetService(OV_LOCALDATACACHEMANAGER_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error caches " + Hex(rv);
  nsCOMPtr<ovIFileCache> cache;
  if (NS_FAILED(rv = caches->GetDataCacheAs(file, getter_AddRefs(cache)))) return "error cache " + Hex(rv);
  std::lock_guard<std::mutex> lock(sLock);
  *sContext = context;
  *sReference = reference;
  *sCache = cache;
  *sFile = file;
  *sInfo = info;
  *sParticle = particle;
  *sParticleObserver = observer;
  return "ok";
}

// Holds its own reference and waits without sLock, so the observer outlives a btdrop that comes
// during the wait.
std::string ParticleWait(int aMilliseconds) {
  nsRefPtr<LabObserver> observer;
  {
    std::lock_guard<std::mutex> lock(sLock);
    observer = *sParticleObserver;
  }
  if (!observer) return "error no particle";
  return observer->WaitForIdle(aMilliseconds);
}

// Hears the import's end.
class LabImport final : public ovIOperationListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnAsyncResult(nsISupports* aResult, nsISupports*, const char*, nsresult aStatus) override {
    // The result, its status and the done flag are written under one lock. Once Wait has returned
    // true, Download therefore finds mStatus and mTorrent already filled in.
    std::lock_guard<std::mutex> lock(mLock);
    mDone = true;
    mStatus = aStatus;
    mTorrent = do_QueryInterface(aResult);
    mChanged.notify_all();
    return NS_OK;
  }
  bool Wait(int aMilliseconds) {
    std::unique_lock<std::mutex> lock(mLock);
    return mChanged.wait_for(lock, std::chrono::milliseconds(aMilliseconds), [this] { return mDone; });
  }
  std::mutex mLock;
  std::condition_variable mChanged;
  // A flag of its own is needed because mStatus starts as NS_OK and can't show whether the result
  // has come.
  bool mDone = false;
  nsresult mStatus = NS_OK;
  nsCOMPtr<ovIResource> mTorrent;

 private:
  ~LabImport() = default;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(LabImport, ovIOperationListener)

nsresult OnMainQueue(std::function<nsresult()> aWork) {
  nsresult rv;
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIEventQueue> main;
  rv = queues->ResolveEventQueue(NS_UI_THREAD_EVENTQ, getter_AddRefs(main));
  if (NS_FAILED(rv) || !main) return NS_FAILED(rv) ? rv : NS_ERROR_UNEXPECTED;
  return RunOn(main, std::move(aWork));
}

// A user's download of a .torrent: the import, then each of the Files it
// made got from the download manager and resumed; the torrent context the
// downloads made is the one btpeer, btwait and btpath use.
std::string Download(const std::string& aTorrentPath, const std::string& aInfoHex, int aMilliseconds) {
  nsRefPtr<LabImport> import = new LabImport();
  const std::string uriText = "file://" + aTorrentPath;
  // Capturing by reference works only because OnMainQueue returns after the work has run; with an
  // asynchronous post, uriText and import could be gone by then. The work merely starts the
  // import, whose end comes through LabImport.
  nsresult rv = OnMainQueue([&]() -> nsresult {
    nsresult result;
    nsCOMPtr<ovITorrentResourceUtil> util = do_GetService(OV_TORRENTRESOURCEUTIL_CONTRACTID, &result);
    if (NS_FAILED(result)) return result;
    return util->createResource(nsCString(uriText.c_str()), import);
  });
  if (NS_FAILED(rv)) return "error createResource " + Hex(rv);
  // The time limit applies to this wait and then afresh to the wait for the context. With the
  // 60000 ms that btdownload passes, the two together may take about two minutes.
  if (!import->Wait(aMilliseconds)) return "timeout import";
  if (NS_FAILED(import->mStatus) || !import->mTorrent) return "error import " + Hex(import->mStatus);
  nsCOMPtr<ovIBitTorrentClient> client = do_GetService(OV_BITTORRENTCLIENT_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error client " + Hex(rv);
  // The hash comes from the caller, not from the imported torrent, so it must be that torrent's
  // own; it selects both the Files and the context below.
  nsCOMPtr<ovIBTBinaryData> hash = new LabBytes(FromHex(aInfoHex));
  nsCOMPtr<nsIStorageStream> storage;
  if (NS_FAILED(rv = hash->GetStorageStream(getter_AddRefs(storage)))) return "error hash " + Hex(rv);
  nsCOMPtr<nsISimpleEnumerator> files;
  if (NS_FAILED(rv = client->FindResourcesByInfoHash(storage, getter_AddRefs(files)))) return "error find " + Hex(rv);
  nsCOMPtr<ovIResourceDownloadManager> downloads = do_GetService(OV_RESOURCEDOWNLOADMANAGER_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error download manager " + Hex(rv);
  nsCOMPtr<ovIResource> first;
  std::vector<nsCOMPtr<ovIResource>> startedFiles;
  int started = 0;
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(files->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> item;
    if (NS_FAILED(files->GetNext(getter_AddRefs(item)))) break;
    nsCOMPtr<ovIResource> file = do_QueryInterface(item);
    // An element that isn't a resource is passed over and not counted as started.
    if (!file) continue;
    nsCOMPtr<ovIResourceDownloader> downloader;
    if (NS_FAILED(rv = downloads->GetDownloader(file, getter_AddRefs(downloader))) || !downloader)
      return "error GetDownloader " + Hex(rv);
    if (NS_FAILED(rv = downloader->Resume())) return "error Resume " + Hex(rv);
    // The first File is the one whose cache btpath answers for; btreceive and btpaths use the
    // whole list.
    if (!first) first = file;
    startedFiles.push_back(file);
    ++started;
  }
  if (!first) return "error no files";
  // The downloader's BitTorrent instance makes the context.
  nsCOMPtr<ovITorrentContext> context;
  nsCOMPtr<nsISupports> reference;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aMilliseconds);
  // The context appears some time after Resume, so it is polled for every 20 ms. The deadline is
  // looked at only after a failed attempt, which guarantees at least one try.
  while (NS_FAILED(client->GetTorrentContext(hash, PR_FALSE, getter_AddRefs(context), getter_AddRefs(reference)))) {
    if (std::chrono::steady_clock::now() > deadline) return "timeout context";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  nsCOMPtr<ovILocalDataCacheManager> caches = do_GetService(OV_LOCALDATACACHEMANAGER_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error caches " + Hex(rv);
  nsCOMPtr<ovIFileCache> cache;
  if (NS_FAILED(rv = caches->GetDataCacheAs(first, getter_AddRefs(cache)))) return "error cache " + Hex(rv);
  std::lock_guard<std::mutex> lock(sLock);
  *sContext = context;
  *sReference = reference;
  *sCache = cache;
  *sFile = first;
  *sFiles = std::move(startedFiles);
  return "ok " + std::to_string(started);
}

// Waits until every File of the download has "ReceiveStatus" aStatus.
std::string Receive(PRInt64 aStatus, int aMilliseconds) {
  std::vector<nsCOMPtr<ovIResource>> files;
  {
    std::lock_guard<std::mutex> lock(sLock);
    files = *sFiles;
  }
  if (files.empty()) return "error no file";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aMilliseconds);
  PRInt64 status = -1;
  for (;;) {
    bool all = true;
    // Each round starts again at the first File and stops at the first mismatch. With statuses 2,
    // 1, 2 and a wanted 2, the round ends at the second File, and a timeout then reports 1.
    for (const nsCOMPtr<ovIResource>& file : files) {
      nsCOMPtr<ovIResource> metadata;
      if (NS_SUCCEEDED(file->GetMetadata(getter_AddRefs(metadata))) && metadata &&
          NS_FAILED(metadata->GetInt64Property(nsCString("ReceiveStatus"), &status)))
        status = -1;
      if (status != aStatus) {
        all = false;
        break;
      }
    }
    if (all) return "ok " + std::to_string(status);
    if (std::chrono::steady_clock::now() > deadline) return "timeout " + std::to_string(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The paths holding the data of every File of the download, in order.
std::string Paths() {
  std::vector<nsCOMPtr<ovIResource>> files;
  {
    std::lock_guard<std::mutex> lock(sLock);
    files = *sFiles;
  }
  if (files.empty()) return "error no file";
  nsresult rv;
  nsCOMPtr<ovILocalDataCacheManager> caches = do_GetService(OV_LOCALDATACACHEMANAGER_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error caches " + Hex(rv);
  std::string answer = "ok";
  for (const nsCOMPtr<ovIResource>& file : files) {
    nsCOMPtr<ovIFileCache> cache;
    if (NS_FAILED(rv = caches->GetDataCacheAs(file, getter_AddRefs(cache)))) return "error cache " + Hex(rv);
    nsCOMPtr<nsILocalFile> data;
    if (NS_FAILED(rv = cache->GetFile(getter_AddRefs(data))) || !data) return "error GetFile " + Hex(rv);
    nsCString path;
    data->GetNativePath(path);
    answer += std::string("\t") + path.get();
  }
  return answer;
}

// The File of the last btwant becomes a product torrent's (no tracker),
// stored; a context made after this (next start) is product tracked.
std::string MakeProduct() {
  nsCOMPtr<ovIResource> file, info;
  {
    std::lock_guard<std::mutex> lock(sLock);
    file = *sFile;
    info = *sInfo;
  }
  if (!file || !info) return "error no torrent";
  nsresult rv;
  nsCOMPtr<ovIDatabaseDataSource> source = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error source " + Hex(rv);
  // The change is made on the child, but the File is what gets persisted, just as in StoreFile.
  if (NS_FAILED(rv = info->SetProperty(nsCString("TrackerURL"), nsCString("")))) return "error tracker " + Hex(rv);
  if (NS_FAILED(rv = source->Persist(file))) return "error persist " + Hex(rv);
  return "ok";
}

// The context of a stored torrent, the whole of it the region.
std::string Open(const std::string& aInfoHex, PRInt64 aSize) {
  const std::string infoHash = FromHex(aInfoHex);
  if (infoHash.size() != 20 || aSize <= 0) return "error arguments";
  nsresult rv;
  nsCOMPtr<ovIBitTorrentClient> client = do_GetService(OV_BITTORRENTCLIENT_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error client " + Hex(rv);
  nsCOMPtr<ovIBTBinaryData> hash = new LabBytes(infoHash);
  nsCOMPtr<ovITorrentContext> context;
  nsCOMPtr<nsISupports> reference;
  rv = client->GetTorrentContext(hash, PR_TRUE, getter_AddRefs(context), getter_AddRefs(reference));
  if (NS_FAILED(rv)) return "error context " + Hex(rv);
  if (NS_FAILED(rv = context->AddRegionOfInterest(0, PRUint64(aSize)))) return "error region " + Hex(rv);
  std::lock_guard<std::mutex> lock(sLock);
  *sContext = context;
  *sReference = reference;
  return "ok";
}

// The id belongs to the client, not to a torrent, so this works before any context exists.
std::string PeerID() {
  nsresult rv;
  nsCOMPtr<ovIBitTorrentClient> client = do_GetService(OV_BITTORRENTCLIENT_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error client " + Hex(rv);
  nsCOMPtr<ovIBTBinaryData> id;
  if (NS_FAILED(rv = client->GetPeerID(getter_AddRefs(id))) || !id) return "error peer id " + Hex(rv);
  nsCString hex;
  id->GetHexString(hex);
  return std::string("ok ") + hex.get();
}

// An empty aPeerID chooses the anonymous call, which is how btpeer and btnamed share this
// function. The peer service is fetched and used inside the queued work, so both happen on the
// context's own thread.
std::string AddPeer(const std::string& aContact, const std::string& aPeerID = "") {
  nsCOMPtr<ovITorrentContext> context = Context();
  if (!context) return "error no context";
  nsCOMPtr<nsIEventQueue> queue;
  nsresult rv = context->GetEventQueue(getter_AddRefs(queue));
  if (NS_FAILED(rv)) return "error queue " + Hex(rv);
  rv = RunOn(queue, [context, aContact, aPeerID]() -> nsresult {
    nsCOMPtr<nsISupports> service;
    nsresult result = context->GetPeerManagementService(getter_AddRefs(service));
    if (NS_FAILED(result)) return result;
    nsCOMPtr<ovIBTPeerManagementService> peers = do_QueryInterface(service, &result);
    if (NS_FAILED(result)) return result;
    if (!aPeerID.empty()) return peers->AddPeer(nsCString(aPeerID.c_str()), nsCString(aContact.c_str()), PR_TRUE);
    return peers->AddAnonymousPeer(nsCString(aContact.c_str()), PR_TRUE);
  });
  return NS_SUCCEEDED(rv) ? "ok" : "error " + Hex(rv);
}

// Reads the values one after another from the command thread, so while a download runs they may
// belong to slightly different moments.
std::string Status() {
  nsCOMPtr<ovITorrentContext> context = Context();
  if (!context) return "error no context";
  nsCOMPtr<ovITorrentContextStatus> status = do_QueryInterface(context);
  if (!status) return "error status";
  PRUint64 left = 0;
  PRUint32 have = 0, known = 0, connected = 0, role = 0;
  nsresult downloadStatus = NS_OK;
  context->GetDataToDownload(&left);
  status->GetHaveChunks(&have);
  status->GetPeersKnown(&known);
  status->GetPeersConnected(&connected);
  status->GetTCStatus(&role);
  context->GetStatus(&downloadStatus);
  return "ok left=" + std::to_string(left) + " have=" + std::to_string(have) + " known=" + std::to_string(known) +
         " connected=" + std::to_string(connected) + " role=" + std::to_string(role) + " status=" + Hex(downloadStatus);
}

// Polls every 50 ms and checks the deadline after each reading, so a limit of 0 still gets one.
// With a limit of 120, readings fall at about 0, 50, 100 and 150 ms, and the last one gives the
// timeout, a little late.
std::string Wait(int aMilliseconds) {
  nsCOMPtr<ovITorrentContext> context = Context();
  if (!context) return "error no context";
  nsCOMPtr<ovITorrentContextStatus> status = do_QueryInterface(context);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aMilliseconds);
  PRUint64 left = 1;
  for (;;) {
    nsresult rv = context->GetDataToDownload(&left);
    if (NS_FAILED(rv)) return "error left " + Hex(rv);
    if (left == 0) break;
    if (std::chrono::steady_clock::now() > deadline) return "timeout " + std::to_string(left);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  PRUint32 have = 0, total = 0;
  status->GetHaveChunks(&have);
  status->GetTotalChunks(&total);
  return "ok " + std::to_string(have) + " " + std::to_string(total);
}

// Asks the cache for its file each time and doesn't remember the path btwant answered, so the
// answer follows the data if it has moved.
std::string Path() {
  nsCOMPtr<ovIFileCache> cache;
  {
    std::lock_guard<std::mutex> lock(sLock);
    cache = *sCache;
  }
  if (!cache) return "error no cache";
  nsCOMPtr<nsILocalFile> data;
  nsresult rv = cache->GetFile(getter_AddRefs(data));
  if (NS_FAILED(rv) || !data) return "error GetFile " + Hex(rv);
  nsCString path;
  data->GetNativePath(path);
  return std::string("ok ") + path.get();
}

}  // namespace

// True means the command was recognised, even if aAnswer holds an error; on false aAnswer is
// untouched. Arguments are split at white space, so none may contain a space, the .torrent path
// included. The numbers start at 0, so a btwant without a size is answered "error arguments" by
// StoreFile.
bool OV_TorrentLabCommand(const std::string& aCommand, std::istringstream& aIn, std::string& aAnswer) {
  if (aCommand == "btwant") {
    std::string info, hashes;
    PRInt64 size = 0, pieceLength = 0;
    std::string kind;
    // The last word is optional: when it is missing, kind stays empty and the torrent gets a
    // tracker.
    aIn >> info >> size >> pieceLength >> hashes >> kind;
    aAnswer = Want(info, size, pieceLength, hashes, kind == "product");
    return true;
  }
  if (aCommand == "btpeer") {
    std::string contact;
    aIn >> contact;
    aAnswer = AddPeer(contact);
    return true;
  }
  if (aCommand == "btwait") {
    int milliseconds = 0;
    aIn >> milliseconds;
    aAnswer = Wait(milliseconds);
    return true;
  }
  if (aCommand == "btpath") {
    aAnswer = Path();
    return true;
  }
  if (aCommand == "btstatus") {
    aAnswer = Status();
    return true;
  }
  if (aCommand == "btnamed") {
    std::string peer, contact;
    aIn >> peer >> contact;
    aAnswer = AddPeer(contact, peer);
    return true;
  }
  if (aCommand == "btproduct") {
    aAnswer = MakeProduct();
    return true;
  }
  if (aCommand == "btopen") {
    std::string info;
    PRInt64 size = 0;
    aIn >> info >> size;
    aAnswer = Open(info, size);
    return true;
  }
  if (aCommand == "btpeerid") {
    aAnswer = PeerID();
    return true;
  }
  if (aCommand == "btparticle") {
    std::string info, hashes;
    PRInt64 size = 0, pieceLength = 0;
    aIn >> info >> size >> pieceLength >> hashes;
    aAnswer = Particle(info, size, pieceLength, hashes);
    return true;
  }
  if (aCommand == "btparticlewait") {
    int milliseconds = 0;
    aIn >> milliseconds;
    aAnswer = ParticleWait(milliseconds);
    return true;
  }
  if (aCommand == "btdownload") {
    std::string torrent, info;
    aIn >> torrent >> info;
    aAnswer = Download(torrent, info, 60000);
    return true;
  }
  if (aCommand == "btreceive") {
    PRInt64 status = 0;
    int milliseconds = 0;
    aIn >> status >> milliseconds;
    aAnswer = Receive(status, milliseconds);
    return true;
  }
  if (aCommand == "btpaths") {
    aAnswer = Paths();
    return true;
  }
  if (aCommand == "btcancel") {
    nsCOMPtr<ovIDataTransferProtocol> particle;
    {
      std::lock_guard<std::mutex> lock(sLock);
      particle = *sParticle;
    }
    // The "ok" says only that there was an instance to cancel; whether Cancel worked is in the
    // code after it. The instance and its observer stay in place, so btparticlewait can still be
    // asked afterwards.
    aAnswer = !particle ? "error no particle" : "ok " + Hex(particle->Cancel(NS_OK));
    return true;
  }
  if (aCommand == "btdrop") {
    OV_TorrentLabShutdown();
    aAnswer = "ok";
    return true;
  }
  return false;
}

// May be called repeatedly: a second call swaps empty values. Afterwards the commands that need a
// context, cache, File or instance answer with an error until a new setup command succeeds.
void OV_TorrentLabShutdown() {
  // Declared outside the locked block so that the references are released after sLock is free,
  // since a release may run an object's whole teardown. Locals are destroyed in reverse order: the
  // observer and the instance go first, the context last.
  nsCOMPtr<ovITorrentContext> context;
  nsCOMPtr<nsISupports> reference;
  nsCOMPtr<ovIFileCache> cache;
  nsCOMPtr<ovIResource> file, info;
  std::vector<nsCOMPtr<ovIResource>> files;
  nsCOMPtr<ovIDataTransferProtocol> particle;
  nsRefPtr<LabObserver> observer;
  {
    std::lock_guard<std::mutex> lock(sLock);
    particle.swap(*sParticle);
    // The copy keeps the observer alive past the next statement, so clearing the global doesn't
    // destroy it under the lock.
    observer = *sParticleObserver;
    *sParticleObserver = nullptr;
    context.swap(*sContext);
    reference.swap(*sReference);
    cache.swap(*sCache);
    file.swap(*sFile);
    info.swap(*sInfo);
    files.swap(*sFiles);
  }
}
