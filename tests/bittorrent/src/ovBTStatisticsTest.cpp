// Transfer statistics on a clock the test moves: totals, the ten-second
// history and rates over it.
#include <gtest/gtest.h>

#include <vector>

#include "BTTestSupport.h"
#include "bittorrent/src/ovBTStatistics.h"

namespace {

constexpr PRTime kSecond = PR_USEC_PER_SEC;

struct Row {
  PRUint32 second, payload, overhead;
  bool operator==(const Row&) const = default;
};

std::vector<Row> History(ovBTStatistics* aStats) {
  std::vector<Row> rows;
  for (const auto& s : aStats->Samples()) rows.push_back({s.mSecond, s.mPayload, s.mOverhead});
  return rows;
}

PRUint32 Rate(ovBTStatistics* aStats, PRUint32 aInterval, PRUint32 aKind, PRUint32 aReference) {
  PRUint32 rate = 0xDEAD;
  EXPECT_EQ(aStats->GetRate(aInterval, aKind, aReference, &rate), NS_OK);
  return rate;
}

PRUint64 Total(ovBTStatistics* aStats, PRUint32 aKind) {
  PRUint64 total = 0xDEAD;
  EXPECT_EQ(aStats->GetTotal(aKind, &total), NS_OK);
  return total;
}

TEST(BTStatistics, SamplesOfOneSecondShareARecordNewestFirst) {
  nsRefPtr<ovBTStatistics> stats = new ovBTStatistics();
  ASSERT_EQ(stats->AddData(100 * kSecond, 10, 1), NS_OK);
  ASSERT_EQ(stats->AddData(100 * kSecond + 999999, 20, 2), NS_OK);
  ASSERT_EQ(stats->AddData(101 * kSecond, 5, 3), NS_OK);
  EXPECT_EQ(History(stats), (std::vector<Row>{{101, 5, 3}, {100, 30, 3}}));
  EXPECT_EQ(Rate(stats, 2, 2, 0), 17u);  // 35 / 2
  EXPECT_EQ(Rate(stats, 2, 1, 0), 3u);   // 6 / 2
  EXPECT_EQ(Rate(stats, 2, 0, 0), 20u);  // 41 / 2
  EXPECT_EQ(Rate(stats, 1, 2, 0), 5u);
  // Twenty seconds asked for, two present: still divided by twenty.
  EXPECT_EQ(Rate(stats, 20, 2, 0), 1u);
}

TEST(BTStatistics, HistoryKeepsOnlyTheTenSecondsUpToTheNewest) {
  nsRefPtr<ovBTStatistics> stats = new ovBTStatistics();
  ASSERT_EQ(stats->AddData(100 * kSecond, 7, 0), NS_OK);
  // Ten seconds older than the newest: counted, not kept.
  ASSERT_EQ(stats->AddData(90 * kSecond, 50, 4), NS_OK);
  EXPECT_EQ(History(stats), (std::vector<Row>{{100, 7, 0}}));
  EXPECT_EQ(Total(stats, 2), 57u);
  EXPECT_EQ(Total(stats, 1), 4u);
  // Older samples inside the window go in their place.
  ASSERT_EQ(stats->AddData(93 * kSecond, 1, 0), NS_OK);
  ASSERT_EQ(stats->AddData(95 * kSecond, 2, 0), NS_OK);
  EXPECT_EQ(History(stats), (std::vector<Row>{{100, 7, 0}, {95, 2, 0}, {93, 1, 0}}));
  // A new newest second pushes out what is now ten seconds behind it.
  ASSERT_EQ(stats->AddData(103 * kSecond, 3, 0), NS_OK);
  EXPECT_EQ(History(stats), (std::vector<Row>{{103, 3, 0}, {100, 7, 0}, {95, 2, 0}}));
  ASSERT_EQ(stats->AddData(110 * kSecond, 1, 0), NS_OK);
  EXPECT_EQ(History(stats), (std::vector<Row>{{110, 1, 0}, {103, 3, 0}}));
}

TEST(BTStatistics, RatesRelativeToNowFollowTheClock) {
  bttest::ManualClock clock(200 * kSecond);
  nsRefPtr<ovBTStatistics> stats = new ovBTStatistics();
  ASSERT_EQ(stats->AddData(198 * kSecond, 30, 0), NS_OK);
  ASSERT_EQ(stats->AddData(200 * kSecond, 60, 0), NS_OK);
  EXPECT_EQ(Rate(stats, 3, 2, 1), 30u);
  EXPECT_EQ(Rate(stats, 1, 2, 1), 60u);
  clock.SetSeconds(201);
  EXPECT_EQ(Rate(stats, 3, 2, 1), 20u);  // 201, 200, 199: only 200 has bytes
  EXPECT_EQ(Rate(stats, 1, 2, 1), 0u);
  // Samples newer than the reference are skipped, not summed.
  clock.SetSeconds(199);
  EXPECT_EQ(Rate(stats, 3, 2, 1), 10u);
  // Nothing for twenty seconds: no rate.
  clock.SetSeconds(220);
  EXPECT_EQ(Rate(stats, 3, 2, 1), 0u);
  EXPECT_EQ(Rate(stats, 10, 0, 1), 0u);
}

TEST(BTStatistics, InitSeedsTheTotalsAndResetClearsAll) {
  nsRefPtr<ovBTStatistics> stats = new ovBTStatistics();
  ASSERT_EQ(stats->Init(1000, 7), NS_OK);
  ASSERT_EQ(stats->AddData(5 * kSecond, 10, 2), NS_OK);
  EXPECT_EQ(Total(stats, 2), 1010u);
  EXPECT_EQ(Total(stats, 1), 9u);
  EXPECT_EQ(Total(stats, 0), 1019u);
  EXPECT_EQ(History(stats).size(), 1u);
  // Seeding again changes the totals only.
  ASSERT_EQ(stats->Init(5, 0), NS_OK);
  EXPECT_EQ(Total(stats, 0), 5u);
  EXPECT_EQ(History(stats).size(), 1u);
  ASSERT_EQ(stats->Reset(), NS_OK);
  EXPECT_EQ(Total(stats, 0), 0u);
  EXPECT_TRUE(History(stats).empty());
  EXPECT_EQ(Rate(stats, 3, 0, 0), 0u);
}

TEST(BTStatistics, BadArgumentsAreRefused) {
  nsRefPtr<ovBTStatistics> stats = new ovBTStatistics();
  PRUint32 rate = 0;
  PRUint64 total = 0;
  EXPECT_EQ(stats->GetRate(0, 0, 0, &rate), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(stats->GetRate(3, 0, 0, nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(stats->GetRate(3, 3, 0, &rate), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(stats->GetRate(3, 0, 2, &rate), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(stats->GetTotal(3, &total), NS_ERROR_UNEXPECTED);
  EXPECT_EQ(stats->GetTotal(0, nullptr), NS_ERROR_INVALID_ARG);
}

}  // namespace
