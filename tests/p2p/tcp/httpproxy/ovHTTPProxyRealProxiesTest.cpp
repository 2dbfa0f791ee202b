// The "httpproxy" mechanism through tinyproxy and squid, configured by the
// "network.proxy." preferences (type 1), to an echo target on
// 127.0.0.2:443 in this process's own network namespace: plain and authenticated tunnels that carry bytes, the
// proxies' refusals, credentials reused without a new challenge, and a
// multiplexed tunnel whose master came through the proxy keeping it alive.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "HttpProxyTestSupport.h"
#include "PrivateNetwork.h"
#include "RealProxies.h"
#include "SmuxTestSupport.h"
#include "nsIProtocolProxyService.h"
#include "nsServiceManagerUtils.h"
#include "ovIHTTPProxyService.h"
#include "ovModuleTestSupport.h"
#include "ovNetworkErrors.h"
#include "p2p/tcp/smux/ovSMUXTunnel.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using ovtest::MechanismListener;
using ovtest::ProxyProcess;
using ovtest::RecordingConfigurator;

// Gives every test an echo target and runs attempts against real proxy processes, with settings
// taken from preferences.
class RealProxyTest : public ovtest::HttpProxyFixture {
 protected:
  // Cleared in the constructor so that the value is already in place when the base class's SetUp
  // runs.
  RealProxyTest() { mScripted = false; }
  void SetUp() override {
    ovtest::HttpProxyFixture::SetUp();
    // The base SetUp comes first because TearDown runs after a skip too, and it calls the base
    // TearDown. mTarget is still null in that case, which reset accepts.
    OV_SKIP_WITHOUT_PRIVATE_NETWORK();
    mTarget = std::make_unique<ovtest::EchoTarget>();
    if (!mTarget->Error().empty()) GTEST_SKIP() << "no target at 127.0.0.2:443: " << mTarget->Error();
  }
  void TearDown() override {
    mTarget.reset();
    ovtest::HttpProxyFixture::TearDown();
  }

  // One attempt through the proxy on aPort; the connection when it worked.
  // Credentials are kept by proxy host and port: a port an earlier
  // instance had must start without them.
  static void ForgetCredentials(int aPort) {
    nsCOMPtr<nsIProtocolProxyService> pps = do_GetService(NS_PROTOCOLPROXYSERVICE_CONTRACTID);
    nsCOMPtr<nsIProxyInfo> info;
    ASSERT_EQ(pps->NewProxyInfo(nsCString("http"), nsCString("127.0.0.1"), aPort, 0, getter_AddRefs(info)), NS_OK);
    nsCOMPtr<ovIHTTPProxyService> service = do_GetService(OV_HTTPPROXYSERVICE_CONTRACTID);
    ASSERT_TRUE(service);
    ASSERT_EQ(service->ClearCredentials(info), NS_OK);
  }

  // Returns the attempt's status and replaces aConnection with what the listener got, which is
  // null after a refusal. A connection from an earlier call should be closed before it is passed
  // in again.
  nsresult Connect(int aPort, nsCOMPtr<ovISocketWrapper>& aConnection) {
    UseProxy(aPort);
    nsCOMPtr<MechanismListener> listener = new MechanismListener();
    nsCOMPtr<RecordingConfigurator> configurator = new RecordingConfigurator();
    EXPECT_TRUE(Attempt("127.0.0.2:4000", listener, configurator));
    EXPECT_TRUE(WaitForResult(listener));
    std::lock_guard<std::mutex> guard(listener->mMutex);
    aConnection = listener->mConnection;
    return listener->mStatus;
  }

  // Bytes written into the tunnel come back from the echo target.
  static void ExpectEcho(ovISocketWrapper* aConnection) {
    const std::string ping = "ping over the proxy";
    PRUint32 written = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (written < ping.size() && std::chrono::steady_clock::now() < deadline) {
      PRUint32 n = 0;
      // A write may take only part of the text; written is the offset at which the next one
      // continues.
      nsresult rv = aConnection->Write(ping.data() + written, PRUint32(ping.size() - written), &n);
      if (NS_SUCCEEDED(rv)) written += n;
      else if (rv != NS_BASE_STREAM_WOULD_BLOCK) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(written, ping.size());
    std::string echo;
    while (echo.size() < ping.size() && std::chrono::steady_clock::now() < deadline) {
      char buf[64];
      PRUint32 n = 0;
      nsresult rv = aConnection->Read(buf, sizeof(buf), &n);
      // A successful read of zero bytes is not taken as an answer; the loop tries again until the
      // deadline.
      if (NS_SUCCEEDED(rv) && n) echo.append(buf, n);
      else if (NS_FAILED(rv) && rv != NS_BASE_STREAM_WOULD_BLOCK) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(echo, ping);
  }

  std::unique_ptr<ovtest::EchoTarget> mTarget;
};

TEST_F(RealProxyTest, TunnelsThroughEachProxy) {
  struct Case {
    const char* name;
    ProxyProcess::Options options;
    const char* answers;
    nsresult status;
  };
  using Kind = ProxyProcess::Kind;
  // The flags after the kind are basic, digest and deny, in that order, so {Squid, false, true}
  // offers digest alone. With both schemes offered there is still a single login to give, so one
  // prompt has to suffice.
  const Case cases[] = {
      {"tinyproxy", {Kind::Tinyproxy}, "", NS_OK},
      {"tinyproxy basic", {Kind::Tinyproxy, true}, "login\tu\tp\n", NS_OK},
      {"squid basic", {Kind::Squid, true}, "login\tu\tp\n", NS_OK},
      {"squid digest", {Kind::Squid, false, true}, "login\tu\tp\n", NS_OK},
      {"squid basic and digest", {Kind::Squid, true, true}, "login\tu\tp\n", NS_OK},
      {"squid denies the target", {Kind::Squid, false, false, true}, "", OV_ERROR_HTTP_STATUS(403)},
      {"squid basic, prompt cancelled", {Kind::Squid, true}, "cancel\n", NS_ERROR_ABORT},
  };
  for (const Case& c : cases) {
    ProxyProcess proxy(c.options);
    ASSERT_TRUE(proxy.Start()) << c.name << ": " << proxy.Error();
    ForgetCredentials(proxy.Port());
    Answers(c.answers);
    nsCOMPtr<ovISocketWrapper> connection;
    EXPECT_EQ(Connect(proxy.Port(), connection), c.status) << c.name;
    // The refused and the cancelled case end here, as they have no tunnel to send bytes through.
    if (!connection) continue;
    nsCString fashion;
    connection->GetConnectionFashion(fashion);
    EXPECT_STREQ(fashion.get(), "httpproxy") << c.name;
    ExpectEcho(connection);
    connection->Close();
  }
}

TEST_F(RealProxyTest, SquidCredentialsAreReusedWithoutANewChallenge) {
  ProxyProcess proxy({ProxyProcess::Kind::Squid, true});
  ASSERT_TRUE(proxy.Start()) << proxy.Error();
  ForgetCredentials(proxy.Port());
  Answers("login\tu\tp\n");
  nsCOMPtr<ovISocketWrapper> connection;
  ASSERT_EQ(Connect(proxy.Port(), connection), NS_OK);
  connection->Close();
  // Counted after the first tunnel, whose challenge is certainly in it. If the log shows 1 now, it
  // must still show 1 after the second tunnel.
  const int challenged = proxy.Challenges();
  EXPECT_GE(challenged, 1);
  // No login is left to answer a prompt with, so the second attempt can succeed only with the
  // credentials kept from the first.
  Answers("");
  ASSERT_EQ(Connect(proxy.Port(), connection), NS_OK);
  ExpectEcho(connection);
  connection->Close();
  EXPECT_EQ(proxy.Challenges(), challenged);
}

// A proxy closes a CONNECT tunnel that stays quiet: over an "httpproxy"
// master the opener's first keep-alive leaves right after its signature,
// and another once 30 s (on the tunnel's clock) passed without output.
TEST_F(RealProxyTest, ATunnelOverAProxiedMasterKeepsItAlive) {
  mTarget.reset();
  // This target stays silent, so the tunnel gets none of its own bytes back as input.
  mTarget = std::make_unique<ovtest::EchoTarget>(false);
  ASSERT_TRUE(mTarget->Error().empty()) << mTarget->Error();
  ProxyProcess proxy({ProxyProcess::Kind::Tinyproxy});
  ASSERT_TRUE(proxy.Start()) << proxy.Error();
  ForgetCredentials(proxy.Port());
  Answers("");
  nsCOMPtr<ovISocketWrapper> master;
  ASSERT_EQ(Connect(proxy.Port(), master), NS_OK);
  ASSERT_TRUE(master);
  smuxtest::TestClock clock;
  nsRefPtr<ovSMUXTunnel> tunnel = new ovSMUXTunnel(nullptr, false, &clock);
  nsCOMPtr<nsIEventQueue> queue;
  ASSERT_EQ(mContext->GetEventQueue(getter_AddRefs(queue)), NS_OK);
  nsresult rv = NS_ERROR_FAILURE;
  // Init, StartOpener and Configure run in this order on the socket thread, each only if the one
  // before succeeded, and rv keeps the first failure.
  OnSocketThread([&] {
    rv = tunnel->Init();
    if (NS_SUCCEEDED(rv)) rv = tunnel->StartOpener(NS_LITERAL_CSTRING("bob"), master, queue, nullptr, 0);
    // As the network context does before it hands the connection over.
    if (NS_SUCCEEDED(rv)) rv = tunnel->Configure(nullptr, master, nullptr);
  });
  ASSERT_EQ(rv, NS_OK);
  const std::string signature = "@ovelandi/smux";
  // The length is given because the bytes contain zeros; as a plain C string this would be empty.
  const std::string keepAlive("\x00\x00\x1F\x00", 4);
  // Waits for at least aCount bytes but returns everything received, so surplus bytes make the
  // comparison fail too.
  auto received = [&](size_t aCount) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (mTarget->Received().size() < aCount && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return mTarget->Received();
  };
  // The signature has 14 bytes, so this waits for 18, and the second check below for 22. The test
  // clock has not moved yet, hence the first keep-alive cannot depend on the 30 seconds.
  EXPECT_EQ(received(signature.size() + 4), signature + keepAlive);
  // Six steps of 5000 ms add up to exactly 30 seconds. The empty closure gives the socket thread a
  // turn after each step.
  for (int tick = 0; tick < 6; ++tick) {
    clock.Advance(5000);
    OnSocketThread([] {});
  }
  EXPECT_EQ(received(signature.size() + 8), signature + keepAlive + keepAlive);
  EXPECT_EQ(tunnel->GetRole(), ovSMUXTunnel::kOpener);
  OnSocketThread([&] { tunnel->Close(PR_FALSE); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The closed state may come some time after Close returns, so the role is polled, with a turn
  // for the socket thread on each pass.
  while (tunnel->GetRole() != ovSMUXTunnel::kClosed && std::chrono::steady_clock::now() < deadline)
    OnSocketThread([] {});
  EXPECT_EQ(tunnel->GetRole(), ovSMUXTunnel::kClosed);
}

}  // namespace
