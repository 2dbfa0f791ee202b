// The swarm of one torrent context: its peers and connections (the peer
// manager), the chunks it downloads and the blocks it serves (the piece
// selector), the handshakes it starts, and what the connections and
// handshakes ask of the torrent (the port, a small reference-counted
// object the connections hold).
//
// Owned by its context (SetSwarm) and made before the context's Init;
// Start runs once Init has the storage. Threads: as ovTorrentSwarm says.
// Everything that touches peers, connections or chunks runs on the
// context's event queue; validity changes from other threads are posted
// there. The port forwards to the swarm until the swarm goes.
#ifndef OV_BITTORRENT_SRC_OVBTSWARM_H_
#define OV_BITTORRENT_SRC_OVBTSWARM_H_

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "bittorrent/src/ovBTChoker.h"
#include "bittorrent/src/ovBTPeer.h"
#include "bittorrent/src/ovBTPeerManager.h"
#include "bittorrent/src/ovBTPieceSelector.h"
#include "bittorrent/src/ovTorrentSwarm.h"
#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"

class nsIAsyncInputStream;
class nsIAsyncOutputStream;
class ovIBTDataRequest;
class ovTorrentContext;
class ovBTHandshakeTorrent;
class ovBTPeerWireHost;
class ovIBTTrackerClientService;

class ovBTSwarm final : public ovTorrentSwarm,
                        public ovBTPeerManagerHost,
                        public ovBTSelectorHost,
                        public ovBTPeerConnector,
                        public ovBTChokerHost {
 public:
  // aContext owns the swarm and outlives it.
  static std::unique_ptr<ovBTSwarm> Create(ovTorrentContext* aContext);
  ~ovBTSwarm() override;

  // ovTorrentSwarm
  nsresult Start() override;
  nsresult CollectTransfers(PRTime aNow, Transfer& aTransfer) override;
  PRUint32 KnownPeers() override { return mKnownCount.load(); }
  PRUint32 Connections() override { return mConnectionCount.load(); }
  nsresult HasInterestedPeers(PRBool* aResult) override;
  void StartOrphanCheck() override;
  void PeersMaintenance() override;
  void LeecherChoker() override;
  void SeederChoker() override;
  void ChunkMaintenance() override;
  void RequestMoreData() override;
  void CheckRole() override;
  nsresult AddToTracker(bool aProductTracker) override;
  nsresult RemoveFromTracker() override;
  void DisconnectEveryPeer() override;
  void ClearTables() override;
  nsresult OnProductPacket(const nsACString& aPeerID, ovIBencodedDictionary* aPacket) override;
  nsresult AddRegionOfInterest(PRUint64 aOffset, PRUint64 aLength) override;
  nsresult RemoveRegionOfInterest(PRUint64 aOffset, PRUint64 aLength) override;
  nsresult OnValidityChanged(ovIDataValidity* aValidity, PRUint64 aOffset, PRUint64 aLength,
                             PRUint32 aState) override;
  nsresult GetHandshakeTorrent(ovBTHandshakeTorrent** aTorrent) override;
  nsresult AddAnonymousPeer(const nsACString& aContactID, bool aConnectNow) override;
  nsresult GetPeerManagementService(nsISupports** aService) override;

  // ovBTPeerManagerHost
  bool IsClosing() override;
  bool IsLeecher() override;
  bool IsProductTracked() override;
  bool IsLocalPeerID(const nsACString& aPeerID) override;
  PRUint8 GetTrackerOutcome() override;
  void SetTrackerOutcome(PRUint8 aOutcome) override;
  void UpdateDownloadStatus() override;
  ovIBTSupermap* Supermap() override;
  void ForgetPeerInChunks(const nsACString& aPeerID) override;
  nsresult DisvalueSource(const nsACString& aContactID) override;
  nsIEventTarget* EventQueue() override;
  nsISupports* TorrentContext() override;

  // ovBTSelectorHost
  nsresult GetInputStream(nsIInputStream** aStream) override;
  nsresult GetOutputStream(nsIOutputStream** aStream) override;
  nsresult PlanFlush() override;
  nsresult GetPieceHash(PRUint32 aIndex, ovIBTBinaryData** aHash) override;
  nsresult GetEventQueue(nsIEventQueue** aQueue) override;
  std::vector<std::string> ConnectedPeers() override;
  nsresult GetPeerBitmap(const std::string& aPeerID, ovIBTBitmap** aBitmap) override;
  bool CanDownloadFrom(const std::string& aPeerID) override;
  nsresult GetRequestsCount(const std::string& aPeerID, PRUint32* aCount) override;
  nsresult SetRequestsCount(const std::string& aPeerID, PRUint32 aCount) override;
  nsresult SendCancel(const std::string& aPeerID, const ovBTBlock& aBlock) override;
  void RefusePeer(const std::string& aPeerID) override;
  void OnDownloadFailed(nsresult aError) override;

  // ovBTChokerHost (IsClosing above)
  std::vector<std::pair<std::string, nsRefPtr<ovBTPeerConnection>>> ConnectionList() override;
  nsresult GetConnection(const nsACString& aPeerID, ovBTPeerConnection** aConnection) override;
  nsresult GetHaveBitmap(ovIBTBitmap** aBitmap) override;
  nsresult GetRegionBitmap(ovIBTBitmap** aBitmap) override;
  nsresult PostCheckRoleEvent() override;
  void RoleChanged(PRUint32 aRole) override;

  // ovBTPeerConnector
  nsresult MarkDirectlyReachable(const nsACString& aContactID) override;
  nsresult StartOutgoing(const nsACString& aContactID, const nsACString& aPeerID, PRBool aAnonymous,
                         nsIEventTarget* aTarget, nsISupports* aTorrentContext) override;

  // What the connections and handshakes call, through the port.
  nsresult GetNextDataRequest(const nsACString& aPeerID, ovIBTDataRequest** aRequest);
  nsresult SetData(const nsACString& aPeerID, nsIInputStream* aData, ovIBTDataRequest* aRequest);
  nsresult GetData(nsIOutputStream* aSink, ovIBTDataRequest* aRequest);
  nsresult CloneBitmap(ovIBTBitmap** aBitmap);
  nsresult ReinvestigatePeer(const nsACString& aPeerID);
  void PeerChoked(const nsACString& aPeerID);
  nsresult PeerDisconnected(const nsACString& aPeerID, nsresult aReason);
  nsresult OpenConnection(const nsACString& aAddress, nsISupports** aTransport, nsIAsyncInputStream** aInput,
                          nsIAsyncOutputStream** aOutput);
  nsresult GetOwnPeerID(ovIBTBinaryData** aPeerID);
  nsresult GetInfoHash(ovIBTBinaryData** aInfoHash);
  ovBTPeerManager* Peers() { return mPeers.get(); }
  ovBTPieceSelector* Selector() { return mSelector.get(); }
  ovBTChoker& Choker() { return mChoker; }

  class Port;

  // Makes the object that finds the peers of one of the product's own
  // (tracker-less) torrents, one per context. Without a maker such a
  // torrent is registered with nothing and finds peers only as they are
  // added. Set once at start-up (or by a test), read from any thread.
  using ProductTrackerMaker = nsresult (*)(ovIBTTrackerClientService** aTracker);
  static void SetProductTrackerMaker(ProductTrackerMaker aMaker);

 private:
  explicit ovBTSwarm(ovTorrentContext* aContext);
  nsresult GetConnection(const std::string& aPeerID, ovBTPeerConnection** aConnection);
  // NS_ERROR_CONNECTION_REFUSED for a peer refused for bad data, by its
  // peer id or address; otherwise its address is remembered for a refusal.
  nsresult Admit(const nsACString& aPeerID, const nsACString& aAddress);
  // On the context's queue: the selector re-reads the range; chunks now
  // validated are announced by the next CheckRole event.
  void ApplyValidityChange(PRUint64 aOffset, PRUint64 aLength);
  void RefreshCounts();

  ovTorrentContext* mContext;
  // What AddToTracker registered with, until RemoveFromTracker withdrew.
  ovMutex mTrackerLock;
  nsCOMPtr<ovIBTTrackerClientService> mTracker OV_GUARDED_BY(mTrackerLock);
  nsRefPtr<Port> mPort;
  std::unique_ptr<ovBTPeerManager> mPeers;
  nsRefPtr<ovBTPieceSelector> mSelector;
  nsCOMPtr<ovIBTBinaryData> mPeerID;
  nsCString mPeerIDHex;
  ovBTChoker mChoker;
  std::atomic<PRUint32> mKnownCount{0};
  std::atomic<PRUint32> mConnectionCount{0};
  std::atomic<bool> mInterestedPeers{false};
};

#endif  // OV_BITTORRENT_SRC_OVBTSWARM_H_
