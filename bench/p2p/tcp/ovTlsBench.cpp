// TLS on the TCP transport over loopback, beside OpenSSL in the same run:
// 1 GiB through two descriptor wrappers at level 6 (the client asking for
// bob's peer as the SSL linker's callers do, the server side made by
// SetSSL) against openssl s_client piping the same amount to
// openssl s_server on the same suite; and connect-to-established latency
// (p50/p99) of the TCP linker alone and of the TCP and SSL linkers.
// Run from the build tree: the test PKI comes from tests/p2p/tcp/ssl.
#include <benchmark/benchmark.h>
#include <prio.h>
#include <prnetdb.h>
#include <ssl.h>
#include <sslproto.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "RuntimeTestSupport.h"
#include "TlsTestSupport.h"
#include "nsCOMPtr.h"
#include "nsError.h"
#include "ovILinker.h"
#include "ovModuleTestSupport.h"
#include "p2p/tcp/base/ovFileDescWrapper.h"
#include "p2p/tcp/base/ovPollingSocketService.h"
#include "WrapperBenchSupport.h"

namespace {

using ovbench::kWrapperTotal;
using ovbench::TcpPair;
using ovbench::Transfer;

ovtest::ModuleRuntime* gRuntime = nullptr;

ovtest::TlsWorld& World() {
  if (!gRuntime) gRuntime = new ovtest::ModuleRuntime();
  return ovtest::TlsWorld::Get(gRuntime->Profile());
}

std::string PeerId() { return "alice@" + World().Domain(); }

// The suite the wrappers agreed on, as OpenSSL names it.
std::string gSuite = "TLS_AES_128_GCM_SHA256";

void BM_TlsWrappers(benchmark::State& state) {
  if (!World().Ready()) return state.SkipWithError("no test PKI");
  nsCOMPtr<ovPollingSocketService> service = new ovPollingSocketService();
  for (auto _ : state) {
    PRFileDesc *client, *server;
    TcpPair(&client, &server);
    nsCOMPtr<ovFileDescWrapper> sender = new ovFileDescWrapper();
    nsCOMPtr<ovFileDescWrapper> receiver = new ovFileDescWrapper();
    sender->InitWithService(client, service);
    receiver->InitWithService(server, service);
    if (NS_FAILED(sender->SetSecurity(6, World().Environment(), nsCString(PeerId().c_str()))) || NS_FAILED(receiver->SetSSL(World().Environment()))) {
      state.SkipWithError("TLS set-up");
      break;
    }
    if (!Transfer(sender, receiver)) state.SkipWithError("short transfer");
    SSLChannelInfo channel;
    SSLCipherSuiteInfo suite;
    PRFileDesc* fd = nullptr;
    sender->GetFileDesc(&fd);
    if (SSL_GetChannelInfo(fd, &channel, sizeof(channel)) == SECSuccess &&
        SSL_GetCipherSuiteInfo(channel.cipherSuite, &suite, sizeof(suite)) == SECSuccess)
      state.SetLabel(suite.cipherSuiteName);
    sender->Close();
    receiver->Close();
  }
  state.SetBytesProcessed(PRInt64(state.iterations() * kWrapperTotal));
  service->Shutdown();
}
BENCHMARK(BM_TlsWrappers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_OpensslServerAndClient(benchmark::State& state) {
  if (!World().Ready()) return state.SkipWithError("no test PKI");
  const std::string pki = World().Pki();
  for (auto _ : state) {
    state.PauseTiming();
    unsigned short port = ovtest::FreePort();
    ovtest::Peer server;
    // Two accepts: the readiness probe, then the client.
    server.Start("openssl s_server -quiet -naccept 2 -accept " + std::to_string(port) + " -cert " + pki +
                     "/alice.pem -key " + pki + "/alice.key -ciphersuites " + gSuite,
                 "/dev/null");
    if (!ovtest::WaitListening(port)) {
      state.SkipWithError("s_server did not start");
      break;
    }
    state.ResumeTiming();
    int status = ovtest::Shell("head -c " + std::to_string(kWrapperTotal) + " /dev/zero | openssl s_client -quiet -no_ign_eof "
                               "-connect 127.0.0.1:" + std::to_string(port) + " -ciphersuites " + gSuite +
                               " -cert " + pki + "/bob.pem -key " + pki + "/bob.key > /dev/null");
    // s_server ends after its second connection; that is when all arrived.
    int served = server.Wait(60);
    if (status != 0 || served < 0) {
      state.SkipWithError("openssl transfer failed");
      break;
    }
  }
  state.SetLabel(gSuite);
  state.SetBytesProcessed(PRInt64(state.iterations() * kWrapperTotal));
}
BENCHMARK(BM_OpensslServerAndClient)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

class Result final : public ovILinkerListener {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD OnTcpLinkResult(ovILinker*, ovISocketWrapper*, nsresult aStatus) override { return Set(aStatus); }
  NS_IMETHOD OnSslLinkResult(ovILinker*, ovISocketWrapper*, nsresult aStatus) override { return Set(aStatus); }
  nsresult Wait() {
    std::unique_lock<std::mutex> lock(mMutex);
    mCondition.wait(lock, [this] { return mDone; });
    mDone = false;
    return mStatus;
  }

 private:
  ~Result() override = default;
  nsresult Set(nsresult aStatus) {
    std::lock_guard<std::mutex> guard(mMutex);
    mStatus = aStatus;
    mDone = true;
    mCondition.notify_one();
    return NS_OK;
  }
  std::mutex mMutex;
  std::condition_variable mCondition;
  bool mDone = false;
  nsresult mStatus = NS_OK;
};
NS_IMPL_ISUPPORTS(Result, ovILinkerListener)

// Connect-to-established, per attempt: a TCP linker, then (with TLS) the
// SSL linker on the connection, against a server thread that accepts and
// runs SetSSL and the server handshake through a reading wrapper.
void ConnectLatency(benchmark::State& state, bool aTls) {
  if (aTls && !World().Ready()) return state.SkipWithError("no test PKI");
  if (!aTls) World();
  nsCOMPtr<ovPollingSocketService> service = new ovPollingSocketService();
  ovtest::QueueThread queue;
  PRFileDesc* listening = PR_NewTCPSocket();
  PRNetAddr addr;
  PR_InitializeNetAddr(PR_IpAddrLoopback, 0, &addr);
  PR_Bind(listening, &addr);
  PR_Listen(listening, 128);
  PR_GetSockName(listening, &addr);
  std::atomic<bool> stop{false};
  std::thread acceptor([&] {
    while (!stop) {
      PRFileDesc* fd = PR_Accept(listening, nullptr, PR_MillisecondsToInterval(100));
      if (!fd) continue;
      nsCOMPtr<ovFileDescWrapper> wrapper = new ovFileDescWrapper();
      wrapper->InitWithService(fd, service);
      if (aTls && NS_SUCCEEDED(wrapper->SetSSL(World().Environment()))) {
        // Reading drives the server handshake; the client closes after it.
        nsCOMPtr<ovbench::PollWaiter> waiter = new ovbench::PollWaiter();
        char byte;
        PRUint32 n = 0;
        nsresult rv;
        while ((rv = wrapper->Read(&byte, 1, &n)) == NS_BASE_STREAM_WOULD_BLOCK) waiter->Wait(wrapper, true);
      }
      wrapper->Close();
    }
  });
  std::vector<double> micros;
  nsCOMPtr<Result> result = new Result();
  for (auto _ : state) {
    nsCOMPtr<ovFileDescWrapper> connection = new ovFileDescWrapper();
    connection->InitWithService(PR_NewTCPSocket(), service);
    auto started = std::chrono::steady_clock::now();
    nsCOMPtr<ovILinker> linker;
    OV_NewTcpLinker(connection, addr, queue.Queue(), 0, result, getter_AddRefs(linker));
    nsresult rv = NS_SUCCEEDED(linker->Start()) ? result->Wait() : NS_ERROR_FAILURE;
    if (NS_SUCCEEDED(rv) && aTls) {
      rv = connection->SetSecurity(6, World().Environment(), nsCString(PeerId().c_str()));
      nsCOMPtr<ovILinker> ssl;
      if (NS_SUCCEEDED(rv)) OV_NewSslLinker(connection, queue.Queue(), 0, result, getter_AddRefs(ssl));
      rv = ssl && NS_SUCCEEDED(ssl->Start()) ? result->Wait() : NS_ERROR_FAILURE;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count());
    connection->Close();
    if (NS_FAILED(rv)) {
      state.SkipWithError("connect failed");
      break;
    }
  }
  stop = true;
  acceptor.join();
  PR_Close(listening);
  service->Shutdown();
  if (!micros.empty()) {
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
}

void BM_ConnectTcp(benchmark::State& state) { ConnectLatency(state, false); }
void BM_ConnectTls(benchmark::State& state) { ConnectLatency(state, true); }
BENCHMARK(BM_ConnectTcp)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(500);
BENCHMARK(BM_ConnectTls)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(300);

}  // namespace
