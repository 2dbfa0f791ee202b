// The generator's rows of resources made by the real factory and stored by
// the real service (ResourceStoreFixture.h), read back with the sqlite3
// program: a File made for an id the id counter has not passed yet keeps
// a child under its metadata object apart from itself, and a child list
// that leads back to an ancestor stores nothing instead of looping.
#include <gtest/gtest.h>

#include <string>

#include "ResourceStoreFixture.h"
#include "ovIResourceIdGenerator.h"

namespace {

restest::CountingIdGenerator* sIds = nullptr;

class SqlGeneratorStoreTest : public dbtest::ResourceStoreTest {
 protected:
  static void SetUpTestSuite() {
    dbtest::ResourceStoreTest::SetUpTestSuite();
    // Ids of the plain children CreateChild makes.
    sIds = new restest::CountingIdGenerator();
    ASSERT_EQ(restest::RegisterDouble(OV_RESOURCEIDGENERATOR_CONTRACTID, sIds), NS_OK);
  }
  // The id the generator hands out next, as a peer's File might carry it.
  static std::string NextGeneratedId() { return "ovelandi:0:0:" + std::to_string(sIds->mLast + 1); }
  // The rows of a table, one "a|b|c" line each, in the first column's order.
  std::string Rows(const std::string& aTable, const std::string& aColumns) {
    std::string out = Waiting("SELECT " + aColumns + " FROM " + aTable + " ORDER BY 1;");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  nsCOMPtr<ovIResource> MetadataOf(ovIResource* aResource) {
    nsCOMPtr<ovIResource> metadata;
    EXPECT_EQ(aResource->GetMetadata(getter_AddRefs(metadata)), NS_OK);
    EXPECT_TRUE(metadata);
    return metadata;
  }
  void ExpectNothingStored() {
    for (const char* table : {"_Resource", "_File", "_Resource_Metadata", "_File_Metadata", "_Source"})
      EXPECT_EQ(Count(table), 0) << table;
  }
};

// The Source child under the metadata object, added before the File is
// stored (Persist) and after (the child's rows go in on their own).
TEST_F(SqlGeneratorStoreTest, AMetadataChildOfAFileMadeForAnIdIsStoredOnce) {
  for (const bool storedFirst : {false, true}) {
    SCOPED_TRACE(storedFirst ? "child added to a stored file" : "child stored with the file");
    const std::string id = NextGeneratedId(), metadataId = id + "#metadata";
    nsCOMPtr<ovIResource> file = Make(id, "File");
    ASSERT_TRUE(file);
    ASSERT_EQ(file->SetProperty(nsCString("Name"), nsCString("shared.bin")), NS_OK);
    if (storedFirst) {
      ASSERT_EQ(mSource->Persist(file), NS_OK);
    }
    nsCOMPtr<ovIResource> metadata = MetadataOf(file);
    ASSERT_TRUE(metadata);
    nsCOMPtr<ovIResource> source;
    ASSERT_EQ(metadata->CreateChild(nsCString(OV_RESOURCE_NS), nsCString("Source"), getter_AddRefs(source)), NS_OK);
    ASSERT_TRUE(source);
    ASSERT_NE(source.get(), file.get());
    nsCString childId;
    ASSERT_EQ(source->GetId(childId), NS_OK);
    ASSERT_NE(childId.get(), id);
    ASSERT_EQ(mSource->AddValue(source, nsCString("PeerCommonName"), nsCString("bob")), NS_OK);
    if (!storedFirst) {
      ASSERT_EQ(mSource->Persist(file), NS_OK);
    }
    // The File kept its own values: the new child took none of them.
    nsCString name;
    ASSERT_EQ(file->GetProperty(nsCString("Name"), name), NS_OK);
    EXPECT_STREQ(name.get(), "shared.bin");

    EXPECT_EQ(Rows("_Resource", "Id, ResourceType, Name"), id + "|File|shared.bin");
    EXPECT_EQ(Rows("_File", "Id"), id);
    EXPECT_EQ(Rows("_Resource_Metadata", "Id, ParentId, ResourceType"), metadataId + "|" + id + "|File_Metadata");
    EXPECT_EQ(Rows("_File_Metadata", "Id"), metadataId);
    EXPECT_EQ(Rows("_Source", "Id, ParentId, ResourceType"),
              std::string(childId.get()) + "|" + metadataId + "|Source");
    EXPECT_EQ(Rows("_Source_PeerCommonName", "ResourceId, Value"), std::string(childId.get()) + "|bob");

    source = nullptr;
    metadata = nullptr;
    ASSERT_EQ(mSource->Unpersist(file), NS_OK);
    file = nullptr;
    ExpectNothingStored();
    EXPECT_EQ(Count("_Source_PeerCommonName"), 0);
  }
}

// A File added as a child of its own metadata object: its rows have no
// end, so the insert fails and nothing of it reaches the file.
TEST_F(SqlGeneratorStoreTest, AChildListThatLeadsBackToAnAncestorStoresNothing) {
  for (const bool storedFirst : {false, true}) {
    SCOPED_TRACE(storedFirst ? "added to a stored file" : "then stored");
    nsCOMPtr<ovIResource> file = Make(storedFirst ? "ovelandi:7:7:31" : "ovelandi:7:7:30", "File");
    ASSERT_TRUE(file);
    nsCOMPtr<ovIResource> metadata = MetadataOf(file);
    ASSERT_TRUE(metadata);
    if (storedFirst) {
      ASSERT_EQ(mSource->Persist(file), NS_OK);
      ASSERT_EQ(Count("_Resource"), 1);
      EXPECT_EQ(metadata->AddChild(file), NS_ERROR_ILLEGAL_VALUE);
      // The stored rows stay as they were, and so does the child list.
      EXPECT_EQ(Count("_Resource"), 1);
      EXPECT_EQ(Count("_Resource_Metadata"), 1);
      PRBool has = PR_TRUE;
      ASSERT_EQ(metadata->HasChild(file, &has), NS_OK);
      EXPECT_FALSE(has);
      ASSERT_EQ(mSource->Unpersist(file), NS_OK);
    } else {
      ASSERT_EQ(metadata->AddChild(file), NS_OK);
      EXPECT_EQ(mSource->Persist(file), NS_ERROR_ILLEGAL_VALUE);
      ASSERT_EQ(metadata->RemoveChild(file), NS_OK);
    }
    ExpectNothingStored();
  }
}

}  // namespace
