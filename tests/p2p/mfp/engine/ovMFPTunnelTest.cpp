// Tunnel mode: the frame format, and an instance whose datagrams travel
// through a frame server of the test (TCP on 127.0.0.1, relaying each
// frame as a UDP datagram from its own socket) to an ordinary instance.
#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ListeningSocket.h"
#include "ovMFPTestAddresses.h"
#include "NamespaceLab.h"
#include "ovMFPTestCallback.h"
#include "ovMFPTransfer.h"
#include "p2p/mfp/engine/ovMFPTunnel.h"

namespace {

constexpr int kWaitMs = 60000;

// Reads back the port the kernel chose for a socket bound to port 0, in host byte order.
uint16_t PortOfSocket(int aFd) {
  struct sockaddr_in address = {};
  socklen_t length = sizeof address;
  getsockname(aFd, reinterpret_cast<struct sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

TEST(MFPTunnelFrames, FramesCarryAddressPortAndLength) {
  struct sockaddr_in to = ovMFPLoopback(4321);
  // The buffer has room even for the oversized payload, so the 0 expected below comes from the
  // payload limit and not from a short output buffer.
  std::vector<uint8_t> frame(ovMFPTunnel::kHeaderSize + ovMFPTunnel::kMaxPayload + 1);
  std::vector<uint8_t> payload(ovMFPTunnel::kMaxPayload + 1, 7);
  EXPECT_EQ(ovMFPTunnel::EncodeFrame(frame.data(), frame.size(), to, payload.data(), payload.size()), 0u);
  size_t length = ovMFPTunnel::EncodeFrame(frame.data(), frame.size(), to, payload.data(), 3);
  // 8 header bytes plus 3 of payload. The first two bytes hold this total, high byte first, then
  // follow the address and the port: 4321 is 0x10E1.
  ASSERT_EQ(length, 11u);
  EXPECT_EQ(frame[0], 0);
  EXPECT_EQ(frame[1], 11);
  EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 2, frame.begin() + 8),
            std::vector<uint8_t>({127, 0, 0, 1, 0x10, 0xE1}));

  // Incoming: a control frame of port 1, a data frame, half a frame.
  std::vector<uint8_t> in = {0x80, 8, 0, 0, 0, 0, 0, 1, 0, 10, 10, 0, 0, 2, 0x00, 0x35, 'h', 'i', 0, 9, 1};
  bool ready = false;
  std::vector<std::string> seen;
  ASSERT_TRUE(ovMFPTunnel::TakeFrames(
      in,
      [&](const struct sockaddr_in& aFrom, const uint8_t* aData, size_t aLength) {
        char text[32];
        inet_ntop(AF_INET, &aFrom.sin_addr, text, sizeof text);
        seen.push_back(std::string(text) + ":" + std::to_string(ntohs(aFrom.sin_port)) + " " +
                       std::string(reinterpret_cast<const char*>(aData), aLength));
      },
      &ready));
  EXPECT_TRUE(ready);
  EXPECT_EQ(seen, std::vector<std::string>({"10.0.0.2:53 hi"}));
  EXPECT_EQ(in.size(), 3u);  // the partial frame waits
  // A frame shorter than its header is refused.
  std::vector<uint8_t> bad = {0, 7, 1, 2, 3, 4, 5};
  EXPECT_FALSE(ovMFPTunnel::TakeFrames(bad, nullptr, &ready));
}

// A frame server: accepts tunnel connections, marks each ready, relays
// frames to UDP and UDP datagrams back as frames. With aBreakFirst the
// first connection gets a malformed frame instead.
class FrameServer {
 public:
  explicit FrameServer(bool aBreakFirst) : mBreakFirst(aBreakFirst) {
    struct sockaddr_in any = ovMFPLoopback(0);
    mUdp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    bind(mUdp, reinterpret_cast<struct sockaddr*>(&any), sizeof any);
    pipe(mStop);
    mThread = std::thread([this] { Run(); });
  }
  ~FrameServer() {
    char byte = 0;
    write(mStop[1], &byte, 1);
    mThread.join();
    for (int fd : {mUdp, mClient, mStop[0], mStop[1]}) {
      if (fd >= 0) close(fd);
    }
  }
  uint16_t Port() const { return mListen.Port(); }
  uint16_t UdpPort() const { return PortOfSocket(mUdp); }
  int Accepted() const { return mAccepted.load(); }
  uint64_t Relayed() const { return mRelayed.load(); }

 private:
  void Run() {
    std::vector<uint8_t> in;
    for (;;) {
      struct pollfd fds[4] = {{mListen.Fd(), POLLIN, 0}, {mUdp, POLLIN, 0}, {mStop[0], POLLIN, 0}, {mClient, POLLIN, 0}};
      if (poll(fds, mClient >= 0 ? 4 : 3, -1) <= 0) continue;
      if (fds[2].revents) return;
      if (fds[0].revents & POLLIN) {
        int client = accept4(mListen.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          if (mClient >= 0) close(mClient);
          mClient = client;
          in.clear();
          int number = ++mAccepted;
          if (mBreakFirst && number == 1) {
            uint8_t bad[] = {0, 5, 0, 0, 0, 0, 0, 0};
            send(mClient, bad, sizeof bad, MSG_NOSIGNAL);
          } else {
            uint8_t ready[] = {0x80, 8, 0, 0, 0, 0, 0, 1};
            send(mClient, ready, sizeof ready, MSG_NOSIGNAL);
          }
        }
        continue;
      }
      if (fds[1].revents & POLLIN) {
        uint8_t buffer[9000];
        struct sockaddr_in from = {};
        socklen_t length = sizeof from;
        ssize_t got = recvfrom(mUdp, buffer + 8, sizeof buffer - 8, 0, reinterpret_cast<struct sockaddr*>(&from),
                               &length);
        if (got > 0 && mClient >= 0) {
          size_t total = size_t(got) + 8;
          buffer[0] = uint8_t(total >> 8) & 0x0F;
          buffer[1] = uint8_t(total);
          memcpy(buffer + 2, &from.sin_addr, 4);
          memcpy(buffer + 6, &from.sin_port, 2);
          send(mClient, buffer, total, MSG_NOSIGNAL);
        }
      }
      if (mClient >= 0 && (fds[3].revents & (POLLIN | POLLHUP))) {
        uint8_t chunk[16384];
        ssize_t got = recv(mClient, chunk, sizeof chunk, 0);
        if (got <= 0) {
          close(mClient);
          mClient = -1;
          continue;
        }
        in.insert(in.end(), chunk, chunk + got);
        while (in.size() >= 8) {
          size_t total = (size_t(in[0]) << 8) | in[1];
          if (total < 8 || in.size() < total) break;
          struct sockaddr_in to = {};
          to.sin_family = AF_INET;
          memcpy(&to.sin_addr, &in[2], 4);
          memcpy(&to.sin_port, &in[6], 2);
          sendto(mUdp, in.data() + 8, total - 8, 0, reinterpret_cast<struct sockaddr*>(&to), sizeof to);
          ++mRelayed;
          in.erase(in.begin(), in.begin() + long(total));
        }
      }
    }
  }
  bool mBreakFirst;
  ovtest::ListeningSocket mListen{4};
  int mUdp = -1;
  int mClient = -1;
  int mStop[2] = {-1, -1};
  std::atomic<int> mAccepted{0};
  std::atomic<uint64_t> mRelayed{0};
  std::thread mThread;
};

// Sends one short message from alice, in tunnel mode, to bob, who uses plain UDP. The second pass
// has the server spoil the first connection, so the message arrives only if alice connects again.
TEST(MFPTunnelMode, AFlowThroughTheTunnelReachesAnOrdinaryInstance) {
  for (bool breakFirst : {false, true}) {
    SCOPED_TRACE(breakFirst);
    ovMFPTestCallback aliceCallback("alice", 31);
    ovMFPTestCallback bobCallback("bob", 32);
    aliceCallback.Trust("bob");
    bobCallback.Trust("alice");
    FrameServer server(breakFirst);
    MFP_instance_h alice = MFP_instance_create(0, aliceCallback.Function(), aliceCallback.Context());
    MFP_instance_h bob = MFP_instance_create(0, bobCallback.Function(), bobCallback.Context());
    ASSERT_TRUE(alice && bob);
    struct sockaddr_storage servers[2] = {};
    struct sockaddr_in first = ovMFPLoopback(server.Port());
    memcpy(&servers[0], &first, sizeof first);
    // Both entries name the same server, so whichever one is used, the connection reaches it and
    // is counted there.
    memcpy(&servers[1], &first, sizeof first);
    EXPECT_EQ(MFP_instance_use_tunnel(nullptr, servers, 2), -1);
    ASSERT_EQ(MFP_instance_use_tunnel(alice, servers, 2), 0);
    struct sockaddr_in local = {};
    socklen_t localLength = sizeof local;
    // Once in tunnel mode, alice is expected to have no local address to report.
    EXPECT_EQ(MFP_instance_local_address(alice, reinterpret_cast<struct sockaddr*>(&local), &localLength), -1);

    int port = MFP_port_open(bob, 7);
    struct sockaddr_in bobAddress = ovMFPLoopback(0);
    socklen_t length = sizeof bobAddress;
    ASSERT_EQ(MFP_instance_local_address(bob, reinterpret_cast<struct sockaddr*>(&bobAddress), &length), 0);
    // Only the port of bob's local address is needed; the host is set to loopback, where the frame
    // server can reach him.
    bobAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    struct sockaddr_storage to = {};
    memcpy(&to, &bobAddress, sizeof bobAddress);
    // The 7 matches the number bob's port was opened with above.
    int flow = MFP_flow_open(alice, &to, 1, 0, nullptr, 0, 7, 0, 0, 0, 0);
    ASSERT_EQ(MFP_flow_write(alice, flow, "through", 7, nullptr, 0), 7);
    MFP_pollitem item = {port, MFP_POLLIN, 0};
    ASSERT_GT(MFP_poll(bob, &item, 1, kWaitMs), 0);
    int accepted = MFP_port_accept_nowait(bob, port, 0, 0, 0, 0);
    ASSERT_GE(accepted, 0);
    char buffer[64];
    ASSERT_EQ(MFP_flow_read(bob, accepted, buffer, sizeof buffer, nullptr), 7);
    EXPECT_EQ(std::string(buffer, 7), "through");
    // Bob's peer is the frame server's UDP socket.
    struct sockaddr_in peer = {};
    socklen_t peerLength = sizeof peer;
    ASSERT_EQ(MFP_flow_peer_address(bob, accepted, reinterpret_cast<struct sockaddr*>(&peer), &peerLength), 0);
    EXPECT_EQ(ntohs(peer.sin_port), server.UdpPort());
    EXPECT_GT(server.Relayed(), 0u);
    // A malformed frame ended the first connection; the next was made.
    EXPECT_EQ(server.Accepted(), breakFirst ? 2 : 1);
    // Both instances go before the server and the callbacks, which are destroyed at the end of the
    // pass.
    MFP_instance_destroy(alice);
    MFP_instance_destroy(bob);
  }
}

// The python frame server of mfp_frame_server.py: its key=value lines.
class PythonFrameServer {
 public:
  PythonFrameServer()
      : mLog(std::string(testing::TempDir()) + "mfp_frame_server." + std::to_string(getpid()) + ".log"),
        mChild({"/usr/bin/python3", OV_BINARY_DIR "/tests/p2p/mfp/engine/mfp_frame_server.py"}, mLog) {}
  // The log's name carries the process id, so test processes running side by side do not remove
  // each other's file.
  ~PythonFrameServer() { unlink(mLog.c_str()); }
  // The last value said for aKey once aWanted holds for it (or the last
  // one after the deadline).
  std::string Value(const std::string& aKey,
                    const std::function<bool(const std::string&)>& aWanted = [](const std::string&) { return true; }) {
    // Reads the whole log again every 20 ms, and the last matching line wins. The wait ends early
    // when the child exits. If the key never appears the result is empty, which atoi turns into 0
    // and the port checks of the test then catch.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    std::string value;
    while (std::chrono::steady_clock::now() < deadline && mChild.Running()) {
      std::ifstream log(mLog);
      std::string line;
      while (std::getline(log, line)) {
        // Matches at the start of the line only, with the equals sign included, so a longer key
        // with the same beginning does not count: "tcp_port=5000" yields "5000" for tcp_port.
        if (line.rfind(aKey + "=", 0) == 0) value = line.substr(aKey.size() + 1);
      }
      if (!value.empty() && aWanted(value)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return value;
  }

 private:
  // Must stay declared before mChild, whose initializer uses it; members are initialized in order
  // of declaration.
  std::string mLog;
  ovtest::Child mChild;
};

// Runs the checked bulk transfer through a server in another process, then compares that server's
// own counts with the number of messages.
TEST(MFPTunnelMode, AnOrderedTransferThroughAPythonFrameServer) {
  ovMFPTestCallback aliceCallback("alice", 33);
  ovMFPTestCallback bobCallback("bob", 34);
  aliceCallback.Trust("bob");
  bobCallback.Trust("alice");
  PythonFrameServer server;
  int tcpPort = std::atoi(server.Value("tcp_port").c_str());
  int udpPort = std::atoi(server.Value("udp_port").c_str());
  ASSERT_GT(tcpPort, 0);
  ASSERT_GT(udpPort, 0);
  MFP_instance_h alice = MFP_instance_create(0, aliceCallback.Function(), aliceCallback.Context());
  MFP_instance_h bob = MFP_instance_create(0, bobCallback.Function(), bobCallback.Context());
  ASSERT_TRUE(alice && bob);
  struct sockaddr_storage servers[1] = {};
  struct sockaddr_in tunnel = ovMFPLoopback(uint16_t(tcpPort));
  memcpy(&servers[0], &tunnel, sizeof tunnel);
  ASSERT_EQ(MFP_instance_use_tunnel(alice, servers, 1), 0);

  int port = MFP_port_open(bob, 7);
  struct sockaddr_in bobAddress = ovMFPLoopback(0);
  socklen_t length = sizeof bobAddress;
  ASSERT_EQ(MFP_instance_local_address(bob, reinterpret_cast<struct sockaddr*>(&bobAddress), &length), 0);
  bobAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  struct sockaddr_storage to = {};
  memcpy(&to, &bobAddress, sizeof bobAddress);
  int flow = MFP_flow_open(alice, &to, 1, 0, "bob", 3, 7, 1 << 20, 1 << 20, 0, 0);
  ASSERT_GE(flow, 0);
  constexpr int kMessages = 2048;  // 2 MiB
  ovMFPTransferResult result = ovMFPTransfer::Run(alice, flow, bob, port, kMessages, 1 << 20, kWaitMs);
  EXPECT_TRUE(result.accepted);
  EXPECT_FALSE(result.writerFailed);
  EXPECT_TRUE(result.intact) << "message " << result.received;
  EXPECT_EQ(result.received, kMessages);
  // Everything went through the server: at least a datagram per message
  // one way, the acknowledgements the other.
  std::string relayed =
      server.Value("relayed", [&](const std::string& aValue) { return std::atoi(aValue.c_str()) >= kMessages; });
  // The value is a pair such as "2100,340": atoi stops at the comma and gives 2100 for the way
  // out, and the part after the comma gives 340 for the way back. The wait above lets the log
  // catch up with the finished transfer.
  int out = std::atoi(relayed.c_str());
  int back = std::atoi(relayed.substr(relayed.find(',') + 1).c_str());
  EXPECT_GE(out, kMessages) << relayed;
  EXPECT_GT(back, 0) << relayed;
  MFP_instance_destroy(alice);
  MFP_instance_destroy(bob);
}

}  // namespace
