// The client's lock under threads (also run under ThreadSanitizer): a
// context's initialisation takes its tracker's lock while the tracker,
// holding that lock, asks the client for contexts; two threads asking for
// the same new torrent at once get one context.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "BTTestSupport.h"
#include "ClientTestSupport.h"
#include "ContextDouble.h"
#include "RuntimeTestSupport.h"
#include "bittorrent/src/ovBitTorrentClient.h"

namespace {

using bttest::HashOf;
using bttest::KeyOf;

class ClientThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mNetwork = new sessiontest::ContextDouble(mSocketThread.Queue());
    mServer = new bttest::RecordingServer();
    mNetwork->mProtocolServer = mServer.get();
    mClient = new ovBitTorrentClient();
    mClient->SetContextMaker(mContexts.Maker());
    ASSERT_EQ(mClient->Init(mNetwork), NS_OK);
  }
  void TearDown() override {
    // The server holds the client, the client the context, the context the
    // server.
    mServer->mListeners.clear();
    mNetwork->mProtocolServer = nullptr;
    mSocketThread.Stop();
  }

  ovtest::QueueThread mSocketThread;
  bttest::ContextFactory mContexts;
  nsRefPtr<sessiontest::ContextDouble> mNetwork;
  nsRefPtr<bttest::RecordingServer> mServer;
  nsRefPtr<ovBitTorrentClient> mClient;
};

// Waits for a worker; a deadlock would hold it forever, so the case fails
// (and the program stops) after a generous minute instead.
void Finish(std::future<void>& aWork, const char* aName) {
  if (aWork.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << aName << " did not finish: the client and the tracker wait for each other";
    fflush(nullptr);
    std::_Exit(1);
  }
  aWork.get();
}

TEST_F(ClientThreadsTest, ContextsMadeWhileATrackerAsksUnderItsOwnLock) {
  std::mutex trackerLock;
  std::atomic<int> registrations{0};
  // What a context's initialisation does: register with its tracker.
  mContexts.mDuringInit = [&] {
    std::lock_guard<std::mutex> lock(trackerLock);
    ++registrations;
  };
  constexpr int kTorrents = 200;
  std::atomic<bool> done{false};
  std::atomic<int> found{0};
  auto maker = std::async(std::launch::async, [&] {
    for (int i = 0; i < kTorrents; ++i) {
      nsCOMPtr<ovITorrentContext> context;
      nsCOMPtr<nsISupports> reference;
      ASSERT_EQ(mClient->GetTorrentContext(HashOf(PRUint8(i)), PR_TRUE, getter_AddRefs(context),
                                           getter_AddRefs(reference)),
                NS_OK);
    }
    done = true;
  });
  // The tracker's timer: asks for the contexts it serves, under its lock.
  auto tracker = std::async(std::launch::async, [&] {
    for (int round = 0; !done || round < 50; ++round) {
      std::lock_guard<std::mutex> lock(trackerLock);
      nsCOMPtr<ovITorrentContext> context;
      nsCOMPtr<nsISupports> reference;
      nsresult rv = mClient->GetTorrentContext(HashOf(PRUint8(round % kTorrents)), PR_FALSE,
                                               getter_AddRefs(context), getter_AddRefs(reference));
      ASSERT_TRUE(rv == NS_OK || rv == NS_ERROR_NOT_AVAILABLE) << rv;
      if (NS_SUCCEEDED(rv)) ++found;
    }
  });
  Finish(maker, "the thread making contexts");
  Finish(tracker, "the tracker");
  EXPECT_EQ(registrations.load(), kTorrents);
  EXPECT_EQ(mClient->ContextKeys().size(), size_t(kTorrents));
  EXPECT_GT(found.load(), 0);
}

TEST_F(ClientThreadsTest, TwoThreadsAskingForOneNewTorrentGetOneContext) {
  constexpr int kRounds = 100;
  std::barrier start(2);
  std::vector<nsCOMPtr<ovITorrentContext>> first(kRounds), second(kRounds);
  std::vector<nsCOMPtr<nsISupports>> firstRefs(kRounds), secondRefs(kRounds);
  auto ask = [&](std::vector<nsCOMPtr<ovITorrentContext>>& aContexts, std::vector<nsCOMPtr<nsISupports>>& aRefs) {
    for (int i = 0; i < kRounds; ++i) {
      start.arrive_and_wait();
      ASSERT_EQ(mClient->GetTorrentContext(HashOf(PRUint8(i)), PR_TRUE, getter_AddRefs(aContexts[i]),
                                           getter_AddRefs(aRefs[i])),
                NS_OK);
    }
  };
  auto a = std::async(std::launch::async, [&] { ask(first, firstRefs); });
  auto b = std::async(std::launch::async, [&] { ask(second, secondRefs); });
  Finish(a, "the first thread");
  Finish(b, "the second thread");
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_TRUE(first[i]);
    EXPECT_EQ(first[i], second[i]) << "round " << i;
    EXPECT_NE(firstRefs[i], nullptr);
    // A context made in vain was closed again; the one handed out was not.
    int made = mContexts.MadeFor(KeyOf(PRUint8(i)));
    EXPECT_EQ(mContexts.Closes(KeyOf(PRUint8(i))), made - 1) << "round " << i;
    EXPECT_EQ(static_cast<bttest::FakeContext*>(static_cast<ovTorrentContextControl*>(
                  static_cast<nsISupports*>(first[i].get())))->mCloses.load(),
              0);
  }
  EXPECT_EQ(mClient->ContextKeys().size(), size_t(kRounds));
}

// The dereference timer firing again and again on the socket thread while
// another thread takes and drops the last reference in a tight loop: a
// context is never closed while someone holds a reference to it.
TEST_F(ClientThreadsTest, TheDereferenceTimerNeverClosesAContextSomeoneHolds) {
  constexpr int kRounds = 30000;
  std::atomic<bool> done{false};
  std::atomic<int> violations{0};
  std::atomic<int> fired{0};
  auto holder = std::async(std::launch::async, [&] {
    for (int i = 0; i < kRounds; ++i) {
      nsCOMPtr<ovITorrentContext> context;
      nsCOMPtr<nsISupports> reference;
      ASSERT_EQ(mClient->GetTorrentContext(HashOf(7), PR_TRUE, getter_AddRefs(context), getter_AddRefs(reference)),
                NS_OK);
      auto* fake = static_cast<bttest::FakeContext*>(static_cast<ovTorrentContextControl*>(context.get()));
      if (fake->mCloses.load()) ++violations;
      std::this_thread::yield();
      if (fake->mCloses.load()) ++violations;
      reference = nullptr;  // the last reference goes
    }
    done = true;
  });
  // What the timer delivers, as often as the socket thread can take it.
  auto timer = std::async(std::launch::async, [&] {
    while (!done) {
      bttest::FakeContext* current = mContexts.Last(KeyOf(7));
      if (!current) {
        std::this_thread::yield();
        continue;
      }
      nsRefPtr<bttest::FakeContext> subject = current;
      mSocketThread.Run([&] { mClient->OnTimer("TorrentContextDereferenced", subject.get()); });
      ++fired;
    }
  });
  Finish(holder, "the holder");
  Finish(timer, "the timer");
  EXPECT_EQ(violations.load(), 0);
  EXPECT_GT(fired.load(), 0);
  // It did close contexts nobody held, and made new ones on demand.
  EXPECT_GT(mContexts.MadeFor(KeyOf(7)), 1);
}

}  // namespace
