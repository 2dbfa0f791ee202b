// A session of an engine instance (class MFPSESSION of the object
// runtime): the fields of the receive path, the handshake and the
// session's lifecycle (ovMFPHandshake), its queue of ready-made control
// chunks, and the anonymous session (id 0, the instance's default key,
// state 0 for ever) on which packets of peers that know no session id
// arrive and through which handshake chunks and probes leave. Its last
// release gives back its own key, the initiator key state, the peer
// certificate and its buffers through the instance's callback.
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

struct MObjSockaddr;
struct MObjTimer;
struct ovMFPSessionFlows;

// A queued control chunk (header included) and its destination record:
// the address it goes to (length 0: the session's peer) and the session
// whose key, peer id and role bit the packet takes (retained; null: the
// queue's own session).
struct ovMFPControlChunk {
  ovMFPControlChunk* next;
  struct sockaddr_storage address;
  socklen_t addressLength;
  struct MFPSESSION* record;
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
  int busy;   // lookups in progress and attached flows; engine lock
  int users;  // flows waiting for the session to come up; engine lock
  // Handshake and lifecycle, under the receive lock and the engine lock
  // (the network and maintenance threads hold both when they change them).
  bool initiator;
  bool destroyed;  // out of the instance's list and indexes
  uint8_t nonce[16];
  MObjTimer* setupTimer;   // network thread's list; null when not running
  MObjTimer* keyingTimer;  // network thread's list
  int keyingCount;
  int pendingAttempts;
  int attemptedCount;
  struct sockaddr_storage attempted[8];
  MFP_cert_h peerCert;
  uint8_t* identity;  // expected or learned identity block
  size_t identityLength;
  uint8_t cookie[20];
  MFP_session_key_h initiatorKey;  // from selector 1001 until combined
  uint8_t* ownKeyPart;
  size_t ownKeyPartLength;
  uint8_t* peerKeyPart;
  size_t peerKeyPartLength;
  uint8_t* keyingChunk;  // own keying chunk (either role), kept for repeats
  size_t keyingChunkLength;
  MObjSockaddr* peerAddress;  // null until known
  int64_t lastProbeSecond;
  uint32_t lastSend;
  uint32_t waitStart;
  bool waiting;  // for any answer from the peer
  uint32_t lastActivity;
  bool heardPeer;  // a packet of the peer arrived (peerTimeStamp is valid)
  intptr_t options[9];  // copies of the instance's 0-3 and 8
  void* userWord;
  int moves;  // times the session moved to a new peer address
  ovMFPSessionFlows* flows;  // engine lock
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

// Queues a copy of the chunk with its destination (null: the peer) and the
// session of its destination record (retained; null: none); engine lock
// held. 0, or -1 when the queue is full or memory runs out.
int MFPSESSION_queueControl(MFPSESSION* aSession, const uint8_t* aChunk, size_t aLength,
                            const struct sockaddr* aDestination, socklen_t aDestinationLength,
                            MFPSESSION* aRecord);
// The first queued chunk, taken out (the caller gives it back with
// MFPSESSION_freeControl), or null; engine lock held.
ovMFPControlChunk* MFPSESSION_takeControl(MFPSESSION* aSession);
void MFPSESSION_freeControl(ovMFPControlChunk* aChunk);

#endif  // OV_P2P_MFP_ENGINE_OVMFPSESSION_H_
