// The BitTorrent data-protocol plug-in, `@ovelandi/bittorent/protocol-plugin;1`
// (one "r" in "bittorent"): availability 1 for tracker torrents and for the
// product's own torrents of non-Image files of at least 3145728 bytes, else
// 0 (never preferred); HasProtocolInformation only for tracker torrents;
// instances are unbound particle contexts; appendProtocolInformation runs
// the torrent generator through its proxy on "ovelandi.background" for a
// File without torrent information.
//
// The torrent state of a resource (see ovBTTorrentInfo.h) is completed
// here: a tracker-less TorrentInfo without file entries gets them from the
// file (the client's FillTorrentInfoFromFile); a tracker TorrentInfo
// without them cannot be completed and is removed (state 0).
//
// No state and no lock. The registrar calls the questions under its lock:
// nothing here calls back into it.
#ifndef OV_BITTORRENT_SRC_OVTORRENTPROTOCOLPLUGIN_H_
#define OV_BITTORRENT_SRC_OVTORRENTPROTOCOLPLUGIN_H_

#include "ovIDataProtocolRegistrar.h"

#define OV_TORRENTPROTOCOLPLUGIN_CONTRACTID "@ovelandi/bittorent/protocol-plugin;1"

class ovTorrentProtocolPlugin final : public ovIDataProtocolPlugin {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIDATAPROTOCOLPLUGIN

  // Files of the product's own torrents below this size go by the other
  // protocols.
  static constexpr PRInt64 kMinimumSize = 0x300000;

  ovTorrentProtocolPlugin() = default;
  // Called once by the start-up; nothing to set up.
  nsresult Init() { return NS_OK; }

  // 0 none, 1 tracker-less, 2 with a tracker, completed as above.
  static nsresult TorrentState(ovIResource* aResource, PRUint32* aState);

 private:
  ~ovTorrentProtocolPlugin() = default;
};

#endif  // OV_BITTORRENT_SRC_OVTORRENTPROTOCOLPLUGIN_H_
