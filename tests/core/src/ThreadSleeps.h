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

// What SleepsAcrossBackToBackEvents saw. An event is "in the window" when
// it was posted less than the window after the thread handled the one
// before, by the thread's own clock reading: a poster held back by a
// loaded machine posts late, and the thread then rightly fell asleep.
struct BackToBackSleeps {
  long events = 0;          // posted and handled
  long slept = 0;           // times the thread fell asleep, all events
  long eventsInWindow = 0;  // posted within the window
  long sleptInWindow = 0;   // times asleep before those
  bool known = false;       // false: the thread or its count was unknown
};

// Posts events to aQueue one by one, each aGap after the last was handled
// (long enough for its thread to fall asleep), and counts how often that
// thread fell asleep before taking each. Stops after aEvents events posted
// within aWindow of the last one's handling, or 20 times as many in all.
inline BackToBackSleeps SleepsAcrossBackToBackEvents(nsIEventQueue* aQueue, int aEvents,
                                                     std::chrono::microseconds aGap,
                                                     std::chrono::microseconds aWindow) {
  using Clock = std::chrono::steady_clock;
  BackToBackSleeps seen;
  std::atomic<long> handled{0};
  std::atomic<long> thread{0};
  std::atomic<Clock::rep> handledAt{0};
  auto handle = [&] {
    handledAt.store(Clock::now().time_since_epoch().count());
    ++handled;
  };
  if (NS_FAILED(PostTo(aQueue, [&] {
        thread = CurrentKernelThreadId();
        handle();
      })) ||
      !WaitFor([&] { return handled.load() == 1; }))
    return seen;
  long asleep = TimesAsleep(thread);
  for (long i = 1; asleep >= 0 && seen.eventsInWindow < aEvents && i <= 20L * aEvents; ++i) {
    BusyFor(aGap);
    const Clock::time_point last{Clock::duration(handledAt.load())};
    if (NS_FAILED(PostTo(aQueue, handle))) return seen;
    const bool inWindow = Clock::now() - last < aWindow;
    while (handled.load() <= i) {
    }
    const long now = TimesAsleep(thread);
    if (now < 0) return seen;
    ++seen.events;
    seen.slept += now - asleep;
    if (inWindow) {
      ++seen.eventsInWindow;
      seen.sleptInWindow += now - asleep;
    }
    asleep = now;
  }
  seen.known = true;
  return seen;
}

}  // namespace ovtest

#endif  // OV_TESTS_CORE_SRC_THREADSLEEPS_H_
