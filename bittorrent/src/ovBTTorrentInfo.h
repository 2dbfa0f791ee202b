// The TorrentInfo property set of a File resource (also Image, Video,
// Audio): its child "TorrentInfo" with "InfoHash", "ChunkHashes",
// "ChunkSize", "TrackerURL" and one "TorrentFileInfo" child per file
// ("FileHash", "FileSize", "PathInfix"), in the resource namespace.
//
// GetTorrentState derives a resource's state, never stored: 0 without a
// TorrentInfo, 1 tracker-less (no or an empty "TrackerURL"), 2 announced
// to a tracker. Check refuses a complete TorrentInfo (20-byte info hash,
// its files listed), as a peer may have sent it, that the engine must not
// build on (see ovBTMetainfoCheck.h): OV_ERROR_BT_BAD_DATA, before
// anything is made of it.
//
// Any thread that may read the resource.
#ifndef OV_BITTORRENT_SRC_OVBTTORRENTINFO_H_
#define OV_BITTORRENT_SRC_OVBTTORRENTINFO_H_

#include "nscore.h"
#include "nsError.h"

class ovIResource;

class ovBTTorrentInfo {
 public:
  enum : PRUint32 { STATE_NONE = 0, STATE_TRACKERLESS = 1, STATE_TRACKER = 2 };

  static nsresult GetTorrentState(ovIResource* aFile, PRUint32* aState);
  // Without aRequireInfoHash a TorrentInfo whose "InfoHash" is not filled
  // in yet (a tracker-less file named by its own hash) passes too.
  static nsresult Check(ovIResource* aTorrentInfo, bool aRequireInfoHash = true);
};

#endif  // OV_BITTORRENT_SRC_OVBTTORRENTINFO_H_
