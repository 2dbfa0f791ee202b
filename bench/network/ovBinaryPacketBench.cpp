// Packets per second through two binary packet protocols on a loopback
// pair (poll thread, socket transports, buffered streams), and the same
// length-prefixed framing moved with blocking PR_Send/PR_Recv between two
// threads on another pair: the floor the protocol is held against.
// The ...ToPeerProcess rows put the receiving end in a process of its own
// (bench_binary_packets_peer), as two real peers are, each with its own
// socket thread: the protocol there, and the blocking reader there.
// The ...OverTcpPolling rows run the protocols over the TCP transport's own
// descriptor wrapper and polling threads, as the connections a host makes
// do; the other protocol rows over the tests' loopback wrapper, one plain
// poll thread for all its sockets.
// Where the host runs the virtual CPUs of a sender and its peer changes
// from second to second and moves either row by up to 2x, so one run of
// each row after the other compares two placements. Compare the rows in
// repetitions interleaved at random, by their medians:
//   --benchmark_filter=ToPeerProcess/100/ --benchmark_repetitions=8
//   --benchmark_enable_random_interleaving=true --benchmark_min_time=0.25
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <private/pprio.h>
#include <prio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackSocket.h"
#include "NetworkPlatform.h"
#include "SocketTransportSupport.h"
#include "ovBinaryPacketPeer.h"
#include "nsComponentManagerUtils.h"
#include "ovIBencodedDictionaryMutable.h"
#include "ovIBinaryPacketProtocol.h"
#include "nsServiceManagerUtils.h"
#include "ovISocketTransport.h"
#include "ovISocketTransportRegistry.h"

namespace {

const int kBatch = 64;

class Counter final : public ovIBinaryPacketProtocolListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnSignatureSent(ovIBinaryPacketProtocol*) override { return NS_OK; }
  NS_IMETHOD OnSignatureReceived(ovIBinaryPacketProtocol* aProtocol) override { return aProtocol->StartReceiving(); }
  NS_IMETHOD OnPacketReceived(ovIBinaryPacketProtocol* aProtocol, ovIBencodedDictionary*) override {
    ++mReceived;
    return aProtocol->StartReceiving();
  }
  NS_IMETHOD OnPacketSent(ovIBinaryPacketProtocol*) override { return NS_OK; }
  NS_IMETHOD OnClose(ovIBinaryPacketProtocol*, nsresult) override { return NS_OK; }
  std::atomic<long> mReceived{0};

 private:
  ~Counter() = default;
};
NS_IMPL_ISUPPORTS(Counter, ovIBinaryPacketProtocolListener)

// A dictionary whose encoding is about aSize bytes.
nsCOMPtr<ovIBencodedDictionary> PacketOf(size_t aSize) {
  nsCOMPtr<ovIBencodedDictionaryMutable> packet = do_CreateInstance(OV_BENCODEDDICTIONARY_CONTRACTID);
  packet->SetString(nsCString("p"), nsCString(std::string(aSize > 16 ? aSize - 16 : 1, 'x')));
  nsCOMPtr<ovIBencodedDictionary> readable = do_QueryInterface(packet);
  return readable;
}

// The platform, and the registry as the network start-up makes it before
// any transport exists; once per process.
void StartPlatform() {
  ovtest::StartNetworkPlatform();
  static bool sRegistry = [] {
    nsCOMPtr<ovISocketTransportRegistry> registry = do_GetService(OV_TRANSPORTREGISTRY_CONTRACTID);
    return registry && NS_SUCCEEDED(registry->Init());
  }();
  (void)sRegistry;
}

void ProtocolPackets(benchmark::State& aState, bool aTcpPolling) {
  StartPlatform();
  nsCOMPtr<ovISocketWrapper> a, b;
  if (aTcpPolling) {
    PRFileDesc* fds[2];
    if (PR_NewTCPSocketPair(fds) == PR_SUCCESS) {
      a = ovbench::PolledWrapper(fds[0]);
      b = ovbench::PolledWrapper(fds[1]);
    }
  } else {
    nsCOMPtr<ovtest::LoopbackSocket> first, second;
    ovtest::NewSocketPair(first, second);
    a = first.get();
    b = second.get();
  }
  if (!a || !b) {
    aState.SkipWithError("no socket pair");
    return;
  }
  nsCOMPtr<Counter> sender = new Counter(), receiver = new Counter();
  nsCOMPtr<ovIBinaryPacketProtocol> out = do_CreateInstance(OV_BINARYPACKETPROTOCOL_CONTRACTID);
  nsCOMPtr<ovIBinaryPacketProtocol> in = do_CreateInstance(OV_BINARYPACKETPROTOCOL_CONTRACTID);
  in->InitIncoming(ovtest::TransportOver(b), receiver, "", "");
  out->InitOutgoing(ovtest::TransportOver(a), sender, "", "");
  in->StartReceiving();
  nsCOMPtr<ovIBencodedDictionary> packet = PacketOf(size_t(aState.range(0)));
  long expected = 0;
  for (auto _ : aState) {
    for (int i = 0; i < kBatch; ++i) out->SendPacket(packet);
    expected += kBatch;
    while (receiver->mReceived.load() < expected) std::this_thread::yield();
  }
  aState.SetItemsProcessed(aState.iterations() * kBatch);
  out->Close();
  in->Close();
}

void BM_ProtocolPackets(benchmark::State& aState) { ProtocolPackets(aState, false); }
void BM_ProtocolPacketsOverTcpPolling(benchmark::State& aState) { ProtocolPackets(aState, true); }

// The peer program lies beside this one.
std::string PeerProgram() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return std::string();
  std::string path(self, size_t(n));
  size_t slash = path.rfind('/');
  return path.substr(0, slash + 1) + "bench_binary_packets_peer";
}

// The peer process with its end of the pair; the counters it writes are
// mapped here too.
class PeerProcess {
 public:
  ~PeerProcess() {
    // It ends when it sees the end of the stream; one that does not is
    // stopped rather than waited for.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (mPid > 0 && waitpid(mPid, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        kill(mPid, SIGKILL);
        waitpid(mPid, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (mCounters) munmap(mCounters, sizeof(ovbench::PeerCounters));
  }
  // Hands aPeerEnd over (closed here whatever happens) and waits until the
  // peer is ready to receive. aOwnEnd stays out of the peer: a copy there
  // would keep the stream open after this side closes it, and the peer
  // would never end.
  bool Start(const char* aMode, PRFileDesc* aPeerEnd, PRFileDesc* aOwnEnd) {
    const int own = int(PR_FileDesc2NativeHandle(aOwnEnd));
    int page = memfd_create("ov-peer-counters", MFD_CLOEXEC);
    bool ok = page >= 0 && ftruncate(page, sizeof(ovbench::PeerCounters)) == 0;
    if (ok) {
      void* at = mmap(nullptr, sizeof(ovbench::PeerCounters), PROT_READ | PROT_WRITE, MAP_SHARED, page, 0);
      ok = at != MAP_FAILED;
      if (ok) mCounters = new (at) ovbench::PeerCounters{{0}, {0}};
    }
    if (ok) ok = fcntl(own, F_SETFD, fcntl(own, F_GETFD) | FD_CLOEXEC) == 0;
    if (ok) {
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_adddup2(&actions, int(PR_FileDesc2NativeHandle(aPeerEnd)), ovbench::kPeerSocketFd);
      posix_spawn_file_actions_adddup2(&actions, page, ovbench::kPeerCountersFd);
      std::string program = PeerProgram();
      char* argv[] = {program.data(), const_cast<char*>(aMode), nullptr};
      ok = !program.empty() && posix_spawn(&mPid, program.c_str(), &actions, nullptr, argv, environ) == 0;
      posix_spawn_file_actions_destroy(&actions);
    }
    if (page >= 0) close(page);
    PR_Close(aPeerEnd);
    if (!ok) {
      mPid = 0;
      return false;
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!mCounters->mReady.load()) {
      if (std::chrono::steady_clock::now() > until || waitpid(mPid, nullptr, WNOHANG) == mPid) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  long Received() const { return mCounters->mReceived.load(); }

 private:
  pid_t mPid = 0;
  ovbench::PeerCounters* mCounters = nullptr;
};

void ProtocolPacketsToPeerProcess(benchmark::State& aState, bool aTcpPolling) {
  StartPlatform();
  PRFileDesc* fds[2];
  if (PR_NewTCPSocketPair(fds) != PR_SUCCESS) {
    aState.SkipWithError("no socket pair");
    return;
  }
  nsCOMPtr<ovISocketWrapper> a;
  if (aTcpPolling) a = ovbench::PolledWrapper(fds[0]);
  else a = new ovtest::LoopbackSocket(fds[0]);
  if (!a) {
    PR_Close(fds[1]);
    aState.SkipWithError("no socket wrapper");
    return;
  }
  PeerProcess peer;
  if (!peer.Start(aTcpPolling ? "protocol-tcp" : "protocol", fds[1], fds[0])) {
    aState.SkipWithError("the peer process did not start");
    return;
  }
  nsCOMPtr<Counter> sender = new Counter();
  nsCOMPtr<ovIBinaryPacketProtocol> out = do_CreateInstance(OV_BINARYPACKETPROTOCOL_CONTRACTID);
  out->InitOutgoing(ovtest::TransportOver(a), sender, "", "");
  nsCOMPtr<ovIBencodedDictionary> packet = PacketOf(size_t(aState.range(0)));
  long expected = 0;
  for (auto _ : aState) {
    for (int i = 0; i < kBatch; ++i) out->SendPacket(packet);
    expected += kBatch;
    while (peer.Received() < expected) std::this_thread::yield();
  }
  aState.SetItemsProcessed(aState.iterations() * kBatch);
  // The peer sees the end of the stream and exits.
  out->Close();
}

void BM_ProtocolPacketsToPeerProcess(benchmark::State& aState) { ProtocolPacketsToPeerProcess(aState, false); }
void BM_ProtocolPacketsOverTcpPollingToPeerProcess(benchmark::State& aState) {
  ProtocolPacketsToPeerProcess(aState, true);
}

void BM_BlockingFraming(benchmark::State& aState) {
  PRFileDesc* fds[2];
  if (PR_NewTCPSocketPair(fds) != PR_SUCCESS) {
    aState.SkipWithError("no socket pair");
    return;
  }
  std::string frame(4 + size_t(aState.range(0)), 'x');
  PRUint32 n = PRUint32(aState.range(0));
  frame[0] = char(n >> 24), frame[1] = char(n >> 16), frame[2] = char(n >> 8), frame[3] = char(n);
  std::atomic<bool> stop{false};
  std::atomic<long> received{0};
  std::thread reader([&] {
    std::vector<char> payload(n);
    while (!stop.load() && ovbench::ReceiveFrame(fds[1], payload)) ++received;
  });
  long expected = 0;
  for (auto _ : aState) {
    for (int i = 0; i < kBatch; ++i) PR_Send(fds[0], frame.data(), PRInt32(frame.size()), 0, PR_INTERVAL_NO_TIMEOUT);
    expected += kBatch;
    while (received.load() < expected) std::this_thread::yield();
  }
  aState.SetItemsProcessed(aState.iterations() * kBatch);
  stop.store(true);
  PR_Shutdown(fds[0], PR_SHUTDOWN_BOTH);
  reader.join();
  PR_Close(fds[0]);
  PR_Close(fds[1]);
}

void BM_BlockingFramingToPeerProcess(benchmark::State& aState) {
  PRFileDesc* fds[2];
  if (PR_NewTCPSocketPair(fds) != PR_SUCCESS) {
    aState.SkipWithError("no socket pair");
    return;
  }
  PeerProcess peer;
  if (!peer.Start("framing", fds[1], fds[0])) {
    PR_Close(fds[0]);
    aState.SkipWithError("the peer process did not start");
    return;
  }
  std::string frame(4 + size_t(aState.range(0)), 'x');
  PRUint32 n = PRUint32(aState.range(0));
  frame[0] = char(n >> 24), frame[1] = char(n >> 16), frame[2] = char(n >> 8), frame[3] = char(n);
  long expected = 0;
  for (auto _ : aState) {
    for (int i = 0; i < kBatch; ++i) PR_Send(fds[0], frame.data(), PRInt32(frame.size()), 0, PR_INTERVAL_NO_TIMEOUT);
    expected += kBatch;
    while (peer.Received() < expected) std::this_thread::yield();
  }
  aState.SetItemsProcessed(aState.iterations() * kBatch);
  PR_Shutdown(fds[0], PR_SHUTDOWN_BOTH);
  PR_Close(fds[0]);
}

}  // namespace

BENCHMARK(BM_ProtocolPackets)->Arg(100)->Arg(65536)->UseRealTime();
BENCHMARK(BM_ProtocolPacketsOverTcpPolling)->Arg(100)->Arg(65536)->UseRealTime();
BENCHMARK(BM_BlockingFraming)->Arg(100)->Arg(65536)->UseRealTime();
BENCHMARK(BM_ProtocolPacketsToPeerProcess)->Arg(100)->Arg(65536)->UseRealTime();
BENCHMARK(BM_ProtocolPacketsOverTcpPollingToPeerProcess)->Arg(100)->Arg(65536)->UseRealTime();
BENCHMARK(BM_BlockingFramingToPeerProcess)->Arg(100)->Arg(65536)->UseRealTime();
