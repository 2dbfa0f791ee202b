/*
 * Answers what is known about a peer's host: from a cache of shared structures, or by asking
 * registered resolvers one after another until one gives a final answer. GetHostInfoStructure goes
 * through StartQuery, Dispatch and TryEntry to a resolver, whose report returns through
 * OnQueryResult, HandleResult and FinishQuery to the listeners. Uploads of this host's own
 * structure take a shorter path with one request at a time, and a repeating notification drives
 * them. Named timers run the timeouts, notification and cleanup. Init must come first, because it
 * supplies the event queue the timers need. mLock guards the shared state and is released before
 * listeners or resolvers are called.
 */
#include "network/core/src/ovHostInfoService.h"

#include <algorithm>
#include <limits>
#include <new>

#include "core/src/ovIntervalClock.h"
#include "core/static/ovInstanceHelpers.h"
#include "network/core/src/ovHostInfoRecord.h"
#include "network/core/src/ovHostInfoStructureMutable.h"
#include "network/core/src/ovNullHostInfoResolver.h"
#include "network/core/src/ovPeerIdentification.h"
#include "nsComponentManagerUtils.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "ovCoreErrors.h"
#include "ovDeploymentSettings.h"
#include "ovIIPAddress.h"
#include "ovINetworkContext.h"
#include "ovITimer.h"
#include "ovIUserCredentials.h"
#include "ovIUserNameUtil.h"
#include "ovIVersion.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"

#define OV_LOG_MODULE "hostresolving"

namespace {

// Operation names handed to listeners. OnAsyncResult compares against the upload name to recognise
// the end of this service's own upload.
const char kGetOperation[] = "ovIHostInfoService.getHostInfoStructure";
const char kUploadOperation[] = "ovIHostInfoService.uploadHostInfoStructure";
// Timer names do double duty: OnTimer picks the job by them, and ScheduleNamed picks the member
// that keeps the handle.
const char kNotificationTimer[] = "HISNotification";
const char kCleanupTimer[] = "InvalidHISCleanup";
const PRUint32 kFirstTimeoutCheckMs = 30000;

// Decides which cache entries survive expiry: names ending in "@internet" are kept and only have
// their expiry cleared. The comparison is case sensitive, and "@proxy" names do not match although
// IsAddressDomain accepts their domain.
bool EndsWithInternet(const nsACString& aName) {
  static const char kSuffix[] = "@internet";
  // sizeof counts the terminating zero, so 10 - 1 gives the 9 characters of "@internet". A bare
  // "internet" has 8 and fails the length test before the pointer arithmetic could go below the
  // start.
  const PRUint32 length = sizeof(kSuffix) - 1;
  nsCString name(aName);
  return name.Length() >= length && strcmp(name.get() + name.Length() - length, kSuffix) == 0;
}

// Domains whose user part is itself the address, so that FillByDomain can build a complete
// structure without a resolver.
bool IsAddressDomain(const nsACString& aDomain) {
  return aDomain.EqualsLiteral("internet") || aDomain.EqualsLiteral("proxy");
}

template <typename T>
bool Contains(const std::vector<T>& aList, const T& aItem) {
  return std::find(aList.begin(), aList.end(), aItem) != aList.end();
}

// Accepts null, since a timer member is empty while nothing is scheduled for it.
void CancelTimer(ovITimerHandle* aHandle) {
  if (aHandle) aHandle->Cancel();
}

}  // namespace

NS_IMPL_ISUPPORTS(ovHostInfoService, ovIHostInfoService, ovIHostInfoResolverListener, ovIOperationListener,
                  ovITimerCallback)

// ---- clock ----

PRInt64 ovHostInfoService::NowUs() {
  // The caller holds mLock, which protects mLastTick and mClockUs. Turns the wrapping tick counter
  // into a 64-bit microsecond count that only grows, by adding up the differences between calls.
  PRIntervalTime tick = ovIntervalClock::Now();
  if (!mClockStarted) {
    mClockStarted = true;
    mLastTick = tick;
    // Far from 0, so that "sent before the limit" never underflows.
    mClockUs = kQueryTimeoutUs * 4;
  }
  // Unsigned subtraction stays right when the counter wraps: from 0xFFFFFFF0 to 0x10 gives 0x20,
  // 32 ticks. This holds as long as calls are less than one full wrap apart.
  PRIntervalTime elapsed = tick - mLastTick;
  mLastTick = tick;
  // Widened before multiplying, because 5000 ticks times 1000000 no longer fits 32 bits. At 1000
  // ticks per second those 5000 ticks add 5000000 microseconds.
  mClockUs += PRInt64(elapsed) * 1000000 / PRInt64(PR_TicksPerSecond());
  return mClockUs;
}

// ---- names and structures ----

nsresult ovHostInfoService::Normalize(const char* aPeer, nsACString& aFullId, nsACString& aDomain,
                                      bool* aInOperatorDomain) {
  // Turns a name as given by a caller into the full id that serves as cache key and query name.
  // Every lookup that accepts short names must pass through here, or the same peer would be found
  // under two keys.
  NS_ENSURE_TRUE(aPeer, NS_ERROR_INVALID_ARG);
  nsresult rv;
  nsCOMPtr<ovIUserNameUtil> util = do_CreateInstance(OV_USERNAMEUTIL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = util->Parse(nsDependentCString(aPeer));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString name, domain;
  util->GetName(name);
  util->GetDomain(domain);
  // A name without a domain is taken to be in the user's own domain. If the credentials have none
  // either, the name stays as it is.
  if (domain.IsEmpty()) {
    nsCOMPtr<ovIUserCredentials> credentials = do_GetService(OV_USERCREDENTIALS_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = credentials->GetDomain(domain);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!domain.IsEmpty()) {
      // Written back into the parser so that GetFullId below includes the added domain.
      rv = util->Set(name, domain);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  rv = util->GetFullId(aFullId);
  NS_ENSURE_SUCCESS(rv, rv);
  aDomain.Assign(domain);
  *aInOperatorDomain = !domain.IsEmpty() && util->IsInDomain(nsCString(OV_OPERATOR_DOMAIN)) == NS_OK;
  // The flag is set only when IsInDomain returns exactly NS_OK; another success code counts as no.
  return NS_OK;
}

// Gives a new structure its starting contents. Names in the operator domain are marked unresolved
// and wait for a query, address names are complete at once, and a name of neither kind is refused,
// so GetOrCreate fails for it.
nsresult ovHostInfoService::FillByDomain(ovHostInfoStructureMutable* aStructure, const nsACString& aFullId,
                                         const nsACString& aDomain, bool aInOperatorDomain) {
  nsresult rv;
  if (aInOperatorDomain) {
    nsCOMPtr<ovIPeerIdentification> identification = new (std::nothrow) ovPeerIdentification(aFullId, nullptr);
    NS_ENSURE_TRUE(identification, NS_ERROR_OUT_OF_MEMORY);
    rv = aStructure->SetPeerIdentification(identification);
    NS_ENSURE_SUCCESS(rv, rv);
    // This flag is what makes GetHostInfoStructure start a query although a cached structure
    // exists.
    return aStructure->SetUnresolved(PR_TRUE);
  }
  NS_ENSURE_TRUE(IsAddressDomain(aDomain), NS_ERROR_UNEXPECTED);
  // The user part is the address text: everything before the last "@".
  nsCString full(aFullId);
  // The last "@" is the separator, so "x@y@internet" gives position 3 and the text "x@y". Without
  // an "@" the whole id is used.
  PRInt32 at = full.RFindChar('@');
  nsCString text(Substring(full, 0, at < 0 ? full.Length() : PRUint32(at)));
  nsCOMPtr<ovIIPAddress> address;
  rv = OV_CreateIPAddressFromString(text, PR_TRUE, getter_AddRefs(address));
  NS_ENSURE_SUCCESS(rv, rv);
  // The setters copy: the global ones stay accessible, the local ones not.
  rv = aStructure->SetGlobalAddress(address);
  if (NS_SUCCEEDED(rv)) rv = aStructure->SetGlobalUDPAddress(address);
  // Must follow the two global setters and precede the two local ones, as all four are given the
  // same address object.
  if (NS_SUCCEEDED(rv)) rv = address->SetAccessible(PR_FALSE);
  if (NS_SUCCEEDED(rv)) rv = aStructure->SetLocalAddress(address);
  if (NS_SUCCEEDED(rv)) rv = aStructure->SetLocalUDPAddress(address);
  if (NS_SUCCEEDED(rv)) rv = aStructure->SetRandevueServer(EmptyCString());
  if (NS_SUCCEEDED(rv)) rv = aStructure->SetServerHost(PR_TRUE);
  if (NS_SUCCEEDED(rv)) rv = aStructure->SetAddressHost(PR_TRUE);
  // Unresolved is not touched here, and a record starts with it false, so these structures are
  // answered from the cache without a query.
  return rv;
}

// Returns an owned structure for the peer. With aCache it finds or adds the shared one; without,
// it makes a private one that no lookup will find. Expiry is not looked at, so an entry that has
// run out but is still cached is returned as it is.
nsresult ovHostInfoService::GetOrCreate(const char* aPeer, bool aCache, ovHostInfoStructureMutable** aResult) {
  nsCString fullId, domain;
  bool inOperatorDomain = false;
  nsresult rv = Normalize(aPeer, fullId, domain, &inOperatorDomain);
  NS_ENSURE_SUCCESS(rv, rv);
  if (aCache) {
    // The lock covers just the lookup. Building the structure calls into other components, so it
    // happens unlocked, and the insertion below has to cope with a second thread doing the same.
    ovMutexLock lock(mLock);
    auto found = mCache.find(fullId.get());
    if (found != mCache.end()) {
      NS_ADDREF(*aResult = found->second);
      return NS_OK;
    }
  }
  nsCOMPtr<ovHostInfoStructureMutable> created =
      new (std::nothrow) ovHostInfoStructureMutable(static_cast<ovIHostInfoService*>(this), fullId);
  NS_ENSURE_TRUE_LOGGED(created && created->MasterCopy(), "newhism", NS_ERROR_OUT_OF_MEMORY);
  // Filled before anyone else can see it.
  rv = FillByDomain(created, fullId, domain, inOperatorDomain);
  NS_ENSURE_SUCCESS(rv, rv);
  if (aCache) {
    ovMutexLock lock(mLock);
    // Another thread may have made one meanwhile: the first one stays.
    auto inserted = mCache.emplace(fullId.get(), created);
    // emplace leaves an existing entry alone, so this hands out whichever structure is in the map.
    // A losing one is released with the local pointer, after the lock.
    NS_ADDREF(*aResult = inserted.first->second);
    return NS_OK;
  }
  *aResult = created.forget().take();
  return NS_OK;
}

// The caller holds mLock. Returns null when the peer is not cached or its entry has just been
// dropped as expired. An entry that is invalidated but has time left is still returned.
already_AddRefed<ovHostInfoStructureMutable> ovHostInfoService::LookupWithExpiry(const nsACString& aFullId) {
  auto found = mCache.find(nsCString(aFullId).get());
  nsCOMPtr<ovHostInfoStructureMutable> structure;
  if (found == mCache.end()) return structure.forget();
  bool invalidated = false, expired = false;
  found->second->GetExpiry(&invalidated, &expired);
  if (expired) {
    if (!EndsWithInternet(aFullId)) {
      mCache.erase(found);
      return structure.forget();
    }
    // An "@internet" entry is derived from its own name and stays usable, so its expiry is
    // cancelled instead.
    found->second->ClearExpiry();
  }
  structure = found->second;
  return structure.forget();
}

// Looks at the map directly, since LookupWithExpiry could remove the very entry being asked about.
bool ovHostInfoService::IsCachedForTesting(const nsACString& aFullId) {
  ovMutexLock lock(mLock);
  return mCache.count(nsCString(aFullId).get()) != 0;
}

// ---- life cycle ----

NS_IMETHODIMP ovHostInfoService::Init(ovINetworkContext* aNetworkContext, PRBool aStartCleanup) {
  // The queue is fetched and checked before anything is stored, because a set mEventQueue is what
  // marks the service as running for ScheduleNamed and RunTimeouts.
  NS_ENSURE_TRUE(aNetworkContext, NS_ERROR_INVALID_ARG);
  nsCOMPtr<nsIEventQueue> queue;
  nsresult rv = aNetworkContext->GetEventQueue(getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(queue, NS_ERROR_NOT_INITIALIZED);
  {
    ovMutexLock lock(mLock);
    mNetworkContext = aNetworkContext;
    mEventQueue = queue;
    mCleanup = aStartCleanup;
  }
  // ScheduleNamed keeps the handle in a member itself; the out parameter is of no use here.
  nsCOMPtr<ovITimerHandle> ignored;
  rv = ScheduleNamed(kFirstTimeoutCheckMs, kTimeoutCheck, ignored);
  NS_ENSURE_SUCCESS(rv, rv);
  if (aStartCleanup) {
    rv = ScheduleNamed(kCleanupPeriodMs, kCleanupTimer, ignored);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// Moves all state into locals under one lock, then cancels, notifies and closes without it. Calls
// still in progress on other threads notice the end by themselves: their request is no longer in
// mQueryRequests, and without an event queue no timer can be planned.
NS_IMETHODIMP ovHostInfoService::Shutdown() {
  // Declared outside the locked block so that the structures and other objects are released after
  // the lock.
  std::unordered_map<std::string, nsCOMPtr<ovHostInfoStructureMutable>> cache;
  std::vector<RequestPtr> requests;
  std::vector<EntryPtr> resolvers;
  RequestPtr upload;
  nsCOMPtr<ovHostInfoStructureMutable> thisHost;
  nsCOMPtr<ovITimerHandle> timers[3];
  nsCOMPtr<ovINetworkContext> context;
  nsCOMPtr<nsIEventQueue> queue;
  {
    ovMutexLock lock(mLock);
    context.swap(mNetworkContext);
    queue.swap(mEventQueue);
    cache.swap(mCache);
    requests.swap(mQueryRequests);
    requests.insert(requests.end(), mWaitingQueries.begin(), mWaitingQueries.end());
    mWaitingQueries.clear();
    resolvers.swap(mResolvers);
    upload.swap(mUploadRequest);
    thisHost.swap(mThisHost);
    timers[0].swap(mNotificationTimer);
    timers[1].swap(mCleanupTimer);
    timers[2].swap(mTimeoutEvent);
    mNotifying = false;
    mCleanup = false;
  }
  // Cancelled before the callbacks below. The flags are already false, so a listener that ends up
  // in PlanNotification plans nothing.
  for (auto& timer : timers) CancelTimer(timer);
  // Every caller still waiting hears once that nothing will come.
  for (const RequestPtr& request : requests) {
    Listeners listeners;
    {
      ovMutexLock lock(mLock);
      // Emptying the request's list under the lock makes sure that no other thread still holding
      // the request tells the same listeners again.
      listeners.swap(request->mListeners);
    }
    Notify(listeners, nullptr, kGetOperation, NS_ERROR_NOT_AVAILABLE);
  }
  if (upload) {
    Listeners listeners;
    {
      ovMutexLock lock(mLock);
      listeners.swap(upload->mListeners);
    }
    Notify(listeners, nullptr, kUploadOperation, NS_ERROR_NOT_AVAILABLE);
  }
  // A resolver holds this service as its listener until it has closed.
  for (const EntryPtr& entry : resolvers) {
    nsCOMPtr<ovIHostInfoResolver> resolver;
    {
      ovMutexLock lock(mLock);
      resolver.swap(entry->mResolver);
    }
    // Closing may report back through OnResolverClosed. That finds no entry, as mResolvers is
    // already empty, and returns quietly.
    if (resolver) resolver->Close();
  }
  return NS_OK;
}

// ---- notification settings ----

NS_IMETHODIMP ovHostInfoService::GetNotifyPeriod(PRInt32* aNotifyPeriod) {
  NS_ENSURE_TRUE(aNotifyPeriod, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  *aNotifyPeriod = mNotifyPeriod;
  return NS_OK;
}

// Takes effect the next time PlanNotification runs; a timer already pending keeps its old delay. A
// period of 0 then ends the notification.
NS_IMETHODIMP ovHostInfoService::SetNotifyPeriod(PRInt32 aNotifyPeriod) {
  ovMutexLock lock(mLock);
  mNotifyPeriod = aNotifyPeriod;
  return NS_OK;
}

// Starts the cycle PlanNotification, RunNotification, upload, OnAsyncResult and back to
// PlanNotification. Since each step starts the next, a step that fails has to plan again itself.
NS_IMETHODIMP ovHostInfoService::StartNotification() {
  {
    ovMutexLock lock(mLock);
    if (mNotifying) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Already notifying, don't call start twice without stop!");
      return NS_OK;
    }
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Starting HIS notification with initial notify period %d seconds",
                mNotifyPeriod);
    mNotifying = true;
  }
  // Called after the block above has ended, because it takes mLock itself.
  PlanNotification();
  return NS_OK;
}

// An upload already under way is not stopped. When it ends, OnAsyncResult calls PlanNotification,
// which sees mNotifying false and lets the cycle end.
NS_IMETHODIMP ovHostInfoService::StopNotification() {
  nsCOMPtr<ovITimerHandle> timer;
  {
    ovMutexLock lock(mLock);
    timer.swap(mNotificationTimer);
    mNotifying = false;
  }
  CancelTimer(timer);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Stopping HIS notification");
  return NS_OK;
}

// Schedules the next round if notification is still on. The period is read afresh each time, so a
// value set by OnUploadResult applies to the very next delay.
void ovHostInfoService::PlanNotification() {
  PRInt32 period = 0;
  {
    ovMutexLock lock(mLock);
    if (!mNotifying) return;
    if (mNotifyPeriod == 0) {
      // Clearing the flag as well lets a later StartNotification begin anew instead of being
      // turned away as already running.
      mNotifying = false;
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Stopping notification due to period of 0 returned by server");
      return;
    }
    period = mNotifyPeriod;
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Planning next HIS notification after %d seconds", period);
  }
  nsCOMPtr<ovITimerHandle> ignored;
  // The period is in seconds and the timer takes milliseconds: 60 becomes 60000.
  nsresult rv = ScheduleNamed(PRUint32(period) * 1000u, kNotificationTimer, ignored);
  if (NS_FAILED(rv))
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Cannot plan HIS notification, result 0x%08x", unsigned(rv));
}

// Schedules a timer under a name and keeps its handle in the member for that name, so at most one
// of each kind is remembered; a replaced one is cancelled. Names other than notification and
// cleanup share the timeout member. Fails before Init and after Shutdown.
nsresult ovHostInfoService::ScheduleNamed(PRUint32 aMilliseconds, const char* aName,
                                          nsCOMPtr<ovITimerHandle>& aHandle) {
  nsCOMPtr<nsIEventQueue> queue;
  {
    ovMutexLock lock(mLock);
    queue = mEventQueue;
  }
  NS_ENSURE_TRUE(queue, NS_ERROR_NOT_INITIALIZED);
  nsresult rv;
  nsCOMPtr<ovITimer> timer = do_GetService(OV_TIMER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovITimerHandle> handle;
  rv = timer->ScheduleOnTimerWithName(aMilliseconds, queue, this, aName, nullptr, getter_AddRefs(handle));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovITimerHandle> previous;
  {
    // The state is checked again because Shutdown may have run while the timer service was being
    // called, and it could not have cancelled a handle not yet stored.
    ovMutexLock lock(mLock);
    // Shut down meanwhile: the entry must not run.
    if (!mEventQueue) {
      previous = handle;
    } else if (strcmp(aName, kNotificationTimer) == 0) {
      previous.swap(mNotificationTimer);
      mNotificationTimer = handle;
    } else if (strcmp(aName, kCleanupTimer) == 0) {
      previous.swap(mCleanupTimer);
      mCleanupTimer = handle;
    } else {
      previous.swap(mTimeoutEvent);
      mTimeoutEvent = handle;
    }
  }
  // Two separate cases: an older timer has been replaced and is cancelled, or the service was shut
  // down and the new handle, copied into previous above, is cancelled by the next line.
  if (previous && previous != handle) previous->Cancel();
  if (previous == handle) handle->Cancel();
  aHandle = handle;
  return NS_OK;
}

// Runs the job whose name the timer was scheduled with. Unknown names are ignored and still give
// success.
NS_IMETHODIMP ovHostInfoService::OnTimer(const char* aName, nsISupports*) {
  if (strcmp(aName, kTimeoutCheck) == 0) {
    RunTimeouts();
  } else if (strcmp(aName, kNotificationTimer) == 0) {
    RunNotification();
  } else if (strcmp(aName, kCleanupTimer) == 0) {
    RunCleanup();
  }
  return NS_OK;
}

// One round of the cycle: fetch this host's structure and upload it with this service as the
// listener. On success nothing is planned here, because OnAsyncResult does that when the upload
// ends.
void ovHostInfoService::RunNotification() {
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    // The timer has fired, so its handle is dropped and StopNotification has nothing stale to
    // cancel.
    mNotificationTimer = nullptr;
    context = mNetworkContext;
  }
  // No context means that Shutdown has run, so this is the one exit without a new plan.
  if (!context) return;
  nsCOMPtr<ovIHostInfoStructure> setup;
  nsresult rv = context->GetThisHostSetup(getter_AddRefs(setup));
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "GetThisHost failed with result=0x%08x", unsigned(rv));
    PlanNotification();
    return;
  }
  if (!setup) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "GetThisHost returned null HIS");
    PlanNotification();
    return;
  }
  rv = UploadHostInfoStructure(setup, this);
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "UploadHostInfoStructure failed with result=0x%08x", unsigned(rv));
    // A failed start is reported through the return value and not through OnAsyncResult, so the
    // cycle would stop here without a new plan. Another upload still running is one such failure.
    PlanNotification();
  }
}

// Receives the end of the upload started by RunNotification. Failure is logged and otherwise
// treated like success, so one bad upload does not end the cycle.
NS_IMETHODIMP ovHostInfoService::OnAsyncResult(nsISupports* aResult, nsISupports* aContext, const char* aOperation,
                                               nsresult aStatus) {
  if (!aOperation || strcmp(aOperation, kUploadOperation) != 0) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Unhandled OnAsyncResult(%p, %p, %s, 0x%08x) occured",
                 static_cast<void*>(aResult), static_cast<void*>(aContext), aOperation ? aOperation : "(null)",
                 unsigned(aStatus));
    return NS_ERROR_UNEXPECTED;
  }
  if (NS_SUCCEEDED(aStatus)) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "HIS notification succeeded");
  } else {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "HIS notification failed");
  }
  PlanNotification();
  return NS_OK;
}

// Periodic sweep of entries whose time has run out, for those no lookup comes across. Entries that
// are invalidated but still have time left stay, unlike in PurgeInvalidated.
void ovHostInfoService::RunCleanup() {
  // Holds the last references from the cache so that destructors run after the lock is released.
  std::vector<nsCOMPtr<ovHostInfoStructureMutable>> removed;
  bool again = false;
  {
    ovMutexLock lock(mLock);
    mCleanupTimer = nullptr;
    for (auto it = mCache.begin(); it != mCache.end();) {
      bool invalidated = false, expired = false;
      it->second->GetExpiry(&invalidated, &expired);
      if (expired && !EndsWithInternet(nsDependentCString(it->first.c_str()))) {
        removed.push_back(it->second);
        // erase returns the next element, so the loop must skip its own increment here.
        it = mCache.erase(it);
        continue;
      }
      if (expired) it->second->ClearExpiry();
      ++it;
    }
    // Shutdown clears mCleanup, which keeps a sweep already running from planning another.
    again = mCleanup;
  }
  removed.clear();
  if (again) {
    nsCOMPtr<ovITimerHandle> ignored;
    ScheduleNamed(kCleanupPeriodMs, kCleanupTimer, ignored);
  }
}

// ---- structures ----

NS_IMETHODIMP ovHostInfoService::GetHostInfoStructure(const char* aPeer, ovIOperationListener* aCallback) {
  // Answers from the cache when it can, otherwise starts or joins a query. For a cached structure
  // the callback runs before this method returns, so the caller must not hold a lock that the
  // callback needs. On a failure return the callback given here is not called.
  NS_ENSURE_TRUE(aCallback, NS_ERROR_INVALID_ARG);
  nsCString fullId, domain;
  bool inOperatorDomain = false;
  nsresult rv = Normalize(aPeer, fullId, domain, &inOperatorDomain);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovHostInfoStructureMutable> structure;
  {
    ovMutexLock lock(mLock);
    structure = LookupWithExpiry(fullId);
  }
  // A name that is an address needs no query: its structure is made here.
  if (!structure && IsAddressDomain(domain)) {
    rv = GetOrCreate(fullId.get(), true, getter_AddRefs(structure));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (structure) {
    nsCOMPtr<ovIHostInfoStructure> snapshot;
    rv = structure->LockedSnapshot(getter_AddRefs(snapshot));
    NS_ENSURE_SUCCESS(rv, rv);
    // Starts as true so that a getter that fails leads to a query and not to an answer of unknown
    // state.
    PRBool unresolved = PR_TRUE;
    snapshot->GetUnresolved(&unresolved);
    if (!unresolved) {
      // Plain NS_OK tells a cached answer from a queried one, which HandleResult reports as
      // OV_SUCCESS_NETWORK_FRESHLY_RESOLVED.
      aCallback->OnAsyncResult(snapshot, nullptr, kGetOperation, NS_OK);
      return NS_OK;
    }
  }
  // Reached when nothing is cached or the cached structure is still unresolved. The query path
  // passes its result to the listeners and does not itself write to mCache.
  return StartQuery(fullId, aCallback);
}

// Looks in the cache only: it starts no query and creates nothing. The snapshot may be of an
// unresolved structure, so callers have to check that themselves.
NS_IMETHODIMP ovHostInfoService::GetCachedHostInfoStructure(const char* aPeer, ovIHostInfoStructure** _retval) {
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  *_retval = nullptr;
  nsCString fullId, domain;
  bool inOperatorDomain = false;
  nsresult rv = Normalize(aPeer, fullId, domain, &inOperatorDomain);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovHostInfoStructureMutable> structure;
  {
    ovMutexLock lock(mLock);
    structure = LookupWithExpiry(fullId);
  }
  if (!structure) return NS_ERROR_NOT_AVAILABLE;
  return structure->LockedSnapshot(_retval);
}

// Opens an editor on the shared cached structure, creating and caching it first if needed. Later
// lookups of the same peer reach the same structure.
NS_IMETHODIMP ovHostInfoService::EditHostInfoStructure(const char* aPeer, ovIHostInfoStructureMutable** aView) {
  NS_ENSURE_TRUE_LOGGED(aView, "hostInfo", NS_ERROR_INVALID_ARG);
  *aView = nullptr;
  nsCOMPtr<ovHostInfoStructureMutable> structure;
  nsresult rv = GetOrCreate(aPeer, true, getter_AddRefs(structure));
  NS_ENSURE_SUCCESS(rv, rv);
  // The structure's lock is taken with the service's lock released.
  return structure->CreateEditor(true, aView);
}

// Makes a separate structure each time, even when the peer is cached, and leaves the cache alone.
NS_IMETHODIMP ovHostInfoService::CreateHostInfoStructure(const char* aPeer, ovIHostInfoStructureMutable** aView) {
  NS_ENSURE_TRUE_LOGGED(aView, "hostInfo", NS_ERROR_INVALID_ARG);
  *aView = nullptr;
  nsCOMPtr<ovHostInfoStructureMutable> structure;
  nsresult rv = GetOrCreate(aPeer, false, getter_AddRefs(structure));
  NS_ENSURE_SUCCESS(rv, rv);
  return structure->CreateEditor(false, aView);
}

// Opens an editor on this host's structure, which is kept in mThisHost and not in the cache. It is
// built on first use from the user id, version and locale. With aDetach the caller takes it over,
// and the next call builds a new one.
NS_IMETHODIMP ovHostInfoService::EditThisHostInfoStructure(PRBool aDetach, ovIHostInfoStructureMutable** aView) {
  NS_ENSURE_TRUE_LOGGED(aView, "hostInfo", NS_ERROR_INVALID_ARG);
  *aView = nullptr;
  nsCOMPtr<ovHostInfoStructureMutable> structure;
  {
    ovMutexLock lock(mLock);
    structure = mThisHost;
    // Taken out under the same lock as the read, so two detaching callers cannot both get the
    // stored structure.
    if (structure && aDetach) mThisHost = nullptr;
  }
  nsresult rv;
  if (!structure) {
    nsCOMPtr<ovIUserCredentials> credentials = do_GetService(OV_USERCREDENTIALS_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCString userId;
    rv = credentials->GetUserId(userId);
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE(!userId.IsEmpty(), NS_ERROR_NOT_AVAILABLE);
    rv = GetOrCreate(userId.get(), false, getter_AddRefs(structure));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIVersion> version = do_GetService(OV_VERSION_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    // A version or locale that cannot be told stays empty: this host's
    // structure is needed all the same.
    nsCString text, locale;
    if (NS_SUCCEEDED(version->GetVersion(text))) structure->SetVersion(text);
    if (NS_SUCCEEDED(version->GetLocale(locale))) structure->SetAgentLocale(locale);
    // The structure was built without the lock, so mThisHost has to be checked again before
    // storing. A detached one is never stored.
    if (!aDetach) {
      ovMutexLock lock(mLock);
      // The first one made stays this host's structure.
      if (mThisHost) {
        structure = mThisHost;
      } else {
        mThisHost = structure;
      }
    }
  }
  return structure->CreateEditor(true, aView);
}

// Removes a peer from the cache. The name is used as the key just as given, so it has to be the
// full id. A peer that is not cached counts as success, while resolvers and persistent records are
// refused.
NS_IMETHODIMP ovHostInfoService::DeleteHostInfoStructure(const char* aPeer) {
  NS_ENSURE_TRUE(aPeer, NS_ERROR_INVALID_ARG);
  nsCString name(aPeer);
  nsCOMPtr<ovHostInfoStructureMutable> removed;
  ovMutexLock lock(mLock);
  // The structure of a resolver host has to stay, since queries for it are refused in StartQuery
  // and could not bring it back.
  if (FindEntry(name)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Failed deleting HIS of %s, this is resolver", aPeer);
    return NS_ERROR_FAILURE;
  }
  auto found = mCache.find(aPeer);
  if (found == mCache.end()) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Failed deleting HIS of %s, not found in cache", aPeer);
    return NS_OK;
  }
  if (found->second->IsPersistent()) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Failed deleting HIS of %s, record is persistent", aPeer);
    return NS_ERROR_FAILURE;
  }
  // Released after the lock (declared before it).
  removed = found->second;
  mCache.erase(found);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Deleted HIS of %s", aPeer);
  return NS_OK;
}

// Starts the expiry time of a cached entry without removing it. Lookups still find it until the
// time is up; then LookupWithExpiry or RunCleanup drops it, or PurgeInvalidated does so earlier.
// Like deletion, it needs the full id and refuses resolvers and persistent records.
NS_IMETHODIMP ovHostInfoService::InvalidateHostInfoStructure(const char* aPeer, PRUint32 aMilliseconds) {
  NS_ENSURE_TRUE(aPeer, NS_ERROR_INVALID_ARG);
  nsCString name(aPeer);
  ovMutexLock lock(mLock);
  if (FindEntry(name)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Failed invalidation HIS of %s, this is resolver", aPeer);
    return NS_ERROR_FAILURE;
  }
  auto found = mCache.find(aPeer);
  if (found == mCache.end()) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Failed invalidation HIS of %s, it is not in cache", aPeer);
    return NS_OK;
  }
  if (found->second->IsPersistent()) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Failed invlidation HIS of %s, it is persistent", aPeer);
    return NS_ERROR_FAILURE;
  }
  found->second->StartExpiry(aMilliseconds);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Invalidated HIS of %s", aPeer);
  return NS_OK;
}

// Drops invalidated entries at once, whether or not their time is up. Those ending in "@internet"
// stay, with their expiry still running.
NS_IMETHODIMP ovHostInfoService::PurgeInvalidated() {
  // Declared before the lock and therefore destroyed after it, so structures are released
  // unlocked.
  std::vector<nsCOMPtr<ovHostInfoStructureMutable>> removed;
  ovMutexLock lock(mLock);
  for (auto it = mCache.begin(); it != mCache.end();) {
    bool invalidated = false, expired = false;
    it->second->GetExpiry(&invalidated, &expired);
    if (invalidated && !EndsWithInternet(nsDependentCString(it->first.c_str()))) {
      removed.push_back(it->second);
      it = mCache.erase(it);
    } else {
      ++it;
    }
  }
  return NS_OK;
}

// ---- resolvers ----

NS_IMETHODIMP ovHostInfoService::RegisterResolver(const char* aResolverName) {
  // Only the name is recorded; the resolver object is made when a query or upload first needs it.
  // Order matters: Dispatch tries entries in the order registered, and uploads go to the first
  // one.
  NS_ENSURE_TRUE(aResolverName, NS_ERROR_INVALID_ARG);
  nsCString name(aResolverName);
  ovMutexLock lock(mLock);
  if (FindEntry(name)) return OV_ERROR_ALREADY_REGISTERED;
  EntryPtr entry(new (std::nothrow) ResolverEntry);
  NS_ENSURE_TRUE_LOGGED(entry, "resolver", NS_ERROR_OUT_OF_MEMORY);
  entry->mName = name;
  mResolvers.push_back(entry);
  return NS_OK;
}

NS_IMETHODIMP ovHostInfoService::UnregisterResolver(const char* aResolverName) {
  NS_ENSURE_TRUE(aResolverName, NS_ERROR_INVALID_ARG);
  nsCString name(aResolverName);
  EntryPtr entry;
  std::vector<RequestPtr> served;
  nsCOMPtr<ovIHostInfoResolver> resolver;
  {
    ovMutexLock lock(mLock);
    entry = FindEntry(name);
    if (!entry) return NS_ERROR_NOT_AVAILABLE;
    // Removed from the list before its queries are handed on, so that Dispatch cannot choose it
    // again.
    mResolvers.erase(std::find(mResolvers.begin(), mResolvers.end(), entry));
    resolver.swap(entry->mResolver);
    // Collected first and handled after the lock, because HandleResult takes mLock and may change
    // mQueryRequests.
    for (const RequestPtr& request : mQueryRequests)
      if (request->mCurrent == entry) served.push_back(request);
  }
  // Its queries go on to the other resolvers; it is closed so that it
  // lets go of this service.
  for (const RequestPtr& request : served) HandleResult(request, entry, NS_ERROR_FAILURE, nullptr);
  if (resolver) resolver->Close();
  return NS_OK;
}

// The caller holds mLock. Compares names exactly and returns null if none matches.
ovHostInfoService::EntryPtr ovHostInfoService::FindEntry(const nsACString& aName) {
  for (const EntryPtr& entry : mResolvers)
    if (entry->mName.Equals(aName)) return entry;
  return nullptr;
}

// Makes and starts the resolver object for a registered name. Call it without mLock, since it runs
// component code that is given this service as its listener. Returns null if the object cannot be
// made or its Init fails.
already_AddRefed<ovIHostInfoResolver> ovHostInfoService::CreateResolver(const nsACString& aName) {
  nsCString domain;
  nsresult rv;
  nsCOMPtr<ovIUserNameUtil> util = do_CreateInstance(OV_USERNAMEUTIL_CONTRACTID, &rv);
  if (NS_SUCCEEDED(rv) && NS_SUCCEEDED(util->Parse(aName))) util->GetDomain(domain);
  // The domain selects the component: "r@d" gives the prefix followed by "d". A name without a
  // domain is used whole.
  if (domain.IsEmpty()) domain.Assign(aName);
  nsCString contract(OV_HOSTINFORESOLVER_CONTRACTID_PREFIX);
  contract.Append(domain);
  nsCOMPtr<ovIHostInfoResolver> resolver = do_CreateInstance(contract.get(), &rv);
  if (NS_FAILED(rv) || !resolver) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "There is not a resolver for domain %s, using null resolver",
                   domain.get());
    resolver = new (std::nothrow) ovNullHostInfoResolver();
    if (!resolver) return resolver.forget();
  }
  rv = resolver->Init(nsCString(aName).get(), this);
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Resolver %s could not start, result 0x%08x",
                   nsCString(aName).get(), unsigned(rv));
    resolver = nullptr;
  }
  return resolver.forget();
}

// ---- queries ----

ovHostInfoService::RequestPtr ovHostInfoService::FindRunning(const nsACString& aPeer) {
  // The caller holds mLock. StartQuery joins callers to an existing request, so there is at most
  // one per peer to find.
  for (const RequestPtr& request : mQueryRequests)
    if (request->mPeer.Equals(aPeer)) return request;
  return nullptr;
}

ovHostInfoService::RequestPtr ovHostInfoService::FindWaiting(const nsACString& aPeer) {
  for (const RequestPtr& request : mWaitingQueries)
    if (request->mPeer.Equals(aPeer)) return request;
  return nullptr;
}

// The caller holds mLock. The result settles which thread ends a request: whoever gets true must
// tell its listeners, and whoever gets false must leave them alone.
bool ovHostInfoService::RemoveRunning(const RequestPtr& aRequest) {
  auto found = std::find(mQueryRequests.begin(), mQueryRequests.end(), aRequest);
  if (found == mQueryRequests.end()) return false;
  mQueryRequests.erase(found);
  return true;
}

// Joins a request for the same peer, queues a new one, or sends it at once. NS_OK means the
// callback will be told later or already has been; on an error it is not called, and the return
// value is the only answer.
nsresult ovHostInfoService::StartQuery(const nsACString& aFullId, ovIOperationListener* aCallback) {
  RequestPtr request;
  {
    ovMutexLock lock(mLock);
    // A resolver host is reached through its own cached structure.
    if (FindEntry(aFullId)) return OV_ERROR_NETWORK_RESOLVER_NOT_RESOLVED;
    if (mResolvers.empty()) return NS_ERROR_NOT_AVAILABLE;
    // Running and waiting requests are both searched, so ten callers asking for one peer cause a
    // single query with ten listeners.
    RequestPtr joined = FindRunning(aFullId);
    if (!joined) joined = FindWaiting(aFullId);
    if (joined) {
      joined->mListeners.push_back(aCallback);
      return NS_OK;
    }
    // Refused only when both lists are full. With just the running list full the request is queued
    // below, and StartWaitingQueries takes it up when a place becomes free.
    if (mQueryRequests.size() >= kMaxRunningQueries && mWaitingQueries.size() >= kMaxWaitingQueries) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Too many HIS queries waiting - refusing query %s",
                     nsCString(aFullId).get());
      return OV_ERROR_NETWORK_RESOLVER_NOT_RESOLVED;
    }
    request.reset(new (std::nothrow) Request);
    NS_ENSURE_TRUE(request, NS_ERROR_OUT_OF_MEMORY);
    request->mPeer.Assign(aFullId);
    request->mListeners.push_back(aCallback);
    if (mQueryRequests.size() >= kMaxRunningQueries) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Too many HIS queries in progress - queueing query %s",
                  request->mPeer.get());
      mWaitingQueries.push_back(request);
      return NS_OK;
    }
    // Listed before it is sent, because a resolver may answer from within Query, and OnQueryResult
    // finds the request only in this list.
    mQueryRequests.push_back(request);
  }
  nsresult rv = Dispatch(request);
  if (NS_SUCCEEDED(rv)) return NS_OK;
  Listeners others;
  {
    ovMutexLock lock(mLock);
    // Already ended elsewhere (Shutdown): its callers have been told.
    if (!RemoveRunning(request)) return NS_OK;
    // The first caller hears it from the return value, those who joined
    // meanwhile through their listeners.
    for (size_t i = 1; i < request->mListeners.size(); ++i) others.push_back(request->mListeners[i]);
    request->mListeners.clear();
  }
  Notify(others, nullptr, kGetOperation, NS_ERROR_NOT_AVAILABLE);
  // The failed request gave up its place, so a waiting one can take it.
  StartWaitingQueries();
  return NS_ERROR_NOT_AVAILABLE;
}

// Sends the request to the first resolver that accepts it. With A registered but not yet created
// and B existing, B is asked first, and A is created only if B refuses. The list is searched anew
// after each attempt, as it may have changed while unlocked.
nsresult ovHostInfoService::Dispatch(const RequestPtr& aRequest) {
  // First the resolvers that exist, then again allowing new ones.
  for (bool create : {false, true}) {
    std::vector<EntryPtr> skipped;
    for (;;) {
      EntryPtr next;
      {
        ovMutexLock lock(mLock);
        for (const EntryPtr& entry : mResolvers) {
          // mTried belongs to the request and lasts across calls: those resolvers failed to answer
          // it. skipped holds the ones that refused in this pass, so they get another chance in
          // the second.
          if (Contains(aRequest->mTried, entry) || Contains(skipped, entry)) continue;
          if (!create && !entry->mResolver) continue;
          next = entry;
          break;
        }
      }
      if (!next) break;
      if (NS_SUCCEEDED(TryEntry(aRequest, next, create))) return NS_OK;
      // Each failed attempt adds an entry here, which is what brings the inner loop to an end.
      skipped.push_back(next);
    }
  }
  return NS_ERROR_NOT_AVAILABLE;
}

// Sends the request to one resolver, creating that resolver first if aCreate allows. Success means
// either that the query was sent or that the request has ended meanwhile; in both cases Dispatch
// must stop looking.
nsresult ovHostInfoService::TryEntry(const RequestPtr& aRequest, const EntryPtr& aEntry, bool aCreate) {
  nsCOMPtr<ovIHostInfoResolver> resolver;
  {
    ovMutexLock lock(mLock);
    resolver = aEntry->mResolver;
  }
  if (!resolver) {
    if (!aCreate) return NS_ERROR_NOT_AVAILABLE;
    resolver = CreateResolver(aEntry->mName);
    if (!resolver) return NS_ERROR_NOT_AVAILABLE;
    nsCOMPtr<ovIHostInfoResolver> spare;
    {
      ovMutexLock lock(mLock);
      if (!Contains(mResolvers, aEntry)) {
        spare = resolver;
      } else if (aEntry->mResolver) {
        // Another query made one meanwhile: use that one.
        spare.swap(resolver);
        resolver = aEntry->mResolver;
      } else {
        aEntry->mResolver = resolver;
      }
    }
    if (spare) spare->Close();
    if (!resolver) return NS_ERROR_NOT_AVAILABLE;
  }
  {
    ovMutexLock lock(mLock);
    // Ended meanwhile (answered or shut down): nothing to send.
    if (!Contains(mQueryRequests, aRequest)) return NS_OK;
    PRInt64 now = NowUs();
    // Set before Query is called, because an answer can arrive during the call, and HandleResult
    // ignores a failure for a request with no current resolver.
    aRequest->mCurrent = aEntry;
    aRequest->mSent = now;
    // The same time goes to both, so a resolver's last use is never earlier than the sending time
    // of a query it is working on. RunTimeouts depends on this when it closes idle resolvers.
    aEntry->mLastUse = now;
  }
  nsresult rv = resolver->Query(aRequest->mPeer.get());
  if (NS_FAILED(rv)) {
    ovMutexLock lock(mLock);
    // Checked because the request may have moved to another resolver during the call; clearing it
    // then would make that resolver's failure report be ignored.
    if (aRequest->mCurrent == aEntry) aRequest->mCurrent = nullptr;
    return rv;
  }
  return NS_OK;
}

// Entry point for a resolver's answer, matched by peer name among the running requests. The name
// has to equal the one given to Query. An answer for a request that has already ended gets
// NS_ERROR_NOT_AVAILABLE.
NS_IMETHODIMP ovHostInfoService::OnQueryResult(const char* aPeer, nsresult aStatus,
                                               ovIHostInfoStructure* aStructure) {
  NS_ENSURE_TRUE(aPeer, NS_ERROR_INVALID_ARG);
  RequestPtr request;
  {
    ovMutexLock lock(mLock);
    request = FindRunning(nsDependentCString(aPeer));
  }
  if (!request) return NS_ERROR_NOT_AVAILABLE;
  HandleResult(request, nullptr, aStatus, aStructure);
  return NS_OK;
}

// Decides whether a result ends the request or sends it on. Success and NS_ERROR_NOT_AVAILABLE are
// final; any other failure moves the request to the next resolver. aFrom names the resolver a
// failure is about, or is null if that is not known.
void ovHostInfoService::HandleResult(const RequestPtr& aRequest, const EntryPtr& aFrom, nsresult aStatus,
                                     ovIHostInfoStructure* aStructure) {
  nsresult status = aStatus;
  if (NS_FAILED(status) && status != NS_ERROR_NOT_AVAILABLE) {
    {
      ovMutexLock lock(mLock);
      if (!Contains(mQueryRequests, aRequest)) return;
      // No resolver works on it right now (it is being sent on), or
      // another one took it over: this report is late.
      if (!aRequest->mCurrent || (aFrom && aRequest->mCurrent != aFrom)) return;
      // Marked as tried and cleared in one locked step, so a second report of the same failure
      // finds no current resolver and is dropped.
      aRequest->mTried.push_back(aRequest->mCurrent);
      aRequest->mCurrent = nullptr;
    }
    if (NS_SUCCEEDED(Dispatch(aRequest))) return;
    // With no resolver left, callers see this one status and not the last resolver's own error,
    // such as a timeout.
    status = NS_ERROR_NOT_AVAILABLE;
  }
  if (NS_SUCCEEDED(status)) status = OV_SUCCESS_NETWORK_FRESHLY_RESOLVED;
  FinishQuery(aRequest, status, NS_SUCCEEDED(status) ? aStructure : nullptr);
}

// Ends a request and tells its listeners. Several threads may get here with the same request; only
// the one that removes it goes on.
void ovHostInfoService::FinishQuery(const RequestPtr& aRequest, nsresult aStatus, ovIHostInfoStructure* aStructure) {
  Listeners listeners;
  {
    ovMutexLock lock(mLock);
    if (!RemoveRunning(aRequest)) return;
    // Taken under the same lock as the removal, so a caller cannot join after the list was read
    // and then wait for nothing.
    listeners.swap(aRequest->mListeners);
  }
  // Done before the listeners run, so that the free place is used without waiting for them.
  StartWaitingQueries();
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Network information resolved for %s with result 0x%08x",
              aRequest->mPeer.get(), unsigned(aStatus));
  Notify(listeners, aStructure, kGetOperation, aStatus);
}

// Fills free places from the waiting queue, oldest first. If one cannot be sent its place is free
// again and the loop goes on to the next, until the queue is empty or the running list is full.
void ovHostInfoService::StartWaitingQueries() {
  Listeners failed;
  for (;;) {
    RequestPtr request;
    {
      ovMutexLock lock(mLock);
      if (mWaitingQueries.empty() || mQueryRequests.size() >= kMaxRunningQueries) break;
      request = mWaitingQueries.front();
      mWaitingQueries.pop_front();
      mQueryRequests.push_back(request);
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "HIS query %s removed from queue and started resolving",
                  request->mPeer.get());
    }
    if (NS_SUCCEEDED(Dispatch(request))) continue;
    ovMutexLock lock(mLock);
    if (RemoveRunning(request)) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "HIS query %s failed to process", request->mPeer.get());
      // Gathered here and told after the loop, when no lock is held and the queue has been dealt
      // with.
      failed.insert(failed.end(), request->mListeners.begin(), request->mListeners.end());
      request->mListeners.clear();
    }
  }
  Notify(failed, nullptr, kGetOperation, NS_ERROR_NOT_AVAILABLE);
}

// Call it without mLock: listeners may call back into the service, as OnAsyncResult does through
// PlanNotification.
void ovHostInfoService::Notify(const Listeners& aListeners, ovIHostInfoStructure* aStructure, const char* aOperation,
                               nsresult aStatus) {
  for (const auto& listener : aListeners) listener->OnAsyncResult(aStructure, nullptr, aOperation, aStatus);
}

// A resolver has closed. Its entry stays registered and gets a new object when next needed, while
// the queries it was working on go on to other resolvers.
NS_IMETHODIMP ovHostInfoService::OnResolverClosed(ovIHostInfoResolver* aResolver) {
  NS_ENSURE_TRUE(aResolver, NS_ERROR_INVALID_ARG);
  EntryPtr entry;
  std::vector<RequestPtr> served;
  RequestPtr upload;
  {
    ovMutexLock lock(mLock);
    // Found by the resolver itself: a closed client no longer tells its
    // name. One that was already replaced or dropped closes late.
    for (const EntryPtr& candidate : mResolvers)
      if (candidate->mResolver == aResolver) entry = candidate;
    if (!entry) return NS_OK;
    entry->mResolver = nullptr;
    for (const RequestPtr& request : mQueryRequests)
      if (request->mCurrent == entry) served.push_back(request);
    if (mUploadRequest && mUploadRequest->mCurrent == entry) upload = mUploadRequest;
  }
  for (const RequestPtr& request : served) HandleResult(request, entry, NS_ERROR_FAILURE, nullptr);
  // An upload is not passed to another resolver; it fails, and its listener decides what comes
  // next.
  if (upload) FinishUpload(NS_ERROR_FAILURE, upload);
  return NS_OK;
}

// ---- timeouts ----

void ovHostInfoService::RunTimeouts() {
  // Ends overdue requests, closes idle resolvers and plans the next check for when the oldest
  // remaining one falls due. Overdue items are collected under the lock and handled after it.
  std::vector<std::pair<RequestPtr, EntryPtr>> timedOut;
  std::vector<nsCOMPtr<ovIHostInfoResolver>> idle;
  RequestPtr uploadTimedOut;
  PRInt64 nextMs = kFirstTimeoutCheckMs;
  {
    ovMutexLock lock(mLock);
    mTimeoutEvent = nullptr;
    // The service was shut down, so the check is not planned again.
    if (!mEventQueue) return;
    const PRInt64 now = NowUs();
    const PRInt64 limit = now - kQueryTimeoutUs;
    PRInt64 earliest = now;
    for (const RequestPtr& request : mQueryRequests) {
      // A request between two resolvers has nothing to wait for yet; its time starts when TryEntry
      // sends it.
      if (!request->mCurrent) continue;
      if (request->mSent < limit) {
        // The resolver is remembered with the request, so that HandleResult can ignore the timeout
        // if the request moves on before it is handled.
        timedOut.emplace_back(request, request->mCurrent);
      } else {
        earliest = std::min(earliest, request->mSent);
      }
    }
    if (mUploadRequest && mUploadRequest->mCurrent) {
      if (mUploadRequest->mSent < limit) {
        uploadTimedOut = mUploadRequest;
      } else {
        earliest = std::min(earliest, mUploadRequest->mSent);
      }
    }
    for (const EntryPtr& entry : mResolvers) {
      if (!entry->mResolver) continue;
      // A resolver this long unused has no query still within its time, because sending one also
      // renews mLastUse.
      if (entry->mLastUse < limit) {
        // Dropped here, so no new query goes to a closing resolver.
        idle.push_back(entry->mResolver);
        entry->mResolver = nullptr;
      } else {
        earliest = std::min(earliest, entry->mLastUse);
      }
    }
    // The oldest start that is not overdue sets the delay: with a timeout of T seconds and a query
    // sent 10 seconds ago, the next check comes in T - 10 seconds. With nothing pending, earliest
    // is still now and the full T applies. Requests sent on below start later, so this delay also
    // suits them.
    nextMs = std::max<PRInt64>(0, (earliest + kQueryTimeoutUs - now) / 1000);
  }
  // Before the resolvers are closed, so that overdue queries have already left them.
  for (const auto& item : timedOut) HandleResult(item.first, item.second, NS_ERROR_NET_TIMEOUT, nullptr);
  if (uploadTimedOut) FinishUpload(NS_ERROR_NET_TIMEOUT, uploadTimedOut);
  for (const auto& resolver : idle) resolver->Close();
  nsCOMPtr<ovITimerHandle> ignored;
  // Tried once more with the fixed delay, because nothing else would start the checks again.
  if (NS_FAILED(ScheduleNamed(PRUint32(nextMs), kTimeoutCheck, ignored))) {
    ScheduleNamed(kFirstTimeoutCheckMs, kTimeoutCheck, ignored);
  }
}

// ---- upload ----

NS_IMETHODIMP ovHostInfoService::UploadHostInfoStructure(ovIHostInfoStructure* aStructure,
                                                         ovIOperationListener* aCallback) {
  // Sends this host's structure to the first registered resolver. One upload runs at a time and
  // there is no second resolver to fall back on. After an error return the callback is not used;
  // after success it is told by FinishUpload.
  NS_ENSURE_TRUE_LOGGED(aStructure, "aHIS", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(aCallback, NS_ERROR_INVALID_ARG);
  nsresult rv;
  nsCString storeName, userCN;
  aStructure->GetPeerId(storeName);
  nsCOMPtr<ovIUserCredentials> credentials = do_GetService(OV_USERCREDENTIALS_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  credentials->GetUserId(userCN);
  // Only the current user's own structure may be uploaded, so its peer id must equal the user id
  // in the credentials.
  NS_ENSURE_TRUE_LOGGED(!userCN.IsEmpty() && storeName.Equals(userCN), "storeName == userCN", NS_ERROR_UNEXPECTED);
  RequestPtr request;
  EntryPtr entry;
  {
    ovMutexLock lock(mLock);
    if (mResolvers.empty()) return NS_ERROR_NOT_AVAILABLE;
    if (mUploadRequest) return OV_ERROR_NETWORK_UPLOAD_RUNNING;
    request.reset(new (std::nothrow) Request);
    NS_ENSURE_TRUE_LOGGED(request, "storeRequest", NS_ERROR_OUT_OF_MEMORY);
    request->mPeer = storeName;
    request->mListeners.push_back(aCallback);
    entry = mResolvers.front();
    // Claimed before the slower steps below, so that a second upload is refused even while the
    // resolver is still being created.
    mUploadRequest = request;
  }
  // Gives up the claim on the early error exits without calling the listener. The comparison keeps
  // it from clearing a newer upload if this one has already been ended.
  auto drop = [this, &request]() {
    ovMutexLock lock(mLock);
    if (mUploadRequest == request) mUploadRequest = nullptr;
  };
  nsCOMPtr<ovIHostInfoResolver> resolver;
  {
    ovMutexLock lock(mLock);
    resolver = entry->mResolver;
  }
  if (!resolver) {
    resolver = CreateResolver(entry->mName);
    if (!resolver) {
      drop();
      return NS_ERROR_NOT_AVAILABLE;
    }
    nsCOMPtr<ovIHostInfoResolver> spare;
    {
      ovMutexLock lock(mLock);
      if (entry->mResolver) {
        spare.swap(resolver);
        resolver = entry->mResolver;
      } else {
        entry->mResolver = resolver;
      }
    }
    if (spare) spare->Close();
  }
  {
    ovMutexLock lock(mLock);
    PRInt64 now = NowUs();
    // Set before Upload is called; RunTimeouts and OnResolverClosed only act on an upload that has
    // a current resolver.
    request->mCurrent = entry;
    request->mSent = now;
    entry->mLastUse = now;
  }
  rv = resolver->Upload(aStructure);
  if (NS_FAILED(rv)) {
    drop();
    return rv;
  }
  return NS_OK;
}

// The resolver's report on the running upload. With none running, for example after a timeout, it
// is refused and the period stays unchanged.
NS_IMETHODIMP ovHostInfoService::OnUploadResult(nsresult aStatus, PRInt32 aNotifyPeriod) {
  {
    ovMutexLock lock(mLock);
    if (!mUploadRequest) return NS_ERROR_NOT_AVAILABLE;
    // A period of -1 means no change, and a failed upload never changes it. A 0 is stored and
    // makes PlanNotification stop the cycle.
    if (NS_SUCCEEDED(aStatus) && aNotifyPeriod != -1) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Changing notification period from %d to %d", mNotifyPeriod,
                  aNotifyPeriod);
      mNotifyPeriod = aNotifyPeriod;
    }
  }
  // Comes after the new period is stored: the listener may be this service, whose OnAsyncResult
  // plans the next round from mNotifyPeriod at once.
  FinishUpload(aStatus);
  return NS_OK;
}

// Ends the running upload and tells its listener. With aOnly set it acts only if that request is
// still the current one, so a late timeout or close cannot end a newer upload.
void ovHostInfoService::FinishUpload(nsresult aStatus, const RequestPtr& aOnly) {
  RequestPtr request;
  Listeners listeners;
  {
    ovMutexLock lock(mLock);
    if (aOnly && mUploadRequest != aOnly) return;
    // Cleared before the listener is called, so that it can start another upload right away. If
    // another thread was faster, request and listeners stay empty and nobody is told twice.
    request.swap(mUploadRequest);
    if (request) listeners.swap(request->mListeners);
  }
  Notify(listeners, nullptr, kUploadOperation, aStatus);
}
