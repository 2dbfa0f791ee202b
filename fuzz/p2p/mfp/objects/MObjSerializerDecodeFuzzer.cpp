// The serializer's decoder on any bytes, value after value: each step
// fails or moves forward, every value decoded encodes again, and that
// encoding decodes to a value that encodes to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "p2p/mfp/objects/MObjAutoreleasePool.h"
#include "p2p/mfp/objects/MObjData.h"
#include "p2p/mfp/objects/MObjSerializer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  MObjAutoreleasePool* pool = MObjAutoreleasePool_new();
  MObjSerializer* serializer = MObjSerializer_new();
  size_t position = 0;
  while (position < aSize) {
    size_t before = position;
    MObj value = nullptr;
    int r = MObjSerializer_decode(serializer, aData, aSize, &position, &value);
    if (r < 0) break;
    if (position <= before || position > aSize) __builtin_trap();
    if (r == 1) break;
    MObjData* first = MObjSerializer_encode(serializer, value);
    if (!first) __builtin_trap();
    MObj again = MObjSerializer_decodeData(serializer, first);
    if (value && !again) __builtin_trap();
    MObjData* second = MObjSerializer_encode(serializer, again);
    if (!second || MObjData_length(first) != MObjData_length(second) ||
        memcmp(MObjData_bytes(first), MObjData_bytes(second), MObjData_length(first)) != 0)
      __builtin_trap();
    MObj_release((MObj)second);
    MObj_release(again);
    MObj_release((MObj)first);
    MObj_release(value);
  }
  MObj_release((MObj)serializer);
  MObj_release((MObj)pool);
  return 0;
}
