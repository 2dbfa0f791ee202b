/*
 * Tests how bytes travel from an input stream through a pump to a listener, and on to a sink or to
 * a loader that hands over the whole content at once. A pump reads its stream piece by piece and
 * calls the listener from the event loop of the thread that called AsyncRead, so the tests start a
 * request and then spin that loop until a counter in the listener or observer changes. Recording
 * helpers note the calls, statuses, bytes and threads, which the tests compare afterwards. Other
 * threads appear as writers, cancellers and feeders, to show that the callbacks still arrive on
 * the opening thread.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "IoTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIFileInputStream.h"
#include "nsIInputStreamPump.h"
#include "nsIPipe.h"
#include "nsIRequest.h"
#include "nsISimpleStreamListener.h"
#include "nsIStorageStream.h"
#include "nsIStreamLoader.h"
#include "nsIStringInputStream.h"
#include "nsNetUtil.h"

namespace {

// Records what a request tells its listener, and on which threads.
class RecordingListener final : public nsIStreamListener {
 public:
  NS_DECL_ISUPPORTS
  enum class Mode { kConsume, kFailData, kConsumeNothing, kFailStart };
  explicit RecordingListener(Mode aMode = Mode::kConsume) : mMode(aMode) {}

  // In kFailStart mode the request is refused here; the pump must then skip the data and still
  // report one stop with this error.
  NS_IMETHOD OnStartRequest(nsIRequest* aRequest, nsISupports* aContext) override {
    Note("start");
    mContext = aContext;
    return mMode == Mode::kFailStart ? NS_ERROR_ABORT : NS_OK;
  }
  // Checks the offset against the bytes consumed so far before the mode decides what happens. The
  // failing and idle modes return without touching the stream; the normal mode reads the offered
  // count in one call and moves the expected offset on by what it really got.
  NS_IMETHOD OnDataAvailable(nsIRequest*, nsISupports*, nsIInputStream* aStream, PRUint32 aOffset,
                             PRUint32 aCount) override {
    Note("data");
    mLargest = std::max(mLargest, aCount);
    if (aOffset != mOffsets) mBadOffset = true;
    if (mMode == Mode::kFailData) return NS_ERROR_FILE_CORRUPTED;
    if (mMode == Mode::kConsumeNothing) return NS_OK;
    std::string buf(aCount, '\0');
    PRUint32 n = 0;
    nsresult rv = aStream->Read(buf.data(), aCount, &n);
    mData.append(buf.data(), n);
    mOffsets += n;
    return rv;
  }
  // The status is stored before the counter goes up, because the tests wait on mStops and read
  // mStatus afterwards.
  NS_IMETHOD OnStopRequest(nsIRequest*, nsISupports*, nsresult aStatus) override {
    Note("stop");
    mStatus = aStatus;
    mStops++;
    return NS_OK;
  }
  // Only a change of call is added, so any number of data calls in a row gives one "data" entry
  // and the tests need not know how many pieces a stream was cut into. The thread is checked on
  // every call, including collapsed ones.
  void Note(const char* aWhat) {
    if (mCalls.empty() || mCalls.back() != aWhat) mCalls.push_back(aWhat);
    if (PR_GetCurrentThread() != mThread) mWrongThread = true;
  }

  Mode mMode;
  // The thread that creates the listener, so a test has to create it on the thread where it
  // expects the callbacks.
  PRThread* mThread = PR_GetCurrentThread();
  std::vector<std::string> mCalls;  // runs of the same call collapsed
  std::string mData;
  PRUint32 mLargest = 0;
  // The offset expected in the next data call. It starts at 0, so a test that reads from further
  // into a stream must set it before the pump runs.
  PRUint32 mOffsets = 0;
  bool mBadOffset = false;
  bool mWrongThread = false;
  std::atomic<int> mStops{0};
  // Starts as a failure, so NS_OK can only come from a stop that was actually delivered.
  nsresult mStatus = NS_ERROR_NOT_INITIALIZED;
  nsCOMPtr<nsISupports> mContext;

 private:
  // Private because the object is reference counted and is deleted by its last Release; the tests
  // hold it in an nsRefPtr.
  ~RecordingListener() = default;
};

NS_IMPL_ISUPPORTS(RecordingListener, nsIStreamListener, nsIRequestObserver)

using Calls = std::vector<std::string>;

nsCOMPtr<nsIInputStream> StringStream(const std::string& aData) {
  nsCOMPtr<nsIInputStream> stream;
  EXPECT_EQ(NS_NewCStringInputStream(getter_AddRefs(stream), nsCString(aData)), NS_OK);
  return stream;
}

// Letters in steps of 7: A, H, O, V, C and so on, repeating after 26 because 7 and 26 share no
// factor. A piece size such as 1024 is not a multiple of 26, so a full piece that is lost,
// repeated or swapped with its neighbour changes the text.
std::string Pattern(size_t aSize) {
  std::string s(aSize, '\0');
  for (size_t i = 0; i < aSize; ++i) s[i] = char('A' + (i * 7) % 26);
  return s;
}

TEST(InputStreamPump, DeliversEverythingOnTheOpeningThread) {
  const std::string data = Pattern(10000);
  nsCOMPtr<nsIInputStreamPump> pump = do_CreateInstance(NS_INPUTSTREAMPUMP_CONTRACTID);
  ASSERT_TRUE(pump);
  // The two -1 values set no start and no length, so the whole stream is read; 1024 bounds each
  // piece and PR_TRUE has the stream closed at the end. 10000 bytes are nine full pieces and 784
  // bytes.
  ASSERT_EQ(pump->Init(StringStream(data), -1, -1, 1024, 0, PR_TRUE), NS_OK);
  nsRefPtr<RecordingListener> listener = new RecordingListener();
  // Any object would do as the context. The test only checks that the same one comes back to the
  // listener.
  nsCOMPtr<nsISupports> context = do_CreateInstance(NS_STORAGESTREAM_CONTRACTID);
  ASSERT_EQ(pump->AsyncRead(listener, context), NS_OK);
  EXPECT_TRUE(listener->mCalls.empty());  // nothing before the loop runs
  PRBool pending = PR_FALSE;
  EXPECT_EQ(pump->IsPending(&pending), NS_OK);
  EXPECT_TRUE(pending);
  // Runs this thread's event loop until the stop arrives; without it no callback could be
  // delivered here.
  ASSERT_TRUE(iotest::SpinUntil([&] { return listener->mStops > 0; }));
  EXPECT_EQ(listener->mCalls, (Calls{"start", "data", "stop"}));
  EXPECT_EQ(listener->mStatus, NS_OK);
  EXPECT_EQ(listener->mData, data);
  EXPECT_EQ(listener->mLargest, 1024u);
  EXPECT_FALSE(listener->mBadOffset);
  EXPECT_FALSE(listener->mWrongThread);
  EXPECT_EQ(listener->mContext, context);
  EXPECT_EQ(pump->IsPending(&pending), NS_OK);
  EXPECT_FALSE(pending);
  EXPECT_EQ(pump->AsyncRead(listener, nullptr), NS_ERROR_IN_PROGRESS);  // a pump reads once
}

// Start 5 and length 8 select "56789abc", leaving bytes unread on both sides. Pieces of at most 3
// do not divide 8 evenly, so the last one has to be cut to the window.
TEST(InputStreamPump, ReadsAWindow) {
  const std::string data = "0123456789abcdefghij";
  nsCOMPtr<nsIInputStreamPump> pump;
  ASSERT_EQ(NS_NewInputStreamPump(getter_AddRefs(pump), StringStream(data), 5, 8, 3), NS_OK);
  nsRefPtr<RecordingListener> listener = new RecordingListener();
  listener->mOffsets = 5;  // offsets count from the start of the stream
  ASSERT_EQ(pump->AsyncRead(listener, nullptr), NS_OK);
  ASSERT_TRUE(iotest::SpinUntil([&] { return listener->mStops > 0; }));
  EXPECT_EQ(listener->mData, "56789abc");
  EXPECT_FALSE(listener->mBadOffset);
}

TEST(InputStreamPump, FailuresEndTheRequestOnce) {
  struct Case {
    RecordingListener::Mode mode;
    nsresult status;
    Calls calls;
  } cases[] = {
      {RecordingListener::Mode::kFailStart, NS_ERROR_ABORT, {"start", "stop"}},
      {RecordingListener::Mode::kFailData, NS_ERROR_FILE_CORRUPTED, {"start", "data", "stop"}},
      // A listener that reads nothing would get the same bytes forever.
      {RecordingListener::Mode::kConsumeNothing, NS_ERROR_UNEXPECTED, {"start", "data", "stop"}},
  };
  // The caller keeps its own reference to the stream, so that after the stop it can still ask
  // whether the pump closed it, on the failing paths too.
  for (const Case& c : cases) {
    nsCOMPtr<nsIInputStream> stream = StringStream("some bytes");
    nsCOMPtr<nsIInputStreamPump> pump;
    ASSERT_EQ(NS_NewInputStreamPump(getter_AddRefs(pump), stream, -1, -1, 0, 0, PR_TRUE), NS_OK);
    nsRefPtr<RecordingListener> listener = new RecordingListener(c.mode);
    ASSERT_EQ(pump->AsyncRead(listener, nullptr), NS_OK);
    ASSERT_TRUE(iotest::SpinUntil([&] { return listener->mStops > 0; }));
    // Runs whatever is still queued after the first stop, so that a second stop or a late data
    // call would be counted.
    iotest::Drain();
    EXPECT_EQ(listener->mStops.load(), 1);
    EXPECT_EQ(listener->mStatus, c.status);
    EXPECT_EQ(listener->mCalls, c.calls);
    nsresult status = NS_OK;
    EXPECT_EQ(pump->GetStatus(&status), NS_OK);
    EXPECT_EQ(status, c.status);
    PRUint32 avail;
    EXPECT_EQ(stream->Available(&avail), NS_BASE_STREAM_CLOSED);  // closed when done
  }
}

// The pipe holds at most 4 segments of 512 bytes, 2048 in all, so the 50000 bytes pass only if
// both sides keep taking turns. Its input end does not block, which lets the pump wait for a
// callback, while the output end blocks the writer thread when the pipe is full.
TEST(InputStreamPump, AsyncStreamFedFromAnotherThread) {
  nsCOMPtr<nsIAsyncInputStream> in;
  nsCOMPtr<nsIAsyncOutputStream> out;
  ASSERT_EQ(NS_NewPipe2(getter_AddRefs(in), getter_AddRefs(out), PR_TRUE, PR_FALSE, 512, 4), NS_OK);
  nsCOMPtr<nsIInputStreamPump> pump;
  ASSERT_EQ(NS_NewInputStreamPump(getter_AddRefs(pump), in), NS_OK);
  nsRefPtr<RecordingListener> listener = new RecordingListener();
  ASSERT_EQ(pump->AsyncRead(listener, nullptr), NS_OK);
  const std::string data = Pattern(50000);
  std::thread writer([&] {
    // Write may take fewer bytes than offered, so the loop advances by the count returned. Pieces
    // of 700 do not line up with the 512-byte segments.
    for (size_t done = 0; done < data.size();) {
      PRUint32 n = 0;
      if (NS_FAILED(out->Write(data.data() + done, PRUint32(std::min<size_t>(700, data.size() - done)), &n))) return;
      done += n;
    }
    out->Close();
  });
  bool stopped = iotest::SpinUntil([&] { return listener->mStops > 0; });
  // Joined before the assertion: ASSERT_TRUE returns from the test on failure, and destroying a
  // thread that can still be joined ends the process.
  writer.join();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(listener->mStatus, NS_OK);  // the writer's close is the normal end
  EXPECT_EQ(listener->mData, data);
  EXPECT_FALSE(listener->mWrongThread);
}

// Cancels a pump that is waiting on an empty pipe, where no data would ever wake it. The cancel
// itself has to bring about the stop on the opening thread, with the status given to Cancel.
TEST(InputStreamPump, CancelWhileWaiting) {
  nsCOMPtr<nsIAsyncInputStream> in;
  nsCOMPtr<nsIAsyncOutputStream> out;
  ASSERT_EQ(NS_NewPipe2(getter_AddRefs(in), getter_AddRefs(out), PR_TRUE, PR_TRUE), NS_OK);
  nsCOMPtr<nsIInputStreamPump> pump;
  ASSERT_EQ(NS_NewInputStreamPump(getter_AddRefs(pump), in), NS_OK);
  nsRefPtr<RecordingListener> listener = new RecordingListener();
  ASSERT_EQ(pump->AsyncRead(listener, nullptr), NS_OK);
  iotest::Drain();  // started, then waiting for data that does not come
  EXPECT_EQ(listener->mCalls, (Calls{"start"}));
  // From another thread, as a user interface would.
  std::thread canceller([&] { pump->Cancel(NS_BINDING_ABORTED); });
  canceller.join();
  ASSERT_TRUE(iotest::SpinUntil([&] { return listener->mStops > 0; }));
  PRUint32 n = 0;
  // The pump was not asked to close the stream, so the pipe still accepts data after the cancel.
  // Those bytes must neither reach the listener nor cause a second stop.
  ASSERT_EQ(out->Write("late", 4, &n), NS_OK);
  iotest::Drain();
  EXPECT_EQ(listener->mStops.load(), 1);
  EXPECT_EQ(listener->mStatus, NS_BINDING_ABORTED);
  EXPECT_EQ(listener->mCalls, (Calls{"start", "stop"}));
  // Cancelling needs a failure code, since a success code could not be told apart from a normal
  // end.
  EXPECT_EQ(pump->Cancel(NS_OK), NS_ERROR_INVALID_ARG);
}

// Suspends are counted, and data flows again only when each has been matched by a Resume. Pieces
// of 100 bytes let the test stop part of the way through the 5000.
TEST(InputStreamPump, SuspendHoldsTheData) {
  nsCOMPtr<nsIInputStreamPump> pump;
  ASSERT_EQ(NS_NewInputStreamPump(getter_AddRefs(pump), StringStream(Pattern(5000)), -1, -1, 100), NS_OK);
  nsRefPtr<RecordingListener> listener = new RecordingListener();
  ASSERT_EQ(pump->AsyncRead(listener, nullptr), NS_OK);
  ASSERT_TRUE(iotest::SpinUntil([&] { return listener->mData.size() >= 300; }));
  ASSERT_EQ(pump->Suspend(), NS_OK);
  ASSERT_EQ(pump->Suspend(), NS_OK);
  // Taken after the suspend and not assumed to be 300, since the wait above only guarantees at
  // least that many bytes.
  size_t held = listener->mData.size();
  iotest::Drain();
  EXPECT_EQ(listener->mData.size(), held);
  ASSERT_EQ(pump->Resume(), NS_OK);
  iotest::Drain();
  EXPECT_EQ(listener->mData.size(), held);  // still suspended once
  ASSERT_EQ(pump->Resume(), NS_OK);
  // Both suspends have been matched, so one more Resume is refused instead of pushing the count
  // below zero.
  EXPECT_EQ(pump->Resume(), NS_ERROR_UNEXPECTED);
  ASSERT_TRUE(iotest::SpinUntil([&] { return listener->mStops > 0; }));
  EXPECT_EQ(listener->mData, Pattern(5000));
}

// The callbacks are delivered through the event queue of the calling thread. A plain std::thread
// has none, so AsyncRead must fail at once and not accept a request whose callbacks could never
// arrive.
TEST(InputStreamPump, AThreadWithoutAQueueCannotRead) {
  nsCOMPtr<nsIInputStreamPump> pump;
  ASSERT_EQ(NS_NewInputStreamPump(getter_AddRefs(pump), StringStream("x")), NS_OK);
  nsRefPtr<RecordingListener> listener = new RecordingListener();
  std::atomic<nsresult> rv{NS_OK};
  std::thread bare([&] { rv = pump->AsyncRead(listener, nullptr); });
  bare.join();
  EXPECT_TRUE(NS_FAILED(rv.load()));
  EXPECT_TRUE(listener->mCalls.empty());
}

// The pump calls the simple listener, which writes the data into the sink and passes only start
// and stop on to the observer. Waiting for the observer's stop therefore means that the data calls
// before it are done and the storage can be read back.
TEST(SimpleStreamListener, WritesIntoItsSink) {
  nsCOMPtr<nsIStorageStream> storage;
  ASSERT_EQ(NS_NewStorageStream(256, PR_UINT32_MAX, getter_AddRefs(storage)), NS_OK);
  nsCOMPtr<nsIOutputStream> sink;
  ASSERT_EQ(storage->GetOutputStream(0, getter_AddRefs(sink)), NS_OK);
  nsRefPtr<RecordingListener> observer = new RecordingListener(RecordingListener::Mode::kConsume);
  nsCOMPtr<nsISimpleStreamListener> listener = do_CreateInstance(NS_SIMPLESTREAMLISTENER_CONTRACTID);
  ASSERT_TRUE(listener);
  ASSERT_EQ(listener->Init(sink, observer), NS_OK);
  const std::string data = Pattern(3000);
  nsCOMPtr<nsIInputStreamPump> pump;
  ASSERT_EQ(NS_NewInputStreamPump(getter_AddRefs(pump), StringStream(data), -1, -1, 1000), NS_OK);
  ASSERT_EQ(pump->AsyncRead(listener, nullptr), NS_OK);
  ASSERT_TRUE(iotest::SpinUntil([&] { return observer->mStops > 0; }));
  // The observer hears the start and the stop, never the data.
  EXPECT_EQ(observer->mCalls, (Calls{"start", "stop"}));
  EXPECT_EQ(observer->mStatus, NS_OK);
  nsCOMPtr<nsIInputStream> in;
  ASSERT_EQ(storage->NewInputStream(0, getter_AddRefs(in)), NS_OK);
  EXPECT_EQ(iotest::ReadAll(in), data);

  // A full sink cancels the request instead of losing bytes.
  nsCOMPtr<nsIStorageStream> small;
  // The 3000 bytes cannot fit into a maximum of 100, so the write into the sink falls short and
  // the observer must be told of a failure.
  ASSERT_EQ(NS_NewStorageStream(256, 100, getter_AddRefs(small)), NS_OK);
  ASSERT_EQ(small->GetOutputStream(0, getter_AddRefs(sink)), NS_OK);
  nsRefPtr<RecordingListener> observer2 = new RecordingListener();
  nsCOMPtr<nsIStreamListener> listener2;
  ASSERT_EQ(NS_NewSimpleStreamListener(getter_AddRefs(listener2), sink, observer2), NS_OK);
  ASSERT_EQ(NS_NewInputStreamPump(getter_AddRefs(pump), StringStream(data)), NS_OK);
  ASSERT_EQ(pump->AsyncRead(listener2, nullptr), NS_OK);
  ASSERT_TRUE(iotest::SpinUntil([&] { return observer2->mStops > 0; }));
  EXPECT_TRUE(NS_FAILED(observer2->mStatus));
}

// Counts completions and keeps what the last one said.
class CompletionObserver final : public nsIStreamLoaderObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnStreamComplete(nsIStreamLoader* aLoader, nsISupports* aContext, nsresult aStatus,
                              PRUint32 aLength, const PRUint8* aResult) override {
    // Everything is recorded before mCalls goes up, because the tests wait on that counter and
    // then read the other fields. The bytes are copied into mData, so they can be compared after
    // this call has returned.
    mThread = PR_GetCurrentThread();
    mLoader = aLoader;
    mContext = aContext;
    mStatus = aStatus;
    mLength = aLength;
    mNullData = aResult == nullptr;
    if (aResult) mData.assign(reinterpret_cast<const char*>(aResult), aLength);
    ++mCalls;
    return NS_OK;
  }
  std::atomic<int> mCalls{0};
  PRThread* mThread = nullptr;
  // A bare pointer, used only for comparing identity; it holds no reference, so the observer does
  // not keep the loader alive.
  nsIStreamLoader* mLoader = nullptr;
  nsCOMPtr<nsISupports> mContext;
  nsresult mStatus = NS_ERROR_NOT_INITIALIZED;
  // Starts at a value other than 0, so that a length of 0 shows the observer was really told so.
  PRUint32 mLength = 99;
  // Tells a null result from a pointer with length 0, which mData alone could not do since it is
  // empty in both cases.
  bool mNullData = false;
  std::string mData;

 private:
  ~CompletionObserver() = default;
};

NS_IMPL_ISUPPORTS(CompletionObserver, nsIStreamLoaderObserver)

// A pump over a file stream that opens the file when first read, as a
// file channel reads.
nsCOMPtr<nsIInputStreamPump> FilePump(const std::string& aPath) {
  // With DEFER_OPEN, making the stream succeeds even if the file does not exist. The error appears
  // only when the pump first reads, so it reaches the observer as a status and not the caller of
  // this helper.
  nsCOMPtr<nsIInputStream> stream;
  EXPECT_EQ(NS_NewLocalFileInputStream(getter_AddRefs(stream), iotest::LocalFile(aPath), PR_RDONLY, 0,
                                       nsIFileInputStream::DEFER_OPEN | nsIFileInputStream::CLOSE_ON_EOF),
            NS_OK);
  nsCOMPtr<nsIInputStreamPump> pump;
  EXPECT_EQ(NS_NewInputStreamPump(getter_AddRefs(pump), stream, -1, -1, 0, 0, PR_TRUE), NS_OK);
  return pump;
}

TEST(StreamLoader, MissingFileIsReportedOnceWithNoData) {
  iotest::TempDir dir;
  nsRefPtr<CompletionObserver> observer = new CompletionObserver();
  nsCOMPtr<nsIStreamLoader> loader = do_CreateInstance(NS_STREAMLOADER_CONTRACTID);
  ASSERT_TRUE(loader);
  // Init starts the read and succeeds although the file is absent; the failure comes later,
  // through the event loop.
  ASSERT_EQ(loader->Init(FilePump(dir / "absent.eml"), observer, nullptr), NS_OK);
  ASSERT_TRUE(iotest::SpinUntil([&] { return observer->mCalls > 0; }));
  // Lets any further completion run before the count is checked to be exactly one.
  iotest::Drain();
  EXPECT_EQ(observer->mCalls.load(), 1);
  EXPECT_EQ(observer->mStatus, NS_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(observer->mLength, 0u);
  EXPECT_TRUE(observer->mNullData);
  EXPECT_EQ(observer->mLoader, loader.get());
  EXPECT_EQ(observer->mThread, PR_GetCurrentThread());
}

// An empty file completes with NS_OK, length 0 and a null pointer. A null result therefore does
// not mean failure, and an observer has to look at the status to tell the two apart.
TEST(StreamLoader, CollectsAFile) {
  iotest::TempDir dir;
  const std::string data = Pattern(70000);
  iotest::WriteFile(dir / "mail.txt", data);
  iotest::WriteFile(dir / "empty.txt", "");
  struct Case {
    std::string name;
    std::string content;
  } cases[] = {{"mail.txt", data}, {"empty.txt", ""}};
  for (const Case& c : cases) {
    nsRefPtr<CompletionObserver> observer = new CompletionObserver();
    nsCOMPtr<nsISupports> context = do_CreateInstance(NS_STORAGESTREAM_CONTRACTID);
    nsCOMPtr<nsIStreamLoader> loader;
    ASSERT_EQ(NS_NewStreamLoader(getter_AddRefs(loader), FilePump(dir / c.name), observer, context), NS_OK);
    ASSERT_TRUE(iotest::SpinUntil([&] { return observer->mCalls > 0; }));
    EXPECT_EQ(observer->mStatus, NS_OK) << c.name;
    EXPECT_EQ(observer->mLength, c.content.size());
    EXPECT_EQ(observer->mData, c.content);
    EXPECT_EQ(observer->mNullData, c.content.empty());
    EXPECT_EQ(observer->mContext, context);
    PRUint32 read = 0;
    EXPECT_EQ(loader->GetNumBytesRead(&read), NS_OK);
    EXPECT_EQ(read, c.content.size());
    // The request can still be fetched after completion, not just while the load is running.
    nsCOMPtr<nsIRequest> request;
    EXPECT_EQ(loader->GetRequest(getter_AddRefs(request)), NS_OK);
    EXPECT_TRUE(request);
  }
}

// The loader is itself a stream listener, so another thread can drive it by calling start, data
// and stop directly. Completion goes to the thread that created the loader, not to the one that
// called OnStopRequest.
TEST(StreamLoader, CompletesOnTheOpeningThreadWhateverThreadStops) {
  nsRefPtr<CompletionObserver> observer = new CompletionObserver();
  nsCOMPtr<nsIStreamLoader> loader;
  // No source: the caller's own request feeds the loader.
  ASSERT_EQ(NS_NewStreamLoader(getter_AddRefs(loader), nullptr, observer), NS_OK);
  std::thread feeder([&] {
    loader->OnStartRequest(nullptr, nullptr);
    nsCOMPtr<nsIInputStream> part = StringStream("fed from afar");
    // Offset 0 and count 13 cover the whole text "fed from afar", so this single call delivers all
    // of the content.
    loader->OnDataAvailable(nullptr, nullptr, part, 0, 13);
    loader->OnStopRequest(nullptr, nullptr, NS_OK);
    loader->OnStopRequest(nullptr, nullptr, NS_ERROR_FAILURE);  // a second stop is ignored
  });
  // Both stops have been made once the thread is joined. The count is still 0 only because the
  // completion is queued for this thread, whose loop has not run since.
  feeder.join();
  EXPECT_EQ(observer->mCalls.load(), 0);  // waits for this thread's loop
  ASSERT_TRUE(iotest::SpinUntil([&] { return observer->mCalls > 0; }));
  iotest::Drain();
  EXPECT_EQ(observer->mCalls.load(), 1);
  EXPECT_EQ(observer->mThread, PR_GetCurrentThread());
  EXPECT_EQ(observer->mStatus, NS_OK);
  EXPECT_EQ(observer->mData, "fed from afar");
}

// When the start fails, the returned error is the only report, so a caller must not wait for the
// observer afterwards.
TEST(StreamLoader, AStartThatFailsCallsNobody) {
  nsRefPtr<CompletionObserver> observer = new CompletionObserver();
  nsCOMPtr<nsIInputStreamPump> unready = do_CreateInstance(NS_INPUTSTREAMPUMP_CONTRACTID);
  nsCOMPtr<nsIStreamLoader> loader;
  // The pump was created but not given a stream by Init; its own error comes back through the
  // helper.
  EXPECT_EQ(NS_NewStreamLoader(getter_AddRefs(loader), unready, observer), NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<nsIStreamLoader> direct = do_CreateInstance(NS_STREAMLOADER_CONTRACTID);
  // A null source is allowed, as the test above shows, so it is the null observer that is refused
  // here.
  EXPECT_EQ(direct->Init(nullptr, nullptr, nullptr), NS_ERROR_INVALID_POINTER);
  iotest::Drain();
  EXPECT_EQ(observer->mCalls.load(), 0);
}

// Goes by way of a file URI, so the IO service picks the channel from the scheme. Nothing is read
// until the loader opens the channel.
nsCOMPtr<nsIChannel> FileChannel(const std::string& aPath) {
  nsCOMPtr<nsIURI> uri;
  EXPECT_EQ(NS_NewFileURI(getter_AddRefs(uri), iotest::LocalFile(aPath)), NS_OK);
  nsCOMPtr<nsIChannel> channel;
  EXPECT_EQ(NS_NewChannel(getter_AddRefs(channel), uri), NS_OK);
  return channel;
}

// The way the file loader uses it: over a file: channel of the IO service.
TEST(StreamLoader, ReadsThroughAFileChannel) {
  iotest::TempDir dir;
  const std::string data = Pattern(5000);
  iotest::WriteFile(dir / "attachment.bin", data);
  nsRefPtr<CompletionObserver> observer = new CompletionObserver();
  nsCOMPtr<nsIStreamLoader> loader;
  ASSERT_EQ(NS_NewStreamLoader(getter_AddRefs(loader), FileChannel(dir / "attachment.bin"), observer), NS_OK);
  ASSERT_TRUE(iotest::SpinUntil([&] { return observer->mCalls > 0; }));
  EXPECT_EQ(observer->mStatus, NS_OK);
  EXPECT_EQ(observer->mData, data);
  EXPECT_EQ(observer->mThread, PR_GetCurrentThread());

  // A missing file fails once: at the start (and the observer hears
  // nothing) or later (and the observer hears it once, with no data).
  nsRefPtr<CompletionObserver> missing = new CompletionObserver();
  nsresult rv = NS_NewStreamLoader(getter_AddRefs(loader), FileChannel(dir / "gone.bin"), missing);
  // The result of this wait is ignored on purpose: if the start failed, no completion will come
  // and the wait simply runs out.
  iotest::SpinUntil([&] { return missing->mCalls > 0; }, 500);
  iotest::Drain();
  // Which branch applies depends on when the channel notices the missing file. In both, the
  // failure must be reported exactly once, by the return value or by the observer.
  if (NS_FAILED(rv)) {
    EXPECT_EQ(missing->mCalls.load(), 0);
  } else {
    EXPECT_EQ(missing->mCalls.load(), 1);
    EXPECT_TRUE(NS_FAILED(missing->mStatus));
    EXPECT_EQ(missing->mLength, 0u);
  }
}

}  // namespace

namespace {

// A stream that calls its callback on a thread of its own instead of the
// queue it was given: debug builds stop the pump there.
TEST(InputStreamPumpDeathTest, ACallbackOffTheOpeningThreadAborts) {
#ifdef NDEBUG
  GTEST_SKIP() << "the owning-thread check is compiled out of release builds";
#endif
  // In this style the child process runs the test again from its beginning instead of continuing
  // from a fork, which suits a test whose statement starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  nsCOMPtr<nsIAsyncInputStream> in;
  nsCOMPtr<nsIAsyncOutputStream> out;
  ASSERT_EQ(NS_NewPipe2(getter_AddRefs(in), getter_AddRefs(out), PR_TRUE, PR_TRUE), NS_OK);
  nsCOMPtr<nsIInputStreamPump> pump;
  ASSERT_EQ(NS_NewInputStreamPump(getter_AddRefs(pump), in), NS_OK);
  nsRefPtr<RecordingListener> listener = new RecordingListener();
  ASSERT_EQ(pump->AsyncRead(listener, nullptr), NS_OK);
  iotest::Drain();  // started, then waiting for data
  // The pump is its own stream callback, so the test can call it directly as a badly behaved
  // stream would.
  nsCOMPtr<nsIInputStreamCallback> callback = do_QueryInterface(pump);
  ASSERT_TRUE(callback);
  // The statement runs in a child process, and only that one dies. The pattern matches the message
  // and not just the exit, so an unrelated crash does not count.
  EXPECT_DEATH(
      {
        std::thread stray([&] { callback->OnInputStreamReady(in); });
        stray.join();
      },
      "nsInputStreamPump::OnInputStreamReady called on thread .* belongs to thread");
  // The pump in this process was not touched by the stray call; cancelling it ends the open
  // request in the normal way, with a single stop on this thread.
  pump->Cancel(NS_BINDING_ABORTED);
  ASSERT_TRUE(iotest::SpinUntil([&] { return listener->mStops > 0; }));
  EXPECT_EQ(listener->mCalls, (Calls{"start", "stop"}));
}

}  // namespace
