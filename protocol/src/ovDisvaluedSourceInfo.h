// The votes against one source that failed to serve data: three within
// 600 s disable it for 900 s. Times are interval-clock ticks, compared as
// unsigned differences, so they hold across the clock's wrap. A value held
// in the source service's table under its vote lock; "now" is handed in by
// the caller.
#ifndef OV_PROTOCOL_SRC_OVDISVALUEDSOURCEINFO_H_
#define OV_PROTOCOL_SRC_OVDISVALUEDSOURCEINFO_H_

#include <prinrval.h>

#include <prtypes.h>

class ovDisvaluedSourceInfo {
 public:
  static constexpr PRUint32 kVoteLifeMs = 600000;
  static constexpr PRUint32 kDisabledMs = 900000;

  ovDisvaluedSourceInfo() = default;

  void AddVote(PRIntervalTime aNow);
  bool IsDisabled(PRIntervalTime aNow) const;
  PRUint8 VoteCount(PRIntervalTime aNow);

 private:
  void ExpireVotes(PRIntervalTime aNow);

  PRIntervalTime mVotes[3] = {0, 0, 0};
  PRUint8 mCount = 0;
  PRIntervalTime mDisabledAt = 0;
};

#endif  // OV_PROTOCOL_SRC_OVDISVALUEDSOURCEINFO_H_
