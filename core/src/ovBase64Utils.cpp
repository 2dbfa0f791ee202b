/*
 * Encodes bytes as Base64 and decodes them back, in the standard or the URL-safe alphabet. The
 * component methods wrap EncodeTo and DecodeTo: they work on a local string, copy the result out
 * and turn std::bad_alloc into NS_ERROR_OUT_OF_MEMORY. Both codec functions append to the string
 * they are given, and a failed decode puts it back to its old length. The decoding tables are the
 * only shared state, built once and then just read.
 */
#include "ovBase64Utils.h"

#include <cstring>
#include <new>

#include "nsMemory.h"

#define OV_LOG_MODULE "base64"

namespace {

const char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Decoding tables: the value of each character, 0xFF for none. The
// URL-safe one reads both alphabets.
struct DecodeTables {
  PRUint8 standard[256];
  PRUint8 both[256];
  DecodeTables() {
    memset(standard, 0xFF, sizeof(standard));
    for (int i = 0; i < 64; ++i) standard[static_cast<unsigned char>(kStandard[i])] = PRUint8(i);
    // The second table starts as a copy, so '+' and '-' both give 62 there, and '/' and '_' both
    // give 63.
    memcpy(both, standard, sizeof(both));
    both[static_cast<unsigned char>('-')] = 62;
    both[static_cast<unsigned char>('_')] = 63;
  }
};

const DecodeTables& Tables() {
  static const DecodeTables kTables;
  return kTables;
}

}  // namespace

NS_IMPL_ISUPPORTS(ovBase64Utils, ovIBase64Utils)

void ovBase64Utils::EncodeTo(const PRUint8* aBytes, size_t aLength, bool aUrlSafe, std::string& aOut) {
  const char* alphabet = aUrlSafe ? kUrlSafe : kStandard;
  size_t start = aOut.size();
  // The exact length without fill: 1 byte gives 2 characters, 2 give 3, 3 give 4, and 4 give (16 +
  // 2) / 3 = 6.
  aOut.resize(start + (4 * aLength + 2) / 3);
  char* out = aOut.data() + start;
  size_t i = 0;
  for (; i + 3 <= aLength; i += 3) {
    PRUint32 v = (PRUint32(aBytes[i]) << 16) | (PRUint32(aBytes[i + 1]) << 8) | aBytes[i + 2];
    *out++ = alphabet[v >> 18];
    *out++ = alphabet[(v >> 12) & 63];
    *out++ = alphabet[(v >> 6) & 63];
    *out++ = alphabet[v & 63];
  }
  size_t rest = aLength - i;
  if (rest == 1) {
    // One byte is padded with zero bits to two characters: 0x41 becomes 0x410000, whose top two
    // groups of six bits are 16 and 16, so "QQ".
    PRUint32 v = PRUint32(aBytes[i]) << 16;
    *out++ = alphabet[v >> 18];
    *out++ = alphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    PRUint32 v = (PRUint32(aBytes[i]) << 16) | (PRUint32(aBytes[i + 1]) << 8);
    *out++ = alphabet[v >> 18];
    *out++ = alphabet[(v >> 12) & 63];
    *out++ = alphabet[(v >> 6) & 63];
  }
}

nsresult ovBase64Utils::DecodeTo(const char* aText, size_t aLength, bool aUrlSafe, std::string& aOut) {
  const PRUint8* table = aUrlSafe ? Tables().both : Tables().standard;
  // One or two '=' may close a text of whole groups.
  size_t length = aLength;
  if (length > 0 && length % 4 == 0 && aText[length - 1] == '=') {
    --length;
    if (aText[length - 1] == '=') --length;
  }
  // A single character left over carries 6 bits, too few for a byte, so no whole number of bytes
  // encodes to such a length.
  if (length % 4 == 1) return NS_ERROR_INVALID_ARG;
  size_t start = aOut.size();
  // Rounds down: 2 characters give 1 byte, 3 give 2 and 4 give 3.
  aOut.resize(start + length * 3 / 4);
  char* out = aOut.data() + start;
  const unsigned char* in = reinterpret_cast<const unsigned char*>(aText);
  size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    PRUint32 a = table[in[i]], b = table[in[i + 1]], c = table[in[i + 2]], d = table[in[i + 3]];
    // Values stop at 63, so bit 7 is set just for the 0xFF of a character outside the alphabet,
    // and one test covers all four. A '=' left inside the text fails here too.
    if ((a | b | c | d) & 0x80) {
      aOut.resize(start);
      return NS_ERROR_INVALID_ARG;
    }
    PRUint32 v = (a << 18) | (b << 12) | (c << 6) | d;
    *out++ = char(v >> 16);
    *out++ = char(v >> 8);
    *out++ = char(v);
  }
  size_t rest = length - i;
  if (rest >= 2) {
    // A missing third character counts as 0, so it cannot trip the test. Bits beyond the last
    // whole byte are dropped: "QQ" and "QR" both give 0x41.
    PRUint32 a = table[in[i]], b = table[in[i + 1]], c = rest == 3 ? table[in[i + 2]] : 0;
    if ((a | b | c) & 0x80) {
      aOut.resize(start);
      return NS_ERROR_INVALID_ARG;
    }
    PRUint32 v = (a << 18) | (b << 12) | (c << 6);
    *out++ = char(v >> 16);
    if (rest == 3) *out++ = char(v >> 8);
  }
  return NS_OK;
}

NS_IMETHODIMP ovBase64Utils::Encode(const PRUint8* aBytes, PRUint32 aLength, PRBool aUrlSafe, nsACString& aText) {
  NS_ENSURE_TRUE(aBytes || aLength == 0, NS_ERROR_INVALID_ARG);
  try {
    std::string text;
    EncodeTo(aBytes, aLength, aUrlSafe, text);
    aText.Assign(text.data(), PRUint32(text.size()));
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

NS_IMETHODIMP ovBase64Utils::EncodeString(const nsACString& aString, PRBool aUrlSafe, nsACString& aText) {
  return Encode(reinterpret_cast<const PRUint8*>(aString.BeginReading()), aString.Length(), aUrlSafe, aText);
}

NS_IMETHODIMP ovBase64Utils::Decode(const nsACString& aText, PRBool aUrlSafe, PRUint8** aBytes, PRUint32* aLength) {
  NS_ENSURE_ARG_POINTER(aBytes);
  NS_ENSURE_ARG_POINTER(aLength);
  try {
    std::string bytes;
    // Bad text is the caller's input, not a fault here: no log line.
    nsresult rv = DecodeTo(aText.BeginReading(), aText.Length(), aUrlSafe, bytes);
    if (NS_FAILED(rv)) return rv;
    // The caller owns this copy and frees it through nsMemory. The outputs are written only once
    // nothing more can fail.
    auto* out = static_cast<PRUint8*>(nsMemory::Clone(bytes.data(), bytes.size()));
    NS_ENSURE_TRUE(out, NS_ERROR_OUT_OF_MEMORY);
    *aBytes = out;
    *aLength = PRUint32(bytes.size());
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

NS_IMETHODIMP ovBase64Utils::DecodeToString(const nsACString& aText, PRBool aUrlSafe, nsACString& aString) {
  try {
    std::string bytes;
    // Bad text is the caller's input, not a fault here: no log line.
    nsresult rv = DecodeTo(aText.BeginReading(), aText.Length(), aUrlSafe, bytes);
    if (NS_FAILED(rv)) return rv;
    aString.Assign(bytes.data(), PRUint32(bytes.size()));
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}
