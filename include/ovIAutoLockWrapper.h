// Hands a caller's NSPR lock to someone else as an object,
// `@ovelandi/auto-lock-wrapper;1`: SetLock, Lock, hand the wrapper over;
// its holder keeps the lock until it drops the last reference. The lock
// is not owned: the wrapper never destroys it.
//
// The wrapper only ever releases a lock it took itself, on the thread that
// took it: Unlock on another thread, or of a lock it does not hold,
// answers NS_ERROR_FAILURE; Lock while it holds the lock answers
// NS_ERROR_FAILURE (the lock is not re-entrant). A wrapper dropped on
// another thread than the holder's posts the release to the holder's
// event queue. Lock and Unlock without a lock answer
// NS_ERROR_NOT_INITIALIZED; GetLock without one NS_ERROR_NOT_AVAILABLE.
// One thread at a time.
#ifndef OV_INCLUDE_OVIAUTOLOCKWRAPPER_H_
#define OV_INCLUDE_OVIAUTOLOCKWRAPPER_H_

#include "nsPRUnichar.h"  // before NSPR, which has a PRUnichar of its own

#include <prlock.h>

#include "nsISupports.h"

#define OV_AUTOLOCKWRAPPER_CONTRACTID "@ovelandi/auto-lock-wrapper;1"

#define OV_IAUTOLOCKWRAPPER_IID \
  { 0x36aaebce, 0x5f45, 0x4d96, { 0xbf, 0xc2, 0xb5, 0x7d, 0x38, 0xfd, 0xdc, 0xf7 } }

class ovIAutoLockWrapper : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IAUTOLOCKWRAPPER_IID)

  NS_IMETHOD GetLock(PRLock** aLock) = 0;
  // Releases the lock held before, if any; NS_ERROR_FAILURE when that one
  // is held on another thread.
  NS_IMETHOD SetLock(PRLock* aLock) = 0;
  NS_IMETHOD Lock() = 0;
  NS_IMETHOD Unlock() = 0;
};

#define OV_DECL_OVIAUTOLOCKWRAPPER                 \
  NS_IMETHOD GetLock(PRLock** aLock) override;     \
  NS_IMETHOD SetLock(PRLock* aLock) override;      \
  NS_IMETHOD Lock() override;                      \
  NS_IMETHOD Unlock() override;

#endif  // OV_INCLUDE_OVIAUTOLOCKWRAPPER_H_
