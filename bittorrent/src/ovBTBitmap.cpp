/*
 * Keeps one bit per chunk, the highest bit of a byte first, with a running count of the set bits,
 * and mirrors the set into registered supermaps. Init has to come first, since methods that read
 * or change bits fail without the byte block. SetChunkValid passes on a single Increment or
 * Decrement. Changes of many bits take the old set out of every supermap, rewrite the bytes,
 * recount and add the new set back, so each supermap keeps counting this bitmap once per set bit.
 * The last byte may have spare bits that stand for no chunk, and counting and drawing mask them
 * off.
 */
#include "bittorrent/src/ovBTBitmap.h"

#include <prmem.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "nsServiceManagerUtils.h"
#include "ovBTErrors.h"
#include "ovIDataValidity.h"
#include "ovIRandomGenerator.h"
#include "ovLog.h"

#define OV_LOG_MODULE "bittorrent"

namespace {

// Index 10 is in byte 1 under the mask 0x80 >> 2 = 0x20. The index is not checked here, so callers
// keep it below mChunks.
inline bool BitAt(const PRUint8* aBytes, PRUint32 aIndex) { return aBytes[aIndex >> 3] & (0x80u >> (aIndex & 7)); }

}  // namespace

NS_IMPL_ISUPPORTS(ovBTBitmap, ovIBTBitmap)

ovBTBitmap::~ovBTBitmap() {
  // Last registered first; a supermap that refuses is left as it is.
  while (!mSupermaps.empty()) {
    // This reference keeps the supermap alive after pop_back drops the one in the list.
    nsCOMPtr<ovIBTSupermap> supermap = mSupermaps.back();
    mSupermaps.pop_back();
    // Works before Init as well: mChunks is then 0, so the null byte block is not touched.
    nsresult rv = SubtractFrom(supermap);
    if (NS_SUCCEEDED(rv)) rv = supermap->UnregisterBitmap();
    if (NS_FAILED(rv)) OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Cannot unregister from some supermap!!!");
  }
  if (mBitmap) PR_Free(mBitmap);
}

void ovBTBitmap::Recount() {
  PRUint32 count = 0;
  if (mByteLength) {
    for (PRUint32 i = 0; i + 1 < mByteLength; ++i) count += PRUint32(std::popcount(unsigned(mBitmap[i])));
    // Spare bits of the last byte are no chunks.
    PRUint32 used = mChunks - 8 * (mByteLength - 1);
    // With 10 chunks there are 2 bytes, used is 2 and the mask is 0xC0. used runs from 1 to 8, and
    // 8 gives the full 0xFF.
    unsigned mask = 0xFFu << (8 - used) & 0xFFu;
    count += PRUint32(std::popcount(unsigned(mBitmap[mByteLength - 1]) & mask));
  }
  mValid = count;
}

// Needed after Invert, which turns zero spare bits into ones. They would not be counted, but
// GetBytes would hand them out and the memcmp in Equals would see them.
void ovBTBitmap::ClearSpareBits() {
  if (!mByteLength) return;
  PRUint32 used = mChunks - 8 * (mByteLength - 1);
  mBitmap[mByteLength - 1] &= PRUint8(0xFFu << (8 - used));
}

// Goes on after a refused chunk. Joining the codes with OR keeps the failure bit once it has been
// set, so the result tells whether some call failed, but not reliably which error it was.
nsresult ovBTBitmap::AddTo(ovIBTSupermap* aSupermap) {
  nsresult result = NS_OK;
  for (PRUint32 i = 0; i < mChunks; ++i)
    if (BitAt(mBitmap, i)) result = nsresult(PRUint32(result) | PRUint32(aSupermap->Increment(i)));
  return result;
}

nsresult ovBTBitmap::SubtractFrom(ovIBTSupermap* aSupermap) {
  nsresult result = NS_OK;
  for (PRUint32 i = 0; i < mChunks; ++i)
    if (BitAt(mBitmap, i)) result = nsresult(PRUint32(result) | PRUint32(aSupermap->Decrement(i)));
  return result;
}

nsresult ovBTBitmap::AddToAll() {
  for (auto& supermap : mSupermaps) {
    nsresult rv = AddTo(supermap);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// Must run while the old bits are still in mBitmap, because they decide which chunks are
// decremented. The first supermap that fails ends the loop.
nsresult ovBTBitmap::SubtractFromAll() {
  for (auto& supermap : mSupermaps) {
    nsresult rv = SubtractFrom(supermap);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

NS_IMETHODIMP ovBTBitmap::GetNumberOfChunks(PRUint32* aNumberOfChunks) {
  NS_ENSURE_TRUE(aNumberOfChunks, NS_ERROR_INVALID_ARG);
  *aNumberOfChunks = mChunks;
  return NS_OK;
}

NS_IMETHODIMP ovBTBitmap::GetNumberOfValidChunks(PRUint32* aNumberOfValidChunks) {
  NS_ENSURE_TRUE(aNumberOfValidChunks, NS_ERROR_INVALID_ARG);
  *aNumberOfValidChunks = mValid;
  return NS_OK;
}

NS_IMETHODIMP ovBTBitmap::GetChunkSize(PRUint32* aChunkSize) {
  NS_ENSURE_TRUE(aChunkSize, NS_ERROR_INVALID_ARG);
  *aChunkSize = mChunkSize;
  return NS_OK;
}

NS_IMETHODIMP ovBTBitmap::GetIsAllValid(PRBool* aIsAllValid) {
  NS_ENSURE_TRUE(aIsAllValid, NS_ERROR_INVALID_ARG);
  *aIsAllValid = mValid == mChunks;
  return NS_OK;
}

NS_IMETHODIMP ovBTBitmap::Init(PRUint64 aTotalSize, PRUint32 aChunkSize) {
  // A chunk size of 0 would divide by zero; more chunks than 32 bits
  // count would be cut to a wrong number.
  NS_ENSURE_TRUE(aChunkSize > 0, NS_ERROR_INVALID_ARG);
  // Rounds up without adding to aTotalSize, which could overflow: 100 bytes in chunks of 30 give 3
  // + 1 = 4.
  PRUint64 chunks = aTotalSize / aChunkSize + (aTotalSize % aChunkSize ? 1 : 0);
  NS_ENSURE_TRUE(chunks <= PR_UINT32_MAX, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(chunks > 0, NS_ERROR_UNEXPECTED);
  // chunks is 64 bits wide, so adding 7 cannot wrap even at the largest count. 10 chunks give 17 /
  // 8 = 2 bytes.
  PRUint32 byteLength = PRUint32((chunks + 7) / 8);
  auto* bytes = static_cast<PRUint8*>(PR_Malloc(byteLength));
  NS_ENSURE_TRUE(bytes, NS_ERROR_OUT_OF_MEMORY);
  memset(bytes, 0, byteLength);
  // The old block goes only after the new one has been allocated, so a failed call keeps the
  // earlier set.
  if (mBitmap) PR_Free(mBitmap);
  mBitmap = bytes;
  mChunkSize = aChunkSize;
  mChunks = PRUint32(chunks);
  mByteLength = byteLength;
  mValid = 0;
  return NS_OK;
}

// Marks the chunks whose piece state equals aState. It needs the size and chunk size from an
// earlier Init. Each bit goes through SetChunkValid, so the supermaps follow; an error midway
// leaves the chunks before it marked.
NS_IMETHODIMP ovBTBitmap::InitFromValidity(ovIDataValidity* aValidity, PRUint32 aState) {
  NS_ENSURE_TRUE(aValidity, NS_ERROR_INVALID_ARG);
  if (!mBitmap) return NS_ERROR_NOT_INITIALIZED;
  nsresult rv = Clear();
  NS_ENSURE_SUCCESS(rv, rv);
  for (PRUint32 i = 0; i < mChunks; ++i) {
    PRUint32 state = 0;
    rv = aValidity->GetPieceState(mChunkSize, i, &state);
    NS_ENSURE_SUCCESS(rv, rv);
    if (state == aState) {
      rv = SetChunkValid(i, PR_TRUE);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  return NS_OK;
}

NS_IMETHODIMP ovBTBitmap::SetBytes(const PRUint8* aData, PRUint32 aDataLen) {
  NS_ENSURE_TRUE(aData, NS_ERROR_INVALID_ARG);
  // The length must match exactly: 10 chunks take 2 bytes, no more and no fewer.
  if (!mBitmap || aDataLen != mByteLength) return NS_ERROR_INVALID_ARG;
  nsresult rv = SubtractFromAll();
  NS_ENSURE_SUCCESS(rv, rv);
  memcpy(mBitmap, aData, mByteLength);
  Recount();
  return AddToAll();
}

// Hands out a copy that the caller frees with PR_Free, as Combine and Equals do.
NS_IMETHODIMP ovBTBitmap::GetBytes(PRUint8** aData, PRUint32* aDataLen) {
  NS_ENSURE_TRUE(aData && aDataLen, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(mBitmap, NS_ERROR_NOT_INITIALIZED);
  auto* copy = static_cast<PRUint8*>(PR_Malloc(mByteLength));
  NS_ENSURE_TRUE(copy, NS_ERROR_OUT_OF_MEMORY);
  memcpy(copy, mBitmap, mByteLength);
  *aData = copy;
  *aDataLen = mByteLength;
  return NS_OK;
}

NS_IMETHODIMP ovBTBitmap::IsChunkValid(PRUint32 aIndex, PRBool* _retval) {
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(mBitmap, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(aIndex < mChunks, NS_ERROR_INVALID_ARG);
  *_retval = BitAt(mBitmap, aIndex);
  return NS_OK;
}

NS_IMETHODIMP ovBTBitmap::SetChunkValid(PRUint32 aIndex, PRBool aValid) {
  PRBool current = PR_FALSE;
  // Also checks for Init and the index range on behalf of the writes below.
  nsresult rv = IsChunkValid(aIndex, &current);
  NS_ENSURE_SUCCESS(rv, rv);
  bool value = aValid != PR_FALSE;
  // Setting a bit to the value it has must change nothing, or mValid and the supermaps would count
  // the chunk twice.
  if (bool(current) == value) return NS_OK;
  PRUint8 bit = PRUint8(0x80u >> (aIndex & 7));
  if (value) {
    mBitmap[aIndex >> 3] |= bit;
    ++mValid;
  } else {
    mBitmap[aIndex >> 3] &= PRUint8(~bit);
    --mValid;
  }
  // The bit and mValid have changed by now. A supermap that fails ends the loop, and the ones
  // after it are not told.
  for (auto& supermap : mSupermaps) {
    rv = value ? supermap->Increment(aIndex) : supermap->Decrement(aIndex);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

nsresult ovBTBitmap::Combine(ovIBTBitmap* aBitmap, bool aAnd) {
  NS_ENSURE_TRUE(aBitmap, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(mBitmap, NS_ERROR_NOT_INITIALIZED);
  PRUint8* other = nullptr;
  PRUint32 otherLength = 0;
  // The copy of the other set must be freed on every path out of here, including the failing ones.
  nsresult rv = aBitmap->GetBytes(&other, &otherLength);
  NS_ENSURE_SUCCESS(rv, rv);
  if (otherLength != mByteLength) {
    PR_Free(other);
    NS_ENSURE_TRUE(otherLength == mByteLength, NS_ERROR_UNEXPECTED);
  }
  rv = SubtractFromAll();
  if (NS_FAILED(rv)) {
    PR_Free(other);
    return rv;
  }
  for (PRUint32 i = 0; i < mByteLength; ++i) mBitmap[i] = aAnd ? (mBitmap[i] & other[i]) : (mBitmap[i] | other[i]);
  PR_Free(other);
  Recount();
  return AddToAll();
}

NS_IMETHODIMP ovBTBitmap::And(ovIBTBitmap* aBitmap) { return Combine(aBitmap, true); }

NS_IMETHODIMP ovBTBitmap::Or(ovIBTBitmap* aBitmap) { return Combine(aBitmap, false); }

NS_IMETHODIMP ovBTBitmap::Invert() {
  NS_ENSURE_TRUE(mBitmap, NS_ERROR_NOT_INITIALIZED);
  nsresult rv = SubtractFromAll();
  NS_ENSURE_SUCCESS(rv, rv);
  for (PRUint32 i = 0; i < mByteLength; ++i) mBitmap[i] = PRUint8(~mBitmap[i]);
  // A set of 10 chunks with none valid becomes FF C0 here instead of FF FF.
  ClearSpareBits();
  Recount();
  return AddToAll();
}

NS_IMETHODIMP ovBTBitmap::Equals(ovIBTBitmap* aBitmap, PRBool* _retval) {
  NS_ENSURE_TRUE(aBitmap && _retval, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(mBitmap, NS_ERROR_NOT_INITIALIZED);
  PRUint8* other = nullptr;
  PRUint32 otherLength = 0;
  nsresult rv = aBitmap->GetBytes(&other, &otherLength);
  NS_ENSURE_SUCCESS(rv, rv);
  // The chunk count is compared as well, because sets of 10 and 12 chunks both take 2 bytes and
  // can hold the same ones.
  PRUint32 otherValid = 0, otherChunks = 0;
  aBitmap->GetNumberOfValidChunks(&otherValid);
  aBitmap->GetNumberOfChunks(&otherChunks);
  *_retval = otherChunks == mChunks && otherValid == mValid && otherLength == mByteLength &&
             memcmp(other, mBitmap, mByteLength) == 0;
  PR_Free(other);
  return NS_OK;
}

NS_IMETHODIMP ovBTBitmap::Clear() {
  NS_ENSURE_TRUE(mBitmap, NS_ERROR_NOT_INITIALIZED);
  // Nothing has to be added back afterwards, since an empty set contributes to no supermap.
  nsresult rv = SubtractFromAll();
  NS_ENSURE_SUCCESS(rv, rv);
  memset(mBitmap, 0, mByteLength);
  mValid = 0;
  return NS_OK;
}

NS_IMETHODIMP ovBTBitmap::Clone(ovIBTBitmap** _retval) {
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(mBitmap, NS_ERROR_NOT_INITIALIZED);
  nsRefPtr<ovBTBitmap> clone = new (std::nothrow) ovBTBitmap();
  NS_ENSURE_TRUE(clone, NS_ERROR_OUT_OF_MEMORY);
  // The size is rebuilt from whole chunks and may exceed the original total, but it gives the same
  // count: 4 chunks of 30 give 120 and again 4. The cast keeps the product in 64 bits. The clone
  // starts with no supermaps.
  nsresult rv = clone->Init(PRUint64(mChunks) * mChunkSize, mChunkSize);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = clone->SetBytes(mBitmap, mByteLength);
  NS_ENSURE_SUCCESS(rv, rv);
  *_retval = clone.forget().take();
  return NS_OK;
}

nsresult ovBTBitmap::DrawRandom(PRUint32* aValue) {
  NS_ENSURE_NO_OBJECT;
  nsresult rv;
  nsCOMPtr<ovIRandomGenerator> random = do_GetService(OV_RANDOMGENERATOR_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = random->Init();
  NS_ENSURE_SUCCESS(rv, rv);
  rv = random->GetRandomInt(aValue);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovBTBitmap::GetRandomValidChunk(PRUint32* _retval) {
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(mBitmap, NS_ERROR_NOT_INITIALIZED);
  // Also keeps the modulo below from dividing by zero.
  if (mValid == 0) return NS_ERROR_NOT_AVAILABLE;
  PRUint32 r = 0;
  nsresult rv = DrawRandom(&r);
  NS_ENSURE_SUCCESS(rv, rv);
  // k is the rank of the chosen chunk among the set bits. With the bytes A0 40, 10 chunks and r =
  // 5, mValid is 3 and k is 2; byte 0 takes 2 off, and the first set bit of byte 1 gives chunk 9.
  PRUint32 k = r % mValid;
  // Whole bytes are skipped by their count; spare bits of the last byte
  // are masked off so that they are never taken for chunks.
  for (PRUint32 byte = 0; byte < mByteLength; ++byte) {
    unsigned bits = mBitmap[byte];
    if (byte + 1 == mByteLength) bits &= 0xFFu << (8 - (mChunks - 8 * byte)) & 0xFFu;
    PRUint32 here = PRUint32(std::popcount(bits));
    if (k >= here) {
      k -= here;
      continue;
    }
    for (PRUint32 bit = 0; bit < 8; ++bit) {
      if (!(bits & (0x80u >> bit))) continue;
      if (k == 0) {
        *_retval = byte * 8 + bit;
        return NS_OK;
      }
      --k;
    }
  }
  // Reached only if mValid is larger than the number of set bits.
  NS_ENSURE_TRUE(false, NS_ERROR_UNEXPECTED);
  return NS_ERROR_UNEXPECTED;
}

NS_IMETHODIMP ovBTBitmap::RegisterSupermap(ovIBTSupermap* aSupermap) {
  NS_ENSURE_TRUE(aSupermap, NS_ERROR_INVALID_ARG);
  PRUint32 size = 0;
  nsresult rv = aSupermap->GetSize(&size);
  NS_ENSURE_SUCCESS(rv, rv);
  if (size != mChunks) return NS_ERROR_NOT_AVAILABLE;
  // A second registration would count each chunk of this set twice.
  for (auto& supermap : mSupermaps) NS_ENSURE_TRUE(supermap != aSupermap, OV_ERROR_BT_ALREADY_REGISTERED);
  // The supermap is told before the list grows, so the registration is taken back if the list
  // cannot grow.
  rv = aSupermap->RegisterBitmap();
  NS_ENSURE_SUCCESS(rv, rv);
  try {
    mSupermaps.emplace_back(aSupermap);
  } catch (const std::bad_alloc&) {
    aSupermap->UnregisterBitmap();
    NS_ENSURE_TRUE(false, NS_ERROR_OUT_OF_MEMORY);
  }
  // Before Init there are no bits to add, and the registration alone is a success.
  if (!mBitmap) return NS_OK;
  rv = AddTo(aSupermap);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovBTBitmap::UnregisterSupermap(ovIBTSupermap* aSupermap) {
  NS_ENSURE_TRUE(aSupermap, NS_ERROR_INVALID_ARG);
  auto found = std::find(mSupermaps.begin(), mSupermaps.end(), aSupermap);
  NS_ENSURE_TRUE(found != mSupermaps.end(), OV_ERROR_BT_NOT_REGISTERED);
  // Comes before the entry is erased, so a failed subtraction leaves the supermap registered.
  nsresult rv = mBitmap ? SubtractFrom(aSupermap) : NS_OK;
  NS_ENSURE_SUCCESS(rv, rv);
  // The list may hold the last reference, and the supermap is still called after the erase.
  nsCOMPtr<ovIBTSupermap> keep = aSupermap;
  mSupermaps.erase(found);
  rv = keep->UnregisterBitmap();
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovBTBitmap::UnregisterAllSupermaps() {
  // Each successful pass removes the front entry, which ends the loop; the first error stops it.
  while (!mSupermaps.empty()) {
    nsCOMPtr<ovIBTSupermap> first = mSupermaps.front();
    nsresult rv = UnregisterSupermap(first);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}
