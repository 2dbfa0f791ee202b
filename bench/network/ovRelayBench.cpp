// A session relayed through a hub beside the same session made directly,
// both between real hosts (ovhost with the session lab module) at TLS
// level 6 end to end: alice sends bob 64 KiB level-0 packets (MB/s), and
// alice's connection to bob is made and secured from scratch (p50, p99).
// Relay: bob is tied to carol, alice's cache names carol his rendezvous
// server and "relay" his preferred mechanism, so the bytes cross two SMUX
// tunnels (alice-carol, carol-bob) and carol's 4096-byte copy. Direct:
// another alice and bob, "direct" preferred. The same packets, the same
// lab commands, the same log severity (skin).
// Floor: in this process, only the bytes' road through the hub: the same
// bytes per iteration through a channel of one level-6 tunnel (alice's
// to carol), carol's copy in 4096-byte reads, and a channel of a second
// level-6 tunnel (carol's to bob); no end-to-end TLS, no session.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "SessionHosts.h"
#include "TunnelBenchSupport.h"

namespace {

using ovtest::LabHost;
using ovtest::SessionWorld;

struct Hosts {
  LabHost alice, bob, carol;
  std::string aliceId, bobId, carolId;
  bool ready = false;
  std::string error;
};

// The lab packet with its pad, as the session bench counts it.
size_t ElementSize(size_t aPad) {
  return std::string("<Lab xmlns=\"urn:Ovelandi:Test.Lab\"><Seq>0</Seq><Pad></Pad></Lab>").size() + aPad;
}

Hosts& World(bool aRelay) {
  static Hosts direct, relay;
  Hosts& hosts = aRelay ? relay : direct;
  if (hosts.ready || !hosts.error.empty()) return hosts;
  SessionWorld& world = SessionWorld::Get();
  if (!world.Ready()) {
    hosts.error = world.Error();
    return hosts;
  }
  const std::vector<std::string> quiet = {"-ovlogseverity", "skin"};
  hosts.aliceId = world.UserId("alice");
  hosts.bobId = world.UserId("bob");
  hosts.carolId = world.UserId("carol");
  if (!hosts.alice.Start("alice", world.MakeProfile("alice", {"bob", "carol"}), quiet) ||
      !hosts.bob.Start("bob", world.MakeProfile("bob", {"alice", "carol"}), quiet)) {
    hosts.error = hosts.alice.Error() + hosts.bob.Error();
    return hosts;
  }
  const std::string bobPort = std::to_string(hosts.bob.Port());
  hosts.bob.Ask("prime " + hosts.aliceId + " " + std::to_string(hosts.alice.Port()));
  if (aRelay) {
    if (!hosts.carol.Start("carol", world.MakeProfile("carol", {"alice", "bob"}), quiet)) {
      hosts.error = hosts.carol.Error();
      return hosts;
    }
    const std::string carolPort = std::to_string(hosts.carol.Port());
    hosts.alice.Ask("primeany " + hosts.carolId + " " + carolPort);
    hosts.bob.Ask("primeany " + hosts.carolId + " " + carolPort);
    hosts.carol.Ask("primeany " + hosts.bobId + " " + bobPort);
    hosts.carol.Ask("primeany " + hosts.aliceId + " " + std::to_string(hosts.alice.Port()));
    hosts.alice.Ask("prime " + hosts.bobId + " " + bobPort + " " + hosts.carolId);
    hosts.alice.Ask("prefer " + hosts.bobId + " relay");
    std::string tied = hosts.bob.Ask("tie " + hosts.carolId);
    if (tied != "ok 00000000") {
      hosts.error = "no tie: " + tied;
      return hosts;
    }
  } else {
    hosts.alice.Ask("prime " + hosts.bobId + " " + bobPort);
  }
  std::string opened = hosts.alice.Ask("session " + hosts.bobId);
  if (opened.rfind("ok", 0) != 0 || hosts.bob.Ask("find " + hosts.aliceId).rfind("ok", 0) != 0) {
    hosts.error = "no session: " + opened;
    return hosts;
  }
  // The relayed row must run through carol.
  if (aRelay && hosts.carol.Ask("relays") != "ok 1 1") {
    hosts.error = "the session is not relayed: " + hosts.carol.Ask("relays");
    return hosts;
  }
  hosts.bob.Ask("keep 0");
  hosts.ready = true;
  return hosts;
}

void Throughput(benchmark::State& aState, bool aRelay) {
  Hosts& hosts = World(aRelay);
  if (!hosts.ready) {
    aState.SkipWithError(hosts.error.c_str());
    return;
  }
  const size_t pad = 65536;
  const int batch = 200;
  long long packets = 0;
  for (auto _ : aState) {
    hosts.bob.Ask("forget");
    auto start = std::chrono::steady_clock::now();
    std::string sent = hosts.alice.Ask("send " + hosts.bobId + " " + std::to_string(batch) + " 0 " + std::to_string(pad));
    std::string counted = hosts.bob.Ask("count " + std::to_string(batch) + " 120000");
    auto end = std::chrono::steady_clock::now();
    if (sent != "ok" || counted != "ok " + std::to_string(batch)) {
      aState.SkipWithError((sent + " / " + counted).c_str());
      return;
    }
    aState.SetIterationTime(std::chrono::duration<double>(end - start).count());
    packets += batch;
  }
  aState.SetItemsProcessed(packets);
  aState.SetBytesProcessed(packets * int64_t(ElementSize(pad)));
}

// A fresh connection secured to level 6 with bob's certificate, each
// iteration ("road" polls the handshake every 10 ms on both rows).
void Connect(benchmark::State& aState, bool aRelay) {
  Hosts& hosts = World(aRelay);
  if (!hosts.ready) {
    aState.SkipWithError(hosts.error.c_str());
    return;
  }
  const std::string command = "road " + hosts.bobId + (aRelay ? " relay" : " direct");
  const std::string wanted = "ok 6 " + std::string(aRelay ? "relay " : "direct ") + hosts.bobId;
  std::vector<long long> micros;
  for (auto _ : aState) {
    auto start = std::chrono::steady_clock::now();
    std::string answer = hosts.alice.Ask(command);
    auto end = std::chrono::steady_clock::now();
    if (answer != wanted) {
      aState.SkipWithError(answer.c_str());
      return;
    }
    micros.push_back(std::chrono::duration_cast<std::chrono::microseconds>(end - start).count());
    aState.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  std::sort(micros.begin(), micros.end());
  if (micros.empty()) return;
  aState.counters["p50_us"] = double(micros[micros.size() / 2]);
  aState.counters["p99_us"] = double(micros[std::min(micros.size() - 1, micros.size() * 99 / 100)]);
}

// The hub's copy: aTotal bytes from aFrom into aTo, 4096 at a time.
bool HubCopy(ovISocketWrapper* aFrom, ovISocketWrapper* aTo, PRUint64 aTotal) {
  constexpr PRUint32 kChunk = 4096;
  nsCOMPtr<ovbench::PollWaiter> waiter = new ovbench::PollWaiter();
  char chunk[kChunk];
  while (aTotal > 0) {
    PRUint32 n = 0;
    nsresult rv = aFrom->Read(chunk, PRUint32(std::min<PRUint64>(kChunk, aTotal)), &n);
    if (rv == NS_BASE_STREAM_WOULD_BLOCK) {
      waiter->Wait(aFrom, true);
      continue;
    }
    if (NS_FAILED(rv) || n == 0 || !ovbench::WrapperIo(aTo, chunk, n, false)) return false;
    aTotal -= n;
  }
  return true;
}

void BM_FloorTwoChannelsAndTheHubsCopy(benchmark::State& aState) {
  if (!ovbench::TunnelWorld().Ready()) return aState.SkipWithError("no test PKI");
  const int batch = 200;
  const PRUint64 total = PRUint64(batch) * ElementSize(65536);
  nsCOMPtr<ovPollingSocketService> service = new ovPollingSocketService();
  {
    ovbench::TunnelPair toHub, fromHub;
    if (!toHub.Start(service, 1) || !fromHub.Start(service, 1)) {
      aState.SkipWithError("tunnel set-up");
    } else {
      for (auto _ : aState) {
        auto start = std::chrono::steady_clock::now();
        bool copied = false;
        std::thread hub([&] { copied = HubCopy(toHub.far[0], fromHub.near[0], total); });
        const bool moved = ovbench::Transfer(toHub.near[0], fromHub.far[0], total);
        hub.join();
        auto end = std::chrono::steady_clock::now();
        if (!moved || !copied) {
          aState.SkipWithError("short transfer");
          break;
        }
        aState.SetIterationTime(std::chrono::duration<double>(end - start).count());
      }
      aState.SetItemsProcessed(aState.iterations() * batch);
      aState.SetBytesProcessed(int64_t(aState.iterations() * total));
    }
    toHub.Stop();
    fromHub.Stop();
  }
  service->Shutdown();
}

void BM_DirectLevel6Throughput(benchmark::State& aState) { Throughput(aState, false); }
void BM_RelayedLevel6Throughput(benchmark::State& aState) { Throughput(aState, true); }
void BM_DirectConnectToEstablished(benchmark::State& aState) { Connect(aState, false); }
void BM_RelayConnectToEstablished(benchmark::State& aState) { Connect(aState, true); }

BENCHMARK(BM_DirectLevel6Throughput)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RelayedLevel6Throughput)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FloorTwoChannelsAndTheHubsCopy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DirectConnectToEstablished)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_RelayConnectToEstablished)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

