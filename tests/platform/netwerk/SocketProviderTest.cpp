// The socket-provider service and its SOCKS 4 and 5 clients, through a real
// danted on 127.0.0.1, blocking and non-blocking.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "DanteServer.h"
#include "ListeningSocket.h"
#include "NetwerkTestSupport.h"
#include "nsCOMPtr.h"
#include "nsISocketProvider.h"
#include "nsISocketProviderService.h"
#include "nsServiceManagerUtils.h"
// After the platform's own headers, which fix PRUnichar first.
#include <prerror.h>
#include <prio.h>
#include <prnetdb.h>

namespace {

// Accepts connections on 127.0.0.1 and echoes each until its end.
class EchoServer {
 public:
  EchoServer() {
    mListen = PR_OpenTCPSocket(PR_AF_INET);
    PRNetAddr addr;
    PR_InitializeNetAddr(PR_IpAddrLoopback, 0, &addr);
    if (PR_Bind(mListen, &addr) != PR_SUCCESS || PR_Listen(mListen, 8) != PR_SUCCESS) return;
    PR_GetSockName(mListen, &addr);
    mPort = PR_ntohs(addr.inet.port);
    mThread = std::thread([this] {
      for (;;) {
        PRFileDesc* client = PR_Accept(mListen, nullptr, PR_INTERVAL_NO_TIMEOUT);
        if (!client) return;
        if (mStop.load()) {
          PR_Close(client);
          return;
        }
        char buffer[512];
        PRInt32 got;
        while ((got = PR_Recv(client, buffer, sizeof(buffer), 0, PR_SecondsToInterval(10))) > 0)
          PR_Send(client, buffer, got, 0, PR_SecondsToInterval(10));
        PR_Close(client);
      }
    });
  }
  ~EchoServer() {
    mStop = true;
    PRFileDesc* poke = PR_OpenTCPSocket(PR_AF_INET);
    PRNetAddr addr;
    PR_InitializeNetAddr(PR_IpAddrLoopback, PRUint16(mPort), &addr);
    PR_Connect(poke, &addr, PR_SecondsToInterval(2));
    PR_Close(poke);
    if (mThread.joinable()) mThread.join();
    PR_Close(mListen);
  }
  int Port() const { return mPort; }

 private:
  PRFileDesc* mListen = nullptr;
  int mPort = 0;
  std::atomic<bool> mStop{false};
  std::thread mThread;
};

PRNetAddr Loopback(int aPort) {
  PRNetAddr addr;
  PR_InitializeNetAddr(PR_IpAddrLoopback, PRUint16(aPort), &addr);
  return addr;
}

// Connects as a caller of a non-blocking socket does: PR_Connect, then
// wait for writability and PR_ConnectContinue until it settles. 0 or the
// NSPR error.
PRErrorCode ConnectNonBlocking(PRFileDesc* aFd, const PRNetAddr& aTarget) {
  PRSocketOptionData option;
  option.option = PR_SockOpt_Nonblocking;
  option.value.non_blocking = PR_TRUE;
  EXPECT_EQ(PR_SetSocketOption(aFd, &option), PR_SUCCESS);
  if (PR_Connect(aFd, &aTarget, PR_INTERVAL_NO_WAIT) == PR_SUCCESS) return 0;
  PRErrorCode error = PR_GetError();
  if (error != PR_IN_PROGRESS_ERROR) return error;
  for (int round = 0; round < 1000; ++round) {
    PRPollDesc pd{aFd, PR_POLL_WRITE | PR_POLL_EXCEPT, 0};
    if (PR_Poll(&pd, 1, PR_SecondsToInterval(10)) != 1) return PR_IO_TIMEOUT_ERROR;
    if (PR_ConnectContinue(aFd, pd.out_flags) == PR_SUCCESS) return 0;
    error = PR_GetError();
    if (error != PR_IN_PROGRESS_ERROR) return error;
  }
  return PR_IO_TIMEOUT_ERROR;
}

// Sends a text and reads its echo, waiting as a non-blocking caller would.
std::string Echo(PRFileDesc* aFd, const std::string& aText) {
  size_t sent = 0;
  while (sent < aText.size()) {
    PRInt32 n = PR_Send(aFd, aText.data() + sent, PRInt32(aText.size() - sent), 0, PR_SecondsToInterval(5));
    if (n < 0 && PR_GetError() == PR_WOULD_BLOCK_ERROR) {
      PRPollDesc pd{aFd, PR_POLL_WRITE, 0};
      PR_Poll(&pd, 1, PR_SecondsToInterval(5));
      continue;
    }
    if (n <= 0) return "send failed";
    sent += size_t(n);
  }
  std::string back;
  while (back.size() < aText.size()) {
    char buffer[256];
    PRInt32 n = PR_Recv(aFd, buffer, sizeof(buffer), 0, PR_SecondsToInterval(5));
    if (n < 0 && PR_GetError() == PR_WOULD_BLOCK_ERROR) {
      PRPollDesc pd{aFd, PR_POLL_READ, 0};
      if (PR_Poll(&pd, 1, PR_SecondsToInterval(5)) != 1) return back + "<timeout>";
      continue;
    }
    if (n <= 0) return back + "<end>";
    back.append(buffer, size_t(n));
  }
  return back;
}

class SocketProviderTest : public ovtest::NetTest {
 protected:
  static void SetUpTestSuite() {
    sDante = new ovtest::DanteServer;
    if (!sDante->Start()) sDanteError = sDante->Error();
  }
  static void TearDownTestSuite() {
    delete sDante;
    sDante = nullptr;
  }
  void SetUp() override {
    ovtest::NetTest::SetUp();
    ASSERT_TRUE(sDanteError.empty()) << sDanteError;
    nsresult rv;
    mService = do_GetService(NS_SOCKETPROVIDERSERVICE_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);
  }
  void TearDown() override {
    mService = nullptr;
    ovtest::NetTest::TearDown();
  }
  PRFileDesc* NewSocket(const char* aType, int aProxyPort, PRInt32 aFamily = PR_AF_INET) {
    nsCOMPtr<nsISocketProvider> provider;
    EXPECT_EQ(mService->GetSocketProvider(aType, getter_AddRefs(provider)), NS_OK);
    if (!provider) return nullptr;
    PRFileDesc* fd = nullptr;
    EXPECT_EQ(provider->NewSocket(aFamily, "127.0.0.1", 0, "127.0.0.1", aProxyPort, 0, &fd, nullptr), NS_OK);
    return fd;
  }

  static ovtest::DanteServer* sDante;
  static std::string sDanteError;
  nsCOMPtr<nsISocketProviderService> mService;
};
ovtest::DanteServer* SocketProviderTest::sDante = nullptr;
std::string SocketProviderTest::sDanteError;

TEST_F(SocketProviderTest, ProxiesReachTheTargetBlockingAndNot) {
  EchoServer echo;
  ASSERT_GT(echo.Port(), 0);
  PRNetAddr target = Loopback(echo.Port());
  struct Case {
    const char* mType;
    bool mBlocking;
  } cases[] = {{"socks", false}, {"socks", true}, {"socks4", false}, {"socks4", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mType) + (c.mBlocking ? " blocking" : " non-blocking"));
    PRFileDesc* fd = NewSocket(c.mType, sDante->Port());
    ASSERT_TRUE(fd);
    if (c.mBlocking) {
      ASSERT_EQ(PR_Connect(fd, &target, PR_SecondsToInterval(10)), PR_SUCCESS) << PR_GetError();
    } else {
      ASSERT_EQ(ConnectNonBlocking(fd, target), 0);
    }
    // The peer is the target, not the proxy.
    PRNetAddr peer;
    ASSERT_EQ(PR_GetPeerName(fd, &peer), PR_SUCCESS);
    EXPECT_EQ(PR_ntohs(peer.inet.port), echo.Port());
    EXPECT_EQ(Echo(fd, "hello through the proxy"), "hello through the proxy");
    // A second connect on a linked socket is refused.
    EXPECT_EQ(PR_Connect(fd, &target, PR_INTERVAL_NO_WAIT), PR_FAILURE);
    EXPECT_EQ(PR_Close(fd), PR_SUCCESS);
  }
}

TEST_F(SocketProviderTest, FailuresEndTheConnect) {
  EchoServer echo;
  int closedPort = ovtest::UnusedLoopbackPort();
  int noProxyPort = ovtest::UnusedLoopbackPort();
  PRNetAddr v6;
  PR_SetNetAddr(PR_IpAddrLoopback, PR_AF_INET6, PRUint16(echo.Port()), &v6);
  struct Case {
    const char* mName;
    const char* mType;
    int mProxyPort;
    PRNetAddr mTarget;
    PRErrorCode mError;
  } cases[] = {
      // The proxy answers that it could not reach the target.
      {"target closed, 5", "socks", sDante->Port(), Loopback(closedPort), PR_CONNECT_REFUSED_ERROR},
      {"target closed, 4", "socks4", sDante->Port(), Loopback(closedPort), PR_CONNECT_REFUSED_ERROR},
      // The rules of this proxy allow loopback targets only.
      {"target refused by rule, 5", "socks", sDante->Port(), [] {
         PRNetAddr a;
         PR_StringToNetAddr("192.0.2.1", &a);
         a.inet.port = PR_htons(9);
         return a;
       }(), PR_CONNECT_REFUSED_ERROR},
      // SOCKS 4 has no IPv6 addresses.
      {"IPv6 target, 4", "socks4", sDante->Port(), v6, PR_ADDRESS_NOT_SUPPORTED_ERROR},
      {"no proxy listening", "socks", noProxyPort, Loopback(echo.Port()), PR_CONNECT_REFUSED_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    PRFileDesc* fd = NewSocket(c.mType, c.mProxyPort);
    ASSERT_TRUE(fd);
    EXPECT_EQ(ConnectNonBlocking(fd, c.mTarget), c.mError);
    PR_Close(fd);
  }
}

TEST_F(SocketProviderTest, ServiceFindsProvidersByType) {
  nsCOMPtr<nsISocketProvider> provider;
  EXPECT_EQ(mService->GetSocketProvider("no-such-type", getter_AddRefs(provider)), NS_ERROR_UNKNOWN_SOCKET_TYPE);
  EXPECT_FALSE(provider);
  EXPECT_EQ(mService->GetSocketProvider(nullptr, getter_AddRefs(provider)), NS_ERROR_INVALID_ARG);
  ASSERT_EQ(mService->GetSocketProvider("socks", getter_AddRefs(provider)), NS_OK);
  PRFileDesc* fd = nullptr;
  EXPECT_EQ(provider->NewSocket(PR_AF_INET, "127.0.0.1", 1, "no-such-host.invalid", 1080, 0, &fd, nullptr),
            NS_ERROR_UNKNOWN_PROXY_HOST);
  EXPECT_EQ(provider->NewSocket(PR_AF_INET, "127.0.0.1", 1, "127.0.0.1", 0, 0, &fd, nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_FALSE(fd);

  // A layer pushed onto a socket of the caller's works as a new one does.
  EchoServer echo;
  fd = PR_OpenTCPSocket(PR_AF_INET);
  ASSERT_TRUE(fd);
  nsCOMPtr<nsISocketProvider> socks4;
  ASSERT_EQ(mService->GetSocketProvider("socks4", getter_AddRefs(socks4)), NS_OK);
  ASSERT_EQ(socks4->AddToSocket(PR_AF_INET, "127.0.0.1", echo.Port(), "127.0.0.1", sDante->Port(), 0, fd, nullptr),
            NS_OK);
  ASSERT_EQ(ConnectNonBlocking(fd, Loopback(echo.Port())), 0);
  EXPECT_EQ(Echo(fd, "added"), "added");
  PR_Close(fd);
}

}  // namespace
