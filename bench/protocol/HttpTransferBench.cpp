// A File's data moving from bob to alice over HTTP, two real hosts on the
// sessions PKI with the upload limit off, beside curl (alice's
// certificate) fetching the same File from bob in the same 524288-byte
// ranges, one request after another on one kept-alive connection: the
// same requests, the same holder work (two reads and an MD5 per range).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "SessionHosts.h"

namespace {

using ovtest::LabHost;
using ovtest::SessionWorld;

const long long kSize = 1ll << 30;
const long long kChunk = 524288;

std::string Hex(const std::string& aText) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : aText) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

struct Hosts {
  LabHost alice, bob;
  std::string error, aliceId, bobId;
  int published = 0;
  Hosts() {
    SessionWorld& world = SessionWorld::Get();
    if (!world.Ready()) {
      error = world.Error();
      return;
    }
    const std::string aliceProfile = world.MakeProfile("alice", {"bob"});
    const std::string bobProfile = world.MakeProfile("bob", {"alice"});
    if (!alice.Start("alice", aliceProfile) || !bob.Start("bob", bobProfile)) {
      error = "hosts did not start";
      return;
    }
    aliceId = world.UserId("alice");
    bobId = world.UserId("bob");
    if (alice.Ask("prime " + bobId + " " + std::to_string(bob.Port())) != "ok" ||
        bob.Ask("prime " + aliceId + " " + std::to_string(alice.Port())) != "ok" ||
        alice.Ask("httpversion " + bobId + " 0.60.1") != "ok")
      error = "priming failed";
  }
  // A new published File of kSize bytes at bob: its hash text.
  std::string Publish() {
    const std::string hash = "bench-http-hash-" + std::to_string(++published);
    const std::string made = bob.Ask("httppublish " + hash + " " + std::to_string(kSize));
    if (made.rfind("ok ", 0) != 0) error = "publish: " + made;
    return hash;
  }
};

// curl's options: every range of the File as one request after another
// (--next keeps the connection), the headers alice's host sends.
std::string MakeConfig(int aPort, const std::string& aHash) {
  const std::string pki = SessionWorld::Get().Pki();
  const std::string path = "/tmp/ov-bench-curl-" + std::to_string(getpid()) + ".conf";
  std::ofstream out(path);
  for (long long first = 0; first < kSize; first += kChunk) {
    if (first) out << "next\n";
    out << "url = \"https://127.0.0.1:" << aPort << "/?datarequest=" << Hex(aHash) << "\"\n";
    out << "range = \"" << first << "-" << (first + kChunk - 1) << "\"\n";
    out << "header = \"OV-data-valid: " << first << "\"\n";
    out << "header = \"Connection: Keep-Alive\"\n";
    out << "output = \"/dev/null\"\n";
    // Options do not outlive a "next": each request carries its own.
    out << "silent\ninsecure\nhttp1.1\n";
    out << "cert = \"" << pki << "/alice.pem\"\nkey = \"" << pki << "/alice.key\"\n";
    out << "write-out = \"%{http_code} %{num_connects}\\n\"\n";
  }
  return path;
}

Hosts& Shared() {
  static Hosts* hosts = new Hosts();
  return *hosts;
}

void BM_AliceDownloadsFromBob(benchmark::State& aState) {
  Hosts& hosts = Shared();
  for (auto _ : aState) {
    const std::string hash = hosts.Publish();
    if (!hosts.error.empty()) {
      aState.SkipWithError(hosts.error.c_str());
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    const std::string want = hosts.alice.Ask("httpwant " + hash + " " + std::to_string(kSize) + " " + hosts.bobId);
    const std::string done =
        want.rfind("ok ", 0) == 0 ? hosts.alice.Ask("httpwait " + want.substr(3) + " 1024 600000") : want;
    const auto end = std::chrono::steady_clock::now();
    if (done != "ok 1024") {
      aState.SkipWithError(done.c_str());
      return;
    }
    aState.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  aState.SetBytesProcessed(aState.iterations() * kSize);
}

void BM_CurlRangesFromBob(benchmark::State& aState) {
  Hosts& hosts = Shared();
  const std::string hash = hosts.Publish();
  if (!hosts.error.empty()) {
    aState.SkipWithError(hosts.error.c_str());
    return;
  }
  const std::string config = MakeConfig(hosts.bob.Port(), hash);
  for (auto _ : aState) {
    const auto start = std::chrono::steady_clock::now();
    std::string output;
    // One line per answer code and connection count: all 206, one connect.
    const int status = ovtest::RunShell("curl -K " + config + " | sort | uniq -c", &output);
    const auto end = std::chrono::steady_clock::now();
    if (status != 0) {
      aState.SkipWithError(output.c_str());
      return;
    }
    aState.SetLabel(output);
    aState.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  aState.SetBytesProcessed(aState.iterations() * kSize);
  std::remove(config.c_str());
}

BENCHMARK(BM_AliceDownloadsFromBob)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlRangesFromBob)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
