/*
 * Passes a socket's poll requests on to its polling thread, and turns down new flags and
 * notifications once Remove has been called.
 */
#include "p2p/tcp/base/ovFileDescPoller.h"

#include "nsDebug.h"

#define OV_LOG_MODULE "tcpbasepss"

NS_IMPL_ISUPPORTS(ovFileDescPoller, ovIFileDescPoller)

NS_IMETHODIMP ovFileDescPoller::SetPollFlags(PRInt16 aFlags) {
  NS_ENSURE_TRUE(mThread, NS_ERROR_NOT_INITIALIZED);
  if (mRemoved.load()) return NS_ERROR_NOT_AVAILABLE;
  return mThread->ChangeItem(this, true, aFlags);
}

NS_IMETHODIMP ovFileDescPoller::NotifySoon(PRInt16 aFlags) {
  NS_ENSURE_TRUE(mThread, NS_ERROR_NOT_INITIALIZED);
  if (mRemoved.load()) return NS_ERROR_NOT_AVAILABLE;
  return mThread->NotifyItem(this, aFlags);
}

NS_IMETHODIMP ovFileDescPoller::Remove() {
  NS_ENSURE_TRUE(mThread, NS_ERROR_NOT_INITIALIZED);
  // Marked before the thread is told, so that calls arriving during the removal are already
  // refused.
  mRemoved.store(true);
  return mThread->ChangeItem(this, false, 0);
}
