/*
 * Builds, compares and extends length-counted texts that are either held in a heap buffer or
 * wrapped around the caller's own text. The flags tell the two apart: MOBJ_STRING_OWNS lets the
 * destroy handler free the buffer, and MOBJ_STRING_CONSTANT makes the append functions refuse. The
 * method table gives the object runtime hashing, equality, order and serialising, which work on
 * the bytes and the length rather than on the terminating zero. Constructors set text, length and
 * flags together, and appending swaps in a new buffer so that the three stay in step.
 */
#include "p2p/mfp/objects/MObjString.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "p2p/mfp/objects/MObjAutoreleasePool.h"
#include "p2p/mfp/objects/MObjSerializer.h"

namespace {

void String_destroy(MObj object) {
  auto* s = (MObjString*)object;
  if (s->flags & MOBJ_STRING_OWNS) free(s->text);
}

void* String_description(MObj self, const char*, va_list*) { return self; }
// Hashes the same bytes and length that String_isEqual compares, so equal strings get equal
// hashes.
void* String_hash(MObj self, const char*, va_list*) {
  auto* s = (MObjString*)self;
  return MOBJ_INT_RESULT(MObj_byteHash(s->text, s->length));
}
void* String_isEqual(MObj self, const char*, va_list* args) {
  MObj other = va_arg(*args, MObj);
  if (other == self) return MObj_True;
  if (!MObj_isKindOf(other, &MObjStringType)) return MObj_False;
  auto* a = (MObjString*)self;
  auto* b = (MObjString*)other;
  // The lengths are compared first, so memcmp cannot run past the end of the shorter text.
  return MObj_bool(a->length == b->length && memcmp(a->text, b->text, a->length) == 0);
}
void* String_less(MObj self, const char*, va_list* args) {
  MObj other = va_arg(*args, MObj);
  if (!MObj_isKindOf(other, &MObjStringType)) return MObj_False;
  auto* a = (MObjString*)self;
  auto* b = (MObjString*)other;
  // Compares the common prefix as unsigned bytes, and on a tie the shorter text comes first: for
  // "ab" and "abc", n is 2, c is 0 and 2 < 3 makes "ab" the lesser.
  size_t n = a->length < b->length ? a->length : b->length;
  int c = memcmp(a->text, b->text, n);
  return MObj_bool(c < 0 || (c == 0 && a->length < b->length));
}
void* String_encode(MObj self, const char*, va_list*) {
  auto* s = (MObjString*)self;
  return MObjSerializer_newContainer(MOBJ_SERIAL_CODE_STRING, s->text, s->length);
}
void* String_decode(MObj, const char*, va_list* args) {
  auto* data = va_arg(*args, MObjData*);
  return MObjString_newWithBytes((const char*)MObjData_bytes(data), MObjData_length(data));
}

const MObjMethodEntry kStringMethods[] = {{0, "description", String_description},
                                          {0, "encodeWithSerializer:", String_encode},
                                          {0, "hash", String_hash},
                                          {0, "isEqual:", String_isEqual},
                                          {0, "<", String_less},
                                          {1, "newWithEncodedData:serializer:state:", String_decode},
                                          {0, nullptr, nullptr}};

}  // namespace

MOBJ_DEFINE_CLASS(MObjStringType, "MObjString", &MObjBaseType, sizeof(MObjString), MOBJ_TYPE_HEAP, String_destroy,
                  kStringMethods);
MOBJ_DEFINE_CLASS(MObjLocalStringType, "MObjLocalString", &MObjStringType, sizeof(MObjLocalString), 0, nullptr,
                  nullptr);

MObjString* MObjString_newWithBytes(const char* bytes, size_t length) {
  auto* s = (MObjString*)MObj_create(&MObjStringType, 0);
  if (!s) return nullptr;
  // One byte more than the length, for the terminating zero; the bytes themselves may contain
  // zeros, since the length is stored separately.
  s->text = (char*)malloc(length + 1);
  if (!s->text) {
    free(s);
    return nullptr;
  }
  if (length) memcpy(s->text, bytes, length);
  s->text[length] = 0;
  s->length = length;
  s->flags = MOBJ_STRING_OWNS;
  return s;
}

MObjString* MObjString_newWithText(const char* text) {
  if (!text) text = "";
  return MObjString_newWithBytes(text, strlen(text));
}

MObjString* MObjString_newWithFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = nullptr;
  // vasprintf allocates the buffer with malloc, so the string can take it over without a copy and
  // free it later. After a negative result the pointer has no defined value and is not freed.
  int n = vasprintf(&text, format, args);
  va_end(args);
  if (n < 0) return nullptr;
  auto* s = (MObjString*)MObj_create(&MObjStringType, 0);
  if (!s) {
    free(text);
    return nullptr;
  }
  s->text = text;
  s->length = (size_t)n;
  s->flags = MOBJ_STRING_OWNS;
  return s;
}

MObjString* MObjString_newWrapping(const char* text) {
  auto* s = (MObjString*)MObj_create(&MObjStringType, 0);
  if (!s) return nullptr;
  // Without MOBJ_STRING_OWNS the destroy handler leaves this text alone, which also makes the
  // literal "" usable for null.
  s->text = (char*)(text ? text : "");
  s->length = strlen(s->text);
  s->flags = MOBJ_STRING_CONSTANT;
  return s;
}

MObjString* MObjString_autoreleasedWithText(const char* text) {
  return (MObjString*)MObj_autorelease((MObj)MObjString_newWithText(text));
}

MObjString* MObjLocalString_init(MObjLocalString* memory, const char* text) {
  auto* s = (MObjString*)MObj_initInPlace(&MObjLocalStringType, memory, 1);
  if (!s) return nullptr;
  s->text = (char*)(text ? text : "");
  s->length = strlen(s->text);
  s->flags = MOBJ_STRING_CONSTANT;
  return s;
}

const char* MObjString_text(const MObjString* string) { return string ? string->text : nullptr; }
size_t MObjString_length(const MObjString* string) { return string ? string->length : 0; }

// Builds the joined text completely before freeing the old buffer. A failed malloc therefore
// leaves the string as it was, and bytes may point into the string's own text, as when a string is
// appended to itself. Adding "cd" to "ab" allocates 2 + 2 + 1 = 5 bytes.
int MObjString_appendBytes(MObjString* s, const char* bytes, size_t length) {
  if (!s || (s->flags & MOBJ_STRING_CONSTANT)) return -1;
  if (!length) return 0;
  char* text = (char*)malloc(s->length + length + 1);
  if (!text) return -1;
  memcpy(text, s->text, s->length);
  memcpy(text + s->length, bytes, length);
  text[s->length + length] = 0;
  if (s->flags & MOBJ_STRING_OWNS) free(s->text);
  s->text = text;
  s->length += length;
  s->flags |= MOBJ_STRING_OWNS;
  return 0;
}

int MObjString_appendText(MObjString* s, const char* text) {
  if (!text) return -1;
  return MObjString_appendBytes(s, text, strlen(text));
}

int MObjString_appendString(MObjString* s, const MObjString* other) {
  if (!other) return -1;
  return MObjString_appendBytes(s, other->text, other->length);
}
