// How often a thread fell asleep: the kernel's count of its voluntary
// context switches (blocking in a wait, not being preempted or yielding).
// Linux only; the thread is named by its kernel id.
#ifndef OV_TESTS_CORE_SRC_THREADSLEEPS_H_
#define OV_TESTS_CORE_SRC_THREADSLEEPS_H_

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>

#include "RuntimeTestSupport.h"
#include "core/src/ovSanitizers.h"
#include "nsIEventQueue.h"

namespace ovtest {

// ThreadSanitizer's bookkeeping makes threads wait on its own locks: the
// count then says nothing about how the code under test waits.
#if defined(OV_THREAD_SANITIZER)
constexpr bool kSleepsTellWaits = false;
#else
constexpr bool kSleepsTellWaits = true;
#endif

inline long CurrentKernelThreadId() { return long(syscall(SYS_gettid)); }

// -1 when the thread is unknown.
inline long TimesAsleep(long aKernelThreadId) {
  std::ifstream status("/proc/self/task/" + std::to_string(aKernelThreadId) + "/status");
  const std::string key = "voluntary_ctxt_switches:";
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, key.size(), key) == 0) return std::stol(line.substr(key.size()));
  return -1;
}

// Keeps the calling thread busy (never asleep) for aTime.
inline void BusyFor(std::chrono::microseconds aTime) {
  const auto until = std::chrono::steady_clock::now() + aTime;
  while (std::chrono::steady_clock::now() < until) {
  }
}

// Posts aEvents events to aQueue one by one, each aGap after the last was
// handled (long enough for its thread to fall asleep), and answers how
// often that thread fell asleep meanwhile; -1 when that is unknown.
inline long SleepsAcrossBackToBackEvents(nsIEventQueue* aQueue, int aEvents, std::chrono::microseconds aGap) {
  std::atomic<int> handled{0};
  std::atomic<long> thread{0};
  if (NS_FAILED(PostTo(aQueue, [&] {
        thread = CurrentKernelThreadId();
        ++handled;
      })) ||
      !WaitFor([&] { return handled.load() == 1; }))
    return -1;
  BusyFor(aGap);
  const long before = TimesAsleep(thread);
  if (before < 0) return -1;
  for (int i = 1; i <= aEvents; ++i) {
    if (NS_FAILED(PostTo(aQueue, [&] { ++handled; }))) return -1;
    while (handled.load() <= i) {
    }
    BusyFor(aGap);
  }
  return TimesAsleep(thread) - before;
}

}  // namespace ovtest

#endif  // OV_TESTS_CORE_SRC_THREADSLEEPS_H_
