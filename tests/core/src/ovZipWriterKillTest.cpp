// An edit of a 50-entry archive killed at random moments. A child process
// (this binary again, ZipWriterKillChild.Edit) adds entries to the archive
// and deletes others, directly and through the queue, reporting each step
// it finished through a pipe. Some rounds end the child right after a given
// step (it raises SIGKILL there), the others SIGKILL it after a random delay
// from its first report, so kills land inside additions, inside the moves
// of deletions and inside Close. After every kill unzip -t must accept the
// archive, and it must hold exactly the old entries or exactly the edited
// ones, each byte for byte. A last child, not killed, completes the edit.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ChildProcessTestSupport.h"
#include "StreamsTestSupport.h"
#include "ZipTestSupport.h"
#include "nsIRequestObserver.h"
#include "nsIZipEntry.h"

using childtest::Child;
using childtest::KillFrom;
using childtest::Reap;
using streamstest::LocalFile;
using streamstest::NoiseBytes;
using streamstest::Quoted;
using streamstest::ReadFile;
using streamstest::RunCommand;
using streamstest::ScratchDir;
using streamstest::TextBytes;
using streamstest::WriteFile;

namespace {

constexpr int kOldEntries = 50;
const char kChild[] = "ZipWriterKillChild.Edit";

std::string Env(const char* aName) {
  const char* value = getenv(aName);
  return value ? value : "";
}

std::string OldName(int i) {
  char name[8];
  snprintf(name, sizeof name, "e%02d", i);
  return name;
}

std::string OldBytes(int i) { return i % 3 ? NoiseBytes(20000 + 700 * i, unsigned(i)) : TextBytes(30000, unsigned(i)); }

std::string NewBytes(int i) { return TextBytes(60000 + 5000 * i, unsigned(100 + i)); }

// The edit, in order: an addition (+), a deletion (-), or a run of the
// queue holding an addition and a deletion (q).
struct Step {
  char what;
  std::string name;
  int index;  // of the data, for additions
};
const Step kSteps[] = {
    {'+', "n0", 0}, {'-', OldName(10), 0}, {'+', "n1", 1}, {'q', "n2", 2}, {'-', OldName(0), 0},
    {'+', "n3", 3}, {'-', OldName(49), 0}, {'-', "n1", 0},
};
constexpr int kStepCount = int(sizeof kSteps / sizeof kSteps[0]);
// The queued deletion of step 'q'.
const std::string kQueuedDeletion = OldName(30);

// Name and bytes of every entry, in directory order.
using Listing = std::vector<std::pair<std::string, std::string>>;

Listing OldListing() {
  Listing out;
  for (int i = 0; i < kOldEntries; ++i) out.emplace_back(OldName(i), OldBytes(i));
  return out;
}

Listing EditedListing() {
  Listing out = OldListing();
  auto drop = [&](const std::string& aName) {
    for (auto it = out.begin(); it != out.end(); ++it)
      if (it->first == aName) {
        out.erase(it);
        return;
      }
  };
  for (const Step& step : kSteps) {
    if (step.what == '-') drop(step.name);
    if (step.what == '+' || step.what == 'q') out.emplace_back(step.name, NewBytes(step.index));
    if (step.what == 'q') drop(kQueuedDeletion);
  }
  return out;
}

// Each entry as "name size crc", from the archive as Python reads it
// (which checks every CRC), and from a listing.
std::string Summary(const Listing& aListing) {
  std::string out;
  for (const auto& [name, bytes] : aListing)
    out += name + " " + std::to_string(bytes.size()) + " " +
           std::to_string(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size()))) + "\n";
  return out;
}

std::string ArchiveSummary(const std::string& aPath) {
  std::string out;
  int status = RunCommand("/usr/bin/python3 -c \"import zipfile,sys,zlib\n"
                          "with zipfile.ZipFile(sys.argv[1]) as z:\n"
                          "  for i in z.infolist():\n"
                          "    d = z.read(i)\n"
                          "    print(i.filename, len(d), zlib.crc32(d))\" " +
                              Quoted(aPath) + " 2>&1",
                          &out);
  return status == 0 ? out : "unreadable: " + out;
}

class QueueEnd final : public nsIRequestObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnStartRequest(nsIRequest*, nsISupports*) override { return NS_OK; }
  NS_IMETHOD OnStopRequest(nsIRequest*, nsISupports*, nsresult aStatus) override {
    mStatus = aStatus;
    mDone = true;
    return NS_OK;
  }
  bool mDone = false;
  nsresult mStatus = NS_ERROR_UNEXPECTED;

 private:
  ~QueueEnd() = default;
};
NS_IMPL_ISUPPORTS(QueueEnd, nsIRequestObserver)

TEST(ZipWriterKillChild, Edit) {
  const std::string archive = Env("OV_ZIPKILL_ARCHIVE");
  if (archive.empty()) GTEST_SKIP() << "run by ZipWriterKillTest only";
  const std::string sources = Env("OV_ZIPKILL_SOURCES");
  const int killAfter = Env("OV_ZIPKILL_AFTER").empty() ? -1 : atoi(Env("OV_ZIPKILL_AFTER").c_str());
  const int report = childtest::ReportFd();
  auto tell = [&](const std::string& aLine) {
    std::string line = aLine + "\n";
    ASSERT_EQ(write(report, line.data(), line.size()), ssize_t(line.size()));
  };
  nsCOMPtr<ovIZipWriter> zip = ziptest::OpenArchive(archive, PR_RDWR);
  ASSERT_NO_FATAL_FAILURE(tell("open"));
  for (int k = 0; k < kStepCount; ++k) {
    const Step& step = kSteps[k];
    const std::string source = sources + "/" + step.name;
    nsCOMPtr<nsIZipEntry> entry;
    if (step.what == '+' && step.index % 2 == 0) {
      ASSERT_EQ(zip->AddFileEntry(nsCString(step.name), LocalFile(source), 6, getter_AddRefs(entry)), NS_OK);
    } else if (step.what == '+') {
      ASSERT_NO_FATAL_FAILURE(ziptest::AddBytes(zip, step.name, NewBytes(step.index)));
    } else if (step.what == '-') {
      ASSERT_EQ(zip->DeleteEntry(nsCString(step.name)), NS_OK);
    } else {
      ASSERT_EQ(zip->QueueFileEntry(nsCString(step.name), LocalFile(source), 0), NS_OK);
      ASSERT_EQ(zip->QueueEntryDeletion(nsCString(kQueuedDeletion)), NS_OK);
      nsRefPtr<QueueEnd> end = new QueueEnd();
      ASSERT_EQ(zip->RunQueue(end, nullptr), NS_OK);
      ASSERT_TRUE(streamstest::PumpMainUntil([&] { return end->mDone; }));
      ASSERT_EQ(end->mStatus, NS_OK);
    }
    ASSERT_NO_FATAL_FAILURE(tell("step " + std::to_string(k)));
    if (k == killAfter) raise(SIGKILL);
  }
  ASSERT_EQ(zip->Close(), NS_OK);
  ASSERT_NO_FATAL_FAILURE(tell("closed"));
  if (killAfter == kStepCount) raise(SIGKILL);
}

// Files in the folder besides the archive and the sources.
std::vector<std::string> Leftovers(const std::string& aDir) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(aDir)) {
    std::string name = entry.path().filename().string();
    if (name != "archive.zip" && name != "pristine.zip" && name != "sources") out.push_back(name);
  }
  return out;
}

TEST(ZipWriterKillTest, AKilledEditLeavesTheOldArchiveOrTheWholeEdit) {
  ScratchDir dir;
  const std::string archive = dir / "archive.zip", pristine = dir / "pristine.zip", sources = dir / "sources";
  std::filesystem::create_directory(sources);
  for (const Step& step : kSteps)
    if (step.what != '-') WriteFile(sources + "/" + step.name, NewBytes(step.index));
  {
    nsCOMPtr<ovIZipWriter> zip = ziptest::OpenArchive(pristine, PR_WRONLY | PR_CREATE_FILE | PR_TRUNCATE);
    for (int i = 0; i < kOldEntries; ++i) ziptest::AddBytes(zip, OldName(i), OldBytes(i), i % 2 ? 6 : 0);
    ASSERT_EQ(zip->Close(), NS_OK);
  }
  const std::string oldSummary = Summary(OldListing()), editedSummary = Summary(EditedListing());
  ASSERT_EQ(ArchiveSummary(pristine), oldSummary);
  const std::vector<std::string> env = {"OV_ZIPKILL_ARCHIVE=" + archive, "OV_ZIPKILL_SOURCES=" + sources};

  // A full edit first: how long one takes bounds the random delays.
  WriteFile(archive, ReadFile(pristine));
  std::chrono::microseconds whole{0};
  {
    Child child = childtest::Spawn(kChild, env);
    ASSERT_GT(child.pid, 0);
    std::vector<std::string> lines;
    int status = Reap(child, std::nullopt, KillFrom::FirstReport, lines, &whole);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the edit itself fails";
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "closed");
  }
  EXPECT_EQ(ArchiveSummary(archive), editedSummary);
  EXPECT_EQ(Leftovers(dir.Path()), std::vector<std::string>{});

  std::mt19937 random(std::random_device{}());
  int old = 0, edited = 0;
  std::string randomKills;  // the last report before each random kill
  // Rounds 0 .. kStepCount-1 end the child right after that step, round
  // kStepCount right after its Close; the others kill it anywhere from its
  // opening the archive to its end.
  constexpr int kRandomRounds = 12;
  for (int round = 0; round <= kStepCount + kRandomRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    WriteFile(archive, ReadFile(pristine));
    std::vector<std::string> roundEnv = env;
    std::optional<std::chrono::microseconds> delay;
    if (round <= kStepCount) roundEnv.push_back("OV_ZIPKILL_AFTER=" + std::to_string(round));
    else delay = std::chrono::microseconds(random() % std::max<long long>(1, whole.count()));
    Child child = childtest::Spawn(kChild, roundEnv);
    ASSERT_GT(child.pid, 0);
    std::vector<std::string> lines;
    int status = Reap(child, delay, KillFrom::FirstReport, lines);
    if (round <= kStepCount) {
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child did not end at its step";
      ASSERT_FALSE(lines.empty());
      ASSERT_EQ(lines.back(), round < kStepCount ? "step " + std::to_string(round) : std::string("closed"));
    }
    if (delay) randomKills += (lines.empty() ? std::string("start") : lines.back()) + "; ";
    std::string output;
    EXPECT_EQ(RunCommand("unzip -tq " + Quoted(archive), &output), 0) << output;
    const std::string summary = ArchiveSummary(archive);
    if (summary == oldSummary) ++old;
    else if (summary == editedSummary) ++edited;
    else ADD_FAILURE() << "neither the old archive nor the whole edit after " << (lines.empty() ? "nothing" : lines.back())
                       << ":\n" << summary;
    // A killed child may leave its new file; nothing else.
    for (const std::string& name : Leftovers(dir.Path())) {
      EXPECT_EQ(name.rfind("archive.zip.tmp-", 0), 0u) << name;
      std::filesystem::remove(dir / name);
    }
  }
  // Killed before its Close, a child leaves the old archive; after it, the
  // whole edit.
  EXPECT_GE(old, kStepCount);
  EXPECT_GE(edited, 1);
  RecordProperty("old", old);
  RecordProperty("edited", edited);
  RecordProperty("random kills after", randomKills);
}

}  // namespace
