// A point in time, `@ovelandi/core/date-time;1`: a platform time (signed
// microseconds since 1970-01-01 00:00:00 GMT) with its GMT breakdown, which
// every setter recomputes. No operation uses the local time zone.
//
// Text forms: GetISO8601String writes "YYYY-MM-DDThh:mm:ss,mmmZ" (the year
// space-padded to four characters); SetISO8601String reads a date alone
// ("YYYY-MM-DD") or a date and time with an optional fraction (',' or
// '.', read as a decimal fraction of a second) and an optional zone ("Z",
// "+hh:mm", "-hh:mm", "+hhmm", "+hh"); a zone offset is applied, and
// anything else after the last field is refused. A refused text answers
// NS_ERROR_FAILURE and leaves the value unchanged. GetRFC822String writes
// "Tue, 07 Mar 2006 09:05:01 GMT".
#ifndef OV_INCLUDE_OVIDATETIME_H_
#define OV_INCLUDE_OVIDATETIME_H_

#include "nsPRUnichar.h"  // before NSPR, which has a PRUnichar of its own

#include <prtime.h>

#include "nsISupports.h"
#include "nsString.h"

#define OV_DATETIME_CONTRACTID "@ovelandi/core/date-time;1"
#define OV_DATETIME_CID \
  { 0x736c6e61, 0x7eb3, 0x47b8, { 0xbe, 0xd5, 0x9d, 0x27, 0xa8, 0x3b, 0x46, 0x12 } }

#define OV_IDATETIME_IID \
  { 0x8c71d218, 0x54a7, 0x496e, { 0xb3, 0xc0, 0xb6, 0xe8, 0x36, 0x1c, 0x92, 0xa4 } }

class ovIDateTime : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IDATETIME_IID)

  NS_IMETHOD GetTime(PRTime* aTime) = 0;
  // 0 to 999999.
  NS_IMETHOD GetMicroseconds(PRInt32* aMicroseconds) = 0;
  NS_IMETHOD GetSeconds(PRUint8* aSeconds) = 0;
  NS_IMETHOD GetMinutes(PRUint8* aMinutes) = 0;
  NS_IMETHOD GetHours(PRUint8* aHours) = 0;
  // Day of the month, 1 to 31.
  NS_IMETHOD GetDay(PRUint8* aDay) = 0;
  // 0 for January to 11 for December.
  NS_IMETHOD GetMonth(PRUint8* aMonth) = 0;
  NS_IMETHOD GetYear(PRInt16* aYear) = 0;
  // 0 for Sunday to 6 for Saturday.
  NS_IMETHOD GetDayOfWeek(PRUint8* aDayOfWeek) = 0;
  NS_IMETHOD SetTime(PRTime aTime) = 0;
  NS_IMETHOD GetISO8601String(nsACString& aText) = 0;
  NS_IMETHOD SetISO8601String(const nsACString& aText) = 0;
  NS_IMETHOD GetRFC822String(nsACString& aText) = 0;
};

#define OV_DECL_OVIDATETIME                                     \
  NS_IMETHOD GetTime(PRTime* aTime) override;                   \
  NS_IMETHOD GetMicroseconds(PRInt32* aMicroseconds) override;  \
  NS_IMETHOD GetSeconds(PRUint8* aSeconds) override;            \
  NS_IMETHOD GetMinutes(PRUint8* aMinutes) override;            \
  NS_IMETHOD GetHours(PRUint8* aHours) override;                \
  NS_IMETHOD GetDay(PRUint8* aDay) override;                    \
  NS_IMETHOD GetMonth(PRUint8* aMonth) override;                \
  NS_IMETHOD GetYear(PRInt16* aYear) override;                  \
  NS_IMETHOD GetDayOfWeek(PRUint8* aDayOfWeek) override;        \
  NS_IMETHOD SetTime(PRTime aTime) override;                    \
  NS_IMETHOD GetISO8601String(nsACString& aText) override;      \
  NS_IMETHOD SetISO8601String(const nsACString& aText) override; \
  NS_IMETHOD GetRFC822String(nsACString& aText) override;

#endif  // OV_INCLUDE_OVIDATETIME_H_
