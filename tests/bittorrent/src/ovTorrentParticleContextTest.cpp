// Particle contexts over the real client and torrent contexts, the
// resource database of a temporary profile and real validity maps: the
// regions a particle adds and removes, the states it passes on, and the
// one final DOWNLOAD_IDLE when its file is validated, for a single-file
// torrent and for one file of a folder torrent (a window on the
// torrent's map).
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ContextTestSupport.h"
#include "ResourceTestSupport.h"
#include "XmlTestSupport.h"
#include "bittorrent/src/ovBTBinaryData.h"
#include "bittorrent/src/ovTorrentContext.h"
#include "bittorrent/src/ovTorrentParticleContext.h"
#include "bittorrent/src/ovTorrentResourceWrapper.h"
#include "nsCOMPtr.h"
#include "ovIBitTorrentClient.h"
#include "ovILocalDataCacheManager.h"

namespace {

using contexttest::StorageDouble;

// A swarm that writes the regions its context hands it.
class RegionSwarm final : public ovTorrentSwarm {
 public:
  explicit RegionSwarm(std::shared_ptr<contexttest::CallLog> aLog) : mLog(std::move(aLog)) {}
  nsresult CollectTransfers(PRTime, Transfer&) override { return NS_OK; }
  PRUint32 KnownPeers() override { return 0; }
  PRUint32 Connections() override { return 0; }
  nsresult HasInterestedPeers(PRBool* aResult) override {
    *aResult = PR_FALSE;
    return NS_OK;
  }
  void StartOrphanCheck() override {}
  void PeersMaintenance() override {}
  void LeecherChoker() override {}
  void SeederChoker() override {}
  void ChunkMaintenance() override {}
  void RequestMoreData() override {}
  nsresult AddToTracker(bool) override { return NS_OK; }
  nsresult RemoveFromTracker() override { return NS_OK; }
  void DisconnectEveryPeer() override {}
  void ClearTables() override {}
  nsresult OnProductPacket(const nsACString&, ovIBencodedDictionary*) override { return NS_OK; }
  nsresult AddRegionOfInterest(PRUint64 aOffset, PRUint64 aLength) override {
    mLog->Add("add " + std::to_string(aOffset) + " " + std::to_string(aLength));
    return NS_OK;
  }
  nsresult RemoveRegionOfInterest(PRUint64 aOffset, PRUint64 aLength) override {
    mLog->Add("remove " + std::to_string(aOffset) + " " + std::to_string(aLength));
    return NS_OK;
  }
  nsresult OnValidityChanged(ovIDataValidity*, PRUint64, PRUint64, PRUint32) override { return NS_OK; }

 private:
  std::shared_ptr<contexttest::CallLog> mLog;
};

// Hands out one data cache for every resource.
class OneCacheManager final : public ovILocalDataCacheManager {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetDataCache(ovIResource*, nsISupports** aResult) override {
    if (!mCache) return NS_ERROR_NOT_AVAILABLE;
    NS_ADDREF(*aResult = mCache.get());
    return NS_OK;
  }
  NS_IMETHOD GetDataCacheAs(ovIResource*, ovIFileCache** aResult) override {
    if (!mCache) return NS_ERROR_NOT_AVAILABLE;
    NS_ADDREF(*aResult = mCache.get());
    return NS_OK;
  }
  NS_IMETHOD RegisterCacheCreator(ovIFileCacheCreator*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetLocalInfoByHash(nsIVariant*, ovIResource**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetLocalInfoByPath(const nsACString&, ovIResource**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetLocalInfo(ovIResource*, ovIResource**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsCOMPtr<ovIFileCache> mCache;

 private:
  ~OneCacheManager() = default;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(OneCacheManager, ovILocalDataCacheManager)

// What the downloader would hear.
class StateObserver final : public ovIDataTransferProtocolObserver {
 public:
  NS_DECL_ISUPPORTS
  struct Report {
    nsISupports* mProtocol;
    nsISupports* mContext;
    nsresult mState;
    nsresult mStatus;
  };
  NS_IMETHOD OnStateChange(ovIDataTransferProtocol* aProtocol, nsISupports* aContext, nsresult aState,
                           nsresult aStatus) override {
    std::lock_guard<std::mutex> lock(mLock);
    mReports.push_back({aProtocol, aContext, aState, aStatus});
    return NS_OK;
  }
  std::vector<nsresult> States() {
    std::lock_guard<std::mutex> lock(mLock);
    std::vector<nsresult> states;
    for (auto& report : mReports) states.push_back(report.mState);
    return states;
  }
  std::vector<Report> Reports() {
    std::lock_guard<std::mutex> lock(mLock);
    return mReports;
  }

 private:
  ~StateObserver() = default;
  std::mutex mLock;
  std::vector<Report> mReports;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(StateObserver, ovIDataTransferProtocolObserver)

class Token final : public nsISupports {
 public:
  NS_DECL_ISUPPORTS
 private:
  ~Token() = default;
};
NS_IMPL_ISUPPORTS(Token, nsISupports)

class TorrentParticleContextTest : public contexttest::ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(restest::RegisterDouble(OV_BITTORRENTCLIENT_CONTRACTID, static_cast<ovIBitTorrentClient*>(mClient.get())),
              NS_OK);
    mCaches = new OneCacheManager();
    ASSERT_EQ(restest::RegisterDouble(OV_LOCALDATACACHEMANAGER_CONTRACTID,
                                      static_cast<ovILocalDataCacheManager*>(mCaches.get())),
              NS_OK);
  }
  void TearDown() override {
    mParticle = nullptr;
    mTorrentMap = nullptr;
    if (mCaches) mCaches->mCache = nullptr;
    mCaches = nullptr;
    ContextTest::TearDown();
  }

  // Contexts the client makes get a swarm that writes their regions.
  void RecordRegions() {
    auto log = mLog;
    mClient->SetContextMaker(
        [log](ovBitTorrentClient* aClient, ovIBTBinaryData* aInfoHash, ovTorrentContextControl** aResult) {
          nsRefPtr<ovTorrentContext> tc = new ovTorrentContext();
          tc->SetSwarm(std::make_unique<RegionSwarm>(log));
          nsRefPtr<ovTorrentResourceWrapper> torrent = new ovTorrentResourceWrapper();
          nsresult rv = torrent->Init(aInfoHash, aClient);
          if (NS_FAILED(rv)) return rv;
          rv = tc->Init(torrent, aClient);
          if (NS_FAILED(rv)) {
            tc->Close();
            tc->InternalClose();
            return rv;
          }
          *aResult = tc.forget().take();
          return NS_OK;
        });
  }

  // A stored tracker-less torrent of aSizes in aPieceLength pieces; the
  // particle's file is aFile of them, its data cache a window on the
  // torrent's map (the map itself for one file). The particle is bound.
  void MakeParticle(const std::string& aInfoHash, const std::vector<PRInt64>& aSizes, PRUint32 aPieceLength,
                    size_t aFile) {
    PRInt64 total = 0, offset = 0;
    for (size_t i = 0; i < aSizes.size(); ++i) {
      if (i == aFile) offset = total;
      total += aSizes[i];
    }
    mFile = MakeSharedFile(aInfoHash, "", aSizes, aPieceLength);
    ASSERT_TRUE(mFile);
    nsRefPtr<contexttest::TorrentDouble> torrent = MakeTorrentOf(aInfoHash, total, aPieceLength, {});
    mTorrentMap = MapOfTorrent(torrent);
    ASSERT_TRUE(mTorrentMap);
    nsCOMPtr<ovIDataValidity> map = mTorrentMap;
    if (aSizes.size() > 1) {
      ASSERT_EQ(mTorrentMap->CreateSubValidity(PRUint64(offset), PRUint64(aSizes[aFile]), getter_AddRefs(map)), NS_OK);
    }
    mCaches->mCache = new StorageDouble(mLog, map);
    mParticle = new ovTorrentParticleContext();
    mObserver = new StateObserver();
    mToken = new Token();
    ASSERT_EQ(mParticle->SetObserver(mObserver, mToken), NS_OK);
    ASSERT_EQ(mParticle->Init(mFile), NS_OK);
    mLog->Clear();
  }

  // The client's context of the torrent leaves the seeder role: its status
  // becomes one the particle passes on.
  void MakeLeecher(const std::string& aInfoHash) {
    nsCOMPtr<ovIBTBinaryData> hash;
    ASSERT_EQ(ovBTBinaryData::Create(reinterpret_cast<const PRUint8*>(aInfoHash.data()), 20, getter_AddRefs(hash)),
              NS_OK);
    nsCOMPtr<ovITorrentContext> context;
    nsCOMPtr<nsISupports> reference;
    ASSERT_EQ(mClient->GetTorrentContext(hash, PR_FALSE, getter_AddRefs(context), getter_AddRefs(reference)), NS_OK);
    // The context maker of RecordRegions made it.
    auto* tc = static_cast<ovTorrentContext*>(static_cast<ovTorrentContextControl*>(context.get()));
    tc->SetRole(ovTorrentContext::ROLE_LEECHER);
    tc->RefreshDownloadStatus();
    nsresult status = NS_OK;
    ASSERT_EQ(context->GetStatus(&status), NS_OK);
    ASSERT_EQ(status, OV_DOWNLOAD_FINDINGSOURCES);
  }

  nsresult Status() {
    nsresult state = NS_OK;
    EXPECT_EQ(mParticle->GetStatus(&state), NS_OK);
    return state;
  }
  bool Pending() {
    PRBool pending = PR_TRUE;
    EXPECT_EQ(mParticle->IsPending(&pending), NS_OK);
    return pending;
  }
  std::vector<std::string> Regions() {
    std::vector<std::string> regions;
    for (auto& call : mLog->Calls())
      if (call.rfind("add ", 0) == 0 || call.rfind("remove ", 0) == 0) regions.push_back(call);
    return regions;
  }
  // The context the client holds for the particle's torrent.
  nsresult ContextStatus(const std::string& aInfoHash) {
    nsCOMPtr<ovIBTBinaryData> hash;
    EXPECT_EQ(ovBTBinaryData::Create(reinterpret_cast<const PRUint8*>(aInfoHash.data()), 20, getter_AddRefs(hash)),
              NS_OK);
    nsCOMPtr<ovITorrentContext> context;
    nsCOMPtr<nsISupports> reference;
    EXPECT_EQ(mClient->GetTorrentContext(hash, PR_FALSE, getter_AddRefs(context), getter_AddRefs(reference)), NS_OK);
    nsresult status = NS_OK;
    if (context) {
      EXPECT_EQ(context->GetStatus(&status), NS_OK);
    }
    return status;
  }

  nsRefPtr<OneCacheManager> mCaches;
  nsCOMPtr<ovIResource> mFile;
  nsCOMPtr<ovIDataValidity> mTorrentMap;
  nsRefPtr<ovTorrentParticleContext> mParticle;
  nsRefPtr<StateObserver> mObserver;
  nsCOMPtr<nsISupports> mToken;
};

TEST_F(TorrentParticleContextTest, IsSuspendedAndAddsNothingUntilResumed) {
  nsRefPtr<ovTorrentParticleContext> fresh = new ovTorrentParticleContext();
  nsresult state = NS_OK;
  ASSERT_EQ(fresh->GetStatus(&state), NS_OK);
  EXPECT_EQ(state, OV_DOWNLOAD_SUSPENDED);
  PRBool pending = PR_TRUE;
  ASSERT_EQ(fresh->IsPending(&pending), NS_OK);
  EXPECT_FALSE(pending);
  // Unbound: nothing to resume.
  EXPECT_EQ(fresh->Resume(), NS_ERROR_NOT_INITIALIZED);
  PRUint64 bytes = 7;
  EXPECT_EQ(fresh->GetDownloadedBytes(&bytes), NS_OK);
  EXPECT_EQ(bytes, 0u);

  RecordRegions();
  MakeParticle(std::string(20, '\x51'), {4000000}, 262144, 0);
  EXPECT_EQ(Status(), OV_DOWNLOAD_SUSPENDED);
  EXPECT_FALSE(Pending());
  EXPECT_TRUE(mObserver->States().empty());
  EXPECT_TRUE(Regions().empty());
}

TEST_F(TorrentParticleContextTest, ResumeSuspendAndCancelAddAndRemoveTheFilesRangeOnce) {
  struct Row {
    const char* name;
    std::vector<PRInt64> sizes;
    size_t file;
    std::string range;
  };
  const Row kRows[] = {
      {"single file", {4000000}, 0, "0 4000000"},
      {"file of a folder torrent", {1000000, 5000, 3000000}, 1, "1000000 5000"},
  };
  char hashByte = '\x60';
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    RecordRegions();
    const std::string infoHash(20, hashByte++);
    MakeParticle(infoHash, row.sizes, 262144, row.file);
    if (HasFatalFailure()) return;
    MakeLeecher(infoHash);
    // Told while suspended: not passed on.
    EXPECT_TRUE(mObserver->States().empty());
    const std::string add = "add " + row.range, remove = "remove " + row.range;

    ASSERT_EQ(mParticle->Resume(), NS_OK);
    EXPECT_EQ(Regions(), std::vector<std::string>({add}));
    // The context's status at once, with the observer's context.
    const nsresult current = ContextStatus(infoHash);
    auto reports = mObserver->Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].mState, current);
    EXPECT_EQ(reports[0].mStatus, NS_OK);
    EXPECT_EQ(reports[0].mContext, mToken.get());
    EXPECT_EQ(reports[0].mProtocol, static_cast<nsISupports*>(static_cast<ovIDataTransferProtocol*>(mParticle.get())));
    EXPECT_EQ(Status(), current);

    // A second Resume adds nothing and reports nothing.
    ASSERT_EQ(mParticle->Resume(), NS_OK);
    EXPECT_EQ(Regions(), std::vector<std::string>({add}));
    EXPECT_EQ(mObserver->States().size(), 1u);

    ASSERT_EQ(mParticle->Suspend(), NS_OK);
    EXPECT_EQ(Regions(), std::vector<std::string>({add, remove}));
    EXPECT_EQ(mObserver->States().back(), OV_DOWNLOAD_SUSPENDED);
    EXPECT_EQ(Status(), OV_DOWNLOAD_SUSPENDED);
    // A second Suspend changes nothing.
    ASSERT_EQ(mParticle->Suspend(), NS_OK);
    EXPECT_EQ(Regions(), std::vector<std::string>({add, remove}));
    EXPECT_EQ(mObserver->States().size(), 2u);

    // Resumed again, then cancelled: the range goes once more, and the
    // cancel's status comes with the final DOWNLOAD_IDLE.
    ASSERT_EQ(mParticle->Resume(), NS_OK);
    ASSERT_EQ(mParticle->Cancel(NS_ERROR_ABORT), NS_OK);
    EXPECT_EQ(Regions(), std::vector<std::string>({add, remove, add, remove}));
    reports = mObserver->Reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().mState, OV_DOWNLOAD_IDLE);
    EXPECT_EQ(reports.back().mStatus, NS_ERROR_ABORT);
    EXPECT_EQ(reports.back().mContext, mToken.get());
    const size_t told = reports.size();
    // Running at the cancel: a later Resume does nothing; the observer is
    // gone.
    EXPECT_EQ(mParticle->Resume(), NS_OK);
    ASSERT_EQ(mParticle->OnStateChange(nullptr, nullptr, OV_DOWNLOAD_DOWNLOADING, NS_OK), NS_OK);
    EXPECT_EQ(mObserver->Reports().size(), told);
    EXPECT_EQ(Regions().size(), 4u);
  }
}

TEST_F(TorrentParticleContextTest, SuspendThenCancelRemovesTheRangeOnceAndAResumeAfterItFails) {
  RecordRegions();
  MakeParticle(std::string(20, '\x52'), {4000000}, 262144, 0);
  ASSERT_EQ(mParticle->Resume(), NS_OK);
  ASSERT_EQ(mParticle->Suspend(), NS_OK);
  ASSERT_EQ(mParticle->Cancel(NS_BINDING_ABORTED), NS_OK);
  EXPECT_EQ(Regions(), std::vector<std::string>({"add 0 4000000", "remove 0 4000000"}));
  auto reports = mObserver->Reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().mState, OV_DOWNLOAD_IDLE);
  EXPECT_EQ(reports.back().mStatus, NS_BINDING_ABORTED);
  // Suspended at the cancel: no context any more.
  EXPECT_EQ(mParticle->Resume(), NS_ERROR_NOT_INITIALIZED);
}

TEST_F(TorrentParticleContextTest, PassesTheContextsStatusOnExceptSuspendedAndRepeats) {
  struct Row {
    const char* name;
    std::vector<nsresult> told;
    bool suspended;
    // What the observer hears after the report of Resume.
    std::vector<nsresult> heard;
  };
  const Row kRows[] = {
      {"each new state", {OV_DOWNLOAD_CONNECTING, OV_DOWNLOAD_DOWNLOADING, OV_DOWNLOAD_NOSOURCES}, false,
       {OV_DOWNLOAD_CONNECTING, OV_DOWNLOAD_DOWNLOADING, OV_DOWNLOAD_NOSOURCES}},
      {"a repeated state once", {OV_DOWNLOAD_DOWNLOADING, OV_DOWNLOAD_DOWNLOADING, OV_DOWNLOAD_CONNECTING}, false,
       {OV_DOWNLOAD_DOWNLOADING, OV_DOWNLOAD_CONNECTING}},
      {"suspended from the context is not passed on",
       {OV_DOWNLOAD_DOWNLOADING, OV_DOWNLOAD_SUSPENDED, OV_DOWNLOAD_CONNECTING}, false,
       {OV_DOWNLOAD_DOWNLOADING, OV_DOWNLOAD_CONNECTING}},
      {"nothing while the particle is suspended", {OV_DOWNLOAD_DOWNLOADING, OV_DOWNLOAD_IDLE}, true, {}},
  };
  char hashByte = '\x70';
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    RecordRegions();
    const std::string infoHash(20, hashByte++);
    MakeParticle(infoHash, {4000000}, 262144, 0);
    if (HasFatalFailure()) return;
    MakeLeecher(infoHash);
    ASSERT_EQ(mParticle->Resume(), NS_OK);
    ASSERT_EQ(mObserver->States(), std::vector<nsresult>({OV_DOWNLOAD_FINDINGSOURCES}));
    if (row.suspended) {
      ASSERT_EQ(mParticle->Suspend(), NS_OK);
    }
    const std::vector<nsresult> before = mObserver->States();
    // As the torrent context tells its listeners.
    for (nsresult state : row.told) ASSERT_EQ(mParticle->OnStateChange(nullptr, nullptr, state, NS_OK), NS_OK);
    std::vector<nsresult> heard = mObserver->States();
    heard.erase(heard.begin(), heard.begin() + before.size());
    // The state right after Resume counts as already told.
    std::vector<nsresult> expected;
    nsresult last = before.back();
    for (nsresult state : row.heard)
      if (state != last) expected.push_back(last = state);
    EXPECT_EQ(heard, expected);
    ASSERT_EQ(mParticle->Cancel(NS_OK), NS_OK);
  }
}

TEST_F(TorrentParticleContextTest, TheFilesLastValidatedChunkEndsItsDownloadOnce) {
  // The engine's own swarm: a folder torrent of 300000 + 600000 + 100000
  // bytes in 262144-byte pieces; the particle's file (the second) lies in
  // pieces 1 to 3.
  const std::string infoHash(20, '\x53');
  MakeParticle(infoHash, {300000, 600000, 100000}, 262144, 1);
  ASSERT_EQ(mParticle->FileOffset(), 300000u);
  ASSERT_EQ(mParticle->FileLength(), 600000u);
  ASSERT_EQ(mParticle->Resume(), NS_OK);
  struct Step {
    PRUint32 piece;
    bool ends;
  };
  // Piece 0 ends outside the file; 4 lies past it; 3 is the last the file
  // needs.
  const Step kSteps[] = {{0, false}, {2, false}, {1, false}, {3, true}};
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.piece);
    ASSERT_EQ(mTorrentMap->SetPieceState(262144, step.piece, ovIDataValidity::STATE_VALIDATED), NS_OK);
    Drain();
    auto reports = mObserver->Reports();
    size_t idle = 0;
    for (auto& report : reports) idle += report.mState == OV_DOWNLOAD_IDLE;
    EXPECT_EQ(idle, step.ends ? 1u : 0u);
    if (step.ends) {
      EXPECT_EQ(reports.back().mState, OV_DOWNLOAD_IDLE);
      EXPECT_EQ(reports.back().mStatus, NS_OK);
      EXPECT_EQ(reports.back().mContext, mToken.get());
    }
  }
  const size_t told = mObserver->Reports().size();
  // Detached: validating the rest, a status from the context and the
  // cancel reach nobody.
  ASSERT_EQ(mTorrentMap->SetPieceState(262144, 3, ovIDataValidity::STATE_VALIDATED), NS_OK);
  ASSERT_EQ(mParticle->OnStateChange(nullptr, nullptr, OV_DOWNLOAD_DOWNLOADING, NS_OK), NS_OK);
  ASSERT_EQ(mParticle->Cancel(NS_OK), NS_OK);
  Drain();
  EXPECT_EQ(mObserver->Reports().size(), told);
}

TEST_F(TorrentParticleContextTest, AFileWithoutInfoHashIsNamedByItsOwnHashFirst) {
  // A tracker-less TorrentInfo not filled in yet: the file's own "Hash" is
  // its info hash, and the context is found under it.
  const std::string ownHash(20, '\x33');  // MakeSharedFile's "Hash"
  nsCOMPtr<ovIResource> file = MakeSharedFile("", "", {4000000}, 262144);
  ASSERT_TRUE(file);
  nsRefPtr<contexttest::TorrentDouble> torrent = MakeTorrentOf(ownHash, 4000000, 262144, {});
  mCaches->mCache = new StorageDouble(mLog, MapOfTorrent(torrent));
  mParticle = new ovTorrentParticleContext();
  ASSERT_EQ(mParticle->Init(file), NS_OK);
  nsCOMPtr<ovIResource> info;
  ASSERT_EQ(file->GetChild(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentInfo"), getter_AddRefs(info)),
            NS_OK);
  nsCString infoHash;
  ASSERT_EQ(info->GetProperty(NS_LITERAL_CSTRING("InfoHash"), infoHash), NS_OK);
  EXPECT_EQ(std::string(infoHash.get(), infoHash.Length()), ownHash);
  ContextStatus(ownHash);  // fails the case unless the client holds it
  ASSERT_EQ(mParticle->Cancel(NS_OK), NS_OK);
}

}  // namespace
