/*
 * Fills in events and runs them: handling an event calls its handler, if there is one, and then
 * destroys it, so a handled event must not be touched again.
 */
#include "plevent.h"

void PL_InitEvent(PLEvent* aEvent, void* aOwner, PLHandleEventProc aHandler,
                  PLDestroyEventProc aDestructor) {
  aEvent->link = nullptr;
  aEvent->owner = aOwner;
  aEvent->handler = aHandler;
  aEvent->destructor = aDestructor;
}

void PL_DestroyEvent(PLEvent* aEvent) {
  if (!aEvent) return;
  // The destroy function usually frees the event, so read it first.
  PLDestroyEventProc destroy = aEvent->destructor;
  if (destroy) destroy(aEvent);
}

void* PL_GetEventOwner(PLEvent* aEvent) { return aEvent ? aEvent->owner : nullptr; }

void PL_HandleEvent(PLEvent* aEvent) {
  if (!aEvent) return;
  if (aEvent->handler) aEvent->handler(aEvent);
  PL_DestroyEvent(aEvent);
}
