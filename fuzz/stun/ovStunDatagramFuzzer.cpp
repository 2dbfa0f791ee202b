// A datagram as the discovery reads it: header first, then the whole
// message. Whatever decodes encodes again (plain types) into exactly its
// encoded length and decodes to the same attribute length. The codec is
// plain objects: no platform needed.
#include <cstddef>
#include <cstdint>

#include "stun/protocol/ovStunMsg.h"
#include "stun/protocol/ovStunOutBuffer.h"
#include "stun/protocol/ovStunRawMsg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize > 0xFFFF + 20) return 0;
  ovStunRawMsg raw;
  raw.CopyIn(aData, uint32_t(aSize));
  ovStunMsg msg;
  if (!msg.DecodeHeader(raw)) return 0;
  if (!msg.Decode(raw, false)) return 0;
  msg.SetPlainTypes(true);
  ovStunOutBuffer out(msg.EncodedLength());
  if (!msg.Encode(out) || out.Length() != msg.EncodedLength()) __builtin_trap();
  ovStunRawMsg again;
  again.CopyIn(out.Data(), out.Length());
  ovStunMsg back;
  if (!back.Decode(again, true) || back.Length() != msg.Length() || back.GetKind() != msg.GetKind()) __builtin_trap();
  return 0;
}
