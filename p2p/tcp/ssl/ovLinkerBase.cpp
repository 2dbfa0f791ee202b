/*
 * Takes one connection attempt to a single outcome. A derived class's Start gets the connection
 * and queue from BeginStart, then ArmAndWait schedules the time-out and asks for a writable poll.
 * After that a poll event, the timer or Cancel may end the attempt, and whichever first sets mDone
 * under mLock wins. Finish reports through the derived class's Report, while Cancel and Abandon
 * drop the listener unreported.
 */
#include "p2p/tcp/ssl/ovLinkerBase.h"

#include "nsDebug.h"
#include "nsServiceManagerUtils.h"
#include "ovITimer.h"
#include "ovLog.h"

#define OV_LOG_MODULE "tcp"

NS_IMPL_ISUPPORTS(ovLinkerBase, ovILinker, ovISocketWrapperListener, ovITimerCallback)

ovLinkerBase::ovLinkerBase(ovISocketWrapper* aConnection, nsIEventQueue* aQueue, PRUint32 aTimeoutMs,
                           ovILinkerListener* aListener)
    : mTimeoutMs(aTimeoutMs), mConnection(aConnection), mListener(aListener), mQueue(aQueue) {}

nsresult ovLinkerBase::BeginStart(nsCOMPtr<ovISocketWrapper>& aConnection, nsCOMPtr<nsIEventQueue>& aQueue) {
  ovMutexLock lock(mLock);
  // Testing mDone as well keeps an attempt cancelled before its start from being started later.
  NS_ENSURE_TRUE_LOGGED(!mStarted && !mDone, "!mStarted", NS_ERROR_ALREADY_INITIALIZED);
  mStarted = true;
  aConnection = mConnection;
  aQueue = mQueue;
  return NS_OK;
}

nsresult ovLinkerBase::ArmAndWait(ovISocketWrapper* aConnection, nsIEventQueue* aQueue) {
  nsresult rv;
  nsCOMPtr<ovITimer> timer = do_GetService(OV_TIMER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovITimerHandle> handle;
  rv = timer->ScheduleOnTimer(mTimeoutMs, aQueue, this, getter_AddRefs(handle));
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    // A handle that arrives after the attempt was settled is not kept; should its timer still
    // fire, OnTimer sees mDone and returns.
    if (!mDone) mTimer = handle;
  }
  rv = aConnection->RequestPoll(this, PR_FALSE, PR_TRUE);
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x", rv);
    // The caller gets this failure as the return value, so the armed timer must not report a
    // second one.
    Cancel();
    return rv;
  }
  return NS_OK;
}

void ovLinkerBase::Abandon() {
  ovMutexLock lock(mLock);
  mDone = true;
  mConnection = nullptr;
  mListener = nullptr;
}

NS_IMETHODIMP ovLinkerBase::Cancel() {
  nsCOMPtr<ovITimerHandle> timer;
  nsCOMPtr<ovISocketWrapper> connection;
  nsCOMPtr<ovILinkerListener> listener;
  {
    ovMutexLock lock(mLock);
    mDone = true;
    timer = std::move(mTimer);
    // Moving into locals declared outside the locked block means the references are released only
    // after mLock is free.
    connection = std::move(mConnection);
    listener = std::move(mListener);
    mQueue = nullptr;
  }
  if (timer) timer->Cancel();
  return NS_OK;
}

nsCOMPtr<ovISocketWrapper> ovLinkerBase::Running(PRUint32 aFlags) {
  ovMutexLock lock(mLock);
  if (mDone) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Ignoring OnSocketStatus with flags %x", aFlags);
    return nullptr;
  }
  return mConnection;
}

void ovLinkerBase::Finish(nsresult aStatus) {
  nsCOMPtr<ovITimerHandle> timer;
  nsCOMPtr<ovISocketWrapper> connection;
  nsCOMPtr<ovILinkerListener> listener;
  {
    ovMutexLock lock(mLock);
    if (mDone) return;
    mDone = true;
    timer = std::move(mTimer);
    connection = std::move(mConnection);
    listener = std::move(mListener);
    mQueue = nullptr;
  }
  if (timer) timer->Cancel();
  if (listener) Report(listener, connection, aStatus);
}

NS_IMETHODIMP ovLinkerBase::OnTimer(const char*, nsISupports*) {
  {
    ovMutexLock lock(mLock);
    if (mDone) return NS_OK;
    // This timer has already fired, so Finish must find no handle to cancel.
    mTimer = nullptr;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "%s", TimeoutText());
  Finish(NS_ERROR_NET_RESET);
  return NS_OK;
}
