// How often a thread fell asleep: the kernel's count of its voluntary
// context switches (blocking in a wait, not being preempted or yielding).
// Linux only; the thread is named by its kernel id.
#ifndef OV_TESTS_CORE_SRC_THREADSLEEPS_H_
#define OV_TESTS_CORE_SRC_THREADSLEEPS_H_

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

namespace ovtest {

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

}  // namespace ovtest

#endif  // OV_TESTS_CORE_SRC_THREADSLEEPS_H_
