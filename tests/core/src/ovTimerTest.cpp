// The timer service: delivery on the named queue only, order, cancelling,
// Stop, the full heap, the special queue constants, the clock's wrap and
// concurrent use.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SchedTestSupport.h"
#include "core/src/ovIntervalClock.h"
#include "core/src/ovTimer.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "ovCoreErrors.h"
#include "ovITimer.h"

using namespace std::chrono_literals;
using ovtest::EventCounts;
using ovtest::QueueThread;

namespace {

// What the OnTimer callbacks of a test saw.
struct CallLog {
  // Guards the four vectors below. The two counters are atomic instead, so a test can poll them in
  // WaitFor without taking the lock.
  std::mutex mutex;
  std::vector<std::string> names;
  // Bare addresses for comparison only. No reference is taken, so an entry here may point to a
  // subject that is already gone and must not be dereferenced.
  std::vector<nsISupports*> subjects;
  std::vector<PRThread*> threads;
  std::vector<PRIntervalTime> times;
  // Raised after the vectors have been filled. A test that reads n here finds at least n records
  // once it takes the mutex.
  std::atomic<int> calls{0};
  std::atomic<int> destroyed{0};
};

// Writes each OnTimer call into a CallLog. The log is a plain pointer that the destructor uses
// too, so the log has to outlive the last reference to the callback, which may be dropped on
// another thread.
class RecordingCallback final : public ovITimerCallback {
 public:
  NS_DECL_ISUPPORTS
  explicit RecordingCallback(CallLog* aLog) : mLog(aLog) {}
  NS_IMETHOD OnTimer(const char* aName, nsISupports* aSubject) override {
    {
      std::lock_guard<std::mutex> lock(mLog->mutex);
      mLog->names.push_back(aName ? aName : "(null)");
      mLog->subjects.push_back(aSubject);
      mLog->threads.push_back(PR_GetCurrentThread());
      mLog->times.push_back(PR_IntervalNow());
    }
    // Stays after the locked block: raised any earlier, it could wake a waiting test that then
    // reads index 0 of a vector still empty.
    mLog->calls++;
    return NS_OK;
  }

 private:
  ~RecordingCallback() { mLog->destroyed++; }
  CallLog* mLog;
};
NS_IMPL_ISUPPORTS(RecordingCallback, ovITimerCallback)

// A subject whose destruction is counted.
class Subject final : public nsISupports {
 public:
  NS_DECL_ISUPPORTS
  explicit Subject(std::atomic<int>* aDestroyed) : mDestroyed(aDestroyed) {}

 private:
  ~Subject() { (*mDestroyed)++; }
  std::atomic<int>* mDestroyed;
};
NS_IMPL_ISUPPORTS(Subject, nsISupports)

nsCOMPtr<ovITimer> NewTimer() {
  // Starts as a failure, so that only a result written by do_CreateInstance can pass the check.
  // The check is an EXPECT because gtest's ASSERT macros return without a value and do not compile
  // in a function that returns a pointer.
  nsresult rv = NS_ERROR_FAILURE;
  nsCOMPtr<ovITimer> timer = do_CreateInstance(OV_TIMER_CONTRACTID, &rv);
  EXPECT_EQ(rv, NS_OK);
  return timer;
}

// Reaches past the interface to the concrete class for its count. The cast is not checked at run
// time, so it holds only while the timer contract creates an ovTimer.
PRUint32 Pending(ovITimer* aTimer) { return static_cast<ovTimer*>(aTimer)->PendingCount(); }

enum class Kind { kEvent, kCallback, kNamedCallback };

// One way of scheduling combined with one delay in milliseconds. The label becomes part of the
// gtest name, so it must be unique and made of letters, digits or underscores.
struct DeliveryCase {
  const char* label;
  Kind kind;
  PRUint32 delay;
};

class TimerDelivery : public ::testing::TestWithParam<DeliveryCase> {};

// Every kind of entry, due at once or later, runs on the target queue's
// thread: never on the scheduling thread nor on the timer's own.
TEST_P(TimerDelivery, RunsOnTheTargetQueueThreadOnly) {
  const DeliveryCase& c = GetParam();
  nsCOMPtr<ovITimer> timer = NewTimer();
  QueueThread target;
  EventCounts events;
  CallLog calls;
  std::atomic<int> subjectsGone{0};
  // Made for every kind but handed over only for kNamedCallback. In the other two cases the test's
  // own reference is the only one.
  nsCOMPtr<nsISupports> subject = new Subject(&subjectsGone);
  nsCOMPtr<ovITimerHandle> handle;
  // Read before the scheduling call, so the time spent in that call can only lengthen the measured
  // wait. The later "not before the delay" check therefore cannot fail because of it.
  PRIntervalTime scheduled = PR_IntervalNow();
  switch (c.kind) {
    case Kind::kEvent:
      ASSERT_EQ(timer->PostEventDelayed(c.delay, target.Queue(), ovtest::MakeCountedEvent(&events),
                                        getter_AddRefs(handle)),
                NS_OK);
      break;
    case Kind::kCallback:
      // The test keeps no reference to the new callback, so calls.destroyed rises as soon as the
      // timer's side has let go of it.
      ASSERT_EQ(timer->ScheduleOnTimer(c.delay, target.Queue(), new RecordingCallback(&calls), getter_AddRefs(handle)),
                NS_OK);
      break;
    case Kind::kNamedCallback:
      ASSERT_EQ(timer->ScheduleOnTimerWithName(c.delay, target.Queue(), new RecordingCallback(&calls), "tick",
                                               subject, getter_AddRefs(handle)),
                NS_OK);
      break;
  }
  ASSERT_TRUE(handle);
  // One case moves only one of the two counters, so their sum serves the event and the callback
  // kinds alike.
  ASSERT_TRUE(ovtest::WaitFor([&] { return events.handled + calls.calls > 0; }));
  std::this_thread::sleep_for(20ms);  // nothing more may come
  EXPECT_EQ(events.handled + calls.calls, 1);
  if (c.kind == Kind::kEvent) {
    // The list of threads is read without a lock, so the test first waits for the event's
    // destruction, which comes after its handling.
    ASSERT_TRUE(ovtest::WaitFor([&] { return events.destroyed == 1; }));
    EXPECT_EQ(events.threads[0], target.Thread());
  } else {
    std::lock_guard<std::mutex> lock(calls.mutex);
    EXPECT_EQ(calls.threads[0], target.Thread());
    // The unsigned difference stays right even if the clock wraps between the two readings. With a
    // delay of 40, at least 40 ms must have passed; with 0, any difference will do.
    EXPECT_GE(PR_IntervalToMilliseconds(calls.times[0] - scheduled), c.delay);
    if (c.kind == Kind::kCallback) {
      EXPECT_EQ(calls.names[0], "");
      EXPECT_EQ(calls.subjects[0], nullptr);
    } else {
      EXPECT_EQ(calls.names[0], "tick");
      EXPECT_EQ(calls.subjects[0], subject.get());
    }
  }
  EXPECT_EQ(Pending(timer), 0u);
  // A delivered entry can no longer be cancelled.
  EXPECT_EQ(handle->Cancel(), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(timer->Stop(), NS_OK);
  // The entry let go of the callback and the subject once delivered.
  handle = nullptr;
  // Drops the test's own reference. For a named entry subjectsGone reaches 1 only if the entry has
  // released its reference too.
  subject = nullptr;
  // The callback's last reference may be dropped on the target thread shortly after OnTimer
  // returns, hence the wait. For an event no callback was made, so the expected 0 holds at once.
  EXPECT_TRUE(ovtest::WaitFor([&] { return calls.destroyed == (c.kind == Kind::kEvent ? 0 : 1); }));
  EXPECT_EQ(subjectsGone, 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TimerDelivery,
                         ::testing::Values(DeliveryCase{"EventAtOnce", Kind::kEvent, 0},
                                           DeliveryCase{"EventLater", Kind::kEvent, 40},
                                           DeliveryCase{"CallbackAtOnce", Kind::kCallback, 0},
                                           DeliveryCase{"CallbackLater", Kind::kCallback, 40},
                                           DeliveryCase{"NamedAtOnce", Kind::kNamedCallback, 0},
                                           DeliveryCase{"NamedLater", Kind::kNamedCallback, 40}),
                         [](const auto& aInfo) { return std::string(aInfo.param.label); });

// The delays are handed over out of order, so a timer that fired in order of scheduling would give
// 240, 60, 180, 0, 120 and fail. Each entry carries its delay as its name, which lets the log show
// the order and also tells how long each entry should have waited.
TEST(Timer, FiresInOrderOfDueTimeAndNeverEarly) {
  nsCOMPtr<ovITimer> timer = NewTimer();
  QueueThread target;
  CallLog calls;
  // One callback serves all five entries. This reference keeps it alive between them.
  nsCOMPtr<ovITimerCallback> callback = new RecordingCallback(&calls);
  const PRUint32 delays[] = {240, 60, 180, 0, 120};
  PRIntervalTime start = PR_IntervalNow();
  for (PRUint32 delay : delays)
    ASSERT_EQ(timer->ScheduleOnTimerWithName(delay, target.Queue(), callback, std::to_string(delay).c_str(), nullptr,
                                             nullptr),
              NS_OK);
  ASSERT_TRUE(ovtest::WaitFor([&] { return calls.calls == 5; }));
  // Held until the test ends, even during Stop. No callback can still want it, because all five
  // have left their own locked part before raising the counter.
  std::lock_guard<std::mutex> lock(calls.mutex);
  EXPECT_EQ(calls.names, (std::vector<std::string>{"0", "60", "120", "180", "240"}));
  for (size_t i = 0; i < calls.names.size(); ++i)
    EXPECT_GE(PR_IntervalToMilliseconds(calls.times[i] - start), PRUint32(std::stoul(calls.names[i])))
        << calls.names[i];
  EXPECT_EQ(timer->Stop(), NS_OK);
}

// Twenty entries share a delay of 30 ms. Only their number is checked, not their order, so the
// test makes no promise about ties.
TEST(Timer, EntriesDueTogetherAllFire) {
  nsCOMPtr<ovITimer> timer = NewTimer();
  QueueThread target;
  EventCounts events;
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(timer->PostEventDelayed(30, target.Queue(), ovtest::MakeCountedEvent(&events, i), nullptr), NS_OK);
  ASSERT_TRUE(ovtest::WaitFor([&] { return events.destroyed == 20; }));
  EXPECT_EQ(events.handled, 20);
  EXPECT_EQ(timer->Stop(), NS_OK);
}

// Chooses between the two kinds of work an entry can hold: true posts an event, false schedules a
// callback.
struct CancelCase {
  const char* label;
  bool event;
};

class TimerCancel : public ::testing::TestWithParam<CancelCase> {};

// The delay of 60 ms has to outlast the checks made before the sleep. The sleep of 150 ms then
// runs past the due time, so an entry that was still armed would show up in the counters.
TEST_P(TimerCancel, TwiceGivesNotAvailableAndNothingRuns) {
  nsCOMPtr<ovITimer> timer = NewTimer();
  QueueThread target;
  EventCounts events;
  CallLog calls;
  nsCOMPtr<ovITimerHandle> handle;
  if (GetParam().event)
    ASSERT_EQ(timer->PostEventDelayed(60, target.Queue(), ovtest::MakeCountedEvent(&events), getter_AddRefs(handle)),
              NS_OK);
  else
    ASSERT_EQ(timer->ScheduleOnTimer(60, target.Queue(), new RecordingCallback(&calls), getter_AddRefs(handle)), NS_OK);
  EXPECT_EQ(Pending(timer), 1u);
  EXPECT_EQ(handle->Cancel(), NS_OK);
  // A cancelled entry gives its heap slot back at once.
  EXPECT_EQ(Pending(timer), 0u);
  // The event belongs to the timer: Cancel destroyed it, once.
  EXPECT_EQ(events.destroyed, GetParam().event ? 1 : 0);
  // Checked without waiting and with the handle still held: Cancel itself releases the callback
  // before it returns, and the handle does not keep it alive.
  EXPECT_EQ(calls.destroyed, GetParam().event ? 0 : 1);
  EXPECT_EQ(handle->Cancel(), NS_ERROR_NOT_AVAILABLE);
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(events.handled, 0);
  EXPECT_EQ(calls.calls, 0);
  EXPECT_EQ(events.destroyed, GetParam().event ? 1 : 0);
  EXPECT_EQ(timer->Stop(), NS_OK);
}

TEST_P(TimerCancel, DroppedHandleStillFires) {
  nsCOMPtr<ovITimer> timer = NewTimer();
  QueueThread target;
  EventCounts events;
  CallLog calls;
  {
    // Lives only in this inner block, so the reference is dropped while the entry is normally
    // still waiting for its 20 ms. Letting go of a handle is not a cancel.
    nsCOMPtr<ovITimerHandle> handle;
    if (GetParam().event)
      ASSERT_EQ(timer->PostEventDelayed(20, target.Queue(), ovtest::MakeCountedEvent(&events), getter_AddRefs(handle)),
                NS_OK);
    else
      ASSERT_EQ(timer->ScheduleOnTimer(20, target.Queue(), new RecordingCallback(&calls), getter_AddRefs(handle)),
                NS_OK);
  }
  EXPECT_TRUE(ovtest::WaitFor([&] { return events.handled + calls.calls == 1; }));
  EXPECT_EQ(timer->Stop(), NS_OK);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TimerCancel, ::testing::Values(CancelCase{"Event", true}, CancelCase{"Callback", false}),
                         [](const auto& aInfo) { return std::string(aInfo.param.label); });

// A callback entry can still be cancelled after the timer posted it, as
// long as its OnTimer has not been called.
TEST(Timer, CallbackCancelledAfterFiringIsNotCalled) {
  nsCOMPtr<ovITimer> timer = NewTimer();
  QueueThread target;
  std::atomic<bool> release{false};
  // Keeps the target thread busy until release is set. The entry's own event then has to wait
  // behind this one in the queue, which holds the state between "posted" and "called" open for the
  // test.
  ASSERT_EQ(ovtest::PostTo(target.Queue(), [&] { ovtest::WaitFor([&] { return release.load(); }); }), NS_OK);
  CallLog calls;
  nsCOMPtr<ovITimerHandle> handle;
  ASSERT_EQ(timer->ScheduleOnTimer(0, target.Queue(), new RecordingCallback(&calls), getter_AddRefs(handle)), NS_OK);
  // Popped from the heap: fired (or firing) while the target is busy.
  ASSERT_TRUE(ovtest::WaitFor([&] { return Pending(timer) == 0; }));
  // An empty heap shows only that the entry was taken out. The pause gives the timer's thread time
  // to post the event to the target queue as well.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(handle->Cancel(), NS_OK);
  release = true;
  // The empty task is queued behind the entry's event, so once it has run, that event has had its
  // turn. Checking calls without this step could pass merely because the queue had not got that
  // far.
  ovtest::RunOn(target.Queue(), [] {});
  EXPECT_EQ(calls.calls, 0);
  EXPECT_EQ(handle->Cancel(), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(timer->Stop(), NS_OK);
}

TEST(Timer, StopDropsPendingEntriesAndDestroysEachOnce) {
  nsCOMPtr<ovITimer> timer = NewTimer();
  EXPECT_EQ(timer->Stop(), NS_OK);  // never started: nothing to do
  QueueThread target;
  EventCounts events;
  CallLog calls;
  std::atomic<int> subjectsGone{0};
  constexpr int kEach = 50;
  std::vector<nsCOMPtr<ovITimerHandle>> handles;
  for (int i = 0; i < kEach; ++i) {
    nsCOMPtr<ovITimerHandle> handle;
    // With at least a minute to go, no entry falls due during the test, so each destruction
    // counted below is the work of Stop.
    ASSERT_EQ(timer->PostEventDelayed(60000 + i, target.Queue(), ovtest::MakeCountedEvent(&events, i),
                                      getter_AddRefs(handle)),
              NS_OK);
    // Keeping these 50 handles across Stop shows that a handle neither keeps its event alive nor
    // destroys it a second time when released.
    handles.push_back(handle);
    // Neither the callback nor the subject is kept by the test, and no handle is asked for, so the
    // entry holds the last references.
    ASSERT_EQ(timer->ScheduleOnTimerWithName(60000 + i, target.Queue(), new RecordingCallback(&calls), "late",
                                             new Subject(&subjectsGone), nullptr),
              NS_OK);
  }
  // Two entries for each turn of the loop: 2 * 50 = 100.
  EXPECT_EQ(Pending(timer), PRUint32(2 * kEach));
  EXPECT_EQ(timer->Stop(), NS_OK);
  EXPECT_EQ(Pending(timer), 0u);
  // This count and the ones after it are read with no wait, so Stop must have dropped all the
  // pending work by the time it returns.
  EXPECT_EQ(events.destroyed, kEach);
  EXPECT_EQ(events.handled, 0);
  EXPECT_EQ(calls.destroyed, kEach);
  EXPECT_EQ(subjectsGone, kEach);
  // The handles outlive the entries, whose work is gone already.
  EXPECT_EQ(handles[0]->Cancel(), NS_ERROR_NOT_AVAILABLE);
  handles.clear();
  EXPECT_EQ(events.destroyed, kEach);
  EXPECT_EQ(calls.calls, 0);

  // Scheduling after Stop starts the timer again.
  ASSERT_EQ(timer->PostEventDelayed(0, target.Queue(), ovtest::MakeCountedEvent(&events, 99), nullptr), NS_OK);
  EXPECT_TRUE(ovtest::WaitFor([&] { return events.handled == 1; }));
  EXPECT_EQ(timer->Stop(), NS_OK);
}

// Entries due before and after the 32-bit interval clock wraps fire in
// order and on time.
// A queue that goes with the fired entry's event still in it destroys the
// event undelivered. The entry must let go of its callback and subject
// then, though its handle lives on: a callback holding its own handle (a
// service's next tick) would otherwise keep both alive for good.
TEST(Timer, AnEventDestroyedUndeliveredLetsGoOfItsCallback) {
  nsCOMPtr<ovITimer> timer = NewTimer();
  CallLog calls;
  std::atomic<int> subjectsGone{0};
  std::mutex mutex;
  std::condition_variable cond;
  // Plain flags, not atomics: both are read and written only under the mutex, with cond announcing
  // each change.
  bool ready = false, release = false;
  nsCOMPtr<nsIEventQueue> queue;
  // A thread with a queue that nobody serves.
  std::thread owner([&] {
    nsCOMPtr<nsIEventQueueService> service = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    {
      // Released at the end of the inner block, so the owner thread holds no reference of its own
      // while it waits or when it later destroys its queue.
      nsCOMPtr<nsIEventQueue> own;
      if (service && NS_SUCCEEDED(service->CreateThreadEventQueue()))
        service->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(own));
      std::lock_guard<std::mutex> lock(mutex);
      queue = own;
      ready = true;
    }
    cond.notify_all();
    std::unique_lock<std::mutex> lock(mutex);
    cond.wait(lock, [&] { return release; });
    if (service) service->DestroyThreadEventQueue();
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    cond.wait(lock, [&] { return ready; });
  }
  ASSERT_TRUE(queue);
  nsCOMPtr<ovITimerHandle> handle;
  // The entry is the sole owner of the callback and the subject, and the handle is kept on purpose
  // until after the checks.
  ASSERT_EQ(timer->ScheduleOnTimerWithName(0, queue, new RecordingCallback(&calls), "tick", new Subject(&subjectsGone),
                                           getter_AddRefs(handle)),
            NS_OK);
  // Fired: its event waits in the queue.
  EXPECT_TRUE(ovtest::WaitFor([&] {
    PRBool pending = PR_FALSE;
    queue->PendingEvents(&pending);
    return pending == PR_TRUE;
  }));
  // The test gives up its reference before the owner is told to go on, so that it does not keep
  // the queue and the waiting event alive itself.
  queue = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  cond.notify_all();
  // After the join the queue's destruction is over, so the counters below can be read at once.
  owner.join();
  EXPECT_EQ(calls.calls, 0);
  // The handle is still held here, so these two counts show that the entry let go of its work
  // although the entry itself could still be reached.
  EXPECT_EQ(calls.destroyed, 1);
  EXPECT_EQ(subjectsGone, 1);
  EXPECT_EQ(handle->Cancel(), NS_ERROR_NOT_AVAILABLE);
  handle = nullptr;
  EXPECT_EQ(timer->Stop(), NS_OK);
}

TEST(Timer, KeepsTimeAcrossTheClockWrap) {
  // The shift set next is worked out in unsigned 32-bit arithmetic. At 1000 ticks a second and a
  // real reading of 5000 it is 2^32 - 5100, so the shifted clock reads 2^32 - 100 and reaches zero
  // 100 ms later.
  ovtest::ShiftedClock clock;
  // The wrap comes 100 ms from now.
  ovtest::ShiftedClock::Set(PRIntervalTime(0) - PR_IntervalNow() - ovIntervalClock::FromMilliseconds(100));
  // Created only after the shift, so the timer does not see the clock jump in the middle of its
  // work.
  nsCOMPtr<ovITimer> timer = NewTimer();
  QueueThread target;
  CallLog calls;
  nsCOMPtr<ovITimerCallback> callback = new RecordingCallback(&calls);
  PRIntervalTime start = PR_IntervalNow();
  // Only the 50 ms entry is due before the wrap. At 1000 ticks a second it is due near 2^32 - 50
  // and the 150 ms one near 50, so comparing the raw due times would fire them the wrong way
  // round.
  const PRUint32 delays[] = {300, 50, 200, 150};
  for (PRUint32 delay : delays)
    ASSERT_EQ(timer->ScheduleOnTimerWithName(delay, target.Queue(), callback, std::to_string(delay).c_str(), nullptr,
                                             nullptr),
              NS_OK);
  ASSERT_TRUE(ovtest::WaitFor([&] { return calls.calls == 4; }));
  std::lock_guard<std::mutex> lock(calls.mutex);
  EXPECT_EQ(calls.names, (std::vector<std::string>{"50", "150", "200", "300"}));
  for (size_t i = 0; i < calls.names.size(); ++i) {
    // Unsigned subtraction bridges the wrap: from 2^32 - 100 to 50 gives 150.
    PRUint32 waited = PR_IntervalToMilliseconds(calls.times[i] - start);
    PRUint32 delay = PRUint32(std::stoul(calls.names[i]));
    EXPECT_GE(waited, delay) << calls.names[i];
    // The upper bound catches an entry mistaken for one due a whole turn of the clock later, while
    // 2000 ms leaves room for a slow machine.
    EXPECT_LT(waited, delay + 2000) << calls.names[i];
  }
  EXPECT_EQ(timer->Stop(), NS_OK);
}

TEST(Timer, FullHeapIsReportedAndItsEventDestroyed) {
  nsCOMPtr<ovITimer> timer = NewTimer();
  QueueThread target;
  CallLog calls;
  nsCOMPtr<ovITimerCallback> callback = new RecordingCallback(&calls);
  nsCOMPtr<ovITimerHandle> first;
  // Fills each slot with an entry an hour away, so none leaves the heap by itself while the test
  // runs.
  for (PRUint32 i = 0; i < ovTimer::kCapacity; ++i) {
    // Only the first entry's handle is kept, to free one slot later. The cast gives both branches
    // of the conditional one pointer type, since getter_AddRefs returns a helper object and not a
    // pointer.
    ovITimerHandle** handle = i == 0 ? static_cast<ovITimerHandle**>(getter_AddRefs(first)) : nullptr;
    ASSERT_EQ(timer->ScheduleOnTimer(3600000, target.Queue(), callback, handle), NS_OK) << i;
  }
  EventCounts events;
  nsCOMPtr<ovITimerHandle> refused;
  // The timer takes over the event even when it refuses it: the count of one destruction shows
  // that a caller must not delete the event after this error.
  EXPECT_EQ(timer->PostEventDelayed(0, target.Queue(), ovtest::MakeCountedEvent(&events), getter_AddRefs(refused)),
            OV_ERROR_QUEUE_FULL);
  EXPECT_FALSE(refused);
  EXPECT_EQ(events.destroyed, 1);
  EXPECT_EQ(events.handled, 0);
  EXPECT_EQ(timer->ScheduleOnTimer(0, target.Queue(), callback, nullptr), OV_ERROR_QUEUE_FULL);
  // Matches the wording of the log line, so changing that message in the timer means changing it
  // here.
  EXPECT_FALSE(ovtest::LoggedLines("timer", "Timer heap is full").empty());
  // A cancelled entry makes room.
  EXPECT_EQ(first->Cancel(), NS_OK);
  EXPECT_EQ(timer->PostEventDelayed(0, target.Queue(), ovtest::MakeCountedEvent(&events), nullptr), NS_OK);
  EXPECT_TRUE(ovtest::WaitFor([&] { return events.handled == 1; }));
  // All the hour-long entries except the cancelled first one are still pending here and are
  // dropped without a call.
  EXPECT_EQ(timer->Stop(), NS_OK);
  EXPECT_EQ(calls.calls, 0);
}

// The constant for the current thread's queue is resolved when scheduling:
// the entry goes to the scheduling thread's queue.
TEST(Timer, CurrentQueueConstantMeansTheSchedulingThread) {
  nsCOMPtr<ovITimer> timer = NewTimer();
  QueueThread scheduler;
  CallLog calls;
  ovtest::RunOn(scheduler.Queue(), [&] {
    // The entry is fired later from another thread. Had the constant been kept and resolved only
    // then, it would no longer mean the scheduler's queue.
    EXPECT_EQ(timer->ScheduleOnTimer(10, NS_CURRENT_EVENTQ, new RecordingCallback(&calls), nullptr), NS_OK);
  });
  ASSERT_TRUE(ovtest::WaitFor([&] { return calls.calls == 1; }));
  {
    std::lock_guard<std::mutex> lock(calls.mutex);
    EXPECT_EQ(calls.threads[0], scheduler.Thread());
  }
  // The UI constant names the main thread's queue.
  ASSERT_EQ(timer->ScheduleOnTimer(0, NS_UI_THREAD_EVENTQ, new RecordingCallback(&calls), nullptr), NS_OK);
  // The main thread is the one running this test, so it has to serve its own queue while it waits.
  // A plain WaitFor would leave the event lying there.
  ASSERT_TRUE(ovtest::PumpMainUntil([&] { return calls.calls == 2; }));
  {
    std::lock_guard<std::mutex> lock(calls.mutex);
    EXPECT_EQ(calls.threads[1], PR_GetCurrentThread());
  }
  EXPECT_EQ(timer->Stop(), NS_OK);
}

// A thread without a queue may schedule for "its own queue": the call
// succeeds, but the entry has no target, so firing fails and logs it.
TEST(Timer, ThreadWithoutQueueGetsNothingDelivered) {
  nsCOMPtr<ovITimer> timer = NewTimer();
  EventCounts events;
  CallLog calls;
  // A bare std::thread on which no event queue is ever created, unlike QueueThread.
  std::thread lonely([&] {
    EXPECT_EQ(timer->PostEventDelayed(0, NS_CURRENT_EVENTQ, ovtest::MakeCountedEvent(&events), nullptr), NS_OK);
    EXPECT_EQ(timer->ScheduleOnTimer(0, NS_CURRENT_EVENTQ, new RecordingCallback(&calls), nullptr), NS_OK);
  });
  lonely.join();
  // Failing to fire must still use up the entry: both the event and the callback are destroyed
  // although neither ran.
  ASSERT_TRUE(ovtest::WaitFor([&] { return events.destroyed == 1 && calls.destroyed == 1; }));
  EXPECT_EQ(events.handled, 0);
  EXPECT_EQ(calls.calls, 0);
  // Both texts contain member names from the timer's code, so renaming either member there breaks
  // these checks.
  EXPECT_FALSE(ovtest::LoggedLines("timer", "NS_ENSURE_TRUE(m_piTarget) failed").empty());
  EXPECT_FALSE(ovtest::LoggedLines("timer", "NS_ENSURE_TRUE(mTarget) failed").empty());
  EXPECT_EQ(timer->Stop(), NS_OK);
}

// The null check comes before anything is stored: no handle is given out and the heap stays empty.
TEST(Timer, RefusesNullEventAndCallback) {
  nsCOMPtr<ovITimer> timer = NewTimer();
  nsCOMPtr<ovITimerHandle> handle;
  EXPECT_EQ(timer->PostEventDelayed(0, NS_UI_THREAD_EVENTQ, nullptr, getter_AddRefs(handle)), NS_ERROR_INVALID_POINTER);
  EXPECT_EQ(timer->ScheduleOnTimer(0, NS_UI_THREAD_EVENTQ, nullptr, getter_AddRefs(handle)), NS_ERROR_INVALID_POINTER);
  EXPECT_FALSE(handle);
  EXPECT_EQ(Pending(timer), 0u);
}

// Several threads schedule and cancel at once: every entry is either
// delivered or cancelled, never both, and every event is destroyed once.
TEST(Timer, ConcurrentScheduleAndCancel) {
  nsCOMPtr<ovITimer> timer = NewTimer();
  QueueThread target;
  EventCounts events;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 300;
  std::atomic<int> cancelled{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        nsCOMPtr<ovITimerHandle> handle;
        // Spreads the delays over 0 to 4 ms; thread 0, for example, uses 0, 2, 4, 1, 3 and starts
        // again. Short mixed delays make firing overlap with the scheduling and cancelling of the
        // other threads.
        ASSERT_EQ(timer->PostEventDelayed(PRUint32((i * 7 + t) % 5), target.Queue(),
                                          ovtest::MakeCountedEvent(&events, i), getter_AddRefs(handle)),
                  NS_OK);
        // Cancels every second entry and counts only the attempts that succeeded. Losing to
        // delivery is a normal outcome here and answers with an error.
        if (i % 2 && handle->Cancel() == NS_OK) cancelled++;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  constexpr int kTotal = kThreads * kPerThread;
  // 4 * 300 = 1200 events, and each one is destroyed whether it was delivered or cancelled.
  ASSERT_TRUE(ovtest::WaitFor([&] { return events.destroyed == kTotal; }));
  ovtest::RunOn(target.Queue(), [] {});
  // An entry both cancelled and handled would push the sum above 1200, and one that was neither
  // would leave it short.
  EXPECT_EQ(events.handled + cancelled, kTotal);
  // Guards the test itself: if no cancel had won, the sum above would say nothing about
  // cancelling.
  EXPECT_GT(cancelled, 0);
  EXPECT_EQ(timer->Stop(), NS_OK);
}

// Stop while entries fall due: each event is handled at most once and
// destroyed exactly once, whichever side wins.
TEST(Timer, StopRacingFiring) {
  // Repeated because each round may meet a different interleaving. Delays of 0 to 2 ms over 400
  // entries let some fire while others are still being scheduled.
  for (int round = 0; round < 5; ++round) {
    nsCOMPtr<ovITimer> timer = NewTimer();
    QueueThread target;
    EventCounts events;
    constexpr int kEntries = 400;
    for (int i = 0; i < kEntries; ++i)
      ASSERT_EQ(timer->PostEventDelayed(PRUint32(i % 3), target.Queue(), ovtest::MakeCountedEvent(&events, i), nullptr),
                NS_OK);
    EXPECT_EQ(timer->Stop(), NS_OK);
    // Lets the events that the timer posted before it stopped have their turn. The target is
    // stopped next, and only then are the counts final.
    ovtest::RunOn(target.Queue(), [] {});
    target.Stop();
    EXPECT_EQ(events.destroyed, kEntries);
    // Fewer than 400 is fine, since entries still pending at Stop are destroyed without being
    // handled.
    EXPECT_LE(events.handled, kEntries);
  }
}

// do_GetService hands out one shared instance, whereas NewTimer creates a separate timer from the
// same contract for each test. The shared one is left unused here, as it is not this test's own.
TEST(Timer, IsAServiceUnderItsContract) {
  nsCOMPtr<ovITimer> first = do_GetService(OV_TIMER_CONTRACTID);
  nsCOMPtr<ovITimer> second = do_GetService(OV_TIMER_CONTRACTID);
  ASSERT_TRUE(first);
  EXPECT_EQ(first.get(), second.get());
  nsCOMPtr<nsIRunnable> runnable = do_QueryInterface(first);
  EXPECT_TRUE(runnable);
}

}  // namespace
