// Owning smart pointers: nsCOMPtr<Interface> (filled by interface query)
// and nsRefPtr<Class>, plus the helpers that fill them:
// do_QueryInterface, do_GetService, do_CreateInstance, do_QueryReferent,
// getter_AddRefs.
#ifndef OV_PLATFORM_NSCOMPTR_H_
#define OV_PLATFORM_NSCOMPTR_H_

#include <type_traits>
#include <utility>

#include "nsISupports.h"

// Reference counting is automated here: nsCOMPtr and nsRefPtr hold one counted reference to the
// object they point at and give it back when they are reassigned or destroyed. A reference enters
// by AddRef on a raw pointer, by adoption of an already counted one through already_AddRefed, or
// by an out parameter written straight into the slot through getter_AddRefs. nsCOMPtr also accepts
// an nsCOMPtr_helper, a short-lived object that it calls with its own IID and whose result it
// adopts. Reassignment installs the new pointer before it releases the old one, since Release may
// run a destructor that reaches this pointer again.
template <class T>
class already_AddRefed {
 public:
  already_AddRefed() : mRawPtr(nullptr) {}
  explicit already_AddRefed(T* aRawPtr) : mRawPtr(aRawPtr) {}
  T* get() const { return mRawPtr; }
  // Leaves null behind, so a second take yields nullptr instead of a second owner. There is no
  // destructor to release an untaken reference, so the value has to end up in a smart pointer or
  // be released by hand.
  T* take() {
    T* p = mRawPtr;
    mRawPtr = nullptr;
    return p;
  }
  T* mRawPtr;
};

// A helper computes an interface pointer for a requested IID (query,
// service lookup, instance creation). nsCOMPtr asks it for its own IID.
class nsCOMPtr_helper {
 public:
  virtual nsresult operator()(const nsIID& aIID, void** aResult) const = 0;
};

class nsQueryInterface final : public nsCOMPtr_helper {
 public:
  nsQueryInterface(nsISupports* aRawPtr, nsresult* aErrorPtr) : mRawPtr(aRawPtr), mErrorPtr(aErrorPtr) {}
  nsresult operator()(const nsIID& aIID, void** aResult) const override {
    // A null source becomes an error code, so an empty pointer can be queried without a check
    // beforehand.
    nsresult rv = mRawPtr ? mRawPtr->QueryInterface(aIID, aResult) : NS_ERROR_NULL_POINTER;
    if (NS_FAILED(rv)) *aResult = nullptr;
    if (mErrorPtr) *mErrorPtr = rv;
    return rv;
  }

 private:
  // Borrowed without AddRef: the source has to live until the helper has been called.
  nsISupports* mRawPtr;
  nsresult* mErrorPtr;
};

inline nsQueryInterface do_QueryInterface(nsISupports* aRawPtr, nsresult* aErrorPtr = nullptr) {
  return nsQueryInterface(aRawPtr, aErrorPtr);
}

template <class T>
class nsCOMPtr {
 public:
  nsCOMPtr() : mRawPtr(nullptr) {}
  nsCOMPtr(std::nullptr_t) : mRawPtr(nullptr) {}
  nsCOMPtr(T* aRawPtr) : mRawPtr(aRawPtr) {
    if (mRawPtr) mRawPtr->AddRef();
  }
  nsCOMPtr(const nsCOMPtr& aOther) : mRawPtr(aOther.mRawPtr) {
    if (mRawPtr) mRawPtr->AddRef();
  }
  nsCOMPtr(nsCOMPtr&& aOther) noexcept : mRawPtr(aOther.mRawPtr) { aOther.mRawPtr = nullptr; }
  // Adopts the reference as it is; an AddRef here would count it twice and the object would never
  // die.
  template <class U>
  nsCOMPtr(already_AddRefed<U>&& aRef) : mRawPtr(aRef.take()) {}
  template <class U>
  nsCOMPtr(already_AddRefed<U>& aRef) : mRawPtr(aRef.take()) {}
  nsCOMPtr(const nsCOMPtr_helper& aHelper) : mRawPtr(nullptr) {
    void* p = nullptr;
    // The helper's result arrives already counted, so it is stored without AddRef. On failure p is
    // ignored and the pointer stays null; the reason is available only through the helper's own
    // error pointer.
    if (NS_SUCCEEDED(aHelper(NS_GET_IID(T), &p))) mRawPtr = static_cast<T*>(p);
  }
  ~nsCOMPtr() {
    if (mRawPtr) mRawPtr->Release();
  }

  nsCOMPtr& operator=(T* aRawPtr) {
    assign(aRawPtr);
    return *this;
  }
  nsCOMPtr& operator=(std::nullptr_t) {
    assign(nullptr);
    return *this;
  }
  nsCOMPtr& operator=(const nsCOMPtr& aOther) {
    assign(aOther.mRawPtr);
    return *this;
  }
  nsCOMPtr& operator=(nsCOMPtr&& aOther) noexcept {
    // Without this test a self-move would null the slot and then release the object it still
    // needs.
    if (this != &aOther) {
      T* old = mRawPtr;
      mRawPtr = aOther.mRawPtr;
      aOther.mRawPtr = nullptr;
      if (old) old->Release();
    }
    return *this;
  }
  template <class U>
  nsCOMPtr& operator=(already_AddRefed<U>&& aRef) {
    T* old = mRawPtr;
    mRawPtr = aRef.take();
    if (old) old->Release();
    return *this;
  }
  nsCOMPtr& operator=(const nsCOMPtr_helper& aHelper) {
    void* p = nullptr;
    // The helper runs while the old object is still held, so a pointer can be assigned from a
    // query on itself.
    T* fresh = NS_SUCCEEDED(aHelper(NS_GET_IID(T), &p)) ? static_cast<T*>(p) : nullptr;
    T* old = mRawPtr;
    mRawPtr = fresh;
    if (old) old->Release();
    return *this;
  }

  T* get() const { return mRawPtr; }
  operator T*() const { return mRawPtr; }
  T* operator->() const { return mRawPtr; }
  T& operator*() const { return *mRawPtr; }
  explicit operator bool() const { return mRawPtr != nullptr; }
  bool operator!() const { return mRawPtr == nullptr; }

  void swap(nsCOMPtr& aOther) { std::swap(mRawPtr, aOther.mRawPtr); }
  // Passes the reference on without changing the count; the destructor then finds null and
  // releases nothing.
  already_AddRefed<T> forget() {
    T* p = mRawPtr;
    mRawPtr = nullptr;
    return already_AddRefed<T>(p);
  }
  // Hands out the pointer with a reference of its own.
  nsresult CopyTo(T** aResult) const {
    if (!aResult) return NS_ERROR_NULL_POINTER;
    *aResult = mRawPtr;
    if (mRawPtr) mRawPtr->AddRef();
    return NS_OK;
  }
  // Releases what it holds and exposes the slot to an out parameter.
  T** StartAssignment() {
    // The old object is released before the callee runs, so a callee that fails without writing
    // leaves null here, not the earlier value.
    assign(nullptr);
    return &mRawPtr;
  }

 private:
  void assign(T* aRawPtr) {
    // AddRef comes first so that assigning the pointer already held is harmless: a count of 1 goes
    // to 2 and back to 1, where releasing first would destroy the object.
    if (aRawPtr) aRawPtr->AddRef();
    T* old = mRawPtr;
    mRawPtr = aRawPtr;
    if (old) old->Release();
  }
  T* mRawPtr;
};

// Strong pointer to a concrete class (no interface query involved).
template <class T>
class nsRefPtr {
 public:
  nsRefPtr() : mRawPtr(nullptr) {}
  nsRefPtr(std::nullptr_t) : mRawPtr(nullptr) {}
  nsRefPtr(T* aRawPtr) : mRawPtr(aRawPtr) {
    if (mRawPtr) mRawPtr->AddRef();
  }
  nsRefPtr(const nsRefPtr& aOther) : nsRefPtr(aOther.mRawPtr) {}
  nsRefPtr(nsRefPtr&& aOther) noexcept : mRawPtr(aOther.mRawPtr) { aOther.mRawPtr = nullptr; }
  template <class U>
  nsRefPtr(already_AddRefed<U>&& aRef) : mRawPtr(aRef.take()) {}
  ~nsRefPtr() {
    if (mRawPtr) mRawPtr->Release();
  }
  nsRefPtr& operator=(T* aRawPtr) {
    if (aRawPtr) aRawPtr->AddRef();
    T* old = mRawPtr;
    mRawPtr = aRawPtr;
    if (old) old->Release();
    return *this;
  }
  nsRefPtr& operator=(const nsRefPtr& aOther) { return *this = aOther.mRawPtr; }
  nsRefPtr& operator=(nsRefPtr&& aOther) noexcept {
    if (this != &aOther) {
      T* old = mRawPtr;
      mRawPtr = aOther.mRawPtr;
      aOther.mRawPtr = nullptr;
      if (old) old->Release();
    }
    return *this;
  }
  T* get() const { return mRawPtr; }
  operator T*() const { return mRawPtr; }
  T* operator->() const { return mRawPtr; }
  T& operator*() const { return *mRawPtr; }
  explicit operator bool() const { return mRawPtr != nullptr; }
  bool operator!() const { return mRawPtr == nullptr; }
  already_AddRefed<T> forget() {
    T* p = mRawPtr;
    mRawPtr = nullptr;
    return already_AddRefed<T>(p);
  }
  T** StartAssignment() {
    *this = nullptr;
    return &mRawPtr;
  }

 private:
  T* mRawPtr;
};

// Lets an out parameter (T**, void** or nsISupports**) fill a smart pointer.
template <class P, class T>
class nsGetterAddRefs {
 public:
  explicit nsGetterAddRefs(P& aPtr) : mPtr(aPtr) {}
  // The conversion itself empties the smart pointer, when the argument is formed; building the
  // nsGetterAddRefs does not.
  operator T**() { return mPtr.StartAssignment(); }
  operator void**() { return reinterpret_cast<void**>(mPtr.StartAssignment()); }
  // For T = nsISupports this conversion would duplicate operator T**, so the constraint removes
  // it.
  template <class U = T>
    requires(!std::is_same_v<U, nsISupports>)
  operator nsISupports**() {
    return reinterpret_cast<nsISupports**>(mPtr.StartAssignment());
  }

 private:
  P& mPtr;
};

template <class T>
inline nsGetterAddRefs<nsCOMPtr<T>, T> getter_AddRefs(nsCOMPtr<T>& aPtr) {
  return nsGetterAddRefs<nsCOMPtr<T>, T>(aPtr);
}
template <class T>
inline nsGetterAddRefs<nsRefPtr<T>, T> getter_AddRefs(nsRefPtr<T>& aPtr) {
  return nsGetterAddRefs<nsRefPtr<T>, T>(aPtr);
}

// Queries aSource for T into *aResult (a reference of its own).
template <class T>
inline nsresult CallQueryInterface(nsISupports* aSource, T** aResult) {
  if (!aSource) return NS_ERROR_NULL_POINTER;
  return aSource->QueryInterface(NS_GET_IID(T), reinterpret_cast<void**>(aResult));
}

// Pointer identity of two objects, as the platform defines it.
inline bool SameCOMIdentity(nsISupports* aA, nsISupports* aB) {
  // Equal pointers, two nulls included, are settled without a query.
  if (aA == aB) return true;
  if (!aA || !aB) return false;
  void* a = nullptr;
  void* b = nullptr;
  // One object can have a different address for each interface it implements, but COM requires a
  // query for nsISupports to give the same pointer each time, so those are compared.
  aA->QueryInterface(NS_GET_IID(nsISupports), &a);
  aB->QueryInterface(NS_GET_IID(nsISupports), &b);
  // Releasing before the comparison is fine because only the addresses are compared, not the
  // objects.
  if (a) static_cast<nsISupports*>(a)->Release();
  if (b) static_cast<nsISupports*>(b)->Release();
  return a == b;
}

#define NS_ADDREF(_p) (_p)->AddRef()
#define NS_IF_ADDREF(_p) \
  do {                   \
    if (_p) (_p)->AddRef(); \
  } while (0)
// The argument is evaluated twice and assigned to, so it must be a plain variable without side
// effects.
#define NS_RELEASE(_p) \
  do {                 \
    (_p)->Release();   \
    (_p) = nullptr;    \
  } while (0)
#define NS_IF_RELEASE(_p) \
  do {                    \
    if (_p) {             \
      (_p)->Release();    \
      (_p) = nullptr;     \
    }                     \
  } while (0)
#define NS_ADDREF_THIS() AddRef()

#endif  // OV_PLATFORM_NSCOMPTR_H_
