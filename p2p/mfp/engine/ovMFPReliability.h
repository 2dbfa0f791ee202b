// The reliability engine under the flows: the data chunks the clock
// thread writes for a flow (repeats of lost messages first, then new
// messages within the peer's window and the congestion window, forward
// announcements, window probes), the acknowledgement chunk a session owes,
// what an acknowledgement does (acknowledged messages leave, losses are
// counted by transmission order, the congestion window moves), and the
// time-driven parts (delayed acknowledgement, retransmission time-out).
//
// Threads: the clock thread (building, Tick) and the network thread
// (Acknowledged), always under the engine lock.
#ifndef OV_P2P_MFP_ENGINE_OVMFPRELIABILITY_H_
#define OV_P2P_MFP_ENGINE_OVMFPRELIABILITY_H_

#include <cstddef>
#include <cstdint>

struct MFPSESSION;
struct MFPFLOW;
struct ovMFPMessage;

class ovMFPReliability {
 public:
  static constexpr uint32_t kLostAfter = 3;
  static constexpr uint32_t kBulkHalving = 67200;
  static constexpr uint32_t kMinWindow = 3000;
  static constexpr uint32_t kSmallWindow = 1500;
  static constexpr uint32_t kFirstProbeMs = 500;
  static constexpr uint32_t kMaxProbeMs = 10000;

  // Whether an acknowledgement is due now (owed and marked now).
  static bool AckDue(MFPSESSION* aSession);
  // Writes the acknowledgement chunk into aOut; its size (0: none).
  static size_t WriteAck(MFPSESSION* aSession, uint8_t* aOut, size_t aCapacity);
  // Writes data chunks of one flow into aOut; their size. aWindowFull:
  // the congestion window was used up when the packet began.
  static size_t WriteData(MFPSESSION* aSession, MFPFLOW* aFlow, uint8_t* aOut, size_t aCapacity, bool aWindowFull,
                          uint32_t aNow);
  // After a packet with data or a ping left.
  static void Sent(MFPSESSION* aSession, uint32_t aNow);
  // Timers of the session that are due at aNow.
  static void Tick(MFPSESSION* aSession, uint32_t aNow);
  // Whether the congestion window is used up.
  static bool WindowFull(MFPSESSION* aSession);

  // An acknowledgement chunk arrived.
  static void Acknowledged(MFPSESSION* aSession, const uint8_t* aPayload, size_t aLength);

  // The forward point of a flow (for the chunks it sends).
  static uint32_t ForwardPoint(MFPFLOW* aFlow, uint32_t aNow, bool aAgeOnly);
  static bool Exceeded(const ovMFPMessage* aMessage, uint32_t aNow);
};

#endif  // OV_P2P_MFP_ENGINE_OVMFPRELIABILITY_H_
