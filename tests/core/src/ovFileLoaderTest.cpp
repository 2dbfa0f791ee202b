#include <prthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "FilesTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsIInputStream.h"
#include "nsIStorageStream.h"
#include "nsIStreamLoader.h"
#include "nsIStreamLoaderObserver.h"
#include "nsNetUtil.h"
#include "nsServiceManagerUtils.h"
#include "ovIFileLoaderService.h"

using filestest::LocalFile;
using filestest::TempDir;

namespace {

// What the one completion told, and where it ran.
class RecordingObserver final : public nsIStreamLoaderObserver {
 public:
  NS_DECL_ISUPPORTS

  explicit RecordingObserver(nsresult aAnswer = NS_OK) : mAnswer(aAnswer) {}

  NS_IMETHOD OnStreamComplete(nsIStreamLoader* aLoader, nsISupports* aContext, nsresult aStatus,
                              PRUint32 aLength, const PRUint8* aData) override {
    std::lock_guard<std::mutex> lock(mLock);
    ++mCalls;
    mHadLoader = aLoader != nullptr;
    mContext = aContext;
    mStatus = aStatus;
    mLength = aLength;
    mData.assign(reinterpret_cast<const char*>(aData ? aData : reinterpret_cast<const PRUint8*>("")),
                 aData ? aLength : 0);
    mThread = PR_GetCurrentThread();
    mDone.notify_all();
    return mAnswer;
  }

  int Calls() {
    std::lock_guard<std::mutex> lock(mLock);
    return mCalls;
  }
  bool WaitForCall(int aMs = 10000) {
    std::unique_lock<std::mutex> lock(mLock);
    return mDone.wait_for(lock, std::chrono::milliseconds(aMs), [this] { return mCalls > 0; });
  }

  std::mutex mLock;
  std::condition_variable mDone;
  int mCalls = 0;
  bool mHadLoader = false;
  nsCOMPtr<nsISupports> mContext;
  nsresult mStatus = NS_ERROR_NOT_INITIALIZED;
  PRUint32 mLength = 12345;
  std::string mData;
  PRThread* mThread = nullptr;
  nsresult mAnswer;

 private:
  ~RecordingObserver() = default;
};

NS_IMPL_ISUPPORTS(RecordingObserver, nsIStreamLoaderObserver)

// A thread running its own event queue until stopped.
class QueueThread {
 public:
  QueueThread() {
    mThread = std::thread([this] {
      nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
      nsCOMPtr<nsIEventQueue> queue;
      if (queues && NS_SUCCEEDED(queues->CreateThreadEventQueue()))
        queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue));
      {
        std::lock_guard<std::mutex> lock(mLock);
        mQueue = queue;
        mPRThread = PR_GetCurrentThread();
        mReady = true;
      }
      mCond.notify_all();
      if (!queue) return;
      queue->EventLoop();
      queues->DestroyThreadEventQueue();
    });
    std::unique_lock<std::mutex> lock(mLock);
    mCond.wait(lock, [this] { return mReady; });
  }
  ~QueueThread() {
    if (mQueue) mQueue->StopAcceptingEvents();
    mThread.join();
  }
  nsIEventQueue* Queue() const { return mQueue; }
  PRThread* Thread() const { return mPRThread; }

 private:
  std::mutex mLock;
  std::condition_variable mCond;
  bool mReady = false;
  std::thread mThread;
  nsCOMPtr<nsIEventQueue> mQueue;
  PRThread* mPRThread = nullptr;
};

nsCOMPtr<ovIFileLoaderService> Service() {
  nsCOMPtr<ovIFileLoaderService> service = do_GetService(OV_FILELOADERSERVICE_CONTRACTID);
  EXPECT_TRUE(service);
  return service;
}

std::string FileURL(const std::string& aPath) {
  nsCString urlText;
  EXPECT_EQ(NS_GetURLSpecFromFile(LocalFile(aPath), urlText), NS_OK);
  return urlText.get();
}

std::string ReadStorage(nsIStorageStream* aStorage) {
  nsCOMPtr<nsIInputStream> in;
  EXPECT_EQ(aStorage->NewInputStream(0, getter_AddRefs(in)), NS_OK);
  std::string out;
  char buf[4096];
  for (;;) {
    PRUint32 got = 0;
    if (NS_FAILED(in->Read(buf, sizeof(buf), &got)) || got == 0) break;
    out.append(buf, got);
  }
  return out;
}

struct Loaded {
  nsresult loadResult;
  nsRefPtr<RecordingObserver> observer;
  nsCOMPtr<ovIFileLoader> loader;
};

// Loads on the main thread's queue and runs it until the observer is told.
Loaded LoadHere(const std::string& aURI, nsresult aObserverAnswer = NS_OK) {
  Loaded l;
  l.observer = new RecordingObserver(aObserverAnswer);
  l.loadResult = Service()->Load(nsCString(aURI.c_str()), l.observer, NS_CURRENT_EVENTQ, getter_AddRefs(l.loader));
  if (NS_SUCCEEDED(l.loadResult)) { EXPECT_TRUE(filestest::SpinUntil([&] { return l.observer->Calls() > 0; })); }
  // No second call is on its way.
  filestest::SpinUntil([] { return false; }, 30);
  return l;
}

TEST(FileLoaderTest, LoadsAndFailures) {
  TempDir dir;
  const std::string binary("head\0\x01\xff tail\n", 12);
  filestest::WriteFile(dir / "data.bin", binary);
  filestest::WriteFile(dir / "empty.txt", "");
  std::string big;
  for (int i = 0; i < 40000; ++i) big += char('a' + i % 26) + std::to_string(i % 7);
  filestest::WriteFile(dir / "big.txt", big);
  filestest::MakeDirectory(dir / "folder");

  struct Case {
    const char* name;
    std::string uri;
    nsresult status;
    std::string content;
    enum { kNoLoader, kLoader, kEither } streamLoader;
  } cases[] = {
      {"a file", FileURL(dir / "data.bin"), NS_OK, binary, Case::kLoader},
      {"an empty file", FileURL(dir / "empty.txt"), NS_OK, "", Case::kLoader},
      {"a file of many segments", FileURL(dir / "big.txt"), NS_OK, big, Case::kLoader},
      // Whether the channel fails as it opens or while it reads is the
      // platform's affair; the observer hears of it once either way.
      {"a missing file", FileURL(dir / "missing.txt"), NS_ERROR_FILE_NOT_FOUND, "", Case::kEither},
      {"a directory", FileURL(dir / "folder"), NS_ERROR_FILE_IS_DIRECTORY, "", Case::kEither},
      // Never started: no URI or no channel to read from.
      {"a malformed URI", "no scheme at all", NS_ERROR_MALFORMED_URI, "", Case::kNoLoader},
      {"an unknown scheme", "nosuchscheme:/x", NS_ERROR_UNKNOWN_PROTOCOL, "", Case::kNoLoader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded l = LoadHere(c.uri);
    ASSERT_EQ(l.loadResult, NS_OK);
    EXPECT_EQ(l.observer->Calls(), 1);
    EXPECT_EQ(l.observer->mStatus, c.status);
    if (c.streamLoader != Case::kEither) {
      EXPECT_EQ(l.observer->mHadLoader, c.streamLoader == Case::kLoader);
    }
    EXPECT_TRUE(SameCOMIdentity(l.observer->mContext, l.loader));
    nsresult result = NS_OK;
    ASSERT_EQ(l.loader->GetLoadingResult(&result), NS_OK);
    EXPECT_EQ(result, c.status);
    nsCOMPtr<nsIStorageStream> contents;
    if (NS_FAILED(c.status)) {
      EXPECT_EQ(l.observer->mLength, 0u);
      EXPECT_EQ(l.loader->GetFileContents(getter_AddRefs(contents)), c.status);
      EXPECT_FALSE(contents);
      continue;
    }
    EXPECT_EQ(l.observer->mLength, c.content.size());
    EXPECT_EQ(l.observer->mData, c.content);
    ASSERT_EQ(l.loader->GetFileContents(getter_AddRefs(contents)), NS_OK);
    PRUint32 length = 1;
    ASSERT_EQ(contents->GetLength(&length), NS_OK);
    EXPECT_EQ(length, c.content.size());
    EXPECT_EQ(ReadStorage(contents), c.content);
    nsCOMPtr<nsIStorageStream> again;
    ASSERT_EQ(l.loader->GetFileContents(getter_AddRefs(again)), NS_OK);
    EXPECT_EQ(again.get(), contents.get());
    EXPECT_EQ(ReadStorage(again), c.content);
    nsCOMPtr<nsIURI> uri;
    ASSERT_EQ(l.loader->GetFileURI(getter_AddRefs(uri)), NS_OK);
    nsCString urlText;
    uri->GetSpec(urlText);
    EXPECT_EQ(std::string(urlText.get()), c.uri);
  }
}

TEST(FileLoaderTest, StatesOfALoader) {
  TempDir dir;
  filestest::WriteFile(dir / "a.txt", "abc");
  nsCOMPtr<ovIFileLoader> fresh = do_CreateInstance(OV_FILELOADER_CONTRACTID);
  ASSERT_TRUE(fresh);
  nsresult result = NS_OK;
  ASSERT_EQ(fresh->GetLoadingResult(&result), NS_OK);
  EXPECT_EQ(result, NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<nsIStorageStream> contents;
  EXPECT_EQ(fresh->GetFileContents(getter_AddRefs(contents)), NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<nsIURI> uri;
  EXPECT_EQ(fresh->GetFileURI(getter_AddRefs(uri)), NS_ERROR_UNEXPECTED);
  EXPECT_EQ(fresh->GetFileURI(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(fresh->GetLoadingResult(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(fresh->GetFileContents(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(fresh->GetContext(nullptr), NS_ERROR_NULL_POINTER);
  // A stream loader's completion for a loader nobody set up is refused.
  nsCOMPtr<nsIStreamLoaderObserver> asObserver = do_QueryInterface(fresh);
  ASSERT_TRUE(asObserver);
  EXPECT_EQ(asObserver->OnStreamComplete(nullptr, nullptr, NS_OK, 0, nullptr), NS_ERROR_UNEXPECTED);

  nsRefPtr<RecordingObserver> observer = new RecordingObserver();
  nsCOMPtr<ovIFileLoader> loader;
  ASSERT_EQ(Service()->Load(nsCString(FileURL(dir / "a.txt").c_str()), observer, NS_CURRENT_EVENTQ,
                            getter_AddRefs(loader)),
            NS_OK);
  ASSERT_EQ(loader->GetLoadingResult(&result), NS_OK);
  EXPECT_EQ(result, NS_ERROR_IN_PROGRESS);
  EXPECT_EQ(loader->GetFileContents(getter_AddRefs(contents)), NS_ERROR_IN_PROGRESS);
  EXPECT_EQ(loader->GetFileURI(getter_AddRefs(uri)), NS_ERROR_UNEXPECTED);
  nsCOMPtr<nsISupports> context = do_CreateInstance("@mozilla.org/supports-PRBool;1");
  ASSERT_EQ(loader->SetContext(context), NS_OK);

  ASSERT_TRUE(filestest::SpinUntil([&] { return observer->Calls() > 0; }));
  ASSERT_EQ(loader->GetLoadingResult(&result), NS_OK);
  EXPECT_EQ(result, NS_OK);
  nsCOMPtr<nsISupports> kept;
  ASSERT_EQ(loader->GetContext(getter_AddRefs(kept)), NS_OK);
  EXPECT_EQ(kept.get(), context.get());
  // Loaded once: a late completion finds no observer.
  asObserver = do_QueryInterface(loader);
  EXPECT_EQ(asObserver->OnStreamComplete(nullptr, nullptr, NS_ERROR_FAILURE, 0, nullptr), NS_ERROR_UNEXPECTED);
  ASSERT_EQ(loader->GetLoadingResult(&result), NS_OK);
  EXPECT_EQ(result, NS_OK);
  EXPECT_EQ(observer->Calls(), 1);
}

TEST(FileLoaderTest, AFailingObserverDoesNotChangeTheResult) {
  TempDir dir;
  filestest::WriteFile(dir / "a.txt", "abc");
  Loaded l = LoadHere(FileURL(dir / "a.txt"), NS_ERROR_ABORT);
  EXPECT_EQ(l.observer->Calls(), 1);
  nsresult result = NS_ERROR_FAILURE;
  ASSERT_EQ(l.loader->GetLoadingResult(&result), NS_OK);
  EXPECT_EQ(result, NS_OK);
  nsCOMPtr<nsIStorageStream> contents;
  ASSERT_EQ(l.loader->GetFileContents(getter_AddRefs(contents)), NS_OK);
  EXPECT_EQ(ReadStorage(contents), "abc");
}

TEST(FileLoaderTest, LoadRefusesWhatItCannotStart) {
  nsRefPtr<RecordingObserver> observer = new RecordingObserver();
  nsCOMPtr<ovIFileLoader> loader;
  EXPECT_EQ(Service()->Load(NS_LITERAL_CSTRING("file:///x"), nullptr, NS_CURRENT_EVENTQ, getter_AddRefs(loader)),
            NS_ERROR_NULL_POINTER);
  EXPECT_FALSE(loader);
  EXPECT_EQ(Service()->Load(NS_LITERAL_CSTRING("file:///x"), observer, NS_CURRENT_EVENTQ, nullptr),
            NS_ERROR_NULL_POINTER);
  // A thread without a queue of its own has no current queue to name.
  nsresult fromBareThread = NS_OK;
  std::thread([&] {
    nsCOMPtr<ovIFileLoader> l;
    fromBareThread = Service()->Load(NS_LITERAL_CSTRING("file:///x"), observer, NS_CURRENT_EVENTQ, getter_AddRefs(l));
  }).join();
  EXPECT_EQ(fromBareThread, NS_ERROR_NULL_POINTER);
  filestest::SpinUntil([] { return false; }, 30);
  EXPECT_EQ(observer->Calls(), 0);
}

TEST(FileLoaderTest, TheObserverRunsOnTheTargetQueuesThread) {
  TempDir dir;
  filestest::WriteFile(dir / "a.txt", "payload");
  const std::string uri = FileURL(dir / "a.txt");

  // Asked from a worker, completed on the UI thread.
  nsRefPtr<RecordingObserver> toUI = new RecordingObserver();
  nsCOMPtr<ovIFileLoader> uiLoader;
  nsresult rv = NS_ERROR_FAILURE;
  std::thread([&] {
    rv = Service()->Load(nsCString(uri.c_str()), toUI, NS_UI_THREAD_EVENTQ, getter_AddRefs(uiLoader));
  }).join();
  ASSERT_EQ(rv, NS_OK);
  ASSERT_TRUE(filestest::SpinUntil([&] { return toUI->Calls() > 0; }));
  EXPECT_EQ(toUI->mThread, PR_GetCurrentThread());
  EXPECT_EQ(toUI->mData, "payload");

  // Asked from the UI thread, completed on a worker with its own queue,
  // which then reads the contents itself.
  QueueThread worker;
  nsRefPtr<RecordingObserver> toWorker = new RecordingObserver();
  nsCOMPtr<ovIFileLoader> workerLoader;
  ASSERT_EQ(Service()->Load(nsCString(uri.c_str()), toWorker, worker.Queue(), getter_AddRefs(workerLoader)), NS_OK);
  ASSERT_TRUE(toWorker->WaitForCall());
  EXPECT_EQ(toWorker->mThread, worker.Thread());
  EXPECT_EQ(toWorker->mStatus, NS_OK);
  nsCOMPtr<nsIStorageStream> contents;
  ASSERT_EQ(workerLoader->GetFileContents(getter_AddRefs(contents)), NS_OK);
  EXPECT_EQ(ReadStorage(contents), "payload");
}

}  // namespace
