// MObjString: a text kept with a terminating zero and its length.
// Threads: strings are not locked; a string shared between threads is
// only read, or its users lock it.
#ifndef OV_P2P_MFP_OBJECTS_MOBJSTRING_H_
#define OV_P2P_MFP_OBJECTS_MOBJSTRING_H_

#include "p2p/mfp/objects/MObjBase.h"

extern MObjType MObjStringType;
extern MObjType MObjLocalStringType;

#define MOBJ_STRING_OWNS 1u      // the string frees its buffer
#define MOBJ_STRING_CONSTANT 4u  // appending fails

struct MObjString {
  MObjBase base;
  uint32_t flags;
  char* text;
  size_t length;  // without the terminating zero
};
// Lives in caller memory and wraps a constant text; retain and release
// leave it alone.
struct MObjLocalString {
  MObjString string;
};

MObjString* MObjString_newWithText(const char* text);
MObjString* MObjString_newWithBytes(const char* bytes, size_t length);
MObjString* MObjString_newWithFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Wraps a constant text without copying it; the text outlives the string.
MObjString* MObjString_newWrapping(const char* text);
// An autoreleased copy of the text.
MObjString* MObjString_autoreleasedWithText(const char* text);
MObjString* MObjLocalString_init(MObjLocalString* memory, const char* text);

const char* MObjString_text(const MObjString* string);
size_t MObjString_length(const MObjString* string);
// 0, or -1 for a constant string or when memory runs out.
int MObjString_appendText(MObjString* string, const char* text);
int MObjString_appendBytes(MObjString* string, const char* bytes, size_t length);
int MObjString_appendString(MObjString* string, const MObjString* other);

#endif  // OV_P2P_MFP_OBJECTS_MOBJSTRING_H_
