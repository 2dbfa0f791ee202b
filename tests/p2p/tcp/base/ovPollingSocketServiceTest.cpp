// The polling socket service over real TCP socket pairs: which thread a
// socket lands on, one-shot events, removal closing on the polling thread,
// and the end of a thread with live sockets.
#include <gtest/gtest.h>
#include <prerror.h>
#include <prio.h>
#include <private/pprio.h>
#include <prthread.h>
#include <sys/socket.h>

#include <cstdlib>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "RuntimeTestSupport.h"
#include "ThreadSleeps.h"
#include "nsCOMPtr.h"
#include "p2p/tcp/base/ovFileDescPoller.h"
#include "p2p/tcp/base/ovPollingSocketService.h"

namespace {

using ovtest::WaitFor;

// One end of a socket pair as a polled socket; records what it heard.
class TestHandler final : public ovIPollEventHandler {
 public:
  NS_DECL_ISUPPORTS
  TestHandler() {
    PRFileDesc* fds[2];
    PRStatus made = PR_NewTCPSocketPair(fds);
    EXPECT_EQ(made, PR_SUCCESS) << PR_GetError() << " " << PR_GetOSError();
    if (made != PR_SUCCESS) abort();
    mFd = fds[0];
    mPeer = fds[1];
    PRSocketOptionData option;
    option.option = PR_SockOpt_Nonblocking;
    option.value.non_blocking = PR_TRUE;
    PR_SetSocketOption(mFd, &option);
  }
  NS_IMETHOD GetPolledFileDesc(PRFileDesc** aDescriptor) override {
    *aDescriptor = mFd;
    return NS_OK;
  }
  NS_IMETHOD HandlePollEvent(PRInt16 aFlags) override {
    std::lock_guard<std::mutex> guard(mMutex);
    if (aFlags == 0) {
      EXPECT_FALSE(mClosed.load()) << "closed twice";
      PR_Close(mFd);
      mCloseThread = PR_GetCurrentThread();
      mClosed = true;
    } else {
      mEvents.push_back(aFlags);
      mEventCount = int(mEvents.size());
      if (mOnEvent) mOnEvent(aFlags);
    }
    return NS_OK;
  }
  std::vector<PRInt16> Events() {
    std::lock_guard<std::mutex> guard(mMutex);
    return mEvents;
  }
  PRThread* CloseThread() {
    std::lock_guard<std::mutex> guard(mMutex);
    return mCloseThread;
  }
  void Send(const char* aBytes, int aCount) { ASSERT_EQ(PR_Send(mPeer, aBytes, aCount, 0, PR_INTERVAL_NO_TIMEOUT), aCount); }
  void SendUrgent() {
    PRInt32 os = PR_FileDesc2NativeHandle(mPeer);
    ASSERT_EQ(send(os, "!", 1, MSG_OOB), 1);
  }

  PRFileDesc* mFd = nullptr;
  PRFileDesc* mPeer = nullptr;
  std::atomic<bool> mClosed{false};
  std::atomic<int> mEventCount{0};
  std::function<void(PRInt16)> mOnEvent;

 private:
  ~TestHandler() override {
    if (!mClosed) PR_Close(mFd);
    PR_Close(mPeer);
  }
  std::mutex mMutex;
  std::vector<PRInt16> mEvents;
  PRThread* mCloseThread = nullptr;
};
NS_IMPL_ISUPPORTS(TestHandler, ovIPollEventHandler)

nsCOMPtr<ovFileDescPoller> Register(ovPollingSocketService* aService, TestHandler* aHandler) {
  nsCOMPtr<ovIFileDescPoller> poller;
  EXPECT_EQ(aService->CreatePoller(aHandler, getter_AddRefs(poller)), NS_OK);
  return nsCOMPtr<ovFileDescPoller>(static_cast<ovFileDescPoller*>(poller.get()));
}

TEST(PollingSocketService, SocketsFillAThreadBeforeTheNextOne) {
  nsCOMPtr<ovPollingSocketService> service = new ovPollingSocketService();
  std::vector<nsCOMPtr<TestHandler>> handlers;
  std::vector<nsCOMPtr<ovFileDescPoller>> pollers;
  // Each row: sockets registered so far, then the expected entry counts of
  // the threads, newest first (the wake-up event is one entry).
  struct Row {
    int mSockets;
    std::vector<PRUint32> mCounts;
  };
  const Row rows[] = {{1, {2}}, {59, {60}}, {60, {2, 60}}, {118, {60, 60}}, {119, {2, 60, 60}}};
  for (const Row& row : rows) {
    while (int(handlers.size()) < row.mSockets) {
      handlers.push_back(new TestHandler());
      pollers.push_back(Register(service, handlers.back()));
    }
    auto threads = service->Threads();
    ASSERT_EQ(threads.size(), row.mCounts.size()) << row.mSockets << " sockets";
    for (size_t i = 0; i < threads.size(); ++i)
      EXPECT_EQ(threads[i]->GetItemsCount(), row.mCounts[i]) << row.mSockets << " sockets, thread " << i;
  }
  // The 60th socket sits on another thread than the first 59.
  EXPECT_EQ(pollers[58]->Thread(), pollers[0]->Thread());
  EXPECT_NE(pollers[59]->Thread(), pollers[0]->Thread());
  EXPECT_EQ(service->Shutdown(), NS_OK);
  for (auto& handler : handlers) EXPECT_TRUE(handler->mClosed);
}

TEST(PollingSocketService, EventsAreOneShotAndFiredBitsLeaveTheRequest) {
  nsCOMPtr<ovPollingSocketService> service = new ovPollingSocketService();
  // Each row: the request, what makes the socket ready, the flags heard
  // (at least these bits) and the request left afterwards.
  struct Row {
    const char* mName;
    PRInt16 mRequest;
    bool mSendData, mSendUrgent;
    PRInt16 mHeard;
    PRInt16 mLeft;
  };
  const Row rows[] = {
      {"writable", PR_POLL_WRITE | PR_POLL_READ | PR_POLL_EXCEPT, false, false, PR_POLL_WRITE,
       PR_POLL_READ | PR_POLL_EXCEPT},
      // The exception bit alone is no request: nothing stays polled.
      {"readable", PR_POLL_READ | PR_POLL_EXCEPT, true, false, PR_POLL_READ, 0},
      {"urgent data", PR_POLL_READ | PR_POLL_EXCEPT, false, true, PR_POLL_EXCEPT, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mName);
    nsCOMPtr<TestHandler> handler = new TestHandler();
    nsCOMPtr<ovFileDescPoller> poller = Register(service, handler);
    ASSERT_EQ(poller->SetPollFlags(row.mRequest), NS_OK);
    if (row.mSendData) handler->Send("x", 1);
    if (row.mSendUrgent) handler->SendUrgent();
    ASSERT_TRUE(WaitFor([&] { return handler->mEventCount.load() == 1; }));
    PRInt16 heard = handler->Events()[0];
    EXPECT_EQ(heard & row.mHeard, row.mHeard) << "heard 0x" << std::hex << heard;
    EXPECT_EQ(poller->Thread()->RequestedFlags(poller), row.mLeft);
    // Armed again, it fires again.
    ASSERT_EQ(poller->SetPollFlags(PR_POLL_WRITE), NS_OK);
    ASSERT_TRUE(WaitFor([&] { return handler->mEventCount.load() == 2; }));
    EXPECT_TRUE(handler->Events()[1] & PR_POLL_WRITE);
    EXPECT_EQ(poller->Remove(), NS_OK);
    ASSERT_TRUE(WaitFor([&] { return handler->mClosed.load(); }));
  }
  service->Shutdown();
}

TEST(PollingSocketService, RemoveMidPollClosesOnThePollingThread) {
  nsCOMPtr<ovPollingSocketService> service = new ovPollingSocketService();
  nsCOMPtr<TestHandler> handler = new TestHandler();
  nsCOMPtr<TestHandler> other = new TestHandler();
  nsCOMPtr<ovFileDescPoller> poller = Register(service, handler);
  nsCOMPtr<ovFileDescPoller> otherPoller = Register(service, other);
  // Both sit in PR_Poll waiting for data that does not come.
  ASSERT_EQ(poller->SetPollFlags(PR_POLL_READ), NS_OK);
  ASSERT_EQ(otherPoller->SetPollFlags(PR_POLL_READ), NS_OK);
  ASSERT_EQ(poller->Remove(), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return handler->mClosed.load(); }));
  EXPECT_NE(handler->CloseThread(), PR_GetCurrentThread());
  EXPECT_TRUE(handler->Events().empty());
  // A removed poller is not re-armed and its entry is gone.
  EXPECT_EQ(poller->SetPollFlags(PR_POLL_READ), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(poller->Thread()->GetItemsCount(), 2u);
  // The moved entry still hears its own socket.
  other->Send("y", 1);
  ASSERT_TRUE(WaitFor([&] { return other->mEventCount.load() == 1; }));
  EXPECT_EQ(other->Events()[0] & PR_POLL_READ, PR_POLL_READ);
  service->Shutdown();
  EXPECT_TRUE(other->mClosed);
}

TEST(PollingSocketService, ShutdownTellsLiveSocketsBeforeClosingThem) {
  nsCOMPtr<ovPollingSocketService> service = new ovPollingSocketService();
  nsCOMPtr<TestHandler> live = new TestHandler();
  nsCOMPtr<ovFileDescPoller> poller = Register(service, live);
  ASSERT_EQ(poller->SetPollFlags(PR_POLL_READ), NS_OK);
  EXPECT_EQ(service->Shutdown(), NS_OK);
  EXPECT_TRUE(live->mClosed);
  ASSERT_EQ(live->Events().size(), 1u);
  EXPECT_EQ(live->Events()[0], PR_POLL_ERR);
  EXPECT_NE(live->CloseThread(), PR_GetCurrentThread());
  // The stopped thread takes nothing more; a new poller gets a new thread.
  EXPECT_EQ(poller->SetPollFlags(PR_POLL_READ), NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<TestHandler> later = new TestHandler();
  nsCOMPtr<ovFileDescPoller> laterPoller = Register(service, later);
  EXPECT_NE(laterPoller->Thread(), poller->Thread());
  service->Shutdown();
}

// A reader on another thread re-arms its socket after each readiness and
// its peer answers a moment later (as a session's peer does): the polling
// thread, which just fired, takes both the new request and the next bytes
// without falling asleep in between.
TEST(PollingSocketService, AThreadThatJustFiredTakesTheNextRequestAndBytesAwake) {
  nsCOMPtr<ovPollingSocketService> service = new ovPollingSocketService();
  nsCOMPtr<TestHandler> handler = new TestHandler();
  nsCOMPtr<ovFileDescPoller> poller = Register(service, handler);
  std::atomic<long> pollingThread{0};
  handler->mOnEvent = [&](PRInt16) {
    pollingThread = ovtest::CurrentKernelThreadId();
    char byte;
    PR_Recv(handler->mFd, &byte, 1, 0, PR_INTERVAL_NO_WAIT);
  };
  ASSERT_EQ(poller->SetPollFlags(PR_POLL_READ), NS_OK);
  handler->Send("0", 1);
  // The count goes up before the hook runs: wait for what the hook stores.
  ASSERT_TRUE(WaitFor([&] { return handler->mEventCount.load() == 1 && pollingThread.load() != 0; }));
  const int kRounds = 1000;
  const long before = ovtest::TimesAsleep(pollingThread);
  ASSERT_GE(before, 0);
  for (int i = 1; i <= kRounds; ++i) {
    ASSERT_EQ(poller->SetPollFlags(PR_POLL_READ), NS_OK);
    ovtest::BusyFor(std::chrono::microseconds(20));
    handler->Send("x", 1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (handler->mEventCount.load() <= i && std::chrono::steady_clock::now() < until) {
    }
    ASSERT_EQ(handler->mEventCount.load(), i + 1) << "round " << i;
  }
  // Asleep before each request and before each byte without the window.
  if (ovtest::kSleepsTellWaits) {
    EXPECT_LT(ovtest::TimesAsleep(pollingThread) - before, kRounds / 4);
  }
  // The handler may still be in its last call: stopped first.
  service->Shutdown();
  handler->mOnEvent = nullptr;
}

// Requests made while the polling thread polls without waiting skip its
// wake-up; one made just as that ends must still be polled. Bytes wait
// before each request, which comes at a delay around the window's end.
TEST(PollingSocketService, ARequestAsTheThreadStopsStayingAwakeIsNotLost) {
  nsCOMPtr<ovPollingSocketService> service = new ovPollingSocketService();
  nsCOMPtr<TestHandler> handler = new TestHandler();
  nsCOMPtr<ovFileDescPoller> poller = Register(service, handler);
  handler->mOnEvent = [&](PRInt16) {
    char byte;
    PR_Recv(handler->mFd, &byte, 1, 0, PR_INTERVAL_NO_WAIT);
  };
  const int kDelays[] = {0, 100, 180, 195, 200, 205, 220, 300};
  int fired = 0;
  for (int round = 0; round < 40; ++round) {
    for (int delay : kDelays) {
      handler->Send("x", 1);
      ASSERT_EQ(poller->SetPollFlags(PR_POLL_READ), NS_OK);
      ASSERT_TRUE(WaitFor([&] { return handler->mEventCount.load() == fired + 1; }, std::chrono::seconds(5)))
          << "lost after " << delay << " us";
      ++fired;
      ovtest::BusyFor(std::chrono::microseconds(delay));
    }
  }
  service->Shutdown();
  handler->mOnEvent = nullptr;
}

// Handlers re-arm and remove from the polling thread while other threads
// register, arm and remove: every socket is closed once, on a polling
// thread, and nothing is heard after its close.
TEST(PollingSocketService, RegisterArmAndRemoveRaceAcrossThreads) {
  nsCOMPtr<ovPollingSocketService> service = new ovPollingSocketService();
  const int kThreads = 4, kRounds = 150;
  // NSPR sets its socket layer up on first use, which is not safe to race.
  nsCOMPtr<TestHandler> first = new TestHandler();
  std::vector<std::thread> workers;
  std::atomic<int> closedElsewhere{0};
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        nsCOMPtr<TestHandler> handler = new TestHandler();
        nsCOMPtr<ovFileDescPoller> poller = Register(service, handler);
        ovFileDescPoller* raw = poller;
        std::atomic<int> rearms{3};
        // Re-arms itself from the polling thread a few times, then removes.
        handler->mOnEvent = [raw, &rearms](PRInt16) {
          if (rearms.fetch_sub(1) > 0)
            raw->SetPollFlags(PR_POLL_WRITE);
          else
            raw->Remove();
        };
        poller->SetPollFlags(PR_POLL_WRITE);
        if (i % 2) poller->Remove();  // races the polling thread's events
        ASSERT_TRUE(WaitFor([&] { return handler->mClosed.load(); }));
        if (handler->CloseThread() == PR_GetCurrentThread()) ++closedElsewhere;
        int heard = handler->mEventCount.load();
        EXPECT_LE(heard, 4);
        handler->mOnEvent = nullptr;
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(closedElsewhere.load(), 0);
  service->Shutdown();
}

}  // namespace
