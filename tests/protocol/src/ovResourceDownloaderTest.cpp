// The resource downloader over real file caches, the real cache manager and
// registrar and a resource database in a temporary profile; its protocol
// instances are scripted and report when a case tells them to.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "DownloadTestSupport.h"
#include "XmlTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsServiceManagerUtils.h"
#include "ovIDataValidity.h"
#include "ovIHashedQueue.h"
#include "protocol/src/ovResourceDownloader.h"

namespace {

using downloadtest::DownloadPlugin;
using downloadtest::Recorder;
using downloadtest::ScriptedProtocol;
using downloadtest::StatusNames;
using D = ovIResourceDownloader;

// A test adds scripted plugins, builds a downloader with Make, drives it and its instances by
// hand, then compares what mRecorder noted. Make hooks up the recorder that is current at that
// moment, so a test that wants a clean record must replace mRecorder before it calls Make.
class ResourceDownloaderTest : public downloadtest::DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it is checked here
    // before anything builds on it.
    if (HasFatalFailure()) return;
    mQueue = do_CreateInstance(OV_HASHEDQUEUE_CONTRACTID);
    ASSERT_TRUE(mQueue);
    mRecorder = new Recorder();
  }
  void TearDown() override {
    // The cancel comes before the base teardown, so a run that a test left active ends while the
    // base fixture is still up. The pointer is null when a test never called Make or has cleared
    // it.
    if (mDownloader) mDownloader->Cancel(NS_OK);
    mDownloader = nullptr;
    mQueue = nullptr;
    DownloadTest::TearDown();
  }

  // A downloader of a new File of aSize bytes, its recorder as sink and
  // observer.
  nsRefPtr<ovResourceDownloader> Make(const std::string& aHash, PRInt64 aSize = 1000, bool aWithQueue = true) {
    // Each call overwrites mFile and mDownloader. TearDown therefore cancels only the downloader
    // made last, and a test that makes several has to cancel the earlier ones itself.
    mFile = MakeFile("data", "bin", aSize, aHash);
    nsRefPtr<ovResourceDownloader> downloader = new ovResourceDownloader();
    nsCOMPtr<ovINetworkContext> context = do_QueryInterface(mContext);
    // The checks here are EXPECT because gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    EXPECT_EQ(downloader->Init(context, aWithQueue ? mQueue.get() : nullptr, mFile), NS_OK);
    EXPECT_EQ(downloader->AddProgressSink(mRecorder), NS_OK);
    EXPECT_EQ(downloader->AddRequestObserver(mRecorder, nullptr), NS_OK);
    mDownloader = downloader;
    return downloader;
  }

  // The validity map of the resource's data cache, or null when the resource has no cache.
  nsCOMPtr<ovIDataValidity> MapOf(ovIResource* aResource) {
    nsCOMPtr<ovIDataValidity> validity;
    nsCOMPtr<ovIFileCache> cache = DataCacheOf(aResource);
    if (cache) {
      EXPECT_EQ(cache->GetValidity(getter_AddRefs(validity)), NS_OK);
    }
    return validity;
  }

  // Total bytes of the map in the hooked state. Zero also comes back when there is no map, so a
  // zero alone does not prove that one exists.
  PRUint64 Hooked(ovIResource* aResource) {
    PRUint64 length = 0;
    nsCOMPtr<ovIDataValidity> validity = MapOf(aResource);
    if (validity) {
      EXPECT_EQ(validity->GetStateLength(ovIDataValidity::STATE_HOOKED, &length), NS_OK);
    }
    return length;
  }

  nsCOMPtr<ovIHashedQueue> mQueue;
  nsRefPtr<Recorder> mRecorder;
  nsRefPtr<ovResourceDownloader> mDownloader;
  nsCOMPtr<ovIResource> mFile;
};

// What the sinks see as the instances report; the fallback protocols are
// tried once, and the run after them starts with the regular ones.
struct ReportCase {
  const char* mName;
  bool mFallback;
  // Reports handed in turn to the first regular instance; the fallback instance gets
  // mFallbackReports after them.
  std::vector<nsresult> mRegular;
  std::vector<nsresult> mFallbackReports;
  // Every status the sink is expected to see, in order. The leading STARTING comes from Resume
  // itself and not from a report.
  std::vector<PRUint32> mSeen;
  // The status the downloader answers afterwards. It can differ from the last one seen: a run that
  // ends without sources announces NOSOURCES last, yet the downloader then answers INACTIVE.
  PRUint32 mFinal;
};

TEST_F(ResourceDownloaderTest, ProtocolReportsMakeTheStatusSequence) {
  // Giving up on the regular protocols shows as a second STARTING, as in the third and fourth
  // case. In the last case the regular instance reports no sources while the status is still
  // STARTING, so that value is seen just once.
  const ReportCase kCases[] = {
      {"data flows", false,
       {OV_DOWNLOAD_FINDINGSOURCES, OV_DOWNLOAD_CONNECTING, OV_DOWNLOAD_DOWNLOADING},
       {},
       {D::STARTING, D::FINDINGSOURCES, D::CONNECTING, D::DOWNLOADING},
       D::DOWNLOADING},
      {"a suspended report changes nothing", false,
       {OV_DOWNLOAD_DOWNLOADING, OV_DOWNLOAD_SUSPENDED},
       {},
       {D::STARTING, D::DOWNLOADING},
       D::DOWNLOADING},
      {"no sources and no fallback", false,
       {OV_DOWNLOAD_FINDINGSOURCES, OV_DOWNLOAD_NOSOURCES},
       {},
       {D::STARTING, D::FINDINGSOURCES, D::STARTING, D::INACTIVE, D::NOSOURCES},
       D::INACTIVE},
      {"the fallback takes over", true,
       {OV_DOWNLOAD_FINDINGSOURCES, OV_DOWNLOAD_NOSOURCES},
       {OV_DOWNLOAD_DOWNLOADING},
       {D::STARTING, D::FINDINGSOURCES, D::STARTING, D::DOWNLOADING},
       D::DOWNLOADING},
      {"the fallback finds nothing either", true,
       {OV_DOWNLOAD_NOSOURCES},
       {OV_DOWNLOAD_FINDINGSOURCES, OV_DOWNLOAD_NOSOURCES},
       {D::STARTING, D::FINDINGSOURCES, D::NOSOURCES},
       D::INACTIVE},
  };
  // Numbers the hashes, so each case works on a File with a hash of its own.
  int index = 0;
  for (const ReportCase& c : kCases) {
    SCOPED_TRACE(c.mName);
    // The plugins of the previous case must not serve this one, so the list is emptied and a fresh
    // registrar takes the place of the old one before AddPlugin is called.
    mPlugins.clear();
    mRegistrar = new ovDataProtocolRegistrar();
    ASSERT_EQ(restest::RegisterDouble(OV_DATAPROTOCOLREGISTRAR_CONTRACTID,
                                      static_cast<ovIDataProtocolRegistrar*>(mRegistrar.get())),
              NS_OK);
    mRecorder = new Recorder();
    DownloadPlugin* regular = AddPlugin("regular", OV_AVAILABILITY_USABLE);
    DownloadPlugin* fallback = c.mFallback ? AddPlugin("fallback", OV_AVAILABILITY_FALLBACK) : nullptr;
    nsRefPtr<ovResourceDownloader> downloader = Make("report-case-hash-" + std::to_string(index++));
    ASSERT_EQ(downloader->Resume(), NS_OK);
    ASSERT_EQ(regular->MadeCount(), 1u);
    // Report is called on this thread and the results are checked without pumping events, so the
    // statuses have to reach the recorder before Report returns.
    for (nsresult state : c.mRegular) regular->Made(0)->Report(state);
    if (fallback) {
      ASSERT_EQ(fallback->MadeCount(), 1u);
      // Switching to the fallback has to cancel the regular instance; otherwise both would work on
      // the same data.
      EXPECT_GE(regular->Made(0)->mCancels.load(), 1) << "the regular instance was left running";
      for (nsresult state : c.mFallbackReports) fallback->Made(0)->Report(state);
    }
    EXPECT_EQ(StatusNames(mRecorder->Statuses()), StatusNames(c.mSeen));
    EXPECT_EQ(StatusOf(downloader), c.mFinal);
    if (c.mFinal == D::INACTIVE) {
      // The next run starts with the regular protocols again.
      EXPECT_TRUE(downloader->Flags() & ovResourceDownloader::REGULAR_PROTOCOLS);
      ASSERT_EQ(downloader->Resume(), NS_OK);
      // The second run makes a second regular instance, while the fallback count stays at the one
      // instance of the first run.
      EXPECT_EQ(regular->MadeCount(), 2u);
      if (fallback) {
        EXPECT_EQ(fallback->MadeCount(), 1u);
      }
    }
    // This holds even after the second Resume above: running out of sources does not end the
    // request, so the next run continues it without another start.
    EXPECT_EQ(mRecorder->Starts(), 1);
    EXPECT_EQ(mRecorder->Stops(), 0) << "no final status was reached";
    downloader->Cancel(NS_OK);
    mDownloader = nullptr;
  }
}

// NS_ERROR_ABORT is the code that marks a cancel as the user's. It alone is tested here to
// announce the cancel, end the request and drop the data; the next test covers a cancel with
// NS_OK.
TEST_F(ResourceDownloaderTest, UserCancelGoesCancelingCanceledThenInactiveAndDiscardsTheData) {
  DownloadPlugin* plugin = AddPlugin("http", OV_AVAILABILITY_USABLE);
  nsRefPtr<ovResourceDownloader> downloader = Make("user-cancel-hash-0001");
  ASSERT_EQ(downloader->Resume(), NS_OK);
  plugin->Made(0)->Report(OV_DOWNLOAD_DOWNLOADING);
  // The cache is fetched before the cancel so that the same object can be asked afterwards whether
  // it was terminated.
  nsCOMPtr<ovIFileCache> cache = DataCacheOf(mFile);
  ASSERT_TRUE(cache);
  // 32 is the value stored for a started download; the user's cancel below turns it into 0.
  EXPECT_EQ(StoredStatuses(), "32");

  EXPECT_EQ(downloader->Cancel(NS_ERROR_ABORT), NS_OK);
  EXPECT_EQ(plugin->Made(0)->mCancels.load(), 1);
  EXPECT_EQ(StatusNames(mRecorder->Statuses()),
            StatusNames({D::STARTING, D::DOWNLOADING, D::CANCELING, D::CANCELED}));
  // The downloader ends as INACTIVE, but that status is not sent to the sinks, whose last one is
  // CANCELED.
  EXPECT_EQ(StatusOf(downloader), D::INACTIVE);
  EXPECT_EQ(mRecorder->Starts(), 1);
  EXPECT_EQ(mRecorder->Stops(), 1);
  EXPECT_EQ(mRecorder->LastStopResult(), NS_ERROR_ABORT);
  EXPECT_EQ(StoredStatuses(), "0");
  PRBool terminated = PR_FALSE;
  ASSERT_EQ(cache->IsTerminated(&terminated), NS_OK);
  EXPECT_TRUE(terminated) << "the user's cancel kept the data";
  // The next run begins a new request.
  ASSERT_EQ(downloader->Resume(), NS_OK);
  // The cancel delivered a stop for the first request, so this run has to open a second one,
  // unlike a resume after a suspend.
  EXPECT_EQ(mRecorder->Starts(), 2);
}

TEST_F(ResourceDownloaderTest, OtherCancelsPersistNothingAndWaitForTheIdleReport) {
  DownloadPlugin* plugin = AddPlugin("http", OV_AVAILABILITY_USABLE);
  // An instance with mHoldOnCancel does not go idle by itself when cancelled. That opens the gap
  // between the cancel and the idle report which this test looks into.
  plugin->mPrepare = [](ScriptedProtocol* aMade) { aMade->mHoldOnCancel = true; };
  nsRefPtr<ovResourceDownloader> downloader = Make("quiet-cancel-hash-01");
  ASSERT_EQ(downloader->Resume(), NS_OK);
  plugin->Made(0)->Report(OV_DOWNLOAD_CONNECTING);
  // Cancel returns at once although the instance still runs; the status moves only with the idle
  // report below.
  EXPECT_EQ(downloader->Cancel(NS_OK), NS_OK);
  EXPECT_EQ(StatusOf(downloader), D::CONNECTING) << "the status changed before the instance was idle";
  plugin->Made(0)->Report(OV_DOWNLOAD_IDLE);
  EXPECT_EQ(StatusOf(downloader), D::INACTIVE);
  // The stored value stays that of a running download although the downloader itself is INACTIVE
  // by now.
  EXPECT_EQ(StoredStatuses(), "32") << "a cancel that is no user's persisted a status";
  EXPECT_EQ(mRecorder->Stops(), 0);
  // A second idle report of the same instance changes nothing more.
  const size_t seen = mRecorder->EventCount();
  plugin->Made(0)->Report(OV_DOWNLOAD_IDLE);
  EXPECT_EQ(mRecorder->EventCount(), seen);
}

TEST_F(ResourceDownloaderTest, SuspendAndResumeKeepOneRequest) {
  DownloadPlugin* plugin = AddPlugin("http", OV_AVAILABILITY_USABLE);
  nsRefPtr<ovResourceDownloader> downloader = Make("suspend-resume-hash1");
  ASSERT_EQ(downloader->Resume(), NS_OK);
  plugin->Made(0)->Report(OV_DOWNLOAD_DOWNLOADING);
  ASSERT_EQ(downloader->Suspend(), NS_OK);
  EXPECT_EQ(StatusOf(downloader), D::SUSPENDED);
  EXPECT_EQ(StoredStatuses(), "128");
  ASSERT_EQ(downloader->Resume(), NS_OK);
  // Resume does not reuse the suspended instance but makes a new one, so the reports that follow
  // go to Made(1).
  ASSERT_EQ(plugin->MadeCount(), 2u);
  plugin->Made(1)->Report(OV_DOWNLOAD_DOWNLOADING);
  EXPECT_EQ(StatusNames(mRecorder->Statuses()),
            StatusNames({D::STARTING, D::DOWNLOADING, D::SUSPENDING, D::SUSPENDED, D::STARTING, D::DOWNLOADING}));
  EXPECT_EQ(mRecorder->Starts(), 1) << "a resumed download began a second request";
  EXPECT_EQ(StoredStatuses(), "32");

  // Suspended while nothing runs: at once.
  mRecorder = new Recorder();
  // This call makes mDownloader point to the idle downloader, so the first one is no longer
  // covered by TearDown and is cancelled by hand at the end.
  nsRefPtr<ovResourceDownloader> idle = Make("suspend-idle-hash-01");
  ASSERT_EQ(idle->Suspend(), NS_OK);
  // No run was active, yet both statuses are still announced, and no idle report is needed between
  // them.
  EXPECT_EQ(StatusNames(mRecorder->Statuses()), StatusNames({D::SUSPENDING, D::SUSPENDED}));
  EXPECT_EQ(StatusOf(idle), D::SUSPENDED);
  downloader->Cancel(NS_OK);
}

TEST_F(ResourceDownloaderTest, EnqueueWaitsInTheQueueOnceUnlessTheResourceHasProtocolInformation) {
  DownloadPlugin* plugin = AddPlugin("http", OV_AVAILABILITY_USABLE);
  ASSERT_EQ(mQueue->SetMaxActive(0), NS_OK);  // nothing is activated
  nsRefPtr<ovResourceDownloader> downloader = Make("enqueue-hash-000001");
  ASSERT_EQ(downloader->Enqueue(PR_FALSE), NS_OK);
  // A second Enqueue succeeds as well but adds no entry: the count below is still 1, and a log
  // line is the only trace of the call.
  ASSERT_EQ(downloader->Enqueue(PR_TRUE), NS_OK);
  PRUint32 count = 0;
  ASSERT_EQ(mQueue->GetCount(&count), NS_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(StatusOf(downloader), D::ONQUEUE);
  EXPECT_EQ(StoredStatuses(), "1");
  EXPECT_FALSE(xmltest::Logged("resource_download", "alraedy enqued").empty());
  EXPECT_EQ(plugin->MadeCount(), 0u);

  // Activated by the queue on the network's queue (this thread's).
  ASSERT_EQ(mQueue->SetMaxActive(1), NS_OK);
  // Activation arrives as an event on this thread, so the instance exists only after events have
  // been pumped.
  ASSERT_TRUE(Pump([&] { return plugin->MadeCount() == 1; }));
  EXPECT_EQ(StatusOf(downloader), D::STARTING);
  // The stored value changes from 1 to 32 as soon as the run starts, before the instance has
  // reported anything.
  EXPECT_EQ(StoredStatuses(), "32");
  downloader->Cancel(NS_OK);
  ASSERT_EQ(mQueue->GetCount(&count), NS_OK);
  EXPECT_EQ(count, 0u) << "a stopped download stayed in the queue";

  // Protocol information: started at once, never queued.
  plugin->mHasInfo = PR_TRUE;
  // The queue could take this download, as one active entry is allowed and none is present. The
  // count of 0 after Enqueue thus shows that it was passed by.
  nsRefPtr<ovResourceDownloader> informed = Make("enqueue-hash-000002");
  ASSERT_EQ(informed->Enqueue(PR_FALSE), NS_OK);
  EXPECT_EQ(StatusOf(informed), D::STARTING);
  ASSERT_EQ(mQueue->GetCount(&count), NS_OK);
  EXPECT_EQ(count, 0u);
  informed->Cancel(NS_OK);

  // Without a queue Enqueue fails and changes nothing.
  plugin->mHasInfo = PR_FALSE;
  // mHasInfo had to be reset first: with protocol information Enqueue would start the download
  // directly and never get to the missing queue.
  nsRefPtr<ovResourceDownloader> queueless = Make("enqueue-hash-000003", 1000, false);
  EXPECT_EQ(queueless->Enqueue(PR_FALSE), NS_ERROR_INVALID_POINTER);
  EXPECT_EQ(StatusOf(queueless), D::INACTIVE);
}

TEST_F(ResourceDownloaderTest, ProgressGettersBeforeAndDuringTheDownload) {
  DownloadPlugin* plugin = AddPlugin("http", OV_AVAILABILITY_USABLE);
  nsRefPtr<ovResourceDownloader> downloader = Make("progress-hash-000001", 1000);
  PRInt32 timeLeft = 0;
  PRInt64 speed = 0;
  PRUint8 percent = 0;
  ASSERT_EQ(downloader->GetTimeLeft(&timeLeft), NS_OK);
  ASSERT_EQ(downloader->GetSpeed(&speed), NS_OK);
  // Before a run there is no speed to measure, and both getters answer -1 for unknown instead of
  // failing.
  EXPECT_EQ(timeLeft, -1);
  EXPECT_EQ(speed, -1);
  ASSERT_EQ(downloader->GetPercentComplete(&percent), NS_OK);
  // The percentage starts at 1 and not at 0, even with no byte present.
  EXPECT_EQ(percent, 1) << "nothing arrived yet";

  nsCOMPtr<ovIDataValidity> map = MapOf(mFile);
  ASSERT_TRUE(map);
  // Marks 505 bytes from offset 0 as validated. 505 of 1000 is 50.5 percent, and the expected 50
  // shows that the fraction is cut off.
  ASSERT_EQ(map->SetState(0, 0, 0, 505, ovIDataValidity::STATE_VALIDATED), NS_OK);
  PRUint64 downloaded = 0, total = 0;
  ASSERT_EQ(downloader->GetDownloadedBytes(&downloaded), NS_OK);
  ASSERT_EQ(downloader->GetTotalBytes(&total), NS_OK);
  EXPECT_EQ(downloaded, 505u);
  EXPECT_EQ(total, 1000u);
  ASSERT_EQ(downloader->GetPercentComplete(&percent), NS_OK);
  EXPECT_EQ(percent, 50);

  // Progress goes out from the timer only when the count changed.
  ASSERT_EQ(downloader->Resume(), NS_OK);
  plugin->Made(0)->Report(OV_DOWNLOAD_DOWNLOADING);
  // The first progress has to be recorded before the map changes. Otherwise the timer could see
  // only the later count, and the list would lack its 505.
  ASSERT_TRUE(Pump([&] { return !mRecorder->Progress().empty(); }));
  ASSERT_EQ(map->SetState(0, 0, 505, 300, ovIDataValidity::STATE_DOWNLOADED), NS_OK);
  ASSERT_TRUE(Pump([&] { return mRecorder->Progress().size() >= 2; }));
  // Validated and merely downloaded bytes both count: 505 + 300 = 805, which is 80.5 percent and
  // is answered as 80.
  EXPECT_EQ(mRecorder->Progress(), (std::vector<PRUint64>{505, 805}));
  ASSERT_EQ(downloader->GetPercentComplete(&percent), NS_OK);
  EXPECT_EQ(percent, 80);
  downloader->Cancel(NS_OK);
}

// With a total of 0 there is nothing to divide by; the getter answers the same 1 as for data of
// which nothing has arrived.
TEST_F(ResourceDownloaderTest, PercentOfEmptyDataIsOne) {
  nsRefPtr<ovResourceDownloader> downloader = Make("empty-data-hash-0001", 0);
  PRUint8 percent = 0;
  ASSERT_EQ(downloader->GetPercentComplete(&percent), NS_OK);
  EXPECT_EQ(percent, 1);
}

TEST_F(ResourceDownloaderTest, ResumeKeepsWhatAStillRunningInstanceReserved) {
  DownloadPlugin* plugin = AddPlugin("http", OV_AVAILABILITY_USABLE);
  plugin->mPrepare = [&](ScriptedProtocol* aMade) {
    // The first instance reserves 100 bytes and finishes its transfer
    // after it was cancelled.
    if (plugin->mMade.empty()) {
      aMade->mHoldOnCancel = true;
      aMade->mHookOnResume = 100;
    }
  };
  nsRefPtr<ovResourceDownloader> downloader = Make("hooked-range-hash-01", 1000);
  ASSERT_EQ(downloader->Resume(), NS_OK);
  plugin->Made(0)->Report(OV_DOWNLOAD_DOWNLOADING);
  EXPECT_EQ(Hooked(mFile), 100u);
  ASSERT_EQ(downloader->Suspend(), NS_OK);
  // The first instance was cancelled by the suspend but has not gone idle, so it may still write
  // into its 100 bytes. Freeing them here would let the second instance fetch the same range.
  ASSERT_EQ(downloader->Resume(), NS_OK);
  ASSERT_EQ(plugin->MadeCount(), 2u);
  EXPECT_EQ(Hooked(mFile), 100u) << "the running instance's reservation was freed";
  plugin->Made(0)->Report(OV_DOWNLOAD_IDLE);
  downloader->Cancel(NS_OK);

  // Once nothing runs, a reservation left behind is freed by the next run.
  plugin->Made(0)->mCache = nullptr;
  nsCOMPtr<ovIFileCache> cache = DataCacheOf(mFile);
  nsCOMPtr<ovIDataValidity> map = MapOf(mFile);
  // Marks 50 bytes at offset 200 as reserved with no instance behind them. The next Resume has to
  // clear them, and its new instance hooks none, so the total must drop to 0.
  ASSERT_EQ(map->SetState(0, 0, 200, 50, ovIDataValidity::STATE_HOOKED), NS_OK);
  ASSERT_EQ(downloader->Resume(), NS_OK);
  EXPECT_EQ(Hooked(mFile), 0u);
}

TEST_F(ResourceDownloaderTest, StatusesArePersistedInEveryFileOfTheHash) {
  DownloadPlugin* plugin = AddPlugin("http", OV_AVAILABILITY_USABLE);
  ASSERT_EQ(mQueue->SetMaxActive(0), NS_OK);
  // A second File with the same hash, made before the downloader. Each status is expected to be
  // stored in both, which is why the values below come in pairs.
  nsCOMPtr<ovIResource> twin = MakeFile("twin", "bin", 1000, "persisted-hash-00001");
  nsRefPtr<ovResourceDownloader> downloader = Make("persisted-hash-00001");
  EXPECT_EQ(StoredStatuses(), "");
  struct Step {
    const char* mAction;
    std::function<nsresult()> mRun;
    const char* mStored;
  };
  // The steps build on each other and must stay in this order: each starts from the state the one
  // before has left. Displaying comes after the user's cancel and leaves the stored 0 as it is.
  const Step kSteps[] = {
      {"enqueue", [&] { return downloader->Enqueue(PR_FALSE); }, "1,1"},
      {"resume", [&] { return downloader->Resume(); }, "32,32"},
      {"suspend", [&] { return downloader->Suspend(); }, "128,128"},
      {"user cancel", [&] { return downloader->Cancel(NS_ERROR_ABORT); }, "0,0"},
      {"display completed", [&] { return downloader->DisplayCompleted(); }, "0,0"},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.mAction);
    EXPECT_EQ(step.mRun(), NS_OK);
    EXPECT_EQ(StoredStatuses(), step.mStored);
  }
  // Only the resume step made an instance; with no active entry allowed, the enqueue step just
  // waited.
  EXPECT_EQ(plugin->MadeCount(), 1u);
  // Hiding needs data that is really complete; it is not, so the status
  // goes back to what the data says.
  EXPECT_EQ(downloader->HideCompleted(), NS_ERROR_ABORT);
  EXPECT_EQ(StoredStatuses(), "0,0");
}

TEST_F(ResourceDownloaderTest, ReportsFromOtherThreadsRaceSuspendAndResume) {
  // Instances report from their own threads in a tight loop while this
  // thread suspends and resumes: no call may wait on another under the
  // downloader's lock, and the run still ends where the last stop says.
  DownloadPlugin* plugin = AddPlugin("http", OV_AVAILABILITY_USABLE);
  nsRefPtr<ovResourceDownloader> downloader = Make("racing-reports-hash1");
  ASSERT_EQ(downloader->Resume(), NS_OK);
  std::atomic<bool> stop{false};
  std::vector<std::thread> reporters;
  for (int t = 0; t < 2; ++t) {
    reporters.emplace_back([&, t] {
      const nsresult states[] = {OV_DOWNLOAD_CONNECTING, OV_DOWNLOAD_DOWNLOADING, OV_DOWNLOAD_FINDINGSOURCES};
      for (unsigned i = 0; !stop; ++i) {
        // The count is at least 1 because Resume ran before the threads were started, so count - 1
        // cannot wrap around. The main thread may replace the instance right after this read, so
        // late reports from a cancelled instance are part of the race.
        const size_t count = plugin->MadeCount();
        // Adding t shifts the second thread by one state: at i = 0 the first thread reports
        // CONNECTING and the second DOWNLOADING.
        if (ScriptedProtocol* protocol = plugin->Made(count - 1)) protocol->Report(states[(i + t) % 3]);
      }
    });
  }
  for (int round = 0; round < 50; ++round) {
    ASSERT_EQ(downloader->Suspend(), NS_OK);
    ASSERT_EQ(downloader->Resume(), NS_OK);
  }
  stop = true;
  for (std::thread& reporter : reporters) reporter.join();
  // This last suspend comes after the joins, when no thread can report any more, so the final
  // status does not depend on timing.
  ASSERT_EQ(downloader->Suspend(), NS_OK);
  EXPECT_EQ(StatusOf(downloader), D::SUSPENDED);
  EXPECT_EQ(StoredStatuses(), "128");
  // One start for 51 resumes, the first one and 50 in the loop, as a suspend never ends the
  // request.
  EXPECT_EQ(mRecorder->Starts(), 1);
}

TEST_F(ResourceDownloaderTest, BadCallsAnswerTheirErrors) {
  // Init is never called on this one, so it has no resource to answer from.
  nsRefPtr<ovResourceDownloader> unbound = new ovResourceDownloader();
  nsCString name;
  EXPECT_EQ(unbound->GetName(name), NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<ovIResource> resource;
  EXPECT_EQ(unbound->GetResource(getter_AddRefs(resource)), NS_ERROR_NOT_AVAILABLE);
  nsRefPtr<ovResourceDownloader> downloader = Make("bad-calls-hash-00001");
  EXPECT_EQ(downloader->GetResource(nullptr), NS_ERROR_INVALID_POINTER);
  nsCOMPtr<ovINetworkContext> context = do_QueryInterface(mContext);
  // Make has already called Init, and a second call must be refused even with the same arguments.
  EXPECT_EQ(downloader->Init(context, mQueue, mFile), NS_ERROR_ALREADY_INITIALIZED);
  // No protocol at all: the run cannot start.
  EXPECT_EQ(downloader->Resume(), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(StatusOf(downloader), D::INACTIVE);
  // A failing instance fails the resume.
  DownloadPlugin* plugin = AddPlugin("http", OV_AVAILABILITY_USABLE);
  plugin->mPrepare = [](ScriptedProtocol* aMade) { aMade->mResumeResult = NS_ERROR_UNEXPECTED; };
  // The caller gets a general failure and not the instance's own NS_ERROR_UNEXPECTED. The status
  // must fall back to INACTIVE, so that the downloader does not look started.
  EXPECT_EQ(downloader->Resume(), NS_ERROR_FAILURE);
  EXPECT_EQ(StatusOf(downloader), D::INACTIVE);
  // Removing what was never added succeeds.
  nsRefPtr<Recorder> stranger = new Recorder();
  EXPECT_EQ(downloader->RemoveProgressSink(stranger), NS_OK);
  EXPECT_EQ(downloader->RemoveRequestObserver(stranger), NS_OK);
}

}  // namespace
