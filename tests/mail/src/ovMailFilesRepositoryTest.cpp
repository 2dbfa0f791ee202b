// The mail files repository over the real file loader and the extension's
// chrome: one loader per Content-ID, observers told in call order, cached
// answers only from the queue, unknown Content-IDs refused at once, and a
// missing file failing for every request. Also checks that the product files
// themselves are what the share mail needs: pictures of the sizes the page
// gives them, and a template that parses with the locale DTD.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "nsComponentManagerUtils.h"
#include "nsIChromeRegistry.h"
#include "nsIDOMDocument.h"
#include "nsIDOMParser.h"
#include "nsIIOService.h"
#include "nsIInputStream.h"
#include "nsILocalFile.h"
#include "nsIProtocolHandler.h"
#include "nsIStorageStream.h"
#include "nsIStringInputStream.h"
#include "nsIURI.h"
#include "nsNetCID.h"
#include "nsNetUtil.h"
#include "ovDeploymentSettings.h"
#include "ovIFileLoader.h"
#include "ovIMailFilesRepository.h"
#include "ovModuleTestSupport.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

const std::string kDomain = OV_SHARE_MAIL_CID_DOMAIN;
const std::string kSkin = std::string(OV_EXTENSION_DIR) + "/chrome/skin/classic/mail/";

// Every call, in the order they came, shared by the observers of a test.
struct Call {
  int observer;
  nsresult status;
  std::string contentID;
  nsCOMPtr<ovIFileLoader> loader;
};

class RecordingObserver final : public ovIMailFileObserver {
 public:
  NS_DECL_ISUPPORTS
  RecordingObserver(int aId, std::vector<Call>* aCalls, nsresult aAnswer = NS_OK)
      : mId(aId), mCalls(aCalls), mAnswer(aAnswer) {}
  NS_IMETHOD OnMailFileLoaded(nsresult aStatus, const char* aContentID, ovIFileLoader* aLoader) override {
    mCalls->push_back({mId, aStatus, aContentID ? aContentID : "(null)", aLoader});
    return mAnswer;
  }

 private:
  ~RecordingObserver() = default;
  int mId;
  std::vector<Call>* mCalls;
  nsresult mAnswer;
};
NS_IMPL_ISUPPORTS(RecordingObserver, ovIMailFileObserver)

nsCOMPtr<ovIMailFilesRepository> NewRepository() {
  // The test's thread is the UI thread, where the answers come.
  if (!ovtest::MainQueue()) {
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    EXPECT_TRUE(queues && NS_SUCCEEDED(queues->CreateThreadEventQueue()));
  }
  nsCOMPtr<ovIMailFilesRepository> repository = do_CreateInstance(OV_MAILFILESREPOSITORY_CONTRACTID);
  EXPECT_TRUE(repository);
  return repository;
}

std::string Contents(ovIFileLoader* aLoader) {
  nsCOMPtr<nsIStorageStream> storage;
  if (NS_FAILED(aLoader->GetFileContents(getter_AddRefs(storage)))) return "";
  nsCOMPtr<nsIInputStream> in;
  if (NS_FAILED(storage->NewInputStream(0, getter_AddRefs(in)))) return "";
  std::string bytes;
  char buffer[4096];
  PRUint32 read = 0;
  while (NS_SUCCEEDED(in->Read(buffer, sizeof(buffer), &read)) && read) bytes.append(buffer, read);
  return bytes;
}

std::string CommandOutput(const std::string& aCommand) {
  std::string out;
  FILE* pipe = popen(aCommand.c_str(), "r");
  if (!pipe) return out;
  char buffer[256];
  while (fgets(buffer, sizeof(buffer), pipe)) out += buffer;
  pclose(pipe);
  return out;
}

TEST(MailFilesRepository, LoadsStillUnderWayShareOneLoaderAndAreToldInCallOrder) {
  nsCOMPtr<ovIMailFilesRepository> repository = NewRepository();
  std::vector<Call> calls;
  const std::string logo = "logo@" + kDomain;
  // The first observer fails; the second is still told.
  nsCOMPtr<ovIMailFileObserver> first = new RecordingObserver(1, &calls, NS_ERROR_FAILURE);
  nsCOMPtr<ovIMailFileObserver> second = new RecordingObserver(2, &calls);
  ASSERT_EQ(repository->LoadFile(logo.c_str(), first), NS_OK);
  ASSERT_EQ(repository->LoadFile(logo.c_str(), second), NS_OK);
  EXPECT_TRUE(calls.empty());
  ASSERT_TRUE(ovtest::SpinUntil([&] { return calls.size() >= 2; }));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].observer, 1);
  EXPECT_EQ(calls[1].observer, 2);
  for (const Call& call : calls) {
    EXPECT_EQ(call.status, NS_OK);
    EXPECT_EQ(call.contentID, logo);
  }
  ASSERT_TRUE(calls[0].loader);
  EXPECT_EQ(calls[0].loader, calls[1].loader);
  EXPECT_EQ(Contents(calls[0].loader), ovtest::ReadFile(kSkin + "ovLogo.png"));

  // Loaded now: the answer comes from the queue, never inside LoadFile, from
  // the same loader.
  nsCOMPtr<ovIMailFileObserver> third = new RecordingObserver(3, &calls);
  ASSERT_EQ(repository->LoadFile(logo.c_str(), third), NS_OK);
  EXPECT_EQ(calls.size(), 2u);
  ASSERT_TRUE(ovtest::SpinUntil([&] { return calls.size() >= 3; }));
  EXPECT_EQ(calls[2].observer, 3);
  EXPECT_EQ(calls[2].status, NS_OK);
  EXPECT_EQ(calls[2].loader, calls[0].loader);
}

TEST(MailFilesRepository, UnknownContentIDsFailAtOnce) {
  nsCOMPtr<ovIMailFilesRepository> repository = NewRepository();
  std::vector<Call> calls;
  nsCOMPtr<ovIMailFileObserver> observer = new RecordingObserver(1, &calls);
  const std::string unknown[] = {
      "pdf@mime." + kDomain,  // a type without an icon
      "logo",                 // no domain
      "logo@mime." + kDomain,  // a decoration picture is no type icon
      "video@" + kDomain,      // and a type icon no decoration picture
      "template@example.org",
      "",
  };
  for (const std::string& contentID : unknown)
    EXPECT_EQ(repository->LoadFile(contentID.c_str(), observer), nsresult(0x80040111)) << contentID;
  EXPECT_EQ(repository->LoadFile(nullptr, observer), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(repository->LoadFile(("logo@" + kDomain).c_str(), nullptr), NS_ERROR_NULL_POINTER);

  // A known file asked after them comes through; the refused ones were never
  // answered.
  nsCOMPtr<ovIMailFileObserver> known = new RecordingObserver(2, &calls);
  ASSERT_EQ(repository->LoadFile(("box1@" + kDomain).c_str(), known), NS_OK);
  ASSERT_TRUE(ovtest::SpinUntil([&] { return !calls.empty(); }));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].observer, 2);
}

TEST(MailFilesRepository, EveryFileOfThePageLoadsWithThePicturesItNeeds) {
  nsCOMPtr<ovIMailFilesRepository> repository = NewRepository();
  const struct {
    const char* name;
    bool icon;
    const char* file;
    const char* identified;  // what identify says: format and size
  } rows[] = {
      {"template", false, "", nullptr},
      {"logo", false, "ovLogo.png", "PNG"},
      {"box1", false, "box1.png", "PNG"},
      {"box1bottom", false, "box1bottom.png", "PNG"},
      {"box1left", false, "box1left.png", "PNG"},
      {"box1right", false, "box1right.png", "PNG"},
      {"box2bottom", false, "box2bottom.png", "PNG"},
      {"box2top", false, "box2top.png", "PNG"},
      {"button", false, "button.png", "PNG"},
      {"buttonRight", false, "buttonRight.png", "PNG"},
      {"thumbBack", false, "thumbBack.gif", "GIF"},
      // The film strip's table gives these their sizes.
      {"filmBottom", false, "filmBottom.png", "PNG 92x11"},
      {"filmLeft", false, "filmLeft.png", "PNG 14x54"},
      {"filmRight", false, "filmRight.png", "PNG 14x54"},
      {"filmTop", false, "filmTop.png", "PNG 92x10"},
      {"audio", true, "audio.png", "PNG"},
      {"file", true, "file.png", "PNG"},
      {"folder", true, "folder.png", "PNG"},
      {"image", true, "image.png", "PNG"},
      {"link", true, "link.png", "PNG"},
      {"text", true, "text.png", "PNG"},
      {"video", true, "video.png", "PNG"},
  };
  std::vector<Call> calls;
  nsCOMPtr<ovIMailFileObserver> observer = new RecordingObserver(1, &calls);
  for (const auto& row : rows) {
    std::string contentID = std::string(row.name) + (row.icon ? "@mime." : "@") + kDomain;
    ASSERT_EQ(repository->LoadFile(contentID.c_str(), observer), NS_OK) << contentID;
  }
  ASSERT_TRUE(ovtest::SpinUntil([&] { return calls.size() >= std::size(rows); }));
  ASSERT_EQ(calls.size(), std::size(rows));
  // Loads run side by side, so answers come in any order; each one comes
  // under its own Content-ID with its own file's bytes, once.
  std::set<std::string> answered;
  for (const Call& call : calls) {
    EXPECT_EQ(call.status, NS_OK) << call.contentID;
    EXPECT_TRUE(answered.insert(call.contentID).second) << call.contentID;
    auto row = std::find_if(std::begin(rows), std::end(rows), [&](const auto& r) {
      return call.contentID == std::string(r.name) + (r.icon ? "@mime." : "@") + kDomain;
    });
    ASSERT_NE(row, std::end(rows)) << call.contentID;
    if (!row->identified) {
      EXPECT_EQ(Contents(call.loader),
                ovtest::ReadFile(std::string(OV_EXTENSION_DIR) + "/chrome/content/mail/ovShareEmail.xhtml"));
      continue;
    }
    std::string path = kSkin + row->file;
    EXPECT_EQ(Contents(call.loader), ovtest::ReadFile(path)) << call.contentID;
    nsCOMPtr<nsIURI> uri;
    ASSERT_EQ(call.loader->GetFileURI(getter_AddRefs(uri)), NS_OK);
    nsCString uriText;
    uri->GetSpec(uriText);
    EXPECT_NE(std::string(uriText.get()).find(row->file), std::string::npos) << uriText.get();
    std::string identified = CommandOutput("identify-im6.q16 -format '%m %wx%h' '" + path + "' 2>&1");
    EXPECT_EQ(identified.rfind(row->identified, 0), 0u) << path << ": " << identified;
  }
}

TEST(MailFilesRepository, AMissingFileFailsForEveryRequest) {
  // A chrome package whose skin lacks the pictures.
  std::string root = ovtest::MakeTempDir("ovmailfiles");
  std::filesystem::create_directories(root + "/chrome/skin/classic/mail");
  nsresult rv;
  nsCOMPtr<nsIIOService> io = do_GetService(NS_IOSERVICE_CONTRACTID, &rv);
  ASSERT_EQ(rv, NS_OK);
  nsCOMPtr<nsIProtocolHandler> handler;
  ASSERT_EQ(io->GetProtocolHandler("chrome", getter_AddRefs(handler)), NS_OK);
  nsCOMPtr<nsIChromeRegistry> chrome = do_QueryInterface(handler);
  ASSERT_TRUE(chrome);
  ASSERT_EQ(chrome->SetPackageRoot(nsCString("ovelandi"), ovtest::FileFor(root)), NS_OK);
  // Back to the extension's package and no folder left, however the test ends.
  struct Restore {
    nsIChromeRegistry* chrome;
    std::string root;
    ~Restore() {
      chrome->SetPackageRoot(nsCString("ovelandi"), nullptr);
      std::error_code ignored;
      std::filesystem::remove_all(root, ignored);
    }
  } restore{chrome, root};

  nsCOMPtr<ovIMailFilesRepository> repository = NewRepository();
  std::vector<Call> calls;
  nsCOMPtr<ovIMailFileObserver> first = new RecordingObserver(1, &calls);
  nsCOMPtr<ovIMailFileObserver> second = new RecordingObserver(2, &calls);
  const std::string button = "button@" + kDomain;
  ASSERT_EQ(repository->LoadFile(button.c_str(), first), NS_OK);
  ASSERT_EQ(repository->LoadFile(button.c_str(), second), NS_OK);
  ASSERT_TRUE(ovtest::SpinUntil([&] { return calls.size() >= 2; }));
  // The file appearing later changes nothing: the loader keeps its failure.
  std::filesystem::copy_file(kSkin + "button.png", root + "/chrome/skin/classic/mail/button.png");
  nsCOMPtr<ovIMailFileObserver> third = new RecordingObserver(3, &calls);
  ASSERT_EQ(repository->LoadFile(button.c_str(), third), NS_OK);
  ASSERT_TRUE(ovtest::SpinUntil([&] { return calls.size() >= 3; }));

  ASSERT_EQ(calls.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(calls[i].observer, i + 1);
    EXPECT_TRUE(NS_FAILED(calls[i].status)) << i;
    EXPECT_EQ(calls[i].loader, calls[0].loader);
  }
  EXPECT_EQ(calls[2].status, calls[0].status);
}

// The template with the locale DTD and the entities the composer declares
// (every place a dummy) parses as XHTML, through the module's input hook.
TEST(MailFilesRepository, TheTemplateParsesWithTheLocaleDTD) {
  std::string prologue =
      "<!DOCTYPE html [\n"
      "<!ENTITY % xhtmlDTD PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\"\n"
      "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n"
      "%xhtmlDTD;\n"
      "<!ENTITY % shareEmailLocaleDTD SYSTEM \"chrome://ovelandi/locale/mail/ovShareEmail.dtd\">\n"
      "%shareEmailLocaleDTD;\n";
  for (const char* name : {"getfiles.url", "message", "invitation.align", "invitation.end", "inviter", "title"})
    prologue += std::string("<!ENTITY ov.mail.share.") + name + " \"x\">\n";
  prologue += "<!ENTITY ov.mail.share.getfiles.message \"&ov.mail.share.get_these_files;\">\n";
  for (int place = 0; place < 5; ++place)
    for (const char* name :
         {"picture", "filename", "size", "linebreak", "link.href", "link.title", "show0", "show1", "show2", "pad0"})
      prologue += "<!ENTITY ov.mail.share.thumb" + std::to_string(place) + "." + name + " \"0\">\n";
  std::string page =
      prologue + "]>" + ovtest::ReadFile(std::string(OV_EXTENSION_DIR) + "/chrome/content/mail/ovShareEmail.xhtml");

  nsCOMPtr<nsIDOMParser> parser = do_CreateInstance(NS_DOMPARSER_CONTRACTID);
  ASSERT_TRUE(parser);
  nsCOMPtr<nsIURI> base;
  ASSERT_EQ(NS_NewURI(getter_AddRefs(base), nsCString("chrome://ovelandi/content/mail/ovShareEmail.xhtml")), NS_OK);
  parser->SetBaseURI(base);
  nsCOMPtr<nsIStringInputStream> stream = do_CreateInstance(NS_STRINGINPUTSTREAM_CONTRACTID);
  ASSERT_EQ(stream->SetData(page.data(), PRInt32(page.size())), NS_OK);
  nsCOMPtr<nsIDOMDocument> document;
  ASSERT_EQ(parser->ParseFromStream(stream, nullptr, PRInt32(page.size()), "application/xhtml+xml",
                                    getter_AddRefs(document)),
            NS_OK);
  nsCOMPtr<nsIDOMElement> root;
  ASSERT_EQ(document->GetDocumentElement(getter_AddRefs(root)), NS_OK);
  ASSERT_TRUE(root);
  nsString name, text;
  root->GetLocalName(name);
  root->GetTextContent(text);
  NS_ConvertUTF16toUTF8 utf8(text);
  ASSERT_EQ(std::string(NS_ConvertUTF16toUTF8(name).get()), "html") << utf8.get();
  // The locale's texts were read through the hook.
  EXPECT_NE(std::string(utf8.get()).find("Get these files"), std::string::npos);
}

}  // namespace
