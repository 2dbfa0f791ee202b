// The two value types callers share across threads: the int map of
// demand, raised and lowered over ranges by several threads while others
// take flat snapshots, and transfer statistics fed by one thread while
// others read rates and totals.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "BTTestSupport.h"
#include "bittorrent/src/ovBTIntMap.h"
#include "bittorrent/src/ovBTStatistics.h"
#include "ovIBTBitmap.h"

namespace {

constexpr int kThreads = 4;
constexpr int kRounds = 2000;
constexpr PRUint32 kSize = 64;

TEST(BTThreads, RangesFromManyThreadsAddUpAndSnapshotsAreWhole) {
  nsRefPtr<ovBTIntMap> map = new ovBTIntMap();
  ASSERT_EQ(map->Init(kSize), NS_OK);
  std::atomic<bool> go{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      PRUint32 start = PRUint32(t * 8);
      for (int i = 0; i < kRounds; ++i) {
        // Every range is raised, then lowered again but for one count.
        EXPECT_EQ(map->IncrementRange(start, kSize - 1), NS_OK);
        EXPECT_EQ(map->IncrementRange(start, kSize - 1), NS_OK);
        EXPECT_EQ(map->DecrementRange(start, kSize - 1), NS_OK);
      }
    });
  }
  // A snapshot sees each range change whole or not at all: a chunk at or
  // above a thread's start is never behind one below it.
  threads.emplace_back([&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < kRounds / 4; ++i) {
      nsCOMPtr<ovIBTBitmap> flat;
      ASSERT_EQ(map->GetFlatBitmap(1, 0xFFFFFFFFu, getter_AddRefs(flat)), NS_OK);
      PRBool previous = PR_FALSE;
      for (PRUint32 c = 0; c < kSize; ++c) {
        PRBool valid = PR_FALSE;
        ASSERT_EQ(flat->IsChunkValid(c, &valid), NS_OK);
        if (previous && !valid) ++torn;
        previous = valid;
      }
    }
  });
  go = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(torn.load(), 0);
  for (PRUint32 c = 0; c < kSize; ++c) {
    PRUint32 value = 0;
    ASSERT_EQ(map->GetValue(c, &value), NS_OK);
    PRUint32 covering = std::min<PRUint32>(c / 8 + 1, kThreads);
    EXPECT_EQ(value, covering * kRounds) << c;
  }
}

TEST(BTThreads, StatisticsReadWhileFedGiveExactTotalsAfterward) {
  nsRefPtr<ovBTStatistics> stats = new ovBTStatistics();
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < kThreads; ++t) {
    readers.emplace_back([&] {
      PRUint64 last = 0;
      while (!done.load()) {
        PRUint32 rate = 0;
        PRUint64 total = 0;
        EXPECT_EQ(stats->GetRate(3, 0, 0, &rate), NS_OK);
        EXPECT_EQ(stats->GetTotal(2, &total), NS_OK);
        // Totals only grow.
        EXPECT_GE(total, last);
        last = total;
      }
    });
  }
  const int samples = 20000;
  for (int i = 0; i < samples; ++i) ASSERT_EQ(stats->AddData(PRTime(i / 100) * PR_USEC_PER_SEC, 3, 1), NS_OK);
  done = true;
  for (auto& reader : readers) reader.join();
  PRUint64 payload = 0, overhead = 0;
  ASSERT_EQ(stats->GetTotal(2, &payload), NS_OK);
  ASSERT_EQ(stats->GetTotal(1, &overhead), NS_OK);
  EXPECT_EQ(payload, 3u * samples);
  EXPECT_EQ(overhead, 1u * samples);
  // Ten seconds of a hundred samples each at the end.
  EXPECT_EQ(stats->Samples().size(), 10u);
  PRUint32 rate = 0;
  ASSERT_EQ(stats->GetRate(10, 2, 0, &rate), NS_OK);
  EXPECT_EQ(rate, 300u);
}

}  // namespace
