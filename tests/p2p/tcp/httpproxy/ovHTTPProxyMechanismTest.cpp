// The "httpproxy" mechanism against the python stand-in proxy on
// 127.0.0.1: the request bytes, the answers, the authentication rounds
// with answers-file prompts, and the queue's 600 ms hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HttpProxyTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIPasswordManager.h"
#include "nsMemory.h"
#include "nsSecretBuffer.h"
#include "nsServiceManagerUtils.h"
#include "ovIHTTPProxyService.h"
#include "ovModuleTestSupport.h"
#include "ovNetworkErrors.h"
#include "nsIProtocolProxyService.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using ovtest::MechanismListener;
using ovtest::RecordingConfigurator;
using ovtest::StandinProxy;

// The port 4000 never shows up in the expected request: the mechanism asks the proxy for 443 on
// the same host.
const char kTarget[] = "127.0.0.2:4000";
const char kFirstRequest[] = "CONNECT 127.0.0.2:443 HTTP/1.1\r\nHost: 127.0.0.2\r\nProxy-Connection: Keep-Alive\r\n\r\n";
// Basic base64("u:p") and base64("u:bad").
const char kGood[] = "Proxy-Authorization: Basic dTpw\r\n";
const char kBad[] = "Proxy-Authorization: Basic dTpiYWQ=\r\n";

class HttpProxyMechanismTest : public ovtest::HttpProxyFixture {
 protected:
  struct Outcome {
    nsresult mStatus = NS_ERROR_UNEXPECTED;
    nsCOMPtr<ovISocketWrapper> mConnection;
  };
  // Points the proxy settings at aProxy, starts one attempt and waits for its result. Without a
  // configurator from the caller, a RecordingConfigurator is used. Every run also checks that the
  // listener was called exactly once, so the tests built on it need not repeat that.
  Outcome Run(StandinProxy& aProxy, ovISocketConfigurator* aConfigurator = nullptr,
              const char* aTarget = kTarget) {
    UseProxy(aProxy.Port());
    nsCOMPtr<MechanismListener> listener = new MechanismListener();
    Outcome outcome;
    nsCOMPtr<ovISocketConfigurator> configurator = aConfigurator;
    if (!configurator) configurator = new RecordingConfigurator();
    EXPECT_TRUE(Attempt(aTarget, listener, configurator));
    EXPECT_TRUE(WaitForResult(listener));
    // The result is copied under the listener's lock because it may have been written by another
    // thread.
    std::lock_guard<std::mutex> guard(listener->mMutex);
    outcome.mStatus = listener->mStatus;
    outcome.mConnection = listener->mConnection;
    EXPECT_EQ(listener->mCalls.load(), 1);
    return outcome;
  }
  static std::string ProxyPeer(const StandinProxy& aProxy) {
    return "127.0.0.1:" + std::to_string(aProxy.Port()) + "@proxy";
  }
  static nsCOMPtr<nsIProxyInfo> ProxyInfo(const StandinProxy& aProxy) {
    nsCOMPtr<nsIProtocolProxyService> pps = do_GetService(NS_PROTOCOLPROXYSERVICE_CONTRACTID);
    nsCOMPtr<nsIProxyInfo> info;
    pps->NewProxyInfo(nsCString("http"), nsCString("127.0.0.1"), aProxy.Port(), 0, getter_AddRefs(info));
    return info;
  }
  static nsCOMPtr<ovIHTTPProxyService> Service() {
    nsCOMPtr<ovIHTTPProxyService> service = do_GetService(OV_HTTPPROXYSERVICE_CONTRACTID);
    return service;
  }
};

// The request names the target's public host and port 443 (an IPv6 host
// in brackets), "Host" the host alone.
TEST_F(HttpProxyMechanismTest, ConnectsAndHandsOverTheConnection) {
  struct Case {
    const char* target;
    const char* request;
  };
  const Case cases[] = {
      {kTarget, kFirstRequest},
      {"[::1]:4000", "CONNECT [::1]:443 HTTP/1.1\r\nHost: [::1]\r\nProxy-Connection: Keep-Alive\r\n\r\n"},
  };
  for (const Case& c : cases) {
    StandinProxy proxy("open");
    nsCOMPtr<RecordingConfigurator> configurator = new RecordingConfigurator();
    Outcome outcome = Run(proxy, configurator, c.target);
    ASSERT_EQ(outcome.mStatus, NS_OK) << c.target;
    ASSERT_TRUE(outcome.mConnection) << c.target;
    EXPECT_EQ(configurator->mCalls.load(), 1);
    nsCString fashion, relay;
    outcome.mConnection->GetConnectionFashion(fashion);
    outcome.mConnection->GetRelayHostname(relay);
    EXPECT_STREQ(fashion.get(), "httpproxy");
    EXPECT_EQ(std::string(relay.get()), ProxyPeer(proxy));
    std::vector<StandinProxy::Request> requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].mHead, c.request);
    // The log shows the end of connection 1 only if closing the wrapper really closes the socket
    // to the proxy.
    outcome.mConnection->Close();
    EXPECT_TRUE(proxy.WaitClosed(1));
  }
}

TEST_F(HttpProxyMechanismTest, AnswersWithoutAuthenticationEndTheAttempt) {
  struct Case {
    const char* mode;
    nsresult status;
  };
  // A 403 is passed on as the attempt's status. A proxy that offers only a scheme nobody here can
  // answer gives an error of its own, so the two cases stay distinguishable.
  const Case cases[] = {
      {"deny", OV_ERROR_HTTP_STATUS(403)},
      {"negotiate", OV_ERROR_HTTP_PROXY_NO_AUTHENTICATOR},
  };
  for (const Case& c : cases) {
    StandinProxy proxy(c.mode);
    Answers("");
    Outcome outcome = Run(proxy);
    EXPECT_EQ(outcome.mStatus, c.status) << c.mode;
    EXPECT_FALSE(outcome.mConnection) << c.mode;
    // One request means that neither answer led to a retry.
    EXPECT_EQ(proxy.Requests().size(), 1u) << c.mode;
  }
}

// Each case: the stand-in's mode, the answers the prompts get, the result,
// and the Proxy-Authorization each request carried in turn ("" none).
TEST_F(HttpProxyMechanismTest, AuthenticationRounds) {
  struct Case {
    const char* name;
    const char* mode;
    const char* answers;
    nsresult status;
    std::vector<const char*> authorizations;
    int connections;
  };
  // The number of authorizations is also the expected number of requests. "refused five times" has
  // five logins and six requests, the first without credentials, and ends with the proxy's 407;
  // "prompts run out" has one login and ends with NS_ERROR_ABORT when the second prompt finds no
  // answer. In the last two cases the login has to travel on a second connection, because the
  // first is gone by then.
  const Case cases[] = {
      {"prompted", "basic:u:p", "login\tu\tp\n", NS_OK, {"", kGood}, 1},
      {"wrong then right", "basic:u:p", "login\tu\tbad\nlogin\tu\tp\n", NS_OK, {"", kBad, kGood}, 1},
      {"cancelled", "basic:u:p", "cancel\n", NS_ERROR_ABORT, {""}, 1},
      {"prompts run out", "basic:u:p", "login\tu\tbad\n", NS_ERROR_ABORT, {"", kBad}, 1},
      {"refused five times", "basic:u:p", "login\tu\tbad\nlogin\tu\tbad\nlogin\tu\tbad\nlogin\tu\tbad\nlogin\tu\tbad\n",
       OV_ERROR_HTTP_STATUS(407), {"", kBad, kBad, kBad, kBad, kBad}, 1},
      {"one challenge per scheme", "multi:u:p", "login\tu\tp\n", NS_OK, {"", kGood}, 1},
      {"unanswerable challenge first", "sha256:u:p", "login\tu\tp\n", NS_OK, {"", kGood}, 1},
      {"407 closes its connection", "basicclose:u:p", "login\tu\tp\n", NS_OK, {"", kGood}, 2},
      {"kept connection found closed", "basicdrop:u:p", "login\tu\tp\n", NS_OK, {"", kGood}, 2},
  };
  for (const Case& c : cases) {
    StandinProxy proxy(c.mode);
    Answers(c.answers);
    Outcome outcome = Run(proxy);
    EXPECT_EQ(outcome.mStatus, c.status) << c.name;
    // A connection must be handed over exactly when the status is a success, so a failed attempt
    // may not leak one to the listener.
    EXPECT_EQ(bool(outcome.mConnection), NS_SUCCEEDED(c.status)) << c.name;
    if (outcome.mConnection) outcome.mConnection->Close();
    std::vector<StandinProxy::Request> requests = proxy.Requests();
    // This has to stop the test on a mismatch, since the loop below indexes the authorizations by
    // request number.
    ASSERT_EQ(requests.size(), c.authorizations.size()) << c.name;
    int lastConnection = 0;
    for (size_t i = 0; i < requests.size(); ++i) {
      const std::string& head = requests[i].mHead;
      EXPECT_EQ(head.rfind("CONNECT 127.0.0.2:443 HTTP/1.1\r\nHost: 127.0.0.2\r\n", 0), 0u) << c.name << head;
      // An empty entry demands that the header is absent altogether, not merely that it lacks the
      // right credentials.
      if (*c.authorizations[i])
        EXPECT_NE(head.find(c.authorizations[i]), std::string::npos) << c.name << " #" << i << head;
      else
        EXPECT_EQ(head.find("Proxy-Authorization"), std::string::npos) << c.name << " #" << i << head;
      // After the loop this holds the connection of the last request: 1 when all rounds shared one
      // connection, 2 when the mechanism had to open another.
      lastConnection = requests[i].mConnection;
    }
    EXPECT_EQ(lastConnection, c.connections) << c.name;
  }
}

TEST_F(HttpProxyMechanismTest, CachedCredentialsOpenTheNextAttemptUntilRefused) {
  StandinProxy proxy("basic:u:p");
  Answers("login\tu\tp\n");
  // This run makes two requests, one without credentials that draws the 407 and one with the
  // prompted login.
  ASSERT_EQ(Run(proxy).mStatus, NS_OK);
  // Reused: the second attempt asks nobody and draws no 407.
  Answers("");
  ASSERT_EQ(Run(proxy).mStatus, NS_OK);
  std::vector<StandinProxy::Request> requests = proxy.Requests();
  // Two requests from the first run and a single one from the second. Had the second run begun
  // without credentials, there would be a fourth.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[2].mHead.find(kGood), std::string::npos);

  // Credentials the proxy refuses, with a 407 or a 401, are dropped and
  // not offered again.
  struct Case {
    const char* mode;
    nsresult status;
  };
  // After a 407 the mechanism may prompt again, and the cancelled prompt gives NS_ERROR_ABORT. A
  // 401 ends the attempt with its own status. Both must leave the service without credentials for
  // this proxy.
  const Case cases[] = {{"basic:u:p", NS_ERROR_ABORT}, {"basic401:u:p", OV_ERROR_HTTP_STATUS(401)}};
  for (const Case& c : cases) {
    StandinProxy other(c.mode);
    // Planting the credentials in the service makes the very first request carry them, which the
    // check on request 0 confirms.
    ASSERT_EQ(Service()->SetCredentials(ProxyInfo(other), nsCString("Basic dTpiYWQ=")), NS_OK);
    Answers("cancel\n");
    EXPECT_EQ(Run(other).mStatus, c.status) << c.mode;
    EXPECT_NE(other.Requests().at(0).mHead.find(kBad), std::string::npos) << c.mode;
    nsCString left;
    ASSERT_EQ(Service()->GetCredentials(ProxyInfo(other), left), NS_OK);
    EXPECT_TRUE(left.IsEmpty()) << c.mode << " " << left.get();
  }
}

// A saved password that the proxy refuses is forgotten, in the saved
// logins too: the next start would otherwise offer it again.
TEST_F(HttpProxyMechanismTest, RefusedSavedPasswordIsForgotten) {
  StandinProxy proxy("basic:u:p");
  std::string realm = "127.0.0.1:" + std::to_string(proxy.Port()) + " (" + proxy.Realm() + ")";
  nsCOMPtr<nsIPasswordManager> passwords = do_GetService(NS_PASSWORDMANAGER_CONTRACTID);
  ASSERT_TRUE(passwords);
  ASSERT_EQ(passwords->AddUser(nsCString(realm), nsString(u"u"), nsString(u"bad")), NS_OK);
  nsString realmText;
  CopyUTF8toUTF16(nsCString(realm), realmText);
  // What the next start reads: a password manager of its own, on the file.
  auto savedAfterRestart = [&realmText]() {
    // An instance created here, unlike the shared service, cannot answer from what the service
    // holds in memory; it shows what was actually saved.
    nsCOMPtr<nsIPasswordManager> restarted = do_CreateInstance(NS_PASSWORDMANAGER_CONTRACTID);
    EXPECT_TRUE(restarted);
    nsString host;
    PRUnichar *user = nullptr, *password = nullptr;
    bool found = restarted && NS_SUCCEEDED(restarted->FindPasswordEntry(realmText, nsString(), nsString(u"bad"),
                                                                        host, &user, &password));
    nsMemory::Free(user);
    NS_FreeSecretUTF16(password);
    return found;
  };
  // Shows that the password was saved to begin with. Without this, the last check of the test
  // would also pass if nothing had ever reached the file.
  ASSERT_TRUE(savedAfterRestart());
  Answers("login\tu\tp\n");
  ASSERT_EQ(Run(proxy).mStatus, NS_OK);
  std::vector<StandinProxy::Request> requests = proxy.Requests();
  // The three requests carry no credentials, then the saved "bad" password without a prompt, then
  // the login from the answers.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[1].mHead.find(kBad), std::string::npos);
  EXPECT_NE(requests[2].mHead.find(kGood), std::string::npos);
  nsString host;
  PRUnichar *user = nullptr, *password = nullptr;
  // The running password manager must have dropped the entry as well, not just the file.
  EXPECT_EQ(passwords->FindPasswordEntry(realmText, nsString(), nsString(u"bad"), host, &user, &password),
            NS_ERROR_NOT_AVAILABLE);
  nsMemory::Free(user);
  NS_FreeSecretUTF16(password);
  EXPECT_FALSE(savedAfterRestart());
}

TEST_F(HttpProxyMechanismTest, FailedConfiguratorClosesTheConnection) {
  StandinProxy proxy("open");
  // The configurator is given the failure it is to report. The proxy has already opened the tunnel
  // by then, so the mechanism has to close a working connection.
  nsCOMPtr<RecordingConfigurator> configurator = new RecordingConfigurator(NS_ERROR_FAILURE);
  Outcome outcome = Run(proxy, configurator);
  EXPECT_EQ(outcome.mStatus, NS_ERROR_FAILURE);
  EXPECT_FALSE(outcome.mConnection);
  // The listener received no connection, so nothing in this test could have closed it; the end
  // seen by the proxy is the mechanism's doing.
  EXPECT_TRUE(proxy.WaitClosed(1));
}

TEST_F(HttpProxyMechanismTest, AttemptsTalkToTheProxyOneAtATime) {
  StandinProxy proxy("open");
  UseProxy(proxy.Port());
  nsCOMPtr<MechanismListener> first = new MechanismListener(), second = new MechanismListener();
  nsCOMPtr<RecordingConfigurator> configurator = new RecordingConfigurator();
  // Both attempts are started before either is waited for, so the second has to queue behind the
  // first.
  ASSERT_TRUE(Attempt(kTarget, first, configurator));
  ASSERT_TRUE(Attempt(kTarget, second, configurator));
  ASSERT_TRUE(WaitForResult(first));
  ASSERT_TRUE(WaitForResult(second));
  EXPECT_EQ(first->mStatus, NS_OK);
  EXPECT_EQ(second->mStatus, NS_OK);
  std::vector<StandinProxy::Request> requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_GE(requests[1].mTime - requests[0].mTime, 0.6);
  if (first->mConnection) first->mConnection->Close();
  if (second->mConnection) second->mConnection->Close();
}

// Named by a caller that asks no Capability first, from another thread
// than the socket thread: the proxy is found all the same.
TEST_F(HttpProxyMechanismTest, ConnectWithoutCapabilityFromAnyThread) {
  StandinProxy proxy("open");
  UseProxy(proxy.Port());
  nsCOMPtr<ovIConnectionMechanism> mechanism = NewMechanism("httpproxy");
  nsCOMPtr<MechanismListener> listener = new MechanismListener();
  nsCOMPtr<RecordingConfigurator> configurator = new RecordingConfigurator();
  nsCOMPtr<ovIHostInfoStructure> target = ovtest::Snapshot(ovtest::MakeHost({"bob@test.ovelandi", kTarget}));
  // Called directly on the test's thread, without OnSocketThread and without a preceding
  // Capability.
  ASSERT_EQ(mechanism->Connect(mContext, nullptr, target, configurator, 0, listener), NS_OK);
  ASSERT_TRUE(WaitForResult(listener));
  EXPECT_EQ(listener->mStatus, NS_OK);
  if (listener->mConnection) listener->mConnection->Close();
  // With no proxy configured, Connect itself returns the error, so there is no result to wait for
  // on the second listener.
  mProxies->Set(nullptr);
  nsCOMPtr<ovIConnectionMechanism> without = NewMechanism("httpproxy");
  nsCOMPtr<MechanismListener> unheard = new MechanismListener();
  EXPECT_EQ(without->Connect(mContext, nullptr, target, configurator, 0, unheard), NS_ERROR_NOT_AVAILABLE);
}

// Capability must say yes only for an HTTP proxy and a target that has a public address different
// from our own.
TEST_F(HttpProxyMechanismTest, CapabilityTable) {
  StandinProxy proxy("open");
  struct Case {
    const char* name;
    const char* type;  // null: no proxy
    const char* target;
    const char* local;
    bool capable;
  };
  const Case cases[] = {
      {"http proxy", "http", kTarget, "", true},
      {"no proxy", nullptr, kTarget, "", false},
      {"socks proxy", "socks", kTarget, "", false},
      {"same public address", "http", kTarget, "127.0.0.2:5000", false},
      {"no public address", "http", "", "", false},
  };
  for (const Case& c : cases) {
    if (c.type) {
      UseProxy(proxy.Port(), c.type);
    } else {
      mProxies->Set(nullptr);
    }
    nsCOMPtr<ovIConnectionMechanism> mechanism = NewMechanism("httpproxy");
    nsCOMPtr<ovIHostInfoStructure> target = ovtest::Snapshot(ovtest::MakeHost({"bob@test.ovelandi", c.target}));
    nsCOMPtr<ovIHostInfoStructure> local;
    if (*c.local) local = ovtest::Snapshot(ovtest::MakeHost({"alice@test.ovelandi", c.local}));
    // Starting from PR_TRUE and a failure code exposes a call that leaves its result unset, or a
    // closure that was never run.
    PRBool capable = PR_TRUE;
    nsresult rv = NS_ERROR_FAILURE;
    OnSocketThread([&] { rv = mechanism->Capability(local, target, &capable); });
    EXPECT_EQ(rv, NS_OK) << c.name;
    EXPECT_EQ(bool(capable), c.capable) << c.name;
  }
}

}  // namespace
