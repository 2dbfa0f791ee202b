// Every chunk type's layout: encoding and decoding round trips, the exact
// bytes of each layout, payloads of every malformed length refused, and
// the acknowledgement chunk's entries with their range bound.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "p2p/mfp/engine/ovMFPAckEntries.h"
#include "p2p/mfp/engine/ovMFPChunks.h"

namespace {

using C = ovMFPChunks;
using Bytes = std::vector<uint8_t>;

// Only borrows the vector's storage, so the vector must outlive the view and must not be resized
// while the view is in use.
C::Bytes View(const Bytes& aBytes) { return {aBytes.data(), aBytes.size()}; }
// A view of length zero becomes an empty vector without its pointer being used, so an empty field
// compares equal to an empty input whatever pointer the decoder left.
Bytes Copy(C::Bytes aBytes) { return aBytes.length ? Bytes(aBytes.data, aBytes.data + aBytes.length) : Bytes(); }
// Consecutive values make a field read from the wrong offset show up in a comparison. They wrap
// after 0xFF: Seq(300, 0x90) passes through 0x00 at index 112.
Bytes Seq(size_t aLength, uint8_t aFirst = 1) {
  Bytes b(aLength);
  for (size_t i = 0; i < aLength; ++i) b[i] = uint8_t(aFirst + i);
  return b;
}
// In the calls below a braced part such as {16} is a vector holding the one byte 16, not sixteen
// zero bytes, so length prefixes can be written inline between the fields.
Bytes Cat(std::initializer_list<Bytes> aParts) {
  Bytes out;
  for (const Bytes& p : aParts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Encodes into a buffer of exactly the expected size (and checks that one
// byte less refuses), then returns the chunk's bytes.
Bytes EncodeExact(size_t aExpected, const std::function<size_t(uint8_t*, size_t)>& aEncode) {
  // The 8 spare bytes hold 0xEE and lie beyond the capacity the encoder is told, so a write past
  // the chunk lands in owned memory and can be detected.
  Bytes out(aExpected + 8, 0xEE);
  // The smallest size passed is 4, a bare chunk header, so the subtraction does not wrap. An
  // encoder reports refusal by returning 0.
  EXPECT_EQ(aEncode(out.data(), aExpected - 1), 0u) << "one byte short must refuse";
  size_t written = aEncode(out.data(), aExpected);
  EXPECT_EQ(written, aExpected);
  // Indexed by the expected size rather than by what was written, so the access stays inside the
  // buffer even when the size check above has failed.
  EXPECT_EQ(out[aExpected], 0xEE) << "nothing written past the chunk";
  out.resize(written);
  return out;
}

// The payload after the header, after checking type, flags and length.
Bytes Payload(const Bytes& aChunk, uint8_t aType, uint8_t aFlags) {
  C::Chunk chunk;
  // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void and
  // this one returns the payload.
  EXPECT_TRUE(C::ReadChunk(aChunk.data(), aChunk.size(), &chunk));
  EXPECT_EQ(chunk.type, aType);
  EXPECT_EQ(chunk.flags, aFlags);
  // The length field counts the payload alone, without the 4 header bytes: a chunk of 20 bytes
  // carries the length 16.
  EXPECT_EQ(size_t(chunk.length) + 4, aChunk.size());
  // Copied out, so the result stays valid when the chunk's buffer goes away.
  return Bytes(chunk.payload, chunk.payload + chunk.length);
}

TEST(MFPChunks, ChunkHeader) {
  Bytes out(8);
  // Header and payload together fill the capacity exactly (4 + 4 = 8). The return value is the
  // header's size, not the chunk's.
  ASSERT_EQ(C::WriteChunkHeader(out.data(), 8, 0x82, 0x80, 4), 4u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0x82, 0x80, 0x00, 0x04}));
  // 4 + 5 = 9 bytes do not fit in 8. The reads below still depend on the header from the first
  // call, so a refused write must leave its length of 4 in place.
  EXPECT_EQ(C::WriteChunkHeader(out.data(), 8, 0x82, 0, 5), 0u) << "payload past the capacity";
  C::Chunk chunk;
  EXPECT_TRUE(C::ReadChunk(out.data(), 8, &chunk));
  // The header announces 4 payload bytes, so 8 are needed and 7 are refused; 3 bytes do not even
  // hold the header.
  EXPECT_FALSE(C::ReadChunk(out.data(), 7, &chunk));
  EXPECT_FALSE(C::ReadChunk(out.data(), 3, &chunk));
  // The largest length the 16-bit field can carry, with no payload behind it.
  Bytes big = {0x02, 0, 0xFF, 0xFF};
  EXPECT_FALSE(C::ReadChunk(big.data(), big.size(), &chunk));
}

TEST(MFPChunks, PingProbeAndPingReply) {
  // An empty message leaves just the 4-byte header, with the caller's flags passed through
  // unchanged.
  Bytes empty = EncodeExact(4, [](uint8_t* o, size_t c) { return C::EncodePing(o, c, C::kPing, 0x80, {}); });
  EXPECT_EQ(empty, (Bytes{0x01, 0x80, 0, 0}));
  Bytes echo = Seq(6);
  Bytes reply = EncodeExact(10, [&](uint8_t* o, size_t c) { return C::EncodePing(o, c, C::kPingReply, 0x05, View(echo)); });
  EXPECT_EQ(Payload(reply, 0x81, 0x05), echo);

  Bytes address = Seq(16, 0x40);
  // The probe keeps a pointer to the address bytes, so the vector has to stay alive until the
  // chunk is encoded.
  C::Probe probe = {1767000000u, 16, address.data()};
  Bytes chunk = EncodeExact(4 + 8 + 16, [&](uint8_t* o, size_t c) { return C::EncodeProbe(o, c, C::kPing, probe); });
  // The encoder takes no flags argument for a probe: it sets 0x66 itself, unlike EncodePing, where
  // the caller chooses them.
  Bytes payload = Payload(chunk, 0x01, 0x66);
  C::Probe decoded;
  ASSERT_TRUE(C::DecodeProbe(payload.data(), payload.size(), &decoded));
  EXPECT_EQ(decoded.seconds, probe.seconds);
  EXPECT_EQ(decoded.addressLength, 16u);
  EXPECT_EQ(Bytes(decoded.address, decoded.address + 16), address);
  // The sender's own byte order: only it reads the fields back.
  uint32_t raw;
  memcpy(&raw, payload.data(), 4);
  EXPECT_EQ(raw, probe.seconds);

  // Shorter than 8 bytes, or an address length past the payload.
  for (size_t cut : {0, 4, 7, 8 + 15}) {
    // The first three cuts end before the two 4-byte fields are complete. The last keeps both
    // fields but only 15 of the 16 address bytes that the length field announces.
    EXPECT_FALSE(C::DecodeProbe(payload.data(), cut, &decoded)) << cut;
  }
  Bytes lying = payload;
  uint32_t huge = 0xFFFFFFF0u;
  // The address length sits at offset 4 and is stored in the machine's own order, so a plain
  // memcpy forges it.
  memcpy(lying.data() + 4, &huge, 4);
  EXPECT_FALSE(C::DecodeProbe(lying.data(), lying.size(), &decoded));
  // The untouched payload still decodes, which pins the refusal above on the forged length alone.
  EXPECT_TRUE(C::DecodeProbe(payload.data(), payload.size(), &decoded));
}

TEST(MFPChunks, Data) {
  struct Case {
    uint8_t flags;
    size_t messageLength;
  } cases[] = {{0x10, 5}, {0x00, 1024}, {0x20, 0}, {0x21, 0}, {0x40, 100}, {0x31, 0}, {0x01, 0}};
  // The lengths include both ends of the permitted range, 0 and 1024. Flags 0x01 with no bytes
  // show that an empty message is also valid.
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.flags));
    Bytes message = Seq(c.messageLength);
    // Values with the top bit set or close to the 32-bit limit would expose sign extension or a
    // field cut too narrow.
    C::Data data = {0x8001, 0x0005, 0xFFFFFFFEu, 0x7FFFFFFFu, View(message)};
    // 16 is the 4-byte chunk header plus the 12 fixed bytes: two 16-bit flow numbers, then two
    // 32-bit sequence fields.
    Bytes chunk = EncodeExact(16 + c.messageLength,
                              [&](uint8_t* o, size_t cap) { return C::EncodeData(o, cap, c.flags, data); });
    Bytes payload = Payload(chunk, 0x02, c.flags);
    // Unlike the probe's fields, these go out most significant byte first: source, destination,
    // sequence, forward.
    EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 12),
              (Bytes{0x80, 0x01, 0x00, 0x05, 0xFF, 0xFF, 0xFF, 0xFE, 0x7F, 0xFF, 0xFF, 0xFF}));
    C::Data decoded;
    // The decoder needs the chunk's flags as well as the payload, because kNoMessage changes which
    // lengths are valid.
    ASSERT_TRUE(C::DecodeData(payload.data(), payload.size(), c.flags, &decoded));
    EXPECT_EQ(decoded.source, 0x8001);
    EXPECT_EQ(decoded.destination, 5);
    EXPECT_EQ(decoded.sequence, 0xFFFFFFFEu);
    EXPECT_EQ(decoded.forward, 0x7FFFFFFFu);
    EXPECT_EQ(Copy(decoded.message), message);
  }
  Bytes payload(12 + 1025, 0);
  C::Data decoded;
  for (size_t length : {0, 4, 11}) EXPECT_FALSE(C::DecodeData(payload.data(), length, 0, &decoded)) << length;
  // 12 + 1024 = 1036 bytes is the longest payload taken; the next line adds one more byte and is
  // refused.
  EXPECT_TRUE(C::DecodeData(payload.data(), 12 + 1024, 0, &decoded));
  EXPECT_FALSE(C::DecodeData(payload.data(), 12 + 1025, 0, &decoded)) << "a message over 1024 bytes";
  EXPECT_FALSE(C::DecodeData(payload.data(), 13, C::kNoMessage, &decoded)) << "bytes after a forward announcement";
  Bytes tooLong(1025);
  C::Data data = {1, 2, 3, 4, View(tooLong)};
  Bytes out(2000);
  // The buffer has 2000 bytes, room enough for 16 + 1025, so the refusal comes from the message
  // limit and not from the capacity.
  EXPECT_EQ(C::EncodeData(out.data(), out.size(), 0, data), 0u);
  Bytes one(1);
  data.message = View(one);
  // The encoder holds to the same rule as the decoder: with kNoMessage even a single message byte
  // is refused.
  EXPECT_EQ(C::EncodeData(out.data(), out.size(), C::kNoMessage, data), 0u);
}

TEST(MFPChunks, AckRequestResetAndClose) {
  C::FlowPair pair = {0x8123, 0x0042};
  // Both types share one layout, two 16-bit flow numbers, so the same encoder and decoder serve
  // them and the type is passed in.
  for (uint8_t type : {C::kAckRequest, C::kReset}) {
    uint8_t flags = type == C::kReset ? 0x80 | 0x01 : 0;
    Bytes chunk = EncodeExact(8, [&](uint8_t* o, size_t c) { return C::EncodeFlowPair(o, c, type, flags, pair); });
    Bytes payload = Payload(chunk, type, flags);
    EXPECT_EQ(payload, (Bytes{0x81, 0x23, 0x00, 0x42}));
    C::FlowPair decoded;
    ASSERT_TRUE(C::DecodeFlowPair(payload.data(), payload.size(), &decoded));
    EXPECT_EQ(decoded.source, pair.source);
    EXPECT_EQ(decoded.destination, pair.destination);
    // The mask keeps the type's own bits and drops 0x80: a reset sent with flags 0x81 yields 1.
    EXPECT_EQ(chunk[1] & C::kTypeFlags, type == C::kReset ? 1 : 0);
  }
  Bytes five(5);
  C::FlowPair decoded;
  // 3 and 5 lie on either side of the single valid length, 4.
  for (size_t length : {0, 3, 5}) EXPECT_FALSE(C::DecodeFlowPair(five.data(), length, &decoded)) << length;

  // The kind travels in the header's flags byte, which is why the chunk is complete with no
  // payload.
  for (uint8_t kind : {C::kCloseRequest, C::kCloseAck}) {
    Bytes chunk = EncodeExact(4, [&](uint8_t* o, size_t c) { return C::EncodeClose(o, c, kind); });
    EXPECT_EQ(chunk, (Bytes{0xCC, kind, 0, 0}));
    uint8_t decodedKind = 0;
    // A null payload is fine when its length is 0. The extra 0x80 bit must be stripped before the
    // kind is reported.
    ASSERT_TRUE(C::DecodeClose(nullptr, 0, uint8_t(0x80 | kind), &decodedKind));
    EXPECT_EQ(decodedKind, kind);
  }
  uint8_t kind;
  EXPECT_FALSE(C::DecodeClose(five.data(), 1, 1, &kind)) << "a close chunk is empty";
  Bytes out(8);
  // 0x10 is not a close kind, so the encoder refuses it even though the buffer has room.
  EXPECT_EQ(C::EncodeClose(out.data(), out.size(), 0x10), 0u);
}

TEST(MFPChunks, LightWeightDatagram) {
  for (size_t length : {0, 4, 1024}) {
    Bytes data = Seq(length);
    C::LightWeight datagram = {0x8000, 0xFFFE, View(data)};
    // 4 header bytes and two 16-bit flow numbers come before the data, which may be empty or up to
    // 1024 bytes long.
    Bytes chunk = EncodeExact(8 + length, [&](uint8_t* o, size_t c) { return C::EncodeLightWeight(o, c, datagram); });
    Bytes payload = Payload(chunk, 0x03, 0);
    C::LightWeight decoded;
    ASSERT_TRUE(C::DecodeLightWeight(payload.data(), payload.size(), &decoded));
    EXPECT_EQ(decoded.source, 0x8000);
    EXPECT_EQ(decoded.destination, 0xFFFE);
    EXPECT_EQ(Copy(decoded.data), data);
  }
  Bytes payload(4 + 1025);
  C::LightWeight decoded;
  // 3 bytes cut the flow numbers short, and 4 + 1025 is one data byte over the limit.
  for (size_t length : {0, 3, 4 + 1025}) EXPECT_FALSE(C::DecodeLightWeight(payload.data(), length, &decoded)) << length;
  Bytes big(1025), out(2000);
  EXPECT_EQ(C::EncodeLightWeight(out.data(), out.size(), {1, 2, View(big)}), 0u);
}

TEST(MFPChunks, InitiatorHello) {
  Bytes nonce = Seq(16, 0x20);
  // The encoder takes the nonce as a bare pointer with no length, so the caller must supply all 16
  // bytes.
  Bytes chunk = EncodeExact(20, [&](uint8_t* o, size_t c) { return C::EncodeInitiatorHello(o, c, nonce.data()); });
  Bytes payload = Payload(chunk, 0x70, 1);
  EXPECT_EQ(payload, nonce);
  C::Bytes decoded;
  ASSERT_TRUE(C::DecodeInitiatorHello(payload.data(), payload.size(), &decoded));
  EXPECT_EQ(Copy(decoded), nonce);
  Bytes seventeen(17);
  // Only exactly 16 bytes are taken; a longer payload is refused rather than trimmed.
  for (size_t length : {0, 15, 17}) EXPECT_FALSE(C::DecodeInitiatorHello(seventeen.data(), length, &decoded)) << length;
}

// Every payload length from 0 to 1100 against the layouts whose size the
// length alone decides: exactly the valid ones are taken.
TEST(MFPChunks, EveryLengthOfFixedLayouts) {
  // 1100 goes beyond the longest valid layout here, 12 + 1024 = 1036. The zeros matter to the
  // probe alone: its address length reads as 0, so any payload of at least 8 bytes is valid and
  // trailing bytes are tolerated.
  Bytes payload(1100, 0);
  struct Layout {
    const char* name;
    std::function<bool(size_t)> decode;
    std::function<bool(size_t)> valid;
  } layouts[] = {
      {"data", [&](size_t n) { C::Data d; return C::DecodeData(payload.data(), n, 0, &d); },
       [](size_t n) { return n >= 12 && n <= 12 + 1024; }},
      {"forward announcement", [&](size_t n) { C::Data d; return C::DecodeData(payload.data(), n, C::kNoMessage, &d); },
       [](size_t n) { return n == 12; }},
      {"acknowledgement request and reset",
       [&](size_t n) { C::FlowPair f; return C::DecodeFlowPair(payload.data(), n, &f); },
       [](size_t n) { return n == 4; }},
      {"session close", [&](size_t n) { uint8_t k; return C::DecodeClose(payload.data(), n, 1, &k); },
       [](size_t n) { return n == 0; }},
      {"light-weight datagram", [&](size_t n) { C::LightWeight l; return C::DecodeLightWeight(payload.data(), n, &l); },
       [](size_t n) { return n >= 4 && n <= 4 + 1024; }},
      {"initiator hello", [&](size_t n) { C::Bytes b; return C::DecodeInitiatorHello(payload.data(), n, &b); },
       [](size_t n) { return n == 16; }},
      {"address probe of an empty address",
       [&](size_t n) { C::Probe p; return C::DecodeProbe(payload.data(), n, &p); }, [](size_t n) { return n >= 8; }},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    // ASSERT stops at the first wrong length, so one mistaken bound does not flood the log with
    // hundreds of failures.
    for (size_t n = 0; n <= payload.size(); ++n) ASSERT_EQ(l.decode(n), l.valid(n)) << "length " << n;
  }
}

// Malformed forms of a length-prefixed layout: each cut short by one byte,
// one byte left over, and each prefix raised by one.
void ExpectRefusedVariants(const Bytes& aPayload, const std::vector<std::pair<size_t, int>>& aPrefixes,
                           const std::function<bool(const uint8_t*, size_t)>& aDecode) {
  // The payload must decode as it stands, otherwise the refusals below would prove nothing. Each
  // prefix is given as its offset and its width in bytes, 1 or 2.
  EXPECT_TRUE(aDecode(aPayload.data(), aPayload.size()));
  for (size_t cut = 0; cut < aPayload.size(); ++cut) EXPECT_FALSE(aDecode(aPayload.data(), cut)) << "cut at " << cut;
  Bytes longer = aPayload;
  longer.push_back(0);
  EXPECT_FALSE(aDecode(longer.data(), longer.size())) << "a byte left over";
  // Raising the last prefix asks for a byte that is not there. Raising an earlier one swallows the
  // first byte of the next prefix, so the refusal also depends on the bytes that follow: in the
  // responder hello, a cookie length of 21 eats the 0x01 and the certificate length becomes
  // 0x2C90, far more than remains.
  for (auto [at, size] : aPrefixes) {
    Bytes lying = aPayload;
    if (size == 1) {
      lying[at] = uint8_t(lying[at] + 1);
    } else {
      // Two-byte prefixes are big-endian, and the sum is formed over both bytes so that a carry
      // reaches the high one.
      uint16_t v = uint16_t((lying[at] << 8 | lying[at + 1]) + 1);
      lying[at] = uint8_t(v >> 8);
      lying[at + 1] = uint8_t(v);
    }
    EXPECT_FALSE(aDecode(lying.data(), lying.size())) << "prefix at " << at;
  }
}

TEST(MFPChunks, ResponderHelloAndReservedForm) {
  Bytes echo = Seq(16), cookie = Seq(20, 0x60), cert = Seq(300, 0x90);
  C::ResponderHello hello = {View(echo), View(cookie), View(cert)};
  // Header, then echo and cookie with one-byte prefixes and the certificate with a two-byte one,
  // since 300 does not fit in a single byte.
  Bytes chunk = EncodeExact(4 + 1 + 16 + 1 + 20 + 2 + 300,
                            [&](uint8_t* o, size_t c) { return C::EncodeResponderHello(o, c, hello); });
  Bytes payload = Payload(chunk, 0xF0, 1);
  // 300 is 0x012C, high byte first.
  EXPECT_EQ(payload, Cat({{16}, echo, {20}, cookie, {0x01, 0x2C}, cert}));
  C::ResponderHello decoded;
  ASSERT_TRUE(C::DecodeResponderHello(payload.data(), payload.size(), &decoded));
  EXPECT_EQ(Copy(decoded.echo), echo);
  EXPECT_EQ(Copy(decoded.cookie), cookie);
  EXPECT_EQ(Copy(decoded.certificate), cert);
  // Offsets of the three prefixes: 0, then 1 + 16 = 17, then 17 + 1 + 20 = 38.
  ExpectRefusedVariants(payload, {{0, 1}, {17, 1}, {38, 2}}, [&](const uint8_t* p, size_t l) {
    return C::DecodeResponderHello(p, l, &decoded);
  });
  // An echo of 15 or 17 bytes is well formed; the handshake judges it.
  Bytes shortEcho = Seq(15);
  hello.echo = View(shortEcho);
  Bytes other(400);
  size_t n = C::EncodeResponderHello(other.data(), other.size(), hello);
  // Fatal on purpose: a refused encoding returns 0, and n - 4 below would wrap to a huge length.
  ASSERT_GT(n, 0u);
  EXPECT_TRUE(C::DecodeResponderHello(other.data() + 4, n - 4, &decoded));
  EXPECT_EQ(decoded.echo.length, 15u);
  // A field too long for its one-byte prefix.
  Bytes long256(256);
  hello.echo = View(long256);
  EXPECT_EQ(C::EncodeResponderHello(other.data(), other.size(), hello), 0u);

  // The second field is empty on purpose, so a prefix of zero in the middle of the layout is
  // covered too.
  Bytes a = Seq(3), b = Seq(0), c = Seq(2), d = Seq(5);
  C::ReservedHandshake form = {View(a), View(b), View(c), View(d)};
  Bytes reserved = EncodeExact(4 + 1 + 3 + 1 + 0 + 2 + 2 + 2 + 5,
                               [&](uint8_t* o, size_t cap) { return C::EncodeReservedHandshake(o, cap, form); });
  Bytes reservedPayload = Payload(reserved, 0xFE, 1);
  C::ReservedHandshake decodedForm;
  ASSERT_TRUE(C::DecodeReservedHandshake(reservedPayload.data(), reservedPayload.size(), &decodedForm));
  EXPECT_EQ(Copy(decodedForm.first), a);
  EXPECT_EQ(Copy(decodedForm.second), b);
  EXPECT_EQ(Copy(decodedForm.third), c);
  EXPECT_EQ(Copy(decodedForm.fourth), d);
  // The empty second field puts two prefixes side by side: its own at 4 and the third field's at
  // 5. The fourth field's prefix follows at 5 + 2 + 2 = 9.
  ExpectRefusedVariants(reservedPayload, {{0, 1}, {4, 1}, {5, 2}, {9, 2}}, [&](const uint8_t* p, size_t l) {
    return C::DecodeReservedHandshake(p, l, &decodedForm);
  });
}

TEST(MFPChunks, InitiatorKeying) {
  Bytes cookie = Seq(20), cert = Seq(40, 0x30), part = Seq(16, 0x70), sig = Seq(20, 0xA0);
  // The last member, the signed part, is left empty: encoding does not need it, and decoding fills
  // it in.
  C::InitiatorKeying keying = {0x01020304u, View(cookie), View(cert), View(part), View(sig), {}};
  // 85 bytes, everything before the signature's length prefix. That prefix is therefore outside
  // what is signed.
  size_t signedSize = 4 + 1 + 20 + 2 + 40 + 2 + 16;
  Bytes chunk = EncodeExact(4 + signedSize + 2 + 20,
                            [&](uint8_t* o, size_t c) { return C::EncodeInitiatorKeying(o, c, keying); });
  Bytes payload = Payload(chunk, 0x72, 1);
  EXPECT_EQ(payload, Cat({{1, 2, 3, 4, 20}, cookie, {0, 40}, cert, {0, 16}, part, {0, 20}, sig}));
  C::InitiatorKeying decoded;
  ASSERT_TRUE(C::DecodeInitiatorKeying(payload.data(), payload.size(), &decoded));
  EXPECT_EQ(decoded.sessionId, 0x01020304u);
  EXPECT_EQ(Copy(decoded.cookie), cookie);
  EXPECT_EQ(Copy(decoded.certificate), cert);
  EXPECT_EQ(Copy(decoded.keyPart), part);
  EXPECT_EQ(Copy(decoded.signature), sig);
  // The signature covers the payload from the session id to the end of the
  // key part; the signer builds the same bytes.
  EXPECT_EQ(Copy(decoded.signedPart), Bytes(payload.begin(), payload.begin() + signedSize));
  Bytes signedPart(signedSize);
  EXPECT_EQ(C::WriteInitiatorSignedPart(signedPart.data(), signedPart.size(), keying), signedSize);
  EXPECT_EQ(signedPart, Copy(decoded.signedPart));
  // One byte short is refused as a whole, so a signer cannot end up with a truncated text.
  EXPECT_EQ(C::WriteInitiatorSignedPart(signedPart.data(), signedSize - 1, keying), 0u);
  // The prefixes sit after the session id (4), the cookie (4 + 1 + 20 = 25), the certificate (25 +
  // 2 + 40 = 67) and the key part (67 + 2 + 16 = 85).
  ExpectRefusedVariants(payload, {{4, 1}, {25, 2}, {67, 2}, {85, 2}}, [&](const uint8_t* p, size_t l) {
    return C::DecodeInitiatorKeying(p, l, &decoded);
  });
}

TEST(MFPChunks, ResponderKeying) {
  // The initiator's part is not put into this chunk; it is needed only for the signed bytes
  // checked further down.
  Bytes part = Seq(16, 0x11), sig = Seq(20, 0xB0), initiatorPart = Seq(16, 0x70);
  C::ResponderKeying keying = {0xA1B2C3D4u, View(part), View(sig), {}};
  Bytes chunk = EncodeExact(4 + 4 + 2 + 16 + 2 + 20,
                            [&](uint8_t* o, size_t c) { return C::EncodeResponderKeying(o, c, keying); });
  Bytes payload = Payload(chunk, 0xF2, 0);
  EXPECT_EQ(payload, Cat({{0xA1, 0xB2, 0xC3, 0xD4, 0, 16}, part, {0, 20}, sig}));
  C::ResponderKeying decoded;
  ASSERT_TRUE(C::DecodeResponderKeying(payload.data(), payload.size(), &decoded));
  EXPECT_EQ(decoded.sessionId, 0xA1B2C3D4u);
  EXPECT_EQ(Copy(decoded.keyPart), part);
  EXPECT_EQ(Copy(decoded.signature), sig);
  // Signed: the payload up to the end of the responder's key part, then the
  // initiator's key part.
  Bytes expected = Cat({Bytes(payload.begin(), payload.begin() + 22), initiatorPart});
  Bytes signedBytes(expected.size());
  // The initiator's key part is appended bare, without a length prefix: 22 + 16 = 38 bytes.
  EXPECT_EQ(C::WriteResponderSignedPart(signedBytes.data(), signedBytes.size(), keying, View(initiatorPart)),
            expected.size());
  EXPECT_EQ(signedBytes, expected);
  // The decoder can give only the first 22 bytes, since the initiator's part is not in the
  // payload. Whoever checks the signature has to append it to get the text that was signed.
  EXPECT_EQ(Copy(decoded.signedPart), Bytes(payload.begin(), payload.begin() + 22));
  ExpectRefusedVariants(payload, {{4, 2}, {22, 2}}, [&](const uint8_t* p, size_t l) {
    return C::DecodeResponderKeying(p, l, &decoded);
  });
}

// ---- acknowledgement entries ----

std::vector<ovMFPAckEntries::Range> Ranges(size_t aCount) {
  std::vector<ovMFPAckEntries::Range> ranges;
  // Ascending ranges with gaps between them: 100 to 104, 110 to 114, 120 to 124 and so on.
  for (size_t i = 0; i < aCount; ++i) ranges.push_back({uint32_t(100 + 10 * i), uint32_t(104 + 10 * i)});
  return ranges;
}

TEST(MFPAckEntries, RoundTripsUpTo51Ranges) {
  // An entry takes 13 bytes plus 8 for each range. With 36 bytes, (36 - 13) / 8 leaves room for 2
  // ranges; with 20, for none. 200 ranges in 1416 bytes stop at the limit of 51, although the
  // space would hold 175.
  struct Case {
    size_t ranges, capacity, written;
  } cases[] = {
      {0, 13, 0},       {1, 21, 1},  {3, 100, 3},        {51, 13 + 51 * 8, 51}, {52, 1000, 51},
      {200, 1416, 51},  {5, 36, 2},  {5, 20, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ranges << " ranges in " << c.capacity);
    auto ranges = Ranges(c.ranges);
    // The range count given here is 0, so the count byte on the wire has to come from the ranges
    // actually written.
    ovMFPAckEntries::Entry entry = {0x8001, 7, 65536, 0xFFFFFFF0u, 0, true};
    Bytes out(c.capacity + 8, 0xEE);
    // A value no case expects, so the encoder must set it even when it writes no range.
    size_t written = 99;
    // Ranges that do not fit are left out instead of making the encoder refuse. The comparison
    // further down shows that the first ones are kept, in order.
    size_t bytes = ovMFPAckEntries::Encode(out.data(), c.capacity, entry, ranges.data(), ranges.size(), &written);
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(bytes, 13 + 8 * c.written);
    EXPECT_EQ(out[bytes], 0xEE);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 13),
              (Bytes{0x80, 0x01, 0x00, 0x07, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xF0, uint8_t(c.written)}));
    ovMFPAckEntries::Reader reader(out.data(), bytes);
    ovMFPAckEntries::Entry decoded;
    ASSERT_TRUE(reader.Next(&decoded));
    EXPECT_TRUE(decoded.rangesFit);
    EXPECT_EQ(decoded.source, 0x8001);
    EXPECT_EQ(decoded.destination, 7);
    EXPECT_EQ(decoded.window, 65536u);
    EXPECT_EQ(decoded.cumulative, 0xFFFFFFF0u);
    ASSERT_EQ(decoded.rangeCount, c.written);
    // RangeAt reads from the entry that Next returned last, so the ranges are checked before the
    // walk moves on.
    for (size_t i = 0; i < c.written; ++i) {
      EXPECT_EQ(reader.RangeAt(i).first, ranges[i].first);
      EXPECT_EQ(reader.RangeAt(i).last, ranges[i].last);
    }
    // The reader was given exactly the bytes written, so a second entry would mean that the first
    // was measured wrongly.
    EXPECT_FALSE(reader.Next(&decoded));
  }
  Bytes out(12);
  size_t written;
  ovMFPAckEntries::Entry entry = {};
  EXPECT_EQ(ovMFPAckEntries::Encode(out.data(), 12, entry, nullptr, 0, &written), 0u) << "13 bytes do not fit";
}

TEST(MFPAckEntries, WalkEndsAtShortOrOverlongEntries) {
  auto ranges = Ranges(2);
  Bytes payload(200);
  ovMFPAckEntries::Entry first = {1, 2, 3, 4, 0, true}, second = {5, 6, 7, 8, 0, true};
  size_t written;
  // The first entry takes 13 + 2 * 8 = 29 bytes, and the second, which has no ranges, is placed
  // directly behind it with 13.
  size_t a = ovMFPAckEntries::Encode(payload.data(), payload.size(), first, ranges.data(), 2, &written);
  size_t b = ovMFPAckEntries::Encode(payload.data() + a, payload.size() - a, second, nullptr, 0, &written);
  // The cuts differ in effect. 12 of the second entry's 13 bytes give no entry at all, while a
  // first entry lacking its last range byte is still returned, with its ranges marked as not
  // fitting.
  struct Case {
    const char* name;
    Bytes payload;
    std::vector<std::pair<uint16_t, bool>> entries;  // source, ranges fit
  } cases[] = {
      {"two entries", Bytes(payload.begin(), payload.begin() + a + b), {{1, true}, {5, true}}},
      {"a trailing entry of 12 bytes", Bytes(payload.begin(), payload.begin() + a + 12), {{1, true}}},
      {"ranges running past the payload", Bytes(payload.begin(), payload.begin() + a - 1), {{1, false}}},
      {"empty", Bytes(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ovMFPAckEntries::Reader reader(c.payload.data(), c.payload.size());
    ovMFPAckEntries::Entry entry;
    std::vector<std::pair<uint16_t, bool>> seen;
    while (reader.Next(&entry)) seen.push_back({entry.source, entry.rangesFit});
    EXPECT_EQ(seen, c.entries);
  }
  // A count above 51 is refused even when the bytes are there.
  Bytes overlong(13 + 52 * 8, 0);
  // The range count is the last byte of the 13-byte head.
  overlong[12] = 52;
  ovMFPAckEntries::Reader reader(overlong.data(), overlong.size());
  ovMFPAckEntries::Entry entry;
  // The entry itself is still returned, so its other fields can be read; callers have to look at
  // rangesFit before they use the ranges.
  ASSERT_TRUE(reader.Next(&entry));
  EXPECT_FALSE(entry.rangesFit);
  EXPECT_EQ(reader.RangeAt(0).first, 0u);
  EXPECT_FALSE(reader.Next(&entry));
}

}  // namespace
