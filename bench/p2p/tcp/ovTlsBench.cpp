// TLS on the TCP transport over loopback, beside OpenSSL in the same run:
// 1 GiB through two descriptor wrappers at level 6 (the client asking for
// alice's peer as the SSL linker's callers do, the server side made by
// SetSSL) against a plain in-process OpenSSL pair moving the same amount
// over the same kind of connection, on the same suite, each side
// presenting its certificate and checking the other's (no process start
// or pipe inside the timing); and connect-to-established latency (p50/p99)
// of the TCP linker alone and of the TCP and SSL linkers.
// Run from the build tree: the test PKI comes from tests/p2p/tcp/ssl.
#include <benchmark/benchmark.h>
#include <prio.h>
#include <prnetdb.h>
#include <ssl.h>
#include <sslproto.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "ListeningSocket.h"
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

// A connected loopback pair of plain blocking sockets.
bool PosixPair(int aFds[2]) {
  try {
    ovtest::ListeningSocket listener(1);
    const sockaddr_in addr = listener.Address();
    aFds[0] = socket(AF_INET, SOCK_STREAM, 0);
    const bool ok = aFds[0] >= 0 && connect(aFds[0], reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
    aFds[1] = ok ? accept(listener.Fd(), nullptr, nullptr) : -1;
    return ok && aFds[1] >= 0;
  } catch (const std::system_error&) {
    aFds[0] = aFds[1] = -1;
    return false;
  }
}

// One side's context: TLS 1.3 on the suite, its certificate and key, and
// the test PKI's authorities to check the other side's.
SSL_CTX* OpensslContext(bool aServer, const std::string& aName) {
  const std::string pki = World().Pki();
  SSL_CTX* context = SSL_CTX_new(aServer ? TLS_server_method() : TLS_client_method());
  if (!context) return nullptr;
  int mode = SSL_VERIFY_PEER | (aServer ? SSL_VERIFY_FAIL_IF_NO_PEER_CERT : 0);
  SSL_CTX_set_verify(context, mode, nullptr);
  if (SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_ciphersuites(context, gSuite.c_str()) != 1 ||
      SSL_CTX_load_verify_locations(context, (pki + "/trusted.pem").c_str(), nullptr) != 1 ||
      SSL_CTX_use_certificate_file(context, (pki + "/" + aName + ".pem").c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, (pki + "/" + aName + ".key").c_str(), SSL_FILETYPE_PEM) != 1) {
    SSL_CTX_free(context);
    return nullptr;
  }
  return context;
}

// The baseline of BM_TlsWrappers: the handshake and 1 GiB, written in the
// wrappers' chunks on one thread and read on another, blocking.
void BM_OpensslPair(benchmark::State& state) {
  if (!World().Ready()) return state.SkipWithError("no test PKI");
  SSL_CTX* serverContext = OpensslContext(true, "alice");
  SSL_CTX* clientContext = OpensslContext(false, "bob");
  if (!serverContext || !clientContext) {
    if (serverContext) SSL_CTX_free(serverContext);
    if (clientContext) SSL_CTX_free(clientContext);
    return state.SkipWithError("OpenSSL contexts");
  }
  std::string protocol;
  for (auto _ : state) {
    int fds[2] = {-1, -1};
    if (!PosixPair(fds)) {
      state.SkipWithError("loopback pair");
      break;
    }
    std::atomic<PRUint64> received{0};
    std::thread reader([&] {
      SSL* server = SSL_new(serverContext);
      SSL_set_fd(server, fds[1]);
      std::vector<char> in(ovbench::kWrapperChunk);
      if (SSL_accept(server) == 1) {
        PRUint64 total = 0;
        int n;
        while (total < kWrapperTotal && (n = SSL_read(server, in.data(), int(in.size()))) > 0) total += PRUint64(n);
        received = total;
      }
      SSL_free(server);
    });
    SSL* client = SSL_new(clientContext);
    SSL_set_fd(client, fds[0]);
    bool sent = SSL_connect(client) == 1;
    if (sent) {
      protocol = SSL_CIPHER_get_name(SSL_get_current_cipher(client));
      std::vector<char> out(ovbench::kWrapperChunk, 'x');
      for (PRUint64 total = 0; sent && total < kWrapperTotal; total += out.size())
        sent = SSL_write(client, out.data(), int(out.size())) == int(out.size());
    }
    // Closing the client's end ends a reader left waiting after a failure.
    if (!sent) shutdown(fds[0], SHUT_RDWR);
    reader.join();
    SSL_free(client);
    close(fds[0]);
    close(fds[1]);
    if (!sent || received.load() != kWrapperTotal) {
      state.SkipWithError("OpenSSL transfer failed");
      break;
    }
  }
  SSL_CTX_free(serverContext);
  SSL_CTX_free(clientContext);
  state.SetLabel(protocol);
  state.SetBytesProcessed(PRInt64(state.iterations() * kWrapperTotal));
}
BENCHMARK(BM_OpensslPair)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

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
