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
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "DatabaseServiceFixture.h"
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
  // Runs this program as the child of aCase on the profile; returns its pid.
  pid_t StartChild(const std::string& aCase) {
    const pid_t pid = fork();
    if (pid == 0) {
      setenv(kCaseVariable, aCase.c_str(), 1);
      setenv(kProfileVariable, mProfile->Path().c_str(), 1);
      execl("/proc/self/exe", "child", "--gtest_filter=DatabaseKillTest.DISABLED_Child", "--gtest_also_run_disabled_tests",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  }
  void Kill(pid_t aPid) {
    kill(aPid, SIGKILL);
    int status = 0;
    waitpid(aPid, &status, 0);
  }
  static bool WaitFor(const std::function<bool()>& aDone, int aMilliseconds) {
    for (int waited = 0; waited < aMilliseconds; waited += 2) {
      if (aDone()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return aDone();
  }
  std::vector<std::string> Lines(const std::string& aPath) {
    std::vector<std::string> lines;
    std::ifstream in(aPath);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) lines.push_back(line);
    return lines;
  }
  std::string Progress() const { return mProfile->Path() + "/progress"; }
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
  const pid_t child = StartChild("persist");
  ASSERT_TRUE(WaitFor([&] { return Lines(Progress()).size() >= 20; }, 60000));
  Kill(child);
  const std::vector<std::string> committed = Lines(Progress());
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
    const pid_t child = StartChild("update");
    ASSERT_TRUE(WaitFor([&] { return !Lines(Progress()).empty(); }, 60000));
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    Kill(child);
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

}  // namespace
