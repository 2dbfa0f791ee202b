// The database service under threads that write, read and take ids at the
// same time: every statement runs on the database thread, every write
// lands, no id is handed out twice.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CoreValueTestSupport.h"
#include "DatabaseServiceFixture.h"
#include "DatabaseTestSupport.h"
#include "database/src/ovDatabaseService.h"
#include "nsISimpleEnumerator.h"
#include "ovIResourceDesc.h"
#include "ovIResourceQuery.h"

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

// Rows of selects with different columns become objects on several
// threads at once, each select taking and keeping the type's known
// columns: every value lands in the object or in its metadata as its
// name says, whichever list another thread kept last.
TEST_F(DatabaseServiceTest, RowsOfDifferentSelectsSortTheirValuesRightOnEveryThread) {
  nsRefPtr<dbtest::TestFactory> factory;
  ASSERT_EQ(OpenServiceWithTestFactory(factory), NS_OK);
  using Values = std::vector<std::pair<std::string, std::string>>;
  struct Select {
    Values columns;  // in the select's order
    std::map<std::string, std::string> own, described;
  };
  const std::vector<Select> selects = {
      {{{"Name", "n"}, {"Hash", "h"}, {"ReceiveStatus", "1"}}, {{"Name", "n"}, {"Hash", "h"}}, {{"ReceiveStatus", "1"}}},
      {{{"ReceiveStatus", "2"}, {"Name", "m"}}, {{"Name", "m"}}, {{"ReceiveStatus", "2"}}},
      {{{"Hash", "g"}, {"Size", "9"}, {"ReceiveStatus", "3"}, {"Name", "k"}},
       {{"Hash", "g"}, {"Size", "9"}, {"Name", "k"}},
       {{"ReceiveStatus", "3"}}},
      {{{"Size", "4"}}, {{"Size", "4"}}, {}},
  };
  nsISchemaComplexType* type = mGrammars->Type("File");
  constexpr int kThreads = 4, kPerThread = 300;
  std::atomic<int> failures{0}, wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const Select& select = selects[(t + i) % selects.size()];
        const std::string id = "ovelandi:1:" + std::to_string(t) + ":" + std::to_string(i);
        std::vector<ovDatabaseRow> rows(1);
        rows[0].type.AssignLiteral("File");
        rows[0].id.Assign(id.c_str());
        for (auto& [name, value] : select.columns) rows[0].values.emplace_back(nsCString(name.c_str()), nsCString(value.c_str()));
        std::vector<nsCOMPtr<ovIResource>> objects;
        if (NS_FAILED(mImpl->ResourcesFromRows(type, rows, objects)) || objects.size() != 1) {
          ++failures;
          continue;
        }
        auto own = select.own;
        own["Id"] = id;
        nsCOMPtr<ovIResource> metadata;
        objects[0]->GetMetadata(getter_AddRefs(metadata));
        if (!metadata || mCache->Values(objects[0]) != own || mCache->Values(metadata) != select.described) ++wrong;
        // This factory's metadata never unregisters: its values go here, or
        // a later object at its address would seem to have them.
        if (metadata) mCache->ForgetResource(metadata);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(factory->made.load(), kThreads * kPerThread);
  factory = nullptr;
}

// Several threads run many-row queries at once, their rows handed over
// while they turn earlier ones into objects (some rows of a base type
// query ask the database thread for their own select meanwhile), while
// others store resources and let them go: every query gets all its rows
// in the select's order, and an object a thread still holds is the one
// its next query gets for that id.
TEST_F(DatabaseServiceTest, ManyRowQueriesOnSeveralThreadsGetEveryRowInOrderBesideWriters) {
  nsRefPtr<dbtest::TestFactory> factory;
  ASSERT_EQ(OpenServiceWithTestFactory(factory), NS_OK);
  nsCOMPtr<ovIResourceDescManager> manager = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID);
  ASSERT_TRUE(manager);
  constexpr int kReaders = 3, kRows = 120, kQueries = 24, kWriters = 2;
  // Each reader's own Files, so that only its own holding decides which
  // objects are alive for its ids.
  std::string seed = "BEGIN;";
  for (int t = 0; t < kReaders; ++t) {
    for (int i = 0; i < kRows; ++i) {
      const std::string id = "r" + std::to_string(t) + "-" + std::to_string(1000 + i);
      seed += "INSERT INTO _Resource (Id, ResourceType, Name) VALUES ('" + id + "','File','set" + std::to_string(t) +
              "');INSERT INTO _File (Id, Hash, Size) VALUES ('" + id + "',CAST('h" + id + "' AS BLOB)," +
              std::to_string(i) + ");INSERT INTO _Resource_Metadata (Id, ParentId, ResourceType) VALUES ('" + id +
              "#metadata','" + id + "','File_Metadata');INSERT INTO _File_Metadata (Id, ReceiveStatus) VALUES ('" +
              id + "#metadata',2048);";
    }
  }
  seed += "COMMIT;";
  const std::string path = mProfile->Path() + "/seed.sql";
  corevalues::WriteFile(path, seed);
  ASSERT_EQ(Cli(".read " + path), "");
  auto query = [&](int aReader, const char* aType) {
    nsCOMPtr<ovIResourceQuery> q = xmltest::Create<ovIResourceQuery>(OV_RESOURCEQUERY_CONTRACTID);
    EXPECT_EQ(q->SetItemDesc(restest::Desc(manager, aType)), NS_OK);
    nsCOMPtr<ovIQueryClause> root;
    EXPECT_EQ(q->GetRootClause(getter_AddRefs(root)), NS_OK);
    const std::string name = "set" + std::to_string(aReader);
    EXPECT_EQ(root->AddCondition(nsCString("Name"), OV_QUERY_EQUAL, nsCString(name.c_str())), NS_OK);
    return q;
  };
  const char* const kTypes[] = {"File", "Resource"};
  // The order each select itself gives.
  std::vector<std::vector<std::vector<std::string>>> expected(kReaders, std::vector<std::vector<std::string>>(2));
  for (int t = 0; t < kReaders; ++t) {
    for (int k = 0; k < 2; ++k) {
      std::vector<ovDatabaseRow> rows;
      ASSERT_EQ(mImpl->QueryRows(query(t, kTypes[k]), nullptr, rows), NS_OK);
      ASSERT_EQ(rows.size(), size_t(kRows));
      for (const ovDatabaseRow& row : rows) expected[t][k].push_back(row.id.get());
    }
  }
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0}, wrongRows{0}, notTheHeldObject{0}, writes{0};
  std::vector<std::thread> readers, writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; !stop; ++i) {
        const std::string id = "w" + std::to_string(w) + "-" + std::to_string(i);
        nsCOMPtr<dbtest::TestResource> file = new dbtest::TestResource(id, mGrammars->Type("File"));
        file->SetRegistry(mService);
        if (NS_FAILED(mService->RegisterResource(file))) ++failures;
        mCache->Set(file, "Hash", "h" + id);
        if (NS_FAILED(mImpl->Persist(file, PR_FALSE))) ++failures;
        if (NS_FAILED(mImpl->SetValue(file, nsCString("Size"), nsCString("7")))) ++failures;
        mCache->ForgetResource(file);
        ++writes;
      }
    });
  }
  for (int t = 0; t < kReaders; ++t) {
    readers.emplace_back([&, t] {
      std::map<std::string, nsCOMPtr<ovIResource>> held;
      for (int i = 0; i < kQueries; ++i) {
        const int k = i % 2;
        // Every third query starts with nothing held: its objects are new.
        if (i % 3 == 0) held.clear();
        nsCOMPtr<nsISimpleEnumerator> results;
        if (NS_FAILED(mService->ExecuteQuery(query(t, kTypes[k]), getter_AddRefs(results)))) {
          ++failures;
          continue;
        }
        std::vector<std::string> got;
        std::map<std::string, nsCOMPtr<ovIResource>> now;
        PRBool more = PR_FALSE;
        while (NS_SUCCEEDED(results->HasMoreElements(&more)) && more) {
          nsCOMPtr<nsISupports> next;
          results->GetNext(getter_AddRefs(next));
          nsCOMPtr<ovIResource> resource = do_QueryInterface(next);
          if (!resource) {
            got.push_back("?");
            continue;
          }
          nsCString id;
          resource->GetId(id);
          got.push_back(id.get());
          auto kept = held.find(id.get());
          if (kept != held.end() && kept->second != resource) ++notTheHeldObject;
          now[id.get()] = resource;
        }
        if (got != expected[t][k]) ++wrongRows;
        held = std::move(now);
      }
    });
  }
  for (auto& reader : readers) reader.join();
  stop = true;
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(wrongRows, 0);
  EXPECT_EQ(notTheHeldObject, 0);
  EXPECT_GT(writes, 0);
  EXPECT_EQ(Cli("SELECT count(*) FROM _File WHERE Id LIKE 'w%';"), std::to_string(writes.load()) + "\n");
  factory = nullptr;
}

}  // namespace
