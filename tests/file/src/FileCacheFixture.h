// The file cache over a real resource database in a temporary profile:
// the real database service, data source, resource factory and grammars,
// download folders of its own, and doubles of the data transfer's services
// under their contract IDs (the local data cache manager, which finds a
// FileLocalInfo by a real query, its creator registry, the download
// manager and the registrar). Observers record what they are told.
#ifndef OV_TESTS_FILE_SRC_FILECACHEFIXTURE_H_
#define OV_TESTS_FILE_SRC_FILECACHEFIXTURE_H_

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "DatabaseServiceFixture.h"
#include "file/src/ovFileCache.h"
#include "nsIDirectoryService.h"
#include "ovIDatabaseDataSource.h"
#include "ovIFileCache.h"
#include "ovIFileCacheCreator.h"
#include "ovIFileCacheObserver.h"
#include "ovILocalDataCacheManager.h"
#include "ovIResource.h"
#include "ovIResourceFactory.h"

namespace cachetest {

inline std::string Str(const nsACString& aText) { return std::string(aText.BeginReading(), aText.Length()); }

// Answers the two download keys with folders of the test.
class DownloadDirectories final : public nsIDirectoryServiceProvider {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetFile(const char* aProp, PRBool* aPersistent, nsIFile** aResult) override;
  std::string mTemp;
  std::string mFinal;

 private:
  ~DownloadDirectories() = default;
};

// The local data cache manager's double: FileLocalInfo by hash through a
// real query on the database; a registry keeping what creators register.
class CacheManager final : public ovILocalDataCacheManager, public ovIDataCacheCollector {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVILOCALDATACACHEMANAGER
  OV_DECL_OVIDATACACHECOLLECTOR
  std::map<std::string, nsCOMPtr<ovIFileCache>> mRegistered;
  int mLookups = 0;

 private:
  ~CacheManager() = default;
};

class Observer final : public ovIFileCacheObserver {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIFILECACHEOBSERVER
  int mComplete = 0;
  int mInvalidated = 0;
  nsCOMPtr<ovIResource> mLastResource;
  // Whether the cache's lock was free when the observer ran.
  bool mCacheLockFree = true;

 private:
  ~Observer() = default;
};

class FileCacheTest : public dbtest::DatabaseServiceTest {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // A stored File resource ("Hash" is aHash's bytes).
  nsCOMPtr<ovIResource> MakeFile(const std::string& aName, const std::string& aExtension, PRInt64 aSize,
                                 const std::string& aHash);
  nsCOMPtr<ovIResource> MakeResource(const char* aType, const std::string& aName);
  // A FileList holding aItem.
  nsCOMPtr<ovIResource> MakeList(const std::string& aName, ovIResource* aItem);
  void AddValue(ovIResource* aResource, const char* aProperty, const std::string& aValue);
  // A cache made by the creator, as the manager would have it.
  nsCOMPtr<ovIFileCache> CacheFor(ovIResource* aResource);
  // The FileLocalInfo of a hash, read back from the database.
  nsCOMPtr<ovIResource> LocalInfo(const std::string& aHash);
  // The stored File of a hash, or null.
  nsCOMPtr<ovIResource> FileByHash(const std::string& aHash);
  std::string Property(ovIResource* aResource, const char* aName);
  bool Pump(const std::function<bool()>& aDone);

  std::string TempDir() const { return mDownloads->mTemp; }
  std::string FinalDir() const { return mDownloads->mFinal; }

  // The profile in use: the case's own, or OV_CACHE_PROFILE's.
  std::string mProfilePath;
  nsCOMPtr<ovIDatabaseDataSource> mSource;
  nsCOMPtr<ovIResourceFactory> mFactory;
  nsRefPtr<CacheManager> mManager;
  nsRefPtr<DownloadDirectories> mDownloads;
  nsCOMPtr<ovIFileCacheCreator> mCreator;
};

std::string HexOf(const std::string& aBytes);
std::string SafeRead(const std::string& aPath);
// Writes aBytes into aCache at aOffset through one output stream, closed.
nsresult WriteAt(ovIFileCache* aCache, PRUint64 aOffset, const std::string& aBytes);

}  // namespace cachetest

#endif  // OV_TESTS_FILE_SRC_FILECACHEFIXTURE_H_
