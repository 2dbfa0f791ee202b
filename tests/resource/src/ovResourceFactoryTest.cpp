// The resource factory and its two adapters over the real property cache,
// type converter, id generator, XML documents and the application's
// grammars; the database service is a registry double that counts ids as
// the real one's counter does, the user's credentials a double with or
// without an alternative name.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ResourceServiceDoubles.h"
#include "ResourceTestSupport.h"
#include "XmlTestSupport.h"
#include "core/src/ovCoreValueConstructors.h"
#include "database/src/ovDatabaseConstructors.h"
#include "database/src/ovDatabaseDataSource.h"
#include "nsComponentManagerUtils.h"
#include "nsIChannel.h"
#include "nsIObserver.h"
#include "nsISimpleEnumerator.h"
#include "nsIVariant.h"
#include "nsServiceManagerUtils.h"
#include "ovIBasicTypeConverterService.h"
#include "ovIDateTime.h"
#include "ovIResourceAdapter.h"
#include "ovIResourceFactory.h"
#include "ovIResourceList.h"
#include "ovIResourceQuery.h"
#include "ovIResourceValueEditor.h"
#include "ovIResourceValueList.h"
#include "ovIStringOutputStream.h"
#include "ovIThreadsafeVariant.h"
#include "ovIXmlChildList.h"
#include "ovIXmlDocument.h"
#include "prtime.h"
#include "resource/src/ovResourceConstructors.h"
#include "resource/src/ovResourceFactory.h"
#include "resource/src/ovResourceServices.h"
#include "xml/base/src/ovSchemaTypeIndex.h"

namespace {

using restest::Str;

// One number after the prefix is a local id, three are a global one. The given id ovelandi:7:8:9
// used further down matches the second pattern and not the first.
const std::regex kLocalId("^ovelandi:[0-9]+$");
const std::regex kGlobalId("^ovelandi:[0-9]+:[0-9]+:[0-9]+$");

// State has two lifetimes. The directories, the description manager, the converter and the doubles
// are static and serve the whole suite; the store, the data source and the factory are made anew
// for each case. A case that changes a static one has to count on SetUp to put it back.
class ResourceFactoryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(restest::RegisterResourceRows(), NS_OK);
    // The date, lexer, id generator and adapter components must be registered before a case
    // creates a resource, since creating one may reach them by contract id.
    static const xmltest::ModuleRow kRows[] = {{10, ovDateTimeConstructor},
                                               {15, ovLexicalAnalyzerConstructor},
                                               {103, ovResourceAdapterConstructor},
                                               {106, ovResourceIdGeneratorConstructor},
                                               {108, ovResourceListAdapterConstructor}};
    ASSERT_EQ(xmltest::RegisterModuleRows(kRows), NS_OK);
    // One extension directory beside the application's, for the Note type written next.
    sDirs = new restest::Directories(1);
    // A described root outside the Resource chain: no adapter anywhere.
    sDirs->Write(1, "Note.rng",
                 restest::ResourceGrammar("<d:Title>Note</d:Title><start><element name=\"Note\">"
                                          "<element name=\"Id\"><data type=\"string\"/></element>"
                                          "<optional><element name=\"Created\"><data type=\"dateTime\"/></element>"
                                          "</optional><optional><element name=\"Body\"><data type=\"string\"/>"
                                          "</element></optional></element></start>"));
    // The Note grammar is already written at this point; a manager made earlier would not describe
    // it.
    ASSERT_EQ(sDirs->NewManager(sManager), NS_OK);
    // The registry double is registered as the database service and is also handed to the factory
    // in SetUp, so both ways lead to the same table of live objects. The cast picks the interface
    // it is registered under.
    sService = new restest::RegistryService();
    ASSERT_EQ(restest::RegisterDouble(OV_DATABASESERVICE_CONTRACTID, static_cast<ovIDatabaseService*>(sService)),
              NS_OK);
    // Kept as the concrete class so that cases can set the alternative name, which decides whether
    // new resources have an owner.
    sCredentials = new restest::FakeCredentials();
    ASSERT_EQ(restest::RegisterDouble(OV_USERCREDENTIALS_CONTRACTID, static_cast<ovIUserCredentials*>(sCredentials)),
              NS_OK);
    sPeers = new restest::FakePeerAdapter();
    ASSERT_EQ(restest::RegisterDouble(OV_PEERADAPTER_CONTRACTID, static_cast<ovIPeerAdapter*>(sPeers)), NS_OK);
    sConverter = do_GetService(OV_BASICTYPECONVERTERSERVICE_CONTRACTID);
    ASSERT_TRUE(sConverter);
  }
  // The static pointers are cleared here and not left to their destructors, which would run only
  // at process exit, after XPCOM may be gone. The directories are deleted last, after the manager
  // made from them is released.
  static void TearDownTestSuite() {
    sConverter = nullptr;
    sPeers = nullptr;
    sCredentials = nullptr;
    sService = nullptr;
    sManager = nullptr;
    delete sDirs;
  }
  void SetUp() override {
    // The credentials are shared by the suite, so a name set by one case is cleared before the
    // next.
    sCredentials->mAltName.clear();
    mStore = new restest::EmptyStore();
    // The store is in place before the data source is made, and TearDown takes it out only after
    // the current data source has been cleared.
    OV_SetDatabaseStore(mStore);
    ASSERT_EQ(ovDatabaseDataSourceConstructor(nullptr, NS_GET_IID(ovIDatabaseDataSource), getter_AddRefs(mSource)),
              NS_OK);
    // Two pointers to one object: the concrete class gives access to InitWith, and the interface
    // is what the cases use. Both have to be dropped for the factory to go away.
    mImpl = new ovResourceFactory();
    mFactory = mImpl;
    // The factory is given its collaborators directly, so each case runs with the manager and the
    // doubles made above.
    ASSERT_EQ(mImpl->InitWith(sConverter, sManager, mSource, static_cast<ovIDatabaseService*>(sService)), NS_OK);
  }
  void TearDown() override {
    // Checked for every case: whatever the store double counts as a fault fails the case that
    // caused it, even if the case itself looks at something else.
    EXPECT_EQ(mStore->mFaults, 0);
    mFactory = nullptr;
    mImpl = nullptr;
    // Clears the process-wide services, so that the next case does not find what this one left.
    ovResourceServices::Clear();
    ovDatabaseDataSource::ClearCurrent();
    OV_SetDatabaseStore(nullptr);
    mSource = nullptr;
  }

  static nsCOMPtr<ovIResourceDesc> Desc(const char* aType) { return restest::Desc(sManager, aType); }
  // The expectations do not end the case, so a failure comes back as null; callers that go on to
  // use the resource assert on it first.
  nsCOMPtr<ovIResource> Create(const char* aType) {
    nsCOMPtr<ovIResource> resource;
    nsCOMPtr<ovIResourceDesc> desc = Desc(aType);
    EXPECT_TRUE(desc) << aType;
    EXPECT_EQ(mFactory->CreateResource(desc, getter_AddRefs(resource)), NS_OK) << aType;
    return resource;
  }
  // The object's own id, which is not read from the property called Id. Several cases compare the
  // two, because they have to agree.
  static std::string Id(ovIResource* aResource) {
    nsCString id;
    EXPECT_EQ(aResource->GetId(id), NS_OK);
    return Str(id);
  }
  // Expects success also for a property that is not set: that reads as an empty string. Use Has to
  // tell unset from empty.
  static std::string Property(ovIResource* aResource, const char* aName) {
    nsCString value;
    EXPECT_EQ(aResource->GetProperty(nsCString(aName), value), NS_OK) << aName;
    return Str(value);
  }
  static bool Has(ovIResource* aResource, const char* aName) {
    PRBool has = PR_FALSE;
    EXPECT_EQ(aResource->HasProperty(nsCString(aName), &has), NS_OK);
    return has;
  }
  // Keeps the order of the list, which the round trip relies on. Without a list or a count the
  // result is empty.
  static std::vector<std::string> Values(ovIResource* aResource, const char* aName) {
    nsCOMPtr<ovIResourceValueList> list;
    EXPECT_EQ(aResource->GetPropertyValues(nsCString(aName), getter_AddRefs(list)), NS_OK);
    std::vector<std::string> out;
    PRUint32 count = 0;
    if (!list || NS_FAILED(list->GetCount(&count))) return out;
    for (PRUint32 i = 0; i < count; ++i) {
      nsCString value;
      list->GetValue(i, value);
      out.push_back(Str(value));
    }
    return out;
  }
  // The assertions return from this helper only, so a failure is recorded but the calling case
  // carries on.
  static void AddValues(ovIResource* aResource, const char* aName, const std::vector<std::string>& aValues) {
    nsCOMPtr<ovIResourceValueEditor> editor;
    ASSERT_EQ(aResource->GetPropertyEditor(nsCString(aName), getter_AddRefs(editor)), NS_OK);
    for (const auto& value : aValues) ASSERT_EQ(editor->AddValue(nsCString(value.c_str())), NS_OK);
  }
  // Takes every child from the enumerator. An object that is no ovIResource would be added as
  // null, so the number of children stays right.
  static std::vector<nsCOMPtr<ovIResource>> Children(ovIResource* aResource) {
    std::vector<nsCOMPtr<ovIResource>> out;
    nsCOMPtr<nsISimpleEnumerator> all;
    EXPECT_EQ(aResource->GetAllChildren(getter_AddRefs(all)), NS_OK);
    PRBool more = PR_FALSE;
    while (all && NS_SUCCEEDED(all->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      all->GetNext(getter_AddRefs(next));
      out.push_back(do_QueryInterface(next));
    }
    return out;
  }
  std::string Text(ovIXmlDocument* aDocument) {
    nsCString text;
    EXPECT_EQ(aDocument->ToString(text), NS_OK);
    return Str(text);
  }
  nsCOMPtr<ovIXmlDocument> ToXml(ovIResource* aResource) {
    nsCOMPtr<ovIXmlDocument> document;
    EXPECT_EQ(mFactory->ToXml(aResource, getter_AddRefs(document)), NS_OK);
    return document;
  }
  // Expects the text to be accepted as a document, so a value that is wrong for its type has to be
  // turned down later, when the document is loaded into a resource.
  static nsCOMPtr<ovIXmlDocument> Parse(const std::string& aText) {
    nsCOMPtr<ovIXmlDocument> document = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID);
    EXPECT_TRUE(document);
    if (document) {
      EXPECT_EQ(document->ParseString(nsCString(aText.c_str())), NS_OK) << aText;
    }
    return document;
  }
  // Makes an empty document for an element given by namespace and name. Its values are added with
  // SetText afterwards.
  static nsCOMPtr<ovIXmlDocument> NewDocument(const char* aNamespace, const char* aName) {
    nsCOMPtr<ovIXmlDocument> document = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID);
    EXPECT_TRUE(document);
    EXPECT_EQ(document->Init(nsCString(aNamespace), nsCString(aName)), NS_OK) << aName;
    return document;
  }
  // Every value goes in as a UTF-8 string inside a variant, numbers included, as with
  // ReceiveStatus below.
  static void SetText(ovIXmlDocument* aDocument, const char* aName, const char* aValue) {
    nsCOMPtr<nsIWritableVariant> value = do_CreateInstance(OV_THREADSAFEVARIANT_CONTRACTID);
    ASSERT_TRUE(value);
    ASSERT_EQ(value->SetAsAUTF8String(nsCString(aValue)), NS_OK);
    ASSERT_EQ(aDocument->SetProperty(nsCString(aName), value), NS_OK) << aName;
  }

  static restest::Directories* sDirs;
  static nsCOMPtr<ovIResourceDescManager> sManager;
  static nsCOMPtr<restest::RegistryService> sService;
  static nsCOMPtr<restest::FakeCredentials> sCredentials;
  static nsCOMPtr<restest::FakePeerAdapter> sPeers;
  static nsCOMPtr<ovIBasicTypeConverterService> sConverter;
  nsCOMPtr<restest::EmptyStore> mStore;
  nsCOMPtr<ovIDatabaseDataSource> mSource;
  nsCOMPtr<ovResourceFactory> mImpl;
  nsCOMPtr<ovIResourceFactory> mFactory;
};

// Static members need a definition outside the class. The smart pointers start as null and are
// filled in SetUpTestSuite.
restest::Directories* ResourceFactoryTest::sDirs = nullptr;
nsCOMPtr<ovIResourceDescManager> ResourceFactoryTest::sManager;
nsCOMPtr<restest::RegistryService> ResourceFactoryTest::sService;
nsCOMPtr<restest::FakeCredentials> ResourceFactoryTest::sCredentials;
nsCOMPtr<restest::FakePeerAdapter> ResourceFactoryTest::sPeers;
nsCOMPtr<ovIBasicTypeConverterService> ResourceFactoryTest::sConverter;

TEST_F(ResourceFactoryTest, NewResourcesGetIdCreatedVersionOwnerAndMetadata) {
  // localId says which of the two id patterns applies, and list whether the object must also
  // answer to the list interface.
  struct Case {
    const char* type;
    bool localId;
    const char* altName;  // "" : no user certificate
    bool list;
  };
  // Peer is the one type here with a local id. File appears with and without an owner to show that
  // the owner depends on the credentials and not on the type.
  const Case kCases[] = {{"Peer", true, "", false},
                         {"File", false, "", false},
                         {"File", false, "ovelandi:42", false},
                         {"FileList", false, "ovelandi:42", true},
                         {"Message", false, "", false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.type) + " owner " + c.altName);
    // Has to be set before the resource is created, since the owner is filled in during creation.
    sCredentials->mAltName = c.altName;
    // Creation is bracketed by two clock readings, so Created can be checked without knowing its
    // exact value.
    const PRTime before = PR_Now();
    nsCOMPtr<ovIResource> resource = Create(c.type);
    const PRTime after = PR_Now();
    ASSERT_TRUE(resource);
    const std::string id = Id(resource);
    EXPECT_TRUE(std::regex_match(id, c.localId ? kLocalId : kGlobalId)) << id;
    EXPECT_EQ(Property(resource, "Id"), id);
    nsCOMPtr<ovIDateTime> created;
    ASSERT_EQ(resource->GetDateTimeProperty(nsCString("Created"), getter_AddRefs(created)), NS_OK);
    PRTime time = 0;
    ASSERT_EQ(created->GetTime(&time), NS_OK);
    // The text form may keep whole seconds only.
    EXPECT_GE(time, before - PR_USEC_PER_SEC);
    // Only the lower bound needs the allowance of a second, because dropping fractions can only
    // make a time earlier. Created at 10.7 s and kept as 10.0 s, it passes the lower bound of 9.7
    // s and is still below the upper one.
    EXPECT_LE(time, after);
    EXPECT_EQ(Property(resource, "Version"), "0");
    // Without a name in the credentials the property is absent, not set to an empty text.
    if (*c.altName) {
      EXPECT_EQ(Property(resource, "OwnerId"), c.altName);
    } else {
      EXPECT_FALSE(Has(resource, "OwnerId"));
    }
    nsCOMPtr<ovIResource> metadata;
    ASSERT_EQ(resource->GetMetadata(getter_AddRefs(metadata)), NS_OK);
    ASSERT_TRUE(metadata);
    // Metadata is a resource of its own: its id is the resource's id with a suffix, and its
    // subject leads back to the resource.
    EXPECT_EQ(Id(metadata), id + "#metadata");
    nsCString subject;
    EXPECT_EQ(metadata->GetSubjectId(subject), NS_OK);
    EXPECT_EQ(Str(subject), id);
    // Asking for the list interface succeeds for list types only, so a File must give null here.
    nsCOMPtr<ovIResourceList> list = do_QueryInterface(resource);
    EXPECT_EQ(list != nullptr, c.list);
  }
}

TEST_F(ResourceFactoryTest, ATypeWithoutAdapterIsCreatedWithoutOnCreate) {
  for (const char* type : {"Note"}) {
    SCOPED_TRACE(type);
    nsCOMPtr<ovIResourceDesc> desc = Desc(type);
    ASSERT_TRUE(desc);
    nsCOMPtr<ovIResourceAdapter> adapter;
    ASSERT_EQ(desc->GetAdapter(getter_AddRefs(adapter)), NS_OK);
    // The point of the case: without this the checks below would prove nothing about a type that
    // lacks an adapter.
    ASSERT_FALSE(adapter);
    nsCOMPtr<ovIResource> resource;
    ASSERT_EQ(mFactory->CreateResource(desc, getter_AddRefs(resource)), NS_OK);
    // Id and Created are there although no adapter ran, so it is the factory itself that sets
    // them.
    EXPECT_EQ(Property(resource, "Id"), Id(resource));
    EXPECT_TRUE(Has(resource, "Created"));
    EXPECT_FALSE(Has(resource, "Version"));
  }
}

TEST_F(ResourceFactoryTest, FromElementTakesTheDocumentsIdOrAFreshOne) {
  // A missing Id and an empty one are separate rows because the document can tell them apart, yet
  // both have to lead to a new id.
  struct Case {
    const char* name;
    bool remove;     // no "Id" at all
    const char* id;  // otherwise this "Id"
    bool fresh;
  };
  const Case kCases[] = {{"no Id", true, "", true},
                         {"empty Id", false, "", true},
                         {"given Id", false, "ovelandi:7:8:9", false}};
  // The ids of the earlier rows; a fresh id must differ from all of them.
  std::vector<std::string> seen;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    nsCOMPtr<ovIXmlDocument> document = NewDocument(OV_RESOURCE_NS, "File");
    SetText(document, "Name", "report.pdf");
    if (c.remove) {
      // Deleting the property makes sure that the document has no Id at all, whatever Init put
      // there.
      ASSERT_EQ(document->DeleteProperty(nsCString("Id")), NS_OK);
    } else {
      SetText(document, "Id", c.id);
    }
    nsCOMPtr<ovIResource> resource;
    ASSERT_EQ(mFactory->FromElement(document, getter_AddRefs(resource)), NS_OK);
    const std::string id = Id(resource);
    if (c.fresh) {
      EXPECT_TRUE(std::regex_match(id, kGlobalId)) << id;
      for (const auto& other : seen) EXPECT_NE(id, other);
    } else {
      EXPECT_EQ(id, c.id);
    }
    // The given id is kept too, so the list covers every row so far.
    seen.push_back(id);
    // The row's "Id" is the object's id, never empty or another's.
    EXPECT_EQ(Property(resource, "Id"), id);
    EXPECT_EQ(Property(resource, "Name"), "report.pdf");
    nsCOMPtr<ovIResourceDesc> desc;
    ASSERT_EQ(resource->GetResourceDesc(getter_AddRefs(desc)), NS_OK);
    // The description comes from the document's element name, as no description is passed in.
    EXPECT_EQ(restest::TypeNameOf(desc), "File");
  }
}

TEST_F(ResourceFactoryTest, FromElementOfAnUndescribedNameUsesTheDocumentsType) {
  // An element in the metadata namespace has no description of its own, so the factory has only
  // the document's type to go by.
  nsCOMPtr<ovIXmlDocument> document = NewDocument(OV_RESOURCE_METADATA_NS, "File_Metadata");
  SetText(document, "ReceiveStatus", "2048");
  nsCOMPtr<ovIResource> resource;
  ASSERT_EQ(mFactory->FromElement(document, getter_AddRefs(resource)), NS_OK);
  nsCOMPtr<ovIResourceDesc> desc;
  ASSERT_EQ(resource->GetResourceDesc(getter_AddRefs(desc)), NS_OK);
  // A null description is a valid state for such a resource. Its values still work, because it has
  // a complex type.
  EXPECT_FALSE(desc);
  nsCOMPtr<nsISchemaComplexType> mine, documents;
  ASSERT_EQ(resource->GetComplexType(getter_AddRefs(mine)), NS_OK);
  ASSERT_EQ(document->GetComplexType(getter_AddRefs(documents)), NS_OK);
  // The same type object and not an equal one: the resource takes over the type the document had.
  EXPECT_EQ(mine.get(), documents.get());
  EXPECT_EQ(Property(resource, "ReceiveStatus"), "2048");
}

TEST_F(ResourceFactoryTest, XmlRoundTripKeepsValuesOrderAndChildren) {
  // Neither in numeric order nor in text order (10, 20, 30, 5), so a step that sorted the items
  // would be noticed.
  const std::vector<std::string> kItems = {"ovelandi:0:0:30", "ovelandi:0:0:10", "ovelandi:0:0:20", "ovelandi:0:0:5"};
  // The text and the id are declared outside the block because they are all that may survive it.
  std::string text;
  std::string id;
  {
    // A query list: its Query child is the kind of child a list declares.
    nsCOMPtr<ovIResourceQuery> query = do_CreateInstance(OV_RESOURCEQUERY_CONTRACTID);
    ASSERT_TRUE(query);
    ASSERT_EQ(query->SetItemDesc(Desc("File")), NS_OK);
    nsCOMPtr<ovIQueryClause> clause;
    ASSERT_EQ(query->GetRootClause(getter_AddRefs(clause)), NS_OK);
    ASSERT_EQ(clause->AddCondition(nsCString("Name"), OV_QUERY_LIKE, nsCString("%holiday%")), NS_OK);
    nsCOMPtr<ovIResource> list;
    ASSERT_EQ(mFactory->CreateQueryList(query, getter_AddRefs(list)), NS_OK);
    id = Id(list);
    // The ampersand and the angle brackets have to be escaped in the text form and come back
    // unchanged.
    ASSERT_EQ(list->SetProperty(nsCString("Name"), nsCString("holiday & <friends>")), NS_OK);
    // The text form carries every declared value, so each one is set.
    ASSERT_EQ(list->SetProperty(nsCString("Modified"), nsCString(Property(list, "Created").c_str())), NS_OK);
    AddValues(list, "Item", kItems);
    nsCOMPtr<ovIXmlDocument> document = ToXml(list);
    ASSERT_TRUE(document);
    text = Text(document);
  }
  // Every object is gone: the document alone brings the resource back.
  nsCOMPtr<ovIResource> gone;
  // Proves that no living object has the id any more. With one alive FromElement would return that
  // object, and the values would not have to come from the text.
  ASSERT_EQ(sService->LookupResource(nsCString(id.c_str()), getter_AddRefs(gone)), NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<ovIResource> back;
  ASSERT_EQ(mFactory->FromElement(Parse(text), getter_AddRefs(back)), NS_OK);
  EXPECT_EQ(Id(back), id);
  EXPECT_EQ(Property(back, "Name"), "holiday & <friends>");
  EXPECT_EQ(Values(back, "Item"), kItems);
  std::vector<nsCOMPtr<ovIResource>> children = Children(back);
  // The query comes back as a child resource of its own and not as a value of the list.
  ASSERT_EQ(children.size(), 1u);
  nsCOMPtr<nsISchemaComplexType> type;
  ASSERT_EQ(children[0]->GetComplexType(getter_AddRefs(type)), NS_OK);
  nsString typeName;
  ASSERT_EQ(type->GetName(typeName), NS_OK);
  EXPECT_EQ(Str(NS_ConvertUTF16toUTF8(typeName)), "Query");
  // Writing the restored list gives the same text again, which covers everything the checks above
  // do not name one by one.
  EXPECT_EQ(Text(ToXml(back)), text);
}

TEST_F(ResourceFactoryTest, ADocumentWhoseChildComesBackAsItsParentIsRefused) {
  // The child has no "Id", so it takes the counter's next id, which the
  // sender gave its parent: the parent would hold itself.
  nsCOMPtr<ovIResourceIdGenerator> generator = do_GetService(OV_RESOURCEIDGENERATOR_CONTRACTID);
  ASSERT_TRUE(generator);
  nsCString last;
  // Takes an id only to learn where the counter stands. The case relies on no other id being taken
  // before the child gets its own.
  ASSERT_EQ(generator->GenerateId(last), NS_OK);
  const std::string lastId = Str(last);
  // Keeps the text up to and including the last colon and adds one to the number after it: from
  // ovelandi:1:2:41 comes ovelandi:1:2:42, which is the id the counter gives next.
  const std::string parent =
      lastId.substr(0, lastId.rfind(':') + 1) + std::to_string(std::stoll(lastId.substr(lastId.rfind(':') + 1)) + 1);
  // The Query element has no Id, which is what makes the factory ask the counter for one.
  const std::string text = "<FileList xmlns=\"" OV_RESOURCE_NS "\"><Id>" + parent +
                           "</Id><Name>loop</Name><Query><ItemNamespace>" OV_RESOURCE_NS
                           "</ItemNamespace><ItemName>File</ItemName></Query></FileList>";
  nsCOMPtr<ovIResource> resource;
  // A resource holding itself as a child would never end when walked, so the load is refused and
  // no half-made object is returned.
  EXPECT_EQ(mFactory->FromElement(Parse(text), getter_AddRefs(resource)), NS_ERROR_ILLEGAL_VALUE);
  EXPECT_FALSE(resource);
}

TEST_F(ResourceFactoryTest, AValueThatIsNotOfItsTypeIsRefused) {
  // The letter in the month makes this no date. The rest of the document is good, so the date
  // alone is the reason for the refusal.
  const std::string text = "<File xmlns=\"" OV_RESOURCE_NS "\"><Id>ovelandi:3:3:3</Id><Name>bad date</Name>"
                           "<Created>2026-E12-27T06:14:06Z</Created></File>";
  nsCOMPtr<ovIXmlDocument> document = Parse(text);
  nsCOMPtr<ovIResource> resource;
  // Any failure code will do; what counts is that no resource comes out.
  EXPECT_TRUE(NS_FAILED(mFactory->FromElement(document, getter_AddRefs(resource))));
  EXPECT_FALSE(resource);
}

// A document's values go into the resource in declaration order up to the
// first one refused: those before it are set, it and those after are not.
TEST_F(ResourceFactoryTest, ValuesBeforeARefusedOneAreSetAndNoneAfter) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // For a refused document, singles also lists good values that come after the bad one, with an
  // empty text as their expected value.
  struct Case {
    const char* what;
    const char* type;
    const char* body;
    bool refused;
    Pairs singles;                  // every one of these names checked
    std::vector<std::string> items;  // the list's multi-valued Item
  };
  // In the third case OwnerId and Created are set, Modified is refused, and Name and Size stay
  // empty although they are good, because loading stops at the bad date. In the first case Hash is
  // base64 in the document and reads back decoded: aGFzaA== gives hash.
  const Case cases[] = {
      {"every value of a file good", "File",
       "<OwnerId>o</OwnerId><Name>n</Name><Version>3</Version><Description>d</Description><Hash>aGFzaA==</Hash>"
       "<Size>7</Size><MimeType>m</MimeType>",
       false,
       {{"OwnerId", "o"}, {"Name", "n"}, {"Version", "3"}, {"Description", "d"}, {"Hash", "hash"}, {"Size", "7"},
        {"MimeType", "m"}},
       {}},
      {"a list and its items", "FileList", "<Name>n</Name><Version>2</Version><Item>b</Item><Item>a</Item>", false,
       {{"Name", "n"}, {"Version", "2"}}, {"b", "a"}},
      {"a bad date amid the values", "File",
       "<OwnerId>o</OwnerId><Created>2026-12-27T06:14:06Z</Created><Modified>2026-E12-27T06:14:06Z</Modified>"
       "<Name>n</Name><Size>7</Size>",
       true, {{"OwnerId", "o"}, {"Created", "2026-12-27T06:14:06Z"}, {"Modified", ""}, {"Name", ""}, {"Size", ""}},
       {}},
      {"a bad date before a list's items", "FileList",
       "<Created>2026-E12-27T06:14:06Z</Created><Name>n</Name><Item>a</Item>", true,
       {{"Created", ""}, {"Name", ""}}, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new id for each case, so that none of them meets the object or the values of the one
    // before.
    const std::string id = "ovelandi:4:4:" + std::to_string(++n);
    nsCOMPtr<ovIResource> resource;
    // The resource is made first and loaded in a separate step. FromElement gives nothing back
    // when it fails, so the values set before the refusal could not be looked at that way.
    ASSERT_EQ(mFactory->CreateResourceWithId(nsCString(id.c_str()), Desc(c.type), getter_AddRefs(resource)), NS_OK);
    nsCOMPtr<ovIXmlDocument> document = Parse(std::string("<") + c.type + " xmlns=\"" OV_RESOURCE_NS "\"><Id>" + id +
                                              "</Id>" + c.body + "</" + c.type + ">");
    ASSERT_TRUE(document);
    // Loads into the existing object, whose id is the same as the one in the document.
    const nsresult rv = mFactory->LoadFromElement(resource, document);
    EXPECT_EQ(NS_FAILED(rv) ? true : false, c.refused) << std::hex << unsigned(rv);
    // The id comes first: set even when a later value is refused.
    EXPECT_EQ(Property(resource, "Id"), id);
    // Collects what is there in the order of the expected pairs and compares once, so a mismatch
    // prints all the values together.
    Pairs singles;
    for (const auto& [name, value] : c.singles) singles.emplace_back(name, Property(resource, name.c_str()));
    EXPECT_EQ(singles, c.singles);
    // Item belongs to the list type, so a File is not asked for it. For the refused list the
    // expected items are none, as they follow the bad date.
    if (std::string(c.type) == "FileList") {
      EXPECT_EQ(Values(resource, "Item"), c.items);
    }
  }
}

TEST_F(ResourceFactoryTest, AMultiValuedPropertyWithoutValuesIsInTheFormEmpty) {
  nsCOMPtr<ovIResource> list = Create("FileList");
  ASSERT_TRUE(list);
  nsCOMPtr<ovIXmlDocument> document = ToXml(list);
  ASSERT_TRUE(document);
  // Starts at a value that would be wrong, so the zero below must have been written by the call.
  PRUint32 count = 7;
  ASSERT_EQ(document->GetValueCount(nsCString("Item"), &count), NS_OK);
  EXPECT_EQ(count, 0u);
  nsCOMPtr<nsIVariant> items;
  // A property without values is still part of the document: asking for it succeeds, as against
  // one that is not declared.
  EXPECT_EQ(document->GetProperty(nsCString("Item"), getter_AddRefs(items)), NS_OK);
}

// A new resource has no "Modified", a File no "Size" until it is set: its
// form is still written, and read back the values stay unset.
TEST_F(ResourceFactoryTest, UnsetNumbersAndDatesAreWrittenEmptyAndReadBackUnset) {
  // What is set varies, so Size is seen both as an empty element and with a value, while Modified
  // stays unset in both rows.
  struct Case {
    const char* set;  // the one property set besides Name, "" for none
    const char* value;
    std::vector<std::string> emptyElements;
  };
  const std::vector<Case> cases = {
      {"", "", {"<Modified/>", "<Size/>"}},
      {"Size", "12", {"<Modified/>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    nsCOMPtr<ovIResource> file = Create("File");
    ASSERT_TRUE(file);
    ASSERT_EQ(file->SetProperty(nsCString("Name"), nsCString("n")), NS_OK);
    if (*c.set) {
      ASSERT_EQ(file->SetProperty(nsCString(c.set), nsCString(c.value)), NS_OK);
    }
    nsCOMPtr<ovIXmlDocument> document = ToXml(file);
    ASSERT_TRUE(document);
    nsCString compact;
    // Goes through Serialize and a string stream instead of the Text helper, and looks for the
    // empty elements in exactly their short form.
    nsCOMPtr<ovIStringOutputStream> out = do_CreateInstance(OV_STRINGOUTPUTSTREAM_CONTRACTID);
    ASSERT_TRUE(out);
    ASSERT_EQ(document->Serialize(out), NS_OK);
    ASSERT_EQ(out->GetData(compact), NS_OK);
    const std::string text = Str(compact);
    for (const auto& element : c.emptyElements) EXPECT_NE(text.find(element), std::string::npos) << text;
    nsCString id;
    ASSERT_EQ(file->GetId(id), NS_OK);
    // Drops the one reference to the resource, so the factory has to build a new object from the
    // text instead of returning the living one with its values.
    file = nullptr;
    nsCOMPtr<ovIResource> back;
    ASSERT_EQ(mFactory->FromElement(Parse(text), getter_AddRefs(back)), NS_OK) << text;
    EXPECT_EQ(Id(back), Str(id));
    // An empty element is read as unset. Turning it into a number or a date would either fail or
    // bring up a value nobody set.
    EXPECT_EQ(Property(back, "Modified"), "");
    // Covers both rows: empty when Size was not set, 12 when it was.
    EXPECT_EQ(Property(back, "Size"), c.value);
    EXPECT_EQ(Property(back, "Name"), "n");
  }
}

TEST_F(ResourceFactoryTest, OneLiveObjectPerId) {
  nsCOMPtr<ovIResource> first = Create("File");
  ASSERT_TRUE(first);
  // A copy, since the id is still needed after the resource itself has been released.
  const nsCString id(Id(first).c_str());
  nsCOMPtr<ovIResource> metadata;
  ASSERT_EQ(first->GetMetadata(getter_AddRefs(metadata)), NS_OK);
  ASSERT_EQ(first->SetProperty(nsCString("Name"), nsCString("kept")), NS_OK);

  // A document with the id of the living resource but another name, as it might arrive from
  // outside.
  nsCOMPtr<ovIXmlDocument> document = NewDocument(OV_RESOURCE_NS, "File");
  SetText(document, "Id", id.get());
  SetText(document, "Name", "from a peer");
  struct Case {
    const char* name;
    std::function<nsresult(ovIResource**)> make;
  };
  // FromElement is last because it also loads the document's values. Each way has to return the
  // existing object, whatever it would do for an unknown id.
  const Case kCases[] = {
      {"CreateResourceWithId", [&](ovIResource** r) { return mFactory->CreateResourceWithId(id, Desc("File"), r); }},
      {"GetResourceProxy", [&](ovIResource** r) { return mFactory->GetResourceProxy(id, r); }},
      {"FromElement", [&](ovIResource** r) { return mFactory->FromElement(document, r); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    nsCOMPtr<ovIResource> again;
    ASSERT_EQ(c.make(getter_AddRefs(again)), NS_OK);
    EXPECT_EQ(again.get(), first.get());
    nsCOMPtr<ovIResource> againMetadata;
    ASSERT_EQ(again->GetMetadata(getter_AddRefs(againMetadata)), NS_OK);
    // The metadata is not made a second time either: it stays the same object for as long as the
    // resource lives.
    EXPECT_EQ(againMetadata.get(), metadata.get());
  }
  // FromElement loaded the peer's values into the one object.
  EXPECT_EQ(Property(first, "Name"), "from a peer");
  nsCOMPtr<ovIResource> registered;
  // The registry knows the object too, so code that looks it up there meets the same one.
  ASSERT_EQ(sService->LookupResource(id, getter_AddRefs(registered)), NS_OK);
  EXPECT_EQ(registered.get(), first.get());

  // Once it is gone, an object for the id is a new one with its metadata.
  registered = nullptr;
  // All pointers have to go before the id is asked for again; while one still held the resource,
  // the factory would rightly return the same object.
  first = nullptr;
  metadata = nullptr;
  nsCOMPtr<ovIResource> fresh;
  ASSERT_EQ(mFactory->CreateResourceWithId(id, Desc("File"), getter_AddRefs(fresh)), NS_OK);
  // An empty name shows that this is a new object and that nothing of the old values was carried
  // over.
  EXPECT_EQ(Property(fresh, "Name"), "");
  ASSERT_EQ(fresh->GetMetadata(getter_AddRefs(metadata)), NS_OK);
  ASSERT_TRUE(metadata);
  EXPECT_EQ(Id(metadata), Str(id) + "#metadata");
}

TEST_F(ResourceFactoryTest, ThreadsAskingForOneIdShareOneObject) {
  const nsCString id("ovelandi:0:0:424242");
  // Fetched once on the main thread and shared, so that the threads compete over the resource
  // alone.
  nsCOMPtr<ovIResourceDesc> desc = Desc("File");
  // Counted in atomics and checked after the join, so the threads themselves make no assertions.
  std::atomic<int> mismatches{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // The pointer goes out of scope at the end of each round, so over 4 threads and 400 rounds
      // the object is destroyed and made again many times. The difficult moment is a thread asking
      // for the id just as another lets go of the last reference.
      for (int i = 0; i < 400; ++i) {
        nsCOMPtr<ovIResource> mine;
        if (NS_FAILED(mFactory->CreateResourceWithId(id, desc, getter_AddRefs(mine))) || !mine) {
          ++failures;
          continue;
        }
        // While this thread holds it, the registry must name this object.
        nsCOMPtr<ovIResource> registered;
        if (NS_FAILED(sService->LookupResource(id, getter_AddRefs(registered))) || registered != mine) ++mismatches;
      }
    });
  }
  // The threads use locals of this function by reference, so they have to end before the counters
  // are read and the locals go away.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(mismatches, 0);
}

// One resource written on many threads while the index of its
// description is built anew (a model changed): each writes what one
// thread alone wrote.
TEST_F(ResourceFactoryTest, ThreadsWritingOneResourceAgreeWhileItsTypesIndexIsRebuilt) {
  nsCOMPtr<ovIResource> list = Create("FileList");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->SetProperty(nsCString("Name"), nsCString("list")), NS_OK);
  AddValues(list, "Item", {"ovelandi:0:0:1", "ovelandi:0:0:2"});
  // Makes no assertion, as it also runs on the threads. A failure gives a text that differs from
  // any document, so it is counted as a difference.
  auto written = [this, &list]() -> std::string {
    nsCOMPtr<ovIXmlDocument> document;
    nsCString text;
    if (NS_FAILED(mFactory->ToXml(list, getter_AddRefs(document))) || NS_FAILED(document->ToString(text)))
      return "not written";
    return Str(text);
  };
  // Written on this thread before the others start; it is the reference all of them are compared
  // with.
  const std::string expected = written();
  // Makes sure that the reference is a real document with both items' order reaching the last one,
  // since the failure text would otherwise agree with itself.
  ASSERT_NE(expected.find("<Item>ovelandi:0:0:2</Item>"), std::string::npos) << expected;
  constexpr int kThreads = 4, kRounds = 100;
  std::atomic<int> differing{0};
  // The completion function runs once per round, when the last thread has arrived and before any
  // is let go. So the change is noted while nobody is writing, and then all four start together
  // and find the index out of date. std::barrier requires the function to be noexcept.
  std::barrier start(kThreads, []() noexcept { ovSchemaTypeIndex::NoteModelChanged(); });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        // Every thread has to arrive in every round; one leaving the loop early would keep the
        // others waiting for ever. With 4 threads and 100 rounds that is 100 rebuilds and 400
        // comparisons.
        start.arrive_and_wait();
        if (written() != expected) ++differing;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(differing, 0);
}

TEST_F(ResourceFactoryTest, CopiesTakeANewIdAndKeepTheRest) {
  struct Case {
    const char* type;
    bool localId;
  };
  for (const Case& c : {Case{"File", false}, Case{"Peer", true}}) {
    SCOPED_TRACE(c.type);
    // Set so that OwnerId has a value, which gives the comparison of that property below something
    // to compare.
    sCredentials->mAltName = "ovelandi:42";
    nsCOMPtr<ovIResource> source = Create(c.type);
    ASSERT_TRUE(source);
    ASSERT_EQ(source->SetProperty(nsCString("Name"), nsCString("original")), NS_OK);
    // The line break is there to see that text over several lines is copied as it is.
    ASSERT_EQ(source->SetProperty(nsCString("Description"), nsCString("line one\nline two")), NS_OK);
    nsCOMPtr<ovIResource> copy;
    ASSERT_EQ(mFactory->CopyResource(source, getter_AddRefs(copy)), NS_OK);
    const std::string id = Id(copy);
    EXPECT_NE(id, Id(source));
    // The copy's id is of the kind its type calls for: local for Peer, global for File.
    EXPECT_TRUE(std::regex_match(id, c.localId ? kLocalId : kGlobalId)) << id;
    EXPECT_EQ(Property(copy, "Id"), id);
    // Copying must not write the new id into the source.
    EXPECT_EQ(Property(source, "Id"), Id(source));
    // Created is among them: a copy keeps the time of the original and is not dated anew.
    for (const char* name : {"Name", "Description", "Created", "Version", "OwnerId"})
      EXPECT_EQ(Property(copy, name), Property(source, name)) << name;
    nsCOMPtr<ovIResource> metadata;
    ASSERT_EQ(copy->GetMetadata(getter_AddRefs(metadata)), NS_OK);
    ASSERT_TRUE(metadata);
    // The metadata is named after the copy's id, so the two resources do not share one metadata
    // object.
    EXPECT_EQ(Id(metadata), id + "#metadata");
  }
}

TEST_F(ResourceFactoryTest, AProxyHasOnlyItsId) {
  nsCOMPtr<ovIResource> proxy;
  ASSERT_EQ(mFactory->GetResourceProxy(nsCString("ovelandi:0:0:99"), getter_AddRefs(proxy)), NS_OK);
  EXPECT_EQ(Id(proxy), "ovelandi:0:0:99");
  nsCOMPtr<nsISchemaComplexType> type;
  // A proxy knows no type, and asking for it is an error. Metadata, in contrast, is answered with
  // success and null.
  EXPECT_EQ(proxy->GetComplexType(getter_AddRefs(type)), NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIResource> metadata;
  ASSERT_EQ(proxy->GetMetadata(getter_AddRefs(metadata)), NS_OK);
  EXPECT_FALSE(metadata);
}

TEST_F(ResourceFactoryTest, CreateResourceByNameFindsTheDescribedType) {
  struct Case {
    const char* ns;
    const char* name;
    bool ok;
  };
  // The last row has a known name in an unknown namespace: the name alone must not be enough.
  const Case kCases[] = {{OV_RESOURCE_NS, "File", true},
                         {OV_RESOURCE_NS, "NoSuchType", false},
                         {"http://example.invalid/none", "File", false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.ns) + " " + c.name);
    nsCOMPtr<ovIResource> resource;
    nsresult rv = mFactory->CreateResourceByName(nsCString(c.ns), nsCString(c.name), getter_AddRefs(resource));
    if (!c.ok) {
      EXPECT_TRUE(NS_FAILED(rv));
      EXPECT_FALSE(resource);
      // There is nothing more to check on a row that was refused.
      continue;
    }
    ASSERT_EQ(rv, NS_OK);
    nsCOMPtr<ovIResourceDesc> desc;
    ASSERT_EQ(resource->GetResourceDesc(getter_AddRefs(desc)), NS_OK);
    EXPECT_EQ(restest::TypeNameOf(desc), c.name);
    // The version shows that creation by name goes through the adapter's part as well, as with a
    // description passed in.
    EXPECT_EQ(Property(resource, "Version"), "0");
    EXPECT_EQ(Property(resource, "Id"), Id(resource));
  }
}

TEST_F(ResourceFactoryTest, AQueryListKeepsItsQueryAsOneChild) {
  nsCOMPtr<ovIResourceQuery> query = do_CreateInstance(OV_RESOURCEQUERY_CONTRACTID);
  ASSERT_TRUE(query);
  // The query needs its item type, from which the list to be made follows.
  ASSERT_EQ(query->SetItemDesc(Desc("File")), NS_OK);
  nsCOMPtr<ovIQueryClause> clause;
  ASSERT_EQ(query->GetRootClause(getter_AddRefs(clause)), NS_OK);
  ASSERT_EQ(clause->AddCondition(nsCString("Name"), OV_QUERY_EQUAL, nsCString("holiday")), NS_OK);
  nsCOMPtr<ovIResource> list;
  ASSERT_EQ(mFactory->CreateQueryList(query, getter_AddRefs(list)), NS_OK);
  nsCOMPtr<ovIResourceList> asList = do_QueryInterface(list);
  EXPECT_TRUE(asList);
  std::vector<nsCOMPtr<ovIResource>> children = Children(list);
  // One child and no more: the conditions are part of the query and are not children of the list.
  ASSERT_EQ(children.size(), 1u);
  nsCOMPtr<nsISchemaComplexType> type;
  ASSERT_EQ(children[0]->GetComplexType(getter_AddRefs(type)), NS_OK);
  nsString typeName;
  ASSERT_EQ(type->GetName(typeName), NS_OK);
  EXPECT_EQ(Str(NS_ConvertUTF16toUTF8(typeName)), "Query");
  // The query's own form is the reference; below, the stored child is read into a second query and
  // the two forms are compared as text.
  nsCOMPtr<ovIXmlDocument> queryXml;
  ASSERT_EQ(query->ToXml(getter_AddRefs(queryXml)), NS_OK);
  // The stored query reads back as the same query.
  nsCOMPtr<ovIResourceQuery> back = do_CreateInstance(OV_RESOURCEQUERY_CONTRACTID);
  ASSERT_EQ(back->FromXml(ToXml(children[0])), NS_OK);
  nsCOMPtr<ovIXmlDocument> backXml;
  ASSERT_EQ(back->ToXml(getter_AddRefs(backXml)), NS_OK);
  EXPECT_EQ(Text(backXml), Text(queryXml));
}

TEST_F(ResourceFactoryTest, AdaptersAnswerWhatTheyDoNotSupport) {
  // Both adapters are created directly by contract id, outside any description, so the answers are
  // theirs alone and not those of a base found along a chain.
  for (const char* contract : {OV_RESOURCEADAPTER_CONTRACTID_PREFIX "Resource", OV_RESOURCEADAPTER_CONTRACTID_PREFIX "List"}) {
    SCOPED_TRACE(contract);
    nsCOMPtr<ovIResourceAdapter> adapter = do_CreateInstance(contract);
    ASSERT_TRUE(adapter);
    nsCOMPtr<ovIResource> file = Create("File");
    nsCOMPtr<nsISupports> computed;
    // Not available means that there is no such computed property. Size is an ordinary property of
    // File, and the adapter leaves it to the resource.
    EXPECT_EQ(adapter->GetComputedProperty(file, nsCString("Size"), getter_AddRefs(computed)), NS_ERROR_NOT_AVAILABLE);
    nsCOMPtr<nsIChannel> channel;
    EXPECT_EQ(adapter->GetCustomData(file, nsCString("data"), nullptr, getter_AddRefs(channel)),
              NS_ERROR_NOT_IMPLEMENTED);
  }
  // The Resource adapter is the root: a base given to it is not kept.
  nsCOMPtr<ovIResourceAdapter> root = do_CreateInstance(OV_RESOURCEADAPTER_CONTRACTID_PREFIX "Resource");
  nsCOMPtr<ovIResourceAdapter> other = do_CreateInstance(OV_RESOURCEADAPTER_CONTRACTID_PREFIX "List");
  // The call succeeds although the base is dropped, so whoever links a chain of adapters need not
  // treat the root as special.
  ASSERT_EQ(root->SetBaseAdapter(other), NS_OK);
  nsCOMPtr<ovIResourceAdapter> base;
  ASSERT_EQ(root->GetBaseAdapter(getter_AddRefs(base)), NS_OK);
  EXPECT_FALSE(base);
  // The other way round the base is kept: List returns the very object it was given.
  ASSERT_EQ(other->SetBaseAdapter(root), NS_OK);
  ASSERT_EQ(other->GetBaseAdapter(getter_AddRefs(base)), NS_OK);
  EXPECT_EQ(base.get(), root.get());
}

TEST_F(ResourceFactoryTest, AListWithItemsIsNotDeletedHalfway) {
  nsCOMPtr<ovIResource> list = Create("FileList");
  AddValues(list, "Item", {"ovelandi:0:0:1"});
  nsCOMPtr<ovIResourceAdapter> adapter = do_CreateInstance(OV_RESOURCEADAPTER_CONTRACTID_PREFIX "List");
  ASSERT_TRUE(adapter);
  // No background unpersister in this process: nothing is deleted (the
  // store double counts any deletion as a fault).
  EXPECT_EQ(adapter->Unpersist(list, PR_FALSE), NS_ERROR_FACTORY_NOT_REGISTERED);
  // The failed call must also leave the list itself as it was, with its item still in it.
  EXPECT_EQ(Values(list, "Item"), std::vector<std::string>{"ovelandi:0:0:1"});
}

TEST_F(ResourceFactoryTest, AfterShutdownCreationFailsCleanly) {
  // Made before the shutdown, to see later what can still be done with a resource that is already
  // there.
  nsCOMPtr<ovIResource> kept = Create("File");
  ASSERT_TRUE(kept);
  nsCOMPtr<nsIObserver> observer = do_QueryInterface(mFactory);
  ASSERT_TRUE(observer);
  // Startup is sent first and then shutdown, the order in which a running application would send
  // them.
  ASSERT_EQ(observer->Observe(nullptr, "xpcom-startup", nullptr), NS_OK);
  ASSERT_EQ(observer->Observe(nullptr, "xpcom-shutdown", nullptr), NS_OK);
  // Only the factory leaves the shared services; the description manager is still reachable, which
  // is why Desc works in the calls below.
  EXPECT_FALSE(ovResourceServices::Factory());
  EXPECT_TRUE(ovResourceServices::DescManager());
  nsCOMPtr<ovIResource> resource;
  EXPECT_EQ(mFactory->CreateResource(Desc("File"), getter_AddRefs(resource)), NS_ERROR_UNEXPECTED);
  EXPECT_EQ(mFactory->CreateResourceWithId(nsCString("ovelandi:0:0:5"), Desc("File"), getter_AddRefs(resource)),
            NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIXmlDocument> document;
  // Even writing out a resource that exists fails: after shutdown the factory refuses its work as
  // a whole and not only the making of new objects.
  EXPECT_EQ(mFactory->ToXml(kept, getter_AddRefs(document)), NS_ERROR_UNEXPECTED);
  // Neither of the two creation calls above left an object behind.
  EXPECT_FALSE(resource);
}

}  // namespace
