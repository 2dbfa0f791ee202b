// The downloads and uploads lists over a real store (SQLite in the test
// profile, the store's RDF data source) with stand-in transfers: which
// downloads are the root's children, the computed properties, the upload
// nodes with their Peer and Resource arcs and placeholder Peers, what is
// forwarded, and the observers reached on the user interface's queue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PeerStoreFixture.h"
#include "RuntimeTestSupport.h"
#include "ShareStoreSupport.h"
#include "TransferDoubles.h"
#include "database/src/ovRDFDataSource.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsIRDFDataSource.h"
#include "nsIRDFLiteral.h"
#include "nsIRDFObserver.h"
#include "nsIRDFService.h"
#include "nsISimpleEnumerator.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "ovIFileAdapter.h"
#include "ovIResourceAdapter.h"
#include "ovIResourceDesc.h"
#include "ovITransferViewUtil.h"
#include "ovModuleTestSupport.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using peertest::PeerStore;
using namespace transfertest;

// A std::string so that Property() can append to it: Property("Progress") names this prefix
// followed by Progress. The match is on the whole URI, so the same local name under another
// namespace is a different property.
const std::string kProperty = OV_RDF_PROPERTY_NS;
const char kDownloads[] = "@ovelandi/peer/transfer-download-datasource;1";
const char kUploads[] = "@ovelandi/peer/transfer-upload-datasource;1";

// The stand-ins stay registered for the whole process: the views take
// their managers when they are made.
struct Doubles {
  // Tests and views work on these same objects, so a test can change a transfer's numbers or the
  // lists after a view was made and the view's next answer shows it.
  nsCOMPtr<DownloadManager> downloads = new DownloadManager();
  nsCOMPtr<UploadManager> uploads = new UploadManager();
  nsRefPtr<FileResourceProvider> provider = new FileResourceProvider();
};
Doubles* sDoubles = nullptr;

// gtest takes ownership of a registered environment and calls its TearDown after the last test.
// The references are dropped there, at a known moment, instead of during static destruction. If no
// fixture test ran, sDoubles is still null and the delete does nothing.
struct DoublesRelease : ::testing::Environment {
  void TearDown() override {
    delete sDoubles;
    sDoubles = nullptr;
    PeerStore::Release();
  }
};
::testing::Environment* const sDoublesRelease = ::testing::AddGlobalTestEnvironment(new DoublesRelease);

// Counts the notifications and the thread they arrive on.
class CountingObserver final : public nsIRDFObserver {
 public:
  // Reference counted, with the destructor private, so an instance has to be created with new and
  // held in an nsRefPtr; one on the stack would not compile.
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnAssert(nsIRDFDataSource*, nsIRDFResource*, nsIRDFResource*, nsIRDFNode*) override {
    ++mAsserts;
    // Latches: one notification on another thread makes it false for good, so a single check at
    // the end of a test covers every assert and unassert received.
    mOnMain = mOnMain && std::this_thread::get_id() == mMain;
    return NS_OK;
  }
  NS_IMETHOD OnUnassert(nsIRDFDataSource*, nsIRDFResource*, nsIRDFResource*, nsIRDFNode*) override {
    ++mUnasserts;
    mOnMain = mOnMain && std::this_thread::get_id() == mMain;
    return NS_OK;
  }
  NS_IMETHOD OnChange(nsIRDFDataSource*, nsIRDFResource*, nsIRDFResource*, nsIRDFNode*, nsIRDFNode*) override {
    return NS_OK;
  }
  NS_IMETHOD OnMove(nsIRDFDataSource*, nsIRDFResource*, nsIRDFResource*, nsIRDFResource*, nsIRDFNode*) override {
    return NS_OK;
  }
  NS_IMETHOD OnBeginUpdateBatch(nsIRDFDataSource*) override { return NS_OK; }
  NS_IMETHOD OnEndUpdateBatch(nsIRDFDataSource*) override { return NS_OK; }
  // Plain integers, because the thread that pumps the queue and receives the notifications is also
  // the one that reads them.
  int mAsserts = 0, mUnasserts = 0;
  bool mOnMain = true;
  // Taken when the observer is constructed, so construct it on the thread whose queue is going to
  // be pumped.
  std::thread::id mMain = std::this_thread::get_id();

 private:
  ~CountingObserver() = default;
};
NS_IMPL_ISUPPORTS(CountingObserver, nsIRDFObserver)

// Before any stand-in is registered: the user interface's file resource
// provider is missing, so neither view can be made.
TEST(TransferDataSourceCreation, FailsWithoutTheFileResourceProvider) {
  // gtest runs tests in the order of definition by default, which puts this one first. With
  // shuffled order the fixture may have come earlier; the provider then exists and creation would
  // succeed, so the test steps aside.
  if (sDoubles) GTEST_SKIP() << "the stand-ins are registered in this process already";
  for (const char* contract : {kDownloads, kUploads}) {
    // Starts as success, so the failure expected below can only have been written by
    // do_CreateInstance.
    nsresult rv = NS_OK;
    nsCOMPtr<nsIRDFDataSource> view = do_CreateInstance(contract, &rv);
    EXPECT_TRUE(NS_FAILED(rv)) << contract;
    EXPECT_FALSE(view) << contract;
  }
}

// The helpers turn RDF nodes into strings, so that a failed comparison prints something readable.
// Nothing here empties the store: what a test asserts in it stays for the tests after it unless
// the test retracts it.
class TransferDataSourceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    PeerStore::Open();
    // The user interface's queue: the test's thread.
    if (!ovtest::MainQueue()) {
      nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
      ASSERT_TRUE(queues);
      ASSERT_EQ(queues->CreateThreadEventQueue(), NS_OK);
    }
    if (!sDoubles) {
      sDoubles = new Doubles();
      ovtest::RegisterServiceDouble(OV_RESOURCEDOWNLOADMANAGER_CONTRACTID, sDoubles->downloads);
      ovtest::RegisterServiceDouble(OV_RESOURCEUPLOADMANAGER_CONTRACTID, sDoubles->uploads);
      ovtest::RegisterServiceDouble(OV_FILERESOURCEPROVIDER_CONTRACTID,
                                    static_cast<ovIFileResourceValueProvider*>(sDoubles->provider.get()));
    }
  }
  void SetUp() override {
    sDoubles->downloads->mDownloads.clear();
    sDoubles->downloads->mMasks.clear();
    sDoubles->uploads->mUploads.clear();
    sDoubles->provider->mFailure = NS_OK;
    mRDF = do_GetService(NS_RDFSERVICE_CONTRACTID);
    ASSERT_TRUE(mRDF);
    mStore = do_GetService("@ovelandi/database/rdf-data-source;1");
    ASSERT_TRUE(mStore);
    nsresult rv;
    // New views for each test, so no upload nodes or observers are carried over inside a view.
    mDownloadsView = do_CreateInstance(kDownloads, &rv);
    ASSERT_EQ(rv, NS_OK);
    mUploadsView = do_CreateInstance(kUploads, &rv);
    ASSERT_EQ(rv, NS_OK);
  }

  // A File in the store.
  static nsCOMPtr<ovIResource> StoredFile(const char* aName) {
    // The properties are set before Persist, so they are part of what gets stored.
    // OriginalExtension matters to the computed-property test, which expects "txt" back as an
    // answer from the store.
    nsCOMPtr<ovIResource> file = PeerStore::Make("File");
    EXPECT_TRUE(file);
    EXPECT_EQ(file->SetProperty(nsCString("Name"), nsCString(aName)), NS_OK);
    EXPECT_EQ(file->SetProperty(nsCString("OriginalExtension"), nsCString("txt")), NS_OK);
    EXPECT_EQ(PeerStore::Source()->Persist(file), NS_OK);
    return file;
  }
  static std::string Id(ovIResource* aResource) {
    nsCString id;
    aResource->GetId(id);
    return id.get();
  }
  // The node for a stored resource. Its URI is the resource's id, which is why tests compare
  // Id(file) with Uri(node) directly.
  static nsCOMPtr<nsIRDFResource> NodeOf(ovIResource* aResource) {
    nsCOMPtr<nsIRDFResource> node;
    EXPECT_EQ(PeerStore::Source()->GetRDFResource(aResource, getter_AddRefs(node)), NS_OK);
    return node;
  }
  nsCOMPtr<nsIRDFResource> Resource(const std::string& aURI) {
    nsCOMPtr<nsIRDFResource> resource;
    EXPECT_EQ(mRDF->GetResource(nsCString(aURI.c_str()), getter_AddRefs(resource)), NS_OK);
    return resource;
  }
  nsCOMPtr<nsIRDFResource> Property(const char* aName) { return Resource(kProperty + aName); }
  // A target as text: a literal's, "int N", "resource URI", "<none>".
  static std::string Text(nsIRDFNode* aNode) {
    if (!aNode) return "<none>";
    // The interfaces are tried in turn, and a node that is neither literal nor integer is reported
    // as a resource. The literal's text is borrowed through GetValueConst and must not be freed;
    // the copy into the returned string is made before the converted temporary goes away.
    if (nsCOMPtr<nsIRDFLiteral> literal = do_QueryInterface(aNode)) {
      const PRUnichar* text = nullptr;
      literal->GetValueConst(&text);
      return NS_ConvertUTF16toUTF8(nsDependentString(text)).get();
    }
    if (nsCOMPtr<nsIRDFInt> number = do_QueryInterface(aNode)) {
      PRInt32 value = 0;
      number->GetValue(&value);
      return "int " + std::to_string(value);
    }
    nsCOMPtr<nsIRDFResource> resource = do_QueryInterface(aNode);
    nsCString uri;
    if (resource) resource->GetValueUTF8(uri);
    return std::string("resource ") + uri.get();
  }
  static std::string Target(nsIRDFDataSource* aView, nsIRDFResource* aSource, nsIRDFResource* aProperty,
                            nsresult aExpected = NS_OK) {
    nsCOMPtr<nsIRDFNode> target;
    const nsresult rv = aView->GetTarget(aSource, aProperty, PR_TRUE, getter_AddRefs(target));
    // The store's "no value" is a success too.
    if (aExpected == NS_OK && rv == NS_RDF_NO_VALUE) EXPECT_FALSE(target);
    else EXPECT_EQ(rv, aExpected);
    return Text(target);
  }
  // A null enumerator gives an empty list, and a failing HasMoreElements ends the loop. An element
  // that is not a resource stays in the list as a null pointer, so sizes still count it and Uri()
  // gives an empty string for it.
  static std::vector<nsCOMPtr<nsIRDFResource>> Nodes(nsISimpleEnumerator* aEnumerator) {
    std::vector<nsCOMPtr<nsIRDFResource>> nodes;
    PRBool more = PR_FALSE;
    while (aEnumerator && NS_SUCCEEDED(aEnumerator->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      aEnumerator->GetNext(getter_AddRefs(next));
      nodes.emplace_back(do_QueryInterface(next));
    }
    return nodes;
  }
  // Asks for the child arc of a root, as a tree would. On the uploads view this is more than a
  // read: each call creates new nodes, writes their arcs to the store and retracts those of the
  // call before.
  std::vector<nsCOMPtr<nsIRDFResource>> Children(nsIRDFDataSource* aView, const char* aRoot) {
    nsCOMPtr<nsISimpleEnumerator> children;
    EXPECT_EQ(aView->GetTargets(Resource(aRoot), Resource(NC_CHILD_URI), PR_TRUE, getter_AddRefs(children)), NS_OK);
    return Nodes(children);
  }
  static std::string Uri(nsIRDFResource* aNode) {
    nsCString uri;
    if (aNode) aNode->GetValueUTF8(uri);
    return uri.get();
  }
  // Appends to the manager's list, so children are expected in the order of these calls. The
  // returned reference lets a test alter the download while it is listed.
  nsCOMPtr<Downloader> Download(ovIResource* aResource, PRUint32 aStatus) {
    nsCOMPtr<Downloader> download = new Downloader(aResource);
    download->mStatus = aStatus;
    sDoubles->downloads->mDownloads.push_back(download);
    return download;
  }

  nsCOMPtr<nsIRDFService> mRDF;
  nsCOMPtr<nsIRDFDataSource> mStore;
  nsCOMPtr<nsIRDFDataSource> mDownloadsView;
  nsCOMPtr<nsIRDFDataSource> mUploadsView;
};

TEST_F(TransferDataSourceTest, EachViewNamesItself) {
  struct Case {
    nsIRDFDataSource* view;
    const char* uri;
  } const cases[] = {{mDownloadsView, "ov:rdf:peer:download-transfers"}, {mUploadsView, "ov:rdf:peer:upload-transfers"}};
  for (const Case& c : cases) {
    char* uri = nullptr;
    ASSERT_EQ(c.view->GetURI(&uri), NS_OK);
    EXPECT_STREQ(uri, c.uri);
    // GetURI hands over an allocated string that the caller has to free, unlike the borrowed text
    // of a literal.
    nsMemory::Free(uri);
    EXPECT_EQ(c.view->GetURI(nullptr), NS_ERROR_NULL_POINTER);
  }
}

// Gives the manager one download per status and expects the listed ones back in the order they
// were added. A completed download drops out, whereas DISPLAY_COMPLETED keeps its row.
TEST_F(TransferDataSourceTest, CancelledCancellingAndHiddenDownloadsAreNoChildren) {
  struct Case {
    PRUint32 status;
    bool listed;
  } const cases[] = {
      {ovIResourceDownloader::ONQUEUE, true},        {ovIResourceDownloader::STARTING, true},
      {ovIResourceDownloader::FINDINGSOURCES, true}, {ovIResourceDownloader::NOSOURCES, true},
      {ovIResourceDownloader::CONNECTING, true},     {ovIResourceDownloader::DOWNLOADING, true},
      {ovIResourceDownloader::SUSPENDING, true},     {ovIResourceDownloader::SUSPENDED, true},
      {ovIResourceDownloader::CANCELING, false},     {ovIResourceDownloader::CANCELED, false},
      {ovIResourceDownloader::DISPLAY_COMPLETED, true}, {ovIResourceDownloader::COMPLETED, false},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    nsCOMPtr<ovIResource> file = StoredFile(("status " + std::to_string(c.status)).c_str());
    Download(file, c.status);
    if (c.listed) expected.push_back(Id(file));
  }
  std::vector<std::string> listed;
  for (const nsCOMPtr<nsIRDFResource>& node : Children(mDownloadsView, "ov:rdf:peer-downloads-root")) {
    // Each child is the stored resource's node, with the resource behind it.
    nsCOMPtr<ovIResource> resource;
    ASSERT_EQ(node->GetDelegate("resource", NS_GET_IID(ovIResource), getter_AddRefs(resource)), NS_OK);
    EXPECT_EQ(Id(resource), Uri(node));
    listed.push_back(Uri(node));
  }
  EXPECT_EQ(listed, expected);
  // One listing asks the manager exactly once. The mask has every bit set except 0x100, 0x200 and
  // 0x800, three bits for the three statuses marked false above. Bit 0x400 stays set: it is
  // DISPLAY_COMPLETED, the value 1024 that State reports in a later test. This check has to come
  // before any further listing.
  EXPECT_EQ(sDoubles->downloads->mMasks, std::vector<PRUint32>{0xFFFFF4FFu});
  // The other root, or another arc of the root, is the store's: nothing.
  EXPECT_TRUE(Children(mDownloadsView, "ov:rdf:peer-uploads-root").empty());
  nsCOMPtr<nsISimpleEnumerator> other;
  ASSERT_EQ(mDownloadsView->GetTargets(Resource("ov:rdf:peer-downloads-root"), Resource(NC_NAMESPACE_URI "name"),
                                       PR_TRUE, getter_AddRefs(other)),
            NS_OK);
  EXPECT_TRUE(Nodes(other).empty());
}

TEST_F(TransferDataSourceTest, ADownloadsNumbersAndTextsAreComputedFromItsDownloader) {
  nsCOMPtr<ovIResource> file = StoredFile("holiday");
  nsCOMPtr<Downloader> download = Download(file, ovIResourceDownloader::DOWNLOADING);
  download->mPercent = 50;
  download->mDone = 1024;
  download->mTotal = 2048;
  download->mSpeed = 512;
  download->mTimeLeft = 5000;
  nsCOMPtr<nsIRDFResource> node = NodeOf(file);
  nsCOMPtr<ovIResourceDesc> desc;
  // The expected status text is fetched through the file's own description and adapter instead of
  // being written out here, so the test does not depend on the wording. It must not be empty, or
  // the comparison would prove little.
  ASSERT_EQ(file->GetResourceDesc(getter_AddRefs(desc)), NS_OK);
  nsCOMPtr<ovIResourceAdapter> adapter;
  ASSERT_EQ(desc->GetAdapter(getter_AddRefs(adapter)), NS_OK);
  nsCOMPtr<ovIFileAdapter> files = do_QueryInterface(adapter);
  ASSERT_TRUE(files);
  nsCString statusText;
  ASSERT_EQ(files->GetStatusText(ovIResourceDownloader::DOWNLOADING, PR_FALSE, statusText), NS_OK);
  ASSERT_FALSE(statusText.IsEmpty());
  const std::string id = Id(file);
  struct Case {
    const char* name;
    std::string value;
  } const cases[] = {
      {"Progress", "int 50"},
      {"State", "int 32"},
      {"Status", statusText.get()},
      {"ProgressText", "  1.0 KB of   2.0 KB, 512 B/sec (50%), 5 secs left"},
      {"Name", "Name:" + id},
      {"ViewUrl", "ViewUrl:" + id},
      {"IconUrl", "icon32:" + id},
      {"OriginalExtension", "txt"},  // stored: the store's answer
  };
  for (const Case& c : cases) EXPECT_EQ(Target(mDownloadsView, node, Property(c.name)), c.value) << c.name;
  // The numbers are read anew for every question.
  download->mPercent = 75;
  // The status changes on the same object, with no new listing and no notification. State must
  // still follow it, so a view may not cache the numbers.
  download->mStatus = ovIResourceDownloader::DISPLAY_COMPLETED;
  EXPECT_EQ(Target(mDownloadsView, node, Property("Progress")), "int 75");
  EXPECT_EQ(Target(mDownloadsView, node, Property("State")), "int 1024");
  // Unknown speed: the text without speed and time left.
  download->mSpeed = -1;
  const std::string text = Target(mDownloadsView, node, Property("ProgressText"));
  EXPECT_EQ(text.rfind("  1.0 KB of   2.0 KB, 50 (", 0), 0u) << text;
}

TEST_F(TransferDataSourceTest, FailuresOfTheComputedPropertiesAreTheTemplatesFailures) {
  nsCOMPtr<ovIResource> file = StoredFile("not downloaded");
  nsCOMPtr<nsIRDFResource> node = NodeOf(file);
  // No downloader for it: the manager's failure.
  EXPECT_EQ(Target(mDownloadsView, node, Property("Progress"), NS_ERROR_FAILURE), "<none>");
  // Both views use this one provider, so a single setting makes the property fail in each of them
  // with the very same code.
  sDoubles->provider->mFailure = NS_ERROR_FILE_NOT_FOUND;
  EXPECT_EQ(Target(mDownloadsView, node, Property("Name"), NS_ERROR_FILE_NOT_FOUND), "<none>");
  EXPECT_EQ(Target(mUploadsView, node, Property("IconUrl"), NS_ERROR_FILE_NOT_FOUND), "<none>");
  // A node with no stored resource behind it has no computed value.
  EXPECT_EQ(Target(mDownloadsView, Resource("urn:elsewhere"), Property("Progress")), "<none>");
}

TEST_F(TransferDataSourceTest, HasAssertionAnswersComputedPropertiesWhateverTheTargetAndNothingForFalse) {
  nsCOMPtr<ovIResource> file = StoredFile("asserted");
  nsCOMPtr<nsIRDFResource> node = NodeOf(file);
  nsCOMPtr<nsIRDFLiteral> anything;
  // Deliberately not the value of any property asked about: a computed property must be affirmed
  // without its target being compared.
  ASSERT_EQ(mRDF->GetLiteral(u"whatever", getter_AddRefs(anything)), NS_OK);
  nsCOMPtr<nsIRDFResource> plain = Resource("urn:plain");
  nsCOMPtr<nsIRDFResource> mark = Property("Mark");
  // Written straight to the store. Mark lies in the property namespace but is not computed, so the
  // views have to pass the question on to find it.
  ASSERT_EQ(mStore->Assert(plain, mark, anything, PR_TRUE), NS_OK);
  struct Case {
    nsIRDFDataSource* view;
    nsIRDFResource* source;
    const char* property;
    PRBool truth;
    PRBool expected;
  } const cases[] = {
      {mDownloadsView, node, "Progress", PR_TRUE, PR_TRUE},
      {mDownloadsView, plain, "Progress", PR_TRUE, PR_TRUE},
      {mDownloadsView, node, "State", PR_TRUE, PR_TRUE},
      // Forwarded: the store answers the truth value it is given.
      {mDownloadsView, node, "StrippedCommonName", PR_TRUE, PR_TRUE},
      {mUploadsView, node, "StrippedCommonName", PR_TRUE, PR_TRUE},
      {mUploadsView, node, "State", PR_TRUE, PR_TRUE},
      {mUploadsView, plain, "Name", PR_TRUE, PR_TRUE},
      {mDownloadsView, plain, "Mark", PR_TRUE, PR_TRUE},
      {mDownloadsView, node, "Progress", PR_FALSE, PR_FALSE},
      {mUploadsView, node, "Name", PR_FALSE, PR_FALSE},
      {mDownloadsView, plain, "Mark", PR_FALSE, PR_FALSE},
  };
  for (const Case& c : cases) {
    // Preset to the opposite of the expected answer, so a call that returns NS_OK without writing
    // its result is caught.
    PRBool has = !c.expected;
    EXPECT_EQ(c.view->HasAssertion(c.source, Property(c.property), anything, c.truth, &has), NS_OK);
    EXPECT_EQ(has, c.expected) << c.property << " truth " << c.truth << " on " << Uri(c.source);
  }
  // The store outlives this test, so the mark is taken back.
  ASSERT_EQ(mStore->Unassert(plain, mark, anything), NS_OK);
}

TEST_F(TransferDataSourceTest, PropertiesOutsideTheNamespaceAreTheStoresAnswers) {
  nsCOMPtr<ovIResource> file = StoredFile("outside");
  nsCOMPtr<nsIRDFResource> node = NodeOf(file);
  // Shares its local name with the computed Name and differs only in namespace. If the views
  // compared local names, the provider's "Name:" text would come back instead of "label".
  nsCOMPtr<nsIRDFResource> ncName = Resource(NC_NAMESPACE_URI "Name");
  nsCOMPtr<nsIRDFLiteral> label;
  ASSERT_EQ(mRDF->GetLiteral(u"label", getter_AddRefs(label)), NS_OK);
  // Written through one view and read through both below, which shows that an Assert on a view
  // ends up in the store they share.
  ASSERT_EQ(mDownloadsView->Assert(node, ncName, label, PR_TRUE), NS_OK);
  Download(file, ovIResourceDownloader::DOWNLOADING);
  for (nsIRDFDataSource* view : {mDownloadsView.get(), mUploadsView.get()}) {
    EXPECT_EQ(Target(view, node, ncName), "label");
    PRBool has = PR_FALSE;
    EXPECT_EQ(view->HasAssertion(node, ncName, label, PR_TRUE, &has), NS_OK);
    EXPECT_TRUE(has);
    EXPECT_EQ(Target(view, node, Resource(NC_NAMESPACE_URI "Progress")), "<none>");
  }
  ASSERT_EQ(mUploadsView->Unassert(node, ncName, label), NS_OK);
  EXPECT_EQ(Target(mDownloadsView, node, ncName), "<none>");
}

// One upload to two receivers gives two nodes. The first receiver has a Peer in the store and its
// node points there; the second has only an address, so a Peer is made up for it.
TEST_F(TransferDataSourceTest, EachUploadToEachPeerIsANodeAndStrangersGetAPlaceholderPeer) {
  nsCOMPtr<ovIResource> file = StoredFile("shared");
  nsCOMPtr<ovIResource> bob = sharetest::StoreContact("ovelandi:21", "bob@users.test", "established");
  nsCOMPtr<Uploader> upload = new Uploader(file);
  // The size belongs to the upload while sent bytes, speed, percent and time belong to each
  // receiver. The first node's text combines them: 1024 of 4096 bytes is 1.0 KB of 4.0 KB, at 25%.
  upload->mSize = 4096;
  nsCOMPtr<UploaderPeer> toBob = new UploaderPeer("bob@users.test", bob);
  toBob->mSent = 1024;
  toBob->mSpeed = 2048;
  toBob->mPercent = 25;
  // 90 minutes in milliseconds. The expected text is "1 hour left", so the remaining half hour is
  // not shown.
  toBob->mTimeLeft = 90 * 60 * 1000;
  nsCOMPtr<UploaderPeer> toZed = new UploaderPeer("zed@users.test", nullptr);
  toZed->mPercent = 60;
  upload->mPeers = {toBob, toZed};
  sDoubles->uploads->mUploads.push_back(upload);

  std::vector<nsCOMPtr<nsIRDFResource>> nodes = Children(mUploadsView, "ov:rdf:peer-uploads-root");
  ASSERT_EQ(nodes.size(), 2u);
  // Both nodes stand for the same file, so the file's id cannot serve as their URI; each needs one
  // of its own.
  EXPECT_NE(Uri(nodes[0]), Uri(nodes[1]));
  // Resource arcs to the uploaded file; Peer arcs to bob's node and a placeholder.
  for (const nsCOMPtr<nsIRDFResource>& node : nodes) {
    EXPECT_EQ(Target(mStore, node, Property("Resource")), "resource " + Id(file));
    EXPECT_EQ(Target(mUploadsView, node, Property("Resource")), "resource " + Id(file));
  }
  EXPECT_EQ(Target(mStore, nodes[0], Property("Peer")), "resource ovelandi:21");
  nsCOMPtr<nsIRDFResource> bobNode = NodeOf(bob);
  nsCOMPtr<nsIRDFNode> placeholderTarget;
  // Read from the store and not from the view: the arcs, the one to the placeholder included, are
  // really asserted there.
  ASSERT_EQ(mStore->GetTarget(nodes[1], Property("Peer"), PR_TRUE, getter_AddRefs(placeholderTarget)), NS_OK);
  nsCOMPtr<nsIRDFResource> placeholder = do_QueryInterface(placeholderTarget);
  ASSERT_TRUE(placeholder);
  nsCOMPtr<ovIResource> stranger;
  // The placeholder is a node with a resource object behind it, like a stored contact's. It is of
  // type Peer and carries the address as its CommonName, from which the StrippedCommonName below
  // keeps the part before the @: "zed".
  ASSERT_EQ(placeholder->GetDelegate("resource", NS_GET_IID(ovIResource), getter_AddRefs(stranger)), NS_OK);
  PRBool isPeer = PR_FALSE;
  ASSERT_EQ(stranger->IsOfType(nsCString("Peer"), &isPeer), NS_OK);
  EXPECT_TRUE(isPeer);
  EXPECT_EQ(sharetest::Property(stranger, "CommonName"), "zed@users.test");
  EXPECT_NE(Uri(placeholder), "ovelandi:21");

  struct Case {
    nsIRDFResource* node;
    const char* name;
    std::string value;
  } const cases[] = {
      {nodes[0], "Progress", "int 25"},
      {nodes[0], "ProgressText", "  1.0 KB of   4.0 KB,   2.0 KB/sec (25%), 1 hour left"},
      {nodes[1], "Progress", "int 60"},
      {nodes[1], "ProgressText", "0 B of   4.0 KB, 0 (%S%)"},
      {placeholder, "StrippedCommonName", "zed"},
      {bobNode, "StrippedCommonName", "bob"},
  };
  for (const Case& c : cases) EXPECT_EQ(Target(mUploadsView, c.node, Property(c.name)), c.value) << c.name;

  // bob's upload ends: its node has no value any more, and no failure.
  upload->mPeers = {toZed};
  EXPECT_EQ(Target(mUploadsView, nodes[0], Property("Progress")), "<none>");
  // The whole upload ends.
  sDoubles->uploads->mUploads.clear();
  EXPECT_EQ(Target(mUploadsView, nodes[1], Property("Progress")), "<none>");
}

// Nodes last only until the next listing. Code that keeps one beyond that finds its Peer and
// Resource arcs gone and gets no progress, even though the transfer itself goes on.
TEST_F(TransferDataSourceTest, ListingTheUploadsAgainRetractsTheNodesOfTheListingBefore) {
  nsCOMPtr<ovIResource> file = StoredFile("twice");
  nsCOMPtr<ovIResource> bob = sharetest::StoreContact("ovelandi:21", "bob@users.test", "established");
  nsCOMPtr<Uploader> upload = new Uploader(file);
  upload->mPeers = {new UploaderPeer("bob@users.test", bob), new UploaderPeer("yan@users.test", nullptr)};
  sDoubles->uploads->mUploads.push_back(upload);
  std::vector<nsCOMPtr<nsIRDFResource>> first = Children(mUploadsView, "ov:rdf:peer-uploads-root");
  std::vector<nsCOMPtr<nsIRDFResource>> second = Children(mUploadsView, "ov:rdf:peer-uploads-root");
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    // The transfers are unchanged, yet the second listing uses new URIs; a node is never
    // recognised by a URI remembered from before.
    EXPECT_NE(Uri(first[i]), Uri(second[i]));
    for (const char* arc : {"Peer", "Resource"}) {
      EXPECT_EQ(Target(mStore, first[i], Property(arc)), "<none>") << arc;
      EXPECT_NE(Target(mStore, second[i], Property(arc)), "<none>") << arc;
    }
    EXPECT_EQ(Target(mUploadsView, first[i], Property("Progress")), "<none>");
    EXPECT_EQ(Target(mUploadsView, second[i], Property("Progress")), "int 0");
  }
  // No uploads left: the next listing is empty and retracts the rest.
  sDoubles->uploads->mUploads.clear();
  // Retraction must not depend on there being new nodes to add: an empty listing still has to
  // remove the arcs of the one before.
  EXPECT_TRUE(Children(mUploadsView, "ov:rdf:peer-uploads-root").empty());
  for (const nsCOMPtr<nsIRDFResource>& node : second) EXPECT_EQ(Target(mStore, node, Property("Resource")), "<none>");
}

// The store's changes reach a view's observer through a proxy on the user
// interface's queue: never inside the call that made them.
TEST_F(TransferDataSourceTest, ObserversHearOfTheStoresChangesOnTheUserInterfacesQueue) {
  nsRefPtr<CountingObserver> observer = new CountingObserver();
  ASSERT_EQ(mDownloadsView->AddObserver(observer), NS_OK);
  nsCOMPtr<nsIRDFResource> source = Resource("urn:observed");
  nsCOMPtr<nsIRDFLiteral> value;
  ASSERT_EQ(mRDF->GetLiteral(u"v", getter_AddRefs(value)), NS_OK);
  // The change is made on the store, not on the view, and the observer still has to hear of it.
  // Asserting the same triple again changes nothing and must not count twice.
  ASSERT_EQ(mStore->Assert(source, Property("Mark"), value, PR_TRUE), NS_OK);
  ASSERT_EQ(mStore->Assert(source, Property("Mark"), value, PR_TRUE), NS_OK);  // nothing new
  // Still zero, because the queue has not been pumped since the Assert. A direct call to the
  // observer would already have raised the count.
  EXPECT_EQ(observer->mAsserts, 0);
  nsCOMPtr<nsIEventQueue> queue = ovtest::MainQueue();
  // The 60 seconds are only an upper limit against hanging; pumping stops as soon as the condition
  // holds.
  ASSERT_TRUE(ovtest::PumpQueueUntil(queue, [&] { return observer->mAsserts == 1; }, std::chrono::seconds(60)));
  // Retracted through the uploads view although the observer sits on the downloads view. Both
  // stand on one store, so the change must arrive all the same.
  ASSERT_EQ(mUploadsView->Unassert(source, Property("Mark"), value), NS_OK);
  ASSERT_TRUE(ovtest::PumpQueueUntil(queue, [&] { return observer->mUnasserts == 1; }, std::chrono::seconds(60)));
  EXPECT_TRUE(observer->mOnMain);

  // Removed through the view, the same proxy leaves the store.
  ASSERT_EQ(mDownloadsView->RemoveObserver(observer), NS_OK);
  ASSERT_EQ(mStore->Assert(source, Property("Mark"), value, PR_TRUE), NS_OK);
  nsRefPtr<CountingObserver> later = new CountingObserver();
  // The second observer serves as a marker. An event from the Assert above would have been queued
  // ahead of the one awaited here, so once this one has arrived, the unchanged counts of the first
  // observer mean it was truly removed and not merely that its events were still waiting.
  ASSERT_EQ(mUploadsView->AddObserver(later), NS_OK);
  ASSERT_EQ(mStore->Unassert(source, Property("Mark"), value), NS_OK);
  ASSERT_TRUE(ovtest::PumpQueueUntil(queue, [&] { return later->mUnasserts == 1; }, std::chrono::seconds(60)));
  EXPECT_EQ(observer->mAsserts, 1);
  EXPECT_EQ(observer->mUnasserts, 1);
  EXPECT_EQ(mUploadsView->RemoveObserver(later), NS_OK);
  // Removing an observer that is no longer registered is reported as an error, not ignored.
  EXPECT_EQ(mUploadsView->RemoveObserver(later), NS_ERROR_NOT_AVAILABLE);
}

}  // namespace
