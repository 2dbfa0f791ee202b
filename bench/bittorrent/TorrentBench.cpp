// The BitTorrent engine's metainfo and piece selection as callers meet
// them, each beside a baseline in the same run.
//
// Load: a .torrent of 2^20 pieces (20 MiB of piece hashes) and 10,000
// files, taken from a stream, hashed, and its file list walked, the way
// the torrent import reads it; beside libtorrent's torrent_info on the
// same bytes (parse, info hash, file storage), and a floor of the work
// prescribed anyway: reading the stream to its end and SHA-1 over the
// info dictionary's bytes.
//
// Rarest chunk: GetRarestChunk over 262,144 chunks counted from 20 peer
// bitmaps, candidates half of the chunks; beside a plain loop over byte
// vectors with the same rule (the smallest non-zero count among the
// candidates, one of the equally rare drawn at random).
#include <benchmark/benchmark.h>
#include <nss.h>
#include <pk11pub.h>

#include <libtorrent/torrent_info.hpp>

#include <random>
#include <string>
#include <vector>

#include "bittorrent/src/ovBTBitmap.h"
#include "bittorrent/src/ovBTSupermap.h"
#include "bittorrent/src/ovTorrentFile.h"
#include "core/src/ovStreamUtils.h"
#include "fuzz/bittorrent/BTFuzzSupport.h"
#include "nsIStringInputStream.h"
#include "ovIBTBinaryData.h"

namespace {

std::string Str(const std::string& aBytes) { return std::to_string(aBytes.size()) + ":" + aBytes; }
std::string Int(long long aValue) { return "i" + std::to_string(aValue) + "e"; }

constexpr long long kPieceLength = 16384;
constexpr long long kPieces = 1 << 20;
constexpr int kFiles = 10000;

std::string BigTorrent() {
  const long long total = kPieces * kPieceLength;
  const long long each = total / kFiles;
  std::string files = "l";
  for (int i = 0; i < kFiles; ++i) {
    long long length = i + 1 < kFiles ? each : total - each * (kFiles - 1);
    files += "d" + Str("length") + Int(length) + Str("path") + "l" + Str("disc-" + std::to_string(i % 17)) +
             Str("track-" + std::to_string(i) + ".flac") + "e" + "e";
  }
  files += "e";
  std::string pieces(size_t(kPieces) * 20, '\0');
  std::mt19937 random(7);
  for (char& c : pieces) c = char(random());
  std::string info = "d" + Str("files") + files + Str("name") + Str("shared folder") + Str("piece length") +
                     Int(kPieceLength) + Str("pieces") + Str(pieces) + "e";
  return "d" + Str("announce") + Str("http://127.0.0.1:6969/announce") + Str("creation date") + Int(1141722301) +
         Str("info") + info + "e";
}

const std::string& Torrent() {
  static const std::string sBytes = BigTorrent();
  return sBytes;
}

nsCOMPtr<nsIInputStream> StreamOver(const std::string& aBytes) {
  nsCOMPtr<nsIInputStream> stream;
  NS_NewByteInputStream(getter_AddRefs(stream), aBytes.data(), PRInt32(aBytes.size()), NS_ASSIGNMENT_DEPEND);
  return stream;
}

class CountFiles final : public ovITorrentFileCallback {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnFile(PRUint32, PRUint32, PRInt64, PRInt64 aLength, const nsACString& aDirectory,
                    const nsACString& aFileName) override {
    mBytes += aLength + aDirectory.Length() + aFileName.Length();
    return NS_OK;
  }
  PRInt64 mBytes = 0;

 private:
  ~CountFiles() = default;
};
NS_IMPL_ISUPPORTS(CountFiles, ovITorrentFileCallback)

void BM_TorrentFile_LoadHashAndWalk(benchmark::State& aState) {
  btfuzz::StartPlatform();
  const std::string& bytes = Torrent();
  for (auto _ : aState) {
    nsRefPtr<ovTorrentFile> torrent = new ovTorrentFile();
    if (NS_FAILED(torrent->Init(StreamOver(bytes)))) aState.SkipWithError("Init failed");
    nsCOMPtr<ovIBTBinaryData> hash;
    if (NS_FAILED(torrent->GetInfoHash(getter_AddRefs(hash)))) aState.SkipWithError("no info hash");
    nsRefPtr<CountFiles> walker = new CountFiles();
    torrent->EnumerateFiles(walker);
    benchmark::DoNotOptimize(walker->mBytes);
  }
  aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_TorrentFile_LoadHashAndWalk)->Unit(benchmark::kMillisecond);

void BM_Libtorrent_TorrentInfo(benchmark::State& aState) {
  const std::string& bytes = Torrent();
  for (auto _ : aState) {
    lt::error_code error;
    lt::load_torrent_limits limits;
    limits.max_pieces = 1 << 21;
    limits.max_buffer_size = 128 << 20;
    limits.max_decode_tokens = 10000000;
    lt::torrent_info info(lt::span<char const>(bytes.data(), long(bytes.size())), limits, lt::from_span);
    benchmark::DoNotOptimize(info.info_hashes().v1);
    lt::file_storage const& files = info.files();
    int64_t sum = 0;
    for (lt::file_index_t i : files.file_range()) sum += files.file_size(i) + long(files.file_path(i).size());
    benchmark::DoNotOptimize(sum);
  }
  aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_Libtorrent_TorrentInfo)->Unit(benchmark::kMillisecond);

// The floor: the bytes read from the stream and the info dictionary's
// SHA-1, straight through NSS.
void BM_Floor_ReadAndHashInfo(benchmark::State& aState) {
  btfuzz::StartPlatform();
  const std::string& bytes = Torrent();
  size_t start = bytes.find("4:infod") + 6;
  size_t length = bytes.size() - 1 - start;
  for (auto _ : aState) {
    std::string read;
    OV_ReadStreamToEnd(StreamOver(bytes), kOvStreamNoLimit, read);
    unsigned char digest[20];
    PK11_HashBuf(SEC_OID_SHA1, digest, reinterpret_cast<const unsigned char*>(read.data() + start),
                 PRInt32(length));
    benchmark::DoNotOptimize(digest[0]);
  }
  aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_Floor_ReadAndHashInfo)->Unit(benchmark::kMillisecond);

constexpr PRUint32 kChunks = 1 << 18;
constexpr int kPeers = 20;

struct Swarm {
  nsRefPtr<ovBTSupermap> mSupermap;
  std::vector<nsRefPtr<ovBTBitmap>> mPeers;
  nsRefPtr<ovBTBitmap> mWanted;
  // The same data as plain bytes: counts, and 0/1 per wanted chunk.
  std::vector<PRUint8> mCounts;
  std::vector<PRUint8> mWantedFlags;
};

Swarm& TheSwarm() {
  static Swarm* sSwarm = [] {
    btfuzz::StartPlatform();
    auto* swarm = new Swarm();
    std::mt19937 random(11);
    swarm->mSupermap = new ovBTSupermap();
    swarm->mSupermap->Init(kChunks);
    swarm->mCounts.assign(kChunks, 0);
    for (int p = 0; p < kPeers; ++p) {
      nsRefPtr<ovBTBitmap> peer = new ovBTBitmap();
      peer->Init(kChunks, 1);
      std::vector<PRUint8> bytes(kChunks / 8);
      for (auto& b : bytes) b = PRUint8(random());
      peer->SetBytes(bytes.data(), PRUint32(bytes.size()));
      peer->RegisterSupermap(swarm->mSupermap);
      for (PRUint32 i = 0; i < kChunks; ++i)
        if (bytes[i >> 3] & (0x80u >> (i & 7))) ++swarm->mCounts[i];
      swarm->mPeers.push_back(peer);
    }
    swarm->mWanted = new ovBTBitmap();
    swarm->mWanted->Init(kChunks, 1);
    std::vector<PRUint8> wanted(kChunks / 8);
    for (auto& b : wanted) b = PRUint8(random());
    swarm->mWanted->SetBytes(wanted.data(), PRUint32(wanted.size()));
    swarm->mWantedFlags.assign(kChunks, 0);
    for (PRUint32 i = 0; i < kChunks; ++i) swarm->mWantedFlags[i] = (wanted[i >> 3] & (0x80u >> (i & 7))) ? 1 : 0;
    return swarm;
  }();
  return *sSwarm;
}

void BM_Supermap_GetRarestChunk(benchmark::State& aState) {
  Swarm& swarm = TheSwarm();
  for (auto _ : aState) {
    PRUint32 chunk = 0;
    if (NS_FAILED(swarm.mSupermap->GetRarestChunk(swarm.mWanted, &chunk))) aState.SkipWithError("no chunk");
    benchmark::DoNotOptimize(chunk);
  }
}
BENCHMARK(BM_Supermap_GetRarestChunk)->Unit(benchmark::kMicrosecond);

void BM_PlainLoop_RarestChunk(benchmark::State& aState) {
  Swarm& swarm = TheSwarm();
  std::mt19937 random(3);
  const PRUint8* counts = swarm.mCounts.data();
  const PRUint8* wanted = swarm.mWantedFlags.data();
  for (auto _ : aState) {
    unsigned minimum = 255, found = 0;
    for (PRUint32 i = 0; i < kChunks; ++i) {
      unsigned c = counts[i];
      if (!wanted[i] || c == 0 || c > minimum) continue;
      if (c < minimum) {
        minimum = c;
        found = 0;
      }
      ++found;
    }
    PRUint32 k = PRUint32(random()) % found, chunk = 0;
    for (PRUint32 i = 0; i < kChunks; ++i) {
      if (!wanted[i] || counts[i] != minimum) continue;
      if (k-- == 0) {
        chunk = i;
        break;
      }
    }
    benchmark::DoNotOptimize(chunk);
  }
}
BENCHMARK(BM_PlainLoop_RarestChunk)->Unit(benchmark::kMicrosecond);

}  // namespace
