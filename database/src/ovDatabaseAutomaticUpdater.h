// Brings the resource database to this program's schema version (see
// ovDatabaseService::CheckSchemaVersion): a fresh file gets its tables and
// the version; an older one is backed up, its tables are brought in line
// with the descriptions and its data migrated step by step, under the
// update splash screen and the process runner; a newer one is refused.
//
// Every phase runs on the database thread, which owns the connection. The
// table phase is one transaction, each version step another together with
// its user_version, each beside the schema information's transaction; the
// copies of rebuilt tables are dropped together with the final version. So
// a failure (or a killed process) leaves the file as the last completed
// step left it, and the next start goes on from there. A run that does not
// complete leaves the backup of the last complete state in place.
#ifndef OV_DATABASE_SRC_OVDATABASEAUTOMATICUPDATER_H_
#define OV_DATABASE_SRC_OVDATABASEAUTOMATICUPDATER_H_

#include <cstddef>
#include <vector>

#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIBackgroundProcess.h"

class nsIEventQueue;
class ovDatabaseService;
class ovIBackgroundProcessRunner;
class ovISplashScreen;

// The owner text that versions before 610 wrote into Peer resources.
#define OV_DATABASE_PLACEHOLDER_OWNER "anonymous"

// The length of the owner's local id at the start of a global resource id
// (the SQL function get_owner_id), 0 when there is none.
size_t ovDatabaseOwnerIdLength(const char* aId, size_t aLength);

class ovDatabaseAutomaticUpdater final : public ovIBackgroundProcess {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIBACKGROUNDPROCESS

  // 0, OV_ERROR_DATABASE_UPDATE_NO_ROLLBACK, OV_ERROR_DATABASE_UPDATE_FAILED
  // or the code of a failing platform call. On the thread that opened the
  // database (the user-interface thread), never on the database thread.
  static nsresult Update(ovDatabaseService* aService, PRInt32 aStored, PRInt32 aTarget);

  // The version steps that run from aStored to aTarget, in order.
  static std::vector<PRInt32> StepsBetween(PRInt32 aStored, PRInt32 aTarget);

 private:
  ovDatabaseAutomaticUpdater(ovDatabaseService* aService, PRInt32 aStored, PRInt32 aTarget,
                             ovIBackgroundProcessRunner* aRunner, ovISplashScreen* aSplash, nsIEventQueue* aUiQueue);
  ~ovDatabaseAutomaticUpdater() override;

  nsresult RunPhase(int aPhase);
  nsresult BackUp();
  nsresult RunStep(PRInt32 aStep);
  void PostText(const char* aKey);
  void RestoreSeverity();

  nsRefPtr<ovDatabaseService> mService;
  PRInt32 mStored;
  PRInt32 mTarget;
  nsCOMPtr<ovIBackgroundProcessRunner> mRunner;
  nsCOMPtr<ovISplashScreen> mSplash;
  nsCOMPtr<nsIEventQueue> mUiQueue;
  int mPhase = 0;
  PRUint32 mSavedSeverity = 0;
  bool mSeverityChanged = false;
};

#endif  // OV_DATABASE_SRC_OVDATABASEAUTOMATICUPDATER_H_
