// A lock that streams share, owned by the object handed to their opener
// and roots (ovIAutoLockWrapper: GetLock answers it; SetLock, Lock and
// Unlock answer NS_ERROR_NOT_IMPLEMENTED). Streams a client still holds
// keep it alive through their reference, so the lock never goes before
// them, whatever becomes of the cache that made it. Any thread.
#ifndef OV_FILE_SRC_OVSTREAMLOCK_H_
#define OV_FILE_SRC_OVSTREAMLOCK_H_

#include "nsPRUnichar.h"  // before NSPR, which has a PRUnichar of its own

#include <prlock.h>

#include "ovIAutoLockWrapper.h"

class ovStreamLock final : public ovIAutoLockWrapper {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIAUTOLOCKWRAPPER

  ovStreamLock();

 private:
  ~ovStreamLock();
  PRLock* const mLock;
};

#endif  // OV_FILE_SRC_OVSTREAMLOCK_H_
