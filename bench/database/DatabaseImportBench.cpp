// Storing an import of 100,000 File resources with their metadata (a
// receive status and two multi-valued values each) in one Finish of the
// database import target - the real resource objects, data source,
// generator, database thread and one transaction - beside the same rows
// written with SQLite's C API into a copy of the same fresh file: statements
// prepared once, bound per row, one transaction for the whole batch.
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
#include "core/src/ovCoreValueConstructors.h"
#include "core/src/ovSchedulingConstructors.h"
#include "database/src/ovDatabaseConstructors.h"
#include "database/src/ovDatabaseDataSource.h"
#include "database/src/ovDatabaseFileImportTarget.h"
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
#include "ovIBasicTypeConverterService.h"
#include "ovIDatabaseDataSource.h"
#include "ovIResourceFactory.h"
#include "resource/src/ovResourceFactory.h"
#include "resource/src/ovResourceServices.h"

namespace {

// Both benchmarks work from one World, built on first use: a profile, the service told of it, and
// a second file copied before a row is stored. BM_FinishOfAnImport builds its resources off the
// clock and times only Finish, which writes through the service. BM_SameRowsThroughTheCApi has the
// generator write the SQL for one model resource, then replays it with each row's own id put in
// for the model's. NewFile makes the resources for both, so the two sides store rows of the same
// shape, and each reports kFiles items per iteration.
constexpr int kFiles = 100000;

struct World {
  std::string profile;
  std::unique_ptr<dbtest::Grammars> grammars;
  nsCOMPtr<ovIDatabaseService> service;
  ovDatabaseService* impl = nullptr;
  nsCOMPtr<ovIDatabaseDataSource> source;
  nsCOMPtr<ovIResourceDescManager> manager;
  nsCOMPtr<ovIResourceFactory> factory;
  nsCOMPtr<ovIResourceDesc> fileDesc;
  std::string baselineFile;
};

// Built once however often the library enters a benchmark, because StartPlatform may run only
// once. The order matters: platform, profile, service, then the profile notice, after which
// resources.db has to exist, since copy_file throws when its source is missing.
World& TheWorld() {
  static World world;
  static std::once_flag once;
  std::call_once(once, [] {
    dbbench::StartPlatform();
    world.grammars = std::make_unique<dbtest::Grammars>();
    world.profile = dbbench::NewProfile("ov-database-import-bench", *world.grammars);
    world.service = do_CreateInstance(OV_DATABASESERVICE_CONTRACTID);
    world.impl = static_cast<ovDatabaseService*>(static_cast<ovIDatabaseService*>(world.service.get()));
    dbbench::ResourceStack stack = dbbench::MakeResourceStack(world.service);
    world.source = stack.source;
    world.manager = stack.manager;
    world.factory = stack.factory;
    nsCOMPtr<nsIObserver> observer = do_QueryInterface(world.service);
    observer->Observe(nullptr, "profile-do-change", nullptr);
    world.fileDesc = restest::Desc(world.manager, "File");
    // The baseline writes into a copy of the same fresh file.
    world.baselineFile = world.profile + "/baseline.db";
    // Copied before either benchmark has written, so both files start with the same tables and no
    // imported rows.
    std::filesystem::copy_file(world.profile + "/ovelandi/resources.db", world.baselineFile);
  });
  return world;
}

// One File as the file importer hands it over: unstored, values cached.
nsCOMPtr<ovIResource> NewFile(World& aWorld, const std::string& aId) {
  nsCOMPtr<ovIResource> file;
  aWorld.factory->CreateResourceWithId(nsCString(aId.c_str()), aWorld.fileDesc, getter_AddRefs(file));
  if (!file) return file;
  file->SetProperty(nsCString("Name"), nsCString(("name of " + aId).c_str()));
  file->SetProperty(nsCString("Hash"), nsCString(("hash of " + aId).c_str()));
  file->SetInt64Property(nsCString("Size"), 12345);
  nsCOMPtr<ovIResource> metadata;
  file->GetMetadata(getter_AddRefs(metadata));
  if (metadata) {
    metadata->SetInt64Property(nsCString("ReceiveStatus"), 2048);
    // Two calls for one name give the property two values. The C API side gets them as well, since
    // its model comes from this same function.
    aWorld.source->AddValue(metadata, nsCString("DownloadedBy"), nsCString("ovelandi:2"));
    aWorld.source->AddValue(metadata, nsCString("DownloadedBy"), nsCString("ovelandi:3"));
  }
  return file;
}

void BM_FinishOfAnImport(benchmark::State& state) {
  World& world = TheWorld();
  // Static, so an id is not used twice in a run: the first iteration takes 0 to 99999, the second
  // goes on from 100000. The file keeps the earlier rows, so later iterations add to a fuller
  // database.
  static int next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    nsRefPtr<ovDatabaseFileImportTarget> target = new ovDatabaseFileImportTarget();
    if (NS_FAILED(target->Init())) state.SkipWithError("Init failed");
    std::vector<nsCOMPtr<ovIResource>> files;
    files.reserve(kFiles);
    for (int i = 0; i < kFiles; ++i) {
      files.push_back(NewFile(world, "ovelandi:1:1:" + std::to_string(next++)));
      target->AddResource(files.back());
    }
    state.ResumeTiming();
    if (NS_FAILED(target->Finish(NS_OK))) state.SkipWithError("Finish failed");
    state.PauseTiming();
    // Letting go of 100,000 resources takes time too, so it happens while the clock is stopped.
    files.clear();
    target = nullptr;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
// Real time, because the storing happens on the database thread and the CPU time of this thread
// would miss it.
BENCHMARK(BM_FinishOfAnImport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SameRowsThroughTheCApi(benchmark::State& state) {
  World& world = TheWorld();
  // The statements the generator writes for one such resource.
  nsCOMPtr<ovIResource> model = NewFile(world, "MODEL");
  nsCString text;
  ovSqlParameters modelParams;
  gSqlGenerator->InsertResource(model, nsCString(), text, modelParams);
  sqlite3* db = nullptr;
  sqlite3_open(world.baselineFile.c_str(), &db);
  std::vector<sqlite3_stmt*> statements;
  // The generator returns several statements in one string and one flat parameter list for them
  // all. The statements keep their order here because the binding below walks that list straight
  // through.
  for (const std::string& sql : dbtest::Split(text.get(), ';')) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    statements.push_back(statement);
  }
  static int next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The values of every row, made beforehand as the objects are.
    std::vector<std::vector<std::string>> values(kFiles);
    for (int r = 0; r < kFiles; ++r) {
      const std::string id = "ovelandi:1:1:" + std::to_string(next++);
      for (const ovSqlParameter& parameter : modelParams) {
        std::string value(parameter.value.get(), parameter.value.Length());
        // Swaps the marker for the row's id, so "name of MODEL" becomes "name of ovelandi:1:1:7".
        // The search restarts at the front each time and still ends, as the ids do not contain
        // MODEL.
        for (size_t at = value.find("MODEL"); at != std::string::npos; at = value.find("MODEL"))
          value.replace(at, 5, id);
        values[r].push_back(std::move(value));
      }
    }
    state.ResumeTiming();
    sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
    for (int r = 0; r < kFiles; ++r) {
      // Runs on across the statements of one row: if the first takes three parameters, the second
      // starts at index 3.
      size_t p = 0;
      for (sqlite3_stmt* statement : statements) {
        const int count = sqlite3_bind_parameter_count(statement);
        for (int i = 1; i <= count; ++i, ++p) {
          const std::string& value = values[r][p];
          // SQLite keeps blobs and text apart, so the kind must follow the generator's for the
          // rows to be the same. SQLITE_STATIC makes no copy, which holds because values outlives
          // the step and the commit.
          if (modelParams[p].kind == ovSqlParameter::BLOB)
            sqlite3_bind_blob(statement, i, value.data(), int(value.size()), SQLITE_STATIC);
          else
            sqlite3_bind_text(statement, i, value.data(), int(value.size()), SQLITE_STATIC);
        }
        if (sqlite3_step(statement) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
        sqlite3_reset(statement);
      }
    }
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  }
  // Statements go before the connection: sqlite3_close refuses to close while one is still open.
  for (sqlite3_stmt* statement : statements) sqlite3_finalize(statement);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_SameRowsThroughTheCApi)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
