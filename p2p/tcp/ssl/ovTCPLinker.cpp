#include "p2p/tcp/ssl/ovTCPLinker.h"

#include <prerror.h>

#include <new>

#include "nsDebug.h"
#include "nsError.h"
#include "nsServiceManagerUtils.h"
#include "ovITimer.h"
#include "ovLog.h"

#define OV_LOG_MODULE "tcp"

NS_IMPL_ISUPPORTS(ovTCPLinker, ovILinker, ovISocketWrapperListener, ovITimerCallback)

ovTCPLinker::ovTCPLinker(ovISocketWrapper* aConnection, const PRNetAddr& aAddress, nsIEventQueue* aQueue,
                         PRUint32 aTimeoutMs, ovILinkerListener* aListener)
    : mConnection(aConnection),
      mListener(aListener),
      mQueue(aQueue),
      mAddress(aAddress),
      mTimeoutMs(aTimeoutMs ? aTimeoutMs : OV_TCP_LINK_TIMEOUT_MS) {}

nsresult OV_NewTcpLinker(ovISocketWrapper* aConnection, const PRNetAddr& aAddress, nsIEventQueue* aQueue,
                         PRUint32 aTimeoutMs, ovILinkerListener* aListener, ovILinker** aLinker) {
  NS_ENSURE_TRUE_LOGGED(aConnection && aQueue && aListener && aLinker, "arguments", NS_ERROR_INVALID_ARG);
  ovTCPLinker* linker = new (std::nothrow) ovTCPLinker(aConnection, aAddress, aQueue, aTimeoutMs, aListener);
  NS_ENSURE_TRUE(linker, NS_ERROR_OUT_OF_MEMORY);
  NS_ADDREF(*aLinker = linker);
  return NS_OK;
}

NS_IMETHODIMP ovTCPLinker::Start() {
  nsCOMPtr<ovISocketWrapper> connection;
  nsCOMPtr<nsIEventQueue> queue;
  PRNetAddr address;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(!mStarted && !mDone, "!mStarted", NS_ERROR_ALREADY_INITIALIZED);
    mStarted = true;
    connection = mConnection;
    queue = mQueue;
    address = mAddress;
  }
  PRFileDesc* fd = nullptr;
  nsresult rv = connection->GetFileDesc(&fd);
  NS_ENSURE_SUCCESS(rv, rv);
  if (PR_Connect(fd, &address, PR_MillisecondsToInterval(mTimeoutMs)) != PR_SUCCESS) {
    PRErrorCode error = PR_GetError();
    if (error != PR_WOULD_BLOCK_ERROR && error != PR_IN_PROGRESS_ERROR) {
      connection->Close();
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Sync error while connecting, PR_GetError=%d", int(error));
      ovMutexLock lock(mLock);
      mDone = true;
      mConnection = nullptr;
      mListener = nullptr;
      return NS_ERROR_FAILURE;
    }
  }
  nsCOMPtr<ovITimer> timer = do_GetService(OV_TIMER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovITimerHandle> handle;
  rv = timer->ScheduleOnTimer(mTimeoutMs, queue, this, getter_AddRefs(handle));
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

NS_IMETHODIMP ovTCPLinker::Cancel() {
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

void ovTCPLinker::Finish(nsresult aStatus) {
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
  if (listener) listener->OnTcpLinkResult(this, connection, aStatus);
}

NS_IMETHODIMP ovTCPLinker::OnPollEvent(PRUint32 aFlags, ovISocketWrapper*) {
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
  if (aFlags & (PR_POLL_EXCEPT | PR_POLL_HUP)) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Tcp connection async fail");
    Finish(NS_ERROR_NET_RESET);
    return NS_OK;
  }
  if (!(aFlags & PR_POLL_WRITE)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Strange socket %p status,  flags=%d", (void*)connection.get(),
                   int(aFlags));
    // An error without anything to read or write cannot end in a
    // connection: waiting for the time-out would only delay the answer.
    if (aFlags & (PR_POLL_ERR | PR_POLL_NVAL)) Finish(NS_ERROR_NET_RESET);
    return NS_OK;
  }
  PRFileDesc* fd = nullptr;
  if (NS_FAILED(connection->GetFileDesc(&fd))) {
    Finish(NS_ERROR_NET_RESET);
    return NS_OK;
  }
  if (PR_ConnectContinue(fd, PRInt16(aFlags)) != PR_SUCCESS) {
    PRErrorCode error = PR_GetError();
    if (error == PR_WOULD_BLOCK_ERROR || error == PR_IN_PROGRESS_ERROR) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Tcp connect would block, waiting again for write");
      nsresult rv = connection->RequestPoll(this, PR_FALSE, PR_TRUE);
      if (NS_FAILED(rv)) Finish(rv);
      return NS_OK;
    }
    Finish(NS_ERROR_NET_RESET);
    return NS_OK;
  }
  connection->SetConnectionFashion(NS_LITERAL_CSTRING("direct"));
  Finish(NS_OK);
  return NS_OK;
}

NS_IMETHODIMP ovTCPLinker::OnTimer(const char*, nsISupports*) {
  {
    ovMutexLock lock(mLock);
    if (mDone) return NS_OK;
    mTimer = nullptr;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Tcp timeout");
  Finish(NS_ERROR_NET_RESET);
  return NS_OK;
}
