// Connect-to-established latency (p50/p99) of a plain TCP connection as
// callers get it: the direct mechanism on a running network context (the
// queue, the activation on the context's event queue, the TCP linker on a
// polling thread, the report posted back), beside a blocking PR_Connect to
// the same loopback listener in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "network/context/src/ovNetworkContext.h"
#include "network/core/src/ovHostInfoStructureMutable.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIObserver.h"
#include "nsServiceManagerUtils.h"
#include "ovIConnectionMechanism.h"
#include "ovIIPAddress.h"
#include "ovISocketConfigurator.h"
#include "ovISocketWrapper.h"
#include "ovModuleTestSupport.h"
// After the platform's own headers, which fix PRUnichar first.
#include <prio.h>
#include <prnetdb.h>

namespace {

// Made by the first run of the mechanism benchmark and reused if the function is entered again.
ovtest::ModuleRuntime* gRuntime = nullptr;

// Accepts and closes on its own thread.
struct Listener {
  // Binds to port 0 and reads the chosen port back into addr, which is what the benchmarks connect
  // to. The thread starts last, once fd is listening.
  Listener() {
    fd = PR_NewTCPSocket();
    PR_InitializeNetAddr(PR_IpAddrLoopback, 0, &addr);
    PR_Bind(fd, &addr);
    PR_Listen(fd, 128);
    PR_GetSockName(fd, &addr);
    acceptor = std::thread([this] {
      while (!stop) {
        // The 100 ms timeout brings the loop back to check stop even when nobody connects, which
        // bounds how long the destructor waits in join.
        PRFileDesc* accepted = PR_Accept(fd, nullptr, PR_MillisecondsToInterval(100));
        if (accepted) PR_Close(accepted);
      }
    });
  }
  // The thread must be joined before fd is closed, because it may still be inside PR_Accept on it.
  ~Listener() {
    stop = true;
    acceptor.join();
    PR_Close(fd);
  }
  PRFileDesc* fd;
  PRNetAddr addr;
  std::atomic<bool> stop{false};
  std::thread acceptor;
};

// Sorts the caller's samples in place and picks by index: with 500 samples p50 is element 250 and
// p99 is element 495. With a single sample both are element 0, and with none no counters are set.
void Report(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

// Hands one connect result at a time from the thread that reports it to the thread blocked in
// Wait. The mutex covers status, connection and flag together, so the waiter sees them as a set. A
// second report before Wait has run would overwrite the first, so connects must not overlap.
class Result final : public ovIConnectionMechanismListener {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD OnMechanismResult(ovIConnectionMechanism*, nsresult aStatus, ovISocketWrapper* aConnection) override {
    std::lock_guard<std::mutex> guard(mMutex);
    mStatus = aStatus;
    mConnection = aConnection;
    mDone = true;
    mCondition.notify_one();
    return NS_OK;
  }
  nsresult Wait(nsCOMPtr<ovISocketWrapper>& aConnection) {
    std::unique_lock<std::mutex> lock(mMutex);
    mCondition.wait(lock, [this] { return mDone; });
    // Clearing the flag under the lock readies the object for the next iteration; otherwise the
    // next Wait would return at once with an old status.
    mDone = false;
    // The swap moves the reference out to the caller, so with an empty pointer passed in, this
    // object does not keep the connection alive between iterations.
    aConnection.swap(mConnection);
    return mStatus;
  }

 private:
  ~Result() override = default;
  std::mutex mMutex;
  std::condition_variable mCondition;
  bool mDone = false;
  nsresult mStatus = NS_OK;
  nsCOMPtr<ovISocketWrapper> mConnection;
};
NS_IMPL_ISUPPORTS(Result, ovIConnectionMechanismListener)

// Plain TCP: the connection as the TCP linker left it.
class PlainConfigurator final : public ovISocketConfigurator {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD Configure(nsISupports*, ovISocketWrapper*, ovIHostInfoStructure*) override { return NS_OK; }

 private:
  ~PlainConfigurator() override = default;
};
NS_IMPL_ISUPPORTS(PlainConfigurator, ovISocketConfigurator)

void BM_DirectMechanismConnect(benchmark::State& state) {
  if (!gRuntime) gRuntime = new ovtest::ModuleRuntime();
  // The start-up observer is driven by hand here and gets the matching shutdown topic at the end
  // of the benchmark.
  nsCOMPtr<nsIObserver> startup = do_GetService("@ovelandi/tcp/startup;1");
  if (!startup || NS_FAILED(startup->Observe(nullptr, "xpcom-startup", nullptr)))
    return state.SkipWithError("no TCP start-up");
  nsCOMPtr<ovNetworkContext> context = new ovNetworkContext();
  if (NS_FAILED(context->Init(nullptr, 36000))) return state.SkipWithError("network context");
  Listener listener;
  nsCOMPtr<ovIIPAddress> address = do_CreateInstance(OV_IPADDRESS_CONTRACTID);
  // NSPR keeps the port in network byte order, so it is converted before printing. On a
  // little-endian machine port 8080 (0x1F90) would otherwise print as 36895 (0x901F).
  address->FromString(nsCString(("127.0.0.1:" + std::to_string(PR_ntohs(listener.addr.inet.port))).c_str()));
  address->SetAccessible(PR_TRUE);
  nsCOMPtr<ovHostInfoStructureMutable> bob = new ovHostInfoStructureMutable(nullptr, nsCString("bob@users"));
  bob->SetGlobalAddress(address);
  nsCOMPtr<ovIHostInfoStructure> remote;
  bob->GetHostInfoStructure(getter_AddRefs(remote));
  nsCOMPtr<ovISocketConfigurator> configurator = new PlainConfigurator();
  nsCOMPtr<Result> result = new Result();
  std::vector<double> micros;
  for (auto _ : state) {
    // The clock starts before the mechanism is created, so each sample includes creation and Init
    // as well as the connect and the report's way back.
    auto started = std::chrono::steady_clock::now();
    nsCOMPtr<ovIConnectionMechanism> mechanism =
        do_CreateInstance(OV_CONNECTIONMECHANISM_CONTRACTID_PREFIX "direct");
    nsresult rv = mechanism ? mechanism->Init(context) : NS_ERROR_FAILURE;
    if (NS_SUCCEEDED(rv)) rv = mechanism->Connect(context, nullptr, remote, configurator, 0, result);
    nsCOMPtr<ovISocketWrapper> connection;
    // Wait has no timeout, so it is entered only after Connect has accepted the request and a
    // report can be expected.
    if (NS_SUCCEEDED(rv)) rv = result->Wait(connection);
    // The sample is taken before Close, which keeps teardown out of the percentiles.
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count());
    if (connection) connection->Close();
    if (NS_FAILED(rv)) {
      state.SkipWithError("connect failed");
      break;
    }
  }
  // The context is closed while the TCP services are still up; the shutdown topic follows.
  context->Close();
  startup->Observe(nullptr, "xpcom-shutdown", nullptr);
  Report(state, micros);
}

void BM_BlockingPRConnect(benchmark::State& state) {
  Listener listener;
  std::vector<double> micros;
  for (auto _ : state) {
    // Socket creation falls inside the sample, while PR_Close comes after it. PR_Connect returns
    // when the kernel's handshake is done, without waiting for the listener's thread to accept.
    auto started = std::chrono::steady_clock::now();
    PRFileDesc* fd = PR_NewTCPSocket();
    PRStatus status = PR_Connect(fd, &listener.addr, PR_SecondsToInterval(5));
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count());
    // Closing before the status check releases the descriptor on the failure path too.
    PR_Close(fd);
    if (status != PR_SUCCESS) {
      state.SkipWithError("connect failed");
      break;
    }
  }
  Report(state, micros);
}

// Wall time is used because much of a connect is spent waiting on other threads, which the calling
// thread's CPU time would miss. The reported time per iteration covers the whole loop body,
// closing included, unlike the percentile counters. The fixed 500 iterations leave five samples at
// or above the p99 index.
BENCHMARK(BM_DirectMechanismConnect)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(500);
BENCHMARK(BM_BlockingPRConnect)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(500);

}  // namespace
