/*
 * Drives the engine from one background thread that is shared and counted by its users. Start
 * creates the thread for the first user and Stop joins it for the last, both under the lifecycle
 * lock, so a new thread cannot overlap an old one. In each cycle the thread publishes the time,
 * serves the linked instances, counts a tick and then sleeps on the clock condition, which gives
 * up the engine lock. Link and Unlink change the ring under that same lock, so they take effect
 * between cycles. Timed waits use absolute monotonic deadlines, which setting the wall clock does
 * not disturb.
 */
#include "p2p/mfp/engine/ovMFPProcess.h"

#include <arpa/inet.h>
#include <errno.h>
#include <time.h>

#include <atomic>

#include "p2p/mfp/engine/ovMFPInstance.h"
#include "p2p/mfp/objects/MObjAutoreleasePool.h"
#include "p2p/mfp/objects/MObjClock.h"

namespace {

pthread_once_t gOnce = PTHREAD_ONCE_INIT;
pthread_mutex_t gEngineLock;
pthread_mutex_t gRebindLock;
pthread_cond_t gClockCondition;
// Serialises starting and stopping the clock thread, so that an instance
// made while the last one is destroyed waits for the old thread's join.
pthread_mutex_t gLifecycleLock = PTHREAD_MUTEX_INITIALIZER;
int gUsers = 0;  // under gLifecycleLock
bool gRunning = false;  // under gLifecycleLock
pthread_t gClockThread;
bool gStop = false;  // under the engine lock
MFP_instance* gRing = nullptr;  // under the engine lock; first of the ring
// Atomic, so that Now can be read without the engine lock; it stays 0 until the first cycle has
// run.
std::atomic<uint32_t> gNow{0};
std::atomic<uint32_t> gPublicAddress{0};
// The tick count and its condition, for waiters outside the engine.
pthread_mutex_t gTickLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t gTickCondition;
uint64_t gTicks = 0;  // under gTickLock

// Runs once, through pthread_once in the functions that need these objects. The engine lock is
// error-checking: a thread that locks it twice gets EDEADLK instead of hanging. Both conditions
// must use the monotonic clock because DeadlineAfter computes their deadlines from it.
void InitOnce() {
  MFP_init();
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
  pthread_mutex_init(&gEngineLock, &attributes);
  pthread_mutexattr_destroy(&attributes);
  pthread_mutex_init(&gRebindLock, nullptr);
  ovMFPProcess::InitCondition(&gClockCondition);
  ovMFPProcess::InitCondition(&gTickCondition);
  struct in_addr address;
  inet_pton(AF_INET, "192.0.2.1", &address);
  gPublicAddress.store(address.s_addr);
}

void* ClockThread(void*) {
  MObjAutoreleasePool* outer = MObjAutoreleasePool_new();
  pthread_mutex_lock(&gEngineLock);
  while (!gStop) {
    MObjAutoreleasePool* pool = MObjAutoreleasePool_new();
    gNow.store(MObj_milliseconds());
    int interval = ovMFPProcess::kTickMicroseconds;
    MFP_instance* lastSender = nullptr;
    if (MFP_instance* first = gRing) {
      MFP_instance* instance = first;
      do {
        int sent = ovMFPInstance_serve(instance);
        // One instance that reports a negative result is enough to shorten the wait of the whole
        // cycle to 1 ms; later instances do not lengthen it again.
        if (sent < 0) interval = ovMFPProcess::kBusyTickMicroseconds;
        if (sent > 0) lastSender = instance;
        instance = instance->ringNext;
      } while (instance != first);
    }
    // The last instance that sent comes last next cycle.
    if (lastSender) gRing = lastSender->ringNext;
    MObj_release(&pool->base);
    // Counted after the cycle's work and the release of its pool, so a thread woken in
    // WaitForTicks knows that the cycle is complete.
    pthread_mutex_lock(&gTickLock);
    ++gTicks;
    pthread_cond_broadcast(&gTickCondition);
    pthread_mutex_unlock(&gTickLock);
    int result = ovMFPProcess::TimedWait(&gClockCondition, &gEngineLock, interval);
    if (result != 0 && result != ETIMEDOUT) break;
  }
  pthread_mutex_unlock(&gEngineLock);
  MObj_release(&outer->base);
  return nullptr;
}

// Splits the delay so that tv_nsec stays below one second, as timed waits require. For 1500000
// microseconds at tv_nsec 700000000 the sum is 1200000000, giving 2 more seconds and tv_nsec
// 200000000.
struct timespec DeadlineAfter(int64_t aMicroseconds) {
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  int64_t nanoseconds = deadline.tv_nsec + (aMicroseconds % 1000000) * 1000;
  deadline.tv_sec += time_t(aMicroseconds / 1000000 + nanoseconds / 1000000000);
  deadline.tv_nsec = long(nanoseconds % 1000000000);
  return deadline;
}

}  // namespace

int ovMFPProcess::Start() {
  pthread_once(&gOnce, InitOnce);
  pthread_mutex_lock(&gLifecycleLock);
  int result = 0;
  if (!gRunning) {
    pthread_mutex_lock(&gEngineLock);
    // An earlier Stop left this true; the new thread would otherwise leave its loop at once.
    gStop = false;
    pthread_mutex_unlock(&gEngineLock);
    if (pthread_create(&gClockThread, nullptr, ClockThread, nullptr) == 0) {
      // Named before anyone can look for it.
      pthread_setname_np(gClockThread, "mfp.clock");
      gRunning = true;
    } else {
      result = -1;
    }
  }
  // A failed start adds no user, so it must not be paired with a Stop.
  if (result == 0) ++gUsers;
  pthread_mutex_unlock(&gLifecycleLock);
  return result;
}

void ovMFPProcess::Stop() {
  pthread_mutex_lock(&gLifecycleLock);
  if (gUsers > 0 && --gUsers == 0 && gRunning) {
    pthread_mutex_lock(&gEngineLock);
    // Set under the engine lock: the clock thread holds that lock from its test of the flag until
    // it waits, so the signal cannot fall between the two. The lock is released before the join
    // because the thread needs it again to return from its wait.
    gStop = true;
    pthread_cond_signal(&gClockCondition);
    pthread_mutex_unlock(&gEngineLock);
    pthread_join(gClockThread, nullptr);
    gRunning = false;
  }
  pthread_mutex_unlock(&gLifecycleLock);
}

pthread_mutex_t* ovMFPProcess::EngineLock() {
  pthread_once(&gOnce, InitOnce);
  return &gEngineLock;
}

pthread_mutex_t* ovMFPProcess::RebindLock() {
  pthread_once(&gOnce, InitOnce);
  return &gRebindLock;
}

void ovMFPProcess::Link(MFP_instance* aInstance) {
  if (!gRing) {
    aInstance->ringNext = aInstance->ringPrevious = aInstance;
    gRing = aInstance;
    return;
  }
  MFP_instance* last = gRing->ringPrevious;
  aInstance->ringNext = gRing;
  aInstance->ringPrevious = last;
  last->ringNext = aInstance;
  gRing->ringPrevious = aInstance;
}

void ovMFPProcess::Unlink(MFP_instance* aInstance) {
  // Null links mark an instance that is not in the ring, which makes a second Unlink do nothing.
  if (!aInstance->ringNext) return;
  if (aInstance->ringNext == aInstance) {
    gRing = nullptr;
  } else {
    aInstance->ringPrevious->ringNext = aInstance->ringNext;
    aInstance->ringNext->ringPrevious = aInstance->ringPrevious;
    if (gRing == aInstance) gRing = aInstance->ringNext;
  }
  aInstance->ringNext = aInstance->ringPrevious = nullptr;
}

void ovMFPProcess::SignalClock() {
  pthread_once(&gOnce, InitOnce);
  pthread_cond_signal(&gClockCondition);
}

uint32_t ovMFPProcess::Now() { return gNow.load(); }

uint64_t ovMFPProcess::Ticks() {
  pthread_once(&gOnce, InitOnce);
  pthread_mutex_lock(&gTickLock);
  uint64_t ticks = gTicks;
  pthread_mutex_unlock(&gTickLock);
  return ticks;
}

bool ovMFPProcess::WaitForTicks(uint64_t aTicks, int aTimeoutMs) {
  pthread_once(&gOnce, InitOnce);
  // The deadline is fixed once, so wakeups for earlier ticks do not extend the total wait.
  struct timespec deadline = DeadlineAfter(int64_t(aTimeoutMs) * 1000);
  pthread_mutex_lock(&gTickLock);
  while (gTicks < aTicks) {
    if (pthread_cond_timedwait(&gTickCondition, &gTickLock, &deadline) == ETIMEDOUT) break;
  }
  bool reached = gTicks >= aTicks;
  pthread_mutex_unlock(&gTickLock);
  return reached;
}

bool ovMFPProcess::ClockRunning() {
  pthread_mutex_lock(&gLifecycleLock);
  bool running = gRunning;
  pthread_mutex_unlock(&gLifecycleLock);
  return running;
}

int ovMFPProcess::InitCondition(pthread_cond_t* aCondition) {
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  int result = pthread_cond_init(aCondition, &attributes);
  pthread_condattr_destroy(&attributes);
  return result == 0 ? 0 : -1;
}

int ovMFPProcess::TimedWait(pthread_cond_t* aCondition, pthread_mutex_t* aMutex, int64_t aMicroseconds) {
  // A negative delay counts as zero and yields a deadline that has already come.
  struct timespec deadline = DeadlineAfter(aMicroseconds < 0 ? 0 : aMicroseconds);
  return pthread_cond_timedwait(aCondition, aMutex, &deadline);
}

struct in_addr ovMFPProcess::PublicAddress() {
  pthread_once(&gOnce, InitOnce);
  struct in_addr address;
  address.s_addr = gPublicAddress.load();
  return address;
}

void ovMFPProcess::SetPublicAddress(struct in_addr aAddress) {
  pthread_once(&gOnce, InitOnce);
  gPublicAddress.store(aAddress.s_addr);
}
