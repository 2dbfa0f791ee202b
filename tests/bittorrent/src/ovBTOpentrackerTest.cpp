// Debian's opentracker on 127.0.0.1 (it takes only the info hashes of its
// whitelist, which the test writes): our started announce is accepted and
// the peers it returns are parsed, our stopped announce takes us out of
// the swarm as its scrape shows, and a torrent it does not know is refused.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "BTTestSupport.h"
#include "ManualTimer.h"
#include "OpentrackerSupport.h"
#include "TrackerTestSupport.h"
#include "bittorrent/src/ovBTBinaryData.h"
#include "bittorrent/src/ovBTTrackerClientService.h"

namespace {

using trackertest::ClientStub;
using trackertest::TorrentStub;
using trackertest::TrackerContext;

using trackertest::Escaped;
using trackertest::Get;
using trackertest::Opentracker;
using trackertest::kOpentracker;

// The service is driven by hand. Time comes from mClock and timers from the shared ManualTimer,
// while the HTTP traffic to the tracker is real, so a test calls OnTimer itself and then waits in
// Answered.
class OpentrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at this point, but TearDown still runs, with mService null.
    if (access(kOpentracker, X_OK) != 0) GTEST_SKIP() << "opentracker is not installed (tools/install-deps)";
    // The clock starts at 1000 s, the base of the NextAnnounce values expected below.
    mClock = std::make_unique<bttest::ManualClock>(PRTime(1000) * PR_USEC_PER_SEC);
    mClient = new ClientStub();
    auto env = std::make_shared<ovBTTrackerEnv>();
    env->mClient = mClient;
    mService = new ovBTTrackerClientService();
    ASSERT_EQ(NS_OK, mService->InitWith(bttest::MainQueue(), sessiontest::ManualTimer::Instance(), env));
  }
  void TearDown() override {
    // Null after a skipped SetUp. The ManualTimer instance is shared, so what is still armed must
    // be cancelled before the next test.
    if (mService) mService->Shutdown();
    sessiontest::ManualTimer::Instance()->CancelAll();
  }
  nsCOMPtr<TrackerContext> Add(const std::string& aHash, int aPort) {
    nsCOMPtr<TorrentStub> torrent = new TorrentStub();
    torrent->mInfoHash = aHash;
    torrent->mTracker = "http://127.0.0.1:" + std::to_string(aPort) + "/announce";
    nsCOMPtr<TrackerContext> context = new TrackerContext(torrent);
    mClient->mContexts[aHash] = context;
    EXPECT_EQ(NS_OK, mService->AddTorrentContext(context));
    return context;
  }
  // The service finds its requests by the hex form of the hash, while the tests hold the 20 raw
  // bytes. Create is told to read 20 bytes, so aHash must have at least that many. The caller's
  // reference keeps the request readable after RemoveTorrent.
  nsCOMPtr<ovBTTrackerRequest> Request(const std::string& aHash) {
    nsCOMPtr<ovIBTBinaryData> binary;
    ovBTBinaryData::Create(reinterpret_cast<const PRUint8*>(aHash.data()), 20, getter_AddRefs(binary));
    nsCString key;
    binary->GetHexString(key);
    return mService->FindRequest(key);
  }
  nsCOMPtr<ovIBTBinaryData> Binary(const std::string& aHash) {
    nsCOMPtr<ovIBTBinaryData> binary;
    ovBTBinaryData::Create(reinterpret_cast<const PRUint8*>(aHash.data()), 20, getter_AddRefs(binary));
    return binary;
  }
  // Holds for any status but kInProgress, so it says something new only after OnTimer has started
  // an announce. The 60 s are real time; the manual clock stands still meanwhile.
  bool Answered(ovBTTrackerRequest* aRequest) {
    return bttest::PumpMainUntil(
        [aRequest] { return aRequest->RequestStatus() != ovBTTrackerRequest::kInProgress; },
        std::chrono::seconds(60));
  }

  std::unique_ptr<bttest::ManualClock> mClock;
  nsCOMPtr<ClientStub> mClient;
  nsCOMPtr<ovBTTrackerClientService> mService;
};

TEST_F(OpentrackerTest, AnnouncesAreAcceptedPeersParsedAndStopsLeaveTheSwarm) {
  // Bytes from 0x80 up and control bytes are included, so the hash has to be escaped to go into a
  // URL.
  const std::string hash("\xA1\xB2\xC3\xD4\xE5\xF6\x07\x18\x29\x3A\x4B\x5C\x6D\x7E\x8F\x90\x01\x12\x23\x34", 20);
  Opentracker tracker({hash});
  ASSERT_TRUE(tracker.WaitListening());
  // Another peer of the swarm, announced by hand.
  const std::string other = Get(tracker.mPort, "/announce?info_hash=" + Escaped(hash) +
                                                    "&peer_id=-XX0001-aaaaaaaaaaaa&port=6881&uploaded=0"
                                                    "&downloaded=0&left=10&event=started&compact=1");
  ASSERT_NE(std::string::npos, other.find("8:interval")) << other;

  nsCOMPtr<TrackerContext> context = Add(hash, tracker.mPort);
  nsCOMPtr<ovBTTrackerRequest> request = Request(hash);
  // The announce that Add made due goes out on this tick.
  mService->OnTimer("", nullptr);
  ASSERT_TRUE(Answered(request));
  ASSERT_EQ(ovBTTrackerRequest::kAnswered, request->RequestStatus());
  EXPECT_EQ(PRUint32(ovBTTrackerRequest::kStarted), request->DeliveredEvents());
  EXPECT_GT(request->Interval(), 0u);
  // The interval is the tracker's choice, so the test reads it back: with 1800, the next announce
  // would be due at 1000 + 1800 = 2800 s.
  EXPECT_EQ((PRTime(1000) + request->Interval()) * PR_USEC_PER_SEC, request->NextAnnounce());
  // Our own entry comes back with port 0 (we announce none here) and is
  // skipped; the other peer is handed on.
  EXPECT_EQ(std::vector<std::string>{"anon 127.0.0.1:6881@internet"}, context->Calls());
  const std::string scrapeTarget = "/scrape?info_hash=" + Escaped(hash);
  // Bencoded, this is the 10-character key "incomplete" with the integer 2: the peer announced by
  // hand with left=10, and ours.
  EXPECT_NE(std::string::npos, Get(tracker.mPort, scrapeTarget).find("10:incompletei2e")) << "both leechers";

  // Removal leaves a stopped announce to send, which goes out on the next tick, one second later.
  ASSERT_EQ(NS_OK, mService->RemoveTorrent(Binary(hash)));
  mClock->SetSeconds(1001);
  mService->OnTimer("", nullptr);
  ASSERT_TRUE(Answered(request));
  EXPECT_FALSE(request->IsAlive());
  // Once the stop is answered, the request is in none of the three places the service keeps
  // requests.
  EXPECT_EQ(0u, mService->SendQueueLength() + mService->WaitingLength() + mService->InFlightLength());
  EXPECT_NE(std::string::npos, Get(tracker.mPort, scrapeTarget).find("10:incompletei1e")) << "ours stopped";
}

TEST_F(OpentrackerTest, ATorrentItDoesNotKnowIsRefused) {
  const std::string listed(20, '\x31');
  const std::string unknown(20, '\x32');
  // The whitelist holds just the listed hash, so the announce for the other one reaches a running
  // tracker that refuses it.
  Opentracker tracker({listed});
  ASSERT_TRUE(tracker.WaitListening());
  nsCOMPtr<TrackerContext> context = Add(unknown, tracker.mPort);
  nsCOMPtr<ovBTTrackerRequest> request = Request(unknown);
  mService->OnTimer("", nullptr);
  ASSERT_TRUE(Answered(request));
  // A refusal is an answer too: Answered returns true, and the status tells the two apart.
  EXPECT_EQ(ovBTTrackerRequest::kRefused, request->RequestStatus());
  nsCString reason;
  request->GetFailureReason(reason);
  EXPECT_NE(nullptr, strstr(reason.get(), "not authorized")) << reason.get();
  EXPECT_EQ(std::vector<std::string>{"tracker refused"}, context->Calls());
  // A refused request is tried again after 120 s: 1000 + 120 = 1120 s on the manual clock.
  EXPECT_EQ((PRTime(1000) + 120) * PR_USEC_PER_SEC, request->NextAnnounce());
}

}  // namespace
