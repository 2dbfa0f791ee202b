/*
 * Schedules the tracker announces of the registered torrents, keyed by the hex form of their info
 * hash. AddTorrentContext queues a request; each timer pass moves due requests from waiting to the
 * send queue, cancels announces that are overdue and sends what there is room for. A finished
 * request comes back through OnRequestFinished, which parks it for its next announce or lets it
 * go. Removing a torrent drops its key at once, but its request stays in the lists until it has
 * withdrawn from the tracker. Init or InitWith must succeed before torrents can be added.
 */
#include "bittorrent/src/ovBTTrackerClientService.h"

#include <algorithm>
#include <cstdint>

#include "nsServiceManagerUtils.h"
#include "ovBTErrors.h"
#include "ovIBTBinaryData.h"
#include "ovITorrentContext.h"
#include "ovITorrentFile.h"
#include "ovLog.h"

#define OV_LOG_MODULE "bittorrent"

NS_IMPL_THREADSAFE_ISUPPORTS2(ovBTTrackerClientService, ovIBTTrackerClientService, ovITimerCallback)

ovBTTrackerClientService::ovBTTrackerClientService() = default;

ovBTTrackerClientService::~ovBTTrackerClientService() {
  // Each listed request holds a reference to this service as its owner, so the destructor is not
  // reached before those owners have been dropped.
  if (mTimerHandle) mTimerHandle->Cancel();
}

NS_IMETHODIMP ovBTTrackerClientService::Init() {
  {
    // An early answer only. The lock is let go while the services are fetched, so InitWith checks
    // mInitialized again under the lock that sets it.
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(!mInitialized, "!mInitialized", NS_ERROR_ALREADY_INITIALIZED);
  }
  nsresult rv;
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIEventQueue> queue;
  rv = context->GetEventQueue(getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovITimer> timer = do_GetService(OV_TIMER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  auto env = std::make_shared<ovBTTrackerEnv>();
  env->mNetworkContext = context;
  return InitWith(queue, timer, env);
}

nsresult ovBTTrackerClientService::InitWith(nsIEventQueue* aEventQueue, ovITimer* aTimer,
                                            std::shared_ptr<ovBTTrackerEnv> aEnv) {
  NS_ENSURE_TRUE_LOGGED(aEventQueue, "aEventQueue", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(aTimer, "aTimer", NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE_LOGGED(!mInitialized, "!mInitialized", NS_ERROR_ALREADY_INITIALIZED);
  mEventQueue = aEventQueue;
  mTimer = aTimer;
  // mEnv is non-null from here on; the requests use it without a check.
  mEnv = aEnv ? std::move(aEnv) : std::make_shared<ovBTTrackerEnv>();
  mInitialized = true;
  return NS_OK;
}

NS_IMETHODIMP ovBTTrackerClientService::AddTorrentContext(ovITorrentContext* aTorrentContext) {
  NS_ENSURE_TRUE_LOGGED(aTorrentContext, "aTorrentContext", NS_ERROR_INVALID_ARG);
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  }
  // The context is asked before the lock is taken: it may call us under
  // its own.
  nsCOMPtr<ovITorrentFile> torrent;
  nsresult rv = aTorrentContext->GetTorrent(getter_AddRefs(torrent));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBTBinaryData> infoHash;
  rv = torrent->GetInfoHash(getter_AddRefs(infoHash));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(infoHash, "aInfoHash", NS_ERROR_UNEXPECTED);
  nsCString key;
  rv = infoHash->GetHexString(key);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    // Spares the context the questions below when the torrent is known already. The check that
    // decides is the one under the lock that also inserts.
    ovMutexLock lock(mLock);
    if (mRequests.count(key.get())) return OV_ERROR_BT_ALREADY_REGISTERED;
  }
  nsCString url;
  rv = aTorrentContext->GetTrackerURL(url);
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint64 uploaded = 0, downloaded = 0, left = 0;
  rv = aTorrentContext->GetDataUploaded(&uploaded);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aTorrentContext->GetDataDownloaded(&downloaded);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aTorrentContext->GetDataToDownload(&left);
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool ovelandi = PR_FALSE;
  rv = torrent->GetOvelandiTracker(&ovelandi);
  NS_ENSURE_SUCCESS(rv, rv);

  nsCOMPtr<ovBTTrackerRequest> request = new (std::nothrow) ovBTTrackerRequest();
  NS_ENSURE_TRUE_LOGGED(request, "tcItem", NS_ERROR_OUT_OF_MEMORY);
  ovMutexLock lock(mLock);
  // Two registrations racing: the first one holds.
  if (mRequests.count(key.get())) return OV_ERROR_BT_ALREADY_REGISTERED;
  // The request takes its own lock while mLock is held. The order is service first, then request,
  // so a request must let go of its lock before it calls the service.
  rv = request->Init(infoHash, ovelandi, url, uploaded, downloaded, left, mEventQueue, this,
                     static_cast<ovIBTTrackerClientService*>(this), mEnv);
  NS_ENSURE_SUCCESS(rv, rv);
  mRequests.emplace(key.get(), request);
  mSendQueue.push_back(request);
  // Nothing is sent here: the request waits for the next timer pass, or for another request to
  // finish and make SendQueued run.
  if (!mTimerHandle) StartTimerLocked();
  return NS_OK;
}

NS_IMETHODIMP ovBTTrackerClientService::RemoveTorrent(ovIBTBinaryData* aInfoHash) {
  NS_ENSURE_TRUE_LOGGED(aInfoHash, "aInfoHash", NS_ERROR_INVALID_ARG);
  nsCString key;
  nsresult rv = aInfoHash->GetHexString(key);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  auto found = mRequests.find(key.get());
  if (found == mRequests.end()) return OV_ERROR_BT_NOT_REGISTERED;
  // Only raises a flag. The request keeps its place in its list, and a later pass finds it due and
  // announces the stop. With the key erased, the same info hash can be registered again meanwhile.
  found->second->RequestStop();
  mRequests.erase(found);
  return NS_OK;
}

NS_IMETHODIMP ovBTTrackerClientService::SetTrackerURL(ovIBTBinaryData* aInfoHash, const nsACString& aURL) {
  NS_ENSURE_TRUE_LOGGED(aInfoHash, "aInfoHash", NS_ERROR_INVALID_ARG);
  nsCString key;
  nsresult rv = aInfoHash->GetHexString(key);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  auto found = mRequests.find(key.get());
  if (found == mRequests.end()) return OV_ERROR_BT_NOT_REGISTERED;
  // Takes effect with the next announce URL that is built; one already on the way is not touched.
  return found->second->SetTrackerURL(aURL);
}

NS_IMETHODIMP ovBTTrackerClientService::GetTrackerURL(ovIBTBinaryData* aInfoHash, nsACString& aURL) {
  NS_ENSURE_TRUE_LOGGED(aInfoHash, "aInfoHash", NS_ERROR_INVALID_ARG);
  nsCString key;
  nsresult rv = aInfoHash->GetHexString(key);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  auto found = mRequests.find(key.get());
  if (found == mRequests.end()) return OV_ERROR_BT_NOT_REGISTERED;
  return found->second->GetTrackerURL(aURL);
}

NS_IMETHODIMP ovBTTrackerClientService::Reserved(ovIBTBinaryData*, nsISupports*) { return NS_ERROR_NOT_IMPLEMENTED; }

void ovBTTrackerClientService::StartTimerLocked() {
  // Keeps one timer at most. When scheduling fails the handle stays null, so the next added
  // torrent or the end of a pass tries again.
  if (mTimerHandle) mTimerHandle->Cancel();
  mTimerHandle = nullptr;
  nsresult rv = mTimer->ScheduleOnTimer(kTimerMs, mEventQueue, this, getter_AddRefs(mTimerHandle));
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Scheduling the tracker timer failed: 0x%08x", unsigned(rv));
    mTimerHandle = nullptr;
  }
}

// Matches by pointer. The result tells SendLoop whether the request was still in the list.
bool ovBTTrackerClientService::Remove(Requests& aList, ovBTTrackerRequest* aItem) {
  auto found = std::find_if(aList.begin(), aList.end(), [aItem](const auto& each) { return each.get() == aItem; });
  if (found == aList.end()) return false;
  aList.erase(found);
  return true;
}

nsresult ovBTTrackerClientService::ProcessRequestsLocked(Requests& aToCancel) {
  // For a request in flight, due means that its time to answer has run out. It is only collected
  // here, because Cancel must run without mLock.
  for (const auto& request : mInFlight) {
    bool due = false;
    nsresult rv = request->IsTimeToAnnounce(&due);
    NS_ENSURE_SUCCESS(rv, rv);
    if (due) aToCancel.push_back(request);
  }
  for (auto it = mWaiting.begin(); it != mWaiting.end();) {
    bool due = false;
    // Not a mere query: for a removed torrent this call turns the pending stop into the stopping
    // state, so that the announce that follows carries the "stopped" event.
    nsresult rv = (*it)->IsTimeToAnnounce(&due);
    NS_ENSURE_SUCCESS(rv, rv);
    if (due) {
      mSendQueue.push_back(*it);
      it = mWaiting.erase(it);
    } else {
      ++it;
    }
  }
  return NS_OK;
}

nsresult ovBTTrackerClientService::SendQueued(bool aOnce) {
  // A request that ends inside its own Announce finishes here again; its
  // next send is left to the loop already running on this thread, so a
  // long queue of such requests does not nest one call per request.
  static thread_local int tDepth = 0;
  static thread_local size_t tOwed = 0;
  if (tDepth > 0) {
    ++tOwed;
    return NS_OK;
  }
  ++tDepth;
  // SIZE_MAX stands for no limit. With a budget of 1, a request that finishes inside its Announce
  // adds 1 to tOwed; SendLoop then takes that 1 back as a new budget and sends the next, without
  // nesting.
  size_t budget = aOnce ? 1 : SIZE_MAX;
  nsresult result = SendLoop(budget, tOwed);
  // An unlimited pass does not draw on tOwed, and a full or empty list can end the loop early, so
  // what is left is cleared before the next outer call.
  tOwed = 0;
  --tDepth;
  return result;
}

nsresult ovBTTrackerClientService::SendLoop(size_t aBudget, size_t& aOwed) {
  while (true) {
    if (aBudget == 0) {
      if (aOwed == 0) return NS_OK;
      --aOwed;
      aBudget = 1;
    }
    nsCOMPtr<ovBTTrackerRequest> request;
    {
      ovMutexLock lock(mLock);
      if (mSendQueue.empty() || mInFlight.size() >= kMaxInFlight) return NS_OK;
      request = mSendQueue.front();
      mSendQueue.pop_front();
      // Enters the in-flight list before Announce, which may finish the request in place:
      // OnRequestFinished must find it there, and the limit must count it.
      mInFlight.push_back(request);
    }
    if (aBudget != SIZE_MAX) --aBudget;
    nsresult rv = request->Announce();
    if (NS_FAILED(rv)) {
      // Nothing is on the way for it: it waits for its retry instead of
      // holding a place in flight for ever.
      {
        ovMutexLock lock(mLock);
        // A request no longer in flight was moved or let go by someone else, such as Shutdown, and
        // must not be brought back.
        if (Remove(mInFlight, request)) mWaiting.push_back(request);
      }
      request->SetNextAnnounce(ovBTTrackerRequest::kRetrySeconds);
      request->NotifyTrackerFailure(true);
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Announce failed: 0x%08x", unsigned(rv));
      // Ends this round. The rest of the queue waits for the next pass or the next request that
      // finishes.
      return rv;
    }
  }
}

NS_IMETHODIMP ovBTTrackerClientService::OnTimer(const char*, nsISupports*) {
  Requests toCancel;
  nsresult rv;
  // The counts of downloads the tracker has not yet heard complete, read
  // from their contexts outside our lock.
  Requests owing;
  {
    ovMutexLock lock(mLock);
    for (const auto& request : mWaiting) owing.push_back(request);
  }
  for (const auto& request : owing) {
    // Must come before ProcessRequestsLocked: a fresh count of 0 bytes left makes the request due
    // in this same pass.
    if (request->OwesCompleted()) request->UpdateStatistics();
  }
  {
    ovMutexLock lock(mLock);
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "HandleTimerEvent of tracker service called\n");
    // Fired already, unless the pass was called early.
    if (mTimerHandle) mTimerHandle->Cancel();
    mTimerHandle = nullptr;
    rv = ProcessRequestsLocked(toCancel);
  }
  if (NS_SUCCEEDED(rv)) {
    for (const auto& request : toCancel) {
      // Only asks the channel to end. The request leaves the in-flight list later, when its end
      // arrives through OnRequestFinished.
      rv = request->Cancel();
      if (NS_FAILED(rv)) break;
    }
  }
  if (NS_SUCCEEDED(rv)) rv = SendQueued(false);
  if (NS_FAILED(rv)) OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Tracker pass ended: 0x%08x", unsigned(rv));
  ovMutexLock lock(mLock);
  // An empty map is not enough to let the timer rest: requests of removed torrents may still sit
  // in the lists and need passes to send their stop.
  if (mRequests.empty() && mSendQueue.empty() && mWaiting.empty() && mInFlight.empty()) {
    mTimerHandle = nullptr;
  } else if (!mTimerHandle) {
    StartTimerLocked();
  }
  return NS_OK;
}

nsresult ovBTTrackerClientService::OnRequestFinished(ovBTTrackerRequest* aItem) {
  NS_ENSURE_TRUE_LOGGED(aItem, "aItem", NS_ERROR_INVALID_ARG);
  // Holds the request through the call, since the lists may have had the last references to it.
  nsCOMPtr<ovBTTrackerRequest> item(aItem);
  const bool alive = item->IsAlive();
  {
    ovMutexLock lock(mLock);
    Remove(mInFlight, item);
    Remove(mSendQueue, item);
    Remove(mWaiting, item);
    // A failed request is alive as well; the time it set for itself decides when it is tried
    // again.
    if (alive) mWaiting.push_back(item);
  }
  if (!alive) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Tracker request ended");
    // Breaks the circle in which the service keeps the request and the request its owner.
    item->DropOwner();
  }
  // The place that came free in flight lets one queued request out at once.
  return SendQueued(true);
}

void ovBTTrackerClientService::Shutdown() {
  Requests all;
  {
    ovMutexLock lock(mLock);
    // Copies first, then clears, so that DropOwner runs on each request after mLock is released.
    for (auto* list : {&mSendQueue, &mWaiting, &mInFlight})
      for (auto& each : *list) all.push_back(each);
    mSendQueue.clear();
    mWaiting.clear();
    mInFlight.clear();
    mRequests.clear();
    if (mTimerHandle) mTimerHandle->Cancel();
    mTimerHandle = nullptr;
  }
  for (auto& each : all) each->DropOwner();
}

already_AddRefed<ovBTTrackerRequest> ovBTTrackerClientService::FindRequest(const nsACString& aKey) {
  ovMutexLock lock(mLock);
  // Looks in the map, not in the lists: a removed torrent is not found even while its request is
  // still sending the stop.
  auto found = mRequests.find(nsCString(aKey).get());
  nsCOMPtr<ovBTTrackerRequest> request;
  if (found != mRequests.end()) request = found->second;
  return request.forget();
}

size_t ovBTTrackerClientService::SendQueueLength() {
  ovMutexLock lock(mLock);
  return mSendQueue.size();
}
size_t ovBTTrackerClientService::InFlightLength() {
  ovMutexLock lock(mLock);
  return mInFlight.size();
}
size_t ovBTTrackerClientService::WaitingLength() {
  ovMutexLock lock(mLock);
  return mWaiting.size();
}
bool ovBTTrackerClientService::TimerScheduled() {
  ovMutexLock lock(mLock);
  return mTimerHandle != nullptr;
}
