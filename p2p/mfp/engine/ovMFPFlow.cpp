/*
 * Runs the message flows that share a peer session: opens, accepts, writes, reads and closes them,
 * and handles the data, acknowledgement-request and reset chunks that arrive for them. A new flow
 * waits on the pending list until a session comes up; Attach then gives it a local number and
 * enters it in the session's byPair map, where incoming chunks find it. Writes append to the
 * flow's send list, while received messages pass through its receive queue and its ranges, which
 * drive acknowledgement. Flow, port and session-flow state is guarded by the engine lock, with the
 * attempt lock taken before it and pollWaitLock inside it. Ending is in two steps: Finish marks a
 * flow and sets a time, and FinishDue destroys it once its id, its writers and its pollers are
 * gone.
 */
#include "p2p/mfp/engine/ovMFPFlow.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "p2p/mfp/engine/ovMFPAckEntries.h"
#include "p2p/mfp/engine/ovMFPChunks.h"
#include "p2p/mfp/engine/ovMFPHandshake.h"
#include "p2p/mfp/engine/ovMFPIdTable.h"
#include "p2p/mfp/engine/ovMFPInstance.h"
#include "p2p/mfp/engine/ovMFPLightWeight.h"
#include "p2p/mfp/engine/ovMFPPacket.h"
#include "p2p/mfp/engine/ovMFPPortNumbers.h"
#include "p2p/mfp/engine/ovMFPProcess.h"
#include "p2p/mfp/engine/ovMFPReliability.h"
#include "p2p/mfp/engine/ovMFPSession.h"
#include "p2p/mfp/objects/MObjClock.h"
#include "p2p/mfp/objects/MObjList.h"
#include "p2p/mfp/objects/MObjSockaddr.h"

namespace {

pthread_mutex_t* EngineLock() { return ovMFPProcess::EngineLock(); }
// Our number is the high half and the peer's the low half: local 0x8001 with remote 5 gives
// 0x80010005. For an incoming chunk the destination is our number, so lookups pass
// Key(destination, source).
uint32_t Key(uint16_t aLocal, uint16_t aRemote) { return (uint32_t(aLocal) << 16) | aRemote; }

ovMFPSessionFlows* FlowsOf(MFPSESSION* aSession) { return aSession->flows; }

// The flow returned has no id, no session and no place on a list. A caller whose id allocation
// then fails must destroy the condition and delete the flow itself, because DestroyFlow is meant
// for one that has been registered. Sizes of zero or less select the default buffer.
MFPFLOW* NewFlow(MFP_instance* aInstance, bool aOrdered, int aSendLimit, int aReceiveBuffer) {
  auto* flow = new (std::nothrow) MFPFLOW(aOrdered);
  if (!flow) return nullptr;
  flow->instance = aInstance;
  flow->session = nullptr;
  flow->id = -1;
  flow->state = kMFPFlowOpened;
  flow->endMark = false;
  flow->local = flow->remote = 0;
  flow->ordered = aOrdered;
  flow->receiveBuffer = aReceiveBuffer > 0 ? size_t(aReceiveBuffer) : ovMFPFlow::kDefaultBuffer;
  flow->sendLimit = aSendLimit > 0 ? size_t(aSendLimit) : ovMFPFlow::kDefaultBuffer;
  flow->nextSequence = ovMFPInstance_random32(aInstance);
  flow->sendBytes = 0;
  flow->sendOpen = true;
  flow->cumulativeValid = false;
  flow->cumulative = 0;
  flow->owesAck = false;
  // Nothing has been received yet, so the whole buffer is on offer; Advertised recomputes this as
  // messages come in and are read.
  flow->advertised = flow->receiveBuffer;
  flow->peerWindow = ovMFPFlow::kInitialPeerWindow;
  flow->inFlight = 0;
  flow->probing = false;
  flow->probes = 0;
  flow->probeAt = 0;
  flow->forwardDue = false;
  flow->heard = false;
  flow->reopened = false;
  flow->finishing = false;
  flow->finishAt = 0;
  memset(&flow->waiters, 0, sizeof flow->waiters);
  ovMFPProcess::InitCondition(&flow->changed);
  flow->writers = 0;
  return flow;
}

void FreeMessage(ovMFPMessage* aMessage) { delete aMessage; }

// Drops every message of the send list (and out of the in-flight list);
// engine lock held.
void EmptySendList(MFPFLOW* aFlow) {
  // A pending flow has no session, so there are no session totals to correct and its messages are
  // just freed.
  ovMFPSessionFlows* flows = aFlow->session ? FlowsOf(aFlow->session) : nullptr;
  for (ovMFPMessage* message : aFlow->sendList) {
    if (flows) {
      // The session's outstanding list holds plain pointers, so a message must leave it before it
      // is deleted or later walks would touch freed memory.
      if (message->listed) flows->outstanding.remove(message);
      if (message->counted) flows->inFlight -= int64_t(message->data.size());
      // ResetDestination zeroes this total and unmarks just the messages on the outstanding list,
      // so the subtraction is held at zero.
      if (flows->inFlight < 0) flows->inFlight = 0;
    }
    FreeMessage(message);
  }
  aFlow->sendList.clear();
  aFlow->sendBytes = 0;
  aFlow->inFlight = 0;
}

// Writers blocked for room in MFP_flow_write sleep on this condition; the broadcast makes them
// look at the flow again instead of sleeping out their interval.
void CloseSendList(MFPFLOW* aFlow) {
  aFlow->sendOpen = false;
  pthread_cond_broadcast(&aFlow->changed);
}

// The receive window is the buffer less what the reader has not taken: 1000 with 300 waiting gives
// 700. With 1200 waiting it gives 0, as the unsigned subtraction would otherwise wrap to a huge
// window.
size_t Advertised(MFPFLOW* aFlow) {
  size_t waiting = aFlow->receive.Bytes();
  return waiting >= aFlow->receiveBuffer ? 0 : aFlow->receiveBuffer - waiting;
}

// Undoes what AddAttempt recorded for the flow: one user count and one reference for each session
// waited for, and the copies of the addresses tried. Clearing the addresses also lets a reopened
// flow try the same address again.
void StopWaiting(MFPFLOW* aFlow) {
  for (MFPSESSION* session : aFlow->waitingFor) {
    // The count and the time are written before the release, since that reference may be the last
    // one on the session.
    --session->users;
    session->lastActivity = MObj_milliseconds();
    MObj_release(&session->base);
  }
  aFlow->waitingFor.clear();
  for (MObjSockaddr* address : aFlow->attempted) MObj_release(reinterpret_cast<MObj>(address));
  aFlow->attempted.clear();
}

// A free local number on the session for an opening flow; false when every
// one is taken.
bool PickLocal(MFPFLOW* aFlow, MFPSESSION* aSession) {
  // The random part is 0 to 0x7FFE, so the start lies in 0x8000 to 0xFFFE; the search steps upward
  // and goes from 0xFFFE back to 0x8000 until it meets the start again. Ports opened here stay at
  // 32767 or below, so an opened flow cannot take a port's number. Just the pair has to be free:
  // flows to different peer ports may share a local number.
  ovMFPSessionFlows* flows = FlowsOf(aSession);
  uint32_t start = 0x8000 + ovMFPInstance_random32(aFlow->instance) % 0x7FFF;
  uint32_t number = start;
  do {
    if (!flows->byPair.count(Key(uint16_t(number), aFlow->remote))) {
      aFlow->local = uint16_t(number);
      return true;
    }
    number = number >= 0xFFFE ? 0x8000 : number + 1;
  } while (number != start);
  return false;
}

// Attaches a flow to an up session; engine lock held.
bool Attach(MFPFLOW* aFlow, MFPSESSION* aSession) {
  // This is the one step that can fail, and it comes first, so a refused flow stays pending and
  // unchanged.
  if (!PickLocal(aFlow, aSession)) return false;
  MFP_instance* instance = aFlow->instance;
  aFlow->session = aSession;
  // The flow's own reference and busy count are taken here and given back by DestroyFlow or
  // SessionClosedByPeer. They must come before StopWaiting below, which drops the reference the
  // flow held on the same session while it waited.
  MObj_retain(&aSession->base);
  ++aSession->busy;
  FlowsOf(aSession)->byPair[Key(aFlow->local, aFlow->remote)] = aFlow;
  instance->flows->pending.remove(aFlow);
  instance->flows->attached.push_back(aFlow);
  // The identity served to find the session. SessionClosedByPeer copies it back from the session
  // if the flow has to look for the peer again.
  aFlow->identity.clear();
  StopWaiting(aFlow);
  ovMFPFlow::Wake(instance, &aFlow->waiters, 7);
  // A writer that started before the session was up sleeps on this condition and can now go on.
  pthread_cond_broadcast(&aFlow->changed);
  return true;
}

bool SameIdentity(const MFPFLOW* aFlow, const MFPSESSION* aSession) {
  return !aFlow->identity.empty() && aSession->identity && aSession->identityLength == aFlow->identity.size() &&
         memcmp(aSession->identity, aFlow->identity.data(), aFlow->identity.size()) == 0;
}

bool Attempted(const MFPFLOW* aFlow, const struct sockaddr* aAddress, socklen_t aLength) {
  MObjSockaddrAuto local;
  MObjSockaddr* address = MObjSockaddrAuto_init(&local, aAddress, aLength);
  // An address that cannot be put into comparable form counts as not tried.
  if (!address) return false;
  for (MObjSockaddr* known : aFlow->attempted) {
    if (MObj_isEqual(&known->base, &address->base)) return true;
  }
  return false;
}

bool WaitsFor(const MFPFLOW* aFlow, const MFPSESSION* aSession) {
  return std::find(aFlow->waitingFor.begin(), aFlow->waitingFor.end(), aSession) != aFlow->waitingFor.end();
}

// The up session of an identity or at an address; engine lock held.
MFPSESSION* UpSession(MFP_instance* aInstance, const uint8_t* aIdentity, size_t aIdentityLength,
                      const struct sockaddr* aAddress, socklen_t aLength) {
  for (int32_t h = MObjList_first(aInstance->sessions); h > 0; h = MObjList_next(aInstance->sessions, h)) {
    auto* session = reinterpret_cast<MFPSESSION*>(MObjList_at(aInstance->sessions, h));
    if (session->id == 0 || session->state != MFP_session_up) continue;
    // With an identity the address is not consulted at all, so a session with another peer at the
    // same address does not match.
    if (aIdentity) {
      if (session->identity && session->identityLength == aIdentityLength &&
          memcmp(session->identity, aIdentity, aIdentityLength) == 0) {
        return session;
      }
    } else if (aAddress && session->peerAddress) {
      MObjSockaddrAuto local;
      MObjSockaddr* address = MObjSockaddrAuto_init(&local, aAddress, aLength);
      if (address && MObj_isEqual(&session->peerAddress->base, &address->base)) return session;
    }
  }
  return nullptr;
}

// A session being set up (states 0-2) for an identity, or one attempting
// an address; engine lock held.
MFPSESSION* SettingUp(MFP_instance* aInstance, const std::vector<uint8_t>& aIdentity, const struct sockaddr* aAddress,
                      socklen_t aLength) {
  for (int32_t h = MObjList_first(aInstance->sessions); h > 0; h = MObjList_next(aInstance->sessions, h)) {
    auto* session = reinterpret_cast<MFPSESSION*>(MObjList_at(aInstance->sessions, h));
    // Only sessions started from this side are shared: state past keying means up or ending, and a
    // responder's session has no attempts of ours to join.
    if (session->id == 0 || session->state > MFP_session_keying || !session->initiator) continue;
    // Matching by identity lets several addresses for one peer become attempts of a single
    // session. With neither identity nor address, as for a hello sender on a flow without
    // identity, nothing matches and the caller makes a new session.
    if (!aIdentity.empty()) {
      if (session->identity && session->identityLength == aIdentity.size() &&
          memcmp(session->identity, aIdentity.data(), aIdentity.size()) == 0) {
        return session;
      }
    } else if (aAddress) {
      // A session may be trying several addresses at once, and a match with one of them is enough.
      for (int i = 0; i < session->attemptedCount; ++i) {
        MObjSockaddrAuto a;
        MObjSockaddrAuto b;
        MObjSockaddr* known =
            MObjSockaddrAuto_init(&a, reinterpret_cast<const struct sockaddr*>(&session->attempted[i]), 0);
        MObjSockaddr* wanted = MObjSockaddrAuto_init(&b, aAddress, aLength);
        if (known && wanted && MObj_isEqual(&known->base, &wanted->base)) return session;
      }
    }
  }
  return nullptr;
}

// Whether a pending flow no longer needs an attempt: it was attached, or
// the session it would wait for came up while the engine lock was let go
// (it attaches to that one now; a second session to the same peer would
// push the first out with its flows). Engine lock held.
bool AttachedMeanwhile(MFPFLOW* aFlow, const struct sockaddr* aAddress, socklen_t aLength) {
  MFP_instance* instance = aFlow->instance;
  if (aFlow->session) return true;
  // Attach moves a flow from the pending to the attached list, so a flow that is on neither must
  // not be attached from here.
  if (std::find(instance->flows->pending.begin(), instance->flows->pending.end(), aFlow) ==
      instance->flows->pending.end()) {
    return false;
  }
  MFPSESSION* up = nullptr;
  if (!aFlow->identity.empty()) {
    up = UpSession(instance, aFlow->identity.data(), aFlow->identity.size(), nullptr, 0);
  } else if (aAddress) {
    up = UpSession(instance, nullptr, 0, aAddress, aLength);
  }
  return up && Attach(aFlow, up);
}

// Held across one AddAttempt, outside the receive and engine locks: the
// look for a session being set up, the making of a new one and its first
// attempt happen as one, so flows opened at once share one session.
pthread_mutex_t gAttemptLock = PTHREAD_MUTEX_INITIALIZER;

// Releases the attempt lock on each of the many returns of AddAttempt. The attempt lock comes
// before the engine lock, so it must not be taken with the engine lock held.
struct AttemptHold {
  AttemptHold() { pthread_mutex_lock(&gAttemptLock); }
  ~AttemptHold() { pthread_mutex_unlock(&gAttemptLock); }
};

// One set-up attempt for a pending flow (address or hello sender). Takes
// the receive lock and the engine lock itself: called without them.
int AddAttempt(MFPFLOW* aFlow, const struct sockaddr* aAddress, socklen_t aLength,
               mfp_external_hello_function_h aSender, void* aSenderContext, int32_t aDelay) {
  AttemptHold hold;
  MFP_instance* instance = aFlow->instance;
  // A hello sender brings no address to compare, so then just the identity can reveal a session
  // that came up meanwhile.
  const struct sockaddr* upAt = aSender ? nullptr : aAddress;
  pthread_mutex_lock(EngineLock());
  if (AttachedMeanwhile(aFlow, upAt, aLength)) {
    pthread_mutex_unlock(EngineLock());
    return 0;
  }
  if (aAddress && !aSender) {
    // An address given twice starts no second attempt and still counts as success.
    if (Attempted(aFlow, aAddress, aLength)) {
      pthread_mutex_unlock(EngineLock());
      return 0;
    }
    MObjSockaddr* copy = MObjSockaddr_new(aAddress, aLength);
    if (copy) aFlow->attempted.push_back(copy);
  }
  MFPSESSION* session = SettingUp(instance, aFlow->identity, aSender ? nullptr : aAddress, aLength);
  // The engine lock is about to be let go, and this reference keeps the found session alive until
  // the attempt has been handed over.
  if (session) MObj_retain(&session->base);
  pthread_mutex_unlock(EngineLock());
  bool made = false;
  if (!session) {
    session = ovMFPHandshake::NewInitiator(instance, aFlow->identity.empty() ? nullptr : aFlow->identity.data(),
                                           aFlow->identity.size());
    if (!session) return -1;
    made = true;
  }
  pthread_mutex_lock(EngineLock());
  // The lock was released while the session was found or made, so the peer's session may have come
  // up in that gap. Going on would start a second session to the same peer.
  if (AttachedMeanwhile(aFlow, upAt, aLength)) {
    // The session made for nothing goes before any hello leaves.
    if (made) ovMFPHandshake::Close(session);
    pthread_mutex_unlock(EngineLock());
    if (made) {
      ovMFPHandshake::EndUse(session);
    } else {
      MObj_release(&session->base);
    }
    return 0;
  }
  // One entry per session however many addresses lead to it. StopWaiting and SessionFailed give
  // back one user and one reference per entry, so a duplicate would upset the count.
  if (!WaitsFor(aFlow, session)) {
    MObj_retain(&session->base);
    ++session->users;
    aFlow->waitingFor.push_back(session);
  }
  pthread_mutex_unlock(EngineLock());
  int rv = ovMFPHandshake::Attempt(session, aAddress, aLength, aSender, aSenderContext, aDelay);
  // A session made here is handed back through EndUse, while one that was found needs just the
  // extra reference dropped.
  if (made) {
    ovMFPHandshake::EndUse(session);
  } else {
    MObj_release(&session->base);
  }
  return rv;
}

// Null for an id outside the table or not that of a flow. The pointer holds while the engine lock
// is held; code that waits on a condition must look the id up again afterwards.
MFPFLOW* FlowOf(MFP_instance* aInstance, int aId) {
  if (aId < 0 || aId >= ovMFPIdTable::kMaxSize) return nullptr;
  return static_cast<MFPFLOW*>(aInstance->ids->Lookup(aId, ovMFPIdTable::kFlow));
}
MFPPORT* PortOf(MFP_instance* aInstance, int aId) {
  if (aId < 0 || aId >= ovMFPIdTable::kMaxSize) return nullptr;
  return static_cast<MFPPORT*>(aInstance->ids->Lookup(aId, ovMFPIdTable::kPort));
}

// Final removal; nothing may still wait on the flow's condition or poll it. FinishDue checks that
// before calling, and FreeInstanceFlows relies on its caller for it. Engine lock held when other
// threads can reach the instance.
void DestroyFlow(MFPFLOW* aFlow) {
  MFP_instance* instance = aFlow->instance;
  if (aFlow->id >= 0) {
    instance->ids->Free(aFlow->id, ovMFPIdTable::kFlow);
    aFlow->id = -1;
  }
  StopWaiting(aFlow);
  // Must run while the session is still set, since it takes the messages out of the session's
  // outstanding list and in-flight total.
  EmptySendList(aFlow);
  instance->flows->attached.remove(aFlow);
  instance->flows->pending.remove(aFlow);
  instance->flows->finished.remove(aFlow);
  if (aFlow->session) {
    ovMFPSessionFlows* flows = FlowsOf(aFlow->session);
    // A later chunk for this pair then finds no flow. The busy count and the reference go last
    // because the lines above still use the session's maps.
    flows->byPair.erase(Key(aFlow->local, aFlow->remote));
    flows->acks.remove(aFlow);
    ovMFPHandshake::EndBusy(aFlow->session);
    MObj_release(&aFlow->session->base);
    aFlow->session = nullptr;
  }
  pthread_cond_destroy(&aFlow->changed);
  delete aFlow;
}

// True while a poller has its condition in one of the three slots. A flow in that position must
// not be deleted, because the poller will come back to its slots.
bool Waited(MFP_instance* aInstance, ovMFPWaiters* aWaiters) {
  pthread_mutex_lock(&aInstance->pollWaitLock);
  bool waited = aWaiters->slot[0] || aWaiters->slot[1] || aWaiters->slot[2];
  pthread_mutex_unlock(&aInstance->pollWaitLock);
  return waited;
}

int64_t ElapsedMs(const struct timespec& aStart) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The nanosecond part may be negative and still sums correctly: from 10.9 s to 12.1 s is 2 *
  // 1000 - 800 = 1200. The monotonic clock keeps a change of the calendar time from stretching or
  // cutting a wait.
  return (now.tv_sec - aStart.tv_sec) * 1000 + (now.tv_nsec - aStart.tv_nsec) / 1000000;
}

// Sends a reset with a code for a pair, on a session; engine lock held.
void QueueReset(MFPSESSION* aSession, uint16_t aSource, uint16_t aDestination, uint8_t aCode) {
  // Room for the chunk header and two 16-bit numbers. The source is our number and the destination
  // the peer's, the reverse of how they stand in the chunk being refused.
  uint8_t chunk[ovMFPChunks::kHeaderSize + 4];
  size_t length = ovMFPChunks::EncodeFlowPair(chunk, sizeof chunk, ovMFPChunks::kReset, aCode, {aSource, aDestination});
  if (length && MFPSESSION_queueControl(aSession, chunk, length, nullptr, 0, nullptr) == 0) {
    ovMFPProcess::SignalClock();
  }
}

// A flow refuses what a peer would make it hold beyond its bounds.
void ResetFlow(MFPFLOW* aFlow, int aCode, bool aTellPeer) {
  // OnReset passes false here, so a reset from the peer is not answered with another one.
  if (aTellPeer && aFlow->session) QueueReset(aFlow->session, aFlow->local, aFlow->remote, uint8_t(aCode));
  // At most 16 codes wait for MFP_flow_read_error, and later ones are dropped; code 0 is not
  // reported.
  if (aFlow->errors.size() < 16 && aCode) aFlow->errors.push_back(aCode);
  // The flow keeps its id and its place in byPair, so reads can report the end and late chunks do
  // not look like a new request. It goes after the caller closes it.
  aFlow->state = kMFPFlowReset;
  CloseSendList(aFlow);
  EmptySendList(aFlow);
  aFlow->receive.Clear();
  ovMFPFlow::Wake(aFlow->instance, &aFlow->waiters, 7);
}

// Enters a number into the received ranges, drops what the cumulative
// point covers and advances it over a first range that follows it. False
// when the ranges would pass their bound.
bool NoteReceived(MFPFLOW* aFlow, uint32_t aSequence, bool aEnter) {
  // The ranges are kept in order, apart from each other and beyond the cumulative point. With
  // cumulative 10 and ranges 12-13 and 15-15, entering 14 extends the first to 12-14 and then
  // joins the second, giving 12-15. Entering 11 next makes it 11-15, which the last step turns
  // into cumulative 15 with no ranges left.
  auto& ranges = aFlow->ranges;
  // A number at or before the cumulative point is a repeat and changes nothing. aEnter is false
  // for a chunk that carries no message, which can only move the point.
  if (aEnter && ovMFPMessageQueue::After(aSequence, aFlow->cumulative)) {
    auto at = ranges.begin();
    while (at != ranges.end() && ovMFPMessageQueue::After(aSequence, at->second + 1)) ++at;
    if (at != ranges.end() && !ovMFPMessageQueue::After(at->first, aSequence + 1)) {
      // Touches or overlaps this range.
      if (ovMFPMessageQueue::After(at->first, aSequence)) at->first = aSequence;
      if (ovMFPMessageQueue::After(aSequence, at->second)) at->second = aSequence;
      // Growing by one number can close the gap to the following range but to no further one,
      // because ranges never touch each other.
      auto next = std::next(at);
      if (next != ranges.end() && !ovMFPMessageQueue::After(next->first, at->second + 1)) {
        if (ovMFPMessageQueue::After(next->second, at->second)) at->second = next->second;
        ranges.erase(next);
      }
    } else {
      // The bound limits what a peer sending every other number can make us store. Only a new
      // range can hit it; extending a range costs nothing.
      if (ranges.size() >= ovMFPFlow::kMaxRanges) return false;
      ranges.insert(at, {aSequence, aSequence});
    }
  }
  while (!ranges.empty() && !ovMFPMessageQueue::After(ranges.front().second, aFlow->cumulative)) ranges.erase(ranges.begin());
  // The forward point may have moved cumulative into the middle of a range. With cumulative 13 and
  // range 12-15 the range becomes 14-15, and the next step takes it up so that cumulative is 15.
  if (!ranges.empty() && !ovMFPMessageQueue::After(ranges.front().first, aFlow->cumulative)) ranges.front().first = aFlow->cumulative + 1;
  // One check is enough: a second range that followed directly would already have been joined to
  // the first.
  if (!ranges.empty() && ranges.front().first == aFlow->cumulative + 1) {
    aFlow->cumulative = ranges.front().second;
    ranges.erase(ranges.begin());
  }
  return true;
}

}  // namespace

// ---- Instance and session state ------------------------------------------------

ovMFPInstanceFlows* ovMFPFlow::NewInstanceFlows() { return new (std::nothrow) ovMFPInstanceFlows(); }

void ovMFPFlow::FreeInstanceFlows(MFP_instance* aInstance) {
  ovMFPInstanceFlows* flows = aInstance->flows;
  if (!flows) return;
  // Each entry owns a reference on the peer address, taken in SessionClosedByPeer.
  for (auto& entry : flows->reopening) MObj_release(reinterpret_cast<MObj>(entry.second));
  flows->reopening.clear();
  std::vector<MFPFLOW*> all(flows->attached.begin(), flows->attached.end());
  all.insert(all.end(), flows->pending.begin(), flows->pending.end());
  all.insert(all.end(), flows->finished.begin(), flows->finished.end());
  // A finished flow is also still on the attached or pending list, so the pointers are made
  // unique; otherwise DestroyFlow would run twice on it. The separate vector is needed because
  // DestroyFlow removes from the three lists.
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  for (MFPFLOW* flow : all) DestroyFlow(flow);
  for (auto& entry : flows->ports) {
    pthread_cond_destroy(&entry.second->queued);
    delete entry.second;
  }
  delete flows;
  aInstance->flows = nullptr;
}

ovMFPSessionFlows* ovMFPFlow::NewSessionFlows() { return new (std::nothrow) ovMFPSessionFlows(); }

void ovMFPFlow::FreeSessionFlows(ovMFPSessionFlows* aFlows) { delete aFlows; }

// Restarts the sending measures of a session, with a window of 3000, a threshold that is in effect
// unlimited and nothing in flight.
void ovMFPFlow::ResetDestination(MFPSESSION* aSession) {
  ovMFPSessionFlows* flows = FlowsOf(aSession);
  if (!flows) return;
  flows->window = 3000;
  flows->threshold = 0x3FFFFFFF;
  flows->inFlight = 0;
  flows->inFlightAtAck = 0;
  flows->accumulator = 0;
  // The total was just zeroed, so messages still listed must not be subtracted from it when they
  // are acknowledged or dropped.
  for (ovMFPMessage* message : flows->outstanding) message->counted = false;
}

// Bit i of aEvents wakes slot i: 1 the first, 3 the first two, 4 the third, 7 all of them. The
// generation goes up even when no slot is filled. Callers usually hold the engine lock, so
// pollWaitLock is the inner one and the engine lock must not be taken under it.
void ovMFPFlow::Wake(MFP_instance* aInstance, ovMFPWaiters* aWaiters, int aEvents) {
  pthread_mutex_lock(&aInstance->pollWaitLock);
  ++aInstance->pollGeneration;
  for (int i = 0; i < 3; ++i) {
    if ((aEvents & (1 << i)) && aWaiters->slot[i]) pthread_cond_signal(aWaiters->slot[i]);
  }
  pthread_mutex_unlock(&aInstance->pollWaitLock);
}

void ovMFPFlow::WakeSessionFlows(MFPSESSION* aSession) {
  if (!aSession->flows) return;
  for (auto& entry : FlowsOf(aSession)->byPair) {
    Wake(aSession->instance, &entry.second->waiters, 7);
    pthread_cond_broadcast(&entry.second->changed);
  }
}

void ovMFPFlow::SessionUp(MFPSESSION* aSession) {
  MFP_instance* instance = aSession->instance;
  if (!instance->flows) return;
  // Attach takes flows off the pending list, so the loop walks a copy.
  std::vector<MFPFLOW*> pending(instance->flows->pending.begin(), instance->flows->pending.end());
  for (MFPFLOW* flow : pending) {
    // A flow without an identity also takes a session it did not wait for, if the peer's address
    // is one it has tried, for instance when the peer connected to us first. A flow with an
    // identity accepts just that identity, whatever the address.
    bool match = flow->identity.empty()
                     ? (WaitsFor(flow, aSession) ||
                        (aSession->peerAddress && Attempted(flow, MObjSockaddr_address(aSession->peerAddress),
                                                            MObjSockaddr_length(aSession->peerAddress))))
                     : SameIdentity(flow, aSession);
    if (match && flow->state != kMFPFlowReset && flow->state != kMFPFlowFinished) Attach(flow, aSession);
  }
  WakeSessionFlows(aSession);
}

void ovMFPFlow::SessionFailed(MFPSESSION* aSession) {
  MFP_instance* instance = aSession->instance;
  if (!instance->flows) return;
  std::vector<MFPFLOW*> pending(instance->flows->pending.begin(), instance->flows->pending.end());
  for (MFPFLOW* flow : pending) {
    auto at = std::find(flow->waitingFor.begin(), flow->waitingFor.end(), aSession);
    if (at == flow->waitingFor.end()) continue;
    // Drops this entry with its user count and reference, just as StopWaiting would for the whole
    // list.
    flow->waitingFor.erase(at);
    --aSession->users;
    aSession->lastActivity = MObj_milliseconds();
    MObj_release(&aSession->base);
    // A flow trying several sessions is given up when the last of them fails; until then the
    // others may still come up.
    if (flow->waitingFor.empty()) {
      StopWaiting(flow);
      if (flow->state != kMFPFlowFinished) flow->state = kMFPFlowReset;
      Wake(instance, &flow->waiters, 7);
      pthread_cond_broadcast(&flow->changed);
    }
  }
}

void ovMFPFlow::SessionGoing(MFPSESSION* aSession) {
  MFP_instance* instance = aSession->instance;
  if (instance->flows) {
    for (auto& entry : instance->flows->ports) {
      // Requests hold the session without a reference, so the pointer is cleared here;
      // AcceptQueued skips requests without a session.
      for (ovMFPRequest& request : entry.second->requests) {
        if (request.session == aSession) request.session = nullptr;
      }
    }
  }
  if (!aSession->flows) return;
  std::vector<MFPFLOW*> flows;
  for (auto& entry : FlowsOf(aSession)->byPair) flows.push_back(entry.second);
  for (MFPFLOW* flow : flows) {
    // A flow closed here can no longer deliver anything and is finished at once. One the peer
    // closed is left alone, so that its reader can still take what arrived; the rest lose unread
    // data and become reset. None is detached: the session reference stays until DestroyFlow.
    if (flow->state == kMFPFlowClosed) {
      Finish(flow, 1);
    } else if (flow->state != kMFPFlowClosedByPeer && flow->state != kMFPFlowFinished) {
      flow->receive.Clear();
      CloseSendList(flow);
      flow->state = kMFPFlowReset;
    }
    Wake(instance, &flow->waiters, 7);
    pthread_cond_broadcast(&flow->changed);
  }
}

namespace {

// Opened here, never answered by the peer, still wanted and not moved
// before.
bool Unanswered(const MFPFLOW* aFlow) {
  // Numbers from 0x8000 belong to flows opened on this side. The reopened mark limits a flow to
  // one move, so a peer that keeps closing sessions cannot make it start again without end.
  return aFlow->local >= 0x8000 && !aFlow->heard && !aFlow->cumulativeValid && !aFlow->reopened &&
         aFlow->errors.empty() && (aFlow->state == kMFPFlowOpened || aFlow->state == kMFPFlowEstablished);
}

}  // namespace

void ovMFPFlow::SessionClosedByPeer(MFPSESSION* aSession) {
  MFP_instance* instance = aSession->instance;
  if (!aSession->flows || !instance->flows || !aSession->peerAddress) return;
  // Collected first because moving a flow erases it from the map being walked.
  std::vector<MFPFLOW*> leaving;
  for (auto& entry : FlowsOf(aSession)->byPair) {
    if (Unanswered(entry.second)) leaving.push_back(entry.second);
  }
  ovMFPSessionFlows* flows = FlowsOf(aSession);
  for (MFPFLOW* flow : leaving) {
    // Only the first message can have left (an opening flow sends one
    // until it is answered): all of it goes again, from the start.
    for (ovMFPMessage* message : flow->sendList) {
      // Takes the message out of the old session's accounts and makes it look never sent, so the
      // next session transmits it with fresh counts.
      if (message->listed) flows->outstanding.remove(message);
      if (message->counted) flows->inFlight -= int64_t(message->data.size());
      if (flows->inFlight < 0) flows->inFlight = 0;
      message->listed = message->counted = false;
      message->lost = message->givenUp = false;
      message->transmissions = message->losses = 0;
      message->number = 0;
    }
    flow->inFlight = 0;
    flow->probing = false;
    flow->probes = 0;
    flow->forwardDue = false;
    flow->peerWindow = kInitialPeerWindow;
    flows->byPair.erase(Key(flow->local, flow->remote));
    flows->acks.remove(flow);
    flow->owesAck = false;
    flow->reopened = true;
    // Attach cleared the identity, and without it the new attempt could be matched by address
    // alone.
    if (aSession->identity) flow->identity.assign(aSession->identity, aSession->identity + aSession->identityLength);
    flow->session = nullptr;
    instance->flows->attached.remove(flow);
    instance->flows->pending.push_back(flow);
    // Counted as a writer so that FinishDue does not destroy the flow while the reopening list
    // points to it; ReopenDue takes the count back.
    ++flow->writers;
    // The session may be gone before ReopenDue runs, so the address needs a reference of its own.
    MObj_retain(&aSession->peerAddress->base);
    // The attempt is put off because AddAttempt takes the engine lock itself and this code runs
    // with it held.
    instance->flows->reopening.emplace_back(flow, aSession->peerAddress);
    instance->flows->reopenDue.store(true);
    ovMFPHandshake::EndBusy(aSession);
    MObj_release(&aSession->base);
  }
}

void ovMFPFlow::ReopenDue(MFP_instance* aInstance) {
  // The atomic flag lets the usual call, with nothing to do, return without taking the engine
  // lock.
  if (!aInstance->flows || !aInstance->flows->reopenDue.load()) return;
  std::vector<std::pair<MFPFLOW*, MObjSockaddr*>> due;
  pthread_mutex_lock(EngineLock());
  // Taking the whole list under the lock gives each entry to a single caller, which then owns its
  // address reference and its writer count.
  due.swap(aInstance->flows->reopening);
  aInstance->flows->reopenDue.store(false);
  pthread_mutex_unlock(EngineLock());
  for (auto& entry : due) {
    MFPFLOW* flow = entry.first;
    pthread_mutex_lock(EngineLock());
    // The caller may have closed the flow, or another session may have taken it, since it was
    // queued.
    bool wanted = !flow->session && (flow->state == kMFPFlowOpened || flow->state == kMFPFlowEstablished);
    pthread_mutex_unlock(EngineLock());
    if (wanted) {
      AddAttempt(flow, MObjSockaddr_address(entry.second), MObjSockaddr_length(entry.second), nullptr, nullptr, 0);
    }
    pthread_mutex_lock(EngineLock());
    --flow->writers;
    // Without an attempt nothing would ever end its wait.
    if (!flow->session && flow->waitingFor.empty() && flow->state != kMFPFlowFinished) {
      flow->state = kMFPFlowReset;
      Wake(aInstance, &flow->waiters, 7);
      pthread_cond_broadcast(&flow->changed);
    }
    pthread_mutex_unlock(EngineLock());
    MObj_release(reinterpret_cast<MObj>(entry.second));
  }
}

// Tells established flows that the peer's address changed by adding an error to read and waking
// the third poll slot; the state stays as it is and traffic goes on.
void ovMFPFlow::SessionMoved(MFPSESSION* aSession) {
  for (auto& entry : FlowsOf(aSession)->byPair) {
    MFPFLOW* flow = entry.second;
    if (flow->state == kMFPFlowEstablished && flow->errors.size() < 16) {
      flow->errors.push_back(MFP_reset_address_moved);
      Wake(aSession->instance, &flow->waiters, 4);
    }
  }
}

// Marks a flow as over and sets when it may be destroyed. A second call only sets a new time,
// because the finishing mark keeps the flow from entering the list twice. Until FinishDue removes
// it, the flow stays in byPair, so a peer repeating its last message still gets an
// acknowledgement.
void ovMFPFlow::Finish(MFPFLOW* aFlow, uint32_t aDelay) {
  MFP_instance* instance = aFlow->instance;
  aFlow->state = kMFPFlowFinished;
  aFlow->receive.Clear();
  CloseSendList(aFlow);
  if (!aFlow->finishing) {
    aFlow->finishing = true;
    instance->flows->finished.push_back(aFlow);
  }
  aFlow->finishAt = MObj_milliseconds() + aDelay;
  Wake(instance, &aFlow->waiters, 7);
}

void ovMFPFlow::FinishDue(MFP_instance* aInstance) {
  if (!aInstance->flows) return;
  uint32_t now = MObj_milliseconds();
  std::vector<MFPFLOW*> finished(aInstance->flows->finished.begin(), aInstance->flows->finished.end());
  for (MFPFLOW* flow : finished) {
    // The time is compared through After and not with a plain less-than, since a 32-bit count of
    // milliseconds wraps after about 49.7 days.
    if (ovMFPMessageQueue::After(flow->finishAt, now)) continue;
    if (Waited(aInstance, &flow->waiters)) {
      // A poller is still in one of its slots: wake it and try again.
      Wake(aInstance, &flow->waiters, 7);
      flow->finishAt = now + 250;
      continue;
    }
    // Only flows whose id the caller gave up go; the others wait for
    // MFP_flow_close.
    if (flow->id >= 0 || flow->writers > 0) continue;
    DestroyFlow(flow);
  }
}

// Notes that the flow owes an acknowledgement, sent at once or within 250 ms. The timer belongs to
// the session: started at 1000 it stays at 1250 when another flow asks at 1100. An immediate
// request replaces the delayed one and wakes the clock.
void ovMFPFlow::AckDue(MFPFLOW* aFlow, bool aNow) {
  if (!aFlow->session) return;
  ovMFPSessionFlows* flows = FlowsOf(aFlow->session);
  // The mark keeps the flow on the list just once, however many chunks arrive before the
  // acknowledgement goes out.
  if (!aFlow->owesAck) {
    aFlow->owesAck = true;
    flows->acks.push_back(aFlow);
  }
  if (aNow) {
    flows->ackNow = true;
    flows->delayedAck = false;
    ovMFPProcess::SignalClock();
  } else if (!flows->delayedAck && !flows->ackNow) {
    flows->delayedAck = true;
    flows->delayedAckAt = MObj_milliseconds() + 250;
  }
}

// ---- Receiving -------------------------------------------------------------------

int ovMFPFlow::OnData(const ovMFPChunkSource& aSource, const ovMFPChunks::Chunk& aChunk) {
  auto* context = static_cast<ovMFPReceiveContext*>(aSource.context);
  MFPSESSION* session = context->session;
  MFP_instance* instance = context->instance;
  ovMFPChunks::Data data;
  if (!ovMFPChunks::DecodeData(aChunk.payload, aChunk.length, aChunk.flags, &data)) return 0;
  uint8_t flags = aChunk.flags & ovMFPChunks::kTypeFlags;
  pthread_mutex_lock(EngineLock());
  if (session->state != MFP_session_up || !session->flows) {
    pthread_mutex_unlock(EngineLock());
    return 0;
  }
  ovMFPSessionFlows* flows = FlowsOf(session);
  auto found = flows->byPair.find(Key(data.destination, data.source));
  if (found == flows->byPair.end()) {
    // Without the first-message flag an unknown pair is ignored, since it may be a late chunk of a
    // flow that has already gone.
    if (flags & ovMFPChunks::kFirstMessage) {
      auto port = instance->flows->ports.find(data.destination);
      if (port == instance->flows->ports.end() || data.destination >= 0x8000) {
        QueueReset(session, data.destination, data.source, MFP_reset_no_port);
      } else {
        int fromSession = 0;
        bool queued = false;
        for (const ovMFPRequest& request : port->second->requests) {
          if (request.session == session) {
            ++fromSession;
            // The opener repeats its first message until it is acknowledged, and that happens at
            // accept; the repeat must not queue a second request.
            if (request.opener == data.source) queued = true;
          }
        }
        if (!queued && fromSession >= int(kMaxRequestsPerSession)) {
          // One session may not fill a port's queue.
          QueueReset(session, data.destination, data.source, MFP_reset_no_port);
        } else if (!queued) {
          ovMFPRequest request;
          request.opener = data.source;
          request.flags = flags;
          request.session = session;
          request.forward = data.forward;
          request.sequence = data.sequence;
          request.data.assign(data.message.data, data.message.data + data.message.length);
          port->second->requests.push_back(std::move(request));
          pthread_cond_broadcast(&port->second->queued);
          Wake(instance, &port->second->waiters, 1);
        }
      }
    }
    pthread_mutex_unlock(EngineLock());
    return 0;
  }
  MFPFLOW* flow = found->second;
  // From here on the peer is known to have answered, so SessionClosedByPeer will not send this
  // flow's messages again on another session.
  flow->heard = true;
  bool bare = (flags & ovMFPChunks::kNoMessage) != 0;
  bool last = (flags & ovMFPChunks::kLastMessage) != 0;
  if (flags & ovMFPChunks::kFirstMessage) {
    // The first message fixes where the peer's numbering starts, and a repeat must not move the
    // point back. Chunks that come before it have no base to be judged against and are dropped
    // below, unacknowledged.
    if (!flow->cumulativeValid) flow->cumulative = data.forward;
    flow->cumulativeValid = true;
  }
  if (!flow->cumulativeValid) {
    pthread_mutex_unlock(EngineLock());
    return 0;
  }
  size_t before = Advertised(flow);
  flow->receive.SetForward(data.forward);
  // A flow closed here no longer stores data but still goes through the steps below, so the peer
  // gets its acknowledgements and can finish its side.
  bool storing = flow->state != kMFPFlowClosed && flow->state != kMFPFlowFinished && flow->state != kMFPFlowReset;
  if (storing && (!bare || last)) {
    ovMFPMessageQueue::Item item;
    item.sequence = data.sequence;
    item.last = last;
    item.end = bare;
    if (!bare) item.data.assign(data.message.data, data.message.data + data.message.length);
    // A message turned away for room is not acknowledged: the sender keeps
    // it and repeats it (acknowledged, it would drop it and its forward
    // point would let the reader skip the gap).
    if (flow->receive.Insert(std::move(item), flow->receiveBuffer) == ovMFPMessageQueue::kNoRoom) {
      // The acknowledgement goes out at once with the current window, so the sender learns that it
      // has to hold back.
      flow->advertised = Advertised(flow);
      AckDue(flow, true);
      pthread_mutex_unlock(EngineLock());
      return 0;
    }
  }
  if (last) {
    // The peer sends nothing more, and this side may no longer write. If this side had already
    // closed, both ends are done and the flow lingers for the session's linger option before it is
    // destroyed.
    if (flow->state == kMFPFlowOpened || flow->state == kMFPFlowEstablished || flow->state == kMFPFlowAccepted) {
      flow->state = kMFPFlowClosedByPeer;
      CloseSendList(flow);
    } else if (flow->state == kMFPFlowClosed) {
      Finish(flow, uint32_t(session->options[MFP_option_flow_linger]));
    }
  }
  Wake(instance, &flow->waiters, last ? 3 : 1);
  // The sender will not repeat anything up to its forward point, so those numbers count as
  // received even if they never came.
  if (ovMFPMessageQueue::After(data.forward, flow->cumulative)) flow->cumulative = data.forward;
  // Counts packets, not chunks: several data chunks in one packet raise the count once.
  if (flows->lastPacketWithData != context->packet) {
    flows->lastPacketWithData = context->packet;
    ++flows->packetsSinceAck;
  }
  bool fits = NoteReceived(flow, data.sequence, !(bare && !last));
  if (!fits) {
    ResetFlow(flow, MFP_reset_no_port, true);
    pthread_mutex_unlock(EngineLock());
    return 0;
  }
  flow->advertised = Advertised(flow);
  // Waiting is allowed just for plain data in order. A closing or empty chunk, a window that is or
  // was zero, a gap, or a second packet since the last acknowledgement is answered at once. A
  // range left after NoteReceived is always a gap, because one that followed directly has been
  // taken up.
  bool now = last || bare || before == 0 || flow->advertised == 0 ||
             (!flow->ranges.empty() && flow->ranges.front().first != flow->cumulative + 1) ||
             flows->packetsSinceAck > 1;
  AckDue(flow, now);
  pthread_mutex_unlock(EngineLock());
  return 0;
}

int ovMFPFlow::OnAckRequest(const ovMFPChunkSource& aSource, const ovMFPChunks::Chunk& aChunk) {
  MFPSESSION* session = static_cast<ovMFPReceiveContext*>(aSource.context)->session;
  ovMFPChunks::FlowPair pair;
  if (!ovMFPChunks::DecodeFlowPair(aChunk.payload, aChunk.length, &pair)) return 0;
  pthread_mutex_lock(EngineLock());
  if (session->flows) {
    auto found = FlowsOf(session)->byPair.find(Key(pair.destination, pair.source));
    if (found != FlowsOf(session)->byPair.end()) {
      found->second->heard = true;
      // The peer asks explicitly, so the answer does not wait for the 250 ms timer.
      AckDue(found->second, true);
    }
  }
  pthread_mutex_unlock(EngineLock());
  return 0;
}

int ovMFPFlow::OnReset(const ovMFPChunkSource& aSource, const ovMFPChunks::Chunk& aChunk) {
  MFPSESSION* session = static_cast<ovMFPReceiveContext*>(aSource.context)->session;
  ovMFPChunks::FlowPair pair;
  if (!ovMFPChunks::DecodeFlowPair(aChunk.payload, aChunk.length, &pair)) return 0;
  pthread_mutex_lock(EngineLock());
  session->waiting = false;
  if (session->flows) {
    auto found = FlowsOf(session)->byPair.find(Key(pair.destination, pair.source));
    if (found != FlowsOf(session)->byPair.end()) {
      MFPFLOW* flow = found->second;
      if (flow->state != kMFPFlowFinished) {
        // The reset code travels in the flag bits of the chunk type. A finished flow is skipped,
        // as a reset would take it back out of its final state.
        ResetFlow(flow, aChunk.flags & ovMFPChunks::kTypeFlags, false);
      }
    }
  }
  pthread_mutex_unlock(EngineLock());
  return 0;
}

int ovMFPFlow::OnAck(const ovMFPChunkSource& aSource, const ovMFPChunks::Chunk& aChunk) {
  MFPSESSION* session = static_cast<ovMFPReceiveContext*>(aSource.context)->session;
  pthread_mutex_lock(EngineLock());
  if (session->flows) ovMFPReliability::Acknowledged(session, aChunk.payload, aChunk.length);
  pthread_mutex_unlock(EngineLock());
  return 0;
}

// ---- Interface -----------------------------------------------------------------

int MFP_port_open(MFP_instance_h instance, int port_number) {
  // Port 0 asks for a free number from 8192 to 32766, searched from a random start; other values
  // ask for that number. The upper bound of 32767 keeps ports below the 0x8000 range used for
  // opened flows.
  if (!instance || port_number < 0 || port_number > 32767) return -1;
  pthread_mutex_lock(EngineLock());
  auto& ports = instance->flows->ports;
  int number = ovMFPPickPortNumber(ports, port_number, 8192, 32766, port_number ? 0 : ovMFPInstance_random32(instance));
  int id = -1;
  if (number > 0) {
    auto* port = new (std::nothrow) MFPPORT();
    if (port) {
      port->instance = instance;
      port->number = number;
      port->accepters = 0;
      memset(&port->waiters, 0, sizeof port->waiters);
      ovMFPProcess::InitCondition(&port->queued);
      // The port enters the map after its id is settled, so a failed allocation has nothing to
      // take back there.
      id = instance->ids->Allocate(ovMFPIdTable::kPort, port);
      if (id < 0) {
        pthread_cond_destroy(&port->queued);
        delete port;
      } else {
        port->id = id;
        ports[number] = port;
      }
    }
  }
  pthread_mutex_unlock(EngineLock());
  return id;
}

int MFP_port_close(MFP_instance_h instance, int port_id) {
  if (!instance) return -1;
  pthread_mutex_lock(EngineLock());
  MFPPORT* port = PortOf(instance, port_id);
  if (!port) {
    pthread_mutex_unlock(EngineLock());
    return -1;
  }
  // The id and the number go first: accepters that wake find no port, and the number can be opened
  // again at once. An opener whose request is dropped here is refused with a reset when it repeats
  // its first message.
  instance->ids->Free(port_id, ovMFPIdTable::kPort);
  instance->flows->ports.erase(port->number);
  port->requests.clear();
  ovMFPFlow::Wake(instance, &port->waiters, 7);
  pthread_cond_broadcast(&port->queued);
  // Accepters and pollers look the id up again when they wake; the port
  // itself goes once they have left.
  instance->lightWeight->closedFlowPorts.push_back(port);
  pthread_mutex_unlock(EngineLock());
  return 0;
}

namespace {

// The accept itself; engine lock held. The new id, -3 when nothing usable
// is queued, -1 on failure.
int AcceptQueued(MFP_instance* aInstance, MFPPORT* aPort, int aSendLimit, int aReceiveBuffer, int aFlags) {
  while (!aPort->requests.empty()) {
    ovMFPRequest request = std::move(aPort->requests.front());
    aPort->requests.pop_front();
    MFPSESSION* session = request.session;
    // A request can go stale while queued: its session went away, is no longer up, or already has
    // a flow for this pair. Such requests are passed over and the next one is tried.
    if (!session || session->state != MFP_session_up || !session->flows ||
        FlowsOf(session)->byPair.count(Key(uint16_t(aPort->number), request.opener))) {
      continue;
    }
    MFPFLOW* flow = NewFlow(aInstance, !(aFlags & MFP_FLOW_UNORDERED), aSendLimit, aReceiveBuffer);
    if (!flow) return -1;
    int id = aInstance->ids->Allocate(ovMFPIdTable::kFlow, flow);
    if (id < 0) {
      // The flow is on no list and has no session yet, so its condition and memory are all there
      // is to undo.
      pthread_cond_destroy(&flow->changed);
      delete flow;
      return -1;
    }
    flow->id = id;
    flow->local = uint16_t(aPort->number);
    flow->remote = request.opener;
    flow->session = session;
    MObj_retain(&session->base);
    ++session->busy;
    FlowsOf(session)->byPair[Key(flow->local, flow->remote)] = flow;
    aInstance->flows->attached.push_back(flow);
    flow->cumulativeValid = true;
    flow->cumulative = request.forward;
    flow->receive.SetForward(request.forward);
    bool last = (request.flags & ovMFPChunks::kLastMessage) != 0;
    bool bare = (request.flags & ovMFPChunks::kNoMessage) != 0;
    ovMFPMessageQueue::Item item;
    item.sequence = request.sequence;
    item.last = last;
    item.end = bare;
    item.data = std::move(request.data);
    flow->receive.Insert(std::move(item), flow->receiveBuffer);
    // With forward point 7 and sequence 8 this moves the cumulative point to 8 and leaves no
    // range.
    NoteReceived(flow, request.sequence, true);
    flow->advertised = Advertised(flow);
    flow->state = last ? kMFPFlowClosedByPeer : kMFPFlowAccepted;
    // Set directly, without a broadcast: nobody can be waiting on a flow whose id has not been
    // returned yet.
    if (last) flow->sendOpen = false;
    // This is the first acknowledgement the opener gets; OnData queued the request without one.
    ovMFPFlow::AckDue(flow, true);
    return id;
  }
  return -3;
}

}  // namespace

int MFP_port_accept_nowait(MFP_instance_h instance, int port_id, int send_limit, int receive_buffer, int flags,
                           int reserved) {
  if (!instance || reserved != 0) return -1;
  pthread_mutex_lock(EngineLock());
  MFPPORT* port = PortOf(instance, port_id);
  int rv = port ? AcceptQueued(instance, port, send_limit, receive_buffer, flags) : -1;
  pthread_mutex_unlock(EngineLock());
  return rv;
}

int MFP_port_accept(MFP_instance_h instance, int port_id, int send_limit, int receive_buffer, int flags,
                    int reserved) {
  if (!instance || reserved != 0) return -1;
  pthread_mutex_lock(EngineLock());
  int rv = -1;
  for (;;) {
    // The port may have been closed during the wait, so the id is looked up again on each round.
    MFPPORT* port = PortOf(instance, port_id);
    if (!port) break;
    rv = AcceptQueued(instance, port, send_limit, receive_buffer, flags);
    if (rv != -3) break;
    // A closed port is kept until its accepters have left, so the count must cover the whole wait.
    ++port->accepters;
    pthread_cond_wait(&port->queued, EngineLock());
    --port->accepters;
  }
  pthread_mutex_unlock(EngineLock());
  // If the port closes during a wait, the loop ends with the -3 of the previous round, which a
  // blocking accept reports as plain failure.
  return rv < 0 ? -1 : rv;
}

int MFP_flow_open(MFP_instance_h instance, const struct sockaddr_storage* addresses, int count, int stagger,
                  const void* identity, int identity_length, int peer_port, int send_limit, int receive_buffer,
                  int flags, int reserved) {
  if (!instance || count < 0 || (count > 0 && !addresses) || peer_port < 0 || peer_port > 65535 || reserved != 0 ||
      identity_length < 0 || (identity_length > 0 && !identity)) {
    return -1;
  }
  pthread_mutex_lock(EngineLock());
  MFPFLOW* flow = NewFlow(instance, !(flags & MFP_FLOW_UNORDERED), send_limit, receive_buffer);
  int id = flow ? instance->ids->Allocate(ovMFPIdTable::kFlow, flow) : -1;
  if (id < 0) {
    if (flow) {
      pthread_cond_destroy(&flow->changed);
      delete flow;
    }
    pthread_mutex_unlock(EngineLock());
    return -1;
  }
  flow->id = id;
  flow->remote = uint16_t(peer_port);
  const uint8_t* wanted = identity_length > 0 ? static_cast<const uint8_t*>(identity) : nullptr;
  if (wanted) flow->identity.assign(wanted, wanted + identity_length);
  // The flow must be pending before the lock is released, or a session coming up in the meantime
  // would not find it.
  instance->flows->pending.push_back(flow);
  MFPSESSION* up = nullptr;
  if (wanted) {
    up = UpSession(instance, wanted, size_t(identity_length), nullptr, 0);
  } else {
    for (int i = 0; i < count && !up; ++i) {
      up = UpSession(instance, nullptr, 0, reinterpret_cast<const struct sockaddr*>(&addresses[i]),
                     MObjSockaddr_lengthForFamily(addresses[i].ss_family));
    }
  }
  bool attached = up && Attach(flow, up);
  pthread_mutex_unlock(EngineLock());
  // AddAttempt takes the locks itself, so the attempts start after the unlock. Their results do
  // not change the returned id. With no addresses the flow just stays pending until
  // MFP_flow_add_addresses or MFP_flow_add_hello_sender supplies a way.
  if (!attached) {
    for (int i = 0; i < count; ++i) {
      socklen_t length = MObjSockaddr_lengthForFamily(addresses[i].ss_family);
      if (length == 0) continue;
      // Attempts are spread by position: with a stagger of 200 the third address starts after 400.
      // An address skipped for its family still uses up its place.
      AddAttempt(flow, reinterpret_cast<const struct sockaddr*>(&addresses[i]), length, nullptr, nullptr,
                 stagger > 0 ? int32_t(i) * stagger : 0);
    }
  }
  return id;
}

int MFP_flow_open_sibling(MFP_instance_h instance, int flow_id, int peer_port, int send_limit, int receive_buffer,
                          int flags, int reserved) {
  if (!instance || peer_port < 0 || peer_port > 65535 || reserved != 0) return -1;
  pthread_mutex_lock(EngineLock());
  MFPFLOW* sibling = FlowOf(instance, flow_id);
  MFPSESSION* session = sibling ? sibling->session : nullptr;
  int id = -1;
  // A sibling never waits for a set-up; without an up session under the given flow the call fails.
  if (session && session->state == MFP_session_up) {
    MFPFLOW* flow = NewFlow(instance, !(flags & MFP_FLOW_UNORDERED), send_limit, receive_buffer);
    id = flow ? instance->ids->Allocate(ovMFPIdTable::kFlow, flow) : -1;
    if (id >= 0) {
      flow->id = id;
      flow->remote = uint16_t(peer_port);
      instance->flows->pending.push_back(flow);
      // Fails when each local number is already paired with this peer port. The flow then leaves
      // the pending list before the shared cleanup below deletes it.
      if (!Attach(flow, session)) {
        instance->flows->pending.remove(flow);
        instance->ids->Free(id, ovMFPIdTable::kFlow);
        id = -1;
      }
    }
    if (id < 0 && flow) {
      pthread_cond_destroy(&flow->changed);
      delete flow;
    }
  }
  pthread_mutex_unlock(EngineLock());
  return id;
}

int MFP_flow_add_addresses(MFP_instance_h instance, int flow_id, const struct sockaddr_storage* addresses, int count,
                           int stagger) {
  if (!instance || count < 0 || (count > 0 && !addresses)) return -1;
  pthread_mutex_lock(EngineLock());
  MFPFLOW* flow = FlowOf(instance, flow_id);
  // Only a flow that still waits for a session can use more addresses; one that is attached or has
  // ended makes the call fail.
  bool pending = flow && !flow->session && flow->state == kMFPFlowOpened;
  bool attached = false;
  if (pending && flow->identity.empty()) {
    for (int i = 0; i < count && !attached; ++i) {
      MFPSESSION* up = UpSession(instance, nullptr, 0, reinterpret_cast<const struct sockaddr*>(&addresses[i]),
                                 MObjSockaddr_lengthForFamily(addresses[i].ss_family));
      attached = up && Attach(flow, up);
    }
  }
  pthread_mutex_unlock(EngineLock());
  if (!pending) return -1;
  if (attached) return 0;
  for (int i = 0; i < count; ++i) {
    socklen_t length = MObjSockaddr_lengthForFamily(addresses[i].ss_family);
    if (length == 0) continue;
    AddAttempt(flow, reinterpret_cast<const struct sockaddr*>(&addresses[i]), length, nullptr, nullptr,
               stagger > 0 ? int32_t(i) * stagger : 0);
  }
  return 0;
}

int MFP_flow_add_hello_sender(MFP_instance_h instance, int flow_id, mfp_external_hello_function_h sender,
                              void* sender_context, int delay) {
  if (!instance || !sender) return -1;
  pthread_mutex_lock(EngineLock());
  MFPFLOW* flow = FlowOf(instance, flow_id);
  bool pending = flow && !flow->session && flow->state == kMFPFlowOpened;
  pthread_mutex_unlock(EngineLock());
  if (!pending) return -1;
  return AddAttempt(flow, nullptr, 0, sender, sender_context, delay);
}

namespace {

// Appends a message to the send list; engine lock held.
void Append(MFPFLOW* aFlow, const uint8_t* aData, size_t aLength, const MFP_reliability* aLimits, uint8_t aFlags) {
  auto* message = new (std::nothrow) ovMFPMessage();
  if (!message) return;
  message->flow = aFlow;
  message->sequence = aFlow->nextSequence++;
  message->flags = aFlags;
  if (aLength) message->data.assign(aData, aData + aLength);
  // Without limits from the caller each of the three bounds takes the default.
  message->limits[0] = aLimits ? aLimits->max_transmissions : ovMFPFlow::kDefaultLimit;
  message->limits[1] = aLimits ? aLimits->max_age : ovMFPFlow::kDefaultLimit;
  message->limits[2] = aLimits ? aLimits->max_since_first : ovMFPFlow::kDefaultLimit;
  message->written = MObj_milliseconds();
  aFlow->sendList.push_back(message);
  // Counts towards the send limit that MFP_flow_write checks. The clock is then signalled so that
  // the new message is noticed.
  aFlow->sendBytes += aLength;
  ovMFPProcess::SignalClock();
}

// The write's refusals by state; with the last-message flag a refused flow
// may be finished. Engine lock held. True when the write may go on.
bool WritableState(MFPFLOW* aFlow, bool aLast) {
  switch (aFlow->state) {
    case kMFPFlowClosed:
    case kMFPFlowFinished:
      return false;
    // The peer has already closed, so there is nothing to write to. Asking for the last message
    // still counts as closing this side, and the flow lingers to acknowledge repeats, although the
    // write itself reports failure.
    case kMFPFlowClosedByPeer:
      if (aLast && aFlow->session) ovMFPFlow::Finish(aFlow, uint32_t(aFlow->session->options[MFP_option_flow_linger]));
      return false;
    case kMFPFlowReset:
      if (aLast) ovMFPFlow::Finish(aFlow, 1);
      return false;
    default:
      return true;
  }
}

// Takes the id from the caller while the flow itself may live on to deliver its last messages. A
// closed flow is finished later, by the peer's own last message or by the end of the session. One
// that is reset or has no session can expect neither, so it is finished here.
void FreeId(MFPFLOW* aFlow) {
  if (aFlow->id >= 0) {
    aFlow->instance->ids->Free(aFlow->id, ovMFPIdTable::kFlow);
    aFlow->id = -1;
  }
  // A flow that nothing will finish any more goes with its id.
  if (!aFlow->finishing && (aFlow->state == kMFPFlowReset || !aFlow->session)) ovMFPFlow::Finish(aFlow, 1);
}

}  // namespace

int MFP_flow_write(MFP_instance_h instance, int flow_id, const void* data, int length, const MFP_reliability* limits,
                   int last) {
  if (!instance || length < 0 || length > MFP_MAX_MESSAGE || (length > 0 && !data)) return -1;
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pthread_mutex_lock(EngineLock());
  MFPFLOW* flow = FlowOf(instance, flow_id);
  int rv = -1;
  // Each wait below lets go of the lock, and the flow may be closed by then. It is therefore
  // looked up by id and its state checked again on each round.
  while (flow && WritableState(flow, last)) {
    MFPSESSION* session = flow->session;
    if (!session || session->state < MFP_session_up) {
      // Measured from the start of the call, so repeated wake-ups do not extend the total wait for
      // a session.
      int64_t left = ovMFPFlow::kWriteWaitMs - ElapsedMs(start);
      if (left <= 0) {
        if (last) {
          // MFP_flow_close takes the engine lock itself, so it has to be released first.
          pthread_mutex_unlock(EngineLock());
          MFP_flow_close(instance, flow_id);
          return -1;
        }
        break;
      }
      // While this is above zero FinishDue leaves the flow alone, so the condition being waited on
      // cannot be destroyed.
      ++flow->writers;
      ovMFPProcess::TimedWait(&flow->changed, EngineLock(), left * 1000);
      --flow->writers;
      flow = FlowOf(instance, flow_id);
      continue;
    }
    if (session->state > MFP_session_up) break;
    // Room below the send-buffer limit.
    if (flow->sendBytes > 0 && flow->sendLimit <= flow->sendBytes + size_t(length)) {
      if (!flow->sendOpen) break;
      ++flow->writers;
      // Waits in steps of one second with no overall limit; closing the send list ends it through
      // the check above.
      ovMFPProcess::TimedWait(&flow->changed, EngineLock(), 1000000);
      --flow->writers;
      flow = FlowOf(instance, flow_id);
      continue;
    }
    uint8_t flags = 0;
    // The first write of either side carries the first-message flag, which gives the receiver its
    // starting point for the numbering.
    if (flow->state == kMFPFlowOpened || flow->state == kMFPFlowAccepted) {
      flags |= ovMFPChunks::kFirstMessage;
      flow->state = kMFPFlowEstablished;
    }
    if (last) {
      flags |= ovMFPChunks::kLastMessage;
      flow->state = kMFPFlowClosed;
      // Closing is for both directions on this side: what has not been read is dropped, and
      // MFP_flow_read refuses the flow from now on.
      flow->receive.Clear();
    }
    if (length == 0) flags |= ovMFPChunks::kNoMessage;
    Append(flow, static_cast<const uint8_t*>(data), size_t(length), limits, flags);
    // Comes after Append, because giving up the id may finish the flow.
    if (last) FreeId(flow);
    rv = length;
    break;
  }
  pthread_mutex_unlock(EngineLock());
  return rv;
}

// Returns the number of bytes copied, -3 when nothing can be read now, -2 after the peer's end or
// a reset, and -1 for a bad call or a flow closed here. A message longer than the buffer is cut,
// and its rest is gone, as the message has left the queue.
int MFP_flow_read(MFP_instance_h instance, int flow_id, void* buffer, int capacity, uint32_t* out_sequence) {
  if (!instance || capacity < 0 || (capacity > 0 && !buffer)) return -1;
  pthread_mutex_lock(EngineLock());
  MFPFLOW* flow = FlowOf(instance, flow_id);
  int rv = -1;
  if (flow && flow->state != kMFPFlowClosed && flow->state != kMFPFlowFinished) {
    if (flow->endMark || flow->state == kMFPFlowReset) {
      rv = -2;
    } else if (!flow->receive.Peek()) {
      rv = -3;
    } else {
      ovMFPMessageQueue::Item item = flow->receive.Take();
      if (item.end) {
        flow->endMark = true;
        rv = -2;
      } else {
        size_t copied = std::min(item.data.size(), size_t(capacity));
        if (copied) memcpy(buffer, item.data.data(), copied);
        if (out_sequence) *out_sequence = item.sequence;
        // The last message can carry data: it is returned now, and the next read gives -2.
        if (item.last) flow->endMark = true;
        rv = int(copied);
      }
      size_t before = flow->advertised;
      flow->advertised = Advertised(flow);
      // The peer may have stopped on a small window, so it is told when reading lifts the window
      // over the update mark. Checking for the crossing avoids an acknowledgement for each read.
      if (before < ovMFPFlow::kWindowUpdate && flow->advertised >= ovMFPFlow::kWindowUpdate) {
        ovMFPFlow::AckDue(flow, true);
      }
    }
  }
  pthread_mutex_unlock(EngineLock());
  return rv;
}

int MFP_flow_read_error(MFP_instance_h instance, int flow_id) {
  if (!instance) return -1;
  pthread_mutex_lock(EngineLock());
  MFPFLOW* flow = FlowOf(instance, flow_id);
  int rv = -1;
  if (flow && !flow->errors.empty()) {
    rv = flow->errors.front();
    flow->errors.pop_front();
  }
  pthread_mutex_unlock(EngineLock());
  return rv;
}

namespace {
// Runs the function with the engine lock held, so it must not call interface functions that take
// that lock. A bad id gives -1 without running it.
template <typename Function>
int WithFlow(MFP_instance* aInstance, int aId, Function aFunction) {
  if (!aInstance) return -1;
  pthread_mutex_lock(EngineLock());
  MFPFLOW* flow = FlowOf(aInstance, aId);
  int rv = flow ? aFunction(flow) : -1;
  pthread_mutex_unlock(EngineLock());
  return rv;
}
}  // namespace

int MFP_flow_pending_messages(MFP_instance_h instance, int flow_id) {
  return WithFlow(instance, flow_id, [](MFPFLOW* aFlow) { return int(aFlow->receive.Count()); });
}

int MFP_flow_readable_bytes(MFP_instance_h instance, int flow_id) {
  return WithFlow(instance, flow_id, [](MFPFLOW* aFlow) { return int(aFlow->receive.Bytes()); });
}

int MFP_flow_unsent_bytes(MFP_instance_h instance, int flow_id) {
  return WithFlow(instance, flow_id, [](MFPFLOW* aFlow) { return int(aFlow->sendBytes); });
}

int MFP_flow_session_state(MFP_instance_h instance, int flow_id) {
  return WithFlow(instance, flow_id, [](MFPFLOW* aFlow) {
    // Before a flow is attached this reports the first session it waits for; -1 means there is
    // none.
    if (aFlow->session) return aFlow->session->state;
    return aFlow->waitingFor.empty() ? -1 : aFlow->waitingFor.front()->state;
  });
}

int MFP_flow_close(MFP_instance_h instance, int flow_id) {
  return WithFlow(instance, flow_id, [](MFPFLOW* aFlow) {
    switch (aFlow->state) {
      // Nothing has been written on an opened flow and a reset one has no peer left to tell, so
      // both end without sending anything.
      case kMFPFlowOpened:
      case kMFPFlowReset:
        ovMFPFlow::Finish(aFlow, 1);
        break;
      case kMFPFlowEstablished:
      case kMFPFlowAccepted: {
        // The close travels as an empty last message behind the data already queued. An accepted
        // flow has not sent anything yet, so this message is also its first and needs that flag.
        uint8_t flags = ovMFPChunks::kLastMessage | ovMFPChunks::kNoMessage;
        if (aFlow->state == kMFPFlowAccepted) flags |= ovMFPChunks::kFirstMessage;
        aFlow->state = kMFPFlowClosed;
        aFlow->receive.Clear();
        Append(aFlow, nullptr, 0, nullptr, flags);
        break;
      }
      case kMFPFlowClosedByPeer:
        ovMFPFlow::Finish(aFlow, aFlow->session ? uint32_t(aFlow->session->options[MFP_option_flow_linger]) : 1);
        break;
      default:
        break;
    }
    // The id is given up in each state, and a second close with the same number fails unless the
    // number has been handed out again.
    FreeId(aFlow);
    return 0;
  });
}

int MFP_flow_get_option(MFP_instance_h instance, int flow_id, int number, intptr_t* out_value) {
  if (!out_value) return -1;
  return WithFlow(instance, flow_id, [number, out_value](MFPFLOW* aFlow) {
    MFPSESSION* session = aFlow->session;
    if (!session) return -1;
    // The round-trip figures are copied under the session's own lock, taken inside the engine
    // lock, so the values computed below come from one consistent state.
    pthread_mutex_lock(&session->lock);
    ovMFPRoundTrip roundTrip = session->roundTrip;
    pthread_mutex_unlock(&session->lock);
    switch (number) {
      case 0:
      case 1:
      case 2:
      case 3:
      case 8:
        *out_value = session->options[number];
        return 0;
      case 4:
        *out_value = reinterpret_cast<intptr_t>(session->userWord);
        return 0;
      case 5:
        *out_value = intptr_t(roundTrip.Smoothed());
        return 0;
      case 6:
        *out_value = intptr_t(roundTrip.RetransmitTimeout());
        return 0;
      case 7:
        *out_value = intptr_t(roundTrip.Variance());
        return 0;
      // This and option 12 hand out the session's own pointer, not a copy, so it must not be used
      // after the session has gone; options 11 and 13 give the lengths.
      case 10:
        *out_value = reinterpret_cast<intptr_t>(session->ownKeyPart);
        return 0;
      case 11:
        *out_value = intptr_t(session->ownKeyPartLength);
        return 0;
      case 12:
        *out_value = reinterpret_cast<intptr_t>(session->peerKeyPart);
        return 0;
      case 13:
        *out_value = intptr_t(session->peerKeyPartLength);
        return 0;
      case 14:
        *out_value = session->initiator ? 1 : 0;
        return 0;
      default:
        return -1;
    }
  });
}

int MFP_flow_set_option(MFP_instance_h instance, int flow_id, int number, const void* value) {
  return WithFlow(instance, flow_id, [number, value](MFPFLOW* aFlow) {
    MFPSESSION* session = aFlow->session;
    if (!session) return -1;
    // Option 4 stores the pointer itself, so null is a valid value. The other options read an
    // intptr_t through the pointer and refuse null.
    if (number == 4) {
      session->userWord = const_cast<void*>(value);
      return 0;
    }
    if (!value || !((number >= 0 && number <= 3) || number == 8)) return -1;
    session->options[number] = *static_cast<const intptr_t*>(value);
    return 0;
  });
}

int MFP_flow_close_session(MFP_instance_h instance, int flow_id) {
  if (!instance) return -1;
  // The receive lock is taken before the engine lock, which WithFlow takes inside it; events are
  // posted after both have been released.
  pthread_mutex_lock(&instance->network.receiveLock);
  int rv = WithFlow(instance, flow_id, [](MFPFLOW* aFlow) {
    if (!aFlow->session) return -1;
    ovMFPHandshake::Close(aFlow->session);
    return 0;
  });
  pthread_mutex_unlock(&instance->network.receiveLock);
  ovMFPInstance_postEvents(instance);
  return rv;
}

int MFP_flow_peer_address(MFP_instance_h instance, int flow_id, struct sockaddr* out_address, socklen_t* io_length) {
  if (!out_address || !io_length) return -1;
  return WithFlow(instance, flow_id, [out_address, io_length](MFPFLOW* aFlow) {
    if (!aFlow->session || !aFlow->session->peerAddress) return -1;
    socklen_t length = MObjSockaddr_length(aFlow->session->peerAddress);
    // A buffer that is too small leaves the caller's length unchanged and copies nothing.
    if (*io_length < length) return -1;
    memcpy(out_address, MObjSockaddr_address(aFlow->session->peerAddress), length);
    *io_length = length;
    return 0;
  });
}

MFP_cert_h MFP_flow_peer_certificate(MFP_instance_h instance, int flow_id) {
  MFP_cert_h copy = nullptr;
  WithFlow(instance, flow_id, [&copy, instance](MFPFLOW* aFlow) {
    if (!aFlow->session || !aFlow->session->peerCert) return -1;
    MFP_copyCert_params params = {aFlow->session->peerCert, nullptr};
    // The host's callback makes the copy while the engine lock is held, so that the session and
    // its certificate stay in place meanwhile. Null is returned when there is no certificate or
    // the copy fails.
    if (instance->callback(MFP_selector_copyCert, &params, instance->context) == MFP_callback_noErr) {
      copy = params.outCert;
    }
    return 0;
  });
  return copy;
}

int MFP_id_port_number(MFP_instance_h instance, int id, int which) {
  if (!instance || id < 0 || id >= ovMFPIdTable::kMaxSize) return -1;
  pthread_mutex_lock(EngineLock());
  int rv = -1;
  switch (instance->ids->KindOf(id)) {
    case ovMFPIdTable::kFlow: {
      auto* flow = static_cast<MFPFLOW*>(instance->ids->Lookup(id, ovMFPIdTable::kFlow));
      // A nonzero which asks for the peer's number. A flow not attached yet reports 0 as its own
      // number, and ports have no peer number, so they give -1.
      rv = which ? flow->remote : flow->local;
      break;
    }
    case ovMFPIdTable::kPort:
      rv = which ? -1 : static_cast<MFPPORT*>(instance->ids->Lookup(id, ovMFPIdTable::kPort))->number;
      break;
    case ovMFPIdTable::kLightWeightPort:
      rv = which ? -1 : ovMFPInstance_lightWeightNumber(instance, id);
      break;
    default:
      break;
  }
  pthread_mutex_unlock(EngineLock());
  return rv;
}
