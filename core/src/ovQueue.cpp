/*
 * Exposes the queue operations of ovQueueBase through the interfaces of the plain queue. Each
 * method only forwards, because the base is inherited privately and holds the logic.
 */
#include "core/src/ovQueue.h"

#include "nsISimpleEnumerator.h"

#define OV_LOG_MODULE "queue"

NS_IMPL_ISUPPORTS(ovQueue, ovISimpleQueue, ovIQueue)

NS_IMETHODIMP ovQueue::SetCapacity(PRInt32 aCapacity) { return DoSetCapacity(aCapacity); }
NS_IMETHODIMP ovQueue::SetMaxActive(PRInt32 aMaximum) { return DoSetMaxActive(aMaximum); }
NS_IMETHODIMP ovQueue::Pause() { return DoPause(); }
NS_IMETHODIMP ovQueue::Resume() { return DoResume(); }
NS_IMETHODIMP ovQueue::Clear(nsresult aReason) { return DoClear(aReason); }
NS_IMETHODIMP ovQueue::EnumerateActive(nsISimpleEnumerator** aResult) { return DoEnumerate(true, aResult); }
NS_IMETHODIMP ovQueue::EnumerateAll(nsISimpleEnumerator** aResult) { return DoEnumerate(false, aResult); }
NS_IMETHODIMP ovQueue::GetCount(PRUint32* aCount) { return DoGetCount(aCount); }
NS_IMETHODIMP ovQueue::GetActiveCount(PRUint32* aCount) { return DoGetActiveCount(aCount); }

// The null stands for the hashed form of the item. The base reads it only in a hashed queue, which
// this one is not. The last argument asks for a place ahead of the other waiting items.
NS_IMETHODIMP ovQueue::Enqueue(ovIQueueItem* aItem) { return DoEnqueue(aItem, nullptr, false); }
NS_IMETHODIMP ovQueue::EnqueueNext(ovIQueueItem* aItem) { return DoEnqueue(aItem, nullptr, true); }
NS_IMETHODIMP ovQueue::Remove(ovIQueueItem* aItem) { return DoRemove(aItem, nullptr); }
