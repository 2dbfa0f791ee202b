// A 1 GiB GET over loopback through the http: channel's AsyncOpen (the
// exchange thread, the body's pipe, the pump, a listener that reads every
// byte and drops it) beside curl fetching the same URL to /dev/null. Both
// fetch from one in-process server that sends the body from a 1 MiB
// buffer. Counters: bytes per second, and the process's peak resident
// growth (KiB) over the channel's runs.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ListeningSocket.h"
#include "nsCOMPtr.h"
#include "nsIChannel.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsIIOService.h"
#include "nsIInputStream.h"
#include "nsIStreamListener.h"
#include "nsNetCID.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "plevent.h"

// Handed to posix_spawnp below, so curl runs with this process's environment.
extern char** environ;

namespace {

// 1,073,741,824 bytes. The server's Content-Length, its send loop and the channel's final byte
// check all use this one value.
constexpr PRUint64 kBody = PRUint64(1) << 30;

// Answers every connection with the whole body, then closes it.
class BodyServer {
 public:
  // The thread starts in the constructor body, when every member, the listening socket included,
  // is already built; Serve uses them at once.
  BodyServer() : mBlock(1 << 20, 'b') {
    mThread = std::thread([this] { Serve(); });
  }
  // Serve returns only when accept fails, so the socket is shut down before the join.
  ~BodyServer() {
    mListen.Shutdown();
    mThread.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(mListen.Port()) + "/object"; }

 private:
  void Serve() {
    // Connections are served one after another on this single thread; a second client waits until
    // the first has its whole body.
    while (true) {
      int client = accept(mListen.Fd(), nullptr, nullptr);
      if (client < 0) return;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(client, buffer, sizeof(buffer));
        if (n <= 0) break;
        request.append(buffer, size_t(n));
      }
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n";
      // MSG_NOSIGNAL turns a send to a closed connection into an error return; a SIGPIPE would end
      // the whole benchmark process.
      bool ok = send(client, head.data(), head.size(), MSG_NOSIGNAL) == ssize_t(head.size());
      for (PRUint64 sent = 0; ok && sent < kBody;) {
        // Full sends take 1,024 rounds of 1 MiB. After a short send the next one starts at the
        // front of the block again, which is harmless because every byte is the same.
        const size_t want = size_t(std::min<PRUint64>(kBody - sent, mBlock.size()));
        const ssize_t n = send(client, mBlock.data(), want, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += PRUint64(n);
      }
      close(client);
    }
  }

  std::string mBlock;
  ovtest::ListeningSocket mListen{8};
  std::thread mThread;
};

// Built on first use and shared by both benchmarks. Each calls it before its timed loop, so
// starting the server is not measured.
BodyServer& Server() {
  static BodyServer server;
  return server;
}

class DropListener final : public nsIStreamListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnStartRequest(nsIRequest*, nsISupports*) override { return NS_OK; }
  NS_IMETHOD OnDataAvailable(nsIRequest*, nsISupports*, nsIInputStream* aStream, PRUint32, PRUint32 aCount) override {
    // Read may give less than asked, so this repeats until aCount is used up: 100,000 bytes take
    // at least two reads, 65,536 and then 34,464. A read of zero bytes is an error, since
    // otherwise the loop would never end.
    while (aCount > 0) {
      PRUint32 read = 0;
      nsresult rv = aStream->Read(mBuffer, std::min<PRUint32>(aCount, sizeof(mBuffer)), &read);
      if (NS_FAILED(rv) || read == 0) return NS_FAILED(rv) ? rv : NS_ERROR_UNEXPECTED;
      aCount -= read;
      mBytes += read;
    }
    return NS_OK;
  }
  NS_IMETHOD OnStopRequest(nsIRequest*, nsISupports*, nsresult aStatus) override {
    mStatus = aStatus;
    mStopped = true;
    return NS_OK;
  }
  PRUint64 mBytes = 0;
  nsresult mStatus = NS_OK;
  bool mStopped = false;

 private:
  // Private, so the object can only live on the heap and go away through Release.
  ~DropListener() = default;
  char mBuffer[64 * 1024];
};
NS_IMPL_ISUPPORTS(DropListener, nsIRequestObserver, nsIStreamListener)

long PeakResidentKiB() {
  // VmHWM is the high-water mark of resident memory, so one reading after the runs is enough to
  // catch a peak between them. The result is -1 if it can't be read.
  FILE* status = fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  long peak = -1;
  while (fgets(line, sizeof(line), status))
    if (std::sscanf(line, "VmHWM: %ld kB", &peak) == 1) break;
  fclose(status);
  return peak;
}

void BM_HttpChannelGet(benchmark::State& aState) {
  const std::string url = Server().Url();
  nsCOMPtr<nsIServiceManager> manager;
  NS_InitXPCOM2(getter_AddRefs(manager), nullptr, nullptr);
  {
    // These pointers live in an inner block so that they are released before NS_ShutdownXPCOM.
    nsCOMPtr<nsIIOService> io = do_GetService(NS_IOSERVICE_CONTRACTID);
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    queues->CreateThreadEventQueue();
    nsCOMPtr<nsIEventQueue> queue;
    queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue));
    const long peakBefore = PeakResidentKiB();
    for (auto _ : aState) {
      nsCOMPtr<nsIChannel> channel;
      io->NewChannel(nsCString(url.c_str()), nullptr, nullptr, getter_AddRefs(channel));
      nsRefPtr<DropListener> listener = new DropListener();
      if (!channel || NS_FAILED(channel->AsyncOpen(listener, nullptr))) {
        aState.SkipWithError("the channel did not open");
        break;
      }
      // This thread runs its own event queue by hand until OnStopRequest sets the flag.
      while (!listener->mStopped) {
        PLEvent* event = nullptr;
        if (NS_FAILED(queue->WaitForEvent(&event)) || !event) break;
        queue->HandleEvent(event);
      }
      // mStatus starts as NS_OK, so if the wait above broke off early, only the byte count reveals
      // it.
      if (NS_FAILED(listener->mStatus) || listener->mBytes != kBody) {
        aState.SkipWithError("the body did not arrive whole");
        break;
      }
    }
    aState.counters["peak_growth_KiB"] = double(PeakResidentKiB() - peakBefore);
    queues->DestroyThreadEventQueue();
  }
  NS_ShutdownXPCOM(manager);
  aState.SetBytesProcessed(int64_t(aState.iterations() * kBody));
}
// Real time is used because much of the work happens on other threads.
BENCHMARK(BM_HttpChannelGet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The baseline: curl of the same URL to /dev/null.
void BM_CurlGet(benchmark::State& aState) {
  const std::string url = Server().Url();
  for (auto _ : aState) {
    std::vector<char*> argv = {const_cast<char*>("curl"), const_cast<char*>("-s"), const_cast<char*>("-o"),
                               const_cast<char*>("/dev/null"), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
      aState.SkipWithError("curl did not start");
      break;
    }
    int status = 0;
    // The wait is inside the timed loop, so the figure includes starting and ending the curl
    // process.
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      aState.SkipWithError("curl failed");
      break;
    }
  }
  aState.SetBytesProcessed(int64_t(aState.iterations() * kBody));
}
BENCHMARK(BM_CurlGet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
