// The tracker client over a hand-moved clock and timer: the announce
// URL, the answers a tracker may give, the events and their
// acknowledgement, the stop rules, the in-flight limit and the retries.
#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "BTTestSupport.h"
#include "ManualTimer.h"
#include "TrackerTestSupport.h"
#include "bittorrent/src/ovBTBinaryData.h"
#include "bittorrent/src/ovBTTrackerClientService.h"
#include "ovBTErrors.h"

using sessiontest::ManualTimer;
using trackertest::Bencoded;
using trackertest::ClientStub;
using trackertest::Opener;
using trackertest::TorrentStub;
using trackertest::TrackerContext;

namespace {

// The origin of the times given to At. The clock is built in microseconds and later set in
// seconds, hence the multiplication in SetUp.
constexpr PRInt64 kStart = 1000000;  // seconds
// The length is given because the first byte is zero and would otherwise end the string at once.
// The bytes mix letters with control, high and URL-special ones to exercise the escaping.
const std::string kHash("\x00\x01 a~\xff\x2f\x3f\x26\x3d+%ABCDEFGH", 20);
// Each byte other than a letter becomes % and two upper-case hex digits, the tilde included.
const char kEscapedHash[] = "%00%01%20a%7E%FF%2F%3F%26%3D%2B%25ABCDEFGH";
const char kEscapedPeer[] = "-OV0001-abcdefghijkl";

std::string HashFor(int aIndex) {
  std::string hash(kHash);
  // Changes the last byte only: 0 gives 'a', 11 gives 'l'. As kHash ends in a capital H, no result
  // for these indexes equals kHash.
  hash[19] = char('a' + aIndex);
  return hash;
}

std::string Compact(std::initializer_list<std::array<unsigned, 5>> aPeers) {
  std::string bytes;
  for (const auto& peer : aPeers) {
    for (int i = 0; i < 4; ++i) bytes += char(peer[i]);
    // Six bytes a peer, four of address and two of port with the high byte first: 6881 is 0x1AE1
    // and goes out as 1A E1.
    bytes += char(peer[4] >> 8);
    bytes += char(peer[4] & 0xff);
  }
  return bytes;
}

// The size test repeats one six-byte peer 174,763 times, which makes 1,048,578 bytes, two more
// than 1 MiB.
std::string Repeated(const std::string& aBytes, size_t aTimes) {
  std::string all;
  all.reserve(aBytes.size() * aTimes);
  for (size_t i = 0; i < aTimes; ++i) all += aBytes;
  return all;
}

std::string Answer(PRInt64 aInterval, const std::string& aPeersValue) {
  // aPeersValue goes in as it is and must already be bencoded: 1800 with "0:" gives
  // "d8:intervali1800e5:peers0:e".
  return "d8:intervali" + std::to_string(aInterval) + "e5:peers" + aPeersValue + "e";
}

// Nothing moves by itself in this fixture. A test sets the clock with At, runs the service's timer
// with Pass, and ends an open announce with AnswerAndWait. The opener numbers the announces in the
// order they were opened and keeps counting through a Shutdown, so tests with several cases
// remember where they began.
class TrackerClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the service exists, so the service never works with another time.
    mClock = std::make_unique<bttest::ManualClock>(kStart * PR_USEC_PER_SEC);
    mClient = new ClientStub();
    auto env = std::make_shared<ovBTTrackerEnv>();
    env->mClient = mClient;
    // Reads mUserId at each call through the fixture, which therefore has to outlive the service's
    // use of it; TearDown shuts the service down first.
    env->mUserId = [this](nsACString& aId) {
      aId.Assign(mUserId.c_str());
      return NS_OK;
    };
    // The opener must be in the environment before InitWith hands it to the service.
    mOpener.Install(*env);
    mService = new ovBTTrackerClientService();
    ASSERT_EQ(NS_OK, mService->InitWith(bttest::MainQueue(), ManualTimer::Instance(), env));
  }
  void TearDown() override {
    mService->Shutdown();
    ManualTimer::Instance()->CancelAll();
    // The condition is never true and the timeout is zero: the main queue gets a last turn without
    // any waiting, while the stubs still exist.
    Pump([] { return false; }, std::chrono::milliseconds(0));
  }

  // A torrent with a context, registered.
  nsCOMPtr<TrackerContext> Add(const std::string& aHash, const std::string& aTracker = "http://127.0.0.1:6969/announce",
                               PRUint64 aLeft = 1000, bool aOvelandi = false) {
    nsCOMPtr<TorrentStub> torrent = new TorrentStub();
    torrent->mInfoHash = aHash;
    torrent->mTracker = aTracker;
    torrent->mOvelandi = aOvelandi;
    nsCOMPtr<TrackerContext> context = new TrackerContext(torrent);
    context->mLeft = aLeft;
    {
      std::lock_guard<std::mutex> lock(mClient->mLock);
      // The client must know the context by its hash, because the service looks there for the
      // current counts and for someone to give peers to. The last test empties this map to show
      // the difference.
      mClient->mContexts[aHash] = context;
    }
    EXPECT_EQ(NS_OK, mService->AddTorrentContext(context));
    return context;
  }
  nsCOMPtr<ovBTTrackerRequest> Request(const std::string& aHash) {
    nsCOMPtr<ovIBTBinaryData> hash;
    ovBTBinaryData::Create(reinterpret_cast<const PRUint8*>(aHash.data()), 20, getter_AddRefs(hash));
    nsCString key;
    hash->GetHexString(key);
    // Requests are found by the hex form of the hash. The result is null once the torrent has been
    // removed, though a pointer fetched earlier stays usable, and the stop test relies on that.
    return mService->FindRequest(key);
  }
  nsCOMPtr<ovIBTBinaryData> Binary(const std::string& aHash) {
    nsCOMPtr<ovIBTBinaryData> hash;
    ovBTBinaryData::Create(reinterpret_cast<const PRUint8*>(aHash.data()), PRUint32(aHash.size()),
                           getter_AddRefs(hash));
    return hash;
  }
  // One turn of the service's timer, run by hand on the calling thread.
  void Pass() { mService->OnTimer("", nullptr); }
  // Counts from kStart and not from the last call, so a test adds up its own times and can also go
  // back to 0.
  void At(PRInt64 aSecondsFromStart) { mClock->SetSeconds(kStart + aSecondsFromStart); }
  bool Pump(const std::function<bool()>& aDone, std::chrono::milliseconds aTimeout = std::chrono::seconds(60)) {
    return bttest::PumpMainUntil(aDone, aTimeout);
  }
  // Answers announce aIndex and waits until the request has handled it.
  void AnswerAndWait(size_t aIndex, ovBTTrackerRequest* aRequest, const std::string& aBytes,
                     nsresult aStatus = NS_OK) {
    // The answer is handled through the main queue, so it has to be pumped. The request must be in
    // progress when this is called, or the wait ends at once without the answer having been
    // handled.
    mOpener.Answer(aIndex, aBytes, aStatus);
    ASSERT_TRUE(Pump([aRequest] { return aRequest->RequestStatus() != ovBTTrackerRequest::kInProgress; }));
  }

  std::unique_ptr<bttest::ManualClock> mClock;
  nsCOMPtr<ClientStub> mClient;
  nsCOMPtr<ovBTTrackerClientService> mService;
  Opener mOpener;
  // Has a space and an at sign, both of which must show up escaped in the URL.
  std::string mUserId = "alice smith@example.org";
};

TEST_F(TrackerClientTest, AnnounceUrlCarriesTheFieldsInOrder) {
  struct Case {
    const char* mName;
    std::string mTracker;
    bool mOvelandi;
    PRUint64 mLeft;
    std::string mExpected;
  };
  const std::string tail = "&port=0&uploaded=7&downloaded=1234567890123&left=";
  const std::vector<Case> cases = {
      {"plain", "http://127.0.0.1:6969/announce", false, 1000,
       std::string("http://127.0.0.1:6969/announce?info_hash=") + kEscapedHash + "&peer_id=" + kEscapedPeer + tail +
           "1000&event=started&compact=1&no_peer_id=1"},
      {"own query continues with &", "http://t.example/a.php?passkey=x1", false, 1000,
       std::string("http://t.example/a.php?passkey=x1&info_hash=") + kEscapedHash + "&peer_id=" + kEscapedPeer +
           tail + "1000&event=started&compact=1&no_peer_id=1"},
      {"nothing left", "http://t.example/announce", false, 0,
       std::string("http://t.example/announce?info_hash=") + kEscapedHash + "&peer_id=" + kEscapedPeer + tail +
           "0&event=started&compact=1&no_peer_id=1"},
      {"product id escaped", "http://t.example/announce", true, 5,
       std::string("http://t.example/announce?info_hash=") + kEscapedHash + "&peer_id=" + kEscapedPeer +
           "&ovelandi_id=alice%20smith%40example.org" + tail + "5&event=started&compact=1&no_peer_id=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mName);
    nsCOMPtr<TrackerContext> context = Add(kHash, c.mTracker, c.mLeft, c.mOvelandi);
    {
      std::lock_guard<std::mutex> lock(context->mLock);
      context->mUploaded = 7;
      // Set after the torrent was registered and still expected in the URL, so the counts are read
      // when the announce is sent. The value needs more than 32 bits.
      context->mDownloaded = 1234567890123ull;
    }
    const size_t before = mOpener.Count();
    Pass();
    ASSERT_EQ(before + 1, mOpener.Count());
    EXPECT_EQ(c.mExpected, mOpener.URL(before));
    // Empties the service, so the next case can register the same hash again.
    mService->Shutdown();
  }
}

TEST_F(TrackerClientTest, AddingATorrentTwiceKeepsOneRequest) {
  Add(kHash);
  nsCOMPtr<TorrentStub> torrent = new TorrentStub();
  torrent->mInfoHash = kHash;
  nsCOMPtr<TrackerContext> other = new TrackerContext(torrent);
  // The hash decides, not the context: a second context for a known torrent is refused and the
  // first request stays the only one.
  EXPECT_EQ(OV_ERROR_BT_ALREADY_REGISTERED, mService->AddTorrentContext(other));
  EXPECT_EQ(1u, mService->SendQueueLength());
  EXPECT_EQ(OV_ERROR_BT_NOT_REGISTERED, mService->RemoveTorrent(Binary(HashFor(3))));
  EXPECT_EQ(NS_ERROR_INVALID_ARG, mService->AddTorrentContext(nullptr));
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, mService->Reserved(Binary(kHash), nullptr));

  nsCOMPtr<ovBTTrackerClientService> fresh = new ovBTTrackerClientService();
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, fresh->AddTorrentContext(other));
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, fresh->RemoveTorrent(Binary(kHash)));
  // A null environment is accepted, but a second InitWith is refused even when it gives the same
  // arguments.
  EXPECT_EQ(NS_OK, fresh->InitWith(bttest::MainQueue(), ManualTimer::Instance(), nullptr));
  EXPECT_EQ(NS_ERROR_ALREADY_INITIALIZED, fresh->InitWith(bttest::MainQueue(), ManualTimer::Instance(), nullptr));

  nsCString url;
  // The address is changed after registration and before the first pass, and the announce goes to
  // the new one.
  EXPECT_EQ(NS_OK, mService->SetTrackerURL(Binary(kHash), NS_LITERAL_CSTRING("http://other.example/a")));
  EXPECT_EQ(NS_OK, mService->GetTrackerURL(Binary(kHash), url));
  EXPECT_STREQ("http://other.example/a", url.get());
  Pass();
  ASSERT_EQ(1u, mOpener.Count());
  // rfind from position 0 can match nowhere but at the start, so this is a test for a prefix.
  EXPECT_EQ(0u, mOpener.URL(0).rfind("http://other.example/a?info_hash=", 0));
}

struct AnswerCase {
  const char* mName;
  std::string mAnswer;
  nsresult mStatus;
  PRUint32 mRequestStatus;
  // Seconds from the moment the answer is handled, not from the moment the announce was sent.
  PRInt64 mNextSeconds;
  std::vector<std::string> mCalls;
};

TEST_F(TrackerClientTest, AnswersAsATrackerGivesThem) {
  const std::string id20 = "ABCDEFGHIJKLMNOPQRST";
  const std::string id20Hex = "4142434445464748494A4B4C4D4E4F5051525354";
  // A bad entry in a peer dictionary list costs only itself: of the twelve entries three are
  // delivered. A peer id of 19 bytes, an IPv6 address, a host name, an octet of 256, a leading
  // zero, a trailing space and ports 0, 65536 and -1 are passed over, while an entry without any
  // peer id is delivered as anonymous. A compact string whose length is no multiple of six fails
  // the whole answer.
  const std::vector<AnswerCase> cases = {
      {"interval 1800, no compact peers", Answer(1800, "0:"), NS_OK, ovBTTrackerRequest::kAnswered, 1800, {}},
      {"compact peers", Answer(900, Bencoded(Compact({{127, 0, 0, 1, 6881}, {10, 1, 255, 3, 65535}}))), NS_OK,
       ovBTTrackerRequest::kAnswered, 900,
       {"anon 127.0.0.1:6881@internet", "anon 10.1.255.3:65535@internet"}},
      {"compact port 0 skipped", Answer(900, Bencoded(Compact({{1, 2, 3, 4, 0}, {1, 2, 3, 5, 80}}))), NS_OK,
       ovBTTrackerRequest::kAnswered, 900, {"anon 1.2.3.5:80@internet"}},
      {"compact of 7 bytes", Answer(900, "7:abcdefg"), NS_OK, ovBTTrackerRequest::kFailed, 120, {"tracker failed"}},
      {"dictionary peers",
       "d8:intervali60e5:peersl"
       "d2:ip9:127.0.0.27:peer id19:ABCDEFGHIJKLMNOPQRS4:porti6881ee"
       "d2:ip9:127.0.0.37:peer id20:" + id20 + "4:porti6882ee"
       "d2:ip9:127.0.0.44:porti6883ee"
       "d2:ip3:::14:porti6884ee"
       "d2:ip11:example.org4:porti6885ee"
       "d2:ip9:1.2.3.2564:porti6886ee"
       "d2:ip7:1.2.3.44:porti0ee"
       "d2:ip7:1.2.3.44:porti65536ee"
       "d2:ip7:1.2.3.44:porti-1ee"
       "d2:ip8:1.2.3.4 4:porti1ee"
       "d2:ip8:01.2.3.44:porti1ee"
       "d2:ip7:0.0.0.04:porti1ee"
       "ee",
       NS_OK, ovBTTrackerRequest::kAnswered, 60,
       {"peer " + id20Hex + " 127.0.0.3:6882@internet", "anon 127.0.0.4:6883@internet",
        "anon 0.0.0.0:1@internet"}},
      {"no peers", "d8:intervali1800ee", NS_OK, ovBTTrackerRequest::kFailed, 120, {"tracker failed"}},
      {"no interval", "d5:peers0:e", NS_OK, ovBTTrackerRequest::kFailed, 120, {"tracker failed"}},
      {"peers an integer", "d8:intervali5e5:peersi3ee", NS_OK, ovBTTrackerRequest::kFailed, 120,
       {"tracker failed"}},
      {"refused", "d14:failure reason12:unregisterede", NS_OK, ovBTTrackerRequest::kRefused, 120,
       {"tracker refused"}},
      {"not a dictionary", "i42e", NS_OK, ovBTTrackerRequest::kFailed, 120, {"tracker failed"}},
      {"bytes after the dictionary", Answer(1800, "0:") + "x", NS_OK, ovBTTrackerRequest::kFailed, 120,
       {"tracker failed"}},
      {"cut short", "d8:intervali1800e5:peers6:abc", NS_OK, ovBTTrackerRequest::kFailed, 120, {"tracker failed"}},
      {"empty", "", NS_OK, ovBTTrackerRequest::kFailed, 120, {"tracker failed"}},
      {"transport failure", "", NS_ERROR_CONNECTION_REFUSED, ovBTTrackerRequest::kFailed, 120, {"tracker failed"}},
      // Well formed: only its size fails it.
      {"1 MiB answer", Answer(1800, Bencoded(Repeated(Compact({{1, 2, 3, 4, 80}}), 174763))), NS_OK,
       ovBTTrackerRequest::kFailed, 120, {"tracker failed"}},
      {"interval 0", Answer(0, "0:"), NS_OK, ovBTTrackerRequest::kAnswered, 0, {}},
  };
  PRInt64 now = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mName);
    nsCOMPtr<TrackerContext> context = Add(kHash);
    At(now);
    Pass();
    // The pointer difference is the index of the case. One announce per case was opened so far, so
    // exactly one more than the index is expected.
    ASSERT_EQ(1u, mOpener.Count() - size_t(&c - cases.data()));
    nsCOMPtr<ovBTTrackerRequest> request = Request(kHash);
    ASSERT_TRUE(request);
    EXPECT_EQ(ovBTTrackerRequest::kInProgress, request->RequestStatus());
    // Time passes between sending and answering, so that a next announce counted from the sending
    // would be seen as wrong.
    now += 7;
    At(now);
    AnswerAndWait(mOpener.Count() - 1, request, c.mAnswer, c.mStatus);
    EXPECT_EQ(c.mRequestStatus, request->RequestStatus());
    // In the first case the answer comes 7 s after the start, so the next announce is due at
    // 1,001,807 s. A failure or refusal puts 120 s in place of the interval, and an interval of 0
    // is due at once.
    EXPECT_EQ((kStart + now + c.mNextSeconds) * PR_USEC_PER_SEC, request->NextAnnounce());
    EXPECT_EQ(c.mCalls, context->Calls());
    // The event is acknowledged only by an answer.
    EXPECT_EQ(c.mRequestStatus == ovBTTrackerRequest::kAnswered ? PRUint32(ovBTTrackerRequest::kStarted) : 0u,
              request->DeliveredEvents());
    EXPECT_EQ(0u, request->PendingEvent());
    EXPECT_EQ(0u, mService->InFlightLength());
    // Whatever the outcome, the request leaves the in-flight list and waits for its next time.
    EXPECT_EQ(1u, mService->WaitingLength());
    nsCString reason;
    request->GetFailureReason(reason);
    EXPECT_STREQ(c.mRequestStatus == ovBTTrackerRequest::kRefused ? "unregistered" : "", reason.get());
    mService->Shutdown();
  }
}

// These torrents are stricter than the ordinary ones: an entry without a peer id fails the whole
// answer instead of being skipped, and the compact form fails even when it is empty.
TEST_F(TrackerClientTest, ProductTorrentsReadPeersByTheirIds) {
  const std::string id20 = "ABCDEFGHIJKLMNOPQRST";
  struct Case {
    const char* mName;
    std::string mAnswer;
    PRUint32 mRequestStatus;
    std::vector<std::string> mCalls;
  };
  const std::vector<Case> cases = {
      {"by product id", "d8:intervali60e5:peersld11:ovelandi id5:bob@x7:peer id20:" + id20 + "eee",
       ovBTTrackerRequest::kAnswered, {"peer 4142434445464748494A4B4C4D4E4F5051525354 bob@x"}},
      {"without peer id", "d8:intervali60e5:peersld11:ovelandi id5:bob@xeee", ovBTTrackerRequest::kFailed,
       {"tracker failed"}},
      {"compact refused", Answer(60, "0:"), ovBTTrackerRequest::kFailed, {"tracker failed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mName);
    nsCOMPtr<TrackerContext> context = Add(kHash, "http://t.example/a", 1000, true);
    Pass();
    nsCOMPtr<ovBTTrackerRequest> request = Request(kHash);
    AnswerAndWait(mOpener.Count() - 1, request, c.mAnswer);
    EXPECT_EQ(c.mRequestStatus, request->RequestStatus());
    EXPECT_EQ(c.mCalls, context->Calls());
    mService->Shutdown();
  }
}

TEST_F(TrackerClientTest, EventsRepeatUntilAcknowledged) {
  nsCOMPtr<TrackerContext> context = Add(kHash);
  nsCOMPtr<ovBTTrackerRequest> request = Request(kHash);
  // Cuts out what stands between "&event=" and the next ampersand, or gives an empty string when
  // the announce has no event.
  auto eventOf = [this](size_t aIndex) {
    const std::string url = mOpener.URL(aIndex);
    const size_t at = url.find("&event=");
    return at == std::string::npos ? std::string() : url.substr(at + 7, url.find('&', at + 1) - at - 7);
  };
  Pass();
  EXPECT_EQ("started", eventOf(0));
  AnswerAndWait(0, request, "", NS_ERROR_NET_TIMEOUT);
  // Not yet due: the retry is 120 s later.
  At(119);
  Pass();
  EXPECT_EQ(1u, mOpener.Count());
  At(121);
  Pass();
  ASSERT_EQ(2u, mOpener.Count());
  EXPECT_EQ("started", eventOf(1));
  AnswerAndWait(1, request, Answer(300, "0:"));
  EXPECT_EQ(PRUint32(ovBTTrackerRequest::kStarted), request->DeliveredEvents());
  // The second announce was answered at 121 s with an interval of 300, so the next is due at 421
  // and this pass comes one second later.
  At(121 + 300 + 1);
  Pass();
  ASSERT_EQ(3u, mOpener.Count());
  EXPECT_EQ("", eventOf(2));
  {
    std::lock_guard<std::mutex> lock(context->mLock);
    // The third announce is already on its way without an event, so the finished download can show
    // only in the fourth.
    context->mLeft = 0;
  }
  AnswerAndWait(2, request, Answer(300, "0:"));
  At(121 + 300 + 1 + 301);
  Pass();
  ASSERT_EQ(4u, mOpener.Count());
  EXPECT_EQ("completed", eventOf(3));
  EXPECT_NE(std::string::npos, mOpener.URL(3).find("&left=0&"));
  // A refusal does not acknowledge the event. It arrives at 723 s and is retried after 120 s, so
  // the pass at 844 s must send "completed" again.
  AnswerAndWait(3, request, "d14:failure reason4:busye");
  At(121 + 300 + 1 + 301 + 121);
  Pass();
  ASSERT_EQ(5u, mOpener.Count());
  EXPECT_EQ("completed", eventOf(4));
  AnswerAndWait(4, request, Answer(300, "0:"));
  EXPECT_EQ(PRUint32(ovBTTrackerRequest::kStarted | ovBTTrackerRequest::kCompleted), request->DeliveredEvents());
  At(121 + 300 + 1 + 301 + 121 + 301);
  Pass();
  ASSERT_EQ(6u, mOpener.Count());
  EXPECT_EQ("", eventOf(5));
}

// The tracker hears "completed" at the first pass after the download is
// done, not an interval later; only an answered "started" makes it early.
TEST_F(TrackerClientTest, AFinishedDownloadAnnouncesCompletedAtTheNextPass) {
  struct Case {
    const char* mName;
    std::string mStartedAnswer;
    nsresult mStartedStatus;
    PRUint64 mLeftAfter;
    // Announces by the pass 10 s later, and the event of the last one.
    size_t mAnnouncesAt10;
    const char* mEventAt10;
  };
  const std::vector<Case> cases = {
      {"answered, done", Answer(1800, "0:"), NS_OK, 0, 2, "completed"},
      {"answered, not done", Answer(1800, "0:"), NS_OK, 1, 1, "started"},
      {"refused, done", "d14:failure reason4:busye", NS_OK, 0, 1, "started"},
      {"failed, done", "", NS_ERROR_NET_TIMEOUT, 0, 1, "started"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mName);
    // Each case begins again at the start time, while the opener's count goes on from base.
    At(0);
    const size_t base = mOpener.Count();
    nsCOMPtr<TrackerContext> context = Add(kHash);
    nsCOMPtr<ovBTTrackerRequest> request = Request(kHash);
    Pass();
    ASSERT_EQ(base + 1, mOpener.Count());
    AnswerAndWait(base, request, c.mStartedAnswer, c.mStartedStatus);
    {
      std::lock_guard<std::mutex> lock(context->mLock);
      context->mLeft = c.mLeftAfter;
    }
    At(10);
    Pass();
    ASSERT_EQ(base + c.mAnnouncesAt10, mOpener.Count());
    // The last announce so far: the early "completed" in the first case, still the "started" in
    // the others.
    const std::string url = mOpener.URL(base + c.mAnnouncesAt10 - 1);
    EXPECT_NE(std::string::npos, url.find(std::string("&event=") + c.mEventAt10)) << url;
    if (c.mAnnouncesAt10 == 2) {
      EXPECT_NE(std::string::npos, url.find("&left=0&")) << url;
      AnswerAndWait(base + 1, request, Answer(1800, "0:"));
      EXPECT_EQ(PRUint32(ovBTTrackerRequest::kStarted | ovBTTrackerRequest::kCompleted),
                request->DeliveredEvents());
      // Heard once: nothing more before the interval.
      At(20);
      Pass();
      EXPECT_EQ(base + 2, mOpener.Count());
    }
    mService->Shutdown();
  }
}

// With nothing left from the beginning, an answered "started" already counts for both events, so
// no later announce carries one.
TEST_F(TrackerClientTest, NothingLeftSendsStartedOnceAndNeverCompleted) {
  Add(kHash, "http://t.example/a", 0);
  nsCOMPtr<ovBTTrackerRequest> request = Request(kHash);
  Pass();
  EXPECT_NE(std::string::npos, mOpener.URL(0).find("&event=started&"));
  AnswerAndWait(0, request, Answer(10, "0:"));
  EXPECT_EQ(PRUint32(ovBTTrackerRequest::kStartedCompleted), request->DeliveredEvents());
  for (int i = 1; i <= 3; ++i) {
    // An announce answered at 11 * i with an interval of 10 is due one second before the next
    // pass: answered at 11 it is due at 21, and the pass comes at 22.
    At(11 * i);
    Pass();
    ASSERT_EQ(size_t(i) + 1, mOpener.Count());
    EXPECT_EQ(std::string::npos, mOpener.URL(size_t(i)).find("&event=")) << mOpener.URL(size_t(i));
    AnswerAndWait(size_t(i), request, Answer(10, "0:"));
  }
}

// A stop is announced only if the tracker has acknowledged "started". A dictionary of whatever
// content ends it, a refusal included; other failures are retried after 120 s until the fourth
// ends it without an answer.
TEST_F(TrackerClientTest, StoppingFollowsTheStopRules) {
  struct Case {
    const char* mName;
    bool mStartedAcknowledged;
    // Answers to the stopped announces, in turn; "" with a failure status.
    std::vector<std::pair<std::string, nsresult>> mStopAnswers;
    size_t mStopAnnounces;
  };
  const std::vector<Case> cases = {
      {"never started: nothing sent", false, {}, 0},
      {"answered", true, {{Answer(60, "0:"), NS_OK}}, 1},
      {"refused", true, {{"d14:failure reason7:unknowne", NS_OK}}, 1},
      {"an empty dictionary will do", true, {{"de", NS_OK}}, 1},
      {"four failures end it", true,
       {{"", NS_ERROR_NET_TIMEOUT}, {"", NS_ERROR_NET_TIMEOUT}, {"xx", NS_OK}, {"", NS_ERROR_NET_RESET}}, 4},
      {"a failure, then an answer", true, {{"", NS_ERROR_NET_TIMEOUT}, {Answer(60, "0:"), NS_OK}}, 2},
  };
  PRInt64 now = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mName);
    nsCOMPtr<TrackerContext> context = Add(kHash);
    nsCOMPtr<ovBTTrackerRequest> request = Request(kHash);
    const size_t first = mOpener.Count();
    Pass();
    ASSERT_EQ(first + 1, mOpener.Count());
    AnswerAndWait(first, request, c.mStartedAcknowledged ? Answer(1800, "0:") : std::string(),
                  c.mStartedAcknowledged ? NS_OK : NS_ERROR_NET_TIMEOUT);
    // Forgets what the first announce brought, so the check at the end sees only calls made after
    // the removal.
    context->ClearCalls();
    ASSERT_EQ(NS_OK, mService->RemoveTorrent(Binary(kHash)));
    // The torrent is gone for callers at once, although its request lives on until the stop is
    // settled.
    EXPECT_EQ(OV_ERROR_BT_NOT_REGISTERED, mService->RemoveTorrent(Binary(kHash)));
    EXPECT_FALSE(Request(kHash));
    // The next pass turns the pending stop into a queued announce at once.
    now += 1;
    At(now);
    Pass();
    for (size_t i = 0; i < c.mStopAnswers.size(); ++i) {
      // Counts the first announce and one stop for each round so far: in the second round that is
      // first + 3, and the stop just sent has index first + 2.
      ASSERT_EQ(first + 2 + i, mOpener.Count()) << i;
      const std::string url = mOpener.URL(first + 1 + i);
      EXPECT_NE(std::string::npos, url.find("&event=stopped&compact=1")) << url;
      AnswerAndWait(first + 1 + i, request, c.mStopAnswers[i].first, c.mStopAnswers[i].second);
      // The last answer in the list settles the stop; before it the request must still be alive
      // with one more failure counted, and the clock has to pass the 120 s of the retry.
      if (i + 1 < c.mStopAnswers.size()) {
        EXPECT_TRUE(request->IsAlive());
        EXPECT_EQ(PRUint32(i + 1), request->StopFailures());
        now += 121;
        At(now);
        Pass();
      }
    }
    EXPECT_EQ(first + 1 + c.mStopAnnounces, mOpener.Count());
    EXPECT_FALSE(request->IsAlive());
    // The finished request is in none of the three lists, so nothing could bring it back.
    EXPECT_EQ(0u, mService->WaitingLength() + mService->InFlightLength() + mService->SendQueueLength());
    // A stopping torrent's failures are nobody's business any more.
    EXPECT_TRUE(context->Calls().empty());
    // Nothing is left: the timer stops.
    Pass();
    EXPECT_FALSE(mService->TimerScheduled());
    now += 1000;
    At(now);
    Pass();
    EXPECT_EQ(first + 1 + c.mStopAnnounces, mOpener.Count());
  }
}

TEST_F(TrackerClientTest, AtMostNineAreInFlight) {
  std::vector<nsCOMPtr<TrackerContext>> contexts;
  for (int i = 0; i < 12; ++i) contexts.push_back(Add(HashFor(i)));
  EXPECT_TRUE(mService->TimerScheduled());
  // A single timer serves the whole service, however many torrents are added.
  EXPECT_EQ(1, ManualTimer::Instance()->Armed(ovBTTrackerClientService::kTimerMs));
  Pass();
  EXPECT_EQ(9u, mOpener.Count());
  EXPECT_EQ(9u, mService->InFlightLength());
  EXPECT_EQ(3u, mService->SendQueueLength());
  EXPECT_EQ(1, ManualTimer::Instance()->Armed(ovBTTrackerClientService::kTimerMs));
  // An answer makes room: the next one goes out at once.
  nsCOMPtr<ovBTTrackerRequest> first = Request(HashFor(0));
  AnswerAndWait(0, first, Answer(1800, "0:"));
  // Sent while the answer was being handled, without another pass: the tenth opens as the first
  // ends, which keeps nine in flight.
  EXPECT_EQ(10u, mOpener.Count());
  EXPECT_EQ(9u, mService->InFlightLength());
  EXPECT_EQ(2u, mService->SendQueueLength());
  EXPECT_EQ(1u, mService->WaitingLength());
  // Twenty seconds on, the unanswered are cancelled; their end brings the
  // failure path and the next ones in.
  At(20);
  Pass();
  EXPECT_FALSE(mOpener.Cancelled(1));
  At(21);
  Pass();
  // The limit is passed only after more than 20 s. The tenth announce, index 9, went out at the
  // start time as well and is cancelled with the others, while the answered one is left alone.
  for (size_t i = 1; i < 10; ++i) EXPECT_TRUE(mOpener.Cancelled(i)) << i;
  EXPECT_FALSE(mOpener.Cancelled(0));
  nsCOMPtr<ovBTTrackerRequest> second = Request(HashFor(1));
  // The opener only notes the cancellation, so the test delivers the aborted end that a real
  // channel would report.
  AnswerAndWait(1, second, "", NS_BINDING_ABORTED);
  EXPECT_EQ(ovBTTrackerRequest::kFailed, second->RequestStatus());
  EXPECT_EQ((kStart + 21 + 120) * PR_USEC_PER_SEC, second->NextAnnounce());
  // The failure frees a place, and the eleventh announce goes out at once.
  EXPECT_EQ(11u, mOpener.Count());
  EXPECT_EQ(std::vector<std::string>{"tracker failed"}, contexts[1]->Calls());
}

TEST_F(TrackerClientTest, AFailedOpenWaitsForItsRetry) {
  nsCOMPtr<TrackerContext> context = Add(kHash);
  nsCOMPtr<ovBTTrackerRequest> request = Request(kHash);
  mOpener.mOpenResult = NS_ERROR_MALFORMED_URI;
  Pass();
  EXPECT_EQ(0u, mOpener.Count());
  EXPECT_EQ(0u, mService->InFlightLength());
  EXPECT_EQ(1u, mService->WaitingLength());
  // An announce that cannot even be opened is told to the context as a refusal, unlike one that
  // fails on its way.
  EXPECT_EQ(std::vector<std::string>{"tracker refused"}, context->Calls());
  EXPECT_EQ((kStart + 120) * PR_USEC_PER_SEC, request->NextAnnounce());
  mOpener.mOpenResult = NS_OK;
  At(100);
  Pass();
  EXPECT_EQ(0u, mOpener.Count());
  At(121);
  Pass();
  ASSERT_EQ(1u, mOpener.Count());
  EXPECT_NE(std::string::npos, mOpener.URL(0).find("&event=started&"));
  // Nine failing opens do not block the others for ever.
  mService->Shutdown();
  mOpener.mOpenResult = NS_ERROR_MALFORMED_URI;
  for (int i = 0; i < 10; ++i) Add(HashFor(i));
  // Each open fails and gives its place back at once, so none may be left in flight after these
  // passes.
  for (int i = 0; i < 10; ++i) Pass();
  EXPECT_EQ(0u, mService->InFlightLength());
  mOpener.mOpenResult = NS_OK;
  // The ten were tried at 121 s, so their retries after 120 s are due by now.
  At(400);
  for (int i = 0; i < 2; ++i) Pass();
  // One announce from the first half and nine of the ten new ones; the tenth stays queued behind
  // the limit of nine.
  EXPECT_EQ(10u, mOpener.Count());
  EXPECT_EQ(9u, mService->InFlightLength());
  EXPECT_EQ(1u, mService->SendQueueLength());
}

TEST_F(TrackerClientTest, ManyNeverStartedTorrentsStopInOnePassWithoutNesting) {
  constexpr int kTorrents = 3000;
  mOpener.mOpenResult = NS_ERROR_MALFORMED_URI;
  std::vector<nsCOMPtr<ovIBTBinaryData>> hashes;
  for (int i = 0; i < kTorrents; ++i) {
    std::string hash(20, '\x55');
    // The first four bytes hold the index, which makes each hash different; the rest stay the
    // same.
    memcpy(&hash[0], &i, sizeof(i));
    nsCOMPtr<TorrentStub> torrent = new TorrentStub();
    torrent->mInfoHash = hash;
    torrent->mTracker = "http://t.example/a";
    nsCOMPtr<TrackerContext> context = new TrackerContext(torrent);
    // Registered directly and not through Add, so the client does not know these contexts.
    ASSERT_EQ(NS_OK, mService->AddTorrentContext(context));
    hashes.push_back(Binary(hash));
  }
  // Every first announce fails to open: all wait, "started" never known.
  while (mService->SendQueueLength() > 0) Pass();
  ASSERT_EQ(size_t(kTorrents), mService->WaitingLength());
  for (const auto& hash : hashes) ASSERT_EQ(NS_OK, mService->RemoveTorrent(hash));
  // One pass ends them all, each inside its own announce, on a thread
  // with a small stack: one nested call per request would overflow it.
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // With 256 KiB of stack and 3000 requests, nested calls would have about 87 bytes for each
  // request, too little for even one frame apiece. A pthread is used because std::thread cannot
  // set its stack size.
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t pass;
  // The lambda captures nothing, so it converts to the plain function pointer pthread_create
  // takes, and the service travels as the argument. mService keeps it alive, and the join right
  // after means that the two threads do not use it at the same time.
  ASSERT_EQ(0, pthread_create(
                   &pass, &attributes,
                   [](void* aService) -> void* {
                     static_cast<ovBTTrackerClientService*>(aService)->OnTimer("", nullptr);
                     return nullptr;
                   },
                   mService.get()));
  pthread_join(pass, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_EQ(0u, mService->WaitingLength() + mService->SendQueueLength() + mService->InFlightLength());
  // No announce was ever opened: with "started" never acknowledged there is no stop to tell the
  // tracker.
  EXPECT_EQ(0u, mOpener.Count());
  Pass();
  EXPECT_FALSE(mService->TimerScheduled());
}

TEST_F(TrackerClientTest, WithoutAContextTheLastCountsAreSentAndPeersCannotBeGiven) {
  nsCOMPtr<TrackerContext> context = Add(kHash);
  nsCOMPtr<ovBTTrackerRequest> request = Request(kHash);
  {
    std::lock_guard<std::mutex> lock(context->mLock);
    context->mUploaded = 55;
  }
  {
    std::lock_guard<std::mutex> lock(mClient->mLock);
    // From here the service cannot find the context, although the test still holds it.
    mClient->mContexts.clear();
  }
  Pass();
  ASSERT_EQ(1u, mOpener.Count());
  // The counts are those of the time of registration: 1000 left from Add, and nothing uploaded, as
  // the 55 came later and could no longer be read.
  EXPECT_NE(std::string::npos, mOpener.URL(0).find("&uploaded=0&downloaded=0&left=1000&"));
  AnswerAndWait(0, request, Answer(60, Bencoded(Compact({{1, 2, 3, 4, 5}}))));
  EXPECT_EQ(ovBTTrackerRequest::kFailed, request->RequestStatus());
}

}  // namespace
