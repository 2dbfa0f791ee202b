/*
 * Keeps values in a hash map and their keys in a vector, which gives the order. The two must hold
 * the same keys: Put, Remove and Clear change both, while Enumerate and KeyAt walk the vector.
 */
#include "resource/src/ovOrderedInterfaceHashtable.h"

#include <algorithm>

#include "nsEnumeratorUtils.h"

namespace {
std::string KeyOf(const nsACString& aKey) { return std::string(PromiseFlatCString(aKey).get(), aKey.Length()); }
}  // namespace

bool ovOrderedInterfaceHashtable::Put(const nsACString& aKey, nsISupports* aValue) {
  const std::string key = KeyOf(aKey);
  // Drops the old place first, or the key would stand in the order twice: with a, b, c, putting a
  // gives b, c, a.
  if (mEntries.count(key)) Remove(aKey);
  mOrder.push_back(key);
  mEntries[key] = aValue;
  return true;
}

// A key stored with a null value gives true and null, so callers test both.
bool ovOrderedInterfaceHashtable::Get(const nsACString& aKey, nsISupports** aValue) const {
  *aValue = nullptr;
  auto found = mEntries.find(KeyOf(aKey));
  if (found == mEntries.end()) return false;
  found->second.CopyTo(aValue);
  return true;
}

void ovOrderedInterfaceHashtable::Remove(const nsACString& aKey) {
  const std::string key = KeyOf(aKey);
  if (!mEntries.erase(key)) return;
  auto at = std::find(mOrder.begin(), mOrder.end(), key);
  if (at != mOrder.end()) mOrder.erase(at);
}

void ovOrderedInterfaceHashtable::Clear() {
  mEntries.clear();
  mOrder.clear();
}

nsresult ovOrderedInterfaceHashtable::Enumerate(nsISimpleEnumerator** aResult) const {
  // Strong references keep the values alive for the enumerator, even if the table changes later.
  std::vector<nsCOMPtr<nsISupports>> values;
  values.reserve(mOrder.size());
  for (const std::string& key : mOrder) {
    auto found = mEntries.find(key);
    if (found == mEntries.end()) return NS_ERROR_UNEXPECTED;
    values.push_back(found->second);
  }
  return NS_NewArrayEnumerator(aResult, std::move(values));
}

nsCString ovOrderedInterfaceHashtable::KeyAt(PRUint32 aIndex) const {
  if (aIndex >= mOrder.size()) return nsCString();
  return nsCString(mOrder[aIndex].c_str());
}
