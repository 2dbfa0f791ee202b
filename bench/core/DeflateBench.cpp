// Deflate and CRC-32 of 8 MiB of text-like data: the deflate converter
// beside a bare zlib loop at levels 1 and 6, and our CRC-32 beside zlib's.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <string>

#include "core/src/ovCRC32.h"
#include "core/src/ovDeflateConverter.h"
#include "nsIInputStream.h"
#include "nsIStringInputStream.h"
#include "nsISupportsImpl.h"

namespace {

// The text is built on the first call and then shared by every benchmark here. Each of them asks
// for it before its timed loop, so building it is not measured, and the fixed seed gives the same
// bytes in each run.
const std::string& Data() {
  static const std::string kData = [] {
    static const char* const kWords[] = {"peer ", "share ", "folder ", "torrent ", "chat ", "hub ", "relay ", "\n"};
    std::mt19937 gen(7);
    std::string out;
    while (out.size() < (8u << 20)) {
      out += kWords[gen() % 8];
      if (gen() % 5 == 0) out += char('0' + gen() % 10);
    }
    // The loop can overshoot by a word and a digit. The cut leaves exactly 8 MiB, a multiple of
    // 4096, and the chunk loops below depend on that: they pass a full chunk each time with no
    // check for a short tail.
    out.resize(8u << 20);
    return out;
  }();
  return kData;
}

// Takes the converter's output, reads it off the stream and keeps only the byte count. The private
// destructor means it can live only on the heap, held by references.
class Sink final : public nsIStreamListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnStartRequest(nsIRequest*, nsISupports*) override { return NS_OK; }
  NS_IMETHOD OnStopRequest(nsIRequest*, nsISupports*, nsresult) override { return NS_OK; }
  NS_IMETHOD OnDataAvailable(nsIRequest*, nsISupports*, nsIInputStream* aStream, PRUint32, PRUint32 aCount) override {
    char buf[4096];
    PRUint32 n = 0;
    aStream->Read(buf, aCount, &n);
    mBytes += n;
    return NS_OK;
  }
  size_t mBytes = 0;

 private:
  ~Sink() = default;
};
NS_IMPL_ISUPPORTS(Sink, nsIStreamListener, nsIRequestObserver)

void BM_Deflate_Converter(benchmark::State& aState) {
  const std::string& data = Data();
  for (auto _ : aState) {
    nsRefPtr<ovDeflateConverter> conv = new ovDeflateConverter();
    conv->SetLevel(PRInt32(aState.range(0)));
    nsRefPtr<Sink> sink = new Sink();
    conv->AsyncConvertData("uncompressed", "deflate", sink, nullptr);
    // The zip writer hands the converter 4 KiB at a time.
    for (size_t at = 0; at < data.size(); at += 4096) {
      nsCOMPtr<nsIInputStream> in;
      // NS_ASSIGNMENT_DEPEND makes the stream point into the shared text without copying it, which
      // works because that text outlives the stream.
      NS_NewByteInputStream(getter_AddRefs(in), data.data() + at, 4096, NS_ASSIGNMENT_DEPEND);
      conv->OnDataAvailable(nullptr, nullptr, in, PRUint32(at), 4096);
    }
    // The count is read only after this call, so output delivered while the stream is being ended
    // is included.
    conv->OnStopRequest(nullptr, nullptr, NS_OK);
    benchmark::DoNotOptimize(sink->mBytes);
  }
  aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Deflate_Converter)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);

void BM_Deflate_ZlibLoop(benchmark::State& aState) {
  const std::string& data = Data();
  std::string out(16384, '\0');
  for (auto _ : aState) {
    z_stream zs{};
    // Negative window bits ask zlib for raw deflate with a 32 KiB window, without the zlib header
    // and checksum trailer.
    deflateInit2(&zs, int(aState.range(0)), Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    // All the input is handed over at once, so Z_FINISH is right from the first call. deflate
    // returns Z_OK while it still needs output room and Z_STREAM_END when done, which ends the
    // loop.
    zs.avail_in = uInt(data.size());
    size_t total = 0;
    int zerr;
    do {
      // The same 16 KiB buffer is overwritten on each turn; only the number of bytes produced is
      // kept.
      zs.next_out = reinterpret_cast<Bytef*>(out.data());
      zs.avail_out = uInt(out.size());
      zerr = deflate(&zs, Z_FINISH);
      total += out.size() - zs.avail_out;
    } while (zerr == Z_OK);
    deflateEnd(&zs);
    benchmark::DoNotOptimize(total);
  }
  aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Deflate_ZlibLoop)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);

// 8 MiB in calls of the given size (4 KiB is what the zip writer hands over).
void BM_CRC32_Ovelandi(benchmark::State& aState) {
  const std::string& data = Data();
  size_t chunk = size_t(aState.range(0));
  for (auto _ : aState) {
    // The running value starts as all ones and is inverted after the last chunk. zlib's crc32 does
    // both steps inside each call, so its loop starts from 0 and needs no final inversion.
    PRUint32 c = 0xFFFFFFFFu;
    for (size_t at = 0; at < data.size(); at += chunk) c = OV_CRC32Update(c, data.data() + at, chunk);
    benchmark::DoNotOptimize(~c);
  }
  aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(data.size()));
}
// 4096 means 2048 calls per pass; 8 << 20 covers the whole text in one call.
BENCHMARK(BM_CRC32_Ovelandi)->Arg(4096)->Arg(8 << 20);

void BM_CRC32_Zlib(benchmark::State& aState) {
  const std::string& data = Data();
  size_t chunk = size_t(aState.range(0));
  for (auto _ : aState) {
    uLong c = crc32(0, nullptr, 0);
    for (size_t at = 0; at < data.size(); at += chunk)
      c = crc32(c, reinterpret_cast<const Bytef*>(data.data() + at), uInt(chunk));
    benchmark::DoNotOptimize(c);
  }
  aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_CRC32_Zlib)->Arg(4096)->Arg(8 << 20);

}  // namespace
