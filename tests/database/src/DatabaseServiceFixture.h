// The database service opened on a temporary profile, for the service
// tests: a new service instance per case, the test cache as data source.
#ifndef OV_TESTS_DATABASE_SRC_DATABASESERVICEFIXTURE_H_
#define OV_TESTS_DATABASE_SRC_DATABASESERVICEFIXTURE_H_

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "CoreValueTestSupport.h"
#include "DatabaseTestSupport.h"
#include "StorageTestSupport.h"
#include "XmlTestSupport.h"
#include "core/src/ovSchedulingConstructors.h"
#include "database/src/ovDatabaseGlobals.h"
#include "database/src/ovDatabaseService.h"
#include "module/ovModuleFactory.h"
#include "mozIStorageStatement.h"
#include "nsHostDirectoryProvider.h"
#include "nsILocalFile.h"
#include "nsServiceManagerUtils.h"

namespace dbtest {

// Opens a database service on a temporary profile for a test case and shuts it down again. SetUp
// prepares the directories and puts a cache double in gDataSource. A case then calls one of the
// Open methods, which create the service and send it the profile notification, before it uses
// mImpl or Select. Close sends the shutdown notification but keeps gDataSource set, so a case can
// open another service on the same file. ModeOf gives a path's permission bits, such as 0600 out
// of 0100600, or -1 when stat fails.
inline int ModeOf(const std::string& aPath) {
  struct stat st {};
  if (stat(aPath.c_str(), &st) != 0) return -1;
  return int(st.st_mode & 0777);
}

class DatabaseServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(restest::RegisterResourceRows(), NS_OK);
    static const xmltest::ModuleRow kRows[] = {{28, ovBackgroundThreadPoolConstructor},
                                               {116, ovModuleConstruct<ovDatabaseService, true>}};
    ASSERT_EQ(xmltest::RegisterModuleRows(kRows), NS_OK);
  }
  void SetUp() override {
    mProfile = std::make_unique<corevalues::TempDir>();
    mGrammars = std::make_unique<dbtest::Grammars>();
    ASSERT_EQ(mGrammars->Result(), NS_OK);
    ASSERT_EQ(NS_RegisterHostDirectories(FileFor(mProfile->Path()), FileFor(mGrammars->AppPath()), {}), NS_OK);
    mCache = new dbtest::TestCache();
    mCache->AddRef();  // the reference gDataSource holds
    gDataSource = mCache;
    mDbPath = mProfile->Path() + "/ovelandi/resources.db";
  }
  void TearDown() override {
    // Close has to come first, as it puts gDataSource back; the reference taken in SetUp is
    // released after that.
    Close();
    if (gDataSource) {
      ovIDatabaseCache* cache = gDataSource;
      gDataSource = nullptr;
      cache->Release();
    }
  }
  // A new service opened on the profile.
  nsresult OpenService() {
    nsresult rv;
    mService = do_CreateInstance(OV_DATABASESERVICE_CONTRACTID, &rv);
    if (NS_FAILED(rv)) return rv;
    // Borrowed from mService, so it is valid only while mService holds this instance.
    mImpl = static_cast<ovDatabaseService*>(static_cast<ovIDatabaseService*>(mService.get()));
    nsCOMPtr<nsIObserver> observer = do_QueryInterface(mService);
    return observer->Observe(nullptr, "profile-do-change", nullptr);
  }
  // A new service opened on the profile, its resources made by a counting
  // factory (registered as the resource factory) that aFactory holds.
  nsresult OpenServiceWithTestFactory(nsRefPtr<dbtest::TestFactory>& aFactory) {
    nsresult rv;
    mService = do_CreateInstance(OV_DATABASESERVICE_CONTRACTID, &rv);
    if (NS_FAILED(rv)) return rv;
    aFactory = new dbtest::TestFactory(mService, mGrammars->MetadataType("File_Metadata"));
    // Registered before the notification below, so that resources made during opening already come
    // from this factory. The factory keeps a plain pointer to the service and must not be used
    // once the service is gone.
    rv = restest::RegisterDouble("@ovelandi/resource/factory;1", static_cast<ovIResourceWithIdFactory*>(aFactory));
    if (NS_FAILED(rv)) return rv;
    mImpl = static_cast<ovDatabaseService*>(static_cast<ovIDatabaseService*>(mService.get()));
    nsCOMPtr<nsIObserver> observer = do_QueryInterface(mService);
    return observer->Observe(nullptr, "profile-do-change", nullptr);
  }
  void Close() {
    // A repeated call does nothing, so TearDown may follow a case's own Close.
    if (!mService) return;
    // Keep the data source pointer across the shutdown of one instance.
    ovIDatabaseCache* cache = gDataSource;
    // This extra reference becomes the one gDataSource holds when the pointer is put back after
    // the shutdown.
    if (cache) cache->AddRef();
    nsCOMPtr<nsIObserver> observer = do_QueryInterface(mService);
    observer->Observe(nullptr, "xpcom-shutdown", nullptr);
    gDataSource = cache;
    mImpl = nullptr;
    mService = nullptr;
  }
  // Reads the file outside the service's connection, so it sees only committed changes.
  std::string Cli(const std::string& aSql) { return storagetest::Sqlite3(mDbPath, aSql); }
  std::vector<std::string> Select(const std::string& aSql, const ovSqlParameters* aParams = nullptr) {
    nsRefPtr<dbtest::Column0> rows = new Column0();
    EXPECT_EQ(mImpl->ExecuteSql(nsCString(aSql.c_str()), aParams, rows, PR_FALSE), NS_OK) << aSql;
    return rows->values;
  }

  std::unique_ptr<corevalues::TempDir> mProfile;
  std::unique_ptr<dbtest::Grammars> mGrammars;
  dbtest::TestCache* mCache = nullptr;
  std::string mDbPath;
  nsCOMPtr<ovIDatabaseService> mService;
  ovDatabaseService* mImpl = nullptr;
};

}  // namespace dbtest

#endif  // OV_TESTS_DATABASE_SRC_DATABASESERVICEFIXTURE_H_
