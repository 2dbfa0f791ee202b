// The console front end over the module's real store in a test profile:
// what a contact's presence change prints and writes, which changes it
// ignores (no change, not a contact), a contact stored since the start,
// the network topics, and the command line it takes or refuses.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "PeerStoreFixture.h"
#include "ResourceTestSupport.h"
#include "host/console/ovConsoleContactImportRequest.h"
#include "host/console/ovConsoleFrontEnd.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsCommandLineUtils.h"
#include "nsICommandLine.h"
#include "nsServiceManagerUtils.h"
#include "ovIOnlineService.h"
#include "ovModuleTestSupport.h"

// Drives ovConsoleFrontEnd in-process by calling its Handle, Observe and OnPresenceChanged
// directly, without a host process around it. The module's event queue and peer store are opened
// once for the suite, and each test starts from a cleared set of peers holding Bob and the user.
// What the front end prints is caught by pointing descriptor 1 at a temporary file while the call
// runs; what it writes is read back from the status file in the profile. Command-line tests use a
// front end of their own for each case and check the result code and the arguments left over.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

namespace fs = std::filesystem;

// The expected lines below spell these ids out as literals, so a change here has to be made there
// too.
const char kBob[] = "bob@users.test";
const char kCarol[] = "carol@users.test";

// A presence as the presence service hands its listeners a copy.
class Presence final : public ovIPeerPresence {
 public:
  NS_DECL_ISUPPORTS
  Presence(const char* aId, PRInt32 aStatus) : mId(aId), mStatus(aStatus) {}
  // Gives the id as the common name. The expected output still says "Bob Brown", so the printed
  // name has to come from the stored contact and not from the presence.
  NS_IMETHOD GetPeerCommonName(nsACString& aResult) override {
    aResult.Assign(mId.c_str());
    return NS_OK;
  }
  NS_IMETHOD GetPeerPresenceStatus(PRInt32* aResult) override {
    *aResult = mStatus;
    return NS_OK;
  }
  // Always 0, even when the same status is told twice. A repeat can therefore be recognised only
  // by what the front end itself remembers of the contact.
  NS_IMETHOD GetPeerPreviousPresenceStatus(PRInt32* aResult) override {
    *aResult = 0;
    return NS_OK;
  }
  NS_IMETHOD GetPeerPresenceStatusDescription(nsACString& aResult) override {
    aResult.Truncate();
    return NS_OK;
  }
  // A listener gets no resource from this presence; the common name is what it has to find the
  // contact by.
  NS_IMETHOD GetPeer(ovIResource**) override { return NS_ERROR_NOT_IMPLEMENTED; }

 private:
  ~Presence() = default;
  std::string mId;
  PRInt32 mStatus;
};
NS_IMPL_ISUPPORTS(Presence, ovIPeerPresence)

// What the front end prints while aAct runs.
std::vector<std::string> Printed(const std::function<void()>& aAct) {
  // Text still buffered from before would otherwise be flushed into the capture file and counted
  // as the front end's.
  fflush(stdout);
  // A writable array, because mkstemp puts the chosen name into the template in place.
  char path[] = "/tmp/ov-console-out-XXXXXX";
  int file = mkstemp(path);
  EXPECT_GE(file, 0);
  // Keeps the real standard output reachable, so that it can be put back once descriptor 1 points
  // at the file.
  int saved = dup(1);
  dup2(file, 1);
  aAct();
  // Has to come before descriptor 1 is restored: stdout is buffered, and what aAct printed would
  // otherwise reach the real output and be absent from the file.
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(file);
  std::string text = ovtest::ReadFile(path);
  unlink(path);
  std::vector<std::string> lines;
  size_t start = 0, end;
  // Only text ended by a newline becomes a line: "a\nb\nc" gives "a" and "b", and the unfinished
  // "c" is dropped. Empty output gives an empty vector, which is what the tests for silence check.
  while ((end = text.find('\n', start)) != std::string::npos) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

class ConsoleFrontEnd : public ::testing::Test {
 protected:
  // Runs once for the suite. The queue is created for the calling thread, the one the tests run
  // on, and the store opened here is shared by all of them.
  static void SetUpTestSuite() {
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    ASSERT_TRUE(queues);
    queues->CreateThreadEventQueue();
    peertest::PeerStore::Open();
  }
  void SetUp() override {
    // The store outlives a single test, so a contact stored by an earlier one, such as Carol,
    // would otherwise turn up in the exact status text expected here.
    peertest::PeerStore::Clear("Peer");
    nsCOMPtr<ovIResource> bob = peertest::PeerStore::StorePeer(kBob, "Bob Brown", "bob@example.test");
    ASSERT_TRUE(bob);
    nsCOMPtr<ovIResource> metadata;
    ASSERT_EQ(bob->GetMetadata(getter_AddRefs(metadata)), NS_OK);
    // This value is the third field of Bob's contact line in the status file. Carol is stored
    // without it and gets "-" there.
    ASSERT_EQ(metadata->SetProperty(nsCString("RelationStatus"), nsCString("established")), NS_OK);
    // The user's own Peer is not a contact.
    ASSERT_TRUE(peertest::PeerStore::StorePeer(OV_TEST_USER_ID, "Me", "alice@example.test"));
    // The path is the same for every test. Removing the old file makes sure that a status read
    // later was written by this test's front end; the error code keeps a missing file from
    // throwing.
    mStatus = ovtest::ModuleEnvironment::Runtime().Profile() + "/ovelandi/status";
    std::error_code ec;
    fs::remove(mStatus, ec);
    mFrontEnd = new ovConsoleFrontEnd();
    // The peers are stored before these two topics, since the first status is expected to list
    // them already. Printed is used only to swallow the startup output, so its result is dropped.
    Printed([&] {
      mFrontEnd->Observe(nullptr, "xpcom-startup", nullptr);
      mFrontEnd->Observe(nullptr, "ovelandi-post-startup", nullptr);
    });
  }
  // Sends the closing topics in the reverse order of the starting ones, for every test, including
  // those that work with a second front end.
  void TearDown() override {
    mFrontEnd->Observe(nullptr, "ovelandi-pre-shutdown", nullptr);
    mFrontEnd->Observe(nullptr, "xpcom-shutdown", nullptr);
  }
  std::string Status() const { return ovtest::ReadFile(mStatus); }
  // Calls the listener method directly, so the printed lines are complete when this returns. The
  // presence is held by the local pointer for the whole call.
  std::vector<std::string> Tell(const char* aId, PRInt32 aStatus) {
    nsCOMPtr<ovIPeerPresence> presence = new Presence(aId, aStatus);
    return Printed([&] { mFrontEnd->OnPresenceChanged(presence); });
  }

  std::string mStatus;
  nsRefPtr<ovConsoleFrontEnd> mFrontEnd;
};

TEST_F(ConsoleFrontEnd, PresenceChangesOfContactsArePrintedAndWritten) {
  // At the start: the user and every contact with its relation.
  EXPECT_EQ(Status(), "user " OV_TEST_USER_ID "\nonline 0 -\ncontact Bob_Brown bob@users.test established 0\n");

  // Status 3 prints as online, 2 as offline and 1 as pending, while the file keeps the bare
  // number. The name is printed with its space but written as "Bob_Brown", which keeps it a single
  // field in a line separated by spaces.
  EXPECT_EQ(Tell(kBob, 3), std::vector<std::string>{"Bob Brown (bob@users.test) is online"});
  EXPECT_NE(Status().find("contact Bob_Brown bob@users.test established 3\n"), std::string::npos) << Status();
  // The same status again is no change.
  EXPECT_TRUE(Tell(kBob, 3).empty());
  // Somebody who is no contact.
  EXPECT_TRUE(Tell("mallory@users.test", 3).empty());
  EXPECT_EQ(Status().find("mallory"), std::string::npos) << Status();
  EXPECT_EQ(Tell(kBob, 2), std::vector<std::string>{"Bob Brown (bob@users.test) is offline"});
  EXPECT_NE(Status().find("contact Bob_Brown bob@users.test established 2\n"), std::string::npos) << Status();

  // A contact stored since the start shows at its first change, without
  // losing what the others had.
  ASSERT_TRUE(peertest::PeerStore::StorePeer(kCarol, "", "carol@example.test"));
  // Carol is stored with an empty name, so her mail address takes its place, both here and in the
  // file.
  EXPECT_EQ(Tell(kCarol, 1), std::vector<std::string>{"carol@example.test (carol@users.test) is pending"});
  // Compares the whole file: Bob still has the 2 from his last change, although the write was
  // caused by Carol's.
  EXPECT_EQ(Status(), "user " OV_TEST_USER_ID "\nonline 0 -\ncontact Bob_Brown bob@users.test established 2\n"
                      "contact carol@example.test carol@users.test - 1\n");
}

TEST_F(ConsoleFrontEnd, NetworkTopicsArePrintedAndWritten) {
  const struct {
    const char* topic;
    const char* line;
  } cases[] = {
      {OV_TOPIC_NETWORK_CONNECTING, "connecting"},
      {OV_TOPIC_NETWORK_DOWN, "offline"},
      {OV_TOPIC_NETWORK_MAINTENANCE, "network maintenance"},
      // Not bound: no hub to name.
      {OV_TOPIC_NETWORK_UP, "online (hub -)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.topic);
    // With the file gone, finding the line afterwards proves that this topic wrote it; the text is
    // "online 0 -" in all four cases and a leftover would pass as well.
    fs::remove(mStatus);
    EXPECT_EQ(Printed([&] { mFrontEnd->Observe(nullptr, c.topic, nullptr); }), std::vector<std::string>{c.line});
    EXPECT_NE(Status().find("online 0 -\n"), std::string::npos) << Status();
  }
}

// The command line as the host hands it over: "--sign-up NAME EMAIL" is
// taken off it; without both values nothing is taken but the flag.
// "--contacts" and "--accept-contacts" are taken off too.
TEST_F(ConsoleFrontEnd, SignUpTakesANameAndAnAddress) {
  struct Case {
    std::vector<std::string> args;
    nsresult result;
    std::vector<std::string> left;
  };
  // In the fourth case "-other" follows the name: an argument that starts with a dash is not
  // accepted as the address, so both it and "carol" stay on the line.
  const Case cases[] = {
      {{"--sign-up", "carol", "carol@example.test", "-other"}, NS_OK, {"-other"}},
      {{"-other", "--sign-up", "carol", "carol@example.test"}, NS_OK, {"-other"}},
      {{"--sign-up", "carol"}, NS_ERROR_INVALID_ARG, {"carol"}},
      {{"--sign-up", "carol", "-other"}, NS_ERROR_INVALID_ARG, {"carol", "-other"}},
      {{"-other"}, NS_OK, {"-other"}},
      // The contact flags are taken off wherever they stand.
      {{"--accept-contacts", "-other", "--contacts"}, NS_OK, {"-other"}},
      {{"--contacts", "--sign-up", "carol", "carol@example.test"}, NS_OK, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size());
    nsCOMPtr<nsICommandLine> line;
    ASSERT_EQ(NS_NewCommandLine(c.args, nullptr, nsICommandLine::STATE_INITIAL_LAUNCH, getter_AddRefs(line)), NS_OK);
    // A new front end for each case, so no request taken from one command line carries over to the
    // next. It gets no startup topic; only the parsing in Handle is exercised.
    nsRefPtr<ovConsoleFrontEnd> frontEnd = new ovConsoleFrontEnd();
    nsresult rv = NS_OK;
    Printed([&] { rv = frontEnd->Handle(line); });
    EXPECT_EQ(rv, c.result);
    PRInt32 length = 0;
    line->GetLength(&length);
    std::vector<std::string> left;
    for (PRInt32 i = 0; i < length; ++i) {
      nsString argument;
      line->GetArgument(i, argument);
      left.push_back(NS_ConvertUTF16toUTF8(argument).get());
    }
    EXPECT_EQ(left, c.left);
  }
}

// Recipients known only by an address ride along with --share; an address
// that could not stand in a mail header as it is never gets that far.
TEST_F(ConsoleFrontEnd, ShareTakesContactsAndMailAddresses) {
  const std::string folder = ovtest::ModuleEnvironment::Runtime().Profile();
  struct Case {
    std::vector<std::string> args;
    nsresult result;
    std::vector<std::string> printed;
    std::vector<std::string> left;
  };
  // An empty printed list means Handle has to stay silent on success. "--with" directly followed
  // by "--email" is refused although an address follows, because "--with" was given no name. The
  // left-over "--message" reads back as "-message", since the command line object stores flags
  // with a single dash.
  const Case cases[] = {
      {{"--share", folder, "--email", "carol@mail.test", "--email", "dave@mail.test", "-other"}, NS_OK, {}, {"-other"}},
      {{"--email", "carol@mail.test", "--share", folder, "--with", "bob"}, NS_OK, {}, {}},
      {{"--share", folder, "--with", "bob", "--email", "carol@mail.test"}, NS_OK, {}, {}},
      {{"--share", folder, "--email"}, NS_ERROR_INVALID_ARG, {"--email needs an address: --email ADDRESS"}, {}},
      {{"--share", folder, "--email", "-other"}, NS_ERROR_INVALID_ARG, {"--email needs an address: --email ADDRESS"},
       {"-other"}},
      {{"--email", "carol@mail.test"}, NS_ERROR_INVALID_ARG,
       {"--share needs paths and the recipients: --share PATH... [--with NAME...] [--email ADDRESS]..."}, {}},
      {{"--share", folder}, NS_ERROR_INVALID_ARG,
       {"--share needs paths and the recipients: --share PATH... [--with NAME...] [--email ADDRESS]..."}, {}},
      {{"--share", folder, "--with", "--email", "carol@mail.test"}, NS_ERROR_INVALID_ARG,
       {"--share needs paths and the recipients: --share PATH... [--with NAME...] [--email ADDRESS]..."}, {}},
      {{"--share", folder, "--email", "carol"}, NS_ERROR_INVALID_ARG,
       {"cannot mail carol: not an e-mail address (NAME@DOMAIN)"}, {}},
      {{"--share", folder, "--email", "carol@mail.test>"}, NS_ERROR_INVALID_ARG,
       {"cannot mail carol@mail.test>: not an e-mail address (NAME@DOMAIN)"}, {}},
      {{"--share", folder, "--email", "carol@mail.test bcc:eve@mail.test"}, NS_ERROR_INVALID_ARG,
       {"cannot mail carol@mail.test bcc:eve@mail.test: not an e-mail address (NAME@DOMAIN)"}, {}},
      {{"--share", folder, "--email", "carol@x@mail.test"}, NS_ERROR_INVALID_ARG,
       {"cannot mail carol@x@mail.test: not an e-mail address (NAME@DOMAIN)"}, {}},
      // The personal message: one, with a share; --message stays the
      // contact request's.
      {{"--share", folder, "--email", "carol@mail.test", "--share-message", "Hello\n.dot", "--message", "hi"}, NS_OK,
       {}, {"-message", "hi"}},
      {{"--share", folder, "--email", "carol@mail.test", "--share-message"}, NS_ERROR_INVALID_ARG,
       {"--share-message needs one text and --share: --share PATH... --share-message TEXT"}, {}},
      {{"--share", folder, "--email", "carol@mail.test", "--share-message", "a", "--share-message", "b"},
       NS_ERROR_INVALID_ARG, {"--share-message needs one text and --share: --share PATH... --share-message TEXT"}, {}},
      {{"--share-message", "a"}, NS_ERROR_INVALID_ARG,
       {"--share-message needs one text and --share: --share PATH... --share-message TEXT"}, {}},
  };
  for (const Case& c : cases) {
    // Names the case by its last argument and its length, as in "-other of 7" for the first; every
    // case needs at least one argument for back().
    SCOPED_TRACE(c.args.back() + " of " + std::to_string(c.args.size()));
    nsCOMPtr<nsICommandLine> line;
    ASSERT_EQ(NS_NewCommandLine(c.args, nullptr, nsICommandLine::STATE_INITIAL_LAUNCH, getter_AddRefs(line)), NS_OK);
    nsRefPtr<ovConsoleFrontEnd> frontEnd = new ovConsoleFrontEnd();
    nsresult rv = NS_OK;
    EXPECT_EQ(Printed([&] { rv = frontEnd->Handle(line); }), c.printed);
    EXPECT_EQ(rv, c.result);
    PRInt32 length = 0;
    line->GetLength(&length);
    std::vector<std::string> left;
    for (PRInt32 i = 0; i < length; ++i) {
      nsString argument;
      line->GetArgument(i, argument);
      left.push_back(NS_ConvertUTF16toUTF8(argument).get());
    }
    EXPECT_EQ(left, c.left);
  }
}

}  // namespace

namespace {

TEST_F(ConsoleFrontEnd, ImportContactsListsWhatTheAddressBooksHold) {
  // The profiles root is the runtime's root; $HOME there ends the climb.
  const std::string home = ovtest::ModuleEnvironment::Runtime().Root();
  setenv("HOME", home.c_str(), 1);
  // Columns 80 and 81 are the name and the address. Row 1 has both, row 2 only an address and row
  // 3 only a name; the last is not counted, hence "2 found" below.
  ovtest::WriteFile(home + "/.thunderbird/a.default/abook.mab",
                    "// <!-- <mdb:mork:z v=\"1.4\"/> -->\n< <(a=c)>\n(80=DisplayName)(81=PrimaryEmail)>\n"
                    "[1(^80=Ann Lee)(^81=ann@example.org)]\n[2(^81=only@example.org)]\n[3(^80=No Mail)]\n");
  nsCOMPtr<ovIContactImportRequestSink> request = new ovConsoleContactImportRequest();
  // Registered before the front end runs, and kept in a local pointer, so that the test can ask
  // this same object whether the import has finished.
  ASSERT_EQ(restest::RegisterDouble(OV_CONTACTIMPORTREQUEST_CONTRACTID, request), NS_OK);
  nsCOMPtr<nsICommandLine> line;
  ASSERT_EQ(NS_NewCommandLine({"--import-contacts"}, nullptr, nsICommandLine::STATE_INITIAL_LAUNCH,
                              getter_AddRefs(line)),
            NS_OK);
  nsRefPtr<ovConsoleFrontEnd> frontEnd = new ovConsoleFrontEnd();
  std::vector<std::string> lines = Printed([&] {
    EXPECT_EQ(frontEnd->Handle(line), NS_OK);
    frontEnd->Observe(nullptr, "xpcom-startup", nullptr);
    frontEnd->Observe(nullptr, "ovelandi-post-startup", nullptr);
    auto* ours = static_cast<ovConsoleContactImportRequest*>(request.get());
    // Waits inside the capture, because the contact lines may be printed any time until the import
    // is finished. The shutdown topics follow only after that.
    EXPECT_TRUE(ovtest::SpinUntil([&] { return ours->Finished(); }));
    frontEnd->Observe(nullptr, "ovelandi-pre-shutdown", nullptr);
    frontEnd->Observe(nullptr, "xpcom-shutdown", nullptr);
  });
  // The root folder is shared with the other tests, so the address book is taken away again.
  fs::remove_all(home + "/.thunderbird");
  // Looks for a whole line at any position, so neither the order of the contacts nor other output
  // matters.
  auto has = [&](const std::string& aLine) { return std::find(lines.begin(), lines.end(), aLine) != lines.end(); };
  EXPECT_TRUE(has("importing contacts from Thunderbird"));
  EXPECT_TRUE(has("contact found: Ann Lee <ann@example.org>"));
  EXPECT_TRUE(has("contact found: - <only@example.org>"));
  EXPECT_TRUE(has("contacts import finished: code 0 (0x00000000), 2 found"));
  // Starts at -1 so that a GetLength which sets nothing cannot pass for an emptied command line.
  PRInt32 left = -1;
  line->GetLength(&left);
  EXPECT_EQ(left, 0);
}

}  // namespace
