// The internal source provider over a source service whose providers the
// test answers, a torrent context double that records the peers it is
// given, and a hand-moved clock and timer: the answers of a period, the
// wait for the period's end, time-outs over one and two providers, and
// withdrawal.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "BTTestSupport.h"
#include "ManualTimer.h"
#include "ContextDouble.h"
#include "SourceTestDoubles.h"
#include "RefusingResource.h"
#include "ResourceTestSupport.h"
#include "bittorrent/src/ovBTInternalSourceProvider.h"
#include "nsCOMPtr.h"
#include "ovIBTPeerManagementService.h"
#include "ovISourceProvider.h"
#include "ovISourceService.h"
#include "ovINetworkContext.h"
#include "ovITimer.h"
#include "ovITorrentContext.h"

using sessiontest::ManualTimer;
using ContextDouble = sourcedoubles::PeerRecordingContext;
using sourcedoubles::FileDouble;
using sourcedoubles::ProviderDouble;
using sourcedoubles::SourceServiceDouble;

namespace {

constexpr PRInt64 kStart = 2000000;  // seconds

std::string Peer(int aIndex) { return "peer" + std::to_string(aIndex) + "@users.test"; }

class InternalSourceProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mClock = std::make_unique<bttest::ManualClock>(kStart * PR_USEC_PER_SEC);
    mSources = new SourceServiceDouble();
    mContext = new ContextDouble();
    mProvider = new ovBTInternalSourceProvider();
    ASSERT_EQ(NS_OK, mProvider->InitWith(bttest::MainQueue(), ManualTimer::Instance(), mSources));
  }
  void TearDown() override {
    mProvider->RemoveTorrent(nullptr);
    ManualTimer::Instance()->SetRefuseEvents(false);
    ManualTimer::Instance()->CancelAll();
    bttest::PumpMainUntil([] { return false; }, std::chrono::milliseconds(0));
  }
  void AdvanceSeconds(PRInt64 aSeconds) { mClock->SetSeconds(Seconds() + aSeconds); }
  PRInt64 Seconds() const { return mClock->Now() / PR_USEC_PER_SEC; }
  // Moves the timer on by aMilliseconds and runs what that posts.
  void RunTimer(PRUint32 aMilliseconds) {
    ManualTimer::Instance()->Advance(aMilliseconds);
    bttest::PumpMainUntil([] { return false; }, std::chrono::milliseconds(0));
  }
  ProviderDouble* P(size_t aIndex) { return mSources->mProviders.at(aIndex); }

  std::unique_ptr<bttest::ManualClock> mClock;
  nsCOMPtr<SourceServiceDouble> mSources;
  nsCOMPtr<ContextDouble> mContext;
  nsRefPtr<ovBTInternalSourceProvider> mProvider;
};

TEST_F(InternalSourceProviderTest, RefusesBeforeInitAndAnswersLikeATrackerWithoutURL) {
  nsRefPtr<ovBTInternalSourceProvider> fresh = new ovBTInternalSourceProvider();
  nsCString url("unchanged");
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, fresh->AddTorrentContext(mContext));
  EXPECT_EQ(NS_ERROR_INVALID_ARG, fresh->AddTorrentContext(nullptr));
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, fresh->RemoveTorrent(nullptr));
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, fresh->SetTrackerURL(nullptr, nsCString("http://t/")));
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, fresh->GetTrackerURL(nullptr, url));
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, fresh->Reserved(nullptr, nullptr));
  EXPECT_TRUE(mSources->mAskedFor.empty());

  EXPECT_EQ(NS_ERROR_ALREADY_INITIALIZED, mProvider->InitWith(bttest::MainQueue(), ManualTimer::Instance(), nullptr));
  EXPECT_EQ(NS_ERROR_INVALID_ARG, fresh->InitWith(nullptr, ManualTimer::Instance(), nullptr));
  EXPECT_EQ(NS_ERROR_INVALID_ARG, fresh->InitWith(bttest::MainQueue(), nullptr, nullptr));
  EXPECT_EQ(NS_OK, mProvider->SetTrackerURL(nullptr, nsCString("http://tracker.test/announce")));
  EXPECT_EQ(NS_OK, mProvider->GetTrackerURL(nullptr, url));
  EXPECT_TRUE(url.IsEmpty());
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, mProvider->Reserved(nullptr, nullptr));
  EXPECT_EQ(NS_ERROR_INVALID_ARG, mProvider->AddTorrentContext(nullptr));
  EXPECT_TRUE(mSources->mAskedFor.empty());
}

TEST_F(InternalSourceProviderTest, TenAnswersThenWaitsForThePeriodsEnd) {
  ASSERT_EQ(NS_OK, mProvider->AddTorrentContext(mContext));
  ASSERT_EQ(1u, mSources->mProviders.size());
  EXPECT_EQ(std::vector<std::string>{"file-1"}, mSources->mAskedFor);
  EXPECT_EQ(bttest::MainQueue(), P(0)->mTarget.get());
  EXPECT_EQ(PRTime(kStart + 300) * PR_USEC_PER_SEC, mProvider->PeriodEnd());
  std::vector<std::string> expected;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(P(0)->Pending()) << "answer " << i;
    AdvanceSeconds(7);
    ASSERT_EQ(NS_OK, P(0)->Answer(NS_OK, Peer(i)));
    expected.push_back("anon " + Peer(i) + " now");
    EXPECT_EQ(expected, mContext->mCalls);
    EXPECT_EQ(i < 9, P(0)->Pending()) << "answer " << i;
  }
  EXPECT_EQ(10, P(0)->mQueries);
  EXPECT_TRUE(mProvider->DelayedQueryPending());
  // 70 s of the period are gone: the query waits the 230 s left.
  EXPECT_EQ(1, ManualTimer::Instance()->Armed(230000));
  AdvanceSeconds(229);
  RunTimer(229999);
  EXPECT_FALSE(P(0)->Pending());
  AdvanceSeconds(1);
  RunTimer(1);
  ASSERT_TRUE(P(0)->Pending());
  EXPECT_EQ(11, P(0)->mQueries);
  EXPECT_FALSE(mProvider->DelayedQueryPending());
  EXPECT_EQ(0u, mProvider->AnswersInPeriod());
  EXPECT_EQ(PRTime(kStart + 600) * PR_USEC_PER_SEC, mProvider->PeriodEnd());
  // A new period: nine more answers query again at once.
  for (int i = 0; i < 9; ++i) {
    ASSERT_EQ(NS_OK, P(0)->Answer(NS_OK, Peer(100 + i)));
    EXPECT_TRUE(P(0)->Pending());
  }
  EXPECT_EQ(0, ManualTimer::Instance()->ArmedEvents());
}

TEST_F(InternalSourceProviderTest, AnAnswerAfterThePeriodsEndStartsANewPeriod) {
  ASSERT_EQ(NS_OK, mProvider->AddTorrentContext(mContext));
  for (int i = 0; i < 9; ++i) ASSERT_EQ(NS_OK, P(0)->Answer(NS_OK, Peer(i)));
  AdvanceSeconds(300);  // exactly at the end
  ASSERT_EQ(NS_OK, P(0)->Answer(NS_OK, Peer(9)));
  EXPECT_TRUE(P(0)->Pending());
  EXPECT_EQ(0u, mProvider->AnswersInPeriod());
  EXPECT_EQ(PRTime(kStart + 600) * PR_USEC_PER_SEC, mProvider->PeriodEnd());
  EXPECT_EQ(0, ManualTimer::Instance()->ArmedEvents());
  EXPECT_EQ(10u, mContext->mCalls.size());
}

// With no known source each query times out after 60 s: at most five
// answers fall in a period, so the queries never wait.
TEST_F(InternalSourceProviderTest, TimeOutsEverySixtySecondsNeverWait) {
  ASSERT_EQ(NS_OK, mProvider->AddTorrentContext(mContext));
  for (int i = 0; i < 30; ++i) {
    AdvanceSeconds(60);
    ASSERT_EQ(NS_OK, P(0)->Answer(NS_ERROR_NOT_AVAILABLE)) << "time-out " << i;
    ASSERT_TRUE(P(0)->Pending()) << "time-out " << i;
    EXPECT_LT(mProvider->AnswersInPeriod(), 10u);
  }
  EXPECT_FALSE(mProvider->DelayedQueryPending());
  EXPECT_EQ(31, P(0)->mQueries);
  EXPECT_EQ(std::vector<std::string>(30, "tracker failed"), mContext->mCalls);
}

// Which time-outs tell the context its sources failed: each one with one
// provider; with two, only the second provider's.
TEST_F(InternalSourceProviderTest, TimeOutsMoveThroughTheProviders) {
  struct Case {
    int providers;
    std::vector<size_t> queried;  // provider answering each time-out, in turn
    std::vector<int> told;        // "tracker failed" count after each
  };
  const Case cases[] = {
      {1, {0, 0, 0}, {1, 2, 3}},
      {2, {0, 1, 0, 1}, {0, 1, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("providers " + std::to_string(c.providers));
    TearDown();
    SetUp();
    for (int i = 0; i < c.providers; ++i) ASSERT_EQ(NS_OK, mProvider->AddTorrentContext(mContext));
    ASSERT_EQ(size_t(c.providers), mProvider->ProviderCount());
    // A later registration withdraws the query of the earlier one and
    // starts over at the first provider.
    for (int i = 0; i + 1 < c.providers; ++i) EXPECT_EQ(1, P(i)->mCancels);
    ASSERT_TRUE(P(0)->Pending());
    for (size_t step = 0; step < c.queried.size(); ++step) {
      ProviderDouble* asked = P(c.queried[step]);
      ASSERT_TRUE(asked->Pending()) << "step " << step;
      AdvanceSeconds(60);
      ASSERT_EQ(NS_OK, asked->Answer(NS_ERROR_NOT_AVAILABLE));
      EXPECT_EQ(c.told[step], int(mContext->mCalls.size())) << "step " << step;
      size_t next = (c.queried[step] + 1) % size_t(c.providers);
      EXPECT_EQ(next, mProvider->CurrentProvider());
      EXPECT_TRUE(P(next)->Pending()) << "step " << step;
    }
    // A source found by the second provider is used and asked of it again.
    if (c.providers == 2) {
      ASSERT_EQ(NS_OK, P(0)->Answer(NS_ERROR_NOT_AVAILABLE));
      ASSERT_EQ(NS_OK, P(1)->Answer(NS_OK, Peer(7)));
      EXPECT_EQ("anon " + Peer(7) + " now", mContext->mCalls.back());
      EXPECT_TRUE(P(1)->Pending());
      EXPECT_FALSE(P(0)->Pending());
    }
  }
}

TEST_F(InternalSourceProviderTest, RemoveTorrentWithdrawsWhatIsOutstanding) {
  // While a delayed query waits: it is cancelled and never runs.
  ASSERT_EQ(NS_OK, mProvider->AddTorrentContext(mContext));
  for (int i = 0; i < 10; ++i) ASSERT_EQ(NS_OK, P(0)->Answer(NS_OK, Peer(i)));
  ASSERT_EQ(1, ManualTimer::Instance()->ArmedEvents());
  ASSERT_EQ(NS_OK, mProvider->RemoveTorrent(nullptr));
  EXPECT_EQ(0, ManualTimer::Instance()->ArmedEvents());
  EXPECT_EQ(0, P(0)->mCancels);
  EXPECT_EQ(0u, mProvider->ProviderCount());
  AdvanceSeconds(600);
  RunTimer(600000);
  EXPECT_EQ(10, P(0)->mQueries);
  EXPECT_FALSE(P(0)->Pending());

  // While a query is on the way: the provider drops it; an answer that was
  // already under way reaches no one.
  ASSERT_EQ(NS_OK, mProvider->AddTorrentContext(mContext));
  ProviderDouble* second = P(1);
  ASSERT_TRUE(second->Pending());
  nsCOMPtr<ovISourceProviderCallback> late = static_cast<ovISourceProviderCallback*>(mProvider.get());
  ASSERT_EQ(NS_OK, mProvider->RemoveTorrent(nullptr));
  EXPECT_EQ(1, second->mCancels);
  EXPECT_FALSE(second->Pending());
  size_t calls = mContext->mCalls.size();
  EXPECT_EQ(NS_OK, late->OnSourceFound(NS_OK, nsCString(Peer(50).c_str())));
  EXPECT_EQ(NS_OK, late->OnSourceFound(NS_ERROR_NOT_AVAILABLE, nsCString()));
  EXPECT_EQ(calls, mContext->mCalls.size());
  EXPECT_EQ(1, second->mQueries);
  EXPECT_EQ(0, ManualTimer::Instance()->ArmedEvents());
}

// A second registration while the first waits for its period's end: the
// wait is withdrawn and the new provider list is asked at once.
TEST_F(InternalSourceProviderTest, ASecondRegistrationReplacesTheWait) {
  ASSERT_EQ(NS_OK, mProvider->AddTorrentContext(mContext));
  for (int i = 0; i < 10; ++i) ASSERT_EQ(NS_OK, P(0)->Answer(NS_OK, Peer(i)));
  ASSERT_TRUE(mProvider->DelayedQueryPending());
  AdvanceSeconds(10);
  ASSERT_EQ(NS_OK, mProvider->AddTorrentContext(mContext));
  EXPECT_FALSE(mProvider->DelayedQueryPending());
  EXPECT_EQ(0, ManualTimer::Instance()->ArmedEvents());
  EXPECT_TRUE(P(0)->Pending());
  EXPECT_FALSE(P(1)->Pending());
  EXPECT_EQ(PRTime(kStart + 310) * PR_USEC_PER_SEC, mProvider->PeriodEnd());
  RunTimer(300000);
  EXPECT_EQ(11, P(0)->mQueries);
}

TEST_F(InternalSourceProviderTest, FailuresAreReturnedAndLeaveNoQuery) {
  // No resource, no provider: nothing is asked, nothing kept.
  mContext->mResource = nullptr;
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, mProvider->AddTorrentContext(mContext));
  mContext->mResource = new FileDouble();
  mSources->mResult = NS_ERROR_NOT_INITIALIZED;
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, mProvider->AddTorrentContext(mContext));
  EXPECT_EQ(0u, mProvider->ProviderCount());
  mSources->mResult = NS_OK;

  // A re-query refused from inside an answer: failure returned, no query
  // and no wait left.
  ASSERT_EQ(NS_OK, mProvider->AddTorrentContext(mContext));
  ProviderDouble* provider = mSources->mProviders.back();
  provider->mQueryResult = NS_ERROR_OUT_OF_MEMORY;
  EXPECT_EQ(NS_ERROR_OUT_OF_MEMORY, provider->Answer(NS_OK, Peer(1)));
  EXPECT_EQ("anon " + Peer(1) + " now", mContext->mCalls.back());
  EXPECT_FALSE(provider->Pending());
  EXPECT_FALSE(mProvider->DelayedQueryPending());

  // A context that offers no peer side.
  provider->mQueryResult = NS_OK;
  ASSERT_EQ(NS_OK, mProvider->RemoveTorrent(nullptr));
  ASSERT_EQ(NS_OK, mProvider->AddTorrentContext(mContext));
  provider = mSources->mProviders.back();
  mContext->mOffersPeers = false;
  size_t calls = mContext->mCalls.size();
  EXPECT_EQ(NS_ERROR_NO_INTERFACE, provider->Answer(NS_OK, Peer(2)));
  EXPECT_EQ(calls, mContext->mCalls.size());
  mContext->mOffersPeers = true;

  // The peer side's own failures are not looked at.
  ASSERT_EQ(NS_OK, mProvider->RemoveTorrent(nullptr));
  ASSERT_EQ(NS_OK, mProvider->AddTorrentContext(mContext));
  provider = mSources->mProviders.back();
  mContext->mPeerResult = NS_ERROR_FAILURE;
  EXPECT_EQ(NS_OK, provider->Answer(NS_OK, Peer(3)));
  EXPECT_EQ(NS_OK, provider->Answer(NS_ERROR_NOT_AVAILABLE));
  EXPECT_TRUE(provider->Pending());
}

TEST_F(InternalSourceProviderTest, ARefusedFirstQueryLetsTheContextGo) {
  // Every provider the service makes from now on refuses queries.
  mSources->mProviderQueryResult = NS_ERROR_OUT_OF_MEMORY;
  nsCOMPtr<ovISourceService> service = static_cast<ovISourceService*>(mSources.get());
  nsRefPtr<ovBTInternalSourceProvider> provider = new ovBTInternalSourceProvider();
  ASSERT_EQ(NS_OK, provider->InitWith(bttest::MainQueue(), ManualTimer::Instance(), service));
  EXPECT_EQ(NS_ERROR_OUT_OF_MEMORY, provider->AddTorrentContext(mContext));
  EXPECT_EQ(NS_ERROR_FAILURE, provider->OnSourceFound(NS_OK, nsCString(Peer(1).c_str())));
  EXPECT_TRUE(mContext->mCalls.empty());
  EXPECT_EQ(NS_OK, provider->RemoveTorrent(nullptr));
}

TEST_F(InternalSourceProviderTest, ARefusedWaitIsReturnedAndLeavesNothingArmed) {
  ASSERT_EQ(NS_OK, mProvider->AddTorrentContext(mContext));
  for (int i = 0; i < 9; ++i) ASSERT_EQ(NS_OK, P(0)->Answer(NS_OK, Peer(i)));
  ManualTimer::Instance()->SetRefuseEvents(true);
  EXPECT_TRUE(NS_FAILED(P(0)->Answer(NS_OK, Peer(9))));
  ManualTimer::Instance()->SetRefuseEvents(false);
  EXPECT_FALSE(mProvider->DelayedQueryPending());
  EXPECT_EQ(0, ManualTimer::Instance()->ArmedEvents());
  EXPECT_EQ(10u, mContext->mCalls.size());
  // The refused event held a reference; it was given back with the event.
  mProvider->RemoveTorrent(nullptr);
}

// The maker the swarm registers product torrents with: nothing without a
// network context; with one, a provider already set up over the context's
// queue, the timer service and the source service.
TEST_F(InternalSourceProviderTest, TheMakerHandsOutAProviderOverTheServices) {
  nsCOMPtr<ovIBTTrackerClientService> made;
  EXPECT_EQ(NS_ERROR_INVALID_ARG, ovBTInternalSourceProvider::Make(nullptr));
  // The doubles stay registered for the process: a repeated run skips this.
  static bool sRegistered = false;
  if (!sRegistered) {
    nsresult rv = ovBTInternalSourceProvider::Make(getter_AddRefs(made));
    EXPECT_TRUE(NS_FAILED(rv));
    EXPECT_FALSE(made);
  }
  sRegistered = true;

  nsCOMPtr<ovINetworkContext> network = new sessiontest::ContextDouble(bttest::MainQueue());
  ASSERT_EQ(NS_OK, restest::RegisterDouble(OV_NETWORKCONTEXT_CONTRACTID, network));
  ASSERT_EQ(NS_OK, restest::RegisterDouble(OV_TIMER_CONTRACTID, static_cast<ovITimer*>(ManualTimer::Instance())));
  ASSERT_EQ(NS_OK, restest::RegisterDouble(OV_SOURCESERVICE_CONTRACTID, static_cast<ovISourceService*>(mSources)));
  ASSERT_EQ(NS_OK, ovBTInternalSourceProvider::Make(getter_AddRefs(made)));
  ASSERT_TRUE(made);
  EXPECT_EQ(NS_ERROR_ALREADY_INITIALIZED, made->Init());
  ASSERT_EQ(NS_OK, made->AddTorrentContext(mContext));
  ASSERT_EQ(1u, mSources->mProviders.size());
  EXPECT_EQ(bttest::MainQueue(), P(0)->mTarget.get());
  for (int i = 0; i < 10; ++i) ASSERT_EQ(NS_OK, P(0)->Answer(NS_OK, Peer(i)));
  EXPECT_EQ(1, ManualTimer::Instance()->ArmedEvents());
  EXPECT_EQ(NS_OK, made->RemoveTorrent(nullptr));
  EXPECT_EQ(0, ManualTimer::Instance()->ArmedEvents());
}

}  // namespace
