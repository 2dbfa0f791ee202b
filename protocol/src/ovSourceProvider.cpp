/*
 * Finds a source for one query at a time and answers through a callback on the caller's queue.
 * QuerySource asks the mediator at once; if nothing can be had, it stores the callback and starts
 * a timer. The wait then ends with a new-source notice that yields a source, a timeout or
 * CancelQuery. mLock guards the pending query and the timer, and where mInterfaceLock is also
 * needed it is taken first.
 */
#include "protocol/src/ovSourceProvider.h"

#include <cstring>

#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "nsIProxyObjectManager.h"
#include "nsProxyDecl.h"
#include "ovLog.h"
#include "ovSourceErrors.h"
#include "protocol/src/ovSourceClock.h"
#include "protocol/src/ovSourceProviderMediator.h"

#define OV_LOG_MODULE "sourceexchange"

// Answers always travel to the caller's queue.
NS_PROXY_INTERFACE(ovISourceProviderCallback)
  NS_PROXY_METHOD(OnSourceFound, (nsresult aStatus, const nsACString& aSource), (aStatus, aSource))
NS_PROXY_INTERFACE_LISTED_END
NS_PROXY_CLASS_EXPORT(ovISourceProviderCallback);

namespace {

const char kNewSource[] = "new-source-available";
const char kTimedOut[] = "request-timed-out";

}  // namespace

OV_IMPL_QUERY_INTERFACE_WEAKREFERENCE(ovSourceProvider, ovISourceProvider, nsIObserver, ovITimerCallback)

ovSourceProvider::ovSourceProvider() = default;

ovSourceProvider::~ovSourceProvider() {
  // mSPM is set only by a successful Init; without it there is nothing to unregister.
  if (mSPM) mSPM->RemoveProvider(mSelf);
}

nsresult ovSourceProvider::Init(ovSourceProviderMediator* aSPM, nsIWeakReference* aSelf) {
  NS_ENSURE_TRUE_LOGGED(!mInitialized, "!mInitialized", NS_ERROR_ALREADY_INITIALIZED);
  NS_ENSURE_TRUE_LOGGED(aSPM, "aSPM", NS_ERROR_INVALID_ARG);
  nsresult rv;
  nsCOMPtr<ovIBitmap> used = do_CreateInstance(OV_BITMAP_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = used->Init(0);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    mUsedSources = used;
  }
  mSPM = aSPM;
  mSelf = aSelf;
  // Set last, so an Init that failed earlier can be called again.
  mInitialized = true;
  OV_LOG_JOINT(OV_LOG_MODULE, OV_LOG_SKIN, aSPM->NS_EnsureObject(), "mSPM");
  return NS_OK;
}

NS_IMETHODIMP ovSourceProvider::QuerySource(ovISourceProviderCallback* aCallback, nsIEventQueue* aTarget) {
  NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_ARG(aCallback);
  // A queue constant (the caller's or the UI thread's) is kept as the queue
  // it names here, on the caller's thread.
  nsresult rv;
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIEventQueue> target;
  rv = queues->ResolveEventQueue(aTarget, getter_AddRefs(target));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(target, "aTarget", NS_ERROR_INVALID_ARG);
  ovMutexLock interfaceLock(mInterfaceLock);
  ovMutexLock lock(mLock);
  // A stored callback marks a pending query, so a second one is refused until the first is
  // answered or cancelled.
  NS_ENSURE_TRUE_LOGGED(!mCallback, "!mCallback", NS_ERROR_FAILURE);
  nsCString source;
  rv = mSPM->FindSomeSource(mSelf, mUsedSources, source);
  // Both results mean waiting, not failure. They differ only in the length of the wait, which is
  // chosen from the old rv before the assignment replaces it.
  if (rv == NS_ERROR_NOT_AVAILABLE || rv == OV_ERROR_NO_SOURCES_KNOWN) {
    mCallback = aCallback;
    mTarget = target;
    rv = StartTimeout(rv == NS_ERROR_NOT_AVAILABLE ? kBusyWaitSeconds : kUnknownWaitSeconds);
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  // Both locks are released before the callback is touched. Even a source found at once arrives as
  // a posted event, not as a direct call from here.
  lock.Unlock();
  interfaceLock.Unlock();
  rv = Answer(aCallback, target, NS_OK, source);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovSourceProvider::CancelQuery() {
  NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  ovMutexLock interfaceLock(mInterfaceLock);
  {
    ovMutexLock lock(mLock);
    if (mTimerHandle) mTimerHandle->Cancel();
    mTimerHandle = nullptr;
    // A timer event that was already on its way finds no callback and sends no answer.
    mCallback = nullptr;
    mTarget = nullptr;
  }
  mSPM->RemoveWaiting(mSelf);
  return NS_OK;
}

nsresult ovSourceProvider::StartTimeout(PRUint32 aSeconds) {
  nsCOMPtr<nsIEventQueue> queue;
  nsresult rv = mSPM->GetNetworkEventQueue(getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);
  // Callers hold mLock. An earlier timer is cancelled first, so at most one handle is kept;
  // seconds become milliseconds, 30 giving 30000.
  if (mTimerHandle) mTimerHandle->Cancel();
  mTimerHandle = nullptr;
  rv = ovSourceClock::Get()->Schedule(aSeconds * 1000, queue, this, kTimedOut, getter_AddRefs(mTimerHandle));
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

void ovSourceProvider::DropTimeout() {
  if (mTimerHandle) mTimerHandle->Cancel();
  mTimerHandle = nullptr;
}

NS_IMETHODIMP ovSourceProvider::OnTimer(const char* aName, nsISupports*) {
  // The timer's name doubles as the observer topic, so a timeout is handled in Observe like any
  // other event.
  if (!aName || strcmp(aName, kTimedOut) != 0) return NS_ERROR_UNEXPECTED;
  return Observe(nullptr, kTimedOut, nullptr);
}

NS_IMETHODIMP ovSourceProvider::Observe(nsISupports*, const char* aTopic, const PRUnichar*) {
  if (!aTopic || !mInitialized) return NS_OK;
  if (!strcmp(aTopic, kNewSource)) {
    ovMutexLock lock(mLock);
    // The timer is dropped before the new search, so a source found now is not followed by a
    // timeout for the same query.
    DropTimeout();
    if (!mCallback) return NS_OK;
    nsCString source;
    nsresult rv = mSPM->FindSomeSource(mSelf, mUsedSources, source);
    if (rv == NS_ERROR_NOT_AVAILABLE || rv == OV_ERROR_NO_SOURCES_KNOWN) {
      // The notice may yield nothing for this provider. The query stays pending and a full busy
      // wait begins again, whichever of the two results came back.
      rv = StartTimeout(kBusyWaitSeconds);
      NS_ENSURE_SUCCESS(rv, rv);
      return NS_OK;
    }
    NS_ENSURE_SUCCESS(rv, rv);
    return Deliver(lock, NS_OK, source);
  }
  if (!strcmp(aTopic, kTimedOut)) {
    ovMutexLock lock(mLock);
    mTimerHandle = nullptr;
    // Empties the record of used sources, so that the next query starts with none marked.
    mUsedSources->Clear();
    mSPM->RemoveWaiting(mSelf);
    if (!mCallback) return NS_OK;
    return Deliver(lock, NS_ERROR_NOT_AVAILABLE, nsCString());
  }
  return NS_OK;
}

nsresult ovSourceProvider::Deliver(ovMutexLock& aLock, nsresult aStatus, const nsACString& aSource) {
  nsCOMPtr<ovISourceProviderCallback> callback;
  nsCOMPtr<nsIEventQueue> target;
  // Called with mLock held through aLock, returns with it released. Swapping the fields out first
  // ensures one answer per query and lets a new QuerySource be accepted at once.
  callback.swap(mCallback);
  target.swap(mTarget);
  aLock.Unlock();
  nsresult rv = Answer(callback, target, aStatus, aSource);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ovSourceProvider::Answer(ovISourceProviderCallback* aCallback, nsIEventQueue* aTarget, nsresult aStatus,
                                  const nsACString& aSource) {
  nsCOMPtr<ovISourceProviderCallback> proxy;
  // PROXY_ALWAYS builds a proxy even when the target is the current thread, and PROXY_ASYNC posts
  // the call without waiting. The result of OnSourceFound is therefore not the callback's own and
  // is not used.
  nsresult rv = NS_GetProxyForObject(aTarget, NS_GET_IID(ovISourceProviderCallback), aCallback,
                                     PROXY_ASYNC | PROXY_ALWAYS, getter_AddRefs(proxy));
  NS_ENSURE_SUCCESS(rv, rv);
  proxy->OnSourceFound(aStatus, aSource);
  return NS_OK;
}
