// The instance record behind MFP_instance_h, its two threads and the
// receive path.
//
// Network thread: takes the socket lock, waits in select on the UDP socket
// (at most the time to its next timer, never more than 250 ms), takes the
// receive lock (recursive), reads and processes at most one datagram, runs
// its due timers (the 800 ms recount of bulk marks), lets both locks go
// and takes and releases the rebind lock. A datagram is read into the
// 8192-byte buffer; its tag names the session (0: the anonymous session),
// the body is opened with that session's key through the crypto callback,
// its checksum and role bits are checked, and its chunks are walked with
// the dispatch table's rules A and B. An initiator hello on the anonymous
// session is answered without storing anything: a responder hello (echo,
// cookie for the hello's source address, own certificate) queued on the
// anonymous session for that address, unless the hello limiter holds it
// back. The other handshake chunks, pings, ping replies and close chunks
// go to ovMFPHandshake; chunks of flows and light-weight ports are only
// counted per type for now (receiveStats).
//
// Clock thread (ovMFPInstance_serve, engine lock held): sends the
// anonymous session's queued chunks, one chunk with a destination record
// per packet, sealed with the record's key (default key without one)
// under the record's peer id; then each session's control chunks, packed
// up to 1416 bytes a packet, to its peer under its key.
//
// Maintenance thread: takes the receive lock and the engine lock, runs its
// due timers (200 ms, 5000 ms housekeeping, 999 ms keep-alives), lets both
// go, posts the session events gathered and sleeps until the next timer or
// until woken to stop.
//
// Ownership: MFP_instance_create makes the record; MFP_instance_destroy
// stops and joins both threads, closes the socket and frees everything.
#ifndef OV_P2P_MFP_ENGINE_OVMFPINSTANCE_H_
#define OV_P2P_MFP_ENGINE_OVMFPINSTANCE_H_

#include <netinet/in.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "ovMFPEngine.h"
#include "p2p/mfp/engine/ovMFPIdTable.h"

struct MFPSESSION;
struct MObjTimerList;
struct MObjNotificationCenter;
struct MObjHTDict;
struct MObjList;
class ovMFPHelloLimiter;
struct ovMFPInstanceFlows;
struct ovMFPLightWeightPorts;
class ovMFPTunnel;

// What the network thread did with the datagrams it read.
struct ovMFPReceiveStats {
  uint64_t datagrams;       // read from the socket
  uint64_t tooShort;        // 11 bytes or less
  uint64_t unknownSession;  // the tag names no session
  uint64_t unopened;        // decryption failed or checksum wrong
  uint64_t ownRole;         // carries the receiving session's own role bits
  uint64_t malformed;       // truncated, or no chunk marked last
  uint64_t refused;         // rule A or B refused a chunk
  uint64_t complete;        // walked to the chunk marked last
  uint64_t chunksAwaitingSessions[256];  // by type: accepted, not acted on
  uint64_t hellosAnswered;  // responder hellos queued
  uint64_t hellosLimited;   // held back by the hello limiter
  uint64_t hellosIgnored;   // malformed, no certificate, or the queue full
  uint64_t packetsSent;     // by the clock thread
  uint64_t sendFailures;    // sealing failed or the send was short
  uint64_t maintenancePasses;  // runs of the maintenance thread's timers
};

// A session event waiting to be posted once the engine lock is let go.
struct ovMFPPendingEvent {
  ovMFPPendingEvent* next;
  const char* name;      // "sessionUp" or "sessionUpFail"
  MFPSESSION* session;   // retained
};

struct ovMFPNetworkThread {
  pthread_t thread;
  bool started;
  std::atomic<bool> stop;
  pthread_mutex_t socketLock;
  pthread_mutex_t receiveLock;  // recursive
  MObjTimerList* timers;
  int packets;  // datagrams processed, under the receive lock
  uint8_t buffer[8192];
  uint8_t body[8192];
};

struct ovMFPMaintenanceThread {
  pthread_t thread;
  bool started;
  bool stop;  // under sleepLock
  pthread_mutex_t sleepLock;
  pthread_cond_t wake;
  MObjTimerList* timers;
};

struct MFP_instance {
  MFP_instance* ringNext;  // engine lock
  MFP_instance* ringPrevious;
  // The socket holder.
  int socket;
  struct sockaddr_in localAddress;
  ovMFPTunnel* tunnel;  // tunnel mode when set; socket lock and engine lock
  ovMFPNetworkThread network;
  ovMFPMaintenanceThread maintenance;
  pthread_mutex_t pollWaitLock;
  uint64_t pollGeneration;  // poll-wait lock: raised by every wake
  ovMFPInstanceFlows* flows;        // engine lock
  ovMFPLightWeightPorts* lightWeight;  // engine lock
  ovMFPIdTable* ids;
  MFP_crypto_callback_h callback;
  void* context;
  MFP_session_key_h defaultKey;
  MObjList* sessions;        // engine lock
  MObjHTDict* sessionsById;  // engine lock
  MObjHTDict* sessionsByAddress;
  MObjHTDict* sessionsByIdentity;
  MObjNotificationCenter* notifications;
  ovMFPPendingEvent* eventsHead;  // engine lock
  ovMFPPendingEvent* eventsTail;
  pthread_cond_t sessionsChanged;  // with the engine lock: a session changed
  MFPSESSION* anonymous;
  ovMFPHelloLimiter* helloLimiter;
  int peerBulkSessions;  // engine lock
  int ownBulkSessions;
  intptr_t options[10];  // 0-3, 8 and 9 exist
  uint8_t secret[16];
  // Receive statistics and their condition (for waiters).
  pthread_mutex_t statsLock;
  pthread_cond_t statsChanged;
  ovMFPReceiveStats stats;
};

// Sends what the instance's sessions have queued; clock thread, engine
// lock held. The packets sent, or -1 when the socket was not writable.
int ovMFPInstance_serve(MFP_instance* aInstance);

// Processes a datagram as if the socket had read it from aSource (cut to
// the 8192-byte buffer), under the receive lock, on the calling thread.
void ovMFPInstance_receive(MFP_instance* aInstance, const uint8_t* aDatagram, size_t aLength,
                          const struct sockaddr_in& aSource);

// Posts the session events gathered so far; called without the engine
// lock.
void ovMFPInstance_postEvents(MFP_instance* aInstance);
// The number of a light-weight port id; engine lock held. -1 when none.
int ovMFPInstance_lightWeightNumber(MFP_instance* aInstance, int aId);

// Cuts the network thread's wait short (a 1-byte datagram to its own
// port), so that a timer just added is seen.
void ovMFPInstance_wakeNetworkThread(MFP_instance* aInstance);
// Four random bytes from the instance's crypto callback.
uint32_t ovMFPInstance_random32(MFP_instance* aInstance);

// A copy of the statistics so far.
ovMFPReceiveStats ovMFPInstance_receiveStats(MFP_instance* aInstance);
// Waits until the network thread has read at least aDatagrams datagrams
// and finished with them; false after aTimeoutMs.
bool ovMFPInstance_waitDatagrams(MFP_instance* aInstance, uint64_t aDatagrams, int aTimeoutMs);

// Wakes the maintenance thread until it has run its timers at least
// aPasses times in all; false after aTimeoutMs.
bool ovMFPInstance_waitMaintenance(MFP_instance* aInstance, uint64_t aPasses, int aTimeoutMs);

// Waits until the clock thread has sent at least aPackets packets; false
// after aTimeoutMs.
bool ovMFPInstance_waitPacketsSent(MFP_instance* aInstance, uint64_t aPackets, int aTimeoutMs);

#endif  // OV_P2P_MFP_ENGINE_OVMFPINSTANCE_H_
