/*
 * Turns echoed time stamps into a smoothed round trip and a retransmission time-out, which Backoff
 * stretches until the next accepted sample recomputes it.
 */
#include "p2p/mfp/engine/ovMFPRoundTrip.h"

void ovMFPRoundTrip::Reset() {
  mSmoothed = kInitialSmoothed;
  mVariance = 0;
  mComputed = kInitialTimeout;
  mRetransmit = kInitialTimeout;
  mFirst = true;
}

bool ovMFPRoundTrip::Sample(uint32_t aNowMs, uint16_t aEcho) {
  // The 16-bit subtraction survives wrapping: stamp 5 with echo 65530 gives 11, a sample of 44 ms.
  uint32_t difference = uint16_t(TimeStamp(aNowMs) - aEcho);
  if (difference >= kFutureSample) return false;
  uint32_t sample = difference * 4;
  if (mFirst) {
    mSmoothed = sample ? sample : 1;
    mVariance = mSmoothed / 2;
    mFirst = false;
  } else {
    uint32_t deviation = mSmoothed > sample ? mSmoothed - sample : sample - mSmoothed;
    mVariance = (3 * mVariance + deviation) / 4;
    mSmoothed = (7 * mSmoothed + sample) / 8;
    if (!mSmoothed) mSmoothed = 1;
  }
  mComputed = mSmoothed + 4 * mVariance + 1;
  mRetransmit = mComputed > kMinRetransmit ? mComputed : kMinRetransmit;
  return true;
}

void ovMFPRoundTrip::Backoff() {
  // The added 1 makes up for rounding down: 1000 grows to 1415.
  uint64_t grown = uint64_t(mRetransmit) * 14142 / 10000 + 1;
  uint32_t ceiling = mComputed > kBackoffCeiling ? mComputed : kBackoffCeiling;
  mRetransmit = grown >= ceiling ? ceiling : uint32_t(grown);
}
