// A torrent's per-chunk demand: 32-bit counters, raised and lowered one by
// one or over an inclusive range of chunks, and read back as the flat
// bitmap of the chunks whose counter lies in [minimum, maximum].
//
// A range walk stops at the first counter at its limit (0xFFFFFFFF up, 0
// down) with NS_ERROR_FAILURE; the counters already changed stay changed.
// Every operation but Init needs Init (NS_ERROR_NOT_INITIALIZED).
//
// Any thread: every read and change holds the map's lock, and the flat
// bitmap is a snapshot taken under it.
#ifndef OV_INCLUDE_OVIBTINTMAP_H_
#define OV_INCLUDE_OVIBTINTMAP_H_

#include "nsISupports.h"

class ovIBTBitmap;

#define OV_IBTINTMAP_IID \
  { 0xdf6a5ff7, 0xa8d1, 0x4cc8, { 0xa5, 0xd5, 0x59, 0xc3, 0x18, 0x3f, 0x58, 0x8c } }

class ovIBTIntMap : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IBTINTMAP_IID)

  NS_IMETHOD GetSize(PRUint32* aSize) = 0;
  NS_IMETHOD Init(PRUint32 aSize) = 0;
  NS_IMETHOD Increment(PRUint32 aIndex) = 0;
  NS_IMETHOD Decrement(PRUint32 aIndex) = 0;
  NS_IMETHOD IncrementRange(PRUint32 aStartIndex, PRUint32 aEndIndex) = 0;
  NS_IMETHOD DecrementRange(PRUint32 aStartIndex, PRUint32 aEndIndex) = 0;
  NS_IMETHOD GetValue(PRUint32 aIndex, PRUint32* _retval) = 0;
  NS_IMETHOD GetFlatBitmap(PRUint32 aMinimum, PRUint32 aMaximum, ovIBTBitmap** _retval) = 0;
};

#define OV_DECL_OVIBTINTMAP                                                              \
  NS_IMETHOD GetSize(PRUint32* aSize) override;                                          \
  NS_IMETHOD Init(PRUint32 aSize) override;                                              \
  NS_IMETHOD Increment(PRUint32 aIndex) override;                                        \
  NS_IMETHOD Decrement(PRUint32 aIndex) override;                                        \
  NS_IMETHOD IncrementRange(PRUint32 aStartIndex, PRUint32 aEndIndex) override;          \
  NS_IMETHOD DecrementRange(PRUint32 aStartIndex, PRUint32 aEndIndex) override;          \
  NS_IMETHOD GetValue(PRUint32 aIndex, PRUint32* _retval) override;                      \
  NS_IMETHOD GetFlatBitmap(PRUint32 aMinimum, PRUint32 aMaximum, ovIBTBitmap** _retval) override;

#endif  // OV_INCLUDE_OVIBTINTMAP_H_
