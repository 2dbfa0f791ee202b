// The module's constructor and destructor with what they set up: the
// string bundles of the chrome package and the XML parser's URI loader.
// The module is not registered here, so its constructor runs only when a
// test calls it.
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlIO.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "module/ovModuleTable.h"
#include "module/ovXmlParserInput.h"
#include "nsHostDirectoryProvider.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIAsyncInputStream.h"
#include "nsIAsyncOutputStream.h"
#include "nsIChannel.h"
#include "nsIComponentRegistrar.h"
#include "nsIFactory.h"
#include "nsIPipe.h"
#include "nsIProtocolHandler.h"
#include "nsIStringBundle.h"
#include "nsServiceManagerUtils.h"
#include "nsIURI.h"
#include "nsMemory.h"
#include "nsNetCID.h"
#include "nsNetUtil.h"
#include "ovModuleServices.h"
#include "tests/module/ovModuleTestSupport.h"

OV_TEST_MODULE_ENVIRONMENT(false, false);

namespace {

using ovtest::FileFor;
using ovtest::MakeTempDir;
using ovtest::WriteFile;

using Getter = nsIStringBundle* (*)();

struct BundleCase {
  const char* name;
  Getter getter;
  const char* file;  // below chrome/locale/en-US
};

const BundleCase kBundles[] = {
    {"resource", OV_GetResourceBundle, "resource/resource.properties"},
    {"database", OV_GetDatabaseBundle, "database/ovDatabase.properties"},
    {"superhub", OV_GetSuperhubBundle, "superhub/ovSuperhub.properties"},
    {"peer", OV_GetPeerBundle, "peer/ovPeer.properties"},
    {"chat", OV_GetChatBundle, "chat/ovChat.properties"},
    {"xml", OV_GetXmlBundle, "xml/xml.properties"},
    {"file", OV_GetFileBundle, "file/ovFile.properties"},
};

// The bundle service shares bundles by URL: each construction here must
// read the files the test laid out.
nsresult Construct() {
  nsCOMPtr<nsIStringBundleService> service = do_GetService(NS_STRINGBUNDLE_CONTRACTID);
  if (service) service->FlushBundles();
  return OV_GetModuleInfo()->mCtor(nullptr);
}
void Destruct() { OV_GetModuleInfo()->mDtor(nullptr); }

int HeldBundles() {
  int held = 0;
  for (const BundleCase& b : kBundles) held += b.getter() != nullptr;
  return held;
}

// Points chrome://ovelandi/ at aRoot for one test.
class ChromeRoot {
 public:
  explicit ChromeRoot(const std::string& aRoot) { EXPECT_EQ(NS_SetChromeRoot(NS_LITERAL_CSTRING("ovelandi"), FileFor(aRoot)), NS_OK); }
  ~ChromeRoot() { NS_SetChromeRoot(NS_LITERAL_CSTRING("ovelandi"), FileFor(OV_EXTENSION_DIR)); }
};

// Each getter hands out the bundle of its own file.
TEST(ModuleBundles, GettersFollowTheModulesLifetime) {
  std::string root = MakeTempDir("ovchrome");
  for (const BundleCase& b : kBundles)
    WriteFile(root + "/chrome/locale/en-US/" + b.file, std::string("# test\nwhich=") + b.name + "\n");
  ChromeRoot chrome(root);
  EXPECT_EQ(HeldBundles(), 0) << "before the constructor";
  ASSERT_EQ(Construct(), NS_OK);
  for (const BundleCase& b : kBundles) {
    SCOPED_TRACE(b.name);
    nsIStringBundle* bundle = b.getter();
    ASSERT_TRUE(bundle);
    EXPECT_EQ(b.getter(), bundle) << "no new reference per call";
    PRUnichar* text = nullptr;
    ASSERT_EQ(bundle->GetStringFromName(u"which", &text), NS_OK);
    EXPECT_EQ(NS_ConvertUTF16toUTF8(text).Storage(), b.name);
    nsMemory::Free(text);
  }
  Destruct();
  EXPECT_EQ(HeldBundles(), 0) << "after the destructor";
  std::filesystem::remove_all(root);
}

// The repository's own locale files open as they ship.
TEST(ModuleBundles, TheShippedLocaleOpens) {
  ASSERT_EQ(Construct(), NS_OK);
  EXPECT_EQ(HeldBundles(), 7);
  Destruct();
  EXPECT_EQ(HeldBundles(), 0);
}

// The constructor stops at the first bundle it cannot open and returns
// that failure; the bundles opened before it stay held until the
// destructor, and nothing after the bundles is set up.
TEST(ModuleBundles, ConstructorStopsAtTheFirstMissingBundle) {
  for (size_t missing = 0; missing < std::size(kBundles); ++missing) {
    SCOPED_TRACE(kBundles[missing].name);
    std::string root = MakeTempDir("ovchrome");
    for (size_t i = 0; i < missing; ++i)
      WriteFile(root + "/chrome/locale/en-US/" + kBundles[i].file, "key=value\n");
    ChromeRoot chrome(root);
    xmlExternalEntityLoader before = xmlGetExternalEntityLoader();

    EXPECT_EQ(Construct(), NS_ERROR_FILE_NOT_FOUND);
    for (size_t i = 0; i < std::size(kBundles); ++i) EXPECT_EQ(kBundles[i].getter() != nullptr, i < missing) << i;
    EXPECT_EQ(xmlGetExternalEntityLoader(), before);
    Destruct();
    EXPECT_EQ(HeldBundles(), 0);
    std::filesystem::remove_all(root);
  }
}

// ---- the XML loader ----

// The loader in place before the module's: records what reaches it and
// serves a small document of its own.
std::vector<std::string> gPreviousCalls;

xmlParserInputPtr PreviousLoader(const char* aURL, const char* aID, xmlParserCtxtPtr aContext) {
  gPreviousCalls.push_back(aURL ? aURL : "<null>");
  return xmlNewStringInputStream(aContext, reinterpret_cast<const xmlChar*>("<served-by-previous/>"));
}

// A scheme whose channel reads a pipe the test fills.
nsCOMPtr<nsIAsyncInputStream> gPipeIn;

class PipeHandler final : public nsIProtocolHandler, public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIFACTORY
  NS_IMETHOD GetScheme(nsACString& aScheme) override {
    aScheme.AssignLiteral("ovtestpipe");
    return NS_OK;
  }
  NS_IMETHOD GetDefaultPort(PRInt32* aPort) override {
    *aPort = -1;
    return NS_OK;
  }
  NS_IMETHOD GetProtocolFlags(PRUint32* aFlags) override {
    *aFlags = URI_NORELATIVE | URI_NOAUTH;
    return NS_OK;
  }
  NS_IMETHOD NewURI(const nsACString& aSpec, const char*, nsIURI*, nsIURI** aResult) override {
    nsresult rv;
    nsCOMPtr<nsIURI> uri = do_CreateInstance(NS_SIMPLEURI_CONTRACTID, &rv);
    if (NS_FAILED(rv)) return rv;
    rv = uri->SetSpec(aSpec);
    if (NS_FAILED(rv)) return rv;
    return uri.CopyTo(aResult);
  }
  NS_IMETHOD NewChannel(nsIURI* aURI, nsIChannel** aResult) override {
    return NS_NewInputStreamChannel(aResult, aURI, gPipeIn);
  }
  NS_IMETHOD AllowPort(PRInt32, const char*, PRBool* aResult) override {
    *aResult = PR_FALSE;
    return NS_OK;
  }

 private:
  ~PipeHandler() = default;
};

NS_IMPL_ISUPPORTS(PipeHandler, nsIProtocolHandler, nsIFactory)
NS_IMETHODIMP PipeHandler::CreateInstance(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  if (aOuter) return NS_ERROR_NO_AGGREGATION;
  return QueryInterface(aIID, aResult);
}
NS_IMETHODIMP PipeHandler::LockFactory(PRBool) { return NS_OK; }

class XmlLoaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    nsCOMPtr<nsIComponentRegistrar> registrar;
    ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(registrar)), NS_OK);
    nsCOMPtr<nsIFactory> handler = new PipeHandler();
    constexpr nsCID kPipeHandlerCID = {0x6a0e2d35, 0x8f41, 0x4c97, {0xb2, 0x5d, 0x13, 0x9e, 0x7c, 0x40, 0xaa, 0x68}};
    ASSERT_EQ(registrar->RegisterFactory(kPipeHandlerCID, "test pipe handler",
                                         NS_NETWORK_PROTOCOL_CONTRACTID_PREFIX "ovtestpipe", handler),
              NS_OK);
    sDefaultLoader = xmlGetExternalEntityLoader();
  }
  void SetUp() override {
    mDir = MakeTempDir("ovxml");
    // The test's directory is the application directory: the loader
    // serves files under it.
    ASSERT_EQ(NS_RegisterHostDirectories(nullptr, FileFor(mDir), {FileFor(OV_EXTENSION_DIR)}), NS_OK);
    gPreviousCalls.clear();
    xmlSetExternalEntityLoader(PreviousLoader);
    ASSERT_EQ(Construct(), NS_OK);
    ASSERT_EQ(xmlGetExternalEntityLoader(), &OV_XmlParserInputFromURI);
  }
  void TearDown() override {
    Destruct();
    EXPECT_EQ(xmlGetExternalEntityLoader(), &PreviousLoader) << "the destructor puts the old loader back";
    xmlSetExternalEntityLoader(sDefaultLoader);
    gPipeIn = nullptr;
    std::filesystem::remove_all(mDir);
  }
  // The root element's name of the document libxml2 reads from aURL, or
  // "" when it reads none.
  static std::string RootOf(const std::string& aURL, std::string* aDocURL = nullptr) {
    xmlDocPtr doc = xmlReadFile(aURL.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return "";
    xmlNodePtr root = xmlDocGetRootElement(doc);
    std::string name = root ? reinterpret_cast<const char*>(root->name) : "";
    if (aDocURL) *aDocURL = doc->URL ? reinterpret_cast<const char*>(doc->URL) : "";
    xmlFreeDoc(doc);
    return name;
  }

  static inline xmlExternalEntityLoader sDefaultLoader = nullptr;
  std::string mDir;
};

TEST_F(XmlLoaderTest, ReadsWhatTheIOServiceOpens) {
  WriteFile(mDir + "/doc.xml", "<?xml version=\"1.0\"?>\n<from-file attr=\"1\"><child/></from-file>\n");
  WriteFile(mDir + "/chrome/locale/en-US/xml/doc.xml", "<from-chrome/>");
  std::string url = "file://" + mDir + "/doc.xml";
  std::string docURL;
  EXPECT_EQ(RootOf(url, &docURL), "from-file");
  EXPECT_EQ(docURL, url) << "the URL is the entity's base";
  {
    ChromeRoot chrome(mDir);
    EXPECT_EQ(RootOf("chrome://ovelandi/locale/xml/doc.xml"), "from-chrome");
  }
  EXPECT_TRUE(gPreviousCalls.empty());
}

// Only chrome:, resource: and file: URLs of files under the application
// and extension directories are served; nothing ever goes to the loader
// that was there before (libxml2's own would open any file or URL).
TEST_F(XmlLoaderTest, ServesOnlyTheApplicationsFilesAndNeverFallsBack) {
  std::string outside = MakeTempDir("ovxmlout");
  WriteFile(outside + "/secret.xml", "<secret/>");
  std::filesystem::create_symlink(outside + "/secret.xml", mDir + "/link.xml");
  WriteFile(mDir + "/inside.xml", "<inside/>");
  struct Case {
    const char* why;
    std::string url;
  } cases[] = {
      {"the file is missing: the channel does not open", "file://" + mDir + "/missing.xml"},
      {"no channel for the scheme", "ovtestunknownscheme:doc"},
      {"a scheme the platform opens but the loader does not serve", "ovtestpipe:data"},
      {"not a URL at all", mDir + "/plain-path.xml"},
      {"a file outside the application and extension directories", "file://" + outside + "/secret.xml"},
      {"a link inside that leads outside", "file://" + mDir + "/link.xml"},
      {"dot segments that climb out", "file://" + mDir + "/../" + std::filesystem::path(outside).filename().string() +
                                          "/secret.xml"},
      {"the network", "http://127.0.0.1:9/doc.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    gPreviousCalls.clear();
    EXPECT_EQ(RootOf(c.url), "");
    EXPECT_TRUE(gPreviousCalls.empty());
  }
  EXPECT_EQ(RootOf("file://" + mDir + "/inside.xml"), "inside");
  std::filesystem::remove_all(outside);
}

// The read callback of the parser input over a pipe: data, a read that
// would block, the end, and a failed read.
TEST_F(XmlLoaderTest, AReadThatWouldBlockGivesTheParserZeroBytes) {
  nsCOMPtr<nsIAsyncOutputStream> pipeOut;
  ASSERT_EQ(NS_NewPipe2(getter_AddRefs(gPipeIn), getter_AddRefs(pipeOut), PR_TRUE, PR_TRUE, 64, 4), NS_OK);
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  ASSERT_TRUE(context);
  xmlParserInputPtr input = ovXmlParserInputFromStream(gPipeIn, "ovtestpipe:data", context);
  ASSERT_TRUE(input);
  ASSERT_TRUE(input->buf && input->buf->readcallback);
  EXPECT_TRUE(gPreviousCalls.empty());
  auto read = [&](char* aBuffer, int aLength) {
    return input->buf->readcallback(input->buf->context, aBuffer, aLength);
  };

  char buffer[16];
  EXPECT_EQ(read(buffer, sizeof(buffer)), 0) << "nothing written yet: would block";
  PRUint32 written = 0;
  ASSERT_EQ(pipeOut->Write("<a>", 3, &written), NS_OK);
  ASSERT_EQ(written, 3u);
  ASSERT_EQ(read(buffer, sizeof(buffer)), 3);
  EXPECT_EQ(std::string(buffer, 3), "<a>");
  EXPECT_EQ(read(buffer, sizeof(buffer)), 0) << "drained: would block again";
  EXPECT_EQ(read(buffer, 0), 0);
  pipeOut->Close();
  EXPECT_EQ(read(buffer, sizeof(buffer)), 0) << "the end of the stream";

  gPipeIn->Close();
  gPipeIn = nullptr;  // the input holds its own reference
  xmlFreeInputStream(input);  // closes and releases the stream
  xmlFreeParserCtxt(context);
}

TEST_F(XmlLoaderTest, AFailedReadIsAnErrorForTheParser) {
  nsCOMPtr<nsIAsyncOutputStream> pipeOut;
  ASSERT_EQ(NS_NewPipe2(getter_AddRefs(gPipeIn), getter_AddRefs(pipeOut), PR_TRUE, PR_TRUE, 64, 4), NS_OK);
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  xmlParserInputPtr input = ovXmlParserInputFromStream(gPipeIn, "ovtestpipe:broken", context);
  ASSERT_TRUE(input);
  // The writing end gives up with a failure: the reader gets it.
  ASSERT_EQ(pipeOut->CloseWithStatus(NS_ERROR_FILE_CORRUPTED), NS_OK);
  char buffer[8];
  EXPECT_EQ(input->buf->readcallback(input->buf->context, buffer, sizeof(buffer)), -1);
  xmlFreeInputStream(input);
  xmlFreeParserCtxt(context);
}

}  // namespace
