/*
 * Writes integers in network byte order, and raw or zero bytes, at mPosition; each append checks
 * room for its whole length first, so a failed one leaves no partial value.
 */
#include "stun/protocol/ovStunOutBuffer.h"

#include <cstring>

bool ovStunOutBuffer::Append8(uint8_t aValue) {
  if (!Fits(1)) return false;
  mBuffer[mPosition++] = aValue;
  return true;
}

bool ovStunOutBuffer::Append16(uint16_t aValue) {
  if (!Fits(2)) return false;
  mBuffer[mPosition++] = uint8_t(aValue >> 8);
  mBuffer[mPosition++] = uint8_t(aValue);
  return true;
}

bool ovStunOutBuffer::Append32(uint32_t aValue) {
  if (!Fits(4)) return false;
  // The most significant byte goes first: 0x01020304 is written as 01 02 03 04.
  for (int shift = 24; shift >= 0; shift -= 8) mBuffer[mPosition++] = uint8_t(aValue >> shift);
  return true;
}

bool ovStunOutBuffer::AppendBytes(const uint8_t* aBytes, uint32_t aCount) {
  if (!Fits(aCount) || (!aBytes && aCount)) return false;
  if (aCount) memcpy(&mBuffer[mPosition], aBytes, aCount);
  mPosition += aCount;
  return true;
}

bool ovStunOutBuffer::AppendZeros(uint32_t aCount) {
  if (!Fits(aCount)) return false;
  memset(&mBuffer[mPosition], 0, aCount);
  mPosition += aCount;
  return true;
}
