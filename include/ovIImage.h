// One picture in memory, `@ovelandi/file/image;1` (see ovIMediaFile).
// LoadFromPath / LoadFromFile read any format FreeImage reads, the content
// deciding before the name's extension; LoadFromStream reads the stream to
// its end (at most 128 MiB) and decodes JPEG only: other data succeeds and
// leaves the image empty. Pictures are refused (NS_ERROR_FAILURE) before
// their pixels are decoded when a side is 0 or they hold more than 2^28
// pixels. Saving converts to 24 bits first and replaces the target file.
// GetHeight / GetWidth fail with NS_ERROR_FAILURE while the image is empty.
// InitFromRGB24 takes R, G, B bytes, top row first, rows of 3 × width
// bytes; aCount must cover them (else NS_ERROR_INVALID_ARG). InitFromDIB
// copies an uncompressed DIB of 1, 4, 8, 16, 24 or 32 bits whose header,
// palette and rows lie inside the holder's bytes (else NS_ERROR_INVALID_ARG).
// CreateThumbnail makes a new image fitted into (aMaxWidth, aMaxHeight),
// never enlarged, with the box filter; aUnused is ignored (callers pass 1).
// Every load or init replaces the picture, also when it fails (the image
// is then empty). One thread at a time.
#ifndef OV_INCLUDE_OVIIMAGE_H_
#define OV_INCLUDE_OVIIMAGE_H_

#include "ovIMediaFile.h"

class ovIDIBHolder;

#define OV_IMAGE_CONTRACTID "@ovelandi/file/image;1"
#define OV_IMAGE_CID \
  { 0x5baf51a0, 0xc72b, 0x46a8, { 0xb4, 0x01, 0x3b, 0xe2, 0x30, 0x79, 0x9f, 0xe0 } }

#define OV_IIMAGE_IID \
  { 0x64007e82, 0x00df, 0x4904, { 0xa2, 0xbf, 0x4e, 0xa3, 0xfe, 0x3f, 0xab, 0xab } }

class ovIImage : public ovIMediaFile {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IIMAGE_IID)

  NS_IMETHOD GetHeight(PRUint32* aHeight) = 0;
  NS_IMETHOD GetWidth(PRUint32* aWidth) = 0;
  NS_IMETHOD InitFromRGB24(const PRUint8* aPixels, PRUint32 aCount, PRUint32 aWidth, PRUint32 aHeight) = 0;
  NS_IMETHOD InitFromDIB(ovIDIBHolder* aHolder) = 0;
  NS_IMETHOD CreateThumbnail(PRUint32 aMaxWidth, PRUint32 aMaxHeight, PRUint32 aUnused, ovIImage** aResult) = 0;
};

#define OV_DECL_OVIIMAGE                                                                                 \
  NS_IMETHOD GetHeight(PRUint32* aHeight) override;                                                      \
  NS_IMETHOD GetWidth(PRUint32* aWidth) override;                                                        \
  NS_IMETHOD InitFromRGB24(const PRUint8* aPixels, PRUint32 aCount, PRUint32 aWidth, PRUint32 aHeight) \
      override;                                                                                          \
  NS_IMETHOD InitFromDIB(ovIDIBHolder* aHolder) override;                                                \
  NS_IMETHOD CreateThumbnail(PRUint32 aMaxWidth, PRUint32 aMaxHeight, PRUint32 aUnused, ovIImage** aResult) override;

#endif  // OV_INCLUDE_OVIIMAGE_H_
