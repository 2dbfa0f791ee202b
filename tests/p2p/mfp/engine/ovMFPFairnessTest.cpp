// One ordered MFP flow beside one TCP connection through a veth shaped by
// a token bucket (tc tbf): for 30 s each gets at least a quarter of the
// rate and together they use at least 80 % of it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "NamespaceLab.h"
#include "ovMFPLab.h"
#include "ovMFPTestCallback.h"

namespace {

using ovtest::InNamespace;
using ovtest::MFPLabLink;

// Sends bulk data from namespace A to namespace B over both transports at once and compares what
// arrives with the rate of the bucket. The sockets of both sides are made inside their namespace,
// then the TCP connection and the MFP flow are set up one after the other on the main thread. Four
// threads follow, a writer and a reader per transport, sharing the flags that stop the writers and
// freeze the byte counters. The counters are read after all four have been joined.
constexpr int kWaitMs = 60000;
// 2,000,000 bytes per second. It must stay equal to the rate string given to ShapeA, since the
// shares are computed from this number alone.
constexpr double kRateBytes = 16e6 / 8;  // "16mbit"
constexpr int kSeconds = 30;

struct sockaddr_in InB(uint16_t aPort) {
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(aPort);
  inet_pton(AF_INET, "10.93.0.2", &address.sin_addr);
  return address;
}

TEST(MFPFairness, AFlowAndATcpConnectionShareATokenBucket) {
  std::string refusal = ovtest::NamespaceRefusal();
  // A host that forbids namespaces skips the test instead of failing it.
  if (!refusal.empty()) GTEST_SKIP() << "cannot create network namespaces: " << refusal;
  MFPLabLink lab(MFPLabLink::kVeth);
  lab.ShapeA("16mbit", "16kb", "40ms");
  ASSERT_EQ(lab.Error(), "");

  ovMFPTestCallback aliceCallback("alice", 31);
  ovMFPTestCallback bobCallback("bob", 32);
  aliceCallback.Trust("bob");
  bobCallback.Trust("alice");
  MFP_instance_h alice = nullptr;
  MFP_instance_h bob = nullptr;
  int listener = -1;
  int client = -1;
  {
    // A socket belongs to the namespace its thread is in when the socket is made, so bob and the
    // listener are created inside this scope. They stay in B after the scope ends.
    InNamespace b(lab.B());
    ASSERT_TRUE(b.Entered());
    bob = MFP_instance_create(0, bobCallback.Function(), bobCallback.Context());
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel choose; getsockname below reads the number back for the client.
    struct sockaddr_in any = InB(0);
    ASSERT_EQ(bind(listener, reinterpret_cast<struct sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(listen(listener, 1), 0);
  }
  struct sockaddr_in bound = {};
  socklen_t length = sizeof bound;
  getsockname(listener, reinterpret_cast<struct sockaddr*>(&bound), &length);
  {
    InNamespace a(lab.A());
    ASSERT_TRUE(a.Entered());
    alice = MFP_instance_create(0, aliceCallback.Function(), aliceCallback.Context());
    client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  }
  ASSERT_TRUE(alice && bob);
  struct sockaddr_in tcpTo = InB(ntohs(bound.sin_port));
  // This thread can connect before it accepts, because the kernel finishes the TCP handshake from
  // the listen backlog.
  ASSERT_EQ(connect(client, reinterpret_cast<struct sockaddr*>(&tcpTo), sizeof tcpTo), 0);
  int server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(server, 0);

  struct sockaddr_in local = {};
  length = sizeof local;
  MFP_instance_local_address(bob, reinterpret_cast<struct sockaddr*>(&local), &length);
  struct sockaddr_storage to = {};
  // Bob's local address supplies just the port; the host part is B's address on the veth.
  struct sockaddr_in mfpTo = InB(ntohs(local.sin_port));
  memcpy(&to, &mfpTo, sizeof mfpTo);
  int port = MFP_port_open(bob, 7);
  int flow = MFP_flow_open(alice, &to, 1, 0, "bob", 3, 7, 1 << 20, 1 << 20, 0, 0);
  ASSERT_GE(flow, 0);
  MFP_pollitem item = {port, MFP_POLLIN, 0};
  std::vector<uint8_t> message(1024, 0x33);
  // The opening message goes alone; the flow is accepted before the clock starts.
  ASSERT_EQ(MFP_flow_write(alice, flow, message.data(), 1024, nullptr, 0), 1024);
  ASSERT_GT(MFP_poll(bob, &item, 1, kWaitMs), 0);
  int accepted = MFP_port_accept_nowait(bob, port, 0, 1 << 20, 0, 0);
  ASSERT_GE(accepted, 0);

  std::atomic<bool> stop{false};
  std::atomic<bool> counting{true};
  std::atomic<int64_t> mfpBytes{0};
  std::atomic<int64_t> tcpBytes{0};
  std::atomic<bool> mfpWriteFailed{false};
  std::thread mfpWriter([&] {
    while (!stop) {
      if (MFP_flow_write(alice, flow, message.data(), 1024, nullptr, 0) != 1024) {
        mfpWriteFailed = true;
        return;
      }
    }
    // The final argument 1 marks the last message. Without it the reader would never see the end
    // of the flow and would sit in its poll until the time-out.
    if (MFP_flow_write(alice, flow, message.data(), 1024, nullptr, 1) != 1024) mfpWriteFailed = true;
  });
  std::thread mfpReader([&] {
    std::vector<uint8_t> buffer(2048);
    for (;;) {
      int got = MFP_flow_read(bob, accepted, buffer.data(), int(buffer.size()), nullptr);
      // -3 means nothing is queued yet, so the reader polls and tries again; other negative
      // results end the thread.
      if (got == -3) {
        MFP_pollitem readable = {accepted, MFP_POLLIN, 0};
        if (MFP_poll(bob, &readable, 1, kWaitMs) <= 0) return;
        continue;
      }
      if (got < 0) return;
      if (counting) mfpBytes += got;
    }
  });
  std::thread tcpWriter([&] {
    std::vector<uint8_t> chunk(64 * 1024, 0x44);
    while (!stop) {
      if (send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) break;
    }
    // Closing the sending half makes recv return 0 once the remaining data is read, which ends
    // tcpReader.
    shutdown(client, SHUT_WR);
  });
  std::thread tcpReader([&] {
    std::vector<uint8_t> buffer(64 * 1024);
    for (;;) {
      ssize_t got = recv(server, buffer.data(), buffer.size(), 0);
      if (got <= 0) return;
      if (counting) tcpBytes += got;
    }
  });
  auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_until(start + std::chrono::seconds(kSeconds));  // the measuring span itself
  // Counting stops before the writers do, so data still draining from the buffers is left out of
  // the shares.
  counting = false;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  stop = true;
  tcpWriter.join();
  tcpReader.join();
  mfpWriter.join();
  mfpReader.join();

  // For exactly 30 s this is 60,000,000 bytes: each side needs 15,000,000 and both together
  // 48,000,000.
  double rate = kRateBytes * seconds;
  double mfpShare = double(mfpBytes.load()) / rate;
  double tcpShare = double(tcpBytes.load()) / rate;
  printf("over %.1f s: MFP %.1f %%, TCP %.1f %% of the rate (payload bytes)\n", seconds, 100 * mfpShare,
         100 * tcpShare);
  EXPECT_FALSE(mfpWriteFailed.load());
  EXPECT_GE(mfpShare, 0.25);
  EXPECT_GE(tcpShare, 0.25);
  EXPECT_GE(mfpShare + tcpShare, 0.80);

  // Alice's flow is not closed here, since its id went with the last message.
  MFP_flow_close(bob, accepted);
  MFP_instance_destroy(alice);
  MFP_instance_destroy(bob);
  for (int fd : {client, server, listener}) close(fd);
}

}  // namespace
