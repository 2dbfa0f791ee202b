// A lock-guarded array of bits with a running count of the set ones,
// `@ovelandi/bitmap;1`, in the bit order of a BitTorrent bitfield: bit i is
// the bit 0x80 >> (i % 8) of byte i / 8. The byte length of n bits is n / 8
// rounded up; GetBytes hands out that many (freed with nsMemory) and
// SetBytes takes exactly that many (else NS_ERROR_INVALID_ARG). Bits of the
// last byte beyond the size are never counted.
//
// Every operation but Init answers NS_ERROR_NOT_INITIALIZED before Init;
// null arguments answer NS_ERROR_INVALID_ARG, as do indexes not below the
// size. And and Or of a bitmap of another size answer NS_ERROR_FAILURE.
// Refused calls leave the bitmap unchanged. Any thread.
#ifndef OV_INCLUDE_OVIBITMAP_H_
#define OV_INCLUDE_OVIBITMAP_H_

#include "nsISupports.h"

#define OV_BITMAP_CONTRACTID "@ovelandi/bitmap;1"

#define OV_IBITMAP_IID \
  { 0x1c701448, 0xebd5, 0x4e9d, { 0x81, 0x5e, 0x21, 0xd0, 0x1a, 0x52, 0x03, 0xa8 } }

class ovIBitmap : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IBITMAP_IID)

  NS_IMETHOD GetSize(PRUint32* aSize) = 0;
  NS_IMETHOD GetSetCount(PRUint32* aCount) = 0;
  // True when every bit is set (an empty bitmap is complete).
  NS_IMETHOD IsComplete(PRBool* aComplete) = 0;
  // NS_ERROR_ALREADY_INITIALIZED the second time.
  NS_IMETHOD Init(PRUint32 aSize) = 0;
  // With aFill, bits added by growing are set. Bits added without it are
  // clear, whatever an earlier shrink left in storage.
  NS_IMETHOD Resize(PRUint32 aSize, PRBool aFill) = 0;
  NS_IMETHOD SetBytes(const PRUint8* aBytes, PRUint32 aLength) = 0;
  NS_IMETHOD GetBytes(PRUint8** aBytes, PRUint32* aLength) = 0;
  NS_IMETHOD GetBit(PRUint32 aIndex, PRBool* aValue) = 0;
  NS_IMETHOD SetBit(PRUint32 aIndex, PRBool aValue) = 0;
  NS_IMETHOD And(ovIBitmap* aOther) = 0;
  NS_IMETHOD Or(ovIBitmap* aOther) = 0;
  NS_IMETHOD Invert() = 0;
  // Equal sizes, set counts and bytes.
  NS_IMETHOD Equals(ovIBitmap* aOther, PRBool* aEqual) = 0;
  NS_IMETHOD Clear() = 0;
  NS_IMETHOD Clone(ovIBitmap** aResult) = 0;
  // A set bit drawn with the shared random generator; NS_ERROR_NOT_AVAILABLE
  // when no bit is set.
  NS_IMETHOD GetRandomSetBit(PRUint32* aIndex) = 0;
};

#define OV_DECL_OVIBITMAP                                              \
  NS_IMETHOD GetSize(PRUint32* aSize) override;                        \
  NS_IMETHOD GetSetCount(PRUint32* aCount) override;                   \
  NS_IMETHOD IsComplete(PRBool* aComplete) override;                   \
  NS_IMETHOD Init(PRUint32 aSize) override;                            \
  NS_IMETHOD Resize(PRUint32 aSize, PRBool aFill) override;            \
  NS_IMETHOD SetBytes(const PRUint8* aBytes, PRUint32 aLength) override; \
  NS_IMETHOD GetBytes(PRUint8** aBytes, PRUint32* aLength) override;   \
  NS_IMETHOD GetBit(PRUint32 aIndex, PRBool* aValue) override;         \
  NS_IMETHOD SetBit(PRUint32 aIndex, PRBool aValue) override;          \
  NS_IMETHOD And(ovIBitmap* aOther) override;                          \
  NS_IMETHOD Or(ovIBitmap* aOther) override;                           \
  NS_IMETHOD Invert() override;                                        \
  NS_IMETHOD Equals(ovIBitmap* aOther, PRBool* aEqual) override;       \
  NS_IMETHOD Clear() override;                                         \
  NS_IMETHOD Clone(ovIBitmap** aResult) override;                      \
  NS_IMETHOD GetRandomSetBit(PRUint32* aIndex) override;

#endif  // OV_INCLUDE_OVIBITMAP_H_
