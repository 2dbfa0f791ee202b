// The TCP listen socket with real clients on 127.0.0.1.
#include <gtest/gtest.h>
#include <prio.h>
#include <prnetdb.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "RuntimeTestSupport.h"
#include "SplitAnswerRounds.h"
#include "nsCOMPtr.h"
#include "nsError.h"
#include "ovIProtocolServer.h"
#include "p2p/tcp/base/ovPollingSocketService.h"
#include "ovModuleTestSupport.h"
#include "p2p/tcp/base/ovTcpListenSocket.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using ovtest::WaitFor;

// Stands where the protocol server does: keeps or refuses what it gets.
class Acceptor final : public ovIAcceptedSocketListener {
 public:
  NS_DECL_ISUPPORTS
  explicit Acceptor(bool aRefuse) : mRefuse(aRefuse) {}
  NS_IMETHOD OnSocketAccepted(ovISocketWrapper* aWrapper) override {
    std::lock_guard<std::mutex> guard(mMutex);
    mAccepted.push_back(aWrapper);
    mCount = int(mAccepted.size());
    return mRefuse ? NS_ERROR_FAILURE : NS_OK;
  }
  NS_IMETHOD OnStopListening() override {
    ++mStopped;
    return NS_OK;
  }
  std::vector<nsCOMPtr<ovISocketWrapper>> Accepted() {
    std::lock_guard<std::mutex> guard(mMutex);
    return mAccepted;
  }
  std::atomic<int> mCount{0}, mStopped{0};

 private:
  ~Acceptor() override = default;
  const bool mRefuse;
  std::mutex mMutex;
  std::vector<nsCOMPtr<ovISocketWrapper>> mAccepted;
};
NS_IMPL_ISUPPORTS(Acceptor, ovIAcceptedSocketListener)

PRFileDesc* ConnectTo(PRUint16 aPort) {
  PRFileDesc* client = PR_NewTCPSocket();
  PRNetAddr addr;
  PR_InitializeNetAddr(PR_IpAddrLoopback, aPort, &addr);
  EXPECT_EQ(PR_Connect(client, &addr, PR_SecondsToInterval(5)), PR_SUCCESS) << aPort;
  return client;
}

struct Fixture {
  nsCOMPtr<ovPollingSocketService> mService = new ovPollingSocketService();
  nsCOMPtr<ovTcpListenSocket> mListen = new ovTcpListenSocket();
  ~Fixture() {
    mListen->CloseAll();
    mService->Shutdown();
  }
};

TEST(TcpListenSocket, BurstOfConnectionsIsAcceptedWhole) {
  Fixture f;
  nsCOMPtr<Acceptor> acceptor = new Acceptor(false);
  f.mListen->SetProtocolServer(acceptor, nullptr);
  ASSERT_EQ(f.mListen->InitWithService(f.mService), NS_OK);
  ASSERT_EQ(f.mListen->Listen(NS_LITERAL_CSTRING("127.0.0.1"), 0, 0), NS_OK);
  std::vector<PRUint16> ports = f.mListen->BoundPorts();
  ASSERT_EQ(ports.size(), 1u);
  // More at once than one readable event announces.
  const int kClients = 12;
  std::vector<PRFileDesc*> clients;
  for (int i = 0; i < kClients; ++i) clients.push_back(ConnectTo(ports[0]));
  ASSERT_TRUE(WaitFor([&] { return acceptor->mCount.load() == kClients; }));
  // Each arrives as a "direct" connection that reads what its client sent.
  ASSERT_EQ(PR_Send(clients[0], "ping", 4, 0, PR_INTERVAL_NO_TIMEOUT), 4);
  bool found = false;
  for (auto& wrapper : acceptor->Accepted()) {
    nsCString fashion;
    wrapper->GetConnectionFashion(fashion);
    EXPECT_EQ(fashion, NS_LITERAL_CSTRING("direct"));
    PRNetAddr peer, self;
    ASSERT_EQ(wrapper->GetPeerAddr(&peer), NS_OK);
    ASSERT_EQ(PR_GetSockName(clients[0], &self), PR_SUCCESS);
    if (peer.inet.port != self.inet.port) continue;
    found = true;
    char buffer[8];
    PRUint32 n = 0;
    ASSERT_TRUE(WaitFor([&] { return wrapper->Read(buffer, sizeof(buffer), &n) == NS_OK; }));
    EXPECT_EQ(std::string(buffer, n), "ping");
  }
  EXPECT_TRUE(found);
  // Still watching after the burst.
  PRFileDesc* late = ConnectTo(ports[0]);
  ASSERT_TRUE(WaitFor([&] { return acceptor->mCount.load() == kClients + 1; }));
  for (auto& wrapper : acceptor->Accepted()) wrapper->Close();
  for (PRFileDesc* client : clients) PR_Close(client);
  PR_Close(late);
}

// An accepted connection answers at once: twenty rounds of a request and
// an answer in two writes take far less than the 40 ms a round Nagle's
// delay would hold each second write for (800 ms or more).
TEST(TcpListenSocket, AnAcceptedConnectionAnswersInTwoWritesWithoutNaglesDelay) {
  Fixture f;
  nsCOMPtr<Acceptor> acceptor = new Acceptor(false);
  f.mListen->SetProtocolServer(acceptor, nullptr);
  ASSERT_EQ(f.mListen->InitWithService(f.mService), NS_OK);
  ASSERT_EQ(f.mListen->Listen(NS_LITERAL_CSTRING("127.0.0.1"), 0, 0), NS_OK);
  PRFileDesc* client = ConnectTo(f.mListen->BoundPorts()[0]);
  PRSocketOptionData option;
  option.option = PR_SockOpt_NoDelay;
  option.value.no_delay = PR_TRUE;
  ASSERT_EQ(PR_SetSocketOption(client, &option), PR_SUCCESS);
  ASSERT_TRUE(WaitFor([&] { return acceptor->mCount.load() == 1; }));
  nsCOMPtr<ovISocketWrapper> accepted = acceptor->Accepted()[0];
  const auto took = ovtest::SplitAnswerRounds(accepted, client, 20);
  EXPECT_GE(took.count(), 0) << "a round failed";
  EXPECT_LT(took.count(), 400);
  accepted->Close();
  PR_Close(client);
}

// A process without a descriptor left: the waiting connection cannot be
// accepted and the listening socket stays readable. The listen socket
// asks again only after a wait on the timer (nested calls would run until
// the stack is gone) and takes the connection once descriptors are back.
TEST(TcpListenSocket, AnAcceptWithoutDescriptorsListensAgainAfterAWait) {
#if defined(OV_UNDEFINED_SANITIZER)
  GTEST_SKIP() << "UBSan's vptr check opens a pipe for each object it meets first, which fails without descriptors";
#endif
  ovtest::QueueThread queue;
  Fixture f;
  nsCOMPtr<Acceptor> acceptor = new Acceptor(false);
  f.mListen->SetProtocolServer(acceptor, queue.Queue());
  ASSERT_EQ(f.mListen->InitWithService(f.mService), NS_OK);
  ASSERT_EQ(f.mListen->Listen(NS_LITERAL_CSTRING("127.0.0.1"), 0, 0), NS_OK);
  std::vector<PRUint16> ports = f.mListen->BoundPorts();
  ASSERT_EQ(ports.size(), 1u);
  PRFileDesc* client = PR_NewTCPSocket();
  ASSERT_TRUE(client);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The lowest free descriptor becomes the limit: nothing new opens.
  const int lowest = dup(0);
  ASSERT_GE(lowest, 0);
  close(lowest);
  const rlimit tight = {rlim_t(lowest), saved.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  PRNetAddr addr;
  PR_InitializeNetAddr(PR_IpAddrLoopback, ports[0], &addr);
  const bool connected = PR_Connect(client, &addr, PR_SecondsToInterval(5)) == PR_SUCCESS;
  // Failing again means the socket was asked again after the first failure.
  const bool failedTwice = connected && WaitFor([&] { return f.mListen->FailedAccepts() >= 2; });
  const PRUint32 failures = f.mListen->FailedAccepts();
  const int acceptedMeanwhile = acceptor->mCount.load();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(connected);
  EXPECT_TRUE(failedTwice);
  // Asked again only after each wait (50 ms, then doubling): the ninth
  // attempt would come seconds later, not in the same millisecond.
  EXPECT_LT(failures, 9u);
  EXPECT_EQ(acceptedMeanwhile, 0);
  ASSERT_TRUE(WaitFor([&] { return acceptor->mCount.load() == 1; }));
  for (auto& wrapper : acceptor->Accepted()) wrapper->Close();
  PR_Close(client);
}

TEST(TcpListenSocket, RefusedConnectionIsClosed) {
  Fixture f;
  nsCOMPtr<Acceptor> acceptor = new Acceptor(true);
  f.mListen->SetProtocolServer(acceptor, nullptr);
  ASSERT_EQ(f.mListen->InitWithService(f.mService), NS_OK);
  ASSERT_EQ(f.mListen->Listen(NS_LITERAL_CSTRING("127.0.0.1"), 0, 0), NS_OK);
  PRFileDesc* client = ConnectTo(f.mListen->BoundPorts()[0]);
  char c;
  // The server end closes: the client reads the end of the stream.
  EXPECT_EQ(PR_Recv(client, &c, 1, 0, PR_SecondsToInterval(10)), 0);
  EXPECT_EQ(acceptor->mCount.load(), 1);
  PR_Close(client);
}

TEST(TcpListenSocket, ListenFailures) {
  Fixture f;
  EXPECT_EQ(f.mListen->Listen(nsCString(), 0, 0), NS_ERROR_NOT_INITIALIZED);
  ASSERT_EQ(f.mListen->InitWithService(f.mService), NS_OK);
  EXPECT_EQ(f.mListen->InitWithService(f.mService), NS_ERROR_ALREADY_INITIALIZED);
  // A port someone else listens on, by address and on every family.
  PRFileDesc* taken = PR_NewTCPSocket();
  PRNetAddr addr;
  PR_InitializeNetAddr(PR_IpAddrAny, 0, &addr);
  ASSERT_EQ(PR_Bind(taken, &addr), PR_SUCCESS);
  ASSERT_EQ(PR_Listen(taken, 1), PR_SUCCESS);
  ASSERT_EQ(PR_GetSockName(taken, &addr), PR_SUCCESS);
  PRInt32 port = PR_ntohs(addr.inet.port);
  struct Row {
    const char* mAddress;
    PRInt32 mPort;
    nsresult mResult;
  };
  const Row rows[] = {{"127.0.0.1", port, NS_ERROR_NOT_AVAILABLE},
                      {"", port, NS_ERROR_NOT_AVAILABLE},
                      {"not an address", 0, NS_ERROR_INVALID_ARG},
                      {"127.0.0.1", 70000, NS_ERROR_INVALID_ARG}};
  for (const Row& row : rows)
    EXPECT_EQ(f.mListen->Listen(nsDependentCString(row.mAddress), row.mPort, 0), row.mResult) << row.mAddress;
  EXPECT_TRUE(f.mListen->BoundPorts().empty());
  PR_Close(taken);
  // One family is enough for an empty address.
  EXPECT_EQ(f.mListen->Listen(nsCString(), 0, 0), NS_OK);
  EXPECT_FALSE(f.mListen->BoundPorts().empty());
}

TEST(TcpListenSocket, CloseAllStopsListeningAndAllowsInitAgain) {
  Fixture f;
  nsCOMPtr<Acceptor> acceptor = new Acceptor(false);
  f.mListen->SetProtocolServer(acceptor, nullptr);
  ASSERT_EQ(f.mListen->InitWithService(f.mService), NS_OK);
  ASSERT_EQ(f.mListen->Listen(NS_LITERAL_CSTRING("127.0.0.1"), 0, 0), NS_OK);
  ASSERT_EQ(f.mListen->Listen(NS_LITERAL_CSTRING("127.0.0.1"), 0, 0), NS_OK);
  std::vector<PRUint16> ports = f.mListen->BoundPorts();
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(f.mListen->CloseAll(), NS_OK);
  EXPECT_EQ(acceptor->mStopped.load(), 2);
  // The port closes on the polling thread; then connecting is refused.
  EXPECT_TRUE(WaitFor([&] {
    PRFileDesc* client = PR_NewTCPSocket();
    PRNetAddr addr;
    PR_InitializeNetAddr(PR_IpAddrLoopback, ports[0], &addr);
    bool refused = PR_Connect(client, &addr, PR_SecondsToInterval(5)) != PR_SUCCESS;
    PR_Close(client);
    return refused;
  }));
  EXPECT_EQ(f.mListen->CloseAll(), NS_OK);
  EXPECT_EQ(acceptor->mStopped.load(), 2);
  EXPECT_EQ(f.mListen->InitWithService(f.mService), NS_OK);
  for (auto& wrapper : acceptor->Accepted()) wrapper->Close();
}

}  // namespace
