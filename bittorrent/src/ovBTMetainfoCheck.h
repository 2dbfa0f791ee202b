// The limits every torrent description must meet before the engine makes
// anything of it, whether it comes from a .torrent file or from a
// resource's TorrentInfo received from a peer: the sizes that bitmaps,
// maps and piece tables are made from, and the names that become paths.
// A description that fails is refused whole (OV_ERROR_BT_BAD_DATA).
//
// Feed the piece length, every file's length and path components, then
// the piece-hash length; nothing here allocates in proportion to what
// the description claims. Any thread; one object per description.
#ifndef OV_BITTORRENT_SRC_OVBTMETAINFOCHECK_H_
#define OV_BITTORRENT_SRC_OVBTMETAINFOCHECK_H_

#include "nsString.h"
#include "nscore.h"

class ovBTMetainfoCheck {
 public:
  static constexpr PRInt64 kMaxPieceLength = PRInt64(64) << 20;
  static constexpr PRUint64 kMaxPieces = PRUint64(1) << 21;

  // 1 byte to 64 MiB.
  nsresult SetPieceLength(PRInt64 aPieceLength);
  // At least 0; the total must stay within 64 bits.
  nsresult AddFile(PRInt64 aLength);
  // Not empty, not "." or "..", no "/", "\", NUL or other control
  // character.
  static nsresult CheckComponent(const nsACString& aComponent);
  // After every file: at least one file, a total above 0, at most 2^21
  // pieces, and exactly 20 bytes of hash per piece.
  nsresult Finish(PRUint64 aPieceHashBytes);

  PRInt64 TotalSize() const { return mTotal; }
  PRUint64 Pieces() const;

 private:
  PRInt64 mPieceLength = 0;
  PRInt64 mTotal = 0;
  PRUint32 mFiles = 0;
};

#endif  // OV_BITTORRENT_SRC_OVBTMETAINFOCHECK_H_
