// The database service under threads that write, read and take ids at the
// same time: every statement runs on the database thread, every write
// lands, no id is handed out twice.
#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
