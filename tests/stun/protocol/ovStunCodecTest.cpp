// STUN messages against hand-written datagrams: the own type bit, slots,
// lengths claimed and available, unknown and ignorable attributes, padding
// and the values the writer derives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ovModuleTestSupport.h"
#include "stun/protocol/ovStunAttrib.h"
#include "stun/protocol/ovStunAttribTypeRegistry.h"
#include "stun/protocol/ovStunMsg.h"
#include "stun/protocol/ovStunOutBuffer.h"
#include "stun/protocol/ovStunRawMsg.h"

// Most tests build a datagram with the byte helpers, decode it and inspect the slots, or build a
// message from attributes and compare its encoding with bytes made by the same helpers. The
// helpers never call the codec's writer, so an error there cannot cancel itself out in a
// comparison. Messages written with the own bit are refused by the reader, so each round trip
// first switches the message to plain types. Several refusals are told apart by the module log,
// which is read from a mark taken before the call.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kTid[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                          0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};

// Descriptors come from the one shared registry, so repeated lookups of a code can be compared by
// pointer.
const ovStunAttribDesc* Desc(uint16_t aCode) { return ovStunAttribTypeRegistry::Get().Lookup(aCode); }

// Header for aType with aLength attribute bytes and kTid.
Bytes Header(uint16_t aType, uint16_t aLength) {
  // Both fields are big-endian: type 0x0101 with length 12 gives 01 01 00 0c, followed by the 16
  // bytes of kTid.
  Bytes b = {uint8_t(aType >> 8), uint8_t(aType), uint8_t(aLength >> 8), uint8_t(aLength)};
  b.insert(b.end(), kTid, kTid + 16);
  return b;
}

// The length is the exact size of the value and no padding is added, so callers can make values of
// odd or wrong length.
Bytes Attr(uint16_t aCode, const Bytes& aValue) {
  Bytes b = {uint8_t(aCode >> 8), uint8_t(aCode), uint8_t(aValue.size() >> 8), uint8_t(aValue.size())};
  b.insert(b.end(), aValue.begin(), aValue.end());
  return b;
}

// aClaimExtra raises only the length in the header, not the bytes sent, which makes a message that
// claims more than it holds.
Bytes Message(uint16_t aType, const std::vector<Bytes>& aAttrs, uint16_t aClaimExtra = 0) {
  Bytes body;
  for (const auto& a : aAttrs) body.insert(body.end(), a.begin(), a.end());
  Bytes m = Header(aType, uint16_t(body.size() + aClaimExtra));
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

const Bytes kMapped = {0, 1, 0x8c, 0xa0, 192, 0, 2, 7};   // 192.0.2.7:36000
const Bytes kChanged = {0, 1, 0x0d, 0x97, 198, 51, 100, 2};  // 198.51.100.2:3479

// Copies the bytes into a fresh raw message each time, so no read position carries over between
// calls.
bool DecodeBytes(ovStunMsg& aMsg, const Bytes& aBytes) {
  ovStunRawMsg raw;
  raw.CopyIn(aBytes.data(), uint32_t(aBytes.size()));
  return aMsg.Decode(raw, true);
}

Bytes EncodeMsg(ovStunMsg& aMsg) {
  // The buffer has exactly the announced length, so an EncodedLength that is too small shows up as
  // a failed Encode.
  ovStunOutBuffer out(aMsg.EncodedLength());
  EXPECT_TRUE(aMsg.Encode(out));
  return Bytes(out.Data(), out.Data() + out.Length());
}

std::string LogAfter(size_t aMark) {
  return ovtest::ModuleEnvironment::Runtime().LogSince(aMark);
}
// Take the mark before the call under test; text logged earlier is then left out of LogAfter.
size_t LogMark() { return ovtest::ModuleEnvironment::Runtime().LogText().size(); }

ovStunAddressAttrib* AddressIn(const ovStunMsg& aMsg, uint32_t aSlot) {
  // Unchecked cast: the slot must hold an address attribute. An empty slot gives null, which the
  // caller has to test before use.
  return static_cast<ovStunAddressAttrib*>(aMsg.GetSlot(aSlot));
}

TEST(StunCodecTest, OwnBindingRequestIsWrittenWithBitAndRefusedOnRead) {
  ovStunMsg request;
  request.SetKind(ovStunMsg::eBindingRequest);
  request.SetTransactionId(kTid);
  nsRefPtr<ovStunAttrib> change = ovStunMsg::CreateAttrib(Desc(eChangeRequest));
  // Written big-endian as 60 00 00 06, the four value bytes expected below.
  static_cast<ovStunFlagsAttrib*>(change.get())->SetValue(0x60000006);
  ASSERT_TRUE(request.AddAttrib(change));
  Bytes wire = EncodeMsg(request);
  // 0x4001 is the plain request type 0x0001 with the own bit 0x4000 set.
  EXPECT_EQ(wire, Message(0x4001, {Attr(eChangeRequest, {0x60, 0, 0, 6})}));

  size_t mark = LogMark();
  ovStunMsg back;
  // The reader does not strip the own bit, so the message just written is refused at its header.
  EXPECT_FALSE(DecodeBytes(back, wire));
  EXPECT_NE(LogAfter(mark).find("Unable to read message header"), std::string::npos);

  // Plain types for servers that refuse the bit; that form reads back.
  request.SetPlainTypes(true);
  wire = EncodeMsg(request);
  EXPECT_EQ(wire[0], 0x00);
  EXPECT_EQ(wire[1], 0x01);
  // The same object that failed to decode above is used again, so a failed header must not spoil a
  // later decode.
  ASSERT_TRUE(DecodeBytes(back, wire));
  EXPECT_EQ(back.GetKind(), ovStunMsg::eBindingRequest);
  EXPECT_EQ(static_cast<ovStunFlagsAttrib*>(back.GetAttrib(Desc(eChangeRequest)))->Value(), 0x60000006u);
}

// Each row is a bare 20-byte header. 0x4101 is a valid response type plus the own bit and is
// refused like the unassigned 0x0003 and 0x0000.
TEST(StunCodecTest, MessageTypesReadOnlyPlain) {
  const struct {
    uint16_t type;
    ovStunMsg::Kind kind;
  } cases[] = {
      {0x0001, ovStunMsg::eBindingRequest},       {0x0101, ovStunMsg::eBindingResponse},
      {0x0111, ovStunMsg::eBindingErrorResponse}, {0x0002, ovStunMsg::eSharedSecretRequest},
      {0x0102, ovStunMsg::eSharedSecretResponse}, {0x0112, ovStunMsg::eSharedSecretErrorResponse},
      {0x4101, ovStunMsg::eNoKind},               {0x0003, ovStunMsg::eNoKind},
      {0x0000, ovStunMsg::eNoKind},
  };
  for (const auto& c : cases) {
    ovStunMsg msg;
    EXPECT_EQ(DecodeBytes(msg, Header(c.type, 0)), c.kind != ovStunMsg::eNoKind) << std::hex << c.type;
    if (c.kind != ovStunMsg::eNoKind) {
      EXPECT_EQ(msg.GetKind(), c.kind);
      // TypeOfKind without the plain flag gives the type with the bit, for example 0x4101 for the
      // row 0x0101.
      EXPECT_EQ(ovStunMsg::TypeOfKind(c.kind, false), c.type | 0x4000);
    }
  }
}

TEST(StunCodecTest, BindingResponseFillsSlots) {
  ovStunMsg msg;
  ASSERT_TRUE(DecodeBytes(msg, Message(0x0101, {Attr(eMappedAddress, kMapped), Attr(eChangedAddress, kChanged)})));
  EXPECT_EQ(msg.GetKind(), ovStunMsg::eBindingResponse);
  // Walks the whole table, so an attribute filed under a wrong slot fails as well as a missing
  // one.
  for (uint32_t slot = 0; slot < ovStunAttribTypeRegistry::kSlotCount; ++slot)
    EXPECT_EQ(msg.GetSlot(slot) != nullptr, slot == 0 || slot == 4) << slot;
  ovStunAddressAttrib* mapped = AddressIn(msg, 0);
  EXPECT_EQ(mapped->Family(), 1);
  // The accessor gives host order: bytes 8c a0 are 36000.
  EXPECT_EQ(mapped->Port(), 36000);
  EXPECT_EQ(Bytes(mapped->AddressBytes(), mapped->AddressBytes() + 4), Bytes({192, 0, 2, 7}));
  PRNetAddr addr;
  ASSERT_TRUE(AddressIn(msg, 4)->ToNetAddr(&addr));
  EXPECT_EQ(addr.inet.family, PR_AF_INET);
  // In the PRNetAddr the port is in network order and has to be swapped before comparing; 0d 97 is
  // 3479.
  EXPECT_EQ(PR_ntohs(addr.inet.port), 3479);
  EXPECT_FALSE(mapped->Equals(*AddressIn(msg, 4)));
  // Re-encoded in slot order with the own bit.
  msg.SetKind(ovStunMsg::eBindingResponse);
  Bytes again = EncodeMsg(msg);
  // Equality here also shows that the transaction ID read from the wire is kept, since Message
  // puts kTid in the header.
  EXPECT_EQ(again, Message(0x4101, {Attr(eMappedAddress, kMapped), Attr(eChangedAddress, kChanged)}));
}

TEST(StunCodecTest, ClaimedLengthAgainstReceivedBytes) {
  // Four bytes more claimed than sent.
  size_t mark = LogMark();
  ovStunMsg msg;
  // The header is 20 bytes and the attribute 4 + 8, so 32 are sent; the claim of 16 attribute
  // bytes makes it 36.
  EXPECT_FALSE(DecodeBytes(msg, Message(0x0101, {Attr(eMappedAddress, kMapped)}, 4)));
  EXPECT_NE(LogAfter(mark).find("Message claimed it is 36 bytes long while only 32 bytes were available"),
            std::string::npos);

  // Bytes after the claimed length are ignored.
  Bytes trailing = Message(0x0101, {Attr(eMappedAddress, kMapped)});
  trailing.insert(trailing.end(), {0xde, 0xad, 0xbe});
  ovStunMsg ok;
  ASSERT_TRUE(DecodeBytes(ok, trailing));
  EXPECT_NE(ok.GetSlot(0), nullptr);
}

// A value that cannot be read costs only that attribute, because its length still tells where the
// next one starts. When the length itself cannot be trusted, as in the last two rows, the whole
// message fails.
TEST(StunCodecTest, MalformedAttributesAreSkippedOrRefused) {
  const struct {
    const char* name;
    Bytes message;
    bool decodes;
    bool mappedKept;
  } cases[] = {
      // MESSAGE-INTEGRITY never reads: dropped, decoding goes on past it.
      {"integrity", Message(0x0101, {Attr(eMessageIntegrity, Bytes(20, 0xaa)), Attr(eMappedAddress, kMapped)}), true,
       true},
      {"family 3", Message(0x0101, {Attr(eMappedAddress, {0, 3, 0, 1, 1, 2, 3, 4})}), true, false},
      {"short address", Message(0x0101, {Attr(eMappedAddress, {0, 1, 0, 1})}), true, false},
      {"flags of 3 bytes", Message(0x0101, {Attr(eChangeRequest, {0, 0, 6}), Attr(eMappedAddress, kMapped)}), true,
       true},
      // An attribute claiming more than the message holds.
      {"attribute past end", Message(0x0101, {Bytes{0x00, 0x01, 0x00, 0x10, 0, 1, 0, 1}}), false, false},
      {"half attribute header", Message(0x0101, {Bytes{0x00, 0x01}}), false, false},
  };
  for (const auto& c : cases) {
    ovStunMsg msg;
    EXPECT_EQ(DecodeBytes(msg, c.message), c.decodes) << c.name;
    // Checked for failed decodes too: both refused messages must leave slot 0 empty.
    EXPECT_EQ(msg.GetSlot(0) != nullptr, c.mappedKept) << c.name;
  }
}

TEST(StunCodecTest, UnknownAttributesAreKeptAsOpaque) {
  size_t mark = LogMark();
  ovStunMsg ignorable;
  // 0x8028 has the top bit 0x8000 set, which marks an attribute a receiver may ignore, so no
  // complaint is logged.
  ASSERT_TRUE(DecodeBytes(ignorable, Message(0x0101, {Attr(0x8028, {1, 2, 3, 4})})));
  EXPECT_EQ(LogAfter(mark).find("masked attribute still can't be ignored"), std::string::npos);
  // Attributes with no known type share one slot and are read as raw bytes.
  auto* opaque = static_cast<ovStunOpaqueAttrib*>(ignorable.GetSlot(ovStunAttribTypeRegistry::kUnknownSlot));
  ASSERT_NE(opaque, nullptr);
  EXPECT_STREQ(opaque->Desc()->mName, "ovSTUNUnknownAttribute");
  EXPECT_EQ(opaque->Desc()->mCode, 0x8028);
  EXPECT_EQ(opaque->Value(), Bytes({1, 2, 3, 4}));

  // A fresh mark, so that only this decode is searched for the message.
  mark = LogMark();
  ovStunMsg masked;
  // 0x0020 lacks the top bit. The decode logs a complaint but still succeeds and keeps the value.
  ASSERT_TRUE(DecodeBytes(masked, Message(0x0101, {Attr(0x0020, {9, 9, 9, 9})})));
  EXPECT_NE(LogAfter(mark).find("masked attribute still can't be ignored"), std::string::npos);
  ASSERT_NE(masked.GetSlot(ovStunAttribTypeRegistry::kUnknownSlot), nullptr);
  // The descriptor made on first sight is reused.
  EXPECT_EQ(Desc(0x0020), masked.GetSlot(ovStunAttribTypeRegistry::kUnknownSlot)->Desc());
}

// The lengths follow from the values set: the username is padded with zeros, the reason text is
// chosen by the error code, and the type list is filled up to an even count.
TEST(StunCodecTest, WriterDerivesValueLengths) {
  ovStunMsg msg;
  msg.SetKind(ovStunMsg::eBindingErrorResponse);
  msg.SetTransactionId(kTid);

  nsRefPtr<ovStunAttrib> user = ovStunMsg::CreateAttrib(Desc(eUsername));
  const uint8_t name[] = {'a', 'l', 'i', 'c', 'e'};
  ASSERT_TRUE(static_cast<ovStunOpaqueAttrib*>(user.get())->SetValue(name, 5));
  // Five letters are rounded up to a multiple of four, giving 8.
  EXPECT_EQ(user->ValueLength(), 8);

  nsRefPtr<ovStunAttrib> error = ovStunMsg::CreateAttrib(Desc(eErrorCode));
  auto* code = static_cast<ovStunErrorCodeAttrib*>(error.get());
  // No reason text is taken for 4, 2, so the code is refused; 4, 1 is accepted next and supplies
  // its own text.
  EXPECT_FALSE(code->SetCode(4, 2));
  ASSERT_TRUE(code->SetCode(4, 1));
  // Four bytes for class and number plus 13 of reason. This value is not rounded up to a multiple
  // of four.
  EXPECT_EQ(error->ValueLength(), 17);
  // The explicit count of 13 takes in the terminating zero after the 12 letters, which is part of
  // the reason on the wire.
  EXPECT_EQ(std::string(code->Reason().begin(), code->Reason().end()), std::string("Unauthorized", 13));

  nsRefPtr<ovStunAttrib> unknown = ovStunMsg::CreateAttrib(Desc(eUnknownAttributes));
  ASSERT_TRUE(static_cast<ovStunTypeListAttrib*>(unknown.get())->SetTypes({0x0020, 0x0021, 0x0022}));
  // Three types need 6 bytes; a fourth entry brings the value to 8.
  EXPECT_EQ(unknown->ValueLength(), 8);

  ASSERT_TRUE(msg.AddAttrib(user));
  ASSERT_TRUE(msg.AddAttrib(error));
  ASSERT_TRUE(msg.AddAttrib(unknown));
  // The header of 20, then each value with its 4-byte attribute header: 8 + 4, 17 + 4 and 8 + 4,
  // 65 in all.
  EXPECT_EQ(msg.EncodedLength(), 20u + 12 + 21 + 12);
  Bytes wire = EncodeMsg(msg);
  Bytes reason = {'U', 'n', 'a', 'u', 't', 'h', 'o', 'r', 'i', 'z', 'e', 'd', 0};
  Bytes errorValue = {0, 0, 4, 1};
  errorValue.insert(errorValue.end(), reason.begin(), reason.end());
  // The fourth type on the wire is 0x0020 again: the list is filled up by repeating its first
  // entry, not with a zero.
  EXPECT_EQ(wire, Message(0x4111, {Attr(eUsername, {'a', 'l', 'i', 'c', 'e', 0, 0, 0}), Attr(eErrorCode, errorValue),
                                   Attr(eUnknownAttributes, {0, 0x20, 0, 0x21, 0, 0x22, 0, 0x20})}));

  // Read back: the padded username, the error's reason, four types.
  msg.SetPlainTypes(true);
  wire = EncodeMsg(msg);
  ovStunMsg back;
  ASSERT_TRUE(DecodeBytes(back, wire));
  // The padding is counted in the attribute's length, so the reader cannot tell it from the name
  // and returns 8 bytes, not 5.
  EXPECT_EQ(static_cast<ovStunOpaqueAttrib*>(back.GetAttrib(Desc(eUsername)))->Value().size(), 8u);
  auto* backError = static_cast<ovStunErrorCodeAttrib*>(back.GetAttrib(Desc(eErrorCode)));
  EXPECT_EQ(backError->Class(), 4);
  EXPECT_EQ(backError->Number(), 1);
  EXPECT_EQ(backError->Reason(), reason);
  EXPECT_EQ(static_cast<ovStunTypeListAttrib*>(back.GetAttrib(Desc(eUnknownAttributes)))->Types().size(), 4u);

  // A list of three received keeps three and would be written as four.
  ovStunMsg odd;
  // The value is 6 bytes long, which the reader accepts although the writer would not produce it.
  ASSERT_TRUE(DecodeBytes(odd, Message(0x0111, {Attr(eUnknownAttributes, {0, 0x20, 0, 0x21, 0, 0x22})})));
  ovStunAttrib* list = odd.GetAttrib(Desc(eUnknownAttributes));
  EXPECT_EQ(static_cast<ovStunTypeListAttrib*>(list)->Types().size(), 3u);
  // ValueLength describes what would be written, not what was received, so it differs from the
  // size of the list just read.
  EXPECT_EQ(list->ValueLength(), 8);
  EXPECT_EQ(EncodeMsg(odd).size(), 20u + 12);
}

TEST(StunCodecTest, XorMappedAddressUsesTransactionId) {
  // 192.0.2.7 XOR 10 11 12 13 = d0 11 10 14; the port stays.
  ovStunMsg msg;
  ASSERT_TRUE(DecodeBytes(msg, Message(0x0101, {Attr(eXORMappedAddress, {0, 1, 0x8c, 0xa0, 0xd0, 0x11, 0x10, 0x14})})));
  // The decoded attribute already holds the plain address, so users of slot 10 need not know the
  // transaction ID.
  ovStunAddressAttrib* xored = AddressIn(msg, 10);
  ASSERT_NE(xored, nullptr);
  EXPECT_EQ(Bytes(xored->AddressBytes(), xored->AddressBytes() + 4), Bytes({192, 0, 2, 7}));
  EXPECT_EQ(xored->Port(), 36000);
  msg.SetPlainTypes(true);
  ovStunMsg back;
  // The round trip works only if the writer applies the same XOR again with the ID taken over from
  // the first message.
  ASSERT_TRUE(DecodeBytes(back, EncodeMsg(msg)));
  EXPECT_TRUE(AddressIn(back, 10)->Equals(*xored));
}

// The changed address is added first yet must be written last, because encoding goes by slot
// number and, within a slot, from the newest attribute to the oldest.
TEST(StunCodecTest, SlotsChainNewestFirstAndEncodeInSlotOrder) {
  ovStunMsg msg;
  msg.SetKind(ovStunMsg::eBindingResponse);
  msg.SetTransactionId(kTid);
  const uint8_t first[4] = {10, 0, 0, 1}, second[4] = {10, 0, 0, 2};
  nsRefPtr<ovStunAttrib> a = ovStunMsg::CreateAttrib(Desc(eChangedAddress));
  static_cast<ovStunAddressAttrib*>(a.get())->SetAddress(1, 1, first);
  nsRefPtr<ovStunAttrib> b = ovStunMsg::CreateAttrib(Desc(eMappedAddress));
  static_cast<ovStunAddressAttrib*>(b.get())->SetAddress(1, 2, first);
  nsRefPtr<ovStunAttrib> c = ovStunMsg::CreateAttrib(Desc(eMappedAddress));
  static_cast<ovStunAddressAttrib*>(c.get())->SetAddress(1, 3, second);
  ASSERT_TRUE(msg.AddAttrib(a));
  ASSERT_TRUE(msg.AddAttrib(b));
  ASSERT_TRUE(msg.AddAttrib(c));
  // Each attribute carries its own link to the next, so chaining one twice would corrupt the list.
  EXPECT_FALSE(msg.AddAttrib(c));  // already chained
  EXPECT_EQ(msg.GetSlot(0), c.get());
  EXPECT_EQ(msg.GetSlot(0)->Next(), b.get());
  // The ports 3, 2 and 1 identify c, b and a in the output.
  EXPECT_EQ(EncodeMsg(msg), Message(0x4101, {Attr(eMappedAddress, {0, 1, 0, 3, 10, 0, 0, 2}),
                                             Attr(eMappedAddress, {0, 1, 0, 2, 10, 0, 0, 1}),
                                             Attr(eChangedAddress, {0, 1, 0, 1, 10, 0, 0, 1})}));
  // Too small a buffer fails the encoding.
  ovStunOutBuffer small(msg.EncodedLength() - 1);
  // Three attributes of 12 bytes and the header make 56; with room for 55 the encoding has to
  // report failure.
  EXPECT_FALSE(msg.Encode(small));
  // MESSAGE-INTEGRITY cannot be written.
  nsRefPtr<ovStunAttrib> integrity = ovStunMsg::CreateAttrib(Desc(eMessageIntegrity));
  // Adding the attribute succeeds, so the refusal comes only from Encode. The buffer is sized
  // after this call, leaving room for the attribute.
  ASSERT_TRUE(msg.AddAttrib(integrity));
  ovStunOutBuffer out(msg.EncodedLength());
  EXPECT_FALSE(msg.Encode(out));
}

// A read that fails must leave the position alone, so a caller can still try a shorter one.
TEST(StunCodecTest, RawReadsFailWithoutMoving) {
  ovStunRawMsg raw;
  const uint8_t bytes[3] = {1, 2, 3};
  raw.CopyIn(bytes, 3);
  uint16_t v16 = 0;
  uint32_t v32 = 0;
  // With false the read only peeks: the value is returned but the position stays at 0.
  EXPECT_TRUE(raw.Read16(v16, false));
  EXPECT_EQ(v16, 0x0102);
  EXPECT_EQ(raw.Position(), 0u);
  EXPECT_FALSE(raw.Read32(v32));
  EXPECT_EQ(raw.Position(), 0u);
  EXPECT_TRUE(raw.Skip(2));
  // One byte is left after skipping two, too few for 16 bits.
  EXPECT_FALSE(raw.Read16(v16));
  EXPECT_EQ(raw.Position(), 2u);
  size_t mark = LogMark();
  // CopyIn has already allocated storage. The second allocation is logged but still carried out,
  // so the size becomes 4.
  raw.Allocate(4);
  EXPECT_NE(LogAfter(mark).find("already allocated"), std::string::npos);
  EXPECT_EQ(raw.Size(), 4u);
}

}  // namespace
