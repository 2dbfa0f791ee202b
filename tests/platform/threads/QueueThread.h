// A thread with an event queue of its own, served until Stop, for tests of
// the platform and of the product alike (header only: platform tests link
// nothing of the product).
//
// The constructor returns once the queue exists (Queue() is null when it
// could not be made); Stop and the destructor let the loop finish what is
// queued, end it and join. Run and PostTo may be called from any thread.
#ifndef OV_TESTS_PLATFORM_THREADS_QUEUETHREAD_H_
#define OV_TESTS_PLATFORM_THREADS_QUEUETHREAD_H_

#include <prthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "plevent.h"

namespace ovtest {

// Posts aWork as a heap event; it runs later on aQueue's thread. A refused
// post destroys the event (aWork never runs) and returns the failure.
inline nsresult PostTo(nsIEventQueue* aQueue, std::function<void()> aWork) {
  struct FunctionEvent {
    PLEvent mEvent;
    std::function<void()> mWork;
    static void* Handle(PLEvent* aEvent) {
      reinterpret_cast<FunctionEvent*>(aEvent)->mWork();
      return nullptr;
    }
    static void Destroy(PLEvent* aEvent) { delete reinterpret_cast<FunctionEvent*>(aEvent); }
  };
  if (!aQueue) return NS_ERROR_NOT_INITIALIZED;
  auto* event = new FunctionEvent{{}, std::move(aWork)};
  PL_InitEvent(&event->mEvent, nullptr, &FunctionEvent::Handle, &FunctionEvent::Destroy);
  nsresult rv = aQueue->PostEvent(&event->mEvent);
  if (NS_FAILED(rv)) PL_DestroyEvent(&event->mEvent);
  return rv;
}

class QueueThread {
 public:
  // A monitored queue unless asked otherwise.
  explicit QueueThread(bool aMonitored = true) {
    mThread = std::thread([this, aMonitored] {
      nsCOMPtr<nsIEventQueueService> service = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
      nsresult rv = NS_ERROR_FAILURE;
      if (service) rv = aMonitored ? service->CreateMonitoredThreadEventQueue() : service->CreateThreadEventQueue();
      nsCOMPtr<nsIEventQueue> queue;
      if (NS_SUCCEEDED(rv)) service->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue));
      {
        std::lock_guard<std::mutex> lock(mMutex);
        mPRThread = PR_GetCurrentThread();
        mQueue = queue;
        mReady = true;
      }
      mCond.notify_all();
      if (!queue) return;
      queue->EventLoop();
      service->DestroyThreadEventQueue();
    });
    std::unique_lock<std::mutex> lock(mMutex);
    mCond.wait(lock, [this] { return mReady; });
  }
  ~QueueThread() { Stop(); }
  QueueThread(const QueueThread&) = delete;
  QueueThread& operator=(const QueueThread&) = delete;

  void Stop() {
    if (!mThread.joinable()) return;
    if (mQueue) mQueue->StopAcceptingEvents();
    mThread.join();
  }
  nsIEventQueue* Queue() const { return mQueue; }
  PRThread* Thread() const { return mPRThread; }

  // Runs aWork on the thread and waits for it; what was posted before has
  // run too. Work that never gets its turn is a deadlock of the code under
  // test: the binary ends loudly instead of leaving aWork's references
  // dangling or hanging the run.
  void Run(std::function<void()> aWork) {
    struct Done {
      std::mutex mMutex;
      std::condition_variable mCond;
      bool mDone = false;
    };
    auto done = std::make_shared<Done>();
    nsresult rv = PostTo(mQueue, [&aWork, done] {
      aWork();
      std::lock_guard<std::mutex> lock(done->mMutex);
      done->mDone = true;
      done->mCond.notify_all();
    });
    if (NS_FAILED(rv)) {
      std::fprintf(stderr, "QueueThread::Run: the queue refused the work (0x%08x)\n", unsigned(rv));
      std::abort();
    }
    std::unique_lock<std::mutex> lock(done->mMutex);
    if (!done->mCond.wait_for(lock, std::chrono::seconds(60), [&] { return done->mDone; })) {
      std::fprintf(stderr, "deadlock: work run on a queue thread did not finish in 60 s\n");
      std::abort();
    }
  }

 private:
  std::mutex mMutex;
  std::condition_variable mCond;
  bool mReady = false;
  nsCOMPtr<nsIEventQueue> mQueue;
  PRThread* mPRThread = nullptr;
  std::thread mThread;
};

}  // namespace ovtest

#endif  // OV_TESTS_PLATFORM_THREADS_QUEUETHREAD_H_
