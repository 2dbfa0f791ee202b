/*
 * Joins a strftime pattern for the date with one for the time, expands it over the local time and
 * hands the text back as UTF-16; the locale argument is ignored.
 */
#include "nsDateTimeFormat.h"

#include <ctime>
#include <string>

#include "nsIGenericFactory.h"
#include "nsPlatformComponents.h"

namespace {

// An empty pattern leaves the date out, while null marks an unknown selector, which FormatPRTime
// refuses before it touches aResult.
const char* DatePattern(nsDateFormatSelector aSelector) {
  switch (aSelector) {
    case kDateFormatNone: return "";
    case kDateFormatLong: return "%A, %B %d, %Y";
    case kDateFormatShort: return "%x";
    case kDateFormatYearMonth: return "%Y/%m";
    case kDateFormatWeekday: return "%A";
    default: return nullptr;
  }
}

const char* TimePattern(nsTimeFormatSelector aSelector) {
  switch (aSelector) {
    case kTimeFormatNone: return "";
    case kTimeFormatSeconds: return "%X";
    case kTimeFormatNoSeconds: return "%H:%M";
    case kTimeFormatSecondsForce24Hour: return "%H:%M:%S";
    case kTimeFormatNoSecondsForce24Hour: return "%H:%M";
    default: return nullptr;
  }
}

}  // namespace

NS_IMPL_ISUPPORTS(nsDateTimeFormat, nsIDateTimeFormat)

NS_IMETHODIMP nsDateTimeFormat::FormatPRTime(nsILocale*, nsDateFormatSelector aDateFormat,
                                             nsTimeFormatSelector aTimeFormat, PRTime aTime, nsAString& aResult) {
  const char* date = DatePattern(aDateFormat);
  const char* time = TimePattern(aTimeFormat);
  if (!date || !time) return NS_ERROR_ILLEGAL_VALUE;
  std::string pattern = date;
  if (*date && *time) pattern += ' ';
  pattern += time;
  aResult.Truncate();
  // With both parts left out the result is empty text; strftime would return 0 here, which is
  // taken for failure below.
  if (pattern.empty()) return NS_OK;
  // Whole seconds, rounded down also before the epoch.
  PRTime seconds = aTime / PR_USEC_PER_SEC;
  // Division truncates toward zero: -1 microsecond gives 0 with remainder -1, so the step down
  // makes it second -1, not 0.
  if (aTime % PR_USEC_PER_SEC < 0) --seconds;
  const time_t when = time_t(seconds);
  struct tm local {};
  if (!localtime_r(&when, &local)) return NS_ERROR_ILLEGAL_VALUE;
  char text[256];
  const size_t length = strftime(text, sizeof(text), pattern.c_str(), &local);
  // Zero also means the text and its terminator overflow the buffer, whose contents are then
  // unspecified; aResult stays empty.
  if (length == 0) return NS_ERROR_FAILURE;
  CopyUTF8toUTF16(nsDependentCString(text, PRUint32(length)), aResult);
  return NS_OK;
}

NS_GENERIC_FACTORY_CONSTRUCTOR(nsDateTimeFormat)
NS_PLATFORM_COMPONENT(DateTimeFormat, "Date Time Format", NS_DATETIMEFORMAT_CID, NS_DATETIMEFORMAT_CONTRACTID,
                      nsDateTimeFormatConstructor);
