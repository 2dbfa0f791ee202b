/*
 * Creates and tears down sessions, records what packet headers say about the peer, and keeps a
 * bounded first-in, first-out queue of control chunks. Queueing copies the bytes, taking hands the
 * entry to the caller, and MFPSESSION_freeControl ends its life. Header state and the round trip
 * change under the session's own lock; the queue functions take no lock, so their callers must
 * serialise them.
 */
#include "p2p/mfp/engine/ovMFPSession.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "p2p/mfp/engine/ovMFPFlow.h"
#include "p2p/mfp/engine/ovMFPInstance.h"
#include "p2p/mfp/engine/ovMFPPacket.h"

namespace {

constexpr uint32_t kMarkMs = 800;

void DisposeKey(MFP_instance* aInstance, MFP_session_key_h aKey) {
  // The default key is shared through the instance and must outlive any single session.
  if (!aKey || aKey == aInstance->defaultKey) return;
  MFP_disposeSessionKey_params dispose = {aKey};
  aInstance->callback(MFP_selector_disposeSessionKey, &dispose, aInstance->context);
}

void DestroySession(MObj aObject) {
  MFPSESSION* session = reinterpret_cast<MFPSESSION*>(aObject);
  while (ovMFPControlChunk* chunk = MFPSESSION_takeControl(session)) MFPSESSION_freeControl(chunk);
  // The session holds its instance without retaining it, so the instance must still be alive when
  // the last reference goes: keys and certificate are disposed through its callback.
  MFP_instance* instance = session->instance;
  DisposeKey(instance, session->key);
  DisposeKey(instance, session->initiatorKey);
  if (session->peerCert) {
    MFP_disposeCert_params dispose = {session->peerCert};
    instance->callback(MFP_selector_disposeCert, &dispose, instance->context);
  }
  free(session->identity);
  free(session->ownKeyPart);
  free(session->peerKeyPart);
  free(session->keyingChunk);
  MObj_release(reinterpret_cast<MObj>(session->peerAddress));
  ovMFPFlow::FreeSessionFlows(session->flows);
  pthread_mutex_destroy(&session->lock);
}

// Compares by signed difference so that the order survives wrapping: 0xFFFFFFF0 comes before 0x10,
// as the difference is -32.
bool Before(uint32_t aA, uint32_t aB) { return int32_t(aA - aB) < 0; }

}  // namespace

MOBJ_DEFINE_CLASS(MFPSESSIONType, "MFPSESSION", &MObjBaseType, sizeof(MFPSESSION), MOBJ_TYPE_HEAP, DestroySession,
                  nullptr);

MFPSESSION* MFPSESSION_new(MFP_instance* aInstance, uint32_t aId, MFP_session_key_h aKey) {
  MFPSESSION* session = reinterpret_cast<MFPSESSION*>(MObj_create(&MFPSESSIONType, 0));
  if (!session) return nullptr;
  session->id = aId;
  session->instance = aInstance;
  session->key = aKey;
  // The object comes from MObj_create and not from new, so this member's constructor has to be run
  // by hand.
  new (&session->roundTrip) ovMFPRoundTrip();
  session->flows = ovMFPFlow::NewSessionFlows();
  if (!session->flows) {
    MObj_release(&session->base);
    return nullptr;
  }
  pthread_mutex_init(&session->lock, nullptr);
  return session;
}

// A session with id 0 takes over just the busy mark; bulk marks, time stamps and echoes are
// ignored for it.
void MFPSESSION_noteHeader(MFPSESSION* aSession, uint16_t aFlags, uint16_t aTimeStamp, uint16_t aEcho,
                           uint32_t aNow) {
  bool anonymous = aSession->id == 0;
  pthread_mutex_lock(&aSession->lock);
  if ((aFlags & ovMFPPacket::kFlagBackgroundBulk) && !anonymous) {
    aSession->peerBulk = 1;
    aSession->peerBulkUntil = aNow + kMarkMs;
  }
  if (aFlags & ovMFPPacket::kFlagBusy) {
    aSession->peerBusy = 1;
    aSession->peerBusyUntil = aNow + kMarkMs;
  } else if (aSession->peerBusy && !Before(aNow, aSession->peerBusyUntil)) {
    aSession->peerBusy = 0;
  }
  if (!anonymous) {
    aSession->peerTimeStamp = aTimeStamp;
    aSession->peerTimeStampArrival = aNow;
    aSession->heardPeer = true;
    if (aFlags & ovMFPPacket::kFlagEchoValid) aSession->roundTrip.Sample(aNow, aEcho);
  }
  pthread_mutex_unlock(&aSession->lock);
}

// Returns -1 with the queue unchanged when it is full, the address length is unusable or memory
// runs out.
int MFPSESSION_queueControl(MFPSESSION* aSession, const uint8_t* aChunk, size_t aLength,
                            const struct sockaddr* aDestination, socklen_t aDestinationLength,
                            MFPSESSION* aRecord) {
  if (aSession->controlCount >= kMFPMaxControlChunks) return -1;
  if (aDestination && (aDestinationLength <= 0 || size_t(aDestinationLength) > sizeof(struct sockaddr_storage))) {
    return -1;
  }
  // The header and bytes share one allocation, so one free releases both; zeroing leaves next and
  // record null.
  auto* entry = static_cast<ovMFPControlChunk*>(calloc(1, sizeof(ovMFPControlChunk) + aLength));
  if (!entry) return -1;
  entry->bytes = reinterpret_cast<uint8_t*>(entry + 1);
  memcpy(entry->bytes, aChunk, aLength);
  entry->length = aLength;
  // Retained so that the record outlives its time in the queue; MFPSESSION_freeControl gives the
  // reference back.
  if (aRecord) entry->record = reinterpret_cast<MFPSESSION*>(MObj_retain(&aRecord->base));
  if (aDestination) {
    memcpy(&entry->address, aDestination, size_t(aDestinationLength));
    entry->addressLength = aDestinationLength;
  }
  if (aSession->controlTail) {
    aSession->controlTail->next = entry;
  } else {
    aSession->controlHead = entry;
  }
  aSession->controlTail = entry;
  ++aSession->controlCount;
  return 0;
}

ovMFPControlChunk* MFPSESSION_takeControl(MFPSESSION* aSession) {
  ovMFPControlChunk* entry = aSession->controlHead;
  if (!entry) return nullptr;
  aSession->controlHead = entry->next;
  // Without this the next queued chunk would be appended to an entry that has already been handed
  // out.
  if (!aSession->controlHead) aSession->controlTail = nullptr;
  --aSession->controlCount;
  entry->next = nullptr;
  return entry;
}

void MFPSESSION_freeControl(ovMFPControlChunk* aChunk) {
  if (!aChunk) return;
  if (aChunk->record) MObj_release(&aChunk->record->base);
  free(aChunk);
}
