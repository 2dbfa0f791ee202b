/*
 * Runs the file adapters against one real resource database per process, with recording doubles in
 * place of the transfer services around it. SetUpTestSuite does its work once, in a fixed order:
 * component rows, doubles, extension and bundles, folders, then the database service, data source
 * and factory, which depend on one another. The doubles answer from public fields that a case sets
 * and note what they are asked. Because they are shared by all cases, SetUp and TearDown reset
 * them. The fixture's helpers reach the database through the static factory, data source and
 * grammars, and so need that set-up to have succeeded.
 */
#include "FileAdapterTestSupport.h"

#include <functional>

#define OV_LOG_MODULE "filetest"

#include "XmlTestSupport.h"
#include "nsDirectoryServiceDefs.h"
#include "nsIDirectoryService.h"
#include "ovIDirectoryProvider.h"

#include <functional>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ResourceServiceDoubles.h"
#include "core/src/ovCoreDataConstructors.h"
#include "core/src/ovCoreValueConstructors.h"
#include "core/src/ovSchedulingConstructors.h"
#include "database/src/ovDatabaseService.h"
#include "module/ovModuleFactory.h"
#include "nsHostDirectoryProvider.h"
#include "core/src/ovFileHelper.h"
#include "core/src/ovMIMEService.h"
#include "core/src/ovStreamUtils.h"
#include "database/src/ovDatabaseConstructors.h"
#include "database/src/ovDatabaseDataSource.h"
#include "core/src/ovInputStreamSynchronizer.h"
#include "core/src/ovOutputStreamSynchronizer.h"
#include "security/src/ovSecurityConstructors.h"
#include "file/src/ovAudio.h"
#include "file/src/ovDataValidity.h"
#include "file/src/ovFileStreamOpener.h"
#include "file/src/ovAudioAdapter.h"
#include "file/src/ovFileAdapter.h"
#include "file/src/ovFileCreationContext.h"
#include "file/src/ovFileListAdapter.h"
#include "file/src/ovImage.h"
#include "file/src/ovImageAdapter.h"
#include "file/src/ovVideo.h"
#include "file/src/ovVideoAdapter.h"
#include "module/ovStringBundles.h"
#include "nsComponentManagerUtils.h"
#include "nsExtensionManager.h"
#include "nsIComponentRegistrar.h"
#include "nsIInputStream.h"
#include "nsIStringInputStream.h"
#include "nsIObserver.h"
#include "nsNetUtil.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "ovIBasicTypeConverterService.h"
#include "ovIBinaryStorage.h"
#include "ovILocation.h"
#include "ovIResourceDesc.h"
#include "ovIResourceIdGenerator.h"
#include "ovIResourceQuery.h"
#include "nsISimpleEnumerator.h"
#include "nsIStorageStream.h"
#include "resource/src/ovResourceConstructors.h"
#include "resource/src/ovResourceFactory.h"
#include "resource/src/ovResourceServices.h"

namespace adaptertest {

// ---- file cache double ----

NS_IMPL_ISUPPORTS(FakeFileCache, ovIFileCache)

NS_IMETHODIMP FakeFileCache::GetIsTemporary(PRBool* aIsTemporary) {
  *aIsTemporary = PR_FALSE;
  return NS_OK;
}
NS_IMETHODIMP FakeFileCache::AttachResource(ovIResource*) { return NS_ERROR_NOT_AVAILABLE; }
NS_IMETHODIMP FakeFileCache::Terminate() { return NS_OK; }
NS_IMETHODIMP FakeFileCache::OpenInputStream(PRUint64, nsIInputStream**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeFileCache::GetValidity(ovIDataValidity**) { return NS_ERROR_NOT_IMPLEMENTED; }
// The verdict and the return code are independent: mValid false with NS_OK is a check that ran and
// found bad data, while a failing mValidateResult is a check that could not run. The verdict is
// written in both cases.
NS_IMETHODIMP FakeFileCache::Validate(PRUint32 aLevel, PRBool* aValid) {
  mValidateLevels.push_back(aLevel);
  *aValid = mValid;
  return mValidateResult;
}
NS_IMETHODIMP FakeFileCache::GetFile(nsILocalFile** aResult) {
  *aResult = nullptr;
  // An empty path plays a cache without a file. Otherwise each call makes a new file object, and
  // the file itself need not exist on disk.
  if (mFilePath.empty()) return NS_ERROR_NOT_AVAILABLE;
  return NS_NewNativeLocalFile(nsCString(mFilePath.c_str()), PR_TRUE, aResult);
}
NS_IMETHODIMP FakeFileCache::AddObserver(ovIFileCacheObserver*) { return NS_OK; }
// AddObserver accepts an observer but keeps nothing, so there is none to remove here, and no
// observer is ever notified by this double.
NS_IMETHODIMP FakeFileCache::RemoveObserver(ovIFileCacheObserver*) { return NS_ERROR_NOT_AVAILABLE; }
NS_IMETHODIMP FakeFileCache::OpenOutputStream(PRUint64, nsIOutputStream**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeFileCache::SetValidityMapFile(ovIDataValidity**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeFileCache::Update(nsIFile* aFile) {
  nsCString path;
  // A null file leaves the path empty and is still recorded, so the number of entries in mUpdated
  // equals the number of calls.
  if (aFile) aFile->GetNativePath(path);
  mUpdated.emplace_back(path.get(), path.Length());
  return NS_OK;
}
NS_IMETHODIMP FakeFileCache::Invalidate(PRBool aTerminate) {
  // Recorded before the result is returned, so a call that is told to fail through
  // mInvalidateResult shows up as well.
  mInvalidated.push_back(aTerminate);
  return mInvalidateResult;
}
NS_IMETHODIMP FakeFileCache::PlanFlush() { return NS_OK; }
// The answer does not depend on earlier calls: Terminate and SetTermination succeed without
// changing any state, so the cache goes on reporting that it is not terminated.
NS_IMETHODIMP FakeFileCache::IsTerminated(PRBool* aResult) {
  *aResult = PR_FALSE;
  return NS_OK;
}
NS_IMETHODIMP FakeFileCache::SetTermination(PRBool) { return NS_OK; }

// ---- the data transfer's doubles ----

NS_IMPL_ISUPPORTS(FakeCacheManager, ovILocalDataCacheManager)

NS_IMETHODIMP FakeCacheManager::GetDataCache(ovIResource* aResource, nsISupports** aResult) {
  // The pointer is kept without a reference and serves only to compare identity; do not
  // dereference an entry once its resource may be gone. Both lookup methods append to the same
  // list, so it shows their calls in order, including those that fail for want of a cache.
  mAsked.push_back(aResource);
  *aResult = nullptr;
  if (!mCache) return NS_ERROR_NOT_AVAILABLE;
  // QueryInterface for nsISupports yields the object's canonical identity pointer and adds the
  // reference that the caller has to release.
  return mCache->QueryInterface(NS_GET_IID(nsISupports), reinterpret_cast<void**>(aResult));
}
NS_IMETHODIMP FakeCacheManager::GetDataCacheAs(ovIResource* aResource, ovIFileCache** aResult) {
  mAsked.push_back(aResource);
  *aResult = nullptr;
  if (!mCache) return NS_ERROR_NOT_AVAILABLE;
  // CopyTo adds a reference for the caller while mCache keeps its own, so the same cache can be
  // handed out again.
  return mCache.CopyTo(aResult);
}
// The first stored local information the condition picks, as the manager
// finds it: a query on the database.
nsresult FirstLocalInfoWhere(const std::function<nsresult(ovIQueryClause*)>& aCondition, ovIResource** aResult) {
  nsresult rv;
  nsCOMPtr<ovIResourceQuery> query = do_CreateInstance(OV_RESOURCEQUERY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The type comes from the fixture's grammars, so a lookup needs the suite's set-up to have run;
  // before that LocalInfoType returns null.
  rv = query->SetItemType(FileAdapterTest::LocalInfoType());
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIQueryClause> clause;
  rv = query->GetRootClause(getter_AddRefs(clause));
  NS_ENSURE_SUCCESS(rv, rv);
  // The caller adds its one condition to the root clause here, before the query is executed. If
  // that fails, its error is returned and the database is not asked.
  rv = aCondition(clause);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISimpleEnumerator> found;
  rv = ovResourceServices::DatabaseService()->ExecuteQuery(query, getter_AddRefs(found));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool more = PR_FALSE;
  // A failing enumerator and an empty result both become NS_ERROR_NOT_AVAILABLE, so callers see a
  // single "not found" code. No order is set on the query, so with several matches the one taken
  // is whichever the database lists first.
  if (NS_FAILED(found->HasMoreElements(&more)) || !more) return NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<nsISupports> first;
  rv = found->GetNext(getter_AddRefs(first));
  NS_ENSURE_SUCCESS(rv, rv);
  // The enumerator yields plain nsISupports, so the resource interface has to be asked for; an
  // element without it ends the lookup with the error left in rv.
  nsCOMPtr<ovIResource> info = do_QueryInterface(first, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = info.forget().take();
  return NS_OK;
}

// As the manager does it: a query on the database for the local
// information whose "Hash" has these bytes.
NS_IMETHODIMP FakeCacheManager::GetLocalInfoByHash(nsIVariant* aHash, ovIResource** aResult) {
  *aResult = nullptr;
  // The hash arrives in a variant and is read as text first, because the converter below takes a
  // string and turns it into the byte stream that a binary condition needs.
  nsCString aHashText;
  nsresult rv = aHash->GetAsACString(aHashText);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBasicTypeConverterService> converter = do_GetService(OV_BASICTYPECONVERTERSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIStorageStream> hash;
  rv = converter->StringToBinary(aHashText, getter_AddRefs(hash));
  NS_ENSURE_SUCCESS(rv, rv);
  // The condition captures the hash stream by reference, which works because FirstLocalInfoWhere
  // calls it before returning and does not keep it.
  return FirstLocalInfoWhere(
      [&](ovIQueryClause* aClause) {
        return aClause->AddBinaryCondition(NS_LITERAL_CSTRING("Hash"), OV_QUERY_EQUAL, hash);
      },
      aResult);
}
// As the manager does it: the stored local information of that path.
NS_IMETHODIMP FakeCacheManager::GetLocalInfoByPath(const nsACString& aPath, ovIResource** aResult) {
  *aResult = nullptr;
  // The path enters the condition exactly as given. Nothing here normalises it, so a different
  // spelling of the same file is a different value to search for.
  return FirstLocalInfoWhere(
      [&](ovIQueryClause* aClause) {
        return aClause->AddCondition(NS_LITERAL_CSTRING("LocalPath"), OV_QUERY_EQUAL, aPath);
      },
      aResult);
}

NS_IMETHODIMP FakeCacheManager::RegisterCacheCreator(ovIFileCacheCreator*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeCacheManager::GetLocalInfo(ovIResource*, ovIResource**) { return NS_ERROR_NOT_IMPLEMENTED; }

// The class derives from ovIResourceDownloader alone; nsIRequest is listed as well so that a
// QueryInterface for the request side of the object succeeds.
NS_IMPL_ISUPPORTS(FakeDownloader, ovIResourceDownloader, nsIRequest)

NS_IMETHODIMP FakeDownloader::GetStatus(nsresult* aStatus) {
  *aStatus = mStatus;
  // The status delivered through the argument and the success of the call are set separately, so a
  // case can play a failed download (mStatus) or a status that cannot be read (mStatusResult).
  return mStatusResult;
}
// Only the reason is noted. mStatus stays as the case set it, so a GetStatus after a Cancel does
// not report the cancellation by itself.
NS_IMETHODIMP FakeDownloader::Cancel(nsresult aReason) {
  mCancels.push_back(aReason);
  return NS_OK;
}

// What the adapter does not ask of a download.
NS_IMETHODIMP FakeDownloader::GetName(nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeDownloader::IsPending(PRBool*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeDownloader::Suspend() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeDownloader::Resume() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeDownloader::GetLoadGroup(nsILoadGroup**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeDownloader::SetLoadGroup(nsILoadGroup*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeDownloader::GetLoadFlags(nsLoadFlags*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeDownloader::SetLoadFlags(nsLoadFlags) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeDownloader::Enqueue(PRBool) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeDownloader::DisplayCompleted() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeDownloader::HideCompleted() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeDownloader::AddProgressSink(nsIProgressEventSink*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeDownloader::RemoveProgressSink(nsIProgressEventSink*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeDownloader::AddRequestObserver(nsIRequestObserver*, nsISupports*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeDownloader::RemoveRequestObserver(nsIRequestObserver*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeDownloader::GetDownloadedBytes(PRUint64*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeDownloader::GetTotalBytes(PRUint64*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeDownloader::GetPercentComplete(PRUint8*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeDownloader::GetResource(ovIResource**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeDownloader::GetTimeLeft(PRInt32*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeDownloader::GetSpeed(PRInt64*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeDownloader::SetReceiveStatus(ovIResource*, PRUint32) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMPL_ISUPPORTS(FakeDownloadManager, ovIResourceDownloadManager)

NS_IMETHODIMP FakeDownloadManager::RestartDownloads() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeDownloadManager::GetDownloads(PRUint32, nsISimpleEnumerator**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeDownloadManager::GetDownloadQueue(ovIHashedQueue**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeDownloadManager::AddProgressSink(nsIProgressEventSink*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeDownloadManager::RemoveProgressSink(nsIProgressEventSink*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeDownloadManager::AddRequestObserver(nsIRequestObserver*, nsISupports*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP FakeDownloadManager::RemoveRequestObserver(nsIRequestObserver*) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMETHODIMP FakeDownloadManager::GetDownloader(ovIResource*, ovIResourceDownloader** aResult) {
  // Counted before the null check, so requests that end without a downloader are included.
  ++mAsked;
  *aResult = nullptr;
  if (!mDownloader) return NS_ERROR_NOT_AVAILABLE;
  // The resource argument is ignored: whichever resource is asked about gets the same downloader,
  // with a reference added for the caller.
  return mDownloader.CopyTo(aResult);
}

NS_IMPL_ISUPPORTS(FakeRegistrar, ovIDataProtocolRegistrar)

NS_IMETHODIMP FakeRegistrar::RegisterPlugin(ovIDataProtocolPlugin*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeRegistrar::GetProtocolInstances(ovIResource*, nsISimpleEnumerator**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeRegistrar::GetFallbackProtocolInstances(ovIResource*, nsISimpleEnumerator**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP FakeRegistrar::HasProtocolInformation(ovIResource*, PRBool*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeRegistrar::appendProtocolInformation(ovIResource*, ovIOperationListener*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP FakeRegistrar::RemoveProtocolInformation(ovIResource* aResource) {
  // Noted even when mResult is a failure. As in the cache manager's double, the pointer is unowned
  // and good only for comparing identity.
  mCleared.push_back(aResource);
  return mResult;
}

NS_IMPL_ISUPPORTS(FakePluginHost, nsIPluginHost)

NS_IMETHODIMP FakePluginHost::IsPluginEnabledForType(const char* aMimeType) {
  // The null check has to come first, since comparing a std::string with a null character pointer
  // is undefined.
  if (!aMimeType) return NS_ERROR_NULL_POINTER;
  // The match is exact and case-sensitive: with "image/png" enabled, "image/PNG" still fails. With
  // an empty list, as at the start of each case, every type is reported as not enabled.
  for (const std::string& type : mEnabled)
    if (type == aMimeType) return NS_OK;
  return NS_ERROR_FAILURE;
}

// Counts constructions, not living channels: the destructor does not lower it, and SetUp puts it
// back to zero for each case.
int FakeCacheChannel::sMade = 0;

NS_IMPL_ISUPPORTS(FakeCacheChannel, nsIChannel, nsIRequest, ovILocalCacheChannel)

FakeCacheChannel::FakeCacheChannel() {
  ++sMade;
  // mInner has to be set here because the request methods below and the header's forwarded channel
  // methods use it without a null check. It wraps a string stream without data and is given a null
  // URI.
  nsCOMPtr<nsIInputStream> empty;
  NS_NewCStringInputStream(getter_AddRefs(empty), EmptyCString());
  NS_NewInputStreamChannel(getter_AddRefs(mInner), nullptr, empty);
}
NS_IMETHODIMP FakeCacheChannel::Init(ovIResource* aResource) {
  // The argument is stored before it is judged, so Init with null also clears a resource
  // remembered from an earlier call, and then reports the null pointer.
  mResource = aResource;
  return aResource ? NS_OK : NS_ERROR_NULL_POINTER;
}
// The header forwards only the methods nsIChannel adds and merely declares those of nsIRequest, so
// these are passed on by hand. Status, load group and flags therefore live in the inner channel,
// and this object holds no copy that could disagree with it.
NS_IMETHODIMP FakeCacheChannel::GetName(nsACString& aName) { return mInner->GetName(aName); }
NS_IMETHODIMP FakeCacheChannel::IsPending(PRBool* aResult) { return mInner->IsPending(aResult); }
NS_IMETHODIMP FakeCacheChannel::GetStatus(nsresult* aStatus) { return mInner->GetStatus(aStatus); }
NS_IMETHODIMP FakeCacheChannel::Cancel(nsresult aStatus) { return mInner->Cancel(aStatus); }
NS_IMETHODIMP FakeCacheChannel::Suspend() { return mInner->Suspend(); }
NS_IMETHODIMP FakeCacheChannel::Resume() { return mInner->Resume(); }
NS_IMETHODIMP FakeCacheChannel::GetLoadGroup(nsILoadGroup** aLoadGroup) { return mInner->GetLoadGroup(aLoadGroup); }
NS_IMETHODIMP FakeCacheChannel::SetLoadGroup(nsILoadGroup* aLoadGroup) { return mInner->SetLoadGroup(aLoadGroup); }
NS_IMETHODIMP FakeCacheChannel::GetLoadFlags(nsLoadFlags* aLoadFlags) { return mInner->GetLoadFlags(aLoadFlags); }
NS_IMETHODIMP FakeCacheChannel::SetLoadFlags(nsLoadFlags aLoadFlags) { return mInner->SetLoadFlags(aLoadFlags); }

namespace {

// Gives each CreateInstance call a channel of its own, so one channel's remembered resource cannot
// overwrite another's and sMade rises by one per channel made.
class ChannelFactory final : public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD CreateInstance(nsISupports* aOuter, REFNSIID aIID, void** aResult) override {
    // Aggregation is refused before a channel is built, so such a request does not raise sMade.
    if (aOuter) return NS_ERROR_NO_AGGREGATION;
    // The local pointer holds a reference across the QueryInterface. If the interface is not
    // supported, the channel is destroyed on return, but it has been counted already.
    nsCOMPtr<nsIChannel> channel = new FakeCacheChannel();
    return channel->QueryInterface(aIID, aResult);
  }
  NS_IMETHOD LockFactory(PRBool) override { return NS_OK; }

 private:
  ~ChannelFactory() = default;
};
NS_IMPL_ISUPPORTS(ChannelFactory, nsIFactory)

}  // namespace

namespace {

// The directory service's two download keys, answered with folders of the
// test's profile.
class DownloadFolders final : public nsIDirectoryServiceProvider {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetFile(const char* aProp, PRBool* aPersistent, nsIFile** aResult) override {
    *aResult = nullptr;
    // Picks the path by key; a null pointer means that the key is not one of the two.
    const std::string* path = strcmp(aProp, OV_DOWNLOAD_TEMP_DIR) == 0    ? &mTemp
                              : strcmp(aProp, OV_DOWNLOAD_FINAL_DIR) == 0 ? &mFinal
                                                                          : nullptr;
    // A failure tells the directory service that this provider does not know the key, and it goes
    // on to ask its other providers. Answering success here would hide them.
    if (!path) return NS_ERROR_FAILURE;
    // Callers may pass null for this argument. A false value keeps the directory service from
    // caching the answer, so each lookup comes back to this provider.
    if (aPersistent) *aPersistent = PR_FALSE;
    nsCOMPtr<nsILocalFile> file;
    nsresult rv = NS_NewNativeLocalFile(nsCString(path->c_str()), PR_TRUE, getter_AddRefs(file));
    if (NS_FAILED(rv)) return rv;
    *aResult = nsCOMPtr<nsIFile>(file.get()).forget().take();
    return NS_OK;
  }
  // Both paths have to be filled before the provider is registered, as SetUpTestSuite does,
  // because GetFile uses them as they are.
  std::string mTemp, mFinal;

 private:
  ~DownloadFolders() = default;
};
NS_IMPL_ISUPPORTS(DownloadFolders, nsIDirectoryServiceProvider)

}  // namespace

NS_IMPL_ISUPPORTS(CountingAdapter, ovIResourceAdapter)

NS_IMETHODIMP CountingAdapter::GetBaseAdapter(ovIResourceAdapter** aResult) {
  *aResult = nullptr;
  // Success with a null result marks the end of an adapter chain. SetBaseAdapter accepts its
  // argument without keeping it, so this stays null afterwards.
  return NS_OK;
}
NS_IMETHODIMP CountingAdapter::SetBaseAdapter(ovIResourceAdapter*) { return NS_OK; }
NS_IMETHODIMP CountingAdapter::OnCreate(ovIResource*, nsISupports*) {
  // Counted whatever mResult says, so a case can make the base adapter fail and still see that it
  // was reached.
  ++mCreates;
  return mResult;
}
NS_IMETHODIMP CountingAdapter::GetComputedProperty(ovIResource*, const nsACString&, nsISupports**) {
  return NS_ERROR_NOT_AVAILABLE;
}
NS_IMETHODIMP CountingAdapter::GetCustomData(ovIResource*, const nsACString&, nsIURI*, nsIChannel**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP CountingAdapter::Unpersist(ovIResource*, PRBool aFlag) {
  mUnpersists.push_back(aFlag);
  return mResult;
}

// Reads the file anew on each call and returns the first matching line's value as it stands,
// without trimming or decoding escapes. A file that cannot be opened gives the empty string too,
// the same as a missing key.
std::string ShippedText(const std::string& aKey) {
  std::ifstream in(OV_EXTENSION_DIR "/chrome/locale/en-US/file/ovFile.properties");
  std::string line;
  while (std::getline(in, line)) {
    // rfind from position 0 is a prefix test. The "=" belongs to the prefix so that key "ab" does
    // not match the line "abc=x"; for "ab=c=d" the value starts at index 2 + 1 = 3 and is "c=d",
    // later equal signs included.
    if (line.rfind(aKey + "=", 0) == 0) return line.substr(aKey.size() + 1);
  }
  return "";
}

// ---- the fixture ----

FakeCacheManager* FileAdapterTest::sManager = nullptr;
// These raw pointers each stand for one reference that SetUpTestSuite adds and nothing here
// releases, so the doubles stay alive for the whole process.
FakeDownloadManager* FileAdapterTest::sDownloads = nullptr;
FakeRegistrar* FileAdapterTest::sRegistrar = nullptr;
FakePluginHost* FileAdapterTest::sPlugins = nullptr;
// Held by pointer so that RemoveFolders can delete the folder objects at a chosen moment instead
// of leaving them to static destruction.
corevalues::TempDir* FileAdapterTest::sProfile = nullptr;
corevalues::TempDir* FileAdapterTest::sExtension = nullptr;

nsCOMPtr<nsISchemaComplexType> FileAdapterTest::sLocalInfoType;

// Each pointer is cleared after its delete, so calling this twice, or when the set-up never ran,
// does no harm. No case may use the fixture afterwards, as the database's folder is among those
// that go.
void FileAdapterTest::RemoveFolders() {
  sLocalInfoType = nullptr;
  delete sProfile;
  sProfile = nullptr;
  delete sExtension;
  sExtension = nullptr;
  // The grammars' copies too; their objects stay until the process ends.
  if (sGrammars) {
    // The overload taking an error code does not throw, so a folder that cannot be deleted does
    // not break the end of the program.
    std::error_code ignored;
    std::filesystem::remove_all(sGrammars->AppPath(), ignored);
  }
}

namespace {
// The profile and extension folders outlive every case; they go when the
// test program ends instead of piling up in the temporary directory.
class FoldersGoAtTheEnd final : public ::testing::Environment {
 public:
  // googletest runs this once, after the last suite; a suite-level tear-down would take the
  // folders away from the suites still to come.
  void TearDown() override { FileAdapterTest::RemoveFolders(); }
};
// Initialising this object registers the environment before main starts, and so before the tests
// run. googletest takes ownership of it, so it must not be deleted here; the pointer itself is
// never read, hence the attribute.
[[maybe_unused]] ::testing::Environment* const gFoldersGo =
    ::testing::AddGlobalTestEnvironment(new FoldersGoAtTheEnd());
}  // namespace
dbtest::Grammars* FileAdapterTest::sGrammars = nullptr;
std::string FileAdapterTest::sDbPath;
ovIDatabaseService* FileAdapterTest::sService = nullptr;
ovIDatabaseDataSource* FileAdapterTest::sSource = nullptr;
ovIResourceFactory* FileAdapterTest::sFactory = nullptr;

void FileAdapterTest::SetUpTestSuite() {
  static bool sDone = false;  // once for every suite built on this one
  if (sDone) return;
  // Set before the work and not after it, so a set-up that fails is not tried again on
  // half-registered components. An ASSERT only leaves this function; sFactory then stays null, and
  // SetUp fails every case because of it.
  sDone = true;
  ASSERT_EQ(restest::RegisterResourceRows(), NS_OK);
  // The real implementations, registered before the code below asks for components by contract ID.
  // The doubles come after them.
  static const xmltest::ModuleRow kRows[] = {
      {2, ovAutoLockWrapperConstructor},
      {10, ovDateTimeConstructor},
      {23, ovTimerConstructor},
      {30, ovHexConverterConstructor},
      {38, ovModuleConstruct<ovOutputStreamSynchronizer, false>},
      {39, ovModuleConstruct<ovInputStreamSynchronizer, false>},
      {214, ovModuleConstruct<ovDataValidity, false>},
      {218, ovModuleConstruct<ovFileStreamOpener, false>},
      {28, ovBackgroundThreadPoolConstructor},
      {106, ovResourceIdGeneratorConstructor},
      {116, ovModuleConstruct<ovDatabaseService, true>},
      {14, ovModuleConstruct<ovFileHelper, false>},
      {15, ovLexicalAnalyzerConstructor},
      {26, ovBinaryStorageConstructor},
      {40, ovModuleConstruct<ovMIMEService, false>},
      {59, ovSecuredRandomGeneratorConstructor},
      {103, ovResourceAdapterConstructor},
      {108, ovResourceListAdapterConstructor},
      {211, ovModuleConstruct<ovAudio, false>},
      {212, ovModuleConstruct<ovAudioAdapter, false>},
      {213, ovModuleConstruct<ovFileAdapter, false>},
      {217, ovModuleConstruct<ovFileListAdapter, false>},
      {219, ovModuleConstruct<ovImage, false>},
      {220, ovModuleConstruct<ovImageAdapter, false>},
      {224, ovModuleConstruct<ovVideo, false>},
      {225, ovModuleConstruct<ovVideoAdapter, false>},
  };
  ASSERT_EQ(xmltest::RegisterModuleRows(kRows), NS_OK);

  static restest::FakePeerAdapter* peers = new restest::FakePeerAdapter();
  ASSERT_EQ(restest::RegisterDouble(OV_PEERADAPTER_CONTRACTID, static_cast<ovIPeerAdapter*>(peers)), NS_OK);
  static restest::FakeCredentials* credentials = new restest::FakeCredentials();
  ASSERT_EQ(restest::RegisterDouble(OV_USERCREDENTIALS_CONTRACTID, static_cast<ovIUserCredentials*>(credentials)),
            NS_OK);
  sManager = new FakeCacheManager();
  // This reference backs the static raw pointer and is separate from whatever the registration
  // holds. The other three static doubles below get theirs in the same way.
  NS_ADDREF(sManager);
  ASSERT_EQ(restest::RegisterDouble(OV_LOCALDATACACHEMANAGER_CONTRACTID, static_cast<ovILocalDataCacheManager*>(sManager)),
            NS_OK);
  sDownloads = new FakeDownloadManager();
  NS_ADDREF(sDownloads);
  ASSERT_EQ(restest::RegisterDouble(OV_RESOURCEDOWNLOADMANAGER_CONTRACTID,
                                    static_cast<ovIResourceDownloadManager*>(sDownloads)),
            NS_OK);
  sRegistrar = new FakeRegistrar();
  NS_ADDREF(sRegistrar);
  ASSERT_EQ(restest::RegisterDouble(OV_DATAPROTOCOLREGISTRAR_CONTRACTID, static_cast<ovIDataProtocolRegistrar*>(sRegistrar)),
            NS_OK);
  sPlugins = new FakePluginHost();
  NS_ADDREF(sPlugins);
  ASSERT_EQ(restest::RegisterDouble(NS_PLUGINHOST_CONTRACTID, static_cast<nsIPluginHost*>(sPlugins)), NS_OK);
  nsCOMPtr<nsIComponentRegistrar> registrar;
  ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(registrar)), NS_OK);
  nsCID channelCid = {0x7d3a51c2, 0x0f6e, 0x4b8a, {0x93, 0x11, 0x5c, 0x2e, 0x6a, 0x40, 0x1b, 0x77}};
  // This double is registered through a factory, unlike the single objects above, because channels
  // are created afresh and not shared. The class ID is needed only for this registration.
  ASSERT_EQ(registrar->RegisterFactory(channelCid, "cache channel double", OV_LOCALCACHECHANNEL_CONTRACTID,
                                       new ChannelFactory()),
            NS_OK);

  // The MIME types the file helper finds, from the extension's table.
  sExtension = new corevalues::TempDir();
  corevalues::TempDir* extension = sExtension;
  // Written before the folder is announced as the extension's and before the MIME service is
  // started, so the table is in place whenever the service reads it. It covers just these five
  // file extensions.
  corevalues::WriteFile(extension->Path() + "/" OV_MIMETYPES_FILE,
                        "jpg, image/jpeg\npng, image/png\nmp3, audio/mpeg\nmp4, video/mp4\ntxt, text/plain\n");
  nsCOMPtr<nsILocalFile> dir;
  ASSERT_EQ(NS_NewNativeLocalFile(nsCString(extension->Path().c_str()), PR_TRUE, getter_AddRefs(dir)), NS_OK);
  ASSERT_EQ(NS_RegisterExtension(NS_LITERAL_STRING(OV_EXTENSION_ID), NS_LITERAL_STRING("1.0"),
                                 NS_LITERAL_STRING("Ovelandi"), dir),
            NS_OK);
  nsCOMPtr<nsIObserver> mime = do_GetService(OV_MIMESERVICE_CONTRACTID);
  ASSERT_TRUE(mime);
  // No application start-up sends this notification in a test program, so it is delivered by hand.
  ASSERT_EQ(mime->Observe(nullptr, "app-startup", nullptr), NS_OK);
  // The shipped bundles, as the module loads them.
  nsCOMPtr<nsILocalFile> extensionDir;
  ASSERT_EQ(NS_NewNativeLocalFile(NS_LITERAL_CSTRING(OV_EXTENSION_DIR), PR_TRUE, getter_AddRefs(extensionDir)), NS_OK);
  // The chrome root points at the shipped extension's tree, not at the temporary folder registered
  // above, and has to be set before the bundles are loaded. ShippedText reads from the same tree,
  // so its values can be compared with what the adapters show.
  ASSERT_EQ(NS_SetChromeRoot(NS_LITERAL_CSTRING("ovelandi"), extensionDir), NS_OK);
  ASSERT_EQ(ovLoadStringBundles(), NS_OK);

  // The resource database in a temporary profile; every later asker of the
  // service gets this one. Partial and finished downloads in folders of it.
  sProfile = new corevalues::TempDir();
  static DownloadFolders* downloads = new DownloadFolders();
  NS_ADDREF(downloads);
  downloads->mTemp = sProfile->Path() + "/partial";
  downloads->mFinal = sProfile->Path() + "/My Downloads";
  // The provider only names these folders and does not create them, so they are made here before
  // anything can look them up.
  std::filesystem::create_directories(downloads->mTemp);
  std::filesystem::create_directories(downloads->mFinal);
  nsCOMPtr<nsIDirectoryService> directories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID);
  ASSERT_TRUE(directories);
  ASSERT_EQ(directories->RegisterProvider(downloads), NS_OK);
  sGrammars = new dbtest::Grammars();
  ASSERT_EQ(sGrammars->Result(), NS_OK);
  nsCOMPtr<nsILocalFile> profile, app;
  ASSERT_EQ(NS_NewNativeLocalFile(nsCString(sProfile->Path().c_str()), PR_TRUE, getter_AddRefs(profile)), NS_OK);
  ASSERT_EQ(NS_NewNativeLocalFile(nsCString(sGrammars->AppPath().c_str()), PR_TRUE, getter_AddRefs(app)), NS_OK);
  // The profile directory has to be known before the database service gets its profile
  // notification below.
  ASSERT_EQ(NS_RegisterHostDirectories(profile, app, {}), NS_OK);
  // This path is not passed to the service: it repeats the place under the profile where the
  // database file is expected, for Cli to open. It must be changed together with the service's own
  // naming.
  sDbPath = sProfile->Path() + "/ovelandi/resources.db";
  nsresult rv;
  // This has to come before the instance is registered under the same contract ID further down;
  // until then the ID still leads to the real constructor.
  nsCOMPtr<ovIDatabaseService> service = do_CreateInstance(OV_DATABASESERVICE_CONTRACTID, &rv);
  ASSERT_EQ(rv, NS_OK);
  nsCOMPtr<ovIDatabaseDataSource> source;
  ASSERT_EQ(ovDatabaseDataSourceConstructor(nullptr, NS_GET_IID(ovIDatabaseDataSource), getter_AddRefs(source)),
            NS_OK);
  // The service asks for the factory when it opens.
  nsRefPtr<ovResourceFactory> factory = new ovResourceFactory();
  // The factory is registered while still uninitialised, which breaks a circle: the service needs
  // a registered factory to open, and the factory's InitWith needs the service.
  ASSERT_EQ(restest::RegisterDouble(OV_RESOURCEFACTORY_CONTRACTID, static_cast<ovIResourceFactory*>(factory.get())),
            NS_OK);
  nsCOMPtr<nsIObserver> observer = do_QueryInterface(service);
  // Delivered by hand, like the MIME service's start-up, since no profile manager runs here.
  ASSERT_EQ(observer->Observe(nullptr, "profile-do-change", nullptr), NS_OK);
  ASSERT_EQ(restest::RegisterDouble(OV_DATABASESERVICE_CONTRACTID, service), NS_OK);
  ASSERT_EQ(restest::RegisterDouble(OV_DATABASEDATASOURCE_CONTRACTID, source), NS_OK);
  ASSERT_EQ(restest::RegisterDouble(OV_RESOURCEDESCMANAGER_CONTRACTID, sGrammars->Manager()), NS_OK);
  nsCOMPtr<ovIBasicTypeConverterService> converter = do_GetService(OV_BASICTYPECONVERTERSERVICE_CONTRACTID);
  ASSERT_TRUE(converter);
  // Comes last because it needs all four partners, the service already opened among them. No
  // resource is created before this point.
  ASSERT_EQ(factory->InitWith(converter, sGrammars->Manager(), source, service), NS_OK);
  // Held for the process: the services outlive every case.
  sService = service.forget().take();
  // take() gives up the reference without releasing it, so the static pointer now owns it.
  sSource = source.forget().take();
  // Assigned last on purpose of SetUp's check: a non-null factory means that every assertion above
  // has held.
  sFactory = factory.forget().take();
}

void FileAdapterTest::SetUp() {
  // Turns a failed suite set-up into a plain failure of each case instead of a crash on a null
  // service.
  ASSERT_TRUE(sFactory);
  mFiles = std::make_unique<corevalues::TempDir>();
  sManager->mCache = nullptr;
  // The recorded pointers are unowned, so one left from an earlier case could equal the address of
  // a new resource and look like a call that this case never made.
  sManager->mAsked.clear();
  sDownloads->mDownloader = nullptr;
  sDownloads->mAsked = 0;
  sRegistrar->mResult = NS_OK;
  sRegistrar->mCleared.clear();
  sPlugins->mEnabled.clear();
  FakeCacheChannel::sMade = 0;
}

// The doubles drop the case's cache and downloader before the folder is removed, so a real cache
// that only the double still held ends while its files exist.
void FileAdapterTest::TearDown() {
  sManager->mCache = nullptr;
  sManager->mAsked.clear();
  sDownloads->mDownloader = nullptr;
  sRegistrar->mCleared.clear();
  mFiles.reset();
}

nsCOMPtr<ovIResource> FileAdapterTest::Create(const char* aType) {
  nsCOMPtr<ovIResource> resource;
  nsCOMPtr<ovIResourceDesc> desc = restest::Desc(sGrammars->Manager(), aType);
  EXPECT_TRUE(desc) << aType;
  // ASSERT cannot be used in a function that returns a value, so the failure is noted and a null
  // resource returned; callers have to allow for null.
  if (!desc) return resource;
  EXPECT_EQ(sFactory->CreateResource(desc, getter_AddRefs(resource)), NS_OK) << aType;
  return resource;
}

nsCOMPtr<ovIResourceCreationContext> FileAdapterTest::FileContext(const char* aType, const std::string& aPath,
                                                                  const char* aMIMEType) {
  nsCOMPtr<ovIResourceDesc> desc = restest::Desc(sGrammars->Manager(), aType);
  nsCOMPtr<nsILocalFile> file;
  // An empty path leaves the file null, which gives a case a file creation context without a file.
  if (!aPath.empty()) NS_NewNativeLocalFile(nsCString(aPath.c_str()), PR_TRUE, getter_AddRefs(file));
  nsCOMPtr<ovIResourceCreationContext> context = new ovFileCreationContext(desc, file, nsCString(aMIMEType));
  return context;
}

nsresult FileAdapterTest::CreateForFile(const char* aType, const std::string& aPath, const char* aMIMEType,
                                        nsCOMPtr<ovIResource>& aResource) {
  // The factory's code is returned unjudged, so a case can expect a creation to fail.
  return sFactory->CreateResourceInContext(FileContext(aType, aPath, aMIMEType), getter_AddRefs(aResource));
}

nsCOMPtr<ovIFileAdapter> FileAdapterTest::ChainedAdapter(const char* aType) {
  nsCOMPtr<ovIResourceDesc> desc = restest::Desc(sGrammars->Manager(), aType);
  nsCOMPtr<ovIResourceAdapter> adapter;
  if (desc) {
    EXPECT_EQ(desc->GetAdapter(getter_AddRefs(adapter)), NS_OK) << aType;
  }
  // Querying a null adapter gives null, so an unknown type and an adapter without the file
  // interface both end in the one expectation below.
  nsCOMPtr<ovIFileAdapter> fileAdapter = do_QueryInterface(adapter);
  EXPECT_TRUE(fileAdapter) << aType;
  return fileAdapter;
}

nsCOMPtr<ovIFileAdapter> FileAdapterTest::NewAdapter(const char* aType) {
  nsresult rv;
  nsCOMPtr<ovIFileAdapter> adapter =
      do_CreateInstance((std::string(OV_RESOURCEADAPTER_CONTRACTID_PREFIX) + aType).c_str(), &rv);
  EXPECT_EQ(rv, NS_OK) << aType;
  return adapter;
}

std::string FileAdapterTest::Property(ovIResource* aResource, const char* aName) {
  nsCString value;
  EXPECT_EQ(aResource->GetProperty(nsCString(aName), value), NS_OK) << aName;
  // Built from pointer and length, so a value with a zero byte in it is not cut short. A failed
  // read is noted as a failure and gives an empty string.
  return std::string(value.get(), value.Length());
}

bool FileAdapterTest::Has(ovIResource* aResource, const char* aName) {
  PRBool has = PR_FALSE;
  EXPECT_EQ(aResource->HasProperty(nsCString(aName), &has), NS_OK) << aName;
  return has;
}

PRInt64 FileAdapterTest::Int64(ovIResource* aResource, const char* aName) {
  // Starts at -1 so that a getter which fails without writing does not look like a stored 0.
  PRInt64 value = -1;
  EXPECT_EQ(aResource->GetInt64Property(nsCString(aName), &value), NS_OK) << aName;
  return value;
}

std::string FileAdapterTest::Binary(ovIResource* aResource, const char* aName) {
  nsCOMPtr<ovIBinaryStorage> storage;
  // A missing property, a null storage and a stream that cannot be opened all give the empty
  // string without failing the case, so use Has to tell an absent value from an empty one.
  if (NS_FAILED(aResource->GetBinaryProperty(nsCString(aName), getter_AddRefs(storage))) || !storage) return "";
  nsCOMPtr<nsIInputStream> in;
  if (NS_FAILED(storage->NewInputStream(0, getter_AddRefs(in)))) return "";
  std::string bytes;
  EXPECT_EQ(OV_ReadStreamToEnd(in, 1u << 24, bytes), NS_OK);
  return bytes;
}

// Looked up once, as the manager holds its type: the grammars stay loaded
// until the process ends.
nsCOMPtr<nsISchemaComplexType> FileAdapterTest::LocalInfoType() {
  // A null result is not remembered: a call made before the grammars are loaded returns null, and
  // a later one looks the type up again.
  if (!sLocalInfoType && sGrammars) sLocalInfoType = sGrammars->Type("FileLocalInfo_Metadata");
  return sLocalInfoType;
}

// Passes the data source's code through, so the case decides whether success or failure is
// expected.
nsresult FileAdapterTest::Persist(ovIResource* aResource) { return sSource->Persist(aResource); }

}  // namespace adaptertest
