// Threads at one torrent: lookups by info hash that all miss at once, and
// writers, a reader and the map's saves on the folder cache side by side.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "TorrentStorageFixture.h"

namespace torrenttest {
namespace {

// Info and file hashes are 20 bytes, so shorter text is padded: "threads-lookup-info" has 19
// characters and gets one '.'. Texts that agree in their first 20 characters give the same hash.
std::string Hash20(const std::string& aText) {
  std::string hash = aText.substr(0, 20);
  hash.resize(20, '.');
  return hash;
}

class TorrentFolderCacheThreadsTest : public TorrentStorageTest {};

TEST_F(TorrentFolderCacheThreadsTest, LookupsThatMissAtOnceShareOneFolderCache) {
  const std::string info = Hash20("threads-lookup-info");
  nsCOMPtr<ovIResource> torrent = MakeTorrent(
      "lookups", info, {{Hash20("lookup-one"), 5, ""}, {Hash20("lookup-two"), 7, ""}}, Hash20("lookup-own"), false);
  mClient->mResources = {torrent};
  constexpr int kThreads = 4;
  constexpr int kRounds = 20;
  // Each thread writes only its own slot, and the main thread touches the slots only between two
  // barrier waits, so they need no lock.
  std::vector<nsCOMPtr<nsISupports>> got(kThreads);
  std::vector<nsresult> results(kThreads, NS_OK);
  // Four workers and the main thread make five. Both loops must wait three times a round (start
  // together, lookups done, references dropped), or the test hangs.
  std::barrier sync(kThreads + 1);
  std::vector<std::thread> threads;
  const nsCString key(info.data(), info.size());
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        sync.arrive_and_wait();
        results[t] = mTorrents->GetDataCacheByInfoHash(key, getter_AddRefs(got[t]));
        sync.arrive_and_wait();
        sync.arrive_and_wait();  // the main thread has checked and released
      }
    });
  }
  for (int round = 0; round < kRounds; ++round) {
    sync.arrive_and_wait();
    sync.arrive_and_wait();
    for (int t = 0; t < kThreads; ++t) {
      // EXPECT, not ASSERT: an early return here would leave the workers stuck at the barrier and
      // destroy joinable threads, which ends the process.
      EXPECT_EQ(results[t], NS_OK) << "round " << round;
      EXPECT_TRUE(got[t]) << "round " << round;
      EXPECT_EQ(got[t], got[0]) << "round " << round << ": two folder caches for one torrent";
    }
    // Nobody holds it now: the next round makes it again.
    for (auto& cache : got) cache = nullptr;
    sync.arrive_and_wait();
  }
  for (std::thread& thread : threads) thread.join();
}

TEST_F(TorrentFolderCacheThreadsTest, WritersAndAReaderShareTheStreams) {
  const std::vector<TorrentFile> files = {{Hash20("shared-one"), 300001, ""},
                                          {Hash20("shared-two"), 500003, "in"},
                                          {Hash20("shared-three"), 248572, ""}};
  constexpr PRUint64 kTotal = 300001 + 500003 + 248572;
  constexpr PRUint64 kPiece = 16384 + 7;
  const std::string info = Hash20("threads-streams-info");
  nsCOMPtr<ovIResource> torrent = MakeTorrent("streams", info, files, Hash20("streams-own"));
  nsCOMPtr<ovIFileCache> folder = FolderOf(info, torrent);
  ASSERT_TRUE(folder);
  nsCOMPtr<ovIDataValidity> map;
  ASSERT_EQ(folder->GetValidity(getter_AddRefs(map)), NS_OK);
  std::string data(kTotal, '\0');
  std::mt19937_64 random(11);
  for (char& c : data) c = char(random());
  constexpr int kWriters = 4;
  // Rounded up: 1048576 bytes in pieces of 16391 make 64, the last one 15943 bytes long. Pieces 18
  // and 48 cross the file borders at 300001 and 800004.
  const PRUint64 pieces = (kTotal + kPiece - 1) / kPiece;
  std::atomic<int> writing{kWriters};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kWriters; ++t) {
    threads.emplace_back([&, t] {
      // Writer t takes pieces t, t + 4, t + 8 and so on, so no two writers touch the same bytes.
      for (PRUint64 piece = t; piece < pieces; piece += kWriters) {
        const PRUint64 offset = piece * kPiece;
        const PRUint64 length = std::min(kPiece, kTotal - offset);
        // The bytes go in before their range is marked, because the reader compares whatever is
        // validated. A failing ASSERT would leave the lambda before the count drops, and the saver
        // and the reader would loop forever.
        EXPECT_EQ(cachetest::WriteAt(folder, offset, data.substr(offset, length)), NS_OK);
        EXPECT_EQ(map->SetState(0, 0, offset, length, ovIDataValidity::STATE_VALIDATED), NS_OK);
      }
      --writing;
    });
  }
  // Saves the map while the writers go on: each save syncs the files'
  // data first, through caches whose streams are being opened meanwhile.
  std::atomic<int> saves{0};
  threads.emplace_back([&] {
    // The body runs once even if the writers are already done, so at least one save is made.
    do {
      EXPECT_EQ(map->Flush(), NS_OK);
      ++saves;
    } while (writing > 0);
  });
  // Reads what is validated while the writers go on.
  threads.emplace_back([&] {
    while (writing > 0) {
      for (const auto& [offset, size] : RangesIn(map, 0, kTotal, ovIDataValidity::STATE_VALIDATED)) {
        // Only the head of each range is compared, which keeps a round short as ranges grow; the
        // whole torrent is compared after the joins.
        const PRUint64 length = std::min<PRUint64>(size, 4096);
        if (ReadRange(folder, offset, length) != data.substr(offset, length)) ++mismatches;
      }
    }
  });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, 0) << "a validated range read otherwise than written";
  EXPECT_GT(saves, 0);
  EXPECT_TRUE(ReadAll(folder) == data) << "the torrent reads otherwise than written";
  // Runs through the files' starts in the torrent: 0, 300001 and 800004.
  PRUint64 start = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    nsCOMPtr<ovIResource> local = LocalInfo(files[i].hash);
    ASSERT_TRUE(local);
    EXPECT_TRUE(cachetest::SafeRead(Property(local, "LocalPath")) == data.substr(start, files[i].size))
        << "file " << i;
    start += files[i].size;
  }
}

}  // namespace
}  // namespace torrenttest
