// Shared by the tests of the scheduling services: the running platform
// with the logging service writing into a temporary directory (so tests can
// read what the code logged), the scheduling rows registered as the module
// would register them, threads that serve an event queue, an injectable
// interval clock and small waiting helpers.
#ifndef OV_TESTS_CORE_SRC_SCHEDTESTSUPPORT_H_
#define OV_TESTS_CORE_SRC_SCHEDTESTSUPPORT_H_

#include <gtest/gtest.h>
#include <prinrval.h>
#include <prthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LogTestSupport.h"
#include "RuntimeTestSupport.h"
#include "nsCOMPtr.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "plevent.h"

namespace ovtest {

// NS_InitXPCOM2 on the test thread (the main thread, given a queue), the
// logging service open on a temporary directory at every severity, and
// the timer, pool and runner rows registered.
class SchedEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
};

// Every log line written so far.
std::vector<LogLine> LoggedLines();
// Only the lines holding the needle (all lines with an empty one).
std::vector<LogLine> LoggedLinesHolding(const std::string& aNeedle);
// Lines of aModule whose text contains aNeedle.
std::vector<LogLine> LoggedLines(const std::string& aModule, const std::string& aNeedle);

inline nsCOMPtr<nsIEventQueueService> QueueService() {
  nsCOMPtr<nsIEventQueueService> service = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  return service;
}

// Handles the main thread's queue until aDone or the timeout.
bool PumpMainUntil(const std::function<bool()>& aDone, std::chrono::milliseconds aTimeout = std::chrono::seconds(20));

// Runs a function on a queue's thread and waits for it.
void RunOn(nsIEventQueue* aQueue, std::function<void()> aWork);

// What happened to a set of events.
struct EventCounts {
  std::atomic<int> handled{0};
  std::atomic<int> destroyed{0};
  std::mutex mutex;
  std::vector<PRThread*> threads;  // where each was handled
  std::vector<int> order;          // tags in handling order
};

// A heap event reporting to its counts; the tag marks it in the order.
PLEvent* MakeCountedEvent(EventCounts* aCounts, int aTag = 0);

// The interval clock as the real one plus an offset the test moves.
class ShiftedClock {
 public:
  ShiftedClock();
  ~ShiftedClock();
  ShiftedClock(const ShiftedClock&) = delete;
  ShiftedClock& operator=(const ShiftedClock&) = delete;
  static void Shift(PRIntervalTime aTicks) { sOffset.fetch_add(aTicks); }
  static void Set(PRIntervalTime aOffset) { sOffset.store(aOffset); }
  static PRIntervalTime Now();

 private:
  static std::atomic<PRIntervalTime> sOffset;
};

// A clock that moves only when the test says.
class ManualClock {
 public:
  explicit ManualClock(PRIntervalTime aStart);
  ~ManualClock();
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;
  static void Set(PRIntervalTime aNow) { sNow.store(aNow); }
  static PRIntervalTime Now() { return sNow.load(); }

 private:
  static std::atomic<PRIntervalTime> sNow;
};

}  // namespace ovtest

#endif  // OV_TESTS_CORE_SRC_SCHEDTESTSUPPORT_H_
