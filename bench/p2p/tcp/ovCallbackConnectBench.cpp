// Connect-to-established latency of the "callback" mechanism between real
// hosts (alice asks the hub carol, carol forwards through bob's tunnel,
// bob dials alice) beside "direct" from alice to the same bob: p50 and p99
// of each connection, timed inside alice's host from Connect until the
// connection is attached at level 6 with bob's certificate proved.
// Like-for-like: the same hosts, peer, TLS level and completion test; the
// callback's figure holds its hub round trip and bob's dial back.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "SessionHosts.h"

namespace {

using ovtest::LabHost;
using ovtest::SessionWorld;

struct Hosts {
  LabHost alice, bob, hub;
  std::string bobId;
  bool ready = false;
  std::string error;
};

Hosts& ThreeHosts() {
  static Hosts hosts;
  if (hosts.ready || !hosts.error.empty()) return hosts;
  SessionWorld& world = SessionWorld::Get();
  if (!world.Ready()) {
    hosts.error = world.Error();
    return hosts;
  }
  const std::vector<std::string> quiet = {"-ovlogseverity", "skin"};
  hosts.bobId = world.UserId("bob");
  const std::string hubId = world.UserId("carol");
  if (!hosts.hub.Start("carol", world.MakeProfile("carol", {"alice", "bob"}), quiet) ||
      !hosts.alice.Start("alice", world.MakeProfile("alice", {"bob", "carol"}), quiet) ||
      !hosts.bob.Start("bob", world.MakeProfile("bob", {"alice", "carol"}), quiet)) {
    hosts.error = hosts.hub.Error() + hosts.alice.Error() + hosts.bob.Error();
    return hosts;
  }
  const std::string hubPort = std::to_string(hosts.hub.Port());
  const std::vector<std::pair<LabHost*, std::string>> steps = {
      {&hosts.bob, "primeany " + hubId + " " + hubPort},
      {&hosts.bob, "ownhub " + hubId},
      {&hosts.bob, "connections " + hubId + " 1 mux"},
      {&hosts.alice, "primeany " + hubId + " " + hubPort},
      {&hosts.alice, "prime " + hosts.bobId + " " + std::to_string(hosts.bob.Port()) + " " + hubId},
  };
  for (const auto& step : steps) {
    const std::string answer = step.first->Ask(step.second);
    if (answer.rfind("ok", 0) != 0) {
      hosts.error = step.second + ": " + answer;
      return hosts;
    }
  }
  hosts.ready = true;
  return hosts;
}

void Connects(benchmark::State& aState, const char* aMechanism) {
  Hosts& hosts = ThreeHosts();
  if (!hosts.ready) {
    aState.SkipWithError(hosts.error.c_str());
    return;
  }
  const int kCount = 200;
  std::vector<long long> micros;
  for (auto _ : aState) {
    std::istringstream answer(hosts.alice.Ask("conntime " + hosts.bobId + " " + aMechanism + " " +
                                              std::to_string(kCount)));
    std::string ok;
    answer >> ok;
    if (ok != "ok") {
      aState.SkipWithError(answer.str().c_str());
      return;
    }
    long long total = 0;
    for (long long one; answer >> one;) {
      micros.push_back(one);
      total += one;
    }
    aState.SetIterationTime(double(total) / 1e6 / kCount);
  }
  std::sort(micros.begin(), micros.end());
  if (micros.empty()) return;
  aState.counters["connections"] = double(micros.size());
  aState.counters["p50_us"] = double(micros[micros.size() / 2]);
  aState.counters["p99_us"] = double(micros[std::min(micros.size() - 1, micros.size() * 99 / 100)]);
}

void BM_ConnectDirect(benchmark::State& aState) { Connects(aState, "direct"); }
void BM_ConnectCallback(benchmark::State& aState) { Connects(aState, "callback"); }

BENCHMARK(BM_ConnectDirect)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConnectCallback)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

}  // namespace
