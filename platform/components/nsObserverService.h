// "@mozilla.org/observer-service;1". Each topic keeps its observers in
// registration order in a list that notifications share: a notification
// takes a reference to the current list under the lock and runs over it
// without the lock, so observers may change the lists while notified and
// nothing they do runs under the lock. A change edits the list in place
// when no notification holds it, and copies it once otherwise; removed
// entries leave holes that are squeezed out when they outnumber the live
// ones. An index by observer makes adding and removing O(1) amortised.
// A weakly held observer is held during its notification through
// ns_impl::WeakHolder, so notifying threads write no shared count per
// observer.
// Dead weak observers are dropped when the topic fires, and by adding
// once their number has doubled since the last sweep, so they cannot pile
// up on a topic that rarely fires.
#ifndef OV_PLATFORM_NSOBSERVERSERVICE_H_
#define OV_PLATFORM_NSOBSERVERSERVICE_H_

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIObserver.h"
#include "nsIObserverService.h"
#include "nsIWeakReference.h"
#include "nsWeakReference.h"

class nsObserverService final : public nsIObserverService {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIOBSERVERSERVICE

  nsObserverService() = default;

 private:
  ~nsObserverService() override;

  struct Observer {
    nsCOMPtr<nsIObserver> mStrong;
    nsCOMPtr<nsIWeakReference> mWeak;
    // Not a reference: the observer behind mWeak, held through
    // ns_impl::WeakHolder instead of a query per notification; null when
    // mWeak is not the platform's own.
    nsIObserver* mWeakObserver = nullptr;
    const ns_impl::WeakLiveness* mWeakAlive = nullptr;  // mWeak's, with mWeakObserver
    // What the index knows it by: objects the entry keeps alive, so an
    // address is never that of a dead observer.
    const void* Key() const { return mStrong ? static_cast<const void*>(mStrong.get()) : mWeak.get(); }
    bool Empty() const { return !mStrong && !mWeak; }
  };
  // Shared by the topic and the notifications running over it; only an
  // unshared list is changed.
  struct List {
    std::atomic<int> mRefs{1};
    std::vector<Observer> mEntries;  // empty entries are holes
  };
  // A list reference that drops itself; dropping the last one releases the
  // observers, so it is never done under the lock.
  class ListRef {
   public:
    ListRef() = default;
    explicit ListRef(List* aList) : mList(aList) {}
    ListRef(ListRef&& aOther) noexcept : mList(aOther.mList) { aOther.mList = nullptr; }
    ListRef& operator=(ListRef&& aOther) noexcept;
    ListRef(const ListRef&) = delete;
    ListRef& operator=(const ListRef&) = delete;
    ~ListRef() { Reset(); }
    void Reset();
    List* get() const { return mList; }
    List* operator->() const { return mList; }
    List& operator*() const { return *mList; }
    explicit operator bool() const { return mList != nullptr; }

   private:
    List* mList = nullptr;
  };
  struct Topic {
    ListRef mList;
    std::unordered_map<const void*, size_t> mIndex;  // key -> position in mList
    size_t mHoles = 0;
    size_t mWeak = 0;         // weak entries, live or dead
    size_t mSweepAt = kFirstSweep;  // weak entries that start a sweep
  };
  // Released after the lock is left.
  struct Garbage {
    std::vector<ListRef> mLists;
    std::vector<Observer> mObservers;
  };
  struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view aText) const noexcept { return std::hash<std::string_view>{}(aText); }
  };
  static constexpr size_t kFirstSweep = 64;

  // Under mLock.
  ListRef Share(const char* aTopic) const;
  // Under mLock: the topic's list, made unshared (and squeezed) first.
  static List& Writable(Topic& aTopic, Garbage& aGarbage);
  static void Squeeze(Topic& aTopic);
  // Under mLock: drops the entry at aKey; false when there is none.
  bool Erase(std::unordered_map<std::string, Topic, StringHash, std::equal_to<>>::iterator aTopic,
             const void* aKey, Garbage& aGarbage);
  // Drops the entries of these dead weak references.
  void Prune(const char* aTopic, const std::vector<nsIWeakReference*>& aDead);
  // Resolves a shared list's weak entries outside the lock and prunes the
  // dead ones.
  void Sweep(const char* aTopic, ListRef aList);

  mutable std::mutex mLock;
  std::unordered_map<std::string, Topic, StringHash, std::equal_to<>> mTopics;
};

#endif  // OV_PLATFORM_NSOBSERVERSERVICE_H_
