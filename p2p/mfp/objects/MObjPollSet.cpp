/*
 * Lets a thread sleep until one of several objects is readable, writable or in an exception state.
 * A waiter puts its condition into a slot of each object, one slot per event, and sleeps;
 * MObj_pollSignal finds the condition there and wakes it, and the waiter then asks the objects
 * again. A poll set plays both parts: it is waited on like an object and sits in its members'
 * slots, passing their signals upward. One process-wide lock guards the slots and the poll sets'
 * contents.
 */
#include "p2p/mfp/objects/MObjPollSet.h"

#include <errno.h>
#include <stdlib.h>
#include <time.h>

#include "p2p/mfp/objects/MObjArray.h"
#include "p2p/mfp/objects/MObjAutoreleasePool.h"
#include "p2p/mfp/objects/MObjList.h"
#include "p2p/mfp/objects/MObjSet.h"

namespace {

// Also the mutex the waiters sleep on. It is not recursive, and readiness and slot methods are
// called with it held, so an implementation of those must not call MObj_pollSignal or the poll set
// functions that lock.
pthread_mutex_t gPollLock = PTHREAD_MUTEX_INITIALIZER;

// The position is the event number used throughout: slot index, list index and bit position in
// MObj_pollSignal.
const char* const kReadiness[3] = {"isReadable", "isWritable", "isException"};

// Slots are reached by message, so an object can take part with its own slot methods without being
// an MObjWaitable.
MObj SlotOf(MObj object, int index) { return (MObj)MObj_send(object, "getWaitCondition:", index); }
bool SetSlot(MObj object, int index, MObj condition) {
  return MObj_send(object, "setWaitCondition:to:", index, condition) == MObj_True;
}
bool IsReady(MObj object, int index) { return MObj_send(object, kReadiness[index]) == MObj_True; }

void* Waitable_get(MObj self, const char*, va_list* args) {
  int index = va_arg(*args, int);
  return index >= 0 && index < 3 ? ((MObjWaitable*)self)->slots[index] : nullptr;
}
void* Waitable_set(MObj self, const char*, va_list* args) {
  int index = va_arg(*args, int);
  MObj condition = va_arg(*args, MObj);
  // The slot stores a plain pointer without retaining it, so whoever installs a condition must
  // clear it before the condition goes.
  if (index < 0 || index > 2) return MObj_False;
  ((MObjWaitable*)self)->slots[index] = condition;
  return MObj_True;
}
// The default for all three questions: a type overrides those events it can report.
void* Waitable_no(MObj, const char*, va_list*) { return MObj_False; }

void PollCond_destroy(MObj object) { pthread_cond_destroy(&((MObjPollCond*)object)->condition); }
void* PollCond_signal(MObj self, const char*, va_list*) {
  // The arguments are ignored: the signal only wakes the waiter, which finds out by itself what is
  // ready.
  pthread_cond_broadcast(&((MObjPollCond*)self)->condition);
  return MObj_True;
}

// Under the poll lock: the members ready for the event go to the ready
// set; the set waits on the others.
bool Collect(MObjPollSet* set, int index) {
  // The ready set holds the answer for one event at a time: asking isWritable after isReadable
  // replaces the readable members.
  MObjSet_removeAll(set->ready);
  for (int32_t h = MObjList_first(set->members); h; h = MObjList_next(set->members, h)) {
    MObj member = MObjList_at(set->members, h);
    if (IsReady(member, index)) {
      MObjSet_add(set->ready, member);
    } else if (!SlotOf(member, index)) {
      // An occupied slot is left to its present waiter. Once installed, the set hears of the
      // member's next signal through PollSet_signal.
      SetSlot(member, index, (MObj)set);
    }
  }
  return MObjSet_count(set->ready) > 0;
}
void* PollSet_isReadable(MObj self, const char*, va_list*) { return MObj_bool(Collect((MObjPollSet*)self, 0)); }
void* PollSet_isWritable(MObj self, const char*, va_list*) { return MObj_bool(Collect((MObjPollSet*)self, 1)); }
void* PollSet_isException(MObj self, const char*, va_list*) { return MObj_bool(Collect((MObjPollSet*)self, 2)); }
// Under the poll lock, from a member's slot.
void* PollSet_signal(MObj self, const char*, va_list* args) {
  auto* set = (MObjPollSet*)self;
  int index = va_arg(*args, int);
  MObj member = va_arg(*args, MObj);
  if (index < 0 || index > 2) return MObj_False;
  if (member && MObjList_findIdentical(set->members, member) >= 0) {
    MObjSet_add(set->ready, member);
    // The slot is used up by one signal. Collect installs the set again if it finds the member not
    // ready.
    if (SlotOf(member, index) == self) SetSlot(member, index, nullptr);
  }
  // Passes the event on with the set as its source, so in nested sets a signal climbs level by
  // level to the sleeping thread.
  if (MObj waiter = set->waitable.slots[index]) MObj_send(waiter, "signalCondition:for:", index, self);
  return MObj_True;
}
void PollSet_destroy(MObj object) {
  auto* set = (MObjPollSet*)object;
  pthread_mutex_lock(&gPollLock);
  for (int32_t h = MObjList_first(set->members); h; h = MObjList_next(set->members, h)) {
    MObj member = MObjList_at(set->members, h);
    for (int i = 0; i < 3; ++i) {
      // The slots do not retain the set, so one left behind would point to freed memory at the
      // member's next signal.
      if (SlotOf(member, i) == object) SetSlot(member, i, nullptr);
    }
  }
  pthread_mutex_unlock(&gPollLock);
  // Released after the unlock, since a destroy function run from here may take the lock, as this
  // one does.
  MObj_release((MObj)set->members);
  MObj_release((MObj)set->ready);
}

const MObjMethodEntry kWaitableMethods[] = {{0, "getWaitCondition:", Waitable_get},
                                            {0, "setWaitCondition:to:", Waitable_set},
                                            {0, "isReadable", Waitable_no},
                                            {0, "isWritable", Waitable_no},
                                            {0, "isException", Waitable_no},
                                            {0, nullptr, nullptr}};
const MObjMethodEntry kPollCondMethods[] = {{0, "signalCondition:for:", PollCond_signal}, {0, nullptr, nullptr}};
const MObjMethodEntry kPollSetMethods[] = {{0, "isReadable", PollSet_isReadable},
                                           {0, "isWritable", PollSet_isWritable},
                                           {0, "isException", PollSet_isException},
                                           {0, "signalCondition:for:", PollSet_signal},
                                           {0, nullptr, nullptr}};

int AppendMember(MObj member, void* list) {
  MObjList_append((MObjList*)list, member);
  return 0;
}

// The objects of one argument, unretained, into a pointer list.
void Gather(MObj argument, MObjList* out) {
  if (!argument) return;
  if (MObj_isKindOf(argument, &MObjListType)) {
    auto* l = (MObjList*)argument;
    for (int32_t h = MObjList_first(l); h; h = MObjList_next(l, h)) MObjList_append(out, MObjList_at(l, h));
  } else if (MObj_isKindOf(argument, &MObjSetType)) {
    MObjSet_apply((MObjSet*)argument, AppendMember, out);
  } else if (MObj_isKindOf(argument, &MObjArrayType)) {
    auto* a = (MObjArray*)argument;
    // The highest index is inclusive, and vacant places in between are skipped.
    for (int32_t i = 0; i <= MObjArray_highest(a); ++i) {
      if (MObjArray_isOccupied(a, i)) MObjList_append(out, MObjArray_get(a, i));
    }
  } else {
    // A poll set lands here too: it is waited on as one object, not spread into its members.
    MObjList_append(out, argument);
  }
}

// Under the poll lock: the ready objects of each kind into the sets.
int CollectReady(MObjList* const lists[3], MObjSet* const ready[3]) {
  int count = 0;
  for (int i = 0; i < 3; ++i) {
    for (int32_t h = MObjList_first(lists[i]); h; h = MObjList_next(lists[i], h)) {
      MObj object = MObjList_at(lists[i], h);
      if (IsReady(object, i)) {
        MObjSet_add(ready[i], object);
        // Counts pairs of object and event: one object ready for both reading and writing adds 2.
        // Asking a poll set also makes it install itself on its members that are not ready.
        ++count;
      }
    }
  }
  return count;
}

void Uninstall(MObjList* const lists[3], MObj condition) {
  for (int i = 0; i < 3; ++i) {
    for (int32_t h = MObjList_first(lists[i]); h; h = MObjList_next(lists[i], h)) {
      MObj object = MObjList_at(lists[i], h);
      // A slot that no longer holds this condition is left alone.
      if (SlotOf(object, i) == condition) SetSlot(object, i, nullptr);
    }
  }
}

}  // namespace

MOBJ_DEFINE_CLASS(MObjWaitableType, "MObjWaitable", &MObjBaseType, sizeof(MObjWaitable), MOBJ_TYPE_HEAP, nullptr,
                  kWaitableMethods);
MOBJ_DEFINE_CLASS(MObjPollCondType, "MObjPollCond", &MObjBaseType, sizeof(MObjPollCond), MOBJ_TYPE_HEAP,
                  PollCond_destroy, kPollCondMethods);
MOBJ_DEFINE_CLASS(MObjPollSetType, "MObjPollSet", &MObjWaitableType, sizeof(MObjPollSet), MOBJ_TYPE_HEAP,
                  PollSet_destroy, kPollSetMethods);

MObjWaitable* MObjWaitable_new(void) { return (MObjWaitable*)MObj_create(&MObjWaitableType, 0); }

MObjPollSet* MObjPollSet_new(void) {
  auto* set = (MObjPollSet*)MObj_create(&MObjPollSetType, 0);
  if (!set) return nullptr;
  set->members = MObjList_new(0, 0);
  // The ready set holds bare pointers, so a member must be taken out of it before it leaves the
  // set.
  set->ready = MObjSet_new(0, MOBJ_POINTERS);
  if (!set->members || !set->ready) {
    MObj_release((MObj)set);
    return nullptr;
  }
  return set;
}

int MObjPollSet_add(MObjPollSet* set, MObj member) {
  if (!set || !member) return -1;
  pthread_mutex_lock(&gPollLock);
  // Adding a member twice succeeds and keeps one entry. No slot is touched yet; that happens when
  // the set is next asked for readiness.
  int r = MObjList_findIdentical(set->members, member) >= 0 ? 0 : MObjList_append(set->members, member) >= 0 ? 0 : -1;
  pthread_mutex_unlock(&gPollLock);
  return r;
}

int MObjPollSet_remove(MObjPollSet* set, MObj member) {
  if (!set || !member) return -1;
  pthread_mutex_lock(&gPollLock);
  int32_t h = MObjList_findIdentical(set->members, member);
  if (h >= 0) {
    for (int i = 0; i < 3; ++i) {
      // Done while the member is still listed, because PollSet_destroy clears the slots of listed
      // members only.
      if (SlotOf(member, i) == (MObj)set) SetSlot(member, i, nullptr);
    }
    MObjSet_remove(set->ready, member);
    MObjList_removeAt(set->members, h);
  }
  pthread_mutex_unlock(&gPollLock);
  return h >= 0 ? 0 : -1;
}

// Answers the live set, neither retained nor copied. The next readiness question empties and
// refills it.
MObjSet* MObjPollSet_readyMembers(MObjPollSet* set) { return set ? set->ready : nullptr; }
int MObjPollSet_readyCount(MObjPollSet* set) {
  if (!set) return 0;
  pthread_mutex_lock(&gPollLock);
  int n = MObjSet_count(set->ready);
  pthread_mutex_unlock(&gPollLock);
  return n;
}

int MObj_pollWait(MObj readObjects, MObj writeObjects, MObj exceptionObjects, MObjSet** readyRead,
                  MObjSet** readyWrite, MObjSet** readyException, int32_t timeoutMs) {
  MObjSet** outs[3] = {readyRead, readyWrite, readyException};
  for (MObjSet** out : outs) {
    if (out) *out = nullptr;
  }
  MObjList* lists[3] = {MObjList_new(0, MOBJ_POINTERS), MObjList_new(0, MOBJ_POINTERS),
                        MObjList_new(0, MOBJ_POINTERS)};
  MObjSet* ready[3] = {MObjSet_new(0, 0), MObjSet_new(0, 0), MObjSet_new(0, 0)};
  MObjPollCond* condition = (MObjPollCond*)MObj_create(&MObjPollCondType, 0);
  // Stays -1 on a failed set-up, an occupied slot or a wait error; a timeout gives 0.
  int result = -1;
  bool made = condition && lists[0] && lists[1] && lists[2] && ready[0] && ready[1] && ready[2];
  if (made) {
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    // Must be the clock the deadline is read from below. A monotonic one keeps changes of the wall
    // clock from stretching or cutting the wait.
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    made = pthread_cond_init(&condition->condition, &attributes) == 0;
    pthread_condattr_destroy(&attributes);
    if (!made) {
      // Freed directly, because a release would run PollCond_destroy on a condition variable that
      // was never initialised.
      free(condition);
      condition = nullptr;
    }
  }
  if (made) {
    // The lists are snapshots of bare pointers: later changes to the caller's containers go
    // unseen, and the objects must live until the call returns.
    Gather(readObjects, lists[0]);
    Gather(writeObjects, lists[1]);
    Gather(exceptionObjects, lists[2]);
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    if (timeoutMs > 0) {
      deadline.tv_sec += timeoutMs / 1000;
      // For 2500 ms this adds 2 s and 500000000 ns. Starting from 700000000 ns the sum is
      // 1200000000, so a second is carried and 200000000 remains; timedwait rejects a larger
      // nanosecond part. The deadline is absolute, so repeated wake-ups do not extend it.
      deadline.tv_nsec += (long)(timeoutMs % 1000) * 1000000L;
      if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
      }
    }
    pthread_mutex_lock(&gPollLock);
    for (;;) {
      int count = CollectReady(lists, ready);
      if (count > 0) {
        result = count;
        break;
      }
      // Zero asks once without sleeping; a negative timeout waits without limit.
      if (timeoutMs == 0) {
        result = 0;
        break;
      }
      // One waiter per event and object.
      bool empty = true;
      for (int i = 0; i < 3 && empty; ++i) {
        for (int32_t h = MObjList_first(lists[i]); h && empty; h = MObjList_next(lists[i], h)) {
          if (SlotOf(MObjList_at(lists[i], h), i)) empty = false;
        }
      }
      // All slots are checked before one is filled, so giving up leaves nothing to undo, and an
      // object listed twice does not run into its own condition.
      if (!empty) break;
      for (int i = 0; i < 3; ++i) {
        for (int32_t h = MObjList_first(lists[i]); h; h = MObjList_next(lists[i], h))
          SetSlot(MObjList_at(lists[i], h), i, (MObj)condition);
      }
      // The lock is given up only as the sleep begins, so no signal can slip in between the
      // readiness check and the wait.
      int rc = timeoutMs < 0 ? pthread_cond_wait(&condition->condition, &gPollLock)
                             : pthread_cond_timedwait(&condition->condition, &gPollLock, &deadline);
      // Must precede the next round, whose empty-slot check would otherwise find this very
      // condition and give up.
      Uninstall(lists, (MObj)condition);
      if (rc == ETIMEDOUT) {
        // An object may have become ready just as the time ran out, so ask once more; with none
        // ready this gives 0.
        result = CollectReady(lists, ready);
        break;
      }
      if (rc != 0 && rc != EINTR) break;
    }
    pthread_mutex_unlock(&gPollLock);
  }
  if (result > 0) {
    for (int i = 0; i < 3; ++i) {
      // The extra reference outlives the release below and goes with the autorelease pool. A kind
      // with nothing ready keeps its null.
      if (outs[i] && MObjSet_count(ready[i])) *outs[i] = (MObjSet*)MObj_autorelease(MObj_retain((MObj)ready[i]));
    }
  }
  for (int i = 0; i < 3; ++i) {
    MObj_release((MObj)lists[i]);
    MObj_release((MObj)ready[i]);
  }
  MObj_release((MObj)condition);
  return result;
}

// Make the object ready before calling: a waiter asks again when woken, and a signal that finds an
// empty slot is not remembered. The caller must not hold the poll lock. Bits 5, for example,
// signals events 0 and 2, reading and exception.
void MObj_pollSignal(MObj object, int bits) {
  if (!object) return;
  pthread_mutex_lock(&gPollLock);
  for (int i = 0; i < 3; ++i) {
    if (!(bits & (1 << i))) continue;
    if (MObj condition = SlotOf(object, i)) MObj_send(condition, "signalCondition:for:", i, object);
  }
  pthread_mutex_unlock(&gPollLock);
}
