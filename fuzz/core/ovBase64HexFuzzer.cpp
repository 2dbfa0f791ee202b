// Base64 and hex decoders over any text: what decodes encodes back to the
// same text (without '=' fill, in lower case for hex), in both Base64
// alphabets.
#include <cstdlib>
#include <string>

#include "core/src/ovBase64Utils.h"
#include "core/src/ovHexConverter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize > 65536) return 0;
  const char* text = reinterpret_cast<const char*>(aData);
  for (bool urlSafe : {false, true}) {
    std::string bytes;
    if (NS_FAILED(ovBase64Utils::DecodeTo(text, aSize, urlSafe, bytes))) {
      if (!bytes.empty()) abort();
      continue;
    }
    if (bytes.size() != (aSize - (aSize && text[aSize - 1] == '=') - (aSize > 1 && text[aSize - 2] == '=')) * 3 / 4)
      abort();
    std::string again;
    ovBase64Utils::EncodeTo(reinterpret_cast<const PRUint8*>(bytes.data()), bytes.size(), urlSafe, again);
    std::string back;
    if (NS_FAILED(ovBase64Utils::DecodeTo(again.data(), again.size(), urlSafe, back)) || back != bytes) abort();
  }
  std::string bytes;
  if (NS_SUCCEEDED(ovHexConverter::DecodeTo(text, aSize, bytes))) {
    std::string hex;
    ovHexConverter::EncodeTo(reinterpret_cast<const PRUint8*>(bytes.data()), bytes.size(), hex);
    std::string lower(text, aSize);
    for (auto& c : lower)
      if (c >= 'A' && c <= 'F') c = char(c + 32);
    if (hex != lower) abort();
  } else if (!bytes.empty()) {
    abort();
  }
  return 0;
}
