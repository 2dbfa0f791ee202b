/*
 * Keeps the peer ids in a locked set, so a second Take for the same id fails until Release erases
 * it.
 */
#include "netstate/src/ovNetStateRequesters.h"

#include <new>

bool ovNetStateRequesters::Take(const std::string& aPeerId) {
  ovMutexLock lock(mLock);
  try {
    return mRunning.insert(aPeerId).second;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void ovNetStateRequesters::Release(const std::string& aPeerId) {
  ovMutexLock lock(mLock);
  mRunning.erase(aPeerId);
}

size_t ovNetStateRequesters::Running() {
  ovMutexLock lock(mLock);
  return mRunning.size();
}
