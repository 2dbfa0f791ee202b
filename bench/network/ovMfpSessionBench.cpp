// Sessions over UDP between two real hosts (ovhost with the session lab,
// "mfp" tried first, the engine's flow at level 6) beside the same session
// layer over "direct" TLS at level 6 between two other hosts in the same
// run: level-0 packets per second (200 B elements, the sending host's
// session, stream and connection, the receiving lab counting), and the time
// from a connection request to its first byte proved at level 6 ("road":
// the context's Connect by the named mechanism, a new flow or TCP
// connection each time). Beside them the first contact over "mfp": a new
// initiator host each time (started outside the timing) to a responder that
// names a hub as its rendezvous server and holds a tunnel to it, once
// mediated through the hub and once straight to the responder's UDP
// address (the like-for-like baseline: the same hosts and handshake). A
// floor row: the same count of 200-byte messages through one plain UDP
// socket pair on loopback, the least any datagram road has to do. Run it
// inside a network namespace of its own (the hosts take fixed ports):
// unshare -rn sh -c 'ip link set lo up; ./bench_mfp_sessions'.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "SessionHosts.h"

namespace {

using ovtest::LabHost;
using ovtest::SessionWorld;

struct Pair {
  LabHost alice, bob;
  std::string aliceId, bobId;
  bool ready = false;
  std::string error;
};

// Quiet hosts (a log line per packet would be what is measured otherwise).
bool StartPair(Pair& aPair, bool aOverMfp) {
  SessionWorld& world = SessionWorld::Get();
  if (!world.Ready()) {
    aPair.error = world.Error();
    return false;
  }
  aPair.aliceId = world.UserId("alice");
  aPair.bobId = world.UserId("bob");
  const std::string aliceProfile = world.MakeProfile("alice", {"bob"});
  const std::string bobProfile = world.MakeProfile("bob", {"alice"});
  for (const std::string& profile : {aliceProfile, bobProfile})
    std::ofstream(profile + "/prefs.js", std::ios::app)
        << "user_pref(\"ovelandi.stun_server_addr.1\", \"stun.invalid\");\n"
        << "user_pref(\"ovelandi.enable_transport_stats\", true);\n";
  const std::vector<std::string> quiet = {"-ovlogseverity", "skin"};
  if (!aPair.alice.Start("alice", aliceProfile, quiet) || !aPair.bob.Start("bob", bobProfile, quiet)) {
    aPair.error = aPair.alice.Error() + aPair.bob.Error();
    return false;
  }
  if (aOverMfp) {
    // No preferred mechanism and UDP addresses: "mfp" comes first.
    if (aPair.alice.Ask("primeany " + aPair.bobId + " " + std::to_string(aPair.bob.Port()) + " 34999") != "ok" ||
        aPair.bob.Ask("primeany " + aPair.aliceId + " " + std::to_string(aPair.alice.Port()) + " 35000") != "ok" ||
        aPair.alice.Ask("discovered") != "ok 35000" || aPair.bob.Ask("discovered") != "ok 34999") {
      aPair.error = "the hosts did not take their UDP ports";
      return false;
    }
  } else {
    aPair.alice.Ask("prime " + aPair.bobId + " " + std::to_string(aPair.bob.Port()));
    aPair.bob.Ask("prime " + aPair.aliceId + " " + std::to_string(aPair.alice.Port()));
  }
  const std::string opened = aPair.alice.Ask("session " + aPair.bobId);
  if (opened.rfind("ok", 0) != 0 || aPair.bob.Ask("find " + aPair.aliceId).rfind("ok", 0) != 0) {
    aPair.error = "no session: " + opened;
    return false;
  }
  // The session's own connection runs by the wanted mechanism.
  bool sessionRoad = false;
  for (const std::string& line : aPair.alice.Call("transports"))
    sessionRoad = sessionRoad || line.rfind(std::string(aOverMfp ? "mfp" : "direct") + " 6 " + aPair.bobId, 0) == 0;
  if (!sessionRoad) {
    aPair.error = "the session runs by another mechanism";
    return false;
  }
  const std::string road = aPair.alice.Ask("road " + aPair.bobId + (aOverMfp ? " mfp" : " direct"));
  if (road != "ok 6 " + std::string(aOverMfp ? "mfp " : "direct ") + aPair.bobId) {
    aPair.error = "not the wanted road: " + road;
    return false;
  }
  aPair.bob.Ask("keep 0");
  aPair.ready = true;
  return true;
}

// The mfp pair first (alice's host binds 35000, bob's 34999), the direct
// pair beside them; both stay up for the run and stop at exit.
Pair& Hosts(bool aOverMfp) {
  static Pair mfp, direct;
  static bool started = false;
  if (!started) {
    started = true;
    StartPair(mfp, true);
    StartPair(direct, false);
  }
  return aOverMfp ? mfp : direct;
}

// The responder's side of the first-contact rows: carol the hub and bob,
// who names her as his rendezvous server and holds a tunnel to her. The
// hosts stay off the built-in hub, so carol is the only mediator.
struct Rendezvous {
  LabHost carol, bob;
  std::string carolId, bobId;
  std::string bobUdp;
  // The initiator of the iteration under way (the hosts' ports are few).
  std::list<LabHost> initiators;
  bool ready = false;
  std::string error;
};

void PrefsForUdp(const std::string& aProfile, bool aForceMediation) {
  std::ofstream prefs(aProfile + "/prefs.js", std::ios::app);
  prefs << "user_pref(\"ovelandi.stun_server_addr.1\", \"stun.invalid\");\n";
  // Hosts on one address would otherwise go straight to each other.
  if (aForceMediation) prefs << "user_pref(\"ovelandi.mfp_approach\", 5);\n";
}

bool StartRendezvous(Rendezvous& aHub) {
  SessionWorld& world = SessionWorld::Get();
  if (!world.Ready()) {
    aHub.error = world.Error();
    return false;
  }
  aHub.carolId = world.UserId("carol");
  aHub.bobId = world.UserId("bob");
  const std::string carolProfile = world.MakeProfile("carol", {"alice", "bob"});
  const std::string bobProfile = world.MakeProfile("bob", {"alice", "carol"});
  PrefsForUdp(carolProfile, false);
  PrefsForUdp(bobProfile, false);
  const std::vector<std::string> quiet = {"-ovlogseverity", "skin"};
  setenv("OV_SESSION_LAB_STAY_OFF_HUB", "1", 1);
  const bool started = aHub.carol.Start("carol", carolProfile, quiet) && aHub.bob.Start("bob", bobProfile, quiet);
  unsetenv("OV_SESSION_LAB_STAY_OFF_HUB");
  if (!started) {
    aHub.error = aHub.carol.Error() + aHub.bob.Error();
    return false;
  }
  const std::string bobUdp = aHub.bob.Ask("discovered");
  if (bobUdp.rfind("ok ", 0) != 0) {
    aHub.error = "bob took no UDP port: " + bobUdp;
    return false;
  }
  aHub.bobUdp = "127.0.0.1:" + bobUdp.substr(3);
  const std::string carolPort = std::to_string(aHub.carol.Port());
  if (aHub.bob.Ask("primeany " + aHub.carolId + " " + carolPort) != "ok" ||
      aHub.carol.Ask("primeany " + aHub.bobId + " " + std::to_string(aHub.bob.Port())) != "ok" ||
      aHub.bob.Ask("rendezvous " + aHub.carolId) != "ok" ||
      aHub.bob.Ask("connections " + aHub.carolId + " 1 mux") != "ok 1") {
    aHub.error = "bob holds no connection to carol";
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (aHub.carol.Ask("tunnel " + aHub.bobId) == "ok none") {
    if (std::chrono::steady_clock::now() > deadline) {
      aHub.error = "carol holds no tunnel to bob";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  aHub.ready = true;
  return true;
}

Rendezvous& Hub() {
  static Rendezvous hub;
  static bool started = false;
  if (!started) {
    started = true;
    StartRendezvous(hub);
  }
  return hub;
}

// A new initiator knowing bob as a host information service would give
// him (his UDP address, carol his rendezvous server); "" when ready.
std::string NewInitiator(Rendezvous& aHub, bool aMediated, LabHost*& aHost) {
  SessionWorld& world = SessionWorld::Get();
  const std::string profile = world.MakeProfile("alice", {"bob", "carol"});
  PrefsForUdp(profile, aMediated);
  LabHost& alice = aHub.initiators.emplace_back();
  aHost = &alice;
  setenv("OV_SESSION_LAB_STAY_OFF_HUB", "1", 1);
  const bool started = alice.Start("alice", profile, {"-ovlogseverity", "skin"});
  unsetenv("OV_SESSION_LAB_STAY_OFF_HUB");
  if (!started) return alice.Error();
  if (alice.Ask("discovered").rfind("ok ", 0) != 0) return "alice took no UDP port";
  if (alice.Ask("primeany " + aHub.carolId + " " + std::to_string(aHub.carol.Port())) != "ok" ||
      alice.Ask("prime " + aHub.bobId + " " + std::to_string(aHub.bob.Port()) + " " + aHub.carolId) != "ok" ||
      alice.Ask("primeudp " + aHub.bobId + " " + aHub.bobUdp + " 1 2 " + aHub.bobUdp) != "ok")
    return "alice could not cache bob";
  return "";
}

constexpr int kBatch = 5000;
constexpr size_t kPad = 130;  // a level-0 lab element of about 200 bytes

// Arguments: 1 over "mfp", 0 over "direct" TLS.
void BM_SessionLevel0(benchmark::State& aState) {
  Pair& pair = Hosts(aState.range(0) != 0);
  if (!pair.ready) {
    aState.SkipWithError(pair.error.c_str());
    return;
  }
  long long packets = 0;
  for (auto _ : aState) {
    pair.bob.Ask("forget");
    const auto start = std::chrono::steady_clock::now();
    const std::string sent =
        pair.alice.Ask("send " + pair.bobId + " " + std::to_string(kBatch) + " 0 " + std::to_string(kPad));
    const std::string counted = pair.bob.Ask("count " + std::to_string(kBatch) + " 60000");
    const auto end = std::chrono::steady_clock::now();
    if (sent != "ok" || counted != "ok " + std::to_string(kBatch)) {
      aState.SkipWithError((sent + " / " + counted).c_str());
      return;
    }
    aState.SetIterationTime(std::chrono::duration<double>(end - start).count());
    packets += kBatch;
  }
  aState.SetItemsProcessed(packets);
}

// A new connection by the mechanism until it proved bob at level 6; the
// lab's own command round trip is in both rows alike.
void BM_TimeToFirstByte(benchmark::State& aState) {
  const bool overMfp = aState.range(0) != 0;
  Pair& pair = Hosts(overMfp);
  if (!pair.ready) {
    aState.SkipWithError(pair.error.c_str());
    return;
  }
  const std::string wanted = "ok 6 " + std::string(overMfp ? "mfp " : "direct ") + pair.bobId;
  for (auto _ : aState) {
    const auto start = std::chrono::steady_clock::now();
    const std::string road = pair.alice.Ask("road " + pair.bobId + (overMfp ? " mfp" : " direct"));
    const auto end = std::chrono::steady_clock::now();
    if (road != wanted) {
      aState.SkipWithError(road.c_str());
      return;
    }
    aState.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}

// A new initiator's first connection over "mfp" until it proved bob at
// level 6, handshake included. Arguments: 1 mediated through carol, 0
// straight to bob's UDP address. One contact per repetition, so the median
// stands beside the mean: every host here sends from 127.0.0.1, and bob's
// hello limiter (a bucket per source address) now and then holds an answer
// back until the initiator's next hello 1.5 s later.
void BM_FirstContactMfp(benchmark::State& aState) {
  const bool mediated = aState.range(0) != 0;
  Rendezvous& hub = Hub();
  if (!hub.ready) {
    aState.SkipWithError(hub.error.c_str());
    return;
  }
  const std::string wanted = "ok 6 mfp " + std::string(mediated ? "mediated " : "") + hub.bobId;
  for (auto _ : aState) {
    LabHost* alice = nullptr;
    const std::string error = NewInitiator(hub, mediated, alice);
    if (!error.empty()) {
      aState.SkipWithError(error.c_str());
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    const std::string road = alice->Ask("road " + hub.bobId + " mfp");
    const auto end = std::chrono::steady_clock::now();
    if (road != wanted) {
      aState.SkipWithError(road.c_str());
      return;
    }
    const std::string relay = alice->Ask("lastrelay");
    if (relay != "ok " + (mediated ? hub.carolId : std::string("-"))) {
      aState.SkipWithError(("relay host: " + relay).c_str());
      return;
    }
    aState.SetIterationTime(std::chrono::duration<double>(end - start).count());
    if (alice->Stop() != 0) {
      aState.SkipWithError("alice's host failed at its stop");
      return;
    }
    hub.initiators.clear();
  }
}

// The floor: kBatch 200-byte datagrams from one loopback UDP socket to
// another, each read by a thread there, nothing more.
void BM_FloorUdpDatagrams(benchmark::State& aState) {
  int in = socket(AF_INET, SOCK_DGRAM, 0), out = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  int buffer = 4 << 20;
  setsockopt(in, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
  timeval timeout{1, 0};
  setsockopt(in, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  if (bind(in, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      getsockname(in, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    aState.SkipWithError("no loopback socket");
    return;
  }
  char message[200] = {};
  long long packets = 0;
  for (auto _ : aState) {
    std::thread reader([&] {
      char received[256];
      for (int i = 0; i < kBatch && recv(in, received, sizeof(received), 0) > 0; ++i) {
      }
    });
    for (int i = 0; i < kBatch; ++i)
      sendto(out, message, sizeof(message), 0, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    reader.join();
    packets += kBatch;
  }
  aState.SetItemsProcessed(packets);
  close(in);
  close(out);
}

}  // namespace

BENCHMARK(BM_SessionLevel0)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimeToFirstByte)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstContactMfp)->Arg(1)->Arg(0)->Iterations(1)->Repetitions(15)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorUdpDatagrams)->UseRealTime()->Unit(benchmark::kMillisecond);
