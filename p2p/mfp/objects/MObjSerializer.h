// MObjSerializer: a tagged binary form of runtime values (one tag byte,
// then the payload; integers big-endian), with up to 255 extension
// classes. Decoding reads outside input: every length is checked against
// the bytes there are, and containers nest at most 64 levels deep.
// Threads: a serializer is not locked; use one per thread, or lock it.
// Extension classes are added before it is shared.
#ifndef OV_P2P_MFP_OBJECTS_MOBJSERIALIZER_H_
#define OV_P2P_MFP_OBJECTS_MOBJSERIALIZER_H_

#include "p2p/mfp/objects/MObjBase.h"
#include "p2p/mfp/objects/MObjByTypeDelegator.h"
#include "p2p/mfp/objects/MObjData.h"

extern MObjType MObjSerializerType;

#define MOBJ_SERIAL_TAG_NULL_OBJECT 0
#define MOBJ_SERIAL_TAG_NULL 1
#define MOBJ_SERIAL_TAG_FALSE 2
#define MOBJ_SERIAL_TAG_TRUE 3
#define MOBJ_SERIAL_TAG_ZERO 4
#define MOBJ_SERIAL_TAG_ONE 5
#define MOBJ_SERIAL_TAG_INT8 8
#define MOBJ_SERIAL_TAG_INT32 9
#define MOBJ_SERIAL_TAG_INT64 10
#define MOBJ_SERIAL_TAG_SKIP20 11
#define MOBJ_SERIAL_TAG_FLOAT 12
#define MOBJ_SERIAL_TAG_SKIP8 13
#define MOBJ_SERIAL_TAG_SOCKADDR4 14
#define MOBJ_SERIAL_TAG_SOCKADDR6 15
#define MOBJ_SERIAL_TAG_CONTAINER1 16  // + class code, 1-byte length
#define MOBJ_SERIAL_TAG_CONTAINER2 32  // + class code, 2-byte length
#define MOBJ_SERIAL_TAG_CONTAINER4 64  // + class code, 4-byte length
#define MOBJ_SERIAL_TAG_SKIP_FIRST 240  // 240 + n: n bytes skipped

#define MOBJ_SERIAL_CODE_DATA 0
#define MOBJ_SERIAL_CODE_STRING 1
#define MOBJ_SERIAL_CODE_LIST 2
#define MOBJ_SERIAL_CODE_ARRAY 3
#define MOBJ_SERIAL_CODE_SPARSE_ARRAY 4
#define MOBJ_SERIAL_CODE_DICTIONARY 5
#define MOBJ_SERIAL_CODE_BIT_VECTOR 6
#define MOBJ_SERIAL_CODE_SET 7
#define MOBJ_SERIAL_CODE_EXTENSION 15

#define MOBJ_SERIAL_MAX_DEPTH 64

// What a decode carries down into the classes' decoders.
struct MObjSerializerState {
  int depth;  // containers open around the value being decoded
};

struct MObjSerializer {
  MObjBase base;
  MObjType* extensions[256];  // index 1 to 255
  int extensionCount;
  MObjByTypeDelegator* encoders;
  int encodeDepth;
};

MObjSerializer* MObjSerializer_new(void);
// The next free extension index (1 to 255) for the class, or -1 when the
// table is full or the class is already there. The class's instances then
// encode as an extension container holding the index and what their
// encodeWithSerializer: answers; +newWithEncodedData:serializer:state:
// decodes them.
int MObjSerializer_addExtensionClass(MObjSerializer* serializer, MObjType* type);

// A new data object holding the object's encoding (a null object encodes
// as tag 0), or null when the object cannot be encoded.
MObjData* MObjSerializer_encode(MObjSerializer* serializer, MObj object);
// Decodes one value at *position: 0 with *out set to a new reference (or
// null for tag 0) and *position moved past it; 1 when only skipped bytes
// (tags 11, 13, 240 to 255) were left; -1 for bad input.
int MObjSerializer_decode(MObjSerializer* serializer, const uint8_t* bytes, size_t length, size_t* position,
                          MObj* out);
// The same inside a class decoder: follows the state's depth.
int MObjSerializer_decodeWithState(MObjSerializer* serializer, const uint8_t* bytes, size_t length,
                                   size_t* position, MObjSerializerState* state, MObj* out);
// Decodes the single value a data object holds (new reference) or null.
MObj MObjSerializer_decodeData(MObjSerializer* serializer, MObjData* data);

// Helpers for the classes' encoders: a new data object holding a container
// tag (the shortest length form), the length and the payload.
MObj MObjSerializer_newContainer(int code, const void* payload, size_t length);
void MObjSerializer_putBigEndian(uint8_t* out, uint64_t value, int width);
uint64_t MObjSerializer_getBigEndian(const uint8_t* in, int width);
// Appends the encoding of an element to a payload; 0 or -1.
int MObjSerializer_appendEncoding(MObjSerializer* serializer, MObjData* payload, MObj element);

#endif  // OV_P2P_MFP_OBJECTS_MOBJSERIALIZER_H_
