// The RDF view over the real property cache and database service on a
// real SQLite file in a temporary profile: a stored File's values and its
// metadata's answer GetTarget straight from the cache; every other
// question goes to the platform's in-memory data source.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "DatabaseServiceFixture.h"
#include "core/src/ovCoreDataConstructors.h"
#include "database/src/ovDatabaseConstructors.h"
#include "database/src/ovDatabaseDataSource.h"
#include "database/src/ovRDFDataSource.h"
#include "nsComponentManagerUtils.h"
#include "nsIRDFDataSource.h"
#include "nsIRDFLiteral.h"
#include "nsIRDFObserver.h"
#include "nsIRDFService.h"
#include "nsISimpleEnumerator.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "ovIBasicTypeConverterService.h"
#include "ovIDatabaseDataSource.h"
#include "resource/src/ovResource.h"
#include "resource/src/ovResourceServices.h"

namespace {

// Each test starts with one File and its metadata object, both filled and persisted, and with
// mNode, the RDF node the data source gives for that File. SetUp builds from the bottom up: the
// open service, the data source over it, the shared ovResourceServices, then the view and the two
// resources. TearDown releases them before the base fixture shuts down. The tests assert
// statements and ask questions through mView, while changes to stored values go through mFile.
// Text and Targets turn the answers into strings that tables can compare.
class RDFDataSourceTest : public dbtest::DatabaseServiceTest {
 protected:
  static void SetUpTestSuite() {
    dbtest::DatabaseServiceTest::SetUpTestSuite();
    static const xmltest::ModuleRow kRows[] = {{21, ovSingleElementEnumeratorConstructor},
                                               {117, ovModuleConstruct<ovRDFDataSource, false>}};
    // The base suite's own set-up comes first, and these rows must be in place before any SetUp,
    // which creates the view by its contract ID.
    ASSERT_EQ(xmltest::RegisterModuleRows(kRows), NS_OK);
  }
  void SetUp() override {
    dbtest::DatabaseServiceTest::SetUp();
    ASSERT_EQ(OpenService(), NS_OK);
    // Made by calling its constructor directly, with no outer object, and only after OpenService
    // has succeeded.
    ASSERT_EQ(ovDatabaseDataSourceConstructor(nullptr, NS_GET_IID(ovIDatabaseDataSource), getter_AddRefs(mSource)),
              NS_OK);
    nsCOMPtr<ovIBasicTypeConverterService> converter = do_GetService(OV_BASICTYPECONVERTERSERVICE_CONTRACTID);
    ASSERT_TRUE(converter);
    // A static call, so what it sets outlives this fixture object. It comes before the first
    // ovResource::Create below, and TearDown takes it back with Clear so that the next test starts
    // from its own services.
    ovResourceServices::Set(converter, mGrammars->Manager(), mSource, mService, nullptr);
    mRDF = do_GetService(NS_RDFSERVICE_CONTRACTID);
    ASSERT_TRUE(mRDF);
    mView = xmltest::Create<nsIRDFDataSource>("@ovelandi/database/rdf-data-source;1");
    ASSERT_TRUE(mView);
    // A stored File with a name and a metadata value.
    ASSERT_EQ(ovResource::Create(nsCString("ovelandi:1#metadata"), mGrammars->MetadataType("File_Metadata"), nullptr,
                                 getter_AddRefs(mMetadata)),
              NS_OK);
    // The metadata object is made first because the File's Create takes it as an argument. It can
    // therefore name its subject only by id, and this must be the same id the File gets below.
    ASSERT_EQ(mMetadata->SetSubjectId(nsCString("ovelandi:1")), NS_OK);
    ASSERT_EQ(ovResource::Create(nsCString("ovelandi:1"), mGrammars->Type("File"), mMetadata, getter_AddRefs(mFile)),
              NS_OK);
    // The name is UTF-8 beyond ASCII, so a wrong conversion on the way to a UTF-16 literal and
    // back would show: 12 bytes here become 10 UTF-16 units, since each C3 A9 pair is one
    // character. The hex escapes end where they should because neither "s" nor "." is a hex digit.
    ASSERT_EQ(mFile->SetProperty(nsCString("Name"), nsCString("r\xC3\xA9sum\xC3\xA9.txt")), NS_OK);
    ASSERT_EQ(mMetadata->SetProperty(nsCString("ReceiveStatus"), nsCString("2048")), NS_OK);
    ASSERT_EQ(mSource->Persist(mFile), NS_OK);
    ASSERT_EQ(mSource->GetRDFResource(mFile, getter_AddRefs(mNode)), NS_OK);
    ASSERT_TRUE(mNode);
  }
  void TearDown() override {
    // The order matters: the node, the view and the resources go while the services are still set,
    // then the static state is cleared, then the last reference to the data source goes. The base
    // fixture's TearDown has to stay last, as the service beneath all of them is its own.
    mNode = nullptr;
    mView = nullptr;
    mFile = nullptr;
    mMetadata = nullptr;
    ovResourceServices::Clear();
    ovDatabaseDataSource::ClearCurrent();
    mSource = nullptr;
    dbtest::DatabaseServiceTest::TearDown();
  }
  nsCOMPtr<nsIRDFResource> Resource(const std::string& aURI) {
    nsCOMPtr<nsIRDFResource> resource;
    // EXPECT and not ASSERT, because a fatal gtest assertion can only stand in a function
    // returning void. After a failure the caller gets whatever the call left, which may be null.
    EXPECT_EQ(mRDF->GetResource(nsCString(aURI.c_str()), getter_AddRefs(resource)), NS_OK) << aURI;
    return resource;
  }
  nsCOMPtr<nsIRDFLiteral> Literal(const std::string& aText) {
    nsCOMPtr<nsIRDFLiteral> literal;
    // The converted string is a temporary that lives until the end of this full expression, so the
    // pointer from get() is valid for the call but could not be kept past it.
    EXPECT_EQ(mRDF->GetLiteral(NS_ConvertUTF8toUTF16(nsCString(aText.c_str())).get(), getter_AddRefs(literal)), NS_OK);
    return literal;
  }

 public:
  // Public way in for RecordingObserver, which does not derive from the fixture and so cannot
  // reach the protected Text.
  static std::string TextOf(nsIRDFNode* aNode) { return Text(aNode); }

 protected:
  // The target's text: a literal's as UTF-8, a resource's URI, "<none>".
  static std::string Text(nsIRDFNode* aNode) {
    if (!aNode) return "<none>";
    if (nsCOMPtr<nsIRDFLiteral> literal = do_QueryInterface(aNode)) {
      const PRUnichar* text = nullptr;
      literal->GetValueConst(&text);
      // GetValueConst only lends the literal's buffer and nsDependentString wraps it without
      // copying. The text is copied into the returned string while the literal is still held.
      return NS_ConvertUTF16toUTF8(nsDependentString(text)).get();
    }
    nsCOMPtr<nsIRDFResource> resource = do_QueryInterface(aNode);
    nsCString uri;
    if (resource) resource->GetValueUTF8(uri);
    // The prefix keeps a resource apart from a literal with the same text: "resource urn:other"
    // against "urn:other". A node that is neither gives the prefix with nothing after it.
    return std::string("resource ") + uri.get();
  }
  // Every target GetTargets answers, in order.
  std::vector<std::string> Targets(nsIRDFResource* aSource, nsIRDFResource* aProperty) {
    nsCOMPtr<nsISimpleEnumerator> targets;
    // Success is expected even where GetTarget fails for the same question: having no targets is
    // an empty list here, not an error. A null enumerator and an empty one both come back as an
    // empty vector.
    EXPECT_EQ(mView->GetTargets(aSource, aProperty, PR_TRUE, getter_AddRefs(targets)), NS_OK);
    std::vector<std::string> out;
    PRBool more = PR_FALSE;
    while (targets && NS_SUCCEEDED(targets->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      targets->GetNext(getter_AddRefs(next));
      nsCOMPtr<nsIRDFNode> node = do_QueryInterface(next);
      out.push_back(Text(node));
    }
    return out;
  }

  nsCOMPtr<ovIDatabaseDataSource> mSource;
  nsCOMPtr<nsIRDFService> mRDF;
  nsCOMPtr<nsIRDFDataSource> mView;
  nsCOMPtr<ovIResource> mFile;
  nsCOMPtr<ovIResource> mMetadata;
  nsCOMPtr<nsIRDFResource> mNode;
};

// Held as std::string so that adding a name with + builds a full property URI.
const std::string kProperty = OV_RDF_PROPERTY_NS;
const std::string kMetadata = OV_RDF_METADATA_NS;

TEST_F(RDFDataSourceTest, TargetsOfStoredResourcesComeFromTheCache) {
  // The user interface's own statements, about the resource and another.
  nsCOMPtr<nsIRDFResource> other = Resource("urn:other");
  const std::string label = "http://example.org/ui#label";
  ASSERT_EQ(mView->Assert(mNode, Resource(label), Literal("shown"), PR_TRUE), NS_OK);
  // Uses the stored properties' namespace on a resource that is not stored. It shows that the
  // namespace alone does not send a question to the cache: the source has to be a stored resource
  // too.
  ASSERT_EQ(mView->Assert(other, Resource(kProperty + "Name"), Literal("asserted"), PR_TRUE), NS_OK);
  ASSERT_EQ(mView->Assert(other, Resource(label), Literal("one"), PR_TRUE), NS_OK);
  ASSERT_EQ(mView->Assert(other, Resource(label), Literal("two"), PR_TRUE), NS_OK);

  // Each row gives GetTarget's result code and text, then GetTargets' whole list. The same
  // property can end differently by source: "urn:plain" is NS_ERROR_UNEXPECTED for the stored
  // File, whose property must have a "#" to be sorted by namespace, but a plain NS_RDF_NO_VALUE
  // for the other resource. With several targets GetTarget gives the first one asserted, "one",
  // and GetTargets gives both in the order of assertion. The source pointers are not owned; mNode
  // and other keep them alive.
  const struct {
    const char* name;
    nsIRDFResource* source;
    std::string property;
    nsresult rv;
    std::string target;
    std::vector<std::string> targets;
  } cases[] = {
      {"a value of the resource",
       mNode,
       kProperty + "Name",
       NS_OK,
       "r\xC3\xA9sum\xC3\xA9.txt",
       {"r\xC3\xA9sum\xC3\xA9.txt"}},
      {"no value: an empty literal", mNode, kProperty + "Description", NS_OK, "", {""}},
      {"a value of the metadata", mNode, kMetadata + "ReceiveStatus", NS_OK, "2048", {"2048"}},
      {"another namespace: the in-memory statements", mNode, label, NS_OK, "shown", {"shown"}},
      {"no such statement", mNode, "http://example.org/ui#none", NS_RDF_NO_VALUE, "<none>", {}},
      {"no \"#\" in the property", mNode, "urn:plain", NS_ERROR_UNEXPECTED, "<none>", {}},
      {"another resource, property namespace", other, kProperty + "Name", NS_OK, "asserted", {"asserted"}},
      {"another resource, no \"#\"", other, "urn:plain", NS_RDF_NO_VALUE, "<none>", {}},
      {"another resource, several targets", other, label, NS_OK, "one", {"one", "two"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nsCOMPtr<nsIRDFResource> property = Resource(c.property);
    nsCOMPtr<nsIRDFNode> target;
    EXPECT_EQ(mView->GetTarget(c.source, property, PR_TRUE, getter_AddRefs(target)), c.rv);
    EXPECT_EQ(Text(target), c.target);
    EXPECT_EQ(Targets(c.source, property), c.targets);
  }

  // A change of the value shows at the next question; the truth value is
  // not consulted.
  ASSERT_EQ(mFile->SetProperty(nsCString("Name"), nsCString("renamed")), NS_OK);
  nsCOMPtr<nsIRDFNode> target;
  ASSERT_EQ(mView->GetTarget(mNode, Resource(kProperty + "Name"), PR_FALSE, getter_AddRefs(target)), NS_OK);
  EXPECT_EQ(Text(target), "renamed");
  // No Persist follows the SetProperty above, so the new name must have reached the database
  // through the set itself.
  EXPECT_EQ(Cli("SELECT Name FROM _Resource WHERE Id='ovelandi:1';"), "renamed\n");
}

TEST_F(RDFDataSourceTest, OperationsForwardedAnsweredOrRefused) {
  nsCOMPtr<nsIRDFResource> other = Resource("urn:other");
  nsCOMPtr<nsIRDFResource> label = Resource("http://example.org/ui#label");
  ASSERT_EQ(mView->Assert(other, label, Literal("x"), PR_TRUE), NS_OK);
  nsCOMPtr<nsIRDFResource> source;
  EXPECT_EQ(mView->GetSource(label, Literal("x"), PR_TRUE, getter_AddRefs(source)), NS_OK);
  EXPECT_EQ(Text(source), "resource urn:other");
  PRBool has = PR_FALSE;
  EXPECT_EQ(mView->HasArcOut(other, label, &has), NS_OK);
  EXPECT_TRUE(has);
  ASSERT_EQ(mView->Unassert(other, label, Literal("x")), NS_OK);
  // The flag is still true from the question before, so a call that left it untouched would fail
  // the next check.
  EXPECT_EQ(mView->HasArcOut(other, label, &has), NS_OK);
  EXPECT_FALSE(has);
  // HasAssertion answers the truth value it is given.
  for (PRBool truth : {PR_TRUE, PR_FALSE}) {
    // This literal was never asserted, so the answer cannot come from a statement. The flag is
    // false before the first round and has to change in both, which shows that it is really
    // written.
    EXPECT_EQ(mView->HasAssertion(other, label, Literal("never"), truth, &has), NS_OK);
    EXPECT_EQ(has, truth);
  }
  EXPECT_EQ(mView->Change(other, label, nullptr, nullptr), NS_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(mView->Move(other, other, label, nullptr), NS_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(mView->AddObserver(nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(mView->RemoveObserver(nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(mView->BeginUpdateBatch(), NS_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(mView->EndUpdateBatch(), NS_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(mView->DoCommand(nullptr, label, nullptr), NS_ERROR_NOT_IMPLEMENTED);
}

TEST_F(RDFDataSourceTest, TheRDFResourceOfAResourceIsNamedByItsId) {
  const char* value = nullptr;
  // GetValueConst lends the node's own string, while GetValue allocates a copy that the caller
  // must free with nsMemory::Free. The check that the two differ compares addresses, not text.
  ASSERT_EQ(mNode->GetValueConst(&value), NS_OK);
  EXPECT_STREQ(value, "ovelandi:1");
  char* copy = nullptr;
  ASSERT_EQ(mNode->GetValue(&copy), NS_OK);
  EXPECT_STREQ(copy, "ovelandi:1");
  EXPECT_NE(copy, value);
  nsMemory::Free(copy);
  // Init reports success but does not rename the node, as the next question shows.
  ASSERT_EQ(mNode->Init("urn:ignored"), NS_OK);
  nsCString utf8;
  ASSERT_EQ(mNode->GetValueUTF8(utf8), NS_OK);
  EXPECT_STREQ(utf8.get(), "ovelandi:1");

  const struct {
    const char* text;
    bool equal;
  } strings[] = {{"ovelandi:1", true}, {"ovelandi:10", false}, {"", false}, {"ovelandi:1#metadata", false}};
  for (const auto& c : strings) {
    // Starts as the opposite of the expected answer, so that a call that never writes it fails.
    // The strings include longer ones that begin with the id, such as "ovelandi:10", which a
    // comparison of prefixes would take for equal.
    PRBool equal = !c.equal;
    EXPECT_EQ(mNode->EqualsString(c.text, &equal), NS_OK) << c.text;
    EXPECT_EQ(bool(equal), c.equal) << c.text;
  }
  // Nodes compare by value; a literal is no resource.
  nsCOMPtr<nsIRDFResource> again;
  ASSERT_EQ(mSource->GetRDFResource(mFile, getter_AddRefs(again)), NS_OK);
  PRBool equal = PR_FALSE;
  EXPECT_EQ(mNode->EqualsNode(again, &equal), NS_OK);
  EXPECT_TRUE(equal);
  EXPECT_EQ(mNode->EqualsNode(Resource("ovelandi:1"), &equal), NS_OK);
  EXPECT_TRUE(equal);
  EXPECT_EQ(mNode->EqualsNode(Resource("ovelandi:2"), &equal), NS_OK);
  EXPECT_FALSE(equal);
  // The literal has exactly the node's text, and the call still fails instead of answering false.
  EXPECT_TRUE(NS_FAILED(mNode->EqualsNode(Literal("ovelandi:1"), &equal)));

  nsCOMPtr<ovIResource> delegate;
  ASSERT_EQ(mNode->GetDelegate("resource", NS_GET_IID(ovIResource), getter_AddRefs(delegate)), NS_OK);
  // The delegate is the very object the node was made from, not another one with the same id.
  EXPECT_EQ(delegate.get(), mFile.get());
  EXPECT_EQ(mNode->GetDelegate("other", NS_GET_IID(ovIResource), getter_AddRefs(delegate)), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(mNode->ReleaseDelegate("resource"), NS_OK);
  // A resource of the platform has no delegate: the view forwards for it.
  EXPECT_EQ(Resource("ovelandi:1")->GetDelegate("resource", NS_GET_IID(ovIResource), getter_AddRefs(delegate)),
            NS_ERROR_NOT_AVAILABLE);
}

// A node the RDF service made for a stored resource's id answers as the
// resource's own node; other ids and URIs stay the in-memory source's.
TEST_F(RDFDataSourceTest, ANodeByURIAnswersForTheStoredResourceOfThatId) {
  ASSERT_EQ(mView->Assert(Resource("ovelandi:999"), Resource(kProperty + "Name"), Literal("ui"), PR_TRUE), NS_OK);
  // The id has to be the whole URI and has to be stored: "urn:ovelandi:1" merely contains a stored
  // id, and "ovelandi:998" looks like one but has neither a stored resource nor a statement.
  const struct {
    const char* uri;
    std::string property;
    nsresult rv;
    std::string target;
  } cases[] = {
      {"ovelandi:1", kProperty + "Name", NS_OK, "r\xC3\xA9sum\xC3\xA9.txt"},
      {"ovelandi:1", kMetadata + "ReceiveStatus", NS_OK, "2048"},
      {"ovelandi:999", kProperty + "Name", NS_OK, "ui"},
      {"ovelandi:998", kProperty + "Name", NS_RDF_NO_VALUE, "<none>"},
      {"urn:ovelandi:1", kProperty + "Name", NS_RDF_NO_VALUE, "<none>"},
  };
  for (const auto& c : cases) {
    nsCOMPtr<nsIRDFNode> target;
    EXPECT_EQ(mView->GetTarget(Resource(c.uri), Resource(c.property), PR_TRUE, getter_AddRefs(target)), c.rv) << c.uri;
    EXPECT_EQ(Text(target), c.target) << c.uri;
  }
  ASSERT_EQ(mView->Unassert(Resource("ovelandi:999"), Resource(kProperty + "Name"), Literal("ui")), NS_OK);
}

// Counts what it is told, on the thread that changed the statements.
class RecordingObserver final : public nsIRDFObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnAssert(nsIRDFDataSource*, nsIRDFResource*, nsIRDFResource*, nsIRDFNode* aTarget) override {
    // The sign tells what happened and the text says to which target, so one vector keeps both
    // kinds in the order they came: "+a" then "-a".
    mSeen.push_back("+" + RDFDataSourceTest::TextOf(aTarget));
    return NS_OK;
  }
  NS_IMETHOD OnUnassert(nsIRDFDataSource*, nsIRDFResource*, nsIRDFResource*, nsIRDFNode* aTarget) override {
    mSeen.push_back("-" + RDFDataSourceTest::TextOf(aTarget));
    return NS_OK;
  }
  // Changes and moves are accepted without being recorded; the view itself refuses Change and
  // Move.
  NS_IMETHOD OnChange(nsIRDFDataSource*, nsIRDFResource*, nsIRDFResource*, nsIRDFNode*, nsIRDFNode*) override {
    return NS_OK;
  }
  NS_IMETHOD OnMove(nsIRDFDataSource*, nsIRDFResource*, nsIRDFResource*, nsIRDFResource*, nsIRDFNode*) override {
    return NS_OK;
  }
  NS_IMETHOD OnBeginUpdateBatch(nsIRDFDataSource*) override { return NS_OK; }
  NS_IMETHOD OnEndUpdateBatch(nsIRDFDataSource*) override { return NS_OK; }
  std::vector<std::string> mSeen;

 private:
  // Private, so that only Release can destroy an observer; one on the stack would not compile.
  ~RecordingObserver() = default;
};
NS_IMPL_ISUPPORTS(RecordingObserver, nsIRDFObserver)

TEST_F(RDFDataSourceTest, ObserversHearOfStatementsThatCameOrWentOnly) {
  nsRefPtr<RecordingObserver> observer = new RecordingObserver();
  ASSERT_EQ(mView->AddObserver(observer), NS_OK);
  ASSERT_EQ(mView->AddObserver(observer), NS_OK);  // told once all the same
  nsCOMPtr<nsIRDFResource> other = Resource("urn:observed");
  nsCOMPtr<nsIRDFResource> label = Resource("http://example.org/ui#label");
  ASSERT_EQ(mView->Assert(other, label, Literal("a"), PR_TRUE), NS_OK);
  // Repeating a statement that exists, and below it removing one that does not, both succeed but
  // change nothing, so neither may notify.
  ASSERT_EQ(mView->Assert(other, label, Literal("a"), PR_TRUE), NS_OK);
  ASSERT_EQ(mView->Unassert(other, label, Literal("never")), NS_OK);
  ASSERT_EQ(mView->Unassert(other, label, Literal("a")), NS_OK);
  ASSERT_EQ(mView->RemoveObserver(observer), NS_OK);
  // One removal undid both additions: an observer is held once however often it was added, and
  // removing it again is an error.
  EXPECT_EQ(mView->RemoveObserver(observer), NS_ERROR_NOT_AVAILABLE);
  ASSERT_EQ(mView->Assert(other, label, Literal("b"), PR_TRUE), NS_OK);
  ASSERT_EQ(mView->Unassert(other, label, Literal("b")), NS_OK);
  // Of the six changes two are recorded. The repeated "a" and the missing "never" changed nothing,
  // and both changes of "b" came after the observer had been removed.
  EXPECT_EQ(observer->mSeen, (std::vector<std::string>{"+a", "-a"}));
}

// Observers come and go on another thread while statements change: every
// notification reaches a live observer, and the last one added is told.
TEST_F(RDFDataSourceTest, ObserversComingAndGoingOnAnotherThreadWhileStatementsChange) {
  nsRefPtr<RecordingObserver> steady = new RecordingObserver();
  ASSERT_EQ(mView->AddObserver(steady), NS_OK);
  std::atomic<bool> stop{false};
  nsCOMPtr<nsIRDFDataSource> view = mView;
  std::thread churn([&] {
    while (!stop) {
      // A new observer in each round, let go right after its removal, so that a notification
      // running on the other thread can meet one at any point of its short life.
      nsRefPtr<RecordingObserver> passing = new RecordingObserver();
      view->AddObserver(passing);
      view->RemoveObserver(passing);
    }
  });
  nsCOMPtr<nsIRDFResource> other = Resource("urn:churn");
  nsCOMPtr<nsIRDFResource> label = Resource("http://example.org/ui#label");
  constexpr int kRounds = 2000;
  for (int i = 0; i < kRounds; ++i) {
    // Each round ends with the statement gone, so the next Assert adds it anew and is reported
    // again.
    ASSERT_EQ(mView->Assert(other, label, Literal("x"), PR_TRUE), NS_OK);
    ASSERT_EQ(mView->Unassert(other, label, Literal("x")), NS_OK);
  }
  stop = true;
  churn.join();
  // Two notifications a round, 4000 for 2000 rounds: the observer that stayed missed none and
  // heard none twice while the list changed around it.
  EXPECT_EQ(steady->mSeen.size(), size_t(2 * kRounds));
  EXPECT_EQ(mView->RemoveObserver(steady), NS_OK);
}

}  // namespace
