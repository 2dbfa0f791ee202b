// The database file importer on the real resource stack in a temporary
// profile: the database service on a real SQLite file, the data source, the
// resource factory and the description manager; doubles stand under the
// file importer's and the local data cache manager's contract IDs. A small
// walk plays the file importer's part: it asks the target for every path,
// makes what was not found, files items into their lists and hands every
// resource to the target.
#ifndef OV_TESTS_DATABASE_SRC_DATABASEIMPORTFIXTURE_H_
#define OV_TESTS_DATABASE_SRC_DATABASEIMPORTFIXTURE_H_

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "DatabaseServiceFixture.h"
#include "core/src/ovCoreValueConstructors.h"
#include "database/src/ovDatabaseConstructors.h"
#include "database/src/ovDatabaseDataSource.h"
#include "nsServiceManagerUtils.h"
#include "ovIBasicTypeConverterService.h"
#include "ovIDatabaseDataSource.h"
#include "ovIFileImporter.h"
#include "ovILocalDataCacheManager.h"
#include "ovIResourceFactory.h"
#include "ovIResourceList.h"
#include "resource/src/ovResource.h"
#include "resource/src/ovResourceConstructors.h"
#include "resource/src/ovResourceFactory.h"
#include "resource/src/ovResourceServices.h"

namespace dbtest {

// Stands under `@ovelandi/file/importer;1`: keeps the target it is given
// and records the calls forwarded to it.
class TestFileImporter final : public ovIFileImporter {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Cancel(nsresult aResult) override { return Record("Cancel", aResult); }
  NS_IMETHOD Pause() override { return Record("Pause"); }
  NS_IMETHOD Resume() override { return Record("Resume"); }
  NS_IMETHOD AddProgressSink(ovIBackgroundProcessProgressSink*) override { return Record("AddProgressSink"); }
  NS_IMETHOD RemoveProgressSink(ovIBackgroundProcessProgressSink*) override { return Record("RemoveProgressSink"); }
  NS_IMETHOD Start(nsIEventQueue*) override { return Record("Start"); }
  NS_IMETHOD GetTarget(ovIFileImportTarget** aResult) override { return mTarget.CopyTo(aResult); }
  NS_IMETHOD SetTarget(ovIFileImportTarget* aTarget) override {
    std::lock_guard<std::mutex> lock(mLock);
    mTarget = aTarget;
    return NS_OK;
  }
  NS_IMETHOD ImportAsync(const nsACString& aPath, nsISupports*) override {
    return Record("ImportAsync " + std::string(nsCString(aPath).get()));
  }
  NS_IMETHOD Import(const nsACString& aPath, nsISupports*, nsISupports** aResult) override {
    *aResult = nullptr;
    return Record("Import " + std::string(nsCString(aPath).get()));
  }
  nsCOMPtr<ovIFileImportTarget> TakeTarget() {
    std::lock_guard<std::mutex> lock(mLock);
    nsCOMPtr<ovIFileImportTarget> target = mTarget;
    mTarget = nullptr;
    return target;
  }
  std::vector<std::string> calls;
  nsresult answer = NS_OK;  // what every forwarded call returns

 private:
  ~TestFileImporter() = default;
  nsresult Record(const std::string& aCall, nsresult aArgument = NS_OK) {
    std::lock_guard<std::mutex> lock(mLock);
    calls.push_back(aArgument == NS_OK ? aCall : aCall + " " + std::to_string(unsigned(aArgument)));
    return answer;
  }
  std::mutex mLock;
  nsCOMPtr<ovIFileImportTarget> mTarget;
};

// Stands under `@ovelandi/protocol/local-data-cache-manager;1`: the local
// information of paths, as the file cache would have recorded it.
class TestCacheManager final : public ovILocalDataCacheManager {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetDataCache(ovIResource*, nsISupports**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetDataCacheAs(ovIResource*, ovIFileCache**) override { return NS_ERROR_NOT_AVAILABLE; }
  NS_IMETHOD RegisterCacheCreator(ovIFileCacheCreator*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetLocalInfoByHash(nsIVariant*, ovIResource**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetLocalInfo(ovIResource*, ovIResource**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetLocalInfoByPath(const nsACString& aPath, ovIResource** aResult) override {
    std::lock_guard<std::mutex> lock(mLock);
    if (NS_FAILED(failure)) return failure;
    auto found = mInfo.find(nsCString(aPath).get());
    if (found == mInfo.end()) return NS_ERROR_NOT_AVAILABLE;
    return found->second.CopyTo(aResult);
  }
  // Records aHash (bytes) as the content of the file at aPath.
  nsresult Record(const std::string& aPath, const std::string& aHash, nsISchemaComplexType* aInfoType) {
    nsCOMPtr<ovIResource> info;
    nsresult rv = ovResource::Create(nsCString(("ovelandi:info:" + aPath).c_str()), aInfoType, nullptr,
                                     getter_AddRefs(info));
    if (NS_FAILED(rv)) return rv;
    rv = info->SetProperty(nsCString("Hash"), nsCString(aHash.data(), PRUint32(aHash.size())));
    if (NS_FAILED(rv)) return rv;
    std::lock_guard<std::mutex> lock(mLock);
    mInfo[aPath] = info;
    return NS_OK;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mLock);
    mInfo.clear();
  }
  nsresult failure = NS_OK;  // answered for every path when set

 private:
  ~TestCacheManager() = default;
  std::mutex mLock;
  std::map<std::string, nsCOMPtr<ovIResource>> mInfo;
};

// Counts what the persist observers hear, by id.
class TestPersistObserver final : public ovIDatabasePersistObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnPersisted(ovIResource* aResource) override {
    nsCString id;
    aResource->GetId(id);
    std::lock_guard<std::mutex> lock(mLock);
    ++persisted[id.get()];
    return NS_OK;
  }
  NS_IMETHOD OnUnpersisted(ovIResource*) override { return NS_OK; }
  std::map<std::string, int> Heard() {
    std::lock_guard<std::mutex> lock(mLock);
    return persisted;
  }
  void Forget() {
    std::lock_guard<std::mutex> lock(mLock);
    persisted.clear();
  }

 private:
  ~TestPersistObserver() = default;
  std::mutex mLock;
  std::map<std::string, int> persisted;
};

// The user's credentials (no certificate) and the Peer adapter, which the
// id generator asks; once per process.
nsresult RegisterIdentityDoubles();

class DatabaseImportTest : public DatabaseServiceTest {
 protected:
  static void SetUpTestSuite() {
    DatabaseServiceTest::SetUpTestSuite();
    static const xmltest::ModuleRow kRows[] = {{10, ovDateTimeConstructor},
                                               {15, ovLexicalAnalyzerConstructor},
                                               {103, ovResourceAdapterConstructor},
                                               {106, ovResourceIdGeneratorConstructor},
                                               {108, ovResourceListAdapterConstructor},
                                               {115, ovDatabaseFileImporterConstructor}};
    ASSERT_EQ(xmltest::RegisterModuleRows(kRows), NS_OK);
    ASSERT_EQ(RegisterIdentityDoubles(), NS_OK);
  }
  void SetUp() override {
    DatabaseServiceTest::SetUp();
    if (HasFatalFailure()) return;
    if (!mUseProfile.empty()) {
      ASSERT_EQ(NS_RegisterHostDirectories(FileFor(mUseProfile), FileFor(mGrammars->AppPath()), {}), NS_OK);
      mDbPath = mUseProfile + "/ovelandi/resources.db";
    }
    // The service takes the factory as it opens: made first, opened last.
    nsresult rv = NS_OK;
    mService = do_CreateInstance(OV_DATABASESERVICE_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);
    mImpl = static_cast<ovDatabaseService*>(static_cast<ovIDatabaseService*>(mService.get()));
    ASSERT_EQ(ovDatabaseDataSourceConstructor(nullptr, NS_GET_IID(ovIDatabaseDataSource), getter_AddRefs(mSource)),
              NS_OK);
    mCache = nullptr;  // the real data source holds gDataSource now
    ASSERT_EQ(restest::RegisterDouble(OV_DATABASEDATASOURCE_CONTRACTID, mSource), NS_OK);
    mManager = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID);
    ASSERT_TRUE(mManager);
    mConverter = do_GetService(OV_BASICTYPECONVERTERSERVICE_CONTRACTID);
    ASSERT_TRUE(mConverter);
    mFactoryImpl = new ovResourceFactory();
    ASSERT_EQ(mFactoryImpl->InitWith(mConverter, mManager, mSource, mService), NS_OK);
    mFactory = mFactoryImpl;
    ASSERT_EQ(restest::RegisterDouble(OV_RESOURCEFACTORY_CONTRACTID, mFactory), NS_OK);
    nsCOMPtr<nsIObserver> observer = do_QueryInterface(mService);
    ASSERT_EQ(observer->Observe(nullptr, "profile-do-change", nullptr), NS_OK);
    mImporterDouble = new TestFileImporter();
    ASSERT_EQ(restest::RegisterDouble(OV_FILEIMPORTER_CONTRACTID, static_cast<ovIFileImporter*>(mImporterDouble)),
              NS_OK);
    mCaches = new TestCacheManager();
    ASSERT_EQ(restest::RegisterDouble(OV_LOCALDATACACHEMANAGER_CONTRACTID,
                                      static_cast<ovILocalDataCacheManager*>(mCaches)),
              NS_OK);
    mObserver = new TestPersistObserver();
    ASSERT_EQ(mSource->AddPersistObserver(mObserver), NS_OK);
    mInfoType = mGrammars->MetadataType("FileLocalInfo_Metadata");
    if (!mInfoType) mInfoType = mGrammars->Type("FileLocalInfo_Metadata");
    ASSERT_TRUE(mInfoType);
    mFiles = std::make_unique<corevalues::TempDir>();
  }
  void TearDown() override {
    if (mSource && mObserver) mSource->RemovePersistObserver(mObserver);
    if (mCaches) mCaches->Clear();
    mObserver = nullptr;
    mCaches = nullptr;
    mImporterDouble = nullptr;
    mFactory = nullptr;
    mFactoryImpl = nullptr;
    ovResourceServices::Clear();
    ovDatabaseDataSource::ClearCurrent();
    mSource = nullptr;
    DatabaseServiceTest::TearDown();
  }

  // A new database file importer and the target it gave the file importer.
  nsresult NewImporter(nsCOMPtr<ovIFileImporter>& aImporter, nsCOMPtr<ovIFileImportTarget>& aTarget) {
    nsresult rv = NS_OK;
    aImporter = do_CreateInstance("@ovelandi/database/file-importer;1", &rv);
    if (NS_FAILED(rv)) return rv;
    aTarget = mImporterDouble->TakeTarget();
    return aTarget ? NS_OK : NS_ERROR_UNEXPECTED;
  }
  nsCOMPtr<ovIResource> Create(const char* aType) {
    nsCOMPtr<ovIResourceDesc> desc = restest::Desc(mManager, aType);
    EXPECT_TRUE(desc) << aType;
    nsCOMPtr<ovIResource> resource;
    // Ids of our own: the id generator is a process-wide service.
    const std::string id = mIdPrefix + std::to_string(++mNextId);
    EXPECT_EQ(mFactory->CreateResourceWithId(nsCString(id.c_str()), desc, getter_AddRefs(resource)), NS_OK) << aType;
    return resource;
  }
  // A File of the content hash, as the file adapter would make it.
  nsCOMPtr<ovIResource> NewFile(const std::string& aName, const std::string& aHash, const char* aType = "File") {
    nsCOMPtr<ovIResource> file = Create(aType);
    if (!file) return file;
    EXPECT_EQ(file->SetProperty(nsCString("Name"), nsCString(aName.c_str())), NS_OK);
    EXPECT_EQ(file->SetProperty(nsCString("Hash"), nsCString(aHash.data(), PRUint32(aHash.size()))), NS_OK);
    EXPECT_EQ(file->SetInt64Property(nsCString("Size"), PRInt64(aHash.size())), NS_OK);
    nsCOMPtr<ovIResource> metadata;
    EXPECT_EQ(file->GetMetadata(getter_AddRefs(metadata)), NS_OK);
    if (metadata) {
      EXPECT_EQ(mSource->AddValue(metadata, nsCString("DownloadedBy"), nsCString("me")), NS_OK);
    }
    return file;
  }
  nsCOMPtr<ovIResource> NewList(const std::string& aPath) {
    nsCOMPtr<ovIResource> list = Create("FileList");
    if (!list) return list;
    EXPECT_EQ(list->SetProperty(nsCString("Name"), nsCString(std::filesystem::path(aPath).filename().c_str())),
              NS_OK);
    nsCOMPtr<ovIResource> metadata;
    EXPECT_EQ(list->GetMetadata(getter_AddRefs(metadata)), NS_OK);
    EXPECT_TRUE(metadata);
    if (metadata) {
      EXPECT_EQ(metadata->SetProperty(nsCString("SourceDirectory"), nsCString(aPath.c_str())), NS_OK);
    }
    return list;
  }
  static std::string HashOf(const std::string& aPath) { return "hash of " + aPath; }

  // The file importer's walk below aPath with the target: found resources
  // are used as they are, new ones made; every resource goes to the target
  // and into its folder's list once.
  nsresult Walk(ovIFileImportTarget* aTarget, const std::string& aPath, ovIResource* aParent,
                std::vector<std::string>* aMade = nullptr) {
    nsCOMPtr<ovIResource> resource;
    nsresult rv = aTarget->FindResource(nsCString(aPath.c_str()), getter_AddRefs(resource));
    if (NS_FAILED(rv)) return rv;
    const bool folder = std::filesystem::is_directory(aPath);
    if (!resource) {
      if (folder) {
        resource = NewList(aPath);
      } else {
        resource = NewFile(std::filesystem::path(aPath).filename().string(), HashOf(aPath));
        // The file cache records the new file's content under its path.
        if (resource) rv = mCaches->Record(aPath, HashOf(aPath), mInfoType);
        if (NS_FAILED(rv)) return rv;
      }
      if (!resource) return NS_ERROR_FAILURE;
      if (aMade) aMade->push_back(aPath);
    }
    rv = aTarget->AddResource(resource);
    if (NS_FAILED(rv)) return rv;
    if (folder) {
      std::vector<std::string> entries;
      for (const auto& entry : std::filesystem::directory_iterator(aPath)) entries.push_back(entry.path().string());
      std::sort(entries.begin(), entries.end());
      for (const std::string& entry : entries) {
        rv = Walk(aTarget, entry, resource, aMade);
        if (NS_FAILED(rv)) return rv;
      }
    }
    if (aParent) {
      nsCString id;
      resource->GetId(id);
      PRBool contained = PR_FALSE;
      rv = mSource->ContainsValue(aParent, nsCString("Item"), id, &contained);
      if (NS_FAILED(rv)) return rv;
      if (!contained) {
        nsCOMPtr<ovIResourceList> list = do_QueryInterface(aParent, &rv);
        if (NS_FAILED(rv)) return rv;
        rv = list->AddItem(resource);
        if (NS_FAILED(rv)) return rv;
      }
    }
    return NS_OK;
  }
  // A whole import of the folder through a new database importer.
  nsresult ImportFolder(const std::string& aPath, std::vector<std::string>* aMade = nullptr) {
    nsCOMPtr<ovIFileImporter> importer;
    nsCOMPtr<ovIFileImportTarget> target;
    nsresult rv = NewImporter(importer, target);
    if (NS_FAILED(rv)) return rv;
    rv = Walk(target, aPath, nullptr, aMade);
    return target->Finish(rv);
  }
  void MakeTree(const std::string& aRoot, const std::vector<std::string>& aFiles) {
    for (const std::string& file : aFiles) {
      std::filesystem::create_directories(std::filesystem::path(aRoot + "/" + file).parent_path());
      corevalues::WriteFile(aRoot + "/" + file, file);
    }
  }
  int Count(const std::string& aTable) { return std::stoi(Cli("SELECT count(*) FROM " + aTable + ";")); }
  bool Persisted(ovIResource* aResource) {
    PRBool stored = PR_FALSE;
    EXPECT_EQ(mSource->IsPersisted(aResource, &stored), NS_OK);
    return stored;
  }
  static std::string IdOf(ovIResource* aResource) {
    if (!aResource) return "";
    nsCString id;
    aResource->GetId(id);
    return id.get();
  }

  nsCOMPtr<ovIDatabaseDataSource> mSource;
  nsCOMPtr<ovIResourceDescManager> mManager;
  nsCOMPtr<ovIBasicTypeConverterService> mConverter;
  nsRefPtr<ovResourceFactory> mFactoryImpl;
  nsCOMPtr<ovIResourceFactory> mFactory;
  nsRefPtr<TestFileImporter> mImporterDouble;
  nsRefPtr<TestCacheManager> mCaches;
  nsRefPtr<TestPersistObserver> mObserver;
  nsCOMPtr<nsISchemaComplexType> mInfoType;
  std::unique_ptr<corevalues::TempDir> mFiles;
  std::atomic<int> mNextId{0};
  std::string mIdPrefix = "ovelandi:1:1:";
  std::string mUseProfile;  // a profile of someone else's instead of a new one
};

}  // namespace dbtest

#endif  // OV_TESTS_DATABASE_SRC_DATABASEIMPORTFIXTURE_H_
