// The entries of an acknowledgement chunk (type 0x82), one per flow: the
// sender's and the receiver's flow numbers (sender's first), the free
// receive window, the cumulative sequence number, a range count (at most
// 51) and that many ranges of first and last received sequence number.
//
// Stateless; any thread. A Reader points into the caller's payload.
#ifndef OV_P2P_MFP_ENGINE_OVMFPACKENTRIES_H_
#define OV_P2P_MFP_ENGINE_OVMFPACKENTRIES_H_

#include <cstddef>
#include <cstdint>

class ovMFPAckEntries {
 public:
  static constexpr size_t kEntryFields = 13;
  static constexpr size_t kRangeSize = 8;
  static constexpr size_t kMaxRanges = 51;

  struct Range {
    uint32_t first;
    uint32_t last;
  };
  struct Entry {
    uint16_t source;
    uint16_t destination;
    uint32_t window;
    uint32_t cumulative;
    uint8_t rangeCount;
    // False when the stated ranges run past the payload or exceed 51: the
    // window may be taken, the ranges may not.
    bool rangesFit;
  };

  // Writes one entry with as many of the ranges as fit, lowest first and
  // at most 51; *aRangesWritten tells how many. The bytes written, or 0
  // when not even the entry's 13 bytes fit.
  static size_t Encode(uint8_t* aOut, size_t aCapacity, const Entry& aEntry, const Range* aRanges, size_t aCount,
                       size_t* aRangesWritten);

  // Walks the entries of one payload until it is used up; an entry shorter
  // than 13 bytes, or one whose ranges do not fit, ends the walk.
  class Reader {
   public:
    Reader(const uint8_t* aPayload, size_t aLength) : mPayload(aPayload), mLength(aPayload ? aLength : 0) {}
    // True with the next entry; its ranges are read with RangeAt() until the
    // next call.
    bool Next(Entry* aEntry);
    Range RangeAt(size_t aIndex) const;

   private:
    const uint8_t* mPayload;
    size_t mLength;
    size_t mAt = 0;
    const uint8_t* mRanges = nullptr;
    size_t mRangeCount = 0;
    bool mEnded = false;
  };
};

#endif  // OV_P2P_MFP_ENGINE_OVMFPACKENTRIES_H_
