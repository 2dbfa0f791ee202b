// The timer's pending entries: a min-heap of fixed capacity keyed by each
// entry's remaining time. Keys are not stored but computed from the
// interval clock (one reading per operation), which keeps them valid
// across the clock's 32-bit wrap: every pending entry's remaining time
// shrinks at the same rate, so the order holds, and all due entries tie
// at 0. The heap allocates once and never grows; it keeps each handler's
// slot number up to date so that a cancelled entry can leave at once.
// Not locked: the timer's monitor guards it.
#ifndef OV_CORE_SRC_OVTIMERHEAP_H_
#define OV_CORE_SRC_OVTIMERHEAP_H_

#include <prinrval.h>

#include <memory>
#include <vector>

#include "nsCOMPtr.h"
#include "ovTimerEventHandler.h"

struct ovTimerEntry {
  PRIntervalTime mStart = 0;     // interval clock when scheduled
  PRIntervalTime mDuration = 0;  // interval ticks
  nsRefPtr<ovTimerEventHandlerBase> mHandler;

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
  bool IsValid() const { return mEntries != nullptr; }
  PRUint32 Count() const { return mCount; }
  PRUint32 Capacity() const { return mCapacity; }

  // Refused (the entry is left with the caller) when full.
  bool Push(ovTimerEntry& aEntry, PRIntervalTime aNow);
  // The entry due first, or null when empty.
  const ovTimerEntry* Peek() const { return mCount ? &mEntries[0] : nullptr; }
  ovTimerEntry Pop(PRIntervalTime aNow) { return RemoveAt(0, aNow); }
  // Takes out the entry in slot aIndex (which must be below Count()).
  ovTimerEntry RemoveAt(PRUint32 aIndex, PRIntervalTime aNow);
  // Empties the heap into aHandlers, so they can be released outside the
  // lock that guards the heap.
  void TakeAll(std::vector<nsRefPtr<ovTimerEventHandlerBase>>& aHandlers);

 private:
  bool Less(PRUint32 aA, PRUint32 aB, PRIntervalTime aNow) const {
    return mEntries[aA].Remaining(aNow) < mEntries[aB].Remaining(aNow);
  }
  void Place(PRUint32 aIndex, ovTimerEntry&& aEntry);
  void Swap(PRUint32 aA, PRUint32 aB);
  PRUint32 SiftUp(PRUint32 aIndex, PRIntervalTime aNow);
  PRUint32 SiftDown(PRUint32 aIndex, PRIntervalTime aNow);

  std::unique_ptr<ovTimerEntry[]> mEntries;
  PRUint32 mCapacity;
  PRUint32 mCount = 0;
};

#endif  // OV_CORE_SRC_OVTIMERHEAP_H_
