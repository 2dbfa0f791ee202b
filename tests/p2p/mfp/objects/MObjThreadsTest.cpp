// The runtime across threads: counts with the last release racing, the
// method cache read while methods are added, notifications posted while
// observers come and go, and poll waits woken by signals.
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "p2p/mfp/objects/MObjAutoreleasePool.h"
#include "p2p/mfp/objects/MObjClock.h"
#include "p2p/mfp/objects/MObjList.h"
#include "p2p/mfp/objects/MObjNotificationCenter.h"
#include "p2p/mfp/objects/MObjPollSet.h"
#include "p2p/mfp/objects/MObjSet.h"
#include "p2p/mfp/objects/MObjTimer.h"

namespace {

// Atomic because the destroy function runs on whichever thread drops the last reference. It
// outlives a test, so each test that reads it sets it to 0 first.
std::atomic<int> gFreed{0};
struct Counted {
  MObjBase base;
  int value;
};
void Counted_destroy(MObj) { gFreed.fetch_add(1); }
void* Counted_value(MObj self, const char*, va_list*) { return MOBJ_INT_RESULT(((Counted*)self)->value); }
// The arguments arrive as a pointer to the sender's va_list, and each method pulls its own with
// va_arg. The type must match what was sent: here one int after the selector.
void* Counted_plus(MObj self, const char*, va_list* args) {
  return MOBJ_INT_RESULT(((Counted*)self)->value + va_arg(*args, int));
}
const MObjMethodEntry kCountedMethods[] = {
    {0, "value", Counted_value}, {0, "plus:", Counted_plus}, {0, nullptr, nullptr}};
MOBJ_DEFINE_CLASS(CountedType, "Counted", &MObjBaseType, sizeof(Counted), MOBJ_TYPE_HEAP, Counted_destroy,
                  kCountedMethods);
// Starts without methods, so the "answer" sent to it later can only come from a table added at run
// time.
MOBJ_DEFINE_CLASS(OtherType, "Other", &MObjBaseType, sizeof(Counted), MOBJ_TYPE_HEAP, nullptr, nullptr);

constexpr int kThreads = 6;

TEST(MObjThreadsTest, TheLastReleaseFreesOnceWhileOthersRetainAndRelease) {
  gFreed = 0;
  constexpr int kRounds = 200;
  for (int round = 0; round < kRounds; ++round) {
    auto* object = (Counted*)MObj_create(&CountedType, 0);
    // One reference per thread; the creator's goes to the first.
    for (int i = 1; i < kThreads; ++i) MObj_retain((MObj)object);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([object] {
        MObjAutoreleasePool* pool = MObjAutoreleasePool_new();
        // Each turn leaves one reference in the pool and makes one balanced retain and release, so
        // 50 references per thread are still pending when the loop ends.
        for (int k = 0; k < 50; ++k) {
          MObj_retain((MObj)object);
          MObj_autorelease((MObj)object);
          MObj_retain((MObj)object);
          MObj_release((MObj)object);
        }
        // The pool gives back its 50 references, then the thread gives back its own. Six threads
        // do this at once, so any of them may turn out to hold the last one.
        MObj_release((MObj)pool);
        MObj_release((MObj)object);
      });
    }
    for (auto& t : threads) t.join();
  }
  // One object per round: a lower number would mean a leak, a higher one an object destroyed
  // twice.
  EXPECT_EQ(gFreed.load(), kRounds);
}

TEST(MObjThreadsTest, AThreadThatEndsDrainsItsPools) {
  gFreed = 0;
  std::thread([] {
    // The pools are left unreleased so that the end of the thread has to drain them. The probe
    // object sits in the inner one, and the count is read only after join.
    MObjAutoreleasePool_new();
    MObjAutoreleasePool_new();
    MObj_autorelease(MObj_create(&CountedType, 0));
  }).join();
  EXPECT_EQ(gFreed.load(), 1);
}

void* Other_answer(MObj, const char*, va_list*) { return MOBJ_INT_RESULT(42); }

TEST(MObjThreadsTest, SendsFindTheRightMethodWhileTablesGrowAndTheCacheClears) {
  auto* object = (Counted*)MObj_create(&CountedType, 0);
  object->value = 7;
  MObj other = MObj_create(&OtherType, 0);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> senders;
  for (int i = 0; i < 4; ++i) {
    senders.emplace_back([&] {
      while (!stop.load()) {
        // These two answers, 7 and 7 + 3 = 10, must hold all the while, although the tables being
        // added belong to another class.
        if (MObj_sendInt((MObj)object, "value") != 7) wrong.fetch_add(1);
        if (MObj_sendInt((MObj)object, "plus:", 3) != 10) wrong.fetch_add(1);
      }
    });
  }
  // Each table is added once and kept by the runtime.
  static MObjMethodEntry tables[64][2];
  // Every table adds the same selector again and is followed at once by a send, so lookups keep
  // being redone while the senders read the cache.
  for (int i = 0; i < 64; ++i) {
    tables[i][0] = {0, "answer", Other_answer};
    tables[i][1] = {0, nullptr, nullptr};
    ASSERT_EQ(MObj_addMethods(&OtherType, tables[i]), 0);
    EXPECT_EQ(MObj_sendInt(other, "answer"), 42);
  }
  // The senders loop until they see this, so it must be set before they are joined.
  stop = true;
  for (auto& t : senders) t.join();
  EXPECT_EQ(wrong.load(), 0);
  MObj_release(other);
  MObj_release((MObj)object);
}

std::atomic<int> gNotified{0};
void* Observer_note(MObj, const char*, va_list*) {
  gNotified.fetch_add(1);
  return nullptr;
}
const MObjMethodEntry kObserverMethods[] = {{0, "note:", Observer_note}, {0, nullptr, nullptr}};
MOBJ_DEFINE_CLASS(ObserverType, "Observer", &MObjBaseType, sizeof(MObjBase), MOBJ_TYPE_HEAP, nullptr,
                  kObserverMethods);

TEST(MObjThreadsTest, PostingWhileObserversComeAndGo) {
  MObjNotificationCenter* centre = MObjNotificationCenter_new();
  std::vector<MObj> observers;
  for (int i = 0; i < kThreads; ++i) observers.push_back(MObj_create(&ObserverType, 0));
  gNotified = 0;
  std::atomic<bool> stop{false};
  std::vector<std::thread> changers;
  for (int i = 0; i < kThreads; ++i) {
    changers.emplace_back([&, i] {
      while (!stop.load()) {
        EXPECT_EQ(MObjNotificationCenter_addObserver(centre, observers[i], "note:", "sessionUp", nullptr, 0), 0);
        // Each thread adds and removes only its own observer, so exactly one registration must go,
        // whatever the other threads do. The null name and object leave the choice to the observer
        // alone.
        EXPECT_EQ(MObjNotificationCenter_removeObserver(centre, observers[i], nullptr, nullptr), 1);
      }
    });
  }
  int called = 0;
  for (int k = 0; k < 500; ++k) {
    // The answer is how many observers were called, anywhere from 0 to 6 depending on who is
    // registered at that moment. The sum must match the calls the observers counted themselves.
    int n = MObjNotificationCenter_postName(centre, "sessionUp", nullptr, nullptr, 0);
    ASSERT_GE(n, 0);
    ASSERT_LE(n, kThreads);
    called += n;
  }
  stop = true;
  for (auto& t : changers) t.join();
  EXPECT_EQ(gNotified.load(), called);
  // Every changer finishes its loop with a removal, so once they are joined nobody is left to
  // notify.
  EXPECT_EQ(MObjNotificationCenter_postName(centre, "sessionUp", nullptr, nullptr, 0), 0);
  for (MObj o : observers) MObj_release(o);
  MObj_release((MObj)centre);
}

// A waitable whose readiness another thread sets, and which tells when a
// waiter has installed itself.
extern MObjType FlagType;
// MObjWaitable comes first so that a Flag can be passed as its superclass. The two other fields
// are atomic because the waiting thread and the test thread both use them.
struct Flag {
  MObjWaitable waitable;
  std::atomic<bool> readable;
  std::atomic<int> installs;
};
void* Flag_isReadable(MObj self, const char*, va_list*) { return MObj_bool(((Flag*)self)->readable.load()); }
// Counts an installed condition, then lets the superclass do the real work. It reads from a copy,
// so the sender's va_list is not advanced. A null condition, which clears the slot, is not
// counted.
void* Flag_setWaitCondition(MObj self, const char* selector, va_list* args) {
  va_list copy;
  va_copy(copy, *args);
  int index = va_arg(copy, int);
  MObj condition = va_arg(copy, MObj);
  va_end(copy);
  if (condition && index == 0) ((Flag*)self)->installs.fetch_add(1);
  // FlagType names the class whose superclass is to answer; without that the send would come back
  // to this method. The values just read are passed on as ordinary arguments.
  return MObj_sendSuper(self, &FlagType, selector, index, condition);
}
const MObjMethodEntry kFlagMethods[] = {
    {0, "isReadable", Flag_isReadable}, {0, "setWaitCondition:to:", Flag_setWaitCondition}, {0, nullptr, nullptr}};
MOBJ_DEFINE_CLASS(FlagType, "Flag", &MObjWaitableType, sizeof(Flag), MOBJ_TYPE_HEAP, nullptr, kFlagMethods);

Flag* NewFlag() { return (Flag*)MObj_create(&FlagType, 0); }

// Spins until the waiter has asked for installation at least count times, so the test need not
// guess with a sleep.
void WaitForInstall(Flag* f, int count) {
  while (f->installs.load() < count) std::this_thread::yield();
}

TEST(MObjThreadsTest, AWaitEndsOnTheSignalAndASecondWaiterIsRefused) {
  Flag* flag = NewFlag();
  // -2 is none of the answers the tests see from MObj_pollWait (-1, 0 and 1), so a result that was
  // never set stands out.
  std::atomic<int> result{-2};
  std::atomic<bool> inSet{false};
  std::thread waiter([&] {
    MObjAutoreleasePool* pool = MObjAutoreleasePool_new();
    MObjSet* ready = nullptr;
    // The timeout of -1 waits without limit, so only the signal can end it.
    result = MObj_pollWait((MObj)flag, nullptr, nullptr, &ready, nullptr, nullptr, -1);
    // Looked at before the pool is released, since this code holds no reference of its own to the
    // set.
    inSet = ready && MObjSet_contains(ready, (MObj)flag);
    MObj_release((MObj)pool);
  });
  WaitForInstall(flag, 1);
  // One waiter per event and object.
  EXPECT_EQ(MObj_pollWait((MObj)flag, nullptr, nullptr, nullptr, nullptr, nullptr, 10000), -1);
  // Readiness is set before the signal, because a woken waiter asks the object again; the other
  // way round it could still see false and go back to waiting.
  flag->readable = true;
  MObj_pollSignal((MObj)flag, MOBJ_POLL_READ);
  waiter.join();
  EXPECT_EQ(result.load(), 1);
  EXPECT_TRUE(inSet.load());
  MObj_release((MObj)flag);
}

TEST(MObjThreadsTest, APollSetPassesAMembersSignalOn) {
  MObjPollSet* set = MObjPollSet_new();
  std::vector<Flag*> flags;
  for (int i = 0; i < 3; ++i) {
    flags.push_back(NewFlag());
    MObjPollSet_add(set, (MObj)flags.back());
  }
  std::atomic<int> result{-2};
  // The poll set is itself waited on like a single object and has to pass on what its members
  // signal.
  std::thread waiter([&] { result = MObj_pollWait((MObj)set, nullptr, nullptr, nullptr, nullptr, nullptr, -1); });
  // The set waits on every member once the waiter asked it.
  for (Flag* f : flags) WaitForInstall(f, 1);
  flags[1]->readable = true;
  MObj_pollSignal((MObj)flags[1], MOBJ_POLL_READ);
  waiter.join();
  EXPECT_EQ(result.load(), 1);
  // Only the second flag was made readable, and the set still reports it after the wait is over.
  EXPECT_EQ(MObjPollSet_readyCount(set), 1);
  EXPECT_TRUE(MObjSet_contains(MObjPollSet_readyMembers(set), (MObj)flags[1]));
  MObj_release((MObj)set);
  for (Flag* f : flags) MObj_release((MObj)f);
}

TEST(MObjThreadsTest, ATimedWaitAnswersZeroAfterItsTime) {
  Flag* flag = NewFlag();
  MObjList* list = MObjList_new(0, 0);
  MObjList_append(list, (MObj)flag);
  // A timeout of 0 only looks and returns; a list may stand in for a single object.
  EXPECT_EQ(MObj_pollWait((MObj)list, nullptr, nullptr, nullptr, nullptr, nullptr, 0), 0);
  timespec before, after;
  clock_gettime(CLOCK_MONOTONIC, &before);
  EXPECT_EQ(MObj_pollWait((MObj)list, nullptr, nullptr, nullptr, nullptr, nullptr, 30), 0);
  clock_gettime(CLOCK_MONOTONIC, &after);
  double ms = (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
  // Asks for 30 ms but accepts 29, leaving a millisecond for rounding in the timeout.
  EXPECT_GE(ms, 29.0);
  // The slot is free again.
  MObjSet* ready = nullptr;
  flag->readable = true;
  // The list goes in as the third argument this time, so being readable doesn't make the flag
  // ready, and no set is handed back.
  EXPECT_EQ(MObj_pollWait(nullptr, nullptr, (MObj)list, nullptr, nullptr, &ready, 0), 0);
  EXPECT_EQ(ready, nullptr);
  MObj_release((MObj)list);
  MObj_release((MObj)flag);
}

std::atomic<uint32_t> gNow{0};
uint32_t DrivenClock(void*) { return gNow.load(); }
void CountRun(MObjTimer*, void* context) { ((std::atomic<int>*)context)->fetch_add(1); }

TEST(MObjThreadsTest, OtherThreadsStartAndCancelTimersUnderTheOwnersLock) {
  MObj_setMillisecondsClock(DrivenClock, nullptr);
  MObjTimerList* list = MObjTimerList_new();
  std::mutex lock;  // what the owning thread holds when it runs them
  std::atomic<int> ran{0};
  std::atomic<int> cancelled{0};
  std::atomic<int> starters{kThreads};
  constexpr int kEach = 200;
  std::thread owner([&] {
    for (;;) {
      std::lock_guard<std::mutex> hold(lock);
      // Each turn moves the clock by 7 ms. The longest delay is 5 + 19 = 24 ms, so a timer is due
      // by the fourth turn after it starts.
      gNow.fetch_add(7);
      MObjTimerList_runDue(list);
      // Both halves are needed: with no starters left no new timer can appear, but those already
      // in the list must still run.
      if (!starters.load() && !MObjTimerList_count(list)) break;
    }
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < kEach; ++k) {
        std::lock_guard<std::mutex> hold(lock);
        // A period of 0 makes it run once, so each timer adds at most 1 to ran. The context is a
        // plain counter and not an object, so it must not be retained.
        MObjTimer* t = MObjTimer_start(list, 5 + k % 20, 0, CountRun, &ran, MOBJ_TIMER_CONTEXT_NOT_RETAINED);
        if (!t) {
          ADD_FAILURE() << "no timer";
          continue;
        }
        // The cancel happens under the same hold of the lock as the start. If the lock were let go
        // between them, the owner could run the timer and leave t pointing at a finished one.
        if ((k + i) % 3 == 0) {
          MObjTimer_cancel(t);
          cancelled.fetch_add(1);
        }
      }
      starters.fetch_sub(1);
    });
  }
  for (auto& t : threads) t.join();
  owner.join();
  // Each of the 6 * 200 = 1200 timers must have either run or been cancelled, and not both.
  EXPECT_EQ(ran.load() + cancelled.load(), kThreads * kEach);
  MObj_release((MObj)list);
  // The clock is shared by the whole process, so the real one is put back for later tests.
  MObj_setMillisecondsClock(nullptr, nullptr);
}

}  // namespace
