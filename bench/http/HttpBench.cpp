// Figures for the HTTP components and the upload shaper, each beside its
// baseline in the same run:
// - shaping: N writers that always have data take credit the way a shaped
//   socket transport does (AvailableCredit with notify, ConsumeCredit,
//   wait for OnCreditAvailable) on the shaper's real ticks; beside them
//   the same writers on a first-come token bucket filled on the same
//   100 ms ticks. Counters: achieved/limit, Jain's index, CPU us per tick.
// - server: wrk -c64 -d10s with keep-alive for a 1 KiB and a 16 KiB body
//   (one write and two) from our server, beside nginx with one worker
//   serving the same body. Our server
//   is reached two ways: the host's own (the TCP start-up's listen socket
//   on the shared port or its fall-back, its polling threads and
//   descriptor wrappers) and the tests' accept thread over plain sockets.
// - client: 10,000 sequential keep-alive GETs of that nginx through our
//   client channel ("Host" set), beside one curl run fetching the same
//   10,000 URLs. The channel connects two ways: "direct" to a peer whose
//   cached host information names nginx, and the tests' loopback
//   mechanism.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <prio.h>
#include <prnetdb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HttpServerFixture.h"
#include "ListeningSocket.h"
#include "LoopbackMechanism.h"
#include "NetworkPlatform.h"
#include "http/src/ovHttpClientChannel.h"
#include "network/core/src/ovPostedFunction.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueue.h"
#include "nsIStreamListener.h"
#include "nsIEventQueueService.h"
#include "nsIInterfaceRequestor.h"
#include "nsIObserver.h"
#include "nsServiceManagerUtils.h"
#include "ovIBackgroundThreadPool.h"
#include "ovIConnectionManager.h"
#include "ovIDRRService.h"
#include "ovDeploymentSettings.h"
#include "ovIHostInfoService.h"
#include "ovIHostInfoStructure.h"
#include "ovIIPAddress.h"
#include "ovINetworkContext.h"
#include "ovIProxyInfoService.h"
#include "ovISocketTransportRegistry.h"

extern char** environ;

namespace {

const std::string kBody(1024, 'b');
// Past the first write of a response (head and the first 8 KiB): the rest
// leaves in a second write.
const std::string kBigBody(16384, 'g');

double CpuSeconds() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Jain(const std::vector<double>& aFlows) {
  double sum = 0, squares = 0;
  for (double x : aFlows) {
    sum += x;
    squares += x * x;
  }
  return squares > 0 ? sum * sum / (double(aFlows.size()) * squares) : 0;
}

// ---- shaping ----

// A writer with endless data, as a shaped transport's output stream.
class Writer final : public ovIDRRConsumer {
 public:
  NS_DECL_ISUPPORTS
  explicit Writer(ovIDRRService* aShaper) : mShaper(aShaper) {}
  NS_IMETHOD OnCreditAvailable() override {
    Drain();
    return NS_OK;
  }
  void Drain() {
    if (!mActive.load()) return;  // no more data: the shaper drops the idle flow
    nsISupports* self = static_cast<ovIDRRConsumer*>(this);
    for (;;) {
      PRUint32 credit = 0;
      if (NS_FAILED(mShaper->AvailableCredit(self, PR_TRUE, &credit)) || credit == 0) return;
      PRUint32 chunk = std::min<PRUint32>(credit, 65536);
      if (NS_FAILED(mShaper->ConsumeCredit(self, chunk))) return;
      if (mCounting.load()) mSent += chunk;
    }
  }
  std::atomic<bool> mActive{true};
  std::atomic<bool> mCounting{false};
  std::atomic<PRUint64> mSent{0};

 private:
  ~Writer() = default;
  nsCOMPtr<ovIDRRService> mShaper;
};
NS_IMPL_ISUPPORTS(Writer, ovIDRRConsumer)

nsIEventQueue* ShaperQueue() {
  static nsCOMPtr<nsIEventQueue> sQueue;
  if (!sQueue) {
    nsCOMPtr<ovIBackgroundThreadPool> pool = do_CreateInstance(OV_BACKGROUNDTHREADPOOL_CONTRACTID);
    if (pool) pool->CreateThread("bench.shaper", 1, PR_FALSE, getter_AddRefs(sQueue));
    if (!sQueue) __builtin_trap();
    static nsCOMPtr<ovIBackgroundThreadPool> sPool = pool;  // keeps the thread
  }
  return sQueue;
}

const double kWindowSeconds = 2.0;

void BM_ShapingDeficitRoundRobin(benchmark::State& state) {
  ovtest::StartNetworkPlatform();
  const int flows = int(state.range(0));
  const PRUint32 limit = PRUint32(state.range(1));
  nsCOMPtr<ovIDRRService> shaper = do_GetService(OV_DRRSERVICE_CONTRACTID);
  shaper->SetSpeedLimit(limit);
  for (auto _ : state) {
    std::vector<nsCOMPtr<Writer>> writers;
    for (int i = 0; i < flows; ++i) writers.push_back(new Writer(shaper));
    std::promise<void> started;
    // The first credit call of the process fixes the thread the ticks run on.
    OV_PostFunction(ShaperQueue(), [&] {
      for (auto& writer : writers) writer->Drain();
      started.set_value();
    });
    started.get_future().wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // past the flows of a previous run
    for (auto& writer : writers) writer->mCounting.store(true);
    double cpu = CpuSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(kWindowSeconds));
    for (auto& writer : writers) writer->mCounting.store(false);
    cpu = CpuSeconds() - cpu;
    std::vector<double> sent;
    double sum = 0;
    for (auto& writer : writers) {
      sent.push_back(double(writer->mSent.load()));
      sum += sent.back();
    }
    state.counters["achieved/limit"] = sum / (double(limit) * 1024 * kWindowSeconds);
    state.counters["jain"] = Jain(sent);
    state.counters["cpu_us_per_tick"] = cpu * 1e6 / (kWindowSeconds * 10);
    std::promise<void> stopped;
    // The writers stop asking; the shaper drops their flows after two ticks.
    OV_PostFunction(ShaperQueue(), [&] {
      for (auto& writer : writers) writer->mActive.store(false);
      writers.clear();
      stopped.set_value();
    });
    stopped.get_future().wait();
  }
  shaper->SetSpeedLimit(0);
}

// The same writers on a first-come bucket: each tick adds limit/10 bytes
// and the writers take what they can in a fixed order.
void BM_ShapingFirstComeBucket(benchmark::State& state) {
  const int flows = int(state.range(0));
  const PRUint32 limit = PRUint32(state.range(1));
  for (auto _ : state) {
    std::vector<double> sent(flows, 0);
    const PRUint64 quantum = PRUint64(limit) * 1024 / 10;
    PRUint64 bucket = 0;
    double cpu = CpuSeconds();
    auto start = std::chrono::steady_clock::now();
    for (int tick = 0; tick < int(kWindowSeconds * 10); ++tick) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(100 * (tick + 1)));
      bucket = std::min(bucket + quantum, 3 * quantum);
      for (int i = 0; i < flows && bucket; ++i) {
        while (bucket) {
          PRUint64 chunk = std::min<PRUint64>(bucket, 65536);
          bucket -= chunk;
          sent[i] += double(chunk);
        }
      }
    }
    cpu = CpuSeconds() - cpu;
    double sum = 0;
    for (double x : sent) sum += x;
    state.counters["achieved/limit"] = sum / (double(limit) * 1024 * kWindowSeconds);
    state.counters["jain"] = Jain(sent);
    state.counters["cpu_us_per_tick"] = cpu * 1e6 / (kWindowSeconds * 10);
  }
}

void ShapingArgs(benchmark::internal::Benchmark* b) {
  for (int flows : {1, 10, 100})
    for (int limit : {100, 1024, 10240}) b->Args({flows, limit});
  b->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_ShapingDeficitRoundRobin)->Apply(ShapingArgs);
BENCHMARK(BM_ShapingFirstComeBucket)->Apply(ShapingArgs);

// ---- peers ----

pid_t Spawn(const std::vector<std::string>& aArgs, const std::string& aOutput) {
  std::vector<char*> argv;
  for (const auto& arg : aArgs) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, aOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::string Slurp(const std::string& aPath) {
  std::ifstream in(aPath);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WaitForPort(PRUint16 aPort) {
  for (int i = 0; i < 100; ++i) {
    PRFileDesc* fd = PR_OpenTCPSocket(PR_AF_INET);
    PRNetAddr addr;
    PR_InitializeNetAddr(PR_IpAddrLoopback, aPort, &addr);
    bool up = PR_Connect(fd, &addr, PR_SecondsToInterval(1)) == PR_SUCCESS;
    PR_Close(fd);
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// nginx with one worker serving kBody at /body, for the whole run.
class Nginx {
 public:
  static Nginx& Get() {
    static Nginx* sNginx = new Nginx();
    return *sNginx;
  }
  PRUint16 Port() const { return mPort; }
  bool Up() const { return mUp; }
  ~Nginx() = default;

 private:
  Nginx() {
    mDir = std::filesystem::temp_directory_path() / ("ovbench-nginx-" + std::to_string(getpid()));
    std::filesystem::create_directories(mDir / "www");
    std::ofstream(mDir / "www" / "body") << kBody;
    std::ofstream(mDir / "www" / "big") << kBigBody;
    mPort = ovtest::UnusedLoopbackPort();
    std::ofstream conf(mDir / "nginx.conf");
    conf << "daemon off; worker_processes 1; pid " << (mDir / "nginx.pid").string() << "; error_log "
         << (mDir / "error.log").string() << ";\n"
         << "events { worker_connections 1024; }\n"
         << "http { access_log off; keepalive_requests 1000000; default_type text/plain;\n"
         << "  client_body_temp_path " << mDir.string() << "; proxy_temp_path " << mDir.string()
         << "; fastcgi_temp_path " << mDir.string() << "; uwsgi_temp_path " << mDir.string()
         << "; scgi_temp_path " << mDir.string() << ";\n"
         << "  server { listen 127.0.0.1:" << mPort << "; root " << (mDir / "www").string() << "; } }\n";
    conf.close();
    mPid = Spawn({"nginx", "-p", mDir.string(), "-c", (mDir / "nginx.conf").string()}, "/dev/null");
    mUp = mPid > 0 && WaitForPort(mPort);
    atexit([] {
      Nginx& nginx = Get();
      if (nginx.mPid > 0) {
        kill(nginx.mPid, SIGTERM);
        waitpid(nginx.mPid, nullptr, 0);
      }
      std::error_code ignored;
      std::filesystem::remove_all(nginx.mDir, ignored);
    });
  }
  std::filesystem::path mDir;
  PRUint16 mPort = 0;
  pid_t mPid = -1;
  bool mUp = false;
};

double WrkRequestsPerSecond(const std::string& aUrl, bool aKeepAliveHeader) {
  std::string out = (std::filesystem::temp_directory_path() / ("ovbench-wrk-" + std::to_string(getpid()))).string();
  std::vector<std::string> args{"wrk", "-t2", "-c64", "-d10s"};
  if (aKeepAliveHeader) {
    args.push_back("-H");
    args.push_back("Connection: Keep-Alive");
  }
  args.push_back(aUrl);
  pid_t pid = Spawn(args, out);
  if (pid <= 0) return 0;
  waitpid(pid, nullptr, 0);
  std::string text = Slurp(out);
  std::remove(out.c_str());
  size_t at = text.find("Requests/sec:");
  if (at == std::string::npos) {
    fprintf(stderr, "wrk said: %s\n", text.c_str());
    return 0;
  }
  if (text.find("Non-2xx") != std::string::npos) return 0;  // only served requests count
  return atof(text.c_str() + at + 13);
}

ovtest::HttpServerFixture& OurServer() {
  static ovtest::HttpServerFixture* sServer = nullptr;
  if (!sServer) {
    ovtest::StartNetworkPlatform();
    // As the network start-up does before the context: transports report
    // to the registry, which refuses them (with a log line each) uninitialised.
    nsCOMPtr<ovISocketTransportRegistry> registry = do_GetService(OV_TRANSPORTREGISTRY_CONTRACTID);
    if (registry) registry->Init();
    // What the host does with its "xpcom-startup" category: the context's
    // Init then brings the polling service and the mechanisms up.
    nsCOMPtr<nsIObserver> startup = do_GetService("@ovelandi/tcp/startup;1");
    if (startup) startup->Observe(nullptr, "xpcom-startup", nullptr);
    sServer = new ovtest::HttpServerFixture();
    nsCOMPtr<ovIHttpServerRequestHandler> handler = new ovtest::RecordingHandler(kBody);
    sServer->Sink()->RegisterHandler(handler, nsCString("GET"), nsCString("body"), nsCString());
    nsCOMPtr<ovIHttpServerRequestHandler> big = new ovtest::RecordingHandler(kBigBody);
    sServer->Sink()->RegisterHandler(big, nsCString("GET"), nsCString("big"), nsCString());
  }
  return *sServer;
}

void BM_ServerOurs1KiB(benchmark::State& state) {
  ovtest::HttpServerFixture& server = OurServer();
  for (auto _ : state) {
    // Our server keeps a connection only when asked to.
    double rps = WrkRequestsPerSecond(server.Url("/?body=1"), true);
    if (rps <= 0) state.SkipWithError("wrk did not report served requests");
    state.counters["requests/s"] = rps;
  }
}
void BM_ServerNginx1KiB(benchmark::State& state) {
  Nginx& nginx = Nginx::Get();
  if (!nginx.Up()) {
    state.SkipWithError("nginx did not start");
    return;
  }
  for (auto _ : state) {
    double rps = WrkRequestsPerSecond("http://127.0.0.1:" + std::to_string(nginx.Port()) + "/body", true);
    if (rps <= 0) state.SkipWithError("wrk did not report served requests");
    state.counters["requests/s"] = rps;
  }
}
// The same server on the host's shared port: the context goes online and
// the TCP start-up listens (36000, or the next free one below it).
PRInt32 SharedPort() {
  static PRInt32 sPort = [] {
    OurServer();
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    nsCOMPtr<nsIEventQueue> main;
    if (queues) queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(main));
    if (queues && !main) queues->CreateThreadEventQueue();
    nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID);
    nsCOMPtr<nsIObserver> observer = do_QueryInterface(context);
    if (!context || !observer || NS_FAILED(context->SetWorkOnline(PR_TRUE)) ||
        NS_FAILED(observer->Observe(nullptr, "ovelandi-post-startup", nullptr)))
      return PRInt32(0);
    PRInt32 port = 0;
    for (int i = 0; i < 200 && port == 0; ++i) {
      context->GetPort(&port);
      if (port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return port > 0 && WaitForPort(PRUint16(port)) ? port : PRInt32(0);
  }();
  return sPort;
}

void BM_ServerOursSharedPort1KiB(benchmark::State& state) {
  const PRInt32 port = SharedPort();
  if (!port) {
    state.SkipWithError("the shared port did not listen");
    return;
  }
  for (auto _ : state) {
    double rps = WrkRequestsPerSecond("http://127.0.0.1:" + std::to_string(port) + "/?body=1", true);
    if (rps <= 0) state.SkipWithError("wrk did not report served requests");
    state.counters["requests/s"] = rps;
  }
}
void BM_ServerOursSharedPort16KiB(benchmark::State& state) {
  const PRInt32 port = SharedPort();
  if (!port) {
    state.SkipWithError("the shared port did not listen");
    return;
  }
  for (auto _ : state) {
    double rps = WrkRequestsPerSecond("http://127.0.0.1:" + std::to_string(port) + "/?big=1", true);
    if (rps <= 0) state.SkipWithError("wrk did not report served requests");
    state.counters["requests/s"] = rps;
  }
}
void BM_ServerOurs16KiB(benchmark::State& state) {
  ovtest::HttpServerFixture& server = OurServer();
  for (auto _ : state) {
    double rps = WrkRequestsPerSecond(server.Url("/?big=1"), true);
    if (rps <= 0) state.SkipWithError("wrk did not report served requests");
    state.counters["requests/s"] = rps;
  }
}
void BM_ServerNginx16KiB(benchmark::State& state) {
  Nginx& nginx = Nginx::Get();
  if (!nginx.Up()) {
    state.SkipWithError("nginx did not start");
    return;
  }
  for (auto _ : state) {
    double rps = WrkRequestsPerSecond("http://127.0.0.1:" + std::to_string(nginx.Port()) + "/big", true);
    if (rps <= 0) state.SkipWithError("wrk did not report served requests");
    state.counters["requests/s"] = rps;
  }
}
BENCHMARK(BM_ServerOursSharedPort1KiB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ServerOursSharedPort16KiB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ServerOurs16KiB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ServerNginx16KiB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ServerOurs1KiB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ServerNginx1KiB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- client ----

const int kGets = 10000;

// Opens the channel again from each stop until kGets bodies have come.
class Repeater final : public nsIStreamListener {
 public:
  NS_DECL_ISUPPORTS
  explicit Repeater(ovIHttpClientChannel* aChannel) : mChannel(aChannel) {}
  NS_IMETHOD OnStartRequest(nsIRequest*, nsISupports*) override { return NS_OK; }
  NS_IMETHOD OnDataAvailable(nsIRequest*, nsISupports*, nsIInputStream* aStream, PRUint32, PRUint32 aCount) override {
    char buffer[4096];
    PRUint32 left = aCount;
    while (left) {
      PRUint32 read = 0;
      if (NS_FAILED(aStream->Read(buffer, std::min<PRUint32>(left, sizeof(buffer)), &read)) || !read) break;
      left -= read;
      mBytes += read;
    }
    return NS_OK;
  }
  NS_IMETHOD OnStopRequest(nsIRequest*, nsISupports*, nsresult aStatus) override {
    if (NS_FAILED(aStatus)) {
      fprintf(stderr, "request %d failed with 0x%08x\n", mDone, unsigned(aStatus));
      Finish(aStatus);
      return NS_OK;
    }
    if (++mDone == kGets) {
      Finish(NS_OK);
      return NS_OK;
    }
    nsresult rv = mChannel->AsyncOpen(this, nullptr);
    if (NS_FAILED(rv)) Finish(rv);
    return NS_OK;
  }
  void Finish(nsresult aStatus) {
    mChannel = nullptr;
    mResult.set_value(aStatus);
  }
  std::promise<nsresult> mResult;
  int mDone = 0;
  PRUint64 mBytes = 0;

 private:
  ~Repeater() = default;
  nsCOMPtr<ovIHttpClientChannel> mChannel;
};
NS_IMPL_ISUPPORTS(Repeater, nsIStreamListener, nsIRequestObserver)

// kGets keep-alive GETs of nginx's body through one client channel that
// reaches aPeer over aMechanism, once per iteration.
void ClientKeepAliveGets(benchmark::State& state, ovINetworkContext* aContext, nsIEventQueue* aQueue,
                         const std::string& aPeer, const char* aMechanism) {
  for (auto _ : state) {
    nsCOMPtr<Repeater> repeater;
    std::future<nsresult> result;
    std::promise<void> opened;
    OV_PostFunction(aQueue, [&] {
      nsCOMPtr<ovIHttpClientChannel> channel = do_CreateInstance(OV_HTTPCLIENTCHANNEL_CONTRACTID);
      channel->Init(aContext);
      channel->SetPeer(nsCString(aPeer.c_str()));
      channel->SetMechanismName(nsCString(aMechanism));
      channel->SetRequestPath(nsCString("/body"));
      channel->SetRequestHeader(nsCString("Host"), nsCString("127.0.0.1"));
      channel->SetRequestHeader(nsCString("Connection"), nsCString("Keep-Alive"));
      repeater = new Repeater(channel);
      result = repeater->mResult.get_future();
      if (NS_FAILED(channel->AsyncOpen(repeater, nullptr))) repeater->Finish(NS_ERROR_FAILURE);
      opened.set_value();
    });
    opened.get_future().wait();
    nsresult rv = result.get();
    if (NS_FAILED(rv) || repeater->mBytes != PRUint64(kGets) * kBody.size())
      state.SkipWithError("a request failed");
    std::promise<void> released;
    OV_PostFunction(aQueue, [&] {
      repeater = nullptr;
      released.set_value();
    });
    released.get_future().wait();
  }
  state.SetItemsProcessed(state.iterations() * kGets);
}

void BM_ClientOursKeepAliveGets(benchmark::State& state) {
  ovtest::StartNetworkPlatform();
  Nginx& nginx = Nginx::Get();
  if (!nginx.Up()) {
    state.SkipWithError("nginx did not start");
    return;
  }
  ovtest::HttpServerFixture& server = OurServer();  // the network context runs from here
  (void)server;
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID);
  nsCOMPtr<nsIEventQueue> queue;
  context->GetEventQueue(getter_AddRefs(queue));
  if (NS_FAILED(ovtest::RegisterLoopbackConnections()) || !queue) {
    state.SkipWithError("no loopback connections");
    return;
  }
  ClientKeepAliveGets(state, context, queue, ovtest::LoopbackPeer(nginx.Port()), "loopback");
}

nsCOMPtr<ovIIPAddress> NginxAddress(PRUint16 aPort) {
  nsCOMPtr<ovIIPAddress> address = do_CreateInstance(OV_IPADDRESS_CONTRACTID);
  if (address && (NS_FAILED(address->FromString(nsCString(("127.0.0.1:" + std::to_string(aPort)).c_str()))) ||
                  NS_FAILED(address->SetAccessible(PR_TRUE))))
    address = nullptr;
  return address;
}

// The same GETs over "direct": nginx is a peer whose host information, as
// the host information service caches it, names its address, a server
// host without identification (plain TCP).
void BM_ClientOursDirectKeepAliveGets(benchmark::State& state) {
  ovtest::StartNetworkPlatform();
  Nginx& nginx = Nginx::Get();
  if (!nginx.Up()) {
    state.SkipWithError("nginx did not start");
    return;
  }
  ovtest::HttpServerFixture& server = OurServer();
  (void)server;
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID);
  nsCOMPtr<nsIEventQueue> queue;
  context->GetEventQueue(getter_AddRefs(queue));
  // What the host's "ovelandi-pre-startup" does for the proxy settings:
  // without it a connection request waits for them until its time-out.
  nsCOMPtr<nsIObserver> proxies = do_GetService(OV_PROXYINFOSERVICE_CONTRACTID);
  if (proxies) proxies->Observe(nullptr, "ovelandi-pre-startup", nullptr);
  // The TCP start-up registers "direct" only after its SSL server, which
  // needs NSS on a profile this platform does not have; plain TCP needs
  // neither, so the mechanism is registered as the start-up would.
  nsCOMPtr<ovIConnectionManager> manager = do_GetInterface(context);
  if (!manager || NS_FAILED(manager->RegisterMechanism("direct", 0))) {
    state.SkipWithError("no direct mechanism");
    return;
  }
  nsCOMPtr<ovIHostInfoService> hostInfo = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID);
  const std::string peer = "nginx@" OV_USERS_DOMAIN;
  nsCOMPtr<ovIIPAddress> address = NginxAddress(nginx.Port());
  nsCOMPtr<ovIHostInfoStructureMutable> view;
  nsresult rv = !queue || !hostInfo || !address ? NS_ERROR_NOT_AVAILABLE : hostInfo->Init(context, PR_FALSE);
  if (NS_SUCCEEDED(rv)) rv = hostInfo->EditHostInfoStructure(peer.c_str(), getter_AddRefs(view));
  if (NS_SUCCEEDED(rv) && !view) rv = NS_ERROR_UNEXPECTED;
  if (NS_SUCCEEDED(rv)) rv = view->SetGlobalAddress(address);
  if (NS_SUCCEEDED(rv)) rv = view->SetLocalAddress(address);
  if (NS_SUCCEEDED(rv)) rv = view->SetServerHost(PR_TRUE);
  if (NS_SUCCEEDED(rv)) rv = view->SetPreferredMechanism("direct");
  if (NS_SUCCEEDED(rv)) rv = view->SetPeerIdentification(nullptr);
  if (NS_SUCCEEDED(rv)) rv = view->SetPersistent(PR_TRUE);
  view = nullptr;  // the edit ends here
  if (NS_FAILED(rv)) {
    // The loopback row's double replaces the real service for the rest of
    // the process: this row is registered before it.
    state.SkipWithError("nginx's host information could not be set");
    return;
  }
  ClientKeepAliveGets(state, context, queue, peer, "direct");
}

void BM_ClientCurlKeepAliveGets(benchmark::State& state) {
  Nginx& nginx = Nginx::Get();
  if (!nginx.Up()) {
    state.SkipWithError("nginx did not start");
    return;
  }
  std::string config = (std::filesystem::temp_directory_path() / ("ovbench-curl-" + std::to_string(getpid()))).string();
  {
    std::ofstream out(config);
    for (int i = 0; i < kGets; ++i)
      out << "url = \"http://127.0.0.1:" << nginx.Port() << "/body\"\noutput = \"/dev/null\"\n";
  }
  for (auto _ : state) {
    pid_t pid = Spawn({"curl", "-s", "--http1.1", "-K", config}, "/dev/null");
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      state.SkipWithError("curl failed");
  }
  std::remove(config.c_str());
  state.SetItemsProcessed(state.iterations() * kGets);
}
// "direct" first: it needs the real host information service, which the
// loopback row's double replaces (rows run in this order whatever the filter).
BENCHMARK(BM_ClientOursDirectKeepAliveGets)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClientOursKeepAliveGets)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClientCurlKeepAliveGets)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
