// Deficit round robin shaping, driven tick by tick (OnTimer called by the
// test) and once by the real timer on a thread that serves its queue.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "RuntimeTestSupport.h"
#include "network/throttle/src/ovDRRService.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "ovModuleTestSupport.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

// Counts its OnCreditAvailable calls and remembers the thread of the latest one. Both fields are
// atomic because the real-timer test reads them on its own thread while ticks write them on
// another.
class Consumer final : public ovIDRRConsumer {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnCreditAvailable() override {
    mThread.store(PR_GetCurrentThread());
    ++mCalls;
    return NS_OK;
  }
  std::atomic<int> mCalls{0};
  std::atomic<PRThread*> mThread{nullptr};

 private:
  ~Consumer() = default;
};
NS_IMPL_ISUPPORTS(Consumer, ovIDRRConsumer)

PRUint32 Credit(ovDRRService* aService, nsISupports* aConsumer) {
  PRUint32 credit = 0;
  // PR_FALSE only asks: a consumer without a flow reads 0 and gets none, so checks do not disturb
  // the flow count.
  EXPECT_EQ(aService->AvailableCredit(aConsumer, PR_FALSE, &credit), NS_OK);
  return credit;
}

void Tick(ovDRRService* aService) { EXPECT_EQ(aService->OnTimer("DRRTick", nullptr), NS_OK); }

TEST(DRRServiceTest, QuantumAndInterval) {
  // The quantum is the limit times 1024 times the interval in ms, divided by 1000 and rounded
  // down: 100 over 500 ms gives 51200, and 1 over 10 ms gives 10 from 10.24. A limit of 0 still
  // yields a finite quantum, at 2^30 bytes per second: 107374182 for 100 ms.
  const struct {
    PRUint32 limit, interval, quantum;
  } quanta[] = {{0, 100, 107374182}, {100, 100, 10240}, {100, 500, 51200}, {0, 250, 268435456}, {1, 10, 10}};
  for (const auto& q : quanta) EXPECT_EQ(ovDRRService::Quantum(q.limit, q.interval), q.quantum) << q.limit;

  // Intervals are clamped to 10 through 500 ms rather than refused: 5 is stored as 10 and 1000 as
  // 500. The quantum must follow the stored value, not the asked one.
  const struct {
    PRUint32 asked, stored;
  } intervals[] = {{5, 10}, {10, 10}, {1000, 500}, {500, 500}, {250, 250}};
  for (const auto& i : intervals) {
    nsCOMPtr<ovDRRService> service = new ovDRRService();
    ASSERT_EQ(service->SetTickInterval(i.asked), NS_OK);
    PRUint32 stored = 0;
    service->GetTickInterval(&stored);
    EXPECT_EQ(stored, i.stored);
    EXPECT_EQ(service->CurrentQuantum(), ovDRRService::Quantum(0, i.stored));
  }
  nsCOMPtr<ovDRRService> service = new ovDRRService();
  EXPECT_EQ(service->GetTickInterval(nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(service->GetSpeedLimit(nullptr), NS_ERROR_INVALID_ARG);
  PRUint32 credit = 0;
  EXPECT_EQ(service->AvailableCredit(nullptr, PR_TRUE, &credit), NS_ERROR_INVALID_ARG);
  nsCOMPtr<Consumer> consumer = new Consumer();
  EXPECT_EQ(service->AvailableCredit(consumer, PR_TRUE, nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(service->ConsumeCredit(nullptr, 1), NS_ERROR_INVALID_ARG);
}

TEST(DRRServiceTest, SharesPerTick) {
  // One quantum is split evenly among the flows, rounding down: 10240 over three is 3413. With
  // limit 0 the lone flow is expected at the deficit cap.
  const struct {
    PRUint32 limit;
    int flows;
    PRUint32 firstTick;
  } cases[] = {{0, 1, OV_DRR_MAX_DEFICIT}, {100, 2, 5120}, {100, 3, 3413}, {100, 1, 10240}};
  for (const auto& c : cases) {
    nsCOMPtr<ovDRRService> service = new ovDRRService();
    service->SetSpeedLimit(c.limit);
    std::vector<nsCOMPtr<Consumer>> consumers;
    for (int i = 0; i < c.flows; ++i) {
      consumers.push_back(new Consumer());
      PRUint32 credit = 7;
      ASSERT_EQ(service->AvailableCredit(consumers.back(), PR_TRUE, &credit), NS_OK);
      EXPECT_EQ(credit, 0u);
    }
    Tick(service);
    for (auto& consumer : consumers) {
      EXPECT_EQ(Credit(service, consumer), c.firstTick) << c.limit << "/" << c.flows;
      // Each registered without credit, so each hears of it once.
      EXPECT_EQ(consumer->mCalls.load(), 1);
    }
  }
}

TEST(DRRServiceTest, FlowsComeAndGo) {
  nsCOMPtr<ovDRRService> service = new ovDRRService();
  service->SetSpeedLimit(100);  // 10240 bytes per 100 ms tick
  nsCOMPtr<Consumer> busy = new Consumer();
  nsCOMPtr<Consumer> idle = new Consumer();
  nsCOMPtr<Consumer> stranger = new Consumer();

  // Without notify nothing is made.
  EXPECT_EQ(Credit(service, stranger), 0u);
  EXPECT_EQ(service->FlowCount(), 0u);
  // A consumer without a flow reports consumption harmlessly.
  EXPECT_EQ(service->ConsumeCredit(stranger, 100), NS_OK);
  EXPECT_EQ(service->FlowCount(), 0u);

  PRUint32 credit = 0;
  service->AvailableCredit(busy, PR_TRUE, &credit);
  service->AvailableCredit(idle, PR_TRUE, &credit);
  Tick(service);
  EXPECT_EQ(Credit(service, busy), 5120u);
  EXPECT_EQ(Credit(service, idle), 5120u);
  // Over-consumption is refused and changes nothing.
  EXPECT_EQ(service->ConsumeCredit(busy, 5121), NS_ERROR_UNEXPECTED);
  EXPECT_EQ(Credit(service, busy), 5120u);
  EXPECT_EQ(service->ConsumeCredit(busy, 5120), NS_OK);
  Tick(service);  // idle: first unused tick
  EXPECT_EQ(service->FlowCount(), 2u);
  // After one unused tick idle still counts as a flow, so busy gets only half the quantum again
  // while idle's credit grows from 5120 to 10240.
  EXPECT_EQ(Credit(service, idle), 10240u);
  EXPECT_EQ(service->ConsumeCredit(busy, 5120), NS_OK);
  Tick(service);  // idle: second unused tick, removed; its 10240 go to busy
  EXPECT_EQ(service->FlowCount(), 1u);
  EXPECT_EQ(Credit(service, idle), 0u);
  // busy had spent everything, so this is the whole 10240 quantum, now that it is the only flow,
  // plus the 10240 taken from idle.
  EXPECT_EQ(Credit(service, busy), 10240u + 10240u);
  // No flow at all: the quantum is not kept for later.
  EXPECT_EQ(service->ConsumeCredit(busy, 20480), NS_OK);
  // The consumption just above makes the first of these a used tick; the next two are unused, and
  // the second of them removes the flow.
  Tick(service);
  Tick(service);
  Tick(service);
  EXPECT_EQ(service->FlowCount(), 0u);
  service->AvailableCredit(busy, PR_TRUE, &credit);
  Tick(service);
  EXPECT_EQ(Credit(service, busy), 10240u);
}

TEST(DRRServiceTest, SavedCreditStaysWithinThreeSharesUnderALimit) {
  nsCOMPtr<ovDRRService> service = new ovDRRService();
  service->SetSpeedLimit(100);
  nsCOMPtr<Consumer> saver = new Consumer();
  PRUint32 credit = 0;
  service->AvailableCredit(saver, PR_TRUE, &credit);
  // Consuming 0 still marks the flow as used, which keeps it from being removed as idle through
  // the twenty ticks. Uncapped, its credit would reach 20 * 10240 = 204800; it stops at 30720.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(service->ConsumeCredit(saver, 0), NS_OK);  // in use, sends nothing
    Tick(service);
  }
  EXPECT_EQ(Credit(service, saver), 3u * 10240u);
}

TEST(DRRServiceTest, UploadLimitPreferenceAtPreStartup) {
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
  ASSERT_TRUE(prefs);
  nsCOMPtr<ovDRRService> service = new ovDRRService();
  ASSERT_EQ(service->Observe(nullptr, "ovelandi-pre-startup", nullptr), NS_OK);
  PRUint32 limit = 7;
  service->GetSpeedLimit(&limit);
  EXPECT_EQ(limit, 0u);  // absent: unchanged
  ASSERT_EQ(prefs->SetIntPref("ovelandi.upload.limit", 250), NS_OK);
  ASSERT_EQ(service->Observe(nullptr, "ovelandi-pre-startup", nullptr), NS_OK);
  service->GetSpeedLimit(&limit);
  EXPECT_EQ(limit, 250u);
  // 250 * 1024 bytes a second over the default 100 ms interval is 25600.
  EXPECT_EQ(service->CurrentQuantum(), 25600u);
  // The preference service is shared by the process, so a value left behind could reach later
  // tests.
  prefs->ClearUserPref("ovelandi.upload.limit");
}

TEST(DRRServiceTest, RealTicksCallBackOnTheStartingThread) {
  ovtest::QueueThread thread;
  nsCOMPtr<ovDRRService> service = new ovDRRService();
  service->SetTickInterval(10);
  nsCOMPtr<Consumer> consumer = new Consumer();
  // The first credit call starts the ticks on its thread.
  thread.Run([&] {
    PRUint32 credit = 0;
    EXPECT_EQ(service->AvailableCredit(consumer, PR_TRUE, &credit), NS_OK);
  });
  // Writers on other threads race the ticks for the service's state.
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    nsCOMPtr<Consumer> other = new Consumer();
    while (!stop.load()) {
      PRUint32 credit = 0;
      service->AvailableCredit(other, PR_TRUE, &credit);
      if (credit) service->ConsumeCredit(other, credit);
    }
  });
  EXPECT_TRUE(ovtest::WaitFor([&] { return consumer->mCalls.load() > 0; }));
  // The callback belongs to the queue thread that made the first credit call, though the service
  // was created on the test's thread.
  EXPECT_EQ(consumer->mThread.load(), thread.Thread());
  // Ticks go on by themselves.
  PRUint32 credit = 0;
  // The consumer never spends, so its flow may have been dropped as idle by now; asking with
  // notify registers it again in that case.
  service->AvailableCredit(consumer, PR_TRUE, &credit);
  int before = consumer->mCalls.load();
  // Both outcomes are accepted because a flow that already holds credit may get no further
  // callback.
  EXPECT_TRUE(ovtest::WaitFor([&] { return consumer->mCalls.load() > before || Credit(service, consumer) > 0; }));
  stop.store(true);
  writer.join();
  thread.Stop();
}

// The ticks run on the thread of the first credit request: a socket thread
// that goes with its network. After the close the next request, on the new
// network's thread, must start them again.
TEST(DRRServiceTest, TicksStartAgainOnTheNextThreadAfterTheNetworkCloses) {
  nsCOMPtr<ovDRRService> service = new ovDRRService();
  service->SetTickInterval(10);
  nsCOMPtr<Consumer> first = new Consumer();
  {
    ovtest::QueueThread closed;
    closed.Run([&] {
      PRUint32 credit = 0;
      EXPECT_EQ(service->AvailableCredit(first, PR_TRUE, &credit), NS_OK);
    });
    ASSERT_TRUE(ovtest::WaitFor([&] { return first->mCalls.load() > 0; }));
    closed.Stop();
  }
  ASSERT_EQ(service->Observe(nullptr, "ovelandi-network-post-close", nullptr), NS_OK);
  ovtest::QueueThread next;
  nsCOMPtr<Consumer> second = new Consumer();
  next.Run([&] {
    PRUint32 credit = 0;
    EXPECT_EQ(service->AvailableCredit(second, PR_TRUE, &credit), NS_OK);
  });
  ASSERT_TRUE(ovtest::WaitFor([&] { return second->mCalls.load() > 0; }));
  EXPECT_EQ(second->mThread.load(), next.Thread());
  next.Stop();
}

// A close stops the chain even while its thread lives on: every credit
// notice after the restart comes from the new thread, never the old chain.
TEST(DRRServiceTest, AStoppedChainNeverTicksAgain) {
  nsCOMPtr<ovDRRService> service = new ovDRRService();
  service->SetTickInterval(10);
  ovtest::QueueThread threads[2];
  // Flows are keyed by their consumer's address, not held: a consumer
  // freed and another made at its address would take over its flow and
  // its credit. Every consumer lives to the end.
  std::vector<nsCOMPtr<Consumer>> consumers;
  for (int round = 0; round < 40; ++round) {
    ovtest::QueueThread& old = threads[round % 2];
    ovtest::QueueThread& current = threads[(round + 1) % 2];
    nsCOMPtr<Consumer> starter = new Consumer();
    consumers.push_back(starter);
    old.Run([&] {
      PRUint32 credit = 0;
      service->AvailableCredit(starter, PR_TRUE, &credit);
    });
    ASSERT_TRUE(ovtest::WaitFor([&] { return starter->mCalls.load() > 0; }));
    ASSERT_EQ(service->Observe(nullptr, "ovelandi-network-post-close", nullptr), NS_OK);
    for (int notice = 0; notice < 3; ++notice) {
      nsCOMPtr<Consumer> consumer = new Consumer();
      consumers.push_back(consumer);
      current.Run([&] {
        PRUint32 credit = 0;
        service->AvailableCredit(consumer, PR_TRUE, &credit);
      });
      ASSERT_TRUE(ovtest::WaitFor([&] { return consumer->mCalls.load() > 0; })) << "round " << round << " notice " << notice;
      ASSERT_EQ(consumer->mThread.load(), current.Thread()) << "round " << round;
    }
    ASSERT_EQ(service->Observe(nullptr, "ovelandi-network-post-close", nullptr), NS_OK);
  }
}

// The old socket thread still writes after the close (a stream's closing
// tag): its credit request starts the chain again on its own queue, which
// ends with the thread. The next start of the network must not be left
// with that dead chain: a writer on the new thread still gets its notice.
TEST(DRRServiceTest, AChainStartedAfterTheCloseOnTheEndingThreadIsDroppedAtTheNextStart) {
  nsCOMPtr<ovDRRService> service = new ovDRRService();
  service->SetTickInterval(10);
  nsCOMPtr<Consumer> before = new Consumer(), closing = new Consumer(), after = new Consumer();
  {
    ovtest::QueueThread old;
    old.Run([&] {
      PRUint32 credit = 0;
      EXPECT_EQ(service->AvailableCredit(before, PR_TRUE, &credit), NS_OK);
    });
    ASSERT_TRUE(ovtest::WaitFor([&] { return before->mCalls.load() > 0; }));
    ASSERT_EQ(service->Observe(nullptr, "ovelandi-network-post-close", nullptr), NS_OK);
    old.Run([&] {
      PRUint32 credit = 0;
      EXPECT_EQ(service->AvailableCredit(closing, PR_TRUE, &credit), NS_OK);
    });
    old.Stop();
  }
  ASSERT_EQ(service->Observe(nullptr, "ovelandi-network-pre-init", nullptr), NS_OK);
  ovtest::QueueThread next;
  next.Run([&] {
    PRUint32 credit = 0;
    EXPECT_EQ(service->AvailableCredit(after, PR_TRUE, &credit), NS_OK);
  });
  ASSERT_TRUE(ovtest::WaitFor([&] { return after->mCalls.load() > 0; }));
  EXPECT_EQ(after->mThread.load(), next.Thread());
  next.Stop();
}

}  // namespace
