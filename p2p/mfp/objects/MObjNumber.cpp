/*
 * Implements boxed numbers of three kinds, with their ordering, equality, hash, text and encoded
 * form. One method table on the root number type serves them all, and its methods ask KindOf which
 * value field to read. A comparison is a double dispatch: the left operand sends the right one a
 * message carrying its raw value, and the right one, whose own type is then known too, does the
 * comparing. Equality is that ordering asked both ways.
 */
#include "p2p/mfp/objects/MObjNumber.h"

#include "p2p/mfp/objects/MObjAutoreleasePool.h"
#include "p2p/mfp/objects/MObjSerializer.h"
#include "p2p/mfp/objects/MObjString.h"

namespace {

enum Kind { kInt, kInt64, kDouble };

// Whatever is neither integer type comes out as kDouble, so the caller must already know that the
// object is a number. The Local types derive from the heap ones and therefore give the same kind.
Kind KindOf(MObj n) {
  if (MObj_isKindOf(n, &MObjIntegerType)) return kInt;
  if (MObj_isKindOf(n, &MObjInteger64Type)) return kInt64;
  return kDouble;
}

// The receiver's value against another, each in the comparison's own terms.
bool AfterSigned(MObj self, int64_t x) {
  switch (KindOf(self)) {
    // The 32-bit value is widened with its sign, so -1 stays below 0.
    case kInt: return ((MObjInteger*)self)->value > x;
    case kInt64: return ((MObjInteger64*)self)->value > x;
    default: return ((MObjFloat*)self)->value > (double)x;
  }
}
bool AfterUnsigned(MObj self, uint64_t x, bool wide) {
  switch (KindOf(self)) {
    // The cast to uint32_t comes first so that the widening adds zeros: -1 becomes 4294967295.
    // Cast straight to 64 bits it would become 18446744073709551615.
    case kInt: return (uint64_t)(uint32_t)((MObjInteger*)self)->value > x;
    case kInt64: return (uint64_t)((MObjInteger64*)self)->value > x;
    default: return ((MObjFloat*)self)->value > (double)x;
  }
  (void)wide;
}
bool AfterDouble(MObj self, double x, bool asUnsigned) {
  switch (KindOf(self)) {
    case kInt:
      // With asUnsigned the stored bits are read as unsigned before the conversion, so a 32-bit -1
      // compares as 4294967295.0. A stored double ignores the flag.
      return asUnsigned ? (double)(uint32_t)((MObjInteger*)self)->value > x : (double)((MObjInteger*)self)->value > x;
    case kInt64:
      return asUnsigned ? (double)(uint64_t)((MObjInteger64*)self)->value > x
                        : (double)((MObjInteger64*)self)->value > x;
    default: return ((MObjFloat*)self)->value > x;
  }
}

// This and the handlers below take a raw C value from the variable arguments. The va_arg type must
// match the cast made by the sender, in Number_less or Number_unsignedIsBefore, because the
// compiler cannot check it.
void* Number_isAfterInt(MObj self, const char*, va_list* args) { return MObj_bool(AfterSigned(self, va_arg(*args, int))); }
void* Number_isAfterUInt(MObj self, const char*, va_list* args) {
  return MObj_bool(AfterUnsigned(self, va_arg(*args, unsigned), false));
}
void* Number_isAfterInt64(MObj self, const char*, va_list* args) {
  return MObj_bool(AfterSigned(self, va_arg(*args, long long)));
}
void* Number_isAfterUInt64(MObj self, const char*, va_list* args) {
  return MObj_bool(AfterUnsigned(self, va_arg(*args, unsigned long long), true));
}
void* Number_isAfterDouble(MObj self, const char*, va_list* args) {
  return MObj_bool(AfterDouble(self, va_arg(*args, double), false));
}
void* Number_isUnsignedAfterDouble(MObj self, const char*, va_list* args) {
  return MObj_bool(AfterDouble(self, va_arg(*args, double), true));
}

// For 3 < 5 the receiver 3 sends _isAfterInt: with 3, and the 5 answers whether 5 > 3. The
// receiver's type picks the message and the other's type picks the field, so three messages cover
// nine pairings. An operand that is not a number gives false.
void* Number_less(MObj self, const char*, va_list* args) {
  MObj other = va_arg(*args, MObj);
  if (!MObj_isKindOf(other, &MObjNumberType)) return MObj_False;
  switch (KindOf(self)) {
    case kInt: return MObj_send(other, "_isAfterInt:", (int)((MObjInteger*)self)->value);
    case kInt64: return MObj_send(other, "_isAfterInt64:", (long long)((MObjInteger64*)self)->value);
    default: return MObj_send(other, "_isAfterDouble:", ((MObjFloat*)self)->value);
  }
}
// Works as < does, but integers travel as unsigned values of their own width: a 32-bit -1 is sent
// as 4294967295, so 1 is before -1. A double is sent unchanged, and its message makes an integer
// on the other side count as unsigned.
void* Number_unsignedIsBefore(MObj self, const char*, va_list* args) {
  MObj other = va_arg(*args, MObj);
  if (!MObj_isKindOf(other, &MObjNumberType)) return MObj_False;
  switch (KindOf(self)) {
    case kInt: return MObj_send(other, "_isAfterUInt:", (unsigned)((MObjInteger*)self)->value);
    case kInt64: return MObj_send(other, "_isAfterUInt64:", (unsigned long long)((MObjInteger64*)self)->value);
    default: return MObj_send(other, "_isUnsignedAfterDouble:", ((MObjFloat*)self)->value);
  }
}
void* Number_description(MObj self, const char*, va_list*) {
  MObjString* s;
  switch (KindOf(self)) {
    case kInt: s = MObjString_newWithFormat("%d", ((MObjInteger*)self)->value); break;
    case kInt64: s = MObjString_newWithFormat("%lld", (long long)((MObjInteger64*)self)->value); break;
    // Twelve significant digits keep binary rounding out of the text: 0.1 prints as 0.1, and 2.0
    // prints as 2.
    default: s = MObjString_newWithFormat("%.12g", ((MObjFloat*)self)->value); break;
  }
  // The string was created here, so autorelease passes it on without leaving the caller a
  // reference to release.
  return MObj_autorelease((MObj)s);
}
void* Number_hash(MObj self, const char*, va_list*) {
  switch (KindOf(self)) {
    case kInt: return MOBJ_INT_RESULT((uint32_t)((MObjInteger*)self)->value);
    case kInt64: {
      int64_t v = ((MObjInteger64*)self)->value;
      // Equal values of both integer types hash alike.
      if (v >= INT32_MIN && v <= INT32_MAX) return MOBJ_INT_RESULT((uint32_t)(int32_t)v);
      // Folds the high half into the low one so that both count: 4294967296 has a low half of 0
      // and a high half of 1, and hashes to 1.
      return MOBJ_INT_RESULT((uint32_t)(v ^ (v >> 32)));
    }
    default: {
      double d = ((MObjFloat*)self)->value;
      // A whole double in the 32-bit range hashes like the integer it equals: 5.0 gives 5. The
      // range tests must come before the cast, since converting an out-of-range double to int32_t
      // is undefined; NaN fails them as well.
      if (d >= INT32_MIN && d <= INT32_MAX && (double)(int32_t)d == d) return MOBJ_INT_RESULT((uint32_t)(int32_t)d);
      return MOBJ_INT_RESULT(MObj_byteHash(&d, sizeof d));
    }
  }
}
void* Number_isEqual(MObj self, const char*, va_list* args) {
  MObj other = va_arg(*args, MObj);
  if (other == self) return MObj_True;
  if (!MObj_isKindOf(other, &MObjNumberType)) return MObj_False;
  // Neither being less means equal, which also works across types: 5 equals 5.0.
  return MObj_bool(!MObjNumber_isLess(self, other) && !MObjNumber_isLess(other, self));
}
// Answers a new data object, not autoreleased, that starts with a tag byte. The buffer fits the
// longest form, a tag and eight bytes.
void* Number_encode(MObj self, const char*, va_list*) {
  uint8_t out[9];
  switch (KindOf(self)) {
    case kInt: {
      int32_t v = ((MObjInteger*)self)->value;
      if (v == 0 || v == 1) {
        out[0] = (uint8_t)(v == 0 ? MOBJ_SERIAL_TAG_ZERO : MOBJ_SERIAL_TAG_ONE);
        return MObjData_newWithBytes(out, 1);
      }
      // Small values take one byte after the tag, in two's complement: -1 is stored as FF. 300
      // falls through to the five-byte form and is stored as 00 00 01 2C.
      if (v >= -128 && v <= 127) {
        out[0] = MOBJ_SERIAL_TAG_INT8;
        out[1] = (uint8_t)(int8_t)v;
        return MObjData_newWithBytes(out, 2);
      }
      out[0] = MOBJ_SERIAL_TAG_INT32;
      MObjSerializer_putBigEndian(out + 1, (uint32_t)v, 4);
      return MObjData_newWithBytes(out, 5);
    }
    case kInt64: {
      // Takes nine bytes even for a small value; the short forms are for the 32-bit type.
      uint64_t v = (uint64_t)((MObjInteger64*)self)->value;
      out[0] = MOBJ_SERIAL_TAG_INT64;
      MObjSerializer_putBigEndian(out + 1, v, 8);
      return MObjData_newWithBytes(out, 9);
    }
    default: {
      // The double is narrowed to single precision, so about seven significant digits survive
      // encoding.
      float f = (float)((MObjFloat*)self)->value;
      uint32_t bits;
      // Copying the bytes gets the bit pattern without breaking the aliasing rules.
      __builtin_memcpy(&bits, &f, 4);
      out[0] = MOBJ_SERIAL_TAG_FLOAT;
      MObjSerializer_putBigEndian(out + 1, bits, 4);
      return MObjData_newWithBytes(out, 5);
    }
  }
}
// The receiver is ignored and the state argument is not read; the serializer does the decoding.
void* Number_decode(MObj, const char*, va_list* args) {
  auto* data = va_arg(*args, MObjData*);
  auto* serializer = va_arg(*args, MObjSerializer*);
  return MObjSerializer_decodeData(serializer, data);
}

// The underscored entries are the second half of a comparison and expect a raw C value, not an
// object.
const MObjMethodEntry kNumberMethods[] = {{0, "description", Number_description},
                                          {0, "encodeWithSerializer:", Number_encode},
                                          {0, "hash", Number_hash},
                                          {0, "isEqual:", Number_isEqual},
                                          {0, "<", Number_less},
                                          {0, "unsignedIsBefore:", Number_unsignedIsBefore},
                                          {0, "_isAfterInt:", Number_isAfterInt},
                                          {0, "_isAfterUInt:", Number_isAfterUInt},
                                          {0, "_isAfterInt64:", Number_isAfterInt64},
                                          {0, "_isAfterUInt64:", Number_isAfterUInt64},
                                          {0, "_isAfterDouble:", Number_isAfterDouble},
                                          {0, "_isUnsignedAfterDouble:", Number_isUnsignedAfterDouble},
                                          {1, "newWithEncodedData:serializer:state:", Number_decode},
                                          {0, nullptr, nullptr}};

}  // namespace

MOBJ_DEFINE_CLASS(MObjNumberType, "MObjNumber", &MObjBaseType, sizeof(MObjNumber), MOBJ_TYPE_HEAP, nullptr,
                  kNumberMethods);
MOBJ_DEFINE_CLASS(MObjIntegerType, "MObjInteger", &MObjNumberType, sizeof(MObjInteger), MOBJ_TYPE_HEAP, nullptr,
                  nullptr);
MOBJ_DEFINE_CLASS(MObjInteger64Type, "MObjInteger64", &MObjNumberType, sizeof(MObjInteger64), MOBJ_TYPE_HEAP, nullptr,
                  nullptr);
MOBJ_DEFINE_CLASS(MObjFloatType, "MObjFloat", &MObjNumberType, sizeof(MObjFloat), MOBJ_TYPE_HEAP, nullptr, nullptr);
// The Local types derive from the heap types so that type tests and casts hold for both, but lack
// the heap flag because their memory is the caller's.
MOBJ_DEFINE_CLASS(MObjLocalIntegerType, "MObjLocalInteger", &MObjIntegerType, sizeof(MObjInteger), 0, nullptr,
                  nullptr);
MOBJ_DEFINE_CLASS(MObjLocalInteger64Type, "MObjLocalInteger64", &MObjInteger64Type, sizeof(MObjInteger64), 0, nullptr,
                  nullptr);
MOBJ_DEFINE_CLASS(MObjLocalFloatType, "MObjLocalFloat", &MObjFloatType, sizeof(MObjFloat), 0, nullptr, nullptr);

// Null when the object cannot be created, as with the other constructors here.
MObjInteger* MObjInteger_new(int32_t value) {
  auto* n = (MObjInteger*)MObj_create(&MObjIntegerType, 0);
  if (n) n->value = value;
  return n;
}
MObjInteger64* MObjInteger64_new(int64_t value) {
  auto* n = (MObjInteger64*)MObj_create(&MObjInteger64Type, 0);
  if (n) n->value = value;
  return n;
}
MObjFloat* MObjFloat_new(double value) {
  auto* n = (MObjFloat*)MObj_create(&MObjFloatType, 0);
  if (n) n->value = value;
  return n;
}
// The number lives in the caller's memory, which must outlast every use of it.
MObjInteger* MObjLocalInteger_init(MObjInteger* memory, int32_t value) {
  auto* n = (MObjInteger*)MObj_initInPlace(&MObjLocalIntegerType, memory, 1);
  if (n) n->value = value;
  return n;
}
MObjInteger64* MObjLocalInteger64_init(MObjInteger64* memory, int64_t value) {
  auto* n = (MObjInteger64*)MObj_initInPlace(&MObjLocalInteger64Type, memory, 1);
  if (n) n->value = value;
  return n;
}
MObjFloat* MObjLocalFloat_init(MObjFloat* memory, double value) {
  auto* n = (MObjFloat*)MObj_initInPlace(&MObjLocalFloatType, memory, 1);
  if (n) n->value = value;
  return n;
}

int64_t MObjNumber_int64Value(MObj n) {
  if (!MObj_isKindOf(n, &MObjNumberType)) return 0;
  switch (KindOf(n)) {
    case kInt: return ((MObjInteger*)n)->value;
    case kInt64: return ((MObjInteger64*)n)->value;
    // The cast drops the fraction: 2.9 gives 2 and -2.9 gives -2.
    default: return (int64_t)((MObjFloat*)n)->value;
  }
}
double MObjNumber_doubleValue(MObj n) {
  if (!MObj_isKindOf(n, &MObjNumberType)) return 0;
  switch (KindOf(n)) {
    case kInt: return ((MObjInteger*)n)->value;
    // Beyond 53 bits the result may be rounded: 9007199254740993 gives 9007199254740992.
    case kInt64: return (double)((MObjInteger64*)n)->value;
    default: return ((MObjFloat*)n)->value;
  }
}
// Only the MObj_True object counts as yes; another answer is taken as no.
int MObjNumber_isLess(MObj a, MObj b) { return MObj_send(a, "<", b) == MObj_True; }
int MObjNumber_unsignedIsBefore(MObj a, MObj b) { return MObj_send(a, "unsignedIsBefore:", b) == MObj_True; }
