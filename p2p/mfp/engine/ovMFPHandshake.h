// Session set-up and teardown of an engine instance: set-up attempts with
// their initiator hellos (counter x 1500 ms) and the 95000 ms set-up
// time-out, the keying exchange with its five repeats, the tie-break when
// both sides open at once, the override of a restarted peer, closing with
// its close chunks, housekeeping, keep-alives, pings and the address
// probes that move a session to its peer's new address.
//
// Threads and locks: handlers run on the network thread with its receive
// lock held; the timers of attempts, set-up and keying live in the network
// thread's timer list; housekeeping and keep-alives run on the maintenance
// thread, which holds the receive lock and the engine lock. Interface
// operations take the receive lock, then the engine lock. Every function
// below that says "locks held" expects both; the others take them.
// Session events ("sessionUp", "sessionUpFail") are posted on the
// instance's notification centre after the engine lock is let go.
#ifndef OV_P2P_MFP_ENGINE_OVMFPHANDSHAKE_H_
#define OV_P2P_MFP_ENGINE_OVMFPHANDSHAKE_H_

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "ovMFPEngine.h"
#include "p2p/mfp/engine/ovMFPChunkDispatch.h"

struct MFP_instance;
struct MFPSESSION;

// What a handler knows of the datagram it came in.
struct ovMFPReceiveContext {
  MFP_instance* instance;
  MFPSESSION* session;
  int packet;  // tells the packets apart
};

class ovMFPHandshake {
 public:
  static constexpr int32_t kHelloIntervalMs = 1500;
  static constexpr int32_t kSetupTimeoutMs = 95000;
  static constexpr int32_t kKeyingIntervalMs = 1500;
  static constexpr int kKeyingSends = 6;
  static constexpr int32_t kClosedByPeerMs = 19000;
  static constexpr int32_t kSilenceClosingMs = 20000;
  static constexpr int64_t kProbeLifetimeSeconds = 60;

  // A new session in state 0 that will initiate (expected identity
  // optional), in the instance's list and id index, with one user: the
  // caller's reference and use (give both back with EndUse). Null on
  // failure.
  static MFPSESSION* NewInitiator(MFP_instance* aInstance, const uint8_t* aIdentity, size_t aIdentityLength);
  // Adds a set-up attempt to an address (or through aSender) after aDelay
  // ms. 0, or -1 when the session is past set-up (a sender is then told
  // the attempt ended) or the arguments are bad.
  static int Attempt(MFPSESSION* aSession, const struct sockaddr* aAddress, socklen_t aLength,
                     mfp_external_hello_function_h aSender, void* aSenderContext, int32_t aDelay);
  // A user fewer; the caller's reference is released.
  static void EndUse(MFPSESSION* aSession);

  // Starts closing a session (states 0-3; others are left alone); locks
  // held.
  static void Close(MFPSESSION* aSession);
  // Closes every session but the anonymous one.
  static void CloseAll(MFP_instance* aInstance);

  // Chunk handlers for the dispatch table.
  static int OnResponderHello(const ovMFPChunkSource& aSource, const ovMFPChunks::Chunk& aChunk);
  static int OnInitiatorKeying(const ovMFPChunkSource& aSource, const ovMFPChunks::Chunk& aChunk);
  static int OnResponderKeying(const ovMFPChunkSource& aSource, const ovMFPChunks::Chunk& aChunk);
  static int OnPing(const ovMFPChunkSource& aSource, const ovMFPChunks::Chunk& aChunk);
  static int OnPingReply(const ovMFPChunkSource& aSource, const ovMFPChunks::Chunk& aChunk);
  static int OnClose(const ovMFPChunkSource& aSource, const ovMFPChunks::Chunk& aChunk);
  // After a packet of an up session was processed: probes a new source
  // address, at most once per calendar second.
  static void AfterPacket(MFPSESSION* aSession, const struct sockaddr* aSource, socklen_t aLength);

  // Maintenance thread, locks held.
  static void Housekeeping(MFP_instance* aInstance);
  static void KeepAlives(MFP_instance* aInstance);

  // A lookup's busy mark ends (receive path); engine lock held. Lowers the
  // count and applies the rule for sessions left without users.
  static void EndBusy(MFPSESSION* aSession);

  // Takes the session out of the instance's list and indexes and gives
  // back its keys, certificate and timers; locks held.
  static void Destroy(MFPSESSION* aSession);

  // The up, closing or set-up session (not failed or closed) at an address,
  // an up one preferred, other than aExcept; engine lock held. Not
  // retained.
  static MFPSESSION* AtAddress(MFP_instance* aInstance, const struct sockaddr* aAddress, socklen_t aLength,
                               MFPSESSION* aExcept);

  // Waits until aCondition holds for the instance (checked with the engine
  // lock held, after every change of a session's state); false after
  // aTimeoutMs of the monotonic clock.
  static bool WaitUntil(MFP_instance* aInstance, bool (*aCondition)(MFP_instance*, void*), void* aContext,
                        int aTimeoutMs);
};

#endif  // OV_P2P_MFP_ENGINE_OVMFPHANDSHAKE_H_
