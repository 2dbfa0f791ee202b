/*
 * Answers questions about the first audio stream of a media file through the ovAudioVideo it owns.
 * A load opens the container and then selects the stream; the getters read what that left behind,
 * the length from the format context and the bit rate from the selected codec parameters. Once a
 * container is held, a further load is refused.
 */
#include "ovAudio.h"

#include "nsDebug.h"
#include "ovLog.h"

#define OV_LOG_MODULE "file"

NS_IMPL_ISUPPORTS(ovAudio, ovIAudio, ovIMediaFile)

NS_IMETHODIMP ovAudio::LoadFromPath(const nsACString& aPath) {
  nsresult rv = mAudioVideo.Open(aPath);
  NS_ENSURE_SUCCESS(rv, rv);
  // A file without audio fails here with its container still open, so GetLength would answer while
  // GetBitRate fails.
  rv = mAudioVideo.FindStream(AVMEDIA_TYPE_AUDIO);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovAudio::LoadFromFile(nsIFile* aFile) {
  nsresult rv = mAudioVideo.OpenFile(aFile);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mAudioVideo.FindStream(AVMEDIA_TYPE_AUDIO);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ovAudio::LoadFromSource(std::unique_ptr<ovMediaSource> aSource, const char* aName,
                                 std::optional<ovAudioVideo::Clock::duration> aTimeLimit) {
  nsresult rv = mAudioVideo.OpenSource(std::move(aSource), aName, aTimeLimit);
  if (NS_FAILED(rv)) return rv;
  return mAudioVideo.FindStream(AVMEDIA_TYPE_AUDIO);
}

NS_IMETHODIMP ovAudio::LoadFromStream(nsIInputStream*) {
  NS_ENSURE_SUCCESS(NS_ERROR_NOT_IMPLEMENTED, NS_ERROR_NOT_IMPLEMENTED);
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP ovAudio::SaveToPath(PRUint16, const nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovAudio::SaveToStream(PRUint16, nsIOutputStream*) { return NS_ERROR_NOT_IMPLEMENTED; }

// The duration is that of the whole container, not of the audio stream alone.
NS_IMETHODIMP ovAudio::GetLength(PRInt64* aLength) {
  NS_ENSURE_ARG_POINTER(aLength);
  AVFormatContext* context = mAudioVideo.GetContext();
  NS_ENSURE_TRUE_LOGGED(context, "mAudioVideo.GetContext()", NS_ERROR_FAILURE);
  // FFmpeg's time base is AV_TIME_BASE (microseconds); unknown is 0.
  *aLength = context->duration == AV_NOPTS_VALUE ? 0 : context->duration;
  return NS_OK;
}

NS_IMETHODIMP ovAudio::GetBitRate(PRUint16* aBitRate) {
  NS_ENSURE_ARG_POINTER(aBitRate);
  // For example, a stream of 128000 bits per second is reported as 62464, which is 128000 - 65536.
  AVCodecParameters* codec = mAudioVideo.GetCodec();
  NS_ENSURE_TRUE_LOGGED(codec, "mAudioVideo.GetCodec()", NS_ERROR_FAILURE);
  // Only the low 16 bits, as the stored "BitRate" has always held.
  *aBitRate = PRUint16(PRUint64(codec->bit_rate) & 0xFFFF);
  return NS_OK;
}

NS_IMETHODIMP ovAudio::Reserved(nsISupports*) { return NS_ERROR_NOT_IMPLEMENTED; }
