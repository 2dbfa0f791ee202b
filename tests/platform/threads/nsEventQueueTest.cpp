/*
 * Exercises an event queue from both sides: threads that post, and the owning thread that waits,
 * handles, drains or revokes. OwnQueueTest makes the test thread the owner, so a test serves the
 * queue itself, while other tests let a QueueThread run the event loop. The counters in an
 * EventLog tell whether events were handled, destroyed or run on the wrong thread. One ownership
 * rule runs through the tests: an accepted asynchronous post hands the event to the queue, while a
 * refused or a synchronous post leaves it with the caller, who must destroy it.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ThreadsTestSupport.h"
#include "nsIEventQueue.h"

using ovtest::CountedEvent;
using ovtest::EventLog;
using ovtest::QueueThread;

namespace {

// The calling thread's queue, made for the test and destroyed after it.
class OwnQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mService = ovtest::EventQueueService();
    ASSERT_TRUE(mService);
    ASSERT_EQ(mService->CreateThreadEventQueue(), NS_OK);
    ASSERT_EQ(mService->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(mQueue)), NS_OK);
    mLog.expectedThread = PR_GetCurrentThread();
  }
  void TearDown() override {
    // TearDown runs even when an assertion in SetUp failed, so the service can be null here.
    if (mService) mService->DestroyThreadEventQueue();
  }
  nsCOMPtr<nsIEventQueueService> mService;
  nsCOMPtr<nsIEventQueue> mQueue;
  // Events still queued at the end report here when TearDown destroys the queue, so this log has
  // to outlive the test body.
  EventLog mLog;
};

TEST_F(OwnQueueTest, EventsFromEightThreadsRunOnTheOwnerInPerSenderOrder) {
  constexpr int kSenders = 8;
  constexpr int kPerSender = 2000;
  // Starting at -1 makes 0 the first number expected from each sender. If 2 arrived while the last
  // was 0, it would count as out of order because 2 is not 0 + 1.
  std::vector<int> lastSeq(kSenders, -1);
  int outOfOrder = 0;
  // Holds the senders back until all of them have been created, so that their posts overlap.
  std::atomic<bool> go{false};
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kPerSender; ++i) {
        CountedEvent* e = CountedEvent::Make(&mLog, nullptr, s, i);
        // Only the owner thread touches lastSeq, from the handler.
        e->work = [&](CountedEvent* ev) {
          if (ev->seq != lastSeq[ev->sender] + 1) ++outOfOrder;
          lastSeq[ev->sender] = ev->seq;
        };
        ASSERT_EQ(mQueue->PostEvent(&e->base), NS_OK);
      }
    });
  }
  go = true;
  // Serve the queue while the senders post: both the blocking and the
  // batch way of handling.
  int rounds = 0;
  // While fewer than 8 * 2000 = 16000 events are handled, another one is queued or still to be
  // posted, so the blocking wait in the odd rounds returns. The even rounds take whatever is
  // pending, which may be nothing.
  while (mLog.handled.load() < kSenders * kPerSender) {
    if (++rounds % 2) {
      PLEvent* e = nullptr;
      ASSERT_EQ(mQueue->WaitForEvent(&e), NS_OK);
      ASSERT_EQ(mQueue->HandleEvent(e), NS_OK);
    } else {
      ASSERT_EQ(mQueue->ProcessPendingEvents(), NS_OK);
    }
  }
  for (auto& t : senders) t.join();
  EXPECT_EQ(outOfOrder, 0);
  EXPECT_EQ(mLog.wrongThread.load(), 0);
  // HandleEvent and ProcessPendingEvents also destroy what they handle, so this count matches
  // although the test destroys nothing itself.
  EXPECT_EQ(mLog.destroyed.load(), kSenders * kPerSender);
  for (int s = 0; s < kSenders; ++s) EXPECT_EQ(lastSeq[s], kPerSender - 1) << "sender " << s;
  PRBool pending = PR_TRUE;
  ASSERT_EQ(mQueue->PendingEvents(&pending), NS_OK);
  EXPECT_FALSE(pending);
}

TEST_F(OwnQueueTest, StoppedQueueRefusesEventsButHandsOutQueuedOnes) {
  CountedEvent* before = CountedEvent::Make(&mLog);
  ASSERT_EQ(mQueue->PostEvent(&before->base), NS_OK);
  ASSERT_EQ(mQueue->StopAcceptingEvents(), NS_OK);

  CountedEvent* refused = CountedEvent::Make(&mLog);
  EXPECT_EQ(mQueue->PostEvent(&refused->base), NS_ERROR_NOT_AVAILABLE);
  // Refused means still the caller's: nothing ran or destroyed it.
  EXPECT_EQ(mLog.destroyed.load(), 0);
  // A link that is still null shows that the refused event was not left chained to the queue.
  EXPECT_EQ(refused->base.link, nullptr);

  void* result = nullptr;
  // On the owner thread an open queue would run this event at once, so a handled count of 0 shows
  // that the stop applies to synchronous posts too.
  EXPECT_EQ(mQueue->PostSynchronousEvent(&refused->base, &result), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(mLog.handled.load(), 0);

  PLEvent* e = nullptr;
  ASSERT_EQ(mQueue->WaitForEvent(&e), NS_OK);
  EXPECT_EQ(e, &before->base);
  mQueue->HandleEvent(e);
  // Stopped and empty: waiting fails instead of blocking forever.
  EXPECT_EQ(mQueue->WaitForEvent(&e), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(e, nullptr);
  // With nothing queued and nothing more accepted, the loop ends at once, and that counts as
  // success.
  EXPECT_EQ(mQueue->EventLoop(), NS_OK);
  EXPECT_EQ(mLog.handled.load(), 1);

  PL_DestroyEvent(&refused->base);
  // One is the queued event, destroyed by HandleEvent, and the other is the refused event,
  // destroyed just above.
  EXPECT_EQ(mLog.destroyed.load(), 2);
}

TEST(EventQueueTest, WaitingOwnerWakesWhenTheQueueStops) {
  QueueThread worker;
  // Declared after the worker and so destroyed before it; the explicit Stop below ends the worker
  // while the log still exists.
  EventLog log;
  for (int i = 0; i < 50; ++i) {
    CountedEvent* e = CountedEvent::Make(&log);
    ASSERT_EQ(worker.Queue()->PostEvent(&e->base), NS_OK);
  }
  // The worker sits in EventLoop; stopping must end the loop after the
  // queued events, which are all handled.
  worker.Stop();
  // Stop has joined the worker, so both counters are final when they are read.
  EXPECT_EQ(log.handled.load(), 50);
  EXPECT_EQ(log.destroyed.load(), 50);
}

// Ways a queue goes away with events still in it.
enum class QueueEnd { DestroyThreadEventQueue, ThreadExitsWithQueue };

// The parameter picks how the owner's queue ends; the expected counts are the same either way.
class DyingQueueTest : public ::testing::TestWithParam<QueueEnd> {};

TEST_P(DyingQueueTest, DestroysPendingEventsUnhandledOnceEach) {
  constexpr int kEvents = 100;
  EventLog log;
  nsCOMPtr<nsIEventQueue> queue;
  std::mutex m;
  std::condition_variable cv;
  // 0 at the start, 1 once the owner has published its queue, 2 once the events are posted and the
  // owner may end. It is guarded by m.
  int stage = 0;
  std::thread owner([&] {
    nsCOMPtr<nsIEventQueueService> service = ovtest::EventQueueService();
    ASSERT_EQ(service->CreateThreadEventQueue(), NS_OK);
    {
      std::lock_guard<std::mutex> lock(m);
      ASSERT_EQ(service->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue)), NS_OK);
      stage = 1;
    }
    cv.notify_all();
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return stage == 2; });
    // In the other case the thread simply returns with its queue still registered, and thread exit
    // has to clean up.
    if (GetParam() == QueueEnd::DestroyThreadEventQueue) {
      EXPECT_EQ(service->DestroyThreadEventQueue(), NS_OK);
      // The first call removed the thread's queue, so the second finds none.
      EXPECT_EQ(service->DestroyThreadEventQueue(), NS_ERROR_NOT_AVAILABLE);
    }
  });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return stage == 1; });
  }
  for (int i = 0; i < kEvents; ++i) {
    CountedEvent* e = CountedEvent::Make(&log);
    ASSERT_EQ(queue->PostEvent(&e->base), NS_OK);
  }
  {
    std::lock_guard<std::mutex> lock(m);
    stage = 2;
  }
  cv.notify_all();
  // The counts are read only after the join, because in the exit case the events are destroyed
  // while the thread is ending.
  owner.join();
  EXPECT_EQ(log.handled.load(), 0);
  EXPECT_EQ(log.destroyed.load(), kEvents);

  // We still hold the queue, but nobody will serve it: it refuses.
  CountedEvent* late = CountedEvent::Make(&log);
  EXPECT_EQ(queue->PostEvent(&late->base), NS_ERROR_NOT_AVAILABLE);
  PL_DestroyEvent(&late->base);
  // Dropping our reference must not destroy an event again: 100 from the queue and the late one
  // make 101.
  queue = nullptr;
  EXPECT_EQ(log.destroyed.load(), kEvents + 1);
}

INSTANTIATE_TEST_SUITE_P(Ends, DyingQueueTest,
                         ::testing::Values(QueueEnd::DestroyThreadEventQueue, QueueEnd::ThreadExitsWithQueue));

TEST_F(OwnQueueTest, RevokeDestroysOnlyThatOwnersEventsUnhandled) {
  // Only the addresses of these matter; they are the owner keys that RevokeEvents compares.
  int ownerA = 0, ownerB = 0;
  EventLog logA, logB;
  std::vector<int> order;
  for (int i = 0; i < 10; ++i) {
    // Owner A gets 0, 3, 6 and 9, which are the head, the tail and two events in the middle. Owner
    // B gets the other six.
    bool a = i % 3 == 0;
    CountedEvent* e = CountedEvent::Make(a ? &logA : &logB, a ? &ownerA : &ownerB, 0, i);
    e->work = [&](CountedEvent* ev) { order.push_back(ev->seq); };
    ASSERT_EQ(mQueue->PostEvent(&e->base), NS_OK);
  }
  ASSERT_EQ(mQueue->RevokeEvents(&ownerA), NS_OK);
  EXPECT_EQ(logA.destroyed.load(), 4);
  EXPECT_EQ(logB.destroyed.load(), 0);

  // The queue is still sound after unlinking from head, middle and tail.
  CountedEvent* tail = CountedEvent::Make(&logB, &ownerB, 0, 10);
  tail->work = [&](CountedEvent* ev) { order.push_back(ev->seq); };
  ASSERT_EQ(mQueue->PostEvent(&tail->base), NS_OK);
  ASSERT_EQ(mQueue->ProcessPendingEvents(), NS_OK);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 4, 5, 7, 8, 10}));
  EXPECT_EQ(logA.handled.load(), 0);
  // Six events of owner B survived the revoke, and the tail posted afterwards makes seven.
  EXPECT_EQ(logB.handled.load(), 7);
  EXPECT_EQ(logB.destroyed.load(), 7);
}

TEST_F(OwnQueueTest, RevokeFromAHandlerStopsEventsAlreadyQueuedInTheSamePass) {
  int owner = 0;
  EventLog revokedLog;
  CountedEvent* first = CountedEvent::Make(&mLog);
  // This runs while the three later events wait in the same pass, so the pass must notice that
  // they are gone before it reaches them.
  first->work = [&](CountedEvent*) { mQueue->RevokeEvents(&owner); };
  ASSERT_EQ(mQueue->PostEvent(&first->base), NS_OK);
  for (int i = 0; i < 3; ++i) {
    CountedEvent* e = CountedEvent::Make(&revokedLog, &owner);
    ASSERT_EQ(mQueue->PostEvent(&e->base), NS_OK);
  }
  ASSERT_EQ(mQueue->ProcessPendingEvents(), NS_OK);
  EXPECT_EQ(revokedLog.handled.load(), 0);
  EXPECT_EQ(revokedLog.destroyed.load(), 3);
}

TEST_F(OwnQueueTest, ProcessPendingEventsLeavesEventsPostedByHandlersForTheNextPass) {
  // A handler that reposts itself would otherwise keep one pass going forever.
  int reposts = 0;
  // Captures itself by reference so that it can put a copy of itself into each next event.
  std::function<void(CountedEvent*)> again = [&](CountedEvent*) {
    ++reposts;
    CountedEvent* next = CountedEvent::Make(&mLog);
    next->work = again;
    ASSERT_EQ(mQueue->PostEvent(&next->base), NS_OK);
  };
  CountedEvent* e = CountedEvent::Make(&mLog);
  e->work = again;
  ASSERT_EQ(mQueue->PostEvent(&e->base), NS_OK);
  ASSERT_EQ(mQueue->ProcessPendingEvents(), NS_OK);
  // The pass stops at the events that were queued when it began, so each pass adds exactly one
  // repost: 1 after the first, 2 after the second.
  EXPECT_EQ(reposts, 1);
  ASSERT_EQ(mQueue->ProcessPendingEvents(), NS_OK);
  EXPECT_EQ(reposts, 2);
  PRBool available = PR_FALSE;
  ASSERT_EQ(mQueue->EventAvailable(&available), NS_OK);
  EXPECT_TRUE(available);
  // The last repost was made with a null owner and is still queued; revoking for that owner
  // removes it.
  mQueue->RevokeEvents(nullptr);
}

TEST(EventQueueTest, HandlingCallsFailOffTheOwnerThread) {
  QueueThread worker;
  nsIEventQueue* queue = worker.Queue();
  PLEvent* e = nullptr;
  // The test thread is not the owner, so these calls must fail at once; the loop and the wait
  // could otherwise block here.
  EXPECT_EQ(queue->ProcessPendingEvents(), NS_ERROR_FAILURE);
  EXPECT_EQ(queue->EventLoop(), NS_ERROR_FAILURE);
  EXPECT_EQ(queue->GetEvent(&e), NS_ERROR_FAILURE);
  EXPECT_EQ(queue->WaitForEvent(&e), NS_ERROR_FAILURE);
  PRBool on = PR_TRUE;
  ASSERT_EQ(queue->IsOnCurrentThread(&on), NS_OK);
  EXPECT_FALSE(on);
  PRThread* owner = nullptr;
  ASSERT_EQ(queue->GetOwningThread(&owner), NS_OK);
  EXPECT_EQ(owner, worker.Thread());

  // And the owner sees itself.
  EventLog log;
  PRBool seenOnOwner = PR_FALSE;
  CountedEvent* probe = CountedEvent::Make(&log);
  // Written on the worker, and read here only after the synchronous post has returned.
  probe->work = [&](CountedEvent*) { queue->IsOnCurrentThread(&seenOnOwner); };
  ASSERT_EQ(queue->PostSynchronousEvent(&probe->base, nullptr), NS_OK);
  PL_DestroyEvent(&probe->base);
  EXPECT_TRUE(seenOnOwner);
}

TEST(EventQueueTest, NativeAndMonitoredQueues) {
  for (bool monitored : {false, true}) {
    QueueThread worker(monitored);
    PRBool native = PR_FALSE;
    ASSERT_EQ(worker.Queue()->IsQueueNative(&native), NS_OK);
    // PRBool is an integer type, so it is cast before the comparison. A plain queue must report
    // native, a monitored one must not.
    EXPECT_EQ(bool(native), !monitored);
  }
}

TEST(EventQueueTest, SynchronousEventFromAnotherThreadRunsOnTheOwnerAndReturnsItsResult) {
  QueueThread worker;
  EventLog log;
  log.expectedThread = worker.Thread();
  // Events queued before it run before it.
  std::atomic<int> before{0};
  for (int i = 0; i < 20; ++i) {
    CountedEvent* e = CountedEvent::Make(&log);
    e->work = [&](CountedEvent*) { before++; };
    ASSERT_EQ(worker.Queue()->PostEvent(&e->base), NS_OK);
  }
  // Still -1 at the end if the handler never ran, which 0 could not tell apart from running too
  // early.
  int seenBefore = -1;
  CountedEvent* sync = CountedEvent::Make(&log);
  sync->work = [&](CountedEvent*) { seenBefore = before.load(); };
  void* result = nullptr;
  ASSERT_EQ(worker.Queue()->PostSynchronousEvent(&sync->base, &result), NS_OK);
  EXPECT_EQ(result, sync);  // the handler returns its event
  // Events run in the order they were posted, so the handler has to see all 20 increments.
  EXPECT_EQ(seenBefore, 20);
  EXPECT_EQ(log.wrongThread.load(), 0);
  // Still ours: handled, not destroyed.
  EXPECT_EQ(log.handled.load(), 21);
  EXPECT_EQ(log.destroyed.load(), 20);
  PL_DestroyEvent(&sync->base);
  EXPECT_EQ(log.destroyed.load(), 21);
}

TEST_F(OwnQueueTest, SynchronousEventOnTheOwnerThreadRunsAtOnce) {
  // A separate log, so that the event being overtaken can be counted apart from the synchronous
  // one.
  EventLog queued;
  CountedEvent* pending = CountedEvent::Make(&queued);
  ASSERT_EQ(mQueue->PostEvent(&pending->base), NS_OK);
  CountedEvent* sync = CountedEvent::Make(&mLog);
  void* result = nullptr;
  ASSERT_EQ(mQueue->PostSynchronousEvent(&sync->base, &result), NS_OK);
  EXPECT_EQ(result, sync);
  EXPECT_EQ(mLog.handled.load(), 1);
  EXPECT_EQ(queued.handled.load(), 0);
  PL_DestroyEvent(&sync->base);
  // The waiting event reports to a log local to this test, so it has to run before the test
  // returns.
  ASSERT_EQ(mQueue->ProcessPendingEvents(), NS_OK);
  EXPECT_EQ(queued.handled.load(), 1);
}

TEST_F(OwnQueueTest, SynchronousCallsBetweenTwoThreadsDoNotDeadlock) {
  // We call the worker synchronously; its handler calls us back
  // synchronously. We must serve our own queue while we wait.
  QueueThread worker;
  EventLog log;
  PRThread* callbackThread = nullptr;
  CountedEvent* outer = CountedEvent::Make(&log);
  outer->work = [&](CountedEvent*) {
    CountedEvent* back = CountedEvent::Make(&log);
    back->work = [&](CountedEvent*) { callbackThread = PR_GetCurrentThread(); };
    // This runs on the worker, which now blocks until the test thread has run the event, while the
    // test thread is itself still inside the outer post.
    EXPECT_EQ(mQueue->PostSynchronousEvent(&back->base, nullptr), NS_OK);
    PL_DestroyEvent(&back->base);
  };
  ASSERT_EQ(worker.Queue()->PostSynchronousEvent(&outer->base, nullptr), NS_OK);
  PL_DestroyEvent(&outer->base);
  EXPECT_EQ(callbackThread, PR_GetCurrentThread());
  EXPECT_EQ(log.handled.load(), 2);
  EXPECT_EQ(log.destroyed.load(), 2);
}

TEST(EventQueueTest, SynchronousEventDroppedBeforeItRunsFailsWithAbort) {
  // The owner revokes the waiting call instead of running it.
  QueueThread worker;
  EventLog log;
  int owner = 0;
  std::mutex m;
  std::condition_variable cv;
  bool blocking = false, release = false;
  // Keeps the worker busy inside a handler, so the synchronous event can be queued but cannot run
  // before release is set.
  CountedEvent* gate = CountedEvent::Make(&log);
  gate->work = [&](CountedEvent*) {
    std::unique_lock<std::mutex> lock(m);
    blocking = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    // Only the synchronous event was made with this owner, so nothing else is dropped.
    worker.Queue()->RevokeEvents(&owner);
  };
  ASSERT_EQ(worker.Queue()->PostEvent(&gate->base), NS_OK);
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return blocking; });
  }
  CountedEvent* sync = CountedEvent::Make(&log, &owner);
  nsresult rv = NS_OK;
  // The post blocks until its event is run or dropped, so it needs a thread of its own; rv is read
  // after that thread is joined.
  std::thread caller([&] { rv = worker.Queue()->PostSynchronousEvent(&sync->base, nullptr); });
  // The call is queued behind the gate; let the gate revoke it.
  PRBool pending = PR_FALSE;
  // The gate is already off the queue while its handler runs, so pending turns true only when the
  // synchronous event arrives.
  while (!pending) {
    worker.Queue()->PendingEvents(&pending);
    std::this_thread::yield();
  }
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  caller.join();
  EXPECT_EQ(rv, NS_ERROR_ABORT);
  worker.Stop();  // lets the gate's handler finish
  EXPECT_EQ(log.handled.load(), 1);  // the gate only
  // Revoking it woke the caller but left the event with its owner, so the gate and this call make
  // two destroyed events.
  PL_DestroyEvent(&sync->base);
  EXPECT_EQ(log.destroyed.load(), 2);
}

}  // namespace
