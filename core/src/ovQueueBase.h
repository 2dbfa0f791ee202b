// The bookkeeping shared by the plain and the hashed queue: the ordered
// items, the active window at their head, capacity, pause, and the start
// pass that tells items they entered the window.
//
// A hashed queue's sequence has three runs: the window, then the waiting
// items added by EnqueueNext (mNextCount of them), then the others.
//
// A start pass takes items into the window under the lock and tells them
// after letting it go. Should telling one fail, that item leaves the queue
// and the ones behind it that the same pass took go back to the head of
// the waiting items; so a failure never leaves a window slot held by an
// item that was never started. Each item is identified by a serial number
// while it is queued, so a pass skips items that left the queue meanwhile.
#ifndef OV_CORE_SRC_OVQUEUEBASE_H_
#define OV_CORE_SRC_OVQUEUEBASE_H_

#include "core/src/ovLocks.h"

#include <vector>

#include "core/src/ovOrderedHashtable.h"
#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIHashedQueueItem.h"
#include "ovIQueue.h"
#include "ovIQueueItem.h"

class ovQueueBase {
 protected:
  explicit ovQueueBase(bool aHashed);
  ~ovQueueBase();

  // The queue as the items are told of it.
  virtual ovIQueue* Self() = 0;

  // aHashed is aItem as a hashed item (hashed queue only).
  nsresult DoEnqueue(ovIQueueItem* aItem, ovIHashedQueueItem* aHashed, bool aNext);
  nsresult DoRemove(ovIQueueItem* aItem, ovIHashedQueueItem* aHashed);
  nsresult DoContains(const nsACString& aKey, nsISupports** aItem);

  nsresult DoSetCapacity(PRInt32 aCapacity);
  nsresult DoSetMaxActive(PRInt32 aMaximum);
  nsresult DoPause();
  nsresult DoResume();
  nsresult DoClear(nsresult aReason);
  nsresult DoEnumerate(bool aActiveOnly, nsISimpleEnumerator** aResult);
  nsresult DoGetCount(PRUint32* aCount);
  nsresult DoGetActiveCount(PRUint32* aCount);

 private:
  struct Entry {
    nsCOMPtr<ovIQueueItem> mItem;
    nsCString mKey;
    PRUint64 mSerial = 0;
    bool mFromNext = false;  // added by EnqueueNext
  };
  struct Taken {
    nsCOMPtr<ovIQueueItem> mItem;
    PRUint64 mSerial;
  };

  size_t PositionOf(PRUint64 aSerial) const OV_REQUIRES(mLock);
  size_t PositionOf(ovIQueueItem* aItem) const OV_REQUIRES(mLock);
  // Takes the entry out, keeping the window and the runs right.
  Entry TakeAt(size_t aPosition) OV_REQUIRES(mLock);
  // Puts an entry taken out of the window back at the head of its run.
  void ReturnToWaiting(Entry&& aEntry, PRUint32* aNextReturned, PRUint32* aOthersReturned) OV_REQUIRES(mLock);

  nsresult StartPass();
  // A proxy of aItem on its own event queue.
  nsresult ProxyFor(ovIQueueItem* aItem, ovIQueueItem** aProxy);
  // Tells each item OnRemoved(aReason); every item is told even when one
  // fails, and the first failure is returned.
  nsresult TellRemoved(const std::vector<nsCOMPtr<ovIQueueItem>>& aItems, nsresult aReason);

  const bool mHashed;
  mutable ovMutex mLock;
  bool mPaused OV_GUARDED_BY(mLock) = false;
  std::vector<Entry> mItems OV_GUARDED_BY(mLock);
  ovOrderedHashtable mKeys OV_GUARDED_BY(mLock);  // hashed queue: key -> item
  PRInt32 mCapacity OV_GUARDED_BY(mLock) = -1;
  PRInt32 mMaxActive OV_GUARDED_BY(mLock) = 1;
  PRUint32 mActiveCount OV_GUARDED_BY(mLock) = 0;
  PRUint32 mNextCount OV_GUARDED_BY(mLock) = 0;
  PRUint64 mNextSerial = 1;
};

#endif  // OV_CORE_SRC_OVQUEUEBASE_H_
