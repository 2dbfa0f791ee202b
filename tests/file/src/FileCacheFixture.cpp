/*
 * Gives each test case a working file cache over a real resource database, plus helpers to make
 * resources, fetch caches and read stored data back. SetUpTestSuite registers the component rows
 * and the two doubles a suite shares; SetUp builds the objects of one case and registers them
 * under their contract IDs, and TearDown releases them. A cache travels from the creator into
 * CacheManager's map, where CacheFor picks it up by the resource's hash. LocalInfo and FileByHash
 * go through database queries instead, so the order in SetUp matters: the database has to be open
 * before a case uses them.
 */
#include "FileCacheFixture.h"

#include <nss.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ResourceServiceDoubles.h"
#include "ResourceTestSupport.h"
#include "XmlTestSupport.h"
#include "core/src/ovCoreDataConstructors.h"
#include "core/src/ovInputStreamSynchronizer.h"
#include "core/src/ovOutputStreamSynchronizer.h"
#include "core/src/ovCoreValueConstructors.h"
#include "core/src/ovSchedulingConstructors.h"
#include "database/src/ovDatabaseConstructors.h"
#include "database/src/ovDatabaseDataSource.h"
#include "file/src/ovDataValidity.h"
#include "file/src/ovFileCacheCreator.h"
#include "file/src/ovFileStreamOpener.h"
#include "module/ovModuleFactory.h"
#include "nsComponentManagerUtils.h"
#include "nsIOutputStream.h"
#include "nsISimpleEnumerator.h"
#include "nsHostDirectoryProvider.h"
#include "nsServiceManagerUtils.h"
#include "nsVariant.h"
#include "ovIBasicTypeConverterService.h"
#include "ovIDirectoryProvider.h"
#include "ovIResourceIdGenerator.h"
#include "ovIResourceQuery.h"
#include "resource/src/ovResourceConstructors.h"
#include "resource/src/ovResourceFactory.h"
#include "resource/src/ovResourceServices.h"
#include "security/src/ovSecurityConstructors.h"

namespace cachetest {

NS_IMPL_THREADSAFE_ISUPPORTS1(DownloadDirectories, nsIDirectoryServiceProvider)

NS_IMETHODIMP DownloadDirectories::GetFile(const char* aProp, PRBool* aPersistent, nsIFile** aResult) {
  *aResult = nullptr;
  // A key other than these two fails with the result left null, and the directory service then
  // goes on to its other providers.
  std::string path;
  if (strcmp(aProp, OV_DOWNLOAD_TEMP_DIR) == 0)
    path = mTemp;
  else if (strcmp(aProp, OV_DOWNLOAD_FINAL_DIR) == 0)
    path = mFinal;
  else
    return NS_ERROR_FAILURE;
  // A persistent answer would be cached by the directory service and outlive this provider, while
  // each case registers a provider of its own.
  if (aPersistent) *aPersistent = PR_FALSE;
  nsCOMPtr<nsILocalFile> file;
  nsresult rv = NS_NewNativeLocalFile(nsCString(path), PR_TRUE, getter_AddRefs(file));
  if (NS_FAILED(rv)) return rv;
  *aResult = nsCOMPtr<nsIFile>(file.get()).forget().take();
  return NS_OK;
}

// Real work happens in GetLocalInfoByHash and AddDataCache. The other methods answer
// NS_ERROR_NOT_IMPLEMENTED, so a caller that strays onto them sees a failure rather than invented
// data.
NS_IMPL_THREADSAFE_ISUPPORTS2(CacheManager, ovILocalDataCacheManager, ovIDataCacheCollector)

NS_IMETHODIMP CacheManager::GetDataCache(ovIResource*, nsISupports**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP CacheManager::GetDataCacheAs(ovIResource*, ovIFileCache**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP CacheManager::GetLocalInfoByPath(const nsACString&, ovIResource**) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMETHODIMP CacheManager::RegisterCacheCreator(ovIFileCacheCreator*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP CacheManager::GetLocalInfo(ovIResource*, ovIResource**) { return NS_ERROR_NOT_IMPLEMENTED; }

// Runs a query for the FileLocalInfo whose Hash equals the variant's text. A hash that can't be
// converted gives NS_ERROR_INVALID_ARG and no match gives NS_ERROR_NOT_AVAILABLE; the result stays
// null on each failing path.
NS_IMETHODIMP CacheManager::GetLocalInfoByHash(nsIVariant* aHash, ovIResource** aResult) {
  *aResult = nullptr;
  nsCString aHashText;
  if (NS_FAILED(aHash->GetAsACString(aHashText))) return NS_ERROR_INVALID_ARG;
  // Counted before the query, so a lookup that finds nothing counts too, while an unconvertible
  // hash doesn't.
  ++mLookups;
  // Looked up on each call instead of being held, so the query goes to whichever services are
  // registered at that moment.
  nsCOMPtr<ovIResourceDescManager> descs = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID);
  nsCOMPtr<ovIResourceQuery> query = do_CreateInstance(OV_RESOURCEQUERY_CONTRACTID);
  if (!descs || !query) return NS_ERROR_UNEXPECTED;
  nsCOMPtr<ovIResourceDesc> desc;
  nsresult rv = descs->GetDescription(NS_LITERAL_CSTRING("FileLocalInfo_Metadata"), getter_AddRefs(desc));
  if (NS_FAILED(rv)) return rv;
  query->SetItemDesc(desc);
  nsCOMPtr<ovIQueryClause> root;
  query->GetRootClause(getter_AddRefs(root));
  rv = root->AddCondition(NS_LITERAL_CSTRING("Hash"), OV_QUERY_EQUAL, aHashText);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID);
  nsCOMPtr<nsISimpleEnumerator> results;
  rv = database->ExecuteQuery(query, getter_AddRefs(results));
  if (NS_FAILED(rv)) return rv;
  PRBool more = PR_FALSE;
  // With several matches the first one is taken; the rest of the enumeration is ignored.
  if (NS_FAILED(results->HasMoreElements(&more)) || !more) return NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<nsISupports> next;
  results->GetNext(getter_AddRefs(next));
  nsCOMPtr<ovIResource> info = do_QueryInterface(next);
  if (!info) return NS_ERROR_NOT_AVAILABLE;
  *aResult = info.forget().take();
  return NS_OK;
}

// Keeps a strong reference under the hash's bytes. A second cache with the same hash replaces the
// first.
NS_IMETHODIMP CacheManager::AddDataCache(nsIVariant* aHash, ovIFileCache* aCache) {
  nsCString text;
  nsresult rv = aHash->GetAsACString(text);
  if (NS_FAILED(rv)) return rv;
  mRegistered[Str(text)] = aCache;
  return NS_OK;
}

NS_IMPL_THREADSAFE_ISUPPORTS1(Observer, ovIFileCacheObserver)

NS_IMETHODIMP Observer::OnDataComplete(ovIResource* aResource, ovIFileCache* aCache) {
  ++mComplete;
  mLastResource = aResource;
  // A call into the cache would block here if its lock were held.
  PRBool terminated = PR_FALSE;
  // One failure sticks: once the flag is false, the && skips the call and nothing here sets it
  // back to true.
  mCacheLockFree = mCacheLockFree && NS_SUCCEEDED(aCache->IsTerminated(&terminated));
  return NS_OK;
}

NS_IMETHODIMP Observer::OnDataInvalidated(ovIResource* aResource, ovIFileCache* aCache) {
  ++mInvalidated;
  mLastResource = aResource;
  PRBool terminated = PR_FALSE;
  mCacheLockFree = mCacheLockFree && NS_SUCCEEDED(aCache->IsTerminated(&terminated));
  return NS_OK;
}

namespace {

// The same two doubles serve each case of the suite; SetUp doesn't renew them.
nsRefPtr<restest::FakeCredentials> gCredentials;
nsRefPtr<restest::FakePeerAdapter> gPeers;

}  // namespace

// The base suite comes first, as the registrations below build on it. Each ASSERT leaves this
// function at once, so a failed step also skips those after it.
void FileCacheTest::SetUpTestSuite() {
  dbtest::DatabaseServiceTest::SetUpTestSuite();
  // Random hashes come from NSS's generator.
  ASSERT_EQ(NSS_NoDB_Init(nullptr), SECSuccess);
  static const xmltest::ModuleRow kRows[] = {
      {2, ovAutoLockWrapperConstructor},
      {10, ovDateTimeConstructor},
      {15, ovLexicalAnalyzerConstructor},
      {23, ovTimerConstructor},
      {30, ovHexConverterConstructor},
      {38, ovModuleConstruct<ovOutputStreamSynchronizer, false>},
      {39, ovModuleConstruct<ovInputStreamSynchronizer, false>},
      {59, ovSecuredRandomGeneratorConstructor},
      {106, ovResourceIdGeneratorConstructor},
      {214, ovModuleConstruct<ovDataValidity, false>},
      {216, ovModuleConstruct<ovFileCacheCreator, false>},
      {218, ovModuleConstruct<ovFileStreamOpener, false>},
  };
  ASSERT_EQ(xmltest::RegisterModuleRows(kRows), NS_OK);
  gCredentials = new restest::FakeCredentials();
  ASSERT_EQ(
      restest::RegisterDouble(OV_USERCREDENTIALS_CONTRACTID, static_cast<ovIUserCredentials*>(gCredentials.get())),
      NS_OK);
  gPeers = new restest::FakePeerAdapter();
  ASSERT_EQ(restest::RegisterDouble(OV_PEERADAPTER_CONTRACTID, static_cast<ovIPeerAdapter*>(gPeers.get())), NS_OK);
}

void FileCacheTest::TearDownTestSuite() {
  // Dropped here so that the last references don't wait for static destructors at process exit.
  gCredentials = nullptr;
  gPeers = nullptr;
}

// Builds the case from the bottom up: database service, id generator, data source, resource
// factory, then the opening of the database, and last the manager, folders and creator.
void FileCacheTest::SetUp() {
  dbtest::DatabaseServiceTest::SetUp();
  // A failed ASSERT in the base class returns from the base SetUp alone, so it has to be noticed
  // here before mProfile is used.
  if (HasFatalFailure()) return;
  mProfilePath = mProfile->Path();
  // A profile that outlives the process (the kill test's children).
  if (const char* kept = getenv("OV_CACHE_PROFILE")) {
    // The registered host directories and mDbPath have to move together with mProfilePath. With
    // OV_CACHE_PROFILE set to /tmp/p, mDbPath becomes /tmp/p/ovelandi/resources.db.
    mProfilePath = kept;
    ASSERT_EQ(NS_RegisterHostDirectories(dbtest::FileFor(mProfilePath), dbtest::FileFor(mGrammars->AppPath()), {}),
              NS_OK);
    mDbPath = mProfilePath + "/ovelandi/resources.db";
  }
  static const nsCID kServiceCID = OV_DATABASESERVICE_CID;
  nsresult rv;
  // Creating by class ID makes a new service for each case; do_GetService would hand out a shared
  // one.
  mService = do_CreateInstance(kServiceCID, &rv);
  ASSERT_EQ(rv, NS_OK);
  // Holds as long as kServiceCID creates an ovDatabaseService, since static_cast doesn't check the
  // object's real class.
  mImpl = static_cast<ovDatabaseService*>(static_cast<ovIDatabaseService*>(mService.get()));
  // Everything the service takes when it opens is there before it opens.
  ASSERT_EQ(restest::RegisterDouble(OV_DATABASESERVICE_CONTRACTID, mService), NS_OK);
  // The id generator keeps the service it first found: one per case.
  nsCOMPtr<nsISupports> ids;
  ASSERT_EQ(ovResourceIdGeneratorConstructor(nullptr, NS_GET_IID(nsISupports), getter_AddRefs(ids)), NS_OK);
  ASSERT_EQ(restest::RegisterDouble(OV_RESOURCEIDGENERATOR_CONTRACTID, ids), NS_OK);
  ASSERT_EQ(ovDatabaseDataSourceConstructor(nullptr, NS_GET_IID(ovIDatabaseDataSource), getter_AddRefs(mSource)),
            NS_OK);
  mCache = nullptr;  // the real data source took its place
  ASSERT_EQ(restest::RegisterDouble(OV_DATABASEDATASOURCE_CONTRACTID, mSource), NS_OK);
  ASSERT_EQ(restest::RegisterDouble(OV_RESOURCEDESCMANAGER_CONTRACTID, mGrammars->Manager()), NS_OK);
  nsCOMPtr<ovIBasicTypeConverterService> converter = do_GetService(OV_BASICTYPECONVERTERSERVICE_CONTRACTID);
  ASSERT_TRUE(converter);
  nsRefPtr<ovResourceFactory> factory = new ovResourceFactory();
  // The factory gets the very source and service objects registered above, so resources made
  // through it and lookups by contract ID meet in one store.
  ASSERT_EQ(factory->InitWith(converter, mGrammars->Manager(), mSource, mService), NS_OK);
  mFactory = factory.get();
  ASSERT_EQ(restest::RegisterDouble(OV_RESOURCEFACTORY_CONTRACTID, mFactory), NS_OK);
  nsCOMPtr<nsIObserver> observer = do_QueryInterface(mService);
  // Sent straight to the service rather than through the observer service, so no other observer
  // hears it. Registrations the service needs for opening belong above this line.
  ASSERT_EQ(observer->Observe(nullptr, "profile-do-change", nullptr), NS_OK);
  mManager = new CacheManager();
  ASSERT_EQ(restest::RegisterDouble(OV_LOCALDATACACHEMANAGER_CONTRACTID,
                                    static_cast<ovILocalDataCacheManager*>(mManager.get())),
            NS_OK);
  mDownloads = new DownloadDirectories();
  mDownloads->mTemp = mProfilePath + "/partial";
  mDownloads->mFinal = mProfilePath + "/My Downloads";
  // Missing parents are made too, and folders that already exist are no error, which a kept
  // profile needs when it is used again.
  std::filesystem::create_directories(mDownloads->mTemp);
  std::filesystem::create_directories(mDownloads->mFinal);
  nsCOMPtr<nsIDirectoryService> directories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID);
  ASSERT_TRUE(directories);
  ASSERT_EQ(directories->RegisterProvider(mDownloads), NS_OK);
  // Comes last, when the manager, the database services and the download folders can all be found.
  mCreator = do_CreateInstance(OV_FILECACHECREATOR_CONTRACTID, &rv);
  ASSERT_EQ(rv, NS_OK);
}

void FileCacheTest::TearDown() {
  // With OV_DUMP_LOG set, a failed case prints its log to stderr. Lines of severity 'I' are
  // printed for datacache and left out for the other modules.
  if (getenv("OV_DUMP_LOG") && HasFailure()) {
    for (const char* module : {"datacache", "resource", "database", "datavalidity", "fileopener", ""})
      for (const auto& line : xmltest::Logged(module, ""))
        if (line.severity != 'I' || std::string(module) == "datacache")
          fprintf(stderr, "LOG %s %c %s\n", line.module.c_str(), line.severity, line.text.c_str());
  }
  // Events of this case (observers, planned flushes) run before its
  // objects go.
  xmltest::PumpMainUntil([] { return true; }, std::chrono::milliseconds(0));
  // The directory service outlives the case and would go on answering the download keys with this
  // case's folders. mDownloads is null if SetUp stopped early.
  nsCOMPtr<nsIDirectoryService> directories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID);
  if (directories && mDownloads) directories->UnregisterProvider(mDownloads);
  mCreator = nullptr;
  mManager = nullptr;
  mFactory = nullptr;
  // Releasing members doesn't reach static state, so these two calls reset it before the fixture
  // lets go of the data source.
  ovResourceServices::Clear();
  ovDatabaseDataSource::ClearCurrent();
  mSource = nullptr;
  dbtest::DatabaseServiceTest::TearDown();
}

// Creates the resource through the factory, sets its name and then persists it, so Name is already
// there when Persist runs. An empty aName leaves the property unset. If creation fails, the test
// records a failure and the caller gets null.
nsCOMPtr<ovIResource> FileCacheTest::MakeResource(const char* aType, const std::string& aName) {
  nsCOMPtr<ovIResource> resource;
  EXPECT_EQ(mFactory->CreateResourceByName(NS_LITERAL_CSTRING(OV_RESOURCE_NS), nsDependentCString(aType),
                                           getter_AddRefs(resource)),
            NS_OK)
      << aType;
  if (!resource) return nullptr;
  if (!aName.empty()) {
    EXPECT_EQ(resource->SetProperty(NS_LITERAL_CSTRING("Name"), nsCString(aName)), NS_OK);
  }
  EXPECT_EQ(mSource->Persist(resource), NS_OK);
  return resource;
}

// The properties set here follow the Persist call in MakeResource, so they change a resource that
// is already stored. An empty extension or hash leaves that property absent, whereas Size is set
// even when it is 0.
nsCOMPtr<ovIResource> FileCacheTest::MakeFile(const std::string& aName, const std::string& aExtension, PRInt64 aSize,
                                              const std::string& aHash) {
  nsCOMPtr<ovIResource> file = MakeResource("File", aName);
  if (!file) return nullptr;
  if (!aExtension.empty()) {
    EXPECT_EQ(file->SetProperty(NS_LITERAL_CSTRING("OriginalExtension"), nsCString(aExtension)), NS_OK);
  }
  EXPECT_EQ(file->SetInt64Property(NS_LITERAL_CSTRING("Size"), aSize), NS_OK);
  if (!aHash.empty()) {
    EXPECT_EQ(file->SetProperty(NS_LITERAL_CSTRING("Hash"), nsCString(aHash)), NS_OK);
  }
  return file;
}

// The list refers to its item by id, so aItem has to be a valid resource that can give one.
nsCOMPtr<ovIResource> FileCacheTest::MakeList(const std::string& aName, ovIResource* aItem) {
  nsCOMPtr<ovIResource> list = MakeResource("FileList", aName);
  nsCString id;
  aItem->GetId(id);
  AddValue(list, "Item", Str(id));
  return list;
}

void FileCacheTest::AddValue(ovIResource* aResource, const char* aProperty, const std::string& aValue) {
  EXPECT_EQ(mSource->AddValue(aResource, nsDependentCString(aProperty), nsCString(aValue)), NS_OK) << aProperty;
}

// Expects the exact success code for a newly created cache, not just any success, and then takes
// the cache from where AddDataCache put it.
nsCOMPtr<ovIFileCache> FileCacheTest::CacheFor(ovIResource* aResource) {
  EXPECT_EQ(mCreator->CreateDataCache(aResource, mManager), OV_SUCCESS_DATA_CACHE_CREATED);
  nsCString hash;
  aResource->GetProperty(NS_LITERAL_CSTRING("Hash"), hash);
  // For a hash nobody registered, operator[] inserts a null entry; the caller then gets null and
  // the erase below removes the entry again.
  nsCOMPtr<ovIFileCache> cache = mManager->mRegistered[Str(hash)];
  // Ends the manager's hold on the cache, so a test that drops the returned pointer isn't defeated
  // by the map keeping it alive.
  mManager->mRegistered.erase(Str(hash));
  return cache;
}

// Goes through the manager double and so raises mLookups by one; a test that counts lookups has to
// allow for that.
nsCOMPtr<ovIResource> FileCacheTest::LocalInfo(const std::string& aHash) {
  nsCOMPtr<ovIResource> info;
  nsCOMPtr<nsIWritableVariant> hash = new nsVariant();
  hash->SetAsACString(nsCString(aHash));
  EXPECT_EQ(mManager->GetLocalInfoByHash(hash, getter_AddRefs(info)), NS_OK);
  return info;
}

// Takes the same query steps as GetLocalInfoByHash, but for File resources and directly on
// mService, leaving mLookups alone. No match is an ordinary null here and not a test failure; of
// several matches the first is returned.
nsCOMPtr<ovIResource> FileCacheTest::FileByHash(const std::string& aHash) {
  nsCOMPtr<ovIResourceDesc> desc;
  EXPECT_EQ(mGrammars->Manager()->GetDescription(NS_LITERAL_CSTRING("File"), getter_AddRefs(desc)), NS_OK);
  nsCOMPtr<ovIResourceQuery> query = do_CreateInstance(OV_RESOURCEQUERY_CONTRACTID);
  query->SetItemDesc(desc);
  nsCOMPtr<ovIQueryClause> root;
  query->GetRootClause(getter_AddRefs(root));
  root->AddCondition(NS_LITERAL_CSTRING("Hash"), OV_QUERY_EQUAL, nsCString(aHash));
  nsCOMPtr<nsISimpleEnumerator> results;
  EXPECT_EQ(mService->ExecuteQuery(query, getter_AddRefs(results)), NS_OK);
  PRBool more = PR_FALSE;
  if (!results || NS_FAILED(results->HasMoreElements(&more)) || !more) return nullptr;
  nsCOMPtr<nsISupports> next;
  results->GetNext(getter_AddRefs(next));
  return do_QueryInterface(next);
}

// Str copies by length, so a value with zero bytes in it, as a binary hash may have, comes back
// whole.
std::string FileCacheTest::Property(ovIResource* aResource, const char* aName) {
  nsCString value;
  EXPECT_EQ(aResource->GetProperty(nsDependentCString(aName), value), NS_OK) << aName;
  return Str(value);
}

bool FileCacheTest::Pump(const std::function<bool()>& aDone) { return xmltest::PumpMainUntil(aDone); }

// Writes two lower-case digits for each byte, high half first: 0xA5 gives index 10 and then 5,
// hence "a5".
std::string HexOf(const std::string& aBytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  // The unsigned type matters: a plain char above 0x7F may be negative, and the shift would then
  // give an index before the start of kDigits.
  for (unsigned char c : aBytes) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 15]);
  }
  return hex;
}

// Reads the file as raw bytes. One that can't be opened gives an empty string, just as an empty
// file does, so existence needs a check of its own.
std::string SafeRead(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Stops at the first failing step and returns its code.
nsresult WriteAt(ovIFileCache* aCache, PRUint64 aOffset, const std::string& aBytes) {
  nsCOMPtr<nsIOutputStream> out;
  nsresult rv = aCache->OpenOutputStream(aOffset, getter_AddRefs(out));
  if (NS_FAILED(rv)) return rv;
  PRUint32 written = 0;
  rv = out->Write(aBytes.data(), PRUint32(aBytes.size()), &written);
  if (NS_FAILED(rv)) return rv;
  // A stream may accept fewer bytes and still report success; a short write is turned into a
  // failure here.
  if (written != aBytes.size()) return NS_ERROR_FAILURE;
  // The result of Close is passed on, so an error that shows up only at closing still reaches the
  // test.
  return out->Close();
}

}  // namespace cachetest
