#include "core/src/ovOrderedHashtable.h"

#include <new>

#include "core/src/ovKeyedHash.h"

namespace {
constexpr size_t kInitialEntries = 16;
}

// Keys may come from peers: a linear hash would let them pick keys that
// all share one bucket. The order of keys never depends on the hash.
size_t ovOrderedHashtable::Hash::operator()(std::string_view aKey) const noexcept {
  return size_t(OV_KeyedHash(aKey.data(), aKey.size()));
}

// The buckets come with the first entry: many tables (attribute bags of
// empty elements, cleared bags) never hold one.
ovOrderedHashtable::ovOrderedHashtable() = default;

already_AddRefed<nsISupports> ovOrderedHashtable::Get(const nsACString& aKey) const {
  nsCOMPtr<nsISupports> value = GetWeak(aKey);
  return value.forget();
}

nsISupports* ovOrderedHashtable::GetWeak(const nsACString& aKey) const {
  auto it = mTable.find(aKey.View());
  return it == mTable.end() ? nullptr : it->second.mValue.get();
}

bool ovOrderedHashtable::Contains(const nsACString& aKey) const {
  return mTable.find(aKey.View()) != mTable.end();
}

bool ovOrderedHashtable::Put(const nsACString& aKey, nsISupports* aValue, nsCOMPtr<nsISupports>* aOld) {
  try {
    auto it = mTable.find(aKey.View());
    if (it != mTable.end()) {
      // Move the key's node to the end; no allocation, so nothing can fail.
      mOrder.splice(mOrder.end(), mOrder, it->second.mPosition);
      nsCOMPtr<nsISupports> fresh = aValue;
      it->second.mValue.swap(fresh);
      if (aOld) aOld->swap(fresh);
      return true;
    }
    if (mTable.empty() && mTable.bucket_count() < kInitialEntries) mTable.reserve(kInitialEntries);
    mOrder.emplace_back(aKey.View());
    try {
      Entry entry{aValue, std::prev(mOrder.end())};
      mTable.emplace(mOrder.back(), std::move(entry));
    } catch (...) {
      mOrder.pop_back();
      throw;
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool ovOrderedHashtable::Remove(const nsACString& aKey, nsCOMPtr<nsISupports>* aOld) {
  auto it = mTable.find(aKey.View());
  if (it == mTable.end()) return false;
  // Drop the value after the bookkeeping: its destructor may run code.
  nsCOMPtr<nsISupports> value = std::move(it->second.mValue);
  mOrder.erase(it->second.mPosition);
  mTable.erase(it);
  if (aOld) aOld->swap(value);
  return true;
}

void ovOrderedHashtable::Clear() {
  std::unordered_map<std::string, Entry, Hash, Equal> table;
  table.swap(mTable);
  mOrder.clear();
}

std::vector<nsCString> ovOrderedHashtable::Keys() const {
  std::vector<nsCString> keys;
  keys.reserve(mOrder.size());
  for (const std::string& key : mOrder) keys.emplace_back(key);
  return keys;
}
