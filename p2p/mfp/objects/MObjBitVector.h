// MObjBitVector: a number of bits in a byte array (bit i in byte i / 8
// under mask 1 << (i mod 8)). Serialised as the bit count (4 bytes) and
// the bytes.
// Threads: not locked (see MObjCollection.h).
#ifndef OV_P2P_MFP_OBJECTS_MOBJBITVECTOR_H_
#define OV_P2P_MFP_OBJECTS_MOBJBITVECTOR_H_

#include "p2p/mfp/objects/MObjBase.h"

extern MObjType MObjBitVectorType;

struct MObjBitVector {
  MObjBase base;
  uint32_t bits;
  uint8_t* bytes;
};

MObjBitVector* MObjBitVector_new(uint32_t bits);
// 0/1, or -1 past the end.
int MObjBitVector_test(const MObjBitVector* vector, uint32_t bit);
// Each 0, or -1 when the range passes the end.
int MObjBitVector_setRange(MObjBitVector* vector, uint32_t first, uint32_t count);
int MObjBitVector_clearRange(MObjBitVector* vector, uint32_t first, uint32_t count);
int MObjBitVector_flipRange(MObjBitVector* vector, uint32_t first, uint32_t count);
// New bits are zero; bits beyond a shorter size are cleared. 0 or -1.
int MObjBitVector_resize(MObjBitVector* vector, uint32_t bits);
uint32_t MObjBitVector_count(const MObjBitVector* vector);

#endif  // OV_P2P_MFP_OBJECTS_MOBJBITVECTOR_H_
