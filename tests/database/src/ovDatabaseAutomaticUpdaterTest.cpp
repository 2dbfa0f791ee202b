// The schema updater on real files: stored versions made by SQL through
// the sqlite3 program from the columns the steps read, opened by the
// service under the host's headless splash screen and read back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "CoreValueTestSupport.h"
#include "DatabaseServiceFixture.h"
#include "SyncRecorder.h"
#include "core/src/ovCoreValueConstructors.h"
#include "core/src/ovZipWriter.h"
#include "database/src/ovDatabaseAutomaticUpdater.h"
#include "ovDatabaseErrors.h"
#include "ovILoggingService.h"
#include "ovLog.h"
#include "ovSplashScreen.h"

namespace {

class DatabaseUpdaterTest : public dbtest::DatabaseServiceTest {
 protected:
  // Hides the base class's static function of the same name, and googletest calls only this one,
  // so the base's set-up has to be called by hand.
  static void SetUpTestSuite() {
    dbtest::DatabaseServiceTest::SetUpTestSuite();
    static const xmltest::ModuleRow kRows[] = {{10, ovDateTimeConstructor},
                                               {29, ovBackgroundProcessRunnerConstructor},
                                               {227, ovModuleConstruct<ovZipWriter, false>}};
    ASSERT_EQ(xmltest::RegisterModuleRows(kRows), NS_OK);
    ASSERT_EQ(ovRegisterSplashScreen(), NS_OK);
  }
  // A file of the current layout, then set back to aVersion with aSql run
  // on it by the sqlite3 program.
  void MakeStored(int aVersion, const std::string& aSql) {
    // Opening the service creates the file with the current tables. It is closed again before the
    // sqlite3 program writes to the same file.
    ASSERT_EQ(OpenService(), NS_OK);
    Close();
    ASSERT_EQ(Cli(aSql + "PRAGMA user_version=" + std::to_string(aVersion) + ";"), "");
  }
  std::string Archive() const { return mDbPath + ".zip"; }
};

TEST(DatabaseUpdaterStepsTest, StepsRunAboveTheStoredVersion) {
  struct Case { PRInt32 stored; std::vector<PRInt32> steps; };
  // A step runs when its number is above the stored version: 600 starts at 601, 650 leaves only
  // 651. Step 609 is expected for a file stored at 605 but not for 600 and below. From 651 on
  // there is nothing to run, although the current version is 655.
  const Case cases[] = {
      {0, {546, 547, 601, 602, 603, 604, 606, 608, 610, 614, 615, 650, 651}},
      {545, {546, 547, 601, 602, 603, 604, 606, 608, 610, 614, 615, 650, 651}},
      {600, {601, 602, 603, 604, 606, 608, 610, 614, 615, 650, 651}},
      {605, {606, 608, 609, 610, 614, 615, 650, 651}},
      {650, {651}},
      {651, {}},
      {655, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ovDatabaseAutomaticUpdater::StepsBetween(c.stored, 655), c.steps) << c.stored;
}

TEST(DatabaseOwnerIdTest, TheOwnerIsThePeerPartOfAGlobalId) {
  struct Case { std::string id; std::string owner; };
  // The owner ends before a colon that is found by position, not by counting: the one after
  // "ovelandi" comes too early, as do both in "short:1:2", while "0123456789:" yields its first 10
  // characters. Without a later colon there is no owner. The last id holds a NUL, so its length is
  // given explicitly.
  const Case cases[] = {{"ovelandi:12345:abc:7", "ovelandi:12345"}, {"ovelandi:9", ""}, {"ovelandi:1:2:3", "ovelandi:1"},
                        {"ovelandi:", ""}, {"", ""}, {"short:1:2", ""}, {"0123456789:", "0123456789"},
                        {std::string("ovelandi:1\0:2", 13), std::string("ovelandi:1\0", 11)}};
  for (const Case& c : cases) {
    // The length is passed along, so a NUL inside the id does not end it: the last case must yield
    // 11 bytes, the NUL included.
    const size_t length = ovDatabaseOwnerIdLength(c.id.data(), c.id.size());
    EXPECT_EQ(c.id.substr(0, length), c.owner) << c.id;
  }
  EXPECT_EQ(ovDatabaseOwnerIdLength(nullptr, 20), 0u);
}

TEST_F(DatabaseUpdaterTest, AFileOfVersionZeroIsBackedUpAndBroughtToTheCurrentSchema) {
  MakeStored(0, "INSERT INTO _Resource (Id, ResourceType, Name) VALUES ('ovelandi:12345:abc:7', 'Text', 't');");
  // Taken while the service is closed; the backup must later match these bytes exactly, version 0
  // included.
  const std::string before = corevalues::ReadFile(mDbPath);
  nsCOMPtr<ovILoggingService> logging = do_GetService(OV_LOGGINGSERVICE_CONTRACTID);
  ASSERT_TRUE(logging);
  // Set before the update so that the check below can tell whether the level was put back
  // afterwards.
  ASSERT_EQ(logging->SetOutputSeverity(OV_LOG_FLESH), NS_OK);
  ASSERT_EQ(OpenService(), NS_OK);
  PRBool ready = PR_FALSE;
  mService->IsReady(&ready);
  EXPECT_TRUE(ready);
  // The update's detailed logging ended with it.
  PRUint32 severity = 0;
  logging->GetOutputSeverity(&severity);
  EXPECT_EQ(severity, OV_LOG_FLESH);
  Close();
  // The last step is 651, yet the file must end up marked with the current version, 655.
  EXPECT_EQ(Cli("PRAGMA user_version;"), "655\n");
  EXPECT_EQ(Cli("PRAGMA integrity_check;"), "ok\n");
  // get_owner_id of step 547.
  EXPECT_EQ(Cli("SELECT OwnerId FROM _Resource;"), "ovelandi:12345\n");
  // The updater's table rebuilds use names that begin this way; none may remain once the update
  // has succeeded.
  EXPECT_EQ(Cli("SELECT count(*) FROM sqlite_master WHERE name LIKE 'OVTMP%';"), "0\n");
  // The backup holds the file as it was.
  ASSERT_TRUE(std::filesystem::exists(Archive()));
  int status = 0;
  corevalues::Run("unzip -t '" + Archive() + "'", &status);
  EXPECT_EQ(status, 0);
  // Unpacks the entry to standard output and compares it byte for byte, which a mere integrity
  // test of the archive would not cover.
  EXPECT_EQ(corevalues::Run("unzip -p '" + Archive() + "' resources.db"), before);
  // The archive holds everything the database holds, so only its owner may read it.
  EXPECT_EQ(dbtest::ModeOf(Archive()), 0600);
}

// The new backup is on the disk before it replaces the last good one, and
// that replacement is on the disk before the update changes the database;
// what a killed backup left is cleared.
TEST_F(DatabaseUpdaterTest, TheBackupReachesTheDiskBeforeAndAfterItReplacesTheLastOne) {
  MakeStored(0, "INSERT INTO _Resource (Id, ResourceType, Name) VALUES ('ovelandi:1:a:1', 'Text', 't');");
  const std::string before = corevalues::ReadFile(mDbPath);
  // Not a zip on purpose: unpacking the archive later succeeds only if this file was really
  // replaced.
  corevalues::WriteFile(Archive(), "the last good backup");
  // What a zip writer killed in an earlier update left.
  const std::string leftover = Archive() + ".part.tmp-1-0-0123456789abcdef";
  corevalues::WriteFile(leftover, "half an archive");
  struct stat folder {}, db {};
  // Device and inode are noted before the update, since the recorded syncs carry no path and can
  // be told apart only by these two numbers.
  ASSERT_EQ(stat((mProfile->Path() + "/ovelandi").c_str(), &folder), 0);
  ASSERT_EQ(stat(mDbPath.c_str(), &db), 0);
  std::vector<synctest::Event> events;
  {
    synctest::Recording recording;
    ASSERT_EQ(OpenService(), NS_OK);
    // Copied inside the block because the recording frees its events when it ends; the syncs made
    // by Close below are thereby left out.
    events = recording.Events();
  }
  Close();
  EXPECT_EQ(corevalues::Run("unzip -p '" + Archive() + "' resources.db"), before);
  EXPECT_FALSE(std::filesystem::exists(leftover));
  // events.size() stands for "not found": it is one past the last index, and the ASSERT after the
  // loop rejects it.
  size_t replaced = events.size();
  for (size_t i = 0; i < events.size(); ++i)
    if (events[i].kind == synctest::Event::kRename && events[i].path == Archive()) {
      EXPECT_EQ(replaced, events.size()) << "the archive was replaced twice";
      replaced = i;
    }
  ASSERT_LT(replaced, events.size()) << "no rename onto the archive";
  // Looks for a sync of the given inode in the half-open range from aFrom up to, but not
  // including, aTo.
  auto synced = [&](size_t aFrom, size_t aTo, dev_t aDev, ino_t aIno) {
    for (size_t i = aFrom; i < aTo; ++i)
      if (events[i].kind == synctest::Event::kSync && events[i].dev == aDev && events[i].ino == aIno) return true;
    return false;
  };
  // A rename keeps the inode, so the one noted for the rename is also the one the new archive had
  // while it was written under its temporary name.
  EXPECT_TRUE(synced(0, replaced, events[replaced].dev, events[replaced].ino))
      << "the new archive was not synced before it replaced the old one";
  // Syncing a file does not by itself make its directory entry durable; that takes a sync of the
  // folder.
  EXPECT_TRUE(synced(0, replaced, folder.st_dev, folder.st_ino)) << "the folder was not synced before the rename";
  // Nothing the update writes after it (the database, its journal) may
  // reach the disk before the rename does.
  size_t next = replaced + 1;
  while (next < events.size() && events[next].kind != synctest::Event::kSync) ++next;
  ASSERT_LT(next, events.size()) << "nothing synced after the rename";
  // Were the database synced first, a power cut could leave a half-updated database beside the old
  // archive.
  EXPECT_TRUE(events[next].dev == folder.st_dev && events[next].ino == folder.st_ino)
      << "the first sync after the rename is not the folder's" << (events[next].ino == db.st_ino ? " but the database's" : "");
}

TEST_F(DatabaseUpdaterTest, AnOldLayoutIsMigratedWithoutLoss) {
  // Version 545: metadata ids without their suffix, local file facts in
  // _File_Metadata, a chat event shared with one peer.
  MakeStored(545,
             "DROP TABLE _File_Metadata;"
             "CREATE TABLE _File_Metadata(Id text PRIMARY KEY, ReceiveStatus INTEGER, IsPublished INTEGER, "
             "LocalCreated TEXT, LocalModified TEXT, LocalPath TEXT, DownloadPath TEXT, MapFilePath TEXT, IsLocal INTEGER);"
             "INSERT INTO _Resource (Id, ResourceType, OwnerId) VALUES ('ovelandi:1:1:10', 'File', 'x');"
             "INSERT INTO _File (Id, Hash) VALUES ('ovelandi:1:1:10', 'hash10');"
             "INSERT INTO _Resource_Metadata (Id, ResourceType) VALUES ('ovelandi:1:1:10', 'File_Metadata');"
             "INSERT INTO _File_Metadata VALUES ('ovelandi:1:1:10', 11, 0, 'c', 'm', '/home/u/a.txt', '', '', 1);"
             "INSERT INTO _File_Metadata_DownloadedBy VALUES ('ovelandi:1:1:10', 'ovelandi:2');"
             "INSERT INTO _Resource (Id, ResourceType, OwnerId) VALUES ('ovelandi:1:1:11', 'ChatEvent', 'ovelandi:1');"
             "INSERT INTO _Resource_Metadata (Id, ResourceType) VALUES ('ovelandi:1:1:11', 'ChatEvent_Metadata');"
             "INSERT INTO _Resource_Metadata_Share VALUES ('ovelandi:1:1:11', 'ovelandi:9');"
             "INSERT INTO _Resource (Id, ResourceType, OwnerId, Created) VALUES ('ovelandi:3', 'Peer', 'anonymous', "
             "'2005-01-01T00:00:00');");
  // Every step above 545 runs during this one call; what follows reads back the result with the
  // service closed.
  ASSERT_EQ(OpenService(), NS_OK);
  Close();
  EXPECT_EQ(Cli("PRAGMA user_version;"), "655\n");
  // Each metadata row takes the suffix "#metadata" and gets its former id as the parent, which is
  // the id of the resource it describes.
  EXPECT_EQ(Cli("SELECT Id, ParentId FROM _Resource_Metadata ORDER BY Id;"),
            "ovelandi:1:1:10#metadata|ovelandi:1:1:10\novelandi:1:1:11#metadata|ovelandi:1:1:11\n");
  // The stored status 11 comes back as 2048, which is 1 << 11.
  EXPECT_EQ(Cli("SELECT Id, ReceiveStatus FROM _File_Metadata;"), "ovelandi:1:1:10#metadata|2048\n");
  EXPECT_EQ(Cli("SELECT ResourceId FROM _File_Metadata_DownloadedBy;"), "ovelandi:1:1:10#metadata\n");
  // The local columns move to a table of their own, under the resource's id with ":local" added,
  // and the hash is copied there from _File.
  EXPECT_EQ(Cli("SELECT Id, Hash, LocalPath, IsLocal FROM _FileLocalInfo_Metadata;"),
            "ovelandi:1:1:10:local|hash10|/home/u/a.txt|1\n");
  // The parent is put together from the event's owner and the one peer it was shared with, joined
  // by a dollar sign.
  EXPECT_EQ(Cli("SELECT ParentId FROM _Resource WHERE Id='ovelandi:1:1:11';"), "ovelandi:1$ovelandi:9\n");
  // Owner of a local id: none (step 547).
  EXPECT_EQ(Cli("SELECT quote(OwnerId) FROM _Resource WHERE Id='ovelandi:3';"), "''\n");
  // The file, the chat event and the peer inserted above: none lost and none doubled by the
  // rebuilds.
  EXPECT_EQ(Cli("SELECT count(*) FROM _Resource;"), "3\n");
  EXPECT_EQ(Cli("SELECT count(*) FROM sqlite_master WHERE name LIKE 'OVTMP%';"), "0\n");
  EXPECT_EQ(Cli("PRAGMA integrity_check;"), "ok\n");
}

TEST_F(DatabaseUpdaterTest, AFailedStepKeepsTheLastCompleteStateAndItsBackup) {
  // Version 605 on the current layout; step 606 meets a trigger that
  // refuses it.
  MakeStored(605,
             "INSERT INTO _Resource (Id, ResourceType, OwnerId) VALUES ('ovelandi:4', 'Peer', 'anonymous');"
             "INSERT INTO _Resource_Metadata (Id, ParentId, ResourceType) VALUES ('ovelandi:4#metadata', "
             "'ovelandi:4', 'Peer_Metadata');"
             "INSERT INTO _Peer_Metadata (Id, RelationStatus) VALUES ('ovelandi:4#metadata', 'prearranged');"
             "CREATE TRIGGER refuse BEFORE UPDATE ON _Peer_Metadata BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  const std::string before = corevalues::ReadFile(mDbPath);
  // Step 606 updates _Peer_Metadata and runs into the trigger. The failure must reach the caller
  // as this error, not leave the service open on a half-updated file.
  EXPECT_EQ(OpenService(), OV_ERROR_DATABASE_UPDATE_FAILED);
  PRBool ready = PR_TRUE;
  mService->IsReady(&ready);
  EXPECT_FALSE(ready);
  nsCString key;
  mService->GetErrorKey(key);
  EXPECT_STREQ(key.get(), "ERROR_DATABASE_UPDATE_FAILED");
  nsCOMPtr<dbtest::TestResource> file = new dbtest::TestResource("ovelandi:1:1:1", mGrammars->Type("File"));
  // A service whose update failed must refuse writes, so that nothing is added to a file of an
  // older layout.
  EXPECT_EQ(mImpl->Persist(file, PR_FALSE), NS_ERROR_NOT_AVAILABLE);
  Close();
  // The version still names the last complete step, which is why a later open starts again at 606.
  EXPECT_EQ(Cli("PRAGMA user_version;"), "605\n");
  EXPECT_EQ(Cli("SELECT RelationStatus FROM _Peer_Metadata;"), "prearranged\n");
  EXPECT_EQ(corevalues::Run("unzip -p '" + Archive() + "' resources.db"), before);

  // The next run fails again: the backup of the state before stays.
  ASSERT_EQ(Cli("INSERT INTO _Resource (Id, ResourceType) VALUES ('ovelandi:5', 'Peer');"), "");
  // The row for ovelandi:5 makes the file differ from the saved bytes, so a fresh backup made by
  // this open would show in the comparison below.
  EXPECT_EQ(OpenService(), OV_ERROR_DATABASE_UPDATE_FAILED);
  Close();
  EXPECT_EQ(corevalues::Run("unzip -p '" + Archive() + "' resources.db"), before);

  // Without the trigger the update completes.
  ASSERT_EQ(Cli("DROP TRIGGER refuse;"), "");
  ASSERT_EQ(OpenService(), NS_OK);
  mService->IsReady(&ready);
  EXPECT_TRUE(ready);
  Close();
  EXPECT_EQ(Cli("PRAGMA user_version;"), "655\n");
  // Step 606 turns "prearranged" into "established" now that nothing stops it.
  EXPECT_EQ(Cli("SELECT RelationStatus FROM _Peer_Metadata;"), "established\n");
  EXPECT_EQ(Cli("SELECT count(*) FROM _Resource;"), "2\n");
  // Step 610: the placeholder owner is gone.
  EXPECT_EQ(Cli("SELECT quote(OwnerId) FROM _Resource WHERE Id='ovelandi:4';"), "NULL\n");
}

TEST_F(DatabaseUpdaterTest, AResetOfAnExistingFileBuildsTheSchemaAsForANewOne) {
  MakeStored(655, "");
  ASSERT_EQ(OpenService(), NS_OK);
  // Makes sure that the reset below starts from a file the service found, not from one it has just
  // created.
  EXPECT_FALSE(mImpl->IsDatabaseNew());
  ASSERT_EQ(mService->ResetDatabase(), NS_OK);
  Close();
  EXPECT_EQ(Cli("PRAGMA user_version;"), "655\n");
  EXPECT_EQ(Cli("SELECT count(*) FROM sqlite_master WHERE name='_FileLocalInfo_Metadata';"), "1\n");
  // Neither opening a file that is already at 655 nor resetting it may produce a backup.
  EXPECT_FALSE(std::filesystem::exists(Archive()));
}

// The update drops the copies its table rebuilds made ("OVTMP_" and the
// rest of the name, in that case), no table that only looks like one.
TEST_F(DatabaseUpdaterTest, OnlyTheRebuildsOwnCopiesAreDropped) {
  // In LIKE the underscore stands for any character and ASCII case is ignored, so a plain
  // 'OVTMP_%' would take all four tables; only OVTMP_Gone may go. SQLite compares table names
  // without case as well, so the fourth needs its 2 to exist beside ovtmp_kept.
  MakeStored(650,
             "CREATE TABLE OVTMP_Gone (A);CREATE TABLE ovtmp_kept (A);CREATE TABLE OVTMPXkept (A);"
             "CREATE TABLE Ovtmp_Kept2 (A);");
  ASSERT_EQ(OpenService(), NS_OK);
  PRBool ready = PR_FALSE;
  mService->IsReady(&ready);
  EXPECT_TRUE(ready);
  Close();
  EXPECT_EQ(Cli("PRAGMA user_version;"), "655\n");
  // Lowering the name lets the check see every spelling. The sort is by byte, capitals first,
  // which gives the order expected here.
  EXPECT_EQ(Cli("SELECT name FROM sqlite_master WHERE type='table' AND lower(name) LIKE 'ovtmp%' ORDER BY name;"),
            "OVTMPXkept\nOvtmp_Kept2\novtmp_kept\n");
}

}  // namespace
