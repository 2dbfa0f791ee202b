// Bulk data through one ordered MFP flow on 127.0.0.1 (test callback:
// identity cipher), and the baseline: 1424-byte UDP datagrams between two
// loopback sockets, each copied, checksummed and "encrypted" the same way
// on both ends.
#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "ovMFPTestCallback.h"
#include "p2p/mfp/engine/ovMFPPacket.h"

namespace {

constexpr size_t kBytes = 64u << 20;
constexpr int kMessage = 1024;

struct sockaddr_in Loopback(uint16_t aPort) {
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(aPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

void BM_MFPOrderedFlow(benchmark::State& aState) {
  ovMFPTestCallback aliceCallback("alice", 1);
  ovMFPTestCallback bobCallback("bob", 2);
  aliceCallback.Trust("bob");
  bobCallback.Trust("alice");
  MFP_instance_h alice = MFP_instance_create(0, aliceCallback.Function(), aliceCallback.Context());
  MFP_instance_h bob = MFP_instance_create(0, bobCallback.Function(), bobCallback.Context());
  struct sockaddr_in bobAddress = {};
  socklen_t length = sizeof bobAddress;
  MFP_instance_local_address(bob, reinterpret_cast<struct sockaddr*>(&bobAddress), &length);
  bobAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  struct sockaddr_storage to = {};
  memcpy(&to, &bobAddress, sizeof bobAddress);
  int port = MFP_port_open(bob, 7);
  size_t moved = 0;
  for (auto _ : aState) {
    int flow = MFP_flow_open(alice, &to, 1, 0, nullptr, 0, 7, 1 << 20, 1 << 20, 0, 0);
    size_t messages = kBytes / kMessage;
    std::thread writer([&] {
      std::vector<uint8_t> message(kMessage, 0x5A);
      for (size_t i = 0; i < messages; ++i) MFP_flow_write(alice, flow, message.data(), kMessage, nullptr, i + 1 == messages);
    });
    MFP_pollitem item = {port, MFP_POLLIN, 0};
    MFP_poll(bob, &item, 1, 60000);
    int accepted = MFP_port_accept_nowait(bob, port, 1 << 20, 1 << 20, 0, 0);
    std::vector<uint8_t> buffer(2048);
    for (;;) {
      int got = MFP_flow_read(bob, accepted, buffer.data(), int(buffer.size()), nullptr);
      if (got == -3) {
        MFP_pollitem readable = {accepted, MFP_POLLIN, 0};
        if (MFP_poll(bob, &readable, 1, 60000) <= 0) break;
        continue;
      }
      if (got < 0) break;
      moved += size_t(got);
    }
    writer.join();
    MFP_flow_close(bob, accepted);
  }
  aState.SetBytesProcessed(int64_t(moved));
  MFP_instance_destroy(alice);
  MFP_instance_destroy(bob);
}
BENCHMARK(BM_MFPOrderedFlow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The per-packet work of the engine without it: copy into a body, checksum,
// identity cipher, send; the receiver copies back and checks the sum.
void BM_UdpBlastBaseline(benchmark::State& aState) {
  int receiver = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in any = Loopback(0);
  bind(receiver, reinterpret_cast<struct sockaddr*>(&any), sizeof any);
  int size = 8 << 20;
  setsockopt(receiver, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  socklen_t length = sizeof any;
  getsockname(receiver, reinterpret_cast<struct sockaddr*>(&any), &length);
  struct sockaddr_in target = Loopback(ntohs(any.sin_port));
  size_t moved = 0;
  for (auto _ : aState) {
    size_t datagrams = kBytes / kMessage;
    std::atomic<bool> done{false};
    std::thread reading([&] {
      std::vector<uint8_t> datagram(2048);
      std::vector<uint8_t> body(2048);
      while (true) {
        struct pollfd ready = {receiver, POLLIN, 0};
        if (poll(&ready, 1, done ? 0 : 100) <= 0) {
          if (done) break;
          continue;
        }
        ssize_t got = recv(receiver, datagram.data(), datagram.size(), 0);
        if (got <= 0) continue;
        memcpy(body.data(), datagram.data() + 4, size_t(got) - 4);
        if (ovMFPPacket::ChecksumMatches(body.data(), size_t(got) - 4)) moved += kMessage;
      }
    });
    std::vector<uint8_t> message(kMessage, 0x5A);
    std::vector<uint8_t> body(1424);
    std::vector<uint8_t> datagram(1428);
    for (size_t i = 0; i < datagrams; ++i) {
      memset(body.data(), 0, 8);
      memcpy(body.data() + 24, message.data(), kMessage);
      ovMFPPacket::StoreChecksum(body.data(), 24 + kMessage + 376);
      memcpy(datagram.data() + 4, body.data(), body.size());
      sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<struct sockaddr*>(&target), sizeof target);
    }
    done = true;
    reading.join();
  }
  aState.SetBytesProcessed(int64_t(moved));
  close(sender);
  close(receiver);
}
BENCHMARK(BM_UdpBlastBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
