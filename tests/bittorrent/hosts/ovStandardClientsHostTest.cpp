// A real host downloading mktorrent torrents that standard clients seed
// (python3-libtorrent, aria2c, transmission-daemon), every peer found
// through Debian's opentracker on 127.0.0.1: the user's download (import,
// download manager) ends with "ReceiveStatus" 1024 and files equal to the
// seeder's; the tracker's scrape shows our started, completed and stopped;
// a torrent the tracker does not list ends without sources.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ListeningSocket.h"
#include "OpentrackerSupport.h"
#include "PeerProcess.h"
#include "SessionHosts.h"

namespace {

using ovtest::LabHost;
using ovtest::LtPeer;
using ovtest::SessionWorld;
using trackertest::Opentracker;

std::string FromHex(const std::string& aHex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < aHex.size(); i += 2) bytes += char(std::stoi(aHex.substr(i, 2), nullptr, 16));
  return bytes;
}

// The number after aKey in a scrape, or -1.
long long ScrapeCount(const std::string& aScrape, const std::string& aKey) {
  const std::string key = std::to_string(aKey.size()) + ":" + aKey + "i";
  const size_t at = aScrape.find(key);
  if (at == std::string::npos) return -1;
  return std::stoll(aScrape.substr(at + key.size()));
}

// Waits until the tracker's scrape satisfies aSeen.
bool WaitScrape(const Opentracker& aTracker, const std::string& aHash,
                const std::function<bool(const std::string&)>& aSeen, std::string* aLast) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    *aLast = aTracker.Scrape(aHash);
    if (aSeen(*aLast)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Waits until the tracker's scrape shows aKey at aCount.
bool WaitScrape(const Opentracker& aTracker, const std::string& aHash, const std::string& aKey, long long aCount,
                std::string* aLast) {
  return WaitScrape(
      aTracker, aHash, [&](const std::string& aScrape) { return ScrapeCount(aScrape, aKey) == aCount; }, aLast);
}

enum class Seeder { kLibtorrent, kAria2, kTransmission };

struct Case {
  const char* name;
  Seeder seeder;
  bool folder;
  // Written by hand, every dictionary's keys out of order, "info" first.
  bool handMade = false;
};

class StandardClients : public ::testing::Test {
 protected:
  void SetUp() override {
    SessionWorld& world = SessionWorld::Get();
    ASSERT_TRUE(world.Ready()) << world.Error();
    mProfile = world.MakeProfile("alice", {});
    ASSERT_FALSE(mProfile.empty()) << world.Error();
  }
  void TearDown() override {
    if (HasFailure()) {
      ADD_FAILURE() << "alice:\n" << mAlice.Log() << "\nseeder:\n" << mSeeder.Output().substr(0, 6000);
    }
    mSeeder.Stop();
  }

  // Writes the seeder's data under aDir (one file, or a folder of five)
  // and its torrent with mktorrent, announcing to aAnnounce; the paths of
  // the data files in the torrent's order.
  std::vector<std::string> MakeTorrent(const std::string& aDir, bool aFolder, const std::string& aAnnounce,
                                       const std::string& aTorrent, bool aHandMade = false) {
    namespace fs = std::filesystem;
    fs::create_directories(aDir);
    std::vector<std::string> files;
    std::string target;
    std::string output;
    if (aFolder) {
      target = aDir + "/album";
      fs::create_directories(target + "/disc");
      // Sizes that cross piece boundaries inside and between files.
      const long long sizes[] = {300001, 1, 700000, 1048576 + 17, 123457};
      const char* names[] = {"a.bin", "b.bin", "c.bin", "disc/d.bin", "e.bin"};
      for (int i = 0; i < 5; ++i) {
        files.push_back(target + "/" + names[i]);
        EXPECT_EQ(ovtest::RunShell("head -c " + std::to_string(sizes[i]) + " /dev/urandom > '" + files.back() + "'",
                                   &output),
                  0)
            << output;
      }
    } else {
      target = aDir + "/single.bin";
      files.push_back(target);
      EXPECT_EQ(ovtest::RunShell("head -c " + std::to_string(2 * 1024 * 1024 + 4097) + " /dev/urandom > '" +
                                     target + "'",
                                 &output),
                0)
          << output;
    }
    if (aHandMade) {
      EXPECT_FALSE(aFolder);
      const std::string script =
          "import hashlib, os, sys\n"
          "data = open(sys.argv[1], 'rb').read()\n"
          "p = 1 << 18\n"
          "pieces = b''.join(hashlib.sha1(data[i:i + p]).digest() for i in range(0, len(data), p))\n"
          "def s(b): return str(len(b)).encode() + b':' + b\n"
          "info = (b'd' + s(b'pieces') + s(pieces) + s(b'piece length') + b'i%de' % p + s(b'name') +\n"
          "        s(os.path.basename(sys.argv[1]).encode()) + s(b'length') + b'i%de' % len(data) + b'e')\n"
          "open(sys.argv[2], 'wb').write(b'd' + s(b'info') + info + s(b'announce') + s(sys.argv[3].encode()) +"
          " b'e')\n";
      std::ofstream(aDir + "/handmade.py") << script;
      EXPECT_EQ(ovtest::RunShell("/usr/bin/python3 '" + aDir + "/handmade.py' '" + target + "' '" + aTorrent + "' " +
                                     aAnnounce,
                                 &output),
                0)
          << output;
      return files;
    }
    EXPECT_EQ(ovtest::RunShell("mktorrent -l 18 -a " + aAnnounce + " -o '" + aTorrent + "' '" + target + "'", &output),
              0)
        << output;
    return files;
  }

  // python3-libtorrent's info hash of a torrent file.
  static std::string LibtorrentInfoHash(const std::string& aTorrent) {
    std::string output;
    ovtest::RunShell("/usr/bin/python3 -c \"import libtorrent as lt, sys; "
                     "print(lt.torrent_info(sys.argv[1]).info_hashes().v1)\" '" + aTorrent + "'",
                     &output);
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return output;
  }

  bool StartSeeder(Seeder aSeeder, const std::string& aDir, const std::string& aTorrent) {
    const std::string out = mProfile + "/seeder.out";
    const std::string port = std::to_string(ovtest::UnusedLoopbackPort());
    switch (aSeeder) {
      case Seeder::kLibtorrent:
        return mSeeder.Start(out, {"seed-torrent", aDir, aTorrent});
      case Seeder::kAria2:
        mSeeder = LtPeer(nullptr, "/usr/bin/aria2c");
        return mSeeder.Start(out, {"--enable-dht=false", "--enable-dht6=false", "--enable-peer-exchange=false",
                                   "--bt-enable-lpd=false", "--listen-port=" + port, "--seed-ratio=0.0",
                                   "--check-integrity=true", "--bt-seed-unverified=false", "--dir=" + aDir,
                                   "--summary-interval=0", "--console-log-level=notice", "--disable-ipv6=true",
                                   "--file-allocation=none", "--auto-save-interval=0", aTorrent});
      case Seeder::kTransmission: {
        const std::string config = mProfile + "/transmission";
        const std::string watch = mProfile + "/transmission-watch";
        std::filesystem::create_directories(config);
        std::filesystem::create_directories(watch);
        std::ofstream settings(config + "/settings.json");
        settings << "{\"dht-enabled\": false, \"lpd-enabled\": false, \"pex-enabled\": false,"
                    " \"utp-enabled\": false, \"port-forwarding-enabled\": false, \"encryption\": 0,"
                    " \"peer-port\": "
                 << port << ", \"rpc-enabled\": true, \"rpc-bind-address\": \"127.0.0.1\", \"rpc-port\": "
                 << ovtest::UnusedLoopbackPort()
                 << ", \"rpc-authentication-required\": false, \"rpc-whitelist-enabled\": false,"
                    " \"download-dir\": \""
                 << aDir << "\", \"watch-dir-enabled\": false, \"ratio-limit-enabled\": false,"
                 << " \"bind-address-ipv4\": \"127.0.0.1\", \"message-level\": 2}";
        settings.close();
        std::filesystem::copy_file(aTorrent, watch + "/seed.torrent");
        mSeeder = LtPeer(nullptr, "/usr/bin/transmission-daemon");
        return mSeeder.Start(out, {"-f", "-g", config, "-c", watch, "-w", aDir, "-O", "-Y", "--no-utp", "-M",
                                   "-et", "-P", port});
      }
    }
    return false;
  }

  std::string mProfile;
  LabHost mAlice;
  LtPeer mSeeder;
};

class StandardClientHosts : public StandardClients, public ::testing::WithParamInterface<Case> {};

TEST_P(StandardClientHosts, OurHostDownloadsFromTheSeederTheTrackerNames) {
  const Case& c = GetParam();
  const std::string seedDir = mProfile + "/seed";
  const std::string torrent = mProfile + "/shared.torrent";
  // The announce URL is in the torrent, so the tracker's port is taken first.
  const int trackerPort = ovtest::UnusedLoopbackPort();
  const std::string announce = "http://127.0.0.1:" + std::to_string(trackerPort) + "/announce";
  const std::vector<std::string> files = MakeTorrent(seedDir, c.folder, announce, torrent, c.handMade);
  ASSERT_FALSE(HasFailure());
  const std::string infoHex = LibtorrentInfoHash(torrent);
  ASSERT_EQ(infoHex.size(), 40u) << infoHex;
  const std::string infoHash = FromHex(infoHex);
  Opentracker tracker({infoHash}, trackerPort);
  ASSERT_TRUE(tracker.WaitListening());

  ASSERT_TRUE(StartSeeder(c.seeder, seedDir, torrent));
  std::string scrape;
  ASSERT_TRUE(WaitScrape(tracker, infoHash, "complete", 1, &scrape)) << scrape;

  ASSERT_TRUE(mAlice.Start("alice", mProfile)) << mAlice.Error();
  // The host stores the torrent under libtorrent's info hash, or the
  // lookup by that hash finds none of its Files.
  ASSERT_EQ(mAlice.Ask("btdownload " + torrent + " " + infoHex), "ok " + std::to_string(files.size()));
  // Our started: a leecher (or, already done, a download counted).
  EXPECT_TRUE(WaitScrape(
      tracker, infoHash,
      [](const std::string& aScrape) {
        return ScrapeCount(aScrape, "incomplete") == 1 || ScrapeCount(aScrape, "downloaded") == 1;
      },
      &scrape))
      << scrape;
  const std::string received = mAlice.Ask("btreceive 1024 90000");
  ASSERT_EQ(received, "ok 1024") << mAlice.Ask("btstatus");
  const std::string paths = mAlice.Ask("btpaths");
  ASSERT_EQ(paths.rfind("ok\t", 0), 0u) << paths;
  // Tab separated: the download folder's name holds a space.
  std::istringstream in(paths.substr(3));
  std::string output;
  for (const std::string& file : files) {
    std::string path;
    ASSERT_TRUE(std::getline(in, path, '\t')) << paths;
    EXPECT_EQ(ovtest::RunShell("cmp '" + file + "' '" + path + "'", &output), 0) << file << "\n" << output;
  }
  // Our completed: two seeders, one download counted.
  EXPECT_TRUE(WaitScrape(tracker, infoHash, "downloaded", 1, &scrape)) << scrape;
  EXPECT_TRUE(WaitScrape(tracker, infoHash, "complete", 2, &scrape)) << scrape;
  // Our stopped once the torrent is let go.
  ASSERT_EQ(mAlice.Ask("btdrop"), "ok");
  EXPECT_TRUE(WaitScrape(tracker, infoHash, "complete", 1, &scrape)) << scrape;
}

// Complete, stopped and started again, the host's seeder pass seeds what
// it downloaded: with the first seeder gone, aria2c and a libtorrent
// leecher each download from it alone.
TEST_F(StandardClients, AfterARestartTheHostSeedsWhatItDownloaded) {
  const std::string seedDir = mProfile + "/seed";
  const std::string torrent = mProfile + "/shared.torrent";
  const int trackerPort = ovtest::UnusedLoopbackPort();
  const std::string announce = "http://127.0.0.1:" + std::to_string(trackerPort) + "/announce";
  const std::vector<std::string> files = MakeTorrent(seedDir, true, announce, torrent);
  ASSERT_FALSE(HasFailure());
  const std::string infoHex = LibtorrentInfoHash(torrent);
  ASSERT_EQ(infoHex.size(), 40u) << infoHex;
  const std::string infoHash = FromHex(infoHex);
  Opentracker tracker({infoHash}, trackerPort);
  ASSERT_TRUE(tracker.WaitListening());
  ASSERT_TRUE(StartSeeder(Seeder::kLibtorrent, seedDir, torrent));
  std::string scrape;
  ASSERT_TRUE(WaitScrape(tracker, infoHash, "complete", 1, &scrape)) << scrape;
  ASSERT_TRUE(mAlice.Start("alice", mProfile)) << mAlice.Error();
  ASSERT_EQ(mAlice.Ask("btdownload " + torrent + " " + infoHex), "ok " + std::to_string(files.size()));
  ASSERT_EQ(mAlice.Ask("btreceive 1024 90000"), "ok 1024") << mAlice.Ask("btstatus");
  ASSERT_TRUE(WaitScrape(tracker, infoHash, "complete", 2, &scrape)) << scrape;
  ASSERT_EQ(mAlice.Ask("btdrop"), "ok");
  ASSERT_TRUE(WaitScrape(tracker, infoHash, "complete", 1, &scrape)) << scrape;
  EXPECT_EQ(mAlice.Stop(), 0);
  // The first seeder leaves (without a word to the tracker, which goes on
  // naming it): whatever the leechers get comes from our host.
  mSeeder.Stop();

  ASSERT_TRUE(mAlice.Start("alice", mProfile)) << mAlice.Error();
  // The seeder pass announces us as a seeder again.
  ASSERT_TRUE(WaitScrape(tracker, infoHash, "complete", 2, &scrape)) << scrape;

  std::string output;
  const std::string ariaDir = mProfile + "/aria-leech";
  std::filesystem::create_directories(ariaDir);
  LtPeer aria(nullptr, "/usr/bin/aria2c");
  ASSERT_TRUE(aria.Start(mProfile + "/aria.out",
                         {"--enable-dht=false", "--enable-dht6=false", "--enable-peer-exchange=false",
                          "--bt-enable-lpd=false", "--listen-port=" + std::to_string(ovtest::UnusedLoopbackPort()),
                          "--seed-time=0", "--dir=" + ariaDir, "--summary-interval=0", "--disable-ipv6=true",
                          "--console-log-level=notice", "--check-integrity=true", "--bt-stop-timeout=90", torrent}));
  // Its summary's legend names how the download ended.
  const std::string ariaDone = aria.Line({"(OK):", "(ERR):", "(INPR):"}, 120);
  EXPECT_EQ(ariaDone.rfind("(OK):download completed", 0), 0u) << ariaDone << "\n" << aria.Output();
  for (const std::string& file : files) {
    const std::string copy = ariaDir + file.substr(seedDir.size());
    EXPECT_EQ(ovtest::RunShell("cmp '" + file + "' '" + copy + "'", &output), 0) << copy << "\n" << output;
  }
  aria.Stop();

  const std::string ltDir = mProfile + "/lt-leech";
  std::filesystem::create_directories(ltDir);
  LtPeer leecher;
  ASSERT_TRUE(leecher.Start(mProfile + "/leecher.out",
                            {"leech", ltDir, torrent, "127.0.0.1", std::to_string(mAlice.Port())}));
  const std::string ltDone = leecher.Line({"recheck ok", "recheck failed", "error"}, 120);
  EXPECT_EQ(ltDone.rfind("recheck ok", 0), 0u) << ltDone << "\n" << leecher.Output();
  for (const std::string& file : files) {
    const std::string copy = ltDir + file.substr(seedDir.size());
    EXPECT_EQ(ovtest::RunShell("cmp '" + file + "' '" + copy + "'", &output), 0) << copy << "\n" << output;
  }
  leecher.Stop();
}

// A torrent the tracker does not list: its refusal leaves the download
// without sources.
TEST_F(StandardClients, ATorrentTheTrackerRefusesEndsWithoutSources) {
  const std::string seedDir = mProfile + "/seed";
  const std::string torrent = mProfile + "/shared.torrent";
  const int trackerPort = ovtest::UnusedLoopbackPort();
  const std::string announce = "http://127.0.0.1:" + std::to_string(trackerPort) + "/announce";
  ASSERT_EQ(MakeTorrent(seedDir, false, announce, torrent).size(), 1u);
  ASSERT_FALSE(HasFailure());
  const std::string infoHex = LibtorrentInfoHash(torrent);
  ASSERT_EQ(infoHex.size(), 40u) << infoHex;
  // Another torrent is listed; ours is not.
  Opentracker tracker({std::string(20, '\x5a')}, trackerPort);
  ASSERT_TRUE(tracker.WaitListening());
  ASSERT_TRUE(mAlice.Start("alice", mProfile)) << mAlice.Error();
  ASSERT_EQ(mAlice.Ask("btdownload " + torrent + " " + infoHex), "ok 1");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string status;
  while (std::chrono::steady_clock::now() < deadline) {
    status = mAlice.Ask("btstatus");
    if (status.find("status=86680102") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(status.find("status=86680102"), std::string::npos) << status;
  EXPECT_NE(status.find("have=0 "), std::string::npos) << status;
}

// The "have=" count of a btstatus answer, or -1.
long long HaveCount(const std::string& aStatus) {
  const size_t at = aStatus.find(" have=");
  return at == std::string::npos ? -1 : std::stoll(aStatus.substr(at + 6));
}

// SIGKILL while our engine downloads from a slowed libtorrent seeder, again
// and again: after each restart the pieces it had validated are still
// there, and in the end the file is the seeder's.
TEST_F(StandardClients, KilledWhileDownloadingItKeepsWhatItValidatedAndEndsEqual) {
  const std::string seedDir = mProfile + "/seed";
  const std::string torrent = mProfile + "/shared.torrent";
  std::filesystem::create_directories(seedDir);
  const std::string data = seedDir + "/single.bin";
  const long long kSize = 5 * 512 * 1024 + 1001;
  const long long kPiece = 1 << 16;
  const long long kPieces = (kSize + kPiece - 1) / kPiece;
  std::string output;
  ASSERT_EQ(ovtest::RunShell("head -c " + std::to_string(kSize) + " /dev/urandom > '" + data + "'", &output), 0);
  ASSERT_EQ(ovtest::RunShell("mktorrent -l 16 -a http://127.0.0.1:9/announce -o '" + torrent + "' '" + data + "'",
                             &output),
            0)
      << output;
  const std::string infoHex = LibtorrentInfoHash(torrent);
  ASSERT_EQ(infoHex.size(), 40u) << infoHex;
  // One piece a second: the map is saved every 5 s, so each round lasts a
  // save and more, and pieces are still missing at the last kill.
  ASSERT_TRUE(mSeeder.Start(mProfile + "/seeder.out", {"seed-torrent", seedDir, torrent, "65536"}));
  const std::string port = mSeeder.Value("port");
  ASSERT_FALSE(port.empty()) << mSeeder.Output();
  const std::string seederContact = "127.0.0.1:" + port + "@internet";

  ASSERT_TRUE(mAlice.Start("alice", mProfile)) << mAlice.Error();
  ASSERT_EQ(mAlice.Ask("btdownload " + torrent + " " + infoHex), "ok 1");
  const std::string map = mProfile + "/documents/My Downloads/ovelandi/" + infoHex + ".ovavail";
  long long keptBefore = 0;
  const int kKills = 5;
  for (int round = 0; round < kKills; ++round) {
    SCOPED_TRACE("kill " + std::to_string(round + 1));
    ASSERT_EQ(mAlice.Ask("btpeer " + seederContact), "ok");
    // Two pieces more than it started this round with, then a save of the
    // map after that, then the kill (with more pieces on the way).
    const long long target = keptBefore + 2;
    long long have = -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string status;
    while (std::chrono::steady_clock::now() < deadline) {
      status = mAlice.Ask("btstatus");
      have = HaveCount(status);
      if (have >= target) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(have, target) << status;
    const auto seen = std::filesystem::file_time_type::clock::now();
    std::error_code error;
    while (std::chrono::steady_clock::now() < deadline &&
           !(std::filesystem::exists(map, error) && std::filesystem::last_write_time(map, error) > seen))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(std::filesystem::last_write_time(map, error), seen) << "the map was never saved";
    status = mAlice.Ask("btstatus");
    ASSERT_LT(HaveCount(status), kPieces) << "the seeder outran the kills: " << status;
    mAlice.Kill(SIGKILL);

    ASSERT_TRUE(mAlice.Start("alice", mProfile)) << mAlice.Error();
    ASSERT_EQ(mAlice.Ask("btopen " + infoHex + " " + std::to_string(kSize)), "ok");
    const std::string restarted = mAlice.Ask("btstatus");
    const long long kept = HaveCount(restarted);
    // What was validated before the map's last save is still validated.
    EXPECT_GE(kept, target) << restarted;
    keptBefore = kept;
  }
  ASSERT_EQ(mAlice.Ask("btpeer " + seederContact), "ok");
  EXPECT_EQ(mAlice.Ask("btwait 90000"), "ok " + std::to_string(kPieces) + " " + std::to_string(kPieces))
      << mAlice.Ask("btstatus");
  const std::string downloaded = mProfile + "/documents/My Downloads/ovelandi/single.bin";
  const std::string partial = mProfile + "/documents/My Downloads/ovelandi/" + infoHex + ".ovtemp";
  const bool moved = std::filesystem::exists(downloaded);
  EXPECT_EQ(ovtest::RunShell("cmp '" + data + "' '" + (moved ? downloaded : partial) + "'", &output), 0) << output;
}

INSTANTIATE_TEST_SUITE_P(Seeders, StandardClientHosts,
                         ::testing::Values(Case{"LibtorrentFile", Seeder::kLibtorrent, false},
                                           Case{"LibtorrentFolder", Seeder::kLibtorrent, true},
                                           Case{"Aria2File", Seeder::kAria2, false},
                                           Case{"Aria2Folder", Seeder::kAria2, true},
                                           Case{"TransmissionFile", Seeder::kTransmission, false},
                                           Case{"TransmissionFolder", Seeder::kTransmission, true},
                                           Case{"LibtorrentHandMade", Seeder::kLibtorrent, false, true}),
                         [](const ::testing::TestParamInfo<Case>& aInfo) { return std::string(aInfo.param.name); });

}  // namespace
