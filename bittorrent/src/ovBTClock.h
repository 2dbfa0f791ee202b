// The BitTorrent engine's time: the platform's clock, or one a test sets
// and moves by hand. Any thread.
#ifndef OV_BITTORRENT_SRC_OVBTCLOCK_H_
#define OV_BITTORRENT_SRC_OVBTCLOCK_H_

#include <prtime.h>

class ovBTClock {
 public:
  virtual ~ovBTClock() = default;
  // Platform time, microseconds.
  virtual PRTime Now() = 0;

  // The test's clock, or the platform's when none is set.
  static ovBTClock* Get();
  static void SetForTesting(ovBTClock* aClock);
};

#endif  // OV_BITTORRENT_SRC_OVBTCLOCK_H_
