// The date-time formatter (see nsIDateTimeFormat.h): strftime's locale
// forms of the process's LC_TIME over the local time. No state.
#ifndef OV_PLATFORM_INTL_NSDATETIMEFORMAT_H_
#define OV_PLATFORM_INTL_NSDATETIMEFORMAT_H_

#include "nsIDateTimeFormat.h"

class nsDateTimeFormat final : public nsIDateTimeFormat {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIDATETIMEFORMAT

  nsDateTimeFormat() = default;

 private:
  ~nsDateTimeFormat() = default;
};

#endif  // OV_PLATFORM_INTL_NSDATETIMEFORMAT_H_
