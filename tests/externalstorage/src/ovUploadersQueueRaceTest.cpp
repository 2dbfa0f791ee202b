// The removal of a running upload racing its own end on another thread,
// round after round: whichever comes first, the queue neither deadlocks
// nor keeps the record, the slot or a second report.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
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

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using peertest::PeerStore;
using namespace uploadtest;

struct StoreRelease : ::testing::Environment {
  void TearDown() override {
    Doubles::Reset();
    PeerStore::Release();
  }
};
::testing::Environment* const sStoreRelease = ::testing::AddGlobalTestEnvironment(new StoreRelease);

// Waits for a racing call; a deadlock fails the test instead of hanging it.
void Await(std::future<void>& aCall, const char* aWhat) {
  if (aCall.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << aWhat << " did not return: deadlock";
    std::_Exit(1);
  }
  aCall.get();
}

TEST(UploadersQueueRace, RemoveUploaderRacingTheUploadsEnd) {
  PeerStore::Open();
  Doubles::Install();
  Doubles::Reset();
  PeerStore::Clear("ExternalStorageUpload");
  nsRefPtr<ovExternalStorageUploadersQueue> queue = new ovExternalStorageUploadersQueue();
  Doubles::SetQueue(queue);
  Doubles::Observer()->mRemove = false;
  nsCOMPtr<ovIResource> carol = PeerStore::StorePeer("carol@unregistered.users.test", "", "carol@example.test");
  constexpr int kRounds = 40;
  int endFirst = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    nsCOMPtr<ovIResource> file = StoreFile(("f" + std::to_string(round)).c_str(), 10 + round);
    nsCOMPtr<ovIResource> message = StoreMessage({file}, {carol});
    ASSERT_EQ(queue->Enqueue(nsCString("s3"), file, message), NS_OK);
    std::vector<nsRefPtr<ScriptedUploader>> made = Doubles::Made();
    ASSERT_EQ(made.size(), size_t(round + 1));
    nsRefPtr<ScriptedUploader> uploader = made.back();
    std::atomic<int> ready{0};
    auto go = [&ready] {
      ++ready;
      while (ready.load() < 2) {
      }
    };
    std::future<void> remove = std::async(std::launch::async, [&] {
      go();
      EXPECT_EQ(queue->RemoveUploader(uploader), NS_OK);
    });
    std::future<bool> end = std::async(std::launch::async, [&] {
      go();
      return uploader->Complete(NS_OK);
    });
    Await(remove, "RemoveUploader");
    if (end.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the upload's end did not return: deadlock";
      std::_Exit(1);
    }
    const bool endedFirst = end.get();
    endFirst += endedFirst;
    // Reported once: either its own end (told to the observer) or its stop.
    const size_t told = Doubles::Observer()->Outcomes().size();
    EXPECT_EQ(told, size_t(endFirst));
    // The removal may still stop one that ended after its state was read;
    // one whose stop was its end was stopped.
    if (!endedFirst) {
      EXPECT_EQ(uploader->Stops(), 1);
    }
    EXPECT_LE(uploader->Stops(), 1);
    const std::vector<Record> records = StoredUploads();
    EXPECT_FALSE(FindRecord(records, IdOf(file)));
    EXPECT_EQ(queue->ActiveCount(), 0u);
  }
  // Nothing was started again behind the removals.
  EXPECT_EQ(Doubles::Made().size(), size_t(kRounds));
  Doubles::Reset();
}

}  // namespace
