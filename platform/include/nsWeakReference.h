// Generic weak-reference support for platform classes:
//
//   class nsFoo final : public nsIObserver, public nsSupportsWeakReference {...};
//   NS_IMPL_ISUPPORTS(nsFoo, nsIObserver, nsISupportsWeakReference)
//
// The weak reference is made on first request and shared afterwards. The
// referent is cut off when this base is destroyed, under a lock the weak
// reference shares, so QueryReferent never sees a half-destroyed object's
// memory. It cannot see the derived class's count, though: an object whose
// last strong reference may be released on one thread while another thread
// resolves a weak reference to it must use a count-aware scheme instead.
#ifndef OV_PLATFORM_NSWEAKREFERENCE_H_
#define OV_PLATFORM_NSWEAKREFERENCE_H_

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
  nsSupportsWeakReference(const nsSupportsWeakReference&) = delete;
  nsSupportsWeakReference& operator=(const nsSupportsWeakReference&) = delete;
  // Guarded by the process-wide weak-reference lock.
  nsWeakReference* mProxy = nullptr;
};

#endif  // OV_PLATFORM_NSWEAKREFERENCE_H_
