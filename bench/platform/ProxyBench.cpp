// Proxy calls against the raw event posts they stand for, on the same
// worker thread doing the same work: through a proxy kept by the caller,
// and looked up per call as the system's code does.
#include <benchmark/benchmark.h>

#include <atomic>
#include <future>
#include <thread>

#include "nsCOMPtr.h"
#include "nsIEventQueueService.h"
#include "nsIProxyObjectManager.h"
#include "nsProxyDecl.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "nsXPCOM.h"

#define OV_IPROXYBENCHTARGET_IID \
  { 0x3a468ad6, 0xdb13, 0x4648, { 0xa7, 0x07, 0x12, 0x34, 0xe9, 0xa6, 0x6e, 0x55 } }

class ovIProxyBenchTarget : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IPROXYBENCHTARGET_IID)
  NS_IMETHOD Work(PRUint32 aValue) = 0;
  NS_IMETHOD WorkText(const nsACString& aText) = 0;
};

NS_PROXY_INTERFACE(ovIProxyBenchTarget)
  NS_PROXY_METHOD(Work, (PRUint32 aValue), (aValue))
  NS_PROXY_METHOD(WorkText, (const nsACString& aText), (aText))
NS_PROXY_INTERFACE_END

namespace {

std::atomic<PRUint64> gDone{0};
std::atomic<PRUint64> gSum{0};

void DoWork(PRUint32 aValue) {
  gSum.fetch_add(aValue, std::memory_order_relaxed);
  gDone.fetch_add(1, std::memory_order_release);
}

class BenchTarget final : public ovIProxyBenchTarget {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Work(PRUint32 aValue) override {
    DoWork(aValue);
    return NS_OK;
  }
  NS_IMETHOD WorkText(const nsACString& aText) override {
    DoWork(aText.Length());
    return NS_OK;
  }

 private:
  ~BenchTarget() = default;
};
NS_IMPL_ISUPPORTS(BenchTarget, ovIProxyBenchTarget)

struct WorkEvent {
  PLEvent mEvent;
  PRUint32 mValue;
  static void* Handle(PLEvent* aEvent) {
    DoWork(reinterpret_cast<WorkEvent*>(aEvent)->mValue);
    return nullptr;
  }
  static void Destroy(PLEvent* aEvent) { delete reinterpret_cast<WorkEvent*>(aEvent); }
};

struct TextEvent {
  PLEvent mEvent;
  nsCString mText;
  static void* Handle(PLEvent* aEvent) {
    DoWork(reinterpret_cast<TextEvent*>(aEvent)->mText.Length());
    return nullptr;
  }
  static void Destroy(PLEvent* aEvent) { delete reinterpret_cast<TextEvent*>(aEvent); }
};

// The platform, the main thread's queue and one worker, made once and
// left to the process exit.
struct World {
  nsCOMPtr<nsIEventQueue> mWorker;
  nsRefPtr<BenchTarget> mTarget;
  nsRefPtr<BenchTarget> mUnheld;  // nobody keeps a proxy of it
  nsCOMPtr<ovIProxyBenchTarget> mAsync;
  nsCOMPtr<ovIProxyBenchTarget> mSync;

  World() {
    NS_InitXPCOM2(nullptr, nullptr, nullptr);
    nsCOMPtr<nsIEventQueueService> service = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    service->CreateThreadEventQueue();
    std::promise<nsIEventQueue*> ready;
    std::thread([&ready] {
      nsCOMPtr<nsIEventQueueService> own = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
      own->CreateThreadEventQueue();
      nsCOMPtr<nsIEventQueue> queue;
      own->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue));
      ready.set_value(queue);
      queue->EventLoop();
    }).detach();
    mWorker = ready.get_future().get();
    mTarget = new BenchTarget();
    mUnheld = new BenchTarget();
    NS_GetProxyForObject(mWorker, NS_GET_IID(ovIProxyBenchTarget), static_cast<ovIProxyBenchTarget*>(mTarget),
                         PROXY_ASYNC | PROXY_ALWAYS, getter_AddRefs(mAsync));
    NS_GetProxyForObject(mWorker, NS_GET_IID(ovIProxyBenchTarget), static_cast<ovIProxyBenchTarget*>(mTarget),
                         PROXY_SYNC, getter_AddRefs(mSync));
  }
};

World& TheWorld() {
  static World* world = new World();
  return *world;
}

// Asynchronous figures are taken over batches, each drained before the
// next, so the worker's handling is paid for inside the measurement;
// per_call is the time of one call from post to handled. Each batch is
// posted while the worker waits at a gate (the worker busy, as a UI thread
// usually is), so the figure is the two sides' work and not how often the
// scheduler had to wake the worker; the /free runs leave the worker free
// to drain and sleep between posts.
constexpr int kBatch = 1000;

void Drain(PRUint64 aTarget) {
  while (gDone.load(std::memory_order_acquire) < aTarget) std::this_thread::yield();
}

struct GateEvent {
  PLEvent mEvent;
  std::atomic<bool> mOpen{false};
  static void* Handle(PLEvent* aEvent) {
    auto* self = reinterpret_cast<GateEvent*>(aEvent);
    while (!self->mOpen.load(std::memory_order_acquire)) std::this_thread::yield();
    return nullptr;
  }
  static void Destroy(PLEvent* aEvent) { delete reinterpret_cast<GateEvent*>(aEvent); }
};

template <class Post>
void RunBatches(benchmark::State& aState, Post&& aPost) {
  World& world = TheWorld();
  const bool gated = aState.range(0) != 0;
  PRUint64 target = gDone.load();
  PRUint32 i = 0;
  for (auto _ : aState) {
    GateEvent* gate = nullptr;
    if (gated) {
      gate = new GateEvent;
      PL_InitEvent(&gate->mEvent, gate, &GateEvent::Handle, &GateEvent::Destroy);
      world.mWorker->PostEvent(&gate->mEvent);
    }
    for (int n = 0; n < kBatch; ++n) aPost(++i);
    if (gate) gate->mOpen.store(true, std::memory_order_release);
    target += kBatch;
    Drain(target);
  }
  aState.SetItemsProcessed(aState.iterations() * kBatch);
  aState.counters["per_call"] =
      benchmark::Counter(kBatch, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void GatedAndFree(benchmark::internal::Benchmark* aBenchmark) {
  aBenchmark->ArgName("gated")->Arg(1)->Arg(0)->UseRealTime();
}

// The baseline: what a proxy call stands for, an event made and posted.
void BM_RawEventPost(benchmark::State& aState) {
  World& world = TheWorld();
  RunBatches(aState, [&](PRUint32 aValue) {
    auto* event = new WorkEvent;
    event->mValue = aValue;
    PL_InitEvent(&event->mEvent, event, &WorkEvent::Handle, &WorkEvent::Destroy);
    world.mWorker->PostEvent(&event->mEvent);
  });
}
BENCHMARK(BM_RawEventPost)->Apply(GatedAndFree);

// What the system's code does: look the proxy up, call, drop it. Nobody
// else holds a proxy of the object, as with a callback handed in.
void BM_AsyncProxyCall_LookedUpPerCall(benchmark::State& aState) {
  World& world = TheWorld();
  RunBatches(aState, [&](PRUint32 aValue) {
    nsCOMPtr<ovIProxyBenchTarget> proxy;
    NS_GetProxyForObject(world.mWorker, NS_GET_IID(ovIProxyBenchTarget),
                         static_cast<ovIProxyBenchTarget*>(world.mUnheld), PROXY_ASYNC | PROXY_ALWAYS,
                         getter_AddRefs(proxy));
    proxy->Work(aValue);
  });
}
BENCHMARK(BM_AsyncProxyCall_LookedUpPerCall)->Apply(GatedAndFree);

// The same while another holder keeps the proxy alive.
void BM_AsyncProxyCall_LookedUpPerCallWhileHeld(benchmark::State& aState) {
  World& world = TheWorld();
  RunBatches(aState, [&](PRUint32 aValue) {
    nsCOMPtr<ovIProxyBenchTarget> proxy;
    NS_GetProxyForObject(world.mWorker, NS_GET_IID(ovIProxyBenchTarget),
                         static_cast<ovIProxyBenchTarget*>(world.mTarget), PROXY_ASYNC | PROXY_ALWAYS,
                         getter_AddRefs(proxy));
    proxy->Work(aValue);
  });
}
BENCHMARK(BM_AsyncProxyCall_LookedUpPerCallWhileHeld)->Apply(GatedAndFree);

// A proxy the caller keeps.
void BM_AsyncProxyCall_Cached(benchmark::State& aState) {
  World& world = TheWorld();
  RunBatches(aState, [&](PRUint32 aValue) { world.mAsync->Work(aValue); });
}
BENCHMARK(BM_AsyncProxyCall_Cached)->Apply(GatedAndFree);

const nsCString kText("a line of text that an observer or a listener would be handed");

void BM_RawEventPostWithString(benchmark::State& aState) {
  World& world = TheWorld();
  RunBatches(aState, [&](PRUint32) {
    auto* event = new TextEvent{{}, kText};
    PL_InitEvent(&event->mEvent, event, &TextEvent::Handle, &TextEvent::Destroy);
    world.mWorker->PostEvent(&event->mEvent);
  });
}
BENCHMARK(BM_RawEventPostWithString)->Apply(GatedAndFree);

void BM_AsyncProxyCallWithString_Cached(benchmark::State& aState) {
  World& world = TheWorld();
  RunBatches(aState, [&](PRUint32) { world.mAsync->WorkText(kText); });
}
BENCHMARK(BM_AsyncProxyCallWithString_Cached)->Apply(GatedAndFree);

void BM_RawPostSynchronousEvent(benchmark::State& aState) {
  World& world = TheWorld();
  PRUint32 i = 0;
  for (auto _ : aState) {
    WorkEvent event;
    event.mValue = ++i;
    PL_InitEvent(&event.mEvent, &event, &WorkEvent::Handle, nullptr);
    world.mWorker->PostSynchronousEvent(&event.mEvent, nullptr);
  }
  aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(BM_RawPostSynchronousEvent)->UseRealTime();

void BM_SyncProxyRoundTrip(benchmark::State& aState) {
  World& world = TheWorld();
  PRUint32 i = 0;
  for (auto _ : aState) world.mSync->Work(++i);
  aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(BM_SyncProxyRoundTrip)->UseRealTime();

}  // namespace
