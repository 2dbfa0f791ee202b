// Objects meant for one thread abort debug builds when used on another,
// naming the method and both threads; release builds check nothing.
#include "nsOwningThread.h"

#include <gtest/gtest.h>
#include <prthread.h>

#include <thread>

#include "ThreadsTestSupport.h"

namespace {

using ovtest::CountedEvent;
using ovtest::EventLog;
using ovtest::QueueThread;

#ifdef NDEBUG
#define OV_SKIP_IN_RELEASE() GTEST_SKIP() << "the owning-thread check is compiled out of release builds"
#else
#define OV_SKIP_IN_RELEASE() (void)0
#endif

void OnThread(const char* aName, const std::function<void()>& aWork) {
  std::thread t([&] {
    PR_SetCurrentThreadName(aName);
    aWork();
  });
  t.join();
}

// Runs aWork on the queue's thread and waits for it.
void RunOn(QueueThread& aThread, const std::function<void()>& aWork) {
  EventLog log;
  CountedEvent* e = CountedEvent::Make(&log);
  e->work = [&](CountedEvent*) { aWork(); };
  ASSERT_EQ(aThread.Queue()->PostSynchronousEvent(&e->base, nullptr), NS_OK);
  PL_DestroyEvent(&e->base);
}

TEST(OwningThreadDeathTest, UseOffTheOwnerAbortsNamingTheMethodAndBothThreads) {
  OV_SKIP_IN_RELEASE();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Made here: another thread may not use it.
  nsOwningThread made;
  made.Assert("nsFoo::Step");
  EXPECT_DEATH(OnThread("intruder", [&] { made.Assert("nsFoo::Step"); }),
               "nsFoo::Step called on thread 'intruder' \\(0x[0-9a-f]+\\), but the object belongs to thread");

  // Unbound, anyone passes until a thread binds it; then only that one.
  nsOwningThread later{nsOwningThread::Unbound{}};
  OnThread("before", [&] { later.Assert("nsBar::Run"); });
  QueueThread binder;
  RunOn(binder, [&] {
    PR_SetCurrentThreadName("binder");
    later.Bind();
    later.Assert("nsBar::Run");
  });
  EXPECT_DEATH(later.Assert("nsBar::Run"), "nsBar::Run called on thread .* belongs to thread 'binder'");
}

TEST(OwningThreadDeathTest, AQueueRunsEventsOnlyOnItsOwner) {
  OV_SKIP_IN_RELEASE();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  QueueThread worker;
  EventLog log;
  EXPECT_DEATH(
      {
        CountedEvent* e = CountedEvent::Make(&log);
        worker.Queue()->HandleEvent(&e->base);
      },
      "nsEventQueue::HandleEvent called on thread .* belongs to thread");
  EXPECT_EQ(log.handled.load(), 0);
}

}  // namespace
