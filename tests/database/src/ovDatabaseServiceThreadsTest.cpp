// The database service under threads that write, read and take ids at the
// same time: every statement runs on the database thread, every write
// lands, no id is handed out twice.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DatabaseServiceFixture.h"

namespace {

using dbtest::DatabaseServiceTest;

TEST_F(DatabaseServiceTest, WritersReadersAndIdTakersShareTheDatabaseThread) {
  ASSERT_EQ(OpenService(), NS_OK);
  ASSERT_EQ(mService->SetIdBlockSize(3), NS_OK);
  constexpr int kWriters = 4, kPerWriter = 40;
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kPerWriter; ++i) {
        const std::string id = "ovelandi:1:" + std::to_string(w) + ":" + std::to_string(i);
        nsCOMPtr<dbtest::TestResource> file = new dbtest::TestResource(id, mGrammars->Type("File"));
        mCache->Set(file, "Hash", "h" + id);
        if (NS_FAILED(mImpl->Persist(file, PR_FALSE))) ++failures;
        if (NS_FAILED(mImpl->SetValue(file, nsCString("Size"), nsCString("7")))) ++failures;
      }
    });
  }
  std::atomic<int> reads{0};
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      while (!stop) {
        PRBool exists = PR_FALSE;
        if (NS_FAILED(mService->ResourceExists(nsCString("ovelandi:1:0:0"), &exists))) ++failures;
        ++reads;
      }
    });
  }
  std::mutex idsLock;
  std::vector<PRInt64> ids;
  std::vector<std::thread> takers;
  for (int t = 0; t < 3; ++t) {
    takers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        PRInt64 id = 0;
        if (NS_FAILED(mService->NextResourceId(&id))) ++failures;
        std::lock_guard<std::mutex> lock(idsLock);
        ids.push_back(id);
      }
    });
  }
  for (int w = 0; w < kWriters; ++w) threads[w].join();
  for (auto& taker : takers) taker.join();
  stop = true;
  for (size_t i = kWriters; i < threads.size(); ++i) threads[i].join();
  EXPECT_EQ(failures, 0);
  EXPECT_GT(reads, 0);
  EXPECT_EQ(std::set<PRInt64>(ids.begin(), ids.end()).size(), ids.size());
  EXPECT_EQ(Cli("SELECT count(*), sum(Size) FROM _File;"),
            std::to_string(kWriters * kPerWriter) + "|" + std::to_string(7 * kWriters * kPerWriter) + "\n");
  EXPECT_EQ(Cli("PRAGMA integrity_check;"), "ok\n");
}

// The last release of an object races lookups of its id: a lookup gets
// the object alive or nothing, never one whose count reached zero.
TEST_F(DatabaseServiceTest, ALookupNeverRevivesAnObjectBeingDestroyed) {
  ASSERT_EQ(OpenService(), NS_OK);
  std::atomic<bool> stop{false};
  std::atomic<int> seen{0};
  std::thread looker([&] {
    while (!stop) {
      nsCOMPtr<ovIResource> found;
      if (NS_SUCCEEDED(mService->LookupResource(nsCString("ovelandi:1:1:77"), getter_AddRefs(found)))) {
        nsCString id;
        found->GetId(id);
        if (id.EqualsLiteral("ovelandi:1:1:77")) ++seen;
      }
    }
  });
  for (int i = 0; i < 20000; ++i) {
    nsCOMPtr<dbtest::TestResource> resource = new dbtest::TestResource("ovelandi:1:1:77", mGrammars->Type("File"));
    resource->SetRegistry(mService);
    ASSERT_EQ(mService->RegisterResource(resource), NS_OK);
  }
  stop = true;
  looker.join();
  nsCOMPtr<ovIResource> found;
  EXPECT_EQ(mService->LookupResource(nsCString("ovelandi:1:1:77"), getter_AddRefs(found)), NS_ERROR_NOT_AVAILABLE);
}

// Requests come while the database thread stays awake after the last one,
// just as it gives up and goes to sleep, and while it sleeps: each runs
// once, on that thread, and its caller gets its own result.
TEST_F(DatabaseServiceTest, RequestsAroundTheThreadsWakefulMomentAllRunOnceOnIt) {
  ASSERT_EQ(OpenService(), NS_OK);
  PRThread* databaseThread = nullptr;
  ASSERT_EQ(mImpl->RunOnDatabaseThread([&databaseThread] {
    databaseThread = PR_GetCurrentThread();
    return NS_OK;
  }),
            NS_OK);
  // Pauses between requests below, around and past the time it stays
  // awake, so that posts land on every side of its going to sleep.
  const int kPausesUs[] = {0, 1, 50, 190, 200, 210, 400};
  constexpr int kThreads = 4, kPerThread = 300;
  std::atomic<int> ran{0}, wrongThread{0}, wrongResult{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const nsresult mine = (t * kPerThread + i) % 2 ? NS_OK : NS_ERROR_NOT_AVAILABLE;
        const nsresult rv = mImpl->RunOnDatabaseThread([&, mine] {
          if (PR_GetCurrentThread() != databaseThread) ++wrongThread;
          ++ran;
          return mine;
        });
        if (rv != mine) ++wrongResult;
        const int pause = kPausesUs[(t + i) % (sizeof kPausesUs / sizeof kPausesUs[0])];
        if (pause) std::this_thread::sleep_for(std::chrono::microseconds(pause));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(ran, kThreads * kPerThread);
  EXPECT_EQ(wrongThread, 0);
  EXPECT_EQ(wrongResult, 0);
}

}  // namespace
