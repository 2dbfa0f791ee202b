// The benchmark's peer process (see ovBinaryPacketPeer.h). "protocol": a
// binary packet protocol over a socket transport on this process's own
// poll thread; "protocol-tcp": the same over the TCP transport's wrapper and
// polling threads; "framing": the same length-prefixed frames read with
// blocking PR_Recv, the baseline's reader. Ends when the other end closes.
#include <private/pprio.h>
#include <prio.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "LoopbackSocket.h"
#include "NetworkPlatform.h"
#include "SocketTransportSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsServiceManagerUtils.h"
#include "ovBinaryPacketPeer.h"
#include "ovIBinaryPacketProtocol.h"
#include "ovISocketTransport.h"
#include "ovISocketTransportRegistry.h"

namespace {

ovbench::PeerCounters* gCounters = nullptr;
std::atomic<bool> gClosed{false};

class Receiver final : public ovIBinaryPacketProtocolListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnSignatureSent(ovIBinaryPacketProtocol*) override { return NS_OK; }
  NS_IMETHOD OnSignatureReceived(ovIBinaryPacketProtocol* aProtocol) override { return aProtocol->StartReceiving(); }
  NS_IMETHOD OnPacketReceived(ovIBinaryPacketProtocol* aProtocol, ovIBencodedDictionary*) override {
    gCounters->mReceived.fetch_add(1);
    return aProtocol->StartReceiving();
  }
  NS_IMETHOD OnPacketSent(ovIBinaryPacketProtocol*) override { return NS_OK; }
  NS_IMETHOD OnClose(ovIBinaryPacketProtocol*, nsresult) override {
    gClosed.store(true);
    return NS_OK;
  }

 private:
  ~Receiver() = default;
};
NS_IMPL_ISUPPORTS(Receiver, ovIBinaryPacketProtocolListener)

int RunProtocol(PRFileDesc* aFd, bool aTcpPolling) {
  ovtest::StartNetworkPlatform();
  nsCOMPtr<ovISocketTransportRegistry> registry = do_GetService(OV_TRANSPORTREGISTRY_CONTRACTID);
  if (!registry || NS_FAILED(registry->Init())) return 2;
  nsCOMPtr<ovISocketWrapper> socket;
  if (aTcpPolling) socket = ovbench::PolledWrapper(aFd);
  else socket = new ovtest::LoopbackSocket(aFd);
  if (!socket) return 2;
  nsCOMPtr<ovISocketTransport> transport = ovtest::TransportOver(socket);
  if (!transport) return 2;
  nsCOMPtr<ovIBinaryPacketProtocol> in = do_CreateInstance(OV_BINARYPACKETPROTOCOL_CONTRACTID);
  nsCOMPtr<Receiver> receiver = new Receiver();
  if (!in || NS_FAILED(in->InitIncoming(transport, receiver, "", "")) || NS_FAILED(in->StartReceiving())) return 2;
  gCounters->mReady.store(1);
  while (!gClosed.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return 0;
}

int RunFraming(PRFileDesc* aFd) {
  std::vector<char> payload;
  gCounters->mReady.store(1);
  while (ovbench::ReceiveFrame(aFd, payload)) gCounters->mReceived.fetch_add(1);
  PR_Close(aFd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A benchmark that dies must not leave its peer behind.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (argc != 2) return 2;
  void* page = mmap(nullptr, sizeof(ovbench::PeerCounters), PROT_READ | PROT_WRITE, MAP_SHARED,
                    ovbench::kPeerCountersFd, 0);
  if (page == MAP_FAILED) return 2;
  gCounters = static_cast<ovbench::PeerCounters*>(page);
  PRFileDesc* fd = PR_ImportTCPSocket(ovbench::kPeerSocketFd);
  if (!fd) return 2;
  int status = 2;
  if (strcmp(argv[1], "protocol") == 0) status = RunProtocol(fd, false);
  else if (strcmp(argv[1], "protocol-tcp") == 0) status = RunProtocol(fd, true);
  else if (strcmp(argv[1], "framing") == 0) status = RunFraming(fd);
  // The platform's threads are still running: no teardown.
  _exit(status);
}
