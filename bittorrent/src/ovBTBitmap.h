// A torrent's chunk set in the peer wire's bitfield form (see
// ovIBTBitmap.h), passing every change of a bit on to the supermaps it is
// registered with.
#ifndef OV_BITTORRENT_SRC_OVBTBITMAP_H_
#define OV_BITTORRENT_SRC_OVBTBITMAP_H_

#include <vector>

#include "nsCOMPtr.h"
#include "ovIBTBitmap.h"
#include "ovIBTSupermap.h"

class ovBTBitmap final : public ovIBTBitmap {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIBTBITMAP

  ovBTBitmap() = default;

  // The bytes in place for the engine's own loops (null before Init).
  const PRUint8* Bytes() const { return mBitmap; }
  PRUint32 ByteLength() const { return mByteLength; }

  // One draw of the shared random generator, seeded once per process.
  static nsresult DrawRandom(PRUint32* aValue);

 private:
  ~ovBTBitmap();

  // The supermaps' side of a change of many bits.
  nsresult AddTo(ovIBTSupermap* aSupermap);
  nsresult SubtractFrom(ovIBTSupermap* aSupermap);
  nsresult AddToAll();
  nsresult SubtractFromAll();
  void Recount();
  void ClearSpareBits();
  nsresult Combine(ovIBTBitmap* aBitmap, bool aAnd);

  PRUint32 mChunks = 0;
  PRUint32 mValid = 0;
  PRUint32 mChunkSize = 0;
  PRUint8* mBitmap = nullptr;
  PRUint32 mByteLength = 0;
  std::vector<nsCOMPtr<ovIBTSupermap>> mSupermaps;
};

#endif  // OV_BITTORRENT_SRC_OVBTBITMAP_H_
