// AES-256-CBC file to file: the encrypting and decrypting streams over the
// platform's file streams, beside OpenSSL's EVP with plain stdio, on the
// same files, key and IV, in 64 KiB steps.
#include <nss.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "LoggingComponents.h"
#include "nsCOMPtr.h"
#include "nsIFileInputStream.h"
#include "nsIFileOutputStream.h"
#include "nsILocalFile.h"
#include "nsXPCOM.h"
#include "ovLog.h"
#include "security/src/ovSymetricDecryptionStream.h"
#include "security/src/ovSymetricEncryptionStream.h"
#include "security/src/ovSymetricKey.h"

namespace fs = std::filesystem;

namespace {

// One shared Setup writes a plain file and its OpenSSL cipher text into a temporary directory, and
// the benchmarks convert between the two. Encryption pulls: the encrypting stream wraps the input
// and is read from. Decryption pushes: the decrypting stream wraps the output and is fed from the
// input. After the timed loop the result of our streams is compared with the reference file, so
// wrong output is reported as an error.
constexpr size_t kFileSize = 64u << 20;
constexpr size_t kStep = 64u << 10;
// The text forms go to our key's Import() and the byte arrays below go to OpenSSL. Change them
// together, or the cipher text comparison fails.
const char kKeyBase64[] = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
const char kIVBase64[] = "MDEyMzQ1Njc4OTo7PD0+Pw==";
const unsigned char kKey[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
const unsigned char kIV[16] = {48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};

// The platform with logging open at its usual severity, NSS without a
// database, and a plain and a cipher file of kFileSize bytes.
struct Setup {
  fs::path dir;
  // Shared by the decryption runs; the encryption runs import a key of their own each time.
  nsRefPtr<ovSymetricKey> key;
  Setup() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char templ[] = "/tmp/ov-symbench-XXXXXX";
    if (!mkdtemp(templ)) abort();
    dir = templ;
    if (NS_InitXPCOM2(nullptr, nullptr, nullptr) != NS_OK) abort();
    if (ovtest::RegisterLoggingComponents() != NS_OK) abort();
    fs::create_directories(dir / "log");
    OV_LogInit((dir / "log").c_str(), 64u << 20, 4);
    OV_LogSetOutputSeverity(OV_LOG_FLESH);
    if (NSS_NoDB_Init(nullptr) != SECSuccess) abort();
    key = new ovSymetricKey();
    if (NS_FAILED(key->Import(nsCString(kKeyBase64), nsCString(kIVBase64)))) abort();

    std::vector<char> data(kFileSize);
    unsigned x = 12345;
    // A linear congruential generator in unsigned arithmetic that wraps at 32 bits. Its top byte
    // is used because the low bits of such a generator repeat quickly. The fixed seed gives the
    // same file in every run; the first byte is 0xD3.
    for (char& c : data) c = char((x = x * 1103515245u + 12345u) >> 24);
    // The temporary stream is closed at the end of this statement, so the whole file is written
    // before the next line reads it.
    std::ofstream(dir / "plain", std::ios::binary).write(data.data(), std::streamsize(data.size()));
    EncryptWithOpenSSL(dir / "plain", dir / "cipher");
  }
  ~Setup() {
    key = nullptr;
    OV_LogClose();
    NS_ShutdownXPCOM(nullptr);
    NSS_Shutdown();
    fs::remove_all(dir);
  }

  // Serves both directions, chosen by aEncrypt, and makes the reference cipher file as well as the
  // OpenSSL figures.
  static void OpenSSLFileToFile(const fs::path& aIn, const fs::path& aOut, bool aEncrypt) {
    FILE* in = fopen(aIn.c_str(), "rb");
    FILE* out = fopen(aOut.c_str(), "wb");
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(context, EVP_aes_256_cbc(), nullptr, kKey, kIV, aEncrypt ? 1 : 0);
    // Without padding the input must be a multiple of the 16-byte AES block. 64 MiB is 4,194,304
    // blocks, so it fits, and the cipher file is exactly as long as the plain one. A new kFileSize
    // has to keep to this.
    EVP_CIPHER_CTX_set_padding(context, 0);
    // The result gets spare room because EVP may in general hand out up to a block more than it
    // was given in one call.
    std::vector<unsigned char> buffer(kStep), result(kStep + 32);
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), in)) > 0) {
      int produced = 0;
      EVP_CipherUpdate(context, result.data(), &produced, buffer.data(), int(n));
      fwrite(result.data(), 1, size_t(produced), out);
    }
    int produced = 0;
    // With padding off and whole blocks, nothing is left over, so this yields no bytes.
    EVP_CipherFinal_ex(context, result.data(), &produced);
    fwrite(result.data(), 1, size_t(produced), out);
    EVP_CIPHER_CTX_free(context);
    fclose(in);
    fclose(out);
  }
  static void EncryptWithOpenSSL(const fs::path& aIn, const fs::path& aOut) { OpenSSLFileToFile(aIn, aOut, true); }

  static nsCOMPtr<nsILocalFile> File(const fs::path& aPath) {
    nsCOMPtr<nsILocalFile> file;
    NS_NewNativeLocalFile(nsCString(aPath.string()), PR_TRUE, getter_AddRefs(file));
    return file;
  }
};

// Built on the first call, which each benchmark makes before its timed loop.
Setup& Shared() {
  static Setup* setup = new Setup();
  return *setup;
}

// The four-iterator form of std::equal also compares lengths, so a truncated output does not pass
// as a matching prefix. A file that cannot be opened counts as empty.
bool SameFiles(const fs::path& aA, const fs::path& aB) {
  std::ifstream a(aA, std::ios::binary), b(aB, std::ios::binary);
  return std::equal(std::istreambuf_iterator<char>(a), {}, std::istreambuf_iterator<char>(b), {});
}

void BM_OvelandiEncryptFileToFile(benchmark::State& aState) {
  Setup& s = Shared();
  for (auto _ : aState) {
    nsCOMPtr<nsIInputStream> in;
    NS_NewLocalFileInputStream(getter_AddRefs(in), Setup::File(s.dir / "plain"));
    nsCOMPtr<nsIOutputStream> out;
    NS_NewLocalFileOutputStream(getter_AddRefs(out), Setup::File(s.dir / "ov-cipher"));
    // A key and IV pair encrypts one stream: each run imports the pair
    // afresh, as the other side would, so the cipher text stays OpenSSL's.
    aState.PauseTiming();
    nsRefPtr<ovSymetricKey> key = new ovSymetricKey();
    if (NS_FAILED(key->Import(nsCString(kKeyBase64), nsCString(kIVBase64)))) abort();
    aState.ResumeTiming();
    nsRefPtr<ovSymetricEncryptionStream> stream = new ovSymetricEncryptionStream();
    if (NS_FAILED(stream->Init(in, key, nullptr))) {
      aState.SkipWithError("the encrypting stream refused the key");
      break;
    }
    std::vector<char> buffer(kStep);
    for (;;) {
      PRUint32 read = 0;
      // A read of zero bytes marks the end. Reads may come back short, so exactly the count
      // returned is passed on to the output.
      if (NS_FAILED(stream->Read(buffer.data(), PRUint32(buffer.size()), &read)) || read == 0) break;
      PRUint32 written = 0;
      out->Write(buffer.data(), read, &written);
    }
    out->Close();
    stream->Close();
  }
  // Every run writes the same file name, so this checks the output of the last run, outside the
  // timing.
  if (!SameFiles(s.dir / "ov-cipher", s.dir / "cipher")) aState.SkipWithError("cipher text differs from OpenSSL's");
  aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(kFileSize));
}

void BM_OpenSSLEncryptFileToFile(benchmark::State& aState) {
  Setup& s = Shared();
  for (auto _ : aState) Setup::OpenSSLFileToFile(s.dir / "plain", s.dir / "ssl-cipher", true);
  aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(kFileSize));
}

void BM_OvelandiDecryptFileToFile(benchmark::State& aState) {
  Setup& s = Shared();
  for (auto _ : aState) {
    nsCOMPtr<nsIInputStream> in;
    NS_NewLocalFileInputStream(getter_AddRefs(in), Setup::File(s.dir / "cipher"));
    nsCOMPtr<nsIOutputStream> out;
    NS_NewLocalFileOutputStream(getter_AddRefs(out), Setup::File(s.dir / "ov-plain"));
    nsRefPtr<ovSymetricDecryptionStream> stream = new ovSymetricDecryptionStream();
    // Takes the plain length up front; it equals the cipher length here because the reference was
    // made without padding.
    stream->Init(out, s.key, PRInt64(kFileSize));
    for (;;) {
      PRUint32 taken = 0;
      // The stream itself takes up to kStep bytes from the input, so no buffer is needed here.
      // Taking none means the input is used up.
      if (NS_FAILED(stream->WriteFrom(in, PRUint32(kStep), &taken)) || taken == 0) break;
    }
    stream->Close();
    in->Close();
  }
  if (!SameFiles(s.dir / "ov-plain", s.dir / "plain")) aState.SkipWithError("plain text differs");
  aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(kFileSize));
}

void BM_OpenSSLDecryptFileToFile(benchmark::State& aState) {
  Setup& s = Shared();
  for (auto _ : aState) Setup::OpenSSLFileToFile(s.dir / "cipher", s.dir / "ssl-plain", false);
  aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(kFileSize));
}

// Wall-clock time is used for all four because waiting for the disk does not show up in CPU time;
// a figure based on CPU time would flatter the throughput.
BENCHMARK(BM_OvelandiEncryptFileToFile)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_OpenSSLEncryptFileToFile)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_OvelandiDecryptFileToFile)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_OpenSSLDecryptFileToFile)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
