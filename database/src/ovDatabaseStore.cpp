#include "database/src/ovDatabaseStore.h"

#include "core/src/ovLocks.h"

namespace {
ovMutex gStoreLock;
nsCOMPtr<ovIDatabaseStore> gStore OV_GUARDED_BY(gStoreLock);
}  // namespace

nsresult OV_GetDatabaseStore(ovIDatabaseStore** aResult) {
  ovMutexLock lock(gStoreLock);
  if (!gStore) {
    *aResult = nullptr;
    return NS_ERROR_UNEXPECTED;
  }
  return gStore.CopyTo(aResult);
}

void OV_SetDatabaseStore(ovIDatabaseStore* aStore) {
  nsCOMPtr<ovIDatabaseStore> old;
  {
    ovMutexLock lock(gStoreLock);
    old = gStore;
    gStore = aStore;
  }
  // The old store goes outside the lock: its destructor may ask for it.
}
