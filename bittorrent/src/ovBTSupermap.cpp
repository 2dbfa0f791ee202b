/*
 * Counts, for each chunk of a torrent, how many registered bitmaps have it, in one byte per chunk.
 * Init fixes the number of chunks; the owner of the bitmaps then registers them and reports chunks
 * gained and lost through Increment and Decrement. GetRarestChunk and GetAvailability are computed
 * from those counts on request. A bitmap has to be registered before its chunks are counted and
 * unregistered after they are taken off, or a count can exceed the number of bitmaps.
 */
#include "bittorrent/src/ovBTSupermap.h"

#include <prmem.h>

#include <cstring>
#include <new>

#include "bittorrent/src/ovBTBitmap.h"
#include "ovBTErrors.h"
#include "ovIBTBitmap.h"
#include "ovLog.h"

#define OV_LOG_MODULE "bittorrent"

namespace {

const char kOutOfStep[] = "Bitmaps are not synchronized with supermap correctly!!! Fix this!!!";

// Frees a GetBytes block at the end of the scope.
struct BytesHolder {
  PRUint8* mBytes = nullptr;
  ~BytesHolder() {
    if (mBytes) PR_Free(mBytes);
  }
};

}  // namespace

NS_IMPL_ISUPPORTS(ovBTSupermap, ovIBTSupermap)

NS_IMETHODIMP ovBTSupermap::GetNumOfRegisteredBitmaps(PRUint8* aNumOfRegisteredBitmaps) {
  NS_ENSURE_TRUE(aNumOfRegisteredBitmaps, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(mSize, NS_ERROR_NOT_INITIALIZED);
  *aNumOfRegisteredBitmaps = mRegistered;
  return NS_OK;
}

NS_IMETHODIMP ovBTSupermap::GetSize(PRUint32* aSize) {
  NS_ENSURE_TRUE(aSize, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(mSize, NS_ERROR_NOT_INITIALIZED);
  *aSize = mSize;
  return NS_OK;
}

NS_IMETHODIMP ovBTSupermap::Init(PRUint32 aSize) {
  NS_ENSURE_TRUE(aSize > 0, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(!mSize, NS_ERROR_ALREADY_INITIALIZED);
  mArray.reset(new (std::nothrow) PRUint8[aSize]);
  NS_ENSURE_TRUE(mArray, NS_ERROR_OUT_OF_MEMORY);
  memset(mArray.get(), 0, aSize);
  // Set last, because a non-zero mSize marks the map as initialized: after a failed allocation it
  // is still zero and Init can be called again.
  mSize = aSize;
  return NS_OK;
}

NS_IMETHODIMP ovBTSupermap::RegisterBitmap() {
  // Both this number and the chunk counts are 8 bits wide, so 255 bitmaps is the most they can
  // express.
  NS_ENSURE_TRUE(mRegistered < 255, OV_ERROR_BT_TOO_MANY_BITMAPS);
  ++mRegistered;
  return NS_OK;
}

NS_IMETHODIMP ovBTSupermap::UnregisterBitmap() {
  NS_ENSURE_TRUE(mRegistered > 0, NS_ERROR_UNEXPECTED);
  --mRegistered;
  return NS_OK;
}

NS_IMETHODIMP ovBTSupermap::Increment(PRUint32 aIndex) {
  NS_ENSURE_TRUE(mSize, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(aIndex < mSize, NS_ERROR_INVALID_ARG);
  // One more would wrap the byte to 0 and make the most common chunk look absent.
  if (mArray[aIndex] == 255) return NS_ERROR_FAILURE;
  ++mArray[aIndex];
  // The mismatch is just logged; the raised count stays and the call succeeds.
  if (mArray[aIndex] > mRegistered) OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "%s", kOutOfStep);
  return NS_OK;
}

NS_IMETHODIMP ovBTSupermap::Decrement(PRUint32 aIndex) {
  NS_ENSURE_TRUE(mSize, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(aIndex < mSize, NS_ERROR_INVALID_ARG);
  // Checked before the count goes down, so a bitmap unregistered ahead of its Decrement calls
  // shows up here.
  if (mArray[aIndex] > mRegistered) OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "%s", kOutOfStep);
  if (mArray[aIndex] == 0) return NS_ERROR_FAILURE;
  --mArray[aIndex];
  return NS_OK;
}

NS_IMETHODIMP ovBTSupermap::GetChunkCount(PRUint32 aIndex, PRUint8* _retval) {
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  // Covers the uninitialized map too: with mSize 0 no index passes.
  NS_ENSURE_TRUE(aIndex < mSize, NS_ERROR_INVALID_ARG);
  *_retval = mArray[aIndex];
  return NS_OK;
}

// Two passes over the candidate's bytes instead of a candidate bitmap:
// the smallest non-zero count among its chunks and how many have it,
// then the k-th of those for k = r mod that number, as the candidate
// bitmap's own random pick would find it.
NS_IMETHODIMP ovBTSupermap::GetRarestChunk(ovIBTBitmap* aBitmap, PRUint32* _retval) {
  NS_ENSURE_TRUE(aBitmap && _retval, NS_ERROR_INVALID_ARG);
  BytesHolder bytes;
  PRUint32 byteLength = 0;
  nsresult rv = aBitmap->GetBytes(&bytes.mBytes, &byteLength);
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 chunks = 0;
  rv = aBitmap->GetNumberOfChunks(&chunks);
  NS_ENSURE_SUCCESS(rv, rv);
  if (chunks != mSize || !mSize) return NS_ERROR_UNEXPECTED;
  // Chunks run from the highest bit down: chunk 10 is in byte 1 under the mask 0x80 >> 2 = 0x20.
  const PRUint8* has = bytes.mBytes;
  const PRUint8* counts = mArray.get();
  PRUint32 minimum = 255;
  PRUint32 found = 0;
  const PRUint32 byteCount = PRUint32((PRUint64(mSize) + 7) / 8);
  for (PRUint32 byte = 0; byte < byteCount; ++byte) {
    unsigned bits = has[byte];
    if (!bits) continue;
    // The last byte may have spare bits beyond the final chunk; with 10 chunks, byte 1 ends at 10,
    // not 16. The sum is made in 64 bits as it can reach 2^32.
    PRUint32 end = PRUint64(byte) * 8 + 8 < mSize ? byte * 8 + 8 : mSize;
    for (PRUint32 i = byte * 8; i < end; ++i) {
      if (!(bits & (0x80u >> (i & 7)))) continue;
      PRUint32 c = counts[i];
      // A count of 0 means that no counted bitmap has the chunk, so it cannot be picked.
      if (c == 0 || c > minimum) continue;
      if (c < minimum) {
        minimum = c;
        found = 0;
      }
      ++found;
    }
  }
  if (found == 0) return NS_ERROR_NOT_AVAILABLE;
  PRUint32 r = 0;
  rv = ovBTBitmap::DrawRandom(&r);
  NS_ENSURE_SUCCESS(rv, rv);
  // Counts 3,1,0,1,2 and a candidate with chunks 0 to 3 give minimum 1 and found 2; r = 5 makes k
  // = 1, which picks chunk 3.
  PRUint32 k = r % found;
  for (PRUint32 i = 0; i < mSize; ++i) {
    if (counts[i] != minimum || !(has[i >> 3] & (0x80u >> (i & 7)))) continue;
    if (k == 0) {
      *_retval = i;
      return NS_OK;
    }
    --k;
  }
  NS_ENSURE_TRUE(false, NS_ERROR_UNEXPECTED);
  return NS_ERROR_UNEXPECTED;
}

// The result is in thousandths: full copies times 1000 plus the share of chunks that exceed the
// rarest count. Counts 2,1,1,3 have rarest 1 at two of four chunks, so 2 * 1000 / 4 + 1000 = 1500.
NS_IMETHODIMP ovBTSupermap::GetAvailability(PRUint32* aAvailability) {
  NS_ENSURE_TRUE(aAvailability, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(mSize, NS_ERROR_NOT_INITIALIZED);
  PRUint32 rarest = 255;
  PRUint32 atRarest = 0;
  for (PRUint32 i = 0; i < mSize; ++i) {
    if (mArray[i] < rarest) {
      rarest = mArray[i];
      atRarest = 0;
    }
    if (mArray[i] == rarest) ++atRarest;
  }
  // The share in 64 bits: a torrent of millions of chunks must not wrap.
  *aAvailability = PRUint32(PRUint64(mSize - atRarest) * 1000 / mSize) + rarest * 1000;
  return NS_OK;
}
