/*
 * Keeps the times of a source's recent failures, oldest first, so that expiry only has to trim the
 * front. AddVote drops old votes before it appends one, and the third live vote starts the
 * disabled period that IsDisabled measures from mDisabledAt.
 */
#include "protocol/src/ovDisvaluedSourceInfo.h"

#include "ovLog.h"

#define OV_LOG_MODULE "sourceexchange"

void ovDisvaluedSourceInfo::ExpireVotes(PRIntervalTime aNow) {
  if (mCount == 3) {
    // Only reached once the disabled period is over.
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Enabling again previously disabled source");
    mCount = 0;
    return;
  }
  const PRIntervalTime limit = PR_MillisecondsToInterval(kVoteLifeMs);
  PRUint8 expired = 0;
  while (expired < mCount && PRIntervalTime(aNow - mVotes[expired]) > limit) ++expired;
  if (!expired) return;
  // Moves the live votes to the front: with votes at 0 s and 500 s and aNow at 700 s, expired is 1
  // and the 500 s vote lands in slot 0.
  for (PRUint8 i = expired; i < mCount; ++i) mVotes[i - expired] = mVotes[i];
  mCount = PRUint8(mCount - expired);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "%d votes expired and was removed", int(expired));
}

bool ovDisvaluedSourceInfo::IsDisabled(PRIntervalTime aNow) const {
  return mCount == 3 && PRIntervalTime(aNow - mDisabledAt) <= PR_MillisecondsToInterval(kDisabledMs);
}

void ovDisvaluedSourceInfo::AddVote(PRIntervalTime aNow) {
  if (IsDisabled(aNow)) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Vote was not logged because peer is already disabled");
    return;
  }
  ExpireVotes(aNow);
  // mCount is at most 2 here, as a full set was either refused above or cleared by ExpireVotes, so
  // the index stays inside mVotes.
  mVotes[mCount++] = aNow;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Vote logged as #%d", int(mCount));
  if (mCount == 3) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Disabling source because of enough votes");
    mDisabledAt = aNow;
  }
}

PRUint8 ovDisvaluedSourceInfo::VoteCount(PRIntervalTime aNow) {
  if (!IsDisabled(aNow)) ExpireVotes(aNow);
  return mCount;
}
