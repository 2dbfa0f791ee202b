#include "ovCRC32.h"

#include <array>
#include <bit>
#include <cstring>

namespace {

using Tables = std::array<std::array<PRUint32, 256>, 8>;

constexpr Tables MakeTables() {
  Tables t{};
  for (PRUint32 i = 0; i < 256; ++i) {
    PRUint32 c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (PRUint32 i = 0; i < 256; ++i)
    for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  return t;
}

constexpr Tables kTables = MakeTables();

static_assert(std::endian::native == std::endian::little, "the eight-byte step loads little-endian words");

}  // namespace

PRUint32 OV_CRC32Update(PRUint32 aRunning, const void* aData, size_t aLength) {
  const auto* p = static_cast<const unsigned char*>(aData);
  PRUint32 c = aRunning;
  // Eight bytes a step (little-endian loads), then byte by byte.
  while (aLength >= 8) {
    PRUint32 lo, hi;
    memcpy(&lo, p, 4);
    memcpy(&hi, p + 4, 4);
    lo ^= c;
    c = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^ kTables[4][lo >> 24] ^
        kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^ kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
    p += 8;
    aLength -= 8;
  }
  while (aLength--) c = kTables[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
  return c;
}
