// Flows, ports, light-weight ports and MFP_poll between two engine
// instances on 127.0.0.1 with the test callback: opening and accepting,
// reads (-1, -2, -3, truncation), closing, resets, the message size
// limit, LWM delivery local and over the network, the one-poller-per-event
// rule, and ordered transfers through a relay of the test that drops a
// share of the datagrams.
#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ovMFPTestAddresses.h"
#include "ovMFPTestCallback.h"
#include "ovMFPTransfer.h"
#include "p2p/mfp/engine/ovMFPFlow.h"
#include "p2p/mfp/engine/ovMFPHandshake.h"
#include "p2p/mfp/engine/ovMFPIdTable.h"
#include "p2p/mfp/engine/ovMFPInstance.h"
#include "p2p/mfp/engine/ovMFPLightWeight.h"
#include "p2p/mfp/engine/ovMFPProcess.h"
#include "p2p/mfp/engine/ovMFPSession.h"
#include "p2p/mfp/objects/MObjList.h"

namespace {

// Runs two engine instances in one process against each other and checks results, event bits and,
// in a few places, the engine's own lists and wait slots. In the fixture alice opens flows and bob
// owns the ports; a flow's request reaches bob's port after alice's first write, so tests write
// before they accept. Reads are mostly preceded by a poll, because delivery happens in the
// background. Tests that look at engine structures take the engine lock first. The lossy test puts
// a relay between the two, and the last test builds its own pairs of instances.
constexpr int kWaitMs = 60000;

// Waits for one event of one id.
int PollFor(MFP_instance_h aInstance, int aId, uint16_t aEvents, int aTimeoutMs = kWaitMs) {
  MFP_pollitem item = {aId, aEvents, 0};
  int rv = MFP_poll(aInstance, &item, 1, aTimeoutMs);
  // A positive count from MFP_poll is replaced by the event bits; 0 for a time-out and negative
  // errors pass through unchanged.
  return rv > 0 ? item.revents : rv;
}

// A datagram relay between an instance and its peer: what arrives on the
// near socket goes to the peer from the far socket and back, each datagram
// dropped with the given chance.
class Relay {
 public:
  Relay(uint16_t aPeerPort, int aDropPercent) : mPeer(ovMFPLoopback(aPeerPort)), mDropPercent(aDropPercent) {
    for (int* fd : {&mNear, &mFar}) {
      *fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      struct sockaddr_in any = ovMFPLoopback(0);
      bind(*fd, reinterpret_cast<struct sockaddr*>(&any), sizeof any);
      int size = 4 << 20;
      setsockopt(*fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    pipe(mStop);
    mThread = std::thread([this] { Run(); });
  }
  ~Relay() {
    char byte = 0;
    write(mStop[1], &byte, 1);
    mThread.join();
    close(mNear);
    close(mFar);
    close(mStop[0]);
    close(mStop[1]);
  }
  uint16_t NearPort() const {
    struct sockaddr_in address = {};
    socklen_t length = sizeof address;
    getsockname(mNear, reinterpret_cast<struct sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }
  uint64_t Dropped() const { return mDropped.load(); }
  // While held, what the peer sends back waits here; let go, it goes on
  // in the order it came.
  void HoldReplies(bool aHold) {
    std::lock_guard<std::mutex> lock(mHoldLock);
    mHolding = aHold;
    if (aHold) return;
    for (const std::vector<uint8_t>& datagram : mHeld) {
      sendto(mNear, datagram.data(), datagram.size(), 0, reinterpret_cast<struct sockaddr*>(&mClient),
             sizeof mClient);
    }
    mHeld.clear();
  }

 private:
  void Run() {
    std::mt19937 random(7);
    std::vector<uint8_t> buffer(9000);
    bool haveClient = false;
    for (;;) {
      struct pollfd fds[3] = {{mNear, POLLIN, 0}, {mFar, POLLIN, 0}, {mStop[0], POLLIN, 0}};
      if (poll(fds, 3, -1) <= 0) continue;
      if (fds[2].revents) return;
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        struct sockaddr_in from = {};
        socklen_t length = sizeof from;
        ssize_t got = recvfrom(fds[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                               reinterpret_cast<struct sockaddr*>(&from), &length);
        if (got <= 0) continue;
        std::lock_guard<std::mutex> lock(mHoldLock);
        if (i == 0) {
          mClient = from;
          haveClient = true;
        }
        if (int(random() % 100) < mDropPercent) {
          ++mDropped;
          continue;
        }
        if (i == 0) {
          sendto(mFar, buffer.data(), size_t(got), 0, reinterpret_cast<const struct sockaddr*>(&mPeer), sizeof mPeer);
        } else if (haveClient && mHolding) {
          mHeld.emplace_back(buffer.begin(), buffer.begin() + got);
        } else if (haveClient) {
          sendto(mNear, buffer.data(), size_t(got), 0, reinterpret_cast<struct sockaddr*>(&mClient), sizeof mClient);
        }
      }
    }
  }
  struct sockaddr_in mPeer;
  int mDropPercent;
  int mNear = -1;
  int mFar = -1;
  int mStop[2] = {-1, -1};
  std::atomic<uint64_t> mDropped{0};
  std::mutex mHoldLock;
  bool mHolding = false;
  struct sockaddr_in mClient = {};
  std::vector<std::vector<uint8_t>> mHeld;
  std::thread mThread;
};

// Gives each test a fresh pair of instances whose callbacks trust each other. Teardown destroys
// both instances first and then requires that no key or certificate is still live in either
// callback, so a leak in any test of the fixture shows up here.
class MFPFlows : public ::testing::Test {
 protected:
  void SetUp() override {
    mAliceCallback.Trust("bob");
    mBobCallback.Trust("alice");
    mAlice = MFP_instance_create(0, mAliceCallback.Function(), mAliceCallback.Context());
    mBob = MFP_instance_create(0, mBobCallback.Function(), mBobCallback.Context());
    ASSERT_TRUE(mAlice && mBob);
  }
  void TearDown() override {
    MFP_instance_destroy(mAlice);
    MFP_instance_destroy(mBob);
    EXPECT_EQ(mAliceCallback.LiveKeys(), 0);
    EXPECT_EQ(mBobCallback.LiveKeys(), 0);
    EXPECT_EQ(mAliceCallback.LiveCertificates(), 0);
    EXPECT_EQ(mBobCallback.LiveCertificates(), 0);
  }
  // A flow from alice to bob's port (through aViaPort when not 0).
  int Open(int aPort, uint16_t aViaPort = 0, int aFlags = 0, int aBuffers = 0) {
    // With aViaPort 0 the flow goes straight to bob's UDP port; otherwise it goes to that port,
    // such as the near port of a relay. The name stays "bob" either way, as the relay only
    // forwards.
    struct sockaddr_storage to = ovMFPStorage(ovMFPLoopback(aViaPort ? aViaPort : ovMFPPortOf(mBob)));
    return MFP_flow_open(mAlice, &to, 1, 0, "bob", 3, aPort, aBuffers, aBuffers, aFlags, 0);
  }
  // Bob's flow for the next request on the port.
  int Accept(int aPortId, int aBuffers = 0) {
    // The request arrives in the background, so the port is polled before the accept that does not
    // wait.
    if (!(PollFor(mBob, aPortId, MFP_POLLIN) & MFP_POLLIN)) return -1;
    return MFP_port_accept_nowait(mBob, aPortId, aBuffers, aBuffers, 0, 0);
  }
  std::string Read(MFP_instance_h aInstance, int aFlow, int aCapacity = 2048) {
    if (!(PollFor(aInstance, aFlow, MFP_POLLIN) & MFP_POLLIN)) return "<not readable>";
    std::string buffer(size_t(aCapacity), '\0');
    int got = MFP_flow_read(aInstance, aFlow, buffer.data(), aCapacity, nullptr);
    // A negative result turns into text such as "<-2>", so a test can compare data and end of flow
    // with the same string check.
    if (got < 0) return "<" + std::to_string(got) + ">";
    return buffer.substr(0, size_t(got));
  }

  ovMFPTestCallback mAliceCallback{"alice", 11};
  ovMFPTestCallback mBobCallback{"bob", 12};
  MFP_instance_h mAlice = nullptr;
  MFP_instance_h mBob = nullptr;
};

TEST_F(MFPFlows, PortNumbersAreCheckedAndPicked) {
  // 32768 and -1 are outside the range of port numbers; 0, used further down, asks the engine to
  // pick one.
  EXPECT_EQ(MFP_port_open(mBob, 32768), -1);
  EXPECT_EQ(MFP_port_open(mBob, -1), -1);
  int seven = MFP_port_open(mBob, 7);
  ASSERT_GE(seven, 0);
  EXPECT_EQ(MFP_port_open(mBob, 7), -1);
  EXPECT_EQ(MFP_id_port_number(mBob, seven, 0), 7);
  // The last argument selects the remote number, which a listening port does not have.
  EXPECT_EQ(MFP_id_port_number(mBob, seven, 1), -1);
  for (int i = 0; i < 20; ++i) {
    // The picked ports stay open, so later picks have to find numbers that are still free.
    int picked = MFP_port_open(mBob, 0);
    ASSERT_GE(picked, 0);
    int number = MFP_id_port_number(mBob, picked, 0);
    EXPECT_GE(number, 8192);
    EXPECT_LE(number, 32766);
  }
  // Nothing queued: the accept that never waits says so.
  EXPECT_EQ(MFP_port_accept_nowait(mBob, seven, 0, 0, 0, 0), -3);
  EXPECT_EQ(MFP_port_close(mBob, seven), 0);
  // The id died with the first close, so closing again and accepting on it both give -1.
  EXPECT_EQ(MFP_port_close(mBob, seven), -1);
  EXPECT_EQ(MFP_port_accept_nowait(mBob, seven, 0, 0, 0, 0), -1);
}

TEST_F(MFPFlows, MessagesBothWaysWithReadResultsAndTheSizeLimit) {
  int port = MFP_port_open(mBob, 7);
  int flow = Open(7);
  ASSERT_GE(flow, 0);
  EXPECT_EQ(MFP_id_port_number(mAlice, flow, 1), 7);
  // The first write waits for the session; the local number comes with it.
  ASSERT_EQ(MFP_flow_write(mAlice, flow, "hello", 5, nullptr, 0), 5);
  // 0x8000 is 32768, the first number MFP_port_open refuses, so a flow's own number cannot equal
  // that of an opened port.
  EXPECT_GE(MFP_id_port_number(mAlice, flow, 0), 0x8000);
  EXPECT_EQ(MFP_flow_session_state(mAlice, flow), MFP_session_up);
  int accepted = Accept(port);
  ASSERT_GE(accepted, 0);
  EXPECT_EQ(MFP_id_port_number(mBob, accepted, 0), 7);
  EXPECT_EQ(MFP_id_port_number(mBob, accepted, 1), MFP_id_port_number(mAlice, flow, 0));
  uint32_t sequence = 0;
  char buffer[2048];
  // The sequence number of this first message is the base for the check on "n" further down.
  ASSERT_EQ(MFP_flow_read(mBob, accepted, buffer, sizeof buffer, &sequence), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  // -3 says the queue is empty while the flow is still open, as opposed to -2 at its end.
  EXPECT_EQ(MFP_flow_read(mBob, accepted, buffer, sizeof buffer, nullptr), -3);

  std::string full(1024, 'x');
  EXPECT_EQ(MFP_flow_write(mBob, accepted, full.data(), 1024, nullptr, 0), 1024);
  // One byte over the limit is refused as a whole; alice then reads the full 1024 bytes sent
  // before it.
  EXPECT_EQ(MFP_flow_write(mBob, accepted, full.data(), 1025, nullptr, 0), -1);
  EXPECT_EQ(Read(mAlice, flow), full);
  // A small buffer takes the start; the rest of that message is lost.
  ASSERT_EQ(MFP_flow_write(mAlice, flow, "0123456789", 10, nullptr, 0), 10);
  ASSERT_EQ(MFP_flow_write(mAlice, flow, "next", 4, nullptr, 0), 4);
  EXPECT_EQ(Read(mBob, accepted, 4), "0123");
  EXPECT_EQ(Read(mBob, accepted), "next");
  uint32_t next = 0;
  ASSERT_EQ(MFP_flow_write(mAlice, flow, "n", 1, nullptr, 0), 1);
  ASSERT_TRUE(PollFor(mBob, accepted, MFP_POLLIN) & MFP_POLLIN);
  ASSERT_EQ(MFP_flow_read(mBob, accepted, buffer, sizeof buffer, &next), 1);
  // If "hello" had number s, the ten digits have s+1, "next" s+2 and "n" s+3. The digits count as
  // one message although their tail was cut off.
  EXPECT_EQ(next, sequence + 3);

  // The last message: the reader gets it, then -2 for ever.
  ASSERT_EQ(MFP_flow_write(mAlice, flow, "bye", 3, nullptr, 1), 3);
  EXPECT_EQ(Read(mBob, accepted), "bye");
  EXPECT_EQ(MFP_flow_read(mBob, accepted, buffer, sizeof buffer, nullptr), -2);
  EXPECT_EQ(MFP_flow_read(mBob, accepted, buffer, sizeof buffer, nullptr), -2);
  // The writer's id went with its last message.
  EXPECT_EQ(MFP_flow_read(mAlice, flow, buffer, sizeof buffer, nullptr), -1);
  // After the peer's last message bob can no longer write, but his id stays valid until he closes
  // it.
  EXPECT_EQ(MFP_flow_write(mBob, accepted, "late", 4, nullptr, 0), -1);
  EXPECT_EQ(MFP_flow_close(mBob, accepted), 0);
}

TEST_F(MFPFlows, ClosingAnAcceptedFlowBeforeWritingEndsThePeersFlow) {
  int port = MFP_port_open(mBob, 7);
  int flow = Open(7);
  ASSERT_EQ(MFP_flow_write(mAlice, flow, "open", 4, nullptr, 0), 4);
  int accepted = Accept(port);
  ASSERT_GE(accepted, 0);
  // Bob has neither read nor written on this flow, so the close itself has to tell alice that it
  // is over.
  EXPECT_EQ(MFP_flow_close(mBob, accepted), 0);
  // One empty message flagged first and last: alice's flow is at its end.
  EXPECT_EQ(Read(mAlice, flow), "<-2>");
  // The ended flow refuses writes, yet its id lives on until alice closes it; the second close
  // then gives -1.
  EXPECT_EQ(MFP_flow_write(mAlice, flow, "x", 1, nullptr, 0), -1);
  EXPECT_EQ(MFP_flow_close(mAlice, flow), 0);
  EXPECT_EQ(MFP_flow_close(mAlice, flow), -1);
}

TEST_F(MFPFlows, WritingTheLastMessageDropsUnreadInput) {
  int port = MFP_port_open(mBob, 7);
  int flow = Open(7);
  ASSERT_EQ(MFP_flow_write(mAlice, flow, "open", 4, nullptr, 0), 4);
  int accepted = Accept(port);
  ASSERT_GE(accepted, 0);
  ASSERT_EQ(MFP_flow_write(mAlice, flow, "unread", 6, nullptr, 0), 6);
  ASSERT_TRUE(PollFor(mBob, accepted, MFP_POLLIN) & MFP_POLLIN);
  // "open" was never read and "unread" may still be on its way, so the count can be 1 or 2.
  EXPECT_GE(MFP_flow_pending_messages(mBob, accepted), 1);
  // The last argument 1 ends bob's side and gives up his id together with what was queued on it.
  ASSERT_EQ(MFP_flow_write(mBob, accepted, "end", 3, nullptr, 1), 3);
  EXPECT_EQ(MFP_flow_pending_messages(mBob, accepted), -1);  // the id is gone
  EXPECT_EQ(Read(mAlice, flow), "end");
  // At the end of the flow even a read with no buffer and no capacity reports -2.
  EXPECT_EQ(MFP_flow_read(mAlice, flow, nullptr, 0, nullptr), -2);
}

TEST_F(MFPFlows, AFlowToAPortNobodyOpenedIsResetWithCodeOne) {
  int flow = Open(99);
  // The write succeeds because the session to bob comes up regardless of the port; the refusal
  // arrives later as an exception event.
  ASSERT_EQ(MFP_flow_write(mAlice, flow, "anyone?", 7, nullptr, 0), 7);
  ASSERT_TRUE(PollFor(mAlice, flow, MFP_POLLEXCEPTION) & MFP_POLLEXCEPTION);
  EXPECT_EQ(MFP_flow_read_error(mAlice, flow), MFP_reset_no_port);
  // Reading the reset code clears it, so a second call finds none.
  EXPECT_EQ(MFP_flow_read_error(mAlice, flow), -1);
  char buffer[16];
  // A reset flow reads as ended and refuses writes, and it still has to be closed.
  EXPECT_EQ(MFP_flow_read(mAlice, flow, buffer, sizeof buffer, nullptr), -2);
  EXPECT_EQ(MFP_flow_write(mAlice, flow, "x", 1, nullptr, 0), -1);
  EXPECT_EQ(MFP_flow_close(mAlice, flow), 0);
}

TEST_F(MFPFlows, SiblingsShareTheSessionAndOneRequestPerOpenerIsQueued) {
  int port = MFP_port_open(mBob, 7);
  int first = Open(7);
  ASSERT_EQ(MFP_flow_write(mAlice, first, "1", 1, nullptr, 0), 1);
  // No address or name is passed: the sibling takes its peer from the first flow.
  int sibling = MFP_flow_open_sibling(mAlice, first, 7, 0, 0, 0, 0);
  ASSERT_GE(sibling, 0);
  // The two flows share a session and a destination port, so their local numbers have to differ.
  EXPECT_NE(MFP_id_port_number(mAlice, sibling, 0), MFP_id_port_number(mAlice, first, 0));
  ASSERT_EQ(MFP_flow_write(mAlice, sibling, "2", 1, nullptr, 0), 1);
  int a = Accept(port);
  int b = Accept(port);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // The test does not rely on which request is accepted first, so either order of the two messages
  // passes.
  std::string got = Read(mBob, a) + Read(mBob, b);
  EXPECT_TRUE(got == "12" || got == "21") << got;
  // Both requests have been taken and no repeat of either is left in the queue.
  EXPECT_EQ(MFP_port_accept_nowait(mBob, port, 0, 0, 0, 0), -3);
  // One session carries both.
  pthread_mutex_lock(ovMFPProcess::EngineLock());
  EXPECT_EQ(MObjList_count(mAlice->sessions), 2);
  pthread_mutex_unlock(ovMFPProcess::EngineLock());
}

TEST_F(MFPFlows, LightWeightDatagramsLocallyAndOverTheNetwork) {
  // The last argument is the port's byte limit for datagrams from the network: 0 here refuses
  // them, 65536 on the next port lets them in.
  int quiet = MFP_lwm_port_open(mBob, 4000, 0);
  int open = MFP_lwm_port_open(mBob, 4001, 65536);
  int local = MFP_lwm_port_open(mBob, 0, 0);
  int sender = MFP_lwm_port_open(mAlice, 5000, 0);
  ASSERT_TRUE(quiet >= 0 && open >= 0 && local >= 0 && sender >= 0);
  EXPECT_EQ(MFP_lwm_port_open(mBob, 4000, 0), -1);
  // Picked light-weight numbers start at 0x8000, like the local numbers of flows.
  EXPECT_GE(MFP_id_port_number(mBob, local, 0), 0x8000);

  // Local delivery ignores the byte limit and has no size limit of its own.
  std::string big(2000, 'b');
  EXPECT_EQ(MFP_lwm_sendto(mBob, local, "ping", 4, nullptr, 0, 4000), 4);
  // No address means delivery within bob's instance, and destination port 0 then means the sending
  // port itself: the 2000 bytes are pending on local below.
  EXPECT_EQ(MFP_lwm_sendto(mBob, local, big.data(), 2000, nullptr, 0, 0), 2000);
  // Nobody has opened port 4999, which local delivery can report at once.
  EXPECT_EQ(MFP_lwm_sendto(mBob, local, "x", 1, nullptr, 0, 4999), -1);
  EXPECT_EQ(MFP_lwm_pending(mBob, quiet), 4);
  EXPECT_EQ(MFP_lwm_pending(mBob, local), 2000);
  char buffer[4096];
  struct sockaddr_in from = {};
  socklen_t fromLength = sizeof from;
  int sourcePort = 0;
  ASSERT_EQ(MFP_lwm_recvfrom(mBob, quiet, buffer, sizeof buffer, reinterpret_cast<struct sockaddr*>(&from),
                             &fromLength, &sourcePort),
            4);
  // A local datagram has no network source, so the address length becomes 0 while the source port
  // is still filled in.
  EXPECT_EQ(fromLength, 0u);
  EXPECT_EQ(sourcePort, MFP_id_port_number(mBob, local, 0));

  // Over the network: the port of limit 0 refuses, the other takes it.
  struct sockaddr_in bob = ovMFPLoopback(ovMFPPortOf(mBob));
  std::string over(1025, 'o');
  EXPECT_EQ(MFP_lwm_sendto(mAlice, sender, over.data(), 1025, reinterpret_cast<struct sockaddr*>(&bob), sizeof bob,
                           4001),
            -1);
  // The count is taken before sending. A refused datagram causes no event to poll for, so the test
  // waits until bob has received one more datagram and then checks that nothing was queued.
  uint64_t before = ovMFPInstance_receiveStats(mBob).datagrams;
  ASSERT_EQ(MFP_lwm_sendto(mAlice, sender, "net", 3, reinterpret_cast<struct sockaddr*>(&bob), sizeof bob, 4000), 3);
  ASSERT_TRUE(ovMFPInstance_waitDatagrams(mBob, before + 1, kWaitMs));
  EXPECT_EQ(MFP_lwm_pending(mBob, quiet), -1);
  ASSERT_EQ(MFP_lwm_sendto(mAlice, sender, "net", 3, reinterpret_cast<struct sockaddr*>(&bob), sizeof bob, 4001), 3);
  ASSERT_TRUE(PollFor(mBob, open, MFP_POLLIN) & MFP_POLLIN);
  // An address buffer too small for the source: data, and length 0.
  socklen_t small = 4;
  ASSERT_EQ(MFP_lwm_recvfrom(mBob, open, buffer, sizeof buffer, reinterpret_cast<struct sockaddr*>(&from), &small,
                             &sourcePort),
            3);
  // Four bytes cannot hold an IPv4 socket address, so no partial address is reported.
  EXPECT_EQ(small, 0u);
  EXPECT_EQ(sourcePort, 5000);
  ASSERT_EQ(MFP_lwm_sendto(mAlice, sender, "net", 3, reinterpret_cast<struct sockaddr*>(&bob), sizeof bob, 4001), 3);
  fromLength = sizeof from;
  // There is no poll before this receive, so the call itself has to wait for the datagram.
  ASSERT_EQ(MFP_lwm_recvfrom(mBob, open, buffer, sizeof buffer, reinterpret_cast<struct sockaddr*>(&from),
                             &fromLength, nullptr),
            3);
  EXPECT_EQ(fromLength, socklen_t(sizeof from));
  // The address holds the UDP port of alice's instance; the light-weight port 5000 came separately
  // through sourcePort above.
  EXPECT_EQ(ntohs(from.sin_port), ovMFPPortOf(mAlice));
}

// Tells whether a poller is registered for an event of a light-weight port. The engine lock is
// taken first and pollWaitLock inside it, and they are released in reverse; another caller must
// keep that order to avoid a deadlock. An id that names no light-weight port gives false.
bool SlotTaken(MFP_instance* aInstance, int aId, int aEvent) {
  pthread_mutex_lock(ovMFPProcess::EngineLock());
  auto* port = static_cast<MFPLWM*>(aInstance->ids->Lookup(aId, ovMFPIdTable::kLightWeightPort));
  pthread_mutex_lock(&aInstance->pollWaitLock);
  bool taken = port && port->waiters.slot[aEvent];
  pthread_mutex_unlock(&aInstance->pollWaitLock);
  pthread_mutex_unlock(ovMFPProcess::EngineLock());
  return taken;
}

// Spins until a poller has registered in slot 0, the slot for readable. After 60 s it records a
// failure, which returns from this helper but does not stop the calling test.
void WaitForSlot(MFP_instance* aInstance, int aId) {
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (!SlotTaken(aInstance, aId, 0)) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    ASSERT_LT(now.tv_sec - start.tv_sec, 60);
    std::this_thread::yield();
  }
}

TEST_F(MFPFlows, OnePollerPerEventAndAClosedPortWakesItsPoller) {
  int port = MFP_lwm_port_open(mBob, 0, 0);
  int other = MFP_lwm_port_open(mBob, 0, 0);
  // Writable at once; a time-out of 0 with nothing readable gives 0.
  EXPECT_EQ(PollFor(mBob, port, MFP_POLLOUT, 0), MFP_POLLOUT);
  EXPECT_EQ(PollFor(mBob, port, MFP_POLLIN, 0), 0);
  EXPECT_EQ(PollFor(mBob, 4000, MFP_POLLIN, 0), -1);  // names nothing

  // -5 is not a result these polls give, so it would show that the thread never stored one.
  std::atomic<int> first{-5};
  std::thread poller([&] { first = PollFor(mBob, port, MFP_POLLIN); });
  // Without this wait the main thread could claim the slot first, and the background poll would be
  // the one refused.
  WaitForSlot(mBob, port);
  // The second poller is refused, and the message sent next shows that the first one was left
  // undisturbed.
  EXPECT_EQ(PollFor(mBob, port, MFP_POLLIN, 100), -1);
  ASSERT_EQ(MFP_lwm_sendto(mBob, other, "wake", 4, nullptr, 0, MFP_id_port_number(mBob, port, 0)), 4);
  poller.join();
  EXPECT_EQ(first.load(), MFP_POLLIN);

  // Closed while polled: the poller wakes and the id names nothing.
  std::atomic<int> closed{-5};
  int empty = MFP_lwm_port_open(mBob, 0, 0);
  std::thread waiting([&] { closed = PollFor(mBob, empty, MFP_POLLIN); });
  // The poll has to be waiting before the port is closed. Otherwise it could start on a dead id
  // and return -1 without having been woken.
  WaitForSlot(mBob, empty);
  EXPECT_EQ(MFP_lwm_port_close(mBob, empty), 0);
  waiting.join();
  EXPECT_EQ(closed.load(), -1);
  EXPECT_EQ(MFP_lwm_pending(mBob, empty), -1);
}

// Bob reads every message alice writes, intact and in order.
void Transfer(MFP_instance_h aAlice, MFP_instance_h aBob, int aFlow, int aPort, int aMessages) {
  // Takes the port and not an accepted flow, since accepting is part of the run and is reported in
  // the result. The caller must not accept the flow beforehand.
  ovMFPTransferResult result = ovMFPTransfer::Run(aAlice, aFlow, aBob, aPort, aMessages, 1 << 20, kWaitMs);
  EXPECT_TRUE(result.accepted);
  EXPECT_FALSE(result.writerFailed);
  EXPECT_TRUE(result.intact) << "message " << result.received;
  EXPECT_EQ(result.received, aMessages);
}

TEST_F(MFPFlows, SixteenMebibytesArriveIntactAndInOrder) {
  int port = MFP_port_open(mBob, 7);
  int flow = Open(7, 0, 0, 1 << 20);
  // 16384 messages of the 1024-byte limit make 16,777,216 bytes.
  Transfer(mAlice, mBob, flow, port, 16 * 1024);
}

TEST_F(MFPFlows, LossIsRepairedInOrder) {
  for (int percent : {5, 10}) {
    SCOPED_TRACE(percent);
    Relay relay(ovMFPPortOf(mBob), percent);
    int port = MFP_port_open(mBob, 0);
    // The port was opened with 0, so its picked number is read back. The flow is addressed to the
    // relay's near port and thus crosses the lossy path both ways.
    int flow = Open(MFP_id_port_number(mBob, port, 0), relay.NearPort(), 0, 1 << 20);
    Transfer(mAlice, mBob, flow, port, 256);
    // Without at least one dropped datagram an intact transfer would prove nothing about repair.
    EXPECT_GT(relay.Dropped(), 0u);
    MFP_port_close(mBob, port);
    // The session runs through this round's relay, which is destroyed when the body ends. Closing
    // it makes the next round start a session through its own relay.
    MFP_instance_close_sessions(mAlice);
  }
}

// Whether an instance's only session is closing; engine lock held.
bool OnlySessionClosing(MFP_instance* aInstance, void*) {
  int closing = 0, others = 0;
  for (int32_t h = MObjList_first(aInstance->sessions); h > 0; h = MObjList_next(aInstance->sessions, h)) {
    auto* session = reinterpret_cast<MFPSESSION*>(MObjList_at(aInstance->sessions, h));
    if (session->id == 0) continue;
    ++(session->state == MFP_session_closing ? closing : others);
  }
  return closing == 1 && others == 0;
}

// Bob closes a session that carries none of his flows once it was idle,
// while alice still holds a flow on it that she never wrote on. A flow
// alice opens on it before bob's close request reaches her finds it up,
// and its first message reaches bob while he ignores the closing
// session's data. The flow bob never answered goes on in a new session
// (nothing of it was delivered): its message arrives and the flow works.
TEST_F(MFPFlows, AFlowOpenedAsThePeerClosesTheIdleSessionGoesOnInANewOne) {
  const intptr_t idle = 1;
  ASSERT_EQ(MFP_instance_set_option(mBob, MFP_option_idle_timeout, &idle), 0);
  int port = MFP_port_open(mBob, 7);
  ASSERT_GE(port, 0);
  Relay relay(ovMFPPortOf(mBob), 0);
  int quiet = Open(7, relay.NearPort());
  ASSERT_GE(quiet, 0);
  ASSERT_TRUE(PollFor(mAlice, quiet, MFP_POLLOUT) & MFP_POLLOUT);
  ASSERT_EQ(MFP_flow_session_state(mAlice, quiet), MFP_session_up);
  relay.HoldReplies(true);
  ASSERT_TRUE(ovMFPHandshake::WaitUntil(mBob, OnlySessionClosing, nullptr, kWaitMs)) << "bob never closed";
  int late = Open(7, relay.NearPort());
  ASSERT_GE(late, 0);
  ASSERT_EQ(MFP_flow_session_state(mAlice, late), MFP_session_up) << "the flow did not take the up session";
  ASSERT_EQ(MFP_flow_write(mAlice, late, "hello", 5, nullptr, 0), 5);
  relay.HoldReplies(false);
  int accepted = Accept(port);
  ASSERT_GE(accepted, 0) << "bob never saw the flow";
  EXPECT_EQ(Read(mBob, accepted), "hello");
  ASSERT_EQ(MFP_flow_write(mBob, accepted, "back", 4, nullptr, 0), 4);
  EXPECT_EQ(Read(mAlice, late), "back");
  EXPECT_EQ(MFP_flow_session_state(mAlice, late), MFP_session_up);
  MFP_flow_close(mBob, accepted);
  MFP_flow_close(mAlice, late);
  MFP_flow_close(mAlice, quiet);
}

// Whether everything alice wrote on a flow was acknowledged; engine lock
// held.
bool AllAcknowledged(MFP_instance* aInstance, void* aFlowId) {
  auto* flow = static_cast<MFPFLOW*>(aInstance->ids->Lookup(*static_cast<int*>(aFlowId), ovMFPIdTable::kFlow));
  return flow && flow->sendList.empty();
}

// A flow the peer answered (an acknowledgement alone, or data back) ends
// with the session the peer closed: it does not go on elsewhere, where
// what the peer already took would come again.
TEST_F(MFPFlows, AFlowThePeerAnsweredEndsWithTheSessionThePeerClosed) {
  int port = MFP_port_open(mBob, 7);
  ASSERT_GE(port, 0);
  for (bool writesBack : {false, true}) {
    SCOPED_TRACE(writesBack ? "data back" : "acknowledged");
    int flow = Open(7);
    ASSERT_GE(flow, 0);
    ASSERT_EQ(MFP_flow_write(mAlice, flow, "one", 3, nullptr, 0), 3);
    int accepted = Accept(port);
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(Read(mBob, accepted), "one");
    if (writesBack) {
      ASSERT_EQ(MFP_flow_write(mBob, accepted, "two", 3, nullptr, 0), 3);
      EXPECT_EQ(Read(mAlice, flow), "two");
    } else {
      ASSERT_TRUE(ovMFPHandshake::WaitUntil(mAlice, AllAcknowledged, &flow, kWaitMs));
    }
    ASSERT_EQ(MFP_instance_close_sessions(mBob), 0);
    EXPECT_EQ(Read(mAlice, flow), "<-2>");
    EXPECT_EQ(MFP_flow_session_state(mAlice, flow), MFP_session_closed_by_peer);
    MFP_flow_close(mAlice, flow);
    MFP_flow_close(mBob, accepted);
  }
}

// Alice opens a flow to bob and closes it before its session is up, and
// bob opens one back to alice's port at once: both sides set up a session
// at the same time. Whichever comes up first carries bob's flow; it is
// accepted at alice's port and delivers its message, every round.
TEST(MFPFlowsOpening, AFlowBackWhileAClosedFlowsSessionComesUpIsAccepted) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    ovMFPTestCallback aliceCallback("alice", 61);
    ovMFPTestCallback bobCallback("bob", 62);
    aliceCallback.Trust("bob");
    bobCallback.Trust("alice");
    MFP_instance_h alice = MFP_instance_create(0, aliceCallback.Function(), aliceCallback.Context());
    MFP_instance_h bob = MFP_instance_create(0, bobCallback.Function(), bobCallback.Context());
    ASSERT_TRUE(alice && bob);
    int alicePort = MFP_port_open(alice, 1);
    ASSERT_GE(alicePort, 0);
    ASSERT_GE(MFP_port_open(bob, 7), 0);
    struct sockaddr_storage toBob = ovMFPStorage(ovMFPLoopback(ovMFPPortOf(bob)));
    int early = MFP_flow_open(alice, &toBob, 1, 0, "bob", 3, 7, 0, 0, 0, 0);
    ASSERT_GE(early, 0);
    ASSERT_EQ(MFP_flow_close(alice, early), 0);
    struct sockaddr_storage toAlice = ovMFPStorage(ovMFPLoopback(ovMFPPortOf(alice)));
    int back = MFP_flow_open(bob, &toAlice, 1, 0, "alice", 5, 1, 0, 0, 0, 0);
    ASSERT_GE(back, 0);
    ASSERT_EQ(MFP_flow_write(bob, back, "hello", 5, nullptr, 0), 5);
    MFP_pollitem item = {alicePort, MFP_POLLIN, 0};
    ASSERT_GT(MFP_poll(alice, &item, 1, kWaitMs), 0) << "bob's flow never reached alice's port";
    int accepted = MFP_port_accept_nowait(alice, alicePort, 0, 0, 0, 0);
    ASSERT_GE(accepted, 0);
    item = {accepted, MFP_POLLIN, 0};
    ASSERT_GT(MFP_poll(alice, &item, 1, kWaitMs), 0);
    char buffer[16];
    ASSERT_EQ(MFP_flow_read(alice, accepted, buffer, sizeof buffer, nullptr), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    MFP_flow_close(alice, accepted);
    MFP_flow_close(bob, back);
    MFP_instance_destroy(alice);
    MFP_instance_destroy(bob);
  }
}

// Flows opened from several threads while the session they would share
// comes up all end on that one session: none starts a second session to
// the same peer, which would push the first out with its flows.
TEST(MFPFlowsOpening, FlowsOpenedWhileTheSessionComesUpShareIt) {
  // The race depends on timing, so it is tried ten times, each with new instances.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    ovMFPTestCallback aliceCallback("alice", 51);
    ovMFPTestCallback bobCallback("bob", 52);
    aliceCallback.Trust("bob");
    bobCallback.Trust("alice");
    MFP_instance_h alice = MFP_instance_create(0, aliceCallback.Function(), aliceCallback.Context());
    MFP_instance_h bob = MFP_instance_create(0, bobCallback.Function(), bobCallback.Context());
    ASSERT_TRUE(alice && bob);
    struct sockaddr_storage to = ovMFPStorage(ovMFPLoopback(ovMFPPortOf(bob)));
    // Sized before the threads start and never resized, so the references they hold stay valid.
    // Each thread appends to its own list, which needs no lock.
    std::vector<std::vector<int>> opened(3);
    std::vector<std::thread> openers;
    for (auto& ids : opened) {
      openers.emplace_back([&] {
        // Until a few flows found the session up.
        for (int up = 0; up < 20 && ids.size() < 5000;) {
          int flow = MFP_flow_open(alice, &to, 1, 0, "bob", 3, 7, 0, 0, 0, 0);
          if (flow < 0) return;
          ids.push_back(flow);
          if (MFP_flow_session_state(alice, flow) == MFP_session_up) ++up;
        }
      });
    }
    for (auto& opener : openers) opener.join();
    for (const auto& ids : opened) {
      for (int flow : ids) {
        MFP_pollitem item = {flow, MFP_POLLOUT, 0};
        // Flows opened early may still be waiting for the session; becoming writable marks the end
        // of that wait.
        ASSERT_GT(MFP_poll(alice, &item, 1, kWaitMs), 0);
        ASSERT_EQ(MFP_flow_session_state(alice, flow), MFP_session_up)
            << "flow " << flow << " of " << ids.size() << ", revents " << item.revents;
      }
    }
    int sessions = 0;
    pthread_mutex_lock(ovMFPProcess::EngineLock());
    for (int32_t h = MObjList_first(alice->sessions); h > 0; h = MObjList_next(alice->sessions, h)) {
      auto* session = reinterpret_cast<MFPSESSION*>(MObjList_at(alice->sessions, h));
      // Entries with id 0 are left out of the count.
      if (session->id != 0) ++sessions;
    }
    pthread_mutex_unlock(ovMFPProcess::EngineLock());
    EXPECT_EQ(sessions, 1);
    for (const auto& ids : opened) {
      for (int flow : ids) MFP_flow_close(alice, flow);
    }
    MFP_instance_destroy(alice);
    MFP_instance_destroy(bob);
  }
}

}  // namespace
