// The process runner: the calls a process and its sinks see for whole runs
// (a table), and the call sequences of cancel, pause and resume, stepped
// one event at a time on the test thread's queue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SchedTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "ovIBackgroundProcessRunner.h"
#include "ovIBackgroundThreadPool.h"

using namespace std::chrono_literals;

namespace {

#define OV_ITESTITEM_IID \
  { 0xd9b9fe40, 0x4881, 0x4ed0, { 0xb9, 0x7e, 0xda, 0xde, 0x4a, 0xbb, 0xb8, 0xd5 } }

// What a process hands to the sinks.
class Item final : public nsISupports {
 public:
  NS_DECL_ISUPPORTS
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ITESTITEM_IID)
  explicit Item(std::string aName) : mName(std::move(aName)) {}
  const std::string mName;

 private:
  ~Item() = default;
};
NS_IMPL_ISUPPORTS(Item, Item)

std::string NameOf(nsISupports* aItem) {
  if (!aItem) return "null";
  nsCOMPtr<nsISupports> probe;
  // QueryInterface adds a reference to what it returns; the raw pointer has to be released by
  // hand, and the name is copied out before that.
  Item* item = nullptr;
  if (NS_FAILED(aItem->QueryInterface(Item::GetIID(), reinterpret_cast<void**>(&item)))) return "?";
  std::string name = item->mName;
  item->Release();
  return name;
}

std::string Hex(nsresult aCode) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08x", aCode);
  return text;
}

// Everything the process and the sinks are told, in order.
class Transcript {
 public:
  // Calls may come from a worker while the test thread reads, so the mutex covers the list. A call
  // on the wrong thread is only counted here, and the test checks the count at its end.
  void Add(std::string aEntry) {
    std::lock_guard<std::mutex> lock(mMutex);
    mEntries.push_back(std::move(aEntry));
    if (mExpected && PR_GetCurrentThread() != mExpected) mWrongThread++;
  }
  // Returns a copy, so the caller can walk it while a run is still adding entries.
  std::vector<std::string> Entries() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEntries;
  }
  bool Has(const std::string& aEntry) {
    std::lock_guard<std::mutex> lock(mMutex);
    for (const auto& e : mEntries)
      if (e == aEntry) return true;
    return false;
  }
  // Takes no lock, so it has to come before the calls it is meant to check can start. Without it
  // the thread is not checked.
  void Expect(PRThread* aThread) { mExpected = aThread; }
  std::atomic<int> mWrongThread{0};

 private:
  std::mutex mMutex;
  std::vector<std::string> mEntries;
  PRThread* mExpected = nullptr;
};

// The defaults describe a plain run of three loops that succeeds, and a test names only what
// differs. The step numbers are compared with counters that are raised first, so 0 never matches
// and means no failure.
struct Script {
  PRInt64 total = 3;
  bool progressFails = false;
  int loops = 3;               // the loop condition holds this many times
  nsresult initRv = NS_OK;
  int failLoop = 0;            // this loop step (1-based) fails
  nsresult loopRv = NS_OK;
  int failCond = 0;            // this condition read (1-based) fails
  nsresult condRv = NS_OK;
  nsresult finishRv = NS_OK;
  bool selfNotifying = false;  // each loop reports 10 * its number itself
  std::function<void(int)> duringLoop;
};

class ScriptedProcess final : public ovIBackgroundProcess {
 public:
  NS_DECL_ISUPPORTS
  ScriptedProcess(Script aScript, Transcript* aLog) : mScript(std::move(aScript)), mLog(aLog) {}
  ovIBackgroundProcessRunner* mRunner = nullptr;  // for self-notifying scripts
  std::atomic<int> mOverlaps{0};

  // Leaves no log entry, so the expected transcripts do not depend on how often the runner asks
  // for the total. On failure aTotal stays untouched, and the ProgressFails row expects the sinks
  // to see -1.
  NS_IMETHOD GetProgress(PRInt64* aTotal) override {
    Enter guard(this);
    if (mScript.progressFails) return NS_ERROR_FAILURE;
    *aTotal = mScript.total;
    return NS_OK;
  }
  NS_IMETHOD ProcessInit() override {
    Enter guard(this);
    mLog->Add("init");
    return mScript.initRv;
  }
  NS_IMETHOD GetLoopCondition(PRBool* aContinue) override {
    Enter guard(this);
    ++mConds;
    if (mConds == mScript.failCond) {
      mLog->Add("cond!");
      return mScript.condRv;
    }
    *aContinue = mDone < mScript.loops;
    mLog->Add(*aContinue ? "cond=1" : "cond=0");
    return NS_OK;
  }
  // The step counts as done before anything can fail. With loops = 3 the condition sees mDone at
  // 0, 1 and 2 and holds, then sees 3 and ends the run. A failing step returns no item, and the
  // transcripts expect no progress call for it.
  NS_IMETHOD ProcessLoop(nsISupports** aItem) override {
    Enter guard(this);
    int n = ++mDone;
    mLog->Add("loop" + std::to_string(n));
    if (mScript.duringLoop) mScript.duringLoop(n);
    if (n == mScript.failLoop) return mScript.loopRv;
    nsCOMPtr<nsISupports> item = new Item("item" + std::to_string(n));
    // Reports from inside the step, before the item is returned: step 2 reports 20. The
    // SelfNotifying row expects this to be the sole progress call of the step.
    if (mScript.selfNotifying) mRunner->NotifyProgress(item, 10 * n);
    *aItem = item.forget().take();
    return NS_OK;
  }
  // Hands over an item with a reference for the caller even when finishRv is a failure, so the
  // sinks can be given "last" in both cases.
  NS_IMETHOD ProcessFinish(nsresult aCondition, nsISupports** aItem) override {
    Enter guard(this);
    mLog->Add("finish(" + Hex(aCondition) + ")");
    *aItem = new Item("last");
    (*aItem)->AddRef();
    return mScript.finishRv;
  }

 private:
  // Notes calls from two threads at once: the runner must make them one
  // at a time. (A call made from inside another, on its thread, is fine.)
  struct Enter {
    explicit Enter(ScriptedProcess* aSelf) : mSelf(aSelf) {
      // The lock covers the bookkeeping and not the call itself; held for the whole call, it would
      // make a second thread wait and hide the overlap.
      std::lock_guard<std::mutex> lock(mSelf->mCallMutex);
      PRThread* self = PR_GetCurrentThread();
      // A nested call on the same thread raises the depth to 2 without counting. mCallThread is
      // not cleared afterwards, so it has meaning only while the depth is above 0.
      if (mSelf->mCallDepth && mSelf->mCallThread != self) mSelf->mOverlaps++;
      mSelf->mCallThread = self;
      ++mSelf->mCallDepth;
    }
    ~Enter() {
      std::lock_guard<std::mutex> lock(mSelf->mCallMutex);
      --mSelf->mCallDepth;
    }
    ScriptedProcess* mSelf;
  };
  ~ScriptedProcess() = default;
  Script mScript;
  Transcript* mLog;
  int mConds = 0;
  int mDone = 0;
  std::mutex mCallMutex;
  PRThread* mCallThread = nullptr;
  int mCallDepth = 0;
};
NS_IMPL_ISUPPORTS(ScriptedProcess, ovIBackgroundProcess)

class Sink final : public ovIBackgroundProcessProgressSink {
 public:
  NS_DECL_ISUPPORTS
  Sink(const char* aName, Transcript* aLog) : mName(aName), mLog(aLog) {}
  NS_IMETHOD OnBegin(nsISupports* aProcess, PRInt64 aTotal) override {
    mLog->Add(mName + ":begin(" + std::to_string(aTotal) + ")");
    return NS_OK;
  }
  NS_IMETHOD OnProgress(nsISupports* aProcess, nsISupports* aItem, PRInt64 aCurrent, PRInt64 aTotal) override {
    mLog->Add(mName + ":progress(" + NameOf(aItem) + "," + std::to_string(aCurrent) + "," + std::to_string(aTotal) +
              ")");
    return NS_OK;
  }
  NS_IMETHOD OnFinish(nsISupports* aProcess, nsISupports* aItem, nsresult aCondition) override {
    mLog->Add(mName + ":finish(" + NameOf(aItem) + "," + Hex(aCondition) + ")");
    // Set after the log entry, so a thread that sees finished can already find this finish in the
    // transcript.
    finished = true;
    return NS_OK;
  }
  std::atomic<bool> finished{false};

 private:
  ~Sink() = default;
  std::string mName;
  Transcript* mLog;
};
NS_IMPL_ISUPPORTS(Sink, ovIBackgroundProcessProgressSink)

nsCOMPtr<nsIEventQueue> MainQueue() {
  nsCOMPtr<nsIEventQueue> queue;
  ovtest::QueueService()->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue));
  return queue;
}

// Handles at most one event of the test thread's queue.
int PumpOne() {
  nsCOMPtr<nsIEventQueue> queue = MainQueue();
  PLEvent* event = nullptr;
  if (NS_FAILED(queue->GetEvent(&event)) || !event) return 0;
  queue->HandleEvent(event);
  return 1;
}
// Events posted by the handled events count too, so a whole run can be pumped with one call. The
// total shows an extra or missing step even where the transcript would look the same.
int PumpAll() {
  int handled = 0;
  while (PumpOne()) ++handled;
  return handled;
}

// A runner with its process and sinks.
struct Rig {
  // Comes first so that it is destroyed last: the process and the sinks keep plain pointers to it.
  Transcript log;
  nsCOMPtr<ovIBackgroundProcessRunner> runner;
  nsRefPtr<ScriptedProcess> process;
  nsRefPtr<Sink> a, b;

  explicit Rig(Script aScript, bool aTwoSinks = false) {
    runner = do_CreateInstance(OV_BACKGROUNDPROCESSRUNNER_CONTRACTID);
    EXPECT_TRUE(runner);
    bool selfNotifying = aScript.selfNotifying;
    process = new ScriptedProcess(std::move(aScript), &log);
    process->mRunner = runner;
    EXPECT_EQ(runner->SetProcess(process, selfNotifying), NS_OK);
    a = new Sink("A", &log);
    EXPECT_EQ(runner->AddProgressSink(a), NS_OK);
    if (aTwoSinks) {
      b = new Sink("B", &log);
      EXPECT_EQ(runner->AddProgressSink(b), NS_OK);
    }
  }
};

// By event: init logs the first three entries, each loop step logs its loop, its progress and the
// next condition, and finish logs the last two, so 3 + 3 * 3 + 2 = 14. The condition is thus read
// at the end of one step to choose the next.
const std::vector<std::string> kThreeLoops = {
    "init",  "A:begin(3)", "cond=1", "loop1", "A:progress(item1,1,3)", "cond=1", "loop2", "A:progress(item2,2,3)",
    "cond=1", "loop3", "A:progress(item3,3,3)", "cond=0", "finish(0x00000000)", "A:finish(last,0x00000000)"};
constexpr int kThreeLoopsEvents = 5;  // init, three loops, finish

struct RunCase {
  const char* label;
  Script script;
  bool twoSinks;
  std::vector<std::string> transcript;
};

class RunnerRuns : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunnerRuns, TellProcessAndSinksInOrder) {
  const RunCase& c = GetParam();
  Rig rig(c.script, c.twoSinks);
  ASSERT_EQ(rig.runner->Start(NS_CURRENT_EVENTQ), NS_OK);
  PumpAll();
  EXPECT_EQ(rig.log.Entries(), c.transcript);
  EXPECT_EQ(rig.process->mOverlaps, 0);
  // Spent: the process is gone and no second start is possible.
  EXPECT_EQ(rig.runner->Start(NS_CURRENT_EVENTQ), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(PumpAll(), 0);
}

// Rows set only the Script members that differ from the defaults. They fix how a result travels: a
// failed init skips begin and the condition, a failed loop or condition goes straight to finish,
// and ProcessFinish gets that code before the sinks do. A failure of ProcessFinish itself reaches
// the sinks only if the run had succeeded: after success they see 0x80040111, after a loop that
// failed with 0x8000ffff they still see 0x8000ffff.
INSTANTIATE_TEST_SUITE_P(
    Scripts, RunnerRuns,
    ::testing::Values(
        RunCase{"NoLoop",
                {.total = 5, .loops = 0},
                false,
                {"init", "A:begin(5)", "cond=0", "finish(0x00000000)", "A:finish(last,0x00000000)"}},
        RunCase{"ThreeLoops", {}, false, kThreeLoops},
        RunCase{"TwoSinksInOrder",
                {.loops = 1},
                true,
                {"init", "A:begin(3)", "B:begin(3)", "cond=1", "loop1", "A:progress(item1,1,3)",
                 "B:progress(item1,1,3)", "cond=0", "finish(0x00000000)", "A:finish(last,0x00000000)",
                 "B:finish(last,0x00000000)"}},
        RunCase{"ProgressFails",
                {.progressFails = true, .loops = 1},
                false,
                {"init", "A:begin(-1)", "cond=1", "loop1", "A:progress(item1,1,-1)", "cond=0", "finish(0x00000000)",
                 "A:finish(last,0x00000000)"}},
        RunCase{"InitFails",
                {.initRv = NS_ERROR_FAILURE},
                false,
                {"init", "finish(0x80004005)", "A:finish(last,0x80004005)"}},
        RunCase{"SecondLoopFails",
                {.failLoop = 2, .loopRv = NS_ERROR_UNEXPECTED},
                false,
                {"init", "A:begin(3)", "cond=1", "loop1", "A:progress(item1,1,3)", "cond=1", "loop2",
                 "finish(0x8000ffff)", "A:finish(last,0x8000ffff)"}},
        RunCase{"ConditionFails",
                {.failCond = 2, .condRv = NS_ERROR_INVALID_ARG},
                false,
                {"init", "A:begin(3)", "cond=1", "loop1", "A:progress(item1,1,3)", "cond!", "finish(0x80070057)",
                 "A:finish(last,0x80070057)"}},
        RunCase{"FinishFailsAfterSuccess",
                {.loops = 0, .finishRv = NS_ERROR_NOT_AVAILABLE},
                false,
                {"init", "A:begin(3)", "cond=0", "finish(0x00000000)", "A:finish(last,0x80040111)"}},
        RunCase{"FinishFailsAfterFailure",
                {.failLoop = 1, .loopRv = NS_ERROR_UNEXPECTED, .finishRv = NS_ERROR_NOT_AVAILABLE},
                false,
                {"init", "A:begin(3)", "cond=1", "loop1", "finish(0x8000ffff)", "A:finish(last,0x8000ffff)"}},
        RunCase{"SelfNotifying",
                {.loops = 2, .selfNotifying = true},
                false,
                {"init", "A:begin(3)", "cond=1", "loop1", "A:progress(item1,10,3)", "cond=1", "loop2",
                 "A:progress(item2,20,3)", "cond=0", "finish(0x00000000)", "A:finish(last,0x00000000)"}}),
    [](const auto& aInfo) { return std::string(aInfo.param.label); });

// Loop 1 has read the condition as true and queued loop 2 before the cancel comes. That step, when
// handled, runs no loop but queues the finish, which makes two events, and the cancel code
// 0x804b0002 reaches the process and the sink.
TEST(Runner, CancelWhileALoopStepIsQueued) {
  Rig rig({.loops = 10});
  ASSERT_EQ(rig.runner->Start(NS_CURRENT_EVENTQ), NS_OK);
  ASSERT_EQ(PumpOne(), 1);  // init, posts loop 1
  ASSERT_EQ(PumpOne(), 1);  // loop 1, posts loop 2
  EXPECT_EQ(rig.runner->Cancel(NS_BINDING_ABORTED), NS_OK);
  EXPECT_EQ(PumpAll(), 2);  // the queued loop step turns into finish
  std::vector<std::string> log = rig.log.Entries();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
            (std::vector<std::string>{"cond=1", "finish(0x804b0002)", "A:finish(last,0x804b0002)"}));
  EXPECT_FALSE(rig.log.Has("loop2"));
  EXPECT_FALSE(ovtest::LoggedLines("backgroundprocessor", "The runner is canceled").empty());
}

TEST(Runner, CancelDuringALoopCutsTheCondition) {
  // The script has to exist before the Rig that holds the runner, so the callback captures this
  // pointer by reference and finds it filled in by the time Start is called.
  nsCOMPtr<ovIBackgroundProcessRunner>* runner = nullptr;
  Script script{.loops = 10};
  script.duringLoop = [&runner](int aLoop) {
    if (aLoop == 2) (*runner)->Cancel(NS_ERROR_ABORT);
  };
  Rig rig(script);
  runner = &rig.runner;
  ASSERT_EQ(rig.runner->Start(NS_CURRENT_EVENTQ), NS_OK);
  // The cancelled step still ends normally: its progress is reported and the condition is read as
  // true. The finish is then queued in place of loop 3, so no idle step is handled as in the test
  // above.
  EXPECT_EQ(PumpAll(), 4);  // init, loop 1, loop 2, finish
  std::vector<std::string> log = rig.log.Entries();
  EXPECT_EQ(std::vector<std::string>(log.end() - 5, log.end()),
            (std::vector<std::string>{"loop2", "A:progress(item2,2,3)", "cond=1", "finish(0x80004004)",
                                      "A:finish(last,0x80004004)"}));
  EXPECT_FALSE(ovtest::LoggedLines("backgroundprocessor", "Loop condition is TRUE, but runner is canceled").empty());
}

TEST(Runner, CancelWhilePausedFinishesAtOnce) {
  Rig rig({.loops = 10});
  ASSERT_EQ(rig.runner->Start(NS_CURRENT_EVENTQ), NS_OK);
  ASSERT_EQ(PumpOne(), 1);
  EXPECT_EQ(rig.runner->Pause(), NS_OK);
  EXPECT_EQ(PumpAll(), 1);  // the queued loop step does nothing
  EXPECT_FALSE(rig.log.Has("loop1"));
  // No step is left in the queue to notice the cancel, so Cancel itself must post the finish, the
  // one event pumped next.
  EXPECT_EQ(rig.runner->Cancel(NS_ERROR_ABORT), NS_OK);
  EXPECT_EQ(PumpAll(), 1);
  std::vector<std::string> log = rig.log.Entries();
  EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()),
            (std::vector<std::string>{"finish(0x80004004)", "A:finish(last,0x80004004)"}));
  EXPECT_FALSE(rig.log.Has("loop1"));
}

// Paused with a step still queued, then cancelled: that step carries the
// run to its end, and no second finish runs.
TEST(Runner, CancelWhilePausedWithAStepQueuedFinishesOnce) {
  // Lines of earlier tests may be in the log, so the count before the run is the base and equality
  // at the end means no new warning.
  auto warnings = ovtest::LoggedLines("backgroundprocessor", "mProcess member is already released").size();
  Rig rig({.loops = 10});
  ASSERT_EQ(rig.runner->Start(NS_CURRENT_EVENTQ), NS_OK);
  ASSERT_EQ(PumpOne(), 1);
  EXPECT_EQ(rig.runner->Pause(), NS_OK);
  EXPECT_EQ(rig.runner->Cancel(NS_ERROR_ABORT), NS_OK);
  // The queued step and the finish it posts. A third event would mean that Cancel had posted a
  // finish of its own.
  EXPECT_EQ(PumpAll(), 2);
  EXPECT_EQ(rig.log.Entries().back(), "A:finish(last,0x80004004)");
  EXPECT_FALSE(rig.log.Has("loop1"));
  EXPECT_EQ(ovtest::LoggedLines("backgroundprocessor", "mProcess member is already released").size(), warnings);
}

TEST(Runner, PauseAndResumeBetweenStepsContinuesTheRun) {
  Rig rig({});
  ASSERT_EQ(rig.runner->Start(NS_CURRENT_EVENTQ), NS_OK);
  ASSERT_EQ(PumpOne(), 1);
  ASSERT_EQ(PumpOne(), 1);  // loop 1
  EXPECT_EQ(rig.runner->Pause(), NS_OK);
  EXPECT_EQ(rig.runner->Pause(), NS_OK);  // already paused
  EXPECT_EQ(PumpAll(), 1);               // loop 2 waits
  EXPECT_FALSE(rig.log.Has("loop2"));
  EXPECT_EQ(rig.runner->Resume(), NS_OK);
  PumpAll();
  // A fresh decision, then the rest of the run, each step once.
  std::vector<std::string> expected = kThreeLoops;
  // Entries 0 to 5 are those of init and loop 1, ending in a condition read as true. Resume reads
  // it again, as the step queued by that read was used up during the pause, so "cond=1" stands
  // twice in a row before loop2.
  expected.insert(expected.begin() + 5, "cond=1");
  EXPECT_EQ(rig.log.Entries(), expected);
}

// Resume while the next step is still queued must not post another one:
// two chains would run every later step twice.
TEST(Runner, ResumeWhileAStepIsQueuedPostsNothing) {
  auto warnings = ovtest::LoggedLines("backgroundprocessor", "mProcess member is already released").size();
  Rig rig({});
  ASSERT_EQ(rig.runner->Start(NS_CURRENT_EVENTQ), NS_OK);
  // The events add up to 1 for init, 1 for loop 1 and 3 for loop 2, loop 3 and finish. Each extra
  // post from a Resume would push the sum above 5.
  int handled = PumpOne();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(rig.runner->Pause(), NS_OK);
    EXPECT_EQ(rig.runner->Resume(), NS_OK);
  }
  handled += PumpOne();
  EXPECT_EQ(rig.runner->Pause(), NS_OK);
  EXPECT_EQ(rig.runner->Resume(), NS_OK);
  handled += PumpAll();
  EXPECT_EQ(handled, kThreeLoopsEvents);
  EXPECT_EQ(rig.log.Entries(), kThreeLoops);
  EXPECT_EQ(ovtest::LoggedLines("backgroundprocessor", "mProcess member is already released").size(), warnings);
}

TEST(Runner, PausedBeforeStartRunsOnResume) {
  Rig rig({});
  EXPECT_EQ(rig.runner->Pause(), NS_OK);
  EXPECT_EQ(rig.runner->Resume(), NS_OK);  // not started: nothing to post
  EXPECT_EQ(PumpAll(), 0);
  EXPECT_EQ(rig.runner->Pause(), NS_OK);
  ASSERT_EQ(rig.runner->Start(NS_CURRENT_EVENTQ), NS_OK);
  // Start posts its event though paused; handled, it does nothing, not even init. Resume then has
  // to post the first step anew, and the whole run of five events follows.
  EXPECT_EQ(PumpAll(), 1);
  EXPECT_TRUE(rig.log.Entries().empty());
  EXPECT_EQ(rig.runner->Resume(), NS_OK);
  EXPECT_EQ(PumpAll(), kThreeLoopsEvents);
  EXPECT_EQ(rig.log.Entries(), kThreeLoops);
}

TEST(Runner, RefusedCalls) {
  Transcript log;
  nsCOMPtr<ovIBackgroundProcessRunner> runner = do_CreateInstance(OV_BACKGROUNDPROCESSRUNNER_CONTRACTID);
  ASSERT_TRUE(runner);
  EXPECT_EQ(runner->Start(NS_CURRENT_EVENTQ), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(runner->SetProcess(nullptr, PR_FALSE), NS_ERROR_NULL_POINTER);
  nsRefPtr<ScriptedProcess> process = new ScriptedProcess({}, &log);
  EXPECT_EQ(runner->SetProcess(process, PR_FALSE), NS_OK);
  EXPECT_EQ(runner->SetProcess(process, PR_FALSE), NS_ERROR_ALREADY_INITIALIZED);
  // Progress from outside is taken only if SetProcess was told that the process notifies by
  // itself.
  EXPECT_EQ(runner->NotifyProgress(nullptr, 1), NS_ERROR_UNEXPECTED);
  nsRefPtr<Sink> sink = new Sink("A", &log);
  EXPECT_EQ(runner->RemoveProgressSink(sink), NS_ERROR_UNEXPECTED);
  EXPECT_EQ(runner->AddProgressSink(sink), NS_OK);
  EXPECT_EQ(runner->RemoveProgressSink(sink), NS_OK);
  EXPECT_EQ(runner->RemoveProgressSink(sink), NS_ERROR_UNEXPECTED);
  EXPECT_EQ(runner->Resume(), NS_OK);  // not paused
  EXPECT_EQ(runner->Start(NS_CURRENT_EVENTQ), NS_OK);
  EXPECT_EQ(runner->Start(NS_CURRENT_EVENTQ), NS_ERROR_ALREADY_INITIALIZED);
  EXPECT_EQ(PumpAll(), kThreeLoopsEvents);
  // Spent.
  nsRefPtr<ScriptedProcess> another = new ScriptedProcess({}, &log);
  // One runner serves one run: the process is released at the end, so Start and Resume find
  // nothing, but a new one is still refused.
  EXPECT_EQ(runner->SetProcess(another, PR_FALSE), NS_ERROR_ALREADY_INITIALIZED);
  EXPECT_EQ(runner->Pause(), NS_OK);
  EXPECT_EQ(runner->Resume(), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(PumpAll(), 0);
}

TEST(Runner, CancelledBeforeStartRefusesToStart) {
  Rig rig({});
  EXPECT_EQ(rig.runner->Cancel(NS_ERROR_ABORT), NS_OK);
  EXPECT_EQ(rig.runner->Start(NS_CURRENT_EVENTQ), NS_ERROR_ABORT);
  EXPECT_EQ(PumpAll(), 0);
  EXPECT_TRUE(rig.log.Entries().empty());
}

TEST(Runner, ResumeReportsAFailedCondition) {
  Rig rig({});
  EXPECT_EQ(rig.runner->Pause(), NS_OK);
  ASSERT_EQ(rig.runner->Start(NS_CURRENT_EVENTQ), NS_OK);
  EXPECT_EQ(rig.runner->Cancel(NS_ERROR_FAILURE), NS_OK);
  // Resume returns the cancel code and the run still goes to its finish; the error does not mean
  // that nothing was posted.
  EXPECT_EQ(rig.runner->Resume(), NS_ERROR_FAILURE);
  PumpAll();
  EXPECT_EQ(rig.log.Entries().back(), "A:finish(last,0x80004005)");
  EXPECT_FALSE(rig.log.Has("loop1"));
}

// The queue value 10 names the pool thread "ovelandi.background": every
// step and every notification runs there.
TEST(Runner, ValueTenRunsOnTheBackgroundThread) {
  nsCOMPtr<ovIBackgroundThreadPool> pool = do_GetService(OV_BACKGROUNDTHREADPOOL_CONTRACTID);
  ASSERT_TRUE(pool);
  nsCOMPtr<nsIEventQueue> background;
  ASSERT_EQ(pool->GetEventQueue(OV_BACKGROUND_THREAD_NAME, getter_AddRefs(background)), NS_OK);
  PRThread* thread = nullptr;
  // The lambda runs on the pool thread and stores its identity there; the log can then check each
  // entry against it, so Expect comes before Start.
  ovtest::RunOn(background, [&] { thread = PR_GetCurrentThread(); });
  Rig rig({});
  rig.log.Expect(thread);
  ASSERT_EQ(rig.runner->Start(OV_BACKGROUND_THREAD_EVENTQ), NS_OK);
  ASSERT_TRUE(ovtest::WaitFor([&] { return rig.a->finished.load(); }));
  EXPECT_EQ(rig.log.Entries(), kThreeLoops);
  EXPECT_EQ(rig.log.mWrongThread, 0);
}

// Pause and Resume from another thread while the steps run on a worker:
// every loop runs once, in order, one call at a time, on the worker.
TEST(Runner, PauseAndResumeFromAnotherThread) {
  ovtest::QueueThread worker;
  constexpr int kLoops = 300;
  Rig rig({.total = kLoops, .loops = kLoops});
  rig.log.Expect(worker.Thread());
  ASSERT_EQ(rig.runner->Start(worker.Queue()), NS_OK);
  std::thread meddler([&] {
    // The bound of 400 rounds leaves the rest of a slow run to go on unhindered; each round ends
    // in Resume, so the run is not left paused.
    for (int i = 0; i < 400 && !rig.a->finished; ++i) {
      rig.runner->Pause();
      // Waits between 50 and 230 microseconds, for example 140 at i = 3, so that the pauses fall
      // at different points of a step.
      std::this_thread::sleep_for(std::chrono::microseconds(50 + i % 7 * 30));
      rig.runner->Resume();
    }
  });
  meddler.join();
  rig.runner->Resume();
  ASSERT_TRUE(ovtest::WaitFor([&] { return rig.a->finished.load(); }));
  // finished is set inside the last step. This empty call is queued behind it and comes back once
  // the worker is through with that step.
  ovtest::RunOn(worker.Queue(), [] {});
  std::vector<std::string> log = rig.log.Entries();
  // A resume may add condition reads, so the transcript is not compared as a whole. next is the
  // loop number expected, checked entry by entry, and ends at 301 when all 300 ran once.
  int next = 1, finishes = 0;
  for (const std::string& entry : log) {
    if (entry.rfind("loop", 0) == 0) {
      EXPECT_EQ(entry, "loop" + std::to_string(next++));
    }
    if (entry.rfind("finish(", 0) == 0) ++finishes;
  }
  EXPECT_EQ(next, kLoops + 1);
  EXPECT_EQ(finishes, 1);
  EXPECT_EQ(log.back(), "A:finish(last,0x00000000)");
  EXPECT_EQ(rig.process->mOverlaps, 0);
  EXPECT_EQ(rig.log.mWrongThread, 0);
}

// Pause and Resume back to back from another thread, with no pause in
// between: a Resume that lands between a step being taken off the queue
// and that step starting must not post a second step. Two chains show as a
// loop after the condition said false, a loop out of order, or a second
// finish.
TEST(Runner, TightPauseResumeLoopKeepsOneChain) {
  ovtest::QueueThread worker;
  constexpr int kRuns = 40;
  constexpr int kLoops = 50;
  auto warnings = ovtest::LoggedLines("backgroundprocessor", "mProcess member is already released").size();
  for (int run = 0; run < kRuns; ++run) {
    Rig rig({.total = kLoops, .loops = kLoops});
    ASSERT_EQ(rig.runner->Start(worker.Queue()), NS_OK);
    std::thread meddler([&] {
      while (!rig.a->finished) {
        rig.runner->Pause();
        rig.runner->Resume();
        // Lets the worker take the lock now and then; the pair itself
        // stays back to back.
        std::this_thread::yield();
      }
    });
    ASSERT_TRUE(ovtest::WaitFor([&] { return rig.a->finished.load(); }));
    meddler.join();
    // Whatever a second chain posted has run by now.
    ovtest::RunOn(worker.Queue(), [] {});
    // A stray step handled ahead of the first empty call may post one more behind it; the second
    // call waits for that too.
    ovtest::RunOn(worker.Queue(), [] {});
    std::vector<std::string> log = rig.log.Entries();
    int next = 1, finishes = 0;
    bool saidFalse = false, loopAfterFalse = false;
    for (const std::string& entry : log) {
      if (entry == "cond=0") saidFalse = true;
      if (entry.rfind("loop", 0) == 0) {
        if (saidFalse) loopAfterFalse = true;
        EXPECT_EQ(entry, "loop" + std::to_string(next)) << "run " << run;
        ++next;
      }
      if (entry.rfind("finish(", 0) == 0) ++finishes;
    }
    ASSERT_FALSE(loopAfterFalse) << "run " << run;
    ASSERT_EQ(finishes, 1) << "run " << run;
    ASSERT_EQ(next, kLoops + 1) << "run " << run;
    EXPECT_EQ(rig.process->mOverlaps, 0);
  }
  EXPECT_EQ(ovtest::LoggedLines("backgroundprocessor", "mProcess member is already released").size(), warnings);
}

TEST(Runner, NotifyProgressRunsOnTheCallersThread) {
  // Never started: selfNotifying alone allows the call, and the total of 7 comes from GetProgress.
  Rig rig({.total = 7, .selfNotifying = true});
  nsCOMPtr<nsISupports> item = new Item("mine");
  std::thread caller([&] {
    rig.log.Expect(PR_GetCurrentThread());
    EXPECT_EQ(rig.runner->NotifyProgress(item, 5), NS_OK);
  });
  caller.join();
  // Nothing is pumped before this, so the entry is there only if the sink was called inside
  // NotifyProgress.
  EXPECT_EQ(rig.log.Entries(), std::vector<std::string>{"A:progress(mine,5,7)"});
  EXPECT_EQ(rig.log.mWrongThread, 0);
}

}  // namespace
