/*
 * Spreads polled sockets over a growing set of polling threads. CreatePoller asks PickThread for a
 * thread with room, starting one if needed, and registers the handler's descriptor there; the
 * poller it returns is bound to that thread. Threads that ended by themselves are dropped from the
 * list on the next CreatePoller, while Shutdown empties it at once.
 */
#include "p2p/tcp/base/ovPollingSocketService.h"

#include <new>

#include "nsDebug.h"
#include "ovLog.h"
#include "p2p/tcp/base/ovFileDescPoller.h"

#define OV_LOG_MODULE "tcpbasepss"

NS_IMPL_ISUPPORTS(ovPollingSocketService, ovIPollingSocketService)

ovPollingSocketService::~ovPollingSocketService() { Shutdown(); }

std::vector<nsCOMPtr<ovPollingSocketThread>> ovPollingSocketService::Threads() {
  ovMutexLock lock(mLock);
  return mThreads;
}

NS_IMETHODIMP ovPollingSocketService::Shutdown() {
  std::vector<nsCOMPtr<ovPollingSocketThread>> threads;
  {
    ovMutexLock lock(mLock);
    // Emptying the list first makes a second Shutdown, such as the destructor's, find nothing to
    // stop.
    threads.swap(mThreads);
    mLastThread = -1;
  }
  for (auto& thread : threads) thread->Stop();
  return NS_OK;
}

nsresult ovPollingSocketService::PickThread(nsCOMPtr<ovPollingSocketThread>& aThread,
                                            std::vector<nsCOMPtr<ovPollingSocketThread>>& aEnded) {
  // A thread whose poll failed has ended: it leaves the list (joined by
  // the caller, outside the lock).
  for (size_t i = 0; i < mThreads.size();) {
    if (mThreads[i]->IsRunning()) {
      ++i;
      continue;
    }
    aEnded.push_back(std::move(mThreads[i]));
    mThreads.erase(mThreads.begin() + PRInt32(i));
    // Keeps the round robin in place: with the last pick at 2 and entry 0 gone, that thread now
    // sits at 1.
    if (mLastThread >= PRInt32(i)) --mLastThread;
  }
  PRInt32 size = PRInt32(mThreads.size());
  // Starts after the last pick and ends with it: of three threads with 1 picked last, the order is
  // 2, 0, 1.
  for (PRInt32 step = 1; step <= size; ++step) {
    PRInt32 index = (mLastThread + step) % size;
    if (index < 0) index += size;
    // The count includes the thread's own wake-up entry, so a thread takes one socket fewer than
    // the constant.
    if (mThreads[size_t(index)]->GetItemsCount() < OV_POLLING_THREAD_ENTRIES) {
      mLastThread = index;
      aThread = mThreads[size_t(index)];
      return NS_OK;
    }
  }
  nsCOMPtr<ovPollingSocketThread> thread = new (std::nothrow) ovPollingSocketThread(PRUint32(mThreads.size()));
  NS_ENSURE_TRUE_LOGGED(thread, "thread", NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = thread->Start();
  NS_ENSURE_SUCCESS(rv, rv);
  mThreads.insert(mThreads.begin(), thread);
  mLastThread = 0;
  aThread = thread;
  return NS_OK;
}

NS_IMETHODIMP ovPollingSocketService::CreatePoller(ovIPollEventHandler* aHandler, ovIFileDescPoller** aPoller) {
  NS_ENSURE_TRUE(aPoller, NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovFileDescPoller> poller = new (std::nothrow) ovFileDescPoller();
  NS_ENSURE_TRUE_LOGGED(poller, "poller", NS_ERROR_OUT_OF_MEMORY);
  std::vector<nsCOMPtr<ovPollingSocketThread>> ended;
  nsresult rv;
  {
    ovMutexLock lock(mLock);
    nsCOMPtr<ovPollingSocketThread> thread;
    rv = PickThread(thread, ended);
    if (NS_SUCCEEDED(rv)) {
      poller->SetThread(thread);
      // Still under mLock, so no other CreatePoller can take the free entry; it fails if the
      // thread ended meanwhile.
      rv = thread->AddItem(aHandler, poller);
      if (NS_FAILED(rv))
        OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x", rv);
    }
  }
  // Done on failure too: these threads have left the list, so Shutdown would no longer join them.
  for (auto& thread : ended) thread->Stop();
  if (NS_FAILED(rv)) return rv;
  *aPoller = poller.forget().take();
  return NS_OK;
}
