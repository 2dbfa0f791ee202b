/*
 * Keeps a table of named threads, each serving its own event queue, and starts a thread when its
 * name is first asked for. GetProxyForObject and PostCallback both reach a thread through
 * GetEventQueue, which calls FindOrMakeThreadLocked under mLock. PostCallback makes a round trip:
 * a marker event runs on the pool thread, and its proxy sends the callback to the caller's own
 * queue. Shutdown clears mAccepting for good and stops the threads; later requests for a thread or
 * queue fail with NS_ERROR_NOT_AVAILABLE.
 */
#include "ovBackgroundThreadPool.h"

#include <new>
#include <utility>
#include <vector>

#include "core/src/ovLocks.h"
#include "nsIEventQueueService.h"
#include "nsIProxyObjectManager.h"
#include "nsProxyDecl.h"
#include "nsServiceManagerUtils.h"
#include "ovLog.h"
#include "ovSchedulingConstructors.h"
#include "ovWatchDog.h"

#define OV_LOG_MODULE "threadpool"

NS_PROXY_INTERFACE(ovIBackgroundThreadCallback)
  NS_PROXY_METHOD(OnThreadCallback, (nsISupports* aParam, PRUint32 aValue), (aParam, aValue))
NS_PROXY_INTERFACE_LISTED_END
NS_PROXY_CLASS_EXPORT(ovIBackgroundThreadCallback);

namespace {

// PostCallback's marker: reached on the pool thread, it calls the proxy,
// which posts the call back to the thread that asked.
struct ovCallbackMarker {
  // Must stay the first member: Handle and Destroy cast the PLEvent pointer straight back to the
  // marker.
  PLEvent mEvent;
  nsCOMPtr<ovIBackgroundThreadCallback> mProxy;
  nsCOMPtr<nsISupports> mParam;
  PRUint32 mValue;

  static void* Handle(PLEvent* aEvent) {
    auto* self = reinterpret_cast<ovCallbackMarker*>(aEvent);
    self->mProxy->OnThreadCallback(self->mParam, self->mValue);
    return nullptr;
  }
  // Runs once the event is handled, or from PL_DestroyEvent when posting failed, and releases the
  // proxy and the parameter.
  static void Destroy(PLEvent* aEvent) { delete reinterpret_cast<ovCallbackMarker*>(aEvent); }
};

}  // namespace

NS_IMPL_ISUPPORTS(ovBackgroundThreadPool, ovIBackgroundThreadPool, nsIObserver)

ovBackgroundThreadPool::ovBackgroundThreadPool() { mThreads.reserve(16); }

ovBackgroundThreadPool::~ovBackgroundThreadPool() {
  // Threads left running would serve queues nobody can reach any more.
  Shutdown();
  mUICheckIn.reset();
}

// The caller holds mLock and has checked aName for null. aPriority and aWatch count only for a new
// thread; one found under the name keeps what it was started with. The caller gets its own
// reference either way.
nsresult ovBackgroundThreadPool::FindOrMakeThreadLocked(const char* aName, PRThreadPriority aPriority, bool aWatch,
                                                        ovBackgroundThread** aResult) {
  auto found = mThreads.find(aName);
  if (found != mThreads.end()) {
    *aResult = found->second;
    (*aResult)->AddRef();
    return NS_OK;
  }
  nsRefPtr<ovBackgroundThread> thread = new (std::nothrow) ovBackgroundThread();
  NS_ENSURE_TRUE(thread, NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = thread->Start(aName, aPriority, aWatch);
  NS_ENSURE_SUCCESS(rv, rv);
  // Entered only after Start succeeded, so a failed start leaves the name free for another try.
  // The table takes a second reference; the local one passes to the caller.
  mThreads.emplace(aName, thread);
  *aResult = thread.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovBackgroundThreadPool::GetProxyForObject(nsISupports* aObject, REFNSIID aIID, const char* aThreadName,
                                                        void** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  {
    // Released before GetEventQueue, which locks mLock itself.
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE(mAccepting, NS_ERROR_NOT_AVAILABLE);
  }
  nsCOMPtr<nsIEventQueue> queue;
  nsresult rv = GetEventQueue(aThreadName, getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);
  // PROXY_ALWAYS gives a proxy even if the caller is already on that thread, and PROXY_ASYNC makes
  // its calls return without waiting for the object.
  rv = NS_GetProxyForObject(queue, aIID, aObject, PROXY_ASYNC | PROXY_ALWAYS, aResult);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovBackgroundThreadPool::PostCallback(ovIBackgroundThreadCallback* aCallback, nsISupports* aParam,
                                                   PRUint32 aValue, const char* aThreadName) {
  NS_ENSURE_ARG_POINTER(aCallback);
  nsCOMPtr<nsIEventQueue> queue;
  nsresult rv = GetEventQueue(aThreadName, getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIEventQueueService> service = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIEventQueue> callerQueue;
  // The answer comes back through the calling thread's queue, so a caller without one gets an
  // error and nothing is posted.
  rv = service->ResolveEventQueue(NS_CURRENT_EVENTQ, getter_AddRefs(callerQueue));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBackgroundThreadCallback> proxy;
  rv = NS_GetProxyForObject(callerQueue, NS_GET_IID(ovIBackgroundThreadCallback), aCallback,
                            PROXY_ASYNC | PROXY_ALWAYS, getter_AddRefs(proxy));
  NS_ENSURE_SUCCESS(rv, rv);
  ovCallbackMarker* marker = new (std::nothrow) ovCallbackMarker();
  NS_ENSURE_TRUE(marker, NS_ERROR_OUT_OF_MEMORY);
  marker->mProxy = proxy;
  marker->mParam = aParam;
  marker->mValue = aValue;
  PL_InitEvent(&marker->mEvent, static_cast<ovIBackgroundThreadPool*>(this), &ovCallbackMarker::Handle,
               &ovCallbackMarker::Destroy);
  // A successful post hands the marker to the queue. The pool thread may have handled and deleted
  // it already, so it must not be touched afterwards; after a failed post it is still ours to
  // destroy.
  rv = queue->PostEvent(&marker->mEvent);
  if (NS_FAILED(rv)) {
    PL_DestroyEvent(&marker->mEvent);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

NS_IMETHODIMP ovBackgroundThreadPool::StopThread(const char* aThreadName) {
  NS_ENSURE_ARG_POINTER(aThreadName);
  nsRefPtr<ovBackgroundThread> thread;
  {
    ovMutexLock lock(mLock);
    auto found = mThreads.find(aThreadName);
    NS_ENSURE_TRUE(found != mThreads.end(), NS_ERROR_NOT_AVAILABLE);
    // This reference keeps the thread object alive once the lock is gone, even if Shutdown empties
    // the table meanwhile.
    thread = found->second;
  }
  return thread->Stop(false);
}

NS_IMETHODIMP ovBackgroundThreadPool::CreateThread(const char* aThreadName, PRUint32 aPriority, PRBool aWatch,
                                                   nsIEventQueue** aResult) {
  NS_ENSURE_ARG_POINTER(aThreadName);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_TRUE(aPriority <= PRUint32(PR_PRIORITY_LAST), NS_ERROR_INVALID_ARG);
  nsRefPtr<ovBackgroundThread> thread;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE(mAccepting, NS_ERROR_NOT_AVAILABLE);
    // A name in use is refused here, where GetEventQueue would share the thread. Check and
    // creation sit under one lock, so two callers cannot both create the same name.
    NS_ENSURE_TRUE(mThreads.find(aThreadName) == mThreads.end(), NS_ERROR_ALREADY_INITIALIZED);
    nsresult rv = FindOrMakeThreadLocked(aThreadName, PRThreadPriority(aPriority), aWatch != PR_FALSE,
                                         getter_AddRefs(thread));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return thread->GetEventQueue(aResult);
}

NS_IMETHODIMP ovBackgroundThreadPool::GetEventQueue(const char* aThreadName, nsIEventQueue** aResult) {
  NS_ENSURE_ARG_POINTER(aThreadName);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsRefPtr<ovBackgroundThread> thread;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE(mAccepting, NS_ERROR_NOT_AVAILABLE);
    nsresult rv = FindOrMakeThreadLocked(aThreadName, PR_PRIORITY_NORMAL, true, getter_AddRefs(thread));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return thread->GetEventQueue(aResult);
}

NS_IMETHODIMP ovBackgroundThreadPool::SetStayAwake(const char* aThreadName, PRUint32 aMicroseconds) {
  NS_ENSURE_ARG_POINTER(aThreadName);
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE(mAccepting, NS_ERROR_NOT_AVAILABLE);
  auto found = mThreads.find(aThreadName);
  NS_ENSURE_TRUE(found != mThreads.end(), NS_ERROR_NOT_AVAILABLE);
  found->second->SetStayAwake(aMicroseconds);
  return NS_OK;
}

NS_IMETHODIMP ovBackgroundThreadPool::Shutdown() {
  std::unordered_map<std::string, nsRefPtr<ovBackgroundThread>> threads;
  {
    ovMutexLock lock(mLock);
    mAccepting = false;
    // Swapped out so that Stop runs without mLock: an event still running on one of these threads
    // may call the pool, and would otherwise block on the lock.
    threads.swap(mThreads);
  }
  for (auto& entry : threads) {
    nsresult rv = entry.second->Stop(true);
    if (NS_FAILED(rv) && rv != NS_ERROR_NOT_INITIALIZED)
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Stopping thread %s failed with 0x%08x", entry.first.c_str(), rv);
  }
  return NS_OK;
}

nsresult ovBackgroundThreadPoolConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_TRUE(!aOuter, NS_ERROR_NO_AGGREGATION);
  nsRefPtr<ovBackgroundThreadPool> pool = new (std::nothrow) ovBackgroundThreadPool();
  NS_ENSURE_TRUE(pool, NS_ERROR_OUT_OF_MEMORY);
  // QueryInterface takes the caller's reference; if it fails, releasing the local one destroys the
  // pool.
  return pool->QueryInterface(aIID, aResult);
}
