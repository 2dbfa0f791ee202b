// Sessions over UDP between two real hosts (ovhost with the session lab,
// "mfp" tried first, the engine's flow at level 6) beside the same session
// layer over "direct" TLS at level 6 between two other hosts in the same
// run: level-0 packets per second (200 B elements, the sending host's
// session, stream and connection, the receiving lab counting), and the time
// from a connection request to its first byte proved at level 6 ("road":
// the context's Connect by the named mechanism, a new flow or TCP
// connection each time). A floor row: the same count of 200-byte messages
// through one plain UDP socket pair on loopback, the least any datagram
// road has to do. Run it inside a network namespace of its own (the hosts
// take fixed ports): unshare -rn sh -c 'ip link set lo up; ./bench_mfp_sessions'.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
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
BENCHMARK(BM_FloorUdpDatagrams)->UseRealTime()->Unit(benchmark::kMillisecond);
