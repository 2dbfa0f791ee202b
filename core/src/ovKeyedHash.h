// A keyed hash for tables whose keys come from outside (property names,
// queue keys sent by peers): SipHash-1-3 under a key drawn once per process
// from the system's random source, so nobody can compute colliding keys in
// advance. Any thread.
#ifndef OV_CORE_SRC_OVKEYEDHASH_H_
#define OV_CORE_SRC_OVKEYEDHASH_H_

#include <cstddef>
#include <cstdint>

// SipHash-c-d of aData under the 128-bit key (aK0, aK1): c rounds per
// 8-byte word, d rounds to finish.
uint64_t OV_SipHash(uint64_t aK0, uint64_t aK1, const void* aData, size_t aLength, int aCompressionRounds,
                    int aFinalRounds);

// SipHash-1-3 under this process's key.
uint64_t OV_KeyedHash(const void* aData, size_t aLength);

#endif  // OV_CORE_SRC_OVKEYEDHASH_H_
