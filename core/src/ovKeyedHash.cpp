/*
 * Computes SipHash over a byte range, either under a given key or under the key of this process.
 * OV_SipHash mixes whole 8-byte words into four state words, then a last word with the tail and
 * the length, and folds the state into 64 bits.
 */
#include "core/src/ovKeyedHash.h"

#include <cstring>
#include <random>

namespace {

// aBits must lie between 1 and 63; a shift by 64 is undefined.
inline uint64_t Rotl(uint64_t aValue, int aBits) { return (aValue << aBits) | (aValue >> (64 - aBits)); }

struct SipState {
  uint64_t v0, v1, v2, v3;
  void Round() {
    v0 += v1;
    v1 = Rotl(v1, 13);
    v1 ^= v0;
    v0 = Rotl(v0, 32);
    v2 += v3;
    v3 = Rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = Rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = Rotl(v1, 17);
    v1 ^= v2;
    v2 = Rotl(v2, 32);
  }
};

// Builds the value byte by byte, so the result is the same on any byte order and alignment.
inline uint64_t ReadLE64(const unsigned char* aBytes) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | aBytes[i];
  return value;
}

struct ProcessKey {
  uint64_t k0, k1;
  ProcessKey() {
    std::random_device source;
    k0 = (uint64_t(source()) << 32) | source();
    k1 = (uint64_t(source()) << 32) | source();
  }
};

}  // namespace

uint64_t OV_SipHash(uint64_t aK0, uint64_t aK1, const void* aData, size_t aLength, int aCompressionRounds,
                    int aFinalRounds) {
  SipState s{aK0 ^ 0x736f6d6570736575ULL, aK1 ^ 0x646f72616e646f6dULL, aK0 ^ 0x6c7967656e657261ULL,
             aK1 ^ 0x7465646279746573ULL};
  const auto* bytes = static_cast<const unsigned char*>(aData);
  size_t whole = aLength & ~size_t(7);
  for (size_t i = 0; i < whole; i += 8) {
    uint64_t m = ReadLE64(bytes + i);
    s.v3 ^= m;
    for (int r = 0; r < aCompressionRounds; ++r) s.Round();
    s.v0 ^= m;
  }
  // The last word carries the length in its top byte and the 0 to 7 leftover bytes below. For 11
  // bytes, bytes 8 to 10 fill the low three places and 11 goes on top.
  uint64_t last = uint64_t(aLength & 0xff) << 56;
  for (size_t i = 0; i < (aLength & 7); ++i) last |= uint64_t(bytes[whole + i]) << (8 * i);
  s.v3 ^= last;
  for (int r = 0; r < aCompressionRounds; ++r) s.Round();
  s.v0 ^= last;
  s.v2 ^= 0xff;
  for (int r = 0; r < aFinalRounds; ++r) s.Round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

uint64_t OV_KeyedHash(const void* aData, size_t aLength) {
  // Drawn at the first call; C++ makes this initialization thread-safe. Hashes differ between
  // runs, so they must not be stored or sent.
  static const ProcessKey key;
  return OV_SipHash(key.k0, key.k1, aData, aLength, 1, 3);
}
