/*
 * Keeps a resizable array of bits, most significant bit first in each byte, together with a count
 * of the set ones. Apart from Init, the interface methods fail until Init has succeeded, and they
 * work on the storage under mLock. Single-bit writes adjust the count by one, while bulk changes
 * rebuild it with Recount or derive it directly. Operations that take a second bitmap first copy
 * its contents through its public interface, then lock this one and work on the copy.
 */
#include "core/src/ovBitmap.h"

#include <bit>
#include <cstring>
#include <new>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "ovIRandomGenerator.h"

#define OV_LOG_MODULE "bitmap"

NS_IMPL_ISUPPORTS(ovBitmap, ovIBitmap)

ovBitmap::~ovBitmap() = default;

// Doubles from 32 until the bytes fit: 300 bits need 38 bytes and get 64, and 0 bits still get 32.
// Storage is therefore not empty after Init, even for a bitmap of no bits.
PRUint32 ovBitmap::CapacityFor(PRUint32 aBits) {
  PRUint64 needed = ByteLength(aBits);
  PRUint64 capacity = 32;
  while (capacity < needed) capacity *= 2;
  return PRUint32(capacity);
}

void ovBitmap::Recount() {
  PRUint32 count = 0;
  PRUint32 full = mSize / 8;
  for (PRUint32 i = 0; i < full; ++i) count += PRUint32(std::popcount(mStorage[i]));
  // Bits beyond mSize in the last byte may be set, after a shrink or SetBytes, so they are masked
  // out of the count. With 12 bits, spare is 4 and 0xFF00 >> 4 cut to a byte is 0xF0, which keeps
  // the top four.
  PRUint32 spare = mSize % 8;
  if (spare) count += PRUint32(std::popcount(PRUint8(mStorage[full] & PRUint8(0xFF00u >> spare))));
  mSetCount = count;
}

// Index 10 lands in byte 1 with mask 0x20. Neither the range nor mSetCount is handled here;
// callers check the index and bring the count up to date.
void ovBitmap::SetBitTo(PRUint32 aIndex, bool aValue) {
  PRUint8 mask = PRUint8(0x80u >> (aIndex % 8));
  if (aValue)
    mStorage[aIndex / 8] |= mask;
  else
    mStorage[aIndex / 8] &= PRUint8(~mask);
}

NS_IMETHODIMP ovBitmap::Init(PRUint32 aSize) {
  if (mInitialized) return NS_ERROR_ALREADY_INITIALIZED;
  ovMutexLock lock(mLock);
  try {
    // A failed allocation returns before mInitialized is set, so Init can be called again.
    mStorage.assign(CapacityFor(aSize), 0);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  mSize = aSize;
  mSetCount = 0;
  mInitialized = true;
  return NS_OK;
}

NS_IMETHODIMP ovBitmap::GetSize(PRUint32* aSize) {
  NS_ENSURE_ARG(aSize);
  if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
  ovMutexLock lock(mLock);
  *aSize = mSize;
  return NS_OK;
}

NS_IMETHODIMP ovBitmap::GetSetCount(PRUint32* aCount) {
  NS_ENSURE_ARG(aCount);
  if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
  ovMutexLock lock(mLock);
  *aCount = mSetCount;
  return NS_OK;
}

NS_IMETHODIMP ovBitmap::IsComplete(PRBool* aComplete) {
  NS_ENSURE_ARG(aComplete);
  if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
  // A bitmap of zero bits counts as complete, since both numbers are 0.
  ovMutexLock lock(mLock);
  *aComplete = mSetCount == mSize ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP ovBitmap::Resize(PRUint32 aSize, PRBool aFill) {
  if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
  ovMutexLock lock(mLock);
  PRUint32 capacity = CapacityFor(aSize);
  // Storage is enlarged before any bit or mSize changes, so running out of memory leaves the
  // bitmap as it was.
  if (capacity > mStorage.size()) {
    try {
      mStorage.resize(capacity, 0);
    } catch (const std::bad_alloc&) {
      return NS_ERROR_OUT_OF_MEMORY;
    }
  }
  // Bits left in storage by an earlier shrink must not come back as set.
  for (PRUint32 i = mSize; i < aSize; ++i) SetBitTo(i, aFill != PR_FALSE);
  mSize = aSize;
  // A shrink skips the fill loop but may cut off set bits, so the count is taken afresh over the
  // new size.
  Recount();
  return NS_OK;
}

NS_IMETHODIMP ovBitmap::SetBytes(const PRUint8* aBytes, PRUint32 aLength) {
  NS_ENSURE_ARG(aBytes);
  if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
  ovMutexLock lock(mLock);
  // The length must match exactly: a bitmap of 12 bits takes 2 bytes, no more and no fewer.
  if (aLength != ByteLength(mSize)) return NS_ERROR_INVALID_ARG;
  if (aLength) memcpy(mStorage.data(), aBytes, aLength);
  Recount();
  return NS_OK;
}

NS_IMETHODIMP ovBitmap::GetBytes(PRUint8** aBytes, PRUint32* aLength) {
  NS_ENSURE_ARG(aBytes);
  NS_ENSURE_ARG(aLength);
  if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
  ovMutexLock lock(mLock);
  PRUint32 length = ByteLength(mSize);
  // The caller owns this copy and releases it with nsMemory::Free, as ReadOther does.
  auto* copy = static_cast<PRUint8*>(nsMemory::Clone(mStorage.data(), length));
  if (!copy) return NS_ERROR_OUT_OF_MEMORY;
  *aBytes = copy;
  *aLength = length;
  return NS_OK;
}

NS_IMETHODIMP ovBitmap::GetBit(PRUint32 aIndex, PRBool* aValue) {
  NS_ENSURE_ARG(aValue);
  if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
  ovMutexLock lock(mLock);
  if (aIndex >= mSize) return NS_ERROR_INVALID_ARG;
  *aValue = Bit(aIndex) ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP ovBitmap::SetBit(PRUint32 aIndex, PRBool aValue) {
  if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
  ovMutexLock lock(mLock);
  if (aIndex >= mSize) return NS_ERROR_INVALID_ARG;
  bool value = aValue != PR_FALSE;
  // Writing the value a bit already has must not move the count, so it ends here.
  if (Bit(aIndex) == value) return NS_OK;
  SetBitTo(aIndex, value);
  if (value)
    ++mSetCount;
  else
    --mSetCount;
  return NS_OK;
}

// Takes no lock of its own and leaves the other object to guard each call. The buffer from
// GetBytes is freed on both paths once it has been copied into the vector.
nsresult ovBitmap::ReadOther(ovIBitmap* aOther, PRUint32* aSize, std::vector<PRUint8>* aBytes) {
  nsresult rv = aOther->GetSize(aSize);
  if (NS_FAILED(rv)) return rv;
  PRUint8* bytes = nullptr;
  PRUint32 length = 0;
  rv = aOther->GetBytes(&bytes, &length);
  if (NS_FAILED(rv)) return rv;
  try {
    aBytes->assign(bytes, bytes + length);
  } catch (const std::bad_alloc&) {
    nsMemory::Free(bytes);
    return NS_ERROR_OUT_OF_MEMORY;
  }
  nsMemory::Free(bytes);
  return NS_OK;
}

nsresult ovBitmap::Combine(ovIBitmap* aOther, bool aAnd) {
  NS_ENSURE_ARG(aOther);
  if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
  PRUint32 otherSize = 0;
  std::vector<PRUint8> otherBytes;
  // Read before taking this lock: two bitmaps are never locked together.
  nsresult rv = ReadOther(aOther, &otherSize, &otherBytes);
  if (NS_FAILED(rv)) return rv;
  ovMutexLock lock(mLock);
  // Bitmaps of different sizes are refused rather than padded or cut, and this one stays
  // unchanged.
  if (otherSize != mSize) return NS_ERROR_FAILURE;
  PRUint32 length = ByteLength(mSize);
  if (otherBytes.size() != length) return NS_ERROR_UNEXPECTED;
  for (PRUint32 i = 0; i < length; ++i) {
    if (aAnd)
      mStorage[i] &= otherBytes[i];
    else
      mStorage[i] |= otherBytes[i];
  }
  Recount();
  return NS_OK;
}

NS_IMETHODIMP ovBitmap::And(ovIBitmap* aOther) { return Combine(aOther, true); }

NS_IMETHODIMP ovBitmap::Or(ovIBitmap* aOther) { return Combine(aOther, false); }

NS_IMETHODIMP ovBitmap::Invert() {
  if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
  ovMutexLock lock(mLock);
  PRUint32 length = ByteLength(mSize);
  for (PRUint32 i = 0; i < length; ++i) mStorage[i] = PRUint8(~mStorage[i]);
  PRUint32 spare = mSize % 8;
  // Inverting also flips the unused low bits of the last byte, so they are cleared again. A
  // nonzero spare means there is at least one byte, so length - 1 is a valid index.
  if (spare) mStorage[length - 1] &= PRUint8(0xFF00u >> spare);
  // Each bit in range changed sides, so no recount is needed: 5 set out of 12 become 7.
  mSetCount = mSize - mSetCount;
  return NS_OK;
}

// Unlike And and Or, a difference in size is an answer here, PR_FALSE with NS_OK, and not an
// error.
NS_IMETHODIMP ovBitmap::Equals(ovIBitmap* aOther, PRBool* aEqual) {
  NS_ENSURE_ARG(aOther);
  NS_ENSURE_ARG(aEqual);
  if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
  PRUint32 otherSize = 0, otherCount = 0;
  std::vector<PRUint8> otherBytes;
  nsresult rv = ReadOther(aOther, &otherSize, &otherBytes);
  if (NS_FAILED(rv)) return rv;
  rv = aOther->GetSetCount(&otherCount);
  if (NS_FAILED(rv)) return rv;
  ovMutexLock lock(mLock);
  PRUint32 length = ByteLength(mSize);
  *aEqual = (otherSize == mSize && otherCount == mSetCount && otherBytes.size() == length &&
             (length == 0 || memcmp(otherBytes.data(), mStorage.data(), length) == 0))
                ? PR_TRUE
                : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP ovBitmap::Clear() {
  if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
  ovMutexLock lock(mLock);
  // Only the bytes in use are zeroed; size and capacity stay as they are.
  PRUint32 length = ByteLength(mSize);
  if (length) memset(mStorage.data(), 0, length);
  mSetCount = 0;
  return NS_OK;
}

NS_IMETHODIMP ovBitmap::Clone(ovIBitmap** aResult) {
  NS_ENSURE_ARG(aResult);
  *aResult = nullptr;
  if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
  nsCOMPtr<ovIBitmap> clone = new (std::nothrow) ovBitmap();
  if (!clone) return NS_ERROR_OUT_OF_MEMORY;
  ovMutexLock lock(mLock);
  nsresult rv = clone->Init(mSize);
  if (NS_FAILED(rv)) return rv;
  // For an empty bitmap the pointer is still non-null, because storage holds at least 32 bytes, so
  // SetBytes accepts it with length 0.
  rv = clone->SetBytes(mStorage.data(), ByteLength(mSize));
  if (NS_FAILED(rv)) return rv;
  *aResult = clone.forget().take();
  return NS_OK;
}

// Picks a set bit by drawing a number and walking to that set bit in index order, which takes time
// linear in the size. The lock is not held while the random service is fetched and called.
NS_IMETHODIMP ovBitmap::GetRandomSetBit(PRUint32* aIndex) {
  NS_ENSURE_ARG(aIndex);
  if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
  {
    ovMutexLock lock(mLock);
    // An early answer for a bitmap with nothing set, which spares the service lookup.
    if (mSetCount == 0) return NS_ERROR_NOT_AVAILABLE;
  }
  nsresult rv;
  nsCOMPtr<ovIRandomGenerator> random = do_GetService(OV_RANDOMGENERATOR_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  rv = random->Init();
  if (NS_FAILED(rv)) return rv;
  PRUint32 draw = 0;
  rv = random->GetRandomInt(&draw);
  if (NS_FAILED(rv)) return rv;

  ovMutexLock lock(mLock);
  // The count may have dropped to 0 while the lock was let go.
  if (mSetCount == 0) return NS_ERROR_NOT_AVAILABLE;
  // The remainder uses the count as it is now, so skip stays below the number of set bits: a draw
  // of 17 with 5 set gives 2, the third set bit.
  PRUint32 skip = draw % mSetCount;
  for (PRUint32 i = 0; i < mSize; ++i) {
    if (!Bit(i)) continue;
    if (skip == 0) {
      *aIndex = i;
      return NS_OK;
    }
    --skip;
  }
  // Reached only if mSetCount exceeded the bits actually set.
  return NS_ERROR_UNEXPECTED;
}
