// The torrent folder cache manager (see ovITorrentFolderCacheManager.h).
// mLock guards only the table of weak references; it is never held while
// a folder cache is built or the local data cache manager is asked.
#ifndef OV_BITTORRENT_SRC_OVTORRENTFOLDERCACHEMANAGER_H_
#define OV_BITTORRENT_SRC_OVTORRENTFOLDERCACHEMANAGER_H_

#include <string>
#include <unordered_map>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIWeakReference.h"
#include "nsISupportsImpl.h"
#include "ovIFileCacheCreator.h"
#include "ovITorrentFolderCacheManager.h"

class ovTorrentFolderCacheManager final : public ovITorrentFolderCacheManager, public ovIFileCacheCreator {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVITORRENTFOLDERCACHEMANAGER
  OV_DECL_OVIFILECACHECREATOR

  ovTorrentFolderCacheManager();

  // The key of an info hash: its 40 upper-case hex characters.
  static nsresult KeyOf(const nsACString& aInfoHash, std::string& aKey);

 private:
  ~ovTorrentFolderCacheManager() = default;

  // The live folder cache of aKey (its data-cache identity); a dead entry
  // is dropped. NS_ERROR_NOT_AVAILABLE when there is none.
  nsresult Lookup(const std::string& aKey, nsISupports** aResult) OV_EXCLUDES(mLock);

  ovMutex mLock;
  std::unordered_map<std::string, nsCOMPtr<nsIWeakReference>> mCaches OV_GUARDED_BY(mLock);
};

#endif  // OV_BITTORRENT_SRC_OVTORRENTFOLDERCACHEMANAGER_H_
