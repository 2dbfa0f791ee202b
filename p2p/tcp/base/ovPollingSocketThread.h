// One polling thread of the TCP transport (see ovIPollingSocketService.h):
// a PR_Poll loop over a wake-up event and at most 59 sockets. mLock
// guards the items, the counters and the flags; PR_Poll and the sockets'
// handlers run without it. Entries are only moved or dropped on the
// polling thread (housekeeping), so the descriptors that PR_Poll reads
// stay put while it runs.
#ifndef OV_P2P_TCP_BASE_OVPOLLINGSOCKETTHREAD_H_
#define OV_P2P_TCP_BASE_OVPOLLINGSOCKETTHREAD_H_

#include <prinrval.h>
#include <prio.h>
#include <prthread.h>

#include <atomic>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "ovIPollingSocketService.h"

// Entries of one thread, the wake-up event included.
#define OV_POLLING_THREAD_ENTRIES 60u
// NSS handshakes run on these threads: room for them under the sanitizers.
#define OV_POLLING_THREAD_STACK (256u * 1024u)

class ovFileDescPoller;

class ovPollingSocketThread final : public nsISupports {
 public:
  NS_DECL_ISUPPORTS

  explicit ovPollingSocketThread(PRUint32 aIndex);
  // Once; NS_ERROR_ALREADY_INITIALIZED afterwards.
  nsresult Start();
  // Ends the loop and joins it; any thread but the polling thread itself.
  void Stop();
  nsresult AddItem(ovIPollEventHandler* aHandler, ovFileDescPoller* aPoller);
  // Changes the poller's entry; a poller no longer on this thread is ignored.
  nsresult ChangeItem(ovFileDescPoller* aPoller, bool aActive, PRInt16 aFlags);
  // aFlags reach the poller's handler at the next pass, socket or not.
  nsresult NotifyItem(ovFileDescPoller* aPoller, PRInt16 aFlags);
  PRUint32 GetItemsCount();
  bool IsRunning();
  PRUint32 Index() const { return mIndex; }
  // For tests: what the poller's entry asks for now; -1 when it has none.
  PRInt32 RequestedFlags(ovFileDescPoller* aPoller);
  bool HasPollableEvent() const { return mPollableEvent != nullptr; }

 private:
  ~ovPollingSocketThread() override;
  static void ThreadMain(void* aSelf);
  nsresult Run();
  void WakeUp() OV_REQUIRES(mLock);
  void Housekeeping(ovMutexLock& aLock) OV_REQUIRES(mLock);

  struct Item {
    nsCOMPtr<ovIPollEventHandler> mHandler;
    nsCOMPtr<ovFileDescPoller> mPoller;
    bool mActive = false;
    PRInt16 mFlags = 0;
    // Delivered at the next pass without PR_Poll's word.
    PRInt16 mReady = 0;
  };

  ovMutex mLock;
  PRPollDesc mPollDescs[OV_POLLING_THREAD_ENTRIES] = {};
  Item mItems[OV_POLLING_THREAD_ENTRIES] OV_GUARDED_BY(mLock);
  PRUint32 mItemsCount OV_GUARDED_BY(mLock) = 0;
  bool mStarted OV_GUARDED_BY(mLock) = false;
  bool mRun OV_GUARDED_BY(mLock) = false;
  bool mPolling OV_GUARDED_BY(mLock) = false;
  bool mItemsChanged OV_GUARDED_BY(mLock) = false;
  // Some item has mReady: the next poll does not wait.
  bool mAnyReady OV_GUARDED_BY(mLock) = false;
  // The thread polls without waiting for a while after sockets fired.
  bool mStayingAwake OV_GUARDED_BY(mLock) = false;
  PRFileDesc* mPollableEvent = nullptr;
  PRIntervalTime mTimeout OV_GUARDED_BY(mLock) = PR_INTERVAL_NO_TIMEOUT;
  PRIntervalTime mPollStart OV_GUARDED_BY(mLock) = 0;
  PRThread* mThread = nullptr;
  std::atomic<bool> mJoined{false};
  const PRUint32 mIndex;
};

#endif  // OV_P2P_TCP_BASE_OVPOLLINGSOCKETTHREAD_H_
