// An audio file, `@ovelandi/file/audio;1` (see ovIMediaFile): loaded from
// a path or a file (any Unicode name), never from a stream, never saved
// (NS_ERROR_NOT_IMPLEMENTED). A file FFmpeg cannot open answers
// NS_ERROR_FAILURE, one without an audio stream NS_ERROR_NOT_AVAILABLE.
// GetLength: the container's duration in microseconds (0 when the
// container does not know it). GetBitRate: the low 16 bits of the audio
// stream's bit rate in bits per second. Getters fail with NS_ERROR_FAILURE
// until a load succeeded. One thread at a time.
#ifndef OV_INCLUDE_OVIAUDIO_H_
#define OV_INCLUDE_OVIAUDIO_H_

#include "ovIMediaFile.h"

#define OV_AUDIO_CONTRACTID "@ovelandi/file/audio;1"
#define OV_AUDIO_CID \
  { 0xc58ab90a, 0x930d, 0x44ca, { 0x98, 0x58, 0x08, 0x78, 0xc7, 0xd8, 0x3f, 0x59 } }

#define OV_IAUDIO_IID \
  { 0x2b7b6cdb, 0xf10a, 0x491e, { 0xb8, 0xa5, 0xe7, 0x50, 0xb4, 0xe6, 0x14, 0x73 } }

class ovIAudio : public ovIMediaFile {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IAUDIO_IID)

  NS_IMETHOD GetLength(PRInt64* aLength) = 0;
  NS_IMETHOD GetBitRate(PRUint16* aBitRate) = 0;
  // Kept for callers built against the full table: NS_ERROR_NOT_IMPLEMENTED.
  NS_IMETHOD Reserved(nsISupports* aArgument) = 0;
};

#define OV_DECL_OVIAUDIO                                \
  NS_IMETHOD GetLength(PRInt64* aLength) override;      \
  NS_IMETHOD GetBitRate(PRUint16* aBitRate) override;   \
  NS_IMETHOD Reserved(nsISupports* aArgument) override;

#endif  // OV_INCLUDE_OVIAUDIO_H_
