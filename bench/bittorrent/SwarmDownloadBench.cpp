// CPU seconds per GiB received from a standard seeder. A python3-libtorrent
// seeder on loopback serves one 256 MiB file; an ovhost's torrent context
// (the session lab's bt commands) downloads it with the seeder as its one
// anonymous peer, then a libtorrent leecher downloads the same file from
// the same seeder. The host's CPU is read from /proc around the download,
// the leecher's from its own process time at the start and at completion.
// A floor row does only the work a download must do in-process: read each
// 16 KiB block, check each piece with EVP SHA-1, write the blocks out.
// Everything runs in a network namespace of the benchmark's own.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "PeerProcess.h"
#include "PrivateNetwork.h"
#include "SessionHosts.h"

namespace {

namespace fs = std::filesystem;

constexpr long long kSize = 256LL << 20;
constexpr long long kPiece = 262144;
constexpr long long kPieces = kSize / kPiece;
constexpr double kGiB = double(1LL << 30);
const std::vector<std::string> kQuiet = {"-ovlogseverity", "skin"};

// utime + stime of a process, seconds; -1 when it cannot be read.
double ProcessCpu(pid_t aPid) {
  const std::string stat = ovtest::ReadWholeFile("/proc/" + std::to_string(aPid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  // After the name: state is field 3; utime and stime are 14 and 15.
  for (int i = 3; i < 14; ++i) fields >> field;
  long long utime = 0, stime = 0;
  fields >> utime >> stime;
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

struct Stage {
  ovtest::LabHost alice;
  ovtest::LtPeer seeder;
  std::string profile, port, infoHash, hashes, data, torrent, error;
  bool ready = false;
};

Stage* gStage = nullptr;

// The seeder ends with the benchmark (the stage is never destroyed);
// registered after the session world, so this runs before the world
// removes its folder.
void EndStage() {
  if (gStage) gStage->seeder.Stop();
}

Stage& TheStage() {
  static Stage* stage = [] {
    auto* s = new Stage();
    if (!ovtest::PrivateNetworkRefusal().empty()) {
      s->error = "no network namespace: " + ovtest::PrivateNetworkRefusal();
      return s;
    }
    ovtest::SessionWorld& world = ovtest::SessionWorld::Get();
    gStage = s;
    std::atexit(&EndStage);
    if (!world.Ready()) {
      s->error = world.Error();
      return s;
    }
    s->profile = world.MakeProfile("alice", {});
    const std::string seedDir = s->profile + "/lt-seed";
    fs::create_directories(seedDir);
    if (!s->seeder.Start(s->profile + "/seeder.out",
                         {"seed", seedDir, std::to_string(kSize), std::to_string(kPiece)})) {
      s->error = "seeder did not start";
      return s;
    }
    s->port = s->seeder.Value("port", 300);
    s->infoHash = s->seeder.Value("infohash");
    s->hashes = s->seeder.Value("hashes");
    s->data = s->seeder.Value("data");
    s->torrent = s->seeder.Value("torrent");
    if (s->hashes.size() != size_t(kPieces) * 40) {
      s->error = "seeder: " + s->seeder.Output().substr(0, 2000);
      return s;
    }
    s->ready = true;
    return s;
  }();
  return *stage;
}

// The host downloads the file; a fresh host and context each iteration.
void BM_HostFromLibtorrentSeeder(benchmark::State& aState) {
  Stage& stage = TheStage();
  if (!stage.ready) {
    aState.SkipWithError(stage.error.c_str());
    return;
  }
  double cpu = 0;
  for (auto _ : aState) {
    aState.PauseTiming();
    ovtest::LabHost alice;
    if (!alice.Start("alice", stage.profile, kQuiet)) {
      aState.SkipWithError(alice.Error().c_str());
      return;
    }
    const std::string wanted = alice.Ask("btwant " + stage.infoHash + " " + std::to_string(kSize) + " " +
                                         std::to_string(kPiece) + " " + stage.hashes);
    if (wanted.rfind("ok ", 0) != 0) {
      aState.SkipWithError(("btwant: " + wanted).c_str());
      return;
    }
    const double before = ProcessCpu(alice.Pid());
    aState.ResumeTiming();
    const std::string peer = alice.Ask("btpeer 127.0.0.1:" + stage.port + "@internet");
    const std::string done = alice.Ask("btwait 300000");
    aState.PauseTiming();
    const double after = ProcessCpu(alice.Pid());
    if (peer != "ok" || done != "ok " + std::to_string(kPieces) + " " + std::to_string(kPieces)) {
      aState.SkipWithError(("download: " + peer + " / " + done + " / " + alice.Ask("btstatus")).c_str());
      return;
    }
    cpu += after - before;
    alice.Ask("btdrop");
    alice.Stop();
    std::error_code ec;
    fs::remove_all(stage.profile + "/documents", ec);
    aState.ResumeTiming();
  }
  aState.counters["cpu_s_per_GiB"] = cpu / double(aState.iterations()) / (double(kSize) / kGiB);
  aState.SetBytesProcessed(aState.iterations() * kSize);
}
BENCHMARK(BM_HostFromLibtorrentSeeder)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline: a libtorrent leecher downloads the same file from the same
// seeder.
void BM_LibtorrentLeecherFromSameSeeder(benchmark::State& aState) {
  Stage& stage = TheStage();
  if (!stage.ready) {
    aState.SkipWithError(stage.error.c_str());
    return;
  }
  double cpu = 0;
  int run = 0;
  for (auto _ : aState) {
    const std::string dir = stage.profile + "/lt-leech-" + std::to_string(run++);
    fs::create_directories(dir);
    ovtest::LtPeer leecher;
    leecher.Start(stage.profile + "/leecher.out", {"leech", dir, stage.torrent, "127.0.0.1", stage.port});
    const std::string start = leecher.Value("cpu-start", 120);
    const std::string finished = leecher.Value("cpu-finished", 300);
    aState.PauseTiming();
    if (start.empty() || finished.empty()) {
      aState.SkipWithError(("leecher: " + leecher.Output().substr(0, 2000)).c_str());
      return;
    }
    cpu += std::stod(finished) - std::stod(start);
    leecher.Stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
    aState.ResumeTiming();
  }
  aState.counters["cpu_s_per_GiB"] = cpu / double(aState.iterations()) / (double(kSize) / kGiB);
  aState.SetBytesProcessed(aState.iterations() * kSize);
}
BENCHMARK(BM_LibtorrentLeecherFromSameSeeder)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: read 16 KiB blocks of the seeder's file, check each piece,
// write the blocks to a new file; nothing else.
void BM_FloorReadCheckWrite(benchmark::State& aState) {
  Stage& stage = TheStage();
  if (!stage.ready) {
    aState.SkipWithError(stage.error.c_str());
    return;
  }
  EVP_MD* sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  std::vector<unsigned char> piece(kPiece);
  double cpu = 0;
  for (auto _ : aState) {
    timespec t0{}, t1{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t0);
    std::ifstream in(stage.data, std::ios::binary);
    std::ofstream out(stage.profile + "/floor.bin", std::ios::binary | std::ios::trunc);
    long long checked = 0;
    for (long long p = 0; p < kPieces; ++p) {
      for (long long at = 0; at < kPiece; at += 16384) {
        in.read(reinterpret_cast<char*>(piece.data() + at), 16384);
        out.write(reinterpret_cast<const char*>(piece.data() + at), 16384);
      }
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned int length = 0;
      EVP_Digest(piece.data(), piece.size(), digest, &length, sha1, nullptr);
      static const char kHex[] = "0123456789abcdef";
      std::string hex;
      for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 15]);
      }
      if (stage.hashes.compare(size_t(p) * 40, 40, hex) == 0) ++checked;
    }
    out.flush();
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t1);
    cpu += double(t1.tv_sec - t0.tv_sec) + double(t1.tv_nsec - t0.tv_nsec) / 1e9;
    if (checked != kPieces) {
      aState.SkipWithError("a piece of the seeder's file failed its check");
      break;
    }
  }
  EVP_MD_free(sha1);
  std::error_code ec;
  fs::remove(stage.profile + "/floor.bin", ec);
  aState.counters["cpu_s_per_GiB"] = cpu / double(aState.iterations()) / (double(kSize) / kGiB);
  aState.SetBytesProcessed(aState.iterations() * kSize);
}
BENCHMARK(BM_FloorReadCheckWrite)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
