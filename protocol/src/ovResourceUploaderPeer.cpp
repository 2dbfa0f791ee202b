/*
 * Turns the position reports of one peer's monitors into progress, speed, percent and time left. A
 * monitor becomes active with its first report, and the first active one starts the peer; the last
 * to stop ends it. MonitorProgress and MonitorStop change the counters under mLock and then call
 * Update, which feeds the speed meter, stores the figures and notifies listeners from copies after
 * unlocking. Init must succeed before that, since Update does nothing without a meter.
 */
#include "ovResourceUploaderPeer.h"

#include <limits>
#include <new>

#include "nsComponentManagerUtils.h"
#include "nsServiceManagerUtils.h"
#include "ovIPeerAdapter.h"
#include "ovLog.h"
#include "protocol/src/ovResourceUploader.h"
#include "core/src/ovListenerVector.h"

#define OV_LOG_MODULE "resource_upload"

namespace {

const PRInt32 kMeterWindow = 120000;

}  // namespace

NS_IMPL_ISUPPORTS1(ovUploadMonitor, ovIUploadMonitor)

ovUploadMonitor::ovUploadMonitor(ovResourceUploaderPeer* aPeer) : mPeer(aPeer) {}

ovUploadMonitor::~ovUploadMonitor() {
  // Dropping an active transfer stops it, as OnStop would.
  if (mPeer) mPeer->MonitorStop(this);
}

NS_IMETHODIMP ovUploadMonitor::OnProgress(PRUint64 aPosition) {
  mPeer->MonitorProgress(this, aPosition);
  return NS_OK;
}

NS_IMETHODIMP ovUploadMonitor::OnStop() {
  mPeer->MonitorStop(this);
  return NS_OK;
}

OV_IMPL_QUERY_INTERFACE_WEAKREFERENCE(ovResourceUploaderPeer, ovIResourceUploaderPeer)

ovResourceUploaderPeer::ovResourceUploaderPeer(const nsACString& aCommonName, PRUint64 aSize)
    : mCommonName(aCommonName), mSize(aSize) {}

nsresult ovResourceUploaderPeer::Init(ovResourceUploader* aUploader) {
  NS_ENSURE_ARG_POINTER(aUploader);
  nsresult rv;
  nsCOMPtr<ovISpeedMeter> meter = do_CreateInstance(OV_SPEEDMETER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = meter->SetMinSamples(1);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = meter->SetWindow(kMeterWindow);
  NS_ENSURE_SUCCESS(rv, rv);
  // The uploader inherits nsISupports through more than one interface, so the cast picks one base
  // to start the query from.
  nsCOMPtr<ovIUploaderPeerListener> listener =
      do_QueryInterface(static_cast<ovIResourceUploader*>(aUploader), &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // AddListener takes mLock itself, so it has to run before the lock below. The uploader is
  // thereby registered before the peer is handed out.
  rv = AddListener(listener);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  mSpeedMeter = meter;
  mUploader = aUploader;
  return NS_OK;
}

nsresult ovResourceUploaderPeer::CreateMonitor(ovIUploadMonitor** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  ovMutexLock lock(mLock);
  nsCOMPtr<ovIUploadMonitor> monitor = new (std::nothrow) ovUploadMonitor(this);
  NS_ENSURE_TRUE(monitor, NS_ERROR_OUT_OF_MEMORY);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "New monitor %p created, peer %s", monitor.get(), mCommonName.get());
  *aResult = monitor.forget().take();
  return NS_OK;
}

void ovResourceUploaderPeer::MonitorProgress(ovUploadMonitor* aMonitor, PRUint64 aPosition) {
  bool started = false;
  {
    ovMutexLock lock(mLock);
    // A position past the end (a peer's report) counts as the end.
    if (aPosition > mSize) aPosition = mSize;
    // The highest position wins and positions are not added up: with size 1000, reports of 300 and
    // 700 from two monitors give 700, and a later 400 changes nothing.
    if (aPosition > mProgress) mProgress = aPosition;
    // Creating a monitor does not start the peer; its first report does. A report after a stop
    // makes the monitor active again.
    if (!aMonitor->mActive) {
      aMonitor->mActive = true;
      started = mActiveMonitors++ == 0;
    }
  }
  Update(started, false);
}

void ovResourceUploaderPeer::MonitorStop(ovUploadMonitor* aMonitor) {
  bool stopped = false;
  {
    ovMutexLock lock(mLock);
    // Makes stopping repeatable: OnStop followed by the destructor counts once, and a monitor that
    // never reported ends without a notification.
    if (!aMonitor->mActive) return;
    aMonitor->mActive = false;
    stopped = --mActiveMonitors == 0;
  }
  // While other monitors are active, stopped is false and listeners get a progress event instead
  // of a stop.
  Update(false, stopped);
}

PRInt32 ovResourceUploaderPeer::PercentOf(PRUint64 aProgress, PRUint64 aSize) {
  // Tested first, because an empty resource would otherwise pass the next test and report 100.
  if (aSize == 0) return 0;
  if (aProgress >= aSize) return 100;
  // The 128-bit product cannot overflow for any 64-bit position. Rounding down keeps 100 for the
  // real end: 999 of 1000 gives 99.
  return static_cast<PRInt32>(static_cast<unsigned __int128>(aProgress) * 100 / aSize);
}

PRInt32 ovResourceUploaderPeer::TimeLeftOf(PRUint64 aProgress, PRUint64 aSize, PRUint64 aSpeed) {
  // Zero stands both for a finished transfer and for an unknown speed.
  if (aSpeed == 0 || aProgress >= aSize) return 0;
  // With 400 of 1000 bytes done at 200 bytes a second, 600 * 1000 / 200 gives 3000 ms. At 1 byte a
  // second, 3000000 remaining bytes would give 3000000000 ms, which is capped at 2147483647.
  const unsigned __int128 ms = static_cast<unsigned __int128>(aSize - aProgress) * 1000 / aSpeed;
  const unsigned __int128 most = static_cast<unsigned __int128>(std::numeric_limits<PRInt32>::max());
  return static_cast<PRInt32>(ms > most ? most : ms);
}

void ovResourceUploaderPeer::Update(bool aStarted, bool aStopped) {
  std::vector<nsCOMPtr<ovIUploaderPeerListener>> listeners;
  nsRefPtr<ovResourceUploader> uploader;
  PRUint64 progress, speed;
  PRInt32 percent, timeLeft;
  {
    ovMutexLock lock(mLock);
    if (!mSpeedMeter) return;
    nsresult rv;
    if (mMeterStarted) {
      // The meter is given the running total, not the bytes added since the last report.
      rv = mSpeedMeter->AddBytes(static_cast<PRInt64>(mProgress), OV_SPEEDMETER_GROWING_TOTAL);
      if (NS_FAILED(rv)) {
        OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x",
                     static_cast<unsigned>(rv));
        return;
      }
      if (NS_FAILED(mSpeedMeter->GetSpeed(&mSpeed))) {
        OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Faled to get the speed, set to 0");
        mSpeed = 0;
      }
      // The next report then resets the meter, so the pause between two transfers does not enter
      // the speed.
      if (aStopped) mMeterStarted = false;
    } else {
      // The first report only sets the meter's starting point, so a transfer that resumes at 700
      // is not credited with 700 bytes at once. Its speed is 0 until the next report.
      rv = mSpeedMeter->Reset(static_cast<PRInt64>(mProgress));
      if (NS_FAILED(rv)) {
        OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x",
                     static_cast<unsigned>(rv));
        return;
      }
      mMeterStarted = true;
      mSpeed = 0;
    }
    mPercent = PercentOf(mProgress, mSize);
    mTimeLeft = TimeLeftOf(mProgress, mSize, mSpeed);
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH,
                "Peer %s upload: active streams=%d, speed=%llu, progress=%llu, %%compl=%d, time left=%d",
                mCommonName.get(), mActiveMonitors, static_cast<unsigned long long>(mSpeed),
                static_cast<unsigned long long>(mProgress), mPercent, mTimeLeft);
    // Copied so the calls below run without mLock: the uploader reads this peer's percent and time
    // left through the getters, which take that lock. The strong reference keeps the uploader
    // alive meanwhile.
    listeners = mListeners;
    uploader = mUploader;
    progress = mProgress;
    speed = mSpeed;
    percent = mPercent;
    timeLeft = mTimeLeft;
  }
  ovIResourceUploader* owner = uploader ? static_cast<ovIResourceUploader*>(uploader.get()) : nullptr;
  for (const auto& listener : listeners) {
    // A first report yields a start and then a progress event; a stop replaces the progress event.
    if (aStarted) listener->OnPeerStarted(owner, this);
    if (aStopped)
      listener->OnPeerStopped(owner, this);
    else
      listener->OnPeerProgress(owner, this, progress, speed, percent, timeLeft);
  }
}

NS_IMETHODIMP ovResourceUploaderPeer::GetPeer(ovIResource** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  {
    ovMutexLock lock(mLock);
    if (mPeer) {
      NS_ADDREF(*aResult = mPeer);
      return NS_OK;
    }
  }
  nsresult rv;
  nsCOMPtr<ovIPeerAdapter> adapter = do_GetService(OV_PEERADAPTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> peer;
  rv = adapter->GetPeerByCommonName(mCommonName, getter_AddRefs(peer));
  // Returned without the warning of NS_ENSURE_SUCCESS. Nothing is cached, so a later call asks the
  // adapter again.
  if (rv == NS_ERROR_NOT_AVAILABLE) return rv;
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  // The lookup ran unlocked, so another thread may have finished first; its result is kept and
  // every caller gets the same object.
  if (!mPeer) mPeer = peer;
  NS_ADDREF(*aResult = mPeer);
  return NS_OK;
}

NS_IMETHODIMP ovResourceUploaderPeer::GetCommonName(nsACString& aResult) {
  aResult = mCommonName;
  return NS_OK;
}

NS_IMETHODIMP ovResourceUploaderPeer::GetProgress(PRUint64* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  // mProgress is raised before Update recalculates the rest, so it can briefly be ahead of the
  // stored percent.
  ovMutexLock lock(mLock);
  *aResult = mProgress;
  return NS_OK;
}

NS_IMETHODIMP ovResourceUploaderPeer::GetSpeed(PRUint64* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  ovMutexLock lock(mLock);
  *aResult = mSpeed;
  return NS_OK;
}

NS_IMETHODIMP ovResourceUploaderPeer::GetPercent(PRInt32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  ovMutexLock lock(mLock);
  *aResult = mPercent;
  return NS_OK;
}

NS_IMETHODIMP ovResourceUploaderPeer::GetTimeLeft(PRInt32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  ovMutexLock lock(mLock);
  *aResult = mTimeLeft;
  return NS_OK;
}

NS_IMETHODIMP ovResourceUploaderPeer::AddListener(ovIUploaderPeerListener* aListener) {
  NS_ENSURE_ARG_POINTER(aListener);
  ovMutexLock lock(mLock);
  mListeners.push_back(aListener);
  return NS_OK;
}

NS_IMETHODIMP ovResourceUploaderPeer::RemoveListener(ovIUploaderPeerListener* aListener) {
  nsCOMPtr<ovIUploaderPeerListener> gone;
  ovMutexLock lock(mLock);
  if (!OV_TakeListener(mListeners, aListener, gone)) return NS_ERROR_ILLEGAL_VALUE;
  lock.Unlock();
  return NS_OK;
}
