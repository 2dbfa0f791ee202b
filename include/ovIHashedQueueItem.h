// What a hashed queue holds: a queue item with a key. GetKey is asked
// while the queue holds its lock, so it must answer without calling the
// queue; the key must not change while the item is queued.
#ifndef OV_INCLUDE_OVIHASHEDQUEUEITEM_H_
#define OV_INCLUDE_OVIHASHEDQUEUEITEM_H_

#include "nsString.h"
#include "ovIQueueItem.h"

#define OV_IHASHEDQUEUEITEM_IID \
  { 0x870059cd, 0x279f, 0x4bb9, { 0x9a, 0x05, 0xcd, 0x99, 0x9a, 0x67, 0x49, 0x3b } }

class ovIHashedQueueItem : public ovIQueueItem {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IHASHEDQUEUEITEM_IID)

  NS_IMETHOD GetKey(nsACString& aKey) = 0;
};

#define OV_DECL_OVIHASHEDQUEUEITEM NS_IMETHOD GetKey(nsACString& aKey) override;

#endif  // OV_INCLUDE_OVIHASHEDQUEUEITEM_H_
