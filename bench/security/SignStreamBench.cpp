// RSA-2048 PKCS#1 SHA-1 signatures of a 1 KiB message the way the system
// makes them: ovSignUtil::SignStream over a byte stream, with a permanent,
// sensitive key in the internal key slot of an sql: profile database (the
// key the user's certificate belongs to). Beside it, on the same key, NSS's
// SEC_SignData called directly, and OpenSSL with a key of the same size.
// Each signature is checked against the public key once, so a benchmark
// that signs wrongly fails instead of reporting a figure.
#include <cryptohi.h>
#include <keyhi.h>
#include <nss.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <pk11pub.h>
#include <prmem.h>
#include <secoid.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "nsCOMPtr.h"
#include "nsIInputStream.h"
#include "nsIStringInputStream.h"
#include "nsXPCOM.h"
#include "ovIPrivateKey.h"
#include "security/src/ovPrivateKey.h"
#include "security/src/ovSignUtil.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMessage = 1024;
constexpr int kBits = int(OV_USER_KEY_BITS);

const std::vector<unsigned char>& Message() {
  static const std::vector<unsigned char> message = [] {
    std::vector<unsigned char> bytes(kMessage);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 2654435761u >> 24);
    return bytes;
  }();
  return message;
}

// The profile: an sql: database with the empty master password (as
// start-up leaves it), and one permanent key pair made in its key slot.
struct Profile {
  fs::path dir;
  SECKEYPrivateKey* key = nullptr;
  SECKEYPublicKey* publicKey = nullptr;
  Profile() {
    char templ[] = "/tmp/ov-signbench-XXXXXX";
    if (!mkdtemp(templ)) abort();
    dir = templ;
    if (NS_InitXPCOM2(nullptr, nullptr, nullptr) != NS_OK) abort();
    std::string db = "sql:" + dir.string();
    if (NSS_Initialize(db.c_str(), "", "", "", 0) != SECSuccess) abort();
    PK11SlotInfo* slot = PK11_GetInternalKeySlot();
    if (!slot) abort();
    if (PK11_NeedUserInit(slot) && PK11_InitPin(slot, nullptr, "") != SECSuccess) abort();
    if (PK11_Authenticate(slot, PR_TRUE, nullptr) != SECSuccess) abort();
    PK11RSAGenParams params = {kBits, 65537};
    key = PK11_GenerateKeyPair(slot, CKM_RSA_PKCS_KEY_PAIR_GEN, &params, &publicKey, PR_TRUE, PR_TRUE, nullptr);
    PK11_FreeSlot(slot);
    // Permanent: a token object of the database, not a session key.
    if (!key || key->pkcs11IsTemp) abort();
  }
  ~Profile() {
    SECKEY_DestroyPublicKey(publicKey);
    SECKEY_DestroyPrivateKey(key);
    NS_ShutdownXPCOM(nullptr);
    NSS_Shutdown();
    fs::remove_all(dir);
  }
  bool Verifies(const unsigned char* aSignature, unsigned aLength) const {
    SECItem signature = {siBuffer, const_cast<unsigned char*>(aSignature), aLength};
    return VFY_VerifyData(Message().data(), int(Message().size()), publicKey, &signature,
                          SEC_OID_PKCS1_SHA1_WITH_RSA_ENCRYPTION, nullptr) == SECSuccess;
  }
};

Profile& Shared() {
  static Profile* profile = new Profile();
  return *profile;
}

void BM_RsaSign_SignStream(benchmark::State& aState) {
  Profile& p = Shared();
  nsCOMPtr<ovIPrivateKey> key = new ovPrivateKey(SECKEY_CopyPrivateKey(p.key));
  nsCOMPtr<ovISignUtil> sign = new ovSignUtil();
  const std::vector<unsigned char>& message = Message();
  bool checked = false;
  for (auto _ : aState) {
    nsCOMPtr<nsIInputStream> stream;
    if (NS_NewByteInputStream(getter_AddRefs(stream), reinterpret_cast<const char*>(message.data()),
                              PRInt32(message.size()), NS_ASSIGNMENT_DEPEND) != NS_OK)
      abort();
    PRUint8* signature = nullptr;
    PRUint32 length = 0;
    if (sign->SignStream(stream, key, &signature, &length) != NS_OK) {
      aState.SkipWithError("SignStream failed");
      break;
    }
    if (!checked) {
      aState.PauseTiming();
      checked = true;
      if (!p.Verifies(signature, length)) aState.SkipWithError("signature does not verify");
      aState.ResumeTiming();
    }
    benchmark::DoNotOptimize(signature);
    PR_Free(signature);
  }
  aState.SetItemsProcessed(int64_t(aState.iterations()));
}
BENCHMARK(BM_RsaSign_SignStream)->Unit(benchmark::kMicrosecond);

// The same key with NSS called directly: what the component costs.
void BM_RsaSign_NSSSignData(benchmark::State& aState) {
  Profile& p = Shared();
  const std::vector<unsigned char>& message = Message();
  bool checked = false;
  for (auto _ : aState) {
    SECItem signature = {siBuffer, nullptr, 0};
    if (SEC_SignData(&signature, message.data(), int(message.size()), p.key, SEC_OID_PKCS1_SHA1_WITH_RSA_ENCRYPTION) !=
        SECSuccess) {
      aState.SkipWithError("SEC_SignData failed");
      break;
    }
    if (!checked) {
      aState.PauseTiming();
      checked = true;
      if (!p.Verifies(signature.data, signature.len)) aState.SkipWithError("signature does not verify");
      aState.ResumeTiming();
    }
    benchmark::DoNotOptimize(signature.data);
    SECITEM_FreeItem(&signature, PR_FALSE);
  }
  aState.SetItemsProcessed(int64_t(aState.iterations()));
}
BENCHMARK(BM_RsaSign_NSSSignData)->Unit(benchmark::kMicrosecond);

void BM_RsaSign_OpenSSL(benchmark::State& aState) {
  EVP_PKEY* key = EVP_RSA_gen(kBits);
  if (!key) abort();
  const std::vector<unsigned char>& message = Message();
  std::vector<unsigned char> signature(kBits / 8);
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
