// Video File (see ovIVideo.h): the video stream of a media file, its audio
// track and decoded preview pictures. The decoder lookup is a seam: tests
// hand in one that answers another codec (WMV3 cannot be encoded here).
#ifndef OV_FILE_SRC_OVVIDEO_H_
#define OV_FILE_SRC_OVVIDEO_H_

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "nsCOMPtr.h"
#include "nsISupportsImpl.h"
#include "ovAudioVideo.h"
#include "ovIAudio.h"
#include "ovIVideo.h"

class ovVideo final : public ovIVideo {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIMEDIAFILE
  OV_DECL_OVIVIDEO

  using DecoderFinder = const AVCodec* (*)(AVCodecID aCodec);

  ovVideo() = default;

  void SetDecoderFinder(DecoderFinder aFinder) { mFindDecoder = aFinder; }
  // Opens bytes nobody vouches for, with a time limit (the fuzz target).
  nsresult LoadFromSource(std::unique_ptr<ovMediaSource> aSource, const char* aName,
                          std::optional<ovAudioVideo::Clock::duration> aTimeLimit);

 private:
  ~ovVideo();
  nsresult Prepare();
  // The next decoded picture of the video stream (AVERROR_EOF at the end).
  int NextPicture();
  nsresult ToImage(ovIImage** aImage);

  ovAudioVideo mAudioVideo;
  nsCOMPtr<ovIAudio> mAudio;
  DecoderFinder mFindDecoder = avcodec_find_decoder;
  AVCodecContext* mDecoder = nullptr;
  AVFrame* mFrame = nullptr;
  AVPacket* mPacket = nullptr;
  SwsContext* mScaler = nullptr;
  bool mDraining = false;
};

#endif  // OV_FILE_SRC_OVVIDEO_H_
