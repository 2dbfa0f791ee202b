// `@ovelandi/standby-detector;1` (a start-up component): ticks every
// 1414 ms on the main thread while the user works online; a gap of more
// than 60 s between two ticks means the machine slept, and the network is
// restarted. The clock counts suspended time (CLOCK_BOOTTIME): NSPR's
// interval clock stops while the machine sleeps, so a gap would never
// show. Main thread only.
#ifndef OV_PEER_ONLINE_OVSTANDBYDETECTOR_H_
#define OV_PEER_ONLINE_OVSTANDBYDETECTOR_H_

#include <functional>

#include "core/static/ovObserveSubscriber.h"
#include "nsCOMPtr.h"
#include "ovITimerCallback.h"
#include "ovITimerHandle.h"

class ovITimer;
class ovITimerHandle;

class ovStandByDetector final : public ovObserveSubscriber, public ovITimerCallback {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVITIMERCALLBACK

  ovStandByDetector();

  static constexpr PRUint32 kTickMs = 1414;
  static constexpr PRUint64 kSleepGapMs = 60000;

  // Milliseconds of a clock that also runs while suspended.
  using Clock = std::function<PRUint64()>;
  static PRUint64 BootTimeMs();
  // Seams for the tests (empty / null: the boot-time clock, the service).
  void SetClock(Clock aClock);
  void SetTimer(ovITimer* aTimer);
  bool Ticking() const { return mTimer != nullptr; }

  nsresult WorkOnline();
  nsresult WorkOffline();

 private:
  ~ovStandByDetector() override = default;
  static nsresult OnPostWorkOnline(void* aOwner, nsISupports*, const char*, const PRUnichar*);
  static nsresult OnPreWorkOffline(void* aOwner, nsISupports*, const char*, const PRUnichar*);
  nsresult ScheduleTick();
  PRUint64 Now() const;

  Clock mClock;
  nsCOMPtr<ovITimer> mTimerSeam;
  nsCOMPtr<ovITimer> mTimer;  // held while ticking
  nsCOMPtr<ovITimerHandle> mTick;  // the pending tick: one chain at a time
  PRUint64 mLastTick = 0;
};

#endif  // OV_PEER_ONLINE_OVSTANDBYDETECTOR_H_
