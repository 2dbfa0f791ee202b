// Scoped holding of an NSPR lock, for the core utilities' own locks.
#ifndef OV_CORE_SRC_OVAUTOPRLOCK_H_
#define OV_CORE_SRC_OVAUTOPRLOCK_H_

#include <prlock.h>

class ovAutoPRLock {
 public:
  explicit ovAutoPRLock(PRLock* aLock) : mLock(aLock) { PR_Lock(mLock); }
  ~ovAutoPRLock() {
    if (mLock) PR_Unlock(mLock);
  }
  // Lets go before the end of the scope (only once).
  void Unlock() {
    PR_Unlock(mLock);
    mLock = nullptr;
  }
  ovAutoPRLock(const ovAutoPRLock&) = delete;
  ovAutoPRLock& operator=(const ovAutoPRLock&) = delete;

 private:
  PRLock* mLock;
};

#endif  // OV_CORE_SRC_OVAUTOPRLOCK_H_
