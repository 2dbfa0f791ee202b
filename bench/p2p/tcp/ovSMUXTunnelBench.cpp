// Tunnels over loopback, beside the master connection alone in the same
// run: 1 GiB through one channel (no TLS of its own) of a tunnel whose
// master is a level-6 wrapper pair, against the same bytes through a
// level-6 wrapper pair of the same making (client asking for alice's
// peer, server side made by SetSSL); and the same through eight channels
// at once, 128 MiB each; and, as the floor of the channel rows, the same
// bytes and frame headers through two pipes of a channel's size alone;
// the p99 of a 100-byte echo on one channel while 63 others move bulk,
// beside the same on the idle tunnel; and channels opened and closed per
// second beside level-6 pairs made.
// The tunnels run on one event queue thread, as on the network context's
// socket thread, at buffer level 0 (4096-byte chunks and pipes).
// Run from the build tree: the test PKI comes from tests/p2p/tcp/ssl.
#include <benchmark/benchmark.h>
#include <prio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "TunnelBenchSupport.h"
#include "nsError.h"
#include "nsIPipe.h"
#include "p2p/tcp/smux/ovFileDescBidiPipeAdapter.h"
#include "p2p/tcp/smux/ovSMUXPacket.h"
#include "p2p/tcp/smux/ovSMUXTunnel.h"

namespace {

using ovbench::kWrapperTotal;
using ovbench::SecuredPair;
using ovbench::Transfer;
using ovbench::TunnelPair;
using ovbench::TunnelWorld;
using ovbench::WrapperIo;

// Room before a payload for its longest header.
constexpr PRUint32 kFrameRoom = ovSMUXPacket::kMaxHeaderLength;

void BM_LevelSixStream(benchmark::State& state) {
  if (!TunnelWorld().Ready()) return state.SkipWithError("no test PKI");
  nsCOMPtr<ovPollingSocketService> service = new ovPollingSocketService();
  for (auto _ : state) {
    nsCOMPtr<ovFileDescWrapper> client, server;
    if (!SecuredPair(service, client, server)) {
      state.SkipWithError("TLS set-up");
      break;
    }
    if (!Transfer(client, server)) state.SkipWithError("short transfer");
    client->Close();
    server->Close();
  }
  state.SetBytesProcessed(PRInt64(state.iterations() * kWrapperTotal));
  service->Shutdown();
}
BENCHMARK(BM_LevelSixStream)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_OneChannelInALevelSixMaster(benchmark::State& state) {
  if (!TunnelWorld().Ready()) return state.SkipWithError("no test PKI");
  nsCOMPtr<ovPollingSocketService> service = new ovPollingSocketService();
  for (auto _ : state) {
    TunnelPair pair;
    if (!pair.Start(service, 1)) {
      state.SkipWithError("tunnel set-up");
      pair.Stop();
      break;
    }
    if (!Transfer(pair.near[0], pair.far[0])) state.SkipWithError("short transfer");
    pair.Stop();
  }
  state.SetBytesProcessed(PRInt64(state.iterations() * kWrapperTotal));
  service->Shutdown();
}
BENCHMARK(BM_OneChannelInALevelSixMaster)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same 1 GiB as eight channels of one tunnel moving 128 MiB each at
// once.
void BM_EightChannelsInALevelSixMaster(benchmark::State& state) {
  if (!TunnelWorld().Ready()) return state.SkipWithError("no test PKI");
  constexpr int kChannels = 8;
  nsCOMPtr<ovPollingSocketService> service = new ovPollingSocketService();
  for (auto _ : state) {
    TunnelPair pair;
    if (!pair.Start(service, kChannels)) {
      state.SkipWithError("tunnel set-up");
      pair.Stop();
      break;
    }
    std::vector<std::thread> movers;
    std::atomic<int> complete{0};
    for (int i = 0; i < kChannels; ++i)
      movers.emplace_back([&, i] {
        if (Transfer(pair.near[i], pair.far[i], kWrapperTotal / kChannels)) ++complete;
      });
    for (auto& mover : movers) mover.join();
    if (complete.load() != kChannels) state.SkipWithError("short transfer");
    pair.Stop();
  }
  state.SetBytesProcessed(PRInt64(state.iterations() * kWrapperTotal));
  service->Shutdown();
}
BENCHMARK(BM_EightChannelsInALevelSixMaster)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Round trips of 100 bytes on the first of 64 channels, echoed on the far
// end, while the other 63 move 16 MiB each (state.range(0) 1) or stay idle
// (0); the p99 and p50 of the round trips taken while the bulk moved.
void BM_EchoBesideBulk(benchmark::State& state) {
  if (!TunnelWorld().Ready()) return state.SkipWithError("no test PKI");
  constexpr int kChannels = 64;
  constexpr PRUint32 kEcho = 100;
  constexpr PRUint64 kBulk = 16ull << 20;
  const bool busy = state.range(0) != 0;
  nsCOMPtr<ovPollingSocketService> service = new ovPollingSocketService();
  std::vector<double> trips;
  for (auto _ : state) {
    TunnelPair pair;
    if (!pair.Start(service, kChannels)) {
      state.SkipWithError("tunnel set-up");
      pair.Stop();
      break;
    }
    std::atomic<int> moving{busy ? kChannels - 1 : 0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> bulk;
    if (busy)
      for (int i = 1; i < kChannels; ++i)
        bulk.emplace_back([&, i] {
          if (!Transfer(pair.near[i], pair.far[i], kBulk)) failed = true;
          --moving;
        });
    std::atomic<bool> echoing{true};
    std::thread echo([&] {
      char buffer[kEcho];
      while (echoing.load() && WrapperIo(pair.far[0], buffer, kEcho, true) && WrapperIo(pair.far[0], buffer, kEcho, false)) {
      }
    });
    char out[kEcho] = {'e'}, in[kEcho];
    // While bulk moves, or 2000 round trips on the idle tunnel.
    for (int i = 0; busy ? moving.load() > 0 : i < 2000; ++i) {
      auto start = std::chrono::steady_clock::now();
      if (!WrapperIo(pair.near[0], out, kEcho, false) || !WrapperIo(pair.near[0], in, kEcho, true)) {
        failed = true;
        break;
      }
      if (!busy || moving.load() > 0)
        trips.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    echoing = false;
    // The echo's last read ends with the channel.
    pair.near[0]->Close();
    for (auto& mover : bulk) mover.join();
    echo.join();
    pair.Stop();
    if (failed.load()) {
      state.SkipWithError("transfer failed");
      break;
    }
  }
  std::sort(trips.begin(), trips.end());
  if (!trips.empty()) {
    state.counters["p50_us"] = trips[trips.size() / 2];
    state.counters["p99_us"] = trips[std::min(trips.size() - 1, trips.size() * 99 / 100)];
    state.counters["trips"] = double(trips.size());
  }
  service->Shutdown();
}
BENCHMARK(BM_EchoBesideBulk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Opening: a channel of a running tunnel asked for, accepted on the far
// end and closed again (both FINs passed), beside a level-6 pair made,
// its handshake done by one byte each way, and closed.
void BM_ChannelOpened(benchmark::State& state) {
  if (!TunnelWorld().Ready()) return state.SkipWithError("no test PKI");
  nsCOMPtr<ovPollingSocketService> service = new ovPollingSocketService();
  {
    TunnelPair pair;
    if (!pair.Start(service, 1)) {
      state.SkipWithError("tunnel set-up");
      pair.Stop();
      service->Shutdown();
      return;
    }
    int accepted = 1;
    for (auto _ : state) {
      nsCOMPtr<smuxtest::Requester> request = new smuxtest::Requester();
      if (NS_FAILED(pair.opener->RequestChannel(request)) ||
          !ovtest::WaitFor([&] { return request->mCount.load() > 0 && pair.accepted->mCount.load() > accepted; },
                           std::chrono::seconds(60)) ||
          NS_FAILED(request->mStatus.load())) {
        state.SkipWithError("channel request");
        break;
      }
      ++accepted;
      request->Wrapper()->Close();
      pair.accepted->Accepted().back()->Close();
      // Gone from both tables before the next: ids never run out.
      auto open = [&] {
        size_t count = 0;
        pair.queue.Run([&] { count = pair.opener->ChannelCount() + pair.acceptor->ChannelCount(); });
        return count;
      };
      if (!ovtest::WaitFor([&] { return open() == 2; }, std::chrono::seconds(60))) {
        state.SkipWithError("channel close");
        break;
      }
    }
    pair.Stop();
  }
  state.SetItemsProcessed(PRInt64(state.iterations()));
  service->Shutdown();
}
BENCHMARK(BM_ChannelOpened)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(500);

void BM_LevelSixPairMade(benchmark::State& state) {
  if (!TunnelWorld().Ready()) return state.SkipWithError("no test PKI");
  nsCOMPtr<ovPollingSocketService> service = new ovPollingSocketService();
  for (auto _ : state) {
    nsCOMPtr<ovFileDescWrapper> client, server;
    if (!SecuredPair(service, client, server) || !Transfer(client, server, 1) || !Transfer(server, client, 1)) {
      state.SkipWithError("TLS pair");
      break;
    }
    client->Close();
    server->Close();
  }
  state.SetItemsProcessed(PRInt64(state.iterations()));
  service->Shutdown();
}
BENCHMARK(BM_LevelSixPairMade)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(500);

// The floor of the channel rows: the same 1 GiB in 4096-byte payloads,
// each framed with its header and unframed again, through two blocking
// pipes of a channel's size and segments (buffer level 0), a thread at
// each end and one between: no master connection, TLS or event queue.
void BM_FloorTwoChannelPipes(benchmark::State& state) {
  constexpr PRUint32 kChunk = 4096;
  const PRUint32 size = ovFileDescBidiPipeAdapter::PipeSize(0);
  const PRUint32 segment = ovFileDescBidiPipeAdapter::kSegmentSize;
  for (auto _ : state) {
    nsCOMPtr<nsIAsyncInputStream> upIn, downIn;
    nsCOMPtr<nsIAsyncOutputStream> upOut, downOut;
    if (NS_FAILED(NS_NewPipe2(getter_AddRefs(upIn), getter_AddRefs(upOut), PR_FALSE, PR_FALSE, segment,
                              size / segment)) ||
        NS_FAILED(NS_NewPipe2(getter_AddRefs(downIn), getter_AddRefs(downOut), PR_FALSE, PR_FALSE, segment,
                              size / segment))) {
      state.SkipWithError("pipes");
      break;
    }
    auto writeAll = [](nsIOutputStream* aOut, const char* aBytes, PRUint32 aCount) {
      while (aCount > 0) {
        PRUint32 n = 0;
        if (NS_FAILED(aOut->Write(aBytes, aCount, &n)) || n == 0) return false;
        aBytes += n;
        aCount -= n;
      }
      return true;
    };
    std::thread writer([&] {
      std::vector<char> out(ovbench::kWrapperChunk, 'x');
      for (PRUint64 sent = 0; sent < kWrapperTotal; sent += out.size())
        if (!writeAll(upOut, out.data(), PRUint32(out.size()))) break;
      upOut->Close();
    });
    std::thread mover([&] {
      std::vector<char> frame(kFrameRoom + kChunk);
      for (;;) {
        PRUint32 n = 0;
        if (NS_FAILED(upIn->Read(frame.data() + kFrameRoom, kChunk, &n)) || n == 0) break;
        const PRUint32 word = n << ovSMUXPacket::kLengthShift | 2;
        unsigned char header[ovSMUXPacket::kMaxHeaderLength];
        ovSMUXPacket packet(word, nullptr, n);
        const PRUint32 length = packet.EncodeHeader(header);
        memcpy(frame.data() + kFrameRoom - length, header, length);
        const ovSMUXHeader decoded = ovSMUXHeader::Decode(
            PRUint32(header[0]) << 24 | PRUint32(header[1]) << 16 | PRUint32(header[2]) << 8 | header[3], 0);
        if (!writeAll(downOut, frame.data() + kFrameRoom, decoded.mLength)) break;
      }
      downOut->Close();
    });
    std::vector<char> in(ovbench::kWrapperChunk);
    PRUint64 received = 0;
    for (;;) {
      PRUint32 n = 0;
      if (NS_FAILED(downIn->Read(in.data(), PRUint32(in.size()), &n)) || n == 0) break;
      received += n;
    }
    writer.join();
    mover.join();
    if (received != kWrapperTotal) state.SkipWithError("short transfer");
  }
  state.SetBytesProcessed(PRInt64(state.iterations() * kWrapperTotal));
}
BENCHMARK(BM_FloorTwoChannelPipes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
