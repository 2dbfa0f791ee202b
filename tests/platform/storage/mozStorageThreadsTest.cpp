#include <sqlite3.h>

#include <thread>
#include <vector>

#include "StorageTestSupport.h"

using namespace storagetest;

namespace {

// One connection, statements on several threads at once, each failing
// now and then: the rows all arrive and the error record stays whole.
TEST(StorageThreadsTest, ThreadsShareOneConnection) {
  iotest::TempDir dir;
  nsCOMPtr<mozIStorageConnection> connection = Open(dir / "threads.db");
  ASSERT_TRUE(connection);
  ASSERT_EQ(connection->ExecuteSimpleSQL(nsCString("CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT);")), NS_OK);
  constexpr int kThreads = 4, kRows = 300;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      nsCOMPtr<mozIStorageStatement> insert;
      if (NS_FAILED(connection->CreateStatement(nsCString("INSERT INTO t VALUES (?, ?);"), getter_AddRefs(insert)))) {
        ++failures;
        return;
      }
      for (int i = 0; i < kRows; ++i) {
        insert->BindInt64Parameter(0, t * kRows + i);
        insert->BindUTF8StringParameter(1, nsCString(std::to_string(i)));
        if (NS_FAILED(insert->Execute())) ++failures;
        // A duplicate key: fails and records the error.
        if (insert->Execute() != NS_ERROR_STORAGE_CONSTRAINT) ++failures;
        nsCString text;
        connection->GetLastErrorString(text);
        if (text.IsEmpty()) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Sqlite3(dir / "threads.db", "SELECT count(*), sum(k) FROM t;"),
            std::to_string(kThreads * kRows) + "|" + std::to_string((kThreads * kRows - 1) * kThreads * kRows / 2) +
                "\n");
}

}  // namespace
