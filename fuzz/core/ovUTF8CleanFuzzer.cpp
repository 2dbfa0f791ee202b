// The UTF-8 cleaner: its output is always well-formed UTF-8 without C0
// controls but TAB, LF and CR; cleaning twice changes nothing; well-formed
// input without such controls comes out unchanged.
#include <cstdlib>
#include <string>

#include "core/src/ovUTF8Utils.h"

namespace {

// Strict well-formedness (Unicode table 3-7), and no disallowed controls.
bool Clean(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size(), i = 0;
  while (i < n) {
    unsigned char b = p[i];
    if (b < 0x80) {
      if (b < 32 && b != 9 && b != 10 && b != 13) return false;
      ++i;
      continue;
    }
    int need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) need = 1;
    else if (b == 0xE0) need = 2, lo = 0xA0;
    else if (b == 0xED) need = 2, hi = 0x9F;
    else if (b >= 0xE1 && b <= 0xEF) need = 2;
    else if (b == 0xF0) need = 3, lo = 0x90;
    else if (b == 0xF4) need = 3, hi = 0x8F;
    else if (b >= 0xF1 && b <= 0xF3) need = 3;
    else return false;
    for (int k = 1; k <= need; ++k) {
      if (i + k >= n) return false;
      unsigned char c = p[i + k];
      if (c < lo || c > hi) return false;
      lo = 0x80, hi = 0xBF;
    }
    i += need + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize > 65536) return 0;
  std::string in(reinterpret_cast<const char*>(aData), aSize);
  std::string out;
  ovUTF8Utils::CleanTo(in.data(), in.size(), out);
  if (!Clean(out)) abort();
  std::string twice;
  ovUTF8Utils::CleanTo(out.data(), out.size(), twice);
  if (twice != out) abort();
  if (Clean(in) && out != in) abort();
  return 0;
}
