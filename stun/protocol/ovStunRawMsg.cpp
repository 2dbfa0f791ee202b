/*
 * Holds one datagram and decodes big-endian values from it at a read position. Allocate and CopyIn
 * replace the bytes and rewind; the reads then check Remaining before touching the buffer. Every
 * method keeps mPosition at or below Size, which the unsigned subtraction in Remaining relies on.
 */
#include "stun/protocol/ovStunRawMsg.h"

#include <cstring>

#include "ovLog.h"
#include "stun/protocol/ovStunMsg.h"

#define OV_LOG_MODULE "stun"

bool ovStunRawMsg::Allocate(uint32_t aSize) {
  if (mAllocated) OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "already allocated");
  mBuffer.assign(aSize, 0);
  mPosition = 0;
  mAllocated = true;
  return true;
}

bool ovStunRawMsg::AllocateFor(const ovStunMsg& aMsg) { return Allocate(aMsg.EncodedLength()); }

bool ovStunRawMsg::CopyIn(const uint8_t* aBytes, uint32_t aSize) {
  // Null with size zero passes and leaves an allocated, empty message.
  if (!aBytes && aSize) return false;
  Allocate(aSize);
  if (aSize) memcpy(mBuffer.data(), aBytes, aSize);
  return true;
}

void ovStunRawMsg::Free() {
  mBuffer.clear();
  mBuffer.shrink_to_fit();
  mPosition = 0;
  mAllocated = false;
}

void ovStunRawMsg::Shrink(uint32_t aSize) {
  if (aSize < mBuffer.size()) mBuffer.resize(aSize);
  // Pull the position back to the new end; otherwise Remaining would wrap to a huge count and
  // reads would run past the buffer.
  if (mPosition > aSize) mPosition = aSize;
}

bool ovStunRawMsg::Seek(uint32_t aPosition) {
  if (aPosition > Size()) return false;
  mPosition = aPosition;
  return true;
}

bool ovStunRawMsg::Read8(uint8_t& aValue, bool aAdvance) {
  if (Remaining() < 1) return false;
  aValue = mBuffer[mPosition];
  // Without aAdvance this is a peek: the next read sees the same byte.
  if (aAdvance) mPosition += 1;
  return true;
}

bool ovStunRawMsg::Read16(uint16_t& aValue, bool aAdvance) {
  if (Remaining() < 2) return false;
  // Bytes 01 02 give 0x0102.
  aValue = uint16_t(mBuffer[mPosition] << 8 | mBuffer[mPosition + 1]);
  if (aAdvance) mPosition += 2;
  return true;
}

bool ovStunRawMsg::Read32(uint32_t& aValue, bool aAdvance) {
  if (Remaining() < 4) return false;
  const uint8_t* p = &mBuffer[mPosition];
  aValue = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  if (aAdvance) mPosition += 4;
  return true;
}

bool ovStunRawMsg::ReadBytes(uint8_t* aOut, uint32_t aCount, bool aAdvance) {
  if (Remaining() < aCount || (!aOut && aCount)) return false;
  if (aCount) memcpy(aOut, &mBuffer[mPosition], aCount);
  if (aAdvance) mPosition += aCount;
  return true;
}

bool ovStunRawMsg::Skip(uint32_t aCount) {
  if (Remaining() < aCount) return false;
  mPosition += aCount;
  return true;
}
