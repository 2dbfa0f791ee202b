// Names resolved per second through the host information service, its
// resolver client and the stand-in hub answering each query after 20 ms,
// beside a python3 client that keeps 5 queries in flight on one resolver
// connection to the same hub: the service sends at most 5 at once too, so
// the python client is the rate the hub allows.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "HubTestSupport.h"
#include "RuntimeTestSupport.h"
#include "ovDeploymentSettings.h"
#include "ovIHostInfoService.h"
#include "ovIOperationListener.h"
#include "ovModuleTestSupport.h"

namespace {

const int kNames = 200;
const char kHub[] = OV_BUILTIN_HUB_IDENTITY;

class Counting final : public ovIOperationListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnAsyncResult(nsISupports* aResult, nsISupports*, const char*, nsresult aStatus) override {
    if (aResult && NS_SUCCEEDED(aStatus)) ++mResolved;
    ++mAnswered;
    return NS_OK;
  }
  std::atomic<int> mAnswered{0};
  std::atomic<int> mResolved{0};

 private:
  ~Counting() = default;
};
NS_IMPL_ISUPPORTS(Counting, ovIOperationListener)

struct World {
  ovtest::HubEnvironment* mEnvironment = nullptr;
  std::unique_ptr<ovtest::StandinHub> mHub;
};

World& TheWorld();

World& TheWorld() {
  static World* world = [] {
    // The tests' runtime: a profile with NSS, which the TCP start-up opens.
    static ovtest::ModuleRuntime* runtime = new ovtest::ModuleRuntime(ovtest::ModuleRuntimeOptions{true, true});
    (void)runtime;
    World* made = new World();
    made->mEnvironment = &ovtest::HubEnvironment::Get();
    made->mHub = std::make_unique<ovtest::StandinHub>("{\"delay_ms\": 20}");
    made->mEnvironment->HubAt(kHub, made->mHub->Port());
    made->mEnvironment->HostInfo()->RegisterResolver(kHub);
    // The world lives to the end; the hub process must not outlive it.
    std::atexit([] { TheWorld().mHub.reset(); });
    return made;
  }();
  return *world;
}

int gRound = 0;

void BM_ServiceResolvesThroughTheHub(benchmark::State& aState) {
  World& world = TheWorld();
  if (!world.mEnvironment->RealService()) {
    aState.SkipWithError("needs the host information service");
    return;
  }
  for (auto _ : aState) {
    nsCOMPtr<Counting> listener = new Counting();
    int round = ++gRound;
    for (int i = 0; i < kNames; ++i) {
      std::string name = "s" + std::to_string(round) + "n" + std::to_string(i) + "@" + OV_USERS_DOMAIN;
      if (NS_FAILED(world.mEnvironment->HostInfo()->GetHostInfoStructure(name.c_str(), listener))) {
        aState.SkipWithError("query refused");
        return;
      }
    }
    if (!ovtest::WaitFor([&] { return listener->mAnswered.load() == kNames; }, std::chrono::seconds(60)) ||
        listener->mResolved.load() != kNames) {
      aState.SkipWithError("not every name resolved");
      return;
    }
  }
  aState.SetItemsProcessed(aState.iterations() * kNames);
}
BENCHMARK(BM_ServiceResolvesThroughTheHub)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_PythonClientFiveInFlight(benchmark::State& aState) {
  World& world = TheWorld();
  std::string script = std::string(OV_SOURCE_DIR) + "/tests/network/hub/resolver_load.py";
  for (auto _ : aState) {
    std::string command = "/usr/bin/python3 " + script + " " + std::to_string(world.mHub->Port()) + " " +
                          std::to_string(kNames) + " 5 p" + std::to_string(++gRound) + "n";
    FILE* pipe = popen(command.c_str(), "r");
    double seconds = -1;
    if (pipe) {
      if (fscanf(pipe, "seconds %lf", &seconds) != 1) seconds = -1;
      pclose(pipe);
    }
    if (seconds <= 0) {
      aState.SkipWithError("the python client failed");
      return;
    }
    aState.SetIterationTime(seconds);
  }
  aState.SetItemsProcessed(aState.iterations() * kNames);
}
BENCHMARK(BM_PythonClientFiveInFlight)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace
