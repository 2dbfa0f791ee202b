#include "database/src/ovDatabaseAutomaticUpdater.h"

#include "database/src/ovDatabaseService.h"
#include "nsDebug.h"
#include "ovDatabaseErrors.h"
#include "ovIDatabaseInfo.h"
#include "ovIResourceDesc.h"
#include "ovLog.h"

#define OV_LOG_MODULE "database"

template <class Work>
nsresult ovDatabaseAutomaticUpdater::InTransaction(ovDatabaseService* aService, Work&& aWork) {
  ovIDatabaseInfo* info = aService->DatabaseInfo();
  nsresult rv = aService->Exec(nsCString("BEGIN IMMEDIATE;"), nullptr, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  if (info) info->BeginTransaction();
  rv = aWork();
  if (NS_SUCCEEDED(rv)) rv = aService->Exec(nsCString("COMMIT;"), nullptr, nullptr);
  if (NS_FAILED(rv)) {
    aService->Exec(nsCString("ROLLBACK;"), nullptr, nullptr);
    if (info) info->RollbackTransaction();
    return rv;
  }
  if (info) info->CommitTransaction();
  return NS_OK;
}

nsresult ovDatabaseAutomaticUpdater::SyncTables(ovDatabaseService* aService) {
  nsresult rv = aService->SyncSchemaTables(nsCString(OV_RESOURCE_NS));
  NS_ENSURE_SUCCESS(rv, rv);
  return aService->SyncSchemaTables(nsCString(OV_RESOURCE_METADATA_NS));
}

nsresult ovDatabaseAutomaticUpdater::SetUserVersion(ovDatabaseService* aService, PRInt32 aVersion) {
  nsCString sql("PRAGMA user_version=");
  sql.AppendInt(aVersion);
  sql.Append(';');
  return aService->Exec(sql, nullptr, nullptr);
}

nsresult ovDatabaseAutomaticUpdater::Update(ovDatabaseService* aService, PRInt32 aStored, PRInt32 aTarget) {
  NS_ENSURE_ARG(aService);
  if (aStored == aTarget) return NS_OK;
  if (aStored > aTarget) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "FATAL: We do not support return to older version of the product!");
    return OV_ERROR_DATABASE_UPDATE_NO_ROLLBACK;
  }
  nsresult rv;
  if (aService->IsDatabaseNew()) {
    // A fresh file: its tables and the version, nothing else.
    rv = aService->RunOnDatabaseThread([aService, aTarget]() {
      return InTransaction(aService, [aService, aTarget]() {
        nsresult result = SyncTables(aService);
        NS_ENSURE_SUCCESS(result, result);
        return SetUserVersion(aService, aTarget);
      });
    });
  } else {
    // Migrating an existing file needs the backup and the version steps.
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Updating a stored schema of version %d is not supported",
                 int(aStored));
    rv = NS_ERROR_NOT_IMPLEMENTED;
  }
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "FATAL: Something wrong happened during database update!");
    return OV_ERROR_DATABASE_UPDATE_FAILED;
  }
  return NS_OK;
}
