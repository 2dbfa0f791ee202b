#include "nsWeakReference.h"

#include <cstdint>
#include <mutex>

#include "nsIWeakReferenceUtils.h"

#define OV_LOG_MODULE "components"

namespace {
// Each referent and its weak reference share one lock of a fixed table,
// chosen by the referent's address: the lock outlives both of them, so
// neither has to hand it over to the other, and unrelated objects rarely
// meet on the same lock.
constexpr size_t kWeakLocks = 64;
struct alignas(64) WeakLock {
  std::mutex lock;
};
WeakLock gWeakLocks[kWeakLocks];

std::mutex& WeakLockOf(const nsSupportsWeakReference* aReferent) {
  auto address = reinterpret_cast<uintptr_t>(aReferent);
  return gWeakLocks[((address >> 4) ^ (address >> 12)) % kWeakLocks].lock;
}
}  // namespace

class nsWeakReference final : public nsIWeakReference {
 public:
  NS_IMETHOD QueryInterface(REFNSIID aIID, void** aInstancePtr) override;
  NS_IMETHOD_(nsrefcnt) AddRef() override { return ++mRefCnt; }
  NS_IMETHOD_(nsrefcnt) Release() override;
  NS_DECL_NSIWEAKREFERENCE

  explicit nsWeakReference(nsSupportsWeakReference* aReferent)
      : mLock(WeakLockOf(aReferent)), mReferent(aReferent) {}

 private:
  friend class nsSupportsWeakReference;
  friend nsrefcnt ns_impl::DropReference(nsSupportsWeakReference*, nsAutoRefCnt&);
  ~nsWeakReference() override = default;
  nsAutoRefCnt mRefCnt;
  std::mutex& mLock;
  nsSupportsWeakReference* mReferent;  // under mLock; null once cut off
};

NS_IMPL_QUERY_INTERFACE(nsWeakReference, nsIWeakReference)

// The count reaches zero only under the lock, in the step that detaches
// this object: GetWeakReference, which hands it out under that lock, can
// then never revive it.
NS_IMETHODIMP_(nsrefcnt) nsWeakReference::Release() {
  nsrefcnt count;
  if (mRefCnt.DecrementUnlessLast(&count)) return count;
  {
    std::lock_guard<std::mutex> lock(mLock);
    count = --mRefCnt;
    if (count != 0) return count;  // handed out again meanwhile
    if (mReferent && mReferent->mProxy.load(std::memory_order_relaxed) == this)
      mReferent->mProxy.store(nullptr, std::memory_order_release);
    mReferent = nullptr;
  }
  delete this;
  return 0;
}

// The referent's count is raised under the lock its last Release needs,
// so it is raised from at least 1.
NS_IMETHODIMP nsWeakReference::QueryReferent(REFNSIID aIID, void** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsISupports* referent;
  {
    std::lock_guard<std::mutex> lock(mLock);
    if (!mReferent) return NS_ERROR_NULL_POINTER;
    referent = static_cast<nsISupportsWeakReference*>(mReferent);
    referent->AddRef();
  }
  // The query runs outside the lock: a referent's query may resolve weak
  // references of its own.
  nsresult rv = referent->QueryInterface(aIID, aResult);
  referent->Release();
  return rv;
}

nsrefcnt ns_impl::DropReference(nsSupportsWeakReference* aObject, nsAutoRefCnt& aCount) {
  nsrefcnt count;
  if (aCount.DecrementUnlessLast(&count)) return count;
  // Only a weak reference can bring back another holder; with none
  // attached the caller's reference is the only one.
  if (!aObject->mProxy.load(std::memory_order_acquire)) return --aCount;
  std::lock_guard<std::mutex> lock(WeakLockOf(aObject));
  count = --aCount;
  if (count == 0) {
    if (nsWeakReference* proxy = aObject->mProxy.load(std::memory_order_relaxed)) proxy->mReferent = nullptr;
    aObject->mProxy.store(nullptr, std::memory_order_release);
  }
  return count;
}

NS_IMETHODIMP nsSupportsWeakReference::GetWeakReference(nsIWeakReference** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  std::lock_guard<std::mutex> lock(WeakLockOf(this));
  nsWeakReference* proxy = mProxy.load(std::memory_order_relaxed);
  if (!proxy) {
    proxy = new nsWeakReference(this);
    mProxy.store(proxy, std::memory_order_release);
  }
  proxy->AddRef();
  *aResult = proxy;
  return NS_OK;
}

void nsSupportsWeakReference::ClearWeakReferences() {
  std::lock_guard<std::mutex> lock(WeakLockOf(this));
  if (nsWeakReference* proxy = mProxy.load(std::memory_order_relaxed)) proxy->mReferent = nullptr;
  mProxy.store(nullptr, std::memory_order_release);
}

bool nsSupportsWeakReference::HasWeakReferences() const {
  return mProxy.load(std::memory_order_acquire) != nullptr;
}

// The last Release has cut the weak reference off already; one still
// attached means the object was destroyed some other way, and a resolver
// may have had it meanwhile.
nsSupportsWeakReference::~nsSupportsWeakReference() {
  if (!HasWeakReferences()) return;
  NS_ASSERTION(false, "object destroyed with its weak reference attached: count it through NS_IMPL_RELEASE");
  ClearWeakReferences();
}

nsresult NS_GetWeakReference(nsISupports* aObject, nsIWeakReference** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  if (!aObject) return NS_ERROR_NULL_POINTER;
  void* raw = nullptr;
  nsresult rv = aObject->QueryInterface(NS_GET_IID(nsISupportsWeakReference), &raw);
  if (NS_FAILED(rv)) return rv;
  auto* supports = static_cast<nsISupportsWeakReference*>(raw);
  rv = supports->GetWeakReference(aResult);
  supports->Release();
  return rv;
}

nsresult nsGetWeakReference::operator()(const nsIID& aIID, void** aResult) const {
  *aResult = nullptr;
  nsIWeakReference* weak = nullptr;
  nsresult rv = NS_GetWeakReference(mObject, &weak);
  if (NS_SUCCEEDED(rv)) {
    rv = weak->QueryInterface(aIID, aResult);
    weak->Release();
  }
  if (NS_FAILED(rv)) *aResult = nullptr;
  if (mErrorPtr) *mErrorPtr = rv;
  return rv;
}
