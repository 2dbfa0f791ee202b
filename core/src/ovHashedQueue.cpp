/*
 * Implements the two queue interfaces by forwarding each call to a Do method of the private base
 * ovQueueBase, which does the work and supplies the result code. The class keeps no state of its
 * own here, so a change of queue behaviour belongs in the base.
 */
#include "core/src/ovHashedQueue.h"

#include "nsISimpleEnumerator.h"

#define OV_LOG_MODULE "queue"

NS_IMPL_ISUPPORTS(ovHashedQueue, ovIHashedQueue, ovIQueue)

NS_IMETHODIMP ovHashedQueue::SetCapacity(PRInt32 aCapacity) { return DoSetCapacity(aCapacity); }
NS_IMETHODIMP ovHashedQueue::SetMaxActive(PRInt32 aMaximum) { return DoSetMaxActive(aMaximum); }
NS_IMETHODIMP ovHashedQueue::Pause() { return DoPause(); }
NS_IMETHODIMP ovHashedQueue::Resume() { return DoResume(); }
NS_IMETHODIMP ovHashedQueue::Clear(nsresult aReason) { return DoClear(aReason); }
// The flag is the one difference between the two enumerations: true asks for the active items,
// false for the whole queue.
NS_IMETHODIMP ovHashedQueue::EnumerateActive(nsISimpleEnumerator** aResult) { return DoEnumerate(true, aResult); }
NS_IMETHODIMP ovHashedQueue::EnumerateAll(nsISimpleEnumerator** aResult) { return DoEnumerate(false, aResult); }
NS_IMETHODIMP ovHashedQueue::GetCount(PRUint32* aCount) { return DoGetCount(aCount); }
NS_IMETHODIMP ovHashedQueue::GetActiveCount(PRUint32* aCount) { return DoGetActiveCount(aCount); }

// Enqueue and EnqueueNext share one base method and differ just in the last flag.
NS_IMETHODIMP ovHashedQueue::Enqueue(ovIHashedQueueItem* aItem) { return DoEnqueue(aItem, aItem, false); }
NS_IMETHODIMP ovHashedQueue::EnqueueNext(ovIHashedQueueItem* aItem) { return DoEnqueue(aItem, aItem, true); }
NS_IMETHODIMP ovHashedQueue::Remove(ovIHashedQueueItem* aItem) { return DoRemove(aItem, aItem); }
NS_IMETHODIMP ovHashedQueue::Contains(const nsACString& aKey, nsISupports** aItem) { return DoContains(aKey, aItem); }
