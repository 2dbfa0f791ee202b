/*
 * Decides what a session's flows send, repeat and give up, and how many bytes may be in flight.
 * WriteAck and WriteData fill a packet's chunks, and Sent then starts the retransmit timer.
 * Acknowledged frees the messages the peer has confirmed, marks overtaken ones as lost and adjusts
 * the congestion window, while Tick marks everything sent as lost when the timer runs out. Both
 * only mark messages: the repeat itself is written by a later WriteData. The shared state is the
 * session's outstanding list and in-flight total, which must agree with each message's counted
 * flag.
 */
#include "p2p/mfp/engine/ovMFPReliability.h"

#include <algorithm>
#include <cstring>

#include "p2p/mfp/engine/ovMFPAckEntries.h"
#include "p2p/mfp/engine/ovMFPChunks.h"
#include "p2p/mfp/engine/ovMFPFlow.h"
#include "p2p/mfp/engine/ovMFPInstance.h"
#include "p2p/mfp/engine/ovMFPProcess.h"
#include "p2p/mfp/engine/ovMFPSession.h"
#include "p2p/mfp/objects/MObjClock.h"

namespace {

// Serial arithmetic keeps this right across the clock's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms. A
// start later than aNow gives 0, not a huge age that would expire a message at once.
uint32_t Since(uint32_t aThen, uint32_t aNow) { return ovMFPMessageQueue::After(aThen, aNow) ? 0 : aNow - aThen; }
constexpr size_t kDataOverhead = ovMFPChunks::kHeaderSize + ovMFPChunks::kDataFields;

// The round trip changes under the session's own lock (receive path).
uint32_t RetransmitTimeout(MFPSESSION* aSession) {
  pthread_mutex_lock(&aSession->lock);
  uint32_t timeout = aSession->roundTrip.RetransmitTimeout();
  pthread_mutex_unlock(&aSession->lock);
  return timeout;
}

// A flow in one of these states gets neither repeats nor new messages, but WriteData still writes
// a forward announcement that is due.
bool Quiet(const MFPFLOW* aFlow) {
  return aFlow->state == kMFPFlowClosedByPeer || aFlow->state == kMFPFlowFinished || aFlow->state == kMFPFlowReset;
}

// The first and last messages of a flow are exempt from every limit, so they are repeated until
// acknowledged.
bool Mortal(const ovMFPMessage* aMessage) {
  return !(aMessage->flags & (ovMFPChunks::kFirstMessage | ovMFPChunks::kLastMessage));
}

size_t WriteChunk(uint8_t* aOut, size_t aCapacity, MFPFLOW* aFlow, uint8_t aFlags, uint32_t aSequence,
                  uint32_t aForward, const std::vector<uint8_t>* aData) {
  ovMFPChunks::Data data = {aFlow->local, aFlow->remote, aSequence, aForward,
                            {aData ? aData->data() : nullptr, aData ? aData->size() : 0}};
  return ovMFPChunks::EncodeData(aOut, aCapacity, aFlags, data);
}

// Counts the bytes for the session only; the caller adds them to the flow. Each transmission,
// repeats included, takes a fresh number, so loss detection compares the order of sending and not
// sequence numbers.
void Transmit(ovMFPSessionFlows* aFlows, ovMFPMessage* aMessage, uint32_t aNow) {
  aFlows->inFlight += int64_t(aMessage->data.size());
  aMessage->counted = true;
  ++aMessage->transmissions;
  aMessage->lastSent = aNow;
  aMessage->number = aFlows->transmissions++;
}

void TimeoutReaction(MFPSESSION* aSession, bool aSmall) {
  ovMFPSessionFlows* flows = aSession->flows;
  // The threshold only rises here: with a window of 16000 and a threshold of 8000 it becomes
  // 12000, and growth is fast again up to that point.
  flows->threshold = std::max(flows->threshold, flows->window * 3 / 4);
  flows->window = aSmall ? ovMFPReliability::kSmallWindow : ovMFPReliability::kMinWindow;
  flows->inFlight = 0;
  flows->accumulator = 0;
  // The flags must fall together with the total. Otherwise a late acknowledgement would subtract
  // bytes that the total no longer holds.
  for (ovMFPMessage* message : flows->outstanding) message->counted = false;
  for (auto& entry : flows->byPair) entry.second->inFlight = 0;
  pthread_mutex_lock(&aSession->lock);
  aSession->roundTrip.Backoff();
  pthread_mutex_unlock(&aSession->lock);
}

// Works from the bytes in flight before the acknowledgement was applied. After a loss, window and
// threshold both become half of that, or seven eighths when the peer is bulk or the amount is
// above kBulkHalving, but not less than kMinWindow.
void CongestionUpdate(MFPSESSION* aSession, bool aLoss) {
  ovMFPSessionFlows* flows = aSession->flows;
  int64_t start = flows->inFlightAtAck;
  if (aLoss) {
    uint64_t threshold = (!aSession->peerBulk && start <= int64_t(ovMFPReliability::kBulkHalving))
                             ? uint64_t(start) / 2
                             : uint64_t(start) * 7 / 8;
    if (threshold < ovMFPReliability::kMinWindow) threshold = ovMFPReliability::kMinWindow;
    flows->threshold = uint32_t(threshold);
    flows->window = uint32_t(threshold);
    flows->accumulator = 0;
    return;
  }
  // A window that was not full did not limit the sender, so the acknowledgement is no reason to
  // widen it.
  if (start < int64_t(flows->window)) return;
  int64_t acked = std::max<int64_t>(0, start - flows->inFlight);
  uint32_t step = std::clamp<uint32_t>(flows->window / 16, 64, 4800);
  bool contended = aSession->peerBusy || aSession->peerBulk || aSession->instance->peerBulkSessions > 0;
  uint64_t increase = 0;
  if (!contended && flows->window < flows->threshold) {
    increase = uint64_t(acked);
  } else {
    // Slow growth adds 48 bytes, or 16 when contended, for each step of acknowledged bytes. With a
    // window of 32000 the step is 2000: 5000 bytes acknowledged add 96 and leave 1000 in the
    // accumulator for next time.
    flows->accumulator += uint32_t(acked);
    while (flows->accumulator >= step) {
      flows->accumulator -= step;
      increase += contended ? 16 : 48;
    }
  }
  if (increase > 1500) increase = 1500;
  flows->window += uint32_t(increase);
  if (flows->window < ovMFPReliability::kMinWindow) flows->window = ovMFPReliability::kMinWindow;
}

}  // namespace

// The limits are, in order, transmissions, age since written and age since first sent. Reaching a
// limit exactly does not exceed it.
bool ovMFPReliability::Exceeded(const ovMFPMessage* aMessage, uint32_t aNow) {
  if (!Mortal(aMessage)) return false;
  if (aMessage->transmissions > aMessage->limits[0]) return true;
  if (Since(aMessage->written, aNow) > aMessage->limits[1]) return true;
  return aMessage->transmissions > 0 && Since(aMessage->firstSent, aNow) > aMessage->limits[2];
}

// Answers the number before the oldest message still worth delivering. With 5 and 6 given up and 7
// alive it is 6; with nothing alive it is the last number assigned. aAgeOnly ignores the
// transmission count and the time since the first sending.
uint32_t ovMFPReliability::ForwardPoint(MFPFLOW* aFlow, uint32_t aNow, bool aAgeOnly) {
  for (ovMFPMessage* message : aFlow->sendList) {
    if (message->givenUp) continue;
    bool alive = aAgeOnly ? (!Mortal(message) || Since(message->written, aNow) <= message->limits[1])
                          : !Exceeded(message, aNow);
    if (alive) return message->sequence - 1;
  }
  return aFlow->nextSequence - 1;
}

bool ovMFPReliability::WindowFull(MFPSESSION* aSession) {
  return aSession->flows->inFlight >= int64_t(aSession->flows->window);
}

bool ovMFPReliability::AckDue(MFPSESSION* aSession) {
  return aSession->flows && aSession->flows->ackNow && !aSession->flows->acks.empty();
}

size_t ovMFPReliability::WriteAck(MFPSESSION* aSession, uint8_t* aOut, size_t aCapacity) {
  ovMFPSessionFlows* flows = aSession->flows;
  if (!AckDue(aSession) || aCapacity < ovMFPChunks::kHeaderSize + ovMFPAckEntries::kEntryFields) return 0;
  // Room for the chunk header is kept free and filled in last, when the length of the entries is
  // known.
  size_t used = ovMFPChunks::kHeaderSize;
  while (!flows->acks.empty()) {
    MFPFLOW* flow = flows->acks.front();
    ovMFPAckEntries::Entry entry = {flow->local, flow->remote, uint32_t(flow->advertised), flow->cumulative, 0, true};
    std::vector<ovMFPAckEntries::Range> ranges;
    for (auto& range : flow->ranges) {
      if (ranges.size() == ovMFPAckEntries::kMaxRanges) break;
      ranges.push_back({range.first, range.second});
    }
    size_t written = 0;
    size_t length = ovMFPAckEntries::Encode(aOut + used, aCapacity - used, entry, ranges.data(), ranges.size(), &written);
    // An entry with its ranges cut short is accepted only as the first of the chunk. Behind others
    // it waits for the next packet, where it has more room; the bytes just encoded are not counted
    // in used.
    if (length == 0 || (written < ranges.size() && used > ovMFPChunks::kHeaderSize)) break;
    used += length;
    // An entry whose ranges did not all fit stays owed.
    if (written < flow->ranges.size()) break;
    flow->owesAck = false;
    flows->acks.pop_front();
  }
  if (used == ovMFPChunks::kHeaderSize) return 0;
  ovMFPChunks::WriteChunkHeader(aOut, aCapacity, ovMFPChunks::kAck, 0, used - ovMFPChunks::kHeaderSize);
  // While entries remain, ackNow stays set, so AckDue asks for another acknowledgement chunk.
  if (flows->acks.empty()) flows->ackNow = false;
  flows->packetsSinceAck = 0;
  return used;
}

// Writes in three steps: repeats, new messages, then a bare forward announcement. Returns the
// bytes used, 0 when there was nothing to send or no room.
size_t ovMFPReliability::WriteData(MFPSESSION* aSession, MFPFLOW* aFlow, uint8_t* aOut, size_t aCapacity,
                                   bool aWindowFull, uint32_t aNow) {
  ovMFPSessionFlows* flows = aSession->flows;
  size_t used = 0;
  bool wrote = false;
  bool announced = false;
  bool ended = false;
  // 1. Repeats of lost messages, oldest first.
  for (auto at = flows->outstanding.begin(); at != flows->outstanding.end() && !ended; ++at) {
    ovMFPMessage* message = *at;
    if (!message->lost || message->flow != aFlow || Quiet(aFlow)) continue;
    // A repeat would pass the most transmissions allowed.
    if (Exceeded(message, aNow) || (Mortal(message) && message->transmissions >= message->limits[0])) {
      message->givenUp = true;
      message->lost = false;
      aFlow->forwardDue = true;
      // One announcement per call is enough. If it does not fit, forwardDue stays set for a later
      // call.
      if (!announced) {
        if (used + kDataOverhead > aCapacity) break;
        used += WriteChunk(aOut + used, aCapacity - used, aFlow, ovMFPChunks::kNoMessage, 0,
                           ForwardPoint(aFlow, aNow, false), nullptr);
        announced = wrote = true;
        aFlow->forwardDue = false;
      }
      continue;
    }
    // After a loss found by acknowledgement, repeats may pass a full window for one call. Setting
    // ended also holds back new messages, so they do not overtake a waiting repeat.
    if (aWindowFull && !flows->fastRetransmit) {
      ended = true;
      break;
    }
    if (used + kDataOverhead + message->data.size() > aCapacity) {
      flows->fastRetransmit = false;
      ended = true;
      break;
    }
    Transmit(flows, message, aNow);
    aFlow->inFlight += message->data.size();
    message->losses = 0;
    message->lost = false;
    used += WriteChunk(aOut + used, aCapacity - used, aFlow, uint8_t(message->flags | ovMFPChunks::kRetransmission),
                       message->sequence, ForwardPoint(aFlow, aNow, false), &message->data);
    wrote = true;
    aFlow->forwardDue = false;
  }
  flows->fastRetransmit = false;
  // 2. New messages.
  bool windowBlocked = false;
  if (!ended && !Quiet(aFlow)) {
    uint32_t forward = ForwardPoint(aFlow, aNow, true);
    bool addMore = !aWindowFull;
    for (ovMFPMessage* message : aFlow->sendList) {
      // While the flow's first message is unacknowledged at the head of the list, nothing may
      // follow it, so the loop stops after sending it or finding it already sent.
      bool opening = (aFlow->sendList.front()->flags & ovMFPChunks::kFirstMessage) != 0;
      if (message->transmissions > 0 || message->givenUp) {
        if (opening) break;
        continue;
      }
      if (Mortal(message) && Since(message->written, aNow) > message->limits[1]) {
        // Never sent, but counted as one transmission, because Acknowledged skips messages with
        // none and this one could then not be removed.
        message->transmissions = 1;
        message->losses = 10;
        message->givenUp = true;
        aFlow->forwardDue = true;
        if (!message->listed) {
          flows->outstanding.push_back(message);
          message->listed = true;
        }
        if (opening) break;
        continue;
      }
      // With a peer window of 4000 and 3500 bytes in flight the room is 500, so a message of 600
      // blocks the flow. The comparison keeps the unsigned subtraction from wrapping.
      size_t room = aFlow->peerWindow > aFlow->inFlight ? aFlow->peerWindow - aFlow->inFlight : 0;
      if (room < message->data.size()) {
        windowBlocked = true;
        // The first blocked pass only sets the probe time. Later passes ask for an acknowledgement
        // when it is reached, doubling the delay up to kMaxProbeMs, so a lost window update cannot
        // stall the flow for good.
        if (aFlow->probing) {
          if (!ovMFPMessageQueue::After(aFlow->probeAt, aNow) && used + ovMFPChunks::kHeaderSize + 4 <= aCapacity) {
            used += ovMFPChunks::EncodeFlowPair(aOut + used, aCapacity - used, ovMFPChunks::kAckRequest, 0,
                                                {aFlow->local, aFlow->remote});
            ++aFlow->probes;
            uint32_t delay = kFirstProbeMs << std::min(aFlow->probes - 1, 10);
            aFlow->probeAt = aNow + std::min(delay, kMaxProbeMs);
          }
        } else {
          aFlow->probing = true;
          aFlow->probes = 1;
          aFlow->probeAt = aNow + kFirstProbeMs;
        }
        break;
      }
      aFlow->probing = false;
      if (!addMore || used + kDataOverhead + message->data.size() > aCapacity) break;
      Transmit(flows, message, aNow);
      aFlow->inFlight += message->data.size();
      message->firstSent = aNow;
      message->losses = 0;
      used += WriteChunk(aOut + used, aCapacity - used, aFlow, message->flags, message->sequence, forward,
                         &message->data);
      wrote = true;
      aFlow->forwardDue = false;
      if (!message->listed) {
        flows->outstanding.push_back(message);
        message->listed = true;
      }
      // The window is tested after each message, so the last one may pass it by part of its size.
      if (WindowFull(aSession)) addMore = false;
      if (opening) break;
    }
  }
  // 3. A forward announcement still due.
  if (aFlow->forwardDue && (!wrote || windowBlocked) && used + kDataOverhead <= aCapacity) {
    used += WriteChunk(aOut + used, aCapacity - used, aFlow, ovMFPChunks::kNoMessage, 0,
                       ForwardPoint(aFlow, aNow, false), nullptr);
    aFlow->forwardDue = false;
  }
  return used;
}

// Each call moves the retransmit time on, while waitStart keeps the time of the first sending
// since the last acknowledgement.
void ovMFPReliability::Sent(MFPSESSION* aSession, uint32_t aNow) {
  ovMFPSessionFlows* flows = aSession->flows;
  flows->retransmitRunning = true;
  flows->retransmitAt = aNow + RetransmitTimeout(aSession);
  if (!aSession->waiting) {
    aSession->waiting = true;
    aSession->waitStart = aNow;
  }
}

void ovMFPReliability::Tick(MFPSESSION* aSession, uint32_t aNow) {
  ovMFPSessionFlows* flows = aSession->flows;
  if (!flows) return;
  if (flows->delayedAck && !ovMFPMessageQueue::After(flows->delayedAckAt, aNow)) {
    flows->delayedAck = false;
    flows->ackNow = true;
  }
  if (!flows->retransmitRunning || ovMFPMessageQueue::After(flows->retransmitAt, aNow)) return;
  flows->retransmitRunning = false;
  bool any = false;
  for (ovMFPMessage* message : flows->outstanding) {
    if (message->transmissions == 0 || message->givenUp) continue;
    message->losses += 3;
    message->lost = true;
    any = true;
  }
  if (any) {
    TimeoutReaction(aSession, true);
  } else if (aSession->state == MFP_session_up && aSession->waiting) {
    uint8_t chunk[ovMFPChunks::kHeaderSize];
    size_t length = ovMFPChunks::EncodePing(chunk, sizeof chunk, ovMFPChunks::kPing, 0, {nullptr, 0});
    if (length) MFPSESSION_queueControl(aSession, chunk, length, nullptr, 0, nullptr);
    TimeoutReaction(aSession, true);
  } else {
    return;
  }
  if (any) {
    flows->retransmitRunning = true;
    flows->retransmitAt = aNow + RetransmitTimeout(aSession);
  }
}

void ovMFPReliability::Acknowledged(MFPSESSION* aSession, const uint8_t* aPayload, size_t aLength) {
  ovMFPSessionFlows* flows = aSession->flows;
  ovMFPAckEntries::Reader reader(aPayload, aLength);
  ovMFPAckEntries::Entry entry;
  uint64_t newest = 0;
  bool acknowledged = false;
  uint32_t now = MObj_milliseconds();
  // Must be taken before any message is freed: CongestionUpdate needs it to see whether the window
  // was full and how much was acknowledged.
  flows->inFlightAtAck = flows->inFlight;
  while (reader.Next(&entry)) {
    auto found = flows->byPair.find((uint32_t(entry.destination) << 16) | entry.source);
    if (found == flows->byPair.end()) continue;
    MFPFLOW* flow = found->second;
    flow->heard = true;
    flow->peerWindow = entry.window;
    if (flow->probing && flow->peerWindow > flow->inFlight + 1) ovMFPProcess::SignalClock();
    if (!entry.rangesFit) continue;
    bool freed = false;
    for (auto at = flow->sendList.begin(); at != flow->sendList.end();) {
      ovMFPMessage* message = *at;
      // Both ends of a range count. A cumulative 10 with the range 13 to 15 frees everything up to
      // 10 and 13, 14 and 15, while 11 and 12 stay.
      bool covered = !ovMFPMessageQueue::After(message->sequence, entry.cumulative);
      for (size_t i = 0; i < entry.rangeCount && !covered; ++i) {
        ovMFPAckEntries::Range range = reader.RangeAt(i);
        covered = !ovMFPMessageQueue::After(range.first, message->sequence) && !ovMFPMessageQueue::After(message->sequence, range.last);
      }
      // Only what was sent can be acknowledged.
      if (!covered || message->transmissions == 0) {
        ++at;
        continue;
      }
      if (message->listed) flows->outstanding.remove(message);
      // Messages that a timeout or loss already took out of the total must not be subtracted
      // twice.
      if (message->counted) {
        flows->inFlight -= int64_t(message->data.size());
        if (flows->inFlight < 0) flows->inFlight = 0;
      }
      flow->inFlight = flow->inFlight > message->data.size() ? flow->inFlight - message->data.size() : 0;
      flow->sendBytes -= message->data.size();
      if (message->number > newest) newest = message->number;
      if (!message->givenUp) acknowledged = true;
      delete message;
      at = flow->sendList.erase(at);
      freed = true;
    }
    if (freed) {
      pthread_cond_broadcast(&flow->changed);
      ovMFPFlow::Wake(aSession->instance, &flow->waiters, 2);
    }
    if (flow->state == kMFPFlowClosed && flow->sendList.empty()) {
      ovMFPFlow::Finish(flow, uint32_t(aSession->options[MFP_option_flow_linger]));
    }
  }
  // Loss detection by transmission order.
  bool raised = false;
  bool becameLost = false;
  for (ovMFPMessage* message : flows->outstanding) {
    // Messages sent before the newest one acknowledged were overtaken. Each such acknowledgement
    // adds one to losses, so mild reordering is tolerated until kLostAfter is reached.
    if (message->transmissions == 0 || message->lost || message->givenUp || message->number >= newest) continue;
    raised = true;
    if (++message->losses >= kLostAfter) {
      message->lost = true;
      becameLost = true;
      if (message->counted) {
        flows->inFlight -= int64_t(message->data.size());
        if (flows->inFlight < 0) flows->inFlight = 0;
        message->counted = false;
      }
      message->flow->inFlight =
          message->flow->inFlight > message->data.size() ? message->flow->inFlight - message->data.size() : 0;
      flows->fastRetransmit = true;
    }
  }
  // When messages were overtaken but none is lost yet, the window neither grows nor shrinks.
  if (raised) {
    if (becameLost) CongestionUpdate(aSession, true);
  } else if (acknowledged) {
    CongestionUpdate(aSession, false);
  }
  flows->retransmitRunning = !flows->outstanding.empty();
  flows->retransmitAt = now + RetransmitTimeout(aSession);
  aSession->waiting = false;
  aSession->waitStart = 0;
  ovMFPProcess::SignalClock();
}
