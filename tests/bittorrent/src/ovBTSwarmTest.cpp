// The engine's own swarm inside a real torrent context: the role follows
// the region and the storage's validity map through the context's queue,
// the peer management the context hands out, and a download the storage
// ended.
#include <gtest/gtest.h>

#include "ContextTestSupport.h"
#include "WireTestSupport.h"
#include "XmlTestSupport.h"
#include "bittorrent/src/ovBTHandshakeHost.h"
#include "bittorrent/src/ovBTPeerConnection.h"
#include "bittorrent/src/ovBTSwarm.h"
#include "ovBTErrors.h"
#include "ovIBTPeerManagementService.h"
#include "ovIDataProtocolRegistrar.h"

namespace contexttest {
namespace {

class StateRecorder final : public ovIDataTransferProtocolObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnStateChange(ovIDataTransferProtocol*, nsISupports*, nsresult aState, nsresult aStatus) override {
    mStates.emplace_back(aState, aStatus);
    return NS_OK;
  }
  std::vector<std::pair<nsresult, nsresult>> mStates;

 private:
  ~StateRecorder() = default;
};
NS_IMPL_ISUPPORTS(StateRecorder, ovIDataTransferProtocolObserver)


// What the product maker hands out, one per call.
nsRefPtr<TrackerDouble> gProductTracker;
nsresult gProductMakerResult = NS_OK;
nsresult MakeProductTracker(ovIBTTrackerClientService** aTracker) {
  if (NS_FAILED(gProductMakerResult)) return gProductMakerResult;
  NS_ADDREF(*aTracker = gProductTracker.get());
  return NS_OK;
}

class SwarmTest : public ContextTest {
 protected:
  void TearDown() override {
    ovBTSwarm::SetProductTrackerMaker(nullptr);
    gProductTracker = nullptr;
    gProductMakerResult = NS_OK;
    for (auto& context : mContexts) {
      context->Close();
      context->InternalClose();
    }
    mContexts.clear();
    ContextTest::TearDown();
  }
  nsRefPtr<ovTorrentContext> Make(TorrentDouble* aTorrent) {
    nsresult rv = NS_ERROR_FAILURE;
    nsRefPtr<ovTorrentContext> context = MakeSwarmContext(aTorrent, &rv);
    EXPECT_EQ(rv, NS_OK);
    if (NS_SUCCEEDED(rv)) mContexts.push_back(context);
    return NS_SUCCEEDED(rv) ? context : nullptr;
  }
  std::vector<nsRefPtr<ovTorrentContext>> mContexts;
};

// 1,000,000 bytes in 262144-byte pieces: chunks 0-3, the last 213,568.
TEST_F(SwarmTest, TheRegionDecidesTheRole) {
  struct Case {
    const char* mName;
    std::vector<PRUint32> mValidated;
    PRUint64 mOffset, mLength;
    PRUint32 mRole;
  };
  const Case kCases[] = {
      {"empty region", {}, 0, 0, ovTorrentContext::ROLE_SEEDER},
      {"region validated", {0}, 0, 262144, ovTorrentContext::ROLE_SEEDER},
      {"one byte lacking", {0}, 262144, 1, ovTorrentContext::ROLE_LEECHER},
      {"whole file lacking the last", {0, 1, 2}, 0, 1000000, ovTorrentContext::ROLE_LEECHER},
      {"whole file held", {0, 1, 2, 3}, 0, 1000000, ovTorrentContext::ROLE_SEEDER},
  };
  char hash = 'A';
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    nsRefPtr<TorrentDouble> torrent = MakeTorrentOf(std::string(20, hash++), 1000000, 262144, c.mValidated);
    nsRefPtr<ovTorrentContext> context = Make(torrent);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->Role(), ovTorrentContext::ROLE_SEEDER);
    EXPECT_EQ(context->AddRegionOfInterest(c.mOffset, c.mLength), NS_OK);
    Drain();
    EXPECT_EQ(context->Role(), c.mRole);
    PRBool suspended = PR_FALSE;
    EXPECT_EQ(context->GetIsSuspended(&suspended), NS_OK);
    EXPECT_EQ(bool(suspended), c.mRole == ovTorrentContext::ROLE_SEEDER);
  }
}

// Chunks validated in the storage reach the context's counts at once and
// the swarm through the queue; the last one makes the leecher a seeder.
TEST_F(SwarmTest, ValidatedPiecesEndTheDownload) {
  nsRefPtr<TorrentDouble> torrent = MakeTorrentOf(std::string(20, 'v'), 1000000, 262144, {0});
  nsRefPtr<ovTorrentContext> context = Make(torrent);
  ASSERT_TRUE(context);
  ASSERT_EQ(context->AddRegionOfInterest(0, 1000000), NS_OK);
  Drain();
  ASSERT_EQ(context->Role(), ovTorrentContext::ROLE_LEECHER);
  nsCOMPtr<ovIDataValidity> map = MapOfTorrent(torrent);
  ASSERT_TRUE(map);
  auto* swarm = static_cast<ovBTSwarm*>(context->Swarm());
  for (PRUint32 chunk : {1u, 2u, 3u}) {
    SCOPED_TRACE(chunk);
    ASSERT_EQ(map->SetPieceState(262144, chunk, ovIDataValidity::STATE_VALIDATED), NS_OK);
    PRUint32 have = 0;
    EXPECT_EQ(context->GetHaveChunks(&have), NS_OK);
    EXPECT_EQ(have, chunk + 1);
    // One turn of the queue for the change, one for the CheckRole it asks for.
    Drain();
    Drain();
    EXPECT_TRUE(swarm->Selector()->Has(chunk));
    EXPECT_EQ(context->Role(), chunk == 3 ? ovTorrentContext::ROLE_SEEDER : ovTorrentContext::ROLE_LEECHER);
  }
  PRUint64 left = 1;
  EXPECT_EQ(context->GetDataToDownload(&left), NS_OK);
  EXPECT_EQ(left, 0u);
}

TEST_F(SwarmTest, PeerManagementIsHandedOutAndRefusedOnceClosing) {
  nsRefPtr<TorrentDouble> torrent = MakeTorrentOf(std::string(20, 'p'), 1000000, 262144, {});
  nsRefPtr<ovTorrentContext> context = Make(torrent);
  ASSERT_TRUE(context);
  nsCOMPtr<nsISupports> service;
  ASSERT_EQ(context->GetPeerManagementService(getter_AddRefs(service)), NS_OK);
  nsCOMPtr<ovIBTPeerManagementService> peers = do_QueryInterface(service);
  ASSERT_TRUE(peers);
  // A seeder keeps the peer without connecting to it.
  EXPECT_EQ(peers->AddAnonymousPeer(nsCString("10.0.0.1:6881@internet"), PR_TRUE), NS_OK);
  EXPECT_EQ(peers->AddAnonymousPeer(nsCString("10.0.0.1:6881@internet"), PR_TRUE), OV_ERROR_BT_PEER_ALREADY_KNOWN);
  PRUint32 known = 0;
  nsCOMPtr<ovITorrentContextStatus> status = do_QueryInterface(static_cast<ovITorrentContext*>(context.get()));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->GetPeersKnown(&known), NS_OK);
  EXPECT_EQ(known, 1u);
  EXPECT_TRUE(static_cast<ovBTSwarm*>(context->Swarm())->Peers()->Pending().empty());
  EXPECT_EQ(context->Close(), NS_OK);
  EXPECT_EQ(peers->AddAnonymousPeer(nsCString("10.0.0.2:6881@internet"), PR_TRUE), OV_ERROR_BT_CLOSING);
  nsCOMPtr<nsISupports> late;
  EXPECT_EQ(context->GetPeerManagementService(getter_AddRefs(late)), OV_ERROR_BT_CLOSING);
}

// The storage refusing a block ends the download: the status listeners
// hear DOWNLOAD_IDLE with the storage's error once.
TEST_F(SwarmTest, AFailedDownloadEndsOnceWithTheStoragesError) {
  nsRefPtr<TorrentDouble> torrent = MakeTorrentOf(std::string(20, 'f'), 1000000, 262144, {});
  nsRefPtr<ovTorrentContext> context = Make(torrent);
  ASSERT_TRUE(context);
  nsRefPtr<StateRecorder> recorder = new StateRecorder();
  ASSERT_EQ(context->AddStatusListener(recorder), NS_OK);
  auto* swarm = static_cast<ovBTSwarm*>(context->Swarm());
  swarm->OnDownloadFailed(NS_ERROR_FILE_NO_DEVICE_SPACE);
  swarm->OnDownloadFailed(NS_ERROR_FILE_NO_DEVICE_SPACE);
  ASSERT_EQ(recorder->mStates.size(), 1u);
  EXPECT_EQ(recorder->mStates[0].first, nsresult(OV_DOWNLOAD_IDLE));
  EXPECT_EQ(recorder->mStates[0].second, NS_ERROR_FILE_NO_DEVICE_SPACE);
}

// A peer that sent data failing the check is refused for the context's
// life: a new connection under its peer id, or from the address it had,
// is not taken; another peer elsewhere still is.
TEST_F(SwarmTest, APeerRefusedForBadDataIsNotTakenAgain) {
  nsRefPtr<TorrentDouble> torrent = MakeTorrentOf(std::string(20, 'j'), 1000000, 262144, {});
  nsRefPtr<ovTorrentContext> context = Make(torrent);
  ASSERT_TRUE(context);
  nsCOMPtr<ovBTHandshakeTorrent> handshake;
  ASSERT_EQ(context->GetHandshakeTorrent(getter_AddRefs(handshake)), NS_OK);
  nsCOMPtr<ovBTPeerWireHost> host;
  ASSERT_EQ(handshake->GetWireHost(getter_AddRefs(host)), NS_OK);
  std::vector<nsRefPtr<bttest::FakeInput>> inputs;
  std::vector<nsRefPtr<ovBTPeerConnection>> connections;
  std::vector<nsRefPtr<bttest::FakeOutput>> outputs;
  auto connect = [&](const std::string& aPeer, const std::string& aAddress) {
    nsRefPtr<bttest::FakeInput> in = new bttest::FakeInput();
    nsRefPtr<bttest::FakeOutput> out = new bttest::FakeOutput();
    nsRefPtr<bttest::NullTarget> target = new bttest::NullTarget();
    nsRefPtr<ovBTPeerConnection> connection = new ovBTPeerConnection();
    EXPECT_EQ(connection->Init(nsCString(aPeer.c_str()), nsCString(aAddress.c_str()), target, out, in, target, host),
              NS_OK);
    inputs.push_back(in);
    connections.push_back(connection);
    outputs.push_back(out);
    return handshake->AddIncomingConnection(nsCString(aPeer.c_str()), nsCString(aAddress.c_str()), connection);
  };
  const std::string bad(40, 'B'), other(40, 'C'), third(40, 'D');
  ASSERT_EQ(connect(bad, "10.0.0.9:6881@internet"), NS_OK);
  auto* swarm = static_cast<ovBTSwarm*>(context->Swarm());
  // It delivered every block of a chunk that failed its check.
  EXPECT_EQ(swarm->Selector()->Judge().OnChunkFailed(std::vector<std::string>(16, bad)),
            std::vector<std::string>{bad});
  swarm->RefusePeer(bad);
  // The close ends the connection once its output has gone.
  while (outputs[0]->FireIfReady()) {
  }
  EXPECT_TRUE(connections[0]->IsClosed());
  EXPECT_TRUE(outputs[0]->ClosedByUs());
  struct Case {
    std::string mPeer, mAddress;
    nsresult mResult;
  };
  const Case kCases[] = {
      {bad, "10.0.0.10:6881@internet", NS_ERROR_CONNECTION_REFUSED},
      {other, "10.0.0.9:6881@internet", NS_ERROR_CONNECTION_REFUSED},
      {third, "10.0.0.11:6881@internet", NS_OK},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mPeer + " " + c.mAddress);
    EXPECT_EQ(connect(c.mPeer, c.mAddress), c.mResult);
    nsRefPtr<ovBTPeerConnection> taken;
    EXPECT_EQ(NS_SUCCEEDED(swarm->Peers()->GetConnection(nsCString(c.mPeer.c_str()), getter_AddRefs(taken))) &&
                  taken == connections.back(),
              NS_SUCCEEDED(c.mResult));
  }
  // Closing ends the admitted connection; the fakes let go of their callers.
  context->Close();
  context->InternalClose();
  for (size_t i = 0; i < outputs.size(); ++i) {
    while (outputs[i]->FireIfReady()) {
    }
    inputs[i]->AsyncWait(nullptr, 0, 0, nullptr);
    outputs[i]->AsyncWait(nullptr, 0, 0, nullptr);
  }
}

// A public torrent registers with the tracker client in Init and withdraws
// in Close, once; the tracker's answers decide Init and Close.
TEST_F(SwarmTest, APublicTorrentRegistersWithTheTrackerClient) {
  using Calls = std::vector<std::string>;
  struct Case {
    const char* mName;
    nsresult mAdd, mRemove;
    nsresult mInit;       // what Init answers
    nsresult mFirstClose;  // what the first Close answers
    Calls mCalls;         // after Init and three Closes
  };
  const std::string hash(20, 'r');
  const Case kCases[] = {
      {"registered", NS_OK, NS_OK, NS_OK, NS_OK, {"tracker add " + hash, "tracker remove " + hash}},
      {"known already", OV_ERROR_BT_ALREADY_REGISTERED, NS_OK, NS_OK, NS_OK,
       {"tracker add " + hash, "tracker remove " + hash}},
      {"refused", NS_ERROR_NOT_INITIALIZED, NS_OK, NS_ERROR_NOT_INITIALIZED, NS_OK, {"tracker add " + hash}},
      // A withdrawal that failed is tried again by the next Close.
      {"withdrawal fails", NS_OK, OV_ERROR_BT_NOT_REGISTERED, NS_OK, OV_ERROR_BT_NOT_REGISTERED,
       {"tracker add " + hash, "tracker remove " + hash, "tracker remove " + hash}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    mTracker->Clear();
    mTracker->mAddResult = c.mAdd;
    mTracker->mRemoveResult = c.mRemove;
    nsRefPtr<TorrentDouble> torrent = MakeTorrentOf(hash, 1000000, 262144, {});
    nsresult rv = NS_ERROR_FAILURE;
    nsRefPtr<ovTorrentContext> context = MakeSwarmContext(torrent, &rv);
    EXPECT_EQ(rv, c.mInit);
    if (NS_SUCCEEDED(rv)) {
      // The context itself was handed over.
      ASSERT_EQ(mTracker->mContexts.size(), 1u);
      EXPECT_EQ(mTracker->mContexts[0].get(), static_cast<ovITorrentContext*>(context.get()));
      EXPECT_EQ(context->Close(), c.mFirstClose);
      // Once the tracker takes the withdrawal, later Closes have nothing left.
      mTracker->mRemoveResult = NS_OK;
      EXPECT_EQ(context->Close(), NS_OK);
      EXPECT_EQ(context->Close(), NS_OK);
    }
    context->InternalClose();
    EXPECT_EQ(mTracker->Calls(), c.mCalls);
  }
}

// A product torrent goes to the object the product maker makes, never to
// the tracker client; without a maker it is registered with nothing.
TEST_F(SwarmTest, AProductTorrentRegistersWithItsOwnSourceProvider) {
  using Calls = std::vector<std::string>;
  const std::string hash(20, 'o');
  nsCOMPtr<ovIResource> file = MakeSharedFile(hash, "", {1000000}, 262144);
  ASSERT_TRUE(file);
  struct Case {
    const char* mName;
    bool mMaker;
    nsresult mMakerResult;
    nsresult mInit;
    Calls mProductCalls;
  };
  const Case kCases[] = {
      {"no maker", false, NS_OK, NS_OK, {}},
      {"a maker", true, NS_OK, NS_OK, {"product add " + hash, "product remove " + hash}},
      {"a maker that fails", true, NS_ERROR_OUT_OF_MEMORY, NS_ERROR_OUT_OF_MEMORY, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    gProductTracker = new TrackerDouble("product");
    gProductMakerResult = c.mMakerResult;
    ovBTSwarm::SetProductTrackerMaker(c.mMaker ? &MakeProductTracker : nullptr);
    nsRefPtr<TorrentDouble> torrent = MakeTorrentOf(hash, 1000000, 262144, {});
    torrent->mTracker.clear();
    nsresult rv = NS_ERROR_FAILURE;
    nsRefPtr<ovTorrentContext> context = MakeSwarmContext(torrent, &rv);
    EXPECT_EQ(rv, c.mInit);
    if (NS_SUCCEEDED(rv)) {
      EXPECT_EQ(context->Close(), NS_OK);
    }
    context->InternalClose();
    EXPECT_EQ(gProductTracker->Calls(), c.mProductCalls);
    EXPECT_EQ(mTracker->Calls(), Calls{});
  }
}

}  // namespace
}  // namespace contexttest
