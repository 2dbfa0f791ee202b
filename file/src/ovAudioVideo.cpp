/*
 * Connects FFmpeg's demuxer to a byte source. Open turns a path into a file, OpenFile turns the
 * file into an NSPR descriptor, and OpenSource puts the source into a Container whose static
 * callbacks FFmpeg calls to read and seek. The container reaches mContainer after probing has
 * succeeded, so a failed open leaves the object as it was. FindStream needs that container, and
 * the codec pointers it gives belong to the format context, so they last no longer than the
 * container.
 */
#include "ovAudioVideo.h"

#include <algorithm>
#include <cstring>

#include "nsCOMPtr.h"
#include "nsILocalFile.h"
#include "ovLog.h"

#define OV_LOG_MODULE "file"

namespace {

constexpr int kIOBufferSize = 32768;

// FFmpeg polls this during blocking work and gives up on a nonzero answer; with no deadline set it
// stays 0.
int Interrupted(void* aOpaque) { return static_cast<ovAudioVideo::Container*>(aOpaque)->Expired() ? 1 : 0; }

}  // namespace

ovNSPRMediaSource::~ovNSPRMediaSource() {
  if (mFile) PR_Close(mFile);
}

int ovNSPRMediaSource::Read(PRUint8* aBuffer, int aSize) { return PR_Read(mFile, aBuffer, aSize); }

PRInt64 ovNSPRMediaSource::Seek(PRInt64 aOffset, int aWhence) {
  // The cast works because NSPR numbers its set, current and end modes 0, 1 and 2, like SEEK_SET,
  // SEEK_CUR and SEEK_END.
  return PR_Seek64(mFile, aOffset, PRSeekWhence(aWhence));
}

PRInt64 ovNSPRMediaSource::Size() {
  PRFileInfo64 info;
  if (PR_GetOpenFileInfo64(mFile, &info) != PR_SUCCESS) return -1;
  return info.size;
}

int ovMemoryMediaSource::Read(PRUint8* aBuffer, int aSize) {
  // A seek may have left the position past the end; this test keeps the subtraction below from
  // wrapping. With 10 bytes and the position at 8, a request for 4 gives 2, and the next one gives
  // 0.
  if (aSize <= 0 || mPosition >= PRInt64(mBytes.size())) return 0;
  size_t count = std::min<size_t>(size_t(aSize), mBytes.size() - size_t(mPosition));
  memcpy(aBuffer, mBytes.data() + mPosition, count);
  mPosition += PRInt64(count);
  return int(count);
}

PRInt64 ovMemoryMediaSource::Seek(PRInt64 aOffset, int aWhence) {
  PRInt64 base;
  switch (aWhence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = mPosition; break;
    case SEEK_END: base = PRInt64(mBytes.size()); break;
    default: return -1;
  }
  // The base is not negative, so the sum can overflow only with a positive offset.
  if ((aOffset > 0 && base > INT64_MAX - aOffset) || base + aOffset < 0) return -1;
  mPosition = base + aOffset;
  return mPosition;
}

int ovAudioVideo::Container::IORead(void* aOpaque, uint8_t* aBuffer, int aSize) {
  auto* container = static_cast<Container*>(aOpaque);
  if (container->Expired()) return AVERROR_EXIT;
  int count = container->mSource->Read(aBuffer, aSize);
  // FFmpeg expects the end of data as AVERROR_EOF, not as a count of 0.
  if (count == 0) return AVERROR_EOF;
  return count < 0 ? AVERROR(EIO) : count;
}

int64_t ovAudioVideo::Container::IOSeek(void* aOpaque, int64_t aOffset, int aWhence) {
  auto* container = static_cast<Container*>(aOpaque);
  // AVSEEK_FORCE is a hint added to the whence value and has to go before the comparisons.
  int whence = aWhence & ~AVSEEK_FORCE;
  // This asks for the total size and must not move the position.
  if (whence == AVSEEK_SIZE) {
    PRInt64 size = container->mSource->Size();
    return size < 0 ? AVERROR(ENOSYS) : size;
  }
  if (whence > 2) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Unexpected whence (0x%x) passed to utffiles_seek()", unsigned(aWhence));
  }
  PRInt64 position = container->mSource->Seek(aOffset, whence);
  return position < 0 ? AVERROR(EINVAL) : position;
}

ovAudioVideo::Container::~Container() {
  // The format context leaves a custom I/O context to its owner.
  if (mContext) avformat_close_input(&mContext);
  if (mIO) {
    // The buffer is freed through the I/O context because FFmpeg may have replaced the one first
    // allocated, and avio_context_free leaves it alone. mSource is destroyed after this body, so
    // it outlasts both contexts.
    av_freep(&mIO->buffer);
    avio_context_free(&mIO);
  }
}

nsresult ovAudioVideo::Open(const nsACString& aPath) {
  nsCOMPtr<nsILocalFile> file;
  nsresult rv = NS_NewLocalFile(NS_ConvertUTF8toUTF16(aPath), PR_FALSE, getter_AddRefs(file));
  NS_ENSURE_SUCCESS(rv, rv);
  return OpenFile(file);
}

nsresult ovAudioVideo::OpenFile(nsIFile* aFile) {
  NS_ENSURE_ARG(aFile);
  nsString path;
  nsresult rv = aFile->GetPath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsILocalFile> local = do_QueryInterface(aFile, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  PRFileDesc* descriptor = nullptr;
  rv = local->OpenNSPRFileDesc(PR_RDONLY, 0, &descriptor);
  NS_ENSURE_SUCCESS(rv, rv);
  return OpenSource(std::make_unique<ovNSPRMediaSource>(descriptor), NS_ConvertUTF16toUTF8(path).get());
}

nsresult ovAudioVideo::OpenSource(std::unique_ptr<ovMediaSource> aSource, const char* aName,
                                  std::optional<Clock::duration> aTimeLimit) {
  NS_ENSURE_ARG(aSource);
  NS_ENSURE_TRUE(!mContainer, NS_ERROR_ALREADY_INITIALIZED);
  auto container = std::make_shared<Container>();
  container->mSource = std::move(aSource);
  // The deadline is one fixed moment, set before the first read, so probing counts against it too.
  if (aTimeLimit) container->mDeadline = Clock::now() + *aTimeLimit;

  auto* buffer = static_cast<unsigned char*>(av_malloc(kIOBufferSize));
  NS_ENSURE_TRUE(buffer, NS_ERROR_OUT_OF_MEMORY);
  container->mIO = avio_alloc_context(buffer, kIOBufferSize, 0, container.get(), Container::IORead, nullptr,
                                      Container::IOSeek);
  if (!container->mIO) {
    // The buffer has no other owner until the I/O context exists.
    av_free(buffer);
    return NS_ERROR_OUT_OF_MEMORY;
  }
  AVFormatContext* context = avformat_alloc_context();
  NS_ENSURE_TRUE(context, NS_ERROR_OUT_OF_MEMORY);
  context->pb = container->mIO;
  context->flags |= AVFMT_FLAG_CUSTOM_IO;
  context->interrupt_callback.callback = Interrupted;
  context->interrupt_callback.opaque = container.get();
  // Frees the context itself when it fails.
  if (avformat_open_input(&context, aName ? aName : "", nullptr, nullptr) != 0) return NS_ERROR_FAILURE;
  // Stored only after success: a failed open has already freed the context, and the destructor
  // would close it again.
  container->mContext = context;
  if (avformat_find_stream_info(context, nullptr) < 0) return NS_ERROR_FAILURE;
  mContainer = std::move(container);
  return NS_OK;
}

nsresult ovAudioVideo::FindStream(AVMediaType aKind, AVCodecParameters** aCodec, int* aStream) {
  AVFormatContext* context = GetContext();
  NS_ENSURE_TRUE_LOGGED(context, "mContext", NS_ERROR_FAILURE);
  // The first match in container order wins: with video at 0 and audio at 1 and 2, a search for
  // audio gives 1.
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    AVCodecParameters* codec = context->streams[i]->codecpar;
    if (!codec || codec->codec_type != aKind) continue;
    if (aCodec || aStream) {
      if (aCodec) *aCodec = codec;
      if (aStream) *aStream = int(i);
    } else {
      mCodec = codec;
      mStream = int(i);
    }
    return NS_OK;
  }
  return NS_ERROR_NOT_AVAILABLE;
}
