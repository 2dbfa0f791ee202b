// The torrent view of a stored File resource: ovITorrentFile over the
// TorrentInfo of the first File the BitTorrent client names for an info
// hash. Its name is the info hash in upper-case hex; it walks no files
// (EnumerateFiles: NS_ERROR_NOT_IMPLEMENTED); it is the product's own
// torrent when no tracker URL is stored. The totals are counted once, by
// Init, which also refuses (OV_ERROR_BT_BAD_DATA) a TorrentInfo the engine
// must not build on; NS_ERROR_NOT_AVAILABLE, unlogged, when no File
// carries the hash. Never writes to the resource.
//
// No lock: one thread at a time, as ovITorrentFile says.
#ifndef OV_BITTORRENT_SRC_OVTORRENTRESOURCEWRAPPER_H_
#define OV_BITTORRENT_SRC_OVTORRENTRESOURCEWRAPPER_H_

#include "nsCOMPtr.h"
#include "ovIBTBinaryData.h"
#include "ovIResource.h"
#include "ovITorrentFile.h"

class ovITorrentInfoLookup;

class ovTorrentResourceWrapper final : public ovITorrentFile {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVITORRENTFILE

  nsresult Init(ovIBTBinaryData* aInfoHash, ovITorrentInfoLookup* aLookup);

 private:
  ~ovTorrentResourceWrapper() = default;

  nsCOMPtr<ovIBTBinaryData> mInfoHash;
  nsCOMPtr<ovIResource> mTorrentInfo;
  PRInt64 mTotalSize = 0;
  PRUint32 mTotalFiles = 0;
};

#endif  // OV_BITTORRENT_SRC_OVTORRENTRESOURCEWRAPPER_H_
