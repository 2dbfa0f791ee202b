/*
 * Creates, runs and destroys an engine instance: one IPv4 datagram socket, a network thread that
 * receives, and a maintenance thread for the slower timers. A received datagram is matched to a
 * session by its id, opened with that session's key and walked chunk by chunk through a handler
 * table; a hello on session 0 is answered without keeping state. Sending runs on the clock thread:
 * ovMFPInstance_serve packs control chunks, acknowledgements and flow data into packets, using two
 * shared buffers under the engine lock. Locks nest in the order rebind, socket, receive, engine,
 * then a session's lock or the statistics lock. Teardown has to stop both threads and unlink the
 * instance before its parts are freed.
 */
#include "p2p/mfp/engine/ovMFPInstance.h"

#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/select.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <new>
#include <vector>

#include "p2p/mfp/engine/ovMFPChunkDispatch.h"
#include "p2p/mfp/engine/ovMFPCookie.h"
#include "p2p/mfp/engine/ovMFPFlow.h"
#include "p2p/mfp/engine/ovMFPLightWeight.h"
#include "p2p/mfp/engine/ovMFPReliability.h"
#include "p2p/mfp/engine/ovMFPTunnel.h"
#include "p2p/mfp/engine/ovMFPHandshake.h"
#include "p2p/mfp/engine/ovMFPHelloLimiter.h"
#include "p2p/mfp/engine/ovMFPPacket.h"
#include "p2p/mfp/engine/ovMFPProcess.h"
#include "p2p/mfp/engine/ovMFPSession.h"
#include "p2p/mfp/objects/MObjAutoreleasePool.h"
#include "p2p/mfp/objects/MObjClock.h"
#include "p2p/mfp/objects/MObjHTDict.h"
#include "p2p/mfp/objects/MObjList.h"
#include "p2p/mfp/objects/MObjNotificationCenter.h"
#include "p2p/mfp/objects/MObjNumber.h"
#include "p2p/mfp/objects/MObjSockaddr.h"
#include "p2p/mfp/objects/MObjTimer.h"

namespace {

// The longest the network thread blocks in select. A timer that another thread adds during the
// wait is noticed after at most this long, even when nothing wakes the thread.
constexpr int kMaxSelectMs = 250;
// This and the next three are timer periods in milliseconds. The first runs on the network
// thread's timer list, the others on the maintenance thread's.
constexpr int32_t kBulkRecountMs = 800;
constexpr int32_t kShortSleepMs = 200;
constexpr int32_t kHousekeepingMs = 5000;
constexpr int32_t kKeepAliveMs = 999;

// The parameter struct carries input and output both: ioDataLength, for instance, goes in as the
// size of the buffer and is read back as the length of the certificate.
int CallCallback(MFP_instance* aInstance, uint32_t aSelector, void* aParams) {
  return aInstance->callback(aSelector, aParams, aInstance->context);
}

// ---- Receive ------------------------------------------------------------

int CountAwaitingSessions(const ovMFPChunkSource& aSource, const ovMFPChunks::Chunk& aChunk) {
  MFP_instance* instance = static_cast<ovMFPReceiveContext*>(aSource.context)->instance;
  pthread_mutex_lock(&instance->statsLock);
  // One counter per chunk type. Two kinds of chunk end here: the reserved handshake form, and
  // initiator hellos that arrive on a regular session.
  ++instance->stats.chunksAwaitingSessions[aChunk.type];
  pthread_mutex_unlock(&instance->statsLock);
  return 0;
}

// The member pointer picks the counter, so one function serves them all. The broadcast happens
// under the lock that WaitStat holds while it compares, so a waiter cannot miss an increment.
void Count(MFP_instance* aInstance, uint64_t ovMFPReceiveStats::*aField) {
  pthread_mutex_lock(&aInstance->statsLock);
  ++(aInstance->stats.*aField);
  pthread_cond_broadcast(&aInstance->statsChanged);
  pthread_mutex_unlock(&aInstance->statsLock);
}

// Queues a responder hello echoing aEcho for aAddress on the anonymous
// session: no state is kept. Field of the outcome to count.
uint64_t ovMFPReceiveStats::*RespondToHello(MFP_instance* aInstance, const uint8_t* aEcho, size_t aEchoLength,
                                           const struct sockaddr* aAddress, socklen_t aAddressLength) {
  // Asked before the certificate and the cookie are made, so a refused address costs no further
  // work. The credit stays spent if a later step fails. Seven hellos at once from one address: six
  // spend the 3000 ms of credit, the seventh is limited until 500 ms have refilled.
  if (!aInstance->helloLimiter->Allow(aAddress, aAddressLength, MObj_milliseconds())) {
    return &ovMFPReceiveStats::hellosLimited;
  }
  uint8_t certificate[MFP_CERT_BUFFER];
  MFP_myCertAsData_params own = {certificate, sizeof certificate};
  if (CallCallback(aInstance, MFP_selector_myCertAsData, &own) != MFP_callback_noErr) {
    return &ovMFPReceiveStats::hellosIgnored;
  }
  uint8_t cookie[ovMFPCookie::kSize];
  // The cookie is computed from the instance's secret, the current epoch and the address, which is
  // what lets the answer go out without remembering the initiator.
  if (ovMFPCookie::Compute(aInstance->callback, aInstance->context, aInstance->secret, ovMFPCookie::CurrentEpoch(),
                           aAddress, aAddressLength, cookie) != 0) {
    return &ovMFPReceiveStats::hellosIgnored;
  }
  ovMFPChunks::ResponderHello hello = {{aEcho, aEchoLength}, {cookie, sizeof cookie}, {certificate, own.ioDataLength}};
  uint8_t chunk[ovMFPPacket::kAnonymousCapacity];
  size_t length = ovMFPChunks::EncodeResponderHello(chunk, sizeof chunk, hello);
  if (length == 0) return &ovMFPReceiveStats::hellosIgnored;
  pthread_mutex_lock(ovMFPProcess::EngineLock());
  // The destination travels with the chunk because the anonymous session has many peers;
  // ServeAnonymous drops a chunk that has none.
  int queued = MFPSESSION_queueControl(aInstance->anonymous, chunk, length, aAddress, aAddressLength, nullptr);
  pthread_mutex_unlock(ovMFPProcess::EngineLock());
  if (queued != 0) return &ovMFPReceiveStats::hellosIgnored;
  // Signalled after the engine lock is let go, since the clock thread needs that lock to send the
  // answer.
  ovMFPProcess::SignalClock();
  return &ovMFPReceiveStats::hellosAnswered;
}

// Session 0 is the place where hellos are answered, with the initiator's nonce echoed. The result
// is 0 on every path, so whether a hello was answered, limited or ignored shows in the counters
// alone.
int InitiatorHello(const ovMFPChunkSource& aSource, const ovMFPChunks::Chunk& aChunk) {
  MFP_instance* instance = static_cast<ovMFPReceiveContext*>(aSource.context)->instance;
  MFPSESSION* session = static_cast<ovMFPReceiveContext*>(aSource.context)->session;
  // On a regular session a hello has no meaning yet.
  if (session->id != 0) return CountAwaitingSessions(aSource, aChunk);
  ovMFPChunks::Bytes nonce;
  if (!ovMFPChunks::DecodeInitiatorHello(aChunk.payload, aChunk.length, &nonce)) {
    Count(instance, &ovMFPReceiveStats::hellosIgnored);
    return 0;
  }
  Count(instance, RespondToHello(instance, nonce.data, nonce.length, aSource.address, aSource.addressLength));
  return 0;
}

// The entries are positional: each must stay at the place that ovMFPChunkHandlers gives its chunk
// type. Two handlers swapped by mistake would still compile and then receive each other's chunks.
const ovMFPChunkHandlers kHandlers = {
    ovMFPFlow::OnData,                // data
    ovMFPFlow::OnAck,                 // acknowledgement
    ovMFPHandshake::OnPing,           // ping
    ovMFPHandshake::OnPingReply,      // ping reply
    ovMFPFlow::OnAckRequest,          // acknowledgement request
    ovMFPLightWeight::OnDatagram,     // light-weight datagram
    ovMFPFlow::OnReset,               // flow reset
    ovMFPHandshake::OnClose,          // session close
    InitiatorHello,                   // initiator hello
    ovMFPHandshake::OnResponderHello, // responder hello
    CountAwaitingSessions,            // reserved handshake form
    ovMFPHandshake::OnInitiatorKeying,
    ovMFPHandshake::OnResponderKeying,
    nullptr,  // padding
};

// Finds the session and takes a reference and a busy mark under one hold of the engine lock, so it
// cannot be destroyed between the lookup and the mark. EndUse gives both back. Null when the id is
// unknown.
MFPSESSION* LookUpSession(MFP_instance* aInstance, uint32_t aId) {
  MObjInteger key;
  // The key lives on the stack, so a lookup allocates no key object. Ids from 2^31 up become
  // negative keys, for example 0xFFFFFFFF looks up -1, so code that indexes a session must convert
  // its id the same way.
  MObjLocalInteger_init(&key, int32_t(aId));
  pthread_mutex_lock(ovMFPProcess::EngineLock());
  auto* session = static_cast<MFPSESSION*>(MObjHTDict_get(aInstance->sessionsById, &key.number.base));
  // Busy until processing ends, so that housekeeping leaves it alone.
  if (session) {
    MObj_retain(&session->base);
    ++session->busy;
  }
  pthread_mutex_unlock(ovMFPProcess::EngineLock());
  return session;
}

// The counterpart of LookUpSession. The reference is released last because EndBusy applies the
// rule for sessions left without users; the object must still exist when that call returns.
void EndUse(MFPSESSION* aSession) {
  pthread_mutex_lock(ovMFPProcess::EngineLock());
  ovMFPHandshake::EndBusy(aSession);
  pthread_mutex_unlock(ovMFPProcess::EngineLock());
  MObj_release(&aSession->base);
}

// Expects the datagram in network.buffer and the receive lock held, since the buffer, the opened
// body and the packet number are shared by the socket, the tunnel and ovMFPInstance_receive. It
// returns the counter to raise instead of raising it, so that Account can count the outcome
// together with the total.
uint64_t ovMFPReceiveStats::*ProcessDatagram(MFP_instance* aInstance, size_t aLength,
                                             const struct sockaddr_in& aSource) {
  ovMFPNetworkThread& network = aInstance->network;
  // Tested before the session id is read from the buffer. Empty datagrams and the wake-up byte of
  // WakeNetworkThread end here.
  if (aLength < ovMFPPacket::kMinDatagram) return &ovMFPReceiveStats::tooShort;
  uint32_t id = 0;
  ovMFPPacket::SessionIdOf(network.buffer, aLength, &id);
  MFPSESSION* session = LookUpSession(aInstance, id);
  if (!session) return &ovMFPReceiveStats::unknownSession;

  // From here on there must be no early return: the session is marked busy, and EndUse below has
  // to run on every path. The outcome stays "unopened" when the body cannot be opened or its
  // header cannot be read.
  uint64_t ovMFPReceiveStats::*outcome = &ovMFPReceiveStats::unopened;
  int bodyLength = ovMFPPacket::Open(aInstance->callback, aInstance->context, session->key, network.buffer, aLength,
                                     network.body, sizeof network.body);
  ovMFPPacket::Header header;
  if (bodyLength >= 0 && ovMFPPacket::ReadHeader(network.body, size_t(bodyLength), &header)) {
    // SendBody puts this side's role into the flags, so a packet that carries the same role did
    // not come from the peer, for example one of our own sent back to us. It is dropped before it
    // can touch the time stamps or reach a handler.
    if (ovMFPPacket::CarriesOwnRole(header.flags, session->role)) {
      outcome = &ovMFPReceiveStats::ownRole;
    } else {
      // Noted before the walk, so the header counts even when the chunks behind it turn out to be
      // refused or malformed.
      MFPSESSION_noteHeader(session, header.flags, header.timeStamp, header.echo, MObj_milliseconds());
      // The number rises once per packet, so all chunks of one datagram see the same value and a
      // handler can tell when a new packet begins.
      ovMFPReceiveContext counted = {aInstance, session, ++network.packets};
      ovMFPChunkSource source = {&counted, reinterpret_cast<const struct sockaddr*>(&aSource), sizeof aSource};
      switch (ovMFPChunkDispatch::Walk(kHandlers, source, network.body, size_t(bodyLength), session->id == 0)) {
        case ovMFPChunkDispatch::kComplete:
          outcome = &ovMFPReceiveStats::complete;
          // Reached only when the whole packet was processed: a refused or malformed packet does
          // not lead to a probe of its source address.
          ovMFPHandshake::AfterPacket(session, reinterpret_cast<const struct sockaddr*>(&aSource), sizeof aSource);
          break;
        case ovMFPChunkDispatch::kRefused:
          outcome = &ovMFPReceiveStats::refused;
          break;
        default:
          outcome = &ovMFPReceiveStats::malformed;
          break;
      }
    }
  }
  EndUse(session);
  return outcome;
}

// Both counters rise under one hold of the lock and after the handlers have run. A caller that
// waits for a number of datagrams therefore finds their outcomes counted and their effects in
// place.
void Account(MFP_instance* aInstance, uint64_t ovMFPReceiveStats::*outcome) {
  pthread_mutex_lock(&aInstance->statsLock);
  ++(aInstance->stats.*outcome);
  ++aInstance->stats.datagrams;
  pthread_cond_broadcast(&aInstance->statsChanged);
  pthread_mutex_unlock(&aInstance->statsLock);
}

// Reads at most one datagram; the network thread calls it once per pass. MSG_DONTWAIT matters
// because select may report a datagram that the system then discards: a blocking read would hold
// the socket and receive locks until the next one came. A failed read counts nothing, and a
// datagram longer than the buffer is cut to its size.
void ReceiveOne(MFP_instance* aInstance) {
  struct sockaddr_in source;
  socklen_t sourceLength = sizeof source;
  ssize_t length = recvfrom(aInstance->socket, aInstance->network.buffer, sizeof aInstance->network.buffer,
                            MSG_DONTWAIT, reinterpret_cast<struct sockaddr*>(&source), &sourceLength);
  if (length < 0) return;
  Account(aInstance, ProcessDatagram(aInstance, size_t(length), source));
}

// ---- Sending (clock thread, engine lock held) ----------------------------

// Only the clock thread builds packets, under the engine lock.
uint8_t gPlain[ovMFPPacket::kMaxCipher];
// Larger than gPlain by the tag that sealing adds. Both buffers are shared by all instances of the
// process, so a second thread that built packets would mix their contents.
uint8_t gDatagram[ovMFPPacket::kTagSize + ovMFPPacket::kMaxCipher];

// The zero timeout makes select a mere poll: the caller holds the engine lock and must not block.
// An error counts as not writable.
bool Writable(int aSocket) {
  fd_set writable;
  FD_ZERO(&writable);
  FD_SET(aSocket, &writable);
  struct timeval zero = {0, 0};
  return select(aSocket + 1, nullptr, &writable, nullptr, &zero) > 0;
}

// In tunnel mode datagrams go once the tunnel is ready.
bool CanSend(MFP_instance* aInstance) {
  return aInstance->tunnel ? aInstance->tunnel->Ready() : Writable(aInstance->socket);
}

// Decides whether a packet of the anonymous session carries the handshake flag. ServeSession does
// not ask: packets of regular sessions go without it.
bool IsHandshake(uint8_t aType) {
  return aType == ovMFPChunks::kInitiatorHello || aType == ovMFPChunks::kResponderHello ||
         aType == ovMFPChunks::kInitiatorKeying || aType == ovMFPChunks::kResponderKeying ||
         aType == ovMFPChunks::kReservedHandshake;
}

// ---- Timers ---------------------------------------------------------------

bool Before(uint32_t aA, uint32_t aB) { return int32_t(aA - aB) < 0; }

// Recounts the sessions whose peer announced bulk traffic within the last
// 800 ms, and expires the marks.
void RecountBulk(MObjTimer*, void* aContext) {
  auto* instance = static_cast<MFP_instance*>(aContext);
  uint32_t now = MObj_milliseconds();
  // Timers of this list run with the receive lock but not the engine lock, so it is taken here for
  // the walk over the sessions. Each session's own lock nests inside it and guards the mark.
  pthread_mutex_lock(ovMFPProcess::EngineLock());
  int peerBulk = 0;
  // Handles of list entries are positive; zero or less ends the walk.
  for (int32_t h = MObjList_first(instance->sessions); h > 0; h = MObjList_next(instance->sessions, h)) {
    auto* session = reinterpret_cast<MFPSESSION*>(MObjList_at(instance->sessions, h));
    pthread_mutex_lock(&session->lock);
    // The times are 32-bit milliseconds that wrap, so the sign of their difference decides. With
    // now at 5 and the mark good until 4294967290, the difference is 11 and not negative: the mark
    // has expired. A mark also expires at the exact millisecond.
    if (session->peerBulk && !Before(now, session->peerBulkUntil)) session->peerBulk = 0;
    if (session->peerBulk) ++peerBulk;
    pthread_mutex_unlock(&session->lock);
  }
  // SendBody reads this count and leaves out the session's own mark. With one bulk peer, packets
  // to that peer carry no busy flag while packets to the others do; with two, every peer is told.
  instance->peerBulkSessions = peerBulk;
  pthread_mutex_unlock(ovMFPProcess::EngineLock());
}

// Keeps the maintenance thread's sleep short, and lets finished flows and
// closed ports go.
void ShortSleep(MObjTimer*, void* aContext) {
  auto* instance = static_cast<MFP_instance*>(aContext);
  ovMFPFlow::FinishDue(instance);
  ovMFPLightWeight::Sweep(instance);
}

// Maintenance thread, receive lock and engine lock held.
void Housekeeping(MObjTimer*, void* aContext) { ovMFPHandshake::Housekeeping(static_cast<MFP_instance*>(aContext)); }
void KeepAlives(MObjTimer*, void* aContext) { ovMFPHandshake::KeepAlives(static_cast<MFP_instance*>(aContext)); }

// ---- Threads --------------------------------------------------------------

void* NetworkThread(void* aContext) {
  // The socket lock is held through the whole select, so neither the socket nor the tunnel can be
  // swapped while this pass uses them. MFP_instance_rebind and MFP_instance_use_tunnel therefore
  // have to wake the thread and wait for the lock.
  auto* instance = static_cast<MFP_instance*>(aContext);
  ovMFPNetworkThread& network = instance->network;
  MObjAutoreleasePool* outer = MObjAutoreleasePool_new();
  while (!network.stop.load()) {
    // A pool per pass lets autoreleased objects go at the end of the pass; with the outer pool
    // alone they would pile up until the thread ends.
    MObjAutoreleasePool* pool = MObjAutoreleasePool_new();
    pthread_mutex_lock(&network.socketLock);
    // Callers add timers under the receive lock.
    pthread_mutex_lock(&network.receiveLock);
    int32_t delay = MObjTimerList_delayToNext(network.timers);
    // The receive lock is let go before select, so callers can add timers or inject datagrams
    // while the thread waits.
    pthread_mutex_unlock(&network.receiveLock);
    ovMFPTunnel* tunnel = instance->tunnel;
    if (tunnel) {
      int32_t tunnelDelay = tunnel->DelayMs(MObj_milliseconds());
      if (tunnelDelay < delay) delay = tunnelDelay;
    }
    // The next timer in 1200 ms gives a wait of 250 ms, and one overdue by 30 ms gives 0, which
    // only polls. A negative value must not reach the timeval, as select would fail with it.
    if (delay > kMaxSelectMs) delay = kMaxSelectMs;
    if (delay < 0) delay = 0;
    fd_set readable;
    fd_set writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_SET(instance->socket, &readable);
    int highest = instance->socket;
    // The descriptor is kept for the tests after select: those must ask about the one that was put
    // into the sets. Below zero there is nothing to watch, and the tunnel is still run.
    int tunnelFd = tunnel ? tunnel->Descriptor() : -1;
    if (tunnelFd >= 0) {
      FD_SET(tunnelFd, &readable);
      if (tunnel->WantsWrite()) FD_SET(tunnelFd, &writable);
      if (tunnelFd > highest) highest = tunnelFd;
    }
    struct timeval timeout = {delay / 1000, (delay % 1000) * 1000};
    // A signal (EINTR) only cuts this pass short.
    int ready = select(highest + 1, &readable, &writable, nullptr, &timeout);
    pthread_mutex_lock(&network.receiveLock);
    if (ready > 0 && !network.stop.load() && FD_ISSET(instance->socket, &readable)) ReceiveOne(instance);
    // Run is called on every pass, ready or not, so that the tunnel's timed work is done when the
    // delay it asked for has passed.
    if (tunnel && !network.stop.load()) {
      bool tunnelReadable = ready > 0 && tunnelFd >= 0 && FD_ISSET(tunnelFd, &readable);
      bool tunnelWritable = ready > 0 && tunnelFd >= 0 && FD_ISSET(tunnelFd, &writable);
      tunnel->Run(MObj_milliseconds(), tunnelReadable, tunnelWritable,
                  [instance](const struct sockaddr_in& aSource, const uint8_t* aData, size_t aLength) {
                    // A datagram that does not fit is dropped whole. The buffer is free for reuse
                    // here, because ReceiveOne has finished with it and the receive lock is still
                    // held.
                    if (aLength > sizeof instance->network.buffer) return;
                    memcpy(instance->network.buffer, aData, aLength);
                    Account(instance, ProcessDatagram(instance, aLength, aSource));
                  });
    }
    MObjTimerList_runDue(network.timers);
    pthread_mutex_unlock(&network.receiveLock);
    pthread_mutex_unlock(&network.socketLock);
    // Called once the socket and receive locks are released, as ovMFPInstance_receive does too.
    ovMFPFlow::ReopenDue(instance);
    // Taking and dropping this lock is a gate. A thread that rebinds holds it while it waits for
    // the socket lock; without the gate this loop could take the socket lock again at once and
    // keep that thread waiting for many passes.
    pthread_mutex_lock(ovMFPProcess::RebindLock());
    pthread_mutex_unlock(ovMFPProcess::RebindLock());
    MObj_release(&pool->base);
  }
  MObj_release(&outer->base);
  return nullptr;
}

void* MaintenanceThread(void* aContext) {
  auto* instance = static_cast<MFP_instance*>(aContext);
  ovMFPMaintenanceThread& maintenance = instance->maintenance;
  MObjAutoreleasePool* outer = MObjAutoreleasePool_new();
  for (;;) {
    MObjAutoreleasePool* pool = MObjAutoreleasePool_new();
    // The timer functions of this list expect both locks held. The delay is read under them too,
    // after the due timers have run and been set again.
    pthread_mutex_lock(&instance->network.receiveLock);
    pthread_mutex_lock(ovMFPProcess::EngineLock());
    MObjTimerList_runDue(maintenance.timers);
    int32_t delay = MObjTimerList_delayToNext(maintenance.timers);
    pthread_mutex_unlock(ovMFPProcess::EngineLock());
    pthread_mutex_unlock(&instance->network.receiveLock);
    // Posted after both locks are released. Observers run inside this call, and an interface
    // operation made by one needs those locks.
    ovMFPInstance_postEvents(instance);
    // Timers may have queued chunks, such as keep-alives or closes; this makes the clock thread
    // send them now.
    ovMFPProcess::SignalClock();
    Count(instance, &ovMFPReceiveStats::maintenancePasses);
    MObj_release(&pool->base);
    pthread_mutex_lock(&maintenance.sleepLock);
    // The stop mark is tested under the lock that StopThreads sets it under, so a stop given just
    // before the wait is not slept through. The delay is in milliseconds and the wait in
    // microseconds.
    if (!maintenance.stop && delay > 0) {
      ovMFPProcess::TimedWait(&maintenance.wake, &maintenance.sleepLock, int64_t(delay) * 1000);
    }
    bool stop = maintenance.stop;
    pthread_mutex_unlock(&maintenance.sleepLock);
    if (stop) break;
  }
  MObj_release(&outer->base);
  return nullptr;
}

// Wakes the network thread out of its select: a 1-byte datagram from the
// socket to its own port on loopback (ignored as too short).
void WakeNetworkThread(MFP_instance* aInstance) {
  // The socket is bound to any address, so a datagram to its own port on loopback reaches it. The
  // result is ignored because a lost wake-up costs little: select ends after 250 ms at the latest.
  // When the thread reads the byte, the datagram total and the too-short counter each rise by one.
  struct sockaddr_in self = aInstance->localAddress;
  self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  uint8_t byte = 0;
  sendto(aInstance->socket, &byte, 1, MSG_DONTWAIT, reinterpret_cast<struct sockaddr*>(&self), sizeof self);
}

// The started marks make this fit for an instance whose threads were started in part or not at
// all. The caller must hold neither the receive nor the engine lock: both threads need them to
// finish their pass, and the joins would wait forever.
void StopThreads(MFP_instance* aInstance) {
  if (aInstance->network.started) {
    aInstance->network.stop.store(true);
    WakeNetworkThread(aInstance);
    pthread_join(aInstance->network.thread, nullptr);
    aInstance->network.started = false;
  }
  if (aInstance->maintenance.started) {
    pthread_mutex_lock(&aInstance->maintenance.sleepLock);
    aInstance->maintenance.stop = true;
    pthread_cond_signal(&aInstance->maintenance.wake);
    pthread_mutex_unlock(&aInstance->maintenance.sleepLock);
    pthread_join(aInstance->maintenance.thread, nullptr);
    aInstance->maintenance.started = false;
  }
}

// Frees what creation made, in reverse; every step copes with a part that
// was never made. Threads are stopped and the instance unlinked first.
void FreeInstance(MFP_instance* aInstance) {
  // Flows hold their sessions; timers hold attempts and sessions; the
  // sessions give back their own keys and certificates as they go, the
  // default key goes last.
  ovMFPFlow::FreeInstanceFlows(aInstance);
  ovMFPLightWeight::FreePorts(aInstance);
  MObj_release(reinterpret_cast<MObj>(aInstance->network.timers));
  MObj_release(reinterpret_cast<MObj>(aInstance->maintenance.timers));
  // Events that were not posted still own a reference to their session, which has to be given back
  // here.
  while (ovMFPPendingEvent* event = aInstance->eventsHead) {
    aInstance->eventsHead = event->next;
    MObj_release(&event->session->base);
    free(event);
  }
  // The id index does not retain its sessions, so it is emptied while they still exist.
  if (aInstance->sessionsById) MObjHTDict_removeAll(aInstance->sessionsById);
  MObj_release(reinterpret_cast<MObj>(aInstance->sessionsById));
  MObj_release(reinterpret_cast<MObj>(aInstance->sessionsByAddress));
  MObj_release(reinterpret_cast<MObj>(aInstance->sessionsByIdentity));
  MObj_release(reinterpret_cast<MObj>(aInstance->sessions));
  MObj_release(reinterpret_cast<MObj>(aInstance->anonymous));
  MObj_release(reinterpret_cast<MObj>(aInstance->notifications));
  if (aInstance->defaultKey) {
    MFP_disposeSessionKey_params dispose = {aInstance->defaultKey};
    CallCallback(aInstance, MFP_selector_disposeSessionKey, &dispose);
  }
  delete aInstance->ids;
  delete aInstance->tunnel;
  delete aInstance->helloLimiter;
  if (aInstance->socket >= 0) close(aInstance->socket);
  pthread_mutex_destroy(&aInstance->network.socketLock);
  pthread_mutex_destroy(&aInstance->network.receiveLock);
  pthread_mutex_destroy(&aInstance->maintenance.sleepLock);
  pthread_cond_destroy(&aInstance->maintenance.wake);
  pthread_mutex_destroy(&aInstance->pollWaitLock);
  pthread_mutex_destroy(&aInstance->statsLock);
  pthread_cond_destroy(&aInstance->statsChanged);
  pthread_cond_destroy(&aInstance->sessionsChanged);
  // The counterpart of the placement new in MFP_instance_create: the instance comes from calloc
  // and goes with free, so no destructor runs by itself.
  aInstance->network.stop.~atomic();
  free(aInstance);
}

// A datagram socket bound to any IPv4 address and the port (0: any); its
// descriptor and bound address, or -1.
int BindSocket(uint16_t aPort, struct sockaddr_in* aBound) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(aPort);
  // The bound address is read back because port 0 lets the system choose one. Asked for 0 and
  // given 50123, the instance must know 50123, both to wake its own thread and to report its
  // address.
  socklen_t length = sizeof *aBound;
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<struct sockaddr*>(aBound), &length) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int OpenSocket(MFP_instance* aInstance, uint16_t aPort) {
  aInstance->socket = BindSocket(aPort, &aInstance->localAddress);
  return aInstance->socket >= 0 ? 0 : -1;
}

// The first IPv4 address of an interface that is up, or false.
bool FirstInterfaceAddress(struct in_addr* aAddress) {
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (struct ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
    // An interface without an address has a null ifa_addr, so this is tested before the family is
    // read.
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !(entry->ifa_flags & IFF_UP)) continue;
    *aAddress = reinterpret_cast<struct sockaddr_in*>(entry->ifa_addr)->sin_addr;
    found = true;
  }
  freeifaddrs(list);
  return found;
}

}  // namespace

namespace {

// Seals and sends one plain body (header written here) for aSession's key
// and peer; clock thread, engine lock held. True when sent whole.
bool SendBody(MFP_instance* aInstance, MFPSESSION* aFor, MFP_session_key_h aKey, uint32_t aPeerId, uint16_t aFlags,
              size_t aChunkBytes, const struct sockaddr* aAddress, socklen_t aAddressLength) {
  // The chunks already lie in gPlain behind the room for the header. This fills in the header,
  // seals both into gDatagram and hands the result to the tunnel or the socket. With aFor null, as
  // for a hello to an unknown peer, the packet carries no role, echo or busy mark.
  uint32_t now = ovMFPProcess::Now();
  uint16_t echo = 0;
  uint16_t flags = aFlags;
  if (aFor) {
    flags |= aFor->role;
    pthread_mutex_lock(&aFor->lock);
    if (aFor->heardPeer) {
      uint32_t since = now - aFor->peerTimeStampArrival;
      // The network thread may note an arrival after the clock was read here. With now at 1000 and
      // the arrival at 1003, the difference wraps to 4294967293, which is -3 when signed, and
      // counts as 0.
      if (int32_t(since) < 0) since = 0;
      echo = ovMFPRoundTrip::Echo(aFor->peerTimeStamp, since);
      // An older stamp is still written as the echo but without the flag, so the peer can tell
      // that it should not be used.
      if (since < ovMFPPacket::kEchoValidMs) flags |= ovMFPPacket::kFlagEchoValid;
    }
    // Busy with other peers' bulk traffic.
    if (aInstance->peerBulkSessions > (aFor->peerBulk ? 1 : 0)) flags |= ovMFPPacket::kFlagBusy;
    pthread_mutex_unlock(&aFor->lock);
  }
  ovMFPPacket::WriteHeader(gPlain, flags, ovMFPRoundTrip::TimeStamp(now), echo);
  int sealed = ovMFPPacket::Seal(aInstance->callback, aInstance->context, aKey, aPeerId, gPlain,
                                 ovMFPPacket::kHeaderSize + aChunkBytes, sizeof gPlain, gDatagram, sizeof gDatagram);
  bool ok = false;
  if (sealed > 0 && aInstance->tunnel) {
    // The tunnel carries IPv4 destinations only; another family counts as a failed send.
    ok = aAddress->sa_family == AF_INET &&
         aInstance->tunnel->Send(*reinterpret_cast<const struct sockaddr_in*>(aAddress), gDatagram, size_t(sealed));
  } else if (sealed > 0) {
    // A full socket buffer makes this fail instead of blocking. Nothing is retried here; the
    // failure shows in the counters.
    ok = sendto(aInstance->socket, gDatagram, size_t(sealed), MSG_DONTWAIT, aAddress, aAddressLength) == sealed;
  }
  if (aFor) aFor->lastSend = now;
  Count(aInstance, ok ? &ovMFPReceiveStats::packetsSent : &ovMFPReceiveStats::sendFailures);
  return ok;
}

// The anonymous session: one chunk with a destination record per packet.
int ServeAnonymous(MFP_instance* aInstance) {
  MFPSESSION* anonymous = aInstance->anonymous;
  int sent = 0;
  while (anonymous->controlHead) {
    // Tested before a chunk is taken, so what cannot go now stays queued for the next call. The -1
    // replaces the count of packets already sent.
    if (!CanSend(aInstance)) return -1;
    ovMFPControlChunk* chunk = MFPSESSION_takeControl(anonymous);
    // A chunk without a destination, or too long for one packet, cannot be sent and is just freed
    // below.
    if (chunk->addressLength > 0 && chunk->length <= ovMFPPacket::kAnonymousCapacity) {
      uint16_t flags = IsHandshake(chunk->bytes[0]) ? ovMFPPacket::kFlagHandshake : 0;
      memcpy(gPlain + ovMFPPacket::kHeaderSize, chunk->bytes, chunk->length);
      // Byte 0 of a chunk is its type and byte 1 its flags. A packet of this session carries a
      // single chunk, which is therefore also the last.
      gPlain[ovMFPPacket::kHeaderSize + 1] |= ovMFPChunks::kLastChunk;
      MFPSESSION* record = chunk->record;
      // The initiator opens responder keying with the default key: it can
      // make the session key only from what the chunk carries (its key
      // part is wrapped for the initiator's public key, so nothing secret
      // rides under the default key).
      MFP_session_key_h key =
          record && chunk->bytes[0] != ovMFPChunks::kResponderKeying ? record->key : aInstance->defaultKey;
      if (SendBody(aInstance, record, key, record ? record->peerId : 0,
                   flags, chunk->length, reinterpret_cast<const struct sockaddr*>(&chunk->address),
                   chunk->addressLength)) {
        ++sent;
      }
    }
    // Freed even when sending failed: an initiator hello, for one, is repeated by the timer of its
    // attempt and not from this queue.
    MFPSESSION_freeControl(chunk);
  }
  return sent;
}

// Closing sessions still send, so that their close chunks can leave. The address is part of the
// test because ServeSession uses it without looking again.
bool Sends(const MFPSESSION* aSession) {
  switch (aSession->state) {
    case MFP_session_keying:
    case MFP_session_up:
    case MFP_session_closing:
    case MFP_session_closed_by_peer:
      return aSession->peerAddress != nullptr;
    default:
      return false;
  }
}

// The offset of the last chunk in a packet's chunk bytes.
size_t LastChunkOffset(const uint8_t* aChunks, size_t aLength) {
  // Walks the chunks by their lengths and remembers where each began. With payloads of 10 and 20
  // bytes the second chunk begins at the chunk header's size plus 10, which is the result; a
  // single chunk gives 0.
  size_t at = 0;
  size_t last = 0;
  ovMFPChunks::Chunk chunk;
  while (ovMFPChunks::ReadChunk(aChunks + at, aLength - at, &chunk)) {
    last = at;
    at += ovMFPChunks::kHeaderSize + chunk.length;
  }
  return last;
}

// A regular session's packets: control chunks, the acknowledgement it
// owes and data of its flows, each packet up to the capacity.
int ServeSession(MFP_instance* aInstance, MFPSESSION* aSession) {
  int sent = 0;
  if (!Sends(aSession)) {
    // Nothing of a failed or closed session leaves any more.
    if (aSession->state == MFP_session_failed || aSession->state == MFP_session_closed) {
      while (ovMFPControlChunk* chunk = MFPSESSION_takeControl(aSession)) MFPSESSION_freeControl(chunk);
    }
    // In the other states the queue is kept, so its chunks leave once the session may send.
    return 0;
  }
  uint32_t now = ovMFPProcess::Now();
  ovMFPSessionFlows* flows = aSession->flows;
  bool up = aSession->state == MFP_session_up;
  if (up) ovMFPReliability::Tick(aSession, now);
  std::vector<MFPFLOW*> order;
  if (up) {
    for (auto& entry : flows->byPair) order.push_back(entry.second);
    // Starts from another flow each time, so that the first in the map does not take all the room.
    // The remainder is needed because flows may have ended since the offset was stored: an offset
    // of 5 with 3 flows starts at index 2. Without flows it would divide by zero, hence the test.
    if (!order.empty()) std::rotate(order.begin(), order.begin() + long(flows->rotate % order.size()), order.end());
  }
  uint8_t* chunks = gPlain + ovMFPPacket::kHeaderSize;
  for (;;) {
    // A socket that cannot take more ends the serving of the whole instance. Whatever has not been
    // taken from the queues yet waits for the next call.
    if (!CanSend(aInstance)) return -1;
    size_t used = 0;
    bool ping = false;
    // Chunks go in whole and in queue order. The first that does not fit ends the loop, even if a
    // shorter one behind it would still have room.
    while (aSession->controlHead && used + aSession->controlHead->length <= ovMFPPacket::kSessionCapacity) {
      ovMFPControlChunk* chunk = MFPSESSION_takeControl(aSession);
      memcpy(chunks + used, chunk->bytes, chunk->length);
      used += chunk->length;
      if (chunk->bytes[0] == ovMFPChunks::kPing) ping = true;
      MFPSESSION_freeControl(chunk);
    }
    if (used == 0 && aSession->controlHead) {
      // A chunk larger than a packet can never leave.
      MFPSESSION_freeControl(MFPSESSION_takeControl(aSession));
      continue;
    }
    bool data = false;
    if (up) {
      // Written ahead of the data, so a busy flow cannot crowd out the acknowledgement that is
      // owed.
      used += ovMFPReliability::WriteAck(aSession, chunks + used, ovMFPPacket::kSessionCapacity - used);
      bool full = ovMFPReliability::WindowFull(aSession);
      for (size_t i = 0; i < order.size(); ++i) {
        // Each flow has one turn per packet, in whatever room the chunks before it have left.
        size_t written = ovMFPReliability::WriteData(aSession, order[i], chunks + used,
                                                     ovMFPPacket::kSessionCapacity - used, full, now);
        if (written) {
          used += written;
          data = true;
          flows->rotate = (flows->rotate + i + 1) % order.size();
        }
      }
      // An acknowledgement made due by what was just written rides along.
      used += ovMFPReliability::WriteAck(aSession, chunks + used, ovMFPPacket::kSessionCapacity - used);
    }
    if (used == 0) break;
    // The mark can be set only now, because any of the writers above may have added nothing.
    chunks[LastChunkOffset(chunks, used) + 1] |= ovMFPChunks::kLastChunk;
    if (SendBody(aInstance, aSession, aSession->key, aSession->peerId, 0, used,
                 MObjSockaddr_address(aSession->peerAddress), MObjSockaddr_length(aSession->peerAddress))) {
      ++sent;
      // Packets with nothing but acknowledgements or other control chunks are not reported to the
      // reliability code.
      if ((data || ping) && up) ovMFPReliability::Sent(aSession, now);
      // Set only when no wait is running, so a second ping does not move the start forward: the
      // wait is measured from the first.
      if (ping && !aSession->waiting) {
        aSession->waiting = true;
        aSession->waitStart = now;
      }
    }
    // After a packet with data the loop tries another, as the flows may hold more; it ends when a
    // pass writes nothing. Without data it goes on only for control chunks still queued or an
    // acknowledgement that is due.
    if (!data && !aSession->controlHead && !ovMFPReliability::AckDue(aSession)) break;
  }
  return sent;
}

}  // namespace

// Clock thread, engine lock held. The anonymous session goes first, so handshakes are not held up
// by the data of other sessions. The result is the number of packets sent, or -1 as soon as
// sending is not possible, even if some went out before.
int ovMFPInstance_serve(MFP_instance* aInstance) {
  int sent = ServeAnonymous(aInstance);
  if (sent < 0) return -1;
  for (int32_t h = MObjList_first(aInstance->sessions); h > 0; h = MObjList_next(aInstance->sessions, h)) {
    auto* session = reinterpret_cast<MFPSESSION*>(MObjList_at(aInstance->sessions, h));
    // Session 0 is in the list as well, but ServeAnonymous has already served it.
    if (session->id == 0) continue;
    int more = ServeSession(aInstance, session);
    if (more < 0) return -1;
    sent += more;
  }
  return sent;
}

// The list is detached under the engine lock and posted without it, oldest first, so observers may
// call operations that take the lock. Events queued meanwhile start a new list for the next call.
// Each event owns its memory and a reference to its session, and both are given back after
// posting.
void ovMFPInstance_postEvents(MFP_instance* aInstance) {
  pthread_mutex_lock(ovMFPProcess::EngineLock());
  ovMFPPendingEvent* events = aInstance->eventsHead;
  aInstance->eventsHead = aInstance->eventsTail = nullptr;
  pthread_mutex_unlock(ovMFPProcess::EngineLock());
  while (events) {
    ovMFPPendingEvent* event = events;
    events = event->next;
    MObjNotificationCenter_postName(aInstance->notifications, event->name, &event->session->base, nullptr, 0);
    MObj_release(&event->session->base);
    free(event);
  }
}

void ovMFPInstance_wakeNetworkThread(MFP_instance* aInstance) { WakeNetworkThread(aInstance); }

uint32_t ovMFPInstance_random32(MFP_instance* aInstance) {
  uint32_t value = 0;
  MFP_pseudoRandomBytes_params random = {&value, sizeof value};
  aInstance->callback(MFP_selector_pseudoRandomBytes, &random, aInstance->context);
  return value;
}

int MFP_instance_close_sessions(MFP_instance_h instance) {
  if (!instance) return -1;
  // CloseAll takes the locks itself. The signal afterwards lets the close chunks leave without
  // waiting for the next timer.
  ovMFPHandshake::CloseAll(instance);
  ovMFPProcess::SignalClock();
  return 0;
}

// Answers a hello that the caller got by other means, under the same limits and counters as one
// from the network. Up to 255 bytes of it are echoed in the answer; bad arguments do nothing and
// are not counted.
void MFP_hello_send(MFP_instance_h instance, int hello_version, int hello_length, const void* hello,
                    const struct sockaddr* address, socklen_t address_length) {
  if (!instance || !hello || hello_length < 0 || hello_length > 255 || !address) return;
  Count(instance, RespondToHello(instance, static_cast<const uint8_t*>(hello), size_t(hello_length), address,
                                 address_length));
}

// Makes the parts in a block that runs once: a break from any step leads to FreeInstance, and Stop
// then balances Start. The instance is linked and its threads are started only when all parts
// exist, as they use them at once. Null on failure.
MFP_instance_h MFP_instance_create(uint16_t port, MFP_crypto_callback_h callback, void* context) {
  if (!callback) return nullptr;
  MFP_init();
  if (ovMFPProcess::Start() != 0) return nullptr;
  auto* instance = static_cast<MFP_instance*>(calloc(1, sizeof(MFP_instance)));
  if (!instance) {
    ovMFPProcess::Stop();
    return nullptr;
  }
  // calloc gives zero bytes but constructs nothing, so the atomic is made in place. The zeros
  // serve the other members: they show FreeInstance which parts were not made.
  new (&instance->network.stop) std::atomic<bool>(false);
  // Zero is a valid descriptor, so "no socket" needs its own value before the first step that can
  // fail.
  instance->socket = -1;
  instance->callback = callback;
  instance->context = context;
  pthread_mutexattr_t recursive;
  pthread_mutexattr_init(&recursive);
  // Handlers run with the receive lock held, and interface operations take it too. Recursion lets
  // the same thread take it again instead of blocking on itself.
  pthread_mutexattr_settype(&recursive, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&instance->network.receiveLock, &recursive);
  pthread_mutexattr_destroy(&recursive);
  pthread_mutex_init(&instance->network.socketLock, nullptr);
  pthread_mutex_init(&instance->maintenance.sleepLock, nullptr);
  ovMFPProcess::InitCondition(&instance->maintenance.wake);
  pthread_mutex_init(&instance->statsLock, nullptr);
  ovMFPProcess::InitCondition(&instance->statsChanged);
  ovMFPProcess::InitCondition(&instance->sessionsChanged);
  pthread_mutex_init(&instance->pollWaitLock, nullptr);

  bool made = false;
  do {
    // The secret goes into every hello cookie. Creation fails without random bytes, since a
    // predictable secret would make the cookies predictable too.
    MFP_pseudoRandomBytes_params random = {instance->secret, sizeof instance->secret};
    if (CallCallback(instance, MFP_selector_pseudoRandomBytes, &random) != MFP_callback_noErr) break;
    instance->notifications = MObjNotificationCenter_new();
    if (!instance->notifications) break;
    instance->options[MFP_option_silence_timeout] = MFP_DEFAULT_SILENCE_TIMEOUT;
    instance->options[MFP_option_idle_timeout] = MFP_DEFAULT_IDLE_TIMEOUT;
    instance->options[MFP_option_flow_linger] = MFP_DEFAULT_FLOW_LINGER;
    instance->options[MFP_option_closing_timeout] = MFP_DEFAULT_CLOSING_TIMEOUT;
    instance->options[MFP_option_session_keepalive] = MFP_DEFAULT_SESSION_KEEPALIVE;
    instance->options[MFP_option_socket_keepalive] = MFP_DEFAULT_SOCKET_KEEPALIVE;
    if (OpenSocket(instance, port) != 0) break;
    MFP_defaultSessionKey_params key = {};
    // The key is checked along with the result: the parameters start zeroed, so a callback that
    // reports success but sets no key is caught.
    if (CallCallback(instance, MFP_selector_defaultSessionKey, &key) != MFP_callback_noErr || !key.outSessionKey) break;
    instance->defaultKey = key.outSessionKey;
    instance->flows = ovMFPFlow::NewInstanceFlows();
    instance->lightWeight = ovMFPLightWeight::NewPorts();
    if (!instance->flows || !instance->lightWeight) break;
    instance->ids = new (std::nothrow) ovMFPIdTable();
    if (!instance->ids || !instance->ids->IsValid()) break;
    instance->network.timers = MObjTimerList_new();
    instance->maintenance.timers = MObjTimerList_new();
    if (!instance->network.timers || !instance->maintenance.timers) break;
    // The timers keep a plain pointer to the instance and do not retain it. The instance must
    // therefore outlive both lists, which FreeInstance ensures by releasing them before it frees
    // the memory.
    if (!MObjTimer_start(instance->network.timers, kBulkRecountMs, kBulkRecountMs, RecountBulk, instance,
                         MOBJ_TIMER_CONTEXT_NOT_RETAINED) ||
        !MObjTimer_start(instance->maintenance.timers, kShortSleepMs, kShortSleepMs, ShortSleep, instance,
                         MOBJ_TIMER_CONTEXT_NOT_RETAINED) ||
        !MObjTimer_start(instance->maintenance.timers, kHousekeepingMs, kHousekeepingMs, Housekeeping, instance,
                         MOBJ_TIMER_CONTEXT_NOT_RETAINED) ||
        !MObjTimer_start(instance->maintenance.timers, kKeepAliveMs, kKeepAliveMs, KeepAlives, instance,
                         MOBJ_TIMER_CONTEXT_NOT_RETAINED)) {
      break;
    }
    instance->sessions = MObjList_new(4, 0);
    // This index does not keep its sessions alive, so a session has to leave it before it is
    // freed; ovMFPHandshake::Destroy takes care of that.
    instance->sessionsById = MObjHTDict_newStandard(MOBJ_HTDICT_VALUES_NOT_RETAINED);
    instance->sessionsByAddress = MObjHTDict_newStandard(0);
    instance->sessionsByIdentity = MObjHTDict_newStandard(0);
    if (!instance->sessions || !instance->sessionsById || !instance->sessionsByAddress ||
        !instance->sessionsByIdentity) {
      break;
    }
    // Session 0 is opened and sealed with the default key, so a peer that has no session yet can
    // reach the instance.
    instance->anonymous = MFPSESSION_new(instance, 0, instance->defaultKey);
    if (!instance->anonymous) break;
    instance->helloLimiter = new (std::nothrow) ovMFPHelloLimiter();
    if (!instance->helloLimiter) break;
    MObjInteger* id = MObjInteger_new(0);
    // Appending gives a positive handle and setting gives 0 on success; creation goes on only when
    // both worked, since received datagrams are found through the index.
    bool indexed = id && MObjList_append(instance->sessions, &instance->anonymous->base) > 0 &&
                   MObjHTDict_set(instance->sessionsById, &id->number.base, &instance->anonymous->base) == 0;
    MObj_release(reinterpret_cast<MObj>(id));
    if (!indexed) break;
    made = true;
  } while (false);

  if (made) {
    pthread_mutex_lock(ovMFPProcess::EngineLock());
    ovMFPProcess::Link(instance);
    pthread_mutex_unlock(ovMFPProcess::EngineLock());
    instance->network.started = pthread_create(&instance->network.thread, nullptr, NetworkThread, instance) == 0;
    // Tried only once the network thread runs. If this thread cannot be started, StopThreads ends
    // the other one before the instance is unlinked and freed.
    instance->maintenance.started =
        instance->network.started &&
        pthread_create(&instance->maintenance.thread, nullptr, MaintenanceThread, instance) == 0;
    if (instance->maintenance.started) {
      pthread_setname_np(instance->network.thread, "mfp.network");
      pthread_setname_np(instance->maintenance.thread, "mfp.maintenance");
      return instance;
    }
    StopThreads(instance);
    pthread_mutex_lock(ovMFPProcess::EngineLock());
    ovMFPProcess::Unlink(instance);
    pthread_mutex_unlock(ovMFPProcess::EngineLock());
  }
  FreeInstance(instance);
  ovMFPProcess::Stop();
  return nullptr;
}

// Must not be called on one of the instance's own threads, for instance from a callback there,
// because StopThreads joins them. Unlinking under the engine lock makes sure the clock thread is
// no longer serving the instance when it is freed. Peers are not told: a caller that wants this
// closes the sessions first and gives the close chunks time to leave.
int MFP_instance_destroy(MFP_instance_h instance) {
  if (!instance) return -1;
  StopThreads(instance);
  pthread_mutex_lock(ovMFPProcess::EngineLock());
  ovMFPProcess::Unlink(instance);
  pthread_mutex_unlock(ovMFPProcess::EngineLock());
  FreeInstance(instance);
  ovMFPProcess::Stop();
  return 0;
}

int MFP_instance_rebind(MFP_instance_h instance, uint16_t port) {
  if (!instance) return -1;
  struct sockaddr_in bound;
  // The new socket is bound before the old one is touched, so a failure leaves the instance
  // working as before. Asking for the port that the instance already uses fails, because the old
  // socket still holds it.
  int fd = BindSocket(port, &bound);
  if (fd < 0) return -1;
  pthread_mutex_lock(ovMFPProcess::RebindLock());
  // The network thread lets the socket lock go after its pass; the rebind
  // lock then holds it until the new socket is in.
  WakeNetworkThread(instance);
  pthread_mutex_lock(&instance->network.socketLock);
  // The network thread is kept out by the socket lock and the clock thread by the engine lock, so
  // neither sees the new socket with the old address.
  pthread_mutex_lock(ovMFPProcess::EngineLock());
  int old = instance->socket;
  instance->socket = fd;
  instance->localAddress = bound;
  pthread_mutex_unlock(ovMFPProcess::EngineLock());
  pthread_mutex_unlock(&instance->network.socketLock);
  pthread_mutex_unlock(ovMFPProcess::RebindLock());
  // Closed only after the swap. Earlier, a thread could still be using the descriptor, or the
  // system could have given its number to another file.
  close(old);
  return 0;
}

int MFP_instance_use_tunnel(MFP_instance_h instance, const struct sockaddr_storage* servers, int count) {
  if (!instance || !servers || count <= 0) return -1;
  std::vector<struct sockaddr_storage> list;
  for (int i = 0; i < count; ++i) {
    // Entries of other families are passed over; the call fails only when none is left.
    if (servers[i].ss_family != AF_INET && servers[i].ss_family != AF_INET6) continue;
    struct sockaddr_storage copy = {};
    memcpy(&copy, &servers[i],
           servers[i].ss_family == AF_INET ? sizeof(struct sockaddr_in) : sizeof(struct sockaddr_in6));
    list.push_back(copy);
  }
  if (list.empty()) return -1;
  auto* tunnel = new (std::nothrow) ovMFPTunnel(std::move(list));
  if (!tunnel) return -1;
  pthread_mutex_lock(ovMFPProcess::RebindLock());
  WakeNetworkThread(instance);
  pthread_mutex_lock(&instance->network.socketLock);
  pthread_mutex_lock(ovMFPProcess::EngineLock());
  // The same order of locks as in MFP_instance_rebind, for the same two threads. An earlier tunnel
  // is replaced, and deleted only after the locks are released, when nobody can still be inside
  // it.
  ovMFPTunnel* old = instance->tunnel;
  instance->tunnel = tunnel;
  pthread_mutex_unlock(ovMFPProcess::EngineLock());
  pthread_mutex_unlock(&instance->network.socketLock);
  pthread_mutex_unlock(ovMFPProcess::RebindLock());
  delete old;
  return 0;
}

int MFP_instance_get_option(MFP_instance_h instance, int number, intptr_t* out_value) {
  if (!instance || !out_value) return -1;
  // The accepted numbers are 0 to 3, 8 and 9. Any other, 4 to 7 included, is refused before it can
  // index the options.
  bool known = (number >= 0 && number <= 3) || number == 8 || number == 9;
  if (!known) return -1;
  pthread_mutex_lock(ovMFPProcess::EngineLock());
  *out_value = instance->options[number];
  pthread_mutex_unlock(ovMFPProcess::EngineLock());
  return 0;
}

int MFP_instance_set_option(MFP_instance_h instance, int number, const intptr_t* in_value) {
  if (!instance || !in_value) return -1;
  // Has to accept the same numbers as MFP_instance_get_option, or a value could be set that cannot
  // be read back.
  bool known = (number >= 0 && number <= 3) || number == 8 || number == 9;
  if (!known) return -1;
  pthread_mutex_lock(ovMFPProcess::EngineLock());
  instance->options[number] = *in_value;
  pthread_mutex_unlock(ovMFPProcess::EngineLock());
  return 0;
}

int MFP_instance_local_address(MFP_instance_h instance, struct sockaddr* out_address, socklen_t* io_length) {
  if (!instance || !out_address || !io_length) return -1;
  // On entry the length is the room the caller offers, on success the size written. Too little
  // room fails without writing anything.
  if (*io_length < socklen_t(sizeof(struct sockaddr_in))) return -1;
  pthread_mutex_lock(ovMFPProcess::EngineLock());
  bool tunnelled = instance->tunnel != nullptr;
  pthread_mutex_unlock(ovMFPProcess::EngineLock());
  // In tunnel mode datagrams do not leave from this socket, so its address would tell the caller
  // nothing of use.
  if (tunnelled) return -1;
  pthread_mutex_lock(ovMFPProcess::EngineLock());
  bool bound = instance->socket >= 0;
  struct sockaddr_in result = instance->localAddress;
  pthread_mutex_unlock(ovMFPProcess::EngineLock());
  if (!bound) return -1;
  if (result.sin_addr.s_addr == htonl(INADDR_ANY)) {
    // The address the system would send from towards the well-known
    // public address; connecting a datagram socket sends nothing.
    bool routed = false;
    int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe >= 0) {
      struct sockaddr_in any = {};
      any.sin_family = AF_INET;
      struct sockaddr_in target = {};
      target.sin_family = AF_INET;
      target.sin_port = htons(53);
      target.sin_addr = ovMFPProcess::PublicAddress();
      struct sockaddr_in chosen = {};
      socklen_t length = sizeof chosen;
      routed = bind(probe, reinterpret_cast<struct sockaddr*>(&any), sizeof any) == 0 &&
               connect(probe, reinterpret_cast<struct sockaddr*>(&target), sizeof target) == 0 &&
               getsockname(probe, reinterpret_cast<struct sockaddr*>(&chosen), &length) == 0 &&
               chosen.sin_addr.s_addr != htonl(INADDR_ANY);
      // Only the address is taken from the probe. The port stays that of the instance's own
      // socket, since the probe was given a different one.
      if (routed) result.sin_addr = chosen.sin_addr;
      close(probe);
    }
    // Without a route, as on a network that has no way out, the address of an interface has to do;
    // without one of those the call fails.
    if (!routed && !FirstInterfaceAddress(&result.sin_addr)) return -1;
  }
  memcpy(out_address, &result, sizeof result);
  *io_length = sizeof result;
  return 0;
}

ovMFPReceiveStats ovMFPInstance_receiveStats(MFP_instance* aInstance) {
  // Copied under the lock, so the counters belong together: a datagram is in both the total and
  // its outcome, or in neither.
  pthread_mutex_lock(&aInstance->statsLock);
  ovMFPReceiveStats stats = aInstance->stats;
  pthread_mutex_unlock(&aInstance->statsLock);
  return stats;
}

namespace {
// Waits until the counter reaches aCount or aTimeoutMs have passed.
bool WaitStat(MFP_instance* aInstance, uint64_t ovMFPReceiveStats::*aCounter, uint64_t aCount, int aTimeoutMs) {
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pthread_mutex_lock(&aInstance->statsLock);
  int64_t left = int64_t(aTimeoutMs) * 1000;
  while (aInstance->stats.*aCounter < aCount && left > 0) {
    ovMFPProcess::TimedWait(&aInstance->statsChanged, &aInstance->statsLock, left);
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Worked out anew from the start after each wake, because every counter wakes this wait. With
    // a timeout of 100 ms and a wake after 30 ms for another counter, 70000 microseconds remain
    // instead of a fresh 100 ms.
    left = int64_t(aTimeoutMs) * 1000 - ((now.tv_sec - start.tv_sec) * 1000000 + (now.tv_nsec - start.tv_nsec) / 1000);
  }
  // Compared once more, so a count reached just as the time ran out still gives true. A timeout of
  // 0 only tests.
  bool reached = aInstance->stats.*aCounter >= aCount;
  pthread_mutex_unlock(&aInstance->statsLock);
  return reached;
}
}  // namespace

// The number is a total since creation, not an addition: to wait for two more, add 2 to the total
// read before. Datagrams from the tunnel, injected ones and wake-up bytes count as well.
bool ovMFPInstance_waitDatagrams(MFP_instance* aInstance, uint64_t aDatagrams, int aTimeoutMs) {
  return WaitStat(aInstance, &ovMFPReceiveStats::datagrams, aDatagrams, aTimeoutMs);
}

bool ovMFPInstance_waitMaintenance(MFP_instance* aInstance, uint64_t aPasses, int aTimeoutMs) {
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    pthread_mutex_lock(&aInstance->maintenance.sleepLock);
    pthread_cond_signal(&aInstance->maintenance.wake);
    pthread_mutex_unlock(&aInstance->maintenance.sleepLock);
    // A wake given while the thread was busy is lost; give it again.
    if (WaitStat(aInstance, &ovMFPReceiveStats::maintenancePasses, aPasses, 20)) return true;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Looked at after each wait of 20 ms, so the call may overrun by about that much: a timeout of
    // 50 ms gives up after roughly 60.
    if ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 > aTimeoutMs) return false;
  }
}

bool ovMFPInstance_waitPacketsSent(MFP_instance* aInstance, uint64_t aPackets, int aTimeoutMs) {
  return WaitStat(aInstance, &ovMFPReceiveStats::packetsSent, aPackets, aTimeoutMs);
}

// Handles a datagram as if it had just arrived, but on the caller's thread, and returns when it
// has been processed. The receive lock keeps the network thread off the shared buffer meanwhile. A
// datagram that is too long is cut, as recvfrom would do.
void ovMFPInstance_receive(MFP_instance* aInstance, const uint8_t* aDatagram, size_t aLength,
                          const struct sockaddr_in& aSource) {
  if (aLength > sizeof aInstance->network.buffer) aLength = sizeof aInstance->network.buffer;
  pthread_mutex_lock(&aInstance->network.receiveLock);
  // Skipped for length 0, so an empty datagram may come with a null pointer; it is then counted as
  // too short.
  if (aLength > 0) memcpy(aInstance->network.buffer, aDatagram, aLength);
  Account(aInstance, ProcessDatagram(aInstance, aLength, aSource));
  pthread_mutex_unlock(&aInstance->network.receiveLock);
  ovMFPFlow::ReopenDue(aInstance);
}
