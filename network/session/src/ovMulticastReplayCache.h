// The envelopes delivered here lately, by signer and signature value: a
// signature covers neither the recipient nor the time, so a copy of an
// envelope that someone kept would otherwise be delivered again. Holds at
// most kCapacity keys, each for kKeptFor; the oldest go first. Any thread.
#ifndef OV_NETWORK_SESSION_SRC_OVMULTICASTREPLAYCACHE_H_
#define OV_NETWORK_SESSION_SRC_OVMULTICASTREPLAYCACHE_H_

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <unordered_set>
#include <utility>

#include "core/src/ovLocks.h"

class ovMulticastReplayCache {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kCapacity = 4096;
  static constexpr Clock::duration kKeptFor = std::chrono::minutes(5);

  // The key of an envelope: its signer (From) and its signature value.
  static std::string KeyOf(const std::string& aSigner, const std::string& aSignature);
  // True when aKey was not noted within kKeptFor before aNow; it is noted
  // then. False for a replay. Out of memory counts as first: the cache is a
  // guard, not the envelope's road.
  bool NoteFirst(const std::string& aKey, Clock::time_point aNow);
  size_t Size();

 private:
  void ForgetBefore(Clock::time_point aLimit) OV_REQUIRES(mLock);

  ovMutex mLock;
  std::deque<std::pair<Clock::time_point, std::string>> mOrder OV_GUARDED_BY(mLock);
  std::unordered_set<std::string> mKeys OV_GUARDED_BY(mLock);
};

#endif  // OV_NETWORK_SESSION_SRC_OVMULTICASTREPLAYCACHE_H_
