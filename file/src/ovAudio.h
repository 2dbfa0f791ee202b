// Audio File (see ovIAudio.h): the audio stream of a media file.
#ifndef OV_FILE_SRC_OVAUDIO_H_
#define OV_FILE_SRC_OVAUDIO_H_

#include "nsISupportsImpl.h"
#include "ovAudioVideo.h"
#include "ovIAudio.h"

class ovAudio final : public ovIAudio {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIMEDIAFILE
  OV_DECL_OVIAUDIO

  ovAudio() = default;
  // The audio track of a container a video opened.
  ovAudio(std::shared_ptr<ovAudioVideo::Container> aContainer, AVCodecParameters* aCodec, int aStream)
      : mAudioVideo(std::move(aContainer), aCodec, aStream) {}

  // Opens bytes nobody vouches for, with a time limit (the fuzz target).
  nsresult LoadFromSource(std::unique_ptr<ovMediaSource> aSource, const char* aName,
                          std::optional<ovAudioVideo::Clock::duration> aTimeLimit);

 private:
  ~ovAudio() = default;
  ovAudioVideo mAudioVideo;
};

#endif  // OV_FILE_SRC_OVAUDIO_H_
