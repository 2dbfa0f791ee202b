#include "ovTimer.h"

#include <cstdint>
#include <new>
#include <vector>

#include "core/src/ovLocks.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsProxyDecl.h"
#include "nsServiceManagerUtils.h"
#include "ovCoreErrors.h"
#include "ovIntervalClock.h"
#include "ovLog.h"
#include "ovSchedulingConstructors.h"
#include "ovTimerEventHandler.h"
#include "ovTimerHeap.h"

#define OV_LOG_MODULE "timer"

// Users hand their callbacks to other threads through proxies too.
NS_PROXY_INTERFACE(ovITimerCallback)
  NS_PROXY_METHOD(OnTimer, (const char* aName, nsISupports* aSubject), (aName, aSubject))
NS_PROXY_INTERFACE_END

namespace {

// The platform's queue constants and other small values are no objects.
bool IsQueueConstant(nsIEventQueue* aQueue) { return reinterpret_cast<uintptr_t>(aQueue) < 0x1000; }

}  // namespace

NS_IMPL_ISUPPORTS(ovTimer, ovITimer, nsIRunnable)

ovTimer::ovTimer() : mMonitor(PR_NewMonitor()) {
  // Kept: every scheduling call resolves its queue through it.
  mQueueService = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
}

ovTimer::~ovTimer() {
  Stop();
  if (mMonitor) PR_DestroyMonitor(mMonitor);
}

nsresult ovTimer::ResolveTarget(nsIEventQueue* aQueue, nsIEventQueue** aTarget) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIEventQueueService> service = mQueueService;
  if (!service) service = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIEventQueue> resolved;
  if (NS_FAILED(service->ResolveEventQueue(aQueue, getter_AddRefs(resolved)))) {
    // A constant that names no queue here (a thread without one) leaves
    // the entry without a target: it fails when it falls due.
    resolved = IsQueueConstant(aQueue) ? nullptr : aQueue;
  }
  *aTarget = resolved.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovTimer::PostEventDelayed(PRUint32 aMilliseconds, nsIEventQueue* aQueue, PLEvent* aEvent,
                                        ovITimerHandle** aHandle) {
  if (aHandle) *aHandle = nullptr;
  NS_ENSURE_TRUE(mMonitor, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_ARG_POINTER(aEvent);
  nsCOMPtr<nsIEventQueue> target;
  nsresult rv = ResolveTarget(aQueue, getter_AddRefs(target));
  NS_ENSURE_SUCCESS(rv, rv);
  nsRefPtr<ovTimerEventHandlerBase> context = new (std::nothrow) ovTimerEventHandlerPLEvent(this, target, aEvent);
  NS_ENSURE_TRUE(context, NS_ERROR_OUT_OF_MEMORY);
  return Schedule(aMilliseconds, context, aHandle);
}

NS_IMETHODIMP ovTimer::ScheduleOnTimer(PRUint32 aMilliseconds, nsIEventQueue* aQueue, ovITimerCallback* aCallback,
                                       ovITimerHandle** aHandle) {
  return ScheduleOnTimerWithName(aMilliseconds, aQueue, aCallback, "", nullptr, aHandle);
}

NS_IMETHODIMP ovTimer::ScheduleOnTimerWithName(PRUint32 aMilliseconds, nsIEventQueue* aQueue,
                                               ovITimerCallback* aCallback, const char* aName,
                                               nsISupports* aSubject, ovITimerHandle** aHandle) {
  if (aHandle) *aHandle = nullptr;
  NS_ENSURE_TRUE(mMonitor, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_ARG_POINTER(aCallback);
  nsCOMPtr<nsIEventQueue> target;
  nsresult rv = ResolveTarget(aQueue, getter_AddRefs(target));
  NS_ENSURE_SUCCESS(rv, rv);
  nsRefPtr<ovTimerEventHandlerBase> context =
      new (std::nothrow) ovTimerEventHandlerOnTimer(this, target, aCallback, aName, aSubject);
  NS_ENSURE_TRUE(context, NS_ERROR_OUT_OF_MEMORY);
  return Schedule(aMilliseconds, context, aHandle);
}

nsresult ovTimer::Schedule(PRUint32 aMilliseconds, ovTimerEventHandlerBase* aHandler, ovITimerHandle** aHandle) {
  // The caller keeps a reference on aHandler: nothing dies under the monitor.
  ovTimerEntry entry;
  entry.mStart = ovIntervalClock::Now();
  entry.mDuration = ovIntervalClock::FromMilliseconds(aMilliseconds);
  entry.mHandler = aHandler;
  {
    ovAutoPRMonitor monitor(mMonitor);
    nsresult rv = StartLocked();
    NS_ENSURE_SUCCESS(rv, rv);
    if (!mHeapTree->Push(entry, ovIntervalClock::Now())) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Timer heap is full (%u entries), entry refused", mHeapTree->Count());
      return OV_ERROR_QUEUE_FULL;
    }
    // Only a new first entry changes how long the thread has to sleep.
    if (mHeapTree->SlotOf(aHandler) == 0) {
      NS_ENSURE_TRUE(PR_Notify(mMonitor) == PR_SUCCESS, NS_ERROR_FAILURE);
    }
  }
  if (aHandle) {
    *aHandle = aHandler;
    aHandler->AddRef();
  }
  return NS_OK;
}

nsresult ovTimer::StartLocked() {
  if (mStarted) {
    NS_ENSURE_FALSE(mStopping, NS_ERROR_NOT_AVAILABLE);
    return NS_OK;
  }
  mHeapTree.reset(new (std::nothrow) ovTimerHeap(kCapacity));
  if (mHeapTree && !mHeapTree->IsValid()) mHeapTree.reset();
  NS_ENSURE_TRUE(mHeapTree, NS_ERROR_OUT_OF_MEMORY);
  mStopping = false;
  nsresult rv = NS_OK;
  nsCOMPtr<nsIThread> thread = do_CreateInstance(NS_THREAD_CONTRACTID, &rv);
  if (NS_SUCCEEDED(rv))
    rv = thread->Init(this, kStackSize, PR_PRIORITY_HIGH, PR_LOCAL_THREAD, PR_JOINABLE_THREAD);
  if (NS_FAILED(rv)) {
    // Not started: the next scheduling call tries again.
    mHeapTree.reset();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  mThread = thread;
  mStarted = true;
  return NS_OK;
}

NS_IMETHODIMP ovTimer::Run() {
  OV_LogNameThread("ovelandi.timer");
  for (;;) {
    nsRefPtr<ovTimerEventHandlerBase> due;
    {
      ovAutoPRMonitor monitor(mMonitor);
      if (mStopping) break;
      const ovTimerEntry* top = mHeapTree->Peek();
      PRIntervalTime wait = top ? top->Remaining(ovIntervalClock::Now()) : PR_INTERVAL_NO_TIMEOUT;
      if (wait != 0) PR_Wait(mMonitor, wait);
      if (mStopping) break;
      // One entry per pass; the next pass finds the next due one at once.
      top = mHeapTree->Peek();
      PRIntervalTime now = ovIntervalClock::Now();
      if (top && top->Remaining(now) == 0) due = mHeapTree->Pop(now).mHandler;
    }
    // Fire only posts, and never under the monitor; it logs its failures.
    if (due) due->Fire();
  }
  std::vector<nsRefPtr<ovTimerEventHandlerBase>> dropped;
  {
    ovAutoPRMonitor monitor(mMonitor);
    mHeapTree->TakeAll(dropped);
  }
  // Unfired entries go here: their events' destroy functions run on this
  // thread.
  for (auto& handler : dropped) handler->Drop();
  dropped.clear();
  return NS_OK;
}

NS_IMETHODIMP ovTimer::Stop() {
  NS_ENSURE_TRUE(mMonitor, NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<nsIThread> thread;
  {
    ovAutoPRMonitor monitor(mMonitor);
    // Never started, or another Stop is already at work.
    if (!mStarted || mStopping) return NS_OK;
    mStopping = true;
    PR_Notify(mMonitor);
    thread = mThread;
  }
  if (thread) {
    nsresult rv = thread->Join();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  std::vector<nsRefPtr<ovTimerEventHandlerBase>> dropped;
  {
    ovAutoPRMonitor monitor(mMonitor);
    if (mHeapTree) mHeapTree->TakeAll(dropped);
    mHeapTree.reset();
    mThread = nullptr;
    mStarted = false;
  }
  for (auto& handler : dropped) handler->Drop();
  return NS_OK;
}

void ovTimer::RemoveEntry(ovTimerEventHandlerBase* aHandler) {
  ovTimerEntry taken;  // released after the monitor
  ovAutoPRMonitor monitor(mMonitor);
  if (!mHeapTree) return;
  PRUint32 slot = mHeapTree->SlotOf(aHandler);
  if (slot < mHeapTree->Count()) taken = mHeapTree->RemoveAt(slot, ovIntervalClock::Now());
}

PRUint32 ovTimer::PendingCount() {
  ovAutoPRMonitor monitor(mMonitor);
  return mHeapTree ? mHeapTree->Count() : 0;
}

nsresult ovTimerConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_TRUE(!aOuter, NS_ERROR_NO_AGGREGATION);
  nsRefPtr<ovTimer> timer = new (std::nothrow) ovTimer();
  NS_ENSURE_TRUE(timer, NS_ERROR_OUT_OF_MEMORY);
  return timer->QueryInterface(aIID, aResult);
}
