// What audio and video files share: a media file opened with FFmpeg over
// a custom I/O context on a byte source of our own (an NSPR descriptor
// from OpenNSPRFileDesc, so any Unicode path opens; or bytes in memory),
// and the stream of a kind within it. Not a component; used by one thread
// at a time. The opened container is shared: an audio track borrowed by a
// video keeps it open as long as either holds it.
#ifndef OV_FILE_SRC_OVAUDIOVIDEO_H_
#define OV_FILE_SRC_OVAUDIOVIDEO_H_

extern "C" {
#include <libavformat/avformat.h>
}

#include <prio.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "nsError.h"
#include "nsString.h"

class nsIFile;

// Bytes FFmpeg reads through its I/O context. Read gives the count read,
// 0 at the end, negative on failure; Seek answers the new position or -1;
// Size the whole length or -1.
class ovMediaSource {
 public:
  virtual ~ovMediaSource() = default;
  virtual int Read(PRUint8* aBuffer, int aSize) = 0;
  virtual PRInt64 Seek(PRInt64 aOffset, int aWhence) = 0;
  virtual PRInt64 Size() = 0;
};

// An open NSPR descriptor, closed by the source.
class ovNSPRMediaSource final : public ovMediaSource {
 public:
  explicit ovNSPRMediaSource(PRFileDesc* aFile) : mFile(aFile) {}
  ~ovNSPRMediaSource() override;
  int Read(PRUint8* aBuffer, int aSize) override;
  PRInt64 Seek(PRInt64 aOffset, int aWhence) override;
  PRInt64 Size() override;

 private:
  PRFileDesc* mFile;
};

// Bytes in memory, copied in.
class ovMemoryMediaSource final : public ovMediaSource {
 public:
  explicit ovMemoryMediaSource(std::string aBytes) : mBytes(std::move(aBytes)) {}
  int Read(PRUint8* aBuffer, int aSize) override;
  PRInt64 Seek(PRInt64 aOffset, int aWhence) override;
  PRInt64 Size() override { return PRInt64(mBytes.size()); }

 private:
  std::string mBytes;
  PRInt64 mPosition = 0;
};

class ovAudioVideo {
 public:
  using Clock = std::chrono::steady_clock;

  // One opened file: the format context, its I/O context and the source.
  class Container {
   public:
    ~Container();
    AVFormatContext* Context() const { return mContext; }
    // Whether a time limit set at opening has passed.
    bool Expired() const { return mDeadline && Clock::now() > *mDeadline; }

    // The I/O context's routines, with the source as opaque.
    static int IORead(void* aOpaque, uint8_t* aBuffer, int aSize);
    static int64_t IOSeek(void* aOpaque, int64_t aOffset, int aWhence);

   private:
    friend class ovAudioVideo;
    AVFormatContext* mContext = nullptr;
    AVIOContext* mIO = nullptr;
    std::unique_ptr<ovMediaSource> mSource;
    std::optional<Clock::time_point> mDeadline;
  };

  ovAudioVideo() = default;
  // Borrows a stream of a container another object opened.
  ovAudioVideo(std::shared_ptr<Container> aContainer, AVCodecParameters* aCodec, int aStream)
      : mContainer(std::move(aContainer)), mCodec(aCodec), mStream(aStream) {}

  nsresult Open(const nsACString& aPath);
  nsresult OpenFile(nsIFile* aFile);
  // aName helps FFmpeg guess the format by its extension; a set time limit
  // makes reads fail once it has passed (for bytes nobody vouches for).
  nsresult OpenSource(std::unique_ptr<ovMediaSource> aSource, const char* aName,
                      std::optional<Clock::duration> aTimeLimit = std::nullopt);
  // The first stream of aKind: into the out arguments when given, else
  // into this object's codec and stream. NS_ERROR_NOT_AVAILABLE without one.
  nsresult FindStream(AVMediaType aKind, AVCodecParameters** aCodec = nullptr, int* aStream = nullptr);

  AVFormatContext* GetContext() const { return mContainer ? mContainer->Context() : nullptr; }
  AVCodecParameters* GetCodec() const { return mCodec; }
  int GetStream() const { return mStream; }
  const std::shared_ptr<Container>& Shared() const { return mContainer; }
  bool Expired() const { return mContainer && mContainer->Expired(); }

 private:
  std::shared_ptr<Container> mContainer;
  AVCodecParameters* mCodec = nullptr;
  int mStream = -1;
};

#endif  // OV_FILE_SRC_OVAUDIOVIDEO_H_
