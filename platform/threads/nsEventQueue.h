// The event queue of one thread: an intrusive FIFO of PLEvents (through
// their link field) under one mutex. Handlers and destroy functions always
// run with no queue lock held, so they may post, revoke or wait freely.
#ifndef OV_PLATFORM_THREADS_NSEVENTQUEUE_H_
#define OV_PLATFORM_THREADS_NSEVENTQUEUE_H_

#include <condition_variable>
#include <mutex>
#include <thread>

#include "nsIEventQueue.h"
#include "nsOwningThread.h"

class nsEventQueue final : public nsIEventQueue {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIEVENTTARGET
  NS_DECL_NSIEVENTQUEUE

  nsEventQueue(PRThread* aOwner, bool aNative);

  // Stops accepting and destroys every queued event unhandled: the queue's
  // thread is done with it, though others may still hold references.
  void Shutdown();
  PRThread* Owner() const { return mOwner; }
  // Whether the calling thread is, somewhere up its stack, handling a
  // synchronous call that aCaller waits for (aCaller is blocked on us).
  static bool IsHandlingSyncCallOf(std::thread::id aCaller);

 private:
  ~nsEventQueue();
  bool OnOwnerThread() const { return PR_GetCurrentThread() == mOwner; }
  PLEvent* PopLocked();
  // Handles this queue's events until *aDone (guarded by mMutex) is set.
  void HandleEventsUntil(const int* aDone);
  static void DestroyList(PLEvent* aHead);

  friend struct nsSyncCall;

  std::mutex mMutex;
  std::condition_variable mCond;  // only the owner thread waits on it
  PLEvent* mHead = nullptr;
  PLEvent* mTail = nullptr;
  PRUint32 mCount = 0;
  PRUint32 mWaiters = 0;
  bool mAccepting = true;
  PRThread* const mOwner;
  const bool mNative;
  nsOwningThread mOwningThread{mOwner};  // HandleEvent's, in debug builds
};

#endif  // OV_PLATFORM_THREADS_NSEVENTQUEUE_H_
