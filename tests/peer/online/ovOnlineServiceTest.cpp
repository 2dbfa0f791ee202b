// The online service's reconnection rules against doubles: a features
// check that fails at once makes every attempt fail, so the retries and
// their delays show on a timer that moves only when the test says.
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
#include "nsServiceManagerUtils.h"
#include "ovICertificationUtil.h"
#include "ovIMaintenanceMonitor.h"
#include "ovIFeaturesClientService.h"
#include "ovIRandomGenerator.h"
#include "ovIUserCredentials.h"
#include "ovModuleTestSupport.h"
#include "ovNetworkErrors.h"
#include "peer/online/ovOnlineService.h"

// Defined outside the unnamed namespace because ovOnlineWatchersTest.cpp refers to it by an extern
// declaration. It is one list for the whole program, so a test that reads it has to clear it
// first.
std::vector<std::string> gNetworkCalls;
nsresult ovtest::RecordNetworkCall(const std::string& aCall) {
  gNetworkCalls.push_back(aCall);
  return NS_OK;
}

namespace {

using sessiontest::ManualTimer;

// Every determination fails at once: the attempt ends before it starts.
int gDeterminations = 0;
class FailingFeatures final : public ovIFeaturesClientService {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Determine(ovINetworkContext*, ovIOperationListener*) override {
    ++gDeterminations;
    // Fails through the return value and leaves the listener uncalled, so the service has to
    // notice the failure right here and not wait for a result.
    return NS_ERROR_FAILURE;
  }
  NS_IMETHOD IsFeatureDisabled(const char*, PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }

 private:
  ~FailingFeatures() = default;
};
NS_IMPL_ISUPPORTS(FailingFeatures, ovIFeaturesClientService)

bool gHasCertificate = true;
// Answers one question, whether a certificate of a given nickname exists. The other methods fail,
// so a service that came to depend on them would show it in these tests.
class Certificates final : public ovICertificationUtil {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD InitPassword(const char*) override { return NS_ERROR_FAILURE; }
  NS_IMETHOD Login(const char*) override { return NS_ERROR_FAILURE; }
  NS_IMETHOD PromptForPassword() override { return NS_ERROR_FAILURE; }
  NS_IMETHOD ResetToken(const char*) override { return NS_ERROR_FAILURE; }
  NS_IMETHOD ImportCertificate(const nsACString&, const char*, ovICertificate*, PRBool) override {
    return NS_ERROR_FAILURE;
  }
  NS_IMETHOD DeleteCertificate(const nsACString&) override { return NS_ERROR_FAILURE; }
  NS_IMETHOD HasCertificate(const nsACString& aNickname, PRBool* aFound) override {
    *aFound = gHasCertificate && nsCString(aNickname).EqualsLiteral("Ovelandi User Certificate");
    return NS_OK;
  }
  NS_IMETHOD IsIssuedByDomain(ovICertificate*, ovIUserCredentials*, PRBool*) override { return NS_ERROR_FAILURE; }
  NS_IMETHOD ImportCertificateFromFile(nsIFile*, ovICertificate**) override { return NS_ERROR_FAILURE; }
  NS_IMETHOD ImportPKCS12(const PRUnichar*, nsIInputStream*) override { return NS_ERROR_FAILURE; }
  NS_IMETHOD ExportPKCS12(const PRUnichar*, nsIOutputStream*, const nsACString&) override { return NS_ERROR_FAILURE; }

 private:
  ~Certificates() = default;
};
NS_IMPL_ISUPPORTS(Certificates, ovICertificationUtil)

class Credentials final : public ovIUserCredentials {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Init(const nsACString&, const nsACString&) override { return NS_OK; }
  NS_IMETHOD GetUserName(nsACString&) override { return NS_ERROR_FAILURE; }
  NS_IMETHOD SetUserName(const nsACString&) override { return NS_ERROR_FAILURE; }
  NS_IMETHOD GetPassword(char**) override { return NS_ERROR_FAILURE; }
  NS_IMETHOD SetPassword(const char*) override { return NS_ERROR_FAILURE; }
  NS_IMETHOD GetNickname(nsACString& aNickname) override {
    // Must stay the same text as in Certificates::HasCertificate. If the two differ no certificate
    // is found, and Restart is refused in the tests that expect it to run.
    aNickname.AssignLiteral("Ovelandi User Certificate");
    return NS_OK;
  }
  NS_IMETHOD GetDomain(nsACString&) override { return NS_ERROR_FAILURE; }
  NS_IMETHOD GetAltName(nsACString&) override { return NS_ERROR_FAILURE; }
  NS_IMETHOD GetUserId(nsACString&) override { return NS_ERROR_FAILURE; }
  NS_IMETHOD HashPassword() override { return NS_ERROR_FAILURE; }

 private:
  ~Credentials() = default;
};
NS_IMPL_ISUPPORTS(Credentials, ovIUserCredentials)

// Hands out the values it is given, in turn.
class FixedRandom final : public ovIRandomGenerator {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Init() override { return NS_OK; }
  NS_IMETHOD SetSeed(const PRUint8*, PRUint32) override { return NS_OK; }
  // Repeats mValue on each call until the test sets another, so a delay can be worked out
  // beforehand however often the service draws.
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
  NS_IMETHOD Observe(nsISupports*, const char* aTopic, const PRUnichar*) override {
    // The topic is copied into a string, as the pointer belongs to the caller and need not outlast
    // the call.
    mTopics.push_back(aTopic);
    return NS_OK;
  }
  int Count(const std::string& aTopic) const {
    int n = 0;
    // The comparison counts as 1 or 0, so n ends up as the number of equal entries.
    for (const std::string& topic : mTopics) n += topic == aTopic;
    return n;
  }
  std::vector<std::string> mTopics;

 private:
  ~TopicCounter() = default;
};
NS_IMPL_ISUPPORTS(TopicCounter, nsIObserver)

class OnlineService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sRuntime = new ovtest::ModuleRuntime();
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    ASSERT_TRUE(queues);
    ASSERT_EQ(queues->CreateThreadEventQueue(), NS_OK);
    ASSERT_EQ(queues->ResolveEventQueue(NS_UI_THREAD_EVENTQ, &sMain), NS_OK);
    ovtest::RegisterServiceDouble(OV_FEATURESCLIENTSERVICE_CONTRACTID, new FailingFeatures);
    ovtest::RegisterServiceDouble(OV_CERTIFICATIONUTIL_CONTRACTID, new Certificates);
    ovtest::RegisterServiceDouble(OV_USERCREDENTIALS_CONTRACTID, new Credentials);
    ovtest::RegisterServiceDouble(OV_HUBINFOCLIENTSERVICE_CONTRACTID, new ovtest::HubInfoDouble);
    ovtest::RegisterServiceDouble(OV_HOSTINFOSERVICE_CONTRACTID, new ovtest::HostInfoDouble);
  }
  static void TearDownTestSuite() {
    NS_IF_RELEASE(sMain);
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    if (queues) queues->DestroyThreadEventQueue();
    delete sRuntime;
  }

  void SetUp() override {
    gDeterminations = 0;
    gHasCertificate = true;
    mContext = new ovtest::NetworkContextDouble();
    mService = new ovOnlineService();
    // Timer and random source are set before Init, so nothing the service plans can land on a real
    // clock or a real random delay.
    mService->SetTimer(ManualTimer::Instance());
    mService->SetRandom(mRandom);
    ASSERT_EQ(mService->Init(mContext, "hubs@example.test"), NS_OK);
    nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
    // PR_FALSE asks the observer service for a strong reference, so the list stays registered
    // until TearDown removes it. Both topics go into one list: Count tells them apart, and an
    // empty list means neither was sent.
    for (const char* topic : {"ovelandi-network-down", "ovelandi-network-connecting"})
      observers->AddObserver(mTopics, topic, PR_FALSE);
  }
  void TearDown() override {
    nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
    for (const char* topic : {"ovelandi-network-down", "ovelandi-network-connecting"})
      observers->RemoveObserver(mTopics, topic);
    // The observers are gone by now, so topics sent during Shutdown are not counted. The drain
    // that follows runs what is still queued while the fixture exists, so nothing spills into the
    // next test.
    mService->Shutdown();
    Drain();
  }

  // Runs what is queued on the main thread (posted events and timers due).
  static void Drain() {
    // Handling an event may post another, so the queue is asked again after each pass. A failing
    // PendingEvents ends the loop too.
    PRBool pending = PR_TRUE;
    while (NS_SUCCEEDED(sMain->PendingEvents(&pending)) && pending) sMain->ProcessPendingEvents();
  }
  // Lets the connect planned after aDelay run.
  void Fire(PRUint32 aDelay) {
    // Moving the timer and running the queue belong together: the tests look for the effect of a
    // due connect only after both.
    ManualTimer::Instance()->Advance(aDelay);
    Drain();
  }

  static inline ovtest::ModuleRuntime* sRuntime = nullptr;
  static inline nsIEventQueue* sMain = nullptr;
  nsCOMPtr<ovINetworkContext> mContext;
  // Held by its class rather than an interface, because the tests also read ImmediateRetries,
  // ReconnectPending and Dispersion.
  nsRefPtr<ovOnlineService> mService;
  nsRefPtr<FixedRandom> mRandom = new FixedRandom();
  nsRefPtr<TopicCounter> mTopics = new TopicCounter();
};

TEST_F(OnlineService, TenImmediateRetriesThenOneAfterARandomDelay) {
  mRandom->mValue = 12345;  // 12345 % 90000 + 60000
  const PRUint32 kDelay = 72345;
  ASSERT_EQ(mService->Restart(0), NS_OK);
  // Restart alone has not made the attempt the next line counts; the check comes after the queue
  // has run.
  Drain();
  EXPECT_EQ(gDeterminations, 1);
  for (int retry = 1; retry <= 10; ++retry) {
    // The failure of the first attempt has already used one retry: 9 are left in round one, 0 in
    // round ten. With 0 left that tenth retry is still pending and still runs.
    EXPECT_EQ(mService->ImmediateRetries(), 10 - retry) << retry;
    ASSERT_TRUE(mService->ReconnectPending()) << retry;
    // Shows that the pending connect is the immediate one and not the 72345 ms one.
    EXPECT_EQ(ManualTimer::Instance()->Armed(kDelay), 0) << retry;
    Fire(0);
    EXPECT_EQ(gDeterminations, retry + 1);
  }
  // The eleventh failure waits, and counts ten again for the next round.
  EXPECT_EQ(ManualTimer::Instance()->Armed(kDelay), 1);
  // The wait refills the count. The attempt after it then fails as well and takes one off again,
  // which is the 9 checked further down.
  EXPECT_EQ(mService->ImmediateRetries(), 10);
  EXPECT_EQ(mTopics->Count("ovelandi-network-down"), 11);
  // One millisecond short of the delay nothing may run; the last millisecond then brings exactly
  // one attempt.
  Fire(kDelay - 1);
  EXPECT_EQ(gDeterminations, 11);
  Fire(1);
  EXPECT_EQ(gDeterminations, 12);
  EXPECT_EQ(mService->ImmediateRetries(), 9);
  // Every failure says so, once.
  EXPECT_EQ(mTopics->Count("ovelandi-network-down"), 12);
}

// The random delay: dispersion only, or with two thirds of the dispersion
// added; unsigned throughout.
TEST_F(OnlineService, PlanReconnectSetsTheDispersionAndPlansWithinIt) {
  struct Case {
    const char* name;
    PRInt32 dispersion;
    PRBool only;
    PRBool force;
    PRUint32 random;
    nsresult result;
    PRUint32 storedDispersion;
    bool planned;
    PRUint32 delay;  // when planned
  };
  // Dispersion 0 selects 90000 ms and adds 60000 even with only set: 89999 % 90000 + 60000 =
  // 149999, and 90000 starts over at 60000. With 3000 and only set nothing is added: 4294967295 %
  // 3000 = 2295. Without force the dispersion is stored and no connect planned. -1 is stored as
  // 4294967295, but together with force it is refused and the 90000 from before stays.
  const Case cases[] = {
      {"default, lowest", 0, PR_TRUE, PR_TRUE, 0, NS_OK, 90000, true, 60000},
      {"default, highest", 0, PR_FALSE, PR_TRUE, 89999, NS_OK, 90000, true, 149999},
      {"default wraps", 0, PR_FALSE, PR_TRUE, 90000, NS_OK, 90000, true, 60000},
      {"status page's 3 s", 3000, PR_TRUE, PR_TRUE, 4294967295u, NS_OK, 3000, true, 4294967295u % 3000},
      {"not forced", 5000, PR_TRUE, PR_FALSE, 7, NS_OK, 5000, false, 0},
      {"maintenance", -1, PR_FALSE, PR_FALSE, 7, NS_OK, 4294967295u, false, 0},
      {"maintenance forced", -1, PR_TRUE, PR_TRUE, 7, NS_ERROR_INVALID_ARG, 90000, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stored dispersion outlives a call, so without this a round would start from the previous
    // one's value.
    ASSERT_EQ(mService->PlanReconnect(0, PR_FALSE, PR_FALSE), NS_OK);  // back to the default
    // A pending connect that every valid call cancels.
    ASSERT_EQ(mService->PlanReconnect(0, PR_FALSE, PR_TRUE), NS_OK);
    ASSERT_TRUE(mService->ReconnectPending());
    // Set after the pending connect was planned, which therefore used the previous round's value.
    // In the first round both are 0, so old and new connect have the same delay, and a count of 1
    // below means the old one was cancelled.
    mRandom->mValue = c.random;
    EXPECT_EQ(mService->PlanReconnect(c.dispersion, c.only, c.force), c.result);
    EXPECT_EQ(mService->Dispersion(), c.storedDispersion);
    // The planned and delay columns hold for accepted calls, so a refused one is checked no
    // further.
    if (c.result != NS_OK) continue;
    EXPECT_EQ(mService->ReconnectPending(), c.planned);
    if (c.planned) {
      EXPECT_EQ(ManualTimer::Instance()->Armed(c.delay), 1);
      const int before = gDeterminations;
      // The attempt fails in its turn and may leave a retry planned; the calls at the head of the
      // next round replace it.
      Fire(c.delay);
      EXPECT_EQ(gDeterminations, before + 1);
    }
  }
}

// While the status page reports maintenance a failure that is not retried
// at once plans nothing: the monitor plans the reconnection itself.
TEST_F(OnlineService, NoTimedRetryWhileInMaintenance) {
  // Stores the maintenance dispersion without planning a connect, the call the monitor makes when
  // the status page reports maintenance.
  ASSERT_EQ(mService->PlanReconnect(-1, PR_FALSE, PR_FALSE), NS_OK);
  ASSERT_EQ(mService->Restart(0), NS_OK);
  Drain();
  // Uses up the ten immediate retries, which maintenance does not stop. With the first attempt
  // that makes 11, and it is the eleventh failure that would otherwise arm the random delay.
  for (int retry = 0; retry < 10; ++retry) Fire(0);
  EXPECT_EQ(gDeterminations, 11);
  EXPECT_FALSE(mService->ReconnectPending());
  // The failures are still announced, one topic each, although the last plans nothing.
  EXPECT_EQ(mTopics->Count("ovelandi-network-down"), 11);
}

TEST_F(OnlineService, RestartNeedsTheUsersCertificate) {
  gHasCertificate = false;
  EXPECT_EQ(mService->Restart(0), OV_ERROR_SECURITY_NOTAUTHORIZED);
  // A delayed restart is refused in the call itself as well, not when its delay has run out.
  EXPECT_EQ(mService->Restart(30000), OV_ERROR_SECURITY_NOTAUTHORIZED);
  Drain();
  EXPECT_EQ(gDeterminations, 0);
  // Neither topic was sent: the certificate is checked before the network is declared down, so a
  // refused restart leaves the state alone.
  EXPECT_TRUE(mTopics->mTopics.empty());
  EXPECT_FALSE(mService->ReconnectPending());
}

// A delayed restart (after sleep) goes down at once without a retry of its
// own and connects once, after the delay.
TEST_F(OnlineService, DelayedRestartGoesDownAndConnectsLater) {
  ASSERT_EQ(mService->Restart(30000), NS_OK);
  Drain();
  // This topic comes from the restart itself, as no attempt has been made yet.
  EXPECT_EQ(mTopics->Count("ovelandi-network-down"), 1);
  // The one connect planned has exactly the delay passed in, with no random part.
  EXPECT_EQ(ManualTimer::Instance()->Armed(30000), 1);
  EXPECT_EQ(gDeterminations, 0);
  Fire(30000);
  EXPECT_EQ(gDeterminations, 1);
}

TEST_F(OnlineService, StateFollowsTheContext) {
  // Starts at a value none of the checks expects, so a GetState that succeeds without writing its
  // result is noticed.
  PRUint32 state = 99;
  EXPECT_EQ(mService->GetState(nullptr), NS_ERROR_INVALID_POINTER);
  ASSERT_EQ(mService->GetState(&state), NS_OK);
  EXPECT_EQ(state, PRUint32(ovIOnlineService::STATE_IDLE));
  nsCOMPtr<nsIObserver> observer = do_QueryInterface(static_cast<ovIOnlineService*>(mService.get()));
  // Sent straight to the service and not through the observer service, so nobody else reacts and
  // the state can be read at once.
  observer->Observe(nullptr, "ovelandi-pre-work-offline", nullptr);
  ASSERT_EQ(mService->GetState(&state), NS_OK);
  EXPECT_EQ(state, PRUint32(ovIOnlineService::STATE_GOING_OFFLINE));
  observer->Observe(nullptr, "ovelandi-post-work-offline", nullptr);
  ASSERT_EQ(mService->GetState(&state), NS_OK);
  EXPECT_EQ(state, PRUint32(ovIOnlineService::STATE_IDLE));
  // TearDown calls Shutdown again, so a second call has to be harmless, and GetState must keep
  // answering after the first.
  mService->Shutdown();
  ASSERT_EQ(mService->GetState(&state), NS_OK);
  EXPECT_EQ(state, PRUint32(ovIOnlineService::STATE_IDLE));
  // Filled beforehand, so that an empty string afterwards shows GetHubName really cleared it.
  nsCString hub("x");
  mService->GetHubName(hub);
  EXPECT_TRUE(hub.IsEmpty());
}

// The status page's maintenance shows as its own state while the peer is
// neither going offline, bound nor connecting.
class MaintenanceFlag final : public ovIMaintenanceMonitor {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Start() override { return NS_OK; }
  NS_IMETHOD GetInMaintenance(PRBool* aIn) override {
    *aIn = mIn;
    return mAnswer;
  }
  NS_IMETHOD CheckNow() override { return NS_OK; }
  NS_IMETHOD Stop() override { return NS_OK; }
  NS_IMETHOD OnNetworkRecovered() override { return NS_OK; }
  PRBool mIn = PR_FALSE;
  // Kept apart from mIn, so the monitor can claim maintenance and fail in the same call.
  nsresult mAnswer = NS_OK;

 private:
  ~MaintenanceFlag() = default;
};
NS_IMPL_ISUPPORTS(MaintenanceFlag, ovIMaintenanceMonitor)

TEST_F(OnlineService, MaintenanceIsAStateOfItsOwnWhenNoAttemptRuns) {
  nsRefPtr<MaintenanceFlag> monitor = new MaintenanceFlag();
  // The service finds the monitor through the context, which hands out this static; it is cleared
  // at the end because the monitor goes away with the test.
  ovtest::NetworkContextDouble::sMaintenanceMonitor = static_cast<ovIMaintenanceMonitor*>(monitor);
  struct Case {
    const char* name;
    PRBool in;
    nsresult answer;
    PRUint32 state;
  };
  // In the last case the flag is set but the call fails: the flag then counts for nothing and the
  // state stays idle.
  const Case cases[] = {
      {"in maintenance", PR_TRUE, NS_OK, ovIOnlineService::STATE_MAINTENANCE},
      {"not in maintenance", PR_FALSE, NS_OK, ovIOnlineService::STATE_IDLE},
      {"the monitor cannot tell", PR_TRUE, NS_ERROR_FAILURE, ovIOnlineService::STATE_IDLE},
  };
  for (const Case& c : cases) {
    monitor->mIn = c.in;
    monitor->mAnswer = c.answer;
    PRUint32 state = 99;
    ASSERT_EQ(mService->GetState(&state), NS_OK) << c.name;
    EXPECT_EQ(state, c.state) << c.name;
  }
  // Going offline comes first.
  monitor->mIn = PR_TRUE;
  monitor->mAnswer = NS_OK;
  PRUint32 state = 99;
  nsCOMPtr<nsIObserver> observer = do_QueryInterface(static_cast<ovIOnlineService*>(mService.get()));
  // The monitor still reports maintenance here, so the state below shows which of the two wins.
  observer->Observe(nullptr, "ovelandi-pre-work-offline", nullptr);
  ASSERT_EQ(mService->GetState(&state), NS_OK);
  EXPECT_EQ(state, PRUint32(ovIOnlineService::STATE_GOING_OFFLINE));
  ovtest::NetworkContextDouble::sMaintenanceMonitor = nullptr;
}

// A hub connector that cannot even start leaves nothing to report a
// result: the attempt fails at once instead of staying "connecting".
TEST_F(OnlineService, AConnectorThatCannotStartFailsTheAttempt) {
  // The empty name is one that ovOnlineServiceHubConnector::Connect refuses with
  // NS_ERROR_INVALID_ARG, and OnHubList passes that code on. The count of 1 in the call must match
  // this array.
  const char* hubs[] = {""};
  EXPECT_EQ(mService->OnHubList(NS_OK, 1, hubs), NS_ERROR_INVALID_ARG);
  Drain();
  EXPECT_EQ(mTopics->Count("ovelandi-network-down"), 1);
  // The failure is treated like that of any attempt: one network-down topic and another connect
  // planned.
  EXPECT_TRUE(mService->ReconnectPending());
  PRUint32 state = 99;
  ASSERT_EQ(mService->GetState(&state), NS_OK);
  EXPECT_EQ(state, PRUint32(ovIOnlineService::STATE_IDLE));
}

}  // namespace
