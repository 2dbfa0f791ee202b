/*
 * Runs the splash screen's Open against a scripted background task and checks its return value,
 * its stored result and the lines it prints. Open is called on a thread that owns an event queue;
 * the task's Start launches a second thread, which posts jobs back to that queue, and those jobs
 * set the texts and close the window. A global environment brings up XPCOM, the main thread's
 * queue and the splash screen's registration before the first test. The other cases cover a task
 * that fails to start, a null task and a queue that stops early.
 */
#include <gtest/gtest.h>

#include <thread>

#include "host/ovSplashScreen.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "plevent.h"

namespace {

class PlatformEnvironment : public ::testing::Environment {
 public:
  // The order matters: the queue service comes from XPCOM, and the tests create the splash screen
  // by the contract registered last.
  void SetUp() override {
    ASSERT_EQ(NS_InitXPCOM2(nullptr, nullptr, nullptr), NS_OK);
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    ASSERT_EQ(queues->CreateThreadEventQueue(), NS_OK);
    ASSERT_EQ(ovRegisterSplashScreen(), NS_OK);
  }
  // Undone in reverse: the queue is destroyed while its service can still be reached, then XPCOM
  // shuts down.
  void TearDown() override {
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    queues->DestroyThreadEventQueue();
    NS_ShutdownXPCOM(nullptr);
  }
};
// Initialized before main, so the environment is registered before the tests run; gtest owns and
// deletes it.
[[maybe_unused]] ::testing::Environment* const gPlatform =
    ::testing::AddGlobalTestEnvironment(new PlatformEnvironment());

nsCOMPtr<nsIEventQueue> CurrentQueue() {
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  nsCOMPtr<nsIEventQueue> queue;
  queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue));
  return queue;
}

// Posts aWork to aQueue.
void Post(nsIEventQueue* aQueue, std::function<void()> aWork) {
  // Deriving from PLEvent lets the queue carry the closure; both callbacks cast back to Job to
  // reach it.
  struct Job : PLEvent {
    std::function<void()> work;
  };
  auto* job = new Job;
  job->work = std::move(aWork);
  PL_InitEvent(job, nullptr, [](PLEvent* e) -> void* {
    static_cast<Job*>(e)->work();
    return nullptr;
  }, [](PLEvent* e) { delete static_cast<Job*>(e); });
  // A queue that refuses the event does not take it over, so the job is destroyed here through its
  // own destroy callback.
  if (NS_FAILED(aQueue->PostEvent(job))) PL_DestroyEvent(job);
}

// A task that, once started, talks to the splash screen from another
// thread through the UI queue, as the database updater does.
class ScriptedRunner final : public ovIBackgroundProcessControl {
 public:
  NS_DECL_ISUPPORTS
  ScriptedRunner(nsresult aStartResult, std::function<void(nsIEventQueue*)> aScript)
      : mStartResult(aStartResult), mScript(std::move(aScript)), mUI(CurrentQueue()) {}
  NS_IMETHOD Cancel(nsresult) override { return NS_OK; }
  NS_IMETHOD Pause() override { return NS_OK; }
  NS_IMETHOD Resume() override { return NS_OK; }
  NS_IMETHOD AddProgressSink(ovIBackgroundProcessProgressSink*) override { return NS_OK; }
  NS_IMETHOD RemoveProgressSink(ovIBackgroundProcessProgressSink*) override { return NS_OK; }
  NS_IMETHOD Start(nsIEventQueue* aQueue) override {
    mStartQueue = aQueue;
    if (NS_FAILED(mStartResult)) return mStartResult;
    // The queue was taken in the constructor, so the runner must be created on the thread that
    // will call Open.
    mThread = std::thread(mScript, mUI.get());
    return NS_OK;
  }
  nsIEventQueue* mStartQueue = nullptr;
  std::thread mThread;

 private:
  // Joins before mUI is released, since the thread works with a bare pointer to that queue.
  // Destroying a thread that is still joinable would end the process.
  ~ScriptedRunner() {
    if (mThread.joinable()) mThread.join();
  }
  nsresult mStartResult;
  std::function<void(nsIEventQueue*)> mScript;
  nsCOMPtr<nsIEventQueue> mUI;
};
NS_IMPL_ISUPPORTS(ScriptedRunner, ovIBackgroundProcessControl)

TEST(SplashScreenTest, OpenRunsTheTaskUntilItCloses) {
  nsCOMPtr<ovISplashScreen> splash = do_CreateInstance(OV_SPLASHSCREEN_CONTRACTID);
  ASSERT_TRUE(splash);
  nsresult result = NS_OK;
  ASSERT_EQ(splash->GetResult(&result), NS_OK);
  EXPECT_EQ(result, NS_OK);
  // The jobs hold no reference; splash is declared before runner and therefore outlives the
  // runner's thread.
  ovISplashScreen* raw = splash;
  nsCOMPtr<ScriptedRunner> runner = new ScriptedRunner(NS_OK, [raw](nsIEventQueue* aUI) {
    Post(aUI, [raw] { raw->SetText(nsCString("Backing up")); });
    Post(aUI, [raw] { raw->SetText(nsCString("Tables")); });
    // The result is set before Close in the same job, so it is in place when Open ends.
    Post(aUI, [raw] {
      raw->SetResult(nsresult(0x866C0000));
      raw->Close();
    });
  });
  testing::internal::CaptureStdout();
  nsresult rv = splash->Open(nsCString("chrome://ovelandi/content/database/ovDatabaseUpdate.xul"), runner);
  // Capture ends before the checks, so their failure messages are not swallowed.
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rv, NS_OK);
  EXPECT_EQ(runner->mStartQueue, OV_BACKGROUND_THREAD_EVENTQ);
  ASSERT_EQ(splash->GetResult(&result), NS_OK);
  EXPECT_EQ(result, nsresult(0x866C0000));
  EXPECT_EQ(out,
            "ovhost: update window chrome://ovelandi/content/database/ovDatabaseUpdate.xul opened\n"
            "ovhost: update: Backing up\n"
            "ovhost: update: Tables\n"
            "ovhost: update window closed\n");
}

TEST(SplashScreenTest, ATaskThatDoesNotStartReturnsAtOnce) {
  nsCOMPtr<ovISplashScreen> splash = do_CreateInstance(OV_SPLASHSCREEN_CONTRACTID);
  // The empty script is never called: Start returns the failure before it makes a thread.
  nsCOMPtr<ScriptedRunner> runner = new ScriptedRunner(NS_ERROR_UNEXPECTED, nullptr);
  testing::internal::CaptureStdout();
  EXPECT_EQ(splash->Open(nsCString("chrome://x"), runner), NS_ERROR_UNEXPECTED);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(splash->Open(nsCString("chrome://x"), nullptr), NS_ERROR_INVALID_POINTER);
}

// The UI queue stopping before the task closes the window ends Open with
// a failure, so the caller never takes an unfinished task for done.
TEST(SplashScreenTest, AStoppedQueueEndsOpenWithAFailure) {
  // Runs on a thread with a queue of its own, because the script stops that queue and the main
  // thread's queue serves the other tests.
  std::thread ui([] {
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    ASSERT_EQ(queues->CreateThreadEventQueue(), NS_OK);
    nsCOMPtr<ovISplashScreen> splash = do_CreateInstance(OV_SPLASHSCREEN_CONTRACTID);
    nsCOMPtr<ScriptedRunner> runner =
        new ScriptedRunner(NS_OK, [](nsIEventQueue* aUI) { aUI->StopAcceptingEvents(); });
    testing::internal::CaptureStdout();
    nsresult rv = splash->Open(nsCString("chrome://x"), runner);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(NS_FAILED(rv));
    // Joins the runner's thread and drops its hold on the queue before the queue is destroyed.
    runner = nullptr;
    queues->DestroyThreadEventQueue();
  });
  ui.join();
}

}  // namespace
