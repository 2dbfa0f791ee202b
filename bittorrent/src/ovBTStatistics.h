// Transfer statistics of one direction of one channel (see
// ovIBTStatistics.h). A lock of its own makes reads from the status
// getters' threads safe against the socket thread's AddData; the values
// read are those of some moment.
#ifndef OV_BITTORRENT_SRC_OVBTSTATISTICS_H_
#define OV_BITTORRENT_SRC_OVBTSTATISTICS_H_

#include <vector>

#include "core/src/ovLocks.h"
#include "ovIBTStatistics.h"

class ovBTStatistics final : public ovIBTStatistics {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIBTSTATISTICS

  ovBTStatistics() = default;

  // The history, newest first, for tests and log lines.
  struct Sample {
    PRUint32 mSecond;
    PRUint32 mPayload;
    PRUint32 mOverhead;
  };
  std::vector<Sample> Samples();

 private:
  ~ovBTStatistics() { Reset(); }

  ovMutex mLock;
  PRUint64 mOverheadTotal OV_GUARDED_BY(mLock) = 0;
  PRUint64 mPayloadTotal OV_GUARDED_BY(mLock) = 0;
  // Sorted by second, descending; one record per second; only the ten
  // seconds up to the newest.
  std::vector<Sample> mSamples OV_GUARDED_BY(mLock);
};

#endif  // OV_BITTORRENT_SRC_OVBTSTATISTICS_H_
