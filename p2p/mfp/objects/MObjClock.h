// The runtime's clocks. The engine's millisecond clock (timers, waits,
// round trips) counts on CLOCK_MONOTONIC and wraps in 32 bits, so a step
// of the calendar clock moves no timer; calendar seconds are only for what
// needs the date (the cookie epoch). Each clock has a seam a test sets to
// drive it.
// Threads: the clocks may be read on any thread; set a seam before the
// threads that read it start, or while they are quiet.
#ifndef OV_P2P_MFP_OBJECTS_MOBJCLOCK_H_
#define OV_P2P_MFP_OBJECTS_MOBJCLOCK_H_

#include <stdint.h>

typedef uint32_t (*MObjMillisecondsFunction)(void* context);
typedef void (*MObjWallClockFunction)(void* context, int64_t* seconds, int32_t* microseconds);

// Monotonic milliseconds, wrapping in 32 bits (compare in serial
// arithmetic: (int32_t)(a - b)).
uint32_t MObj_milliseconds(void);
// Calendar seconds and microseconds since 1970-01-01.
void MObj_currentTime(int64_t* seconds, int32_t* microseconds);

// Null restores the system clock.
void MObj_setMillisecondsClock(MObjMillisecondsFunction function, void* context);
void MObj_setWallClock(MObjWallClockFunction function, void* context);

#endif  // OV_P2P_MFP_OBJECTS_MOBJCLOCK_H_
