// Shared by the BitTorrent engine's tests: a running platform with the
// rows the engine creates (bencoded values, the random generator, the
// hash utility over NSS without a database, the background thread pool),
// a clock the tests move by
// hand, and streams over bytes.
#ifndef OV_TESTS_BITTORRENT_SRC_BTTESTSUPPORT_H_
#define OV_TESTS_BITTORRENT_SRC_BTTESTSUPPORT_H_

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "bittorrent/src/ovBTClock.h"
#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "nsIInputStream.h"

namespace bttest {

// Installed for the life of the object; starts at aStart microseconds.
class ManualClock final : public ovBTClock {
 public:
  explicit ManualClock(PRTime aStart) : mNow(aStart) { ovBTClock::SetForTesting(this); }
  ~ManualClock() override { ovBTClock::SetForTesting(nullptr); }
  PRTime Now() override { return mNow.load(); }
  void SetSeconds(PRInt64 aSeconds) { mNow = aSeconds * PR_USEC_PER_SEC; }

 private:
  std::atomic<PRTime> mNow;
};

// A blocking stream over a copy of the bytes.
nsCOMPtr<nsIInputStream> StreamOver(const std::string& aBytes);

std::string HexOf(const std::string& aBytes);

// The largest single block allocated between StartBlockWatch and
// StopBlockWatch, as the address sanitizer's hooks see it. Without the
// sanitizer (release) BlockWatchAvailable is false and Stop answers 0.
bool BlockWatchAvailable();
// Built with the address sanitizer: the watch must then be available.
bool SanitizerBuild();
void StartBlockWatch();
size_t StopBlockWatch();

// The test's main event queue (the engine's thread in these tests), and
// handling its events until aDone or the timeout.
nsIEventQueue* MainQueue();
bool PumpMainUntil(const std::function<bool()>& aDone, std::chrono::milliseconds aTimeout);

}  // namespace bttest

#endif  // OV_TESTS_BITTORRENT_SRC_BTTESTSUPPORT_H_
