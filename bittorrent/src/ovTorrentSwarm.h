// What a torrent context asks of its swarm: the peers and their
// connections, the chunks in download, the chokers and the tracker the
// context registers with. The context drives it from its tick and closes
// it; the swarm engine plugs its own in with ovTorrentContext::SetSwarm.
// Until it does, a context has the empty swarm: no peers, no connections,
// no tracker, so it never fetches and never changes role.
//
// Called on the context's event queue thread, except AddToTracker (on
// Init's thread), RemoveFromTracker (on Close's, under the context's state
// lock), HasInterestedPeers (the client's socket thread) and the region
// and validity calls (any thread).
#ifndef OV_BITTORRENT_SRC_OVTORRENTSWARM_H_
#define OV_BITTORRENT_SRC_OVTORRENTSWARM_H_

#include <prtime.h>

#include <memory>

#include "nsError.h"
#include "nsISupports.h"
#include "nsString.h"
#include "nscore.h"

class ovBTHandshakeTorrent;
class ovIBencodedDictionary;
class ovIDataValidity;

class ovTorrentSwarm {
 public:
  virtual ~ovTorrentSwarm() = default;

  // Init has the storage and the maps: the swarm sets itself up over them.
  // A failure fails Init.
  virtual nsresult Start() { return NS_OK; }

  // One tick's traffic over every connection, summed.
  struct Transfer {
    PRUint64 mPayloadSent = 0;
    PRUint64 mOverheadSent = 0;
    PRUint64 mPayloadReceived = 0;
    PRUint64 mOverheadReceived = 0;
    // Some peer sends to us: we are interested and it does not choke us.
    bool mDataFlowing = false;
  };
  // Reads and resets each connection's counters, feeds its statistics and
  // sets its request depth; a failure ends the walk and is returned.
  virtual nsresult CollectTransfers(PRTime aNow, Transfer& aTransfer) = 0;
  // Known and anonymous peers together; established connections.
  virtual PRUint32 KnownPeers() = 0;
  virtual PRUint32 Connections() = 0;
  virtual nsresult HasInterestedPeers(PRBool* aResult) = 0;

  // The tick's jobs; each logs its own failures.
  virtual void StartOrphanCheck() = 0;
  virtual void PeersMaintenance() = 0;
  virtual void LeecherChoker() = 0;
  virtual void SeederChoker() = 0;
  virtual void ChunkMaintenance() = 0;
  virtual void RequestMoreData() = 0;
  // The CheckRole event: the role from the region and the pieces we have,
  // then a have for each piece validated since the last one.
  virtual void CheckRole() {}

  // Registers the context with the tracker that finds its peers (the
  // product's own source provider when aProductTracker); withdraws it.
  virtual nsresult AddToTracker(bool aProductTracker) = 0;
  virtual nsresult RemoveFromTracker() = 0;

  // Closing: every peer disconnected, then the chunk, anonymous, known
  // and connection tables emptied, in that order.
  virtual void DisconnectEveryPeer() = 0;
  virtual void ClearTables() = 0;

  virtual nsresult OnProductPacket(const nsACString& aPeerID, ovIBencodedDictionary* aPacket) = 0;
  virtual nsresult AddRegionOfInterest(PRUint64 aOffset, PRUint64 aLength) = 0;
  virtual nsresult RemoveRegionOfInterest(PRUint64 aOffset, PRUint64 aLength) = 0;
  virtual nsresult OnValidityChanged(ovIDataValidity* aValidity, PRUint64 aOffset, PRUint64 aLength,
                                     PRUint32 aState) = 0;
  // What an incoming handshake for this torrent talks to;
  // NS_ERROR_NOT_AVAILABLE when the swarm takes no connections.
  virtual nsresult GetHandshakeTorrent(ovBTHandshakeTorrent** aTorrent) {
    *aTorrent = nullptr;
    return NS_ERROR_NOT_AVAILABLE;
  }
  // A peer known only by its address ("%u.%u.%u.%u:%u@internet" or a
  // product contact id). Context thread.
  virtual nsresult AddAnonymousPeer(const nsACString&, bool) { return NS_ERROR_NOT_IMPLEMENTED; }
  // The context's ovIBTPeerManagementService; NS_ERROR_NO_INTERFACE when
  // the swarm offers none.
  virtual nsresult GetPeerManagementService(nsISupports** aService) {
    *aService = nullptr;
    return NS_ERROR_NO_INTERFACE;
  }

  // No peers, no connections, no tracker; the region operations answer
  // NS_ERROR_NOT_IMPLEMENTED.
  static std::unique_ptr<ovTorrentSwarm> CreateEmpty();
};

#endif  // OV_BITTORRENT_SRC_OVTORRENTSWARM_H_
