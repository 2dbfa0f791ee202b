/*
 * Owns one NSPR lock from construction to destruction and lends it out through GetLock.
 */
#include "ovStreamLock.h"

#define OV_LOG_MODULE "datacache"

NS_IMPL_THREADSAFE_ISUPPORTS1(ovStreamLock, ovIAutoLockWrapper)

ovStreamLock::ovStreamLock() : mLock(PR_NewLock()) {}

ovStreamLock::~ovStreamLock() {
  if (mLock) PR_DestroyLock(mLock);
}

NS_IMETHODIMP ovStreamLock::GetLock(PRLock** aLock) {
  NS_ENSURE_ARG_POINTER(aLock);
  *aLock = mLock;
  // When PR_NewLock failed, the caller gets a null lock together with the error code.
  return mLock ? NS_OK : NS_ERROR_NOT_AVAILABLE;
}

NS_IMETHODIMP ovStreamLock::SetLock(PRLock*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovStreamLock::Lock() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovStreamLock::Unlock() { return NS_ERROR_NOT_IMPLEMENTED; }
