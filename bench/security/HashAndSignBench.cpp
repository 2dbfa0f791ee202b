// SHA-1 over 1 GiB fed in 16 KiB chunks through the hash utility (NSS)
// beside NSS called directly and OpenSSL's EVP digest, and RSA-2048 PKCS#1 SHA-1 signatures of a
// 1 KiB message by NSS beside OpenSSL, all in one run.
#include <cryptohi.h>
#include <keyhi.h>
#include <nss.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <pk11pub.h>
#include <sechash.h>

#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include "nsCOMPtr.h"
#include "ovIHashUtil.h"
#include "security/src/ovHashUtil.h"

namespace {

constexpr size_t kChunk = 16u << 10;
constexpr size_t kTotal = size_t(1) << 30;
constexpr size_t kMessage = 1024;

void OpenNss() {
  static const bool open = NSS_NoDB_Init(nullptr) == SECSuccess;
  if (!open) abort();
}

const std::vector<unsigned char>& Chunk() {
  static const std::vector<unsigned char> chunk = [] {
    std::vector<unsigned char> bytes(kChunk);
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

void BM_RsaSign_NSS(benchmark::State& aState) {
  OpenNss();
  PK11SlotInfo* slot = PK11_GetInternalSlot();
  PK11RSAGenParams params = {2048, 65537};
  SECKEYPublicKey* publicKey = nullptr;
  SECKEYPrivateKey* key =
      PK11_GenerateKeyPair(slot, CKM_RSA_PKCS_KEY_PAIR_GEN, &params, &publicKey, PR_FALSE, PR_FALSE, nullptr);
  if (!key) abort();
  std::vector<unsigned char> message(Chunk().begin(), Chunk().begin() + kMessage);
  for (auto _ : aState) {
    SECItem signature = {siBuffer, nullptr, 0};
    if (SEC_SignData(&signature, message.data(), int(message.size()), key, SEC_OID_PKCS1_SHA1_WITH_RSA_ENCRYPTION) !=
        SECSuccess)
      abort();
    benchmark::DoNotOptimize(signature.data);
    SECITEM_FreeItem(&signature, PR_FALSE);
  }
  aState.SetItemsProcessed(int64_t(aState.iterations()));
  SECKEY_DestroyPrivateKey(key);
  SECKEY_DestroyPublicKey(publicKey);
  PK11_FreeSlot(slot);
}
BENCHMARK(BM_RsaSign_NSS)->Unit(benchmark::kMicrosecond);

void BM_RsaSign_OpenSSL(benchmark::State& aState) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  if (!key) abort();
  std::vector<unsigned char> message(Chunk().begin(), Chunk().begin() + kMessage);
  std::vector<unsigned char> signature(256);
  for (auto _ : aState) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    size_t length = signature.size();
    if (EVP_DigestSignInit(context, nullptr, EVP_sha1(), nullptr, key) != 1 ||
        EVP_DigestSign(context, signature.data(), &length, message.data(), message.size()) != 1)
      abort();
    EVP_MD_CTX_free(context);
    benchmark::DoNotOptimize(signature.data());
  }
  aState.SetItemsProcessed(int64_t(aState.iterations()));
  EVP_PKEY_free(key);
}
BENCHMARK(BM_RsaSign_OpenSSL)->Unit(benchmark::kMicrosecond);

}  // namespace
