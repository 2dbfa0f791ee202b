// Costs of the observer service as callers meet them: a notification of 20
// observers held weakly against the same 20 held strongly, from 1 and 4
// threads at once; adding and removing one observer on a topic that holds
// 1, 1,000 or 20,000 others, beside a locked hash set doing the same
// bookkeeping; adding a short-lived weak observer that is dropped
// without being removed, on a topic that never fires; and dropping such
// an observer while another thread is inside a notification.
#include <benchmark/benchmark.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIObserver.h"
#include "nsIObserverService.h"
#include "nsServiceManagerUtils.h"
#include "nsWeakReference.h"
#include "nsXPCOM.h"

namespace {

class BenchObserver final : public nsIObserver, public nsSupportsWeakReference {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Observe(nsISupports* aSubject, const char*, const PRUnichar*) override {
    benchmark::DoNotOptimize(aSubject);
    return NS_OK;
  }

 private:
  ~BenchObserver() override = default;
};
NS_IMPL_ISUPPORTS(BenchObserver, nsIObserver, nsISupportsWeakReference)

nsIObserverService* Service() {
  static nsIObserverService* service = [] {
    NS_InitXPCOM2(nullptr, nullptr, nullptr);
    nsCOMPtr<nsIObserverService> s = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
    return s.forget().take();
  }();
  return service;
}

// Thread 0 sets the topic up before the threads start and clears it after
// they all stopped.
void Notify20(benchmark::State& aState, PRBool aWeak) {
  static std::vector<nsCOMPtr<nsIObserver>> observers;
  const char* topic = aWeak ? "bench-weak" : "bench-strong";
  if (aState.thread_index() == 0) {
    for (int i = 0; i < 20; ++i) {
      observers.emplace_back(new BenchObserver());
      Service()->AddObserver(observers.back(), topic, aWeak);
    }
  }
  for (auto _ : aState) Service()->NotifyObservers(nullptr, topic, nullptr);
  if (aState.thread_index() == 0) {
    for (auto& o : observers) Service()->RemoveObserver(o, topic);
    observers.clear();
  }
}

void BM_NotifyObservers20Weak(benchmark::State& aState) { Notify20(aState, PR_TRUE); }
BENCHMARK(BM_NotifyObservers20Weak)->Threads(1)->Threads(4)->UseRealTime();

void BM_Baseline_NotifyObservers20Strong(benchmark::State& aState) { Notify20(aState, PR_FALSE); }
BENCHMARK(BM_Baseline_NotifyObservers20Strong)->Threads(1)->Threads(4)->UseRealTime();

void AddRemove(benchmark::State& aState, PRBool aWeak) {
  const char* topic = "bench-crowded";
  std::vector<nsCOMPtr<nsIObserver>> crowd;
  for (int64_t i = 0; i < aState.range(0); ++i) {
    crowd.emplace_back(new BenchObserver());
    Service()->AddObserver(crowd.back(), topic, aWeak);
  }
  nsCOMPtr<nsIObserver> one = new BenchObserver();
  for (auto _ : aState) {
    Service()->AddObserver(one, topic, aWeak);
    Service()->RemoveObserver(one, topic);
  }
  for (auto& o : crowd) Service()->RemoveObserver(o, topic);
}

void BM_AddRemoveObserverStrong(benchmark::State& aState) { AddRemove(aState, PR_FALSE); }
BENCHMARK(BM_AddRemoveObserverStrong)->Arg(1)->Arg(1000)->Arg(20000);

void BM_AddRemoveObserverWeak(benchmark::State& aState) { AddRemove(aState, PR_TRUE); }
BENCHMARK(BM_AddRemoveObserverWeak)->Arg(1)->Arg(1000)->Arg(20000);

// The least such a registry does: a locked hash insert and erase.
void BM_Baseline_LockedHashSetInsertErase(benchmark::State& aState) {
  std::mutex lock;
  std::unordered_set<const void*> set;
  std::vector<nsCOMPtr<nsIObserver>> crowd;
  for (int64_t i = 0; i < aState.range(0); ++i) {
    crowd.emplace_back(new BenchObserver());
    set.insert(crowd.back().get());
  }
  nsCOMPtr<nsIObserver> one = new BenchObserver();
  for (auto _ : aState) {
    {
      std::lock_guard<std::mutex> hold(lock);
      set.insert(one.get());
    }
    std::lock_guard<std::mutex> hold(lock);
    set.erase(one.get());
  }
}
BENCHMARK(BM_Baseline_LockedHashSetInsertErase)->Arg(1)->Arg(1000)->Arg(20000);

// Each iteration leaves one dead weak registration behind; the cost must
// stay flat however many went before.
void BM_AddShortLivedWeakObserver(benchmark::State& aState) {
  for (auto _ : aState) {
    nsCOMPtr<nsIObserver> shortLived = new BenchObserver();
    Service()->AddObserver(shortLived, "bench-quiet", PR_TRUE);
  }
  Service()->NotifyObservers(nullptr, "bench-quiet", nullptr);  // prunes what is left
}
BENCHMARK(BM_AddShortLivedWeakObserver)->Iterations(10000);
BENCHMARK(BM_AddShortLivedWeakObserver)->Iterations(100000);

// Sits inside its notification until told to stop, as a long-running
// observer (a start-up step) does.
class SittingObserver final : public nsIObserver, public nsSupportsWeakReference {
 public:
  NS_DECL_ISUPPORTS
  SittingObserver(std::atomic<bool>* aInside, std::atomic<bool>* aStop) : mInside(aInside), mStop(aStop) {}
  NS_IMETHOD Observe(nsISupports*, const char*, const PRUnichar*) override {
    mInside->store(true);
    while (!mStop->load()) {
    }
    return NS_OK;
  }

 private:
  ~SittingObserver() override = default;
  std::atomic<bool>* mInside;
  std::atomic<bool>* mStop;
};
NS_IMPL_ISUPPORTS(SittingObserver, nsIObserver, nsISupportsWeakReference)

// What a notification's cheap holds cost elsewhere: a weakly registered
// observer's last Release makes every thread of the process pass a
// barrier while some thread is inside a notification. Each iteration
// registers a fresh observer and drops it; the baseline does the same
// with no notification running.
void DropRegistered(benchmark::State& aState, bool aWhileNotifying) {
  std::atomic<bool> inside{false};
  std::atomic<bool> stop{false};
  nsCOMPtr<nsIObserver> sitter = new SittingObserver(&inside, &stop);
  std::thread walker;
  if (aWhileNotifying) {
    Service()->AddObserver(sitter, "bench-sit", PR_TRUE);  // a walk that holds
    walker = std::thread([] { Service()->NotifyObservers(nullptr, "bench-sit", nullptr); });
    while (!inside.load()) std::this_thread::yield();
  }
  for (auto _ : aState) {
    nsCOMPtr<nsIObserver> shortLived = new BenchObserver();
    Service()->AddObserver(shortLived, "bench-dropped", PR_TRUE);
  }
  stop = true;
  if (walker.joinable()) walker.join();
  Service()->RemoveObserver(sitter, "bench-sit");
  Service()->NotifyObservers(nullptr, "bench-dropped", nullptr);  // prunes what is left
}

void BM_DropWeakObserverWhileAnotherThreadIsNotified(benchmark::State& aState) { DropRegistered(aState, true); }
BENCHMARK(BM_DropWeakObserverWhileAnotherThreadIsNotified);

void BM_Baseline_DropWeakObserverWithNoNotificationRunning(benchmark::State& aState) {
  DropRegistered(aState, false);
}
BENCHMARK(BM_Baseline_DropWeakObserverWithNoNotificationRunning);

}  // namespace
