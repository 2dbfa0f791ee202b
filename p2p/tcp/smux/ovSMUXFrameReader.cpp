/*
 * Cuts the byte stream of a master connection into signature, headers and payload, whatever the
 * sizes of the pieces. Start sets the first state; Consume then loops over the states, gathering
 * signature and header bytes in mHeld and passing payload straight to the sink without a copy.
 * Since the state lives in members, a call may end in the middle of a frame and the next one goes
 * on from there.
 */
#include "p2p/tcp/smux/ovSMUXFrameReader.h"

#include <algorithm>
#include <cstring>

#include "nsDebug.h"
#include "ovLog.h"

#define OV_LOG_MODULE "tcp"

static PRUint32 GetWord(const unsigned char* aBytes) {
  // Each byte is widened before the shift, as a byte of 0x80 or more shifted by 24 would not fit a
  // signed int.
  return (PRUint32(aBytes[0]) << 24) | (PRUint32(aBytes[1]) << 16) | (PRUint32(aBytes[2]) << 8) | PRUint32(aBytes[3]);
}

void ovSMUXFrameReader::Start(bool aExpectSignature, bool aRobust) {
  mState = aExpectSignature ? kSignature : kHeader;
  mRobust = aRobust;
  mFailure = NS_OK;
  mHeldCount = 0;
  mRemaining = 0;
  mChannel = 0;
}

PRUint32 ovSMUXFrameReader::Wanted() const {
  switch (mState) {
    case kSignature:
      return SMUXSignatures[mRobust ? 1 : 0].mLength - mHeldCount;
    case kHeader:
      if (mHeldCount < 4) return 4 - mHeldCount;
      // The first word tells the full length: with the long bit set and 4 bytes held, 8 - 4 = 4
      // more are wanted.
      return ovSMUXHeader::HeaderLength(GetWord(mHeld)) - mHeldCount;
    default:
      return 1;
  }
}

void ovSMUXFrameReader::SweepRest() {
  if (mState == kPayload) mState = mRemaining ? kSweep : kHeader;
}

nsresult ovSMUXFrameReader::TakeHeader() {
  const PRUint32 first = GetWord(mHeld);
  const ovSMUXHeader header = ovSMUXHeader::Decode(first, mHeldCount == 8 ? GetWord(mHeld + 4) : 0);
  // Cleared before the sink is called; the next header gathers from the start of mHeld.
  mHeldCount = 0;
  bool deliver = false;
  nsresult rv = mSink->OnHeader(header, &deliver);
  NS_ENSURE_SUCCESS(rv, rv);
  // Only payload frames are followed by bytes, so a length in any other header is not skipped
  // over.
  if (header.mType != ovSMUXHeader::kPayload || header.mLength == 0) {
    // Nothing follows; a zero-length payload delivers nothing either.
    if (header.mType == ovSMUXHeader::kPayload && deliver) mSink->OnPayloadDone(header.mChannel);
    mState = kHeader;
    return NS_OK;
  }
  mChannel = header.mChannel;
  mRemaining = header.mLength;
  mState = deliver ? kPayload : kSweep;
  return NS_OK;
}

nsresult ovSMUXFrameReader::Consume(const char* aBytes, PRUint32 aCount, PRUint32* aTaken) {
  NS_ENSURE_TRUE(aTaken, NS_ERROR_INVALID_ARG);
  *aTaken = 0;
  // A failure sticks until Start, because the frame boundaries are lost after it.
  NS_ENSURE_SUCCESS(mFailure, mFailure);
  PRUint32 at = 0;
  while (at < aCount) {
    const PRUint32 left = aCount - at;
    switch (mState) {
      case kSignature: {
        const ovSMUXSignature& signature = SMUXSignatures[mRobust ? 1 : 0];
        const PRUint32 n = std::min(left, signature.mLength - mHeldCount);
        memcpy(mHeld + mHeldCount, aBytes + at, n);
        mHeldCount += n;
        at += n;
        if (mHeldCount < signature.mLength) break;
        mHeldCount = 0;
        if (memcmp(mHeld, signature.mText, signature.mLength) != 0) {
          OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "NS_ENSURE_TRUE(%s) failed", "signature");
          mFailure = NS_ERROR_UNEXPECTED;
          *aTaken = at;
          return mFailure;
        }
        mState = kHeader;
        break;
      }
      case kHeader: {
        const PRUint32 n = std::min(left, Wanted());
        memcpy(mHeld + mHeldCount, aBytes + at, n);
        mHeldCount += n;
        at += n;
        // With 6 bytes of a long header arriving, the first pass takes 4 and stops here, the
        // second takes 2, and the header waits with 6 held.
        if (mHeldCount < 4 || mHeldCount < ovSMUXHeader::HeaderLength(GetWord(mHeld))) break;
        nsresult rv = TakeHeader();
        if (NS_FAILED(rv)) {
          mFailure = rv;
          *aTaken = at;
          return rv;
        }
        break;
      }
      case kPayload: {
        const PRUint32 offered = std::min(left, mRemaining);
        PRUint32 taken = 0;
        nsresult rv = mSink->OnPayload(mChannel, aBytes + at, offered, &taken);
        // Keeps a sink that reports too much from driving mRemaining below zero.
        taken = std::min(taken, offered);
        at += taken;
        mRemaining -= taken;
        // Blocking after taking some bytes does not end the call: the rest is offered again, and
        // only a pass that takes none returns to the caller.
        if (rv == NS_BASE_STREAM_WOULD_BLOCK && taken == 0) {
          *aTaken = at;
          return NS_BASE_STREAM_WOULD_BLOCK;
        }
        if (NS_FAILED(rv) && rv != NS_BASE_STREAM_WOULD_BLOCK) {
          // The channel's failure: the frame is swept so the framing holds.
          mState = mRemaining ? kSweep : kHeader;
          break;
        }
        if (mRemaining == 0) {
          mState = kHeader;
          mSink->OnPayloadDone(mChannel);
        }
        break;
      }
      case kSweep: {
        const PRUint32 n = std::min(left, mRemaining);
        at += n;
        mRemaining -= n;
        if (mRemaining == 0) mState = kHeader;
        break;
      }
    }
  }
  *aTaken = at;
  return NS_OK;
}
