// The entries of an acknowledgement chunk's payload: the walk ends, never
// hands out more than 51 ranges, and every entry whose ranges fit encodes
// back to the same bytes.
#include <cstddef>
#include <cstdint>

#include "ChunkRoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize > 0xFFFF) return 0;
  mfpfuzz::AckRoundTrip(aData, aSize);
  return 0;
}
