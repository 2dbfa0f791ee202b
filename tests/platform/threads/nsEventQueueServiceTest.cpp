/*
 * Checks how event queues are created, found, resolved and destroyed for each thread through the
 * event queue service, and which thread counts as main. The table-driven cases pair a calling
 * thread and an input with the expected status and queue. The resolve call runs on the test
 * thread, on a worker through a synchronous event, or on a plain std::thread, and its results are
 * read only after it has finished. Tests that give the main thread a queue destroy it again,
 * because later tests run on that same thread.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "ThreadsTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIThread.h"
#include "nsThreadUtils.h"

using ovtest::CountedEvent;
using ovtest::EventLog;
using ovtest::QueueThread;

namespace {

// Runs a function on a queue's thread and waits for it.
void RunOnQueue(nsIEventQueue* aQueue, const std::function<void()>& aFn) {
  // The event borrows this log and aFn by reference, which works because the synchronous post
  // returns only after the handler has run.
  EventLog log;
  CountedEvent* e = CountedEvent::Make(&log);
  e->work = [&](CountedEvent*) { aFn(); };
  ASSERT_EQ(aQueue->PostSynchronousEvent(&e->base, nullptr), NS_OK);
  // A synchronously posted event stays with the caller, so the queue does not destroy it.
  PL_DestroyEvent(&e->base);
}

enum class Caller { Main, WorkerWithQueue, ThreadWithoutQueue };
enum class Expect { MainQueue, WorkerQueue, Nothing };

struct ResolveCase {
  const char* name;
  Caller caller;
  bool mainHasQueue;
  nsIEventQueue* input;      // a constant or a bogus value
  // The table is built before the main thread's queue exists, so a row asks for that pointer by
  // flag.
  bool useMainQueuePointer;  // instead of input, the main thread's real queue
  nsresult rv;
  Expect expect;
};

class ResolveTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveTest, ResolvesOnTheCallingThread) {
  const ResolveCase& c = GetParam();
  nsCOMPtr<nsIEventQueueService> service = ovtest::EventQueueService();
  ASSERT_TRUE(service);
  nsCOMPtr<nsIEventQueue> mainQueue;
  if (c.mainHasQueue) {
    ASSERT_EQ(service->CreateThreadEventQueue(), NS_OK);
    ASSERT_EQ(service->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(mainQueue)), NS_OK);
  }
  QueueThread worker;
  nsIEventQueue* input = c.useMainQueuePointer ? mainQueue.get() : c.input;

  nsresult rv = NS_OK;
  nsCOMPtr<nsIEventQueue> resolved;
  nsCOMPtr<nsIEventQueue> special;
  nsresult specialRv = NS_OK;
  // Captures by reference and may run on another thread; the synchronous post or the join makes
  // its writes visible to the checks below.
  auto resolve = [&] {
    rv = service->ResolveEventQueue(input, getter_AddRefs(resolved));
    // The special-queue spelling agrees for the two constants.
    if (input == NS_CURRENT_EVENTQ || input == NS_UI_THREAD_EVENTQ) {
      specialRv = service->GetSpecialEventQueue(
          input == NS_CURRENT_EVENTQ ? nsIEventQueueService::CURRENT_THREAD_EVENT_QUEUE
                                     : nsIEventQueueService::UI_THREAD_EVENT_QUEUE,
          getter_AddRefs(special));
    }
  };
  switch (c.caller) {
    case Caller::Main:
      resolve();
      break;
    case Caller::WorkerWithQueue:
      RunOnQueue(worker.Queue(), resolve);
      break;
    case Caller::ThreadWithoutQueue:
      std::thread(resolve).join();
      break;
  }
  EXPECT_EQ(rv, c.rv);
  // CurrentFromWorker must give the worker's own queue, UiFromWorker the main thread's, and a
  // failing row such as UiWithoutMainQueue a null pointer.
  nsIEventQueue* want = c.expect == Expect::MainQueue     ? mainQueue.get()
                        : c.expect == Expect::WorkerQueue ? worker.Queue()
                                                          : nullptr;
  EXPECT_EQ(resolved.get(), want);
  if (input == NS_CURRENT_EVENTQ || input == NS_UI_THREAD_EVENTQ) {
    EXPECT_EQ(specialRv, c.rv);
    EXPECT_EQ(special.get(), want);
  }
  resolved = nullptr;
  special = nullptr;
  if (c.mainHasQueue) {
    EXPECT_EQ(service->DestroyThreadEventQueue(), NS_OK);
  }
}

// A small integer in pointer form. It is only passed in as a value, and the service must refuse it
// without treating it as a queue.
nsIEventQueue* const kTen = reinterpret_cast<nsIEventQueue*>(10);

// The generator turns each name into a test name suffix, so names must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveTest,
    ::testing::Values(
        ResolveCase{"UiFromWorker", Caller::WorkerWithQueue, true, NS_UI_THREAD_EVENTQ, false, NS_OK, Expect::MainQueue},
        ResolveCase{"CurrentFromWorker", Caller::WorkerWithQueue, true, NS_CURRENT_EVENTQ, false, NS_OK, Expect::WorkerQueue},
        ResolveCase{"CurrentOnMain", Caller::Main, true, NS_CURRENT_EVENTQ, false, NS_OK, Expect::MainQueue},
        ResolveCase{"UiOnMain", Caller::Main, true, NS_UI_THREAD_EVENTQ, false, NS_OK, Expect::MainQueue},
        ResolveCase{"UiFromBareThread", Caller::ThreadWithoutQueue, true, NS_UI_THREAD_EVENTQ, false, NS_OK, Expect::MainQueue},
        ResolveCase{"CurrentFromBareThread", Caller::ThreadWithoutQueue, true, NS_CURRENT_EVENTQ, false, NS_ERROR_NOT_AVAILABLE, Expect::Nothing},
        ResolveCase{"UiWithoutMainQueue", Caller::WorkerWithQueue, false, NS_UI_THREAD_EVENTQ, false, NS_ERROR_NOT_AVAILABLE, Expect::Nothing},
        ResolveCase{"RealQueuePassesThrough", Caller::WorkerWithQueue, true, nullptr, true, NS_OK, Expect::MainQueue},
        ResolveCase{"PoolSelectorTenIsNoQueue", Caller::WorkerWithQueue, true, kTen, false, NS_ERROR_INVALID_ARG, Expect::Nothing}),
    [](const ::testing::TestParamInfo<ResolveCase>& info) { return std::string(info.param.name); });

TEST(EventQueueServiceTest, ThreadQueuesByThread) {
  nsCOMPtr<nsIEventQueueService> service = ovtest::EventQueueService();
  ASSERT_TRUE(service);
  QueueThread worker;
  nsCOMPtr<nsIEventQueue> q;
  EXPECT_EQ(service->GetThreadEventQueue(worker.Thread(), getter_AddRefs(q)), NS_OK);
  EXPECT_EQ(q.get(), worker.Queue());

  // A live thread that has no queue, asked about by another thread and by
  // itself; and values that are no thread.
  std::mutex m;
  std::condition_variable cv;
  PRThread* bare = nullptr;
  bool done = false;
  // This thread stays parked until done is set, so bare names a live thread while the test thread
  // asks about it.
  std::thread bareThread([&] {
    nsCOMPtr<nsIEventQueue> own;
    EXPECT_EQ(service->GetThreadEventQueue(PR_GetCurrentThread(), getter_AddRefs(own)), NS_ERROR_NOT_AVAILABLE);
    std::unique_lock<std::mutex> lock(m);
    bare = PR_GetCurrentThread();
    cv.notify_all();
    cv.wait(lock, [&] { return done; });
  });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return bare != nullptr; });
    // q held the worker's queue until this call and must be empty after the failed lookup.
    EXPECT_EQ(service->GetThreadEventQueue(bare, getter_AddRefs(q)), NS_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(q.get(), nullptr);
    done = true;
  }
  cv.notify_all();
  bareThread.join();
  // A live thread without a queue gave NS_ERROR_NOT_AVAILABLE above; a value that is no thread is
  // an argument error instead.
  EXPECT_EQ(service->GetThreadEventQueue(reinterpret_cast<PRThread*>(10), getter_AddRefs(q)), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(service->GetSpecialEventQueue(7, getter_AddRefs(q)), NS_ERROR_ILLEGAL_VALUE);
  EXPECT_EQ(q.get(), nullptr);

  // Once the worker destroys its queue, nobody finds it any more.
  PRThread* workerThread = worker.Thread();
  // Stop joins the worker, which destroys its queue before it ends, so the lookup below cannot
  // race with that.
  worker.Stop();
  EXPECT_EQ(service->GetThreadEventQueue(workerThread, getter_AddRefs(q)), NS_ERROR_NOT_AVAILABLE);
}

TEST(EventQueueServiceTest, CreatingTwiceKeepsTheQueueAndDestroyingAllowsANewOne) {
  nsCOMPtr<nsIEventQueueService> service = ovtest::EventQueueService();
  ASSERT_TRUE(service);
  nsCOMPtr<nsIEventQueue> first, again, fresh;
  ASSERT_EQ(service->CreateThreadEventQueue(), NS_OK);
  ASSERT_EQ(service->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(first)), NS_OK);
  // The thread already has a queue, so asking for the monitored kind succeeds but does not replace
  // it.
  ASSERT_EQ(service->CreateMonitoredThreadEventQueue(), NS_OK);
  ASSERT_EQ(service->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(again)), NS_OK);
  EXPECT_EQ(first.get(), again.get());

  ASSERT_EQ(service->DestroyThreadEventQueue(), NS_OK);
  EXPECT_EQ(service->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(again)), NS_ERROR_NOT_AVAILABLE);
  ASSERT_EQ(service->CreateMonitoredThreadEventQueue(), NS_OK);
  ASSERT_EQ(service->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(fresh)), NS_OK);
  // first still holds a reference to the old queue, so the new one cannot reuse its address and
  // the pointers can be compared.
  EXPECT_NE(fresh.get(), first.get());
  // Starts true, so the false checked below has to come from the call.
  PRBool native = PR_TRUE;
  fresh->IsQueueNative(&native);
  EXPECT_FALSE(native);

  EventLog log;
  CountedEvent* e = CountedEvent::Make(&log);
  // The destroyed queue refuses the event and leaves it with the caller, which is why the same
  // event can be posted to the new queue next.
  EXPECT_EQ(first->PostEvent(&e->base), NS_ERROR_NOT_AVAILABLE);
  ASSERT_EQ(fresh->PostEvent(&e->base), NS_OK);
  ASSERT_EQ(fresh->ProcessPendingEvents(), NS_OK);
  EXPECT_EQ(log.handled.load(), 1);
  ASSERT_EQ(service->DestroyThreadEventQueue(), NS_OK);
}

TEST(EventQueueServiceTest, EveryInstanceSeesTheSameQueues) {
  nsCOMPtr<nsIEventQueueService> service = ovtest::EventQueueService();
  nsresult rv = NS_ERROR_FAILURE;
  // The worker registers its queue through the service it gets by do_GetService; the object
  // created here must find that same queue, so the registrations cannot belong to one instance.
  nsCOMPtr<nsIEventQueueService> other = do_CreateInstance(NS_EVENTQUEUESERVICE_CONTRACTID, &rv);
  ASSERT_EQ(rv, NS_OK);
  ASSERT_TRUE(service && other);
  QueueThread worker;
  nsCOMPtr<nsIEventQueue> q;
  ASSERT_EQ(other->GetThreadEventQueue(worker.Thread(), getter_AddRefs(q)), NS_OK);
  EXPECT_EQ(q.get(), worker.Queue());
}

TEST(MainThreadTest, TheThreadThatStartedThePlatformIsMain) {
  EXPECT_EQ(NS_GetMainThread(), PR_GetCurrentThread());
  EXPECT_TRUE(NS_IsMainThread());
  EXPECT_TRUE(nsIThread::IsMainThread());
  // Starts true, so the false must be written by the other thread; the join makes that write
  // visible here.
  bool onWorker = true;
  std::thread([&] { onWorker = NS_IsMainThread(); }).join();
  EXPECT_FALSE(onWorker);
}

}  // namespace
