// The body of a pool thread.
#include <cstdint>
#include <memory>

#include "core/src/ovLocks.h"
#include "core/src/ovStayAwake.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "ovBackgroundThread.h"
#include "ovIntervalClock.h"
#include "ovLog.h"
#include "ovWatchDog.h"

#define OV_LOG_MODULE "threadpool"

// A creator may be waiting on mCondVar for mStartEnded, so each way through the set-up sets it
// under mLock and then notifies, failures included.
NS_IMETHODIMP ovBackgroundThread::Run() {
  if (StartHook hook = sStartHook.load(std::memory_order_acquire)) hook(mName.get());

  nsresult rv = NS_OK;
  nsCOMPtr<nsIEventQueueService> service = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) {
    {
      ovMutexLock lock(mLock);
      mStartEnded = true;
    }
    mCondVar.notify_all();
    NS_ENSURE_SUCCESS(rv, rv);
  }

  OV_LogNameThread(mName.get());
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Starting new thread id=%x",
              unsigned(reinterpret_cast<uintptr_t>(PR_GetCurrentThread())));

  nsCOMPtr<nsIEventQueue> queue;
  bool serving = false;
  {
    // Making the queue, testing mRunning and publishing mEventQueue happen under one lock, so a
    // creator that gives up is either seen here or finds the queue already published.
    ovMutexLock lock(mLock);
    rv = service->CreateMonitoredThreadEventQueue();
    if (NS_SUCCEEDED(rv)) rv = service->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue));
    // A creator that gave up has cleared the running flag.
    serving = NS_SUCCEEDED(rv) && queue && mRunning;
    if (serving) mEventQueue = queue;
    mStartEnded = true;
  }
  mCondVar.notify_all();
  if (!serving) {
    // When the creator gave up, rv is still a success: the unused queue is destroyed and the
    // thread ends with NS_OK.
    if (queue) service->DestroyThreadEventQueue();
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  }

  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "New thread started");
  std::unique_ptr<ovWatchDogCheckIn> checkIn;
  if (mWatched) checkIn = ovWatchDog::Get()->Register(mName.get());

  while (mRunning) {
    PRIntervalTime waitStart = ovIntervalClock::Now();
    PLEvent* event = nullptr;
    if (NS_FAILED(queue->WaitForEvent(&event))) break;
    PRIntervalTime handleStart = ovIntervalClock::Now();
    mLoad.AddIdle(handleStart - waitStart);
    // Begin and End bracket the handling alone, so the wait for an event lies outside the
    // check-in. checkIn is empty for an unwatched thread.
    if (checkIn) checkIn->Begin();
    queue->HandleEvent(event);
    if (checkIn) checkIn->End();
    mLoad.AddBusy(ovIntervalClock::Now() - handleStart);
    // A thread whose callers wait on it takes their next request awake: a
    // wake from sleep costs more than the request often does.
    if (PRUint32 awake = mStayAwake.load(std::memory_order_relaxed)) {
      // The test asks for an early end once an event is pending or mRunning is cleared. Time spent
      // here counts as neither idle nor busy, as both were added before it.
      OV_StayAwake(std::chrono::microseconds(awake), [&] {
        PRBool pending = PR_FALSE;
        queue->PendingEvents(&pending);
        return pending || !mRunning.load();
      });
    }
    double load = 0;
    if (mLoad.TakeLoad(&load)) OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Thread load: %3.1f%%", load);
  }
  checkIn.reset();

  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Thread stopping");
  {
    ovMutexLock lock(mLock);
    // Refusing events and clearing mEventQueue under one lock means nobody holding mLock can pick
    // up a queue that is closing.
    queue->StopAcceptingEvents();
    mEventQueue = nullptr;
  }
  // Events behind the stop event are destroyed here, unhandled.
  service->DestroyThreadEventQueue();
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Thread stoped");
  return NS_OK;
}
