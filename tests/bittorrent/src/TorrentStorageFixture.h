// Torrent folder caches over the real file caches, file cache creator,
// local data cache manager and resource database of a temporary profile
// (the file cache fixture), with the folder cache manager registered as a
// cache creator and a BitTorrent client double that names the resources
// of an info hash.
#ifndef OV_TESTS_BITTORRENT_SRC_TORRENTSTORAGEFIXTURE_H_
#define OV_TESTS_BITTORRENT_SRC_TORRENTSTORAGEFIXTURE_H_

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "FileCacheFixture.h"
#include "bittorrent/src/ovTorrentFolderCacheManager.h"
#include "nsISimpleEnumerator.h"
#include "ovIDataValidity.h"
#include "ovITorrentInfoLookup.h"
#include "protocol/src/ovLocalDataCacheManager.h"

namespace torrenttest {

using Ranges = std::vector<std::pair<PRUint64, PRUint64>>;

Ranges RangesIn(ovIDataValidity* aValidity, PRUint64 aOffset, PRUint64 aLength, PRUint32 aState);

// Names the resources of every info hash it is asked for (mResources);
// FillTorrentInfoFromFile answers mFillResult and, on success, gives the
// resource's "TorrentInfo" the resource's own "Hash" as "InfoHash".
class ClientDouble final : public ovITorrentInfoLookup {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVITORRENTINFOLOOKUP
  // Set before the client is asked; read from any thread.
  std::vector<nsCOMPtr<ovIResource>> mResources;
  nsresult mFillResult = NS_OK;
  std::atomic<int> mFinds{0};
  std::atomic<int> mFills{0};

 private:
  ~ClientDouble() = default;
};

struct TorrentFile {
  std::string hash;  // "FileHash", raw bytes
  PRInt64 size;
  std::string infix;
};

class TorrentStorageTest : public cachetest::FileCacheTest {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // A stored File "aName" (own "Hash" aOwnHash) with a "TorrentInfo" of
  // aInfoHash and one "TorrentFileInfo" per file, in order. With
  // aWithFiles each file is also a stored File of its hash and size (as
  // the sharer and a recipient of a share have them), kept in mFiles;
  // without, the files are known by their hash only.
  nsCOMPtr<ovIResource> MakeTorrent(const std::string& aName, const std::string& aInfoHash,
                                    const std::vector<TorrentFile>& aFiles, const std::string& aOwnHash,
                                    bool aWithFiles = true);
  // A File whose data lies complete in a file of the profile (recorded by
  // its cache); answers its "Hash".
  std::string MakeLocalFile(const std::string& aName, const std::string& aBytes);
  // The folder cache of aInfoHash through the manager's lookup, the client
  // double naming aTorrent.
  nsCOMPtr<ovIFileCache> FolderOf(const std::string& aInfoHash, ovIResource* aTorrent,
                                  nsresult aExpected = NS_OK);
  // The data cache the local data cache manager hands out for a File.
  nsCOMPtr<ovIFileCache> FileCacheOf(ovIResource* aFile);
  // The .torrentparts path of an info hash.
  std::string MapPath(const std::string& aInfoHash) const;
  // Saves the folder cache's map now, as its planned flush would.
  void FlushMap(ovIFileCache* aFolder);
  // Every byte of aCache from aOffset.
  std::string ReadAll(ovIFileCache* aCache, PRUint64 aOffset = 0);
  // aLength bytes of aCache from aOffset (fewer when the stream ends).
  std::string ReadRange(ovIFileCache* aCache, PRUint64 aOffset, PRUint64 aLength);

  nsRefPtr<ovLocalDataCacheManager> mReal;
  nsRefPtr<ovTorrentFolderCacheManager> mTorrents;
  nsRefPtr<ClientDouble> mClient;
  std::vector<nsCOMPtr<ovIResource>> mFiles;
};

}  // namespace torrenttest

#endif  // OV_TESTS_BITTORRENT_SRC_TORRENTSTORAGEFIXTURE_H_
