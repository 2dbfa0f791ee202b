/*
 * Builds torrent contexts around doubles for the torrent file, storage, swarm and tracker client,
 * and drives them by a manual clock and timer. The fixture registers the doubles under the
 * services' contract IDs, files one storage per info hash with the folder manager, and hands each
 * context a swarm before its Init. The torrent, swarm, storage and manager doubles write to one
 * shared log, so tests can check the order of calls across them; the tracker keeps its own list.
 * Ticks run on the main queue, which the test must pump through Tick, Drain or Settle.
 */
#include "ContextTestSupport.h"

#include <gtest/gtest.h>

#include "ManualTimer.h"
#include "ResourceTestSupport.h"
#include "XmlTestSupport.h"
#include "bittorrent/src/ovBTBinaryData.h"
#include "bittorrent/src/ovBTResourceTypes.h"
#include "bittorrent/src/ovBTSwarm.h"
#include "core/src/ovCoreDataConstructors.h"
#include "core/src/ovCoreValueConstructors.h"
#include "file/src/ovDataValidity.h"
#include "network/core/src/ovPostedFunction.h"
#include "nsISchema.h"
#include "nsISimpleEnumerator.h"
#include "nsIStorageStream.h"
#include "nsServiceManagerUtils.h"
#include "ovIBTBinaryData.h"
#include "ovIDatabaseService.h"
#include "ovIResourceDesc.h"
#include "ovIResourceQuery.h"
#include "ovITimer.h"
#include "ovIUserCredentials.h"
#include "security/src/ovSecurityConstructors.h"

namespace contexttest {

using sessiontest::ManualTimer;

// --- torrent --------------------------------------------------------------

NS_IMPL_ISUPPORTS(TorrentDouble, ovITorrentFile)

bool TorrentDouble::Fails(const char* aCall) {
  // Logged before the decision, so a refused call appears in the order of calls too. The getter
  // named by mFailing answers mFailure; getters that do not come through here, such as GetName,
  // are neither logged nor refused.
  mLog->Add(aCall);
  return mFailing == aCall;
}

NS_IMETHODIMP TorrentDouble::EnumerateFiles(ovITorrentFileCallback*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP TorrentDouble::GetName(nsACString& aName) {
  aName.Assign(mName.c_str());
  return NS_OK;
}
NS_IMETHODIMP TorrentDouble::GetTrackerURL(nsACString& aTrackerURL) {
  aTrackerURL.Assign(mTracker.c_str());
  return NS_OK;
}
NS_IMETHODIMP TorrentDouble::GetTotalSize(PRInt64* aTotalSize) {
  if (Fails("GetTotalSize")) return mFailure;
  *aTotalSize = mTotalSize;
  return NS_OK;
}
NS_IMETHODIMP TorrentDouble::GetTotalFiles(PRUint32* aTotalFiles) {
  *aTotalFiles = 1;
  return NS_OK;
}
NS_IMETHODIMP TorrentDouble::GetPieceLength(PRUint32* aPieceLength) {
  if (Fails("GetPieceLength")) return mFailure;
  *aPieceLength = mPieceLength;
  return NS_OK;
}
NS_IMETHODIMP TorrentDouble::GetInfoHash(ovIBTBinaryData** aInfoHash) {
  if (Fails("GetInfoHash")) return mFailure;
  return ovBTBinaryData::Create(reinterpret_cast<const PRUint8*>(mInfoHash.data()), PRUint32(mInfoHash.size()),
                                aInfoHash);
}
NS_IMETHODIMP TorrentDouble::GetPieces(ovIBTBinaryData** aPieces) {
  if (Fails("GetPieces")) return mFailure;
  PRUint64 bytes = mPieceHashBytes;
  // A negative mPieceHashBytes means as many hashes as the torrent needs, 20 bytes for each piece
  // with the last partial piece counted: 100 bytes in pieces of 30 give (100 + 29) / 30 = 4 pieces
  // and 80 bytes. Zero or more is taken as the exact length, so a test can supply a length that
  // does not fit the torrent. A piece length of zero gives no hashes and avoids the division.
  if (mPieceHashBytes < 0) {
    const PRUint64 pieces = mPieceLength ? (PRUint64(mTotalSize) + mPieceLength - 1) / mPieceLength : 0;
    bytes = pieces * 20;
  }
  std::string hashes(bytes, '\x11');
  return ovBTBinaryData::Create(reinterpret_cast<const PRUint8*>(hashes.data()), PRUint32(hashes.size()), aPieces);
}
NS_IMETHODIMP TorrentDouble::GetOvelandiTracker(PRBool* aOvelandiTracker) {
  if (Fails("GetOvelandiTracker")) return mFailure;
  *aOvelandiTracker = mTracker.empty() ? PR_TRUE : PR_FALSE;
  return NS_OK;
}
NS_IMETHODIMP TorrentDouble::GetPieceHash(PRUint32, ovIBTBinaryData**) { return NS_ERROR_NOT_IMPLEMENTED; }

// --- swarm ------------------------------------------------------------------

nsresult RecordingSwarm::CollectTransfers(PRTime, Transfer& aTransfer) {
  mLog->Add("CollectTransfers");
  // The hook runs before mNext is read, so transfers it puts there are handed out by this same
  // call.
  if (mDuringCollect) mDuringCollect();
  aTransfer = mNext;
  // Each set of transfers is handed out once; a later call reports an empty one until the test
  // fills mNext again.
  mNext = Transfer();
  return NS_OK;
}

// --- storage ----------------------------------------------------------------

NS_IMPL_ISUPPORTS(StorageDouble, ovIFileCache)

NS_IMETHODIMP StorageDouble::GetIsTemporary(PRBool*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP StorageDouble::AttachResource(ovIResource*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP StorageDouble::Terminate() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP StorageDouble::OpenInputStream(PRUint64, nsIInputStream**) { return NS_ERROR_NOT_IMPLEMENTED; }
// Hands out the same map as SetValidityMapFile, but without a log entry and regardless of
// mMapResult.
NS_IMETHODIMP StorageDouble::GetValidity(ovIDataValidity** aResult) {
  NS_ADDREF(*aResult = mMap);
  return NS_OK;
}
NS_IMETHODIMP StorageDouble::Validate(PRUint32, PRBool*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP StorageDouble::GetFile(nsILocalFile**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP StorageDouble::AddObserver(ovIFileCacheObserver*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP StorageDouble::RemoveObserver(ovIFileCacheObserver*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP StorageDouble::OpenOutputStream(PRUint64, nsIOutputStream**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP StorageDouble::SetValidityMapFile(ovIDataValidity** aResult) {
  mLog->Add("SetValidityMapFile");
  if (NS_FAILED(mMapResult)) return mMapResult;
  NS_ADDREF(*aResult = mMap);
  return NS_OK;
}
NS_IMETHODIMP StorageDouble::Update(nsIFile*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP StorageDouble::Invalidate(PRBool) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP StorageDouble::PlanFlush() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP StorageDouble::IsTerminated(PRBool*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP StorageDouble::SetTermination(PRBool) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMPL_ISUPPORTS(ManagerDouble, ovITorrentFolderCacheManager)

NS_IMETHODIMP ManagerDouble::GetDataCacheByInfoHash(const nsACString& aInfoHash, nsISupports** aResult) {
  mLog->Add("GetDataCacheByInfoHash");
  std::lock_guard<std::mutex> lock(mLock);
  // The key is built with its length because an info hash is raw bytes and may contain zeros.
  // Unlike the file lookup below, this one does not look at mFileResult.
  auto found = mCaches.find(std::string(aInfoHash.BeginReading(), aInfoHash.Length()));
  if (found == mCaches.end()) return NS_ERROR_NOT_AVAILABLE;
  NS_ADDREF(*aResult = found->second);
  return NS_OK;
}

NS_IMETHODIMP ManagerDouble::GetFileCacheByInfoHash(const nsACString& aInfoHash, ovIFileCache** aResult) {
  mLog->Add("GetFileCacheByInfoHash");
  // The set failure comes before the lookup, so it is answered for known and unknown hashes alike.
  if (NS_FAILED(mFileResult)) return mFileResult;
  std::lock_guard<std::mutex> lock(mLock);
  auto found = mCaches.find(std::string(aInfoHash.BeginReading(), aInfoHash.Length()));
  if (found == mCaches.end()) return NS_ERROR_NOT_AVAILABLE;
  NS_ADDREF(*aResult = found->second);
  return NS_OK;
}

// Starts with the whole length free and then marks the listed pieces validated. aValidated holds
// piece indexes, counted in units of aPieceLength, not byte offsets. An empty list leaves the map
// all free.
nsCOMPtr<ovIDataValidity> MapOf(PRUint64 aLength, PRUint32 aPieceLength, const std::vector<PRUint32>& aValidated) {
  nsCOMPtr<ovIDataValidity> map = new ovDataValidity();
  EXPECT_EQ(map->Init(aLength, ovIDataValidity::STATE_FREE), NS_OK);
  for (PRUint32 chunk : aValidated)
    EXPECT_EQ(map->SetPieceState(aPieceLength, chunk, ovIDataValidity::STATE_VALIDATED), NS_OK);
  return map;
}

// --- tracker client ---------------------------------------------------------

namespace {
// Gives "?" for null data or a failed read, so a recorded call stays comparable instead of
// stopping the test. Data of size zero gives an empty string without a copy.
std::string BytesOf(ovIBTBinaryData* aData) {
  PRUint32 size = 0;
  if (!aData || NS_FAILED(aData->GetSize(&size))) return "?";
  std::string bytes(size, '\0');
  if (size && NS_FAILED(aData->CopyData(0, size, reinterpret_cast<PRUint8*>(bytes.data())))) return "?";
  return bytes;
}
}  // namespace

NS_IMPL_THREADSAFE_ISUPPORTS1(TrackerDouble, ovIBTTrackerClientService)

NS_IMETHODIMP TrackerDouble::AddTorrentContext(ovITorrentContext* aContext) {
  // The hash is read before the lock is taken, so the calls into the context and its torrent run
  // without it. A context that cannot supply its hash is recorded as "?".
  std::string hash = "?";
  nsCOMPtr<ovITorrentFile> torrent;
  nsCOMPtr<ovIBTBinaryData> infoHash;
  if (aContext && NS_SUCCEEDED(aContext->GetTorrent(getter_AddRefs(torrent))) && torrent &&
      NS_SUCCEEDED(torrent->GetInfoHash(getter_AddRefs(infoHash))))
    hash = BytesOf(infoHash);
  std::lock_guard<std::mutex> lock(mLock);
  mCalls.push_back(mName + " add " + hash);
  // The context is kept until Clear, which is why the fixture clears the tracker while tearing
  // down. Call and context are recorded even when mAddResult is a failure.
  mContexts.push_back(aContext);
  return mAddResult;
}

NS_IMETHODIMP TrackerDouble::RemoveTorrent(ovIBTBinaryData* aInfoHash) {
  std::lock_guard<std::mutex> lock(mLock);
  // A null hash is written as "null", which tells it apart from the "?" of a hash that could not
  // be read.
  mCalls.push_back(mName + " remove " + (aInfoHash ? BytesOf(aInfoHash) : std::string("null")));
  return mRemoveResult;
}

std::vector<std::string> TrackerDouble::Calls() {
  std::lock_guard<std::mutex> lock(mLock);
  return mCalls;
}

void TrackerDouble::Clear() {
  std::lock_guard<std::mutex> lock(mLock);
  mCalls.clear();
  mContexts.clear();
}

// --- fixture ----------------------------------------------------------------

void ContextTest::SetUpTestSuite() {
  // The base suite is set up first; the rows here add the constructors these tests need on top of
  // it.
  cachetest::FileCacheTest::SetUpTestSuite();
  static const xmltest::ModuleRow kRows[] = {
      {3, ovAppendingEnumeratorConstructor}, {6, ovBasicTypeConverterServiceConstructor},
      {25, ovRandomGeneratorConstructor},    {26, ovBinaryStorageConstructor},
      {34, ovReferenceIndicatorConstructor}, {60, ovHashUtilConstructor},
  };
  ASSERT_EQ(xmltest::RegisterModuleRows(kRows), NS_OK);
  ManualTimer::Instance()->SetPassNames(true);
}

void ContextTest::SetUp() {
  // The timer is one instance shared by all tests, so ticks and the refusal setting left by an
  // earlier test are cleared before anything new is armed.
  ManualTimer::Instance()->CancelAll();
  ManualTimer::Instance()->SetRefuseEvents(false);
  cachetest::FileCacheTest::SetUp();
  // A fatal assertion in the base set-up returns only from that function, so it has to be checked
  // here before going on.
  if (HasFatalFailure()) return;
  // The clock starts at mSeconds, the same counter Tick advances, so the two agree from the first
  // tick.
  mClock = std::make_unique<bttest::ManualClock>(mSeconds * PR_USEC_PER_SEC);
  ASSERT_EQ(restest::RegisterDouble(OV_TIMER_CONTRACTID, static_cast<ovITimer*>(ManualTimer::Instance())), NS_OK);
  mCredentials = new bttest::UserIdCredentials();
  mCredentials->SetUserId("abc");
  ASSERT_EQ(restest::RegisterDouble(OV_USERCREDENTIALS_CONTRACTID, static_cast<ovIUserCredentials*>(mCredentials.get())),
            NS_OK);
  mFolders = new ManagerDouble(mLog);
  ASSERT_EQ(restest::RegisterDouble(OV_TORRENTFOLDERCACHEMANAGER_CONTRACTID,
                                    static_cast<ovITorrentFolderCacheManager*>(mFolders.get())),
            NS_OK);
  mTracker = new TrackerDouble("tracker");
  ASSERT_EQ(restest::RegisterDouble(OV_BTTRACKERCLIENTSERVICE_CONTRACTID,
                                    static_cast<ovIBTTrackerClientService*>(mTracker.get())),
            NS_OK);
  mNetwork = new sessiontest::ContextDouble(xmltest::MainQueue());
  mServer = new bttest::RecordingServer();
  // The server is put into the network before the client's Init receives that network, so it is in
  // place for whatever Init asks of it.
  mNetwork->mProtocolServer = mServer.get();
  mClient = new ovBitTorrentClient();
  ASSERT_EQ(mClient->Init(mNetwork), NS_OK);
}

// Runs even when SetUp stopped early, hence the checks for null. Ticks, listeners, the client and
// the tracker's contexts are let go first, while the folders, network and clock they may use still
// exist.
void ContextTest::TearDown() {
  // Pending ticks hold their contexts: let them go first.
  ManualTimer::Instance()->CancelAll();
  if (mServer) mServer->mListeners.clear();
  if (mNetwork) mNetwork->mProtocolServer = nullptr;
  mClient = nullptr;
  // The contexts it still holds go with it.
  if (mTracker) mTracker->Clear();
  // Events still queued run here, before the storages, the network and the clock are taken away.
  Settle();
  if (mFolders) {
    std::lock_guard<std::mutex> lock(mFolders->mLock);
    mFolders->mCaches.clear();
  }
  mNetwork = nullptr;
  mServer = nullptr;
  mClock.reset();
  cachetest::FileCacheTest::TearDown();
}

// The condition is never true, so this pumps for the full 20 milliseconds and its result means
// nothing. It suits events that may or may not come; Drain waits for those already posted.
void ContextTest::Settle() { xmltest::PumpMainUntil([] { return false; }, std::chrono::milliseconds(20)); }

// Each round moves the clock by one second and the timer by one tick delay. From mSeconds 100,
// Tick(3) runs its ticks at 101, 102 and 103.
void ContextTest::Tick(int aCount) {
  for (int i = 0; i < aCount; ++i) {
    // The clock moves before the timer fires, so the tick reads the new second.
    mClock->SetSeconds(++mSeconds);
    // Both values are read before the timer advances: firing may change the armed count, and the
    // log's size must be the one from before the tick. With nothing armed there is no tick to wait
    // for, and waiting would end in the timeout.
    const bool pending = ManualTimer::Instance()->ArmedEvents() > 0;
    const size_t before = mLog->Calls().size();
    ManualTimer::Instance()->Advance(ovTorrentContext::kTickDelay);
    // The tick is posted to the main queue; every tick tells the swarm
    // something (its transfers, or the disconnection of a close).
    if (pending) {
      // One new log entry ends the wait. When several contexts are armed, call Drain afterwards to
      // let the other posted ticks finish.
      EXPECT_TRUE(xmltest::PumpMainUntil([&] { return mLog->Calls().size() > before; }, std::chrono::seconds(60)));
    }
  }
}

// Makes a torrent with the double's default values and files its storage under the info hash. A
// second torrent with the same hash replaces the storage that later lookups find.
nsRefPtr<TorrentDouble> ContextTest::MakeTorrent(const std::vector<PRUint32>& aValidated) {
  nsRefPtr<TorrentDouble> torrent = new TorrentDouble(mLog);
  nsCOMPtr<ovIFileCache> storage = new StorageDouble(mLog, MapOf(torrent->mTotalSize, torrent->mPieceLength, aValidated));
  // The manager reads mCaches under this same lock, so entries are changed only while holding it.
  std::lock_guard<std::mutex> lock(mFolders->mLock);
  mFolders->mCaches[torrent->mInfoHash] = storage;
  return torrent;
}

nsRefPtr<TorrentDouble> ContextTest::MakeTorrentOf(const std::string& aInfoHash, PRInt64 aSize,
                                                   PRUint32 aPieceLength, const std::vector<PRUint32>& aValidated) {
  nsRefPtr<TorrentDouble> torrent = new TorrentDouble(mLog);
  torrent->mInfoHash = aInfoHash;
  torrent->mTotalSize = aSize;
  torrent->mPieceLength = aPieceLength;
  // The map gets the same size and piece length as the torrent, so piece indexes mean the same in
  // both.
  nsCOMPtr<ovIFileCache> storage = new StorageDouble(mLog, MapOf(PRUint64(aSize), aPieceLength, aValidated));
  std::lock_guard<std::mutex> lock(mFolders->mLock);
  mFolders->mCaches[aInfoHash] = storage;
  return torrent;
}

// Answers null when no storage is filed for the hash. The map comes through SetValidityMapFile, so
// the call adds an entry to the shared log and fails the test while mMapResult is a failure; take
// this into account when comparing logged calls.
nsCOMPtr<ovIDataValidity> ContextTest::MapOfTorrent(TorrentDouble* aTorrent) {
  nsCOMPtr<ovIFileCache> storage;
  {
    std::lock_guard<std::mutex> lock(mFolders->mLock);
    storage = mFolders->mCaches[aTorrent->mInfoHash];
  }
  nsCOMPtr<ovIDataValidity> map;
  if (storage) {
    EXPECT_EQ(storage->SetValidityMapFile(getter_AddRefs(map)), NS_OK);
  }
  return map;
}

// Like MakeContext but with the real swarm, which is created for the context and so needs it
// first. The result of Init goes to aResult unchecked, so a test can expect a failure and still
// examine the context.
nsRefPtr<ovTorrentContext> ContextTest::MakeSwarmContext(TorrentDouble* aTorrent, nsresult* aResult) {
  nsRefPtr<ovTorrentContext> context = new ovTorrentContext();
  std::unique_ptr<ovBTSwarm> swarm = ovBTSwarm::Create(context);
  EXPECT_TRUE(swarm);
  context->SetSwarm(std::move(swarm));
  // No recording swarm belongs to this context, and the pointer from an earlier one must not be
  // used by mistake.
  mSwarm = nullptr;
  *aResult = context->Init(aTorrent, mClient.get());
  return context;
}

void ContextTest::Drain() {
  // The flag is shared with the posted function, so it still exists if the wait times out and the
  // function runs after this call has returned.
  auto ran = std::make_shared<std::atomic<bool>>(false);
  // The queue runs its events in order, so once this marker has run, the events posted before it
  // have run too.
  ASSERT_EQ(OV_PostFunction(xmltest::MainQueue(), [ran] { *ran = true; }), NS_OK);
  EXPECT_TRUE(xmltest::PumpMainUntil([&] { return ran->load(); }, std::chrono::seconds(60)));
}

// Gives the context a recording swarm before Init, so Init already works with the double. A null
// aClient means the fixture's own client.
nsRefPtr<ovTorrentContext> ContextTest::MakeContext(TorrentDouble* aTorrent, nsresult* aResult,
                                                    ovBitTorrentClient* aClient) {
  nsRefPtr<ovTorrentContext> context = new ovTorrentContext();
  *mSwarmGone = false;
  auto swarm = std::make_unique<RecordingSwarm>(mLog, mSwarmGone);
  // Copied into the swarm now, so mSwarmAddResult must be set before the context is made; a later
  // change reaches only the next one.
  swarm->mAddResult = mSwarmAddResult;
  // The pointer is taken before ownership moves to the context. It does not keep the swarm alive,
  // so it may be used only while the context still has it.
  mSwarm = swarm.get();
  context->SetSwarm(std::move(swarm));
  *aResult = context->Init(aTorrent, aClient ? aClient : mClient.get());
  return context;
}

// Finds the stored BitTorrentStats resource for an info hash by a database query. The condition
// takes a stream, so the raw hash is first wrapped as binary data. Only the first match is
// returned.
nsCOMPtr<ovIResource> ContextTest::StatsOf(const std::string& aInfoHash) {
  nsCOMPtr<nsISchemaComplexType> type;
  EXPECT_EQ(ovBTResourceTypes::ComplexType("BitTorrentStats", getter_AddRefs(type)), NS_OK);
  nsCOMPtr<ovIResourceQuery> query;
  nsCOMPtr<ovIQueryClause> root;
  EXPECT_EQ(ovBTResourceTypes::NewQuery(type, getter_AddRefs(query), getter_AddRefs(root)), NS_OK);
  nsCOMPtr<ovIBTBinaryData> hash;
  ovBTBinaryData::Create(reinterpret_cast<const PRUint8*>(aInfoHash.data()), PRUint32(aInfoHash.size()),
                         getter_AddRefs(hash));
  nsCOMPtr<nsIStorageStream> storage;
  hash->GetStorageStream(getter_AddRefs(storage));
  EXPECT_EQ(root->AddBinaryCondition(NS_LITERAL_CSTRING("InfoHash"), OV_QUERY_EQUAL, storage), NS_OK);
  nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID);
  nsCOMPtr<nsISimpleEnumerator> results;
  EXPECT_EQ(database->ExecuteQuery(query, getter_AddRefs(results)), NS_OK);
  PRBool more = PR_FALSE;
  // No match is an ordinary answer, given as null, so a test can check that nothing was stored.
  if (!results || NS_FAILED(results->HasMoreElements(&more)) || !more) return nullptr;
  nsCOMPtr<nsISupports> item;
  results->GetNext(getter_AddRefs(item));
  return do_QueryInterface(item);
}

PRInt64 ContextTest::Int64Of(ovIResource* aResource, const char* aName) {
  // Stays -1 when the property cannot be read; the expectation then fails with the property's name
  // and the test goes on.
  PRInt64 value = -1;
  EXPECT_EQ(aResource->GetInt64Property(nsDependentCString(aName), &value), NS_OK) << aName;
  return value;
}

// Builds a file resource with a TorrentInfo child, and below that one TorrentFileInfo for each
// size, in the order of aSizes. The file's own size is the sum of them.
nsCOMPtr<ovIResource> ContextTest::MakeSharedFile(const std::string& aInfoHash, const std::string& aTracker,
                                                  const std::vector<PRInt64>& aSizes, PRInt64 aChunkSize,
                                                  PRInt64 aHashBytes) {
  PRInt64 total = 0;
  for (PRInt64 size : aSizes) total += size;
  nsCOMPtr<ovIResource> file = MakeFile("shared", "bin", total, std::string(20, '\x33'));
  if (!file) return nullptr;
  nsCOMPtr<ovIResource> info;
  EXPECT_EQ(file->CreateChild(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentInfo"),
                              getter_AddRefs(info)),
            NS_OK);
  // Hashes are passed with their length since they may contain zero bytes; the tracker address is
  // text and ends at its first zero.
  EXPECT_EQ(info->SetProperty(NS_LITERAL_CSTRING("InfoHash"), nsCString(aInfoHash.data(), aInfoHash.size())), NS_OK);
  EXPECT_EQ(info->SetProperty(NS_LITERAL_CSTRING("TrackerURL"), nsCString(aTracker.c_str())), NS_OK);
  EXPECT_EQ(info->SetInt64Property(NS_LITERAL_CSTRING("ChunkSize"), aChunkSize), NS_OK);
  // Rounded up so a partial last chunk gets a hash: sizes 100 and 50 with chunks of 64 give (150 +
  // 63) / 64 = 3 chunks and 60 hash bytes. A chunk size of zero or less gives none. An aHashBytes
  // of zero or more overrides the length, whether it fits or not.
  const PRInt64 pieces = aChunkSize > 0 ? (total + aChunkSize - 1) / aChunkSize : 0;
  std::string hashes(aHashBytes < 0 ? size_t(pieces * 20) : size_t(aHashBytes), '\x44');
  EXPECT_EQ(info->SetProperty(NS_LITERAL_CSTRING("ChunkHashes"), nsCString(hashes.data(), hashes.size())), NS_OK);
  int index = 0;
  for (PRInt64 size : aSizes) {
    nsCOMPtr<ovIResource> entry;
    EXPECT_EQ(info->CreateChild(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentFileInfo"),
                                getter_AddRefs(entry)),
              NS_OK);
    // Each entry gets its own hash, twenty times "a" for the first and "b" for the second, so a
    // test can tell the files apart.
    std::string hash(20, char('a' + index++));
    EXPECT_EQ(entry->SetProperty(NS_LITERAL_CSTRING("FileHash"), nsCString(hash.data(), hash.size())), NS_OK);
    EXPECT_EQ(entry->SetInt64Property(NS_LITERAL_CSTRING("FileSize"), size), NS_OK);
  }
  // Stored last, when the children and their properties are complete.
  EXPECT_EQ(mSource->Persist(file), NS_OK);
  return file;
}

}  // namespace contexttest
