// A process killed (SIGKILL) at random moments while it imports large
// batches: after each kill the file opens with its integrity whole, every
// batch whose Finish returned is there complete, the batch being stored is
// absent, and the next start imports again. The test program runs itself
// as the child (the environment names the profile and the mode).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "ChildProcessTestSupport.h"
#include "DatabaseImportFixture.h"
#include "RuntimeTestSupport.h"

namespace {

const char kModeVariable[] = "OV_IMPORT_KILL_MODE";
const char kProfileVariable[] = "OV_IMPORT_KILL_PROFILE";
constexpr int kBatch = 4000;

class DatabaseImportKillTest : public dbtest::DatabaseImportTest {
 protected:
  DatabaseImportKillTest() {
    if (const char* profile = getenv(kProfileVariable)) mUseProfile = profile;
  }
  std::string Progress() const { return (mUseProfile.empty() ? mProfile->Path() : mUseProfile) + "/progress"; }
  childtest::Child StartChild(const std::string& aMode) {
    return childtest::Spawn("DatabaseImportKillTest.DISABLED_Child",
                            {std::string(kModeVariable) + "=" + aMode,
                             std::string(kProfileVariable) + "=" + mProfile->Path()},
                            {"--gtest_also_run_disabled_tests"});
  }
  // The child's progress file, a line a step.
  std::vector<std::string> Steps() { return ovtest::Lines(corevalues::ReadFile(Progress())); }
  // Stored resources per batch name.
  std::map<std::string, int> Batches() {
    std::map<std::string, int> out;
    std::istringstream rows(Cli("SELECT Name, count(*) FROM _Resource GROUP BY Name;"));
    for (std::string row; std::getline(rows, row);) {
      const auto bar = row.find('|');
      if (bar != std::string::npos) out[row.substr(0, bar)] = std::stoi(row.substr(bar + 1));
    }
    return out;
  }
};

// The child: imports batches of kBatch Files (each with its metadata and
// three multi-valued entries) until it is killed, or once.
TEST_F(DatabaseImportKillTest, DISABLED_Child) {
  const char* mode = getenv(kModeVariable);
  if (!mode || mUseProfile.empty()) GTEST_SKIP() << "run by the kill cases only";
  const std::string me = std::to_string(getpid());
  mIdPrefix = "ovelandi:1:" + me + ":";
  for (int round = 0;; ++round) {
    const std::string name = me + "/" + std::to_string(round);
    nsCOMPtr<ovIFileImporter> importer;
    nsCOMPtr<ovIFileImportTarget> target;
    ASSERT_EQ(NewImporter(importer, target), NS_OK);
    for (int i = 0; i < kBatch; ++i) {
      nsCOMPtr<ovIResource> file = NewFile(name, "hash " + name + " " + std::to_string(i));
      ASSERT_TRUE(file);
      nsCOMPtr<ovIResource> metadata;
      ASSERT_EQ(file->GetMetadata(getter_AddRefs(metadata)), NS_OK);
      for (const char* peer : {"peer-a", "peer-b"})
        ASSERT_EQ(mSource->AddValue(metadata, nsCString("DownloadedBy"), nsCString(peer)), NS_OK);
      ASSERT_EQ(target->AddResource(file), NS_OK);
    }
    std::ofstream(Progress(), std::ios::app) << "finish " << name << "\n" << std::flush;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(target->Finish(NS_OK), NS_OK);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // Committed: the parent may count on it.
    std::ofstream(Progress(), std::ios::app) << "done " << name << " " << took << "\n" << std::flush;
    if (std::string(mode) == "once") return;
  }
}

TEST_F(DatabaseImportKillTest, KilledImportsLeaveWholeBatchesAndTheNextStartImports) {
  // The file exists before the children write to it.
  Close();
  // One whole round tells how long a Finish takes here.
  childtest::Child child = StartChild("once");
  ASSERT_GT(child.pid, 0);
  int status = childtest::Wait(child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  long finishMs = 0;
  for (const std::string& line : Steps())
    if (line.rfind("done ", 0) == 0) finishMs = std::stol(line.substr(line.rfind(' ') + 1));
  ASSERT_GT(finishMs, 0);
  RecordProperty("finish_ms", std::to_string(finishMs));

  std::mt19937 random(std::random_device{}());
  int killedInsideFinish = 0;
  constexpr int kRounds = 10;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const size_t before = Steps().size();
    child = StartChild("loop");
    // Kill while a batch is being built or stored: some moment after the
    // first Finish of this child began, up to a little past its usual end.
    ASSERT_TRUE(ovtest::WaitFor([&] { return Steps().size() > before; }, std::chrono::seconds(120)));
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % (finishMs + finishMs / 5 + 1)));
    ASSERT_NE(childtest::Kill(child), -1);
    const std::vector<std::string> lines = Steps();
    if (lines.back().rfind("finish ", 0) == 0) ++killedInsideFinish;

    EXPECT_EQ(Cli("PRAGMA integrity_check;"), "ok\n");
    std::map<std::string, int> stored = Batches();
    // Every batch whose Finish returned is there whole.
    for (const std::string& line : lines) {
      if (line.rfind("done ", 0) != 0) continue;
      const std::string name = line.substr(5, line.rfind(' ') - 5);
      EXPECT_EQ(stored[name], kBatch) << name;
    }
    // The batch killed in its Finish is absent or (killed after COMMIT,
    // before the line) whole; never a part.
    for (const auto& [name, count] : stored) EXPECT_EQ(count, kBatch) << name;
    const int total = kBatch * int(stored.size());
    EXPECT_EQ(Cli("SELECT count(*) FROM _File;"), std::to_string(total) + "\n");
    EXPECT_EQ(Cli("SELECT count(*) FROM _Resource_Metadata;"), std::to_string(total) + "\n");
    EXPECT_EQ(Cli("SELECT count(*) FROM _File_Metadata_DownloadedBy;"), std::to_string(3 * total) + "\n");
  }
  EXPECT_GT(killedInsideFinish, 0) << "no kill landed inside a Finish";
  RecordProperty("killed_inside_finish", std::to_string(killedInsideFinish));

  // The next start imports a whole batch and ends normally.
  const size_t batchesBefore = Batches().size();
  child = StartChild("once");
  ASSERT_GT(child.pid, 0);
  status = childtest::Wait(child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Batches().size(), batchesBefore + 1);
  EXPECT_EQ(Cli("PRAGMA integrity_check;"), "ok\n");
}

}  // namespace
