// The requester's side of the data request against a holder that is not
// an ovhost: a /usr/bin/python3 TLS server with bob's certificate of the
// test PKI, which alice's host reaches as bob through the host information
// the lab primes. Its first answer carries the fault the case names; the
// download must still end with every byte equal to the holder's.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "SessionHosts.h"

namespace {

using ovtest::LabHost;
using ovtest::SessionWorld;

std::string Expected(unsigned long long aStart, size_t aLength) {
  std::string bytes(aLength, '\0');
  for (size_t i = 0; i < aLength; ++i) bytes[i] = char(((aStart + i) * 131 + 7) % 251);
  return bytes;
}

std::string ReadAt(const std::string& aPath, unsigned long long aOffset, size_t aLength) {
  std::ifstream in(aPath, std::ios::binary);
  in.seekg(std::streamoff(aOffset));
  std::string bytes(aLength, '\0');
  in.read(bytes.data(), std::streamsize(aLength));
  bytes.resize(size_t(in.gcount()));
  return bytes;
}

// The python holder, its output in a file of the profile folder.
class Holder {
 public:
  bool Start(const std::string& aOutput, long long aSize, const std::string& aMode) {
    mOutput = aOutput;
    mPid = fork();
    if (mPid == 0) {
      setpgid(0, 0);
      const int out = open(aOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(out, 2);
      const std::string size = std::to_string(aSize);
      execl("/usr/bin/python3", "python3", OV_DATA_HOLDER, SessionWorld::Get().Pki().c_str(), "bob", size.c_str(),
            aMode.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string text = ovtest::ReadWholeFile(mOutput);
      const size_t at = text.find("port=");
      const size_t end = at == std::string::npos ? at : text.find('\n', at);
      if (end != std::string::npos) {
        mPort = std::stoi(text.substr(at + 5, end - at - 5));
        return true;
      }
      int status = 0;
      if (waitpid(mPid, &status, WNOHANG) == mPid) {
        mPid = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  ~Holder() { Stop(); }
  void Stop() {
    if (mPid > 0) {
      kill(mPid, SIGKILL);
      waitpid(mPid, nullptr, 0);
    }
    mPid = -1;
    mPort = 0;
  }
  std::vector<std::string> Requests() const {
    std::vector<std::string> requests;
    const std::string text = ovtest::ReadWholeFile(mOutput);
    size_t at = 0;
    while ((at = text.find("request=", at)) != std::string::npos) {
      const size_t end = text.find('\n', at);
      requests.push_back(text.substr(at + 8, end - at - 8));
      at = end;
    }
    return requests;
  }
  std::string Output() const { return ovtest::ReadWholeFile(mOutput); }
  int mPort = 0;

 private:
  pid_t mPid = -1;
  std::string mOutput;
};

class HttpClientHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    SessionWorld& world = SessionWorld::Get();
    ASSERT_TRUE(world.Ready()) << world.Error();
    mProfile = world.MakeProfile("alice", {"bob"});
    ASSERT_FALSE(mProfile.empty()) << world.Error();
    ASSERT_TRUE(mAlice.Start("alice", mProfile)) << mAlice.Error();
    mBobId = world.UserId("bob");
  }
  void TearDown() override {
    if (HasFailure()) ADD_FAILURE() << "alice:\n" << mAlice.Log() << "\nholder:\n" << mHolder.Output();
  }

  // Starts the holder and alice's download of aSize bytes from it.
  std::string StartDownload(const std::string& aHash, long long aSize, const std::string& aMode,
                            const std::vector<std::pair<unsigned long long, unsigned long long>>& aPresent = {}) {
    EXPECT_TRUE(mHolder.Start(mProfile + "/holder.out", aSize, aMode));
    EXPECT_EQ(mAlice.Ask("prime " + mBobId + " " + std::to_string(mHolder.mPort)), "ok");
    const std::string made = mAlice.Ask("httpfile " + aHash + " " + std::to_string(aSize));
    EXPECT_EQ(made.rfind("ok ", 0), 0u) << made;
    const std::string id = made.substr(3);
    for (const auto& [offset, length] : aPresent)
      EXPECT_EQ(mAlice.Ask("httpmark " + id + " " + std::to_string(offset) + " " + std::to_string(length)), "ok");
    EXPECT_EQ(mAlice.Ask("httpget " + id + " " + mBobId), "ok");
    return id;
  }
  std::string PathOf(const std::string& aId) {
    const std::string path = mAlice.Ask("httppath " + aId);
    EXPECT_EQ(path.rfind("ok ", 0), 0u) << path;
    return path.size() > 3 ? path.substr(3) : std::string();
  }
  static size_t Count(const std::vector<std::string>& aRequests, const std::string& aPrefix) {
    size_t count = 0;
    for (const std::string& request : aRequests)
      if (request.rfind(aPrefix, 0) == 0) ++count;
    return count;
  }

  LabHost mAlice;
  Holder mHolder;
  std::string mProfile, mBobId;
};

TEST_F(HttpClientHosts, FaultyFirstAnswersLeaveTheRightBytes) {
  const long long size = 1024 * 1024 + 5;
  struct Case {
    const char* mode;
    const char* expectAfter;  // a request the fault leads to
    size_t times;             // how often it is asked at least
  };
  const Case cases[] = {
      // The answer's unanswered head and tail go back: the head is asked
      // next, the tail with the rest.
      {"short", "bytes=0-999,", 1},
      // A 200 that is not the whole file, and a range outside the chunk,
      // are not taken: the chunk is asked again.
      {"norange", "bytes=0-524287,", 2},
      {"outside", "bytes=0-524287,", 2},
      // A body whose MD5 differs is thrown away and asked again.
      {"badmd5", "bytes=0-524287,", 2},
      // Without Content-MD5 the data is kept.
      {"nomd5", "bytes=524288-1048575,", 1},
      // A body cut half-way keeps what came (the next chunk starts after
      // it, and the requester reports it held).
      {"cut", "bytes=262144-786431,262144", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    if (&c != &cases[0]) {
      // Each case on a fresh host and holder.
      EXPECT_EQ(mAlice.Stop(), 0);
      mHolder.Stop();
      mProfile = SessionWorld::Get().MakeProfile("alice", {"bob"});
      ASSERT_TRUE(mAlice.Start("alice", mProfile)) << mAlice.Error();
    }
    const std::string id = StartDownload(std::string("client-") + c.mode + "-hash", size, c.mode);
    const std::string run = mAlice.Ask("httprun " + id + " 120000");
    EXPECT_EQ(run.rfind("ok 1024", 0), 0u) << run;
    const std::vector<std::string> requests = mHolder.Requests();
    EXPECT_GE(Count(requests, c.expectAfter), c.times) << ::testing::PrintToString(requests);
    if (std::string(c.mode) == "short") {
      EXPECT_GE(Count(requests, "bytes=523288-"), 1u) << ::testing::PrintToString(requests);
    }
    const std::string path = PathOf(id);
    EXPECT_TRUE(ReadAt(path, 0, size_t(size)) == Expected(0, size_t(size))) << path;
    if (HasFailure()) return;
  }
}

// A peer newer than 0.53 keeps one connection for every chunk; when the
// holder closes it while it lies idle, the next request fails before any
// answer. That says nothing of the source: the chunk is asked again on a
// new connection, and the download neither stalls nor needs a resume.
TEST_F(HttpClientHosts, AKeptConnectionClosedWhileIdleIsNoFaultOfTheSource) {
  ASSERT_TRUE(mHolder.Start(mProfile + "/holder.out", 3 * 524288 + 10, "idleclose"));
  ASSERT_EQ(mAlice.Ask("prime " + mBobId + " " + std::to_string(mHolder.mPort)), "ok");
  ASSERT_EQ(mAlice.Ask("httpversion " + mBobId + " 0.60.1"), "ok");
  const std::string made = mAlice.Ask("httpwant client-idle-close-hash " + std::to_string(3 * 524288 + 10) + " " +
                                      mBobId);
  ASSERT_EQ(made.rfind("ok ", 0), 0u) << made;
  const std::string id = made.substr(3);
  EXPECT_EQ(mAlice.Ask("httpwait " + id + " 1024 60000"), "ok 1024");
  const std::vector<std::string> requests = mHolder.Requests();
  EXPECT_EQ(requests.size(), 4u) << ::testing::PrintToString(requests);
  EXPECT_TRUE(ReadAt(PathOf(id), 0, 3 * 524288 + 10) == Expected(0, 3 * 524288 + 10));
  EXPECT_NE(mAlice.Log().find("failed before an answer"), std::string::npos);
}

// A chunk that a source it reached failed is asked of it again at once,
// not after its provider's wait: the download neither stops for want of a
// source nor needs a resume, and no second source is asked for.
TEST_F(HttpClientHosts, AChunkALiveSourceFailedIsAskedOfItAgainAtOnce) {
  const long long size = 2 * 524288 + 17;
  struct Case {
    const char* mode;
    const char* retried;  // the request right after the faulty answer
  };
  const Case cases[] = {
      {"error", "bytes=0-524287,0"},
      {"cut", "bytes=262144-786431,262144"},
      {"badmd5", "bytes=0-524287,0"},
      {"outside", "bytes=0-524287,0"},
      {"norange", "bytes=0-524287,0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    if (&c != &cases[0]) {
      // A fresh host: the votes of the case before stay with the process.
      EXPECT_EQ(mAlice.Stop(), 0);
      mHolder.Stop();
      mProfile = SessionWorld::Get().MakeProfile("alice", {"bob"});
      ASSERT_TRUE(mAlice.Start("alice", mProfile)) << mAlice.Error();
    }
    const std::string id = StartDownload(std::string("client-again-") + c.mode + "-hash", size, c.mode);
    EXPECT_EQ(mAlice.Ask("httpwait " + id + " 1024 60000"), "ok 1024");
    const std::vector<std::string> requests = mHolder.Requests();
    ASSERT_GE(requests.size(), 2u) << ::testing::PrintToString(requests);
    EXPECT_EQ(requests[1], c.retried) << ::testing::PrintToString(requests);
    // The host's last line of the download, so that the log holds all.
    EXPECT_TRUE(mAlice.WaitForLog("No more data to download for resource"));
    const std::string log = mAlice.Log();
    EXPECT_EQ(log.find("no-sources state"), std::string::npos);
    size_t queries = 0;
    for (size_t at = 0; (at = log.find("Quering source for resource", at)) != std::string::npos; ++at) ++queries;
    EXPECT_EQ(queries, 1u) << "a source was asked for after the fault";
    EXPECT_TRUE(ReadAt(PathOf(id), 0, size_t(size)) == Expected(0, size_t(size)));
    if (HasFailure()) return;
  }
}

// A source that fails every chunk is asked again only while its votes
// leave it enabled: three requests, then the download runs out of sources.
TEST_F(HttpClientHosts, ASourceFailingEveryChunkIsDroppedAtItsThirdVote) {
  const std::string id = StartDownload("client-always-hash", 2 * 524288 + 17, "always");
  EXPECT_TRUE(mAlice.WaitForLog("Canceling download due to no-sources state"));
  const std::vector<std::string> requests = mHolder.Requests();
  EXPECT_EQ(requests.size(), 3u) << ::testing::PrintToString(requests);
  for (const std::string& request : requests) EXPECT_EQ(request, "bytes=0-524287,0");
}

// Offsets above 4 GiB are asked, written and marked at their full value:
// a 5 GiB File whose only missing bytes lie past 4.5 GiB.
TEST_F(HttpClientHosts, PositionsAboveFourGigabytesKeepTheirValue) {
  const unsigned long long size = 5ull << 30, hole = 4831838208ull, length = 600000;
  const std::string id = StartDownload("client-sparse-hash", (long long)size, "normal",
                                       {{0, hole}, {hole + length, size - hole - length}});
  const std::string run = mAlice.Ask("httprun " + id + " 120000");
  EXPECT_EQ(run.rfind("ok 1024", 0), 0u) << run;
  const std::vector<std::string> requests = mHolder.Requests();
  ASSERT_EQ(requests.size(), 2u) << ::testing::PrintToString(requests);
  EXPECT_EQ(requests[0], "bytes=4831838208-4832362495,5368109120");
  EXPECT_EQ(requests[1], "bytes=4832362496-4832438207,5368633408");
  const std::string path = PathOf(id);
  EXPECT_TRUE(ReadAt(path, hole, size_t(length)) == Expected(hole, size_t(length))) << path;
}

}  // namespace
