/*
 * Holds a run of bytes and grows, compares, prints and serialises it. The constructors differ in
 * who owns the buffer and whether it may be reallocated, which they record in the flags; the
 * destructor and MObjData_setLength act on those flags. Appending goes through MObjData_setLength,
 * so the growth rules sit in one place. Unmatched extension data reuses all of this and changes
 * only its container code and the class it decodes to.
 */
#include "p2p/mfp/objects/MObjData.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "p2p/mfp/objects/MObjAutoreleasePool.h"
#include "p2p/mfp/objects/MObjSerializer.h"
#include "p2p/mfp/objects/MObjString.h"

namespace {

void Data_destroy(MObj object) {
  auto* d = (MObjData*)object;
  // Wrapped bytes and the buffer of an MObjDataAuto belong to the caller and carry no owning flag,
  // so they are left alone.
  if (d->flags & MOBJ_DATA_OWNS) free(d->bytes);
}

void* Data_description(MObj self, const char*, va_list*) {
  auto* d = (MObjData*)self;
  MObjString* s = MObjString_newWithFormat("<%s: %p length=%u hash=%u", self->isa->name, (void*)self,
                                           (unsigned)d->length, MObj_byteHash(d->bytes, d->length));
  if (!s) return nullptr;
  // Longer data shows only its length and hash, which keeps log lines short: 64 bytes are dumped,
  // 65 are not.
  if (d->length <= 64) {
    MObjString_appendText(s, " bytes=<");
    char hex[4];
    for (size_t i = 0; i < d->length; ++i) {
      // Bytes are parted by one space and groups of eight by two, so the wider gap comes before
      // index 8, 16 and so on.
      if (i) MObjString_appendText(s, i % 8 == 0 ? "  " : " ");
      snprintf(hex, sizeof hex, "%2.2X", d->bytes[i]);
      MObjString_appendText(s, hex);
    }
    MObjString_appendText(s, ">");
  }
  MObjString_appendText(s, ">");
  return MObj_autorelease((MObj)s);
}
void* Data_hash(MObj self, const char*, va_list*) {
  auto* d = (MObjData*)self;
  return MOBJ_INT_RESULT(MObj_byteHash(d->bytes, d->length));
}
void* Data_isEqual(MObj self, const char*, va_list* args) {
  MObj other = va_arg(*args, MObj);
  if (other == self) return MObj_True;
  // The test is against the base class, so the subclasses compare by content too: an MObjDataAuto
  // equals an MObjData with the same bytes.
  if (!MObj_isKindOf(other, &MObjDataType)) return MObj_False;
  auto* a = (MObjData*)self;
  auto* b = (MObjData*)other;
  // Two empty objects are equal whatever their pointers; memcmp is skipped for them because bytes
  // may be null.
  return MObj_bool(a->length == b->length && (!a->length || memcmp(a->bytes, b->bytes, a->length) == 0));
}
void* Data_encode(MObj self, const char*, va_list*) {
  auto* d = (MObjData*)self;
  return MObjSerializer_newContainer(MOBJ_SERIAL_CODE_DATA, d->bytes, d->length);
}
void* Data_decode(MObj, const char*, va_list* args) {
  auto* data = va_arg(*args, MObjData*);
  return MObjData_newWithBytes(MObjData_bytes(data), MObjData_length(data));
}
// Unmatched extension data goes out as it came: an extension container
// around the bytes (index byte included).
void* Unmatched_encode(MObj self, const char*, va_list*) {
  auto* d = (MObjData*)self;
  return MObjSerializer_newContainer(MOBJ_SERIAL_CODE_EXTENSION, d->bytes, d->length);
}
void* Unmatched_decode(MObj, const char*, va_list* args) {
  auto* data = va_arg(*args, MObjData*);
  return MObjSerializerUnmatchedExtensionData_new(MObjData_bytes(data), MObjData_length(data));
}

const MObjMethodEntry kDataMethods[] = {{0, "description", Data_description},
                                        {0, "encodeWithSerializer:", Data_encode},
                                        {0, "hash", Data_hash},
                                        {0, "isEqual:", Data_isEqual},
                                        {1, "newWithEncodedData:serializer:state:", Data_decode},
                                        {0, nullptr, nullptr}};
const MObjMethodEntry kUnmatchedMethods[] = {{0, "encodeWithSerializer:", Unmatched_encode},
                                             {1, "newWithEncodedData:serializer:state:", Unmatched_decode},
                                             {0, nullptr, nullptr}};

}  // namespace

MOBJ_DEFINE_CLASS(MObjDataType, "MObjData", &MObjBaseType, sizeof(MObjData), MOBJ_TYPE_HEAP, Data_destroy,
                  kDataMethods);
// No MOBJ_TYPE_HEAP here: instances are set up in memory the caller supplies.
MOBJ_DEFINE_CLASS(MObjDataAutoType, "MObjDataAuto", &MObjDataType, sizeof(MObjDataAuto), 0, nullptr, nullptr);
MOBJ_DEFINE_CLASS(MObjSerializerUnmatchedExtensionDataType, "MObjSerializerUnmatchedExtensionData", &MObjDataType,
                  sizeof(MObjData), MOBJ_TYPE_HEAP, nullptr, kUnmatchedMethods);

MObjData* MObjData_new(void) {
  auto* d = (MObjData*)MObj_create(&MObjDataType, 0);
  if (d) d->flags = MOBJ_DATA_OWNS;
  return d;
}

MObjData* MObjData_newWithBytes(const void* bytes, size_t length) {
  MObjData* d = MObjData_new();
  // A length of 0 succeeds with nothing copied, even from a null pointer; null bytes with a length
  // above 0 fail and the half-made object is released.
  if (d && MObjData_appendBytes(d, bytes, length) != 0) {
    MObj_release((MObj)d);
    return nullptr;
  }
  return d;
}

MObjData* MObjData_newWrapping(const void* bytes, size_t length) {
  auto* d = (MObjData*)MObj_create(&MObjDataType, 0);
  if (!d) return nullptr;
  d->flags = MOBJ_DATA_WRAPPED;
  d->bytes = (uint8_t*)bytes;
  // Capacity equals length, so anything appended to freshly wrapped bytes exceeds it and is
  // refused.
  d->length = d->capacity = length;
  return d;
}

MObjData* MObjData_newFixed(size_t capacity) {
  MObjData* d = MObjData_new();
  if (!d) return nullptr;
  // At least one byte is allocated, so a null result means failure and not a capacity of 0. The
  // recorded capacity stays 0, and such an object accepts no bytes.
  d->bytes = (uint8_t*)calloc(1, capacity ? capacity : 1);
  if (!d->bytes) {
    MObj_release((MObj)d);
    return nullptr;
  }
  d->capacity = capacity;
  // Added to the owning flag, not put in its place: the buffer is still freed on destruction.
  d->flags |= MOBJ_DATA_FIXED;
  return d;
}

MObjData* MObjDataAuto_init(MObjDataAuto* memory, void* buffer, size_t capacity) {
  auto* d = (MObjData*)MObj_initInPlace(&MObjDataAutoType, memory, 1);
  if (!d) return nullptr;
  d->bytes = (uint8_t*)buffer;
  d->capacity = capacity;
  // Fixed but not owned: growth stops at the caller's capacity and the buffer is not freed here.
  d->flags = MOBJ_DATA_FIXED;
  return d;
}

MObjData* MObjSerializerUnmatchedExtensionData_new(const void* bytes, size_t length) {
  auto* d = (MObjData*)MObj_create(&MObjSerializerUnmatchedExtensionDataType, 0);
  if (!d) return nullptr;
  d->flags = MOBJ_DATA_OWNS;
  if (MObjData_appendBytes(d, bytes, length) != 0) {
    MObj_release((MObj)d);
    return nullptr;
  }
  return d;
}

const uint8_t* MObjData_bytes(const MObjData* data) { return data ? data->bytes : nullptr; }
size_t MObjData_length(const MObjData* data) { return data ? data->length : 0; }

int MObjData_setLength(MObjData* d, size_t length) {
  if (!d) return -1;
  // Shrinking keeps the buffer and capacity, so growing back later needs no allocation.
  if (length <= d->length) {
    d->length = length;
    return 0;
  }
  if (length > d->capacity) {
    if (d->flags & (MOBJ_DATA_FIXED | MOBJ_DATA_WRAPPED)) return -1;
    // The result goes to a local first: when realloc fails, the old buffer is still valid and
    // still held by the object.
    auto* bytes = (uint8_t*)realloc(d->bytes, length);
    if (!bytes) return -1;
    d->bytes = bytes;
    d->capacity = length;
  }
  // Clears bytes left over from an earlier, longer content as well as fresh memory: from 10 down
  // to 4 and up to 6, bytes 4 and 5 read as 0.
  memset(d->bytes + d->length, 0, length - d->length);
  d->length = length;
  return 0;
}

int MObjData_appendBytes(MObjData* d, const void* bytes, size_t length) {
  if (!d) return -1;
  if (!length) return 0;
  if (!bytes) return -1;
  // The old length is saved because MObjData_setLength overwrites it, and the copy must start
  // there.
  size_t old = d->length;
  if (MObjData_setLength(d, old + length) != 0) return -1;
  memcpy(d->bytes + old, bytes, length);
  return 0;
}

int MObjData_appendData(MObjData* d, const MObjData* other) {
  if (!other) return -1;
  return MObjData_appendBytes(d, other->bytes, other->length);
}
