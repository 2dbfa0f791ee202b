// The download manager over real downloaders, file caches, cache manager
// and registrar, on a resource database in a temporary profile; the
// restart runs on the real background thread and the fan-out comes through
// posted proxies to this (the user-interface) thread.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "DownloadTestSupport.h"
#include "nsISimpleEnumerator.h"
#include "nsISupportsWeakReference.h"
#include "nsIWeakReferenceUtils.h"
#include "nsServiceManagerUtils.h"
#include "ovIDataValidity.h"
#include "ovIHashedQueue.h"
#include "protocol/src/ovResourceDownloadManager.h"
#include "protocol/src/ovResourceDownloader.h"

namespace {

using downloadtest::DownloadPlugin;
using downloadtest::Recorder;
using D = ovIResourceDownloader;

// Fixture that registers one manager of its own for each test. Its helpers prepare stored state on
// disk and read back what the manager lists, what it has queued and in which order. The tests
// drive the manager directly with notification topics, then drain the background thread or pump
// this one before they look.
class ResourceDownloadManagerTest : public downloadtest::DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    // A fatal failure in the base SetUp ends only that function, so it has to be checked here
    // before the manager is made.
    if (HasFatalFailure()) return;
    mManager = new ovResourceDownloadManager();
    ASSERT_EQ(restest::RegisterDouble(OV_RESOURCEDOWNLOADMANAGER_CONTRACTID,
                                      static_cast<ovIResourceDownloadManager*>(mManager.get())),
              NS_OK);
  }
  void TearDown() override {
    // Null if SetUp stopped early, as TearDown runs then too. Otherwise the background work left
    // after the cancel ends while the manager is still there, and the proxies go before the last
    // reference.
    if (mManager) {
      mManager->CancelAll();
      DrainBackground();
      mManager->DropProxies();
    }
    mManager = nullptr;
    DownloadTest::TearDown();
  }

  // Leaves a file as an earlier run would have: the status stands in its metadata and no
  // downloader exists. The hash is built from the name, so two files of the same name would share
  // their data and thus one downloader.
  nsCOMPtr<ovIResource> FileWithStatus(const std::string& aName, PRInt64 aStatus, PRInt64 aSize = 1000) {
    nsCOMPtr<ovIResource> file = MakeFile(aName, "bin", aSize, "manager-hash-" + aName);
    nsCOMPtr<ovIResource> metadata;
    EXPECT_EQ(file->GetMetadata(getter_AddRefs(metadata)), NS_OK);
    if (metadata) {
      EXPECT_EQ(metadata->SetInt64Property(NS_LITERAL_CSTRING("ReceiveStatus"), aStatus), NS_OK);
    }
    return file;
  }

  // The manager does not keep the downloader alive, so the caller must hold the result for as long
  // as the test needs it.
  nsCOMPtr<ovIResourceDownloader> DownloaderOf(ovIResource* aResource) {
    nsCOMPtr<ovIResourceDownloader> downloader;
    EXPECT_EQ(mManager->GetDownloader(aResource, getter_AddRefs(downloader)), NS_OK);
    return downloader;
  }

  // Name → status of the listed downloaders.
  std::map<std::string, PRUint32> Listed(PRUint32 aMask) {
    // Keyed by name, so downloads of equal names would fall together; the tests give each file its
    // own.
    std::map<std::string, PRUint32> listed;
    nsCOMPtr<nsISimpleEnumerator> downloads;
    EXPECT_EQ(mManager->GetDownloads(aMask, getter_AddRefs(downloads)), NS_OK);
    PRBool more = PR_FALSE;
    // A failing HasMoreElements ends the loop like an exhausted list does, and a missing
    // enumerator was already recorded as a failure above.
    while (downloads && NS_SUCCEEDED(downloads->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      downloads->GetNext(getter_AddRefs(next));
      nsCOMPtr<ovIResourceDownloader> downloader = do_QueryInterface(next);
      nsCString name;
      downloader->GetName(name);
      listed[cachetest::Str(name)] = StatusOf(downloader);
    }
    return listed;
  }

  // Names of the queued downloads, in queue order.
  std::vector<std::string> Queued() {
    std::vector<std::string> names;
    nsCOMPtr<ovIHashedQueue> queue;
    EXPECT_EQ(mManager->GetDownloadQueue(getter_AddRefs(queue)), NS_OK);
    nsCOMPtr<nsISimpleEnumerator> all;
    EXPECT_EQ(queue->EnumerateAll(getter_AddRefs(all)), NS_OK);
    PRBool more = PR_FALSE;
    while (all && NS_SUCCEEDED(all->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      all->GetNext(getter_AddRefs(next));
      nsCOMPtr<ovIResourceDownloader> downloader = do_QueryInterface(next);
      nsCString name;
      // An entry that is no downloader still adds an empty name, so it shows up in the size and in
      // the comparison instead of vanishing.
      if (downloader) downloader->GetName(name);
      names.push_back(cachetest::Str(name));
    }
    return names;
  }

  // Makes the data of aFile complete on disk.
  void Complete(ovIResource* aFile, const std::string& aBytes) {
    // The bytes must be as many as the size the file was made with, for instance "done" for a size
    // of 4; otherwise part of the data would still be missing.
    nsCOMPtr<ovIFileCache> cache = DataCacheOf(aFile);
    ASSERT_TRUE(cache);
    ASSERT_EQ(cachetest::WriteAt(cache, 0, aBytes), NS_OK);
    nsCOMPtr<ovIDataValidity> map;
    ASSERT_EQ(cache->SetValidityMapFile(getter_AddRefs(map)), NS_OK);
    ASSERT_EQ(map->SetState(0, 0, 0, aBytes.size(), ovIDataValidity::STATE_VALIDATED), NS_OK);
  }

  // Calls Observe directly, without the observer service, so what the manager does at once is done
  // when this returns. The restart after "ovelandi-network-up" goes to the background thread and
  // needs DrainBackground.
  void Notify(const char* aTopic) { ASSERT_EQ(mManager->Observe(nullptr, aTopic, nullptr), NS_OK); }

  nsRefPtr<ovResourceDownloadManager> mManager;
};

TEST_F(ResourceDownloadManagerTest, OneDownloaderPerHashWhileItLives) {
  nsCOMPtr<ovIResource> first = MakeFile("first", "bin", 10, "shared-data-hash-001");
  nsCOMPtr<ovIResource> second = MakeFile("second", "bin", 10, "shared-data-hash-001");
  nsCOMPtr<ovIResource> other = MakeFile("other", "bin", 10, "other-data-hash-0001");
  nsCOMPtr<ovIResourceDownloader> downloader = DownloaderOf(first);
  ASSERT_TRUE(downloader);
  // Both resources have the same hash, and that decides, not the resource: the third one, with
  // another hash, gets its own downloader.
  EXPECT_EQ(DownloaderOf(second), downloader);
  EXPECT_NE(DownloaderOf(other), downloader);
  nsCOMPtr<ovIResource> bound;
  ASSERT_EQ(downloader->GetResource(getter_AddRefs(bound)), NS_OK);
  EXPECT_EQ(bound, first) << "the downloader is bound to the first resource asked for";

  // The weak reference can tell whether the object still lives without keeping it alive. The local
  // pointer released next is the only strong one the test holds.
  nsCOMPtr<nsIWeakReference> weak = do_GetWeakReference(downloader);
  ASSERT_TRUE(weak);
  downloader = nullptr;
  nsCOMPtr<ovIResourceDownloader> gone = do_QueryReferent(weak);
  EXPECT_FALSE(gone) << "the manager kept the downloader alive";
  nsCOMPtr<ovIResourceDownloader> again = DownloaderOf(second);
  ASSERT_TRUE(again);
  ASSERT_EQ(again->GetResource(getter_AddRefs(bound)), NS_OK);
  // The new downloader is bound to the second resource, which proves that it was made anew and is
  // not the old one found again.
  EXPECT_EQ(bound, second);
}

TEST_F(ResourceDownloadManagerTest, ThreadsAskingAtOnceShareOneDownloader) {
  // Each round the threads ask together for data whose downloader is gone,
  // so it is made anew while the others look it up; the last references
  // go on the threads too.
  nsCOMPtr<ovIResource> file = MakeFile("contended", "bin", 10, "contended-hash-00001");
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  // Each thread writes only its own slot. This thread reads the slots only between the two
  // barriers, when no thread writes, so they need no lock.
  std::vector<nsCOMPtr<ovIResourceDownloader>> got(kThreads);
  // Only the worker threads meet here. Each has dropped its reference from the round before by
  // then, so every round begins without a downloader.
  std::barrier<> start(kThreads);
  // These two also count this thread, hence the + 1. At the first it learns that all slots are
  // filled; at the second it lets the threads go on, so no reference is dropped before the
  // comparison is done.
  std::barrier<> checked(kThreads + 1);
  std::barrier<> released(kThreads + 1);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        start.arrive_and_wait();
        // The counter is atomic because several threads may fail at once. A success that yields
        // null counts as a failure too.
        if (NS_FAILED(mManager->GetDownloader(file, getter_AddRefs(got[t]))) || !got[t]) ++failures;
        checked.arrive_and_wait();
        released.arrive_and_wait();
        got[t] = nullptr;
      }
    });
  }
  int split = 0;
  for (int round = 0; round < kRounds; ++round) {
    checked.arrive_and_wait();
    // Slots 1 to 3 are compared with slot 0, so a round adds at most 3 to the count.
    for (int t = 1; t < kThreads; ++t)
      if (got[t] != got[0]) ++split;
    released.arrive_and_wait();
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(split, 0) << "one data hash had two downloaders";
}

TEST_F(ResourceDownloadManagerTest, ADownloaderMadeBeforeAnyoneAskedForTheQueueCanEnqueue) {
  AddPlugin("http", OV_AVAILABILITY_USABLE);
  nsCOMPtr<ovIResource> file = MakeFile("early", "bin", 10, "early-downloader-h01");
  // Must stay ahead of GetDownloadQueue: the point is that a downloader finds the queue even if it
  // was made before the test first asked for it.
  nsCOMPtr<ovIResourceDownloader> downloader = DownloaderOf(file);
  ASSERT_TRUE(downloader);
  nsCOMPtr<ovIHashedQueue> queue;
  ASSERT_EQ(mManager->GetDownloadQueue(getter_AddRefs(queue)), NS_OK);
  // With no active place the download stays in the queue, where Queued() can see it, instead of
  // being started.
  ASSERT_EQ(queue->SetMaxActive(0), NS_OK);
  EXPECT_EQ(downloader->Enqueue(PR_FALSE), NS_OK);
  EXPECT_EQ(Queued(), (std::vector<std::string>{"early"}));
}

TEST_F(ResourceDownloadManagerTest, DownloadsAreListedByMask) {
  AddPlugin("http", OV_AVAILABILITY_USABLE);
  nsCOMPtr<ovIResource> running = MakeFile("running", "bin", 10, "mask-running-hash-01");
  nsCOMPtr<ovIResource> shown = MakeFile("shown", "bin", 4, "mask-shown-hash-0001");
  nsCOMPtr<ovIResource> idle = MakeFile("idle", "bin", 10, "mask-idle-hash-00001");
  nsCOMPtr<ovIResourceDownloader> a = DownloaderOf(running);
  nsCOMPtr<ovIResourceDownloader> b = DownloaderOf(shown);
  // Held although it is not used again: without a reference the idle downloader would be gone, and
  // its absence from the list would prove nothing.
  nsCOMPtr<ovIResourceDownloader> c = DownloaderOf(idle);
  ASSERT_EQ(a->Resume(), NS_OK);
  // The size is 4 and so is the length of "done", so the data is whole before the downloader is
  // told to show it as completed.
  Complete(shown, "done");
  ASSERT_EQ(b->DisplayCompleted(), NS_OK);
  // The mask selects by status bits: 0 matches nothing, a single status only its own downloads,
  // and all bits each one that is not inactive.
  EXPECT_TRUE(Listed(0).empty());
  EXPECT_EQ(Listed(D::DISPLAY_COMPLETED), (std::map<std::string, PRUint32>{{"shown", D::DISPLAY_COMPLETED}}));
  EXPECT_EQ(Listed(0xFFFFFFFF), (std::map<std::string, PRUint32>{{"running", D::STARTING},
                                                                 {"shown", D::DISPLAY_COMPLETED}}))
      << "an inactive download was listed";
}

// The sink and the observer are kept apart: one recorder is added as both and has to be removed as
// both.
TEST_F(ResourceDownloadManagerTest, RemovingWhatWasNeverAddedFails) {
  nsRefPtr<Recorder> recorder = new Recorder();
  EXPECT_EQ(mManager->RemoveProgressSink(recorder), NS_ERROR_FAILURE);
  EXPECT_EQ(mManager->RemoveRequestObserver(recorder), NS_ERROR_FAILURE);
  ASSERT_EQ(mManager->AddProgressSink(recorder), NS_OK);
  ASSERT_EQ(mManager->AddRequestObserver(recorder, nullptr), NS_OK);
  EXPECT_EQ(mManager->RemoveProgressSink(recorder), NS_OK);
  EXPECT_EQ(mManager->RemoveRequestObserver(recorder), NS_OK);
  // The earlier removal took the entry out, so a second one fails as if it had never been added.
  EXPECT_EQ(mManager->RemoveProgressSink(recorder), NS_ERROR_FAILURE);
}

TEST_F(ResourceDownloadManagerTest, NotificationsReachTheManagersListenersOnTheUserInterfaceThread) {
  DownloadPlugin* plugin = AddPlugin("http", OV_AVAILABILITY_USABLE);
  Notify("ovelandi-pre-startup");
  nsRefPtr<Recorder> recorder = new Recorder();
  ASSERT_EQ(mManager->AddProgressSink(recorder), NS_OK);
  ASSERT_EQ(mManager->AddRequestObserver(recorder, nullptr), NS_OK);
  nsCOMPtr<ovIResource> file = MakeFile("watched", "bin", 10, "fan-out-hash-000001");
  nsCOMPtr<ovIResourceDownloader> downloader = DownloaderOf(file);
  ASSERT_EQ(downloader->Resume(), NS_OK);
  plugin->Made(0)->Report(OV_DOWNLOAD_DOWNLOADING);
  // Posted, never called at once.
  EXPECT_EQ(recorder->EventCount(), 0u);
  // Resume gives "start" and the starting status, 2; the report of the instance gives the
  // downloading status, 32. They wait as events for this thread until it pumps.
  ASSERT_TRUE(Pump([&] { return recorder->EventCount() >= 3; }));
  EXPECT_EQ(recorder->Events(), (std::vector<std::string>{"start", "status 2", "status 32"}));
  EXPECT_TRUE(recorder->OnOwnThread());
}

TEST_F(ResourceDownloadManagerTest, NetworkUpRestartsPersistedDownloadsOnceUntilTheNextOfflinePhase) {
  AddPlugin("http", OV_AVAILABILITY_USABLE);
  nsCOMPtr<ovIHashedQueue> queue;
  ASSERT_EQ(mManager->GetDownloadQueue(getter_AddRefs(queue)), NS_OK);
  ASSERT_EQ(queue->SetMaxActive(0), NS_OK);  // the order stays visible
  // One stored status and what the restart should make of it. mStatus is looked at only if mListed
  // is true, so the 0 in the unlisted rows has no meaning.
  struct Row {
    const char* mName;
    PRInt64 mStored;
    bool mListed;
    PRUint32 mStatus;
  };
  // "running" was stored as downloading but comes back as queued, because the queue has no active
  // place. Suspended and shown downloads come back as they were; completed, inactive and canceled
  // ones do not come back.
  const Row kRows[] = {
      {"queued-a", D::ONQUEUE, true, D::ONQUEUE},
      {"running", D::DOWNLOADING, true, D::ONQUEUE},
      {"queued-b", D::ONQUEUE, true, D::ONQUEUE},
      {"suspended", D::SUSPENDED, true, D::SUSPENDED},
      {"shown", D::DISPLAY_COMPLETED, true, D::DISPLAY_COMPLETED},
      {"hidden", D::COMPLETED, false, 0},
      {"nothing", D::INACTIVE, false, 0},
      {"canceled", D::CANCELED, false, 0},
  };
  std::vector<nsCOMPtr<ovIResource>> files;
  // The files stand in the order of the rows, so files[4] is "shown", the one row that needs
  // complete data. The size 4 matches "done".
  for (const Row& row : kRows) files.push_back(FileWithStatus(row.mName, row.mStored, 4));
  Complete(files[4], "done");
  // The data cache made for that is let go, as after a restart.
  DrainBackground();

  Notify("ovelandi-network-up");
  // The restart runs on the background thread, so the list is taken only after that has finished.
  ASSERT_TRUE(DrainBackground());
  const auto listed = Listed(0xFFFFFFFF);
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.mName);
    auto found = listed.find(row.mName);
    // An ASSERT, because the status is read through the iterator next and an absent name leaves it
    // at the end of the map.
    ASSERT_EQ(found != listed.end(), row.mListed);
    if (row.mListed) {
      EXPECT_EQ(found->second, row.mStatus);
    }
  }
  const std::vector<std::string> order = Queued();
  // Three of the rows belong in the queue: the two queued ones and the running one. Only the head
  // is checked by name, so the order of the other two is left open.
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0], "running") << "the running download did not go to the head";
  // 2048 is the stored form of the completed status, which the restart must leave in place for
  // "hidden".
  EXPECT_EQ(StoredStatuses().find("2048") != std::string::npos, true) << "a hidden download was touched";

  // A second notice without an offline phase restarts nothing.
  nsCOMPtr<ovIResource> late = FileWithStatus("late", D::ONQUEUE, 4);
  Notify("ovelandi-network-up");
  ASSERT_TRUE(DrainBackground());
  EXPECT_EQ(Listed(0xFFFFFFFF).count("late"), 0u);

  // Going offline cancels everything with result 0 and persists nothing.
  const std::string stored = StoredStatuses();
  Notify("ovelandi-pre-work-offline");
  // The offline phase is what arms the restart again; the second network notice above had no such
  // phase before it and so did nothing.
  EXPECT_TRUE(mManager->RestartPending());
  EXPECT_TRUE(Queued().empty());
  EXPECT_EQ(StoredStatuses(), stored);
  // The next notice restarts again, the late one too.
  Notify("ovelandi-network-up");
  ASSERT_TRUE(DrainBackground());
  EXPECT_EQ(Listed(0xFFFFFFFF).count("late"), 1u);
  // The three from before and "late" make four.
  EXPECT_EQ(Queued().size(), 4u);
}

TEST_F(ResourceDownloadManagerTest, ShutdownCancelsRunningDownloadsAndKeepsTheirStatus) {
  DownloadPlugin* plugin = AddPlugin("http", OV_AVAILABILITY_USABLE);
  nsCOMPtr<ovIResource> file = MakeFile("busy", "bin", 10, "shutdown-hash-000001");
  nsCOMPtr<ovIResourceDownloader> downloader = DownloaderOf(file);
  ASSERT_EQ(downloader->Resume(), NS_OK);
  plugin->Made(0)->Report(OV_DOWNLOAD_DOWNLOADING);
  // The status is stored as soon as the instance reports it, so there is something on disk that
  // the shutdown could spoil.
  EXPECT_EQ(StoredStatuses(), "32");
  Notify("ovelandi-pre-shutdown");
  // The instance is canceled exactly once and the downloader turns inactive in memory, while the
  // stored 32 stays for the next start.
  EXPECT_EQ(plugin->Made(0)->mCancels.load(), 1);
  EXPECT_EQ(StatusOf(downloader), D::INACTIVE);
  EXPECT_EQ(StoredStatuses(), "32") << "a shutdown changed what restarts the download";
  // The table was emptied: a new downloader serves the data now.
  nsCOMPtr<ovIResourceDownloader> fresh = DownloaderOf(file);
  EXPECT_NE(fresh, downloader);
}

TEST_F(ResourceDownloadManagerTest, CompletedDataShowsAndHides) {
  DownloadPlugin* plugin = AddPlugin("http", OV_AVAILABILITY_USABLE);
  nsRefPtr<Recorder> recorder = new Recorder();
  // The size 4 equals the length of "data", which completes the file below.
  nsCOMPtr<ovIResource> file = MakeFile("finished", "bin", 4, "completion-hash-0001");
  nsCOMPtr<ovIResourceDownloader> downloader = DownloaderOf(file);
  // Added to the downloader itself and not to the manager, so the counts are of this download
  // alone.
  ASSERT_EQ(downloader->AddProgressSink(recorder), NS_OK);
  ASSERT_EQ(downloader->AddRequestObserver(recorder, nullptr), NS_OK);
  ASSERT_EQ(downloader->Resume(), NS_OK);
  plugin->Made(0)->Report(OV_DOWNLOAD_DOWNLOADING);
  // Nobody tells the downloader that it is finished: the instance reports no end, and the stop
  // follows from the data cache becoming complete. It arrives through the event loop, hence the
  // pump.
  Complete(file, "data");
  ASSERT_TRUE(Pump([&] { return recorder->Stops() == 1; }));
  EXPECT_EQ(StatusOf(downloader), D::DISPLAY_COMPLETED);
  EXPECT_EQ(plugin->Made(0)->mCancels.load(), 1) << "the instance was left running";
  EXPECT_EQ(StoredStatuses(), "1024");
  // With the data complete there is nothing left to fetch, so both ways of starting are refused.
  EXPECT_EQ(downloader->Enqueue(PR_FALSE), NS_ERROR_ABORT);
  EXPECT_EQ(downloader->Resume(), NS_ERROR_ABORT);
  // Hiding changes the status from 1024 to 2048, both in memory and as stored. That is the second
  // final status the last check is about, and observers must not hear of it as another stop.
  ASSERT_EQ(downloader->HideCompleted(), NS_OK);
  EXPECT_EQ(StatusOf(downloader), D::COMPLETED);
  EXPECT_EQ(StoredStatuses(), "2048");
  EXPECT_EQ(recorder->Starts(), 1);
  EXPECT_EQ(recorder->Stops(), 1) << "a second final status sent a second stop";
}

}  // namespace
