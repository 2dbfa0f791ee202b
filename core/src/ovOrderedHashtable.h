// A hash table from a string key to a strongly held interface pointer that
// also keeps its keys in the order of their last Put. Shared by the
// property bag and the hashed queue, which guard it with their own locks:
// the table itself is not locked.
//
// The entries live in one vector in put order. Small tables (most bags
// hold a handful of names) are searched in place; larger ones get an open
// index of slot numbers beside the vector. Put, Remove and Get are O(1) on
// average: a re-put or removed entry leaves a hole that a later compaction
// closes, so nothing walks the order list.
#ifndef OV_CORE_SRC_OVORDEREDHASHTABLE_H_
#define OV_CORE_SRC_OVORDEREDHASHTABLE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "nsCOMPtr.h"
#include "nsString.h"

class ovOrderedHashtable {
 public:
  ovOrderedHashtable();
  ovOrderedHashtable(const ovOrderedHashtable&) = delete;
  ovOrderedHashtable& operator=(const ovOrderedHashtable&) = delete;

  // The value with a new reference, or null when the key is absent.
  already_AddRefed<nsISupports> Get(const nsACString& aKey) const;
  // Without taking a reference; valid while the entry stays.
  nsISupports* GetWeak(const nsACString& aKey) const;
  bool Contains(const nsACString& aKey) const;
  // Stores aValue under aKey and moves the key to the end of the order.
  // False (and the table unchanged) when memory runs out. The value
  // replaced, if any, goes to *aOld so that the caller can release it
  // after letting go of its lock.
  bool Put(const nsACString& aKey, nsISupports* aValue, nsCOMPtr<nsISupports>* aOld = nullptr);
  // Put with the caller's reference, which is taken when it succeeds:
  // aValue is left empty then, or holding the value replaced when aOld is
  // null. Unchanged when it fails.
  bool PutTaking(const nsACString& aKey, nsCOMPtr<nsISupports>& aValue, nsCOMPtr<nsISupports>* aOld = nullptr);
  // True when the key was there; its value goes to *aOld as for Put.
  bool Remove(const nsACString& aKey, nsCOMPtr<nsISupports>* aOld = nullptr);
  void Clear();
  // Clear that keeps the room of the entries, for a table filled again at
  // once. The values are released in place: their destructors must not
  // use the table.
  void Empty() noexcept;
  // Exchanges the contents, for a Clear whose values die outside a lock.
  void Swap(ovOrderedHashtable& aOther) noexcept {
    mSlots.swap(aOther.mSlots);
    mIndex.swap(aOther.mIndex);
    std::swap(mLive, aOther.mLive);
    std::swap(mIndexUsed, aOther.mIndexUsed);
  }

  // Becomes a copy of aOther's entries, in its order, holes closed; each
  // value gets a reference of its own. False (and unchanged) when memory
  // runs out. What this held before is released here: call it on a table
  // no lock of a caller guards, or an empty one.
  bool CopyFrom(const ovOrderedHashtable& aOther);

  PRUint32 Count() const { return mLive; }
  // The keys, first put first.
  std::vector<nsCString> Keys() const;
  template <class F>
  void ForEachInOrder(F&& aFunction) const {
    for (const Slot& slot : mSlots) {
      if (slot.mLive) aFunction(slot.mKey, slot.mValue.get());
    }
  }

 private:
  struct Slot {
    std::string mKey;
    nsCOMPtr<nsISupports> mValue;
    bool mLive = true;
    // Hash(mKey), kept once worked out: reindexing hashes no key again.
    bool mHashed = false;
    size_t mHash = 0;
  };
  static constexpr uint32_t kNone = UINT32_MAX;   // no slot / empty bucket
  static constexpr uint32_t kGone = UINT32_MAX - 1;  // bucket of a removed entry

  static size_t Hash(std::string_view aKey);
  // The slot holding aKey, or kNone; *aBucket gets its index bucket and
  // *aHash the key's hash when the index was searched (*aHashed true).
  uint32_t Find(std::string_view aKey, size_t* aBucket = nullptr, size_t* aHash = nullptr,
                bool* aHashed = nullptr) const;
  // A fresh index of aBuckets buckets over the live slots (may throw).
  void Reindex(size_t aBuckets);
  // Closes the holes and reindexes (may throw; unchanged then).
  void Compact();
  void Place(uint32_t aSlot);

  std::vector<Slot> mSlots;     // put order, with holes in indexed tables
  std::vector<uint32_t> mIndex; // empty while the table is searched in place
  uint32_t mLive = 0;
  uint32_t mIndexUsed = 0;      // buckets not kNone, removed ones included
};

#endif  // OV_CORE_SRC_OVORDEREDHASHTABLE_H_
