// The entry of every locked synchronizer operation: the root must be there
// and have a lock; the lock is then held to the end of the scope.
#ifndef OV_CORE_SRC_OVSYNCHRONIZERGUARD_H_
#define OV_CORE_SRC_OVSYNCHRONIZERGUARD_H_

#include "ovLocks.h"
#include "ovLog.h"

#define OV_SYNCHRONIZER_ENTER(_missingRoot)                                                     \
  NS_ENSURE_TRUE(mRoot, _missingRoot);                                                          \
  if (!mRoot->mLock) {                                                                          \
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Assertion failed: mRoot->mLock, lock is null");  \
    return NS_ERROR_NOT_INITIALIZED;                                                            \
  }                                                                                             \
  ovAutoPRLock _syncLock(mRoot->mLock)

#endif  // OV_CORE_SRC_OVSYNCHRONIZERGUARD_H_
