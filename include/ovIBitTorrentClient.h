// The BitTorrent engine's one service, `@ovelandi/bittorrent-client;1`: it
// owns every torrent context and hands them out by info hash together with
// a reference that keeps the context alive, accepts incoming BitTorrent
// connections on the shared port, keeps the engine-wide transfer
// statistics, notifies speed observers and seeds torrents the user holds
// pieces of.
//
// Init runs once, on the thread that starts the engine. Every other
// operation may be called from any thread and needs Init, except
// FindResourcesByInfoHash, FillTorrentInfoFromFile and RemoveSpeedObserver
// (NS_ERROR_NOT_INITIALIZED before it). Timers and reference notifications
// run on the network context's socket thread. Speed observers are called
// outside the client's lock and may call it back.
#ifndef OV_INCLUDE_OVIBITTORRENTCLIENT_H_
#define OV_INCLUDE_OVIBITTORRENTCLIENT_H_

#include "nsISupports.h"

class nsIEventQueue;
class nsIObserver;
class nsISimpleEnumerator;
class nsIStorageStream;
class ovIBTBinaryData;
class ovINetworkContext;
class ovIResource;
class ovITorrentContext;

#define OV_BITTORRENTCLIENT_CONTRACTID "@ovelandi/bittorrent-client;1"
#define OV_BITTORRENTCLIENT_CID \
  { 0xd3885faa, 0x9ea8, 0x452d, { 0xa6, 0x57, 0xa9, 0xa6, 0xeb, 0x01, 0x8b, 0x83 } }
#define OV_BITTORRENTSTARTUP_CONTRACTID "@ovelandi/bittorrent/startup;1"

#define OV_IBITTORRENTCLIENT_IID \
  { 0x133a2816, 0xec02, 0x4611, { 0xa5, 0x64, 0x45, 0xc2, 0xd1, 0x38, 0xc0, 0xcb } }

class ovIBitTorrentClient : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IBITTORRENTCLIENT_IID)

  NS_IMETHOD GetNetworkContext(ovINetworkContext** aNetworkContext) = 0;
  NS_IMETHOD GetEventQueue(nsIEventQueue** aEventQueue) = 0;
  // The 20-byte peer id of the product's own torrents: the SHA-1 of the
  // local user's id, computed once.
  NS_IMETHOD GetPeerID(ovIBTBinaryData** aPeerID) = 0;
  // NS_ERROR_ALREADY_INITIALIZED the second time.
  NS_IMETHOD Init(ovINetworkContext* aNetworkContext) = 0;
  // The context of an info hash (created on demand when aCreate) and a new
  // reference that keeps it open for as long as the caller holds it;
  // NS_ERROR_NOT_AVAILABLE, unlogged, when there is no such torrent.
  NS_IMETHOD GetTorrentContext(ovIBTBinaryData* aInfoHash, PRBool aCreate, ovITorrentContext** aTorrentContext,
                               nsISupports** aTorrentContextLock) = 0;
  // The File resources of an info hash: those whose TorrentInfo carries it,
  // then tracker-less ones whose own "Hash" is it.
  NS_IMETHOD FindResourcesByInfoHash(nsIStorageStream* aInfoHash, nsISimpleEnumerator** aResult) = 0;
  // A tracker-less file's TorrentInfo from its own "Hash" and "Size";
  // OV_ERROR_BT_HAS_TRACKER, nothing changed, when it names a tracker.
  NS_IMETHOD FillTorrentInfoFromFile(ovIResource* aResource) = 0;
  // Bytes per second over the last 5 seconds.
  NS_IMETHOD GetDownloadSpeed(PRUint32* aSpeed) = 0;
  NS_IMETHOD GetUploadSpeed(PRUint32* aSpeed) = 0;
  // Observers are told (subject: the client, topic "") at most once a
  // second, when a speed changed or an observer was added.
  NS_IMETHOD AddSpeedObserver(nsIObserver* aObserver) = 0;
  NS_IMETHOD RemoveSpeedObserver(nsIObserver* aObserver) = 0;
};


#define OV_DECL_OVIBITTORRENTCLIENT                                                                  \
  NS_IMETHOD GetNetworkContext(ovINetworkContext** aNetworkContext) override;                        \
  NS_IMETHOD GetEventQueue(nsIEventQueue** aEventQueue) override;                                    \
  NS_IMETHOD GetPeerID(ovIBTBinaryData** aPeerID) override;                                          \
  NS_IMETHOD Init(ovINetworkContext* aNetworkContext) override;                                      \
  NS_IMETHOD GetTorrentContext(ovIBTBinaryData* aInfoHash, PRBool aCreate, ovITorrentContext** aTorrentContext, \
                               nsISupports** aTorrentContextLock) override;                          \
  NS_IMETHOD FindResourcesByInfoHash(nsIStorageStream* aInfoHash, nsISimpleEnumerator** aResult) override; \
  NS_IMETHOD FillTorrentInfoFromFile(ovIResource* aResource) override;                               \
  NS_IMETHOD GetDownloadSpeed(PRUint32* aSpeed) override;                                            \
  NS_IMETHOD GetUploadSpeed(PRUint32* aSpeed) override;                                              \
  NS_IMETHOD AddSpeedObserver(nsIObserver* aObserver) override;                                      \
  NS_IMETHOD RemoveSpeedObserver(nsIObserver* aObserver) override;

#endif  // OV_INCLUDE_OVIBITTORRENTCLIENT_H_
