/*
 * Loads a File's piece size and joined piece hashes and gives them out only as a matching pair.
 * Read fills a local table and has Covers test it against the data length before moving it into
 * the caller's result. A failed Read therefore leaves that result as it was.
 */
#include "externalstorage/s3/src/ovS3PieceTable.h"

#include "nsCOMPtr.h"
#include "nsIInputStream.h"
#include "nsString.h"
#include "ovExternalStorageErrors.h"
#include "ovIBinaryStorage.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovLog.h"

#define OV_LOG_MODULE "extstorage"

bool ovS3PieceTable::Covers(PRUint64 aLength) const {
  if (mPieceSize == 0 || mHashes.size() % kHashLength != 0) return false;
  // Rounds up without adding to aLength first, so a huge length cannot overflow. With 100 bytes
  // and pieces of 40 this is 2 + 1 = 3, which needs 60 bytes of hashes.
  const PRUint64 pieces = aLength / mPieceSize + (aLength % mPieceSize ? 1 : 0);
  return pieces == PieceCount();
}

nsresult ovS3PieceTable::Read(ovIResource* aFile, PRUint64 aLength, ovS3PieceTable* aResult) {
  NS_ENSURE_TRUE(aFile && aResult, NS_ERROR_NULL_POINTER);
  nsCOMPtr<ovIResource> info;
  nsresult rv = aFile->GetChild(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentInfo"),
                                getter_AddRefs(info));
  if (NS_FAILED(rv) || !info) return NS_ERROR_NOT_AVAILABLE;
  PRBool has = PR_FALSE;
  rv = info->HasProperty(NS_LITERAL_CSTRING("ChunkSize"), &has);
  if (NS_FAILED(rv) || !has) return NS_ERROR_NOT_AVAILABLE;
  PRInt64 pieceSize = 0;
  rv = info->GetInt64Property(NS_LITERAL_CSTRING("ChunkSize"), &pieceSize);
  if (NS_FAILED(rv) || pieceSize <= 0) return NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<ovIBinaryStorage> hashes;
  rv = info->GetBinaryProperty(NS_LITERAL_CSTRING("ChunkHashes"), getter_AddRefs(hashes));
  if (NS_FAILED(rv) || !hashes) return NS_ERROR_NOT_AVAILABLE;
  PRUint32 length = 0;
  rv = hashes->GetLength(&length);
  // Because an empty hash text stops here, a File of length 0 cannot get a table from Read.
  if (NS_FAILED(rv) || length == 0) return NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<nsIInputStream> in;
  rv = hashes->NewInputStream(0, getter_AddRefs(in));
  NS_ENSURE_SUCCESS(rv, rv);
  std::string bytes(length, '\0');
  PRUint32 got = 0;
  // One Read may return fewer bytes than asked for. A stream that ends early leaves the loop and
  // fails the length check below.
  while (got < length) {
    PRUint32 n = 0;
    rv = in->Read(bytes.data() + got, length - got, &n);
    NS_ENSURE_SUCCESS(rv, rv);
    if (n == 0) break;
    got += n;
  }
  NS_ENSURE_TRUE(got == length, NS_ERROR_UNEXPECTED);
  ovS3PieceTable table;
  table.mPieceSize = PRUint64(pieceSize);
  table.mHashes = std::move(bytes);
  if (!table.Covers(aLength)) return OV_ERROR_EXTSTORAGE_CORRUPT;
  *aResult = std::move(table);
  return NS_OK;
}
