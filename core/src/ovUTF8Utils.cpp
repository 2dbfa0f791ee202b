#include "ovUTF8Utils.h"

#include <new>

NS_IMPL_ISUPPORTS(ovUTF8Utils, ovIUTF8Utils)

namespace {
const char kReplacement[] = "\xEF\xBF\xBD";
}

void ovUTF8Utils::CleanTo(const char* aText, size_t aLength, std::string& aOut) {
  const auto* s = reinterpret_cast<const unsigned char*>(aText);
  size_t i = 0;
  while (i < aLength) {
    unsigned char b = s[i];
    if (b < 0x80) {
      if (b >= 32 || b == '\t' || b == '\n' || b == '\r') aOut += char(b);
      else aOut += kReplacement;
      ++i;
      continue;
    }
    // The continuation bytes a lead byte needs, and the range its first
    // one must lie in (which rules out overlong forms, surrogates and
    // values above U+10FFFF).
    int need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b == 0xE0) {
      need = 2, lo = 0xA0;
    } else if (b == 0xED) {
      need = 2, hi = 0x9F;
    } else if (b >= 0xE1 && b <= 0xEF) {
      need = 2;
    } else if (b == 0xF0) {
      need = 3, lo = 0x90;
    } else if (b == 0xF4) {
      need = 3, hi = 0x8F;
    } else if (b >= 0xF1 && b <= 0xF3) {
      need = 3;
    } else {
      aOut += kReplacement;
      ++i;
      continue;
    }
    size_t j = i + 1;
    int have = 0;
    while (have < need && j < aLength && s[j] >= lo && s[j] <= hi) {
      ++j, ++have;
      lo = 0x80, hi = 0xBF;
    }
    // One replacement for the longest valid start of a sequence; the byte
    // that broke it starts over.
    if (have == need) aOut.append(aText + i, j - i);
    else aOut += kReplacement;
    i = j;
  }
}

NS_IMETHODIMP ovUTF8Utils::CleanUTF8(const nsACString& aText, nsACString& aResult) {
  try {
    std::string out;
    out.reserve(aText.Length());
    CleanTo(aText.BeginReading(), aText.Length(), out);
    aResult.Append(out.data(), PRUint32(out.size()));
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}
