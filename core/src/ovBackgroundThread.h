// One named thread of the background thread pool: it makes its own event
// queue and serves it until a stop event arrives; events queued behind the
// stop event are destroyed unhandled. The creator waits (at most 10 s) for
// the queue; a thread given up on that way ends by itself as soon as it can
// instead of serving a queue nobody knows.
#ifndef OV_CORE_SRC_OVBACKGROUNDTHREAD_H_
#define OV_CORE_SRC_OVBACKGROUNDTHREAD_H_

#include <prinrval.h>
#include <prthread.h>

#include <atomic>
#include <condition_variable>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "nsIRunnable.h"
#include "nsIThread.h"
#include "nsString.h"
#include "plevent.h"

// The share of time a thread spends handling events. Once the accounted
// time passes the period, TakeLoad hands out the busy share and starts
// over; a thread that handles nothing therefore reports nothing.
class ovThreadLoadMeter {
 public:
  static constexpr PRUint32 kPeriod = 30000;  // milliseconds

  void AddIdle(PRIntervalTime aTicks) { mIdle += aTicks; }
  void AddBusy(PRIntervalTime aTicks) { mBusy += aTicks; }
  // True, with the busy percentage, when idle plus busy time is more than
  // the period; both then restart from 0.
  bool TakeLoad(double* aPercent);

 private:
  PRUint64 mIdle = 0;
  PRUint64 mBusy = 0;
};

class ovBackgroundThread final : public nsIRunnable {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIRUNNABLE

  static constexpr PRUint32 kStackSize = 262144;
  static constexpr PRUint32 kStartTimeout = 10000;  // milliseconds

  ovBackgroundThread();

  // Starts the thread and waits for its queue. aWatch takes effect only
  // while the watchdog is enabled. NS_ERROR_FAILURE when the thread made
  // no queue in time.
  nsresult Start(const char* aName, PRThreadPriority aPriority, bool aWatch);
  // Posts the stop event (NS_ERROR_NOT_INITIALIZED when the thread has no
  // queue); with aJoin also waits for the thread to end.
  nsresult Stop(bool aJoin);
  // NS_ERROR_NOT_AVAILABLE once the thread has stopped serving.
  nsresult GetEventQueue(nsIEventQueue** aResult);
  const nsCString& Name() const { return mName; }
  // How long the thread stays awake for the next event after one; any
  // thread may set it, it holds from the thread's next event on.
  void SetStayAwake(PRUint32 aMicroseconds) { mStayAwake.store(aMicroseconds, std::memory_order_relaxed); }

  // Test aids: a shorter start timeout (0 restores the default), a hook
  // that runs first on every new thread, and the number of thread objects
  // alive.
  typedef void (*StartHook)(const char* aName);
  static void SetStartTimeout(PRUint32 aMilliseconds);
  static void SetStartHook(StartHook aHook);
  static PRUint32 LiveCount();

 private:
  ~ovBackgroundThread() override;

  nsresult PostStop(nsIEventQueue* aQueue);
  static void* HandleStop(PLEvent* aEvent);
  static void DestroyStop(PLEvent* aEvent);

  ovMutex mLock;
  std::condition_variable_any mCondVar;
  nsCOMPtr<nsIEventQueue> mEventQueue OV_GUARDED_BY(mLock);
  nsCOMPtr<nsIThread> mThread OV_GUARDED_BY(mLock);
  nsCString mName;
  bool mWatched = false;
  bool mStartEnded OV_GUARDED_BY(mLock) = false;  // the thread made its queue, or gave up
  std::atomic<bool> mRunning{false};
  std::atomic<PRUint32> mStayAwake{0};  // microseconds
  ovThreadLoadMeter mLoad;  // the thread's own

  static std::atomic<PRUint32> sStartTimeout;
  static std::atomic<StartHook> sStartHook;
  static std::atomic<PRUint32> sLiveCount;
};

#endif  // OV_CORE_SRC_OVBACKGROUNDTHREAD_H_
