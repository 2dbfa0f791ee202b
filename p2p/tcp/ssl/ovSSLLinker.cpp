#include "p2p/tcp/ssl/ovSSLLinker.h"

#include <prerror.h>

#include <new>

#include "nsDebug.h"
#include "nsError.h"
#include "nsServiceManagerUtils.h"
#include "ovITimer.h"
#include "ovLog.h"

#define OV_LOG_MODULE "tcp"

NS_IMPL_ISUPPORTS(ovSSLLinker, ovILinker, ovISocketWrapperListener, ovITimerCallback)

ovSSLLinker::ovSSLLinker(ovISocketWrapper* aConnection, nsIEventQueue* aQueue, PRUint32 aTimeoutMs,
                         ovILinkerListener* aListener)
    : mConnection(aConnection),
      mListener(aListener),
      mQueue(aQueue),
      mTimeoutMs(aTimeoutMs ? aTimeoutMs : OV_SSL_LINK_TIMEOUT_MS) {}

nsresult OV_NewSslLinker(ovISocketWrapper* aConnection, nsIEventQueue* aQueue, PRUint32 aTimeoutMs,
                         ovILinkerListener* aListener, ovILinker** aLinker) {
  NS_ENSURE_TRUE_LOGGED(aConnection && aQueue && aListener && aLinker, "arguments", NS_ERROR_INVALID_ARG);
  ovSSLLinker* linker = new (std::nothrow) ovSSLLinker(aConnection, aQueue, aTimeoutMs, aListener);
  NS_ENSURE_TRUE(linker, NS_ERROR_OUT_OF_MEMORY);
  NS_ADDREF(*aLinker = linker);
  return NS_OK;
}

NS_IMETHODIMP ovSSLLinker::Start() {
  nsCOMPtr<ovISocketWrapper> connection;
  nsCOMPtr<nsIEventQueue> queue;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(!mStarted && !mDone, "!mStarted", NS_ERROR_ALREADY_INITIALIZED);
    mStarted = true;
    connection = mConnection;
    queue = mQueue;
  }
  nsresult rv;
  nsCOMPtr<ovITimer> timer = do_GetService(OV_TIMER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovITimerHandle> handle;
  rv = timer->ScheduleOnTimerWithName(mTimeoutMs, queue, this, "", static_cast<ovILinker*>(this),
                                      getter_AddRefs(handle));
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    if (!mDone) mTimer = handle;
  }
  rv = connection->RequestPoll(this, PR_FALSE, PR_TRUE);
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x", rv);
    Cancel();
    return rv;
  }
  return NS_OK;
}

NS_IMETHODIMP ovSSLLinker::Cancel() {
  nsCOMPtr<ovITimerHandle> timer;
  nsCOMPtr<ovISocketWrapper> connection;
  nsCOMPtr<ovILinkerListener> listener;
  {
    ovMutexLock lock(mLock);
    mDone = true;
    timer = std::move(mTimer);
    connection = std::move(mConnection);
    listener = std::move(mListener);
    mQueue = nullptr;
  }
  if (timer) timer->Cancel();
  return NS_OK;
}

void ovSSLLinker::Finish(nsresult aStatus) {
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
  if (listener) listener->OnSslLinkResult(this, connection, aStatus);
}

NS_IMETHODIMP ovSSLLinker::OnPollEvent(PRUint32 aFlags, ovISocketWrapper*) {
  nsCOMPtr<ovISocketWrapper> connection;
  {
    ovMutexLock lock(mLock);
    if (mDone) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Ignoring OnSocketStatus with flags %x", aFlags);
      return NS_OK;
    }
    connection = mConnection;
  }
  if (!connection) return NS_OK;
  if (!(aFlags & (PR_POLL_READ | PR_POLL_WRITE))) {
    if (aFlags & OV_POLL_FAILURE_BITS) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "SSL connect async fail");
      Finish(NS_ERROR_NET_RESET);
    } else {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Strange socket %p status,  flags=%d",
                     (void*)connection.get(), int(aFlags));
    }
    return NS_OK;
  }
  // Something can move (an alert and a hang-up included): the write
  // tells how the handshake went, which a bare hang-up would not.
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Writing zero bytes to new SSL socket");
  PRUint32 written = 0;
  nsresult rv = connection->Write("", 0, &written);
  if (rv == NS_BASE_STREAM_WOULD_BLOCK) {
    rv = connection->RequestPoll(this, PR_FALSE, PR_TRUE);
    if (NS_SUCCEEDED(rv)) return NS_OK;
  } else if (NS_FAILED(rv)) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "SSL connection establish fails with PR_GetError()=%d",
                int(PR_GetError()));
  }
  Finish(rv);
  return NS_OK;
}

NS_IMETHODIMP ovSSLLinker::OnTimer(const char*, nsISupports*) {
  {
    ovMutexLock lock(mLock);
    if (mDone) return NS_OK;
    mTimer = nullptr;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "SSL connect timeout");
  Finish(NS_ERROR_NET_RESET);
  return NS_OK;
}
