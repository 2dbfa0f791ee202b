// The speed meter on a clock the test moves by hand.
#include <gtest/gtest.h>

#include "core/src/ovIntervalClock.h"
#include "network/throttle/src/ovSpeedMeter.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "ovModuleTestSupport.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

PRUint32 gNowMs = 0;
PRIntervalTime FakeNow() { return PR_MillisecondsToInterval(gNowMs); }

class SpeedMeterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gNowMs = 1000;
    mPrevious = ovIntervalClock::SetSource(&FakeNow);
    mMeter = new ovSpeedMeter();
  }
  void TearDown() override { ovIntervalClock::SetSource(mPrevious); }
  // Moves the clock and adds; the result of AddBytes.
  nsresult At(PRUint32 aAfterMs, PRInt64 aValue, PRUint16 aKind = OV_SPEEDMETER_INCREMENT) {
    gNowMs += aAfterMs;
    return mMeter->AddBytes(aValue, aKind);
  }
  ovIntervalClock::Source mPrevious = nullptr;
  nsCOMPtr<ovSpeedMeter> mMeter;
};

TEST_F(SpeedMeterTest, NotAvailableUntilSixSamples) {
  PRUint64 speed = 0;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(At(100, 100), NS_OK);
    EXPECT_EQ(mMeter->GetSpeed(&speed), nsresult(0x80040111)) << i;
  }
  ASSERT_EQ(At(100, 100), NS_OK);
  EXPECT_EQ(mMeter->GetSpeed(&speed), NS_OK);
  EXPECT_GT(speed, 0u);
  // The contract gives the same meter.
  nsCOMPtr<ovISpeedMeter> made = do_CreateInstance(OV_SPEEDMETER_CONTRACTID);
  EXPECT_TRUE(made);
}

TEST_F(SpeedMeterTest, RateAndTimeToTransfer) {
  // Window long enough that no period closes: samples 1000 B/500 ms and
  // 3000 B/1500 ms among zero-byte ones keep the sums exact.
  mMeter->SetWindow(100000);
  mMeter->SetMinSamples(1);
  ASSERT_EQ(At(500, 1000, OV_SPEEDMETER_GROWING_TOTAL), NS_OK);
  ASSERT_EQ(At(1000, 3000, OV_SPEEDMETER_GROWING_TOTAL), NS_OK);
  PRUint64 speed = 0;
  ASSERT_EQ(mMeter->GetSpeed(&speed), NS_OK);
  EXPECT_EQ(speed, 2000u);
  PRUint32 ms = 0;
  ASSERT_EQ(mMeter->GetTimeToTransfer(1000000, &ms), NS_OK);
  EXPECT_EQ(ms, 500000u);
  // Long estimates saturate instead of wrapping to their low 32 bits.
  ASSERT_EQ(mMeter->GetTimeToTransfer(PRUint64(1) << 40, &ms), NS_OK);
  EXPECT_EQ(ms, 0xFFFFFFFFu);
  ASSERT_EQ(mMeter->GetTimeToTransfer(~PRUint64(0), &ms), NS_OK);
  EXPECT_EQ(ms, 0xFFFFFFFFu);
}

TEST_F(SpeedMeterTest, KindsAndArguments) {
  const struct {
    const char* name;
    PRInt64 start;
    PRUint32 after;
    PRInt64 value;
    PRUint16 kind;
    nsresult result;
  } cases[] = {
      {"growing below the base", 100, 50, 99, OV_SPEEDMETER_GROWING_TOTAL, NS_ERROR_INVALID_ARG},
      {"growing at the base", 100, 50, 100, OV_SPEEDMETER_GROWING_TOTAL, NS_OK},
      {"shrinking above the base", 100, 50, 101, OV_SPEEDMETER_SHRINKING_TOTAL, NS_ERROR_INVALID_ARG},
      {"shrinking below the base", 100, 50, 40, OV_SPEEDMETER_SHRINKING_TOTAL, NS_OK},
      {"unknown kind 0", 0, 50, 1, 0, NS_ERROR_INVALID_ARG},
      {"unknown kind 4", 0, 50, 1, 4, NS_ERROR_INVALID_ARG},
      // Within the first window/1000 ms nothing is looked at, not even the kind.
      {"too early, bad kind", 0, 5, 1, 9, NS_OK},
      {"too early, below base", 100, 9, 1, OV_SPEEDMETER_GROWING_TOTAL, NS_OK},
  };
  for (const auto& c : cases) {
    nsCOMPtr<ovSpeedMeter> meter = new ovSpeedMeter();
    meter->SetMinSamples(0);
    meter->Reset(c.start);
    gNowMs += c.after;
    EXPECT_EQ(meter->AddBytes(c.value, c.kind), c.result) << c.name;
    PRUint64 speed = 0;
    // A recorded sample makes a rate (min 0); a refused or early one does not.
    bool recorded = c.result == NS_OK && c.after >= 10;
    EXPECT_EQ(NS_SUCCEEDED(meter->GetSpeed(&speed)), recorded) << c.name;
  }
  EXPECT_EQ(mMeter->GetSpeed(nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(mMeter->GetTimeToTransfer(1, nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(mMeter->GetWindow(nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(mMeter->GetMinSamples(nullptr), NS_ERROR_INVALID_ARG);
  PRInt32 value = 0;
  mMeter->GetWindow(&value);
  EXPECT_EQ(value, 10000);
  mMeter->GetMinSamples(&value);
  EXPECT_EQ(value, 5);
}

TEST_F(SpeedMeterTest, ShrinkingTotalMeasuresWhatIsGone) {
  mMeter->SetWindow(100000);
  mMeter->SetMinSamples(0);
  mMeter->Reset(10000);
  ASSERT_EQ(At(1000, 8000, OV_SPEEDMETER_SHRINKING_TOTAL), NS_OK);
  PRUint64 speed = 0;
  ASSERT_EQ(mMeter->GetSpeed(&speed), NS_OK);
  EXPECT_EQ(speed, 2000u);
  // A zero rate has no time to transfer.
  nsCOMPtr<ovSpeedMeter> idle = new ovSpeedMeter();
  idle->SetMinSamples(0);
  gNowMs += 100;
  ASSERT_EQ(idle->AddBytes(0, OV_SPEEDMETER_INCREMENT), NS_OK);
  PRUint32 ms = 0;
  EXPECT_EQ(idle->GetTimeToTransfer(10, &ms), NS_ERROR_NOT_AVAILABLE);
}

TEST_F(SpeedMeterTest, OldSamplesDropButNotBelowTheMinimum) {
  mMeter->SetWindow(10000);
  mMeter->SetMinSamples(5);
  // Six samples 100 ms apart, then a long silence: every sample is old, yet
  // five stay beside the new one, so the rate stays available.
  for (int i = 0; i < 6; ++i) ASSERT_EQ(At(100, 100), NS_OK);
  ASSERT_EQ(At(20000, 0), NS_OK);
  PRUint64 speed = 0;
  EXPECT_EQ(mMeter->GetSpeed(&speed), NS_OK);

  // Young samples are trimmed past 100. Samples hold the period's running
  // count: sample i (20 ms apart) holds 0 up to i = 50, then (i - 50) * 1000.
  // The last 101 (i = 50..150) give 5050000 B over 202000 ms = 25000 B/s;
  // all 150 would give 22295.
  nsCOMPtr<ovSpeedMeter> busy = new ovSpeedMeter();
  busy->SetWindow(100000);
  busy->SetMinSamples(0);
  for (int i = 1; i <= 150; ++i) {
    gNowMs += 20;
    ASSERT_EQ(busy->AddBytes(i <= 50 ? 0 : 1000, OV_SPEEDMETER_INCREMENT), NS_OK);
  }
  ASSERT_EQ(busy->GetSpeed(&speed), NS_OK);
  EXPECT_EQ(speed, 25000u);
}

}  // namespace
