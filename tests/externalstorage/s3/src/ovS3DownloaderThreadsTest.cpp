// The S3 downloader's state read from other threads while the UI thread
// takes an answer to its end, as the resource downloader reads it; and an
// observer detached from another thread while the last states are told.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "S3DownloaderFixture.h"

namespace {

using namespace s3test;

TEST_F(S3DownloaderTest, StateCountersAndObserverRaceTheAnswersEnd) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const StoredObject object = MakeObject(40000 + PRUint64(round), 4096, 200 + unsigned(round));
    nsCOMPtr<ovIResource> file = MakeShared(object);
    nsCOMPtr<StateRecorder> states = new StateRecorder();
    nsRefPtr<ovS3Downloader> downloader = MakeDownloader(object, file, states);
    nsCOMPtr<FakeHttpChannel> channel = new FakeHttpChannel();
    ASSERT_EQ(downloader->AdoptChannel(channel), NS_OK);
    std::atomic<bool> done{false};
    std::atomic<PRUint64> lastSeen{0};
    std::atomic<bool> backwards{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
      readers.emplace_back([&, i] {
        PRUint64 previous = 0;
        while (!done.load()) {
          nsresult state = 0;
          PRBool pending = PR_FALSE;
          PRUint64 bytes = 0;
          downloader->GetStatus(&state);
          downloader->IsPending(&pending);
          downloader->GetDownloadedBytes(&bytes);
          if (bytes < previous) backwards = true;
          previous = bytes;
          lastSeen = bytes;
          // The last reader lets go of the observer halfway, as a
          // downloader that gives the protocol up does.
          if (i == 2 && bytes > object.mPlain.size() / 2) downloader->SetObserver(nullptr, nullptr);
        }
      });
    }
    ASSERT_EQ(downloader->OnStartRequest(channel, nullptr), NS_OK);
    ASSERT_EQ(Feed(downloader, channel, object.mCipher, 0, object.mCipher.size(), 512), NS_OK);
    ASSERT_EQ(downloader->OnStopRequest(channel, nullptr, NS_OK), NS_OK);
    done = true;
    for (auto& reader : readers) reader.join();
    EXPECT_FALSE(backwards.load());
    EXPECT_EQ(mManager->Finished().back(), NS_OK);
    PRUint64 downloaded = 0;
    downloader->GetDownloadedBytes(&downloaded);
    EXPECT_EQ(downloaded, object.mPlain.size());
    EXPECT_LE(lastSeen.load(), object.mPlain.size());
    EXPECT_EQ(BytesIn(file, ovIDataValidity::STATE_VALIDATED), object.mPlain.size());
  }
}

}  // namespace
