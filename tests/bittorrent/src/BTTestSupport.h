// Shared by the BitTorrent engine's tests: a running platform with the
// rows the engine creates (bencoded values, the random generator, the
// hash utility over NSS without a database, the background thread pool),
// a clock the tests move by
// hand, and streams over bytes.
#ifndef OV_TESTS_BITTORRENT_SRC_BTTESTSUPPORT_H_
#define OV_TESTS_BITTORRENT_SRC_BTTESTSUPPORT_H_

#include <atomic>
#include <string>
#include <vector>

#include "bittorrent/src/ovBTClock.h"
#include "nsCOMPtr.h"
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

}  // namespace bttest

#endif  // OV_TESTS_BITTORRENT_SRC_BTTESTSUPPORT_H_
