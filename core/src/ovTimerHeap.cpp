#include "ovTimerHeap.h"

#include <new>
#include <utility>

ovTimerHeap::ovTimerHeap(PRUint32 aCapacity)
    : mEntries(new (std::nothrow) ovTimerEntry[aCapacity]), mCapacity(mEntries ? aCapacity : 0) {}

void ovTimerHeap::Place(PRUint32 aIndex, ovTimerEntry&& aEntry) {
  mEntries[aIndex] = std::move(aEntry);
  mEntries[aIndex].mHandler->mHeapIndex = aIndex;
}

void ovTimerHeap::Swap(PRUint32 aA, PRUint32 aB) {
  std::swap(mEntries[aA], mEntries[aB]);
  mEntries[aA].mHandler->mHeapIndex = aA;
  mEntries[aB].mHandler->mHeapIndex = aB;
}

PRUint32 ovTimerHeap::SiftUp(PRUint32 aIndex, PRIntervalTime aNow) {
  while (aIndex > 0) {
    PRUint32 parent = (aIndex - 1) / 2;
    if (!Less(aIndex, parent, aNow)) break;
    Swap(aIndex, parent);
    aIndex = parent;
  }
  return aIndex;
}

PRUint32 ovTimerHeap::SiftDown(PRUint32 aIndex, PRIntervalTime aNow) {
  for (;;) {
    PRUint32 child = 2 * aIndex + 1;
    if (child >= mCount) break;
    // The right child only when strictly earlier than the left one.
    if (child + 1 < mCount && Less(child + 1, child, aNow)) ++child;
    if (!Less(child, aIndex, aNow)) break;
    Swap(aIndex, child);
    aIndex = child;
  }
  return aIndex;
}

bool ovTimerHeap::Push(ovTimerEntry& aEntry, PRIntervalTime aNow) {
  if (mCount >= mCapacity || !aEntry.mHandler) return false;
  PRUint32 index = mCount++;
  Place(index, std::move(aEntry));
  SiftUp(index, aNow);
  return true;
}

ovTimerEntry ovTimerHeap::RemoveAt(PRUint32 aIndex, PRIntervalTime aNow) {
  ovTimerEntry taken = std::move(mEntries[aIndex]);
  taken.mHandler->mHeapIndex = ovTimerEventHandlerBase::kNotInHeap;
  PRUint32 last = --mCount;
  if (aIndex != last) {
    Place(aIndex, std::move(mEntries[last]));
    if (SiftDown(aIndex, aNow) == aIndex) SiftUp(aIndex, aNow);
  }
  return taken;
}

void ovTimerHeap::TakeAll(std::vector<nsRefPtr<ovTimerEventHandlerBase>>& aHandlers) {
  aHandlers.reserve(aHandlers.size() + mCount);
  for (PRUint32 i = 0; i < mCount; ++i) {
    mEntries[i].mHandler->mHeapIndex = ovTimerEventHandlerBase::kNotInHeap;
    aHandlers.push_back(std::move(mEntries[i].mHandler));
  }
  mCount = 0;
}
