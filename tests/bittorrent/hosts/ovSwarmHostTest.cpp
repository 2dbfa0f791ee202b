// A host's torrent context against standard BEP 3 peers: python3-libtorrent
// on loopback, plain TCP, no encryption. The host downloads a whole file
// from a libtorrent seeder it was given as an anonymous peer, every piece
// checked and the file equal to the seeder's; complete, it serves a
// libtorrent leecher that connects to the host's shared port, whose own
// recheck of what it received passes.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PeerProcess.h"
#include "SessionHosts.h"

namespace {

using ovtest::LabHost;
using ovtest::LtPeer;
using ovtest::ResidentBytes;
using ovtest::SessionWorld;

constexpr long long kSize = 5 * 1024 * 1024 + 12345;
constexpr long long kPiece = 262144;
constexpr long long kPieces = (kSize + kPiece - 1) / kPiece;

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
      // OV_KEEP_HOST_LOG=<file> keeps a failed run's whole host log.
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
    mHashes = mSeeder.Value("hashes");
    const std::string& hashes = mHashes;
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

  std::string mSeederData, mTorrent, mInfoHash, mHashes;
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

// What tshark sees on the loopback device while the host downloads from the
// libtorrent seeder: the host's handshake has zero reserved bytes, and it
// requests only pieces the seeder announced before the request.
class CaptureSwarmHosts : public SwarmHosts {
 protected:
  struct Stream {
    std::string mBytes;  // not yet parsed
    bool mHandshaken = false;
  };
  struct Seen {
    int mHostHandshakes = 0;
    int mNonZeroReserved = 0;
    int mRequests = 0;
    int mUnannounced = 0;
    std::set<uint32_t> mAnnounced;
  };

  static uint32_t Word(const std::string& aBytes, size_t aAt) {
    return uint32_t(uint8_t(aBytes[aAt])) << 24 | uint32_t(uint8_t(aBytes[aAt + 1])) << 16 |
           uint32_t(uint8_t(aBytes[aAt + 2])) << 8 | uint32_t(uint8_t(aBytes[aAt + 3]));
  }

  // Whole messages of one direction; aFromHost says which.
  static void Parse(Stream& aStream, bool aFromHost, Seen& aSeen) {
    if (!aStream.mHandshaken) {
      if (aStream.mBytes.size() < 68) return;
      if (aFromHost) {
        ++aSeen.mHostHandshakes;
        if (aStream.mBytes.substr(20, 8) != std::string(8, '\0')) ++aSeen.mNonZeroReserved;
      }
      aStream.mBytes.erase(0, 68);
      aStream.mHandshaken = true;
    }
    while (aStream.mBytes.size() >= 4) {
      const uint32_t length = Word(aStream.mBytes, 0);
      if (aStream.mBytes.size() < 4 + size_t(length)) return;
      const std::string body = aStream.mBytes.substr(4, length);
      aStream.mBytes.erase(0, 4 + size_t(length));
      if (body.empty()) continue;
      const uint8_t id = uint8_t(body[0]);
      if (aFromHost && id == 6 && body.size() == 13) {
        ++aSeen.mRequests;
        if (!aSeen.mAnnounced.count(Word(body, 1))) ++aSeen.mUnannounced;
      } else if (!aFromHost && id == 4 && body.size() == 5) {
        aSeen.mAnnounced.insert(Word(body, 1));
      } else if (!aFromHost && id == 5) {
        for (size_t i = 1; i < body.size(); ++i) {
          for (int bit = 0; bit < 8; ++bit) {
            if (uint8_t(body[i]) & (0x80 >> bit)) aSeen.mAnnounced.insert(uint32_t((i - 1) * 8 + bit));
          }
        }
      }
    }
  }

  // tshark's lines "<src port>,<dst port>,<payload hex>" in frame order.
  static Seen Read(const std::string& aText, int aSeederPort) {
    Seen seen;
    std::map<std::pair<int, int>, Stream> streams;
    std::istringstream text(aText);
    for (std::string line; std::getline(text, line);) {
      int from = 0, to = 0;
      const size_t first = line.find(','), second = first == std::string::npos ? first : line.find(',', first + 1);
      if (second == std::string::npos || second + 1 >= line.size()) continue;
      try {
        from = std::stoi(line.substr(0, first));
        to = std::stoi(line.substr(first + 1, second - first - 1));
      } catch (...) {
        continue;
      }
      if (from != aSeederPort && to != aSeederPort) continue;
      const std::string payload = line.substr(second + 1);
      Stream& stream = streams[{from, to}];
      for (size_t i = 0; i + 1 < payload.size(); i += 2) {
        if (payload[i] == ':') ++i;
        stream.mBytes.push_back(char(std::stoi(payload.substr(i, 2), nullptr, 16)));
      }
      Parse(stream, to == aSeederPort, seen);
    }
    return seen;
  }
};

TEST_F(CaptureSwarmHosts, TheHostsWireShowsZeroReservedBytesAndRequestsOnlyAnnouncedPieces) {
  if (access("/usr/bin/tshark", X_OK) != 0) GTEST_SKIP() << "tshark is not installed";
  ASSERT_NO_FATAL_FAILURE(WantFromASeeder());
  const int seederPort = std::stoi(mSeeder.Value("port"));
  LtPeer tshark(nullptr, "/usr/bin/tshark");
  const std::string capture = mProfile + "/capture.txt";
  ASSERT_TRUE(tshark.Start(capture, {"-i", "lo", "-l", "-n", "-f", "tcp port " + std::to_string(seederPort), "-Y",
                                     "not tcp.analysis.retransmission", "-T", "fields", "-E", "separator=,", "-e",
                                     "tcp.srcport", "-e", "tcp.dstport", "-e", "tcp.payload"}));
  // A bare connection to the seeder shows when the capture runs.
  bool capturing = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!capturing && std::chrono::steady_clock::now() < deadline) {
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(seederPort));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(probe, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(probe);
    capturing = tshark.Output().find(std::to_string(seederPort)) != std::string::npos;
    if (!capturing) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(capturing) << tshark.Output().substr(0, 2000);

  ASSERT_NO_FATAL_FAILURE(CompleteFromTheSeeder());
  // The capture has every request once the host's last block shows: wait
  // until the parsed requests stop growing past the download's count.
  Seen seen;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    seen = Read(tshark.Output(), seederPort);
    if (seen.mRequests >= int(kSize / 16384)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  tshark.Stop();
  EXPECT_GE(seen.mHostHandshakes, 1);
  EXPECT_EQ(seen.mNonZeroReserved, 0);
  EXPECT_GE(seen.mRequests, int(kSize / 16384));
  EXPECT_EQ(seen.mUnannounced, 0);
  EXPECT_EQ(seen.mAnnounced.size(), size_t(kPieces));
}

// The handshake's acceptor on a host holding a product torrent, probed by a
// raw peer: plain (anonymous) or over TLS with bob's certificate (named).
// An anonymous peer is dropped after the first 28 bytes whatever it asks
// for; a named one asking for a torrent the host lacks gets the whole
// handshake and then message 253 saying so; a named one asking for the
// product torrent is taken.
class ProductSwarmHosts : public SwarmHosts {
 protected:
  void SetUp() override {
    SessionWorld& world = SessionWorld::Get();
    ASSERT_TRUE(world.Ready()) << world.Error();
    mProfile = world.MakeProfile("alice", {"bob"});
    ASSERT_FALSE(mProfile.empty()) << world.Error();
    ASSERT_TRUE(mAlice.Start("alice", mProfile)) << mAlice.Error();
  }
  std::string Probe(const std::string& aName, const std::string& aInfoHash, int aRow) {
    LtPeer probe(OV_HOSTILE_PEER);
    const std::string pki = SessionWorld::Get().Pki();
    if (!probe.Start(mProfile + "/probe-" + std::to_string(aRow) + ".out",
                     {"probe", "127.0.0.1", std::to_string(mAlice.Port()), pki, aName, aInfoHash}))
      return "no probe";
    return probe.Line({"answer", "Traceback"}, 60);
  }
};

TEST_F(ProductSwarmHosts, AnonymousPeersAreDroppedAfter28BytesNamedOnesAreAnswered) {
  const std::string product = "46b0c0ffee46b0c0ffee46b0c0ffee46b0c0ffee";
  const std::string unknown = "0123456789abcdef0123456789abcdef01234567";
  const std::string wanted = mAlice.Ask("btwant " + product + " 524288 262144 " + std::string(80, 'a') + " product");
  ASSERT_EQ(wanted.rfind("ok ", 0), 0u) << wanted;
  struct Row {
    const char* mWho;  // "-": anonymous, else the certificate's name
    std::string mHash;
    const char* mPrefix;  // what the probe's line starts with
    const char* mSuffix;  // and ends with
  };
  const std::vector<Row> rows = {
      {"-", product, "answer 28 closed", "answer 28 closed"},
      {"-", unknown, "answer 28 closed", "answer 28 closed"},
      {"bob", unknown, "answer 68 msg 253 d2:RVi2255159318e1:T1:Ee", ""},
      {"bob", product, "answer 68", "open"},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    const std::string line = Probe(row.mWho, row.mHash, int(i));
    SCOPED_TRACE(std::string(row.mWho) + " " + row.mHash + ": " + line);
    EXPECT_EQ(line.rfind(row.mPrefix, 0), 0u);
    const std::string suffix = row.mSuffix;
    EXPECT_TRUE(line.size() >= suffix.size() && line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0);
  }
}

// Two hosts swarm a product torrent over a named TLS connection: alice,
// who got the file from a libtorrent seeder and now holds it as a product
// torrent, serves bob, who was given her as a named peer.
TEST_F(ProductSwarmHosts, TwoHostsSwarmAProductTorrentOverNamedTls) {
  ASSERT_NO_FATAL_FAILURE(DownloadFromASeeder());
  ASSERT_EQ(mAlice.Ask("btproduct"), "ok");
  mAlice.Ask("btdrop");
  ASSERT_EQ(mAlice.Stop(), 0) << mAlice.Log();
  ASSERT_TRUE(mAlice.Start("alice", mProfile)) << mAlice.Error();
  ASSERT_EQ(mAlice.Ask("btopen " + mInfoHash + " " + std::to_string(kSize)), "ok");
  const std::string aliceID = mAlice.Ask("btpeerid");
  ASSERT_EQ(aliceID.rfind("ok ", 0), 0u) << aliceID;

  SessionWorld& world = SessionWorld::Get();
  const std::string bobProfile = world.MakeProfile("bob", {"alice"});
  ASSERT_FALSE(bobProfile.empty()) << world.Error();
  LabHost bob;
  ASSERT_TRUE(bob.Start("bob", bobProfile)) << bob.Error();
  const std::string wanted = bob.Ask("btwant " + mInfoHash + " " + std::to_string(kSize) + " " +
                                     std::to_string(kPiece) + " " + mHashes + " product");
  ASSERT_EQ(wanted.rfind("ok ", 0), 0u) << wanted;
  ASSERT_EQ(bob.Ask("prime " + mAlice.UserId() + " " + std::to_string(mAlice.Port())), "ok");
  ASSERT_EQ(bob.Ask("btnamed " + aliceID.substr(3) + " " + mAlice.UserId()), "ok");
  const std::string done = bob.Ask("btwait 90000");
  EXPECT_EQ(done, "ok " + std::to_string(kPieces) + " " + std::to_string(kPieces))
      << bob.Ask("btstatus") << "\nalice: " << mAlice.Ask("btstatus") << "\nbob:\n" << bob.Log();
  const std::string path = bob.Ask("btpath");
  ASSERT_EQ(path.rfind("ok ", 0), 0u) << path;
  std::string output;
  EXPECT_EQ(ovtest::RunShell("cmp '" + mSeederData + "' '" + path.substr(3) + "'", &output), 0) << output;
}
