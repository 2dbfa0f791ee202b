#include "database/src/ovDatabaseStore.h"

#include "core/src/ovLocks.h"
#include "database/src/ovDatabaseGlobals.h"
#include "database/src/ovDatabaseServiceStore.h"

namespace {
ovMutex gStoreLock;
nsCOMPtr<ovIDatabaseStore> gStore OV_GUARDED_BY(gStoreLock);
}  // namespace

nsresult OV_GetDatabaseStore(ovIDatabaseStore** aResult) {
  {
    ovMutexLock lock(gStoreLock);
    if (gStore) return gStore.CopyTo(aResult);
  }
  // Otherwise the open database's service, held for the caller's use.
  ovDatabaseService* service = gDatabaseService;
  if (!service) {
    *aResult = nullptr;
    return NS_ERROR_UNEXPECTED;
  }
  service->GetStore(aResult);
  return NS_OK;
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
