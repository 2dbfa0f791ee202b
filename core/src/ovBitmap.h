// A lock-guarded array of bits with a running count of the set bits, in
// BitTorrent bitfield order. Storage grows in powers of two from 32 bytes
// and never shrinks.
#ifndef OV_CORE_SRC_OVBITMAP_H_
#define OV_CORE_SRC_OVBITMAP_H_

#include "core/src/ovLocks.h"

#include <vector>

#include "ovIBitmap.h"

class ovBitmap final : public ovIBitmap {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIBITMAP

  ovBitmap() = default;

  static PRUint32 ByteLength(PRUint32 aBits) { return aBits / 8 + (aBits % 8 ? 1 : 0); }
  static PRUint32 CapacityFor(PRUint32 aBits);

 private:
  ~ovBitmap();

  // The other bitmap's size and bytes, read through its own operations.
  static nsresult ReadOther(ovIBitmap* aOther, PRUint32* aSize, std::vector<PRUint8>* aBytes);
  nsresult Combine(ovIBitmap* aOther, bool aAnd);
  void Recount() OV_REQUIRES(mLock);
  bool Bit(PRUint32 aIndex) const OV_REQUIRES(mLock) {
    return (mStorage[aIndex / 8] & (0x80u >> (aIndex % 8))) != 0;
  }
  void SetBitTo(PRUint32 aIndex, bool aValue) OV_REQUIRES(mLock);

  ovMutex mLock;
  bool mInitialized = false;
  PRUint32 mSize OV_GUARDED_BY(mLock) = 0;
  PRUint32 mSetCount OV_GUARDED_BY(mLock) = 0;
  std::vector<PRUint8> mStorage OV_GUARDED_BY(mLock);  // its size is the capacity
};

#endif  // OV_CORE_SRC_OVBITMAP_H_
