/*
 * Keeps timers sorted by due time and runs those that have come due on the calling thread. A timer
 * is created with a due time, added to one list at a time, taken out by MObjTimerList_runDue,
 * performed, and then put back with a later due time or cancelled. Its list field says which list
 * it belongs to, and queued says whether it is inside the collection; when its action starts it
 * has a list but is not queued. Cancelling and rescheduling read these two fields, which lets them
 * work from outside and from within the action.
 */
#include "p2p/mfp/objects/MObjTimer.h"

#include "p2p/mfp/objects/MObjAutoreleasePool.h"
#include "p2p/mfp/objects/MObjClock.h"
#include "p2p/mfp/objects/MObjString.h"

namespace {

// The wrapped difference read as signed gives the order across the clock's overflow: for a =
// 0xFFFFFFF0 and b = 0x10, a - b is 0xFFFFFFE0, which is negative, so a is earlier. This holds
// while the two times are less than 2^31 ms (about 24 days) apart.
bool SerialBefore(uint32_t a, uint32_t b) { return (int32_t)(a - b) < 0; }

void CBTimer_destroy(MObj object) {
  auto* t = (MObjCBTimer*)object;
  if (!(t->flags & MOBJ_TIMER_CONTEXT_NOT_RETAINED)) MObj_release((MObj)t->context);
}
void MTimer_destroy(MObj object) {
  auto* t = (MObjMTimer*)object;
  MObj_release(t->target);
  MObj_release(t->argument);
}

void* Timer_less(MObj self, const char*, va_list* args) {
  MObj other = va_arg(*args, MObj);
  if (!MObj_isKindOf(other, &MObjTimerType)) return MObj_False;
  return MObj_bool(SerialBefore(((MObjTimer*)self)->due, ((MObjTimer*)other)->due));
}
void* Timer_description(MObj self, const char*, va_list*) {
  auto* t = (MObjTimer*)self;
  return MObj_autorelease((MObj)MObjString_newWithFormat("<%s: %p due=%u period=%d%s>", self->isa->name, (void*)self,
                                                         t->due, t->period, t->cancelled ? " cancelled" : ""));
}

void Perform(MObjTimer* t) {
  if (MObj_isKindOf((MObj)t, &MObjCBTimerType)) {
    auto* cb = (MObjCBTimer*)t;
    cb->function(t, cb->context);
  } else if (MObj_isKindOf((MObj)t, &MObjMTimerType)) {
    auto* m = (MObjMTimer*)t;
    MObj_send(m->target, m->selector, t);
  }
}

// Leaves queued at 0 when the collection refuses the timer; MObjTimerList_add reads that as
// failure.
void Insert(MObjTimer* t) {
  if (!t->list || t->queued) return;
  if (MObjSortedCollection_add(&t->list->sorted, (MObj)t) == 0) t->queued = 1;
}

const MObjMethodEntry kTimerMethods[] = {
    {0, "<", Timer_less}, {0, "description", Timer_description}, {0, nullptr, nullptr}};
const MObjMethodEntry kTimerListMethods[] = {{0, nullptr, nullptr}};

void TimerList_destroy(MObj object) {
  // The timers forget the list before it lets them go.
  auto* list = (MObjTimerList*)object;
  for (MObjSortedNode* node = list->sorted.head[0]; node; node = node->forward[0]) {
    auto* t = (MObjTimer*)node->element;
    t->list = nullptr;
    t->queued = 0;
  }
}

}  // namespace

MOBJ_DEFINE_CLASS(MObjTimerType, "MObjTimer", &MObjBaseType, sizeof(MObjTimer), MOBJ_TYPE_HEAP, nullptr,
                  kTimerMethods);
MOBJ_DEFINE_CLASS(MObjCBTimerType, "MObjCBTimer", &MObjTimerType, sizeof(MObjCBTimer), MOBJ_TYPE_HEAP,
                  CBTimer_destroy, nullptr);
MOBJ_DEFINE_CLASS(MObjMTimerType, "MObjMTimer", &MObjTimerType, sizeof(MObjMTimer), MOBJ_TYPE_HEAP, MTimer_destroy,
                  nullptr);
MOBJ_DEFINE_CLASS(MObjTimerListType, "MObjTimerList", &MObjSortedCollectionType, sizeof(MObjTimerList),
                  MOBJ_TYPE_HEAP, TimerList_destroy, kTimerListMethods);

MObjTimer* MObjCBTimer_new(int32_t delay, int32_t period, MObjTimerFunction function, void* context, uint32_t flags) {
  if (!function) return nullptr;
  auto* t = (MObjCBTimer*)MObj_create(&MObjCBTimerType, 0);
  if (!t) return nullptr;
  t->timer.due = MObj_milliseconds() + (uint32_t)delay;
  t->timer.period = period;
  t->function = function;
  t->flags = flags;
  // The flag is stored with the timer because CBTimer_destroy must make the same choice: it
  // releases the context exactly when it was retained here.
  t->context = (flags & MOBJ_TIMER_CONTEXT_NOT_RETAINED) ? context : (void*)MObj_retain((MObj)context);
  return &t->timer;
}

MObjTimer* MObjMTimer_new(int32_t delay, int32_t period, MObj target, const char* selector, MObj argument) {
  if (!target || !selector) return nullptr;
  auto* t = (MObjMTimer*)MObj_create(&MObjMTimerType, 0);
  if (!t) return nullptr;
  t->timer.due = MObj_milliseconds() + (uint32_t)delay;
  t->timer.period = period;
  t->target = MObj_retain(target);
  t->selector = selector;
  t->argument = MObj_retain(argument);
  return &t->timer;
}

MObjTimerList* MObjTimerList_new(void) {
  auto* list = (MObjTimerList*)MObj_create(&MObjTimerListType, 0);
  return list;
}

int MObjTimerList_add(MObjTimerList* list, MObjTimer* timer) {
  if (!list || !timer || timer->list) return -1;
  timer->list = list;
  timer->cancelled = 0;
  Insert(timer);
  // Clearing list again leaves the timer free to be added later.
  if (!timer->queued) {
    timer->list = nullptr;
    return -1;
  }
  return 0;
}

MObjTimer* MObjTimer_start(MObjTimerList* list, int32_t delay, int32_t period, MObjTimerFunction function,
                           void* context, uint32_t flags) {
  MObjTimer* t = MObjCBTimer_new(delay, period, function, context, flags);
  if (!t) return nullptr;
  if (MObjTimerList_add(list, t) != 0) {
    MObj_release((MObj)t);
    return nullptr;
  }
  // Gives up the creator's reference, leaving the one the list took in MObjTimerList_add.
  MObj_release((MObj)t);
  return t;
}

void MObjTimer_cancel(MObjTimer* t) {
  if (!t) return;
  t->cancelled = 1;
  // The fields are cleared before the removal, since removing may drop the last reference and free
  // the timer. During the timer's own action queued is 0, so this just marks it and detaches it
  // from the list.
  MObjTimerList* list = t->list;
  t->list = nullptr;
  if (list && t->queued) {
    t->queued = 0;
    MObjSortedCollection_removeIdentical(&list->sorted, (MObj)t);
  }
}

int MObjTimer_reschedule(MObjTimer* t, int32_t delay) {
  if (!t || !t->list) return -1;
  if (t->queued) {
    // Keep it alive while it moves.
    MObj_retain((MObj)t);
    // The due time is the sort key, so it is changed while the timer is outside the collection.
    t->queued = 0;
    MObjSortedCollection_removeIdentical(&t->list->sorted, (MObj)t);
    t->due = MObj_milliseconds() + (uint32_t)delay;
    Insert(t);
    MObj_release((MObj)t);
  } else {
    t->due = MObj_milliseconds() + (uint32_t)delay;
    Insert(t);
  }
  t->rescheduled = 1;
  t->cancelled = 0;
  return 0;
}

int MObjTimerList_runDue(MObjTimerList* list) {
  if (!list) return 0;
  // One start time serves the whole run, so timers that fall due while others are performing wait
  // for the next call.
  uint32_t start = MObj_milliseconds();
  int ran = 0;
  for (;;) {
    auto* t = (MObjTimer*)MObjSortedCollection_first(&list->sorted);
    if (!t || (int32_t)(start - t->due) < 0) break;
    // The list's reference passes to this run while the timer is out.
    MObjSortedCollection_takeFirst(&list->sorted);
    t->queued = 0;
    t->rescheduled = 0;
    if (!t->cancelled) {
      Perform(t);
      ++ran;
    }
    // The action may have rescheduled or cancelled the timer, or moved it to another list; in
    // those cases its new state is left alone.
    if (!t->rescheduled && !t->cancelled && t->list == list) {
      if (t->period <= 0) {
        MObjTimer_cancel(t);
      } else {
        // Missed periods are skipped, not made up: with due 1000, period 100 and start 1250 the
        // next due time is 1300. It ends up later than start, so this loop does not pick the timer
        // up again in the same run.
        do {
          t->due += (uint32_t)t->period;
        } while ((int32_t)(t->due - start) <= 0);
        Insert(t);
      }
    }
    // Drops the reference taken over from the collection; a timer put back by Insert is held by
    // the list again.
    MObj_release((MObj)t);
  }
  return ran;
}

int32_t MObjTimerList_delayToNext(MObjTimerList* list) {
  auto* t = list ? (MObjTimer*)MObjSortedCollection_first(&list->sorted) : nullptr;
  // A null list gets the same 5000 as an empty one.
  if (!t) return 5000;
  int32_t left = (int32_t)(t->due - MObj_milliseconds());
  return left > 0 ? left : 0;
}

int MObjTimerList_count(MObjTimerList* list) { return list ? MObjSortedCollection_count(&list->sorted) : 0; }
