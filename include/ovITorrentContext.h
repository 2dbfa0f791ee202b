// The swarm engine of one torrent, one per info hash, made, handed out and
// closed by the BitTorrent client (`GetTorrentContext`). Users keep the
// reference the client gives with it for as long as they use it.
//
// The context runs on the client's event queue (the network context's
// socket thread): its one-second tick and its events, the peer and
// connection work. The status getters, the status listeners and the
// regions of interest may be called from any thread. Status listeners are
// told (null protocol, null context, the new download status, NS_OK)
// outside the context's locks, on the socket thread; a failing listener
// does not stop the others.
//
// Out arguments that are null answer NS_ERROR_INVALID_ARG; getters of
// something Init has not set answer NS_ERROR_NOT_INITIALIZED. Once closing,
// the listener and swarm operations answer OV_ERROR_BT_CLOSING.
#ifndef OV_INCLUDE_OVITORRENTCONTEXT_H_
#define OV_INCLUDE_OVITORRENTCONTEXT_H_

#include "nsISupports.h"
#include "nsString.h"

class nsIEventQueue;
class ovIBencodedDictionary;
class ovIBTBinaryData;
class ovIDataTransferProtocolObserver;
class ovINetworkContext;
class ovIResource;
class ovITorrentFile;

#define OV_ITORRENTCONTEXT_IID \
  { 0x94093d82, 0x26d2, 0x4d54, { 0x88, 0x86, 0x5d, 0xfc, 0x7b, 0x43, 0x67, 0x83 } }
#define OV_ITORRENTCONTEXTSTATUS_IID \
  { 0x2f82d3f7, 0x1759, 0x4dc9, { 0x96, 0x62, 0x6e, 0x23, 0x4e, 0xa9, 0x75, 0x45 } }

class ovITorrentContext : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ITORRENTCONTEXT_IID)

  // The context's block-request and peer-management services (the swarm
  // engine's); NS_ERROR_NO_INTERFACE while it offers none.
  NS_IMETHOD GetDataRequestService(nsISupports** aDataRequestService) = 0;
  NS_IMETHOD GetPeerManagementService(nsISupports** aPeerManagementService) = 0;
  NS_IMETHOD GetNetworkContext(ovINetworkContext** aNetworkContext) = 0;
  NS_IMETHOD GetEventQueue(nsIEventQueue** aEventQueue) = 0;
  // The local 20-byte peer id, from the client.
  NS_IMETHOD GetPeerID(ovIBTBinaryData** aPeerID) = 0;
  NS_IMETHOD GetTorrent(ovITorrentFile** aTorrent) = 0;
  // The URL set by SetTrackerURL, else the torrent's.
  NS_IMETHOD GetTrackerURL(nsACString& aTrackerURL) = 0;
  NS_IMETHOD SetTrackerURL(const nsACString& aTrackerURL) = 0;
  // True while the context seeds (or has nothing to fetch).
  NS_IMETHOD GetIsSuspended(PRBool* aIsSuspended) = 0;
  // The File resource of a product torrent; NS_ERROR_NOT_AVAILABLE for a
  // public one.
  NS_IMETHOD GetResource(ovIResource** aResource) = 0;
  // Payload totals, stored totals of a public torrent included.
  NS_IMETHOD GetDataUploaded(PRUint64* aDataUploaded) = 0;
  NS_IMETHOD GetDataDownloaded(PRUint64* aDataDownloaded) = 0;
  // Bytes of the torrent not yet validated.
  NS_IMETHOD GetDataToDownload(PRUint64* aDataToDownload) = 0;
  // A download status code (OV_DOWNLOAD_*).
  NS_IMETHOD GetStatus(nsresult* aStatus) = 0;
  NS_IMETHOD OnProductPacket(const nsACString& aPeerID, ovIBencodedDictionary* aPacket) = 0;
  NS_IMETHOD AddStatusListener(ovIDataTransferProtocolObserver* aListener) = 0;
  // NS_ERROR_NOT_AVAILABLE when aListener was never added.
  NS_IMETHOD RemoveStatusListener(ovIDataTransferProtocolObserver* aListener) = 0;
  NS_IMETHOD AddRegionOfInterest(PRUint64 aOffset, PRUint64 aLength) = 0;
  NS_IMETHOD RemoveRegionOfInterest(PRUint64 aOffset, PRUint64 aLength) = 0;
};

#define OV_DECL_OVITORRENTCONTEXT                                                                  \
  NS_IMETHOD GetDataRequestService(nsISupports** aDataRequestService) override;                    \
  NS_IMETHOD GetPeerManagementService(nsISupports** aPeerManagementService) override;              \
  NS_IMETHOD GetNetworkContext(ovINetworkContext** aNetworkContext) override;                      \
  NS_IMETHOD GetEventQueue(nsIEventQueue** aEventQueue) override;                                  \
  NS_IMETHOD GetPeerID(ovIBTBinaryData** aPeerID) override;                                        \
  NS_IMETHOD GetTorrent(ovITorrentFile** aTorrent) override;                                       \
  NS_IMETHOD GetTrackerURL(nsACString& aTrackerURL) override;                                      \
  NS_IMETHOD SetTrackerURL(const nsACString& aTrackerURL) override;                                \
  NS_IMETHOD GetIsSuspended(PRBool* aIsSuspended) override;                                        \
  NS_IMETHOD GetResource(ovIResource** aResource) override;                                        \
  NS_IMETHOD GetDataUploaded(PRUint64* aDataUploaded) override;                                    \
  NS_IMETHOD GetDataDownloaded(PRUint64* aDataDownloaded) override;                                \
  NS_IMETHOD GetDataToDownload(PRUint64* aDataToDownload) override;                                \
  NS_IMETHOD GetStatus(nsresult* aStatus) override;                                                \
  NS_IMETHOD OnProductPacket(const nsACString& aPeerID, ovIBencodedDictionary* aPacket) override;  \
  NS_IMETHOD AddStatusListener(ovIDataTransferProtocolObserver* aListener) override;               \
  NS_IMETHOD RemoveStatusListener(ovIDataTransferProtocolObserver* aListener) override;            \
  NS_IMETHOD AddRegionOfInterest(PRUint64 aOffset, PRUint64 aLength) override;                     \
  NS_IMETHOD RemoveRegionOfInterest(PRUint64 aOffset, PRUint64 aLength) override;

// For status display; any thread.
class ovITorrentContextStatus : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ITORRENTCONTEXTSTATUS_IID)

  // 1 while fetching (leecher), else 3.
  NS_IMETHOD GetTCStatus(PRUint32* aTCStatus) = 0;
  // Not offered: NS_ERROR_NOT_IMPLEMENTED.
  NS_IMETHOD GetTCStatusText(nsACString& aText) = 0;
  NS_IMETHOD GetTCRole(PRUint32* aRole) = 0;
  NS_IMETHOD GetTCError(nsresult* aError) = 0;
  NS_IMETHOD GetTotalBytes(PRUint64* aTotalBytes) = 0;
  NS_IMETHOD GetHaveBytes(PRUint64* aHaveBytes) = 0;
  // Bytes per second over the last 3 seconds.
  NS_IMETHOD GetDownloadRate(PRUint32* aDownloadRate) = 0;
  NS_IMETHOD GetUploadRate(PRUint32* aUploadRate) = 0;
  NS_IMETHOD GetSessionDownloaded(PRUint64* aSessionDownloaded) = 0;
  NS_IMETHOD GetSessionUploaded(PRUint64* aSessionUploaded) = 0;
  NS_IMETHOD GetTotalChunks(PRUint32* aTotalChunks) = 0;
  NS_IMETHOD GetHaveChunks(PRUint32* aHaveChunks) = 0;
  NS_IMETHOD GetPeersKnown(PRUint32* aPeersKnown) = 0;
  NS_IMETHOD GetPeersConnected(PRUint32* aPeersConnected) = 0;
  NS_IMETHOD GetAvailability(PRUint32* aAvailability) = 0;
};

#define OV_DECL_OVITORRENTCONTEXTSTATUS                                    \
  NS_IMETHOD GetTCStatus(PRUint32* aTCStatus) override;                    \
  NS_IMETHOD GetTCStatusText(nsACString& aText) override;                  \
  NS_IMETHOD GetTCRole(PRUint32* aRole) override;                          \
  NS_IMETHOD GetTCError(nsresult* aError) override;                        \
  NS_IMETHOD GetTotalBytes(PRUint64* aTotalBytes) override;                \
  NS_IMETHOD GetHaveBytes(PRUint64* aHaveBytes) override;                  \
  NS_IMETHOD GetDownloadRate(PRUint32* aDownloadRate) override;            \
  NS_IMETHOD GetUploadRate(PRUint32* aUploadRate) override;                \
  NS_IMETHOD GetSessionDownloaded(PRUint64* aSessionDownloaded) override;  \
  NS_IMETHOD GetSessionUploaded(PRUint64* aSessionUploaded) override;      \
  NS_IMETHOD GetTotalChunks(PRUint32* aTotalChunks) override;              \
  NS_IMETHOD GetHaveChunks(PRUint32* aHaveChunks) override;                \
  NS_IMETHOD GetPeersKnown(PRUint32* aPeersKnown) override;                \
  NS_IMETHOD GetPeersConnected(PRUint32* aPeersConnected) override;        \
  NS_IMETHOD GetAvailability(PRUint32* aAvailability) override;

#endif  // OV_INCLUDE_OVITORRENTCONTEXT_H_
