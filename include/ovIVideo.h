// A video file, `@ovelandi/file/video;1` (see ovIMediaFile): loaded from a
// path or a file (any Unicode name). A file FFmpeg cannot open answers
// NS_ERROR_FAILURE; one without a video stream, or without an audio stream,
// NS_ERROR_NOT_AVAILABLE. The size and rate getters give the video
// stream's values (rates and sample size in their low 16 bits), GetLength
// the container's duration in microseconds (0 when unknown); they fail with
// NS_ERROR_FAILURE until a load succeeded. GetAudio gives the audio track
// (it keeps the file open while anyone holds it). ExtractPreview decodes
// the next picture (with aKeyOnly the next key picture) after the last one
// it gave, as an RGB image: NS_ERROR_FAILURE at the end of the stream, on a
// decoding error or for a picture above 2^28 pixels; NS_ERROR_NOT_AVAILABLE
// for WMV3, whose previews are not made. InitFromRGB24, InitFromDIB and
// CreateThumbnail belong to pictures: NS_ERROR_NOT_IMPLEMENTED, as do
// LoadFromStream and the saves. One thread at a time.
#ifndef OV_INCLUDE_OVIVIDEO_H_
#define OV_INCLUDE_OVIVIDEO_H_

#include "ovIMediaFile.h"

class ovIAudio;
class ovIDIBHolder;
class ovIImage;

#define OV_VIDEO_CONTRACTID "@ovelandi/file/video;1"
#define OV_VIDEO_CID \
  { 0xce7538c6, 0x0f17, 0x472d, { 0xa3, 0x57, 0x4a, 0x8c, 0x32, 0xe8, 0x8b, 0x20 } }

#define OV_IVIDEO_IID \
  { 0x48394172, 0x57bc, 0x4471, { 0x88, 0x4d, 0xc7, 0xb0, 0x30, 0xf9, 0xc4, 0x58 } }

class ovIVideo : public ovIMediaFile {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IVIDEO_IID)

  NS_IMETHOD GetHeight(PRUint32* aHeight) = 0;
  NS_IMETHOD GetWidth(PRUint32* aWidth) = 0;
  NS_IMETHOD InitFromRGB24(const PRUint8* aPixels, PRUint32 aCount, PRUint32 aWidth, PRUint32 aHeight) = 0;
  NS_IMETHOD InitFromDIB(ovIDIBHolder* aHolder) = 0;
  NS_IMETHOD CreateThumbnail(PRUint32 aMaxWidth, PRUint32 aMaxHeight, PRUint32 aUnused, ovIImage** aResult) = 0;
  NS_IMETHOD GetAudio(ovIAudio** aAudio) = 0;
  NS_IMETHOD GetLength(PRInt64* aLength) = 0;
  NS_IMETHOD GetFrameRate(PRUint16* aFrameRate) = 0;
  NS_IMETHOD GetDataRate(PRUint16* aDataRate) = 0;
  NS_IMETHOD GetSampleSize(PRUint16* aSampleSize) = 0;
  NS_IMETHOD ExtractPreview(PRBool aKeyOnly, ovIImage** aImage) = 0;
};

#define OV_DECL_OVIVIDEO                                                                                 \
  NS_IMETHOD GetHeight(PRUint32* aHeight) override;                                                      \
  NS_IMETHOD GetWidth(PRUint32* aWidth) override;                                                        \
  NS_IMETHOD InitFromRGB24(const PRUint8* aPixels, PRUint32 aCount, PRUint32 aWidth, PRUint32 aHeight) \
      override;                                                                                          \
  NS_IMETHOD InitFromDIB(ovIDIBHolder* aHolder) override;                                                \
  NS_IMETHOD CreateThumbnail(PRUint32 aMaxWidth, PRUint32 aMaxHeight, PRUint32 aUnused, ovIImage** aResult) \
      override;                                                                                          \
  NS_IMETHOD GetAudio(ovIAudio** aAudio) override;                                                       \
  NS_IMETHOD GetLength(PRInt64* aLength) override;                                                       \
  NS_IMETHOD GetFrameRate(PRUint16* aFrameRate) override;                                                \
  NS_IMETHOD GetDataRate(PRUint16* aDataRate) override;                                                  \
  NS_IMETHOD GetSampleSize(PRUint16* aSampleSize) override;                                              \
  NS_IMETHOD ExtractPreview(PRBool aKeyOnly, ovIImage** aImage) override;

#endif  // OV_INCLUDE_OVIVIDEO_H_
