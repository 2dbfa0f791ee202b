/*
 * Polls an HTTP status page and steers the online service's reconnects by the answer. CheckNow
 * opens the request, OnStopRequest collects status and headers, and OnStatus decides: a 503 turns
 * reconnects off and plans a recheck through OnTimer, while another status during maintenance
 * plans a reconnect. mMonitoring, mInMaintenance and mRequestPending carry the state between these
 * callbacks under mLock, which is released before the channel, the timer or the online service is
 * called. Stop and OnNetworkRecovered end the cycle.
 */
#include "peer/online/ovMaintenanceMonitor.h"

#include <cerrno>
#include <cstdlib>

#include "network/core/src/ovPostedFunction.h"
#include "nsIEventQueueService.h"
#include "nsIHttpChannel.h"
#include "nsIIOService.h"
#include "nsIInputStream.h"
#include "nsIObserverService.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsMemory.h"
#include "nsNetUtil.h"
#include "nsServiceManagerUtils.h"
#include "ovDeploymentSettings.h"
#include "ovINetworkContext.h"
#include "ovIOnlineService.h"
#include "ovITimer.h"
#include "ovLog.h"

#define OV_LOG_MODULE "initial_connection"

namespace {

constexpr PRUint64 kMinHeaderSeconds = 1;
constexpr PRUint64 kMaxHeaderSeconds = 24 * 60 * 60;

nsCString StatusPageUrl() {
  // The deployment's address is the default; the preference ovelandi.network_status_check_url
  // replaces it when set. GetCharPref allocates its result, hence the Free.
  nsCString url(OV_STATUS_PAGE_URL);
  nsCOMPtr<nsIPrefService> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
  nsCOMPtr<nsIPrefBranch> branch;
  if (prefs) prefs->GetBranch("ovelandi.", getter_AddRefs(branch));
  char* text = nullptr;
  if (branch && NS_SUCCEEDED(branch->GetCharPref("network_status_check_url", &text)) && text) {
    url.Assign(text);
    nsMemory::Free(text);
  }
  return url;
}

}  // namespace

NS_IMPL_ISUPPORTS(ovMaintenanceMonitor, ovIMaintenanceMonitor, nsIStreamListener, nsIRequestObserver,
                  ovITimerCallback)

ovMaintenanceMonitor::ovMaintenanceMonitor(ovINetworkContext* aNetworkContext) : mNetworkContext(aNetworkContext) {}

void ovMaintenanceMonitor::SetTimer(ovITimer* aTimer) {
  ovMutexLock lock(mLock);
  mTimer = aTimer;
}

void ovMaintenanceMonitor::SetOnlineService(ovIOnlineService* aOnline) {
  ovMutexLock lock(mLock);
  mOnline = aOnline;
}

// Gives the service set by SetOnlineService, or else the registered one. The result can be null,
// so callers check it.
nsCOMPtr<ovIOnlineService> ovMaintenanceMonitor::Online() {
  {
    ovMutexLock lock(mLock);
    if (mOnline) return mOnline;
  }
  nsCOMPtr<ovIOnlineService> online = do_GetService(OV_ONLINESERVICE_CONTRACTID);
  return online;
}

// Seconds × 1000 overflows 32 bits past 49 days: clamped to a day, and to
// at least a second so that a recheck never spins.
PRUint32 ovMaintenanceMonitor::HeaderMs(const nsACString& aValue, PRUint32 aDefaultMs) {
  nsCString text(aValue);
  // strtoll skips leading blanks but not trailing ones, which would fail the end check below.
  text.Trim(" \t");
  if (text.IsEmpty()) return aDefaultMs;
  const char* start = text.get();
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would be
  // mistaken for a new one.
  errno = 0;
  const long long seconds = strtoll(start, &end, 10);
  // The whole text must be a number: "5s" gives the default, not 5 seconds.
  if (end == start || *end != '\0') return aDefaultMs;
  if (seconds < 0) return aDefaultMs;
  // Only a positive overflow gets this far, since a negative one returns a value below zero and
  // has already given the default.
  PRUint64 clamped = errno == ERANGE ? kMaxHeaderSeconds : PRUint64(seconds);
  if (clamped < kMinHeaderSeconds) clamped = kMinHeaderSeconds;
  if (clamped > kMaxHeaderSeconds) clamped = kMaxHeaderSeconds;
  // "120" gives 120000, "0" is raised to 1000, and "100000" is cut to 86400 seconds, or 86400000
  // ms, which fits in 32 bits.
  return PRUint32(clamped * 1000);
}

NS_IMETHODIMP ovMaintenanceMonitor::GetInMaintenance(PRBool* aInMaintenance) {
  NS_ENSURE_ARG_POINTER(aInMaintenance);
  ovMutexLock lock(mLock);
  *aInMaintenance = mInMaintenance ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP ovMaintenanceMonitor::Start() { return CheckNow(); }

NS_IMETHODIMP ovMaintenanceMonitor::CheckNow() {
  {
    ovMutexLock lock(mLock);
    // Test and set happen under one lock, so two callers cannot both open a request. During
    // maintenance the timer does the checking, and the call succeeds without doing anything.
    if (mInMaintenance || mRequestPending) return NS_OK;
    mMonitoring = true;
    mRequestPending = true;
  }
  nsresult rv = StartRequest();
  if (NS_FAILED(rv)) {
    ovMutexLock lock(mLock);
    // Without this, a request that never started would block every later CheckNow.
    mRequestPending = false;
  }
  return rv;
}

nsresult ovMaintenanceMonitor::StartRequest() {
  nsresult rv;
  nsCOMPtr<nsIIOService> io = do_GetService(NS_IOSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIChannel> channel;
  rv = io->NewChannel(StatusPageUrl(), nullptr, nullptr, getter_AddRefs(channel));
  NS_ENSURE_SUCCESS(rv, rv);
  // An address whose channel is not HTTP fails here, before anything is opened.
  nsCOMPtr<nsIHttpChannel> http = do_QueryInterface(channel, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    // Stored before AsyncOpen because OnStopRequest takes the channel from this member and ignores
    // the call when it is null.
    mChannel = http;
  }
  rv = channel->AsyncOpen(this, nullptr);
  if (NS_FAILED(rv)) {
    ovMutexLock lock(mLock);
    mChannel = nullptr;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovMaintenanceMonitor::OnStartRequest(nsIRequest*, nsISupports*) { return NS_OK; }

NS_IMETHODIMP ovMaintenanceMonitor::OnDataAvailable(nsIRequest*, nsISupports*, nsIInputStream* aStream, PRUint32,
                                                    PRUint32 aCount) {
  // The body says nothing the status does not.
  char buffer[512];
  // A stream listener has to consume the bytes it is offered. For 1200 bytes the reads ask for at
  // most 512, 512 and 176.
  while (aCount > 0) {
    PRUint32 read = 0;
    nsresult rv = aStream->Read(buffer, aCount < sizeof(buffer) ? aCount : PRUint32(sizeof(buffer)), &read);
    if (NS_FAILED(rv) || read == 0) break;
    aCount -= read;
  }
  return NS_OK;
}

NS_IMETHODIMP ovMaintenanceMonitor::OnStopRequest(nsIRequest*, nsISupports*, nsresult aStatus) {
  nsCOMPtr<nsIHttpChannel> channel;
  {
    ovMutexLock lock(mLock);
    mRequestPending = false;
    // Taking the channel out also keeps the monitor from holding on to a finished request.
    channel = std::move(mChannel);
  }
  if (!channel) return NS_OK;
  PRUint32 httpStatus = 0;
  nsCString recheck, dispersion;
  if (NS_SUCCEEDED(aStatus)) {
    // Zero stands for a status that could not be read; OnStatus treats it like a failed contact.
    if (NS_FAILED(channel->GetResponseStatus(&httpStatus))) httpStatus = 0;
    // A header that is absent leaves its string empty, for which HeaderMs returns the default.
    channel->GetResponseHeader(nsCString("X-Recheck"), recheck);
    channel->GetResponseHeader(nsCString("X-ReconnectDispersion"), dispersion);
  }
  return OnStatus(aStatus, httpStatus, recheck, dispersion);
}

nsresult ovMaintenanceMonitor::OnStatus(nsresult aStatus, PRUint32 aHttpStatus, const nsACString& aRecheck,
                                        const nsACString& aDispersion) {
  {
    ovMutexLock lock(mLock);
    mRequestPending = false;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Status web page connected with result 0x%08x", unsigned(aStatus));
  if (NS_FAILED(aStatus) || aHttpStatus == 0) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Failed to contact the status page");
    return NS_OK;
  }
  // Only 503 counts as maintenance; any other status, even 404 or 500, is taken as a network that
  // works.
  const bool maintenance = aHttpStatus == 503;
  bool wasInMaintenance, monitoring;
  {
    ovMutexLock lock(mLock);
    // Read before the flag is set, so that the topic below goes out on the first 503 and not on
    // each recheck.
    wasInMaintenance = mInMaintenance;
    // The usual case: no maintenance before and none now, so the online service is left alone.
    if (!maintenance && !mInMaintenance) return NS_OK;
    if (maintenance) mInMaintenance = true;
    monitoring = mMonitoring;
  }
  if (!monitoring) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Stopping web check cycle, monitoring is disabled");
    return NS_OK;
  }
  nsCOMPtr<ovIOnlineService> online = Online();
  NS_ENSURE_TRUE_LOGGED(online, "onlineService", NS_ERROR_NOT_AVAILABLE);
  nsresult rv;
  if (!maintenance) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH,
                "Status web page tells us the network should be ok, reconnect to superhub in delay");
    const PRUint32 dispersion = HeaderMs(aDispersion, kDefaultDispersionMs);
    PRUint32 state = 0;
    rv = online->GetState(&state);
    NS_ENSURE_SUCCESS(rv, rv);
    // In these states a planned reconnect has no use, so the header's delay is ignored.
    if (state == ovIOnlineService::STATE_BOUND || state == ovIOnlineService::STATE_NOT_WORKING_ONLINE) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH,
                  "We are already connected/working offline, bypass retry told us by the status web service");
      return NS_OK;
    }
    rv = online->PlanReconnect(PRInt32(dispersion), PR_TRUE, PR_TRUE);
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  }
  const PRUint32 recheck = HeaderMs(aRecheck, kDefaultRecheckMs);
  nsCOMPtr<ovITimer> timer;
  {
    ovMutexLock lock(mLock);
    timer = mTimer;
  }
  if (!timer) {
    timer = do_GetService(OV_TIMER_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIEventQueue> current;
  rv = queues->ResolveEventQueue(NS_CURRENT_EVENTQ, getter_AddRefs(current));
  NS_ENSURE_SUCCESS(rv, rv);
  // No handle is kept, so a planned recheck cannot be cancelled; OnTimer checks mMonitoring
  // instead. It runs on the queue of the current thread.
  rv = timer->ScheduleOnTimer(recheck, current, this, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Next status web page recheck in %d seconds", int(recheck / 1000));
  // Reconnects are turned off only once the recheck is scheduled. In the other order, a failing
  // timer would leave them off with no recheck to follow.
  rv = online->PlanReconnect(ovIOnlineService::DISABLE_RECONNECT_INTERVAL, PR_FALSE, PR_FALSE);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!wasInMaintenance) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Triggering %s", OV_TOPIC_NETWORK_MAINTENANCE);
    nsCOMPtr<nsIEventQueue> main;
    queues->ResolveEventQueue(NS_UI_THREAD_EVENTQ, getter_AddRefs(main));
    if (main) {
      // Observers are notified on the UI thread, whichever thread this runs on. The function
      // captures nothing and so does not depend on the monitor's lifetime.
      OV_PostFunction(main, [] {
        nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
        if (observers) observers->NotifyObservers(nullptr, OV_TOPIC_NETWORK_MAINTENANCE, nullptr);
      });
    }
  }
  return NS_OK;
}

NS_IMETHODIMP ovMaintenanceMonitor::OnTimer(const char*, nsISupports*) {
  {
    ovMutexLock lock(mLock);
    if (!mMonitoring) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Stopping web check cycle, monitoring is disabled");
      return NS_OK;
    }
    // Calls StartRequest directly, because CheckNow returns early while mInMaintenance is set.
    mRequestPending = true;
  }
  nsresult rv = StartRequest();
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x", unsigned(rv));
    ovMutexLock lock(mLock);
    mRequestPending = false;
  }
  return NS_OK;
}

NS_IMETHODIMP ovMaintenanceMonitor::Stop() {
  ovMutexLock lock(mLock);
  if (mMonitoring) OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Monitoring disabled");
  // A recheck already scheduled still fires, but finds this flag false and opens no request.
  mMonitoring = false;
  mInMaintenance = false;
  return NS_OK;
}

NS_IMETHODIMP ovMaintenanceMonitor::OnNetworkRecovered() {
  {
    ovMutexLock lock(mLock);
    // With no maintenance and no check under way there is nothing to undo, and the online
    // service's own plan is not disturbed.
    if (!mInMaintenance && !mRequestPending) return NS_OK;
    mRequestPending = false;
    mInMaintenance = false;
    mMonitoring = false;
  }
  nsCOMPtr<ovIOnlineService> online = Online();
  NS_ENSURE_TRUE_LOGGED(online, "onlineService", NS_ERROR_NOT_AVAILABLE);
  return online->PlanReconnect(0, PR_FALSE, PR_FALSE);
}
