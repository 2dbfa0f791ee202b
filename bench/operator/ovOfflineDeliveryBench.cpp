// Offline delivery by the stand-in hub: 10,000 Offline envelopes alice left
// at the hub for bob go out at bob's "ReceiveOffline" (level 3 on the
// hub's session with bob; each deleted from the hub's SQLite file once bob
// acknowledged it, then "OfflineReceiveCompleted"), timed from the request
// to the completion. Beside it, in the same run: the same envelopes sent
// by alice at level 3 over her live session with bob, timed from the
// first send to the last acknowledgement. Both ends are real ovhost processes in a network
// namespace of the benchmark's own; the hosts log at "skin" only.
// Each iteration starts bob afresh: with a session open the hub would hand
// alice's envelopes to him directly instead of keeping them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "OperatorHosts.h"
#include "PrivateNetwork.h"
#include "SessionHosts.h"
#include "ovDeploymentSettings.h"

namespace {

namespace fs = std::filesystem;

constexpr int kEnvelopes = 10000;
constexpr size_t kPayloadPad = 200;
const std::string kHub = OV_BUILTIN_HUB_IDENTITY;
const std::vector<std::string> kQuiet = {"-ovlogseverity", "skin"};

struct Stage {
  ovtest::OperatorHost hub;
  ovtest::LabHost alice;
  std::string dir, database, bobId;
  std::string error;
  bool ready = false;
};

Stage& TheStage() {
  static Stage* stage = [] {
    auto* s = new Stage();
    if (!ovtest::PrivateNetworkRefusal().empty()) {
      s->error = "no network namespace: " + ovtest::PrivateNetworkRefusal();
      return s;
    }
    ovtest::SessionWorld& world = ovtest::SessionWorld::Get();
    if (!world.Ready()) {
      s->error = world.Error();
      return s;
    }
    s->dir = fs::path(world.Pki()).parent_path() / "operator";
    std::error_code ec;
    fs::create_directories(fs::path(s->dir) / "keys");
    for (const auto& entry : fs::directory_iterator(fs::path(world.Pki()) / "keys"))
      if (entry.path().extension() == ".key") fs::copy(entry.path(), fs::path(s->dir) / "keys", ec);
    std::string out;
    if (ovtest::RunShell(std::string(OV_SOURCE_DIR) + "/tools/operator-certificates " + s->dir + " " +
                             world.Extension(),
                         &out) != 0) {
      s->error = "operator-certificates: " + out;
      return s;
    }
    ovtest::OperatorWorld::WritePrefs(
        s->dir + "/hub", {"user_pref(\"ovelandi.instance\", \"hub\");",
                          "user_pref(\"ovelandi.operator.offline_per_recipient\", " + std::to_string(2 * kEnvelopes) +
                              ");"});
    s->database = s->dir + "/hub/offline.sqlite";
    s->bobId = world.UserId("bob");
    if (!s->hub.Start(s->dir + "/hub", world.Extension(), kQuiet) ||
        !s->hub.WaitForLog("Listening to new TCP connections on port 36001")) {
      s->error = "hub: " + s->hub.Output();
      return s;
    }
    if (!s->alice.Start("alice", world.MakeProfile("alice", {"bob"}), kQuiet)) {
      s->error = s->alice.Error();
      return s;
    }
    s->alice.Ask("prime " + kHub + " 36001");
    const std::string opened = s->alice.Ask("session " + kHub);
    if (opened.rfind("ok", 0) != 0) {
      s->error = "alice to the hub: " + opened;
      return s;
    }
    s->ready = true;
    return s;
  }();
  return *stage;
}

std::string Scalar(const std::string& aDatabase, const std::string& aQuery) {
  std::string out;
  ovtest::RunShell("sqlite3 " + aDatabase + " '" + aQuery + "'", &out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The statuses answer "ok <n>" once n came; true when all were successes.
bool AllSucceeded(const std::vector<std::string>& aLines, size_t aCount, std::string& aError) {
  if (aLines.empty() || aLines[0] != "ok " + std::to_string(aCount)) {
    aError = aLines.empty() ? "no answer" : aLines[0];
    return false;
  }
  for (const ovtest::StatusLine& status : ovtest::ParseStatuses(aLines))
    if (status.status != 0) {
      aError = "status " + std::to_string(status.status) + " for " + std::to_string(status.seq);
      return false;
    }
  return true;
}

std::unique_ptr<ovtest::LabHost> StartBob(Stage& aStage, std::string& aError) {
  auto bob = std::make_unique<ovtest::LabHost>();
  ovtest::SessionWorld& world = ovtest::SessionWorld::Get();
  if (!bob->Start("bob", world.MakeProfile("bob", {"alice"}), kQuiet)) {
    aError = bob->Error();
    return nullptr;
  }
  return bob;
}

void BM_OfflineDelivery(benchmark::State& aState) {
  Stage& stage = TheStage();
  if (!stage.ready) {
    aState.SkipWithError(stage.error.c_str());
    return;
  }
  double bytes = 0;
  for (auto _ : aState) {
    // Left at the hub while bob is away.
    stage.alice.Ask("forget");
    const std::string sent = stage.alice.Ask("mcastn " + kHub + " 10003 0 " + std::to_string(kEnvelopes) + " " +
                                             std::to_string(kPayloadPad) + " " + stage.bobId);
    std::string error;
    if (sent != "ok" ||
        !AllSucceeded(stage.alice.Call("statuses " + std::to_string(kEnvelopes) + " 600000"), kEnvelopes, error)) {
      aState.SkipWithError(("filling the store: " + sent + " " + error).c_str());
      return;
    }
    if (Scalar(stage.database, "SELECT COUNT(*) FROM envelopes") != std::to_string(kEnvelopes)) {
      aState.SkipWithError("the store does not hold the envelopes");
      return;
    }
    bytes = std::stod(Scalar(stage.database, "SELECT AVG(LENGTH(envelope)) FROM envelopes"));
    std::unique_ptr<ovtest::LabHost> bob = StartBob(stage, error);
    if (!bob || bob->Ask("prime " + kHub + " 36001") != "ok" || bob->Ask("session " + kHub).rfind("ok", 0) != 0) {
      aState.SkipWithError(("bob: " + error).c_str());
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    const std::string asked = bob->Ask("offline " + kHub);
    const std::vector<std::string> done = bob->Call("completions 1 600000");
    const auto end = std::chrono::steady_clock::now();
    if (asked != "ok" || done.size() != 2) {
      aState.SkipWithError(("delivery: " + asked + " " + (done.empty() ? "" : done[0])).c_str());
      return;
    }
    const std::vector<std::string> received = bob->Call("count " + std::to_string(kEnvelopes) + " 60000");
    if (received.empty() || received[0] != "ok " + std::to_string(kEnvelopes) ||
        Scalar(stage.database, "SELECT COUNT(*) FROM envelopes") != "0") {
      aState.SkipWithError(("bob took " + (received.empty() ? std::string("nothing") : received[0])).c_str());
      return;
    }
    aState.SetIterationTime(std::chrono::duration<double>(end - start).count());
    bob->Stop();
  }
  aState.SetItemsProcessed(int64_t(aState.iterations()) * kEnvelopes);
  aState.counters["envelope_bytes"] = bytes;
}

// The same envelopes (Offline, signed by alice, the same payload) sent by
// alice at level 3 on her live session with bob; signed before the clock
// starts, as the hub's were when they were kept.
void BM_Level3Session(benchmark::State& aState) {
  Stage& stage = TheStage();
  if (!stage.ready) {
    aState.SkipWithError(stage.error.c_str());
    return;
  }
  for (auto _ : aState) {
    std::string error;
    std::unique_ptr<ovtest::LabHost> bob = StartBob(stage, error);
    if (!bob) {
      aState.SkipWithError(("bob: " + error).c_str());
      return;
    }
    stage.alice.Ask("forget");
    stage.alice.Ask("prime " + stage.bobId + " " + std::to_string(bob->Port()));
    if (stage.alice.Ask("session " + stage.bobId).rfind("ok", 0) != 0 || bob->Ask("find " + stage.alice.UserId()).rfind("ok", 0) != 0) {
      aState.SkipWithError("no session with bob");
      return;
    }
    const std::string made = stage.alice.Ask("envprep " + stage.bobId + " Offline 0 " + std::to_string(kEnvelopes) +
                                             " " + std::to_string(kPayloadPad));
    if (made != "ok") {
      aState.SkipWithError(("signing: " + made).c_str());
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    const std::string sent = stage.alice.Ask("envsend " + stage.bobId);
    const bool ok =
        AllSucceeded(stage.alice.Call("statuses " + std::to_string(kEnvelopes) + " 600000"), kEnvelopes, error);
    const auto end = std::chrono::steady_clock::now();
    const std::vector<std::string> received = bob->Call("count " + std::to_string(kEnvelopes) + " 60000");
    if (sent != "ok" || !ok || received.empty() || received[0] != "ok " + std::to_string(kEnvelopes)) {
      aState.SkipWithError(("sending: " + sent + " " + error + " " + (received.empty() ? "" : received[0])).c_str());
      return;
    }
    aState.SetIterationTime(std::chrono::duration<double>(end - start).count());
    bob->Stop();
  }
  aState.SetItemsProcessed(int64_t(aState.iterations()) * kEnvelopes);
}

BENCHMARK(BM_OfflineDelivery)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Level3Session)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
