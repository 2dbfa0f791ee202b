// Audio and video files made by ffmpeg and checked by ffprobe: sizes,
// durations, the low 16 bits of rates, the audio track, successive key
// pictures as RGB images, the WMV3 refusal, and hostile files.
#include <cmath>
#include <string>

#include "FileTestSupport.h"
#include "MediaTestSupport.h"
#include "file/src/ovAudio.h"
#include "file/src/ovAudioVideo.h"
#include "file/src/ovImage.h"
#include "file/src/ovVideo.h"
#include "nsComponentManagerUtils.h"
#include "ovIAudio.h"
#include "ovIImage.h"
#include "ovIVideo.h"

using namespace filetest;
using namespace mediatest;

namespace {

// A failed creation is recorded by EXPECT_EQ and the test goes on. ASSERT_EQ would not compile
// here, because it leaves with a plain return and this function returns a value.
template <class T>
nsCOMPtr<T> New(const char* aContract) {
  nsresult rv;
  nsCOMPtr<T> object = do_CreateInstance(aContract, &rv);
  EXPECT_EQ(rv, NS_OK);
  return object;
}

// ffprobe prints seconds as a decimal. The product is rounded rather than cut, so a value such as
// 4.04898 gives 4048980 even if the multiplication lands just below it. Text that is no number
// makes std::stod throw.
PRInt64 ProbedMicroseconds(const std::string& aPath) {
  return PRInt64(std::llround(std::stod(Probe("", "format=duration", aPath)) * 1e6));
}

// Key pictures ffprobe counts in the first video stream.
int ProbedKeyFrames(const std::string& aPath) {
  // Each frame is reported as 0 or 1, so counting the character '1' works whatever separates the
  // values: "1, 0, 0, 1" gives 2.
  std::string flags = Probe("v:0", "frame=key_frame", aPath);
  int keys = 0;
  for (char c : flags) keys += c == '1';
  return keys;
}

class MediaFileTest : public ::testing::Test {
 protected:
  // Google Test builds a new fixture for each test, so no test sees files made by another.
  TempDir mDir;
};

TEST_F(MediaFileTest, AudioAnswersDurationAndTheLowBitsOfItsRate) {
  struct Case {
    const char* name;
    const char* bitRate;
    PRUint16 expected;
  };
  // The table has a rate that wraps and two that do not. 64000 also lies above 32767, so a signed
  // 16-bit value on the way would show up as negative.
  const Case kCases[] = {
      {"a128.mp3", "128k", 62464},  // 128000 mod 65536
      {"a32.mp3", "32k", 32000},
      {"Ωmega ✓.mp3", "64k", 64000},  // a name outside any code page
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string path = mDir / c.name;
    ASSERT_EQ(Ffmpeg("-f lavfi -i sine=frequency=440:duration=4 -c:a libmp3lame -b:a " + std::string(c.bitRate) +
                     " " + Quote(path)),
              0);
    // The expected value is checked against ffprobe first. If the encoder chose another rate, the
    // test stops here instead of blaming the audio object.
    std::string probed = Probe("a:0", "stream=bit_rate", path);
    ASSERT_EQ(PRUint16(std::stoul(probed) & 0xFFFF), c.expected) << probed;

    nsCOMPtr<ovIAudio> audio = New<ovIAudio>(OV_AUDIO_CONTRACTID);
    ASSERT_EQ(audio->LoadFromPath(nsCString(path.c_str())), NS_OK);
    PRUint16 bitRate = 0;
    ASSERT_EQ(audio->GetBitRate(&bitRate), NS_OK);
    EXPECT_EQ(bitRate, c.expected);
    PRInt64 length = 0;
    ASSERT_EQ(audio->GetLength(&length), NS_OK);
    // One check compares with ffprobe and the next with the four seconds asked for, so two
    // readings that agree on a wrong length still fail. The half second leaves room for the
    // padding MP3 encoding adds.
    EXPECT_NEAR(double(length), double(ProbedMicroseconds(path)), 500000.0);
    EXPECT_NEAR(double(length), 4e6, 500000.0);
    // The same through a file object.
    nsCOMPtr<ovIAudio> again = New<ovIAudio>(OV_AUDIO_CONTRACTID);
    ASSERT_EQ(again->LoadFromFile(LocalFile(path)), NS_OK);
    ASSERT_EQ(again->GetBitRate(&bitRate), NS_OK);
    EXPECT_EQ(bitRate, c.expected);
  }
}

TEST_F(MediaFileTest, UnloadedObjectsFailTheirQueries) {
  nsCOMPtr<ovIAudio> audio = New<ovIAudio>(OV_AUDIO_CONTRACTID);
  PRInt64 length = 0;
  PRUint16 rate = 0;
  EXPECT_EQ(audio->GetLength(&length), NS_ERROR_FAILURE);
  // The logged expression tells the two failures apart, as both return the same code: the length
  // needs the context and the bit rate needs the codec.
  EXPECT_FALSE(Logged("file", "NS_ENSURE_TRUE(mAudioVideo.GetContext()) failed").empty());
  EXPECT_EQ(audio->GetBitRate(&rate), NS_ERROR_FAILURE);
  EXPECT_FALSE(Logged("file", "NS_ENSURE_TRUE(mAudioVideo.GetCodec()) failed").empty());
  EXPECT_EQ(audio->LoadFromStream(nullptr), NS_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(audio->SaveToPath(2, nsCString("/tmp/x")), NS_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(audio->Reserved(nullptr), NS_ERROR_NOT_IMPLEMENTED);

  nsCOMPtr<ovIVideo> video = New<ovIVideo>(OV_VIDEO_CONTRACTID);
  PRUint32 size = 0;
  EXPECT_EQ(video->GetWidth(&size), NS_ERROR_FAILURE);
  EXPECT_EQ(video->GetFrameRate(&rate), NS_ERROR_FAILURE);
  EXPECT_EQ(video->GetLength(&length), NS_ERROR_FAILURE);
  nsCOMPtr<ovIImage> image;
  // An unloaded video answers with a different code here than at the end of its stream, where
  // VideoAnswersItsStreamsAndSuccessiveKeyPictures expects NS_ERROR_FAILURE.
  EXPECT_EQ(video->ExtractPreview(PR_TRUE, getter_AddRefs(image)), NS_ERROR_UNEXPECTED);
  EXPECT_FALSE(Logged("file", "NS_ENSURE_TRUE(formatContext) failed").empty());
  EXPECT_EQ(video->LoadFromStream(nullptr), NS_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(video->CreateThumbnail(96, 96, 1, getter_AddRefs(image)), NS_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(video->InitFromRGB24(nullptr, 0, 0, 0), NS_ERROR_NOT_IMPLEMENTED);
}

TEST_F(MediaFileTest, VideoAnswersItsStreamsAndSuccessiveKeyPictures) {
  // Top half red, bottom half blue; a key picture every 5 of 30.
  std::string path = mDir / "clip.mp4";
  ASSERT_EQ(Ffmpeg("-f lavfi -i color=c=red:s=320x240:r=10:d=3,drawbox=x=0:y=120:w=320:h=120:color=blue:t=fill "
                   "-f lavfi -i sine=duration=3 -c:v mpeg4 -q:v 2 -g 5 -c:a aac -b:a 96k -shortest " +
                   Quote(path)),
            0);
  ASSERT_EQ(Probe("v:0", "stream=width,height", path), "320\n240");
  int keys = ProbedKeyFrames(path);
  // Three seconds at 10 pictures each make 30, and -g 5 puts a key picture at least every 5, so
  // about 6 are expected. Five are required because the fifth is the one examined below.
  ASSERT_GE(keys, 5);

  nsCOMPtr<ovIVideo> video = New<ovIVideo>(OV_VIDEO_CONTRACTID);
  ASSERT_EQ(video->LoadFromPath(nsCString(path.c_str())), NS_OK);
  PRUint32 width = 0, height = 0;
  ASSERT_EQ(video->GetWidth(&width), NS_OK);
  ASSERT_EQ(video->GetHeight(&height), NS_OK);
  EXPECT_EQ(width, 320u);
  EXPECT_EQ(height, 240u);
  PRInt64 length = 0;
  ASSERT_EQ(video->GetLength(&length), NS_OK);
  EXPECT_NEAR(double(length), double(ProbedMicroseconds(path)), 500000.0);
  PRUint16 dataRate = 0;
  ASSERT_EQ(video->GetDataRate(&dataRate), NS_OK);
  // ffprobe's full rate is cut to 16 bits, as the getter's PRUint16 holds no more.
  EXPECT_EQ(dataRate, PRUint16(std::stoul(Probe("v:0", "stream=bit_rate", path)) & 0xFFFF));

  nsCOMPtr<ovIAudio> audio;
  ASSERT_EQ(video->GetAudio(getter_AddRefs(audio)), NS_OK);
  ASSERT_TRUE(audio);
  PRUint16 bitRate = 0;
  ASSERT_EQ(audio->GetBitRate(&bitRate), NS_OK);
  EXPECT_EQ(bitRate, PRUint16(std::stoul(Probe("a:0", "stream=bit_rate", path)) & 0xFFFF));

  int pictures = 0;
  nsCOMPtr<ovIImage> preview;
  for (;;) {
    nsCOMPtr<ovIImage> next;
    // Each call goes on from where the last one stopped, so the loop walks the stream once and
    // ends at the first failure.
    nsresult rv = video->ExtractPreview(PR_TRUE, getter_AddRefs(next));
    if (NS_FAILED(rv)) {
      EXPECT_EQ(rv, NS_ERROR_FAILURE) << "the end of the stream";
      break;
    }
    ++pictures;
    // A later picture is kept rather than the first, so the colour and size checks also cover
    // decoding after several calls.
    if (pictures == 5) preview = next;
    // This also ends the loop if the extraction never reports the end.
    ASSERT_LE(pictures, keys);
  }
  EXPECT_EQ(pictures, keys);
  ASSERT_TRUE(preview);
  PRUint32 w = 0, h = 0;
  ASSERT_EQ(preview->GetWidth(&w), NS_OK);
  ASSERT_EQ(preview->GetHeight(&h), NS_OK);
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(320u, 240u));
  // Upright and in its own colours: red at the top, blue at the bottom.
  FIBITMAP* bitmap = static_cast<ovImage*>(preview.get())->Bitmap();
  RGBQUAD top, bottom;
  // FreeImage counts rows from the bottom, so y = 240 - 1 - 10 = 229 is ten rows below the top
  // edge and y = 10 is near the bottom.
  ASSERT_TRUE(FreeImage_GetPixelColor(bitmap, 10, 240 - 1 - 10, &top));
  ASSERT_TRUE(FreeImage_GetPixelColor(bitmap, 10, 10, &bottom));
  // The limits are loose because lossy coding and colour conversion shift the values. A picture
  // upside down, or with red and blue swapped, fails all four checks.
  EXPECT_GT(top.rgbRed, 200);
  EXPECT_LT(top.rgbBlue, 60);
  EXPECT_GT(bottom.rgbBlue, 200);
  EXPECT_LT(bottom.rgbRed, 60);
  nsCOMPtr<ovIImage> thumbnail;
  // 128x96 has the same 4:3 shape as 320x240, a scale of 0.4 both ways, so the thumbnail can fill
  // the box exactly without distortion.
  ASSERT_EQ(preview->CreateThumbnail(128, 96, 1, getter_AddRefs(thumbnail)), NS_OK);
  ASSERT_EQ(thumbnail->GetWidth(&w), NS_OK);
  ASSERT_EQ(thumbnail->GetHeight(&h), NS_OK);
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(128u, 96u));

  // The audio track keeps the file open after the video is gone.
  video = nullptr;
  ASSERT_EQ(audio->GetLength(&length), NS_OK);
  EXPECT_NEAR(double(length), double(ProbedMicroseconds(path)), 500000.0);
}

TEST_F(MediaFileTest, AllPicturesWhenNotKeyOnlyAndFewKeyPictures) {
  std::string path = mDir / "few.mkv";
  ASSERT_EQ(Ffmpeg("-f lavfi -i testsrc=s=160x120:r=10:d=2 -f lavfi -i sine=duration=2 -c:v mpeg4 -g 12 "
                   "-c:a libmp3lame " + Quote(path)),
            0);
  int keys = ProbedKeyFrames(path);
  // Two seconds at 10 pictures each make 20. With -g 12 the key pictures fall at 0 and 12 unless
  // the encoder adds more, which stays below the five of the other clip.
  ASSERT_LT(keys, 5);
  // With -count_frames ffprobe decodes the stream and counts what it gets, so the number does not
  // depend on what the container's header states.
  int frames = std::stoi(Capture("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                 "stream=nb_read_frames -of default=nw=1:nk=1 " + Quote(path)));
  struct Case {
    PRBool keyOnly;
    int expected;
  };
  for (const Case& c : {Case{PR_TRUE, keys}, Case{PR_FALSE, frames}}) {
    // Each case needs a new object, since the loop below reads until extraction fails.
    nsCOMPtr<ovIVideo> video = New<ovIVideo>(OV_VIDEO_CONTRACTID);
    ASSERT_EQ(video->LoadFromFile(LocalFile(path)), NS_OK);
    int pictures = 0;
    nsCOMPtr<ovIImage> next;
    while (NS_SUCCEEDED(video->ExtractPreview(c.keyOnly, getter_AddRefs(next)))) ASSERT_LE(++pictures, c.expected);
    // The check inside the loop catches too many pictures. This one catches too few, as any
    // failure code ends the loop.
    EXPECT_EQ(pictures, c.expected) << (c.keyOnly ? "key only" : "all");
  }
}

TEST_F(MediaFileTest, VideoWithoutAudioIsNotAVideo) {
  std::string path = mDir / "silent.mp4";
  ASSERT_EQ(Ffmpeg("-f lavfi -i testsrc=s=160x120:r=10:d=1 -c:v mpeg4 " + Quote(path)), 0);
  // Confirms that the file has no audio stream, so the refusals below come from that and not from
  // a bad encode.
  ASSERT_EQ(Probe("a", "stream=index", path), "");
  nsCOMPtr<ovIVideo> video = New<ovIVideo>(OV_VIDEO_CONTRACTID);
  EXPECT_EQ(video->LoadFromPath(nsCString(path.c_str())), NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<ovIAudio> audio = New<ovIAudio>(OV_AUDIO_CONTRACTID);
  EXPECT_EQ(audio->LoadFromPath(nsCString(path.c_str())), NS_ERROR_NOT_AVAILABLE);
}

// Ignores the codec asked for and answers with the WMV3 decoder, so an ordinary MPEG-4 clip is
// treated as WMV3.
const AVCodec* FindWMV3(AVCodecID) { return avcodec_find_decoder(AV_CODEC_ID_WMV3); }

TEST_F(MediaFileTest, Wmv3PreviewsAreNotMade) {
  std::string path = mDir / "clip.avi";
  ASSERT_EQ(Ffmpeg("-f lavfi -i testsrc=s=176x144:r=10:d=1 -f lavfi -i sine=duration=1 -c:v mpeg4 -c:a mp2 " +
                   Quote(path)),
            0);
  nsCOMPtr<ovIVideo> video = New<ovIVideo>(OV_VIDEO_CONTRACTID);
  // Set before loading, so a lookup made during the load already gets the replacement.
  static_cast<ovVideo*>(video.get())->SetDecoderFinder(FindWMV3);
  ASSERT_EQ(video->LoadFromPath(nsCString(path.c_str())), NS_OK);
  PRUint32 width = 0;
  ASSERT_EQ(video->GetWidth(&width), NS_OK);
  EXPECT_EQ(width, 176u);
  nsCOMPtr<ovIImage> image;
  // The refusal concerns pictures alone: loading and the width succeeded above with the same
  // decoder.
  EXPECT_EQ(video->ExtractPreview(PR_TRUE, getter_AddRefs(image)), NS_ERROR_NOT_AVAILABLE);
  EXPECT_FALSE(image);
  // The same file with the real decoder gives its picture.
  nsCOMPtr<ovIVideo> plain = New<ovIVideo>(OV_VIDEO_CONTRACTID);
  ASSERT_EQ(plain->LoadFromPath(nsCString(path.c_str())), NS_OK);
  EXPECT_EQ(plain->ExtractPreview(PR_TRUE, getter_AddRefs(image)), NS_OK);
}

TEST_F(MediaFileTest, SeeksAnswerTheSizeAndRefuseUnknownWhence) {
  std::string path = mDir / "seek.mp3";
  ASSERT_EQ(Ffmpeg("-f lavfi -i sine=duration=1 -c:a libmp3lame " + Quote(path)), 0);
  std::string bytes = ReadFile(path);
  ovAudioVideo media;
  ASSERT_EQ(media.OpenSource(std::make_unique<ovMemoryMediaSource>(bytes), "seek.mp3"), NS_OK);
  // FFmpeg hands its callbacks their state as a void pointer, so passing the same pointer lets the
  // test call IOSeek directly.
  void* opaque = media.Shared().get();
  // AVSEEK_SIZE asks for the size of the source instead of a move.
  EXPECT_EQ(ovAudioVideo::Container::IOSeek(opaque, 0, AVSEEK_SIZE), PRInt64(bytes.size()));
  // The order of these calls matters: the relative seek starts from the position set here, 10 + 5
  // = 15.
  EXPECT_EQ(ovAudioVideo::Container::IOSeek(opaque, 10, SEEK_SET), 10);
  EXPECT_EQ(ovAudioVideo::Container::IOSeek(opaque, 5, SEEK_CUR), 15);
  EXPECT_EQ(ovAudioVideo::Container::IOSeek(opaque, -1, SEEK_END), PRInt64(bytes.size()) - 1);
  EXPECT_LT(ovAudioVideo::Container::IOSeek(opaque, -100, SEEK_SET), 0);
  // 7 is none of SEEK_SET, SEEK_CUR, SEEK_END (0, 1, 2) or AVSEEK_SIZE. It must give a negative
  // result and a log line showing the value in hex.
  EXPECT_LT(ovAudioVideo::Container::IOSeek(opaque, 0, 7), 0);
  EXPECT_FALSE(Logged("file", "Unexpected whence (0x7) passed to utffiles_seek()").empty());
  // The descriptor source answers the same.
  nsCOMPtr<nsILocalFile> file = LocalFile(path);
  PRFileDesc* descriptor = nullptr;
  ASSERT_EQ(file->OpenNSPRFileDesc(PR_RDONLY, 0, &descriptor), NS_OK);
  ovNSPRMediaSource source(descriptor);
  EXPECT_EQ(source.Size(), PRInt64(bytes.size()));
  EXPECT_EQ(source.Seek(0, 7), -1);
}

TEST_F(MediaFileTest, HostileMediaFailsCleanly) {
  std::string mp3 = mDir / "whole.mp3", mp4 = mDir / "whole.mp4";
  ASSERT_EQ(Ffmpeg("-f lavfi -i sine=duration=2 -c:a libmp3lame " + Quote(mp3)), 0);
  ASSERT_EQ(Ffmpeg("-f lavfi -i testsrc=s=160x120:r=10:d=2 -f lavfi -i sine=duration=2 -c:v mpeg4 -c:a aac " +
                   Quote(mp4)),
            0);
  struct Case {
    const char* name;
    std::string command;  // makes the file from the whole ones
  };
  // Three kinds of damage: no bytes at all, a real file cut short, and text under a media name.
  // The last case repeats the 4-byte line "mp3" 5000 times to reach 20000 bytes.
  const Case kCases[] = {
      {"empty.mp3", ": > %s"},
      {"empty.mp4", ": > %s"},
      {"cut.mp3", "head -c 100 " + Quote(mp3) + " > %s"},
      {"cut.mp4", "head -c 3000 " + Quote(mp4) + " > %s"},
      {"text.mp4", "echo 'no video here' > %s"},
      {"text.mp3", "yes mp3 | head -c 20000 > %s"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string path = mDir / c.name;
    char command[1024];
    snprintf(command, sizeof command, c.command.c_str(), Quote(path).c_str());
    ASSERT_EQ(mediatest::Run(command), 0);
    nsCOMPtr<ovIAudio> audio = New<ovIAudio>(OV_AUDIO_CONTRACTID);
    nsresult rv = audio->LoadFromPath(nsCString(path.c_str()));
    // Either code will do, because the damage decides whether opening the file or finding its
    // streams fails.
    EXPECT_TRUE(rv == NS_ERROR_FAILURE || rv == NS_ERROR_NOT_AVAILABLE) << std::hex << rv;
    PRUint16 rate = 0;
    // After a failed load the object must answer like one that was never loaded.
    EXPECT_EQ(audio->GetBitRate(&rate), NS_ERROR_FAILURE);
    nsCOMPtr<ovIVideo> video = New<ovIVideo>(OV_VIDEO_CONTRACTID);
    rv = video->LoadFromPath(nsCString(path.c_str()));
    if (NS_SUCCEEDED(rv)) {
      // A cut file may still open: its pictures end cleanly.
      nsCOMPtr<ovIImage> image;
      // The whole clip has about 20 pictures, so 100 is well beyond a normal end and keeps a
      // stream that never ends from hanging the test. The count itself is not checked.
      for (int i = 0; i < 100 && NS_SUCCEEDED(video->ExtractPreview(PR_FALSE, getter_AddRefs(image))); ++i) {
      }
    } else {
      EXPECT_TRUE(rv == NS_ERROR_FAILURE || rv == NS_ERROR_NOT_AVAILABLE) << std::hex << rv;
    }
  }
}

}  // namespace
