#include "core/static/ovWeakReferenceSupport.h"

#include <new>

#include "core/src/ovLocks.h"

#define OV_LOG_MODULE "weakreference"

// ---- ovWeakReference ----

ovWeakReference::ovWeakReference(PRLock* aLock, ovWeakReferenceSupport* aReferent)
    : mLock(aLock), mReferent(aReferent) {}

NS_IMPL_QUERY_INTERFACE(ovWeakReference, nsIWeakReference)

NS_IMETHODIMP_(nsrefcnt) ovWeakReference::AddRef() { return mCount.fetch_add(1, std::memory_order_relaxed) + 1; }

// The count drops to zero only under the shared lock, in the same step
// that detaches this object from its referent: GetWeakReference, which
// hands this object out under that lock, can then never revive it.
NS_IMETHODIMP_(nsrefcnt) ovWeakReference::Release() {
  nsrefcnt count = mCount.load(std::memory_order_relaxed);
  while (count > 1) {
    if (mCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel, std::memory_order_relaxed))
      return count - 1;
  }

  PRLock* lock = mLock;
  bool ownsLock;
  {
    ovAutoPRLock guard(lock);
    count = mCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count != 0) return count;  // handed out again meanwhile
    mCount.store(1, std::memory_order_relaxed);
    if (mReferent && mReferent->mWeakReference == this) mReferent->mWeakReference = nullptr;
    mReferent = nullptr;
    ownsLock = mOwnsLock;
  }
  if (ownsLock) PR_DestroyLock(lock);
  delete this;
  return 0;
}

NS_IMETHODIMP ovWeakReference::QueryReferent(REFNSIID aIID, void** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  ovWeakReferenceSupport* referent;
  {
    ovAutoPRLock guard(mLock);
    referent = mReferent;
    if (!referent) return NS_ERROR_NULL_POINTER;
    // Under the shared lock a referent still attached has a count above
    // zero: its last Release waits for this lock before reaching zero.
    referent->mCount.fetch_add(1, std::memory_order_relaxed);
  }
  nsresult rv = referent->QueryInterface(aIID, aResult);
  referent->Release();
  return rv;
}

// ---- ovWeakReferenceSupport ----

ovWeakReferenceSupport::ovWeakReferenceSupport() : mLock(PR_NewLock()) {}

ovWeakReferenceSupport::ovWeakReferenceSupport(WithoutLock) : mLock(nullptr) {}

ovWeakReferenceSupport::~ovWeakReferenceSupport() {
  if (mLock) PR_DestroyLock(mLock);
}

NS_IMPL_QUERY_INTERFACE(ovWeakReferenceSupport, nsISupportsWeakReference)

// The caller holds a reference, so the count is above zero and cannot
// reach zero meanwhile: no lock is needed to raise it.
NS_IMETHODIMP_(nsrefcnt) ovWeakReferenceSupport::AddRef() {
  return mCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

NS_IMETHODIMP_(nsrefcnt) ovWeakReferenceSupport::Release() {
  nsrefcnt count = mCount.load(std::memory_order_relaxed);
  while (count > 1) {
    if (mCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel, std::memory_order_relaxed))
      return count - 1;
  }
  {
    // The last reference: QueryReferent may hand out a new one until the
    // weak reference is detached, so the step to zero takes the lock.
    ovAutoPRLock guard(mLock);
    count = mCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count != 0) return count;  // handed out again meanwhile
    // Anything the destructor does with references cannot come back here.
    mCount.store(1, std::memory_order_relaxed);
    if (mWeakReference) {
      mWeakReference->mReferent = nullptr;
      mWeakReference->mOwnsLock = true;
      mWeakReference = nullptr;
      mLock = nullptr;
    }
  }
  delete this;
  return 0;
}

NS_IMETHODIMP ovWeakReferenceSupport::GetWeakReference(nsIWeakReference** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  if (!mLock) return NS_NOINTERFACE;
  ovAutoPRLock guard(mLock);
  if (!mWeakReference) {
    mWeakReference = new (std::nothrow) ovWeakReference(mLock, this);
    if (!mWeakReference) return NS_ERROR_OUT_OF_MEMORY;
  }
  mWeakReference->AddRef();
  *aResult = mWeakReference;
  return NS_OK;
}
