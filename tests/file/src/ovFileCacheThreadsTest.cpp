// File caches under threads, as transfers use them: the last ranges of a
// download validated at once on two threads complete it exactly once, and
// a cache whose last reference goes while its map is telling it of a
// change is either reached whole or not at all.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "FileCacheFixture.h"
#include "nsComponentManagerUtils.h"
#include "nsIOutputStream.h"
#include "ovIDataValidity.h"

namespace cachetest {
namespace {

using FileCacheThreadsTest = FileCacheTest;

TEST_F(FileCacheThreadsTest, TwoLastRangesValidatedAtOnceCompleteOnce) {
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const std::string name = "race" + std::to_string(round);
    nsCOMPtr<ovIResource> file = MakeFile(name, "bin", 8, "race-hash-" + std::to_string(1000 + round));
    nsCOMPtr<ovIFileCache> cache = CacheFor(file);
    ASSERT_TRUE(cache);
    nsCOMPtr<ovIDataValidity> validity;
    ASSERT_EQ(cache->SetValidityMapFile(getter_AddRefs(validity)), NS_OK);
    std::atomic<int> ready{0};
    auto transfer = [&](PRUint64 aOffset, const char* aBytes) {
      EXPECT_EQ(WriteAt(cache, aOffset, aBytes), NS_OK);
      ++ready;
      while (ready.load() < 2) {
      }
      EXPECT_EQ(validity->SetState(0, 0, aOffset, 4, ovIDataValidity::STATE_VALIDATED), NS_OK);
    };
    std::thread first(transfer, 0, "abcd");
    std::thread second(transfer, 4, "efgh");
    first.join();
    second.join();
    const std::string local = FinalDir() + "/" + name + ".bin";
    EXPECT_EQ(Property(LocalInfo(Property(file, "Hash")), "LocalPath"), local);
    EXPECT_EQ(SafeRead(local), "abcdefgh");
    EXPECT_FALSE(std::filesystem::exists(FinalDir() + "/" + name + "-1.bin")) << "moved twice";
    cache->Terminate();
  }
}

TEST_F(FileCacheThreadsTest, TheLastReleaseRacesTheMapsNotice) {
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    nsCOMPtr<ovIResource> file = MakeFile("gone", "bin", 64, "release-hash-" + std::to_string(1000 + round));
    nsCOMPtr<ovIFileCache> cache = CacheFor(file);
    nsCOMPtr<ovIDataValidity> validity;
    ASSERT_EQ(cache->GetValidity(getter_AddRefs(validity)), NS_OK);
    std::atomic<bool> go{false};
    std::thread transfer([&] {
      while (!go.load()) {
      }
      for (PRUint64 offset = 0; offset < 64; offset += 8)
        EXPECT_EQ(validity->SetState(0, 0, offset, 8, ovIDataValidity::STATE_HOOKED), NS_OK);
    });
    go = true;
    cache = nullptr;  // the last reference: the map holds the cache only weakly
    transfer.join();
  }
}

}  // namespace
}  // namespace cachetest
