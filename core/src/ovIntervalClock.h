// The interval clock of the scheduling services (timer, pool load meter,
// watchdog): NSPR's wrapping 32-bit tick count. Tests may put another
// source in its place, for instance one that stands just before the wrap.
#ifndef OV_CORE_SRC_OVINTERVALCLOCK_H_
#define OV_CORE_SRC_OVINTERVALCLOCK_H_

#include <prinrval.h>

#include <atomic>

class ovIntervalClock {
 public:
  typedef PRIntervalTime (*Source)();

  static PRIntervalTime Now() { return sSource.load(std::memory_order_acquire)(); }
  // Null restores PR_IntervalNow; returns the source that was in place.
  static Source SetSource(Source aSource);

  static PRIntervalTime FromMilliseconds(PRUint32 aMilliseconds) { return PR_MillisecondsToInterval(aMilliseconds); }
  static PRUint32 ToMilliseconds(PRIntervalTime aTicks) { return PR_IntervalToMilliseconds(aTicks); }

 private:
  static std::atomic<Source> sSource;
};

#endif  // OV_CORE_SRC_OVINTERVALCLOCK_H_
