/*
 * Brings a database file from its stored version to a target version. Update settles equal, newer
 * and brand-new databases itself; otherwise it hands an updater object to a background runner and
 * shows a splash window, whose result becomes the outcome. ProcessLoop takes the updater through
 * backup, table synchronisation, upgrade steps and the dropping of temporary copies. SQL runs on
 * the database thread inside transactions, while texts and the final result reach the splash as
 * events on the user-interface queue. Each upgrade step commits together with its version number,
 * so user_version records how far the upgrade got.
 */
#include "database/src/ovDatabaseAutomaticUpdater.h"

#include <glob.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "database/src/ovDatabaseService.h"
#include "database/src/ovSqlGenerator.h"
#include "mozIStorageConnection.h"
#include "nsAtomicFile.h"
#include "nsComponentManagerUtils.h"
#include "nsDebug.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsIFile.h"
#include "nsILocalFile.h"
#include "nsIStringBundle.h"
#include "nsServiceManagerUtils.h"
#include "ovDatabaseErrors.h"
#include "ovIBackgroundProcessRunner.h"
#include "ovIDatabaseInfo.h"
#include "ovIDatabaseTableInfo.h"
#include "ovIDateTime.h"
#include "ovILoggingService.h"
#include "ovIResourceDesc.h"
#include "ovISplashScreen.h"
#include "nsIZipEntry.h"
#include "ovIZipWriter.h"
#include "ovLog.h"
#include "ovModuleServices.h"

#define OV_LOG_MODULE "database"

namespace {

const char kUpdateWindow[] = "chrome://ovelandi/content/database/ovDatabaseUpdate.xul";
// Versions that change data, in ascending order, which is the order they run in. Each entry needs
// a case in RunStep, whose default fails the update.
const PRInt32 kSteps[] = {546, 547, 601, 602, 603, 604, 606, 608, 609, 610, 614, 615, 650, 651};
// ProcessLoop raises mPhase before it calls RunPhase, so these are the values RunPhase sees; the
// loop ends once mPhase equals kPhaseDone.
constexpr int kPhaseBackup = 1, kPhaseTables = 2, kPhaseUpgrade = 3, kPhaseDrop = 4, kPhaseDone = 5;

// The updater's statements, one by one on the database thread.
nsresult RunUpdateSql(ovDatabaseService* aService, const nsACString& aSql, const ovSqlParameters* aParams = nullptr) {
  // No result rows are wanted, so the last argument is null. The log shows the statement with its
  // placeholders, not the bound values.
  nsresult rv = aService->Exec(aSql, aParams, nullptr);
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "SQL execution failed during database update: %s",
                 nsCString(aSql).get());
    return rv;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Database updated with SQL: %s", nsCString(aSql).get());
  return NS_OK;
}

nsresult RunUpdateSql(ovDatabaseService* aService, const std::string& aSql) {
  return RunUpdateSql(aService, nsCString(aSql.c_str()));
}

nsresult SetUserVersion(ovDatabaseService* aService, PRInt32 aVersion) {
  return RunUpdateSql(aService, "PRAGMA user_version=" + std::to_string(aVersion) + ";");
}

nsresult SyncTables(ovDatabaseService* aService) {
  nsresult rv = aService->SyncSchemaTables(nsCString(OV_RESOURCE_NS));
  NS_ENSURE_SUCCESS(rv, rv);
  return aService->SyncSchemaTables(nsCString(OV_RESOURCE_METADATA_NS));
}

// aWork between BEGIN IMMEDIATE and COMMIT, beside the schema
// information's transaction; both roll back on failure.
template <class Work>
nsresult InTransaction(ovDatabaseService* aService, Work&& aWork) {
  // BEGIN IMMEDIATE takes the write lock at once, so a competing writer shows up here and not
  // halfway through aWork. The schema information starts its transaction after that has succeeded,
  // so a failed BEGIN leaves nothing to undo.
  ovIDatabaseInfo* info = aService->DatabaseInfo();
  nsresult rv = aService->Exec(nsCString("BEGIN IMMEDIATE;"), nullptr, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  if (info) info->BeginTransaction();
  rv = aWork();
  // A failed COMMIT is handled like failed work and rolled back too.
  if (NS_SUCCEEDED(rv)) rv = aService->Exec(nsCString("COMMIT;"), nullptr, nullptr);
  if (NS_FAILED(rv)) {
    // The result of ROLLBACK is dropped so that the caller gets the error that caused it.
    aService->Exec(nsCString("ROLLBACK;"), nullptr, nullptr);
    if (info) info->RollbackTransaction();
    return rv;
  }
  if (info) info->CommitTransaction();
  return NS_OK;
}

// A false answer covers both a missing table and a failed lookup; a caller that must tell them
// apart passes aResult and looks at the code.
bool HasTable(ovDatabaseService* aService, const char* aName, nsresult* aResult = nullptr) {
  nsCOMPtr<ovIDatabaseTableInfo> table;
  nsresult rv = aService->DatabaseInfo()->GetTable(nsCString(aName), getter_AddRefs(table));
  if (aResult) *aResult = rv;
  return NS_SUCCEEDED(rv);
}

// SQL function behind step 547: "ovelandi:abc:1" gives "ovelandi:abc". NULL, or an id without a
// later colon, gives an empty string and not NULL.
void GetOwnerId(sqlite3_context* aContext, int aCount, sqlite3_value** aValues) {
  const unsigned char* text = aCount == 1 ? sqlite3_value_text(aValues[0]) : nullptr;
  // Read after the text, because fetching the text may convert the value and the byte count must
  // belong to the converted form.
  const int length = text ? sqlite3_value_bytes(aValues[0]) : 0;
  const size_t owner = ovDatabaseOwnerIdLength(reinterpret_cast<const char*>(text), size_t(length));
  // SQLITE_TRANSIENT makes SQLite copy the bytes, since the argument's buffer does not outlive the
  // call.
  sqlite3_result_text(aContext, owner ? reinterpret_cast<const char*>(text) : "", int(owner), SQLITE_TRANSIENT);
}

// Keeps one row for each (ResourceId, Value) pair: (a,1), (a,1), (a,2) becomes (a,1), (a,2). The
// table is emptied and refilled, not recreated, so its definition and indexes stay. The refill
// uses SELECT *, so the table must have exactly these two columns in this order. The caller's
// transaction covers the moment when the table is empty.
nsresult DeDuplicate(ovDatabaseService* aService, const std::string& aTable) {
  const std::string statements[] = {
      "CREATE TABLE " + aTable + "_TMP" + " (ResourceId TEXT, Value TEXT)",
      "INSERT INTO " + aTable + "_TMP" + " SELECT DISTINCT ResourceId, Value FROM " + aTable,
      "DELETE FROM " + aTable,
      "INSERT INTO " + aTable + " SELECT * FROM " + aTable + "_TMP",
      "DROP TABLE " + aTable + "_TMP"};
  for (const std::string& sql : statements) {
    nsresult rv = RunUpdateSql(aService, sql);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// Posted to the user-interface queue: a text, or the result and closing.
struct SplashEvent {
  // Must stay the first member: the handlers cast the PLEvent pointer straight back to
  // SplashEvent.
  PLEvent event;
  // The event's own reference keeps the splash alive until the event is handled or destroyed.
  nsCOMPtr<ovISplashScreen> splash;
  nsCString text;
  nsresult result = NS_OK;
  bool close = false;
};

// Runs on the user-interface thread. Failures are logged and not passed on, because nobody waits
// for the answer of a posted event.
void* HandleSplashEvent(PLEvent* aEvent) {
  auto* e = reinterpret_cast<SplashEvent*>(aEvent);
  if (!e->close) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Handling splash screen SetText(\"%s\")", e->text.get());
    if (NS_FAILED(e->splash->SetText(e->text)))
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Could not set text of the splash screen");
    return nullptr;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Handling splash screen SetResult(0x%08x) and Close()",
              unsigned(e->result));
  // Set before Close, because Update asks the splash for the result as soon as Open has returned.
  if (NS_FAILED(e->splash->SetResult(e->result)))
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Could not set result of the splash screen");
  if (NS_FAILED(e->splash->Close()))
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Could not close the update database splash screen");
  return nullptr;
}

// The queue calls this after handling an event. The cast matters: deleting through the full type
// releases the splash reference and the text.
void DestroySplashEvent(PLEvent* aEvent) { delete reinterpret_cast<SplashEvent*>(aEvent); }

}  // namespace

size_t ovDatabaseOwnerIdLength(const char* aId, size_t aLength) {
  // "ovelandi:" + peer + ":" ...: the text before the ":" found from the
  // eleventh character on.
  if (!aId || aLength < 10) return 0;
  // In "ovelandi:abc:1" the first colon is at index 8 and the peer starts at 9. Looking from index
  // 10 passes over that first colon and leaves the peer at least one character; the colon at 12 is
  // found, so the length is 12. "ovelandi:abc" has no later colon and gives 0.
  for (size_t i = 10; i < aLength; ++i)
    if (aId[i] == ':') return i;
  return 0;
}

NS_IMPL_ISUPPORTS(ovDatabaseAutomaticUpdater, ovIBackgroundProcess)

ovDatabaseAutomaticUpdater::ovDatabaseAutomaticUpdater(ovDatabaseService* aService, PRInt32 aStored, PRInt32 aTarget,
                                                       ovIBackgroundProcessRunner* aRunner, ovISplashScreen* aSplash,
                                                       nsIEventQueue* aUiQueue)
    : mService(aService), mStored(aStored), mTarget(aTarget), mRunner(aRunner), mSplash(aSplash), mUiQueue(aUiQueue) {}

ovDatabaseAutomaticUpdater::~ovDatabaseAutomaticUpdater() = default;

// Picks the steps above aStored up to and including aTarget. From 608 to 650 that is 609, 610,
// 614, 615 and 650; the stored version's own step is not repeated.
std::vector<PRInt32> ovDatabaseAutomaticUpdater::StepsBetween(PRInt32 aStored, PRInt32 aTarget) {
  std::vector<PRInt32> steps;
  for (PRInt32 step : kSteps) {
    if (!(aStored < step && step <= aTarget)) continue;
    // Step 609 is left out of runs that start at 600 or below: from 547 to 610 the list is 601,
    // 602, 603, 604, 606, 608, 610.
    if (step == 609 && aStored <= 600) continue;
    steps.push_back(step);
  }
  return steps;
}

// Returns NS_OK for equal versions without touching the file, and refuses a stored version above
// the target. Errors while setting up the splash or the runner are returned as they are; a failure
// of the update itself becomes OV_ERROR_DATABASE_UPDATE_FAILED.
nsresult ovDatabaseAutomaticUpdater::Update(ovDatabaseService* aService, PRInt32 aStored, PRInt32 aTarget) {
  NS_ENSURE_NO_OBJECT;
  NS_ENSURE_ARG(aService);
  if (aStored == aTarget) return NS_OK;
  if (aStored > aTarget) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "FATAL: We do not support return to older version of the product!");
    return OV_ERROR_DATABASE_UPDATE_NO_ROLLBACK;
  }
  nsresult rv;
  nsresult result;
  if (aService->IsDatabaseNew()) {
    // A fresh file: its tables and the version, nothing else.
    result = aService->RunOnDatabaseThread([aService, aTarget]() {
      // Tables and version share one transaction, so a failed creation cannot leave a version
      // number without its tables. No step is run, because there are no old rows to convert.
      return InTransaction(aService, [aService, aTarget]() {
        nsresult step = SyncTables(aService);
        if (NS_FAILED(step)) return step;
        return SetUserVersion(aService, aTarget);
      });
    });
  } else {
    nsCOMPtr<ovISplashScreen> splash = do_CreateInstance(OV_SPLASHSCREEN_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsIEventQueue> uiQueue;
    // The splash is driven through this queue, because the updater's phases are run by the
    // background runner.
    rv = queues->GetThreadEventQueue(NS_UI_THREAD, getter_AddRefs(uiQueue));
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE(uiQueue, NS_ERROR_NOT_AVAILABLE);
    nsCOMPtr<ovIBackgroundProcessRunner> runner = do_CreateInstance(OV_BACKGROUNDPROCESSRUNNER_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIBackgroundProcess> updater =
        new ovDatabaseAutomaticUpdater(aService, aStored, aTarget, runner, splash, uiQueue);
    // Must come before Open: Update does not start the runner itself but passes it to the splash,
    // so the runner has to have its process by then.
    rv = runner->SetProcess(updater, PR_FALSE);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = splash->Open(nsCString(kUpdateWindow), runner);
    NS_ENSURE_SUCCESS(rv, rv);
    // Two results are in play: rv says whether the splash could be asked, result says how the
    // update ended, as posted by ProcessFinish.
    rv = splash->GetResult(&result);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (NS_FAILED(result)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "FATAL: Something wrong happened during database update!");
    return OV_ERROR_DATABASE_UPDATE_FAILED;
  }
  return NS_OK;
}

// Shows the localized text for aKey, or the key itself when there is no bundle or no translation,
// so a missing string does not stop the update.
void ovDatabaseAutomaticUpdater::PostText(const char* aKey) {
  nsCString text(aKey);
  if (nsIStringBundle* bundle = OV_GetDatabaseBundle()) {
    PRUnichar* localized = nullptr;
    if (NS_SUCCEEDED(bundle->GetStringFromName(NS_ConvertUTF8toUTF16(text).get(), &localized)) && localized) {
      nsString wide;
      // Adopt takes over the buffer that GetStringFromName allocated, so it is freed together with
      // wide.
      wide.Adopt(localized);
      text = NS_ConvertUTF16toUTF8(wide);
    }
  }
  auto* e = new SplashEvent;
  e->splash = mSplash;
  e->text = text;
  PL_InitEvent(&e->event, this, HandleSplashEvent, DestroySplashEvent);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Posting splash screen SetText(\"%s\")", text.get());
  // A queue that refuses the event does not destroy it, so it is deleted here. The lost text is
  // tolerated.
  if (NS_FAILED(mUiQueue->PostEvent(&e->event))) delete e;
}

// Minus one with a success code: the process has no total to report.
NS_IMETHODIMP ovDatabaseAutomaticUpdater::GetProgress(PRInt64* aTotal) {
  NS_ENSURE_ARG_POINTER(aTotal);
  *aTotal = -1;
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseAutomaticUpdater::ProcessInit() {
  // The update is logged in detail; the table phase restores the level.
  nsCOMPtr<ovILoggingService> logging = do_GetService(OV_LOGGINGSERVICE_CONTRACTID);
  // The flag is set once the old level is known, so RestoreSeverity cannot write back a value that
  // was not read. Without a logging service the update goes on at the current level.
  if (logging && NS_SUCCEEDED(logging->GetOutputSeverity(&mSavedSeverity))) {
    mSeverityChanged = true;
    logging->SetOutputSeverity(OV_LOG_BONE);
  }
  return NS_OK;
}

// Called after the table phase and again from ProcessFinish, which covers a run that failed during
// the backup. Clearing the flag first makes the second call do nothing, so a level set in between
// is kept.
void ovDatabaseAutomaticUpdater::RestoreSeverity() {
  if (!mSeverityChanged) return;
  mSeverityChanged = false;
  nsCOMPtr<ovILoggingService> logging = do_GetService(OV_LOGGINGSERVICE_CONTRACTID);
  if (logging) logging->SetOutputSeverity(mSavedSeverity);
}

NS_IMETHODIMP ovDatabaseAutomaticUpdater::GetLoopCondition(PRBool* aContinue) {
  NS_ENSURE_ARG_POINTER(aContinue);
  *aContinue = mPhase != kPhaseDone;
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseAutomaticUpdater::ProcessLoop(nsISupports** aItem) {
  if (aItem) *aItem = nullptr;
  // Raised before the phase runs. The calls see 1, 2 and 3; phase 3 goes on into 4 by itself, and
  // one last call raises 4 to 5, which does no work and ends the loop.
  ++mPhase;
  nsresult rv = RunPhase(mPhase);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Posts the outcome to the same queue as the texts, so the splash closes after the texts posted
// earlier. A failed post is returned to the runner, since the splash then gets neither the result
// nor the closing.
NS_IMETHODIMP ovDatabaseAutomaticUpdater::ProcessFinish(nsresult aCondition, nsISupports** aItem) {
  if (aItem) *aItem = nullptr;
  RestoreSeverity();
  auto* e = new SplashEvent;
  e->splash = mSplash;
  e->result = aCondition;
  e->close = true;
  PL_InitEvent(&e->event, this, HandleSplashEvent, DestroySplashEvent);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Posting splash screen SetResult(0x%08x) and Close()",
              unsigned(aCondition));
  nsresult rv = mUiQueue->PostEvent(&e->event);
  if (NS_FAILED(rv)) delete e;
  return rv;
}

// Runs one phase; its return value is that of the work done on the database thread, so a failed
// phase ends the loop through ProcessLoop. The phases before the dropping leave the marker file in
// place when they fail.
nsresult ovDatabaseAutomaticUpdater::RunPhase(int aPhase) {
  ovDatabaseService* service = mService;
  switch (aPhase) {
    case kPhaseBackup:
      PostText("DATABASE_UPDATE_BACKINGUP");
      return service->RunOnDatabaseThread([this]() { return BackUp(); });
    case kPhaseTables: {
      PostText("DATABASE_UPDATE_TABLES");
      nsresult rv = service->RunOnDatabaseThread([service]() {
        // Committed before the upgrade steps start, so they find the current tables. The version
        // is not touched here: the data is still in its old form.
        return InTransaction(service, [service]() { return SyncTables(service); });
      });
      // Done before rv is returned, so the level comes back after a failed synchronisation as
      // well.
      RestoreSeverity();
      return rv;
    }
    case kPhaseUpgrade: {
      PostText("DATABASE_UPDATE_UPGRADING");
      // Each step has its own transaction. From 608 to 610, step 609 commits with user_version
      // 609; if 610 then fails, its changes are rolled back and the file stays at 609.
      for (PRInt32 step : StepsBetween(mStored, mTarget)) {
        nsresult rv = service->RunOnDatabaseThread([this, service, step]() {
          return InTransaction(service, [this, service, step]() {
            nsresult result = RunStep(step);
            if (NS_FAILED(result)) return result;
            return SetUserVersion(service, step);
          });
        });
        NS_ENSURE_SUCCESS(rv, rv);
      }
      // The dropping follows at once.
      ++mPhase;
      [[fallthrough]];
    }
    case kPhaseDrop: {
      PostText("DATABASE_UPDATE_DROPPING");
      const PRInt32 target = mTarget;
      nsresult rv = service->RunOnDatabaseThread([service, target]() {
        return InTransaction(service, [service, target]() {
          // The copies go only now, with the version that says the run
          // is complete.
          std::vector<nsCString> names;
          // GLOB takes the underscore literally, where LIKE would let it match any character. The
          // names are collected before the first DROP, because SQLite refuses to drop a table
          // while a SELECT is still open.
          nsresult result = service->SelectColumn(
              nsCString("SELECT name FROM sqlite_master WHERE type='table' AND name GLOB 'OVTMP_*';"), names);
          if (NS_FAILED(result)) return result;
          for (const nsCString& name : names) {
            // A table name cannot be bound as a parameter, so it is spliced into the statement; a
            // name that is not a plain identifier is passed over and its table stays.
            if (!ovSqlIsIdentifier(name)) continue;
            result = RunUpdateSql(service, "DROP TABLE " + std::string(name.get()) + ";");
            if (NS_FAILED(result)) return result;
          }
          // Needed even after the last step: with a target of 620 the steps end by writing 615,
          // and this writes 620.
          return SetUserVersion(service, target);
        });
      });
      NS_ENSURE_SUCCESS(rv, rv);
      // The run is complete: the next failed one keeps this state's backup.
      nsCOMPtr<nsIFile> file;
      // Reached after the commit. If the path cannot be read, the marker stays and the update
      // still succeeds; the next BackUp would then keep the existing archive.
      if (NS_SUCCEEDED(service->GetDbFile(getter_AddRefs(file)))) {
        nsCString path;
        file->GetNativePath(path);
        unlink((std::string(path.get()) + ".updating").c_str());
      }
      // Leaves mPhase one short of kPhaseDone, so the next ProcessLoop call reaches the default
      // case and the loop condition turns false.
      mPhase = kPhaseDrop;
      return NS_OK;
    }
    default:
      return NS_OK;
  }
}

// Packs the database file into a zip beside it, under the database's name plus ".zip", before the
// first table changes. The archive is written under a ".part" name and renamed when complete, so a
// failure on the way leaves the previous archive in place. An ".updating" marker then records that
// changes may begin; RunPhase removes it after a complete run.
nsresult ovDatabaseAutomaticUpdater::BackUp() {
  nsCOMPtr<nsIFile> file;
  nsresult rv = mService->GetDbFile(getter_AddRefs(file));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString path, leaf;
  rv = file->GetNativePath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = file->GetNativeLeafName(leaf);
  NS_ENSURE_SUCCESS(rv, rv);
  const std::string marker = std::string(path.get()) + ".updating";
  // A run that did not complete changed the file already: the backup of
  // the state before it stays.
  if (access(marker.c_str(), F_OK) == 0) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "An earlier update did not complete; its backup is kept");
    return NS_OK;
  }
  const std::string archive = std::string(path.get()) + ".zip";
  const std::string partial = archive + ".part";
  // A partial archive from an interrupted run is of no use; a missing file is no error here.
  unlink(partial.c_str());
  // What the zip writer of a killed update left beside it.
  glob_t left {};
  if (glob((partial + ".tmp-*").c_str(), GLOB_NOSORT | GLOB_NOESCAPE, nullptr, &left) == 0)
    for (size_t k = 0; k < left.gl_pathc; ++k) unlink(left.gl_pathv[k]);
  // The structure starts out zeroed, so it can be freed whether or not the pattern matched.
  globfree(&left);
  nsCOMPtr<nsILocalFile> target;
  rv = NS_NewNativeLocalFile(nsCString(partial.c_str()), PR_TRUE, getter_AddRefs(target));
  NS_ENSURE_SUCCESS(rv, rv);
  {
    nsCOMPtr<ovIZipWriter> writer = do_CreateInstance(OV_ZIPWRITER_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = writer->Open(target, 0x02 | 0x08);  // PR_WRONLY | PR_CREATE_FILE
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsIZipEntry> entry;
    // The entry is named by the leaf name, so the archive carries no directory path.
    rv = writer->AddFileEntry(leaf, file, 1, getter_AddRefs(entry));
    // Close is part of writing the archive, so its failure discards the partial file just as a
    // failed entry does.
    if (NS_SUCCEEDED(rv)) rv = writer->Close();
    if (NS_FAILED(rv)) {
      unlink(partial.c_str());
      return rv;
    }
  }
  // The archive holds a full copy of the database, so access is limited to the owner.
  chmod(partial.c_str(), 0600);
  // The new archive is whole on the disk before it replaces the last good
  // one, and the replacement and the marker are before any table changes.
  rv = NS_SyncFile(partial);
  if (NS_SUCCEEDED(rv)) rv = NS_SyncParentDirectory(partial);
  if (NS_FAILED(rv)) {
    unlink(partial.c_str());
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // Both names are in one directory, so the rename replaces the old archive in a single step: a
  // reader finds either the old or the new one.
  NS_ENSURE_TRUE_LOGGED(rename(partial.c_str(), archive.c_str()) == 0, "backup", NS_ERROR_FILE_ACCESS_DENIED);
  // An empty file is enough, since BackUp tests whether it exists. It is created after the rename:
  // a crash between the two makes the next run take a new backup of a file that has not changed
  // yet.
  FILE* mark = fopen(marker.c_str(), "w");
  NS_ENSURE_TRUE_LOGGED(mark, "marker", NS_ERROR_FILE_ACCESS_DENIED);
  fclose(mark);
  // The archive and the marker share a directory, so one sync covers both names.
  rv = NS_SyncParentDirectory(archive);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Converts the data for one version. The caller wraps it in a transaction with the version number,
// so a failure halfway undoes the whole step and statements need not clean up after themselves.
nsresult ovDatabaseAutomaticUpdater::RunStep(PRInt32 aStep) {
  ovDatabaseService* s = mService;
  nsresult rv = NS_OK;
  // All calls share rv: after a failed statement the remaining ones are skipped and the first
  // error is what the step returns.
  auto run = [&](const std::string& aSql) {
    if (NS_SUCCEEDED(rv)) rv = RunUpdateSql(s, aSql);
  };
  switch (aStep) {
    case 546:
      // Removes attached items that are also reached through an attached list. If set A holds list
      // L and song S, and L contains S, the row for S goes and the row for L stays.
      run("DELETE FROM _Attachments_Item         WHERE EXISTS         (             SELECT '*'             FROM _Attachments_Item AI1 INNER JOIN _List_Item ON AI1.Value = _List_Item.Value             WHERE AI1.Value = _Attachments_Item.Value             AND EXISTS             (               SELECT '*'               FROM _Attachments_Item AI2               WHERE AI2.Value = _List_Item.ResourceId               AND AI2.ResourceId = AI1.ResourceId             )         );");
      // The deletes follow the chain of references, each relying on the one before: items without
      // a resource, sets without items, messages without a set, then the messages' metadata and
      // resource rows, and last the metadata left without a resource.
      run("DELETE FROM _Attachments_Item       WHERE NOT EXISTS( SELECT '*' FROM _Resource WHERE _Attachments_Item.Value = _Resource.Id);");
      run("DELETE FROM _Attachments       WHERE NOT EXISTS( SELECT '*' FROM _Attachments_Item WHERE _Attachments.Id = _Attachments_Item.ResourceId);");
      run("DELETE FROM _Message       WHERE NOT EXISTS( SELECT '*' FROM _Attachments WHERE _Message.Id = _Attachments.ParentId);");
      run("DELETE FROM _Message_Metadata       WHERE NOT EXISTS( SELECT '*' FROM _Attachments WHERE _Message_Metadata.Id = _Attachments.ParentId);");
      run("DELETE FROM _Message_Metadata_RemainingPeers       WHERE NOT EXISTS( SELECT '*' FROM _Attachments WHERE _Message_Metadata_RemainingPeers.ResourceId = _Attachments.ParentId);");
      run("DELETE FROM _Message_Metadata_RemainingUris       WHERE NOT EXISTS( SELECT '*' FROM _Attachments WHERE _Message_Metadata_RemainingUris.ResourceId = _Attachments.ParentId);");
      run("DELETE FROM _Resource       WHERE ResourceType='Message' AND NOT EXISTS( SELECT '*' FROM _Message WHERE _Message.Id = _Resource.Id);");
      run("DELETE FROM _Resource_Metadata       WHERE NOT EXISTS ( SELECT '*' FROM _Resource WHERE _Resource.Id = _Resource_Metadata.Id);");
      run("DELETE FROM _Resource_Metadata_Share       WHERE NOT EXISTS ( SELECT '*' FROM _Resource WHERE _Resource.Id = _Resource_Metadata_Share.ResourceId);");
      run("DELETE FROM _Resource_Metadata_SharedBy       WHERE NOT EXISTS ( SELECT '*' FROM _Resource WHERE _Resource.Id = _Resource_Metadata_SharedBy.ResourceId);");
      // Comes last so that deleted messages no longer count. EXISTS yields 1 or 0, so the flag is
      // cleared as well as set: peer row "ovelandi:abc" becomes new if a new message such as
      // "ovelandi:abc:5" exists. The join expects a message and its metadata to share one id,
      // which holds until step 601 adds the suffix.
      run("UPDATE _Resource_Metadata       SET New = EXISTS       (       SELECT '*'       FROM _Message INNER JOIN _Resource_Metadata RMI on _Message.Id = RMI.Id       WHERE _Message.Id LIKE _Resource_Metadata.Id||':%'       AND RMI.New = 1       )       WHERE ResourceType='Peer_Metadata';");
      break;
    case 547: {
      nsCOMPtr<mozIStorageConnection> connection;
      s->GetConnection(getter_AddRefs(connection));
      NS_ENSURE_TRUE_LOGGED(connection, "connection", NS_ERROR_UNEXPECTED);
      // SQLite functions belong to one connection, so it is registered on the service's own
      // connection before the UPDATE below can call it.
      const int result = sqlite3_create_function(connection->GetNativeConnection(), "get_owner_id", 1, SQLITE_ANY,
                                                 nullptr, GetOwnerId, nullptr, nullptr);
      NS_ENSURE_TRUE_LOGGED(result == SQLITE_OK, "sqlite3_create_function", NS_ERROR_FAILURE);
      run("UPDATE _Resource SET OwnerId=get_owner_id(Id);");
      // Both old values become 2048, one of the values that step 650 leaves alone.
      run("UPDATE _File_Metadata SET ReceiveStatus = 2048 WHERE ReceiveStatus = 11;");
      run("UPDATE _File_Metadata SET ReceiveStatus = 2048 WHERE ReceiveStatus = 12;");
      break;
    }
    case 601:
      // The parent is saved before the id changes: "x" becomes id "x#metadata" with parent "x". In
      // the opposite order the parent would be the metadata id. Rows that already carry the suffix
      // are skipped, so it is not added twice.
      run("UPDATE _Resource_Metadata Set ParentId=Id WHERE Id not like '%#metadata';");
      run("UPDATE _Resource_Metadata SET Id=Id||'#metadata' WHERE Id not like '%#metadata';");
      // The type tables get the same suffix, because their rows are joined to _Resource_Metadata
      // by Id.
      for (const char* table : {"_Audio_Metadata", "_ChatEvent_Metadata", "_FileList_Metadata", "_Image_Metadata",
                                "_Message_Metadata", "_Packet_Metadata", "_Peer_Metadata", "_PeerList_Metadata",
                                "_Signature_Metadata", "_Text_Metadata", "_File_Metadata", "_Video_Metadata"})
        run(std::string("UPDATE ") + table + " SET Id=Id||'#metadata' WHERE Id not like '%#metadata';");
      break;
    case 602:
      // ResourceId in these tables names a metadata row, so it has to follow the ids that step 601
      // changed.
      for (const char* table : {"_Resource_Metadata_Share", "_Resource_Metadata_SharedBy", "_Resource_Metadata_ViewedBy",
                                "_Message_Metadata_RemainingPeers", "_Message_Metadata_RemainingUris",
                                "_File_Metadata_DownloadedBy"})
        run(std::string("UPDATE ") + table +
            " SET ResourceId=ResourceId||'#metadata' WHERE ResourceId not like '%#metadata';");
      break;
    case 603:
      for (const char* table : {"_Attachments_Item", "_File_Metadata_DownloadedBy", "_List_Item",
                                "_Message_Metadata_RemainingPeers", "_Message_Metadata_RemainingUris",
                                "_Resource_Metadata_Share", "_Resource_Metadata_SharedBy", "_Resource_Metadata_ViewedBy",
                                "_Source_PeerCommonName", "_Http_Url", "_Torrent_groupElementResourceId"})
        for (const char* suffix : {"__Index", "_Value__Index"})
          run(std::string("DROP INDEX ") + " IF EXISTS " + table + suffix);
      break;
    case 604:
      // The index names differ from those dropped in step 603: _List_Item_ResourceId_Index here,
      // _List_Item__Index there. IF NOT EXISTS lets the step accept an index that is already
      // present.
      run("DROP TABLE IF EXISTS _Message_Metadata_Uri");
      for (const char* table : {"_Attachments_Item", "_File_Metadata_DownloadedBy", "_List_Item",
                                "_Message_Metadata_RemainingPeers", "_Message_Metadata_RemainingUris",
                                "_Resource_Metadata_Share", "_Resource_Metadata_SharedBy", "_Source_PeerCommonName"})
        run(std::string("CREATE INDEX ") + "IF NOT EXISTS " + table + "_ResourceId_Index" + " ON " + table +
            " (ResourceId)");
      run(std::string("CREATE INDEX ") + "IF NOT EXISTS " + "_Attachments_Item_Value_Index" + " ON " +
          "_Attachments_Item" + " (Value)");
      break;
    case 606:
      run("UPDATE _Peer_Metadata SET RelationStatus = 'established' where RelationStatus = 'prearranged'");
      break;
    case 608:
      // A source's parent is a metadata row, so it takes the suffix that step 601 gave to those
      // ids.
      run("UPDATE _Source SET ParentId=ParentId||'#metadata' WHERE ParentId not like '%#metadata';");
      break;
    case 609:
      for (const char* table : {"_List_Item", "_Attachments_Item", "_Resource_Metadata_Share", "_Http_Url",
                                "_Resource_Metadata_SharedBy", "_Source_PeerCommonName",
                                "_Message_Metadata_RemainingUris", "_Message_Metadata_RemainingPeers",
                                "_File_Metadata_DownloadedBy", "_Resource_Metadata_ViewedBy"})
        if (NS_SUCCEEDED(rv)) rv = DeDuplicate(s, table);
      break;
    case 610: {
      // The placeholder is a setting: bound, not spliced.
      ovSqlParameters params(1);
      params[0].value.AssignLiteral(OV_DATABASE_PLACEHOLDER_OWNER);
      rv = RunUpdateSql(s, nsCString("UPDATE _Resource SET OwnerId=NULL WHERE OwnerId=? AND ResourceType='Peer';"),
                        &params);
      break;
    }
    case 614: {
      // One time is taken for the whole step, so the rows repaired by both statements carry the
      // same value.
      nsCOMPtr<ovIDateTime> now = do_CreateInstance(OV_DATETIME_CONTRACTID, &rv);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = now->SetTime(PR_Now());
      NS_ENSURE_SUCCESS(rv, rv);
      ovSqlParameters params(1);
      rv = now->GetISO8601String(params[0].value);
      NS_ENSURE_SUCCESS(rv, rv);
      // An underscore matches one character, so the pattern asks for the shape of a date followed
      // by T: "2007-03-01T10:00:00" is kept, "01.03.2007" is replaced by the current time.
      rv = RunUpdateSql(s, nsCString("UPDATE _Resource SET Created = ? WHERE Created NOT LIKE '____-__-__T%'"), &params);
      NS_ENSURE_SUCCESS(rv, rv);
      // A row without a modification time keeps its NULL or empty value; a malformed one is
      // replaced.
      rv = RunUpdateSql(s,
                        nsCString("UPDATE _Resource SET Modified = ? WHERE Modified IS NOT NULL AND Modified <>'' "
                                  "AND Modified NOT LIKE '____-__-__T%'"),
                        &params);
      break;
    }
    case 615:
      // Packets created before 2007 are first marked by a type of their own, since the deletes
      // find them by it: '2006-11-02T...' gives '2006', which sorts below '2007'. The rows go from
      // the outside in, because _Packet_Metadata is found through _Resource_Metadata, and that
      // through _Packet and _Resource. The resource rows carry the mark and go last.
      run("UPDATE _Resource SET ResourceType='WrongPacket' WHERE ResourceType='Packet' AND substr(Created,1,4) < '2007';\n"
          "DELETE FROM _Packet_Metadata WHERE Id IN (SELECT _Resource_Metadata.Id FROM _Resource_Metadata "
          "INNER JOIN _Resource ON _Resource_Metadata.ParentId = _Resource.Id INNER JOIN _Packet ON _Packet.Id = "
          "_Resource.Id WHERE _Resource.ResourceType='WrongPacket');\n"
          "DELETE FROM _Resource_Metadata WHERE ParentId IN (SELECT _Resource.Id FROM _Resource INNER JOIN _Packet "
          "ON _Packet.Id = _Resource.Id WHERE _Resource.ResourceType='WrongPacket');\n"
          "DELETE FROM _Packet WHERE Id IN (SELECT Id FROM _Resource WHERE ResourceType='WrongPacket');\n"
          "DELETE FROM _Resource WHERE ResourceType='WrongPacket';");
      break;
    case 650: {
      std::string metadata = "_Resource_Metadata";
      nsresult lookup = NS_OK;
      // The temporary copy of the old metadata is preferred; without one the live table is joined
      // instead.
      if (HasTable(s, "OVTMP_Resource_Metadata", &lookup)) {
        metadata = "OVTMP_Resource_Metadata";
        // The indexes serve the join below and disappear with their table in the drop phase.
        run("CREATE INDEX IF NOT EXISTS OVTMP_Resource_Metadata_Id_Index ON OVTMP_Resource_Metadata (Id);");
        run("CREATE INDEX IF NOT EXISTS OVTMP_Resource_Metadata_ParentId_Index ON OVTMP_Resource_Metadata (ParentId);");
      } else {
        // The code for an absent table is the expected one here; another error means the lookup
        // itself failed and ends the step.
        NS_ENSURE_TRUE_LOGGED(lookup == NS_ERROR_NOT_AVAILABLE, "rv == ((nsresult) 0x80040111L)", lookup);
      }
      // Without the old file metadata there is nothing to move. Its copy
      // was taken before step 601 suffixed the metadata ids when the run
      // started below 601: both forms join.
      if (HasTable(s, "OVTMP_File_Metadata")) {
        run("CREATE INDEX IF NOT EXISTS OVTMP_File_Metadata_Id_Index ON OVTMP_File_Metadata (Id);");
        // Builds one local-info row per matching old file metadata row, going from there to the
        // resource metadata and through its parent to the file. File "f1" gets the id "f1:local".
        // Files without a hash are left out, since the updates below find local info by hash.
        run("INSERT INTO _FileLocalInfo_Metadata (Id, ResourceType, Hash, LocalCreated, LocalModified, LocalPath, "
            "DownloadPath, MapFilePath, IsLocal) SELECT F.Id || ':local', 'FileLocalInfo_Metadata', F.Hash, "
            "FM.LocalCreated, FM.LocalModified, FM.LocalPath, FM.DownloadPath, FM.MapFilePath, FM.IsLocal FROM "
            "OVTMP_File_Metadata FM INNER JOIN " + metadata + " RM ON (FM.Id = RM.Id OR FM.Id || '#metadata' = RM.Id) "
            "INNER JOIN _File F ON F.Id = "
            "RM.ParentId WHERE F.Hash IS NOT NULL;");
      }
      // Reduces other numbers to 0, because the updates below test for exactly 1 or 0. NULL<>1 is
      // not true in SQL, so NULL stays.
      run("UPDATE _FileLocalInfo_Metadata SET IsLocal=0 WHERE IsLocal<>1;");
      // Files with a local copy go back to status 0 unless they are at 1024 or 2048. The match is
      // by hash, so files with equal content share the outcome.
      run("UPDATE _File_Metadata SET ReceiveStatus = 0 WHERE Id IN (SELECT RM.Id FROM _Resource_Metadata RM "
          "INNER JOIN _File F ON F.Id = RM.ParentId INNER JOIN _FileLocalInfo_Metadata FL ON FL.Hash = F.Hash "
          "WHERE FL.IsLocal=1) AND ReceiveStatus NOT IN (1024, 2048);");
      // The opposite case: without a local copy, status 1024 is taken back to 0.
      run("UPDATE _File_Metadata SET ReceiveStatus = 0 WHERE Id IN (SELECT RM.Id FROM _Resource_Metadata RM "
          "INNER JOIN _File F ON F.Id = RM.ParentId INNER JOIN _FileLocalInfo_Metadata FL ON FL.Hash = F.Hash "
          "WHERE FL.IsLocal=0) AND ReceiveStatus = 1024;");
      // NOT applies to the whole BETWEEN, so -1 and 4096 become 0 while 0 and 2048 stay. NULL
      // needs its own test because BETWEEN does not yield true or false for it.
      run("UPDATE _File_Metadata SET ReceiveStatus=0 WHERE NOT ReceiveStatus BETWEEN 0 AND 2048 OR ReceiveStatus IS NULL;");
      break;
    }
    case 651:
      // Gives each shared chat event a parent built from both peers in sorted order: owner "p2"
      // shared with "p1" gives "p1$p2", the same as the other way round. With two arguments MIN
      // and MAX compare values within one row. Events without a share row are not selected and
      // keep their parent. Replacing the old row depends on Id being a unique key.
      run("REPLACE INTO _Resource (Id, ResourceType, OwnerId, Created, Modified, Name, ParentId, Version, Description, Creator) SELECT _Resource.Id, _Resource.ResourceType, OwnerId, Created, Modified, Name, MIN(OwnerId,Value)||'$'||MAX(Ownerid, Value), Version, Description, Creator FROM _Resource INNER JOIN _Resource_Metadata on _Resource.Id=_Resource_Metadata.ParentId INNER JOIN _Resource_Metadata_Share ON _Resource_Metadata_Share.ResourceId=_Resource_Metadata.Id WHERE _Resource.ResourceType='ChatEvent';");
      break;
    default:
      // A version listed in kSteps without a case here fails the update, so its number is not
      // recorded as done.
      return NS_ERROR_UNEXPECTED;
  }
  return rv;
}
