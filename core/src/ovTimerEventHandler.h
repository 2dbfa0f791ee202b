// What the timer keeps for each pending entry (and hands out as its
// handle): one class posts the caller's own event, the other calls the
// caller's OnTimer on the target queue. Each guards its fields with a lock
// of its own; a done flag makes firing and cancelling happen at most once.
#ifndef OV_CORE_SRC_OVTIMEREVENTHANDLER_H_
#define OV_CORE_SRC_OVTIMEREVENTHANDLER_H_


#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "nsString.h"
#include "ovITimerCallback.h"
#include "ovITimerEventHandler.h"
#include "plevent.h"

class ovTimer;

class ovTimerEventHandlerBase : public ovITimerEventHandler {
 public:
  static constexpr PRUint32 kNotInHeap = PR_UINT32_MAX;

  // The entry's number in the timer's heap (which maps it to its slot), or
  // kNotInHeap; guarded by the timer's monitor.
  PRUint32 mHeapId = kNotInHeap;

  // The entry was dropped unfired (Stop): it lets go of its work at once
  // rather than when the last handle goes, and can no longer be cancelled.
  virtual void Drop() = 0;

 protected:
  explicit ovTimerEventHandlerBase(ovTimer* aTimer);
  ~ovTimerEventHandlerBase() override;
  // After a successful Cancel: the entry gives its heap slot back at once
  // rather than occupying it until it would have been due.
  void LeaveHeap();

 private:
  nsRefPtr<ovTimer> mTimer;
};

class ovTimerEventHandlerPLEvent final : public ovTimerEventHandlerBase {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVITIMERHANDLE
  OV_DECL_OVITIMEREVENTHANDLER
  void Drop() override;

  // Takes aEvent over: from now on it is posted or destroyed, once.
  ovTimerEventHandlerPLEvent(ovTimer* aTimer, nsIEventQueue* aTarget, PLEvent* aEvent);

 private:
  ~ovTimerEventHandlerPLEvent() override;

  ovMutex mLock;
  bool mDone OV_GUARDED_BY(mLock) = false;
  PLEvent* mEvent OV_GUARDED_BY(mLock);
  const nsCOMPtr<nsIEventQueue> m_piTarget;  // set once, at construction
};

class ovTimerEventHandlerOnTimer final : public ovTimerEventHandlerBase {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVITIMERHANDLE
  OV_DECL_OVITIMEREVENTHANDLER
  void Drop() override;

  ovTimerEventHandlerOnTimer(ovTimer* aTimer, nsIEventQueue* aTarget, ovITimerCallback* aCallback,
                             const char* aName, nsISupports* aSubject);

 private:
  ~ovTimerEventHandlerOnTimer() override;
  // The posted event's handling, on the target queue's thread.
  static void* HandleDelivery(PLEvent* aEvent);
  static void DestroyDelivery(PLEvent* aEvent);
  void Deliver();

  ovMutex mLock;
  bool mDone OV_GUARDED_BY(mLock) = false;
  nsCOMPtr<ovITimerCallback> mCallback OV_GUARDED_BY(mLock);
  nsCString mName OV_GUARDED_BY(mLock);
  nsCOMPtr<nsISupports> mSubject OV_GUARDED_BY(mLock);
  nsCOMPtr<nsIEventQueue> mTarget OV_GUARDED_BY(mLock);
};

#endif  // OV_CORE_SRC_OVTIMEREVENTHANDLER_H_
