// A process killed (SIGKILL) while it writes resources, rebuilds a table or
// runs a version step: the file opens, its integrity holds, every
// committed row is kept, the killed transaction is absent, and the next
// start completes the update without losing a row. The test program runs
// itself as the child (the environment names the case and the profile).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "ChildProcessTestSupport.h"
#include "DatabaseServiceFixture.h"
#include "RuntimeTestSupport.h"
#include "core/src/ovCoreValueConstructors.h"
#include "core/src/ovZipWriter.h"
#include "ovSplashScreen.h"

namespace {

const char kCaseVariable[] = "OV_DATABASE_KILL_CASE";
const char kProfileVariable[] = "OV_DATABASE_KILL_PROFILE";

class DatabaseKillTest : public dbtest::DatabaseServiceTest {
 protected:
  static void SetUpTestSuite() {
    dbtest::DatabaseServiceTest::SetUpTestSuite();
    static const xmltest::ModuleRow kRows[] = {{10, ovDateTimeConstructor},
                                               {29, ovBackgroundProcessRunnerConstructor},
                                               {227, ovModuleConstruct<ovZipWriter, false>}};
    ASSERT_EQ(xmltest::RegisterModuleRows(kRows), NS_OK);
    ASSERT_EQ(ovRegisterSplashScreen(), NS_OK);
  }
  // Runs this program as the child of aCase on the profile.
  childtest::Child StartChild(const std::string& aCase) {
    return childtest::Spawn("DatabaseKillTest.DISABLED_Child",
                            {std::string(kCaseVariable) + "=" + aCase,
                             std::string(kProfileVariable) + "=" + mProfile->Path()},
                            {"--gtest_also_run_disabled_tests"});
  }
  std::string Progress() const { return mProfile->Path() + "/progress"; }
  // The child's progress file, a line a step.
  std::vector<std::string> Steps() { return ovtest::Lines(corevalues::ReadFile(Progress())); }
  // A journal left behind by the kill: a transaction was open.
  bool HotJournal() const {
    std::error_code error;
    return std::filesystem::file_size(mDbPath + "-journal", error) > 0 && !error;
  }
  // One round: an update child, killed aDelay ms after its first write
  // transaction opened (or once it finished). True when the kill landed
  // inside a transaction.
  bool KillDuringUpdate(int aDelay) {
    // A kill after the update completed leaves nothing to update: the next
    // round starts again from the seeded file, so every round has a
    // transaction to land in.
    if (Cli("PRAGMA user_version;") == "655\n") {
      std::filesystem::remove(mDbPath + "-journal");
      std::filesystem::copy_file(Seeded(), mDbPath, std::filesystem::copy_options::overwrite_existing);
    }
    std::filesystem::remove(Progress());
    childtest::Child child = StartChild("update");
    EXPECT_TRUE(ovtest::WaitFor([&] { return !Steps().empty(); }, std::chrono::seconds(60)));
    ovtest::WaitFor([&] { return std::filesystem::exists(mDbPath + "-journal") || Steps().size() > 1; },
                    std::chrono::seconds(120));
    std::this_thread::sleep_for(std::chrono::milliseconds(aDelay));
    childtest::Kill(child);
    return HotJournal();
  }
  // How long the first write transaction of an update of the file stays
  // open (its journal exists), in ms: measured on a copy, the file then
  // put back.
  std::string Seeded() const { return mDbPath + ".seeded"; }
  int CalibrateUpdate() {
    std::filesystem::copy_file(mDbPath, Seeded(), std::filesystem::copy_options::overwrite_existing);
    const std::string saved = mDbPath + ".saved";
    const std::string journal = mDbPath + "-journal";
    std::filesystem::copy_file(mDbPath, saved, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(Progress());
    childtest::Child child = StartChild("update");
    EXPECT_TRUE(ovtest::WaitFor([&] { return !Steps().empty(); }, std::chrono::seconds(60)));
    ovtest::WaitFor([&] { return std::filesystem::exists(journal) || Steps().size() > 1; },
                    std::chrono::seconds(120));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ovtest::WaitFor([&] { return !std::filesystem::exists(journal) || Steps().size() > 1; },
                                std::chrono::seconds(300)));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(ovtest::WaitFor([&] { return Steps().size() > 1; }, std::chrono::seconds(300)));
    childtest::Kill(child);
    std::filesystem::rename(saved, mDbPath);
    const int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
    RecordProperty("transaction_ms", ms);
    return std::max(ms, 1);
  }
  // Random delays of a run (the seed is recorded with the result).
  std::vector<int> Delays(int aRounds, int aMax) {
    const unsigned seed = std::random_device()();
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 random(seed);
    std::vector<int> delays;
    for (int i = 0; i < aRounds; ++i) delays.push_back(int(random() % unsigned(aMax + 1)));
    return delays;
  }
};

// The child: writes until it is killed (run only by the cases below).
TEST_F(DatabaseKillTest, DISABLED_Child) {
  const char* which = getenv(kCaseVariable);
  const char* profile = getenv(kProfileVariable);
  if (!which || !profile) GTEST_SKIP() << "run by the kill cases only";
  ASSERT_EQ(NS_RegisterHostDirectories(dbtest::FileFor(profile), dbtest::FileFor(mGrammars->AppPath()), {}), NS_OK);
  const std::string progress = std::string(profile) + "/progress";
  if (std::string(which) == "persist") {
    ASSERT_EQ(OpenService(), NS_OK);
    for (int i = 0;; ++i) {
      const std::string id = "ovelandi:1:1:" + std::to_string(i);
      nsCOMPtr<dbtest::TestResource> file = new dbtest::TestResource(id, mGrammars->Type("File"));
      nsCOMPtr<dbtest::TestResource> metadata =
          new dbtest::TestResource(id + "#metadata", mGrammars->MetadataType("File_Metadata"));
      file->SetMetadata(metadata);
      mCache->Set(file, "Hash", "h" + std::to_string(i));
      for (int v = 0; v < 50; ++v) mCache->Set(metadata, "DownloadedBy^" + std::to_string(v), "peer " + std::to_string(v));
      ASSERT_EQ(mImpl->Persist(file, PR_FALSE), NS_OK);
      // Committed: the parent may count on it.
      std::ofstream(progress, std::ios::app) << id << "\n" << std::flush;
    }
  }
  // "update": the stored file is brought up to date (the parent kills it
  // somewhere inside).
  std::ofstream(progress, std::ios::app) << "started\n" << std::flush;
  OpenService();
  std::ofstream(progress, std::ios::app) << "finished\n" << std::flush;
  pause();
}

TEST_F(DatabaseKillTest, KilledWritesLeaveOnlyWholeResources) {
  ASSERT_EQ(OpenService(), NS_OK);
  Close();
  childtest::Child child = StartChild("persist");
  ASSERT_TRUE(ovtest::WaitFor([&] { return Steps().size() >= 20; }, std::chrono::seconds(60)));
  childtest::Kill(child);
  const std::vector<std::string> committed = Steps();
  EXPECT_EQ(Cli("PRAGMA integrity_check;"), "ok\n");
  const int files = std::stoi(Cli("SELECT count(*) FROM _File;"));
  // Every committed resource is there; at most the one being written
  // more, and then whole.
  EXPECT_GE(files, int(committed.size()));
  EXPECT_LE(files, int(committed.size()) + 1);
  for (const std::string& id : committed)
    EXPECT_EQ(Cli("SELECT count(*) FROM _File_Metadata_DownloadedBy WHERE ResourceId='" + id + "#metadata';"),
              "50\n") << id;
  EXPECT_EQ(Cli("SELECT count(*) FROM _Resource;"), std::to_string(files) + "\n");
  EXPECT_EQ(Cli("SELECT count(*) FROM _File_Metadata_DownloadedBy;"), std::to_string(50 * files) + "\n");
  // The file opens for the next start.
  ASSERT_EQ(OpenService(), NS_OK);
}

TEST_F(DatabaseKillTest, AKilledUpdateLosesNoRowAndTheNextStartCompletes) {
  // Version 605 with a _File of an older layout (rebuilt by the table
  // phase) and many list items (de-duplicated by step 609).
  ASSERT_EQ(OpenService(), NS_OK);
  Close();
  ASSERT_EQ(Cli("DROP TABLE _File;"
                "CREATE TABLE _File(Id text PRIMARY KEY, Hash TEXT, Legacy TEXT);"
                "CREATE INDEX _File_Hash_Index ON _File (Hash);"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                "INSERT INTO _File SELECT 'ovelandi:1:1:' || i, 'h' || i, 'old' FROM n;"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                "INSERT INTO _Resource (Id, ResourceType) SELECT 'ovelandi:1:1:' || i, 'File' FROM n;"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300000) "
                "INSERT INTO _List_Item SELECT 'ovelandi:1:2:' || (i % 100), 'ovelandi:1:1:' || (i % 20000) FROM n;"
                "PRAGMA user_version=605;"),
            "");
  const std::string distinctItems = Cli("SELECT count(*) FROM (SELECT DISTINCT ResourceId, Value FROM _List_Item);");
  // Kill at different depths of the run; at least one kill lands inside.
  std::set<int> versions;
  for (int delay : {0, 30, 120, 400, 1500}) {
    SCOPED_TRACE(delay);
    std::filesystem::remove(Progress());
    childtest::Child child = StartChild("update");
    ASSERT_TRUE(ovtest::WaitFor([&] { return !Steps().empty(); }, std::chrono::seconds(60)));
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    childtest::Kill(child);
    EXPECT_EQ(Cli("PRAGMA integrity_check;"), "ok\n");
    const int version = std::stoi(Cli("PRAGMA user_version;"));
    EXPECT_GE(version, 605);
    versions.insert(version);
    EXPECT_EQ(Cli("SELECT count(*) FROM _Resource;"), "20000\n");
    // _File whole, in its old or its new layout (or its copy waits).
    EXPECT_EQ(Cli("SELECT count(*) FROM _File;"), "20000\n");
    if (version < 655) {
      EXPECT_EQ(Cli("SELECT count(*) FROM (SELECT DISTINCT ResourceId, Value FROM _List_Item);"), distinctItems);
    }
  }
  EXPECT_LT(*versions.begin(), 655);
  std::ostringstream seen;
  for (int v : versions) seen << v << " ";
  RecordProperty("versions_at_kill", seen.str());
  ASSERT_EQ(OpenService(), NS_OK);
  Close();
  EXPECT_EQ(Cli("PRAGMA user_version;"), "655\n");
  EXPECT_EQ(Cli("SELECT count(*) FROM _File;"), "20000\n");
  EXPECT_EQ(Cli("SELECT count(*) FROM _Resource;"), "20000\n");
  EXPECT_EQ(Cli("SELECT count(*) FROM _List_Item;"), distinctItems);
  EXPECT_EQ(Cli("SELECT count(*) FROM sqlite_master WHERE name LIKE 'OVTMP%';"), "0\n");
  EXPECT_EQ(Cli("PRAGMA integrity_check;"), "ok\n");
}

// The table phase rebuilds a large _File of an older layout: a kill at a
// random moment inside leaves the old table whole or the new one whole
// (its copy waiting, or dropped with the version written), never a mix.
TEST_F(DatabaseKillTest, AKilledTableRebuildKeepsOneWholeTable) {
  ASSERT_EQ(OpenService(), NS_OK);
  Close();
  ASSERT_EQ(Cli("DROP TABLE _File;"
                "CREATE TABLE _File(Id text PRIMARY KEY, Hash TEXT, Size INTEGER, Legacy TEXT);"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150000) "
                "INSERT INTO _File SELECT 'ovelandi:1:1:' || i, 'hash' || i, i, 'old' FROM n;"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150000) "
                "INSERT INTO _Resource (Id, ResourceType) SELECT 'ovelandi:1:1:' || i, 'File' FROM n;"
                "PRAGMA user_version=651;"),
            "");
  const std::string kSum = "SELECT count(*), sum(length(Hash)), sum(Size), sum(length(Id)) FROM _File;";
  const std::string kLegacy = "SELECT count(*) FROM pragma_table_info('_File') WHERE name='Legacy';";
  const std::string kCopies = "SELECT count(*) FROM sqlite_master WHERE name LIKE 'OVTMP%';";
  const std::string sum = Cli(kSum);
  int inside = 0;
  // Twelve rounds, more (up to 36) while no kill has landed inside a
  // transaction: a loaded machine stretches the timing the delays assume.
  const std::vector<int> delays = Delays(36, CalibrateUpdate());
  for (size_t round = 0; round < delays.size() && (round < 12 || inside == 0); ++round) {
    const int delay = delays[round];
    SCOPED_TRACE(delay);
    if (KillDuringUpdate(delay)) ++inside;
    EXPECT_EQ(Cli("PRAGMA integrity_check;"), "ok\n");
    const std::string version = Cli("PRAGMA user_version;");
    EXPECT_TRUE(version == "651\n" || version == "655\n") << version;
    EXPECT_EQ(Cli(kSum), sum);
    EXPECT_EQ(Cli("SELECT count(*) FROM _Resource;"), "150000\n");
    if (version == "655\n") {
      EXPECT_EQ(Cli(kLegacy), "0\n");
      EXPECT_EQ(Cli(kCopies), "0\n");
    } else if (Cli(kLegacy) == "0\n") {
      // The new table committed; the old rows wait in their copy.
      EXPECT_EQ(Cli("SELECT count(*) FROM OVTMP_File;"), "150000\n");
    }
  }
  EXPECT_GT(inside, 0);
  RecordProperty("kills_inside_a_transaction", inside);
  ASSERT_EQ(OpenService(), NS_OK);
  Close();
  EXPECT_EQ(Cli("PRAGMA user_version;"), "655\n");
  EXPECT_EQ(Cli(kSum), sum);
  EXPECT_EQ(Cli(kLegacy), "0\n");
  EXPECT_EQ(Cli(kCopies), "0\n");
  EXPECT_EQ(Cli("PRAGMA integrity_check;"), "ok\n");
}

// A version step (609 removes duplicate list items) on a large table: a
// kill at a random moment leaves the file at one committed version with
// that version's rows: the duplicates while the step is not committed,
// none once it is.
TEST_F(DatabaseKillTest, AKilledVersionStepLeavesOneCommittedVersion) {
  ASSERT_EQ(OpenService(), NS_OK);
  Close();
  ASSERT_EQ(Cli("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                "INSERT INTO _Resource (Id, ResourceType) SELECT 'ovelandi:1:1:' || i, 'File' FROM n;"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400000) "
                "INSERT INTO _List_Item SELECT 'ovelandi:1:2:' || (i % 50), 'ovelandi:1:1:' || (i % 8000) FROM n;"
                "PRAGMA user_version=608;"),
            "");
  const std::string all = Cli("SELECT count(*) FROM _List_Item;");
  const std::string distinct = Cli("SELECT count(*) FROM (SELECT DISTINCT ResourceId, Value FROM _List_Item);");
  ASSERT_NE(all, distinct);
  int inside = 0;
  std::set<int> versions;
  // Twelve rounds, more (up to 36) while no kill has landed inside a
  // transaction: a loaded machine stretches the timing the delays assume.
  const std::vector<int> delays = Delays(36, CalibrateUpdate());
  for (size_t round = 0; round < delays.size() && (round < 12 || inside == 0); ++round) {
    const int delay = delays[round];
    SCOPED_TRACE(delay);
    if (KillDuringUpdate(delay)) ++inside;
    EXPECT_EQ(Cli("PRAGMA integrity_check;"), "ok\n");
    const int version = std::stoi(Cli("PRAGMA user_version;"));
    EXPECT_GE(version, 608);
    EXPECT_LE(version, 655);
    versions.insert(version);
    EXPECT_EQ(Cli("SELECT count(*) FROM _List_Item;"), version < 609 ? all : distinct) << version;
    EXPECT_EQ(Cli("SELECT count(*) FROM (SELECT DISTINCT ResourceId, Value FROM _List_Item);"), distinct);
    EXPECT_EQ(Cli("SELECT count(*) FROM _Resource;"), "20000\n");
  }
  EXPECT_GT(inside, 0);
  RecordProperty("kills_inside_a_transaction", inside);
  std::ostringstream seen;
  for (int v : versions) seen << v << " ";
  RecordProperty("versions_at_kill", seen.str());
  ASSERT_EQ(OpenService(), NS_OK);
  Close();
  EXPECT_EQ(Cli("PRAGMA user_version;"), "655\n");
  EXPECT_EQ(Cli("SELECT count(*) FROM _List_Item;"), distinct);
  EXPECT_EQ(Cli("SELECT count(*) FROM _Resource;"), "20000\n");
  EXPECT_EQ(Cli("SELECT count(*) FROM sqlite_master WHERE name LIKE 'OVTMP%';"), "0\n");
  EXPECT_EQ(Cli("PRAGMA integrity_check;"), "ok\n");
}

}  // namespace
