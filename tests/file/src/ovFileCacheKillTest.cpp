// A download into a file cache killed at random moments. A child process
// (this binary again, FileCacheKillChild.Download) fetches a source file
// into a cache chunk by chunk in random order (write, validate, and now
// and then plan a flush and run it), reporting the validated ranges each
// completed flush saved through a pipe; the parent SIGKILLs it after a
// random delay. After every kill another child (FileCacheKillChild.Check)
// loads the map the way a new cache does and checks it against the source
// and the reports. Kill rounds leave the first chunk alone, so the last
// child, which is not killed, finishes the download and must get exactly
// one OnDataComplete and a file equal to the source (cmp).
//
// The same rounds run again with the children's writes kept in memory
// until a sync (DiskLayer's power cut): a kill then also drops every page
// not synced, and every range the map validates must still hold the
// source's bytes.
//
// A second test ends a child at each durable step of a completion (the
// cache's step hook raises SIGKILL there) and lets the next set-up, in a
// new child, recover: the data once under its final name, the record
// local and naming it, no partial file and no map left.
//
// Two children, with the partial file deleted or cut between them, show
// that a map validates only bytes the file still holds after a restart;
// and in this process, DiskLayer's record of syncs and renames shows each
// save of the map following a sync of its data.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ChildProcessTestSupport.h"
#include "CoreValueTestSupport.h"
#include "DiskLayer.h"
#include "FileCacheFixture.h"
#include "XmlTestSupport.h"
#include "nsIOutputStream.h"
#include "nsMemory.h"
#include "ovIDataValidity.h"
#include "ovITimerCallback.h"

namespace cachetest {
namespace {

using childtest::Child;
using childtest::KillFrom;
using childtest::Reap;
using childtest::Spawn;
using childtest::Wait;

constexpr PRUint64 kChunk = 16 * 1024;
constexpr PRUint64 kSourceSize = 4 * 1024 * 1024 + 12345;  // the last chunk is short
const char kHash[] = "kill-test-source-hash";
constexpr int kRounds = 16;
constexpr int kPowerCutRounds = 8;

using Ranges = std::vector<std::pair<PRUint64, PRUint64>>;

Ranges RangesIn(ovIDataValidity* aValidity, PRUint64 aOffset, PRUint64 aLength, PRUint32 aState) {
  PRUint64 *offsets = nullptr, *lengths = nullptr;
  PRUint32 count = 0;
  Ranges out;
  if (NS_FAILED(aValidity->GetRanges(aOffset, aLength, aState, &offsets, &lengths, &count))) return {{~0ull, 0}};
  for (PRUint32 i = 0; i < count; ++i) out.emplace_back(offsets[i], lengths[i]);
  nsMemory::Free(offsets);
  nsMemory::Free(lengths);
  return out;
}

std::string Env(const char* aName) {
  const char* value = getenv(aName);
  return value ? value : "";
}

// A test run only as a child, on the profile its parent names, over one
// File and its cache.
class FileCacheChildTest : public FileCacheTest {
 protected:
  // Sets up on the parent's profile and finds the File of aHash, making it
  // when missing; skips when no parent (aParent) started this process.
  void SetUpFile(const char* aParent, const std::string& aName, PRInt64 aSize, const std::string& aHash) {
    if (Env("OV_CACHE_PROFILE").empty()) GTEST_SKIP() << "run by " << aParent << " only";
    FileCacheTest::SetUp();
    if (HasFatalFailure()) return;
    mFile = FileByHash(aHash);
    if (!mFile) mFile = MakeFile(aName, "bin", aSize, aHash);
    ASSERT_TRUE(mFile);
  }
  void OpenCache() {
    mCacheObject = CacheFor(mFile);
    ASSERT_TRUE(mCacheObject);
  }
  bool SetUpFailed() { return IsSkipped() || HasFatalFailure(); }
  void TearDown() override {
    if (mCacheObject) mCacheObject->Terminate();
    mCacheObject = nullptr;
    mFile = nullptr;
    if (!Env("OV_CACHE_PROFILE").empty()) FileCacheTest::TearDown();
  }

  nsCOMPtr<ovIResource> mFile;
  nsCOMPtr<ovIFileCache> mCacheObject;
};

class FileCacheKillChild : public FileCacheChildTest {
 protected:
  void SetUp() override {
    SetUpFile("FileCacheKillTest", "movie", PRInt64(kSourceSize), kHash);
    if (SetUpFailed()) return;
    mSourcePath = Env("OV_KILL_SOURCE");
    mSourceBytes = SafeRead(mSourcePath);
    ASSERT_EQ(mSourceBytes.size(), kSourceSize);
    // A child killed while it made the File may have left it half set.
    ASSERT_EQ(mFile->SetInt64Property(NS_LITERAL_CSTRING("Size"), PRInt64(kSourceSize)), NS_OK);
    ASSERT_EQ(mFile->SetProperty(NS_LITERAL_CSTRING("OriginalExtension"), NS_LITERAL_CSTRING("bin")), NS_OK);
    ASSERT_EQ(mFile->SetProperty(NS_LITERAL_CSTRING("Name"), NS_LITERAL_CSTRING("movie")), NS_OK);
    OpenCache();
  }

  std::string mSourcePath;
  std::string mSourceBytes;
};

// Ends the process at the completion step OV_KILL_STEP names.
void KillAtStep(const char* aStep) {
  static const std::string step = Env("OV_KILL_STEP");
  if (step == aStep) raise(SIGKILL);
}

TEST_F(FileCacheKillChild, Download) {
  const bool last = Env("OV_KILL_LAST") == "1";
  const bool atStep = !Env("OV_KILL_STEP").empty();
  if (atStep) ovFileCache::SetCompletionStepHook(KillAtStep);
  const int report = childtest::ReportFd();
  std::mt19937_64 random(std::random_device{}());
  nsRefPtr<Observer> observer = new Observer();
  ASSERT_EQ(mCacheObject->AddObserver(observer), NS_OK);
  nsCOMPtr<ovIDataValidity> validity;
  ASSERT_EQ(mCacheObject->SetValidityMapFile(getter_AddRefs(validity)), NS_OK);
  nsCOMPtr<ovITimerCallback> flush = do_QueryInterface(mCacheObject);
  ASSERT_TRUE(flush);
  int written = 0;
  for (;;) {
    std::vector<PRUint64> todo;
    for (const auto& [offset, length] : RangesIn(validity, 0, kSourceSize, ovIDataValidity::STATE_FREE)) {
      for (PRUint64 chunk = offset / kChunk * kChunk; chunk < offset + length; chunk += kChunk)
        if (last || chunk != 0) todo.push_back(chunk);
    }
    if (todo.empty()) break;
    const PRUint64 chunk = todo[random() % todo.size()];
    const PRUint64 length = std::min(kChunk, kSourceSize - chunk);
    nsCOMPtr<nsIOutputStream> out;
    ASSERT_EQ(mCacheObject->OpenOutputStream(chunk, getter_AddRefs(out)), NS_OK);
    PRUint32 done = 0;
    ASSERT_EQ(out->Write(mSourceBytes.data() + chunk, PRUint32(length), &done), NS_OK);
    ASSERT_EQ(done, length);
    ASSERT_EQ(out->Close(), NS_OK);
    ASSERT_EQ(validity->SetState(0, 0, chunk, length, ovIDataValidity::STATE_VALIDATED), NS_OK);
    if (++written % 4 == 0) {
      // What this flush saves: every range validated before it starts.
      const Ranges saved = RangesIn(validity, 0, kSourceSize, ovIDataValidity::STATE_VALIDATED);
      ASSERT_EQ(mCacheObject->PlanFlush(), NS_OK);
      ASSERT_EQ(flush->OnTimer("", nullptr), NS_OK);
      std::string line = "F";
      for (const auto& [offset, length] : saved) line += " " + std::to_string(offset) + ":" + std::to_string(length);
      line += "\n";
      if (report > 0) {
        ASSERT_EQ(write(report, line.data(), line.size()), ssize_t(line.size()));
      }
    }
    // Pacing of a network transfer, so kills land inside the download.
    if (!atStep) usleep(8000);
  }
  if (!last) return;
  ASSERT_TRUE(Pump([&] { return observer->mComplete > 0; }));
  xmltest::PumpMainUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(observer->mComplete, 1);
  const std::string local = Property(LocalInfo(kHash), "LocalPath");
  EXPECT_EQ(local, FinalDir() + "/movie.bin");
  int status = -1;
  corevalues::Run("cmp -s '" + mSourcePath + "' '" + local + "'", &status);
  EXPECT_EQ(status, 0) << "the finished file differs from the source";
}

TEST_F(FileCacheKillChild, Check) {
  nsCOMPtr<ovIDataValidity> validity;
  ASSERT_EQ(mCacheObject->GetValidity(getter_AddRefs(validity)), NS_OK) << "the map does not load";
  PRUint64 length = 0;
  validity->GetLength(&length);
  ASSERT_EQ(length, kSourceSize);
  nsCOMPtr<nsILocalFile> partial;
  ASSERT_EQ(mCacheObject->GetFile(getter_AddRefs(partial)), NS_OK);
  nsCString path;
  partial->GetNativePath(path);
  const std::string bytes = SafeRead(Str(path));
  for (const auto& [offset, size] : RangesIn(validity, 0, kSourceSize, ovIDataValidity::STATE_VALIDATED)) {
    ASSERT_LE(offset + size, bytes.size()) << "validated bytes missing from " << Str(path);
    EXPECT_TRUE(bytes.compare(offset, size, mSourceBytes, offset, size) == 0)
        << "validated range " << offset << "+" << size << " differs from the source";
  }
  std::ifstream flushed(Env("OV_KILL_FLUSHED"));
  std::string range;
  while (flushed >> range) {
    const size_t colon = range.find(':');
    const PRUint64 offset = std::stoull(range.substr(0, colon));
    const PRUint64 size = std::stoull(range.substr(colon + 1));
    EXPECT_EQ(RangesIn(validity, offset, size, ovIDataValidity::STATE_VALIDATED), (Ranges{{offset, size}}))
        << "a range reported flushed is no longer validated";
  }
}

// The restart cases' children: one process writes four bytes of an
// eight-byte download and flushes; the parent then deletes or cuts the
// partial file; the next process resumes it.
class FileCacheRestartChild : public FileCacheChildTest {
 protected:
  void SetUp() override {
    mHash = Env("OV_RESTART_HASH");
    SetUpFile("FileCacheRestartTest", "eight", 8, mHash);
    if (SetUpFailed()) return;
    OpenCache();
  }

  std::string mHash;
};

TEST_F(FileCacheRestartChild, Written) {
  nsCOMPtr<ovIDataValidity> validity;
  ASSERT_EQ(mCacheObject->SetValidityMapFile(getter_AddRefs(validity)), NS_OK);
  ASSERT_EQ(WriteAt(mCacheObject, 0, "ABCD"), NS_OK);
  ASSERT_EQ(validity->SetState(0, 0, 0, 4, ovIDataValidity::STATE_VALIDATED), NS_OK);
  nsCOMPtr<ovITimerCallback> flush = do_QueryInterface(mCacheObject);
  ASSERT_EQ(mCacheObject->PlanFlush(), NS_OK);
  ASSERT_EQ(flush->OnTimer("", nullptr), NS_OK);
  EXPECT_EQ(SafeRead(Property(LocalInfo(mHash), "DownloadPath")), "ABCD");
}

TEST_F(FileCacheRestartChild, Resumed) {
  const PRUint64 kept = std::stoull(Env("OV_RESTART_KEPT"));
  ASSERT_EQ(WriteAt(mCacheObject, 4, "EFGH"), NS_OK);
  nsCOMPtr<ovIDataValidity> validity;
  ASSERT_EQ(mCacheObject->GetValidity(getter_AddRefs(validity)), NS_OK);
  ASSERT_EQ(validity->SetState(0, 0, 4, 4, ovIDataValidity::STATE_VALIDATED), NS_OK);
  EXPECT_EQ(Property(LocalInfo(mHash), "IsLocal"), "") << "made local from bytes that are not there";
  EXPECT_FALSE(std::filesystem::exists(FinalDir() + "/eight.bin"));
  Ranges validated = {{4, 4}};
  if (kept > 0) validated.insert(validated.begin(), {0, kept});
  EXPECT_EQ(RangesIn(validity, 0, 8, ovIDataValidity::STATE_VALIDATED), validated);
}

// Regular files below a folder, relative name and size.
std::vector<std::pair<std::string, uintmax_t>> FilesBelow(const std::string& aFolder) {
  std::vector<std::pair<std::string, uintmax_t>> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(aFolder))
    if (entry.is_regular_file())
      out.emplace_back(std::filesystem::relative(entry.path(), aFolder).string(), entry.file_size());
  std::sort(out.begin(), out.end());
  return out;
}

// The set-up after a kill inside the completion: the cache's first use.
TEST_F(FileCacheKillChild, Recovered) {
  const std::string landed = Env("OV_KILL_LANDED");
  const int told = atoi(Env("OV_KILL_TOLD").c_str());
  nsRefPtr<Observer> observer = new Observer();
  ASSERT_EQ(mCacheObject->AddObserver(observer), NS_OK);
  nsCOMPtr<ovIDataValidity> validity;
  ASSERT_EQ(mCacheObject->GetValidity(getter_AddRefs(validity)), NS_OK);
  PRUint32 state = 0;
  ASSERT_EQ(validity->GetState(&state), NS_OK);
  EXPECT_EQ(state, ovIDataValidity::STATE_VALIDATED);
  xmltest::PumpMainUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(observer->mComplete, told);
  nsCOMPtr<ovIResource> info = LocalInfo(kHash);
  ASSERT_TRUE(info);
  EXPECT_EQ(Property(info, "IsLocal"), "1");
  EXPECT_EQ(Property(info, "LocalPath"), FinalDir() + "/" + landed);
  EXPECT_EQ(Property(info, "DownloadPath"), "");
  EXPECT_EQ(Property(info, "MapFilePath"), "");
  nsCOMPtr<nsILocalFile> served;
  ASSERT_EQ(mCacheObject->GetFile(getter_AddRefs(served)), NS_OK);
  nsCString path;
  served->GetNativePath(path);
  EXPECT_EQ(Str(path), FinalDir() + "/" + landed);
  EXPECT_TRUE(SafeRead(FinalDir() + "/" + landed) == mSourceBytes) << "the final file differs from the source";
  // The data once; besides it at most an empty name reserved before the
  // kill could record it.
  for (const auto& [name, size] : FilesBelow(FinalDir())) {
    if (name != landed) {
      EXPECT_EQ(size, 0u) << name << " holds data beside " << landed;
    }
  }
  EXPECT_TRUE(FilesBelow(TempDir()).empty()) << "a partial file or a map is left";
}

// The folder of one parent test's children: the profile they share and
// the source they download; removed with what it holds at the end.
class ChildFolder {
 public:
  explicit ChildFolder(const std::string& aKind) {
    std::string pattern = "/tmp/ov-cache-" + aKind + "-XXXXXX";
    if (!mkdtemp(pattern.data())) return;
    mRoot = pattern;
    std::filesystem::create_directories(Profile());
  }
  ~ChildFolder() {
    if (!mRoot.empty()) std::filesystem::remove_all(mRoot);
  }
  ChildFolder(const ChildFolder&) = delete;
  ChildFolder& operator=(const ChildFolder&) = delete;
  bool Made() const { return !mRoot.empty(); }
  const std::string& Root() const { return mRoot; }
  std::string Profile() const { return mRoot + "/profile"; }
  std::string Source() const { return mRoot + "/source.bin"; }
  // The source: kSourceSize bytes drawn from aSeed.
  void WriteSource(unsigned aSeed) const {
    std::mt19937_64 bytes(aSeed);
    std::string data(kSourceSize, '\0');
    for (char& c : data) c = char(bytes());
    std::ofstream(Source(), std::ios::binary) << data;
  }
  // What the download and check children are told.
  std::vector<std::string> KillEnv() const { return {"OV_CACHE_PROFILE=" + Profile(), "OV_KILL_SOURCE=" + Source()}; }

 private:
  std::string mRoot;
};

// Rounds of a download child killed at random, each followed by a check
// child; aDownloadEnv goes to the download children only.
void KillRounds(int aRounds, const std::vector<std::string>& aDownloadEnv) {
  ChildFolder folder("kill");
  ASSERT_TRUE(folder.Made());
  const std::string root = folder.Root();
  folder.WriteSource(7);
  const std::vector<std::string> env = folder.KillEnv();
  std::vector<std::string> downloadEnv = env;
  downloadEnv.insert(downloadEnv.end(), aDownloadEnv.begin(), aDownloadEnv.end());
  std::mt19937 random(std::random_device{}());
  int killedMidway = 0;
  for (int round = 0; round < aRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Child child = Spawn("FileCacheKillChild.Download", downloadEnv);
    ASSERT_GT(child.pid, 0);
    std::vector<std::string> reports;
    // Half the kills fall anywhere from the start (making the File, the
    // map's first set-up), half inside the transfer loop.
    const bool inLoop = round % 2 == 1;
    const auto delay = std::chrono::milliseconds(inLoop ? random() % 300 : random() % 800);
    const int status = Reap(child, delay, inLoop ? KillFrom::FirstReport : KillFrom::Start, reports);
    if (WIFSIGNALED(status)) {
      ++killedMidway;
    } else {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "download child failed, status " << status;
    }
    // Every range some flush reported saved.
    std::ofstream flushed(root + "/flushed.txt", std::ios::app);
    for (const std::string& line : reports) {
      ASSERT_EQ(line.rfind("F", 0), 0u) << line;
      flushed << line.substr(1) << "\n";
    }
    flushed.close();
    Child check = Spawn("FileCacheKillChild.Check", {env[0], env[1], "OV_KILL_FLUSHED=" + root + "/flushed.txt"});
    const int checked = Wait(check);
    ASSERT_TRUE(WIFEXITED(checked) && WEXITSTATUS(checked) == 0) << "the state after the kill is wrong";
  }
  EXPECT_GT(killedMidway, 0) << "no kill landed inside a download";
  std::cout << killedMidway << " of " << aRounds << " children killed inside their download\n";
  std::vector<std::string> lastEnv = downloadEnv;
  lastEnv.push_back("OV_KILL_LAST=1");
  Child last = Spawn("FileCacheKillChild.Download", lastEnv);
  const int status = Wait(last);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "resuming did not end in the source's file";
}

TEST(FileCacheKillTest, EveryKillLeavesAMapThatHoldsWhatWasFlushed) { KillRounds(kRounds, {}); }

// A power cut instead of a kill: the partial file keeps only what was
// synced. The map is saved only after the data it validates is synced,
// so no validated range lost its bytes; the last child finishes the file.
TEST(FileCacheKillTest, EveryPowerCutLeavesAMapWhoseRangesHoldTheSource) {
  KillRounds(kPowerCutRounds, {"OV_DISK_LAYER=powercut"});
}

// A kill at each step of a finished download's completion, then two
// set-ups in new processes: the first recovers (and tells the observers
// when the record was not local yet), the second finds it so.
TEST(FileCacheKillTest, AKillAtEachStepOfTheCompletionIsRecoveredOnTheNextSetUp) {
  struct Case {
    const char* step;
    const char* landed;  // the final file's name afterwards
    int told;            // OnDataComplete on the first set-up
    std::vector<std::pair<std::string, uintmax_t>> finalFiles;
  };
  const uintmax_t whole = kSourceSize;
  const Case kCases[] = {
      {"saved", "movie.bin", 1, {{"movie.bin", whole}}},
      // The reserved name was not recorded: it is left empty, a variant taken.
      {"reserved", "movie-1.bin", 1, {{"movie-1.bin", whole}, {"movie.bin", 0}}},
      {"recorded", "movie.bin", 1, {{"movie.bin", whole}}},
      {"moved", "movie.bin", 1, {{"movie.bin", whole}}},
      {"finished", "movie.bin", 0, {{"movie.bin", whole}}},
      {"forgotten", "movie.bin", 0, {{"movie.bin", whole}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.step);
    ChildFolder folder("step");
    ASSERT_TRUE(folder.Made());
    folder.WriteSource(11);
    const std::vector<std::string> env = folder.KillEnv();
    Child child = Spawn("FileCacheKillChild.Download", {env[0], env[1], "OV_KILL_LAST=1", std::string("OV_KILL_STEP=") + c.step});
    ASSERT_GT(child.pid, 0);
    const int status = Wait(child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the step was not reached, status " << status;
    for (int told : {c.told, 0}) {
      Child check = Spawn("FileCacheKillChild.Recovered", {env[0], env[1], std::string("OV_KILL_LANDED=") + c.landed,
                                        "OV_KILL_TOLD=" + std::to_string(told)});
      const int checked = Wait(check);
      ASSERT_TRUE(WIFEXITED(checked) && WEXITSTATUS(checked) == 0) << "not recovered, set-up told " << told;
    }
    EXPECT_EQ(FilesBelow(folder.Profile() + "/My Downloads"), c.finalFiles);
  }
}

// The partial file deleted or cut after a flush, then a new process: its
// map keeps only what the file holds and the download does not complete
// from bytes that are gone.
TEST(FileCacheRestartTest, AMapKeepsOnlyWhatThePartialFileHoldsAfterARestart) {
  struct Case {
    const char* name;
    bool deleted;  // else cut to one byte
    const char* kept;
  };
  const Case kCases[] = {{"deleted", true, "0"}, {"cut to one byte", false, "1"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ChildFolder folder("restart");
    ASSERT_TRUE(folder.Made());
    const std::string profile = folder.Profile();
    const std::vector<std::string> env = {"OV_CACHE_PROFILE=" + profile,
                                          std::string("OV_RESTART_HASH=restart-") + (c.deleted ? "gone" : "cut")};
    Child written = Spawn("FileCacheRestartChild.Written", env);
    ASSERT_GT(written.pid, 0);
    const int status = Wait(written);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the first process failed, status " << status;
    std::vector<std::string> partials;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(profile + "/partial"))
      if (entry.path().extension() == ".ovtemp") partials.push_back(entry.path().string());
    ASSERT_EQ(partials.size(), 1u);
    if (c.deleted)
      std::filesystem::remove(partials[0]);
    else
      std::filesystem::resize_file(partials[0], 1);
    Child resumed = Spawn("FileCacheRestartChild.Resumed", {env[0], env[1], std::string("OV_RESTART_KEPT=") + c.kept});
    ASSERT_GT(resumed.pid, 0);
    const int checked = Wait(resumed);
    EXPECT_TRUE(WIFEXITED(checked) && WEXITSTATUS(checked) == 0) << "the resumed download is wrong";
  }
}

class FileCacheDurabilityTest : public FileCacheTest {
 protected:
  void TearDown() override {
    disklayer::Stop();
    FileCacheTest::TearDown();
  }
};

// Each save of the map follows a sync of the data written before it, and
// the planned flush syncs while another thread's call into the cache runs.
TEST_F(FileCacheDurabilityTest, TheDataIsSyncedBeforeEachMapSaveAndWithoutTheCacheLock) {
  constexpr PRUint64 kPart = 16;
  const std::string source = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ()";
  ASSERT_EQ(source.size(), 4 * kPart);
  const std::string hash = "sync-order-hash-0001";
  nsCOMPtr<ovIResource> file = MakeFile("ordered", "bin", PRInt64(source.size()), hash);
  nsCOMPtr<ovIFileCache> cache = CacheFor(file);
  ASSERT_TRUE(cache);
  disklayer::Start(disklayer::Mode::Record);
  std::atomic<bool> probing{false};
  std::atomic<int> probes{0}, unblocked{0};
  disklayer::SetSyncHook([&, cache](const std::string&) {
    if (!probing) return;
    ++probes;
    // Runs on its own thread: if the cache's lock were held here, the call
    // would wait for it; the thread then ends once the lock goes.
    auto done = std::make_shared<std::promise<nsresult>>();
    std::future<nsresult> result = done->get_future();
    nsCOMPtr<ovIFileCache> other = cache;
    std::thread([other, done] {
      PRBool terminated = PR_FALSE;
      done->set_value(other->IsTerminated(&terminated));
    }).detach();
    if (result.wait_for(std::chrono::seconds(60)) == std::future_status::ready && NS_SUCCEEDED(result.get()))
      ++unblocked;
  });
  nsCOMPtr<ovIDataValidity> validity;
  ASSERT_EQ(cache->SetValidityMapFile(getter_AddRefs(validity)), NS_OK);
  nsCOMPtr<ovITimerCallback> flush = do_QueryInterface(cache);
  for (PRUint64 part = 0; part < 4; ++part) {
    nsCOMPtr<nsIOutputStream> out;
    ASSERT_EQ(cache->OpenOutputStream(part * kPart, getter_AddRefs(out)), NS_OK);
    PRUint32 done = 0;
    ASSERT_EQ(out->Write(source.data() + part * kPart, PRUint32(kPart), &done), NS_OK);
    ASSERT_EQ(out->Close(), NS_OK);
    // The last part completes the download, whose save runs under the
    // cache's lock.
    ASSERT_EQ(validity->SetState(0, 0, part * kPart, kPart, ovIDataValidity::STATE_VALIDATED), NS_OK);
    if (part == 3) break;
    ASSERT_EQ(cache->PlanFlush(), NS_OK);
    probing = true;
    ASSERT_EQ(flush->OnTimer("", nullptr), NS_OK);
    probing = false;
  }
  ASSERT_EQ(Property(LocalInfo(hash), "IsLocal"), "1");
  const std::vector<std::string> events = disklayer::Events();
  disklayer::SetSyncHook(nullptr);
  const std::string partialPrefix = "sync " + TempDir() + "/";
  int saves = 0;
  bool synced = false;
  for (const std::string& event : events) {
    const bool partialSync = event.rfind(partialPrefix, 0) == 0 && event.size() > 7 &&
                             event.compare(event.size() - 7, 7, ".ovtemp") == 0;
    const bool mapSave = event.rfind("rename " + TempDir() + "/", 0) == 0 && event.size() > 8 &&
                         event.compare(event.size() - 8, 8, ".ovavail") == 0;
    if (partialSync) synced = true;
    if (mapSave) {
      EXPECT_TRUE(synced) << "map save " << saves << " came before the data it validates was synced";
      synced = false;
      ++saves;
    }
  }
  EXPECT_EQ(saves, 4) << "three planned flushes and the completion's save";
  EXPECT_EQ(probes.load(), 3) << "each planned flush syncs the data";
  EXPECT_EQ(unblocked.load(), probes.load()) << "a call into the cache waited for a sync";
  EXPECT_EQ(SafeRead(FinalDir() + "/ordered.bin"), source);
  cache->Terminate();
}

}  // namespace
}  // namespace cachetest
