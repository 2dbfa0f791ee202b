// A real torrent context and its swarm registered with the real tracker
// client, which announces over the platform's HTTP channel to Debian's
// opentracker on 127.0.0.1: the peers the tracker names reach the
// context's peer management, its scrape shows our started and then our
// stopped once the context closes, and a torrent it does not know leaves
// the context with the refusal. A python3-libtorrent seeder of a mktorrent
// file, announced to the same tracker, is the peer our announce brings.
#include <prmem.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ContextTestSupport.h"
#include "ManualTimer.h"
#include "ListeningSocket.h"
#include "OpentrackerSupport.h"
#include "PeerProcess.h"
#include "ResourceTestSupport.h"
#include "XmlTestSupport.h"
#include "bittorrent/src/ovBTBinaryData.h"
#include "bittorrent/src/ovBTSwarm.h"
#include "bittorrent/src/ovBTTrackerClientService.h"
#include "bittorrent/src/ovBTTrackerRequest.h"
#include "core/src/ovCoreValueConstructors.h"
#include "ovITorrentContext.h"

namespace contexttest {
namespace {

using trackertest::Opentracker;

std::string Unhex(const std::string& aHex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < aHex.size(); i += 2) bytes += char(std::stoi(aHex.substr(i, 2), nullptr, 16));
  return bytes;
}

nsCOMPtr<ovIBTBinaryData> Binary(const std::string& aBytes) {
  nsCOMPtr<ovIBTBinaryData> binary;
  ovBTBinaryData::Create(reinterpret_cast<const PRUint8*>(aBytes.data()), PRUint32(aBytes.size()),
                         getter_AddRefs(binary));
  return binary;
}

class SwarmTrackerTest : public ContextTest {
 protected:
  static void SetUpTestSuite() {
    ContextTest::SetUpTestSuite();
    // The tracker's answers are read as bencoded dictionaries.
    static const xmltest::ModuleRow kRows[] = {
        {7, ovBencodedDictionaryMutableConstructor},
        {8, ovBencodedListMutableConstructor},
    };
    ASSERT_EQ(xmltest::RegisterModuleRows(kRows), NS_OK);
  }
  void SetUp() override {
    if (access(trackertest::kOpentracker, X_OK) != 0)
      GTEST_SKIP() << "opentracker is not installed (tools/install-deps)";
    ContextTest::SetUp();
    if (HasFatalFailure()) return;
    // The real tracker client in place of the fixture's double; its
    // announces open HTTP channels on this (the UI) thread.
    auto env = std::make_shared<ovBTTrackerEnv>();
    env->mClient = mClient.get();
    mService = new ovBTTrackerClientService();
    ASSERT_EQ(mService->InitWith(xmltest::MainQueue(), sessiontest::ManualTimer::Instance(), env), NS_OK);
    ASSERT_EQ(restest::RegisterDouble(OV_BTTRACKERCLIENTSERVICE_CONTRACTID,
                                      static_cast<ovIBTTrackerClientService*>(mService.get())),
              NS_OK);
    // Contexts the client makes are real ones with the engine's swarm.
    mClient->SetContextMaker(
        [this](ovBitTorrentClient*, ovIBTBinaryData* aInfoHash, ovTorrentContextControl** aResult) -> nsresult {
          PRUint8* raw = nullptr;
          PRUint32 length = 0;
          nsresult rv = aInfoHash->GetRawData(&raw, &length);
          if (NS_FAILED(rv)) return rv;
          const std::string key(reinterpret_cast<char*>(raw), length);
          PR_Free(raw);
          auto found = mTorrents.find(key);
          if (found == mTorrents.end()) return NS_ERROR_NOT_AVAILABLE;
          nsRefPtr<ovTorrentContext> context = MakeSwarmContext(found->second, &rv);
          if (NS_FAILED(rv)) {
            context->InternalClose();
            return rv;
          }
          *aResult = context.forget().take();
          return NS_OK;
        });
  }
  void TearDown() override {
    for (auto& [context, lock] : mContexts) {
      static_cast<ovTorrentContext*>(context.get())->Close();
      static_cast<ovTorrentContext*>(context.get())->InternalClose();
    }
    mContexts.clear();
    if (mService) mService->Shutdown();
    mService = nullptr;
    if (mClient) mClient->SetContextMaker(nullptr);
    mTorrents.clear();
    ContextTest::TearDown();
  }

  // The context of a 1,000,000-byte torrent announced to aTracker, made
  // by the client as a particle would ask for it.
  ovTorrentContext* Open(const std::string& aHash, const std::string& aTracker) {
    nsRefPtr<TorrentDouble> torrent = MakeTorrentOf(aHash, 1000000, 262144, {});
    torrent->mTracker = aTracker;
    mTorrents[aHash] = torrent;
    nsCOMPtr<ovITorrentContext> context;
    nsCOMPtr<nsISupports> lock;
    EXPECT_EQ(mClient->GetTorrentContext(Binary(aHash), PR_TRUE, getter_AddRefs(context), getter_AddRefs(lock)),
              NS_OK);
    if (!context) return nullptr;
    mContexts.emplace_back(context, lock);
    return static_cast<ovTorrentContext*>(context.get());
  }
  nsCOMPtr<ovBTTrackerRequest> Request(const std::string& aHash) {
    nsCString key;
    Binary(aHash)->GetHexString(key);
    return mService->FindRequest(key);
  }
  // One pass of the tracker's timer; true once aRequest has its answer.
  bool Announce(ovBTTrackerRequest* aRequest) {
    mService->OnTimer("", nullptr);
    return xmltest::PumpMainUntil(
        [aRequest] {
          const PRUint32 status = aRequest->RequestStatus();
          return status != ovBTTrackerRequest::kInProgress && status != ovBTTrackerRequest::kNeverSent;
        },
        std::chrono::seconds(60));
  }

  nsCOMPtr<ovBTTrackerClientService> mService;
  std::map<std::string, nsRefPtr<TorrentDouble>> mTorrents;
  std::vector<std::pair<nsCOMPtr<ovITorrentContext>, nsCOMPtr<nsISupports>>> mContexts;
};

TEST_F(SwarmTrackerTest, TheTrackersPeersReachTheContextAndItsScrapeSeesUsComeAndGo) {
  const std::string hash("\x5A\x01\xC3\xD4\xE5\xF6\x07\x18\x29\x3A\x4B\x5C\x6D\x7E\x8F\x90\x01\x12\x23\x34", 20);
  Opentracker tracker({hash});
  ASSERT_TRUE(tracker.WaitListening());
  // Another peer of the swarm, announced by hand.
  const std::string other =
      trackertest::Get(tracker.mPort, "/announce?info_hash=" + trackertest::Escaped(hash) +
                                          "&peer_id=-XX0001-aaaaaaaaaaaa&port=6881&uploaded=0&downloaded=0&left=10"
                                          "&event=started&compact=1");
  ASSERT_NE(other.find("8:interval"), std::string::npos) << other;

  ovTorrentContext* context = Open(hash, tracker.AnnounceURL());
  ASSERT_TRUE(context);
  nsCOMPtr<ovBTTrackerRequest> request = Request(hash);
  ASSERT_TRUE(request) << "the context registered with the tracker client";
  ASSERT_TRUE(Announce(request));
  ASSERT_EQ(request->RequestStatus(), PRUint32(ovBTTrackerRequest::kAnswered));
  EXPECT_EQ(request->DeliveredEvents(), PRUint32(ovBTTrackerRequest::kStarted));
  // The other peer is known to the context now (a seeder keeps it without
  // dialling); our own entry came back with port 0 and was skipped.
  PRUint32 known = 0;
  ASSERT_EQ(context->GetPeersKnown(&known), NS_OK);
  EXPECT_EQ(known, 1u);
  EXPECT_EQ(context->TrackerOutcome(), 1);
  EXPECT_NE(tracker.Scrape(hash).find("10:incompletei2e"), std::string::npos) << "both leechers";

  // Closing withdraws the torrent: the next pass says "stopped".
  ASSERT_EQ(context->Close(), NS_OK);
  ASSERT_TRUE(Announce(request));
  EXPECT_FALSE(request->IsAlive());
  EXPECT_FALSE(Request(hash));
  EXPECT_NE(tracker.Scrape(hash).find("10:incompletei1e"), std::string::npos) << "ours stopped";
}

TEST_F(SwarmTrackerTest, ATorrentTheTrackerRefusesLeavesTheContextRefused) {
  const std::string listed(20, '\x41');
  const std::string unknown(20, '\x42');
  Opentracker tracker({listed});
  ASSERT_TRUE(tracker.WaitListening());
  ovTorrentContext* context = Open(unknown, tracker.AnnounceURL());
  ASSERT_TRUE(context);
  nsCOMPtr<ovBTTrackerRequest> request = Request(unknown);
  ASSERT_TRUE(request);
  ASSERT_TRUE(Announce(request));
  EXPECT_EQ(request->RequestStatus(), PRUint32(ovBTTrackerRequest::kRefused));
  EXPECT_EQ(context->TrackerOutcome(), 3);
  PRUint32 known = 1;
  ASSERT_EQ(context->GetPeersKnown(&known), NS_OK);
  EXPECT_EQ(known, 0u);
}

TEST_F(SwarmTrackerTest, ALibtorrentSeederIsThePeerTheTrackerNames) {
  if (access("/usr/bin/mktorrent", X_OK) != 0) GTEST_SKIP() << "mktorrent is not installed (tools/install-deps)";
  char pattern[] = "/tmp/ovswarmtracker-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  const int port = ovtest::UnusedLoopbackPort();
  const std::string announce = "http://127.0.0.1:" + std::to_string(port) + "/announce";
  ovtest::LtPeer maker;
  ASSERT_TRUE(maker.Start(dir + "/make.out", {"make", dir, "1000000", "262144", announce}));
  const std::string hash = Unhex(maker.Value("infohash"));
  ASSERT_EQ(hash.size(), 20u) << maker.Output();
  Opentracker tracker({hash}, port);
  ASSERT_TRUE(tracker.WaitListening());
  ovtest::LtPeer seeder;
  ASSERT_TRUE(seeder.Start(dir + "/seed.out", {"seed-torrent", dir, maker.Value("torrent")}));
  const std::string seederPort = seeder.Value("port");
  ASSERT_EQ(seeder.Line({"seeding", "error"}, 60), "seeding") << seeder.Output();
  // The seeder's started announce has reached the tracker.
  ASSERT_TRUE(xmltest::PumpMainUntil(
      [&] { return tracker.Scrape(hash).find("8:completei1e") != std::string::npos; }, std::chrono::seconds(60)))
      << seeder.Output();

  ovTorrentContext* context = Open(hash, announce);
  ASSERT_TRUE(context);
  nsCOMPtr<ovBTTrackerRequest> request = Request(hash);
  ASSERT_TRUE(request);
  ASSERT_TRUE(Announce(request));
  ASSERT_EQ(request->RequestStatus(), PRUint32(ovBTTrackerRequest::kAnswered));
  nsCOMPtr<ovIBTPeer> peer;
  EXPECT_EQ(static_cast<ovBTSwarm*>(context->Swarm())
                ->Peers()
                ->GetAnonymousPeer(nsCString(("127.0.0.1:" + seederPort + "@internet").c_str()), getter_AddRefs(peer)),
            NS_OK);
  EXPECT_TRUE(peer);
  PRUint32 known = 0;
  ASSERT_EQ(context->GetPeersKnown(&known), NS_OK);
  EXPECT_EQ(known, 1u);
  seeder.Stop();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace
}  // namespace contexttest
