// A queue whose first items form the active window: an item entering the
// window is told OnActivated, an item the queue drops (Clear, SetCapacity)
// is told OnRemoved, both asynchronously on the event queue the item names
// (ovIQueueItem::GetEventQueue). The queue's lock is never held while an
// item is told anything, so items may call back into the queue.
//
// A capacity below 0 means no limit (the default); at most one item is
// active by default. Lowering the maximum stops nothing. A smaller
// capacity drops items from the tail and tells them OV_ERROR_QUEUE_FULL.
// Paused, the queue activates nothing until Resume.
//
// An item that cannot be told OnActivated (no event queue, no proxy)
// leaves the queue, and the items behind it that the same pass had taken
// go back to the head of the waiting items, so no active slot is lost;
// the operation that ran the pass answers that failure.
#ifndef OV_INCLUDE_OVIQUEUE_H_
#define OV_INCLUDE_OVIQUEUE_H_

#include "nsISupports.h"

class nsISimpleEnumerator;

#define OV_IQUEUE_IID \
  { 0xe9a686bb, 0x3382, 0x454d, { 0xb1, 0xb5, 0xae, 0x31, 0xab, 0xc2, 0x6e, 0xd4 } }

class ovIQueue : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IQUEUE_IID)

  NS_IMETHOD SetCapacity(PRInt32 aCapacity) = 0;
  NS_IMETHOD SetMaxActive(PRInt32 aMaximum) = 0;
  NS_IMETHOD Pause() = 0;
  NS_IMETHOD Resume() = 0;
  // Empties the queue and tells every item OnRemoved(aReason).
  NS_IMETHOD Clear(nsresult aReason) = 0;
  // Snapshots, in queue order.
  NS_IMETHOD EnumerateActive(nsISimpleEnumerator** aResult) = 0;
  NS_IMETHOD EnumerateAll(nsISimpleEnumerator** aResult) = 0;
  NS_IMETHOD GetCount(PRUint32* aCount) = 0;
  NS_IMETHOD GetActiveCount(PRUint32* aCount) = 0;
};

#define OV_DECL_OVIQUEUE                                                   \
  NS_IMETHOD SetCapacity(PRInt32 aCapacity) override;                     \
  NS_IMETHOD SetMaxActive(PRInt32 aMaximum) override;                     \
  NS_IMETHOD Pause() override;                                            \
  NS_IMETHOD Resume() override;                                           \
  NS_IMETHOD Clear(nsresult aReason) override;                            \
  NS_IMETHOD EnumerateActive(nsISimpleEnumerator** aResult) override;     \
  NS_IMETHOD EnumerateAll(nsISimpleEnumerator** aResult) override;        \
  NS_IMETHOD GetCount(PRUint32* aCount) override;                         \
  NS_IMETHOD GetActiveCount(PRUint32* aCount) override;

#endif  // OV_INCLUDE_OVIQUEUE_H_
