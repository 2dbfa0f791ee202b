// The date-time formatter in the local time zone (UTC here) and the C
// locale's forms: each date selector with each time selector, one space
// between date and time, nothing for none and none, and a refusal for
// selectors outside the lists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "nsComponentManagerUtils.h"
#include "nsIDateTimeFormat.h"
#include "DirTestSupport.h"

namespace {

class nsDateTimeFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    mFormat = do_CreateInstance(NS_DATETIMEFORMAT_CONTRACTID);
    ASSERT_TRUE(mFormat);
  }
  std::string Format(nsDateFormatSelector aDate, nsTimeFormatSelector aTime, PRTime aWhen, nsresult* aRv = nullptr) {
    nsString text(u"stale");
    nsresult rv = mFormat->FormatPRTime(nullptr, aDate, aTime, aWhen, text);
    if (aRv) *aRv = rv;
    return NS_ConvertUTF16toUTF8(text).get();
  }

  ovtest::TempDir mRoot;
  ovtest::Runtime mRuntime{mRoot};
  nsCOMPtr<nsIDateTimeFormat> mFormat;
};

TEST_F(nsDateTimeFormatTest, SelectorsInTheCLocale) {
  const PRTime when = PRTime(1700000000) * PR_USEC_PER_SEC + 999999;  // Tue 2023-11-14 22:13:20.999999 UTC
  struct Case {
    nsDateFormatSelector date;
    nsTimeFormatSelector time;
    const char* text;
  };
  const Case cases[] = {
      {kDateFormatNone, kTimeFormatSeconds, "22:13:20"},
      {kDateFormatNone, kTimeFormatNoSeconds, "22:13"},
      {kDateFormatNone, kTimeFormatSecondsForce24Hour, "22:13:20"},
      {kDateFormatWeekday, kTimeFormatNone, "Tuesday"},
      {kDateFormatShort, kTimeFormatSeconds, "11/14/23 22:13:20"},
      {kDateFormatShort, kTimeFormatNone, "11/14/23"},
      {kDateFormatLong, kTimeFormatNone, "Tuesday, November 14, 2023"},
      {kDateFormatNone, kTimeFormatNone, ""},
  };
  for (const Case& c : cases) {
    nsresult rv = NS_ERROR_FAILURE;
    EXPECT_EQ(Format(c.date, c.time, when, &rv), c.text) << c.date << "/" << c.time;
    EXPECT_EQ(rv, NS_OK);
  }
  // Before the epoch a second still starts at its first microsecond.
  EXPECT_EQ(Format(kDateFormatShort, kTimeFormatSeconds, -1), "12/31/69 23:59:59");
}

TEST_F(nsDateTimeFormatTest, UnknownSelectorsAreRefused) {
  nsresult rv = NS_OK;
  Format(nsDateFormatSelector(9), kTimeFormatNone, 0, &rv);
  EXPECT_EQ(rv, NS_ERROR_ILLEGAL_VALUE);
  Format(kDateFormatNone, nsTimeFormatSelector(-1), 0, &rv);
  EXPECT_EQ(rv, NS_ERROR_ILLEGAL_VALUE);
}

}  // namespace
