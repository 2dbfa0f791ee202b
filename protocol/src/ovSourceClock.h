// The time and timers of the source exchange: the platform's clocks and
// the shared timer, or a clock a test moves by hand. Any thread.
#ifndef OV_PROTOCOL_SRC_OVSOURCECLOCK_H_
#define OV_PROTOCOL_SRC_OVSOURCECLOCK_H_

#include <prinrval.h>
#include <prtime.h>

#include "nsIEventQueue.h"
#include "ovITimerCallback.h"
#include "ovITimerHandle.h"

class ovSourceClock {
 public:
  virtual ~ovSourceClock() = default;
  virtual PRIntervalTime IntervalNow() = 0;
  virtual PRTime Now() = 0;
  // aCallback->OnTimer(aName, null) on aQueue's thread after the delay.
  virtual nsresult Schedule(PRUint32 aMilliseconds, nsIEventQueue* aQueue, ovITimerCallback* aCallback,
                            const char* aName, ovITimerHandle** aHandle) = 0;

  // The test's clock, or the platform's when none is set.
  static ovSourceClock* Get();
  static void SetForTesting(ovSourceClock* aClock);
};

#endif  // OV_PROTOCOL_SRC_OVSOURCECLOCK_H_
