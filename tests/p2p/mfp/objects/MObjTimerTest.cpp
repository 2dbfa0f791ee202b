// Timer lists on the runtime's millisecond clock, driven through its seam.
#include <gtest/gtest.h>

#include <vector>

#include "p2p/mfp/objects/MObjAutoreleasePool.h"
#include "p2p/mfp/objects/MObjClock.h"
#include "p2p/mfp/objects/MObjTimer.h"

namespace {

struct TestClock {
  // 0xFFFFF000 is 4096 ms short of the point where the 32-bit count goes back to 0.
  uint32_t ms = 0xFFFFF000u;  // near the wrap
  int64_t wallSeconds = 1800000000;
};
uint32_t Milliseconds(void* c) { return ((TestClock*)c)->ms; }
void Wall(void* c, int64_t* s, int32_t* us) {
  *s = ((TestClock*)c)->wallSeconds;
  *us = 0;
}

class MObjTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before the list is made, so everything the list does runs on the test's time.
    MObj_setMillisecondsClock(Milliseconds, &clock_);
    MObj_setWallClock(Wall, &clock_);
    pool_ = MObjAutoreleasePool_new();
    list_ = MObjTimerList_new();
  }
  void TearDown() override {
    MObj_release((MObj)list_);
    MObj_release((MObj)pool_);
    // The runtime holds a pointer to clock_, which dies with the fixture, so both clocks must be
    // reset here.
    MObj_setMillisecondsClock(nullptr, nullptr);
    MObj_setWallClock(nullptr, nullptr);
  }
  TestClock clock_;
  MObjAutoreleasePool* pool_ = nullptr;
  MObjTimerList* list_ = nullptr;
};

struct Runs {
  std::vector<uint32_t> at;
  TestClock* clock;
  bool cancelInAction = false;
};
void Record(MObjTimer* timer, void* context) {
  auto* runs = (Runs*)context;
  runs->at.push_back(runs->clock->ms);
  // Cancels the timer while its own action is still running, which MObjTimerList_runDue has to
  // cope with.
  if (runs->cancelInAction) MObjTimer_cancel(timer);
}

TEST_F(MObjTimerTest, APeriodicTimerDelayedPastSeveralPeriodsRunsOnceAndKeepsItsBeat) {
  Runs runs{{}, &clock_};
  uint32_t start = clock_.ms;
  MObjTimer* t = MObjTimer_start(list_, 800, 800, Record, &runs, MOBJ_TIMER_CONTEXT_NOT_RETAINED);
  ASSERT_TRUE(t);
  EXPECT_EQ(MObjTimerList_delayToNext(list_), 800);
  clock_.ms += 799;
  EXPECT_EQ(MObjTimerList_runDue(list_), 0);
  // The run comes 2000 ms late.
  clock_.ms = start + 800 + 2000;
  // At 2800 ms the beats of 800, 1600 and 2400 have all passed, yet they count as one run.
  EXPECT_EQ(MObjTimerList_runDue(list_), 1);
  EXPECT_EQ(runs.at.size(), 1u);
  // Next due at the next multiple of 800 after the run: 3200.
  EXPECT_EQ(t->due, start + 3200);
  // The beat is kept from the start and not from the late run: 3200 - 2800 = 400 ms, where
  // counting from the run would give 800.
  EXPECT_EQ(MObjTimerList_delayToNext(list_), 400);
  clock_.ms = start + 3200;
  EXPECT_EQ(MObjTimerList_runDue(list_), 1);
  EXPECT_EQ(t->due, start + 4000);
}

TEST_F(MObjTimerTest, TimersFollowTheMonotonicClockNotTheCalendar) {
  Runs runs{{}, &clock_};
  MObjTimer_start(list_, 800, 800, Record, &runs, MOBJ_TIMER_CONTEXT_NOT_RETAINED);
  // The calendar steps an hour back while 800 ms pass.
  clock_.wallSeconds -= 3600;
  clock_.ms += 800;
  // Due after 800 ms of the millisecond clock, although the wall clock now reads an hour earlier.
  EXPECT_EQ(MObjTimerList_runDue(list_), 1);
  // And a day forward while nothing passes.
  clock_.wallSeconds += 86400;
  EXPECT_EQ(MObjTimerList_runDue(list_), 0);
  EXPECT_EQ(MObjTimerList_delayToNext(list_), 800);
  int64_t seconds = 0;
  MObj_currentTime(&seconds, nullptr);
  // The wall clock did follow both steps, so the timers were unaffected because they don't use it,
  // not because it stood still.
  EXPECT_EQ(seconds, 1800000000 - 3600 + 86400);
}

TEST_F(MObjTimerTest, OneShotsCancellationAndRescheduling) {
  Runs once{{}, &clock_};
  Runs cancelling{{}, &clock_, true};
  Runs cancelled{{}, &clock_};
  // With no timers in the list the delay is 5000 ms.
  EXPECT_EQ(MObjTimerList_delayToNext(list_), 5000);
  MObjTimer_start(list_, 100, 0, Record, &once, MOBJ_TIMER_CONTEXT_NOT_RETAINED);
  MObjTimer_start(list_, 100, 100, Record, &cancelling, MOBJ_TIMER_CONTEXT_NOT_RETAINED);
  MObjTimer* gone = MObjTimer_start(list_, 50, 100, Record, &cancelled, MOBJ_TIMER_CONTEXT_NOT_RETAINED);
  MObjTimer* moved = MObjTimer_start(list_, 10, 0, Record, &cancelled, MOBJ_TIMER_CONTEXT_NOT_RETAINED);
  // Moves the timer from 10 ms to 1000 ms, so it must not be among those due at 100.
  MObjTimer_reschedule(moved, 1000);
  EXPECT_TRUE(moved->rescheduled);
  MObjTimer_cancel(gone);
  // Four were started and one was cancelled, which leaves the list at once.
  EXPECT_EQ(MObjTimerList_count(list_), 3);
  clock_.ms += 100;
  EXPECT_EQ(MObjTimerList_runDue(list_), 2);
  // The one-shot and the timer cancelled in its own action are gone.
  EXPECT_EQ(MObjTimerList_count(list_), 1);
  clock_.ms += 1000;
  // At 1100 ms only the rescheduled timer is left to run.
  EXPECT_EQ(MObjTimerList_runDue(list_), 1);
  EXPECT_EQ(once.at.size(), 1u);
  EXPECT_EQ(cancelling.at.size(), 1u);
  // The cancelled and the rescheduled timer both record here, so a single entry means only the
  // rescheduled one ran.
  EXPECT_EQ(cancelled.at.size(), 1u);
  EXPECT_EQ(MObjTimerList_count(list_), 0);
}

}  // namespace
