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

// One libtorrent process, its output in a file.
class LtPeer {
 public:
  ~LtPeer() { Stop(); }
  bool Start(const std::string& aOutput, const std::vector<std::string>& aArguments) {
    mOutput = aOutput;
    mPid = fork();
    if (mPid == 0) {
      setpgid(0, 0);
      const int out = open(aOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(out, 2);
      std::vector<char*> argv{const_cast<char*>("python3"), const_cast<char*>(OV_LT_PEER)};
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
  pid_t mPid = -1;
  std::string mOutput;
};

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
    namespace fs = std::filesystem;
    const std::string seedDir = mProfile + "/lt-seed";
    fs::create_directories(seedDir);
    ASSERT_TRUE(mSeeder.Start(mProfile + "/seeder.out",
                              {"seed", seedDir, std::to_string(kSize), std::to_string(kPiece)}));
    const std::string port = mSeeder.Value("port");
    ASSERT_FALSE(port.empty()) << mSeeder.Output();
    const std::string infoHash = mSeeder.Value("infohash");
    const std::string hashes = mSeeder.Value("hashes");
    mSeederData = mSeeder.Value("data");
    mTorrent = mSeeder.Value("torrent");
    ASSERT_EQ(infoHash.size(), 40u);
    ASSERT_EQ(hashes.size(), size_t(kPieces) * 40);
    const std::string wanted = mAlice.Ask("btwant " + infoHash + " " + std::to_string(kSize) + " " +
                                          std::to_string(kPiece) + " " + hashes);
    ASSERT_EQ(wanted.rfind("ok ", 0), 0u) << wanted;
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

  std::string mSeederData, mTorrent;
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
