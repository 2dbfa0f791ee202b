/*
 * Runs a race between threads that create and release weakly registered observers and threads that
 * notify them. Each producer lowers a shared counter when its rounds are done, and the tellers
 * loop until it reaches zero, so every producer must get to the end for the run to finish. The
 * add, remove and tell callbacks are called from several threads at once.
 */
#include "WeakObserverChurn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "nsCOMPtr.h"

namespace ovtest {

std::atomic<int> SlowMortalObserver::sDyingCalls{0};
NS_IMPL_ISUPPORTS(SlowMortalObserver, nsIObserver, nsISupportsWeakReference)

NS_IMETHODIMP SlowMortalObserver::Observe(nsISupports*, const char*, const PRUnichar*) {
  for (int spin = 0; spin < 20; ++spin)
    if (mDying.load()) ++sDyingCalls;
  return NS_OK;
}

void RunWeakObserverChurn(const WeakObserverChurn& aChurn) {
  std::atomic<int> producing{aChurn.producers};
  std::atomic<long> told{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < aChurn.producers; ++p)
    threads.emplace_back([&] {
      for (int i = 0; i < aChurn.rounds; ++i) {
        nsRefPtr<SlowMortalObserver> observer = new SlowMortalObserver();
        EXPECT_EQ(aChurn.add(observer), NS_OK);
        // Now and then wait for a notification, so the tellers are surely
        // running while observers go.
        if (i % 1024 == 0) {
          long seen = told.load();
          auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
          while (told.load() == seen && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        }
        // Remainder 0 has no case and drops the observer while still registered: rounds 0, 1, 2
        // drop, remove then drop, cut off then drop.
        switch (i % 3) {
          case 1:
            EXPECT_EQ(aChurn.remove(observer), NS_OK);
            break;
          case 2:
            observer->ClearWeakReferences();
            break;
        }
        observer = nullptr;  // the last reference, while tellers may hold it
      }
      --producing;
    });
  for (int t = 0; t < aChurn.tellers; ++t)
    threads.emplace_back([&, t] {
      while (producing.load() > 0) {
        aChurn.tell(t);
        ++told;
      }
    });
  for (auto& thread : threads) thread.join();
}

}  // namespace ovtest
