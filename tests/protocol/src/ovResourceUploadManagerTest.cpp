// Upload tracking: the upload manager, its uploaders and uploader peers,
// fed through monitors as the serving protocols feed them, over File
// resources of a resource database in a temporary profile.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "DownloadTestSupport.h"
#include "HttpTestSupport.h"
#include "XmlTestSupport.h"
#include "core/src/ovCoreDataConstructors.h"
#include "nsISimpleEnumerator.h"
#include "protocol/src/ovResourceUploadManager.h"
#include "protocol/src/ovResourceUploaderPeer.h"

namespace {

// Walks the enumerator to its end, so it can be counted only once. A null enumerator counts as 0,
// and a failing call ends the count early.
size_t Count(nsISimpleEnumerator* aEnumerator) {
  size_t count = 0;
  PRBool more = PR_FALSE;
  while (aEnumerator && NS_SUCCEEDED(aEnumerator->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    if (NS_FAILED(aEnumerator->GetNext(getter_AddRefs(next)))) break;
    ++count;
  }
  return count;
}

// Tests feed monitors by hand and read the resulting peer and upload events from mRecorder, which
// SetUp adds as a listener. The monitors a test holds keep the peers and uploaders alive, so when
// a reference is dropped matters.
class ResourceUploadTest : public downloadtest::DownloadTest {
 protected:
  static void SetUpTestSuite() {
    // This static function hides the base's one of the same name, so gtest would not run the base
    // setup unless it is called here.
    DownloadTest::SetUpTestSuite();
    static const xmltest::ModuleRow kRows[] = {{3, ovAppendingEnumeratorConstructor}};
    ASSERT_EQ(xmltest::RegisterModuleRows(kRows), NS_OK);
  }
  void SetUp() override {
    DownloadTest::SetUp();
    if (HasFatalFailure()) return;
    mManager = new ovResourceUploadManager();
    mRecorder = new httptest::UploadRecorder();
    ASSERT_EQ(mManager->AddUploadListener(mRecorder), NS_OK);
  }
  void TearDown() override {
    mManager = nullptr;
    DownloadTest::TearDown();
  }

  // The caller owns the monitor; dropping its last reference also stops it when it is active.
  nsCOMPtr<ovIUploadMonitor> Monitor(ovIResource* aFile, const char* aPeer) {
    nsCOMPtr<ovIUploadMonitor> monitor;
    EXPECT_EQ(mManager->CreateMonitor(aFile, nsDependentCString(aPeer), getter_AddRefs(monitor)), NS_OK);
    return monitor;
  }
  bool Active() {
    PRBool active = PR_FALSE;
    EXPECT_EQ(mManager->HasActiveUploads(&active), NS_OK);
    return active;
  }

  nsRefPtr<ovResourceUploadManager> mManager;
  nsCOMPtr<httptest::UploadRecorder> mRecorder;
};

TEST_F(ResourceUploadTest, MonitorsShareUploadersByResourceAndPeersByName) {
  nsCOMPtr<ovIResource> file = MakeFile("shared", "bin", 1000, "upload-shared-hash-1");
  nsCOMPtr<ovIUploadMonitor> a1 = Monitor(file, "alice@lab");
  nsCOMPtr<ovIUploadMonitor> a2 = Monitor(file, "alice@lab");
  nsCOMPtr<ovIUploadMonitor> b = Monitor(file, "bob@lab");
  nsCOMPtr<ovIResourceUploader> uploader;
  ASSERT_EQ(mManager->GetUploader(file, getter_AddRefs(uploader)), NS_OK);
  nsCOMPtr<nsISimpleEnumerator> all;
  ASSERT_EQ(mManager->GetUploaders(getter_AddRefs(all)), NS_OK);
  // Three monitors on one resource lead to a single uploader.
  EXPECT_EQ(Count(all), 1u);
  // The peers are listed only while the resource is being uploaded.
  nsCOMPtr<nsISimpleEnumerator> peers;
  ASSERT_EQ(uploader->GetPeers(getter_AddRefs(peers)), NS_OK);
  EXPECT_EQ(Count(peers), 0u);
  EXPECT_FALSE(Active());
  // The first progress report starts the upload; creating the monitors did not.
  a1->OnProgress(100);
  EXPECT_TRUE(Active());
  b->OnProgress(500);
  ASSERT_EQ(uploader->GetPeers(getter_AddRefs(peers)), NS_OK);
  // Two peers for three monitors, because both of alice's count as one.
  EXPECT_EQ(Count(peers), 2u);
  // Two monitors of one peer: one start, and the stop only after both.
  a2->OnProgress(50);
  a1->OnStop();
  b->OnStop();
  // Alice's first monitor and bob's have stopped, but alice's second still keeps her peer and the
  // upload active.
  EXPECT_TRUE(Active());
  a2->OnStop();
  EXPECT_FALSE(Active());
  const auto events = mRecorder->Events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "peer-start alice@lab"), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "upload-start"), 1);
  EXPECT_EQ(events.front(), "upload-start");
  EXPECT_EQ(events.back(), "upload-stop");
  // A peer's stop is told before the stop of the upload it belongs to.
  EXPECT_EQ(events[events.size() - 2], "peer-stop alice@lab");
  // The second monitor's 50 does not lower alice's 100.
  EXPECT_NE(std::find(events.begin(), events.end(), "peer-progress alice@lab 100 10"), events.end());
  EXPECT_EQ(std::find(events.begin(), events.end(), "peer-progress alice@lab 50 5"), events.end());
}

TEST_F(ResourceUploadTest, ReleasingAnActiveMonitorStopsItAndGoneUploadersAreForgotten) {
  nsCOMPtr<ovIResource> file = MakeFile("released", "bin", 1000, "upload-release-hash1");
  nsCOMPtr<ovIUploadMonitor> monitor = Monitor(file, "carol@lab");
  monitor->OnProgress(10);
  PRUint32 count = 0;
  EXPECT_EQ(mManager->GetActiveUploadCount(&count), NS_OK);
  EXPECT_EQ(count, 1u);
  // This was the only reference, so the release has to do what OnStop would have done, and both
  // stop events must follow.
  monitor = nullptr;
  const auto events = mRecorder->Events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2], "peer-stop carol@lab");
  EXPECT_EQ(events.back(), "upload-stop");
  EXPECT_EQ(mManager->GetActiveUploadCount(&count), NS_OK);
  EXPECT_EQ(count, 0u);
  nsCOMPtr<ovIResourceUploader> uploader;
  // The manager does not keep an uploader alive by itself: once the last monitor is gone, the
  // lookup fails.
  EXPECT_EQ(mManager->GetUploader(file, getter_AddRefs(uploader)), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(mManager->RemoveUploadListener(mRecorder), NS_OK);
  // The first removal took the listener out, so a second one is an error and not silently
  // accepted.
  EXPECT_EQ(mManager->RemoveUploadListener(mRecorder), NS_ERROR_ILLEGAL_VALUE);
}

TEST_F(ResourceUploadTest, PercentAndTimeLeftStayInTheirRange) {
  nsCOMPtr<ovIResource> empty = MakeFile("empty", "bin", 0, "upload-empty-hash-01");
  nsCOMPtr<ovIUploadMonitor> monitor = Monitor(empty, "dave@lab");
  // Position 0 of size 0 must give 0 percent without a division by zero.
  monitor->OnProgress(0);
  auto events = mRecorder->Events();
  EXPECT_NE(std::find(events.begin(), events.end(), "peer-progress dave@lab 0 0"), events.end());
  // A peer reporting a position past the end counts as at the end.
  nsCOMPtr<ovIResource> file = MakeFile("past", "bin", 1000, "upload-past-hash-001");
  nsCOMPtr<ovIUploadMonitor> past = Monitor(file, "erin@lab");
  // The position does not even fit into 32 bits; it is cut to the size, 1000, and so to 100
  // percent.
  past->OnProgress(5000000000ull);
  events = mRecorder->Events();
  EXPECT_NE(std::find(events.begin(), events.end(), "peer-progress erin@lab 1000 100"), events.end());

  const PRInt32 most = std::numeric_limits<PRInt32>::max();
  struct Case {
    PRUint64 progress, size, speed;
    PRInt32 percent, timeLeft;
  };
  // The time is in milliseconds: 150 bytes left at 10 per second give 15000. A speed of 0 gives 0,
  // and 2^40 bytes at 1 per second are capped at the largest PRInt32. With 2^62 of 2^63,
  // multiplying by 100 first would overflow 64 bits, yet the result must be 50.
  const Case cases[] = {
      {0, 0, 0, 0, 0},
      {50, 200, 10, 25, 15000},
      {300, 200, 10, 100, 0},
      {0, 1ull << 40, 1, 0, most},
      {1ull << 62, 1ull << 63, 1, 50, most},
      {0, 1000, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ovResourceUploaderPeer::PercentOf(c.progress, c.size), c.percent) << c.progress << "/" << c.size;
    EXPECT_EQ(ovResourceUploaderPeer::TimeLeftOf(c.progress, c.size, c.speed), c.timeLeft)
        << c.progress << "/" << c.size << " at " << c.speed;
  }
}

// The last release of a monitor (and with it of its peer and uploader)
// races other threads asking for a monitor of the same resource and peer:
// each must get a live uploader, never a dying one.
TEST_F(ResourceUploadTest, LastReleasesRacingNewMonitorsLeaveNothingActive) {
  nsCOMPtr<ovIResource> file = MakeFile("raced", "bin", 1 << 20, "upload-race-hash-001");
  ASSERT_EQ(mManager->RemoveUploadListener(mRecorder), NS_OK);
  std::atomic<int> failures{0};
  auto work = [&] {
    for (int i = 0; i < 400; ++i) {
      // The monitor lives for one pass only, so the shared peer and uploader keep losing their
      // last reference while other threads ask for them.
      nsCOMPtr<ovIUploadMonitor> monitor;
      if (NS_FAILED(mManager->CreateMonitor(file, NS_LITERAL_CSTRING("frank@lab"), getter_AddRefs(monitor))) ||
          !monitor) {
        // Failures are counted here and checked after the joins.
        ++failures;
        continue;
      }
      monitor->OnProgress(PRUint64(i) * 1024);
      // Odd passes stop explicitly and then release; even passes leave the stop to the release, so
      // both ways take part in the race.
      if (i % 2) monitor->OnStop();
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(work);
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // All monitors are gone after the joins, so an upload still active here would mean that a stop
  // was lost.
  EXPECT_FALSE(Active());
  nsCOMPtr<ovIResourceUploader> uploader;
  EXPECT_EQ(mManager->GetUploader(file, getter_AddRefs(uploader)), NS_ERROR_NOT_AVAILABLE);
}

}  // namespace
