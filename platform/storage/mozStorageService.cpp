/*
 * Opens SQLite database files and hands each out as a mozStorageConnection, which then owns the
 * handle. Until that object exists the handle is closed here on failure, and errors are returned
 * as converted codes only, since there is no connection to record them in.
 */
#include <sqlite3.h>

#include "mozIStorageService.h"
#include "mozStorageConnection.h"
#include "mozStorageErrors.h"
#include "nsCOMPtr.h"
#include "nsIFile.h"
#include "nsIGenericFactory.h"
#include "nsPlatformComponents.h"

#define OV_LOG_MODULE "storage"

namespace {

class mozStorageService final : public mozIStorageService {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_MOZISTORAGESERVICE

 private:
  ~mozStorageService() = default;
};

NS_IMPL_ISUPPORTS(mozStorageService, mozIStorageService)

NS_IMETHODIMP mozStorageService::OpenDatabase(nsIFile* aDatabaseFile, mozIStorageConnection** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  if (!aDatabaseFile) return NS_ERROR_NULL_POINTER;
  nsCString path;
  nsresult rv = aDatabaseFile->GetNativePath(path);
  if (NS_FAILED(rv)) return rv;
  sqlite3* handle = nullptr;
  // A missing file is created. Full mutex mode gives the handle the mutex that mozStorageCallLock
  // takes; without it sqlite3_db_mutex would return null and the lock would hold nothing.
  int result = sqlite3_open_v2(path.get(), &handle,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (result == SQLITE_OK) {
    // Opening is lazy: read the header now so that a file that is no
    // database fails here rather than at its first statement.
    result = sqlite3_exec(handle, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
  }
  if (result != SQLITE_OK) {
    // A failed open can still leave a handle that must be closed; closing null does nothing.
    sqlite3_close_v2(handle);
    return NS_ConvertSQLiteResult(result);
  }
  sqlite3_extended_result_codes(handle, 1);
  NS_ADDREF(*aResult = new mozStorageConnection(handle));
  return NS_OK;
}

}  // namespace

NS_GENERIC_FACTORY_CONSTRUCTOR(mozStorageService)
NS_PLATFORM_COMPONENT(StorageService, "Storage Service", MOZ_STORAGE_SERVICE_CID, MOZ_STORAGE_SERVICE_CONTRACTID,
                      mozStorageServiceConstructor);
