/*
 * Reads the monotonic and calendar clocks from the system unless a replacement function is
 * installed. Each setter fills one slot of a two-entry array and then publishes its address
 * through an atomic pointer, which the matching reader loads once per call. A null pointer selects
 * clock_gettime.
 */
#include "p2p/mfp/objects/MObjClock.h"

#include <time.h>

#include <atomic>

namespace {

struct MillisecondsSeam {
  MObjMillisecondsFunction function;
  void* context;
};
struct WallSeam {
  MObjWallClockFunction function;
  void* context;
};
std::atomic<MillisecondsSeam*> gMilliseconds{nullptr};
std::atomic<WallSeam*> gWall{nullptr};
// Seams set once stay allocated: a reader on another thread may still hold
// the previous one.
MillisecondsSeam gMillisecondsSeams[2];
WallSeam gWallSeams[2];
std::atomic<int> gMillisecondsIndex{0};
std::atomic<int> gWallIndex{0};

}  // namespace

uint32_t MObj_milliseconds(void) {
  if (MillisecondsSeam* seam = gMilliseconds.load(std::memory_order_acquire)) return seam->function(seam->context);
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The sum is formed in 64 bits and only then cut to 32: 5 s and 250000000 ns give 5250, and the
  // count wraps after 2^32 ms, about 49.7 days.
  return (uint32_t)((uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_nsec / 1000000u);
}

void MObj_currentTime(int64_t* seconds, int32_t* microseconds) {
  int64_t s = 0;
  int32_t us = 0;
  if (WallSeam* seam = gWall.load(std::memory_order_acquire)) {
    seam->function(seam->context, &s, &us);
  } else {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    s = now.tv_sec;
    us = (int32_t)(now.tv_nsec / 1000);
  }
  if (seconds) *seconds = s;
  if (microseconds) *microseconds = us;
}

void MObj_setMillisecondsClock(MObjMillisecondsFunction function, void* context) {
  if (!function) {
    gMilliseconds.store(nullptr, std::memory_order_release);
    return;
  }
  // Installs alternate between slots 0 and 1, so this one does not overwrite the seam it replaces.
  int i = gMillisecondsIndex.fetch_add(1) & 1;
  gMillisecondsSeams[i] = {function, context};
  // The release store comes after both fields are written, so a reader whose acquire load sees
  // this pointer also sees them.
  gMilliseconds.store(&gMillisecondsSeams[i], std::memory_order_release);
}

void MObj_setWallClock(MObjWallClockFunction function, void* context) {
  if (!function) {
    gWall.store(nullptr, std::memory_order_release);
    return;
  }
  int i = gWallIndex.fetch_add(1) & 1;
  gWallSeams[i] = {function, context};
  gWall.store(&gWallSeams[i], std::memory_order_release);
}
