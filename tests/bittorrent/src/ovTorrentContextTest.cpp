// The torrent context over the real client, resource database and validity
// maps, with a recording swarm and storage doubles: Init's order and its
// failures, the tick and its jobs on the hand-moved timer and clock, the
// statistics resource, the status and its listeners, closing, and the
// client's own maker building real contexts from stored TorrentInfo.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ContextTestSupport.h"
#include "ManualTimer.h"
#include "bittorrent/src/ovBTBinaryData.h"
#include "nsComponentManagerUtils.h"
#include "ovBTErrors.h"
#include "ovIDataProtocolRegistrar.h"
#include "ovITorrentContext.h"

namespace contexttest {
namespace {

using sessiontest::ManualTimer;
using Calls = std::vector<std::string>;

// Keeps every state and error it is told, in order, so that a test can compare the whole history
// and catch a change told twice.
class StatusRecorder final : public ovIDataTransferProtocolObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnStateChange(ovIDataTransferProtocol* aProtocol, nsISupports* aContext, nsresult aState,
                           nsresult aStatus) override {
    // The context tells its listeners the state alone and passes null for both the protocol and
    // the context.
    EXPECT_EQ(aProtocol, nullptr);
    EXPECT_EQ(aContext, nullptr);
    // A test that expects an error has to say so first; in the others an error status fails the
    // case at once.
    if (!mTakesErrors) {
      EXPECT_EQ(aStatus, NS_OK);
    }
    mStates.push_back(aState);
    mErrors.push_back(aStatus);
    // Lets a test play a listener that fails, to see whether the remaining ones are still told.
    return mResult;
  }
  std::vector<nsresult> mStates;
  std::vector<nsresult> mErrors;
  bool mTakesErrors = false;
  nsresult mResult = NS_OK;

 private:
  // Private because the object is reference counted: only its own Release may delete it.
  ~StatusRecorder() = default;
};
NS_IMPL_ISUPPORTS(StatusRecorder, ovIDataTransferProtocolObserver)

nsCOMPtr<ovIBTBinaryData> Binary(const std::string& aBytes) {
  // The length travels with the pointer, so a hash may hold zero bytes without being cut short.
  nsCOMPtr<ovIBTBinaryData> data;
  EXPECT_EQ(ovBTBinaryData::Create(reinterpret_cast<const PRUint8*>(aBytes.data()), PRUint32(aBytes.size()),
                                   getter_AddRefs(data)),
            NS_OK);
  return data;
}

class TorrentContextTest : public ContextTest {};

// --- Init -----------------------------------------------------------------

const Calls kPublicInit = {"GetInfoHash",    "GetOvelandiTracker",     "GetTotalSize",
                           "GetPieceLength", "GetPieces",              "GetFileCacheByInfoHash",
                           "GetDataCacheByInfoHash", "SetValidityMapFile", "AddToTracker(public)"};

TEST_F(TorrentContextTest, InitRunsItsStepsInOrderAndStopsAtTheFirstFailure) {
  // One broken thing per row. The swarm and the storage log into the same list as the torrent, so
  // a single count tells how far Init came.
  struct Row {
    const char* name;
    std::function<void(TorrentDouble&, ContextTest&)> setUp;
    nsresult expected;
    // Init must make exactly this many calls from the front of kPublicInit; a call after the
    // failing one would lengthen the log and fail the row.
    size_t callsMade;  // of kPublicInit
    // The statistics resource appears once the torrent's data passed its checks and before the
    // storage is asked for, so a row that fails at the storage has already made it.
    bool statsMade;
    bool tickArmed;
  };
  // A piece length of 0 stops Init before the hashes are read (4 calls). The other checks of the
  // data need the hashes and come after GetPieces (5 calls). Four pieces need 4 * 20 = 80 hash
  // bytes, so both 79 and 81 are refused.
  const Row rows[] = {
      {"all well", [](TorrentDouble&, ContextTest&) {}, NS_OK, kPublicInit.size(), true, true},
      {"info hash unreadable",
       [](TorrentDouble& t, ContextTest&) { t.mFailing = "GetInfoHash"; }, NS_ERROR_FAILURE, 1, false, false},
      {"tracker kind unreadable",
       [](TorrentDouble& t, ContextTest&) { t.mFailing = "GetOvelandiTracker"; }, NS_ERROR_FAILURE, 2, false, false},
      {"piece length 0",
       [](TorrentDouble& t, ContextTest&) { t.mPieceLength = 0; }, NS_ERROR_FAILURE, 4, false, false},
      {"piece length 128 MiB",
       [](TorrentDouble& t, ContextTest&) { t.mPieceLength = 128u << 20; }, OV_ERROR_BT_BAD_DATA, 5, false, false},
      {"hashes one byte short",
       [](TorrentDouble& t, ContextTest&) { t.mPieceHashBytes = 4 * 20 - 1; }, OV_ERROR_BT_BAD_DATA, 5, false, false},
      {"hashes one byte long",
       [](TorrentDouble& t, ContextTest&) { t.mPieceHashBytes = 4 * 20 + 1; }, OV_ERROR_BT_BAD_DATA, 5, false, false},
      {"size 0", [](TorrentDouble& t, ContextTest&) {
         t.mTotalSize = 0;
         // No pieces means no hashes, so the hash length agrees with the size and the size itself
         // has to be what is refused.
         t.mPieceHashBytes = 0;
       }, OV_ERROR_BT_BAD_DATA, 5, false, false},
      {"negative size", [](TorrentDouble& t, ContextTest&) {
         t.mTotalSize = -5;
         t.mPieceHashBytes = 0;
       }, OV_ERROR_BT_BAD_DATA, 5, false, false},
      {"more than 2^21 pieces", [](TorrentDouble& t, ContextTest&) {
         // One-byte pieces make the count equal to the size: 2,097,153 pieces, one over the limit.
         t.mTotalSize = (PRInt64(1) << 21) + 1;
         t.mPieceLength = 1;
       }, OV_ERROR_BT_BAD_DATA, 5, false, false},
      {"no storage", [](TorrentDouble&, ContextTest& c) {
         static_cast<TorrentContextTest&>(c).mFolders->mFileResult = NS_ERROR_NOT_AVAILABLE;
       }, NS_ERROR_NOT_AVAILABLE, 6, true, false},
      {"no validity map", [](TorrentDouble& t, ContextTest& c) {
         // The validity map is set on the storage that Init finds by info hash, so the failure is
         // planted in the cache already registered under this torrent's hash.
         nsCOMPtr<ovIFileCache> cache = c.mFolders->mCaches[t.mInfoHash];
         static_cast<StorageDouble*>(cache.get())->mMapResult = NS_ERROR_FILE_CORRUPTED;
       }, NS_ERROR_FILE_CORRUPTED, 8, true, false},
      {"tracker refuses", [](TorrentDouble&, ContextTest& c) { c.mSwarmAddResult = NS_ERROR_ABORT; },
       NS_ERROR_ABORT, 9, true, false},
      {"registered already counts as done", [](TorrentDouble&, ContextTest& c) {
         c.mSwarmAddResult = OV_ERROR_BT_ALREADY_REGISTERED;
       }, NS_OK, 9, true, true},
      {"tick cannot be planned", [](TorrentDouble&, ContextTest&) {
         // The tracker has accepted by then, so this row expects the suspended status although
         // Init fails.
         ManualTimer::Instance()->SetRefuseEvents(true);
       }, NS_ERROR_OUT_OF_MEMORY, 9, true, false},
  };
  PRUint8 byte = 0x40;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from a healthy set-up; a result or an armed tick left by the row before
    // would change the outcome of this one.
    mLog->Clear();
    mFolders->mFileResult = NS_OK;
    mSwarmAddResult = NS_OK;
    ManualTimer::Instance()->CancelAll();
    ManualTimer::Instance()->SetRefuseEvents(false);
    nsRefPtr<TorrentDouble> torrent = MakeTorrent();
    // A torrent of its own per row: the statistics resource is looked up by it.
    {
      // The storage was registered under the hash MakeTorrent gave. It moves to the new hash, or
      // Init would not find it. The map of caches is changed only under its lock, which is let go
      // before Init runs.
      std::lock_guard<std::mutex> lock(mFolders->mLock);
      nsCOMPtr<ovIFileCache> cache = mFolders->mCaches[torrent->mInfoHash];
      mFolders->mCaches.erase(torrent->mInfoHash);
      torrent->mInfoHash = std::string(20, char(byte++));
      mFolders->mCaches[torrent->mInfoHash] = cache;
    }
    // Runs after the hash was changed, because the validity map row looks its storage up by the
    // torrent's current hash.
    row.setUp(*torrent, *this);
    nsresult rv = NS_OK;
    nsRefPtr<ovTorrentContext> context = MakeContext(torrent, &rv);
    // Only the planning inside Init was to be refused; the timer works again before anything else
    // uses it.
    ManualTimer::Instance()->SetRefuseEvents(false);
    EXPECT_EQ(rv, row.expected);
    EXPECT_EQ(mLog->Calls(), Calls(kPublicInit.begin(), kPublicInit.begin() + row.callsMade));
    EXPECT_EQ(StatsOf(torrent->mInfoHash) != nullptr, row.statsMade);
    EXPECT_EQ(ManualTimer::Instance()->ArmedEvents(), row.tickArmed ? 1 : 0);
    nsresult status = NS_OK;
    EXPECT_EQ(context->GetStatus(&status), NS_OK);
    // Suspended once the tracker took it, before the first tick is planned.
    EXPECT_EQ(status, row.callsMade == kPublicInit.size() && row.expected != NS_ERROR_ABORT ? OV_DOWNLOAD_SUSPENDED
                                                                                          : NS_OK);
    // What Init set up (the map's listener, a tick) lets go of a context
    // that failed once it is closed.
    context->Close();
    // A context whose Init failed has no tick planned that would close it, so the closing is done
    // by hand.
    context->InternalClose();
    ManualTimer::Instance()->CancelAll();
    context = nullptr;
    // The swarm goes when its context goes. The flag thus shows that no listener, timer or tracker
    // still holds a reference to the context.
    EXPECT_TRUE(*mSwarmGone);
  }
}

TEST_F(TorrentContextTest, InitRefusesMissingArgumentsAndAnUninitialisedClient) {
  nsRefPtr<TorrentDouble> torrent = MakeTorrent();
  nsRefPtr<ovTorrentContext> context = new ovTorrentContext();
  // Both arguments are checked before the torrent is read: the log below holds only the call made
  // by the later Init.
  EXPECT_EQ(context->Init(nullptr, mClient), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(context->Init(torrent, nullptr), NS_ERROR_INVALID_ARG);
  // A client on which Init was never called.
  nsRefPtr<ovBitTorrentClient> fresh = new ovBitTorrentClient();
  nsresult rv = NS_OK;
  context = MakeContext(torrent, &rv, fresh);
  EXPECT_EQ(rv, NS_ERROR_NOT_INITIALIZED);
  // The client is asked right after the info hash is read and before the tracker kind, so a
  // failure here leaves one call in the log.
  EXPECT_EQ(mLog->Calls(), Calls{"GetInfoHash"});
  // Getters of what Init never set.
  nsCOMPtr<ovINetworkContext> network;
  // The getters differ in what they answer before Init has run through: not initialised for the
  // network and the queue, unexpected for the totals, not available for the resource. A null out
  // pointer is an invalid argument whatever the state.
  EXPECT_EQ(context->GetNetworkContext(getter_AddRefs(network)), NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<nsIEventQueue> queue;
  EXPECT_EQ(context->GetEventQueue(getter_AddRefs(queue)), NS_ERROR_NOT_INITIALIZED);
  PRUint64 value = 0;
  EXPECT_EQ(context->GetDataUploaded(&value), NS_ERROR_UNEXPECTED);
  EXPECT_EQ(context->GetDataDownloaded(&value), NS_ERROR_UNEXPECTED);
  EXPECT_EQ(context->GetDataUploaded(nullptr), NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovIResource> resource;
  EXPECT_EQ(context->GetResource(getter_AddRefs(resource)), NS_ERROR_NOT_AVAILABLE);
}

TEST_F(TorrentContextTest, AProductTorrentNeedsItsStoredFile) {
  nsRefPtr<TorrentDouble> torrent = MakeTorrent();
  // An empty tracker URL is what makes the double a product torrent.
  torrent->mTracker.clear();
  nsresult rv = NS_OK;
  nsRefPtr<ovTorrentContext> context = MakeContext(torrent, &rv);
  EXPECT_EQ(rv, NS_ERROR_NOT_AVAILABLE);
  // The look-up of the stored file comes before the storage, so nothing has been opened when it
  // fails.
  EXPECT_EQ(mLog->Count("GetFileCacheByInfoHash"), 0);
  context->InternalClose();

  mLog->Clear();
  // Stored under the same info hash and without a tracker, which is how the context finds it on
  // the second try.
  nsCOMPtr<ovIResource> file = MakeSharedFile(torrent->mInfoHash, "", {1000000}, 262144);
  context = MakeContext(torrent, &rv);
  ASSERT_EQ(rv, NS_OK);
  EXPECT_EQ(mLog->Count("AddToTracker(product)"), 1);
  nsCOMPtr<ovIResource> resource;
  ASSERT_EQ(context->GetResource(getter_AddRefs(resource)), NS_OK);
  nsCString got, want;
  // The ids are compared, not the pointers, since a resource may be represented by more than one
  // object.
  resource->GetId(got);
  file->GetId(want);
  EXPECT_EQ(got, want);
  // Product torrents keep no statistics resource.
  EXPECT_EQ(StatsOf(torrent->mInfoHash), nullptr);
  context->Close();
  // Close only withdraws from the tracker; the next tick disconnects the peers and plans no other.
  // Tests that close a context therefore run one more tick, or the armed event would outlive them.
  Tick();
}

// --- data left, status getters -------------------------------------------

TEST_F(TorrentContextTest, DataToDownloadCountsTheLastChunkWithItsRealLength) {
  struct Row {
    std::vector<PRUint32> validated;
    PRUint64 left;
  };
  // Which chunks are valid matters, not just how many: without chunk 3 the short 213,568 bytes are
  // left, with only chunk 3 it is 3 * 262,144 = 786,432.
  const Row rows[] = {{{0, 1, 2, 3}, 0}, {{0, 1, 2}, 213568}, {{3}, 786432}, {{}, 1000000}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.validated.size() << " chunks, " << row.left << " left");
    nsRefPtr<TorrentDouble> torrent = MakeTorrent(row.validated);
    nsresult rv = NS_OK;
    nsRefPtr<ovTorrentContext> context = MakeContext(torrent, &rv);
    ASSERT_EQ(rv, NS_OK);
    PRUint64 left = 0, have = 0, total = 0;
    EXPECT_EQ(context->GetDataToDownload(&left), NS_OK);
    EXPECT_EQ(left, row.left);
    EXPECT_EQ(context->GetTotalBytes(&total), NS_OK);
    EXPECT_EQ(total, 1000000u);
    EXPECT_EQ(context->GetHaveBytes(&have), NS_OK);
    // Bytes held and bytes left always add up to the total, here with the short last chunk: for
    // {3} that is 213,568 held.
    EXPECT_EQ(have, 1000000u - row.left);
    PRUint32 chunks = 0, haveChunks = 0;
    EXPECT_EQ(context->GetTotalChunks(&chunks), NS_OK);
    EXPECT_EQ(chunks, 4u);
    EXPECT_EQ(context->GetHaveChunks(&haveChunks), NS_OK);
    // Counts chunks whatever their length, so the short last one counts as one.
    EXPECT_EQ(haveChunks, row.validated.size());
    context->Close();
    Tick();
  }
}

TEST_F(TorrentContextTest, StatusGettersAndTrackerURL) {
  nsRefPtr<TorrentDouble> torrent = MakeTorrent();
  nsresult rv = NS_OK;
  nsRefPtr<ovTorrentContext> context = MakeContext(torrent, &rv);
  ASSERT_EQ(rv, NS_OK);
  PRUint32 tc = 0;
  EXPECT_EQ(context->GetTCStatus(&tc), NS_OK);
  // A context that was given no role reports 3 and counts as suspended; as a leecher it reports 1
  // and does not.
  EXPECT_EQ(tc, 3u);
  PRBool suspended = PR_FALSE;
  EXPECT_EQ(context->GetIsSuspended(&suspended), NS_OK);
  EXPECT_TRUE(suspended);
  context->SetRole(ovTorrentContext::ROLE_LEECHER);
  EXPECT_EQ(context->GetTCStatus(&tc), NS_OK);
  EXPECT_EQ(tc, 1u);
  EXPECT_EQ(context->GetIsSuspended(&suspended), NS_OK);
  EXPECT_FALSE(suspended);
  nsCString text;
  PRUint32 role = 0;
  nsresult error = NS_OK;
  EXPECT_EQ(context->GetTCStatusText(text), NS_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(context->GetTCRole(&role), NS_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(context->GetTCError(&error), NS_ERROR_NOT_IMPLEMENTED);

  nsCString url;
  EXPECT_EQ(context->GetTrackerURL(url), NS_OK);
  EXPECT_EQ(url, nsCString("http://tracker.example/announce"));
  // The new address lives in the context: the getter returns it from then on in place of the
  // torrent's own.
  EXPECT_EQ(context->SetTrackerURL(NS_LITERAL_CSTRING("http://other.example/a")), NS_OK);
  EXPECT_EQ(context->GetTrackerURL(url), NS_OK);
  EXPECT_EQ(url, nsCString("http://other.example/a"));

  // The context keeps no peer counts of its own and passes on what the swarm says at that moment.
  mSwarm->mKnownPeers = 3;
  mSwarm->mConnections = 2;
  PRUint32 count = 0;
  EXPECT_EQ(context->GetPeersKnown(&count), NS_OK);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(context->GetPeersConnected(&count), NS_OK);
  EXPECT_EQ(count, 2u);
  // The peer id is the client's.
  nsCOMPtr<ovIBTBinaryData> mine, clients;
  EXPECT_EQ(context->GetPeerID(getter_AddRefs(mine)), NS_OK);
  EXPECT_EQ(mClient->GetPeerID(getter_AddRefs(clients)), NS_OK);
  // The same object, not an equal one, so contexts of one client appear to their peers under one
  // id.
  EXPECT_EQ(mine, clients);
  // Both interfaces of one object.
  nsCOMPtr<ovITorrentContextStatus> status = do_QueryInterface(static_cast<ovITorrentContext*>(context.get()));
  // The cast picks one base first, because the context reaches nsISupports through more than one
  // interface and a plain conversion would be ambiguous.
  EXPECT_EQ(status.get(), static_cast<ovITorrentContextStatus*>(context.get()));
  context->Close();
  Tick();
}

// --- the tick -------------------------------------------------------------

TEST_F(TorrentContextTest, TheTickRunsEachJobOnItsOwnCounter) {
  nsRefPtr<TorrentDouble> torrent = MakeTorrent();
  nsresult rv = NS_OK;
  nsRefPtr<ovTorrentContext> context = MakeContext(torrent, &rv);
  ASSERT_EQ(rv, NS_OK);
  struct Row {
    // The counts on the right are totals as well, since the log is not cleared between rows.
    int ticks;  // total so far
    int peers, choker, chunks;
  };
  // At tick 30 the peers job ran at 9, 18 and 27, the choker at 10, 20 and 30, and the chunk job
  // at 7, 14, 21 and 28: 3, 3 and 4.
  const Row rows[] = {{6, 0, 0, 0}, {7, 0, 0, 1}, {8, 0, 0, 1}, {9, 1, 0, 1},
                      {10, 1, 1, 1}, {14, 1, 1, 2}, {18, 2, 1, 2}, {20, 2, 2, 2}, {30, 3, 3, 4}};
  int done = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "tick " << row.ticks);
    // Moves on by the difference only, for example one tick from 6 to 7, so that the counters
    // inside the context run through.
    Tick(row.ticks - done);
    done = row.ticks;
    EXPECT_EQ(mLog->Count("CollectTransfers"), row.ticks);
    EXPECT_EQ(mLog->Count("PeersMaintenance"), row.peers);
    EXPECT_EQ(mLog->Count("SeederChoker"), row.choker);
    EXPECT_EQ(mLog->Count("ChunkMaintenance"), row.chunks);
    // A seeder asks for no data and runs no leecher choker.
    EXPECT_EQ(mLog->Count("RequestMoreData"), 0);
    EXPECT_EQ(mLog->Count("LeecherChoker"), 0);
    EXPECT_EQ(mLog->Count("StartOrphanCheck"), 0);
    // Each tick plans exactly one successor. Two would double the pace of every job, none would
    // stop the context.
    EXPECT_EQ(ManualTimer::Instance()->ArmedEvents(), 1);
  }
  // As a leecher: data asked for every tick, the leecher's choker.
  context->SetRole(ovTorrentContext::ROLE_LEECHER);
  mLog->Clear();
  // The counters go on across the change of role: ticks 31 to 40 hold one multiple of ten, so the
  // choker runs once.
  Tick(10);
  EXPECT_EQ(mLog->Count("RequestMoreData"), 10);
  EXPECT_EQ(mLog->Count("LeecherChoker"), 1);
  EXPECT_EQ(mLog->Count("SeederChoker"), 0);
  // The orphan check belongs to the first tick only.
  EXPECT_EQ(mLog->Count("StartOrphanCheck"), 0);
  context->Close();
  Tick();
}

TEST_F(TorrentContextTest, ALeecherAtItsFirstTickStartsTheOrphanCheckOnce) {
  nsRefPtr<TorrentDouble> torrent = MakeTorrent();
  nsresult rv = NS_OK;
  nsRefPtr<ovTorrentContext> context = MakeContext(torrent, &rv);
  ASSERT_EQ(rv, NS_OK);
  // Set before the first tick, because that tick alone decides on the orphan check; a seeder that
  // becomes a leecher later gets none.
  context->SetRole(ovTorrentContext::ROLE_LEECHER);
  Tick(3);
  EXPECT_EQ(mLog->Count("StartOrphanCheck"), 1);
  Calls calls = mLog->Calls();
  auto orphan = std::find(calls.begin(), calls.end(), "StartOrphanCheck");
  auto collect = std::find(calls.begin(), calls.end(), "CollectTransfers");
  // The check comes before the first transfers are collected. Had it not run, its iterator would
  // be the end of the list and this would fail too.
  EXPECT_LT(orphan, collect);
  context->Close();
  Tick();
}

// --- statistics -----------------------------------------------------------

TEST_F(TorrentContextTest, StatisticsAreWrittenEveryTwentyFourthTickAndAtTheClose) {
  // Total 1000 bytes in chunks of 256: Ratio over the size while nothing
  // was downloaded.
  nsRefPtr<TorrentDouble> torrent = new TorrentDouble(mLog);
  torrent->mTotalSize = 1000;
  torrent->mPieceLength = 256;
  {
    // Replaces whatever storage is known for this hash with one whose chunk 0, 256 of the 1000
    // bytes, is already valid.
    std::lock_guard<std::mutex> lock(mFolders->mLock);
    mFolders->mCaches[torrent->mInfoHash] = new StorageDouble(mLog, MapOf(1000, 256, {0}));
  }
  nsresult rv = NS_OK;
  nsRefPtr<ovTorrentContext> context = MakeContext(torrent, &rv);
  ASSERT_EQ(rv, NS_OK);
  nsCOMPtr<ovIResource> stats = StatsOf(torrent->mInfoHash);
  ASSERT_TRUE(stats);
  // The resource is made before the storage is opened, so it starts with the full size and no
  // chunk although chunk 0 is valid. The first periodic write corrects both.
  EXPECT_EQ(Int64Of(stats, "BytesLeft"), 1000);
  EXPECT_EQ(Int64Of(stats, "CompleteChunks"), 0);

  // The swarm hands this out at the next collection and then starts from zero again, so 24 ticks
  // add 300 bytes once, not 24 times.
  mSwarm->mNext.mPayloadSent = 300;
  mSwarm->mNext.mOverheadSent = 40;
  Tick(23);
  // Nothing written before the 24th tick.
  EXPECT_EQ(Int64Of(StatsOf(torrent->mInfoHash), "Uploaded"), 0);
  Tick();
  stats = StatsOf(torrent->mInfoHash);
  // Only payload counts: the 40 bytes of overhead are in neither this total nor the ratio.
  EXPECT_EQ(Int64Of(stats, "Uploaded"), 300);
  EXPECT_EQ(Int64Of(stats, "Downloaded"), 0);
  // Nothing downloaded yet, so the size divides: 300 * 100 / 1000 = 30.
  EXPECT_EQ(Int64Of(stats, "Ratio"), 30);
  EXPECT_EQ(Int64Of(stats, "BytesLeft"), 1000 - 256);
  EXPECT_EQ(Int64Of(stats, "CompleteChunks"), 1);
  PRUint64 uploaded = 0;
  EXPECT_EQ(context->GetDataUploaded(&uploaded), NS_OK);
  EXPECT_EQ(uploaded, 300u);

  // 150 received: Ratio 200, written at the close without waiting.
  mSwarm->mNext.mPayloadReceived = 150;
  Tick();
  // The 25th tick added the 150 bytes in memory only; the stored value waits for the 48th tick or
  // the close.
  EXPECT_EQ(Int64Of(StatsOf(torrent->mInfoHash), "Downloaded"), 0);
  ASSERT_EQ(context->Close(), NS_OK);
  Tick();
  stats = StatsOf(torrent->mInfoHash);
  EXPECT_EQ(Int64Of(stats, "Downloaded"), 150);
  // With something downloaded that total divides in place of the size: 300 * 100 / 150 = 200.
  EXPECT_EQ(Int64Of(stats, "Ratio"), 200);

  // A context made again starts from the stored totals.
  context = nullptr;
  mLog->Clear();
  // Finds the statistics by info hash and takes the totals up from there; starting from zero would
  // overwrite the user's earlier traffic at the next write.
  context = MakeContext(torrent, &rv);
  ASSERT_EQ(rv, NS_OK);
  PRUint64 downloaded = 0;
  EXPECT_EQ(context->GetDataUploaded(&uploaded), NS_OK);
  EXPECT_EQ(context->GetDataDownloaded(&downloaded), NS_OK);
  EXPECT_EQ(uploaded, 300u);
  EXPECT_EQ(downloaded, 150u);
  EXPECT_EQ(context->GetSessionDownloaded(&downloaded), NS_OK);
  // This context has received nothing itself, so the value includes the stored total.
  EXPECT_EQ(downloaded, 150u);
  context->Close();
  Tick();
}

TEST_F(TorrentContextTest, EveryTicksTrafficGoesToTheEngineWideSpeed) {
  nsRefPtr<TorrentDouble> torrent = MakeTorrent();
  nsresult rv = NS_OK;
  nsRefPtr<ovTorrentContext> context = MakeContext(torrent, &rv);
  ASSERT_EQ(rv, NS_OK);
  // The swarm's next transfer is used up by each collection and has to be filled again for every
  // tick.
  for (int i = 0; i < 5; ++i) {
    mSwarm->mNext.mPayloadReceived = 1000;
    mSwarm->mNext.mOverheadReceived = 100;
    mSwarm->mNext.mPayloadSent = 500;
    Tick();
  }
  PRUint32 down = 0, up = 0;
  EXPECT_EQ(mClient->GetDownloadSpeed(&down), NS_OK);
  EXPECT_EQ(mClient->GetUploadSpeed(&up), NS_OK);
  EXPECT_GT(down, 0u);
  EXPECT_GT(up, 0u);
  // Payload only, 1000 against 500 a tick. With the 100 bytes of overhead the download side would
  // be more than twice the upload.
  EXPECT_EQ(down, 2 * up);
  PRUint32 rate = 0;
  EXPECT_EQ(context->GetDownloadRate(&rate), NS_OK);
  // Payload and overhead over the last 3 seconds.
  EXPECT_GT(rate, down);
  context->Close();
  Tick();
}

// --- status ---------------------------------------------------------------

TEST_F(TorrentContextTest, StatusChangesReachTheListenersOutsideTheLocks) {
  nsRefPtr<TorrentDouble> torrent = MakeTorrent();
  nsresult rv = NS_OK;
  nsRefPtr<ovTorrentContext> context = MakeContext(torrent, &rv);
  ASSERT_EQ(rv, NS_OK);
  nsRefPtr<StatusRecorder> first = new StatusRecorder(), second = new StatusRecorder();
  // Registered first, so a context that stopped at a failing listener would never reach the second
  // one.
  first->mResult = NS_ERROR_FAILURE;  // does not stop the others
  ASSERT_EQ(context->AddStatusListener(first), NS_OK);
  ASSERT_EQ(context->AddStatusListener(second), NS_OK);
  nsRefPtr<StatusRecorder> stranger = new StatusRecorder();
  // Taking away a listener that was never added is reported, not passed over.
  EXPECT_EQ(context->RemoveStatusListener(stranger), NS_ERROR_NOT_AVAILABLE);

  // A seeder is suspended whatever the tracker said.
  context->SetTrackerOutcome(3);
  Tick();
  // The status was suspended before and stays so; listeners hear of changes, not of every
  // evaluation.
  EXPECT_TRUE(second->mStates.empty());
  nsresult status = NS_OK;
  EXPECT_EQ(context->GetStatus(&status), NS_OK);
  EXPECT_EQ(status, OV_DOWNLOAD_SUSPENDED);

  // A public leecher whose tracker refused: no sources at once; data
  // flowing: downloading.
  context->SetRole(ovTorrentContext::ROLE_LEECHER);
  Tick();
  EXPECT_EQ(second->mStates, std::vector<nsresult>{OV_DOWNLOAD_NOSOURCES});
  // The first listener heard the same although it answered with a failure.
  EXPECT_EQ(first->mStates, second->mStates);
  mSwarm->mNext.mDataFlowing = true;
  // Flowing data wins over the refusal. It lasts for this one collection, so the ticks that follow
  // see none.
  Tick();
  EXPECT_EQ(second->mStates, (std::vector<nsresult>{OV_DOWNLOAD_NOSOURCES, OV_DOWNLOAD_DOWNLOADING}));
  // Data stops: back to no sources, once.
  Tick(2);
  EXPECT_EQ(second->mStates,
            (std::vector<nsresult>{OV_DOWNLOAD_NOSOURCES, OV_DOWNLOAD_DOWNLOADING, OV_DOWNLOAD_NOSOURCES}));
  EXPECT_EQ(context->RemoveStatusListener(first), NS_OK);
  // The first call took the entry out, so the second finds nothing.
  EXPECT_EQ(context->RemoveStatusListener(first), NS_ERROR_NOT_AVAILABLE);
  context->Close();
  // Refused from the moment Close was called, although the tick that does the closing has not run
  // yet.
  EXPECT_EQ(context->AddStatusListener(first), OV_ERROR_BT_CLOSING);
  EXPECT_EQ(context->RemoveStatusListener(second), OV_ERROR_BT_CLOSING);
  EXPECT_EQ(context->AddRegionOfInterest(0, 10), OV_ERROR_BT_CLOSING);
  Tick();
}

TEST_F(TorrentContextTest, AStorageThatRefusesDataEndsTheDownloadOnce) {
  nsRefPtr<TorrentDouble> torrent = MakeTorrent();
  nsresult rv = NS_OK;
  nsRefPtr<ovTorrentContext> context = MakeContext(torrent, &rv);
  ASSERT_EQ(rv, NS_OK);
  nsRefPtr<StatusRecorder> listener = new StatusRecorder();
  // The end of the download arrives with an error code, which the recorder would otherwise count
  // as a failure.
  listener->mTakesErrors = true;
  ASSERT_EQ(context->AddStatusListener(listener), NS_OK);
  context->SetRole(ovTorrentContext::ROLE_LEECHER);
  mSwarm->mNext.mDataFlowing = true;
  Tick();
  ASSERT_EQ(listener->mStates, std::vector<nsresult>{OV_DOWNLOAD_DOWNLOADING});
  context->EndDownload(NS_OK);  // no error, no end
  context->EndDownload(NS_ERROR_FILE_NO_DEVICE_SPACE);
  context->EndDownload(NS_ERROR_FILE_ACCESS_DENIED);  // told once
  // No tick has run since the errors, so the listener is told from within EndDownload. The first
  // error is the one reported; the second finds the download already ended.
  EXPECT_EQ(listener->mStates, (std::vector<nsresult>{OV_DOWNLOAD_DOWNLOADING, OV_DOWNLOAD_IDLE}));
  EXPECT_EQ(listener->mErrors, (std::vector<nsresult>{NS_OK, NS_ERROR_FILE_NO_DEVICE_SPACE}));
  nsresult status = NS_OK;
  EXPECT_EQ(context->GetStatus(&status), NS_OK);
  EXPECT_EQ(status, OV_DOWNLOAD_IDLE);
  // Data flowing or not, later ticks keep it ended.
  Tick(2);
  mSwarm->mNext.mDataFlowing = false;
  Tick(2);
  // The end is final for this context: the status rules of the later ticks neither change it nor
  // tell anyone.
  EXPECT_EQ(listener->mStates.size(), 2u);
  EXPECT_EQ(context->GetStatus(&status), NS_OK);
  EXPECT_EQ(status, OV_DOWNLOAD_IDLE);
  context->Close();
  Tick();
}

TEST_F(TorrentContextTest, APublicLeecherTimesOutFiveMinutesAfterItsLastPeer) {
  nsRefPtr<TorrentDouble> torrent = MakeTorrent();
  nsresult rv = NS_OK;
  nsRefPtr<ovTorrentContext> context = MakeContext(torrent, &rv);
  ASSERT_EQ(rv, NS_OK);
  nsRefPtr<StatusRecorder> listener = new StatusRecorder();
  ASSERT_EQ(context->AddStatusListener(listener), NS_OK);
  context->SetRole(ovTorrentContext::ROLE_LEECHER);
  // A known peer together with outcome 1 selects the 300 second limit; without a peer the status
  // would be looking for sources, not connecting.
  mSwarm->mKnownPeers = 1;
  context->SetTrackerOutcome(1);
  // With a tick a second the idle time is exactly 300 s at the last of these. The limit has to be
  // passed, so only the 301st tick gives up.
  Tick(300);
  EXPECT_EQ(listener->mStates, std::vector<nsresult>{OV_DOWNLOAD_CONNECTING});
  Tick();
  EXPECT_EQ(listener->mStates, (std::vector<nsresult>{OV_DOWNLOAD_CONNECTING, OV_DOWNLOAD_NOSOURCES}));
  context->Close();
  Tick();
}

TEST_F(TorrentContextTest, AProductLeecherWithPeersTimesOutFortySecondsAfterItsLastActivity) {
  nsRefPtr<TorrentDouble> torrent = MakeTorrent();
  torrent->mTracker.clear();
  // A product torrent cannot be initialised without its stored file.
  MakeSharedFile(torrent->mInfoHash, "", {1000000}, 262144);
  nsresult rv = NS_OK;
  nsRefPtr<ovTorrentContext> context = MakeContext(torrent, &rv);
  ASSERT_EQ(rv, NS_OK);
  nsRefPtr<StatusRecorder> listener = new StatusRecorder();
  ASSERT_EQ(context->AddStatusListener(listener), NS_OK);
  context->SetRole(ovTorrentContext::ROLE_LEECHER);
  mSwarm->mKnownPeers = 2;
  context->SetTrackerOutcome(1);
  // The idle time runs from the start of the context: 39 s here, 41 s after the two further ticks,
  // with the limit of 40 s between them.
  Tick(39);
  nsresult status = NS_OK;
  EXPECT_EQ(context->GetStatus(&status), NS_OK);
  EXPECT_EQ(status, OV_DOWNLOAD_CONNECTING);
  Tick(2);
  EXPECT_EQ(context->GetStatus(&status), NS_OK);
  EXPECT_EQ(status, OV_DOWNLOAD_NOSOURCES);
  EXPECT_EQ(listener->mStates, (std::vector<nsresult>{OV_DOWNLOAD_CONNECTING, OV_DOWNLOAD_NOSOURCES}));
  // Without a known peer, more than one second after the region grew.
  mSwarm->mKnownPeers = 0;
  // Needed for two reasons: a status of no sources is left alone until the region grows, and the
  // growth starts the idle time anew. One tick later it is 1 s, not yet over the limit; after two
  // it is.
  context->RegionChanged();
  Tick(1);
  EXPECT_EQ(context->GetStatus(&status), NS_OK);
  EXPECT_EQ(status, OV_DOWNLOAD_FINDINGSOURCES);
  Tick(1);
  EXPECT_EQ(context->GetStatus(&status), NS_OK);
  EXPECT_EQ(status, OV_DOWNLOAD_NOSOURCES);
  context->Close();
  Tick();
}

// --- closing ----------------------------------------------------------------

TEST_F(TorrentContextTest, CloseWithdrawsOnceAndTheNextTickClosesOnce) {
  nsRefPtr<TorrentDouble> torrent = MakeTorrent();
  nsresult rv = NS_OK;
  nsRefPtr<ovTorrentContext> context = MakeContext(torrent, &rv);
  ASSERT_EQ(rv, NS_OK);
  // Leaves the context with a tick armed, as in normal running, before the log is cleared for the
  // close.
  Tick(2);
  mLog->Clear();
  EXPECT_EQ(context->Close(), NS_OK);
  EXPECT_EQ(context->Close(), NS_OK);
  // The second Close succeeds without a second withdrawal, and neither call touches the peers: a
  // caller may hold on to them until the tick.
  EXPECT_EQ(mLog->Calls(), Calls{"RemoveFromTracker"});
  Tick();
  // The peers are disconnected before the tables that list them are emptied.
  EXPECT_EQ(mLog->Calls(), (Calls{"RemoveFromTracker", "DisconnectEveryPeer", "ClearTables"}));
  EXPECT_EQ(ManualTimer::Instance()->ArmedEvents(), 0);
  // Closed: more ticks never come, a second InternalClose does nothing,
  // and the storage's map (still alive in its cache) lets go of the context.
  nsCOMPtr<ovIFileCache> storage = mFolders->mCaches[torrent->mInfoHash];
  // The map belongs to the storage and lives on after the context. A listener left in it would
  // show up as OnValidityChanged in the log compared below.
  nsCOMPtr<ovIDataValidity> map;
  ASSERT_EQ(storage->GetValidity(getter_AddRefs(map)), NS_OK);
  EXPECT_EQ(map->SetPieceState(262144, 1, ovIDataValidity::STATE_VALIDATED), NS_OK);
  // The tick has already closed the context; closing again must not disconnect or clear a second
  // time.
  context->InternalClose();
  Tick(3);
  EXPECT_EQ(mLog->Calls(), (Calls{"RemoveFromTracker", "DisconnectEveryPeer", "ClearTables"}));
  // Nothing but this test holds it now.
  EXPECT_FALSE(*mSwarmGone);
  // The last reference. The flag was still false just before, so it is this release that frees the
  // context and its swarm.
  context = nullptr;
  EXPECT_TRUE(*mSwarmGone);
}

TEST_F(TorrentContextTest, TheStorageTellsTheSwarmWhileOpen) {
  nsRefPtr<TorrentDouble> torrent = MakeTorrent();
  nsresult rv = NS_OK;
  nsRefPtr<ovTorrentContext> context = MakeContext(torrent, &rv);
  ASSERT_EQ(rv, NS_OK);
  nsCOMPtr<ovIDataValidity> map;
  // The same map the context listens to, reached through the storage registered for this torrent.
  ASSERT_EQ(mFolders->mCaches[torrent->mInfoHash]->GetValidity(getter_AddRefs(map)), NS_OK);
  EXPECT_EQ(map->SetPieceState(262144, 2, ovIDataValidity::STATE_DOWNLOADED), NS_OK);
  // One change in the map reaches the swarm as one call, at once and without a tick.
  EXPECT_EQ(mLog->Count("OnValidityChanged"), 1);
  context->Close();
  Tick();
}

TEST_F(TorrentContextTest, CloseDuringATickTakesEffectAtTheNext) {
  nsRefPtr<TorrentDouble> torrent = MakeTorrent();
  nsresult rv = NS_OK;
  nsRefPtr<ovTorrentContext> context = MakeContext(torrent, &rv);
  ASSERT_EQ(rv, NS_OK);
  // A plain pointer, because the context owns the swarm that keeps this callback: a counted
  // reference in it would hold the context alive through its own swarm.
  ovTorrentContext* raw = context.get();
  mSwarm->mDuringCollect = [raw] { EXPECT_EQ(raw->Close(), NS_OK); };
  Tick();
  // Dropped before the next tick, which would otherwise be able to call Close again.
  mSwarm->mDuringCollect = nullptr;
  // The tick that saw the close go by finished its work and planned one
  // more, which closes.
  EXPECT_EQ(mLog->Count("DisconnectEveryPeer"), 0);
  // A tick looks at the closing mark when it begins, so this one did its work to the end and had
  // to plan another, or nobody would finish the close.
  EXPECT_EQ(ManualTimer::Instance()->ArmedEvents(), 1);
  Tick();
  EXPECT_EQ(mLog->Count("DisconnectEveryPeer"), 1);
  // The closing tick collects nothing more; the one count comes from the tick before.
  EXPECT_EQ(mLog->Count("CollectTransfers"), 1);
  EXPECT_EQ(ManualTimer::Instance()->ArmedEvents(), 0);
}

TEST_F(TorrentContextTest, AFailedWithdrawalIsReturnedAndTriedAgain) {
  nsRefPtr<TorrentDouble> torrent = MakeTorrent();
  nsresult rv = NS_OK;
  nsRefPtr<ovTorrentContext> context = MakeContext(torrent, &rv);
  ASSERT_EQ(rv, NS_OK);
  mSwarm->mRemoveResult = NS_ERROR_NET_RESET;
  // The caller gets the tracker's error, and the withdrawal is not marked as done.
  EXPECT_EQ(context->Close(), NS_ERROR_NET_RESET);
  mSwarm->mRemoveResult = NS_OK;
  EXPECT_EQ(context->Close(), NS_OK);
  EXPECT_EQ(context->Close(), NS_OK);
  // One failed and one successful attempt. The third Close found the withdrawal done and left the
  // tracker alone.
  EXPECT_EQ(mLog->Count("RemoveFromTracker"), 2);
  Tick();
  EXPECT_EQ(mLog->Count("DisconnectEveryPeer"), 1);
}

TEST_F(TorrentContextTest, ATickThatCannotBePlannedClosesTheContext) {
  nsRefPtr<TorrentDouble> torrent = MakeTorrent();
  nsresult rv = NS_OK;
  nsRefPtr<ovTorrentContext> context = MakeContext(torrent, &rv);
  ASSERT_EQ(rv, NS_OK);
  // Refused only after Init, so the tick that is already armed still fires and fails when it plans
  // its successor.
  ManualTimer::Instance()->SetRefuseEvents(true);
  Tick();
  ManualTimer::Instance()->SetRefuseEvents(false);
  EXPECT_EQ(mLog->Count("CollectTransfers"), 1);
  // With no later tick to do it, the closing happens within the same tick, after its ordinary
  // work.
  EXPECT_EQ(mLog->Count("DisconnectEveryPeer"), 1);
  EXPECT_EQ(ManualTimer::Instance()->ArmedEvents(), 0);
  nsRefPtr<StatusRecorder> late = new StatusRecorder();
  EXPECT_EQ(context->AddStatusListener(late), OV_ERROR_BT_CLOSING);
}

// --- the client's own contexts ----------------------------------------------

TEST_F(TorrentContextTest, TheClientMakesRealContextsFromStoredTorrentInfo) {
  const std::string hash(20, '\x61');
  // The chunks run across the file borders: three files of 1,000,000 bytes together make four
  // chunks of 262,144, the last one shorter.
  nsCOMPtr<ovIResource> file = MakeSharedFile(hash, "http://tracker.example/a", {300000, 400000, 300000}, 262144);
  ASSERT_TRUE(file);
  {
    std::lock_guard<std::mutex> lock(mFolders->mLock);
    // Only chunk 1 is valid, which leaves 1,000,000 - 262,144 = 737,856 bytes to fetch.
    mFolders->mCaches[hash] = new StorageDouble(mLog, MapOf(1000000, 262144, {1}));
  }
  nsCOMPtr<ovITorrentContext> context;
  nsCOMPtr<nsISupports> reference;
  // PR_TRUE lets the client make the context if it has none. No maker is set here, so it reads the
  // torrent from the resource stored under this hash.
  ASSERT_EQ(mClient->GetTorrentContext(Binary(hash), PR_TRUE, getter_AddRefs(context), getter_AddRefs(reference)),
            NS_OK);
  ASSERT_TRUE(context);
  nsCOMPtr<ovITorrentContextStatus> status = do_QueryInterface(context);
  ASSERT_TRUE(status);
  PRUint64 total = 0, left = 0;
  EXPECT_EQ(status->GetTotalBytes(&total), NS_OK);
  EXPECT_EQ(total, 1000000u);
  EXPECT_EQ(context->GetDataToDownload(&left), NS_OK);
  EXPECT_EQ(left, 1000000u - 262144u);
  nsCOMPtr<ovITorrentFile> torrent;
  ASSERT_EQ(context->GetTorrent(getter_AddRefs(torrent)), NS_OK);
  nsCString name;
  EXPECT_EQ(torrent->GetName(name), NS_OK);
  std::string hex;
  for (int i = 0; i < 20; ++i) hex += "61";
  // The torrent built from stored data is named by its info hash in hex: byte 0x61 gives "61",
  // twenty times over, 40 characters.
  EXPECT_EQ(std::string(name.get()), hex);
  PRUint32 files = 0;
  EXPECT_EQ(torrent->GetTotalFiles(&files), NS_OK);
  EXPECT_EQ(files, 3u);
  EXPECT_EQ(torrent->EnumerateFiles(nullptr), NS_ERROR_NOT_IMPLEMENTED);
  // A public torrent: its statistics are kept.
  EXPECT_TRUE(StatsOf(hash));

  // Unknown: nothing made. A TorrentInfo that lies about its hashes: refused.
  nsCOMPtr<ovITorrentContext> none;
  nsCOMPtr<nsISupports> noReference;
  EXPECT_EQ(mClient->GetTorrentContext(Binary(std::string(20, '\x62')), PR_TRUE, getter_AddRefs(none),
                                       getter_AddRefs(noReference)),
            NS_ERROR_NOT_AVAILABLE);
  const std::string bad(20, '\x63');
  // 1000 bytes in chunks of 256 are four pieces, which need 80 hash bytes; the stored data claims
  // 81.
  MakeSharedFile(bad, "http://tracker.example/a", {1000}, 256, 4 * 20 + 1);
  EXPECT_EQ(mClient->GetTorrentContext(Binary(bad), PR_TRUE, getter_AddRefs(none), getter_AddRefs(noReference)),
            OV_ERROR_BT_BAD_DATA);
  // Only the first context is listed: neither the unknown hash nor the refused torrent leaves an
  // entry behind.
  EXPECT_EQ(mClient->ContextKeys().size(), 1u);
  // The data is checked before the statistics resource is made.
  EXPECT_EQ(StatsOf(bad), nullptr);

  // Let go: 10 s later the client closes it, and its next tick finishes.
  status = nullptr;
  // Every pointer into the context has to go, those to its status and its torrent included, before
  // the client can see it as unused.
  torrent = nullptr;
  context = nullptr;
  reference = nullptr;
  // Waits for the timer to be armed before the clock moves; if the clock moved first, the delay
  // would be counted from the later time and the timer would not fire.
  EXPECT_TRUE(Pump([&] { return ManualTimer::Instance()->ArmedNamed("TorrentContextDereferenced") == 1; }));
  ManualTimer::Instance()->Advance(ovBitTorrentClient::kDereferenceDelay);
  // The key disappears when the client lets the context go, which comes before the context's own
  // last tick.
  EXPECT_TRUE(Pump([&] { return mClient->ContextKeys().empty(); }));
  // The client's context has the empty swarm, which records nothing: wait
  // for the tick that closes it to plan no other.
  ManualTimer::Instance()->Advance(ovTorrentContext::kTickDelay);
  EXPECT_TRUE(Pump([] { return ManualTimer::Instance()->ArmedEvents() == 0; }));
}

}  // namespace
}  // namespace contexttest
