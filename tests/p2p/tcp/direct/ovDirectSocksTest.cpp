// The direct mechanism through the user's SOCKS proxy (a real danted on
// 127.0.0.1), and the peers of the "proxy" domain that never use it.
#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <string>

#include "DanteServer.h"
#include "DirectTestSupport.h"
#include "ListeningSocket.h"
#include "NetwerkTestSupport.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIComponentRegistrar.h"
#include "nsIProtocolProxyService.h"
#include "nsIProxyInfo.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "ovIProxyInfoService.h"

namespace {

using ovtest::LoopbackServer;
using ovtest::MakeHost;
using ovtest::RecordingConfigurator;
using ovtest::MechanismListener;
using ovtest::Snapshot;

// Answers the SOCKS proxy the test sets.
class ScriptedProxies final : public ovIProxyInfoService {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPROXYINFOSERVICE
  ScriptedProxies() = default;
  // Takes a reference to the proxy that GetProxyInfo hands out from now on; a null aSocks makes it
  // answer "no proxy". The mutex is shared with GetProxyInfo, so an answer can be asked for on
  // another thread while a test changes it.
  void Set(nsIProxyInfo* aSocks) {
    std::lock_guard<std::mutex> guard(mMutex);
    mSocks = aSocks;
  }

 private:
  ~ScriptedProxies() = default;
  std::mutex mMutex;
  nsCOMPtr<nsIProxyInfo> mSocks;
};
NS_IMPL_ISUPPORTS(ScriptedProxies, ovIProxyInfoService)

NS_IMETHODIMP ScriptedProxies::GetProxyInfo(PRUint32 aType, nsIProxyInfo** _retval) {
  std::lock_guard<std::mutex> guard(mMutex);
  *_retval = nullptr;
  // Any type other than SOCKS, or a proxy not yet set, gets a null result with NS_OK, not an
  // error. The added reference belongs to the caller.
  if (aType == OV_PROXY_TYPE_SOCKS && mSocks) NS_ADDREF(*_retval = mSocks);
  return NS_OK;
}
// Accepts subscribers but never calls them back, so code under test has to get its answer from
// GetProxyInfo.
NS_IMETHODIMP ScriptedProxies::Subscribe(ovIProxyInfoSubscriber*) { return NS_OK; }

// Registers a ScriptedProxies under the proxy information service's contract ID before a test,
// while one DanteServer serves the whole suite. UseProxy then picks what the next attempt is told.
class DirectSocksTest : public ovtest::NetworkFixture {
 protected:
  static void SetUpTestSuite() {
    sDante = new ovtest::DanteServer;
    // The error is only stored here; SetUp asserts on it, so a danted that did not start fails the
    // tests with its own message.
    if (!sDante->Start()) sDanteError = sDante->Error();
  }
  static void TearDownTestSuite() {
    delete sDante;
    sDante = nullptr;
  }
  void SetUp() override {
    ovtest::NetworkFixture::SetUp();
    ASSERT_TRUE(sDanteError.empty()) << sDanteError;
    mProxies = new ScriptedProxies();
    nsCOMPtr<ovIProxyInfoService> proxies = mProxies.get();
    mFactory = new ovtest::FunctionFactory(
        [proxies](REFNSIID aIID, void** aResult) { return proxies->QueryInterface(aIID, aResult); });
    nsCOMPtr<nsIComponentRegistrar> registrar;
    ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(registrar)), NS_OK);
    // A random class ID keeps this registration from clashing with a class ID already in the
    // registrar. Lookups go by the contract ID, which now leads to mFactory.
    std::mt19937_64 random{std::random_device{}()};
    mCID.m0 = PRUint32(random());
    mCID.m1 = PRUint16(random());
    mCID.m2 = PRUint16(random());
    for (auto& b : mCID.m3) b = PRUint8(random());
    ASSERT_EQ(registrar->RegisterFactory(mCID, "scripted proxies", OV_PROXYINFOSERVICE_CONTRACTID, mFactory), NS_OK);
  }
  void UseProxy(const char* aType, int aPort) {
    nsCOMPtr<nsIProtocolProxyService> pps = do_GetService(NS_PROTOCOLPROXYSERVICE_CONTRACTID);
    ASSERT_TRUE(pps);
    nsCOMPtr<nsIProxyInfo> info;
    ASSERT_EQ(pps->NewProxyInfo(nsCString(aType), NS_LITERAL_CSTRING("127.0.0.1"), aPort, 0, getter_AddRefs(info)),
              NS_OK);
    mProxies->Set(info);
  }

  static ovtest::DanteServer* sDante;
  static std::string sDanteError;
  nsCOMPtr<ScriptedProxies> mProxies;
  nsCOMPtr<nsIFactory> mFactory;
  nsCID mCID{};
};
ovtest::DanteServer* DirectSocksTest::sDante = nullptr;
std::string DirectSocksTest::sDanteError;

TEST_F(DirectSocksTest, ProxyCarriesOnlyPeersOutsideTheProxyDomain) {
  LoopbackServer target;
  int deadProxy = ovtest::UnusedLoopbackPort();
  std::string where = "127.0.0.1:" + std::to_string(target.Port());
  struct Case {
    const char* mName;
    const char* mType;
    bool mLiveProxy;
    const char* mPeer;
    bool mThroughProxy;
    nsresult mStatus;
  } cases[] = {
      {"SOCKS 5", "socks", true, "bob@users", true, NS_OK},
      {"SOCKS 4", "socks4", true, "bob@users", true, NS_OK},
      // A dead proxy shows that the proxy really is on the path...
      {"SOCKS 5 proxy down", "socks", false, "bob@users", true, NS_ERROR_FAILURE},
      // ...and that a "proxy"-domain peer goes around it.
      {"proxy-domain peer", "socks", false, "127.0.0.1:3128@proxy", false, NS_OK},
      {"an HTTP proxy is not a SOCKS proxy", "http", false, "bob@users", false, NS_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    UseProxy(c.mType, c.mLiveProxy ? sDante->Port() : deadProxy);
    size_t mark = LogMark();
    nsCOMPtr<ovIConnectionMechanism> mechanism = NewMechanism("direct");
    nsCOMPtr<MechanismListener> listener = new MechanismListener();
    ASSERT_EQ(mechanism->Connect(mContext, nullptr, Snapshot(MakeHost({c.mPeer, where, true})),
                                 nsCOMPtr<RecordingConfigurator>(new RecordingConfigurator()), 0, listener),
              NS_OK);
    ASSERT_TRUE(WaitForResult(listener));
    EXPECT_EQ(listener->mStatus, c.mStatus);
    int proxyPort = c.mLiveProxy ? sDante->Port() : deadProxy;
    EXPECT_EQ(
        Logged(mark, "Using SOCKS proxy to connect. Proxy address: 127.0.0.1:" + std::to_string(proxyPort)).empty(),
        !c.mThroughProxy);
    if (listener->mConnection) {
      PRUint32 written = 0;
      EXPECT_EQ(listener->mConnection->Write("hi", 2, &written), NS_OK);
      PRFileDesc* accepted = target.Accept();
      ASSERT_TRUE(accepted);
      char buffer[2];
      EXPECT_EQ(PR_Recv(accepted, buffer, 2, 0, PR_SecondsToInterval(5)), 2);
      PR_Close(accepted);
      listener->mConnection->Close();
    }
  }
}

}  // namespace
