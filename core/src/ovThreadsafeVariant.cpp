/*
 * Holds one variant value that several threads may read and set. Getters convert mData to the
 * requested type while a ReadLock is in scope; setters go through SetWith, which builds the new
 * value in a local union and passes it to Replace for the exchange under mLock. mDataType and
 * mFixed shadow mData.mType and mWritable, so GetDataType and GetWritable answer from an atomic
 * load. Once SetWritable(PR_FALSE) has run, setters are refused and readers skip the lock.
 * HoldingUTF8 fills mData directly, as its new object is not shared yet.
 */
#include "core/src/ovThreadsafeVariant.h"

#include <new>
#include <utility>

#include "core/src/ovLocks.h"

#define OV_LOG_MODULE "variant"

NS_IMPL_ISUPPORTS(ovThreadsafeVariant, nsIWritableVariant, nsIVariant, ovThreadsafeVariant)

// Conditional, so it is kept out of the lock analysis.
class ovThreadsafeVariant::ReadLock {
 public:
  // The choice is made once and kept in mLock. If the destructor looked at mFixed again, a variant
  // fixed between this load and Lock() would be locked here and never unlocked. The acquire load
  // pairs with the release store in SetWritable, so a reader that skips the lock sees the final
  // mData.
  explicit ReadLock(ovThreadsafeVariant& aVariant) OV_NO_THREAD_SAFETY_ANALYSIS
      : mLock(aVariant.mFixed.load(std::memory_order_acquire) ? nullptr : &aVariant.mLock) {
    if (mLock) mLock->Lock();
  }
  ~ReadLock() OV_NO_THREAD_SAFETY_ANALYSIS {
    if (mLock) mLock->Unlock();
  }
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;

 private:
  ovMutex* mLock;
};

ovThreadsafeVariant::ovThreadsafeVariant() : mWritable(true), mDataType(nsIDataType::VTYPE_EMPTY), mFixed(false) {
  nsVariant::Initialize(&mData);
  // Copies whatever type Initialize left in mData. Relaxed order is enough, as no other thread has
  // the object yet.
  mDataType.store(mData.mType, std::memory_order_relaxed);
}

ovThreadsafeVariant::~ovThreadsafeVariant() {
  nsVariant::Cleanup(&mData);
}

NS_IMETHODIMP ovThreadsafeVariant::GetDataType(PRUint16* aDataType) {
  NS_ENSURE_ARG_POINTER(aDataType);
  // The mirror: a concurrent setter's type is seen before or after it, as
  // under the lock.
  *aDataType = mDataType.load(std::memory_order_acquire);
  return NS_OK;
}

// The null check comes before the lock, and the conversion runs wholly under it, so a setter
// cannot swap mData out halfway through.
#define OV_TSV_GETTER(_name, _type, _convert)          \
  NS_IMETHODIMP ovThreadsafeVariant::_name(_type aResult) { \
    NS_ENSURE_ARG_POINTER(aResult);                     \
    ReadLock lock(*this);                           \
    return nsVariant::_convert(mData, aResult);         \
  }

OV_TSV_GETTER(GetAsInt8, PRUint8*, ConvertToInt8)
OV_TSV_GETTER(GetAsInt16, PRInt16*, ConvertToInt16)
OV_TSV_GETTER(GetAsInt32, PRInt32*, ConvertToInt32)
OV_TSV_GETTER(GetAsInt64, PRInt64*, ConvertToInt64)
OV_TSV_GETTER(GetAsUint8, PRUint8*, ConvertToUint8)
OV_TSV_GETTER(GetAsUint16, PRUint16*, ConvertToUint16)
OV_TSV_GETTER(GetAsUint32, PRUint32*, ConvertToUint32)
OV_TSV_GETTER(GetAsUint64, PRUint64*, ConvertToUint64)
OV_TSV_GETTER(GetAsFloat, float*, ConvertToFloat)
OV_TSV_GETTER(GetAsDouble, double*, ConvertToDouble)
OV_TSV_GETTER(GetAsBool, PRBool*, ConvertToBool)
OV_TSV_GETTER(GetAsChar, char*, ConvertToChar)
OV_TSV_GETTER(GetAsWChar, PRUnichar*, ConvertToWChar)
OV_TSV_GETTER(GetAsID, nsID*, ConvertToID)
OV_TSV_GETTER(GetAsString, char**, ConvertToString)
OV_TSV_GETTER(GetAsWString, PRUnichar**, ConvertToWString)
OV_TSV_GETTER(GetAsISupports, nsISupports**, ConvertToISupports)

#undef OV_TSV_GETTER

NS_IMETHODIMP ovThreadsafeVariant::GetAsAString(nsAString& aResult) {
  ReadLock lock(*this);
  return nsVariant::ConvertToAString(mData, aResult);
}

// Reads through the AString conversion, matching SetAsDOMString, which stores an AString.
NS_IMETHODIMP ovThreadsafeVariant::GetAsDOMString(nsAString& aResult) {
  ReadLock lock(*this);
  return nsVariant::ConvertToAString(mData, aResult);
}

NS_IMETHODIMP ovThreadsafeVariant::GetAsACString(nsACString& aResult) {
  ReadLock lock(*this);
  return nsVariant::ConvertToACString(mData, aResult);
}

NS_IMETHODIMP ovThreadsafeVariant::GetAsAUTF8String(nsACString& aResult) {
  ReadLock lock(*this);
  return nsVariant::ConvertToAUTF8String(mData, aResult);
}

NS_IMETHODIMP ovThreadsafeVariant::GetAsInterface(nsIID** aIID, void** aInterface) {
  NS_ENSURE_ARG_POINTER(aIID);
  NS_ENSURE_ARG_POINTER(aInterface);
  ReadLock lock(*this);
  return nsVariant::ConvertToInterface(mData, aIID, aInterface);
}

NS_IMETHODIMP ovThreadsafeVariant::GetAsArray(PRUint16* aType, nsIID* aIID, PRUint32* aCount, void** aPtr) {
  NS_ENSURE_ARG_POINTER(aType);
  NS_ENSURE_ARG_POINTER(aCount);
  NS_ENSURE_ARG_POINTER(aPtr);
  ReadLock lock(*this);
  return nsVariant::ConvertToArray(mData, aType, aIID, aCount, aPtr);
}

NS_IMETHODIMP ovThreadsafeVariant::GetAsStringWithSize(PRUint32* aSize, char** aStr) {
  NS_ENSURE_ARG_POINTER(aSize);
  NS_ENSURE_ARG_POINTER(aStr);
  ReadLock lock(*this);
  return nsVariant::ConvertToStringWithSize(mData, aSize, aStr);
}

NS_IMETHODIMP ovThreadsafeVariant::GetAsWStringWithSize(PRUint32* aSize, PRUnichar** aStr) {
  NS_ENSURE_ARG_POINTER(aSize);
  NS_ENSURE_ARG_POINTER(aStr);
  ReadLock lock(*this);
  return nsVariant::ConvertToWStringWithSize(mData, aSize, aStr);
}

// The answer can be out of date at once when another thread calls SetWritable, so a setter may
// still be refused after PR_TRUE.
NS_IMETHODIMP ovThreadsafeVariant::GetWritable(PRBool* aWritable) {
  NS_ENSURE_ARG_POINTER(aWritable);
  // mFixed is !mWritable, written with it under the lock.
  *aWritable = mFixed.load(std::memory_order_acquire) ? PR_FALSE : PR_TRUE;
  return NS_OK;
}

NS_IMETHODIMP ovThreadsafeVariant::SetWritable(PRBool aWritable) {
  ovMutexLock lock(mLock);
  // Fixing is one-way: PR_TRUE after PR_FALSE fails, while repeating the current state succeeds.
  if (!mWritable && aWritable) return NS_ERROR_FAILURE;
  mWritable = aWritable != PR_FALSE;
  // Stored under mLock, so a Replace on another thread has either finished its swap or will find
  // mWritable false. mFixed is never cleared, which is what lets ReadLock do without the lock.
  if (!mWritable) mFixed.store(true, std::memory_order_release);
  return NS_OK;
}

nsresult ovThreadsafeVariant::Replace(nsDiscriminatedUnion* aFresh) {
  ovMutexLock lock(mLock);
  if (!mWritable) return NS_ERROR_OBJECT_IS_IMMUTABLE;
  // The swap only exchanges contents, so nothing is released under the lock. With 5 stored and 7
  // in aFresh, mData ends as 7 and the caller is left to clean up the 5.
  std::swap(mData, *aFresh);
  // Inside the lock, so that two setters update the mirror in the order of their swaps; outside
  // it, the type of the earlier value could be left standing.
  mDataType.store(mData.mType, std::memory_order_release);
  return NS_OK;
}

// Runs aSetter on a local union without the lock, since it may copy long text or call another
// object, and stores the result only if it succeeded. A failing setter therefore leaves the old
// value and its type in place.
template <class F>
nsresult ovThreadsafeVariant::SetWith(F&& aSetter) {
  // Fail early without building a value nobody may store; Replace decides
  // under the lock.
  if (mFixed.load(std::memory_order_acquire)) return NS_ERROR_OBJECT_IS_IMMUTABLE;
  nsDiscriminatedUnion fresh;
  nsVariant::Initialize(&fresh);
  nsresult rv = aSetter(&fresh);
  if (NS_SUCCEEDED(rv)) rv = Replace(&fresh);
  // Holds the old value now (or the refused new one).
  nsVariant::Cleanup(&fresh);
  return rv;
}

#define OV_TSV_SETTER(_name, _type, _set) \
  NS_IMETHODIMP ovThreadsafeVariant::_name(_type aValue) { \
    return SetWith([&](nsDiscriminatedUnion* aData) { return nsVariant::_set(aData, aValue); }); \
  }

OV_TSV_SETTER(SetAsInt8, PRUint8, SetFromInt8)
OV_TSV_SETTER(SetAsInt16, PRInt16, SetFromInt16)
OV_TSV_SETTER(SetAsInt32, PRInt32, SetFromInt32)
OV_TSV_SETTER(SetAsInt64, PRInt64, SetFromInt64)
OV_TSV_SETTER(SetAsUint8, PRUint8, SetFromUint8)
OV_TSV_SETTER(SetAsUint16, PRUint16, SetFromUint16)
OV_TSV_SETTER(SetAsUint32, PRUint32, SetFromUint32)
OV_TSV_SETTER(SetAsUint64, PRUint64, SetFromUint64)
OV_TSV_SETTER(SetAsFloat, float, SetFromFloat)
OV_TSV_SETTER(SetAsDouble, double, SetFromDouble)
OV_TSV_SETTER(SetAsBool, PRBool, SetFromBool)
OV_TSV_SETTER(SetAsChar, char, SetFromChar)
OV_TSV_SETTER(SetAsWChar, PRUnichar, SetFromWChar)
OV_TSV_SETTER(SetAsID, const nsID&, SetFromID)
OV_TSV_SETTER(SetAsAString, const nsAString&, SetFromAString)
// The DOM string is kept as an AString.
OV_TSV_SETTER(SetAsDOMString, const nsAString&, SetFromAString)
OV_TSV_SETTER(SetAsACString, const nsACString&, SetFromACString)
OV_TSV_SETTER(SetAsAUTF8String, const nsACString&, SetFromAUTF8String)
OV_TSV_SETTER(SetAsString, const char*, SetFromString)
OV_TSV_SETTER(SetAsWString, const PRUnichar*, SetFromWString)
OV_TSV_SETTER(SetAsISupports, nsISupports*, SetFromISupports)

#undef OV_TSV_SETTER

already_AddRefed<ovThreadsafeVariant> ovThreadsafeVariant::HoldingUTF8(nsACString& aText) {
  nsRefPtr<ovThreadsafeVariant> value = new (std::nothrow) ovThreadsafeVariant();
  if (!value || NS_FAILED(nsVariant::TakeAUTF8String(&value->mData, aText))) return already_AddRefed<ovThreadsafeVariant>();
  // mData was filled without Replace, so the mirror has to be updated here, or GetDataType would
  // still report the constructor's type.
  value->mDataType.store(value->mData.mType, std::memory_order_relaxed);
  return value.forget();
}

// On a variant already fixed the lambda does not run, and aText keeps its text.
nsresult ovThreadsafeVariant::TakeAUTF8String(nsACString& aText) {
  return SetWith([&](nsDiscriminatedUnion* aData) { return nsVariant::TakeAUTF8String(aData, aText); });
}

NS_IMETHODIMP ovThreadsafeVariant::SetAsInterface(const nsIID& aIID, void* aValue) {
  return SetWith([&](nsDiscriminatedUnion* aData) {
    // aValue must point to an nsISupports, as the cast from void* checks nothing.
    return nsVariant::SetFromInterface(aData, aIID, static_cast<nsISupports*>(aValue));
  });
}

NS_IMETHODIMP ovThreadsafeVariant::SetAsArray(PRUint16 aType, const nsIID* aIID, PRUint32 aCount, void* aPtr) {
  return SetWith(
      [&](nsDiscriminatedUnion* aData) { return nsVariant::SetFromArray(aData, aType, aIID, aCount, aPtr); });
}

NS_IMETHODIMP ovThreadsafeVariant::SetAsStringWithSize(PRUint32 aSize, const char* aStr) {
  return SetWith([&](nsDiscriminatedUnion* aData) { return nsVariant::SetFromStringWithSize(aData, aSize, aStr); });
}

NS_IMETHODIMP ovThreadsafeVariant::SetAsWStringWithSize(PRUint32 aSize, const PRUnichar* aStr) {
  return SetWith([&](nsDiscriminatedUnion* aData) { return nsVariant::SetFromWStringWithSize(aData, aSize, aStr); });
}

NS_IMETHODIMP ovThreadsafeVariant::SetAsVoid() {
  // Clearing goes through SetWith as well, so it is refused on a fixed variant and the old value
  // is released outside the lock.
  return SetWith([](nsDiscriminatedUnion* aData) { return nsVariant::SetToVoid(aData); });
}

NS_IMETHODIMP ovThreadsafeVariant::SetAsEmpty() {
  return SetWith([](nsDiscriminatedUnion* aData) { return nsVariant::SetToEmpty(aData); });
}

NS_IMETHODIMP ovThreadsafeVariant::SetAsEmptyArray() {
  return SetWith([](nsDiscriminatedUnion* aData) { return nsVariant::SetToEmptyArray(aData); });
}

// The other variant is read before this one's lock is taken, so two
// variants copied into each other from two threads cannot deadlock. The
// platform's copy reads 64-bit integers with their own getters.
NS_IMETHODIMP ovThreadsafeVariant::SetFromVariant(nsIVariant* aValue) {
  NS_ENSURE_ARG(aValue);
  return SetWith([&](nsDiscriminatedUnion* aData) { return nsVariant::SetFromVariant(aData, aValue); });
}
