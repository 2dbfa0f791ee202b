// Sessions between engine instances on 127.0.0.1 with the test callback:
// the four-message handshake, its timers on the monotonic clock seam
// (hellos, keying repeats, set-up time-out), repeated and replayed keying,
// both sides opening at once, closing, keep-alives and the move to a new
// peer address after a rebind. Timers only fire when the test moves the
// frozen clock; "settling" waits until the network thread has run its
// timers at the new time and the clock thread has sent what they queued.
#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ovMFPTestAddresses.h"
#include "ovMFPTestCallback.h"
#include "p2p/mfp/engine/ovMFPChunks.h"
#include "p2p/mfp/engine/ovMFPHandshake.h"
#include "p2p/mfp/engine/ovMFPInstance.h"
#include "p2p/mfp/engine/ovMFPPacket.h"
#include "p2p/mfp/engine/ovMFPProcess.h"
#include "p2p/mfp/engine/ovMFPSession.h"
#include "p2p/mfp/objects/MObjClock.h"
#include "p2p/mfp/objects/MObjList.h"
#include "p2p/mfp/objects/MObjNotificationCenter.h"
#include "p2p/mfp/objects/MObjSockaddr.h"

namespace {

using Bytes = std::vector<uint8_t>;
// An upper bound for waits, not a delay. Receive hands it to poll, which returns as soon as a
// datagram is there, so the large value costs real time only when something expected does not
// arrive.
constexpr int kWaitMs = 60000;

// Atomic because the test thread moves it while engine threads read it through FakeMilliseconds.
// It is not set back between tests, so a test takes its own starting value and works with
// differences.
std::atomic<uint32_t> gNow{1000000};
uint32_t FakeMilliseconds(void*) { return gNow.load(); }
// Runs apart from gNow: Advance leaves it alone. Cookie epochs and probe times are tested against
// it, everything on the monotonic clock against gNow.
std::atomic<int64_t> gWallSeconds{1700000000};
void FakeWallClock(void*, int64_t* aSeconds, int32_t* aMicroseconds) {
  *aSeconds = gWallSeconds.load();
  // The caller may pass null for the microseconds, but the seconds pointer is written
  // unconditionally.
  if (aMicroseconds) *aMicroseconds = 0;
}

// Counts the session events an instance posts.
struct Watcher {
  // Must stay the first member: the handlers cast the MObj they are given straight to a Watcher,
  // and Make casts the created object the same way.
  MObjBase base;
  // Both counters belong to the Peer that owns this watcher, so the watcher has to be taken off
  // the notification centre before that Peer goes away.
  std::atomic<int>* up;
  std::atomic<int>* fail;
};
// The sender and the arguments of the notification are ignored; only the number of calls matters.
// The counter is atomic since the test polls it while other threads may be posting.
void* Watcher_up(MObj self, const char*, va_list*) {
  ++*reinterpret_cast<Watcher*>(self)->up;
  return nullptr;
}
void* Watcher_fail(MObj self, const char*, va_list*) {
  ++*reinterpret_cast<Watcher*>(self)->fail;
  return nullptr;
}
// The selector strings are the link to Make, which registers the observer with exactly these
// names. The null entry ends the table.
const MObjMethodEntry kWatcherMethods[] = {
    {0, "notifySessionUp:", Watcher_up}, {0, "notifySessionUpFail:", Watcher_fail}, {0, nullptr, nullptr}};
// The instance size is that of Watcher and not of MObjBase, which makes room for the two counter
// pointers that Make fills in.
MOBJ_DEFINE_CLASS(WatcherType, "HandshakeWatcher", &MObjBaseType, sizeof(Watcher), MOBJ_TYPE_HEAP, nullptr,
                  kWatcherMethods);

const struct sockaddr* Raw(const struct sockaddr_in& aAddress) {
  return reinterpret_cast<const struct sockaddr*>(&aAddress);
}

// One engine instance with all it depends on. The fixture keeps each Peer on the heap because the
// watcher holds the addresses of up and fail, which must not change when the list of peers grows.
struct Peer {
  // The instance is created with this object's function and context, so it has to outlive the
  // instance. TearDown destroys the instance first and lets the callback go with the Peer.
  std::unique_ptr<ovMFPTestCallback> callback;
  MFP_instance_h instance = nullptr;
  Watcher* watcher = nullptr;
  std::atomic<int> up{0};
  std::atomic<int> fail{0};
};

// The payload is a copy, as the buffer that Receive opens a packet into is gone once Receive
// returns.
struct ChunkSeen {
  uint8_t type;
  uint8_t flags;
  Bytes payload;
};
struct PacketSeen {
  // Taken from the outer datagram by SessionIdOf, while flags come from the header inside the
  // opened body.
  uint32_t sessionId;
  uint16_t flags;
  std::vector<ChunkSeen> chunks;
};

// A UDP socket of the test that speaks the wire format itself.
class RawPeer {
 public:
  // Binding to port 0 lets the system pick a free port, and getsockname then reads back which one
  // it was. The callback is used again in the destructor, so it must be declared before the
  // RawPeer and outlive it.
  explicit RawPeer(ovMFPTestCallback* aCallback, const char* aAddress = "127.0.0.1") : mCallback(aCallback) {
    mSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in bind_to = ovMFPLoopback(0, aAddress);
    EXPECT_EQ(bind(mSocket, Raw(bind_to), sizeof bind_to), 0);
    socklen_t length = sizeof mAddress;
    getsockname(mSocket, reinterpret_cast<struct sockaddr*>(&mAddress), &length);
    // The default session key seals and opens everything this socket exchanges. The handle is
    // owned here and given back in the destructor.
    MFP_defaultSessionKey_params key = {};
    ovMFPTestCallback::Dispatch(MFP_selector_defaultSessionKey, &key, mCallback->Context());
    mKey = key.outSessionKey;
  }
  // The key has to be disposed of through the same callback. Settle builds a RawPeer on a peer's
  // own callback, and TearDown expects that callback to have no live keys left.
  ~RawPeer() {
    close(mSocket);
    MFP_disposeSessionKey_params dispose = {mKey};
    ovMFPTestCallback::Dispatch(MFP_selector_disposeSessionKey, &dispose, mCallback->Context());
  }
  const struct sockaddr_in& Address() const { return mAddress; }

  // Wraps a single encoded chunk in a packet and seals it. aChunk must hold at least its type and
  // flags bytes, since the flags byte is changed in place below.
  void Send(uint16_t aPort, uint32_t aSessionId, uint16_t aFlags, const Bytes& aChunk) {
    Bytes body(ovMFPPacket::kHeaderSize);
    ovMFPPacket::WriteHeader(body.data(), aFlags, 0, 0);
    body.insert(body.end(), aChunk.begin(), aChunk.end());
    // A chunk starts with its type and then its flags, so this index is the flags byte of the
    // chunk just appended. Marking it last ends the receiver's walk before the padding.
    body[ovMFPPacket::kHeaderSize + 1] |= ovMFPChunks::kLastChunk;
    // The real length is noted before the body grows with zeros to the anonymous capacity. Seal
    // gets both values: what is content, and how much room the body has.
    size_t length = body.size();
    body.resize(ovMFPPacket::kHeaderSize + ovMFPPacket::kAnonymousCapacity);
    Bytes datagram(ovMFPPacket::kTagSize + ovMFPPacket::kMaxCipher);
    int sealed = ovMFPPacket::Seal(mCallback->Function(), mCallback->Context(), mKey, aSessionId, body.data(), length,
                                   body.size(), datagram.data(), datagram.size());
    ASSERT_GT(sealed, 0);
    struct sockaddr_in target = ovMFPLoopback(aPort);
    ASSERT_EQ(sendto(mSocket, datagram.data(), size_t(sealed), 0, Raw(target), sizeof target), sealed);
  }
  // One zero byte is no valid packet, yet it still counts in the instance's datagram statistics.
  // Settle uses it to make the network thread run without touching a session.
  void SendJunk(uint16_t aPort) {
    struct sockaddr_in target = ovMFPLoopback(aPort);
    uint8_t byte = 0;
    sendto(mSocket, &byte, 1, 0, Raw(target), sizeof target);
  }

  // The next packet (opened), waiting up to aTimeoutMs; false when none.
  bool Receive(PacketSeen* aPacket, int aTimeoutMs = kWaitMs) {
    // False covers more than a time-out: a failed or empty read and a datagram that does not open
    // to at least a packet header also give false.
    struct pollfd ready = {mSocket, POLLIN, 0};
    if (poll(&ready, 1, aTimeoutMs) != 1) return false;
    Bytes datagram(ovMFPPacket::kReceiveBuffer);
    // The socket was reported readable, and MSG_DONTWAIT makes sure the call cannot block past the
    // time-out even if nothing is there after all.
    ssize_t length = recv(mSocket, datagram.data(), datagram.size(), MSG_DONTWAIT);
    if (length <= 0) return false;
    // Drain reuses one PacketSeen for many calls, so chunks of the packet before must not linger.
    aPacket->chunks.clear();
    ovMFPPacket::SessionIdOf(datagram.data(), size_t(length), &aPacket->sessionId);
    Bytes body(ovMFPPacket::kReceiveBuffer);
    int bodyLength = ovMFPPacket::Open(mCallback->Function(), mCallback->Context(), mKey, datagram.data(),
                                       size_t(length), body.data(), body.size());
    if (bodyLength < int(ovMFPPacket::kHeaderSize)) return false;
    ovMFPPacket::Header header;
    ovMFPPacket::ReadHeader(body.data(), size_t(bodyLength), &header);
    aPacket->flags = header.flags;
    size_t at = ovMFPPacket::kHeaderSize;
    ovMFPChunks::Chunk chunk;
    // Each turn moves on by the chunk header plus its payload; with a 16-byte payload that is
    // kHeaderSize + 16. The walk ends when ReadChunk finds no whole chunk or at the chunk flagged
    // as last, so padding behind it is not taken for chunks.
    while (ovMFPChunks::ReadChunk(body.data() + at, size_t(bodyLength) - at, &chunk)) {
      aPacket->chunks.push_back({chunk.type, chunk.flags, Bytes(chunk.payload, chunk.payload + chunk.length)});
      at += ovMFPChunks::kHeaderSize + chunk.length;
      if (chunk.flags & ovMFPChunks::kLastChunk) break;
    }
    return true;
  }
  // Packets already here, without waiting.
  std::vector<PacketSeen> Drain() {
    std::vector<PacketSeen> packets;
    // One object serves all rounds and is copied into the list. The time-out of 0 turns poll into
    // a plain check, so the first call without a packet ends the loop.
    PacketSeen packet;
    while (Receive(&packet, 0)) packets.push_back(packet);
    return packets;
  }

 private:
  ovMFPTestCallback* mCallback;
  int mSocket = -1;
  struct sockaddr_in mAddress = {};
  MFP_session_key_h mKey = nullptr;
};

// Counts chunks and not packets: a packet carrying two chunks of the type adds 2. Each comparison
// adds 0 or 1.
int CountType(const std::vector<PacketSeen>& aPackets, uint8_t aType) {
  int count = 0;
  for (const PacketSeen& packet : aPackets) {
    for (const ChunkSeen& chunk : packet.chunks) count += chunk.type == aType;
  }
  return count;
}

// Builds the four-byte chunk header, with the length high byte first, and appends the payload.
// Type 0x70, flags 0x01 and 16 bytes of payload give 70 01 00 10 followed by the 16 bytes. The
// length field has two bytes, so a payload may be at most 65535 bytes long.
Bytes ChunkOf(uint8_t aType, uint8_t aFlags, const Bytes& aPayload) {
  Bytes chunk = {aType, aFlags, uint8_t(aPayload.size() >> 8), uint8_t(aPayload.size())};
  chunk.insert(chunk.end(), aPayload.begin(), aPayload.end());
  return chunk;
}

// A condition for WaitUntil: nothing that could be sent now is still queued. Sessions that cannot
// send in their present state or lack a peer address are passed over, because waiting for their
// queue could last until the time-out.
bool QueuesEmpty(MFP_instance* aInstance, void*) {
  // List handles are positive; the walk stops at the first one that is 0 or less.
  for (int32_t h = MObjList_first(aInstance->sessions); h > 0; h = MObjList_next(aInstance->sessions, h)) {
    auto* session = reinterpret_cast<MFPSESSION*>(MObjList_at(aInstance->sessions, h));
    bool sends = session->id == 0 || (session->peerAddress && session->state >= 2 && session->state != 4 &&
                                      session->state != 7);
    if (sends && session->controlHead) return false;
  }
  return true;
}

struct StateWanted {
  MFPSESSION* session;
  int state;
  int also;  // a second state that will do, or -1
};
bool InState(MFP_instance*, void* aContext) {
  auto* wanted = static_cast<StateWanted*>(aContext);
  return wanted->session->state == wanted->state || (wanted->also >= 0 && wanted->session->state == wanted->also);
}

// The regular sessions of an instance in a state (-1: any); engine lock
// held.
std::vector<MFPSESSION*> SessionsLocked(MFP_instance* aInstance, int aState) {
  // The pointers are not retained. They may be used while the lock is held; whoever needs a
  // session longer has to retain it first, as OnlySession does.
  std::vector<MFPSESSION*> found;
  for (int32_t h = MObjList_first(aInstance->sessions); h > 0; h = MObjList_next(aInstance->sessions, h)) {
    auto* session = reinterpret_cast<MFPSESSION*>(MObjList_at(aInstance->sessions, h));
    // The session with id 0 is left out here, whereas QueuesEmpty does look at it. Counts made
    // with this function therefore cover only sessions that were set up with a peer.
    if (session->id != 0 && (aState < 0 || session->state == aState)) found.push_back(session);
  }
  return found;
}
// Takes the engine lock itself, unlike SessionsLocked. The number is a snapshot, so tests call it
// after Settle or after a wait.
int CountSessions(MFP_instance* aInstance, int aState) {
  pthread_mutex_lock(ovMFPProcess::EngineLock());
  int count = int(SessionsLocked(aInstance, aState).size());
  pthread_mutex_unlock(ovMFPProcess::EngineLock());
  return count;
}

class MFPHandshake : public ::testing::Test {
 protected:
  // The clocks are in place before any instance exists, so no engine timer ever starts from real
  // time.
  void SetUp() override {
    MObj_setMillisecondsClock(FakeMilliseconds, nullptr);
    MObj_setWallClock(FakeWallClock, nullptr);
  }
  // The order counts: the observer is removed first, then the instance is destroyed, and only then
  // is the watcher released. One test also calls this between its rounds, so it must leave the
  // fixture ready for another SetUp.
  void TearDown() override {
    for (auto& peer : mPeers) {
      // No null check is needed, as Make adds a peer to the list only after its instance was
      // created.
      MObjNotificationCenter_removeObserver(peer->instance->notifications, &peer->watcher->base, nullptr, nullptr);
      MFP_instance_destroy(peer->instance);
      MObj_release(&peer->watcher->base);
      // Checked after the instance is gone: by then each key and certificate it obtained from the
      // callback must have been given back.
      EXPECT_EQ(peer->callback->LiveKeys(), 0);
      EXPECT_EQ(peer->callback->LiveCertificates(), 0);
    }
    mPeers.clear();
    // The real clocks return only after the last instance is destroyed, so no engine thread sees
    // time jump from the fake value to the real one.
    MObj_setMillisecondsClock(nullptr, nullptr);
    MObj_setWallClock(nullptr, nullptr);
  }

  // An instance whose certificate is aName and that trusts aTrusted.
  Peer* Make(const std::string& aName, std::initializer_list<const char*> aTrusted, uint32_t aSeed) {
    auto peer = std::make_unique<Peer>();
    peer->callback = std::make_unique<ovMFPTestCallback>(aName, aSeed);
    for (const char* trusted : aTrusted) peer->callback->Trust(trusted);
    // The port is given as 0 and looked up later with ovMFPPortOf, so peers and tests running side
    // by side do not compete for a fixed port.
    peer->instance = MFP_instance_create(0, peer->callback->Function(), peer->callback->Context());
    EXPECT_NE(peer->instance, nullptr);
    // The peer is dropped and null returned; callers check for it before using the result.
    if (!peer->instance) return nullptr;
    peer->watcher = reinterpret_cast<Watcher*>(MObj_create(&WatcherType, 0));
    // Both pointers are set before the observer is registered, since an event may come right after
    // that and the handlers use them unchecked.
    peer->watcher->up = &peer->up;
    peer->watcher->fail = &peer->fail;
    MObjNotificationCenter_addObserver(peer->instance->notifications, &peer->watcher->base, "notifySessionUp:",
                                       "sessionUp", nullptr, 0);
    MObjNotificationCenter_addObserver(peer->instance->notifications, &peer->watcher->base, "notifySessionUpFail:",
                                       "sessionUpFail", nullptr, 0);
    // The list owns the peer. The plain pointer returned stays good while the list grows, because
    // only the unique_ptr moves and not the Peer.
    mPeers.push_back(std::move(peer));
    return mPeers.back().get();
  }

  // The network thread of each instance has run its timers at the current
  // time and the clock thread has sent what they queued: two datagrams
  // handled one after the other means the first pass's timers have run.
  void Settle(std::initializer_list<Peer*> aPeers) {
    // Two rounds: what the first one sent has been handled too.
    for (int round = 0; round < 2; ++round) {
      for (Peer* peer : aPeers) {
        // A new socket for each peer and round, built on the peer's own callback so that it shares
        // the default key. It is closed and its key disposed of at the end of the loop body.
        RawPeer poker(peer->callback.get());
        // Read before anything is sent, so both junk datagrams are sure to fall after it. With 10
        // counted so far, the wait ends at 12 or more; other traffic in between can count as well,
        // which is one reason for the second round.
        uint64_t before = ovMFPInstance_receiveStats(peer->instance).datagrams;
        poker.SendJunk(ovMFPPortOf(peer->instance));
        poker.SendJunk(ovMFPPortOf(peer->instance));
        ASSERT_TRUE(ovMFPInstance_waitDatagrams(peer->instance, before + 2, kWaitMs));
        // A whole pass of the maintenance thread after the change.
        uint64_t passes = ovMFPInstance_receiveStats(peer->instance).maintenancePasses;
        // Two more passes, because one may have been half done when the count was read. Only the
        // second to end is sure to have begun after that moment.
        ASSERT_TRUE(ovMFPInstance_waitMaintenance(peer->instance, passes + 2, kWaitMs));
        // Comes last, since the timers run above are what fills the queues. A failed ASSERT in
        // this helper leaves only the helper: the calling test goes on with the failure recorded.
        ASSERT_TRUE(ovMFPHandshake::WaitUntil(peer->instance, QueuesEmpty, nullptr, kWaitMs));
      }
    }
  }
  // Only changes the number. Nothing is woken by it, so a test follows up with Settle or with a
  // wait for the expected state.
  void Advance(uint32_t aMs) { gNow += aMs; }

  bool WaitState(MFPSESSION* aSession, int aState, int aAlso = -1) {
    StateWanted wanted = {aSession, aState, aAlso};
    bool reached = ovMFPHandshake::WaitUntil(aSession->instance, InState, &wanted, kWaitMs);
    EXPECT_TRUE(reached) << "state " << aSession->state << " instead of " << aState << ", active "
                         << aSession->lastActivity << " now " << gNow.load();
    return reached;
  }

  // Opens a session from aFrom to aTo and waits for both ends; the
  // initiator's session (the test's reference and use).
  MFPSESSION* Connect(Peer* aFrom, Peer* aTo, const char* aIdentity) {
    // The new session comes with a use held by the caller, which the test gives up with EndUse. A
    // null identity has length 0 and names no particular peer.
    MFPSESSION* session = ovMFPHandshake::NewInitiator(
        aFrom->instance, reinterpret_cast<const uint8_t*>(aIdentity), aIdentity ? strlen(aIdentity) : 0);
    EXPECT_NE(session, nullptr);
    if (!session) return nullptr;
    struct sockaddr_in target = ovMFPLoopback(ovMFPPortOf(aTo->instance));
    // Attempt only starts the handshake and returns 0. The packets go back and forth on the
    // engine's threads while WaitState waits.
    EXPECT_EQ(ovMFPHandshake::Attempt(session, Raw(target), sizeof target, nullptr, nullptr, 0), 0);
    EXPECT_TRUE(WaitState(session, MFP_session_up));
    return session;
  }

  // Alice and bob, each trusting the other, with a session up at both
  // ends: the peers and the initiator's and responder's sessions (the
  // sessions null when either end did not come up).
  struct UpPair {
    // Tests unpack this struct by position into alice, bob, initiator and responder, so the order
    // of the members is part of its use.
    Peer* alice = nullptr;
    Peer* bob = nullptr;
    // Carries the use that NewInitiator gave; the test ends it with EndUse.
    MFPSESSION* initiator = nullptr;
    // A reference retained by OnlySession; the test drops it with MObj_release.
    MFPSESSION* responder = nullptr;
  };
  UpPair BringUp();

  std::vector<std::unique_ptr<Peer>> mPeers;
};

MFPSESSION* OnlySession(MFP_instance* aInstance, int aState);

// Returns early with whatever was filled in so far. The responder is set last and only when all
// before it worked, so a test that finds it non-null needs no check of the other three.
MFPHandshake::UpPair MFPHandshake::BringUp() {
  UpPair up;
  up.alice = Make("alice", {"bob"}, 1);
  up.bob = Make("bob", {"alice"}, 2);
  if (!up.alice || !up.bob) return up;
  up.initiator = Connect(up.alice, up.bob, "bob");
  if (!up.initiator) return up;
  // Connect follows the state of the initiator only, so the other end is waited for here. The
  // condition asks for exactly one session, which is also what OnlySession needs to return one.
  bool both = ovMFPHandshake::WaitUntil(
      up.bob->instance, [](MFP_instance* aInstance, void*) { return SessionsLocked(aInstance, 3).size() == 1; },
      nullptr, kWaitMs);
  EXPECT_TRUE(both) << "the responder's session did not come up";
  if (both) up.responder = OnlySession(up.bob->instance, MFP_session_up);
  return up;
}

// Null when no session or more than one is in the state, so a test cannot pick up the wrong one by
// chance.
MFPSESSION* OnlySession(MFP_instance* aInstance, int aState) {
  pthread_mutex_lock(ovMFPProcess::EngineLock());
  std::vector<MFPSESSION*> found = SessionsLocked(aInstance, aState);
  MFPSESSION* session = found.size() == 1 ? found[0] : nullptr;
  // Retained while the lock is still held; after unlocking, the engine could otherwise destroy the
  // session before the caller uses it. The caller owns this reference.
  if (session) MObj_retain(&session->base);
  pthread_mutex_unlock(ovMFPProcess::EngineLock());
  return session;
}

TEST_F(MFPHandshake, TwoInstancesComeUpWithMatchingKeysAndIds) {
  auto [alice, bob, initiator, responder] = BringUp();
  ASSERT_NE(responder, nullptr);

  // Each end chooses its own id and learns the other's during keying, so the two pairs must match
  // crosswise.
  EXPECT_EQ(initiator->peerId, responder->id);
  EXPECT_EQ(responder->peerId, initiator->id);
  EXPECT_NE(initiator->id, 0u);
  EXPECT_EQ(initiator->role, ovMFPPacket::kFlagInitiator);
  EXPECT_EQ(responder->role, ovMFPPacket::kFlagResponder);
  // Both ends hold the same complete key, made of both key parts.
  EXPECT_TRUE(ovMFPTestCallback::KeyComplete(initiator->key));
  // Equal material alone would also hold if both ends had stopped at the same half. The
  // completeness check before and the size check after rule that out.
  EXPECT_EQ(ovMFPTestCallback::KeyMaterial(initiator->key), ovMFPTestCallback::KeyMaterial(responder->key));
  EXPECT_EQ(ovMFPTestCallback::KeyMaterial(initiator->key).size(), 2 * ovMFPTestCallback::kKeyPartSize);
  // The identity is bytes with a length, so the string is built from both and does not rely on a
  // terminating zero.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(responder->identity), responder->identityLength), "alice");
  // The events are posted once the engine lock is let go.
  for (Peer* peer : {alice, bob}) {
    EXPECT_TRUE(ovMFPHandshake::WaitUntil(
        peer->instance, [](MFP_instance*, void* aUp) { return static_cast<std::atomic<int>*>(aUp)->load() == 1; },
        &peer->up, kWaitMs));
  }
  // Read after both up events were seen; a handshake that came up must not have reported a failure
  // on the way.
  EXPECT_EQ(alice->fail.load() + bob->fail.load(), 0);

  // The use and the reference are given up before TearDown destroys the instances.
  ovMFPHandshake::EndUse(initiator);
  MObj_release(&responder->base);
}

// Alice stays in the hello state when the answer is genuine but from the wrong peer, and when its
// nonce echo does not fit. As nothing visible changes, the test first proves that the answers were
// handled and only then looks at the state.
TEST_F(MFPHandshake, ResponderHelloOfAnotherPeerOrBadEchoIsIgnored) {
  Peer* alice = Make("alice", {"bob", "carol"}, 1);
  Peer* bob = Make("bob", {"alice"}, 2);
  Peer* mallory = Make("mallory", {"alice"}, 3);
  ASSERT_TRUE(alice && bob && mallory);
  struct Case {
    const char* name;
    Peer* responder;
    const char* identity;
  };
  // Bob is not the expected carol; mallory is not trusted.
  const Case cases[] = {{"identity differs", bob, "carol"}, {"not trusted", mallory, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MFPSESSION* session = ovMFPHandshake::NewInitiator(
        alice->instance, reinterpret_cast<const uint8_t*>(c.identity), c.identity ? strlen(c.identity) : 0);
    ASSERT_NE(session, nullptr);
    // Both counters are read before the attempt. Read afterwards, they might already include the
    // answer, and the waits for a higher value would then run into their time-out.
    uint64_t answered = ovMFPInstance_receiveStats(c.responder->instance).hellosAnswered;
    uint64_t seen = ovMFPInstance_receiveStats(alice->instance).complete;
    struct sockaddr_in target = ovMFPLoopback(ovMFPPortOf(c.responder->instance));
    ASSERT_EQ(ovMFPHandshake::Attempt(session, Raw(target), sizeof target, nullptr, nullptr, 0), 0);
    // The first wait shows that the responder did answer, the second that alice took in a complete
    // packet after that. Without them an unchanged state could simply mean that nothing had
    // arrived yet.
    ASSERT_TRUE(ovMFPHandshake::WaitUntil(
        c.responder->instance,
        [](MFP_instance* aInstance, void* aAnswered) {
          return ovMFPInstance_receiveStats(aInstance).hellosAnswered > *static_cast<uint64_t*>(aAnswered);
        },
        &answered, kWaitMs));
    // Alice has walked the answer and stays with her hellos.
    ASSERT_TRUE(ovMFPHandshake::WaitUntil(
        alice->instance,
        [](MFP_instance* aInstance, void* aSeen) {
          return ovMFPInstance_receiveStats(aInstance).complete > *static_cast<uint64_t*>(aSeen);
        },
        &seen, kWaitMs));
    Settle({alice});
    EXPECT_EQ(session->state, MFP_session_hello);
    // A refused certificate must not stay behind on the session, where a later step could take it
    // for the peer's.
    EXPECT_EQ(session->peerCert, nullptr);
    ovMFPHandshake::EndUse(session);
  }
  // An echo of 15 or 17 bytes, or of no session's nonce, moves nothing.
  MFPSESSION* session = ovMFPHandshake::NewInitiator(alice->instance, nullptr, 0);
  // No peer of the test answers at this address, so the session stays in the hello state and only
  // the forged answers could move it.
  struct sockaddr_in nowhere = ovMFPLoopback(9);
  ASSERT_EQ(ovMFPHandshake::Attempt(session, Raw(nowhere), sizeof nowhere, nullptr, nullptr, 0), 0);
  RawPeer forger(alice->callback.get());
  // The 16-byte nonce is cut to 15, then padded with a zero to 17, and at last kept at 16 with its
  // first byte changed. The first two test the length, the third the value.
  for (size_t echo : {15u, 17u, 16u}) {
    Bytes nonce(session->nonce, session->nonce + 16);
    nonce.resize(echo, 0);
    if (echo == 16) nonce[0] ^= 1;
    Bytes cookie(20, 7);
    // Alice trusts bob, so the certificate is acceptable and the echo is the only thing wrong with
    // the answer.
    std::string cert = "bob";
    // Nonce, cookie and certificate each follow a byte with their length. With a 16-byte echo the
    // payload has 1 + 16 + 1 + 20 + 1 + 1 + 3 = 43 bytes, with the other two 42 and 44.
    Bytes payload;
    payload.push_back(uint8_t(nonce.size()));
    payload.insert(payload.end(), nonce.begin(), nonce.end());
    payload.push_back(uint8_t(cookie.size()));
    payload.insert(payload.end(), cookie.begin(), cookie.end());
    payload.push_back(0);
    payload.push_back(uint8_t(cert.size()));
    payload.insert(payload.end(), cert.begin(), cert.end());
    forger.Send(ovMFPPortOf(alice->instance), 0, ovMFPPacket::kFlagHandshake, ChunkOf(0xF0, 0x01, payload));
  }
  // Lets alice handle all three forged answers before the state is read.
  Settle({alice});
  EXPECT_EQ(session->state, MFP_session_hello);
  ovMFPHandshake::EndUse(session);
}

// A responder played by the test: answers hellos with a responder hello
// of a trusted certificate, and reads what the initiator sends next.
class MFPHandshakeTimers : public MFPHandshake {
 protected:
  // Takes the next packet from the socket, which has to be a hello with its nonce in the first
  // chunk. Failed checks leave only this helper, so the caller notices them by the session not
  // reaching the keying state.
  void AnswerHello(RawPeer& aResponder, ovMFPTestCallback& aCallback, Peer* aInitiator) {
    PacketSeen packet;
    ASSERT_TRUE(aResponder.Receive(&packet));
    ASSERT_EQ(CountType({packet}, 0x70), 1);
    // The initiator finds its session by this echo, so the nonce has to go back unchanged.
    Bytes nonce = packet.chunks[0].payload;
    // The initiator only carries the cookie back, so its content is free here: a hash of a fixed
    // text fills the 20 bytes.
    uint8_t cookie[20];
    MFP_hash_params hash = {"cookie", 6, cookie};
    ovMFPTestCallback::Dispatch(MFP_selector_hash, &hash, aCallback.Context());
    ovMFPChunks::ResponderHello hello = {{nonce.data(), nonce.size()}, {cookie, 20},
                                          {reinterpret_cast<const uint8_t*>("bob"), 3}};
    uint8_t chunk[256];
    size_t length = ovMFPChunks::EncodeResponderHello(chunk, sizeof chunk, hello);
    // Sent to session id 0, as the test has no id for the initiator's session at this point: that
    // id comes with the keying.
    aResponder.Send(ovMFPPortOf(aInitiator->instance), 0, ovMFPPacket::kFlagHandshake, Bytes(chunk, chunk + length));
  }
};

// Walks the clock to one millisecond before each expected repeat and then onto it. This pins each
// timer from both sides: not early, and not late.
TEST_F(MFPHandshakeTimers, HellosAtCounterTimesFifteenHundredAndSetupFailsAfter95Seconds) {
  Peer* alice = Make("alice", {"bob"}, 1);
  ASSERT_NE(alice, nullptr);
  // Declared before the socket that uses it, so it is destroyed after it.
  ovMFPTestCallback silentCallback("bob");
  RawPeer silent(&silentCallback);
  MFPSESSION* session = ovMFPHandshake::NewInitiator(alice->instance, nullptr, 0);
  ASSERT_NE(session, nullptr);
  // The clock stands still, so this is exactly the time at which the attempt starts its timers.
  uint32_t start = gNow.load();
  ASSERT_EQ(ovMFPHandshake::Attempt(session, Raw(silent.Address()), sizeof silent.Address(), nullptr, nullptr, 0),
            0);
  // The same address again is not a second attempt.
  EXPECT_EQ(ovMFPHandshake::Attempt(session, Raw(silent.Address()), sizeof silent.Address(), nullptr, nullptr, 0),
            -1);
  PacketSeen hello;
  // The first hello leaves at once, without the clock being moved.
  ASSERT_TRUE(silent.Receive(&hello));
  EXPECT_EQ(hello.sessionId, 0u);
  EXPECT_EQ(hello.flags & (ovMFPPacket::kFlagHandshake | ovMFPPacket::kFlagInitiator),
            ovMFPPacket::kFlagHandshake | ovMFPPacket::kFlagInitiator);
  ASSERT_EQ(hello.chunks.size(), 1u);
  EXPECT_EQ(hello.chunks[0].type, 0x70);
  EXPECT_EQ(hello.chunks[0].flags, 0x81);
  EXPECT_EQ(hello.chunks[0].payload, Bytes(session->nonce, session->nonce + 16));

  // Repeats 1500, 3000, 4500 ... ms apart.
  uint32_t at = 0;
  for (uint32_t counter = 1; counter <= 6; ++counter) {
    SCOPED_TRACE(counter);
    // The gaps add up: the repeats fall 1500, 4500, 9000, 15000, 22500 and 31500 ms after the
    // start.
    at += counter * 1500;
    // One millisecond short of the repeat nothing may be sent; at the exact time one hello must be
    // there and not two.
    gNow = start + at - 1;
    Settle({alice});
    EXPECT_EQ(CountType(silent.Drain(), 0x70), 0);
    gNow = start + at;
    Settle({alice});
    EXPECT_EQ(CountType(silent.Drain(), 0x70), 1);
  }
  // Jumps from 31500 ms to just before the limit. Hellos that leave on the way are not counted;
  // only the state and the missing failure event matter here.
  gNow = start + 95000 - 1;
  Settle({alice});
  EXPECT_EQ(session->state, MFP_session_hello);
  EXPECT_EQ(alice->fail.load(), 0);
  gNow = start + 95000;
  ASSERT_TRUE(WaitState(session, MFP_session_failed));
  ASSERT_TRUE(ovMFPHandshake::WaitUntil(
      alice->instance, [](MFP_instance*, void* aFail) { return static_cast<std::atomic<int>*>(aFail)->load() == 1; },
      &alice->fail, kWaitMs));
  // No hello leaves once the session has failed.
  Settle({alice});
  // Throws away the hellos sent around the jump, so that the count below sees only what left after
  // the failure.
  silent.Drain();
  gNow += 100000;
  Settle({alice});
  EXPECT_EQ(CountType(silent.Drain(), 0x70), 0);
  ovMFPHandshake::EndUse(session);
}

// The keying repeats follow the same growing gaps as the hellos, but end after five of them, long
// before the set-up limit of 95 seconds.
TEST_F(MFPHandshakeTimers, KeyingIsRepeatedFiveTimesThenTheSessionFails) {
  Peer* alice = Make("alice", {"bob"}, 1);
  ASSERT_NE(alice, nullptr);
  ovMFPTestCallback bobCallback("bob");
  RawPeer bob(&bobCallback);
  MFPSESSION* session = ovMFPHandshake::NewInitiator(alice->instance, nullptr, 0);
  ASSERT_NE(session, nullptr);
  ASSERT_EQ(ovMFPHandshake::Attempt(session, Raw(bob.Address()), sizeof bob.Address(), nullptr, nullptr, 0), 0);
  AnswerHello(bob, bobCallback, alice);
  ASSERT_TRUE(WaitState(session, MFP_session_keying));
  // The clock has not moved since the attempt, so this is also the time at which the first keying
  // left.
  uint32_t start = gNow.load();
  PacketSeen keying;
  ASSERT_TRUE(bob.Receive(&keying));
  ASSERT_EQ(CountType({keying}, 0x72), 1);
  ovMFPChunks::InitiatorKeying decoded;
  ASSERT_TRUE(ovMFPChunks::DecodeInitiatorKeying(keying.chunks[0].payload.data(), keying.chunks[0].payload.size(),
                                                 &decoded));
  EXPECT_EQ(decoded.sessionId, session->id);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(decoded.certificate.data), decoded.certificate.length),
            "alice");
  EXPECT_EQ(decoded.keyPart.length, ovMFPTestCallback::kKeyPartSize);

  uint32_t at = 0;
  for (uint32_t counter = 1; counter <= 5; ++counter) {
    SCOPED_TRACE(counter);
    // The five repeats fall 1500, 4500, 9000, 15000 and 22500 ms after the first keying.
    at += counter * 1500;
    gNow = start + at - 1;
    Settle({alice});
    EXPECT_EQ(CountType(bob.Drain(), 0x72), 0);
    gNow = start + at;
    Settle({alice});
    std::vector<PacketSeen> repeats = bob.Drain();
    ASSERT_EQ(CountType(repeats, 0x72), 1);
    // The same chunk each time.
    EXPECT_EQ(repeats[0].chunks[0].payload, keying.chunks[0].payload);
  }
  // 9 s after the last repeat the session fails; nothing more is sent.
  gNow = start + at + 9000 - 1;
  Settle({alice});
  EXPECT_EQ(session->state, MFP_session_keying);
  // at stands at 22500, so this is 31500 ms after the first keying. The wait of 9000 ms equals 6 *
  // 1500, the gap that a sixth repeat would have had.
  gNow = start + at + 9000;
  ASSERT_TRUE(WaitState(session, MFP_session_failed));
  Settle({alice});
  EXPECT_EQ(CountType(bob.Drain(), 0x72), 0);
  // The event is posted once the engine lock is let go.
  EXPECT_TRUE(ovMFPHandshake::WaitUntil(
      alice->instance, [](MFP_instance*, void* aFail) { return static_cast<std::atomic<int>*>(aFail)->load() >= 1; },
      &alice->fail, kWaitMs));
  // The wait above accepts one or more events; this check makes sure it was exactly one.
  EXPECT_EQ(alice->fail.load(), 1) << "up " << alice->up.load();
  ovMFPHandshake::EndUse(session);
}

// The test as initiator against an instance: its keying, repeated, and
// replayed from another address.
class MFPHandshakeResponder : public MFPHandshake {
 protected:
  // Hello and keying from aFrom; the responder keying chunk answered, or
  // empty.
  Bytes Keying(RawPeer& aFrom, Peer* aTo, ovMFPTestCallback& aCallback, Bytes* aKeyingChunk) {
    // aKeyingChunk works both ways. Given empty, a hello is exchanged and the keying built from
    // its cookie is stored there; given filled, those same bytes are sent again without a hello.
    // That is how callers repeat or replay a keying.
    uint16_t port = ovMFPPortOf(aTo->instance);
    if (aKeyingChunk->empty()) {
      Bytes nonce(16, 0x33);
      aFrom.Send(port, 0, ovMFPPacket::kFlagHandshake, ChunkOf(0x70, 0x01, nonce));
      PacketSeen hello;
      EXPECT_TRUE(aFrom.Receive(&hello));
      EXPECT_EQ(CountType({hello}, 0xF0), 1);
      // Without a chunk there is no cookie to build on. The empty result looks to the caller like
      // a keying that was not answered.
      if (hello.chunks.empty()) return {};
      ovMFPChunks::ResponderHello decoded;
      EXPECT_TRUE(ovMFPChunks::DecodeResponderHello(hello.chunks[0].payload.data(), hello.chunks[0].payload.size(),
                                                    &decoded));
      Bytes cookie(decoded.cookie.data, decoded.cookie.data + decoded.cookie.length);
      // A fixed key part, which the test of the answer's signature has to repeat byte for byte.
      Bytes keyPart(16, 0x44);
      std::string cert = "alice";
      ovMFPChunks::InitiatorKeying keying = {};
      // The initiator's own session id. The answer must be addressed to it, which the check on the
      // received packet relies on.
      keying.sessionId = 0x01020304;
      keying.cookie = {cookie.data(), cookie.size()};
      keying.certificate = {reinterpret_cast<const uint8_t*>(cert.data()), cert.size()};
      keying.keyPart = {keyPart.data(), keyPart.size()};
      // The signature covers the fields set so far, so the signed part is written before the
      // signature field is filled. Any change to those fields after this point would make the
      // signature invalid.
      uint8_t signedPart[512];
      size_t signedLength = ovMFPChunks::WriteInitiatorSignedPart(signedPart, sizeof signedPart, keying);
      uint8_t signature[64];
      // The last field goes in as the room in the buffer and comes back as the length of the
      // signature, which is what the keying then carries.
      MFP_signData_params sign = {signedPart, signedLength, signature, sizeof signature};
      EXPECT_EQ(ovMFPTestCallback::Dispatch(MFP_selector_signData, &sign, aCallback.Context()), 0);
      keying.signature = {signature, sign.ioSignatureLength};
      uint8_t chunk[1024];
      size_t length = ovMFPChunks::EncodeInitiatorKeying(chunk, sizeof chunk, keying);
      *aKeyingChunk = Bytes(chunk, chunk + length);
    }
    // Read before sending, so that the wait is sure to cover this datagram. Settle then gives an
    // answer the time to leave the queue before the socket is drained.
    uint64_t before = ovMFPInstance_receiveStats(aTo->instance).datagrams;
    aFrom.Send(port, 0, ovMFPPacket::kFlagHandshake, *aKeyingChunk);
    EXPECT_TRUE(ovMFPInstance_waitDatagrams(aTo->instance, before + 1, kWaitMs));
    Settle({aTo});
    for (const PacketSeen& packet : aFrom.Drain()) {
      for (const ChunkSeen& chunk : packet.chunks) {
        // Other chunks may arrive too; the first responder keying found is the result.
        if (chunk.type == 0xF2) {
          EXPECT_EQ(packet.sessionId, 0x01020304u);
          EXPECT_EQ(packet.flags & ovMFPPacket::kFlagResponder, ovMFPPacket::kFlagResponder);
          return chunk.payload;
        }
      }
    }
    // No answer was sent. As everything was settled first, this means refused or ignored and not
    // merely late.
    return {};
  }
};

TEST_F(MFPHandshakeResponder, RepeatedKeyingGetsTheSameAnswerAndAReplayElsewhereNothing) {
  Peer* bob = Make("bob", {"alice"}, 2);
  ASSERT_NE(bob, nullptr);
  ovMFPTestCallback aliceCallback("alice");
  RawPeer alice(&aliceCallback);
  Bytes keying;
  Bytes first = Keying(alice, bob, aliceCallback, &keying);
  ASSERT_FALSE(first.empty());
  // The test plays alice with a bare socket, so only bob has a session to count.
  EXPECT_EQ(CountSessions(bob->instance, MFP_session_up), 1);
  ovMFPChunks::ResponderKeying decoded;
  ASSERT_TRUE(ovMFPChunks::DecodeResponderKeying(first.data(), first.size(), &decoded));
  EXPECT_EQ(decoded.keyPart.length, ovMFPTestCallback::kKeyPartSize);
  // The signature covers the answer up to its key part and the initiator's
  // key part.
  MFP_certFromData_params cert = {"bob", 3, nullptr};
  ASSERT_EQ(ovMFPTestCallback::Dispatch(MFP_selector_certFromData, &cert, aliceCallback.Context()), 0);
  uint8_t signedPart[256];
  // Must equal the key part that Keying sends, because bob signed his answer over that value.
  Bytes ownPart(16, 0x44);
  size_t signedLength =
      ovMFPChunks::WriteResponderSignedPart(signedPart, sizeof signedPart, decoded, {ownPart.data(), ownPart.size()});
  MFP_verifyDataSignature_params verify = {signedPart,       signedLength, decoded.signature.data,
                                           decoded.signature.length, cert.outCert, 0};
  // The return value only says that the check could be carried out. Whether the signature is right
  // is in outValid, which starts at 0.
  ASSERT_EQ(ovMFPTestCallback::Dispatch(MFP_selector_verifyDataSignature, &verify, aliceCallback.Context()), 0);
  EXPECT_NE(verify.outValid, 0);
  // certFromData handed over a certificate that the test owns, so the test gives it back itself.
  MFP_disposeCert_params dispose = {cert.outCert};
  ovMFPTestCallback::Dispatch(MFP_selector_disposeCert, &dispose, aliceCallback.Context());

  // keying is filled now, so the very same chunk goes out again with no new hello.
  Bytes second = Keying(alice, bob, aliceCallback, &keying);
  EXPECT_EQ(second, first);
  // Counts sessions in any state, so a second one that was started and then failed would show as
  // well.
  EXPECT_EQ(CountSessions(bob->instance, -1), 1);
  // The repeated keying is answered again but does not announce the session a second time.
  EXPECT_EQ(bob->up.load(), 1);

  // The same keying from another host carries a cookie of another address.
  RawPeer replayer(&aliceCallback, "127.0.0.2");
  // An empty result here means that bob handled the datagram, had time to answer and sent nothing
  // to the new address.
  EXPECT_TRUE(Keying(replayer, bob, aliceCallback, &keying).empty());
  EXPECT_EQ(CountSessions(bob->instance, -1), 1);
}

TEST_F(MFPHandshakeResponder, CookieOfThePreviousEpochIsTakenOneOlderIsNot) {
  struct Case {
    // Seconds on the wall clock between the hello and the keying: the same epoch, the next one,
    // and the one after that.
    int64_t later;
    bool accepted;
  } cases[] = {{0, true}, {75, true}, {150, false}};
  // Rounds down to the start of an epoch of 75 seconds, so that the steps of 75 and 150 land
  // exactly one and two epochs later. From 1700000000 this gives 1699999950.
  int64_t base = (gWallSeconds.load() / 75) * 75;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.later);
    // Set back for each case before bob makes his cookie, as the case before may have moved it on.
    gWallSeconds = base;
    Peer* bob = Make("bob", {"alice"}, uint32_t(10 + c.later));
    ASSERT_NE(bob, nullptr);
    ovMFPTestCallback aliceCallback("alice");
    RawPeer alice(&aliceCallback);
    Bytes keying;
    // Hello now, keying after the wait.
    uint16_t port = ovMFPPortOf(bob->instance);
    alice.Send(port, 0, ovMFPPacket::kFlagHandshake, ChunkOf(0x70, 0x01, Bytes(16, 1)));
    PacketSeen hello;
    ASSERT_TRUE(alice.Receive(&hello));
    // Moved between hello and keying: the cookie was made at base and is judged at base + later.
    // The monotonic clock stands still, so no timer is involved.
    gWallSeconds = base + c.later;
    // Keying() starts with a new hello when given nothing; build it from
    // this hello's cookie instead.
    ovMFPChunks::ResponderHello decoded;
    ASSERT_TRUE(ovMFPChunks::DecodeResponderHello(hello.chunks[0].payload.data(), hello.chunks[0].payload.size(),
                                                  &decoded));
    Bytes keyPart(16, 0x44);
    ovMFPChunks::InitiatorKeying built = {};
    built.sessionId = 0x01020304;
    built.cookie = decoded.cookie;
    built.certificate = {reinterpret_cast<const uint8_t*>("alice"), 5};
    built.keyPart = {keyPart.data(), keyPart.size()};
    uint8_t signedPart[512];
    size_t signedLength = ovMFPChunks::WriteInitiatorSignedPart(signedPart, sizeof signedPart, built);
    uint8_t signature[64];
    MFP_signData_params sign = {signedPart, signedLength, signature, sizeof signature};
    ASSERT_EQ(ovMFPTestCallback::Dispatch(MFP_selector_signData, &sign, aliceCallback.Context()), 0);
    built.signature = {signature, sign.ioSignatureLength};
    uint8_t chunk[1024];
    size_t length = ovMFPChunks::EncodeInitiatorKeying(chunk, sizeof chunk, built);
    // Because this is not empty, Keying sends it as it is. With an empty chunk it would fetch a
    // new cookie at the later time, and the old one would not be tested.
    keying = Bytes(chunk, chunk + length);
    EXPECT_EQ(Keying(alice, bob, aliceCallback, &keying).empty(), !c.accepted);
    // A refused cookie must leave no session that is up, besides getting no answer.
    EXPECT_EQ(CountSessions(bob->instance, MFP_session_up), c.accepted ? 1 : 0);
  }
}

// True when the two instances agree on one session: each has exactly one that is up, and each
// names the other's id. It reads the sessions of both sides, so the caller holds the engine lock.
bool OneUpEach(MFP_instance* aInstance, void* aOther) {
  auto* other = static_cast<MFP_instance*>(aOther);
  std::vector<MFPSESSION*> mine = SessionsLocked(aInstance, MFP_session_up);
  std::vector<MFPSESSION*> theirs = SessionsLocked(other, MFP_session_up);
  if (mine.size() != 1 || theirs.size() != 1) return false;
  for (MFP_instance* side : {aInstance, other}) {
    for (MFPSESSION* session : SessionsLocked(side, -1)) {
      // A session still in the hello or keying state could come up later and make a second one.
      // Sessions that have failed or closed do not count against the result.
      if (session->state <= MFP_session_keying) return false;
    }
  }
  return mine[0]->peerId == theirs[0]->id && theirs[0]->peerId == mine[0]->id;
}

// Five rounds with new peers and other seeds, as the result must not depend on which values the
// two sides happened to draw.
TEST_F(MFPHandshake, BothOpeningAtOnceEndWithOneSession) {
  for (uint32_t round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    Peer* alice = Make("alice", {"bob"}, 100 + round);
    Peer* bob = Make("bob", {"alice"}, 200 + round);
    ASSERT_TRUE(alice && bob);
    MFPSESSION* fromAlice = ovMFPHandshake::NewInitiator(alice->instance, nullptr, 0);
    MFPSESSION* fromBob = ovMFPHandshake::NewInitiator(bob->instance, nullptr, 0);
    ASSERT_TRUE(fromAlice && fromBob);
    struct sockaddr_in toBob = ovMFPLoopback(ovMFPPortOf(bob->instance));
    struct sockaddr_in toAlice = ovMFPLoopback(ovMFPPortOf(alice->instance));
    // Both attempts start at the same frozen time, so neither side has a head start on the clock.
    ASSERT_EQ(ovMFPHandshake::Attempt(fromAlice, Raw(toBob), sizeof toBob, nullptr, nullptr, 0), 0);
    ASSERT_EQ(ovMFPHandshake::Attempt(fromBob, Raw(toAlice), sizeof toAlice, nullptr, nullptr, 0), 0);
    // Repeats move on with the clock until both ends agree.
    bool agreed = false;
    // Ends as soon as both agree. 200 steps of 500 ms allow up to 100000 ms of frozen time, which
    // covers several repeats of either side.
    for (int step = 0; step < 200 && !agreed; ++step) {
      Settle({alice, bob});
      // OneUpEach looks at two instances; a single hold of the lock shows both at the same moment.
      pthread_mutex_lock(ovMFPProcess::EngineLock());
      agreed = OneUpEach(alice->instance, bob->instance);
      pthread_mutex_unlock(ovMFPProcess::EngineLock());
      if (!agreed) Advance(500);
    }
    EXPECT_TRUE(agreed);
    ovMFPHandshake::EndUse(fromAlice);
    ovMFPHandshake::EndUse(fromBob);
    // Gives the next round fresh peers. SetUp has to follow because TearDown put the real clocks
    // back. The framework's own TearDown after the last round then finds no peers.
    TearDown();
    SetUp();
  }
}

TEST_F(MFPHandshake, CloseGoesThroughClosingAndClosedByPeerToClosed) {
  auto [alice, bob, initiator, responder] = BringUp();
  ASSERT_NE(responder, nullptr);

  // A null instance is refused with -1 and does not crash.
  EXPECT_EQ(MFP_instance_close_sessions(nullptr), -1);
  ASSERT_EQ(MFP_instance_close_sessions(alice->instance), 0);
  // Alice asks, bob answers: alice is closed, bob closed by peer.
  ASSERT_TRUE(WaitState(responder, MFP_session_closed_by_peer));
  ASSERT_TRUE(WaitState(initiator, MFP_session_closed));
  // Bob closes 19000 ms after the request (housekeeping every 5000 ms).
  Advance(15000);
  // 15000 ms is short of the 19000 ms, so bob must still be waiting. The next step brings the
  // total to 20000 ms, past the mark.
  Settle({bob});
  EXPECT_EQ(responder->state, MFP_session_closed_by_peer);
  Advance(5000);
  Settle({bob});
  // Any datagram looked up for the session counts as activity and moves
  // the mark (a slow machine sees late repeats of the close): it is closed
  // by the first housekeeping round 19000 ms after the last one.
  for (int round = 0; round < 8 && responder->state == MFP_session_closed_by_peer &&
                      gNow.load() < responder->lastActivity + 19000 + 5000;
       ++round) {
    // Runs only while bob is not closed yet. It is limited to 8 rounds and to the time at which
    // the housekeeping must have acted, so an engine that never closes the session still ends the
    // loop and fails below.
    Advance(5000);
    Settle({bob});
  }
  ASSERT_TRUE(WaitState(responder, MFP_session_closed));
  // Closed sessions nobody uses are destroyed.
  Advance(5000);
  ASSERT_TRUE(ovMFPHandshake::WaitUntil(
      bob->instance, [](MFP_instance* aInstance, void*) { return SessionsLocked(aInstance, -1).empty(); }, nullptr,
      kWaitMs));
  // Still readable although the engine is done with it, because the test holds its own reference.
  EXPECT_TRUE(responder->destroyed);
  // Alice's session stays while the test uses it.
  Settle({alice});
  // The use taken with NewInitiator keeps the session in the list even though it is closed. After
  // EndUse the next housekeeping removes it too.
  EXPECT_FALSE(initiator->destroyed);
  ovMFPHandshake::EndUse(initiator);
  Advance(5000);
  ASSERT_TRUE(ovMFPHandshake::WaitUntil(
      alice->instance, [](MFP_instance* aInstance, void*) { return SessionsLocked(aInstance, -1).empty(); }, nullptr,
      kWaitMs));
  MObj_release(&responder->base);
}

TEST_F(MFPHandshake, ClosingWithoutAnswerEndsAfterTheClosingTimeOut) {
  Peer* alice = Make("alice", {"bob"}, 1);
  Peer* bob = Make("bob", {"alice"}, 2);
  ASSERT_TRUE(alice && bob);
  // Options are passed by address as an intptr_t. It is set before the session is made, so that
  // the session starts with it.
  intptr_t closing = 30000;
  ASSERT_EQ(MFP_instance_set_option(alice->instance, MFP_option_closing_timeout, &closing), 0);
  MFPSESSION* initiator = Connect(alice, bob, "bob");
  ASSERT_NE(initiator, nullptr);
  // Bob goes away without a word.
  MObjNotificationCenter_removeObserver(bob->instance->notifications, &bob->watcher->base, nullptr, nullptr);
  // The same steps as in TearDown. The peer is then taken off the list, so that TearDown does not
  // repeat them on a destroyed instance; bob was made last, so pop_back takes him.
  MFP_instance_destroy(bob->instance);
  MObj_release(&bob->watcher->base);
  mPeers.pop_back();

  ASSERT_EQ(MFP_instance_close_sessions(alice->instance), 0);
  // No wait is needed: the close call has changed the state by the time it returns.
  EXPECT_EQ(initiator->state, MFP_session_closing);
  Advance(25000);
  // 25000 ms after the request is short of the 30000 ms set above. The next step makes it 35000
  // ms, which leaves room for the housekeeping interval.
  Settle({alice});
  EXPECT_EQ(initiator->state, MFP_session_closing);
  Advance(10000);
  ASSERT_TRUE(WaitState(initiator, MFP_session_closed));
  ovMFPHandshake::EndUse(initiator);
}

TEST_F(MFPHandshake, KeepAlivePingsOnlyWhenSet) {
  Peer* alice = Make("alice", {"bob"}, 1);
  Peer* bob = Make("bob", {"alice"}, 2);
  ASSERT_TRUE(alice && bob);
  // No idle time-out: the silence lasts.
  intptr_t off = 0;
  // Set at both ends, as either one could otherwise close the session during the long silence
  // below.
  ASSERT_EQ(MFP_instance_set_option(bob->instance, MFP_option_idle_timeout, &off), 0);
  ASSERT_EQ(MFP_instance_set_option(alice->instance, MFP_option_idle_timeout, &off), 0);
  MFPSESSION* initiator = Connect(alice, bob, "bob");
  ASSERT_NE(initiator, nullptr);
  // Anything left over from the handshake has to be counted before the number is read, or it would
  // look like a ping.
  Settle({alice, bob});
  // With both options off nothing is sent however long the silence.
  uint64_t heard = ovMFPInstance_receiveStats(bob->instance).complete;
  Advance(600000);
  Settle({alice, bob});
  EXPECT_EQ(ovMFPInstance_receiveStats(bob->instance).complete, heard);
  EXPECT_EQ(initiator->state, MFP_session_up);

  // A session keep-alive: alice pings, bob's reply ends the wait.
  pthread_mutex_lock(ovMFPProcess::EngineLock());
  // Changes this one session directly and not the instance's option. The lock is needed because
  // engine threads read it.
  initiator->options[MFP_option_session_keepalive] = 10000;
  pthread_mutex_unlock(ovMFPProcess::EngineLock());
  // 11000 ms in total, a little beyond the keep-alive of 10000 ms.
  Advance(10001 + 999);
  ASSERT_TRUE(ovMFPHandshake::WaitUntil(
      bob->instance,
      [](MFP_instance* aInstance, void* aHeard) {
        return ovMFPInstance_receiveStats(aInstance).complete > *static_cast<uint64_t*>(aHeard);
      },
      &heard, kWaitMs));
  Settle({alice, bob});
  // waiting is set while a ping has no reply; false shows that bob's answer came back and was
  // taken.
  EXPECT_FALSE(initiator->waiting);
  EXPECT_EQ(initiator->state, MFP_session_up);
  ovMFPHandshake::EndUse(initiator);
}

TEST_F(MFPHandshake, IdleSessionStartsClosing) {
  Peer* alice = Make("alice", {"bob"}, 1);
  Peer* bob = Make("bob", {"alice"}, 2);
  ASSERT_TRUE(alice && bob);
  MFPSESSION* initiator = Connect(alice, bob, "bob");
  ASSERT_NE(initiator, nullptr);
  MFPSESSION* responder = OnlySession(bob->instance, MFP_session_up);
  ASSERT_NE(responder, nullptr);
  // Bob's session has no users; alice's has the test.
  Advance(300000 - 4000);
  Settle({alice, bob});
  EXPECT_EQ(responder->state, MFP_session_up);
  Advance(5000);
  // Closing, or closed already: the peer's answer may end the close before
  // the wait looks (a slow machine, the thread sanitizer).
  ASSERT_TRUE(WaitState(responder, MFP_session_closing, MFP_session_closed));
  ASSERT_TRUE(WaitState(initiator, MFP_session_closed_by_peer));
  ovMFPHandshake::EndUse(initiator);
  MObj_release(&responder->base);
}

TEST_F(MFPHandshake, SilenceBeyondTheTimeOutStartsClosing) {
  Peer* alice = Make("alice", {"bob"}, 1);
  Peer* bob = Make("bob", {"alice"}, 2);
  ASSERT_TRUE(alice && bob);
  MFPSESSION* initiator = Connect(alice, bob, "bob");
  ASSERT_NE(initiator, nullptr);
  // Bob disappears without closing, so nothing will answer alice's pings. He is taken off the list
  // so that TearDown leaves him alone.
  MObjNotificationCenter_removeObserver(bob->instance->notifications, &bob->watcher->base, nullptr, nullptr);
  MFP_instance_destroy(bob->instance);
  MObj_release(&bob->watcher->base);
  mPeers.pop_back();
  pthread_mutex_lock(ovMFPProcess::EngineLock());
  // A short keep-alive makes alice ping soon. Without a ping under way there would be no missing
  // reply to notice.
  initiator->options[MFP_option_session_keepalive] = 1000;
  pthread_mutex_unlock(ovMFPProcess::EngineLock());
  Advance(2000);
  Settle({alice});
  // The ping was sent at 2000 ms and is still unanswered, which starts the wait that runs out
  // below.
  EXPECT_TRUE(initiator->waiting);
  // The time-out of 120000 ms plus one housekeeping interval of 5000 ms, as the check is made only
  // when housekeeping runs.
  Advance(120000 + 5000);
  ASSERT_TRUE(WaitState(initiator, MFP_session_closing));
  // The closing time-out is cut to 20000 ms.
  EXPECT_EQ(initiator->options[MFP_option_closing_timeout], 20000);
  ovMFPHandshake::EndUse(initiator);
}

// The session itself is the context, so no wrapper such as StateWanted is needed.
bool Moved(MFP_instance*, void* aSession) { return static_cast<MFPSESSION*>(aSession)->moves > 0; }

TEST_F(MFPHandshake, RebindMovesThePeersSessionAfterItsProbeIsAnswered) {
  auto [alice, bob, initiator, responder] = BringUp();
  ASSERT_NE(responder, nullptr);
  uint16_t oldPort = ovMFPPortOf(alice->instance);
  // Port 0 again asks for any free port. The check below makes sure it really changed, or the rest
  // would prove nothing.
  ASSERT_EQ(MFP_instance_rebind(alice->instance, 0), 0);
  uint16_t newPort = ovMFPPortOf(alice->instance);
  ASSERT_NE(newPort, oldPort);
  pthread_mutex_lock(ovMFPProcess::EngineLock());
  // Gives alice a reason to send from her new port. Bob learns of the new address only from a
  // packet that arrives from there.
  initiator->options[MFP_option_session_keepalive] = 1000;
  // The round-trip values have the session's own lock, taken inside the engine lock and let go
  // before it.
  pthread_mutex_lock(&responder->lock);
  responder->roundTrip.Sample(0, 0);  // so that the reset shows
  pthread_mutex_unlock(&responder->lock);
  pthread_mutex_unlock(ovMFPProcess::EngineLock());
  Advance(2000);
  // The move takes several packets: alice's ping from the new port, bob's probe to it and her
  // reply. The wait covers all of them.
  ASSERT_TRUE(ovMFPHandshake::WaitUntil(bob->instance, Moved, responder, kWaitMs));
  pthread_mutex_lock(ovMFPProcess::EngineLock());
  // The family is checked before the cast. With any other family the port counts as 0, which
  // cannot match.
  EXPECT_EQ(ntohs(MObjSockaddr_address(responder->peerAddress)->sa_family == AF_INET
                      ? reinterpret_cast<const struct sockaddr_in*>(MObjSockaddr_address(responder->peerAddress))
                            ->sin_port
                      : 0),
            newPort);
  // A new path has unknown timing, so the values measured on the old one are dropped and the
  // initial ones apply again.
  EXPECT_EQ(responder->roundTrip.Smoothed(), ovMFPRoundTrip::kInitialSmoothed);
  EXPECT_EQ(responder->roundTrip.RetransmitTimeout(), ovMFPRoundTrip::kInitialTimeout);
  pthread_mutex_unlock(ovMFPProcess::EngineLock());
  EXPECT_EQ(responder->moves, 1);
  ovMFPHandshake::EndUse(initiator);
  MObj_release(&responder->base);
}

TEST_F(MFPHandshake, ProbeAnswerOfSixtySecondsAgoMovesNothing) {
  auto [alice, bob, initiator, responder] = BringUp();
  ASSERT_NE(responder, nullptr);
  // A ping reply with a probe of the sender's own address, sent from
  // there on the responder's session: fresh moves, 60 s old does not.
  ovMFPTestCallback forgerCallback("x");
  // moves is the session's running total, so the case that must not move comes first and the
  // second expects 1.
  struct Case {
    int64_t age;
    int moves;
  } cases[] = {{60, 0}, {59, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.age);
    RawPeer elsewhere(&forgerCallback);
    struct sockaddr_in from = elsewhere.Address();
    // The time is the wall clock less the age, and the address is the raw sockaddr_in of the
    // sending socket, so address and sender match and the age alone decides.
    ovMFPChunks::Probe probe = {uint32_t(gWallSeconds.load() - c.age), uint32_t(sizeof from),
                                reinterpret_cast<const uint8_t*>(&from)};
    uint8_t chunk[64];
    size_t length = ovMFPChunks::EncodeProbe(chunk, sizeof chunk, 0x81, probe);
    uint64_t before = ovMFPInstance_receiveStats(bob->instance).datagrams;
    // Addressed to the responder's own id and flagged as coming from the initiator, which is the
    // direction bob expects on this session.
    elsewhere.Send(ovMFPPortOf(bob->instance), responder->id, ovMFPPacket::kFlagInitiator, Bytes(chunk, chunk + length));
    ASSERT_TRUE(ovMFPInstance_waitDatagrams(bob->instance, before + 1, kWaitMs));
    // Without this the case that moves nothing would pass merely because the reply had not been
    // handled yet.
    Settle({bob});
    EXPECT_EQ(responder->moves, c.moves);
  }
  ovMFPHandshake::EndUse(initiator);
  MObj_release(&responder->base);
}

}  // namespace
