// Timer schedule + cancel with 16k entries pending, beside standard
// containers doing the same bookkeeping: the whole service call (handler,
// queue resolution, heap push, cancel with removal), the heap alone, and
// std::priority_queue / std::multimap baselines at the same size.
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
  nsRefPtr<ovTimer> timer = new ovTimer();
  nsCOMPtr<ovITimerCallback> callback = new NullCallback();
  std::vector<nsRefPtr<ovTimerEventHandlerBase>> handlers;
  for (PRUint32 i = 0; i <= kPending; ++i)
    handlers.push_back(new ovTimerEventHandlerOnTimer(timer, nullptr, callback, "", nullptr));
  ovTimerHeap heap(ovTimer::kCapacity);
  PRIntervalTime now = ovIntervalClock::Now();
  for (PRUint32 i = 0; i < kPending; ++i) {
    ovTimerEntry entry{now, kHour + i, handlers[i]};
    heap.Push(entry, now);
  }
  ovTimerEventHandlerBase* spare = handlers[kPending];
  PRUint32 i = 0;
  for (auto _ : aState) {
    ovTimerEntry entry{now, kHour + (i++ % kPending), spare};
    heap.Push(entry, now);
    ovTimerEntry taken = heap.RemoveAt(spare->mHeapIndex, now);
    benchmark::DoNotOptimize(taken.mDuration);
  }
  std::vector<nsRefPtr<ovTimerEventHandlerBase>> drained;
  heap.TakeAll(drained);
}
BENCHMARK(BM_TimerHeapPushRemove);

// Baseline: the standard heap, push and pop of the earliest entry (it
// cannot take out an arbitrary one).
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
