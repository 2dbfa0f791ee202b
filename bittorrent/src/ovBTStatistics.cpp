/*
 * Adds up payload and overhead bytes per second, newest second first, and derives rates from these
 * samples. AddData keeps the order and trims old seconds; GetRate needs that order to stop early.
 * The totals are kept apart, so trimming does not lower them, and one lock guards both.
 */
#include "bittorrent/src/ovBTStatistics.h"

#include <new>

#include "bittorrent/src/ovBTClock.h"
#include "ovLog.h"

#define OV_LOG_MODULE "bittorrent"

namespace {

// How many seconds the history keeps up to its newest record.
constexpr PRUint32 kWindow = 10;

// Drops the fraction: 2999999 microseconds fall in second 2.
PRUint32 SecondOf(PRTime aTime) { return PRUint32(PRUint64(aTime) / PR_USEC_PER_SEC); }

}  // namespace

NS_IMPL_ISUPPORTS(ovBTStatistics, ovIBTStatistics)

std::vector<ovBTStatistics::Sample> ovBTStatistics::Samples() {
  ovMutexLock lock(mLock);
  return mSamples;
}

NS_IMETHODIMP ovBTStatistics::AddData(PRTime aTime, PRUint32 aPayload, PRUint32 aOverhead) {
  const PRUint32 second = SecondOf(aTime);
  ovMutexLock lock(mLock);
  // Counted first, so the totals include data whose sample is too old to keep.
  mPayloadTotal += aPayload;
  mOverheadTotal += aOverhead;
  PRUint32 newest = mSamples.empty() ? 0 : mSamples.front().mSecond;
  try {
    // The end is the default place; a record older than the window goes there and is trimmed
    // below.
    size_t at = mSamples.size();
    bool found = false;
    // The sum is taken in 64 bits: a second near the top of the range
    // must not wrap into "older than the window".
    if (PRUint64(second) + kWindow > newest) {
      for (size_t i = 0; i < mSamples.size(); ++i) {
        if (mSamples[i].mSecond == second) {
          at = i;
          found = true;
          break;
        }
        // Keeps the order: second 11 goes before 10 in 12, 10, 9.
        if (mSamples[i].mSecond < second) {
          at = i;
          break;
        }
      }
    }
    if (!found) mSamples.insert(mSamples.begin() + ptrdiff_t(at), Sample{second, 0, 0});
    mSamples[at].mPayload += aPayload;
    mSamples[at].mOverhead += aOverhead;
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  // Read again, as the insert may have put a newer second in front. With newest 20, second 10 goes
  // and 11 stays.
  newest = mSamples.front().mSecond;
  while (!mSamples.empty() && PRUint64(newest) >= PRUint64(mSamples.back().mSecond) + kWindow)
    mSamples.pop_back();
  return NS_OK;
}

NS_IMETHODIMP ovBTStatistics::GetRate(PRUint32 aInterval, PRUint32 aKind, PRUint32 aReference, PRUint32* _retval) {
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(aInterval > 0, NS_ERROR_INVALID_ARG);
  if (aKind > KIND_PAYLOAD) return NS_ERROR_INVALID_ARG;
  PRUint32 reference = 0;
  ovMutexLock lock(mLock);
  if (aReference == REFERENCE_NEWEST) {
    reference = mSamples.empty() ? 0 : mSamples.front().mSecond;
  } else if (aReference == REFERENCE_NOW) {
    reference = SecondOf(ovBTClock::Get()->Now());
  } else {
    return NS_ERROR_INVALID_ARG;
  }
  // Exclusive lower bound: reference 100 and interval 5 take seconds 96 to 100, and 3000 bytes
  // there give a rate of 600.
  const PRUint32 stop = reference - aInterval;
  PRUint64 sum = 0;
  for (const Sample& sample : mSamples) {
    if (sample.mSecond <= stop) break;
    // Skipped rather than ended on, since older samples follow.
    if (sample.mSecond > reference) continue;
    if (aKind != KIND_OVERHEAD) sum += sample.mPayload;
    if (aKind != KIND_PAYLOAD) sum += sample.mOverhead;
  }
  *_retval = PRUint32(sum / aInterval);
  return NS_OK;
}

NS_IMETHODIMP ovBTStatistics::GetTotal(PRUint32 aKind, PRUint64* _retval) {
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  switch (aKind) {
    case KIND_ALL:
      *_retval = mPayloadTotal + mOverheadTotal;
      return NS_OK;
    case KIND_OVERHEAD:
      *_retval = mOverheadTotal;
      return NS_OK;
    case KIND_PAYLOAD:
      *_retval = mPayloadTotal;
      return NS_OK;
    default:
      return NS_ERROR_UNEXPECTED;
  }
}

// Replaces the totals, for instance with saved ones, and leaves the samples alone.
NS_IMETHODIMP ovBTStatistics::Init(PRInt64 aPayloadTotal, PRUint32 aOverheadTotal) {
  ovMutexLock lock(mLock);
  mPayloadTotal = PRUint64(aPayloadTotal);
  mOverheadTotal = aOverheadTotal;
  return NS_OK;
}

NS_IMETHODIMP ovBTStatistics::Reset() {
  ovMutexLock lock(mLock);
  mSamples.clear();
  mPayloadTotal = 0;
  mOverheadTotal = 0;
  return NS_OK;
}
