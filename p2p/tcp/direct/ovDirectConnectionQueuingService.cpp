/*
 * Keeps one shared queue of connection attempts, of which at most OV_DIRECT_MAX_ACTIVE_ATTEMPTS
 * may be active at a time. Init has to come first; without a queue, Enqueue and Remove return
 * NS_ERROR_NOT_INITIALIZED.
 */
#include "p2p/tcp/direct/ovDirectConnectionQueuingService.h"

#include "nsComponentManagerUtils.h"
#include "nsDebug.h"
#include "nsISupportsImpl.h"
#include "ovIQueue.h"
#include "ovIQueueItem.h"

#define OV_LOG_MODULE "tcp"

NS_IMPL_THREADSAFE_ISUPPORTS1(ovDirectConnectionQueuingService, ovIDirectConnectionQueuingService)

// A second Init (each direct mechanism's Init calls it) keeps the queue:
// replacing it would strand the attempts waiting or running in it.
NS_IMETHODIMP ovDirectConnectionQueuingService::Init() {
  ovMutexLock lock(mLock);
  if (mQueue) return NS_OK;
  nsresult rv;
  nsCOMPtr<ovISimpleQueue> queue = do_CreateInstance(OV_QUEUE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = queue->SetMaxActive(OV_DIRECT_MAX_ACTIVE_ATTEMPTS);
  NS_ENSURE_SUCCESS(rv, rv);
  // Stored only once the limit is set: a failed SetMaxActive leaves mQueue null, and the next Init
  // starts over.
  mQueue = queue;
  return NS_OK;
}

nsCOMPtr<ovISimpleQueue> ovDirectConnectionQueuingService::Queue() {
  ovMutexLock lock(mLock);
  return mQueue;
}

NS_IMETHODIMP ovDirectConnectionQueuingService::Enqueue(ovIQueueItem* aItem) {
  NS_ENSURE_TRUE(aItem, NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovISimpleQueue> queue = Queue();
  NS_ENSURE_TRUE(queue, NS_ERROR_NOT_INITIALIZED);
  // The item makes the enqueuing call itself, so its own EnqueueInto decides how it joins.
  return aItem->EnqueueInto(queue);
}

NS_IMETHODIMP ovDirectConnectionQueuingService::Remove(ovIQueueItem* aItem) {
  NS_ENSURE_TRUE(aItem, NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovISimpleQueue> queue = Queue();
  NS_ENSURE_TRUE(queue, NS_ERROR_NOT_INITIALIZED);
  return queue->Remove(aItem);
}
