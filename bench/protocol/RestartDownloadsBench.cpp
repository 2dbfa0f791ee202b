// The download manager's restart over 10,000 stored Files, 5,000 of them
// with a "ReceiveStatus" of 1, 32 or 128 (the rest 0 or 2048), on a real
// resource database in a temporary profile with real file caches and the
// real cache manager and registrar: beside ExecuteQuery of the very query
// the restart runs, its results walked as resources. The queue activates
// nothing (its maximum is 0), so the rows time the restart alone; between
// rounds every download is cancelled and the persisted statuses are put
// back, untimed. A floor row does only what every restart must: the query,
// and per File found the one status it persists (the lookup of every File
// of its hash and the write of their "ReceiveStatus").
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "DownloadTestSupport.h"
#include "LoggingComponents.h"
#include "RuntimeTestSupport.h"
#include "XmlTestSupport.h"
#include "nsISimpleEnumerator.h"
#include "nsServiceManagerUtils.h"
#include "nsIStorageStream.h"
#include "nsVariant.h"
#include "ovIBasicTypeConverterService.h"
#include "ovIDatabaseService.h"
#include "ovIFileAdapter.h"
#include "ovIHashedQueue.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceQuery.h"
#include "ovLog.h"
#include "protocol/src/ovResourceDownloadManager.h"
#include "resource/src/ovResourceQuery.h"

namespace xmltest {
// What the test programs' environment gives; here the bench's own.
static ovtest::RuntimeEnvironment* gRuntime = nullptr;
// Null until World::Up has set gRuntime, so a helper that needs the queue must not run before
// that.
nsIEventQueue* MainQueue() { return gRuntime ? gRuntime->MainQueue() : nullptr; }
bool PumpMainUntil(const std::function<bool()>& aDone, std::chrono::milliseconds aTimeout) {
  return ovtest::PumpQueueUntil(MainQueue(), aDone, aTimeout);
}
// Without a runtime or a captured log the answer is an empty list, not an error. The logging
// service is flushed before the search so that lines still on their way are found too.
std::vector<ovtest::LogLine> Logged(const std::string& aModule, const std::string& aNeedle) {
  if (!gRuntime || !gRuntime->Log()) return {};
  ovtest::FlushLoggingService();
  return ovtest::FindLogged(gRuntime->Log(), aModule, aNeedle);
}
}  // namespace xmltest

namespace {

// Even indices get a status the restart looks for, odd ones do not, so 5,000 of the 10,000 match:
// 1,667 with 1, 1,667 with 32 and 1,666 with 128.
constexpr int kFiles = 10000;

// The downloads' world of the tests, set up once for the process.
struct World : downloadtest::DownloadTest {
  // The test base class leaves this pure virtual; the empty body is what lets World be created
  // directly, outside a test run.
  void TestBody() override {}
  // Builds the whole world in order: runtime, fixture, manager, Files. Any step that fails gives
  // false, and TheWorld then hands out no world at all.
  bool Up() {
    // Static, so it outlives this call: gRuntime keeps pointing at it for the rest of the process.
    // The assertions sit in a lambda returning void because a fatal assertion returns from its
    // function without a value.
    static ovtest::RuntimeEnvironment runtime([] {
      ASSERT_EQ(ovtest::RegisterLoggingComponents(), NS_OK);
      ASSERT_EQ(xmltest::RegisterXmlRows(), NS_OK);
    });
    // Set before SetUp, so that whatever calls the xmltest helpers from here on finds the runtime.
    xmltest::gRuntime = &runtime;
    runtime.SetUp();
    // Logging as a host does by default.
    OV_LogSetOutputSeverity(OV_LOG_SKIN);
    // No test runner drives this object, so the suite's and the test's set-up are called by hand,
    // in the order the runner would use.
    SetUpTestSuite();
    SetUp();
    // A fatal assertion leaves only the function it stands in, so a failed set-up returns here
    // normally and has to be asked for.
    if (HasFailure()) return false;
    mManager = new ovResourceDownloadManager();
    nsCOMPtr<ovIHashedQueue> queue;
    // The limit is put at 0 before any restart, so downloads that are queued stay queued and no
    // transfer work enters the timing.
    if (NS_FAILED(mManager->GetDownloadQueue(getter_AddRefs(queue))) || NS_FAILED(queue->SetMaxActive(0)))
      return false;
    for (int i = 0; i < kFiles; ++i) {
      nsCOMPtr<ovIResource> file = MakeFile("f" + std::to_string(i), "dat", 65536, "restart-bench-" + std::to_string(i));
      if (!file) return false;
      static const PRInt64 kRestarted[] = {1, 32, 128};
      static const PRInt64 kOthers[] = {0, 2048};
      // i / 2 steps through the lists: i = 0, 2, 4, 6 give 1, 32, 128, 1, while i = 1, 3, 5 give
      // 0, 2048, 0.
      const PRInt64 status = i % 2 == 0 ? kRestarted[(i / 2) % 3] : kOthers[(i / 2) % 2];
      nsCOMPtr<ovIResource> metadata;
      if (NS_FAILED(file->GetMetadata(getter_AddRefs(metadata))) || !metadata ||
          NS_FAILED(metadata->SetInt64Property(NS_LITERAL_CSTRING("ReceiveStatus"), status)))
        return false;
      // Only the Files the query will match are remembered, with the status each must have again
      // at the start of every round.
      if (status == 1 || status == 32 || status == 128) mRestarted.push_back({metadata, status});
    }
    return true;
  }

  // The restart's query.
  nsresult Query(ovIResourceQuery** aResult) {
    // Looks for resources of type "File" whose metadata has a "ReceiveStatus" that is neither 0
    // nor 2048. Both conditions go on the one metadata clause; of the statuses Up stores, 1, 32
    // and 128 pass. The first failing step's code is returned.
    nsresult rv;
    nsCOMPtr<ovIResourceDescManager> descriptions = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID, &rv);
    if (NS_FAILED(rv)) return rv;
    nsCOMPtr<ovIQueryClause> root;
    rv = OV_NewResourceQueryOfType(descriptions, NS_LITERAL_CSTRING("File"), aResult, getter_AddRefs(root));
    if (NS_FAILED(rv)) return rv;
    nsCOMPtr<ovIQueryClause> metadata;
    rv = root->CreateMetadataSubquery(getter_AddRefs(metadata));
    if (NS_FAILED(rv)) return rv;
    rv = metadata->AddInt64Condition(NS_LITERAL_CSTRING("ReceiveStatus"), OV_QUERY_NOT_EQUAL, 0);
    if (NS_FAILED(rv)) return rv;
    return metadata->AddInt64Condition(NS_LITERAL_CSTRING("ReceiveStatus"), OV_QUERY_NOT_EQUAL, 2048);
  }

  // Cancels every download and puts the statuses back as they were.
  bool Reset() {
    // Cancelling comes first and the statuses last, so that nothing the cancelling writes can
    // replace the restored values. A round that started from other statuses would not repeat the
    // same work.
    if (NS_FAILED(mManager->CancelAll())) return false;
    // The condition holds from the start, so this waits for no particular event.
    Pump([] { return true; });
    for (const auto& [metadata, status] : mRestarted)
      if (NS_FAILED(metadata->SetInt64Property(NS_LITERAL_CSTRING("ReceiveStatus"), status))) return false;
    return true;
  }

  nsRefPtr<ovResourceDownloadManager> mManager;
  // Owning references to the metadata resources, each with its original status; Reset can write to
  // them directly, without a query or a lookup.
  std::vector<std::pair<nsCOMPtr<ovIResource>, PRInt64>> mRestarted;
};

// Set-up is tried once only. After a failure each later call gives null at once, and every row
// reports "no database" instead of repeating the long set-up.
World* TheWorld() {
  static World* world = nullptr;
  static bool tried = false;
  if (!tried) {
    tried = true;
    auto* made = new World();
    if (made->Up()) world = made;
  }
  return world;
}

// Building the query is timed along with running it and walking the results, as a restart needs
// all three.
void BM_ExecuteQueryAlone(benchmark::State& aState) {
  World* world = TheWorld();
  if (!world) {
    aState.SkipWithError("no database");
    return;
  }
  nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID);
  size_t found = 0;
  for (auto _ : aState) {
    nsCOMPtr<ovIResourceQuery> query;
    if (NS_FAILED(world->Query(getter_AddRefs(query)))) {
      aState.SkipWithError("no query");
      return;
    }
    nsCOMPtr<nsISimpleEnumerator> results;
    if (NS_FAILED(database->ExecuteQuery(query, getter_AddRefs(results)))) {
      aState.SkipWithError("query failed");
      return;
    }
    // Starts again each round, so the counter shows the Files of the last round and not a sum;
    // with the statuses as Up stored them that is 5,000.
    found = 0;
    PRBool more = PR_FALSE;
    while (NS_SUCCEEDED(results->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      results->GetNext(getter_AddRefs(next));
      nsCOMPtr<ovIResource> resource = do_QueryInterface(next);
      if (resource) ++found;
    }
    benchmark::DoNotOptimize(found);
  }
  aState.counters["files"] = double(found);
}

void BM_RestartDownloads(benchmark::State& aState) {
  World* world = TheWorld();
  if (!world) {
    aState.SkipWithError("no database");
    return;
  }
  for (auto _ : aState) {
    if (NS_FAILED(world->mManager->RestartDownloads())) {
      aState.SkipWithError("restart failed");
      return;
    }
    // Counting the queue and resetting are kept out of the time. The count is read before Reset,
    // which cancels the very downloads it reports.
    aState.PauseTiming();
    nsCOMPtr<ovIHashedQueue> queue;
    world->mManager->GetDownloadQueue(getter_AddRefs(queue));
    PRUint32 queued = 0;
    queue->GetCount(&queued);
    aState.counters["queued"] = double(queued);
    if (!world->Reset()) {
      aState.SkipWithError("reset failed");
      return;
    }
    aState.ResumeTiming();
  }
}

void BM_QueryAndPersistFloor(benchmark::State& aState) {
  World* world = TheWorld();
  if (!world) {
    aState.SkipWithError("no database");
    return;
  }
  // The services are fetched once, ahead of the loop, so the floor does not include finding them.
  nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID);
  nsCOMPtr<ovIFileAdapter> adapter = do_GetService(OV_FILEADAPTER_CONTRACTID);
  nsCOMPtr<ovIBasicTypeConverterService> converter = do_GetService(OV_BASICTYPECONVERTERSERVICE_CONTRACTID);
  for (auto _ : aState) {
    nsCOMPtr<ovIResourceQuery> query;
    nsCOMPtr<nsISimpleEnumerator> results;
    if (NS_FAILED(world->Query(getter_AddRefs(query))) ||
        NS_FAILED(database->ExecuteQuery(query, getter_AddRefs(results)))) {
      aState.SkipWithError("query failed");
      return;
    }
    PRBool more = PR_FALSE;
    // Statuses are written while the results are still being walked. The values written, 1 or 128,
    // both still meet the query's conditions.
    while (NS_SUCCEEDED(results->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      results->GetNext(getter_AddRefs(next));
      nsCOMPtr<ovIResource> resource = do_QueryInterface(next);
      nsCOMPtr<ovIResource> metadata;
      PRInt64 status = 0;
      nsCString hash;
      nsCOMPtr<nsIStorageStream> bytes;
      if (!resource || NS_FAILED(resource->GetMetadata(getter_AddRefs(metadata))) || !metadata ||
          NS_FAILED(metadata->GetInt64Property(NS_LITERAL_CSTRING("ReceiveStatus"), &status)) ||
          NS_FAILED(resource->GetProperty(NS_LITERAL_CSTRING("Hash"), hash)) ||
          NS_FAILED(converter->StringToBinary(hash, getter_AddRefs(bytes)))) {
        aState.SkipWithError("read failed");
        return;
      }
      // The lookup takes the hash as a variant holding the binary stream, so the stored text is
      // converted first.
      nsCOMPtr<nsIWritableVariant> variant = new nsVariant();
      variant->SetAsISupports(bytes);
      nsCOMPtr<nsISimpleEnumerator> twins;
      if (NS_FAILED(adapter->GetResourcesByHash(variant, getter_AddRefs(twins)))) {
        aState.SkipWithError("lookup failed");
        return;
      }
      // Queued and running downloads persist 1, suspended ones 128.
      const PRInt64 persisted = status == 128 ? 128 : 1;
      // The status goes to each File the lookup returns. One found with 32 leaves the round with
      // 1, one with 128 keeps it.
      PRBool twin = PR_FALSE;
      while (NS_SUCCEEDED(twins->HasMoreElements(&twin)) && twin) {
        nsCOMPtr<nsISupports> item;
        twins->GetNext(getter_AddRefs(item));
        nsCOMPtr<ovIResource> file = do_QueryInterface(item);
        nsCOMPtr<ovIResource> itsMetadata;
        if (file && NS_SUCCEEDED(file->GetMetadata(getter_AddRefs(itsMetadata))) && itsMetadata)
          itsMetadata->SetInt64Property(NS_LITERAL_CSTRING("ReceiveStatus"), persisted);
      }
    }
    aState.PauseTiming();
    // This row queues nothing itself; what it needs from Reset is the statuses, since every 32 has
    // become 1.
    if (!world->Reset()) {
      aState.SkipWithError("reset failed");
      return;
    }
    aState.ResumeTiming();
  }
}

// The rounds are fixed at five. Left to itself the library would choose the count from the timed
// part alone, and the untimed resets could stretch the run far beyond it.
BENCHMARK(BM_ExecuteQueryAlone)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_QueryAndPersistFloor)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RestartDownloads)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
