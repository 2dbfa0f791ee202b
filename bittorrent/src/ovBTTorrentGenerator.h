// The torrent generator (see ovIBTTorrentGenerator.h). Each piece is filled
// until it is full or the input ends, so a stream that hands out fewer
// bytes than asked cannot shift the later hashes; the piece size comes
// from the file's 64-bit length; pieces are hashed with libcrypto's SHA-1.
// No state, no lock: Generate may run on any thread that may write the
// resource.
#ifndef OV_BITTORRENT_SRC_OVBTTORRENTGENERATOR_H_
#define OV_BITTORRENT_SRC_OVBTTORRENTGENERATOR_H_

#include "nsError.h"
#include "ovIBTTorrentGenerator.h"

class nsIInputStream;
class nsIOutputStream;

class ovBTTorrentGenerator final : public ovIBTTorrentGenerator {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIBTTORRENTGENERATOR

  ovBTTorrentGenerator() = default;

  static constexpr PRUint32 kMinPieceSize = 131072;
  static constexpr PRUint32 kMaxPieceSize = 2097152;
  // The smallest power of two above aLength / 2048, within
  // [kMinPieceSize, kMaxPieceSize].
  static PRUint32 PieceSize(PRUint64 aLength);
  // Writes aResource's "TorrentInfo" from aInput, read from its start to
  // its end; aLength (the file's size) picks the piece size. Properties set
  // before a failure stay set.
  static nsresult Generate(ovIResource* aResource, nsIInputStream* aInput, PRUint64 aLength);
  // The SHA-1 of each aPieceSize bytes of aInput (the last piece holds the
  // rest) into aDigests, 20 bytes each; aTotal: the bytes read.
  static nsresult HashPieces(nsIInputStream* aInput, PRUint32 aPieceSize, nsIOutputStream* aDigests,
                             PRUint64* aTotal);

 private:
  ~ovBTTorrentGenerator() = default;
};

#endif  // OV_BITTORRENT_SRC_OVBTTORRENTGENERATOR_H_
