// A torrent download into a folder cache killed at random moments. One
// child (this binary again, TorrentFolderKillChild.Make) stores the torrent
// of three files known by their hash only; then each round a child
// (TorrentFolderKillChild.Write) writes 16 KiB pieces in random order
// through the folder cache (write, validate, and now and then save the
// map), reporting the validated ranges each save held; the parent
// SIGKILLs it after a random delay, and another child
// (TorrentFolderKillChild.Check) builds the folder cache again: its map
// loads (or is set aside and rebuilt), every validated range holds the
// source's bytes, and every range a save reported is still validated. The
// last child is not killed and finishes the torrent. The same rounds run
// again with the writers' bytes kept in memory until a sync (DiskLayer's
// power cut).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "ChildProcessTestSupport.h"
#include "TorrentStorageFixture.h"
#include "file/src/ovFileCache.h"
#include "nsIOutputStream.h"

namespace torrenttest {
namespace {

using childtest::Child;
using childtest::KillFrom;
using childtest::Reap;
using childtest::Spawn;
using childtest::Wait;

constexpr PRUint64 kPiece = 16 * 1024;
const PRInt64 kSizes[] = {1024 * 1024 + 5, 2 * 1024 * 1024 - 7, 1024 * 1024 + 2};
constexpr PRUint64 kTotal = 4 * 1024 * 1024;
const char kInfoHash[] = "kill-torrent-info-20";
const char kOwnHash[] = "kill-torrent-own-h20";
const char* const kFileHashes[] = {"kill-torrent-file-01", "kill-torrent-file-02", "kill-torrent-file-03"};
constexpr int kRounds = 10;
constexpr int kPowerCutRounds = 6;

std::string Env(const char* aName) {
  const char* value = getenv(aName);
  return value ? value : "";
}

class TorrentFolderKillChild : public TorrentStorageTest {
 protected:
  void SetUp() override {
    if (Env("OV_CACHE_PROFILE").empty()) GTEST_SKIP() << "run by TorrentFolderKillTest only";
    TorrentStorageTest::SetUp();
    if (HasFatalFailure()) return;
    mSource = cachetest::SafeRead(Env("OV_KILL_SOURCE"));
    ASSERT_EQ(mSource.size(), kTotal);
  }
  void TearDown() override {
    mFolder = nullptr;
    if (!Env("OV_CACHE_PROFILE").empty()) TorrentStorageTest::TearDown();
  }
  void OpenFolder() {
    nsCOMPtr<ovIResource> torrent = FileByHash(kOwnHash);
    ASSERT_TRUE(torrent) << "the torrent was not made";
    mFolder = FolderOf(kInfoHash, torrent);
    ASSERT_TRUE(mFolder);
  }

  std::string mSource;
  nsCOMPtr<ovIFileCache> mFolder;
};

TEST_F(TorrentFolderKillChild, Make) {
  std::vector<TorrentFile> files;
  for (int i = 0; i < 3; ++i) files.push_back({kFileHashes[i], kSizes[i], "part" + std::to_string(i)});
  ASSERT_TRUE(MakeTorrent("killed", kInfoHash, files, kOwnHash, false));
}

// Ends the process at the completion step OV_KILL_STEP names.
void KillAtStep(const char* aStep) {
  static const std::string step = Env("OV_KILL_STEP");
  if (step == aStep) raise(SIGKILL);
}

TEST_F(TorrentFolderKillChild, Write) {
  if (!Env("OV_KILL_STEP").empty()) ovFileCache::SetCompletionStepHook(KillAtStep);
  OpenFolder();
  if (HasFatalFailure()) return;
  const bool last = Env("OV_KILL_LAST") == "1";
  const int report = childtest::ReportFd();
  std::mt19937_64 random(std::random_device{}());
  nsCOMPtr<ovIDataValidity> map;
  ASSERT_EQ(mFolder->GetValidity(getter_AddRefs(map)), NS_OK);
  int written = 0;
  for (;;) {
    std::vector<PRUint64> todo;
    for (const auto& [offset, length] : RangesIn(map, 0, kTotal, ovIDataValidity::STATE_FREE)) {
      for (PRUint64 piece = offset / kPiece * kPiece; piece < offset + length; piece += kPiece)
        if (last || piece != 0) todo.push_back(piece);
    }
    if (todo.empty()) break;
    const PRUint64 piece = todo[random() % todo.size()];
    const PRUint64 length = std::min(kPiece, kTotal - piece);
    ASSERT_EQ(cachetest::WriteAt(mFolder, piece, mSource.substr(piece, length)), NS_OK);
    ASSERT_EQ(map->SetState(0, 0, piece, length, ovIDataValidity::STATE_VALIDATED), NS_OK);
    if (++written % 4 == 0) {
      const Ranges saved = RangesIn(map, 0, kTotal, ovIDataValidity::STATE_VALIDATED);
      FlushMap(mFolder);
      std::string line = "F";
      for (const auto& [offset, size] : saved) line += " " + std::to_string(offset) + ":" + std::to_string(size);
      line += "\n";
      if (report > 0) {
        ASSERT_EQ(write(report, line.data(), line.size()), ssize_t(line.size()));
      }
    }
    // Pacing of a network transfer, so kills land inside the download.
    usleep(5000);
  }
  if (!last) return;
  EXPECT_FALSE(std::filesystem::exists(MapPath(kInfoHash))) << "the finished torrent still keeps its map";
  EXPECT_TRUE(ReadAll(mFolder) == mSource) << "the finished torrent differs from the source";
}

TEST_F(TorrentFolderKillChild, Check) {
  OpenFolder();
  if (HasFatalFailure()) return;
  nsCOMPtr<ovIDataValidity> map;
  ASSERT_EQ(mFolder->GetValidity(getter_AddRefs(map)), NS_OK) << "the map does not load";
  PRUint64 length = 0;
  ASSERT_EQ(map->GetLength(&length), NS_OK);
  ASSERT_EQ(length, kTotal);
  for (const auto& [offset, size] : RangesIn(map, 0, kTotal, ovIDataValidity::STATE_VALIDATED)) {
    const std::string bytes = ReadRange(mFolder, offset, size);
    ASSERT_EQ(bytes.size(), size) << "validated bytes from " << offset << " are missing";
    EXPECT_TRUE(bytes == mSource.substr(offset, size))
        << "validated range " << offset << "+" << size << " differs from the source";
  }
  // A file whose record is local is whole in the map: a map calling part
  // of it missing has those bytes fetched again into the finished file.
  PRUint64 start = 0;
  for (int i = 0; i < 3; ++i) {
    nsCOMPtr<ovIResource> local = LocalInfo(kFileHashes[i]);
    const PRUint64 size = PRUint64(kSizes[i]);
    if (local && Property(local, "IsLocal") == "1") {
      EXPECT_EQ(RangesIn(map, start, size, ovIDataValidity::STATE_VALIDATED), (Ranges{{start, size}}))
          << "file " << i << " is finished but its bytes are not all validated";
    }
    start += size;
  }
  // A map set aside was rebuilt from the files, which hold nothing whole
  // yet: then nothing reported can be asked of it.
  if (std::filesystem::exists(MapPath(kInfoHash) + ".corrupt")) return;
  std::ifstream flushed(Env("OV_KILL_FLUSHED"));
  std::string range;
  while (flushed >> range) {
    const size_t colon = range.find(':');
    const PRUint64 offset = std::stoull(range.substr(0, colon));
    const PRUint64 size = std::stoull(range.substr(colon + 1));
    EXPECT_EQ(RangesIn(map, offset, size, ovIDataValidity::STATE_VALIDATED), (Ranges{{offset, size}}))
        << "a range reported saved is no longer validated";
  }
}

// The children's folder: their profile, the source, and their temporary
// directory (a killed child leaves its log folder there); removed whole.
class KillFolder {
 public:
  KillFolder() {
    std::string pattern = "/tmp/ov-torrent-kill-XXXXXX";
    if (mkdtemp(pattern.data())) mRoot = pattern;
  }
  ~KillFolder() {
    std::error_code ignored;
    if (!mRoot.empty()) std::filesystem::remove_all(mRoot, ignored);
  }
  KillFolder(const KillFolder&) = delete;
  KillFolder& operator=(const KillFolder&) = delete;
  const std::string& Root() const { return mRoot; }

 private:
  std::string mRoot;
};

// Rounds of a write child killed at random, each followed by a check
// child; aWriteEnv goes to the write children only.
// With aKillsItself the write children end themselves (at a completion
// step) and are never killed from here.
void KillRounds(int aRounds, const std::vector<std::string>& aWriteEnv, bool aKillsItself = false) {
  KillFolder folder;
  ASSERT_FALSE(folder.Root().empty());
  const std::string root = folder.Root();
  std::filesystem::create_directories(root + "/profile");
  std::filesystem::create_directories(root + "/tmp");
  {
    std::mt19937_64 bytes(45);
    std::string data(kTotal, '\0');
    for (char& c : data) c = char(bytes());
    std::ofstream(root + "/source.bin", std::ios::binary) << data;
  }
  const std::vector<std::string> env = {"OV_CACHE_PROFILE=" + root + "/profile", "OV_KILL_SOURCE=" + root + "/source.bin",
                                        "TMPDIR=" + root + "/tmp"};
  std::vector<std::string> writeEnv = env;
  writeEnv.insert(writeEnv.end(), aWriteEnv.begin(), aWriteEnv.end());
  Child make = Spawn("TorrentFolderKillChild.Make", env);
  int status = Wait(make);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the torrent could not be made";
  std::mt19937 random(std::random_device{}());
  int killedMidway = 0;
  for (int round = 0; round < aRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Child child = Spawn("TorrentFolderKillChild.Write", writeEnv);
    ASSERT_GT(child.pid, 0);
    std::vector<std::string> reports;
    // Half the kills fall anywhere from the start (the build, the map's
    // load), half inside the writing.
    const bool inLoop = round % 2 == 1;
    const auto delay = std::chrono::milliseconds(inLoop ? random() % 300 : random() % 800);
    status = aKillsItself ? Reap(child, std::nullopt, KillFrom::Start, reports)
                          : Reap(child, delay, inLoop ? KillFrom::FirstReport : KillFrom::Start, reports);
    if (WIFSIGNALED(status)) {
      ++killedMidway;
    } else {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "write child failed, status " << status;
    }
    std::ofstream flushed(root + "/flushed.txt", std::ios::app);
    for (const std::string& line : reports) {
      ASSERT_EQ(line.rfind("F", 0), 0u) << line;
      flushed << line.substr(1) << "\n";
    }
    flushed.close();
    Child check =
        Spawn("TorrentFolderKillChild.Check", {env[0], env[1], env[2], "OV_KILL_FLUSHED=" + root + "/flushed.txt"});
    const int checked = Wait(check);
    ASSERT_TRUE(WIFEXITED(checked) && WEXITSTATUS(checked) == 0) << "the state after the kill is wrong";
  }
  EXPECT_GT(killedMidway, 0) << "no kill landed inside a download";
  std::cout << killedMidway << " of " << aRounds << " children killed inside their download\n";
  // The last one runs to the end.
  std::vector<std::string> lastEnv = aKillsItself ? env : writeEnv;
  lastEnv.push_back("OV_KILL_LAST=1");
  Child last = Spawn("TorrentFolderKillChild.Write", lastEnv);
  status = Wait(last);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "resuming did not finish the torrent";
}

TEST(TorrentFolderKillTest, EveryKillLeavesAMapWhoseRangesHoldTheSource) { KillRounds(kRounds, {}); }

// The end comes inside a file's completion, at each of its steps: the
// map was saved whole first, so the file is finished by the next build
// (or was already), never reset nor left unfinished with its map short.
TEST(TorrentFolderKillTest, AKillInsideAFilesCompletionLeavesItFinished) {
  for (const char* step : {"saved", "reserved", "moved", "finished"}) {
    SCOPED_TRACE(step);
    KillRounds(1, {std::string("OV_KILL_STEP=") + step}, true);
  }
}

// A power cut instead of a kill: the partial files keep only what was
// synced. Each save of the torrent map first syncs every file's data, so
// no validated range lost its bytes.
TEST(TorrentFolderKillTest, EveryPowerCutLeavesAMapWhoseRangesHoldTheSource) {
  KillRounds(kPowerCutRounds, {"OV_DISK_LAYER=powercut"});
}

}  // namespace
}  // namespace torrenttest
