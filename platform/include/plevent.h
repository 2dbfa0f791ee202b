/* A platform event: a unit of work posted to an event queue and handled on
 * the queue's thread. Callers usually embed a PLEvent at the start of a
 * struct of their own and free that struct in the destroy function:
 *
 *   struct MyEvent { PLEvent e; Data* data; };
 *   static void* Handle(PLEvent* e) { ...; return nullptr; }
 *   static void Destroy(PLEvent* e) { delete reinterpret_cast<MyEvent*>(e); }
 *   PL_InitEvent(&ev->e, owner, Handle, Destroy);
 *
 * A queue that takes an event runs its handler once and then destroys it;
 * an event that is revoked or left in a dying queue is destroyed without
 * being handled. Either way the destroy function runs exactly once, on
 * whatever thread drops the event. An event whose post failed still
 * belongs to the caller. The link belongs to the queue while the event is
 * in it. */
#ifndef OV_PLATFORM_PLEVENT_H_
#define OV_PLATFORM_PLEVENT_H_

#include "nsPRUnichar.h"  // before NSPR, which has a PRUnichar of its own

#include <prtypes.h>

typedef struct PLEvent PLEvent;
typedef void* (*PLHandleEventProc)(PLEvent* aEvent);
typedef void (*PLDestroyEventProc)(PLEvent* aEvent);

struct PLEvent {
  PLEvent* link; /* next event in the queue holding it */
  void* owner;   /* whose event it is: RevokeEvents matches on it */
  PLHandleEventProc handler;
  PLDestroyEventProc destructor;
};

#ifdef __cplusplus
extern "C" {
#endif

/* Fills every field; no allocation. */
void PL_InitEvent(PLEvent* aEvent, void* aOwner, PLHandleEventProc aHandler,
                  PLDestroyEventProc aDestructor);
/* Runs the destroy function (if any); the event must not be used after. */
void PL_DestroyEvent(PLEvent* aEvent);
void* PL_GetEventOwner(PLEvent* aEvent);
/* Runs the handler and then destroys the event: what a queue does. */
void PL_HandleEvent(PLEvent* aEvent);

#ifdef __cplusplus
}
#endif

#endif /* OV_PLATFORM_PLEVENT_H_ */
