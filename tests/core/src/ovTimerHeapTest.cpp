// The timer's heap on its own: random pushes, pops and removals from any
// slot against a sorted model, with the clock near its wrap.
#include "core/src/ovTimerHeap.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "core/src/ovTimer.h"
#include "core/src/ovTimerEventHandler.h"
#include "nsCOMPtr.h"
#include "ovITimer.h"

namespace {

// Drives an ovTimerHeap through 20,000 seeded random steps and compares it after each one with a
// multimap keyed by the time each entry has left. A handler is either in `idle` or in both heap
// and model, and pushes, pops and removals move it between the two. Heap and model share the clock
// value `now`, so the model is re-keyed whenever the clock moves, before the comparison. The
// callback class just lets handlers be built; the test never fires them.
class NullCallback final : public ovITimerCallback {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnTimer(const char*, nsISupports*) override { return NS_OK; }

 private:
  ~NullCallback() = default;
};
NS_IMPL_ISUPPORTS(NullCallback, ovITimerCallback)

TEST(TimerHeap, KeepsOrderAndSlotsThroughRandomPushPopAndRemove) {
  constexpr PRUint32 kCapacity = 300;
  nsRefPtr<ovTimer> timer = new ovTimer();
  nsCOMPtr<ovITimerCallback> callback = new NullCallback();
  // Holds a reference to each handler for the whole test, because the model and `idle` keep raw
  // pointers.
  std::vector<nsRefPtr<ovTimerEventHandlerBase>> handlers;
  for (PRUint32 i = 0; i < kCapacity; ++i)
    handlers.push_back(new ovTimerEventHandlerOnTimer(timer, nullptr, callback, "", nullptr));
  ovTimerHeap heap(kCapacity);
  ASSERT_TRUE(heap.IsValid());
  std::mt19937 random(12345);
  // Starts just before the 32-bit wrap and moves forward.
  PRIntervalTime now = PRIntervalTime(0xFFFFFF00u);
  std::multimap<PRIntervalTime, ovTimerEventHandlerBase*> model;  // remaining at `now` -> handler
  std::vector<ovTimerEventHandlerBase*> idle;
  for (auto& h : handlers) idle.push_back(h);
  auto remainingOf = [&](const ovTimerEntry& aEntry) { return aEntry.Remaining(now); };
  for (int step = 0; step < 20000; ++step) {
    int what = int(random() % 10);
    // Draws 0-4 push, 5-7 pop and 8-9 remove by slot; a draw whose branch has nothing to work on
    // falls through to a later one.
    if (what < 5 && !idle.empty()) {
      ovTimerEventHandlerBase* handler = idle.back();
      idle.pop_back();
      ovTimerEntry entry{now, PRIntervalTime(random() % 500), handler};
      PRIntervalTime remaining = entry.mDuration;
      ASSERT_TRUE(heap.Push(entry, now));
      model.emplace(remaining, handler);
    } else if (what < 8 && heap.Count() > 0) {
      ovTimerEntry taken = heap.Pop(now);
      ASSERT_FALSE(model.empty());
      PRIntervalTime earliest = model.begin()->first;
      // Compares times, not handlers: entries with equal time left may pop in either order, so the
      // handler is then searched for among the ties.
      ASSERT_EQ(remainingOf(taken), earliest) << "step " << step;
      auto range = model.equal_range(earliest);
      bool found = false;
      for (auto it = range.first; it != range.second; ++it)
        if (it->second == taken.mHandler.get()) {
          model.erase(it);
          found = true;
          break;
        }
      ASSERT_TRUE(found);
      EXPECT_EQ(heap.SlotOf(taken.mHandler), ovTimerEventHandlerBase::kNotInHeap);
      idle.push_back(taken.mHandler);
    } else if (!model.empty()) {
      // Cancel one at random through its slot.
      auto it = model.begin();
      std::advance(it, random() % model.size());
      ovTimerEventHandlerBase* handler = it->second;
      PRUint32 slot = heap.SlotOf(handler);
      ASSERT_LT(slot, heap.Count());
      ovTimerEntry taken = heap.RemoveAt(slot, now);
      ASSERT_EQ(taken.mHandler.get(), handler);
      model.erase(it);
      idle.push_back(handler);
    }
    if (step % 7 == 0) {
      // Time passes: every remaining time shrinks alike (due ones stay 0).
      PRIntervalTime passed = random() % 5;
      // The wrap is 256 ticks away, so 64 advances of the largest size, 4, reach it; the loop
      // makes 2,858 advances.
      now += passed;
      std::multimap<PRIntervalTime, ovTimerEventHandlerBase*> aged;
      // With 4 ticks passed, keys 3 and 4 both become 0, hence the clamp against unsigned
      // underflow and a map that allows duplicates.
      for (auto& [remaining, handler] : model) aged.emplace(remaining > passed ? remaining - passed : 0, handler);
      model.swap(aged);
    }
    ASSERT_EQ(heap.Count(), model.size());
    if (heap.Peek()) {
      ASSERT_EQ(remainingOf(*heap.Peek()), model.begin()->first) << "step " << step;
    }
  }
  ovTimerEntry empty;
  EXPECT_FALSE(heap.Push(empty, now)) << "an entry without a handler is refused";
  std::vector<nsRefPtr<ovTimerEventHandlerBase>> drained;
  heap.TakeAll(drained);
  EXPECT_EQ(drained.size(), model.size());
  for (auto& h : handlers) EXPECT_EQ(heap.SlotOf(h), ovTimerEventHandlerBase::kNotInHeap);
}

}  // namespace
