/*
 * Drives file transfers from text commands: it creates File resources, fills or marks their
 * caches, queues downloads, polls their progress and counts upload notifications. A File is passed
 * between commands by its id and looked up afresh in the database, so most state lives in the
 * services. Only the upload counter and one held cache are kept here, both under sLock. Publishing
 * goes through MakeFile, CacheOf and the validity map, while wanting a file makes the record and
 * then hands its id to Get. OV_HttpLabShutdown lets go of what is held and unregisters the
 * counter.
 */
#include "HttpLabCommands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "nsCOMPtr.h"
#include "nsIFile.h"
#include "nsILocalFile.h"
#include "nsIOutputStream.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "ovIDataValidity.h"
#include "ovIDatabaseDataSource.h"
#include "ovIDatabaseService.h"
#include "ovIFileCache.h"
#include "ovIHostInfoService.h"
#include "ovIHostInfoStructure.h"
#include "ovILocalDataCacheManager.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovIResourceDownloadManager.h"
#include "ovIResourceFactory.h"
#include "ovIResourceUploadManager.h"
#include "ovISourceService.h"

namespace {

std::string Hex(nsresult aValue) {
  char text[16];
  snprintf(text, sizeof text, "%08x", unsigned(aValue));
  return text;
}

// Counts the upload manager's callbacks. The counters have their own lock, so callbacks and
// Summary may run on different threads.
class UploadCounter final : public ovIResourceUploadListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnPeerStarted(ovIResourceUploader*, ovIResourceUploaderPeer*) override { return Count(mPeerStarts); }
  // Counts calls, not bytes; the figures passed in are ignored.
  NS_IMETHOD OnPeerProgress(ovIResourceUploader*, ovIResourceUploaderPeer*, PRUint64, PRUint64, PRInt32,
                            PRInt32) override {
    return Count(mProgress);
  }
  NS_IMETHOD OnPeerStopped(ovIResourceUploader*, ovIResourceUploaderPeer*) override { return Count(mPeerStops); }
  NS_IMETHOD OnUploadStarted(ovIResourceUploader*) override { return Count(mStarts); }
  // Deliberately not counted, so "progress=" in the summary stands for peer progress calls alone.
  NS_IMETHOD OnUploadProgress(ovIResourceUploader*, PRInt32, PRInt32, PRInt32) override { return NS_OK; }
  NS_IMETHOD OnUploadStopped(ovIResourceUploader*) override { return Count(mStops); }
  // Holds the lock while building the text, so the three numbers belong to the same moment. Start
  // and stop are those of whole uploads, progress is that of single peers.
  std::string Summary() {
    std::lock_guard<std::mutex> lock(mLock);
    return "ok start=" + std::to_string(mStarts) + " progress=" + std::to_string(mProgress) +
           " stop=" + std::to_string(mStops);
  }

 private:
  // Private, so the object can't be deleted directly or put on the stack; it ends when its last
  // reference is released.
  ~UploadCounter() = default;
  // Takes the field by reference so that one locked increment serves all callbacks, and returns
  // NS_OK so that they can return its result directly.
  nsresult Count(int& aField) {
    std::lock_guard<std::mutex> lock(mLock);
    ++aField;
    return NS_OK;
  }
  std::mutex mLock;
  int mPeerStarts = 0, mProgress = 0, mPeerStops = 0, mStarts = 0, mStops = 0;
};
// The class derives from the second interface only; the first is listed so that QueryInterface
// answers for that base as well.
NS_IMPL_ISUPPORTS2(UploadCounter, ovIUploaderPeerListener, ovIResourceUploadListener)

std::mutex sLock;
// The smart pointers themselves are on the heap and not deleted, so no static destructor releases
// an XPCOM object at process exit. Read or change what they hold only under sLock.
nsCOMPtr<UploadCounter>* sCounter = new nsCOMPtr<UploadCounter>();
// Keeps a reference to the cache last published or marked, so that it outlives the command. The
// next one replaces it.
nsCOMPtr<ovIFileCache>* sHeld = new nsCOMPtr<ovIFileCache>();

// Null stands for a missing database service as well as for an id that yields no resource; callers
// can't tell these apart.
nsCOMPtr<ovIResource> Lookup(const std::string& aId) {
  nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID);
  nsCOMPtr<ovIResource> resource;
  if (database) database->GetResource(nsCString(aId.c_str()), getter_AddRefs(resource));
  return resource;
}

// Makes the record only, with no content. aHash is stored as given and not computed from anything.
// aResult is written only on full success.
nsresult MakeFile(const std::string& aHash, PRInt64 aSize, bool aPublished, ovIResource** aResult) {
  nsresult rv;
  nsCOMPtr<ovIResourceFactory> factory = do_GetService(OV_RESOURCEFACTORY_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<ovIDatabaseDataSource> source = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<ovIResource> file;
  rv = factory->CreateResourceByName(nsCString(OV_RESOURCE_NS), nsCString("File"), getter_AddRefs(file));
  if (NS_FAILED(rv)) return rv;
  // Each assignment sits inside its test, so the chain stops at the first failure with that code
  // in rv.
  if (NS_FAILED(rv = file->SetProperty(nsCString("Name"), nsCString(aPublished ? "shared.bin" : "wanted.bin"))) ||
      NS_FAILED(rv = file->SetProperty(nsCString("OriginalExtension"), nsCString("bin"))) ||
      NS_FAILED(rv = file->SetInt64Property(nsCString("Size"), aSize)) ||
      NS_FAILED(rv = file->SetProperty(nsCString("Hash"), nsCString(aHash.c_str()))))
    return rv;
  // The properties are set before this call. A failure after it returns an error although the file
  // is already persisted.
  if (NS_FAILED(rv = source->Persist(file))) return rv;
  if (aPublished) {
    nsCOMPtr<ovIResource> metadata;
    if (NS_FAILED(rv = file->GetMetadata(getter_AddRefs(metadata)))) return rv;
    if (NS_FAILED(rv = metadata->SetBoolProperty(nsCString("IsPublished"), PR_TRUE))) return rv;
  }
  *aResult = file.forget().take();
  return NS_OK;
}

// Passes the cache manager's result code on unchanged, so that callers can put it in their
// answers.
nsresult CacheOf(ovIResource* aFile, ovIFileCache** aResult) {
  nsresult rv;
  nsCOMPtr<ovILocalDataCacheManager> caches = do_GetService(OV_LOCALDATACACHEMANAGER_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  return caches->GetDataCacheAs(aFile, aResult);
}

std::string PathOf(ovIFileCache* aCache) {
  nsCOMPtr<nsILocalFile> file;
  nsresult rv = aCache->GetFile(getter_AddRefs(file));
  if (NS_FAILED(rv) || !file) return "error GetFile " + Hex(rv);
  nsCString path;
  file->GetNativePath(path);
  return path.get();
}

// Creates the record, writes the content, marks all of it validated and holds the cache. The
// answer is "ok <id> <path>". The bytes follow a fixed pattern, so the caller must supply a hash
// that suits them if anything is to check it.
std::string Publish(const std::string& aHash, PRInt64 aSize) {
  nsCOMPtr<ovIResource> file;
  nsresult rv = MakeFile(aHash, aSize, true, getter_AddRefs(file));
  if (NS_FAILED(rv)) return "error MakeFile " + Hex(rv);
  nsCOMPtr<ovIFileCache> cache;
  if (NS_FAILED(rv = CacheOf(file, getter_AddRefs(cache)))) return "error cache " + Hex(rv);
  nsCOMPtr<nsIOutputStream> out;
  if (NS_FAILED(rv = cache->OpenOutputStream(0, getter_AddRefs(out)))) return "error output " + Hex(rv);
  std::string block;
  for (PRInt64 at = 0; at < aSize;) {
    // Writes at most 1 MiB at a time to bound memory: 2500000 bytes go out as 1048576, 1048576 and
    // 402848. A size of zero or less writes nothing.
    const size_t length = size_t(std::min<PRInt64>(aSize - at, 1 << 20));
    block.resize(length);
    // Each byte depends only on its position in the file, not on the block, so expected content
    // can be worked out from an offset. Positions 0, 1 and 2 give 7, 138 and 18, and the pattern
    // repeats every 251 bytes.
    for (size_t i = 0; i < length; ++i) block[i] = char((PRUint64(at + PRInt64(i)) * 131 + 7) % 251);
    PRUint32 wrote = 0;
    // A short write is an error too, even when the call itself reports success.
    if (NS_FAILED(rv = out->Write(block.data(), PRUint32(length), &wrote)) || wrote != length)
      return "error write " + Hex(rv);
    at += PRInt64(length);
  }
  // Closed before the range is marked, so nothing is declared validated while the stream is still
  // open.
  out->Close();
  nsCOMPtr<ovIDataValidity> map;
  // Despite its name the call also hands back the map, which is what the next step works on.
  if (NS_FAILED(rv = cache->SetValidityMapFile(getter_AddRefs(map)))) return "error map " + Hex(rv);
  if (NS_FAILED(rv = map->SetState(0, 0, 0, PRUint64(aSize), ovIDataValidity::STATE_VALIDATED)))
    return "error validate " + Hex(rv);
  {
    std::lock_guard<std::mutex> lock(sLock);
    *sHeld = cache;
  }
  nsCString id;
  file->GetId(id);
  return std::string("ok ") + id.get() + " " + PathOf(cache);
}

// Leaves the file unpublished and its cache untouched. The httpwant command relies on the id being
// all that follows "ok ".
std::string Want(const std::string& aHash, PRInt64 aSize) {
  nsCOMPtr<ovIResource> file;
  nsresult rv = MakeFile(aHash, aSize, false, getter_AddRefs(file));
  if (NS_FAILED(rv)) return "error MakeFile " + Hex(rv);
  nsCString id;
  file->GetId(id);
  return std::string("ok ") + id.get();
}

// The source is added before the download is enqueued, so that it is known when the download
// starts. "ok" means queued, not finished; httpwait or httprun follow it from there.
std::string Get(const std::string& aId, const std::string& aSource) {
  nsCOMPtr<ovIResource> file = Lookup(aId);
  if (!file) return "error no file " + aId;
  nsresult rv;
  nsCOMPtr<ovISourceService> sources = do_GetService(OV_SOURCESERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error source service " + Hex(rv);
  if (NS_FAILED(rv = sources->AddSource(file, nsCString(aSource.c_str())))) return "error AddSource " + Hex(rv);
  nsCOMPtr<ovIResourceDownloadManager> downloads = do_GetService(OV_RESOURCEDOWNLOADMANAGER_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error download manager " + Hex(rv);
  nsCOMPtr<ovIResourceDownloader> downloader;
  if (NS_FAILED(rv = downloads->GetDownloader(file, getter_AddRefs(downloader))))
    return "error GetDownloader " + Hex(rv);
  if (NS_FAILED(rv = downloader->Enqueue(PR_TRUE))) return "error Enqueue " + Hex(rv);
  return "ok";
}

// Reads the stored status, which can differ from the downloader's own. It is -1 when there is no
// file or no metadata.
PRInt64 StatusOf(const std::string& aId) {
  nsCOMPtr<ovIResource> file = Lookup(aId);
  nsCOMPtr<ovIResource> metadata;
  PRInt64 status = -1;
  if (file && NS_SUCCEEDED(file->GetMetadata(getter_AddRefs(metadata))) && metadata)
    metadata->GetInt64Property(nsCString("ReceiveStatus"), &status);
  return status;
}

}  // namespace

// Returns false, with aAnswer untouched, only for an unknown command. A known one returns true
// even when it fails, with the error in aAnswer.
bool OV_HttpLabCommand(const std::string& aCommand, std::istringstream& aIn, std::string& aAnswer) {
  if (aCommand == "httppublish" || aCommand == "httpfile") {
    std::string hash;
    PRInt64 size = 0;
    aIn >> hash >> size;
    aAnswer = aCommand == "httppublish" ? Publish(hash, size) : Want(hash, size);
    return true;
  }
  if (aCommand == "httpwant") {
    std::string hash, source;
    PRInt64 size = 0;
    aIn >> hash >> size >> source;
    aAnswer = Want(hash, size);
    // A prefix test: "ok 42" passes, and substr(3) leaves the id "42". If Get succeeds, the answer
    // stays the one with the id, so the caller can use it in later commands; otherwise Get's error
    // replaces it.
    if (aAnswer.rfind("ok ", 0) == 0) {
      const std::string got = Get(aAnswer.substr(3), source);
      if (got != "ok") aAnswer = got;
    }
    return true;
  }
  if (aCommand == "httpget") {
    std::string id, source;
    aIn >> id >> source;
    aAnswer = Get(id, source);
    return true;
  }
  if (aCommand == "httpwait") {
    std::string id;
    PRInt64 want = 0;
    int ms = 0;
    aIn >> id >> want >> ms;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Read once before the loop, so a wait of 0 ms still checks the status.
    PRInt64 status = StatusOf(id);
    while (status != want && std::chrono::steady_clock::now() < deadline) {
      // The deadline is tested between sleeps, so the wait can overrun it by about one sleep.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      status = StatusOf(id);
    }
    aAnswer = (status == want ? "ok " : "timeout ") + std::to_string(status);
    return true;
  }
  if (aCommand == "httprun") {
    // As a user would: a download that stopped is enqueued again.
    std::string id;
    int ms = 0;
    aIn >> id >> ms;
    nsresult rv;
    nsCOMPtr<ovIResourceDownloadManager> downloads = do_GetService(OV_RESOURCEDOWNLOADMANAGER_CONTRACTID, &rv);
    nsCOMPtr<ovIResource> file = Lookup(id);
    nsCOMPtr<ovIResourceDownloader> downloader;
    if (!downloads || !file || NS_FAILED(downloads->GetDownloader(file, getter_AddRefs(downloader)))) {
      aAnswer = "error no downloader";
      return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int resumes = 0;
    PRInt64 status = StatusOf(id);
    // The loop ends on the stored status, while the decision to enqueue again below uses the
    // downloader's own.
    while (status != 1024 && std::chrono::steady_clock::now() < deadline) {
      // The download's own status: a stop after no source was found is
      // not stored.
      nsresult now = NS_OK;
      // Although typed nsresult, the value is a status and not an error code. A failed GetStatus
      // doesn't enqueue, and only accepted calls are counted. A download already at 0 on the first
      // pass is enqueued and counted as well.
      if (NS_SUCCEEDED(downloader->GetStatus(&now)) && now == 0 && NS_SUCCEEDED(downloader->Enqueue(PR_TRUE)))
        ++resumes;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      status = StatusOf(id);
    }
    aAnswer = (status == 1024 ? "ok " : "timeout ") + std::to_string(status) + " resumes=" + std::to_string(resumes);
    return true;
  }
  if (aCommand == "httpmark") {
    std::string id;
    PRUint64 offset = 0, length = 0;
    aIn >> id >> offset >> length;
    nsCOMPtr<ovIResource> file = Lookup(id);
    nsCOMPtr<ovIFileCache> cache;
    nsCOMPtr<ovIDataValidity> map;
    // Preset so that a missing file has a code to report: the chain below is then skipped and the
    // answer is "error mark 80040111".
    nsresult rv = NS_ERROR_NOT_AVAILABLE;
    // Marks the range without writing any bytes; what the cache holds there is up to the caller.
    if (file && NS_SUCCEEDED(rv = CacheOf(file, getter_AddRefs(cache))) &&
        NS_SUCCEEDED(rv = cache->SetValidityMapFile(getter_AddRefs(map))))
      rv = map->SetState(0, 0, offset, length, ovIDataValidity::STATE_VALIDATED);
    if (NS_SUCCEEDED(rv)) {
      // Held only once the marking succeeded, so a failed command leaves the earlier cache in
      // place.
      std::lock_guard<std::mutex> lock(sLock);
      *sHeld = cache;
    }
    aAnswer = NS_SUCCEEDED(rv) ? "ok" : "error mark " + Hex(rv);
    return true;
  }
  if (aCommand == "httpsave") {
    // Saves the File's validity map now, as its cache's flush does: "ok"
    // and the validated bytes the saved map holds at least.
    std::string id;
    aIn >> id;
    nsCOMPtr<ovIResource> file = Lookup(id);
    nsCOMPtr<ovIFileCache> cache;
    nsCOMPtr<ovIDataValidity> map;
    nsresult rv = NS_ERROR_NOT_AVAILABLE;
    PRUint64 valid = 0;
    // The length is read before the flush. Bytes validated in between may reach the saved map
    // without being counted, which is why the number is a lower bound.
    if (file && NS_SUCCEEDED(rv = CacheOf(file, getter_AddRefs(cache))) &&
        NS_SUCCEEDED(rv = cache->GetValidity(getter_AddRefs(map))) &&
        NS_SUCCEEDED(rv = map->GetStateLength(ovIDataValidity::STATE_VALIDATED, &valid)))
      rv = map->Flush();
    aAnswer = NS_SUCCEEDED(rv) ? "ok " + std::to_string(valid) : "error save " + Hex(rv);
    return true;
  }
  if (aCommand == "httppath") {
    std::string id;
    aIn >> id;
    nsCOMPtr<ovIResource> file = Lookup(id);
    nsCOMPtr<ovIFileCache> cache;
    if (!file || NS_FAILED(CacheOf(file, getter_AddRefs(cache)))) {
      aAnswer = "error no cache";
      return true;
    }
    aAnswer = "ok " + PathOf(cache);
    return true;
  }
  if (aCommand == "httpvalid") {
    std::string id;
    aIn >> id;
    nsCOMPtr<ovIResource> file = Lookup(id);
    nsCOMPtr<ovIFileCache> cache;
    nsCOMPtr<ovIDataValidity> map;
    nsresult rv = NS_ERROR_NOT_AVAILABLE;
    // Tested in two steps so that rv keeps the preset code without a file, and otherwise the code
    // of whichever call failed.
    if (file && NS_SUCCEEDED(rv = CacheOf(file, getter_AddRefs(cache)))) rv = cache->GetValidity(getter_AddRefs(map));
    PRUint64 length = 0, valid = 0;
    PRUint64* offsets = nullptr;
    PRUint64* lengths = nullptr;
    PRUint32 count = 0;
    if (NS_SUCCEEDED(rv)) rv = map->GetLength(&length);
    if (NS_SUCCEEDED(rv)) rv = map->GetStateLength(ovIDataValidity::STATE_VALIDATED, &valid);
    // An empty map has no range to ask for; count then stays 0 and both arrays stay null.
    if (NS_SUCCEEDED(rv) && length)
      rv = map->GetRanges(0, length, ovIDataValidity::STATE_VALIDATED, &offsets, &lengths, &count);
    if (NS_FAILED(rv)) {
      aAnswer = "error validity " + Hex(rv);
      return true;
    }
    // The total comes first, then offset:length pairs. With bytes 0 to 99 and 200 to 249
    // validated, the answer is "ok 150 0:100 200:50".
    aAnswer = "ok " + std::to_string(valid);
    for (PRUint32 i = 0; i < count; ++i) aAnswer += " " + std::to_string(offsets[i]) + ":" + std::to_string(lengths[i]);
    // The arrays come from the callee and belong to this caller, so they go back through the XPCOM
    // allocator.
    if (offsets) nsMemory::Free(offsets);
    if (lengths) nsMemory::Free(lengths);
    return true;
  }
  if (aCommand == "httprestart") {
    nsresult rv;
    nsCOMPtr<ovIResourceDownloadManager> downloads = do_GetService(OV_RESOURCEDOWNLOADMANAGER_CONTRACTID, &rv);
    if (NS_SUCCEEDED(rv)) rv = downloads->RestartDownloads();
    aAnswer = NS_SUCCEEDED(rv) ? "ok" : "error RestartDownloads " + Hex(rv);
    return true;
  }
  if (aCommand == "httpstate") {
    // The download's own status (not the stored one).
    std::string id;
    aIn >> id;
    nsresult rv;
    nsCOMPtr<ovIResourceDownloadManager> downloads = do_GetService(OV_RESOURCEDOWNLOADMANAGER_CONTRACTID, &rv);
    nsCOMPtr<ovIResource> file = Lookup(id);
    nsCOMPtr<ovIResourceDownloader> downloader;
    nsresult status = NS_OK;
    if (downloads && file && NS_SUCCEEDED(downloads->GetDownloader(file, getter_AddRefs(downloader))))
      downloader->GetStatus(&status);
    // Printed as a decimal number, not through Hex, so it reads like the statuses from httpwait
    // and httprun.
    aAnswer = downloader ? "ok " + std::to_string(unsigned(status)) : "error no downloader";
    return true;
  }
  if (aCommand == "httpversion") {
    std::string peer, version;
    aIn >> peer >> version;
    nsresult rv;
    nsCOMPtr<ovIHostInfoService> hostInfo = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID, &rv);
    nsCOMPtr<ovIHostInfoStructureMutable> view;
    if (hostInfo) rv = hostInfo->EditHostInfoStructure(peer.c_str(), getter_AddRefs(view));
    if (NS_SUCCEEDED(rv) && view) rv = view->SetVersion(nsCString(version.c_str()));
    // The view is tested as well, since the edit can succeed and still hand back none.
    aAnswer = NS_SUCCEEDED(rv) && view ? "ok" : "error version " + Hex(rv);
    return true;
  }
  if (aCommand == "httplisten") {
    nsresult rv;
    nsCOMPtr<ovIResourceUploadManager> uploads = do_GetService(OV_RESOURCEUPLOADMANAGER_CONTRACTID, &rv);
    if (NS_FAILED(rv)) {
      aAnswer = "error upload manager " + Hex(rv);
      return true;
    }
    nsCOMPtr<UploadCounter> counter = new UploadCounter();
    // Registered before it is stored, so httpuploads can't report from a listener the manager
    // refused. It is also done outside sLock, so the manager isn't called with the lock held.
    if (NS_FAILED(rv = uploads->AddUploadListener(counter))) {
      aAnswer = "error AddUploadListener " + Hex(rv);
      return true;
    }
    std::lock_guard<std::mutex> lock(sLock);
    *sCounter = counter;
    aAnswer = "ok";
    return true;
  }
  if (aCommand == "httpuploads") {
    nsCOMPtr<UploadCounter> counter;
    {
      std::lock_guard<std::mutex> lock(sLock);
      // Only the reference is copied under sLock; Summary then takes the counter's own lock, so
      // the two are not held together.
      counter = *sCounter;
    }
    aAnswer = counter ? counter->Summary() : "error not listening";
    return true;
  }
  return false;
}

// Call it while the services are still up: without the upload manager the listener is not
// unregistered, only this reference to it is dropped. A second call finds both holders empty and
// removes nothing.
void OV_HttpLabShutdown() {
  nsCOMPtr<UploadCounter> counter;
  nsCOMPtr<ovIFileCache> held;
  {
    std::lock_guard<std::mutex> lock(sLock);
    // Swapping with empty pointers moves the references out under the lock. The unregistering and
    // the final releases then happen after it is freed, so code they run can't block on sLock.
    counter.swap(*sCounter);
    held.swap(*sHeld);
  }
  nsCOMPtr<ovIResourceUploadManager> uploads = do_GetService(OV_RESOURCEUPLOADMANAGER_CONTRACTID);
  if (uploads && counter) uploads->RemoveUploadListener(counter);
}
