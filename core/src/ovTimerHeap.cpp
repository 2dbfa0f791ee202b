#include "ovTimerHeap.h"

#include <new>
#include <utility>

ovTimerHeap::ovTimerHeap(PRUint32 aCapacity)
    : mEntries(new (std::nothrow) ovTimerEntry[aCapacity]),
      mSlotOf(new (std::nothrow) PRUint32[aCapacity]),
      mFreeIds(new (std::nothrow) PRUint32[aCapacity]),
      mCapacity(0) {
  if (!mEntries || !mSlotOf || !mFreeIds) return;
  mCapacity = aCapacity;
  ResetIds();
}

void ovTimerHeap::ResetIds() {
  for (PRUint32 i = 0; i < mCapacity; ++i) {
    mFreeIds[i] = mCapacity - 1 - i;
    mSlotOf[i] = ovTimerEventHandlerBase::kNotInHeap;
  }
  mFreeCount = mCapacity;
}

// Four children a node: half the levels of a binary heap, so fewer moves
// on the way up and down. Both sifts move a hole instead of swapping: each level moves one entry
// (and fixes one handler's slot), and the moving entry's key is read once.
PRUint32 ovTimerHeap::SiftUp(PRUint32 aIndex, PRIntervalTime aNow) {
  if (aIndex == 0) return 0;
  const PRIntervalTime key = mEntries[aIndex].Remaining(aNow);
  PRUint32 parent = Parent(aIndex);
  if (!(key < mEntries[parent].Remaining(aNow))) return aIndex;
  ovTimerEntry moving = std::move(mEntries[aIndex]);
  do {
    Place(aIndex, std::move(mEntries[parent]));
    aIndex = parent;
    if (aIndex == 0) break;
    parent = Parent(aIndex);
  } while (key < mEntries[parent].Remaining(aNow));
  Place(aIndex, std::move(moving));
  return aIndex;
}

PRUint32 ovTimerHeap::SiftDown(PRUint32 aIndex, PRIntervalTime aNow) {
  const PRIntervalTime key = mEntries[aIndex].Remaining(aNow);
  ovTimerEntry moving;
  bool moved = false;
  for (;;) {
    PRIntervalTime childKey = 0;
    PRUint32 child = EarliestChild(aIndex, aNow, &childKey);
    if (child >= mCount || !(childKey < key)) break;
    if (!moved) {
      moving = std::move(mEntries[aIndex]);
      moved = true;
    }
    Place(aIndex, std::move(mEntries[child]));
    aIndex = child;
  }
  if (moved) Place(aIndex, std::move(moving));
  return aIndex;
}

PRUint32 ovTimerHeap::EarliestChild(PRUint32 aIndex, PRIntervalTime aNow, PRIntervalTime* aKey) const {
  PRUint32 first = kArity * aIndex + 1;
  if (first >= mCount) return mCount;
  PRUint32 end = first + kArity < mCount ? first + kArity : mCount;
  PRUint32 best = first;
  PRIntervalTime bestKey = mEntries[first].Remaining(aNow);
  // A later sibling only when strictly earlier.
  for (PRUint32 i = first + 1; i < end; ++i) {
    PRIntervalTime k = mEntries[i].Remaining(aNow);
    if (k < bestKey) {
      best = i;
      bestKey = k;
    }
  }
  *aKey = bestKey;
  return best;
}

bool ovTimerHeap::Push(ovTimerEntry& aEntry, PRIntervalTime aNow) {
  if (mCount >= mCapacity || !aEntry.mHandler || mFreeCount == 0) return false;
  aEntry.mId = mFreeIds[--mFreeCount];
  aEntry.mHandler->mHeapId = aEntry.mId;
  PRUint32 index = mCount++;
  Place(index, std::move(aEntry));
  SiftUp(index, aNow);
  return true;
}

ovTimerEntry ovTimerHeap::RemoveAt(PRUint32 aIndex, PRIntervalTime aNow) {
  ovTimerEntry taken = std::move(mEntries[aIndex]);
  taken.mHandler->mHeapId = ovTimerEventHandlerBase::kNotInHeap;
  mSlotOf[taken.mId] = ovTimerEventHandlerBase::kNotInHeap;
  mFreeIds[mFreeCount++] = taken.mId;
  PRUint32 last = --mCount;
  if (aIndex == last) return taken;
  if (aIndex != 0) {
    Place(aIndex, std::move(mEntries[last]));
    if (SiftDown(aIndex, aNow) == aIndex) SiftUp(aIndex, aNow);
    return taken;
  }
  // The earliest left: walk its hole down to a leaf along the earlier
  // child (one comparison a level), then let the last entry rise from
  // there; it seldom rises far, as it came from the bottom.
  ovTimerEntry moving = std::move(mEntries[last]);
  PRUint32 hole = 0;
  for (;;) {
    PRIntervalTime childKey = 0;
    PRUint32 child = EarliestChild(hole, aNow, &childKey);
    if (child >= mCount) break;
    Place(hole, std::move(mEntries[child]));
    hole = child;
  }
  Place(hole, std::move(moving));
  SiftUp(hole, aNow);
  return taken;
}

void ovTimerHeap::TakeAll(std::vector<nsRefPtr<ovTimerEventHandlerBase>>& aHandlers) {
  aHandlers.reserve(aHandlers.size() + mCount);
  for (PRUint32 i = 0; i < mCount; ++i) {
    mEntries[i].mHandler->mHeapId = ovTimerEventHandlerBase::kNotInHeap;
    aHandlers.push_back(std::move(mEntries[i].mHandler));
  }
  mCount = 0;
  ResetIds();
}
