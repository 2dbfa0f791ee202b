// A hash table from a string key to a strongly held interface pointer that
// also keeps its keys in the order of their last Put. Shared by the
// property bag and the hashed queue, which guard it with their own locks:
// the table itself is not locked.
//
// Put, Remove and Get are O(1) on average: each entry knows its place in
// the order list, so re-putting a key moves it to the end without a walk.
#ifndef OV_CORE_SRC_OVORDEREDHASHTABLE_H_
#define OV_CORE_SRC_OVORDEREDHASHTABLE_H_

#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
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
  // True when the key was there; its value goes to *aOld as for Put.
  bool Remove(const nsACString& aKey, nsCOMPtr<nsISupports>* aOld = nullptr);
  void Clear();
  // Exchanges the contents, for a Clear whose values die outside a lock.
  void Swap(ovOrderedHashtable& aOther) {
    mTable.swap(aOther.mTable);
    mOrder.swap(aOther.mOrder);
  }

  PRUint32 Count() const { return PRUint32(mTable.size()); }
  // The keys, first put first.
  std::vector<nsCString> Keys() const;
  template <class F>
  void ForEachInOrder(F&& aFunction) const {
    for (const std::string& key : mOrder) aFunction(key, mTable.find(key)->second.mValue.get());
  }

 private:
  struct Entry {
    nsCOMPtr<nsISupports> mValue;
    std::list<std::string>::iterator mPosition;
  };
  // Heterogeneous lookup, so a lookup does not copy the key.
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view aKey) const noexcept;
  };
  struct Equal {
    using is_transparent = void;
    bool operator()(std::string_view aA, std::string_view aB) const noexcept { return aA == aB; }
  };

  std::unordered_map<std::string, Entry, Hash, Equal> mTable;
  std::list<std::string> mOrder;
};

#endif  // OV_CORE_SRC_OVORDEREDHASHTABLE_H_
