// LoadCache of 10,000 Peers (the query, then a cache entry each) beside
// the database service's own query of the same resources, each row read
// for its "CommonName" as the cache needs it. Both run on the same store.
#include <benchmark/benchmark.h>

#include <string>

#include "PeerStoreFixture.h"
#include "nsComponentManagerUtils.h"
#include "nsIObserver.h"
#include "nsISimpleEnumerator.h"
#include "nsServiceManagerUtils.h"
#include "ovIPeerAdapter.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceQuery.h"
#include "ovModuleTestSupport.h"
#include "resource/src/ovResourceQuery.h"

namespace {

constexpr int kPeers = 10000;

using peertest::PeerStore;

// The static's initializer fills the store on the first call only, so both benchmarks can call
// this and meet the same Peers whichever runs first. The environment is never deleted and lasts as
// long as the process.
void TheStore() {
  static bool sReady = [] {
    auto* environment = new ovtest::ModuleEnvironment(ovtest::ModuleRuntimeOptions{true, false});
    environment->SetUp();
    PeerStore::Open();
    // Peers already in the store would upset the exact count that BM_DatabaseQueryOfThePeers
    // checks.
    PeerStore::Clear("Peer");
    for (int i = 0; i < kPeers; ++i) {
      const std::string name = "peer" + std::to_string(i);
      PeerStore::StorePeer((name + "@users.test").c_str(), name.c_str(), (name + "@example.test").c_str());
    }
    return true;
  }();
  (void)sReady;
}

void BM_LoadCache(benchmark::State& state) {
  TheStore();
  for (auto _ : state) {
    // A new adapter for each iteration, so that LoadCache does not start from a cache an earlier
    // iteration filled.
    nsCOMPtr<ovIPeerAdapter> peers = do_CreateInstance(OV_PEERADAPTER_CONTRACTID);
    if (!peers || NS_FAILED(peers->LoadCache())) state.SkipWithError("LoadCache failed");
    state.PauseTiming();
    nsCOMPtr<ovIResource> last;
    // The last Peer stored stands for the whole set. The timer is paused, so the lookup does not
    // count.
    if (NS_FAILED(peers->GetPeerByCommonName(nsCString("peer9999@users.test"), getter_AddRefs(last))))
      state.SkipWithError("a Peer is missing from the cache");
    nsCOMPtr<nsIObserver> observer = do_QueryInterface(peers);
    // Called directly on this adapter and not through the observer service, so other observers are
    // not told of a shutdown between iterations.
    observer->Observe(nullptr, "xpcom-shutdown", nullptr);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kPeers);
}

void BM_DatabaseQueryOfThePeers(benchmark::State& state) {
  TheStore();
  nsCOMPtr<ovIResourceDescManager> manager = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID);
  for (auto _ : state) {
    nsCOMPtr<ovIResourceQuery> query;
    nsCOMPtr<ovIQueryClause> root;
    nsCOMPtr<nsISimpleEnumerator> all;
    if (NS_FAILED(OV_NewResourceQueryOfType(manager, nsCString("Peer"), getter_AddRefs(query), getter_AddRefs(root))) ||
        NS_FAILED(PeerStore::Database()->ExecuteQuery(query, getter_AddRefs(all))))
      state.SkipWithError("query failed");
    int count = 0;
    PRBool more = PR_FALSE;
    // The null test matters after a failed query: the loop is skipped and the count stays 0.
    while (all && NS_SUCCEEDED(all->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      all->GetNext(getter_AddRefs(next));
      nsCOMPtr<ovIResource> peer = do_QueryInterface(next);
      nsCString name;
      if (peer) peer->GetProperty(nsCString("CommonName"), name);
      benchmark::DoNotOptimize(name.Length());
      ++count;
    }
    if (count != kPeers) state.SkipWithError("not every Peer came back");
  }
  state.SetItemsProcessed(state.iterations() * kPeers);
}

BENCHMARK(BM_DatabaseQueryOfThePeers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadCache)->Unit(benchmark::kMillisecond);

}  // namespace
