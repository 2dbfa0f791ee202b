// The timer service, `@ovelandi/timer;1`: delayed work for the whole
// process. One thread ("ovelandi.timer", started by the first scheduling
// call) keeps every pending entry and, when one is due, only posts to the
// queue the caller named; the work itself never runs on the timer thread.
// There are no periodic entries: reschedule from OnTimer instead.
//
// Every scheduling call takes a delay in milliseconds (0: due at once), a
// queue (a real one, NS_CURRENT_EVENTQ or NS_UI_THREAD_EVENTQ, resolved on
// the calling thread) and an optional handle out pointer. At most 16384
// entries are pending; one more is refused with OV_ERROR_QUEUE_FULL.
// Cancelled entries leave the heap at once.
#ifndef OV_INCLUDE_OVITIMER_H_
#define OV_INCLUDE_OVITIMER_H_

#include "nsIEventQueue.h"
#include "nsISupports.h"
#include "ovITimerCallback.h"
#include "ovITimerHandle.h"
#include "plevent.h"

#define OV_TIMER_CONTRACTID "@ovelandi/timer;1"
#define OV_TIMER_CID \
  { 0xfaf6a485, 0xf350, 0x47a9, { 0x81, 0xc9, 0xe3, 0xd0, 0x18, 0x31, 0x8b, 0x8f } }

#define OV_ITIMER_IID \
  { 0xea7982e6, 0x424b, 0x4d58, { 0xb9, 0x7e, 0x9c, 0xb5, 0x78, 0xad, 0x46, 0x41 } }

class ovITimer : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ITIMER_IID)

  // Posts aEvent to aQueue after the delay. The timer owns the event once
  // its entry exists: it is then posted exactly once or destroyed with
  // PL_DestroyEvent (Cancel, Stop, a later scheduling failure such as a
  // full heap). When an earlier check fails the caller keeps it.
  NS_IMETHOD PostEventDelayed(PRUint32 aMilliseconds, nsIEventQueue* aQueue, PLEvent* aEvent,
                              ovITimerHandle** aHandle) = 0;
  // ScheduleOnTimerWithName with an empty name and no subject.
  NS_IMETHOD ScheduleOnTimer(PRUint32 aMilliseconds, nsIEventQueue* aQueue, ovITimerCallback* aCallback,
                             ovITimerHandle** aHandle) = 0;
  // Calls aCallback->OnTimer(aName, aSubject) on aQueue's thread after the
  // delay. The entry holds the callback, subject and queue until it is
  // delivered, cancelled or dropped. aName is copied (null: empty).
  NS_IMETHOD ScheduleOnTimerWithName(PRUint32 aMilliseconds, nsIEventQueue* aQueue, ovITimerCallback* aCallback,
                                     const char* aName, nsISupports* aSubject, ovITimerHandle** aHandle) = 0;
  // Ends the timer thread and drops every pending entry unfired. Scheduling
  // afterwards starts a new thread; during Stop it fails with
  // NS_ERROR_NOT_AVAILABLE.
  NS_IMETHOD Stop() = 0;
};

#define OV_DECL_OVITIMER                                                                                     \
  NS_IMETHOD PostEventDelayed(PRUint32 aMilliseconds, nsIEventQueue* aQueue, PLEvent* aEvent,                \
                              ovITimerHandle** aHandle) override;                                            \
  NS_IMETHOD ScheduleOnTimer(PRUint32 aMilliseconds, nsIEventQueue* aQueue, ovITimerCallback* aCallback,     \
                             ovITimerHandle** aHandle) override;                                             \
  NS_IMETHOD ScheduleOnTimerWithName(PRUint32 aMilliseconds, nsIEventQueue* aQueue, ovITimerCallback* aCallback, \
                                     const char* aName, nsISupports* aSubject, ovITimerHandle** aHandle) override; \
  NS_IMETHOD Stop() override;

#endif  // OV_INCLUDE_OVITIMER_H_
