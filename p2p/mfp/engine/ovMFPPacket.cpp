/*
 * Turns a plain packet body into a datagram and back. Seal pads, checksums and encrypts the body,
 * then derives the tag from the ciphertext; on arrival SessionIdOf undoes the tag to find the
 * session, whose key Open needs to decrypt and check the body.
 */
#include "p2p/mfp/engine/ovMFPPacket.h"

#include <cstring>

bool ovMFPPacket::ReadHeader(const uint8_t* aBody, size_t aLength, Header* aHeader) {
  if (!aBody || aLength < kHeaderSize || !aHeader) return false;
  aHeader->checksum = Get16(aBody);
  aHeader->flags = Get16(aBody + 2);
  aHeader->timeStamp = Get16(aBody + 4);
  aHeader->echo = Get16(aBody + 6);
  return true;
}

void ovMFPPacket::WriteHeader(uint8_t* aBody, uint16_t aFlags, uint16_t aTimeStamp, uint16_t aEcho) {
  Put16(aBody, 0);
  Put16(aBody + 2, aFlags);
  Put16(aBody + 4, aTimeStamp);
  Put16(aBody + 6, aEcho);
}

uint16_t ovMFPPacket::Checksum(const uint8_t* aBody, size_t aLength) {
  uint32_t sum = 0;
  // Starts behind the checksum field, so the result is the same whether that field is filled or
  // not.
  size_t i = 2;
  // Carries are folded back in afterwards: words FFFF and 0003 sum to 10002, fold to 0003 and give
  // the checksum FFFC.
  for (; i + 1 < aLength; i += 2) sum += Get16(aBody + i);
  if (i < aLength) sum += aBody[i];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return uint16_t(~sum);
}

void ovMFPPacket::StoreChecksum(uint8_t* aBody, size_t aLength) {
  Put16(aBody, 0);
  Put16(aBody, Checksum(aBody, aLength));
}

bool ovMFPPacket::ChecksumMatches(const uint8_t* aBody, size_t aLength) {
  if (!aBody || aLength <= 2) return false;
  return Get16(aBody) == Checksum(aBody, aLength);
}

size_t ovMFPPacket::Pad(uint8_t* aBody, size_t aLength, size_t aBlockSize, size_t aCapacity) {
  size_t padded = aLength;
  // 21 bytes with a block size of 16 leave 5 over, so 11 are added to reach 32.
  if (aBlockSize > 1 && padded % aBlockSize) padded += aBlockSize - padded % aBlockSize;
  if (padded > aCapacity) return 0;
  memset(aBody + aLength, kPadding, padded - aLength);
  return padded;
}

// XOR is its own inverse, so SessionIdOf passes the tag in place of the id: id 11 with words 20
// and 04 gives tag 35, and 35 with the same words gives 11 (hex).
uint32_t ovMFPPacket::Tag(uint32_t aPeerSessionId, const uint8_t* aCipher) {
  return aPeerSessionId ^ Get32(aCipher) ^ Get32(aCipher + 4);
}

bool ovMFPPacket::SessionIdOf(const uint8_t* aDatagram, size_t aLength, uint32_t* aSessionId) {
  if (!aDatagram || aLength < kMinDatagram) return false;
  *aSessionId = Tag(Get32(aDatagram), aDatagram + kTagSize);
  return true;
}

int ovMFPPacket::Seal(MFP_crypto_callback_h aCallback, void* aContext, MFP_session_key_h aKey,
                      uint32_t aPeerSessionId, uint8_t* aBody, size_t aLength, size_t aBodyCapacity, uint8_t* aOut,
                      size_t aOutCapacity) {
  if (!aCallback || !aBody || !aOut || aLength < kHeaderSize || aOutCapacity < kTagSize) return -1;
  MFP_size_params block = {};
  if (aCallback(MFP_selector_symmetricBlockSize, &block, aContext) != MFP_callback_noErr) return -1;
  size_t padded = Pad(aBody, aLength, block.outSize, aBodyCapacity);
  if (!padded) return -1;
  // Follows the padding because Open checks the whole decrypted body, padding included.
  StoreChecksum(aBody, padded);
  size_t room = aOutCapacity - kTagSize;
  // The last field carries the output room in and the ciphertext length out.
  MFP_symmetricCrypt_params crypt = {aKey, aBody, padded, aOut + kTagSize, room < kMaxCipher ? room : kMaxCipher};
  if (aCallback(MFP_selector_symmetricEncrypt, &crypt, aContext) != MFP_callback_noErr) return -1;
  // The receiver reads its session id out of the first two words.
  if (crypt.ioDataLength < 8 || crypt.ioDataLength > kMaxCipher || crypt.ioDataLength > room) return -1;
  Put32(aOut, Tag(aPeerSessionId, aOut + kTagSize));
  return int(kTagSize + crypt.ioDataLength);
}

int ovMFPPacket::Open(MFP_crypto_callback_h aCallback, void* aContext, MFP_session_key_h aKey,
                      const uint8_t* aDatagram, size_t aLength, uint8_t* aBody, size_t aBodyCapacity) {
  if (!aCallback || !aDatagram || !aBody || aLength < kMinDatagram) return -1;
  MFP_symmetricCrypt_params crypt = {aKey, aDatagram + kTagSize, aLength - kTagSize, aBody, aBodyCapacity};
  if (aCallback(MFP_selector_symmetricDecrypt, &crypt, aContext) != MFP_callback_noErr) return -1;
  // The reported length is bounded before the checksum reads that many bytes. The result includes
  // padding and may still be shorter than a header, which ReadHeader catches.
  if (crypt.ioDataLength > aBodyCapacity || !ChecksumMatches(aBody, crypt.ioDataLength)) return -1;
  return int(crypt.ioDataLength);
}
