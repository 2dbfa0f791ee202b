// The serializer's decoder on any bytes, value after value: each step
// fails or moves forward, every value decoded encodes again, and that
// encoding decodes to a value that encodes to the same bytes, up to the
// order of a set's members or a dictionary's keys: both follow their
// hashes, and an array's hash is its address.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "p2p/mfp/objects/MObjAutoreleasePool.h"
#include "p2p/mfp/objects/MObjData.h"
#include "p2p/mfp/objects/MObjSerializer.h"

namespace {

// The encoder's output with every set's members and every dictionary's
// pairs in byte order; false on bytes the encoder cannot have written.
bool Canonical(const uint8_t* bytes, size_t length, size_t* position, std::string* out) {
  // Nested calls get the enclosing container's end as length, so an inner value cannot run past
  // its parent, and a dictionary key without a value fails here.
  if (*position >= length) return false;
  size_t start = *position;
  uint8_t tag = bytes[*position];
  size_t fixed = 0;
  switch (tag) {
    case MOBJ_SERIAL_TAG_NULL_OBJECT:
    case MOBJ_SERIAL_TAG_NULL:
    case MOBJ_SERIAL_TAG_FALSE:
    case MOBJ_SERIAL_TAG_TRUE:
    case MOBJ_SERIAL_TAG_ZERO:
    case MOBJ_SERIAL_TAG_ONE: fixed = 1; break;
    case MOBJ_SERIAL_TAG_INT8: fixed = 2; break;
    case MOBJ_SERIAL_TAG_INT32:
    case MOBJ_SERIAL_TAG_FLOAT: fixed = 5; break;
    case MOBJ_SERIAL_TAG_INT64: fixed = 9; break;
    case MOBJ_SERIAL_TAG_SOCKADDR4: fixed = 7; break;
    case MOBJ_SERIAL_TAG_SOCKADDR6: fixed = 19; break;
    default: break;
  }
  // The tag and its payload hold nothing that can be reordered, so they are copied as they stand.
  if (fixed) {
    if (length - start < fixed) return false;
    out->append((const char*)bytes + start, fixed);
    *position = start + fixed;
    return true;
  }
  // The high four bits of the tag give the width of the length field, the low four the kind of
  // container.
  int kind = tag & ~15;
  int width = kind == MOBJ_SERIAL_TAG_CONTAINER1 ? 1
              : kind == MOBJ_SERIAL_TAG_CONTAINER2 ? 2
              : kind == MOBJ_SERIAL_TAG_CONTAINER4 ? 4
                                                   : 0;
  if (!width || length - start < 1 + (size_t)width) return false;
  uint64_t n = MObjSerializer_getBigEndian(bytes + start + 1, width);
  size_t begin = start + 1 + (size_t)width;
  // Comparing with what remains, not adding first, keeps a huge n from wrapping. With a one-byte
  // width and n = 3, begin is start + 2 and end is start + 5.
  if (length - begin < n) return false;
  size_t end = begin + (size_t)n;
  // The header stays valid because sorting moves parts about but never changes their total size.
  out->append((const char*)bytes + start, begin - start);
  *position = end;
  int code = tag & 15;
  size_t p = begin;
  std::vector<std::string> parts;
  switch (code) {
    case MOBJ_SERIAL_CODE_LIST:
    case MOBJ_SERIAL_CODE_ARRAY:
      while (p < end)
        if (!Canonical(bytes, end, &p, out)) return false;
      return true;
    case MOBJ_SERIAL_CODE_SPARSE_ARRAY: {
      // The body's first byte is the width of every index that follows. Even at width 0 the loop
      // advances, since each value takes at least its tag.
      if (p == end) return false;
      size_t indexWidth = bytes[p];
      out->push_back((char)bytes[p++]);
      while (p < end) {
        if (end - p < indexWidth) return false;
        out->append((const char*)bytes + p, indexWidth);
        p += indexWidth;
        if (!Canonical(bytes, end, &p, out)) return false;
      }
      return true;
    }
    case MOBJ_SERIAL_CODE_SET:
    case MOBJ_SERIAL_CODE_DICTIONARY:
      while (p < end) {
        // A key and its value share one part, so sorting cannot separate them. Nested containers
        // are already in canonical order when the parts are compared.
        std::string part;
        if (!Canonical(bytes, end, &p, &part)) return false;
        if (code == MOBJ_SERIAL_CODE_DICTIONARY && !Canonical(bytes, end, &p, &part)) return false;
        parts.push_back(std::move(part));
      }
      std::sort(parts.begin(), parts.end());
      for (const std::string& part : parts) *out += part;
      return true;
    default:
      // Other codes have their body copied unparsed, so any difference in it still counts.
      out->append((const char*)bytes + begin, (size_t)n);
      return true;
  }
}

std::string CanonicalOf(MObjData* data) {
  std::string out;
  size_t position = 0;
  // Bytes left over after the one value are as wrong as a malformed one.
  if (!Canonical(MObjData_bytes(data), MObjData_length(data), &position, &out) ||
      position != MObjData_length(data))
    __builtin_trap();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  // Made before the serializer and released after it, so a pool exists during every call below.
  MObjAutoreleasePool* pool = MObjAutoreleasePool_new();
  MObjSerializer* serializer = MObjSerializer_new();
  size_t position = 0;
  while (position < aSize) {
    size_t before = position;
    MObj value = nullptr;
    int r = MObjSerializer_decode(serializer, aData, aSize, &position, &value);
    if (r < 0) break;
    // Checked before the r == 1 exit, so that result too must have moved forward within the input.
    if (position <= before || position > aSize) __builtin_trap();
    if (r == 1) break;
    MObjData* first = MObjSerializer_encode(serializer, value);
    if (!first) __builtin_trap();
    MObj again = MObjSerializer_decodeData(serializer, first);
    // A null result is accepted only where the first value was null as well.
    if (value && !again) __builtin_trap();
    MObjData* second = MObjSerializer_encode(serializer, again);
    // The null test comes first because CanonicalOf reads through its argument.
    if (!second || CanonicalOf(first) != CanonicalOf(second)) __builtin_trap();
    MObj_release((MObj)second);
    MObj_release(again);
    MObj_release((MObj)first);
    MObj_release(value);
  }
  MObj_release((MObj)serializer);
  MObj_release((MObj)pool);
  return 0;
}
