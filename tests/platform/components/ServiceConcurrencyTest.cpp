#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "ComponentsTestSupport.h"
#include "nsIEventQueueService.h"
#include "plevent.h"

using ovtest::FunctionFactory;
using ovtest::MakeTestCID;

namespace {

class Thing final : public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Observe(nsISupports*, const char*, const PRUnichar*) override { return NS_OK; }

 private:
  ~Thing() override = default;
};
NS_IMPL_ISUPPORTS(Thing, nsIObserver)

// One-shot gate: threads wait until it opens.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mLock);
    mOpen = true;
    mCond.notify_all();
  }
  bool WaitFor(std::chrono::milliseconds aLimit) {
    std::unique_lock<std::mutex> lock(mLock);
    return mCond.wait_for(lock, aLimit, [&] { return mOpen; });
  }

 private:
  std::mutex mLock;
  std::condition_variable mCond;
  bool mOpen = false;
};

class ServiceConcurrencyTest : public ovtest::RuntimeTest {};

TEST_F(ServiceConcurrencyTest, EightThreadsConstructOnce) {
  constexpr int kThreads = 8;
  std::atomic<int> arrived{0};
  Gate allArrived;
  nsCOMPtr<FunctionFactory> factory =
      new FunctionFactory([&](nsISupports*, REFNSIID aIID, void** aResult) -> nsresult {
        // Slow construction: hold it until every thread has asked (or a
        // second), so the others really find it being constructed.
        allArrived.WaitFor(std::chrono::seconds(1));
        nsCOMPtr<nsIObserver> thing = new Thing();
        return thing->QueryInterface(aIID, aResult);
      });
  ASSERT_EQ(mRegistrar->RegisterFactory(MakeTestCID(), "slow", "@test/slow;1", factory), NS_OK);

  std::vector<nsIObserver*> seen(kThreads, nullptr);
  std::vector<nsresult> results(kThreads, NS_ERROR_FAILURE);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      if (++arrived == kThreads) allArrived.Open();
      nsCOMPtr<nsIObserver> service = do_GetService("@test/slow;1", &results[i]);
      seen[i] = service.get();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(factory->mCalls.load(), 1);
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(results[i], NS_OK) << i;
    EXPECT_EQ(seen[i], seen[0]) << i;
  }
  EXPECT_NE(seen[0], nullptr);
}

// a's construction (thread 1) asks for b while b's construction (thread 2)
// asks for a: one of the two requests must fail instead of both waiting
// forever, and both services end up made.
TEST_F(ServiceConcurrencyTest, CrossThreadCycleFailsInsteadOfDeadlocking) {
  Gate aStarted, bStarted;
  std::atomic<int> innerFailures{0};
  auto makeFactory = [&](Gate& aMine, Gate& aTheirs, const char* aOther) {
    return new FunctionFactory([&, aOther](nsISupports*, REFNSIID aIID, void** aResult) -> nsresult {
      aMine.Open();
      EXPECT_TRUE(aTheirs.WaitFor(std::chrono::seconds(5)));
      nsresult rv;
      nsCOMPtr<nsIObserver> other = do_GetService(aOther, &rv);
      if (rv == NS_ERROR_NOT_AVAILABLE) {
        ++innerFailures;
      } else {
        EXPECT_EQ(rv, NS_OK);
      }
      nsCOMPtr<nsIObserver> thing = new Thing();
      return thing->QueryInterface(aIID, aResult);
    });
  };
  nsCOMPtr<nsIFactory> fa = makeFactory(aStarted, bStarted, "@test/cycle-b;1");
  nsCOMPtr<nsIFactory> fb = makeFactory(bStarted, aStarted, "@test/cycle-a;1");
  ASSERT_EQ(mRegistrar->RegisterFactory(MakeTestCID(), "a", "@test/cycle-a;1", fa), NS_OK);
  ASSERT_EQ(mRegistrar->RegisterFactory(MakeTestCID(), "b", "@test/cycle-b;1", fb), NS_OK);

  nsresult ra = NS_ERROR_FAILURE, rb = NS_ERROR_FAILURE;
  std::thread ta([&] { nsCOMPtr<nsIObserver> a = do_GetService("@test/cycle-a;1", &ra); });
  std::thread tb([&] { nsCOMPtr<nsIObserver> b = do_GetService("@test/cycle-b;1", &rb); });
  ta.join();
  tb.join();
  EXPECT_EQ(ra, NS_OK);
  EXPECT_EQ(rb, NS_OK);
  EXPECT_EQ(innerFailures.load(), 1);
}

// A synchronous call whose handler runs a function.
struct FunctionEvent {
  PLEvent base;
  std::function<void()> work;
  static void* Handle(PLEvent* aEvent) {
    reinterpret_cast<FunctionEvent*>(aEvent)->work();
    return nullptr;
  }
  static void Destroy(PLEvent*) {}
};

// Thread A owns an event queue and asks for a service that thread B is
// constructing; B's constructor makes a synchronous call to A's queue (as
// a proxy does). A must keep serving its queue while it waits, so both
// finish. When the call handled on A asks for the service again, that
// request is a true cycle and is refused instead. A regression hangs; the
// watchdog turns it into a failure.
TEST_F(ServiceConcurrencyTest, ConstructionWaitingForTheWaitersQueue) {
  struct Case {
    const char* name;
    bool askAgainFromCall;
    nsresult expectedInner;
  } cases[] = {
      {"call handled while waiting", false, NS_OK},
      {"call asks for the service again", true, NS_ERROR_NOT_AVAILABLE},
  };
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  ASSERT_TRUE(queues);
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string contract = "@test/queue-cycle-" + std::to_string(round++) + ";1";
    Gate queueReady, constructing, finished;
    nsCOMPtr<nsIEventQueue> queueOfA;
    std::atomic<bool> handledOnA{false};
    nsresult inner = NS_ERROR_UNEXPECTED, callResult = NS_ERROR_UNEXPECTED;
    nsCOMPtr<FunctionFactory> factory =
        new FunctionFactory([&](nsISupports*, REFNSIID aIID, void** aResult) -> nsresult {
          constructing.Open();
          FunctionEvent call;
          PL_InitEvent(&call.base, nullptr, FunctionEvent::Handle, FunctionEvent::Destroy);
          call.work = [&] {
            handledOnA = true;
            if (c.askAgainFromCall) {
              nsCOMPtr<nsIObserver> again = do_GetService(contract.c_str(), &inner);
            } else {
              inner = NS_OK;
            }
          };
          callResult = queueOfA->PostSynchronousEvent(&call.base, nullptr);
          nsCOMPtr<nsIObserver> thing = new Thing();
          return thing->QueryInterface(aIID, aResult);
        });
    ASSERT_EQ(mRegistrar->RegisterFactory(MakeTestCID(), "queue-cycle", contract.c_str(), factory), NS_OK);

    nsresult outer = NS_ERROR_UNEXPECTED;
    nsIObserver* seenByA = nullptr;
    nsIObserver* seenByB = nullptr;
    std::thread a([&] {
      ASSERT_EQ(queues->CreateThreadEventQueue(), NS_OK);
      ASSERT_EQ(queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queueOfA)), NS_OK);
      queueReady.Open();
      // Asked only while B is inside the constructor; A never pumps its
      // queue by itself.
      ASSERT_TRUE(constructing.WaitFor(std::chrono::seconds(10)));
      nsCOMPtr<nsIObserver> service = do_GetService(contract.c_str(), &outer);
      seenByA = service.get();
      queues->DestroyThreadEventQueue();
      finished.Open();
    });
    std::thread b([&] {
      ASSERT_TRUE(queueReady.WaitFor(std::chrono::seconds(10)));
      nsCOMPtr<nsIObserver> service = do_GetService(contract.c_str());
      seenByB = service.get();
    });
    if (!finished.WaitFor(std::chrono::seconds(30))) {
      // Both threads are stuck for good: joining would hang the run.
      std::fprintf(stderr, "deadlock: %s\n", c.name);
      std::_Exit(1);
    }
    a.join();
    b.join();
    EXPECT_EQ(outer, NS_OK);
    EXPECT_EQ(callResult, NS_OK);
    EXPECT_TRUE(handledOnA.load());
    EXPECT_EQ(inner, c.expectedInner);
    EXPECT_EQ(factory->mCalls.load(), 1);
    EXPECT_NE(seenByA, nullptr);
    EXPECT_EQ(seenByA, seenByB);
  }
}

TEST_F(ServiceConcurrencyTest, ManyServicesFromManyThreads) {
  constexpr int kServices = 16;
  std::vector<nsCOMPtr<FunctionFactory>> factories;
  for (int s = 0; s < kServices; ++s) {
    factories.emplace_back(new FunctionFactory([](nsISupports*, REFNSIID aIID, void** aResult) {
      nsCOMPtr<nsIObserver> thing = new Thing();
      return thing->QueryInterface(aIID, aResult);
    }));
    std::string contract = "@test/many-" + std::to_string(s) + ";1";
    ASSERT_EQ(mRegistrar->RegisterFactory(MakeTestCID(), "many", contract.c_str(), factories.back()), NS_OK);
  }
  std::vector<std::thread> threads;
  std::vector<std::vector<nsIObserver*>> seen(8, std::vector<nsIObserver*>(kServices));
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int s = 0; s < kServices; ++s) {
        int pick = (s + t) % kServices;
        std::string contract = "@test/many-" + std::to_string(pick) + ";1";
        nsCOMPtr<nsIObserver> service = do_GetService(contract.c_str());
        seen[t][pick] = service.get();
      }
    });
  for (auto& t : threads) t.join();
  for (int s = 0; s < kServices; ++s) {
    EXPECT_EQ(factories[s]->mCalls.load(), 1) << s;
    for (int t = 1; t < 8; ++t) EXPECT_EQ(seen[t][s], seen[0][s]);
  }
}

}  // namespace
