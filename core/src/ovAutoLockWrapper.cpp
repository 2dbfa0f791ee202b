/*
 * Lends out an NSPR lock through an interface and keeps track of the thread that took it. SetLock
 * supplies the lock, Lock records the calling thread in mHolder, and Unlock works only on that
 * thread. The destructor gives up a lock still held, through an event posted to the holder's queue
 * when it runs on another thread.
 */
#include "core/src/ovAutoLockWrapper.h"

#include <new>

#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "ovLog.h"
#include "plevent.h"

#define OV_LOG_MODULE "autolockwrapper"

namespace {

struct ovUnlockEvent {
  // Must stay the first member: the handlers cast the PLEvent pointer back to the whole struct.
  PLEvent mEvent;
  PRLock* mLock;
};

void* HandleUnlock(PLEvent* aEvent) {
  PR_Unlock(reinterpret_cast<ovUnlockEvent*>(aEvent)->mLock);
  return nullptr;
}

void DestroyUnlock(PLEvent* aEvent) { delete reinterpret_cast<ovUnlockEvent*>(aEvent); }

}  // namespace

NS_IMPL_ISUPPORTS(ovAutoLockWrapper, ovIAutoLockWrapper)

ovAutoLockWrapper::~ovAutoLockWrapper() {
  if (mHolder) ReleaseHeld();
}

nsresult ovAutoLockWrapper::ReleaseHeld() {
  PRThread* holder = mHolder;
  PRLock* lock = mLock;
  mHolder = nullptr;
  if (holder == PR_GetCurrentThread()) {
    PR_Unlock(lock);
    return NS_OK;
  }
  // An NSPR lock can only be released by its owner: ask the holder's
  // thread to do it.
  nsresult rv;
  nsCOMPtr<nsIEventQueueService> service = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID, &rv);
  nsCOMPtr<nsIEventQueue> queue;
  if (NS_SUCCEEDED(rv)) rv = service->GetThreadEventQueue(holder, getter_AddRefs(queue));
  if (NS_SUCCEEDED(rv)) {
    auto* event = new (std::nothrow) ovUnlockEvent;
    if (!event) return NS_ERROR_OUT_OF_MEMORY;
    PL_InitEvent(&event->mEvent, this, HandleUnlock, DestroyUnlock);
    // The event carries the lock itself, as the wrapper may be gone by the time the event is
    // handled.
    event->mLock = lock;
    rv = queue->PostEvent(&event->mEvent);
    if (NS_SUCCEEDED(rv)) return NS_OK;
    // A refused event still belongs to this method, so it is destroyed here through DestroyUnlock.
    PL_DestroyEvent(&event->mEvent);
  }
  OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN,
               "cannot release lock %p: its holding thread has no event queue (0x%08x)", static_cast<void*>(lock), rv);
  return rv;
}

NS_IMETHODIMP ovAutoLockWrapper::GetLock(PRLock** aLock) {
  NS_ENSURE_ARG_POINTER(aLock);
  if (!mLock) return NS_ERROR_NOT_AVAILABLE;
  *aLock = mLock;
  return NS_OK;
}

// Replacing the lock first releases the old one if this thread holds it; while another thread
// holds it, the call fails and changes nothing.
NS_IMETHODIMP ovAutoLockWrapper::SetLock(PRLock* aLock) {
  if (mHolder) {
    if (mHolder != PR_GetCurrentThread()) return NS_ERROR_FAILURE;
    PR_Unlock(mLock);
    mHolder = nullptr;
  }
  mLock = aLock;
  return NS_OK;
}

NS_IMETHODIMP ovAutoLockWrapper::Lock() {
  if (!mLock) return NS_ERROR_NOT_INITIALIZED;
  // The lock is not re-entrant: a second Lock would wait for ever.
  if (mHolder) return NS_ERROR_FAILURE;
  PR_Lock(mLock);
  mHolder = PR_GetCurrentThread();
  return NS_OK;
}

NS_IMETHODIMP ovAutoLockWrapper::Unlock() {
  if (!mLock) return NS_ERROR_NOT_INITIALIZED;
  // Also fails when nobody holds the lock, since mHolder is then null.
  if (mHolder != PR_GetCurrentThread()) return NS_ERROR_FAILURE;
  mHolder = nullptr;
  PR_Unlock(mLock);
  return NS_OK;
}
