/*
 * Takes a stored file through the product's own torrent code: one command has its torrent data
 * computed, another builds a file from such data and downloads it from a given source, and a third
 * reports the download's counters. The append command blocks on a progress sink until the
 * background work ends or its time is up. The copy command polls the client until the downloader
 * has made a torrent context, then keeps that context and its reference in two globals under one
 * lock. The report reads them, and the shutdown function must be called to release them.
 */
#include "ProductTorrentLabCommands.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "LabBinaryData.h"
#include "SessionLabText.h"
#include "nsCOMPtr.h"
#include "nsEnumeratorUtils.h"
#include "nsISimpleEnumerator.h"
#include "nsServiceManagerUtils.h"
#include "nsComponentManagerUtils.h"
#include "nsString.h"
#include "ovIBackgroundProcessProgressSink.h"
#include "ovIDatabaseDataSource.h"
#include "ovIDatabaseService.h"
#include "ovIProtocolDataAppender.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovIResourceDownloadManager.h"
#include "ovIResourceFactory.h"
#include "ovISourceService.h"
#include "ovIBitTorrentClient.h"
#include "ovITorrentContext.h"
#include <thread>

namespace {

using ovlab::FromHex;
using ovlab::Hex;
using ovlab::HexOf;
using ovlab::LabBytes;

// Guards both pointers below, which are always set and cleared together.
std::mutex sLock;
// The context alice's download made, and the reference keeping it open.
nsCOMPtr<ovITorrentContext>* sContext = new nsCOMPtr<ovITorrentContext>();
// The holders are allocated and never deleted, so no static destructor releases these objects at
// process exit. The shutdown function empties them instead.
nsCOMPtr<nsISupports>* sReference = new nsCOMPtr<nsISupports>();

// The appender's end, waited for on the command thread.
class AppendWaiter final : public ovIBackgroundProcessProgressSink {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnBegin(nsISupports*, PRInt64) override { return NS_OK; }
  // Progress is of no interest here; only the end wakes the waiter.
  NS_IMETHOD OnProgress(nsISupports*, nsISupports*, PRInt64, PRInt64) override { return NS_OK; }
  // Sets flag and result under the lock before notifying, so the waiting thread cannot see one
  // without the other. The flag is not reset, so one waiter serves one run.
  NS_IMETHOD OnFinish(nsISupports*, nsISupports*, nsresult aCondition) override {
    std::lock_guard<std::mutex> lock(mLock);
    mDone = true;
    mCondition = aCondition;
    mChanged.notify_all();
    return NS_OK;
  }
  bool Wait(int aMilliseconds, nsresult* aCondition) {
    std::unique_lock<std::mutex> lock(mLock);
    // The predicate covers an end that came before the wait began, and wake-ups without cause. On
    // a timeout aCondition is left as it was.
    if (!mChanged.wait_for(lock, std::chrono::milliseconds(aMilliseconds), [this] { return mDone; })) return false;
    *aCondition = mCondition;
    return true;
  }

 private:
  ~AppendWaiter() = default;
  std::mutex mLock;
  std::condition_variable mChanged;
  bool mDone = false;
  nsresult mCondition = NS_OK;
};
NS_IMPL_ISUPPORTS1(AppendWaiter, ovIBackgroundProcessProgressSink)

nsCOMPtr<ovIResource> Lookup(const std::string& aId) {
  nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID);
  nsCOMPtr<ovIResource> resource;
  // Null covers both a missing database service and an unknown id, which the caller reports alike.
  if (database) database->GetResource(nsCString(aId.c_str()), getter_AddRefs(resource));
  return resource;
}

// Runs the appender over a single file and waits for its end, then reads the results back from the
// file's TorrentInfo child. The answer holds the piece length and the piece hashes in hex, the
// form btcopy takes them in.
std::string Append(const std::string& aId, int aMilliseconds) {
  nsCOMPtr<ovIResource> file = Lookup(aId);
  if (!file) return "error no file " + aId;
  nsresult rv;
  nsCOMPtr<ovIProtocolDataAppender> appender = do_CreateInstance(OV_PROTOCOLDATAAPPENDER_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error appender " + Hex(rv);
  nsCOMPtr<nsISimpleEnumerator> files;
  if (NS_FAILED(rv = NS_NewSingletonEnumerator(getter_AddRefs(files), file))) return "error list " + Hex(rv);
  if (NS_FAILED(rv = appender->Run(files))) return "error Run " + Hex(rv);
  nsCOMPtr<AppendWaiter> waiter = new AppendWaiter();
  // The sink is in place before Start, so even work that ends at once is noticed.
  if (NS_FAILED(rv = appender->AddProgressSink(waiter))) return "error sink " + Hex(rv);
  if (NS_FAILED(rv = appender->Start(OV_BACKGROUND_THREAD_EVENTQ))) return "error Start " + Hex(rv);
  nsresult condition = NS_OK;
  const bool done = waiter->Wait(aMilliseconds, &condition);
  // The sink is removed on a timeout as well as after a normal end. The "timeout" answer is kept
  // apart from the "error" ones.
  appender->RemoveProgressSink(waiter);
  if (!done) return "timeout";
  if (NS_FAILED(condition)) return "error appended " + Hex(condition);
  nsCOMPtr<ovIResource> info;
  if (NS_FAILED(rv = file->GetChild(nsCString(OV_RESOURCE_NS), nsCString("TorrentInfo"), getter_AddRefs(info))) ||
      !info)
    return "error no TorrentInfo " + Hex(rv);
  PRInt64 pieceLength = 0;
  nsCString hashes, tracker;
  if (NS_FAILED(rv = info->GetInt64Property(nsCString("ChunkSize"), &pieceLength)) ||
      NS_FAILED(rv = info->GetProperty(nsCString("ChunkHashes"), hashes)))
    return "error TorrentInfo properties " + Hex(rv);
  // The hashes are raw bytes and may contain zeros, so the string is built with its length; from
  // the pointer alone it would stop at the first zero.
  return "ok " + std::to_string(pieceLength) + " " + HexOf(std::string(hashes.get(), hashes.Length()));
}

// Passes the length explicitly, so zero bytes in the value are kept.
nsresult SetRaw(ovIResource* aResource, const char* aName, const std::string& aBytes) {
  return aResource->SetProperty(nsDependentCString(aName), nsCString(aBytes.data(), PRUint32(aBytes.size())));
}

// Builds a file resource with its torrent description, stores it, names the source and starts the
// download. It returns once a torrent context exists, not when the download is complete.
std::string Copy(const std::string& aHash, PRInt64 aSize, PRInt64 aPieceLength, const std::string& aHashesHex,
                 const std::string& aSource) {
  nsresult rv;
  nsCOMPtr<ovIResourceFactory> factory = do_GetService(OV_RESOURCEFACTORY_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error factory " + Hex(rv);
  nsCOMPtr<ovIDatabaseDataSource> store = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error store " + Hex(rv);
  nsCOMPtr<ovIResource> file;
  if (NS_FAILED(rv = factory->CreateResourceByName(nsCString(OV_RESOURCE_NS), nsCString("File"), getter_AddRefs(file))))
    return "error File " + Hex(rv);
  // The chain stops at the first failing call, and rv then holds that call's code for the answer.
  if (NS_FAILED(rv = file->SetProperty(nsCString("Name"), nsCString("copied.bin"))) ||
      NS_FAILED(rv = file->SetProperty(nsCString("OriginalExtension"), nsCString("bin"))) ||
      NS_FAILED(rv = file->SetInt64Property(nsCString("Size"), aSize)) ||
      NS_FAILED(rv = SetRaw(file, "Hash", aHash)))
    return "error properties " + Hex(rv);
  nsCOMPtr<ovIResource> info, entry;
  if (NS_FAILED(rv = file->CreateChild(nsCString(OV_RESOURCE_NS), nsCString("TorrentInfo"), getter_AddRefs(info))) ||
      NS_FAILED(rv = SetRaw(info, "InfoHash", aHash)) ||
      NS_FAILED(rv = info->SetProperty(nsCString("TrackerURL"), nsCString(""))) ||
      NS_FAILED(rv = info->SetInt64Property(nsCString("ChunkSize"), aPieceLength)) ||
      NS_FAILED(rv = SetRaw(info, "ChunkHashes", FromHex(aHashesHex))) ||
      NS_FAILED(rv = info->CreateChild(nsCString(OV_RESOURCE_NS), nsCString("TorrentFileInfo"),
                                       getter_AddRefs(entry))) ||
      NS_FAILED(rv = SetRaw(entry, "FileHash", aHash)) ||
      NS_FAILED(rv = entry->SetInt64Property(nsCString("FileSize"), aSize)))
    return "error TorrentInfo " + Hex(rv);
  // Stored only after the file and its children are filled in, and before the source service and
  // the downloader are given the resource.
  if (NS_FAILED(rv = store->Persist(file))) return "error persist " + Hex(rv);
  nsCOMPtr<ovISourceService> sources = do_GetService(OV_SOURCESERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error source service " + Hex(rv);
  // The source is added before Resume, so the download has somewhere to fetch from when it starts.
  if (NS_FAILED(rv = sources->AddSource(file, nsCString(aSource.c_str())))) return "error AddSource " + Hex(rv);
  nsCOMPtr<ovIResourceDownloadManager> downloads = do_GetService(OV_RESOURCEDOWNLOADMANAGER_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error download manager " + Hex(rv);
  nsCOMPtr<ovIResourceDownloader> downloader;
  if (NS_FAILED(rv = downloads->GetDownloader(file, getter_AddRefs(downloader))) || !downloader)
    return "error GetDownloader " + Hex(rv);
  if (NS_FAILED(rv = downloader->Resume())) return "error Resume " + Hex(rv);
  // The downloader's BitTorrent instance makes the context.
  nsCOMPtr<ovIBitTorrentClient> client = do_GetService(OV_BITTORRENTCLIENT_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error client " + Hex(rv);
  nsCOMPtr<ovIBTBinaryData> infoHash = new LabBytes(aHash);
  nsCOMPtr<ovITorrentContext> context;
  nsCOMPtr<nsISupports> reference;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The context appears some time after Resume, so the lookup is repeated every 20 ms. The
  // deadline is checked only after a failed try, so at least one lookup is made. Running out of
  // time does not stop the download.
  while (NS_FAILED(client->GetTorrentContext(infoHash, PR_FALSE, getter_AddRefs(context), getter_AddRefs(reference)))) {
    if (std::chrono::steady_clock::now() > deadline) return "timeout context";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  {
    // A later btcopy replaces both, which drops the earlier context, so btcopied reports on the
    // latest one only.
    std::lock_guard<std::mutex> lock(sLock);
    *sContext = context;
    *sReference = reference;
  }
  nsCString id;
  file->GetId(id);
  return std::string("ok ") + id.get();
}

std::string Copied() {
  nsCOMPtr<ovITorrentContext> context;
  {
    std::lock_guard<std::mutex> lock(sLock);
    // Takes its own reference under the lock and queries the context after letting go. A shutdown
    // in between can clear the global without pulling the object away.
    context = *sContext;
  }
  if (!context) return "error no context";
  nsCOMPtr<ovITorrentContextStatus> status = do_QueryInterface(context);
  if (!status) return "error status";
  PRUint64 downloaded = 0;
  PRUint32 known = 0;
  // Both counters start at 0 and stay there if a getter fails, so the answer always has both
  // fields.
  status->GetSessionDownloaded(&downloaded);
  status->GetPeersKnown(&known);
  return "ok downloaded=" + std::to_string(downloaded) + " known=" + std::to_string(known);
}

}  // namespace

// Releases the context and its reference at a moment the caller chooses. The holders stay valid,
// so a later btcopied finds null and answers "error no context".
void OV_ProductTorrentLabShutdown() {
  std::lock_guard<std::mutex> lock(sLock);
  *sContext = nullptr;
  *sReference = nullptr;
}

bool OV_ProductTorrentLabCommand(const std::string& aCommand, std::istringstream& aIn, std::string& aAnswer) {
  if (aCommand == "btappend") {
    std::string id;
    // Without a time the wait is 0 ms, and the answer is "timeout" unless the work has already
    // ended.
    int ms = 0;
    aIn >> id >> ms;
    aAnswer = Append(id, ms);
    return true;
  }
  if (aCommand == "btcopy") {
    std::string hash, hashes, source;
    PRInt64 size = 0, pieceLength = 0;
    aIn >> hash >> size >> pieceLength >> hashes >> source;
    aAnswer = Copy(hash, size, pieceLength, hashes, source);
    return true;
  }
  if (aCommand == "btcopied") {
    aAnswer = Copied();
    return true;
  }
  // Not one of these commands; aAnswer is untouched.
  return false;
}
