// A host's BitTorrent instance, as the protocol registrar gives it for a
// stored File of a mktorrent torrent, bound and resumed as a downloader
// does, against a python3-libtorrent seeder of that torrent on loopback:
// the instance reports DOWNLOAD_IDLE once, when its file is validated, and
// the file is the seeder's.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "PeerProcess.h"
#include "SessionHosts.h"

namespace {

using ovtest::LabHost;
using ovtest::LtPeer;
using ovtest::SessionWorld;

class ParticleHosts : public ::testing::Test {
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
      ADD_FAILURE() << "alice:\n" << mAlice.Log() << "\nseeder:\n" << mSeeder.Output().substr(0, 4000);
    }
    mSeeder.Stop();
  }

  std::string mProfile;
  LabHost mAlice;
  LtPeer mSeeder;
};

TEST_F(ParticleHosts, TheInstanceEndsIdleOnceWhenItsFileIsValidated) {
  namespace fs = std::filesystem;
  // Not a multiple of the piece length: the last piece is short.
  const long long kSize = 3 * 1024 * 1024 + 4321;
  const int kExponent = 18;
  const long long kPiece = 1LL << kExponent;
  const long long kPieces = (kSize + kPiece - 1) / kPiece;
  const std::string seedDir = mProfile + "/lt-seed";
  fs::create_directories(seedDir);
  const std::string data = seedDir + "/particle.bin";
  const std::string torrent = mProfile + "/particle.torrent";
  std::string output;
  ASSERT_EQ(ovtest::RunShell("head -c " + std::to_string(kSize) + " /dev/urandom > '" + data + "'", &output), 0)
      << output;
  ASSERT_EQ(ovtest::RunShell("mktorrent -l " + std::to_string(kExponent) +
                                 " -a http://127.0.0.1:9/announce -o '" + torrent + "' '" + data + "'",
                             &output),
            0)
      << output;
  ASSERT_TRUE(mSeeder.Start(mProfile + "/seeder.out", {"seedmade", seedDir, torrent}));
  const std::string port = mSeeder.Value("port");
  ASSERT_FALSE(port.empty()) << mSeeder.Output();
  const std::string infoHash = mSeeder.Value("infohash");
  const std::string hashes = mSeeder.Value("hashes");
  ASSERT_EQ(infoHash.size(), 40u);
  ASSERT_EQ(hashes.size(), size_t(kPieces) * 40);

  const std::string made = mAlice.Ask("btparticle " + infoHash + " " + std::to_string(kSize) + " " +
                                      std::to_string(kPiece) + " " + hashes);
  ASSERT_EQ(made, "ok");
  // Nothing is complete before a peer is known.
  EXPECT_EQ(mAlice.Ask("btparticlewait 0").rfind("timeout", 0), 0u);
  ASSERT_EQ(mAlice.Ask("btpeer 127.0.0.1:" + port + "@internet"), "ok");
  const std::string done = mAlice.Ask("btparticlewait 90000");
  ASSERT_EQ(done.rfind("ok idle=1 status=00000000 ", 0), 0u) << done << "\n" << mAlice.Ask("btstatus");
  // DOWNLOAD_IDLE is the last state heard.
  EXPECT_EQ(done.substr(done.size() - 8), "86680100") << done;
  EXPECT_EQ(mAlice.Ask("btwait 60000"), "ok " + std::to_string(kPieces) + " " + std::to_string(kPieces));
  const std::string path = mAlice.Ask("btpath");
  ASSERT_EQ(path.rfind("ok ", 0), 0u) << path;
  EXPECT_EQ(ovtest::RunShell("cmp '" + data + "' '" + path.substr(3) + "'", &output), 0) << output;
  // The final report detached the downloader: a cancel reaches nobody.
  EXPECT_EQ(mAlice.Ask("btcancel"), "ok 00000000");
  const std::string after = mAlice.Ask("btparticlewait 0");
  EXPECT_EQ(after, done) << after;
}

}  // namespace

namespace {

// A user's download of a .torrent file: imported, its File got from the
// download manager and resumed, the seeder given to the torrent context it
// made; the download ends DISPLAY_COMPLETED and the file is the seeder's.
TEST_F(ParticleHosts, ADotTorrentDownloadedThroughTheDownloadManagerCompletes) {
  namespace fs = std::filesystem;
  const long long kSize = 4 * 1024 * 1024 + 777;
  const int kExponent = 17;
  const long long kPieces = (kSize + (1LL << kExponent) - 1) >> kExponent;
  const std::string seedDir = mProfile + "/lt-seed";
  fs::create_directories(seedDir);
  const std::string data = seedDir + "/movie.avi";
  const std::string torrent = mProfile + "/movie.torrent";
  std::string output;
  ASSERT_EQ(ovtest::RunShell("head -c " + std::to_string(kSize) + " /dev/urandom > '" + data + "'", &output), 0)
      << output;
  ASSERT_EQ(ovtest::RunShell("mktorrent -l " + std::to_string(kExponent) +
                                 " -a http://127.0.0.1:9/announce -o '" + torrent + "' '" + data + "'",
                             &output),
            0)
      << output;
  ASSERT_TRUE(mSeeder.Start(mProfile + "/seeder.out", {"seedmade", seedDir, torrent}));
  const std::string port = mSeeder.Value("port");
  ASSERT_FALSE(port.empty()) << mSeeder.Output();
  const std::string infoHash = mSeeder.Value("infohash");
  ASSERT_EQ(infoHash.size(), 40u);

  ASSERT_EQ(mAlice.Ask("btdownload " + torrent + " " + infoHash), "ok 1");
  ASSERT_EQ(mAlice.Ask("btpeer 127.0.0.1:" + port + "@internet"), "ok");
  const std::string received = mAlice.Ask("btreceive 1024 90000");
  ASSERT_EQ(received, "ok 1024") << mAlice.Ask("btstatus");
  EXPECT_EQ(mAlice.Ask("btwait 60000"), "ok " + std::to_string(kPieces) + " " + std::to_string(kPieces));
  const std::string path = mAlice.Ask("btpath");
  ASSERT_EQ(path.rfind("ok ", 0), 0u) << path;
  EXPECT_EQ(ovtest::RunShell("cmp '" + data + "' '" + path.substr(3) + "'", &output), 0) << output;
}

}  // namespace
