/*
 * Reports when a token becomes referenced and when it stops being so. GetReference hands out the
 * token, whose AddRef and Release land in TokenAddRef and TokenRelease; these count under mLock,
 * queue a transition if a listener is set, and run TellPending unless a thread already does. Each
 * token reference also holds one on the indicator.
 */
#include "core/src/ovReferenceIndicator.h"

#include <new>

#include "core/src/ovLocks.h"
#include "nsIEventQueue.h"
#include "nsIProxyObjectManager.h"
#include "nsProxyDecl.h"

#define OV_LOG_MODULE "referenceindicator"

NS_PROXY_INTERFACE(ovIReferenceIndicatorListener)
  NS_PROXY_METHOD(OnReferenced, (ovIReferenceIndicator* aIndicator), (aIndicator))
  NS_PROXY_METHOD(OnUnreferenced, (ovIReferenceIndicator* aIndicator), (aIndicator))
NS_PROXY_INTERFACE_END

NS_IMPL_ADDREF(ovReferenceIndicator)
NS_IMPL_RELEASE(ovReferenceIndicator)

NS_INTERFACE_MAP_BEGIN(ovReferenceIndicator)
  NS_INTERFACE_MAP_ENTRY(ovIReferenceIndicator)
  if (!foundInterface && aIID.Equals(nsIID(OV_IREFERENCEINDICATOR_OLD_IID)))
    foundInterface = static_cast<ovIReferenceIndicator*>(this);
  NS_INTERFACE_MAP_ENTRY(nsISupports)
NS_INTERFACE_MAP_END

NS_IMETHODIMP ovReferenceIndicator::Token::QueryInterface(REFNSIID aIID, void** aInstancePtr) {
  if (!aInstancePtr) return NS_ERROR_NULL_POINTER;
  if (!aIID.Equals(NS_GET_IID(nsISupports))) {
    *aInstancePtr = nullptr;
    return NS_NOINTERFACE;
  }
  AddRef();
  *aInstancePtr = static_cast<nsISupports*>(this);
  return NS_OK;
}

ovReferenceIndicator::ovReferenceIndicator()
    : mLock(PR_NewLock()), mToken(new (std::nothrow) Token(this)) {}

ovReferenceIndicator::~ovReferenceIndicator() {
  // The token does not delete itself at count 0, so it can be handed out again until the indicator
  // goes.
  delete mToken;
  if (mLock) PR_DestroyLock(mLock);
}

nsrefcnt ovReferenceIndicator::TokenAddRef() {
  // The indicator lives at least as long as its token is referenced.
  AddRef();
  ovAutoPRLock lock(mLock);
  nsrefcnt count = ++mTokenCount;
  // The transition keeps the listener of this moment; a later SetListener does not redirect it.
  if (count == 1 && mListener) mPending.push_back(Transition{mListener, true});
  if (mPending.empty() || mTelling) return count;
  mTelling = true;
  lock.Unlock();
  TellPending();
  return count;
}

nsrefcnt ovReferenceIndicator::TokenRelease() {
  nsrefcnt count;
  {
    ovAutoPRLock lock(mLock);
    count = --mTokenCount;
    if (count == 0 && mListener) mPending.push_back(Transition{mListener, false});
    if (!mPending.empty() && !mTelling) {
      mTelling = true;
      lock.Unlock();
      TellPending();
    }
  }
  // Comes last, as it may destroy the indicator and mLock with it.
  Release();
  return count;
}

void ovReferenceIndicator::TellPending() {
  for (;;) {
    Transition next;
    {
      ovAutoPRLock lock(mLock);
      // Checking for empty and clearing mTelling share one hold of the lock; otherwise a
      // transition queued in between could stay untold. References changed from inside a callback
      // only queue, and this loop tells them next.
      if (mPending.empty()) {
        mTelling = false;
        return;
      }
      next = std::move(mPending.front());
      mPending.pop_front();
    }
    if (next.mReferenced)
      next.mListener->OnReferenced(this);
    else
      next.mListener->OnUnreferenced(this);
  }
}

NS_IMETHODIMP ovReferenceIndicator::GetReference(nsISupports** aReference) {
  NS_ENSURE_ARG(aReference);
  *aReference = nullptr;
  if (!mToken) return NS_ERROR_OUT_OF_MEMORY;
  mToken->AddRef();
  *aReference = mToken;
  return NS_OK;
}

NS_IMETHODIMP ovReferenceIndicator::SetListener(ovIReferenceIndicatorListener* aListener, nsIEventQueue* aQueue) {
  nsCOMPtr<ovIReferenceIndicatorListener> listener = aListener;
  if (aListener && aQueue) {
    // PROXY_ALWAYS sends calls through the queue even on its own thread. If this fails, the former
    // listener stays.
    nsresult rv = NS_GetProxyForObject(aQueue, NS_GET_IID(ovIReferenceIndicatorListener), aListener,
                                       PROXY_ASYNC | PROXY_ALWAYS, getter_AddRefs(listener));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // Outlives the locked block, so a listener's last release happens without the lock. The new
  // listener hears only later transitions, not the present state.
  nsCOMPtr<ovIReferenceIndicatorListener> old;
  {
    ovAutoPRLock lock(mLock);
    old = mListener;
    mListener = listener;
  }
  return NS_OK;
}

NS_IMETHODIMP ovReferenceIndicator::IsReferenced(PRBool* aResult) {
  NS_ENSURE_ARG(aResult);
  ovAutoPRLock lock(mLock);
  *aResult = mTokenCount > 0 ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP ovReferenceIndicator::GetReferenceCount(PRUint32* aResult) {
  NS_ENSURE_ARG(aResult);
  ovAutoPRLock lock(mLock);
  *aResult = mTokenCount;
  return NS_OK;
}
