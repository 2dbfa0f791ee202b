// Cross-thread post and handle: one producer posts a batch of events to a
// consumer thread and waits until all are handled; per_event is the time
// of one event from post to handled. The headline is the platform queue
// with a heap event per post (what callers do); beside it the same work
// through a plain mutex/condition-variable queue (heap events too) and
// through Boost.Asio's io_context::post. Each batch is posted while the
// consumer waits at a gate (gated:1, the consumer busy) or with the
// consumer free to drain and sleep between posts (gated:0, where the
// figure is mostly how often the scheduler wakes it).
#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <deque>
#include <memory>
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

// A gate the consumer waits at while a batch is posted.
struct Gate {
  PLEvent event;
  std::atomic<bool> open{false};
  static void* Handle(PLEvent* aEvent) {
    Gate* self = reinterpret_cast<Gate*>(aEvent);
    while (!self->open.load(std::memory_order_acquire)) std::this_thread::yield();
    return nullptr;
  }
};

// aPostGate(gate) puts the gate in front of the batch; aPost() posts one.
template <class PostGate, class Post>
void RunBatches(benchmark::State& state, PostGate&& aPostGate, Post&& aPost) {
  const bool gated = state.range(0) != 0;
  long target = gHandled.load();
  for (auto _ : state) {
    std::unique_ptr<Gate> gate;
    if (gated) {
      gate = std::make_unique<Gate>();
      PL_InitEvent(&gate->event, nullptr, Gate::Handle, KeepEvent);
      aPostGate(gate.get());
    }
    for (int i = 0; i < kBatch; ++i) aPost();
    if (gate) gate->open.store(true, std::memory_order_release);
    target += kBatch;
    WaitHandled(target);
    // The gate ran before the batch: it may go now.
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["per_event"] =
      benchmark::Counter(kBatch, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void GatedAndFree(benchmark::internal::Benchmark* aBenchmark) {
  aBenchmark->ArgName("gated")->Arg(1)->Arg(0)->UseRealTime();
}

// The headline: what callers do, a heap event per post, freed by its
// destroy function on the consumer.
void BM_EventQueue_HeapEvents(benchmark::State& state) {
  PlatformConsumer consumer;
  RunBatches(
      state, [&](Gate* aGate) { consumer.Queue()->PostEvent(&aGate->event); },
      [&] {
        PLEvent* e = new PLEvent;
        PL_InitEvent(e, nullptr, CountEvent, FreeEvent);
        consumer.Queue()->PostEvent(e);
      });
}
BENCHMARK(BM_EventQueue_HeapEvents)->Apply(GatedAndFree);

// Events made once and posted again: the queue alone, no allocation.
void BM_EventQueue_ReusedEvents(benchmark::State& state) {
  PlatformConsumer consumer;
  std::vector<PLEvent> events(kBatch);
  size_t next = 0;
  RunBatches(
      state, [&](Gate* aGate) { consumer.Queue()->PostEvent(&aGate->event); },
      [&] {
        PLEvent& e = events[next++ % kBatch];
        PL_InitEvent(&e, nullptr, CountEvent, KeepEvent);
        consumer.Queue()->PostEvent(&e);
      });
}
BENCHMARK(BM_EventQueue_ReusedEvents)->Apply(GatedAndFree);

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

void BM_Baseline_MutexCondvarQueue_HeapEvents(benchmark::State& state) {
  PlainQueue queue;
  std::thread consumer([&] { queue.Loop(); });
  RunBatches(
      state, [&](Gate* aGate) { queue.Post(&aGate->event); },
      [&] {
        PLEvent* e = new PLEvent;
        PL_InitEvent(e, nullptr, CountEvent, FreeEvent);
        queue.Post(e);
      });
  queue.Stop();
  consumer.join();
}
BENCHMARK(BM_Baseline_MutexCondvarQueue_HeapEvents)->Apply(GatedAndFree);

void BM_Baseline_AsioPost(benchmark::State& state) {
  boost::asio::io_context context(1);
  auto work = boost::asio::make_work_guard(context);
  std::thread consumer([&] { context.run(); });
  RunBatches(
      state, [&](Gate* aGate) { boost::asio::post(context, [aGate] { Gate::Handle(&aGate->event); }); },
      [&] { boost::asio::post(context, [] { gHandled.fetch_add(1, std::memory_order_release); }); });
  work.reset();
  consumer.join();
}
BENCHMARK(BM_Baseline_AsioPost)->Apply(GatedAndFree);

}  // namespace
