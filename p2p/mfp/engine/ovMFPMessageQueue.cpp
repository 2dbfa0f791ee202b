#include "p2p/mfp/engine/ovMFPMessageQueue.h"

ovMFPMessageQueue::Inserted ovMFPMessageQueue::Insert(Item&& aItem, size_t aLimit) {
  uint32_t sequence = aItem.sequence;
  if (mOrdered && mDelivered && !After(sequence, mLast)) return kDuplicate;
  bool next = mDelivered ? sequence == mLast + 1 : mItems.empty();
  // Walk back from the tail past larger numbers.
  auto at = mItems.end();
  while (at != mItems.begin()) {
    auto before = std::prev(at);
    if (before->sequence == sequence) return kDuplicate;
    if (!After(before->sequence, sequence)) break;
    at = before;
  }
  if (!next && mBytes + aItem.data.size() > aLimit) return kNoRoom;
  mBytes += aItem.data.size();
  mItems.insert(at, std::move(aItem));
  return kQueued;
}

const ovMFPMessageQueue::Item* ovMFPMessageQueue::Peek() {
  if (mItems.empty()) return nullptr;
  if (!mOrdered || !mDelivered) return &mItems.front();
  if (mForwardSet && After(mLast, mForward)) mForward = mLast;
  while (!mItems.empty() && !After(mItems.front().sequence, mLast)) {
    mBytes -= mItems.front().data.size();
    mItems.pop_front();
  }
  if (mItems.empty()) return nullptr;
  uint32_t first = mItems.front().sequence;
  if (first == mLast + 1) return &mItems.front();
  // Everything up to the forward point is acknowledged or given up, so
  // the gap before the first queued item is given up when that item is no
  // later than the forward point's successor.
  if (mForwardSet && !After(first, mForward + 1)) return &mItems.front();
  return nullptr;
}

ovMFPMessageQueue::Item ovMFPMessageQueue::Take() {
  Item item = std::move(mItems.front());
  mItems.pop_front();
  mBytes -= item.data.size();
  mLast = item.sequence;
  mDelivered = true;
  return item;
}

void ovMFPMessageQueue::SetForward(uint32_t aForward) {
  if (!mForwardSet || After(aForward, mForward)) {
    mForward = aForward;
    mForwardSet = true;
  }
}

void ovMFPMessageQueue::Clear() {
  mItems.clear();
  mBytes = 0;
}
