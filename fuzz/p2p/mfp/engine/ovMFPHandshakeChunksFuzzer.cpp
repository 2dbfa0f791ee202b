// The handshake chunks' decoders (0x70, 0x72, 0xF0, 0xF2, 0xFE) on any
// payload: the first byte picks the type. What decodes encodes back to the
// same payload, and the signed parts are the bytes the signer builds.
#include <cstddef>
#include <cstdint>

#include "ChunkRoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  static const uint8_t kTypes[] = {ovMFPChunks::kInitiatorHello, ovMFPChunks::kInitiatorKeying,
                                   ovMFPChunks::kResponderHello, ovMFPChunks::kResponderKeying,
                                   ovMFPChunks::kReservedHandshake};
  if (aSize < 1 || aSize - 1 > 0xFFFF) return 0;
  ovMFPChunks::Chunk chunk = {kTypes[aData[0] % sizeof kTypes], ovMFPChunks::kHandshakeForm, uint16_t(aSize - 1),
                              aData + 1};
  mfpfuzz::ChunkRoundTrip(chunk);
  return 0;
}
