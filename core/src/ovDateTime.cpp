#include "ovDateTime.h"

#include <cstdio>

#define OV_LOG_MODULE "datetime"

namespace {

const char* const kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A bounded cursor over the text; nothing here reads past its end.
struct Cursor {
  const char* p;
  const char* end;

  bool AtEnd() const { return p == end; }
  bool Take(char c) {
    if (p == end || *p != c) return false;
    ++p;
    return true;
  }
  // A number as "%<width>d" reads it: white space skipped, then at most
  // aWidth characters of an optional sign and at least one digit.
  bool Number(int aWidth, int* aOut) {
    while (p != end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
    int used = 0;
    bool negative = false;
    if (p != end && (*p == '-' || *p == '+')) {
      negative = *p == '-';
      ++p;
      ++used;
    }
    int value = 0;
    int digits = 0;
    while (p != end && used < aWidth && *p >= '0' && *p <= '9') {
      value = value * 10 + (*p - '0');
      ++p;
      ++used;
      ++digits;
    }
    if (digits == 0) return false;
    *aOut = negative ? -value : value;
    return true;
  }
  // Exactly aCount digits.
  bool Digits(int aCount, int* aOut) {
    int value = 0;
    for (int i = 0; i < aCount; ++i) {
      if (p == end || *p < '0' || *p > '9') return false;
      value = value * 10 + (*p++ - '0');
    }
    *aOut = value;
    return true;
  }
};

PRInt64 FloorDiv(PRInt64 a, PRInt64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
PRInt64 FloorMod(PRInt64 a, PRInt64 b) { return a - FloorDiv(a, b) * b; }

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar
// (month 1 to 12), for every year: the platform's own breakdown goes wrong
// before year 1.
PRInt64 DaysFromCivil(PRInt64 aYear, PRInt64 aMonth, PRInt64 aDay) {
  aYear -= aMonth <= 2;
  PRInt64 era = FloorDiv(aYear, 400);
  PRInt64 yoe = aYear - era * 400;
  PRInt64 doy = (153 * (aMonth + (aMonth > 2 ? -3 : 9)) + 2) / 5 + aDay - 1;
  PRInt64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(PRInt64 aDays, PRInt64* aYear, PRInt64* aMonth, PRInt64* aDay) {
  aDays += 719468;
  PRInt64 era = FloorDiv(aDays, 146097);
  PRInt64 doe = aDays - era * 146097;
  PRInt64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  PRInt64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  PRInt64 mp = (5 * doy + 2) / 153;
  *aDay = doy - (153 * mp + 2) / 5 + 1;
  *aMonth = mp < 10 ? mp + 3 : mp - 9;
  *aYear = yoe + era * 400 + (*aMonth <= 2);
}

// The GMT breakdown of a platform time.
void Explode(PRTime aTime, PRExplodedTime* aOut, PRInt64* aYear) {
  PRInt64 seconds = FloorDiv(aTime, PR_USEC_PER_SEC);
  PRInt64 days = FloorDiv(seconds, 86400);
  PRInt64 inDay = seconds - days * 86400;
  PRInt64 year, month, day;
  CivilFromDays(days, &year, &month, &day);
  *aOut = PRExplodedTime();
  aOut->tm_usec = PRInt32(aTime - seconds * PR_USEC_PER_SEC);
  aOut->tm_sec = PRInt32(inDay % 60);
  aOut->tm_min = PRInt32(inDay / 60 % 60);
  aOut->tm_hour = PRInt32(inDay / 3600);
  aOut->tm_mday = PRInt32(day);
  aOut->tm_month = PRInt32(month - 1);
  aOut->tm_year = PRInt16(year);
  aOut->tm_wday = PRInt8(FloorMod(days + 4, 7));  // 1970-01-01 was a Thursday
  aOut->tm_yday = PRInt16(days - DaysFromCivil(year, 1, 1));
  aOut->tm_params.tp_gmt_offset = 0;
  aOut->tm_params.tp_dst_offset = 0;
  *aYear = year;
}

}  // namespace

NS_IMPL_ISUPPORTS(ovDateTime, ovIDateTime)

ovDateTime::ovDateTime() { Explode(mTime, &mExploded, &mYear); }

NS_IMETHODIMP ovDateTime::GetTime(PRTime* aTime) {
  NS_ENSURE_ARG_POINTER(aTime);
  *aTime = mTime;
  return NS_OK;
}

NS_IMETHODIMP ovDateTime::GetMicroseconds(PRInt32* aMicroseconds) {
  NS_ENSURE_ARG_POINTER(aMicroseconds);
  *aMicroseconds = mExploded.tm_usec;
  return NS_OK;
}

NS_IMETHODIMP ovDateTime::GetSeconds(PRUint8* aSeconds) {
  NS_ENSURE_ARG_POINTER(aSeconds);
  *aSeconds = PRUint8(mExploded.tm_sec);
  return NS_OK;
}

NS_IMETHODIMP ovDateTime::GetMinutes(PRUint8* aMinutes) {
  NS_ENSURE_ARG_POINTER(aMinutes);
  *aMinutes = PRUint8(mExploded.tm_min);
  return NS_OK;
}

NS_IMETHODIMP ovDateTime::GetHours(PRUint8* aHours) {
  NS_ENSURE_ARG_POINTER(aHours);
  *aHours = PRUint8(mExploded.tm_hour);
  return NS_OK;
}

NS_IMETHODIMP ovDateTime::GetDay(PRUint8* aDay) {
  NS_ENSURE_ARG_POINTER(aDay);
  *aDay = PRUint8(mExploded.tm_mday);
  return NS_OK;
}

NS_IMETHODIMP ovDateTime::GetMonth(PRUint8* aMonth) {
  NS_ENSURE_ARG_POINTER(aMonth);
  *aMonth = PRUint8(mExploded.tm_month);
  return NS_OK;
}

NS_IMETHODIMP ovDateTime::GetYear(PRInt16* aYear) {
  NS_ENSURE_ARG_POINTER(aYear);
  *aYear = mExploded.tm_year;
  return NS_OK;
}

NS_IMETHODIMP ovDateTime::GetDayOfWeek(PRUint8* aDayOfWeek) {
  NS_ENSURE_ARG_POINTER(aDayOfWeek);
  *aDayOfWeek = PRUint8(mExploded.tm_wday);
  return NS_OK;
}

NS_IMETHODIMP ovDateTime::SetTime(PRTime aTime) {
  mTime = aTime;
  Explode(mTime, &mExploded, &mYear);
  return NS_OK;
}

NS_IMETHODIMP ovDateTime::GetISO8601String(nsACString& aText) {
  // Every stored date and time goes through here: four-digit years are
  // written by hand, others as printf pads them.
  const int month = mExploded.tm_month + 1;
  const int ms = mExploded.tm_usec / 1000;
  if (mYear >= 1000 && mYear <= 9999 && month >= 1 && month <= 12 && mExploded.tm_mday >= 0 &&
      mExploded.tm_mday <= 99 && mExploded.tm_hour >= 0 && mExploded.tm_hour <= 99 && mExploded.tm_min >= 0 &&
      mExploded.tm_min <= 99 && mExploded.tm_sec >= 0 && mExploded.tm_sec <= 99 && ms >= 0 && ms <= 999) {
    char text[24];
    auto two = [](char* aAt, int aValue) {
      aAt[0] = char('0' + aValue / 10);
      aAt[1] = char('0' + aValue % 10);
    };
    const int year = int(mYear);
    two(text, year / 100);
    two(text + 2, year % 100);
    text[4] = '-';
    two(text + 5, month);
    text[7] = '-';
    two(text + 8, mExploded.tm_mday);
    text[10] = 'T';
    two(text + 11, mExploded.tm_hour);
    text[13] = ':';
    two(text + 14, mExploded.tm_min);
    text[16] = ':';
    two(text + 17, mExploded.tm_sec);
    text[19] = ',';
    text[20] = char('0' + ms / 100);
    two(text + 21, ms % 100);
    text[23] = 'Z';
    aText.Assign(text, PRUint32(sizeof(text)));
    return NS_OK;
  }
  char buf[64];
  int n = snprintf(buf, sizeof(buf), "%4lld-%02d-%02dT%02d:%02d:%02d,%03dZ", (long long)mYear,
                   mExploded.tm_month + 1, mExploded.tm_mday, mExploded.tm_hour, mExploded.tm_min,
                   mExploded.tm_sec, mExploded.tm_usec / 1000);
  aText.Assign(buf, PRUint32(n));
  return NS_OK;
}

NS_IMETHODIMP ovDateTime::GetRFC822String(nsACString& aText) {
  char buf[64];
  int wday = mExploded.tm_wday >= 0 && mExploded.tm_wday < 7 ? mExploded.tm_wday : 0;
  int month = mExploded.tm_month >= 0 && mExploded.tm_month < 12 ? mExploded.tm_month : 0;
  int n = snprintf(buf, sizeof(buf), "%s, %02d %s %lld %02d:%02d:%02d GMT", kDayNames[wday], mExploded.tm_mday,
                   kMonthNames[month], (long long)mYear, mExploded.tm_hour, mExploded.tm_min,
                   mExploded.tm_sec);
  aText.Assign(buf, PRUint32(n));
  return NS_OK;
}

NS_IMETHODIMP ovDateTime::SetISO8601String(const nsACString& aText) {
  PRTime time = 0;
  NS_ENSURE_TRUE(ParseISO8601(aText.BeginReading(), aText.Length(), &time), NS_ERROR_FAILURE);
  return SetTime(time);
}

// "YYYY-MM-DD" alone (ten bytes at most), or the date, 'T' and
// "hh:mm:ss", then an optional fraction of a second and an optional zone.
// Fields out of their range carry into the next unit, as the platform's
// normalisation does. The zone is honoured, and nothing may follow it.
bool ovDateTime::ParseISO8601(const char* aText, PRUint32 aLength, PRTime* aTime) {
  Cursor in{aText, aText + aLength};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  PRInt64 usec = 0;
  PRInt64 offsetSeconds = 0;
  if (!in.Number(4, &year) || !in.Take('-') || !in.Number(2, &month) || !in.Take('-') || !in.Number(2, &day))
    return false;
  if (aLength > 10) {
    if (!in.Take('T') || !in.Number(2, &hour) || !in.Take(':') || !in.Number(2, &minute) || !in.Take(':') ||
        !in.Number(2, &second))
      return false;
    if (in.Take(',') || in.Take('.')) {
      // A decimal fraction; digits past the microsecond are dropped.
      PRInt64 scale = 100000;
      bool any = false;
      while (!in.AtEnd() && *in.p >= '0' && *in.p <= '9') {
        usec += (*in.p - '0') * scale;
        scale /= 10;
        ++in.p;
        any = true;
      }
      if (!any) return false;
    }
    if (in.Take('Z')) {
      // GMT.
    } else if (!in.AtEnd() && (*in.p == '+' || *in.p == '-')) {
      int sign = *in.p == '-' ? -1 : 1;
      ++in.p;
      int hh = 0, mm = 0;
      if (!in.Digits(2, &hh)) return false;
      if (!in.AtEnd()) {
        in.Take(':');
        if (!in.Digits(2, &mm)) return false;
      }
      if (hh > 23 || mm > 59) return false;
      offsetSeconds = sign * (PRInt64(hh) * 3600 + mm * 60);
    }
  }
  if (!in.AtEnd()) return false;

  // Months and days out of range carry over, as the platform's
  // normalisation does; the fields are small, so nothing overflows.
  PRInt64 months = PRInt64(year) * 12 + (month - 1);
  PRInt64 days = DaysFromCivil(FloorDiv(months, 12), FloorMod(months, 12) + 1, 1) + (day - 1);
  PRInt64 seconds = days * 86400 + PRInt64(hour) * 3600 + PRInt64(minute) * 60 + second;
  // The text gives local time at the offset: GMT is that minus the offset.
  *aTime = (seconds - offsetSeconds) * PR_USEC_PER_SEC + usec;
  return true;
}
