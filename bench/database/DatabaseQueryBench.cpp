// Queries over 100,000 stored Files through the database service -
// translation, database thread, rows turned into objects of the resource
// factory with their values in the data source, on the calling thread -
// beside the hand-written SQL for the same result stepped with
// SQLite's C API on the same file, and the text our translator makes
// stepped the same way; and the translation alone per query shape beside
// copying the text it produces.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DatabaseBenchSupport.h"
#include "DatabaseTestSupport.h"
#include "ResourceTestSupport.h"
#include "XmlTestSupport.h"
#include "core/src/ovCoreValueConstructors.h"
#include "core/src/ovSchedulingConstructors.h"
#include "database/src/ovDatabaseConstructors.h"
#include "database/src/ovDatabaseGlobals.h"
#include "database/src/ovDatabaseService.h"
#include "database/src/ovSqlGenerator.h"
#include "module/ovModuleFactory.h"
#include "nsHostDirectoryProvider.h"
#include "nsIEventQueueService.h"
#include "nsILocalFile.h"
#include "nsIObserver.h"
#include "nsISimpleEnumerator.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "ovIBasicTypeConverterService.h"
#include "ovIDatabaseDataSource.h"
#include "ovIResourceFactory.h"
#include "ovIResourceDesc.h"
#include "ovIResourceItemQuery.h"
#include "ovIResourceQuery.h"
#include "resource/src/ovResourceFactory.h"
#include "resource/src/ovResourceItemQuery.h"
#include "resource/src/ovResourceServices.h"

namespace {

// The C API rows read every column of every row as text, as the service does.
size_t StepEveryRow(sqlite3_stmt* aStatement) {
  size_t rows = 0;
  while (sqlite3_step(aStatement) == SQLITE_ROW) {
    const int columns = sqlite3_column_count(aStatement);
    // Reading a number as text makes SQLite convert it, and that cost belongs in the comparison.
    // DoNotOptimize keeps the otherwise unused result from being dropped.
    for (int col = 0; col < columns; ++col) benchmark::DoNotOptimize(sqlite3_column_text(aStatement, col));
    ++rows;
  }
  // Reset makes the statement ready to bind and step again. The loop above ends on an error as
  // well as on the last row, so a failure shows in the row count.
  sqlite3_reset(aStatement);
  return rows;
}

constexpr int kFiles = 100000;
constexpr int kPerFolder = 100;  // files that share a ParentId
// The first 10,000 files, f0 to f9999, are the members of the one list.
constexpr int kListItems = 10000;

struct World {
  std::string profile, dbFile;
  std::unique_ptr<dbtest::Grammars> grammars;
  nsCOMPtr<ovIDatabaseService> service;
  nsCOMPtr<ovIResourceDescManager> manager;
  nsCOMPtr<ovIDatabaseDataSource> source;
  nsCOMPtr<ovIResourceFactory> factory;
  // A second connection to the file the service uses. It writes the rows during set-up, then
  // serves the C API benchmarks, and stays open between them.
  sqlite3* db = nullptr;
};

void Exec(sqlite3* aDb, const char* aSql) { sqlite3_exec(aDb, aSql, nullptr, nullptr, nullptr); }

// Set up once, on the first benchmark that asks, and shared by the rest. The service must have
// heard of the profile before the rows go in, because the inserts need the tables that
// resources.db then holds.
World& TheWorld() {
  static World world;
  static std::once_flag once;
  std::call_once(once, [] {
    dbbench::StartPlatform();
    // CaseQuery creates an item query by contract for the list case, so its row has to be
    // registered before the benchmarks run.
    static const xmltest::ModuleRow kQueryRows[] = {{107, ovModuleConstruct<ovResourceItemQuery, true>}};
    xmltest::RegisterModuleRows(kQueryRows);
    world.grammars = std::make_unique<dbtest::Grammars>();
    world.profile = dbbench::NewProfile("ov-database-query-bench", *world.grammars);
    world.service = do_CreateInstance(OV_DATABASESERVICE_CONTRACTID);
    // The data source and the factory callers have.
    dbbench::ResourceStack stack = dbbench::MakeResourceStack(world.service);
    world.source = stack.source;
    world.manager = stack.manager;
    world.factory = stack.factory;
    nsCOMPtr<nsIObserver> observer = do_QueryInterface(world.service);
    observer->Observe(nullptr, "profile-do-change", nullptr);
    // The rows, written once beside the service.
    world.dbFile = world.profile + "/ovelandi/resources.db";
    sqlite3_open(world.dbFile.c_str(), &world.db);
    // All 410,002 rows go into one transaction. Without it SQLite would commit each insert on its
    // own, and set-up would take far longer.
    Exec(world.db, "BEGIN IMMEDIATE;");
    sqlite3_stmt *resource, *file, *meta, *fileMeta, *item;
    sqlite3_prepare_v2(world.db, "INSERT INTO _Resource (Id, ResourceType, Name, ParentId) VALUES (?,?,?,?);", -1,
                       &resource, nullptr);
    sqlite3_prepare_v2(world.db, "INSERT INTO _File (Id, Hash, Size) VALUES (?,?,?);", -1, &file, nullptr);
    sqlite3_prepare_v2(world.db, "INSERT INTO _Resource_Metadata (Id, ParentId, ResourceType) VALUES (?,?,?);", -1,
                       &meta, nullptr);
    sqlite3_prepare_v2(world.db, "INSERT INTO _File_Metadata (Id, ReceiveStatus) VALUES (?,2048);", -1, &fileMeta,
                       nullptr);
    sqlite3_prepare_v2(world.db, "INSERT INTO _List_Item (ResourceId, Value) VALUES ('list',?);", -1, &item, nullptr);
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once. Many callers pass a temporary string
    // that is gone before run steps the statement.
    auto text = [](sqlite3_stmt* s, int i, const std::string& v) {
      sqlite3_bind_text(s, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
    };
    // Reset keeps the old bindings, so the loop below binds each parameter anew for each row.
    auto run = [](sqlite3_stmt* s) {
      sqlite3_step(s);
      sqlite3_reset(s);
    };
    for (int i = 0; i < kFiles; ++i) {
      const std::string id = "f" + std::to_string(i);
      text(resource, 1, id);
      text(resource, 2, "File");
      text(resource, 3, "name " + std::to_string(i));
      // Integer division groups the files: f0 to f99 get folder0, f100 gets folder1, and f99999
      // ends in folder999.
      text(resource, 4, "folder" + std::to_string(i / kPerFolder));
      run(resource);
      text(file, 1, id);
      const std::string hash = "hash" + std::to_string(i);
      // Stored as a blob, so a search must bind a blob too: in SQLite a text value does not equal
      // a blob with the same bytes, and the query would find nothing.
      sqlite3_bind_blob(file, 2, hash.data(), int(hash.size()), SQLITE_TRANSIENT);
      // The size is the file's number, so no two are equal and the order by Size is fixed: the
      // page at offset 500 starts with f500.
      sqlite3_bind_int64(file, 3, i);
      run(file);
      // The file's metadata hangs on two links that the hand-written joins follow: ParentId names
      // the file, and both metadata rows share the id that ends in #metadata. An inner join would
      // drop a file lacking either row.
      text(meta, 1, id + "#metadata");
      text(meta, 2, id);
      text(meta, 3, "File_Metadata");
      run(meta);
      text(fileMeta, 1, id + "#metadata");
      run(fileMeta);
      if (i < kListItems) {
        text(item, 1, id);
        run(item);
      }
    }
    Exec(world.db, "INSERT INTO _Resource (Id, ResourceType) VALUES ('list','List');"
                   "INSERT INTO _List (Id) VALUES ('list');");
    Exec(world.db, "COMMIT;");
    for (sqlite3_stmt* s : {resource, file, meta, fileMeta, item}) sqlite3_finalize(s);
  });
  return world;
}

// A null property leaves the root clause untouched, so the query asks for every File. Otherwise it
// gets one equality condition.
nsCOMPtr<ovIResourceQuery> FileQuery(World& aWorld, const char* aProperty, const std::string& aValue) {
  nsCOMPtr<ovIResourceQuery> query = do_CreateInstance(OV_RESOURCEQUERY_CONTRACTID);
  nsCOMPtr<ovIResourceDesc> desc;
  aWorld.manager->GetDescription(nsCString("File"), getter_AddRefs(desc));
  query->SetItemDesc(desc);
  if (aProperty) {
    nsCOMPtr<ovIQueryClause> root;
    query->GetRootClause(getter_AddRefs(root));
    root->AddCondition(nsCString(aProperty), OV_QUERY_EQUAL, nsCString(aValue.c_str()));
  }
  return query;
}

// The hand-written SQL of each case and the service's query for it.
struct Case {
  const char* handWritten;
  const char* property;
  // An empty function marks a case with no condition value. The code tests this first, then a
  // nonzero limit, and takes what is left as the list case.
  std::function<std::string(int)> value;
  PRUint32 offset, limit;
};
// Four tables joined to one row of 19 columns per file. The text ends in a space because each
// case's WHERE, JOIN or ORDER BY is appended directly.
const char* const kFileRow =
    "SELECT r.ResourceType, r.Id, r.OwnerId, r.Created, r.Modified, r.Name, r.ParentId, r.Version, "
    "r.Description, r.Creator, f.Hash, f.Size, f.MimeType, f.OriginalExtension, f.OriginMimeType, f.OriginURI, "
    "m.New, fm.ReceiveStatus, fm.IsPublished FROM _File f JOIN _Resource r ON r.Id=f.Id JOIN _Resource_Metadata m "
    "ON m.ParentId=f.Id JOIN _File_Metadata fm ON fm.Id=m.Id ";
// The benchmark argument is an index into this table and into kCaseNames, so both must keep one
// order. Index 0 must stay the Hash case, since the C API benchmarks bind a blob for it, and the
// count benchmarks need a value function at 0 and 1. The modulo keeps each search a hit: iteration
// 100,000 asks for hash0 again, and iteration 1,000 for folder0. One run yields 1, 100, 10,000 or
// 50 rows.
const Case kCases[] = {
    {"WHERE f.Hash=?;", "Hash", [](int i) { return "hash" + std::to_string(i % kFiles); }, 0, 0},
    {"WHERE r.ParentId=?;", "ParentId", [](int i) { return "folder" + std::to_string(i % (kFiles / kPerFolder)); }, 0,
     0},
    {"JOIN _List_Item li ON li.Value=f.Id WHERE li.ResourceId=?;", nullptr, nullptr, 0, 0},
    {"ORDER BY f.Size LIMIT ?,?;", nullptr, nullptr, 500, 50},
};
const char* const kCaseNames[] = {"by Hash", "by ParentId", "10,000-item list", "a page"};

nsCOMPtr<ovIResourceQuery> CaseQuery(World& aWorld, const Case& aCase, int aIteration) {
  if (aCase.value) return FileQuery(aWorld, aCase.property, aCase.value(aIteration));
  if (!aCase.limit) {
    // The Files that the list holds.
    nsCOMPtr<ovIResourceItemQuery> items = do_CreateInstance(OV_RESOURCEITEMQUERY_CONTRACTID);
    nsCOMPtr<ovIResourceDesc> desc;
    aWorld.manager->GetDescription(nsCString("File"), getter_AddRefs(desc));
    items->SetItemDesc(desc);
    // The double is made with the same "list" that set-up wrote as ResourceId into the _List_Item
    // rows.
    nsCOMPtr<ovIResource> list = new restest::FakeResource("list", nullptr);
    items->SetList(list);
    nsCOMPtr<ovIResourceQuery> query = items.get();
    return query;
  }
  nsCOMPtr<ovIResourceQuery> query = FileQuery(aWorld, nullptr, "");
  if (aCase.limit) {
    query->AddOrdering(nsCString("Size"), 1);
    query->SetOffset(aCase.offset);
    query->SetLimit(aCase.limit);
  }
  return query;
}

void BM_ExecuteQueryThroughTheService(benchmark::State& state) {
  World& world = TheWorld();
  const Case& c = kCases[state.range(0)];
  state.SetLabel(kCaseNames[state.range(0)]);
  int i = 0;
  size_t rows = 0;
  for (auto _ : state) {
    // The query is built inside the timed loop, as a caller would build it, and with the next
    // value each time, so a run does not simply repeat the one before.
    nsCOMPtr<ovIResourceQuery> query = CaseQuery(world, c, i++);
    nsCOMPtr<nsISimpleEnumerator> results;
    if (NS_FAILED(world.service->ExecuteQuery(query, getter_AddRefs(results)))) state.SkipWithError("failed");
    PRBool more = PR_FALSE;
    // The walk to the end is timed as well. HasMoreElements must succeed and say yes before each
    // GetNext, and a failed query that left results null skips the loop.
    while (results && NS_SUCCEEDED(results->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      results->GetNext(getter_AddRefs(next));
      ++rows;
    }
  }
  // Averaged over the iterations, this gives rows per query, which should match the hand-written
  // and translated benchmarks of the same case.
  state.counters["rows"] = benchmark::Counter(double(rows), benchmark::Counter::kAvgIterations);
}
// DenseRange includes both ends, so all four cases run. Real time is used because part of the work
// is done on the database thread.
BENCHMARK(BM_ExecuteQueryThroughTheService)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CountQueryThroughTheService(benchmark::State& state) {
  World& world = TheWorld();
  const Case& c = kCases[state.range(0)];
  state.SetLabel(kCaseNames[state.range(0)]);
  int i = 0;
  for (auto _ : state) {
    nsCOMPtr<ovIResourceQuery> query = CaseQuery(world, c, i++);
    PRInt64 count = 0;
    if (NS_FAILED(world.service->CountQuery(query, &count))) state.SkipWithError("failed");
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(BM_CountQueryThroughTheService)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same rows, stepped and read as text column by column.
void BM_HandWrittenSqlThroughTheCApi(benchmark::State& state) {
  World& world = TheWorld();
  const Case& c = kCases[state.range(0)];
  state.SetLabel(kCaseNames[state.range(0)]);
  const std::string sql = std::string(kFileRow) + c.handWritten;
  sqlite3_stmt* statement = nullptr;
  // Prepared once, outside the loop, so the timing covers binding, stepping and reading but not
  // the parsing of the SQL.
  if (sqlite3_prepare_v2(world.db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    state.SkipWithError(sqlite3_errmsg(world.db));
    return;
  }
  int i = 0;
  size_t rows = 0;
  for (auto _ : state) {
    if (c.value) {
      // This string dies at the end of its block, before StepEveryRow runs, so SQLite has to take
      // a copy. The literal in the list case lives as long as the program and can be bound as
      // static.
      const std::string v = c.value(i++);
      if (state.range(0) == 0)
        sqlite3_bind_blob(statement, 1, v.data(), int(v.size()), SQLITE_TRANSIENT);
      else
        sqlite3_bind_text(statement, 1, v.data(), int(v.size()), SQLITE_TRANSIENT);
    } else if (c.limit) {
      // In SQLite's LIMIT with a comma the offset comes first: 500 is skipped, then 50 rows are
      // returned.
      sqlite3_bind_int64(statement, 1, c.offset);
      sqlite3_bind_int64(statement, 2, c.limit);
    } else {
      sqlite3_bind_text(statement, 1, "list", 4, SQLITE_STATIC);
    }
    rows += StepEveryRow(statement);
  }
  sqlite3_finalize(statement);
  state.counters["rows"] = benchmark::Counter(double(rows), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_HandWrittenSqlThroughTheCApi)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_HandWrittenCountThroughTheCApi(benchmark::State& state) {
  World& world = TheWorld();
  const Case& c = kCases[state.range(0)];
  state.SetLabel(kCaseNames[state.range(0)]);
  // Hash is a column of _File, so one table is enough. ParentId is in _Resource, which makes the
  // join necessary.
  const char* sql = state.range(0) == 0 ? "SELECT COUNT(*) FROM _File WHERE Hash=?;"
                                        : "SELECT COUNT(*) FROM _File f JOIN _Resource r ON r.Id=f.Id WHERE "
                                          "r.ParentId=?;";
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(world.db, sql, -1, &statement, nullptr);
  int i = 0;
  for (auto _ : state) {
    const std::string v = c.value(i++);
    if (state.range(0) == 0)
      sqlite3_bind_blob(statement, 1, v.data(), int(v.size()), SQLITE_TRANSIENT);
    else
      sqlite3_bind_text(statement, 1, v.data(), int(v.size()), SQLITE_TRANSIENT);
    // COUNT(*) gives exactly one row, so a single step is enough. The value must be read before
    // the reset, which ends the row.
    sqlite3_step(statement);
    benchmark::DoNotOptimize(sqlite3_column_int64(statement, 0));
    sqlite3_reset(statement);
  }
  sqlite3_finalize(statement);
}
BENCHMARK(BM_HandWrittenCountThroughTheCApi)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The text our translator makes for a case, stepped the way the
// hand-written SQL is: it shows what the text itself costs beside the
// hand-written one. The parameters are the translator's (kinds included);
// per run only the condition's value changes, as a new query's would.
struct TranslatedCase {
  std::string sql;
  ovSqlParameters params;
  // Stays -1 for the list and the page, which have no value to change; BindTranslated then binds
  // the translator's own values throughout.
  int valueAt = -1;  // the parameter holding the case's value
  // Empty on success. PrepareTranslated turns any other text into a skipped benchmark.
  std::string error;
};

// Finds the value's parameter by translating the case twice, for iterations 0 and 1, and comparing
// the results. For the Hash case the parameter that holds hash0 in the first and hash1 in the
// second is the one to rebind.
TranslatedCase Translate(World& aWorld, const Case& aCase, bool aCount) {
  TranslatedCase result;
  auto translate = [&](int aIteration, nsCString& aSql, ovSqlParameters& aParams) {
    nsCOMPtr<ovIResourceQuery> query = CaseQuery(aWorld, aCase, aIteration);
    return aCount ? gSqlGenerator->SelectCount(query, aSql, aParams) : gSqlGenerator->SelectQuery(query, aSql, aParams);
  };
  nsCString first, second;
  ovSqlParameters firstParams, secondParams;
  if (NS_FAILED(translate(0, first, firstParams)) || NS_FAILED(translate(1, second, secondParams))) {
    result.error = "translation failed";
    return result;
  }
  result.sql.assign(first.get(), first.Length());
  result.sql += ';';
  result.params = firstParams;
  if (!aCase.value) return result;
  // The one parameter that differs between two values of the condition.
  if (first != second || firstParams.size() != secondParams.size()) {
    result.error = "the text changes with the value";
    return result;
  }
  for (size_t i = 0; i < firstParams.size(); ++i) {
    if (firstParams[i].value.Equals(secondParams[i].value)) continue;
    // The parameter must hold exactly the case's value both times, and only one may differ. If a
    // second one changed, or the translator had altered the value, putting the raw value in would
    // run a different query.
    if (result.valueAt >= 0 || !firstParams[i].value.Equals(aCase.value(0).c_str()) ||
        !secondParams[i].value.Equals(aCase.value(1).c_str())) {
      result.error = "no single parameter carries the value";
      return result;
    }
    result.valueAt = int(i);
  }
  if (result.valueAt < 0) result.error = "no parameter carries the value";
  return result;
}

// Binds all parameters again on each run. SQLite counts them from 1, hence the index plus one.
// Where the value is replaced, the kind is still the translator's, so a hash that was translated
// as a blob stays one.
void BindTranslated(sqlite3_stmt* aStatement, const TranslatedCase& aCase, const std::string* aValue) {
  for (size_t i = 0; i < aCase.params.size(); ++i) {
    const ovSqlParameter& p = aCase.params[i];
    const char* bytes = p.value.get();
    size_t length = p.value.Length();
    if (int(i) == aCase.valueAt && aValue) {
      bytes = aValue->data();
      length = aValue->size();
    }
    if (p.kind == ovSqlParameter::BLOB)
      sqlite3_bind_blob(aStatement, int(i) + 1, bytes, int(length), SQLITE_TRANSIENT);
    else
      sqlite3_bind_text(aStatement, int(i) + 1, bytes, int(length), SQLITE_TRANSIENT);
  }
}

// Returns null once it has marked the benchmark as skipped; otherwise the caller owns the
// statement and must finalize it.
sqlite3_stmt* PrepareTranslated(benchmark::State& aState, World& aWorld, const TranslatedCase& aCase) {
  if (!aCase.error.empty()) {
    aState.SkipWithError(aCase.error.c_str());
    return nullptr;
  }
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(aWorld.db, aCase.sql.c_str(), int(aCase.sql.size()), &statement, nullptr) != SQLITE_OK ||
      sqlite3_bind_parameter_count(statement) != int(aCase.params.size())) {
    aState.SkipWithError(sqlite3_errmsg(aWorld.db));
    // Also reached when the prepare failed; finalizing a null statement does nothing.
    sqlite3_finalize(statement);
    return nullptr;
  }
  return statement;
}

void BM_TranslatedSqlThroughTheCApi(benchmark::State& state) {
  World& world = TheWorld();
  const Case& c = kCases[state.range(0)];
  state.SetLabel(kCaseNames[state.range(0)]);
  // Translated before the loop, so only the cost of running the text is measured.
  const TranslatedCase translated = Translate(world, c, false);
  sqlite3_stmt* statement = PrepareTranslated(state, world, translated);
  if (!statement) return;
  int i = 0;
  size_t rows = 0;
  for (auto _ : state) {
    const std::string v = c.value ? c.value(i++) : std::string();
    BindTranslated(statement, translated, c.value ? &v : nullptr);
    rows += StepEveryRow(statement);
  }
  sqlite3_finalize(statement);
  state.counters["rows"] = benchmark::Counter(double(rows), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TranslatedSqlThroughTheCApi)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TranslatedCountThroughTheCApi(benchmark::State& state) {
  World& world = TheWorld();
  const Case& c = kCases[state.range(0)];
  state.SetLabel(kCaseNames[state.range(0)]);
  const TranslatedCase translated = Translate(world, c, true);
  sqlite3_stmt* statement = PrepareTranslated(state, world, translated);
  if (!statement) return;
  int i = 0;
  for (auto _ : state) {
    // Called without a test for an empty function, which holds because this benchmark is
    // registered for cases 0 and 1 only.
    const std::string v = c.value(i++);
    BindTranslated(statement, translated, &v);
    sqlite3_step(statement);
    benchmark::DoNotOptimize(sqlite3_column_int64(statement, 0));
    sqlite3_reset(statement);
  }
  sqlite3_finalize(statement);
}
BENCHMARK(BM_TranslatedCountThroughTheCApi)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The hop alone: an empty request to the database thread and back, beside
// the same hand-off to a thread of our own that waits on a condition.
void BM_RoundTripToTheDatabaseThread(benchmark::State& state) {
  World& world = TheWorld();
  auto* service = static_cast<ovDatabaseService*>(world.service.get());
  int runs = 0;
  for (auto _ : state) {
    if (NS_FAILED(service->RunOnDatabaseThread([&runs]() {
          ++runs;
          return NS_OK;
        })))
      state.SkipWithError("failed");
  }
  // Confirms that each request really ran. The plain counter relies on RunOnDatabaseThread coming
  // back only after the function has finished.
  if (runs != int(state.iterations())) state.SkipWithError("a request did not run");
}
BENCHMARK(BM_RoundTripToTheDatabaseThread)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RoundTripThroughACondition(benchmark::State& state) {
  std::mutex lock;
  std::condition_variable posted, done;
  std::function<void()> work;
  // The lock guards work, finished and stop. A non-empty work means a request is waiting, and
  // finished tells the poster that it has run.
  bool finished = false, stop = false;
  std::thread worker([&] {
    std::unique_lock<std::mutex> held(lock);
    for (;;) {
      // The condition is tested under the lock before sleeping, so a request posted before the
      // worker got here is not missed, and a wake-up without cause goes back to waiting.
      posted.wait(held, [&] { return stop || work; });
      if (stop) return;
      std::function<void()> next = std::move(work);
      // A moved-from std::function may still hold something. Without this the wait above could see
      // the old request and run it again.
      work = nullptr;
      // The request runs without the lock, which is taken again before finished is set so that the
      // poster cannot miss the change.
      held.unlock();
      next();
      held.lock();
      finished = true;
      done.notify_one();
    }
  });
  int runs = 0;
  for (auto _ : state) {
    std::unique_lock<std::mutex> held(lock);
    // Cleared under the same lock that posts the work; otherwise the second iteration would find
    // the first one's true and return without waiting.
    finished = false;
    work = [&runs] { ++runs; };
    posted.notify_one();
    done.wait(held, [&] { return finished; });
  }
  {
    // The block ends the lock before the join. The worker needs it to leave its wait, so holding
    // it on would hang both threads.
    std::lock_guard<std::mutex> held(lock);
    stop = true;
  }
  posted.notify_one();
  worker.join();
  // Read after the join, so the worker's last increment is visible here without a lock.
  if (runs != int(state.iterations())) state.SkipWithError("a request did not run");
}
BENCHMARK(BM_RoundTripThroughACondition)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Translation alone, per shape, beside copying its finished text.
void BM_SelectQueryTranslation(benchmark::State& state) {
  World& world = TheWorld();
  const Case& c = kCases[state.range(0) == 2 ? 0 : state.range(0)];
  state.SetLabel(kCaseNames[state.range(0) == 2 ? 0 : state.range(0)]);
  // Built once, outside the timing. The 7 gives hash7 or folder7; the page has no value and
  // ignores it.
  nsCOMPtr<ovIResourceQuery> query = CaseQuery(world, c, 7);
  for (auto _ : state) {
    // A new string and list each time, so the cost of filling them from empty is part of the
    // measurement.
    nsCString sql;
    ovSqlParameters params;
    if (NS_FAILED(gSqlGenerator->SelectQuery(query, sql, params))) state.SkipWithError("failed");
    benchmark::DoNotOptimize(sql.get());
  }
}
BENCHMARK(BM_SelectQueryTranslation)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);

void BM_CopyOfTheTranslatedText(benchmark::State& state) {
  World& world = TheWorld();
  const Case& c = kCases[state.range(0)];
  state.SetLabel(kCaseNames[state.range(0)]);
  nsCOMPtr<ovIResourceQuery> query = CaseQuery(world, c, 7);
  nsCString text;
  ovSqlParameters modelParams;
  // One translation supplies the finished text and parameters; the loop only copies them, as a
  // lower mark for the translation benchmark.
  gSqlGenerator->SelectQuery(query, text, modelParams);
  for (auto _ : state) {
    nsCString sql(text);
    ovSqlParameters params(modelParams);
    benchmark::DoNotOptimize(sql.get());
  }
}
BENCHMARK(BM_CopyOfTheTranslatedText)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);

}  // namespace
