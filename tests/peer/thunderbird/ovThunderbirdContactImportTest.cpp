// The mail-client contact import over address-book trees under a
// temporary $HOME, with a real resource store for the Peer resources and
// a request double standing in for the user interface.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <thread>
#include <tuple>

#include "MorkWriter.h"
#include "PeerStoreFixture.h"
#include "ResourceTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsDirectoryServiceDefs.h"
#include "nsIDirectoryService.h"
#include "nsServiceManagerUtils.h"
#include "ovIContactImportRequest.h"
#include "ovIContactSource.h"
#include "ovModuleTestSupport.h"
#include "peer/thunderbird/ovThunderbirdContactSource.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

namespace fs = std::filesystem;

// Mork files open with this magic line; contents in the cases below that lack it, such as
// "garbage", are expected to count as unreadable.
const char kHead[] = "// <!-- <mdb:mork:z v=\"1.4\"/> -->\n";

std::string Book(const std::string& aRows) {
  return std::string(kHead) +
         "< <(a=c)>\n(80=DisplayName)(81=FirstName)(82=DefaultEmail)(83=PrimaryEmail)(84=SecondEmail)(85=NickName)>\n" +
         aRows;
}

// (name or "-" when the Peer has none, e-mail)
using Contact = std::pair<std::string, std::string>;

// Takes the place of the user interface and records each call instead of showing it. Tests reach
// it either through the registered contract ID, as in Run, or by passing it straight to Start.
class FakeRequest final : public ovIContactImportRequest, public ovIContactImportRequestSink {
 public:
  NS_DECL_ISUPPORTS
  explicit FakeRequest(int aCancelAt = 0) : mCancelAt(aCancelAt), mThread(std::this_thread::get_id()) {}

  // The step test relies on this number: reported steps must lie in 0 to 3.
  NS_IMETHOD GetStepCount(PRInt32* aSteps) override {
    *aSteps = 4;
    return NS_OK;
  }
  NS_IMETHOD Init(ovIContactImportRequestImp* aImp, ovIContactSource* aSource, nsISupports* aDataSource) override {
    // Kept so that Run can call Start on it and a test can end the request through
    // OnRequestFinished.
    mImp = aImp;
    mSource = aSource;
    mDataSource = aDataSource;
    return NS_OK;
  }
  // Turns the Peer back into a name and e-mail pair. A missing name and an empty one both become
  // "-", so the expected sets need only one spelling for "no name".
  NS_IMETHOD AddContact(ovIResource* aPeer) override {
    Check();
    nsCString email, name;
    PRBool hasName = PR_FALSE;
    EXPECT_EQ(aPeer->GetProperty(nsCString("Email"), email), NS_OK);
    aPeer->HasProperty(nsCString("Name"), &hasName);
    if (hasName) aPeer->GetProperty(nsCString("Name"), name);
    mContacts.insert({hasName && !name.IsEmpty() ? std::string(name.get()) : "-", email.get()});
    // Counts calls, while the set merges equal contacts, so the two can differ.
    ++mAdded;
    // Ends the request from inside the importer's own callback. The count is raised first, so
    // aCancelAt 1 cancels during the first contact; 0 switches this off.
    if (mCancelAt && mAdded == mCancelAt) mImp->OnRequestFinished(NS_ERROR_ABORT, 0);
    return NS_OK;
  }
  NS_IMETHOD Finish(nsresult aResult, PRUint32 aCode) override {
    Check();
    // Appended rather than overwritten, so that a second Finish shows up in the size.
    mFinishes.push_back({aResult, aCode});
    return NS_OK;
  }
  NS_IMETHOD SetStep(PRInt32 aStep) override {
    Check();
    mSteps.push_back(aStep);
    return NS_OK;
  }

  nsCOMPtr<ovIContactImportRequestImp> mImp;
  nsCOMPtr<ovIContactSource> mSource;
  nsCOMPtr<nsISupports> mDataSource;
  std::set<Contact> mContacts;
  int mAdded = 0;
  std::vector<std::pair<nsresult, PRUint32>> mFinishes;
  std::vector<PRInt32> mSteps;
  // Calls that arrived on a thread other than the one that created this object; tests expect 0.
  int mOffThread = 0;

 private:
  // Private because the object is reference counted: Release deletes it, and nobody else may.
  ~FakeRequest() = default;
  void Check() {
    if (std::this_thread::get_id() != mThread) ++mOffThread;
  }
  int mCancelAt;
  std::thread::id mThread;
};
NS_IMPL_ISUPPORTS(FakeRequest, ovIContactImportRequest, ovIContactImportRequestSink)

struct Tree {
  std::vector<std::pair<std::string, std::string>> files;  // path below $HOME, content
};

// Gives the tests a shared resource store and event queue, and a way to lay out files under $HOME,
// import them and read the log of that run. The store lives for the whole suite, while the files
// last for one test.
class ContactImportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    peertest::PeerStore::Open();
    // The test thread is the user-interface thread the request is called on.
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    ASSERT_TRUE(queues);
    queues->CreateThreadEventQueue();
    // The profiles root is the runtime's root; $HOME there ends the climb.
    setenv("HOME", Home().c_str(), 1);
  }
  static void TearDownTestSuite() { peertest::PeerStore::Release(); }
  void SetUp() override { OV_LogSetOutputSeverity(OV_LOG_SKIN); }
  // Removes whole top-level directories, not single files. It leaves mMade filled, so a test that
  // calls it midway has to clear the set itself.
  void TearDown() override {
    for (const std::string& top : mMade) fs::remove_all(Home() + "/" + top);
    OV_LogSetOutputSeverity(OV_LOG_MARROW);
  }
  static std::string Home() { return ovtest::ModuleEnvironment::Runtime().Root(); }

  void Make(const Tree& aTree) {
    for (const auto& [path, content] : aTree.files) {
      ovtest::WriteFile(Home() + "/" + path, content);
      // Keeps only the part before the first slash: ".thunderbird/a.default/abook.mab" is
      // remembered as ".thunderbird", which is enough for TearDown to remove everything below it.
      mMade.insert(path.substr(0, path.find('/')));
    }
  }

  // Imports through a fresh source; waits for Finish.
  nsCOMPtr<FakeRequest> Run(int aCancelAt = 0, bool aWaitFinish = true) {
    nsCOMPtr<FakeRequest> fake = new FakeRequest(aCancelAt);
    // Must come before Import, which is expected to hand back this very object as its request.
    EXPECT_EQ(restest::RegisterDouble(OV_CONTACTIMPORTREQUEST_CONTRACTID,
                                      static_cast<ovIContactImportRequestSink*>(fake.get())),
              NS_OK);
    nsresult rv;
    nsCOMPtr<ovIContactSource> source = do_CreateInstance(OV_THUNDERBIRDCONTACTSOURCE_CONTRACTID, &rv);
    EXPECT_EQ(rv, NS_OK);
    // The early returns hand back a fake that may have no mImp or no Finish, with the failure
    // already recorded. Callers therefore check what they need before they use it.
    if (!source) return fake;
    nsCOMPtr<ovIContactImportRequest> request;
    EXPECT_EQ(source->Import(peertest::PeerStore::Source(), getter_AddRefs(request)), NS_OK);
    EXPECT_EQ(request.get(), static_cast<ovIContactImportRequest*>(fake.get()));
    EXPECT_EQ(fake->mSource, source);
    EXPECT_EQ(fake->mDataSource.get(), static_cast<nsISupports*>(peertest::PeerStore::Source()));
    if (!fake->mImp) return fake;
    // Taken just before Start so that Logged sees only lines of this run, not those of earlier
    // tests.
    mMark = ovtest::ModuleEnvironment::Runtime().LogText().size();
    nsresult started = fake->mImp->Start(request);
    EXPECT_EQ(started, NS_OK) << ovtest::ModuleEnvironment::Runtime().LogSince(mMark);
    // An import object can be started only once; a second Start must be refused while the first
    // goes on.
    EXPECT_EQ(fake->mImp->Start(request), NS_ERROR_ALREADY_INITIALIZED);
    if (NS_FAILED(started)) return fake;
    if (aWaitFinish) {
      // Spins rather than blocks, because the calls to the request are expected on this same
      // thread.
      EXPECT_TRUE(ovtest::SpinUntil([&] { return !fake->mFinishes.empty(); }));
    }
    return fake;
  }

  bool Logged(const std::string& aText) {
    return ovtest::ModuleEnvironment::Runtime().LogSince(mMark).find(aText) != std::string::npos;
  }

  std::set<std::string> mMade;
  size_t mMark = 0;
};

struct CodeCase {
  const char* name;
  Tree tree;
  // The code handed to Finish, as the cases expect it: 0 when contacts were imported, even if
  // another book was unreadable; 1 when none were and some book was unreadable; 2 when no book was
  // found; 3 when all books found were empty.
  PRUint32 code;
  std::set<Contact> contacts;
};

// Runs one import per tree and compares the code and contacts. Depth is covered by the last two
// rows: a book four plain directories down is not found, yet one five down is, when the upper
// three are Mozilla directories that do not use up the depth.
TEST_F(ContactImportTest, ImportCodesAndContacts) {
  const std::string empty = Book("");
  const std::string one = Book("[1(^80=Ann)(^83=ann@example.org)]\n");
  // In "rows to contacts" row 2 has no e-mail and yields nothing. Row 4 has an empty DefaultEmail,
  // so PrimaryEmail is taken, with FirstName as the name. Row 5 prefers DefaultEmail to
  // PrimaryEmail and falls back to NickName. Row 6 skips its empty DisplayName for "Sam" and uses
  // SecondEmail.
  const CodeCase cases[] = {
      {"no address book", {{{".thunderbird/a.default/prefs.js", "user_pref();"}}}, 2, {}},
      {"one unreadable, one empty",
       {{{".thunderbird/a.default/abook.mab", "not a book"}, {".thunderbird/a.default/abook-1.mab", empty}}}, 1, {}},
      {"two empty", {{{".thunderbird/a.default/abook.mab", empty}, {".thunderbird/a.default/abook-1.mab", empty}}}, 3, {}},
      {"all unreadable", {{{".thunderbird/a.default/abook.mab", "x"}, {".thunderbird/b.default/abook.mab", ""}}}, 1, {}},
      {"a SQLite book is no unreadable Mork book",
       {{{".thunderbird/a.default/abook.sqlite", "SQLite format 3"}, {".thunderbird/a.default/abook.mab", empty}}}, 3, {}},
      {"one read, one unreadable",
       {{{".thunderbird/a.default/abook.mab", one}, {".thunderbird/b.default/abook.mab", "garbage"}}}, 0,
       {{"Ann", "ann@example.org"}}},
      {"rows to contacts",
       {{{".thunderbird/a.default/abook.mab",
          Book("[1(^80=Ann)(^83=ann@example.org)]\n[2(^80=No Mail)]\n[3(^83=only@example.org)]\n"
               "[4(^82=)(^83=prim@example.org)(^81=Pat)]\n[5(^82=def@example.org)(^83=p@example.org)(^85=Nick)]\n"
               "[6(^84=second@example.org)(^80=)(^81=Sam)]\n")}}},
       0,
       {{"Ann", "ann@example.org"},
        {"-", "only@example.org"},
        {"Pat", "prim@example.org"},
        {"Nick", "def@example.org"},
        {"Sam", "second@example.org"}}},
      {"mozilla directories keep their depth",
       {{{".mozilla-thunderbird/Mozilla/Mozilla/x/y/abook.mab", one}}}, 0, {{"Ann", "ann@example.org"}}},
      {"too deep", {{{"a/b/c/d/abook.mab", one}}}, 2, {}},
  };
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Make(c.tree);
    nsCOMPtr<FakeRequest> fake = Run();
    // Proves that Finish came exactly once and guards the index below. If it fails, the test
    // returns at once and the framework's own TearDown still finds mMade filled.
    ASSERT_EQ(fake->mFinishes.size(), 1u);
    EXPECT_EQ(fake->mFinishes[0].first, NS_OK);
    EXPECT_EQ(fake->mFinishes[0].second, c.code);
    EXPECT_EQ(fake->mContacts, c.contacts);
    EXPECT_EQ(fake->mOffThread, 0);
    ASSERT_FALSE(fake->mSteps.empty());
    EXPECT_EQ(fake->mSteps[0], 0);
    for (PRInt32 step : fake->mSteps) EXPECT_TRUE(step >= 0 && step < 4) << step;
    // Called by hand so that the books of this case cannot be found by the next one.
    TearDown();
    mMade.clear();
  }
}

// Both trees hold a card, but only the one from the profile directory may arrive.
TEST_F(ContactImportTest, SearchNarrowsToTheFirstBooksProfiles) {
  Make({{{".thunderbird/Profiles/x.default/abook.mab", Book("[1(^80=In)(^83=in@example.org)]\n")},
         {"other/deep/abook.mab", Book("[1(^80=Out)(^83=out@example.org)]\n")}}});
  nsCOMPtr<FakeRequest> fake = Run();
  ASSERT_EQ(fake->mFinishes.size(), 1u);
  EXPECT_EQ(fake->mFinishes[0].second, 0u);
  EXPECT_EQ(fake->mContacts, (std::set<Contact>{{"In", "in@example.org"}}));
}

// The paths match the previous test, but the profile book has no cards here, so "Out" is the only
// contact that can appear.
TEST_F(ContactImportTest, WithoutNarrowingBothTreesAreSearched) {
  // The same outside book is found when nothing narrows the search first.
  Make({{{"other/deep/abook.mab", Book("[1(^80=Out)(^83=out@example.org)]\n")},
         {".thunderbird/Profiles/x.default/abook.mab", Book("")}}});
  nsCOMPtr<FakeRequest> fake = Run();
  ASSERT_EQ(fake->mFinishes.size(), 1u);
  EXPECT_EQ(fake->mContacts, (std::set<Contact>{{"Out", "out@example.org"}}));
}

// Cancels at the first contact and does not wait for Finish, since none may come. The book is
// large so that the walk is still under way when the cancellation reaches it.
TEST_F(ContactImportTest, FinishedRequestStopsTheBookWithoutFinish) {
  const size_t cards = 20000;
  Make({{{".thunderbird/a.default/abook.mab", morktest::WriteCards(cards, 3).Text()}}});
  nsCOMPtr<FakeRequest> fake = Run(1, false);
  ASSERT_TRUE(fake->mImp);
  // The match is case-sensitive, so the "Request finished" line awaited next cannot satisfy this
  // wait.
  EXPECT_TRUE(ovtest::SpinUntil([&] { return Logged("Finished with 0x"); }));
  // What was posted before the end arrives; Finish never does.
  EXPECT_TRUE(ovtest::SpinUntil([&] { return Logged("Request finished with status 0x80004004"); }));
  nsCOMPtr<nsIEventQueue> queue = ovtest::MainQueue();
  // Delivers events still queued, so that a late Finish would be caught by the check below.
  for (int i = 0; i < 3; ++i) queue->ProcessPendingEvents();
  EXPECT_TRUE(fake->mFinishes.empty());
  EXPECT_GE(fake->mAdded, 1);
  // How many contacts slip through depends on thread timing, so only the bounds are checked: at
  // least the one that cancelled, and fewer than the whole book.
  EXPECT_LT(size_t(fake->mAdded), cards);
}

TEST_F(ContactImportTest, ImportRefusesNullArguments) {
  nsCOMPtr<ovIContactSource> source = do_CreateInstance(OV_THUNDERBIRDCONTACTSOURCE_CONTRACTID);
  ASSERT_TRUE(source);
  nsCOMPtr<ovIContactImportRequest> request;
  EXPECT_EQ(source->Import(nullptr, getter_AddRefs(request)), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(source->Import(peertest::PeerStore::Source(), nullptr), NS_ERROR_NULL_POINTER);
  nsCString name;
  EXPECT_EQ(source->GetName(name), NS_OK);
  EXPECT_TRUE(name.EqualsLiteral("Thunderbird"));
  // Expected to be true although this test makes no address book.
  PRBool available = PR_FALSE;
  EXPECT_EQ(source->IsAvailable(&available), NS_OK);
  EXPECT_TRUE(available);
  nsCString value;
  EXPECT_EQ(source->GetParameter(nsCString("Name"), value), NS_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(source->SetParameter(nsCString("Name"), value), NS_ERROR_NOT_IMPLEMENTED);
}

// The climb goes up at most three levels here and ends sooner at the home directory or the root.
// From /a/b/c/d/e three steps lead to /a/b; from /home/u/.ovelandi one step reaches home; /a runs
// out of parents at /.
TEST(ContactSearchStartTest, ClimbStopsAtHomeAndAtTheRoot) {
  struct {
    const char* from;
    const char* home;
    const char* start;
  } cases[] = {
      {"/a/b/c/d/e", "/a/b", "/a/b"},   {"/a/b/c/d/e", "/x", "/a/b"},  {"/a/b/c/d/e/f", nullptr, "/a/b/c"},
      {"/a/b", "/a/b", "/a/b"},         {"/a", "/x", "/"},             {"/home/u/.ovelandi", "/home/u", "/home/u"},
  };
  for (const auto& c : cases) {
    nsCOMPtr<nsIFile> home = c.home ? ovtest::FileFor(c.home) : nullptr;
    nsCOMPtr<nsIFile> start = ovThunderbirdContactSource::StartDirectory(ovtest::FileFor(c.from), home, 3);
    ASSERT_TRUE(start);
    nsCString path;
    start->GetNativePath(path);
    EXPECT_STREQ(path.get(), c.start) << c.from;
  }
}

TEST_F(ContactImportTest, SystemTreesAreNotEntered) {
  // A search list that starts at / stays out of /proc and /sys and stops
  // within its bound of entries.
  nsCOMPtr<FakeRequest> fake = new FakeRequest();
  ovContactSearchList search;
  search.push_back({ovtest::FileFor("/proc"), 3, 0});
  search.push_back({ovtest::FileFor("/sys"), 3, 0});
  // Built directly with its own search list, so Import and Init play no part and the fake's mImp
  // stays null.
  nsCOMPtr<ovIContactImportRequestImp> imp = new ovThunderbirdContactImportRequestImp(search);
  mMark = ovtest::ModuleEnvironment::Runtime().LogText().size();
  ASSERT_EQ(imp->Start(static_cast<ovIContactImportRequestSink*>(fake.get())), NS_OK);
  ASSERT_TRUE(ovtest::SpinUntil([&] { return !fake->mFinishes.empty(); }));
  // Code 2 means that no book was found.
  EXPECT_EQ(fake->mFinishes[0].second, 2u);
  EXPECT_FALSE(Logged("Found addressbook"));
  // Two directory steps and nothing below them.
  EXPECT_EQ(fake->mSteps.size(), 3u);
}

TEST_F(ContactImportTest, SearchStopsAfterItsBoundOfEntries) {
  // 30 directories with an empty book each, searched with and without a
  // bound of 40 entries: the 30 directories, then the books of 10 of them
  // (those found are still read).
  Tree tree;
  for (int i = 0; i < 30; ++i) tree.files.push_back({"wide/d" + std::to_string(i) + "/abook.mab", Book("")});
  Make(tree);
  // The default bound serves as the control: it must find all 30 books, which shows that the lower
  // count in the second round comes from the bound.
  for (const PRUint32 bound : {ovThunderbirdContactImportRequestImp::kMaxEntries, PRUint32(40)}) {
    SCOPED_TRACE(bound);
    nsCOMPtr<FakeRequest> fake = new FakeRequest();
    ovContactSearchList search;
    search.push_back({ovtest::FileFor(Home() + "/wide"), 1, 0});
    nsCOMPtr<ovIContactImportRequestImp> imp = new ovThunderbirdContactImportRequestImp(search, bound);
    mMark = ovtest::ModuleEnvironment::Runtime().LogText().size();
    ASSERT_EQ(imp->Start(static_cast<ovIContactImportRequestSink*>(fake.get())), NS_OK);
    ASSERT_TRUE(ovtest::SpinUntil([&] { return !fake->mFinishes.empty(); }));
    // Cutting the search short does not change the code; the books that were found are all empty
    // either way.
    EXPECT_EQ(fake->mFinishes[0].second, 3u);
    std::vector<std::string> lines = ovtest::LoggedTexts(ovtest::ModuleEnvironment::Runtime().LogSince(mMark),
                                                         "contactimport");
    size_t found = 0;
    for (const std::string& line : lines) found += line.find("Found addressbook") != std::string::npos;
    if (bound == 40) {
      EXPECT_EQ(found, 10u);
      EXPECT_TRUE(Logged("Search stopped after 40 entries"));
      EXPECT_TRUE(Logged("total addressbooks 10, empty 10"));
    } else {
      EXPECT_EQ(found, 30u);
    }
  }
}

TEST_F(ContactImportTest, FinishingRacesTheRunInATightLoop) {
  // The request ends right after Start while the run walks the book on
  // the background thread: every run ends, none tells Finish twice or
  // hands over more than the book holds.
  Make({{{".thunderbird/a.default/abook.mab", morktest::WriteCards(20, 5).Text()}}});
  const int runs = 40;
  std::vector<nsCOMPtr<FakeRequest>> fakes;
  // A mark of its own, because every Run moves mMark forward and the count below must span all
  // runs.
  const size_t mark = ovtest::ModuleEnvironment::Runtime().LogText().size();
  for (int i = 0; i < runs; ++i) {
    nsCOMPtr<FakeRequest> fake = Run(0, false);
    ASSERT_TRUE(fake->mImp);
    // Called from the test thread with no wait after Start, so it may land before, during or after
    // the walk.
    fake->mImp->OnRequestFinished(NS_ERROR_ABORT, 0);
    // Holds the fakes until the end, so that calls arriving late are still counted.
    fakes.push_back(fake);
  }
  auto ended = [&] {
    std::string log = ovtest::ModuleEnvironment::Runtime().LogSince(mark);
    int count = 0;
    for (size_t at = log.find("|Finished with 0x"); at != std::string::npos; at = log.find("|Finished with 0x", at + 1))
      ++count;
    return count;
  };
  EXPECT_TRUE(ovtest::SpinUntil([&] { return ended() == runs; })) << ended();
  nsCOMPtr<nsIEventQueue> queue = ovtest::MainQueue();
  for (int i = 0; i < 3; ++i) queue->ProcessPendingEvents();
  for (const nsCOMPtr<FakeRequest>& fake : fakes) {
    // Zero or one, depending on whether the run or the cancellation got there first.
    EXPECT_LE(fake->mFinishes.size(), 1u);
    EXPECT_LE(fake->mAdded, 20);
    EXPECT_EQ(fake->mOffThread, 0);
  }
}

}  // namespace
