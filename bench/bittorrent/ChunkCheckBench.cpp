// Chunk checks of 1 GiB in 256 KiB and 2 MiB pieces: through the chunk
// checker and its proxies (posted to "ovelandi.background", the verdict
// proxied back to this thread's queue, as a chunk does), the checker
// called directly, and libcrypto's EVP_Digest per piece as the baseline
// (what `openssl speed -evp sha1` measures), in one run.
#include <openssl/evp.h>

#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include "XmlTestSupport.h"
#include "bittorrent/src/ovBTBinaryData.h"
#include "bittorrent/src/ovBTChunkChecker.h"
#include "core/src/ovCoreDataConstructors.h"
#include "core/src/ovSchedulingConstructors.h"
#include "nsCOMPtr.h"
#include "nsIEventQueueService.h"
#include "nsIProxyObjectManager.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "ovIBackgroundThreadPool.h"

namespace {

// Times SHA-1 piece verification at three levels over the same buffers, so the cost of the proxies
// and of the checker can be read against plain hashing. PiecesOf builds the buffers and their
// expected digests outside the timed loops and keeps them per piece size. Only the proxied run
// calls StartPlatform, which must come before the pool service is asked for. Verdicts reach a
// Counter, which aborts the process on an error or mismatch; the proxied run pumps this thread's
// event queue until its Counter has seen them all.
constexpr size_t kTotal = size_t(1) << 30;
// Distinct pieces cycled through: 64 MiB, more than the caches hold.
constexpr size_t kDistinct = size_t(64) << 20;

// Parallel vectors: data[n] is expected to hash to hashes[n]. 256 KiB pieces give 256 entries and
// 2 MiB pieces give 32.
struct Pieces {
  std::vector<nsRefPtr<ovBTChunkData>> data;
  std::vector<nsCOMPtr<ovIBTBinaryData>> hashes;
};

// Finds the set by linear search on the piece size and builds it on a miss. The reference points
// into sCache, so it holds only until a call with a new size grows that vector.
const Pieces& PiecesOf(size_t aPiece) {
  static std::vector<std::pair<size_t, Pieces>> sCache;
  for (auto& entry : sCache) {
    if (entry.first == aPiece) return entry.second;
  }
  Pieces pieces;
  unsigned x = 12345;
  for (size_t done = 0; done < kDistinct; done += aPiece) {
    PRUint8* bytes = new PRUint8[aPiece];
    for (size_t i = 0; i < aPiece; ++i) {
      x = x * 1103515245u + 12345u;
      // Takes bits 16 to 23, because the low bits of a generator modulo a power of two repeat
      // after very short periods.
      bytes[i] = PRUint8(x >> 16);
    }
    PRUint8 digest[20];
    if (ovBTChunkChecker::Sha1(bytes, PRUint32(aPiece), digest) != NS_OK) abort();
    nsCOMPtr<ovIBTBinaryData> hash;
    if (ovBTBinaryData::Create(digest, 20, getter_AddRefs(hash)) != NS_OK) abort();
    nsRefPtr<ovBTChunkData> data = new ovBTChunkData();
    // The new[] buffer is handed over here and not released by this function.
    data->SetData(bytes, PRUint32(aPiece));
    pieces.data.push_back(data);
    pieces.hashes.push_back(hash);
  }
  sCache.emplace_back(aPiece, std::move(pieces));
  return sCache.back().second;
}

// The static initializer runs once, so later calls return the same queue. That queue belongs to
// the thread that made the first call, and the pumping has to happen there.
nsIEventQueue* StartPlatform() {
  static nsIEventQueue* const sQueue = [] {
    if (NS_FAILED(NS_InitXPCOM2(nullptr, nullptr, nullptr))) abort();
    static const xmltest::ModuleRow kRows[] = {{28, ovBackgroundThreadPoolConstructor},
                                               {2, ovAutoLockWrapperConstructor}};
    if (NS_FAILED(xmltest::RegisterModuleRows(kRows))) abort();
    nsCOMPtr<nsIEventQueueService> service = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    nsIEventQueue* queue = nullptr;
    // The queue must be created before it can be fetched: GetThreadEventQueue only finds one that
    // the thread already has.
    if (!service || NS_FAILED(service->CreateThreadEventQueue()) ||
        NS_FAILED(service->GetThreadEventQueue(NS_CURRENT_THREAD, &queue)))
      abort();
    return queue;
  }();
  return sQueue;
}

class Counter final : public ovIBTChunkCheckerCallback {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnChunkChecked(PRUint32, nsresult aStatus, PRBool aMatches) override {
    // Stopping here keeps a failing check from being reported as a fast one.
    if (NS_FAILED(aStatus) || !aMatches) abort();
    ++mChecked;
    return NS_OK;
  }
  // A plain integer is enough in the proxied run because the proxy delivers verdicts on the same
  // thread that reads the count.
  size_t mChecked = 0;

 private:
  ~Counter() = default;
};
NS_IMPL_ISUPPORTS(Counter, ovIBTChunkCheckerCallback)

void BM_CheckThroughProxies(benchmark::State& aState) {
  const size_t piece = size_t(aState.range(0));
  nsIEventQueue* queue = StartPlatform();
  const Pieces& pieces = PiecesOf(piece);
  nsCOMPtr<ovIBackgroundThreadPool> pool = do_GetService(OV_BACKGROUNDTHREADPOOL_CONTRACTID);
  if (!pool) abort();
  for (auto _ : aState) {
    // A new Counter per iteration starts from 0, which the wait at the end of the iteration relies
    // on.
    nsRefPtr<Counter> counter = new Counter();
    nsCOMPtr<ovIBTChunkCheckerCallback> callback;
    // PROXY_ALWAYS forces a proxy although the target queue is this thread's own. Without it the
    // real object would come back and the background thread would change mChecked directly.
    if (NS_FAILED(NS_GetProxyForObject(queue, NS_GET_IID(ovIBTChunkCheckerCallback), counter,
                                       PROXY_ASYNC | PROXY_ALWAYS, getter_AddRefs(callback))))
      abort();
    // 4096 checks for 256 KiB pieces, 512 for 2 MiB; both walk the distinct pieces 16 times.
    const size_t count = kTotal / piece;
    for (size_t i = 0; i < count; ++i) {
      // A checker and its proxy per chunk, as each chunk makes them.
      nsRefPtr<ovBTChunkChecker> checker = new ovBTChunkChecker();
      nsCOMPtr<ovIBTChunkChecker> proxy;
      if (NS_FAILED(pool->GetProxyForObject(static_cast<ovIBTChunkChecker*>(checker.get()),
                                            NS_GET_IID(ovIBTChunkChecker), OV_BACKGROUND_THREAD_NAME,
                                            getter_AddRefs(proxy))))
        abort();
      const size_t n = i % pieces.data.size();
      // Nothing is pumped until the last check has been handed over, so verdicts wait in the queue
      // for the loop below.
      proxy->Check(PRUint32(i), pieces.data[n], pieces.hashes[n], callback);
    }
    while (counter->mChecked < count) queue->ProcessPendingEvents();
  }
  aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(kTotal));
}
// Wall time is what counts here, since the hashing runs on another thread and this thread's CPU
// time would not show it.
BENCHMARK(BM_CheckThroughProxies)->Arg(256 << 10)->Arg(2 << 20)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_CheckDirect(benchmark::State& aState) {
  const size_t piece = size_t(aState.range(0));
  const Pieces& pieces = PiecesOf(piece);
  nsRefPtr<Counter> counter = new Counter();
  nsRefPtr<ovBTChunkChecker> checker = new ovBTChunkChecker();
  for (auto _ : aState) {
    const size_t count = kTotal / piece;
    for (size_t i = 0; i < count; ++i) {
      const size_t n = i % pieces.data.size();
      // The Counter is passed without a proxy, and one checker serves the whole run, so neither
      // proxies nor per-chunk objects are measured.
      checker->Check(PRUint32(i), pieces.data[n], pieces.hashes[n], counter);
    }
  }
  aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(kTotal));
}
BENCHMARK(BM_CheckDirect)->Arg(256 << 10)->Arg(2 << 20)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The baseline: one EVP_Digest per piece over the same bytes.
void BM_EvpDigest(benchmark::State& aState) {
  const size_t piece = size_t(aState.range(0));
  const Pieces& pieces = PiecesOf(piece);
  unsigned char digest[20];
  unsigned int length = 0;
  for (auto _ : aState) {
    const size_t count = kTotal / piece;
    for (size_t i = 0; i < count; ++i) {
      PRUint8* bytes = nullptr;
      pieces.data[i % pieces.data.size()]->GetChunkData(&bytes);
      // EVP_Digest returns 1 on success. The digest is not compared with the stored hash, so this
      // row is hashing alone.
      if (EVP_Digest(bytes, piece, digest, &length, EVP_sha1(), nullptr) != 1) abort();
      benchmark::DoNotOptimize(digest);
    }
  }
  aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(kTotal));
}
BENCHMARK(BM_EvpDigest)->Arg(256 << 10)->Arg(2 << 20)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
