// A thread's event queue. One thread owns it (the one it was made for);
// any thread may post. Events are handled on the owner, each one once, in
// the order they were posted (so in order per sender). The owner handles
// them with ProcessPendingEvents, EventLoop, or WaitForEvent/GetEvent
// followed by HandleEvent; those calls fail with NS_ERROR_FAILURE on any
// other thread.
//
// After StopAcceptingEvents, PostEvent fails with NS_ERROR_NOT_AVAILABLE
// (the caller keeps its event) while events already queued are still
// handed out. Events left in a queue when it is destroyed (or when the
// service destroys the thread's queue) are destroyed unhandled.
#ifndef OV_PLATFORM_NSIEVENTQUEUE_H_
#define OV_PLATFORM_NSIEVENTQUEUE_H_

#include "nsPRUnichar.h"  // before NSPR, which has a PRUnichar of its own

#include <prthread.h>

#include "nsIEventTarget.h"

#define NS_IEVENTQUEUE_IID \
  { 0x78c2b340, 0xefcd, 0x4dad, { 0x96, 0x8e, 0x1b, 0x9e, 0xe0, 0x7c, 0xce, 0xfa } }

class nsIEventQueue : public nsIEventTarget {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IEVENTQUEUE_IID)

  // PL_InitEvent, for callers that only hold the interface.
  NS_IMETHOD InitEvent(PLEvent* aEvent, void* aOwner, PLHandleEventProc aHandler,
                       PLDestroyEventProc aDestructor) = 0;
  // Runs the event's handler on the owner thread and waits for it; the
  // handler's return value goes to *aResult (may be null). On the owner
  // thread the handler runs at once. From another thread the event is
  // queued behind those already posted, and while waiting the caller
  // handles events of its own queue (if it has one), so two threads
  // calling each other this way do not deadlock. The event stays the
  // caller's in every case: destroy it after the call. Fails with
  // NS_ERROR_NOT_AVAILABLE when the queue refuses it, NS_ERROR_ABORT when
  // it was revoked or the queue died before running it.
  NS_IMETHOD PostSynchronousEvent(PLEvent* aEvent, void** aResult) = 0;
  NS_IMETHOD PendingEvents(PRBool* aResult) = 0;
  // Handles what is queued now; events posted meanwhile wait for the next
  // call.
  NS_IMETHOD ProcessPendingEvents() = 0;
  // Handles events until the queue stops accepting and is empty.
  NS_IMETHOD EventLoop() = 0;
  NS_IMETHOD EventAvailable(PRBool* aResult) = 0;
  // Takes the next event out without waiting; null when there is none.
  NS_IMETHOD GetEvent(PLEvent** aResult) = 0;
  // Runs an event taken out by GetEvent or WaitForEvent, then destroys it.
  NS_IMETHOD HandleEvent(PLEvent* aEvent) = 0;
  // Takes the next event out, waiting for one. Once the queue has stopped
  // accepting and is empty, fails with NS_ERROR_NOT_AVAILABLE.
  NS_IMETHOD WaitForEvent(PLEvent** aResult) = 0;
  NS_IMETHOD StopAcceptingEvents() = 0;
  // Native queues are the ones the service makes with
  // CreateThreadEventQueue; monitored ones come from
  // CreateMonitoredThreadEventQueue. They behave the same here.
  NS_IMETHOD IsQueueNative(PRBool* aResult) = 0;
  // Destroys, unhandled, every queued event whose owner is aOwner.
  NS_IMETHOD RevokeEvents(void* aOwner) = 0;
  NS_IMETHOD GetOwningThread(PRThread** aThread) = 0;
};

#define NS_DECL_NSIEVENTQUEUE                                                               \
  NS_IMETHOD InitEvent(PLEvent* aEvent, void* aOwner, PLHandleEventProc aHandler,           \
                       PLDestroyEventProc aDestructor) override;                            \
  NS_IMETHOD PostSynchronousEvent(PLEvent* aEvent, void** aResult) override;                \
  NS_IMETHOD PendingEvents(PRBool* aResult) override;                                       \
  NS_IMETHOD ProcessPendingEvents() override;                                               \
  NS_IMETHOD EventLoop() override;                                                          \
  NS_IMETHOD EventAvailable(PRBool* aResult) override;                                      \
  NS_IMETHOD GetEvent(PLEvent** aResult) override;                                          \
  NS_IMETHOD HandleEvent(PLEvent* aEvent) override;                                         \
  NS_IMETHOD WaitForEvent(PLEvent** aResult) override;                                      \
  NS_IMETHOD StopAcceptingEvents() override;                                                \
  NS_IMETHOD IsQueueNative(PRBool* aResult) override;                                       \
  NS_IMETHOD RevokeEvents(void* aOwner) override;                                           \
  NS_IMETHOD GetOwningThread(PRThread** aThread) override;

#endif  // OV_PLATFORM_NSIEVENTQUEUE_H_
