// The socket wrapper's read path over a scripted engine: what each engine
// answer becomes for the reader (a failed read is a reset, an empty
// message is no close), how a message is split between reads, peeks and
// Available, and one engine read per readable report.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "MFPFakeEngine.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsISupportsImpl.h"
#include "nsServiceManagerUtils.h"
#include "ovModuleTestSupport.h"

OV_TEST_MODULE_ENVIRONMENT(true, false);

namespace {

using namespace mfpbase;

class Notices final : public ovISocketWrapperListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnPollEvent(PRUint32 aFlags, ovISocketWrapper*) override {
    mFlags.push_back(aFlags);
    return NS_OK;
  }
  std::vector<PRUint32> mFlags;

 private:
  ~Notices() = default;
};
NS_IMPL_ISUPPORTS(Notices, ovISocketWrapperListener)

std::string Bytes(size_t aLength, int aSeed) {
  std::string bytes(aLength, '\0');
  for (size_t i = 0; i < aLength; ++i) bytes[i] = char((i * 31 + size_t(aSeed)) & 0xFF);
  return bytes;
}

class MFPSocketWrapperRead : public ::testing::Test {
 protected:
  void SetUp() override {
    mQueue = ovtest::MainQueue();
    if (!mQueue) {
      nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
      ASSERT_TRUE(queues);
      queues->CreateThreadEventQueue();
      mQueue = ovtest::MainQueue();
    }
    ASSERT_TRUE(mQueue);
    mLoop = new FakePollingLoop();
    mService = new FakeEngineService(mEngine.Instance(), mLoop);
    ASSERT_EQ(ovMFPSocketWrapper::CreateWrapper(5, OV_MFPWRAPPER_FLOW, mService, mQueue, getter_AddRefs(mWrapper),
                                                mEngine.Calls()),
              NS_OK);
    mNotices = new Notices();
  }
  void TearDown() override {
    if (mWrapper) {
      EXPECT_EQ(mWrapper->Close(), NS_OK);
      EXPECT_EQ(mEngine.Closed(), std::vector<int>{5});
    }
    mQueue->ProcessPendingEvents();
    mWrapper = nullptr;
  }
  // The transport asks for reading and the loop reports the flow readable
  // (unless the wrapper answers at once: it still has a report unused).
  void Report() {
    ASSERT_EQ(mWrapper->RequestPoll(mNotices, PR_TRUE, PR_FALSE), NS_OK);
    if (mLoop->Waiting() & MFP_POLLIN) {
      ASSERT_EQ(mLoop->Fire(mWrapper, MFP_POLLIN), MFP_POLLIN);
    }
    size_t before = mNotices->mFlags.size();
    mQueue->ProcessPendingEvents();
    ASSERT_EQ(mNotices->mFlags.size(), before + 1);
    EXPECT_EQ(mNotices->mFlags.back(), OV_POLL_READABLE);
  }
  PRUint32 Available() {
    PRUint32 count = 0;
    EXPECT_EQ(mWrapper->Available(&count), NS_OK);
    return count;
  }

  FakeFlowEngine mEngine;
  nsCOMPtr<nsIEventQueue> mQueue;
  nsRefPtr<FakePollingLoop> mLoop;
  nsCOMPtr<ovIMFPService> mService;
  nsRefPtr<ovMFPSocketWrapper> mWrapper;
  nsRefPtr<Notices> mNotices;
};

// One engine answer after one readable report, read with one call.
TEST_F(MFPSocketWrapperRead, EngineAnswersBecomeReadResults) {
  struct Case {
    const char* name;
    int code;           // < 0: the engine's code; otherwise a message
    size_t length;      // of the message
    bool uncut;         // the engine answers the whole length, not the copied one
    PRUint32 count;     // asked by the reader
    bool peek;
    nsresult rv;
    PRUint32 read;      // returned to the reader
    PRUint32 buffered;  // what the wrapper holds afterwards
  } cases[] = {
      {"a failed read is a reset", MFP_failed, 0, false, 100, false, NS_ERROR_NET_RESET, 0, 0},
      {"a failed peek is a reset", MFP_failed, 0, false, 2000, true, NS_ERROR_NET_RESET, 0, 0},
      {"the end of the flow", MFP_read_end, 0, false, 100, false, NS_BASE_STREAM_CLOSED, 0, 0},
      {"nothing waiting", MFP_read_nothing, 0, false, 100, false, NS_BASE_STREAM_WOULD_BLOCK, 0, 0},
      {"an empty message is no close", 0, 0, false, 1500, false, NS_BASE_STREAM_WOULD_BLOCK, 0, 0},
      {"an empty message through the buffer", 0, 0, false, 10, false, NS_BASE_STREAM_WOULD_BLOCK, 0, 0},
      {"a whole message into a large buffer", 0, 1024, false, 1500, false, NS_OK, 1024, 0},
      {"a short message into a large buffer", 0, 3, false, 1024, false, NS_OK, 3, 0},
      {"part of a message", 0, 300, false, 100, false, NS_OK, 100, 200},
      {"a message as long as the read", 0, 300, false, 300, false, NS_OK, 300, 0},
      {"a peek keeps the message", 0, 300, false, 50, true, NS_OK, 50, 300},
      {"a large peek keeps the message", 0, 1024, false, 4096, true, NS_OK, 1024, 1024},
      {"a message cut to the capacity", 0, 1500, false, 2048, false, NS_OK, 1024, 0},
      {"a length beyond the capacity", 0, 1500, true, 2048, false, NS_OK, 1024, 0},
      {"a length beyond the capacity, buffered", 0, 5000, true, 24, false, NS_OK, 24, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    mEngine.Reset();
    SetUp();
    std::string message = Bytes(c.length, int(c.count));
    if (c.code < 0) {
      mEngine.QueueCode(c.code);
    } else {
      mEngine.QueueMessage(message, c.uncut);
    }
    Report();
    std::unique_ptr<char[]> buffer(new char[c.count]);
    PRUint32 read = 12345;
    nsresult rv = c.peek ? mWrapper->Peek(buffer.get(), c.count, &read) : mWrapper->Read(buffer.get(), c.count, &read);
    EXPECT_EQ(rv, c.rv);
    ASSERT_EQ(mEngine.Reads().size(), 1u);
    EXPECT_EQ(mEngine.Violations(), 0);
    EXPECT_EQ(mEngine.Reads()[0].id, 5);
    // Only a read that holds a whole message goes straight to its buffer.
    EXPECT_EQ(mEngine.Reads()[0].buffer == buffer.get(), !c.peek && c.count >= 1024);
    if (NS_SUCCEEDED(c.rv)) {
      ASSERT_EQ(read, c.read);
      EXPECT_EQ(std::string(buffer.get(), read), message.substr(0, read));
    }
    mEngine.SetReadable(7);
    EXPECT_EQ(Available(), c.buffered + 7);
    // The rest comes from the buffer, without the engine or a report.
    std::string rest;
    while (rest.size() < c.buffered) {
      char part[64];
      PRUint32 got = 0;
      ASSERT_EQ(mWrapper->Read(part, sizeof(part), &got), NS_OK);
      ASSERT_GT(got, 0u);
      rest.append(part, got);
    }
    std::string given = mEngine.GivenBytes();
    EXPECT_EQ(rest, given.substr(given.size() - c.buffered, c.buffered));
    EXPECT_EQ(mEngine.Reads().size(), 1u);
    EXPECT_EQ(Available(), 7u);
    // The report is used up: the next read waits for another one.
    char more[2000];
    PRUint32 got = 0;
    EXPECT_EQ(mWrapper->Read(more, sizeof(more), &got), NS_BASE_STREAM_WOULD_BLOCK);
    EXPECT_EQ(mEngine.Reads().size(), 1u);
    // After a reset or an empty message the flow reads on with a new report.
    mEngine.QueueMessage("next");
    Report();
    ASSERT_EQ(mWrapper->Read(more, sizeof(more), &got), NS_OK);
    EXPECT_EQ(std::string(more, got), "next");
  }
}

TEST_F(MFPSocketWrapperRead, ReadsWaitForTheirReport) {
  mEngine.QueueMessage(Bytes(40, 1));
  mEngine.QueueMessage(Bytes(50, 2));
  char buffer[1024];
  PRUint32 read = 0;
  // No report yet: the engine is not asked.
  EXPECT_EQ(mWrapper->Read(buffer, sizeof(buffer), &read), NS_BASE_STREAM_WOULD_BLOCK);
  EXPECT_EQ(mWrapper->Peek(buffer, 10, &read), NS_BASE_STREAM_WOULD_BLOCK);
  EXPECT_TRUE(mEngine.Reads().empty());
  // A wait while a report is unused is answered at once; both allow one
  // engine read.
  Report();
  Report();
  EXPECT_EQ(mLoop->Waiting(), MFP_POLLEXCEPTION);
  ASSERT_EQ(mWrapper->Read(buffer, sizeof(buffer), &read), NS_OK);
  EXPECT_EQ(std::string(buffer, read), Bytes(40, 1));
  EXPECT_EQ(mWrapper->Read(buffer, sizeof(buffer), &read), NS_BASE_STREAM_WOULD_BLOCK);
  EXPECT_EQ(mEngine.Reads().size(), 1u);
  // While the buffer holds bytes a wait for reading is answered at once and
  // the loop is asked only for the exception.
  Report();
  ASSERT_EQ(mWrapper->Peek(buffer, 20, &read), NS_OK);
  EXPECT_EQ(std::string(buffer, read), Bytes(50, 2).substr(0, 20));
  size_t notices = mNotices->mFlags.size();
  ASSERT_EQ(mWrapper->RequestPoll(mNotices, PR_TRUE, PR_FALSE), NS_OK);
  EXPECT_EQ(mLoop->Waiting(), MFP_POLLEXCEPTION);
  mQueue->ProcessPendingEvents();
  ASSERT_EQ(mNotices->mFlags.size(), notices + 1);
  EXPECT_EQ(mNotices->mFlags.back(), OV_POLL_READABLE);
  ASSERT_EQ(mWrapper->Read(buffer, sizeof(buffer), &read), NS_OK);
  EXPECT_EQ(std::string(buffer, read), Bytes(50, 2));
  EXPECT_EQ(mEngine.Reads().size(), 2u);
  // A negative count of readable bytes counts as none.
  mEngine.SetReadable(-1);
  EXPECT_EQ(Available(), 0u);
}

}  // namespace
