// Per chunk of a torrent, how many of the bitmaps registered with it have
// that chunk (8-bit counts: at most 255 bitmaps, 255 per chunk). Only
// bitmaps change the counts (RegisterBitmap, UnregisterBitmap, Increment,
// Decrement); their owner asks GetRarestChunk and GetAvailability.
//
// GetRarestChunk answers, at random among equals, a chunk that aBitmap
// has, that some registered bitmap has, and whose count is the smallest
// among such; none: NS_ERROR_NOT_AVAILABLE; a bitmap of another chunk
// count: NS_ERROR_UNEXPECTED. GetAvailability is 1000 × the rarest count
// plus the thousandths of chunks more available than that.
//
// No lock: used by one thread at a time with its bitmaps.
#ifndef OV_INCLUDE_OVIBTSUPERMAP_H_
#define OV_INCLUDE_OVIBTSUPERMAP_H_

#include "nsISupports.h"

class ovIBTBitmap;

#define OV_IBTSUPERMAP_IID \
  { 0x8ae0d356, 0xf424, 0x478a, { 0xa1, 0xd6, 0xff, 0xe4, 0x97, 0xae, 0x9f, 0x7e } }

class ovIBTSupermap : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IBTSUPERMAP_IID)

  NS_IMETHOD GetNumOfRegisteredBitmaps(PRUint8* aNumOfRegisteredBitmaps) = 0;
  NS_IMETHOD GetSize(PRUint32* aSize) = 0;
  NS_IMETHOD Init(PRUint32 aSize) = 0;
  NS_IMETHOD RegisterBitmap() = 0;
  NS_IMETHOD UnregisterBitmap() = 0;
  NS_IMETHOD Increment(PRUint32 aIndex) = 0;
  NS_IMETHOD Decrement(PRUint32 aIndex) = 0;
  NS_IMETHOD GetChunkCount(PRUint32 aIndex, PRUint8* _retval) = 0;
  NS_IMETHOD GetRarestChunk(ovIBTBitmap* aBitmap, PRUint32* _retval) = 0;
  NS_IMETHOD GetAvailability(PRUint32* aAvailability) = 0;
};

#define OV_DECL_OVIBTSUPERMAP                                                 \
  NS_IMETHOD GetNumOfRegisteredBitmaps(PRUint8* aNumOfRegisteredBitmaps) override; \
  NS_IMETHOD GetSize(PRUint32* aSize) override;                               \
  NS_IMETHOD Init(PRUint32 aSize) override;                                   \
  NS_IMETHOD RegisterBitmap() override;                                       \
  NS_IMETHOD UnregisterBitmap() override;                                     \
  NS_IMETHOD Increment(PRUint32 aIndex) override;                             \
  NS_IMETHOD Decrement(PRUint32 aIndex) override;                             \
  NS_IMETHOD GetChunkCount(PRUint32 aIndex, PRUint8* _retval) override;       \
  NS_IMETHOD GetRarestChunk(ovIBTBitmap* aBitmap, PRUint32* _retval) override; \
  NS_IMETHOD GetAvailability(PRUint32* aAvailability) override;

#endif  // OV_INCLUDE_OVIBTSUPERMAP_H_
