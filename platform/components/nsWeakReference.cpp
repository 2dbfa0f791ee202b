#include "nsWeakReference.h"

#include <mutex>

#include "nsIWeakReferenceUtils.h"

#define OV_LOG_MODULE "components"

namespace {
// One lock for every referent/weak-reference pair: cutting off a referent,
// resolving it and the weak reference's last release never interleave.
std::mutex& WeakLock() {
  static std::mutex lock;
  return lock;
}
}  // namespace

class nsWeakReference final : public nsIWeakReference {
 public:
  NS_IMETHOD QueryInterface(REFNSIID aIID, void** aInstancePtr) override;
  NS_IMETHOD_(nsrefcnt) AddRef() override { return ++mRefCnt; }
  NS_IMETHOD_(nsrefcnt) Release() override;
  NS_DECL_NSIWEAKREFERENCE

  explicit nsWeakReference(nsSupportsWeakReference* aReferent) : mReferent(aReferent) {}

 private:
  friend class nsSupportsWeakReference;
  ~nsWeakReference() override = default;
  nsAutoRefCnt mRefCnt;
  nsSupportsWeakReference* mReferent;  // guarded by WeakLock()
};

NS_IMPL_QUERY_INTERFACE(nsWeakReference, nsIWeakReference)

// The count reaches zero under the lock, so the referent can never hand
// out this object again once it is on its way out.
NS_IMETHODIMP_(nsrefcnt) nsWeakReference::Release() {
  std::unique_lock<std::mutex> lock(WeakLock());
  nsrefcnt count = --mRefCnt;
  if (count != 0) return count;
  if (mReferent) mReferent->mProxy = nullptr;
  mReferent = nullptr;
  lock.unlock();
  delete this;
  return 0;
}

NS_IMETHODIMP nsWeakReference::QueryReferent(REFNSIID aIID, void** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsISupports* referent;
  {
    std::lock_guard<std::mutex> lock(WeakLock());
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

NS_IMETHODIMP nsSupportsWeakReference::GetWeakReference(nsIWeakReference** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  std::lock_guard<std::mutex> lock(WeakLock());
  if (!mProxy) mProxy = new nsWeakReference(this);
  mProxy->AddRef();
  *aResult = mProxy;
  return NS_OK;
}

void nsSupportsWeakReference::ClearWeakReferences() {
  std::lock_guard<std::mutex> lock(WeakLock());
  if (mProxy) mProxy->mReferent = nullptr;
  mProxy = nullptr;
}

bool nsSupportsWeakReference::HasWeakReferences() const {
  std::lock_guard<std::mutex> lock(WeakLock());
  return mProxy != nullptr;
}

nsSupportsWeakReference::~nsSupportsWeakReference() { ClearWeakReferences(); }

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
