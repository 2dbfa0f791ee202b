// The hashed queue, `@ovelandi/core/hashed-queue;1`: at most one item per
// key (the item's GetKey when it is queued) and a lookup by key. Enqueue
// of the very item already queued answers NS_OK and changes nothing;
// another item with a queued key answers NS_ERROR_FAILURE. Items queued
// with EnqueueNext wait ahead of the others, in the order they came.
// Remove answers NS_ERROR_FAILURE unless this very item is queued under
// its key. Contains answers NS_ERROR_NOT_AVAILABLE for an unknown key.
#ifndef OV_INCLUDE_OVIHASHEDQUEUE_H_
#define OV_INCLUDE_OVIHASHEDQUEUE_H_

#include "nsString.h"
#include "ovIQueue.h"

class ovIHashedQueueItem;

#define OV_HASHEDQUEUE_CONTRACTID "@ovelandi/core/hashed-queue;1"

#define OV_IHASHEDQUEUE_IID \
  { 0x7020d2ea, 0xaec7, 0x4ec6, { 0xb1, 0xb1, 0xea, 0x7c, 0xe4, 0x27, 0xa5, 0x49 } }

class ovIHashedQueue : public ovIQueue {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IHASHEDQUEUE_IID)

  NS_IMETHOD Enqueue(ovIHashedQueueItem* aItem) = 0;
  NS_IMETHOD EnqueueNext(ovIHashedQueueItem* aItem) = 0;
  NS_IMETHOD Remove(ovIHashedQueueItem* aItem) = 0;
  NS_IMETHOD Contains(const nsACString& aKey, nsISupports** aItem) = 0;
};

#define OV_DECL_OVIHASHEDQUEUE                                            \
  NS_IMETHOD Enqueue(ovIHashedQueueItem* aItem) override;                 \
  NS_IMETHOD EnqueueNext(ovIHashedQueueItem* aItem) override;             \
  NS_IMETHOD Remove(ovIHashedQueueItem* aItem) override;                  \
  NS_IMETHOD Contains(const nsACString& aKey, nsISupports** aItem) override;

#endif  // OV_INCLUDE_OVIHASHEDQUEUE_H_
