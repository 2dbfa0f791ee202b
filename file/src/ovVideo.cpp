/*
 * Opens a media file, reports the numbers of its video stream and decodes preview pictures from
 * it. A load has to come first: it picks the video stream and builds the audio object on the same
 * opened media. ExtractPreview takes frames from NextPicture and has ToImage turn the wanted one
 * into an image. The decoder, frame, packet and scaler are made when first needed and then kept,
 * so each preview carries on in the stream where the one before stopped.
 */
#include "ovVideo.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <vector>

#include "nsDebug.h"
#include "ovAudio.h"
#include "ovImage.h"
#include "ovLog.h"

#define OV_LOG_MODULE "file"

NS_IMPL_ISUPPORTS(ovVideo, ovIVideo, ovIMediaFile)

ovVideo::~ovVideo() {
  // These calls accept null, so an object that never decoded a picture needs no special case.
  sws_freeContext(mScaler);
  av_packet_free(&mPacket);
  av_frame_free(&mFrame);
  avcodec_free_context(&mDecoder);
}

nsresult ovVideo::Prepare() {
  nsresult rv = mAudioVideo.FindStream(AVMEDIA_TYPE_VIDEO);
  NS_ENSURE_SUCCESS(rv, rv);
  AVCodecParameters* audioCodec = nullptr;
  int audioStream = -1;
  // The audio search answers through the two locals, which start as null and -1. A failure code
  // from either search fails the whole load.
  rv = mAudioVideo.FindStream(AVMEDIA_TYPE_AUDIO, &audioCodec, &audioStream);
  NS_ENSURE_SUCCESS(rv, rv);
  mAudio = new ovAudio(mAudioVideo.Shared(), audioCodec, audioStream);
  return NS_OK;
}

NS_IMETHODIMP ovVideo::LoadFromPath(const nsACString& aPath) {
  nsresult rv = mAudioVideo.Open(aPath);
  NS_ENSURE_SUCCESS(rv, rv);
  return Prepare();
}

NS_IMETHODIMP ovVideo::LoadFromFile(nsIFile* aFile) {
  nsresult rv = mAudioVideo.OpenFile(aFile);
  NS_ENSURE_SUCCESS(rv, rv);
  return Prepare();
}

nsresult ovVideo::LoadFromSource(std::unique_ptr<ovMediaSource> aSource, const char* aName,
                                 std::optional<ovAudioVideo::Clock::duration> aTimeLimit) {
  nsresult rv = mAudioVideo.OpenSource(std::move(aSource), aName, aTimeLimit);
  if (NS_FAILED(rv)) return rv;
  return Prepare();
}

NS_IMETHODIMP ovVideo::LoadFromStream(nsIInputStream*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovVideo::SaveToPath(PRUint16, const nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovVideo::SaveToStream(PRUint16, nsIOutputStream*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovVideo::InitFromRGB24(const PRUint8*, PRUint32, PRUint32, PRUint32) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovVideo::InitFromDIB(ovIDIBHolder*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovVideo::CreateThumbnail(PRUint32, PRUint32, PRUint32, ovIImage**) { return NS_ERROR_NOT_IMPLEMENTED; }

// Declares a local of the given name with the codec parameters, or returns NS_ERROR_FAILURE from
// the method that uses it. It expands to more than one statement, so it cannot be the body of an
// if without braces.
#define OV_VIDEO_CODEC_OR_FAIL(_codec)                                       \
  AVCodecParameters* _codec = mAudioVideo.GetCodec();                        \
  NS_ENSURE_TRUE_LOGGED(_codec, "mAudioVideo.GetCodec()", NS_ERROR_FAILURE)

NS_IMETHODIMP ovVideo::GetHeight(PRUint32* aHeight) {
  NS_ENSURE_ARG_POINTER(aHeight);
  OV_VIDEO_CODEC_OR_FAIL(codec);
  *aHeight = PRUint32(codec->height);
  return NS_OK;
}

NS_IMETHODIMP ovVideo::GetWidth(PRUint32* aWidth) {
  NS_ENSURE_ARG_POINTER(aWidth);
  OV_VIDEO_CODEC_OR_FAIL(codec);
  *aWidth = PRUint32(codec->width);
  return NS_OK;
}

NS_IMETHODIMP ovVideo::GetFrameRate(PRUint16* aFrameRate) {
  NS_ENSURE_ARG_POINTER(aFrameRate);
  OV_VIDEO_CODEC_OR_FAIL(codec);
  *aFrameRate = PRUint16(PRUint32(codec->sample_rate) & 0xFFFF);
  return NS_OK;
}

NS_IMETHODIMP ovVideo::GetDataRate(PRUint16* aDataRate) {
  NS_ENSURE_ARG_POINTER(aDataRate);
  OV_VIDEO_CODEC_OR_FAIL(codec);
  *aDataRate = PRUint16(PRUint64(codec->bit_rate) & 0xFFFF);
  return NS_OK;
}

NS_IMETHODIMP ovVideo::GetSampleSize(PRUint16* aSampleSize) {
  NS_ENSURE_ARG_POINTER(aSampleSize);
  OV_VIDEO_CODEC_OR_FAIL(codec);
  *aSampleSize = PRUint16(PRUint32(codec->bits_per_coded_sample) & 0xFFFF);
  return NS_OK;
}

NS_IMETHODIMP ovVideo::GetLength(PRInt64* aLength) {
  NS_ENSURE_ARG_POINTER(aLength);
  // FFmpeg counts the container's duration in microseconds, so 90 seconds give 90000000. An
  // unknown duration is reported as 0.
  AVFormatContext* context = mAudioVideo.GetContext();
  NS_ENSURE_TRUE_LOGGED(context, "mAudioVideo.GetContext()", NS_ERROR_FAILURE);
  *aLength = context->duration == AV_NOPTS_VALUE ? 0 : context->duration;
  return NS_OK;
}

NS_IMETHODIMP ovVideo::GetAudio(ovIAudio** aAudio) {
  NS_ENSURE_ARG_POINTER(aAudio);
  // CopyTo adds a reference for the caller. Before a load has made the audio object, the answer is
  // null with a success code.
  return mAudio.CopyTo(aAudio);
}

int ovVideo::NextPicture() {
  for (;;) {
    // Receiving comes before feeding because one packet may give several pictures or none. Only
    // EAGAIN leads on to the next packet; 0, with the picture in mFrame, and other errors go
    // straight to the caller.
    int result = avcodec_receive_frame(mDecoder, mFrame);
    if (result != AVERROR(EAGAIN)) return result;
    // Once the end was sent, the decoder has no more input to wait for. Expired ends the search in
    // the same way, so the caller cannot tell the two apart.
    if (mDraining || mAudioVideo.Expired()) return AVERROR_EOF;
    // The decoder wants more: the next packet of the video stream, or
    // the end, which lets it give up what it still holds.
    for (;;) {
      result = av_read_frame(mAudioVideo.GetContext(), mPacket);
      // A read error is handled like the real end. The null packet starts the draining, after
      // which the outer loop collects the pictures still held; AVERROR_EOF only says that the
      // decoder was already told.
      if (result < 0) {
        mDraining = true;
        result = avcodec_send_packet(mDecoder, nullptr);
        if (result < 0 && result != AVERROR_EOF) return result;
        break;
      }
      // The file's streams come interleaved, so packets of the others are skipped. Each must be
      // released before av_read_frame fills mPacket again, or its data would leak.
      if (mPacket->stream_index != mAudioVideo.GetStream()) {
        av_packet_unref(mPacket);
        continue;
      }
      result = avcodec_send_packet(mDecoder, mPacket);
      // The decoder keeps its own reference to what it needs, so the packet is released whether or
      // not it was accepted.
      av_packet_unref(mPacket);
      if (result < 0) return result;
      break;
    }
  }
}

nsresult ovVideo::ToImage(ovIImage** aImage) {
  int width = mFrame->width, height = mFrame->height;
  // The frame's own size is checked again because it can differ from the one the stream declared.
  // Clamping turns a negative size into 0, which SizeAllowed refuses, instead of a huge unsigned
  // number.
  NS_ENSURE_TRUE(ovImage::SizeAllowed(PRUint64(std::max(width, 0)), PRUint64(std::max(height, 0))), NS_ERROR_FAILURE);
  // Width and height stay the same; only the pixel format changes. The cached scaler is reused
  // while its parameters match and replaced when they do not.
  mScaler = sws_getCachedContext(mScaler, width, height, AVPixelFormat(mFrame->format), width, height,
                                 AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
  NS_ENSURE_TRUE(mScaler, NS_ERROR_FAILURE);
  // Alignment 1 means rows without padding, which the stride of width * 3 relies on: 640 x 480
  // gives rows of 1920 bytes and 921600 bytes in all.
  int size = av_image_get_buffer_size(AV_PIX_FMT_RGB24, width, height, 1);
  NS_ENSURE_TRUE(size > 0, NS_ERROR_FAILURE);
  std::vector<PRUint8> frameRGB;
  frameRGB.resize(size_t(size));
  uint8_t* planes[4] = {frameRGB.data(), nullptr, nullptr, nullptr};
  int strides[4] = {width * 3, 0, 0, 0};
  if (sws_scale(mScaler, mFrame->data, mFrame->linesize, 0, height, planes, strides) != height) {
    return NS_ERROR_FAILURE;
  }
  nsCOMPtr<ovIImage> image = new ovImage();
  nsresult rv = image->InitFromRGB24(frameRGB.data(), PRUint32(size), PRUint32(width), PRUint32(height));
  if (NS_FAILED(rv)) return rv;
  *aImage = image.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovVideo::ExtractPreview(PRBool aKeyOnly, ovIImage** aImage) {
  NS_ENSURE_ARG_POINTER(aImage);
  AVFormatContext* formatContext = mAudioVideo.GetContext();
  AVCodecParameters* codecContext = mAudioVideo.GetCodec();
  NS_ENSURE_TRUE(formatContext, NS_ERROR_UNEXPECTED);
  NS_ENSURE_TRUE(codecContext, NS_ERROR_UNEXPECTED);
  NS_ENSURE_TRUE_LOGGED(mAudioVideo.GetStream() != -1, "videoStream != -1", NS_ERROR_UNEXPECTED);

  if (!mDecoder) {
    const AVCodec* decoder = mFindDecoder(codecContext->codec_id);
    if (!decoder) return NS_ERROR_FAILURE;
    // Previews of WMV3 are not made.
    if (decoder->id == AV_CODEC_ID_WMV3) return NS_ERROR_NOT_AVAILABLE;
    // Checked before anything is decoded: a stream may claim any size.
    if (!ovImage::SizeAllowed(PRUint64(std::max(codecContext->width, 0)), PRUint64(std::max(codecContext->height, 0)))) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Video picture of %dx%d refused", codecContext->width,
                   codecContext->height);
      return NS_ERROR_FAILURE;
    }
    AVCodecContext* context = avcodec_alloc_context3(decoder);
    NS_ENSURE_TRUE(context, NS_ERROR_OUT_OF_MEMORY);
    if (avcodec_parameters_to_context(context, codecContext) < 0 || avcodec_open2(context, decoder, nullptr) < 0) {
      avcodec_free_context(&context);
      return NS_ERROR_FAILURE;
    }
    // Stored only once the decoder is open, so after a failure above mDecoder is still null and
    // the next call starts the setup again.
    mDecoder = context;
  }
  if (!mFrame) {
    mFrame = av_frame_alloc();
    NS_ENSURE_TRUE(mFrame, NS_ERROR_OUT_OF_MEMORY);
  }
  if (!mPacket) {
    mPacket = av_packet_alloc();
    NS_ENSURE_TRUE(mPacket, NS_ERROR_OUT_OF_MEMORY);
  }
  for (;;) {
    int result = NextPicture();
    if (result < 0) return NS_ERROR_FAILURE;
    // With aKeyOnly, pictures that are not key frames are decoded and dropped until a key frame or
    // a failure comes.
    bool wanted = !aKeyOnly || mFrame->key_frame == 1;
    nsresult rv = wanted ? ToImage(aImage) : NS_OK;
    // Released only after ToImage has read it, and before the return, so a failed conversion lets
    // go of it too.
    av_frame_unref(mFrame);
    if (wanted) return rv;
  }
}
