// What a plain queue holds. The queue calls OnActivated and OnRemoved
// through an asynchronous proxy on the item's own event queue, and asks
// GetEventQueue without its lock held. EnqueueInto is the item's own way
// into a queue; the queue never calls it.
#ifndef OV_INCLUDE_OVIQUEUEITEM_H_
#define OV_INCLUDE_OVIQUEUEITEM_H_

#include "nsISupports.h"

class nsIEventQueue;
class ovIQueue;

#define OV_IQUEUEITEM_IID \
  { 0x38294eb1, 0xe194, 0x4c2e, { 0x93, 0x56, 0xcf, 0xa5, 0xe2, 0x3f, 0xb7, 0x07 } }

class ovIQueueItem : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IQUEUEITEM_IID)

  NS_IMETHOD EnqueueInto(ovIQueue* aQueue) = 0;
  NS_IMETHOD OnActivated(ovIQueue* aQueue) = 0;
  NS_IMETHOD OnRemoved(ovIQueue* aQueue, nsresult aReason) = 0;
  NS_IMETHOD GetEventQueue(nsIEventQueue** aResult) = 0;
};

#define OV_DECL_OVIQUEUEITEM                                        \
  NS_IMETHOD EnqueueInto(ovIQueue* aQueue) override;                \
  NS_IMETHOD OnActivated(ovIQueue* aQueue) override;                \
  NS_IMETHOD OnRemoved(ovIQueue* aQueue, nsresult aReason) override; \
  NS_IMETHOD GetEventQueue(nsIEventQueue** aResult) override;

#endif  // OV_INCLUDE_OVIQUEUEITEM_H_
