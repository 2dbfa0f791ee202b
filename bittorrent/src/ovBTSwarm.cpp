/*
 * Joins the peer manager, piece selector and choker of one torrent and answers what each of them
 * asks about the torrent and about the others. Connections and handshakes hold a small port object
 * in place of the swarm, and the port forwards their calls until the swarm's destructor detaches
 * it. Create builds the port and the peer manager, but the selector exists only after Start, so
 * many methods test for it first. Region and validity changes are posted to the context's event
 * queue, where the selector is used without a lock. The peer counts and the interest flag are
 * copied into atomics, so they can be read without walking the connections.
 */
#include "bittorrent/src/ovBTSwarm.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "bittorrent/src/ovBTDataRequest.h"
#include "bittorrent/src/ovBTHandshakeHost.h"
#include "bittorrent/src/ovBTPeerConnection.h"
#include "bittorrent/src/ovBTPeerConnectionHandler.h"
#include "bittorrent/src/ovBTPeerWireHost.h"
#include "bittorrent/src/ovBTStatistics.h"
#include "bittorrent/src/ovBitTorrentClient.h"
#include "bittorrent/src/ovTorrentContext.h"
#include "network/core/src/ovPostedFunction.h"
#include "nsIAsyncInputStream.h"
#include "nsIAsyncOutputStream.h"
#include "nsIEventQueue.h"
#include "nsISocketTransport.h"
#include "nsITransport.h"
#include "nsServiceManagerUtils.h"
#include "ovBTErrors.h"
#include "ovIBTBitmap.h"
#include "ovIBTPeerManagementService.h"
#include "ovIBTTrackerClientService.h"
#include "ovIResource.h"
#include "ovIResourceUploadManager.h"
#include "ovISocketConfigurator.h"
#include "ovISourceService.h"
#include "ovLog.h"

#define OV_LOG_MODULE "bittorrent"

namespace {

// Copies by pointer and length, so a zero byte inside the text stays part of the key and does not
// end it. The selector and its judge know peers by this std::string form.
std::string Key(const nsACString& aText) { return std::string(nsCString(aText).get(), aText.Length()); }

// Public peers speak BEP 3 in the clear: their connection is left as the
// TCP connect made it, where the default configurator would start TLS.
class PlainConfigurator final : public ovISocketConfigurator {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Configure(nsISupports*, ovISocketWrapper*, ovIHostInfoStructure*) override { return NS_OK; }

 private:
  // Private, so the object can't sit on the stack or be deleted directly; the last Release frees
  // it.
  ~PlainConfigurator() = default;
};

NS_IMPL_THREADSAFE_ISUPPORTS1(PlainConfigurator, ovISocketConfigurator)

constexpr PRUint32 kRequestsPerTick = 2;

}  // namespace

// What connections and handshakes hold of the swarm. The swarm detaches
// it when it goes; calls after that answer OV_ERROR_BT_CLOSING.
class ovBTSwarm::Port final : public ovBTPeerWireHost, public ovBTHandshakeTorrent, public ovIBTPeerManagementService {
 public:
  NS_DECL_ISUPPORTS

  explicit Port(ovBTSwarm* aSwarm) : mSwarm(aSwarm) {}
  // Called from the swarm's destructor. The port itself may live on, because connections hold
  // their own references to it.
  void Detach() { mSwarm.Detach(); }

  // ovBTPeerWireHost
  NS_IMETHOD GetIsSuspended(PRBool* aIsSuspended) override {
    // The one wire call that does not report closing: once detached it succeeds and answers
    // suspended, the same answer a swarm gives when its role is anything but leecher.
    NS_ENSURE_TRUE(aIsSuspended, NS_ERROR_INVALID_ARG);
    *aIsSuspended = !mSwarm || !mSwarm->IsLeecher();
    return NS_OK;
  }
  NS_IMETHOD CreateUploadMonitor(const nsACString& aPeerName, ovIUploadMonitor** aMonitor,
                                 PRInt64* aTorrentSize) override {
    // From here on a failure leaves the monitor null. A torrent without a resource and a missing
    // factory service both come back as NS_ERROR_NOT_AVAILABLE, so the caller sees one code for
    // "no monitor to be had".
    NS_ENSURE_TRUE(aMonitor && aTorrentSize, NS_ERROR_INVALID_ARG);
    *aMonitor = nullptr;
    if (!mSwarm) return OV_ERROR_BT_CLOSING;
    nsCOMPtr<ovIResource> resource;
    // A public torrent has no shared resource: no report.
    if (NS_FAILED(mSwarm->mContext->GetResource(getter_AddRefs(resource))) || !resource) return NS_ERROR_NOT_AVAILABLE;
    nsresult rv;
    nsCOMPtr<ovIUploadMonitorFactory> factory = do_GetService(OV_RESOURCEUPLOADMANAGER_CONTRACTID, &rv);
    if (NS_FAILED(rv) || !factory) return NS_ERROR_NOT_AVAILABLE;
    // The size is written before the monitor is made, so it may be filled in even when
    // CreateMonitor then fails; go by the result code and not by the size.
    rv = mSwarm->mContext->Torrent()->GetTotalSize(aTorrentSize);
    NS_ENSURE_SUCCESS(rv, rv);
    return factory->CreateMonitor(resource, aPeerName, aMonitor);
  }
  NS_IMETHOD OnProductPacket(const nsACString& aPeerID, ovIBencodedDictionary* aPacket) override {
    return mSwarm ? mSwarm->OnProductPacket(aPeerID, aPacket) : OV_ERROR_BT_CLOSING;
  }
  NS_IMETHOD CloneBitmap(ovIBTBitmap** aBitmap) override {
    return mSwarm ? mSwarm->CloneBitmap(aBitmap) : OV_ERROR_BT_CLOSING;
  }
  NS_IMETHOD GetNextDataRequest(const nsACString& aPeerID, ovIBTDataRequest** aRequest) override {
    return mSwarm ? mSwarm->GetNextDataRequest(aPeerID, aRequest) : OV_ERROR_BT_CLOSING;
  }
  NS_IMETHOD SetData(const nsACString& aPeerID, nsIInputStream* aData, ovIBTDataRequest* aRequest) override {
    return mSwarm ? mSwarm->SetData(aPeerID, aData, aRequest) : OV_ERROR_BT_CLOSING;
  }
  NS_IMETHOD GetData(nsIOutputStream* aSink, ovIBTDataRequest* aRequest) override {
    return mSwarm ? mSwarm->GetData(aSink, aRequest) : OV_ERROR_BT_CLOSING;
  }
  NS_IMETHOD ReinvestigatePeer(const nsACString& aPeerID) override {
    return mSwarm ? mSwarm->ReinvestigatePeer(aPeerID) : OV_ERROR_BT_CLOSING;
  }
  NS_IMETHOD PeerChoked(const nsACString& aPeerID) override {
    // The swarm's PeerChoked returns nothing, so success here only means that the swarm was still
    // there to be told.
    if (!mSwarm) return OV_ERROR_BT_CLOSING;
    mSwarm->PeerChoked(aPeerID);
    return NS_OK;
  }
  NS_IMETHOD PeerDisconnected(const nsACString& aPeerID, nsresult aReason) override {
    return mSwarm ? mSwarm->PeerDisconnected(aPeerID, aReason) : OV_ERROR_BT_CLOSING;
  }

  // ovBTHandshakeTorrent
  NS_IMETHOD GetPeerID(ovIBTBinaryData** aPeerID) override {
    return mSwarm ? mSwarm->GetOwnPeerID(aPeerID) : OV_ERROR_BT_CLOSING;
  }
  NS_IMETHOD GetInfoHash(ovIBTBinaryData** aInfoHash) override {
    return mSwarm ? mSwarm->GetInfoHash(aInfoHash) : OV_ERROR_BT_CLOSING;
  }
  NS_IMETHOD GetProductTracked(PRBool* aProductTracked) override {
    NS_ENSURE_TRUE(aProductTracked, NS_ERROR_INVALID_ARG);
    if (!mSwarm) return OV_ERROR_BT_CLOSING;
    *aProductTracked = mSwarm->IsProductTracked();
    return NS_OK;
  }
  NS_IMETHOD GetWireHost(ovBTPeerWireHost** aHost) override {
    NS_ENSURE_TRUE(aHost, NS_ERROR_INVALID_ARG);
    // Works on a detached port too, since the wire host is the port itself; calls made through it
    // then report closing.
    NS_ADDREF(*aHost = this);
    return NS_OK;
  }
  NS_IMETHOD OpenConnection(const nsACString& aAddress, nsISupports** aTransport, nsIAsyncInputStream** aInput,
                            nsIAsyncOutputStream** aOutput) override {
    return mSwarm ? mSwarm->OpenConnection(aAddress, aTransport, aInput, aOutput) : OV_ERROR_BT_CLOSING;
  }
  NS_IMETHOD AddIncomingConnection(const nsACString& aPeerID, const nsACString& aPeerName,
                                   ovBTPeerConnection* aConnection) override {
    if (!mSwarm) return OV_ERROR_BT_CLOSING;
    NS_ENSURE_TRUE(aConnection, NS_ERROR_INVALID_ARG);
    // Admission comes before the peer manager hears of the connection, so a refused peer never
    // enters its tables through this path. The address judged is the connection's own PeerName,
    // while aPeerName goes to the manager as it came.
    nsresult rv = mSwarm->Admit(aPeerID, aConnection->PeerName());
    if (NS_SUCCEEDED(rv)) rv = mSwarm->mPeers->AddIncomingConnection(aPeerID, aPeerName, aConnection);
    // Runs whatever the result was, as the manager may have changed its tables before it failed.
    mSwarm->RefreshCounts();
    return rv;
  }
  NS_IMETHOD AddHandledConnection(const nsACString& aPeerID, ovBTPeerConnection* aConnection) override {
    if (!mSwarm) return OV_ERROR_BT_CLOSING;
    NS_ENSURE_TRUE(aConnection, NS_ERROR_INVALID_ARG);
    // The same gate as for incoming connections: a peer refused for bad data is also kept out when
    // the connection was opened from this side.
    nsresult rv = mSwarm->Admit(aPeerID, aConnection->PeerName());
    if (NS_SUCCEEDED(rv)) rv = mSwarm->mPeers->AddHandledConnection(aPeerID, aConnection);
    mSwarm->RefreshCounts();
    return rv;
  }
  NS_IMETHOD IdentifyAnonymousPeer(const nsACString& aAddress, const nsACString& aPeerID) override {
    return mSwarm ? mSwarm->mPeers->IdentifyAnonymousPeer(aAddress, aPeerID) : OV_ERROR_BT_CLOSING;
  }
  NS_IMETHOD ConnectionFailed(const nsACString& aPeer, PRBool aAnonymous, nsresult aReason) override {
    if (!mSwarm) return OV_ERROR_BT_CLOSING;
    // A failed attempt can change what the manager knows or holds, so the published counts are
    // renewed even if it reports an error.
    nsresult rv = mSwarm->mPeers->ConnectionFailed(aPeer, aAnonymous, aReason);
    mSwarm->RefreshCounts();
    return rv;
  }

  // ovIBTPeerManagementService (the rest is above)
  NS_IMETHOD AddPeer(const nsACString& aPeerID, const nsACString& aContactID, PRBool aConnectNow) override {
    if (!mSwarm) return OV_ERROR_BT_CLOSING;
    nsresult rv = mSwarm->mPeers->AddPeer(aPeerID, aContactID, aConnectNow);
    mSwarm->RefreshCounts();
    return rv;
  }
  NS_IMETHOD AddAnonymousPeer(const nsACString& aContactID, PRBool aConnectNow) override {
    return mSwarm ? mSwarm->AddAnonymousPeer(aContactID, aConnectNow) : OV_ERROR_BT_CLOSING;
  }
  NS_IMETHOD ConnectToPeer(const nsACString& aPeerID) override {
    return mSwarm ? mSwarm->mPeers->ConnectToPeer(aPeerID) : OV_ERROR_BT_CLOSING;
  }
  NS_IMETHOD ConnectToAnonymousPeer(const nsACString& aContactID) override {
    return mSwarm ? mSwarm->mPeers->ConnectToAnonymousPeer(aContactID) : OV_ERROR_BT_CLOSING;
  }
  NS_IMETHOD OnTrackerResponse(PRBool aRefused) override {
    return mSwarm ? mSwarm->mPeers->OnTrackerResponse(aRefused) : OV_ERROR_BT_CLOSING;
  }

 private:
  ~Port() = default;
  // The swarm's last moment may come on another thread than the calls.
  class SwarmPointer {
   public:
    explicit SwarmPointer(ovBTSwarm* aSwarm) : mSwarm(aSwarm) {}
    void Detach() { mSwarm.store(nullptr); }
    ovBTSwarm* operator->() const { return mSwarm.load(); }
    explicit operator bool() const { return mSwarm.load() != nullptr; }
    bool operator!() const { return mSwarm.load() == nullptr; }

   private:
    std::atomic<ovBTSwarm*> mSwarm;
  };
  // A plain pointer and not a reference: the swarm holds the port, so a counted pointer back would
  // keep both alive for good.
  SwarmPointer mSwarm;
};

// Several of the port's bases lead to nsISupports, so the map has to name one of them as the path.
// TorrentContext makes its cast through the same base, which gives it the pointer that
// QueryInterface for nsISupports answers with.
NS_IMPL_ADDREF(ovBTSwarm::Port)
NS_IMPL_RELEASE(ovBTSwarm::Port)
NS_INTERFACE_MAP_BEGIN(ovBTSwarm::Port)
  NS_INTERFACE_MAP_ENTRY(ovBTPeerWireHost)
  NS_INTERFACE_MAP_ENTRY(ovBTHandshakeTorrent)
  NS_INTERFACE_MAP_ENTRY(ovIBTPeerManagementService)
  NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, ovBTPeerWireHost)
NS_INTERFACE_MAP_END

std::unique_ptr<ovBTSwarm> ovBTSwarm::Create(ovTorrentContext* aContext) {
  if (!aContext) return nullptr;
  std::unique_ptr<ovBTSwarm> swarm(new (std::nothrow) ovBTSwarm(aContext));
  // The constructor can't report a failed allocation, so its two objects are tested here. When one
  // is null the half-built swarm is deleted on return, which is why the destructor tests the port
  // before using it.
  if (!swarm || !swarm->mPort || !swarm->mPeers) return nullptr;
  return swarm;
}

// The selector is left null here because it needs the validity map and the piece length, which
// Start fetches.
ovBTSwarm::ovBTSwarm(ovTorrentContext* aContext) : mContext(aContext), mChoker(this) {
  mPort = new (std::nothrow) Port(this);
  mPeers.reset(new (std::nothrow) ovBTPeerManager(this, this));
}

ovBTSwarm::~ovBTSwarm() {
  // Detached before the members are destroyed, so that a connection calling in while the peer
  // manager goes is told the torrent is closing and does not reach a half-destroyed swarm.
  if (mPort) mPort->Detach();
  // Null if Start never ran or failed early. The selector is reference counted and may outlast
  // this pointer, so dropping the reference alone would not stop it.
  if (mSelector) mSelector->Close();
}

nsresult ovBTSwarm::Start() {
  nsCOMPtr<ovIDataValidity> map;
  // Only the validity map is asked for. The result code is not read; a null map is what tells that
  // the storage isn't there yet.
  mContext->GetStorage(nullptr, nullptr, &map);
  NS_ENSURE_TRUE_LOGGED(map, "map", NS_ERROR_NOT_INITIALIZED);
  PRUint32 pieceLength = 0;
  nsresult rv = mContext->Torrent()->GetPieceLength(&pieceLength);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ovBTPieceSelector::Create(this, map, pieceLength, mContext->Supermap(), getter_AddRefs(mSelector));
  NS_ENSURE_SUCCESS(rv, rv);
  // Public torrents show a peer id drawn at random, never the user's hash.
  ovBitTorrentClient* client = mContext->Client();
  rv = IsProductTracked() ? client->GetPeerID(getter_AddRefs(mPeerID))
                          : client->GetPublicPeerID(getter_AddRefs(mPeerID));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(mPeerID, "mPeerID", NS_ERROR_UNEXPECTED);
  // Kept in hex because IsLocalPeerID compares it with the text ids the peer manager uses.
  rv = mPeerID->GetHexString(mPeerIDHex);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ovBTSwarm::Admit(const nsACString& aPeerID, const nsACString& aAddress) {
  // Before Start there is no selector and so no judge of peers: everyone is admitted and no
  // address is recorded.
  if (!mSelector) return NS_OK;
  const std::string peer = Key(aPeerID), address = Key(aAddress);
  // The id and the address are both handed over, so a peer that returns under a new id can still
  // be recognised by its address.
  if (mSelector->Judge().IsRefused(peer, address)) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Refused connection of peer %s (%s): it sent data that failed the check",
                peer.c_str(), address.c_str());
    return NS_ERROR_CONNECTION_REFUSED;
  }
  // Recorded at admission, while the address is at hand, because a later verdict on bad data names
  // the peer by its id. A connection without an address leaves nothing behind.
  if (!address.empty()) mSelector->Judge().SetAddress(peer, address);
  return NS_OK;
}

nsresult ovBTSwarm::GetConnection(const std::string& aPeerID, ovBTPeerConnection** aConnection) {
  // The dependent string borrows the bytes of aPeerID without copying them, so it is good for this
  // call only. The length is passed along, which keeps ids with zero bytes whole.
  return mPeers->GetConnection(nsDependentCString(aPeerID.c_str(), PRUint32(aPeerID.size())), aConnection);
}

// Copies the two table sizes into the atomics that KnownPeers and Connections return. They are
// stored one after the other, so a reader on another thread can briefly see a new value beside an
// old one.
void ovBTSwarm::RefreshCounts() {
  mKnownCount = mPeers->KnownPeers();
  mConnectionCount = mPeers->Connections();
}

// ---- ovTorrentSwarm ----

nsresult ovBTSwarm::CollectTransfers(PRTime aNow, Transfer& aTransfer) {
  bool interested = false;
  for (const auto& entry : mPeers->ConnectionList()) {
    ovBTPeerConnection* connection = entry.second;
    if (connection->IsClosed()) continue;
    bool choked = false, weInterested = false, peerChoked = false, peerInterested = false;
    connection->GetChokeState(&choked, &weInterested, &peerChoked, &peerInterested);
    // Data counts as flowing only when both halves hold for one peer: we want something from it
    // and it does not choke us. Interest without an unchoke is just waiting.
    if (weInterested && !peerChoked) aTransfer.mDataFlowing = true;
    if (peerInterested) interested = true;
    nsRefPtr<ovBTStatistics> upload, download;
    // Both statistics objects are fetched before the counters are reset, so a failure to get them
    // does not cost this connection's counted bytes.
    nsresult rv = connection->GetPeersUploadStatistics(getter_AddRefs(upload));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = connection->GetPeersDownloadStatistics(getter_AddRefs(download));
    NS_ENSURE_SUCCESS(rv, rv);
    PRUint32 payloadSent = 0, otherSent = 0, payloadReceived = 0, otherReceived = 0;
    connection->GetAndResetTransferCounters(&payloadSent, &otherSent, &payloadReceived, &otherReceived);
    aTransfer.mPayloadSent += payloadSent;
    aTransfer.mOverheadSent += otherSent;
    aTransfer.mPayloadReceived += payloadReceived;
    aTransfer.mOverheadReceived += otherReceived;
    // Whatever side the getters' names suggest, the upload object takes the bytes sent to this
    // peer and the download object those received from it.
    rv = upload->AddData(aNow, payloadSent, otherSent);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = download->AddData(aNow, payloadReceived, otherReceived);
    NS_ENSURE_SUCCESS(rv, rv);
    PRUint32 rate = 0;
    rv = download->GetRate(10, ovIBTStatistics::KIND_PAYLOAD, ovIBTStatistics::REFERENCE_NOW, &rate);
    NS_ENSURE_SUCCESS(rv, rv);
    // Blocks of 16384 bytes the peer delivers in 30 s, between 1 and 10.
    PRUint64 depth = PRUint64(rate) * 300 / 163840;
    // At 2000 bytes a second, 2000 * 300 / 163840 gives 3 requests; a rate of 0 is lifted to 1, so
    // an idle peer can still be asked and show a rate. The cap of 10 is reached at 5462 bytes a
    // second. The product is taken in 64 bits because in 32 it would wrap for rates above about
    // 14.3 million.
    connection->SetMaxRequests(PRUint32(std::clamp<PRUint64>(depth, 1, 10)));
  }
  // Published once, after the walk, so other threads see the answer of a whole pass and never a
  // value from the middle of one. An early return above leaves the previous answer standing.
  mInterestedPeers = interested;
  // The tick's walk: a keep-alive to each connection quiet for 120 s.
  mPeers->SendKeepAlives(aNow);
  RefreshCounts();
  return NS_OK;
}

// Answers from the last complete CollectTransfers and not from the connections themselves; false
// until the first one has run.
nsresult ovBTSwarm::HasInterestedPeers(PRBool* aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_INVALID_ARG);
  *aResult = mInterestedPeers.load() ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

void ovBTSwarm::StartOrphanCheck() {
  // Passes an empty range straight to the selector. Going around ApplyValidityChange means that no
  // chunk is announced and no role check is posted from here.
  if (mSelector) mSelector->OnValidityChanged(0, 0);
}

void ovBTSwarm::PeersMaintenance() {
  mPeers->PeersMaintenance();
  RefreshCounts();
}

void ovBTSwarm::LeecherChoker() { mChoker.LeecherChoker(); }
void ovBTSwarm::SeederChoker() { mChoker.SeederChoker(); }

void ovBTSwarm::ChunkMaintenance() {
  if (mSelector) mSelector->ChunkMaintenance();
}

// Gives each open connection the same small allowance per tick, so one peer can't take the whole
// tick's requests. The block for a peer is picked in GetNextDataRequest.
void ovBTSwarm::RequestMoreData() {
  for (const auto& entry : mPeers->ConnectionList()) {
    if (!entry.second->IsClosed()) entry.second->RequestData(kRequestsPerTick);
  }
}

void ovBTSwarm::CheckRole() {
  // The caller gets no result, so a failed role check is only logged.
  nsresult rv = mChoker.OnCheckRoleEvent();
  if (NS_FAILED(rv)) OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "CheckRole failed with 0x%08x", unsigned(rv));
}

namespace {
// One maker for the whole process, shared by the swarms of all torrents; null means that none was
// set.
std::atomic<ovBTSwarm::ProductTrackerMaker> gProductTrackerMaker{nullptr};
}  // namespace

void ovBTSwarm::SetProductTrackerMaker(ProductTrackerMaker aMaker) { gProductTrackerMaker.store(aMaker); }

nsresult ovBTSwarm::AddToTracker(bool aProductTracker) {
  nsresult rv = NS_OK;
  nsCOMPtr<ovIBTTrackerClientService> tracker;
  if (aProductTracker) {
    ProductTrackerMaker maker = gProductTrackerMaker.load();
    // Counts as success. mTracker stays unset, so a later RemoveFromTracker finds nothing to
    // withdraw and succeeds as well.
    if (!maker) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "No source provider for the product's own torrents");
      return NS_OK;
    }
    rv = maker(getter_AddRefs(tracker));
    NS_ENSURE_SUCCESS(rv, rv);
    // A maker that reports success but hands back no object is treated as out of memory, so the
    // call below always has an object to work on.
    NS_ENSURE_TRUE_LOGGED(tracker, "mTCS", NS_ERROR_OUT_OF_MEMORY);
  } else {
    tracker = do_GetService(OV_BTTRACKERCLIENTSERVICE_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // The tracker reads the context's counts before it takes its own lock.
  rv = tracker->AddTorrentContext(static_cast<ovITorrentContext*>(mContext));
  // "Already registered" is let through: the tracker does know the torrent, so it must be
  // remembered below for RemoveFromTracker to withdraw it. The code is still returned, so a caller
  // that tests with NS_FAILED alone has to expect it.
  if (rv != OV_ERROR_BT_ALREADY_REGISTERED) NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mTrackerLock);
  mTracker = tracker;
  return rv;
}

nsresult ovBTSwarm::RemoveFromTracker() {
  nsCOMPtr<ovIBTTrackerClientService> tracker;
  {
    // The pointer is copied under the lock and used outside it, so the lock is never held while
    // the tracker runs and possibly calls back.
    ovMutexLock lock(mTrackerLock);
    tracker = mTracker;
  }
  if (!tracker) return NS_OK;
  nsCOMPtr<ovIBTBinaryData> infoHash;
  nsresult rv = GetInfoHash(getter_AddRefs(infoHash));
  NS_ENSURE_SUCCESS(rv, rv);
  // If this fails the method returns with mTracker still set, and a later call can try again.
  rv = tracker->RemoveTorrent(infoHash);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mTrackerLock);
  // The lock was free during the removal, so AddToTracker may have stored another tracker
  // meanwhile; only the one just withdrawn is cleared.
  if (mTracker == tracker) mTracker = nullptr;
  return NS_OK;
}

void ovBTSwarm::DisconnectEveryPeer() { mPeers->DisconnectEveryPeer(); }

void ovBTSwarm::ClearTables() {
  // Closed but not released, so the pointer stays set and the destructor closes the selector a
  // second time. Close has to bear being called twice.
  if (mSelector) mSelector->Close();
  mPeers->ClearTables();
  RefreshCounts();
}

nsresult ovBTSwarm::OnProductPacket(const nsACString& aPeerID, ovIBencodedDictionary* aPacket) {
  return mPeers->OnProductPacket(aPeerID, aPacket);
}

nsresult ovBTSwarm::AddRegionOfInterest(PRUint64 aOffset, PRUint64 aLength) {
  // Refuses ranges that wrap around 64 bits: with an offset of 2^64 - 1 and a length of 2 the sum
  // is 1, which is below the offset.
  NS_ENSURE_TRUE(aOffset + aLength >= aOffset, NS_ERROR_INVALID_ARG);
  // Told even for an empty region, so the test for a zero length has to stay below this line.
  mContext->RegionChanged();
  if (aLength == 0) return NS_OK;
  // The selector lives on the context's queue; the role follows there.
  nsRefPtr<ovTorrentContext> context(mContext);
  // The task holds the context and not the swarm, because the swarm isn't reference counted and
  // belongs to the context. It fetches the swarm again when it runs, after the closing test. The
  // return value therefore tells only whether the task was queued; a failure inside the selector
  // ends up in the log.
  nsresult rv = OV_PostFunction(mContext->EventQueue(), [context, aOffset, aLength] {
    if (context->IsClosing()) return;
    auto* swarm = static_cast<ovBTSwarm*>(context->Swarm());
    nsresult result = swarm->mSelector->AddRegionOfInterest(aOffset, aLength);
    if (NS_FAILED(result))
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "AddRegionOfInterest failed with 0x%08x", unsigned(result));
  });
  NS_ENSURE_SUCCESS(rv, rv);
  // Posted after the region task, so the role is judged with the new region already in place.
  return mChoker.PostCheckRoleEvent();
}

nsresult ovBTSwarm::RemoveRegionOfInterest(PRUint64 aOffset, PRUint64 aLength) {
  NS_ENSURE_TRUE(aOffset + aLength >= aOffset, NS_ERROR_INVALID_ARG);
  // An empty region changes nothing, so neither a task nor a role check is queued.
  if (aLength == 0) return NS_OK;
  nsRefPtr<ovTorrentContext> context(mContext);
  nsresult rv = OV_PostFunction(mContext->EventQueue(), [context, aOffset, aLength] {
    if (context->IsClosing()) return;
    auto* swarm = static_cast<ovBTSwarm*>(context->Swarm());
    nsresult result = swarm->mSelector->RemoveRegionOfInterest(aOffset, aLength);
    if (NS_FAILED(result)) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "RemoveRegionOfInterest failed with 0x%08x", unsigned(result));
      return;
    }
    // Posted from inside the task, unlike in AddRegionOfInterest, so the role is checked again
    // only if the region was really removed.
    static_cast<ovBTSwarm*>(context->Swarm())->mChoker.PostCheckRoleEvent();
  });
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ovBTSwarm::OnValidityChanged(ovIDataValidity*, PRUint64 aOffset, PRUint64 aLength, PRUint32) {
  // Always through the queue: the map may tell us from inside a chunk's
  // own write, and the selector takes no lock.
  nsRefPtr<ovTorrentContext> context(mContext);
  // Only the range travels with the task. The validity object and the state are ignored, because
  // the selector reads the map afresh when the task runs and so sees its latest content.
  nsresult rv = OV_PostFunction(mContext->EventQueue(), [context, aOffset, aLength] {
    if (context->IsClosing()) return;
    static_cast<ovBTSwarm*>(context->Swarm())->ApplyValidityChange(aOffset, aLength);
  });
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Notes which pieces of the range we had, lets the selector re-read the range, then tells the
// choker of those that became complete. The order matters: after the update the old state could no
// longer be found out.
void ovBTSwarm::ApplyValidityChange(PRUint64 aOffset, PRUint64 aLength) {
  if (!mSelector) return;
  std::vector<PRUint32> before;
  PRUint32 pieceLength = 0;
  mContext->Torrent()->GetPieceLength(&pieceLength);
  PRUint32 first = 0, last = 0;
  bool range = false;
  // A zero length would put the last byte before the first, and a zero piece length, which also
  // stands when GetPieceLength fails, would divide by zero. In both cases the selector is still
  // told, but no piece is compared.
  if (aLength > 0 && pieceLength > 0) {
    first = PRUint32(aOffset / pieceLength);
    // The -1 makes this the piece of the last byte in the range. With pieces of 262144 bytes,
    // offset 262144 and length 262144 give pieces 1 to 1; one byte more gives 1 to 2.
    last = PRUint32((aOffset + aLength - 1) / pieceLength);
    range = true;
    for (PRUint32 i = first; i <= last; ++i) before.push_back(mSelector->Has(i) ? 1 : 0);
  }
  nsresult rv = mSelector->OnValidityChanged(aOffset, aLength);
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Validity change not taken, 0x%08x", unsigned(rv));
    return;
  }
  if (range) {
    for (PRUint32 i = first; i <= last; ++i) {
      // Only a change from missing to present is announced. A piece we already had is not
      // announced again, and one that lost its validity is passed over.
      if (!before[i - first] && mSelector->Has(i)) mChoker.ChunkValidated(i);
    }
  }
  // Reached for an empty range too, as any accepted change may alter whether there is still
  // something to download.
  mChoker.PostCheckRoleEvent();
}

nsresult ovBTSwarm::GetHandshakeTorrent(ovBTHandshakeTorrent** aTorrent) {
  NS_ENSURE_TRUE(aTorrent, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(mPort, NS_ERROR_NOT_AVAILABLE);
  // The caller gets its own reference and has to release it. It may keep the port past the swarm's
  // end.
  NS_ADDREF(*aTorrent = mPort);
  return NS_OK;
}

nsresult ovBTSwarm::GetPeerManagementService(nsISupports** aService) {
  NS_ENSURE_TRUE(aService, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(mPort, NS_ERROR_NO_INTERFACE);
  // This nsISupports pointer comes from another base than the one TorrentContext returns, though
  // both belong to the port. Compare them only after QueryInterface for nsISupports.
  NS_ADDREF(*aService = static_cast<ovIBTPeerManagementService*>(mPort.get()));
  return NS_OK;
}

nsresult ovBTSwarm::AddAnonymousPeer(const nsACString& aContactID, bool aConnectNow) {
  nsresult rv = mPeers->AddAnonymousPeer(aContactID, aConnectNow);
  RefreshCounts();
  return rv;
}

// ---- ovBTPeerManagerHost ----

bool ovBTSwarm::IsClosing() { return mContext->IsClosing(); }
bool ovBTSwarm::IsLeecher() { return mContext->Role() == ovTorrentContext::ROLE_LEECHER; }
bool ovBTSwarm::IsProductTracked() { return mContext->IsProductTracked(); }
// An exact comparison, so the id must be spelled as GetHexString writes it, letter case included.
// Before Start the stored id is empty.
bool ovBTSwarm::IsLocalPeerID(const nsACString& aPeerID) { return mPeerIDHex.Equals(aPeerID); }
PRUint8 ovBTSwarm::GetTrackerOutcome() { return mContext->TrackerOutcome(); }
void ovBTSwarm::SetTrackerOutcome(PRUint8 aOutcome) { mContext->SetTrackerOutcome(aOutcome); }
// The counts are renewed first, so that a status worked out from KnownPeers or Connections doesn't
// use old ones.
void ovBTSwarm::UpdateDownloadStatus() {
  RefreshCounts();
  mContext->RefreshDownloadStatus();
}
ovIBTSupermap* ovBTSwarm::Supermap() { return mContext->Supermap(); }

// Ends in the same selector call as PeerChoked: for the chunks, a peer that left and one that
// choked us are alike.
void ovBTSwarm::ForgetPeerInChunks(const nsACString& aPeerID) {
  if (mSelector) mSelector->OnPeerStopped(Key(aPeerID));
}

nsresult ovBTSwarm::DisvalueSource(const nsACString& aContactID) {
  nsresult rv;
  nsCOMPtr<ovISourceService> sources = do_GetService(OV_SOURCESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return sources->DisvalueSource(aContactID);
}

nsIEventTarget* ovBTSwarm::EventQueue() { return mContext->EventQueue(); }
// Despite its name this hands out the port, not the context, and adds no reference. StartOutgoing
// ignores the object passed back to it and uses mPort directly.
nsISupports* ovBTSwarm::TorrentContext() { return static_cast<ovBTPeerWireHost*>(mPort.get()); }

// ---- ovBTSelectorHost ----

nsresult ovBTSwarm::GetInputStream(nsIInputStream** aStream) {
  NS_ENSURE_TRUE_LOGGED(aStream, "aInputStream", NS_ERROR_INVALID_ARG);
  // Tested before the storage is touched, so a torrent that is going away reports closing and not
  // a missing cache.
  if (IsClosing()) return OV_ERROR_BT_CLOSING;
  nsCOMPtr<ovIFileCache> read;
  mContext->GetStorage(&read, nullptr, nullptr);
  NS_ENSURE_TRUE_LOGGED(read, "mReadCache", NS_ERROR_FAILURE);
  return read->OpenInputStream(0, aStream);
}

nsresult ovBTSwarm::GetOutputStream(nsIOutputStream** aStream) {
  NS_ENSURE_TRUE_LOGGED(aStream, "aOutputStream", NS_ERROR_INVALID_ARG);
  if (IsClosing()) return OV_ERROR_BT_CLOSING;
  nsCOMPtr<ovIFileCache> write;
  mContext->GetStorage(nullptr, &write, nullptr);
  NS_ENSURE_TRUE_LOGGED(write, "mWriteCache", NS_ERROR_FAILURE);
  // The stream starts at offset 0 of the whole torrent, as the read stream does; finding the place
  // of a block is left to the selector.
  return write->OpenOutputStream(0, aStream);
}

// Has no closing test, unlike the two stream getters, so a flush of data already written can still
// be planned while the torrent closes.
nsresult ovBTSwarm::PlanFlush() {
  nsCOMPtr<ovIFileCache> write;
  mContext->GetStorage(nullptr, &write, nullptr);
  NS_ENSURE_TRUE_LOGGED(write, "mWriteCache", NS_ERROR_FAILURE);
  return write->PlanFlush();
}

nsresult ovBTSwarm::GetPieceHash(PRUint32 aIndex, ovIBTBinaryData** aHash) {
  return mContext->Torrent()->GetPieceHash(aIndex, aHash);
}

nsresult ovBTSwarm::GetEventQueue(nsIEventQueue** aQueue) { return mContext->GetEventQueue(aQueue); }

std::vector<std::string> ovBTSwarm::ConnectedPeers() {
  std::vector<std::string> peers;
  // Lists every entry of the manager's table, including connections that are closed but not yet
  // removed; CollectTransfers skips those with IsClosed.
  for (const auto& entry : mPeers->ConnectionList()) peers.push_back(entry.first);
  return peers;
}

nsresult ovBTSwarm::GetPeerBitmap(const std::string& aPeerID, ovIBTBitmap** aBitmap) {
  nsRefPtr<ovBTPeerConnection> connection;
  nsresult rv = GetConnection(aPeerID, getter_AddRefs(connection));
  // Whatever the lookup reports, the selector sees NS_ERROR_NOT_AVAILABLE: a peer that has gone
  // simply has no bitmap.
  if (NS_FAILED(rv)) return NS_ERROR_NOT_AVAILABLE;
  return connection->GetBitmap(aBitmap);
}

bool ovBTSwarm::CanDownloadFrom(const std::string& aPeerID) {
  nsRefPtr<ovBTPeerConnection> connection;
  if (NS_FAILED(GetConnection(aPeerID, getter_AddRefs(connection)))) return false;
  bool choked = false, interested = false, peerChoked = false, peerInterested = false;
  connection->GetChokeState(&choked, &interested, &peerChoked, &peerInterested);
  // The same condition that CollectTransfers uses for flowing data. An unknown peer has already
  // been answered with false.
  return interested && !peerChoked;
}

nsresult ovBTSwarm::GetRequestsCount(const std::string& aPeerID, PRUint32* aCount) {
  nsRefPtr<ovBTPeerConnection> connection;
  nsresult rv = GetConnection(aPeerID, getter_AddRefs(connection));
  // aCount is left untouched on this path, so the caller must look at the result before using the
  // number.
  if (NS_FAILED(rv)) return rv;
  *aCount = connection->GetRequestsCount();
  return NS_OK;
}

nsresult ovBTSwarm::SetRequestsCount(const std::string& aPeerID, PRUint32 aCount) {
  nsRefPtr<ovBTPeerConnection> connection;
  nsresult rv = GetConnection(aPeerID, getter_AddRefs(connection));
  if (NS_FAILED(rv)) return rv;
  connection->SetRequestsCount(aCount);
  return NS_OK;
}

nsresult ovBTSwarm::SendCancel(const std::string& aPeerID, const ovBTBlock& aBlock) {
  nsRefPtr<ovBTPeerConnection> connection;
  nsresult rv = GetConnection(aPeerID, getter_AddRefs(connection));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<ovIBTDataRequest> request;
  // A cancel names a block by the same three numbers as the request it withdraws, so the block is
  // turned back into a request object.
  rv = ovBTDataRequest::Create(aBlock.mIndex, aBlock.mOffset, aBlock.mLength, getter_AddRefs(request));
  NS_ENSURE_SUCCESS(rv, rv);
  return connection->SendCancel(request);
}

void ovBTSwarm::RefusePeer(const std::string& aPeerID) {
  nsRefPtr<ovBTPeerConnection> connection;
  // A peer that has already left needs no closing. The local reference keeps the connection alive
  // through Close, which may lead to its removal from the manager's table. Keeping the peer out
  // afterwards is the work of Admit, with the selector's judge.
  if (NS_FAILED(GetConnection(aPeerID, getter_AddRefs(connection)))) return;
  OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Closing peer %s: it sent data that failed the check", aPeerID.c_str());
  connection->Close();
}

void ovBTSwarm::OnDownloadFailed(nsresult aError) { mContext->EndDownload(aError); }

// ---- ovBTChokerHost ----

std::vector<std::pair<std::string, nsRefPtr<ovBTPeerConnection>>> ovBTSwarm::ConnectionList() {
  return mPeers->ConnectionList();
}

nsresult ovBTSwarm::GetConnection(const nsACString& aPeerID, ovBTPeerConnection** aConnection) {
  return mPeers->GetConnection(aPeerID, aConnection);
}

nsresult ovBTSwarm::GetHaveBitmap(ovIBTBitmap** aBitmap) {
  // The choker is told "not initialized" when there is no selector, while connections asking for
  // the same bitmap through CloneBitmap are told that the torrent is closing.
  NS_ENSURE_TRUE(mSelector, NS_ERROR_NOT_INITIALIZED);
  return mSelector->CloneHaveBitmap(aBitmap);
}

nsresult ovBTSwarm::GetRegionBitmap(ovIBTBitmap** aBitmap) {
  NS_ENSURE_TRUE(mSelector, NS_ERROR_NOT_INITIALIZED);
  return mSelector->CloneRegionBitmap(aBitmap);
}

nsresult ovBTSwarm::PostCheckRoleEvent() { return mContext->PostCheckRoleEvent(); }

void ovBTSwarm::RoleChanged(PRUint32 aRole) { mContext->SetRole(aRole); }

// ---- ovBTPeerConnector ----

// The host information of an "@internet" contact already holds its
// address as global and accessible; nothing is left to edit.
nsresult ovBTSwarm::MarkDirectlyReachable(const nsACString&) { return NS_OK; }

// The target and the context object passed in are ignored: the handler gets the context's own
// queue and the port, so its callbacks arrive where the peer tables are used.
nsresult ovBTSwarm::StartOutgoing(const nsACString& aContactID, const nsACString& aPeerID, PRBool aAnonymous,
                                  nsIEventTarget*, nsISupports*) {
  if (IsClosing()) return OV_ERROR_BT_CLOSING;
  nsRefPtr<ovBTPeerConnectionHandler> handler = new (std::nothrow) ovBTPeerConnectionHandler();
  NS_ENSURE_TRUE_LOGGED(handler, "handler", NS_ERROR_OUT_OF_MEMORY);
  // The local reference ends with this method, so the handler lives on only through the references
  // that InitOutgoing leaves behind.
  return handler->InitOutgoing(aContactID, aPeerID, aAnonymous, mContext->EventQueue(), mPort);
}

// ---- what the port forwards ----

nsresult ovBTSwarm::GetNextDataRequest(const nsACString& aPeerID, ovIBTDataRequest** aRequest) {
  NS_ENSURE_TRUE_LOGGED(aRequest, "aDataRequest", NS_ERROR_INVALID_ARG);
  *aRequest = nullptr;
  // Comes before the closing test, so a swarm that isn't downloading answers "nothing available"
  // even while it closes.
  if (!IsLeecher()) return NS_ERROR_NOT_AVAILABLE;
  if (IsClosing() || !mSelector) return OV_ERROR_BT_CLOSING;
  ovBTBlock block;
  nsresult rv = mSelector->GetNextDataRequest(Key(aPeerID), &block);
  // Passed on without a log entry, since having no block for this peer right now is an ordinary
  // answer.
  if (NS_FAILED(rv)) return rv;
  return ovBTDataRequest::Create(block.mIndex, block.mOffset, block.mLength, aRequest);
}

nsresult ovBTSwarm::SetData(const nsACString& aPeerID, nsIInputStream* aData, ovIBTDataRequest* aRequest) {
  NS_ENSURE_TRUE_LOGGED(aData, "aInput", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(aRequest, "aDataRequest", NS_ERROR_INVALID_ARG);
  // The role is not tested here, so a block that was asked for as a leecher is still taken if the
  // role changed while it was on its way.
  if (IsClosing() || !mSelector) return OV_ERROR_BT_CLOSING;
  ovBTBlock block;
  nsresult rv = aRequest->GetIndex(&block.mIndex);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aRequest->GetOffset(&block.mOffset);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aRequest->GetLength(&block.mLength);
  NS_ENSURE_SUCCESS(rv, rv);
  return mSelector->SetData(Key(aPeerID), block, aData);
}

// The serving side of SetData: the request is unpacked into a block in the same way, and the
// selector writes that block to the sink. The role doesn't matter, so a leecher serves blocks too.
nsresult ovBTSwarm::GetData(nsIOutputStream* aSink, ovIBTDataRequest* aRequest) {
  NS_ENSURE_TRUE_LOGGED(aSink, "aOutput", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(aRequest, "aDataRequest", NS_ERROR_INVALID_ARG);
  if (IsClosing() || !mSelector) return OV_ERROR_BT_CLOSING;
  ovBTBlock block;
  nsresult rv = aRequest->GetIndex(&block.mIndex);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aRequest->GetOffset(&block.mOffset);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aRequest->GetLength(&block.mLength);
  NS_ENSURE_SUCCESS(rv, rv);
  return mSelector->GetData(aSink, block);
}

nsresult ovBTSwarm::CloneBitmap(ovIBTBitmap** aBitmap) {
  NS_ENSURE_TRUE_LOGGED(aBitmap, "_retval", NS_ERROR_INVALID_ARG);
  if (IsClosing() || !mSelector) return OV_ERROR_BT_CLOSING;
  return mSelector->CloneHaveBitmap(aBitmap);
}

nsresult ovBTSwarm::ReinvestigatePeer(const nsACString& aPeerID) { return mChoker.ReinvestigatePeer(aPeerID); }

void ovBTSwarm::PeerChoked(const nsACString& aPeerID) {
  if (mSelector) mSelector->OnPeerStopped(Key(aPeerID));
}

nsresult ovBTSwarm::PeerDisconnected(const nsACString& aPeerID, nsresult aReason) {
  // The manager updates its tables first; the counts are then renewed even if it reports an error.
  nsresult rv = mPeers->PeerDisconnected(aPeerID, aReason);
  RefreshCounts();
  return rv;
}

// Connects and opens both streams, holding everything in local pointers until the last step has
// worked. A failure on the way releases what was opened and leaves the three out parameters
// untouched.
nsresult ovBTSwarm::OpenConnection(const nsACString& aAddress, nsISupports** aTransport, nsIAsyncInputStream** aInput,
                                   nsIAsyncOutputStream** aOutput) {
  NS_ENSURE_TRUE(aTransport && aInput && aOutput, NS_ERROR_INVALID_ARG);
  ovINetworkContext* network = mContext->NetworkContext();
  NS_ENSURE_TRUE_LOGGED(network, "mNetworkContext", NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<nsISupports> configurator;
  // For other addresses the configurator stays null, and the network context's default set-up
  // applies.
  if (ovBTPeer::IsInternetAddress(aAddress)) {
    configurator = static_cast<ovISocketConfigurator*>(new (std::nothrow) PlainConfigurator());
    NS_ENSURE_TRUE(configurator, NS_ERROR_OUT_OF_MEMORY);
  }
  nsCString address(aAddress);
  nsCOMPtr<nsISocketTransport> socket;
  nsresult rv = network->Connect(address.get(), "default", 1, configurator, getter_AddRefs(socket));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsITransport> transport = do_QueryInterface(socket, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIInputStream> input;
  // Unbuffered and without the blocking flag, the socket transport gives out its own non-blocking
  // streams and puts no pipe in between. The queries below then ask these streams for their async
  // interfaces.
  rv = transport->OpenInputStream(nsITransport::OPEN_UNBUFFERED, 0, 0, getter_AddRefs(input));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIOutputStream> output;
  rv = transport->OpenOutputStream(nsITransport::OPEN_UNBUFFERED, 0, 0, getter_AddRefs(output));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIAsyncInputStream> asyncInput = do_QueryInterface(input, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIAsyncOutputStream> asyncOutput = do_QueryInterface(output, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The caller receives three references: one added here for the transport, and two handed over by
  // forget, which adds none.
  NS_ADDREF(*aTransport = socket);
  *aInput = asyncInput.forget().take();
  *aOutput = asyncOutput.forget().take();
  return NS_OK;
}

nsresult ovBTSwarm::GetOwnPeerID(ovIBTBinaryData** aPeerID) {
  NS_ENSURE_TRUE(aPeerID, NS_ERROR_INVALID_ARG);
  // The id is fetched in Start, so a handshake can't be given one before that has succeeded.
  NS_ENSURE_TRUE(mPeerID, NS_ERROR_NOT_INITIALIZED);
  NS_ADDREF(*aPeerID = mPeerID);
  return NS_OK;
}

nsresult ovBTSwarm::GetInfoHash(ovIBTBinaryData** aInfoHash) { return mContext->Torrent()->GetInfoHash(aInfoHash); }
