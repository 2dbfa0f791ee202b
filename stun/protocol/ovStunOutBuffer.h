// The encoder's output: a byte buffer of fixed capacity with a write
// position. An append that would pass the capacity fails (false) and
// writes nothing. Not thread-safe.
#ifndef OV_STUN_PROTOCOL_OVSTUNOUTBUFFER_H_
#define OV_STUN_PROTOCOL_OVSTUNOUTBUFFER_H_

#include <cstdint>
#include <vector>

class ovStunOutBuffer {
 public:
  explicit ovStunOutBuffer(uint32_t aCapacity) : mBuffer(aCapacity, 0) {}

  void Rewind() { mPosition = 0; }
  bool Append8(uint8_t aValue);
  bool Append16(uint16_t aValue);
  bool Append32(uint32_t aValue);
  bool AppendBytes(const uint8_t* aBytes, uint32_t aCount);
  bool AppendZeros(uint32_t aCount);

  const uint8_t* Data() const { return mBuffer.data(); }
  // Bytes written so far.
  uint32_t Length() const { return mPosition; }
  uint32_t Capacity() const { return uint32_t(mBuffer.size()); }

 private:
  bool Fits(uint32_t aCount) const { return aCount <= Capacity() - mPosition; }

  std::vector<uint8_t> mBuffer;
  uint32_t mPosition = 0;
};

#endif  // OV_STUN_PROTOCOL_OVSTUNOUTBUFFER_H_
