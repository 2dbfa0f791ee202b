// Brings the resource database to this program's schema version: a fresh
// file gets its tables and the version; an older one is backed up, its
// tables are brought in line with the descriptions and its data migrated
// step by step; a newer one is refused. Every phase runs on the database
// thread, which owns the connection; each phase and each version step is
// one transaction together with its user_version and the schema
// information's transaction, so a failure leaves the file as the last
// completed step left it.
#ifndef OV_DATABASE_SRC_OVDATABASEAUTOMATICUPDATER_H_
#define OV_DATABASE_SRC_OVDATABASEAUTOMATICUPDATER_H_

#include "nsISupports.h"
#include "nsString.h"

class ovDatabaseService;

class ovDatabaseAutomaticUpdater {
 public:
  // 0, OV_ERROR_DATABASE_UPDATE_NO_ROLLBACK, OV_ERROR_DATABASE_UPDATE_FAILED
  // or the code of a failing platform call. Not on the database thread.
  static nsresult Update(ovDatabaseService* aService, PRInt32 aStored, PRInt32 aTarget);

  // The phases, on the database thread.
  static nsresult SyncTables(ovDatabaseService* aService);
  static nsresult SetUserVersion(ovDatabaseService* aService, PRInt32 aVersion);
  // Runs aWork between BEGIN IMMEDIATE and COMMIT, with the schema
  // information's transaction beside it; rolls both back on failure.
  template <class Work>
  static nsresult InTransaction(ovDatabaseService* aService, Work&& aWork);
};

#endif  // OV_DATABASE_SRC_OVDATABASEAUTOMATICUPDATER_H_
