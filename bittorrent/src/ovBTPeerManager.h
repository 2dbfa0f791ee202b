// The peers of one torrent context and its connections to them: which
// peers it knows (named by peer id, anonymous by address), the outgoing
// attempts in progress, the established connections (at most 20), what
// happens when an attempt fails or a connection ends, the product's own
// message 253, and the maintenance that keeps up to four attempts going.
//
// Context thread only (the network context's event queue); no lock. The
// host is the torrent context; it outlives the manager.
#ifndef OV_BITTORRENT_SRC_OVBTPEERMANAGER_H_
#define OV_BITTORRENT_SRC_OVBTPEERMANAGER_H_

#include <prtime.h>

#include <string>
#include <vector>

#include "bittorrent/src/ovBTPeerTable.h"
#include "nsCOMPtr.h"
#include "nsString.h"

class nsIEventTarget;
class ovBTPeerConnection;
class ovBTPeerConnector;
class ovIBencodedDictionary;
class ovIBTSupermap;

// What the manager asks of its torrent context.
class ovBTPeerManagerHost {
 public:
  virtual ~ovBTPeerManagerHost() = default;
  virtual bool IsClosing() = 0;
  virtual bool IsLeecher() = 0;
  // Tracked by the product's own tracker (else a public torrent).
  virtual bool IsProductTracked() = 0;
  // aPeerID is our own peer id for this torrent.
  virtual bool IsLocalPeerID(const nsACString& aPeerID) = 0;
  // 0 until the first tracker answer or peer; setting it stamps the
  // last activity with now.
  virtual PRUint8 GetTrackerOutcome() = 0;
  virtual void SetTrackerOutcome(PRUint8 aOutcome) = 0;
  // The download status looked at again, no data flowing.
  virtual void UpdateDownloadStatus() = 0;
  virtual ovIBTSupermap* Supermap() = 0;
  // The chunks give back the blocks the peer was asked for.
  virtual void ForgetPeerInChunks(const nsACString& aPeerID) = 0;
  // A vote against a product contact that could not be reached.
  virtual nsresult DisvalueSource(const nsACString& aContactID) = 0;
  // Handed to the record's Connect.
  virtual nsIEventTarget* EventQueue() = 0;
  virtual nsISupports* TorrentContext() = 0;
};

class ovBTPeerManager {
 public:
  static constexpr PRUint32 kMaxConnections = 20;
  static constexpr PRUint32 kPendingTarget = 4;
  static constexpr PRUint32 kMinAttempts = 2;
  // RV of the error message from a peer that lacks the torrent.
  static constexpr PRUint32 kTorrentNotPresent = 0x866B0016u;

  // Neither is owned; both outlive the manager.
  ovBTPeerManager(ovBTPeerManagerHost* aHost, ovBTPeerConnector* aConnector);

  nsresult AddIncomingConnection(const nsACString& aPeerID, const nsACString& aContactID,
                                 ovBTPeerConnection* aConnection);
  nsresult AddPeer(const nsACString& aPeerID, const nsACString& aContactID, bool aConnectNow);
  nsresult AddAnonymousPeer(const nsACString& aContactID, bool aConnectNow);
  nsresult IdentifyAnonymousPeer(const nsACString& aContactID, const nsACString& aPeerID);
  nsresult ConnectionFailed(const nsACString& aKey, bool aAnonymous, nsresult aReason);
  nsresult AddHandledConnection(const nsACString& aPeerID, ovBTPeerConnection* aConnection);
  nsresult PeerDisconnected(const nsACString& aPeerID, nsresult aReason);
  nsresult ConnectToPeer(const nsACString& aPeerID);
  nsresult ConnectToAnonymousPeer(const nsACString& aContactID);
  nsresult OnTrackerResponse(bool aRefused);
  nsresult OnProductPacket(const nsACString& aPeerID, ovIBencodedDictionary* aPacket);
  nsresult PeersMaintenance();
  // From the tick: a keep-alive on each connection quiet for 120 s, so the
  // peer's choker does not take it for dead. A failing connection ends on
  // its own; the others still get theirs.
  void SendKeepAlives(PRTime aNow);
  // Closes every connection; each reports PeerDisconnected on its own.
  void DisconnectEveryPeer();
  // Anonymous, known and connection tables emptied, in that order.
  void ClearTables();

  PRUint32 KnownPeers() const { return mKnown.Count() + mAnonymous.Count(); }
  PRUint32 Connections() const { return PRUint32(mConnections.size()); }
  const std::vector<std::string>& Pending() const { return mPending; }
  // The connections in table order (peer id, connection).
  std::vector<std::pair<std::string, nsRefPtr<ovBTPeerConnection>>> ConnectionList() const;
  nsresult GetConnection(const nsACString& aPeerID, ovBTPeerConnection** aConnection) const;
  nsresult GetKnownPeer(const nsACString& aPeerID, ovIBTPeer** aPeer) const { return mKnown.Get(aPeerID, aPeer); }
  nsresult GetAnonymousPeer(const nsACString& aContactID, ovIBTPeer** aPeer) const {
    return mAnonymous.Get(aContactID, aPeer);
  }

 private:
  struct Connection {
    std::string mPeerID;
    nsRefPtr<ovBTPeerConnection> mConnection;
  };
  void RecordFirstPeer();
  bool CanConnectAtOnce() const;
  bool IsPending(const nsACString& aContactID) const;
  bool RemovePending(const nsACString& aContactID);
  ptrdiff_t FindConnection(const nsACString& aPeerID) const;
  nsresult Attach(const nsACString& aPeerID, ovBTPeerConnection* aConnection);

  ovBTPeerManagerHost* mHost;
  ovBTPeerConnector* mConnector;
  ovBTPeerTable mKnown;
  ovBTPeerTable mAnonymous;
  std::vector<std::string> mPending;
  std::vector<Connection> mConnections;
};

#endif  // OV_BITTORRENT_SRC_OVBTPEERMANAGER_H_
