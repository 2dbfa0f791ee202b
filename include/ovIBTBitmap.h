// The set of a torrent's chunks that have some property (a peer has them,
// they are free, present, wanted), in the bitfield byte form of the peer
// wire: ceil(n / 8) bytes, chunk i at bit 0x80 >> (i % 8) of byte i / 8.
// Spare bits after chunk n − 1 are 0 in every bitfield built here; bytes
// taken in with SetBytes are kept as given, spare bits included, but
// spare bits never count as chunks.
//
// Each registered supermap counts this bitmap's set chunks once; every
// change of a bit is passed on to all of them. Init once, before any
// supermap is registered. GetBytes' block belongs to the caller (PR_Free).
//
// No lock: a bitmap and the supermaps it is registered with are used by
// one thread at a time, which their owner arranges.
#ifndef OV_INCLUDE_OVIBTBITMAP_H_
#define OV_INCLUDE_OVIBTBITMAP_H_

#include "nsISupports.h"

class ovIBTSupermap;
class ovIDataValidity;

#define OV_IBTBITMAP_IID \
  { 0x86410a61, 0x2f8a, 0x48f4, { 0x82, 0xb8, 0x9f, 0x83, 0x5f, 0x2a, 0x12, 0xb4 } }

class ovIBTBitmap : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IBTBITMAP_IID)

  NS_IMETHOD GetNumberOfChunks(PRUint32* aNumberOfChunks) = 0;
  NS_IMETHOD GetNumberOfValidChunks(PRUint32* aNumberOfValidChunks) = 0;
  NS_IMETHOD GetChunkSize(PRUint32* aChunkSize) = 0;
  NS_IMETHOD GetIsAllValid(PRBool* aIsAllValid) = 0;
  // n = ceil(total / chunk size) chunks, all clear; 0 chunks is
  // NS_ERROR_UNEXPECTED.
  NS_IMETHOD Init(PRUint64 aTotalSize, PRUint32 aChunkSize) = 0;
  // Sets exactly the chunks whose piece of aValidity is in aState.
  NS_IMETHOD InitFromValidity(ovIDataValidity* aValidity, PRUint32 aState) = 0;
  NS_IMETHOD SetBytes(const PRUint8* aData, PRUint32 aDataLen) = 0;
  NS_IMETHOD GetBytes(PRUint8** aData, PRUint32* aDataLen) = 0;
  NS_IMETHOD IsChunkValid(PRUint32 aIndex, PRBool* _retval) = 0;
  NS_IMETHOD SetChunkValid(PRUint32 aIndex, PRBool aValid) = 0;
  NS_IMETHOD And(ovIBTBitmap* aBitmap) = 0;
  NS_IMETHOD Or(ovIBTBitmap* aBitmap) = 0;
  NS_IMETHOD Invert() = 0;
  NS_IMETHOD Equals(ovIBTBitmap* aBitmap, PRBool* _retval) = 0;
  NS_IMETHOD Clear() = 0;
  // Same bits and counts, registered with no supermap.
  NS_IMETHOD Clone(ovIBTBitmap** _retval) = 0;
  // A set chunk drawn at random; none set: NS_ERROR_NOT_AVAILABLE.
  NS_IMETHOD GetRandomValidChunk(PRUint32* _retval) = 0;
  NS_IMETHOD RegisterSupermap(ovIBTSupermap* aSupermap) = 0;
  NS_IMETHOD UnregisterSupermap(ovIBTSupermap* aSupermap) = 0;
  NS_IMETHOD UnregisterAllSupermaps() = 0;
};

#define OV_DECL_OVIBTBITMAP                                                           \
  NS_IMETHOD GetNumberOfChunks(PRUint32* aNumberOfChunks) override;                   \
  NS_IMETHOD GetNumberOfValidChunks(PRUint32* aNumberOfValidChunks) override;         \
  NS_IMETHOD GetChunkSize(PRUint32* aChunkSize) override;                             \
  NS_IMETHOD GetIsAllValid(PRBool* aIsAllValid) override;                             \
  NS_IMETHOD Init(PRUint64 aTotalSize, PRUint32 aChunkSize) override;                 \
  NS_IMETHOD InitFromValidity(ovIDataValidity* aValidity, PRUint32 aState) override;  \
  NS_IMETHOD SetBytes(const PRUint8* aData, PRUint32 aDataLen) override;              \
  NS_IMETHOD GetBytes(PRUint8** aData, PRUint32* aDataLen) override;                  \
  NS_IMETHOD IsChunkValid(PRUint32 aIndex, PRBool* _retval) override;                 \
  NS_IMETHOD SetChunkValid(PRUint32 aIndex, PRBool aValid) override;                  \
  NS_IMETHOD And(ovIBTBitmap* aBitmap) override;                                      \
  NS_IMETHOD Or(ovIBTBitmap* aBitmap) override;                                       \
  NS_IMETHOD Invert() override;                                                       \
  NS_IMETHOD Equals(ovIBTBitmap* aBitmap, PRBool* _retval) override;                  \
  NS_IMETHOD Clear() override;                                                        \
  NS_IMETHOD Clone(ovIBTBitmap** _retval) override;                                   \
  NS_IMETHOD GetRandomValidChunk(PRUint32* _retval) override;                         \
  NS_IMETHOD RegisterSupermap(ovIBTSupermap* aSupermap) override;                     \
  NS_IMETHOD UnregisterSupermap(ovIBTSupermap* aSupermap) override;                   \
  NS_IMETHOD UnregisterAllSupermaps() override;

#endif  // OV_INCLUDE_OVIBTBITMAP_H_
