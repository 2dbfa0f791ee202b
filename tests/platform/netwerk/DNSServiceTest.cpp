// The DNS service: lookups over the system resolver delivered once on the
// caller's queue, the record's addresses in turn, and cancelling.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "NetwerkTestSupport.h"
#include "nsCOMPtr.h"
#include "nsICancelable.h"
#include "nsIDNSListener.h"
#include "nsIDNSRecord.h"
#include "nsIDNSService.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsISupportsImpl.h"
#include "nsServiceManagerUtils.h"
// After the platform's own headers, which fix PRUnichar first.
#include <prnetdb.h>
#include <prthread.h>

namespace {

// Keeps what one lookup delivered. A second call would overwrite the first one's fields, so a test
// has to look at mCalls as well to know that a single answer came.
class Listener final : public nsIDNSListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnLookupComplete(nsICancelable* aRequest, nsIDNSRecord* aRecord, nsresult aStatus) override {
    mRequest = aRequest;
    mRecord = aRecord;
    mStatus = aStatus;
    mThread = PR_GetCurrentThread();
    // The count goes up last. It is atomic, so a reader that sees it above zero also sees the
    // plain fields written before it.
    ++mCalls;
    return NS_OK;
  }
  // Compared by address and never dereferenced. The listener holds no reference, and in the racing
  // test the caller's own reference is gone before the answers are looked at.
  nsICancelable* mRequest = nullptr;
  nsCOMPtr<nsIDNSRecord> mRecord;
  nsresult mStatus = NS_OK;
  PRThread* mThread = nullptr;
  std::atomic<int> mCalls{0};

 private:
  ~Listener() = default;
};
// The racing test creates listeners on its own threads and drops the last references on the main
// one, so the reference count must be thread-safe.
NS_IMPL_THREADSAFE_ISUPPORTS1(Listener, nsIDNSListener)

std::vector<std::string> Addresses(nsIDNSRecord* aRecord, PRUint16 aPort) {
  std::vector<std::string> out;
  PRNetAddr addr;
  PRBool more = PR_FALSE;
  // Drains the record from its current position and leaves it exhausted. A caller that wants a
  // second pass has to call Rewind first, or it gets an empty list.
  while (NS_SUCCEEDED(aRecord->HasMore(&more)) && more) {
    EXPECT_EQ(aRecord->GetNextAddr(aPort, &addr), NS_OK);
    // The address holds its port in network byte order: 4242 is 0x1092, stored as the bytes 10 92,
    // so the expected value goes through PR_htons too.
    EXPECT_EQ(PR_NetAddrInetPort(&addr), PR_htons(aPort));
    char text[64];
    EXPECT_EQ(PR_NetAddrToString(&addr, text, sizeof(text)), PR_SUCCESS);
    out.push_back(text);
  }
  // Past the last address the record must report an error rather than repeat an address.
  EXPECT_EQ(aRecord->GetNextAddr(aPort, &addr), NS_ERROR_NOT_AVAILABLE);
  return out;
}

class DNSServiceTest : public ovtest::NetTest {
 protected:
  void SetUp() override {
    ovtest::NetTest::SetUp();
    ASSERT_TRUE(ovtest::EnsureEventQueue());
    nsresult rv;
    mDNS = do_GetService(NS_DNSSERVICE_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);
  }
  void TearDown() override {
    // The service reference goes before the queue and the platform are taken down, the reverse of
    // the order in SetUp.
    mDNS = nullptr;
    ovtest::DestroyEventQueue();
    ovtest::NetTest::TearDown();
  }
  nsCOMPtr<nsIDNSService> mDNS;
};

TEST_F(DNSServiceTest, LookupsReportOnceOnTheCallersQueue) {
  struct Case {
    const char* mHost;
    nsresult mStatus;
    const char* mMustHave;  // an address the record must hold, or null
  } cases[] = {
      {"127.0.0.1", NS_OK, "127.0.0.1"},
      {"::1", NS_OK, "::1"},
      {"localhost", NS_OK, nullptr},
      {"no-such-host.invalid", NS_ERROR_UNKNOWN_HOST, nullptr},
      {"", NS_ERROR_UNKNOWN_HOST, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mHost);
    nsCOMPtr<Listener> listener = new Listener;
    nsCOMPtr<nsICancelable> request;
    // The null target asks for the answer on the calling thread's own queue, which SetUp made sure
    // exists.
    ASSERT_EQ(mDNS->AsyncResolve(nsCString(c.mHost), 0, listener, nullptr, getter_AddRefs(request)), NS_OK);
    ASSERT_TRUE(request);
    // The answer waits in this thread's queue until events are run, so nothing reaches the
    // listener before this line.
    ASSERT_TRUE(ovtest::RunEventsUntil([&] { return listener->mCalls.load() > 0; }));
    EXPECT_EQ(listener->mStatus, c.mStatus);
    EXPECT_EQ(listener->mThread, PR_GetCurrentThread());
    EXPECT_EQ(listener->mRequest, request.get());
    // A failed lookup still calls the listener, with the error as status and a null record.
    if (NS_FAILED(c.mStatus)) {
      EXPECT_FALSE(listener->mRecord);
    } else {
      ASSERT_TRUE(listener->mRecord);
      std::vector<std::string> addrs = Addresses(listener->mRecord, 4242);
      EXPECT_FALSE(addrs.empty());
      if (c.mMustHave) {
        // The whole list is compared, so a literal address must come back as that one address and
        // nothing more.
        EXPECT_EQ(addrs, std::vector<std::string>{c.mMustHave});
      }
      // Rewind hands the same addresses out again.
      EXPECT_EQ(listener->mRecord->Rewind(), NS_OK);
      // The other port shows that the port is filled in per call. The address texts carry no port,
      // so both lists can be equal.
      EXPECT_EQ(Addresses(listener->mRecord, 80), addrs);
    }
    // A cancel after the answer changes nothing.
    EXPECT_EQ(request->Cancel(NS_ERROR_ABORT), NS_OK);
    // The predicate never holds, so the queue runs until the limit. A second answer would be
    // handled here and make the count 2.
    ovtest::RunEventsUntil([] { return false; }, 20);
    EXPECT_EQ(listener->mCalls.load(), 1);
  }
}

TEST_F(DNSServiceTest, ArgumentsAndBlockingResolve) {
  nsCOMPtr<Listener> listener = new Listener;
  nsCOMPtr<nsICancelable> request;
  EXPECT_EQ(mDNS->AsyncResolve(nsCString("localhost"), 0, nullptr, nullptr, getter_AddRefs(request)),
            NS_ERROR_INVALID_ARG);
  EXPECT_EQ(mDNS->AsyncResolve(nsCString("localhost"), 0, listener, nullptr, nullptr), NS_ERROR_INVALID_ARG);

  // A thread without a queue must name a target.
  nsresult fromThread = NS_OK;
  // The join comes before fromThread is read, so a plain variable is enough to carry the result
  // out of the thread.
  std::thread([&] {
    nsCOMPtr<nsICancelable> r;
    fromThread = mDNS->AsyncResolve(nsCString("localhost"), 0, listener, nullptr, getter_AddRefs(r));
  }).join();
  EXPECT_EQ(fromThread, NS_ERROR_NOT_AVAILABLE);

  nsCOMPtr<nsIDNSRecord> record;
  ASSERT_EQ(mDNS->Resolve(nsCString("127.0.0.1"), 0, getter_AddRefs(record)), NS_OK);
  EXPECT_EQ(Addresses(record, 7), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(mDNS->Resolve(nsCString("no-such-host.invalid"), 0, getter_AddRefs(record)), NS_ERROR_UNKNOWN_HOST);
  EXPECT_FALSE(record);
}

TEST_F(DNSServiceTest, CancelReportsTheReasonOnceAndNoRecord) {
  nsCOMPtr<Listener> listener = new Listener;
  nsCOMPtr<nsICancelable> request;
  ASSERT_EQ(mDNS->AsyncResolve(nsCString("localhost"), 0, listener, nullptr, getter_AddRefs(request)), NS_OK);
  // A success code is no reason for a cancel. The refusal must leave the request pending, since
  // the next cancel still has to work.
  EXPECT_EQ(request->Cancel(NS_OK), NS_ERROR_INVALID_ARG);
  ASSERT_EQ(request->Cancel(NS_ERROR_ABORT), NS_OK);
  // A second cancel is accepted but has no effect: the status checked below is NS_ERROR_ABORT, the
  // first reason, and not NS_ERROR_FAILURE.
  EXPECT_EQ(request->Cancel(NS_ERROR_FAILURE), NS_OK);
  ASSERT_TRUE(ovtest::RunEventsUntil([&] { return listener->mCalls.load() > 0; }));
  // The worker's own answer arrives too; it must not reach the listener.
  ovtest::RunEventsUntil([] { return false; }, 200);
  EXPECT_EQ(listener->mCalls.load(), 1);
  EXPECT_EQ(listener->mStatus, NS_ERROR_ABORT);
  EXPECT_FALSE(listener->mRecord);
}

// Cancels from other threads racing the workers' answers: every listener
// hears exactly once, and a cancel that returned before the answer was
// handled always wins.
TEST_F(DNSServiceTest, CancelRacingTheAnswerFromManyThreads) {
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  nsCOMPtr<nsIEventQueue> queue;
  // The worker threads have no queue of their own, so they name the main thread's as the target of
  // their answers.
  ASSERT_EQ(queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue)), NS_OK);
  constexpr int kThreads = 4, kEach = 150;
  // Sized before the threads start. Thread t appends to listeners[t] alone, so the lists need no
  // lock.
  std::vector<std::vector<nsCOMPtr<Listener>>> listeners(kThreads);
  std::vector<std::thread> threads;
  std::atomic<int> started{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        nsCOMPtr<Listener> listener = new Listener;
        nsCOMPtr<nsICancelable> request;
        if (NS_FAILED(mDNS->AsyncResolve(nsCString("127.0.0.1"), 0, listener, queue, getter_AddRefs(request))))
          continue;
        // Odd turns cancel: 75 of the 150 in a thread, 300 of all 600. The main thread sits in
        // join meanwhile and runs no events, so these cancels return before an answer can be
        // handled.
        if (i % 2) request->Cancel(NS_ERROR_ABORT);
        listeners[t].push_back(listener);
        ++started;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // A failed AsyncResolve skips its push_back and would shift the later entries, so that odd
  // indexes no longer meant cancelled ones. The full count of 600 rules that out before the parity
  // checks below.
  ASSERT_EQ(started.load(), kThreads * kEach);
  auto allTold = [&] {
    for (auto& list : listeners)
      for (auto& l : list)
        if (l->mCalls.load() == 0) return false;
    return true;
  };
  ASSERT_TRUE(ovtest::RunEventsUntil(allTold, 30000));
  // Leaves time for late second answers, which would raise a count above 1.
  ovtest::RunEventsUntil([] { return false; }, 100);
  for (auto& list : listeners) {
    for (size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i]->mCalls.load(), 1);
      if (i % 2) {
        EXPECT_EQ(list[i]->mStatus, NS_ERROR_ABORT);
        EXPECT_FALSE(list[i]->mRecord);
      } else {
        EXPECT_EQ(list[i]->mStatus, NS_OK);
      }
    }
  }
}

}  // namespace
