/*
 * Remembers keys under one lock, in a deque in order of arrival for expiry and in a set for
 * lookup; the two must change together.
 */
#include "network/session/src/ovMulticastReplayCache.h"

#include <new>

std::string ovMulticastReplayCache::KeyOf(const std::string& aSigner, const std::string& aSignature) {
  // No user id holds a NUL.
  std::string key(aSigner);
  // Keeps the two parts apart: without it, "ab" with "c" and "a" with "bc" would share one key.
  key.push_back('\0');
  key.append(aSignature);
  return key;
}

void ovMulticastReplayCache::ForgetBefore(Clock::time_point aLimit) {
  while (!mOrder.empty() && (mOrder.front().first <= aLimit || mOrder.size() > kCapacity)) {
    mKeys.erase(mOrder.front().second);
    mOrder.pop_front();
  }
}

bool ovMulticastReplayCache::NoteFirst(const std::string& aKey, Clock::time_point aNow) {
  ovMutexLock lock(mLock);
  ForgetBefore(aNow - kKeptFor);
  if (mKeys.count(aKey)) return false;
  try {
    mKeys.insert(aKey);
    mOrder.emplace_back(aNow, aKey);
  } catch (const std::bad_alloc&) {
    mKeys.erase(aKey);
    return true;
  }
  // The 4097th key pushes out the oldest at once, so the limit holds between calls too.
  if (mOrder.size() > kCapacity) ForgetBefore(aNow - kKeptFor);
  return true;
}

size_t ovMulticastReplayCache::Size() {
  ovMutexLock lock(mLock);
  return mOrder.size();
}
