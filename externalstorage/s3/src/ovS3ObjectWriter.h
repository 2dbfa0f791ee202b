// Where the decrypted bytes of a downloaded object go: an output stream
// over the file's data cache that takes the plain bytes in order from the
// first, hashes every piece as its bytes pass (SHA-1, against the File's
// piece table) and writes into the cache only the ranges this download
// claimed. A piece is marked present (validated) in the validity map, over
// its claimed part, only once all of it passed, its digest matched and its
// bytes reached the cache; until then its claimed bytes stay claimed, so
// that a download ended early leaves nothing present that was not written
// and checked. A piece whose digest differs fails the write with
// NS_ERROR_FILE_CORRUPTED, writes no more and marks nothing of it; so do
// bytes beyond the plain length.
//
// One thread at a time (the downloader's); the map is changed under its
// lock wrapper. Close closes the cache stream.
#ifndef OV_EXTERNALSTORAGE_S3_SRC_OVS3OBJECTWRITER_H_
#define OV_EXTERNALSTORAGE_S3_SRC_OVS3OBJECTWRITER_H_

#include <string>
#include <vector>

#include "externalstorage/s3/src/ovS3PieceTable.h"
#include "nsCOMPtr.h"
#include "nsIOutputStream.h"
#include "ovIDataValidity.h"
#include "ovIHashUtil.h"

class ovS3ObjectWriter final : public nsIOutputStream {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIOUTPUTSTREAM

  struct Range {
    PRUint64 mOffset;
    PRUint64 mLength;
  };

  ovS3ObjectWriter() = default;

  // aCache: a seekable stream on the cache's data; aClaims: sorted,
  // disjoint ranges inside [0, aPlainLength); aPieces must cover
  // aPlainLength.
  nsresult Init(nsIOutputStream* aCache, ovIDataValidity* aMap, PRUint64 aPlainLength, const ovS3PieceTable& aPieces,
                std::vector<Range> aClaims);

  // Plain bytes taken so far.
  PRUint64 Position() const { return mPosition; }
  // Plain bytes that reached the cache.
  PRUint64 Written() const { return mWritten; }
  // Bytes marked present.
  PRUint64 Validated() const { return mValidated; }
  // Whether a piece failed its digest (or more came than the plain length).
  bool Corrupt() const { return mCorrupt; }

 private:
  ~ovS3ObjectWriter() override = default;

  nsresult WriteClaimed(PRUint64 aOffset, const char* aBytes, PRUint64 aLength);
  nsresult FinishPiece(PRUint64 aIndex, PRUint64 aStart, PRUint64 aEnd);

  nsCOMPtr<nsIOutputStream> mCache;
  nsCOMPtr<ovIDataValidity> mMap;
  nsCOMPtr<ovIHashUtil> mHasher;
  ovS3PieceTable mPieces;
  std::vector<Range> mClaims;
  PRUint64 mPlainLength = 0;
  PRUint64 mPosition = 0;
  // Where the cache stream stands; all ones when unknown.
  PRUint64 mCachePosition = ~PRUint64(0);
  PRUint64 mWritten = 0;
  PRUint64 mValidated = 0;
  bool mCorrupt = false;
  bool mClosed = false;
};

#endif  // OV_EXTERNALSTORAGE_S3_SRC_OVS3OBJECTWRITER_H_
