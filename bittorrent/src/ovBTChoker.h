// The torrent context's role and its treatment of connected peers:
//
// - the role: leecher while some chunk of the region of interest is not
//   validated, seeder otherwise (an empty region too); it changes only in
//   the CheckRole event, which a region change or a validity change asks
//   for (PostCheckRoleEvent). The event then sends a have for every chunk
//   validated since the last one (ChunkValidated) to every peer;
// - interest: we are interested in a peer while it has a region chunk we
//   lack (leecher only); a seeder withdraws it from every peer;
// - the chokers, every 10 s: as leecher the 5 fastest recent givers among
//   the interested peers are unchoked, as seeder the 2 we sent most to,
//   plus one more interested peer in connection order; a peer silent for
//   180 s is closed by either, and every 3rd leecher run closes the peers
//   that choke us while they are interested in us.
//
// Threads: PostCheckRoleEvent and ChunkValidated on any thread (they take
// the choker's own lock, nothing else); Role on any thread; everything
// else on the context's event queue thread, where the connections live.
// The host outlives the choker.
#ifndef OV_BITTORRENT_SRC_OVBTCHOKER_H_
#define OV_BITTORRENT_SRC_OVBTCHOKER_H_

#include <prtime.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsError.h"
#include "nsString.h"

class ovBTPeerConnection;
class ovIBTBitmap;

// What the choker asks of its torrent context. Called on the context's
// thread, except PostCheckRoleEvent (see there).
class ovBTChokerHost {
 public:
  virtual ~ovBTChokerHost() = default;
  virtual bool IsClosing() = 0;
  // The established connections in table order (peer id, connection). A
  // null connection is logged and skipped.
  virtual std::vector<std::pair<std::string, nsRefPtr<ovBTPeerConnection>>> ConnectionList() = 0;
  // NS_ERROR_NOT_AVAILABLE: no connection for the peer.
  virtual nsresult GetConnection(const nsACString& aPeerID, ovBTPeerConnection** aConnection) = 0;
  // Our validated chunks and the chunks of the region of interest, both
  // of the torrent's chunk count. The choker only reads them (it clones
  // before it combines); a host whose bitmaps change on other threads
  // hands out copies taken under its lock.
  virtual nsresult GetHaveBitmap(ovIBTBitmap** aBitmap) = 0;
  virtual nsresult GetRegionBitmap(ovIBTBitmap** aBitmap) = 0;
  // Posts the CheckRole event to the context's queue; when it runs, the
  // context calls OnCheckRoleEvent. Called on any thread under the
  // choker's lock: it must not call back into the choker.
  virtual nsresult PostCheckRoleEvent() = 0;
  // The role changed to aRole (ovBTChoker::ROLE_*): the context's
  // suspension, status and tick follow it.
  virtual void RoleChanged(PRUint32 aRole) = 0;
};

class ovBTChoker {
 public:
  enum : PRUint32 { ROLE_SEEDER = 1, ROLE_LEECHER = 2 };
  static constexpr PRUint32 kLeecherSlots = 5;
  static constexpr PRUint32 kSeederSlots = 2;
  static constexpr PRUint32 kOptimisticSlots = 1;
  static constexpr PRUint16 kRefusalCheckEvery = 3;
  static constexpr PRTime kSilenceLimit = 180 * PRTime(PR_USEC_PER_SEC);
  static constexpr PRTime kRecentPiece = 30 * PRTime(PR_USEC_PER_SEC);
  // GetRate over the last 10 s of payload, up to now.
  static constexpr PRUint32 kRateInterval = 10;

  // The role starts as seeder, as the context's Init sets it.
  explicit ovBTChoker(ovBTChokerHost* aHost);

  PRUint32 Role() const { return mRole.load(); }
  PRUint16 RotationCounter() const { return mRotationCounter; }

  // Any thread: asks for one CheckRole event; several calls before it
  // runs give one event. A failed post is returned and the next call
  // tries again.
  nsresult PostCheckRoleEvent();
  // Any thread: the chunk became validated; the next CheckRole event
  // tells every peer.
  void ChunkValidated(PRUint32 aIndex);

  // The CheckRole event: the role looked at again (interest in every peer
  // with wanted chunks when becoming leecher, withdrawn from every peer
  // when becoming seeder), then a have for each chunk validated since the
  // last event to every peer, then, when chunks were validated and not
  // every peer was looked at already, interest withdrawn from peers that
  // have nothing left we want. Nothing while closing.
  nsresult OnCheckRoleEvent();
  // The peer's pieces changed: interested when it has a region chunk we
  // lack (leecher only; interest is never withdrawn here).
  // OV_ERROR_BT_CLOSING while closing.
  nsresult ReinvestigatePeer(const nsACString& aPeerID);
  // A have for aIndex to every connection, results ignored.
  nsresult BroadcastHave(PRUint32 aIndex);

  // The tick's choker runs (every 10th tick, by role). The first failing
  // connection call ends the run with its result; connections handled
  // before keep their new state.
  nsresult LeecherChoker();
  nsresult SeederChoker();

 private:
  using ConnectionList = std::vector<std::pair<std::string, nsRefPtr<ovBTPeerConnection>>>;

  nsresult CheckRole(bool* aEveryPeerInvestigated);
  nsresult InvestigatePeer(const nsACString& aPeerID);
  nsresult ReinvestigateInterestingPeers();
  nsresult ReinvestigateEveryPeer();
  nsresult SuspendEveryPeer();
  nsresult WantedChunks(ovBTPeerConnection* aConnection, PRUint32* aCount);
  // Closes aDrop, unchokes aCandidates and the first interested others up
  // to the optimistic slot, chokes the rest.
  nsresult ApplyChoking(const ConnectionList& aConnections, const std::vector<ovBTPeerConnection*>& aDrop,
                        const std::vector<ovBTPeerConnection*>& aCandidates);
  void SetRole(PRUint32 aRole);

  ovBTChokerHost* mHost;
  std::atomic<PRUint32> mRole{ROLE_SEEDER};
  PRUint16 mRotationCounter = 0;

  ovMutex mLock;
  bool mCheckRolePending OV_GUARDED_BY(mLock) = false;
  std::vector<PRUint32> mCompletedChunks OV_GUARDED_BY(mLock);
};

#endif  // OV_BITTORRENT_SRC_OVBTCHOKER_H_
