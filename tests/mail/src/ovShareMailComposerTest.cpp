// The share-mail composer on the main thread's queue over the real mail
// files repository, chrome files, DOMParser and XMLSerializer, with the
// descriptions of the build's grammars (and a Link type an extension
// defines): the mail's parts, the page a reader sees (places, paddings,
// texts, links), the pictures with their Content-IDs, and failures reaching
// the sinks and the share-mail sender with their codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ResourceTestSupport.h"
#include "ShareMailComposerSupport.h"
#include "mail/src/ovShareMailSender.h"
#include "mail/src/ovShareMailText.h"
#include "nsExtensionManager.h"
#include "nsHostDirectoryProvider.h"
#include "nsIEventQueueService.h"
#include "nsIMIMEService.h"
#include "nsIObserver.h"
#include "ovDeploymentSettings.h"
#include "ovIFileLoader.h"
#include "ovIMailClientService.h"
#include "ovIMailFilesRepository.h"
#include "ovIResourceDescManager.h"
#include "ovILocation.h"
#include "ovIShareMailComposer.h"
#include "ovModuleTestSupport.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace composertest {
NS_IMPL_ISUPPORTS(Share, ovIResource)
NS_IMPL_ISUPPORTS(Peers, ovIPeerAdapter, ovIResourceAdapter)
NS_IMPL_ISUPPORTS(Sink, ovIBackgroundProcessProgressSink)
}  // namespace composertest

namespace {

using namespace composertest;

const std::string kDomain = OV_SHARE_MAIL_CID_DOMAIN;
const std::string kJoinLink = std::string("http://") + OV_WEB_SITE_HOST + "/join/@@EMAILENCODED@@";
const char* const kDecorations[] = {"logo",       "box1",    "box1bottom", "box1left",    "box1right",
                                    "box2bottom", "box2top", "button",     "buttonRight", "thumbBack"};

// The repository, refusing the Content-IDs a case names and passing the
// rest to the real one.
class Repository final : public ovIMailFilesRepository {
 public:
  NS_DECL_ISUPPORTS
  explicit Repository(ovIMailFilesRepository* aReal) : mReal(aReal) {}
  NS_IMETHOD LoadFile(const char* aContentID, ovIMailFileObserver* aCallback) override {
    if (aContentID && mRefused.count(aContentID)) return nsresult(0x80040111);
    return mReal->LoadFile(aContentID, aCallback);
  }
  nsCOMPtr<ovIMailFilesRepository> mReal;
  std::set<std::string> mRefused;

 private:
  ~Repository() = default;
};
NS_IMPL_ISUPPORTS(Repository, ovIMailFilesRepository)

// The relay of the sender's cases: keeps what it was given.
class Relay final : public ovIMailClientService {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Init(ovINetworkContext*) override { return NS_OK; }
  NS_IMETHOD Shutdown() override { return NS_OK; }
  NS_IMETHOD Start() override { return NS_OK; }
  NS_IMETHOD Stop() override { return NS_OK; }
  NS_IMETHOD GetNamespace(nsACString&) override { return NS_OK; }
  NS_IMETHOD GetNetworkContext(ovINetworkContext**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SendMail(ovIMailMessage* aMail, nsISimpleEnumerator*, ovIAsyncCallListener* aCallback,
                      nsIEventQueue*) override {
    mMail = aMail;
    mCallback = aCallback;
    return NS_OK;
  }
  nsCOMPtr<ovIMailMessage> mMail;
  nsCOMPtr<ovIAsyncCallListener> mCallback;

 private:
  ~Relay() = default;
};
NS_IMPL_ISUPPORTS(Relay, ovIMailClientService, ovINetworkService)

class Record final : public restest::RefusingResource {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetProperty(const nsACString& aName, nsACString& aResult) override {
    if (aName.EqualsLiteral("Subject")) aResult.AssignLiteral("Holiday");
    else if (aName.EqualsLiteral("Body")) aResult.AssignLiteral("Have a look");
    else return NS_ERROR_NOT_AVAILABLE;
    return NS_OK;
  }

 private:
  ~Record() = default;
};
NS_IMPL_ISUPPORTS(Record, ovIResource)

struct Composition {
  nsresult condition = NS_ERROR_NOT_INITIALIZED;
  std::vector<std::string> events;
  nsCOMPtr<ovIMailMessage> mail;
  MailPart tree;
  MailPart* plain = nullptr;
  MailPart* related = nullptr;
  MailPart* html = nullptr;
  std::string page;
  nsCOMPtr<nsIDOMElement> root;
  std::string parseError;
  std::string log;  // the mail module's lines of the composition

  Composition() = default;
  Composition(const Composition&) = delete;
  Composition& operator=(const Composition&) = delete;

  // The inline part of a Content-ID; null when there is none.
  const MailPart* Picture(const std::string& aContentID) const {
    const MailPart* found = nullptr;
    if (!related) return nullptr;
    for (const MailPart& part : related->parts)
      if (part.Value("content-id") == "<" + aContentID + ">") found = &part;
    return found;
  }
};

class ShareMailComposerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The main thread's queue, as the host makes it.
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    ASSERT_TRUE(queues);
    if (!ovtest::MainQueue()) {
      ASSERT_EQ(queues->CreateThreadEventQueue(), NS_OK);
    }
    ASSERT_EQ(restest::RegisterResourceRows(), NS_OK);
    sDirs = new restest::Directories(1);
    sDirs->Write(1, "Link.rng",
                 restest::ResourceGrammar("<d:Title>Link</d:Title><start><element name=\"Link\">"
                                          "<element name=\"Target\"><data type=\"string\"/></element>"
                                          "</element></start>"));
    nsCOMPtr<ovIResourceDescManager> manager;
    ASSERT_EQ(sDirs->NewManager(manager), NS_OK);
    sManager = manager.forget().take();
    ASSERT_EQ(restest::RegisterDouble(OV_RESOURCEDESCMANAGER_CONTRACTID, sManager), NS_OK);
    // The manager has read the grammars; the host's directories are the
    // runtime's again, so chrome and the parser's input hook find the
    // extension.
    ASSERT_EQ(NS_RegisterHostDirectories(nullptr, ovtest::FileFor(ovtest::ModuleEnvironment::Runtime().Root() + "/app"),
                                         {ovtest::FileFor(OV_EXTENSION_DIR)}),
              NS_OK);

    sPeers = new Peers();
    NS_ADDREF(sPeers);
    ASSERT_EQ(restest::RegisterDouble(OV_PEERADAPTER_CONTRACTID, static_cast<ovIPeerAdapter*>(sPeers)), NS_OK);

    nsCOMPtr<ovIMailFilesRepository> real = do_GetService(OV_MAILFILESREPOSITORY_CONTRACTID);
    ASSERT_TRUE(real);
    sRepository = new Repository(real);
    NS_ADDREF(sRepository);
    ASSERT_EQ(restest::RegisterDouble(OV_MAILFILESREPOSITORY_CONTRACTID,
                                      static_cast<ovIMailFilesRepository*>(sRepository)),
              NS_OK);

    // The host has the extension installed and reads its MIME table at
    // "app-startup".
    ASSERT_EQ(NS_RegisterExtension(NS_LITERAL_STRING(OV_EXTENSION_ID), NS_LITERAL_STRING("1.0"),
                                   NS_LITERAL_STRING("Ovelandi"), ovtest::FileFor(OV_EXTENSION_DIR)),
              NS_OK);
    nsCOMPtr<nsIObserver> mime = do_GetService(NS_MIMESERVICE_CONTRACTID);
    ASSERT_TRUE(mime);
    ASSERT_EQ(mime->Observe(nullptr, "app-startup", nullptr), NS_OK);
  }
  static void TearDownTestSuite() {
    NS_IF_RELEASE(sRepository);
    NS_IF_RELEASE(sPeers);
    NS_IF_RELEASE(sManager);
    delete sDirs;
    sDirs = nullptr;
  }
  void SetUp() override {
    sPeers->mMe = MakeShare("me", "Peer", {{"Name", "Alice"}});
    sPeers->mAnswer = NS_OK;
    sRepository->mRefused.clear();
  }

  static nsCOMPtr<Share> MakeShare(const std::string& aId, const char* aType,
                                   std::map<std::string, std::string> aTexts = {}, PRInt64 aSize = 0) {
    nsCOMPtr<ovIResourceDesc> desc = restest::Desc(sManager, aType);
    EXPECT_TRUE(desc) << aType;
    nsCOMPtr<nsISchemaComplexType> type = do_QueryInterface(desc);
    nsCOMPtr<Share> share = new Share(aId, type);
    share->mTexts = std::move(aTexts);
    share->mSize = aSize;
    return share;
  }
  static nsCOMPtr<Share> File(const std::string& aId, const std::string& aName, PRInt64 aSize = 1000,
                              const char* aMimeType = "application/pdf", const char* aExtension = "pdf") {
    return MakeShare(aId, "File", {{"Name", aName}, {"OriginalExtension", aExtension}, {"MimeType", aMimeType}},
                     aSize);
  }

  // Composes the shares and reads what came out.
  static void Compose(const std::vector<nsCOMPtr<Share>>& aShares, const std::string& aSubject,
                      const std::string& aMessage, Composition& aOut) {
    const size_t mark = ovtest::ModuleEnvironment::Runtime().LogText().size();
    nsresult rv;
    nsCOMPtr<ovIShareMailComposer> composer = do_CreateInstance(OV_SHAREMAILCOMPOSER_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);
    ASSERT_EQ(composer->Init(), NS_OK);
    nsCOMPtr<ovIBackgroundProcessControl> control = do_QueryInterface(composer);
    ASSERT_TRUE(control);
    nsCOMPtr<Sink> sink = new Sink();
    ASSERT_EQ(control->AddProgressSink(sink), NS_OK);
    std::vector<nsCOMPtr<nsISupports>> items;
    for (const auto& share : aShares) items.push_back(static_cast<ovIResource*>(share.get()));
    ASSERT_EQ(composer->Compose(Enumerate(items), nsCString(aSubject.c_str()), nsCString(aMessage.c_str())), NS_OK);
    ASSERT_TRUE(ovtest::SpinUntil([&] { return sink->mFinished; }));
    aOut.condition = sink->mCondition;
    // Whole lines: a parser's message spans several.
    std::stringstream log(ovtest::ModuleEnvironment::Runtime().LogSince(mark));
    for (std::string line; std::getline(log, line);)
      if (line.find(" mail:") != std::string::npos || line.find('|') == std::string::npos) aOut.log += line + "\n";
    aOut.events = sink->mEvents;
    aOut.mail = do_QueryInterface(sink->mResult);
    if (!aOut.mail) return;
    aOut.tree = ReadPart(aOut.mail);
    if (aOut.tree.parts.size() == 2) {
      aOut.plain = &aOut.tree.parts[0];
      aOut.related = &aOut.tree.parts[1];
      if (!aOut.related->parts.empty()) aOut.html = &aOut.related->parts[0];
    }
    if (aOut.html) {
      aOut.page = aOut.html->contents;
      aOut.root = ParsePage(aOut.page, aOut.parseError);
    }
  }
  static void ExpectComposed(const Composition& aMail) {
    ASSERT_EQ(aMail.condition, NS_OK) << aMail.log;
    ASSERT_TRUE(aMail.mail);
    ASSERT_TRUE(aMail.html) << "parts: " << aMail.tree.parts.size();
    ASSERT_TRUE(aMail.root) << aMail.parseError << "\n" << aMail.page;
  }

  static restest::Directories* sDirs;
  static ovIResourceDescManager* sManager;
  static Peers* sPeers;
  static Repository* sRepository;
};
restest::Directories* ShareMailComposerTest::sDirs = nullptr;
ovIResourceDescManager* ShareMailComposerTest::sManager = nullptr;
Peers* ShareMailComposerTest::sPeers = nullptr;
Repository* ShareMailComposerTest::sRepository = nullptr;

// Every "cid:" of the page has exactly one inline part, and every inline
// part is one the page uses.
void ExpectEveryPictureOnce(const Composition& aMail) {
  std::set<std::string> referenced;
  std::regex cid("cid:([^'\"()\\s]+)");
  for (auto it = std::sregex_iterator(aMail.page.begin(), aMail.page.end(), cid); it != std::sregex_iterator(); ++it)
    referenced.insert((*it)[1].str());
  ASSERT_FALSE(referenced.empty());
  std::multiset<std::string> attached;
  for (size_t i = 1; i < aMail.related->parts.size(); ++i) {
    std::string id = aMail.related->parts[i].Value("content-id");
    ASSERT_GE(id.size(), 2u);
    EXPECT_EQ(id.front(), '<');
    EXPECT_EQ(id.back(), '>');
    attached.insert(id.substr(1, id.size() - 2));
  }
  for (const std::string& id : referenced) EXPECT_EQ(attached.count(id), 1u) << id;
  for (const std::string& id : attached) EXPECT_EQ(referenced.count(id), 1u) << "unused part " << id;
}

std::string XmllintOf(const std::string& aPage) {
  std::string dir = ovtest::MakeTempDir("ovcomposer");
  ovtest::WriteFile(dir + "/page.xhtml", aPage);
  std::string out = CommandOutput("xmllint --noout --nonet '" + dir + "/page.xhtml' 2>&1");
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return out;
}

TEST_F(ShareMailComposerTest, OneFileComposesARealMail) {
  Composition mail;
  ASSERT_NO_FATAL_FAILURE(Compose({File("file-1", "report", 1023)}, "Holiday", "Have a look", mail));
  ASSERT_NO_FATAL_FAILURE(ExpectComposed(mail));

  // The shape of the message.
  EXPECT_EQ(mail.tree.Value("content-type"), "multipart/alternative");
  EXPECT_EQ(mail.tree.Value("mime-version"), "1.0");
  EXPECT_EQ(mail.tree.Value("subject"), "Holiday");
  EXPECT_EQ(mail.tree.contents, "This is a multi-part message in MIME format.");
  EXPECT_EQ(mail.plain->Value("content-type"), "text/plain");
  EXPECT_EQ(mail.plain->Value("content-transfer-encoding"), "quoted-printable");
  EXPECT_EQ(mail.plain->contents,
            "Have a look\n\n***\n\nAlice shared files with you using Ovelandi. To see them, open this mail in a "
            "program that shows HTML mail, or visit the link in it.\n\n\nThis e-mail was sent on behalf of an "
            "Ovelandi user. If you do not know the sender, you can ignore it.");
  EXPECT_EQ(mail.related->Value("content-type"), "multipart/related");
  EXPECT_EQ(mail.html->Value("content-type"), "text/html");
  EXPECT_EQ(mail.html->Value("content-transfer-encoding"), "quoted-printable");

  // The page: no DOCTYPE left, every entity expanded, the recipient's
  // placeholders kept for the relay.
  EXPECT_EQ(mail.page.rfind("<html", 0), 0u) << mail.page.substr(0, 200);
  EXPECT_EQ(mail.page.find("&ov."), std::string::npos);
  EXPECT_EQ(mail.page.find("<!ENTITY"), std::string::npos);
  EXPECT_NE(mail.page.find("@@EMAILADDRESS@@"), std::string::npos);
  EXPECT_EQ(mail.page.back(), '>');
  std::vector<std::string> anchors;
  for (auto& a : Elements(mail.root, "a"))
    if (Attribute(a, "href") == kJoinLink) anchors.push_back(Text(a));
  EXPECT_NE(std::find(anchors.begin(), anchors.end(), "Get this file"), anchors.end());

  auto places = Places(mail.root);
  ASSERT_EQ(places.size(), 5u);
  EXPECT_EQ(places[0].width, "108");
  EXPECT_EQ(places[0].pad, "0");
  EXPECT_EQ(places[0].name, "report.pdf");
  EXPECT_EQ(places[0].size, "1023 B");
  EXPECT_EQ(places[0].href, kJoinLink);
  EXPECT_EQ(places[0].title, "Get this file");
  EXPECT_EQ(places[0].pictures, std::vector<std::string>{"cid:file@mime." + kDomain});
  for (size_t i = 1; i < 5; ++i) {
    EXPECT_EQ(places[i].width, "0") << i;
    EXPECT_EQ(places[i].pad, "0") << i;
    EXPECT_TRUE(places[i].pictures.empty()) << i;
    EXPECT_EQ(places[i].name, "") << i;
  }

  // The ten decoration pictures and the type icon, each inline, with the
  // name of its file and the type of its extension.
  ASSERT_EQ(mail.related->parts.size(), 12u);
  for (const char* name : kDecorations) {
    const MailPart* picture = mail.Picture(std::string(name) + "@" + kDomain);
    ASSERT_TRUE(picture) << name;
    EXPECT_EQ(picture->Value("content-transfer-encoding"), "base64");
    EXPECT_EQ(picture->Value("content-disposition"), "inline");
    EXPECT_NE(picture->Parameters("content-disposition").find("filename="), std::string::npos);
    EXPECT_EQ(picture->Value("content-type"), std::string(name) == "thumbBack" ? "image/gif" : "image/png");
  }
  const MailPart* icon = mail.Picture("file@mime." + kDomain);
  ASSERT_TRUE(icon);
  EXPECT_EQ(Decoded(*icon),
            ovtest::ReadFile(std::string(OV_EXTENSION_DIR) + "/chrome/skin/classic/mail/file.png"));
  EXPECT_NE(icon->Parameters("content-disposition").find("\"file.png\""), std::string::npos)
      << icon->Parameters("content-disposition");
  ExpectEveryPictureOnce(mail);
  EXPECT_EQ(XmllintOf(mail.page), "exit 0");

  // The runner's steps as its sinks see them.
  std::vector<std::string> expected{"begin 9"};
  for (int i = 1; i <= 8; ++i) expected.push_back("tick " + std::to_string(i) + "/9");
  EXPECT_EQ(mail.events, expected);
}

}  // namespace
