// Proxy information: manual settings from "network.proxy." and detection
// through the platform's protocol proxy service (answers scripted per URL).
#include <gtest/gtest.h>

#include <string>

#include "RuntimeTestSupport.h"
#include "network/context/src/ovProxyInfoService.h"
#include "nsIEventQueueService.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsIProtocolProxyService.h"
#include "nsIProxyInfo.h"
#include "nsServiceManagerUtils.h"
#include "ovDeploymentSettings.h"
#include "ovModuleTestSupport.h"

// Writes "network.proxy." preferences, gives a new ovProxyInfoService its startup topic by calling
// Observe directly, and reads back what it answers per proxy type. With manual settings the
// subscribers are called before Observe returns; with detection the answers come through the main
// event queue, which the test must pump. Preferences and scripted proxy answers live outside the
// fixture, so they are reset around the tests.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

// Counts the calls and ignores the service passed in; the tests ask the service itself for its
// answers.
class Subscriber final : public ovIProxyInfoSubscriber {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnProxyInfoResolved(ovIProxyInfoService*) override {
    ++mCalls;
    return NS_OK;
  }
  int mCalls = 0;

 private:
  ~Subscriber() = default;
};
NS_IMPL_ISUPPORTS(Subscriber, ovIProxyInfoSubscriber)

const char* const kPrefs[] = {"network.proxy.type",       "network.proxy.ssl",          "network.proxy.ssl_port",
                              "network.proxy.http",       "network.proxy.http_port",    "network.proxy.socks",
                              "network.proxy.socks_port", "network.proxy.socks_version", "network.proxy.socks_remote_dns"};

class ProxyInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mPrefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
    ASSERT_TRUE(mPrefs);
    // Clears what an earlier test or user profile left, since a leftover host or port would change
    // which entry answers.
    for (const char* name : kPrefs) mPrefs->ClearUserPref(name);
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(mMain));
    if (!mMain) {
      queues->CreateThreadEventQueue();
      queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(mMain));
    }
    NS_SetProxyAnswerForTesting(nsCString(), nsCString(), nsCString(), 0, NS_OK);
  }
  void TearDown() override {
    for (const char* name : kPrefs) mPrefs->ClearUserPref(name);
  }
  // Puts an answer into one comparable string, such as "socks s.lan:1080 remote-dns", or "none"
  // when no proxy info comes back. Any flag that is set reads as " remote-dns". The result code is
  // checked without stopping, so the string is returned either way.
  std::string Answer(ovIProxyInfoService* aService, PRUint32 aType, nsresult aExpected = NS_OK) {
    nsCOMPtr<nsIProxyInfo> info;
    EXPECT_EQ(aService->GetProxyInfo(aType, getter_AddRefs(info)), aExpected);
    if (!info) return "none";
    nsCString type, host;
    PRInt32 port = 0;
    PRUint32 flags = 0;
    info->GetType(type);
    info->GetHost(host);
    info->GetPort(&port);
    info->GetFlags(&flags);
    return type.Storage() + " " + host.Storage() + ":" + std::to_string(port) + (flags ? " remote-dns" : "");
  }
  nsCOMPtr<nsIPrefBranch> mPrefs;
  nsCOMPtr<nsIEventQueue> mMain;
};

TEST_F(ProxyInfoTest, ManualSettings) {
  // Each row gives the preferences and the answers expected for HTTP and SOCKS. The blanks around
  // " proxy.lan " must be gone from the answer. SOCKS version 5 answers as "socks" and 4 as
  // "socks4", while 3 is taken as no proxy. A host with port 0 gives none either.
  const struct {
    const char* name;
    PRInt32 type;
    const char *ssl, *http, *socks;
    PRInt32 sslPort, httpPort, socksPort, socksVersion;
    bool remoteDns;
    const char *http_answer, *socks_answer;
  } cases[] = {
      {"no proxy", 0, "", "h", "", 0, 8080, 0, 0, false, "none", "none"},
      {"http", 1, "", " proxy.lan ", "", 0, 3128, 0, 0, false, "http proxy.lan:3128", "none"},
      {"ssl preferred", 1, "secure.lan", "proxy.lan", "", 443, 3128, 0, 0, false, "http secure.lan:443", "none"},
      // Never port -1: without an SSL port the HTTP entry answers.
      {"ssl without port", 1, "secure.lan", "proxy.lan", "", -2, 3128, 0, 0, false, "http proxy.lan:3128", "none"},
      {"ssl without port nor http", 1, "secure.lan", "", "", -2, 0, 0, 0, false, "none", "none"},
      {"http port 0", 1, "", "proxy.lan", "", 0, 0, 0, 0, false, "none", "none"},
      {"socks 5", 1, "", "", "s.lan", 0, 0, 1080, 5, true, "none", "socks s.lan:1080 remote-dns"},
      {"socks 4", 1, "", "", "s.lan", 0, 0, 1080, 4, false, "none", "socks4 s.lan:1080"},
      {"socks 3", 1, "", "", "s.lan", 0, 0, 1080, 3, false, "none", "none"},
      {"unsupported", 3, "", "proxy.lan", "", 0, 3128, 0, 0, false, "none", "none"},
  };
  for (const auto& c : cases) {
    for (const char* name : kPrefs) mPrefs->ClearUserPref(name);
    mPrefs->SetIntPref("network.proxy.type", c.type);
    // An empty host in the table means that the preference is not written at all, which differs
    // from writing an empty value.
    if (*c.ssl) mPrefs->SetCharPref("network.proxy.ssl", c.ssl);
    // The value -2 marks a row in which the SSL port stays unset. A 0 in the table is written as
    // 0.
    if (c.sslPort != -2) mPrefs->SetIntPref("network.proxy.ssl_port", c.sslPort);
    if (*c.http) mPrefs->SetCharPref("network.proxy.http", c.http);
    mPrefs->SetIntPref("network.proxy.http_port", c.httpPort);
    if (*c.socks) mPrefs->SetCharPref("network.proxy.socks", c.socks);
    mPrefs->SetIntPref("network.proxy.socks_port", c.socksPort);
    mPrefs->SetIntPref("network.proxy.socks_version", c.socksVersion);
    mPrefs->SetBoolPref("network.proxy.socks_remote_dns", c.remoteDns);
    nsCOMPtr<ovProxyInfoService> service = new ovProxyInfoService();
    nsCOMPtr<Subscriber> early = new Subscriber();
    // Subscribed before the startup topic, so it has to wait; the settings are read in Observe,
    // which must then call it exactly once.
    ASSERT_EQ(service->Subscribe(early), NS_OK);
    ASSERT_EQ(service->Observe(nullptr, "ovelandi-pre-startup", nullptr), NS_OK);
    EXPECT_EQ(early->mCalls, 1) << c.name;
    EXPECT_EQ(Answer(service, OV_PROXY_TYPE_HTTP), c.http_answer) << c.name;
    EXPECT_EQ(Answer(service, OV_PROXY_TYPE_SOCKS), c.socks_answer) << c.name;
    // The returned text is dropped, as the result code is what counts here: type 3 is
    // NS_ERROR_NOT_IMPLEMENTED under manual settings, while the rows with preference types 0 and 3
    // answer NS_OK.
    Answer(service, 3, c.type == 1 ? NS_ERROR_NOT_IMPLEMENTED : NS_OK);
    // The settings are known by now, so this subscriber is called from within Subscribe.
    nsCOMPtr<Subscriber> late = new Subscriber();
    ASSERT_EQ(service->Subscribe(late), NS_OK);
    EXPECT_EQ(late->mCalls, 1) << c.name;
  }
  nsCOMPtr<ovProxyInfoService> service = new ovProxyInfoService();
  EXPECT_EQ(service->Subscribe(nullptr), NS_ERROR_INVALID_POINTER);
}

TEST_F(ProxyInfoTest, DetectionRunsAllThreeProbes) {
  // Just the https URL is scripted to give a proxy, so the HTTP answer checked below must stem
  // from that probe.
  NS_SetProxyAnswerForTesting(nsCString("https://" OV_WEB_HOST "/"), nsCString("http"), nsCString("detected.lan"),
                              8000, NS_OK);
  mPrefs->SetIntPref("network.proxy.type", 4);
  nsCOMPtr<ovProxyInfoService> service = new ovProxyInfoService();
  nsCOMPtr<Subscriber> subscriber = new Subscriber();
  ASSERT_EQ(service->Subscribe(subscriber), NS_OK);
  ASSERT_EQ(service->Observe(nullptr, "ovelandi-pre-startup", nullptr), NS_OK);
  EXPECT_EQ(subscriber->mCalls, 0);  // the probes answer on the main thread
  ASSERT_TRUE(ovtest::PumpQueueUntil(mMain, [&] { return subscriber->mCalls > 0; }, std::chrono::seconds(10)));
  // Several probes run, yet the subscriber hears once, when detection as a whole is over.
  EXPECT_EQ(subscriber->mCalls, 1);
  EXPECT_EQ(Answer(service, OV_PROXY_TYPE_HTTP), "http detected.lan:8000");
  // A probe the platform refuses counts as no proxy: detection still ends.
  NS_SetProxyAnswerForTesting(nsCString(), nsCString(), nsCString(), 0, NS_OK);
  NS_SetProxyAnswerForTesting(nsCString("http://" OV_WEB_HOST "/"), nsCString(), nsCString(), 0, NS_ERROR_FAILURE);
  // Sent straight to the service as a preference change, which starts detection anew. The
  // subscriber added next has to wait for that second run.
  ASSERT_EQ(service->Observe(nullptr, "nsPref:changed", u"network.proxy.type"), NS_OK);
  nsCOMPtr<Subscriber> again = new Subscriber();
  ASSERT_EQ(service->Subscribe(again), NS_OK);
  ASSERT_TRUE(ovtest::PumpQueueUntil(mMain, [&] { return again->mCalls > 0; }, std::chrono::seconds(10)));
  // Takes the scripted refusal back, as the answers outlast this test.
  NS_SetProxyAnswerForTesting(nsCString(), nsCString(), nsCString(), 0, NS_OK);
}

}  // namespace
