// MObjData: bytes, their length and capacity. Made by copying, or by
// wrapping the caller's bytes (which then outlive it). A data object of
// fixed capacity (MObjDataAuto in caller memory, or one made with a fixed
// capacity) refuses to grow past it.
// Threads: not locked; its users lock it.
#ifndef OV_P2P_MFP_OBJECTS_MOBJDATA_H_
#define OV_P2P_MFP_OBJECTS_MOBJDATA_H_

#include "p2p/mfp/objects/MObjBase.h"

extern MObjType MObjDataType;
extern MObjType MObjDataAutoType;
extern MObjType MObjSerializerUnmatchedExtensionDataType;

#define MOBJ_DATA_OWNS 1u
#define MOBJ_DATA_WRAPPED 2u
#define MOBJ_DATA_FIXED 4u

struct MObjData {
  MObjBase base;
  uint32_t flags;
  uint8_t* bytes;
  size_t length;
  size_t capacity;
};
struct MObjDataAuto {
  MObjData data;
};

MObjData* MObjData_new(void);
MObjData* MObjData_newWithBytes(const void* bytes, size_t length);
MObjData* MObjData_newWrapping(const void* bytes, size_t length);
// Holds at most capacity bytes, ever.
MObjData* MObjData_newFixed(size_t capacity);
// In caller memory over a caller buffer of the given capacity.
MObjData* MObjDataAuto_init(MObjDataAuto* memory, void* buffer, size_t capacity);
MObjData* MObjSerializerUnmatchedExtensionData_new(const void* bytes, size_t length);

const uint8_t* MObjData_bytes(const MObjData* data);
size_t MObjData_length(const MObjData* data);
// Grow by exactly the appended bytes; 0, or -1 past a fixed capacity, for
// wrapped bytes, or when memory runs out.
int MObjData_appendBytes(MObjData* data, const void* bytes, size_t length);
int MObjData_appendData(MObjData* data, const MObjData* other);
// Sets the length; new bytes are zeroed. 0 or -1 as above.
int MObjData_setLength(MObjData* data, size_t length);

#endif  // OV_P2P_MFP_OBJECTS_MOBJDATA_H_
