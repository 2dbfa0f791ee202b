// The datagram layout: a 4-byte tag from which the receiver recovers its
// session id, then the ciphertext of the plain body. The plain body is an
// 8-byte header, chunks (ovMFPChunks), and padding of 0xA5 up to the
// cipher's block size. All multi-byte fields are big-endian.
//
// Stateless helpers: callable from any thread; Seal and Open call the
// crypto callback (selectors 1013 to 1015), which must be safe there.
#ifndef OV_P2P_MFP_ENGINE_OVMFPPACKET_H_
#define OV_P2P_MFP_ENGINE_OVMFPPACKET_H_

#include <cstddef>
#include <cstdint>

#include "ovMFPEngine.h"

class ovMFPPacket {
 public:
  static constexpr size_t kTagSize = 4;
  static constexpr size_t kHeaderSize = 8;
  // Chunk bytes of one packet: a regular session's plain body holds at most
  // 1424 bytes before padding, the anonymous session's 4272.
  static constexpr size_t kSessionCapacity = 1416;
  static constexpr size_t kAnonymousCapacity = 4264;
  static constexpr size_t kMaxCipher = 4273;
  static constexpr size_t kReceiveBuffer = 8192;
  // Datagrams shorter than this are ignored.
  static constexpr size_t kMinDatagram = 12;
  static constexpr uint8_t kPadding = 0xA5;
  // The echo stays valid this long after the peer's last packet.
  static constexpr uint32_t kEchoValidMs = 8000;

  // Header flags.
  static constexpr uint16_t kFlagBackgroundBulk = 0x0001;
  static constexpr uint16_t kFlagBusy = 0x0002;
  static constexpr uint16_t kFlagResponder = 0x0004;
  static constexpr uint16_t kFlagInitiator = 0x0008;
  static constexpr uint16_t kFlagHandshake = 0x0100;
  static constexpr uint16_t kFlagEchoValid = 0x0200;

  struct Header {
    uint16_t checksum;
    uint16_t flags;
    uint16_t timeStamp;
    uint16_t echo;
  };

  // False when the body is shorter than a header.
  static bool ReadHeader(const uint8_t* aBody, size_t aLength, Header* aHeader);
  // Writes flags, time stamp and echo; the checksum field becomes 0.
  static void WriteHeader(uint8_t* aBody, uint16_t aFlags, uint16_t aTimeStamp, uint16_t aEcho);

  // One's complement of the one's-complement sum of the body from offset 2
  // on, as big-endian 16-bit words; a final odd byte counts as its value.
  static uint16_t Checksum(const uint8_t* aBody, size_t aLength);
  static void StoreChecksum(uint8_t* aBody, size_t aLength);
  // A body of 2 bytes or less never matches.
  static bool ChecksumMatches(const uint8_t* aBody, size_t aLength);

  // Pads with 0xA5 to a multiple of the block size (0 or 1: no padding);
  // the padded length, or 0 when it would pass the capacity.
  static size_t Pad(uint8_t* aBody, size_t aLength, size_t aBlockSize, size_t aCapacity);

  // The tag for a ciphertext of at least 8 bytes.
  static uint32_t Tag(uint32_t aPeerSessionId, const uint8_t* aCipher);
  // The receiver's session id of a datagram; false when it is too short.
  static bool SessionIdOf(const uint8_t* aDatagram, size_t aLength, uint32_t* aSessionId);

  // A packet whose flags hold any of the receiving session's own role bits
  // came from itself (or a reflection) and is dropped whole.
  static bool CarriesOwnRole(uint16_t aFlags, uint16_t aOwnRole) { return (aFlags & aOwnRole) != 0; }

  // Pads (block size from selector 1015), checksums and encrypts (1013)
  // the plain body in place, then writes tag and ciphertext to aOut
  // (capacity at least kTagSize + kMaxCipher). aBodyCapacity bounds the
  // padding. The datagram's length, or -1.
  static int Seal(MFP_crypto_callback_h aCallback, void* aContext, MFP_session_key_h aKey, uint32_t aPeerSessionId,
                  uint8_t* aBody, size_t aLength, size_t aBodyCapacity, uint8_t* aOut, size_t aOutCapacity);
  // Decrypts the bytes after the tag (1014) into aBody and checks the
  // checksum; the body's length, or -1 (datagram too short, decryption
  // failed, checksum wrong).
  static int Open(MFP_crypto_callback_h aCallback, void* aContext, MFP_session_key_h aKey,
                  const uint8_t* aDatagram, size_t aLength, uint8_t* aBody, size_t aBodyCapacity);

  static uint16_t Get16(const uint8_t* aIn) { return uint16_t((aIn[0] << 8) | aIn[1]); }
  static uint32_t Get32(const uint8_t* aIn) {
    return (uint32_t(aIn[0]) << 24) | (uint32_t(aIn[1]) << 16) | (uint32_t(aIn[2]) << 8) | aIn[3];
  }
  static void Put16(uint8_t* aOut, uint16_t aValue) {
    aOut[0] = uint8_t(aValue >> 8);
    aOut[1] = uint8_t(aValue);
  }
  static void Put32(uint8_t* aOut, uint32_t aValue) {
    aOut[0] = uint8_t(aValue >> 24);
    aOut[1] = uint8_t(aValue >> 16);
    aOut[2] = uint8_t(aValue >> 8);
    aOut[3] = uint8_t(aValue);
  }
};

#endif  // OV_P2P_MFP_ENGINE_OVMFPPACKET_H_
