/*
 * Ties this host to one hub and shares that tie among the callers of Listen. A confirmed tie
 * answers at once; otherwise control runs from StartQuery through OnHubList and Bind to
 * OnAsyncResult, and a failed tie goes back to StartQuery while callers wait. Finish answers the
 * waiting callers and ends the search; Shutdown alone discards them. The state changes under
 * mLock, but a dropped tie is moved to a local and untied after the lock is released, and
 * listeners are called without it because one may call Listen again.
 */
#include "p2p/tcp/relay/ovDedicatedRelayPool.h"

#include <cstring>
#include <new>

#include "nsDebug.h"
#include "nsServiceManagerUtils.h"
#include "ovIHostInfoService.h"
#include "ovIHostInfoStructure.h"
#include "ovIHubTie.h"
#include "nsIEventQueueService.h"
#include "p2p/tcp/relay/ovRelayConnectionMechanism.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"
#include "p2p/tcp/relay/ovRelayClientProtocol.h"

#define OV_LOG_MODULE "tcp"

NS_IMPL_ISUPPORTS(ovDedicatedRelayPool, ovIDedicatedRelayPool, ovIOperationListener, ovITimerCallback,
                  ovIHubInfoListener)

ovDedicatedRelayPool::ovDedicatedRelayPool(ovINetworkContext* aNetworkContext) : mNetworkContext(aNetworkContext) {
  // Without a context mQueue stays null, and ProlongLocked then schedules the timer on the current
  // thread's queue.
  if (aNetworkContext) aNetworkContext->GetEventQueue(getter_AddRefs(mQueue));
  mTies.mCreate = []() -> nsCOMPtr<ovIHubTieHandle> {
    nsCOMPtr<ovIHubTieHandle> tie = new (std::nothrow) ovRelayClientProtocol();
    return tie;
  };
  nsCOMPtr<ovINetworkContext> context = aNetworkContext;
  // The lambda holds the context itself, not the pool. The cast relies on mCreate above making the
  // tie, so the two functions have to be replaced as a pair.
  mTies.mStart = [context](ovIHubTieHandle* aTie, const nsACString& aHub, ovIOperationListener* aListener) {
    return static_cast<ovRelayClientProtocol*>(aTie)->Bind(context, aHub, aListener);
  };
}

ovDedicatedRelayPool::~ovDedicatedRelayPool() {
  nsCOMPtr<ovIHubTieHandle> tie = std::move(mTie);
  if (tie) tie->Untie(NS_ERROR_ABORT);
}

// These members are read without the lock, so they have to be set before the first Listen. An
// empty mHubs or mTimerService falls back to the registered service.
void ovDedicatedRelayPool::SetParts(ovIHubInfoClientService* aHubs, ovITimer* aTimer, TieMaker aTies) {
  mHubs = aHubs;
  mTimerService = aTimer;
  mTies = std::move(aTies);
}

void ovDedicatedRelayPool::Shutdown() {
  nsCOMPtr<ovIHubTieHandle> tie;
  // Declared outside the locked block so that the last references to the listeners are released
  // after mLock.
  std::vector<nsCOMPtr<ovIOperationListener>> listeners;
  {
    ovMutexLock lock(mLock);
    // This is not reset anywhere, so Listen refuses callers from here on.
    mShutdown = true;
    listeners.swap(mListeners);
    if (mTie) DeleteTieLocked(tie);
    // With no search marked as running, a hub answer that arrives late is ignored by OnHubList.
    mSearching = false;
  }
  if (tie) tie->Untie(NS_ERROR_ABORT);
}

nsCOMPtr<ovIHubInfoClientService> ovDedicatedRelayPool::Hubs() {
  if (mHubs) return mHubs;
  nsCOMPtr<ovIHubInfoClientService> hubs = do_GetService(OV_HUBINFOCLIENTSERVICE_CONTRACTID);
  return hubs;
}

// The name is set when a hub is found, before its bind is confirmed, and is empty again once the
// tie is deleted. A name here is therefore no proof of a working tie.
NS_IMETHODIMP ovDedicatedRelayPool::GetHub(nsACString& aHubName) {
  ovMutexLock lock(mLock);
  aHubName = mHub;
  return NS_OK;
}

NS_IMETHODIMP ovDedicatedRelayPool::AddHub(const char* aHubName) {
  NS_ENSURE_TRUE(aHubName, NS_ERROR_INVALID_ARG);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Adding new hub %s", aHubName);
  nsCOMPtr<ovIHubInfoClientService> hubs = Hubs();
  NS_ENSURE_TRUE_LOGGED(hubs, "hubInfoClient", NS_ERROR_NOT_AVAILABLE);
  nsresult rv = hubs->AddHub(aHubName);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

void ovDedicatedRelayPool::DeleteTieLocked(nsCOMPtr<ovIHubTieHandle>& aDropped) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Deleting tie with hub \"%s\"", mHub.get());
  // Only moves the tie out; untying is left to the caller, to be done after it releases mLock.
  aDropped = std::move(mTie);
  mTieConfirmed = false;
  mHub.Truncate();
  nsCOMPtr<ovITimerHandle> timer = std::move(mTimer);
  if (timer) timer->Cancel();
}

nsresult ovDedicatedRelayPool::ProlongLocked(nsCOMPtr<ovIHubTieHandle>& aDropped) {
  // The old timer has to be cancelled before a new one is armed. With a hold of 30000 ms, a tie
  // armed at 0 and used at 20000 lasts until 50000.
  if (mTimer) {
    nsCOMPtr<ovITimerHandle> timer = std::move(mTimer);
    if (NS_FAILED(timer->Cancel())) {
      // The hold ran out already: its firing is on its way.
      DeleteTieLocked(aDropped);
      return NS_ERROR_NOT_AVAILABLE;
    }
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Holding tie with hub \"%s\" for next %d ms", mHub.get(), int(kHoldMs));
  nsresult rv;
  nsCOMPtr<ovITimer> timers = mTimerService;
  if (!timers) {
    timers = do_GetService(OV_TIMER_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // The tie travels as the timer's subject, which lets OnTimer recognize a firing meant for an
  // earlier tie.
  rv = timers->ScheduleOnTimerWithName(kHoldMs, mQueue ? mQueue.get() : NS_CURRENT_EVENTQ, this, "", mTie,
                                       getter_AddRefs(mTimer));
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovDedicatedRelayPool::Listen(ovIOperationListener* aListener) {
  NS_ENSURE_TRUE(aListener, NS_ERROR_INVALID_ARG);
  nsresult prolonged = NS_ERROR_NOT_AVAILABLE;
  bool wait = false;
  nsCOMPtr<ovIHubTieHandle> dropped;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE(!mShutdown, NS_ERROR_NOT_AVAILABLE);
    // Queued before the outcome is known, so Finish reaches this caller on the immediate path as
    // well as after a search.
    mListeners.push_back(aListener);
    if (mTie && mTieConfirmed) prolonged = ProlongLocked(dropped);
    // A search or a bind under way answers this caller too.
    if (NS_FAILED(prolonged)) {
      // Both flags are read before mSearching is set. When the hold had just run out and no search
      // was running, ProlongLocked has cleared mTie, so this caller starts the new search itself.
      wait = mSearching || mTie;
      mSearching = true;
    }
  }
  if (dropped) dropped->Untie(NS_ERROR_ABORT);
  if (NS_SUCCEEDED(prolonged)) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Listen immediatelly successfully results");
    Finish(NS_OK);
    return NS_OK;
  }
  if (wait) return NS_OK;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Callback %p invokes dedicated relay search", (void*)aListener);
  StartQuery();
  return NS_OK;
}

// Attempts 1 to 5 send a query; the sixth call resets the counter and fails the callers. Finish
// also resets it, so each search starts again at attempt 1.
nsresult ovDedicatedRelayPool::StartQuery() {
  bool exhausted = false;
  PRInt32 attempt = 0;
  {
    ovMutexLock lock(mLock);
    if (mQueries >= kMaxQueries) {
      mQueries = 0;
      exhausted = true;
    } else {
      attempt = ++mQueries;
    }
  }
  if (exhausted) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Queries cycle elapsed, connection with dedicated relay failed");
    Finish(NS_ERROR_FAILURE);
    return NS_ERROR_FAILURE;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Quering for a hub, %dth attempt", int(attempt));
  // Called without the lock because the answer may come through OnHubList before QueryHubs
  // returns.
  nsCOMPtr<ovIHubInfoClientService> hubs = Hubs();
  nsresult rv = hubs ? hubs->QueryHubs(PR_FALSE, 1, 0, this) : NS_ERROR_NOT_AVAILABLE;
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Hub query not started, result 0x%08x", unsigned(rv));
    // Nobody would ever answer the callers otherwise.
    Finish(rv);
    return rv;
  }
  return NS_OK;
}

NS_IMETHODIMP ovDedicatedRelayPool::OnHubList(nsresult aStatus, PRUint32 aCount, const char** aHubs) {
  {
    ovMutexLock lock(mLock);
    // Finish has already answered the callers, or Shutdown dropped them, so a late answer must not
    // start a bind.
    if (!mSearching) return NS_OK;
  }
  nsresult status = aStatus;
  // A query that names no hub found none.
  if (NS_SUCCEEDED(status) && (aCount == 0 || !aHubs || !aHubs[0] || !*aHubs[0])) status = NS_ERROR_NOT_AVAILABLE;
  if (NS_FAILED(status)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Hub query fails with 0x%08x", unsigned(status));
    Finish(status);
    return NS_OK;
  }
  nsCOMPtr<ovIHubTieHandle> dropped;
  bool confirmed = false;
  {
    ovMutexLock lock(mLock);
    if (mTie) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "We already have a tie with hub, prolong");
      // A confirmed tie whose hold had already run out is deleted by ProlongLocked, and the hub
      // just found is then bound in its place.
      if (mTieConfirmed && NS_SUCCEEDED(ProlongLocked(dropped))) confirmed = true;
      else if (!mTieConfirmed) return NS_OK;  // its bind answers the callers
      else OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Tie prolong failed");
    }
    if (!confirmed) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Found new hub \"%s\", previous hub was \"%s\"", aHubs[0], mHub.get());
      mHub.Assign(aHubs[0]);
    }
  }
  if (dropped) dropped->Untie(NS_ERROR_ABORT);
  if (confirmed) {
    Finish(NS_OK);
    return NS_OK;
  }
  Bind();
  return NS_OK;
}

void ovDedicatedRelayPool::Bind() {
  nsCString hub;
  // Created before the lock is taken; the object is simply released if another tie turns out to be
  // present.
  nsCOMPtr<ovIHubTieHandle> tie = mTies.mCreate ? mTies.mCreate() : nullptr;
  nsresult rv = NS_OK;
  {
    ovMutexLock lock(mLock);
    hub = mHub;
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Binding hub \"%s\"", hub.get());
    if (mTie) {
      NS_LOG_FAILED_CHECK("NS_ENSURE_TRUE(%s) failed", "!(mTie)");
      rv = NS_ERROR_ALREADY_CONNECTED;
    } else if (!tie) {
      NS_LOG_FAILED_CHECK("NS_ENSURE_TRUE(%s) failed", "mTie");
      rv = NS_ERROR_OUT_OF_MEMORY;
    } else {
      // Stored before mStart so that a result arriving during the start is already recognized as
      // the current tie's.
      mTie = tie;
      mTieConfirmed = false;
    }
  }
  if (NS_SUCCEEDED(rv)) rv = mTies.mStart(tie, hub, this);
  nsCOMPtr<ovIHubTieHandle> dropped;
  if (NS_SUCCEEDED(rv)) {
    ovMutexLock lock(mLock);
    // The lock was free during mStart, so the tie may have been dropped or replaced meanwhile; a
    // hold is armed only for the tie still in place.
    if (mTie == tie) {
      // Removed here so that ProlongLocked finds no timer. A leftover one that had already fired
      // would otherwise make it delete the new tie.
      nsCOMPtr<ovITimerHandle> timer = std::move(mTimer);
      if (timer) timer->Cancel();
      rv = ProlongLocked(dropped);
    }
  }
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Binding hub \"%s\" failed with 0x%08x", hub.get(), unsigned(rv));
    {
      ovMutexLock lock(mLock);
      // The second test matters when creation failed: tie and mTie are then both null and compare
      // equal, yet there is nothing to delete.
      if (mTie == tie && tie) DeleteTieLocked(dropped);
    }
    if (dropped) dropped->Untie(NS_ERROR_ABORT);
    Finish(rv);
  }
}

NS_IMETHODIMP ovDedicatedRelayPool::OnAsyncResult(nsISupports* aResult, nsISupports*, const char* aOperation,
                                                  nsresult aStatus) {
  if (!aOperation || strcmp(aOperation, OV_HUBTIE_OPERATION) != 0) return NS_OK;
  nsCOMPtr<ovIHubTieHandle> subject = do_QueryInterface(aResult);
  nsCString hub;
  bool searching;
  nsCOMPtr<ovIHubTieHandle> dropped;
  {
    ovMutexLock lock(mLock);
    // Results of a tie that was replaced or dropped stop here, so they cannot confirm or delete
    // its successor.
    if (!subject || subject != mTie) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Ignoring result 0x%08x of tie %p, not the current one",
                  unsigned(aStatus), (void*)aResult);
      return NS_OK;
    }
    hub = mHub;
    searching = mSearching;
    // Confirming leaves the timer alone: the hold counts from the bind until a Listen prolongs it.
    if (NS_SUCCEEDED(aStatus)) mTieConfirmed = true;
    else DeleteTieLocked(dropped);
  }
  if (NS_SUCCEEDED(aStatus)) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Tie with hub \"%s\" established", hub.get());
    Finish(NS_OK);
    return NS_OK;
  }
  OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Tie with hub \"%s\" failed with 0x%08x", hub.get(), unsigned(aStatus));
  nsCOMPtr<ovIHubInfoClientService> hubs = Hubs();
  // The failure is reported before the next query goes out, so the hub service knows of it when it
  // chooses again.
  if (hubs) hubs->MarkHubFailed(hub.get());
  // The tie has ended by itself; nobody needs a new hub unless callers wait.
  if (searching) StartQuery();
  return NS_OK;
}

NS_IMETHODIMP ovDedicatedRelayPool::OnTimer(const char*, nsISupports* aSubject) {
  nsCOMPtr<ovIHubTieHandle> dropped;
  bool searching = false;
  {
    ovMutexLock lock(mLock);
    if (!mTie) return NS_OK;
    nsCOMPtr<ovIHubTieHandle> subject = do_QueryInterface(aSubject);
    if (subject != mTie) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Ignoring, OnTimer called on invalid tie %p", (void*)aSubject);
      return NS_OK;
    }
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Tie with hub timed out");
    // This timer has just fired, so it is forgotten first and DeleteTieLocked does not try to
    // cancel it.
    mTimer = nullptr;
    // Evaluated before DeleteTieLocked, which clears mTieConfirmed and would make a confirmed tie
    // look unanswered.
    searching = mSearching && !mTieConfirmed;
    DeleteTieLocked(dropped);
  }
  if (dropped) dropped->Untie(NS_ERROR_ABORT);
  // A bind that did not answer within the hold fails its callers.
  if (searching) Finish(NS_ERROR_NET_TIMEOUT);
  return NS_OK;
}

void ovDedicatedRelayPool::Finish(nsresult aStatus) {
  std::vector<nsCOMPtr<ovIOperationListener>> listeners;
  nsCString hub;
  {
    ovMutexLock lock(mLock);
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "OnFinish with 0x%08x", unsigned(aStatus));
    // Taking the whole list at once answers each caller a single time; a Listen made from inside a
    // callback goes into the fresh list.
    listeners.swap(mListeners);
    hub = mHub;
    mQueries = 0;
    mSearching = false;
  }
  nsCOMPtr<ovIHostInfoStructure> host;
  if (NS_SUCCEEDED(aStatus)) {
    nsCOMPtr<ovIHostInfoService> hosts = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID);
    // A missing host record does not turn success into failure: the callers get NS_OK with a null
    // host and have to check for it.
    if (!hosts || NS_FAILED(hosts->GetCachedHostInfoStructure(hub.get(), getter_AddRefs(host))) || !host) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH,
                     "Assertion failed: NS_SUCCEEDED(rv), Could not find HIS of hub \"%s\"", hub.get());
      host = nullptr;
    }
  }
  for (const nsCOMPtr<ovIOperationListener>& listener : listeners)
    listener->OnAsyncResult(host, nullptr, OV_DEDICATEDRELAYPOOL_LISTEN, aStatus);
}
