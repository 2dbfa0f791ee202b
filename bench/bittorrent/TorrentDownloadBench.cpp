// A user's download of a 1 GiB torrent from one python3-libtorrent seeder
// on loopback, found through Debian's opentracker: our engine (import,
// download manager, its own SHA-1 piece checks), then aria2c, then a
// libtorrent leecher, one after the other on the same seeder. Each rate is
// the payload over the span from the first to the last piece message in a
// `tshark -i lo` capture of the seeder's port; wall times are counted from
// the start of the download to its completion. A floor row does only what
// a download must: receive the piece messages from a loopback socket,
// check each piece, write the blocks. Everything runs in a network
// namespace of the benchmark's own. For profiling, OV_BENCH_TORRENT_MIB
// sets a smaller size and OV_BENCH_KEEP_CAPTURE names a folder that keeps
// each capture.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "ListeningSocket.h"
#include "OpentrackerSupport.h"
#include "PeerProcess.h"
#include "PrivateNetwork.h"
#include "SessionHosts.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr long long kPiece = 262144;
constexpr long long kBlock = 16384;
constexpr double kMB = 1e6;
const std::vector<std::string> kQuiet = {"-ovlogseverity", "skin"};

long long Size() {
  const char* mib = std::getenv("OV_BENCH_TORRENT_MIB");
  const long long n = mib ? std::atoll(mib) : 0;
  return (n > 0 ? n : 1024) << 20;
}

double Seconds(Clock::time_point aFrom, Clock::time_point aTo) {
  return std::chrono::duration<double>(aTo - aFrom).count();
}

std::string FromHex(const std::string& aHex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < aHex.size(); i += 2) bytes += char(std::stoi(aHex.substr(i, 2), nullptr, 16));
  return bytes;
}

// The number after aKey in a scrape, or -1.
long long ScrapeCount(const std::string& aScrape, const std::string& aKey) {
  const std::string key = std::to_string(aKey.size()) + ":" + aKey + "i";
  const size_t at = aScrape.find(key);
  return at == std::string::npos ? -1 : std::stoll(aScrape.substr(at + key.size()));
}

// Until the tracker counts aCount seeders of the torrent (60 s at most).
bool WaitSeeders(const trackertest::Opentracker& aTracker, const std::string& aHash, long long aCount) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    if (ScrapeCount(aTracker.Scrape(aHash), "complete") == aCount) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The piece messages a capture of the seeder's port holds, as tshark's
// BitTorrent dissector reads them.
struct PieceSpan {
  double first = 0, last = 0;
  long long messages = 0;
  std::string error;
  double Rate(long long aBytes) const { return last > first ? double(aBytes) / (last - first) : 0; }
};

// tshark on the namespace's loopback, only the seeder's port.
class Capture {
  static inline int sKept = 0;

 public:
  bool Start(const std::string& aDir, const std::string& aPort) {
    mFile = aDir + "/capture.pcapng";
    mPort = aPort;
    // A large kernel buffer: loopback runs at gigabytes a second.
    if (!mTshark.Start(aDir + "/tshark.out", {"-i", "lo", "-B", "1024", "-f", "tcp port " + aPort, "-w", mFile}))
      return false;
    return !mTshark.Line({"Capturing on"}, 60).empty();
  }
  PieceSpan Finish() {
    PieceSpan span;
    mTshark.Finish(SIGINT);
    std::string output;
    const int status = ovtest::RunShell("tshark -r '" + mFile + "' -d tcp.port==" + mPort +
                                            ",bittorrent -Y 'bittorrent.msg.type == 7' -T fields"
                                            " -e frame.time_epoch -e bittorrent.piece.index 2>/dev/null",
                                        &output);
    std::error_code ec;
    // Kept in a folder named by OV_BENCH_KEEP_CAPTURE, for a look at its timing.
    if (const char* keep = std::getenv("OV_BENCH_KEEP_CAPTURE"))
      fs::copy_file(mFile, std::string(keep) + "/capture-" + mPort + "-" + std::to_string(++sKept) + ".pcapng", ec);
    fs::remove(mFile, ec);
    if (status != 0) {
      span.error = "tshark: " + output.substr(0, 2000);
      return span;
    }
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
      const size_t tab = line.find('\t');
      if (tab == std::string::npos) continue;
      const double at = std::stod(line.substr(0, tab));
      if (span.messages == 0) span.first = at;
      span.last = at;
      // One frame may end several piece messages.
      span.messages += 1 + std::count(line.begin() + long(tab), line.end(), ',');
    }
    if (span.messages == 0) span.error = "no piece message in the capture";
    return span;
  }

 private:
  ovtest::LtPeer mTshark{nullptr, "/usr/bin/tshark"};
  std::string mFile, mPort;
};

struct Stage {
  std::unique_ptr<trackertest::Opentracker> tracker;
  ovtest::LtPeer seeder;
  std::string profile, port, infoHex, infoHash, data, torrent, pieces, error;
  long long size = 0;
  bool ready = false;
  // Our rate, for the ratio on aria2c's row.
  double ours = 0;
};

Stage* gStage = nullptr;

// The seeder and the tracker end with the benchmark; registered after the
// session world, so this runs before the world removes its folder.
void EndStage() {
  if (!gStage) return;
  gStage->seeder.Stop();
  gStage->tracker.reset();
}

Stage& TheStage() {
  static Stage* stage = [] {
    auto* s = new Stage();
    s->size = Size();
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
    const std::string seedDir = s->profile + "/seed";
    fs::create_directories(seedDir);
    // The announce URL is in the torrent: the tracker's port comes first.
    const int trackerPort = ovtest::UnusedLoopbackPort();
    ovtest::LtPeer maker;
    maker.Start(s->profile + "/make.out", {"make", seedDir, std::to_string(s->size), std::to_string(kPiece),
                                           "http://127.0.0.1:" + std::to_string(trackerPort) + "/announce"});
    s->infoHex = maker.Value("infohash", 600);
    s->torrent = maker.Value("torrent", 60);
    if (s->infoHex.size() != 40 || s->torrent.empty()) {
      s->error = "make: " + maker.Output().substr(0, 2000);
      return s;
    }
    s->data = seedDir + "/swarmed.bin";
    s->infoHash = FromHex(s->infoHex);
    // The pieces' hashes, for the floor's checks.
    const std::string metainfo = ovtest::ReadWholeFile(s->torrent);
    const std::string key = "6:pieces" + std::to_string(s->size / kPiece * 20) + ":";
    const size_t at = metainfo.find(key);
    if (at == std::string::npos) {
      s->error = "no pieces in the torrent";
      return s;
    }
    s->pieces = metainfo.substr(at + key.size(), size_t(s->size / kPiece * 20));
    s->tracker = std::make_unique<trackertest::Opentracker>(std::vector<std::string>{s->infoHash}, trackerPort);
    if (!s->tracker->WaitListening()) {
      s->error = "opentracker did not listen";
      return s;
    }
    if (!s->seeder.Start(s->profile + "/seeder.out", {"seed-torrent", seedDir, s->torrent})) {
      s->error = "seeder did not start";
      return s;
    }
    s->port = s->seeder.Value("port", 600);
    if (s->port.empty() || !WaitSeeders(*s->tracker, s->infoHash, 1)) {
      s->error = "seeder: " + s->seeder.Output().substr(0, 2000);
      return s;
    }
    s->ready = true;
    return s;
  }();
  return *stage;
}

void Report(benchmark::State& aState, const PieceSpan& aSpan, double aWall, long long aSize) {
  aState.counters["MBps_pieces"] = aSpan.Rate(aSize) / kMB;
  aState.counters["pieces_s"] = aSpan.last - aSpan.first;
  aState.counters["wall_s"] = aWall;
  aState.counters["MBps_wall"] = double(aSize) / aWall / kMB;
  aState.counters["piece_msgs"] = double(aSpan.messages);
  aState.SetBytesProcessed(aSize);
}

// Our engine: the .torrent imported by its file: URI, the download
// manager's downloader resumed for its File, done at "ReceiveStatus" 1024.
void BM_OurEngine(benchmark::State& aState) {
  Stage& stage = TheStage();
  if (!stage.ready) {
    aState.SkipWithError(stage.error.c_str());
    return;
  }
  for (auto _ : aState) {
    ovtest::LabHost alice;
    if (!alice.Start("alice", stage.profile, kQuiet)) {
      aState.SkipWithError(alice.Error().c_str());
      return;
    }
    Capture capture;
    if (!capture.Start(stage.profile, stage.port)) {
      aState.SkipWithError("tshark did not start capturing");
      return;
    }
    const auto start = Clock::now();
    const std::string started = alice.Ask("btdownload " + stage.torrent + " " + stage.infoHex);
    const std::string received = started == "ok 1" ? alice.Ask("btreceive 1024 600000") : started;
    const double wall = Seconds(start, Clock::now());
    const PieceSpan span = capture.Finish();
    if (received != "ok 1024") {
      const std::string log = alice.Log();
      std::fprintf(stderr, "%s\n", log.substr(log.size() > 6000 ? log.size() - 6000 : 0).c_str());
      aState.SkipWithError(("download: " + received + " / " + alice.Ask("btstatus")).c_str());
      return;
    }
    if (!span.error.empty()) {
      aState.SkipWithError(span.error.c_str());
      return;
    }
    const std::string paths = alice.Ask("btpaths");
    std::string output;
    if (paths.rfind("ok\t", 0) != 0 || ovtest::RunShell("cmp '" + stage.data + "' '" + paths.substr(3) + "'",
                                                        &output) != 0) {
      aState.SkipWithError(("not the seeder's file: " + paths + " " + output).c_str());
      return;
    }
    // Our stopped, so the leechers after us find the seeder alone.
    const bool dropped = alice.Ask("btdrop") == "ok" && WaitSeeders(*stage.tracker, stage.infoHash, 1);
    alice.Stop();
    std::error_code ec;
    fs::remove_all(stage.profile + "/documents", ec);
    if (!dropped) {
      aState.SkipWithError("the tracker still names our engine");
      return;
    }
    stage.ours = span.Rate(stage.size);
    Report(aState, span, wall, stage.size);
  }
}
BENCHMARK(BM_OurEngine)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// aria2c, finding the seeder through the same tracker; done when it says
// the download completed.
void BM_Aria2c(benchmark::State& aState) {
  Stage& stage = TheStage();
  if (!stage.ready) {
    aState.SkipWithError(stage.error.c_str());
    return;
  }
  for (auto _ : aState) {
    const std::string dir = stage.profile + "/aria-leech";
    fs::create_directories(dir);
    Capture capture;
    if (!capture.Start(stage.profile, stage.port)) {
      aState.SkipWithError("tshark did not start capturing");
      return;
    }
    const auto start = Clock::now();
    ovtest::LtPeer aria(nullptr, "/usr/bin/aria2c");
    aria.Start(stage.profile + "/aria.out",
               {"--enable-dht=false", "--enable-dht6=false", "--enable-peer-exchange=false", "--bt-enable-lpd=false",
                "--listen-port=" + std::to_string(ovtest::UnusedLoopbackPort()), "--seed-time=0", "--dir=" + dir,
                "--summary-interval=0", "--disable-ipv6=true", "--console-log-level=notice",
                "--file-allocation=none", "--bt-stop-timeout=120", stage.torrent});
    const std::string done = aria.Line({"(OK):", "(ERR):", "(INPR):"}, 600);
    const double wall = Seconds(start, Clock::now());
    const PieceSpan span = capture.Finish();
    std::string output;
    if (done.rfind("(OK):download completed", 0) != 0 ||
        ovtest::RunShell("cmp '" + stage.data + "' '" + dir + "/swarmed.bin'", &output) != 0) {
      aState.SkipWithError(("aria2c: " + done + " " + output + "\n" + aria.Output().substr(0, 2000)).c_str());
      return;
    }
    if (!span.error.empty()) {
      aState.SkipWithError(span.error.c_str());
      return;
    }
    aria.Stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
    Report(aState, span, wall, stage.size);
    const double theirs = span.Rate(stage.size);
    if (stage.ours > 0 && theirs > 0) aState.counters["ours_over_aria2c"] = stage.ours / theirs;
  }
}
BENCHMARK(BM_Aria2c)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A libtorrent leecher given the seeder directly; done when it has every
// piece (its own recheck follows, outside the figures).
void BM_LibtorrentLeecher(benchmark::State& aState) {
  Stage& stage = TheStage();
  if (!stage.ready) {
    aState.SkipWithError(stage.error.c_str());
    return;
  }
  for (auto _ : aState) {
    const std::string dir = stage.profile + "/lt-leech";
    fs::create_directories(dir);
    Capture capture;
    if (!capture.Start(stage.profile, stage.port)) {
      aState.SkipWithError("tshark did not start capturing");
      return;
    }
    const auto start = Clock::now();
    ovtest::LtPeer leecher;
    leecher.Start(stage.profile + "/leecher.out", {"leech", dir, stage.torrent, "127.0.0.1", stage.port});
    const std::string finished = leecher.Line({"finished", "error"}, 600);
    const double wall = Seconds(start, Clock::now());
    const PieceSpan span = capture.Finish();
    const std::string recheck = leecher.Line({"recheck ok", "recheck failed", "error"}, 600);
    if (finished != "finished" || recheck.rfind("recheck ok", 0) != 0) {
      aState.SkipWithError(("leecher: " + leecher.Output().substr(0, 2000)).c_str());
      return;
    }
    if (!span.error.empty()) {
      aState.SkipWithError(span.error.c_str());
      return;
    }
    leecher.Stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
    Report(aState, span, wall, stage.size);
  }
}
BENCHMARK(BM_LibtorrentLeecher)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

bool SendAll(int aFd, const char* aData, size_t aLength) {
  while (aLength) {
    const ssize_t n = send(aFd, aData, aLength, MSG_NOSIGNAL);
    if (n <= 0) return false;
    aData += n;
    aLength -= size_t(n);
  }
  return true;
}

bool ReceiveAll(int aFd, char* aData, size_t aLength) {
  while (aLength) {
    const ssize_t n = recv(aFd, aData, aLength, 0);
    if (n <= 0) return false;
    aData += n;
    aLength -= size_t(n);
  }
  return true;
}

// Every block of the file aIn as a piece message, in order.
bool SendPieces(int aFd, int aIn, long long aPieces) {
  std::vector<char> message(13 + kBlock);
  for (long long p = 0; p < aPieces; ++p) {
    for (long long at = 0; at < kPiece; at += kBlock) {
      // Length, id 7, index, begin: 4 + 1 + 4 + 4 bytes.
      const uint32_t header[3] = {htonl(uint32_t(9 + kBlock)), htonl(uint32_t(p)), htonl(uint32_t(at))};
      std::memcpy(message.data(), &header[0], 4);
      message[4] = 7;
      std::memcpy(message.data() + 5, &header[1], 4);
      std::memcpy(message.data() + 9, &header[2], 4);
      if (pread(aIn, message.data() + 13, kBlock, p * kPiece + at) != kBlock ||
          !SendAll(aFd, message.data(), message.size()))
        return false;
    }
  }
  return true;
}

// The floor: a thread sends the seeder's file as piece messages over a
// loopback socket; this thread receives them, checks each piece with
// SHA-1 against the torrent and writes the blocks where they belong.
void BM_FloorReceiveCheckWrite(benchmark::State& aState) {
  Stage& stage = TheStage();
  if (!stage.ready) {
    aState.SkipWithError(stage.error.c_str());
    return;
  }
  const long long pieces = stage.size / kPiece;
  for (auto _ : aState) {
    std::optional<ovtest::ListeningSocket> listener;
    try {
      listener.emplace(1);
    } catch (const std::system_error& e) {
      aState.SkipWithError(e.what());
      return;
    }
    const sockaddr_in address = listener->Address();
    std::thread sender([&] {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      const int in = open(stage.data.c_str(), O_RDONLY);
      if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 && in >= 0)
        SendPieces(fd, in, pieces);
      if (in >= 0) close(in);
      close(fd);
    });
    const int fd = accept(listener->Fd(), nullptr, nullptr);
    listener.reset();
    const std::string target = stage.profile + "/floor.bin";
    const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EVP_MD* sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    std::vector<char> piece(kPiece);
    long long checked = 0;
    const auto start = Clock::now();
    bool whole = fd >= 0 && out >= 0;
    for (long long p = 0; whole && p < pieces; ++p) {
      for (long long at = 0; whole && at < kPiece; at += kBlock) {
        char header[13];
        uint32_t index = 0, begin = 0;
        whole = ReceiveAll(fd, header, sizeof header);
        std::memcpy(&index, header + 5, 4);
        std::memcpy(&begin, header + 9, 4);
        whole = whole && header[4] == 7 && ntohl(index) == uint32_t(p) && ntohl(begin) == uint32_t(at) &&
                ReceiveAll(fd, piece.data() + at, kBlock) &&
                pwrite(out, piece.data() + at, kBlock, p * kPiece + at) == kBlock;
      }
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned int size = 0;
      if (whole && EVP_Digest(piece.data(), piece.size(), digest, &size, sha1, nullptr) == 1 && size == 20 &&
          std::memcmp(digest, stage.pieces.data() + p * 20, 20) == 0)
        ++checked;
    }
    const double wall = Seconds(start, Clock::now());
    sender.join();
    EVP_MD_free(sha1);
    if (fd >= 0) close(fd);
    if (out >= 0) close(out);
    std::error_code ec;
    fs::remove(target, ec);
    if (checked != pieces) {
      aState.SkipWithError("the floor did not receive and check every piece");
      return;
    }
    aState.counters["MBps_wall"] = double(stage.size) / wall / kMB;
    aState.counters["wall_s"] = wall;
    aState.SetBytesProcessed(stage.size);
  }
}
BENCHMARK(BM_FloorReceiveCheckWrite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
