// The transfer lists' progress text from the extension's own bundles: the
// size, speed, percent and duration texts, which label each case takes and
// the order of its arguments, and that the bundles are loaded once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "RuntimeTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIComponentRegistrar.h"
#include "nsIStringBundle.h"
#include "nsServiceManagerUtils.h"
#include "ovITransferViewUtil.h"
#include "ovModuleTestSupport.h"

// Asks the component for progress texts and compares them character by character with expected
// strings, padding included. The fixture gives each of its tests a fresh, initialised instance,
// and its Text helper turns two byte counts, a speed and a time in milliseconds into one string.
// The two tests outside the fixture create their own instance, because they look at the state
// before Init and at what Init loads. The last one puts a counting double in place of the
// process-wide string bundle service and has to restore the real one before it ends.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

constexpr PRUint64 kKiB = 1024;
constexpr PRUint64 kMiB = 1024 * kKiB;
constexpr PRUint64 kGiB = 1024 * kMiB;
constexpr PRInt32 kMinute = 60 * 1000;
constexpr PRInt32 kHour = 60 * kMinute;
// The largest PRInt32, 2147483647 ms, is a little under 25 of these days, so every multiple used
// below fits.
constexpr PRInt32 kDay = 24 * kHour;

class TransferViewUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nsresult rv;
    mUtil = do_CreateInstance(OV_TRANSFERVIEWUTIL_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);
    ASSERT_EQ(mUtil->Init(), NS_OK);
  }
  std::string Text(PRUint64 aDone, PRUint64 aTotal, PRInt64 aSpeed, PRInt32 aTimeLeft) {
    // The out string starts non-empty, so a formatter that appended to it or left it alone would
    // fail the comparison.
    nsCString text("stale");
    EXPECT_EQ(mUtil->FormatProgressText(aDone, aTotal, aSpeed, aTimeLeft, text), NS_OK);
    return text.get();
  }
  nsCOMPtr<ovITransferViewUtil> mUtil;
};

// Known speed, unknown time: done, total, speed and percent, the form the
// console prints.
TEST_F(TransferViewUtilTest, SizesAreBytesBelowAKilobyteThenPaddedKilobytesAndMegabytes) {
  struct Case {
    PRUint64 count;
    const char* text;
  };
  // 1048575 is one byte short of a megabyte: it stays in KB and rounds to 1024.0, so the unit
  // follows the byte count and not the rounded number. Numbers with a decimal are padded to five
  // characters; longer ones such as 1024.0 are not cut. MB is the largest unit.
  const Case cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "  1.0 KB"},
      {1536, "  1.5 KB"},
      {1048575, "1024.0 KB"},
      {kMiB, "  1.0 MB"},
      {kMiB + kMiB / 2, "  1.5 MB"},
      {34 * kMiB + kMiB / 2, " 34.5 MB"},
      {4 * kGiB, "4096.0 MB"},  // only the high word set
      {5 * kGiB, "5120.0 MB"},
  };
  for (const Case& c : cases) {
    const std::string size = c.text;
    EXPECT_EQ(Text(c.count, c.count, 1, 0), size + " of " + size + ", 1 B/sec (" + (c.count ? "100" : "0") + "%)")
        << c.count;
    // The same size is now formatted as a speed. Zero is left out because it means an unknown
    // speed and prints no rate.
    if (c.count) {
      EXPECT_EQ(Text(0, 1, PRInt64(c.count), 0), "0 B of 1 B, " + size + "/sec (0%)") << c.count;
    }
  }
}

TEST_F(TransferViewUtilTest, ThePercentIsTruncatedAndZeroForAnEmptyTotal) {
  struct Case {
    PRUint64 done, total;
    const char* percent;
  };
  // 2 of 3 is 66.7 percent and gives 66. 5 of 0 must give 0 and not divide. The last row fails if
  // counts are cut to 32 bits: 5 GiB would become 1 GiB, and 20 percent would read as 100.
  const Case cases[] = {
      {0, 0, "0"},          {5, 0, "0"},        {999, 1000, "99"}, {1, 3, "33"}, {2, 3, "66"},
      {5 * kGiB, 5 * kGiB, "100"}, {kGiB, 5 * kGiB, "20"},
  };
  for (const Case& c : cases) {
    const std::string text = Text(c.done, c.total, 2048, 0);
    EXPECT_NE(text.find(std::string("  2.0 KB/sec (") + c.percent + "%)"), std::string::npos)
        << c.done << " of " << c.total << ": " << text;
  }
}

TEST_F(TransferViewUtilTest, TimeLeftIsWholeDaysHoursMinutesOrSecondsWithTheirWord) {
  struct Case {
    PRInt32 ms;
    const char* duration;
  };
  // 1 ms is a known time and prints "0 sec", while 0 ms would drop the duration. Just the largest
  // unit is shown, so 90 minutes is "1 hour", and "min" has no plural form.
  const Case cases[] = {
      {1, "0 sec"},           {999, "0 sec"},          {1999, "1 sec"},          {2000, "2 secs"},
      {59999, "59 secs"},     {kMinute, "1 min"},      {59 * kMinute, "59 min"}, {kHour, "1 hour"},
      {90 * kMinute, "1 hour"}, {2 * kHour - 1, "1 hour"}, {2 * kHour, "2 hours"}, {kDay - 1, "23 hours"},
      {kDay, "1 day"},        {2 * kDay - 1, "1 day"}, {2 * kDay, "2 days"},     {3 * kDay, "3 days"},
      {2147483647, "24 days"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(512, 1024, 2048, c.ms), std::string("512 B of   1.0 KB,   2.0 KB/sec (50%), ") + c.duration + " left")
        << c.ms;
  }
}

// Without a known speed the percent moves up to the third argument and the
// label without time left is taken, whatever the time left.
TEST_F(TransferViewUtilTest, AnUnknownSpeedTakesTheLabelWithoutTimeLeft) {
  struct Case {
    PRInt64 speed;
    PRInt32 ms;
  };
  const Case cases[] = {{0, 0}, {-1, -1}, {0, 5000}, {-1, 3 * kDay}, {PRInt64(-1) << 40, 1}};
  for (const Case& c : cases) {
    const std::string text = Text(512, 1024, c.speed, c.ms);
    // rfind with position 0 can match at the start alone, so this is a prefix test.
    EXPECT_EQ(text.rfind("512 B of   1.0 KB, 50 (", 0), 0u) << c.speed << ", " << c.ms << ": " << text;
    EXPECT_EQ(text.find("/sec"), std::string::npos) << text;
    EXPECT_EQ(text.find("left"), std::string::npos) << text;
  }
  // A known speed with an unknown time left keeps the speed third.
  for (PRInt32 ms : {0, -1, -2147483647}) EXPECT_EQ(Text(512, 1024, 2048, ms), "512 B of   1.0 KB,   2.0 KB/sec (50%)");
}

TEST(TransferViewUtilBeforeInit, FormatFailsUntilTheBundlesAreLoaded) {
  nsCOMPtr<ovITransferViewUtil> util = do_CreateInstance(OV_TRANSFERVIEWUTIL_CONTRACTID);
  ASSERT_TRUE(util);
  nsCString text;
  EXPECT_EQ(util->FormatProgressText(1, 2, 3, 4, text), NS_ERROR_NOT_INITIALIZED);
  EXPECT_TRUE(text.IsEmpty());
}

// Counts the bundles opened through it and hands out the real ones.
class CountingBundles final : public nsIStringBundleService {
 public:
  NS_DECL_ISUPPORTS
  explicit CountingBundles(nsIStringBundleService* aReal) : mReal(aReal) {}
  NS_IMETHOD CreateBundle(const char* aURLSpec, nsIStringBundle** aResult) override {
    // Counted before forwarding, so a failed open counts as well.
    ++mCreated;
    return mReal->CreateBundle(aURLSpec, aResult);
  }
  NS_IMETHOD FlushBundles() override { return mReal->FlushBundles(); }
  std::atomic<int> mCreated{0};

 private:
  ~CountingBundles() = default;
  nsCOMPtr<nsIStringBundleService> mReal;
};
NS_IMPL_ISUPPORTS(CountingBundles, nsIStringBundleService)

TEST(TransferViewUtilInit, ASecondInitLoadsNothing) {
  // Fetched before the double takes over the contract ID; afterwards the same lookup would find
  // the double, which needs the real service to forward to.
  nsCOMPtr<nsIStringBundleService> real = do_GetService(NS_STRINGBUNDLE_CONTRACTID);
  ASSERT_TRUE(real);
  nsRefPtr<CountingBundles> counting = new CountingBundles(real);
  ovtest::RegisteredService registered;
  ASSERT_NO_FATAL_FAILURE(ovtest::RegisterServiceDouble(NS_STRINGBUNDLE_CONTRACTID, counting, &registered));
  nsCOMPtr<ovITransferViewUtil> util = do_CreateInstance(OV_TRANSFERVIEWUTIL_CONTRACTID);
  ASSERT_TRUE(util);
  EXPECT_EQ(util->Init(), NS_OK);
  EXPECT_EQ(counting->mCreated.load(), 2);
  EXPECT_EQ(util->Init(), NS_OK);
  EXPECT_EQ(counting->mCreated.load(), 2);
  nsCString text;
  EXPECT_EQ(util->FormatProgressText(1023, 1023, 1023, 0, text), NS_OK);
  EXPECT_EQ(text, nsCString("1023 B of 1023 B, 1023 B/sec (100%)"));
  ovtest::UnregisterServiceDouble(registered);
  nsCOMPtr<nsIComponentRegistrar> registrar;
  ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(registrar)), NS_OK);
  const nsCID realCID = NS_STRINGBUNDLESERVICE_CID;
  // A null factory registers nothing new: it points the contract ID back at the class already
  // known under this CID, so later lookups by contract ID reach the real service again.
  EXPECT_EQ(registrar->RegisterFactory(realCID, nullptr, NS_STRINGBUNDLE_CONTRACTID, nullptr), NS_OK);
}

}  // namespace
