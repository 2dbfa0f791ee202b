// A session of an engine instance (class MFPSESSION of the object
// runtime): so far the fields the receive path reads and writes, its queue
// of ready-made control chunks, and the anonymous session (id 0, the
// instance's default key, state 0 for ever) on which packets of peers that
// know no session id arrive and through which handshake chunks leave. The
// handshake that makes the other sessions is still to come.
//
// Threads: the header marks (peer time stamp, bulk and busy marks, round
// trip) change under the session's own lock; the busy count and the
// control queue under the engine lock. The instance owns its sessions (one
// reference each).
#ifndef OV_P2P_MFP_ENGINE_OVMFPSESSION_H_
#define OV_P2P_MFP_ENGINE_OVMFPSESSION_H_

#include <pthread.h>
#include <sys/socket.h>

#include <cstdint>

#include "ovMFPEngine.h"
#include "p2p/mfp/engine/ovMFPRoundTrip.h"
#include "p2p/mfp/objects/MObjBase.h"

struct MFP_instance;

// A queued control chunk (header included) and its destination record:
// the address it goes to (length 0: the session's peer).
struct ovMFPControlChunk {
  ovMFPControlChunk* next;
  struct sockaddr_storage address;
  socklen_t addressLength;
  size_t length;
  uint8_t* bytes;  // allocated with the entry
};

extern MObjType MFPSESSIONType;

struct MFPSESSION {
  MObjBase base;
  uint32_t id;
  uint32_t peerId;
  MFP_instance* instance;  // not retained: the instance outlives it
  pthread_mutex_t lock;
  int state;
  uint16_t role;  // 0x0004 responder, 0x0008 initiator, 0 neither
  MFP_session_key_h key;
  int busy;  // lookups in progress and attached flows; engine lock
  // Header marks, under the session lock.
  ovMFPRoundTrip roundTrip;
  uint16_t peerTimeStamp;
  uint32_t peerTimeStampArrival;
  uint32_t peerBulkUntil;
  int peerBulk;
  uint32_t peerBusyUntil;
  int peerBusy;
  // Control queue, under the engine lock.
  ovMFPControlChunk* controlHead;
  ovMFPControlChunk* controlTail;
  int controlCount;
};

// The most control chunks a session holds; beyond, new ones are dropped.
constexpr int kMFPMaxControlChunks = 512;

// A new session with the given id and key; the key stays the caller's
// when it is the instance's default key. Count 1; null when out of memory.
MFPSESSION* MFPSESSION_new(MFP_instance* aInstance, uint32_t aId, MFP_session_key_h aKey);

// Notes the header of a packet that arrived at aNow (milliseconds):
// bulk and busy marks, the peer's time stamp and a round-trip sample.
void MFPSESSION_noteHeader(MFPSESSION* aSession, uint16_t aFlags, uint16_t aTimeStamp, uint16_t aEcho,
                           uint32_t aNow);

// Queues a copy of the chunk with its destination (null: the peer); engine
// lock held. 0, or -1 when the queue is full or memory runs out.
int MFPSESSION_queueControl(MFPSESSION* aSession, const uint8_t* aChunk, size_t aLength,
                            const struct sockaddr* aDestination, socklen_t aDestinationLength);
// The first queued chunk, taken out (the caller frees it with free), or
// null; engine lock held.
ovMFPControlChunk* MFPSESSION_takeControl(MFPSESSION* aSession);

#endif  // OV_P2P_MFP_ENGINE_OVMFPSESSION_H_
