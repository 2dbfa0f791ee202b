#include "ovTimerEventHandler.h"

#include <new>

#include "core/src/ovLocks.h"
#include "ovTimer.h"

#define OV_LOG_MODULE "timer"

ovTimerEventHandlerBase::ovTimerEventHandlerBase(ovTimer* aTimer) : mTimer(aTimer) {}

ovTimerEventHandlerBase::~ovTimerEventHandlerBase() = default;

void ovTimerEventHandlerBase::LeaveHeap() {
  // Called after mLock is released, so the handler's lock and the timer's monitor are not held
  // together here. RemoveEntry does nothing when the timer thread has already popped the entry.
  if (mTimer) mTimer->RemoveEntry(this);
}

// ---------------------------------------------------------------------------

NS_IMPL_ISUPPORTS(ovTimerEventHandlerPLEvent, ovITimerEventHandler, ovITimerHandle)

ovTimerEventHandlerPLEvent::ovTimerEventHandlerPLEvent(ovTimer* aTimer, nsIEventQueue* aTarget, PLEvent* aEvent)
    : ovTimerEventHandlerBase(aTimer), mEvent(aEvent), m_piTarget(aTarget) {}

ovTimerEventHandlerPLEvent::~ovTimerEventHandlerPLEvent() {
  if (mEvent) PL_DestroyEvent(mEvent);
}

NS_IMETHODIMP ovTimerEventHandlerPLEvent::Fire() {
  PLEvent* event = nullptr;
  nsresult rv = NS_ERROR_FAILURE;
  {
    ovMutexLock lock(mLock);
    if (mDone) return NS_OK;
    mDone = true;
    event = mEvent;
    mEvent = nullptr;
    NS_ENSURE_TRUE(event, NS_ERROR_FAILURE);
    // A successful post hands the event to the queue, so it must not be touched after this.
    if (m_piTarget) rv = m_piTarget->PostEvent(event);
    if (NS_SUCCEEDED(rv)) return NS_OK;
  }
  // Not posted: the event is still ours, and its destroy function runs
  // outside the lock.
  PL_DestroyEvent(event);
  NS_ENSURE_TRUE(m_piTarget, NS_ERROR_FAILURE);
  NS_ENSURE_SUCCESS(rv, rv);
  return rv;
}

NS_IMETHODIMP ovTimerEventHandlerPLEvent::Cancel() {
  PLEvent* event = nullptr;
  {
    ovMutexLock lock(mLock);
    // Also refuses once Fire has taken the event, even if the queue has not handled it yet.
    NS_ENSURE_FALSE(mDone, NS_ERROR_NOT_AVAILABLE);
    mDone = true;
    event = mEvent;
    mEvent = nullptr;
  }
  if (event) PL_DestroyEvent(event);
  LeaveHeap();
  return NS_OK;
}

void ovTimerEventHandlerPLEvent::Drop() {
  PLEvent* event = nullptr;
  {
    ovMutexLock lock(mLock);
    if (mDone) return;
    mDone = true;
    event = mEvent;
    mEvent = nullptr;
  }
  if (event) PL_DestroyEvent(event);
}

// ---------------------------------------------------------------------------

NS_IMPL_ISUPPORTS(ovTimerEventHandlerOnTimer, ovITimerEventHandler, ovITimerHandle)

ovTimerEventHandlerOnTimer::ovTimerEventHandlerOnTimer(ovTimer* aTimer, nsIEventQueue* aTarget,
                                                       ovITimerCallback* aCallback, const char* aName,
                                                       nsISupports* aSubject)
    : ovTimerEventHandlerBase(aTimer), mCallback(aCallback), mName(aName ? aName : ""), mSubject(aSubject),
      mTarget(aTarget) {}

ovTimerEventHandlerOnTimer::~ovTimerEventHandlerOnTimer() = default;

NS_IMETHODIMP ovTimerEventHandlerOnTimer::Fire() {
  // Declared before the lock so that what they hold goes after it.
  nsCOMPtr<nsIEventQueue> target;
  nsCOMPtr<ovITimerCallback> dropped;
  {
    ovMutexLock lock(mLock);
    if (mDone) {
      dropped.swap(mCallback);
      target.swap(mTarget);
      return NS_OK;
    }
    NS_ENSURE_TRUE(mCallback, NS_ERROR_FAILURE);
    NS_ENSURE_TRUE(mTarget, NS_ERROR_FAILURE);
    target.swap(mTarget);
  }
  PLEvent* event = new (std::nothrow) PLEvent;
  NS_ENSURE_TRUE(event, NS_ERROR_OUT_OF_MEMORY);
  // The event holds one reference on the handler until it is destroyed.
  PL_InitEvent(event, static_cast<ovITimerEventHandler*>(this), &HandleDelivery, &DestroyDelivery);
  AddRef();
  nsresult rv = target->PostEvent(event);
  if (NS_FAILED(rv)) {
    // Destroyed undelivered: the entry lets go of its callback and subject.
    PL_DestroyEvent(event);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

void* ovTimerEventHandlerOnTimer::HandleDelivery(PLEvent* aEvent) {
  // PL_InitEvent was given an ovITimerEventHandler pointer, so the cast back from void* must pass
  // through that type before the concrete one.
  static_cast<ovTimerEventHandlerOnTimer*>(static_cast<ovITimerEventHandler*>(PL_GetEventOwner(aEvent)))->Deliver();
  return nullptr;
}

void ovTimerEventHandlerOnTimer::DestroyDelivery(PLEvent* aEvent) {
  auto* self = static_cast<ovTimerEventHandlerOnTimer*>(static_cast<ovITimerEventHandler*>(PL_GetEventOwner(aEvent)));
  delete aEvent;
  // Destroyed undelivered (its queue went first): nothing calls back any
  // more. A callback that holds the handle would otherwise keep itself
  // and the handler alive for good.
  self->Drop();
  self->Release();
}

void ovTimerEventHandlerOnTimer::Deliver() {
  nsCOMPtr<ovITimerCallback> callback;
  nsCOMPtr<nsISupports> subject;
  nsCString name;
  {
    ovMutexLock lock(mLock);
    callback.swap(mCallback);
    if (mDone) return;  // cancelled after it was posted
    mDone = true;
    subject.swap(mSubject);
    name = mName;
  }
  // Outside the lock, so OnTimer may call Cancel on its own handle; that returns
  // NS_ERROR_NOT_AVAILABLE, as mDone is set.
  if (callback) callback->OnTimer(name.get(), subject);
}

NS_IMETHODIMP ovTimerEventHandlerOnTimer::Cancel() {
  nsCOMPtr<nsIEventQueue> target;
  nsCOMPtr<ovITimerCallback> callback;
  nsCOMPtr<nsISupports> subject;
  {
    ovMutexLock lock(mLock);
    // Cancel still succeeds between Fire's post and Deliver: the posted event then finds mDone set
    // and calls nothing.
    NS_ENSURE_FALSE(mDone, NS_ERROR_NOT_AVAILABLE);
    mDone = true;
    target.swap(mTarget);
    callback.swap(mCallback);
    subject.swap(mSubject);
  }
  LeaveHeap();
  return NS_OK;
}

void ovTimerEventHandlerOnTimer::Drop() {
  nsCOMPtr<nsIEventQueue> target;
  nsCOMPtr<ovITimerCallback> callback;
  nsCOMPtr<nsISupports> subject;
  // Declared last, so it is released first; the three references above go after it.
  ovMutexLock lock(mLock);
  if (mDone) return;
  mDone = true;
  target.swap(mTarget);
  callback.swap(mCallback);
  subject.swap(mSubject);
}
