// One SMUX frame as the tunnel queues it, and the frame format both sides
// speak after the opener's signature: a header of one or two big-endian
// 32-bit words (bits 0-7 channel id, 8 control, 9 SYN, 10 FIN, 11 RST, 13
// long length, 14-31 the length of a short header), then the payload of a
// payload frame. A control frame's kind is bits 9-12. Plain values without
// locks or threads; the tunnel that owns a packet uses it on its thread.
#ifndef OV_P2P_TCP_SMUX_OVSMUXPACKET_H_
#define OV_P2P_TCP_SMUX_OVSMUXPACKET_H_

#include <memory>

#include "nscore.h"
#include "nsError.h"

// The texts an opener sends first, by kind; no terminator goes on the wire.
struct ovSMUXSignature {
  const char* mText;
  PRUint32 mLength;
};
extern const ovSMUXSignature SMUXSignatures[2];

// A received header, decoded. Several of SYN, FIN and RST in one word: the
// first of them in that order is the frame's kind.
struct ovSMUXHeader {
  enum Type { kPayload, kSyn, kFin, kRst, kControl };
  PRUint32 mWord = 0;
  Type mType = kPayload;
  PRUint8 mChannel = 0;
  // Control frames only: bits 9-12.
  PRUint8 mKind = 0;
  PRUint32 mLength = 0;

  // aSecond is used only when the first word has the long-length bit.
  static ovSMUXHeader Decode(PRUint32 aFirst, PRUint32 aSecond);
  // Header bytes this first word needs in all (4 or 8).
  static PRUint32 HeaderLength(PRUint32 aFirst);
  // SYN, FIN and RST name channels 2-255; 0 and 1 are never channels.
  bool NamesChannel() const { return mChannel >= 2; }
};

class ovSMUXPacket {
 public:
  static const PRUint32 kControlBit = 0x100;
  static const PRUint32 kSynBit = 0x200;
  static const PRUint32 kFinBit = 0x400;
  static const PRUint32 kRstBit = 0x800;
  static const PRUint32 kLongBit = 0x2000;
  static const PRUint32 kLengthShift = 14;
  // The longest payload a one-word header carries.
  static const PRUint32 kMaxShortLength = 0x3FFFF;
  // Control kinds.
  static const PRUint8 kSubsequentTunnel = 0;
  static const PRUint8 kKeepAlive = 15;
  // The most header bytes of a frame.
  static const PRUint32 kMaxHeaderLength = 8;

  // Null when memory is exhausted.
  static std::unique_ptr<ovSMUXPacket> Control(PRUint8 aKind);
  static std::unique_ptr<ovSMUXPacket> Syn(PRUint8 aChannel);
  static std::unique_ptr<ovSMUXPacket> Fin(PRUint8 aChannel);
  static std::unique_ptr<ovSMUXPacket> Rst(PRUint8 aChannel);
  // Takes the buffer.
  static std::unique_ptr<ovSMUXPacket> Payload(PRUint8 aChannel, std::unique_ptr<char[]> aBuffer, PRUint32 aLength);

  ovSMUXPacket(PRUint32 aHeader, std::unique_ptr<char[]> aBuffer, PRUint32 aLength)
      : mHeader(aHeader), mPayload(std::move(aBuffer)), mLength(aLength) {}

  PRUint32 HeaderWord() const { return mHeader; }
  bool IsControl() const { return (mHeader & kControlBit) != 0; }
  bool IsPayload() const { return (mHeader & (kControlBit | kSynBit | kFinBit | kRstBit)) == 0; }
  PRUint8 Channel() const { return PRUint8(mHeader & 0xFF); }
  PRUint32 Length() const { return mLength; }
  std::unique_ptr<char[]> TakePayload() { return std::move(mPayload); }
  // The header as it goes on the wire, into aOut (kMaxHeaderLength bytes);
  // returns its length: 8 exactly when the length exceeds kMaxShortLength.
  PRUint32 EncodeHeader(unsigned char* aOut) const;

 private:
  PRUint32 mHeader;
  std::unique_ptr<char[]> mPayload;
  PRUint32 mLength;
};

// Channel ids: the opener's are even from 2, the acceptor's odd from 3.
namespace ovSMUXChannelIds {
const PRUint8 kOpenerFirst = 2;
const PRUint8 kAcceptorFirst = 3;
// The candidate after aId: aId + 2, with 254 followed by 2 and 255 by 3.
PRUint8 Next(PRUint8 aId);
// Whether a side (opener or not) allocates aId.
inline bool IsOwn(PRUint8 aId, bool aOpener) { return aId >= 2 && ((aId & 1) == 0) == aOpener; }
// The first id from aStart on (aStart included) for which aInUse is false,
// walking with Next; -1 when all 127 ids of aStart's parity are in use.
template <class InUse>
int FindFree(PRUint8 aStart, InUse aInUse) {
  PRUint8 id = aStart;
  do {
    if (!aInUse(id)) return id;
    id = Next(id);
  } while (id != aStart);
  return -1;
}
}  // namespace ovSMUXChannelIds

// The verdict of a tunnel map on a connection's first bytes against the
// signature of its kind: OV_PROTOCOL_ACCEPT for the whole signature,
// _NEED_MORE for a part of it, _REFUSE as soon as a byte differs.
PRUint32 SMUXRecognize(const unsigned char* aBytes, PRUint32 aLength, bool aRobust);

#endif  // OV_P2P_TCP_SMUX_OVSMUXPACKET_H_
