/*
 * Keeps a counted run of bits in a byte array and offers it both as plain functions and as
 * messages. Range changes go through Apply, which checks the range first. Counting, hashing,
 * comparing and encoding work on whole bytes, so they depend on one shared rule: the spare bits of
 * the last byte are zero. Creation, shrinking and decoding each keep that rule.
 */
#include "p2p/mfp/objects/MObjBitVector.h"

#include <stdlib.h>
#include <string.h>

#include "p2p/mfp/objects/MObjAutoreleasePool.h"
#include "p2p/mfp/objects/MObjSerializer.h"
#include "p2p/mfp/objects/MObjString.h"

namespace {

// Rounds up, so 9 bits need 2 bytes. Widening before the addition keeps counts near the 32-bit
// limit from wrapping where size_t is 64 bits.
size_t BytesFor(uint32_t bits) { return ((size_t)bits + 7) / 8; }

// Frees only the array; the MObjBase hook frees the object afterwards.
void BitVector_destroy(MObj object) { free(((MObjBitVector*)object)->bytes); }

enum Op { kSet, kClear, kFlip };
int Apply(MObjBitVector* v, uint32_t first, uint32_t count, Op op) {
  // Subtracting avoids a wrapped sum: with 10 bits, first 8 and count 4294967290 would add up to
  // 2, but the count is compared with 10 - 8 and refused. An empty range at the very end is
  // accepted.
  if (!v || first > v->bits || count > v->bits - first) return -1;
  for (uint32_t i = first; i < first + count; ++i) {
    // Bit 10 is in byte 1 under mask 4.
    uint8_t mask = (uint8_t)(1u << (i % 8));
    if (op == kSet) v->bytes[i / 8] |= mask;
    else if (op == kClear) v->bytes[i / 8] &= (uint8_t)~mask;
    else v->bytes[i / 8] ^= mask;
  }
  return 0;
}

void* BitVector_hash(MObj self, const char*, va_list*) {
  auto* v = (MObjBitVector*)self;
  // Mixing in the size tells zero vectors apart: their bytes hash to 0 at any length, so 8 clear
  // bits give 8 and 16 give 16.
  return MOBJ_INT_RESULT(MObj_byteHash(v->bytes, BytesFor(v->bits)) ^ v->bits);
}
void* BitVector_isEqual(MObj self, const char*, va_list* args) {
  MObj other = va_arg(*args, MObj);
  if (other == self) return MObj_True;
  if (!MObj_isKindOf(other, &MObjBitVectorType)) return MObj_False;
  auto* a = (MObjBitVector*)self;
  auto* b = (MObjBitVector*)other;
  // The last byte is compared whole, so stray bits past the end would make equal vectors differ.
  return MObj_bool(a->bits == b->bits && (!a->bits || memcmp(a->bytes, b->bytes, BytesFor(a->bits)) == 0));
}
void* BitVector_description(MObj self, const char*, va_list*) {
  auto* v = (MObjBitVector*)self;
  MObjString* s = MObjString_newWithFormat("<%s: %p bits=%u ", self->isa->name, (void*)self, v->bits);
  // Shows at most the first 256 bits; the size printed before them is the full one.
  for (uint32_t i = 0; i < v->bits && i < 256; ++i) MObjString_appendText(s, MObjBitVector_test(v, i) ? "1" : "0");
  MObjString_appendText(s, ">");
  return MObj_autorelease((MObj)s);
}
void* BitVector_count(MObj self, const char*, va_list*) {
  return MOBJ_INT_RESULT(MObjBitVector_count((MObjBitVector*)self));
}
void* BitVector_encode(MObj self, const char*, va_list*) {
  auto* v = (MObjBitVector*)self;
  MObjData* payload = MObjData_newFixed(4 + BytesFor(v->bits));
  if (!payload) return nullptr;
  uint8_t head[4];
  MObjSerializer_putBigEndian(head, v->bits, 4);
  MObj out = nullptr;
  if (MObjData_appendBytes(payload, head, 4) == 0 && MObjData_appendBytes(payload, v->bytes, BytesFor(v->bits)) == 0)
    out = MObjSerializer_newContainer(MOBJ_SERIAL_CODE_BIT_VECTOR, MObjData_bytes(payload), MObjData_length(payload));
  // The payload is only a work buffer and is released whether or not the container was made.
  MObj_release((MObj)payload);
  return out;
}
void* BitVector_decode(MObj, const char*, va_list* args) {
  auto* data = va_arg(*args, MObjData*);
  const uint8_t* bytes = MObjData_bytes(data);
  size_t length = MObjData_length(data);
  if (length < 4) return nullptr;
  auto bits = (uint32_t)MObjSerializer_getBigEndian(bytes, 4);
  // The stored count must fit the data exactly: 10 bits need 2 bytes, so a length of 6. Checking
  // before the allocation also bounds the copy below.
  if (BytesFor(bits) != length - 4) return nullptr;
  MObjBitVector* v = MObjBitVector_new(bits);
  if (v && bits) {
    memcpy(v->bytes, bytes + 4, BytesFor(bits));
    // Bits past the count stay clear.
    if (bits % 8) v->bytes[bits / 8] &= (uint8_t)((1u << (bits % 8)) - 1);
  }
  return v;
}

const MObjMethodEntry kBitVectorMethods[] = {{0, "count", BitVector_count},
                                             {0, "hash", BitVector_hash},
                                             {0, "isEqual:", BitVector_isEqual},
                                             {0, "description", BitVector_description},
                                             {0, "encodeWithSerializer:", BitVector_encode},
                                             {1, "newWithEncodedData:serializer:state:", BitVector_decode},
                                             {0, nullptr, nullptr}};

}  // namespace

MOBJ_DEFINE_CLASS(MObjBitVectorType, "MObjBitVector", &MObjBaseType, sizeof(MObjBitVector), MOBJ_TYPE_HEAP,
                  BitVector_destroy, kBitVectorMethods);

MObjBitVector* MObjBitVector_new(uint32_t bits) {
  auto* v = (MObjBitVector*)MObj_create(&MObjBitVectorType, 0);
  if (!v) return nullptr;
  // Zero bits still get one byte, so a finished vector has a non-null array.
  v->bytes = (uint8_t*)calloc(1, BytesFor(bits) ? BytesFor(bits) : 1);
  if (!v->bytes) {
    free(v);
    return nullptr;
  }
  v->bits = bits;
  return v;
}

int MObjBitVector_test(const MObjBitVector* v, uint32_t bit) {
  // The -1 counts as true in a plain condition, so callers that may pass the end must compare with
  // 1.
  if (!v || bit >= v->bits) return -1;
  return (v->bytes[bit / 8] >> (bit % 8)) & 1;
}
int MObjBitVector_setRange(MObjBitVector* v, uint32_t first, uint32_t count) { return Apply(v, first, count, kSet); }
int MObjBitVector_clearRange(MObjBitVector* v, uint32_t first, uint32_t count) {
  return Apply(v, first, count, kClear);
}
int MObjBitVector_flipRange(MObjBitVector* v, uint32_t first, uint32_t count) { return Apply(v, first, count, kFlip); }

int MObjBitVector_resize(MObjBitVector* v, uint32_t bits) {
  if (!v) return -1;
  if (bits < v->bits) {
    // Without this, going from 12 bits to 10 and back to 12 would bring the old bits 10 and 11
    // back. The array itself is not made smaller.
    Apply(v, bits, v->bits - bits, kClear);
  }
  size_t oldBytes = BytesFor(v->bits);
  size_t newBytes = BytesFor(bits);
  if (newBytes > oldBytes) {
    auto* bytes = (uint8_t*)realloc(v->bytes, newBytes);
    // A failed growth leaves the old array and size in place, so the vector stays usable.
    if (!bytes) return -1;
    memset(bytes + oldBytes, 0, newBytes - oldBytes);
    v->bytes = bytes;
  }
  v->bits = bits;
  return 0;
}

uint32_t MObjBitVector_count(const MObjBitVector* v) {
  if (!v) return 0;
  uint32_t n = 0;
  for (size_t i = 0; i < BytesFor(v->bits); ++i) n += (uint32_t)__builtin_popcount(v->bytes[i]);
  return n;
}
