// The TCP and SSL linkers over real loopback sockets: connects that
// succeed, are refused or hang in a full backlog, one result however the
// poll events and the time-out race, and TLS handshakes with OpenSSL's and
// NSS's own servers (level 6 with bob; a name mismatch and a foreign
// authority refused).
#include <gtest/gtest.h>
#include <prio.h>
#include <prnetdb.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ListeningSocket.h"
#include "RuntimeTestSupport.h"
#include "TlsTestSupport.h"
#include "nsCOMPtr.h"
#include "nsError.h"
#include "ovILinker.h"
#include "ovITimerCallback.h"
#include "ovIPeerIdentification.h"
#include "ovModuleTestSupport.h"
#include "ovNetworkErrors.h"
#include "p2p/tcp/base/ovFileDescWrapper.h"
#include "p2p/tcp/base/ovPollingSocketService.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using ovtest::Peer;
using ovtest::TlsWorld;

class ResultListener final : public ovILinkerListener {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD OnTcpLinkResult(ovILinker*, ovISocketWrapper* aConnection, nsresult aStatus) override {
    return Record(aStatus, false);
  }
  NS_IMETHOD OnSslLinkResult(ovILinker*, ovISocketWrapper* aConnection, nsresult aStatus) override {
    return Record(aStatus, true);
  }
  // The first result, waiting at most aSeconds; false when none came.
  bool WaitResult(nsresult* aStatus, int aSeconds = 40) {
    std::unique_lock<std::mutex> lock(mMutex);
    if (!mCond.wait_for(lock, std::chrono::seconds(aSeconds), [&] { return !mResults.empty(); })) return false;
    *aStatus = mResults.front();
    return true;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mResults.size();
  }
  bool mLastWasSsl = false;

 private:
  ~ResultListener() = default;
  nsresult Record(nsresult aStatus, bool aSsl) {
    std::lock_guard<std::mutex> lock(mMutex);
    mResults.push_back(aStatus);
    mLastWasSsl = aSsl;
    mCond.notify_all();
    return NS_OK;
  }
  std::mutex mMutex;
  std::condition_variable mCond;
  std::vector<nsresult> mResults;
};
NS_IMPL_ISUPPORTS(ResultListener, ovILinkerListener)

PRNetAddr Loopback(unsigned short aPort) {
  PRNetAddr addr;
  PR_InitializeNetAddr(PR_IpAddrLoopback, aPort, &addr);
  return addr;
}

class LinkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mService = new ovPollingSocketService();
    mQueue = std::make_unique<ovtest::QueueThread>();
  }
  void TearDown() override {
    mService->Shutdown();
    mQueue.reset();
  }
  nsCOMPtr<ovFileDescWrapper> NewConnection() {
    nsCOMPtr<ovFileDescWrapper> wrapper = new ovFileDescWrapper();
    EXPECT_EQ(wrapper->InitWithService(PR_NewTCPSocket(), mService), NS_OK);
    return wrapper;
  }
  // Connects with a TCP linker; the linker's result.
  nsresult Connect(ovFileDescWrapper* aConnection, unsigned short aPort, PRUint32 aTimeoutMs = 0) {
    nsCOMPtr<ResultListener> listener = new ResultListener();
    nsCOMPtr<ovILinker> linker;
    EXPECT_EQ(OV_NewTcpLinker(aConnection, Loopback(aPort), mQueue->Queue(), aTimeoutMs, listener,
                              getter_AddRefs(linker)),
              NS_OK);
    nsresult rv = linker->Start();
    if (NS_FAILED(rv)) return rv;
    nsresult status = NS_ERROR_UNEXPECTED;
    EXPECT_TRUE(listener->WaitResult(&status));
    EXPECT_EQ(listener->Count(), 1u);
    return status;
  }
  nsresult Handshake(ovFileDescWrapper* aConnection) {
    nsCOMPtr<ResultListener> listener = new ResultListener();
    nsCOMPtr<ovILinker> linker;
    EXPECT_EQ(OV_NewSslLinker(aConnection, mQueue->Queue(), 0, listener, getter_AddRefs(linker)), NS_OK);
    nsresult rv = linker->Start();
    if (NS_FAILED(rv)) return rv;
    nsresult status = NS_ERROR_UNEXPECTED;
    EXPECT_TRUE(listener->WaitResult(&status));
    EXPECT_TRUE(listener->mLastWasSsl);
    return status;
  }

  nsCOMPtr<ovPollingSocketService> mService;
  std::unique_ptr<ovtest::QueueThread> mQueue;
};

// A listening socket whose backlog is full: one more connect hangs.
struct FullBacklog {
  FullBacklog() {
    listener = PR_NewTCPSocket();
    PRNetAddr addr = Loopback(0);
    PR_Bind(listener, &addr);
    PR_Listen(listener, 0);
    PR_GetSockName(listener, &addr);
    port = PR_ntohs(addr.inet.port);
    // The queue takes backlog + 1; a few more make sure SYNs are dropped.
    for (int i = 0; i < 4; ++i) {
      PRFileDesc* fd = PR_NewTCPSocket();
      PRSocketOptionData option;
      option.option = PR_SockOpt_Nonblocking;
      option.value.non_blocking = PR_TRUE;
      PR_SetSocketOption(fd, &option);
      PR_Connect(fd, &addr, PR_INTERVAL_NO_WAIT);
      fillers.push_back(fd);
    }
  }
  ~FullBacklog() {
    for (PRFileDesc* fd : fillers) PR_Close(fd);
    PR_Close(listener);
  }
  PRFileDesc* listener;
  unsigned short port;
  std::vector<PRFileDesc*> fillers;
};

TEST_F(LinkerTest, TcpConnectOutcomes) {
  PRFileDesc* listening = PR_NewTCPSocket();
  PRNetAddr addr = Loopback(0);
  ASSERT_EQ(PR_Bind(listening, &addr), PR_SUCCESS);
  ASSERT_EQ(PR_Listen(listening, 5), PR_SUCCESS);
  ASSERT_EQ(PR_GetSockName(listening, &addr), PR_SUCCESS);
  unsigned short open = PR_ntohs(addr.inet.port);
  unsigned short closed = ovtest::UnusedLoopbackPort();
  FullBacklog full;

  struct Row {
    const char* mName;
    unsigned short mPort;
    PRUint32 mTimeoutMs;
    nsresult mResult;
  } rows[] = {
      {"listening", open, 0, NS_OK},
      {"refused", closed, 0, NS_ERROR_NET_RESET},
      {"full backlog", full.port, 300, NS_ERROR_NET_RESET},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mName);
    nsCOMPtr<ovFileDescWrapper> connection = NewConnection();
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Connect(connection, row.mPort, row.mTimeoutMs), row.mResult);
    if (row.mTimeoutMs) {
      // The timer counts in NSPR intervals: allow it a few ms early.
      EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(row.mTimeoutMs - 5));
    }
    nsCString fashion;
    connection->GetConnectionFashion(fashion);
    EXPECT_EQ(fashion.Equals("direct"), row.mResult == NS_OK);
    connection->Close();
  }
  PR_Close(listening);
}

TEST_F(LinkerTest, LateAndErrorOnlyEventsEndOrAreIgnored) {
  FullBacklog full;
  // An error-only event ends a pending connect at once, without the
  // time-out; whatever arrives afterwards is ignored.
  nsCOMPtr<ovFileDescWrapper> connection = NewConnection();
  nsCOMPtr<ResultListener> listener = new ResultListener();
  nsCOMPtr<ovILinker> linker;
  ASSERT_EQ(OV_NewTcpLinker(connection, Loopback(full.port), mQueue->Queue(), 60000, listener,
                            getter_AddRefs(linker)),
            NS_OK);
  ASSERT_EQ(linker->Start(), NS_OK);
  nsCOMPtr<ovISocketWrapperListener> asListener = do_QueryInterface(linker);
  ASSERT_TRUE(asListener);
  asListener->OnPollEvent(PR_POLL_ERR, connection);
  nsresult status = NS_OK;
  ASSERT_TRUE(listener->WaitResult(&status, 1));
  EXPECT_EQ(status, NS_ERROR_NET_RESET);
  asListener->OnPollEvent(PR_POLL_WRITE, connection);
  nsCOMPtr<ovITimerCallback> asTimer = do_QueryInterface(linker);
  asTimer->OnTimer("", nullptr);
  EXPECT_EQ(listener->Count(), 1u);
  connection->Close();
}

TEST_F(LinkerTest, OneResultWhenTimeOutRacesTheConnect) {
  PRFileDesc* listening = PR_NewTCPSocket();
  PRNetAddr addr = Loopback(0);
  ASSERT_EQ(PR_Bind(listening, &addr), PR_SUCCESS);
  ASSERT_EQ(PR_Listen(listening, 128), PR_SUCCESS);
  ASSERT_EQ(PR_GetSockName(listening, &addr), PR_SUCCESS);
  // A 1 ms time-out lands while the loopback connect completes: the timer
  // thread's queue and a polling thread race for the one result.
  std::vector<nsCOMPtr<ResultListener>> listeners;
  std::vector<nsCOMPtr<ovFileDescWrapper>> connections;
  for (int i = 0; i < 100; ++i) {
    nsCOMPtr<ovFileDescWrapper> connection = NewConnection();
    nsCOMPtr<ResultListener> listener = new ResultListener();
    nsCOMPtr<ovILinker> linker;
    ASSERT_EQ(OV_NewTcpLinker(connection, addr, mQueue->Queue(), 1, listener, getter_AddRefs(linker)), NS_OK);
    ASSERT_EQ(linker->Start(), NS_OK);
    listeners.push_back(listener);
    connections.push_back(connection);
    PRFileDesc* accepted = PR_Accept(listening, nullptr, PR_MillisecondsToInterval(100));
    if (accepted) PR_Close(accepted);
  }
  for (auto& listener : listeners) {
    nsresult status;
    ASSERT_TRUE(listener->WaitResult(&status, 5));
  }
  // Late events had time to arrive.
  mQueue->Run([] {});
  for (auto& listener : listeners) EXPECT_EQ(listener->Count(), 1u);
  for (auto& connection : connections) connection->Close();
  PR_Close(listening);
}

// TLS against real servers: bob presents his certificate from the users'
// authority, a certificate for another name, or one from the second
// authority; the servers demand alice's certificate.
class SslLinkerTest : public LinkerTest {
 protected:
  void SetUp() override {
    LinkerTest::SetUp();
    ASSERT_TRUE(TlsWorld::Get().Ready());
  }
  // TCP, then TLS at level 6 for bob@domain; the SSL linker's result.
  nsresult LinkTo(unsigned short aPort, nsCOMPtr<ovFileDescWrapper>* aConnection) {
    nsCOMPtr<ovFileDescWrapper> connection = NewConnection();
    *aConnection = connection;
    nsresult rv = Connect(connection, aPort);
    if (NS_FAILED(rv)) return rv;
    std::string bob = "bob@" + TlsWorld::Get().Domain();
    rv = connection->SetSecurity(6, TlsWorld::Get().Environment(), nsCString(bob.c_str()));
    if (NS_FAILED(rv)) return rv;
    return Handshake(connection);
  }
};

TEST_F(SslLinkerTest, OpensslServerWithClientVerification) {
  const std::string pki = TlsWorld::Get().Pki();
  struct Row {
    const char* mName;
    std::string mServerCert;
    nsresult mResult;
    const char* mLogged;  // what the hook logged, if anything
  } rows[] = {
      {"bob from the users' authority", "bob", NS_OK, nullptr},
      {"another name", "carol", OV_ERROR_NETWORK_TARGETPEERNOTAUTHENTICATED, nullptr},
      // NSS trusts the second authority; the hook's own check refuses it.
      {"another authority", "bob-other", NS_ERROR_FAILURE, "NS_ENSURE_TRUE(compare) failed"},
      // Trusted, but for hubs: it names no user.
      {"the hubs' authority", "bob-hubs", NS_ERROR_FAILURE, "NS_ENSURE_TRUE(compare) failed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mName);
    unsigned short port = ovtest::UnusedLoopbackPort();
    Peer server;
    server.Start("openssl s_server -accept " + std::to_string(port) + " -cert " + pki + "/" + row.mServerCert +
                     ".pem -key " + pki + "/" + row.mServerCert + ".key -CAfile " + pki +
                     "/trusted.pem -Verify 1 -verify_return_error",
                 pki + "/s_server.out");
    ASSERT_TRUE(ovtest::WaitListening(port));
    nsCOMPtr<ovFileDescWrapper> connection;
    size_t mark = ovtest::ModuleEnvironment::Runtime().LogText().size();
    EXPECT_EQ(LinkTo(port, &connection), row.mResult) << server.Output();
    if (row.mLogged) {
      ovtest::ModuleRuntime::FlushLog();
      EXPECT_NE(ovtest::ModuleEnvironment::Runtime().LogSince(mark).find(row.mLogged), std::string::npos);
    }
    if (row.mResult == NS_OK) {
      PRUint32 level = 0;
      connection->GetSecurityLevel(&level);
      EXPECT_EQ(level, 6u);
      nsCOMPtr<ovIPeerIdentification> peer;
      ASSERT_EQ(connection->GetPeerIdentification(getter_AddRefs(peer)), NS_OK);
      nsCString id;
      peer->GetPeerId(id);
      EXPECT_EQ(std::string(id.get()), "bob@" + TlsWorld::Get().Domain());
      // The server saw alice's certificate: it verified it and answers.
      PRUint32 written = 0;
      EXPECT_EQ(connection->Write("ping\n", 5, &written), NS_OK);
      EXPECT_TRUE(ovtest::WaitFor([&] { return server.Output().find("ping") != std::string::npos; },
                                  std::chrono::seconds(10)))
          << server.Output();
      EXPECT_NE(server.Output().find("alice@"), std::string::npos) << server.Output();
    } else {
      PRUint32 level = 0;
      connection->GetSecurityLevel(&level);
      EXPECT_EQ(level, 0u) << "no level without a finished handshake";
    }
    connection->Close();
  }
}

TEST_F(SslLinkerTest, NssServerRequiringClientCertificate) {
  unsigned short port = ovtest::UnusedLoopbackPort();
  Peer server;
  server.Start("selfserv -d sql:" + TlsWorld::Get().PeerDb() + " -n bob -p " + std::to_string(port) +
                   " -r -r -V tls1.2:tls1.3 -v",
               TlsWorld::Get().Pki() + "/selfserv.out");
  ASSERT_TRUE(ovtest::WaitListening(port));
  nsCOMPtr<ovFileDescWrapper> connection;
  EXPECT_EQ(LinkTo(port, &connection), NS_OK) << server.Output();
  PRUint32 level = 0;
  connection->GetSecurityLevel(&level);
  EXPECT_EQ(level, 6u);
  connection->Close();
}

// One poll event of a wrapper at a time, waited for on the calling thread.
class Readiness final : public ovISocketWrapperListener {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD OnPollEvent(PRUint32, ovISocketWrapper*) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mFired = true;
    mCond.notify_all();
    return NS_OK;
  }
  // False when the wait could not be asked for or nothing came in time.
  bool Wait(ovISocketWrapper* aWrapper, bool aRead) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mFired = false;
    }
    if (NS_FAILED(aWrapper->RequestPoll(this, aRead, !aRead))) return false;
    std::unique_lock<std::mutex> lock(mMutex);
    return mCond.wait_for(lock, std::chrono::seconds(40), [&] { return mFired; });
  }

 private:
  ~Readiness() = default;
  std::mutex mMutex;
  std::condition_variable mCond;
  bool mFired = false;
};
NS_IMPL_ISUPPORTS(Readiness, ovISocketWrapperListener)

// Two of our wrappers, 2,000 times on one listener from four client
// threads at once: the client through the TCP and the SSL linker, the
// server through SetSSL and the reads that drive its handshake, both on
// the polling threads. Every connect is established at level 6: TLS is
// pushed onto a descriptor whose connect event just fired while the
// polling thread goes on polling.
TEST_F(SslLinkerTest, TwoThousandConnectsBetweenTwoWrappersAllSucceed) {
  const int kThreads = 4;
  const int kConnectsEach = 500;
  ovSSLModelSockets* environment = TlsWorld::Get().Environment();
  PRFileDesc* listening = PR_NewTCPSocket();
  PRNetAddr addr = Loopback(0);
  ASSERT_EQ(PR_Bind(listening, &addr), PR_SUCCESS);
  ASSERT_EQ(PR_Listen(listening, 128), PR_SUCCESS);
  ASSERT_EQ(PR_GetSockName(listening, &addr), PR_SUCCESS);
  std::atomic<bool> stop{false};
  std::vector<std::thread> acceptors;
  for (int t = 0; t < kThreads; ++t) {
    acceptors.emplace_back([&] {
      nsCOMPtr<Readiness> readiness = new Readiness();
      while (!stop) {
        PRFileDesc* fd = PR_Accept(listening, nullptr, PR_MillisecondsToInterval(100));
        if (!fd) continue;
        nsCOMPtr<ovFileDescWrapper> wrapper = new ovFileDescWrapper();
        if (NS_SUCCEEDED(wrapper->InitWithService(fd, mService)) && NS_SUCCEEDED(wrapper->SetSSL(environment))) {
          // Reads until the client goes, which it does once established.
          char byte;
          PRUint32 n = 0;
          while (wrapper->Read(&byte, 1, &n) == NS_BASE_STREAM_WOULD_BLOCK && readiness->Wait(wrapper, true)) {
          }
        }
        wrapper->Close();
      }
    });
  }
  const nsCString alice(("alice@" + TlsWorld::Get().Domain()).c_str());
  std::mutex failuresLock;
  std::vector<std::string> failures;
  std::atomic<int> connected{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < kThreads; ++t) {
    clients.emplace_back([&, t] {
      for (int i = 0; i < kConnectsEach; ++i) {
        nsCOMPtr<ovFileDescWrapper> connection = NewConnection();
        nsresult rv = Connect(connection, PR_ntohs(addr.inet.port));
        const char* stage = "tcp";
        if (NS_SUCCEEDED(rv)) {
          stage = "set-up";
          rv = connection->SetSecurity(6, environment, alice);
        }
        if (NS_SUCCEEDED(rv)) {
          stage = "tls";
          rv = Handshake(connection);
        }
        PRUint32 level = 0;
        if (NS_SUCCEEDED(rv)) connection->GetSecurityLevel(&level);
        connection->Close();
        if (NS_SUCCEEDED(rv) && level == 6) {
          ++connected;
          continue;
        }
        char text[96];
        snprintf(text, sizeof(text), "thread %d connect %d: %s 0x%08x level %u", t, i, stage, unsigned(rv),
                 unsigned(level));
        std::lock_guard<std::mutex> lock(failuresLock);
        failures.push_back(text);
      }
    });
  }
  for (std::thread& client : clients) client.join();
  stop = true;
  for (std::thread& acceptor : acceptors) acceptor.join();
  PR_Close(listening);
  EXPECT_EQ(connected.load(), kThreads * kConnectsEach)
      << failures.size() << " failed, the first: " << (failures.empty() ? "" : failures.front());
}

}  // namespace

namespace {

// A server that accepts the TCP connection and never answers the hello:
// the SSL linker ends by its time-out, or at once on an error-only event.
TEST_F(SslLinkerTest, SilentServerEndsByTimeOutOrErrorEvent) {
  PRFileDesc* listening = PR_NewTCPSocket();
  PRNetAddr addr = Loopback(0);
  ASSERT_EQ(PR_Bind(listening, &addr), PR_SUCCESS);
  ASSERT_EQ(PR_Listen(listening, 5), PR_SUCCESS);
  ASSERT_EQ(PR_GetSockName(listening, &addr), PR_SUCCESS);
  const nsCString bob(("bob@" + TlsWorld::Get().Domain()).c_str());
  struct Row {
    const char* mName;
    PRUint32 mTimeoutMs;
    bool mErrorEvent;
  } rows[] = {
      {"time-out", 300, false},
      {"error-only event", 60000, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mName);
    nsCOMPtr<ovFileDescWrapper> connection = NewConnection();
    ASSERT_EQ(Connect(connection, PR_ntohs(addr.inet.port)), NS_OK);
    PRFileDesc* silent = PR_Accept(listening, nullptr, PR_SecondsToInterval(5));
    ASSERT_TRUE(silent);
    ASSERT_EQ(connection->SetSecurity(6, TlsWorld::Get().Environment(), bob), NS_OK);
    nsCOMPtr<ResultListener> listener = new ResultListener();
    nsCOMPtr<ovILinker> linker;
    ASSERT_EQ(OV_NewSslLinker(connection, mQueue->Queue(), row.mTimeoutMs, listener, getter_AddRefs(linker)), NS_OK);
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(linker->Start(), NS_OK);
    nsCOMPtr<ovISocketWrapperListener> asListener = do_QueryInterface(linker);
    if (row.mErrorEvent) asListener->OnPollEvent(PR_POLL_ERR, connection);
    nsresult status = NS_OK;
    ASSERT_TRUE(listener->WaitResult(&status, 10));
    EXPECT_EQ(status, NS_ERROR_NET_RESET);
    if (!row.mErrorEvent) {
      // The timer counts in NSPR intervals: allow it a few ms early.
      EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(row.mTimeoutMs - 5));
    }
    // Whatever comes later is ignored.
    asListener->OnPollEvent(PR_POLL_WRITE, connection);
    EXPECT_EQ(listener->Count(), 1u);
    connection->Close();
    PR_Close(silent);
  }
  PR_Close(listening);
}

}  // namespace
