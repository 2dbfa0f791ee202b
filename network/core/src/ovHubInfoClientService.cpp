/*
 * Keeps two lists of known hubs and two of failed ones, and announces this host at intervals until
 * told to stop. A query is answered from the known list or handed to a new
 * ovHubInfoProtocolClient, which comes back through QueryResult. Announcing is a loop:
 * ScheduleLocked sets a timer, OnTimer starts an exchange, and the end of that exchange calls
 * ScheduleAnnouncement for the next round. Init must come first for queries and announcing. The
 * protocol client calls in here with its own lock held, so no client may be called while mLock is
 * held.
 */
#include "network/core/src/ovHubInfoClientService.h"

#include <algorithm>

#include "network/core/src/ovHubInfoProtocolClient.h"
#include "nsIEventQueue.h"
#include "nsIInterfaceRequestor.h"
#include "nsServiceManagerUtils.h"
#include "ovIRelayServerService.h"
#include "ovITimer.h"
#include "ovLog.h"

#define OV_LOG_MODULE "hubinfo_client"

namespace {
const PRInt32 kRetrySeconds = 1800;

void Erase(std::vector<nsCString>& aList, const nsCString& aHub) {
  aList.erase(std::remove(aList.begin(), aList.end(), aHub), aList.end());
}
bool Contains(const std::vector<nsCString>& aList, const nsCString& aHub) {
  return std::find(aList.begin(), aList.end(), aHub) != aList.end();
}

void Report(ovIHubInfoListener* aListener, nsresult aStatus, const std::vector<nsCString>& aHubs) {
  std::vector<const char*> names;
  // The pointers borrow the strings in aHubs, so a listener that wants the names after the call
  // must copy them. An empty list is passed as a null array with count 0.
  for (const nsCString& hub : aHubs) names.push_back(hub.get());
  aListener->OnHubList(aStatus, PRUint32(names.size()), names.empty() ? nullptr : names.data());
}
}  // namespace

NS_IMPL_ISUPPORTS(ovHubInfoClientService, ovIHubInfoClientService, ovITimerCallback)

NS_IMETHODIMP ovHubInfoClientService::Init(ovINetworkContext* aNetworkContext) {
  NS_ENSURE_TRUE(aNetworkContext, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE(!mInitialized, NS_ERROR_ALREADY_INITIALIZED);
  mContext = aNetworkContext;
  mInitialized = true;
  return NS_OK;
}

NS_IMETHODIMP ovHubInfoClientService::QueryHubs(PRBool aForce, PRInt32 aType, PRInt32 aListIndex,
                                                ovIHubInfoListener* aCallback) {
  nsCOMPtr<ovINetworkContext> context;
  std::vector<nsCString> known;
  std::vector<nsCString> exclude;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE(mInitialized, NS_ERROR_NOT_INITIALIZED);
    NS_ENSURE_TRUE(aCallback, NS_ERROR_INVALID_ARG);
    NS_ENSURE_TRUE(ValidIndex(aListIndex), NS_ERROR_INVALID_ARG);
    context = mContext;
    // Copied so that the listener and the exchange can run after the lock is released.
    known = mKnown[aListIndex];
    // A failed hub that is also known is named twice.
    for (const nsCString& hub : mFailed[aListIndex]) {
      exclude.push_back(hub);
      // For example, a hub that fails moves from known to failed; if AddHub then puts it back, it
      // is in both lists and is excluded twice.
      if (Contains(known, hub)) exclude.push_back(hub);
    }
  }
  // Without aForce a non-empty list is reported before this method returns and no server is asked.
  // A forced query asks even then, and its answer is merged with the known hubs.
  if (!known.empty() && !aForce) {
    Report(aCallback, NS_OK, known);
    return NS_OK;
  }
  nsCOMPtr<ovHubInfoProtocolClient> client = new ovHubInfoProtocolClient();
  return client->StartQuery(context, this, aCallback, aListIndex, aType, exclude);
}

NS_IMETHODIMP ovHubInfoClientService::RemoveHub(const char* aHub) {
  NS_ENSURE_TRUE(aHub, NS_ERROR_INVALID_ARG);
  nsCString hub(aHub);
  ovMutexLock lock(mLock);
  // The failed lists stay as they are, so a removed hub that failed earlier is still excluded from
  // queries.
  for (auto& list : mKnown) Erase(list, hub);
  return NS_OK;
}

NS_IMETHODIMP ovHubInfoClientService::MarkHubFailed(const char* aHub) {
  NS_ENSURE_TRUE(aHub, NS_ERROR_INVALID_ARG);
  nsCString hub(aHub);
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE(mInitialized, NS_ERROR_NOT_INITIALIZED);
  for (int index = 0; index < 2; ++index) {
    // Failure is recorded per list, and just where the hub was known; a name in neither known list
    // changes nothing.
    if (!Contains(mKnown[index], hub)) continue;
    Erase(mKnown[index], hub);
    // Erasing before the append keeps the hub once in the failed list, even when it fails, is
    // added again and fails a second time.
    Erase(mFailed[index], hub);
    mFailed[index].push_back(hub);
  }
  return NS_OK;
}

NS_IMETHODIMP ovHubInfoClientService::ClearFailedHubs() {
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE(mInitialized, NS_ERROR_NOT_INITIALIZED);
  for (auto& list : mFailed) list.clear();
  return NS_OK;
}

NS_IMETHODIMP ovHubInfoClientService::StartAnnouncing(PRInt32 aType) {
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE(mInitialized, NS_ERROR_NOT_INITIALIZED);
  if (mAnnouncing) {
    // No event pending means an exchange runs; it plans the next one.
    if (!mTimer) return NS_OK;
    mTimer->Cancel();
    mTimer = nullptr;
  } else {
    // The total starts over with a new run, while a restart with an event pending keeps it.
    mTotal = 0;
  }
  mAnnouncing = true;
  mAnnounceType = aType;
  // Even the first announcement goes through the timer, so its exchange starts from OnTimer and
  // not under this lock.
  ScheduleLocked(0);
  return NS_OK;
}

NS_IMETHODIMP ovHubInfoClientService::StopAnnouncing(PRBool aSendRelease) {
  nsCOMPtr<ovINetworkContext> context;
  PRInt32 type;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE(mInitialized, NS_ERROR_NOT_INITIALIZED);
    if (mTimer) mTimer->Cancel();
    mTimer = nullptr;
    mDelay = 0;
    mTotal = 0;
    if (!aSendRelease || !mAnnouncing) {
      mAnnouncing = false;
      return NS_OK;
    }
    context = mContext;
    type = mAnnounceType;
  }
  nsCOMPtr<ovHubInfoProtocolClient> client = new ovHubInfoProtocolClient();
  nsresult rv = client->StartRelease(context, this, type);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  mAnnouncing = false;
  return NS_OK;
}

NS_IMETHODIMP ovHubInfoClientService::IsAnnouncing(PRBool* aAnnouncing) {
  NS_ENSURE_TRUE(aAnnouncing, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  *aAnnouncing = mAnnouncing ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP ovHubInfoClientService::AddHub(const char* aHub) {
  NS_ENSURE_TRUE(aHub && *aHub, NS_ERROR_INVALID_ARG);
  nsCString hub(aHub);
  ovMutexLock lock(mLock);
  if (!Contains(mKnown[0], hub)) mKnown[0].push_back(hub);
  return NS_OK;
}

void ovHubInfoClientService::QueryResult(nsresult aStatus, PRInt32 aListIndex, const std::vector<nsCString>& aHubs,
                                         ovIHubInfoListener* aListener) {
  std::vector<nsCString> known;
  {
    ovMutexLock lock(mLock);
    if (!ValidIndex(aListIndex)) return;
    // An answer adds to the list; known hubs that the server left out stay.
    if (NS_SUCCEEDED(aStatus)) {
      for (const nsCString& hub : aHubs)
        if (!Contains(mKnown[aListIndex], hub)) mKnown[aListIndex].push_back(hub);
    }
    known = mKnown[aListIndex];
  }
  if (!aListener) return;
  // A failed query still counts as a success when hubs are known: with one hub cached, a timeout
  // reports NS_OK and that hub; with none, it reports the timeout and an empty list.
  Report(aListener, NS_SUCCEEDED(aStatus) || !known.empty() ? NS_OK : aStatus, known);
}

void ovHubInfoClientService::ScheduleAnnouncement(PRInt32 aSeconds) {
  ovMutexLock lock(mLock);
  if (!mAnnouncing) return;
  ScheduleLocked(aSeconds);
}

void ovHubInfoClientService::ScheduleLocked(PRInt32 aSeconds) {
  // A pending event wins, so two callers cannot start two announcement loops.
  if (mTimer || !mContext) return;
  if (aSeconds < 0) aSeconds = kRetrySeconds;
  // OnTimer adds this to mTotal when the event runs. An event on another thread cannot overtake
  // the fields set here, because OnTimer first waits for mLock.
  mDelay = aSeconds;
  nsresult rv;
  nsCOMPtr<ovITimer> timer = do_GetService(OV_TIMER_CONTRACTID, &rv);
  nsCOMPtr<nsIEventQueue> queue;
  if (NS_SUCCEEDED(rv)) rv = mContext->GetEventQueue(getter_AddRefs(queue));
  // The product is formed in 64 bits and capped: 1800 s gives 1800000 ms, while anything above
  // 4294967 s would not fit PRUint32.
  if (NS_SUCCEEDED(rv))
    rv = timer->ScheduleOnTimerWithName(PRUint32(std::min<PRInt64>(PRInt64(aSeconds) * 1000, PR_UINT32_MAX)), queue,
                                        this, "HubInfoAnnouncement", nullptr,
                                        getter_AddRefs(mTimer));
  if (NS_FAILED(rv)) {
    mTimer = nullptr;
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Cannot plan the next announcement, result 0x%08x", unsigned(rv));
  }
}

NS_IMETHODIMP ovHubInfoClientService::OnTimer(const char*, nsISupports*) {
  nsCOMPtr<ovINetworkContext> context;
  PRInt32 type;
  PRInt64 total;
  {
    ovMutexLock lock(mLock);
    // The event is spent. If mTimer stayed set, ScheduleLocked would refuse to plan the next
    // round.
    mTimer = nullptr;
    if (!mAnnouncing || !mContext) return NS_OK;
    context = mContext;
    type = mAnnounceType;
    // Planned delays are summed in place of reading a clock: the first run has total 0, and after
    // a server period of 3600 s the second has 3600.
    mTotal += mDelay;
    mDelay = 0;
    total = mTotal;
  }
  nsresult rv;
  PRUint32 count = 0;
  nsCOMPtr<nsIInterfaceRequestor> registry = do_QueryInterface(context, &rv);
  nsCOMPtr<ovIRelayServerService> relays;
  if (NS_SUCCEEDED(rv)) rv = registry->GetInterface(NS_GET_IID(ovIRelayServerService), getter_AddRefs(relays));
  if (NS_SUCCEEDED(rv) && !relays) rv = NS_ERROR_NOT_AVAILABLE;
  if (NS_SUCCEEDED(rv)) rv = relays->GetReferenceCount(&count);
  if (NS_SUCCEEDED(rv)) {
    nsCOMPtr<ovHubInfoProtocolClient> client = new ovHubInfoProtocolClient();
    rv = client->StartAnnounce(context, this, type, count, total);
  }
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Announcement failed to start, result 0x%08x", unsigned(rv));
    // No exchange is running that could plan the next round, so without this one failed start
    // would end the announcements.
    ScheduleAnnouncement(kRetrySeconds);
  }
  return NS_OK;
}
