// What peers can make a real host hold: alice's ovhost (on its profile
// with the test PKI) against python3 peers on its shared port, bob over
// TLS with his certificate or strangers over plain TCP.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "SessionHosts.h"
#include "network/core/src/ovProtocolServer.h"
#include "p2p/tcp/smux/ovSMUXTunnel.h"

namespace {

using ovtest::LabHost;
using ovtest::SessionWorld;

// A /proc/<pid>/status field in KiB ("VmRSS", "VmHWM"); -1 when absent.
long StatusKiB(pid_t aPid, const std::string& aField) {
  std::ifstream status("/proc/" + std::to_string(aPid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(aField + ":", 0) == 0) return std::stol(line.substr(aField.size() + 1));
  return -1;
}

// A peer's shell command whose key=value lines are collected as they come.
class PeerProgram {
 public:
  explicit PeerProgram(const std::string& aCommand) {
    mThread = std::thread([this, aCommand] {
      FILE* pipe = popen((aCommand + " 2>&1").c_str(), "r");
      if (!pipe) return;
      char line[4096];
      while (fgets(line, sizeof(line), pipe)) {
        std::lock_guard<std::mutex> lock(mMutex);
        mOutput += line;
      }
      pclose(pipe);
      std::lock_guard<std::mutex> lock(mMutex);
      mEnded = true;
    });
  }
  ~PeerProgram() {
    if (mThread.joinable()) mThread.join();
  }
  std::string Output() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mOutput;
  }
  // The value of aKey's line once the peer printed it ("" when it ended
  // without it or aSeconds passed).
  std::string WaitFor(const std::string& aKey, int aSeconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(aSeconds);
    for (;;) {
      bool ended;
      {
        std::lock_guard<std::mutex> lock(mMutex);
        std::istringstream lines(mOutput);
        for (std::string line; std::getline(lines, line);)
          if (line.rfind(aKey + "=", 0) == 0) return line.substr(aKey.size() + 1);
        ended = mEnded;
      }
      if (ended || std::chrono::steady_clock::now() > deadline) return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  std::mutex mMutex;
  std::string mOutput;
  bool mEnded = false;
  std::thread mThread;
};

// A python3 peer.
class PythonPeer : public PeerProgram {
 public:
  explicit PythonPeer(const std::string& aArguments) : PeerProgram("/usr/bin/python3 " + aArguments) {}
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMeasuresMemory = false;  // the sanitizer's own bookkeeping grows with every allocation
#else
constexpr bool kMeasuresMemory = true;
#endif

// Bob sends 200,000 level-3 packets (about 18 MB) and reads none of the
// answers: the host stops queueing for him and ends his stream, saying
// why, instead of growing with every answer.
TEST(HostBounds, APeerThatNeverReadsIsClosedAndItsQueueStaysBounded) {
  SessionWorld& world = SessionWorld::Get();
  ASSERT_TRUE(world.Ready()) << world.Error();
  const std::string profile = world.MakeProfile("alice", {"bob"});
  ASSERT_FALSE(profile.empty()) << world.Error();
  LabHost alice;
  ASSERT_TRUE(alice.Start("alice", profile)) << alice.Error();
  const long before = StatusKiB(alice.Pid(), "VmRSS");
  ASSERT_GT(before, 0);
  const std::string go = profile + "/go-unread";
  const unsigned kPackets = 200000;
  PythonPeer peer(std::string(OV_UNREAD_PEER) + " 127.0.0.1 " + std::to_string(alice.Port()) + " " + world.Pki() +
                  " " + std::to_string(kPackets) + " " + go);
  ASSERT_EQ(peer.WaitFor("ready", 900), "1") << peer.Output();
  const long peak = StatusKiB(alice.Pid(), "VmHWM");
  ::testing::Test::RecordProperty("grown_kib", std::to_string(peak - before));
  std::ofstream(go) << "go";
  const std::string closed = peer.WaitFor("closed", 120);
  EXPECT_EQ(closed, "1") << "the host ends the stream of a peer that does not read: " << peer.Output();
  EXPECT_LT(std::stoul("0" + peer.WaitFor("sent", 1)), kPackets)
      << "the host stops taking packets long before the last: " << peer.Output();
  EXPECT_TRUE(alice.WaitForLog("does not read")) << "the host says why";
  if (kMeasuresMemory) {
    EXPECT_LT(peak - before, 96L << 10) << "grew from " << before << " KiB to a peak of " << peak << " KiB";
  }
  EXPECT_EQ(alice.Stop(), 0) << alice.Log();
}

// Alice's host, with aPrefs (lines of prefs.js) in her profile.
bool StartAlice(LabHost& aAlice, const std::string& aPrefs = "") {
  SessionWorld& world = SessionWorld::Get();
  EXPECT_TRUE(world.Ready()) << world.Error();
  const std::string profile = world.MakeProfile("alice", {});
  EXPECT_FALSE(profile.empty()) << world.Error();
  if (profile.empty()) return false;
  if (!aPrefs.empty()) std::ofstream(profile + "/prefs.js", std::ios::app) << aPrefs;
  bool started = aAlice.Start("alice", profile);
  EXPECT_TRUE(started) << aAlice.Error();
  return started;
}

std::string Strangers(const LabHost& aHost, unsigned aXml, unsigned aHttp, unsigned aXmlBytes, unsigned aHttpBytes,
                      unsigned aSeconds) {
  return std::string(OV_STRANGER_PEERS) + " 127.0.0.1 " + std::to_string(aHost.Port()) + " " + std::to_string(aXml) +
         " " + std::to_string(aHttp) + " " + std::to_string(aXmlBytes) + " " + std::to_string(aHttpBytes) + " " +
         std::to_string(aSeconds);
}

// Strangers that start an XML packet or an HTTP body and then say nothing
// more are cut off once quiet for the limit (set small here), well within
// the 120 s the python peers wait; nothing else would end the XML ones.
TEST(HostBounds, QuietStrangersAreCutOffAfterTheLimit) {
  LabHost alice;
  ASSERT_TRUE(StartAlice(alice, "user_pref(\"" OV_PROTOCOL_SERVER_QUIET_LIMIT_PREF "\", 2);\n"));
  PythonPeer strangers(Strangers(alice, 4, 4, 1000, 1000, 120));
  ASSERT_EQ(strangers.WaitFor("ready", 120), "1") << strangers.Output();
  EXPECT_EQ(strangers.WaitFor("left", 180), "0") << strangers.Output();
  // The close is logged as it happens and flushed a moment later.
  EXPECT_TRUE(alice.WaitForLog("Unauthenticated connections are cut off after 2 s quiet")) << alice.Log();
  EXPECT_TRUE(alice.WaitForLog("Closing unauthenticated connection from 127.0.0.1, quiet for")) << alice.Log();
  EXPECT_EQ(alice.Stop(), 0) << alice.Log();
}

// A netstate requester with bob's certificate that sends the protocol's
// identifier and then nothing: its certificate makes it no stranger, and
// the netstate server's own bound (the same limit, set small here) ends
// it. openssl reads no more input after the identifier (-ign_eof keeps the
// connection) and ends when the host closes it.
TEST(HostBounds, ASilentNetstateRequesterWithACertificateIsClosedAfterTheLimit) {
  LabHost alice;
  ASSERT_TRUE(StartAlice(alice, "user_pref(\"" OV_PROTOCOL_SERVER_QUIET_LIMIT_PREF "\", 2);\n"));
  const std::string pki = SessionWorld::Get().Pki();
  PeerProgram requester("printf '@ovelandi/02:netstate' | openssl s_client -connect 127.0.0.1:" +
                        std::to_string(alice.Port()) + " -cert " + pki + "/bob.pem -key " + pki + "/bob.key -CAfile " +
                        pki + "/trusted.pem -ign_eof 2>&1; echo ended=1");
  EXPECT_EQ(requester.WaitFor("ended", 40), "1") << requester.Output();
  EXPECT_NE(requester.Output().find("CONNECTED"), std::string::npos) << requester.Output();
  EXPECT_TRUE(alice.WaitForLog("netstate conversation not done within 2 s, closing")) << alice.Log();
  const std::string log = alice.Log();
  EXPECT_EQ(log.find("Closing unauthenticated connection"), std::string::npos) << "it was no stranger: " << log;
  EXPECT_EQ(alice.Stop(), 0) << alice.Log();
}

// Without the preference the limit is the default, a minute, which the
// host names once the first stranger is taken.
TEST(HostBounds, WithoutThePreferenceStrangersHaveAMinute) {
  static_assert(OV_PROTOCOL_SERVER_QUIET_LIMIT_DEFAULT == 60, "a silent stranger goes within 120 s");
  LabHost alice;
  ASSERT_TRUE(StartAlice(alice));
  PythonPeer stranger(Strangers(alice, 1, 0, 100, 0, 0));
  ASSERT_EQ(stranger.WaitFor("ready", 60), "1") << stranger.Output();
  ASSERT_EQ(stranger.WaitFor("left", 60), "1") << stranger.Output();
  bool named = false;
  for (int i = 0; i < 3000 && !named; ++i) {
    named = alice.Log().find("Unauthenticated connections are cut off after 60 s quiet") != std::string::npos;
    if (!named) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(named) << alice.Log();
  EXPECT_EQ(alice.Stop(), 0) << alice.Log();
}

// 200 strangers with an unfinished XML packet of 1 MB and 200 with an
// HTTP body one byte short of 2 MiB: no more than the bound stay open at
// once, and the host grows by at most 160 MiB.
TEST(HostBounds, FourHundredStrangersWithUnfinishedRequestsStayBounded) {
  LabHost alice;
  ASSERT_TRUE(StartAlice(alice));
  const long before = StatusKiB(alice.Pid(), "VmRSS");
  ASSERT_GT(before, 0);
  PythonPeer strangers(Strangers(alice, 200, 200, 1000000, (2u << 20) - 1, 10));
  ASSERT_EQ(strangers.WaitFor("ready", 900), "1") << strangers.Output();
  const std::string left = strangers.WaitFor("left", 120);
  ASSERT_FALSE(left.empty()) << strangers.Output();
  EXPECT_LE(std::stoul(left), OV_PROTOCOL_SERVER_MAX_STRANGERS) << strangers.Output();
  const long peak = StatusKiB(alice.Pid(), "VmHWM");
  ::testing::Test::RecordProperty("grown_kib", std::to_string(peak - before));
  if (kMeasuresMemory) {
    EXPECT_LT(peak - before, 160L << 10) << "grew from " << before << " KiB to a peak of " << peak << " KiB";
  }
  EXPECT_TRUE(alice.WaitForLog("Too many unauthenticated connections, closing one from 127.0.0.1"));
  EXPECT_EQ(alice.Stop(), 0) << alice.Log();
}

// Round after round, one more silent connection from one address than
// recognition keeps from it: the oldest is closed at once, each time, and
// not only when its own waits for data run out after 16 s.
TEST(HostBounds, TheConnectionEvictedFromRecognitionEndsFirstAndAtOnce) {
  LabHost alice;
  ASSERT_TRUE(StartAlice(alice));
  const int kRounds = 40;
  PythonPeer peers(std::string(OV_EVICTED_PEERS) + " 127.0.0.1 " + std::to_string(alice.Port()) + " " +
                   std::to_string(kRounds) + " " + std::to_string(OV_PROTOCOL_SERVER_MAX_PENDING_PER_ADDRESS));
  ASSERT_EQ(peers.WaitFor("done", 900), "1") << peers.Output();
  std::istringstream lines(peers.Output());
  int rounds = 0;
  for (std::string line; std::getline(lines, line);) {
    int index = -1, first = -1, ms = -1;
    if (std::sscanf(line.c_str(), "round=%d,%d,%d", &index, &first, &ms) != 3) continue;
    ++rounds;
    // Within the 10 s the peer waits, long before any other's 16 s.
    EXPECT_EQ(first, 0) << "round " << index << ": the oldest ends first, after " << ms << " ms";
  }
  EXPECT_EQ(rounds, kRounds) << peers.Output();
  EXPECT_EQ(alice.Stop(), 0) << alice.Log();
}

// A full recognition table makes room by closing the oldest connection
// that has sent nothing, not a TLS handshake under way: the handshake's
// connection (from 127.0.0.1) is the oldest of all, the silent ones come
// from other addresses.
TEST(HostBounds, AFullRecognitionTableSparesATlsHandshakeUnderWay) {
  LabHost alice;
  ASSERT_TRUE(StartAlice(alice));
  // Every place taken, and as many again to make room for.
  const unsigned kSilent = 2 * OV_PROTOCOL_SERVER_MAX_PENDING;
  PythonPeer flood(std::string(OV_RECOGNITION_FLOOD) + " 127.0.0.1 " + std::to_string(alice.Port()) + " " +
                   std::to_string(OV_PROTOCOL_SERVER_MAX_PENDING_PER_ADDRESS) + " " + std::to_string(kSilent) +
                   " < /dev/null");
  ASSERT_EQ(flood.WaitFor("flooded", 300), "1") << flood.Output();
  const std::string evicted = "Too many connections in recognition, closing one from ";
  EXPECT_TRUE(alice.WaitForLog(evicted + "127.0.0.")) << "the table was full: " << alice.Log();
  const std::string log = alice.Log();
  EXPECT_EQ(log.find(evicted + "127.0.0.1|"), std::string::npos) << "the handshake was spared: " << log;
  EXPECT_EQ(alice.Stop(), 0) << alice.Log();
}

// A tunnel opener that misbehaves: over plain TCP, signature and SYN
// dribbled, the tunnel has no peer id and stays outside the maps; over TLS
// a dribbled SYN is answered, FIN and RST for unknown ids leave the
// tunnel up, an empty
// payload keeps its channel, and a million SYNs for the host's own ids,
// sent while the peer reads nothing, are each answered with at most one
// queued RST: the host reads them all without growing, and then still
// opens a channel.
TEST(HostBounds, AHostileTunnelOpenerLeavesTheTunnelUpAndTheHostBounded) {
  SessionWorld& world = SessionWorld::Get();
  ASSERT_TRUE(world.Ready()) << world.Error();
  const std::string profile = world.MakeProfile("alice", {"bob"});
  ASSERT_FALSE(profile.empty()) << world.Error();
  LabHost alice;
  ASSERT_TRUE(alice.Start("alice", profile)) << alice.Error();
  const long before = StatusKiB(alice.Pid(), "VmRSS");
  ASSERT_GT(before, 0);
  const std::string go = profile + "/go-mux";
  const unsigned kSyns = 1000000;
  PythonPeer peer(std::string(OV_MUX_PEER) + " 127.0.0.1 " + std::to_string(alice.Port()) + " " + world.Pki() + " " +
                  std::to_string(kSyns) + " " + go);
  EXPECT_EQ(peer.WaitFor("plain", 60), "syn") << peer.Output();
  EXPECT_EQ(peer.WaitFor("dribbled", 60), "syn") << peer.Output();
  EXPECT_EQ(peer.WaitFor("after_unknown", 60), "syn") << peer.Output();
  EXPECT_EQ(peer.WaitFor("stream", 60), "1") << peer.Output();
  if (peer.WaitFor("ready", 300) != "1") {
    ADD_FAILURE() << peer.Output() << "\n" << alice.Log();
    return;
  }
  EXPECT_EQ(peer.WaitFor("syns", 1), std::to_string(kSyns)) << "the host read every SYN: " << peer.Output();
  const long peak = StatusKiB(alice.Pid(), "VmHWM");
  ::testing::Test::RecordProperty("grown_kib", std::to_string(peak - before));
  std::ofstream(go) << "go";
  EXPECT_EQ(peer.WaitFor("after_flood", 120), "syn") << peer.Output();
  EXPECT_GT(std::stoul("0" + peer.WaitFor("rsts", 1)), 0u) << peer.Output();
  if (kMeasuresMemory) {
    EXPECT_LT(peak - before, 32L << 10) << "grew from " << before << " KiB to a peak of " << peak << " KiB";
  }
  EXPECT_EQ(alice.Ask("hello").rfind("ok ", 0), 0u);
  if (::testing::Test::HasFailure()) ADD_FAILURE() << alice.Log();
  EXPECT_EQ(alice.Stop(), 0) << alice.Log();
}

// A channel whose reader takes nothing (the lab holds "@lab/unread"
// connections unread) fills its pipe and holds the tunnel's reader back;
// once the pipe stayed full for the limit (2 s here; a minute by default)
// that channel alone is reset, the rest of its bytes are swept, and the
// tunnel reads on: a new channel opens and speaks.
TEST(HostBounds, AChannelNeverReadIsResetAndTheTunnelLives) {
  SessionWorld& world = SessionWorld::Get();
  ASSERT_TRUE(world.Ready()) << world.Error();
  const std::string profile = world.MakeProfile("alice", {"bob"});
  ASSERT_FALSE(profile.empty()) << world.Error();
  std::ofstream(profile + "/prefs.js", std::ios::app) << "user_pref(\"" OV_SMUX_UNREAD_CHANNEL_LIMIT_PREF "\", 2);\n";
  setenv("OV_SESSION_LAB_UNREAD", "1", 1);
  LabHost alice;
  const bool started = alice.Start("alice", profile);
  unsetenv("OV_SESSION_LAB_UNREAD");
  ASSERT_TRUE(started) << alice.Error();
  // Far more than any channel's pipe holds.
  PythonPeer peer(std::string(OV_MUX_UNREAD_PEER) + " 127.0.0.1 " + std::to_string(alice.Port()) + " " +
                  world.Pki() + " 262144");
  EXPECT_EQ(peer.WaitFor("opened", 60), "syn") << peer.Output();
  EXPECT_EQ(peer.WaitFor("sent", 150), "1") << "the host took every byte: " << peer.Output();
  EXPECT_EQ(peer.WaitFor("reset", 120), "rst") << peer.Output();
  EXPECT_EQ(peer.WaitFor("after_reset", 60), "syn") << peer.Output();
  EXPECT_EQ(peer.WaitFor("stream", 60), "1") << peer.Output();
  EXPECT_EQ(alice.Ask("unread"), "ok 1");
  EXPECT_TRUE(alice.WaitForLog("virtual channel 2 not read for 2 s, resetting it")) << alice.Log();
  const std::string log = alice.Log();
  EXPECT_EQ(log.find("keep alive perception timeout"), std::string::npos) << log;
  EXPECT_EQ(alice.Stop(), 0) << alice.Log();
}

}  // namespace
