// Pipe throughput across two threads, 16 KiB at a time: the platform pipe
// with its reader woken by AsyncWait on its own event queue, the platform
// pipe with both ends blocking, and beside them a raw pipe(2) of the same
// capacity read and written by two threads with blocking calls.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIEventQueueService.h"
#include "nsIPipe.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"

namespace {

constexpr PRUint32 kSegment = 16384;
constexpr PRUint32 kSegments = 16;  // 256 KiB in the pipe at most
// 64 MiB is 4,096 whole segments, so full writes end exactly on the total that the byte checks
// expect.
constexpr size_t kTotal = size_t(64) << 20;

void StartPlatform() {
  static const bool started = NS_SUCCEEDED(NS_InitXPCOM2(nullptr, nullptr, nullptr));
  (void)started;
}

// Sums what it is given, so that the bytes are really touched.
nsresult SumSegment(nsIInputStream*, void* aClosure, const char* aFrom, PRUint32, PRUint32 aCount,
                    PRUint32* aWritten) {
  auto* sum = static_cast<PRUint64*>(aClosure);
  const PRUint64* words = reinterpret_cast<const PRUint64*>(aFrom);
  // Whole 8-byte words first, then the tail byte by byte: for 20 bytes n is 2, and bytes 16 to 19
  // are added singly. Reporting the full count as written tells the pipe that the segment is used
  // up.
  PRUint32 n = aCount / 8;
  for (PRUint32 i = 0; i < n; ++i) *sum += words[i];
  for (PRUint32 i = n * 8; i < aCount; ++i) *sum += PRUint8(aFrom[i]);
  *aWritten = aCount;
  return NS_OK;
}

// A thread that owns an event queue and runs its loop.
class QueueThread {
 public:
  // Returns only once the new thread has published its queue, so Queue() is never null for a
  // caller.
  QueueThread() {
    StartPlatform();
    mThread = std::thread([this] {
      nsCOMPtr<nsIEventQueueService> service = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
      service->CreateThreadEventQueue();
      nsCOMPtr<nsIEventQueue> queue;
      service->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue));
      {
        std::lock_guard<std::mutex> lock(mMutex);
        mQueue = queue;
      }
      mCond.notify_all();
      queue->EventLoop();
      service->DestroyThreadEventQueue();
    });
    std::unique_lock<std::mutex> lock(mMutex);
    // The predicate covers a queue published before this wait begins, as well as spurious wakeups.
    mCond.wait(lock, [this] { return mQueue != nullptr; });
  }
  ~QueueThread() {
    // Ends the EventLoop on the other thread; without it the join below would wait for ever.
    mQueue->StopAcceptingEvents();
    mThread.join();
  }
  nsIEventQueue* Queue() { return mQueue; }

 private:
  std::mutex mMutex;
  std::condition_variable mCond;
  nsCOMPtr<nsIEventQueue> mQueue;
  std::thread mThread;
};

// Reads on the queue thread whenever the pipe says it can.
class AsyncReader final : public nsIInputStreamCallback {
 public:
  NS_DECL_ISUPPORTS
  explicit AsyncReader(nsIEventQueue* aQueue) : mQueue(aQueue) {}
  // Drains the pipe, then asks to be called again. AsyncWait gives one callback per call, so it
  // must be renewed each time the pipe runs dry. Naming the same queue keeps every read on one
  // thread, which is why mSum and mBytes need no lock.
  NS_IMETHOD OnInputStreamReady(nsIAsyncInputStream* aStream) override {
    while (true) {
      PRUint32 n = 0;
      nsresult rv = aStream->ReadSegments(SumSegment, &mSum, kSegment * kSegments, &n);
      if (rv == NS_BASE_STREAM_WOULD_BLOCK) return aStream->AsyncWait(this, 0, 0, mQueue);
      // Success with 0 bytes is the end of the stream, after the writer has closed; a failure ends
      // the reading too and shows up as a wrong byte count.
      if (NS_FAILED(rv) || n == 0) break;
      mBytes += n;
    }
    // The release pairs with the acquire load in BM_PlatformPipeAsyncWait, so the final mBytes and
    // mSum are visible there once mDone reads true.
    mDone.store(true, std::memory_order_release);
    return NS_OK;
  }
  std::atomic<bool> mDone{false};
  PRUint64 mSum = 0;
  size_t mBytes = 0;

 private:
  ~AsyncReader() = default;
  // Not an owning pointer: the QueueThread must outlive this reader's callbacks.
  nsIEventQueue* mQueue;
};

NS_IMPL_ISUPPORTS(AsyncReader, nsIInputStreamCallback)

void WriteAll(nsIOutputStream* aOut, const std::vector<char>& aChunk) {
  for (size_t done = 0; done < kTotal;) {
    PRUint32 n = 0;
    // A failed write ends the loop early and leaves it to the caller's byte check to report it.
    if (NS_FAILED(aOut->Write(aChunk.data(), kSegment, &n))) return;
    done += n;
  }
}

void BM_PlatformPipeAsyncWait(benchmark::State& state) {
  QueueThread reader;
  std::vector<char> chunk(kSegment, 'p');
  for (auto _ : state) {
    nsCOMPtr<nsIAsyncInputStream> in;
    nsCOMPtr<nsIAsyncOutputStream> out;
    // The input end does not block, so an empty pipe gives the reader WOULD_BLOCK; the output end
    // blocks, so the writer waits while all 16 segments are full.
    NS_NewPipe2(getter_AddRefs(in), getter_AddRefs(out), PR_TRUE, PR_FALSE, kSegment, kSegments);
    nsRefPtr<AsyncReader> callback = new AsyncReader(reader.Queue());
    in->AsyncWait(callback, 0, 0, reader.Queue());
    WriteAll(out, chunk);
    // The close is what lets the reader see the end and set mDone; the wait below depends on it.
    out->Close();
    while (!callback->mDone.load(std::memory_order_acquire)) std::this_thread::yield();
    if (callback->mBytes != kTotal) state.SkipWithError("bytes lost");
    benchmark::DoNotOptimize(callback->mSum);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTotal));
}
// Real time, because the work is shared with a second thread whose CPU time the default clock
// would miss.
BENCHMARK(BM_PlatformPipeAsyncWait)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlatformPipeBlocking(benchmark::State& state) {
  StartPlatform();
  std::vector<char> chunk(kSegment, 'b');
  for (auto _ : state) {
    nsCOMPtr<nsIAsyncInputStream> in;
    nsCOMPtr<nsIAsyncOutputStream> out;
    NS_NewPipe2(getter_AddRefs(in), getter_AddRefs(out), PR_FALSE, PR_FALSE, kSegment, kSegments);
    size_t bytes = 0;
    PRUint64 sum = 0;
    // A thread is started for each iteration here and in BM_RawPipe2, so its cost is in both
    // figures; the AsyncWait case keeps one thread throughout.
    std::thread reader([&] {
      while (true) {
        PRUint32 n = 0;
        if (NS_FAILED(in->ReadSegments(SumSegment, &sum, kSegment, &n)) || n == 0) break;
        bytes += n;
      }
    });
    WriteAll(out, chunk);
    out->Close();
    // The join makes the reader's last writes to bytes and sum visible here, so plain variables
    // do.
    reader.join();
    if (bytes != kTotal) state.SkipWithError("bytes lost");
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTotal));
}
BENCHMARK(BM_PlatformPipeBlocking)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawPipe2(benchmark::State& state) {
  std::vector<char> chunk(kSegment, 'r');
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) {
      state.SkipWithError("pipe(2) failed");
      break;
    }
    fcntl(fds[1], F_SETPIPE_SZ, int(kSegment * kSegments));  // the same capacity
    size_t bytes = 0;
    PRUint64 sum = 0;
    std::thread reader([&] {
      std::vector<char> buf(kSegment);
      while (true) {
        // read(2) copies into a buffer first, whereas ReadSegments hands SumSegment the pipe's own
        // memory.
        ssize_t n = read(fds[0], buf.data(), buf.size());
        if (n <= 0) break;
        PRUint32 taken;
        SumSegment(nullptr, &sum, buf.data(), 0, PRUint32(n), &taken);
        bytes += size_t(n);
      }
    });
    for (size_t done = 0; done < kTotal;) {
      ssize_t n = write(fds[1], chunk.data(), chunk.size());
      if (n <= 0) break;
      done += size_t(n);
    }
    // Must come before the join: read returns 0 only when no write end is open. The read end stays
    // open until the reader has finished with it.
    close(fds[1]);
    reader.join();
    close(fds[0]);
    if (bytes != kTotal) state.SkipWithError("bytes lost");
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTotal));
}
BENCHMARK(BM_RawPipe2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
