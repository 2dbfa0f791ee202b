// The timer service (see ovITimer.h). The monitor guards the heap and the
// two flags; the timer thread holds it only to choose and pop an entry,
// and fires (which only posts) outside it.
#ifndef OV_CORE_SRC_OVTIMER_H_
#define OV_CORE_SRC_OVTIMER_H_

#include <prmon.h>

#include <memory>

#include "nsCOMPtr.h"
#include "nsIEventQueueService.h"
#include "nsIRunnable.h"
#include "nsIThread.h"
#include "ovITimer.h"

class ovTimerEventHandlerBase;
class ovTimerHeap;

class ovTimer final : public ovITimer, public nsIRunnable {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVITIMER
  NS_DECL_NSIRUNNABLE

  static constexpr PRUint32 kCapacity = 16384;
  static constexpr PRUint32 kStackSize = 65536;

  ovTimer();

  // Takes a cancelled entry out of the heap; nothing when it is not there.
  void RemoveEntry(ovTimerEventHandlerBase* aHandler);
  // Entries pending now (diagnostics and tests).
  PRUint32 PendingCount();

 private:
  ~ovTimer() override;

  nsresult ResolveTarget(nsIEventQueue* aQueue, nsIEventQueue** aTarget);
  nsresult Schedule(PRUint32 aMilliseconds, ovTimerEventHandlerBase* aHandler, ovITimerHandle** aHandle);
  // Under the monitor.
  nsresult StartLocked();

  PRMonitor* mMonitor;
  nsCOMPtr<nsIEventQueueService> mQueueService;  // set once, by the constructor
  std::unique_ptr<ovTimerHeap> mHeapTree;
  nsCOMPtr<nsIThread> mThread;
  bool mStopping = false;
  bool mStarted = false;
};

#endif  // OV_CORE_SRC_OVTIMER_H_
