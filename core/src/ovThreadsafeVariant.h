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

// Answers QueryInterface for the object itself: a writer reads a string
// value in place (ReadNarrowString) instead of copying it out first.
#define OV_THREADSAFEVARIANT_IMPL_IID \
  { 0x576dd647, 0x8c6b, 0x40b4, { 0x82, 0x00, 0x72, 0x8a, 0x31, 0xe3, 0xbc, 0x2f } }

class ovThreadsafeVariant final : public nsIWritableVariant {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_THREADSAFEVARIANT_IMPL_IID)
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

  // A narrow string value (CSTRING, UTF8STRING) shown to aRead(std::string_view)
  // under the value's lock, without a copy; false, aRead not called, for any
  // other type. aRead must not call back into this variant.
  template <class F>
  bool ReadNarrowString(F&& aRead);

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

template <class F>
bool ovThreadsafeVariant::ReadNarrowString(F&& aRead) OV_NO_THREAD_SAFETY_ANALYSIS {
  // The lock as every getter takes it: none once the value is fixed.
  struct Held {
    ovMutex* lock;
    ~Held() OV_NO_THREAD_SAFETY_ANALYSIS {
      if (lock) lock->Unlock();
    }
  } held{mFixed.load(std::memory_order_acquire) ? nullptr : &mLock};
  if (held.lock) held.lock->Lock();
  const nsACString* text = mData.mType == nsIDataType::VTYPE_CSTRING      ? mData.u.mCStringValue
                           : mData.mType == nsIDataType::VTYPE_UTF8STRING ? mData.u.mUTF8StringValue
                                                                          : nullptr;
  if (text) aRead(text->View());
  return text != nullptr;
}

#endif  // OV_CORE_SRC_OVTHREADSAFEVARIANT_H_
