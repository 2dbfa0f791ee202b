/*
 * Implements the clock on PR_IntervalNow, PR_Now and the shared timer service. Get looks up the
 * current clock on each call, so a caller that keeps the pointer misses a later SetForTesting.
 */
#include "protocol/src/ovSourceClock.h"

#include <atomic>

#include "nsCOMPtr.h"
#include "nsServiceManagerUtils.h"
#include "ovITimer.h"
#include "ovLog.h"

#define OV_LOG_MODULE "sourceexchange"

namespace {

class PlatformClock final : public ovSourceClock {
 public:
  PRIntervalTime IntervalNow() override { return PR_IntervalNow(); }
  PRTime Now() override { return PR_Now(); }
  nsresult Schedule(PRUint32 aMilliseconds, nsIEventQueue* aQueue, ovITimerCallback* aCallback, const char* aName,
                    ovITimerHandle** aHandle) override {
    nsresult rv;
    nsCOMPtr<ovITimer> timer = do_GetService(OV_TIMER_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    return timer->ScheduleOnTimerWithName(aMilliseconds, aQueue, aCallback, aName, nullptr, aHandle);
  }
};

PlatformClock sPlatformClock;
// Held without ownership: a test must keep its clock alive until it sets another or null.
std::atomic<ovSourceClock*> sTestClock{nullptr};

}  // namespace

ovSourceClock* ovSourceClock::Get() {
  ovSourceClock* clock = sTestClock.load();
  return clock ? clock : &sPlatformClock;
}

void ovSourceClock::SetForTesting(ovSourceClock* aClock) { sTestClock = aClock; }
