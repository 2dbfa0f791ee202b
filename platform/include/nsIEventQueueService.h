// The per-thread event queues, service "@mozilla.org/event-queue-service;1".
//
// A thread makes its own queue with Create(Monitored)ThreadEventQueue and
// drops it with DestroyThreadEventQueue; the main thread's queue is the UI
// queue. Wherever a queue or a thread is asked for, the special constants
// below are accepted and resolved on the calling thread. Any other pointer
// value is taken as a real queue or thread: values below 0x1000 (such as
// the 10 that the process runner uses to name its pool thread) are never
// objects and are refused with NS_ERROR_INVALID_ARG rather than resolved.
// A thread without a queue asking for its own gets NS_ERROR_NOT_AVAILABLE.
#ifndef OV_PLATFORM_NSIEVENTQUEUESERVICE_H_
#define OV_PLATFORM_NSIEVENTQUEUESERVICE_H_

#include "nsPRUnichar.h"  // before NSPR, which has a PRUnichar of its own

#include <prthread.h>

#include "nsIEventQueue.h"

#define NS_IEVENTQUEUESERVICE_IID \
  { 0xa6cf90dc, 0x15b3, 0x11d2, { 0x93, 0x2e, 0x00, 0x80, 0x5f, 0x8a, 0xdd, 0x32 } }

#define NS_EVENTQUEUESERVICE_CONTRACTID "@mozilla.org/event-queue-service;1"
#define NS_EVENTQUEUESERVICE_CID \
  { 0xe6d19495, 0xa319, 0x4316, { 0x8d, 0xec, 0x2e, 0x56, 0x73, 0x3c, 0xda, 0xb5 } }

#define NS_CURRENT_THREAD ((PRThread*)0)
#define NS_UI_THREAD ((PRThread*)1)
#define NS_CURRENT_EVENTQ ((nsIEventQueue*)0)
#define NS_UI_THREAD_EVENTQ ((nsIEventQueue*)1)

class nsIEventQueueService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IEVENTQUEUESERVICE_IID)

  // GetSpecialEventQueue types.
  enum { CURRENT_THREAD_EVENT_QUEUE = 0, UI_THREAD_EVENT_QUEUE = 1 };

  // Makes the calling thread's queue; NS_OK without a new one when the
  // thread already has one. A thread that ends without destroying its
  // queue has it destroyed as it exits.
  NS_IMETHOD CreateThreadEventQueue() = 0;
  NS_IMETHOD CreateMonitoredThreadEventQueue() = 0;
  // Stops the calling thread's queue, destroys its pending events
  // unhandled and forgets it; later posts to it fail.
  // NS_ERROR_NOT_AVAILABLE when the thread has none.
  NS_IMETHOD DestroyThreadEventQueue() = 0;
  NS_IMETHOD GetThreadEventQueue(PRThread* aThread, nsIEventQueue** aResult) = 0;
  // The real queue for a queue or a special constant.
  NS_IMETHOD ResolveEventQueue(nsIEventQueue* aQueueOrConstant, nsIEventQueue** aResult) = 0;
  NS_IMETHOD GetSpecialEventQueue(PRInt32 aQueue, nsIEventQueue** aResult) = 0;
};

#define NS_DECL_NSIEVENTQUEUESERVICE                                                      \
  NS_IMETHOD CreateThreadEventQueue() override;                                           \
  NS_IMETHOD CreateMonitoredThreadEventQueue() override;                                  \
  NS_IMETHOD DestroyThreadEventQueue() override;                                          \
  NS_IMETHOD GetThreadEventQueue(PRThread* aThread, nsIEventQueue** aResult) override;    \
  NS_IMETHOD ResolveEventQueue(nsIEventQueue* aQueueOrConstant,                           \
                               nsIEventQueue** aResult) override;                         \
  NS_IMETHOD GetSpecialEventQueue(PRInt32 aQueue, nsIEventQueue** aResult) override;

#endif  // OV_PLATFORM_NSIEVENTQUEUESERVICE_H_
