// Base64 of 1 MiB: ours beside NSPR's PL_Base64Encode / PL_Base64Decode.
#include <benchmark/benchmark.h>
#include <plbase64.h>

#include <cstdlib>
#include <string>

#include "core/src/ovBase64Utils.h"

namespace {

// Encodes and decodes one fixed buffer with both libraries. Bytes supplies the input and Text
// derives the encoded form from it; both are built on first use outside the timed loops, so the
// two decoders read identical text.
const std::string& Bytes() {
  static const std::string kBytes = [] {
    std::string bytes(1 << 20, '\0');
    // Multiplicative scrambling; the cast keeps bits 24 to 31 of the product, so i = 1 gives 0x9E
    // and i = 2 gives 0x3C.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 2654435761u) >> 24);
    return bytes;
  }();
  return kBytes;
}

const std::string& Text() {
  static const std::string kText = [] {
    std::string text;
    ovBase64Utils::EncodeTo(reinterpret_cast<const PRUint8*>(Bytes().data()), Bytes().size(), false, text);
    // Fills up to a multiple of four. 1048576 bytes leave a remainder of 1 modulo 3, so unpadded
    // text has 1398102 characters and gets two '='. The outer % 4 adds nothing to a length that
    // already fits.
    return text + std::string((4 - text.size() % 4) % 4, '=');
  }();
  return kText;
}

void BM_Encode_Ovelandi(benchmark::State& aState) {
  const std::string& bytes = Bytes();
  for (auto _ : aState) {
    std::string text;
    ovBase64Utils::EncodeTo(reinterpret_cast<const PRUint8*>(bytes.data()), bytes.size(), false, text);
    benchmark::DoNotOptimize(text.data());
  }
  aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_Encode_Ovelandi);

void BM_Encode_NsprPLBase64Encode(benchmark::State& aState) {
  const std::string& bytes = Bytes();
  for (auto _ : aState) {
    // A null destination makes NSPR allocate the result, so allocation is timed here as it is for
    // the std::string above.
    char* text = PL_Base64Encode(bytes.data(), PRUint32(bytes.size()), nullptr);
    benchmark::DoNotOptimize(text);
    free(text);
  }
  aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_Encode_NsprPLBase64Encode);

void BM_Decode_Ovelandi(benchmark::State& aState) {
  const std::string& text = Text();
  for (auto _ : aState) {
    std::string bytes;
    if (NS_FAILED(ovBase64Utils::DecodeTo(text.data(), text.size(), false, bytes))) aState.SkipWithError("decode");
    benchmark::DoNotOptimize(bytes.data());
  }
  // Counts decoded bytes, not text length, so decode rates compare directly with encode rates.
  aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(Bytes().size()));
}
BENCHMARK(BM_Decode_Ovelandi);

void BM_Decode_NsprPLBase64Decode(benchmark::State& aState) {
  const std::string& text = Text();
  for (auto _ : aState) {
    char* bytes = PL_Base64Decode(text.data(), PRUint32(text.size()), nullptr);
    if (!bytes) aState.SkipWithError("decode");
    benchmark::DoNotOptimize(bytes);
    free(bytes);
  }
  aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(Bytes().size()));
}
BENCHMARK(BM_Decode_NsprPLBase64Decode);

}  // namespace
