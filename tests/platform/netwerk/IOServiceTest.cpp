// The IO service: handler lookup by contract ID, URI creation per scheme,
// ports, the offline flag, and file URLs of real files.
#include <atomic>
#include <filesystem>

#include "NetwerkTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIChannel.h"
#include "nsIExternalProtocolHandler.h"
#include "nsIFileURL.h"
#include "nsIInputStreamChannel.h"
#include "nsIObserver.h"
#include "nsIObserverService.h"
#include "nsIProtocolHandler.h"
#include "nsIStandardURL.h"
#include "nsIStringInputStream.h"
#include "nsIURL.h"
#include "nsNetCID.h"
#include "nsNetUtil.h"
#include "nsServiceManagerUtils.h"

using ovtest::NetTest;
using ovtest::UrlText;

namespace {

// The handler of the scheme "test": standard URLs with default port 4242,
// channels that read "hello from test", and consent for port 25 only.
class TestProtocolHandler final : public nsIProtocolHandler {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIPROTOCOLHANDLER
  std::atomic<int> mNewURICalls{0};
  // Counts calls, so a test can tell whether the IO service really came to this handler or refused
  // beforehand.
  std::atomic<int> mNewChannelCalls{0};

 private:
  // Private, so that the object can be deleted through Release alone.
  ~TestProtocolHandler() override = default;
};

NS_IMPL_ISUPPORTS(TestProtocolHandler, nsIProtocolHandler)

NS_IMETHODIMP TestProtocolHandler::GetScheme(nsACString& aScheme) {
  aScheme.AssignLiteral("test");
  return NS_OK;
}
// Must stay the same number that NewURI passes to Init, or URLs would be normalised against
// another default than the handler reports.
NS_IMETHODIMP TestProtocolHandler::GetDefaultPort(PRInt32* aPort) {
  *aPort = 4242;
  return NS_OK;
}
NS_IMETHODIMP TestProtocolHandler::GetProtocolFlags(PRUint32* aFlags) {
  *aFlags = ALLOWS_PROXY | ALLOWS_PROXY_HTTP;
  return NS_OK;
}
NS_IMETHODIMP TestProtocolHandler::NewURI(const nsACString& aSpec, const char* aCharset, nsIURI* aBase,
                                          nsIURI** aResult) {
  // Counted before anything can fail, so the number is that of calls, not of URIs made.
  ++mNewURICalls;
  nsresult rv;
  nsCOMPtr<nsIStandardURL> url = do_CreateInstance(NS_STANDARDURL_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  rv = url->Init(nsIStandardURL::URLTYPE_AUTHORITY, 4242, aSpec, aCharset, aBase);
  if (NS_FAILED(rv)) return rv;
  // QueryInterface adds the reference that the caller then owns.
  return url->QueryInterface(NS_GET_IID(nsIURI), reinterpret_cast<void**>(aResult));
}
NS_IMETHODIMP TestProtocolHandler::NewChannel(nsIURI* aURI, nsIChannel** aResult) {
  ++mNewChannelCalls;
  nsresult rv;
  nsCOMPtr<nsIStringInputStream> stream = do_CreateInstance("@mozilla.org/io/string-input-stream;1", &rv);
  if (NS_FAILED(rv)) return rv;
  // A length of -1 means up to the terminating zero.
  stream->SetData("hello from test", -1);
  return NS_NewInputStreamChannel(aResult, aURI, stream, NS_LITERAL_CSTRING("text/plain"));
}
// The answer for a port otherwise blocked: 25 is let through, while 110 stays refused.
NS_IMETHODIMP TestProtocolHandler::AllowPort(PRInt32 aPort, const char* aScheme, PRBool* aResult) {
  *aResult = aPort == 25;
  return NS_OK;
}

// Notes each notification as "topic/data" in order of arrival, so one comparison covers which
// came, how often and in what sequence.
class TopicRecorder final : public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIOBSERVER
  std::vector<std::string> mSeen;

 private:
  ~TopicRecorder() override = default;
};

NS_IMPL_ISUPPORTS(TopicRecorder, nsIObserver)

NS_IMETHODIMP TopicRecorder::Observe(nsISupports* aSubject, const char* aTopic, const PRUnichar* aData) {
  // The data arrive as UTF-16 and are turned into UTF-8 to be joined with the topic.
  mSeen.push_back(std::string(aTopic) + "/" + std::string(NS_ConvertUTF16toUTF8(aData).View()));
  return NS_OK;
}

class IOServiceTest : public NetTest {
 protected:
  // Registers a factory that hands out one and the same handler. Its counters can then be read
  // through mHandler, which would not work if the service got a fresh instance.
  void RegisterTestHandler() {
    mHandler = new TestProtocolHandler();
    nsCOMPtr<nsIProtocolHandler> handler = mHandler.get();
    // The lambda holds a strong reference of its own, so the handler lives at least as long as the
    // factory does.
    nsCOMPtr<nsIFactory> factory = new ovtest::FunctionFactory(
        [handler](REFNSIID aIID, void** aResult) { return handler->QueryInterface(aIID, aResult); });
    // The scheme is the last part of the contract ID, in lower case; registering this name is all
    // that makes "test:" known.
    Register("@mozilla.org/network/protocol;1?name=test", factory);
  }
  nsRefPtr<TestProtocolHandler> mHandler;
};

TEST_F(IOServiceTest, FindsHandlersRegisteredByContractID) {
  nsCOMPtr<nsIProtocolHandler> handler;
  // Asked before the registration on purpose: the failure must not be remembered, since the same
  // scheme has to be found two lines on.
  EXPECT_EQ(mIO->GetProtocolHandler("test", getter_AddRefs(handler)), NS_ERROR_UNKNOWN_PROTOCOL);
  RegisterTestHandler();
  // The scheme is matched without regard to case, although it was registered as "test".
  ASSERT_EQ(mIO->GetProtocolHandler("TeSt", getter_AddRefs(handler)), NS_OK);
  EXPECT_EQ(static_cast<nsIProtocolHandler*>(mHandler.get()), handler.get());
  PRUint32 flags = 0;
  EXPECT_EQ(mIO->GetProtocolFlags("test", &flags), NS_OK);
  EXPECT_EQ(flags, PRUint32(nsIProtocolHandler::ALLOWS_PROXY | nsIProtocolHandler::ALLOWS_PROXY_HTTP));

  // URIs and channels of the scheme come from the handler.
  nsCOMPtr<nsIURI> uri = NewURI("test://Host:4242/x");
  EXPECT_EQ(UrlText(uri), "test://host/x");
  EXPECT_EQ(mHandler->mNewURICalls, 1);
  nsCOMPtr<nsIChannel> channel;
  // Starting from a text, the service first asks the handler for a URI and then for a channel, so
  // this raises both counters.
  ASSERT_EQ(mIO->NewChannel(NS_LITERAL_CSTRING("test://h/y"), nullptr, nullptr, getter_AddRefs(channel)), NS_OK);
  EXPECT_EQ(mHandler->mNewChannelCalls, 1);
  nsCOMPtr<nsIInputStream> stream;
  ASSERT_EQ(channel->Open(getter_AddRefs(stream)), NS_OK);
  EXPECT_EQ(ovtest::ReadAll(stream), "hello from test");
  // A relative reference goes to its base's handler.
  EXPECT_EQ(UrlText(NewURI("../z", uri)), "test://host/z");
  // One call for the absolute URI, one inside NewChannel and one for the relative reference.
  EXPECT_EQ(mHandler->mNewURICalls, 3);
}

TEST_F(IOServiceTest, BuiltInHandlersAndTheFallback) {
  struct Case {
    const char* scheme;
    // "mailto" has no handler here, and a name with a blank in it is no scheme at all; both give
    // the same error.
    bool known;
  } cases[] = {{"file", true}, {"chrome", true}, {"resource", true}, {"mailto", false}, {"bad scheme", false}};
  for (const Case& c : cases) {
    nsCOMPtr<nsIProtocolHandler> handler;
    nsresult rv = mIO->GetProtocolHandler(c.scheme, getter_AddRefs(handler));
    EXPECT_EQ(rv, c.known ? NS_OK : NS_ERROR_UNKNOWN_PROTOCOL) << c.scheme;
    if (c.known) {
      nsCString scheme;
      handler->GetScheme(scheme);
      EXPECT_EQ(std::string(scheme.View()), c.scheme);
    }
  }
  // Schemes without a handler still make (simple) URIs, but no channels.
  nsCOMPtr<nsIProtocolHandler> fallback = do_GetService(NS_EXTERNALPROTOCOLHANDLER_CONTRACTID);
  // Reaching the external interface from the fallback shows that this service is the one for
  // outside applications.
  nsCOMPtr<nsIExternalProtocolHandler> external = do_QueryInterface(fallback);
  ASSERT_TRUE(external);
  // Outside applications take the web and mail schemes, a table the host can change.
  struct AppCase {
    const char* scheme;
    bool exists;
  } appCases[] = {{"http", true}, {"HTTPS", true}, {"ftp", true}, {"mailto", true}, {"javascript", false},
                  {"file", false}, {"gopher", false}};
  for (const AppCase& c : appCases) {
    // Starts with the wrong answer, so a call that leaves it alone is noticed.
    PRBool exists = !c.exists;
    EXPECT_EQ(external->ExternalAppExistsForScheme(nsCString(c.scheme), &exists), NS_OK);
    EXPECT_EQ(bool(exists), c.exists) << c.scheme;
  }
  PRBool exists = PR_TRUE;
  // Changes a table that outlives this test, so both entries are put back further down. Without
  // that, later tests in the process would see "mailto" missing and "gopher" present.
  NS_SetExternalAppForScheme(NS_LITERAL_CSTRING("mailto"), PR_FALSE);
  // Set with a capital and looked up in lower case below, so the table has to ignore case.
  NS_SetExternalAppForScheme(NS_LITERAL_CSTRING("Gopher"), PR_TRUE);
  EXPECT_EQ(external->ExternalAppExistsForScheme(NS_LITERAL_CSTRING("mailto"), &exists), NS_OK);
  EXPECT_FALSE(exists);
  EXPECT_EQ(external->ExternalAppExistsForScheme(NS_LITERAL_CSTRING("gopher"), &exists), NS_OK);
  EXPECT_TRUE(exists);
  NS_SetExternalAppForScheme(NS_LITERAL_CSTRING("mailto"), PR_TRUE);
  NS_SetExternalAppForScheme(NS_LITERAL_CSTRING("gopher"), PR_FALSE);
  nsCOMPtr<nsIChannel> channel;
  // A URI could be made for this scheme, but with no handler nobody can open it.
  EXPECT_EQ(mIO->NewChannel(NS_LITERAL_CSTRING("nosuch:x"), nullptr, nullptr, getter_AddRefs(channel)),
            NS_ERROR_UNKNOWN_PROTOCOL);
  EXPECT_FALSE(channel);
}

TEST_F(IOServiceTest, URIKindPerScheme) {
  struct Case {
    const char* urlText;
    nsresult rv;
    const char* normal;
    bool isURL;
    bool isFileURL;
  } cases[] = {
      {"file:///x/y", NS_OK, "file:///x/y", true, true},
      {"chrome://Ovelandi/content/x.xul", NS_OK, "chrome://ovelandi/content/x.xul", true, false},
      {"resource://gre/x", NS_OK, "resource://gre/x", true, false},
      {"resource:///x", NS_OK, "resource:///x", true, false},
      {"mailto:a@b", NS_OK, "mailto:a@b", false, false},
      // http has a handler of its own: a standard URL.
      {"http://h/", NS_OK, "http://h/", true, false},
      {"chrome:///content/x", NS_ERROR_MALFORMED_URI, nullptr, false, false},
      {"file://[::1/x", NS_ERROR_MALFORMED_URI, nullptr, false, false},
      {"x/y", NS_ERROR_MALFORMED_URI, nullptr, false, false},
  };
  for (const Case& c : cases) {
    nsresult rv;
    nsCOMPtr<nsIURI> uri = NewURI(c.urlText, nullptr, &rv);
    EXPECT_EQ(rv, c.rv) << c.urlText;
    // Rejected rows have a null normal form, which must not reach the comparison.
    if (NS_FAILED(c.rv)) continue;
    EXPECT_EQ(UrlText(uri), c.normal);
    // The query gives null when the object lacks the interface, so the boolean tells which kind of
    // URI was made: "mailto:a@b" is a simple one with no URL parts.
    EXPECT_EQ(bool(nsCOMPtr<nsIURL>(do_QueryInterface(uri))), c.isURL) << c.urlText;
    EXPECT_EQ(bool(nsCOMPtr<nsIFileURL>(do_QueryInterface(uri))), c.isFileURL) << c.urlText;
  }
  nsCOMPtr<nsIURI> fileBase = NewURI("file:///a/b");
  // The last segment "b" of the base is replaced, not extended.
  EXPECT_EQ(UrlText(NewURI("x/y", fileBase)), "file:///a/x/y");
  nsCOMPtr<nsIURI> simpleBase = NewURI("mailto:a");
  nsresult rv;
  // A simple URI has no path hierarchy, so there is nothing to resolve a relative reference
  // against.
  EXPECT_FALSE(NewURI("x/y", simpleBase, &rv));
  EXPECT_EQ(rv, NS_ERROR_MALFORMED_URI);
}

TEST_F(IOServiceTest, Ports) {
  RegisterTestHandler();
  struct Case {
    PRInt32 port;
    const char* scheme;
    bool allowed;
  } cases[] = {
      {-1, "file", true},    {0, "file", false},   {65536, "test", false}, {8080, "file", true},
      {25, "file", false},   {25, "test", true},   {110, "test", false},  {6000, "nosuch", false},
      {443, "nosuch", true},
  };
  // In the table, -1 stands for the default port and passes, while 0 and 65536 lie outside the
  // valid range. Port 25 is blocked for "file" but allowed for "test", whose handler agrees to it.
  // For "nosuch" there is no handler to ask, and 6000 is refused while 443 is allowed.
  for (const Case& c : cases) {
    // Starts with the opposite of the expected answer, so the call has to write it.
    PRBool allowed = !c.allowed;
    EXPECT_EQ(mIO->AllowPort(c.port, c.scheme, &allowed), NS_OK);
    EXPECT_EQ(bool(allowed), c.allowed) << c.port << " " << c.scheme;
  }
  nsCOMPtr<nsIChannel> channel;
  EXPECT_EQ(mIO->NewChannel(NS_LITERAL_CSTRING("test://h:25/"), nullptr, nullptr, getter_AddRefs(channel)), NS_OK);
  EXPECT_EQ(mIO->NewChannel(NS_LITERAL_CSTRING("test://h:110/"), nullptr, nullptr, getter_AddRefs(channel)),
            NS_ERROR_PORT_ACCESS_NOT_ALLOWED);
  // Two channels were asked for but one was made: port 110 was refused before the handler's
  // NewChannel was called.
  EXPECT_EQ(mHandler->mNewChannelCalls, 1);
}

TEST_F(IOServiceTest, OfflineIsAnnounced) {
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
  ASSERT_TRUE(observers);
  nsRefPtr<TopicRecorder> recorder = new TopicRecorder();
  // PR_FALSE asks for a strong reference, so the service keeps the recorder until it is removed at
  // the end of the test.
  observers->AddObserver(recorder, "network:offline-about-to-go-offline", PR_FALSE);
  observers->AddObserver(recorder, "network:offline-status-changed", PR_FALSE);
  PRBool offline = PR_TRUE;
  EXPECT_EQ(mIO->GetOffline(&offline), NS_OK);
  EXPECT_FALSE(offline);
  EXPECT_EQ(mIO->SetOffline(PR_TRUE), NS_OK);
  // Setting the flag to what it already is must succeed without a further announcement.
  EXPECT_EQ(mIO->SetOffline(PR_TRUE), NS_OK);
  EXPECT_EQ(mIO->GetOffline(&offline), NS_OK);
  EXPECT_TRUE(offline);
  EXPECT_EQ(mIO->SetOffline(PR_FALSE), NS_OK);
  // Going offline is announced twice, before and after the change. Coming back has the one notice
  // after it, so three entries stand for the three calls.
  std::vector<std::string> expected = {"network:offline-about-to-go-offline/offline",
                                       "network:offline-status-changed/offline",
                                       "network:offline-status-changed/online"};
  EXPECT_EQ(recorder->mSeen, expected);
  // The recorder is taken off both topics, or the service would go on holding and calling it.
  observers->RemoveObserver(recorder, "network:offline-about-to-go-offline");
  observers->RemoveObserver(recorder, "network:offline-status-changed");
}

TEST_F(IOServiceTest, FileURLsOfRealFilesRoundTrip) {
  struct Case {
    const char* name;  // a trailing "/" makes a directory
    const char* escaped;
  } cases[] = {
      {"plain.txt", "plain.txt"},
      {"a b.txt", "a%20b.txt"},
      {"\xC3\xBC\xE2\x82\xAC.txt", "%C3%BC%E2%82%AC.txt"},
      {"100%.txt", "100%25.txt"},
      {"x#y?z.txt", "x%23y%3Fz.txt"},
      {";semi=1,@:.txt", ";semi=1,@:.txt"},
      {"dir with space/", "dir%20with%20space/"},
  };
  // The percent sign must itself be escaped: left as it is, "100%.txt" could not be told from a
  // broken escape. "#" and "?" would otherwise start a fragment or a query. Characters beyond
  // ASCII are escaped byte by byte in UTF-8, so the two characters of the third name become five
  // escapes, while ";", "=", "," , "@" and ":" stay as they are.
  for (const Case& c : cases) {
    std::string name = c.name;
    bool directory = name.back() == '/';
    if (directory) {
      // The file is named without the slash, but the expected URL keeps it. The slash therefore
      // has to come from the file being a directory, which is why it must exist before the URI is
      // made.
      name.pop_back();
      std::filesystem::create_directories(mScratch + "/" + name);
    } else {
      WriteFile(name, "x");
    }
    nsCOMPtr<nsILocalFile> file = Scratch(name);
    nsCOMPtr<nsIURI> uri;
    ASSERT_EQ(NS_NewFileURI(getter_AddRefs(uri), file), NS_OK) << name;
    // The scratch path goes in unescaped, so this holds as long as that path has no characters
    // that need escaping.
    std::string expected = "file://" + mScratch + "/" + c.escaped;
    EXPECT_EQ(UrlText(uri), expected);

    nsCOMPtr<nsIFileURL> url = do_QueryInterface(uri);
    ASSERT_TRUE(url);
    nsCOMPtr<nsIFile> back;
    // The way back through the URI object: the escapes are undone and the directory's slash is
    // gone again.
    ASSERT_EQ(url->GetFile(getter_AddRefs(back)), NS_OK);
    nsCString path;
    back->GetNativePath(path);
    EXPECT_EQ(std::string(path.View()), mScratch + "/" + name);

    nsCOMPtr<nsIFile> fromSpec;
    // The same way back from the text alone. The file is compared with Equals and not by pointer,
    // because it is a new object.
    ASSERT_EQ(NS_GetFileFromURLSpec(nsCString(expected), getter_AddRefs(fromSpec)), NS_OK);
    PRBool same = PR_FALSE;
    EXPECT_EQ(fromSpec->Equals(file, &same), NS_OK);
    EXPECT_TRUE(same) << expected;
    nsCString specFromFile;
    // The helper that goes straight from file to text must agree with the URI made above.
    EXPECT_EQ(NS_GetURLSpecFromFile(file, specFromFile), NS_OK);
    EXPECT_EQ(std::string(specFromFile.View()), expected);
  }
}

TEST_F(IOServiceTest, FileFromURLSpec) {
  struct Case {
    const char* urlText;
    nsresult rv;
    const char* path;
  } cases[] = {
      {"file:///tmp/a%20b/", NS_OK, "/tmp/a b"},
      {"file://localhost/tmp/x", NS_OK, "/tmp/x"},
      {"file:///", NS_OK, "/"},
      {"file:///tmp/a%2Fb", NS_ERROR_FILE_UNRECOGNIZED_PATH, nullptr},
      {"file:///tmp/a%00b", NS_ERROR_FILE_UNRECOGNIZED_PATH, nullptr},
      {"file://otherhost/x", NS_ERROR_FILE_UNRECOGNIZED_PATH, nullptr},
      {"http://h/x", NS_ERROR_MALFORMED_URI, nullptr},
      {"not a url", NS_ERROR_MALFORMED_URI, nullptr},
  };
  // Nothing here has to exist on disk, as the text alone is turned into a path. "%2F" would decode
  // to a separator inside a name and "%00" to the end of a C string, so both are refused. An empty
  // host and "localhost" mean this machine, another host does not. The trailing slash of "/tmp/a
  // b/" is dropped, but the root keeps its own.
  for (const Case& c : cases) {
    nsCOMPtr<nsIFile> file;
    EXPECT_EQ(NS_GetFileFromURLSpec(nsCString(c.urlText), getter_AddRefs(file)), c.rv) << c.urlText;
    // Failing rows have a null path and no file to look at.
    if (!c.path) continue;
    ASSERT_TRUE(file);
    nsCString path;
    file->GetNativePath(path);
    EXPECT_EQ(std::string(path.View()), c.path);
  }
}

}  // namespace
