// Starts the BitTorrent engine at "ovelandi-startup": the client gets the
// network context, the tracker client starts, the torrent folder cache
// manager becomes a cache creator of the local data cache manager, and a
// BitTorrent protocol plug-in is registered with the data-protocol
// registrar. The first failing step is
// logged and returned; later steps do not run.
#ifndef OV_BITTORRENT_SRC_OVBITTORRENTCLIENTSTARTUP_H_
#define OV_BITTORRENT_SRC_OVBITTORRENTCLIENTSTARTUP_H_

#include "core/static/ovObserveSubscriber.h"

#define OV_TORRENTFOLDERCACHEMANAGER_CONTRACTID "@ovelandi/bittorrent/torrent-folder-cache-manager;1"

class ovBitTorrentClientStartup final : public ovObserveSubscriber {
 public:
  NS_DECL_ISUPPORTS

  ovBitTorrentClientStartup();

  // The start-up steps, run on the thread that notifies the topic.
  static nsresult Start();

 private:
  ~ovBitTorrentClientStartup() override = default;
  static nsresult OnStartup(void* aOwner, nsISupports* aSubject, const char* aTopic, const PRUnichar* aData);
};

#endif  // OV_BITTORRENT_SRC_OVBITTORRENTCLIENTSTARTUP_H_
