// Finds the peers of a torrent: the HTTP tracker client
// (`@ovelandi/bittorrent/tracker-client-service;1`) announces each
// registered torrent to its tracker and hands the peers the answers name to
// the torrent's context; the product's own source provider implements the
// same interface for tracker-less torrents.
//
// Init once, on the thread that starts the engine; every other operation
// may be called from any thread and needs Init (NS_ERROR_NOT_INITIALIZED).
// The service calls the BitTorrent client and torrent contexts only while
// it holds none of its own locks, so a context may register or withdraw
// while holding its own. A torrent context registers with
// AddTorrentContext when it starts (OV_ERROR_BT_ALREADY_REGISTERED when
// its info hash is known already: one request per torrent) and withdraws
// with RemoveTorrent (OV_ERROR_BT_NOT_REGISTERED for a stranger); the
// service holds the context only while it asks it for its counts.
#ifndef OV_INCLUDE_OVIBTTRACKERCLIENTSERVICE_H_
#define OV_INCLUDE_OVIBTTRACKERCLIENTSERVICE_H_

#include "nsISupports.h"
#include "nsString.h"

class ovIBTBinaryData;
class ovITorrentContext;

#define OV_BTTRACKERCLIENTSERVICE_CONTRACTID "@ovelandi/bittorrent/tracker-client-service;1"
#define OV_BTTRACKERCLIENTSERVICE_CID \
  { 0x5e74b9cf, 0x36ec, 0x4acb, { 0x99, 0x1a, 0x62, 0x4c, 0x68, 0xc1, 0x34, 0xc6 } }

#define OV_IBTTRACKERCLIENTSERVICE_IID \
  { 0x8f0f4a51, 0x2b6e, 0x4c0e, { 0x9b, 0x1d, 0x5a, 0x77, 0x0c, 0x3e, 0x61, 0xd2 } }

class ovIBTTrackerClientService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IBTTRACKERCLIENTSERVICE_IID)

  // A request's status while its announce is on the way.
  enum : PRUint32 { IN_PROGRESS = 1 };

  // NS_ERROR_ALREADY_INITIALIZED the second time.
  NS_IMETHOD Init() = 0;
  NS_IMETHOD AddTorrentContext(ovITorrentContext* aTorrentContext) = 0;
  // Sends the "stopped" announce (when the tracker ever acknowledged
  // "started") and forgets the torrent.
  NS_IMETHOD RemoveTorrent(ovIBTBinaryData* aInfoHash) = 0;
  // Applies from the next announce.
  NS_IMETHOD SetTrackerURL(ovIBTBinaryData* aInfoHash, const nsACString& aURL) = 0;
  NS_IMETHOD GetTrackerURL(ovIBTBinaryData* aInfoHash, nsACString& aURL) = 0;
  // Unused: NS_ERROR_NOT_IMPLEMENTED.
  NS_IMETHOD Reserved(ovIBTBinaryData* aInfoHash, nsISupports* aReserved) = 0;
};

#define OV_DECL_OVIBTTRACKERCLIENTSERVICE                                                  \
  NS_IMETHOD Init() override;                                                              \
  NS_IMETHOD AddTorrentContext(ovITorrentContext* aTorrentContext) override;               \
  NS_IMETHOD RemoveTorrent(ovIBTBinaryData* aInfoHash) override;                           \
  NS_IMETHOD SetTrackerURL(ovIBTBinaryData* aInfoHash, const nsACString& aURL) override;    \
  NS_IMETHOD GetTrackerURL(ovIBTBinaryData* aInfoHash, nsACString& aURL) override;         \
  NS_IMETHOD Reserved(ovIBTBinaryData* aInfoHash, nsISupports* aReserved) override;

#endif  // OV_INCLUDE_OVIBTTRACKERCLIENTSERVICE_H_
