// Staying awake a moment before a thread blocks: a thread that just had
// work often gets the next piece within microseconds, and a wake from
// sleep costs more than that. OV_StayAwake yields in a loop until aReady()
// is true or aWindow has passed; it never blocks and takes no lock of its
// own, so aReady decides what it may touch. Any thread may call.
#ifndef OV_CORE_SRC_OVSTAYAWAKE_H_
#define OV_CORE_SRC_OVSTAYAWAKE_H_

#include <chrono>
#include <thread>

// How long the threads that serve requests stay awake after one.
constexpr std::chrono::microseconds kOvAwakeBeforeSleeping(200);

// True once aReady() was true; false when the window passed without it.
template <class Ready>
bool OV_StayAwake(std::chrono::microseconds aWindow, Ready&& aReady) {
  if (aReady()) return true;
  const auto until = std::chrono::steady_clock::now() + aWindow;
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
    if (aReady()) return true;
  }
  return false;
}

#endif  // OV_CORE_SRC_OVSTAYAWAKE_H_
