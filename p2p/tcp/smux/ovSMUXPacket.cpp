/*
 * Builds, encodes and decodes SMUX frame headers, steps through channel ids and matches a
 * connection's first bytes against the signatures. A packet keeps its flags and channel in the
 * header word and its length apart; EncodeHeader joins them when the frame is written, and Decode
 * takes them apart on the other side.
 */
#include "p2p/tcp/smux/ovSMUXPacket.h"

#include <cstring>
#include <new>

#include "ovIProtocolServer.h"

// Index 0 is the plain kind and 1 the robust one. The frame reader gathers a signature in a buffer
// of 21 bytes, so a longer text needs that buffer enlarged.
const ovSMUXSignature SMUXSignatures[2] = {
    {"@ovelandi/smux", 14},
    {"@ovelandi/01:smux-rob", 21},
};

PRUint32 ovSMUXHeader::HeaderLength(PRUint32 aFirst) { return (aFirst & ovSMUXPacket::kLongBit) ? 8 : 4; }

ovSMUXHeader ovSMUXHeader::Decode(PRUint32 aFirst, PRUint32 aSecond) {
  ovSMUXHeader header;
  header.mWord = aFirst;
  header.mChannel = PRUint8(aFirst & 0xFF);
  // A first word of 0x14002 is a short payload header: channel 2, length 0x14002 >> 14 = 5.
  header.mLength = (aFirst & ovSMUXPacket::kLongBit) ? aSecond : (aFirst >> ovSMUXPacket::kLengthShift);
  // Tested first because the kind shares its bits with SYN, FIN and RST: a keep-alive, kind 15, is
  // 0x1F00 and has all three set.
  if (aFirst & ovSMUXPacket::kControlBit) {
    header.mType = kControl;
    header.mKind = PRUint8((aFirst >> 9) & 0xF);
  } else if (aFirst & ovSMUXPacket::kSynBit) {
    header.mType = kSyn;
  } else if (aFirst & ovSMUXPacket::kFinBit) {
    header.mType = kFin;
  } else if (aFirst & ovSMUXPacket::kRstBit) {
    header.mType = kRst;
  } else {
    header.mType = kPayload;
  }
  return header;
}

static std::unique_ptr<ovSMUXPacket> MakePacket(PRUint32 aHeader, std::unique_ptr<char[]> aBuffer, PRUint32 aLength) {
  return std::unique_ptr<ovSMUXPacket>(new (std::nothrow) ovSMUXPacket(aHeader, std::move(aBuffer), aLength));
}

std::unique_ptr<ovSMUXPacket> ovSMUXPacket::Control(PRUint8 aKind) {
  return MakePacket(kControlBit | (PRUint32(aKind & 0xF) << 9), nullptr, 0);
}

std::unique_ptr<ovSMUXPacket> ovSMUXPacket::Syn(PRUint8 aChannel) { return MakePacket(aChannel | kSynBit, nullptr, 0); }

std::unique_ptr<ovSMUXPacket> ovSMUXPacket::Fin(PRUint8 aChannel) { return MakePacket(aChannel | kFinBit, nullptr, 0); }

std::unique_ptr<ovSMUXPacket> ovSMUXPacket::Rst(PRUint8 aChannel) { return MakePacket(aChannel | kRstBit, nullptr, 0); }

std::unique_ptr<ovSMUXPacket> ovSMUXPacket::Payload(PRUint8 aChannel, std::unique_ptr<char[]> aBuffer,
                                                    PRUint32 aLength) {
  return MakePacket(aChannel, std::move(aBuffer), aLength);
}

static void PutWord(unsigned char* aOut, PRUint32 aWord) {
  aOut[0] = (unsigned char)(aWord >> 24);
  aOut[1] = (unsigned char)(aWord >> 16);
  aOut[2] = (unsigned char)(aWord >> 8);
  aOut[3] = (unsigned char)aWord;
}

PRUint32 ovSMUXPacket::EncodeHeader(unsigned char* aOut) const {
  // 0x3FFFF is the largest value the 18 length bits hold; 0x40000 goes into a second word. The
  // mask 0x1FFF keeps channel, flags and kind only.
  if (mLength > kMaxShortLength) {
    PutWord(aOut, (mHeader & 0x1FFF) | kLongBit);
    PutWord(aOut + 4, mLength);
    return 8;
  }
  PutWord(aOut, (mHeader & 0x1FFF) | (mLength << kLengthShift));
  return 4;
}

PRUint8 ovSMUXChannelIds::Next(PRUint8 aId) {
  // Adding 2 would wrap 254 to 0 and 255 to 1, which are never channels. Parity is kept, so
  // FindFree comes back to its start.
  if (aId == 254) return 2;
  if (aId == 255) return 3;
  return PRUint8(aId + 2);
}

PRUint32 SMUXRecognize(const unsigned char* aBytes, PRUint32 aLength, bool aRobust) {
  const ovSMUXSignature& signature = SMUXSignatures[aRobust ? 1 : 0];
  // Bytes that already differ are no tunnel, however few: waiting for
  // more would hold a short stranger on the shared port for ever.
  const PRUint32 compared = aLength < signature.mLength ? aLength : signature.mLength;
  // Both texts share their first 10 bytes, so up to there each kind asks for more; the 11th
  // decides. With no bytes at all the comparison is empty and the answer is also to wait.
  if (memcmp(aBytes, signature.mText, compared) != 0) return OV_PROTOCOL_REFUSE;
  return compared < signature.mLength ? OV_PROTOCOL_NEED_MORE : OV_PROTOCOL_ACCEPT;
}
