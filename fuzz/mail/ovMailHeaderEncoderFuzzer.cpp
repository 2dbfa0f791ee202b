// A header value at some column through the encoder: the encoding ends;
// every line stays within 76 columns (the charset is short); each encoded
// word decodes on its own; and the words read back, by a decoder written
// here, give the value (in Q words TAB, CR and LF as spaces: a value never
// breaks its header line). Input: the column, a byte choosing the header (Subject or
// another), then the value.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/src/ovBase64Utils.h"
#include "core/src/ovQuotedPrintableConverter.h"
#include "mail/src/ovMailHeaderEncoder.h"
#include "nsCOMPtr.h"

namespace {

int Hex(char aChar) {
  if (aChar >= '0' && aChar <= '9') return aChar - '0';
  if (aChar >= 'A' && aChar <= 'F') return aChar - 'A' + 10;
  return -1;
}

// Decodes "=?UTF-8?Q?...?=" / "?B?" words separated by "\r\n " folds;
// false for anything else.
bool DecodeWords(const std::string& aText, std::string& aOut) {
  size_t at = 0;
  if (aText.compare(0, 3, "\r\n ") == 0) at = 3;
  while (at < aText.size()) {
    if (aText.compare(at, 8, "=?UTF-8?") != 0 || at + 10 > aText.size()) return false;
    const char kind = aText[at + 8];
    if (aText[at + 9] != '?') return false;
    const size_t end = aText.find("?=", at + 10);
    if (end == std::string::npos) return false;
    const std::string text = aText.substr(at + 10, end - at - 10);
    if (kind == 'B') {
      std::string bytes;
      std::string unfilled = text;
      while (!unfilled.empty() && unfilled.back() == '=') unfilled.pop_back();
      if (NS_FAILED(ovBase64Utils::DecodeTo(unfilled.data(), unfilled.size(), false, bytes))) return false;
      aOut += bytes;
    } else if (kind == 'Q') {
      for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') {
          aOut += ' ';
        } else if (c == '=') {
          if (i + 2 >= text.size()) return false;
          const int high = Hex(text[i + 1]), low = Hex(text[i + 2]);
          if (high < 0 || low < 0) return false;
          aOut += char(high * 16 + low);
          i += 2;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '?' || c == '"') {
          return false;
        } else {
          aOut += c;
        }
      }
    } else {
      return false;
    }
    at = end + 2;
    if (at < aText.size()) {
      if (aText.compare(at, 3, "\r\n ") != 0) return false;
      at += 3;
    }
  }
  return true;
}

bool LinesFit(const std::string& aText, size_t aColumn) {
  size_t used = aColumn - 1;
  for (size_t i = 0; i < aText.size(); ++i) {
    if (aText[i] == '\r' && i + 1 < aText.size() && aText[i + 1] == '\n') {
      used = 0;
      ++i;
      continue;
    }
    if (++used > ovMailHeaderEncoder::kLineLimit) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize < 2 || aSize > 4096) return 0;
  const PRUint32 column = 1 + aData[0] % ovMailHeaderEncoder::kLineLimit;
  const nsCString name(aData[1] & 1 ? "Subject" : "Content-Disposition");
  const std::string value(reinterpret_cast<const char*>(aData + 2), aSize - 2);
  static nsCOMPtr<ovIQuotedPrintableConverter> converter = new ovQuotedPrintableConverter();

  const nsCString input(value.data(), PRUint32(value.size()));
  const ovMailHeaderEncoder::Kind kind = ovMailHeaderEncoder::Choose(name, input, column);
  nsCString encoded;
  if (NS_FAILED(ovMailHeaderEncoder::Encode(kind, NS_LITERAL_CSTRING("UTF-8"), input, column, converter, encoded)))
    __builtin_trap();
  const std::string out(encoded.get(), encoded.Length());
  if (kind == ovMailHeaderEncoder::kPlain) {
    if (out != value) __builtin_trap();
    return 0;
  }
  if (!LinesFit(out, column)) __builtin_trap();
  std::string decoded;
  if (!DecodeWords(out, decoded)) __builtin_trap();
  // Q words carry TAB, CR and LF as "_" (a space) or escaped: the reader
  // gets white space either way. B words carry every byte.
  std::string expected = value;
  if (kind == ovMailHeaderEncoder::kQ)
    for (std::string* text : {&expected, &decoded})
      for (char& c : *text)
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  if (decoded != expected) __builtin_trap();
  return 0;
}
