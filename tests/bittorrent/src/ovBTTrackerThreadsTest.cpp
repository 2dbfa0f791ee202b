// The tracker client's lock under threads: a registrar adding, re-pointing
// and removing torrents in a tight loop, an answering thread ending the
// announces as a channel's thread does, and the queue's timer passes, all
// at once; afterwards every request ends and nothing is left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "BTTestSupport.h"
#include "ManualTimer.h"
#include "TrackerTestSupport.h"
#include "bittorrent/src/ovBTBinaryData.h"
#include "bittorrent/src/ovBTTrackerClientService.h"
#include "ovBTErrors.h"

namespace {

using trackertest::ClientStub;
using trackertest::Opener;
using trackertest::TorrentStub;
using trackertest::TrackerContext;

// Indexes run from 0 to 15, so they fit the single byte that HashFor varies. More than 256
// torrents would give two of them the same hash.
constexpr int kTorrents = 16;
constexpr int kRounds = 200;

std::string HashFor(int aIndex) {
  std::string hash(20, '\x11');
  // Index 0 puts a zero byte in front, so these hashes have to travel with their length of 20 and
  // never as C strings.
  hash[0] = char(aIndex);
  return hash;
}

TEST(TrackerThreads, RegistrationsRaceThePassesAndTheAnswers) {
  bttest::ManualClock clock(PRTime(1000) * PR_USEC_PER_SEC);
  nsCOMPtr<ClientStub> client = new ClientStub();
  auto env = std::make_shared<ovBTTrackerEnv>();
  env->mClient = client;
  Opener opener;
  opener.Install(*env);
  nsCOMPtr<ovBTTrackerClientService> service = new ovBTTrackerClientService();
  ASSERT_EQ(NS_OK, service->InitWith(bttest::MainQueue(), sessiontest::ManualTimer::Instance(), env));
  std::vector<nsCOMPtr<TrackerContext>> contexts;
  std::vector<nsCOMPtr<ovIBTBinaryData>> hashes;
  for (int i = 0; i < kTorrents; ++i) {
    nsCOMPtr<TorrentStub> torrent = new TorrentStub();
    torrent->mInfoHash = HashFor(i);
    torrent->mTracker = "http://127.0.0.1:1/announce";
    contexts.push_back(new TrackerContext(torrent));
    client->mContexts[HashFor(i)] = contexts.back();
    nsCOMPtr<ovIBTBinaryData> hash;
    ovBTBinaryData::Create(reinterpret_cast<const PRUint8*>(torrent->mInfoHash.data()), 20, getter_AddRefs(hash));
    hashes.push_back(hash);
  }

  // The test thread makes passes while registering is true. The answerer runs while answering is
  // true or an opened request has no answer yet.
  std::atomic<bool> registering{true};
  std::atomic<bool> answering{true};
  std::atomic<int> unexpected{0};
  std::thread registrar([&] {
    for (int round = 0; round < kRounds; ++round) {
      for (int i = 0; i < kTorrents; ++i) {
        nsresult rv = service->AddTorrentContext(contexts[size_t(i)]);
        // Both codes are normal here: a torrent kept from the last round is already registered.
        // The counter is atomic because the test thread reads it, and gtest checks stay out of the
        // worker thread.
        if (rv != NS_OK && rv != OV_ERROR_BT_ALREADY_REGISTERED) ++unexpected;
        rv = service->SetTrackerURL(hashes[size_t(i)], NS_LITERAL_CSTRING("http://127.0.0.1:2/announce"));
        if (rv != NS_OK && rv != OV_ERROR_BT_NOT_REGISTERED) ++unexpected;
        // Shifts the removals by index: torrent 0 goes in rounds 0, 3, 6 and torrent 1 in rounds
        // 2, 5, 8, so registered and removed torrents are mixed in each round.
        if ((round + i) % 3 == 0) {
          rv = service->RemoveTorrent(hashes[size_t(i)]);
          if (rv != NS_OK && rv != OV_ERROR_BT_NOT_REGISTERED) ++unexpected;
        }
      }
    }
    registering = false;
  });
  std::thread answerer([&] {
    size_t next = 0;
    while (answering || next < opener.Count()) {
      if (next < opener.Count()) {
        // Every fourth answer is no dictionary: the failure path too.
        opener.Answer(next, next % 4 == 3 ? std::string("xx") : std::string("d8:intervali0e5:peers0:e"));
        ++next;
      } else {
        std::this_thread::yield();
      }
    }
  });

  PRInt64 seconds = 1000;
  // One pass moves the clock 200 seconds, to 1200 the first time, calls the timer entry by hand
  // and pumps the main queue for a millisecond, since the predicate stays false.
  auto pass = [&] {
    seconds += 200;
    clock.SetSeconds(seconds);
    service->OnTimer("", nullptr);
    bttest::PumpMainUntil([] { return false; }, std::chrono::milliseconds(1));
  };
  while (registering) pass();
  registrar.join();
  // Results are ignored: the last round, 199, already removed torrents 2, 5, 8, 11 and 14.
  for (const auto& hash : hashes) service->RemoveTorrent(hash);
  // A request that never ends runs into this deadline and fails the checks below instead of
  // hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (service->SendQueueLength() + service->WaitingLength() + service->InFlightLength() > 0 &&
         std::chrono::steady_clock::now() < deadline)
    pass();
  // The answerer has to live through the drain above, because requests in flight end by its
  // answers.
  answering = false;
  answerer.join();
  // The last answers' ends may still wait on the queue.
  pass();
  pass();

  EXPECT_EQ(0, unexpected.load());
  EXPECT_EQ(0u, service->SendQueueLength() + service->WaitingLength() + service->InFlightLength());
  EXPECT_FALSE(service->TimerScheduled());
  EXPECT_LE(opener.MostOutstanding(), ovBTTrackerClientService::kMaxInFlight);
  // More openings than torrents prove that announces were repeated, so the race really took place.
  EXPECT_GT(opener.Count(), size_t(kTorrents));
  service->Shutdown();
  sessiontest::ManualTimer::Instance()->CancelAll();
}

}  // namespace
