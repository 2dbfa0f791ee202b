/*
 * Estimates transfer speed from byte counts reported over time. AddBytes turns each report into a
 * sample holding the bytes and milliseconds since the current period began, prunes old samples and
 * starts a new period once half the window has passed. GetSpeed divides the summed bytes by the
 * summed time, and GetTimeToTransfer builds on that result.
 */
#include "network/throttle/src/ovSpeedMeter.h"

#include "core/src/ovIntervalClock.h"
#include "ovLog.h"

#define OV_LOG_MODULE "speedmeter"

namespace {
const size_t kMostSamples = 100;

PRUint32 MillisecondsSince(PRIntervalTime aStart) {
  // Unsigned subtraction stays right when the interval counter wraps between the two readings.
  return ovIntervalClock::ToMilliseconds(PRIntervalTime(ovIntervalClock::Now() - aStart));
}
}  // namespace

NS_IMPL_ISUPPORTS(ovSpeedMeter, ovISpeedMeter)

ovSpeedMeter::ovSpeedMeter() {
  ovMutexLock lock(mLock);
  mPeriodStart = mPreviousPeriodStart = ovIntervalClock::Now();
}

NS_IMETHODIMP ovSpeedMeter::GetSpeed(PRUint64* aSpeed) {
  NS_ENSURE_TRUE(aSpeed, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  return GetSpeedLocked(aSpeed);
}

nsresult ovSpeedMeter::GetSpeedLocked(PRUint64* aSpeed) {
  // More than mMinSamples are needed, so the default of 5 gives a first answer at the sixth
  // sample. The signed casts keep a negative setting from comparing as a huge number.
  if (PRInt64(mSamples.size()) <= PRInt64(mMinSamples)) return NS_ERROR_NOT_AVAILABLE;
  PRUint64 bytes = 0, milliseconds = 0;
  for (const Sample& sample : mSamples) {
    bytes += PRUint64(sample.mBytes);
    milliseconds += sample.mElapsed;
  }
  // Samples can have zero elapsed time when the window is below 1000, as AddBytes then has no
  // minimum spacing.
  if (!milliseconds) return NS_ERROR_NOT_AVAILABLE;
  *aSpeed = bytes * 1000 / milliseconds;
  return NS_OK;
}

NS_IMETHODIMP ovSpeedMeter::GetTimeToTransfer(PRUint64 aBytes, PRUint32* aMilliseconds) {
  NS_ENSURE_TRUE(aMilliseconds, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  PRUint64 speed = 0;
  // Takes the locked variant because mLock is already held here. At 100000 bytes per second,
  // 1000000 bytes give 10000 ms.
  nsresult rv = GetSpeedLocked(&speed);
  if (NS_FAILED(rv)) return rv;
  if (!speed) return NS_ERROR_NOT_AVAILABLE;
  // Saturate: the low 32 bits of a long estimate would look short.
  unsigned __int128 result = (unsigned __int128)aBytes * 1000 / speed;
  *aMilliseconds = result > 0xFFFFFFFFull ? 0xFFFFFFFFu : PRUint32(result);
  return NS_OK;
}

NS_IMETHODIMP ovSpeedMeter::GetWindow(PRInt32* aWindow) {
  NS_ENSURE_TRUE(aWindow, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  *aWindow = mWindow;
  return NS_OK;
}

NS_IMETHODIMP ovSpeedMeter::SetWindow(PRInt32 aWindow) {
  ovMutexLock lock(mLock);
  mWindow = aWindow;
  return NS_OK;
}

NS_IMETHODIMP ovSpeedMeter::GetMinSamples(PRInt32* aMinSamples) {
  NS_ENSURE_TRUE(aMinSamples, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  *aMinSamples = mMinSamples;
  return NS_OK;
}

NS_IMETHODIMP ovSpeedMeter::SetMinSamples(PRInt32 aMinSamples) {
  ovMutexLock lock(mLock);
  mMinSamples = aMinSamples;
  return NS_OK;
}

NS_IMETHODIMP ovSpeedMeter::Reset(PRInt64 aStartValue) {
  ovMutexLock lock(mLock);
  mPeriodStart = mPreviousPeriodStart = ovIntervalClock::Now();
  // Samples already taken stay and keep counting in GetSpeed until AddBytes prunes them.
  mBase = aStartValue;
  mPending = 0;
  return NS_OK;
}

NS_IMETHODIMP ovSpeedMeter::AddBytes(PRInt64 aValue, PRUint16 aKind) {
  ovMutexLock lock(mLock);
  PRUint32 elapsed = MillisecondsSince(mPeriodStart);
  // With the default window of 10000, calls within 10 ms of the period's start change nothing.
  if (PRInt64(elapsed) < PRInt64(mWindow / 1000)) return NS_OK;
  switch (aKind) {
    case OV_SPEEDMETER_GROWING_TOTAL:
      NS_ENSURE_TRUE(aValue >= mBase, NS_ERROR_INVALID_ARG);
      mPending = aValue - mBase;
      break;
    case OV_SPEEDMETER_SHRINKING_TOTAL:
      NS_ENSURE_TRUE(aValue <= mBase, NS_ERROR_INVALID_ARG);
      mPending = mBase - aValue;
      break;
    case OV_SPEEDMETER_INCREMENT:
      mPending += aValue;
      break;
    default:
      NS_ENSURE_TRUE(false, NS_ERROR_INVALID_ARG);
  }
  PRIntervalTime windowTicks = ovIntervalClock::FromMilliseconds(PRUint32(mWindow < 0 ? 0 : mWindow));
  PRIntervalTime now = ovIntervalClock::Now();
  // Pruning stops at mMinSamples, so the sample pushed next is enough for GetSpeedLocked to
  // answer, however old the others are.
  while (PRInt64(mSamples.size()) > PRInt64(mMinSamples) &&
         (mSamples.size() > kMostSamples || PRIntervalTime(now - mSamples.front().mPeriodStart) >= windowTicks)) {
    mSamples.pop_front();
  }
  mSamples.push_back(Sample{mPreviousPeriodStart, elapsed, mPending});
  if (PRInt64(elapsed) > PRInt64(mWindow / 2)) {
    mPreviousPeriodStart = mPeriodStart;
    mPeriodStart = now;
    // For a growing total this moves mBase to the value just read: after 300000, a report of
    // 350000 counts as 50000 in the new period.
    mBase += mPending;
    mPending = 0;
  }
  return NS_OK;
}
