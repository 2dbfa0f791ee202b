// What tshark sees on the loopback device when an instance opens a flow to
// another (test callback: identity cipher, so the chunks are readable on
// the wire): the handshake's chunk types in order, then data, every
// datagram with a sound checksum and the header flags of its kind.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ovMFPTestAddresses.h"
#include "NamespaceLab.h"
#include "ovMFPTestCallback.h"
#include "p2p/mfp/engine/ovMFPPacket.h"

namespace {

constexpr int kWaitMs = 60000;

std::vector<uint8_t> FromHex(const std::string& aHex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < aHex.size(); i += 2) bytes.push_back(uint8_t(std::stoul(aHex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// The UDP payloads tshark printed so far (one hex line each).
std::vector<std::vector<uint8_t>> Captured(const std::string& aLog) {
  std::vector<std::vector<uint8_t>> payloads;
  std::ifstream log(aLog);
  std::string line;
  while (std::getline(log, line)) {
    if (line.empty() || line.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
    payloads.push_back(FromHex(line));
  }
  return payloads;
}

bool WaitFor(const std::string& aLog, const std::function<bool(const std::vector<std::vector<uint8_t>>&)>& aDone) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (aDone(Captured(aLog))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(MFPCapture, TsharkSeesTheHandshakeThenData) {
  if (access("/usr/bin/tshark", X_OK) != 0) GTEST_SKIP() << "tshark is not installed";
  ovMFPTestCallback aliceCallback("alice", 61);
  ovMFPTestCallback bobCallback("bob", 62);
  aliceCallback.Trust("bob");
  bobCallback.Trust("alice");
  MFP_instance_h alice = MFP_instance_create(0, aliceCallback.Function(), aliceCallback.Context());
  MFP_instance_h bob = MFP_instance_create(0, bobCallback.Function(), bobCallback.Context());
  ASSERT_TRUE(alice && bob);
  struct sockaddr_in address = {};
  socklen_t length = sizeof address;
  ASSERT_EQ(MFP_instance_local_address(bob, reinterpret_cast<struct sockaddr*>(&address), &length), 0);
  uint16_t port = ntohs(address.sin_port);

  std::string log = std::string(testing::TempDir()) + "mfp_capture." + std::to_string(getpid()) + ".txt";
  {
    ovtest::Child tshark({"/usr/bin/tshark", "-i", "lo", "-l", "-n", "-f", "udp port " + std::to_string(port), "-T",
                          "fields", "-e", "data.data"},
                         log);
    // Datagrams of 11 bytes or less are ignored by the engine: they show
    // when the capture runs.
    int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in to = ovMFPLoopback(port);
    bool exited = false;
    bool capturing = WaitFor(log, [&](const std::vector<std::vector<uint8_t>>& aSeen) {
      if (!aSeen.empty()) return true;
      exited = !tshark.Running();
      sendto(probe, "probe", 5, 0, reinterpret_cast<struct sockaddr*>(&to), sizeof to);
      return exited;
    });
    close(probe);
    if (exited) {
      std::ifstream said(log);
      std::string why((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
      unlink(log.c_str());
      MFP_instance_destroy(alice);
      MFP_instance_destroy(bob);
      GTEST_SKIP() << "tshark cannot capture on lo: " << why;
    }
    ASSERT_TRUE(capturing) << "tshark captured nothing";

    int listen = MFP_port_open(bob, 7);
    struct sockaddr_storage storage = {};
    memcpy(&storage, &to, sizeof to);
    int flow = MFP_flow_open(alice, &storage, 1, 0, "bob", 3, 7, 0, 0, 0, 0);
    ASSERT_EQ(MFP_flow_write(alice, flow, "on the wire", 11, nullptr, 0), 11);
    MFP_pollitem item = {listen, MFP_POLLIN, 0};
    ASSERT_GT(MFP_poll(bob, &item, 1, kWaitMs), 0);
    // Until the data chunk shows (first chunk type at offset 4 + 8).
    ASSERT_TRUE(WaitFor(log, [](const std::vector<std::vector<uint8_t>>& aSeen) {
      for (const auto& payload : aSeen) {
        if (payload.size() > 12 && payload[12] == 0x02) return true;
      }
      return false;
    }));
  }
  std::vector<uint8_t> types;
  for (const auto& payload : Captured(log)) {
    if (payload.size() <= 11) continue;  // the probes
    SCOPED_TRACE(payload[12]);
    ASSERT_GT(payload.size(), 12u + 4u);
    const uint8_t* body = payload.data() + 4;
    size_t bodyLength = payload.size() - 4;
    EXPECT_TRUE(ovMFPPacket::ChecksumMatches(body, bodyLength));
    uint16_t flags = uint16_t((body[2] << 8) | body[3]);
    bool handshake = payload[12] == 0x70 || payload[12] == 0xF0 || payload[12] == 0x72 || payload[12] == 0xF2;
    EXPECT_EQ((flags & ovMFPPacket::kFlagHandshake) != 0, handshake);
    // Each kind in the order it first shows: a handshake chunk repeated on
    // a slow machine may land after the answer to its first copy.
    if (std::find(types.begin(), types.end(), payload[12]) == types.end()) types.push_back(payload[12]);
  }
  unlink(log.c_str());
  ASSERT_GE(types.size(), 5u);
  EXPECT_EQ(std::vector<uint8_t>(types.begin(), types.begin() + 5), std::vector<uint8_t>({0x70, 0xF0, 0x72, 0xF2, 0x02}));
  MFP_instance_destroy(alice);
  MFP_instance_destroy(bob);
}

}  // namespace
