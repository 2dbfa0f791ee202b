// The watchdog: warns when a watched thread has been inside one event for
// longer than the check interval (preference "ovelandi.watchdog.check",
// milliseconds, default 10000), which suggests a deadlock. Watched threads
// stamp the start of each event through a check-in; the watchdog's thread
// ("ovelandi.watchdog") looks at every stamp once a second and, for each
// one older than the interval, logs a warning, rings the console bell and
// asks the user whether to force a crash. The report then repeats after
// each further quarter of the interval until the event ends.
//
// One process-wide object (Get), not a component. It stays disabled unless
// SetEnabled(true) is called: only then do pool threads ask to be watched.
// The thread runs while at least one check-in exists. Slots are never
// reused: the 101st registration of the process gets no check-in.
#ifndef OV_CORE_SRC_OVWATCHDOG_H_
#define OV_CORE_SRC_OVWATCHDOG_H_

#include <prinrval.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <string>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIObserver.h"
#include "nsIThread.h"
#include "nsString.h"

class ovWatchDog;

// Owned by the watched thread. Begin right before handling an event, End
// right after; destroying it ends the watch of that thread.
class ovWatchDogCheckIn {
 public:
  ~ovWatchDogCheckIn();
  ovWatchDogCheckIn(const ovWatchDogCheckIn&) = delete;
  ovWatchDogCheckIn& operator=(const ovWatchDogCheckIn&) = delete;

  void Begin();
  void End();
  PRUint32 Slot() const { return mSlot; }

 private:
  friend class ovWatchDog;
  ovWatchDogCheckIn(ovWatchDog* aWatchDog, PRUint32 aSlot);

  nsRefPtr<ovWatchDog> mWatchDog;
  PRUint32 mSlot;
};

class ovWatchDog final : public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIOBSERVER

  static constexpr PRUint32 kSlotCount = 100;
  static constexpr PRUint32 kDefaultCheckInterval = 10000;
  static constexpr PRUint32 kScanPeriod = 1000;
  static constexpr const char* kCheckIntervalPref = "ovelandi.watchdog.check";

  // Asks the user about a thread that seems stuck; called on the watchdog
  // thread with no lock held.
  typedef void (*Question)(const nsAString& aTitle, const nsAString& aText);

  ovWatchDog();

  // The process-wide watchdog (no reference added).
  static ovWatchDog* Get();
  static bool IsEnabled() { return sEnabled.load(std::memory_order_acquire); }
  static void SetEnabled(bool aEnabled) { sEnabled.store(aEnabled, std::memory_order_release); }

  // A check-in for the calling thread under aName (null: "nameless"), or
  // null when every slot has been used. The first one starts the thread.
  std::unique_ptr<ovWatchDogCheckIn> Register(const char* aName);

  // One look at every stamp, as the thread does once a second; returns the
  // number of threads reported.
  PRUint32 Scan();

  // Replaces the question, by default an OK/Cancel dialog of the prompt
  // utilities (null: none, only the log line and the bell).
  void SetQuestion(Question aQuestion);
  // How often the thread scans (tests drive Scan themselves instead).
  void SetScanPeriod(PRUint32 aMilliseconds);
  PRUint32 CheckInterval();
  bool IsRunning();

 private:
  friend class ovWatchDogCheckIn;
  class Body;

  ~ovWatchDog() override;

  void Stamp(PRUint32 aSlot, bool aBegin);
  void Unregister(ovWatchDogCheckIn* aCheckIn);
  // Under mLifecycle, with no thread running.
  void Start();
  // Reads the preference; 0 when it cannot be read or is below 1.
  static PRUint32 ReadCheckIntervalPref();
  void RunLoop();

  // Serialises starting and stopping (preference observer and thread).
  ovMutex mLifecycle;
  // The monitor: guards everything below.
  ovMutex mMonitor;
  std::condition_variable_any mWake;
  PRIntervalTime mStamps[kSlotCount] OV_GUARDED_BY(mMonitor) = {};
  std::string mNames[kSlotCount] OV_GUARDED_BY(mMonitor);
  PRUint32 mSlotsUsed OV_GUARDED_BY(mMonitor) = 0;
  PRUint32 mRegistrations OV_GUARDED_BY(mMonitor) = 0;
  bool mRunning OV_GUARDED_BY(mMonitor) = false;
  nsCOMPtr<nsIThread> mWatchDogThread OV_GUARDED_BY(mMonitor);
  PRUint32 mCheckInterval OV_GUARDED_BY(mMonitor) = kDefaultCheckInterval;
  PRUint32 mScanPeriod OV_GUARDED_BY(mMonitor) = kScanPeriod;
  Question mQuestion OV_GUARDED_BY(mMonitor);

  static std::atomic<bool> sEnabled;
};

#endif  // OV_CORE_SRC_OVWATCHDOG_H_
