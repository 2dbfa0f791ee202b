// The "ovelandi" scheme's handler over a real resource store, file caches,
// download manager and File adapter in a temporary profile; thumbnails made
// by the real image component and read back by ImageMagick's identify.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ChannelTestSupport.h"
#include "MediaTestSupport.h"
#include "DownloadTestSupport.h"
#include "XmlTestSupport.h"
#include "core/src/ovCoreValueConstructors.h"
#include "core/src/ovStreamUtils.h"
#include "file/src/ovImage.h"
#include "file/src/ovVideo.h"
#include "file/src/ovVideoAdapter.h"
#include "module/ovModuleFactory.h"
#include "nsICachingChannel.h"
#include "nsIChannel.h"
#include "nsIFile.h"
#include "nsIInputStreamChannel.h"
#include "nsIMIMEService.h"
#include "nsNetCID.h"
#include "ovILocalCacheChannel.h"
#include "ovIProtocolHandler.h"
#include "ovIURI.h"
#include "protocol/src/ovLocalCacheChannel.h"
#include "protocol/src/ovProtocolHandler.h"
#include "protocol/src/ovResourceDownloadManager.h"
#include "protocol/src/ovURI.h"

namespace {

using channeltest::DeliveryRecorder;

// Types by the file name's extension.
class MimeByExtension final : public nsIMIMEService {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetFromTypeAndExtension(const nsACString&, const nsACString&, nsIMIMEInfo**) override {
    // The lookups by type and by URI answer with an error, so code that came to depend on them
    // would fail its test instead of getting an invented type.
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  // The comparison is exact: "png" is known, "PNG" is not. An unknown extension fails and leaves
  // aResult as it was.
  NS_IMETHOD GetTypeFromExtension(const nsACString& aExtension, nsACString& aResult) override {
    if (aExtension.EqualsLiteral("png")) {
      aResult.AssignLiteral("image/png");
    } else if (aExtension.EqualsLiteral("txt")) {
      aResult.AssignLiteral("text/plain");
    } else {
      return NS_ERROR_NOT_AVAILABLE;
    }
    return NS_OK;
  }
  NS_IMETHOD GetTypeFromURI(nsIURI*, nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // The extension is what follows the last dot of the leaf name, so "wide.png" gives "png" and
  // then "image/png". A name that ends in a dot gives an empty extension, which
  // GetTypeFromExtension refuses.
  NS_IMETHOD GetTypeFromFile(nsIFile* aFile, nsACString& aResult) override {
    nsCString name;
    nsresult rv = aFile->GetNativeLeafName(name);
    if (NS_FAILED(rv)) return rv;
    const std::string leaf = cachetest::Str(name);
    const size_t dot = leaf.rfind('.');
    // Without this check npos + 1 would wrap to 0 and the whole name would pass as the extension:
    // a file called just "png" would count as a picture.
    if (dot == std::string::npos) return NS_ERROR_NOT_AVAILABLE;
    return GetTypeFromExtension(nsCString(leaf.substr(dot + 1)), aResult);
  }
  NS_IMETHOD GetPrimaryExtension(const nsACString&, const nsACString&, nsACString&) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }

 private:
  // Private, so that the object can only go through Release and never sit on the stack.
  ~MimeByExtension() = default;
};
NS_IMPL_ISUPPORTS(MimeByExtension, nsIMIMEService)

class ProtocolHandlerTest : public downloadtest::DownloadTest {
 protected:
  // This function hides the one of the base class, and gtest calls only this one, so the base
  // setup has to be called by hand, before the rows are added.
  static void SetUpTestSuite() {
    DownloadTest::SetUpTestSuite();
    static const xmltest::ModuleRow kRows[] = {
        {15, ovLexicalAnalyzerConstructor},
        {119, ovModuleConstruct<ovURI, false>},
        {126, ovModuleConstruct<ovLocalCacheChannel, false>},
        {219, ovModuleConstruct<ovImage, false>},
        {224, ovModuleConstruct<ovVideo, false>},
        {225, ovModuleConstruct<ovVideoAdapter, false>},
    };
    ASSERT_EQ(xmltest::RegisterModuleRows(kRows), NS_OK);
  }

  void SetUp() override {
    DownloadTest::SetUp();
    // An ASSERT that fails inside the base SetUp returns only from that function. Without this
    // check the lines below would run on a half-made profile.
    if (HasFatalFailure()) return;
    mManager = new ovResourceDownloadManager();
    // Registered under its contract id before the handler exists, so that a lookup by that id
    // meets this very instance. The tests can then ask mManager about downloads that the handler
    // started.
    ASSERT_EQ(restest::RegisterDouble(OV_RESOURCEDOWNLOADMANAGER_CONTRACTID,
                                      static_cast<ovIResourceDownloadManager*>(mManager.get())),
              NS_OK);
    nsCOMPtr<nsIMIMEService> mime = new MimeByExtension();
    ASSERT_EQ(restest::RegisterDouble(NS_MIMESERVICE_CONTRACTID, mime), NS_OK);
    mHandler = new ovProtocolHandler();
    mPictures = TempDir() + "/pictures";
    std::filesystem::create_directories(mPictures);
  }
  // Also runs when SetUp stopped early, hence the null check. The order matters: cancel first, let
  // the background work end while the manager still exists, then drop the proxies, and only then
  // release the objects and tear down the base.
  void TearDown() override {
    if (mManager) {
      mManager->CancelAll();
      DrainBackground();
      mManager->DropProxies();
    }
    mManager = nullptr;
    mHandler = nullptr;
    DownloadTest::TearDown();
  }

  // Records a failure if the result is not aExpected, and returns null when no URI was made.
  // EXPECT is used because ASSERT cannot stand in a function that returns a value.
  nsCOMPtr<nsIURI> URI(const std::string& aText, nsresult aExpected = NS_OK) {
    nsCOMPtr<nsIURI> uri;
    EXPECT_EQ(mHandler->NewURI(nsCString(aText), nullptr, nullptr, getter_AddRefs(uri)), aExpected) << aText;
    return uri;
  }
  nsresult Channel(const std::string& aText, nsCOMPtr<nsIChannel>& aChannel) {
    // Cleared first, so that a null channel after a failed call speaks of this call and not of an
    // earlier one in the same test.
    aChannel = nullptr;
    nsCOMPtr<nsIURI> uri = URI(aText);
    // URI() has already recorded the failure here; this only keeps a null URI from reaching
    // NewChannel.
    if (!uri) return NS_ERROR_MALFORMED_URI;
    return mHandler->NewChannel(uri, getter_AddRefs(aChannel));
  }
  static std::string IdOf(ovIResource* aResource) {
    // The id serves as the front part of a complete URI text: the tests put "?load=raw" or
    // "?property=Name" straight behind it.
    nsCString id;
    EXPECT_EQ(aResource->GetId(id), NS_OK);
    return cachetest::Str(id);
  }
  // Delivers the channel's content to a listener on this thread.
  nsCOMPtr<DeliveryRecorder> Load(nsIChannel* aChannel) {
    nsCOMPtr<DeliveryRecorder> recorder = new DeliveryRecorder();
    // Set before AsyncOpen, so that the recorder knows which request to compare with from the
    // first notification on.
    recorder->mExpectedRequest = aChannel;
    EXPECT_EQ(aChannel->AsyncOpen(recorder, nullptr), NS_OK);
    // Delivery needs the event loop of this thread, so the wait pumps it until the first stop.
    // After 60 seconds the expectation fails and the recorder is returned with whatever it has by
    // then.
    EXPECT_TRUE(xmltest::PumpMainUntil([&] { return recorder->mStops > 0; }, std::chrono::seconds(60)));
    return recorder;
  }
  std::string FileURL(const std::string& aPath) { return "file://" + aPath; }

  nsRefPtr<ovResourceDownloadManager> mManager;
  nsRefPtr<ovProtocolHandler> mHandler;
  // A directory below the temporary profile, for the source files the tests make and for the
  // pictures they write out to have them identified.
  std::string mPictures;
};

// The default port is asked for twice: without a network context the handler answers -1 itself,
// and with one it passes on the result of the context.
TEST_F(ProtocolHandlerTest, SchemeFlagsAndThePortOfTheNetworkContext) {
  nsCString scheme;
  ASSERT_EQ(mHandler->GetScheme(scheme), NS_OK);
  EXPECT_STREQ(scheme.get(), "ovelandi");
  PRUint32 flags = 0;
  ASSERT_EQ(mHandler->GetProtocolFlags(&flags), NS_OK);
  EXPECT_EQ(flags, 4u);
  PRBool allowed = PR_FALSE;
  EXPECT_EQ(mHandler->AllowPort(80, "ovelandi", &allowed), NS_ERROR_NOT_IMPLEMENTED);
  // Starts at 0, so that -1 can only come from the call.
  PRInt32 port = 0;
  ASSERT_EQ(mHandler->GetDefaultPort(&port), NS_OK);
  EXPECT_EQ(port, -1);
  // This context cannot tell its port: that failure is the answer.
  nsCOMPtr<ovINetworkContext> context = do_QueryInterface(mContext);
  ASSERT_TRUE(context);
  ASSERT_EQ(mHandler->SetNetworkContext(context), NS_OK);
  EXPECT_EQ(mHandler->GetDefaultPort(&port), NS_ERROR_NOT_IMPLEMENTED);
}

TEST_F(ProtocolHandlerTest, URIsAndWhatIsNoChannel) {
  nsCOMPtr<nsIURI> uri = URI("ovelandi:1:2:3?load=raw");
  nsCOMPtr<ovIURI> product = do_QueryInterface(uri);
  // The interface is the proof that NewURI made an object of the scheme's own class, which
  // NewChannel requires further down.
  ASSERT_TRUE(product);
  // The space makes the text malformed; the helper checks the error.
  URI("ovelandi:a b", NS_ERROR_MALFORMED_URI);
  // Not a URI of the scheme's class.
  nsCOMPtr<nsIURI> simple = do_CreateInstance(NS_SIMPLEURI_CONTRACTID);
  // The same text opens the status page when NewURI has parsed it, so the refusal below is due to
  // the class of the object and not to its spec.
  ASSERT_EQ(simple->SetSpec(NS_LITERAL_CSTRING("ovelandi:status")), NS_OK);
  nsCOMPtr<nsIChannel> channel;
  EXPECT_EQ(mHandler->NewChannel(simple, getter_AddRefs(channel)), NS_NOINTERFACE);
  // An id the store does not hold.
  EXPECT_EQ(Channel("ovelandi:999:999:999", channel), NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<ovIResource> file = MakeFile("keys", "bin", 10, "handler-hash-keys-001");
  // The first pair has an unknown key, and the valid "load=raw" behind it does not rescue the
  // request.
  EXPECT_EQ(Channel(IdOf(file) + "?other=1&load=raw", channel), NS_ERROR_NOT_AVAILABLE);
  EXPECT_FALSE(channel);
  // A property the store holds no value of reads as the empty text.
  ASSERT_EQ(Channel(IdOf(file) + "?property=OriginURI", channel), NS_OK);
  // Starts at -1, so that the length 0 must have been written by the channel.
  PRInt32 length = -1;
  ASSERT_EQ(channel->GetContentLength(&length), NS_OK);
  EXPECT_EQ(length, 0);
  // A known key with an unknown value gives another error than an unknown key:
  // NS_ERROR_INVALID_ARG here, NS_ERROR_NOT_AVAILABLE above.
  EXPECT_EQ(Channel(IdOf(file) + "?load=nonsense", channel), NS_ERROR_INVALID_ARG);
}

// Both spellings, with and without slashes and a query, must lead to the same page.
TEST_F(ProtocolHandlerTest, StatusOpensTheCentralStatusPage) {
  for (const char* text : {"ovelandi:status", "ovelandi://status?from=menu"}) {
    SCOPED_TRACE(text);
    nsCOMPtr<nsIChannel> channel;
    ASSERT_EQ(Channel(text, channel), NS_OK);
    nsCOMPtr<nsIURI> original;
    ASSERT_EQ(channel->GetOriginalURI(getter_AddRefs(original)), NS_OK);
    // From here to the end of the loop body this name hides the loop variable, so the comparison
    // below is with the spec that was read and not with the requested text.
    nsCString text;
    ASSERT_EQ(original->GetSpec(text), NS_OK);
    EXPECT_STREQ(text.get(), OV_CENTRAL_STATUS_PAGE);
    nsCOMPtr<nsIInputStream> stream;
    ASSERT_EQ(channel->Open(getter_AddRefs(stream)), NS_OK);
    std::string page;
    // Reads at most 1 MiB (1u << 20 is 1048576 bytes), which bounds the test if the stream should
    // not end.
    ASSERT_EQ(OV_ReadStreamToEnd(stream, 1u << 20, page), NS_OK);
    // Looks for an element of the page itself, since a stream that opens could still be empty or
    // hold something else.
    EXPECT_NE(page.find("id=\"ovCentralStatus\""), std::string::npos);
  }
}

// Only the first pair counts: "load" starts the download and gives the
// data channel; "property" first gives the text and starts nothing.
TEST_F(ProtocolHandlerTest, LoadThenPropertyStartsTheDownload) {
  downloadtest::DownloadPlugin* plugin = AddPlugin("http", 1);
  nsCOMPtr<ovIResource> named = MakeFile("named", "bin", 10, "handler-hash-named-01");
  nsCOMPtr<nsIChannel> channel;
  ASSERT_EQ(Channel(IdOf(named) + "?property=Name&load=raw", channel), NS_OK);
  // The two kinds of channel are told apart by interface: nsICachingChannel for the text of a
  // property, ovILocalCacheChannel for data.
  nsCOMPtr<nsICachingChannel> text = do_QueryInterface(channel);
  EXPECT_TRUE(text);
  // A download might be started by the background thread or a posted event. Both get their turn
  // before the count, or a count of 0 would prove little.
  DrainBackground();
  Pump([] { return true; });
  EXPECT_EQ(plugin->MadeCount(), 0u);

  nsCOMPtr<ovIResource> file = MakeFile("loaded", "bin", 3000, "handler-hash-loaded-1");
  ASSERT_EQ(Channel(IdOf(file) + "?load=raw&property=Name", channel), NS_OK);
  nsCOMPtr<ovILocalCacheChannel> data = do_QueryInterface(channel);
  EXPECT_TRUE(data);
  // The count is checked first because Made(0) needs an instance to return. The start is not
  // finished when NewChannel returns, so the test pumps until the instance was resumed.
  ASSERT_TRUE(xmltest::PumpMainUntil(
      [&] { return plugin->MadeCount() > 0 && plugin->Made(0)->mResumes.load() > 0; }, std::chrono::seconds(60)));
  nsCOMPtr<ovIResourceDownloader> downloader;
  ASSERT_EQ(mManager->GetDownloader(file, getter_AddRefs(downloader)), NS_OK);
  // The manager keeps one downloader per data hash while it lives, so this is the one the handler
  // started. A newly made one would be inactive.
  EXPECT_NE(StatusOf(downloader), PRUint32(ovIResourceDownloader::INACTIVE));

  // Complete data: its download cannot resume, the data channel still comes.
  nsCOMPtr<ovIResource> done = MakeFile("done", "bin", 2000, "handler-hash-done-001");
  nsCOMPtr<ovIFileCache> cache = DataCacheOf(done);
  // As many bytes as the size given to MakeFile, so that the range marked below covers the whole
  // file.
  const std::string bytes(2000, 'd');
  ASSERT_EQ(cachetest::WriteAt(cache, 0, bytes), NS_OK);
  nsCOMPtr<ovIDataValidity> map;
  ASSERT_EQ(cache->SetValidityMapFile(getter_AddRefs(map)), NS_OK);
  // The bytes are marked as validated only after they were written, so the map never vouches for
  // data that is not there yet.
  ASSERT_EQ(map->SetState(0, 0, 0, 2000, ovIDataValidity::STATE_VALIDATED), NS_OK);
  ASSERT_EQ(Channel(IdOf(done) + "?load=raw", channel), NS_OK);
  nsCOMPtr<DeliveryRecorder> recorder = Load(channel);
  EXPECT_EQ(recorder->mStopStatus, NS_OK);
  EXPECT_TRUE(recorder->mData == bytes);
}

// The kind goes to the adapter of the resource's type: a Video answers
// "preview" with a JPEG of the picture and leaves "raw" to the File adapter.
TEST_F(ProtocolHandlerTest, LoadAsksTheAdapterOfTheResourcesType) {
  // More than five key pictures (one in five of 10 per second over 4 s), as
  // the preview's choice wants.
  const std::string clip = mPictures + "/clip.mp4";
  // 10 pictures per second over 4 seconds are 40, and "-g 5" puts a key picture at least at every
  // fifth, which makes 8 or more. The sine source adds a sound track, so the clip is not a bare
  // picture stream.
  ASSERT_EQ(mediatest::Ffmpeg("-f lavfi -i testsrc=s=320x240:r=10:d=4 -f lavfi -i sine=duration=4 -c:v mpeg4 -g 5 -c:a aac " +
                                  mediatest::Quote(clip)), 0);
  std::string bytes;
  {
    std::ifstream in(clip, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // An empty string would mean that the clip could not be read, and the comparison at the end
  // would then be worth nothing.
  ASSERT_FALSE(bytes.empty());
  nsCOMPtr<ovIResource> video = MakeResource("Video", "clip");
  ASSERT_TRUE(video);
  // The resource is made from only a type and a name, so the size, hash and extension are set by
  // hand. The size must equal the bytes written below, or the validated range would not cover the
  // data.
  ASSERT_EQ(video->SetInt64Property(NS_LITERAL_CSTRING("Size"), PRInt64(bytes.size())), NS_OK);
  ASSERT_EQ(video->SetProperty(NS_LITERAL_CSTRING("Hash"), NS_LITERAL_CSTRING("handler-hash-video-01")), NS_OK);
  ASSERT_EQ(video->SetProperty(NS_LITERAL_CSTRING("OriginalExtension"), NS_LITERAL_CSTRING("mp4")), NS_OK);
  nsCOMPtr<ovIFileCache> cache = DataCacheOf(video);
  ASSERT_TRUE(cache);
  ASSERT_EQ(cachetest::WriteAt(cache, 0, bytes), NS_OK);
  nsCOMPtr<ovIDataValidity> map;
  ASSERT_EQ(cache->SetValidityMapFile(getter_AddRefs(map)), NS_OK);
  ASSERT_EQ(map->SetState(0, 0, 0, bytes.size(), ovIDataValidity::STATE_VALIDATED), NS_OK);

  nsCOMPtr<nsIChannel> channel;
  ASSERT_EQ(Channel(IdOf(video) + "?load=preview", channel), NS_OK);
  nsCString type;
  ASSERT_EQ(channel->GetContentType(type), NS_OK);
  EXPECT_STREQ(type.get(), "image/jpeg");
  nsCOMPtr<DeliveryRecorder> recorder = Load(channel);
  ASSERT_EQ(recorder->mStopStatus, NS_OK);
  // The name has no picture extension, so the format that identify reports comes from the content.
  const std::string jpeg = mPictures + "/preview.out";
  {
    // The inner block closes the stream, which flushes it before identify opens the file.
    std::ofstream out(jpeg, std::ios::binary);
    out << recorder->mData;
  }
  // 320 by 240 is the size of the source clip, so the preview is not scaled.
  EXPECT_EQ(mediatest::Identify("%m %w %h", jpeg), "JPEG 320 240");

  ASSERT_EQ(Channel(IdOf(video) + "?load=raw", channel), NS_OK);
  nsCOMPtr<ovILocalCacheChannel> raw = do_QueryInterface(channel);
  ASSERT_TRUE(raw);
  recorder = Load(channel);
  EXPECT_EQ(recorder->mStopStatus, NS_OK);
  // Compared inside EXPECT_TRUE, because EXPECT_EQ would print the whole clip on a failure.
  EXPECT_TRUE(recorder->mData == bytes);
}

// Values and XML come whole, with their true length.
TEST_F(ProtocolHandlerTest, PropertyAndResourceXmlAreDeliveredWhole) {
  const std::string longName(5000, 'n');
  nsCOMPtr<ovIResource> file = MakeFile("short", "bin", 10, "handler-hash-long-001");
  ASSERT_EQ(file->SetProperty(NS_LITERAL_CSTRING("Name"), nsCString(longName)), NS_OK);
  nsCOMPtr<nsIChannel> channel;
  ASSERT_EQ(Channel(IdOf(file) + "?property=Name", channel), NS_OK);
  PRInt32 length = 0;
  ASSERT_EQ(channel->GetContentLength(&length), NS_OK);
  EXPECT_EQ(length, 5000);
  nsCString type;
  ASSERT_EQ(channel->GetContentType(type), NS_OK);
  EXPECT_STREQ(type.get(), "text/plain");
  nsLoadFlags flags = 0;
  ASSERT_EQ(channel->GetLoadFlags(&flags), NS_OK);
  EXPECT_EQ(flags, 0x380u);
  nsCOMPtr<nsIURI> uri;
  ASSERT_EQ(channel->GetURI(getter_AddRefs(uri)), NS_OK);
  // The string is used again here, now for the spec: the channel must name the full URI it was
  // asked for, query included.
  ASSERT_EQ(uri->GetSpec(type), NS_OK);
  EXPECT_EQ(cachetest::Str(type), IdOf(file) + "?property=Name");
  nsCOMPtr<nsICachingChannel> caching = do_QueryInterface(channel);
  ASSERT_TRUE(caching);
  nsCOMPtr<nsISupports> token, key;
  ASSERT_EQ(caching->GetCacheToken(getter_AddRefs(token)), NS_OK);
  // In XPCOM two pointers stand for the same object only if both were queried as nsISupports. The
  // nsIChannel pointer may have another address, so it is not compared directly.
  nsCOMPtr<nsISupports> self = do_QueryInterface(channel);
  EXPECT_EQ(token.get(), self.get());
  EXPECT_EQ(caching->GetCacheKey(getter_AddRefs(key)), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(caching->SetCacheKey(nullptr), NS_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(caching->SetCacheAsFile(PR_TRUE), NS_ERROR_NOT_IMPLEMENTED);
  // Starts as true, so that false must come from the call.
  PRBool fromCache = PR_TRUE;
  ASSERT_EQ(caching->IsFromCache(&fromCache), NS_OK);
  EXPECT_FALSE(fromCache);
  nsCOMPtr<DeliveryRecorder> recorder = Load(channel);
  EXPECT_EQ(recorder->mStopStatus, NS_OK);
  EXPECT_TRUE(recorder->mData == longName) << recorder->mData.size();
  // The listener sees the property channel, not the one inside it.
  EXPECT_TRUE(recorder->mRequestWasChannel);
  EXPECT_TRUE(recorder->mInOrder);

  // Without a query the handler delivers the XML of the whole resource.
  ASSERT_EQ(Channel(IdOf(file), channel), NS_OK);
  ASSERT_EQ(channel->GetContentType(type), NS_OK);
  EXPECT_STREQ(type.get(), "application/xml");
  ASSERT_EQ(channel->GetContentLength(&length), NS_OK);
  recorder = Load(channel);
  EXPECT_EQ(recorder->mStopStatus, NS_OK);
  // The XML contains the name of 5000 characters and its own markup, so it must be longer than the
  // name alone. The closing tag, checked last, shows that the end was not cut off.
  EXPECT_GT(recorder->mData.size(), 5000u);
  EXPECT_EQ(PRInt32(recorder->mData.size()), length);
  EXPECT_NE(recorder->mData.find(longName), std::string::npos);
  EXPECT_NE(recorder->mData.find("</File>"), std::string::npos);
}

TEST_F(ProtocolHandlerTest, ThumbnailOfAPictureIsAJpegInsideTheBox) {
  const std::string png = mPictures + "/wide.png";
  ASSERT_EQ(mediatest::Convert("-size 800x600 gradient:red-blue " + mediatest::Quote(png)), 0);
  nsCOMPtr<nsIChannel> channel;
  ASSERT_EQ(Channel("ovelandi:fileThumbnail?url=" + FileURL(png) + "&width=100&height=100", channel), NS_OK);
  nsCString type;
  ASSERT_EQ(channel->GetContentType(type), NS_OK);
  EXPECT_STREQ(type.get(), "image/jpeg");
  PRInt32 length = 0;
  // Read before the load, so that the length announced in advance is compared with the bytes that
  // really arrive.
  ASSERT_EQ(channel->GetContentLength(&length), NS_OK);
  nsCOMPtr<DeliveryRecorder> recorder = Load(channel);
  ASSERT_EQ(recorder->mStopStatus, NS_OK);
  EXPECT_EQ(PRInt32(recorder->mData.size()), length);
  const std::string jpeg = mPictures + "/thumbnail.out";
  {
    std::ofstream out(jpeg, std::ios::binary);
    out << recorder->mData;
  }
  const std::string identified = mediatest::Identify("%m %w %h", jpeg);
  unsigned width = 0, height = 0;
  char format[16] = {};
  // "%15s" leaves room for the closing zero in the 16 characters of format. All three fields must
  // be read, or the numbers below would still be their initial 0.
  ASSERT_EQ(sscanf(identified.c_str(), "%15s %u %u", format, &width, &height), 3) << identified;
  EXPECT_STREQ(format, "JPEG");
  // 800 by 600 fits a box of 100 by 100 at the factor 100 / 800 = 0.125, which gives 100 by 75.
  // The lower bound of 99 allows for rounding.
  EXPECT_LE(width, 100u);
  EXPECT_LE(height, 75u);
  EXPECT_GE(width, 99u);  // fitted into the box, not shrunk further

  // Each query goes behind a valid picture URL, so only the box can be at fault: a missing width,
  // a missing height, letters, a negative number, and 99999999999, which is more than 32 bits can
  // hold.
  struct Case {
    std::string query;
    nsresult result;
  } cases[] = {
      {"&height=100", NS_ERROR_INVALID_ARG},
      {"&width=100", NS_ERROR_INVALID_ARG},
      {"&width=abc&height=100", NS_ERROR_INVALID_ARG},
      {"&width=100&height=-5", NS_ERROR_INVALID_ARG},
      {"&width=99999999999&height=100", NS_ERROR_INVALID_ARG},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Channel("ovelandi:fileThumbnail?url=" + FileURL(png) + c.query, channel), c.result) << c.query;
    EXPECT_FALSE(channel) << c.query;
  }
  const std::string textFile = mPictures + "/notes.txt";
  {
    std::ofstream out(textFile);
    out << "not a picture";
  }
  // The box is valid this time, so the error is a different one: the arguments are accepted, but
  // no thumbnail can be had from this file.
  EXPECT_EQ(Channel("ovelandi:fileThumbnail?url=" + FileURL(textFile) + "&width=100&height=100", channel),
            NS_ERROR_NOT_AVAILABLE);
  EXPECT_FALSE(channel);
}

}  // namespace
