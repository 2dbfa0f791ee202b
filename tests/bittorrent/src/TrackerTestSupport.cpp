/*
 * Surrounds a tracker client under test with a client, torrent contexts and an announce opener
 * that work without a network. ClientStub finds a context by the raw bytes of its info hash, the
 * context takes its tracker URL from its TorrentStub, and peers or outcomes reported to it join
 * one list of strings in call order. Opener fills the open and cancel hooks of ovBTTrackerEnv,
 * keeps the announces it opens, and plays the listener's start, data and stop calls when a test
 * answers one by index. Shared lists and counters are reached under mutexes, so calls may come
 * from several threads.
 */
#include "TrackerTestSupport.h"

#include <prmem.h>

#include <algorithm>

#include "bittorrent/src/ovBTBinaryData.h"
#include "nsIStringInputStream.h"

namespace trackertest {

namespace {

// The length is passed along with the pointer, so zero bytes inside an info hash or peer id do not
// end it early.
nsresult BinaryOf(const std::string& aBytes, ovIBTBinaryData** aResult) {
  return ovBTBinaryData::Create(reinterpret_cast<const PRUint8*>(aBytes.data()), PRUint32(aBytes.size()), aResult);
}

}  // namespace

NS_IMPL_ISUPPORTS(TorrentStub, ovITorrentFile)
NS_IMETHODIMP TorrentStub::EnumerateFiles(ovITorrentFileCallback*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP TorrentStub::GetName(nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP TorrentStub::GetTrackerURL(nsACString& aTrackerURL) {
  aTrackerURL.Assign(mTracker.c_str());
  return NS_OK;
}
NS_IMETHODIMP TorrentStub::GetTotalSize(PRInt64*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP TorrentStub::GetTotalFiles(PRUint32*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP TorrentStub::GetPieceLength(PRUint32*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP TorrentStub::GetInfoHash(ovIBTBinaryData** aInfoHash) { return BinaryOf(mInfoHash, aInfoHash); }
NS_IMETHODIMP TorrentStub::GetPieces(ovIBTBinaryData**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP TorrentStub::GetOvelandiTracker(PRBool* aOvelandiTracker) {
  *aOvelandiTracker = mOvelandi ? PR_TRUE : PR_FALSE;
  return NS_OK;
}
NS_IMETHODIMP TorrentStub::GetPieceHash(PRUint32, ovIBTBinaryData**) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMPL_ISUPPORTS(TrackerContext, ovITorrentContext, ovIBTPeerManagementService)

NS_IMETHODIMP TrackerContext::GetDataRequestService(nsISupports**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP TrackerContext::GetPeerManagementService(nsISupports** aService) {
  *aService = static_cast<ovIBTPeerManagementService*>(this);
  NS_ADDREF(*aService);
  return NS_OK;
}
NS_IMETHODIMP TrackerContext::GetNetworkContext(ovINetworkContext**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP TrackerContext::GetEventQueue(nsIEventQueue**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP TrackerContext::GetPeerID(ovIBTBinaryData**) { return NS_ERROR_NOT_IMPLEMENTED; }
// Needs mTorrent to be set: it is used without a null check here and in GetTrackerURL. The caller
// gets its own reference.
NS_IMETHODIMP TrackerContext::GetTorrent(ovITorrentFile** aTorrent) {
  *aTorrent = mTorrent;
  NS_ADDREF(*aTorrent);
  return NS_OK;
}
NS_IMETHODIMP TrackerContext::GetTrackerURL(nsACString& aTrackerURL) { return mTorrent->GetTrackerURL(aTrackerURL); }
NS_IMETHODIMP TrackerContext::SetTrackerURL(const nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP TrackerContext::GetIsSuspended(PRBool*) { return NS_ERROR_NOT_IMPLEMENTED; }
// Answers "not available" rather than "not implemented": this context stands for a torrent that
// has no resource.
NS_IMETHODIMP TrackerContext::GetResource(ovIResource**) { return NS_ERROR_NOT_AVAILABLE; }
NS_IMETHODIMP TrackerContext::GetDataUploaded(PRUint64* aValue) {
  // The counter getters read under mLock. The mutex is public, so a test that changes a counter
  // while requests run can hold it for the write too.
  std::lock_guard<std::mutex> lock(mLock);
  *aValue = mUploaded;
  return NS_OK;
}
NS_IMETHODIMP TrackerContext::GetDataDownloaded(PRUint64* aValue) {
  std::lock_guard<std::mutex> lock(mLock);
  *aValue = mDownloaded;
  return NS_OK;
}
NS_IMETHODIMP TrackerContext::GetDataToDownload(PRUint64* aValue) {
  std::lock_guard<std::mutex> lock(mLock);
  *aValue = mLeft;
  return NS_OK;
}
NS_IMETHODIMP TrackerContext::GetStatus(nsresult*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP TrackerContext::OnProductPacket(const nsACString&, ovIBencodedDictionary*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP TrackerContext::AddStatusListener(ovIDataTransferProtocolObserver*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP TrackerContext::RemoveStatusListener(ovIDataTransferProtocolObserver*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP TrackerContext::AddRegionOfInterest(PRUint64, PRUint64) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP TrackerContext::RemoveRegionOfInterest(PRUint64, PRUint64) { return NS_ERROR_NOT_IMPLEMENTED; }

// The suffix appears only for a peer that is not to be connected at once: "peer id1 addr1" for
// connect now, "peer id1 addr1 later" otherwise.
NS_IMETHODIMP TrackerContext::AddPeer(const nsACString& aPeerID, const nsACString& aContactID, PRBool aConnectNow) {
  std::lock_guard<std::mutex> lock(mLock);
  mCalls.push_back(std::string("peer ") + nsCString(aPeerID).get() + " " + nsCString(aContactID).get() +
                   (aConnectNow ? "" : " later"));
  return NS_OK;
}
NS_IMETHODIMP TrackerContext::AddAnonymousPeer(const nsACString& aContactID, PRBool aConnectNow) {
  std::lock_guard<std::mutex> lock(mLock);
  mCalls.push_back(std::string("anon ") + nsCString(aContactID).get() + (aConnectNow ? "" : " later"));
  return NS_OK;
}
NS_IMETHODIMP TrackerContext::OnTrackerResponse(PRBool aRefused) {
  std::lock_guard<std::mutex> lock(mLock);
  mCalls.push_back(aRefused ? "tracker refused" : "tracker failed");
  return NS_OK;
}
// Returns a copy made under the lock, so the test can compare it at leisure while another thread
// goes on recording.
std::vector<std::string> TrackerContext::Calls() {
  std::lock_guard<std::mutex> lock(mLock);
  return mCalls;
}
void TrackerContext::ClearCalls() {
  std::lock_guard<std::mutex> lock(mLock);
  mCalls.clear();
}

NS_IMPL_ISUPPORTS(ClientStub, ovIBitTorrentClient)
NS_IMETHODIMP ClientStub::GetNetworkContext(ovINetworkContext**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ClientStub::GetEventQueue(nsIEventQueue**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ClientStub::GetPeerID(ovIBTBinaryData** aPeerID) {
  std::lock_guard<std::mutex> lock(mLock);
  return BinaryOf(mPeerID, aPeerID);
}
NS_IMETHODIMP ClientStub::Init(ovINetworkContext*) { return NS_ERROR_NOT_IMPLEMENTED; }
// Looks up an existing context only. Both results are nulled first, so they are defined on failure
// as well, and aLock stays null even on success because this double has nothing to lock.
NS_IMETHODIMP ClientStub::GetTorrentContext(ovIBTBinaryData* aInfoHash, PRBool aCreate,
                                            ovITorrentContext** aTorrentContext, nsISupports** aLock) {
  *aTorrentContext = nullptr;
  *aLock = nullptr;
  if (aCreate) return NS_ERROR_UNEXPECTED;  // the tracker client never creates
  PRUint8* raw = nullptr;
  PRUint32 length = 0;
  nsresult rv = aInfoHash->GetRawData(&raw, &length);
  if (NS_FAILED(rv)) return rv;
  // The key is built with its length, as an info hash may hold zero bytes. It copies the raw
  // buffer, which belongs to this call and is freed right after.
  const std::string key(reinterpret_cast<char*>(raw), length);
  PR_Free(raw);
  std::lock_guard<std::mutex> lock(mLock);
  auto found = mContexts.find(key);
  if (found == mContexts.end()) return NS_ERROR_NOT_AVAILABLE;
  *aTorrentContext = found->second;
  NS_ADDREF(*aTorrentContext);
  return NS_OK;
}
NS_IMETHODIMP ClientStub::FindResourcesByInfoHash(nsIStorageStream*, nsISimpleEnumerator**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP ClientStub::FillTorrentInfoFromFile(ovIResource*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ClientStub::GetDownloadSpeed(PRUint32*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ClientStub::GetUploadSpeed(PRUint32*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ClientStub::AddSpeedObserver(nsIObserver*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ClientStub::RemoveSpeedObserver(nsIObserver*) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMPL_ISUPPORTS(RequestStub, nsIRequest)
NS_IMETHODIMP RequestStub::GetName(nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP RequestStub::IsPending(PRBool*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP RequestStub::GetStatus(nsresult*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP RequestStub::Cancel(nsresult) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP RequestStub::Suspend() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP RequestStub::Resume() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP RequestStub::GetLoadGroup(nsILoadGroup**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP RequestStub::SetLoadGroup(nsILoadGroup*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP RequestStub::GetLoadFlags(nsLoadFlags*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP RequestStub::SetLoadFlags(nsLoadFlags) { return NS_ERROR_NOT_IMPLEMENTED; }

// Both hooks capture this Opener by pointer, so it must outlive every use of aEnv's functions.
void Opener::Install(ovBTTrackerEnv& aEnv) {
  aEnv.mOpen = [this](const nsACString& aURL, nsIStreamListener* aListener, nsIRequest** aRequest) -> nsresult {
    std::lock_guard<std::mutex> lock(mLock);
    // A refused open leaves no trace: Count and the indexes cover successful opens only.
    if (NS_FAILED(mOpenResult)) return mOpenResult;
    auto announce = std::make_shared<Announce>();
    announce->mURL = nsCString(aURL).get();
    announce->mListener = aListener;
    // Each announce gets a request object of its own, because the cancel hook finds the announce
    // by comparing request pointers.
    announce->mRequest = new RequestStub();
    mAnnounces.push_back(announce);
    // Tracks the peak of open, unanswered announces. Two opens raise it to 2; answering one and
    // opening a third brings the count back to 2 and leaves the peak at 2.
    mMostOutstanding = std::max(mMostOutstanding, ++mOutstanding);
    NS_ADDREF(*aRequest = announce->mRequest);
    return NS_OK;
  };
  // Only marks the announce. It stays in the list, still counts as outstanding, and its listener
  // hears nothing until the test calls Answer. When mCancelResult is a failure, the mark is not
  // set either.
  aEnv.mCancel = [this](nsIRequest* aRequest) -> nsresult {
    std::lock_guard<std::mutex> lock(mLock);
    if (NS_FAILED(mCancelResult)) return mCancelResult;
    for (auto& each : mAnnounces)
      if (each->mRequest == aRequest) each->mCancelled = true;
    return NS_OK;
  };
}

size_t Opener::Count() {
  std::lock_guard<std::mutex> lock(mLock);
  return mAnnounces.size();
}

// An index past the end gives an empty string, so a test may ask before the announce has been
// opened.
std::string Opener::URL(size_t aIndex) {
  std::lock_guard<std::mutex> lock(mLock);
  return aIndex < mAnnounces.size() ? mAnnounces[aIndex]->mURL : std::string();
}

size_t Opener::MostOutstanding() {
  std::lock_guard<std::mutex> lock(mLock);
  return mMostOutstanding;
}

bool Opener::Cancelled(size_t aIndex) {
  std::lock_guard<std::mutex> lock(mLock);
  return aIndex < mAnnounces.size() && mAnnounces[aIndex]->mCancelled;
}

// Plays a whole transfer on the calling thread. The lock covers only the lookup and the count: a
// listener may open another announce from inside these calls, which takes the same non-recursive
// mutex. The shared pointer keeps the announce alive even if the list grows meanwhile. An index
// out of range throws from at(), and an announce is to be answered once, since its listener is
// dropped at the end.
void Opener::Answer(size_t aIndex, const std::string& aBytes, nsresult aStatus) {
  std::shared_ptr<Announce> announce;
  {
    std::lock_guard<std::mutex> lock(mLock);
    announce = mAnnounces.at(aIndex);
    // Counted as answered once its end is under way: the request may
    // open its next announce before this call returns.
    --mOutstanding;
  }
  nsIStreamListener* listener = announce->mListener;
  listener->OnStartRequest(announce->mRequest, nullptr);
  size_t at = 0;
  // A failing aStatus skips the data and goes straight to the stop call. With success, 150000
  // bytes arrive as 65536, 65536 and 18928 bytes at offsets 0, 65536 and 131072. Empty input gives
  // no data call at all.
  while (NS_SUCCEEDED(aStatus) && at < aBytes.size()) {
    const size_t piece = std::min<size_t>(65536, aBytes.size() - at);
    nsCOMPtr<nsIInputStream> stream;
    // The stream copies its piece, so a listener may keep it after aBytes is gone.
    NS_NewByteInputStream(getter_AddRefs(stream), aBytes.data() + at, PRInt32(piece), NS_ASSIGNMENT_COPY);
    nsresult rv = listener->OnDataAvailable(announce->mRequest, nullptr, stream, PRUint32(at), PRUint32(piece));
    // A listener refusing data ends the transfer with its failure, as a
    // channel does.
    if (NS_FAILED(rv)) aStatus = rv;
    at += piece;
  }
  listener->OnStopRequest(announce->mRequest, nullptr, aStatus);
  // Releases the listener once it has heard the stop, so the kept announce does not hold the
  // request's objects alive.
  announce->mListener = nullptr;
}

// A bencoded string is its byte count, a colon and the bytes: "peers" becomes "5:peers". The count
// is of bytes, so binary text works too.
std::string Bencoded(const std::string& aText) { return std::to_string(aText.size()) + ":" + aText; }

}  // namespace trackertest
