// Hands a caller's NSPR lock to someone else as an object. It remembers
// whether it holds the lock and on which thread, so it only ever releases
// a lock it took, on the thread that took it.
#ifndef OV_CORE_SRC_OVAUTOLOCKWRAPPER_H_
#define OV_CORE_SRC_OVAUTOLOCKWRAPPER_H_

#include <prthread.h>

#include "ovIAutoLockWrapper.h"

class ovAutoLockWrapper final : public ovIAutoLockWrapper {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIAUTOLOCKWRAPPER

  ovAutoLockWrapper() = default;

 private:
  ~ovAutoLockWrapper();

  // Lets go of the held lock: at once on the holder's thread, posted to
  // the holder's event queue from any other.
  nsresult ReleaseHeld();

  PRLock* mLock = nullptr;
  PRThread* mHolder = nullptr;  // set while the wrapper holds mLock
};

#endif  // OV_CORE_SRC_OVAUTOLOCKWRAPPER_H_
