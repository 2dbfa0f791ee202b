// The timer's pending entries: a min-heap of fixed capacity keyed by each
// entry's remaining time. Keys are not stored but computed from the
// interval clock (one reading per operation), which keeps them valid
// across the clock's 32-bit wrap: every pending entry's remaining time
// shrinks at the same rate, so the order holds, and all due entries tie
// at 0. The heap allocates once and never grows. Each entry gets a number
// while it is in the heap (kept by its handler), and the heap keeps the
// slot of every number in a small table: a cancelled entry can leave at
// once, and moving an entry writes that table, not the handler.
// Not locked: the timer's monitor guards it.
#ifndef OV_CORE_SRC_OVTIMERHEAP_H_
#define OV_CORE_SRC_OVTIMERHEAP_H_

#include <prinrval.h>

#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "nsCOMPtr.h"
#include "ovTimerEventHandler.h"

struct ovTimerEntry {
  PRIntervalTime mStart = 0;     // interval clock when scheduled
  PRIntervalTime mDuration = 0;  // interval ticks
  nsRefPtr<ovTimerEventHandlerBase> mHandler;
  PRUint32 mId = 0;  // set by Push

  // Unsigned arithmetic: the wrap of the clock is harmless.
  PRIntervalTime Remaining(PRIntervalTime aNow) const {
    PRIntervalTime elapsed = aNow - mStart;
    return elapsed > mDuration ? 0 : mDuration - elapsed;
  }
};

class ovTimerHeap {
 public:
  explicit ovTimerHeap(PRUint32 aCapacity);
  ovTimerHeap(const ovTimerHeap&) = delete;
  ovTimerHeap& operator=(const ovTimerHeap&) = delete;

  // False when the storage could not be allocated.
  bool IsValid() const { return mEntries != nullptr && mSlotOf != nullptr && mFreeIds != nullptr; }
  PRUint32 Count() const { return mCount; }
  PRUint32 Capacity() const { return mCapacity; }

  // Refused (the entry is left with the caller) when full.
  bool Push(ovTimerEntry& aEntry, PRIntervalTime aNow);
  // The entry due first, or null when empty.
  const ovTimerEntry* Peek() const { return mCount ? &mEntries[0] : nullptr; }
  ovTimerEntry Pop(PRIntervalTime aNow) { return RemoveAt(0, aNow); }
  // The slot of aHandler's entry, or kNotInHeap when it is not here.
  PRUint32 SlotOf(const ovTimerEventHandlerBase* aHandler) const {
    PRUint32 id = aHandler->mHeapId;
    return id < mCapacity ? mSlotOf[id] : ovTimerEventHandlerBase::kNotInHeap;
  }
  // Takes out the entry in slot aIndex (which must be below Count()).
  ovTimerEntry RemoveAt(PRUint32 aIndex, PRIntervalTime aNow);
  // Empties the heap into aHandlers, so they can be released outside the
  // lock that guards the heap.
  void TakeAll(std::vector<nsRefPtr<ovTimerEventHandlerBase>>& aHandlers);

 private:
  static constexpr PRUint32 kArity = 4;
  static PRUint32 Parent(PRUint32 aIndex) { return (aIndex - 1) / kArity; }
  // The child of aIndex due first (its key in *aKey), or mCount for a leaf.
  PRUint32 EarliestChild(PRUint32 aIndex, PRIntervalTime aNow, PRIntervalTime* aKey) const;
  void ResetIds();
  // Moves aEntry into the free slot aIndex (its handler stays null there).
  void Place(PRUint32 aIndex, ovTimerEntry&& aEntry) {
    ovTimerEntry& slot = mEntries[aIndex];
    slot.mStart = aEntry.mStart;
    slot.mDuration = aEntry.mDuration;
    slot.mId = aEntry.mId;
    // The free slot's reference is null: taking the pointer over needs no
    // release of an old one.
    new (&slot.mHandler) nsRefPtr<ovTimerEventHandlerBase>(std::move(aEntry.mHandler));
    mSlotOf[slot.mId] = aIndex;
  }
  PRUint32 SiftUp(PRUint32 aIndex, PRIntervalTime aNow);
  PRUint32 SiftDown(PRUint32 aIndex, PRIntervalTime aNow);

  std::unique_ptr<ovTimerEntry[]> mEntries;
  std::unique_ptr<PRUint32[]> mSlotOf;   // entry number -> slot
  std::unique_ptr<PRUint32[]> mFreeIds;  // numbers not in use
  PRUint32 mCapacity;
  PRUint32 mCount = 0;
  PRUint32 mFreeCount = 0;
};

#endif  // OV_CORE_SRC_OVTIMERHEAP_H_
