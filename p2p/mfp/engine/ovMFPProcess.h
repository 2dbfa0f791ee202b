// The engine's process-wide state: the engine lock (one for all
// instances), the rebind lock, the ring of instances and the one clock
// thread. The clock thread holds the engine lock except while it waits;
// each cycle it reads the runtime's millisecond clock (monotonic, through
// its seam), serves the instances in ring order and waits 15 ms on the
// clock condition, which interface operations and engine threads signal
// when they queue something to send. The thread starts with the first
// instance and is stopped and joined when the last one is destroyed.
//
// Threads: every function may be called on any thread. Lock order: the
// network thread's receive lock, then the engine lock, then an instance's
// id-table lock. Start/Stop must not be called with the engine lock held
// (Stop joins the clock thread, which takes it).
#ifndef OV_P2P_MFP_ENGINE_OVMFPPROCESS_H_
#define OV_P2P_MFP_ENGINE_OVMFPPROCESS_H_

#include <netinet/in.h>
#include <pthread.h>

#include <cstdint>

struct MFP_instance;

class ovMFPProcess {
 public:
  static constexpr int kTickMicroseconds = 15000;
  // The interval when an instance's socket was not writable.
  static constexpr int kBusyTickMicroseconds = 1000;

  // One more user of the clock thread (an instance being made); starts the
  // thread when it is not running. 0, or -1 when it cannot start.
  static int Start();
  // One user fewer; the last stops and joins the clock thread.
  static void Stop();

  static pthread_mutex_t* EngineLock();
  static pthread_mutex_t* RebindLock();
  // Links at the end of the ring / unlinks; engine lock held.
  static void Link(MFP_instance* aInstance);
  static void Unlink(MFP_instance* aInstance);
  // Wakes the clock thread for a new cycle.
  static void SignalClock();

  // The millisecond clock as read at the clock thread's last cycle.
  static uint32_t Now();
  // Cycles run since the process started, and a wait until the count has
  // reached aTicks (false after aTimeoutMs of the monotonic clock).
  static uint64_t Ticks();
  static bool WaitForTicks(uint64_t aTicks, int aTimeoutMs);
  // Whether the clock thread runs now.
  static bool ClockRunning();

  // A condition variable that waits on CLOCK_MONOTONIC.
  static int InitCondition(pthread_cond_t* aCondition);
  // Waits at most aMicroseconds of the monotonic clock: 0 when signalled,
  // ETIMEDOUT, or the error of the wait (EINTR and others).
  static int TimedWait(pthread_cond_t* aCondition, pthread_mutex_t* aMutex, int64_t aMicroseconds);

  // The well-known public address that local-address lookups route
  // towards (nothing is ever sent to it); 192.0.2.1 unless changed.
  static struct in_addr PublicAddress();
  static void SetPublicAddress(struct in_addr aAddress);
};

#endif  // OV_P2P_MFP_ENGINE_OVMFPPROCESS_H_
