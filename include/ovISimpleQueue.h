// The plain queue, `@ovelandi/core/queue;1`: items identified by object.
// Enqueue appends (NS_ERROR_FAILURE when the item is queued already,
// OV_ERROR_QUEUE_FULL at capacity); EnqueueNext puts the item ahead of
// every waiting item, so of two items queued so the later comes first.
// Remove takes an item out without telling it (NS_ERROR_FAILURE when it
// is not queued). Each of them then activates what the window has room for.
#ifndef OV_INCLUDE_OVISIMPLEQUEUE_H_
#define OV_INCLUDE_OVISIMPLEQUEUE_H_

#include "ovIQueue.h"

class ovIQueueItem;

#define OV_QUEUE_CONTRACTID "@ovelandi/core/queue;1"

#define OV_ISIMPLEQUEUE_IID \
  { 0x9928ba79, 0xcb1b, 0x4527, { 0xad, 0x90, 0xd9, 0x98, 0x3f, 0x18, 0xe7, 0x61 } }

class ovISimpleQueue : public ovIQueue {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ISIMPLEQUEUE_IID)

  NS_IMETHOD Enqueue(ovIQueueItem* aItem) = 0;
  NS_IMETHOD EnqueueNext(ovIQueueItem* aItem) = 0;
  NS_IMETHOD Remove(ovIQueueItem* aItem) = 0;
};

#define OV_DECL_OVISIMPLEQUEUE                          \
  NS_IMETHOD Enqueue(ovIQueueItem* aItem) override;     \
  NS_IMETHOD EnqueueNext(ovIQueueItem* aItem) override; \
  NS_IMETHOD Remove(ovIQueueItem* aItem) override;

#endif  // OV_INCLUDE_OVISIMPLEQUEUE_H_
