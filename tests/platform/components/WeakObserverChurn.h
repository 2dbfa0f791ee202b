// Weak observers let go while other threads tell them: the shared race of
// the observer service's and the preference table's tests.
#ifndef OV_TESTS_PLATFORM_COMPONENTS_WEAKOBSERVERCHURN_H_
#define OV_TESTS_PLATFORM_COMPONENTS_WEAKOBSERVERCHURN_H_

#include <atomic>
#include <functional>

#include "nsIObserver.h"
#include "nsWeakReference.h"

namespace ovtest {

// Stays in Observe for a while, so that a Release on another thread lands
// inside it, and counts notifications that met it dying.
class SlowMortalObserver final : public nsIObserver, public nsSupportsWeakReference {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Observe(nsISupports*, const char*, const PRUnichar*) override;
  using nsSupportsWeakReference::ClearWeakReferences;
  std::atomic<bool> mDying{false};
  static std::atomic<int> sDyingCalls;

 private:
  ~SlowMortalObserver() override { mDying = true; }
};

struct WeakObserverChurn {
  int producers = 2;
  int rounds = 20000;  // per producer
  int tellers = 4;
  std::function<nsresult(nsIObserver*)> add;     // registers weakly
  std::function<nsresult(nsIObserver*)> remove;
  std::function<void(int aTeller)> tell;         // one notification
};

// Producers add weak observers and let them go at once - dropped, removed
// and dropped, or cut off and dropped - while the tellers notify in a tight
// loop, so several notifications often hold an observer when its last
// reference goes. Returns when every thread is done; the caller checks
// SlowMortalObserver::sDyingCalls and what is left registered.
void RunWeakObserverChurn(const WeakObserverChurn& aChurn);

}  // namespace ovtest

#endif  // OV_TESTS_PLATFORM_COMPONENTS_WEAKOBSERVERCHURN_H_
