/*
 * Notices that the machine slept by comparing clock readings at successive timer ticks. The online
 * topic starts the chain through WorkOnline; OnTimer measures the gap since mLastTick and
 * schedules the next tick or, after a long gap, restarts the online service, closes the
 * connections and stops. The offline topic only drops mTimer, and a pending tick that finds it
 * null ends the chain.
 */
#include "peer/online/ovStandByDetector.h"

#include <time.h>

#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "ovINetworkContext.h"
#include "ovIOnlineService.h"
#include "ovITimer.h"
#include "ovLog.h"

#define OV_LOG_MODULE "stand_by"

NS_IMPL_ADDREF(ovStandByDetector)
NS_IMPL_RELEASE(ovStandByDetector)
NS_INTERFACE_MAP_BEGIN(ovStandByDetector)
  NS_INTERFACE_MAP_ENTRY(nsIObserver)
  NS_INTERFACE_MAP_ENTRY(ovITimerCallback)
  NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, nsIObserver)
NS_INTERFACE_MAP_END

ovStandByDetector::ovStandByDetector() {
  // The topics arrive at static functions, which get this object back as aOwner and forward to the
  // member methods.
  Subscribe("ovelandi-post-work-online", this, &ovStandByDetector::OnPostWorkOnline);
  Subscribe("ovelandi-pre-work-offline", this, &ovStandByDetector::OnPreWorkOffline);
}

PRUint64 ovStandByDetector::BootTimeMs() {
  struct timespec now = {};
  clock_gettime(CLOCK_BOOTTIME, &now);
  // Both parts are brought to whole milliseconds: 12 s and 345678901 ns give 12000 + 345 = 12345.
  // The cast comes before the multiplication so that it is done in 64 bits.
  return PRUint64(now.tv_sec) * 1000 + PRUint64(now.tv_nsec) / 1000000;
}

void ovStandByDetector::SetClock(Clock aClock) { mClock = std::move(aClock); }
void ovStandByDetector::SetTimer(ovITimer* aTimer) { mTimerSeam = aTimer; }

PRUint64 ovStandByDetector::Now() const { return mClock ? mClock() : BootTimeMs(); }

nsresult ovStandByDetector::OnPostWorkOnline(void* aOwner, nsISupports*, const char*, const PRUnichar*) {
  return static_cast<ovStandByDetector*>(aOwner)->WorkOnline();
}

nsresult ovStandByDetector::OnPreWorkOffline(void* aOwner, nsISupports*, const char*, const PRUnichar*) {
  return static_cast<ovStandByDetector*>(aOwner)->WorkOffline();
}

nsresult ovStandByDetector::WorkOnline() {
  nsresult rv = NS_OK;
  mTimer = mTimerSeam;
  if (!mTimer) mTimer = do_GetService(OV_TIMER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // WorkOffline leaves the pending tick alone, so one may still be waiting here. Without the
  // cancel it would run beside the new one, as two chains sharing mLastTick.
  if (mTick) mTick->Cancel();
  mTick = nullptr;
  // Set afresh before the first tick, so that time spent offline is not taken for a sleep.
  mLastTick = Now();
  rv = ScheduleTick();
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ovStandByDetector::WorkOffline() {
  mTimer = nullptr;
  return NS_OK;
}

// Needs a non-null mTimer. The tick is directed to the user-interface thread's queue, because
// OnTimer uses the fields without a lock.
nsresult ovStandByDetector::ScheduleTick() {
  nsresult rv;
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIEventQueue> main;
  rv = queues->ResolveEventQueue(NS_UI_THREAD_EVENTQ, getter_AddRefs(main));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mTimer->ScheduleOnTimer(kTickMs, main, this, getter_AddRefs(mTick));
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovStandByDetector::OnTimer(const char*, nsISupports*) {
  mTick = nullptr;
  const PRUint64 now = Now();
  // With the last tick at 100000, a reading of 101414 gives 1414 and ticking goes on; 165000 gives
  // 65000, which is over 60000 and counts as a sleep. A gap of exactly 60000 does not.
  const PRUint64 gap = now - mLastTick;
  mLastTick = now;
  if (gap > kSleepGapMs) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "StandBy detected, restaring network");
    nsresult rv;
    nsCOMPtr<ovIOnlineService> online = do_GetService(OV_ONLINESERVICE_CONTRACTID, &rv);
    // A failure here is logged and not returned, so closing the connections is still tried.
    if (NS_SUCCEEDED(rv)) rv = online->Restart(30000);
    if (NS_FAILED(rv))
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x", unsigned(rv));
    nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
    if (NS_SUCCEEDED(rv)) rv = context->CloseAllConnections();
    if (NS_FAILED(rv))
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x", unsigned(rv));
    // Ticking resumes with the next work online.
    mTimer = nullptr;
    return NS_OK;
  }
  if (!mTimer) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "No timer, tick cycle broken");
    return NS_OK;
  }
  nsresult rv = ScheduleTick();
  if (NS_FAILED(rv))
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x", unsigned(rv));
  return NS_OK;
}
