// Torrent pieces read across file borders: the input multiplexor over
// four file input streams, beside the same pieces read by seeking and
// reading the files' own streams part by part, in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "file/src/ovInputFileStreamMultiplexor.h"
#include "nsCOMPtr.h"
#include "nsIFileInputStream.h"
#include "nsILocalFile.h"
#include "nsISeekableStream.h"
#include "nsXPCOM.h"

namespace {

constexpr size_t kPiece = 256u << 10;
// The four files add up to 50349866 bytes, which gives 193 pieces, the last of 18218 bytes. The
// 1000-byte file is smaller than a piece, so the piece at 25165824 takes 13122 bytes of the second
// file, all 1000 of the third and 248022 of the fourth.
const size_t kLengths[] = {(16u << 20) + 12345, (8u << 20) + 777, 1000, (24u << 20) + 4096};

struct Torrent {
  std::vector<std::string> paths;
  // Offset in the joined torrent at which each file begins, index for index with paths and
  // kLengths: 0, 16789561, 25178946, 25179946.
  std::vector<size_t> starts;
  size_t total = 0;
  std::vector<size_t> pieces;  // piece offsets in a shuffled order
};

const Torrent& Files() {
  // Never destroyed: the clean-up at exit still reads the paths.
  static const Torrent& kTorrent = *[] {
    // XPCOM has to be up before OpenFiles makes its file and stream objects, so both benchmarks
    // call Files() first. The static initialiser runs this once per process, outside the timed
    // loops.
    if (NS_FAILED(NS_InitXPCOM2(nullptr, nullptr, nullptr))) abort();
    char pattern[] = "/tmp/ovmux-bench-XXXXXX";
    if (!mkdtemp(pattern)) abort();
    Torrent* made = new Torrent();
    Torrent& t = *made;
    for (size_t i = 0; i < std::size(kLengths); ++i) {
      std::string path = std::string(pattern) + "/file" + std::to_string(i);
      std::string data(kLengths[i], '\0');
      // The byte depends on its offset in the whole torrent, not in its file, so total may grow
      // only after the data and the start have been taken from it.
      for (size_t b = 0; b < data.size(); ++b) data[b] = char((t.total + b) * 2654435761u >> 24);
      std::ofstream(path, std::ios::binary).write(data.data(), std::streamsize(data.size()));
      t.paths.push_back(path);
      t.starts.push_back(t.total);
      t.total += kLengths[i];
    }
    for (size_t at = 0; at < t.total; at += kPiece) t.pieces.push_back(at);
    // The seed is fixed, so runs with the same standard library visit the pieces in the same
    // order.
    std::shuffle(t.pieces.begin(), t.pieces.end(), std::mt19937(22));
    atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(std::filesystem::path(Files().paths[0]).parent_path(), ignored);
    });
    return made;
  }();
  return kTorrent;
}

std::vector<nsCOMPtr<nsIInputStream>> OpenFiles(const Torrent& aTorrent) {
  std::vector<nsCOMPtr<nsIInputStream>> streams;
  for (const std::string& path : aTorrent.paths) {
    nsCOMPtr<nsILocalFile> file;
    NS_NewNativeLocalFile(nsCString(path.c_str()), PR_TRUE, getter_AddRefs(file));
    nsCOMPtr<nsIInputStream> stream;
    if (NS_FAILED(NS_NewLocalFileInputStream(getter_AddRefs(stream), file, PR_RDONLY, 0600))) abort();
    streams.push_back(stream);
  }
  return streams;
}

void BM_Pieces_Multiplexor(benchmark::State& aState) {
  const Torrent& t = Files();
  std::vector<nsCOMPtr<nsIInputStream>> streams = OpenFiles(t);
  nsRefPtr<ovInputFileStreamMultiplexor> mux = new ovInputFileStreamMultiplexor();
  // Added in the order of t.starts, so that an offset from pieces means the same bytes here as in
  // the part-by-part benchmark.
  for (size_t i = 0; i < streams.size(); ++i) mux->AddStream(streams[i], kLengths[i]);
  std::string buf(kPiece, '\0');
  for (auto _ : aState) {
    for (size_t at : t.pieces) {
      mux->Seek(nsISeekableStream::NS_SEEK_SET, PRInt64(at));
      PRUint32 n = 0;
      if (NS_FAILED(mux->Read(buf.data(), kPiece, &n))) abort();
      benchmark::DoNotOptimize(buf.data());
    }
  }
  aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(t.total));
}
BENCHMARK(BM_Pieces_Multiplexor)->Unit(benchmark::kMillisecond);

// What a caller does without the multiplexor: find the files a piece
// covers and seek and read each one's stream.
void BM_Pieces_PartStreams(benchmark::State& aState) {
  const Torrent& t = Files();
  std::vector<nsCOMPtr<nsIInputStream>> streams = OpenFiles(t);
  std::vector<nsCOMPtr<nsISeekableStream>> seekables;
  // These point to the same stream objects as streams, so a Seek through one sets the position for
  // the next Read.
  for (auto& s : streams) seekables.push_back(do_QueryInterface(s));
  std::string buf(kPiece, '\0');
  for (auto _ : aState) {
    for (size_t at : t.pieces) {
      size_t done = 0, want = std::min(kPiece, t.total - at);
      for (size_t i = 0; i < streams.size() && done < want; ++i) {
        size_t pos = at + done, end = t.starts[i] + kLengths[i];
        // Passes over files that do not hold pos. Once a file is read to its end, pos equals the
        // start of the next one, so a single walk with rising i covers the piece.
        if (pos < t.starts[i] || pos >= end) continue;
        seekables[i]->Seek(nsISeekableStream::NS_SEEK_SET, PRInt64(pos - t.starts[i]));
        PRUint32 n = 0;
        streams[i]->Read(buf.data() + done, PRUint32(std::min(want - done, end - pos)), &n);
        done += n;
      }
      benchmark::DoNotOptimize(buf.data());
    }
  }
  aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(t.total));
}
BENCHMARK(BM_Pieces_PartStreams)->Unit(benchmark::kMillisecond);

}  // namespace
