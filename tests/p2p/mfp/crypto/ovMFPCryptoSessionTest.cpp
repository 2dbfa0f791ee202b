// Engine instances on 127.0.0.1 with the NSS crypto callback: alice and
// bob set up a session and move 16 MiB; carol, whose certificate comes
// from an authority outside the trust domains, never gets a session
// either way; a relay that repeats every datagram and bends some sees the
// copies and the bent ones dropped while the data arrives intact; several
// handshakes at once beside MFP_hello_send from a caller's thread.
#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ovMFPTestAddresses.h"
#include "MFPCryptoWorld.h"
#include "ovDeploymentSettings.h"
#include "ovMFPEngine.h"
#include "ovModuleTestSupport.h"
#include "p2p/mfp/engine/ovMFPHandshake.h"
#include "p2p/mfp/engine/ovMFPInstance.h"
#include "p2p/mfp/engine/ovMFPProcess.h"
#include "p2p/mfp/engine/ovMFPSession.h"
#include "p2p/mfp/objects/MObjList.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

constexpr int kWaitMs = 60000;

std::string Identity(const char* aUser) { return std::string(aUser) + "@" OV_USERS_DOMAIN; }

int CountSessions(MFP_instance* aInstance, int aState) {
  int count = 0;
  pthread_mutex_lock(ovMFPProcess::EngineLock());
  for (int32_t h = MObjList_first(aInstance->sessions); h > 0; h = MObjList_next(aInstance->sessions, h)) {
    auto* session = reinterpret_cast<MFPSESSION*>(MObjList_at(aInstance->sessions, h));
    if (session->id != 0 && session->state == aState) ++count;
  }
  pthread_mutex_unlock(ovMFPProcess::EngineLock());
  return count;
}

bool StatAbove(MFP_instance* aInstance, uint64_t ovMFPReceiveStats::*aField, uint64_t aValue) {
  struct Wanted {
    uint64_t ovMFPReceiveStats::*field;
    uint64_t value;
  } wanted = {aField, aValue};
  return ovMFPHandshake::WaitUntil(
      aInstance,
      [](MFP_instance* aInstance, void* aWanted) {
        auto* w = static_cast<Wanted*>(aWanted);
        return ovMFPInstance_receiveStats(aInstance).*(w->field) > w->value;
      },
      &wanted, kWaitMs);
}

// Every datagram from the client to the peer goes out twice; every
// aBendEvery-th one (from the tenth on) with its last byte flipped.
class RepeatingRelay {
 public:
  RepeatingRelay(uint16_t aPeerPort, int aBendEvery) : mPeer(ovMFPLoopback(aPeerPort)), mBendEvery(aBendEvery) {
    for (int* fd : {&mNear, &mFar}) {
      *fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      struct sockaddr_in any = ovMFPLoopback(0);
      bind(*fd, reinterpret_cast<struct sockaddr*>(&any), sizeof any);
      int size = 4 << 20;
      setsockopt(*fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    EXPECT_EQ(pipe(mStop), 0);
    mThread = std::thread([this] { Run(); });
  }
  ~RepeatingRelay() {
    char byte = 0;
    EXPECT_EQ(write(mStop[1], &byte, 1), 1);
    mThread.join();
    for (int fd : {mNear, mFar, mStop[0], mStop[1]}) close(fd);
  }
  uint16_t NearPort() const {
    struct sockaddr_in address = {};
    socklen_t length = sizeof address;
    getsockname(mNear, reinterpret_cast<struct sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }
  uint64_t Repeated() const { return mRepeated.load(); }
  uint64_t Bent() const { return mBent.load(); }

 private:
  void Run() {
    std::vector<uint8_t> buffer(9000);
    bool haveClient = false;
    struct sockaddr_in client = {};
    uint64_t seen = 0;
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
        if (i == 1) {
          if (haveClient) {
            sendto(mNear, buffer.data(), size_t(got), 0, reinterpret_cast<struct sockaddr*>(&client), sizeof client);
          }
          continue;
        }
        client = from;
        haveClient = true;
        if (++seen >= 10 && seen % uint64_t(mBendEvery) == 0) {
          buffer[size_t(got) - 1] ^= 0x01;
          ++mBent;
        }
        for (int copy = 0; copy < 2; ++copy) {
          sendto(mFar, buffer.data(), size_t(got), 0, reinterpret_cast<const struct sockaddr*>(&mPeer), sizeof mPeer);
        }
        ++mRepeated;
      }
    }
  }
  struct sockaddr_in mPeer;
  int mBendEvery;
  int mNear = -1;
  int mFar = -1;
  int mStop[2] = {-1, -1};
  std::atomic<uint64_t> mRepeated{0};
  std::atomic<uint64_t> mBent{0};
  std::thread mThread;
};

class MFPCryptoSessions : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mfpcrypto::World::Get().Ready()); }
  void TearDown() override {
    for (MFP_instance_h instance : mInstances) MFP_instance_destroy(instance);
    mInstances.clear();
  }
  MFP_instance_h Make(const char* aUser) {
    nsRefPtr<ovMFPCryptoCallback> callback = CallbackOf(aUser);
    if (!callback) return nullptr;
    MFP_instance_h instance = MFP_instance_create(0, ovMFPCryptoCallback::GetDispatch(), callback.get());
    if (instance) mInstances.push_back(instance);
    return instance;
  }
  // One callback per user, shared by that user's instances.
  nsRefPtr<ovMFPCryptoCallback> CallbackOf(const char* aUser) {
    for (auto& entry : mCallbacks) {
      if (entry.first == aUser) return entry.second;
    }
    nsRefPtr<ovMFPCryptoCallback> callback = mfpcrypto::World::Get().Callback(aUser);
    EXPECT_TRUE(callback) << aUser;
    if (callback) mCallbacks.emplace_back(aUser, callback);
    return callback;
  }
  int Open(MFP_instance_h aFrom, uint16_t aToPort, const char* aPeer, int aPort) {
    struct sockaddr_storage to = {};
    struct sockaddr_in address = ovMFPLoopback(aToPort);
    memcpy(&to, &address, sizeof address);
    std::string identity = Identity(aPeer);
    return MFP_flow_open(aFrom, &to, 1, 0, identity.data(), int(identity.size()), aPort, 1 << 20, 1 << 20, 0, 0);
  }

  // Writes aMessages numbered 1024-byte messages on aFlow and checks that
  // the peer reads each intact and in order from its port.
  void Transfer(MFP_instance_h aFrom, MFP_instance_h aTo, int aFlow, int aPort, int aMessages) {
    std::atomic<bool> writerFailed{false};
    std::thread writer([&] {
      std::vector<uint8_t> message(1024);
      for (int i = 0; i < aMessages && !writerFailed; ++i) {
        for (size_t b = 0; b < message.size(); ++b) message[b] = uint8_t(i * 31 + int(b));
        if (MFP_flow_write(aFrom, aFlow, message.data(), int(message.size()), nullptr, i == aMessages - 1) != 1024) {
          writerFailed = true;
        }
      }
    });
    MFP_pollitem item = {aPort, MFP_POLLIN, 0};
    int accepted = -1;
    if (MFP_poll(aTo, &item, 1, kWaitMs) > 0) accepted = MFP_port_accept_nowait(aTo, aPort, 0, 1 << 20, 0, 0);
    EXPECT_GE(accepted, 0);
    std::vector<uint8_t> buffer(2048);
    int received = 0;
    bool intact = true;
    while (accepted >= 0 && received <= aMessages) {
      int got = MFP_flow_read(aTo, accepted, buffer.data(), int(buffer.size()), nullptr);
      if (got == -3) {
        MFP_pollitem readable = {accepted, MFP_POLLIN, 0};
        if (MFP_poll(aTo, &readable, 1, kWaitMs) <= 0) break;
        continue;
      }
      if (got == -2) break;
      if (got != 1024) {
        intact = false;
        break;
      }
      for (size_t b = 0; b < 1024 && intact; ++b) intact = buffer[b] == uint8_t(received * 31 + int(b));
      ++received;
    }
    if (accepted < 0) writerFailed = true;
    writer.join();
    EXPECT_FALSE(writerFailed.load());
    EXPECT_TRUE(intact) << "message " << received;
    EXPECT_EQ(received, aMessages);
    if (accepted >= 0) MFP_flow_close(aTo, accepted);
  }

  std::vector<MFP_instance_h> mInstances;
  std::vector<std::pair<std::string, nsRefPtr<ovMFPCryptoCallback>>> mCallbacks;
};

TEST_F(MFPCryptoSessions, AliceAndBobMoveSixteenMebibytes) {
  MFP_instance_h alice = Make("alice");
  MFP_instance_h bob = Make("bob");
  ASSERT_TRUE(alice && bob);
  int port = MFP_port_open(bob, 7);
  int flow = Open(alice, ovMFPPortOf(bob), "bob", 7);
  ASSERT_GE(flow, 0);
  // Writable once the session is up.
  MFP_pollitem writable = {flow, MFP_POLLOUT, 0};
  ASSERT_GT(MFP_poll(alice, &writable, 1, kWaitMs), 0);
  EXPECT_EQ(MFP_flow_session_state(alice, flow), MFP_session_up);
  // The peer's certificate is bob's.
  MFP_cert_h peer = MFP_flow_peer_certificate(alice, flow);
  ASSERT_TRUE(peer);
  MFP_certIdentityBlock_params identity = {peer, nullptr, 0};
  ASSERT_EQ(ovMFPCryptoCallback::Dispatch(MFP_selector_certIdentityBlock, &identity, CallbackOf("alice").get()),
            MFP_callback_noErr);
  EXPECT_EQ(std::string(static_cast<char*>(identity.ioData), identity.ioDataLength), Identity("bob"));
  free(identity.ioData);
  MFP_disposeCert_params dispose = {peer};
  EXPECT_EQ(ovMFPCryptoCallback::Dispatch(MFP_selector_disposeCert, &dispose, CallbackOf("alice").get()),
            MFP_callback_noErr);
  Transfer(alice, bob, flow, port, 16 * 1024);
  // Nothing was refused on the way.
  EXPECT_EQ(ovMFPInstance_receiveStats(bob).unopened, 0u);
}

TEST_F(MFPCryptoSessions, TheOtherAuthoritysCertificateNeverGetsASession) {
  MFP_instance_h carol = Make("carol");
  MFP_instance_h bob = Make("bob");
  ASSERT_TRUE(carol && bob);
  // Bob calls carol: her answer carries her certificate, which bob refuses.
  uint64_t answered = ovMFPInstance_receiveStats(carol).hellosAnswered;
  uint64_t walked = ovMFPInstance_receiveStats(bob).complete;
  MFP_port_open(carol, 7);
  int toCarol = Open(bob, ovMFPPortOf(carol), "carol", 7);
  ASSERT_GE(toCarol, 0);
  ASSERT_TRUE(StatAbove(carol, &ovMFPReceiveStats::hellosAnswered, answered));
  ASSERT_TRUE(StatAbove(bob, &ovMFPReceiveStats::complete, walked));
  // Carol calls bob: she trusts him, he refuses her keying (and its repeat).
  int port = MFP_port_open(bob, 8);
  ASSERT_GE(port, 0);
  walked = ovMFPInstance_receiveStats(bob).complete;
  int toBob = Open(carol, ovMFPPortOf(bob), "bob", 8);
  ASSERT_GE(toBob, 0);
  ASSERT_TRUE(StatAbove(bob, &ovMFPReceiveStats::complete, walked + 2));
  uint64_t passes = ovMFPInstance_receiveStats(bob).maintenancePasses;
  ASSERT_TRUE(ovMFPInstance_waitMaintenance(bob, passes + 2, kWaitMs));
  EXPECT_EQ(CountSessions(bob, MFP_session_up), 0);
  EXPECT_EQ(CountSessions(carol, MFP_session_up), 0);
  EXPECT_NE(MFP_flow_session_state(bob, toCarol), MFP_session_up);
  EXPECT_NE(MFP_flow_session_state(carol, toBob), MFP_session_up);
  EXPECT_EQ(MFP_port_accept_nowait(bob, port, 0, 0, 0, 0), -3);
}

TEST_F(MFPCryptoSessions, RepeatedAndBentDatagramsAreDropped) {
  MFP_instance_h alice = Make("alice");
  MFP_instance_h bob = Make("bob");
  ASSERT_TRUE(alice && bob);
  RepeatingRelay relay(ovMFPPortOf(bob), 7);
  int port = MFP_port_open(bob, 9);
  int flow = Open(alice, relay.NearPort(), "bob", 9);
  ASSERT_GE(flow, 0);
  Transfer(alice, bob, flow, port, 512);
  // Each data datagram came twice and the second copy did not open, nor
  // did the bent ones; without a record of numbers only the bent ones would
  // fail.
  uint64_t unopened = ovMFPInstance_receiveStats(bob).unopened;
  EXPECT_GT(relay.Bent(), 0u);
  EXPECT_GE(unopened, relay.Repeated() - 20) << "repeated " << relay.Repeated() << ", bent " << relay.Bent();
}

// Three handshakes at once (a session follows the peer's identity, so
// each pair of users is one session), while a caller's thread sends
// responder hellos from alice: each hashes a cookie and reads the own
// certificate beside the network thread's signing and hashing.
TEST_F(MFPCryptoSessions, ParallelHandshakesBesideHelloSend) {
  MFP_instance_h alice = Make("alice");
  MFP_instance_h small = Make("small");
  MFP_instance_h bob = Make("bob");
  ASSERT_TRUE(alice && small && bob);
  int bobPort = MFP_port_open(bob, 5);
  int smallPort = MFP_port_open(small, 5);
  ASSERT_GE(bobPort, 0);
  ASSERT_GE(smallPort, 0);
  // Hellos to a socket of the test, which reads them one at a time (the
  // limiter holds back a burst to one address).
  int sink = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in sinkAddress = ovMFPLoopback(0);
  ASSERT_EQ(bind(sink, reinterpret_cast<struct sockaddr*>(&sinkAddress), sizeof sinkAddress), 0);
  socklen_t sinkLength = sizeof sinkAddress;
  getsockname(sink, reinterpret_cast<struct sockaddr*>(&sinkAddress), &sinkLength);
  std::atomic<int> hellosSeen{0};
  std::thread hellos([&] {
    uint8_t echo[16] = {1, 2, 3};
    for (int i = 0; i < 60; ++i) {
      MFP_hello_send(alice, 0, sizeof echo, echo, reinterpret_cast<struct sockaddr*>(&sinkAddress), sizeof sinkAddress);
      char buffer[2048];
      struct pollfd fd = {sink, POLLIN, 0};
      if (poll(&fd, 1, 50) > 0 && recv(sink, buffer, sizeof buffer, 0) > 0) ++hellosSeen;
    }
  });
  struct Pair {
    MFP_instance_h from, to;
    const char* peer;
    int flow = -1;
    int written = 0;
  } pairs[] = {{alice, bob, "bob"}, {alice, small, "small"}, {small, bob, "bob"}};
  std::vector<std::thread> openers;
  for (Pair& pair : pairs) {
    openers.emplace_back([&, p = &pair] {
      p->flow = Open(p->from, ovMFPPortOf(p->to), p->peer, 5);
      if (p->flow >= 0) p->written = MFP_flow_write(p->from, p->flow, "hello", 5, nullptr, 0);
    });
  }
  for (auto& opener : openers) opener.join();
  hellos.join();
  close(sink);
  EXPECT_GT(hellosSeen.load(), 0);
  for (Pair& pair : pairs) {
    ASSERT_GE(pair.flow, 0);
    EXPECT_EQ(pair.written, 5);
    EXPECT_EQ(MFP_flow_session_state(pair.from, pair.flow), MFP_session_up);
  }
  for (auto [instance, port, count] : {std::tuple{bob, bobPort, 2}, std::tuple{small, smallPort, 1}}) {
    for (int n = 0; n < count; ++n) {
      MFP_pollitem item = {port, MFP_POLLIN, 0};
      ASSERT_GT(MFP_poll(instance, &item, 1, kWaitMs), 0);
      int accepted = MFP_port_accept_nowait(instance, port, 0, 0, 0, 0);
      ASSERT_GE(accepted, 0);
      MFP_pollitem readable = {accepted, MFP_POLLIN, 0};
      ASSERT_GT(MFP_poll(instance, &readable, 1, kWaitMs), 0);
      char buffer[16] = {};
      EXPECT_EQ(MFP_flow_read(instance, accepted, buffer, sizeof buffer, nullptr), 5);
      EXPECT_STREQ(buffer, "hello");
    }
  }
  EXPECT_EQ(CountSessions(bob, MFP_session_up), 2);
}

}  // namespace
