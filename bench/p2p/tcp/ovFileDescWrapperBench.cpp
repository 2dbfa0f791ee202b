// 1 GiB per run through a loopback TCP connection: the sending and the
// receiving end each a descriptor wrapper that waits for poll events when
// it would block, against blocking NSPR sockets with the same buffers.
#include <benchmark/benchmark.h>
#include <prio.h>
#include <prnetdb.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "nsCOMPtr.h"
#include "nsError.h"
#include "p2p/tcp/base/ovFileDescWrapper.h"
#include "p2p/tcp/base/ovPollingSocketService.h"
#include "WrapperBenchSupport.h"

namespace {

using ovbench::kWrapperChunk;
using ovbench::kWrapperTotal;
using ovbench::TcpPair;

// Both rows open a fresh loopback connection in every iteration, inside the timed loop, so set-up
// and close count beside the transfer. Here one polling service serves all the wrappers of the run
// and is shut down only after the last pair is closed.
void BM_FileDescWrappers(benchmark::State& state) {
  nsCOMPtr<ovPollingSocketService> service = new ovPollingSocketService();
  for (auto _ : state) {
    PRFileDesc *client, *server;
    TcpPair(&client, &server);
    nsCOMPtr<ovFileDescWrapper> sender = new ovFileDescWrapper();
    nsCOMPtr<ovFileDescWrapper> receiver = new ovFileDescWrapper();
    sender->InitWithService(client, service);
    receiver->InitWithService(server, service);
    if (!ovbench::Transfer(sender, receiver)) state.SkipWithError("short transfer");
    sender->Close();
    receiver->Close();
  }
  state.SetBytesProcessed(PRInt64(state.iterations() * kWrapperTotal));
  service->Shutdown();
}
// Wall-clock time is the measure because part of the work is done off the benchmark's own thread,
// whose CPU time would miss it.
BENCHMARK(BM_FileDescWrappers)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BlockingNsprSockets(benchmark::State& state) {
  std::vector<char> out(kWrapperChunk, 'x'), in(kWrapperChunk);
  for (auto _ : state) {
    PRFileDesc *client, *server;
    TcpPair(&client, &server);
    // Sending needs its own thread: both calls block, so one thread sending the whole total before
    // reading would stall once the socket buffers were full.
    std::thread writer([&] {
      PRUint64 sent = 0;
      while (sent < kWrapperTotal) {
        // A send may take fewer bytes than asked, so the count returned is what advances the
        // total. The buffer restarts at its beginning each time, which is harmless as every byte
        // is the same; the minimum keeps the last send from passing the total.
        PRInt32 n = PR_Send(client, out.data(), PRInt32(std::min<PRUint64>(kWrapperChunk, kWrapperTotal - sent)), 0,
                            PR_INTERVAL_NO_TIMEOUT);
        if (n <= 0) break;
        sent += PRUint64(n);
      }
    });
    PRUint64 received = 0;
    while (received < kWrapperTotal) {
      PRInt32 n = PR_Recv(server, in.data(), kWrapperChunk, 0, PR_INTERVAL_NO_TIMEOUT);
      // Zero means the other end closed and a negative value an error; either leaves the total
      // short, which the check after the join reports.
      if (n <= 0) break;
      received += PRUint64(n);
    }
    writer.join();
    if (received != kWrapperTotal) state.SkipWithError("short transfer");
    PR_Close(client);
    PR_Close(server);
  }
  state.SetBytesProcessed(PRInt64(state.iterations() * kWrapperTotal));
}
BENCHMARK(BM_BlockingNsprSockets)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
