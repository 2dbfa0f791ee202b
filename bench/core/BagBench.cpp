// Property-bag set and get of 10,000 properties beside a plain
// std::unordered_map of the same variants, and the cost of re-setting N
// properties that are already there (must grow linearly with N).
#include <benchmark/benchmark.h>

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/src/ovCoreDataConstructors.h"
#include "core/src/ovCoreValueConstructors.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIComponentRegistrar.h"
#include "nsIGenericFactory.h"
#include "nsIVariant.h"
#include "nsXPCOM.h"
#include "ovIBase64Utils.h"
#include "ovIMutablePropertyBag.h"
#include "ovIThreadsafeVariant.h"
#include "ovIVariantUtils.h"

namespace {

// Measures a property bag against std::unordered_map for filling, lookup and overwriting, with
// both sides using the same names and variant objects. Constructing a Fixture calls StartOnce,
// which starts XPCOM and registers the factories, so a Fixture has to exist before NewBag is
// called. Fixtures are built outside the timed loops. The set benchmarks create their container
// inside the loop, while the get and reset benchmarks fill it beforehand and time only the later
// accesses.
void StartOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Static because a generic factory keeps the address of its row and reads it after this lambda
    // has returned.
    static const nsModuleComponentInfo kRows[] = {
        {"Base64 Utils", OV_BASE64UTILS_CID, OV_BASE64UTILS_CONTRACTID, ovBase64UtilsConstructor},
        {"Variant Utilities", {0x6a2f0024, 0x5b17, 0x4c0e, {0x9d, 0x41, 0x7e, 0x22, 0x0b, 0x5c, 0x88, 0x13}},
         OV_VARIANTUTILS_CONTRACTID, ovVariantUtilsConstructor},
        {"Mutable Property Bag", {0x6a2f0018, 0x5b17, 0x4c0e, {0x9d, 0x41, 0x7e, 0x22, 0x0b, 0x5c, 0x88, 0x13}},
         OV_MUTABLEPROPERTYBAG_CONTRACTID, ovMutablePropertyBagConstructor},
        {"Threadsafe Variant", {0x6a2f0033, 0x5b17, 0x4c0e, {0x9d, 0x41, 0x7e, 0x22, 0x0b, 0x5c, 0x88, 0x13}},
         OV_THREADSAFEVARIANT_CONTRACTID, ovThreadsafeVariantConstructor},
    };
    // XPCOM has to be up before there is a registrar to ask for.
    NS_InitXPCOM2(nullptr, nullptr, nullptr);
    nsCOMPtr<nsIComponentRegistrar> registrar;
    NS_GetComponentRegistrar(getter_AddRefs(registrar));
    for (const nsModuleComponentInfo& row : kRows) {
      nsCOMPtr<nsIGenericFactory> factory;
      NS_NewGenericFactory(getter_AddRefs(factory), &row);
      registrar->RegisterFactory(row.mCID, row.mDescription, row.mContractID, factory);
    }
  });
}

// names[i] goes with values[i], and the variant at i holds the integer i.
struct Fixture {
  std::vector<nsCString> names;
  std::vector<nsCOMPtr<nsIVariant>> values;
  explicit Fixture(size_t aCount) {
    StartOnce();
    for (size_t i = 0; i < aCount; ++i) {
      // The products grow with i, so no name occurs twice; i = 2 gives "property.15838".
      names.emplace_back(("property." + std::to_string(i * 7919)).c_str());
      nsCOMPtr<nsIWritableVariant> v = do_CreateInstance(OV_THREADSAFEVARIANT_CONTRACTID);
      v->SetAsInt32(PRInt32(i));
      // The vector's nsCOMPtr takes its own reference, so the variant outlives v.
      values.emplace_back(v.get());
    }
  }
};

nsCOMPtr<ovIMutablePropertyBag> NewBag() {
  nsCOMPtr<ovIMutablePropertyBag> bag = do_CreateInstance(OV_MUTABLEPROPERTYBAG_CONTRACTID);
  return bag;
}

constexpr size_t kProperties = 10000;

void BM_BagSet(benchmark::State& aState) {
  Fixture f(kProperties);
  for (auto _ : aState) {
    // Creating and destroying the bag is part of the timing, as it is for the map in BM_MapSet,
    // and every set is an insertion of a new name.
    nsCOMPtr<ovIMutablePropertyBag> bag = NewBag();
    for (size_t i = 0; i < kProperties; ++i) bag->SetProperty(f.names[i], f.values[i]);
    benchmark::DoNotOptimize(bag.get());
  }
  aState.SetItemsProcessed(int64_t(aState.iterations() * kProperties));
}

void BM_MapSet(benchmark::State& aState) {
  Fixture f(kProperties);
  for (auto _ : aState) {
    std::unordered_map<std::string, nsCOMPtr<nsIVariant>> map;
    for (size_t i = 0; i < kProperties; ++i) map[f.names[i].Storage()] = f.values[i];
    benchmark::DoNotOptimize(map.size());
  }
  aState.SetItemsProcessed(int64_t(aState.iterations() * kProperties));
}

void BM_BagGet(benchmark::State& aState) {
  Fixture f(kProperties);
  nsCOMPtr<ovIMutablePropertyBag> bag = NewBag();
  for (size_t i = 0; i < kProperties; ++i) bag->SetProperty(f.names[i], f.values[i]);
  for (auto _ : aState) {
    for (size_t i = 0; i < kProperties; ++i) {
      // The pointer is scoped to one lookup, so taking and dropping a reference is timed too.
      // BM_MapGet copies into an nsCOMPtr to carry the same cost.
      nsCOMPtr<nsIVariant> value;
      bag->GetProperty(f.names[i], getter_AddRefs(value));
      benchmark::DoNotOptimize(value.get());
    }
  }
  aState.SetItemsProcessed(int64_t(aState.iterations() * kProperties));
}

void BM_MapGet(benchmark::State& aState) {
  Fixture f(kProperties);
  std::unordered_map<std::string, nsCOMPtr<nsIVariant>> map;
  for (size_t i = 0; i < kProperties; ++i) map[f.names[i].Storage()] = f.values[i];
  for (auto _ : aState) {
    for (size_t i = 0; i < kProperties; ++i) {
      // The result of find is dereferenced unchecked, which holds only because the loop above
      // inserted these same names.
      nsCOMPtr<nsIVariant> value = map.find(f.names[i].Storage())->second;
      benchmark::DoNotOptimize(value.get());
    }
  }
  aState.SetItemsProcessed(int64_t(aState.iterations() * kProperties));
}

// Every property is there already: each set moves its name to the end of
// the order. Time per property must not grow with N.
void BM_BagReset(benchmark::State& aState) {
  size_t count = size_t(aState.range(0));
  Fixture f(count);
  nsCOMPtr<ovIMutablePropertyBag> bag = NewBag();
  for (size_t i = 0; i < count; ++i) bag->SetProperty(f.names[i], f.values[i]);
  for (auto _ : aState) {
    // Values are assigned in mirror order: with 1000 properties, property 0 gets the variant of
    // 999. The counts used are even, so the first pass changes every value; later passes store the
    // same variants again.
    for (size_t i = 0; i < count; ++i) bag->SetProperty(f.names[i], f.values[count - 1 - i]);
  }
  aState.SetItemsProcessed(int64_t(aState.iterations() * count));
  // Gives the library the N against which the times of the different sizes are fitted.
  aState.SetComplexityN(int64_t(count));
}

// The map has no order to maintain, so this is the cost of a lookup and a pointer assignment
// alone.
void BM_MapReset(benchmark::State& aState) {
  size_t count = size_t(aState.range(0));
  Fixture f(count);
  std::unordered_map<std::string, nsCOMPtr<nsIVariant>> map;
  for (size_t i = 0; i < count; ++i) map[f.names[i].Storage()] = f.values[i];
  for (auto _ : aState) {
    for (size_t i = 0; i < count; ++i) map[f.names[i].Storage()] = f.values[count - 1 - i];
  }
  aState.SetItemsProcessed(int64_t(aState.iterations() * count));
  aState.SetComplexityN(int64_t(count));
}

}  // namespace

BENCHMARK(BM_BagSet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MapSet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BagGet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MapGet)->Unit(benchmark::kMicrosecond);
// Runs with 1000, 10000 and 100000 properties. With oN the fit is fixed to a linear curve, so
// growth of another kind shows as a large RMS rather than as another reported complexity.
BENCHMARK(BM_BagReset)->RangeMultiplier(10)->Range(1000, 100000)->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MapReset)->RangeMultiplier(10)->Range(1000, 100000)->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);
