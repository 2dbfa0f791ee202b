// The descriptor wrapper over real loopback sockets: the NSPR error map,
// one notice per poll request, closing through the polling thread.
#include <gtest/gtest.h>
#include <prio.h>
#include <prnetdb.h>
#include <prthread.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "ListeningSocket.h"
#include "RuntimeTestSupport.h"
#include "nsCOMPtr.h"
#include "nsError.h"
#include "ovIPeerIdentification.h"
#include "ovNetworkErrors.h"
#include "p2p/tcp/base/ovFileDescWrapper.h"
#include "p2p/tcp/base/ovPollingSocketService.h"

namespace {

using ovtest::WaitFor;

class Listener final : public ovISocketWrapperListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnPollEvent(PRUint32 aFlags, ovISocketWrapper* aWrapper) override {
    std::lock_guard<std::mutex> guard(mMutex);
    mFlags.push_back(aFlags);
    mThread = PR_GetCurrentThread();
    mCount = int(mFlags.size());
    return NS_OK;
  }
  std::vector<PRUint32> Flags() {
    std::lock_guard<std::mutex> guard(mMutex);
    return mFlags;
  }
  PRThread* LastThread() {
    std::lock_guard<std::mutex> guard(mMutex);
    return mThread;
  }
  std::atomic<int> mCount{0};

 private:
  ~Listener() override = default;
  std::mutex mMutex;
  std::vector<PRUint32> mFlags;
  PRThread* mThread = nullptr;
};
NS_IMPL_ISUPPORTS(Listener, ovISocketWrapperListener)

struct Pair {
  nsCOMPtr<ovFileDescWrapper> mWrapper;
  PRFileDesc* mPeer = nullptr;
};

Pair NewPair(ovIPollingSocketService* aService) {
  PRFileDesc* fds[2];
  EXPECT_EQ(PR_NewTCPSocketPair(fds), PR_SUCCESS);
  Pair pair;
  pair.mWrapper = new ovFileDescWrapper();
  EXPECT_EQ(pair.mWrapper->InitWithService(fds[0], aService), NS_OK);
  pair.mPeer = fds[1];
  return pair;
}

// The other end of the "nothing to read" row, open while it is read.
PRFileDesc* sOpenPeer = nullptr;

// Two ends of a TCP connection on 127.0.0.1.
void TcpPair(PRFileDesc** aClient, PRFileDesc** aServer) {
  PRFileDesc* listener = PR_NewTCPSocket();
  PRNetAddr addr;
  PR_InitializeNetAddr(PR_IpAddrLoopback, 0, &addr);
  EXPECT_EQ(PR_Bind(listener, &addr), PR_SUCCESS);
  EXPECT_EQ(PR_Listen(listener, 1), PR_SUCCESS);
  EXPECT_EQ(PR_GetSockName(listener, &addr), PR_SUCCESS);
  PRFileDesc* client = PR_NewTCPSocket();
  EXPECT_EQ(PR_Connect(client, &addr, PR_SecondsToInterval(5)), PR_SUCCESS);
  PRFileDesc* server = PR_Accept(listener, nullptr, PR_SecondsToInterval(5));
  EXPECT_TRUE(server);
  PR_Close(listener);
  *aClient = client;
  *aServer = server;
}

// A connected socket whose peer went away, closing the way the row says.
PRFileDesc* ConnectToClosedPeer(bool aReset) {
  PRFileDesc *client, *server;
  TcpPair(&client, &server);
  if (aReset) {
    PRSocketOptionData linger;
    linger.option = PR_SockOpt_Linger;
    linger.value.linger.polarity = PR_TRUE;
    linger.value.linger.linger = 0;
    PR_SetSocketOption(server, &linger);
  }
  PR_Close(server);
  return client;
}

// A non-blocking connect to a port nobody listens on, once it has failed.
PRFileDesc* RefusedConnect() {
  PRNetAddr addr;
  PR_InitializeNetAddr(PR_IpAddrLoopback, ovtest::UnusedLoopbackPort(), &addr);
  PRFileDesc* client = PR_NewTCPSocket();
  PRSocketOptionData option;
  option.option = PR_SockOpt_Nonblocking;
  option.value.non_blocking = PR_TRUE;
  PR_SetSocketOption(client, &option);
  if (PR_Connect(client, &addr, PR_INTERVAL_NO_TIMEOUT) != PR_SUCCESS) {
    PRPollDesc pd = {client, PR_POLL_WRITE | PR_POLL_EXCEPT, 0};
    EXPECT_EQ(PR_Poll(&pd, 1, PR_SecondsToInterval(5)), 1);
  }
  return client;
}

TEST(FileDescWrapper, ErrorMapOnRealSockets) {
  nsCOMPtr<ovPollingSocketService> service = new ovPollingSocketService();
  struct Row {
    const char* mName;
    PRFileDesc* (*mMake)();
    nsresult mRead;
  };
  const Row rows[] = {
      {"nothing to read", [] {
         PRFileDesc* fds[2];
         PR_NewTCPSocketPair(fds);
         sOpenPeer = fds[1];
         return fds[0];
       }, NS_BASE_STREAM_WOULD_BLOCK},
      {"refused", RefusedConnect, NS_ERROR_CONNECTION_REFUSED},
      {"reset", [] { return ConnectToClosedPeer(true); }, NS_ERROR_NET_RESET},
      {"peer closed", [] { return ConnectToClosedPeer(false); }, NS_OK},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mName);
    nsCOMPtr<ovFileDescWrapper> wrapper = new ovFileDescWrapper();
    ASSERT_EQ(wrapper->InitWithService(row.mMake(), service), NS_OK);
    char buffer[16];
    PRUint32 read = 99;
    nsresult rv = wrapper->Read(buffer, sizeof(buffer), &read);
    EXPECT_EQ(rv, row.mRead) << std::hex << PRUint32(rv);
    if (NS_SUCCEEDED(rv)) {
      EXPECT_EQ(read, 0u) << "the end of the stream reads as 0";
    }
    EXPECT_EQ(wrapper->Close(), NS_OK);
  }
  // Codes only NSS's layers give, and the rest.
  struct Code {
    PRErrorCode mError;
    nsresult mResult;
  };
  const Code codes[] = {{PR_WOULD_BLOCK_ERROR, NS_BASE_STREAM_WOULD_BLOCK},
                        {PR_IO_TIMEOUT_ERROR, NS_ERROR_NET_TIMEOUT},
                        {PR_CONNECT_TIMEOUT_ERROR, NS_ERROR_NET_TIMEOUT},
                        {PR_HOST_UNREACHABLE_ERROR, NS_ERROR_CONNECTION_REFUSED},
                        {PR_NETWORK_UNREACHABLE_ERROR, NS_ERROR_CONNECTION_REFUSED},
                        {PR_CONNECT_ABORTED_ERROR, NS_ERROR_NET_RESET},
                        {PR_END_OF_FILE_ERROR, NS_ERROR_NET_INTERRUPT},
                        {-12276, OV_ERROR_NETWORK_TARGETPEERNOTAUTHENTICATED},
                        {-12271, OV_ERROR_NETWORK_TARGETPEERNOTAUTHENTICATED},
                        {-12195, OV_ERROR_NETWORK_TARGETPEERNOTAUTHENTICATED},
                        {PR_BAD_DESCRIPTOR_ERROR, NS_ERROR_FAILURE}};
  for (const Code& code : codes) EXPECT_EQ(ovFileDescWrapper::MapError(code.mError), code.mResult) << code.mError;
  PR_Close(sOpenPeer);
  service->Shutdown();
}

TEST(FileDescWrapper, ReadsWritesAndOneNoticePerRequest) {
  nsCOMPtr<ovPollingSocketService> service = new ovPollingSocketService();
  Pair pair = NewPair(service);
  nsCOMPtr<Listener> listener = new Listener();
  ASSERT_EQ(pair.mWrapper->RequestPoll(listener, PR_TRUE, PR_FALSE), NS_OK);
  ASSERT_EQ(PR_Send(pair.mPeer, "hello", 5, 0, PR_INTERVAL_NO_TIMEOUT), 5);
  ASSERT_TRUE(WaitFor([&] { return listener->mCount.load() == 1; }));
  EXPECT_TRUE(listener->Flags()[0] & PR_POLL_READ);
  char buffer[8];
  PRUint32 count = 0;
  ASSERT_EQ(pair.mWrapper->Available(&count), NS_OK);
  EXPECT_EQ(count, 5u);
  ASSERT_EQ(pair.mWrapper->Peek(buffer, 3, &count), NS_OK);
  EXPECT_EQ(std::string(buffer, count), "hel");
  ASSERT_EQ(pair.mWrapper->Read(buffer, sizeof(buffer), &count), NS_OK);
  EXPECT_EQ(std::string(buffer, count), "hello");
  ASSERT_EQ(pair.mWrapper->Write("back", 4, &count), NS_OK);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(PR_Recv(pair.mPeer, buffer, sizeof(buffer), 0, PR_SecondsToInterval(5)), 4);
  // Writable at once; a second request is a second notice.
  ASSERT_EQ(pair.mWrapper->RequestPoll(listener, PR_FALSE, PR_TRUE), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return listener->mCount.load() == 2; }));
  EXPECT_TRUE(listener->Flags()[1] & PR_POLL_WRITE);
  ASSERT_EQ(pair.mWrapper->Close(), NS_OK);
  ASSERT_TRUE(WaitFor([&] {
    PRFileDesc* fd = nullptr;
    return pair.mWrapper->GetFileDesc(&fd) == NS_ERROR_NOT_INITIALIZED;
  }));
  EXPECT_EQ(listener->mCount.load(), 2);
  PR_Close(pair.mPeer);
  service->Shutdown();
}

// A read request on a socket that has bytes waiting is answered once, by
// the polling thread, never on the caller's thread from inside
// RequestPoll; without bytes the polling thread answers once they come.
TEST(FileDescWrapper, BytesAlreadyWaitingAnswerAReadRequestOnceFromThePollingThread) {
  nsCOMPtr<ovPollingSocketService> service = new ovPollingSocketService();
  for (bool waiting : {true, false}) {
    SCOPED_TRACE(waiting ? "bytes waiting" : "no bytes yet");
    Pair pair = NewPair(service);
    nsCOMPtr<Listener> listener = new Listener();
    // A first request through the polling thread, so that its entry exists.
    ASSERT_EQ(pair.mWrapper->RequestPoll(listener, PR_FALSE, PR_TRUE), NS_OK);
    ASSERT_TRUE(WaitFor([&] { return listener->mCount.load() == 1; }));
    if (waiting) {
      ASSERT_EQ(PR_Send(pair.mPeer, "hello", 5, 0, PR_INTERVAL_NO_TIMEOUT), 5);
      PRUint32 count = 0;
      ASSERT_TRUE(WaitFor([&] { return NS_SUCCEEDED(pair.mWrapper->Available(&count)) && count == 5; }));
    }
    ASSERT_EQ(pair.mWrapper->RequestPoll(listener, PR_TRUE, PR_FALSE), NS_OK);
    if (!waiting) {
      EXPECT_EQ(listener->mCount.load(), 1);
      ASSERT_EQ(PR_Send(pair.mPeer, "hello", 5, 0, PR_INTERVAL_NO_TIMEOUT), 5);
    }
    ASSERT_TRUE(WaitFor([&] { return listener->mCount.load() == 2; }));
    EXPECT_NE(listener->LastThread(), PR_GetCurrentThread());
    EXPECT_TRUE(listener->Flags()[1] & PR_POLL_READ);
    // A write request after it: once its answer is there, the polling thread
    // has passed, and no second read answer came.
    ASSERT_EQ(pair.mWrapper->RequestPoll(listener, PR_FALSE, PR_TRUE), NS_OK);
    ASSERT_TRUE(WaitFor([&] { return listener->mCount.load() >= 3; }));
    std::vector<PRUint32> flags = listener->Flags();
    ASSERT_EQ(flags.size(), 3u);
    EXPECT_EQ(flags[2] & PR_POLL_READ, 0u);
    EXPECT_TRUE(flags[2] & PR_POLL_WRITE);
    ASSERT_EQ(pair.mWrapper->Close(), NS_OK);
    PR_Close(pair.mPeer);
  }
  service->Shutdown();
}

// A reader that takes one byte per event and asks again from inside its
// OnPollEvent, as the socket transport and the listen socket do: with
// every byte already waiting, each event comes after the one before has
// returned (never nested), on the polling thread, and none is lost.
class OneByteReader final : public ovISocketWrapperListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnPollEvent(PRUint32 aFlags, ovISocketWrapper* aWrapper) override {
    const int depth = ++mDepth;
    int deepest = mDeepest.load();
    while (depth > deepest && !mDeepest.compare_exchange_weak(deepest, depth)) {
    }
    if (PR_GetCurrentThread() == mTestThread) mOnTestThread.store(true);
    if (aFlags & PR_POLL_READ) {
      char byte;
      PRUint32 read = 0;
      if (aWrapper->Read(&byte, 1, &read) == NS_OK && read == 1) {
        std::lock_guard<std::mutex> guard(mMutex);
        mBytes.push_back(byte);
      }
      aWrapper->RequestPoll(this, PR_TRUE, PR_FALSE);
    }
    --mDepth;
    return NS_OK;
  }
  std::string Bytes() {
    std::lock_guard<std::mutex> guard(mMutex);
    return mBytes;
  }
  PRThread* mTestThread = PR_GetCurrentThread();
  std::atomic<int> mDepth{0}, mDeepest{0};
  std::atomic<bool> mOnTestThread{false};

 private:
  ~OneByteReader() override = default;
  std::mutex mMutex;
  std::string mBytes;
};
NS_IMPL_ISUPPORTS(OneByteReader, ovISocketWrapperListener)

TEST(FileDescWrapper, AListenerAskingAgainFromItsCallbackIsNeverCalledNestedAndHearsEveryByte) {
  nsCOMPtr<ovPollingSocketService> service = new ovPollingSocketService();
  Pair pair = NewPair(service);
  // More bytes than one delivery takes in a row: the polling thread takes
  // over in between.
  std::string sent;
  for (int i = 0; i < 300; ++i) sent.push_back(char('a' + i % 26));
  ASSERT_EQ(PR_Send(pair.mPeer, sent.data(), PRInt32(sent.size()), 0, PR_INTERVAL_NO_TIMEOUT),
            PRInt32(sent.size()));
  PRUint32 count = 0;
  ASSERT_TRUE(WaitFor([&] { return NS_SUCCEEDED(pair.mWrapper->Available(&count)) && count == sent.size(); }));
  nsCOMPtr<OneByteReader> reader = new OneByteReader();
  ASSERT_EQ(pair.mWrapper->RequestPoll(reader, PR_TRUE, PR_FALSE), NS_OK);
  EXPECT_FALSE(reader->mOnTestThread.load()) << "called from inside RequestPoll";
  ASSERT_TRUE(WaitFor([&] { return reader->Bytes().size() == sent.size(); })) << reader->Bytes().size();
  EXPECT_EQ(reader->Bytes(), sent);
  EXPECT_EQ(reader->mDeepest.load(), 1);
  // Still armed: a later byte is heard too.
  ASSERT_EQ(PR_Send(pair.mPeer, "z", 1, 0, PR_INTERVAL_NO_TIMEOUT), 1);
  ASSERT_TRUE(WaitFor([&] { return reader->Bytes().size() == sent.size() + 1; }));
  EXPECT_EQ(reader->mDeepest.load(), 1);
  ASSERT_EQ(pair.mWrapper->Close(), NS_OK);
  PR_Close(pair.mPeer);
  service->Shutdown();
}

TEST(FileDescWrapper, CloseWithAPollerLeavesTheDescriptorToThePollingThread) {
  nsCOMPtr<ovPollingSocketService> service = new ovPollingSocketService();
  Pair pair = NewPair(service);
  nsCOMPtr<Listener> listener = new Listener();
  // The polling thread closes the descriptor at its next pass.
  ASSERT_EQ(pair.mWrapper->RequestPoll(listener, PR_TRUE, PR_FALSE), NS_OK);
  ASSERT_EQ(pair.mWrapper->Close(), NS_OK);
  // A second Close in the window, or after, succeeds or finds it closed.
  nsresult second = pair.mWrapper->Close();
  EXPECT_TRUE(second == NS_OK || second == NS_ERROR_NOT_INITIALIZED) << std::hex << PRUint32(second);
  EXPECT_TRUE(WaitFor([&] {
    PRFileDesc* fd = nullptr;
    return pair.mWrapper->GetFileDesc(&fd) == NS_ERROR_NOT_INITIALIZED;
  }));
  // The listener was dropped by Close: data arriving later is not heard.
  EXPECT_EQ(listener->mCount.load(), 0);
  char c;
  PRUint32 n;
  EXPECT_EQ(pair.mWrapper->Read(&c, 1, &n), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(pair.mWrapper->RequestPoll(listener, PR_TRUE, PR_FALSE), NS_ERROR_NOT_INITIALIZED);
  PR_Close(pair.mPeer);
  service->Shutdown();
}

TEST(FileDescWrapper, PlainConnectionAnswersWithoutTls) {
  nsCOMPtr<ovPollingSocketService> service = new ovPollingSocketService();
  Pair pair;
  PRFileDesc* client;
  TcpPair(&client, &pair.mPeer);
  pair.mWrapper = new ovFileDescWrapper();
  ASSERT_EQ(pair.mWrapper->InitWithService(client, service), NS_OK);
  PRUint32 level = 9;
  EXPECT_EQ(pair.mWrapper->GetSecurityLevel(&level), NS_OK);
  EXPECT_EQ(level, 0u);
  EXPECT_EQ(pair.mWrapper->SetSecurity(0, nullptr, nsCString()), NS_ERROR_ALREADY_INITIALIZED);
  EXPECT_EQ(pair.mWrapper->SetSecurity(6, nullptr, nsCString()), NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovIPeerIdentification> identification;
  EXPECT_EQ(pair.mWrapper->GetPeerIdentification(getter_AddRefs(identification)),
            OV_ERROR_NETWORK_CONNECTIONNOTSECURED);
  PRNetAddr peer, self, peerSelf;
  ASSERT_EQ(pair.mWrapper->GetPeerAddr(&peer), NS_OK);
  ASSERT_EQ(pair.mWrapper->GetSelfAddr(&self), NS_OK);
  ASSERT_EQ(PR_GetSockName(pair.mPeer, &peerSelf), PR_SUCCESS);
  EXPECT_EQ(PR_ntohs(peer.inet.port), PR_ntohs(peerSelf.inet.port));
  pair.mWrapper->SetConnectionFashion(nsCString("direct"));
  nsCString fashion;
  pair.mWrapper->GetConnectionFashion(fashion);
  EXPECT_EQ(fashion, nsCString("direct"));
  PRFileDesc* overlay = nullptr;
  EXPECT_EQ(pair.mWrapper->GetOverlayFileDesc(&overlay), NS_ERROR_NOT_AVAILABLE);
  // Without a polling service nothing can be watched.
  nsCOMPtr<ovFileDescWrapper> unpolled = new ovFileDescWrapper();
  PRFileDesc* fds[2];
  ASSERT_EQ(PR_NewTCPSocketPair(fds), PR_SUCCESS);
  ASSERT_EQ(unpolled->Init(fds[0]), NS_OK);
  nsCOMPtr<Listener> listener = new Listener();
  EXPECT_EQ(unpolled->RequestPoll(listener, PR_TRUE, PR_FALSE), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(unpolled->Close(), NS_OK);
  PR_Close(fds[1]);
  pair.mWrapper->Close();
  PR_Close(pair.mPeer);
  service->Shutdown();
}

}  // namespace
