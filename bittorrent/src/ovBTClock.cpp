/*
 * Gives callers PR_Now time unless SetForTesting has put another clock in one atomic pointer; null
 * there brings the platform clock back.
 */
#include "bittorrent/src/ovBTClock.h"

#include <atomic>

namespace {

class PlatformClock final : public ovBTClock {
 public:
  PRTime Now() override { return PR_Now(); }
};

PlatformClock sPlatformClock;
std::atomic<ovBTClock*> sTestClock{nullptr};

}  // namespace

ovBTClock* ovBTClock::Get() {
  ovBTClock* clock = sTestClock.load();
  return clock ? clock : &sPlatformClock;
}

void ovBTClock::SetForTesting(ovBTClock* aClock) { sTestClock = aClock; }
