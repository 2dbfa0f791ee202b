// The file and media adapters over a real resource database in a
// temporary profile (the database service, data source, factory and
// description manager over the application's grammars), with the data
// transfer's services as doubles registered under their contract IDs: the
// local data cache manager (handing out a file cache double or a real
// cache), the download manager and its downloader, the data-protocol
// registrar and the local cache channel.
#ifndef OV_TESTS_FILE_SRC_FILEADAPTERTESTSUPPORT_H_
#define OV_TESTS_FILE_SRC_FILEADAPTERTESTSUPPORT_H_

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "CoreValueTestSupport.h"
#include "DatabaseTestSupport.h"
#include "StorageTestSupport.h"
#include "nsIChannel.h"
#include "nsIFile.h"
#include "nsISchema.h"
#include "nsILocalFile.h"
#include "nsIPluginHost.h"
#include "ovIDataProtocolRegistrar.h"
#include "ovIDatabaseDataSource.h"
#include "ovIFileAdapter.h"
#include "ovIFileCache.h"
#include "ovILocalCacheChannel.h"
#include "ovILocalDataCacheManager.h"
#include "ovIResourceAdapter.h"
#include "ovIResourceDownloadManager.h"
#include "ovIResourceFactory.h"

namespace adaptertest {

// A file cache whose answers a case chooses; it records what it is asked.
class FakeFileCache final : public ovIFileCache {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIFILECACHE

  nsresult mValidateResult = NS_OK;
  PRBool mValid = PR_TRUE;
  nsresult mInvalidateResult = NS_OK;
  std::string mFilePath;  // GetFile's answer ("" fails)
  std::vector<PRUint32> mValidateLevels;
  std::vector<PRBool> mInvalidated;  // the terminate argument of each call
  std::vector<std::string> mUpdated;  // paths given to Update

 private:
  ~FakeFileCache() = default;
};

// The local data cache manager's double: one cache for every resource
// (null: NS_ERROR_NOT_AVAILABLE); the resources it was asked about.
class FakeCacheManager final : public ovILocalDataCacheManager {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVILOCALDATACACHEMANAGER

  nsCOMPtr<ovIFileCache> mCache;
  std::vector<ovIResource*> mAsked;

 private:
  ~FakeCacheManager() = default;
};

class FakeDownloader final : public ovIResourceDownloader {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIREQUEST
  OV_DECL_OVIRESOURCEDOWNLOADER

  nsresult mStatusResult = NS_OK;
  PRUint32 mStatus = 0;
  std::vector<nsresult> mCancels;

 private:
  ~FakeDownloader() = default;
};

// Hands out mDownloader (null: the resource has none, a failure).
class FakeDownloadManager final : public ovIResourceDownloadManager {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIRESOURCEDOWNLOADMANAGER

  nsCOMPtr<ovIResourceDownloader> mDownloader;
  int mAsked = 0;

 private:
  ~FakeDownloadManager() = default;
};

class FakeRegistrar final : public ovIDataProtocolRegistrar {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIDATAPROTOCOLREGISTRAR

  nsresult mResult = NS_OK;
  std::vector<ovIResource*> mCleared;

 private:
  ~FakeRegistrar() = default;
};

// A plug-in host that has plug-ins for the types in mEnabled.
class FakePluginHost final : public nsIPluginHost {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIPLUGINHOST

  std::vector<std::string> mEnabled;

 private:
  ~FakePluginHost() = default;
};

// The local cache channel's double: an input-stream channel over nothing
// that remembers the resource it was initialised with. Every made
// channel is counted.
class FakeCacheChannel final : public nsIChannel, public ovILocalCacheChannel {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIREQUEST
  NS_FORWARD_NSICHANNEL(mInner->)
  OV_DECL_OVILOCALCACHECHANNEL

  FakeCacheChannel();
  nsCOMPtr<ovIResource> mResource;
  static int sMade;

 private:
  ~FakeCacheChannel() = default;
  nsCOMPtr<nsIChannel> mInner;
};

// A base adapter that counts the calls it gets and answers mResult.
class CountingAdapter final : public ovIResourceAdapter {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIRESOURCEADAPTER

  nsresult mResult = NS_OK;
  int mCreates = 0;
  std::vector<PRBool> mUnpersists;

 private:
  ~CountingAdapter() = default;
};

// The bundle value of a key in the shipped ovFile.properties ("" when the
// file has no such key).
std::string ShippedText(const std::string& aKey);

// One resource database for the process (the id generator keeps the
// service it first finds), with the data source and the factory over it;
// the doubles and a folder for the case's files fresh per case.
class FileAdapterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  static std::string Cli(const std::string& aSql) { return storagetest::Sqlite3(sDbPath, aSql); }

  // A new resource of the type (its adapters' OnCreate run without context).
  nsCOMPtr<ovIResource> Create(const char* aType);
  // A new resource through the factory with a file creation context.
  nsresult CreateForFile(const char* aType, const std::string& aPath, const char* aMIMEType,
                         nsCOMPtr<ovIResource>& aResource);
  nsCOMPtr<ovIResourceCreationContext> FileContext(const char* aType, const std::string& aPath,
                                                   const char* aMIMEType = "");
  // The adapter object of a type, chained as the description manager chains it.
  nsCOMPtr<ovIFileAdapter> ChainedAdapter(const char* aType);
  // A new adapter of the type's row, without base adapter.
  nsCOMPtr<ovIFileAdapter> NewAdapter(const char* aType);

  static std::string Property(ovIResource* aResource, const char* aName);
  static bool Has(ovIResource* aResource, const char* aName);
  static PRInt64 Int64(ovIResource* aResource, const char* aName);
  static std::string Binary(ovIResource* aResource, const char* aName);
  nsresult Persist(ovIResource* aResource);

 public:
  // The type of the file caches' local information.
  static nsCOMPtr<nsISchemaComplexType> LocalInfoType();

 protected:

  // Removes the profile and the extension folder; run when the test
  // program ends (a program without a test runner calls it itself).
 public:
  static void RemoveFolders();

 protected:
  static corevalues::TempDir* sProfile;
  static corevalues::TempDir* sExtension;
  static dbtest::Grammars* sGrammars;
  static nsCOMPtr<nsISchemaComplexType> sLocalInfoType;
  static std::string sDbPath;
  static ovIDatabaseService* sService;
  static ovIDatabaseDataSource* sSource;
  static ovIResourceFactory* sFactory;
  std::unique_ptr<corevalues::TempDir> mFiles;
  static FakeCacheManager* sManager;
  static FakeDownloadManager* sDownloads;
  static FakeRegistrar* sRegistrar;
  static FakePluginHost* sPlugins;
};

}  // namespace adaptertest

#endif  // OV_TESTS_FILE_SRC_FILEADAPTERTESTSUPPORT_H_
