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
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "CoreValueTestSupport.h"
#include "FileCacheFixture.h"
#include "XmlTestSupport.h"
#include "nsIOutputStream.h"
#include "nsMemory.h"
#include "ovIDataValidity.h"
#include "ovITimerCallback.h"

extern char** environ;

namespace cachetest {
namespace {

constexpr PRUint64 kChunk = 16 * 1024;
constexpr PRUint64 kSourceSize = 4 * 1024 * 1024 + 12345;  // the last chunk is short
const char kHash[] = "kill-test-source-hash";
constexpr int kRounds = 16;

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

class FileCacheKillChild : public FileCacheTest {
 protected:
  void SetUp() override {
    if (Env("OV_CACHE_PROFILE").empty()) GTEST_SKIP() << "run by FileCacheKillTest only";
    FileCacheTest::SetUp();
    if (HasFatalFailure()) return;
    mSourcePath = Env("OV_KILL_SOURCE");
    mSourceBytes = SafeRead(mSourcePath);
    ASSERT_EQ(mSourceBytes.size(), kSourceSize);
    mFile = FileByHash(kHash);
    if (!mFile) mFile = MakeFile("movie", "bin", PRInt64(kSourceSize), kHash);
    ASSERT_TRUE(mFile);
    // A child killed while it made the File may have left it half set.
    ASSERT_EQ(mFile->SetInt64Property(NS_LITERAL_CSTRING("Size"), PRInt64(kSourceSize)), NS_OK);
    ASSERT_EQ(mFile->SetProperty(NS_LITERAL_CSTRING("OriginalExtension"), NS_LITERAL_CSTRING("bin")), NS_OK);
    ASSERT_EQ(mFile->SetProperty(NS_LITERAL_CSTRING("Name"), NS_LITERAL_CSTRING("movie")), NS_OK);
    mCacheObject = CacheFor(mFile);
    ASSERT_TRUE(mCacheObject);
  }
  void TearDown() override {
    if (mCacheObject) mCacheObject->Terminate();
    mCacheObject = nullptr;
    mFile = nullptr;
    if (!Env("OV_CACHE_PROFILE").empty()) FileCacheTest::TearDown();
  }

  std::string mSourcePath;
  std::string mSourceBytes;
  nsCOMPtr<ovIResource> mFile;
  nsCOMPtr<ovIFileCache> mCacheObject;
};

TEST_F(FileCacheKillChild, Download) {
  const bool last = Env("OV_KILL_LAST") == "1";
  const int report = atoi(Env("OV_KILL_PIPE_FD").c_str());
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
    usleep(8000);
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

struct Child {
  pid_t pid = -1;
  int report = -1;
};

Child Spawn(const std::string& aTest, const std::vector<std::string>& aEnv) {
  int fds[2];
  Child child;
  if (pipe2(fds, O_CLOEXEC) != 0) return child;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 100);
  std::vector<std::string> env = aEnv;
  env.push_back("OV_KILL_PIPE_FD=100");
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=FileCacheKillChild." + aTest;
  char self[] = "/proc/self/exe";
  char* argv[] = {self, filter.data(), nullptr};
  if (posix_spawn(&child.pid, self, &actions, nullptr, argv, envp.data()) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  child.report = fds[0];
  return child;
}

// Reads the child's reports until aDeadline (or its end), then kills it
// when aKill; returns its wait status and every complete report line.
int Reap(Child& aChild, std::chrono::steady_clock::time_point aDeadline, bool aKill, std::vector<std::string>& aLines) {
  std::string buffer;
  char chunk[4096];
  bool open = true;
  while (open) {
    const auto now = std::chrono::steady_clock::now();
    if (aKill && now >= aDeadline) break;
    const int wait = aKill ? int(std::chrono::duration_cast<std::chrono::milliseconds>(aDeadline - now).count()) : -1;
    pollfd fd{aChild.report, POLLIN, 0};
    if (poll(&fd, 1, wait) <= 0) continue;
    const ssize_t n = read(aChild.report, chunk, sizeof(chunk));
    if (n <= 0) open = false;
    else buffer.append(chunk, size_t(n));
  }
  if (aKill) kill(aChild.pid, SIGKILL);
  int status = 0;
  waitpid(aChild.pid, &status, 0);
  ssize_t n;
  while ((n = read(aChild.report, chunk, sizeof(chunk))) > 0) buffer.append(chunk, size_t(n));
  close(aChild.report);
  // A line cut by the kill was never complete.
  for (size_t start = 0, end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1)
    aLines.push_back(buffer.substr(start, end - start));
  return status;
}

TEST(FileCacheKillTest, EveryKillLeavesAMapThatHoldsWhatWasFlushed) {
  char pattern[] = "/tmp/ov-cache-kill-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  const std::string profile = root + "/profile";
  std::filesystem::create_directories(profile);
  const std::string source = root + "/source.bin";
  {
    std::mt19937_64 bytes(7);
    std::string data(kSourceSize, '\0');
    for (char& c : data) c = char(bytes());
    std::ofstream(source, std::ios::binary) << data;
  }
  const std::vector<std::string> env = {"OV_CACHE_PROFILE=" + profile, "OV_KILL_SOURCE=" + source};
  std::mt19937 random(std::random_device{}());
  int killedMidway = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Child child = Spawn("Download", env);
    ASSERT_GT(child.pid, 0);
    std::vector<std::string> reports;
    const auto delay = std::chrono::milliseconds(150 + random() % 1200);
    const int status = Reap(child, std::chrono::steady_clock::now() + delay, true, reports);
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
    Child check = Spawn("Check", {env[0], env[1], "OV_KILL_FLUSHED=" + root + "/flushed.txt"});
    std::vector<std::string> none;
    const int checked = Reap(check, {}, false, none);
    ASSERT_TRUE(WIFEXITED(checked) && WEXITSTATUS(checked) == 0) << "the state after the kill is wrong";
  }
  EXPECT_GT(killedMidway, 0) << "no kill landed inside a download";
  std::cout << killedMidway << " of " << kRounds << " children killed inside their download\n";
  Child last = Spawn("Download", {env[0], env[1], "OV_KILL_LAST=1"});
  std::vector<std::string> reports;
  const int status = Reap(last, {}, false, reports);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "resuming did not end in the source's file";
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace cachetest
