// The Audio, Image, Video and FileList adapters on media made in the test
// by ImageMagick and ffmpeg and checked by identify and ffprobe: the stored
// values, the JPEG thumbnails fitted into their boxes, the video preview
// channel, and hostile files that leave only the File part.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "FileAdapterTestSupport.h"
#include "MediaTestSupport.h"
#include "XmlTestSupport.h"
#include "core/src/ovStreamUtils.h"
#include "nsIChannel.h"
#include "file/src/ovVideo.h"
#include "nsIComponentRegistrar.h"
#include "nsIFactory.h"
#include "nsIInputStream.h"
#include "nsXPCOM.h"
#include "nsIURI.h"
#include "nsNetUtil.h"

using namespace mediatest;

namespace adaptertest {
namespace {

// The fixture runs one media adapter at a time without a base adapter, so a property found on the
// resource comes from the media part and not from the general file handling. Pictures and clips
// are made in the directory of mFiles, and the results are read back from the resource or from the
// log.
class MediaAdapterTest : public FileAdapterTest {
 protected:
  // A resource of the type, then the type's own adapter (no base) run on
  // the file: the media part alone.
  nsCOMPtr<ovIResource> Extract(const char* aType, const std::string& aPath, nsresult aExpected = NS_OK) {
    nsCOMPtr<ovIResource> resource = Create(aType);
    EXPECT_TRUE(resource);
    if (!resource) return resource;
    nsCOMPtr<ovIFileAdapter> adapter = NewAdapter(aType);
    // Success is the default even for media that cannot be loaded: such a file shows only in
    // missing properties and a log line, not in the result of OnCreate.
    EXPECT_EQ(adapter->OnCreate(resource, FileContext(aType, aPath)), aExpected) << aPath;
    return resource;
  }
  // identify's "%m %w %h" of the stored thumbnail; "" without one.
  std::string Thumbnail(ovIResource* aResource) {
    std::string bytes = Binary(aResource, "Thumbnail");
    if (bytes.empty()) return "";
    // The name is the same for each call, so a later thumbnail replaces the earlier file. The
    // extension tells nothing, so identify has to judge the bytes.
    std::string path = mFiles->Path() + "/thumbnail.out";
    corevalues::WriteFile(path, bytes);
    return Identify("%m %w %h", path);
  }
  std::string Path(const std::string& aName) const { return mFiles->Path() + "/" + aName; }
  // Counts the log lines that name both this kind and this path. Lines may remain from earlier
  // loads, so a caller that reuses a path has to compare the counts before and after.
  size_t NotLoaded(const char* aKind, const std::string& aPath) {
    return xmltest::Logged("file", std::string("Failed to extract metadata for ") + aKind + " " + aPath).size();
  }
};

TEST_F(MediaAdapterTest, ImagesGetTheirSizeAndAThumbnailInTheBox) {
  struct Case {
    const char* name;
    const char* make;    // ImageMagick arguments before the output name
    const char* format;  // written in this format whatever the name says
    PRInt64 width, height;
    const char* thumbnail;
  };
  const Case kCases[] = {
      {"wide.jpg", "-size 1000x500 gradient:red-blue", "", 1000, 500, "JPEG 96 48"},
      {"tall.jpg", "-size 300x600 plasma:", "", 300, 600, "JPEG 48 96"},
      {"icon.png", "-size 32x32 xc:green", "", 32, 32, "JPEG 32 32"},  // never enlarged
      {"really-png.jpg", "-size 200x100 xc:white", "png:", 200, 100, "JPEG 96 48"},  // content decides
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string path = Path(c.name);
    // The format prefix is quoted together with the path, giving one argument such as
    // png:/dir/really-png.jpg. An empty prefix leaves the choice to the extension.
    ASSERT_EQ(Convert(std::string(c.make) + " " + Quote(c.format + path)), 0);
    ASSERT_EQ(Identify("%w %h", path), std::to_string(c.width) + " " + std::to_string(c.height));
    nsCOMPtr<ovIResource> image = Extract("Image", path);
    ASSERT_TRUE(image);
    EXPECT_EQ(Int64(image, "Width"), c.width);
    EXPECT_EQ(Int64(image, "Height"), c.height);
    EXPECT_EQ(Thumbnail(image), c.thumbnail);
  }
  // Confirms the premise of the last case: the file named .jpg really holds a PNG.
  EXPECT_EQ(Identify("%m", Path("really-png.jpg")), "PNG");
}

TEST_F(MediaAdapterTest, AudioStoresItsLengthAndTheLowBitsOfItsRate) {
  struct Case {
    const char* name;
    const char* rate;
    PRInt64 stored;
  };
  // Only the low 16 bits of the rate are kept: 128000 - 65536 = 62464, while 32000 is below 65536
  // and stays as it is.
  const Case kCases[] = {
      {"a128.mp3", "128k", 62464},  // 128000 modulo 65536
      {"a32.mp3", "32k", 32000},
      {"Ωmega ✓.mp3", "128k", 62464},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string path = Path(c.name);
    ASSERT_EQ(Ffmpeg(std::string("-f lavfi -i sine=frequency=440:duration=3 -c:a libmp3lame -b:a ") + c.rate + " " +
                     Quote(path)),
              0);
    // Turns the ffmpeg notation into the number ffprobe prints: "128k" loses its k and gains three
    // zeros, giving "128000". This proves that the file has the full rate and that only the stored
    // value is reduced.
    ASSERT_EQ(Probe("a:0", "stream=bit_rate", path), std::string(c.rate).substr(0, std::string(c.rate).size() - 1) + "000");
    const double seconds = std::stod(Probe("", "format=duration", path));
    nsCOMPtr<ovIResource> audio = Extract("Audio", path);
    ASSERT_TRUE(audio);
    EXPECT_EQ(Int64(audio, "BitRate"), c.stored);
    // The stored length is in microseconds. Half a second of tolerance allows for estimates of an
    // MP3's length that differ between tools.
    EXPECT_NEAR(double(Int64(audio, "Length")) / 1e6, seconds, 0.5);
  }
}

TEST_F(MediaAdapterTest, VideosGetTheirValuesAndAThumbnailOfTheFifthKeyPicture) {
  std::string path = Path("clip.mp4");
  // A key picture every 5 of 10 per second over 4 s: more than five.
  ASSERT_EQ(Ffmpeg("-f lavfi -i testsrc=s=320x240:r=10:d=4 -f lavfi -i sine=duration=4 -c:v mpeg4 -g 5 -c:a aac " +
                   Quote(path)),
            0);
  ASSERT_EQ(Probe("v:0", "stream=width,height", path), "320\n240");
  const double seconds = std::stod(Probe("", "format=duration", path));
  nsCOMPtr<ovIResource> video = Extract("Video", path);
  ASSERT_TRUE(video);
  EXPECT_EQ(Int64(video, "Width"), 320);
  EXPECT_EQ(Int64(video, "Height"), 240);
  EXPECT_NEAR(double(Int64(video, "Length")) / 1e6, seconds, 0.5);
  const PRInt64 dataRate = std::stoll(Probe("v:0", "stream=bit_rate", path));
  // The data rate keeps only its low 16 bits, like the bit rate of audio, so the expected value is
  // taken from ffprobe and reduced the same way.
  EXPECT_EQ(Int64(video, "DataRate"), dataRate % 65536);
  for (const char* name : {"FrameRate", "SampleSize"}) EXPECT_TRUE(Has(video, name)) << name;
  // 320x240 shrinks by the same factor on both sides, 128 / 320 = 96 / 240 = 0.4, so the picture
  // fills the 128x96 box exactly.
  EXPECT_EQ(Thumbnail(video), "JPEG 128 96");

  // The preview channel gives the picture at full size as JPEG.
  nsRefPtr<FakeFileCache> cache = new FakeFileCache();
  // The preview is made from the file the cache names, so the fake cache has to point at the clip
  // before the adapter is asked.
  cache->mFilePath = path;
  sManager->mCache = cache.get();
  nsCOMPtr<ovIFileAdapter> adapter = NewAdapter("Video");
  nsCOMPtr<nsIURI> uri;
  nsCOMPtr<nsILocalFile> local;
  ASSERT_EQ(NS_NewNativeLocalFile(nsCString(path.c_str()), PR_TRUE, getter_AddRefs(local)), NS_OK);
  ASSERT_EQ(NS_NewFileURI(getter_AddRefs(uri), local), NS_OK);
  nsCOMPtr<nsIChannel> channel;
  ASSERT_EQ(adapter->GetCustomData(video, NS_LITERAL_CSTRING("preview"), uri, getter_AddRefs(channel)), NS_OK);
  nsCOMPtr<nsIURI> channelUri;
  EXPECT_EQ(channel->GetURI(getter_AddRefs(channelUri)), NS_OK);
  // Compares the pointers: the channel must hand back the very object it was given, not an equal
  // URI.
  EXPECT_EQ(channelUri.get(), uri.get());
  nsCString type;
  EXPECT_EQ(channel->GetContentType(type), NS_OK);
  EXPECT_EQ(std::string(type.get()), "image/jpeg");
  nsCOMPtr<nsIInputStream> in;
  ASSERT_EQ(channel->Open(getter_AddRefs(in)), NS_OK);
  std::string bytes;
  // Reads at most 1 << 24 bytes, 16 MiB, so a channel that did not end would fail the test and not
  // fill the memory.
  ASSERT_EQ(OV_ReadStreamToEnd(in, 1u << 24, bytes), NS_OK);
  corevalues::WriteFile(Path("preview.out"), bytes);
  EXPECT_EQ(Identify("%m %w %h", Path("preview.out")), "JPEG 320 240");

  // "raw" is still the File adapter's; no cache, no preview.
  ASSERT_EQ(adapter->GetCustomData(video, NS_LITERAL_CSTRING("raw"), nullptr, getter_AddRefs(channel)), NS_OK);
  // One channel has come from the cache so far, for "raw"; the preview request before it did not
  // go through the fake cache channel.
  EXPECT_EQ(FakeCacheChannel::sMade, 1);
  EXPECT_EQ(adapter->GetCustomData(video, NS_LITERAL_CSTRING("other"), nullptr, getter_AddRefs(channel)),
            NS_ERROR_INVALID_ARG);
  // Without a cache there is no file to decode, and the result must differ from the
  // NS_ERROR_INVALID_ARG of an unknown name.
  sManager->mCache = nullptr;
  EXPECT_EQ(adapter->GetCustomData(video, NS_LITERAL_CSTRING("preview"), uri, getter_AddRefs(channel)),
            NS_ERROR_NOT_AVAILABLE);
}

TEST_F(MediaAdapterTest, AVideoOfFewKeyPicturesKeepsItsValuesWithoutThumbnail) {
  std::string path = Path("few keys.mp4");
  // Two seconds at 10 pictures a second are 20 pictures. A key picture distance of 100 is longer
  // than the clip, so the fifth key picture the thumbnail needs does not come.
  ASSERT_EQ(Ffmpeg("-f lavfi -i testsrc=s=160x120:r=10:d=2 -f lavfi -i sine=duration=2 -c:v mpeg4 -g 100 -c:a aac " +
                   Quote(path)),
            0);
  // ffprobe prints 1 or 0 for each picture, so counting the 1 characters counts the key pictures.
  // The encoder may add some of its own, which is why the count is checked and not assumed.
  std::string flags = Probe("v:0", "frame=key_frame", path);
  ASSERT_LT(std::count(flags.begin(), flags.end(), '1'), 5);
  nsCOMPtr<ovIResource> video = Extract("Video", path);
  ASSERT_TRUE(video);
  // The values must survive a thumbnail that cannot be made, so the missing picture must not count
  // as a failed load.
  EXPECT_EQ(Int64(video, "Width"), 160);
  EXPECT_EQ(Int64(video, "Height"), 120);
  EXPECT_FALSE(Has(video, "Thumbnail"));
  // The preview channel runs into the end of the stream as well.
  nsRefPtr<FakeFileCache> cache = new FakeFileCache();
  cache->mFilePath = path;
  sManager->mCache = cache.get();
  nsCOMPtr<nsIChannel> channel;
  EXPECT_EQ(NewAdapter("Video")->GetCustomData(video, NS_LITERAL_CSTRING("preview"), nullptr, getter_AddRefs(channel)),
            NS_ERROR_FAILURE);
  EXPECT_FALSE(channel);
}

// Videos made under the contract while a case wants it decode through the
// WMV3 decoder, whose previews are never made.
const AVCodec* FindWMV3(AVCodecID) { return avcodec_find_decoder(AV_CODEC_ID_WMV3); }

class Wmv3VideoFactory final : public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD CreateInstance(nsISupports* aOuter, REFNSIID aIID, void** aResult) override {
    if (aOuter) return NS_ERROR_NO_AGGREGATION;
    nsRefPtr<ovVideo> video = new ovVideo();
    // Outside the time a case asks for it, the factory makes ordinary videos. This matters because
    // the test does not unregister it, so later videos made under the contract can still come from
    // here.
    if (sOn) video->SetDecoderFinder(FindWMV3);
    // The nsRefPtr holds the video while QueryInterface adds the caller's own reference. When the
    // pointer goes away, the caller's reference alone keeps the object, or the object is deleted
    // if the interface was refused.
    return video->QueryInterface(aIID, aResult);
  }
  NS_IMETHOD LockFactory(PRBool) override { return NS_OK; }
  // Static because the adapter creates its video through the contract, so the test has no other
  // hold on what the factory makes.
  static bool sOn;

 private:
  ~Wmv3VideoFactory() = default;
};
NS_IMPL_ISUPPORTS(Wmv3VideoFactory, nsIFactory)
bool Wmv3VideoFactory::sOn = false;

TEST_F(MediaAdapterTest, AWmv3VideoGetsNoThumbnailAndNoPreview) {
  nsCOMPtr<nsIComponentRegistrar> registrar;
  ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(registrar)), NS_OK);
  nsCID cid = {0x2c61f0d4, 0x8e3b, 0x4a57, {0x9d, 0x12, 0x6b, 0x0e, 0x43, 0x7a, 0x51, 0xc8}};
  // Registering under the existing contract makes later creations by that contract use this
  // factory, which is how the adapter gets the altered video without knowing of it.
  ASSERT_EQ(registrar->RegisterFactory(cid, "wmv3 video", OV_VIDEO_CONTRACTID, new Wmv3VideoFactory()), NS_OK);
  Wmv3VideoFactory::sOn = true;
  // The destructor turns the switch off even when an ASSERT leaves the test early; otherwise
  // videos in later tests would keep the wrong decoder.
  struct Off {
    ~Off() { Wmv3VideoFactory::sOn = false; }
  } off;
  const std::string path = Path("clip.avi");
  // A key picture every 2 of 20 pictures gives about ten, more than the five needed, so a missing
  // thumbnail here cannot come from too few key pictures.
  ASSERT_EQ(Ffmpeg("-f lavfi -i testsrc=s=160x120:r=10:d=2 -f lavfi -i sine=duration=2 -c:v mpeg4 -g 2 -c:a mp2 " +
                   Quote(path)),
            0);
  nsCOMPtr<ovIResource> video = Extract("Video", path);
  ASSERT_TRUE(video);
  // The width is still stored, so the video did load and only the making of pictures was held
  // back.
  EXPECT_EQ(Int64(video, "Width"), 160);
  EXPECT_FALSE(Has(video, "Thumbnail"));
  nsRefPtr<FakeFileCache> cache = new FakeFileCache();
  cache->mFilePath = path;
  sManager->mCache = cache.get();
  nsCOMPtr<nsIChannel> channel;
  EXPECT_EQ(NewAdapter("Video")->GetCustomData(video, NS_LITERAL_CSTRING("preview"), nullptr, getter_AddRefs(channel)),
            NS_ERROR_NOT_AVAILABLE);
  EXPECT_FALSE(channel);

  // The same file with the real decoder gets both.
  Wmv3VideoFactory::sOn = false;
  nsCOMPtr<ovIResource> plain = Extract("Video", path);
  ASSERT_TRUE(plain);
  EXPECT_EQ(Thumbnail(plain), "JPEG 128 96");
}

TEST_F(MediaAdapterTest, MediaThatDoesNotLoadLeavesTheFilePartAndALogLine) {
  std::string mp3 = Path("whole.mp3"), mp4 = Path("whole.mp4"), png = Path("whole.png");
  ASSERT_EQ(Ffmpeg("-f lavfi -i sine=duration=2 -c:a libmp3lame " + Quote(mp3)), 0);
  ASSERT_EQ(Ffmpeg("-f lavfi -i testsrc=s=160x120:r=10:d=2 -f lavfi -i sine=duration=2 -c:v mpeg4 -c:a aac " +
                   Quote(mp4)),
            0);
  ASSERT_EQ(Convert("-size 64x64 xc:blue " + Quote(png)), 0);
  // Just the PNG signature and a header chunk, without picture data. Both size fields read 00 01
  // 86 A0, which is 100000.
  const char kHugeHeader[] =
      "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\x01\x86\xa0\0\x01\x86\xa0\x08\x02\0\0\0\x27\x30\x9c\x9f";
  // The length is given because the header contains zero bytes, and the 1 taken off is the
  // terminating zero of the literal.
  corevalues::WriteFile(Path("huge.png"), std::string(kHugeHeader, sizeof kHugeHeader - 1));
  struct Case {
    const char* type;
    const char* kind;
    const char* name;
    // Used as a format string, so it must hold one %s and no other percent sign, and that includes
    // the quoted paths of the whole files put into some of the commands.
    std::string make;  // a shell command; %s is the file
  };
  const Case kCases[] = {
      {"Image", "image", "empty.jpg", ": > %s"},
      {"Audio", "audio", "empty.mp3", ": > %s"},
      {"Video", "video", "empty.mp4", ": > %s"},
      {"Image", "image", "cut.png", "head -c 60 " + Quote(png) + " > %s"},
      {"Audio", "audio", "cut.mp3", "head -c 100 " + Quote(mp3) + " > %s"},
      {"Video", "video", "cut.mp4", "head -c 3000 " + Quote(mp4) + " > %s"},
      {"Image", "image", "text.png", "echo 'not a picture' > %s"},
      {"Video", "video", "text.mp4", "yes mp4 | head -c 20000 > %s"},
      // A PNG header that claims 100000 x 100000 pixels, written below.
      {"Image", "image", "huge.png", "test -s %s"},
      // Audio alone is no video.
      {"Video", "video", "sound only.mp4", "cp " + Quote(mp3) + " %s"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.name);
    char command[2048];
    snprintf(command, sizeof command, c.make.c_str(), Quote(path).c_str());
    // The namespace is spelled out because the GoogleTest base class has a private member named
    // Run, which the plain name would find first.
    ASSERT_EQ(mediatest::Run(command), 0);
    // Taken after the file is made and before it is loaded, so the check at the end of the loop
    // demands exactly one new log line for this load.
    const size_t before = NotLoaded(c.kind, path);
    nsCOMPtr<ovIResource> resource = Extract(c.type, path);
    ASSERT_TRUE(resource);
    for (const char* name : {"Width", "Height", "Length", "BitRate", "Thumbnail"}) EXPECT_FALSE(Has(resource, name)) << name;
    EXPECT_EQ(NotLoaded(c.kind, path), before + 1);
  }
  // Another program reads the same size from the header, so the file does claim 100000 x 100000
  // and is not just unreadable bytes.
  EXPECT_NE(Capture("file -b " + Quote(Path("huge.png"))).find("100000 x 100000"), std::string::npos);
}

TEST_F(MediaAdapterTest, AVideoWithoutSoundIsAPlainFile) {
  std::string path = Path("silent.mp4");
  ASSERT_EQ(Ffmpeg("-f lavfi -i testsrc=s=160x120:r=10:d=2 -c:v mpeg4 " + Quote(path)), 0);
  // The premise: ffprobe finds no audio stream. The other clips here get a sine tone for this
  // reason, since a video without sound is not taken as one.
  ASSERT_EQ(Probe("a", "stream=index", path), "");
  ASSERT_EQ(Probe("v:0", "stream=width", path), "160");
  nsCOMPtr<ovIResource> video = Extract("Video", path);
  ASSERT_TRUE(video);
  for (const char* name : {"Width", "Height", "Length", "FrameRate", "DataRate", "SampleSize", "Thumbnail"})
    EXPECT_FALSE(Has(video, name)) << name;
  // The path is used by this test once, so the whole count can be compared with 1.
  EXPECT_EQ(NotLoaded("video", path), 1u);
}

TEST_F(MediaAdapterTest, MediaAdaptersRunTheirBaseAndSkipOtherContexts) {
  const std::string path = Path("p.jpg");
  ASSERT_EQ(Convert("-size 10x10 xc:red " + Quote(path)), 0);
  for (const char* type : {"Image", "Audio", "Video"}) {
    SCOPED_TRACE(type);
    nsCOMPtr<ovIResource> resource = Create(type);
    ASSERT_TRUE(resource);
    nsCOMPtr<ovIFileAdapter> adapter = NewAdapter(type);
    nsRefPtr<CountingAdapter> base = new CountingAdapter();
    adapter->SetBaseAdapter(base);
    // The context has the right type but an empty path, which differs from having no context at
    // all: the first is an error, the second is simply skipped.
    nsCOMPtr<ovIResourceCreationContext> plain = FileContext(type, "");  // a file context without file
    EXPECT_EQ(adapter->OnCreate(resource, nullptr), NS_OK);
    EXPECT_EQ(adapter->OnCreate(resource, plain), NS_ERROR_UNEXPECTED);
    // The base ran in both calls, even in the one that ended with an error, so it has to be called
    // before the adapter looks at the context.
    EXPECT_EQ(base->mCreates, 2);
    base->mResult = NS_ERROR_FAILURE;
    // This context names a real picture, so the missing width shows that a failure of the base
    // ends the work and is passed on unchanged, before the media is read.
    EXPECT_EQ(adapter->OnCreate(resource, FileContext(type, path)), NS_ERROR_FAILURE);
    EXPECT_FALSE(Has(resource, "Width"));
  }
}

TEST_F(MediaAdapterTest, FolderListsGetTheirNameAndSourceAndDeleteAsLists) {
  // The dot makes the end of the name look like an extension, so code that shortened it as for a
  // file would leave only "Trip".
  const std::string folder = Path("Trip.2007 ✓");
  ASSERT_EQ(mediatest::Run("mkdir " + Quote(folder)), 0);
  nsCOMPtr<ovIResource> list = Create("FileList");
  ASSERT_TRUE(list);
  nsCOMPtr<ovIFileAdapter> adapter = NewAdapter("FileList");
  ASSERT_EQ(adapter->OnCreate(list, FileContext("FileList", folder)), NS_OK);
  EXPECT_EQ(Property(list, "Name"), "Trip.2007 ✓");  // the extension stays
  nsCOMPtr<ovIResource> metadata;
  ASSERT_EQ(list->GetMetadata(getter_AddRefs(metadata)), NS_OK);
  // The source folder is kept on the metadata resource and not on the list itself, so it has to be
  // looked up there.
  EXPECT_EQ(Property(metadata, "SourceDirectory"), folder);
  // Not a file context: nothing more.
  nsCOMPtr<ovIResource> other = Create("FileList");
  ASSERT_EQ(adapter->OnCreate(other, nullptr), NS_OK);
  EXPECT_FALSE(Has(other, "Name"));

  // Deleting runs the List adapter's deletion alone: no download asked,
  // no cache touched; the stored rows go.
  ASSERT_EQ(Persist(list), NS_OK);
  std::string id;
  {
    nsCString value;
    list->GetId(value);
    id.assign(value.get(), value.Length());
  }
  // Confirms that the row exists, so the count of 0 after the deletion means something.
  ASSERT_EQ(Cli("SELECT count(*) FROM _Resource WHERE Id='" + id + "';"), "1\n");
  nsRefPtr<FakeFileCache> cache = new FakeFileCache();
  // The fake cache is set only so that a call on it would be recorded; its list of invalidated
  // entries must still be empty at the end.
  sManager->mCache = cache.get();
  ASSERT_EQ(adapter->Unpersist(list, PR_TRUE), NS_OK);
  EXPECT_EQ(Cli("SELECT count(*) FROM _Resource WHERE Id='" + id + "';"), "0\n");
  EXPECT_EQ(sDownloads->mAsked, 0);
  EXPECT_TRUE(sManager->mAsked.empty());
  EXPECT_TRUE(cache->mInvalidated.empty());
}

}  // namespace
}  // namespace adaptertest
