// Costs of the component model, each beside what it replaces: an interface
// query with its reference pair against a virtual call and an atomic
// increment, creation by contract ID against new, and a notification of 20
// observers against a loop over 20 callbacks.
#include <benchmark/benchmark.h>

#include <atomic>
#include <functional>
#include <vector>

#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIGenericFactory.h"
#include "nsIComponentRegistrar.h"
#include "nsIObserver.h"
#include "nsIObserverService.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"

namespace {

// The private destructor keeps instances on the heap, to be destroyed through Release.
class BenchObserver final : public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Observe(nsISupports*, const char*, const PRUnichar*) override {
    // A plain increment is enough: the notifications in these benchmarks come from one thread.
    ++mCalls;
    return NS_OK;
  }
  PRUint64 mCalls = 0;

 private:
  ~BenchObserver() override = default;
};
NS_IMPL_ISUPPORTS(BenchObserver, nsIObserver)
NS_GENERIC_FACTORY_CONSTRUCTOR(BenchObserver)

// The baseline's shape: one virtual call plus one atomic count.
struct Plain {
  virtual ~Plain() = default;
  virtual Plain* Self() { return this; }
  std::atomic<PRUint32> mCount{0};
};

// Brings XPCOM up, registers the observer's factory, and shuts XPCOM down when destroyed. The
// order in the constructor matters: the registrar can be had only once XPCOM runs, and the factory
// must exist before it is registered.
struct Runtime {
  Runtime() {
    NS_InitXPCOM2(nullptr, nullptr, nullptr);
    nsCOMPtr<nsIComponentRegistrar> registrar;
    NS_GetComponentRegistrar(getter_AddRefs(registrar));
    nsCOMPtr<nsIGenericFactory> factory;
    // kInfo has static storage, so the pointer stays valid for as long as the factory may use it.
    // Its contract ID must match the string given to do_CreateInstance below.
    NS_NewGenericFactory(getter_AddRefs(factory), &kInfo);
    registrar->RegisterFactory(kInfo.mCID, kInfo.mDescription, kInfo.mContractID, factory);
  }
  ~Runtime() { NS_ShutdownXPCOM(nullptr); }
  static constexpr nsModuleComponentInfo kInfo = {
      "Bench Observer", {0x7a0c1f36, 0x5f0e, 0x4f6d, {0x8c, 0x2a, 0x31, 0x46, 0x0b, 0x9e, 0x77, 0x02}},
      "@ovelandi/bench/observer;1", BenchObserverConstructor, nullptr, nullptr, nullptr, nullptr, nullptr,
      nullptr, 0};
};

// The first caller starts the runtime, later ones share it, and it is destroyed at process exit.
// Only the benchmarks that go through a service or a contract ID call this.
Runtime& TheRuntime() {
  static Runtime runtime;
  return runtime;
}

void BM_QueryInterfaceAddRefRelease(benchmark::State& aState) {
  nsCOMPtr<nsIObserver> observer = new BenchObserver();
  nsISupports* base = observer;
  for (auto _ : aState) {
    void* found = nullptr;
    // A successful query adds a reference, which the Release below gives back, so the count is the
    // same after each iteration and the observer lives until the nsCOMPtr lets go.
    base->QueryInterface(NS_GET_IID(nsIObserver), &found);
    benchmark::DoNotOptimize(found);
    static_cast<nsIObserver*>(found)->Release();
  }
}
BENCHMARK(BM_QueryInterfaceAddRefRelease);

void BM_Baseline_VirtualCallAtomicIncrement(benchmark::State& aState) {
  Plain* plain = new Plain();
  // Hides from the compiler what the pointer refers to, so that Self() stays a real virtual call.
  benchmark::DoNotOptimize(plain);
  for (auto _ : aState) {
    Plain* self = plain->Self();
    // Relaxed order gives an atomic count without ordering any other memory access.
    self->mCount.fetch_add(1, std::memory_order_relaxed);
    benchmark::DoNotOptimize(self);
  }
  delete plain;
}
BENCHMARK(BM_Baseline_VirtualCallAtomicIncrement);

void BM_CreateInstanceByContractID(benchmark::State& aState) {
  TheRuntime();
  for (auto _ : aState) {
    // The nsCOMPtr releases the object at the end of each iteration, so destruction is timed along
    // with creation, here and in BM_Baseline_New.
    nsCOMPtr<nsIObserver> made = do_CreateInstance("@ovelandi/bench/observer;1");
    benchmark::DoNotOptimize(made.get());
  }
}
BENCHMARK(BM_CreateInstanceByContractID);

void BM_Baseline_New(benchmark::State& aState) {
  for (auto _ : aState) {
    nsCOMPtr<nsIObserver> made = new BenchObserver();
    benchmark::DoNotOptimize(made.get());
  }
}
BENCHMARK(BM_Baseline_New);

void BM_NotifyObservers20(benchmark::State& aState) {
  TheRuntime();
  nsCOMPtr<nsIObserverService> service = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
  std::vector<nsCOMPtr<nsIObserver>> observers;
  for (int i = 0; i < 20; ++i) {
    observers.emplace_back(new BenchObserver());
    // PR_FALSE asks for a strong registration.
    service->AddObserver(observers.back(), "bench-topic", PR_FALSE);
  }
  // One iteration is a whole notification; divide by 20 for the cost per observer.
  for (auto _ : aState) service->NotifyObservers(nullptr, "bench-topic", nullptr);
  // The service outlives this function, which the library may call several times while it settles
  // the iteration count. Observers left behind would make the next run notify 40 instead of 20.
  for (auto& o : observers) service->RemoveObserver(o, "bench-topic");
}
BENCHMARK(BM_NotifyObservers20);

void BM_Baseline_CallbackVector20(benchmark::State& aState) {
  std::vector<PRUint64> counts(20);
  std::vector<std::function<void(const char*)>> callbacks;
  // Each callback copies its own i but shares counts by reference; counts has its full size
  // already, so its storage does not move.
  for (int i = 0; i < 20; ++i) callbacks.emplace_back([&counts, i](const char*) { ++counts[i]; });
  for (auto _ : aState)
    for (auto& cb : callbacks) cb("bench-topic");
  benchmark::DoNotOptimize(counts.data());
}
BENCHMARK(BM_Baseline_CallbackVector20);

}  // namespace
