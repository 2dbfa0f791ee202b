// The receive path on any plain body: sealed through the test callback's
// identity cipher, opened again (tag, checksum), the header's role bits
// checked, and the chunks walked by rules A and B with handlers that
// decode every chunk and encode it again. The first input byte picks the
// session: bit 0 the anonymous one, bits 2 and 3 its own role.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ChunkRoundTrip.h"
#include "ovMFPTestCallback.h"
#include "p2p/mfp/engine/ovMFPChunkDispatch.h"
#include "p2p/mfp/engine/ovMFPPacket.h"

namespace {

int Decode(const ovMFPChunkSource& aSource, const ovMFPChunks::Chunk& aChunk) {
  mfpfuzz::ChunkRoundTrip(aChunk);
  ++*static_cast<int*>(aSource.context);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize < 1) return 0;
  static ovMFPTestCallback callback("fuzz");
  static MFP_session_key_h key = [] {
    MFP_defaultSessionKey_params p = {};
    ovMFPTestCallback::Dispatch(MFP_selector_defaultSessionKey, &p, callback.Context());
    return p.outSessionKey;
  }();
  bool anonymous = aData[0] & 1;
  uint16_t ownRole = anonymous ? 0 : uint16_t(aData[0] & 0x0C);
  size_t capacity = ovMFPPacket::kHeaderSize + (anonymous ? ovMFPPacket::kAnonymousCapacity : ovMFPPacket::kSessionCapacity);
  size_t length = aSize - 1;
  if (length < ovMFPPacket::kHeaderSize || length > capacity) return 0;

  std::vector<uint8_t> body(capacity);
  memcpy(body.data(), aData + 1, length);
  std::vector<uint8_t> datagram(ovMFPPacket::kTagSize + ovMFPPacket::kMaxCipher);
  uint32_t sessionId = anonymous ? 0 : 0x5EED0001u;
  int sealed = ovMFPPacket::Seal(callback.Function(), callback.Context(), key, sessionId, body.data(), length, capacity,
                                 datagram.data(), datagram.size());
  if (sealed < 0) __builtin_trap();
  uint32_t id = 0;
  if (!ovMFPPacket::SessionIdOf(datagram.data(), size_t(sealed), &id) || id != sessionId) __builtin_trap();

  std::vector<uint8_t> opened(ovMFPPacket::kReceiveBuffer);
  int bodyLength = ovMFPPacket::Open(callback.Function(), callback.Context(), key, datagram.data(), size_t(sealed),
                                     opened.data(), opened.size());
  if (bodyLength < int(length) || memcmp(opened.data() + 2, aData + 3, length - 2)) __builtin_trap();
  ovMFPPacket::Header header;
  if (!ovMFPPacket::ReadHeader(opened.data(), size_t(bodyLength), &header)) __builtin_trap();
  if (ovMFPPacket::CarriesOwnRole(header.flags, ownRole)) return 0;

  ovMFPChunkHandlers handlers;
  auto* slots = reinterpret_cast<ovMFPChunkHandler*>(&handlers);
  for (size_t i = 0; i < sizeof handlers / sizeof *slots; ++i) slots[i] = &Decode;
  int handled = 0;
  ovMFPChunkSource source = {&handled, nullptr, 0};
  ovMFPChunkDispatch::Result result =
      ovMFPChunkDispatch::Walk(handlers, source, opened.data(), size_t(bodyLength), anonymous);
  // A complete walk handled at most one chunk per 4 bytes.
  if (result == ovMFPChunkDispatch::kComplete && size_t(handled) * 4 > size_t(bodyLength)) __builtin_trap();
  return 0;
}
