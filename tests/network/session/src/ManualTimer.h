// A timer whose clock moves only when the test says: given to the objects
// under test in place of the timer service, it keeps what is scheduled and
// delivers what falls due on Advance, each callback posted to its queue.
#ifndef OV_TESTS_NETWORK_SESSION_SRC_MANUALTIMER_H_
#define OV_TESTS_NETWORK_SESSION_SRC_MANUALTIMER_H_

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "ovITimer.h"
#include "ovITimerCallback.h"
#include "ovITimerHandle.h"

namespace sessiontest {

class ManualTimer final : public ovITimer {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVITIMER
  static ManualTimer* Instance();
  // Moves the clock on and posts every entry due, in deadline order.
  void Advance(PRUint32 aMilliseconds);
  // Entries scheduled and neither delivered nor cancelled, by delay.
  int Armed(PRUint32 aDelay);
  // The same, by the name they were scheduled with.
  int ArmedNamed(const char* aName);
  // Delivers each entry's name and subject as the timer service does
  // (off: the empty name and no subject).
  void SetPassNames(bool aPass);
  // Withdraws every pending entry and lets go of its callback (between
  // cases: an entry would keep its object alive and fire into the next).
  void CancelAll();
  // PostEventDelayed's events pending, neither posted nor cancelled.
  int ArmedEvents();
  // PostEventDelayed refuses (out of memory) while set; the caller keeps
  // its event.
  void SetRefuseEvents(bool aRefuse);

 private:
  ~ManualTimer() = default;
  struct Entry;
  std::mutex mLock;
  PRUint64 mNow = 0;
  bool mPassNames = false;
  std::atomic<bool> mRefuseEvents{false};
  std::vector<Entry*> mEntries;
};

}  // namespace sessiontest

#endif  // OV_TESTS_NETWORK_SESSION_SRC_MANUALTIMER_H_
