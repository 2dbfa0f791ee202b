/*
 * Holds the replaceable tick source behind Now, swapped atomically so that the previous one can be
 * returned.
 */
#include "ovIntervalClock.h"

std::atomic<ovIntervalClock::Source> ovIntervalClock::sSource{&PR_IntervalNow};

ovIntervalClock::Source ovIntervalClock::SetSource(Source aSource) {
  return sSource.exchange(aSource ? aSource : &PR_IntervalNow, std::memory_order_acq_rel);
}
