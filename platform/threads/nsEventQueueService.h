// The per-thread event queues. Which queue belongs to which thread is
// process-wide state (a thread-local slot for the calling thread, a table
// for lookups by thread), so every instance of the service sees the same
// queues.
#ifndef OV_PLATFORM_THREADS_NSEVENTQUEUESERVICE_H_
#define OV_PLATFORM_THREADS_NSEVENTQUEUESERVICE_H_

#include "nsCOMPtr.h"
#include "nsEventQueue.h"
#include "nsIEventQueueService.h"

class nsEventQueueService final : public nsIEventQueueService {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIEVENTQUEUESERVICE

  nsEventQueueService() = default;

  // The calling thread's queue, or null.
  static already_AddRefed<nsEventQueue> CurrentThreadQueue();

 private:
  ~nsEventQueueService() = default;
};

#endif  // OV_PLATFORM_THREADS_NSEVENTQUEUESERVICE_H_
