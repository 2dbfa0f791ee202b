// Packets per second through two binary packet protocols on a loopback
// pair (poll thread, socket transports, buffered streams), and the same
// length-prefixed framing moved with blocking PR_Send/PR_Recv between two
// threads on another pair: the floor the protocol is held against.
#include <benchmark/benchmark.h>
#include <prio.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackSocket.h"
#include "NetworkPlatform.h"
#include "nsComponentManagerUtils.h"
#include "ovIBencodedDictionaryMutable.h"
#include "ovIBinaryPacketProtocol.h"
#include "ovIConnectionMechanism.h"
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

nsCOMPtr<ovISocketTransport> Over(ovISocketWrapper* aWrapper) {
  nsCOMPtr<ovISocketTransport> transport = do_CreateInstance(OV_SOCKETTRANSPORT_CONTRACTID);
  nsCOMPtr<ovIConnectionMechanismListener> attach = do_QueryInterface(transport);
  attach->OnMechanismResult(nullptr, NS_OK, aWrapper);
  return transport;
}

// A dictionary whose encoding is about aSize bytes.
nsCOMPtr<ovIBencodedDictionary> PacketOf(size_t aSize) {
  nsCOMPtr<ovIBencodedDictionaryMutable> packet = do_CreateInstance(OV_BENCODEDDICTIONARY_CONTRACTID);
  packet->SetString(nsCString("p"), nsCString(std::string(aSize > 16 ? aSize - 16 : 1, 'x')));
  nsCOMPtr<ovIBencodedDictionary> readable = do_QueryInterface(packet);
  return readable;
}

void BM_ProtocolPackets(benchmark::State& aState) {
  ovtest::StartNetworkPlatform();
  // As the network start-up does before any transport exists.
  static bool sRegistry = [] {
    nsCOMPtr<ovISocketTransportRegistry> registry = do_GetService(OV_TRANSPORTREGISTRY_CONTRACTID);
    return registry && NS_SUCCEEDED(registry->Init());
  }();
  (void)sRegistry;
  nsCOMPtr<ovtest::LoopbackSocket> a, b;
  ovtest::NewSocketPair(a, b);
  nsCOMPtr<Counter> sender = new Counter(), receiver = new Counter();
  nsCOMPtr<ovIBinaryPacketProtocol> out = do_CreateInstance(OV_BINARYPACKETPROTOCOL_CONTRACTID);
  nsCOMPtr<ovIBinaryPacketProtocol> in = do_CreateInstance(OV_BINARYPACKETPROTOCOL_CONTRACTID);
  in->InitIncoming(Over(b), receiver, "", "");
  out->InitOutgoing(Over(a), sender, "", "");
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

bool RecvAll(PRFileDesc* aFd, void* aBuffer, PRInt32 aCount) {
  char* at = static_cast<char*>(aBuffer);
  while (aCount > 0) {
    PRInt32 n = PR_Recv(aFd, at, aCount, 0, PR_INTERVAL_NO_TIMEOUT);
    if (n <= 0) return false;
    at += n;
    aCount -= n;
  }
  return true;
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
    while (!stop.load()) {
      unsigned char length[4];
      if (!RecvAll(fds[1], length, 4)) break;
      PRUint32 size = (PRUint32(length[0]) << 24) | (PRUint32(length[1]) << 16) | (PRUint32(length[2]) << 8) | length[3];
      if (!RecvAll(fds[1], payload.data(), PRInt32(size))) break;
      ++received;
    }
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

}  // namespace

BENCHMARK(BM_ProtocolPackets)->Arg(100)->Arg(65536)->UseRealTime();
BENCHMARK(BM_BlockingFraming)->Arg(100)->Arg(65536)->UseRealTime();
