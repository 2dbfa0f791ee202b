/*
 * Adds up one torrent description and tests it against fixed limits. SetPieceLength and AddFile
 * gather the numbers that Finish compares with the hash length, so Finish comes last;
 * CheckComponent keeps no state and can run at any point.
 */
#include "bittorrent/src/ovBTMetainfoCheck.h"

#include "ovBTErrors.h"
#include "ovLog.h"

#define OV_LOG_MODULE "bittorrent"

nsresult ovBTMetainfoCheck::SetPieceLength(PRInt64 aPieceLength) {
  NS_ENSURE_TRUE(aPieceLength >= 1 && aPieceLength <= kMaxPieceLength, OV_ERROR_BT_BAD_DATA);
  mPieceLength = aPieceLength;
  return NS_OK;
}

nsresult ovBTMetainfoCheck::AddFile(PRInt64 aLength) {
  NS_ENSURE_TRUE(aLength >= 0, OV_ERROR_BT_BAD_DATA);
  // Compared by subtraction so that the sum itself cannot overflow; mTotal is never negative.
  NS_ENSURE_TRUE(aLength <= PR_INT64_MAX - mTotal, OV_ERROR_BT_BAD_DATA);
  NS_ENSURE_TRUE(mFiles < PR_UINT32_MAX, OV_ERROR_BT_BAD_DATA);
  mTotal += aLength;
  ++mFiles;
  return NS_OK;
}

nsresult ovBTMetainfoCheck::CheckComponent(const nsACString& aComponent) {
  PRUint32 n = aComponent.Length();
  const char* text = aComponent.BeginReading();
  NS_ENSURE_TRUE(n > 0, OV_ERROR_BT_BAD_DATA);
  NS_ENSURE_TRUE(!(n == 1 && text[0] == '.') && !(n == 2 && text[0] == '.' && text[1] == '.'), OV_ERROR_BT_BAD_DATA);
  for (PRUint32 i = 0; i < n; ++i) {
    // Unsigned, so bytes from 0x80 up, as in UTF-8 names, pass the 0x20 test.
    unsigned char c = static_cast<unsigned char>(text[i]);
    NS_ENSURE_TRUE(c != '/' && c != '\\' && c >= 0x20 && c != 0x7F, OV_ERROR_BT_BAD_DATA);
  }
  return NS_OK;
}

PRUint64 ovBTMetainfoCheck::Pieces() const {
  if (mPieceLength <= 0) return 0;
  PRUint64 total = PRUint64(mTotal);
  PRUint64 length = PRUint64(mPieceLength);
  // Rounds up for a short last piece: 100 bytes in pieces of 40 give 2 + 1 = 3.
  return total / length + (total % length ? 1 : 0);
}

nsresult ovBTMetainfoCheck::Finish(PRUint64 aPieceHashBytes) {
  NS_ENSURE_TRUE(mPieceLength > 0, OV_ERROR_BT_BAD_DATA);
  NS_ENSURE_TRUE(mFiles > 0, OV_ERROR_BT_BAD_DATA);
  NS_ENSURE_TRUE(mTotal > 0, OV_ERROR_BT_BAD_DATA);
  PRUint64 pieces = Pieces();
  NS_ENSURE_TRUE(pieces <= kMaxPieces, OV_ERROR_BT_BAD_DATA);
  NS_ENSURE_TRUE(aPieceHashBytes == pieces * OV_BT_HASH_LEN, OV_ERROR_BT_BAD_DATA);
  return NS_OK;
}
