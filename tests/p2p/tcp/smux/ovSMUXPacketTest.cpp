// The SMUX header codec, the tunnel signatures and the channel id walk.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "ovIProtocolServer.h"
#include "p2p/tcp/smux/ovSMUXPacket.h"

namespace {

// Reads the most significant byte first. The casts come before the shifts because a byte of 0x80
// or more shifted by 24 would overflow an int. Needs four readable bytes.
PRUint32 Word(const unsigned char* aBytes) {
  return (PRUint32(aBytes[0]) << 24) | (PRUint32(aBytes[1]) << 16) | (PRUint32(aBytes[2]) << 8) | aBytes[3];
}

TEST(SMUXPacket, BuildersGiveTheWords) {
  struct Case {
    std::unique_ptr<ovSMUXPacket> packet;
    PRUint32 word;
  };
  // A channel word is a flag plus the id: 0x200 for SYN, 0x400 for FIN, 0x800 for RST, so Rst(7)
  // is 0x807. Without a flag or a length, a payload word is the bare id.
  Case cases[] = {
      {ovSMUXPacket::Control(ovSMUXPacket::kSubsequentTunnel), 0x00000100},
      {ovSMUXPacket::Control(ovSMUXPacket::kKeepAlive), 0x00001F00},
      {ovSMUXPacket::Syn(2), 0x202},
      {ovSMUXPacket::Fin(255), 0x4FF},
      {ovSMUXPacket::Rst(7), 0x807},
      {ovSMUXPacket::Payload(9, nullptr, 0), 0x9},
  };
  for (Case& c : cases) {
    ASSERT_TRUE(c.packet);
    // Eight bytes make room for the long form, though these packets fill only four.
    unsigned char out[8];
    ASSERT_EQ(4u, c.packet->EncodeHeader(out));
    EXPECT_EQ(c.word, Word(out));
  }
}

// The short form has 18 bits for the length, so 262143 is the last that fits. One more moves the
// length to a second word and leaves just 0x2000 and the channel in the first.
TEST(SMUXPacket, LengthTakesTheLongFormAboveOneWord) {
  struct Case {
    PRUint32 length;
    PRUint32 headerLength;
    PRUint32 first;
  };
  const Case cases[] = {
      {1, 4, (1u << 14) | 4},
      {262143, 4, (262143u << 14) | 4},
      {262144, 8, 0x2000 | 4},
      {0xFFFFFFFFu, 8, 0x2000 | 4},
  };
  for (const Case& c : cases) {
    // No bytes are needed behind the length, as only the header is encoded; this lets the test go
    // up to 0xFFFFFFFF.
    auto packet = ovSMUXPacket::Payload(4, nullptr, c.length);
    ASSERT_TRUE(packet);
    unsigned char out[8];
    ASSERT_EQ(c.headerLength, packet->EncodeHeader(out)) << c.length;
    EXPECT_EQ(c.first, Word(out)) << c.length;
    // The first word alone tells the header's length, which is how a reader knows whether to wait
    // for four more bytes.
    EXPECT_EQ(c.headerLength, ovSMUXHeader::HeaderLength(Word(out)));
    // The second word is read only when EncodeHeader wrote it; after a short header those bytes of
    // out are uninitialised.
    const ovSMUXHeader header = ovSMUXHeader::Decode(Word(out), c.headerLength == 8 ? Word(out + 4) : 0);
    EXPECT_EQ(ovSMUXHeader::kPayload, header.mType);
    EXPECT_EQ(4, header.mChannel);
    EXPECT_EQ(c.length, header.mLength);
  }
  // The reader takes the long form for a short length too.
  EXPECT_EQ(5u, ovSMUXHeader::Decode(0x2000 | 6, 5).mLength);
}

TEST(SMUXPacket, FlagsDecideInTheOrderSynFinRst) {
  struct Case {
    PRUint32 word;
    ovSMUXHeader::Type type;
    PRUint8 kind;
  };
  // 0x0E05 carries all three flags and is a SYN; 0x0C05 carries FIN and RST and is a FIN. For
  // control words the kind is in bits 9 to 12: 0x1F00 gives 15, 0x0F00 gives 7 and 0x0100 gives 0.
  const Case cases[] = {
      {0x0E05, ovSMUXHeader::kSyn, 0},       {0x0C05, ovSMUXHeader::kFin, 0},
      {0x0A05, ovSMUXHeader::kSyn, 0},       {0x0805, ovSMUXHeader::kRst, 0},
      {0x0005, ovSMUXHeader::kPayload, 0},   {0x1005, ovSMUXHeader::kPayload, 0},
      {0x1F00, ovSMUXHeader::kControl, 15},  {0x0100, ovSMUXHeader::kControl, 0},
      {0x0F00, ovSMUXHeader::kControl, 7},
  };
  for (const Case& c : cases) {
    const ovSMUXHeader header = ovSMUXHeader::Decode(c.word, 0);
    EXPECT_EQ(c.type, header.mType) << std::hex << c.word;
    EXPECT_EQ(c.kind, header.mKind) << std::hex << c.word;
    // The bool makes the expected channel 0 for control words and 5 for the others.
    EXPECT_EQ(5 * (c.type != ovSMUXHeader::kControl), header.mChannel);
  }
  // Ids 0 and 1 name no channel.
  EXPECT_FALSE(ovSMUXHeader::Decode(0x200, 0).NamesChannel());
  EXPECT_FALSE(ovSMUXHeader::Decode(0x401, 0).NamesChannel());
  EXPECT_TRUE(ovSMUXHeader::Decode(0x802, 0).NamesChannel());
}

TEST(SMUXPacket, RecognisersTakeTheirOwnSignature) {
  const std::string plain = "@ovelandi/smux";
  const std::string robust = "@ovelandi/01:smux-rob";
  // The lengths are asserted first because the texts below are built from them.
  ASSERT_EQ(14u, SMUXSignatures[0].mLength);
  ASSERT_EQ(21u, SMUXSignatures[1].mLength);
  EXPECT_EQ(plain, std::string(SMUXSignatures[0].mText, SMUXSignatures[0].mLength));
  EXPECT_EQ(robust, std::string(SMUXSignatures[1].mText, SMUXSignatures[1].mLength));
  struct Case {
    std::string bytes;
    bool robust;
    PRUint32 verdict;
  };
  // A differing byte refuses at once, however few have come, while a true prefix asks for more.
  // "@ovelandi/0" shows both: its last byte rules out the plain signature but still fits the
  // robust one. The plain signature with seven digits has the robust length of 21, so only its
  // content can refuse it.
  const Case cases[] = {
      {plain.substr(0, 13), false, OV_PROTOCOL_NEED_MORE},
      {plain, false, OV_PROTOCOL_ACCEPT},
      {plain + "\x00\x00\x1f\x00", false, OV_PROTOCOL_ACCEPT},
      {robust, false, OV_PROTOCOL_REFUSE},
      {"<stream:stream xmlns", false, OV_PROTOCOL_REFUSE},
      // A few bytes that differ already are no tunnel.
      {"hello\n", false, OV_PROTOCOL_REFUSE},
      {"@ovelandi/0", false, OV_PROTOCOL_REFUSE},
      {"@ovelandi/0", true, OV_PROTOCOL_NEED_MORE},
      {"", false, OV_PROTOCOL_NEED_MORE},
      {robust.substr(0, 20), true, OV_PROTOCOL_NEED_MORE},
      {plain + "1234567", true, OV_PROTOCOL_REFUSE},
      {robust, true, OV_PROTOCOL_ACCEPT},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.verdict, SMUXRecognize(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                       PRUint32(c.bytes.size()), c.robust))
        << c.bytes << " robust " << c.robust;
}

// Steps of two keep each side on its own parity, and the wrap skips 0 and 1: 254 goes to 2 and 255
// to 3.
TEST(SMUXPacket, IdsWrapAndSkipThoseInUse) {
  EXPECT_EQ(4, ovSMUXChannelIds::Next(2));
  EXPECT_EQ(2, ovSMUXChannelIds::Next(254));
  EXPECT_EQ(5, ovSMUXChannelIds::Next(3));
  EXPECT_EQ(3, ovSMUXChannelIds::Next(255));
  EXPECT_TRUE(ovSMUXChannelIds::IsOwn(2, true));
  EXPECT_FALSE(ovSMUXChannelIds::IsOwn(3, true));
  EXPECT_TRUE(ovSMUXChannelIds::IsOwn(255, false));
  EXPECT_FALSE(ovSMUXChannelIds::IsOwn(0, true));
  EXPECT_FALSE(ovSMUXChannelIds::IsOwn(1, false));

  // From 254 the walk wraps to 2, passes 4 and stops at 6.
  std::set<int> used = {254, 2, 4};
  auto inUse = [&](PRUint8 aId) { return used.count(aId) != 0; };
  EXPECT_EQ(6, ovSMUXChannelIds::FindFree(254, inUse));
  // inUse holds a reference to the set, so the new contents count without a new lambda.
  used = {255, 3};
  EXPECT_EQ(5, ovSMUXChannelIds::FindFree(255, inUse));
  // Every id of one side: 127 of them, none outside 2-255.
  for (bool opener : {true, false}) {
    used.clear();
    const PRUint8 first = opener ? ovSMUXChannelIds::kOpenerFirst : ovSMUXChannelIds::kAcceptorFirst;
    // An int, because a negative result means that no id is free, which a PRUint8 could not show.
    int id;
    while ((id = ovSMUXChannelIds::FindFree(first, inUse)) >= 0) {
      ASSERT_TRUE(ovSMUXChannelIds::IsOwn(PRUint8(id), opener)) << id;
      // Marking the id as used moves the walk on and ends the loop; a repeated id would fail here.
      ASSERT_TRUE(used.insert(id).second) << id;
    }
    EXPECT_EQ(127u, used.size());
  }
}

}  // namespace
