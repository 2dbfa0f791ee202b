#include "core/src/ovOrderedHashtable.h"

#include <algorithm>
#include <new>
#include <utility>

#include "core/src/ovKeyedHash.h"

namespace {
// Up to this many slots a table is searched in place: cheaper than hashing.
constexpr size_t kInPlace = 8;
constexpr size_t kFirstSlots = 4;
constexpr size_t kFirstBuckets = 32;
}  // namespace

// Keys may come from peers: a linear hash would let them pick keys that
// all share one bucket. The order of keys never depends on the hash.
size_t ovOrderedHashtable::Hash(std::string_view aKey) {
  return size_t(OV_KeyedHash(aKey.data(), aKey.size()));
}

ovOrderedHashtable::ovOrderedHashtable() = default;

uint32_t ovOrderedHashtable::Find(std::string_view aKey, size_t* aBucket, size_t* aHash, bool* aHashed) const {
  if (mIndex.empty()) {
    for (size_t i = 0; i < mSlots.size(); ++i) {
      if (mSlots[i].mKey == aKey) return uint32_t(i);  // in-place tables have no holes
    }
    return kNone;
  }
  size_t mask = mIndex.size() - 1;
  const size_t hash = Hash(aKey);
  if (aHash) *aHash = hash;
  if (aHashed) *aHashed = true;
  for (size_t bucket = hash & mask;; bucket = (bucket + 1) & mask) {
    uint32_t slot = mIndex[bucket];
    if (slot == kNone) return kNone;
    if (slot != kGone && mSlots[slot].mKey == aKey) {
      if (aBucket) *aBucket = bucket;
      return slot;
    }
  }
}

void ovOrderedHashtable::Place(uint32_t aSlot) {
  Slot& slot = mSlots[aSlot];
  if (!slot.mHashed) {
    slot.mHash = Hash(slot.mKey);
    slot.mHashed = true;
  }
  size_t mask = mIndex.size() - 1;
  size_t bucket = slot.mHash & mask;
  while (mIndex[bucket] != kNone && mIndex[bucket] != kGone) bucket = (bucket + 1) & mask;
  if (mIndex[bucket] == kNone) ++mIndexUsed;
  mIndex[bucket] = aSlot;
}

void ovOrderedHashtable::Reindex(size_t aBuckets) {
  std::vector<uint32_t> index(aBuckets, kNone);
  mIndex.swap(index);
  mIndexUsed = 0;
  for (size_t i = 0; i < mSlots.size(); ++i) {
    if (mSlots[i].mLive) Place(uint32_t(i));
  }
}

void ovOrderedHashtable::Compact() {
  size_t buckets = kFirstBuckets;
  while (buckets < size_t(mLive) * 4) buckets *= 2;
  std::vector<uint32_t> index(buckets, kNone);  // the only allocation: before any change
  mSlots.erase(std::remove_if(mSlots.begin(), mSlots.end(), [](const Slot& aSlot) { return !aSlot.mLive; }),
               mSlots.end());
  mIndex.swap(index);
  mIndexUsed = 0;
  for (size_t i = 0; i < mSlots.size(); ++i) Place(uint32_t(i));
}

already_AddRefed<nsISupports> ovOrderedHashtable::Get(const nsACString& aKey) const {
  nsCOMPtr<nsISupports> value = GetWeak(aKey);
  return value.forget();
}

nsISupports* ovOrderedHashtable::GetWeak(const nsACString& aKey) const {
  uint32_t slot = Find(aKey.View());
  return slot == kNone ? nullptr : mSlots[slot].mValue.get();
}

bool ovOrderedHashtable::Contains(const nsACString& aKey) const { return Find(aKey.View()) != kNone; }

bool ovOrderedHashtable::Put(const nsACString& aKey, nsISupports* aValue, nsCOMPtr<nsISupports>* aOld) {
  nsCOMPtr<nsISupports> fresh = aValue;
  return PutTaking(aKey, fresh, aOld);
}

bool ovOrderedHashtable::PutTaking(const nsACString& aKey, nsCOMPtr<nsISupports>& aValue,
                                   nsCOMPtr<nsISupports>* aOld) {
  nsCOMPtr<nsISupports>& fresh = aValue;
  std::string_view key = aKey.View();
  try {
    size_t bucket = 0;
    size_t hash = 0;
    bool hashed = false;
    uint32_t found = Find(key, &bucket, &hash, &hashed);
    if (found != kNone && found + 1 == mSlots.size()) {
      // Already last: only the value changes.
      mSlots[found].mValue.swap(fresh);
      if (aOld) aOld->swap(fresh);
      return true;
    }
    if (found != kNone && mIndex.empty()) {
      // A small table: rotate the entry to the end, nothing allocates.
      std::rotate(mSlots.begin() + found, mSlots.begin() + found + 1, mSlots.end());
      mSlots.back().mValue.swap(fresh);
      if (aOld) aOld->swap(fresh);
      return true;
    }
    if (mSlots.size() == mSlots.capacity()) {
      if (!mIndex.empty() && mSlots.size() >= 2 * size_t(mLive)) {
        // Mostly holes: closing them makes the room.
        Compact();
        if (found != kNone) found = Find(key, &bucket);
      } else {
        mSlots.reserve(std::max(kFirstSlots, mSlots.size() * 2));
      }
    }
    bool indexed = !mIndex.empty() || mSlots.size() + 1 > kInPlace;
    if (indexed && (mIndex.empty() || (size_t(mIndexUsed) + 1) * 2 > mIndex.size())) {
      size_t buckets = kFirstBuckets;
      while (buckets < (size_t(mLive) + 1) * 4) buckets *= 2;
      Reindex(buckets);
      if (found != kNone) found = Find(key, &bucket);
    }
    // From here nothing throws but the key copy, made first.
    Slot slot{std::string(key), std::move(fresh), true, hashed, hash};
    uint32_t position = uint32_t(mSlots.size());
    mSlots.push_back(std::move(slot));  // capacity reserved above
    if (found != kNone) {
      // The old entry becomes a hole; its bucket now names the new slot.
      mSlots[found].mLive = false;
      std::string().swap(mSlots[found].mKey);
      nsCOMPtr<nsISupports> old = std::move(mSlots[found].mValue);
      mIndex[bucket] = position;
      if (aOld) aOld->swap(old);
    } else {
      ++mLive;
      if (!mIndex.empty()) Place(position);
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool ovOrderedHashtable::Remove(const nsACString& aKey, nsCOMPtr<nsISupports>* aOld) {
  size_t bucket = 0;
  uint32_t found = Find(aKey.View(), &bucket);
  if (found == kNone) return false;
  // Drop the value after the bookkeeping: its destructor may run code.
  nsCOMPtr<nsISupports> value = std::move(mSlots[found].mValue);
  --mLive;
  if (mIndex.empty()) {
    mSlots.erase(mSlots.begin() + found);
  } else {
    mIndex[bucket] = kGone;
    mSlots[found].mLive = false;
    std::string().swap(mSlots[found].mKey);
    if (found + 1 == mSlots.size()) {
      while (!mSlots.empty() && !mSlots.back().mLive) mSlots.pop_back();
    }
  }
  if (aOld) aOld->swap(value);
  return true;
}

void ovOrderedHashtable::Clear() {
  ovOrderedHashtable gone;
  Swap(gone);
}

void ovOrderedHashtable::Empty() noexcept {
  mSlots.clear();
  // An empty index is an in-place table again; a larger one gets a new
  // index when it grows past the threshold.
  mIndex.clear();
  mLive = 0;
  mIndexUsed = 0;
}

bool ovOrderedHashtable::CopyFrom(const ovOrderedHashtable& aOther) {
  if (&aOther == this) return true;
  try {
    // Built aside, so a failure leaves this table as it was.
    ovOrderedHashtable fresh;
    fresh.mSlots.reserve(aOther.mLive);
    for (const Slot& slot : aOther.mSlots) {
      if (slot.mLive) fresh.mSlots.push_back(Slot{slot.mKey, slot.mValue, true});
    }
    fresh.mLive = uint32_t(fresh.mSlots.size());
    if (fresh.mSlots.size() > kInPlace) {
      size_t buckets = kFirstBuckets;
      while (buckets < size_t(fresh.mLive) * 4) buckets *= 2;
      fresh.Reindex(buckets);
    }
    Swap(fresh);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

std::vector<nsCString> ovOrderedHashtable::Keys() const {
  std::vector<nsCString> keys;
  keys.reserve(mLive);
  for (const Slot& slot : mSlots) {
    if (slot.mLive) keys.emplace_back(slot.mKey);
  }
  return keys;
}
