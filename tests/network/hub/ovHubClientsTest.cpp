// Hub information, features and host versions against the stand-in hub;
// the 30 s, 600 s and 1800 s delays run on the test's held timer.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "HubTestSupport.h"
#include "RuntimeTestSupport.h"
#include "network/core/src/ovHostVersionService.h"
#include "nsComponentManagerUtils.h"
#include "nsServiceManagerUtils.h"
#include "ovDeploymentSettings.h"
#include "ovIFeaturesClientService.h"
#include "ovIHostInfoStructure.h"
#include "ovIHostVersionService.h"
#include "ovIHubInfoClientService.h"
#include "ovILinker.h"
#include "ovIIPAddress.h"
#include "ovIOperationListener.h"
#include "ovModuleTestSupport.h"
#include "ovNetworkErrors.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using ovtest::HisAt;
using ovtest::HubEnvironment;
using ovtest::StandinHub;
using ovtest::WaitFor;

const char kHub[] = OV_BUILTIN_HUB_IDENTITY;
const std::string kHub1 = std::string("hub1@") + OV_HUBS_DOMAIN;
const std::string kHub2 = std::string("hub2@") + OV_HUBS_DOMAIN;
// A user's identity, outside the hubs domain, used where an answer names something that is no hub.
const std::string kBob = std::string("bob@") + OV_USERS_DOMAIN;

struct HubList {
  nsresult mStatus;
  std::vector<std::string> mHubs;
};

// Keeps each report instead of just the last, so a test can check that exactly one came. The mutex
// is needed because reports may arrive on another thread while the test polls Lists().
class HubListener final : public ovIHubInfoListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIHUBINFOLISTENER
  std::vector<HubList> Lists() {
    std::lock_guard<std::mutex> guard(mMutex);
    return mLists;
  }

 private:
  ~HubListener() = default;
  std::mutex mMutex;
  std::vector<HubList> mLists;
};
NS_IMPL_ISUPPORTS(HubListener, ovIHubInfoListener)
NS_IMETHODIMP HubListener::OnHubList(nsresult aStatus, PRUint32 aCount, const char** aHubs) {
  HubList list{aStatus, {}};
  // Each name is copied into a string, so the record does not depend on the caller's array after
  // the return.
  for (PRUint32 i = 0; i < aCount; ++i) list.mHubs.push_back(aHubs[i]);
  std::lock_guard<std::mutex> guard(mMutex);
  mLists.push_back(list);
  return NS_OK;
}

class ResultListener final : public ovIOperationListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIOPERATIONLISTENER
  std::vector<std::pair<std::string, nsresult>> Results() {
    std::lock_guard<std::mutex> guard(mMutex);
    return mResults;
  }

 private:
  ~ResultListener() = default;
  std::mutex mMutex;
  std::vector<std::pair<std::string, nsresult>> mResults;
};
NS_IMPL_ISUPPORTS(ResultListener, ovIOperationListener)
NS_IMETHODIMP ResultListener::OnAsyncResult(nsISupports*, nsISupports*, const char* aOperation, nsresult aStatus) {
  std::lock_guard<std::mutex> guard(mMutex);
  // A null operation name is kept as an empty string, since std::string cannot be built from null.
  mResults.emplace_back(aOperation ? aOperation : "", aStatus);
  return NS_OK;
}

class HubClientsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mEnvironment = &HubEnvironment::Get();
    ASSERT_EQ(ovtest::RegisterMuxOverDirect(), NS_OK);
    // The timer lives as long as the process. Entries left by an earlier test would show up in
    // Pending and fire on this test's Advance.
    mEnvironment->Timer()->DropAll();
    // A new hub per test brings an empty log, so the counts taken with Logged start from zero.
    mHub = std::make_unique<StandinHub>();
    ASSERT_NE(mHub->Port(), 0);
    // The port can differ from test to test, so the hub's cached structure is written anew once
    // the hub is up.
    mEnvironment->HubAt(kHub, mHub->Port());
    // A structure left in the cache would make a hub without "H" acceptable and spoil the checks
    // made with Cached.
    for (const std::string& peer : {kHub1, kHub2, kBob}) mEnvironment->Forget(peer.c_str());
  }
  void TearDown() override {
    mEnvironment->Timer()->DropAll();
    mEnvironment->Forget(kHub);
  }
  nsCOMPtr<ovIHubInfoClientService> NewHubInfo() {
    // A new instance, not the shared service, so that known and failed hubs do not carry over
    // between tests.
    nsCOMPtr<ovIHubInfoClientService> service = do_CreateInstance(OV_HUBINFOCLIENTSERVICE_CONTRACTID);
    EXPECT_TRUE(service);
    if (service) {
      EXPECT_EQ(service->Init(mEnvironment->Context()), NS_OK);
    }
    return service;
  }
  bool HasPending(PRUint32 aMilliseconds) {
    std::vector<PRUint32> pending = mEnvironment->Timer()->Pending();
    // Matches the delay as it was requested, not the time left, so 30000 is found however far the
    // clock has moved since.
    return std::find(pending.begin(), pending.end(), aMilliseconds) != pending.end();
  }
  // Gives an empty string if nothing is cached, "no address" if the structure has no global
  // address, and otherwise the address as text. aServerHost is written only when a structure is
  // found.
  std::string Cached(const std::string& aPeer, bool* aServerHost = nullptr) {
    nsCOMPtr<ovIHostInfoStructure> cached;
    if (NS_FAILED(mEnvironment->HostInfo()->GetCachedHostInfoStructure(aPeer.c_str(), getter_AddRefs(cached))))
      return "";
    PRBool serverHost = PR_FALSE;
    cached->GetServerHost(&serverHost);
    if (aServerHost) *aServerHost = serverHost;
    nsCOMPtr<ovIIPAddress> address;
    if (NS_FAILED(cached->GetGlobalAddress(getter_AddRefs(address))) || !address) return "no address";
    nsCString text;
    address->ToString(text);
    return text.Storage();
  }
  std::string HubsAnswer(const std::string& aList) { return "{\"hubs\": {\"RV\": 0, \"L\": [" + aList + "]}}"; }

  HubEnvironment* mEnvironment = nullptr;
  std::unique_ptr<StandinHub> mHub;
};

// ---- hub information ----

TEST_F(HubClientsTest, HubQueryKeepsOnlyHubsItCanReach) {
  // hub2 has neither "H" nor a cached structure; bob is no hub at all.
  mHub->Script(HubsAnswer("{\"N\": \"" + kHub1 + "\", \"H\": " + HisAt("192.0.2.11:443") + "}, {\"N\": \"" + kHub2 +
                          "\"}, {\"N\": \"" + kBob + "\", \"H\": " + HisAt("192.0.2.66:6") + "}"));
  nsCOMPtr<ovIHubInfoClientService> service = NewHubInfo();
  nsCOMPtr<HubListener> listener = new HubListener();
  // PR_TRUE asks the server even if hubs are known. The 3 and the 0 appear in the packet as "MT"
  // and "QT".
  ASSERT_EQ(service->QueryHubs(PR_TRUE, 3, 0, listener), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return listener->Lists().size() == 1; }));
  HubList list = listener->Lists()[0];
  EXPECT_EQ(list.mStatus, NS_OK);
  EXPECT_EQ(list.mHubs, std::vector<std::string>{kHub1});
  bool serverHost = false;
  EXPECT_EQ(Cached(kHub1, &serverHost), "192.0.2.11:443");
  // The answer's dictionary says nothing about being a server; the client has to set that itself
  // when it caches a hub.
  EXPECT_TRUE(serverHost);
  // Bob's entry had a usable dictionary, so this shows that it was dropped before anything was
  // cached for him.
  EXPECT_EQ(Cached(kBob), "");
  EXPECT_EQ(mHub->Logged("\"signature\": \"@ovelandi/hub-info-client\"").size(), 1u);
  EXPECT_EQ(mHub->Logged("\"packet\": {\"A\": \"Q\", \"MT\": 3, \"QT\": 0}").size(), 1u);

  // Known now: answered inside the call, nothing sent; the other index is not.
  nsCOMPtr<HubListener> second = new HubListener();
  ASSERT_EQ(service->QueryHubs(PR_FALSE, 3, 0, second), NS_OK);
  // Checked without waiting, because the report has to be there when QueryHubs returns.
  ASSERT_EQ(second->Lists().size(), 1u);
  EXPECT_EQ(second->Lists()[0].mStatus, NS_OK);
  EXPECT_EQ(second->Lists()[0].mHubs, std::vector<std::string>{kHub1});
  // Still one packet in the log, so the second query was answered from what the service knew.
  EXPECT_EQ(mHub->Logged("\"kind\": \"hubinfo\", \"signature\"").size(), 1u);
  // Indexes 0 and 1 are accepted; 2 is refused at once.
  EXPECT_EQ(service->QueryHubs(PR_FALSE, 3, 2, second), NS_ERROR_INVALID_ARG);
}

TEST_F(HubClientsTest, CachedHubWithoutDictionaryIsKept) {
  // The cached structure is all that makes hub2 acceptable here, as the answer brings no "H" for
  // it.
  mEnvironment->HubAt(kHub2.c_str(), 4443);
  mHub->Script(HubsAnswer("{\"N\": \"" + kHub2 + "\"}"));
  nsCOMPtr<ovIHubInfoClientService> service = NewHubInfo();
  nsCOMPtr<HubListener> listener = new HubListener();
  ASSERT_EQ(service->QueryHubs(PR_TRUE, 0, 1, listener), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return listener->Lists().size() == 1; }));
  EXPECT_EQ(listener->Lists()[0].mHubs, std::vector<std::string>{kHub2});
}

// One faulty answer with the status the listener must get. mHub1Deleted tells whether hub1's
// cached structure must be gone afterwards.
struct HubAnswerCase {
  const char* mName;
  std::string mScript;
  nsresult mStatus;
  bool mHub1Deleted;
};

TEST_F(HubClientsTest, HubQueryAnswersTable) {
  // A negative "RV" reaches the listener as its status. The cast to PRInt32 writes the error as
  // the signed number the case needs: 0x80040111 becomes -2147221231. Only the last case names
  // hub1 with a bad dictionary, so only there does its structure go.
  const HubAnswerCase cases[] = {
      {"no RV", "{\"hubs\": {\"L\": []}}", OV_ERROR_NETWORK_BAD_HUB_INFO_ANSWER, false},
      {"negative RV", "{\"hubs\": {\"RV\": " + std::to_string(PRInt32(NS_ERROR_NOT_AVAILABLE)) + "}}",
       NS_ERROR_NOT_AVAILABLE, false},
      {"no list", "{\"hubs\": {\"RV\": 0}}", OV_ERROR_NETWORK_BAD_HUB_INFO_ANSWER, false},
      {"entry without N", HubsAnswer("{\"H\": " + HisAt("192.0.2.1:1") + "}"), OV_ERROR_NETWORK_BAD_HUB_INFO_ANSWER,
       false},
      {"H that is no dictionary", HubsAnswer("{\"N\": \"" + kHub1 + "\", \"H\": 5}"),
       OV_ERROR_NETWORK_BAD_HUB_INFO_ANSWER, true},
  };
  for (const HubAnswerCase& c : cases) {
    SCOPED_TRACE(c.mName);
    // Each case begins with hub1 cached, since the case before may have deleted it.
    mEnvironment->HubAt(kHub1.c_str(), 1111);
    // Not persistent: a bad dictionary may delete it.
    nsCOMPtr<ovIHostInfoStructureMutable> view;
    mEnvironment->HostInfo()->EditHostInfoStructure(kHub1.c_str(), getter_AddRefs(view));
    view->SetPersistent(PR_FALSE);
    view = nullptr;
    mHub->Script(c.mScript);
    nsCOMPtr<ovIHubInfoClientService> service = NewHubInfo();
    nsCOMPtr<HubListener> listener = new HubListener();
    ASSERT_EQ(service->QueryHubs(PR_TRUE, 0, 0, listener), NS_OK);
    ASSERT_TRUE(WaitFor([&] { return listener->Lists().size() == 1; }));
    EXPECT_EQ(listener->Lists()[0].mStatus, c.mStatus);
    EXPECT_TRUE(listener->Lists()[0].mHubs.empty());
    EXPECT_EQ(Cached(kHub1).empty(), c.mHub1Deleted);
    // Exactly one report: nothing more comes with the connection's end.
    mEnvironment->Timer()->Advance(30000);
    // Proving that nothing comes means waiting out the full 200 ms, so the five cases take at
    // least a second.
    EXPECT_FALSE(WaitFor([&] { return listener->Lists().size() > 1; }, std::chrono::milliseconds(200)));
  }
}

TEST_F(HubClientsTest, SilentServerTimesOut) {
  // This first answer makes hub1 known for index 0 and leaves index 1 without hubs.
  mHub->Script(HubsAnswer("{\"N\": \"" + kHub1 + "\", \"H\": " + HisAt("192.0.2.11:443") + "}"));
  nsCOMPtr<ovIHubInfoClientService> service = NewHubInfo();
  nsCOMPtr<HubListener> first = new HubListener();
  ASSERT_EQ(service->QueryHubs(PR_TRUE, 0, 0, first), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return first->Lists().size() == 1; }));
  // With an empty script the hub still logs the packet but sends no answer.
  mHub->Script("{}");
  // Known hubs are kept per index: on a timeout, index 0 falls back to hub1 with NS_OK, while
  // index 1 has nothing to offer and reports the timeout.
  const std::pair<PRInt32, HubList> cases[] = {
      {0, {NS_OK, {kHub1}}},                  // hubs of that index are known
      {1, {NS_ERROR_NET_TIMEOUT, {}}},        // none known
  };
  for (const auto& [index, expected] : cases) {
    SCOPED_TRACE(index);
    nsCOMPtr<HubListener> listener = new HubListener();
    ASSERT_EQ(service->QueryHubs(PR_TRUE, 0, index, listener), NS_OK);
    // The log already holds one packet for index 0 from the first query, so the new one is the
    // second. For index 1 it is the first.
    ASSERT_TRUE(mHub->WaitLogged("\"QT\": " + std::to_string(index) + "}", index == 0 ? 2 : 1));
    // The timeout has to be held before the clock moves. Starting from 0, advancing too early sets
    // the clock to 30000, and an entry added after that is due only at 60000.
    ASSERT_TRUE(WaitFor([&] { return HasPending(30000); }));
    EXPECT_TRUE(listener->Lists().empty());
    mEnvironment->Timer()->Advance(30000);
    ASSERT_TRUE(WaitFor([&] { return listener->Lists().size() == 1; }));
    EXPECT_EQ(listener->Lists()[0].mStatus, expected.mStatus);
    EXPECT_EQ(listener->Lists()[0].mHubs, expected.mHubs);
  }
}

// The timeout (network context queue) racing the answer (socket thread):
// whichever comes first ends the exchange, and the listener hears once.
TEST_F(HubClientsTest, TimeoutRacingTheAnswerReportsOnce) {
  mHub->Script(HubsAnswer("{\"N\": \"" + kHub1 + "\", \"H\": " + HisAt("192.0.2.11:443") + "}"));
  nsCOMPtr<ovIHubInfoClientService> service = NewHubInfo();
  // Carried across the rounds because they all use one service, which remembers hub1 once an
  // answer has won.
  bool known = false;
  // Either side may win a round. Repeating gives both orders a chance, and the checks below hold
  // for any mix of them.
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    nsCOMPtr<HubListener> listener = new HubListener();
    ASSERT_EQ(service->QueryHubs(PR_TRUE, 0, 1, listener), NS_OK);
    // The connection's own timeout is held too: advancing past it before
    // the connection is made fails the connection instead.
    ASSERT_TRUE(WaitFor([&] {
      // The second half covers an answer that wins before the test looks: its timeout is then no
      // longer pending, and waiting for it alone would fail.
      return (HasPending(30000) && !HasPending(OV_TCP_LINK_TIMEOUT_MS)) || !listener->Lists().empty();
    }));
    mEnvironment->Timer()->Advance(30000);
    ASSERT_TRUE(WaitFor([&] { return !listener->Lists().empty(); }));
    // Both ends have run by the time the hub's answer was read or the
    // connection went; a second report would come right behind the first.
    EXPECT_FALSE(WaitFor([&] { return listener->Lists().size() > 1; }, std::chrono::milliseconds(20)));
    HubList list = listener->Lists()[0];
    // hub1 is reported by the answer, or as known once an earlier answer
    // won; a timeout with nothing known is the only failure.
    if (NS_SUCCEEDED(list.mStatus) || known) {
      EXPECT_EQ(list.mStatus, NS_OK);
      EXPECT_EQ(list.mHubs, std::vector<std::string>{kHub1});
      known = true;
    } else {
      EXPECT_EQ(list.mStatus, NS_ERROR_NET_TIMEOUT);
      EXPECT_TRUE(list.mHubs.empty());
    }
  }
}

TEST_F(HubClientsTest, FailedHubsAreNamedToTheServer) {
  mHub->Script(HubsAnswer("{\"N\": \"" + kHub1 + "\", \"H\": " + HisAt("192.0.2.11:443") + "}"));
  nsCOMPtr<ovIHubInfoClientService> service = NewHubInfo();
  // The needles rely on the order of the keys: "K" comes between "A" and "MT", so the first text
  // cannot match a packet that names failed hubs.
  const std::pair<const char*, std::string> steps[] = {
      // Nothing failed: no "K".
      {"first", "\"A\": \"Q\", \"MT\": 0, \"QT\": 0}"},
      // hub1 failed and left the known list: named once.
      {"failed", "\"K\": [\"" + kHub1 + "\"], \"MT\": 0, \"QT\": 0}"},
      // Failed and known again (the last answer): named twice.
      {"failed and known", "\"K\": [\"" + kHub1 + "\", \"" + kHub1 + "\"], \"MT\": 0, \"QT\": 0}"},
  };
  int step = 0;
  for (const auto& [name, packet] : steps) {
    SCOPED_TRACE(name);
    if (step == 1) {
      // Marked once only. The doubled name in the last step arises because the answer of this step
      // makes hub1 known again while its failed mark stays.
      ASSERT_EQ(service->MarkHubFailed(kHub1.c_str()), NS_OK);
    }
    nsCOMPtr<HubListener> listener = new HubListener();
    ASSERT_EQ(service->QueryHubs(PR_TRUE, 0, 0, listener), NS_OK);
    ASSERT_TRUE(WaitFor([&] { return listener->Lists().size() == 1; }));
    // The log grows over all steps, so a count of one also shows that no other step sent the same
    // packet.
    EXPECT_EQ(mHub->Logged(packet).size(), 1u);
    ++step;
  }
  ASSERT_EQ(service->ClearFailedHubs(), NS_OK);
  // With hub1 removed nothing is known for index 0, so the PR_FALSE query below has to ask the
  // server.
  ASSERT_EQ(service->RemoveHub(kHub1.c_str()), NS_OK);
  nsCOMPtr<HubListener> listener = new HubListener();
  ASSERT_EQ(service->QueryHubs(PR_FALSE, 0, 0, listener), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return listener->Lists().size() == 1; }));
  // The first step's packet and this one; both carry no "K", which shows that the failed marks are
  // gone.
  EXPECT_EQ(mHub->Logged("\"A\": \"Q\", \"MT\": 0, \"QT\": 0}").size(), 2u);
}

TEST_F(HubClientsTest, AnnouncementsFollowThePeriodTheServerGives) {
  nsCOMPtr<ovIInterfaceRegistry> registry = do_QueryInterface(mEnvironment->Context());
  ASSERT_TRUE(registry);
  nsCOMPtr<ovIRelayServerService> relays = new ovtest::RelayCountDouble(3);
  // The context outlives each test, so a registration left by a test that stopped early is cleared
  // first. The result does not matter.
  registry->UnregisterInterface(NS_GET_IID(ovIRelayServerService));
  // The service reaches the double through the context, and its count of 3 is the "C" in the
  // packets below.
  ASSERT_EQ(registry->RegisterInterface(NS_GET_IID(ovIRelayServerService), relays), NS_OK);
  mHub->Script("{\"announce\": {\"RV\": 0, \"T\": 600}}");
  nsCOMPtr<ovIHubInfoClientService> service = NewHubInfo();
  ASSERT_EQ(service->StartAnnouncing(7), NS_OK);
  PRBool announcing = PR_FALSE;
  service->IsAnnouncing(&announcing);
  EXPECT_TRUE(announcing);
  const std::string user = ovtest::ThisUser();
  ASSERT_TRUE(mHub->WaitLogged("{\"A\": \"N\", \"C\": 3, \"MT\": 7, \"N\": \"" + user + "\", \"UP\": 0}"));
  // The server gives "T" in seconds, so 600 becomes a delay of 600000 ms.
  ASSERT_TRUE(WaitFor([&] { return HasPending(600000); }));
  mEnvironment->Timer()->Advance(600000);
  // "UP" grows by the announced period in minutes: 600 s add 10, and the next round gives 20.
  // Almost no real time passes, so it cannot come from the wall clock.
  ASSERT_TRUE(mHub->WaitLogged("{\"A\": \"N\", \"C\": 3, \"MT\": 7, \"N\": \"" + user + "\", \"UP\": 10}"));

  // An answer without "T" is a failure: the retry comes after 1800 s.
  mHub->Script("{\"announce\": {\"RV\": 0}}");
  ASSERT_TRUE(WaitFor([&] { return HasPending(600000); }));
  mEnvironment->Timer()->Advance(600000);
  ASSERT_TRUE(mHub->WaitLogged("\"UP\": 20}"));
  ASSERT_TRUE(WaitFor([&] { return HasPending(1800000); }));

  // With PR_TRUE the service also sends the "R" packet that is looked for next.
  ASSERT_EQ(service->StopAnnouncing(PR_TRUE), NS_OK);
  ASSERT_TRUE(mHub->WaitLogged("\"packet\": {\"A\": \"R\", \"MT\": 7}"));
  service->IsAnnouncing(&announcing);
  EXPECT_FALSE(announcing);
  // Stopping has to cancel the pending retry, not merely ignore it when it fires.
  EXPECT_FALSE(HasPending(1800000));
  mEnvironment->Timer()->Advance(1800000);
  // Thirty would be the next "UP" after 20. This waits one real second for a packet that must not
  // come.
  EXPECT_FALSE(mHub->WaitLogged("\"UP\": 30}", 1, 1));
  EXPECT_EQ(mHub->Logged("\"A\": \"R\"").size(), 1u);
  // The double must not stay in the shared context for later tests.
  registry->UnregisterInterface(NS_GET_IID(ovIRelayServerService));
}

// A period the server gives outside a minute to a day is held to that
// range: 0 would re-announce in a loop, a huge one would wrap into a short
// delay or stop the announcements for good.
TEST_F(HubClientsTest, AnnouncePeriodsOutsideAMinuteToADayAreHeldToThem) {
  nsCOMPtr<ovIInterfaceRegistry> registry = do_QueryInterface(mEnvironment->Context());
  ASSERT_TRUE(registry);
  nsCOMPtr<ovIRelayServerService> relays = new ovtest::RelayCountDouble(0);
  registry->UnregisterInterface(NS_GET_IID(ovIRelayServerService));
  ASSERT_EQ(registry->RegisterInterface(NS_GET_IID(ovIRelayServerService), relays), NS_OK);
  // The cases sit on both sides of each limit: 59 s is raised to 60000 ms and 86401 s is cut to
  // 86400000. In 32 bits, 4294968 s would be 4294968000 ms, which is 704 more than 2^32 and would
  // wrap to a delay of 704 ms.
  struct Case {
    const char* period;
    PRUint32 delay;  // ms
  } cases[] = {
      {"0", 60000},        {"1", 60000},           {"59", 60000},         {"60", 60000},
      {"3600", 3600000},   {"86400", 86400000},    {"86401", 86400000},   {"4294968", 86400000},
      {"2147483647", 86400000},
  };
  nsCOMPtr<ovIHubInfoClientService> service = NewHubInfo();
  PRUint32 previous = 0;
  size_t announced = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.period);
    mHub->Script(std::string("{\"announce\": {\"RV\": 0, \"T\": ") + c.period + "}}");
    if (announced == 0) {
      ASSERT_EQ(service->StartAnnouncing(1), NS_OK);
    } else {
      // Moving the clock by the previous delay fires the next announcement. Its answer then brings
      // this case's period, so the script must be replaced before this.
      mEnvironment->Timer()->Advance(previous);
    }
    ++announced;
    ASSERT_TRUE(mHub->WaitLogged("\"A\": \"N\"", announced));
    ASSERT_TRUE(WaitFor([&] { return HasPending(c.delay); }));
    // That one announcement, and no other before its period.
    EXPECT_EQ(mHub->Logged("\"A\": \"N\"").size(), announced);
    // Counts every held delay, so a leftover connection timeout or a second scheduled announcement
    // would fail here too.
    EXPECT_EQ(mEnvironment->Timer()->Pending().size(), 1u);
    previous = c.delay;
  }
  ASSERT_EQ(service->StopAnnouncing(PR_FALSE), NS_OK);
  registry->UnregisterInterface(NS_GET_IID(ovIRelayServerService));
}

TEST_F(HubClientsTest, HubInfoCallsNeedInit) {
  nsCOMPtr<ovIHubInfoClientService> service = do_CreateInstance(OV_HUBINFOCLIENTSERVICE_CONTRACTID);
  ASSERT_TRUE(service);
  nsCOMPtr<HubListener> listener = new HubListener();
  EXPECT_EQ(service->QueryHubs(PR_FALSE, 0, 0, listener), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(service->StartAnnouncing(1), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(service->StopAnnouncing(PR_TRUE), NS_ERROR_NOT_INITIALIZED);
  // Removing a hub works before Init, even one the service has never heard of.
  EXPECT_EQ(service->RemoveHub(kHub1.c_str()), NS_OK);
  // A refused Init leaves the service uninitialised, so the next one still succeeds and only the
  // one after that is a repeat.
  EXPECT_EQ(service->Init(nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(service->Init(mEnvironment->Context()), NS_OK);
  EXPECT_EQ(service->Init(mEnvironment->Context()), NS_ERROR_ALREADY_INITIALIZED);
  EXPECT_EQ(service->QueryHubs(PR_FALSE, 0, 0, nullptr), NS_ERROR_INVALID_ARG);
}

// ---- features ----

class FeaturesTest : public HubClientsTest {
 protected:
  nsresult Determine(ovIFeaturesClientService* aService, ResultListener* aListener) {
    return aService->Determine(mEnvironment->Context(), aListener);
  }
  bool Disabled(ovIFeaturesClientService* aService, const char* aName) {
    // Starts as true, so a call that succeeds without writing the value fails the checks that
    // expect an enabled feature.
    PRBool disabled = PR_TRUE;
    EXPECT_EQ(aService->IsFeatureDisabled(aName, &disabled), NS_OK);
    return disabled;
  }
};

TEST_F(FeaturesTest, DisabledListFollowsEachAnswer) {
  nsCOMPtr<ovIFeaturesClientService> service = do_CreateInstance(OV_FEATURESCLIENTSERVICE_CONTRACTID);
  ASSERT_TRUE(service);
  // Before any answer has come, no feature counts as disabled.
  EXPECT_FALSE(Disabled(service, "robust_relay"));
  EXPECT_EQ(service->IsFeatureDisabled("robust_relay", nullptr), NS_ERROR_INVALID_ARG);
  // Each answer replaces the list before it, so the empty one enables the feature again. The last
  // one shows that names are compared whole: "robust_relay_2" does not disable "robust_relay".
  const std::pair<std::string, bool> answers[] = {
      {"[\"robust_relay\", \"other\"]", true},
      {"[]", false},
      {"[\"robust_relay_2\"]", false},
  };
  size_t round = 0;
  for (const auto& [list, disabled] : answers) {
    SCOPED_TRACE(list);
    mHub->Script("{\"features\": {\"res\": \"dis\", \"disable\": " + list + "}}");
    nsCOMPtr<ResultListener> listener = new ResultListener();
    ASSERT_EQ(Determine(service, listener), NS_OK);
    ASSERT_TRUE(WaitFor([&] { return listener->Results().size() == 1; }));
    EXPECT_EQ(listener->Results()[0].first, "ovIFeaturesClientService.determine");
    EXPECT_EQ(listener->Results()[0].second, NS_OK);
    EXPECT_EQ(Disabled(service, "robust_relay"), disabled);
    ++round;
    // The log covers all rounds, so the count equals the round only if each determination sends
    // exactly one packet.
    EXPECT_EQ(mHub->Logged("\"signature\": \"@ovelandi/01:features-s\"").size(), round);
    EXPECT_EQ(mHub->Logged("\"packet\": {\"cmd\": \"dis\"}").size(), round);
  }
}

TEST_F(FeaturesTest, DeterminationsThatGetNoListEndOnce) {
  struct Case {
    const char* mName;
    std::string mScript;
    bool mAdvance;  // the 30 s pass
    nsresult mStatus;
  };
  const Case cases[] = {
      {"silent hub", "{}", true, NS_ERROR_NET_TIMEOUT},
      {"another kind of answer", "{\"features\": {\"res\": \"en\", \"disable\": []}}", true, NS_ERROR_NET_TIMEOUT},
      {"answer without res", "{\"features\": {\"x\": 1}, \"close_after_answer\": true}", false, NS_ERROR_NOT_AVAILABLE},
  };
  nsCOMPtr<ovIFeaturesClientService> service = do_CreateInstance(OV_FEATURESCLIENTSERVICE_CONTRACTID);
  // Disables the feature first, so the cases below can show that a failed determination leaves
  // this list alone.
  mHub->Script("{\"features\": {\"res\": \"dis\", \"disable\": [\"robust_relay\"]}}");
  nsCOMPtr<ResultListener> first = new ResultListener();
  ASSERT_EQ(Determine(service, first), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return first->Results().size() == 1; }));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    // Clears what the determination before may have left, so that a pending 30000 belongs to this
    // case.
    mEnvironment->Timer()->DropAll();
    mHub->Script(c.mScript);
    nsCOMPtr<ResultListener> listener = new ResultListener();
    ASSERT_EQ(Determine(service, listener), NS_OK);
    // One packet from the preparation plus one for each case so far: the cases wait for 2, 3 and
    // 4.
    ASSERT_TRUE(mHub->WaitLogged("\"packet\": {\"cmd\": \"dis\"}", 1 + (&c - cases) + 1));
    if (c.mAdvance) {
      ASSERT_TRUE(WaitFor([&] { return HasPending(30000); }));
      EXPECT_TRUE(listener->Results().empty());
      mEnvironment->Timer()->Advance(30000);
    }
    ASSERT_TRUE(WaitFor([&] { return listener->Results().size() == 1; }));
    // In this table NS_ERROR_NOT_AVAILABLE stands for any failure other than a timeout, because
    // the closed connection decides the exact code.
    if (c.mStatus == NS_ERROR_NOT_AVAILABLE) {
      EXPECT_TRUE(NS_FAILED(listener->Results()[0].second));
      EXPECT_NE(listener->Results()[0].second, NS_ERROR_NET_TIMEOUT);
    } else {
      EXPECT_EQ(listener->Results()[0].second, c.mStatus);
    }
    // The list of the last real answer stays.
    EXPECT_TRUE(Disabled(service, "robust_relay"));
    // Fires a timeout that is still pending, if there is one; it must not lead to a second report.
    mEnvironment->Timer()->Advance(30000);
    EXPECT_FALSE(WaitFor([&] { return listener->Results().size() > 1; }, std::chrono::milliseconds(200)));
  }
}

// ---- host versions ----

TEST_F(HubClientsTest, VersionParseAndCompare) {
  struct Case {
    const char* mText;
    nsresult mStatus;
    PRInt32 mMajor, mMinor;
    const char* mRest;
  };
  // The text must begin with two numbers joined by a dot, and what follows is the rest, unchanged:
  // "10.05 beta" gives 10, 5 and " beta" with its space. A major number too large for PRInt32,
  // such as 99999999999, is refused and not wrapped.
  const Case cases[] = {
      {"0.60rc27", NS_OK, 0, 60, "rc27"}, {"1.2", NS_OK, 1, 2, ""},
      {"10.05 beta", NS_OK, 10, 5, " beta"}, {"", NS_ERROR_NOT_AVAILABLE, 0, 0, ""},
      {"rc1.2", NS_ERROR_NOT_AVAILABLE, 0, 0, ""}, {"1", NS_ERROR_NOT_AVAILABLE, 0, 0, ""},
      {"1.", NS_ERROR_NOT_AVAILABLE, 0, 0, ""}, {"99999999999.1", NS_ERROR_NOT_AVAILABLE, 0, 0, ""},
  };
  nsCOMPtr<ovIHostVersionService> versions = do_GetService(OV_HOSTVERSIONSERVICE_CONTRACTID);
  ASSERT_TRUE(versions);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mText);
    mEnvironment->Forget(kBob.c_str());
    nsCOMPtr<ovIHostInfoStructureMutable> view;
    ASSERT_EQ(mEnvironment->HostInfo()->EditHostInfoStructure(kBob.c_str(), getter_AddRefs(view)), NS_OK);
    view->SetVersion(nsCString(c.mText));
    view = nullptr;
    // Starting at -1 shows that a parsed 0, as in "0.60rc27", was really written.
    PRInt32 major = -1, minor = -1;
    nsCString rest;
    EXPECT_EQ(versions->GetVersion(kBob.c_str(), &major, &minor, rest), NS_SUCCEEDED(c.mStatus) ? NS_OK : c.mStatus);
    if (NS_FAILED(c.mStatus)) continue;
    EXPECT_EQ(major, c.mMajor);
    EXPECT_EQ(minor, c.mMinor);
    EXPECT_STREQ(rest.get(), c.mRest);
  }
  mEnvironment->Forget(kBob.c_str());
  nsCOMPtr<ovIHostInfoStructureMutable> view;
  ASSERT_EQ(mEnvironment->HostInfo()->EditHostInfoStructure(kBob.c_str(), getter_AddRefs(view)), NS_OK);
  view->SetVersion(nsCString("0.60rc27"));
  nsCOMPtr<ovIHostInfoStructure> snapshot;
  // IsHisOlderThan reads this snapshot while IsOlderThan looks the peer up by name; both must give
  // the same answer.
  view->GetHostInfoStructure(getter_AddRefs(snapshot));
  view = nullptr;
  // Compared with 0.60: 1.0 is newer although its minor number is smaller, because the major
  // number decides first. An equal version is not older, and the "rc27" plays no part.
  const std::pair<std::pair<PRInt32, PRInt32>, bool> comparisons[] = {
      {{0, 61}, true}, {{1, 0}, true}, {{0, 60}, false}, {{0, 59}, false}, {{0, 0}, false}};
  for (const auto& [than, older] : comparisons) {
    SCOPED_TRACE(than.first * 1000 + than.second);
    // Preset to the wrong answer, so a call that returns NS_OK without writing the result is
    // caught.
    PRBool result = !older;
    EXPECT_EQ(versions->IsOlderThan(kBob.c_str(), than.first, than.second, &result), NS_OK);
    EXPECT_EQ(bool(result), older);
    result = !older;
    EXPECT_EQ(versions->IsHisOlderThan(snapshot, than.first, than.second, &result), NS_OK);
    EXPECT_EQ(bool(result), older);
  }
  PRInt32 major = 0;
  nsCString rest;
  PRBool result = PR_FALSE;
  EXPECT_EQ(versions->GetVersion(kBob.c_str(), nullptr, &major, rest), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(versions->GetVersion(kBob.c_str(), &major, nullptr, rest), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(versions->IsOlderThan(kBob.c_str(), 0, 1, nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(versions->IsHisOlderThan(nullptr, 0, 1, &result), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(versions->IsHisOlderThan(snapshot, 0, 1, nullptr), NS_ERROR_INVALID_ARG);
  // Without a cached structure for the peer the version is unknown, which is an error and not "not
  // older".
  EXPECT_EQ(versions->IsOlderThan("nobody@users.example", 0, 1, &result), NS_ERROR_NOT_AVAILABLE);
}

}  // namespace
