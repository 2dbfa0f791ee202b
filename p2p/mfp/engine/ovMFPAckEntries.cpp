/*
 * Packs acknowledgement entries into a chunk payload and walks them back out. Encode fits the
 * range list to the space left before it writes a byte, so a short buffer costs ranges rather than
 * the entry. The Reader keeps one offset into the payload; Next moves it past an entry and its
 * ranges and remembers where those ranges lie for RangeAt.
 */
#include "p2p/mfp/engine/ovMFPAckEntries.h"

#include "p2p/mfp/engine/ovMFPPacket.h"

size_t ovMFPAckEntries::Encode(uint8_t* aOut, size_t aCapacity, const Entry& aEntry, const Range* aRanges,
                               size_t aCount, size_t* aRangesWritten) {
  if (aRangesWritten) *aRangesWritten = 0;
  if (!aOut || aCapacity < kEntryFields || (aCount && !aRanges)) return 0;
  size_t count = aCount < kMaxRanges ? aCount : kMaxRanges;
  // With a capacity of 40, (40 - 13) / 8 leaves room for 3 ranges and 3 bytes stay unused.
  size_t room = (aCapacity - kEntryFields) / kRangeSize;
  if (count > room) count = room;
  ovMFPPacket::Put16(aOut, aEntry.source);
  ovMFPPacket::Put16(aOut + 2, aEntry.destination);
  ovMFPPacket::Put32(aOut + 4, aEntry.window);
  ovMFPPacket::Put32(aOut + 8, aEntry.cumulative);
  aOut[12] = uint8_t(count);
  uint8_t* out = aOut + kEntryFields;
  for (size_t i = 0; i < count; ++i, out += kRangeSize) {
    ovMFPPacket::Put32(out, aRanges[i].first);
    ovMFPPacket::Put32(out + 4, aRanges[i].last);
  }
  if (aRangesWritten) *aRangesWritten = count;
  return kEntryFields + count * kRangeSize;
}

bool ovMFPAckEntries::Reader::Next(Entry* aEntry) {
  // Cleared first, so that after a failed call or an entry with rangesFit false RangeAt returns
  // {0, 0} rather than the previous entry's ranges.
  mRanges = nullptr;
  mRangeCount = 0;
  if (mEnded || mLength - mAt < kEntryFields) {
    mEnded = true;
    return false;
  }
  const uint8_t* in = mPayload + mAt;
  aEntry->source = ovMFPPacket::Get16(in);
  aEntry->destination = ovMFPPacket::Get16(in + 2);
  aEntry->window = ovMFPPacket::Get32(in + 4);
  aEntry->cumulative = ovMFPPacket::Get32(in + 8);
  aEntry->rangeCount = in[12];
  mAt += kEntryFields;
  // mAt is already past the fixed fields, so the difference is the space left for ranges; it
  // cannot wrap after the check above.
  aEntry->rangesFit = aEntry->rangeCount <= kMaxRanges && aEntry->rangeCount * kRangeSize <= mLength - mAt;
  if (!aEntry->rangesFit) {
    // Nothing after it can be found again.
    mEnded = true;
    return true;
  }
  mRanges = mPayload + mAt;
  mRangeCount = aEntry->rangeCount;
  mAt += mRangeCount * kRangeSize;
  return true;
}

ovMFPAckEntries::Range ovMFPAckEntries::Reader::RangeAt(size_t aIndex) const {
  if (aIndex >= mRangeCount) return {0, 0};
  const uint8_t* in = mRanges + aIndex * kRangeSize;
  return {ovMFPPacket::Get32(in), ovMFPPacket::Get32(in + 4)};
}
