// The speed meter (see ovISpeedMeter.h). Time comes from ovIntervalClock,
// which tests replace. mLock guards everything.
#ifndef OV_NETWORK_THROTTLE_SRC_OVSPEEDMETER_H_
#define OV_NETWORK_THROTTLE_SRC_OVSPEEDMETER_H_

#include <prinrval.h>

#include <deque>

#include "core/src/ovLocks.h"
#include "ovISpeedMeter.h"

class ovSpeedMeter final : public ovISpeedMeter {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVISPEEDMETER

  ovSpeedMeter();

 private:
  ~ovSpeedMeter() override = default;

  struct Sample {
    PRIntervalTime mPeriodStart;
    PRUint32 mElapsed;  // ms since the period began
    PRInt64 mBytes;
  };

  nsresult GetSpeedLocked(PRUint64* aSpeed) OV_REQUIRES(mLock);

  ovMutex mLock;
  PRInt32 mWindow OV_GUARDED_BY(mLock) = 10000;
  PRInt32 mMinSamples OV_GUARDED_BY(mLock) = 5;
  PRInt64 mBase OV_GUARDED_BY(mLock) = 0;
  PRInt64 mPending OV_GUARDED_BY(mLock) = 0;
  PRIntervalTime mPeriodStart OV_GUARDED_BY(mLock);
  PRIntervalTime mPreviousPeriodStart OV_GUARDED_BY(mLock);
  std::deque<Sample> mSamples OV_GUARDED_BY(mLock);
};

#endif  // OV_NETWORK_THROTTLE_SRC_OVSPEEDMETER_H_
