/*
 * Takes sessions from first hello to removal. An initiator session is made, its attempts send
 * hellos from timers on the network thread, the peer's hello answer leads to a signed keying
 * chunk, and the peer's keying brings the session up; on the responder side a session is made only
 * when a valid initiator keying arrives, and is up at once. State changes go through one helper
 * that wakes flows and waiters, while events are queued under the engine lock and posted after it
 * is released. Where both locks are needed, the receive lock is taken before the engine lock.
 * Housekeeping later closes idle or silent sessions and destroys finished ones.
 */
#include "p2p/mfp/engine/ovMFPHandshake.h"

#include <netinet/in.h>

#include <cstdlib>
#include <cstring>

#include "p2p/mfp/engine/ovMFPChunks.h"
#include "p2p/mfp/engine/ovMFPCookie.h"
#include "p2p/mfp/engine/ovMFPFlow.h"
#include "p2p/mfp/engine/ovMFPInstance.h"
#include "p2p/mfp/engine/ovMFPPacket.h"
#include "p2p/mfp/engine/ovMFPProcess.h"
#include "p2p/mfp/engine/ovMFPSession.h"
#include "p2p/mfp/objects/MObjClock.h"
#include "p2p/mfp/objects/MObjHTDict.h"
#include "p2p/mfp/objects/MObjList.h"
#include "p2p/mfp/objects/MObjNumber.h"
#include "p2p/mfp/objects/MObjSockaddr.h"
#include "p2p/mfp/objects/MObjTimer.h"

namespace {

// Hands the instance's own context to the callback. Callers treat anything but MFP_callback_noErr
// as failure, except the dispose calls, which ignore the answer.
int Call(MFP_instance* aInstance, uint32_t aSelector, void* aParams) {
  return aInstance->callback(aSelector, aParams, aInstance->context);
}

// The signed difference keeps the order right when the 32-bit millisecond clock wraps: for
// 0xFFFFFFF0 and 0x10 it is -32, so the first counts as earlier. This holds only while the two
// times are less than 2^31 ms, about 24 days, apart.
bool Before(uint32_t aA, uint32_t aB) { return int32_t(aA - aB) < 0; }
// Milliseconds from aThen to aNow, 0 when aThen lies ahead.
uint32_t Since(uint32_t aThen, uint32_t aNow) { return Before(aNow, aThen) ? 0 : aNow - aThen; }

// Probes carry this wall clock value and their age is measured with it; session timeouts use
// MObj_milliseconds instead.
int64_t WallSecond() {
  int64_t seconds = 0;
  MObj_currentTime(&seconds, nullptr);
  return seconds;
}

pthread_mutex_t* EngineLock() { return ovMFPProcess::EngineLock(); }

// Events wait in the instance until the engine lock is let go (observers
// may call into the engine). Engine lock held.
void AddEvent(MFPSESSION* aSession, const char* aName) {
  MFP_instance* instance = aSession->instance;
  auto* event = static_cast<ovMFPPendingEvent*>(calloc(1, sizeof(ovMFPPendingEvent)));
  // Out of memory loses only the event; the state change that led to it stands.
  if (!event) return;
  // Only the pointer is stored, so the name must outlive the event; callers here pass string
  // literals.
  event->name = aName;
  event->session = aSession;
  // The event has a reference of its own, so the session may leave the instance's list before the
  // event is delivered.
  MObj_retain(&aSession->base);
  // Appending at the tail keeps events in the order in which they happened.
  if (instance->eventsTail) {
    instance->eventsTail->next = event;
  } else {
    instance->eventsHead = event;
  }
  instance->eventsTail = event;
}

// Tells the flows of a session about a change (flows keep no list of
// their own yet; waiters on the instance see every change).
void SetState(MFPSESSION* aSession, int aState) {
  // The state is written before anyone is woken, so flows and waiters that look again find the new
  // value.
  aSession->state = aState;
  // Leans on the numeric order of the state constants: failed and whatever is numbered above it
  // count as the end for the session's flows. Renumbering the states changes who is told.
  if (aState >= MFP_session_failed) {
    ovMFPFlow::SessionGoing(aSession);
    // Flows waiting for it wait no more.
    ovMFPFlow::SessionFailed(aSession);
  }
  ovMFPFlow::WakeSessionFlows(aSession);
  // WaitUntil sleeps on this condition variable and tests its condition again after the broadcast.
  pthread_cond_broadcast(&aSession->instance->sessionsChanged);
}

// The loud way to fail, with an event for observers. Places that give up an attempt nobody needs
// set the failed state themselves and raise no event. Running timers are not cancelled here; the
// callers see to that first.
void Fail(MFPSESSION* aSession) {
  SetState(aSession, MFP_session_failed);
  ovMFPFlow::SessionFailed(aSession);
  AddEvent(aSession, "sessionUpFail");
}

// Used by both roles once the session key is complete. The state changes first, so the flows
// handed over find a session that is already up.
void Up(MFPSESSION* aSession) {
  SetState(aSession, MFP_session_up);
  ovMFPFlow::SessionUp(aSession);
  AddEvent(aSession, "sessionUp");
}

// Clearing the pointer makes a second cancel do nothing. Timer callbacks that do not reschedule
// clear the session's field themselves, so it never names a finished timer.
void CancelTimer(MObjTimer** aTimer) {
  if (*aTimer) {
    MObjTimer_cancel(*aTimer);
    *aTimer = nullptr;
  }
}

// Queues a chunk on aQueue (the anonymous session for handshake chunks and
// probes) with its destination record; engine lock held.
int Queue(MFPSESSION* aQueue, const uint8_t* aChunk, size_t aLength, const struct sockaddr* aAddress,
          socklen_t aAddressLength, MFPSESSION* aRecord) {
  int rv = MFPSESSION_queueControl(aQueue, aChunk, aLength, aAddress, aAddressLength, aRecord);
  // The clock is signalled only when a chunk really was queued; a non-zero answer tells the caller
  // that nothing will be sent.
  if (rv == 0) ovMFPProcess::SignalClock();
  return rv;
}

// A missing address equals nothing, so a session that has not learned its peer's address never
// matches.
bool SameAddress(MObjSockaddr* aKnown, const struct sockaddr* aAddress, socklen_t aLength) {
  if (!aKnown || !aAddress) return false;
  MObjSockaddrAuto local;
  MObjSockaddr* other = MObjSockaddrAuto_init(&local, aAddress, aLength);
  return other && MObj_isEqual(&aKnown->base, &other->base);
}

// The new object is made before the old one is released, so running out of memory leaves the
// session with its former address. The flows' destination is reset only once the new address is in
// place.
void SetPeerAddress(MFPSESSION* aSession, const struct sockaddr* aAddress, socklen_t aLength) {
  MObjSockaddr* address = MObjSockaddr_new(aAddress, aLength);
  if (!address) return;
  MObj_release(reinterpret_cast<MObj>(aSession->peerAddress));
  aSession->peerAddress = address;
  ovMFPFlow::ResetDestination(aSession);
}

uint8_t* CopyBytes(const uint8_t* aBytes, size_t aLength) {
  // malloc(0) may return null; asking for at least one byte makes null mean out of memory and
  // nothing else. The caller frees the copy.
  auto* copy = static_cast<uint8_t*>(malloc(aLength ? aLength : 1));
  if (copy && aLength) memcpy(copy, aBytes, aLength);
  return copy;
}

// Does nothing for a null handle. The handlers rely on this: they set their local handle to null
// once the session owns the certificate, then call this on all paths.
void DisposeCert(MFP_instance* aInstance, MFP_cert_h* aCert) {
  if (*aCert) {
    MFP_disposeCert_params dispose = {*aCert};
    Call(aInstance, MFP_selector_disposeCert, &dispose);
    *aCert = nullptr;
  }
}

// A certificate decoded and trusted; null otherwise.
MFP_cert_h TrustedCert(MFP_instance* aInstance, const ovMFPChunks::Bytes& aBytes) {
  MFP_certFromData_params decode = {aBytes.data, aBytes.length, nullptr};
  // Empty data is turned down before the callback is asked. A call that succeeds without giving a
  // handle counts as failure too.
  if (aBytes.length == 0 || Call(aInstance, MFP_selector_certFromData, &decode) != MFP_callback_noErr ||
      !decode.outCert) {
    return nullptr;
  }
  MFP_certTrust_params trust = {decode.outCert, 0};
  if (Call(aInstance, MFP_selector_certTrust, &trust) != MFP_callback_noErr || !trust.outTrusted) {
    DisposeCert(aInstance, &decode.outCert);
    return nullptr;
  }
  // The caller owns the handle from here and must pass it to DisposeCert or to a session.
  return decode.outCert;
}

// The identity block of a certificate (allocated), or null.
uint8_t* IdentityOf(MFP_instance* aInstance, MFP_cert_h aCert, size_t* aLength) {
  // The callback is given no buffer and allocates one itself; the caller releases it with free().
  // On failure aLength is left as it was.
  MFP_certIdentityBlock_params identity = {aCert, nullptr, 0};
  if (Call(aInstance, MFP_selector_certIdentityBlock, &identity) != MFP_callback_noErr) return nullptr;
  *aLength = identity.ioDataLength;
  return static_cast<uint8_t*>(identity.ioData);
}

bool Verify(MFP_instance* aInstance, MFP_cert_h aCert, const uint8_t* aData, size_t aLength,
            const ovMFPChunks::Bytes& aSignature) {
  // The last field starts at 0, so a callback that reports success without marking the signature
  // valid still yields false.
  MFP_verifyDataSignature_params verify = {aData, aLength, aSignature.data, aSignature.length, aCert, 0};
  return Call(aInstance, MFP_selector_verifyDataSignature, &verify) == MFP_callback_noErr && verify.outValid;
}

// A signature allocated by the callback; null on failure.
uint8_t* Sign(MFP_instance* aInstance, const uint8_t* aData, size_t aLength, size_t* aSignatureLength) {
  MFP_signData_params sign = {aData, aLength, nullptr, 0};
  if (Call(aInstance, MFP_selector_signData, &sign) != MFP_callback_noErr) return nullptr;
  *aSignatureLength = sign.ioSignatureLength;
  return static_cast<uint8_t*>(sign.ioSignature);
}

// A fresh session id no session of the instance has (never 0); engine
// lock held.
bool NewSessionId(MFP_instance* aInstance, uint32_t* aId) {
  // The number of tries is bounded, so a poor random source cannot hold the engine lock forever. A
  // zero or an id already in use costs one try; a failing callback ends the search at once.
  for (int tries = 0; tries < 64; ++tries) {
    uint32_t id = 0;
    MFP_pseudoRandomBytes_params random = {&id, sizeof id};
    if (Call(aInstance, MFP_selector_pseudoRandomBytes, &random) != MFP_callback_noErr) return false;
    // Id 0 marks the anonymous session, which the handlers recognise by that value.
    if (id == 0) continue;
    MObjInteger key;
    // Keys are signed, so ids from 0x80000000 up become negative: 0x80000001 is stored as
    // -2147483647. NewSession and Destroy use the same cast, and a different one would miss the
    // entry.
    MObjLocalInteger_init(&key, int32_t(id));
    if (!MObjHTDict_get(aInstance->sessionsById, &key.number.base)) {
      *aId = id;
      return true;
    }
  }
  return false;
}

// A new session in the instance's list and id index, options copied;
// engine lock held. The instance's reference is the list's; the answer is
// not retained.
MFPSESSION* NewSession(MFP_instance* aInstance) {
  uint32_t id = 0;
  if (!NewSessionId(aInstance, &id)) return nullptr;
  MFPSESSION* session = MFPSESSION_new(aInstance, id, aInstance->defaultKey);
  if (!session) return nullptr;
  // The session gets its own copies, so Housekeeping can shorten a limit for one session without
  // touching the instance's defaults.
  for (int i = 0; i <= 3; ++i) session->options[i] = aInstance->options[i];
  session->options[MFP_option_session_keepalive] = aInstance->options[MFP_option_session_keepalive];
  // Both times start at now; left at 0 the session would look as if it had been idle and silent
  // for as long as the clock has run.
  session->lastActivity = MObj_milliseconds();
  session->lastSend = session->lastActivity;
  MObjInteger* key = MObjInteger_new(int32_t(id));
  bool indexed = key && MObjList_append(aInstance->sessions, &session->base) > 0;
  // List and index must agree, so when the index refuses the session the append is undone. The
  // release below then drops the last reference and the caller gets null.
  if (indexed && MObjHTDict_set(aInstance->sessionsById, &key->number.base, &session->base) != 0) {
    MObjList_removeAt(aInstance->sessions, MObjList_findIdentical(aInstance->sessions, &session->base));
    indexed = false;
  }
  MObj_release(reinterpret_cast<MObj>(key));
  // The list holds its own reference from here on.
  MObj_release(&session->base);
  return indexed ? session : nullptr;
}

// ---- Attempts --------------------------------------------------------------

struct ovMFPAttempt {
  // Must stay the first field, since attempts are cast to and from the object type.
  MObjBase base;
  MFPSESSION* session;  // retained
  // Used only when there is no sender; with one, the sender decides where the hello goes.
  struct sockaddr_storage address;
  socklen_t addressLength;
  mfp_external_hello_function_h sender;
  void* senderContext;
  // Timer runs so far; it also sets the wait before the next hello.
  int counter;
  // Guards the two things that must happen once per attempt: lowering the session's count and
  // telling the sender that it is over.
  bool ended;
};

// The attempt ends: the count falls and its sender hears of it. Locks
// held (the sender must not call into the engine).
void EndAttempt(ovMFPAttempt* aAttempt) {
  // A call with zeros and a null nonce is the sender's end notice. The lowered count matters too,
  // as Housekeeping keeps a failed or closed session while attempts are pending.
  if (aAttempt->ended) return;
  aAttempt->ended = true;
  --aAttempt->session->pendingAttempts;
  if (aAttempt->sender) aAttempt->sender(0, 0, 0, nullptr, aAttempt->senderContext);
}

void DestroyAttempt(MObj aObject) {
  auto* attempt = reinterpret_cast<ovMFPAttempt*>(aObject);
  // An instance going away drops its timers with their attempts.
  if (!attempt->ended) {
    attempt->ended = true;
    --attempt->session->pendingAttempts;
    if (attempt->sender) attempt->sender(0, 0, 0, nullptr, attempt->senderContext);
  }
  // Released last, because the count lowered above lives in the session and this may be its final
  // reference.
  MObj_release(&attempt->session->base);
}

MOBJ_DEFINE_CLASS(ovMFPAttemptType, "MFPATTEMPT", &MObjBaseType, sizeof(ovMFPAttempt), MOBJ_TYPE_HEAP,
                  DestroyAttempt, nullptr);

// Called once the engine lock has been let go, as the events' observers may come back into the
// engine.
void FlushAfter(MFP_instance* aInstance) { ovMFPInstance_postEvents(aInstance); }

// Network thread, receive lock held.
void AttemptTimer(MObjTimer* aTimer, void* aContext) {
  auto* attempt = static_cast<ovMFPAttempt*>(aContext);
  MFPSESSION* session = attempt->session;
  MFP_instance* instance = session->instance;
  pthread_mutex_lock(EngineLock());
  // Counted before sending, so the wait grows with each hello: one interval after the first, two
  // after the second, three after the third. Seen from the first hello, the next ones go out at 1,
  // 3 and 6 intervals.
  ++attempt->counter;
  bool sent = false;
  // Once the session has left the hello state, whether to keying, failed or closed, the remaining
  // attempts end at their next timer run.
  if (session->state == MFP_session_hello && !attempt->ended) {
    if (attempt->sender) {
      // The leading 1 marks a hello to send, as against the 0 of the end notice. The sender
      // answers 0 for success; anything else ends the attempt.
      sent = attempt->sender(1, ovMFPChunks::kHandshakeForm, int(sizeof session->nonce), session->nonce,
                             attempt->senderContext) == 0;
    } else {
      uint8_t chunk[ovMFPChunks::kHeaderSize + ovMFPChunks::kNonceSize];
      size_t length = ovMFPChunks::EncodeInitiatorHello(chunk, sizeof chunk, session->nonce);
      sent = length > 0 && Queue(instance->anonymous, chunk, length, reinterpret_cast<struct sockaddr*>(&attempt->address),
                                 attempt->addressLength, session) == 0;
    }
  }
  if (sent) {
    // Rescheduling keeps the timer and its attempt going; otherwise the attempt is over and the
    // timer is not set again.
    MObjTimer_reschedule(aTimer, attempt->counter * ovMFPHandshake::kHelloIntervalMs);
  } else {
    EndAttempt(attempt);
  }
  pthread_mutex_unlock(EngineLock());
}

void SetupTimeout(MObjTimer*, void* aContext) {
  auto* session = static_cast<MFPSESSION*>(aContext);
  pthread_mutex_lock(EngineLock());
  // The timer has fired and will not run again, so the field is cleared rather than cancelled.
  session->setupTimer = nullptr;
  // A session that reached keying or went further is left alone; KeyingTimer limits that stage.
  if (session->state == MFP_session_new || session->state == MFP_session_hello) Fail(session);
  pthread_mutex_unlock(EngineLock());
  FlushAfter(session->instance);
}

void KeyingTimer(MObjTimer* aTimer, void* aContext) {
  auto* session = static_cast<MFPSESSION*>(aContext);
  MFP_instance* instance = session->instance;
  pthread_mutex_lock(EngineLock());
  // OnResponderHello set the count to 1 for its own send, so the first run here sees 2. If
  // kKeyingSends were 4, runs 2, 3 and 4 would repeat the chunk and run 5 would fail the session.
  ++session->keyingCount;
  if (session->state != MFP_session_keying) {
    // The stored chunk goes out byte for byte the same. The responder relies on that: an equal key
    // part tells it this is a repeat and not a new start.
    session->keyingTimer = nullptr;
  } else if (session->keyingCount <= ovMFPHandshake::kKeyingSends && session->keyingChunk &&
             Queue(instance->anonymous, session->keyingChunk, session->keyingChunkLength,
                   MObjSockaddr_address(session->peerAddress), MObjSockaddr_length(session->peerAddress),
                   session) == 0) {
    MObjTimer_reschedule(aTimer, session->keyingCount * ovMFPHandshake::kKeyingIntervalMs);
  } else {
    session->keyingTimer = nullptr;
    Fail(session);
  }
  pthread_mutex_unlock(EngineLock());
  FlushAfter(instance);
}

// Puts an existing session out of the way of a newer one; engine lock
// held.
void Override(MFPSESSION* aSession) {
  // The session goes straight to closed and no close request is queued for the peer. Its memory
  // stays until Housekeeping finds it without users, busy work or attempts.
  CancelTimer(&aSession->setupTimer);
  CancelTimer(&aSession->keyingTimer);
  SetState(aSession, MFP_session_closed);
}

ovMFPReceiveContext* ContextOf(const ovMFPChunkSource& aSource) {
  return static_cast<ovMFPReceiveContext*>(aSource.context);
}

// The session in state 1 whose nonce is aEcho; engine lock held.
MFPSESSION* SessionWithNonce(MFP_instance* aInstance, const ovMFPChunks::Bytes& aEcho) {
  // The length is checked first because the comparison below reads a whole nonce from the received
  // bytes.
  if (aEcho.length != ovMFPChunks::kNonceSize) return nullptr;
  // List handles are positive; zero or less ends the walk. The session found is not retained and
  // is good only while the engine lock is held.
  for (int32_t h = MObjList_first(aInstance->sessions); h > 0; h = MObjList_next(aInstance->sessions, h)) {
    auto* session = reinterpret_cast<MFPSESSION*>(MObjList_at(aInstance->sessions, h));
    if (session->id != 0 && session->state == MFP_session_hello &&
        memcmp(session->nonce, aEcho.data, sizeof session->nonce) == 0) {
      return session;
    }
  }
  return nullptr;
}

// Builds the initiator keying chunk of a session (kept for its repeats);
// engine lock held. False when the certificate or signature is missing.
bool BuildInitiatorKeying(MFPSESSION* aSession) {
  MFP_instance* instance = aSession->instance;
  uint8_t certificate[MFP_CERT_BUFFER];
  // The length goes in as the buffer's capacity and comes back as the size of the certificate.
  MFP_myCertAsData_params own = {certificate, sizeof certificate};
  if (Call(instance, MFP_selector_myCertAsData, &own) != MFP_callback_noErr) return false;
  ovMFPChunks::InitiatorKeying keying = {};
  keying.sessionId = aSession->id;
  keying.cookie = {aSession->cookie, sizeof aSession->cookie};
  keying.certificate = {certificate, own.ioDataLength};
  keying.keyPart = {aSession->ownKeyPart, aSession->ownKeyPartLength};
  uint8_t signedPart[ovMFPPacket::kAnonymousCapacity];
  // The session's id, cookie and own key part must be set by now, since they go into the chunk.
  // The signed part is written while the signature is still empty, then signed, then encoded with
  // the signature added.
  size_t signedLength = ovMFPChunks::WriteInitiatorSignedPart(signedPart, sizeof signedPart, keying);
  if (signedLength == 0) return false;
  size_t signatureLength = 0;
  uint8_t* signature = Sign(instance, signedPart, signedLength, &signatureLength);
  if (!signature) return false;
  keying.signature = {signature, signatureLength};
  uint8_t chunk[ovMFPPacket::kAnonymousCapacity];
  size_t length = ovMFPChunks::EncodeInitiatorKeying(chunk, sizeof chunk, keying);
  free(signature);
  if (length == 0) return false;
  // The old chunk is given up only after the new one has been encoded, so an earlier failure
  // leaves it in place.
  free(aSession->keyingChunk);
  aSession->keyingChunk = CopyBytes(chunk, length);
  aSession->keyingChunkLength = aSession->keyingChunk ? length : 0;
  return aSession->keyingChunk != nullptr;
}

// Builds, keeps and queues the responder keying of a new session; engine
// lock held.
bool SendResponderKeying(MFPSESSION* aSession, const struct sockaddr* aAddress, socklen_t aLength) {
  MFP_instance* instance = aSession->instance;
  ovMFPChunks::ResponderKeying keying = {};
  keying.sessionId = aSession->id;
  keying.keyPart = {aSession->ownKeyPart, aSession->ownKeyPartLength};
  uint8_t signedPart[ovMFPPacket::kSessionCapacity * 2];
  // The peer's key part is signed along with ours. OnResponderKeying rebuilds the same bytes from
  // its own key part, so an answer made for a different key part does not verify.
  size_t signedLength = ovMFPChunks::WriteResponderSignedPart(signedPart, sizeof signedPart, keying,
                                                              {aSession->peerKeyPart, aSession->peerKeyPartLength});
  if (signedLength == 0) return false;
  size_t signatureLength = 0;
  uint8_t* signature = Sign(instance, signedPart, signedLength, &signatureLength);
  if (!signature) return false;
  keying.signature = {signature, signatureLength};
  uint8_t chunk[ovMFPPacket::kAnonymousCapacity];
  size_t length = ovMFPChunks::EncodeResponderKeying(chunk, sizeof chunk, keying);
  free(signature);
  if (length == 0) return false;
  // Kept so that OnInitiatorKeying can give the same answer to a repeated keying without signing
  // again.
  aSession->keyingChunk = CopyBytes(chunk, length);
  aSession->keyingChunkLength = aSession->keyingChunk ? length : 0;
  return aSession->keyingChunk && Queue(instance->anonymous, chunk, length, aAddress, aLength, aSession) == 0;
}

// Queued on the session itself with no address, unlike the handshake chunks and probes, which use
// the anonymous session and name their destination.
void QueueClose(MFPSESSION* aSession, uint8_t aKind) {
  uint8_t chunk[ovMFPChunks::kHeaderSize];
  size_t length = ovMFPChunks::EncodeClose(chunk, sizeof chunk, aKind);
  if (length) Queue(aSession, chunk, length, nullptr, 0, nullptr);
}

void QueuePing(MFPSESSION* aSession) {
  uint8_t chunk[ovMFPChunks::kHeaderSize];
  size_t length = ovMFPChunks::EncodePing(chunk, sizeof chunk, ovMFPChunks::kPing, 0, {nullptr, 0});
  if (length) Queue(aSession, chunk, length, nullptr, 0, nullptr);
}

// The answer to a lowered count: last activity moves, and a session in
// set-up that nobody uses any more fails quietly. Engine lock held.
void CountLowered(MFPSESSION* aSession) {
  // The idle limit in Housekeeping counts from here, so a session just let go gets the full idle
  // time before it closes.
  aSession->lastActivity = MObj_milliseconds();
  // Limited to the stages before keying: KeyingTimer ends a keying session and Housekeeping an
  // idle one that is up. The anonymous session, id 0, is never failed here.
  if (aSession->id != 0 && aSession->users <= 0 && aSession->busy <= 0 &&
      (aSession->state == MFP_session_new || aSession->state == MFP_session_hello)) {
    CancelTimer(&aSession->setupTimer);
    SetState(aSession, MFP_session_failed);
    ovMFPFlow::SessionFailed(aSession);
  }
}

// The session moves to the address its probe answer came from.
void Move(MFPSESSION* aSession, const struct sockaddr* aAddress, socklen_t aLength) {
  SetPeerAddress(aSession, aAddress, aLength);
  // The round-trip data has the session's own lock, taken here inside the engine lock. It is reset
  // because times measured on the old path say nothing about the new one.
  pthread_mutex_lock(&aSession->lock);
  aSession->roundTrip.Reset();
  pthread_mutex_unlock(&aSession->lock);
  ++aSession->moves;
  ovMFPFlow::SessionMoved(aSession);
  // A move changes no state, so waiters have to be woken here.
  pthread_cond_broadcast(&aSession->instance->sessionsChanged);
}

}  // namespace

MFPSESSION* ovMFPHandshake::NewInitiator(MFP_instance* aInstance, const uint8_t* aIdentity, size_t aIdentityLength) {
  if (!aInstance) return nullptr;
  pthread_mutex_lock(EngineLock());
  MFPSESSION* session = NewSession(aInstance);
  // The identity is optional. With one, OnResponderHello accepts only a certificate with the very
  // same identity block; without one, it takes the identity of the trusted certificate that
  // answers.
  if (session && aIdentity && aIdentityLength) {
    session->identity = CopyBytes(aIdentity, aIdentityLength);
    session->identityLength = session->identity ? aIdentityLength : 0;
  }
  if (session) {
    // The caller gets a reference and a use count together; EndUse gives back both.
    MObj_retain(&session->base);
    ++session->users;
  }
  pthread_mutex_unlock(EngineLock());
  return session;
}

int ovMFPHandshake::Attempt(MFPSESSION* aSession, const struct sockaddr* aAddress, socklen_t aLength,
                            mfp_external_hello_function_h aSender, void* aSenderContext, int32_t aDelay) {
  // With a sender the address is not used. Without one the address must fit in sockaddr_storage,
  // as it is copied there by its given length.
  if (!aSession || (!aSender && (!aAddress || aLength <= 0 || size_t(aLength) > sizeof(struct sockaddr_storage)))) {
    return -1;
  }
  if (aAddress && !aSender && aAddress->sa_family != AF_INET && aAddress->sa_family != AF_INET6) return -1;
  MFP_instance* instance = aSession->instance;
  // Receive lock first, then engine lock: the network thread runs AttemptTimer with the receive
  // lock already held and takes the engine lock inside it. The opposite order could deadlock.
  pthread_mutex_lock(&instance->network.receiveLock);
  pthread_mutex_lock(EngineLock());
  int rv = -1;
  bool go = aSession->state == MFP_session_new || aSession->state == MFP_session_hello;
  // Only the first attempt draws a nonce and starts the set-up timer. Later attempts share both,
  // so an answer from whichever address leads back to this session, and one time limit covers them
  // all.
  if (go && aSession->state == MFP_session_new) {
    MFP_pseudoRandomBytes_params random = {aSession->nonce, sizeof aSession->nonce};
    go = Call(instance, MFP_selector_pseudoRandomBytes, &random) == MFP_callback_noErr;
    if (go) {
      aSession->setupTimer = MObjTimer_start(instance->network.timers, kSetupTimeoutMs, 0, SetupTimeout, aSession, 0);
      SetState(aSession, MFP_session_hello);
    }
  }
  if (go && !aSender) {
    // An address already attempted is not attempted twice.
    for (int i = 0; i < aSession->attemptedCount; ++i) {
      MObjSockaddrAuto local;
      MObjSockaddr* known = MObjSockaddrAuto_init(&local, reinterpret_cast<struct sockaddr*>(&aSession->attempted[i]),
                                                  0);
      if (SameAddress(known, aAddress, aLength)) go = false;
    }
    // A full table does not stop the attempt; the address is just not recorded.
    if (go && aSession->attemptedCount < int(sizeof aSession->attempted / sizeof aSession->attempted[0])) {
      memcpy(&aSession->attempted[aSession->attemptedCount++], aAddress, size_t(aLength));
    }
    rv = go ? 0 : -1;
  }
  if (go) {
    auto* attempt = reinterpret_cast<ovMFPAttempt*>(MObj_create(&ovMFPAttemptType, 0));
    if (attempt) {
      attempt->session = aSession;
      MObj_retain(&aSession->base);
      if (aAddress && !aSender) {
        memcpy(&attempt->address, aAddress, size_t(aLength));
        attempt->addressLength = aLength;
      }
      attempt->sender = aSender;
      attempt->senderContext = aSenderContext;
      aSession->initiator = true;
      aSession->role = ovMFPPacket::kFlagInitiator;
      // Raised before the timer starts. If starting fails, releasing the attempt below runs
      // DestroyAttempt, which lowers the count again and tells the sender.
      ++aSession->pendingAttempts;
      // A negative delay is treated as none.
      if (MObjTimer_start(instance->network.timers, aDelay > 0 ? aDelay : 0, 0, AttemptTimer, attempt, 0)) {
        rv = 0;
      }
      // The timer holds the attempt now (or, failing, it goes here).
      MObj_release(&attempt->base);
    }
  } else if (aSender) {
    // No attempt was made to report later, so the sender gets its end notice right away.
    aSender(0, 0, 0, nullptr, aSenderContext);
  }
  pthread_mutex_unlock(EngineLock());
  pthread_mutex_unlock(&instance->network.receiveLock);
  // Done after both locks are released, since the network thread runs its timers under the receive
  // lock.
  ovMFPInstance_wakeNetworkThread(instance);
  FlushAfter(instance);
  return rv;
}

void ovMFPHandshake::EndUse(MFPSESSION* aSession) {
  if (!aSession) return;
  MFP_instance* instance = aSession->instance;
  pthread_mutex_lock(&instance->network.receiveLock);
  pthread_mutex_lock(EngineLock());
  --aSession->users;
  CountLowered(aSession);
  pthread_mutex_unlock(EngineLock());
  pthread_mutex_unlock(&instance->network.receiveLock);
  // The reference goes after the unlocking; the session may vanish here, so nothing may touch it
  // afterwards.
  MObj_release(&aSession->base);
}

void ovMFPHandshake::EndBusy(MFPSESSION* aSession) {
  // Unlike EndUse this takes no lock and releases no reference: the caller must already hold the
  // engine lock.
  --aSession->busy;
  CountLowered(aSession);
}

void ovMFPHandshake::Close(MFPSESSION* aSession) {
  // The caller holds the locks. Sessions that are already failed, closing or closed are left as
  // they are, so closing twice does no harm.
  switch (aSession->state) {
    case MFP_session_new:
    case MFP_session_hello:
      CancelTimer(&aSession->setupTimer);
      SetState(aSession, MFP_session_closed);
      break;
    // The responder is up as soon as it answers a keying, so the peer may hold a live session even
    // though ours is not up yet. That is why keying ends with a close request and the earlier
    // stages do not.
    case MFP_session_keying:
      CancelTimer(&aSession->keyingTimer);
      [[fallthrough]];
    case MFP_session_up:
      // The closing limit in Housekeeping is measured from this moment; the request is repeated
      // there until an ack comes or the limit passes.
      aSession->lastActivity = MObj_milliseconds();
      SetState(aSession, MFP_session_closing);
      QueueClose(aSession, ovMFPChunks::kCloseRequest);
      break;
    default:
      break;
  }
}

void ovMFPHandshake::CloseAll(MFP_instance* aInstance) {
  pthread_mutex_lock(&aInstance->network.receiveLock);
  pthread_mutex_lock(EngineLock());
  // Walking a copy keeps changes to the real list from disturbing the loop. If the copy cannot be
  // made, no session is closed.
  MObjList* snapshot = MObjList_copy(aInstance->sessions);
  if (snapshot) {
    for (int32_t h = MObjList_first(snapshot); h > 0; h = MObjList_next(snapshot, h)) {
      auto* session = reinterpret_cast<MFPSESSION*>(MObjList_at(snapshot, h));
      // The anonymous session stays open, since it carries the other sessions' handshake chunks.
      if (session->id != 0) Close(session);
    }
  }
  pthread_mutex_unlock(EngineLock());
  pthread_mutex_unlock(&aInstance->network.receiveLock);
  MObj_release(reinterpret_cast<MObj>(snapshot));
  FlushAfter(aInstance);
}

MFPSESSION* ovMFPHandshake::AtAddress(MFP_instance* aInstance, const struct sockaddr* aAddress, socklen_t aLength,
                                      MFPSESSION* aExcept) {
  MFPSESSION* found = nullptr;
  for (int32_t h = MObjList_first(aInstance->sessions); h > 0; h = MObjList_next(aInstance->sessions, h)) {
    auto* session = reinterpret_cast<MFPSESSION*>(MObjList_at(aInstance->sessions, h));
    // Sessions in closing or closed by the peer still count as present; OnInitiatorKeying
    // overrides those on purpose.
    if (session == aExcept || session->id == 0 || session->state == MFP_session_failed ||
        session->state == MFP_session_closed || !SameAddress(session->peerAddress, aAddress, aLength)) {
      continue;
    }
    // A session that is up wins over list order: with a keying session first and an up one second,
    // the second is returned. Otherwise the first match is. The answer is not retained, so the
    // engine lock must stay held.
    if (session->state == MFP_session_up) return session;
    if (!found) found = session;
  }
  return found;
}

int ovMFPHandshake::OnResponderHello(const ovMFPChunkSource& aSource, const ovMFPChunks::Chunk& aChunk) {
  ovMFPReceiveContext* context = ContextOf(aSource);
  MFP_instance* instance = context->instance;
  // This handshake chunk is accepted only from the anonymous session; elsewhere it is dropped.
  if (context->session->id != 0) return 0;
  ovMFPChunks::ResponderHello hello;
  // The cookie's length is settled here because it is later copied by the size of the session's
  // field. Malformed chunks are dropped without an answer.
  if (!ovMFPChunks::DecodeResponderHello(aChunk.payload, aChunk.length, &hello) ||
      hello.cookie.length != ovMFPChunks::kCookieSize) {
    return 0;
  }
  pthread_mutex_lock(EngineLock());
  // Only sessions still in hello are found, so a second answer, say from another attempted
  // address, changes nothing once the first has moved the session to keying.
  MFPSESSION* session = SessionWithNonce(instance, hello.echo);
  if (session && session->users <= 0) {
    // Nobody waits for this attempt any more: its flows closed, or went to
    // a session that came up meanwhile (the peer opened one to us at the
    // same time). Going on would replace that session below and, at the
    // peer, look like a restart that drops its flows.
    CancelTimer(&session->setupTimer);
    SetState(session, MFP_session_failed);
    ovMFPFlow::SessionFailed(session);
    session = nullptr;
  }
  // Without a session there is no certificate, and the steps below all fall through to the
  // clean-up at the end.
  MFP_cert_h cert = session ? TrustedCert(instance, hello.certificate) : nullptr;
  bool accepted = cert != nullptr;
  uint8_t* identity = nullptr;
  size_t identityLength = 0;
  if (accepted) {
    identity = IdentityOf(instance, cert, &identityLength);
    // If the session was made for a certain identity, length and bytes must both match; a trusted
    // certificate of somebody else is not enough, and the session goes on waiting in hello.
    accepted = identity && (!session->identity || (identityLength == session->identityLength &&
                                                   memcmp(identity, session->identity, identityLength) == 0));
  }
  MFPSESSION* other = accepted ? AtAddress(instance, aSource.address, aSource.addressLength, session) : nullptr;
  if (other && other->state == MFP_session_up && other->identity && other->identityLength == identityLength &&
      memcmp(other->identity, identity, identityLength) == 0) {
    // The peer's own session to us came up while this attempt waited for
    // its answer (both sides opened at once). That one stays: replacing it
    // would drop its flows, and the peer would take our keying for a
    // restart and drop its own. The flows waiting here go to it.
    ovMFPFlow::SessionUp(other);
    // The waiting flows must have been handed over before this point: setting the failed state
    // tells the flows of this session that it is gone.
    CancelTimer(&session->setupTimer);
    SetState(session, MFP_session_failed);
    ovMFPFlow::SessionFailed(session);
    accepted = false;
  }
  if (accepted) {
    // A newer session to the same address replaces the older one.
    if (other) Override(other);
    MFP_newInitiatorKeyPart_params part = {cert, nullptr, nullptr, 0};
    if (Call(instance, MFP_selector_newInitiatorKeyPart, &part) != MFP_callback_noErr || !part.outKeyPart) {
      // The hellos go on.
      accepted = false;
      // The callback may have produced a key without a key part; that key has no owner yet and is
      // disposed of here.
      if (part.outSessionKey) {
        MFP_disposeSessionKey_params dispose = {part.outSessionKey};
        Call(instance, MFP_selector_disposeSessionKey, &dispose);
      }
    } else {
      SetPeerAddress(session, aSource.address, aSource.addressLength);
      DisposeCert(instance, &session->peerCert);
      session->peerCert = cert;
      // The session owns the certificate now; clearing the local handle keeps the clean-up below
      // from disposing of it. The identity is handed over in the same way.
      cert = nullptr;
      if (!session->identity) {
        session->identity = identity;
        session->identityLength = identityLength;
        identity = nullptr;
      }
      memcpy(session->cookie, hello.cookie.data, sizeof session->cookie);
      // Only half of the key agreement: it waits here until OnResponderKeying combines it with the
      // peer's key part.
      session->initiatorKey = part.outSessionKey;
      free(session->ownKeyPart);
      session->ownKeyPart = static_cast<uint8_t*>(part.outKeyPart);
      session->ownKeyPartLength = part.outKeyPartLength;
      // The set-up limit ends here and KeyingTimer takes over the timing.
      CancelTimer(&session->setupTimer);
      // Comes after the cookie, id and key part are in place, because the chunk is built from them
      // and signed.
      if (!BuildInitiatorKeying(session) ||
          Queue(instance->anonymous, session->keyingChunk, session->keyingChunkLength, aSource.address,
                aSource.addressLength, session) != 0) {
        Fail(session);
      } else {
        SetState(session, MFP_session_keying);
        // This first send counts as one of the kKeyingSends.
        session->keyingCount = 1;
        session->keyingTimer = MObjTimer_start(instance->network.timers, kKeyingIntervalMs, 0, KeyingTimer, session, 0);
      }
    }
  }
  // Frees the identity only if the session did not take it.
  free(identity);
  DisposeCert(instance, &cert);
  pthread_mutex_unlock(EngineLock());
  FlushAfter(instance);
  return 0;
}

int ovMFPHandshake::OnInitiatorKeying(const ovMFPChunkSource& aSource, const ovMFPChunks::Chunk& aChunk) {
  ovMFPReceiveContext* context = ContextOf(aSource);
  MFP_instance* instance = context->instance;
  if (context->session->id != 0) return 0;
  ovMFPChunks::InitiatorKeying keying;
  // The cookie is checked against the source address before the lock is taken and before
  // certificate or signature work, so a chunk without a fitting cookie costs little and creates no
  // session.
  if (!ovMFPChunks::DecodeInitiatorKeying(aChunk.payload, aChunk.length, &keying) ||
      !ovMFPCookie::Check(instance->callback, instance->context, instance->secret, keying.cookie.data,
                          keying.cookie.length, aSource.address, aSource.addressLength)) {
    return 0;
  }
  pthread_mutex_lock(EngineLock());
  MFP_cert_h cert = TrustedCert(instance, keying.certificate);
  // The signature is checked over the signed bytes as they arrived, with the key of the
  // certificate in the same chunk; trust in that certificate was settled just before.
  bool make = cert && Verify(instance, cert, keying.signedPart.data, keying.signedPart.length, keying.signature);
  if (make) {
    MFPSESSION* existing = AtAddress(instance, aSource.address, aSource.addressLength, nullptr);
    if (existing && existing->state == MFP_session_up) {
      // The last field starts at 1, so unless the callback says the certificates agree they count
      // as different. A different peer at the same address then cannot displace a session that is
      // up.
      MFP_compareCertsForSessionOverride_params same = {existing->peerCert, cert, 1};
      if (!existing->peerCert ||
          Call(instance, MFP_selector_compareCertsForSessionOverride, &same) != MFP_callback_noErr || same.outDiffer) {
        make = false;
      } else if (existing->peerKeyPart && existing->peerKeyPartLength == keying.keyPart.length &&
                 memcmp(existing->peerKeyPart, keying.keyPart.data, keying.keyPart.length) == 0) {
        // A repeat: the same answer again, nothing else.
        make = false;
        if (existing->keyingChunk) {
          Queue(instance->anonymous, existing->keyingChunk, existing->keyingChunkLength, aSource.address,
                aSource.addressLength, existing);
        }
      } else {
        // The peer restarted.
        Override(existing);
      }
    } else if (existing && (existing->state == MFP_session_closing || existing->state == MFP_session_closed_by_peer)) {
      Override(existing);
    } else if (existing) {
      // Both sides opening at once: the side whose peer orders above it
      // answers, the other goes on with its own attempt.
      MFP_compareCertToMyCert_params order = {existing->peerCert, 0};
      if (!existing->peerCert || Call(instance, MFP_selector_compareCertToMyCert, &order) != MFP_callback_noErr ||
          order.outOrder <= 0) {
        make = false;
      } else if (existing->state == MFP_session_keying) {
        MFP_compareCertsForSessionOverride_params same = {existing->peerCert, cert, 1};
        if (Call(instance, MFP_selector_compareCertsForSessionOverride, &same) == MFP_callback_noErr &&
            !same.outDiffer) {
          // Our own keying to the same peer gives way to the session about to be made from its
          // keying.
          CancelTimer(&existing->keyingTimer);
          Fail(existing);
        }
      }
    }
  }
  MFPSESSION* session = nullptr;
  if (make) {
    MFP_newResponderKeyPart_params part = {cert, keying.keyPart.data, keying.keyPart.length, nullptr, nullptr, 0};
    // Both the key part and the session key are needed, as the responder can use the finished key
    // at once.
    if (Call(instance, MFP_selector_newResponderKeyPart, &part) == MFP_callback_noErr && part.outKeyPart &&
        part.outSessionKey) {
      session = NewSession(instance);
      if (session) {
        // The session takes over the key and the key part. Without a session, both are released in
        // the branch below.
        session->key = part.outSessionKey;
        session->ownKeyPart = static_cast<uint8_t*>(part.outKeyPart);
        session->ownKeyPartLength = part.outKeyPartLength;
      } else {
        MFP_disposeSessionKey_params dispose = {part.outSessionKey};
        Call(instance, MFP_selector_disposeSessionKey, &dispose);
        free(part.outKeyPart);
      }
    } else {
      free(part.outKeyPart);
    }
  }
  if (session) {
    session->role = ovMFPPacket::kFlagResponder;
    session->peerId = keying.sessionId;
    SetPeerAddress(session, aSource.address, aSource.addressLength);
    session->peerCert = cert;
    cert = nullptr;
    session->identity = IdentityOf(instance, session->peerCert, &session->identityLength);
    // Needed twice: SendResponderKeying signs it, and a later keying is compared with it to tell a
    // repeat from a restart. It must be set before the answer is built.
    session->peerKeyPart = CopyBytes(keying.keyPart.data, keying.keyPart.length);
    session->peerKeyPartLength = session->peerKeyPart ? keying.keyPart.length : 0;
    memcpy(session->cookie, keying.cookie.data, sizeof session->cookie);
    // The session is up before its answer is sent. This side runs no repeat timer: if the answer
    // is lost, the initiator's repeated keying brings the stored chunk again.
    Up(session);
    SendResponderKeying(session, aSource.address, aSource.addressLength);
  }
  DisposeCert(instance, &cert);
  pthread_mutex_unlock(EngineLock());
  FlushAfter(instance);
  return 0;
}

int ovMFPHandshake::OnResponderKeying(const ovMFPChunkSource& aSource, const ovMFPChunks::Chunk& aChunk) {
  ovMFPReceiveContext* context = ContextOf(aSource);
  MFP_instance* instance = context->instance;
  MFPSESSION* session = context->session;
  ovMFPChunks::ResponderKeying keying;
  if (!ovMFPChunks::DecodeResponderKeying(aChunk.payload, aChunk.length, &keying)) return 0;
  pthread_mutex_lock(EngineLock());
  // Once up, a repeated answer fails this test and is ignored, so the key is never combined twice.
  if (session->state == MFP_session_keying && session->peerCert && session->initiatorKey) {
    uint8_t signedPart[ovMFPPacket::kSessionCapacity * 2];
    // Rebuilds what the responder signed, with our own key part in the place of its peer's. The
    // buffer is larger than a packet because key parts of both sides go in.
    size_t signedLength = ovMFPChunks::WriteResponderSignedPart(signedPart, sizeof signedPart, keying,
                                                                {session->ownKeyPart, session->ownKeyPartLength});
    // The last field goes in as our half and comes out as the finished session key.
    MFP_combineKeyParts_params combine = {session->peerCert, keying.keyPart.data, keying.keyPart.length,
                                          session->initiatorKey};
    if (signedLength > 0 && Verify(instance, session->peerCert, signedPart, signedLength, keying.signature) &&
        Call(instance, MFP_selector_combineKeyParts, &combine) == MFP_callback_noErr) {
      session->key = combine.ioSessionKey;
      // The handle has passed to the session's key; clearing this one leaves it with a single
      // owner.
      session->initiatorKey = nullptr;
      free(session->peerKeyPart);
      session->peerKeyPart = CopyBytes(keying.keyPart.data, keying.keyPart.length);
      session->peerKeyPartLength = session->peerKeyPart ? keying.keyPart.length : 0;
      CancelTimer(&session->keyingTimer);
      // The peer's id is known only from this chunk on.
      session->peerId = keying.sessionId;
      Up(session);
    }
  }
  pthread_mutex_unlock(EngineLock());
  FlushAfter(instance);
  return 0;
}

int ovMFPHandshake::OnPing(const ovMFPChunkSource& aSource, const ovMFPChunks::Chunk& aChunk) {
  MFPSESSION* session = ContextOf(aSource)->session;
  uint8_t reply[ovMFPChunks::kHeaderSize + ovMFPPacket::kSessionCapacity];
  // Payload and type flags come back as they came, which lets the asker recognise the reply to a
  // probe. A payload too large for the buffer gives length 0 and no reply.
  size_t length = ovMFPChunks::EncodePing(reply, sizeof reply, ovMFPChunks::kPingReply,
                                          uint8_t(aChunk.flags & ovMFPChunks::kTypeFlags),
                                          {aChunk.payload, aChunk.length});
  if (length == 0) return 0;
  pthread_mutex_lock(EngineLock());
  Queue(session, reply, length, nullptr, 0, nullptr);
  pthread_mutex_unlock(EngineLock());
  return 0;
}

int ovMFPHandshake::OnPingReply(const ovMFPChunkSource& aSource, const ovMFPChunks::Chunk& aChunk) {
  MFPSESSION* session = ContextOf(aSource)->session;
  pthread_mutex_lock(EngineLock());
  // Any reply shows that the peer is there, so the wait that Housekeeping measures ends, even if
  // the probe part below is malformed or too old.
  session->waiting = false;
  session->waitStart = 0;
  ovMFPChunks::Probe probe;
  if ((aChunk.flags & ovMFPChunks::kTypeFlags) == ovMFPChunks::kProbe && session->state == MFP_session_up &&
      ovMFPChunks::DecodeProbe(aChunk.payload, aChunk.length, &probe) && probe.addressLength > 0 &&
      probe.addressLength <= sizeof(struct sockaddr_storage)) {
    // Copied into proper storage, as the bytes inside a packet need not be aligned for a socket
    // address.
    struct sockaddr_storage stated = {};
    memcpy(&stated, probe.address, probe.addressLength);
    MObjSockaddrAuto local;
    MObjSockaddr* probed =
        MObjSockaddrAuto_init(&local, reinterpret_cast<struct sockaddr*>(&stated), socklen_t(probe.addressLength));
    int64_t age = WallSecond() - int64_t(probe.seconds);
    // The session moves only if the reply came from the very address the probe was sent to and
    // that address is new. The age must lie from 0 up to, not including, kProbeLifetimeSeconds: a
    // probe stamped 1000 and answered at 999, after the clock was set back, is refused.
    if (probed && SameAddress(probed, aSource.address, aSource.addressLength) &&
        !SameAddress(session->peerAddress, aSource.address, aSource.addressLength) && age >= 0 &&
        age < kProbeLifetimeSeconds) {
      Move(session, aSource.address, aSource.addressLength);
    }
  }
  pthread_mutex_unlock(EngineLock());
  return 0;
}

int ovMFPHandshake::OnClose(const ovMFPChunkSource& aSource, const ovMFPChunks::Chunk& aChunk) {
  MFPSESSION* session = ContextOf(aSource)->session;
  uint8_t kind = 0;
  if (!ovMFPChunks::DecodeClose(aChunk.payload, aChunk.length, aChunk.flags, &kind)) return 0;
  pthread_mutex_lock(EngineLock());
  switch (session->state) {
    // Only a request matters here; an ack nobody asked for is ignored.
    case MFP_session_up:
      if (kind == ovMFPChunks::kCloseRequest) {
        // Starts the kClosedByPeerMs period after which Housekeeping closes the session.
        session->lastActivity = MObj_milliseconds();
        // Each side closes a session it finds idle on its own: a flow
        // opened here just before the request came goes on elsewhere.
        ovMFPFlow::SessionClosedByPeer(session);
        SetState(session, MFP_session_closed_by_peer);
        QueueClose(session, ovMFPChunks::kCloseAck);
      }
      break;
    case MFP_session_closing:
      if (kind == ovMFPChunks::kCloseAck) {
        SetState(session, MFP_session_closed);
      } else if (kind == ovMFPChunks::kCloseRequest) {
        QueueClose(session, ovMFPChunks::kCloseAck);
      }
      break;
    case MFP_session_closed_by_peer:
      // Another request means our ack may have been lost, so it is sent again; the period already
      // running is not extended.
      if (kind == ovMFPChunks::kCloseRequest) QueueClose(session, ovMFPChunks::kCloseAck);
      break;
    default:
      break;
  }
  pthread_mutex_unlock(EngineLock());
  return 0;
}

void ovMFPHandshake::AfterPacket(MFPSESSION* aSession, const struct sockaddr* aSource, socklen_t aLength) {
  if (aSession->id == 0) return;
  MFP_instance* instance = aSession->instance;
  pthread_mutex_lock(EngineLock());
  int64_t second = WallSecond();
  // A packet from an unfamiliar address does not move the session by itself. It triggers a probe
  // to that address, at most one per wall second for each session and for IPv4 sources only;
  // OnPingReply does the move.
  if (aSession->state == MFP_session_up && aSession->peerAddress &&
      !SameAddress(aSession->peerAddress, aSource, aLength) && aSession->lastProbeSecond != second &&
      aSource->sa_family == AF_INET) {
    aSession->lastProbeSecond = second;
    ovMFPChunks::Probe probe = {uint32_t(second), uint32_t(aLength), reinterpret_cast<const uint8_t*>(aSource)};
    uint8_t chunk[ovMFPChunks::kHeaderSize + 8 + sizeof(struct sockaddr_storage)];
    size_t length = ovMFPChunks::EncodeProbe(chunk, sizeof chunk, ovMFPChunks::kPing, probe);
    // Goes through the anonymous queue because it must reach the new address, not the one the
    // session has on record.
    if (length) Queue(instance->anonymous, chunk, length, aSource, aLength, aSession);
  }
  pthread_mutex_unlock(EngineLock());
}

void ovMFPHandshake::Destroy(MFPSESSION* aSession) {
  MFP_instance* instance = aSession->instance;
  // Housekeeping works on a copy of the list that may still hold this session, so the flag makes
  // the tear-down run once.
  if (aSession->destroyed) return;
  aSession->destroyed = true;
  // Timers stop first, because their callbacks work on the session.
  CancelTimer(&aSession->setupTimer);
  CancelTimer(&aSession->keyingTimer);
  while (ovMFPControlChunk* chunk = MFPSESSION_takeControl(aSession)) MFPSESSION_freeControl(chunk);
  MObjInteger key;
  MObjLocalInteger_init(&key, int32_t(aSession->id));
  MObjHTDict_remove(instance->sessionsById, &key.number.base);
  // Removal is not a state change, so code waiting for sessions to disappear is woken here.
  pthread_cond_broadcast(&instance->sessionsChanged);
  // The list's reference goes last: keys and certificate go with it.
  MObjList_removeAt(instance->sessions, MObjList_findIdentical(instance->sessions, &aSession->base));
}

// Takes no lock itself, though the state changes and queueing below need the engine lock held by
// the caller.
void ovMFPHandshake::Housekeeping(MFP_instance* aInstance) {
  uint32_t now = MObj_milliseconds();
  // Destroy takes sessions out of the real list during the walk; the copy keeps both the walk and
  // the sessions valid until it is released.
  MObjList* snapshot = MObjList_copy(aInstance->sessions);
  if (!snapshot) return;
  for (int32_t h = MObjList_first(snapshot); h > 0; h = MObjList_next(snapshot, h)) {
    auto* session = reinterpret_cast<MFPSESSION*>(MObjList_at(snapshot, h));
    if (session->id == 0) continue;
    // A change of state is looked at again at once.
    for (int rounds = 0; rounds < 8 && !session->destroyed; ++rounds) {
      // Compared at the end of the round: an idle session goes from up to closing and queues its
      // first close request in the same pass, then stops as the state no longer changes. The limit
      // on rounds bounds the loop.
      int before = session->state;
      switch (session->state) {
        case MFP_session_up:
          // The peer has owed an answer for too long. With options[0] at 10000, a wait of 10001 ms
          // starts closing and exactly 10000 does not; zero or less turns the limit off.
          if (session->waiting && session->options[0] > 0 &&
              uint64_t(Since(session->waitStart, now)) > uint64_t(session->options[0])) {
            session->lastActivity = now;
            // A peer that has stopped answering will hardly send an ack, so the closing stage is
            // shortened, never lengthened.
            if (session->options[3] > kSilenceClosingMs) session->options[3] = kSilenceClosingMs;
            SetState(session, MFP_session_closing);
          } else if (session->users <= 0 && session->busy <= 0 && session->options[1] > 0 &&
                     uint64_t(Since(session->lastActivity, now)) > uint64_t(session->options[1])) {
            // The closing limit is counted from now, not from the last real use, which lies at
            // least the idle limit back.
            session->lastActivity = now;
            SetState(session, MFP_session_closing);
          }
          break;
        case MFP_session_failed:
        case MFP_session_closed:
          // Whoever still uses the session, and the attempts that point at it, must let go first;
          // until then it stays listed in its final state.
          if (session->users <= 0 && session->busy <= 0 && session->pendingAttempts <= 0) Destroy(session);
          break;
        case MFP_session_closing:
          // Repeated on each pass, as a request or its ack may be lost. lastActivity is left
          // alone, so the repeats do not put off the limit.
          QueueClose(session, ovMFPChunks::kCloseRequest);
          if (uint64_t(Since(session->lastActivity, now)) > uint64_t(session->options[3])) {
            SetState(session, MFP_session_closed);
          }
          break;
        case MFP_session_closed_by_peer:
          if (Since(session->lastActivity, now) > uint32_t(kClosedByPeerMs)) SetState(session, MFP_session_closed);
          break;
        default:
          break;
      }
      if (session->state == before) break;
    }
  }
  MObj_release(reinterpret_cast<MObj>(snapshot));
}

void ovMFPHandshake::KeepAlives(MFP_instance* aInstance) {
  uint32_t now = MObj_milliseconds();
  bool queued = false;
  MFPSESSION* silentLongest = nullptr;
  bool allSilent = true;
  intptr_t socketKeepAlive = aInstance->options[MFP_option_socket_keepalive];
  for (int32_t h = MObjList_first(aInstance->sessions); h > 0; h = MObjList_next(aInstance->sessions, h)) {
    auto* session = reinterpret_cast<MFPSESSION*>(MObjList_at(aInstance->sessions, h));
    uint32_t silent = Since(session->lastSend, now);
    // Counted before the filter below, so a recent send by any session, the anonymous one
    // included, shows that the socket has not been silent.
    if (socketKeepAlive <= 0 || uint64_t(silent) <= uint64_t(socketKeepAlive)) allSilent = false;
    // A session already waiting for an answer gets no further ping.
    if (session->id == 0 || session->state != MFP_session_up || session->waiting) continue;
    intptr_t keepAlive = session->options[MFP_option_session_keepalive];
    if (keepAlive > 0 && uint64_t(silent) > uint64_t(keepAlive)) {
      QueuePing(session);
      queued = true;
    }
    // Remembers the session that has sent nothing for the longest time.
    if (!silentLongest || Before(session->lastSend, silentLongest->lastSend)) silentLongest = session;
  }
  // One ping serves the whole socket, and none is needed if a session's own ping was queued. With
  // a socket limit of 5000 and sessions silent for 7000 and 9000 ms, the second is pinged; had one
  // sent 3000 ms ago, neither would be.
  if (!queued && socketKeepAlive > 0 && allSilent && silentLongest) {
    QueuePing(silentLongest);
  }
}

bool ovMFPHandshake::WaitUntil(MFP_instance* aInstance, bool (*aCondition)(MFP_instance*, void*), void* aContext,
                               int aTimeoutMs) {
  struct timespec start;
  // The monotonic clock keeps changes of the wall clock from stretching or cutting the timeout.
  clock_gettime(CLOCK_MONOTONIC, &start);
  pthread_mutex_lock(EngineLock());
  // Tested once before any waiting, so a timeout of 0 is a plain check. The condition runs with
  // the engine lock held and must not take it again.
  bool held = aCondition(aInstance, aContext);
  while (!held) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Counted in microseconds: with a timeout of 200 ms and 170 ms gone, 30000 are left and the
    // next wait is 30 ms; with more than 50000 left it is cut to 50 ms.
    int64_t left =
        int64_t(aTimeoutMs) * 1000 - ((now.tv_sec - start.tv_sec) * 1000000 + (now.tv_nsec - start.tv_nsec) / 1000);
    if (left <= 0) break;
    // Changes are broadcast; the wait is also cut short now and then so
    // that conditions on anything else are seen.
    ovMFPProcess::TimedWait(&aInstance->sessionsChanged, EngineLock(), left < 50000 ? left : 50000);
    held = aCondition(aInstance, aContext);
  }
  pthread_mutex_unlock(EngineLock());
  // The result of the last test, made under the lock; since the lock is free again, things may
  // have changed by the time the caller looks.
  return held;
}
