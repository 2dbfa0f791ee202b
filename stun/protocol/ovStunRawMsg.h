// A received STUN datagram: an owned byte buffer with a read position.
// Every read fails (false) without moving when fewer bytes remain than it
// needs; nothing throws. Not thread-safe: one owner at a time.
#ifndef OV_STUN_PROTOCOL_OVSTUNRAWMSG_H_
#define OV_STUN_PROTOCOL_OVSTUNRAWMSG_H_

#include <cstdint>
#include <vector>

class ovStunMsg;

class ovStunRawMsg {
 public:
  ovStunRawMsg() = default;

  // A second allocation logs "already allocated" and replaces the buffer.
  bool Allocate(uint32_t aSize);
  bool AllocateFor(const ovStunMsg& aMsg);
  bool CopyIn(const uint8_t* aBytes, uint32_t aSize);
  void Free();
  // Only the first aSize bytes count from now on (fewer were received).
  void Shrink(uint32_t aSize);

  uint8_t* Data() { return mBuffer.data(); }
  const uint8_t* Data() const { return mBuffer.data(); }
  uint32_t Size() const { return uint32_t(mBuffer.size()); }
  bool IsAllocated() const { return mAllocated; }

  uint32_t Position() const { return mPosition; }
  uint32_t Remaining() const { return Size() - mPosition; }
  void Rewind() { mPosition = 0; }
  // Positions beyond the end fail.
  bool Seek(uint32_t aPosition);

  bool Read8(uint8_t& aValue, bool aAdvance = true);
  bool Read16(uint16_t& aValue, bool aAdvance = true);
  bool Read32(uint32_t& aValue, bool aAdvance = true);
  bool ReadBytes(uint8_t* aOut, uint32_t aCount, bool aAdvance = true);
  bool Skip(uint32_t aCount);

 private:
  std::vector<uint8_t> mBuffer;
  uint32_t mPosition = 0;
  bool mAllocated = false;
};

#endif  // OV_STUN_PROTOCOL_OVSTUNRAWMSG_H_
