// Persisting File resources with their metadata (two multi-valued values)
// through the database service - generator, database thread, statement
// cache, one transaction per resource - beside the same statements written
// with SQLite's C API on a copy of the same fresh file: prepared once,
// bound per resource, one transaction per resource.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DatabaseBenchSupport.h"
#include "DatabaseTestSupport.h"
#include "ResourceTestSupport.h"
#include "XmlTestSupport.h"
#include "core/src/ovSchedulingConstructors.h"
#include "database/src/ovDatabaseGlobals.h"
#include "database/src/ovDatabaseService.h"
#include "database/src/ovSqlGenerator.h"
#include "module/ovModuleFactory.h"
#include "nsHostDirectoryProvider.h"
#include "nsIEventQueueService.h"
#include "nsILocalFile.h"
#include "nsIObserver.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"

namespace {

// Resources stored per iteration; both benchmarks use it for their loop and their item count, so
// the rates compare directly.
constexpr int kPerIteration = 100;

// The state both benchmarks share. service owns the database service and impl is the same object
// seen as its class, so impl is valid only as long as service is held.
struct World {
  std::string profile;
  std::unique_ptr<dbtest::Grammars> grammars;
  nsCOMPtr<ovIDatabaseService> service;
  ovDatabaseService* impl = nullptr;
  dbtest::TestCache* cache = nullptr;
  std::string baselineFile;
};

World& TheWorld() {
  static World world;
  static std::once_flag once;
  // The order matters: the platform and the profile come first, then the data source global, then
  // the service, which is told of the profile last.
  std::call_once(once, [] {
    dbbench::StartPlatform();
    world.grammars = std::make_unique<dbtest::Grammars>();
    world.profile = dbbench::NewProfile("ov-database-bench", *world.grammars);
    world.cache = new dbtest::TestCache();
    world.cache->AddRef();
    gDataSource = world.cache;
    world.service = do_CreateInstance(OV_DATABASESERVICE_CONTRACTID);
    // This cast holds only while the contract ID creates an ovDatabaseService, as the row
    // registered in StartPlatform makes it do.
    world.impl = static_cast<ovDatabaseService*>(static_cast<ovIDatabaseService*>(world.service.get()));
    nsCOMPtr<nsIObserver> observer = do_QueryInterface(world.service);
    // Stands in for the notification an application sends when a profile is chosen.
    observer->Observe(nullptr, "profile-do-change", nullptr);
    // The baseline writes into a copy of the same fresh file.
    world.baselineFile = world.profile + "/baseline.db";
    // Must come after the notification and before the first Persist. copy_file throws if the
    // source does not exist yet, and a later copy would already hold rows.
    std::filesystem::copy_file(world.profile + "/ovelandi/resources.db", world.baselineFile);
  });
  return world;
}

// Builds a File and a second resource for its metadata, named after it. The id is part of several
// values, which lets the C API benchmark make new rows by replacing the id in a model's values.
// DownloadedBy^0 and ^1 are the two entries of one multi-valued property.
nsCOMPtr<dbtest::TestResource> NewFile(World& aWorld, const std::string& aId) {
  nsCOMPtr<dbtest::TestResource> file = new dbtest::TestResource(aId, aWorld.grammars->Type("File"));
  nsCOMPtr<dbtest::TestResource> metadata =
      new dbtest::TestResource(aId + "#metadata", aWorld.grammars->MetadataType("File_Metadata"));
  file->SetMetadata(metadata);
  aWorld.cache->Set(file, "Name", "name of " + aId);
  aWorld.cache->Set(file, "Hash", "hash of " + aId);
  aWorld.cache->Set(file, "Size", "12345");
  aWorld.cache->Set(metadata, "ReceiveStatus", "2048");
  aWorld.cache->Set(metadata, "DownloadedBy^0", "ovelandi:2");
  aWorld.cache->Set(metadata, "DownloadedBy^1", "ovelandi:3");
  return file;
}

void BM_PersistThroughTheService(benchmark::State& state) {
  World& world = TheWorld();
  // Static because the library may call this function several times while it looks for an
  // iteration count. Starting again at 0 would reuse ids that are already stored.
  static int next = 0;
  for (auto _ : state) {
    // Building the resources is left out of the measured time; only the Persist calls count.
    state.PauseTiming();
    std::vector<nsCOMPtr<dbtest::TestResource>> files;
    for (int i = 0; i < kPerIteration; ++i) files.push_back(NewFile(world, "ovelandi:1:1:" + std::to_string(next++)));
    state.ResumeTiming();
    for (auto& file : files)
      if (NS_FAILED(world.impl->Persist(file, PR_FALSE))) state.SkipWithError("Persist failed");
  }
  state.SetItemsProcessed(state.iterations() * kPerIteration);
}
// Real time, because much of the work runs on the database thread, and this thread's CPU time
// would not show it.
BENCHMARK(BM_PersistThroughTheService)->Unit(benchmark::kMillisecond)->UseRealTime();

// Has the generator write the statements for one model resource, prepares them once, then replays
// them for each new resource with the model's id replaced in the bound values.
void BM_SameRowsThroughTheCApi(benchmark::State& state) {
  World& world = TheWorld();
  // The statements the generator writes for one such resource.
  nsCOMPtr<dbtest::TestResource> model = NewFile(world, "MODEL");
  nsCString text;
  ovSqlParameters modelParams;
  gSqlGenerator->InsertResource(model, nsCString(), text, modelParams);
  sqlite3* db = nullptr;
  sqlite3_open(world.baselineFile.c_str(), &db);
  std::vector<sqlite3_stmt*> statements;
  // One prepared statement per piece. This relies on the SQL text having no semicolon inside a
  // literal; the values themselves travel in modelParams.
  for (const std::string& sql : dbtest::Split(text.get(), ';')) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    statements.push_back(statement);
  }
  sqlite3_stmt* begin = nullptr;
  sqlite3_stmt* commit = nullptr;
  sqlite3_prepare_v2(db, "BEGIN IMMEDIATE;", -1, &begin, nullptr);
  sqlite3_prepare_v2(db, "COMMIT;", -1, &commit, nullptr);
  // These ids repeat those of the service benchmark without clashing, since the rows go into a
  // separate file.
  static int next = 0;
  for (auto _ : state) {
    for (int r = 0; r < kPerIteration; ++r) {
      const std::string id = "ovelandi:1:1:" + std::to_string(next++);
      sqlite3_step(begin);
      // A statement must be reset after it has run before it can be run again.
      sqlite3_reset(begin);
      // p runs on through all the statements while i restarts at 1, where SQLite's parameter
      // numbers begin. If the first statement took three values, the second would start at
      // modelParams[3].
      size_t p = 0;
      for (sqlite3_stmt* statement : statements) {
        const int count = sqlite3_bind_parameter_count(statement);
        for (int i = 1; i <= count; ++i, ++p) {
          // The model's values with this resource's id in them.
          std::string value(modelParams[p].value.get(), modelParams[p].value.Length());
          // Replaces each occurrence, so "MODEL#metadata" becomes "ovelandi:1:1:7#metadata" for id
          // 7. Searching from the start again still ends, because the new id does not contain
          // "MODEL".
          for (size_t at = value.find("MODEL"); at != std::string::npos; at = value.find("MODEL"))
            value.replace(at, 5, id);
          // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because value is gone
          // before the statement runs.
          sqlite3_bind_text(statement, i, value.data(), int(value.size()), SQLITE_TRANSIENT);
        }
        if (sqlite3_step(statement) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
        sqlite3_reset(statement);
      }
      sqlite3_step(commit);
      sqlite3_reset(commit);
    }
  }
  // All statements are finalized before the close; sqlite3_close refuses to close a connection
  // that still has some.
  for (sqlite3_stmt* statement : statements) sqlite3_finalize(statement);
  sqlite3_finalize(begin);
  sqlite3_finalize(commit);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kPerIteration);
}
BENCHMARK(BM_SameRowsThroughTheCApi)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
