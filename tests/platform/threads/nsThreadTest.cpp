/*
 * Tests how threads are started, joined, given a priority and interrupted through nsIThread, and
 * which errors wrong use gives. Probe is a runnable that records its thread and priority, then
 * blocks until Go, which gives a test a window in which the thread is certainly alive. Its plain
 * fields are read after WaitStarted, WaitDone or a join. Sleeper blocks in an NSPR wait instead,
 * so that an interrupt has something to end. The last test lowers a limit of its whole process and
 * therefore runs in a child.
 */
#include <gtest/gtest.h>
#include <prerror.h>
#include <prinrval.h>
#include <prlock.h>
#include <prcvar.h>
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "ThreadsTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIThread.h"

namespace {

// Records where and how it ran; optionally waits for a go before ending.
class Probe final : public nsIRunnable {
 public:
  NS_DECL_ISUPPORTS

  NS_IMETHOD Run() override {
    // Held for the whole run except inside the wait, so a test that returns from WaitStarted or
    // WaitDone sees all fields written up to that stage.
    std::unique_lock<std::mutex> lock(mMutex);
    mThread = PR_GetCurrentThread();
    mPriorityAtStart = PR_GetThreadPriority(mThread);
    mStarted = true;
    mCond.notify_all();
    // Go may come before the thread gets here; mGo stays set, so the wait then passes at once.
    mCond.wait(lock, [this] { return mGo; });
    mPriorityAtEnd = PR_GetThreadPriority(mThread);
    // Runs with mMutex held, so the function must not call Go, WaitStarted or WaitDone, which lock
    // the same non-recursive mutex.
    if (mAfter) mAfter();
    mDone = true;
    mCond.notify_all();
    return NS_OK;
  }
  void WaitStarted() {
    std::unique_lock<std::mutex> lock(mMutex);
    mCond.wait(lock, [this] { return mStarted; });
  }
  void Go() {
    std::lock_guard<std::mutex> lock(mMutex);
    mGo = true;
    mCond.notify_all();
  }
  void WaitDone() {
    std::unique_lock<std::mutex> lock(mMutex);
    mCond.wait(lock, [this] { return mDone; });
  }
  // With one reference held by the test, 2 means that the thread holds the runnable as well and 1
  // that it does not.
  nsrefcnt Count() const { return mRefCnt; }

  std::mutex mMutex;
  std::condition_variable mCond;
  bool mStarted = false, mGo = false, mDone = false;
  PRThread* mThread = nullptr;
  PRThreadPriority mPriorityAtStart = PR_PRIORITY_FIRST, mPriorityAtEnd = PR_PRIORITY_FIRST;
  std::function<void()> mAfter;

 private:
  // Private, so the object can go away only through Release and not by a plain delete.
  ~Probe() = default;
};
NS_IMPL_ISUPPORTS(Probe, nsIRunnable)

nsCOMPtr<nsIThread> NewThread() {
  nsresult rv = NS_ERROR_FAILURE;
  nsCOMPtr<nsIThread> thread = do_CreateInstance(NS_THREAD_CONTRACTID, &rv);
  EXPECT_EQ(rv, NS_OK);
  return thread;
}

// What one row asks for in Init, and what the getters must report back.
struct StartCase {
  PRThreadPriority priority;
  PRThreadScope scope;
  PRThreadState state;
};

class ThreadStartTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(ThreadStartTest, RunsTheRunnableOnANewThreadWithWhatWasAsked) {
  const StartCase& c = GetParam();
  nsCOMPtr<nsIThread> thread = NewThread();
  ASSERT_TRUE(thread);
  nsRefPtr<Probe> probe = new Probe();
  ASSERT_EQ(thread->Init(probe, 65536, c.priority, c.scope, c.state), NS_OK);
  // The probe now sits in its wait, so even an unjoinable thread is still alive for the getters
  // and the priority change below.
  probe->WaitStarted();
  EXPECT_NE(probe->mThread, PR_GetCurrentThread());
  EXPECT_EQ(probe->mPriorityAtStart, c.priority);

  PRThreadPriority priority;
  PRThreadScope scope;
  PRThreadState state;
  PRThread* prThread = nullptr;
  ASSERT_EQ(thread->GetPriority(&priority), NS_OK);
  ASSERT_EQ(thread->GetScope(&scope), NS_OK);
  ASSERT_EQ(thread->GetState(&state), NS_OK);
  ASSERT_EQ(thread->GetPRThread(&prThread), NS_OK);
  EXPECT_EQ(priority, c.priority);
  EXPECT_EQ(scope, c.scope);
  EXPECT_EQ(state, c.state);
  EXPECT_EQ(prThread, probe->mThread);

  // A priority change reaches the running thread.
  PRThreadPriority other = c.priority == PR_PRIORITY_LOW ? PR_PRIORITY_NORMAL : PR_PRIORITY_LOW;
  ASSERT_EQ(thread->SetPriority(other), NS_OK);
  ASSERT_EQ(thread->GetPriority(&priority), NS_OK);
  EXPECT_EQ(priority, other);
  // Only now may the probe go on, so mPriorityAtEnd is read after the change. A low row moved to
  // normal and the others to low, so the value differs from the start in each case.
  probe->Go();

  if (c.state == PR_JOINABLE_THREAD) {
    ASSERT_EQ(thread->Join(), NS_OK);
    // A thread can be joined once; after that its PRThread is no longer handed out either.
    EXPECT_EQ(thread->Join(), NS_ERROR_FAILURE);
    EXPECT_EQ(thread->GetPRThread(&prThread), NS_ERROR_NOT_AVAILABLE);
  } else {
    // Join fails here without waiting, so WaitDone is what puts the reads below after the probe's
    // writes.
    EXPECT_EQ(thread->Join(), NS_ERROR_FAILURE);
    probe->WaitDone();
  }
  EXPECT_TRUE(probe->mDone);
  EXPECT_EQ(probe->mPriorityAtEnd, other);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ThreadStartTest,
    ::testing::Values(StartCase{PR_PRIORITY_LOW, PR_LOCAL_THREAD, PR_JOINABLE_THREAD},
                      StartCase{PR_PRIORITY_NORMAL, PR_LOCAL_THREAD, PR_JOINABLE_THREAD},
                      StartCase{PR_PRIORITY_HIGH, PR_LOCAL_THREAD, PR_JOINABLE_THREAD},
                      StartCase{PR_PRIORITY_URGENT, PR_GLOBAL_THREAD, PR_JOINABLE_THREAD},
                      StartCase{PR_PRIORITY_NORMAL, PR_GLOBAL_BOUND_THREAD, PR_JOINABLE_THREAD},
                      StartCase{PR_PRIORITY_LOW, PR_LOCAL_THREAD, PR_UNJOINABLE_THREAD},
                      StartCase{PR_PRIORITY_HIGH, PR_GLOBAL_THREAD, PR_UNJOINABLE_THREAD}));

TEST(ThreadTest, TheThreadDropsItsRunnableWhenRunReturns) {
  nsCOMPtr<nsIThread> thread = NewThread();
  nsRefPtr<Probe> probe = new Probe();
  ASSERT_EQ(thread->Init(probe, 0, PR_PRIORITY_NORMAL, PR_LOCAL_THREAD, PR_JOINABLE_THREAD), NS_OK);
  probe->WaitStarted();
  EXPECT_EQ(probe->Count(), 2u);
  probe->Go();
  ASSERT_EQ(thread->Join(), NS_OK);
  // The join comes first, so the thread has already given up its reference when the count is read.
  EXPECT_EQ(probe->Count(), 1u);
}

TEST(ThreadTest, AThreadKeepsRunningWhenItsCallerLetsGo) {
  nsRefPtr<Probe> probe = new Probe();
  {
    nsCOMPtr<nsIThread> thread = NewThread();
    ASSERT_EQ(thread->Init(probe, 0, PR_PRIORITY_NORMAL, PR_LOCAL_THREAD, PR_UNJOINABLE_THREAD), NS_OK);
  }
  // The nsIThread reference is gone by now, so the running thread has to keep alive what it needs.
  probe->WaitStarted();
  probe->Go();
  probe->WaitDone();
  EXPECT_TRUE(probe->mDone);
}

struct BadInitCase {
  const char* name;
  bool nullRunnable;
  // Plain integers, so that a row can hold values outside the enums.
  int priority, scope, state;
};

class ThreadBadInitTest : public ::testing::TestWithParam<BadInitCase> {};

TEST_P(ThreadBadInitTest, IsRefusedWithoutStartingAThread) {
  const BadInitCase& c = GetParam();
  nsCOMPtr<nsIThread> thread = NewThread();
  nsRefPtr<Probe> probe = new Probe();
  EXPECT_EQ(thread->Init(c.nullRunnable ? nullptr : probe.get(), 0, PRThreadPriority(c.priority),
                         PRThreadScope(c.scope), PRThreadState(c.state)),
            c.nullRunnable ? NS_ERROR_INVALID_POINTER : NS_ERROR_INVALID_ARG);
  // A refused Init must not have kept a reference to the runnable.
  EXPECT_EQ(probe->Count(), 1u);
  EXPECT_EQ(thread->Join(), NS_ERROR_NOT_INITIALIZED);
  // Still usable for a proper start.
  ASSERT_EQ(thread->Init(probe, 0, PR_PRIORITY_NORMAL, PR_LOCAL_THREAD, PR_JOINABLE_THREAD), NS_OK);
  probe->Go();
  EXPECT_EQ(thread->Join(), NS_OK);
}

// Each row breaks a single argument; 1, 0 and 0 are the values of normal priority, local scope and
// joinable state.
INSTANTIATE_TEST_SUITE_P(Cases, ThreadBadInitTest,
                         ::testing::Values(BadInitCase{"NullRunnable", true, 1, 0, 0},
                                           BadInitCase{"PriorityAboveUrgent", false, 4, 0, 0},
                                           BadInitCase{"NegativePriority", false, -1, 0, 0},
                                           BadInitCase{"UnknownScope", false, 1, 3, 0},
                                           BadInitCase{"UnknownState", false, 1, 0, 2}),
                         [](const ::testing::TestParamInfo<BadInitCase>& info) { return std::string(info.param.name); });

TEST(ThreadTest, InitTwiceAndJoinFromItselfFail) {
  nsCOMPtr<nsIThread> thread = NewThread();
  nsRefPtr<Probe> probe = new Probe();
  nsresult selfJoin = NS_OK;
  // Set before Init so that the new thread sees it. It runs on that thread and so tries to join
  // itself.
  probe->mAfter = [&] { selfJoin = thread->Join(); };
  ASSERT_EQ(thread->Init(probe, 0, PR_PRIORITY_NORMAL, PR_LOCAL_THREAD, PR_JOINABLE_THREAD), NS_OK);
  // The probe is still waiting for Go, so the first thread is certainly running at this point.
  EXPECT_EQ(thread->Init(probe, 0, PR_PRIORITY_NORMAL, PR_LOCAL_THREAD, PR_JOINABLE_THREAD),
            NS_ERROR_ALREADY_INITIALIZED);
  probe->Go();
  probe->WaitDone();
  EXPECT_EQ(selfJoin, NS_ERROR_FAILURE);
  // The failed join from inside has not used up the one real join.
  EXPECT_EQ(thread->Join(), NS_OK);
}

// Blocks in an NSPR wait until interrupted. The lock and condition outlive
// the thread, so nothing is torn down under PR_Interrupt's feet.
class Sleeper final : public nsIRunnable {
 public:
  NS_DECL_ISUPPORTS
  Sleeper() : mLock(PR_NewLock()), mCond(PR_NewCondVar(mLock)) {}
  NS_IMETHOD Run() override {
    PR_Lock(mLock);
    started = true;
    PRStatus status = PR_WaitCondVar(mCond, PR_INTERVAL_NO_TIMEOUT);
    // A failed wait alone could have another cause, so the NSPR error code is checked as well.
    interrupted = status == PR_FAILURE && PR_GetError() == PR_PENDING_INTERRUPT_ERROR;
    PR_Unlock(mLock);
    return NS_OK;
  }
  std::atomic<bool> started{false};
  // Not atomic: it is written before Run returns and read only after the join.
  bool interrupted = false;

 private:
  ~Sleeper() {
    PR_DestroyCondVar(mCond);
    PR_DestroyLock(mLock);
  }
  // Declared before mCond because the constructor builds the condition variable from it, and
  // members are initialised in declaration order.
  PRLock* mLock;
  PRCondVar* mCond;
};
NS_IMPL_ISUPPORTS(Sleeper, nsIRunnable)

TEST(ThreadTest, InterruptWakesABlockingNsprCall) {
  nsCOMPtr<nsIThread> thread = NewThread();
  EXPECT_EQ(thread->Interrupt(), NS_ERROR_NOT_INITIALIZED);
  nsRefPtr<Sleeper> sleeper = new Sleeper();
  ASSERT_EQ(thread->Init(sleeper, 0, PR_PRIORITY_NORMAL, PR_GLOBAL_THREAD, PR_JOINABLE_THREAD), NS_OK);
  while (!sleeper->started) PR_Sleep(PR_MillisecondsToInterval(1));
  // The flag is sticky, so it also works when it lands before the sleep.
  ASSERT_EQ(thread->Interrupt(), NS_OK);
  ASSERT_EQ(thread->Join(), NS_OK);
  EXPECT_TRUE(sleeper->interrupted);
}

// In a process whose address space is capped just above its current size,
// a thread with a 1 GiB stack cannot be made. Exits 0 when Init reports it.
int CreateUnderAddressSpaceCap() {
  // Each return value other than 0 stands for the step that failed and becomes the child's exit
  // status.
  long pages = 0;
  FILE* f = fopen("/proc/self/statm", "r");
  if (!f || fscanf(f, "%ld", &pages) != 1) return 2;
  fclose(f);
  // The first field of statm is the total size in pages. With 50000 pages of 4096 bytes the cap is
  // 204800000 + 268435456 = 473235456 bytes, which leaves 256 MiB for small allocations but no
  // room for the stack.
  rlim_t cap = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(256) << 20);
  // The hard limit drops along with the soft one, and an ordinary process cannot raise it again.
  struct rlimit limit = {cap, cap};
  if (setrlimit(RLIMIT_AS, &limit) != 0) return 3;
  nsCOMPtr<nsIThread> thread = NewThread();
  nsRefPtr<Probe> probe = new Probe();
  nsresult rv = thread->Init(probe, 1u << 30, PR_PRIORITY_NORMAL, PR_GLOBAL_THREAD, PR_JOINABLE_THREAD);
  if (rv != NS_ERROR_FAILURE) return 4;
  // The failed start must have released the runnable again.
  if (probe->Count() != 1) return 5;
  return thread->Join() == NS_ERROR_NOT_INITIALIZED ? 0 : 6;
}

TEST(ThreadDeathTest, ACreationTheSystemRefusesIsReportedAsFailure) {
  // This style starts the binary afresh for the child instead of carrying on from a fork of a
  // process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // _exit ends the child without running static destructors or exit handlers, which would
  // otherwise run under the cap.
  EXPECT_EXIT(_exit(CreateUnderAddressSpaceCap()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
