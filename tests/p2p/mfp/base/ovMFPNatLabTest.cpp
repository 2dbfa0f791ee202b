// Hole punching through NAT routers (mfp_nat_lab.sh): eight homes, four
// initiators and four responders, one per router behaviour each (1:1,
// 1:1 filtered by address, port-restricted masquerade, fully-random
// masquerade), and on the far side coturn and carol, the hub that holds
// every responder's tunnel and mediates. Each host finds its mapping with
// STUN and fires "ovelandi-network-discovered", which starts its MFP
// transport. Every ordered pair of behaviours is tried once with the
// default approach, the initiators side by side. A pair that comes up runs "mfp
// mediated" through carol and carries 1000 level-3 packets while each
// home drops a tenth of its UDP input; one that cannot fails within the
// mediated time limit and the connection manager goes on to "mux".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HubHostsFixture.h"
#include "NamespaceLab.h"
#include "SessionHosts.h"

namespace {

using ovtest::ExpectLevelThreeInOrder;
using ovtest::LabHost;
using ovtest::SessionWorld;

const std::string kLab = OV_SOURCE_DIR "/tests/p2p/mfp/base/mfp_nat_lab.sh";

struct Behaviour {
  const char* mode;
  int nat;  // the NAT type STUN finds behind it
  bool cone;
};
const Behaviour kBehaviours[] = {
    {"static", 2, true}, {"static-addr", 3, true}, {"masquerade", 4, true}, {"random", 6, false}};
constexpr int kSides = 4;

const char* const kInitiators[kSides] = {"alice", "bob", "dave", "erin"};
const char* const kResponders[kSides] = {"frank", "grace", "heidi", "ivan"};
const char* const kHub = "carol";

struct LabDown {
  std::string command;
  ~LabDown() { ovtest::Shell(command); }
};

// Whether coturn answers a binding request on 203.0.113.10 (from the
// calling thread's namespace).
bool StunAnswers() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  timeval timeout{0, 100000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(3478);
  inet_pton(AF_INET, "203.0.113.10", &to.sin_addr);
  const uint8_t request[20] = {0, 1, 0, 0, 0x21, 0x12, 0xa4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  bool answered = false;
  for (int i = 0; i < 600 && !answered; ++i) {
    sendto(fd, request, sizeof(request), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    uint8_t reply[512];
    answered = recv(fd, reply, sizeof(reply), 0) > 0;
  }
  close(fd);
  return answered;
}

std::vector<std::string> Words(const std::string& aLine) {
  std::istringstream in(aLine);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// A host's log lines about aPeer and its MFP mechanism (the last 200),
// where a failed step left them among other pairs' traffic.
std::string Tail(const std::string& aLog, const std::string& aPeer) {
  std::vector<std::string> kept;
  size_t start = 0;
  while (start < aLog.size()) {
    size_t end = aLog.find('\n', start);
    if (end == std::string::npos) end = aLog.size();
    const std::string line = aLog.substr(start, end - start);
    if (line.find(aPeer) != std::string::npos || line.find(" mfp:") != std::string::npos) kept.push_back(line);
    start = end + 1;
  }
  std::string text;
  for (size_t i = kept.size() > 200 ? kept.size() - 200 : 0; i < kept.size(); ++i) text += kept[i] + "\n";
  return text;
}

size_t Count(const std::string& aText, const std::string& aWhat) {
  size_t count = 0;
  for (size_t at = aText.find(aWhat); at != std::string::npos; at = aText.find(aWhat, at + 1)) ++count;
  return count;
}

struct Peer {
  std::string name, id, home, address;  // address: the home's own
  std::string global, local;            // UDP, as STUN found them
  int accessible = 0, nat = 0;
  LabHost host;
};

struct Outcome {
  std::string road;  // the road's answer
  long long ms = 0;
  bool mediated = false;
  bool fellBack = false;
};

class MFPNatLab : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string refusal = ovtest::NamespaceRefusal();
    if (!refusal.empty()) GTEST_SKIP() << "cannot create network namespaces: " << refusal;
    if (ovtest::Shell("command -v turnserver").empty()) GTEST_SKIP() << "coturn (turnserver) is not installed";
    // A host that dies must fail the test, not end it.
    signal(SIGPIPE, SIG_IGN);
    // The hosts stay off the built-in hub: carol is the only mediator.
    setenv("OV_SESSION_LAB_STAY_OFF_HUB", "1", 1);
    setenv("OV_TEST_PKI_EXTRA_USERS", "erin frank grace heidi ivan", 1);
    SessionWorld& world = SessionWorld::Get();
    ASSERT_TRUE(world.Ready()) << world.Error();
    mSuffix = std::to_string(getpid() % 10000 + 1);
  }

  Peer& Initiator(int aSide) { return mPeers[aSide]; }
  Peer& Responder(int aSide) { return mPeers[kSides + aSide]; }

  // One ordered pair: the initiator's default road to the responder.
  Outcome Try(Peer& aFrom, Peer& aTo) {
    Outcome outcome;
    const auto start = std::chrono::steady_clock::now();
    // The mediated time limit is 30 s: by 40 s the manager has gone on.
    outcome.road = aFrom.host.Ask("road " + aTo.id + " default 0 40");
    outcome.ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    const std::vector<std::string> words = Words(outcome.road);
    outcome.mediated = words.size() == 5 && words[0] == "ok" && words[1] == "6" && words[2] == "mfp" &&
                       words[3] == "mediated" && words[4] == aTo.id;
    if (outcome.mediated) {
      EXPECT_EQ(aFrom.host.Ask("lastrelay"), "ok " + mHubId) << "mediated through carol";
      return outcome;
    }
    // The road waited past the mediated time limit: the attempt is logged.
    outcome.fellBack = aFrom.host.WaitForLog("Multiplexor channel establish attempt with " + aTo.id, 5);
    return outcome;
  }

  // 1000 level-3 packets on the session the initiator opens.
  void Carry(Peer& aFrom, Peer& aTo) {
    // What earlier pairs left in the records goes.
    ASSERT_EQ(aFrom.host.Ask("forget"), "ok");
    ASSERT_EQ(aTo.host.Ask("forget"), "ok");
    const std::string opened = aFrom.host.Ask("session " + aTo.id);
    ASSERT_EQ(opened, "ok " + aTo.id + " " + aTo.id + " " + aTo.id)
        << aFrom.name << ":\n" << Tail(aFrom.host.Log(), aTo.id) << "\n" << aTo.name << ":\n"
        << Tail(aTo.host.Log(), aFrom.id);
    // The session's connection came from MFP as well (the road's and its
    // own), and nothing went on to "mux". The host writes its lines a
    // moment after the event: wait for the second.
    EXPECT_GE(aFrom.host.WaitForLogCount(" to " + aTo.id + " finished with 0x00000000", 2, 10), 2u);
    EXPECT_EQ(Count(aFrom.host.Log(), "Multiplexor channel establish attempt with " + aTo.id), 0u);
    ExpectLevelThreeInOrder(aFrom.host, aTo.host, aTo.id, 1000, 200);
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(aFrom.host.Ask("close " + aTo.id), "ok");
  }

  std::vector<Peer> mPeers = std::vector<Peer>(2 * kSides);
  LabHost mHub;
  std::string mSuffix, mHubId;
};

TEST_F(MFPNatLab, EveryPairOfConeRoutersPunchesThroughTheMediator) {
  SessionWorld& world = SessionWorld::Get();
  mHubId = world.UserId(kHub);
  std::vector<std::string> everybody = {kHub};
  for (int i = 0; i < kSides; ++i) everybody.push_back(kInitiators[i]);
  for (int i = 0; i < kSides; ++i) everybody.push_back(kResponders[i]);
  // Profiles one after another (the world counts them).
  std::vector<std::string> profiles;
  for (const std::string& name : everybody) {
    std::vector<std::string> known;
    for (const std::string& other : everybody)
      if (other != name) known.push_back(other);
    profiles.push_back(world.MakeProfile(name, known));
    ASSERT_FALSE(profiles.back().empty()) << world.Error();
  }

  std::string modes;
  for (int round = 0; round < 2; ++round)
    for (const Behaviour& b : kBehaviours) modes += std::string(" ") + b.mode;
  LabDown down{kLab + " down " + mSuffix + " " + std::to_string(2 * kSides)};
  int status = 0;
  const std::string out = ovtest::Shell(kLab + " up " + mSuffix + modes, &status);
  ASSERT_EQ(status, 0) << out;
  ovtest::Child coturn({"ip", "netns", "exec", "mf" + mSuffix, "turnserver", "-n", "-S", "-L", "203.0.113.10", "-L",
                        "203.0.113.11", "--no-cli", "--no-tls", "--no-dtls"});

  for (int i = 0; i < 2 * kSides; ++i) {
    Peer& peer = mPeers[i];
    peer.name = everybody[1 + i];
    peer.id = world.UserId(peer.name);
    peer.home = "mh" + std::to_string(i) + mSuffix;
    peer.address = "10." + std::to_string(80 + i) + ".0.2";
  }
  {
    ovtest::InNamespace far("mf" + mSuffix);
    ASSERT_TRUE(far.Entered());
    ASSERT_TRUE(mHub.Start(kHub, profiles[0])) << mHub.Error();
  }
  {
    ovtest::InNamespace home(mPeers[0].home);
    ASSERT_TRUE(home.Entered());
    ASSERT_TRUE(StunAnswers()) << "coturn did not come up";
  }
  // Hosts start from this thread (a host ends with the thread that
  // started it), each inside its home; then they discover side by side.
  for (int i = 0; i < 2 * kSides; ++i) {
    Peer& peer = mPeers[i];
    ovtest::InNamespace home(peer.home);
    ASSERT_TRUE(home.Entered());
    ASSERT_TRUE(peer.host.Start(peer.name, profiles[1 + i])) << peer.name << ": " << peer.host.Error();
  }
  {
    std::vector<std::thread> threads;
    std::vector<std::string> answers(2 * kSides);
    for (int i = 0; i < 2 * kSides; ++i) {
      threads.emplace_back(
          [&, i] { answers[i] = mPeers[i].host.Ask("natdiscover 203.0.113.10 " + mPeers[i].address); });
    }
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < 2 * kSides; ++i) ASSERT_EQ(answers[i], "ok 00000000") << mPeers[i].name;
  }
  const std::string hubAt = "203.0.113.10:" + std::to_string(mHub.Port());
  for (int i = 0; i < 2 * kSides; ++i) {
    Peer& peer = mPeers[i];
    const Behaviour& behaviour = kBehaviours[i % kSides];
    SCOPED_TRACE(peer.name + " behind " + behaviour.mode);
    const std::string answer = peer.host.Ask("udpsetup");
    const std::vector<std::string> setup = Words(answer);
    ASSERT_EQ(setup.size(), 5u) << answer << "\n" << peer.host.Log();
    ASSERT_EQ(setup[0], "ok");
    peer.global = setup[1];
    peer.accessible = std::atoi(setup[2].c_str());
    peer.nat = std::atoi(setup[3].c_str());
    peer.local = setup[4];
    // The discovery started MFP on the port it had used.
    const std::string port = peer.local.substr(peer.local.find(':') + 1);
    EXPECT_NE(ovtest::Shell("ip netns exec " + peer.home + " ss -Hunl sport = :" + port), "") << "no MFP on " << port;
    EXPECT_EQ(peer.nat, behaviour.nat);
    const std::string publicAddress = "203.0.113." + std::to_string(1 + i);
    EXPECT_EQ(peer.global.rfind(publicAddress + ":", 0), 0u) << peer.global;
    EXPECT_EQ(peer.local.rfind(peer.address + ":", 0), 0u) << peer.local;
    ASSERT_EQ(peer.host.Ask("primeat " + mHubId + " " + hubAt + " 1 -"), "ok");
    ASSERT_EQ(peer.host.Ask("rendezvous " + mHubId), "ok");
    ASSERT_EQ(mHub.Ask("primeat " + peer.id + " " + publicAddress + ":" + std::to_string(peer.host.Port()) + " 0 -"),
              "ok");
  }
  // Each responder's tunnel to carol, kept up by a channel it holds open.
  for (int j = 0; j < kSides; ++j) {
    Peer& responder = Responder(j);
    ASSERT_EQ(responder.host.Ask("connections " + mHubId + " 1 mux"), "ok 1") << responder.name;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (mHub.Ask("tunnel " + responder.id) == "ok none" && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(mHub.Ask("tunnel " + responder.id), "ok none") << "carol holds no tunnel to " << responder.name;
  }
  // What the host information service would give each initiator.
  for (int i = 0; i < kSides; ++i) {
    for (int j = 0; j < kSides; ++j) {
      Peer& from = Initiator(i);
      Peer& to = Responder(j);
      const std::string tcp = "203.0.113." + std::to_string(1 + kSides + j) + ":" + std::to_string(to.host.Port());
      ASSERT_EQ(from.host.Ask("primeat " + to.id + " " + tcp + " 0 " + mHubId), "ok");
      ASSERT_EQ(from.host.Ask("primeudp " + to.id + " " + to.global + " " + std::to_string(to.accessible) + " " +
                              std::to_string(to.nat) + " " + to.local),
                "ok");
    }
  }
  int status2 = 0;
  const std::string lossy = ovtest::Shell(kLab + " lossy " + mSuffix + " " + std::to_string(2 * kSides), &status2);
  ASSERT_EQ(status2, 0) << lossy;

  // Each initiator tries its four responders in turn, the initiators side
  // by side; carrying packets takes the responder for itself (its records
  // of what came are one list).
  Outcome outcomes[kSides][kSides];
  std::mutex carrying[kSides];
  std::vector<std::thread> threads;
  for (int i = 0; i < kSides; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < kSides; ++k) {
        const int j = (i + k) % kSides;
        Peer& from = Initiator(i);
        Peer& to = Responder(j);
        SCOPED_TRACE(std::string(kBehaviours[i].mode) + " -> " + kBehaviours[j].mode);
        Outcome& outcome = outcomes[i][j];
        outcome = Try(from, to);
        bool expected = true;
        if (outcome.mediated) {
          std::lock_guard<std::mutex> lock(carrying[j]);
          Carry(from, to);
        } else {
          EXPECT_TRUE(outcome.fellBack) << "the manager did not go on to mux: " << outcome.road;
          // "mux" reaches the responder through carol's tunnel.
          EXPECT_EQ(outcome.road, "ok 6 mux " + to.id);
          EXPECT_GE(from.host.WaitForLogCount(" to " + to.id + " finished with 0x80004005", 1, 10), 1u)
              << "MFP reported no failure";
          expected = outcome.fellBack;
        }
        if (kBehaviours[i].cone && kBehaviours[j].cone) {
          EXPECT_TRUE(outcome.mediated) << "two cone routers must connect: " << outcome.road;
          expected = expected && outcome.mediated;
        }
        if (!kBehaviours[i].cone && !kBehaviours[j].cone) {
          EXPECT_FALSE(outcome.mediated) << "two symmetric routers cannot connect";
        }
        if (!expected) {
          ADD_FAILURE() << from.name << ":\n" << from.host.Log();
          ADD_FAILURE() << to.name << ":\n" << to.host.Log();
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // The homes did drop UDP input meanwhile: every home of a pair that
  // carried its packets over MFP (a home whose every pair failed at the
  // routers may have had next to nothing to drop).
  const std::string drops = ovtest::Shell(kLab + " drops " + mSuffix + " " + std::to_string(2 * kSides));
  const std::vector<std::string> dropped = Words(drops);
  ASSERT_EQ(dropped.size(), size_t(2 * kSides)) << drops;
  int watched = 0;
  for (int i = 0; i < kSides; ++i) {
    for (int j = 0; j < kSides; ++j) {
      if (!outcomes[i][j].mediated) continue;
      for (int home : {i, kSides + j}) {
        EXPECT_GT(std::atoll(dropped[size_t(home)].c_str()), 0) << mPeers[size_t(home)].name << "\n" << drops;
        ++watched;
      }
    }
  }
  EXPECT_GT(watched, 0);

  // The matrix, for the record.
  int connected = 0;
  std::string matrix = "initiator \\ responder";
  for (const Behaviour& b : kBehaviours) matrix += std::string(" | ") + b.mode;
  matrix += "\n";
  for (int i = 0; i < kSides; ++i) {
    matrix += kBehaviours[i].mode;
    for (int j = 0; j < kSides; ++j) {
      const Outcome& o = outcomes[i][j];
      connected += o.mediated ? 1 : 0;
      matrix += std::string(" | ") + (o.mediated ? "mfp mediated" : (o.fellBack ? "mux [" + o.road + "]" : "none")) +
                " (" + std::to_string(o.ms) + " ms)";
    }
    matrix += "\n";
  }
  std::printf("MFP NAT matrix, %d of %d pairs peer to peer:\n%s", connected, kSides * kSides, matrix.c_str());
  RecordProperty("connected", connected);

  for (Peer& peer : mPeers) {
    const int exit = peer.host.Stop();
    if (exit != 0) {
      const std::string log = peer.host.Log();
      ADD_FAILURE() << peer.name << " exited with " << exit << ":\n"
                    << log.substr(log.size() > 20000 ? log.size() - 20000 : 0);
    }
  }
  EXPECT_EQ(mHub.Stop(), 0);
  if (HasFailure()) ADD_FAILURE() << "carol:\n" << mHub.Log();
}

}  // namespace
