// One ordered flow between two running MFP services (alice's and bob's of
// the test PKI, the NSS callback, the start-up's buffers of 64 KiB) on
// loopback: 16 MiB through the socket wrappers the way a socket transport
// drives them (write until it would block, wait for the loop's notice on
// an event queue's thread, one operation per notice) beside the same
// 16 MiB written and read at engine level on the same two instances
// (MFP_flow_write/MFP_flow_read with MFP_poll, the flow tests' transfer),
// and a floor doing only the wrapper's prescribed work: an engine poll
// before every single write and read, on the caller's threads.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>

#include "MFPBaseWorld.h"
#include "MFPCryptoWorld.h"
#include "WrapperBenchSupport.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "ovDeploymentSettings.h"
#include "ovMFPEngine.h"
#include "ovMFPTestAddresses.h"
#include "ovMFPTransfer.h"
#include "ovModuleTestSupport.h"
#include "p2p/mfp/base/ovMFPSocketWrapper.h"

namespace {

constexpr PRUint64 kBytes = 16u << 20;
constexpr int kBuffer = 65536;

mfpcrypto::World& World() {
  static ovtest::ModuleEnvironment* sEnvironment = [] {
    auto* environment = new ovtest::ModuleEnvironment(ovtest::ModuleRuntimeOptions{true, true});
    environment->SetUp();
    return environment;
  }();
  (void)sEnvironment;
  return mfpcrypto::World::Get();
}

std::string Identity(const char* aUser) { return std::string(aUser) + "@" OV_USERS_DOMAIN; }

// A thread that handles its event queue's events until stopped: where
// the wrappers' notices run, as on the network context's socket thread.
class QueueThread {
 public:
  QueueThread() {
    mThread = std::thread([this] {
      nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
      queues->CreateThreadEventQueue();
      nsCOMPtr<nsIEventQueue> queue;
      queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue));
      mQueue = queue;
      mReady.store(true);
      PLEvent* event = nullptr;
      while (NS_SUCCEEDED(queue->WaitForEvent(&event)) && event) queue->HandleEvent(event);
      queues->DestroyThreadEventQueue();
    });
    while (!mReady.load()) std::this_thread::yield();
  }
  ~QueueThread() {
    mQueue->StopAcceptingEvents();
    mThread.join();
  }
  nsIEventQueue* Queue() const { return mQueue; }

 private:
  std::thread mThread;
  std::atomic<bool> mReady{false};
  nsCOMPtr<nsIEventQueue> mQueue;
};

struct Services {
  nsRefPtr<ovMFPService> alice, bob;
  MFP_instance_h aliceI = nullptr, bobI = nullptr;
  bool ready = false;
};

Services& Started() {
  static Services services;
  static bool tried = false;
  if (tried) return services;
  tried = true;
  if (!World().Ready()) return services;
  services.alice = mfpbase::StartedService(mfpbase::StartupConfig(35000), "alice");
  services.bob = mfpbase::StartedService(mfpbase::StartupConfig(35001), "bob");
  if (!services.alice || !services.bob || NS_FAILED(services.alice->GetMFPInstance(&services.aliceI)) ||
      NS_FAILED(services.bob->GetMFPInstance(&services.bobI)))
    return services;
  services.ready = true;
  return services;
}

int OpenFlow(const Services& aServices, int aPort) {
  struct sockaddr_storage to = ovMFPStorage(ovMFPLoopback(35001));
  const std::string identity = Identity("bob");
  return MFP_flow_open(aServices.aliceI, &to, 1, 0, identity.data(), int(identity.size()), aPort, kBuffer, kBuffer,
                       0, 0);
}

void BM_FlowThroughWrappers(benchmark::State& aState) {
  Services& services = Started();
  if (!services.ready) return aState.SkipWithError("no services");
  QueueThread thread;
  int64_t moved = 0;
  int enginePort = 20;
  for (auto _ : aState) {
    const int port = MFP_port_open(services.bobI, enginePort);
    const int flow = OpenFlow(services, enginePort++);
    nsRefPtr<ovMFPSocketWrapper> listener, out;
    if (port < 0 || flow < 0 ||
        NS_FAILED(ovMFPSocketWrapper::CreateWrapper(port, OV_MFPWRAPPER_PORT, services.bob, thread.Queue(),
                                                    getter_AddRefs(listener))) ||
        NS_FAILED(ovMFPSocketWrapper::CreateWrapper(flow, OV_MFPWRAPPER_FLOW, services.alice, thread.Queue(),
                                                    getter_AddRefs(out))))
      return aState.SkipWithError("no wrappers");
    // The first byte makes the flow known at bob's port.
    nsCOMPtr<ovbench::PollWaiter> waiter = new ovbench::PollWaiter();
    PRUint32 n = 0;
    while (out->Write("h", 1, &n) == NS_BASE_STREAM_WOULD_BLOCK) waiter->Wait(out, false);
    nsCOMPtr<ovIMFPSocketWrapper> accepted;
    for (;;) {
      waiter->Wait(listener, true);
      if (NS_SUCCEEDED(listener->Accept(getter_AddRefs(accepted))) && accepted) break;
    }
    char first[1024];
    while (accepted->Read(first, sizeof(first), &n) == NS_BASE_STREAM_WOULD_BLOCK) waiter->Wait(accepted, true);
    if (!ovbench::Transfer(out, accepted, kBytes)) return aState.SkipWithError("short transfer");
    moved += int64_t(kBytes);
    accepted->Close();
    out->Close();
    listener->Close();
  }
  aState.SetBytesProcessed(moved);
}
BENCHMARK(BM_FlowThroughWrappers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_FlowAtEngineLevel(benchmark::State& aState) {
  Services& services = Started();
  if (!services.ready) return aState.SkipWithError("no services");
  int64_t moved = 0;
  int enginePort = 40;
  for (auto _ : aState) {
    const int port = MFP_port_open(services.bobI, enginePort);
    const int flow = OpenFlow(services, enginePort++);
    const int messages = int(kBytes / ovMFPTransfer::kMessage);
    ovMFPTransferResult result =
        ovMFPTransfer::Run(services.aliceI, flow, services.bobI, port, messages, kBuffer, 60000);
    if (!result.accepted || result.writerFailed || !result.intact || result.received != messages)
      return aState.SkipWithError("the transfer did not arrive intact");
    moved += int64_t(messages) * ovMFPTransfer::kMessage;
    MFP_port_close(services.bobI, port);
  }
  aState.SetBytesProcessed(moved);
}
BENCHMARK(BM_FlowAtEngineLevel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The floor: the wrapper's prescribed work without its hand-offs, one
// engine poll before every write and every read (one operation per
// readiness) on the caller's own threads, no polling thread or event queue.
void BM_FloorOnePollPerOperation(benchmark::State& aState) {
  Services& services = Started();
  if (!services.ready) return aState.SkipWithError("no services");
  int64_t moved = 0;
  int enginePort = 60;
  const int messages = int(kBytes / ovMFPTransfer::kMessage);
  for (auto _ : aState) {
    const int port = MFP_port_open(services.bobI, enginePort);
    const int flow = OpenFlow(services, enginePort++);
    std::atomic<bool> failed{false};
    std::thread writer([&] {
      char message[ovMFPTransfer::kMessage] = {};
      for (int i = 0; i < messages && !failed; ++i) {
        MFP_pollitem writable = {flow, MFP_POLLOUT, 0};
        if (MFP_poll(services.aliceI, &writable, 1, 60000) <= 0 ||
            MFP_flow_write(services.aliceI, flow, message, int(sizeof(message)), nullptr, 0) != int(sizeof(message)))
          failed = true;
      }
    });
    MFP_pollitem incoming = {port, MFP_POLLIN, 0};
    int accepted = -1;
    if (MFP_poll(services.bobI, &incoming, 1, 60000) > 0)
      accepted = MFP_port_accept_nowait(services.bobI, port, kBuffer, kBuffer, 0, 0);
    int received = 0;
    char buffer[2048];
    while (accepted >= 0 && received < messages) {
      MFP_pollitem readable = {accepted, MFP_POLLIN, 0};
      if (MFP_poll(services.bobI, &readable, 1, 60000) <= 0) break;
      const int got = MFP_flow_read(services.bobI, accepted, buffer, int(sizeof(buffer)), nullptr);
      if (got == -3) continue;
      if (got != ovMFPTransfer::kMessage) break;
      ++received;
    }
    if (received != messages) {
      failed = true;
      MFP_flow_close(services.aliceI, flow);
    }
    writer.join();
    if (failed) return aState.SkipWithError("the transfer did not arrive");
    moved += int64_t(messages) * ovMFPTransfer::kMessage;
    MFP_flow_close(services.aliceI, flow);
    MFP_flow_close(services.bobI, accepted);
    MFP_port_close(services.bobI, port);
  }
  aState.SetBytesProcessed(moved);
}
BENCHMARK(BM_FloorOnePollPerOperation)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
