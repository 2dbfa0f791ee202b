// Shared by the torrent context's tests: a torrent description whose
// answers a case sets, a swarm that records what the context asks of it,
// a folder cache manager handing out one storage over a real validity map,
// and a fixture with the real client over a temporary profile's resource
// database, the hand-moved timer and the test clock. Every double writes
// the calls it gets into one shared log, so a case reads the order.
#ifndef OV_TESTS_BITTORRENT_SRC_CONTEXTTESTSUPPORT_H_
#define OV_TESTS_BITTORRENT_SRC_CONTEXTTESTSUPPORT_H_

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BTTestSupport.h"
#include "ClientTestSupport.h"
#include "ContextDouble.h"
#include "FileCacheFixture.h"
#include "bittorrent/src/ovBitTorrentClient.h"
#include "bittorrent/src/ovTorrentContext.h"
#include "bittorrent/src/ovTorrentSwarm.h"
#include "nsCOMPtr.h"
#include "ovIBTTrackerClientService.h"
#include "ovIDataValidity.h"
#include "ovIFileCache.h"
#include "ovITorrentFile.h"
#include "ovITorrentFolderCacheManager.h"

namespace contexttest {

class CallLog {
 public:
  void Add(const std::string& aCall) {
    std::lock_guard<std::mutex> lock(mLock);
    mCalls.push_back(aCall);
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mLock);
    return mCalls;
  }
  int Count(const std::string& aCall) {
    std::lock_guard<std::mutex> lock(mLock);
    int n = 0;
    for (auto& call : mCalls) n += call == aCall;
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mLock);
    mCalls.clear();
  }

 private:
  std::mutex mLock;
  std::vector<std::string> mCalls;
};

// Answers what a case set; a getter named in mFailing answers mFailure.
class TorrentDouble final : public ovITorrentFile {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVITORRENTFILE
  explicit TorrentDouble(std::shared_ptr<CallLog> aLog) : mLog(std::move(aLog)) {}
  std::string mInfoHash = std::string(20, '\x5a');
  PRInt64 mTotalSize = 1000000;
  PRUint32 mPieceLength = 262144;
  // Hash bytes; -1: 20 per piece.
  PRInt64 mPieceHashBytes = -1;
  std::string mTracker = "http://tracker.example/announce";
  std::string mName = "movie";
  std::string mFailing;
  nsresult mFailure = NS_ERROR_FAILURE;

 private:
  ~TorrentDouble() = default;
  bool Fails(const char* aCall);
  std::shared_ptr<CallLog> mLog;
};

// Records the context's calls; CollectTransfers hands out mNext once.
class RecordingSwarm final : public ovTorrentSwarm {
 public:
  explicit RecordingSwarm(std::shared_ptr<CallLog> aLog, std::shared_ptr<std::atomic<bool>> aGone)
      : mLog(std::move(aLog)), mGone(std::move(aGone)) {}
  ~RecordingSwarm() override { *mGone = true; }
  nsresult CollectTransfers(PRTime aNow, Transfer& aTransfer) override;
  PRUint32 KnownPeers() override { return mKnownPeers; }
  PRUint32 Connections() override { return mConnections; }
  nsresult HasInterestedPeers(PRBool* aResult) override {
    *aResult = mInterested ? PR_TRUE : PR_FALSE;
    return NS_OK;
  }
  void StartOrphanCheck() override { mLog->Add("StartOrphanCheck"); }
  void PeersMaintenance() override { mLog->Add("PeersMaintenance"); }
  void LeecherChoker() override { mLog->Add("LeecherChoker"); }
  void SeederChoker() override { mLog->Add("SeederChoker"); }
  void ChunkMaintenance() override { mLog->Add("ChunkMaintenance"); }
  void RequestMoreData() override { mLog->Add("RequestMoreData"); }
  nsresult AddToTracker(bool aProduct) override {
    mLog->Add(aProduct ? "AddToTracker(product)" : "AddToTracker(public)");
    return mAddResult;
  }
  nsresult RemoveFromTracker() override {
    mLog->Add("RemoveFromTracker");
    return mRemoveResult;
  }
  void DisconnectEveryPeer() override { mLog->Add("DisconnectEveryPeer"); }
  void ClearTables() override { mLog->Add("ClearTables"); }
  nsresult OnProductPacket(const nsACString&, ovIBencodedDictionary*) override { return NS_OK; }
  nsresult AddRegionOfInterest(PRUint64, PRUint64) override { return NS_OK; }
  nsresult RemoveRegionOfInterest(PRUint64, PRUint64) override { return NS_OK; }
  nsresult OnValidityChanged(ovIDataValidity*, PRUint64, PRUint64, PRUint32) override {
    mLog->Add("OnValidityChanged");
    return NS_OK;
  }

  Transfer mNext;
  // Runs inside CollectTransfers, as a connection's callback would.
  std::function<void()> mDuringCollect;
  std::atomic<PRUint32> mKnownPeers{0};
  std::atomic<PRUint32> mConnections{0};
  std::atomic<bool> mInterested{false};
  nsresult mAddResult = NS_OK;
  std::atomic<nsresult> mRemoveResult{NS_OK};

 private:
  std::shared_ptr<CallLog> mLog;
  std::shared_ptr<std::atomic<bool>> mGone;
};

// One torrent's storage: SetValidityMapFile and GetValidity answer the same
// real validity map; everything else is not used by the context.
class StorageDouble final : public ovIFileCache {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIFILECACHE
  StorageDouble(std::shared_ptr<CallLog> aLog, ovIDataValidity* aMap) : mLog(std::move(aLog)), mMap(aMap) {}
  nsresult mMapResult = NS_OK;

 private:
  ~StorageDouble() = default;
  std::shared_ptr<CallLog> mLog;
  nsCOMPtr<ovIDataValidity> mMap;
};

class ManagerDouble final : public ovITorrentFolderCacheManager {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVITORRENTFOLDERCACHEMANAGER
  explicit ManagerDouble(std::shared_ptr<CallLog> aLog) : mLog(std::move(aLog)) {}
  std::mutex mLock;
  // By the info hash's 20 bytes.
  std::map<std::string, nsCOMPtr<ovIFileCache>> mCaches;
  nsresult mFileResult = NS_OK;

 private:
  ~ManagerDouble() = default;
  std::shared_ptr<CallLog> mLog;
};

// A tracker client: records who registers and withdraws, by the info hash
// bytes it reads from the context, and answers what it is told to. The
// fixture registers one as the tracker client service.
class TrackerDouble final : public ovIBTTrackerClientService {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD Init() override { return NS_OK; }
  NS_IMETHOD AddTorrentContext(ovITorrentContext* aContext) override;
  NS_IMETHOD RemoveTorrent(ovIBTBinaryData* aInfoHash) override;
  NS_IMETHOD SetTrackerURL(ovIBTBinaryData*, const nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetTrackerURL(ovIBTBinaryData*, nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Reserved(ovIBTBinaryData*, nsISupports*) override { return NS_ERROR_NOT_IMPLEMENTED; }

  explicit TrackerDouble(std::string aName) : mName(std::move(aName)) {}
  std::vector<std::string> Calls();
  void Clear();

  std::string mName;
  std::mutex mLock;
  std::vector<std::string> mCalls;
  std::vector<nsCOMPtr<ovITorrentContext>> mContexts;
  nsresult mAddResult = NS_OK;
  nsresult mRemoveResult = NS_OK;

 private:
  ~TrackerDouble() = default;
};

// A real validity map of aLength bytes, all free, with the chunks in
// aValidated of aPieceLength validated.
nsCOMPtr<ovIDataValidity> MapOf(PRUint64 aLength, PRUint32 aPieceLength, const std::vector<PRUint32>& aValidated);

class ContextTest : public cachetest::FileCacheTest {
 public:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // A torrent double and its storage (a map with aValidated chunks).
  nsRefPtr<TorrentDouble> MakeTorrent(const std::vector<PRUint32>& aValidated = {});
  // A torrent of aSize bytes in aPieceLength pieces under aInfoHash, its
  // storage a real map with aValidated chunks.
  nsRefPtr<TorrentDouble> MakeTorrentOf(const std::string& aInfoHash, PRInt64 aSize, PRUint32 aPieceLength,
                                        const std::vector<PRUint32>& aValidated);
  // The storage's map of a torrent MakeTorrent* made.
  nsCOMPtr<ovIDataValidity> MapOfTorrent(TorrentDouble* aTorrent);
  // A context with the engine's own swarm; Init's result in aResult.
  nsRefPtr<ovTorrentContext> MakeSwarmContext(TorrentDouble* aTorrent, nsresult* aResult);
  // Runs the main queue until what was posted to it before has run.
  void Drain();
  // A context with a recording swarm; Init's result in aResult.
  nsRefPtr<ovTorrentContext> MakeContext(TorrentDouble* aTorrent, nsresult* aResult,
                                         ovBitTorrentClient* aClient = nullptr);
  // One second: the timer moves and what fell due runs.
  void Tick(int aCount = 1);
  void Settle();
  // The stored "BitTorrentStats" of an info hash, or null.
  nsCOMPtr<ovIResource> StatsOf(const std::string& aInfoHash);
  PRInt64 Int64Of(ovIResource* aResource, const char* aName);
  // A stored File whose TorrentInfo names aInfoHash (empty tracker: the
  // product's own), with one TorrentFileInfo per size.
  nsCOMPtr<ovIResource> MakeSharedFile(const std::string& aInfoHash, const std::string& aTracker,
                                       const std::vector<PRInt64>& aSizes, PRInt64 aChunkSize,
                                       PRInt64 aHashBytes = -1);

  // What the next swarm's AddToTracker answers.
  nsresult mSwarmAddResult = NS_OK;
  std::shared_ptr<CallLog> mLog = std::make_shared<CallLog>();
  std::shared_ptr<std::atomic<bool>> mSwarmGone = std::make_shared<std::atomic<bool>>(false);
  RecordingSwarm* mSwarm = nullptr;  // owned by the last context made
  nsRefPtr<ManagerDouble> mFolders;
  nsRefPtr<TrackerDouble> mTracker;
  nsRefPtr<bttest::UserIdCredentials> mCredentials;
  nsRefPtr<sessiontest::ContextDouble> mNetwork;
  nsRefPtr<bttest::RecordingServer> mServer;
  nsRefPtr<ovBitTorrentClient> mClient;
  std::unique_ptr<bttest::ManualClock> mClock;
  PRInt64 mSeconds = 1000000;
};

}  // namespace contexttest

#endif  // OV_TESTS_BITTORRENT_SRC_CONTEXTTESTSUPPORT_H_
