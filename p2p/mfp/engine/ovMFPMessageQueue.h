// A flow's receive queue: messages in sequence order with the delivery
// rule of ordered flows (after the first delivery, with L the last
// delivered number and F the forward point raised to at least L: numbers
// up to L are duplicates and dropped; the first item is deliverable when
// it is L + 1, or lies beyond L + 1 but not beyond F + 1, since the sender
// gave up every number up to F it no longer holds). Unordered queues
// deliver their first item. Sequence numbers compare in serial 32-bit
// arithmetic.
//
// Not locked: its owner holds the engine lock around every call.
#ifndef OV_P2P_MFP_ENGINE_OVMFPMESSAGEQUEUE_H_
#define OV_P2P_MFP_ENGINE_OVMFPMESSAGEQUEUE_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

class ovMFPMessageQueue {
 public:
  struct Item {
    uint32_t sequence;
    bool last;  // the peer's last message
    bool end;   // a bare end of flow, no data
    std::vector<uint8_t> data;
  };

  explicit ovMFPMessageQueue(bool aOrdered) : mOrdered(aOrdered) {}

  static bool After(uint32_t aA, uint32_t aB) { return int32_t(aA - aB) > 0; }

  enum Inserted { kQueued, kDuplicate, kNoRoom };
  // Inserts in sequence order. Nothing is queued for a duplicate of a
  // queued or delivered number, nor when aLimit bytes are already queued
  // and the item is not the next in order (the next is always taken); an
  // item turned away for room was not received and must not be
  // acknowledged.
  Inserted Insert(Item&& aItem, size_t aLimit);
  // The first deliverable item, or null; duplicates at the head are
  // dropped on the way.
  const Item* Peek();
  // Takes the item Peek answered and sets the last delivered number.
  Item Take();
  // Moves the forward point; it never moves back.
  void SetForward(uint32_t aForward);
  void Clear();

  size_t Bytes() const { return mBytes; }
  size_t Count() const { return mItems.size(); }
  bool Delivered() const { return mDelivered; }
  uint32_t LastDelivered() const { return mLast; }
  uint32_t Forward() const { return mForward; }

 private:
  bool mOrdered;
  std::list<Item> mItems;
  size_t mBytes = 0;
  bool mDelivered = false;
  uint32_t mLast = 0;
  bool mForwardSet = false;
  uint32_t mForward = 0;
};

#endif  // OV_P2P_MFP_ENGINE_OVMFPMESSAGEQUEUE_H_
