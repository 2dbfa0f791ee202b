// The platform's writable variant with one lock around its value, so one
// variant can be shared between threads. Values are built outside the lock
// and swapped in, and old values are released after it is let go, so no
// destructor and no other variant runs while the lock is held.
//
// Two answers need no lock: the data type, mirrored in an atomic that only
// a store under the lock (or the constructor) writes, and every getter of
// a fixed variant (SetWritable(PR_FALSE)), whose value never changes again.
#ifndef OV_CORE_SRC_OVTHREADSAFEVARIANT_H_
#define OV_CORE_SRC_OVTHREADSAFEVARIANT_H_

#include <atomic>
#include <new>

#include "core/src/ovLocks.h"

#include "nsCOMPtr.h"
#include "nsVariant.h"
#include "ovIThreadsafeVariant.h"

class ovThreadsafeVariant final : public nsIWritableVariant {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIVARIANT
  NS_DECL_NSIWRITABLEVARIANT

  ovThreadsafeVariant();

  // SetAsAUTF8String without a copy: the text is taken over (left empty).
  nsresult TakeAUTF8String(nsACString& aText);
  // A new variant holding aText, taken over; no other thread can see it
  // yet, so no lock is taken. Null (and aText kept) when memory runs out.
  static already_AddRefed<ovThreadsafeVariant> HoldingUTF8(nsACString& aText);
  // A new variant holding what aSetter(nsDiscriminatedUnion*) puts in, as
  // a setter of nsVariant (SetFromInt64, ...) does; unseen by other threads,
  // so set without the lock, and fixed (SetWritable(PR_FALSE)) when aFixed.
  // Null when memory runs out or aSetter fails, *aRv saying which.
  template <class F>
  static already_AddRefed<ovThreadsafeVariant> Made(F&& aSetter, nsresult* aRv, bool aFixed = false);

 private:
  ~ovThreadsafeVariant();

  // Moves aFresh in when writable; aFresh then holds the old value.
  nsresult Replace(nsDiscriminatedUnion* aFresh);
  template <class F>
  nsresult SetWith(F&& aSetter);

  // The value's own lock, or none once it is fixed.
  class ReadLock;

  ovMutex mLock;
  nsDiscriminatedUnion mData;
  bool mWritable;
  // mData.mType as a reader without the lock may see it.
  std::atomic<PRUint16> mDataType;
  // Set (release) under mLock when mWritable becomes false; a reader that
  // sees it (acquire) sees the last value stored, and none comes after.
  std::atomic<bool> mFixed;
};

template <class F>
already_AddRefed<ovThreadsafeVariant> ovThreadsafeVariant::Made(F&& aSetter, nsresult* aRv, bool aFixed) {
  nsRefPtr<ovThreadsafeVariant> value = new (std::nothrow) ovThreadsafeVariant();
  if (!value) {
    *aRv = NS_ERROR_OUT_OF_MEMORY;
    return already_AddRefed<ovThreadsafeVariant>();
  }
  *aRv = aSetter(&value->mData);
  if (NS_FAILED(*aRv)) return already_AddRefed<ovThreadsafeVariant>();
  value->mDataType.store(value->mData.mType, std::memory_order_relaxed);
  if (aFixed) {
    value->mWritable = false;
    value->mFixed.store(true, std::memory_order_relaxed);
  }
  return value.forget();
}

#endif  // OV_CORE_SRC_OVTHREADSAFEVARIANT_H_
