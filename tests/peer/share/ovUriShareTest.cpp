// The share queue, the share job's pure rules (subject, progress maximum,
// mail items) and the product-scheme importer, over a real resource store
// in the test profile (SQLite).
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "PeerStoreFixture.h"
#include "ovModuleTestSupport.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsISimpleEnumerator.h"
#include "nsNetUtil.h"
#include "nsServiceManagerUtils.h"
#include "ovIAppendingEnumerator.h"
#include "ovIBackgroundProcessControl.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovIResourceList.h"
#include "ovIResourceValueEditor.h"
#include "ovIUriImporter.h"
#include "ovIUriShare.h"
#include "ovIUriShareService.h"
#include "peer/share/ovShareSubject.h"
#include "peer/share/ovUriShare.h"

// Tests the share code from its plain rules up to the running components. The subject builder and
// the progress formula are called directly, while the importers, the mail items and the share
// service work on resources that StoreNamed and AddItem put in the store. An importer run goes
// through Import, AddProgressSink and Start in that order; its callbacks fill a Recorder, and the
// test waits for OnFinish before it reads the result. Results are compared by resource name, so
// each test gives its resources distinct names.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using peertest::PeerStore;

// --- subject -------------------------------------------------------------

struct Root {
  ovShareSubject::Kind mKind;
  const char* mName;
};

struct SubjectCase {
  const char* mWhat;
  std::vector<Root> mRoots;
  const char* mSubject;
};

// Index 0 is the word for a single name in a part, index 1 the word for several.
ovShareSubject::Prefixes TestPrefixes() {
  ovShareSubject::Prefixes prefixes;
  prefixes.mFolders[0] = "Album";
  prefixes.mFolders[1] = "Albums";
  prefixes.mFiles[0] = "File";
  prefixes.mFiles[1] = "Files";
  prefixes.mLinks[0] = "Link";
  prefixes.mLinks[1] = "Links";
  return prefixes;
}

TEST(ShareSubjectTest, NamesThePartsInOrderWithAtMostThreeNamesEach) {
  using K = ovShareSubject::Kind;
  // Parts come out as folders, files, links. Files lose their prefix when no folder is present, so
  // a lone file is just "a.txt", but "File: x" after a folder; links keep theirs even alone. A
  // part with more than three names shows three and then the dots.
  const SubjectCase cases[] = {
      {"one folder, two files", {{K::kFolder, "Holiday"}, {K::kFile, "a.jpg"}, {K::kFile, "b"}},
       "Album: Holiday, Files: a.jpg, b"},
      {"five files alone",
       {{K::kFile, "a.jpg"}, {K::kFile, "b.jpg"}, {K::kFile, "c.jpg"}, {K::kFile, "d.jpg"}, {K::kFile, "e.jpg"}},
       "a.jpg, b.jpg, c.jpg..."},
      {"one file alone", {{K::kFile, "a.txt"}}, "a.txt"},
      {"two folders", {{K::kFolder, "A"}, {K::kFolder, "B"}}, "Albums: A, B"},
      {"a folder and one file", {{K::kFolder, "A"}, {K::kFile, "x"}}, "Album: A, File: x"},
      {"one link alone keeps its prefix", {{K::kLink, "site"}}, "Link: site"},
      {"file and links", {{K::kFile, "f"}, {K::kLink, "l1"}, {K::kLink, "l2"}}, "f, Links: l1, l2"},
      {"four folders", {{K::kFolder, "A"}, {K::kFolder, "B"}, {K::kFolder, "C"}, {K::kFolder, "D"}},
       "Albums: A, B, C..."},
      {"nothing", {}, ""},
  };
  for (const SubjectCase& c : cases) {
    ovShareSubject subject;
    // The result of Offer is ignored: in the row with five files the fifth is refused, and the
    // fourth has already told Build that dots are needed.
    for (const Root& root : c.mRoots) subject.Offer(root.mKind, nsCString(root.mName));
    EXPECT_EQ(std::string(subject.Build(TestPrefixes()).get()), c.mSubject) << c.mWhat;
  }
}

TEST(ShareSubjectTest, APartRefusesAfterTheFourthName) {
  ovShareSubject subject;
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(subject.Offer(ovShareSubject::kFile, nsCString("n"))) << i;
  // The fourth name is never printed, but it has to be accepted so that Build can tell "exactly
  // three" from "more than three". A fifth would change nothing, hence the refusal. The limit
  // counts per kind, so a folder is still taken after it.
  EXPECT_FALSE(subject.Offer(ovShareSubject::kFile, nsCString("n")));
  EXPECT_TRUE(subject.Offer(ovShareSubject::kFolder, nsCString("n")));
}

// --- progress maximum ----------------------------------------------------

TEST(ShareProgressTest, MaximumFollowsTotalPeersAndMail) {
  struct Case {
    PRInt32 mTotal, mPeers;
    bool mMail;
    PRInt32 mMaximum;
  } cases[] = {
      {10, 2, true, 50}, {10, 2, false, 42}, {-1, 2, true, -1}, {0, 0, false, 0},
      {0, 1, false, 1},  {3, 0, true, 14},   {1, 5, false, 12},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ovUriShare::MaxProgress(c.mTotal, c.mPeers, c.mMail), c.mMaximum)
        << c.mTotal << " " << c.mPeers << " " << c.mMail;
}

// --- the store -----------------------------------------------------------

nsCOMPtr<ovIResource> StoreNamed(const char* aType, const char* aName) {
  nsCOMPtr<ovIResource> resource = PeerStore::Make(aType);
  if (!resource) return resource;
  // The name is set before Persist so that it is stored with the resource. The importer and the
  // mail tests hand over nothing but IDs, so a resource that was not persisted could not be found
  // from them.
  EXPECT_EQ(resource->SetProperty(nsCString("Name"), nsCString(aName)), NS_OK);
  EXPECT_EQ(PeerStore::Source()->Persist(resource), NS_OK);
  return resource;
}

void AddItem(ovIResource* aList, ovIResource* aItem) {
  nsCOMPtr<ovIResourceList> list = do_QueryInterface(aList);
  // ASSERT needs a function returning void and leaves just this helper: the calling test is marked
  // failed but runs on.
  ASSERT_TRUE(list);
  ASSERT_EQ(list->AddItem(aItem), NS_OK);
}

std::string NameOf(nsISupports* aItem) {
  nsCOMPtr<ovIResource> resource = do_QueryInterface(aItem);
  nsCString name;
  // A null item, or one that is not a resource, gives an empty string, the same as a resource
  // without a name.
  if (resource) resource->GetProperty(nsCString("Name"), name);
  return name.get();
}

std::vector<std::string> Names(nsISimpleEnumerator* aItems) {
  std::vector<std::string> names;
  PRBool more = PR_FALSE;
  // Uses the enumerator up. A null enumerator gives an empty list, and a failing HasMoreElements
  // ends the loop like a normal end.
  while (aItems && NS_SUCCEEDED(aItems->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    aItems->GetNext(getter_AddRefs(next));
    names.push_back(NameOf(next));
  }
  return names;
}

class ShareStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PeerStore::Open();
    // Listeners' proxies post to the test thread's own queue.
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    ASSERT_TRUE(queues);
    // SetUp runs before every test of the fixture on the same thread, so a queue is created just
    // when there is none yet.
    if (!ovtest::MainQueue()) {
      ASSERT_EQ(queues->CreateThreadEventQueue(), NS_OK);
    }
  }
};

// What a process tells its sinks, for the test thread to read.
class Recorder final : public ovIBackgroundProcessProgressSink {
 public:
  NS_DECL_ISUPPORTS

  NS_IMETHOD OnBegin(nsISupports*, PRInt64 aTotal) override {
    // Callbacks may arrive while the test thread polls Finished, so both sides take the mutex. A
    // test that reads the fields directly has to hold it too, even after the finish.
    std::lock_guard<std::mutex> lock(mMutex);
    mTotal = aTotal;
    ++mBegins;
    return NS_OK;
  }
  NS_IMETHOD OnProgress(nsISupports*, nsISupports* aItem, PRInt64, PRInt64) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mItems.push_back(NameOf(aItem));
    return NS_OK;
  }
  NS_IMETHOD OnFinish(nsISupports*, nsISupports* aItem, nsresult aCondition) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mEnd = NameOf(aItem);
    mCondition = aCondition;
    // Set under the same lock as the end and the condition, so whoever sees Finished return true
    // also sees those two values.
    mFinished = true;
    return NS_OK;
  }
  bool Finished() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mFinished;
  }

  std::mutex mMutex;
  // No test expects -2, so a run that never called OnBegin cannot pass for one with a valid total.
  PRInt64 mTotal = -2;
  int mBegins = 0;
  std::vector<std::string> mItems;
  std::string mEnd;
  nsresult mCondition = NS_OK;
  bool mFinished = false;

 private:
  ~Recorder() = default;
};

NS_IMPL_ISUPPORTS(Recorder, ovIBackgroundProcessProgressSink)

nsRefPtr<Recorder> RunImporter(const std::string& aSpec) {
  nsresult rv;
  // The scheme is the last part of the contract ID, so it decides which importer is created.
  nsCOMPtr<ovIUriImporter> importer = do_CreateInstance(OV_URIIMPORTER_CONTRACTID_PREFIX "ovelandi", &rv);
  EXPECT_EQ(rv, NS_OK);
  nsRefPtr<Recorder> recorder = new Recorder();
  // The recorder is returned even without an importer, so callers can lock its mutex without a
  // null check; the failure is already noted above.
  if (!importer) return recorder;
  nsCOMPtr<nsIURI> uri;
  EXPECT_EQ(NS_NewURI(getter_AddRefs(uri), nsCString(aSpec.c_str())), NS_OK);
  EXPECT_EQ(importer->Import(uri), NS_OK);
  // The sink goes in before Start. Added later, it could miss the OnFinish of a short import, and
  // the wait below would never see the run end.
  EXPECT_EQ(importer->AddProgressSink(recorder), NS_OK);
  EXPECT_EQ(importer->Start(OV_BACKGROUND_THREAD_EVENTQ), NS_OK);
  EXPECT_TRUE(ovtest::SpinUntil([&] { return recorder->Finished(); }));
  return recorder;
}

TEST_F(ShareStoreTest, ProductUriOfAFolderReportsItAndItsDirectItems) {
  nsCOMPtr<ovIResource> folder = StoreNamed("FileList", "Holiday");
  nsCOMPtr<ovIResource> inner = StoreNamed("FileList", "Inner");
  AddItem(folder, StoreNamed("File", "a"));
  AddItem(folder, StoreNamed("File", "b"));
  AddItem(folder, inner);
  // This file is one level too deep to be reported. The total of 4 is the folder itself plus its
  // three direct items, with "Inner" counted as an item and not opened.
  AddItem(inner, StoreNamed("File", "deep"));
  nsCString id;
  ASSERT_EQ(folder->GetId(id), NS_OK);
  nsRefPtr<Recorder> recorder = RunImporter(id.get());
  std::lock_guard<std::mutex> lock(recorder->mMutex);
  EXPECT_EQ(recorder->mTotal, 4);
  EXPECT_EQ(recorder->mItems, (std::vector<std::string>{"Holiday", "a", "b", "Inner"}));
  EXPECT_EQ(recorder->mEnd, "Holiday");
  EXPECT_EQ(recorder->mCondition, NS_OK);
}

TEST_F(ShareStoreTest, ProductUriOfAFileReportsOnlyIt) {
  nsCOMPtr<ovIResource> file = StoreNamed("File", "single");
  nsCString id;
  ASSERT_EQ(file->GetId(id), NS_OK);
  nsRefPtr<Recorder> recorder = RunImporter(id.get());
  std::lock_guard<std::mutex> lock(recorder->mMutex);
  EXPECT_EQ(recorder->mTotal, 1);
  EXPECT_EQ(recorder->mItems, (std::vector<std::string>{"single"}));
  EXPECT_EQ(recorder->mEnd, "single");
}

TEST_F(ShareStoreTest, ProductUriOfAnUnknownIdEndsWithAFailure) {
  // The ID is well formed but names nothing in the store. The run must still reach OnFinish, with
  // a failure code and no item, or the wait in RunImporter would not be satisfied.
  nsRefPtr<Recorder> recorder = RunImporter("ovelandi:77:nothing:999999");
  std::lock_guard<std::mutex> lock(recorder->mMutex);
  EXPECT_TRUE(NS_FAILED(recorder->mCondition));
  EXPECT_TRUE(recorder->mItems.empty());
}

TEST_F(ShareStoreTest, ImportersRefuseControlBeforeImport) {
  for (const char* scheme : {"ovelandi", "file"}) {
    nsCOMPtr<ovIUriImporter> importer = do_CreateInstance((std::string(OV_URIIMPORTER_CONTRACTID_PREFIX) + scheme).c_str());
    ASSERT_TRUE(importer) << scheme;
    // Without a URI from Import there is nothing to control, and both importers answer each of the
    // three calls with the same code.
    EXPECT_EQ(importer->Start(OV_BACKGROUND_THREAD_EVENTQ), NS_ERROR_INVALID_POINTER) << scheme;
    EXPECT_EQ(importer->Pause(), NS_ERROR_INVALID_POINTER) << scheme;
    EXPECT_EQ(importer->Cancel(NS_ERROR_ABORT), NS_ERROR_INVALID_POINTER) << scheme;
  }
  nsCOMPtr<ovIUriImporter> file = do_CreateInstance(OV_URIIMPORTER_CONTRACTID_PREFIX "file");
  nsCOMPtr<nsIURI> notFile;
  // A URI that parses, so the file importer has to refuse it for its kind and not because it could
  // not be read.
  ASSERT_EQ(NS_NewURI(getter_AddRefs(notFile), nsCString("ovelandi:1:2:3")), NS_OK);
  EXPECT_TRUE(NS_FAILED(file->Import(notFile))) << "not a file URL";
  EXPECT_EQ(file->Import(nullptr), NS_ERROR_INVALID_POINTER);
  nsCOMPtr<ovIUriImporter> product = do_CreateInstance(OV_URIIMPORTER_CONTRACTID_PREFIX "ovelandi");
  // The two importers answer a null URI with different codes: the file importer above with
  // NS_ERROR_INVALID_POINTER, this one with NS_ERROR_INVALID_ARG. A caller that handles both
  // should test for failure and not for one code.
  EXPECT_EQ(product->Import(nullptr), NS_ERROR_INVALID_ARG);
}

nsRefPtr<Recorder> RunFileImporter(const std::string& aPath) {
  nsresult rv;
  nsCOMPtr<ovIUriImporter> importer = do_CreateInstance(OV_URIIMPORTER_CONTRACTID_PREFIX "file", &rv);
  EXPECT_EQ(rv, NS_OK);
  nsRefPtr<Recorder> recorder = new Recorder();
  if (!importer) return recorder;
  nsCOMPtr<nsIURI> uri;
  EXPECT_EQ(NS_NewURI(getter_AddRefs(uri), nsCString(("file://" + aPath).c_str())), NS_OK);
  EXPECT_EQ(importer->Import(uri), NS_OK);
  nsCOMPtr<nsIURI> back;
  EXPECT_EQ(importer->GetUri(getter_AddRefs(back)), NS_OK);
  // Compares pointers: the importer has to give back the very object it was handed, not an equal
  // URI.
  EXPECT_EQ(back, uri);
  EXPECT_EQ(importer->AddProgressSink(recorder), NS_OK);
  EXPECT_EQ(importer->Start(OV_BACKGROUND_THREAD_EVENTQ), NS_OK);
  EXPECT_TRUE(ovtest::SpinUntil([&] { return recorder->Finished(); }));
  return recorder;
}

TEST_F(ShareStoreTest, FileUrlOfAFolderImportsItWithTheEndNamingTheFolder) {
  const std::string root = ovtest::ModuleEnvironment::Runtime().Root() + "/Pictures";
  std::filesystem::create_directories(root + "/sub");
  ovtest::WriteFile(root + "/one.txt", "one");
  ovtest::WriteFile(root + "/sub/two.txt", "two");
  nsRefPtr<Recorder> recorder = RunFileImporter(root);
  std::lock_guard<std::mutex> lock(recorder->mMutex);
  EXPECT_EQ(recorder->mCondition, NS_OK);
  EXPECT_EQ(recorder->mEnd, "Pictures");
  // The tree has two folders and two files. The test holds a lower bound and leaves the exact
  // number and order of reports open.
  EXPECT_GE(recorder->mItems.size(), 3u) << "the folders and files reported";
  // The subfolder must not start a second run: its contents belong to the one OnBegin of the top
  // folder.
  EXPECT_EQ(recorder->mBegins, 1);
}

TEST_F(ShareStoreTest, FileUrlOfASingleFileReportsItOnce) {
  const std::string path = ovtest::ModuleEnvironment::Runtime().Root() + "/alone.txt";
  ovtest::WriteFile(path, "alone");
  nsRefPtr<Recorder> recorder = RunFileImporter(path);
  std::lock_guard<std::mutex> lock(recorder->mMutex);
  EXPECT_EQ(recorder->mCondition, NS_OK);
  EXPECT_EQ(recorder->mTotal, 1);
  ASSERT_EQ(recorder->mItems.size(), 1u);
  EXPECT_EQ(recorder->mEnd, recorder->mItems[0]);
  // Needed beside the comparison above, since NameOf gives an empty string for an item it cannot
  // read, and two empty names would compare equal.
  EXPECT_FALSE(recorder->mEnd.empty());
}

TEST_F(ShareStoreTest, ARemovedSinkHearsNothingMore) {
  const std::string path = ovtest::ModuleEnvironment::Runtime().Root() + "/removed.txt";
  ovtest::WriteFile(path, "x");
  nsCOMPtr<ovIUriImporter> importer = do_CreateInstance(OV_URIIMPORTER_CONTRACTID_PREFIX "file");
  ASSERT_TRUE(importer);
  nsCOMPtr<nsIURI> uri;
  ASSERT_EQ(NS_NewURI(getter_AddRefs(uri), nsCString(("file://" + path).c_str())), NS_OK);
  ASSERT_EQ(importer->Import(uri), NS_OK);
  nsRefPtr<Recorder> removed = new Recorder();
  // The second sink shows when the run is over. The removed one should hear nothing, so waiting
  // for it would not end.
  nsRefPtr<Recorder> kept = new Recorder();
  ASSERT_EQ(importer->AddProgressSink(removed), NS_OK);
  ASSERT_EQ(importer->AddProgressSink(kept), NS_OK);
  ASSERT_EQ(importer->RemoveProgressSink(removed), NS_OK);
  // Removing is not repeatable: a sink that is no longer in the list is an error, not a silent
  // success.
  EXPECT_EQ(importer->RemoveProgressSink(removed), NS_ERROR_FAILURE);
  ASSERT_EQ(importer->Start(OV_BACKGROUND_THREAD_EVENTQ), NS_OK);
  ASSERT_TRUE(ovtest::SpinUntil([&] { return kept->Finished(); }));
  std::lock_guard<std::mutex> lock(removed->mMutex);
  EXPECT_EQ(removed->mBegins, 0);
  EXPECT_TRUE(removed->mItems.empty());
  EXPECT_FALSE(removed->mFinished);
}

// --- mail items ----------------------------------------------------------

std::vector<std::string> MailItems(const std::vector<nsCOMPtr<ovIResource>>& aRoots) {
  nsCOMPtr<ovIResource> message = PeerStore::Make("Message");
  EXPECT_EQ(PeerStore::Source()->Persist(message), NS_OK);
  nsCOMPtr<ovIResource> attachments;
  // Rebuilds the shape the collector reads: a message with an "Attachments" child whose "Item"
  // property holds one value per shared root.
  EXPECT_EQ(message->CreateChild(nsCString(OV_RESOURCE_NS), nsCString("Attachments"), getter_AddRefs(attachments)),
            NS_OK);
  if (!attachments) return {};
  nsCOMPtr<ovIResourceValueEditor> items;
  EXPECT_EQ(attachments->GetPropertyEditor(nsCString("Item"), getter_AddRefs(items)), NS_OK);
  for (const auto& root : aRoots) {
    nsCString id;
    root->GetId(id);
    // The value is the root's ID and not the resource, and the order of the values is the order in
    // which the roots are shown.
    EXPECT_EQ(items->AddValue(id), NS_OK);
  }
  nsCOMPtr<ovIAppendingEnumerator> mail;
  EXPECT_EQ(OV_CollectShareMailItems(attachments, getter_AddRefs(mail)), NS_OK);
  return Names(mail);
}

TEST_F(ShareStoreTest, MailShowsFiveFilesOfAFolderDepthFirst) {
  nsCOMPtr<ovIResource> top = StoreNamed("FileList", "top");
  nsCOMPtr<ovIResource> sub1 = StoreNamed("FileList", "sub1");
  nsCOMPtr<ovIResource> sub2 = StoreNamed("FileList", "sub2");
  AddItem(top, sub1);
  AddItem(sub1, StoreNamed("File", "f1"));
  AddItem(sub1, StoreNamed("File", "f2"));
  AddItem(sub1, StoreNamed("File", "f3"));
  AddItem(top, sub2);
  AddItem(sub2, StoreNamed("File", "f4"));
  AddItem(sub2, StoreNamed("File", "f5"));
  AddItem(sub2, StoreNamed("File", "f6"));
  AddItem(top, StoreNamed("File", "f7"));
  AddItem(top, StoreNamed("File", "f8"));
  // sub1 gives three files and sub2 fills the remaining two places, so the limit falls in the
  // middle of sub2 and f6 is dropped. f7 and f8 lie directly in top but come after both folders,
  // so they are not reached. The folders themselves are not listed.
  EXPECT_EQ(MailItems({top}), (std::vector<std::string>{"f1", "f2", "f3", "f4", "f5"}));
}

TEST_F(ShareStoreTest, MailOfAnEmptyFolderShowsTheFolder) {
  // With no file inside to show, the folder stands for itself, so the list does not come out
  // empty.
  EXPECT_EQ(MailItems({StoreNamed("FileList", "empty")}), (std::vector<std::string>{"empty"}));
}

TEST_F(ShareStoreTest, MailOfSevenRootsShowsTheFirstFive) {
  std::vector<nsCOMPtr<ovIResource>> roots;
  for (const char* name : {"r1", "r2", "r3", "r4", "r5", "r6", "r7"}) roots.push_back(StoreNamed("File", name));
  EXPECT_EQ(MailItems(roots), (std::vector<std::string>{"r1", "r2", "r3", "r4", "r5"}));
}

// --- the service ---------------------------------------------------------

class SingleEnumerator final : public nsISimpleEnumerator {
 public:
  // Walks a list of any length, an empty one included, once from front to back. There is no way to
  // rewind, so each call that takes an enumerator needs a new one.
  NS_DECL_ISUPPORTS
  explicit SingleEnumerator(std::vector<nsCOMPtr<nsISupports>> aItems) : mItems(std::move(aItems)) {}
  NS_IMETHOD HasMoreElements(PRBool* aResult) override {
    *aResult = mNext < mItems.size();
    return NS_OK;
  }
  NS_IMETHOD GetNext(nsISupports** aResult) override {
    if (mNext >= mItems.size()) return NS_ERROR_FAILURE;
    // The caller gets a reference of its own to release, while mItems keeps another until the
    // enumerator goes away.
    NS_ADDREF(*aResult = mItems[mNext++]);
    return NS_OK;
  }

 private:
  ~SingleEnumerator() = default;
  std::vector<nsCOMPtr<nsISupports>> mItems;
  size_t mNext = 0;
};

NS_IMPL_ISUPPORTS(SingleEnumerator, nsISimpleEnumerator)

TEST_F(ShareStoreTest, ServiceRefusesANonPeerRecipientAndQueuesNothing) {
  nsresult rv;
  nsCOMPtr<ovIUriShareService> service = do_GetService(OV_URISHARESERVICE_CONTRACTID, &rv);
  ASSERT_EQ(rv, NS_OK);
  PRUint32 before = 99;
  // The service is shared by the whole process, so the count is compared with its earlier value
  // and not with zero.
  ASSERT_EQ(service->GetShareCount(&before), NS_OK);
  nsCOMPtr<nsISimpleEnumerator> peers =
      new SingleEnumerator({nsCOMPtr<nsISupports>(StoreNamed("File", "not a peer"))});
  nsCOMPtr<nsISimpleEnumerator> uris = new SingleEnumerator({});
  nsCOMPtr<ovIResource> message;
  EXPECT_EQ(service->Share(peers, uris, nsCString("s"), nsCString("b"), getter_AddRefs(message)),
            NS_ERROR_UNEXPECTED);
  EXPECT_FALSE(message);
  PRUint32 after = 99;
  ASSERT_EQ(service->GetShareCount(&after), NS_OK);
  EXPECT_EQ(after, before);
}

TEST_F(ShareStoreTest, ServiceListenersAndTheEmptyQueue) {
  nsCOMPtr<ovIUriShareService> service = do_GetService(OV_URISHARESERVICE_CONTRACTID);
  ASSERT_TRUE(service);
  nsRefPtr<Recorder> listener = new Recorder();
  EXPECT_EQ(service->RemoveListener(listener), NS_ERROR_FAILURE) << "never added";
  EXPECT_EQ(service->AddListener(nullptr), NS_ERROR_INVALID_POINTER);
  EXPECT_EQ(service->AddListener(listener), NS_OK);
  EXPECT_EQ(service->RemoveListener(listener), NS_OK);
  EXPECT_EQ(service->RemoveListener(listener), NS_ERROR_FAILURE) << "removed once already";
  PRUint32 count = 99;
  ASSERT_EQ(service->GetShareCount(&count), NS_OK);
  // Shares queued elsewhere in the process would make an active share legitimate, so the
  // empty-queue answer, a failure and a null result, is checked just when the count is zero.
  if (count == 0) {
    nsCOMPtr<ovIUriShare> active;
    EXPECT_TRUE(NS_FAILED(service->GetActiveShare(getter_AddRefs(active))));
    EXPECT_FALSE(active);
  }
}

}  // namespace
