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

namespace ns_impl {

// For the platform's registries, which keep an interface of a weakly held
// object beside its weak reference to skip a query per use. True when
// aWeak was made by nsSupportsWeakReference and aInterface is part of the
// same object (not a tear-off), so TryAddRef(aWeak, aInterface) may stand
// for QueryReferent. The caller holds a reference to aInterface.
bool CanTryAddRef(nsIWeakReference* aWeak, nsISupports* aInterface);
// Adds a reference to aInterface while the referent lives, under the lock
// its last Release takes, so a count that reached zero is never revived;
// false once it is gone. Any thread; only for pairs CanTryAddRef accepted.
bool TryAddRef(nsIWeakReference* aWeak, nsISupports* aInterface);

// The word of a weak reference that says whether its referent lives, for
// WeakHolder::Hold; it lasts as long as the weak reference.
using WeakLiveness = std::atomic<nsSupportsWeakReference*>;

// As CanTryAddRef, and readies aWeak for WeakHolder: answers aWeak's
// liveness word, or null where CanTryAddRef says no. The referent's last
// Release then costs a process-wide memory barrier (a few microseconds to
// tens under load) when some thread is inside a walk at the time.
const WeakLiveness* CanHoldWeakly(nsIWeakReference* aWeak, nsISupports* aInterface);

// Lets a walk over a registry use weakly held objects without writing to
// their counts, which threads notifying at once would otherwise fight
// over. Hold publishes the weak reference in a slot of this thread; the
// referent's last Release (and ClearWeakReferences) looks at every slot
// and turns a hold it finds into a reference of the holder's, which Drop
// releases. So the object lives from a successful Hold until Drop, as if
// the walker held a reference: it may even die in Drop.
// One holder per walk, made, used and destroyed on one thread; walks nest,
// and the few deepest fall back to TryAddRef. One object at a time.
class WeakHolder {
 public:
  struct Slot {
    std::atomic<nsIWeakReference*> mHeld{nullptr};   // by the holding thread
    std::atomic<nsIWeakReference*> mOwned{nullptr};  // by a releaser handing over
  };

  WeakHolder() = default;  // costs nothing until the first Hold
  ~WeakHolder() {
    Drop();
    Leave();
  }
  WeakHolder(const WeakHolder&) = delete;
  WeakHolder& operator=(const WeakHolder&) = delete;

  // aWeak, its liveness word and aInterface: what CanHoldWeakly accepted,
  // all kept alive by the caller. True when the referent lives: aInterface
  // may then be used until Drop. False once it is gone.
  // The slot's store and the word's load need only a compiler barrier
  // here: a releaser that could meet this hold makes every thread pass a
  // memory barrier before it looks (see nsWeakReference.cpp).
  bool Hold(nsIWeakReference* aWeak, const WeakLiveness* aAlive, nsISupports* aInterface) {
    if (mInterface) DropHeld();
    if (!mEntered) Enter();
    if (!mSlot || mFenced) return HoldFenced(aWeak, aAlive, aInterface);
    mInterface = aInterface;
    mWeak = aWeak;
    mSlot->mHeld.store(aWeak, std::memory_order_release);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (aAlive->load(std::memory_order_acquire)) return true;
    DropHeld();
    return false;
  }
  // Ends the hold, if any; may release the object.
  void Drop() {
    if (mInterface) DropHeld();
  }

 private:
  void DropHeld() {
    if (!mSlot || mFenced) return DropFenced();
    mSlot->mHeld.store(nullptr, std::memory_order_release);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (mSlot->mOwned.load(std::memory_order_relaxed)) Claim();
    mInterface = nullptr;
  }
  void Enter();
  void Leave();
  // Without a slot (by reference) or without the barrier (by sequentially
  // consistent stores and loads).
  bool HoldFenced(nsIWeakReference* aWeak, const WeakLiveness* aAlive, nsISupports* aInterface);
  void DropFenced();
  void Claim();
  bool mEntered = false;
  bool mFenced = false;  // no process-wide barrier at hand
  std::atomic<unsigned>* mDepth = nullptr;  // this thread's walks
  Slot* mSlot = nullptr;  // null: this walk holds by reference
  nsISupports* mInterface = nullptr;  // held
  nsIWeakReference* mWeak = nullptr;  // its weak reference, when in a slot
};

}  // namespace ns_impl

#endif  // OV_PLATFORM_NSWEAKREFERENCE_H_
