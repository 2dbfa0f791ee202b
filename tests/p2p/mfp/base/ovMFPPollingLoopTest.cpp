// The polling loop over light-weight ports of a running service's engine
// instance: each item is a port of the test's, made readable by datagrams
// from another port. Control messages before Start and after the end,
// waits replacing each other, each event once, a time-to-live ending on
// time also while other entries keep the poll busy, a close dropping an
// undelivered event, garbled control datagrams ending the loop, and
// senders racing the loop's end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "MFPBaseWorld.h"
#include "MFPCryptoWorld.h"
#include "MFPRefusingDoubles.h"
#include "nsISupportsImpl.h"
#include "ovIMFPSocketWrapper.h"
#include "ovModuleTestSupport.h"
#include "p2p/mfp/base/ovMFPPollingLoop.h"

// Runs ovMFPPollingLoop against a started service, with PortItem standing for one polled port and
// Listener for the receiver of the loop's own events. A test asks for a wait, makes the item's
// port readable with a datagram from the fixture's sender, and the loop answers through the item's
// callbacks. Those callbacks store what they are told under a mutex or in atomics, and the test
// thread waits on that record. The fixture calls Init but leaves Start to each test, and it ends
// the loop before it closes the sender and shuts the service down.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using namespace mfpbase;
using Clock = std::chrono::steady_clock;

// A pollable item over a light-weight port: records what the loop tells
// it; optionally drains its port and asks again on every readable event.
class PortItem final : public RefusingPollableItem {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIMFPPOLLABLEITEM

  PortItem(MFP_instance_h aInstance, int aNumber) : mInstance(aInstance) {
    mId = MFP_lwm_port_open(aInstance, aNumber, 1 << 20);
  }
  int Id() const { return mId; }
  // Asks the engine for the number instead of keeping the constructor's argument. Senders address
  // a port by this number, while polling, receiving and closing go by the id.
  int Number() const { return MFP_id_port_number(mInstance, mId, 0); }

  // Set before the item is registered; cleared while the loop runs.
  void Rearm(ovIMFPPollingLoop* aLoop) {
    // The pointer is stored before the flag, so a callback that sees the flag set finds the loop
    // in place. A null argument clears only the flag and leaves the pointer, because a callback
    // already past the check may still be using it.
    if (aLoop) mRearm = aLoop;
    mRearmOn = aLoop != nullptr;
  }

  std::vector<int> Events() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEvents;
  }
  // Counts events since the item was made, not new ones: a test that has seen two waits for 3.
  // Events that came before the call count too, and false means kWaitMs ran out.
  bool WaitEvents(size_t aCount) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return mEvents.size() >= aCount; });
  }
  // Meaningful only after WaitEvents(1) has succeeded; before that it is the clock's epoch.
  Clock::time_point FirstEventAt() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mFirstEventAt;
  }
  int Added() const { return mAdded; }
  int Removed() const { return mRemoved; }
  int Destroyed() const { return mDestroyed; }
  PRUint8 Polling() const { return mPolling; }
  int Fired() const { return mFired; }

  // Of the socket side, the id and Destroy are what the loop uses.
  NS_IMETHOD Destroy() override {
    // Only counts the call. The port stays open until the destructor, so a test can still question
    // an item the loop has destroyed.
    ++mDestroyed;
    return NS_OK;
  }
  NS_IMETHOD GetID(PRInt16* aID) override {
    *aID = PRInt16(mId);
    return NS_OK;
  }

 private:
  // Closing needs the engine instance, so the last reference must go before the service shuts
  // down. The tests hold their items in locals, which are released before TearDown runs.
  ~PortItem() {
    if (mId >= 0) MFP_lwm_port_close(mInstance, mId);
  }
  MFP_instance_h mInstance;
  int mId = -1;
  std::atomic<bool> mRegistered{false};
  std::atomic<int> mAdded{0}, mRemoved{0}, mDestroyed{0}, mFired{0};
  std::atomic<PRUint8> mPolling{0};
  nsCOMPtr<ovIMFPPollingLoop> mRearm;
  std::atomic<bool> mRearmOn{false};
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<int> mEvents;
  Clock::time_point mFirstEventAt;
};

NS_IMPL_ISUPPORTS(PortItem, ovIMFPSocketWrapper, ovISocketWrapper, ovIMFPPollableItem)

NS_IMETHODIMP PortItem::OnPollEvent(PRUint8 aEvents) {
  // Counted ahead of the rearm branch, which returns without recording: a busy item shows its
  // activity in Fired() while its Events() stays as it was.
  ++mFired;
  if (mRearmOn && (aEvents & MFP_POLLIN)) {
    // Busy: take some of what came and ask again at once. Bounded: a sender
    // faster than this drain (as under TSan) would keep it here for good.
    char buffer[64];
    for (int taken = 0; taken < 64 && MFP_lwm_pending(mInstance, mId) >= 0; ++taken)
      MFP_lwm_recvfrom(mInstance, mId, buffer, sizeof(buffer), nullptr, nullptr, nullptr);
    // An event is reported once per wait, so without this new request the item would fire a single
    // time and then fall silent. Datagrams the bounded drain left behind make the port readable
    // again straight away.
    mRearm->AsyncWait(this, MFP_POLLIN | MFP_POLLEXCEPTION, 0);
    return NS_OK;
  }
  std::lock_guard<std::mutex> lock(mMutex);
  if (mEvents.empty()) mFirstEventAt = Clock::now();
  // A mask of 0 is stored like the others; it is how a cancelled wait shows up in the expected
  // lists.
  mEvents.push_back(aEvents);
  mChanged.notify_all();
  return NS_OK;
}
NS_IMETHODIMP PortItem::OnPolling(PRUint8 aEvents) {
  // Keeps just the latest mask, that is, what the loop still polls for on this item after an event
  // has been delivered or a wait replaced.
  mPolling = aEvents;
  return NS_OK;
}
NS_IMETHODIMP PortItem::OnRegistrationChanged(PRBool aAdded) {
  if (aAdded) ++mAdded; else ++mRemoved;
  mRegistered = aAdded != PR_FALSE;
  return NS_OK;
}
NS_IMETHODIMP PortItem::IsRegisteredInLoop(PRBool* aRegistered) {
  *aRegistered = mRegistered ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

// Keeps the codes in order of arrival, so that a test can compare the whole sequence and notice a
// repeated or misplaced event. The lock is needed because the loop's end is reported while the
// test thread may be reading.
class Listener final : public ovIMFPPollingLoopListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnLoopEvent(ovIMFPPollingLoop*, PRUint32 aCode) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mCodes.push_back(aCode);
    return NS_OK;
  }
  std::vector<PRUint32> Codes() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCodes;
  }

 private:
  ~Listener() = default;
  std::mutex mMutex;
  std::vector<PRUint32> mCodes;
};
NS_IMPL_ISUPPORTS(Listener, ovIMFPPollingLoopListener)

class MFPPollingLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mfpcrypto::World::Get().Ready());
    mService = StartedService(StartupConfig(35000));
    ASSERT_TRUE(mService);
    ASSERT_EQ(mService->GetMFPInstance(&mInstance), NS_OK);
    // Number 0 asks for no particular port; the sender is used by its id alone, so its number
    // never matters.
    mSender = MFP_lwm_port_open(mInstance, 0, 0);
    ASSERT_GE(mSender, 0);
    mListener = new Listener();
    mLoop = new ovMFPPollingLoop();
    ASSERT_EQ(mLoop->Init(mService, mListener), NS_OK);
  }
  // Also runs when SetUp stopped at a failed assertion, hence the check on each member. The loop
  // goes first because it polls ports of the instance, and the instance belongs to the service.
  void TearDown() override {
    if (mLoop) mLoop->Shutdown();
    if (mInstance && mSender >= 0) MFP_lwm_port_close(mInstance, mSender);
    if (mService) mService->Shutdown();
  }
  nsRefPtr<PortItem> Item(int aNumber) {
    nsRefPtr<PortItem> item = new PortItem(mInstance, aNumber);
    EXPECT_GE(item->Id(), 0);
    return item;
  }
  // The assertion leaves only this helper, so after a failed send the calling test carries on to
  // its next wait.
  void Poke(PortItem* aItem, const char* aText = "x") {
    ASSERT_EQ(MFP_lwm_sendto(mInstance, mSender, aText, int(strlen(aText)), nullptr, 0, aItem->Number()),
              int(strlen(aText)));
  }
  // Starts from false, so a GetState that fails without writing reads as not looping.
  bool Looping() {
    nsresult result = NS_OK;
    PRBool looping = PR_FALSE;
    mLoop->GetState(&result, &looping);
    return looping;
  }

  nsRefPtr<ovMFPService> mService;
  MFP_instance_h mInstance = nullptr;
  int mSender = -1;
  nsRefPtr<Listener> mListener;
  nsRefPtr<ovMFPPollingLoop> mLoop;
};

TEST_F(MFPPollingLoop, RequestsOutsideTheRunAreRefused) {
  nsRefPtr<PortItem> item = Item(40001);
  // Starts at a value the loop should not report, so the 0 below shows that the call really wrote
  // it.
  PRUint32 count = 9;
  ASSERT_EQ(mLoop->GetNumOpenedPolls(&count), NS_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(mLoop->GetNumOpenedPolls(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(mLoop->AsyncWait(item, MFP_POLLIN, 0), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(mLoop->Close(item), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(mLoop->CancelWait(item), NS_ERROR_NOT_INITIALIZED);
  // The loop is not running here either, yet the answer is the null pointer error: arguments are
  // checked before the state.
  EXPECT_EQ(mLoop->AsyncWait(nullptr, MFP_POLLIN, 0), NS_ERROR_NULL_POINTER);
  ASSERT_EQ(mLoop->Start(), NS_OK);
  EXPECT_EQ(mLoop->Start(), NS_ERROR_IN_PROGRESS);
  EXPECT_EQ(mLoop->CancelWait(item), NS_ERROR_FAILURE);  // not registered
  nsresult result = NS_ERROR_FAILURE;
  ASSERT_EQ(mLoop->Stop(&result), NS_OK);
  EXPECT_EQ(result, NS_OK);
  EXPECT_FALSE(Looping());
  EXPECT_EQ(mLoop->AsyncWait(item, MFP_POLLIN, 0), NS_ERROR_NOT_INITIALIZED);
  // Neither refused wait, the one before Start nor the one after Stop, may have reached the item.
  EXPECT_EQ(item->Added(), 0);
  // Nothing was queued meanwhile: a new run starts clean and works.
  ASSERT_EQ(mLoop->Start(), NS_OK);
  ASSERT_EQ(mLoop->AsyncWait(item, MFP_POLLIN | MFP_POLLEXCEPTION, 0), NS_OK);
  Poke(item);
  ASSERT_TRUE(item->WaitEvents(1));
  EXPECT_EQ(item->Events()[0], MFP_POLLIN);
  // An uninitialised loop.
  nsRefPtr<ovMFPPollingLoop> bare = new ovMFPPollingLoop();
  // Without Init, Start and AsyncWait are refused, but Stop succeeds as there is nothing to end.
  // The null out pointer is again reported ahead of the missing Init.
  EXPECT_EQ(bare->Start(), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(bare->AsyncWait(item, MFP_POLLIN, 0), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(bare->GetState(&result, nullptr), NS_ERROR_NULL_POINTER);
  PRBool looping = PR_TRUE;
  EXPECT_EQ(bare->GetState(&result, &looping), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(bare->Stop(&result), NS_OK);
  EXPECT_EQ(mLoop->Init(mService, mListener), NS_ERROR_ALREADY_INITIALIZED);
  EXPECT_EQ(bare->Init(nullptr, mListener), NS_ERROR_NULL_POINTER);
}

TEST_F(MFPPollingLoop, EachEventOnceAndASecondWaitReplacesTheFirst) {
  ASSERT_EQ(mLoop->Start(), NS_OK);
  nsRefPtr<PortItem> item = Item(40002);
  ASSERT_EQ(mLoop->AsyncWait(item, MFP_POLLIN | MFP_POLLEXCEPTION, 0), NS_OK);
  Poke(item);
  ASSERT_TRUE(item->WaitEvents(1));
  EXPECT_EQ(item->Events(), std::vector<int>({MFP_POLLIN}));
  // Still readable (not drained), but asked once: the rest is the exception.
  EXPECT_EQ(item->Polling(), MFP_POLLEXCEPTION);
  PRUint32 count = 0;
  ASSERT_EQ(mLoop->GetNumOpenedPolls(&count), NS_OK);
  EXPECT_EQ(count, 1u);
  // A wait for the exception only: the waiting datagram is not reported.
  ASSERT_EQ(mLoop->AsyncWait(item, MFP_POLLEXCEPTION, 0), NS_OK);
  ASSERT_EQ(mLoop->AsyncWait(item, MFP_POLLEXCEPTION, 0), NS_OK);
  Poke(item);
  // The cancel is answered after the loop polled with the replaced events.
  ASSERT_EQ(mLoop->CancelWait(item), NS_OK);
  // MFP_POLLIN is the first datagram and 0 is the cancel. The second datagram came while only the
  // exception was asked for, so it left no entry between them.
  EXPECT_EQ(item->Events(), std::vector<int>({MFP_POLLIN, 0}));
  // Three waits but one registration: a wait on a registered item replaces its events in place.
  // Only the wait after the cancel registers it anew, which makes Added() 2 at the end.
  EXPECT_EQ(item->Added(), 1);
  EXPECT_EQ(item->Removed(), 1);
  ASSERT_EQ(mLoop->GetNumOpenedPolls(&count), NS_OK);
  EXPECT_EQ(count, 0u);
  // Asked again, the readable port is reported again.
  ASSERT_EQ(mLoop->AsyncWait(item, MFP_POLLIN | MFP_POLLEXCEPTION, 0), NS_OK);
  // No new datagram is needed, as the two sent earlier were never read and the port is still
  // readable.
  ASSERT_TRUE(item->WaitEvents(3));
  EXPECT_EQ(item->Events()[2], MFP_POLLIN);
  EXPECT_EQ(item->Added(), 2);
}

TEST_F(MFPPollingLoop, CloseUnregistersAndDestroys) {
  ASSERT_EQ(mLoop->Start(), NS_OK);
  nsRefPtr<PortItem> registered = Item(40003);
  nsRefPtr<PortItem> loose = Item(40004);
  ASSERT_EQ(mLoop->AsyncWait(registered, MFP_POLLEXCEPTION, 0), NS_OK);
  ASSERT_EQ(mLoop->Close(registered), NS_OK);
  ASSERT_EQ(mLoop->Close(loose), NS_OK);
  // Close may return before the loop has handled the request, so the destruction is waited for.
  // The loose item was never registered: it is destroyed all the same, but hears of no
  // registration change.
  ASSERT_TRUE(WaitFor([&] { return registered->Destroyed() == 1 && loose->Destroyed() == 1; }));
  EXPECT_EQ(registered->Added(), 1);
  EXPECT_EQ(registered->Removed(), 1);
  EXPECT_EQ(loose->Added(), 0);
  EXPECT_EQ(loose->Removed(), 0);
  // The loop keeps running and counts no entry.
  PRUint32 count = 9;
  ASSERT_EQ(mLoop->GetNumOpenedPolls(&count), NS_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(Looping());
}

TEST_F(MFPPollingLoop, TimeToLiveEndsOnTimeAlsoWhileOthersAreBusy) {
  ASSERT_EQ(mLoop->Start(), NS_OK);
  struct Case {
    const char* name;
    bool busy;
  } cases[] = {{"idle table", false}, {"busy neighbours", true}};
  // Runs on across both cases so that no port number is used twice: the idle case takes 40100, the
  // busy one 40101 to 40103 for the neighbours and 40104 for its idle item.
  int number = 40100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<nsRefPtr<PortItem>> busy;
    std::atomic<bool> stop{false};
    std::thread poker;
    // Joined on every way out, a failed assertion included.
    struct Joiner {
      // Holds references because the thread is assigned later. Being declared last, it is
      // destroyed first, so the poker has ended before the items it sends to are released and
      // before its std::thread is destroyed, which would terminate the program if still joinable.
      std::atomic<bool>& stop;
      std::thread& thread;
      ~Joiner() {
        stop = true;
        if (thread.joinable()) thread.join();
      }
    } joiner{stop, poker};
    if (c.busy) {
      for (int i = 0; i < 3; ++i) {
        busy.push_back(Item(number++));
        // Set before the wait, so that the very first event already takes the rearm path.
        busy.back()->Rearm(mLoop);
        ASSERT_EQ(mLoop->AsyncWait(busy.back(), MFP_POLLIN | MFP_POLLEXCEPTION, 0), NS_OK);
      }
      poker = std::thread([&] {
        int sender = MFP_lwm_port_open(mInstance, 0, 0);
        while (!stop) {
          for (auto& item : busy) MFP_lwm_sendto(mInstance, sender, "b", 1, nullptr, 0, item->Number());
          std::this_thread::yield();
        }
        MFP_lwm_port_close(mInstance, sender);
      });
      // The neighbours are firing before the wait starts.
      ASSERT_TRUE(WaitFor([&] { return busy[0]->Fired() > 20; }));
    }
    nsRefPtr<PortItem> idle = Item(number++);
    // Taken before the request, so the measured time cannot come out shorter than the loop's own
    // 2500 ms. The upper bound leaves one second for scheduling.
    auto asked = Clock::now();
    ASSERT_EQ(mLoop->AsyncWait(idle, MFP_POLLIN | MFP_POLLEXCEPTION, 2500), NS_OK);
    ASSERT_TRUE(idle->WaitEvents(1));
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(idle->FirstEventAt() - asked).count();
    // Nothing is sent to this port, so the one event is the expiry, which is reported as an
    // exception.
    EXPECT_EQ(idle->Events(), std::vector<int>({MFP_POLLEXCEPTION}));
    EXPECT_GE(elapsed, 2500);
    EXPECT_LE(elapsed, 3500);
    int firedBefore = c.busy ? busy[0]->Fired() : 0;
    if (c.busy) {
      EXPECT_GT(firedBefore, 100) << "the neighbours kept the poll busy";
      // The order matters: first the datagrams stop, then the rearming, then the items are closed.
      // A neighbour still rearming could ask for a new wait after its Close.
      stop = true;
      poker.join();
      for (auto& item : busy) item->Rearm(nullptr);
      for (auto& item : busy) mLoop->Close(item);
    }
    // Still registered, without a deadline: it does not fire again.
    ASSERT_EQ(mLoop->CancelWait(idle), NS_OK);
    EXPECT_EQ(idle->Events(), std::vector<int>({MFP_POLLEXCEPTION, 0}));
  }
}

TEST_F(MFPPollingLoop, GarbledControlDataEndsTheLoop) {
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
  } cases[] = {
      {"three bytes", {1, 0, 0}},
      {"an index never sent", {0x39, 0x05, 0, 0}},
      {"five bytes", {0, 0, 0, 0, 0}},
      {"empty", {}},
  };
  // Each case needs a loop and listener of its own, since the datagram ends the loop for good. The
  // fixture's loop stays unstarted and only lends its service and sender.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nsRefPtr<Listener> listener = new Listener();
    nsRefPtr<ovMFPPollingLoop> loop = new ovMFPPollingLoop();
    ASSERT_EQ(loop->Init(mService, listener), NS_OK);
    ASSERT_EQ(loop->Start(), NS_OK);
    nsRefPtr<PortItem> item = Item(0);
    ASSERT_EQ(loop->AsyncWait(item, MFP_POLLEXCEPTION, 0), NS_OK);
    // ControlPort gives an id, but a datagram is addressed by port number, so it is translated
    // first.
    int number = MFP_id_port_number(mInstance, loop->ControlPort(), 0);
    ASSERT_GT(number, 0);
    ASSERT_EQ(MFP_lwm_sendto(mInstance, mSender, c.bytes.data(), int(c.bytes.size()), nullptr, 0, number),
              int(c.bytes.size()));
    ASSERT_TRUE(WaitFor([&] { return listener->Codes().size() == 1; }));
    EXPECT_EQ(listener->Codes()[0], OV_MFPLOOP_EVENT_ENDED);
    nsresult result = NS_OK;
    PRBool looping = PR_TRUE;
    ASSERT_EQ(loop->GetState(&result, &looping), NS_OK);
    EXPECT_FALSE(looping);
    // GetState itself succeeds; the failure that ended the loop is in the out parameter. Stop
    // below behaves the same way and hands out the same result.
    EXPECT_EQ(result, NS_ERROR_FAILURE);
    EXPECT_EQ(loop->CancelWait(item), NS_ERROR_NOT_INITIALIZED);
    ASSERT_EQ(loop->Stop(&result), NS_OK);
    EXPECT_EQ(result, NS_ERROR_FAILURE);
    ASSERT_EQ(loop->Shutdown(), NS_OK);
    EXPECT_EQ(listener->Codes(), std::vector<PRUint32>({OV_MFPLOOP_EVENT_ENDED, OV_MFPLOOP_EVENT_SHUTDOWN}));
    // Nobody cancelled or closed the item, so this one removal comes from the loop's own end.
    EXPECT_EQ(item->Removed(), 1);
  }
}

TEST_F(MFPPollingLoop, ShutdownTellsItemsAndTheListener) {
  ASSERT_EQ(mLoop->Start(), NS_OK);
  std::vector<nsRefPtr<PortItem>> items;
  // More than the table's first capacity (40): it grows by steps.
  for (int i = 0; i < 45; ++i) {
    items.push_back(Item(40200 + i));
    ASSERT_EQ(mLoop->AsyncWait(items.back(), MFP_POLLIN | MFP_POLLEXCEPTION, 0), NS_OK);
  }
  // AsyncWait can return before the loop has entered the item in its table, so the count is polled
  // until all 45 are in.
  ASSERT_TRUE(WaitFor([&] {
    PRUint32 count = 0;
    mLoop->GetNumOpenedPolls(&count);
    return count == 45;
  }));
  // The last item, port 40244, lies beyond the first 40 entries, so its event shows that the grown
  // part of the table is polled too.
  Poke(items[44]);
  ASSERT_TRUE(items[44]->WaitEvents(1));
  ASSERT_EQ(mLoop->Shutdown(), NS_OK);
  for (auto& item : items) {
    // Item 44 has had its event and is still counted as registered, so it gets its single removal
    // at Shutdown like the others.
    EXPECT_EQ(item->Added(), 1);
    EXPECT_EQ(item->Removed(), 1);
  }
  // The thread's end, then the shutdown.
  EXPECT_EQ(mListener->Codes(), std::vector<PRUint32>({OV_MFPLOOP_EVENT_ENDED, OV_MFPLOOP_EVENT_SHUTDOWN}));
  EXPECT_EQ(mLoop->AsyncWait(items[0], MFP_POLLIN, 0), NS_ERROR_NOT_INITIALIZED);
  // TearDown then finds no loop and does not call Shutdown a second time.
  mLoop = nullptr;
}

// Senders on several threads in tight loops while the loop stops: every
// request is answered or refused, a cancel never hangs, nothing leaks.
TEST_F(MFPPollingLoop, SendersRaceTheEndOfTheLoop) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    nsRefPtr<ovMFPPollingLoop> loop = new ovMFPPollingLoop();
    // A null listener is accepted, unlike a null service.
    ASSERT_EQ(loop->Init(mService, nullptr), NS_OK);
    ASSERT_EQ(loop->Start(), NS_OK);
    std::atomic<int> started{0};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> senders;
    std::vector<nsRefPtr<PortItem>> items;
    // One item per sender, so no thread's wait or cancel touches another's entry. Together they
    // make 3 x 300 wait and cancel pairs a round.
    for (int t = 0; t < 3; ++t) items.push_back(Item(0));
    for (int t = 0; t < 3; ++t) {
      senders.emplace_back([&, t] {
        ++started;
        for (int i = 0; i < 300; ++i) {
          nsresult wait = loop->AsyncWait(items[size_t(t)], MFP_POLLEXCEPTION, 0);
          nsresult cancel = loop->CancelWait(items[size_t(t)]);
          if (wait != NS_OK && wait != NS_ERROR_NOT_INITIALIZED) ++unexpected;
          // A cancel has more permitted answers than a wait: the item may not be registered, or
          // the loop may end while the request is under way.
          if (cancel != NS_OK && cancel != NS_ERROR_FAILURE && cancel != NS_ERROR_ABORT &&
              cancel != NS_ERROR_NOT_INITIALIZED)
            ++unexpected;
        }
      });
    }
    while (started < 3) std::this_thread::yield();
    nsresult result = NS_ERROR_FAILURE;
    ASSERT_EQ(loop->Stop(&result), NS_OK);
    EXPECT_EQ(result, NS_OK);
    // Joined before Shutdown and before the round's locals go, because the senders use the loop,
    // the items and the counters by reference.
    for (auto& s : senders) s.join();
    EXPECT_EQ(unexpected, 0);
    ASSERT_EQ(loop->Shutdown(), NS_OK);
  }
}

}  // namespace
