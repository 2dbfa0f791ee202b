// Reference counting and interface-query helpers for implementations.
//
//   class ovFoo final : public ovIFoo, public nsIObserver {
//     NS_DECL_ISUPPORTS
//     ...
//   };
//   NS_IMPL_ISUPPORTS(ovFoo, ovIFoo, nsIObserver)
//
// Counts are atomic: objects of this system are routinely handed between
// threads, and an uncontended atomic costs a few nanoseconds.
#ifndef OV_PLATFORM_NSISUPPORTSIMPL_H_
#define OV_PLATFORM_NSISUPPORTSIMPL_H_

#include <atomic>

#include "nsDebug.h"
#include "nsISupports.h"  // which includes this header after declaring nsISupports

class nsAutoRefCnt {
 public:
  nsAutoRefCnt() = default;
  explicit nsAutoRefCnt(nsrefcnt aValue) : mValue(aValue) {}
  nsrefcnt operator++() { return mValue.fetch_add(1, std::memory_order_relaxed) + 1; }
  nsrefcnt operator--() { return mValue.fetch_sub(1, std::memory_order_acq_rel) - 1; }
  // Drops one reference unless it is the last; false, with the count as it
  // was, when only one is left.
  bool DecrementUnlessLast(nsrefcnt* aResult) {
    nsrefcnt value = mValue.load(std::memory_order_acquire);
    while (value > 1) {
      if (mValue.compare_exchange_weak(value, value - 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
        *aResult = value - 1;
        return true;
      }
    }
    return false;
  }
  nsAutoRefCnt& operator=(nsrefcnt aValue) {
    mValue.store(aValue, std::memory_order_relaxed);
    return *this;
  }
  operator nsrefcnt() const { return mValue.load(std::memory_order_relaxed); }
  // The count, ordered after what the holders that let go did before.
  nsrefcnt LoadAcquire() const { return mValue.load(std::memory_order_acquire); }

 private:
  std::atomic<nsrefcnt> mValue{0};
};

class nsSupportsWeakReference;

namespace ns_impl {

// One reference of an object goes. An object with the platform's
// weak-reference base (nsWeakReference.h) takes the step from 1 to 0 under
// the lock its weak reference resolves under, and is cut off from it in the
// same step, so a weak reference never revives a count that reached zero.
// Overload resolution picks the second form for such objects.
inline nsrefcnt DropReference(void*, nsAutoRefCnt& aCount) { return --aCount; }
nsrefcnt DropReference(nsSupportsWeakReference* aObject, nsAutoRefCnt& aCount);

}  // namespace ns_impl

#define NS_DECL_ISUPPORTS                                                \
 public:                                                                 \
  NS_IMETHOD QueryInterface(REFNSIID aIID, void** aInstancePtr) override; \
  NS_IMETHOD_(nsrefcnt) AddRef() override;                               \
  NS_IMETHOD_(nsrefcnt) Release() override;                              \
  const void* NS_EnsureObject() const { return this; }                   \
                                                                         \
 protected:                                                              \
  nsAutoRefCnt mRefCnt;                                                  \
                                                                         \
 public:
#define NS_DECL_ISUPPORTS_THREADSAFE NS_DECL_ISUPPORTS
#define NS_DECL_THREADSAFE_ISUPPORTS NS_DECL_ISUPPORTS

#define NS_IMPL_ADDREF(_class) \
  NS_IMETHODIMP_(nsrefcnt) _class::AddRef() { return ++mRefCnt; }

// The count is set to 1 before destruction so that an AddRef/Release pair
// run by the destructor cannot destroy the object a second time.
#define NS_IMPL_RELEASE(_class)                             \
  NS_IMETHODIMP_(nsrefcnt) _class::Release() {              \
    nsrefcnt count = ns_impl::DropReference(this, mRefCnt); \
    if (count == 0) {                                       \
      mRefCnt = 1;                                          \
      delete this;                                          \
      return 0;                                             \
    }                                                       \
    return count;                                           \
  }

#define NS_IMPL_ADDREF_INHERITED(_class, _base) \
  NS_IMETHODIMP_(nsrefcnt) _class::AddRef() { return _base::AddRef(); }
#define NS_IMPL_RELEASE_INHERITED(_class, _base) \
  NS_IMETHODIMP_(nsrefcnt) _class::Release() { return _base::Release(); }

namespace ns_impl {

template <class First, class... Rest>
struct FirstOf {
  using type = First;
};

// Looks aIID up among Ifaces; nsISupports maps to the first of them.
template <class Self, class... Ifaces>
inline nsISupports* FindInterface(Self* aSelf, REFNSIID aIID) {
  nsISupports* found = nullptr;
  ((found == nullptr && aIID.Equals(NS_GET_IID(Ifaces)) ? (found = static_cast<Ifaces*>(aSelf), 0) : 0), ...);
  if (!found && aIID.Equals(NS_GET_IID(nsISupports)))
    found = static_cast<typename FirstOf<Ifaces...>::type*>(aSelf);
  return found;
}

inline nsresult FinishQuery(nsISupports* aFound, void** aInstancePtr) {
  if (!aFound) {
    *aInstancePtr = nullptr;
    return NS_NOINTERFACE;
  }
  aFound->AddRef();
  *aInstancePtr = aFound;
  return NS_OK;
}

}  // namespace ns_impl

#define NS_IMPL_QUERY_INTERFACE(_class, ...)                                      \
  NS_IMETHODIMP _class::QueryInterface(REFNSIID aIID, void** aInstancePtr) {     \
    if (!aInstancePtr) return NS_ERROR_NULL_POINTER;                             \
    return ns_impl::FinishQuery(ns_impl::FindInterface<_class, __VA_ARGS__>(this, aIID), \
                                aInstancePtr);                                   \
  }

#define NS_IMPL_ISUPPORTS(_class, ...) \
  NS_IMPL_ADDREF(_class)               \
  NS_IMPL_RELEASE(_class)              \
  NS_IMPL_QUERY_INTERFACE(_class, __VA_ARGS__)

// Adds interfaces to those of a base class that already implements
// nsISupports (its count and query are reused).
#define NS_IMPL_QUERY_INTERFACE_INHERITED(_class, _base, ...)                   \
  NS_IMETHODIMP _class::QueryInterface(REFNSIID aIID, void** aInstancePtr) {   \
    if (!aInstancePtr) return NS_ERROR_NULL_POINTER;                           \
    nsISupports* found = nullptr;                                              \
    if (!aIID.Equals(NS_GET_IID(nsISupports)))                                 \
      found = ns_impl::FindInterface<_class, __VA_ARGS__>(this, aIID);         \
    if (found) return ns_impl::FinishQuery(found, aInstancePtr);               \
    return _base::QueryInterface(aIID, aInstancePtr);                          \
  }
#define NS_IMPL_ISUPPORTS_INHERITED(_class, _base, ...) \
  NS_IMPL_ADDREF_INHERITED(_class, _base)               \
  NS_IMPL_RELEASE_INHERITED(_class, _base)              \
  NS_IMPL_QUERY_INTERFACE_INHERITED(_class, _base, __VA_ARGS__)

// Interface maps, for classes whose query needs more than a list
// (ambiguous bases, conditional entries, aggregated parts).
#define NS_INTERFACE_MAP_BEGIN(_class)                                         \
  NS_IMETHODIMP _class::QueryInterface(REFNSIID aIID, void** aInstancePtr) {  \
    if (!aInstancePtr) return NS_ERROR_NULL_POINTER;                          \
    nsISupports* foundInterface = nullptr;
#define NS_INTERFACE_MAP_ENTRY(_iface) \
  if (!foundInterface && aIID.Equals(NS_GET_IID(_iface))) foundInterface = static_cast<_iface*>(this);
#define NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(_iface, _via)     \
  if (!foundInterface && aIID.Equals(NS_GET_IID(_iface))) \
    foundInterface = static_cast<_iface*>(static_cast<_via*>(this));
#define NS_INTERFACE_MAP_ENTRY_CONDITIONAL(_iface, _cond)             \
  if (!foundInterface && (_cond) && aIID.Equals(NS_GET_IID(_iface))) \
    foundInterface = static_cast<_iface*>(this);
#define NS_INTERFACE_MAP_END return ns_impl::FinishQuery(foundInterface, aInstancePtr); }
#define NS_INTERFACE_MAP_END_INHERITING(_base)                                    \
  if (foundInterface) return ns_impl::FinishQuery(foundInterface, aInstancePtr); \
  return _base::QueryInterface(aIID, aInstancePtr); }

// Numbered spellings used throughout existing code of this platform family.
#define NS_IMPL_ISUPPORTS1(_c, ...) NS_IMPL_ISUPPORTS(_c, __VA_ARGS__)
#define NS_IMPL_ISUPPORTS2(_c, ...) NS_IMPL_ISUPPORTS(_c, __VA_ARGS__)
#define NS_IMPL_ISUPPORTS3(_c, ...) NS_IMPL_ISUPPORTS(_c, __VA_ARGS__)
#define NS_IMPL_ISUPPORTS4(_c, ...) NS_IMPL_ISUPPORTS(_c, __VA_ARGS__)
#define NS_IMPL_ISUPPORTS5(_c, ...) NS_IMPL_ISUPPORTS(_c, __VA_ARGS__)
#define NS_IMPL_THREADSAFE_ISUPPORTS1(_c, ...) NS_IMPL_ISUPPORTS(_c, __VA_ARGS__)
#define NS_IMPL_THREADSAFE_ISUPPORTS2(_c, ...) NS_IMPL_ISUPPORTS(_c, __VA_ARGS__)
#define NS_IMPL_THREADSAFE_ISUPPORTS3(_c, ...) NS_IMPL_ISUPPORTS(_c, __VA_ARGS__)
#define NS_IMPL_THREADSAFE_ISUPPORTS4(_c, ...) NS_IMPL_ISUPPORTS(_c, __VA_ARGS__)
#define NS_IMPL_THREADSAFE_ISUPPORTS5(_c, ...) NS_IMPL_ISUPPORTS(_c, __VA_ARGS__)

#endif  // OV_PLATFORM_NSISUPPORTSIMPL_H_
