// The one view of a torrent's metainfo: tracker URL, name, piece length
// and hashes, the file list, total size, the info hash, and whether the
// torrent is tracked by the product's own peer network. Implemented over
// .torrent files and over a resource's TorrentInfo.
//
// Getters parse lazily: the first one parses, and a failed parse is tried
// again by the next. EnumerateFiles needs no parse. Files follow each
// other in the torrent's byte space in list order; OnFile gets each one's
// index, the count, its offset and length, its directory (the torrent
// name and the directories below it joined by "/", empty for a
// single-file torrent) and its file name. A failure of OnFile stops the
// walk and is returned.
//
// The object takes no lock: one thread at a time.
#ifndef OV_INCLUDE_OVITORRENTFILE_H_
#define OV_INCLUDE_OVITORRENTFILE_H_

#include "nsISupports.h"
#include "nsString.h"

class ovIBTBinaryData;

#define OV_ITORRENTFILECALLBACK_IID \
  { 0xbe61cf49, 0x049b, 0x4762, { 0x92, 0x2b, 0x1f, 0x65, 0x23, 0x7f, 0x38, 0x42 } }

class ovITorrentFileCallback : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ITORRENTFILECALLBACK_IID)

  NS_IMETHOD OnFile(PRUint32 aIndex, PRUint32 aCount, PRInt64 aOffset, PRInt64 aLength,
                    const nsACString& aDirectory, const nsACString& aFileName) = 0;
};

#define OV_ITORRENTFILE_IID \
  { 0xed1417db, 0x79b4, 0x4a98, { 0x85, 0x56, 0x29, 0x64, 0xc9, 0x3a, 0x8c, 0x28 } }

class ovITorrentFile : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ITORRENTFILE_IID)

  // aCallback may be null: the totals are computed all the same.
  NS_IMETHOD EnumerateFiles(ovITorrentFileCallback* aCallback) = 0;
  NS_IMETHOD GetName(nsACString& aName) = 0;
  NS_IMETHOD GetTrackerURL(nsACString& aTrackerURL) = 0;
  // -1 while unknown.
  NS_IMETHOD GetTotalSize(PRInt64* aTotalSize) = 0;
  NS_IMETHOD GetTotalFiles(PRUint32* aTotalFiles) = 0;
  NS_IMETHOD GetPieceLength(PRUint32* aPieceLength) = 0;
  // The 20-byte info hash, with a new reference.
  NS_IMETHOD GetInfoHash(ovIBTBinaryData** aInfoHash) = 0;
  // Every piece hash, 20 bytes each, piece i at 20 × i.
  NS_IMETHOD GetPieces(ovIBTBinaryData** aPieces) = 0;
  NS_IMETHOD GetOvelandiTracker(PRBool* aOvelandiTracker) = 0;
  // A new value with the 20 bytes of piece aIndex; past the end:
  // NS_ERROR_NOT_AVAILABLE.
  NS_IMETHOD GetPieceHash(PRUint32 aIndex, ovIBTBinaryData** aPieceHash) = 0;
};

#define OV_DECL_OVITORRENTFILE                                                \
  NS_IMETHOD EnumerateFiles(ovITorrentFileCallback* aCallback) override;      \
  NS_IMETHOD GetName(nsACString& aName) override;                             \
  NS_IMETHOD GetTrackerURL(nsACString& aTrackerURL) override;                 \
  NS_IMETHOD GetTotalSize(PRInt64* aTotalSize) override;                      \
  NS_IMETHOD GetTotalFiles(PRUint32* aTotalFiles) override;                   \
  NS_IMETHOD GetPieceLength(PRUint32* aPieceLength) override;                 \
  NS_IMETHOD GetInfoHash(ovIBTBinaryData** aInfoHash) override;               \
  NS_IMETHOD GetPieces(ovIBTBinaryData** aPieces) override;                   \
  NS_IMETHOD GetOvelandiTracker(PRBool* aOvelandiTracker) override;           \
  NS_IMETHOD GetPieceHash(PRUint32 aIndex, ovIBTBinaryData** aPieceHash) override;

#endif  // OV_INCLUDE_OVITORRENTFILE_H_
