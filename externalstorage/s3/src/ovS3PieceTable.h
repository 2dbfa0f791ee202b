// The pieces a shared File's data is checked by: its TorrentInfo's
// "ChunkSize" and "ChunkHashes" (the SHA-1 of every piece, in order, 20
// bytes each), written by the share's hashing step. The object store
// gives no integrity of its own, so a download from it is taken piece by
// piece against these.
//
// Read answers NS_ERROR_NOT_AVAILABLE for a File without them (or with a
// piece size that is not positive) and OV_ERROR_EXTSTORAGE_CORRUPT when
// their count does not cover aLength bytes. Plain data; any thread.
#ifndef OV_EXTERNALSTORAGE_S3_SRC_OVS3PIECETABLE_H_
#define OV_EXTERNALSTORAGE_S3_SRC_OVS3PIECETABLE_H_

#include <string>

#include "nscore.h"
#include "nsError.h"

class ovIResource;

struct ovS3PieceTable {
  static constexpr PRUint32 kHashLength = 20;

  PRUint64 mPieceSize = 0;
  std::string mHashes;

  PRUint64 PieceCount() const { return mHashes.size() / kHashLength; }
  // Whether the table covers exactly aLength bytes.
  bool Covers(PRUint64 aLength) const;

  // aLength: the File's data length ("Size").
  static nsresult Read(ovIResource* aFile, PRUint64 aLength, ovS3PieceTable* aResult);
};

#endif  // OV_EXTERNALSTORAGE_S3_SRC_OVS3PIECETABLE_H_
