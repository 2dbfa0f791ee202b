// Bulk data through one ordered MFP flow (test callback: identity cipher)
// beside its baselines in the same run:
// - 256 MiB over 127.0.0.1 beside a UDP blast of 1424-byte datagrams
//   doing the same per-packet work (copy, checksum, identity cipher) and
//   beside a loopback TCP pair;
// - 16 MiB between namespaces of the bench's own, lossless and with 5 %
//   of the receiver's input dropped (nftables), skipped without the
//   rights to make namespaces;
// - 64-byte messages a second through one flow;
// - a floor: only the work the engine's threads are held to, one datagram
//   a network-thread pass (wait, then one receive) and a sending thread
//   that sleeps on its 15 ms tick unless an acknowledgement wakes it.
#include <arpa/inet.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "ListeningSocket.h"
#include "NamespaceLab.h"
#include "ovMFPLab.h"
#include "ovMFPTestCallback.h"
#include "ovMFPTransfer.h"
#include "p2p/mfp/engine/ovMFPPacket.h"

namespace {

constexpr size_t kBytes = 256u << 20;
constexpr size_t kLabBytes = 16u << 20;
constexpr int kMessage = 1024;

struct sockaddr_in Loopback(uint16_t aPort) {
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(aPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

struct sockaddr_storage AddressOf(MFP_instance_h aInstance, const char* aHost) {
  struct sockaddr_in address = {};
  socklen_t length = sizeof address;
  MFP_instance_local_address(aInstance, reinterpret_cast<struct sockaddr*>(&address), &length);
  inet_pton(AF_INET, aHost, &address.sin_addr);
  struct sockaddr_storage to = {};
  memcpy(&to, &address, sizeof address);
  return to;
}

// aBytes through one ordered flow alice → bob per iteration; the bytes
// that arrived intact, or -1.
int64_t FlowRun(MFP_instance_h aAlice, MFP_instance_h aBob, const struct sockaddr_storage& aTo, int aPort,
                size_t aBytes) {
  int flow = MFP_flow_open(aAlice, &aTo, 1, 0, "bob", 3, 7, 1 << 20, 1 << 20, 0, 0);
  int messages = int(aBytes / kMessage);
  ovMFPTransferResult result = ovMFPTransfer::Run(aAlice, flow, aBob, aPort, messages, 1 << 20, 60000);
  if (!result.accepted || result.writerFailed || !result.intact || result.received != messages) return -1;
  return int64_t(messages) * kMessage;
}

void BM_MFPOrderedFlow(benchmark::State& aState) {
  ovMFPTestCallback aliceCallback("alice", 1);
  ovMFPTestCallback bobCallback("bob", 2);
  aliceCallback.Trust("bob");
  bobCallback.Trust("alice");
  MFP_instance_h alice = MFP_instance_create(0, aliceCallback.Function(), aliceCallback.Context());
  MFP_instance_h bob = MFP_instance_create(0, bobCallback.Function(), bobCallback.Context());
  struct sockaddr_storage to = AddressOf(bob, "127.0.0.1");
  int port = MFP_port_open(bob, 7);
  int64_t moved = 0;
  for (auto _ : aState) {
    int64_t bytes = FlowRun(alice, bob, to, port, kBytes);
    if (bytes < 0) {
      aState.SkipWithError("the transfer did not arrive intact");
      break;
    }
    moved += bytes;
  }
  aState.SetBytesProcessed(moved);
  MFP_instance_destroy(alice);
  MFP_instance_destroy(bob);
}
BENCHMARK(BM_MFPOrderedFlow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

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
BENCHMARK(BM_UdpBlastBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// A TCP connection on 127.0.0.1 carrying the same bytes in 64 KiB writes.
void BM_TcpLoopbackPair(benchmark::State& aState) {
  ovtest::ListeningSocket listener(1);
  const struct sockaddr_in any = listener.Address();
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  connect(client, reinterpret_cast<const struct sockaddr*>(&any), sizeof any);
  int server = accept4(listener.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
  int64_t moved = 0;
  for (auto _ : aState) {
    std::thread writing([&] {
      std::vector<uint8_t> chunk(64 * 1024, 0x5A);
      for (size_t sent = 0; sent < kBytes; sent += chunk.size()) {
        size_t done = 0;
        while (done < chunk.size()) {
          ssize_t n = send(client, chunk.data() + done, chunk.size() - done, MSG_NOSIGNAL);
          if (n <= 0) return;
          done += size_t(n);
        }
      }
    });
    std::vector<uint8_t> buffer(64 * 1024);
    size_t got = 0;
    while (got < kBytes) {
      ssize_t n = recv(server, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      got += size_t(n);
    }
    writing.join();
    moved += int64_t(got);
  }
  aState.SetBytesProcessed(moved);
  close(client);
  close(server);
}
BENCHMARK(BM_TcpLoopbackPair)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// 64-byte messages through one ordered flow on 127.0.0.1: messages a second.
void BM_MFPSmallMessages(benchmark::State& aState) {
  constexpr int kCount = 100000;
  ovMFPTestCallback aliceCallback("alice", 3);
  ovMFPTestCallback bobCallback("bob", 4);
  aliceCallback.Trust("bob");
  bobCallback.Trust("alice");
  MFP_instance_h alice = MFP_instance_create(0, aliceCallback.Function(), aliceCallback.Context());
  MFP_instance_h bob = MFP_instance_create(0, bobCallback.Function(), bobCallback.Context());
  struct sockaddr_storage to = AddressOf(bob, "127.0.0.1");
  int port = MFP_port_open(bob, 7);
  int64_t messages = 0;
  for (auto _ : aState) {
    int flow = MFP_flow_open(alice, &to, 1, 0, "bob", 3, 7, 1 << 20, 1 << 20, 0, 0);
    std::thread writer([&] {
      uint8_t message[64] = {};
      for (int i = 0; i < kCount; ++i) MFP_flow_write(alice, flow, message, sizeof message, nullptr, i + 1 == kCount);
    });
    MFP_pollitem item = {port, MFP_POLLIN, 0};
    MFP_poll(bob, &item, 1, 60000);
    int accepted = MFP_port_accept_nowait(bob, port, 0, 1 << 20, 0, 0);
    uint8_t buffer[128];
    for (;;) {
      int got = MFP_flow_read(bob, accepted, buffer, sizeof buffer, nullptr);
      if (got == -3) {
        MFP_pollitem readable = {accepted, MFP_POLLIN, 0};
        if (MFP_poll(bob, &readable, 1, 60000) <= 0) break;
        continue;
      }
      if (got < 0) break;
      ++messages;
    }
    writer.join();
    MFP_flow_close(bob, accepted);
  }
  aState.SetItemsProcessed(messages);
  MFP_instance_destroy(alice);
  MFP_instance_destroy(bob);
}
BENCHMARK(BM_MFPSmallMessages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// 16 MiB between two namespaces joined by a veth pair; the argument is the
// share of B's input dropped, in percent.
void BM_MFPNamespacePair(benchmark::State& aState) {
  std::string refusal = ovtest::NamespaceRefusal();
  if (!refusal.empty()) {
    aState.SkipWithError(("cannot create network namespaces: " + refusal).c_str());
    return;
  }
  int percent = int(aState.range(0));
  ovtest::MFPLabLink lab(ovtest::MFPLabLink::kVeth);
  if (percent) lab.DropInB(percent);
  if (!lab.Error().empty()) {
    aState.SkipWithError(lab.Error().c_str());
    return;
  }
  ovMFPTestCallback aliceCallback("alice", 5);
  ovMFPTestCallback bobCallback("bob", 6);
  aliceCallback.Trust("bob");
  bobCallback.Trust("alice");
  MFP_instance_h alice = nullptr;
  MFP_instance_h bob = nullptr;
  {
    ovtest::InNamespace a(lab.A());
    alice = MFP_instance_create(0, aliceCallback.Function(), aliceCallback.Context());
  }
  {
    ovtest::InNamespace b(lab.B());
    bob = MFP_instance_create(0, bobCallback.Function(), bobCallback.Context());
  }
  struct sockaddr_storage to = AddressOf(bob, "10.93.0.2");
  int port = MFP_port_open(bob, 7);
  int64_t moved = 0;
  for (auto _ : aState) {
    int64_t bytes = FlowRun(alice, bob, to, port, kLabBytes);
    if (bytes < 0) {
      aState.SkipWithError("the transfer did not arrive intact");
      break;
    }
    moved += bytes;
  }
  aState.SetBytesProcessed(moved);
  MFP_instance_destroy(alice);
  MFP_instance_destroy(bob);
}
BENCHMARK(BM_MFPNamespacePair)->Arg(0)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The floor: a receiving thread that takes one datagram a pass (wait for
// readability, receive one, check its sum) and acknowledges every second
// one; a sending thread that keeps 64 datagrams in flight and otherwise
// sleeps on a 15 ms tick that an acknowledgement cuts short.
void BM_PrescribedWorkFloor(benchmark::State& aState) {
  constexpr int kWindow = 64;
  int receiver = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in any = Loopback(0);
  bind(receiver, reinterpret_cast<struct sockaddr*>(&any), sizeof any);
  socklen_t length = sizeof any;
  getsockname(receiver, reinterpret_cast<struct sockaddr*>(&any), &length);
  struct sockaddr_in target = Loopback(ntohs(any.sin_port));
  int64_t moved = 0;
  for (auto _ : aState) {
    size_t datagrams = kBytes / kMessage;
    std::mutex lock;
    std::condition_variable tick;
    size_t acknowledged = 0;
    std::atomic<bool> done{false};
    std::thread network([&] {
      std::vector<uint8_t> datagram(2048);
      size_t received = 0;
      while (!done) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(receiver, &readable);
        struct timeval wait = {0, 15000};
        if (select(receiver + 1, &readable, nullptr, nullptr, &wait) <= 0) continue;
        ssize_t got = recvfrom(receiver, datagram.data(), datagram.size(), MSG_DONTWAIT, nullptr, nullptr);
        if (got <= 4 || !ovMFPPacket::ChecksumMatches(datagram.data() + 4, size_t(got) - 4)) continue;
        if (++received % 2 == 0 || received == datagrams) {
          std::lock_guard<std::mutex> hold(lock);
          acknowledged = received;
          tick.notify_one();
        }
      }
    });
    std::vector<uint8_t> datagram(1428);
    size_t sent = 0;
    std::unique_lock<std::mutex> hold(lock);
    while (acknowledged < datagrams) {
      while (sent < datagrams && sent - acknowledged < kWindow) {
        hold.unlock();
        memset(datagram.data() + 4, 0, 8);
        ovMFPPacket::StoreChecksum(datagram.data() + 4, 1424);
        sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<struct sockaddr*>(&target),
               sizeof target);
        ++sent;
        hold.lock();
      }
      size_t before = acknowledged;
      tick.wait_for(hold, std::chrono::milliseconds(15), [&] { return acknowledged != before; });
      // Datagrams the socket dropped are sent again after a tick without news.
      if (acknowledged == before) sent = acknowledged;
    }
    hold.unlock();
    done = true;
    network.join();
    moved += int64_t(datagrams) * kMessage;
  }
  aState.SetBytesProcessed(moved);
  close(sender);
  close(receiver);
}
BENCHMARK(BM_PrescribedWorkFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
