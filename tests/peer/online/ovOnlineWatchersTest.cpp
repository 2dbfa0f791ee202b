// The stand-by detector on a clock and timer the test moves, the
// maintenance monitor's answers to the status page, and the offline
// client's requests and waiters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ManualTimer.h"
#include "NetworkDoubles.h"
#include "RuntimeTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIComponentRegistrar.h"
#include "nsIEventQueueService.h"
#include "nsIObserverService.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsServiceManagerUtils.h"
#include "ovDeploymentSettings.h"
#include "ovIPeerIdentification.h"
#include "ovIRandomGenerator.h"
#include "ovIXmlPacket.h"
#include "ovModuleTestSupport.h"
#include "ovNetworkErrors.h"
#include "peer/offline/ovOfflineClientService.h"
#include "peer/online/ovMaintenanceMonitor.h"
#include "peer/online/ovStandByDetector.h"

// The list itself is in ovOnlineServiceTest.cpp. The declaration has to stay outside the unnamed
// namespace, inside it would name a different variable that nobody defines.
extern std::vector<std::string> gNetworkCalls;

namespace {

using sessiontest::ManualTimer;

class FixedRandom final : public ovIRandomGenerator {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Init() override { return NS_OK; }
  NS_IMETHOD SetSeed(const PRUint8*, PRUint32) override { return NS_OK; }
  NS_IMETHOD GetRandomInt(PRUint32* aResult) override {
    *aResult = mValue;
    return NS_OK;
  }
  NS_IMETHOD GetRandomSequence(PRUint8*, PRUint32) override { return NS_ERROR_NOT_IMPLEMENTED; }
  PRUint32 mValue = 0;

 private:
  ~FixedRandom() = default;
};
NS_IMPL_ISUPPORTS(FixedRandom, ovIRandomGenerator)

class TopicCounter final : public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Observe(nsISupports*, const char*, const PRUnichar*) override {
    ++mCount;
    return NS_OK;
  }
  int mCount = 0;

 private:
  ~TopicCounter() = default;
};
NS_IMPL_ISUPPORTS(TopicCounter, nsIObserver)

class Waiter final : public ovIOfflineReceiveListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnOfflineReceiveFinished(nsresult aResult) override {
    mResults.push_back(aResult);
    return NS_OK;
  }
  std::vector<nsresult> mResults;

 private:
  ~Waiter() = default;
};
NS_IMPL_ISUPPORTS(Waiter, ovIOfflineReceiveListener)

std::vector<std::string> CallsStartingWith(const std::string& aPrefix) {
  std::vector<std::string> calls;
  for (const std::string& call : gNetworkCalls)
    if (call.rfind(aPrefix, 0) == 0) calls.push_back(call);
  return calls;
}

class Watchers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sRuntime = new ovtest::ModuleRuntime();
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    ASSERT_EQ(queues->CreateThreadEventQueue(), NS_OK);
    ASSERT_EQ(queues->ResolveEventQueue(NS_UI_THREAD_EVENTQ, &sMain), NS_OK);
    const struct {
      const char* contract;
      nsISupports* service;
    } doubles[] = {
        {OV_ONLINESERVICE_CONTRACTID, new ovtest::OnlineServiceDouble},
        {OV_NETWORKCONTEXT_CONTRACTID, static_cast<ovINetworkContext*>(new ovtest::NetworkContextDouble)},
    };
    for (const auto& d : doubles) ASSERT_NO_FATAL_FAILURE(ovtest::RegisterServiceDouble(d.contract, d.service));
  }
  static void TearDownTestSuite() {
    NS_IF_RELEASE(sMain);
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    if (queues) queues->DestroyThreadEventQueue();
    delete sRuntime;
  }
  void SetUp() override {
    gNetworkCalls.clear();
    ovtest::OnlineServiceDouble::sState = 0;
  }
  static void Drain() {
    PRBool pending = PR_TRUE;
    while (NS_SUCCEEDED(sMain->PendingEvents(&pending)) && pending) sMain->ProcessPendingEvents();
  }
  static void Fire(PRUint32 aMs) {
    ManualTimer::Instance()->Advance(aMs);
    Drain();
  }

  static inline ovtest::ModuleRuntime* sRuntime = nullptr;
  static inline nsIEventQueue* sMain = nullptr;
};

// ---- stand-by detector ----

TEST_F(Watchers, AGapOfMoreThanAMinuteRestartsTheNetworkOnce) {
  struct Case {
    const char* name;
    PRUint64 gap;  // between the last two ticks
    bool restarts;
  };
  const Case cases[] = {
      {"ticks on time", 1414, false},
      {"exactly a minute", 60000, false},
      {"a minute and a millisecond", 60001, true},
      {"a night", 8ull * 3600 * 1000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gNetworkCalls.clear();
    // Declared before the detector because the clock given to it refers to this variable: locals
    // are destroyed in reverse order, so the detector goes first.
    PRUint64 now = 1000000;
    nsRefPtr<ovStandByDetector> detector = new ovStandByDetector();
    detector->SetClock([&now] { return now; });
    detector->SetTimer(ManualTimer::Instance());
    // The manual timer is shared, so the checks compare with the number of ticks armed before this
    // detector started instead of expecting 0 or 1.
    const int armed = ManualTimer::Instance()->Armed(ovStandByDetector::kTickMs);
    ASSERT_EQ(detector->WorkOnline(), NS_OK);
    ASSERT_EQ(ManualTimer::Instance()->Armed(ovStandByDetector::kTickMs), armed + 1);
    // Three ticks on time, then the gap.
    for (int i = 0; i < 3; ++i) {
      // The detector's clock and the timer are moved separately: the clock is what it measures,
      // the timer only makes the tick come.
      now += ovStandByDetector::kTickMs;
      Fire(ovStandByDetector::kTickMs);
    }
    EXPECT_TRUE(CallsStartingWith("online.").empty());
    // Here the two part, as they do in a sleep: the clock jumps by the whole gap while the timer
    // moves by a single tick. 60000 ms is still tolerated, 60001 is not.
    now += c.gap;
    Fire(ovStandByDetector::kTickMs);
    if (c.restarts) {
      // The order is part of the check: the restart is asked for first, with its delay of 30000
      // ms, and the connections are closed after it.
      EXPECT_EQ(gNetworkCalls, (std::vector<std::string>{"online.Restart(30000)", "context.CloseAllConnections"}));
      // No further tick until the next work online.
      EXPECT_FALSE(detector->Ticking());
      EXPECT_EQ(ManualTimer::Instance()->Armed(ovStandByDetector::kTickMs), armed);
    } else {
      EXPECT_TRUE(gNetworkCalls.empty());
      // A tick that finds nothing arms exactly one successor, so the number neither grows nor
      // falls.
      EXPECT_EQ(ManualTimer::Instance()->Armed(ovStandByDetector::kTickMs), armed + 1);
    }
    // Called in the restart cases too, where the ticking has already stopped, so WorkOffline must
    // cope with that.
    detector->WorkOffline();
    Fire(ovStandByDetector::kTickMs);  // the last tick finds no timer: the cycle ends
    // Back at the starting number, so no tick of this detector is left to run in the next case.
    EXPECT_EQ(ManualTimer::Instance()->Armed(ovStandByDetector::kTickMs), armed);
  }
}

// Going offline and online again starts from a fresh baseline: the time
// spent offline is no sleep.
TEST_F(Watchers, WorkingOnlineAgainStartsAFreshBaseline) {
  PRUint64 now = 5000;
  nsRefPtr<ovStandByDetector> detector = new ovStandByDetector();
  detector->SetClock([&now] { return now; });
  detector->SetTimer(ManualTimer::Instance());
  ASSERT_EQ(detector->WorkOnline(), NS_OK);
  detector->WorkOffline();
  // An hour is sixty times the permitted gap. Were the tick measured from the first WorkOnline, it
  // would see 3600000 ms and more and restart the network.
  now += 3600 * 1000;
  ASSERT_EQ(detector->WorkOnline(), NS_OK);
  now += ovStandByDetector::kTickMs;
  Fire(ovStandByDetector::kTickMs);
  EXPECT_TRUE(gNetworkCalls.empty());
  EXPECT_TRUE(detector->Ticking());
  // Ends the cycle as above, since the detector and its clock go away with this test and the timer
  // does not.
  detector->WorkOffline();
  Fire(ovStandByDetector::kTickMs);
}

TEST_F(Watchers, TheBootTimeClockRuns) {
  const PRUint64 first = ovStandByDetector::BootTimeMs();
  EXPECT_GT(first, 0u);
  // Not less, rather than greater: both readings may fall within the same millisecond.
  EXPECT_GE(ovStandByDetector::BootTimeMs(), first);
}

// ---- maintenance monitor ----

TEST_F(Watchers, StatusPageHeadersAreClampedToASecondAndADay) {
  struct Case {
    const char* header;
    PRUint32 ms;
  };
  // Below the one-second minimum and not a whole number of seconds, so 777 can come only from the
  // default, which is handed back unclamped.
  const PRUint32 kDefault = 777;
  // Seconds become milliseconds with blanks around the number ignored. "0" is raised to 1000, and
  // 86401 is cut to the day's 86400000. A negative number or one with letters yields the default.
  // 4294968 s would be 4294968000 ms, which wraps to 704 in 32 bits, so the limit has to apply
  // before that. The twenty nines do not fit even 64 bits and still mean a day.
  const Case cases[] = {
      {"", kDefault},          {"2", 2000},          {" 3 ", 3000},          {"0", 1000},
      {"-5", kDefault},        {"abc", kDefault},    {"12x", kDefault},      {"86400", 86400000},
      {"86401", 86400000},     {"4294968", 86400000}, {"99999999999999999999", 86400000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ovMaintenanceMonitor::HeaderMs(nsCString(c.header), kDefault), c.ms) << "\"" << c.header << "\"";
}

TEST_F(Watchers, MaintenanceIsToldOnceAndEndsWithADispersedReconnect) {
  nsCOMPtr<ovINetworkContext> context = new ovtest::NetworkContextDouble();
  nsRefPtr<ovMaintenanceMonitor> monitor = new ovMaintenanceMonitor(context);
  monitor->SetTimer(ManualTimer::Instance());
  nsRefPtr<TopicCounter> topics = new TopicCounter();
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
  observers->AddObserver(topics, "ovelandi-network-maintenance", PR_FALSE);
  // A status page that is no HTTP page: CheckNow reports that, the cycle
  // is on all the same. The answers are handed in below.
  nsCOMPtr<nsIPrefService> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
  nsCOMPtr<nsIPrefBranch> branch;
  prefs->GetBranch("ovelandi.", getter_AddRefs(branch));
  // Has to be set before CheckNow, which takes the page's address from this preference.
  ASSERT_EQ(branch->SetCharPref("network_status_check_url", "file:///nonexistent/network_status.php"), NS_OK);
  EXPECT_NE(monitor->CheckNow(), NS_OK);

  // Taken before the first answer, as the shared timer may already hold entries with this delay.
  const int recheck = ManualTimer::Instance()->Armed(1200000);
  // The last two arguments are the recheck and dispersion headers. Both are empty here, so the
  // recheck falls back to 1200000 ms, which is twenty minutes.
  ASSERT_EQ(monitor->OnStatus(NS_OK, 503, nsCString(), nsCString()), NS_OK);
  // The observers are counted only after the queue has run.
  Drain();
  PRBool inMaintenance = PR_FALSE;
  monitor->GetInMaintenance(&inMaintenance);
  EXPECT_TRUE(inMaintenance);
  EXPECT_EQ(ManualTimer::Instance()->Armed(1200000), recheck + 1);
  EXPECT_EQ(topics->mCount, 1);
  // The call whose effect ovOnlineServiceTest.cpp shows: with -1 and no force a pending connect is
  // cancelled and failures get no timed retry.
  EXPECT_EQ(CallsStartingWith("online."), (std::vector<std::string>{"online.PlanReconnect(-1,false,false)"}));
  // While in maintenance CheckNow starts nothing.
  EXPECT_EQ(monitor->CheckNow(), NS_OK);

  // Another 503: rechecked as it says, not told again.
  gNetworkCalls.clear();
  // A recheck header of 2 seconds replaces the default, hence the timer of 2000 ms.
  ASSERT_EQ(monitor->OnStatus(NS_OK, 503, nsCString("2"), nsCString()), NS_OK);
  Drain();
  EXPECT_EQ(ManualTimer::Instance()->Armed(2000), 1);
  // Still 1: the topic marks the start of maintenance, not each page that reports it.
  EXPECT_EQ(topics->mCount, 1);

  // Fine again: a reconnect within the dispersion unless already bound or
  // offline; the flag stays until the network recovers.
  struct Fine {
    PRUint32 state;
    const char* dispersion;
    std::vector<std::string> calls;
  };
  // The state decides whether to reconnect, the header how widely to spread it: an empty one gives
  // 720000 ms, "3" gives 3000. In states 2 and 255 nothing is planned, whether the header is there
  // or not.
  const Fine fines[] = {
      {0, "", {"online.PlanReconnect(720000,true,true)"}},
      {1, "3", {"online.PlanReconnect(3000,true,true)"}},
      {2, "3", {}},
      {255, "", {}},
  };
  for (const Fine& f : fines) {
    gNetworkCalls.clear();
    // Set before the answer is handed in, since the expected call is already recorded when
    // OnStatus returns.
    ovtest::OnlineServiceDouble::sState = f.state;
    ASSERT_EQ(monitor->OnStatus(NS_OK, 200, nsCString(), nsCString(f.dispersion)), NS_OK);
    EXPECT_EQ(CallsStartingWith("online."), f.calls) << f.state;
    monitor->GetInMaintenance(&inMaintenance);
    // A fine page does not end the maintenance by itself, which is why the following rounds can
    // run without another 503.
    EXPECT_TRUE(inMaintenance);
  }
  gNetworkCalls.clear();
  ASSERT_EQ(monitor->OnNetworkRecovered(), NS_OK);
  // Dispersion 0 without force puts the online service back to its default spread and plans no
  // connect, which a recovered network does not need.
  EXPECT_EQ(CallsStartingWith("online."), (std::vector<std::string>{"online.PlanReconnect(0,false,false)"}));
  monitor->GetInMaintenance(&inMaintenance);
  EXPECT_FALSE(inMaintenance);
  // Not in maintenance: a fine page, a failed request and a recovery do nothing.
  gNetworkCalls.clear();
  // The dispersion header is filled in on purpose: outside maintenance even a page that offers one
  // leads to no reconnect.
  ASSERT_EQ(monitor->OnStatus(NS_OK, 200, nsCString(), nsCString("3")), NS_OK);
  // Status 0 goes with a request that got no answer. A failure to reach the page is not taken for
  // maintenance.
  ASSERT_EQ(monitor->OnStatus(NS_ERROR_CONNECTION_REFUSED, 0, nsCString(), nsCString()), NS_OK);
  ASSERT_EQ(monitor->OnNetworkRecovered(), NS_OK);
  EXPECT_TRUE(CallsStartingWith("online.").empty());

  // After Stop a late 503 plans nothing.
  monitor->Stop();
  ASSERT_EQ(monitor->OnStatus(NS_OK, 503, nsCString(), nsCString()), NS_OK);
  EXPECT_TRUE(CallsStartingWith("online.").empty());
  // A topic posted by the late answer would show only after the queue has run, so the count is
  // read after this.
  Drain();
  EXPECT_EQ(topics->mCount, 1);
  // Registered with a strong reference, so the observer service would keep the counter and go on
  // calling it.
  observers->RemoveObserver(topics, "ovelandi-network-maintenance");
}

// ---- offline client ----

nsCOMPtr<ovIPeerIdentification> Peer(const char* aId) {
  nsCOMPtr<ovIPeerIdentification> peer = do_CreateInstance(OV_PEERIDENTIFICATION_CONTRACTID);
  if (peer) peer->SetPeerId(nsCString(aId));
  return peer;
}

// Builds an empty packet in the offline service's namespace, so that in the cases below only the
// name and the sender make the difference.
nsCOMPtr<ovIXmlPacket> Packet(const char* aName) {
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  if (packet) packet->Init(nsCString(OV_OFFLINE_CLIENT_SERVICE_NAMESPACE), nsCString(aName));
  return packet;
}

// Follows NextDelay from one network-up to the next: each uses the delay drawn before and draws a
// new one, and 0 means at once.
TEST_F(Watchers, OfflineReceiveAtOnceFirstThenAfterTwentyToFiftySeconds) {
  nsRefPtr<ovOfflineClientService> offline = new ovOfflineClientService();
  nsRefPtr<FixedRandom> random = new FixedRandom();
  // Timer and random source are set before the first topic, because that one already draws a
  // delay.
  offline->SetTimer(ManualTimer::Instance());
  offline->SetRandom(random);
  nsCOMPtr<ovINetworkContext> context = new ovtest::NetworkContextDouble();
  ASSERT_EQ(offline->Init(context), NS_OK);
  EXPECT_EQ(gNetworkCalls, (std::vector<std::string>{"context.RegisterInterface(other)"}));
  // A null context is refused after a successful Init, and the service goes on to be used with the
  // first one.
  EXPECT_EQ(offline->Init(nullptr), NS_ERROR_INVALID_ARG);

  // The first network up asks at once (here the request fails: no session
  // service) and draws the next delay.
  random->mValue = 29999;
  offline->Observe(nullptr, "ovelandi-network-up", nullptr);
  EXPECT_EQ(offline->NextDelay(), 49999u);
  random->mValue = 30000;
  offline->Observe(nullptr, "ovelandi-network-up", nullptr);
  // The timer has the delay drawn at the first network-up, while NextDelay already shows the one
  // drawn now.
  EXPECT_EQ(ManualTimer::Instance()->Armed(49999), 1);
  EXPECT_EQ(offline->NextDelay(), 20000u);
  // Down before it came: cancelled.
  offline->Observe(nullptr, "ovelandi-network-down", nullptr);
  EXPECT_EQ(ManualTimer::Instance()->Armed(49999), 0);
  // Working offline makes the next request immediate again.
  offline->Observe(nullptr, "ovelandi-work-offline", nullptr);
  // Back to 0 although 20000 had been drawn.
  EXPECT_EQ(offline->NextDelay(), 0u);
  ASSERT_EQ(offline->Shutdown(), NS_OK);
}

// The waiting listeners are told only when the offline hub itself reports the end. Until then they
// stay registered, whatever other packets arrive.
TEST_F(Watchers, OnlyTheHubsEndTheOfflineDelivery) {
  nsRefPtr<ovOfflineClientService> offline = new ovOfflineClientService();
  nsRefPtr<Waiter> first = new Waiter(), second = new Waiter(), stranger = new Waiter();
  ASSERT_EQ(offline->AddOfflineReceiveListener(first), NS_OK);
  ASSERT_EQ(offline->AddOfflineReceiveListener(second), NS_OK);
  // Removing a listener that was never added is reported and leaves the two waiting ones in place,
  // as the later counts show.
  EXPECT_EQ(offline->RemoveOfflineReceiveListener(stranger), NS_ERROR_NOT_AVAILABLE);
  struct Case {
    const char* name;
    const char* sender;  // null: none
    const char* packet;
    nsresult result;
    size_t calls;  // each waiter's, after the case
  };
  // The order matters: the refused packets come first, while both listeners still wait, because
  // the accepted one empties the list. The look-alike's domain ends in the hubs' domain without
  // being it, so comparing the end alone would let it pass.
  const Case cases[] = {
      {"no sender", nullptr, "OfflineReceiveCompleted", OV_ERROR_SECURITY_NOTAUTHORIZED, 0},
      {"a user", "mallory@" OV_USERS_DOMAIN, "OfflineReceiveCompleted", NS_ERROR_FAILURE, 0},
      {"a look-alike domain", "hub@evil" OV_HUBS_DOMAIN, "OfflineReceiveCompleted", NS_ERROR_FAILURE, 0},
      {"another packet", OV_OFFLINE_HUB_IDENTITY, "Something", OV_ERROR_UNKNOWN_PACKET, 0},
      {"the hub", OV_OFFLINE_HUB_IDENTITY, "OfflineReceiveCompleted", NS_OK, 1},
      {"the hub again, nobody waits", OV_OFFLINE_HUB_IDENTITY, "OfflineReceiveCompleted", NS_OK, 1},
  };
  for (const Case& c : cases) {
    nsCOMPtr<ovIPeerIdentification> peer = c.sender ? Peer(c.sender) : nullptr;
    const nsresult rv = offline->OnPacketReceived(nullptr, Packet(c.packet), peer);
    // In the table this code stands for any failure: which one a wrong sender gets is left open,
    // while the other codes must match exactly.
    if (c.result == NS_ERROR_FAILURE) {
      EXPECT_TRUE(NS_FAILED(rv)) << c.name;
    } else {
      EXPECT_EQ(rv, c.result) << c.name;
    }
    // The lists are not cleared between cases, so the expected number is a running total and stays
    // 1 when the hub reports a second time.
    EXPECT_EQ(first->mResults.size(), c.calls) << c.name;
    EXPECT_EQ(second->mResults.size(), c.calls) << c.name;
  }
  EXPECT_EQ(first->mResults, std::vector<nsresult>{NS_OK});
  // Told once: the list was emptied.
  EXPECT_EQ(offline->RemoveOfflineReceiveListener(first), NS_ERROR_NOT_AVAILABLE);
}

}  // namespace
