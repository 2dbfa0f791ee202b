// The uploaders queue over a real store, with scripted uploaders and a
// recording observer: which shares make upload records, at most three
// running, going offline and online, recovery after a restart, and the
// removal of a running upload.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PeerStoreFixture.h"
#include "QueueTestSupport.h"
#include "UploaderDoubles.h"
#include "externalstorage/src/ovExternalStorageUploadersQueue.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "ovExternalStorageErrors.h"
#include "ovModuleTestSupport.h"
#include "peer/share/ovUriShare.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using peertest::PeerStore;
using namespace uploadtest;

struct StoreRelease : ::testing::Environment {
  // The doubles are reset before the store is released, because they may still refer to its
  // resources. The store stays open between cases and is released once, after the last one.
  void TearDown() override {
    Doubles::Reset();
    PeerStore::Release();
  }
};
::testing::Environment* const sStoreRelease = ::testing::AddGlobalTestEnvironment(new StoreRelease);

// Each case gets a new queue over the shared store. Scripted uploaders run until the case calls
// Complete or the queue stops them, so a case decides when a slot frees. Expectations are read
// from three places: the stored records, the uploaders made, and the outcomes the observer was
// told.
class UploadersQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PeerStore::Open();
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    ASSERT_TRUE(queues);
    // The thread's event queue outlives a case, so only the first one that finds none creates it.
    if (!ovtest::MainQueue()) {
      ASSERT_EQ(queues->CreateThreadEventQueue(), NS_OK);
    }
    Doubles::Install();
    // Cases change the start result and the observer's mRemove without putting them back, so the
    // next case depends on this reset. The upload records are cleared for the same reason, as the
    // store is shared.
    Doubles::Reset();
    PeerStore::Clear("ExternalStorageUpload");
    mQueue = new ovExternalStorageUploadersQueue();
    Doubles::SetQueue(mQueue);
    // Bob stands for a recipient who has the product and Carol for one reached by e-mail. Only a
    // message that includes Carol leads to uploads.
    mBob = PeerStore::StorePeer("bob@users.test", "Bob", "bob@example.test");
    mCarol = PeerStore::StorePeer("carol@unregistered.users.test", "", "carol@example.test");
  }
  void TearDown() override {
    Doubles::Reset();
    mQueue = nullptr;
  }

  // The share job's snapshot at its end, as listeners get it.
  nsresult EndShare(ovIResource* aMessage, nsresult aResult, bool aMailSent) {
    nsCOMPtr<ovIUriShare> snapshot = new ovUriShareSnapshot(0, 10, 10, aMessage, nullptr, aMailSent);
    return mQueue->OnFinish(snapshot, nullptr, aResult);
  }

  std::vector<nsCOMPtr<ovIResource>> Files(int aCount) {
    std::vector<nsCOMPtr<ovIResource>> files;
    // Sizes start at 100 and are never zero, because an empty file makes no upload record.
    for (int i = 0; i < aCount; ++i) files.push_back(StoreFile(("f" + std::to_string(i)).c_str(), 100 + i));
    return files;
  }

  int Count(PRInt64 aState) {
    int count = 0;
    // The records are read from the store on each call, so this counts what was saved and not what
    // the queue holds in memory.
    for (const Record& record : StoredUploads()) count += record.state == aState;
    return count;
  }

  nsRefPtr<ovExternalStorageUploadersQueue> mQueue;
  nsCOMPtr<ovIResource> mBob, mCarol;
};

TEST_F(UploadersQueueTest, WhichSharesMakeUploadRecords) {
  struct Case {
    const char* what;
    bool emailRecipient;
    nsresult result;
    bool mailSent;
    bool uploads;
  } cases[] = {
      {"every recipient has the product", false, NS_OK, false, false},
      {"one e-mail recipient among peers", true, NS_OK, true, true},
      {"a failed share whose mail did not go", true, NS_ERROR_FAILURE, false, false},
      {"a peer's unit failed after the mail went", true, NS_ERROR_FAILURE, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PeerStore::Clear("ExternalStorageUpload");
    nsCOMPtr<ovIResource> big = StoreFile("big", 100);
    nsCOMPtr<ovIResource> empty = StoreFile("empty", 0);
    nsCOMPtr<ovIResource> inner = StoreFile("inner", 50);
    nsCOMPtr<ovIResource> folder = StoreFolder("folder", {inner});
    std::vector<nsCOMPtr<ovIResource>> peers{mBob};
    if (c.emailRecipient) peers.push_back(mCarol);
    nsCOMPtr<ovIResource> message = StoreMessage({big, empty, folder}, peers);
    // A share that needs no upload is still a success for the caller.
    ASSERT_EQ(EndShare(message, c.result, c.mailSent), NS_OK);
    const std::vector<Record> records = StoredUploads();
    if (!c.uploads) {
      EXPECT_TRUE(records.empty());
      continue;
    }
    // The non-empty files, the folder's too; not the folder, not the empty file.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(FindRecord(records, IdOf(big)));
    EXPECT_TRUE(FindRecord(records, IdOf(inner)));
    for (const Record& record : records) EXPECT_EQ(record.state, OV_EXTSTORAGE_UPLOAD_STARTED);
  }
}

TEST_F(UploadersQueueTest, AnUploadThatCannotStartLeavesTheShareDeliveringTheRest) {
  std::vector<nsCOMPtr<ovIResource>> files = Files(3);
  nsCOMPtr<ovIResource> message = StoreMessage(files, {mCarol});
  Doubles::SetStartResult(NS_ERROR_FAILURE);
  // The error reaches the caller, yet all three files have records: the first failed start must
  // not end the loop over the rest.
  EXPECT_EQ(EndShare(message, NS_OK, true), NS_ERROR_FAILURE);
  // Every file has its record, queued for the next pass.
  const std::vector<Record> records = StoredUploads();
  ASSERT_EQ(records.size(), 3u);
  for (const auto& file : files) {
    const Record* record = FindRecord(records, IdOf(file));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->state, OV_EXTSTORAGE_UPLOAD_QUEUED);
  }
  Doubles::SetStartResult(NS_OK);
  // Going online is the next pass over the queued records. Three fit within the limit, so all of
  // them start.
  ASSERT_EQ(mQueue->OnWorkOnline(), NS_OK);
  EXPECT_EQ(Count(OV_EXTSTORAGE_UPLOAD_STARTED), 3);
}

TEST_F(UploadersQueueTest, TheSameFileTwiceIsQueuedOnce) {
  nsCOMPtr<ovIResource> file = StoreFile("a", 10);
  nsCOMPtr<ovIResource> first = StoreMessage({file}, {mCarol});
  nsCOMPtr<ovIResource> second = StoreMessage({file}, {mCarol});
  EXPECT_EQ(mQueue->Enqueue(nsCString("s3"), file, first), NS_OK);
  // The messages differ but the file is the same, so it is the file that identifies a request. The
  // answer is a distinct success code, not an error, and no second uploader is made.
  EXPECT_EQ(mQueue->Enqueue(nsCString("s3"), file, second), OV_SUCCESS_EXTSTORAGE_ALREADY_QUEUED);
  EXPECT_EQ(StoredUploads().size(), 1u);
  EXPECT_EQ(Doubles::Made().size(), 1u);
}

TEST_F(UploadersQueueTest, ThreeRunAFourthWaitsUntilOneFinishes) {
  std::vector<nsCOMPtr<ovIResource>> files = Files(4);
  nsCOMPtr<ovIResource> message = StoreMessage(files, {mCarol});
  // The fourth call succeeds as well: having to wait for a slot is not an error.
  for (const auto& file : files) ASSERT_EQ(mQueue->Enqueue(nsCString("s3"), file, message), NS_OK);
  EXPECT_EQ(Count(OV_EXTSTORAGE_UPLOAD_STARTED), 3);
  EXPECT_EQ(Count(OV_EXTSTORAGE_UPLOAD_QUEUED), 1);
  EXPECT_EQ(mQueue->ActiveCount(), 3u);
  const std::vector<Record> before = StoredUploads();
  const Record* waiting = FindRecord(before, IdOf(files[3]));
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->state, OV_EXTSTORAGE_UPLOAD_QUEUED);
  // A waiting request has no uploader at all, not an idle one. It is made when a slot frees.
  EXPECT_FALSE(Doubles::LastFor(waiting->id));

  // The first ends; the observer removes its record and the fourth starts.
  std::vector<nsRefPtr<ScriptedUploader>> made = Doubles::Made();
  ASSERT_EQ(made.size(), 3u);
  const std::string done = made[0]->UploadId();
  ASSERT_TRUE(made[0]->Complete(NS_OK));
  // No events are pumped in between: the report, the removal of the record and the start of the
  // fourth all happen inside Complete.
  ASSERT_EQ(Doubles::Observer()->Outcomes().size(), 1u);
  EXPECT_EQ(Doubles::Observer()->Outcomes()[0].uploadId, done);
  EXPECT_EQ(Doubles::Observer()->Outcomes()[0].result, NS_OK);
  const std::vector<Record> records = StoredUploads();
  EXPECT_EQ(records.size(), 3u);
  for (const Record& record : records) EXPECT_NE(record.id, done);
  EXPECT_EQ(Count(OV_EXTSTORAGE_UPLOAD_STARTED), 3);
  nsRefPtr<ScriptedUploader> fourth = Doubles::LastFor(FindRecord(records, IdOf(files[3]))->id);
  ASSERT_TRUE(fourth);
  EXPECT_EQ(fourth->Starts(), 1);
  EXPECT_EQ(mQueue->ActiveCount(), 3u);
}

TEST_F(UploadersQueueTest, AFailedUploadIsRecordedWithItsResultZeroExtended) {
  nsCOMPtr<ovIResource> file = StoreFile("a", 10);
  nsCOMPtr<ovIResource> message = StoreMessage({file}, {mCarol});
  // The observer normally removes the record of an ended upload. Here it must stay so that its
  // final state can be read.
  Doubles::Observer()->mRemove = false;
  ASSERT_EQ(mQueue->Enqueue(nsCString("s3"), file, message), NS_OK);
  ASSERT_EQ(Doubles::Made().size(), 1u);
  ASSERT_TRUE(Doubles::Made()[0]->Complete(nsresult(0x866D0193)));
  const std::vector<Record> records = StoredUploads();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].state, OV_EXTSTORAGE_UPLOAD_FINISHED);
  // The code has its top bit set, so the way it is widened matters. Zero-extended it is
  // 2255290771; sign-extended it would be stored as -2039676525 and fail this comparison.
  EXPECT_EQ(records[0].processResult, PRInt64(0x866D0193u));
  ASSERT_EQ(Doubles::Observer()->Outcomes().size(), 1u);
  EXPECT_EQ(Doubles::Observer()->Outcomes()[0].result, nsresult(0x866D0193));
  // Not retried: nothing else was made.
  EXPECT_EQ(Doubles::Made().size(), 1u);
}

TEST_F(UploadersQueueTest, WorkOfflineRequeuesWithoutTellingTheObserverAndStartsNothingUntilOnline) {
  std::vector<nsCOMPtr<ovIResource>> files = Files(4);
  nsCOMPtr<ovIResource> message = StoreMessage(files, {mCarol});
  for (const auto& file : files) ASSERT_EQ(mQueue->Enqueue(nsCString("s3"), file, message), NS_OK);
  std::vector<nsRefPtr<ScriptedUploader>> running = Doubles::Made();
  ASSERT_EQ(running.size(), 3u);

  ASSERT_EQ(mQueue->OnWorkOffline(), NS_OK);
  for (const auto& uploader : running) EXPECT_EQ(uploader->Stops(), 1);
  // The three that were stopped plus the one that was waiting.
  EXPECT_EQ(Count(OV_EXTSTORAGE_UPLOAD_QUEUED), 4);
  // A stop caused by going offline is no end of the upload, so the observer must not hear of it.
  EXPECT_TRUE(Doubles::Observer()->Outcomes().empty());
  EXPECT_EQ(mQueue->ActiveCount(), 0u);
  // Offline nothing starts, not even a new request.
  EXPECT_EQ(Doubles::Made().size(), 3u);
  nsCOMPtr<ovIResource> late = StoreFile("late", 7);
  // The request is accepted and stored while offline, which makes five queued records.
  ASSERT_EQ(mQueue->Enqueue(nsCString("s3"), late, message), NS_OK);
  EXPECT_EQ(Count(OV_EXTSTORAGE_UPLOAD_QUEUED), 5);
  EXPECT_EQ(Doubles::Made().size(), 3u);

  ASSERT_EQ(mQueue->OnWorkOnline(), NS_OK);
  EXPECT_EQ(Count(OV_EXTSTORAGE_UPLOAD_STARTED), 3);
  EXPECT_EQ(Count(OV_EXTSTORAGE_UPLOAD_QUEUED), 2);
  // Three of the five start and two wait. The stopped uploaders are not reused: three new ones
  // join the first three.
  EXPECT_EQ(Doubles::Made().size(), 6u);
  EXPECT_TRUE(Doubles::Observer()->Outcomes().empty());
}

TEST_F(UploadersQueueTest, AfterARestartWorkOnlineRepostsFinishedAndRestartsStarted) {
  std::vector<nsCOMPtr<ovIResource>> files = Files(3);
  nsCOMPtr<ovIResource> message = StoreMessage(files, {mCarol});
  // What a previous run left behind.
  nsCOMPtr<ovIResource> finished = StoreUpload(files[0], message, OV_EXTSTORAGE_UPLOAD_FINISHED, 0x866D0193u);
  nsCOMPtr<ovIResource> started = StoreUpload(files[1], message, OV_EXTSTORAGE_UPLOAD_STARTED);
  nsCOMPtr<ovIResource> done = StoreUpload(files[2], message, OV_EXTSTORAGE_UPLOAD_FINISHED, 0);
  Doubles::Observer()->mRemove = false;

  ASSERT_EQ(mQueue->OnWorkOnline(), NS_OK);
  std::vector<RecordingObserver::Outcome> outcomes = Doubles::Observer()->Outcomes();
  ASSERT_EQ(outcomes.size(), 2u);
  // The order of the reports is not fixed by this test, so each one is matched by its upload id.
  for (const auto& outcome : outcomes) {
    if (outcome.uploadId == IdOf(finished)) {
      EXPECT_EQ(outcome.result, nsresult(0x866D0193));
    } else {
      EXPECT_EQ(outcome.uploadId, IdOf(done));
      EXPECT_EQ(outcome.result, NS_OK);
    }
  }
  // The reposted ones are told, not started.
  for (const auto& id : {IdOf(finished), IdOf(done)}) {
    // An uploader is made for each finished record to carry the report, but it is never started.
    nsRefPtr<ScriptedUploader> reposted = Doubles::LastFor(id);
    ASSERT_TRUE(reposted);
    EXPECT_EQ(reposted->Starts(), 0);
  }
  // The started one went back to the queue and started again.
  nsRefPtr<ScriptedUploader> restarted = Doubles::LastFor(IdOf(started));
  ASSERT_TRUE(restarted);
  EXPECT_EQ(restarted->Starts(), 1);
  const std::vector<Record> after = StoredUploads();
  // Two ids are in play: FindRecord looks up by the file's id, LastFor by that of the upload
  // record.
  const Record* record = FindRecord(after, IdOf(files[1]));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->state, OV_EXTSTORAGE_UPLOAD_STARTED);
  // The reposted uploads take no slot; only the restarted one counts.
  EXPECT_EQ(mQueue->ActiveCount(), 1u);
  // The record ends as started, just as it began, so the log is the only trace of its passage
  // through the queued state.
  EXPECT_NE(ovtest::ModuleEnvironment::Runtime().LogText().find("Changed state of uploader resource " +
                                                                 IdOf(started) + " from started to queued"),
            std::string::npos);
}

TEST_F(UploadersQueueTest, AWorkOnlineWhileUploadsRunStartsNoSecondCopy) {
  std::vector<nsCOMPtr<ovIResource>> files = Files(2);
  nsCOMPtr<ovIResource> message = StoreMessage(files, {mCarol});
  for (const auto& file : files) ASSERT_EQ(mQueue->Enqueue(nsCString("s3"), file, message), NS_OK);
  ASSERT_EQ(Doubles::Made().size(), 2u);
  // These records are stored as started, like the leftover one in the restart case, but their
  // uploaders are alive in this queue. Requeuing them would upload each file twice.
  ASSERT_EQ(mQueue->OnWorkOnline(), NS_OK);
  EXPECT_EQ(Doubles::Made().size(), 2u);
  EXPECT_EQ(Count(OV_EXTSTORAGE_UPLOAD_STARTED), 2);
}

TEST_F(UploadersQueueTest, RemovingARunningUploaderStopsItAndDeletesItsRecord) {
  std::vector<nsCOMPtr<ovIResource>> files = Files(1);
  nsCOMPtr<ovIResource> message = StoreMessage(files, {mCarol});
  ASSERT_EQ(mQueue->Enqueue(nsCString("s3"), files[0], message), NS_OK);
  ASSERT_EQ(Doubles::Made().size(), 1u);
  // Holding a reference keeps the uploader alive after the queue lets go of it, so its stops can
  // still be counted.
  nsRefPtr<ScriptedUploader> uploader = Doubles::Made()[0];
  // Its stop re-enters the queue from inside RemoveUploader.
  ASSERT_EQ(mQueue->RemoveUploader(uploader), NS_OK);
  EXPECT_EQ(uploader->Stops(), 1);
  EXPECT_TRUE(StoredUploads().empty());
  EXPECT_EQ(mQueue->ActiveCount(), 0u);
  // A removal is not an outcome: the observer is told nothing, although the uploader was stopped.
  EXPECT_TRUE(Doubles::Observer()->Outcomes().empty());
  // The record being removed was not started again by its own stop.
  EXPECT_EQ(Doubles::Made().size(), 1u);
}

TEST_F(UploadersQueueTest, ArgumentsAndUncreatableUploaders) {
  EXPECT_EQ(mQueue->RemoveUploader(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(mQueue->onUploaderFinished(nullptr, NS_OK), NS_ERROR_NULL_POINTER);
  nsCOMPtr<ovIResource> file = StoreFile("a", 10);
  nsCOMPtr<ovIResource> message = StoreMessage({file}, {mCarol});
  // No uploader of that type: the request stays queued.
  EXPECT_EQ(mQueue->Enqueue(nsCString("nowhere"), file, message), NS_ERROR_NOT_AVAILABLE);
  std::vector<Record> records = StoredUploads();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].state, OV_EXTSTORAGE_UPLOAD_QUEUED);
  // A Start that fails leaves its request queued and outside the list.
  PeerStore::Clear("ExternalStorageUpload");
  Doubles::SetStartResult(NS_ERROR_FAILURE);
  EXPECT_EQ(mQueue->Enqueue(nsCString("s3"), file, message), NS_ERROR_FAILURE);
  records = StoredUploads();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].state, OV_EXTSTORAGE_UPLOAD_QUEUED);
  EXPECT_EQ(mQueue->ActiveCount(), 0u);
}

}  // namespace
