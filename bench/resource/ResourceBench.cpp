// GetProperty and SetProperty on 1,000 live resources of 20 properties
// each, through the resource object and the property cache (resources not
// stored, so no SQL runs: the path of every cached read), beside a
// two-level std::unordered_map (id, then property) holding the same texts.
#include <benchmark/benchmark.h>

#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "database/src/ovDatabaseConstructors.h"
#include "database/src/ovDatabaseDataSource.h"
#include "database/src/ovDatabaseStore.h"
#include "nsCOMPtr.h"
#include "nsIComponentRegistrar.h"
#include "nsIEventQueueService.h"
#include "nsIFactory.h"
#include "nsIWeakReference.h"
#include "nsIWeakReferenceUtils.h"
#include "nsServiceManagerUtils.h"
#include "nsWeakReference.h"
#include "nsXPCOM.h"
#include "ovIDatabaseService.h"
#include "resource/src/ovResource.h"
#include "resource/src/ovResourceServices.h"

namespace {

// 1000 is a multiple of 20, so in the rows below i % kResources and i % kProperties move in step:
// resource 37 is always paired with property 17. The resource rows and the map rows walk the same
// pairs in the same order.
constexpr int kResources = 1000;
constexpr int kProperties = 20;

// The registry part of the database service; nothing else is used.
class Registry final : public ovIDatabaseService, public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD CreateInstance(nsISupports*, REFNSIID aIID, void** aResult) override {
    // The factory is the service: whoever asks for an instance gets another reference to this one
    // object, so all callers share one registry.
    return QueryInterface(aIID, aResult);
  }
  NS_IMETHOD LockFactory(PRBool) override { return NS_OK; }
  // The parts the benchmark does not need answer with an error, so a caller that strays into them
  // sees a failure and not an empty success.
  NS_IMETHOD GetDatabaseInfo(ovIDatabaseInfo**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetConnection(mozIStorageConnection**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD IsReady(PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetErrorKey(nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD ExecuteQuery(ovIResourceQuery*, nsISimpleEnumerator**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD CountQuery(ovIResourceQuery*, PRInt64*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD QueryExists(ovIResourceQuery*, PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD DeleteQuery(ovIResourceQuery*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD ResourceExists(const nsACString&, PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetResource(const nsACString&, ovIResource**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // Keeps a weak reference only, so being registered does not keep a resource alive. A resource
  // that cannot give one is refused; a second registration under the same id replaces the first.
  NS_IMETHOD RegisterResource(ovIResource* aResource) override {
    nsCOMPtr<nsISupportsWeakReference> weakable = do_QueryInterface(aResource);
    nsCOMPtr<nsIWeakReference> weak;
    if (!weakable || NS_FAILED(weakable->GetWeakReference(getter_AddRefs(weak)))) return NS_ERROR_INVALID_ARG;
    // The id is fetched before the lock is taken, so the mutex is never held during a call into
    // the resource.
    nsCString id;
    aResource->GetId(id);
    std::lock_guard<std::mutex> lock(mMutex);
    mEntries[id.get()] = weak;
    return NS_OK;
  }
  NS_IMETHOD UnregisterResource(ovIResource* aResource) override {
    nsCString id;
    aResource->GetId(id);
    std::lock_guard<std::mutex> lock(mMutex);
    // Erasing an id that is not there does nothing, so unregistering twice still succeeds.
    mEntries.erase(id.get());
    return NS_OK;
  }
  NS_IMETHOD LookupResource(const nsACString&, ovIResource**) override { return NS_ERROR_NOT_AVAILABLE; }
  NS_IMETHOD GetTableInfo(const nsACString&, ovIDatabaseTableInfo**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetIdBlockSize(PRUint32) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD NextResourceId(PRInt64*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD ResetDatabase() override { return NS_ERROR_NOT_IMPLEMENTED; }

 private:
  ~Registry() = default;
  // Guards mEntries.
  std::mutex mMutex;
  std::map<std::string, nsCOMPtr<nsIWeakReference>> mEntries;
};

NS_IMPL_ISUPPORTS(Registry, ovIDatabaseService, nsIFactory)

// Nothing is stored, so no write reaches it.
class NothingStored final : public ovIDatabaseStore {
 public:
  NS_DECL_ISUPPORTS
  nsresult ResourceExists(const nsACString&, PRBool* aResult) override {
    *aResult = PR_FALSE;
    // Together with IsPersisted this tells the callers that no resource has a stored form, which
    // is what keeps reads and writes in memory.
    return NS_OK;
  }
  nsresult IsPersisted(ovIResource*, PRBool* aResult) override {
    *aResult = PR_FALSE;
    return NS_OK;
  }
  // Accepted and forgotten: IsPersisted goes on answering false whatever is marked here.
  nsresult MarkPersisted(ovIResource*, PRBool) override { return NS_OK; }
  // From here on every call that would write or load rows fails, so a path that wrongly reached
  // the store would get an error, not a result that looks like data.
  nsresult Persist(ovIResource*, PRBool) override { return NS_ERROR_UNEXPECTED; }
  nsresult Unpersist(ovIResource*) override { return NS_ERROR_UNEXPECTED; }
  nsresult SetValue(ovIResource*, const nsACString&, const nsACString&) override { return NS_ERROR_UNEXPECTED; }
  nsresult RemoveValue(ovIResource*, const nsACString&, const nsACString&) override { return NS_ERROR_UNEXPECTED; }
  nsresult InsertChild(ovIResource*, ovIResource*) override { return NS_ERROR_UNEXPECTED; }
  nsresult DeleteChild(ovIResource*, ovIResource*) override { return NS_ERROR_UNEXPECTED; }
  nsresult LoadValues(ovIResource*, const nsACString&, std::vector<nsCString>&) override {
    return NS_ERROR_UNEXPECTED;
  }
  nsresult LoadChildren(ovIResource*, const nsACString&, const nsACString&, nsISchemaComplexType*,
                        std::vector<nsCOMPtr<ovIResource>>&) override {
    return NS_ERROR_UNEXPECTED;
  }

 private:
  ~NothingStored() = default;
};

NS_IMPL_ISUPPORTS1(NothingStored, ovIDatabaseStore)

struct Fixture {
  // These references keep the resources alive for the whole run, as the registry holds them
  // weakly.
  std::vector<nsCOMPtr<ovIResource>> resources;
  // names[p] and values[p] belong together, and all resources start with the same twenty pairs.
  std::vector<nsCString> names;
  std::vector<nsCString> values;
  // Resource id, then property name, then text: the plain counterpart of the resources above.
  std::unordered_map<std::string, std::unordered_map<std::string, std::string>> maps;
  // ids[r] is the id of resources[r], so the map rows can pick a key by index without asking the
  // resource.
  std::vector<std::string> ids;
};

// Built on first use and never freed, so no resource is released during the process's static
// destruction. The order inside matters: XPCOM, then the registry, store and data source, and only
// then the resources that rely on them.
Fixture& Shared() {
  static Fixture* sFixture = [] {
    NS_InitXPCOM2(nullptr, nullptr, nullptr);
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    if (queues) queues->CreateThreadEventQueue();
    nsCOMPtr<Registry> registry = new Registry();
    nsCOMPtr<nsIComponentRegistrar> registrar;
    NS_GetComponentRegistrar(getter_AddRefs(registrar));
    static const nsCID kCID = {0x2b54a0f1, 0x6c2e, 0x4d1b, {0x90, 0x7a, 0x31, 0xe8, 0x5c, 0x02, 0x6d, 0x9f}};
    // Under the database service's contract id, so code that asks the service manager for that
    // service gets the registry.
    registrar->RegisterFactory(kCID, "registry", OV_DATABASESERVICE_CONTRACTID, registry);
    OV_SetDatabaseStore(new NothingStored());
    nsCOMPtr<ovIDatabaseDataSource> source;
    ovDatabaseDataSourceConstructor(nullptr, NS_GET_IID(ovIDatabaseDataSource), getter_AddRefs(source));
    // Only the data source and the registry are supplied; the other three services are null in
    // this process.
    ovResourceServices::Set(nullptr, nullptr, source, registry, nullptr);
    auto* fixture = new Fixture();
    for (int p = 0; p < kProperties; ++p) {
      fixture->names.emplace_back(("Property" + std::to_string(p)).c_str());
      fixture->values.emplace_back(("a value of some length " + std::to_string(p)).c_str());
    }
    for (int r = 0; r < kResources; ++r) {
      std::string id = "ovelandi:1:2:" + std::to_string(r);
      nsCOMPtr<ovIResource> resource;
      ovResource::Create(nsCString(id.c_str()), nullptr, nullptr, getter_AddRefs(resource));
      for (int p = 0; p < kProperties; ++p) {
        // The same text goes to the resource and to its map, so both sides hold equal data when
        // the timing starts.
        resource->SetProperty(fixture->names[p], fixture->values[p]);
        fixture->maps[id][fixture->names[p].get()] = fixture->values[p].get();
      }
      fixture->resources.push_back(resource);
      fixture->ids.push_back(id);
    }
    return fixture;
  }();
  return *sFixture;
}

void BM_ResourceGetProperty(benchmark::State& aState) {
  Fixture& f = Shared();
  // Declared outside the loop, so each round refills one string; the map row does the same with
  // its own.
  nsCString value;
  size_t i = 0;
  for (auto _ : aState) {
    f.resources[i % kResources]->GetProperty(f.names[i % kProperties], value);
    benchmark::DoNotOptimize(value.get());
    ++i;
  }
}
BENCHMARK(BM_ResourceGetProperty);

void BM_MapGetProperty(benchmark::State& aState) {
  Fixture& f = Shared();
  std::string value;
  size_t i = 0;
  for (auto _ : aState) {
    // The same work a caller with ids and names in hand does.
    const auto& properties = f.maps.find(f.ids[i % kResources])->second;
    // Both finds are used without a check because Shared filled every id with every name. The key
    // string is built from the name's characters on each call and the text is copied out, and both
    // are part of the time.
    value = properties.find(f.names[i % kProperties].get())->second;
    benchmark::DoNotOptimize(value.data());
    ++i;
  }
}
BENCHMARK(BM_MapGetProperty);

void BM_ResourceSetProperty(benchmark::State& aState) {
  Fixture& f = Shared();
  size_t i = 0;
  for (auto _ : aState) {
    // Writes the neighbouring property's text: i = 0 puts values[1] into Property0, and i = 19
    // wraps round to put values[0] into Property19. The first pass therefore replaces what Shared
    // stored with a different text.
    f.resources[i % kResources]->SetProperty(f.names[i % kProperties], f.values[(i + 1) % kProperties]);
    ++i;
  }
}
BENCHMARK(BM_ResourceSetProperty);

void BM_MapSetProperty(benchmark::State& aState) {
  Fixture& f = Shared();
  size_t i = 0;
  for (auto _ : aState) {
    // Every id and name is already in the maps, so the brackets find existing entries and the row
    // times lookup and assignment, not insertion. The values are chosen as in the resource row.
    f.maps[f.ids[i % kResources]][f.names[i % kProperties].get()] = f.values[(i + 1) % kProperties].get();
    ++i;
  }
}
BENCHMARK(BM_MapSetProperty);

}  // namespace
