// One ordered flow between two running MFP services (alice's and bob's of
// the test PKI, the NSS callback, the start-up's buffers of 64 KiB) on
// loopback: 16 MiB through the socket wrappers the way a socket transport
// drives them (write until it would block, wait for the loop's notice on
// an event queue's thread, one operation per notice); the same 16 MiB
// through a socket transport over each end's wrapper
// (BM_FlowThroughSocketTransports), written and read through its streams
// from callbacks on that thread as the protocols over a transport do, and
// checked on arrival; beside the same 16 MiB written and read at engine
// level on the same two instances (MFP_flow_write/MFP_flow_read with
// MFP_poll, the flow tests' transfer), and a floor doing only the
// wrapper's prescribed work: an engine poll before every single write and
// read, on the caller's threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MFPBaseWorld.h"
#include "MFPCryptoWorld.h"
#include "SocketTransportSupport.h"
#include "WrapperBenchSupport.h"
#include "nsIAsyncInputStream.h"
#include "nsIAsyncOutputStream.h"
#include "nsIEventQueue.h"
#include "ovDeploymentSettings.h"
#include "ovMFPEngine.h"
#include "ovMFPTestAddresses.h"
#include "ovMFPTransfer.h"
#include "ovModuleTestSupport.h"
#include "p2p/mfp/base/ovMFPSocketWrapper.h"
#include "tests/platform/threads/QueueThread.h"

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

// The ends of one flow from alice to bob, their notices on one queue.
struct WrappedFlow {
  nsRefPtr<ovMFPSocketWrapper> listener, out;
  nsCOMPtr<ovIMFPSocketWrapper> accepted;

  void Close() {
    if (accepted) accepted->Close();
    if (out) out->Close();
    if (listener) listener->Close();
  }
};

// Opens bob's port and alice's flow to it; the first byte, read here,
// makes the flow known at the port, which then accepts it.
bool OpenWrappedFlow(const Services& aServices, nsIEventQueue* aQueue, int aEnginePort, WrappedFlow* aFlow) {
  const int port = MFP_port_open(aServices.bobI, aEnginePort);
  const int flow = OpenFlow(aServices, aEnginePort);
  if (port < 0 || flow < 0 ||
      NS_FAILED(ovMFPSocketWrapper::CreateWrapper(port, OV_MFPWRAPPER_PORT, aServices.bob, aQueue,
                                                  getter_AddRefs(aFlow->listener))) ||
      NS_FAILED(ovMFPSocketWrapper::CreateWrapper(flow, OV_MFPWRAPPER_FLOW, aServices.alice, aQueue,
                                                  getter_AddRefs(aFlow->out))))
    return false;
  nsCOMPtr<ovbench::PollWaiter> waiter = new ovbench::PollWaiter();
  PRUint32 n = 0;
  while (aFlow->out->Write("h", 1, &n) == NS_BASE_STREAM_WOULD_BLOCK) waiter->Wait(aFlow->out, false);
  for (;;) {
    waiter->Wait(aFlow->listener, true);
    if (NS_SUCCEEDED(aFlow->listener->Accept(getter_AddRefs(aFlow->accepted))) && aFlow->accepted) break;
  }
  char first[1024];
  while (aFlow->accepted->Read(first, sizeof(first), &n) == NS_BASE_STREAM_WOULD_BLOCK)
    waiter->Wait(aFlow->accepted, true);
  return true;
}

void BM_FlowThroughWrappers(benchmark::State& aState) {
  Services& services = Started();
  if (!services.ready) return aState.SkipWithError("no services");
  ovtest::QueueThread thread(false);
  int64_t moved = 0;
  int enginePort = 20;
  for (auto _ : aState) {
    WrappedFlow flow;
    if (!OpenWrappedFlow(services, thread.Queue(), enginePort++, &flow)) return aState.SkipWithError("no wrappers");
    if (!ovbench::Transfer(flow.out, flow.accepted, kBytes)) return aState.SkipWithError("short transfer");
    moved += int64_t(kBytes);
    flow.Close();
  }
  aState.SetBytesProcessed(moved);
}
BENCHMARK(BM_FlowThroughWrappers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Both ends of a flow through socket transports, driven as the protocols
// over a transport drive theirs: unbuffered streams, every wait without a
// target, so that its callback runs on the wrappers' notice thread and
// there writes (or reads) until the stream would block, then waits again.
// The bytes repeat a period prime to every chunk length: a byte lost,
// doubled or moved shows in the comparison on arrival.
class StreamPump final : public nsIOutputStreamCallback, public nsIInputStreamCallback {
 public:
  NS_DECL_ISUPPORTS

  StreamPump(nsIAsyncOutputStream* aOut, nsIAsyncInputStream* aIn, PRUint64 aTotal)
      : mOut(aOut), mIn(aIn), mTotal(aTotal), mPattern(kChunk + kPeriod), mBuffer(kChunk) {
    for (size_t i = 0; i < mPattern.size(); ++i) mPattern[i] = char(i % kPeriod);
  }

  // Arms both waits; false on failure.
  bool Start() {
    return NS_SUCCEEDED(mIn->AsyncWait(this, 0, 0, nullptr)) && NS_SUCCEEDED(mOut->AsyncWait(this, 0, 0, nullptr));
  }

  // True once every byte arrived as sent; false as soon as either end
  // failed, or when no notice came for a minute (a lost notice).
  bool Wait() {
    std::unique_lock<std::mutex> lock(mMutex);
    return mCondition.wait_for(lock, std::chrono::minutes(1), [this] { return mFinished; }) && !mFailed;
  }

  NS_IMETHOD OnOutputStreamReady(nsIAsyncOutputStream*) override {
    while (mSent < mTotal) {
      PRUint32 n = 0;
      const PRUint32 count = PRUint32(std::min<PRUint64>(kChunk, mTotal - mSent));
      const nsresult rv = mOut->Write(mPattern.data() + mSent % kPeriod, count, &n);
      if (rv == NS_BASE_STREAM_WOULD_BLOCK) {
        if (NS_FAILED(mOut->AsyncWait(this, 0, 0, nullptr))) Finish(true);
        return NS_OK;
      }
      if (NS_FAILED(rv) || n == 0) {
        Finish(true);
        return NS_OK;
      }
      mSent += n;
    }
    return NS_OK;
  }

  NS_IMETHOD OnInputStreamReady(nsIAsyncInputStream*) override {
    while (mReceived < mTotal) {
      PRUint32 n = 0;
      const nsresult rv = mIn->Read(mBuffer.data(), kChunk, &n);
      if (rv == NS_BASE_STREAM_WOULD_BLOCK) {
        if (NS_FAILED(mIn->AsyncWait(this, 0, 0, nullptr))) Finish(true);
        return NS_OK;
      }
      // An end before the last byte, a failure, or a byte out of place.
      if (NS_FAILED(rv) || n == 0 || mReceived + n > mTotal ||
          std::memcmp(mBuffer.data(), mPattern.data() + mReceived % kPeriod, n) != 0) {
        Finish(true);
        return NS_OK;
      }
      mReceived += n;
    }
    Finish(false);
    return NS_OK;
  }

 private:
  static constexpr PRUint32 kChunk = ovbench::kWrapperChunk;
  static constexpr PRUint32 kPeriod = 251;

  ~StreamPump() = default;

  void Finish(bool aFailed) {
    std::lock_guard<std::mutex> guard(mMutex);
    if (mFinished) return;
    mFinished = true;
    mFailed = aFailed;
    mCondition.notify_all();
  }

  nsCOMPtr<nsIAsyncOutputStream> mOut;
  nsCOMPtr<nsIAsyncInputStream> mIn;
  const PRUint64 mTotal;
  std::vector<char> mPattern;
  std::vector<char> mBuffer;
  // Only on the notice thread, one callback at a time.
  PRUint64 mSent = 0, mReceived = 0;
  std::mutex mMutex;
  std::condition_variable mCondition;
  bool mFinished = false, mFailed = false;
};
NS_IMPL_ISUPPORTS(StreamPump, nsIOutputStreamCallback, nsIInputStreamCallback)

nsCOMPtr<nsIAsyncOutputStream> OutputOf(ovISocketTransport* aTransport) {
  nsCOMPtr<nsIOutputStream> out;
  if (NS_FAILED(aTransport->OpenOutputStream(nsITransport::OPEN_UNBUFFERED, 0, 0, getter_AddRefs(out)))) return nullptr;
  return do_QueryInterface(out);
}

nsCOMPtr<nsIAsyncInputStream> InputOf(ovISocketTransport* aTransport) {
  nsCOMPtr<nsIInputStream> in;
  if (NS_FAILED(aTransport->OpenInputStream(nsITransport::OPEN_UNBUFFERED, 0, 0, getter_AddRefs(in)))) return nullptr;
  return do_QueryInterface(in);
}

void BM_FlowThroughSocketTransports(benchmark::State& aState) {
  Services& services = Started();
  if (!services.ready) return aState.SkipWithError("no services");
  ovtest::QueueThread thread(false);
  int64_t moved = 0;
  int enginePort = 80;
  for (auto _ : aState) {
    WrappedFlow flow;
    if (!OpenWrappedFlow(services, thread.Queue(), enginePort++, &flow)) return aState.SkipWithError("no wrappers");
    nsCOMPtr<ovISocketTransport> sending = ovtest::TransportOver(flow.out, thread.Queue());
    nsCOMPtr<ovISocketTransport> receiving = ovtest::TransportOver(flow.accepted, thread.Queue());
    if (!sending || !receiving) {
      flow.Close();
      return aState.SkipWithError("no transports");
    }
    nsCOMPtr<nsIAsyncOutputStream> out = OutputOf(sending);
    nsCOMPtr<nsIAsyncInputStream> in = InputOf(receiving);
    nsRefPtr<StreamPump> pump = out && in ? new StreamPump(out, in, kBytes) : nullptr;
    const bool whole = pump && pump->Start() && pump->Wait();
    PRUint64 written = 0, read = 0;
    sending->GetBytesWritten(&written);
    receiving->GetBytesRead(&read);
    // Each transport closes its wrapper.
    sending->Close(NS_OK);
    receiving->Close(NS_OK);
    flow.listener->Close();
    if (!whole) return aState.SkipWithError("the bytes did not arrive whole");
    if (written != kBytes || read != kBytes) return aState.SkipWithError("the transports counted other bytes");
    moved += int64_t(kBytes);
  }
  aState.SetBytesProcessed(moved);
}
BENCHMARK(BM_FlowThroughSocketTransports)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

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
