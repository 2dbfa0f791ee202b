// SHA-1 over 1 GiB fed in 16 KiB chunks through the hash utility (NSS)
// beside NSS called directly and OpenSSL's EVP digest, in one run. (RSA
// signatures: SignStreamBench.cpp, on the system's own path.)
#include <nss.h>
#include <openssl/evp.h>
#include <pk11pub.h>
#include <sechash.h>

#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include "nsCOMPtr.h"
#include "ovIHashUtil.h"
#include "security/src/ovHashUtil.h"

namespace {

// Each benchmark makes a fresh digest per iteration and feeds it the same 16 KiB chunk 65,536
// times, so neither file access nor a 1 GiB buffer weighs on the figure. OpenNss() and Chunk() do
// their one-time work ahead of the timed loops. The byte count set at the end turns the time into
// throughput, which makes the three results comparable.
constexpr size_t kChunk = 16u << 10;
// Must stay a multiple of kChunk: the loops feed whole chunks, so a remainder would hash more
// bytes than are reported.
constexpr size_t kTotal = size_t(1) << 30;

// The static makes NSS start once however many benchmarks call this, without a certificate or key
// database.
void OpenNss() {
  static const bool open = NSS_NoDB_Init(nullptr) == SECSuccess;
  if (!open) abort();
}

const std::vector<unsigned char>& Chunk() {
  static const std::vector<unsigned char> chunk = [] {
    std::vector<unsigned char> bytes(kChunk);
    // Keeps bits 24 to 31 of the product, a cheap and repeatable scatter: i = 1 gives 0x9E, i = 2
    // gives 0x3C.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 2654435761u >> 24);
    return bytes;
  }();
  return chunk;
}

void BM_Sha1_HashUtil(benchmark::State& aState) {
  OpenNss();
  const std::vector<unsigned char>& chunk = Chunk();
  PRUint8 digest[20];
  for (auto _ : aState) {
    nsCOMPtr<ovIHashUtil> hash = new ovHashUtil();
    PRUint32 length = 0;
    if (hash->Init(OV_HASH_SHA1, &length) != NS_OK) abort();
    for (size_t done = 0; done < kTotal; done += kChunk) hash->Update(chunk.data(), PRUint32(kChunk));
    hash->Finish(digest);
    benchmark::DoNotOptimize(digest);
  }
  // Needs 64 bits: three iterations come to 3,221,225,472 bytes, beyond a signed 32-bit count.
  aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(kTotal));
}
BENCHMARK(BM_Sha1_HashUtil)->Unit(benchmark::kMillisecond)->Iterations(3);

// NSS without the component around it: what the wrapper costs.
void BM_Sha1_NSSDirect(benchmark::State& aState) {
  OpenNss();
  const std::vector<unsigned char>& chunk = Chunk();
  unsigned char digest[20];
  unsigned int length = 0;
  for (auto _ : aState) {
    HASHContext* context = HASH_Create(HASH_AlgSHA1);
    HASH_Begin(context);
    for (size_t done = 0; done < kTotal; done += kChunk) HASH_Update(context, chunk.data(), unsigned(kChunk));
    HASH_End(context, digest, &length, sizeof(digest));
    HASH_Destroy(context);
    benchmark::DoNotOptimize(digest);
  }
  aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(kTotal));
}
BENCHMARK(BM_Sha1_NSSDirect)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Sha1_OpenSSL(benchmark::State& aState) {
  const std::vector<unsigned char>& chunk = Chunk();
  // Sized for the largest EVP digest; SHA-1 fills the first 20 bytes.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : aState) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha1(), nullptr);
    for (size_t done = 0; done < kTotal; done += kChunk) EVP_DigestUpdate(context, chunk.data(), kChunk);
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    benchmark::DoNotOptimize(digest);
  }
  aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(kTotal));
}
BENCHMARK(BM_Sha1_OpenSSL)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
