#include "nsEventQueue.h"

#include "nsEventQueueService.h"

#include <vector>

#define OV_LOG_MODULE "threads"

namespace {
// The callers of the synchronous calls this thread is handling, innermost
// last.
thread_local std::vector<std::thread::id> tHandlingFor;
}  // namespace

// A synchronous call travels as an event of its own that points at the
// caller's event, so the caller's event never enters the queue and stays
// the caller's whatever happens. The record lives on the waiting caller's
// stack: its destroy function is the last thing that touches it, and it
// only signals the waiter (who then returns).
struct nsSyncCall {
  PLEvent base;
  PLEvent* event;
  std::thread::id caller = std::this_thread::get_id();
  void* result = nullptr;
  bool handled = false;  // only the handling thread touches it
  int state = 0;         // 0 waiting, 1 handled, 2 dropped; under *mutex
  std::mutex* mutex;
  std::condition_variable* cond;

  static void* Handle(PLEvent* aEvent) {
    nsSyncCall* self = reinterpret_cast<nsSyncCall*>(aEvent);
    tHandlingFor.push_back(self->caller);
    if (self->event->handler) self->result = self->event->handler(self->event);
    tHandlingFor.pop_back();
    self->handled = true;
    return nullptr;
  }
  static void Destroy(PLEvent* aEvent) {
    nsSyncCall* self = reinterpret_cast<nsSyncCall*>(aEvent);
    // Notified under the lock: the waiter cannot return (and free the
    // record, or a condition variable of its own) before we let go.
    std::lock_guard<std::mutex> lock(*self->mutex);
    self->state = self->handled ? 1 : 2;
    self->cond->notify_all();
  }
};

NS_IMPL_ISUPPORTS(nsEventQueue, nsIEventQueue, nsIEventTarget)

bool nsEventQueue::IsHandlingSyncCallOf(std::thread::id aCaller) {
  for (std::thread::id caller : tHandlingFor)
    if (caller == aCaller) return true;
  return false;
}

nsEventQueue::nsEventQueue(PRThread* aOwner, bool aNative) : mOwner(aOwner), mNative(aNative) {}

nsEventQueue::~nsEventQueue() { DestroyList(mHead); }

void nsEventQueue::DestroyList(PLEvent* aHead) {
  while (aHead) {
    PLEvent* next = aHead->link;
    aHead->link = nullptr;
    PL_DestroyEvent(aHead);
    aHead = next;
  }
}

PLEvent* nsEventQueue::PopLocked() {
  PLEvent* event = mHead;
  if (!event) return nullptr;
  mHead = event->link;
  if (!mHead) mTail = nullptr;
  event->link = nullptr;
  --mCount;
  return event;
}

void nsEventQueue::Shutdown() {
  PLEvent* head;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mAccepting = false;
    head = mHead;
    mHead = mTail = nullptr;
    mCount = 0;
    mCond.notify_all();
  }
  DestroyList(head);
}

NS_IMETHODIMP nsEventQueue::PostEvent(PLEvent* aEvent) {
  NS_ENSURE_ARG_POINTER(aEvent);
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mAccepting) return NS_ERROR_NOT_AVAILABLE;
    aEvent->link = nullptr;
    if (mTail)
      mTail->link = aEvent;
    else
      mHead = aEvent;
    mTail = aEvent;
    ++mCount;
    wake = mWaiters != 0;
  }
  // The poster holds a reference, so the queue outlives this call.
  if (wake) mCond.notify_one();
  return NS_OK;
}

NS_IMETHODIMP nsEventQueue::IsOnCurrentThread(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = OnOwnerThread() ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP nsEventQueue::InitEvent(PLEvent* aEvent, void* aOwner, PLHandleEventProc aHandler,
                                      PLDestroyEventProc aDestructor) {
  NS_ENSURE_ARG_POINTER(aEvent);
  PL_InitEvent(aEvent, aOwner, aHandler, aDestructor);
  return NS_OK;
}

void nsEventQueue::HandleEventsUntil(const int* aDone) {
  std::unique_lock<std::mutex> lock(mMutex);
  while (!*aDone) {
    if (PLEvent* event = PopLocked()) {
      lock.unlock();
      PL_HandleEvent(event);
      lock.lock();
      continue;
    }
    ++mWaiters;
    mCond.wait(lock);
    --mWaiters;
  }
}

NS_IMETHODIMP nsEventQueue::PostSynchronousEvent(PLEvent* aEvent, void** aResult) {
  NS_ENSURE_ARG_POINTER(aEvent);
  if (aResult) *aResult = nullptr;
  if (OnOwnerThread()) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      if (!mAccepting) return NS_ERROR_NOT_AVAILABLE;
    }
    void* result = aEvent->handler ? aEvent->handler(aEvent) : nullptr;
    if (aResult) *aResult = result;
    return NS_OK;
  }

  // The caller's own queue, if any, is served while it waits; otherwise it
  // waits on a private condition.
  nsRefPtr<nsEventQueue> own = nsEventQueueService::CurrentThreadQueue();
  std::mutex privateMutex;
  std::condition_variable privateCond;
  nsSyncCall call;
  PL_InitEvent(&call.base, aEvent->owner, nsSyncCall::Handle, nsSyncCall::Destroy);
  call.event = aEvent;
  call.mutex = own ? &own->mMutex : &privateMutex;
  call.cond = own ? &own->mCond : &privateCond;

  nsresult rv = PostEvent(&call.base);
  if (NS_FAILED(rv)) return rv;

  if (own) {
    own->HandleEventsUntil(&call.state);
  } else {
    std::unique_lock<std::mutex> lock(privateMutex);
    privateCond.wait(lock, [&] { return call.state != 0; });
  }
  if (call.state != 1) return NS_ERROR_ABORT;
  if (aResult) *aResult = call.result;
  return NS_OK;
}

NS_IMETHODIMP nsEventQueue::PendingEvents(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  std::lock_guard<std::mutex> lock(mMutex);
  *aResult = mHead ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP nsEventQueue::EventAvailable(PRBool* aResult) { return PendingEvents(aResult); }

NS_IMETHODIMP nsEventQueue::ProcessPendingEvents() {
  NS_ENSURE_TRUE(OnOwnerThread(), NS_ERROR_FAILURE);
  // One at a time, so that a handler revoking later events really stops
  // them; the count bounds the pass when handlers keep posting.
  PRUint32 budget;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    budget = mCount;
  }
  while (budget--) {
    PLEvent* event;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      event = PopLocked();
    }
    if (!event) break;
    PL_HandleEvent(event);
  }
  return NS_OK;
}

NS_IMETHODIMP nsEventQueue::EventLoop() {
  NS_ENSURE_TRUE(OnOwnerThread(), NS_ERROR_FAILURE);
  PLEvent* event;
  while (NS_SUCCEEDED(WaitForEvent(&event))) PL_HandleEvent(event);
  return NS_OK;
}

NS_IMETHODIMP nsEventQueue::GetEvent(PLEvent** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_TRUE(OnOwnerThread(), NS_ERROR_FAILURE);
  std::lock_guard<std::mutex> lock(mMutex);
  *aResult = PopLocked();
  return NS_OK;
}

NS_IMETHODIMP nsEventQueue::HandleEvent(PLEvent* aEvent) {
  NS_ENSURE_ARG_POINTER(aEvent);
  // The event came out of GetEvent or WaitForEvent, which only the owner
  // may call: running it elsewhere runs its handler on the wrong thread.
  mOwningThread.Assert("nsEventQueue::HandleEvent");
  PL_HandleEvent(aEvent);
  return NS_OK;
}

NS_IMETHODIMP nsEventQueue::WaitForEvent(PLEvent** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_TRUE(OnOwnerThread(), NS_ERROR_FAILURE);
  std::unique_lock<std::mutex> lock(mMutex);
  while (!mHead) {
    if (!mAccepting) return NS_ERROR_NOT_AVAILABLE;
    ++mWaiters;
    mCond.wait(lock);
    --mWaiters;
  }
  *aResult = PopLocked();
  return NS_OK;
}

NS_IMETHODIMP nsEventQueue::StopAcceptingEvents() {
  std::lock_guard<std::mutex> lock(mMutex);
  mAccepting = false;
  // A waiting owner must notice that nothing more can come.
  mCond.notify_all();
  return NS_OK;
}

NS_IMETHODIMP nsEventQueue::IsQueueNative(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = mNative ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP nsEventQueue::RevokeEvents(void* aOwner) {
  PLEvent* revoked = nullptr;
  PLEvent** revokedTail = &revoked;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    PLEvent* prev = nullptr;
    for (PLEvent* event = mHead; event;) {
      PLEvent* next = event->link;
      if (event->owner == aOwner) {
        if (prev)
          prev->link = next;
        else
          mHead = next;
        if (mTail == event) mTail = prev;
        --mCount;
        event->link = nullptr;
        *revokedTail = event;
        revokedTail = &event->link;
      } else {
        prev = event;
      }
      event = next;
    }
  }
  DestroyList(revoked);
  return NS_OK;
}

NS_IMETHODIMP nsEventQueue::GetOwningThread(PRThread** aThread) {
  NS_ENSURE_ARG_POINTER(aThread);
  *aThread = mOwner;
  return NS_OK;
}
