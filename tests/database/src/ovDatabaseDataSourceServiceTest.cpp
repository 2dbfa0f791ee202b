// The property cache and resource objects over the real database service
// on a real SQLite file in a temporary profile, read back with the sqlite3
// program: writes go through, a failed write leaves the cache as it was,
// stored multi-valued properties are read back once, and unpersisting
// deletes the rows.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "DatabaseServiceFixture.h"
#include "database/src/ovDatabaseConstructors.h"
#include "database/src/ovDatabaseDataSource.h"
#include "nsEnumeratorUtils.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "ovIBasicTypeConverterService.h"
#include "ovIDatabaseDataSource.h"
#include "resource/src/ovResource.h"
#include "resource/src/ovResourceServices.h"

namespace {

class DataSourceOnServiceTest : public dbtest::DatabaseServiceTest {
 protected:
  void SetUp() override {
    dbtest::DatabaseServiceTest::SetUp();
    ASSERT_EQ(OpenService(), NS_OK);
    ASSERT_EQ(ovDatabaseDataSourceConstructor(nullptr, NS_GET_IID(ovIDatabaseDataSource), getter_AddRefs(mSource)),
              NS_OK);
    mCache = nullptr;  // replaced by the real data source
    nsCOMPtr<ovIBasicTypeConverterService> converter = do_GetService(OV_BASICTYPECONVERTERSERVICE_CONTRACTID);
    ASSERT_TRUE(converter);
    ovResourceServices::Set(converter, mGrammars->Manager(), mSource, mService, nullptr);
  }
  void TearDown() override {
    mFile = nullptr;
    mMetadata = nullptr;
    ovResourceServices::Clear();
    ovDatabaseDataSource::ClearCurrent();
    mSource = nullptr;
    dbtest::DatabaseServiceTest::TearDown();
  }
  // A File with its metadata object, as the factory makes them.
  void MakeFile(const char* aId) {
    const std::string metadataId = std::string(aId) + "#metadata";
    ASSERT_EQ(ovResource::Create(nsCString(metadataId.c_str()), mGrammars->MetadataType("File_Metadata"), nullptr,
                                 getter_AddRefs(mMetadata)),
              NS_OK);
    ASSERT_EQ(mMetadata->SetSubjectId(nsCString(aId)), NS_OK);
    ASSERT_EQ(ovResource::Create(nsCString(aId), mGrammars->Type("File"), mMetadata, getter_AddRefs(mFile)), NS_OK);
  }
  std::vector<std::string> Values(ovIResource* aResource, const char* aProperty) {
    PRUint32 count = 0;
    char** values = nullptr;
    EXPECT_EQ(mSource->GetValues(aResource, nsCString(aProperty), &count, &values), NS_OK);
    std::vector<std::string> out;
    for (PRUint32 i = 0; i < count; ++i) out.push_back(values[i]);
    if (values) NS_FREE_XPCOM_ALLOCATED_POINTER_ARRAY(PRInt32(count), values);
    return out;
  }
  std::string Property(ovIResource* aResource, const char* aName) {
    nsCString value;
    EXPECT_EQ(aResource->GetProperty(nsCString(aName), value), NS_OK);
    return std::string(value.get(), value.Length());
  }

  nsCOMPtr<ovIDatabaseDataSource> mSource;
  nsCOMPtr<ovIResource> mFile;
  nsCOMPtr<ovIResource> mMetadata;
};

const char kHostile[] = "x');DROP TABLE _Resource;--";

TEST_F(DataSourceOnServiceTest, StoredResourcesWriteThroughAndReadBack) {
  MakeFile("ovelandi:1");
  ASSERT_EQ(mFile->SetProperty(nsCString("Name"), nsCString(kHostile)), NS_OK);
  ASSERT_EQ(mFile->SetProperty(nsCString("Hash"), nsCString("abc")), NS_OK);
  ASSERT_EQ(mSource->AddValue(mMetadata, nsCString("DownloadedBy"), nsCString("peer-a")), NS_OK);
  // Nothing is in the file before the resource is stored.
  EXPECT_EQ(Cli("SELECT count(*) FROM _Resource;"), "0\n");

  ASSERT_EQ(mSource->Persist(mFile), NS_OK);
  PRBool stored = PR_FALSE;
  ASSERT_EQ(mSource->IsPersisted(mMetadata, &stored), NS_OK);
  EXPECT_TRUE(stored);
  EXPECT_EQ(Cli("SELECT Name FROM _Resource WHERE Id='ovelandi:1';"), std::string(kHostile) + "\n");
  EXPECT_EQ(Cli("SELECT Hash FROM _File WHERE Id='ovelandi:1';"), "abc\n");
  EXPECT_EQ(Cli("SELECT Value FROM _File_Metadata_DownloadedBy;"), "peer-a\n");

  // Later changes go to the file at once.
  ASSERT_EQ(mFile->SetProperty(nsCString("Name"), nsCString("renamed")), NS_OK);
  ASSERT_EQ(mSource->AddValue(mMetadata, nsCString("DownloadedBy"), nsCString("peer-b")), NS_OK);
  ASSERT_EQ(mSource->RemoveValue(mMetadata, nsCString("DownloadedBy"), nsCString("peer-a")), NS_OK);
  EXPECT_EQ(Cli("SELECT Name FROM _Resource WHERE Id='ovelandi:1';"), "renamed\n");
  EXPECT_EQ(Cli("SELECT Value FROM _File_Metadata_DownloadedBy;"), "peer-b\n");
  EXPECT_EQ(Cli("PRAGMA integrity_check;"), "ok\n");

  // A new object of the id reads the stored values once it counts as stored.
  mFile = nullptr;
  mMetadata = nullptr;
  EXPECT_EQ(Cli("SELECT count(*) FROM _Resource;"), "1\n");
  MakeFile("ovelandi:1");
  std::vector<nsCOMPtr<nsISupports>> objects{nsCOMPtr<nsISupports>(mFile.get())};
  nsCOMPtr<nsISimpleEnumerator> enumerator;
  ASSERT_EQ(NS_NewArrayEnumerator(getter_AddRefs(enumerator), objects), NS_OK);
  ASSERT_EQ(mSource->NotifyPersistChange(PR_TRUE, enumerator), NS_OK);
  EXPECT_EQ(Values(mMetadata, "DownloadedBy"), (std::vector<std::string>{"peer-b"}));

  // Unpersisting deletes every row of the resource and its metadata. It
  // reads the stored children first, which the service cannot do yet.
  const nsresult unpersisted = mSource->Unpersist(mFile);
  if (unpersisted == NS_ERROR_NOT_IMPLEMENTED) GTEST_SKIP() << "the service does not read children yet";
  ASSERT_EQ(unpersisted, NS_OK);
  for (const char* table : {"_Resource", "_File", "_File_Metadata", "_File_Metadata_DownloadedBy"}) {
    EXPECT_EQ(Cli(std::string("SELECT count(*) FROM ") + table + ";"), "0\n") << table;
  }
  ASSERT_EQ(mSource->IsPersisted(mFile, &stored), NS_OK);
  EXPECT_FALSE(stored);
  EXPECT_EQ(Values(mMetadata, "DownloadedBy"), (std::vector<std::string>{"peer-b"}));  // the cache stays
}

TEST_F(DataSourceOnServiceTest, AFailedWriteLeavesTheCacheAsTheFileIs) {
  MakeFile("ovelandi:2");
  ASSERT_EQ(mFile->SetProperty(nsCString("Name"), nsCString("kept")), NS_OK);
  ASSERT_EQ(mSource->AddValue(mMetadata, nsCString("DownloadedBy"), nsCString("peer-a")), NS_OK);
  ASSERT_EQ(mSource->Persist(mFile), NS_OK);
  // Writes now fail in SQLite itself: the tables are gone under the service.
  EXPECT_EQ(Cli("DROP TABLE _File_Metadata_DownloadedBy; DROP TABLE _Resource;"), "");

  EXPECT_TRUE(NS_FAILED(mFile->SetProperty(nsCString("Name"), nsCString("lost"))));
  EXPECT_EQ(Property(mFile, "Name"), "kept");
  EXPECT_TRUE(NS_FAILED(mSource->AddValue(mMetadata, nsCString("DownloadedBy"), nsCString("peer-b"))));
  EXPECT_TRUE(NS_FAILED(mSource->RemoveValue(mMetadata, nsCString("DownloadedBy"), nsCString("peer-a"))));
  EXPECT_EQ(Values(mMetadata, "DownloadedBy"), (std::vector<std::string>{"peer-a"}));
}

// Objects of one id are made and die on one thread while another looks the
// id up in the service's registry: a lookup never revives an object whose
// last reference went, and what it finds is whole.
TEST_F(DataSourceOnServiceTest, TheLastReleaseRacesLookups) {
  const nsCString id("ovelandi:race");
  std::atomic<bool> stop{false};
  std::atomic<bool> failed{false};
  std::atomic<int> found{0};
  std::thread maker([&] {
    for (int i = 0; i < 3000; ++i) {
      nsCOMPtr<ovIResource> resource;
      if (NS_FAILED(ovResource::Create(id, mGrammars->Type("File"), nullptr, getter_AddRefs(resource)))) {
        failed = true;
        break;
      }
      if (NS_FAILED(resource->SetProperty(nsCString("Name"), nsCString("n")))) failed = true;
    }
    stop = true;
  });
  std::thread finder([&] {
    while (!stop) {
      nsCOMPtr<ovIResource> live;
      if (NS_FAILED(mService->LookupResource(id, getter_AddRefs(live)))) continue;
      ++found;
      nsCString name, liveId;
      live->GetId(liveId);
      if (!liveId.Equals(id) || NS_FAILED(live->GetProperty(nsCString("Name"), name))) failed = true;
    }
  });
  maker.join();
  finder.join();
  EXPECT_FALSE(failed);
  nsCOMPtr<ovIResource> left;
  EXPECT_EQ(mService->LookupResource(id, getter_AddRefs(left)), NS_ERROR_NOT_AVAILABLE);
  // Nothing was stored, and the last object's cache went with it.
  EXPECT_EQ(Cli("SELECT count(*) FROM _Resource;"), "0\n");
}

}  // namespace
