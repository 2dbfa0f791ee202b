/*
 * Keeps one 32-bit counter for each index of a fixed-size map. Init allocates the zeroed counters
 * and publishes them through mReady; after that mSize no longer changes and is read without the
 * lock, while the counters are read and stepped under mLock. Single and range steps share Walk,
 * and GetFlatBitmap marks the indices whose counter lies in a given range.
 */
#include "bittorrent/src/ovBTIntMap.h"

#include <cstring>
#include <new>

#include "bittorrent/src/ovBTBitmap.h"
#include "ovLog.h"

#define OV_LOG_MODULE "bittorrent"

NS_IMPL_ISUPPORTS(ovBTIntMap, ovIBTIntMap)

nsresult ovBTIntMap::Check(PRUint32 aFirst, PRUint32 aLast) {
  // This acquire pairs with the release in Init: a thread that sees true also sees mSize.
  NS_ENSURE_TRUE(mReady.load(std::memory_order_acquire), NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(aFirst < mSize && aLast < mSize, NS_ERROR_INVALID_ARG);
  return NS_OK;
}

NS_IMETHODIMP ovBTIntMap::GetSize(PRUint32* aSize) {
  NS_ENSURE_TRUE(aSize, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(mReady.load(std::memory_order_acquire), NS_ERROR_NOT_INITIALIZED);
  *aSize = mSize;
  return NS_OK;
}

NS_IMETHODIMP ovBTIntMap::Init(PRUint32 aSize) {
  NS_ENSURE_TRUE(aSize > 0, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  // Relaxed is enough here, since the flag is written only under mLock.
  NS_ENSURE_TRUE(!mReady.load(std::memory_order_relaxed), NS_ERROR_ALREADY_INITIALIZED);
  std::unique_ptr<PRUint32[]> counters(new (std::nothrow) PRUint32[aSize]);
  NS_ENSURE_TRUE(counters, NS_ERROR_OUT_OF_MEMORY);
  memset(counters.get(), 0, sizeof(PRUint32) * aSize);
  mArray = std::move(counters);
  mSize = aSize;
  // Must stay last, or another thread could pass Check with mSize still 0.
  mReady.store(true, std::memory_order_release);
  return NS_OK;
}

nsresult ovBTIntMap::Walk(PRUint32 aStartIndex, PRUint32 aEndIndex, bool aUp) {
  nsresult rv = Check(aStartIndex, aEndIndex);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  const PRUint32 limit = aUp ? PR_UINT32_MAX : 0;
  // aEndIndex < mSize, so the index never wraps.
  for (PRUint32 i = aStartIndex; i <= aEndIndex; ++i) {
    // Refuses to wrap a counter and stops there; earlier steps stay. Decrementing 0 to 2 over {1,
    // 0, 2} leaves {0, 0, 2} and returns NS_ERROR_FAILURE.
    NS_ENSURE_TRUE(mArray[i] != limit, NS_ERROR_FAILURE);
    mArray[i] = aUp ? mArray[i] + 1 : mArray[i] - 1;
  }
  return NS_OK;
}

NS_IMETHODIMP ovBTIntMap::Increment(PRUint32 aIndex) { return Walk(aIndex, aIndex, true); }

NS_IMETHODIMP ovBTIntMap::Decrement(PRUint32 aIndex) { return Walk(aIndex, aIndex, false); }

NS_IMETHODIMP ovBTIntMap::IncrementRange(PRUint32 aStartIndex, PRUint32 aEndIndex) {
  return Walk(aStartIndex, aEndIndex, true);
}

NS_IMETHODIMP ovBTIntMap::DecrementRange(PRUint32 aStartIndex, PRUint32 aEndIndex) {
  return Walk(aStartIndex, aEndIndex, false);
}

NS_IMETHODIMP ovBTIntMap::GetValue(PRUint32 aIndex, PRUint32* _retval) {
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  nsresult rv = Check(aIndex, aIndex);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  *_retval = mArray[aIndex];
  return NS_OK;
}

NS_IMETHODIMP ovBTIntMap::GetFlatBitmap(PRUint32 aMinimum, PRUint32 aMaximum, ovIBTBitmap** _retval) {
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(mReady.load(std::memory_order_acquire), NS_ERROR_NOT_INITIALIZED);
  ovMutexLock lock(mLock);
  nsRefPtr<ovBTBitmap> bitmap = new (std::nothrow) ovBTBitmap();
  NS_ENSURE_TRUE(bitmap, NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = bitmap->Init(mSize, 1);
  NS_ENSURE_SUCCESS(rv, rv);
  for (PRUint32 i = 0; i < mSize; ++i) {
    // Both bounds are inclusive: 1 and 3 keep the counters 1, 2 and 3.
    if (mArray[i] < aMinimum || mArray[i] > aMaximum) continue;
    rv = bitmap->SetChunkValid(i, PR_TRUE);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  *_retval = bitmap.forget().take();
  return NS_OK;
}
