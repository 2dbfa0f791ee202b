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

// Composes share mails with the real composer and reads them back as a tree of parts and a parsed
// page. Around the composer, the description manager, relay, peer adapter and mail files
// repository are replaced by objects that live in static pointers for the whole suite; SetUp
// resets what tests change in them. Compose starts a composition, spins the main thread's queue
// until the sink has finished and fills a Composition. ExpectComposed must pass before a test
// follows its pointers. The last tests hold files back or run the share-mail sender on top.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace composertest {
// The macro defines member functions, so it has to stand inside the namespace of these classes;
// the using directive further down would not do.
NS_IMPL_ISUPPORTS(Share, ovIResource)
NS_IMPL_ISUPPORTS(Peers, ovIPeerAdapter, ovIResourceAdapter)
NS_IMPL_ISUPPORTS(Sink, ovIBackgroundProcessProgressSink)
}  // namespace composertest

namespace {

using namespace composertest;

// Content-IDs end in this domain. Decorations are "logo@" plus the domain, type icons "file@mime."
// plus the domain, while a share's own picture has just the share's id.
const std::string kDomain = OV_SHARE_MAIL_CID_DOMAIN;
// The composer leaves the placeholder in the address, so links are compared with it still in
// place.
const std::string kJoinLink = std::string("http://") + OV_WEB_SITE_HOST + "/join/@@EMAILENCODED@@";
// Ten names. Tests that count inline parts build on this number, so a new decoration in the
// template changes those counts too.
const char* const kDecorations[] = {"logo",       "box1",    "box1bottom", "box1left",    "box1right",
                                    "box2bottom", "box2top", "button",     "buttonRight", "thumbBack"};

// The repository, refusing the Content-IDs a case names and passing the
// rest to the real one.
class Repository final : public ovIMailFilesRepository {
 public:
  NS_DECL_ISUPPORTS
  explicit Repository(ovIMailFilesRepository* aReal) : mReal(aReal) {}
  // A request can end in three ways: refused at once through the return value with no callback,
  // kept unanswered, or passed on. An ID in both sets is refused, since mRefused is looked at
  // first.
  NS_IMETHOD LoadFile(const char* aContentID, ovIMailFileObserver* aCallback) override {
    if (aContentID && mRefused.count(aContentID)) return nsresult(0x80040111);
    if (aContentID && mHeld.count(aContentID)) {
      // The caller gets NS_OK and takes the file to be on its way; the observer is held here until
      // Release answers it.
      mWaiting.push_back({aContentID, aCallback});
      return NS_OK;
    }
    return mReal->LoadFile(aContentID, aCallback);
  }
  // Answers the held requests: a failure for those in aFailing, the real
  // file for the others.
  void Release(const std::set<std::string>& aFailing) {
    // The list is moved out before the first callback, because an observer may ask for another
    // held file, and adding to the vector being walked would invalidate the loop.
    auto waiting = std::move(mWaiting);
    // A moved-from vector is valid but its content is not specified, so it is emptied explicitly.
    mWaiting.clear();
    // Files that do not fail go straight to mReal. Through this object's LoadFile they would be
    // held again, since mHeld still names them.
    for (auto& [id, observer] : waiting) {
      if (aFailing.count(id))
        observer->OnMailFileLoaded(NS_ERROR_FILE_NOT_FOUND, id.c_str(), nullptr);
      else
        mReal->LoadFile(id.c_str(), observer);
    }
  }
  nsCOMPtr<ovIMailFilesRepository> mReal;
  // Full Content-IDs with the domain, matched exactly.
  std::set<std::string> mRefused;
  std::set<std::string> mHeld;  // answered only by Release
  std::vector<std::pair<std::string, nsCOMPtr<ovIMailFileObserver>>> mWaiting;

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
  // Accepts the mail but never completes the call by itself. The sender stays in its relaying step
  // until the test calls OnCallComplete on the stored callback.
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
    // Only these two texts exist; another name gets NS_ERROR_NOT_AVAILABLE. The Subject given here
    // is later expected both as the mail's subject and as the page's title.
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
  // Starts as a failure, so a Composition that was never filled cannot pass ExpectComposed.
  nsresult condition = NS_ERROR_NOT_INITIALIZED;
  std::vector<std::string> events;
  nsCOMPtr<ovIMailMessage> mail;
  MailPart tree;
  // This pointer and the next two lead into tree.parts and own nothing. They stay null when the
  // message does not have exactly two parts at the top, or, for html, when the related part is
  // empty.
  MailPart* plain = nullptr;
  MailPart* related = nullptr;
  MailPart* html = nullptr;
  std::string page;
  nsCOMPtr<nsIDOMElement> root;
  std::string parseError;
  std::string log;  // the mail module's lines of the composition

  Composition() = default;
  // A copy would have its own tree but pointers into the tree of the original, so copying is ruled
  // out.
  Composition(const Composition&) = delete;
  Composition& operator=(const Composition&) = delete;

  // The inline part of a Content-ID; null when there is none.
  const MailPart* Picture(const std::string& aContentID) const {
    // With duplicates the last one wins; that there are none is checked by ExpectEveryPictureOnce.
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
    // An existing queue of the main thread is kept. The composer's steps run as events on it, so
    // without one no composition would ever finish.
    if (!ovtest::MainQueue()) {
      ASSERT_EQ(queues->CreateThreadEventQueue(), NS_OK);
    }
    ASSERT_EQ(restest::RegisterResourceRows(), NS_OK);
    sDirs = new restest::Directories(1);
    // The grammar has to be on disk before NewManager reads the directory. It gives Link a
    // required Target text, which the link tests fill or make unreadable.
    sDirs->Write(1, "Link.rng",
                 restest::ResourceGrammar("<d:Title>Link</d:Title><start><element name=\"Link\">"
                                          "<element name=\"Target\"><data type=\"string\"/></element>"
                                          "</element></start>"));
    nsCOMPtr<ovIResourceDescManager> manager;
    ASSERT_EQ(sDirs->NewManager(manager), NS_OK);
    // The reference moves from the smart pointer to the static one. TearDownTestSuite gives it
    // back, as it does for the other statics.
    sManager = manager.forget().take();
    ASSERT_EQ(restest::RegisterDouble(OV_RESOURCEDESCMANAGER_CONTRACTID, sManager), NS_OK);
    sRelay = new Relay();
    // A raw static pointer counts nothing by itself, so the suite's reference is added by hand.
    NS_ADDREF(sRelay);
    ASSERT_EQ(restest::RegisterDouble(OV_MAILCLIENTSERVICE_CONTRACTID, static_cast<ovIMailClientService*>(sRelay)),
              NS_OK);
    // The manager has read the grammars; the host's directories are the
    // runtime's again, so chrome and the parser's input hook find the
    // extension.
    ASSERT_EQ(NS_RegisterHostDirectories(nullptr, ovtest::FileFor(ovtest::ModuleEnvironment::Runtime().Root() + "/app"),
                                         {ovtest::FileFor(OV_EXTENSION_DIR)}),
              NS_OK);

    sPeers = new Peers();
    NS_ADDREF(sPeers);
    ASSERT_EQ(restest::RegisterDouble(OV_PEERADAPTER_CONTRACTID, static_cast<ovIPeerAdapter*>(sPeers)), NS_OK);

    // The real service must be fetched first. Once the double is registered under the same
    // contract ID, asking again would return the double.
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
    // The macro skips null and sets the pointer to null, so this also works when an assertion in
    // SetUpTestSuite ended it early.
    NS_IF_RELEASE(sRelay);
    NS_IF_RELEASE(sRepository);
    NS_IF_RELEASE(sPeers);
    NS_IF_RELEASE(sManager);
    delete sDirs;
    sDirs = nullptr;
  }
  void SetUp() override {
    // The composer reads the user's own Peer in Init; its name is the "Alice" of the expected
    // texts.
    sPeers->mMe = MakeShare("me", "Peer", {{"Name", "Alice"}});
    // CallsOutOfTurnAreRefused sets a failure here; left in place, it would make Init fail in the
    // tests that follow.
    sPeers->mAnswer = NS_OK;
    sRepository->mRefused.clear();
    sRepository->mHeld.clear();
    // Drops observers that a test left unanswered, so a later Release cannot call them.
    sRepository->mWaiting.clear();
    sRelay->mMail = nullptr;
    sRelay->mCallback = nullptr;
  }

  static nsCOMPtr<Share> MakeShare(const std::string& aId, const char* aType,
                                   std::map<std::string, std::string> aTexts = {}, PRInt64 aSize = 0) {
    // The type comes from the description of the same name, so aType must be one the manager
    // knows: a grammar of the build or the Link written above.
    nsCOMPtr<ovIResourceDesc> desc = restest::Desc(sManager, aType);
    EXPECT_TRUE(desc) << aType;
    nsCOMPtr<nsISchemaComplexType> type = do_QueryInterface(desc);
    nsCOMPtr<Share> share = new Share(aId, type);
    share->mTexts = std::move(aTexts);
    share->mSize = aSize;
    return share;
  }
  // The extension is a text of its own and not part of the name: "report" with "pdf" is shown as
  // "report.pdf", and an empty extension leaves the name alone.
  static nsCOMPtr<Share> File(const std::string& aId, const std::string& aName, PRInt64 aSize = 1000,
                              const char* aMimeType = "application/pdf", const char* aExtension = "pdf") {
    return MakeShare(aId, "File", {{"Name", aName}, {"OriginalExtension", aExtension}, {"MimeType", aMimeType}},
                     aSize);
  }

  // Composes the shares and reads what came out.
  static void Compose(const std::vector<nsCOMPtr<Share>>& aShares, const std::string& aSubject,
                      const std::string& aMessage, Composition& aOut) {
    // Remembers the log's length, so that LogSince returns just what this composition wrote.
    const size_t mark = ovtest::ModuleEnvironment::Runtime().LogText().size();
    nsresult rv;
    nsCOMPtr<ovIShareMailComposer> composer = do_CreateInstance(OV_SHAREMAILCOMPOSER_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);
    ASSERT_EQ(composer->Init(), NS_OK);
    nsCOMPtr<ovIBackgroundProcessControl> control = do_QueryInterface(composer);
    ASSERT_TRUE(control);
    nsCOMPtr<Sink> sink = new Sink();
    // The sink goes in after Init, which makes the runner, and before Compose, so that it sees the
    // "begin" event.
    ASSERT_EQ(control->AddProgressSink(sink), NS_OK);
    std::vector<nsCOMPtr<nsISupports>> items;
    for (const auto& share : aShares) items.push_back(static_cast<ovIResource*>(share.get()));
    // This call only starts the work; the outcome arrives later at the sink. A fatal failure in
    // here returns to the caller, which is why tests wrap the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(composer->Compose(Enumerate(items), nsCString(aSubject.c_str()), nsCString(aMessage.c_str())), NS_OK);
    ASSERT_TRUE(ovtest::SpinUntil([&] { return sink->mFinished; }));
    aOut.condition = sink->mCondition;
    // Whole lines: a parser's message spans several.
    std::stringstream log(ovtest::ModuleEnvironment::Runtime().LogSince(mark));
    // Keeps the mail module's lines and also lines without a bar, which are taken as the
    // continuation of a longer message.
    for (std::string line; std::getline(log, line);)
      if (line.find(" mail:") != std::string::npos || line.find('|') == std::string::npos) aOut.log += line + "\n";
    aOut.events = sink->mEvents;
    aOut.mail = do_QueryInterface(sink->mResult);
    // A failed composition ends here with null pointers, but with condition, events and log
    // already set for the failure message.
    if (!aOut.mail) return;
    aOut.tree = ReadPart(aOut.mail);
    // The tree must not change after this point: adding to its vectors could move the parts and
    // leave the three pointers dangling.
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
  // Call it before following html, related or root. On failure it prints the log or the page,
  // which usually says more than the code.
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
  static Relay* sRelay;
};
Relay* ShareMailComposerTest::sRelay = nullptr;
restest::Directories* ShareMailComposerTest::sDirs = nullptr;
ovIResourceDescManager* ShareMailComposerTest::sManager = nullptr;
Peers* ShareMailComposerTest::sPeers = nullptr;
Repository* ShareMailComposerTest::sRepository = nullptr;

// Every "cid:" of the page has exactly one inline part, and every inline
// part is one the page uses.
void ExpectEveryPictureOnce(const Composition& aMail) {
  std::set<std::string> referenced;
  // The ID ends at a quote, a bracket or white space, so both src="cid:a" and url(cid:a) yield
  // "a".
  std::regex cid("cid:([^'\"()\\s]+)");
  for (auto it = std::sregex_iterator(aMail.page.begin(), aMail.page.end(), cid); it != std::sregex_iterator(); ++it)
    referenced.insert((*it)[1].str());
  // Without this check a page with no pictures and no inline parts would pass both loops.
  ASSERT_FALSE(referenced.empty());
  // References are a set, since a page may use one picture in several places. Attached parts are a
  // multiset, so that a picture attached twice counts as 2 and fails.
  std::multiset<std::string> attached;
  // Starts at 1 because part 0 is the page itself, which has no Content-ID to compare.
  for (size_t i = 1; i < aMail.related->parts.size(); ++i) {
    std::string id = aMail.related->parts[i].Value("content-id");
    // At least the two brackets must be there; with a shorter ID, size() - 2 would wrap around to
    // a huge length.
    ASSERT_GE(id.size(), 2u);
    EXPECT_EQ(id.front(), '<');
    EXPECT_EQ(id.back(), '>');
    attached.insert(id.substr(1, id.size() - 2));
  }
  for (const std::string& id : referenced) EXPECT_EQ(attached.count(id), 1u) << id;
  for (const std::string& id : attached) EXPECT_EQ(referenced.count(id), 1u) << "unused part " << id;
}

// The result is what xmllint printed followed by its exit code. Comparing it with exactly "exit 0"
// therefore fails on a mere warning too.
std::string XmllintOf(const std::string& aPage) {
  std::string dir = ovtest::MakeTempDir("ovcomposer");
  ovtest::WriteFile(dir + "/page.xhtml", aPage);
  std::string out = CommandOutput("xmllint --noout --nonet '" + dir + "/page.xhtml' 2>&1");
  std::error_code ignored;
  // With an error code given, remove_all does not throw, so a leftover directory cannot fail a
  // test.
  std::filesystem::remove_all(dir, ignored);
  return out;
}

TEST_F(ShareMailComposerTest, OneFileComposesARealMail) {
  Composition mail;
  // 1023 is the largest size still shown in bytes; a later test has 1024 as "1.0 KB".
  ASSERT_NO_FATAL_FAILURE(Compose({File("file-1", "report", 1023)}, "Holiday", "Have a look", mail));
  ASSERT_NO_FATAL_FAILURE(ExpectComposed(mail));

  // The shape of the message.
  EXPECT_EQ(mail.tree.Value("content-type"), "multipart/alternative");
  EXPECT_EQ(mail.tree.Value("mime-version"), "1.0");
  EXPECT_EQ(mail.tree.Value("subject"), "Holiday");
  EXPECT_EQ(mail.tree.contents, "This is a multi-part message in MIME format.");
  EXPECT_EQ(mail.plain->Value("content-type"), "text/plain");
  EXPECT_EQ(mail.plain->Value("content-transfer-encoding"), "quoted-printable");
  // The user's message comes first, then the separator, then the composer's own text with the name
  // from the Peer set in SetUp.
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
  // The picture and the button both lead to the join address, so several texts are gathered here
  // and one of them must be the button's.
  for (auto& a : Elements(mail.root, "a"))
    if (Attribute(a, "href") == kJoinLink) anchors.push_back(Text(a));
  EXPECT_NE(std::find(anchors.begin(), anchors.end(), "Get this file"), anchors.end());

  auto places = Places(mail.root);
  // The template has five places whatever the number of shares; unused ones stay in the page with
  // width 0 and no content.
  ASSERT_EQ(places.size(), 5u);
  EXPECT_EQ(places[0].width, "108");
  EXPECT_EQ(places[0].pad, "0");
  EXPECT_EQ(places[0].name, "report.pdf");
  EXPECT_EQ(places[0].size, "1023 B");
  EXPECT_EQ(places[0].href, kJoinLink);
  EXPECT_EQ(places[0].title, "Get this file");
  // A PDF has no icon of its own and gets the general file icon.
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
  // Comparing the decoded bytes with the file shows that neither loading nor base64 changed the
  // picture.
  EXPECT_EQ(Decoded(*icon),
            ovtest::ReadFile(std::string(OV_EXTENSION_DIR) + "/chrome/skin/classic/mail/file.png"));
  EXPECT_NE(icon->Parameters("content-disposition").find("\"file.png\""), std::string::npos)
      << icon->Parameters("content-disposition");
  ExpectEveryPictureOnce(mail);
  EXPECT_EQ(XmllintOf(mail.page), "exit 0");

  // The runner's steps as its sinks see them.
  std::vector<std::string> expected{"begin 9"};
  // There are nine steps but only eight ticks: the last step ends the process, which the sink
  // records as finished and not as "tick 9/9".
  for (int i = 1; i <= 8; ++i) expected.push_back("tick " + std::to_string(i) + "/9");
  EXPECT_EQ(mail.events, expected);
}

TEST_F(ShareMailComposerTest, PlacesPaddingsAndTheButtonFollowTheNumberOfShares) {
  // A place with a share is 108 wide. The padding of 20 separates it from the next filled place,
  // so the last filled one has 0: three shares give 20, 20, 0 and five give four times 20, then 0.
  const struct {
    size_t shares;
    std::vector<std::string> widths, pads;
    const char* button;
  } cases[] = {
      {1, {"108", "0", "0", "0", "0"}, {"0", "0", "0", "0", "0"}, "Get this file"},
      {3, {"108", "108", "108", "0", "0"}, {"20", "20", "0", "0", "0"}, "Get these files"},
      // Only the first five are shown.
      {6, {"108", "108", "108", "108", "108"}, {"20", "20", "20", "20", "0"}, "Get these files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.shares) + " shares");
    std::vector<nsCOMPtr<Share>> shares;
    // The names carry the index, so a swapped place would show, and "n5" can belong only to the
    // sixth share.
    for (size_t i = 0; i < c.shares; ++i) shares.push_back(File("f" + std::to_string(i), "n" + std::to_string(i)));
    Composition mail;
    ASSERT_NO_FATAL_FAILURE(Compose(shares, "Files", "", mail));
    ASSERT_NO_FATAL_FAILURE(ExpectComposed(mail));
    auto places = Places(mail.root);
    ASSERT_EQ(places.size(), 5u);
    std::vector<std::string> widths, pads;
    for (size_t i = 0; i < 5; ++i) {
      widths.push_back(places[i].width);
      pads.push_back(places[i].pad);
      const bool filled = i < c.shares;
      EXPECT_EQ(places[i].name, filled ? "n" + std::to_string(i) + ".pdf" : "") << i;
      EXPECT_EQ(places[i].pictures.size(), filled ? 1u : 0u) << i;
      EXPECT_EQ(places[i].title, filled ? c.button : "") << i;
    }
    EXPECT_EQ(widths, c.widths);
    EXPECT_EQ(pads, c.pads);
    EXPECT_EQ(mail.page.find("n5.pdf"), std::string::npos);
    std::set<std::string> buttons;
    // Links around a picture go to the same address but have no button text, so links with an img
    // child are left out. The set merges repeated buttons.
    for (auto& a : Elements(mail.root, "a"))
      if (Attribute(a, "href") == kJoinLink && ChildElements(a, "img").empty()) buttons.insert(Text(a));
    EXPECT_EQ(buttons, std::set<std::string>{c.button});
    ExpectEveryPictureOnce(mail);
  }
}

TEST_F(ShareMailComposerTest, TitleNamesAndSizesAreShortenedWrappedAndEscaped) {
  // The letters run on through the alphabet, so a cut or a break that is off by one gives a
  // different text.
  std::string subject;
  for (int i = 0; i < 90; ++i) subject += char('a' + i % 26);
  // Names break after 18 characters and are cut after 31. The 40 digits become 18, a break, 13
  // more and "...", and exactly 18 characters already get a break behind them. Sizes divide by
  // 1024 and stop at MB: 5 GB is 5120.0 MB.
  const struct {
    std::string name;
    PRInt64 size;
    std::string shown;  // the name, its lines joined by "|"
    std::string sizeText;
  } cases[] = {
      {"abcdefghijklmnopq", 1023, "abcdefghijklmnopq", "1023 B"},         // 17: one line
      {"abcdefghijklmnopqr", 1024, "abcdefghijklmnopqr|", "1.0 KB"},      // 18: a break after it
      {"0123456789012345678901234567890123456789", 1048576, "012345678901234567|8901234567890...", "1.0 MB"},
      {"Tom & \"Jerry\" <3", PRInt64(5) << 30, "Tom & \"Jerry\" <3", "5120.0 MB"},
      {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", 0, "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", "0 B"},
  };
  std::vector<nsCOMPtr<Share>> shares;
  // Five cases fill the five places exactly, so place i shows case i.
  for (size_t i = 0; i < std::size(cases); ++i)
    shares.push_back(File("t" + std::to_string(i), cases[i].name, cases[i].size, "text/plain", ""));
  Composition mail;
  ASSERT_NO_FATAL_FAILURE(Compose(shares, subject, "", mail));
  ASSERT_NO_FATAL_FAILURE(ExpectComposed(mail));
  EXPECT_EQ(XmllintOf(mail.page), "exit 0");

  // 77 characters and "...", broken after 18, 36, 54 and 72.
  auto titles = Elements(mail.root, "title");
  ASSERT_EQ(titles.size(), 1u);
  std::string lines;
  // The title is walked child by child, since its plain text would lose the breaks. An element
  // other than br turns into "?" and fails the comparison.
  for (auto& child : Children(titles[0])) {
    nsCOMPtr<nsIDOMElement> element = do_QueryInterface(child);
    if (element)
      lines += LocalName(element) == "br" ? "|" : "?";
    else
      lines += Text(child);
  }
  EXPECT_EQ(lines, subject.substr(0, 18) + "|" + subject.substr(18, 18) + "|" + subject.substr(36, 18) + "|" +
                       subject.substr(54, 18) + "|" + subject.substr(72, 5) + "...");

  auto places = Places(mail.root);
  ASSERT_EQ(places.size(), 5u);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    std::string shown;
    // Only direct text and br children count here; other elements of the cell are passed over. For
    // the 18-character name the result ends in two bars, one for its own break and one for the
    // break before the size.
    for (auto& child : Children(places[i].nameCell)) {
      nsCOMPtr<nsIDOMElement> element = do_QueryInterface(child);
      if (!element) shown += Text(child);
      else if (LocalName(element) == "br") shown += "|";
    }
    // The name's own lines, then the break before the size.
    EXPECT_EQ(shown, cases[i].shown + "|");
    EXPECT_EQ(places[i].size, cases[i].sizeText);
    EXPECT_EQ(places[i].pictures, std::vector<std::string>{"cid:text@mime." + kDomain});
  }
}

TEST_F(ShareMailComposerTest, LinksShowTheirNameWithoutPrefixesAndKeepTheirTarget) {
  const struct {
    std::string name, target, shown, escaped;
  } cases[] = {
      {"http://www.example.org/a", "http://example.org/a?x='1'&y=\"2\"", "example.org/a",
       "http&#58;&#47;&#47;example&#46;org&#47;a&#63;x&#61;&apos;1&apos;&amp;y&#61;&quot;2&quot;"},
      {"https://www.example.org", "https://example.org", "example.org", "https&#58;&#47;&#47;example&#46;org"},
      {"www.example.org", "http://www.example.org", "example.org",
       "http&#58;&#47;&#47;www&#46;example&#46;org"},
      {"ftp://example.org", "ftp://example.org", "ftp://example.org", "ftp&#58;&#47;&#47;example&#46;org"},
  };
  std::vector<nsCOMPtr<Share>> shares;
  for (size_t i = 0; i < std::size(cases); ++i)
    shares.push_back(MakeShare("l" + std::to_string(i), "Link", {{"Name", cases[i].name}, {"Target", cases[i].target}}));
  // A folder whose name looks like an address shows that the shortening depends on the type and
  // not on the text.
  shares.push_back(MakeShare("folder-1", "FileList", {{"Name", "http://www.pictures"}}));
  const std::string subject = "Tom's & Jerry's \"links\"";
  Composition mail;
  ASSERT_NO_FATAL_FAILURE(Compose(shares, subject, "See <these> & more", mail));
  ASSERT_NO_FATAL_FAILURE(ExpectComposed(mail));
  EXPECT_EQ(XmllintOf(mail.page), "exit 0");
  // The parsed title must equal the subject again, which fails if a character was escaped twice or
  // not at all.
  EXPECT_EQ(Text(Elements(mail.root, "title")[0]), subject);
  // Looks at the page's source and not at parsed text, so the escaping itself is seen.
  EXPECT_NE(mail.page.find("See &lt;these&gt; &amp; more"), std::string::npos);

  nsCOMPtr<ovIBase64Utils> base64 = do_GetService(OV_BASE64UTILS_CONTRACTID);
  ASSERT_TRUE(base64);
  const std::string prefix = std::string("http://") + OV_WEB_SITE_HOST + "/shared_link/?";
  auto places = Places(mail.root);
  ASSERT_EQ(places.size(), 5u);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Place& place = places[i];
    EXPECT_EQ(place.pictures, std::vector<std::string>{"cid:link@mime." + kDomain});
    EXPECT_EQ(place.name, cases[i].shown);
    EXPECT_EQ(place.size, "");
    EXPECT_EQ(place.title, cases[i].target);
    // The address carries the URL-safe base64 of the escaped target.
    ASSERT_EQ(place.href.rfind(prefix, 0), 0u) << place.href;
    // The assertion above it makes sure the address is at least as long as the prefix, without
    // which substr could throw.
    const std::string encoded = place.href.substr(prefix.size());
    // The standard base64 alphabet has "+" and "/", which carry a meaning in an address; the
    // URL-safe one replaces them.
    EXPECT_EQ(encoded.find_first_of("+/"), std::string::npos) << encoded;
    nsCString decoded;
    ASSERT_EQ(base64->DecodeToString(nsCString(encoded.c_str()), PR_TRUE, decoded), NS_OK);
    EXPECT_EQ(Str(decoded), cases[i].escaped);
    // The name below is a link of its own, to the same address.
    auto links = Elements(place.nameCell, "a");
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(Attribute(links[0], "href"), place.href);
    EXPECT_EQ(Attribute(links[0], "title"), cases[i].target);
  }
  // A folder keeps its name as it is, and shows no size.
  EXPECT_EQ(places[4].pictures, std::vector<std::string>{"cid:folder@mime." + kDomain});
  EXPECT_EQ(places[4].name, "http://www.pictures");
  EXPECT_EQ(places[4].size, "");
  EXPECT_EQ(places[4].href, kJoinLink);
  EXPECT_EQ(places[4].title, "Get these files");
  ExpectEveryPictureOnce(mail);
}

TEST_F(ShareMailComposerTest, PicturesOfTheSharesComeWithTheirContentIDs) {
  const std::string photo = Jpeg(100, 80);
  // Twice the width and height of the frame expected below, 64 by 54, so the picture has to be
  // scaled down without a change of shape.
  const std::string still = Jpeg(128, 108);
  ASSERT_FALSE(photo.empty());
  ASSERT_FALSE(still.empty());
  nsCOMPtr<Share> video = MakeShare("video-1", "Video",
                                    {{"Name", "clip"}, {"OriginalExtension", "mpg"}, {"MimeType", "video/mpeg"}}, 5000);
  // The thumbnail is what the composer makes the video's frame from.
  video->mThumbnail = Binary(still);
  nsCOMPtr<Share> image = MakeShare("image-1", "Image",
                                    {{"Name", "photo"}, {"OriginalExtension", "jpg"}, {"MimeType", "image/jpeg"}}, 900);
  image->mThumbnail = Binary(photo);
  // Peer is a type the manager describes, but one the composer has no place layout for.
  nsCOMPtr<Share> unknown = MakeShare("peer-1", "Peer", {{"Name", "Bob"}});
  nsCOMPtr<Share> broken = MakeShare("link-1", "Link", {{"Name", "Broken"}});
  // Reading Target fails on this share, so the composer finds out only while it is filling the
  // place.
  broken->mUnreadable.insert("Target");
  // Without a MIME type the share still gets a place, with the general file icon.
  nsCOMPtr<Share> bare = MakeShare("bare-1", "File", {{"Name", "notes"}}, 10);  // no MIME type
  nsCOMPtr<Share> sixth = File("audio-1", "song", 4000, "audio/mpeg", "mp3");

  Composition mail;
  // The first five are taken: Peer, broken link, video, image and notes. Two drop out, so three
  // places are filled, and "song" does not move up into the free ones.
  ASSERT_NO_FATAL_FAILURE(Compose({unknown, broken, video, image, bare, sixth}, "Pictures", "", mail));
  ASSERT_NO_FATAL_FAILURE(ExpectComposed(mail));
  EXPECT_EQ(XmllintOf(mail.page), "exit 0");
  ExpectEveryPictureOnce(mail);

  auto places = Places(mail.root);
  ASSERT_EQ(places.size(), 5u);
  // A share of no known type, or one that cannot be read, gives up its
  // place to the next one and leaves nothing of its own behind; both still
  // count among the five taken, so the sixth is not shown.
  EXPECT_EQ(mail.page.find("Bob"), std::string::npos);
  EXPECT_EQ(mail.page.find("Broken"), std::string::npos);
  EXPECT_FALSE(mail.Picture("link@mime." + kDomain));
  EXPECT_EQ(mail.page.find("song"), std::string::npos);
  EXPECT_FALSE(mail.Picture("audio@mime." + kDomain));
  EXPECT_EQ(places[0].name, "clip.mpg");
  // The four film strips surround the frame in page order: top, left, frame, right, bottom.
  EXPECT_EQ(places[0].pictures,
            (std::vector<std::string>{"cid:filmTop@" + kDomain, "cid:filmLeft@" + kDomain, "cid:video-1",
                                      "cid:filmRight@" + kDomain, "cid:filmBottom@" + kDomain}));
  EXPECT_EQ(places[1].pictures, std::vector<std::string>{"cid:image-1"});
  EXPECT_EQ(places[2].pictures, std::vector<std::string>{"cid:file@mime." + kDomain});
  EXPECT_EQ(places[2].name, "notes");
  EXPECT_TRUE(places[3].pictures.empty());
  EXPECT_TRUE(places[4].pictures.empty());
  std::vector<std::string> pads;
  for (const Place& place : places) pads.push_back(place.pad);
  // The padding follows the three places that are filled, not the five shares that were taken.
  EXPECT_EQ(pads, (std::vector<std::string>{"20", "20", "0", "0", "0"}));

  // The video's own small JPEG under the share's id, framed by the film.
  const MailPart* frame = mail.Picture("video-1");
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->Value("content-type"), "image/jpeg");
  EXPECT_EQ(frame->Value("content-disposition"), "inline");
  // The attachment is a new JPEG and so gets a name of its own: "tb", the share's name and ".jpg".
  // The name with the video's extension is kept in the original-filename header.
  EXPECT_NE(frame->Parameters("content-disposition").find("filename=\"tbclip.jpg\""), std::string::npos);
  EXPECT_NE(frame->Parameters("content-type").find("name=\"tbclip.jpg\""), std::string::npos);
  EXPECT_EQ(frame->Value("original-filename"), "clip.mpg");
  std::string dir = ovtest::MakeTempDir("ovcomposer");
  ovtest::WriteFile(dir + "/frame.jpg", Decoded(*frame));
  // The format string prints no line break, so the exit code follows directly. 128x108 halved
  // gives 64x54.
  EXPECT_EQ(CommandOutput("identify-im6.q16 -format '%m %wx%h' '" + dir + "/frame.jpg' 2>&1"), "JPEG 64x54exit 0");
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  for (const char* film : {"filmTop", "filmLeft", "filmRight", "filmBottom"}) {
    const MailPart* part = mail.Picture(std::string(film) + "@" + kDomain);
    ASSERT_TRUE(part) << film;
    EXPECT_EQ(Decoded(*part),
              ovtest::ReadFile(std::string(OV_EXTENSION_DIR) + "/chrome/skin/classic/mail/" + film + ".png"));
  }
  // A picture's thumbnail goes in as it is.
  const MailPart* thumbnail = mail.Picture("image-1");
  ASSERT_TRUE(thumbnail);
  // Only a video's frame is scaled; this 100x80 thumbnail must arrive with the same bytes.
  EXPECT_EQ(Decoded(*thumbnail), photo);
  EXPECT_EQ(thumbnail->Value("original-filename"), "photo.jpg");
}

TEST_F(ShareMailComposerTest, AnEmptyMessageLeavesOutItsSeparators) {
  // With no message the inviter's line is centred and has no colon, and the plain text begins with
  // the invitation. With one, a colon leads over to the message, and "***" separates the two in
  // the plain text.
  const struct {
    std::string message;
    const char* align;
    const char* inviter;
    std::string plainStart;
  } cases[] = {
      {"", "middle", "Alice", "Alice shared files with you"},
      {"Look!", "top", "Alice:", "Look!\n\n***\n\nAlice shared files with you"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Composition mail;
    ASSERT_NO_FATAL_FAILURE(Compose({File("f", "a")}, "S", c.message, mail));
    ASSERT_NO_FATAL_FAILURE(ExpectComposed(mail));
    EXPECT_EQ(mail.plain->contents.rfind(c.plainStart, 0), 0u) << mail.plain->contents;
    // The cell is found by its exact style text. Without this flag, a template with another style
    // would skip the checks and still pass.
    bool found = false;
    for (auto& td : Elements(mail.root, "td"))
      if (Attribute(td, "style") == "font-weight: bold;") {
        found = true;
        EXPECT_EQ(Attribute(td, "valign"), c.align);
        EXPECT_EQ(Text(td), c.inviter);
      }
    EXPECT_TRUE(found);
  }
}

TEST_F(ShareMailComposerTest, CallsOutOfTurnAreRefused) {
  nsCOMPtr<ovIShareMailComposer> composer = do_CreateInstance(OV_SHAREMAILCOMPOSER_CONTRACTID);
  ASSERT_TRUE(composer);
  nsCOMPtr<ovIBackgroundProcessControl> control = do_QueryInterface(composer);
  nsCOMPtr<ovIBackgroundProcess> process = do_QueryInterface(composer);
  ASSERT_TRUE(control && process);
  nsCOMPtr<Sink> sink = new Sink();
  // No runner before Init.
  EXPECT_EQ(control->AddProgressSink(sink), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(control->RemoveProgressSink(sink), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(control->Start(NS_UI_THREAD_EVENTQ), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(control->Pause(), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(control->Resume(), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(control->Cancel(NS_ERROR_ABORT), NS_ERROR_NULL_POINTER);
  PRInt64 total = 0;
  // The total is fixed and does not need a runner, so it can be read even before Init.
  EXPECT_EQ(process->GetProgress(&total), NS_OK);
  EXPECT_EQ(total, 9);
  EXPECT_EQ(process->GetProgress(nullptr), NS_ERROR_NULL_POINTER);
  PRBool more = PR_FALSE;
  EXPECT_EQ(process->GetLoopCondition(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(process->GetLoopCondition(&more), NS_OK);

  // File returns a temporary; the nsCOMPtr takes its own reference before that temporary goes away
  // at the end of the statement.
  nsCOMPtr<nsISupports> file = static_cast<ovIResource*>(File("f", "a").get());
  EXPECT_EQ(composer->Compose(Enumerate({file}), nsCString("S"), nsCString("M")), NS_ERROR_NOT_INITIALIZED);
  // Without the user's own Peer there is nothing to sign the mail with.
  sPeers->mAnswer = NS_ERROR_NOT_AVAILABLE;
  EXPECT_EQ(composer->Init(), NS_ERROR_NOT_AVAILABLE);
  // An Init that failed must leave the composer as it was before: Compose is still refused, and a
  // later Init may succeed.
  EXPECT_EQ(composer->Compose(Enumerate({file}), nsCString("S"), nsCString("M")), NS_ERROR_NOT_INITIALIZED);
  sPeers->mAnswer = NS_OK;
  ASSERT_EQ(composer->Init(), NS_OK);
  ASSERT_EQ(control->AddProgressSink(sink), NS_OK);

  // These three refused calls must not use up the Init. The good Compose below follows them
  // without another one.
  EXPECT_EQ(composer->Compose(nullptr, nsCString("S"), nsCString("M")), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(composer->Compose(Enumerate({}), nsCString("S"), nsCString("M")), NS_ERROR_FAILURE);
  nsCOMPtr<nsISupports> notAResource = static_cast<ovIBackgroundProcessProgressSink*>(new Sink());
  EXPECT_TRUE(NS_FAILED(composer->Compose(Enumerate({notAResource}), nsCString("S"), nsCString("M"))));
  // Refusals are reported by the return value alone; the sink hears nothing of them.
  EXPECT_FALSE(sink->mFinished);

  ASSERT_EQ(composer->Compose(Enumerate({file}), nsCString("S"), nsCString("M")), NS_OK);
  // No event has been processed since Compose returned, so the composition is certainly still
  // running for this call and the next.
  EXPECT_EQ(composer->Compose(Enumerate({file}), nsCString("S"), nsCString("M")), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(composer->Init(), NS_ERROR_UNEXPECTED);
  ASSERT_TRUE(ovtest::SpinUntil([&] { return sink->mFinished; }));
  EXPECT_EQ(sink->mCondition, NS_OK);
  nsCOMPtr<ovIMailMessage> first = do_QueryInterface(sink->mResult);
  ASSERT_TRUE(first);

  // Once ended the composer makes another mail of its own.
  ASSERT_EQ(composer->Init(), NS_OK);
  // A sink of its own keeps the second result apart from the first.
  nsCOMPtr<Sink> again = new Sink();
  ASSERT_EQ(control->AddProgressSink(again), NS_OK);
  ASSERT_EQ(composer->Compose(Enumerate({file}), nsCString("Again"), nsCString("")), NS_OK);
  ASSERT_TRUE(ovtest::SpinUntil([&] { return again->mFinished; }));
  EXPECT_EQ(again->mCondition, NS_OK);
  nsCOMPtr<ovIMailMessage> second = do_QueryInterface(again->mResult);
  ASSERT_TRUE(second);
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(ReadPart(second).Value("subject"), "Again");
  // Read after the second run on purpose: the composer must not reuse or change a message it has
  // already handed out.
  EXPECT_EQ(ReadPart(first).Value("subject"), "S");
}

// The composer waits, paused, for files still on their way, and goes on
// when the last one arrives; a picture that failed is left out.
TEST_F(ShareMailComposerTest, ItWaitsForTheLastFileAndLeavesOutAFailedPicture) {
  const std::string box2top = "box2top@" + kDomain;
  // One file the mail cannot do without and one it can, so a single run shows both the waiting and
  // the leaving out.
  sRepository->mHeld = {"template@" + kDomain, box2top};
  nsCOMPtr<ovIShareMailComposer> composer = do_CreateInstance(OV_SHAREMAILCOMPOSER_CONTRACTID);
  ASSERT_TRUE(composer);
  ASSERT_EQ(composer->Init(), NS_OK);
  nsCOMPtr<ovIBackgroundProcessControl> control = do_QueryInterface(composer);
  nsCOMPtr<Sink> sink = new Sink();
  ASSERT_EQ(control->AddProgressSink(sink), NS_OK);
  nsCOMPtr<nsISupports> file = static_cast<ovIResource*>(File("f", "report").get());
  ASSERT_EQ(composer->Compose(Enumerate({file}), nsCString("Waiting"), nsCString("")), NS_OK);
  // Steps 2 to 7 have run (six ticks), both held files are asked for.
  ASSERT_TRUE(ovtest::SpinUntil([&] { return sink->mEvents.size() >= 7 && sRepository->mWaiting.size() == 2; }));
  // Every other file may arrive meanwhile; the composer still waits.
  ASSERT_TRUE(ovtest::SpinUntil([&] {
    // With the queue empty nothing is left that could move the composer on. Not being finished
    // then means it really waits, and not that the test looked too early.
    PRBool pending = PR_FALSE;
    ovtest::MainQueue()->PendingEvents(&pending);
    return !pending;
  }));
  EXPECT_FALSE(sink->mFinished);
  // Still the sixth tick: the files that arrived in the meantime must not count as steps.
  EXPECT_EQ(sink->mEvents.back(), "tick 6/9");

  // The decoration is answered with a failure, the template with the real file.
  sRepository->Release({box2top});
  ASSERT_TRUE(ovtest::SpinUntil([&] { return sink->mFinished; }));
  ASSERT_EQ(sink->mCondition, NS_OK);
  nsCOMPtr<ovIMailMessage> mail = do_QueryInterface(sink->mResult);
  ASSERT_TRUE(mail);
  MailPart tree = ReadPart(mail);
  ASSERT_EQ(tree.parts.size(), 2u);
  const MailPart& related = tree.parts[1];
  // The page, ten decorations less the one that failed, and the icon.
  ASSERT_EQ(related.parts.size(), 11u);
  for (const MailPart& part : related.parts) EXPECT_NE(part.Value("content-id"), "<" + box2top + ">");
  // The page keeps its reference to the missing picture, so ExpectEveryPictureOnce would not hold
  // for this mail.
  EXPECT_NE(related.parts[0].contents.find("cid:" + box2top), std::string::npos);
  // "begin" and eight ticks, the same as in a run without waiting.
  EXPECT_EQ(sink->mEvents.size(), 9u);
}

// What the share job sees of the share-mail sender running the real
// composer: the mail handed to the relay, or the composer's failure with
// its code.
TEST_F(ShareMailComposerTest, TheSenderRelaysTheMailOrEndsWithTheComposersFailure) {
  // A refusal comes back from LoadFile itself and ends the whole composition, even for a mere
  // decoration such as the logo. That differs from the test above, where the picture's request was
  // accepted and failed later.
  const struct {
    const char* refused;  // a file the repository refuses
    nsresult condition;
  } cases[] = {
      {nullptr, NS_OK},
      {"template", nsresult(0x80040111)},
      {"logo", nsresult(0x80040111)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refused ? c.refused : "nothing refused");
    // SetUp runs once for the test and not for each case, so the doubles are reset here again.
    sRepository->mRefused.clear();
    if (c.refused) sRepository->mRefused.insert(std::string(c.refused) + "@" + kDomain);
    sRelay->mMail = nullptr;
    sRelay->mCallback = nullptr;
    nsRefPtr<ovShareMailSender> sender = new ovShareMailSender();
    nsCOMPtr<Sink> job = new Sink();
    nsCOMPtr<ovIResource> record = new Record();
    nsCOMPtr<nsISupports> file = static_cast<ovIResource*>(File("f", "report").get());
    // The sender gets its shares first, then its sink, and starts last, so the job's sink misses
    // no event.
    ASSERT_EQ(sender->SendShareMail(Enumerate({file}), record, Enumerate({})), NS_OK);
    ASSERT_EQ(sender->AddProgressSink(job), NS_OK);
    ASSERT_EQ(sender->Start(NS_UI_THREAD_EVENTQ), NS_OK);
    if (NS_FAILED(c.condition)) {
      ASSERT_TRUE(ovtest::SpinUntil([&] { return job->mFinished; }));
      EXPECT_EQ(job->mCondition, c.condition);
      // After a failed composition the relay must not have been called, and the job gets no
      // result.
      EXPECT_FALSE(sRelay->mMail);
      EXPECT_FALSE(job->mResult);
      continue;
    }
    // The callback is stored after the mail, so once it is set the mail is there too.
    ASSERT_TRUE(ovtest::SpinUntil([&] { return sRelay->mCallback != nullptr; }));
    ASSERT_TRUE(sRelay->mMail);
    MailPart tree = ReadPart(sRelay->mMail);
    EXPECT_EQ(tree.Value("subject"), "Holiday");
    ASSERT_EQ(tree.parts.size(), 2u);
    ASSERT_FALSE(tree.parts[1].parts.empty());
    std::string error;
    nsCOMPtr<nsIDOMElement> root = ParsePage(tree.parts[1].parts[0].contents, error);
    ASSERT_TRUE(root) << error;
    EXPECT_EQ(Text(Elements(root, "title")[0]), "Holiday");
    // Plays the relay's answer. Until this call the sender is still waiting, and the job would not
    // finish.
    ASSERT_EQ(sRelay->mCallback->OnCallComplete(nullptr, nullptr, NS_LITERAL_CSTRING(OV_MAIL_CLIENT_CALL), NS_OK),
              NS_OK);
    ASSERT_TRUE(ovtest::SpinUntil([&] { return job->mFinished; }));
    EXPECT_EQ(job->mCondition, NS_OK);
    // Total 11: a tick after composing starts, one for each of the
    // composer's eight steps, one after relaying starts.
    ASSERT_FALSE(job->mEvents.empty());
    EXPECT_EQ(job->mEvents[0], "begin 11");
    // "begin" and ten ticks, 1 + 8 + 1. As in the composer, the last step of the total ends the
    // process and has no tick.
    EXPECT_EQ(job->mEvents.size(), 11u);
  }
}

}  // namespace
