// The metainfo of a .torrent file (see ovITorrentFile.h). Init takes the
// whole file's stream once; it refuses with OV_ERROR_BT_BAD_DATA, and
// keeps nothing, a file whose info dictionary is missing or describes no
// valid torrent (see ovBTMetainfoCheck.h), and with the bencoder's
// NS_ERROR_FILE_CORRUPTED one that is no canonical bencoding.
//
// The info hash is the SHA-1 of the "info" value's bytes as stored in the
// file (the first one when the key repeats), so that a file whose keys
// are out of order still names the swarm other clients join.
#ifndef OV_BITTORRENT_SRC_OVTORRENTFILE_H_
#define OV_BITTORRENT_SRC_OVTORRENTFILE_H_

#include <vector>

#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovBTErrors.h"
#include "ovIBTBinaryData.h"
#include "ovIBencodedDictionary.h"
#include "ovITorrentFile.h"

class nsIInputStream;

class ovTorrentFile final : public ovITorrentFile {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVITORRENTFILE

  ovTorrentFile() = default;

  nsresult Init(nsIInputStream* aTorrent);

  // A .torrent file larger than this is refused (NS_ERROR_FILE_TOO_BIG):
  // the largest valid piece table is 40 MiB.
  static constexpr size_t kMaxFileBytes = size_t(128) << 20;

 private:
  ~ovTorrentFile() = default;
  struct File {
    PRInt64 mLength;
    nsCString mDirectory;
    nsCString mName;
  };
  nsresult Parse();
  nsresult EnsureParsed();
  // The limits, on the loaded info dictionary; fills aFiles (in list
  // order, as EnumerateFiles hands them out) and aPieces.
  static nsresult Check(ovIBencodedDictionary* aInfo, std::vector<File>& aFiles, ovIBTBinaryData** aPieces);

  nsCOMPtr<ovIBencodedDictionary> mDictionary;
  // The first "info" of mDictionary, loaded from its bytes (a read of it
  // through mDictionary would be a copy each time).
  nsCOMPtr<ovIBencodedDictionary> mInfo;
  // The file list as checked: every later walk reads it from here.
  std::vector<File> mFiles;
  bool mParsed = false;
  nsCString mTrackerURL;
  nsCString mName;
  PRUint32 mPieceLength = 0;
  PRInt64 mTotalSize = -1;
  PRUint32 mTotalFiles = 0;
  bool mOvelandiTracker = false;
  nsCOMPtr<ovIBTBinaryData> mInfoHash;
  nsCOMPtr<ovIBTBinaryData> mPieces;
  // Made by Init from the file's bytes; handed out once the parse ran.
  nsCOMPtr<ovIBTBinaryData> mLoadedPieces;
  PRUint8 mDigest[OV_BT_HASH_LEN] = {};
};

#endif  // OV_BITTORRENT_SRC_OVTORRENTFILE_H_
