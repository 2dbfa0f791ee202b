// The torrent context's rules as tables: bytes still to validate, the
// ratio, the pipelining depth, the tick's jobs and the status time-outs.
#include <gtest/gtest.h>

#include "bittorrent/src/ovTorrentContextRules.h"
#include "ovIDataProtocolRegistrar.h"

namespace {

using Rules = ovTorrentContextRules;

TEST(TorrentContextRules, DataToDownloadCountsTheLastChunkWithItsLength) {
  // 1,000,000 bytes in 262,144-byte chunks: 4 chunks, the last 213,568.
  struct Case {
    PRUint32 mValid;
    bool mLastValid;
    PRUint64 mLeft;
  };
  // The last chunk is counted with its own length: three valid without it leave 1,000,000 - 3 *
  // 262,144 = 213,568, while one valid that is the last leaves three whole chunks, 786,432.
  const Case cases[] = {{4, true, 0}, {3, false, 213568}, {1, true, 786432}, {0, false, 1000000}, {2, true, 524288}};
  for (const Case& c : cases) {
    // Starts at 1 so that an expected 0 must have been written by the call.
    PRUint64 left = 1;
    ASSERT_EQ(Rules::DataToDownload(1000000, 262144, c.mValid, 4, c.mLastValid, &left), NS_OK);
    EXPECT_EQ(left, c.mLeft) << c.mValid << " valid, last " << c.mLastValid;
  }
  PRUint64 left = 0;
  // A chunk count of 0 is an error, not "nothing left".
  EXPECT_EQ(Rules::DataToDownload(1000000, 262144, 0, 0, false, &left), NS_ERROR_UNEXPECTED);
  // A bitmap that claims more than the torrent holds gives 0, not a wrap.
  ASSERT_EQ(Rules::DataToDownload(1000000, 262144, 5, 4, false, &left), NS_OK);
  EXPECT_EQ(left, 0u);
  // The largest torrent the metainfo check lets through: 2^21 chunks of
  // 64 MiB, the last one byte long.
  const PRUint64 piece = 64ull << 20, chunks = 1ull << 21, total = (chunks - 1) * piece + 1;
  // The total is about 2^47 bytes, so the product of count and chunk length has to be taken in 64
  // bits.
  ASSERT_EQ(Rules::DataToDownload(total, piece, PRUint32(chunks - 1), PRUint32(chunks), false, &left), NS_OK);
  EXPECT_EQ(left, 1u);
}

TEST(TorrentContextRules, RatioInPercentOverDownloadedOrTheSize) {
  // With nothing downloaded the size divides: 300 * 100 / 1000 = 30. Otherwise the downloaded
  // bytes do: 300 * 100 / 150 = 200. If both are 0 the ratio is 0, and fractions are cut off.
  EXPECT_EQ(Rules::Ratio(300, 0, 1000), 30);
  EXPECT_EQ(Rules::Ratio(300, 150, 1000), 200);
  EXPECT_EQ(Rules::Ratio(300, 0, 0), 0);
  EXPECT_EQ(Rules::Ratio(0, 0, 1000), 0);
  EXPECT_EQ(Rules::Ratio(1, 3, 1000), 33);
}

TEST(TorrentContextRules, PipelineDepthIsWhatThePeerSendsInThirtySeconds) {
  // The rows fit rate * 30 / 16384, rounded down and held between 1 and 10: 1092 * 30 = 32,760 is
  // just under two blocks, 1093 * 30 = 32,790 just over. The rate 2^31 needs a 64-bit product,
  // since in 32 bits it wraps to 0 and the depth would come out as 1.
  const struct {
    PRUint32 mRate;
    PRUint32 mDepth;
  } cases[] = {{0, 1}, {1092, 1}, {1093, 2}, {1638, 2}, {1639, 3}, {5461, 9}, {5462, 10}, {1u << 31, 10},
               {0xFFFFFFFFu, 10}};
  for (const auto& c : cases) EXPECT_EQ(Rules::PipelineDepth(c.mRate), c.mDepth) << c.mRate;
}

TEST(TorrentContextRules, TickJobsRunOnTheir24th9th10thAnd7thTick) {
  // The counters belong to the caller and must outlive the loop, as Tick keeps its place in them
  // from one call to the next.
  Rules::TickCounters counters;
  std::vector<int> stats, peers, choker, chunks;
  for (int tick = 1; tick <= 70; ++tick) {
    Rules::TickJobs jobs = Rules::Tick(counters);
    if (jobs.mUpdateStatistics) stats.push_back(tick);
    if (jobs.mPeersMaintenance) peers.push_back(tick);
    if (jobs.mChoker) choker.push_back(tick);
    if (jobs.mChunkMaintenance) chunks.push_back(tick);
  }
  // The next statistics tick would be the 72nd, past the end of the loop. Jobs may share a tick,
  // as peers and chunks do on the 63rd.
  EXPECT_EQ(stats, (std::vector<int>{24, 48}));
  EXPECT_EQ(peers, (std::vector<int>{9, 18, 27, 36, 45, 54, 63}));
  EXPECT_EQ(choker, (std::vector<int>{10, 20, 30, 40, 50, 60, 70}));
  EXPECT_EQ(chunks, (std::vector<int>{7, 14, 21, 28, 35, 42, 49, 56, 63, 70}));
}

TEST(TorrentContextRules, StatusTimeOutTable) {
  // Far enough from zero that the longest idle time below, 10,000 s, still gives a positive time.
  const PRTime now = 100000 * PR_USEC_PER_SEC;
  auto ago = [&](PRInt64 aSeconds) { return now - aSeconds * PR_USEC_PER_SEC; };
  struct Case {
    const char* mName;
    bool mProduct;
    PRUint8 mOutcome;
    bool mPeers;
    bool mFlowing;
    bool mSeeder;
    PRTime mLast;
    nsresult mStatus;
  };
  // The idle rows lie on both sides of a limit: 40 s for a product torrent with peers, 1 s
  // without, 300 s for a public one with a peer, 420 s after a failed tracker. Flowing data and
  // the seeder role win over them all.
  const Case cases[] = {
      {"product, no answer yet, long idle", true, 0, true, false, false, ago(10000), OV_DOWNLOAD_CONNECTING},
      {"product, peers, idle 39 s", true, 1, true, false, false, ago(39), OV_DOWNLOAD_CONNECTING},
      {"product, peers, idle 41 s", true, 1, true, false, false, ago(41), OV_DOWNLOAD_NOSOURCES},
      {"product, no peer, idle 2 s", true, 2, false, false, false, ago(2), OV_DOWNLOAD_NOSOURCES},
      {"product, no peer, idle 0 s", true, 3, false, false, false, now, OV_DOWNLOAD_FINDINGSOURCES},
      {"public, no answer yet", false, 0, false, false, false, ago(10000), OV_DOWNLOAD_FINDINGSOURCES},
      {"public, a peer, idle 299 s", false, 1, true, false, false, ago(299), OV_DOWNLOAD_CONNECTING},
      {"public, a peer, idle 301 s", false, 1, true, false, false, ago(301), OV_DOWNLOAD_NOSOURCES},
      {"public, tracker failed, idle 419 s", false, 2, false, false, false, ago(419), OV_DOWNLOAD_FINDINGSOURCES},
      {"public, tracker failed, idle 421 s", false, 2, false, false, false, ago(421), OV_DOWNLOAD_NOSOURCES},
      {"public, tracker refused", false, 3, false, false, false, now, OV_DOWNLOAD_NOSOURCES},
      {"public, tracker refused, data flows", false, 3, true, true, false, ago(1000), OV_DOWNLOAD_DOWNLOADING},
      {"public, data flows after long idle", false, 1, true, true, false, ago(1000), OV_DOWNLOAD_DOWNLOADING},
      {"seeder, tracker refused", false, 3, true, false, true, ago(1000), OV_DOWNLOAD_SUSPENDED},
      {"seeder, product, idle", true, 1, true, false, true, ago(1000), OV_DOWNLOAD_SUSPENDED},
  };
  for (const Case& c : cases) {
    Rules::StatusInput input{OV_DOWNLOAD_SUSPENDED, true, c.mFlowing, c.mPeers, c.mSeeder, c.mProduct,
                             c.mOutcome, c.mLast, now};
    bool changed = false;
    nsresult status = NS_OK;
    PRTime last = 0;
    Rules::UpdateStatus(input, &changed, &status, &last);
    // True in the seeder rows too, where the status was already suspended: with the region marked
    // as grown, it says that the status was worked out again.
    EXPECT_TRUE(changed) << c.mName;
    EXPECT_EQ(status, c.mStatus) << c.mName;
    // Only flowing data moves the time of the last activity; otherwise it is handed back as it
    // came in.
    EXPECT_EQ(last, c.mFlowing ? now : c.mLast) << c.mName;
  }
  // Already "no sources", nothing grew and nothing flows: left alone.
  Rules::StatusInput idle{OV_DOWNLOAD_NOSOURCES, false, false, true, false, false, 1, ago(10), now};
  // Preset to the opposite of what is expected, so the call must write it.
  bool changed = true;
  nsresult status = NS_OK;
  PRTime last = 0;
  Rules::UpdateStatus(idle, &changed, &status, &last);
  EXPECT_FALSE(changed);
  EXPECT_EQ(status, OV_DOWNLOAD_NOSOURCES);
  // The region grew: looked at again (a peer, idle 10 s: connecting).
  idle.mRegionChanged = true;
  Rules::UpdateStatus(idle, &changed, &status, &last);
  EXPECT_TRUE(changed);
  EXPECT_EQ(status, OV_DOWNLOAD_CONNECTING);
}

}  // namespace
