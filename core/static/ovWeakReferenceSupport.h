// A reference count and one weak reference that shares the object's own
// lock. AddRef and a Release that leaves references behind are atomic
// steps without the lock; turning the weak reference into a strong one
// (QueryReferent) and the step of a Release from one to zero run under
// the shared lock, so a caller either gets a live object with a reference
// of its own or NS_ERROR_NULL_POINTER, never a dying object. Whichever of
// the two dies last destroys the lock.
//
//   class ovFoo final : public ovIFoo, public ovWeakReferenceSupport {
//    public:
//     OV_DECL_WEAKREFERENCE_SUPPORT
//     ...
//   };
//   OV_IMPL_QUERY_INTERFACE_WEAKREFERENCE(ovFoo, ovIFoo)
//
// The object's nsISupports identity is its nsISupportsWeakReference part.
#ifndef OV_CORE_STATIC_OVWEAKREFERENCESUPPORT_H_
#define OV_CORE_STATIC_OVWEAKREFERENCESUPPORT_H_

#include <prlock.h>

#include <atomic>

#include "nsIWeakReference.h"

class ovWeakReferenceSupport;

class ovWeakReference final : public nsIWeakReference {
 public:
  NS_IMETHOD QueryInterface(REFNSIID aIID, void** aInstancePtr) override;
  NS_IMETHOD_(nsrefcnt) AddRef() override;
  NS_IMETHOD_(nsrefcnt) Release() override;
  NS_DECL_NSIWEAKREFERENCE

 private:
  friend class ovWeakReferenceSupport;
  ovWeakReference(PRLock* aLock, ovWeakReferenceSupport* aReferent);
  ~ovWeakReference() override = default;

  std::atomic<nsrefcnt> mCount{0};
  PRLock* mLock;
  // Under mLock: null once the referent is gone.
  ovWeakReferenceSupport* mReferent;
  // Under mLock: set when the dying referent handed the lock over.
  bool mOwnsLock = false;
};

class ovWeakReferenceSupport : public nsISupportsWeakReference {
 public:
  NS_IMETHOD QueryInterface(REFNSIID aIID, void** aInstancePtr) override;
  NS_IMETHOD_(nsrefcnt) AddRef() override;
  NS_IMETHOD_(nsrefcnt) Release() override;
  NS_DECL_NSISUPPORTSWEAKREFERENCE

  const void* NS_EnsureObject() const { return this; }

 protected:
  ovWeakReferenceSupport();
  // What an object is when its lock cannot be created: counting works
  // without locking and GetWeakReference answers NS_NOINTERFACE.
  struct WithoutLock {};
  explicit ovWeakReferenceSupport(WithoutLock);
  virtual ~ovWeakReferenceSupport();

 private:
  friend class ovWeakReference;
  ovWeakReferenceSupport(const ovWeakReferenceSupport&) = delete;
  ovWeakReferenceSupport& operator=(const ovWeakReferenceSupport&) = delete;

  // Changed without the lock only while it stays above zero; it reaches
  // zero (and QueryReferent raises it) only under mLock.
  std::atomic<nsrefcnt> mCount{0};
  PRLock* mLock;
  ovWeakReference* mWeakReference = nullptr;  // under mLock; not a reference
};

// For a class that derives from ovWeakReferenceSupport and interfaces of
// its own: one count and one query for the whole object.
#define OV_DECL_WEAKREFERENCE_SUPPORT                                                 \
  NS_IMETHOD QueryInterface(REFNSIID aIID, void** aInstancePtr) override;             \
  NS_IMETHOD_(nsrefcnt) AddRef() override { return ovWeakReferenceSupport::AddRef(); } \
  NS_IMETHOD_(nsrefcnt) Release() override { return ovWeakReferenceSupport::Release(); } \
  const void* NS_EnsureObject() const { return this; }

// The class's own interfaces first, then nsISupportsWeakReference and
// nsISupports from the base.
#define OV_IMPL_QUERY_INTERFACE_WEAKREFERENCE(_class, ...) \
  NS_IMPL_QUERY_INTERFACE_INHERITED(_class, ovWeakReferenceSupport, __VA_ARGS__)

#endif  // OV_CORE_STATIC_OVWEAKREFERENCESUPPORT_H_
