#include "network/throttle/src/ovDRRService.h"

#include <algorithm>
#include <new>

#include "nsIEventQueueService.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsISupportsPrimitives.h"
#include "nsComponentManagerUtils.h"
#include "nsServiceManagerUtils.h"
#include "ovLog.h"

#define OV_LOG_MODULE "trafficshaping"

namespace {
const char kUploadLimitPref[] = "ovelandi.upload.limit";
const char kTickName[] = "DRRTick";
}  // namespace

NS_IMPL_ADDREF(ovDRRService)
NS_IMPL_RELEASE(ovDRRService)
NS_INTERFACE_MAP_BEGIN(ovDRRService)
  NS_INTERFACE_MAP_ENTRY(ovIDRRService)
  NS_INTERFACE_MAP_ENTRY(ovITimerCallback)
  NS_INTERFACE_MAP_ENTRY(nsIObserver)
  NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, ovIDRRService)
NS_INTERFACE_MAP_END

ovDRRService::ovDRRService() {
  Subscribe("ovelandi-pre-startup", this, &ovDRRService::OnPreStartup);
  Subscribe("ovelandi-network-post-close", this, &ovDRRService::OnNetworkClosed);
  // The ticks run on the event queue of the thread that first asked for
  // credit. A socket thread still writing after post-close (a stream's
  // closing tag) starts them again on its own queue, which ends with it:
  // that chain never ticks, and every later writer would wait for credit
  // for good. The next start of the network begins a fresh chain.
  Subscribe("ovelandi-network-pre-init", this, &ovDRRService::OnNetworkClosed);
}

PRUint32 ovDRRService::Quantum(PRUint32 aSpeedLimit, PRUint32 aTickInterval) {
  // No limit is counted as 0x100000 KiB/s, that is 1 GiB/s; at 100 ms this gives 107374182 bytes,
  // the initial mQuantum. A limit of 50 gives 51200 bytes per second and 5120 per tick.
  PRUint32 bytesPerSecond = (aSpeedLimit ? aSpeedLimit : 0x100000u) * 1024u;
  double ticksPerSecond = 1000.0 / double(aTickInterval);
  return PRUint32(double(bytesPerSecond) / ticksPerSecond);
}

PRUint32 ovDRRService::CurrentQuantum() {
  ovMutexLock lock(mLock);
  return mQuantum;
}

PRUint32 ovDRRService::FlowCount() {
  ovMutexLock lock(mLock);
  return PRUint32(mFlows.size());
}

nsISupports* ovDRRService::Identity(nsISupports* aConsumer) {
  // COM gives one nsISupports pointer per object whichever interface the caller passed, so a
  // consumer finds its own flow again. The result carries no reference and serves only as a map
  // key.
  nsCOMPtr<nsISupports> identity = do_QueryInterface(aConsumer);
  return identity ? identity.get() : aConsumer;
}

nsresult ovDRRService::OnPreStartup(void* aOwner, nsISupports*, const char*, const PRUnichar*) {
  return static_cast<ovDRRService*>(aOwner)->ReadPreference();
}

nsresult ovDRRService::OnNetworkClosed(void* aOwner, nsISupports*, const char*, const PRUnichar*) {
  static_cast<ovDRRService*>(aOwner)->StopTicks();
  return NS_OK;
}

void ovDRRService::StopTicks() {
  nsCOMPtr<ovITimerHandle> handle;
  {
    ovMutexLock lock(mLock);
    mTimerStarted = false;
    mTickToken = nullptr;
    handle.swap(mTickHandle);
  }
  // Already due is fine: that tick finds its chain stopped.
  if (handle) handle->Cancel();
}

nsresult ovDRRService::ReadPreference() {
  nsresult rv;
  nsCOMPtr<nsIPrefService> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIPrefBranch> branch;
  rv = prefs->GetBranch(nullptr, getter_AddRefs(branch));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(branch, NS_ERROR_FAILURE);
  PRInt32 limit = 0;
  // Absent: no limit, as before.
  if (NS_FAILED(branch->GetIntPref(kUploadLimitPref, &limit))) return NS_OK;
  // A negative preference becomes 0, which means no limit.
  return SetSpeedLimit(PRUint32(limit < 0 ? 0 : limit));
}

NS_IMETHODIMP ovDRRService::GetTickInterval(PRUint32* aTickInterval) {
  NS_ENSURE_TRUE(aTickInterval, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  *aTickInterval = mTickInterval;
  return NS_OK;
}

NS_IMETHODIMP ovDRRService::SetTickInterval(PRUint32 aTickInterval) {
  ovMutexLock lock(mLock);
  mTickInterval = std::clamp<PRUint32>(aTickInterval, 10, 500);
  // Longer ticks must carry more bytes to keep the same rate: at 50 KiB/s, going from 100 to 200
  // ms raises the quantum from 5120 to 10240. A timer already scheduled keeps its old interval,
  // the next one uses the new.
  mQuantum = Quantum(mSpeedLimit, mTickInterval);
  return NS_OK;
}

NS_IMETHODIMP ovDRRService::GetSpeedLimit(PRUint32* aSpeedLimit) {
  NS_ENSURE_TRUE(aSpeedLimit, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  *aSpeedLimit = mSpeedLimit;
  return NS_OK;
}

NS_IMETHODIMP ovDRRService::SetSpeedLimit(PRUint32 aSpeedLimit) {
  ovMutexLock lock(mLock);
  mSpeedLimit = aSpeedLimit;
  mQuantum = Quantum(mSpeedLimit, mTickInterval);
  return NS_OK;
}

nsresult ovDRRService::StartLocked() {
  if (mTimerStarted) return NS_OK;
  nsresult rv;
  if (!mTimer) {
    mTimer = do_GetService(OV_TIMER_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  mTickToken = do_CreateInstance(NS_SUPPORTS_PRUINT32_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ScheduleLocked();
  if (NS_FAILED(rv)) {
    mTickToken = nullptr;
    return rv;
  }
  mFlows.clear();
  mTimerStarted = true;
  return NS_OK;
}

nsresult ovDRRService::ScheduleLocked() {
  nsCOMPtr<ovITimerHandle> handle;
  nsresult rv = mTimer->ScheduleOnTimerWithName(mTickInterval, NS_CURRENT_EVENTQ, this, kTickName, mTickToken,
                                                getter_AddRefs(handle));
  NS_ENSURE_SUCCESS(rv, rv);
  mTickHandle = handle;
  return NS_OK;
}

NS_IMETHODIMP ovDRRService::AvailableCredit(nsISupports* aConsumer, PRBool aNotify, PRUint32* _retval) {
  NS_ENSURE_TRUE(aConsumer, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  *_retval = 0;
  nsISupports* key = Identity(aConsumer);
  ovMutexLock lock(mLock);
  nsresult rv = StartLocked();
  NS_ENSURE_SUCCESS(rv, rv);
  auto found = mFlows.find(key);
  if (found == mFlows.end()) {
    // Only a caller that wants to be notified creates a flow. A new flow starts with no credit, so
    // its first answer is 0 and the consumer is called back at the next tick.
    if (!aNotify) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "flow doesn't exist and don't want notify");
      return NS_OK;
    }
    found = mFlows.emplace(key, Flow()).first;
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "new flow %p created", static_cast<void*>(key));
  }
  Flow& flow = found->second;
  PRUint32 credit = flow.mDeficitCounter;
  if (credit == 0 && aNotify) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "no credit available, registering saving callback for notify");
    // This holds the consumer until the tick calls it. Setting mUsed along with it keeps the flow
    // from being removed before that tick.
    flow.mPendingConsumer = aConsumer;
    flow.mUsed = true;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "Returned credit %d", int(credit));
  *_retval = credit;
  return NS_OK;
}

NS_IMETHODIMP ovDRRService::ConsumeCredit(nsISupports* aConsumer, PRUint32 aBytes) {
  NS_ENSURE_TRUE(aConsumer, NS_ERROR_INVALID_ARG);
  nsISupports* key = Identity(aConsumer);
  ovMutexLock lock(mLock);
  nsresult rv = StartLocked();
  NS_ENSURE_SUCCESS(rv, rv);
  auto found = mFlows.find(key);
  if (found == mFlows.end()) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH,
                   "Synchronization problem! Consumed bytes reported by not registered flow.");
    return NS_OK;
  }
  Flow& flow = found->second;
  // Credit is unsigned, so subtracting more than is left would wrap to a huge value. The call
  // fails and leaves the counter as it was.
  if (flow.mDeficitCounter < aBytes) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "aConsumer=%p, flow->mDeficitCounter=%d, aBytes=%d",
                   static_cast<void*>(aConsumer), int(flow.mDeficitCounter), int(aBytes));
    NS_ENSURE_TRUE_LOGGED(false, "flow->mDeficitCounter >= aBytes", NS_ERROR_UNEXPECTED);
  }
  flow.mDeficitCounter -= aBytes;
  flow.mUsed = true;
  return NS_OK;
}

NS_IMETHODIMP ovDRRService::OnTimer(const char*, nsISupports* aSubject) {
  std::vector<nsCOMPtr<nsISupports>> notify;
  {
    ovMutexLock lock(mLock);
    // A tick of a chain stopped since it fell due.
    if (aSubject && aSubject != mTickToken) return NS_OK;
    for (auto it = mFlows.begin(); it != mFlows.end();) {
      Flow& flow = it->second;
      if (flow.mUsed) {
        flow.mUsed = false;
        flow.mIdleTicks = 0;
      } else if (++flow.mIdleTicks > 1) {
        mReturnedCredit += flow.mDeficitCounter;
        OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "Removing flow %p", static_cast<void*>(it->first));
        it = mFlows.erase(it);
        continue;
      }
      ++it;
    }
    mReturnedCredit = PRUint32(std::min<PRUint64>(mReturnedCredit, PRUint64(mQuantum) * 3));
    mNotifications.clear();
    if (!mFlows.empty()) {
      mShare = PRUint32((PRUint64(mQuantum) + mReturnedCredit) / mFlows.size());
      // With a limit a flow that saves up its shares must not send them in
      // one burst: it keeps at most three.
      PRUint64 cap = OV_DRR_MAX_DEFICIT;
      if (mSpeedLimit) cap = std::min<PRUint64>(cap, PRUint64(mShare) * 3);
      for (auto& entry : mFlows) {
        Flow& flow = entry.second;
        flow.mDeficitCounter = PRUint32(std::min<PRUint64>(PRUint64(flow.mDeficitCounter) + mShare, cap));
        if (flow.mPendingConsumer) {
          mNotifications.push_back(flow.mPendingConsumer);
          flow.mPendingConsumer = nullptr;
        }
      }
    }
    mReturnedCredit = 0;
    notify.swap(mNotifications);
    if (aSubject) {
      nsresult rv = ScheduleLocked();
      if (NS_FAILED(rv)) {
        // Nothing ticks any more: the next credit request starts again.
        mTimerStarted = false;
        mTickToken = nullptr;
        mTickHandle = nullptr;
        OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Scheduling the next tick failed: 0x%08x", unsigned(rv));
      }
    }
  }
  for (const nsCOMPtr<nsISupports>& consumer : notify) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "Notifiyng %p about available credit", static_cast<void*>(consumer));
    nsCOMPtr<ovIDRRConsumer> callback = do_QueryInterface(consumer);
    if (callback) callback->OnCreditAvailable();
  }
  return NS_OK;
}
