// Shared by the MFP fuzz targets: decodes one chunk by its type and, when
// the decoder takes it, encodes the decoded fields again; the payload must
// come back byte for byte (a decoder that accepts something its encoder
// would write differently reads fields from the wrong place).
#ifndef OV_FUZZ_P2P_MFP_ENGINE_CHUNKROUNDTRIP_H_
#define OV_FUZZ_P2P_MFP_ENGINE_CHUNKROUNDTRIP_H_

#include <cstring>
#include <vector>

#include "p2p/mfp/engine/ovMFPAckEntries.h"
#include "p2p/mfp/engine/ovMFPChunks.h"

namespace mfpfuzz {

// aWritten counts the chunk header too, so it must equal kHeaderSize plus the payload length.
// Testing that first keeps the comparison within what was written. Only payload bytes are
// compared, so a difference in the written type or flags goes unnoticed here.
inline void Same(const std::vector<uint8_t>& aOut, size_t aWritten, const ovMFPChunks::Chunk& aChunk) {
  if (aWritten != ovMFPChunks::kHeaderSize + aChunk.length) __builtin_trap();
  if (aChunk.length && memcmp(aOut.data() + ovMFPChunks::kHeaderSize, aChunk.payload, aChunk.length))
    __builtin_trap();
}

// Encodes entry by entry and compares each with its own stretch of the payload. at is the sum of
// the encoded sizes so far: if the first entry takes 20 bytes, the second is compared from offset
// 20.
inline void AckRoundTrip(const uint8_t* aPayload, size_t aLength) {
  ovMFPAckEntries::Reader reader(aPayload, aLength);
  ovMFPAckEntries::Entry entry;
  size_t at = 0;
  std::vector<uint8_t> out(ovMFPAckEntries::kEntryFields + ovMFPAckEntries::kMaxRanges * ovMFPAckEntries::kRangeSize);
  while (reader.Next(&entry)) {
    // An entry whose ranges run past the payload cannot be rebuilt, so the check ends there
    // without counting it as a failure.
    if (!entry.rangesFit) return;
    if (entry.rangeCount > ovMFPAckEntries::kMaxRanges) __builtin_trap();
    std::vector<ovMFPAckEntries::Range> ranges;
    for (size_t i = 0; i < entry.rangeCount; ++i) ranges.push_back(reader.RangeAt(i));
    size_t written = 0;
    size_t bytes = ovMFPAckEntries::Encode(out.data(), out.size(), entry, ranges.data(), ranges.size(), &written);
    // The bounds test stands before memcmp so that an encoding longer than the remaining payload
    // traps instead of reading past its end.
    if (written != entry.rangeCount || at + bytes > aLength || memcmp(out.data(), aPayload + at, bytes))
      __builtin_trap();
    at += bytes;
  }
}

inline void ChunkRoundTrip(const ovMFPChunks::Chunk& aChunk) {
  using C = ovMFPChunks;
  // Chunk lengths are 16 bits wide, so header plus 0xFFFF holds the largest chunk and no encoder
  // fails for lack of room.
  std::vector<uint8_t> out(C::kHeaderSize + 0xFFFF);
  const uint8_t* p = aChunk.payload;
  size_t n = aChunk.length;
  switch (aChunk.type) {
    case C::kPing:
    case C::kPingReply: {
      C::Probe probe;
      // Bytes after the address would be lost in encoding, so only exact payloads are compared:
      // with addressLength 4, n must be 12, and a 13-byte payload is decoded but not compared.
      if ((aChunk.flags & C::kTypeFlags) == C::kProbe && C::DecodeProbe(p, n, &probe) && n == 8 + probe.addressLength)
        Same(out, C::EncodeProbe(out.data(), out.size(), aChunk.type, probe), aChunk);
      break;
    }
    case C::kData: {
      C::Data data;
      if (C::DecodeData(p, n, aChunk.flags, &data)) Same(out, C::EncodeData(out.data(), out.size(), aChunk.flags, data), aChunk);
      break;
    }
    case C::kAck:
      // Has no whole-chunk encoding to compare; the entries are checked one at a time instead.
      AckRoundTrip(p, n);
      break;
    case C::kAckRequest:
    case C::kReset: {
      C::FlowPair pair;
      if (C::DecodeFlowPair(p, n, &pair))
        Same(out, C::EncodeFlowPair(out.data(), out.size(), aChunk.type, aChunk.flags, pair), aChunk);
      break;
    }
    case C::kClose: {
      uint8_t kind;
      if (C::DecodeClose(p, n, aChunk.flags, &kind)) Same(out, C::EncodeClose(out.data(), out.size(), kind), aChunk);
      break;
    }
    case C::kLightWeight: {
      C::LightWeight datagram;
      if (C::DecodeLightWeight(p, n, &datagram))
        Same(out, C::EncodeLightWeight(out.data(), out.size(), datagram), aChunk);
      break;
    }
    case C::kInitiatorHello: {
      C::Bytes nonce;
      // The encoder receives the nonce without its length, so a decoder that accepted another size
      // than the encoder writes would trap in Same.
      if (C::DecodeInitiatorHello(p, n, &nonce))
        Same(out, C::EncodeInitiatorHello(out.data(), out.size(), nonce.data), aChunk);
      break;
    }
    case C::kResponderHello: {
      C::ResponderHello hello;
      if (C::DecodeResponderHello(p, n, &hello))
        Same(out, C::EncodeResponderHello(out.data(), out.size(), hello), aChunk);
      break;
    }
    case C::kReservedHandshake: {
      C::ReservedHandshake form;
      if (C::DecodeReservedHandshake(p, n, &form))
        Same(out, C::EncodeReservedHandshake(out.data(), out.size(), form), aChunk);
      break;
    }
    case C::kInitiatorKeying: {
      C::InitiatorKeying keying;
      if (!C::DecodeInitiatorKeying(p, n, &keying)) break;
      Same(out, C::EncodeInitiatorKeying(out.data(), out.size(), keying), aChunk);
      std::vector<uint8_t> signedPart(n);
      // Rebuilds from the decoded fields the bytes a signer would sign; they must equal the span
      // the decoder marked, or signer and verifier would work on different bytes. The span lies
      // inside the payload, so n bytes are enough.
      size_t s = C::WriteInitiatorSignedPart(signedPart.data(), signedPart.size(), keying);
      if (s != keying.signedPart.length || memcmp(signedPart.data(), keying.signedPart.data, s)) __builtin_trap();
      break;
    }
    case C::kResponderKeying: {
      C::ResponderKeying keying;
      if (!C::DecodeResponderKeying(p, n, &keying)) break;
      Same(out, C::EncodeResponderKeying(out.data(), out.size(), keying), aChunk);
      std::vector<uint8_t> signedPart(n);
      // The last argument is passed empty, and the result must then match the marked span of the
      // payload exactly.
      size_t s = C::WriteResponderSignedPart(signedPart.data(), signedPart.size(), keying, {nullptr, 0});
      if (s != keying.signedPart.length || memcmp(signedPart.data(), keying.signedPart.data, s)) __builtin_trap();
      break;
    }
    default:
      break;
  }
}

}  // namespace mfpfuzz

#endif  // OV_FUZZ_P2P_MFP_ENGINE_CHUNKROUNDTRIP_H_
