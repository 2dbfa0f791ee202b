/*
 * Each function computes its answer from its arguments alone, so the caller keeps whatever has to
 * last between calls. Tick advances the counters it is handed and says which jobs are due.
 * UpdateStatus takes the previous status and activity time and gives back the next ones, which the
 * caller passes in again at the following update.
 */
#include "bittorrent/src/ovTorrentContextRules.h"

#include "ovIDataProtocolRegistrar.h"
#include "ovLog.h"

#define OV_LOG_MODULE "bittorrent"

nsresult ovTorrentContextRules::DataToDownload(PRUint64 aTotal, PRUint64 aPieceLength, PRUint32 aValidChunks,
                                               PRUint32 aNumberOfChunks, bool aLastValid, PRUint64* aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_INVALID_ARG);
  PRUint32 numberOfChunks = aNumberOfChunks;
  NS_ENSURE_TRUE(numberOfChunks, NS_ERROR_UNEXPECTED);
  // The checked metainfo keeps these products within 64 bits (at most 2^21
  // chunks of at most 64 MiB).
  PRUint64 have = PRUint64(aValidChunks) * aPieceLength;
  // Three chunks of 100 bytes with a total of 250 leave 50 in the last one. With the first and
  // last valid, have is 200 + 250 - 300 = 150, so 100 bytes remain.
  if (aLastValid) have = have + aTotal - PRUint64(numberOfChunks) * aPieceLength;
  // A have count beyond the total (a bitmap out of step with the metainfo)
  // must not wrap into a huge remainder.
  *aResult = have >= aTotal ? 0 : aTotal - have;
  return NS_OK;
}

PRInt64 ovTorrentContextRules::Ratio(PRUint64 aUploaded, PRUint64 aDownloaded, PRUint64 aTotalSize) {
  const PRUint64 base = aDownloaded ? aDownloaded : aTotalSize;
  if (!base) return 0;
  return PRInt64(aUploaded * 100 / base);
}

PRUint32 ovTorrentContextRules::PipelineDepth(PRUint32 aRate) {
  // A rate of 2000 gives 600000 / 163840, so 3 blocks; the cap of 10 is reached from 5462. The
  // product is taken in 64 bits, as 300 times a fast rate exceeds 32.
  const PRUint64 depth = PRUint64(aRate) * 300 / 163840;
  if (depth <= 1) return 1;
  if (depth >= 10) return 10;
  return PRUint32(depth);
}

ovTorrentContextRules::TickJobs ovTorrentContextRules::Tick(TickCounters& aCounters) {
  TickJobs jobs;
  // A counter fires on the tick that finds it at aLast, so its period is aLast + 1.
  auto step = [](PRUint16& aCounter, PRUint16 aLast) {
    if (aCounter == aLast) {
      aCounter = 0;
      return true;
    }
    ++aCounter;
    return false;
  };
  jobs.mUpdateStatistics = step(aCounters.mStats, 23);
  jobs.mPeersMaintenance = step(aCounters.mPeersMaintenance, 8);
  jobs.mChoker = step(aCounters.mChoker, 9);
  jobs.mChunkMaintenance = step(aCounters.mChunkMaintenance, 6);
  return jobs;
}

void ovTorrentContextRules::UpdateStatus(const StatusInput& aInput, bool* aChanged, nsresult* aStatus,
                                         PRTime* aLastActivity) {
  *aChanged = false;
  *aStatus = aInput.mStatus;
  *aLastActivity = aInput.mLastActivity;
  if (!aInput.mRegionChanged && aInput.mStatus == OV_DOWNLOAD_NOSOURCES && !aInput.mDataFlowing) return;
  *aChanged = true;
  if (aInput.mDataFlowing) *aLastActivity = aInput.mNow;
  // The later assignment wins: flowing data outranks known peers.
  nsresult status = OV_DOWNLOAD_FINDINGSOURCES;
  if (aInput.mPeersKnown) status = OV_DOWNLOAD_CONNECTING;
  if (aInput.mDataFlowing) status = OV_DOWNLOAD_DOWNLOADING;
  if (aInput.mSeeder) {
    *aStatus = OV_DOWNLOAD_SUSPENDED;
    return;
  }
  auto idleFor = [&](PRInt64 aSeconds) { return *aLastActivity < aInput.mNow - aSeconds * PR_USEC_PER_SEC; };
  // Data coming in is never "no sources", whatever the tracker said.
  bool timedOut = false;
  if (aInput.mDataFlowing) {
  } else if (aInput.mProductTracker) {
    if (aInput.mTrackerOutcome != 0) timedOut = idleFor(aInput.mPeersKnown ? 40 : 1);
  } else {
    // Outcome 0 has no timeout here, however long the wait.
    switch (aInput.mTrackerOutcome) {
      case 1:
        timedOut = idleFor(300);
        break;
      case 2:
        timedOut = idleFor(420);
        break;
      case 3:
        timedOut = true;
        break;
      default:
        break;
    }
  }
  *aStatus = timedOut ? OV_DOWNLOAD_NOSOURCES : status;
}
