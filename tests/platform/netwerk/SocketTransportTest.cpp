// TCP transports of the socket-transport service against servers on
// loopback: callbacks armed with the service as their target run on its
// poll thread; bytes go both ways; a refused connection, an unknown host, a
// silent server past the read timeout and the peer's close each reach the
// waiting callback with their status.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "ListeningSocket.h"
#include "NetwerkTestSupport.h"
#include "nsIAsyncInputStream.h"
#include "nsIAsyncOutputStream.h"
#include "nsIEventTarget.h"
#include "nsIInputStreamCallback.h"
#include "nsIOutputStreamCallback.h"
#include "nsISocketTransport.h"
#include "nsISocketTransportService.h"
#include "nsServiceManagerUtils.h"

namespace {

using ovtest::NetTest;

// Accepts one connection on 127.0.0.1 and runs aServe on it.
class LoopbackServer {
 public:
  template <class Serve>
  explicit LoopbackServer(Serve aServe) {
    mThread = std::thread([this, aServe] {
      const int client = accept(mListen.Fd(), nullptr, nullptr);
      if (client < 0) return;
      aServe(client);
      close(client);
    });
  }
  ~LoopbackServer() {
    mListen.Shutdown();
    if (mThread.joinable()) mThread.join();
  }
  int Port() const { return mListen.Port(); }

 private:
  ovtest::ListeningSocket mListen{1};
  std::thread mThread;
};

// Records each readiness call: the thread it came on, and wakes a waiter.
class Waiter final : public nsIInputStreamCallback, public nsIOutputStreamCallback {
 public:
  NS_DECL_ISUPPORTS
  explicit Waiter(nsIEventTarget* aService) : mService(aService) {}
  NS_IMETHOD OnInputStreamReady(nsIAsyncInputStream*) override { return Ready(); }
  NS_IMETHOD OnOutputStreamReady(nsIAsyncOutputStream*) override { return Ready(); }
  // Waits (60 s at most) for the next call; false when none came.
  bool Wait() {
    std::unique_lock<std::mutex> guard(mLock);
    const bool called = mCond.wait_for(guard, std::chrono::seconds(60), [&] { return mCalls > mSeen; });
    mSeen = mCalls;
    return called;
  }
  bool AllOnServiceThread() {
    std::lock_guard<std::mutex> guard(mLock);
    return mOnService == mCalls;
  }

 private:
  ~Waiter() = default;
  nsresult Ready() {
    PRBool here = PR_FALSE;
    mService->IsOnCurrentThread(&here);
    std::lock_guard<std::mutex> guard(mLock);
    ++mCalls;
    if (here) ++mOnService;
    mCond.notify_all();
    return NS_OK;
  }
  nsCOMPtr<nsIEventTarget> mService;
  std::mutex mLock;
  std::condition_variable mCond;
  int mCalls = 0, mSeen = 0, mOnService = 0;
};
NS_IMPL_ISUPPORTS(Waiter, nsIInputStreamCallback, nsIOutputStreamCallback)

class SocketTransportTest : public NetTest {
 protected:
  void Open(const std::string& aHost, int aPort) {
    mService = do_GetService(NS_SOCKETTRANSPORTSERVICE_CONTRACTID);
    ASSERT_TRUE(mService);
    mTarget = do_QueryInterface(mService);
    ASSERT_TRUE(mTarget);
    ASSERT_EQ(mService->CreateTransport(nullptr, 0, nsCString(aHost.c_str()), aPort, nullptr,
                                        getter_AddRefs(mTransport)),
              NS_OK);
    nsCOMPtr<nsIInputStream> input;
    nsCOMPtr<nsIOutputStream> output;
    ASSERT_EQ(mTransport->OpenInputStream(nsITransport::OPEN_UNBUFFERED, 0, 0, getter_AddRefs(input)), NS_OK);
    ASSERT_EQ(mTransport->OpenOutputStream(nsITransport::OPEN_UNBUFFERED, 0, 0, getter_AddRefs(output)), NS_OK);
    mInput = do_QueryInterface(input);
    mOutput = do_QueryInterface(output);
    ASSERT_TRUE(mInput && mOutput);
    mWaiter = new Waiter(mTarget);
  }
  // Arms the input callback and waits for it.
  void WaitForInput() {
    ASSERT_EQ(mInput->AsyncWait(mWaiter, 0, 0, mTarget), NS_OK);
    ASSERT_TRUE(mWaiter->Wait());
  }
  void TearDown() override {
    if (mTransport) mTransport->Close(NS_OK);
    mInput = nullptr;
    mOutput = nullptr;
    mTransport = nullptr;
    mWaiter = nullptr;
    mTarget = nullptr;
    mService = nullptr;
    NetTest::TearDown();
  }
  nsCOMPtr<nsISocketTransportService> mService;
  nsCOMPtr<nsIEventTarget> mTarget;
  nsCOMPtr<nsISocketTransport> mTransport;
  nsCOMPtr<nsIAsyncInputStream> mInput;
  nsCOMPtr<nsIAsyncOutputStream> mOutput;
  nsCOMPtr<Waiter> mWaiter;
};

TEST_F(SocketTransportTest, BytesGoBothWaysAndTheCallbacksRunOnThePollThread) {
  LoopbackServer server([](int aClient) {
    const char greeting[] = "220 ready\r\n";
    if (write(aClient, greeting, sizeof greeting - 1) < 0) return;
    std::string got;
    char buffer[256];
    while (got.find('\n') == std::string::npos) {
      const ssize_t n = read(aClient, buffer, sizeof buffer);
      if (n <= 0) return;
      got.append(buffer, size_t(n));
    }
    const std::string answer = "echo " + got;
    if (write(aClient, answer.data(), answer.size()) < 0) return;
  });
  ASSERT_NO_FATAL_FAILURE(Open("127.0.0.1", server.Port()));
  // Nothing can be read before the connection is made and the greeting in.
  std::string received;
  char buffer[64];
  PRUint32 n = 0;
  while (received.find("\r\n") == std::string::npos) {
    ASSERT_NO_FATAL_FAILURE(WaitForInput());
    nsresult rv = mInput->Read(buffer, sizeof buffer, &n);
    if (rv == NS_BASE_STREAM_WOULD_BLOCK) continue;
    ASSERT_EQ(rv, NS_OK);
    ASSERT_GT(n, 0u);
    received.append(buffer, n);
  }
  EXPECT_EQ(received, "220 ready\r\n");

  ASSERT_EQ(mOutput->AsyncWait(mWaiter, 0, 0, mTarget), NS_OK);
  ASSERT_TRUE(mWaiter->Wait());
  ASSERT_EQ(mOutput->Write("HELO x\r\n", 8, &n), NS_OK);
  EXPECT_EQ(n, 8u);
  received.clear();
  for (;;) {
    ASSERT_NO_FATAL_FAILURE(WaitForInput());
    nsresult rv = mInput->Read(buffer, sizeof buffer, &n);
    if (rv == NS_BASE_STREAM_WOULD_BLOCK) continue;
    ASSERT_EQ(rv, NS_OK);
    if (n == 0) break;  // the server closed
    received.append(buffer, n);
  }
  EXPECT_EQ(received, "echo HELO x\r\n");
  // Read after the end: still the end.
  EXPECT_EQ(mInput->Read(buffer, sizeof buffer, &n), NS_OK);
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(mWaiter->AllOnServiceThread());
  PRBool alive = PR_TRUE;
  mTransport->IsAlive(&alive);
  EXPECT_FALSE(alive);
}

TEST_F(SocketTransportTest, FailuresReachTheWaitingCallback) {
  // A port nobody listens on: bind one and let it go.
  const int closedPort = ovtest::UnusedLoopbackPort();

  struct Case {
    const char* host;
    int port;
    nsresult status;
  };
  const Case kCases[] = {{"127.0.0.1", closedPort, NS_ERROR_CONNECTION_REFUSED},
                         {"no-such-host.invalid", 25, NS_ERROR_UNKNOWN_HOST}};
  for (const Case& c : kCases) {
    ASSERT_NO_FATAL_FAILURE(Open(c.host, c.port));
    ASSERT_NO_FATAL_FAILURE(WaitForInput());
    char buffer[8];
    PRUint32 n = 0;
    EXPECT_EQ(mInput->Read(buffer, sizeof buffer, &n), c.status) << c.host;
    EXPECT_EQ(mOutput->Write("x", 1, &n), c.status) << c.host;
    mTransport->Close(NS_OK);
  }
  nsCOMPtr<nsISocketTransport> transport;
  EXPECT_EQ(mService->CreateTransport(nullptr, 0, NS_LITERAL_CSTRING("127.0.0.1"), 0, nullptr,
                                      getter_AddRefs(transport)),
            NS_ERROR_ILLEGAL_VALUE);
  const char* types[] = {"ssl"};
  EXPECT_EQ(mService->CreateTransport(types, 1, NS_LITERAL_CSTRING("127.0.0.1"), 25, nullptr,
                                      getter_AddRefs(transport)),
            NS_ERROR_NOT_IMPLEMENTED);
}

TEST_F(SocketTransportTest, ASilentServerRunsOutTheReadTimeout) {
  std::mutex lock;
  std::condition_variable cond;
  bool done = false;
  LoopbackServer server([&](int) {
    std::unique_lock<std::mutex> guard(lock);
    cond.wait(guard, [&] { return done; });
  });
  ASSERT_NO_FATAL_FAILURE(Open("127.0.0.1", server.Port()));
  ASSERT_EQ(mTransport->SetTimeout(nsISocketTransport::TIMEOUT_READ_WRITE, 1), NS_OK);
  ASSERT_NO_FATAL_FAILURE(WaitForInput());
  char buffer[8];
  PRUint32 n = 0;
  EXPECT_EQ(mInput->Read(buffer, sizeof buffer, &n), NS_ERROR_NET_TIMEOUT);
  {
    std::lock_guard<std::mutex> guard(lock);
    done = true;
  }
  cond.notify_all();
}

}  // namespace
