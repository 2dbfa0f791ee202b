#include "ovCRC32.h"

#include <array>
#include <bit>
#include <cstring>

namespace {

constexpr PRUint32 kPolynomial = 0xEDB88320u;

using Tables = std::array<std::array<PRUint32, 256>, 8>;

constexpr Tables MakeTables() {
  Tables t{};
  for (PRUint32 i = 0; i < 256; ++i) {
    PRUint32 c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? kPolynomial ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (PRUint32 i = 0; i < 256; ++i)
    for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  return t;
}

constexpr Tables kTables = MakeTables();

static_assert(std::endian::native == std::endian::little, "the eight-byte step loads little-endian words");

inline PRUint32 Step8(PRUint32 c, const unsigned char* p) {
  PRUint32 lo, hi;
  memcpy(&lo, p, 4);
  memcpy(&hi, p + 4, 4);
  lo ^= c;
  return kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^ kTables[4][lo >> 24] ^
         kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^ kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
}

// Products of polynomials modulo the CRC polynomial, bit-reflected as the
// register is (bit 31 is x^0).
PRUint32 MultiplyModP(PRUint32 a, PRUint32 b) {
  PRUint32 product = 0;
  for (PRUint32 m = 1u << 31; m; m >>= 1) {
    if (a & m) product ^= b;
    b = (b & 1) ? (b >> 1) ^ kPolynomial : b >> 1;
  }
  return product;
}

// x^(8n) modulo P: what advancing the register over n zero bytes multiplies by.
PRUint32 ShiftFactor(size_t aBytes) {
  PRUint32 result = 1u << 31, base = 1u << 30;
  for (PRUint64 e = PRUint64(aBytes) * 8; e; e >>= 1) {
    if (e & 1) result = MultiplyModP(result, base);
    base = MultiplyModP(base, base);
  }
  return result;
}

PRUint32 Serial(PRUint32 c, const unsigned char*& p, size_t& aLength) {
  while (aLength >= 8) {
    c = Step8(c, p);
    p += 8;
    aLength -= 8;
  }
  while (aLength) {
    c = kTables[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    --aLength;
  }
  return c;
}

}  // namespace

PRUint32 OV_CRC32Update(PRUint32 aRunning, const void* aData, size_t aLength) {
  const auto* p = static_cast<const unsigned char*>(aData);
  PRUint32 c = aRunning;
  // Four stripes run side by side, so that the table lookups of one do not
  // wait for those of another; the register is linear, so the stripes'
  // registers join by shifting the earlier ones over the later bytes.
  if (aLength >= 2048) {
    size_t stripe = (aLength / 4) & ~size_t(7);
    thread_local size_t sStripe = 0;
    thread_local PRUint32 sFactor = 0;
    if (stripe != sStripe) {
      sFactor = ShiftFactor(stripe);
      sStripe = stripe;
    }
    PRUint32 c1 = 0, c2 = 0, c3 = 0;
    const unsigned char* p1 = p + stripe;
    const unsigned char* p2 = p1 + stripe;
    const unsigned char* p3 = p2 + stripe;
    for (size_t at = 0; at < stripe; at += 8) {
      c = Step8(c, p + at);
      c1 = Step8(c1, p1 + at);
      c2 = Step8(c2, p2 + at);
      c3 = Step8(c3, p3 + at);
    }
    c = MultiplyModP(sFactor, c) ^ c1;
    c = MultiplyModP(sFactor, c) ^ c2;
    c = MultiplyModP(sFactor, c) ^ c3;
    p += 4 * stripe;
    aLength -= 4 * stripe;
  }
  return Serial(c, p, aLength);
}
