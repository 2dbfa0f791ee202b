// The round-trip estimate from header time stamps and echoes, and the
// retransmission time-out it yields and backs off.
#include <gtest/gtest.h>

#include <vector>

#include "p2p/mfp/engine/ovMFPRoundTrip.h"

namespace {

// A stamp is the clock divided by 4 and cut to 16 bits: 7 gives 1, and 4 * 65536 + 40 gives 65546,
// of which 10 remains. Echo adds the elapsed time, also divided by 4, to a stamp: 100 + 403 / 4 is
// 200.
TEST(MFPRoundTrip, StampsAndEchoesInUnitsOfFourMilliseconds) {
  EXPECT_EQ(ovMFPRoundTrip::TimeStamp(0), 0);
  EXPECT_EQ(ovMFPRoundTrip::TimeStamp(7), 1);
  EXPECT_EQ(ovMFPRoundTrip::TimeStamp(4 * 65536 + 40), 10) << "low 16 bits";
  EXPECT_EQ(ovMFPRoundTrip::TimeStamp(0xFFFFFFFFu), 0xFFFF);
  EXPECT_EQ(ovMFPRoundTrip::Echo(100, 403), 200);
  EXPECT_EQ(ovMFPRoundTrip::Echo(0xFFFF, 8), 1) << "wraps";
}

// The first sample becomes the average and half of it the variance. Later ones weigh 1/8 and 1/4,
// measured from the old average: 800 after 400 gives (7 * 400 + 800) / 8 = 450 and (3 * 200 + 400)
// / 4 = 250, hence 450 + 4 * 250 + 1 = 1451.
TEST(MFPRoundTrip, SmoothsSamplesIntoTheTimeout) {
  struct Step {
    uint32_t sampleMs;  // now - echo, before the division by 4
    uint32_t smoothed, variance, computed, retransmit;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"first sample", {{400, 400, 200, 1201, 1201}}},
      {"a zero sample still gives 1 ms", {{0, 1, 0, 2, 1000}}},
      {"later samples", {{400, 400, 200, 1201, 1201}, {800, 450, 250, 1451, 1451}, {40, 398, 290, 1559, 1559}}},
      {"short trips keep the 1000 ms floor", {{8, 8, 4, 25, 1000}, {8, 8, 3, 21, 1000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ovMFPRoundTrip rtt;
    uint32_t now = 1000000;
    for (const Step& s : c.steps) {
      now += 5000;
      ASSERT_TRUE(rtt.Sample(now, ovMFPRoundTrip::TimeStamp(now - s.sampleMs)));
      EXPECT_EQ(rtt.Smoothed(), s.smoothed);
      EXPECT_EQ(rtt.Variance(), s.variance);
      EXPECT_EQ(rtt.ComputedTimeout(), s.computed);
      EXPECT_EQ(rtt.RetransmitTimeout(), s.retransmit);
    }
  }
}

TEST(MFPRoundTrip, IgnoresEchoesFromTheFuture) {
  ovMFPRoundTrip rtt;
  uint32_t now = 400000;
  uint16_t stamp = ovMFPRoundTrip::TimeStamp(now);
  EXPECT_FALSE(rtt.Sample(now, uint16_t(stamp - 32700))) << "a difference of 32700 lies in the future";
  EXPECT_FALSE(rtt.Sample(now, uint16_t(stamp + 1)));
  // Refused echoes leave the starting values alone, so the next accepted one still counts as a
  // first sample.
  EXPECT_EQ(rtt.Smoothed(), 200u);
  EXPECT_EQ(rtt.RetransmitTimeout(), 3000u);
  EXPECT_TRUE(rtt.Sample(now, uint16_t(stamp - 32699)));
  EXPECT_EQ(rtt.Smoothed(), 32699u * 4);
  // Across the 16-bit wrap of the stamps.
  ovMFPRoundTrip wrapped;
  // The clock's stamp is 65538 cut to 2, and 2 - 0xFFFE is 4 in 16 bits, or 16 ms.
  EXPECT_TRUE(wrapped.Sample(4 * 65536 + 8, 0xFFFE));
  EXPECT_EQ(wrapped.Smoothed(), 16u);
}

TEST(MFPRoundTrip, BacksOffByTheSquareRootOfTwoUpToItsCeiling) {
  ovMFPRoundTrip rtt;
  std::vector<uint32_t> timeouts;
  for (int i = 0; i < 6; ++i) {
    rtt.Backoff();
    timeouts.push_back(rtt.RetransmitTimeout());
  }
  // Each step starts from the last rounded result: 4243 times the root is about 6000.5 and gives
  // 6001, where two unrounded steps from 3000 would give 6000.
  EXPECT_EQ(timeouts, (std::vector<uint32_t>{4243, 6001, 8487, 10000, 10000, 10000}));
  // A computed time-out above 10000 is the ceiling instead.
  ovMFPRoundTrip slow;
  uint32_t now = 100000;
  ASSERT_TRUE(slow.Sample(now, ovMFPRoundTrip::TimeStamp(now - 8000)));
  EXPECT_EQ(slow.ComputedTimeout(), 8000u + 4 * 4000 + 1);
  slow.Backoff();
  // The limit of 10000 bounds the growth by Backoff, not the computed value, which stays at 24001
  // here.
  EXPECT_EQ(slow.RetransmitTimeout(), 24001u) << "already at the ceiling";
  slow.Reset();
  EXPECT_EQ(slow.Smoothed(), 200u);
  EXPECT_EQ(slow.Variance(), 0u);
  EXPECT_EQ(slow.ComputedTimeout(), 3000u);
  EXPECT_EQ(slow.RetransmitTimeout(), 3000u);
}

}  // namespace
