// A host's torrent context against standard BEP 3 peers: python3-libtorrent
// on loopback, plain TCP, no encryption. The host downloads a whole file
// from a libtorrent seeder it was given as an anonymous peer, every piece
// checked and the file equal to the seeder's; complete, it serves a
// libtorrent leecher that connects to the host's shared port, whose own
// recheck of what it received passes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SessionHosts.h"

namespace {

using ovtest::LabHost;
using ovtest::SessionWorld;

constexpr long long kSize = 5 * 1024 * 1024 + 12345;
constexpr long long kPiece = 262144;
constexpr long long kPieces = (kSize + kPiece - 1) / kPiece;

// One python peer process (libtorrent by default), its output in a file.
class LtPeer {
 public:
  explicit LtPeer(const char* aScript = OV_LT_PEER) : mScript(aScript) {}
  ~LtPeer() { Stop(); }
  bool Start(const std::string& aOutput, const std::vector<std::string>& aArguments) {
    mOutput = aOutput;
    mPid = fork();
    if (mPid == 0) {
      setpgid(0, 0);
      const int out = open(aOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(out, 2);
      std::vector<char*> argv{const_cast<char*>("python3"), const_cast<char*>(mScript)};
      for (const std::string& argument : aArguments) argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      execv("/usr/bin/python3", argv.data());
      _exit(127);
    }
    return mPid > 0;
  }
  // The value of the first "<aKey>=" line, waiting for it.
  std::string Value(const std::string& aKey, int aSeconds = 60) {
    std::string value;
    WaitFor([&](const std::string& aText) {
      const size_t at = aText.find(aKey + "=");
      const size_t end = at == std::string::npos ? at : aText.find('\n', at);
      if (end == std::string::npos) return false;
      value = aText.substr(at + aKey.size() + 1, end - at - aKey.size() - 1);
      return true;
    }, aSeconds);
    return value;
  }
  // Waits for a line starting with one of aPrefixes; the line, or "".
  std::string Line(const std::vector<std::string>& aPrefixes, int aSeconds) {
    std::string line;
    WaitFor([&](const std::string& aText) {
      for (const std::string& prefix : aPrefixes) {
        size_t at = aText.rfind("\n" + prefix);
        size_t start = at == std::string::npos ? (aText.rfind(prefix, 0) == 0 ? 0 : at) : at + 1;
        if (start == std::string::npos) continue;
        const size_t end = aText.find('\n', start);
        if (end == std::string::npos) continue;
        line = aText.substr(start, end - start);
        return true;
      }
      return false;
    }, aSeconds);
    return line;
  }
  std::string Output() const { return ovtest::ReadWholeFile(mOutput); }
  void Stop() {
    if (mPid > 0) {
      kill(-mPid, SIGKILL);
      waitpid(mPid, nullptr, 0);
    }
    mPid = -1;
  }

 private:
  template <class F>
  void WaitFor(F aFound, int aSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(aSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
      if (aFound(Output())) return;
      int status = 0;
      if (mPid > 0 && waitpid(mPid, &status, WNOHANG) == mPid) {
        mPid = -1;
        aFound(Output());
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  const char* mScript;
  pid_t mPid = -1;
  std::string mOutput;
};

// The resident set of a process in bytes, or -1.
long long ResidentBytes(pid_t aPid) {
  const std::string status = ovtest::ReadWholeFile("/proc/" + std::to_string(aPid) + "/status");
  const size_t at = status.find("VmRSS:");
  if (at == std::string::npos) return -1;
  return std::stoll(status.substr(at + 6)) * 1024;
}

class SwarmHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    SessionWorld& world = SessionWorld::Get();
    ASSERT_TRUE(world.Ready()) << world.Error();
    mProfile = world.MakeProfile("alice", {});
    ASSERT_FALSE(mProfile.empty()) << world.Error();
    ASSERT_TRUE(mAlice.Start("alice", mProfile)) << mAlice.Error();
  }
  void TearDown() override {
    if (HasFailure()) {
      if (const char* keep = getenv("OV_KEEP_HOST_LOG")) {
        FILE* f = fopen(keep, "w");
        if (f) { const std::string log = mAlice.Log(); fwrite(log.data(), 1, log.size(), f); fclose(f); }
      }
      ADD_FAILURE() << "alice:\n"
                    << mAlice.Log() << "\nseeder:\n"
                    << mSeeder.Output().substr(0, 4000) << "\nleecher:\n"
                    << mLeecher.Output().substr(0, 4000);
    }
    mSeeder.Stop();
    mLeecher.Stop();
  }

  std::string mProfile;
  LabHost mAlice;
  LtPeer mSeeder;
  LtPeer mLeecher;

  // (a) A libtorrent seeder of a fresh file; the host's context made from
  // the torrent's description, the whole file its region, the seeder given
  // as an anonymous peer on 127.0.0.1. Every piece validated: the bytes on
  // disk are the seeder's.
  void DownloadFromASeeder() {
    ASSERT_NO_FATAL_FAILURE(WantFromASeeder());
    ASSERT_NO_FATAL_FAILURE(CompleteFromTheSeeder());
  }

  // The seeder started and the host's context made, no peer given yet.
  void WantFromASeeder() {
    namespace fs = std::filesystem;
    const std::string seedDir = mProfile + "/lt-seed";
    fs::create_directories(seedDir);
    ASSERT_TRUE(mSeeder.Start(mProfile + "/seeder.out",
                              {"seed", seedDir, std::to_string(kSize), std::to_string(kPiece)}));
    const std::string port = mSeeder.Value("port");
    ASSERT_FALSE(port.empty()) << mSeeder.Output();
    mInfoHash = mSeeder.Value("infohash");
    const std::string& infoHash = mInfoHash;
    const std::string hashes = mSeeder.Value("hashes");
    mSeederData = mSeeder.Value("data");
    mTorrent = mSeeder.Value("torrent");
    ASSERT_EQ(infoHash.size(), 40u);
    ASSERT_EQ(hashes.size(), size_t(kPieces) * 40);
    const std::string wanted = mAlice.Ask("btwant " + infoHash + " " + std::to_string(kSize) + " " +
                                          std::to_string(kPiece) + " " + hashes);
    ASSERT_EQ(wanted.rfind("ok ", 0), 0u) << wanted;
  }

  // The seeder given as an anonymous peer: every piece validated and the
  // file equal to the seeder's.
  void CompleteFromTheSeeder() {
    const std::string port = mSeeder.Value("port");
    ASSERT_EQ(mAlice.Ask("btpeer 127.0.0.1:" + port + "@internet"), "ok");
    const std::string done = mAlice.Ask("btwait 90000");
    ASSERT_EQ(done, "ok " + std::to_string(kPieces) + " " + std::to_string(kPieces)) << mAlice.Ask("btstatus");
    const std::string path = mAlice.Ask("btpath");
    ASSERT_EQ(path.rfind("ok ", 0), 0u) << path;
    std::string output;
    EXPECT_EQ(ovtest::RunShell("cmp '" + mSeederData + "' '" + path.substr(3) + "'", &output), 0) << output;
    mSeeder.Stop();
  }

  // (b), (c) A libtorrent leecher that connects to the host's shared port:
  // it completes and its own check of what it received passes.
  void ServeALeecher(const std::string& aEncryption) {
    const std::string leechDir = mProfile + "/lt-leech";
    std::filesystem::create_directories(leechDir);
    std::vector<std::string> arguments{"leech", leechDir, mTorrent, "127.0.0.1", std::to_string(mAlice.Port())};
    if (!aEncryption.empty()) arguments.push_back(aEncryption);
    ASSERT_TRUE(mLeecher.Start(mProfile + "/leecher.out", arguments));
    ASSERT_EQ(mLeecher.Line({"finished", "error"}, 120), "finished") << mLeecher.Output();
    EXPECT_EQ(mLeecher.Line({"recheck"}, 60), "recheck ok " + std::to_string(kPieces));
    std::string output;
    EXPECT_EQ(ovtest::RunShell("cmp '" + mSeederData + "' '" + leechDir + "/swarmed.bin'", &output), 0) << output;
  }

  std::string mSeederData, mTorrent, mInfoHash;
};

TEST_F(SwarmHosts, DownloadsFromAStandardSeederThenServesAStandardLeecher) {
  ASSERT_NO_FATAL_FAILURE(DownloadFromASeeder());
  ServeALeecher("");
}

// A leecher that tries encryption first falls back to plain BEP 3, which
// is all the host speaks, and completes.
TEST_F(SwarmHosts, ALeecherWithDefaultEncryptionFallsBackToPlain) {
  ASSERT_NO_FATAL_FAILURE(DownloadFromASeeder());
  ServeALeecher("default-encryption");
}

}  // namespace

// A raw-socket peer that breaks the wire on the host's shared port, one way
// per connection, while the host downloads from a libtorrent seeder: every
// fault is dropped or closes that connection within its bound, the host's
// memory stays bounded, and the download still completes equal.
class HostileSwarmHosts : public SwarmHosts {
 protected:
  // The sanitizer's quarantine keeps freed blocks resident by design; a
  // small one lets the host's resident set show what the host itself holds.
  void SetUp() override {
    mAlice.SetSanitizerOptions(":quarantine_size_mb=4:thread_local_quarantine_size_kb=64");
    SwarmHosts::SetUp();
  }

  // Runs aCases in one hostile process; its lines by case name.
  std::map<std::string, std::string> RunHostile(const std::vector<std::string>& aCases, const std::string& aOut) {
    LtPeer hostile(OV_HOSTILE_PEER);
    std::vector<std::string> arguments{"127.0.0.1",          std::to_string(mAlice.Port()), mInfoHash,
                                       std::to_string(kSize), std::to_string(kPiece),        mSeederData};
    arguments.insert(arguments.end(), aCases.begin(), aCases.end());
    std::map<std::string, std::string> lines;
    if (!hostile.Start(mProfile + "/" + aOut, arguments)) return lines;
    hostile.Line({"done"}, 240);
    std::istringstream text(hostile.Output());
    for (std::string line; std::getline(text, line);) {
      const size_t space = line.find(' ');
      if (space != std::string::npos) lines[line.substr(0, space)] = line.substr(space + 1);
    }
    return lines;
  }

  // "closed <ms>[ ...]" within aBoundMs, or exactly the expected text.
  static void ExpectClosedWithin(const std::string& aCase, const std::string& aLine, int aBoundMs) {
    SCOPED_TRACE(aCase + ": " + aLine);
    ASSERT_EQ(aLine.rfind("closed ", 0), 0u);
    EXPECT_LT(std::stoi(aLine.substr(7)), aBoundMs);
  }
};

TEST_F(HostileSwarmHosts, EachFaultIsDroppedOrClosesAndTheDownloadCompletes) {
  ASSERT_NO_FATAL_FAILURE(WantFromASeeder());
  const long long before = ResidentBytes(mAlice.Pid());
  ASSERT_GT(before, 0);

  // Before any piece is held: framing faults, and requests for pieces the
  // host does not have.
  struct Case {
    const char* mName;
    const char* mExpected;  // "closed" (within 1 s) or the whole line
  };
  const std::vector<Case> early = {
      {"prefix-ffffffff", "closed"},  {"prefix-7fffffff", "closed"}, {"bitfield-long", "closed"},
      {"bitfield-short", "closed"},   {"have-N", "closed"},          {"have-ffffffff", "closed"},
  };
  std::vector<std::string> names;
  for (const Case& c : early) names.push_back(c.mName);
  std::map<std::string, std::string> lines = RunHostile(names, "hostile-early.out");
  for (const Case& c : early) {
    if (std::string(c.mExpected) == "closed") {
      ExpectClosedWithin(c.mName, lines[c.mName], 1000);
    } else {
      EXPECT_EQ(lines[c.mName], c.mExpected) << c.mName;
    }
  }

  // Unchoked, 10^5 requests for pieces the host lacks: none answered, the
  // connection kept, and the drops cost the host's log nothing.
  size_t logBefore = mAlice.Log().size();
  lines = RunHostile({"requests-missing"}, "hostile-missing.out");
  EXPECT_EQ(lines["requests-missing"], "open served 0 0");
  EXPECT_LT(mAlice.Log().size() - logBefore, size_t(1) << 20);

  // A peer that claims every piece and sends wrong bytes in every block is
  // closed once its chunk fails the check.
  lines = RunHostile({"wrong-bytes"}, "hostile-wrong.out");
  ExpectClosedWithin("wrong-bytes", lines["wrong-bytes"], 60000);

  // The download from the seeder beside it completes, every piece checked.
  ASSERT_NO_FATAL_FAILURE(CompleteFromTheSeeder());

  // Holding every piece: 10^5 requests past a piece's end or empty are
  // dropped and the one valid request after them is served with the right
  // bytes; a 131073-byte request closes.
  logBefore = mAlice.Log().size();
  lines = RunHostile({"requests-past", "request-131073"}, "hostile-late.out");
  EXPECT_EQ(lines["requests-past"], "open served 1 1");
  EXPECT_LT(mAlice.Log().size() - logBefore, size_t(1) << 20);
  ExpectClosedWithin("request-131073", lines["request-131073"], 1000);

  const long long after = ResidentBytes(mAlice.Pid());
  ASSERT_GT(after, 0);
  EXPECT_LT(after - before, 64LL << 20) << "before " << before << " after " << after;
}
