// The requester's reading of an answer's head as any holder may send it.
// The input's first 43 bytes give the HTTP status (2), the chunk's first
// byte (8), its length (8, at most 524288), the file's length (8), the
// body's MD5 digest (16) and which headers came (1: bit 0 "Content-range",
// bit 1 "Content-Length", bit 2 "Content-MD5"); the rest is split at
// newlines into those three texts. Whatever arrives: an answer is taken
// only with a 2xx status, inside the chunk and of the length it announces
// (or a 200 of the whole file); a status that is not 2xx fails with its
// own code; and "Content-MD5" matches exactly the padded Base64 of the
// digest, nothing else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "nsString.h"
#include "ovNetworkErrors.h"
#include "protocol/src/ovHttpDataRange.h"
#include "protocol/src/ovHttpDataTransferProtocol.h"

namespace {

// Written here from the alphabet, so that the check is not the code's own.
std::string Base64(const uint8_t* aBytes, size_t aLength) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < aLength; i += 3) {
    const uint32_t a = aBytes[i], b = i + 1 < aLength ? aBytes[i + 1] : 0, c = i + 2 < aLength ? aBytes[i + 2] : 0;
    const uint32_t word = (a << 16) | (b << 8) | c;
    out += kAlphabet[(word >> 18) & 63];
    out += kAlphabet[(word >> 12) & 63];
    out += i + 1 < aLength ? kAlphabet[(word >> 6) & 63] : '=';
    out += i + 2 < aLength ? kAlphabet[word & 63] : '=';
  }
  return out;
}

bool Decimal(const std::string& aText, PRUint64& aValue) {
  if (aText.empty()) return false;
  unsigned __int128 value = 0;
  for (char c : aText) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + unsigned(c - '0');
    if (value > ~PRUint64(0)) return false;
  }
  aValue = PRUint64(value);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize < 43) return 0;
  uint16_t status = 0;
  PRUint64 chunkFirst = 0, chunkLength = 0, fileLength = 0;
  memcpy(&status, aData, 2);
  memcpy(&chunkFirst, aData + 2, 8);
  memcpy(&chunkLength, aData + 10, 8);
  memcpy(&fileLength, aData + 18, 8);
  const uint8_t* digest = aData + 26;
  const uint8_t present = aData[42];
  chunkLength = chunkLength % ovHttpDataTransferProtocol::kChunkSize + 1;
  if (chunkFirst > ~PRUint64(0) - chunkLength) return 0;
  const PRUint64 chunkLast = chunkFirst + chunkLength - 1;
  std::vector<std::string> parts(3);
  size_t part = 0;
  for (size_t i = 43; i < aSize; ++i) {
    if (aData[i] == '\n' && part + 1 < parts.size()) {
      ++part;
      continue;
    }
    parts[part] += char(aData[i]);
  }
  const nsCString range(parts[0].data(), PRUint32(parts[0].size()));
  const nsCString length(parts[1].data(), PRUint32(parts[1].size()));
  const nsCString md5(parts[2].data(), PRUint32(parts[2].size()));
  const bool haveRange = present & 1, haveLength = present & 2, haveMD5 = present & 4;

  PRUint64 start = 0, end = 0;
  const nsresult rv = ovHttpDataTransferProtocol::ReadAnswer(
      status, haveRange ? &range : nullptr, haveLength ? &length : nullptr, chunkFirst, chunkLast, fileLength, &start,
      &end);
  if (status == 0) {
    if (rv != NS_BINDING_FAILED) abort();
  } else if (status < 200 || status > 299) {
    if (rv != OV_ERROR_HTTP_STATUS(status)) abort();
  } else if (NS_SUCCEEDED(rv)) {
    PRUint64 announced = 0;
    if (!haveLength || !Decimal(parts[1], announced) || end < start || end - start + 1 != announced) abort();
    if (haveRange) {
      PRUint64 first = 0, last = 0;
      if (start < chunkFirst || end > chunkLast) abort();
      if (!ovHttpDataRange::ParseContentRange(parts[0], first, last) || first != start || last != end) abort();
    } else if (status != 200 || start != 0 || end != fileLength - 1) {
      abort();
    }
  } else if (rv != NS_ERROR_UNEXPECTED) {
    abort();
  }
  if (haveMD5) {
    const bool matches = ovHttpDataTransferProtocol::DigestMatches(md5, digest, 16);
    if (matches != (parts[2] == Base64(digest, 16))) abort();
  }
  return 0;
}
