// A session's round-trip estimate, fed by the time stamp and echo of the
// packet header (milliseconds divided by 4, low 16 bits), and the
// retransmission time-out it yields. Not thread-safe: the session's owner
// serialises calls (the network thread under the engine lock).
#ifndef OV_P2P_MFP_ENGINE_OVMFPROUNDTRIP_H_
#define OV_P2P_MFP_ENGINE_OVMFPROUNDTRIP_H_

#include <cstdint>

class ovMFPRoundTrip {
 public:
  static constexpr uint32_t kInitialSmoothed = 200;
  static constexpr uint32_t kInitialTimeout = 3000;
  static constexpr uint32_t kMinRetransmit = 1000;
  // Differences from here on lie in the future and are ignored.
  static constexpr uint32_t kFutureSample = 32700;
  static constexpr uint32_t kBackoffCeiling = 10000;

  ovMFPRoundTrip() { Reset(); }

  // The header's time stamp of a clock reading.
  static uint16_t TimeStamp(uint32_t aNowMs) { return uint16_t(aNowMs / 4); }
  // The header's echo: the peer's last time stamp plus the time since its
  // packet arrived.
  static uint16_t Echo(uint16_t aPeerTimeStamp, uint32_t aSinceArrivalMs) {
    return uint16_t(aPeerTimeStamp + aSinceArrivalMs / 4);
  }

  // Smoothed 200, variance 0, both time-outs 3000, next sample first.
  void Reset();
  // Takes the sample of an echo that arrived at aNowMs; false when it lies
  // in the future and was ignored.
  bool Sample(uint32_t aNowMs, uint16_t aEcho);
  // After a retransmission time-out: the time-out grows by 1.4142, up to
  // max(computed time-out, 10000).
  void Backoff();

  uint32_t Smoothed() const { return mSmoothed; }
  uint32_t Variance() const { return mVariance; }
  uint32_t ComputedTimeout() const { return mComputed; }
  uint32_t RetransmitTimeout() const { return mRetransmit; }

 private:
  uint32_t mSmoothed;
  uint32_t mVariance;
  uint32_t mComputed;
  uint32_t mRetransmit;
  bool mFirst;
};

#endif  // OV_P2P_MFP_ENGINE_OVMFPROUNDTRIP_H_
