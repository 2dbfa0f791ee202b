// The background thread pool: named threads and their queues, proxies and
// the PostCallback marker, stopping, shutdown, a start that fails, and the
// load line of a thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SchedTestSupport.h"
#include "ThreadSleeps.h"
#include "core/src/ovBackgroundThread.h"
#include "core/src/ovIntervalClock.h"
#include "nsComponentManagerUtils.h"
#include "nsIObserver.h"
#include "ovIBackgroundThreadPool.h"

using namespace std::chrono_literals;
using ovtest::EventCounts;

namespace {

nsCOMPtr<ovIBackgroundThreadPool> NewPool() {
  nsresult rv = NS_ERROR_FAILURE;
  nsCOMPtr<ovIBackgroundThreadPool> pool = do_CreateInstance(OV_BACKGROUNDTHREADPOOL_CONTRACTID, &rv);
  EXPECT_EQ(rv, NS_OK);
  return pool;
}

// The thread that serves aQueue.
PRThread* ThreadOf(nsIEventQueue* aQueue) {
  PRThread* thread = nullptr;
  ovtest::RunOn(aQueue, [&] { thread = PR_GetCurrentThread(); });
  return thread;
}

// Records calls, with the thread each came on.
class Recorder final : public ovIBackgroundThreadCallback {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnThreadCallback(nsISupports* aParam, PRUint32 aValue) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mValues.push_back(aValue);
    mThreads.push_back(PR_GetCurrentThread());
    mParams.push_back(aParam);
    mCountAtCall.push_back(mOther ? mOther->Count() : 0);
    return NS_OK;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mValues.size();
  }

  std::mutex mMutex;
  std::vector<PRUint32> mValues;
  std::vector<PRThread*> mThreads;
  std::vector<nsISupports*> mParams;
  std::vector<size_t> mCountAtCall;  // how many calls mOther had seen
  Recorder* mOther = nullptr;

 private:
  ~Recorder() = default;
};
NS_IMPL_ISUPPORTS(Recorder, ovIBackgroundThreadCallback)

TEST(BackgroundThreadPool, GetEventQueueMakesTheThreadOnceAndNamesIt) {
  nsCOMPtr<ovIBackgroundThreadPool> pool = NewPool();
  nsCOMPtr<nsIEventQueue> first, second;
  ASSERT_EQ(pool->GetEventQueue("pool.first", getter_AddRefs(first)), NS_OK);
  ASSERT_EQ(pool->GetEventQueue("pool.first", getter_AddRefs(second)), NS_OK);
  EXPECT_EQ(first.get(), second.get());
  PRThread* thread = ThreadOf(first);
  EXPECT_NE(thread, PR_GetCurrentThread());
  PRThreadPriority priority = PR_PRIORITY_LOW;
  ovtest::RunOn(first, [&] { priority = PR_GetThreadPriority(PR_GetCurrentThread()); });
  EXPECT_EQ(priority, PR_PRIORITY_NORMAL);

  nsCOMPtr<nsIEventQueue> other;
  ASSERT_EQ(pool->GetEventQueue("pool.second", getter_AddRefs(other)), NS_OK);
  EXPECT_NE(other.get(), first.get());
  EXPECT_NE(ThreadOf(other), thread);

  // The thread's lines carry its pool name.
  bool named = false;
  for (const auto& line : ovtest::LoggedLines("threadpool", "New thread started")) named |= line.thread == "pool.first";
  EXPECT_TRUE(named);
  EXPECT_EQ(pool->Shutdown(), NS_OK);
}

struct CreateCase {
  const char* label;
  PRUint32 priority;
  nsresult expected;
};

class PoolCreateThread : public ::testing::TestWithParam<CreateCase> {};

TEST_P(PoolCreateThread, RunsWithThePriorityAsked) {
  const CreateCase& c = GetParam();
  nsCOMPtr<ovIBackgroundThreadPool> pool = NewPool();
  nsCOMPtr<nsIEventQueue> queue;
  ASSERT_EQ(pool->CreateThread("pool.created", c.priority, PR_FALSE, getter_AddRefs(queue)), c.expected);
  if (NS_SUCCEEDED(c.expected)) {
    ASSERT_TRUE(queue);
    PRThreadPriority priority = PR_PRIORITY_LOW;
    ovtest::RunOn(queue, [&] { priority = PR_GetThreadPriority(PR_GetCurrentThread()); });
    EXPECT_EQ(PRUint32(priority), c.priority);
    // The same name again is refused.
    nsCOMPtr<nsIEventQueue> again;
    EXPECT_EQ(pool->CreateThread("pool.created", c.priority, PR_FALSE, getter_AddRefs(again)),
              NS_ERROR_ALREADY_INITIALIZED);
    EXPECT_FALSE(again);
  } else {
    EXPECT_FALSE(queue);
  }
  EXPECT_EQ(pool->Shutdown(), NS_OK);
}

INSTANTIATE_TEST_SUITE_P(Priorities, PoolCreateThread,
                         ::testing::Values(CreateCase{"Low", 0, NS_OK}, CreateCase{"Normal", 1, NS_OK},
                                           CreateCase{"High", 2, NS_OK}, CreateCase{"Urgent", 3, NS_OK},
                                           CreateCase{"OutOfRange", 4, NS_ERROR_INVALID_ARG}),
                         [](const auto& aInfo) { return std::string(aInfo.param.label); });

// Events posted one by one, each a moment after the last was handled (long
// enough for a thread to fall asleep, short against the window): a thread
// told to stay awake takes them without sleeping, one left at the default
// sleeps before most of them. Only events posted within the window count
// for a thread that stays awake: on a loaded machine the poster may be
// held back past it.
struct StayAwakeCase {
  const char* label;
  std::vector<PRUint32> settings;  // in turn, the last holds
  bool sleepsBetween;
};

class PoolStayAwake : public ::testing::TestWithParam<StayAwakeCase> {};

TEST_P(PoolStayAwake, BackToBackEventsFindTheThreadAwakeOnlyWhenAsked) {
  const StayAwakeCase& c = GetParam();
  nsCOMPtr<ovIBackgroundThreadPool> pool = NewPool();
  nsCOMPtr<nsIEventQueue> queue;
  ASSERT_EQ(pool->CreateThread("pool.awake", 1, PR_FALSE, getter_AddRefs(queue)), NS_OK);
  for (PRUint32 micros : c.settings) ASSERT_EQ(pool->SetStayAwake("pool.awake", micros), NS_OK);
  const int kEvents = 1000;
  const PRUint32 window = c.settings.empty() ? 0 : c.settings.back();
  const auto seen = ovtest::SleepsAcrossBackToBackEvents(
      queue, kEvents, std::chrono::microseconds(20),
      c.sleepsBetween ? std::chrono::microseconds(std::chrono::hours(1)) : std::chrono::microseconds(window));
  ASSERT_TRUE(seen.known);
  if (ovtest::kSleepsTellWaits) {
    ASSERT_EQ(seen.eventsInWindow, kEvents) << "posted in time only " << seen.eventsInWindow << " of " << seen.events;
    if (c.sleepsBetween)
      EXPECT_GT(seen.sleptInWindow, kEvents / 2);
    else
      EXPECT_LT(seen.sleptInWindow, kEvents / 4) << seen.events << " events posted in all";
  }
  EXPECT_EQ(pool->Shutdown(), NS_OK);
}

INSTANTIATE_TEST_SUITE_P(Windows, PoolStayAwake,
                         ::testing::Values(StayAwakeCase{"Default", {}, true},
                                           StayAwakeCase{"TwoMilliseconds", {2000}, false},
                                           StayAwakeCase{"TurnedOffAgain", {2000, 0}, true}),
                         [](const auto& aInfo) { return std::string(aInfo.param.label); });

TEST(BackgroundThreadPool, StayAwakeNeedsAKnownThreadOfAnOpenPool) {
  nsCOMPtr<ovIBackgroundThreadPool> pool = NewPool();
  nsCOMPtr<nsIEventQueue> queue;
  ASSERT_EQ(pool->CreateThread("pool.known", 1, PR_FALSE, getter_AddRefs(queue)), NS_OK);
  EXPECT_EQ(pool->SetStayAwake("pool.known", 200), NS_OK);
  EXPECT_EQ(pool->SetStayAwake("pool.unknown", 200), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(pool->SetStayAwake(nullptr, 200), NS_ERROR_INVALID_POINTER);
  // A thread awake for a long while still stops at once.
  EXPECT_EQ(pool->SetStayAwake("pool.known", 60 * 1000 * 1000), NS_OK);
  std::atomic<bool> ran{false};
  ASSERT_EQ(ovtest::PostTo(queue, [&] { ran = true; }), NS_OK);
  ASSERT_TRUE(ovtest::WaitFor([&] { return ran.load(); }));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(pool->Shutdown(), NS_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(pool->SetStayAwake("pool.known", 200), NS_ERROR_NOT_AVAILABLE);
}

TEST(BackgroundThreadPool, StoppedThreadKeepsItsNameAndRefusesWork) {
  nsCOMPtr<ovIBackgroundThreadPool> pool = NewPool();
  nsCOMPtr<nsIEventQueue> queue;
  ASSERT_EQ(pool->CreateThread("pool.stopping", 1, PR_FALSE, getter_AddRefs(queue)), NS_OK);
  std::atomic<bool> release{false};
  ASSERT_EQ(ovtest::PostTo(queue, [&] { ovtest::WaitFor([&] { return release.load(); }); }), NS_OK);
  EventCounts before, after;
  ASSERT_EQ(queue->PostEvent(ovtest::MakeCountedEvent(&before)), NS_OK);
  ASSERT_EQ(pool->StopThread("pool.stopping"), NS_OK);
  // Queued behind the stop event: never handled, still destroyed once.
  ASSERT_EQ(queue->PostEvent(ovtest::MakeCountedEvent(&after)), NS_OK);
  release = true;

  nsCOMPtr<nsIEventQueue> gone;
  ASSERT_TRUE(ovtest::WaitFor([&] { return pool->GetEventQueue("pool.stopping", getter_AddRefs(gone)) != NS_OK; }));
  EXPECT_EQ(pool->GetEventQueue("pool.stopping", getter_AddRefs(gone)), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(before.handled, 1);
  // The queue leaves the table before the thread destroys what is left in
  // it: wait for that, then check it happened once.
  EXPECT_TRUE(ovtest::WaitFor([&] { return after.destroyed.load() != 0; }));
  EXPECT_EQ(after.handled, 0);
  EXPECT_EQ(after.destroyed, 1);
  nsCOMPtr<Recorder> recorder = new Recorder();
  nsCOMPtr<ovIBackgroundThreadCallback> proxy;
  EXPECT_EQ(pool->GetProxyForObject(recorder, NS_GET_IID(ovIBackgroundThreadCallback), "pool.stopping",
                                    getter_AddRefs(proxy)),
            NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(pool->PostCallback(recorder, nullptr, 1, "pool.stopping"), NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<nsIEventQueue> again;
  EXPECT_EQ(pool->CreateThread("pool.stopping", 1, PR_FALSE, getter_AddRefs(again)), NS_ERROR_ALREADY_INITIALIZED);
  EXPECT_EQ(pool->StopThread("pool.unknown"), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(pool->Shutdown(), NS_OK);
}

// The marker comes back on the caller's thread only after everything
// posted to the pool thread before it, here calls through a proxy.
TEST(BackgroundThreadPool, PostCallbackFollowsEarlierProxyCalls) {
  nsCOMPtr<ovIBackgroundThreadPool> pool = NewPool();
  nsCOMPtr<nsIEventQueue> queue;
  ASSERT_EQ(pool->GetEventQueue("pool.marker", getter_AddRefs(queue)), NS_OK);
  PRThread* poolThread = ThreadOf(queue);
  nsCOMPtr<Recorder> worker = new Recorder();
  nsCOMPtr<ovIBackgroundThreadCallback> proxy;
  ASSERT_EQ(pool->GetProxyForObject(worker, NS_GET_IID(ovIBackgroundThreadCallback), "pool.marker",
                                    getter_AddRefs(proxy)),
            NS_OK);
  std::atomic<bool> release{false};
  // Holds the pool thread so that every call below is still queued when
  // the marker is posted.
  ASSERT_EQ(ovtest::PostTo(queue, [&] { ovtest::WaitFor([&] { return release.load(); }); }), NS_OK);
  constexpr PRUint32 kCalls = 100;
  for (PRUint32 i = 0; i < kCalls; ++i) EXPECT_EQ(proxy->OnThreadCallback(nullptr, i), NS_OK);
  EXPECT_EQ(worker->Count(), 0u);  // asynchronous: nothing ran yet
  nsCOMPtr<Recorder> done = new Recorder();
  done->mOther = worker;
  nsCOMPtr<nsISupports> param = new Recorder();
  ASSERT_EQ(pool->PostCallback(done, param, 4242, "pool.marker"), NS_OK);
  release = true;
  ASSERT_TRUE(ovtest::PumpMainUntil([&] { return done->Count() == 1; }));
  {
    std::lock_guard<std::mutex> lock(done->mMutex);
    EXPECT_EQ(done->mValues[0], 4242u);
    EXPECT_EQ(done->mParams[0], param.get());
    EXPECT_EQ(done->mThreads[0], PR_GetCurrentThread());
    EXPECT_EQ(done->mCountAtCall[0], kCalls);
  }
  std::lock_guard<std::mutex> lock(worker->mMutex);
  ASSERT_EQ(worker->mValues.size(), kCalls);
  for (PRUint32 i = 0; i < kCalls; ++i) {
    EXPECT_EQ(worker->mValues[i], i);
    EXPECT_EQ(worker->mThreads[i], poolThread);
  }
  EXPECT_EQ(pool->Shutdown(), NS_OK);
}

TEST(BackgroundThreadPool, PostCallbackNeedsTheCallersQueue) {
  nsCOMPtr<ovIBackgroundThreadPool> pool = NewPool();
  nsCOMPtr<Recorder> recorder = new Recorder();
  nsresult rv = NS_OK;
  std::thread lonely([&] { rv = pool->PostCallback(recorder, nullptr, 1, "pool.lonely"); });
  lonely.join();
  EXPECT_EQ(rv, NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(recorder->Count(), 0u);
  EXPECT_EQ(pool->Shutdown(), NS_OK);
}

TEST(BackgroundThreadPool, ShutdownStopsEveryThreadAndRefusesWork) {
  PRUint32 alive = ovBackgroundThread::LiveCount();
  nsCOMPtr<ovIBackgroundThreadPool> pool = NewPool();
  EventCounts events;
  std::vector<std::string> names = {"pool.a", "pool.b", "pool.c"};
  for (const std::string& name : names) {
    nsCOMPtr<nsIEventQueue> queue;
    ASSERT_EQ(pool->GetEventQueue(name.c_str(), getter_AddRefs(queue)), NS_OK);
    ASSERT_EQ(queue->PostEvent(ovtest::MakeCountedEvent(&events)), NS_OK);
  }
  ASSERT_EQ(pool->StopThread("pool.b"), NS_OK);
  EXPECT_EQ(pool->Shutdown(), NS_OK);
  // Shutdown joined the threads: work posted before it is done.
  EXPECT_EQ(events.handled, 3);
  EXPECT_EQ(ovBackgroundThread::LiveCount(), alive);
  nsCOMPtr<nsIEventQueue> queue;
  EXPECT_EQ(pool->GetEventQueue("pool.a", getter_AddRefs(queue)), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(pool->GetEventQueue("pool.new", getter_AddRefs(queue)), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(pool->CreateThread("pool.new", 1, PR_FALSE, getter_AddRefs(queue)), NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<Recorder> recorder = new Recorder();
  nsCOMPtr<nsISupports> proxy;
  EXPECT_EQ(pool->GetProxyForObject(recorder, NS_GET_IID(ovIBackgroundThreadCallback), "pool.a",
                                    getter_AddRefs(proxy)),
            NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(pool->Shutdown(), NS_OK);
}

void SlowStart(const char* aName) {
  if (std::string(aName) == "pool.slow") std::this_thread::sleep_for(400ms);
}

// A thread that makes no queue in time is given up on: the call fails,
// the name stays free, shutdown does not wait for it, and the thread ends
// by itself instead of serving a queue nobody knows.
TEST(BackgroundThreadPool, FailedStartNeitherHangsNorLeavesAThread) {
  PRUint32 alive = ovBackgroundThread::LiveCount();
  nsCOMPtr<ovIBackgroundThreadPool> pool = NewPool();
  ovBackgroundThread::SetStartTimeout(50);
  ovBackgroundThread::SetStartHook(&SlowStart);
  nsCOMPtr<nsIEventQueue> queue;
  EXPECT_EQ(pool->CreateThread("pool.slow", 1, PR_FALSE, getter_AddRefs(queue)), NS_ERROR_FAILURE);
  EXPECT_FALSE(queue);
  EXPECT_FALSE(ovtest::LoggedLines("threadpool", "NS_ENSURE_TRUE(mEventQueue) failed").empty());
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(pool->Shutdown(), NS_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_TRUE(ovtest::WaitFor([&] { return ovBackgroundThread::LiveCount() == alive; }));
  ovBackgroundThread::SetStartHook(nullptr);
  ovBackgroundThread::SetStartTimeout(0);
}

struct LoadCase {
  const char* label;
  std::vector<std::pair<PRUint32, PRUint32>> spans;  // idle, busy milliseconds per event
  std::vector<double> lines;                         // loads reported, in order
};

class ThreadLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(ThreadLoad, ReportsOncePerPeriod) {
  ovThreadLoadMeter meter;
  std::vector<double> reported;
  for (auto [idle, busy] : GetParam().spans) {
    meter.AddIdle(ovIntervalClock::FromMilliseconds(idle));
    meter.AddBusy(ovIntervalClock::FromMilliseconds(busy));
    double load = -1;
    if (meter.TakeLoad(&load)) reported.push_back(load);
  }
  ASSERT_EQ(reported.size(), GetParam().lines.size());
  for (size_t i = 0; i < reported.size(); ++i) EXPECT_NEAR(reported[i], GetParam().lines[i], 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Spans, ThreadLoad,
    ::testing::Values(LoadCase{"WaitThenLongEvent", {{15000, 25000}}, {62.5}},
                      LoadCase{"BelowThePeriod", {{10000, 10000}, {5000, 4999}}, {}},
                      LoadCase{"ExactlyThePeriodIsNotEnough", {{20000, 10000}}, {}},
                      LoadCase{"IdleOnly", {{30001, 0}}, {0.0}},
                      LoadCase{"BusyOnly", {{0, 30001}}, {100.0}},
                      LoadCase{"StartsOverAfterALine", {{20000, 20000}, {1000, 1000}, {10000, 20000}}, {50.0, 65.625}},
                      LoadCase{"NoEventsNoLine", {}, {}}),
    [](const auto& aInfo) { return std::string(aInfo.param.label); });

// The thread itself accounts its waits and events: 15 s of waiting and a
// 25 s event (on a clock the test moves) give the line 62.5 at once.
TEST(BackgroundThreadPool, ThreadWritesItsLoadLine) {
  ovtest::ShiftedClock clock;
  nsCOMPtr<ovIBackgroundThreadPool> pool = NewPool();
  nsCOMPtr<nsIEventQueue> queue;
  ASSERT_EQ(pool->GetEventQueue("pool.load", getter_AddRefs(queue)), NS_OK);
  std::this_thread::sleep_for(20ms);  // the thread waits for its first event
  ovtest::ShiftedClock::Shift(ovIntervalClock::FromMilliseconds(15000));
  ovtest::RunOn(queue, [] { ovtest::ShiftedClock::Shift(ovIntervalClock::FromMilliseconds(25000)); });
  std::vector<ovtest::LogLine> lines;
  ASSERT_TRUE(ovtest::WaitFor([&] {
    lines = ovtest::LoggedLines("threadpool", "Thread load: ");
    return !lines.empty();
  }));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].thread, "pool.load");
  EXPECT_EQ(lines[0].severity, 'F');
  double load = std::strtod(lines[0].text.c_str() + std::string("Thread load: ").size(), nullptr);
  EXPECT_NEAR(load, 62.5, 0.3);
  EXPECT_EQ(lines[0].text.back(), '%');
  EXPECT_EQ(pool->Shutdown(), NS_OK);
}

TEST(BackgroundThreadPool, AnswersItsInterfacesAndIsAService) {
  nsCOMPtr<ovIBackgroundThreadPool> pool = do_GetService(OV_BACKGROUNDTHREADPOOL_CONTRACTID);
  ASSERT_TRUE(pool);
  nsCOMPtr<ovIBackgroundThreadPool> again = do_GetService(OV_BACKGROUNDTHREADPOOL_CONTRACTID);
  EXPECT_EQ(pool.get(), again.get());
  nsCOMPtr<nsIObserver> observer = do_QueryInterface(pool);
  EXPECT_TRUE(observer);
  // The observer part has no topics of its own: any notification succeeds.
  EXPECT_EQ(observer->Observe(nullptr, "ovelandi-startup", nullptr), NS_OK);
}

}  // namespace
