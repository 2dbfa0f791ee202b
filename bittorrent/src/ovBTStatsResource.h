// The "BitTorrentStats" resource of a public torrent: found by its info
// hash or made (zero counts, the torrent's size left, not stopped) and
// stored; updated with the context's counters, writing only what changed,
// in the order "Uploaded", "Downloaded", "BytesLeft", "Ratio",
// "CompleteChunks". The first failing read or write ends an update; what
// was written before it stays written.
//
// Called on the context's thread; the resource guards itself.
#ifndef OV_BITTORRENT_SRC_OVBTSTATSRESOURCE_H_
#define OV_BITTORRENT_SRC_OVBTSTATSRESOURCE_H_

#include "nsError.h"
#include "nscore.h"

class ovIBTBinaryData;
class ovIResource;

class ovBTStatsResource {
 public:
  static nsresult FindOrCreate(ovIBTBinaryData* aInfoHash, PRInt64 aTotalSize, ovIResource** aResult);

  struct Counters {
    PRUint64 mUploaded = 0;
    PRUint64 mDownloaded = 0;
    PRUint64 mBytesLeft = 0;
    PRUint32 mCompleteChunks = 0;
  };
  // aWritten (may be null) counts the properties written.
  static nsresult Update(ovIResource* aStats, const Counters& aNow, PRUint64 aTotalSize, PRUint32* aWritten);
};

#endif  // OV_BITTORRENT_SRC_OVBTSTATSRESOURCE_H_
