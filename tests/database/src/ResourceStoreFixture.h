// The real resource stack on a temporary profile: the factory, the
// adapters of Resource and List, the property cache and the database
// service over a real SQLite file, read back with the sqlite3 program.
// Resources are stored and then dropped, so that a case meets them as a
// later session would (loaded from the file).
#ifndef OV_TESTS_DATABASE_SRC_RESOURCESTOREFIXTURE_H_
#define OV_TESTS_DATABASE_SRC_RESOURCESTOREFIXTURE_H_

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "DatabaseServiceFixture.h"
#include "ResourceServiceDoubles.h"
#include "core/src/ovCoreDataConstructors.h"
#include "core/src/ovCoreValueConstructors.h"
#include "database/src/ovBackgroundUnpersister.h"
#include "database/src/ovDatabaseConstructors.h"
#include "database/src/ovDatabaseDataSource.h"
#include "nsComponentManagerUtils.h"
#include "nsEnumeratorUtils.h"
#include "nsServiceManagerUtils.h"
#include "ovIBasicTypeConverterService.h"
#include "ovIDatabaseDataSource.h"
#include "resource/src/ovResourceConstructors.h"
#include "resource/src/ovResourceFactory.h"
#include "resource/src/ovResourceServices.h"

namespace dbtest {

class ResourceStoreTest : public DatabaseServiceTest {
 protected:
  static void SetUpTestSuite() {
    DatabaseServiceTest::SetUpTestSuite();
    static const xmltest::ModuleRow kRows[] = {{3, ovAppendingEnumeratorConstructor},
                                               {10, ovDateTimeConstructor},
                                               {15, ovLexicalAnalyzerConstructor},
                                               {29, ovBackgroundProcessRunnerConstructor},
                                               {103, ovResourceAdapterConstructor},
                                               {108, ovResourceListAdapterConstructor},
                                               {113, ovModuleConstruct<ovBackgroundUnpersister, false>}};
    ASSERT_EQ(xmltest::RegisterModuleRows(kRows), NS_OK);
  }
  void SetUp() override {
    DatabaseServiceTest::SetUp();
    if (HasFatalFailure()) return;
    nsresult rv;
    mService = do_CreateInstance(OV_DATABASESERVICE_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);
    mImpl = static_cast<ovDatabaseService*>(static_cast<ovIDatabaseService*>(mService.get()));
    ASSERT_EQ(ovDatabaseDataSourceConstructor(nullptr, NS_GET_IID(ovIDatabaseDataSource), getter_AddRefs(mSource)),
              NS_OK);
    mFactory = new ovResourceFactory();
    ASSERT_EQ(
        restest::RegisterDouble("@ovelandi/resource/factory;1", static_cast<ovIResourceWithIdFactory*>(mFactory.get())),
        NS_OK);
    nsCOMPtr<ovIBasicTypeConverterService> converter = do_GetService(OV_BASICTYPECONVERTERSERVICE_CONTRACTID);
    ASSERT_TRUE(converter);
    ASSERT_EQ(mFactory->InitWith(converter, mGrammars->Manager(), mSource, mService), NS_OK);
    // The real data source replaces the fixture's cache.
    ovIDatabaseCache* cache = gDataSource;
    gDataSource = static_cast<ovDatabaseDataSource*>(mSource.get());
    gDataSource->AddRef();
    cache->Release();
    mCache = nullptr;
    nsCOMPtr<nsIObserver> observer = do_QueryInterface(mService);
    ASSERT_EQ(observer->Observe(nullptr, "profile-do-change", nullptr), NS_OK);
  }
  void TearDown() override {
    Close();
    ovResourceServices::Clear();
    ovDatabaseDataSource::ClearCurrent();
    mFactory = nullptr;
    mSource = nullptr;
    DatabaseServiceTest::TearDown();
  }

  // The object of the id, of the described type (or the plain one).
  nsCOMPtr<ovIResource> Make(const std::string& aId, const char* aType) {
    nsCOMPtr<ovIResource> resource;
    nsCOMPtr<nsISchemaComplexType> type = do_QueryInterface(restest::Desc(mGrammars->Manager(), aType));
    if (!type) type = mGrammars->Type(aType);  // a plain type
    EXPECT_EQ(mFactory->CreateResourceWithId(nsCString(aId.c_str()), type, getter_AddRefs(resource)), NS_OK) << aId;
    return resource;
  }
  // A stored File named after its id, with a metadata value.
  void StoreFile(const std::string& aId) {
    nsCOMPtr<ovIResource> file = Make(aId, "File");
    ASSERT_TRUE(file);
    ASSERT_EQ(file->SetProperty(nsCString("Name"), nsCString(aId.c_str())), NS_OK);
    nsCOMPtr<ovIResource> metadata;
    ASSERT_EQ(file->GetMetadata(getter_AddRefs(metadata)), NS_OK);
    ASSERT_TRUE(metadata);
    ASSERT_EQ(mSource->AddValue(metadata, nsCString("DownloadedBy"), nsCString("peer")), NS_OK);
    ASSERT_EQ(mSource->Persist(file), NS_OK);
  }
  // A stored list of aType holding the ids (each already stored).
  void StoreList(const std::string& aId, const std::vector<std::string>& aItems, const char* aType = "List") {
    nsCOMPtr<ovIResource> list = Make(aId, aType);
    ASSERT_TRUE(list);
    ASSERT_EQ(mSource->Persist(list), NS_OK);
    for (const std::string& item : aItems)
      ASSERT_EQ(mSource->AddValue(list, nsCString("Item"), nsCString(item.c_str())), NS_OK) << item;
  }
  nsCOMPtr<ovIResource> Load(const std::string& aId) {
    nsCOMPtr<ovIResource> resource;
    EXPECT_EQ(mService->GetResource(nsCString(aId.c_str()), getter_AddRefs(resource)), NS_OK) << aId;
    return resource;
  }
  nsCOMPtr<nsISimpleEnumerator> Enumerate(const std::vector<std::string>& aIds) {
    std::vector<nsCOMPtr<nsISupports>> objects;
    for (const std::string& id : aIds) objects.emplace_back(Load(id).get());
    nsCOMPtr<nsISimpleEnumerator> enumerator;
    EXPECT_EQ(NS_NewArrayEnumerator(getter_AddRefs(enumerator), objects), NS_OK);
    return enumerator;
  }
  int Count(const std::string& aTable, const std::string& aWhere = "") {
    const std::string out =
        Waiting("SELECT count(*) FROM " + aTable + (aWhere.empty() ? "" : " WHERE " + aWhere) + ";");
    if (out.empty() || !isdigit(static_cast<unsigned char>(out[0]))) {
      ADD_FAILURE() << aTable << ": " << out;
      return -1;
    }
    return std::stoi(out);
  }
  // The program's output for aSql, waiting while a background deletion
  // holds the file's write lock.
  std::string Waiting(const std::string& aSql) {
    const std::string out = Cli("PRAGMA busy_timeout=20000;" + aSql);
    return out.substr(out.find('\n') + 1);
  }
  // The ids still in _Resource, in id order.
  std::string Stored() { return Waiting("SELECT group_concat(Id, ' ') FROM (SELECT Id FROM _Resource ORDER BY Id);"); }
  // Waits until the condition on the file holds (a deletion started in
  // the background); false after 60 s.
  bool Eventually(const std::function<bool()>& aDone) {
    for (int i = 0; i < 6000; ++i) {
      if (aDone()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return aDone();
  }

  nsCOMPtr<ovIDatabaseDataSource> mSource;
  nsRefPtr<ovResourceFactory> mFactory;
};

}  // namespace dbtest

#endif  // OV_TESTS_DATABASE_SRC_RESOURCESTOREFIXTURE_H_
