// The timer's heap with 16k entries pending. Like for like: push of an
// entry due before all others, then pop of the earliest, on ovTimerHeap and
// on std::priority_queue (of plain pairs, and of the heap's own entries). Then cancel: the whole service call (handler,
// queue resolution, heap push, cancel with removal) and the heap's push +
// remove of one late entry, beside a std::multimap insert + erase under a
// lock (the standard heap cannot take out an arbitrary entry).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <queue>
#include <vector>

#include "core/src/ovIntervalClock.h"
#include "core/src/ovTimer.h"
#include "core/src/ovTimerEventHandler.h"
#include "core/src/ovTimerHeap.h"
#include "nsCOMPtr.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "ovITimer.h"

namespace {

constexpr PRUint32 kPending = ovTimer::kCapacity - 1;
constexpr PRUint32 kHour = 3600000;

class NullCallback final : public ovITimerCallback {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnTimer(const char*, nsISupports*) override { return NS_OK; }

 private:
  ~NullCallback() = default;
};
NS_IMPL_ISUPPORTS(NullCallback, ovITimerCallback)

// The platform, and a queue for the entries (they never fall due).
struct Platform {
  nsCOMPtr<nsIEventQueue> queue;
  Platform() {
    NS_InitXPCOM2(nullptr, nullptr, nullptr);
    nsCOMPtr<nsIEventQueueService> service = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    service->CreateThreadEventQueue();
    service->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue));
  }
};
Platform& ThePlatform() {
  static Platform platform;
  return platform;
}

// Fills a heap with kPending late entries; aHandlers keeps one more spare.
struct FilledHeap {
  nsRefPtr<ovTimer> timer = new ovTimer();
  nsCOMPtr<ovITimerCallback> callback = new NullCallback();
  std::vector<nsRefPtr<ovTimerEventHandlerBase>> handlers;
  ovTimerHeap heap{ovTimer::kCapacity};
  PRIntervalTime now = ovIntervalClock::Now();
  FilledHeap() {
    for (PRUint32 i = 0; i <= kPending; ++i)
      handlers.push_back(new ovTimerEventHandlerOnTimer(timer, nullptr, callback, "", nullptr));
    for (PRUint32 i = 0; i < kPending; ++i) {
      ovTimerEntry entry{now, kHour + i, handlers[i]};
      heap.Push(entry, now);
    }
  }
  ~FilledHeap() {
    std::vector<nsRefPtr<ovTimerEventHandlerBase>> drained;
    heap.TakeAll(drained);
  }
};

void BM_TimerHeapPushEarliestPop(benchmark::State& aState) {
  ThePlatform();
  FilledHeap filled;
  ovTimerEventHandlerBase* spare = filled.handlers[kPending];
  PRUint32 i = 0;
  for (auto _ : aState) {
    ovTimerEntry entry{filled.now, i++ % kPending, spare};
    filled.heap.Push(entry, filled.now);
    ovTimerEntry taken = filled.heap.Pop(filled.now);
    benchmark::DoNotOptimize(taken.mDuration);
  }
  if (filled.heap.Count() != kPending) aState.SkipWithError("entries lost");
}
BENCHMARK(BM_TimerHeapPushEarliestPop);

// Baseline of the push earliest + pop: the standard heap.
void BM_StdPriorityQueuePushPop(benchmark::State& aState) {
  typedef std::pair<PRUint32, PRUint32> Entry;  // due, id
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
  for (PRUint32 i = 0; i < kPending; ++i) queue.push({kHour + i, i});
  PRUint32 i = 0;
  for (auto _ : aState) {
    queue.push({i % kPending, i});
    ++i;
    benchmark::DoNotOptimize(queue.top());
    queue.pop();
  }
}
BENCHMARK(BM_StdPriorityQueuePushPop);

// The same baseline holding what the timer's heap holds: entries with a
// strong handler reference, ordered by remaining time.
void BM_StdPriorityQueueOfTimerEntriesPushPop(benchmark::State& aState) {
  ThePlatform();
  FilledHeap filled;  // only for its handlers
  PRIntervalTime now = filled.now;
  auto later = [now](const ovTimerEntry& aA, const ovTimerEntry& aB) { return aA.Remaining(now) > aB.Remaining(now); };
  std::priority_queue<ovTimerEntry, std::vector<ovTimerEntry>, decltype(later)> queue(later);
  for (PRUint32 i = 0; i < kPending; ++i) queue.push(ovTimerEntry{now, kHour + i, filled.handlers[i]});
  ovTimerEventHandlerBase* spare = filled.handlers[kPending];
  PRUint32 i = 0;
  for (auto _ : aState) {
    queue.push(ovTimerEntry{now, i++ % kPending, spare});
    benchmark::DoNotOptimize(queue.top().mDuration);
    queue.pop();
  }
}
BENCHMARK(BM_StdPriorityQueueOfTimerEntriesPushPop);

void BM_TimerScheduleCancel(benchmark::State& aState) {
  Platform& platform = ThePlatform();
  nsRefPtr<ovTimer> timer = new ovTimer();
  nsCOMPtr<ovITimerCallback> callback = new NullCallback();
  for (PRUint32 i = 0; i < kPending; ++i) timer->ScheduleOnTimer(kHour + i, platform.queue, callback, nullptr);
  PRUint32 i = 0;
  for (auto _ : aState) {
    nsCOMPtr<ovITimerHandle> handle;
    timer->ScheduleOnTimer(kHour + (i++ % kPending), platform.queue, callback, getter_AddRefs(handle));
    handle->Cancel();
  }
  if (timer->PendingCount() != kPending) aState.SkipWithError("entries lost");
  timer->Stop();
}
BENCHMARK(BM_TimerScheduleCancel);

void BM_TimerHeapPushRemove(benchmark::State& aState) {
  ThePlatform();
  FilledHeap filled;
  ovTimerEventHandlerBase* spare = filled.handlers[kPending];
  PRUint32 i = 0;
  for (auto _ : aState) {
    ovTimerEntry entry{filled.now, kHour + (i++ % kPending), spare};
    filled.heap.Push(entry, filled.now);
    ovTimerEntry taken = filled.heap.RemoveAt(filled.heap.SlotOf(spare), filled.now);
    benchmark::DoNotOptimize(taken.mDuration);
  }
}
BENCHMARK(BM_TimerHeapPushRemove);



// Baseline with a real cancel: an ordered map and its erase by iterator,
// under a lock as the service must take one.
void BM_StdMultimapInsertErase(benchmark::State& aState) {
  std::multimap<PRUint32, PRUint32> entries;
  std::mutex lock;
  for (PRUint32 i = 0; i < kPending; ++i) entries.emplace(kHour + i, i);
  PRUint32 i = 0;
  for (auto _ : aState) {
    std::multimap<PRUint32, PRUint32>::iterator it;
    {
      std::lock_guard<std::mutex> guard(lock);
      it = entries.emplace(kHour + (i % kPending), i);
    }
    ++i;
    std::lock_guard<std::mutex> guard(lock);
    entries.erase(it);
  }
}
BENCHMARK(BM_StdMultimapInsertErase);

}  // namespace
