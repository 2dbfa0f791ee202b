// Shared by the particle context's tests: a swarm that writes the regions
// its context is handed, a local data cache manager handing out one cache,
// an observer that keeps what a downloader would hear, and a fixture over
// the real client and torrent contexts that binds a particle to a stored
// torrent's File whose data cache is a window on the torrent's real map.
#ifndef OV_TESTS_BITTORRENT_SRC_PARTICLETESTSUPPORT_H_
#define OV_TESTS_BITTORRENT_SRC_PARTICLETESTSUPPORT_H_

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

namespace particletest {

using contexttest::StorageDouble;

// A swarm that writes the regions its context hands it.
class RegionSwarm final : public ovTorrentSwarm {
 public:
  explicit RegionSwarm(std::shared_ptr<contexttest::CallLog> aLog) : mLog(std::move(aLog)) {}
  // Leaves aTransfer as the caller passed it, so no traffic is ever reported.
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
    // Written as "add 0 262144", offset before length. ParticleTest::Regions finds these lines by
    // their "add " and "remove " prefixes, so the wording here and there must change together.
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
    // Empty until MakeParticle sets mCache, and again once TearDown has cleared it; a lookup then
    // fails and leaves aResult unwritten.
    if (!mCache) return NS_ERROR_NOT_AVAILABLE;
    // The caller gets a reference of its own, as XPCOM out parameters require.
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

// What the downloader would hear.
class StateObserver final : public ovIDataTransferProtocolObserver {
 public:
  NS_DECL_ISUPPORTS
  struct Report {
    // Raw pointers: a kept report does not keep either object alive, so compare them with known
    // addresses and do not call through them.
    nsISupports* mProtocol;
    nsISupports* mContext;
    nsresult mState;
    nsresult mStatus;
  };
  NS_IMETHOD OnStateChange(ovIDataTransferProtocol* aProtocol, nsISupports* aContext, nsresult aState,
                           nsresult aStatus) override {
    // The same lock guards States and Reports, which return copies, so a case can go through them
    // while further reports come in.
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

// An object with nothing but its identity. MakeParticle passes one to SetObserver as the context,
// so a case can compare it with Report::mContext.
class Token final : public nsISupports {
 public:
  NS_DECL_ISUPPORTS
 private:
  ~Token() = default;
};

class ParticleTest : public contexttest::ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function; without this check the
    // lines below would go on with a half-built fixture.
    if (HasFatalFailure()) return;
    // The base fixture's client goes under the contract ID, so that a lookup by that ID and
    // mClient mean the same object.
    ASSERT_EQ(restest::RegisterDouble(OV_BITTORRENTCLIENT_CONTRACTID, static_cast<ovIBitTorrentClient*>(mClient.get())),
              NS_OK);
    mCaches = new OneCacheManager();
    ASSERT_EQ(restest::RegisterDouble(OV_LOCALDATACACHEMANAGER_CONTRACTID,
                                      static_cast<ovILocalDataCacheManager*>(mCaches.get())),
              NS_OK);
  }
  void TearDown() override {
    // The particle goes first, while the cache, the map and the base fixture's client are still
    // there for whatever its release does.
    mParticle = nullptr;
    mTorrentMap = nullptr;
    // mCaches is null when SetUp stopped early. The cache is cleared by itself because others may
    // still hold the manager, and its storage would then outlive the test.
    if (mCaches) mCaches->mCache = nullptr;
    mCaches = nullptr;
    ContextTest::TearDown();
  }

  // Contexts the client makes get a swarm that writes their regions.
  void RecordRegions() {
    // A copy of the shared pointer, so the maker holds the log itself and does not depend on the
    // fixture. Call RecordRegions before the client makes the context under test: a context made
    // earlier keeps the swarm it has.
    auto log = mLog;
    mClient->SetContextMaker(
        [log](ovBitTorrentClient* aClient, ovIBTBinaryData* aInfoHash, ovTorrentContextControl** aResult) {
          nsRefPtr<ovTorrentContext> tc = new ovTorrentContext();
          // Set ahead of Init, so the context has the recording swarm from the start.
          tc->SetSwarm(std::make_unique<RegionSwarm>(log));
          nsRefPtr<ovTorrentResourceWrapper> torrent = new ovTorrentResourceWrapper();
          nsresult rv = torrent->Init(aInfoHash, aClient);
          if (NS_FAILED(rv)) return rv;
          rv = tc->Init(torrent, aClient);
          if (NS_FAILED(rv)) {
            // A context whose Init failed is still closed in both steps before its last reference
            // here goes, and aResult stays unwritten.
            tc->Close();
            tc->InternalClose();
            return rv;
          }
          *aResult = tc.forget().take();
          // The reference has moved to the caller through forget, so tc releases nothing on
          // return.
          return NS_OK;
        });
  }

  // A stored tracker-less torrent of aSizes in aPieceLength pieces; the
  // particle's file is aFile of them, its data cache a window on the
  // torrent's map (the map itself for one file). The particle is bound.
  void MakeParticle(const std::string& aInfoHash, const std::vector<PRInt64>& aSizes, PRUint32 aPieceLength,
                    size_t aFile) {
    // The file's offset is the sum of the sizes before it: sizes 300000, 500000 and 200000 with
    // aFile 1 give offset 300000 and total 1000000. aFile must be a valid index into aSizes.
    PRInt64 total = 0, offset = 0;
    for (size_t i = 0; i < aSizes.size(); ++i) {
      if (i == aFile) offset = total;
      total += aSizes[i];
    }
    mFile = MakeSharedFile(aInfoHash, "", aSizes, aPieceLength);
    ASSERT_TRUE(mFile);
    // Made under the same info hash and total size as the stored File, with no chunk validated
    // yet.
    nsRefPtr<contexttest::TorrentDouble> torrent = MakeTorrentOf(aInfoHash, total, aPieceLength, {});
    mTorrentMap = MapOfTorrent(torrent);
    ASSERT_TRUE(mTorrentMap);
    nsCOMPtr<ovIDataValidity> map = mTorrentMap;
    // With several files the particle's cache sees only its own range, in the example above 500000
    // bytes from 300000. A single file covers the whole torrent and shares its map directly.
    if (aSizes.size() > 1) {
      ASSERT_EQ(mTorrentMap->CreateSubValidity(PRUint64(offset), PRUint64(aSizes[aFile]), getter_AddRefs(map)), NS_OK);
    }
    mCaches->mCache = new StorageDouble(mLog, map);
    mParticle = new ovTorrentParticleContext();
    mObserver = new StateObserver();
    mToken = new Token();
    // Set before Init, so that a state reported during Init would be kept too.
    ASSERT_EQ(mParticle->SetObserver(mObserver, mToken), NS_OK);
    ASSERT_EQ(mParticle->Init(mFile), NS_OK);
    // Drops what the setup logged, so a case reads only the calls made after binding. An assertion
    // that fails above returns early from this helper alone; the calling test goes on unless it
    // checks for it.
    mLog->Clear();
  }

  // The client's context of the torrent leaves the seeder role: its status
  // becomes one the particle passes on.
  void MakeLeecher(const std::string& aInfoHash) {
    nsCOMPtr<ovIBTBinaryData> hash;
    // Reads exactly 20 bytes, so aInfoHash must hold at least that many.
    ASSERT_EQ(ovBTBinaryData::Create(reinterpret_cast<const PRUint8*>(aInfoHash.data()), 20, getter_AddRefs(hash)),
              NS_OK);
    nsCOMPtr<ovITorrentContext> context;
    nsCOMPtr<nsISupports> reference;
    ASSERT_EQ(mClient->GetTorrentContext(hash, PR_FALSE, getter_AddRefs(context), getter_AddRefs(reference)), NS_OK);
    // The context maker of RecordRegions made it.
    auto* tc = static_cast<ovTorrentContext*>(static_cast<ovTorrentContextControl*>(context.get()));
    // The cast is unchecked and holds only for an ovTorrentContext, so RecordRegions must have
    // been called before the client made this context.
    tc->SetRole(ovTorrentContext::ROLE_LEECHER);
    tc->RefreshDownloadStatus();
    nsresult status = NS_OK;
    ASSERT_EQ(context->GetStatus(&status), NS_OK);
    // RegionSwarm answers zero known peers and zero connections, and a leecher with no peers is
    // expected to be finding sources.
    ASSERT_EQ(status, OV_DOWNLOAD_FINDINGSOURCES);
  }

  nsresult Status() {
    nsresult state = NS_OK;
    // EXPECT rather than ASSERT, here and in the helpers below, because ASSERT returns without a
    // value and cannot be used in a function that returns one.
    EXPECT_EQ(mParticle->GetStatus(&state), NS_OK);
    return state;
  }
  bool Pending() {
    // Starts as true, so a call that wrote no answer reads as pending, not as finished.
    PRBool pending = PR_TRUE;
    EXPECT_EQ(mParticle->IsPending(&pending), NS_OK);
    return pending;
  }
  std::vector<std::string> Regions() {
    std::vector<std::string> regions;
    // The storage double and the base fixture's doubles share this log, so other calls may lie
    // between the regions. The order of the regions is kept.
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
    // With no context the result stays NS_OK, so that value alone does not prove that a context
    // exists.
    if (context) {
      EXPECT_EQ(context->GetStatus(&status), NS_OK);
    }
    return status;
  }

  // Null until SetUp has registered the client; TearDown relies on that.
  nsRefPtr<OneCacheManager> mCaches;
  nsCOMPtr<ovIResource> mFile;
  // The whole torrent's map, even when the particle's own cache is only a window on it.
  nsCOMPtr<ovIDataValidity> mTorrentMap;
  nsRefPtr<ovTorrentParticleContext> mParticle;
  nsRefPtr<StateObserver> mObserver;
  // Held here for the length of the test, so its address stays valid for comparing with the
  // reports.
  nsCOMPtr<nsISupports> mToken;
};

}  // namespace particletest

#endif  // OV_TESTS_BITTORRENT_SRC_PARTICLETESTSUPPORT_H_
