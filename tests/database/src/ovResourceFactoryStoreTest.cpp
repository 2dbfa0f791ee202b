// Resource XML from outside against the user's stored and live resources,
// over the real resource stack (ResourceStoreFixture.h): a peer's document
// never reaches the user's objects or rows, whatever id and type it names;
// a stored resource updated from a copy keeps one child of a kind and the
// values of the children it never read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ResourceStoreFixture.h"
#include "XmlTestSupport.h"
#include "ovIResourceDesc.h"
#include "ovIResourceFactory.h"
#include "ovIResourceIdGenerator.h"
#include "ovIResourceValueList.h"
#include "ovIXmlDocument.h"

namespace {

const char kFile[] = "ovelandi:7:7:10";
const char kLocalInfo[] = "ovelandi:7:7:10:local";
const char kStoredOnly[] = "ovelandi:7:7:11";

std::string Property(ovIResource* aResource, const char* aName) {
  nsCString value;
  EXPECT_EQ(aResource->GetProperty(nsCString(aName), value), NS_OK) << aName;
  return value.get();
}

std::string IdOf(ovIResource* aResource) {
  nsCString id;
  aResource->GetId(id);
  return id.get();
}

// The values of a multi-valued property, one a line as sqlite3 prints them.
std::string Lines(ovIResource* aResource, const char* aName) {
  nsCOMPtr<ovIResourceValueList> values;
  EXPECT_EQ(aResource->GetPropertyValues(nsCString(aName), getter_AddRefs(values)), NS_OK) << aName;
  std::string lines;
  PRUint32 count = 0;
  if (!values || NS_FAILED(values->GetCount(&count))) return lines;
  for (PRUint32 i = 0; i < count; ++i) {
    nsCString value;
    EXPECT_EQ(values->GetValue(i, value), NS_OK);
    lines += std::string(value.get()) + "\n";
  }
  return lines;
}

std::string Lines(const std::vector<std::string>& aValues) {
  std::string lines;
  for (const std::string& value : aValues) lines += value + "\n";
  return lines;
}

class ResourceFactoryStoreTest : public dbtest::ResourceStoreTest {
 protected:
  static void SetUpTestSuite() {
    dbtest::ResourceStoreTest::SetUpTestSuite();
    // Ids for documents without one.
    ASSERT_EQ(restest::RegisterDouble(OV_RESOURCEIDGENERATOR_CONTRACTID, new restest::CountingIdGenerator()), NS_OK);
  }
  void SetUp() override {
    dbtest::ResourceStoreTest::SetUp();
    if (HasFatalFailure()) return;
    StoreFile(kFile);
    StoreFile(kStoredOnly);
    nsCOMPtr<ovIResource> info = Make(kLocalInfo, "FileLocalInfo_Metadata");
    ASSERT_TRUE(info);
    ASSERT_EQ(info->SetProperty(nsCString("LocalPath"), nsCString("/home/alice/holiday.jpg")), NS_OK);
    ASSERT_EQ(mSource->Persist(info), NS_OK);
    // The user's objects, live as while the file cache and the views use
    // them.
    mLiveFile = Load(kFile);
    mLiveInfo = info;
    ASSERT_TRUE(mLiveFile && mLiveInfo);
    ASSERT_EQ(Property(mLiveFile, "Name"), kFile);
    mDump = Dump();
    ASSERT_NE(mDump.find("/home/alice/holiday.jpg"), std::string::npos) << mDump;
  }
  void TearDown() override {
    mLiveFile = nullptr;
    mLiveInfo = nullptr;
    dbtest::ResourceStoreTest::TearDown();
  }
  // Every row of the file, as the sqlite3 program reads it.
  std::string Dump() { return Cli(".dump"); }
  static std::string Document(const char* aName, const std::string& aBody,
                              const char* aNamespace = OV_RESOURCE_NS) {
    return std::string("<") + aName + " xmlns=\"" + aNamespace + "\">" + aBody + "</" + aName + ">";
  }
  static std::string Element(const char* aName, const std::string& aText) {
    return std::string("<") + aName + ">" + aText + "</" + aName + ">";
  }
  nsCOMPtr<ovIXmlDocument> Parse(const std::string& aText) {
    nsresult rv = NS_OK;
    nsCOMPtr<ovIXmlDocument> document = xmltest::Parsed(aText, &rv);
    EXPECT_EQ(rv, NS_OK) << aText;
    return document;
  }

  // A Message's rows: its Attachments children, and their items in the
  // order they were written.
  std::string AttachmentsOf(const std::string& aMessage) {
    return Cli("SELECT count(*) FROM _Attachments WHERE ParentId='" + aMessage + "';");
  }
  std::string ItemsOf(const std::string& aMessage) {
    return Cli("SELECT Value FROM _Attachments_Item WHERE ResourceId IN (SELECT Id FROM _Attachments WHERE ParentId='" +
               aMessage + "') ORDER BY rowid;");
  }
  // The Attachments' items as a later session reads them.
  std::string LoadedItemsOf(const std::string& aMessage) {
    nsCOMPtr<ovIResource> message = Load(aMessage);
    if (!message) return "no message";
    nsCOMPtr<ovIResource> attachments;
    if (NS_FAILED(message->GetChild(nsCString(OV_RESOURCE_NS), nsCString("Attachments"), getter_AddRefs(attachments))) ||
        !attachments)
      return "no attachments";
    return Lines(attachments, "Item");
  }

  nsCOMPtr<ovIResource> mLiveFile, mLiveInfo;
  std::string mDump;
};

TEST_F(ResourceFactoryStoreTest, ADocumentFromOutsideNeverReachesTheUsersObjectsOrRows) {
  struct Case {
    const char* name;
    std::string text;
    nsresult result;
    const char* changedName;  // the detached object's "Name" on success
  };
  const Case cases[] = {
      {"live object of the same type", Document("File", Element("Id", kFile) + Element("Name", "renamed")), NS_OK,
       "renamed"},
      {"stored object that is not live",
       Document("File", Element("Id", kStoredOnly) + Element("Name", "renamed")), NS_OK, "renamed"},
      {"live object of a local-only type",
       Document("FileLocalInfo_Metadata", Element("Id", kLocalInfo) + Element("LocalPath", "/etc/shadow")),
       NS_ERROR_ILLEGAL_VALUE, nullptr},
      {"a local-only type under a fresh id",
       Document("FileLocalInfo_Metadata", Element("Id", "ovelandi:9:9:1") + Element("LocalPath", "/etc/shadow")),
       NS_ERROR_ILLEGAL_VALUE, nullptr},
      {"live object of another type", Document("FileList", Element("Id", kFile) + Element("Name", "renamed")),
       NS_ERROR_ILLEGAL_VALUE, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nsCOMPtr<ovIXmlDocument> document = Parse(c.text);
    ASSERT_TRUE(document);
    // Each case starts from the user's own values, whatever one before did.
    ASSERT_EQ(mLiveFile->SetProperty(nsCString("Name"), nsCString(kFile)), NS_OK);
    ASSERT_EQ(mLiveInfo->SetProperty(nsCString("LocalPath"), nsCString("/home/alice/holiday.jpg")), NS_OK);
    nsCOMPtr<ovIResource> made;
    const nsresult rv = mFactory->FromOutsideElement(document, getter_AddRefs(made));
    EXPECT_EQ(rv, c.result);
    if (NS_FAILED(rv)) {
      EXPECT_FALSE(made);
    } else if (c.changedName) {
      ASSERT_TRUE(made);
      EXPECT_NE(made.get(), mLiveFile.get());
      EXPECT_EQ(Property(made, "Name"), c.changedName);
      nsCOMPtr<ovIResource> metadata;
      ASSERT_EQ(made->GetMetadata(getter_AddRefs(metadata)), NS_OK);
      ASSERT_TRUE(metadata);
      EXPECT_EQ(IdOf(metadata), IdOf(made) + "#metadata");
      // Its values read back as its XML form.
      nsCOMPtr<ovIXmlDocument> written;
      EXPECT_EQ(mFactory->ToXml(made, getter_AddRefs(written)), NS_OK);
    }
    made = nullptr;
    EXPECT_EQ(Property(mLiveFile, "Name"), kFile);
    EXPECT_EQ(Property(mLiveInfo, "LocalPath"), "/home/alice/holiday.jpg");
    EXPECT_EQ(Dump(), mDump);
    // The registry still knows the user's objects.
    nsCOMPtr<ovIResource> registered;
    ASSERT_EQ(mService->LookupResource(nsCString(kFile), getter_AddRefs(registered)), NS_OK);
    EXPECT_EQ(registered.get(), mLiveFile.get());
    ASSERT_EQ(mService->LookupResource(nsCString(kLocalInfo), getter_AddRefs(registered)), NS_OK);
    EXPECT_EQ(registered.get(), mLiveInfo.get());
  }
  // What a later session loads.
  mLiveFile = nullptr;
  EXPECT_EQ(Property(Load(kFile), "Name"), kFile);
  EXPECT_EQ(Cli("SELECT LocalPath FROM _FileLocalInfo_Metadata;"), "/home/alice/holiday.jpg\n");
}

// The user's own documents keep loading into the live object, but not
// into one of an unrelated type.
TEST_F(ResourceFactoryStoreTest, TheUsersOwnDocumentLoadsIntoTheLiveObjectOfItsTypeOnly) {
  nsCOMPtr<ovIResource> made;
  EXPECT_EQ(mFactory->FromElement(Parse(Document("FileList", Element("Id", kFile) + Element("Name", "a list"))),
                                  getter_AddRefs(made)),
            NS_ERROR_ILLEGAL_VALUE);
  EXPECT_FALSE(made);
  EXPECT_EQ(Dump(), mDump);
  EXPECT_EQ(Property(mLiveFile, "Name"), kFile);

  ASSERT_EQ(mFactory->FromElement(Parse(Document("File", Element("Id", kFile) + Element("Name", "renamed"))),
                                  getter_AddRefs(made)),
            NS_OK);
  EXPECT_EQ(made.get(), mLiveFile.get());
  EXPECT_EQ(Cli("SELECT Name FROM _Resource WHERE Id='" + std::string(kFile) + "';"), "renamed\n");
  made = nullptr;
  // A type's document fits the objects of its derived types: a Resource
  // document carrying the File's id.
  ASSERT_EQ(mFactory->FromElement(Parse(Document("Resource", Element("Id", kFile) + Element("Name", "again"))),
                                  getter_AddRefs(made)),
            NS_OK);
  EXPECT_EQ(made.get(), mLiveFile.get());
  EXPECT_EQ(Cli("SELECT Name FROM _Resource WHERE Id='" + std::string(kFile) + "';"), "again\n");
}

// A document's children are detached too: nothing of the document is
// registered, and everything dies with its last holder without touching
// the user's objects.
TEST_F(ResourceFactoryStoreTest, ChildrenOfADocumentFromOutsideAreDetachedToo) {
  const std::string text = Document(
      "FileList", Element("Id", kFile) + Element("Name", "a list") +
                      Element("Query", Element("ItemNamespace", OV_RESOURCE_NS) + Element("ItemName", "File")));
  nsCOMPtr<ovIResource> made;
  // A FileList under the File's id is refused; under its own id it is made.
  EXPECT_EQ(mFactory->FromOutsideElement(Parse(text), getter_AddRefs(made)), NS_ERROR_ILLEGAL_VALUE);
  const std::string own = text.substr(0, text.find(kFile)) + "ovelandi:9:9:3" +
                          text.substr(text.find(kFile) + std::string(kFile).size());
  ASSERT_EQ(mFactory->FromOutsideElement(Parse(own), getter_AddRefs(made)), NS_OK);
  EXPECT_EQ(IdOf(made), "ovelandi:9:9:3");
  nsCOMPtr<nsISimpleEnumerator> children;
  ASSERT_EQ(made->GetAllChildren(getter_AddRefs(children)), NS_OK);
  PRBool more = PR_FALSE;
  ASSERT_EQ(children->HasMoreElements(&more), NS_OK);
  ASSERT_TRUE(more);
  nsCOMPtr<nsISupports> next;
  ASSERT_EQ(children->GetNext(getter_AddRefs(next)), NS_OK);
  nsCOMPtr<ovIResource> child = do_QueryInterface(next);
  ASSERT_TRUE(child);
  EXPECT_EQ(Property(child, "ItemName"), "File");
  for (ovIResource* resource : {made.get(), child.get()}) {
    nsCOMPtr<ovIResource> registered;
    EXPECT_EQ(mService->LookupResource(nsCString(IdOf(resource).c_str()), getter_AddRefs(registered)),
              NS_ERROR_NOT_AVAILABLE)
        << IdOf(resource);
  }
  // Its XML form carries the child.
  nsCOMPtr<ovIXmlDocument> written;
  ASSERT_EQ(mFactory->ToXml(made, getter_AddRefs(written)), NS_OK);
  nsCOMPtr<nsISimpleEnumerator> writtenChildren;
  ASSERT_EQ(written->EnumerateChildren(getter_AddRefs(writtenChildren)), NS_OK);
  ASSERT_EQ(writtenChildren->HasMoreElements(&more), NS_OK);
  EXPECT_TRUE(more);
  writtenChildren = nullptr;
  written = nullptr;
  child = nullptr;
  next = nullptr;
  children = nullptr;
  made = nullptr;
  EXPECT_EQ(Property(mLiveFile, "Name"), kFile);
  EXPECT_EQ(Dump(), mDump);
}

// A peer's copy of a Message carries its Attachments without an id: each
// update from it must replace the stored one, not add another (the first,
// older one is what readers take), and nothing of it may be lost whether
// the Message is still live or loaded again from the file.
TEST_F(ResourceFactoryStoreTest, AStoredMessageUpdatedFromACopyKeepsOneAttachmentsWithTheCopysItems) {
  struct Step {
    const char* name;
    std::vector<std::string> items;
  };
  const Step steps[] = {
      {"first copy", {"ovelandi:1:1:21", "ovelandi:1:1:22"}},
      {"the same copy again", {"ovelandi:1:1:21", "ovelandi:1:1:22"}},
      {"a copy with one more item", {"ovelandi:1:1:21", "ovelandi:1:1:22", "ovelandi:1:1:23"}},
      {"a copy with fewer items", {"ovelandi:1:1:23"}},
      {"another item only", {"ovelandi:1:1:24"}},
  };
  struct Session {
    const char* name;
    const char* message;
    bool reload;  // the objects are dropped between copies
  } const sessions[] = {{"live", "ovelandi:1:1:30", false}, {"loaded again", "ovelandi:1:1:31", true}};
  for (const Session& session : sessions) {
    SCOPED_TRACE(session.name);
    nsCOMPtr<ovIResource> message;
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      std::string items;
      for (const std::string& item : step.items) items += Element("Item", item);
      nsCOMPtr<ovIXmlDocument> document = Parse(Document(
          "Message", Element("Id", session.message) + Element("Subject", step.name) + Element("Attachments", items)));
      ASSERT_TRUE(document);
      if (!message && &step != &steps[0]) message = Load(session.message);
      if (!message) {
        ASSERT_EQ(mFactory->FromElement(document, getter_AddRefs(message)), NS_OK);
      } else {
        ASSERT_EQ(mFactory->LoadFromElement(message, document), NS_OK);
      }
      ASSERT_TRUE(message);
      // Written as the receiver of a share writes it.
      ASSERT_EQ(mSource->Persist(message), NS_OK);
      EXPECT_EQ(AttachmentsOf(session.message), "1\n");
      EXPECT_EQ(ItemsOf(session.message), Lines(step.items));
      EXPECT_EQ(Cli("SELECT Subject FROM _Message WHERE Id='" + std::string(session.message) + "';"),
                std::string(step.name) + "\n");
      nsCOMPtr<ovIResource> attachments;
      ASSERT_EQ(message->GetChild(nsCString(OV_RESOURCE_NS), nsCString("Attachments"), getter_AddRefs(attachments)),
                NS_OK);
      EXPECT_EQ(Lines(attachments, "Item"), Lines(step.items));
      attachments = nullptr;
      if (session.reload) {
        message = nullptr;
        EXPECT_EQ(LoadedItemsOf(session.message), Lines(step.items));
      }
    }
    message = nullptr;
    EXPECT_EQ(LoadedItemsOf(session.message), Lines(steps[std::size(steps) - 1].items));
  }
  // No item is left of an Attachments that went.
  EXPECT_EQ(Cli("SELECT count(*) FROM _Attachments_Item WHERE ResourceId NOT IN (SELECT Id FROM _Attachments);"),
            "0\n");
}

// A stored resource written again (a value changed, then Persist) rewrites
// its children's rows from what is cached: the values of a child that were
// never read must be read first, not dropped.
TEST_F(ResourceFactoryStoreTest, WritingAStoredResourceAgainKeepsItsChildrensUnreadValues) {
  const std::string id = "ovelandi:1:1:40";
  const std::vector<std::string> items = {"ovelandi:1:1:41", "ovelandi:1:1:42"};
  {
    nsCOMPtr<ovIResource> message = Make(id, "Message");
    ASSERT_TRUE(message);
    nsCOMPtr<ovIResource> attachments;
    ASSERT_EQ(message->CreateChild(nsCString(OV_RESOURCE_NS), nsCString("Attachments"), getter_AddRefs(attachments)),
              NS_OK);
    for (const std::string& item : items)
      ASSERT_EQ(mSource->AddValue(attachments, nsCString("Item"), nsCString(item.c_str())), NS_OK);
    ASSERT_EQ(mSource->Persist(message), NS_OK);
  }
  ASSERT_EQ(ItemsOf(id), Lines(items));
  struct Case {
    const char* name;
    bool readChild;  // the child is loaded (not its values) before the write
  } const cases[] = {{"child not read", false}, {"child read, values not", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nsCOMPtr<ovIResource> message = Load(id);
    ASSERT_TRUE(message);
    if (c.readChild) {
      nsCOMPtr<ovIResource> attachments;
      ASSERT_EQ(message->GetChild(nsCString(OV_RESOURCE_NS), nsCString("Attachments"), getter_AddRefs(attachments)),
                NS_OK);
    }
    ASSERT_EQ(message->SetProperty(nsCString("Subject"), nsCString(c.name)), NS_OK);
    ASSERT_EQ(mSource->Persist(message), NS_OK);
    message = nullptr;
    EXPECT_EQ(AttachmentsOf(id), "1\n");
    EXPECT_EQ(ItemsOf(id), Lines(items));
    EXPECT_EQ(LoadedItemsOf(id), Lines(items));
  }
}

}  // namespace
