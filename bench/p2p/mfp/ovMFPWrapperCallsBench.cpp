// The socket wrapper calls its engine through a table of flow calls. What
// that costs the callers, beside the same work without it, in one run:
// - Available of a wrapper over a real engine flow (the socket transport's
//   call: buffered rest plus the engine's readable bytes) beside the same
//   engine call and sum made directly;
// - a read that finds nothing waiting, through the table beside the
//   direct engine call.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "MFPFakeEngine.h"
#include "NetworkPlatform.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "ovMFPTestCallback.h"

namespace {

struct World {
  World() : callback(std::string("bench@calls")) {
    ovtest::StartNetworkPlatform();
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    if (!queues) abort();
    queues->CreateThreadEventQueue();
    queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue));
    MFP_init();
    instance = MFP_instance_create(0, callback.Function(), callback.Context());
    if (!instance || !queue) abort();
    // A flow to a port nobody answers on: it exists, nothing ever waits.
    struct sockaddr_in nowhere = {};
    nowhere.sin_family = AF_INET;
    nowhere.sin_port = htons(9);
    nowhere.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    struct sockaddr_storage to = {};
    memcpy(&to, &nowhere, sizeof nowhere);
    flow = MFP_flow_open(instance, &to, 1, 0, "nobody", 6, 7, 0, 0, 0, 0);
    if (flow < 0) abort();
    loop = new mfpbase::FakePollingLoop();
    service = new mfpbase::FakeEngineService(instance, loop);
    if (NS_FAILED(ovMFPSocketWrapper::CreateWrapper(flow, OV_MFPWRAPPER_FLOW, service, queue,
                                                    getter_AddRefs(wrapper))))
      abort();
  }
  static World& Get() {
    static World* sWorld = new World();
    return *sWorld;
  }
  ovMFPTestCallback callback;
  nsCOMPtr<nsIEventQueue> queue;
  MFP_instance_h instance = nullptr;
  int flow = -1;
  nsRefPtr<mfpbase::FakePollingLoop> loop;
  nsCOMPtr<ovIMFPService> service;
  nsRefPtr<ovMFPSocketWrapper> wrapper;
};

void BM_WrapperAvailable(benchmark::State& aState) {
  World& world = World::Get();
  for (auto _ : aState) {
    PRUint32 count = 0;
    world.wrapper->Available(&count);
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(BM_WrapperAvailable);

// Baseline: the engine call and the sum Available makes, called directly.
void BM_DirectAvailable(benchmark::State& aState) {
  World& world = World::Get();
  PRUint32 start = 1, end = 0;
  benchmark::DoNotOptimize(start);
  benchmark::DoNotOptimize(end);
  for (auto _ : aState) {
    PRUint32 buffered = start < end ? end - start : 0;
    int waiting = MFP_flow_readable_bytes(world.instance, world.flow);
    PRUint32 count = buffered + (waiting > 0 ? PRUint32(waiting) : 0);
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(BM_DirectAvailable);

void BM_ReadNothingThroughTable(benchmark::State& aState) {
  World& world = World::Get();
  const ovMFPFlowCalls* calls = &ovMFPFlowCalls::kEngine;
  char buffer[MFP_MAX_MESSAGE];
  for (auto _ : aState) {
    benchmark::DoNotOptimize(calls);
    int rv = calls->flowRead(world.instance, world.flow, buffer, int(sizeof buffer), nullptr);
    benchmark::DoNotOptimize(rv);
  }
}
BENCHMARK(BM_ReadNothingThroughTable);

// Baseline: the same engine read called directly.
void BM_ReadNothingDirect(benchmark::State& aState) {
  World& world = World::Get();
  char buffer[MFP_MAX_MESSAGE];
  for (auto _ : aState) {
    int rv = MFP_flow_read(world.instance, world.flow, buffer, int(sizeof buffer), nullptr);
    benchmark::DoNotOptimize(rv);
  }
}
BENCHMARK(BM_ReadNothingDirect);

}  // namespace
