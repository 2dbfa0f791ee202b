// Generic weak-reference support for platform classes:
//
//   class nsFoo final : public nsIObserver, public nsSupportsWeakReference {...};
//   NS_IMPL_ISUPPORTS(nsFoo, nsIObserver, nsISupportsWeakReference)
//
// The weak reference is made on first request and shared afterwards; any
// thread may ask for it, resolve it or release it. QueryReferent gives a
// live object with a reference of its own, or NS_ERROR_NULL_POINTER: never
// an object whose count reached zero. That holds because the class counts
// through NS_IMPL_RELEASE (NS_IMPL_ISUPPORTS), whose last step runs
// ns_impl::DropReference under the lock the weak reference resolves under
// and cuts the weak reference off in the same step. A class that writes
// its own Release must count through ns_impl::DropReference(this, mRefCnt)
// in the same way; an object destroyed with its weak reference still
// attached is reported as a fault.
#ifndef OV_PLATFORM_NSWEAKREFERENCE_H_
#define OV_PLATFORM_NSWEAKREFERENCE_H_

#include <atomic>

#include "nsIWeakReference.h"

class nsWeakReference;

class nsSupportsWeakReference : public nsISupportsWeakReference {
 public:
  NS_IMETHOD GetWeakReference(nsIWeakReference** aResult) override;

 protected:
  nsSupportsWeakReference() = default;
  // Cuts off the weak reference at once (the object stays alive); a later
  // GetWeakReference makes a new one.
  void ClearWeakReferences();
  bool HasWeakReferences() const;
  ~nsSupportsWeakReference() override;

 private:
  friend class nsWeakReference;
  friend nsrefcnt ns_impl::DropReference(nsSupportsWeakReference*, nsAutoRefCnt&);
  nsSupportsWeakReference(const nsSupportsWeakReference&) = delete;
  nsSupportsWeakReference& operator=(const nsSupportsWeakReference&) = delete;
  // Changed under this object's weak-reference lock; read without it only
  // to see that no weak reference exists.
  std::atomic<nsWeakReference*> mProxy{nullptr};
};

#endif  // OV_PLATFORM_NSWEAKREFERENCE_H_
