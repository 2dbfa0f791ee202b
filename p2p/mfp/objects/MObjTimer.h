// Timers and timer lists. A timer's due time is in the runtime's
// millisecond clock (MObjClock.h, monotonic), compared in serial
// arithmetic. A timer list is a sorted collection of timers by due time
// and owns (retains) the timers in it.
// Threads: a timer list is not locked. It belongs to one thread, which
// runs its timers; other threads add, cancel or reschedule its timers only
// while holding the lock that the owning thread holds when it runs them.
#ifndef OV_P2P_MFP_OBJECTS_MOBJTIMER_H_
#define OV_P2P_MFP_OBJECTS_MOBJTIMER_H_

#include "p2p/mfp/objects/MObjSortedCollection.h"

extern MObjType MObjTimerType;
extern MObjType MObjCBTimerType;
extern MObjType MObjMTimerType;
extern MObjType MObjTimerListType;

struct MObjTimerList;
struct MObjTimer;

typedef void (*MObjTimerFunction)(MObjTimer* timer, void* context);

#define MOBJ_TIMER_CONTEXT_NOT_RETAINED 1u  // the context is not an object to retain

struct MObjTimer {
  MObjBase base;
  uint32_t due;
  int32_t period;  // 0 or less: one-shot
  int cancelled;
  int rescheduled;
  int queued;  // in its list's collection now
  MObjTimerList* list;  // not retained
};
struct MObjCBTimer {
  MObjTimer timer;
  MObjTimerFunction function;
  void* context;
  uint32_t flags;
};
struct MObjMTimer {
  MObjTimer timer;
  MObj target;  // retained
  const char* selector;
  MObj argument;  // retained
};
struct MObjTimerList {
  MObjSortedCollection sorted;
};

// Due = now + delay.
MObjTimer* MObjCBTimer_new(int32_t delay, int32_t period, MObjTimerFunction function, void* context, uint32_t flags);
// The target is sent the selector with the timer as argument.
MObjTimer* MObjMTimer_new(int32_t delay, int32_t period, MObj target, const char* selector, MObj argument);
MObjTimerList* MObjTimerList_new(void);

// 0, or -1 when the timer is already in a list. The list retains it.
int MObjTimerList_add(MObjTimerList* list, MObjTimer* timer);
// Makes a function timer and adds it; the list holds the only reference,
// so the answer is valid until the timer is cancelled or has run as a
// one-shot.
MObjTimer* MObjTimer_start(MObjTimerList* list, int32_t delay, int32_t period, MObjTimerFunction function,
                           void* context, uint32_t flags);
// Marks it cancelled and takes it out of its list (which may free it).
void MObjTimer_cancel(MObjTimer* timer);
// Due = now + delay, back into its list, marked rescheduled. A one-shot
// rescheduled in its own action stays scheduled. 0 or -1.
int MObjTimer_reschedule(MObjTimer* timer, int32_t delay);

// Runs every timer due now; answers how many ran.
int MObjTimerList_runDue(MObjTimerList* list);
// 0 when one is due, the time left otherwise, 5000 when the list is empty.
int32_t MObjTimerList_delayToNext(MObjTimerList* list);
int MObjTimerList_count(MObjTimerList* list);

#endif  // OV_P2P_MFP_OBJECTS_MOBJTIMER_H_
