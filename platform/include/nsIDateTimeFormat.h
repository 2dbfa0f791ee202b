// Dates and times as text in the user's locale, "@mozilla.org/intl/
// datetimeformat;1". A date selector and a time selector choose the parts;
// either may be "none". The time is shown in the machine's local time
// zone. aLocale null means the default locale (the only one this stand-in
// knows: the process's LC_TIME). Any thread.
#ifndef OV_PLATFORM_NSIDATETIMEFORMAT_H_
#define OV_PLATFORM_NSIDATETIMEFORMAT_H_

#include "nsISupports.h"
#include "nsString.h"
#include "prtime.h"

class nsILocale;

#define NS_DATETIMEFORMAT_CONTRACTID "@mozilla.org/intl/datetimeformat;1"
#define NS_DATETIMEFORMAT_CID \
  { 0xc7a4a999, 0x6f0e, 0x46ac, { 0xb2, 0x6e, 0xe7, 0xf2, 0x83, 0x10, 0xef, 0xe8 } }

typedef PRInt32 nsDateFormatSelector;
enum : PRInt32 {
  kDateFormatNone = 0,   // no date
  kDateFormatLong,       // the full date with the month's name
  kDateFormatShort,      // the locale's short numeric date
  kDateFormatYearMonth,  // year and month
  kDateFormatWeekday     // the weekday's name
};

typedef PRInt32 nsTimeFormatSelector;
enum : PRInt32 {
  kTimeFormatNone = 0,              // no time
  kTimeFormatSeconds,               // the locale's time with seconds
  kTimeFormatNoSeconds,             // hours and minutes
  kTimeFormatSecondsForce24Hour,    // 24-hour time with seconds
  kTimeFormatNoSecondsForce24Hour   // 24-hour hours and minutes
};

#define NS_IDATETIMEFORMAT_IID \
  { 0x58e45f54, 0x87ef, 0x4110, { 0x82, 0x18, 0xc4, 0x3c, 0x37, 0xf4, 0xcd, 0x2e } }

class nsIDateTimeFormat : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IDATETIMEFORMAT_IID)
  // aTime in microseconds since the epoch. Both selectors none: empty.
  // NS_ERROR_ILLEGAL_VALUE for a selector outside the lists above.
  NS_IMETHOD FormatPRTime(nsILocale* aLocale, nsDateFormatSelector aDateFormat, nsTimeFormatSelector aTimeFormat,
                          PRTime aTime, nsAString& aResult) = 0;
};

#define NS_DECL_NSIDATETIMEFORMAT                                                                             \
  NS_IMETHOD FormatPRTime(nsILocale* aLocale, nsDateFormatSelector aDateFormat, nsTimeFormatSelector aTimeFormat, \
                          PRTime aTime, nsAString& aResult) override;

#endif  // OV_PLATFORM_NSIDATETIMEFORMAT_H_
