// Hands a device-independent bitmap to ovIImage::InitFromDIB: a block of
// bytes that starts with a little-endian BITMAPINFOHEADER, then the palette
// and the pixel rows (bottom row first, each padded to four bytes).
// GetData yields the block and its size; the holder owns the bytes and
// keeps them unchanged while it lives. A reader checks every field against
// aSize before it touches what follows the header. One thread at a time.
#ifndef OV_INCLUDE_OVIDIBHOLDER_H_
#define OV_INCLUDE_OVIDIBHOLDER_H_

#include "nsISupports.h"

#define OV_IDIBHOLDER_IID \
  { 0x6f0d2b71, 0x4c3e, 0x4b8a, { 0x9d, 0x15, 0x2a, 0x7e, 0x61, 0xc4, 0x08, 0xd3 } }

class ovIDIBHolder : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IDIBHOLDER_IID)
  NS_IMETHOD GetData(const PRUint8** aData, PRUint32* aSize) = 0;
};

#define OV_DECL_OVIDIBHOLDER NS_IMETHOD GetData(const PRUint8** aData, PRUint32* aSize) override;

#endif  // OV_INCLUDE_OVIDIBHOLDER_H_
