#include "ovBackgroundThread.h"

#include <chrono>
#include <new>
#include <thread>

#include "core/src/ovLocks.h"
#include "nsComponentManagerUtils.h"
#include "ovIntervalClock.h"
#include "ovLog.h"
#include "ovWatchDog.h"

#define OV_LOG_MODULE "threadpool"

namespace {

struct ovStopEvent {
  PLEvent mEvent;
  nsRefPtr<ovBackgroundThread> mThread;
};

}  // namespace

std::atomic<PRUint32> ovBackgroundThread::sStartTimeout{ovBackgroundThread::kStartTimeout};
std::atomic<ovBackgroundThread::StartHook> ovBackgroundThread::sStartHook{nullptr};
std::atomic<PRUint32> ovBackgroundThread::sLiveCount{0};

bool ovThreadLoadMeter::TakeLoad(double* aPercent) {
  PRUint64 total = mIdle + mBusy;
  if (total == 0 || PRUint64(total) * 1000 / PR_TicksPerSecond() <= kPeriod) return false;
  *aPercent = double(mBusy) * 100.0 / double(total);
  mIdle = 0;
  mBusy = 0;
  return true;
}

NS_IMPL_ISUPPORTS(ovBackgroundThread, nsIRunnable)

ovBackgroundThread::ovBackgroundThread() { sLiveCount.fetch_add(1, std::memory_order_relaxed); }

ovBackgroundThread::~ovBackgroundThread() {
  // The running thread holds this object until its body returns, so a
  // thread still held here is ending or never served; stop it all the
  // same before waiting for it, so this can never wait forever.
  if (mThread) {
    PRThread* prThread = nullptr;
    mThread->GetPRThread(&prThread);
    if (prThread != PR_GetCurrentThread()) {
      mRunning = false;
      if (mEventQueue) PostStop(mEventQueue);
      mThread->Join();
    }
  }
  sLiveCount.fetch_sub(1, std::memory_order_relaxed);
}

void ovBackgroundThread::SetStartTimeout(PRUint32 aMilliseconds) {
  sStartTimeout.store(aMilliseconds ? aMilliseconds : kStartTimeout, std::memory_order_relaxed);
}

void ovBackgroundThread::SetStartHook(StartHook aHook) { sStartHook.store(aHook, std::memory_order_release); }

PRUint32 ovBackgroundThread::LiveCount() { return sLiveCount.load(std::memory_order_relaxed); }

nsresult ovBackgroundThread::Start(const char* aName, PRThreadPriority aPriority, bool aWatch) {
  mName.Assign(aName);
  nsresult rv = NS_OK;
  nsCOMPtr<nsIThread> thread = do_CreateInstance(NS_THREAD_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mWatched = aWatch && ovWatchDog::IsEnabled();
  mRunning = true;

  bool ready = false;
  {
    ovMutexLock lock(mLock);
    rv = thread->Init(this, kStackSize, aPriority, PR_LOCAL_THREAD, PR_JOINABLE_THREAD);
    if (NS_FAILED(rv)) {
      mRunning = false;
      NS_ENSURE_SUCCESS(rv, rv);
    }
    mThread = thread;
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(sStartTimeout.load(std::memory_order_relaxed));
    while (!mStartEnded) {
      if (mCondVar.wait_until(mLock, deadline) == std::cv_status::timeout) break;
    }
    ready = mEventQueue != nullptr;
    if (!ready) {
      // Given up on: a queue made later is never served.
      mRunning = false;
      mThread = nullptr;
    }
  }
  if (!ready) {
    // Nobody may wait for a thread that is stuck, yet a joinable thread
    // must be joined once it ends: a helper does that, off every caller.
    std::thread([abandoned = std::move(thread)] { abandoned->Join(); }).detach();
    NS_LOG_FAILED_CHECK("NS_ENSURE_TRUE(%s) failed", "mEventQueue");
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

nsresult ovBackgroundThread::PostStop(nsIEventQueue* aQueue) {
  ovStopEvent* event = new (std::nothrow) ovStopEvent();
  NS_ENSURE_TRUE(event, NS_ERROR_OUT_OF_MEMORY);
  event->mThread = this;
  PL_InitEvent(&event->mEvent, static_cast<nsIRunnable*>(this), &HandleStop, &DestroyStop);
  nsresult rv = aQueue->PostEvent(&event->mEvent);
  if (NS_FAILED(rv)) {
    PL_DestroyEvent(&event->mEvent);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

void* ovBackgroundThread::HandleStop(PLEvent* aEvent) {
  reinterpret_cast<ovStopEvent*>(aEvent)->mThread->mRunning = false;
  return nullptr;
}

void ovBackgroundThread::DestroyStop(PLEvent* aEvent) { delete reinterpret_cast<ovStopEvent*>(aEvent); }

nsresult ovBackgroundThread::Stop(bool aJoin) {
  nsCOMPtr<nsIEventQueue> queue;
  nsCOMPtr<nsIThread> thread;
  {
    ovMutexLock lock(mLock);
    queue = mEventQueue;
    if (aJoin) thread.swap(mThread);
  }
  nsresult rv = queue ? PostStop(queue) : NS_ERROR_NOT_INITIALIZED;
  if (thread && (queue == nullptr || NS_SUCCEEDED(rv))) {
    // Without a queue the thread has ended, or is ending by itself.
    nsresult joined = thread->Join();
    NS_ENSURE_SUCCESS(joined, joined);
  } else if (thread) {
    ovMutexLock lock(mLock);
    mThread.swap(thread);  // not stopped: keep it for the destructor
  }
  if (!queue) NS_LOG_FAILED_CHECK("NS_ENSURE_TRUE(%s) failed", "mEventQueue");
  return rv;
}

nsresult ovBackgroundThread::GetEventQueue(nsIEventQueue** aResult) {
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE(mEventQueue, NS_ERROR_NOT_AVAILABLE);
  return mEventQueue.CopyTo(aResult);
}
