// The Date/Time component: a platform time and its GMT breakdown, with the
// ISO 8601 and RFC 822 text forms (see ovIDateTime.h).
#ifndef OV_CORE_SRC_OVDATETIME_H_
#define OV_CORE_SRC_OVDATETIME_H_

#include <prtime.h>

#include "ovIDateTime.h"

class ovDateTime final : public ovIDateTime {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIDATETIME

  ovDateTime();

  // Reads an ISO 8601 text into a platform time; false when it is refused.
  static bool ParseISO8601(const char* aText, PRUint32 aLength, PRTime* aTime);

 private:
  ~ovDateTime() = default;

  PRTime mTime = 0;
  PRExplodedTime mExploded;
  // The year in full; the breakdown's field has 16 bits.
  PRInt64 mYear = 1970;
};

#endif  // OV_CORE_SRC_OVDATETIME_H_
