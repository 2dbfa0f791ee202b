// A folder of 10,000 files of 64 KiB shared from alice's console to a
// contact's and downloaded there, from alice's share beginning to the last
// file saved in the contact's folder (then compared with diff -r), on real
// ovhost processes beside the operator's stand-in in a network namespace of
// the benchmark's own. Beside it, in the same run, two floor rows: only the
// database file importer taking a folder of the same files in this process,
// and only the contact's downloads of a share that came while it did not
// download (the contact's host started again with --download-to, timed
// from its first bytes). The
// share row's time is split from alice's log (import, hashing, packets up
// to the last acknowledgement) and the contact's lines (the share whole at
// its end, then the downloads). A last row shares one file of the same
// size: the byte rate. OV_SHARE_BENCH_FILES sets a smaller count for
// profiling. Each receiving row has a contact of its own, so no share of an
// earlier row is downloaded again.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ConsoleHost.h"
#include "FileImportBenchSupport.h"
#include "PrivateNetwork.h"
#include "SessionHosts.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kSmall = 64 * 1024;
constexpr int kSeconds = 3600;
// Alice's log keeps every file of the run (at the default severity a share
// of 10,000 files writes far more than the usual 20 files): the steps'
// times are read from it.
const char* const kLogFiles = "1000";

int Files() {
  static const int files = [] {
    const char* text = std::getenv("OV_SHARE_BENCH_FILES");
    const int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : 10000;
  }();
  return files;
}

// Distinct bytes per file and per folder: no file is the same as another
// (nothing is skipped as already known).
void WriteBytes(const fs::path& aPath, size_t aSize, unsigned aSeed) {
  std::string bytes(aSize, '\0');
  uint64_t x = 0x9e3779b97f4a7c15ull * (aSeed + 1);
  for (size_t i = 0; i < aSize; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    for (size_t j = 0; j < 8 && i + j < aSize; ++j) bytes[i + j] = char(x >> (8 * j));
  }
  std::ofstream(aPath, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

void MakeFolder(const fs::path& aDir, int aFiles, unsigned aSeed) {
  fs::create_directories(aDir);
  for (int i = 0; i < aFiles; ++i)
    WriteBytes(aDir / ("f" + std::to_string(i) + ".dat"), kSmall, aSeed * 1000003u + unsigned(i));
}

struct Stage {
  std::unique_ptr<ovtest::ConsoleWorld> world;
  fs::path home;
  std::string error;
  bool ready = false;
};

Stage* gStage = nullptr;

Stage& TheStage() {
  static Stage* stage = gStage = [] {
    auto* s = new Stage();
    if (!ovtest::PrivateNetworkRefusal().empty()) {
      s->error = "no network namespace: " + ovtest::PrivateNetworkRefusal();
      return s;
    }
    s->world = std::make_unique<ovtest::ConsoleWorld>();
    if (!s->world->Error().empty()) {
      s->error = s->world->Error();
      return s;
    }
    if (!s->world->StartOperator()) {
      s->error = "operator: " + s->world->Operator().Errors();
      return s;
    }
    // A receiver per row.
    const std::string signedUp = s->world->SignUp({"alice", "bob", "carol", "dave"}, "secret");
    if (!signedUp.empty()) {
      s->error = "sign-up: " + signedUp;
      return s;
    }
    s->home = fs::path(s->world->Dir()) / "home";
    s->ready = true;
    return s;
  }();
  return *stage;
}

bool Has(const std::vector<std::string>& aLines, const std::string& aLine) {
  return !aLines.empty() && aLines.back() == aLine;
}

bool SameTree(const fs::path& aFrom, const fs::path& aTo) {
  return ovtest::RunShell("diff -rq '" + aFrom.string() + "' '" + aTo.string() + "' > /dev/null") == 0;
}

// The elapsed milliseconds of the first log line of aModule holding aText
// at or after aFrom (-1: none). The line reads "MM-DD HH:MM:SS ELAPSED S
// module:object\t|text".
long LogMs(const std::string& aLog, const std::string& aModule, const std::string& aText, long aFrom = 0) {
  std::istringstream in(aLog);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(" " + aModule + ":") == std::string::npos || line.find(aText) == std::string::npos) continue;
    std::istringstream fields(line);
    std::string date, time;
    long ms = -1;
    if (fields >> date >> time >> ms && ms >= aFrom) return ms;
  }
  return -1;
}

// Alice's console sharing aFolder with aName; aName's host started first
// with aNameArguments. The time from alice's first share line to aName's
// last file saved under aGot, the seconds of each step.
struct ShareRun {
  std::string error;
  double total = 0, import = 0, hash = 0, packets = 0, received = 0, download = 0;
};

ShareRun ShareAndDownload(Stage& aStage, const fs::path& aFolder, const std::string& aName, const fs::path& aGot) {
  ShareRun run;
  const std::string leaf = aFolder.filename().string();
  ovtest::ConsoleHost alice(aStage.world->Extension()), peer(aStage.world->Extension());
  if (!peer.Start(aStage.world->Profile(aName), {"--add-contact", "alice", "--download-to", aGot.string()}) ||
      !alice.Start(aStage.world->Profile("alice"), {"--accept-contacts", "--share", aFolder.string(), "--with", aName,
                                                    "-ovlogfilelimit", kLogFiles})) {
    run.error = "no host";
    return run;
  }
  const std::string begin = "sharing \"" + leaf + "\" with " + aName;
  if (!Has(alice.ReadUntil(begin, kSeconds), begin)) {
    run.error = "the share did not begin\n" + alice.Trace();
    return run;
  }
  const Clock::time_point t0 = Clock::now();
  const std::vector<std::string> whole = peer.ReadUntilStart("alice shared \"" + leaf + "\"", kSeconds);
  const Clock::time_point tWhole = Clock::now();
  const std::string done = "downloaded \"" + leaf + "\" to " + (aGot / leaf).string();
  const bool downloaded = !whole.empty() && Has(peer.ReadUntil(done, kSeconds), done);
  const Clock::time_point t1 = Clock::now();
  if (!downloaded) {
    run.error = "not downloaded\n" + peer.Trace() + "\nALICE\n" + alice.Trace();
    return run;
  }
  const std::string sent = "share \"" + leaf + "\" sent to " + aName;
  if (!Has(alice.ReadUntil(sent, kSeconds), sent)) run.error = "alice did not end the share\n" + alice.Trace();
  const std::string log = alice.Log();
  alice.Stop();
  peer.Stop();
  if (!run.error.empty()) return run;
  if (!SameTree(aFolder, aGot / leaf)) {
    run.error = "the downloaded folder differs";
    return run;
  }
  run.total = std::chrono::duration<double>(t1 - t0).count();
  run.received = std::chrono::duration<double>(tWhole - t0).count();
  run.download = std::chrono::duration<double>(t1 - tWhole).count();
  const long importStart = LogMs(log, "urishare", "Importing URI");
  const long importEnd = LogMs(log, "urishare", "Import of uri", importStart);
  const long hashStart = LogMs(log, "urishare", "Adding protocol specific information", importEnd);
  const long hashEnd = LogMs(log, "urishare", "Hashing of resources data finished", hashStart);
  const long sharedEnd = LogMs(log, "urishare", "Share with the last peer has just ended", hashEnd);
  if (importStart >= 0 && importEnd >= 0) run.import = double(importEnd - importStart) / 1000.0;
  if (hashStart >= 0 && hashEnd >= 0) run.hash = double(hashEnd - hashStart) / 1000.0;
  if (hashEnd >= 0 && sharedEnd >= 0) run.packets = double(sharedEnd - hashEnd) / 1000.0;
  return run;
}

void Report(benchmark::State& aState, const ShareRun& aRun, size_t aBytes, size_t aFiles) {
  aState.SetIterationTime(aRun.total);
  aState.SetBytesProcessed(int64_t(aBytes));
  aState.counters["files"] = double(aFiles);
  aState.counters["import_s"] = aRun.import;
  aState.counters["hash_s"] = aRun.hash;
  aState.counters["packets_s"] = aRun.packets;
  aState.counters["until_whole_s"] = aRun.received;
  aState.counters["download_s"] = aRun.download;
}

void BM_ShareFolderToLastByte(benchmark::State& aState) {
  Stage& stage = TheStage();
  if (!stage.ready) {
    aState.SkipWithError(stage.error.c_str());
    return;
  }
  const fs::path folder = stage.home / "shared";
  MakeFolder(folder, Files(), 1);
  for (auto _ : aState) {
    const ShareRun run = ShareAndDownload(stage, folder, "bob", fs::path(stage.world->Dir()) / "got-bob");
    if (!run.error.empty()) {
      aState.SkipWithError(run.error.c_str());
      return;
    }
    Report(aState, run, size_t(Files()) * kSmall, size_t(Files()));
  }
}

// Floor: the landed import of a folder of the same files, nothing else.
void BM_FloorImportOnly(benchmark::State& aState) {
  Stage& stage = TheStage();
  if (!stage.ready || !importbench::Up()) {
    aState.SkipWithError(stage.ready ? "no importer" : stage.error.c_str());
    return;
  }
  const fs::path folder = stage.home / "imported";
  MakeFolder(folder, Files(), 2);
  for (auto _ : aState) {
    std::vector<nsCOMPtr<ovIResource>> items;
    const Clock::time_point t0 = Clock::now();
    const nsresult rv = importbench::ImportFolder(folder.string(), items);
    aState.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    if (NS_FAILED(rv) || items.size() != size_t(Files()) + 1) {
      aState.SkipWithError("the import failed or missed files");
      return;
    }
  }
  aState.SetBytesProcessed(int64_t(Files()) * int64_t(kSmall));
}

// Floor: carol holds a share that came while she did not download; her
// host starts again with --download-to. From her first progress line (the
// first bytes came) to her last file saved.
void BM_FloorDownloadOnly(benchmark::State& aState) {
  Stage& stage = TheStage();
  if (!stage.ready) {
    aState.SkipWithError(stage.error.c_str());
    return;
  }
  const fs::path folder = stage.home / "downloaded";
  MakeFolder(folder, Files(), 3);
  const std::string leaf = folder.filename().string();
  const fs::path got = fs::path(stage.world->Dir()) / "got-carol";
  {
    ovtest::ConsoleHost alice(stage.world->Extension()), carol(stage.world->Extension());
    if (!carol.Start(stage.world->Profile("carol"), {"--add-contact", "alice"}) ||
        !alice.Start(stage.world->Profile("alice"), {"--accept-contacts", "--share", folder.string(), "--with", "carol"})) {
      aState.SkipWithError("no host");
      return;
    }
    const std::string sent = "share \"" + leaf + "\" sent to carol";
    if (!Has(alice.ReadUntil(sent, kSeconds), sent)) {
      aState.SkipWithError(("not shared\n" + alice.Trace()).c_str());
      return;
    }
    if (carol.Stop() != 0) {
      aState.SkipWithError(("carol did not stop\n" + carol.Trace()).c_str());
      return;
    }
    // Alice stays: she is the source.
    for (auto _ : aState) {
      ovtest::ConsoleHost again(stage.world->Extension());
      if (!again.Start(stage.world->Profile("carol"), {"--download-to", got.string()})) {
        aState.SkipWithError("no host");
        return;
      }
      const Clock::time_point started = Clock::now();
      if (again.ReadUntilStart("alice shared \"" + leaf + "\"", kSeconds).empty()) {
        aState.SkipWithError(("the share is not whole\n" + again.Trace()).c_str());
        return;
      }
      // From the first bytes on (the first progress line): going online
      // and finding alice again is no part of the downloads.
      if (again.ReadUntilHolding("%)", kSeconds).empty()) {
        aState.SkipWithError(("no bytes came\n" + again.Trace()).c_str());
        return;
      }
      const Clock::time_point t0 = Clock::now();
      aState.counters["until_first_bytes_s"] = std::chrono::duration<double>(t0 - started).count();
      const std::string done = "downloaded \"" + leaf + "\" to " + (got / leaf).string();
      const bool downloaded = Has(again.ReadUntil(done, kSeconds), done);
      aState.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
      if (!downloaded) {
        aState.SkipWithError(("not downloaded\n" + again.Trace() + "\nALICE\n" + alice.Trace()).c_str());
        return;
      }
      again.Stop();
    }
    alice.Stop();
  }
  if (!SameTree(folder, got / leaf)) aState.SkipWithError("the downloaded folder differs");
  aState.SetBytesProcessed(int64_t(Files()) * int64_t(kSmall));
}

// One file of the folder's size, shared and downloaded the same way.
void BM_ShareOneFileToLastByte(benchmark::State& aState) {
  Stage& stage = TheStage();
  if (!stage.ready) {
    aState.SkipWithError(stage.error.c_str());
    return;
  }
  const fs::path folder = stage.home / "large";
  fs::create_directories(folder);
  WriteBytes(folder / "one.dat", size_t(Files()) * kSmall, 4);
  for (auto _ : aState) {
    const ShareRun run = ShareAndDownload(stage, folder, "dave", fs::path(stage.world->Dir()) / "got-dave");
    if (!run.error.empty()) {
      aState.SkipWithError(run.error.c_str());
      return;
    }
    Report(aState, run, size_t(Files()) * kSmall, 1);
  }
}

BENCHMARK(BM_FloorImportOnly)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_FloorDownloadOnly)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_ShareFolderToLastByte)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_ShareOneFileToLastByte)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The world's folders (the profiles, the shared folders, what came)
  // go with the program.
  if (gStage && gStage->ready) gStage->world->StopOperator();
  if (gStage) gStage->world.reset();
  importbench::Down();
  return 0;
}
