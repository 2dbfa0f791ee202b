// The keyed hash behind the ordered hash table.
#include "core/src/ovKeyedHash.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Published values: the SipHash paper's 2-4 vectors under the key 00..0f,
// and CPython's 1-3 string hash with its key zeroed (PYTHONHASHSEED=0).
TEST(KeyedHash, MatchesKnownSipHashValues) {
  unsigned char message[15];
  for (int i = 0; i < 15; ++i) message[i] = static_cast<unsigned char>(i);
  const uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  EXPECT_EQ(OV_SipHash(k0, k1, message, 15, 2, 4), 0xa129ca6149be45e5ULL);
  EXPECT_EQ(OV_SipHash(k0, k1, message, 0, 2, 4), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(OV_SipHash(0, 0, message, 15, 1, 3), 0xf30eb725bb91c9eaULL);
  const std::string text = "ovelandi-key-0123456789abcdef";  // 29 bytes: three words and a tail
  EXPECT_EQ(OV_SipHash(0, 0, text.data(), text.size(), 1, 3), 0x1743204f74ad9f2aULL);
}

TEST(KeyedHash, ProcessKeyIsNotZeroAndStaysTheSame) {
  const std::string text = "ovelandi-key-0123456789abcdef";
  const uint64_t once = OV_KeyedHash(text.data(), text.size());
  EXPECT_EQ(OV_KeyedHash(text.data(), text.size()), once);
  EXPECT_NE(once, OV_SipHash(0, 0, text.data(), text.size(), 1, 3));
  EXPECT_NE(OV_KeyedHash("a", 1), OV_KeyedHash("b", 1));
}

}  // namespace
