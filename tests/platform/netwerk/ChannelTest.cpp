// Channels: file channels read synchronously and on the opening thread's
// event queue, chrome: and resource: URLs opening the files they map to,
// and channels over a caller's stream.
#include <filesystem>
#include <thread>

#include "NetwerkTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsDirectoryServiceDefs.h"
#include "nsEnumeratorUtils.h"
#include "nsIChannel.h"
#include "nsIChromeRegistry.h"
#include "nsIDirectoryService.h"
#include "nsIFileChannel.h"
#include "nsIMIMEService.h"
#include "nsIResProtocolHandler.h"
#include "nsIStringInputStream.h"
#include "nsNetCID.h"
#include "nsNetUtil.h"
#include "nsServiceManagerUtils.h"

using ovtest::NetTest;
using ovtest::RecordingListener;
using ovtest::UrlText;

namespace {

// Parses the URL, then makes its channel; aRv gets the code of whichever step failed first.
// Without aRv a failure shows as a null channel, so callers assert on that.
nsCOMPtr<nsIChannel> NewChannel(const std::string& aSpec, nsresult* aRv = nullptr) {
  nsCOMPtr<nsIURI> uri;
  nsresult rv = NS_NewURI(getter_AddRefs(uri), nsCString(aSpec));
  nsCOMPtr<nsIChannel> channel;
  if (NS_SUCCEEDED(rv)) rv = NS_NewChannel(getter_AddRefs(channel), uri);
  if (aRv) *aRv = rv;
  return channel;
}

// Pseudo-random bytes from a fixed start, so a given size yields the same data on each run, and a
// piece lost, repeated or out of order shows up in a comparison. The top byte is taken because the
// low bits of such a generator repeat after a few steps. Zero bytes can occur, so the result has
// to be handled by size.
std::string Contents(size_t aSize) {
  std::string out(aSize, '\0');
  PRUint32 x = 12345;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 24);
  }
  return out;
}

// Takes the getter as a member pointer, so one helper serves both GetURI and GetOriginalURI. The
// getter's result code is dropped; tests judge the text.
std::string URIOf(nsIChannel* aChannel, nsresult (nsIChannel::*aGetter)(nsIURI**)) {
  nsCOMPtr<nsIURI> uri;
  (aChannel->*aGetter)(getter_AddRefs(uri));
  return UrlText(uri);
}

// Types by extension for ".txt" and ".properties" only.
class TestMIMEService final : public nsIMIMEService {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIMIMESERVICE

 private:
  // Private so that the object dies through Release and can't be put on the stack or deleted by a
  // caller.
  ~TestMIMEService() override = default;
};

NS_IMPL_ISUPPORTS(TestMIMEService, nsIMIMEService)

NS_IMETHODIMP TestMIMEService::GetFromTypeAndExtension(const nsACString&, const nsACString&, nsIMIMEInfo**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP TestMIMEService::GetTypeFromExtension(const nsACString& aExt, nsACString& aType) {
  if (aExt.EqualsLiteral("txt")) {
    aType.AssignLiteral("text/plain");
  } else if (aExt.EqualsLiteral("properties")) {
    // The channel is expected to report this in lower case, as "text/x-properties", so the mixed
    // case here puts that conversion to the test.
    aType.AssignLiteral("Text/X-Properties");
  } else {
    // Leaves aType alone; for "c.unknown" the channel then falls back to
    // "application/octet-stream".
    return NS_ERROR_NOT_AVAILABLE;
  }
  return NS_OK;
}
NS_IMETHODIMP TestMIMEService::GetTypeFromURI(nsIURI*, nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
// Hands the text after the last dot to GetTypeFromExtension: "b.properties" gives "properties". A
// name without a dot has no extension and gets the same error as an unknown one.
NS_IMETHODIMP TestMIMEService::GetTypeFromFile(nsIFile* aFile, nsACString& aType) {
  nsCString leaf;
  aFile->GetNativeLeafName(leaf);
  PRInt32 dot = leaf.RFindChar('.');
  if (dot < 0) return NS_ERROR_NOT_AVAILABLE;
  return GetTypeFromExtension(Substring(leaf, PRUint32(dot) + 1), aType);
}
NS_IMETHODIMP TestMIMEService::GetPrimaryExtension(const nsACString&, const nsACString&, nsACString&) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

// Answers one file key and the extension list with one directory each.
class TestDirectoryProvider final : public nsIDirectoryServiceProvider2 {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIDIRECTORYSERVICEPROVIDER
  NS_DECL_NSIDIRECTORYSERVICEPROVIDER2
  TestDirectoryProvider(const char* aKey, nsIFile* aDirectory) : mKey(aKey), mDirectory(aDirectory) {}

 private:
  ~TestDirectoryProvider() override = default;
  // Both GetFile and GetFiles answer to this one key, so a test needs a provider for each key it
  // wants served.
  std::string mKey;
  nsCOMPtr<nsIFile> mDirectory;
};

NS_IMPL_ISUPPORTS(TestDirectoryProvider, nsIDirectoryServiceProvider2, nsIDirectoryServiceProvider)

NS_IMETHODIMP TestDirectoryProvider::GetFile(const char* aProp, PRBool* aPersistent, nsIFile** aResult) {
  if (mKey != aProp) return NS_ERROR_NOT_AVAILABLE;
  *aPersistent = PR_FALSE;
  // A clone, because an nsIFile can be changed in place and the caller must not move mDirectory.
  return mDirectory->Clone(aResult);
}
NS_IMETHODIMP TestDirectoryProvider::GetFiles(const char* aProp, nsISimpleEnumerator** aResult) {
  if (mKey != aProp) return NS_ERROR_NOT_AVAILABLE;
  return NS_NewSingletonEnumerator(aResult, mDirectory);
}

using ChannelTest = NetTest;

TEST_F(ChannelTest, FileChannelOpensOnce) {
  std::string data = Contents(5000);
  nsCOMPtr<nsILocalFile> file = WriteFile("data.bin", data);
  nsCOMPtr<nsIURI> uri;
  ASSERT_EQ(NS_NewFileURI(getter_AddRefs(uri), file), NS_OK);
  nsCOMPtr<nsIChannel> channel;
  ASSERT_EQ(NS_NewChannel(getter_AddRefs(channel), uri), NS_OK);
  EXPECT_EQ(URIOf(channel, &nsIChannel::GetURI), UrlText(uri));
  EXPECT_EQ(URIOf(channel, &nsIChannel::GetOriginalURI), UrlText(uri));

  nsCOMPtr<nsIInputStream> stream;
  ASSERT_EQ(channel->Open(getter_AddRefs(stream)), NS_OK);
  nsresult rv;
  EXPECT_EQ(ovtest::ReadAll(stream, &rv), data);
  EXPECT_EQ(rv, NS_OK);
  PRInt32 length = 0;
  EXPECT_EQ(channel->GetContentLength(&length), NS_OK);
  EXPECT_EQ(length, 5000);
  nsCString type;
  channel->GetContentType(type);
  EXPECT_EQ(std::string(type.View()), "application/octet-stream");
  nsCOMPtr<nsIFileChannel> fileChannel = do_QueryInterface(channel);
  ASSERT_TRUE(fileChannel);
  nsCOMPtr<nsIFile> channelFile;
  ASSERT_EQ(fileChannel->GetFile(getter_AddRefs(channelFile)), NS_OK);
  PRBool same = PR_FALSE;
  channelFile->Equals(file, &same);
  EXPECT_TRUE(same);

  nsCOMPtr<nsIInputStream> again;
  // Having read the first stream to its end doesn't make the channel reusable: both ways of
  // opening are refused from then on.
  EXPECT_EQ(channel->Open(getter_AddRefs(again)), NS_ERROR_ALREADY_OPENED);
  nsRefPtr<RecordingListener> listener = new RecordingListener();
  EXPECT_EQ(channel->AsyncOpen(listener, nullptr), NS_ERROR_ALREADY_OPENED);
}

TEST_F(ChannelTest, FileChannelTypeFromTheMIMEService) {
  nsCOMPtr<nsIMIMEService> mime = new TestMIMEService();
  // The factory hands out the one instance made above. The lambda holds its own reference, so the
  // service lives as long as the factory does, even after this function's pointer is gone.
  Register(NS_MIMESERVICE_CONTRACTID, nsCOMPtr<nsIFactory>(new ovtest::FunctionFactory(
                                          [mime](REFNSIID aIID, void** aResult) {
                                            return mime->QueryInterface(aIID, aResult);
                                          })));
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {{"a.txt", "text/plain"}, {"b.properties", "text/x-properties"}, {"c.unknown", "application/octet-stream"}};
  for (const Case& c : cases) {
    WriteFile(c.name, "x");
    nsCOMPtr<nsIChannel> channel = NewChannel("file://" + mScratch + "/" + c.name);
    ASSERT_TRUE(channel);
    nsCString type;
    channel->GetContentType(type);
    EXPECT_EQ(std::string(type.View()), c.type) << c.name;
  }
  // A type the caller sets is kept.
  nsCOMPtr<nsIChannel> channel = NewChannel("file://" + mScratch + "/a.txt");
  // Carries a type and a charset in one string. The channel splits them, lower-cases the type and
  // keeps the charset as written. The MIME service would say "text/plain" for this name, so
  // reading the type after Open proves that the caller's choice wins.
  channel->SetContentType(NS_LITERAL_CSTRING("Text/HTML; charset=UTF-8"));
  nsCOMPtr<nsIInputStream> stream;
  ASSERT_EQ(channel->Open(getter_AddRefs(stream)), NS_OK);
  nsCString type, charset;
  channel->GetContentType(type);
  channel->GetContentCharset(charset);
  EXPECT_EQ(std::string(type.View()), "text/html");
  EXPECT_EQ(std::string(charset.View()), "UTF-8");
}

TEST_F(ChannelTest, MissingFileOrDirectoryFailsAtOpen) {
  std::filesystem::create_directories(mScratch + "/dir");
  struct Case {
    const char* name;
    nsresult rv;
  } cases[] = {{"missing.txt", NS_ERROR_FILE_NOT_FOUND}, {"dir", NS_ERROR_FILE_IS_DIRECTORY}};
  // The queue must exist before AsyncOpen, which delivers its callbacks through the opening
  // thread's queue.
  ASSERT_TRUE(ovtest::EnsureEventQueue());
  for (const Case& c : cases) {
    std::string urlText = "file://" + mScratch + "/" + c.name;
    nsCOMPtr<nsIChannel> channel = NewChannel(urlText);
    ASSERT_TRUE(channel) << urlText;
    nsCOMPtr<nsIInputStream> stream;
    EXPECT_EQ(channel->Open(getter_AddRefs(stream)), c.rv) << urlText;
    EXPECT_FALSE(stream);
    nsRefPtr<RecordingListener> listener = new RecordingListener();
    // A fresh channel, so the synchronous attempt can't influence the result of the asynchronous
    // one.
    channel = NewChannel(urlText);
    EXPECT_EQ(channel->AsyncOpen(listener, nullptr), c.rv) << urlText;
    PRBool pending = PR_TRUE;
    channel->IsPending(&pending);
    EXPECT_FALSE(pending);
    // Nothing reaches the listener, now or later.
    EXPECT_FALSE(ovtest::RunEventsUntil([&] { return !listener->mCalls.empty(); }, 100));
    EXPECT_TRUE(listener->mCalls.empty());
  }
}

TEST_F(ChannelTest, AsyncOpenDeliversOnTheOpeningThread) {
  std::string data = Contents(100000);
  WriteFile("big.bin", data);
  std::string urlText = "file://" + mScratch + "/big.bin";
  nsRefPtr<RecordingListener> listener = new RecordingListener();
  nsCOMPtr<nsISupports> context = new RecordingListener();
  // These locals are written by the worker through reference captures and read here after join,
  // which orders the accesses, so they need no lock. The failure values some of them start with
  // stand if the worker gives up early.
  std::thread::id worker;
  nsresult openRv = NS_ERROR_FAILURE;
  bool finished = false;
  // Kept as an address to compare with the recorded requests; by then the worker has dropped its
  // reference, so don't call through it.
  nsIChannel* channelSeen = nullptr;
  PRBool pendingAfter = PR_TRUE;
  nsresult statusAfter = NS_ERROR_FAILURE;
  std::thread thread([&] {
    worker = std::this_thread::get_id();
    // A fatal assertion here leaves the lambda, not the test. openRv then still holds
    // NS_ERROR_FAILURE, and the check after join stops the test.
    ASSERT_TRUE(ovtest::EnsureEventQueue());
    {
      nsCOMPtr<nsIChannel> channel = NewChannel(urlText);
      channelSeen = channel.get();
      if (channel) openRv = channel->AsyncOpen(listener, context);
      if (NS_SUCCEEDED(openRv)) {
        PRBool pending = PR_FALSE;
        channel->IsPending(&pending);
        EXPECT_TRUE(pending);
        // Callbacks arrive as events on this thread's queue, so the queue has to be run here for
        // the load to finish.
        finished = ovtest::RunEventsUntil([&] { return listener->mStopped.load(); });
        channel->IsPending(&pendingAfter);
        channel->GetStatus(&statusAfter);
      }
    }
    // Comes after the inner block so that the channel's local reference is released while the
    // queue still exists.
    ovtest::DestroyEventQueue();
  });
  thread.join();
  ASSERT_EQ(openRv, NS_OK);
  ASSERT_TRUE(finished);
  EXPECT_EQ(listener->mStopStatus, NS_OK);
  EXPECT_EQ(statusAfter, NS_OK);
  EXPECT_FALSE(pendingAfter);
  EXPECT_EQ(listener->mData.size(), data.size());
  // A plain bool check keeps a mismatch from printing 100000 raw bytes; the size check before it
  // gives the readable hint.
  EXPECT_TRUE(listener->mData == data);
  EXPECT_TRUE(listener->mOffsetsContiguous);
  ASSERT_GE(listener->mCalls.size(), 3u);
  EXPECT_EQ(listener->mCalls.front(), "start");
  EXPECT_EQ(listener->mCalls.back(), "stop");
  for (size_t i = 0; i < listener->mCalls.size(); ++i) {
    EXPECT_EQ(listener->mThreads[i], worker) << listener->mCalls[i];
    // Both sides pass through nsIRequest before void*, because an object with several bases can
    // have a different address for each interface.
    EXPECT_EQ(static_cast<void*>(listener->mRequests[i]), static_cast<void*>(static_cast<nsIRequest*>(channelSeen)));
    EXPECT_EQ(listener->mContexts[i], context.get());
    // The last call is left out: it is the stop, during which this test makes no demand on the
    // pending state.
    if (i + 1 < listener->mCalls.size()) {
      EXPECT_TRUE(listener->mPendingDuringCalls[i]) << i;
    }
  }
}

TEST_F(ChannelTest, CancelEndsTheLoadWithItsStatus) {
  WriteFile("c.bin", Contents(100000));
  ASSERT_TRUE(ovtest::EnsureEventQueue());
  nsCOMPtr<nsIChannel> channel = NewChannel("file://" + mScratch + "/c.bin");
  nsRefPtr<RecordingListener> listener = new RecordingListener();
  ASSERT_EQ(channel->AsyncOpen(listener, nullptr), NS_OK);
  // No event has been run on this thread since AsyncOpen, so the cancel comes before any callback
  // from the queue. The listener must still get its stop, carrying the cancel status.
  EXPECT_EQ(channel->Cancel(NS_BINDING_ABORTED), NS_OK);
  ASSERT_TRUE(ovtest::RunEventsUntil([&] { return listener->mStopped.load(); }));
  EXPECT_EQ(listener->mStopStatus, NS_BINDING_ABORTED);
  nsresult status = NS_OK;
  channel->GetStatus(&status);
  EXPECT_EQ(status, NS_BINDING_ABORTED);
  EXPECT_EQ(listener->mCalls.back(), "stop");
  EXPECT_LT(listener->mData.size(), 100000u);
}

TEST_F(ChannelTest, ChromeURLOpensTheLocaleFile) {
  WriteFile("ext/chrome/locale/en-US/peer/ovPeer.properties", "FriendsGroup=Friends\nFamilyGroup=Family\n");
  // The root is the directory that holds "chrome", not "chrome" itself. The URL's
  // "locale/peer/..." becomes "chrome/locale/en-US/peer/..." below it, with the locale inserted.
  ASSERT_EQ(NS_SetChromeRoot(NS_LITERAL_CSTRING("ovelandi"), Scratch("ext")), NS_OK);
  nsCOMPtr<nsIChannel> channel = NewChannel("chrome://ovelandi/locale/peer/ovPeer.properties");
  ASSERT_TRUE(channel);
  EXPECT_EQ(URIOf(channel, &nsIChannel::GetOriginalURI), "chrome://ovelandi/locale/peer/ovPeer.properties");
  EXPECT_EQ(URIOf(channel, &nsIChannel::GetURI),
            "file://" + mScratch + "/ext/chrome/locale/en-US/peer/ovPeer.properties");
  nsCOMPtr<nsIInputStream> stream;
  ASSERT_EQ(channel->Open(getter_AddRefs(stream)), NS_OK);
  EXPECT_EQ(ovtest::ReadAll(stream), "FriendsGroup=Friends\nFamilyGroup=Family\n");

  // A file that is not there fails like a missing file.
  channel = NewChannel("chrome://ovelandi/locale/peer/missing.properties");
  // A missing target doesn't stop the channel from being made; the error belongs to the open.
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->Open(getter_AddRefs(stream)), NS_ERROR_FILE_NOT_FOUND);
}

TEST_F(ChannelTest, ChromeLayout) {
  // Registered with a capital and looked up below in lower case, so package names must match
  // regardless of case.
  ASSERT_EQ(NS_SetChromeRoot(NS_LITERAL_CSTRING("Ovelandi"), Scratch("ext")), NS_OK);
  nsCOMPtr<nsIChromeRegistry> chrome = do_GetService(NS_CHROMEPROTOCOLHANDLER_CONTRACTID);
  ASSERT_TRUE(chrome);
  std::string root = "file://" + mScratch + "/ext/chrome/";
  // Content paths are used as they stand, skin paths gain "classic" and locale paths the selected
  // locale. With no file named, the package name supplies it: "content/" gives "ovelandi.xul" and
  // "skin" gives "ovelandi.css". Query and fragment are dropped. Dot segments are resolved before
  // the first part is examined, so "content/a/../../locale/x.dtd" counts as a locale path, while a
  // path that climbs out of the package is malformed, also when its dots are escaped.
  struct Case {
    const char* chrome;
    nsresult rv;
    const char* below;  // below <root>/chrome/
  } cases[] = {
      {"chrome://ovelandi/content/workbench/ovCentralStatus.xul", NS_OK, "content/workbench/ovCentralStatus.xul"},
      {"chrome://ovelandi/skin/mail/ovLogo.png", NS_OK, "skin/classic/mail/ovLogo.png"},
      {"chrome://ovelandi/locale/mail/ovShareEmail.dtd", NS_OK, "locale/en-US/mail/ovShareEmail.dtd"},
      {"chrome://ovelandi/content/", NS_OK, "content/ovelandi.xul"},
      {"chrome://ovelandi/skin", NS_OK, "skin/classic/ovelandi.css"},
      {"chrome://ovelandi/locale/a%20b.properties?x#y", NS_OK, "locale/en-US/a%20b.properties"},
      {"chrome://ovelandi/content/a/../../locale/x.dtd", NS_OK, "locale/en-US/x.dtd"},
      {"chrome://ovelandi/content/../../../etc/passwd", NS_ERROR_MALFORMED_URI, nullptr},
      {"chrome://ovelandi/locale/%2e%2e/%2E%2e/x", NS_ERROR_MALFORMED_URI, nullptr},
      {"chrome://ovelandi/bogus/x", NS_ERROR_MALFORMED_URI, nullptr},
      {"chrome://nosuchpackage/content/x", NS_ERROR_NOT_AVAILABLE, nullptr},
  };
  for (const Case& c : cases) {
    nsCOMPtr<nsIURI> uri;
    // Each row must parse as a URL, so a refusal has to come from the conversion.
    ASSERT_EQ(NS_NewURI(getter_AddRefs(uri), nsCString(c.chrome)), NS_OK) << c.chrome;
    nsCOMPtr<nsIURI> target;
    EXPECT_EQ(chrome->ConvertChromeURL(uri, getter_AddRefs(target)), c.rv) << c.chrome;
    if (c.below) {
      EXPECT_EQ(UrlText(target), root + c.below) << c.chrome;
    }
  }
  // An escaped "/" does not climb either: it names no file at all.
  nsresult rv;
  nsCOMPtr<nsIChannel> channel = NewChannel("chrome://ovelandi/content/..%2f..%2f..%2fetc%2fpasswd", &rv);
  EXPECT_EQ(rv, NS_ERROR_FILE_UNRECOGNIZED_PATH);

  // Takes effect for conversions made from now on, without setting the root again.
  ASSERT_EQ(chrome->SetSelectedLocale(NS_LITERAL_CSTRING("fr")), NS_OK);
  nsCOMPtr<nsIURI> uri, target;
  NS_NewURI(getter_AddRefs(uri), "chrome://ovelandi/locale/peer/ovPeer.properties");
  ASSERT_EQ(chrome->ConvertChromeURL(uri, getter_AddRefs(target)), NS_OK);
  EXPECT_EQ(UrlText(target), root + "locale/fr/peer/ovPeer.properties");
  // The locale becomes a directory name in the path, so a value that could climb out of "locale/"
  // is refused.
  EXPECT_EQ(chrome->SetSelectedLocale(NS_LITERAL_CSTRING("../x")), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(chrome->SetSelectedLocale(NS_LITERAL_CSTRING("..")), NS_ERROR_INVALID_ARG);
}

TEST_F(ChannelTest, ChromePackageWithoutRootUsesTheExtensionList) {
  WriteFile("ext2/chrome/content/x.xul", "<window/>");
  nsCOMPtr<nsIDirectoryService> directories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID);
  ASSERT_TRUE(directories);
  // "anypackage" is given no root here, so its files are looked for in the directories this key
  // lists: ext2 leads to "ext2/chrome/content/x.xul".
  nsCOMPtr<nsIDirectoryServiceProvider> provider =
      new TestDirectoryProvider(NS_XRE_EXTENSIONS_DIR_LIST, Scratch("ext2"));
  ASSERT_EQ(directories->RegisterProvider(provider), NS_OK);
  nsCOMPtr<nsIChannel> channel = NewChannel("chrome://anypackage/content/x.xul");
  ASSERT_TRUE(channel);
  nsCOMPtr<nsIInputStream> stream;
  ASSERT_EQ(channel->Open(getter_AddRefs(stream)), NS_OK);
  EXPECT_EQ(ovtest::ReadAll(stream), "<window/>");
  // The directory service is shared, so a provider left behind would keep answering this key after
  // the test.
  directories->UnregisterProvider(provider);
}

TEST_F(ChannelTest, ResourceSubstitutions) {
  WriteFile("res/sub/x/y.txt", "why");
  // Lies next to "sub", exactly where a URL that climbed one level out of it would end up.
  WriteFile("res/etc/passwd", "secret");
  nsCOMPtr<nsIResProtocolHandler> resource = do_GetService(NS_RESPROTOCOLHANDLER_CONTRACTID);
  ASSERT_TRUE(resource);
  nsCOMPtr<nsIURI> base;
  ASSERT_EQ(NS_NewFileURI(getter_AddRefs(base), Scratch("res/sub")), NS_OK);
  // Names ignore case: set as "Data", this is looked up below as "DATA" and "data".
  ASSERT_EQ(resource->SetSubstitution(NS_LITERAL_CSTRING("Data"), base), NS_OK);
  // The same place without its trailing "/": still a directory.
  nsCOMPtr<nsIURI> noSlash;
  // Ordinary relative resolution would replace the last segment, "sub", of such a base and give
  // "res/x/y.txt", so the handler has to treat it as a directory itself.
  ASSERT_EQ(NS_NewURI(getter_AddRefs(noSlash), nsCString("file://" + mScratch + "/res/sub")), NS_OK);
  ASSERT_EQ(resource->SetSubstitution(NS_LITERAL_CSTRING("noslash"), noSlash), NS_OK);

  std::string file = "file://" + mScratch + "/res/sub/x/y.txt";
  struct Case {
    const char* urlText;
    nsresult rv;
    const char* resolved;  // null: file above
  } cases[] = {
      {"resource://DATA/x/y.txt", NS_OK, nullptr},
      {"resource://noslash/x/y.txt", NS_OK, nullptr},
      {"resource://data/x/./z/../y.txt", NS_OK, nullptr},
      {"resource://nosuch/x/y.txt", NS_ERROR_NOT_AVAILABLE, nullptr},
  };
  for (const Case& c : cases) {
    nsCOMPtr<nsIURI> uri;
    ASSERT_EQ(NS_NewURI(getter_AddRefs(uri), nsCString(c.urlText)), NS_OK);
    nsCString resolved;
    EXPECT_EQ(resource->ResolveURI(uri, resolved), c.rv) << c.urlText;
    if (NS_FAILED(c.rv)) continue;
    EXPECT_EQ(std::string(resolved.View()), c.resolved ? c.resolved : file);
    nsCOMPtr<nsIChannel> channel;
    ASSERT_EQ(NS_NewChannel(getter_AddRefs(channel), uri), NS_OK);
    EXPECT_EQ(URIOf(channel, &nsIChannel::GetOriginalURI), UrlText(uri));
    nsCOMPtr<nsIInputStream> stream;
    ASSERT_EQ(channel->Open(getter_AddRefs(stream)), NS_OK);
    EXPECT_EQ(ovtest::ReadAll(stream), "why");
  }
  // Dot segments cannot climb above the substituted directory.
  nsCOMPtr<nsIURI> climbing;
  // Both ".." are dropped at the root of the URL, which leaves "etc/passwd" to be looked up below
  // "sub".
  NS_NewURI(getter_AddRefs(climbing), "resource://data/../../etc/passwd");
  nsCString resolved;
  ASSERT_EQ(resource->ResolveURI(climbing, resolved), NS_OK);
  EXPECT_EQ(std::string(resolved.View()), "file://" + mScratch + "/res/sub/etc/passwd");

  PRBool has = PR_FALSE;
  EXPECT_EQ(resource->HasSubstitution(NS_LITERAL_CSTRING("data"), &has), NS_OK);
  EXPECT_TRUE(has);
  nsCOMPtr<nsIURI> got;
  EXPECT_EQ(resource->GetSubstitution(NS_LITERAL_CSTRING("data"), getter_AddRefs(got)), NS_OK);
  EXPECT_EQ(UrlText(got), "file://" + mScratch + "/res/sub/");
  // A null base removes the mapping; asking for it afterwards gives the same error as resolving a
  // name that was never set.
  EXPECT_EQ(resource->SetSubstitution(NS_LITERAL_CSTRING("data"), nullptr), NS_OK);
  EXPECT_EQ(resource->HasSubstitution(NS_LITERAL_CSTRING("data"), &has), NS_OK);
  EXPECT_FALSE(has);
  EXPECT_EQ(resource->GetSubstitution(NS_LITERAL_CSTRING("data"), getter_AddRefs(got)), NS_ERROR_NOT_AVAILABLE);
}

TEST_F(ChannelTest, ResourceRootIsTheApplicationDirectory) {
  WriteFile("app/defaults/a.txt", "app file");
  nsCOMPtr<nsIDirectoryService> directories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID);
  ASSERT_TRUE(directories);
  nsCOMPtr<nsIDirectoryServiceProvider> provider = new TestDirectoryProvider(NS_APP_RESOURCE_APP_DIR, Scratch("app"));
  ASSERT_EQ(directories->RegisterProvider(provider), NS_OK);
  // Three spellings of one place: with no substitution set here, an empty host, "app" and "GRE"
  // all lead to the provider's directory.
  for (const char* urlText : {"resource:///defaults/a.txt", "resource://app/defaults/a.txt", "resource://GRE/defaults/a.txt"}) {
    nsCOMPtr<nsIChannel> channel = NewChannel(urlText);
    ASSERT_TRUE(channel) << urlText;
    EXPECT_EQ(URIOf(channel, &nsIChannel::GetURI), "file://" + mScratch + "/app/defaults/a.txt");
    nsCOMPtr<nsIInputStream> stream;
    ASSERT_EQ(channel->Open(getter_AddRefs(stream)), NS_OK);
    EXPECT_EQ(ovtest::ReadAll(stream), "app file");
  }
  // A substitution for the empty root takes its place.
  WriteFile("other/defaults/a.txt", "other file");
  nsCOMPtr<nsIURI> other;
  ASSERT_EQ(NS_NewFileURI(getter_AddRefs(other), Scratch("other")), NS_OK);
  // Both directories hold "defaults/a.txt" with different text, so the content read tells which
  // root was used. The provider is still registered, which shows that the substitution takes
  // precedence.
  ASSERT_EQ(NS_SetResourceSubstitution(EmptyCString(), other), NS_OK);
  nsCOMPtr<nsIInputStream> stream;
  nsCOMPtr<nsIURI> uri;
  NS_NewURI(getter_AddRefs(uri), "resource:///defaults/a.txt");
  ASSERT_EQ(NS_OpenURI(getter_AddRefs(stream), uri), NS_OK);
  EXPECT_EQ(ovtest::ReadAll(stream), "other file");
  directories->UnregisterProvider(provider);
}

TEST_F(ChannelTest, InputStreamChannel) {
  nsCOMPtr<nsIStringInputStream> stream = do_CreateInstance("@mozilla.org/io/string-input-stream;1");
  ASSERT_TRUE(stream);
  stream->SetData("abc", 3);
  // The URL is a label here: the data comes from the stream, and both URI getters return it
  // unchanged.
  nsCOMPtr<nsIURI> uri = NewURI("ovelandi:fileThumbnail?url=x");
  ASSERT_TRUE(uri);
  nsCOMPtr<nsIChannel> channel;
  ASSERT_EQ(NS_NewInputStreamChannel(getter_AddRefs(channel), uri, stream, NS_LITERAL_CSTRING("image/jpeg")),
            NS_OK);
  EXPECT_EQ(URIOf(channel, &nsIChannel::GetURI), "ovelandi:fileThumbnail?url=x");
  EXPECT_EQ(URIOf(channel, &nsIChannel::GetOriginalURI), "ovelandi:fileThumbnail?url=x");
  nsCString type;
  channel->GetContentType(type);
  EXPECT_EQ(std::string(type.View()), "image/jpeg");
  PRInt32 length = 0;
  channel->GetContentLength(&length);
  // Unknown: the channel was given a stream but no length, and doesn't measure the three bytes.
  EXPECT_EQ(length, -1);

  ASSERT_TRUE(ovtest::EnsureEventQueue());
  nsRefPtr<RecordingListener> listener = new RecordingListener();
  ASSERT_EQ(channel->AsyncOpen(listener, nullptr), NS_OK);
  ASSERT_TRUE(ovtest::RunEventsUntil([&] { return listener->mStopped.load(); }));
  EXPECT_EQ(listener->mData, "abc");
  EXPECT_EQ(listener->mStopStatus, NS_OK);

  // Open hands out the caller's own stream.
  nsCOMPtr<nsIStringInputStream> second = do_CreateInstance("@mozilla.org/io/string-input-stream;1");
  second->SetData("xyz", 3);
  ASSERT_EQ(NS_NewInputStreamChannel(getter_AddRefs(channel), uri, second), NS_OK);
  nsCOMPtr<nsIInputStream> opened;
  ASSERT_EQ(channel->Open(getter_AddRefs(opened)), NS_OK);
  // Compares the objects behind two pointers of different interface types, which plain pointer
  // equality can't do reliably.
  EXPECT_TRUE(SameCOMIdentity(opened, second));

  // Created without the helper, so it has been given neither URL nor stream when it is opened.
  nsCOMPtr<nsIInputStreamChannel> empty = do_CreateInstance(NS_INPUTSTREAMCHANNEL_CONTRACTID);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->Open(getter_AddRefs(opened)), NS_ERROR_NOT_INITIALIZED);
}

}  // namespace
