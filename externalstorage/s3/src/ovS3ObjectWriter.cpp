/*
 * Splits each incoming buffer at piece boundaries and drives two consumers from one running
 * position: the hasher, which sees every byte, and the cache stream, which gets just the claimed
 * ones. Init must succeed before any write. Write hands each slice to WriteClaimed and calls
 * FinishPiece when the position lands on a piece end; FinishPiece compares the digest and then
 * updates the validity map. The corrupt flag, once set, fails later non-empty or empty writes
 * alike.
 */
#include "externalstorage/s3/src/ovS3ObjectWriter.h"

#include <algorithm>
#include <cstring>

#include "nsComponentManagerUtils.h"
#include "nsISeekableStream.h"
#include "ovExternalStorageErrors.h"
#include "ovLog.h"

#define OV_LOG_MODULE "extstorage"

NS_IMPL_THREADSAFE_ISUPPORTS1(ovS3ObjectWriter, nsIOutputStream)

nsresult ovS3ObjectWriter::Init(nsIOutputStream* aCache, ovIDataValidity* aMap, PRUint64 aPlainLength,
                                const ovS3PieceTable& aPieces, std::vector<Range> aClaims) {
  // A set mCache is the mark of an initialised writer. Members are assigned after the last check,
  // so a failed Init leaves the object as it was.
  NS_ENSURE_TRUE(!mCache, NS_ERROR_ALREADY_INITIALIZED);
  NS_ENSURE_TRUE_LOGGED(aCache, "cache", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aMap, "map", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE(aPieces.Covers(aPlainLength), OV_ERROR_EXTSTORAGE_CORRUPT);
  // Holds the end of the previous claim. With a plain length of 20, claims 0-10 and 10-20 pass
  // because they only touch, while 0-10 followed by 5-15 is refused. The early breaks in the later
  // loops depend on this order.
  PRUint64 end = 0;
  for (const Range& claim : aClaims) {
    NS_ENSURE_TRUE(claim.mLength > 0 && claim.mOffset >= end && claim.mOffset + claim.mLength <= aPlainLength,
                   NS_ERROR_INVALID_ARG);
    end = claim.mOffset + claim.mLength;
  }
  nsresult rv;
  nsCOMPtr<ovIHashUtil> hasher = do_CreateInstance(OV_HASHUTIL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 digestLength = 0;
  rv = hasher->Init(OV_HASH_SHA1, &digestLength);
  NS_ENSURE_SUCCESS(rv, rv);
  // FinishPiece receives the digest in a buffer of exactly this size, so another length must be
  // refused here.
  NS_ENSURE_TRUE(digestLength == ovS3PieceTable::kHashLength, NS_ERROR_UNEXPECTED);
  mCache = aCache;
  mMap = aMap;
  mHasher = hasher;
  mPieces = aPieces;
  mClaims = std::move(aClaims);
  mPlainLength = aPlainLength;
  return NS_OK;
}

// Clips every claim to the bytes given. For offset 100, length 50 and claims 90-110 and 130-200,
// it writes 100-110, seeks over the gap, then writes 130-150 starting at aBytes + 30.
nsresult ovS3ObjectWriter::WriteClaimed(PRUint64 aOffset, const char* aBytes, PRUint64 aLength) {
  const PRUint64 end = aOffset + aLength;
  for (const Range& claim : mClaims) {
    const PRUint64 from = std::max(aOffset, claim.mOffset);
    const PRUint64 to = std::min(end, claim.mOffset + claim.mLength);
    if (claim.mOffset >= end) break;
    if (from >= to) continue;
    // Contiguous writes need no seek. The initial all-ones position forces one before the first
    // claimed byte.
    if (mCachePosition != from) {
      nsresult rv;
      nsCOMPtr<nsISeekableStream> seekable = do_QueryInterface(mCache, &rv);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = seekable->Seek(nsISeekableStream::NS_SEEK_SET, PRInt64(from));
      NS_ENSURE_SUCCESS(rv, rv);
      mCachePosition = from;
    }
    const char* bytes = aBytes + (from - aOffset);
    PRUint64 left = to - from;
    while (left > 0) {
      PRUint32 wrote = 0;
      nsresult rv = mCache->Write(bytes, PRUint32(std::min<PRUint64>(left, 1u << 20)), &wrote);
      NS_ENSURE_SUCCESS(rv, rv);
      // A successful write of zero bytes would otherwise keep this loop running forever.
      NS_ENSURE_TRUE(wrote > 0, NS_ERROR_FAILURE);
      bytes += wrote;
      left -= wrote;
      mCachePosition += wrote;
      mWritten += wrote;
    }
  }
  return NS_OK;
}

nsresult ovS3ObjectWriter::FinishPiece(PRUint64 aIndex, PRUint64 aStart, PRUint64 aEnd) {
  PRUint8 digest[ovS3PieceTable::kHashLength];
  nsresult rv = mHasher->Finish(digest);
  NS_ENSURE_SUCCESS(rv, rv);
  // The hasher is shared by all pieces, so it has to start afresh before the next one.
  rv = mHasher->Reset();
  NS_ENSURE_SUCCESS(rv, rv);
  // Digests lie back to back in piece order: with 20-byte SHA-1 digests, piece 2 begins at byte
  // 40.
  if (memcmp(digest, mPieces.mHashes.data() + aIndex * ovS3PieceTable::kHashLength, sizeof digest) != 0) {
    mCorrupt = true;
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Piece %llu (bytes %llu-%llu) does not match its hash",
                 static_cast<unsigned long long>(aIndex), static_cast<unsigned long long>(aStart),
                 static_cast<unsigned long long>(aEnd - 1));
    return NS_ERROR_FILE_CORRUPTED;
  }
  // Present only once its bytes are on their way to the file, not held.
  rv = mCache->Flush();
  NS_ENSURE_SUCCESS(rv, rv);
  // Held until the function returns, so the marks for all claims in this piece are set under one
  // lock.
  nsCOMPtr<nsISupports> mapLock;
  rv = mMap->GetLockWrapper(getter_AddRefs(mapLock));
  NS_ENSURE_SUCCESS(rv, rv);
  for (const Range& claim : mClaims) {
    const PRUint64 from = std::max(aStart, claim.mOffset);
    const PRUint64 to = std::min(aEnd, claim.mOffset + claim.mLength);
    if (claim.mOffset >= aEnd) break;
    if (from >= to) continue;
    rv = mMap->SetState(0, 0, from, to - from, ovIDataValidity::STATE_VALIDATED);
    NS_ENSURE_SUCCESS(rv, rv);
    mValidated += to - from;
  }
  return NS_OK;
}

NS_IMETHODIMP ovS3ObjectWriter::Write(const char* aBuf, PRUint32 aCount, PRUint32* aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_INVALID_ARG);
  *aResult = 0;
  NS_ENSURE_TRUE(mCache && !mClosed, NS_ERROR_NOT_INITIALIZED);
  if (mCorrupt) return NS_ERROR_FILE_CORRUPTED;
  if (aCount == 0) return NS_OK;
  NS_ENSURE_TRUE(aBuf, NS_ERROR_NULL_POINTER);
  // The position never passes the plain length, so the subtraction cannot wrap. An oversized
  // buffer is refused whole, including the part that would have fitted.
  if (aCount > mPlainLength - mPosition) {
    mCorrupt = true;
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "More plain bytes than the object's %llu",
                 static_cast<unsigned long long>(mPlainLength));
    return NS_ERROR_FILE_CORRUPTED;
  }
  const PRUint64 pieceSize = mPieces.mPieceSize;
  // With pieces of 100, a plain length of 250, position 80 and 150 bytes given, the slices are 20,
  // 100 and 30. The first two complete pieces 0 and 1; the last leaves piece 2 open at 230, since
  // it ends at 250.
  while (aCount > 0) {
    const PRUint64 index = mPosition / pieceSize;
    const PRUint64 pieceStart = index * pieceSize;
    const PRUint64 pieceEnd = std::min(pieceStart + pieceSize, mPlainLength);
    const PRUint32 take = PRUint32(std::min<PRUint64>(aCount, pieceEnd - mPosition));
    nsresult rv = mHasher->Update(reinterpret_cast<const PRUint8*>(aBuf), take);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = WriteClaimed(mPosition, aBuf, take);
    NS_ENSURE_SUCCESS(rv, rv);
    mPosition += take;
    aBuf += take;
    aCount -= take;
    *aResult += take;
    if (mPosition == pieceEnd) {
      rv = FinishPiece(index, pieceStart, pieceEnd);
      if (NS_FAILED(rv)) {
        *aResult = 0;
        return rv;
      }
    }
  }
  return NS_OK;
}

// Does not finish a piece still in progress, so its claimed bytes remain unmarked. Closing twice,
// or before Init, succeeds and does nothing.
NS_IMETHODIMP ovS3ObjectWriter::Close() {
  if (mClosed || !mCache) return NS_OK;
  mClosed = true;
  return mCache->Close();
}

NS_IMETHODIMP ovS3ObjectWriter::Flush() {
  NS_ENSURE_TRUE(mCache && !mClosed, NS_ERROR_NOT_INITIALIZED);
  return mCache->Flush();
}

// Bytes can enter through Write alone, where they are hashed and counted.
NS_IMETHODIMP ovS3ObjectWriter::WriteFrom(nsIInputStream*, PRUint32, PRUint32*) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMETHODIMP ovS3ObjectWriter::WriteSegments(nsReadSegmentFun, void*, PRUint32, PRUint32*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP ovS3ObjectWriter::IsNonBlocking(PRBool* aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_INVALID_ARG);
  *aResult = PR_FALSE;
  return NS_OK;
}
