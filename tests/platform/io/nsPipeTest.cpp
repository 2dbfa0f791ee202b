/*
 * Drives both ends of a pipe through their stream interfaces, checking status codes, byte counts,
 * and when and where readiness callbacks run. MakePipe builds a pair of ends, Write pushes bytes
 * in, and ReadyCounter records the callbacks that AsyncWait arms. The single-threaded tests mostly
 * use non-blocking ends, so a wrong state shows up as a status instead of a hang. Tests that need
 * another thread either poll with WaitFor or join that thread before they look at the result.
 */
#include <atomic>
#include <random>
#include <string>
#include <thread>

#include "IoTestSupport.h"
#include "nsIStringInputStream.h"
#include "nsIEventTarget.h"
#include "nsIPipe.h"

namespace {

// Owns one reference to each end, so setting a member to null can release that end, which
// ReleasingAnEndClosesIt relies on.
struct Pipe {
  nsCOMPtr<nsIAsyncInputStream> in;
  nsCOMPtr<nsIAsyncOutputStream> out;
};

// Zero for size and count leaves the capacity to the pipe; ReleasingAnEndClosesIt expects 4096 *
// 16 bytes to fill such a pipe.
Pipe MakePipe(bool aNonBlockingIn, bool aNonBlockingOut, PRUint32 aSegSize = 0, PRUint32 aSegCount = 0) {
  Pipe p;
  EXPECT_EQ(NS_NewPipe2(getter_AddRefs(p.in), getter_AddRefs(p.out), aNonBlockingIn, aNonBlockingOut, aSegSize,
                        aSegCount),
            NS_OK);
  return p;
}

// Makes a single Write call and does not loop, so a short write stays visible through aWritten.
nsresult Write(nsIOutputStream* aOut, const std::string& aData, PRUint32* aWritten = nullptr) {
  PRUint32 n = 0;
  nsresult rv = aOut->Write(aData.data(), PRUint32(aData.size()), &n);
  if (aWritten) *aWritten = n;
  return rv;
}

// Records each readiness call: how many, and on which thread the last came.
class ReadyCounter final : public nsIInputStreamCallback, public nsIOutputStreamCallback {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnInputStreamReady(nsIAsyncInputStream* aStream) override {
    // The thread and stream are stored before the count goes up, so a test that has seen the new
    // count also sees who made the call.
    mThread.store(PR_GetCurrentThread());
    mStream.store(aStream);
    ++mInputCalls;
    return NS_OK;
  }
  NS_IMETHOD OnOutputStreamReady(nsIAsyncOutputStream*) override {
    mThread.store(PR_GetCurrentThread());
    ++mOutputCalls;
    return NS_OK;
  }
  std::atomic<int> mInputCalls{0};
  std::atomic<int> mOutputCalls{0};
  std::atomic<PRThread*> mThread{nullptr};
  // Kept for comparing identity only; it holds no reference and must not be dereferenced.
  std::atomic<nsIAsyncInputStream*> mStream{nullptr};

 private:
  // Private, so that only Release can delete the object: create it with new and hold it in an
  // nsRefPtr.
  ~ReadyCounter() = default;
};

NS_IMPL_ISUPPORTS(ReadyCounter, nsIInputStreamCallback, nsIOutputStreamCallback)

bool WaitFor(const std::function<bool()>& aDone) {
  // Polls for at least ten seconds before giving up. It handles no events on the calling thread,
  // so the awaited call has to arrive on another one.
  for (int i = 0; i < 10000 && !aDone(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return aDone();
}

TEST(Pipe, NonBlockingEmptyReadWouldBlock) {
  Pipe p = MakePipe(true, true);
  char buf[8];
  // Starts away from 0, so the check below proves that the refused read set the count itself.
  PRUint32 n = 7;
  EXPECT_EQ(p.in->Read(buf, sizeof(buf), &n), NS_BASE_STREAM_WOULD_BLOCK);
  EXPECT_EQ(n, 0u);
  PRUint32 avail = 9;
  EXPECT_EQ(p.in->Available(&avail), NS_OK);
  EXPECT_EQ(avail, 0u);
  PRBool nonBlocking = PR_FALSE;
  EXPECT_EQ(p.in->IsNonBlocking(&nonBlocking), NS_OK);
  EXPECT_TRUE(nonBlocking);
  ASSERT_EQ(Write(p.out, "hi"), NS_OK);
  EXPECT_EQ(p.in->Read(buf, sizeof(buf), &n), NS_OK);
  EXPECT_EQ(std::string(buf, n), "hi");
  // The writer is still open, so a drained pipe reports would-block and not the end of the stream.
  EXPECT_EQ(p.in->Read(buf, sizeof(buf), &n), NS_BASE_STREAM_WOULD_BLOCK);
}

TEST(Pipe, AsyncWaitFiresOnTheNamedThreadAfterAWrite) {
  ovtest::QueueThread target(false);
  ASSERT_TRUE(target.Queue());
  Pipe p = MakePipe(true, true);
  nsRefPtr<ReadyCounter> counter = new ReadyCounter();
  ASSERT_EQ(p.in->AsyncWait(counter, 0, 0, target.Queue()), NS_OK);
  // Gives a call that came too early time to show up before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(counter->mInputCalls.load(), 0);  // nothing to read yet
  ASSERT_EQ(Write(p.out, "data"), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return counter->mInputCalls.load() == 1; }));
  EXPECT_EQ(counter->mThread.load(), target.Thread());
  EXPECT_EQ(counter->mStream.load(), p.in.get());
  // One call per wait: more data does not call again.
  ASSERT_EQ(Write(p.out, "more"), NS_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(counter->mInputCalls.load(), 1);
  target.Stop();
}

TEST(Pipe, AsyncWaitWithoutTargetCallsOnTheReadyingThread) {
  Pipe p = MakePipe(true, true);
  nsRefPtr<ReadyCounter> counter = new ReadyCounter();
  ASSERT_EQ(p.in->AsyncWait(counter, 0, 0, nullptr), NS_OK);
  std::atomic<PRThread*> writerThread{nullptr};
  std::thread writer([&] {
    // Stored before the write, because the callback runs inside Write on this same thread.
    writerThread = PR_GetCurrentThread();
    Write(p.out, "x");
  });
  writer.join();
  // No polling is needed: the call was made within Write, and the join has already waited for
  // that.
  EXPECT_EQ(counter->mInputCalls.load(), 1);
  EXPECT_EQ(counter->mThread.load(), writerThread.load());

  // Already readable: the call comes inside AsyncWait.
  ASSERT_EQ(p.in->AsyncWait(counter, 0, 0, nullptr), NS_OK);
  EXPECT_EQ(counter->mInputCalls.load(), 2);
  EXPECT_EQ(counter->mThread.load(), PR_GetCurrentThread());

  // A null callback cancels the armed one.
  char buf[4];
  PRUint32 n;
  // Takes the "x" out first; with data still in the pipe the next AsyncWait would call back at
  // once and leave nothing to cancel.
  ASSERT_EQ(p.in->Read(buf, 4, &n), NS_OK);
  ASSERT_EQ(p.in->AsyncWait(counter, 0, 0, nullptr), NS_OK);
  ASSERT_EQ(p.in->AsyncWait(nullptr, 0, 0, nullptr), NS_OK);
  ASSERT_EQ(Write(p.out, "y"), NS_OK);
  EXPECT_EQ(counter->mInputCalls.load(), 2);
}

TEST(Pipe, WaitForClosureOnly) {
  Pipe p = MakePipe(true, true);
  nsRefPtr<ReadyCounter> counter = new ReadyCounter();
  ASSERT_EQ(p.in->AsyncWait(counter, nsIAsyncInputStream::WAIT_CLOSURE_ONLY, 0, nullptr), NS_OK);
  ASSERT_EQ(Write(p.out, "ignored by this wait"), NS_OK);
  EXPECT_EQ(counter->mInputCalls.load(), 0);
  // Closing is what satisfies a closure-only wait, and with no target the call has been made by
  // the time Close returns.
  ASSERT_EQ(p.out->Close(), NS_OK);
  EXPECT_EQ(counter->mInputCalls.load(), 1);
}

TEST(Pipe, WriterWaitsForRoom) {
  ovtest::QueueThread target(false);
  // One segment of 8 bytes.
  Pipe p = MakePipe(true, true, 8, 1);
  PRUint32 n = 0;
  ASSERT_EQ(Write(p.out, "0123456789", &n), NS_OK);
  EXPECT_EQ(n, 8u);  // a short write, not an error
  EXPECT_EQ(Write(p.out, "9", &n), NS_BASE_STREAM_WOULD_BLOCK);
  nsRefPtr<ReadyCounter> counter = new ReadyCounter();
  ASSERT_EQ(p.out->AsyncWait(counter, 0, 0, target.Queue()), NS_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(counter->mOutputCalls.load(), 0);
  // Room comes back a whole segment at a time.
  char buf[8];
  // Five of the eight bytes are still unread, so the only segment stays occupied and the writer is
  // not called.
  ASSERT_EQ(p.in->Read(buf, 3, &n), NS_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(counter->mOutputCalls.load(), 0);
  // Asks for 8 and gets the remaining 5, which empties the segment and makes the writer ready.
  ASSERT_EQ(p.in->Read(buf, 8, &n), NS_OK);
  EXPECT_EQ(n, 5u);
  ASSERT_TRUE(WaitFor([&] { return counter->mOutputCalls.load() == 1; }));
  EXPECT_EQ(counter->mThread.load(), target.Thread());
  target.Stop();
}

TEST(Pipe, EndOfStreamAndCloseStatus) {
  struct Case {
    nsresult status;     // the writer's close
    nsresult readAfter;  // a read once the data is gone
    nsresult available;
  } cases[] = {
      {NS_OK, NS_OK, NS_BASE_STREAM_CLOSED},  // a normal end: 0 bytes
      {NS_BASE_STREAM_CLOSED, NS_OK, NS_BASE_STREAM_CLOSED},
      {NS_ERROR_NET_RESET, NS_ERROR_NET_RESET, NS_ERROR_NET_RESET},
  };
  for (const Case& c : cases) {
    for (bool blocking : {false, true}) {
      // MakePipe takes non-blocking flags, hence the negation. A blocking reader gets the same
      // results here, since a closed pipe leaves it nothing to wait for.
      Pipe p = MakePipe(!blocking, true);
      ASSERT_EQ(Write(p.out, "tail"), NS_OK);
      ASSERT_EQ(p.out->CloseWithStatus(c.status), NS_OK);
      char buf[16];
      PRUint32 n = 0;
      // What was written before the close is still read.
      ASSERT_EQ(p.in->Read(buf, sizeof(buf), &n), NS_OK);
      EXPECT_EQ(std::string(buf, n), "tail");
      EXPECT_EQ(p.in->Read(buf, sizeof(buf), &n), c.readAfter) << std::hex << c.status;
      EXPECT_EQ(n, 0u);
      PRUint32 avail;
      EXPECT_EQ(p.in->Available(&avail), c.available);
      // A failing close status comes back to the writer as it is, while closing with NS_OK still
      // has to refuse the write, so it turns into NS_BASE_STREAM_CLOSED.
      EXPECT_EQ(Write(p.out, "x"), NS_FAILED(c.status) ? c.status : NS_BASE_STREAM_CLOSED);
    }
  }
}

TEST(Pipe, ReleasingAnEndClosesIt) {
  Pipe p = MakePipe(false, true);
  ASSERT_EQ(Write(p.out, "last words"), NS_OK);
  p.out = nullptr;  // the writer is gone: the reader sees the end after the data
  // The reading end blocks, so ReadAll returns only because the release closed the pipe.
  EXPECT_EQ(iotest::ReadAll(p.in), "last words");

  Pipe q = MakePipe(true, true);
  nsRefPtr<ReadyCounter> counter = new ReadyCounter();
  ASSERT_EQ(Write(q.out, std::string(4096 * 16, 'f')), NS_OK);
  ASSERT_EQ(q.out->AsyncWait(counter, 0, 0, nullptr), NS_OK);
  EXPECT_EQ(counter->mOutputCalls.load(), 0);  // full
  q.in = nullptr;  // the reader is gone: the waiting writer hears of it
  EXPECT_EQ(counter->mOutputCalls.load(), 1);
  EXPECT_EQ(Write(q.out, "x"), NS_BASE_STREAM_CLOSED);
}

TEST(Pipe, BlockingEndsAcrossThreads) {
  // Holds 64 * 4 = 256 bytes against 300000 to send, so the data has to pass through many
  // fillings, and a chunk of up to 500 can exceed the whole pipe.
  Pipe p = MakePipe(false, false, 64, 4);
  // The fixed seed repeats the same data in each run. The generator is used here first and then by
  // the writer thread alone, so it needs no lock.
  std::mt19937 rng(7);
  std::string data(300000, '\0');
  for (char& c : data) c = char(rng());
  std::thread writer([&] {
    size_t done = 0;
    while (done < data.size()) {
      PRUint32 n = 0;
      PRUint32 chunk = PRUint32(std::min<size_t>(1 + rng() % 500, data.size() - done));
      if (NS_FAILED(p.out->Write(data.data() + done, chunk, &n))) return;
      done += n;
    }
    // Gives the blocking reader its end of stream; without it ReadAll would wait for more bytes
    // after the last one.
    p.out->Close();
  });
  nsresult rv = NS_ERROR_FAILURE;
  // Reads of 77 bytes are larger than a 64-byte segment, so they have to cross segment borders.
  std::string got = iotest::ReadAll(p.in, 77, &rv);
  writer.join();
  EXPECT_EQ(rv, NS_OK);
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
}

TEST(Pipe, BlockedReaderWakesOnClose) {
  Pipe p = MakePipe(false, false);
  std::atomic<nsresult> result{NS_ERROR_FAILURE};
  std::thread reader([&] {
    char buf[4];
    PRUint32 n;
    result = p.in->Read(buf, 4, &n);
  });
  // Lets the reader block first. If it is late, the read finds the closed, empty pipe and returns
  // the same status.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  p.out->CloseWithStatus(NS_ERROR_ABORT);
  reader.join();
  EXPECT_EQ(result.load(), NS_ERROR_ABORT);
}

// Script and record for the segment callbacks below: each call moves at most take bytes, and seen
// collects what was moved.
struct SegmentPlan {
  PRUint32 take;
  int failAt;  // the call that fails (0: none)
  int calls = 0;
  std::string seen;
};

nsresult PlannedWriter(nsIInputStream*, void* aClosure, const char* aFrom, PRUint32, PRUint32 aCount,
                       PRUint32* aWritten) {
  auto* plan = static_cast<SegmentPlan*>(aClosure);
  // The count goes up before the comparison, so failAt is 1-based and 0 never matches.
  if (++plan->calls == plan->failAt) return NS_ERROR_ABORT;
  *aWritten = std::min(aCount, plan->take);
  plan->seen.append(aFrom, *aWritten);
  return NS_OK;
}

nsresult PlannedReader(nsIOutputStream*, void* aClosure, char* aTo, PRUint32, PRUint32 aCount, PRUint32* aRead) {
  auto* plan = static_cast<SegmentPlan*>(aClosure);
  if (++plan->calls == plan->failAt) return NS_ERROR_ABORT;
  *aRead = std::min(aCount, plan->take);
  memset(aTo, 'w', *aRead);
  plan->seen.append(*aRead, 'w');
  return NS_OK;
}

TEST(Pipe, SegmentFunctions) {
  struct Case {
    PRUint32 take;
    int failAt;
    nsresult result;
    PRUint32 moved;
  } cases[] = {
      {1000, 0, NS_OK, 20},  // across three 8-byte segments
      {3, 0, NS_OK, 20},
      {3, 1, NS_ERROR_ABORT, 0},
      {3, 3, NS_OK, 6},
  };
  // With {3, 3}, two calls move 3 bytes each and the third fails: the 6 bytes already moved turn
  // the result into NS_OK. With {3, 1} nothing has moved yet, so the callback's error is passed up
  // with a count of 0.
  for (const Case& c : cases) {
    Pipe p = MakePipe(true, true, 8, 4);
    ASSERT_EQ(Write(p.out, "abcdefghijklmnopqrst"), NS_OK);
    SegmentPlan plan{c.take, c.failAt};
    PRUint32 moved = 99;
    EXPECT_EQ(p.in->ReadSegments(PlannedWriter, &plan, 100, &moved), c.result) << c.take << "/" << c.failAt;
    EXPECT_EQ(moved, c.moved);
    EXPECT_EQ(plan.seen, std::string("abcdefghijklmnopqrst").substr(0, c.moved));
    // Bytes that the callback did not accept must still be in the pipe, in order. The writer is
    // open, so ReadAll stops at would-block.
    EXPECT_EQ(iotest::ReadAll(p.in), std::string("abcdefghijklmnopqrst").substr(c.moved));

    Pipe q = MakePipe(true, true, 8, 4);
    SegmentPlan wplan{c.take, c.failAt};
    EXPECT_EQ(q.out->WriteSegments(PlannedReader, &wplan, 20, &moved), c.result);
    EXPECT_EQ(moved, c.moved);
    q.out->Close();
    EXPECT_EQ(iotest::ReadAll(q.in), std::string(c.moved, 'w'));
  }
}

TEST(Pipe, ReadingItsOwnEndInsideAWriterIsRefused) {
  Pipe p = MakePipe(true, true);
  ASSERT_EQ(Write(p.out, "abc"), NS_OK);
  auto writer = [](nsIInputStream* aIn, void* aClosure, const char*, PRUint32, PRUint32 aCount,
                   PRUint32* aWritten) -> nsresult {
    char buf[1];
    PRUint32 n;
    *static_cast<nsresult*>(aClosure) = aIn->Read(buf, 1, &n);
    *aWritten = aCount;
    // Reports success and the full count whatever the inner read gave, so the outer call finishes
    // with 3 bytes; the inner status travels out through aClosure.
    return NS_OK;
  };
  nsresult inner = NS_OK;
  PRUint32 n = 0;
  EXPECT_EQ(p.in->ReadSegments(writer, &inner, 3, &n), NS_OK);
  EXPECT_EQ(inner, NS_ERROR_UNEXPECTED);
  EXPECT_EQ(n, 3u);
}

TEST(Pipe, WriteFromAndSizes) {
  nsCOMPtr<nsIInputStream> in;
  nsCOMPtr<nsIOutputStream> out;
  // 10 bytes in 4-byte segments: two segments, 8 bytes.
  ASSERT_EQ(NS_NewPipe(getter_AddRefs(in), getter_AddRefs(out), 4, 10, PR_TRUE, PR_TRUE), NS_OK);
  nsCOMPtr<nsIInputStream> source;
  ASSERT_EQ(NS_NewCStringInputStream(getter_AddRefs(source), nsCString("0123456789")), NS_OK);
  PRUint32 n = 0;
  EXPECT_EQ(out->WriteFrom(source, 10, &n), NS_OK);
  EXPECT_EQ(n, 8u);
  // WriteFrom may take from the source only what fits, so the two bytes without room are still
  // there to read.
  EXPECT_EQ(iotest::ReadAll(source), "89");
  out->Close();
  EXPECT_EQ(iotest::ReadAll(in), "01234567");
}

}  // namespace
