// Any bytes opened as audio and as video over a memory source, with a time
// limit: a failed open, or getters that answer and previews that end
// (each within the pixel cap, of the stream's own size or not at all).
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "file/src/ovAudio.h"
#include "file/src/ovImage.h"
#include "file/src/ovVideo.h"
#include "nsCOMPtr.h"

using namespace std::chrono_literals;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  av_log_set_level(AV_LOG_QUIET);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  std::string bytes(reinterpret_cast<const char*>(aData), aSize);

  nsCOMPtr<ovAudio> audio = new ovAudio();
  if (NS_SUCCEEDED(audio->LoadFromSource(std::make_unique<ovMemoryMediaSource>(bytes), "fuzz", 2s))) {
    PRInt64 length = 0;
    PRUint16 rate = 0;
    if (NS_FAILED(audio->GetLength(&length)) || NS_FAILED(audio->GetBitRate(&rate))) abort();
  }

  nsCOMPtr<ovVideo> video = new ovVideo();
  if (NS_FAILED(video->LoadFromSource(std::make_unique<ovMemoryMediaSource>(bytes), "fuzz", 2s))) return 0;
  PRUint32 width = 0, height = 0;
  if (NS_FAILED(video->GetWidth(&width)) || NS_FAILED(video->GetHeight(&height))) abort();
  nsCOMPtr<ovIAudio> track;
  if (NS_FAILED(video->GetAudio(getter_AddRefs(track))) || !track) abort();
  for (int i = 0; i < 8; ++i) {
    nsCOMPtr<ovIImage> preview;
    if (NS_FAILED(video->ExtractPreview(i % 2 == 0, getter_AddRefs(preview)))) break;
    PRUint32 w = 0, h = 0;
    if (NS_FAILED(preview->GetWidth(&w)) || NS_FAILED(preview->GetHeight(&h))) abort();
    if (!ovImage::SizeAllowed(w, h)) abort();
  }
  return 0;
}
