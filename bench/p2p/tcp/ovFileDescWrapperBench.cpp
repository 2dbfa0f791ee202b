// 1 GiB per run through a loopback TCP connection: the sending and the
// receiving end each a descriptor wrapper that waits for poll events when
// it would block, against blocking NSPR sockets with the same buffers.
#include <benchmark/benchmark.h>
#include <prio.h>
#include <prnetdb.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "nsCOMPtr.h"
#include "nsError.h"
#include "p2p/tcp/base/ovFileDescWrapper.h"
#include "p2p/tcp/base/ovPollingSocketService.h"

namespace {

const PRUint64 kTotal = 1ull << 30;
const PRUint32 kChunk = 64 * 1024;

void TcpPair(PRFileDesc** aClient, PRFileDesc** aServer) {
  PRFileDesc* listener = PR_NewTCPSocket();
  PRNetAddr addr;
  PR_InitializeNetAddr(PR_IpAddrLoopback, 0, &addr);
  PR_Bind(listener, &addr);
  PR_Listen(listener, 1);
  PR_GetSockName(listener, &addr);
  *aClient = PR_NewTCPSocket();
  PR_Connect(*aClient, &addr, PR_SecondsToInterval(5));
  *aServer = PR_Accept(listener, nullptr, PR_SecondsToInterval(5));
  PR_Close(listener);
}

// Wakes the waiting side when its poll event arrives.
class Waiter final : public ovISocketWrapperListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnPollEvent(PRUint32, ovISocketWrapper*) override {
    std::lock_guard<std::mutex> guard(mMutex);
    mFired = true;
    mCondition.notify_one();
    return NS_OK;
  }
  void Wait(ovISocketWrapper* aWrapper, bool aRead) {
    {
      std::lock_guard<std::mutex> guard(mMutex);
      mFired = false;
    }
    aWrapper->RequestPoll(this, aRead, !aRead);
    std::unique_lock<std::mutex> lock(mMutex);
    mCondition.wait(lock, [this] { return mFired; });
  }

 private:
  ~Waiter() override = default;
  std::mutex mMutex;
  std::condition_variable mCondition;
  bool mFired = false;
};
NS_IMPL_ISUPPORTS(Waiter, ovISocketWrapperListener)

void BM_FileDescWrappers(benchmark::State& state) {
  nsCOMPtr<ovPollingSocketService> service = new ovPollingSocketService();
  std::vector<char> out(kChunk, 'x'), in(kChunk);
  for (auto _ : state) {
    PRFileDesc *client, *server;
    TcpPair(&client, &server);
    nsCOMPtr<ovFileDescWrapper> sender = new ovFileDescWrapper();
    nsCOMPtr<ovFileDescWrapper> receiver = new ovFileDescWrapper();
    sender->InitWithService(client, service);
    receiver->InitWithService(server, service);
    std::thread writer([&] {
      nsCOMPtr<Waiter> waiter = new Waiter();
      PRUint64 sent = 0;
      while (sent < kTotal) {
        PRUint32 n = 0;
        nsresult rv = sender->Write(out.data(), PRUint32(std::min<PRUint64>(kChunk, kTotal - sent)), &n);
        if (rv == NS_BASE_STREAM_WOULD_BLOCK) {
          waiter->Wait(sender, false);
        } else if (NS_FAILED(rv)) {
          break;
        } else {
          sent += n;
        }
      }
    });
    nsCOMPtr<Waiter> waiter = new Waiter();
    PRUint64 received = 0;
    while (received < kTotal) {
      PRUint32 n = 0;
      nsresult rv = receiver->Read(in.data(), kChunk, &n);
      if (rv == NS_BASE_STREAM_WOULD_BLOCK) {
        waiter->Wait(receiver, true);
      } else if (NS_FAILED(rv) || n == 0) {
        break;
      } else {
        received += n;
      }
    }
    writer.join();
    if (received != kTotal) state.SkipWithError("short transfer");
    sender->Close();
    receiver->Close();
  }
  state.SetBytesProcessed(PRInt64(state.iterations() * kTotal));
  service->Shutdown();
}
BENCHMARK(BM_FileDescWrappers)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BlockingNsprSockets(benchmark::State& state) {
  std::vector<char> out(kChunk, 'x'), in(kChunk);
  for (auto _ : state) {
    PRFileDesc *client, *server;
    TcpPair(&client, &server);
    std::thread writer([&] {
      PRUint64 sent = 0;
      while (sent < kTotal) {
        PRInt32 n = PR_Send(client, out.data(), PRInt32(std::min<PRUint64>(kChunk, kTotal - sent)), 0,
                            PR_INTERVAL_NO_TIMEOUT);
        if (n <= 0) break;
        sent += PRUint64(n);
      }
    });
    PRUint64 received = 0;
    while (received < kTotal) {
      PRInt32 n = PR_Recv(server, in.data(), kChunk, 0, PR_INTERVAL_NO_TIMEOUT);
      if (n <= 0) break;
      received += PRUint64(n);
    }
    writer.join();
    if (received != kTotal) state.SkipWithError("short transfer");
    PR_Close(client);
    PR_Close(server);
  }
  state.SetBytesProcessed(PRInt64(state.iterations() * kTotal));
}
BENCHMARK(BM_BlockingNsprSockets)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
