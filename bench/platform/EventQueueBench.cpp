// Cross-thread post and handle: one producer posts a batch of events to a
// consumer thread and waits until all are handled. Beside it, the same
// work through a plain mutex/condition-variable queue and through
// Boost.Asio's io_context::post.
#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "plevent.h"

namespace {

constexpr int kBatch = 1000;

std::atomic<long> gHandled{0};

void WaitHandled(long aTarget) {
  while (gHandled.load(std::memory_order_acquire) < aTarget) std::this_thread::yield();
}

void* CountEvent(PLEvent*) {
  gHandled.fetch_add(1, std::memory_order_release);
  return nullptr;
}
void KeepEvent(PLEvent*) {}
void FreeEvent(PLEvent* aEvent) { delete aEvent; }

void StartPlatform() {
  static const bool started = NS_SUCCEEDED(NS_InitXPCOM2(nullptr, nullptr, nullptr));
  (void)started;
}

// A thread that owns a platform event queue and runs its event loop.
class PlatformConsumer {
 public:
  PlatformConsumer() {
    StartPlatform();
    std::mutex m;
    std::condition_variable cv;
    mThread = std::thread([&] {
      nsCOMPtr<nsIEventQueueService> service = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
      service->CreateMonitoredThreadEventQueue();
      nsCOMPtr<nsIEventQueue> queue;
      service->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue));
      {
        std::lock_guard<std::mutex> lock(m);
        mQueue = queue;
      }
      cv.notify_all();
      queue->EventLoop();
      service->DestroyThreadEventQueue();
    });
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return mQueue != nullptr; });
  }
  ~PlatformConsumer() {
    mQueue->StopAcceptingEvents();
    mThread.join();
  }
  nsIEventQueue* Queue() { return mQueue; }

 private:
  nsCOMPtr<nsIEventQueue> mQueue;
  std::thread mThread;
};

void BM_EventQueue(benchmark::State& state) {
  PlatformConsumer consumer;
  std::vector<PLEvent> events(kBatch);
  long target = gHandled.load();
  for (auto _ : state) {
    for (PLEvent& e : events) {
      PL_InitEvent(&e, nullptr, CountEvent, KeepEvent);
      consumer.Queue()->PostEvent(&e);
    }
    target += kBatch;
    WaitHandled(target);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_EventQueue)->UseRealTime();

// What callers really do: a heap event per post, freed by its destructor.
void BM_EventQueue_HeapEvents(benchmark::State& state) {
  PlatformConsumer consumer;
  long target = gHandled.load();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      PLEvent* e = new PLEvent;
      PL_InitEvent(e, nullptr, CountEvent, FreeEvent);
      consumer.Queue()->PostEvent(e);
    }
    target += kBatch;
    WaitHandled(target);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_EventQueue_HeapEvents)->UseRealTime();

// Baseline: the plain queue anyone would write first.
class PlainQueue {
 public:
  void Post(PLEvent* aEvent) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mEvents.push_back(aEvent);
    }
    mCond.notify_one();
  }
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mStopped = true;
    }
    mCond.notify_one();
  }
  void Loop() {
    for (;;) {
      PLEvent* e;
      {
        std::unique_lock<std::mutex> lock(mMutex);
        mCond.wait(lock, [this] { return mStopped || !mEvents.empty(); });
        if (mEvents.empty()) return;
        e = mEvents.front();
        mEvents.pop_front();
      }
      PL_HandleEvent(e);
    }
  }

 private:
  std::mutex mMutex;
  std::condition_variable mCond;
  std::deque<PLEvent*> mEvents;
  bool mStopped = false;
};

void BM_Baseline_MutexCondvarQueue(benchmark::State& state) {
  PlainQueue queue;
  std::thread consumer([&] { queue.Loop(); });
  std::vector<PLEvent> events(kBatch);
  long target = gHandled.load();
  for (auto _ : state) {
    for (PLEvent& e : events) {
      PL_InitEvent(&e, nullptr, CountEvent, KeepEvent);
      queue.Post(&e);
    }
    target += kBatch;
    WaitHandled(target);
  }
  queue.Stop();
  consumer.join();
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_Baseline_MutexCondvarQueue)->UseRealTime();

void BM_Baseline_AsioPost(benchmark::State& state) {
  boost::asio::io_context context(1);
  auto work = boost::asio::make_work_guard(context);
  std::thread consumer([&] { context.run(); });
  long target = gHandled.load();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i)
      boost::asio::post(context, [] { gHandled.fetch_add(1, std::memory_order_release); });
    target += kBatch;
    WaitHandled(target);
  }
  work.reset();
  consumer.join();
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_Baseline_AsioPost)->UseRealTime();

}  // namespace
