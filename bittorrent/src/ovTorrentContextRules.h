// The torrent context's arithmetic, kept apart from the swarm so that each
// rule is checked on its own: the bytes still to validate, the upload
// ratio of the statistics resource, the request pipelining depth of a
// connection, which periodic jobs a tick runs, and the download status a
// status update arrives at. Pure functions; any thread.
#ifndef OV_BITTORRENT_SRC_OVTORRENTCONTEXTRULES_H_
#define OV_BITTORRENT_SRC_OVTORRENTCONTEXTRULES_H_

#include <prtime.h>

#include "nsError.h"
#include "nscore.h"

class ovTorrentContextRules {
 public:
  // Bytes not yet validated: aTotal less aValidChunks whole chunks, the
  // last one counted with its real length when it is valid.
  // NS_ERROR_UNEXPECTED for a torrent of no chunk.
  static nsresult DataToDownload(PRUint64 aTotal, PRUint64 aPieceLength, PRUint32 aValidChunks,
                                 PRUint32 aNumberOfChunks, bool aLastValid, PRUint64* aResult);

  // Uploaded × 100 over downloaded (over the torrent's size while nothing
  // was downloaded), in percent; 0 when both are 0.
  static PRInt64 Ratio(PRUint64 aUploaded, PRUint64 aDownloaded, PRUint64 aTotalSize);

  // How many 16384-byte blocks to keep requested from a peer delivering
  // aRate payload bytes per second: what it sends in 30 s, 1 to 10.
  static PRUint32 PipelineDepth(PRUint32 aRate);

  // The periodic jobs of the one-second tick, each on its own counter:
  // statistics every 24th tick, peers maintenance every 9th, the choker
  // every 10th, chunk maintenance every 7th.
  struct TickCounters {
    PRUint16 mStats = 0;
    PRUint16 mPeersMaintenance = 0;
    PRUint16 mChoker = 0;
    PRUint16 mChunkMaintenance = 0;
  };
  struct TickJobs {
    bool mUpdateStatistics = false;
    bool mPeersMaintenance = false;
    bool mChoker = false;
    bool mChunkMaintenance = false;
  };
  static TickJobs Tick(TickCounters& aCounters);

  // One status update. aChanged is false when nothing is to be done (no
  // region growth, no data and the status already "no sources");
  // otherwise aStatus is the new status and aLastActivity moved to aNow
  // when data flows.
  struct StatusInput {
    nsresult mStatus;
    bool mRegionChanged;
    bool mDataFlowing;
    bool mPeersKnown;
    bool mSeeder;
    bool mProductTracker;
    // 0 nothing yet; 1 a peer (public) or any answer (product); 2 the
    // tracker failed; 3 the tracker refused.
    PRUint8 mTrackerOutcome;
    PRTime mLastActivity;
    PRTime mNow;
  };
  static void UpdateStatus(const StatusInput& aInput, bool* aChanged, nsresult* aStatus, PRTime* aLastActivity);
};

#endif  // OV_BITTORRENT_SRC_OVTORRENTCONTEXTRULES_H_
