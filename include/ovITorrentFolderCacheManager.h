// Makes and finds the data caches of torrents,
// `@ovelandi/bittorrent/torrent-folder-cache-manager;1` (a service). As a
// cache creator of the local data cache manager (ovIFileCacheCreator) it
// builds a torrent folder cache for every resource with a "TorrentInfo"
// whose data is not the resource's own file; as a lookup it gives the
// data cache holding a torrent's bytes by its info hash. It registers
// nothing itself: the BitTorrent start-up registers it with the local data
// cache manager.
//
// Folder caches are held weakly under the 40 upper-case hex characters of
// the info hash; their users keep them alive, and an entry whose cache is
// gone is dropped when a lookup meets it. Any thread; the manager's lock
// is never held while a folder cache is built or the local data cache
// manager is asked.
//
// GetDataCacheByInfoHash: aInfoHash is the 20 bytes of the info hash; the
// cache (as its data-cache identity, OV_IDATACACHE_IID) of a live folder
// cache, else the one the local data cache manager makes for the
// resources the BitTorrent client names for the hash, else
// NS_ERROR_NOT_AVAILABLE. GetFileCacheByInfoHash: the same as ovIFileCache.
//
// CreateDataCache answers 0 (not served here) for resources without
// "TorrentInfo", whose "InfoHash" is their own "Hash", or whose torrent
// names a tracker; OV_SUCCESS_DATA_CACHE_CREATED once the folder cache is
// built and registered. The folder cache is not handed to the collector:
// its file caches are, by its build. CreateDataCacheByHash:
// NS_ERROR_NOT_AVAILABLE.
#ifndef OV_INCLUDE_OVITORRENTFOLDERCACHEMANAGER_H_
#define OV_INCLUDE_OVITORRENTFOLDERCACHEMANAGER_H_

#include "nsISupports.h"
#include "nsString.h"

class ovIFileCache;

#define OV_TORRENTFOLDERCACHEMANAGER_CONTRACTID "@ovelandi/bittorrent/torrent-folder-cache-manager;1"
#define OV_TORRENTFOLDERCACHEMANAGER_CID \
  { 0x6b477300, 0x5c03, 0x4258, { 0x93, 0xe9, 0x27, 0x94, 0x76, 0xf1, 0xfc, 0xc4 } }

#define OV_ITORRENTFOLDERCACHEMANAGER_IID \
  { 0x4f7fd4f4, 0x7096, 0x43ab, { 0x98, 0xb1, 0x48, 0x43, 0x80, 0xf8, 0x53, 0x0a } }

class ovITorrentFolderCacheManager : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ITORRENTFOLDERCACHEMANAGER_IID)

  NS_IMETHOD GetDataCacheByInfoHash(const nsACString& aInfoHash, nsISupports** aResult) = 0;
  NS_IMETHOD GetFileCacheByInfoHash(const nsACString& aInfoHash, ovIFileCache** aResult) = 0;
};

#define OV_DECL_OVITORRENTFOLDERCACHEMANAGER                                                  \
  NS_IMETHOD GetDataCacheByInfoHash(const nsACString& aInfoHash, nsISupports** aResult) override; \
  NS_IMETHOD GetFileCacheByInfoHash(const nsACString& aInfoHash, ovIFileCache** aResult) override;

#endif  // OV_INCLUDE_OVITORRENTFOLDERCACHEMANAGER_H_
