// The offline packet storage of the network context's interface registry
// (ovIOfflinePacketStorage). A packet for a peer that is not connected goes
// first to the hub's offline store through a multicast "Offline" envelope;
// when the hub refuses it (for any reason but its size) it is kept as a
// "Packet" resource. When such a peer's presence becomes known, a
// retransmitter sends its packets over a session after a short wait; each
// is deleted only once the peer acknowledged it.
//
// Made and Init-ed by the peer start-up; StorePacket runs on the sending
// service's threads, presence changes on the presence service's. One lock
// guards the peers with a retransmission planned or running and the
// packets whose acknowledgement is awaited; at most one retransmitter per
// peer exists at a time.
#ifndef OV_PEER_STORAGE_OVLOCALPACKETSTORAGE_H_
#define OV_PEER_STORAGE_OVLOCALPACKETSTORAGE_H_

#include <atomic>
#include <set>
#include <string>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIObserver.h"
#include "nsWeakReference.h"
#include "ovIDatabaseDataSource.h"
#include "ovIDatabaseService.h"
#include "ovINetworkContext.h"
#include "ovIPresenceService.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceFactory.h"
#include "ovISession.h"

class ovIResource;
class ovIXmlPacket;

// Delays of a planned retransmission: the peer just came online, or was
// found offline (the hub may have told us late).
#define OV_RETRANSMIT_ONLINE_DELAY_MS 7500u
#define OV_RETRANSMIT_OFFLINE_DELAY_MS 15000u

class ovLocalPacketStorage final : public ovIOfflinePacketStorage,
                                   public ovIPresenceListener,
                                   public nsIObserver,
                                   public nsSupportsWeakReference {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD StorePacket(const nsACString& aPeerId, nsISupports* aPacket) override;
  OV_DECL_OVIPRESENCELISTENER
  NS_DECL_NSIOBSERVER

  ovLocalPacketStorage();
  nsresult Init(ovINetworkContext* aContext);
  // Leaves the network context's registry and lets the context go; what
  // "ovelandi-post-shutdown" does, and a failed start-up.
  void Close();

  // Keeps the packet as a "Packet" resource for aPeerId.
  nsresult StoreLocally(const nsACString& aPeerId, ovIXmlPacket* aPacket, ovIResource** aResult = nullptr);
  nsresult LoadPacket(ovIResource* aResource, ovIXmlPacket** aResult);
  // The stored packets of one peer, oldest first.
  nsresult QueryPackets(const nsACString& aPeerId, nsISimpleEnumerator** aResult);
  nsresult RemovePacket(ovIResource* aResource);
  // Null while closing or closed.
  already_AddRefed<ovINetworkContext> RunningContext();

  // Peers with a retransmission planned or running.
  PRUint32 RetransmittingCount();
  // The retransmitter of a peer leaves; its packets may be planned again.
  void RetransmissionEnded(const nsACString& aPeerId);
  // A packet sent and not yet acknowledged is not sent a second time.
  bool BeginAck(const nsACString& aResourceId);
  void EndAck(const nsACString& aResourceId);

 private:
  ~ovLocalPacketStorage() = default;
  // Init's steps after the registration.
  nsresult OpenStore();

  nsCOMPtr<ovIResourceDescManager> mDescManager;
  nsCOMPtr<ovIResourceFactory> mFactory;
  nsCOMPtr<ovIDatabaseDataSource> mSource;
  nsCOMPtr<ovIDatabaseService> mDatabase;
  // Not zero once any packet may be stored; never reset.
  std::atomic<bool> mStored{false};

  ovMutex mLock;
  nsCOMPtr<ovINetworkContext> mContext OV_GUARDED_BY(mLock);
  std::set<std::string> mPeers OV_GUARDED_BY(mLock);
  std::set<std::string> mAwaitingAck OV_GUARDED_BY(mLock);
};

#endif  // OV_PEER_STORAGE_OVLOCALPACKETSTORAGE_H_
