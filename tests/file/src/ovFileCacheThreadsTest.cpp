// File caches under threads, as transfers use them: the last ranges of a
// download validated at once on two threads complete it exactly once, a
// cache whose last reference goes while its map is telling it of a change
// is either reached whole or not at all, and a completion told under the
// map's data lock never waits on a reset of the map (an invalidation, an
// update, or a check that finds the local file changed) that waits on
// that lock.
#include <gtest/gtest.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "FileCacheFixture.h"
#include "RuntimeTestSupport.h"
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

// Completions that got past their first step.
std::atomic<int> gCompletionsRun{0};

void CountCompletion(const char* aStep) {
  if (std::strcmp(aStep, "saved") == 0) ++gCompletionsRun;
}

// A transfer validates the whole file holding the map's data lock, as a
// client that finds and claims ranges in one step does, so the cache's
// completion runs under that lock; beside it the same cache has its map
// reset again and again, by an invalidation, by an update to a local
// file, or by an update followed by a check that finds the file changed.
// A deadlock never returns: the watchdog gives up loudly instead of
// hanging the run.
TEST_F(FileCacheThreadsTest, CompletionUnderTheDataLockRacesAReset) {
  const std::string shared = mProfilePath + "/contested-own.bin";
  {
    std::ofstream out(shared, std::ios::binary);
    out << "abcdefgh";
  }
  nsCOMPtr<nsILocalFile> sharedFile;
  ASSERT_EQ(NS_NewNativeLocalFile(nsCString(shared.c_str()), PR_TRUE, getter_AddRefs(sharedFile)), NS_OK);
  // Checks that found the local file changed, and reset the map.
  std::atomic<int> checksFailed{0};
  int touches = 0;
  auto updateThenCheck = [&](ovIFileCache* aCache) {
    nsresult rv = aCache->Update(sharedFile);
    if (NS_FAILED(rv)) return rv;
    // Not the time just recorded. A transfer's write into the file may
    // set it back to the second recorded; that check then passes.
    const time_t when = (++touches % 2) ? 1000000000 : 1000000100;
    struct utimbuf times {when, when};
    if (utime(shared.c_str(), &times) != 0) return NS_ERROR_FAILURE;
    PRBool valid = PR_TRUE;
    rv = aCache->Validate(OV_FILECACHE_VALIDATE_MTIME, &valid);
    if (NS_SUCCEEDED(rv) && !valid) ++checksFailed;
    return rv;
  };
  struct Case {
    const char* title;
    std::function<nsresult(ovIFileCache*)> reset;
    bool local;      // what the reset leaves: the file local, or a download again
    bool completes;  // completions get past their first step between resets
    bool checks;     // checks of the local file reset the map during the race
  } cases[] = {
      {"invalidate", [](ovIFileCache* aCache) { return aCache->Invalidate(PR_FALSE); }, false, true, false},
      {"update to a local file", [&](ovIFileCache* aCache) { return aCache->Update(sharedFile); }, true, false,
       false},
      {"update, then a check finding the file changed", updateThenCheck, false, false, true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string name = "contested" + std::to_string(round);
    nsCOMPtr<ovIResource> file = MakeFile(name, "bin", 8, "contested-hash-0000" + std::to_string(round++));
    nsCOMPtr<ovIFileCache> cache = CacheFor(file);
    ASSERT_TRUE(cache);
    gCompletionsRun = 0;
    ovFileCache::SetCompletionStepHook(&CountCompletion);
    constexpr int kRounds = 300;
    std::atomic<bool> transferDone{false};
    std::atomic<bool> resetterDone{false};
    std::atomic<int> resets{0};
    std::thread transfer([&] {
      for (int i = 0; i < kRounds; ++i) {
        // The map of the moment: a completion or a reset drops or resets
        // the one before.
        nsCOMPtr<ovIDataValidity> validity;
        if (cache->GetValidity(getter_AddRefs(validity)) != NS_OK) {
          ADD_FAILURE() << "no map in round " << i;
          break;
        }
        // A reset may take the bytes away again before they are
        // validated; the completion then finds no download, which is no
        // fault of the race.
        WriteAt(cache, 0, "abcdefgh");
        nsCOMPtr<nsISupports> dataLock;
        EXPECT_EQ(validity->GetLockWrapper(getter_AddRefs(dataLock)), NS_OK);
        EXPECT_EQ(validity->SetState(0, 0, 0, 8, ovIDataValidity::STATE_VALIDATED), NS_OK);
      }
      transferDone = true;
    });
    std::thread resetter([&] {
      while (!transferDone.load()) {
        EXPECT_EQ(c.reset(cache), NS_OK);
        ++resets;
      }
      resetterDone = true;
    });
    if (!ovtest::WaitFor([&] { return transferDone.load() && resetterDone.load(); }, std::chrono::seconds(60))) {
      ADD_FAILURE() << "the transfer and the reset deadlocked";
      std::fprintf(stderr, "deadlock: completion under the data lock against %s\n", c.title);
      std::_Exit(1);
    }
    transfer.join();
    resetter.join();
    ovFileCache::SetCompletionStepHook(nullptr);
    EXPECT_GT(resets.load(), 0);
    // Invalidated, the file's completion ran under the data lock between
    // the resets (a local file's stops at once, before its first step).
    if (c.completes) {
      EXPECT_GT(gCompletionsRun.load(), 0);
    }
    if (c.checks) {
      EXPECT_GT(checksFailed.load(), 0);
    }

    // The cache is whole after the race. The record is read before the
    // map is set up: when a completion dropped the map as the race ended,
    // that set-up records where its new map will be saved.
    ASSERT_EQ(c.reset(cache), NS_OK);
    nsCOMPtr<ovIResource> info = LocalInfo(Property(file, "Hash"));
    if (!c.local) {
      EXPECT_NE(Property(info, "IsLocal"), "1");
      for (const char* path : {"LocalPath", "DownloadPath", "MapFilePath"}) EXPECT_EQ(Property(info, path), "") << path;
    }
    nsCOMPtr<ovIDataValidity> validity;
    ASSERT_EQ(cache->GetValidity(getter_AddRefs(validity)), NS_OK);
    PRUint64 length = 0;
    if (c.local) {
      EXPECT_EQ(Property(info, "IsLocal"), "1");
      EXPECT_EQ(Property(info, "LocalPath"), shared);
      EXPECT_EQ(Property(info, "DownloadPath"), "");
      ASSERT_EQ(validity->GetStateLength(ovIDataValidity::STATE_VALIDATED, &length), NS_OK);
      EXPECT_EQ(length, 8u);
      EXPECT_EQ(SafeRead(shared), "abcdefgh");
    } else {
      // Reset to a download, it downloads and completes as ever.
      ASSERT_EQ(validity->GetStateLength(ovIDataValidity::STATE_FREE, &length), NS_OK);
      EXPECT_EQ(length, 8u);
      ASSERT_EQ(WriteAt(cache, 0, "abcdefgh"), NS_OK);
      ASSERT_EQ(validity->SetState(0, 0, 0, 8, ovIDataValidity::STATE_VALIDATED), NS_OK);
      info = LocalInfo(Property(file, "Hash"));
      const std::string local = Property(info, "LocalPath");
      if (c.checks) {
        // A download finished during the race stays under its name when
        // the next update records the user's file instead: this one takes
        // a free name beside it.
        EXPECT_EQ(std::filesystem::path(local).parent_path(), std::filesystem::path(FinalDir()));
        EXPECT_EQ(std::filesystem::path(local).filename().string().rfind(name, 0), 0u) << local;
      } else {
        // An invalidation discards a download finished during the race.
        EXPECT_EQ(local, FinalDir() + "/" + name + ".bin");
      }
      EXPECT_EQ(SafeRead(local), "abcdefgh");
    }
    cache->Terminate();
  }
}

// The sequence the race can end on, in order: a completion drops the map,
// an update records the user's file, a check finds it changed. The record
// is a download again with no paths; the next set-up starts a new map and
// records where it will be saved.
TEST_F(FileCacheThreadsTest, ACheckAfterACompletionAndAnUpdateStartsAFreshDownload) {
  const std::string shared = mProfilePath + "/finished-own.bin";
  {
    std::ofstream out(shared, std::ios::binary);
    out << "abcdefgh";
  }
  nsCOMPtr<nsILocalFile> sharedFile;
  ASSERT_EQ(NS_NewNativeLocalFile(nsCString(shared.c_str()), PR_TRUE, getter_AddRefs(sharedFile)), NS_OK);
  nsCOMPtr<ovIResource> file = MakeFile("finished", "bin", 8, "finished-hash-00001");
  nsCOMPtr<ovIFileCache> cache = CacheFor(file);
  ASSERT_TRUE(cache);
  nsCOMPtr<ovIDataValidity> validity;
  ASSERT_EQ(cache->GetValidity(getter_AddRefs(validity)), NS_OK);
  ASSERT_EQ(WriteAt(cache, 0, "abcdefgh"), NS_OK);
  ASSERT_EQ(validity->SetState(0, 0, 0, 8, ovIDataValidity::STATE_VALIDATED), NS_OK);
  ASSERT_EQ(Property(LocalInfo(Property(file, "Hash")), "IsLocal"), "1");
  ASSERT_EQ(cache->Update(sharedFile), NS_OK);
  struct utimbuf times {1000000000, 1000000000};
  ASSERT_EQ(utime(shared.c_str(), &times), 0);
  PRBool valid = PR_TRUE;
  ASSERT_EQ(cache->Validate(OV_FILECACHE_VALIDATE_MTIME, &valid), NS_OK);
  EXPECT_FALSE(valid);
  nsCOMPtr<ovIResource> info = LocalInfo(Property(file, "Hash"));
  EXPECT_NE(Property(info, "IsLocal"), "1");
  for (const char* path : {"LocalPath", "DownloadPath", "MapFilePath"}) EXPECT_EQ(Property(info, path), "") << path;
  nsCOMPtr<ovIDataValidity> fresh;
  ASSERT_EQ(cache->GetValidity(getter_AddRefs(fresh)), NS_OK);
  PRUint64 length = 0;
  ASSERT_EQ(fresh->GetStateLength(ovIDataValidity::STATE_FREE, &length), NS_OK);
  EXPECT_EQ(length, 8u);
  info = LocalInfo(Property(file, "Hash"));
  const std::filesystem::path map(Property(info, "MapFilePath"));
  EXPECT_EQ(map.extension(), ".ovavail");
  EXPECT_FALSE(std::filesystem::exists(map)) << "a new map, not a saved one";
  cache->Terminate();
}

}  // namespace
}  // namespace cachetest
