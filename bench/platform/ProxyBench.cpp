// Proxy calls against the raw event posts they stand for, on the same
// worker thread doing the same work.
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

// Asynchronous figures include draining the worker, so that queued work
// is paid for inside the measurement.
void Drain(PRUint64 aTarget) {
  while (gDone.load(std::memory_order_acquire) < aTarget) std::this_thread::yield();
}

void BM_RawEventPost(benchmark::State& aState) {
  World& world = TheWorld();
  PRUint64 start = gDone.load();
  PRUint32 i = 0;
  for (auto _ : aState) {
    auto* event = new WorkEvent;
    event->mValue = ++i;
    PL_InitEvent(&event->mEvent, event, &WorkEvent::Handle, &WorkEvent::Destroy);
    world.mWorker->PostEvent(&event->mEvent);
  }
  Drain(start + aState.iterations());
  aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(BM_RawEventPost);

void BM_AsyncProxyCall(benchmark::State& aState) {
  World& world = TheWorld();
  PRUint64 start = gDone.load();
  PRUint32 i = 0;
  for (auto _ : aState) world.mAsync->Work(++i);
  Drain(start + aState.iterations());
  aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(BM_AsyncProxyCall);

const nsCString kText("a line of text that an observer or a listener would be handed");

void BM_RawEventPostWithString(benchmark::State& aState) {
  World& world = TheWorld();
  PRUint64 start = gDone.load();
  for (auto _ : aState) {
    auto* event = new TextEvent{{}, kText};
    PL_InitEvent(&event->mEvent, event, &TextEvent::Handle, &TextEvent::Destroy);
    world.mWorker->PostEvent(&event->mEvent);
  }
  Drain(start + aState.iterations());
  aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(BM_RawEventPostWithString);

void BM_AsyncProxyCallWithString(benchmark::State& aState) {
  World& world = TheWorld();
  PRUint64 start = gDone.load();
  for (auto _ : aState) world.mAsync->WorkText(kText);
  Drain(start + aState.iterations());
  aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(BM_AsyncProxyCallWithString);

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
BENCHMARK(BM_RawPostSynchronousEvent);

void BM_SyncProxyRoundTrip(benchmark::State& aState) {
  World& world = TheWorld();
  PRUint32 i = 0;
  for (auto _ : aState) world.mSync->Work(++i);
  aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(BM_SyncProxyRoundTrip);

}  // namespace
