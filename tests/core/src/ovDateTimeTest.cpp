// The Date/Time component: its GMT breakdown, both text forms, and the
// ISO 8601 reader's zones and refusals, checked against date(1).
#include <gtest/gtest.h>

#include <string>

#include "CoreValueTestSupport.h"
#include "core/src/ovDateTime.h"

namespace {

nsCOMPtr<ovIDateTime> NewDate(PRTime aTime = 0) {
  nsCOMPtr<ovIDateTime> date = new ovDateTime();
  date->SetTime(aTime);
  return date;
}

// The result is checked with EXPECT_EQ because ASSERT_EQ returns without a value and compiles only
// in functions that return void. The same goes for Rfc().
std::string Iso(ovIDateTime* aDate) {
  nsCString text;
  EXPECT_EQ(aDate->GetISO8601String(text), NS_OK);
  return text.Storage();
}

std::string Rfc(ovIDateTime* aDate) {
  nsCString text;
  EXPECT_EQ(aDate->GetRFC822String(text), NS_OK);
  return text.Storage();
}

PRTime TimeOf(ovIDateTime* aDate) {
  PRTime t = 0;
  aDate->GetTime(&t);
  return t;
}

const PRTime kSecond = PR_USEC_PER_SEC;
// 2006-03-07T09:05:01Z
const PRTime kMarch7 = PRTime(1141722301) * kSecond;

TEST(DateTime, ANewInstanceStandsAtTheEpoch) {
  nsCOMPtr<ovIDateTime> date = new ovDateTime();
  PRInt16 year = 0;
  // Every output starts at a value other than the one expected, so a getter that writes nothing
  // fails its check. Month starts at 9, for example, because January is 0.
  PRUint8 month = 9, day = 0, dow = 0, h = 9, m = 9, s = 9;
  PRInt32 usec = 9;
  EXPECT_EQ(TimeOf(date), 0);
  date->GetYear(&year);
  date->GetMonth(&month);
  date->GetDay(&day);
  date->GetDayOfWeek(&dow);
  date->GetHours(&h);
  date->GetMinutes(&m);
  date->GetSeconds(&s);
  date->GetMicroseconds(&usec);
  EXPECT_EQ(year, 1970);
  EXPECT_EQ(month, 0);
  EXPECT_EQ(day, 1);
  EXPECT_EQ(dow, 4) << "Thursday";
  EXPECT_EQ(h + m + s + usec, 0);
  EXPECT_EQ(Iso(date), "1970-01-01T00:00:00,000Z");
  EXPECT_EQ(Rfc(date), "Thu, 01 Jan 1970 00:00:00 GMT");
}

TEST(DateTime, BreakdownOfAnInstant) {
  // 42999 microseconds are 42.999 milliseconds, one microsecond short of 43. The getter must give
  // all 42999, while the ISO text shows 042 and the RFC 822 text has no fraction.
  auto date = NewDate(kMarch7 + 42999);
  PRInt16 year = 0;
  PRUint8 month = 0, day = 0, dow = 0, h = 0, m = 0, s = 0;
  PRInt32 usec = 0;
  date->GetYear(&year);
  date->GetMonth(&month);
  date->GetDay(&day);
  date->GetDayOfWeek(&dow);
  date->GetHours(&h);
  date->GetMinutes(&m);
  date->GetSeconds(&s);
  date->GetMicroseconds(&usec);
  EXPECT_EQ(year, 2006);
  EXPECT_EQ(month, 2) << "March is 2";
  EXPECT_EQ(day, 7);
  EXPECT_EQ(dow, 2) << "Tuesday";
  EXPECT_EQ(h, 9);
  EXPECT_EQ(m, 5);
  EXPECT_EQ(s, 1);
  EXPECT_EQ(usec, 42999);
  EXPECT_EQ(Iso(date), "2006-03-07T09:05:01,042Z") << "milliseconds are cut, not rounded";
  EXPECT_EQ(Rfc(date), "Tue, 07 Mar 2006 09:05:01 GMT");
}

// Times before 1970 need division that rounds down, not toward zero. -1 lies in second -1 with
// 999999 microseconds left over, hence 23:59:59,999; -1000001 lies in second -2, hence
// 23:59:58,999. Weekdays wrap the same way: day 0 is a Thursday, 4, and day -719468 lies a whole
// number of weeks and one day before it, hence 3.
TEST(DateTime, NegativeTimesBreakDownToEarlierDates) {
  struct NegativeCase {
    PRTime time;
    const char* iso;
    PRUint8 dow;
  };
  const NegativeCase cases[] = {
      {-1, "1969-12-31T23:59:59,999Z", 3},
      {-kSecond, "1969-12-31T23:59:59,000Z", 3},
      {-1000001, "1969-12-31T23:59:58,999Z", 3},
      {PRTime(-2208988800LL) * kSecond, "1900-01-01T00:00:00,000Z", 1},
      {PRTime(-11644473600LL) * kSecond + 1000, "1601-01-01T00:00:00,001Z", 1},
      // Before year 1 too (the proleptic calendar, year 0 a leap year).
      {PRTime(-719468) * 86400 * kSecond, "   0-03-01T00:00:00,000Z", 3},
      {PRTime(-719469) * 86400 * kSecond, "   0-02-29T00:00:00,000Z", 2},
      {PRTime(-721142) * 86400 * kSecond - 1, "  -5-07-31T23:59:59,999Z", 1},
  };
  for (const auto& c : cases) {
    auto date = NewDate(c.time);
    EXPECT_EQ(Iso(date), c.iso) << c.time;
    PRUint8 dow = 99;
    date->GetDayOfWeek(&dow);
    EXPECT_EQ(dow, c.dow) << c.time;
    PRInt32 usec = -1;
    date->GetMicroseconds(&usec);
    EXPECT_GE(usec, 0);
    EXPECT_LE(usec, 999999);
  }
}

TEST(DateTime, IsoTextsThatAreRead) {
  struct ReadCase {
    const char* text;
    PRTime time;
  };
  // Without a time the text means midnight, without a zone GMT. An offset is subtracted:
  // 04:35:01-04:30 is 04:35:01 plus 4:30, hence 09:05:01. Month 15 of 2005 is March 2006, and 35
  // February 2006 is 35 - 28 = 7 March. In the last text month -4 of year -4 counts back from
  // month 0, December of year -5, to August, and day 0 is the day before the 1st: 31 July of year
  // -5.
  const ReadCase cases[] = {
      {"2006-03-07", PRTime(1141689600) * kSecond},
      {"2006-03-07T09:05:01", kMarch7},
      {"2006-03-07T09:05:01Z", kMarch7},
      {"2006-03-07T09:05:01,042Z", kMarch7 + 42000},
      // A fraction is a decimal fraction of a second, whatever its length.
      {"2006-03-07T09:05:01,5Z", kMarch7 + 500000},
      {"2006-03-07T09:05:01.25Z", kMarch7 + 250000},
      {"2006-03-07T09:05:01,123456789Z", kMarch7 + 123456},
      // Zone offsets: the text is local time at that offset.
      {"2006-03-07T10:05:01+01:00", kMarch7},
      {"2006-03-07T04:35:01-04:30", kMarch7},
      {"2006-03-07T10:05:01,042+0100", kMarch7 + 42000},
      {"2006-03-07T19:05:01+10", kMarch7},
      {"2006-03-08T00:05:01+15:00", kMarch7},
      // Fields out of range carry into the next unit.
      {"2005-15-07T09:05:01Z", kMarch7},
      {"2006-02-35T09:05:01Z", kMarch7},
      {"2006-03-07T08:65:01Z", kMarch7},
      // What the writer writes for years below 1000.
      {" 999-01-01T00:00:00,000Z", PRTime(-30641760000LL) * kSecond},
      {"  -5-08-01T00:00:00Z", PRTime(-721142) * 86400 * kSecond},
      {"-4--4-0", PRTime(-721142) * 86400 * kSecond - 86400 * kSecond},
  };
  for (const auto& c : cases) {
    // None of the texts means 12345, so a reader that reports success without storing its result
    // is caught.
    auto date = NewDate(12345);
    EXPECT_EQ(date->SetISO8601String(nsCString(c.text)), NS_OK) << c.text;
    EXPECT_EQ(TimeOf(date), c.time) << c.text;
  }
}

TEST(DateTime, RefusedTextsLeaveTheValueUnchanged) {
  // Offsets do not carry as the clock fields do: 08:65 is read as 09:05, but +24:00 and +01:60 are
  // refused. Anything left over after a complete text, even one space, refuses the whole.
  const char* refused[] = {
      "",
      "2006",
      "2006-03",
      "2006-03-07T",
      "2006-03-07x",
      "2006-03-07T09:05",
      "2006-03-07T09:05:01Zjunk",
      "2006-03-07T09:05:01 ",
      "2006-03-07T09:05:01,",
      "2006-03-07T09:05:01,042Q",
      "2006-03-07T09:05:01+1:00",
      "2006-03-07T09:05:01+01:",
      "2006-03-07T09:05:01+24:00",
      "2006-03-07T09:05:01+01:60",
      "2006-03-07T09:05:01ZZ",
      "2006-03-07 09:05:01",
      "garbage in here",
      "20060-03-07T09:05:01Z",
  };
  for (const char* text : refused) {
    // The 42 milliseconds tell this value apart from the valid beginnings of several texts:
    // storing the part before "junk" would lose them.
    auto date = NewDate(kMarch7 + 42000);
    EXPECT_EQ(date->SetISO8601String(nsCString(text)), NS_ERROR_FAILURE) << text;
    EXPECT_EQ(TimeOf(date), kMarch7 + 42000) << text;
    EXPECT_EQ(Iso(date), "2006-03-07T09:05:01,042Z") << text;
    PRUint8 day = 0;
    date->GetDay(&day);
    EXPECT_EQ(day, 7) << text;
  }
}

TEST(DateTime, WrittenTextReadsBackToTheMillisecond) {
  const PRTime times[] = {0,
                          1,
                          -1,
                          kMarch7 + 999999,
                          -kMarch7 - 1,
                          PRTime(951782400) * kSecond + 7000,  // 2000-02-29
                          PRTime(4102444799LL) * kSecond + 999000,
                          PRTime(-30641760000LL) * kSecond + 1000,  // year 999
                          PRTime(-721142) * 86400 * kSecond + 5000,  // year -5
                          PRTime(253402300799LL) * kSecond};        // 9999-12-31T23:59:59
  for (PRTime t : times) {
    auto date = NewDate(t);
    std::string text = Iso(date);
    auto back = NewDate();
    ASSERT_EQ(back->SetISO8601String(nsCString(text)), NS_OK) << text;
    // Milliseconds survive; the rest of the microseconds is cut, toward
    // the earlier instant.
    PRTime expected = t - (((t % 1000) + 1000) % 1000);
    // In C++ -1 % 1000 is -1; adding 1000 makes it 999, so t = -1 expects -1000. Plain t - t %
    // 1000 would give 0, which is later than t.
    EXPECT_EQ(TimeOf(back), expected) << text;
    EXPECT_EQ(Iso(back), text);
  }
}

TEST(DateTimePeers, TextFormsAgreeWithDate) {
  if (!corevalues::HaveProgram("date -u -d @0")) GTEST_SKIP() << "GNU date is not available";
  // 2147483647 and 2147483648 lie on either side of the signed 32-bit limit. The last entry is
  // 366000 days after 0001-01-01, early in year 1003, so the space padding of shorter years does
  // not enter the comparison.
  const long long seconds[] = {0,          1141722301,  -1,          -2208988801LL, 951782400,
                               1709251199, 2147483647,  2147483648LL, 4102444800LL, 253402300799LL,
                               -62135596800LL /* 0001-01-01 */ + 86400LL * 366 * 1000};
  for (long long n : seconds) {
    // LC_ALL=C keeps the day and month names English, and ",000" is literal text in the format
    // because n is a whole second.
    std::string expected = corevalues::Run("LC_ALL=C date -u -d @" + std::to_string(n) +
                                           " '+%Y-%m-%dT%H:%M:%S,000Z|%a, %d %b %Y %H:%M:%S GMT'");
    if (!expected.empty() && expected.back() == '\n') expected.pop_back();
    auto date = NewDate(PRTime(n) * kSecond);
    EXPECT_EQ(Iso(date) + "|" + Rfc(date), expected) << n;
    // And the reader agrees with date's reading of the same text.
    std::string epoch = corevalues::Run("LC_ALL=C date -u -d '" + Iso(date).substr(0, 19) + "Z' +%s");
    // The program was given the first 19 characters, up to the seconds, plus the Z that the cut
    // removed. The newline ending its output is expected here, not stripped.
    EXPECT_EQ(std::to_string(n) + "\n", epoch) << n;
  }
}

}  // namespace
