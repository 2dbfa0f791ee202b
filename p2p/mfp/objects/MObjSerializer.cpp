/*
 * Turns objects into tagged bytes and back. Encoding picks a handler by the object's type;
 * container classes then call back in for each element and wrap the joined bytes with a tag and a
 * length. Decoding reads one tag at a time and hands a container's payload to its class, which
 * calls back in with the same state. Nesting is limited both ways, by a counter in the serializer
 * for encoding and by one in the state for decoding. Extension classes travel as a number only, so
 * both sides must register them in the same order.
 */
#include "p2p/mfp/objects/MObjSerializer.h"

#include <arpa/inet.h>
#include <string.h>

#include "p2p/mfp/objects/MObjArray.h"
#include "p2p/mfp/objects/MObjBitVector.h"
#include "p2p/mfp/objects/MObjHTDict.h"
#include "p2p/mfp/objects/MObjList.h"
#include "p2p/mfp/objects/MObjNumber.h"
#include "p2p/mfp/objects/MObjSLDict.h"
#include "p2p/mfp/objects/MObjSet.h"
#include "p2p/mfp/objects/MObjSockaddr.h"
#include "p2p/mfp/objects/MObjSparseArray.h"
#include "p2p/mfp/objects/MObjString.h"

namespace {

// Extension types were stored without a retain, so only the encoder table is given back.
void Serializer_destroy(MObj object) { MObj_release((MObj)((MObjSerializer*)object)->encoders); }

// Encoders: handler(object, serializer, unused) answers a new data object.
void* EncodeByMessage(MObj object, void* serializer, void*) {
  return MObj_send(object, "encodeWithSerializer:", (MObjSerializer*)serializer);
}
void* EncodeSingleton(MObj object, void*, void*) {
  uint8_t tag = object == MObj_True ? MOBJ_SERIAL_TAG_TRUE
                : object == MObj_False ? MOBJ_SERIAL_TAG_FALSE
                                       : MOBJ_SERIAL_TAG_NULL;
  return MObjData_newWithBytes(&tag, 1);
}
// Writes the registration number as one byte, then the object's own encoding, inside an extension
// container.
void* EncodeExtension(MObj object, void* context, void*) {
  auto* s = (MObjSerializer*)context;
  int index = 0;
  // The search does not stop at a match, so the last registered class that fits wins. With a base
  // class at 1 and its subclass at 2, a subclass object gets 2 and a base object 1; registered the
  // other way round, both would get the base's number.
  for (int i = 1; i <= s->extensionCount; ++i) {
    if (MObj_isKindOf(object, s->extensions[i])) index = i;
  }
  if (!index) return nullptr;
  auto* own = (MObjData*)MObj_send(object, "encodeWithSerializer:", s);
  if (!own) return nullptr;
  MObjData* payload = MObjData_new();
  uint8_t first = (uint8_t)index;
  MObj out = nullptr;
  if (payload && MObjData_appendBytes(payload, &first, 1) == 0 && MObjData_appendData(payload, own) == 0) {
    out = MObjSerializer_newContainer(MOBJ_SERIAL_CODE_EXTENSION, MObjData_bytes(payload), MObjData_length(payload));
  }
  MObj_release((MObj)payload);
  MObj_release((MObj)own);
  return out;
}

// Dictionary containers are decoded as MObjSLDict, whichever dictionary class was encoded. An
// unknown code gives null, which makes the decoding fail.
MObjType* ClassForCode(int code) {
  switch (code) {
    case MOBJ_SERIAL_CODE_DATA: return &MObjDataType;
    case MOBJ_SERIAL_CODE_STRING: return &MObjStringType;
    case MOBJ_SERIAL_CODE_LIST: return &MObjListType;
    case MOBJ_SERIAL_CODE_ARRAY: return &MObjArrayType;
    case MOBJ_SERIAL_CODE_SPARSE_ARRAY: return &MObjSparseArrayType;
    case MOBJ_SERIAL_CODE_DICTIONARY: return &MObjSLDictType;
    case MOBJ_SERIAL_CODE_BIT_VECTOR: return &MObjBitVectorType;
    case MOBJ_SERIAL_CODE_SET: return &MObjSetType;
    default: return nullptr;
  }
}

// Subtracting avoids the overflow that position + n could have with a huge length field. With
// length 10 and position 8, two more bytes fit and three do not.
bool Need(size_t length, size_t position, size_t n) { return position <= length && length - position >= n; }

int DecodeOne(MObjSerializer* s, const uint8_t* bytes, size_t length, size_t* position, MObjSerializerState* state,
              MObj* out, bool* skipped) {
  *skipped = false;
  *out = nullptr;
  // Work is done on a copy, so on failure the caller's position still points at the tag that could
  // not be read.
  size_t p = *position;
  if (!Need(length, p, 1)) return -1;
  uint8_t tag = bytes[p++];
  MObj result = nullptr;
  if (tag >= MOBJ_SERIAL_TAG_SKIP_FIRST) {
    // The tag itself says how many bytes to pass over; the first tag of this range is a filler of
    // a single byte.
    size_t n = tag - MOBJ_SERIAL_TAG_SKIP_FIRST;
    if (!Need(length, p, n)) return -1;
    *position = p + n;
    *skipped = true;
    return 0;
  }
  if (tag >= MOBJ_SERIAL_TAG_CONTAINER1 && tag < 128) {
    // The upper bits of the tag give the width of the length field and the low four bits the
    // container code.
    int width = tag >= MOBJ_SERIAL_TAG_CONTAINER4 ? 4 : tag >= MOBJ_SERIAL_TAG_CONTAINER2 ? 2 : 1;
    int code = tag & 15;
    // The range test above also lets through tags that lie between the three container groups;
    // these are refused here.
    if ((tag & ~15) != MOBJ_SERIAL_TAG_CONTAINER1 && (tag & ~15) != MOBJ_SERIAL_TAG_CONTAINER2 &&
        (tag & ~15) != MOBJ_SERIAL_TAG_CONTAINER4)
      return -1;
    if (!Need(length, p, (size_t)width)) return -1;
    uint64_t n = MObjSerializer_getBigEndian(bytes + p, width);
    p += (size_t)width;
    if (!Need(length, p, n)) return -1;
    // Each nested container adds one to the depth, so deeply nested input fails here instead of
    // exhausting the stack.
    if (state->depth >= MOBJ_SERIAL_MAX_DEPTH) return -1;
    MObjData* payload = MObjData_newWrapping(bytes + p, (size_t)n);
    if (!payload) return -1;
    ++state->depth;
    if (code == MOBJ_SERIAL_CODE_EXTENSION) {
      // An empty payload has no number and counts as 0, which is never registered. A matching type
      // thus implies at least one byte, and n - 1 cannot wrap below.
      int index = n ? bytes[p] : 0;
      MObjType* type = index && index <= s->extensionCount ? s->extensions[index] : nullptr;
      if (type) {
        MObjData* own = MObjData_newWrapping(bytes + p + 1, (size_t)n - 1);
        result = own ? (MObj)MObj_send((MObj)type, "newWithEncodedData:serializer:state:", own, s, state) : nullptr;
        MObj_release((MObj)own);
      } else {
        // An extension not registered here is kept with its number byte, so that it can be encoded
        // again unchanged.
        result = (MObj)MObjSerializerUnmatchedExtensionData_new(bytes + p, (size_t)n);
      }
    } else if (MObjType* type = ClassForCode(code)) {
      result = (MObj)MObj_send((MObj)type, "newWithEncodedData:serializer:state:", payload, s, state);
    }
    // No path leaves between the increment and this line, so the depth is also restored when the
    // class fails.
    --state->depth;
    MObj_release((MObj)payload);
    if (!result) return -1;
    *position = p + (size_t)n;
    *out = result;
    return 0;
  }
  switch (tag) {
    case MOBJ_SERIAL_TAG_NULL_OBJECT: break;
    case MOBJ_SERIAL_TAG_NULL: result = MObj_Null; break;
    case MOBJ_SERIAL_TAG_FALSE: result = MObj_False; break;
    case MOBJ_SERIAL_TAG_TRUE: result = MObj_True; break;
    case MOBJ_SERIAL_TAG_ZERO: result = (MObj)MObjInteger_new(0); break;
    case MOBJ_SERIAL_TAG_ONE: result = (MObj)MObjInteger_new(1); break;
    case MOBJ_SERIAL_TAG_INT8:
      if (!Need(length, p, 1)) return -1;
      // The cast to a signed byte keeps the sign: 0xFE becomes -2, not 254.
      result = (MObj)MObjInteger_new((int8_t)bytes[p]);
      p += 1;
      break;
    case MOBJ_SERIAL_TAG_INT32:
      if (!Need(length, p, 4)) return -1;
      result = (MObj)MObjInteger_new((int32_t)(uint32_t)MObjSerializer_getBigEndian(bytes + p, 4));
      p += 4;
      break;
    case MOBJ_SERIAL_TAG_INT64:
      if (!Need(length, p, 8)) return -1;
      result = (MObj)MObjInteger64_new((int64_t)MObjSerializer_getBigEndian(bytes + p, 8));
      p += 8;
      break;
    case MOBJ_SERIAL_TAG_SKIP20:
    case MOBJ_SERIAL_TAG_SKIP8: {
      size_t n = tag == MOBJ_SERIAL_TAG_SKIP20 ? 20 : 8;
      if (!Need(length, p, n)) return -1;
      *position = p + n;
      *skipped = true;
      return 0;
    }
    case MOBJ_SERIAL_TAG_FLOAT: {
      if (!Need(length, p, 4)) return -1;
      uint32_t bits = (uint32_t)MObjSerializer_getBigEndian(bytes + p, 4);
      float f;
      // Copies the bit pattern instead of converting the number: 3F 80 00 00 becomes 1.0.
      memcpy(&f, &bits, 4);
      result = (MObj)MObjFloat_new(f);
      p += 4;
      break;
    }
    case MOBJ_SERIAL_TAG_SOCKADDR4: {
      if (!Need(length, p, 6)) return -1;
      sockaddr_in in = {};
      in.sin_family = AF_INET;
      // Address and port are already in network order, as the socket structure wants them, so they
      // are copied without swapping.
      memcpy(&in.sin_addr, bytes + p, 4);
      memcpy(&in.sin_port, bytes + p + 4, 2);
      result = (MObj)MObjSockaddr_new((const sockaddr*)&in, sizeof in);
      p += 6;
      break;
    }
    case MOBJ_SERIAL_TAG_SOCKADDR6: {
      if (!Need(length, p, 18)) return -1;
      sockaddr_in6 in6 = {};
      in6.sin6_family = AF_INET6;
      memcpy(&in6.sin6_addr, bytes + p, 16);
      memcpy(&in6.sin6_port, bytes + p + 16, 2);
      result = (MObj)MObjSockaddr_new((const sockaddr*)&in6, sizeof in6);
      p += 18;
      break;
    }
    default: return -1;
  }
  // Above the tag for true, a null result means that an object could not be created. The tag for a
  // null object must not be numbered higher, because its null is a valid result.
  if (tag > MOBJ_SERIAL_TAG_TRUE && !result) return -1;
  *position = p;
  *out = result;
  return 0;
}

const MObjMethodEntry kSerializerMethods[] = {{0, nullptr, nullptr}};

}  // namespace

MOBJ_DEFINE_CLASS(MObjSerializerType, "MObjSerializer", &MObjBaseType, sizeof(MObjSerializer), MOBJ_TYPE_HEAP,
                  Serializer_destroy, kSerializerMethods);

MObjSerializer* MObjSerializer_new(void) {
  auto* s = (MObjSerializer*)MObj_create(&MObjSerializerType, 0);
  if (!s) return nullptr;
  s->encoders = MObjByTypeDelegator_new(nullptr);
  if (!s->encoders) {
    MObj_release((MObj)s);
    return nullptr;
  }
  MObjType* byMessage[] = {&MObjIntegerType, &MObjInteger64Type, &MObjFloatType,  &MObjSockaddrType,
                           &MObjDataType,    &MObjStringType,    &MObjListType,   &MObjArrayType,
                           &MObjSparseArrayType, &MObjSLDictType, &MObjHTDictType, &MObjBitVectorType, &MObjSetType};
  for (MObjType* type : byMessage) MObjByTypeDelegator_set(s->encoders, type, EncodeByMessage);
  MObjByTypeDelegator_set(s->encoders, &MObjNullType, EncodeSingleton);
  MObjByTypeDelegator_set(s->encoders, &MObjBooleanType, EncodeSingleton);
  return s;
}

// Answers the number of the class, counted from 1 so that 0 can mean none; 255 is the limit
// because the number is sent as one byte. Registering a class twice fails.
int MObjSerializer_addExtensionClass(MObjSerializer* s, MObjType* type) {
  if (!s || !type || s->extensionCount >= 255) return -1;
  for (int i = 1; i <= s->extensionCount; ++i) {
    if (s->extensions[i] == type) return -1;
  }
  s->extensions[++s->extensionCount] = type;
  if (MObjByTypeDelegator_set(s->encoders, type, EncodeExtension) != 0) {
    // Lowering the count is enough to undo the registration, as slots above it are not read.
    --s->extensionCount;
    return -1;
  }
  return s->extensionCount;
}

MObjData* MObjSerializer_encode(MObjSerializer* s, MObj object) {
  if (!s) return nullptr;
  if (!object) {
    uint8_t tag = MOBJ_SERIAL_TAG_NULL_OBJECT;
    return MObjData_newWithBytes(&tag, 1);
  }
  // A container holding itself would never end.
  if (s->encodeDepth >= MOBJ_SERIAL_MAX_DEPTH) return nullptr;
  ++s->encodeDepth;
  MObjByTypeHandler handler = MObjByTypeDelegator_handlerFor(s->encoders, object);
  // Unmatched extension data is encoded by its own class, as it came.
  if (MObj_isKindOf(object, &MObjSerializerUnmatchedExtensionDataType)) handler = EncodeByMessage;
  auto* out = handler ? (MObjData*)handler(object, s, nullptr) : nullptr;
  --s->encodeDepth;
  return out;
}

// After a failure the payload may still hold earlier elements, so the caller has to discard it.
int MObjSerializer_appendEncoding(MObjSerializer* s, MObjData* payload, MObj element) {
  MObjData* encoded = MObjSerializer_encode(s, element);
  if (!encoded) return -1;
  int r = MObjData_appendData(payload, encoded);
  MObj_release((MObj)encoded);
  return r;
}

// Answers 0 with an object, which may be null, -1 on failure, and 1 when nothing but filler was
// left. Classes decoding their elements must pass on the state they were given, or the depth count
// would start again at each level.
int MObjSerializer_decodeWithState(MObjSerializer* s, const uint8_t* bytes, size_t length, size_t* position,
                                   MObjSerializerState* state, MObj* out) {
  if (!out) return -1;
  *out = nullptr;
  if (!s || !position || !state || (!bytes && length)) return -1;
  for (;;) {
    bool skipped = false;
    if (DecodeOne(s, bytes, length, position, state, out, &skipped) != 0) return -1;
    if (!skipped) return 0;
    // The end of the input counts as 1 only after filler; input that is empty from the start fails
    // in DecodeOne.
    if (*position >= length) return 1;
  }
}

int MObjSerializer_decode(MObjSerializer* s, const uint8_t* bytes, size_t length, size_t* position, MObj* out) {
  MObjSerializerState state = {0};
  return MObjSerializer_decodeWithState(s, bytes, length, position, &state, out);
}

// Reads the first object and ignores any bytes after it. Null can mean a failure, filler alone or
// an encoded null object.
MObj MObjSerializer_decodeData(MObjSerializer* s, MObjData* data) {
  size_t position = 0;
  MObj out = nullptr;
  if (MObjSerializer_decode(s, MObjData_bytes(data), MObjData_length(data), &position, &out) != 0) return nullptr;
  return out;
}

// Uses the shortest length field that fits: 255 bytes need a head of 2, 256 a head of 3 with the
// length 01 00, and 65536 a head of 5. The code must be below 16, as it is added into the low four
// bits of the tag.
MObj MObjSerializer_newContainer(int code, const void* payload, size_t length) {
  uint8_t head[5];
  size_t n;
  if (length < 256) {
    head[0] = (uint8_t)(MOBJ_SERIAL_TAG_CONTAINER1 + code);
    head[1] = (uint8_t)length;
    n = 2;
  } else if (length <= 65535) {
    head[0] = (uint8_t)(MOBJ_SERIAL_TAG_CONTAINER2 + code);
    MObjSerializer_putBigEndian(head + 1, length, 2);
    n = 3;
  } else if (length <= 0xFFFFFFFFu) {
    head[0] = (uint8_t)(MOBJ_SERIAL_TAG_CONTAINER4 + code);
    MObjSerializer_putBigEndian(head + 1, length, 4);
    n = 5;
  } else {
    return nullptr;
  }
  MObjData* out = MObjData_newWithBytes(head, n);
  if (out && MObjData_appendBytes(out, payload, length) != 0) {
    MObj_release((MObj)out);
    return nullptr;
  }
  return (MObj)out;
}

// Fills from the last byte backwards: 300 in two bytes puts 2C at the end and then 01 before it.
// Bits beyond the width are dropped.
void MObjSerializer_putBigEndian(uint8_t* out, uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = (uint8_t)value;
    value >>= 8;
  }
}

// Each byte shifts the earlier ones up by eight bits, so 01 2C gives 1 * 256 + 44 = 300. The width
// may be at most 8.
uint64_t MObjSerializer_getBigEndian(const uint8_t* in, int width) {
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) value = value << 8 | in[i];
  return value;
}
