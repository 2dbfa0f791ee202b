// The internal source provider over the real source service, its mediator
// and providers (the resource store of a test profile, a presence service
// the test sets and the source exchange's hand-moved clock): the online
// sources of the stored File reach the torrent's context one by one, the
// provider's 4 s and 60 s waits end in the context being told, and a
// source learnt during a wait is delivered at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "ContextDouble.h"
#include "ManualTimer.h"
#include "PeerStoreFixture.h"
#include "ResourceTestSupport.h"
#include "ScriptedSessions.h"
#include "SourceTestDoubles.h"
#include "SourceTestSupport.h"
#include "bittorrent/src/ovBTInternalSourceProvider.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "ovIDatabaseDataSource.h"
#include "ovModuleTestSupport.h"
#include "protocol/src/ovSourceProviderMediator.h"
#include "protocol/src/ovSourceService.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using peertest::PeerStore;
using sessiontest::ManualTimer;
using sourcedoubles::PeerRecordingContext;

const char kBob[] = "bob@users.test";
const char kCarol[] = "carol@users.test";
const char kDave[] = "dave@users.test";

class InternalSourceExchangeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (sReady) return;
    sReady = true;
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    ASSERT_TRUE(queues);
    queues->CreateThreadEventQueue();
    PeerStore::Open();
    sPresence = new sourcetest::PresenceDouble();
    ASSERT_EQ(restest::RegisterDouble(OV_PRESENCESERVICE_CONTRACTID, static_cast<ovIPresenceService*>(sPresence)),
              NS_OK);
    ovSourceClock::SetForTesting(&sClock);
  }
  void SetUp() override {
    PeerStore::Clear("File");
    sClock.Clear();
    sPresence->Clear();
    mSessions = new peertest::ScriptedSessionService();
    mNetwork = new sessiontest::ContextDouble(ovtest::MainQueue());
    ASSERT_EQ(mNetwork->RegisterInterface(NS_GET_IID(ovISessionService), static_cast<ovISessionService*>(mSessions)),
              NS_OK);
    mService = new ovSourceService();
    ASSERT_EQ(mService->Init(mNetwork), NS_OK);
    mFile = PeerStore::Make("File");
    ASSERT_TRUE(mFile);
    ASSERT_EQ(mFile->SetProperty(nsCString("Name"), nsCString("holiday.avi")), NS_OK);
    ASSERT_EQ(PeerStore::Source()->Persist(mFile), NS_OK);
    mContext = new PeerRecordingContext();
    mContext->mResource = mFile;
    mProvider = new ovBTInternalSourceProvider();
    ASSERT_EQ(mProvider->InitWith(ovtest::MainQueue(), ManualTimer::Instance(), mService), NS_OK);
  }
  void TearDown() override {
    mProvider->RemoveTorrent(nullptr);
    mProvider = nullptr;
    mContext = nullptr;
    mFile = nullptr;
    mService = nullptr;
    mNetwork->UnregisterInterface(NS_GET_IID(ovISessionService));
    mSessions->Clear();
    sClock.Clear();
    ManualTimer::Instance()->CancelAll();
    Drain();
  }
  static void Drain() {
    nsCOMPtr<nsIEventQueue> queue = ovtest::MainQueue();
    if (queue) queue->ProcessPendingEvents();
  }
  bool CallsReach(size_t aCount) {
    return ovtest::SpinUntil([&] { return mContext->mCalls.size() >= aCount; });
  }
  std::string Id() {
    nsCString id;
    mFile->GetId(id);
    return id.get();
  }
  nsRefPtr<ovSourceProviderMediator> Mediator() { return mService->FindMediator(nsCString(Id().c_str())); }
  // The one wait of the provider's pending query: its delay.
  PRUint32 WaitDelay() {
    auto waits = sClock.Pending("request-timed-out");
    EXPECT_EQ(waits.size(), 1u);
    return waits.empty() ? 0 : waits[0].mDelay;
  }

  static inline bool sReady = false;
  static inline sourcetest::ManualClock sClock;
  static inline nsCOMPtr<sourcetest::PresenceDouble> sPresence;
  nsCOMPtr<peertest::ScriptedSessionService> mSessions;
  nsCOMPtr<sessiontest::ContextDouble> mNetwork;
  nsRefPtr<ovSourceService> mService;
  nsCOMPtr<ovIResource> mFile;
  nsCOMPtr<PeerRecordingContext> mContext;
  nsRefPtr<ovBTInternalSourceProvider> mProvider;
};

TEST_F(InternalSourceExchangeTest, OnlineSourcesArriveThenTheWaitEndsInATimeOut) {
  sPresence->Set(kBob, OV_PRESENCE_ONLINE);
  sPresence->Set(kCarol, OV_PRESENCE_ONLINE);
  ASSERT_EQ(mService->AddSource(mFile, nsCString(kBob)), NS_OK);
  ASSERT_EQ(mService->AddSource(mFile, nsCString(kCarol)), NS_OK);
  // The local user holds it too, but is never a source of its own.
  ASSERT_EQ(mService->AddSource(mFile, nsCString(OV_TEST_USER_ID)), NS_OK);
  ASSERT_EQ(mProvider->AddTorrentContext(mContext), NS_OK);
  ASSERT_TRUE(CallsReach(2));
  EXPECT_EQ(std::set<std::string>(mContext->mCalls.begin(), mContext->mCalls.begin() + 2),
            (std::set<std::string>{std::string("anon ") + kBob + " now", std::string("anon ") + kCarol + " now"}));
  // Both handed out: the third query waits 4 s, then the context hears the
  // provider found nothing, and the next query starts over.
  Drain();
  EXPECT_EQ(mContext->mCalls.size(), 2u);
  EXPECT_EQ(WaitDelay(), 4000u);
  ASSERT_TRUE(sClock.Fire("request-timed-out"));
  ASSERT_TRUE(CallsReach(4));
  EXPECT_EQ(mContext->mCalls[2], "tracker failed");
  EXPECT_TRUE(mContext->mCalls[3] == std::string("anon ") + kBob + " now" ||
              mContext->mCalls[3] == std::string("anon ") + kCarol + " now")
      << mContext->mCalls[3];
  EXPECT_EQ(mProvider->AnswersInPeriod(), 4u);
  for (const std::string& call : mContext->mCalls) EXPECT_EQ(call.find(OV_TEST_USER_ID), std::string::npos);

  // Withdrawn: the provider goes, and with it the File's mediator.
  ASSERT_TRUE(Mediator());
  ASSERT_EQ(mProvider->RemoveTorrent(nullptr), NS_OK);
  EXPECT_TRUE(sClock.Pending("request-timed-out").empty());
  // The test's clock keeps cancelled entries (and their callbacks) until
  // cleared; the timer service lets them go at once.
  sClock.Clear();
  Drain();
  EXPECT_FALSE(Mediator());
}

TEST_F(InternalSourceExchangeTest, WithNoSourceTheQueryWaitsAMinuteUnlessOneIsLearnt) {
  ASSERT_EQ(mProvider->AddTorrentContext(mContext), NS_OK);
  Drain();
  EXPECT_TRUE(mContext->mCalls.empty());
  EXPECT_EQ(WaitDelay(), 60000u);
  ASSERT_TRUE(sClock.Fire("request-timed-out"));
  ASSERT_TRUE(CallsReach(1));
  EXPECT_EQ(mContext->mCalls[0], "tracker failed");
  // Asked again at once, and waiting again.
  Drain();
  EXPECT_EQ(WaitDelay(), 60000u);
  // A source learnt during the wait is delivered without waiting for it.
  sPresence->Set(kDave, OV_PRESENCE_ONLINE);
  ASSERT_EQ(mService->AddSource(mFile, nsCString(kDave)), NS_OK);
  ASSERT_TRUE(CallsReach(2));
  EXPECT_EQ(mContext->mCalls[1], std::string("anon ") + kDave + " now");
}

}  // namespace
