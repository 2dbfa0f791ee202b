// A folder of 10,000 files of 64 KiB imported through the database file
// importer (real factory, file adapters, file caches and resource database
// in a temporary profile) and every file read back through its cache,
// beside one file of the same 625 MiB taken the same way: the per-file cost
// against the byte rate. Before timing, a small import counts the SQL
// statements and transactions per file from the database's log lines. The
// temporary folders go when the program ends.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "FileAdapterTestSupport.h"
#include "LoggingComponents.h"
#include "RuntimeTestSupport.h"
#include "XmlTestSupport.h"
#include "core/src/ovFileCounter.h"
#include "core/src/ovSchedulingConstructors.h"
#include "database/src/ovDatabaseConstructors.h"
#include "file/src/ovFileCacheCreator.h"
#include "file/src/ovFileImporter.h"
#include "module/ovModuleFactory.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueue.h"
#include "nsIInputStream.h"
#include "ovIFileCache.h"
#include "ovIFileCacheCreator.h"
#include "ovIFileImporter.h"
#include "ovLog.h"

namespace xmltest {
// What the test programs' environment gives; here the bench's own.
static ovtest::RuntimeEnvironment* gRuntime = nullptr;
nsIEventQueue* MainQueue() { return gRuntime ? gRuntime->MainQueue() : nullptr; }
bool PumpMainUntil(const std::function<bool()>& aDone, std::chrono::milliseconds aTimeout) {
  return ovtest::PumpQueueUntil(MainQueue(), aDone, aTimeout);
}
std::vector<ovtest::LogLine> Logged(const std::string& aModule, const std::string& aNeedle) {
  if (!gRuntime || !gRuntime->Log()) return {};
  ovtest::FlushLoggingService();
  return ovtest::FindLogged(gRuntime->Log(), aModule, aNeedle);
}
}  // namespace xmltest

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 10000;
constexpr size_t kSmall = 64 * 1024;
constexpr size_t kLarge = size_t(kFiles) * kSmall;  // 625 MiB

class Items final : public ovIBackgroundProcessProgressSink {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnBegin(nsISupports*, PRInt64) override { return NS_OK; }
  NS_IMETHOD OnProgress(nsISupports*, nsISupports* aItem, PRInt64, PRInt64) override {
    nsCOMPtr<ovIResource> resource = do_QueryInterface(aItem);
    if (resource) mItems.push_back(resource);
    return NS_OK;
  }
  NS_IMETHOD OnFinish(nsISupports*, nsISupports*, nsresult aCondition) override {
    mCondition = aCondition;
    mDone = true;
    return NS_OK;
  }
  std::vector<nsCOMPtr<ovIResource>> mItems;
  nsresult mCondition = NS_OK;
  bool mDone = false;

 private:
  ~Items() = default;
};
NS_IMPL_ISUPPORTS(Items, ovIBackgroundProcessProgressSink)

class Registry final : public ovIDataCacheRegistry {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD RegisterCache(nsIVariant*, ovIFileCache* aCache) override {
    mCache = aCache;
    return NS_OK;
  }
  nsCOMPtr<ovIFileCache> mCache;

 private:
  ~Registry() = default;
};
NS_IMPL_ISUPPORTS(Registry, ovIDataCacheRegistry)

// The file adapters' world of the tests: one resource database for the
// process, the data transfer's services as doubles.
struct World : adaptertest::FileAdapterTest {
  void TestBody() override {}
  static bool Up() {
    static ovtest::RuntimeEnvironment runtime([] {
      ASSERT_EQ(ovtest::RegisterLoggingComponents(), NS_OK);
      ASSERT_EQ(xmltest::RegisterXmlRows(), NS_OK);
    });
    xmltest::gRuntime = &runtime;
    runtime.SetUp();
    SetUpTestSuite();
    static const xmltest::ModuleRow kRows[] = {
        {13, ovModuleConstruct<ovFileCounter, false>},
        {29, ovBackgroundProcessRunnerConstructor},
        {115, ovDatabaseFileImporterConstructor},
        {215, ovModuleConstruct<ovFileImporter, true>},
        {216, ovModuleConstruct<ovFileCacheCreator, false>},
    };
    return sFactory && NS_SUCCEEDED(xmltest::RegisterModuleRows(kRows));
  }
  static void Down() {
    RemoveFolders();
    if (xmltest::gRuntime) xmltest::gRuntime->TearDown();  // and the log folder
  }
};

struct Data {
  std::unique_ptr<corevalues::TempDir> root;
  std::string small, large, counted;
  bool ok = false;
};

void WriteBytes(const std::string& aPath, size_t aSize, unsigned aSeed) {
  std::string bytes(aSize, '\0');
  for (size_t i = 0; i < aSize; ++i) bytes[i] = char((i * 131 + aSeed * 7) & 0xff);
  std::ofstream(aPath, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

Data& TheData() {
  static Data data;
  static bool made = false;
  if (made) return data;
  made = true;
  if (!World::Up()) return data;
  data.root = std::make_unique<corevalues::TempDir>();
  data.small = data.root->Path() + "/small";
  data.large = data.root->Path() + "/large";
  data.counted = data.root->Path() + "/counted";
  fs::create_directories(data.small);
  fs::create_directories(data.large);
  fs::create_directories(data.counted);
  for (int i = 0; i < kFiles; ++i) WriteBytes(data.small + "/f" + std::to_string(i) + ".dat", kSmall, unsigned(i));
  for (int i = 0; i < 100; ++i) WriteBytes(data.counted + "/c" + std::to_string(i) + ".dat", 16, unsigned(i));
  WriteBytes(data.large + "/one.dat", kLarge, 1);
  data.ok = true;
  return data;
}

nsresult ImportFolder(const std::string& aPath, std::vector<nsCOMPtr<ovIResource>>& aItems) {
  nsresult rv;
  nsCOMPtr<ovIFileImporter> importer = do_CreateInstance("@ovelandi/database/file-importer;1", &rv);
  if (NS_FAILED(rv)) return rv;
  rv = importer->ImportAsync(nsCString(aPath.c_str()), nullptr);
  if (NS_FAILED(rv)) return rv;
  nsRefPtr<Items> items = new Items();
  importer->AddProgressSink(items);
  rv = importer->Start(NS_CURRENT_EVENTQ);
  if (NS_FAILED(rv)) return rv;
  // As the host's event loop runs the steps: each as soon as it is posted
  // (a pump that sleeps whenever its pass is done would add a sleep per
  // step, which is no caller's cost).
  nsIEventQueue* queue = xmltest::MainQueue();
  if (!queue) return NS_ERROR_UNEXPECTED;
  while (!items->mDone) {
    PLEvent* event = nullptr;
    rv = queue->WaitForEvent(&event);
    if (NS_FAILED(rv) || !event) return NS_FAILED(rv) ? rv : NS_ERROR_UNEXPECTED;
    queue->HandleEvent(event);
  }
  aItems = items->mItems;
  return items->mCondition;
}

// Reads every File's data through its cache; the byte count.
nsresult ReadBack(const std::vector<nsCOMPtr<ovIResource>>& aItems, size_t& aBytes, unsigned& aSum) {
  nsresult rv;
  nsCOMPtr<ovIFileCacheCreator> creator = do_CreateInstance(OV_FILECACHECREATOR_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  std::vector<char> buffer(kSmall);
  for (const nsCOMPtr<ovIResource>& item : aItems) {
    nsRefPtr<Registry> registry = new Registry();
    if (NS_FAILED(creator->GetFileCache(item, registry)) || !registry->mCache) continue;  // the lists
    nsCOMPtr<nsIInputStream> in;
    rv = registry->mCache->OpenInputStream(0, getter_AddRefs(in));
    if (NS_FAILED(rv)) return rv;
    for (;;) {
      PRUint32 read = 0;
      rv = in->Read(buffer.data(), PRUint32(buffer.size()), &read);
      if (NS_FAILED(rv)) return rv;
      if (read == 0) break;
      aBytes += read;
      aSum += unsigned(static_cast<unsigned char>(buffer[read - 1]));
    }
    in->Close();
  }
  return NS_OK;
}

// Statements and commits in the database's log lines after the first
// aSkip: an explicit COMMIT, or a write run outside BEGIN..COMMIT (SQLite
// commits each such statement on its own, with its own syncs).
struct Tally {
  size_t statements = 0, commits = 0;
};
Tally TallyFrom(size_t aSkip, size_t& aSeen) {
  Tally tally;
  const std::vector<ovtest::LogLine> lines = xmltest::Logged("database", "Exec SQL: ");
  aSeen = lines.size();
  bool open = false;
  for (size_t i = aSkip; i < lines.size(); ++i) {
    const std::string sql = lines[i].text.substr(lines[i].text.find("Exec SQL: ") + 10);
    auto starts = [&](const char* aWord) { return sql.rfind(aWord, 0) == 0; };
    if (starts("BEGIN")) {
      open = true;
    } else if (starts("COMMIT") || starts("ROLLBACK")) {
      if (starts("COMMIT")) ++tally.commits;
      open = false;
    } else {
      ++tally.statements;
      if (!open && (starts("INSERT") || starts("UPDATE") || starts("DELETE") || starts("REPLACE"))) ++tally.commits;
    }
  }
  return tally;
}

// Statements and commits per file, from the log of a small import.
void CountStatements(benchmark::State& state) {
  Data& data = TheData();
  constexpr double kCounted = 100.0;
  OV_LogSetOutputSeverity(OV_LOG_MARROW);
  size_t seen = 0;
  TallyFrom(0, seen);
  const size_t start = seen;
  std::vector<nsCOMPtr<ovIResource>> items;
  if (NS_FAILED(ImportFolder(data.counted, items))) state.SkipWithError("import failed");
  const Tally import = TallyFrom(start, seen);
  const size_t afterImport = seen;
  size_t bytes = 0;
  unsigned sum = 0;
  if (NS_FAILED(ReadBack(items, bytes, sum))) state.SkipWithError("read back failed");
  const Tally read = TallyFrom(afterImport, seen);
  OV_LogSetOutputSeverity(OV_LOG_SKIN);
  for (auto _ : state) {
  }
  state.counters["import_statements_per_file"] = double(import.statements) / kCounted;
  state.counters["import_commits_per_file"] = double(import.commits) / kCounted;
  state.counters["readback_statements_per_file"] = double(read.statements) / kCounted;
  state.counters["readback_commits_per_file"] = double(read.commits) / kCounted;
}
BENCHMARK(CountStatements)->Iterations(1);

void Run(benchmark::State& state, const std::string& aFolder, size_t aFiles) {
  Data& data = TheData();
  if (!data.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    std::vector<nsCOMPtr<ovIResource>> items;
    if (NS_FAILED(ImportFolder(aFolder, items))) state.SkipWithError("import failed");
    unsigned sum = 0;
    if (NS_FAILED(ReadBack(items, bytes, sum))) state.SkipWithError("read back failed");
    if (items.size() != aFiles + 1) state.SkipWithError("not every file was imported");
    benchmark::DoNotOptimize(sum);
  }
  if (bytes != aFiles * kSmall * (aFiles == 1 ? kFiles : 1)) state.SkipWithError("bytes read back differ");
  state.SetBytesProcessed(int64_t(bytes));
}

void BM_TenThousandFilesOf64KiB(benchmark::State& state) { Run(state, TheData().small, kFiles); }
BENCHMARK(BM_TenThousandFilesOf64KiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_OneFileOf625MiB(benchmark::State& state) { Run(state, TheData().large, 1); }
BENCHMARK(BM_OneFileOf625MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Every temporary folder goes with the program, also when a run failed.
  TheData().root.reset();
  World::Down();
  return 0;
}
