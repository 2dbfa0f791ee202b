// What the BitTorrent client needs of a torrent context it owns beyond
// its interface: closing it, and whether a connected peer still wants its
// data. ovTorrentContext implements it; the client never calls it under its
// own lock.
#ifndef OV_BITTORRENT_SRC_OVTORRENTCONTEXTCONTROL_H_
#define OV_BITTORRENT_SRC_OVTORRENTCONTEXTCONTROL_H_

#include "ovITorrentContext.h"

class ovBTHandshakeTorrent;

class ovTorrentContextControl : public ovITorrentContext {
 public:
  // Withdraws the context from its tracker; the context's next tick
  // finishes the close.
  virtual nsresult Close() = 0;
  virtual nsresult HasInterestedPeers(PRBool* aResult) = 0;
  // What an incoming handshake for this torrent talks to (a reference);
  // NS_ERROR_NOT_AVAILABLE when it takes no connections.
  virtual nsresult GetHandshakeTorrent(ovBTHandshakeTorrent** aTorrent) {
    *aTorrent = nullptr;
    return NS_ERROR_NOT_AVAILABLE;
  }

 protected:
  virtual ~ovTorrentContextControl() = default;
};

#endif  // OV_BITTORRENT_SRC_OVTORRENTCONTEXTCONTROL_H_
