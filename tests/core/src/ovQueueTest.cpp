// The plain and the hashed queue, with items served on their own event
// queue threads.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "BagsTestSupport.h"
#include "nsIEventQueue.h"
#include "nsISimpleEnumerator.h"
#include "ovCoreErrors.h"
#include "ovIHashedQueue.h"
#include "ovIHashedQueueItem.h"
#include "ovISimpleQueue.h"

using namespace bagstest;

namespace {

// What the items were told, in the order it reached them.
struct Journal {
  // Guards both vectors. Add() appends to them under one lock, so threads[i] is the thread that
  // events[i] arrived on.
  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<PRThread*> threads;

  void Add(const std::string& aEvent) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(aEvent);
    threads.push_back(PR_GetCurrentThread());
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return events.size();
  }
  // Succeeds at aCount or more, so reaching the count does not rule out extra events; tests
  // compare Events() or Count() afterwards for that. The lock is taken inside Count() on each
  // check and is not held across the wait, which leaves Add() free to run on the item's thread.
  bool WaitForCount(size_t aCount) {
    return WaitFor([&] { return Count() >= aCount; });
  }
};

class TestItem final : public ovIHashedQueueItem {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIQUEUEITEM
  OV_DECL_OVIHASHEDQUEUEITEM

  TestItem(std::string aName, nsIEventQueue* aQueue, Journal* aJournal)
      : mName(std::move(aName)), mKey(mName), mQueue(aQueue), mJournal(aJournal) {}
  // Must stay declared before mKey: members initialise in declaration order, and the constructor
  // copies mKey from mName once the argument has been moved into it.
  std::string mName;
  std::string mKey;
  nsCOMPtr<nsIEventQueue> mQueue;
  // Not owned. The journal has to outlive any call that can still reach the item, which is why the
  // tests clear the queue and stop the thread before the journal goes away.
  Journal* mJournal;
  // A failure code here makes GetEventQueue() fail with that very code, which stands in for an
  // item that cannot be told anything.
  nsresult mQueueAnswer = NS_OK;
  // Removes itself from its queue when activated.
  bool mRemoveWhenActive = false;

 private:
  // Private because the reference count decides the lifetime: the last Release() deletes the item,
  // so tests hold items in nsCOMPtr and never on the stack.
  ~TestItem() = default;
};
NS_IMPL_ISUPPORTS(TestItem, ovIHashedQueueItem, ovIQueueItem)

NS_IMETHODIMP TestItem::EnqueueInto(ovIQueue* aQueue) { return NS_ERROR_NOT_IMPLEMENTED; }
// Records the activation before any removal, so this entry precedes whatever the removal sets off.
// The item does not know which kind of queue holds it, so it asks for both interfaces and uses
// whichever answers.
NS_IMETHODIMP TestItem::OnActivated(ovIQueue* aQueue) {
  mJournal->Add(mName + " activated");
  if (mRemoveWhenActive) {
    nsCOMPtr<ovISimpleQueue> simple = do_QueryInterface(aQueue);
    nsCOMPtr<ovIHashedQueue> hashed = do_QueryInterface(aQueue);
    if (simple) simple->Remove(this);
    if (hashed) hashed->Remove(this);
  }
  return NS_OK;
}
// Writes the reason as eight lower-case hex digits, so NS_ERROR_ABORT reads "80004004" in the
// journal. Eight digits and the terminator fit well within the 16 bytes.
NS_IMETHODIMP TestItem::OnRemoved(ovIQueue* aQueue, nsresult aReason) {
  char code[16];
  snprintf(code, sizeof(code), "%08x", aReason);
  mJournal->Add(mName + " removed " + code);
  return NS_OK;
}
// The configured failure wins over the real queue. On success CopyTo() hands the caller its own
// reference.
NS_IMETHODIMP TestItem::GetEventQueue(nsIEventQueue** aResult) {
  if (NS_FAILED(mQueueAnswer)) return mQueueAnswer;
  return mQueue ? mQueue.CopyTo(aResult) : NS_ERROR_NOT_AVAILABLE;
}
NS_IMETHODIMP TestItem::GetKey(nsACString& aKey) {
  aKey.Assign(mKey.c_str());
  return NS_OK;
}

// Collects the names in enumeration order; a null enumerator gives an empty list. The downcast
// holds only because the tests put nothing but TestItem objects into the queues.
std::vector<std::string> Names(nsISimpleEnumerator* aItems) {
  std::vector<std::string> names;
  PRBool more = PR_FALSE;
  while (aItems && NS_SUCCEEDED(aItems->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> element;
    EXPECT_EQ(aItems->GetNext(getter_AddRefs(element)), NS_OK);
    nsCOMPtr<ovIQueueItem> item = do_QueryInterface(element);
    names.push_back(static_cast<TestItem*>(item.get())->mName);
  }
  return names;
}

// Runs every case on both queues where it applies; the queue under test
// is reached through small adapters so one body serves both.
class QueueTest : public ::testing::TestWithParam<bool> {
 protected:
  // Sets exactly one of mHashed and mSimple. The adapters below choose by testing mHashed, so the
  // other pointer must stay null.
  void SetUp() override {
    if (GetParam())
      mHashed = Create<ovIHashedQueue>(OV_HASHEDQUEUE_CONTRACTID);
    else
      mSimple = Create<ovISimpleQueue>(OV_QUEUE_CONTRACTID);
  }
  // Clears first, while the thread still runs, so anything the queue posts to the items has
  // somewhere to go. Stopping the thread here also ends its use of mJournal before the fixture is
  // destroyed.
  void TearDown() override {
    Queue()->Clear(NS_OK);
    mThread.Stop();
  }
  // The casts give both arms of the conditional the one type ovIQueue*.
  ovIQueue* Queue() { return mHashed ? static_cast<ovIQueue*>(mHashed) : static_cast<ovIQueue*>(mSimple); }
  nsCOMPtr<TestItem> Item(const std::string& aName) { return new TestItem(aName, mThread.Queue(), &mJournal); }
  nsresult Enqueue(TestItem* aItem) { return mHashed ? mHashed->Enqueue(aItem) : mSimple->Enqueue(aItem); }
  nsresult EnqueueNext(TestItem* aItem) { return mHashed ? mHashed->EnqueueNext(aItem) : mSimple->EnqueueNext(aItem); }
  nsresult Remove(TestItem* aItem) { return mHashed ? mHashed->Remove(aItem) : mSimple->Remove(aItem); }
  std::vector<std::string> All() {
    nsCOMPtr<nsISimpleEnumerator> items;
    EXPECT_EQ(Queue()->EnumerateAll(getter_AddRefs(items)), NS_OK);
    return Names(items);
  }
  std::vector<std::string> Active() {
    nsCOMPtr<nsISimpleEnumerator> items;
    EXPECT_EQ(Queue()->EnumerateActive(getter_AddRefs(items)), NS_OK);
    return Names(items);
  }
  PRUint32 Count() {
    PRUint32 count = 0;
    EXPECT_EQ(Queue()->GetCount(&count), NS_OK);
    return count;
  }
  PRUint32 ActiveCount() {
    PRUint32 count = 0;
    EXPECT_EQ(Queue()->GetActiveCount(&count), NS_OK);
    return count;
  }
  // Lets everything posted so far reach the items.
  void Settle() { mThread.Run([] {}); }

  // Members are destroyed in reverse order, so the queues let go of their items before the journal
  // and the thread disappear.
  QueueThread mThread;
  Journal mJournal;
  nsCOMPtr<ovISimpleQueue> mSimple;
  nsCOMPtr<ovIHashedQueue> mHashed;
};

TEST_P(QueueTest, OneActiveAtATimeOnTheItemsThread) {
  auto a = Item("A"), b = Item("B");
  ASSERT_EQ(Enqueue(a), NS_OK);
  ASSERT_EQ(Enqueue(b), NS_OK);
  ASSERT_TRUE(mJournal.WaitForCount(1));
  // The wait above would also pass with two entries. Running behind everything already posted
  // gives a wrongly started B the chance to show up before the exact comparison.
  Settle();
  EXPECT_EQ(mJournal.Events(), (std::vector<std::string>{"A activated"}));
  EXPECT_EQ(mJournal.threads[0], mThread.Thread()) << "told on the item's own queue thread";
  EXPECT_EQ(Active(), (std::vector<std::string>{"A"}));
  // Frees the only slot, so B starts. A plain Remove() leaves no "removed" entry: the journal goes
  // straight from A's activation to B's.
  ASSERT_EQ(Remove(a), NS_OK);
  ASSERT_TRUE(mJournal.WaitForCount(2));
  EXPECT_EQ(mJournal.Events(), (std::vector<std::string>{"A activated", "B activated"}));
  EXPECT_EQ(mJournal.threads[1], mThread.Thread());
  EXPECT_EQ(Remove(a), NS_ERROR_FAILURE) << "A is gone";
  EXPECT_EQ(Count(), 1u);
}

TEST_P(QueueTest, EnqueueNextJumpsTheWaitingItems) {
  auto a = Item("A"), b = Item("B"), c = Item("C"), d = Item("D");
  ASSERT_EQ(Enqueue(a), NS_OK);
  ASSERT_EQ(Enqueue(b), NS_OK);
  ASSERT_EQ(EnqueueNext(c), NS_OK);
  ASSERT_EQ(EnqueueNext(d), NS_OK);
  // The hashed queue keeps EnqueueNext items in their order; the plain one
  // puts each ahead of every waiting item.
  std::vector<std::string> order = GetParam() ? std::vector<std::string>{"A", "C", "D", "B"}
                                              : std::vector<std::string>{"A", "D", "C", "B"};
  EXPECT_EQ(All(), order);
  std::map<std::string, TestItem*> byName{{"A", a}, {"B", b}, {"C", c}, {"D", d}};
  // Each removal of the active item starts the next in that order.
  for (size_t i = 0; i < 3; ++i) {
    // Waits until the item about to be removed has been told. With i = 1, two entries mean
    // order[1] is active, and removing it starts order[2].
    ASSERT_TRUE(mJournal.WaitForCount(i + 1));
    ASSERT_EQ(Remove(byName[order[i]]), NS_OK);
  }
  ASSERT_TRUE(mJournal.WaitForCount(4));
  EXPECT_EQ(mJournal.Events(), (std::vector<std::string>{"A activated", order[1] + " activated",
                                                         order[2] + " activated", "B activated"}));
}

TEST_P(QueueTest, EnqueueNextIntoAnEmptyQueueStartsAtOnce) {
  auto a = Item("A");
  ASSERT_EQ(EnqueueNext(a), NS_OK);
  ASSERT_TRUE(mJournal.WaitForCount(1));
  EXPECT_EQ(mJournal.Events(), (std::vector<std::string>{"A activated"}));
  EXPECT_EQ(ActiveCount(), 1u);
}

TEST_P(QueueTest, CapacityRefusesAndDrops) {
  auto a = Item("A"), b = Item("B"), c = Item("C");
  ASSERT_EQ(Queue()->SetCapacity(2), NS_OK);
  ASSERT_EQ(Enqueue(a), NS_OK);
  ASSERT_EQ(Enqueue(b), NS_OK);
  // The capacity counts active and waiting items together: A is active and B waits, which fills
  // both places, so C is refused by either way in.
  EXPECT_EQ(Enqueue(c), OV_ERROR_QUEUE_FULL);
  EXPECT_EQ(EnqueueNext(c), OV_ERROR_QUEUE_FULL);
  // Shrinking drops items from the back: B goes with a notice, and the active A stays.
  ASSERT_EQ(Queue()->SetCapacity(1), NS_OK);
  ASSERT_TRUE(mJournal.WaitForCount(2));
  EXPECT_EQ(mJournal.Events(), (std::vector<std::string>{"A activated", "B removed 86660002"}));
  EXPECT_EQ(All(), (std::vector<std::string>{"A"}));
  // Minus one lifts the limit but brings nothing back, so the count is still 1 until B is enqueued
  // again.
  ASSERT_EQ(Queue()->SetCapacity(-1), NS_OK);
  EXPECT_EQ(Count(), 1u);
  ASSERT_EQ(Enqueue(b), NS_OK);
  ASSERT_EQ(Enqueue(c), NS_OK);
  EXPECT_EQ(Count(), 3u) << "no limit any more";
  // Dropping the active item makes room in the window too.
  ASSERT_EQ(Queue()->SetCapacity(0), NS_OK);
  EXPECT_EQ(ActiveCount(), 0u);
  ASSERT_TRUE(mJournal.WaitForCount(5));
  // Two entries are from before; the other three come from the drop to zero, again back to front:
  // C, B, then the active A. No waiting item is started on the way.
  EXPECT_EQ(mJournal.Events(), (std::vector<std::string>{"A activated", "B removed 86660002", "C removed 86660002",
                                                         "B removed 86660002", "A removed 86660002"}));
}

TEST_P(QueueTest, PauseHoldsNewItemsUntilResume) {
  auto a = Item("A");
  ASSERT_EQ(Queue()->Pause(), NS_OK);
  ASSERT_EQ(Enqueue(a), NS_OK);
  Settle();
  EXPECT_EQ(mJournal.Count(), 0u);
  EXPECT_EQ(ActiveCount(), 0u);
  ASSERT_EQ(Queue()->Resume(), NS_OK);
  ASSERT_TRUE(mJournal.WaitForCount(1));
  EXPECT_EQ(ActiveCount(), 1u);
}

TEST_P(QueueTest, ClearTellsEveryItemItsReason) {
  auto a = Item("A"), b = Item("B");
  ASSERT_EQ(Enqueue(a), NS_OK);
  ASSERT_EQ(Enqueue(b), NS_OK);
  ASSERT_EQ(Queue()->Clear(NS_ERROR_ABORT), NS_OK);
  // The queue is already empty when Clear() returns, although the items hear of it later on their
  // own thread.
  EXPECT_EQ(Count(), 0u);
  EXPECT_EQ(ActiveCount(), 0u);
  ASSERT_TRUE(mJournal.WaitForCount(3));
  // B never became active, yet it is told of its removal as well. Removing A does not start B in
  // between.
  EXPECT_EQ(mJournal.Events(), (std::vector<std::string>{"A activated", "A removed 80004004", "B removed 80004004"}));
}

TEST_P(QueueTest, MaxActiveOpensAndClosesTheWindow) {
  auto a = Item("A"), b = Item("B"), c = Item("C");
  // A maximum of zero still accepts items; it only keeps them from starting.
  ASSERT_EQ(Queue()->SetMaxActive(0), NS_OK);
  for (auto* item : {a.get(), b.get(), c.get()}) {
    ASSERT_EQ(Enqueue(item), NS_OK);
  }
  Settle();
  EXPECT_EQ(mJournal.Count(), 0u);
  ASSERT_EQ(Queue()->SetMaxActive(2), NS_OK);
  ASSERT_TRUE(mJournal.WaitForCount(2));
  EXPECT_EQ(Active(), (std::vector<std::string>{"A", "B"}));
  // Lowering the maximum stops nobody; C waits until two have gone.
  ASSERT_EQ(Queue()->SetMaxActive(1), NS_OK);
  // Leaves B active, which already meets the new maximum of 1, so C stays waiting. Only removing B
  // as well brings the active count below it.
  ASSERT_EQ(Remove(a), NS_OK);
  Settle();
  EXPECT_EQ(mJournal.Count(), 2u);
  ASSERT_EQ(Remove(b), NS_OK);
  ASSERT_TRUE(mJournal.WaitForCount(3));
  EXPECT_EQ(mJournal.Events().back(), "C activated");
}

TEST_P(QueueTest, ItemsMayRemoveThemselvesFromTheirThread) {
  auto a = Item("A"), b = Item("B");
  // Set before Enqueue(), since the activation may reach the item on the other thread straight
  // away.
  a->mRemoveWhenActive = true;
  ASSERT_EQ(Enqueue(a), NS_OK);
  ASSERT_EQ(Enqueue(b), NS_OK);
  ASSERT_TRUE(mJournal.WaitForCount(2));
  EXPECT_EQ(mJournal.Events(), (std::vector<std::string>{"A activated", "B activated"}));
  EXPECT_EQ(All(), (std::vector<std::string>{"B"}));
}

// An item that cannot be told leaves the queue; the items its pass took
// behind it still start, so the window keeps no dead slot.
TEST_P(QueueTest, AFailedActivationLosesNoSlot) {
  auto a = Item("A"), bad = Item("bad"), c = Item("C"), d = Item("D");
  bad->mQueueAnswer = NS_ERROR_UNEXPECTED;
  ASSERT_EQ(Queue()->SetMaxActive(3), NS_OK);
  // Holding the queue while it fills makes one Resume() start them all: with three slots it faces
  // A, bad and C first, and D can take the place that bad gives up.
  ASSERT_EQ(Queue()->Pause(), NS_OK);
  for (auto* item : {a.get(), bad.get(), c.get(), d.get()}) {
    ASSERT_EQ(Enqueue(item), NS_OK);
  }
  // Resume() reports the failing item's own code even though the other items did start.
  EXPECT_EQ(Queue()->Resume(), NS_ERROR_UNEXPECTED);
  ASSERT_TRUE(mJournal.WaitForCount(3));
  Settle();
  EXPECT_EQ(mJournal.Events(), (std::vector<std::string>{"A activated", "C activated", "D activated"}));
  EXPECT_EQ(All(), (std::vector<std::string>{"A", "C", "D"}));
  EXPECT_EQ(ActiveCount(), 3u);
  EXPECT_FALSE(LoggedLines("queue", "cannot activate queue item").empty());

  // An item whose thread no longer takes events fails the same way.
  QueueThread gone;
  gone.Stop();
  nsCOMPtr<TestItem> stranded = new TestItem("stranded", gone.Queue(), &mJournal);
  auto e = Item("E");
  // Leaves C and D active, so one of the three slots is open. The stranded item is first in line
  // for it, and E must get it after that fails.
  ASSERT_EQ(Remove(a), NS_OK);
  ASSERT_EQ(Queue()->Pause(), NS_OK);
  ASSERT_EQ(Enqueue(stranded), NS_OK);
  ASSERT_EQ(Enqueue(e), NS_OK);
  EXPECT_TRUE(NS_FAILED(Queue()->Resume()));
  ASSERT_TRUE(mJournal.WaitForCount(4));
  EXPECT_EQ(mJournal.Events().back(), "E activated");
  EXPECT_EQ(All(), (std::vector<std::string>{"C", "D", "E"}));
}

TEST_P(QueueTest, DoubleEnqueue) {
  auto a = Item("A");
  ASSERT_EQ(Enqueue(a), NS_OK);
  // The hashed queue takes the very item again as a no-op.
  EXPECT_EQ(Enqueue(a), GetParam() ? NS_OK : NS_ERROR_FAILURE);
  EXPECT_EQ(EnqueueNext(a), GetParam() ? NS_OK : NS_ERROR_FAILURE);
  EXPECT_EQ(Count(), 1u);
  // Never enqueued, so there is nothing to remove.
  auto stranger = Item("stranger");
  EXPECT_EQ(Remove(stranger), NS_ERROR_FAILURE);
}

// The lambda names the runs, giving for instance BothQueues/QueueTest.DoubleEnqueue/Plain for
// false and /Hashed for true.
INSTANTIATE_TEST_SUITE_P(BothQueues, QueueTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& aInfo) { return aInfo.param ? "Hashed" : "Plain"; });

TEST(HashedQueueTest, KeysIdentifyItems) {
  QueueThread thread;
  Journal journal;
  nsCOMPtr<ovIHashedQueue> queue = Create<ovIHashedQueue>(OV_HASHEDQUEUE_CONTRACTID);
  nsCOMPtr<TestItem> a = new TestItem("A", thread.Queue(), &journal);
  nsCOMPtr<TestItem> twin = new TestItem("twin", thread.Queue(), &journal);
  // Changed before the item is enqueued; only the key collides with A, the object stays a
  // different one.
  twin->mKey = "A";
  ASSERT_EQ(queue->Enqueue(a), NS_OK);
  // A different object under a taken key is an error, unlike enqueueing the same object twice,
  // which the hashed queue accepts as a no-op.
  EXPECT_EQ(queue->Enqueue(twin), NS_ERROR_FAILURE);
  EXPECT_EQ(queue->Remove(twin), NS_ERROR_FAILURE) << "another item under the same key";
  nsCOMPtr<nsISupports> found;
  ASSERT_EQ(queue->Contains(nsCString("A"), getter_AddRefs(found)), NS_OK);
  nsCOMPtr<nsISupports> identity = do_QueryInterface(static_cast<ovIHashedQueueItem*>(a.get()));
  EXPECT_TRUE(SameCOMIdentity(found, identity));
  EXPECT_EQ(queue->Contains(nsCString("B"), getter_AddRefs(found)), NS_ERROR_NOT_AVAILABLE);
  // The pointer held A from the lookup above; a miss has to leave it empty.
  EXPECT_FALSE(found);
  ASSERT_EQ(queue->Remove(a), NS_OK);
  EXPECT_EQ(queue->Contains(nsCString("A"), getter_AddRefs(found)), NS_ERROR_NOT_AVAILABLE);
  ASSERT_EQ(queue->Enqueue(twin), NS_OK) << "the key is free again";
  // Same order as in the fixture: empty the queue, then stop the thread, both before the local
  // journal that the items point to goes out of scope.
  queue->Clear(NS_OK);
  thread.Stop();
}

}  // namespace
