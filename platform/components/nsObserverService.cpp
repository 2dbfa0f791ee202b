/*
 * Delivers topic notifications to registered observers and lets them add, remove and notify from
 * inside a callback. AddObserver and RemoveObserver find the topic under mLock and change its list
 * through Writable, while NotifyObservers and EnumerateObservers take a counted reference with
 * Share and walk the list after the lock is left. Lists and observers dropped under the lock
 * collect in a Garbage declared before the lock guard, so they are destroyed once the mutex, which
 * is not recursive, is free again. NotifyObservers and Sweep find the dead weak observers and hand
 * them to Prune.
 */
#include "nsObserverService.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "nsEnumeratorUtils.h"
#include "nsIGenericFactory.h"
#include "nsIWeakReferenceUtils.h"
#include "nsPlatformComponents.h"
#include "nsWeakReference.h"

#define OV_LOG_MODULE "observers"

namespace {
std::atomic<nsObserverTraceHook> gTraceHook{nullptr};
thread_local PRUint32 tNotifyDepth = 0;

// Counts nested notifications on this thread and takes the level back on every way out. The
// outermost call reports depth 1 to the trace hook; one made from inside its Observe reports 2.
struct DepthGuard {
  DepthGuard() { ++tNotifyDepth; }
  ~DepthGuard() { --tNotifyDepth; }
};
}  // namespace

// Returns the hook it replaces, so a caller can restore it. Another thread may have loaded the old
// hook just before the exchange, so that hook must stay callable a little longer.
nsObserverTraceHook NS_SetObserverTraceHook(nsObserverTraceHook aHook) { return gTraceHook.exchange(aHook); }

NS_IMPL_ISUPPORTS(nsObserverService, nsIObserverService)

nsObserverService::~nsObserverService() {
  // Observers' destructors may call back; none runs with the map half gone.
  decltype(mTopics) topics;
  {
    std::lock_guard<std::mutex> lock(mLock);
    topics.swap(mTopics);
  }
}

nsObserverService::ListRef& nsObserverService::ListRef::operator=(ListRef&& aOther) noexcept {
  if (this != &aOther) {
    // May delete the old list and so release its observers; under the lock, the target has to be
    // empty already.
    Reset();
    mList = aOther.mList;
    aOther.mList = nullptr;
  }
  return *this;
}

void nsObserverService::ListRef::Reset() {
  // The release half publishes this thread's use of the list; the acquire half lets the last
  // holder delete it after all other use has ended.
  if (mList && mList->mRefs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete mList;
  mList = nullptr;
}

nsObserverService::ListRef nsObserverService::Share(const char* aTopic) const {
  auto it = mTopics.find(std::string_view(aTopic));
  if (it == mTopics.end()) return ListRef();
  List* list = it->second.mList.get();
  // ListRef's constructor adopts a count instead of adding one, so the count is raised first.
  // Relaxed is enough because the topic's own reference keeps the list alive under mLock.
  list->mRefs.fetch_add(1, std::memory_order_relaxed);
  return ListRef(list);
}

// A list that a notification still runs over is left to it: the topic
// goes on with a squeezed copy.
nsObserverService::List& nsObserverService::Writable(Topic& aTopic, Garbage& aGarbage) {
  // New references are taken under mLock, so a count of 1 seen here cannot grow before the edit is
  // done. The acquire pairs with the release in Reset.
  if (aTopic.mList->mRefs.load(std::memory_order_acquire) == 1) {
    // With 20 live entries the 21st hole triggers a squeeze; with 5 live ones it takes 17, so
    // short lists are not compacted over and over.
    if (aTopic.mHoles > 16 && aTopic.mHoles > aTopic.mIndex.size()) Squeeze(aTopic);
    return *aTopic.mList;
  }
  ListRef fresh(new List());
  fresh->mEntries.reserve(aTopic.mIndex.size() + 1);
  for (const Observer& entry : aTopic.mList->mEntries)
    if (!entry.Empty()) fresh->mEntries.push_back(entry);
  // Moved out before the assignment below, which then finds an empty mList and has nothing to
  // release under the lock.
  aGarbage.mLists.push_back(std::move(aTopic.mList));
  aTopic.mList = std::move(fresh);
  aTopic.mHoles = 0;
  aTopic.mIndex.clear();
  for (size_t i = 0; i < aTopic.mList->mEntries.size(); ++i) aTopic.mIndex[aTopic.mList->mEntries[i].Key()] = i;
  return *aTopic.mList;
}

void nsObserverService::Squeeze(Topic& aTopic) {
  std::vector<Observer>& entries = aTopic.mList->mEntries;
  size_t kept = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].Empty()) continue;
    // The target slot is a hole or an entry already moved from, so the assignment releases no
    // observer.
    if (kept != i) entries[kept] = std::move(entries[i]);
    aTopic.mIndex[entries[kept].Key()] = kept;
    ++kept;
  }
  entries.resize(kept);  // only holes go
  aTopic.mHoles = 0;
}

bool nsObserverService::Erase(decltype(mTopics)::iterator aTopic, const void* aKey, Garbage& aGarbage) {
  Topic& topic = aTopic->second;
  auto found = topic.mIndex.find(aKey);
  // A miss returns before anything is touched, so the caller's iterator stays valid for a second
  // try with another key.
  if (found == topic.mIndex.end()) return false;
  size_t position = found->second;
  List& list = Writable(topic, aGarbage);
  // Squeezing or copying may have moved it.
  position = topic.mIndex[aKey];
  Observer& entry = list.mEntries[position];
  if (entry.mWeak) --topic.mWeak;
  aGarbage.mObservers.push_back(std::move(entry));
  entry = Observer();
  topic.mIndex.erase(aKey);
  ++topic.mHoles;
  if (topic.mIndex.empty()) {
    // The last entry takes the topic with it, which leaves aTopic invalid; callers must look the
    // topic up again.
    aGarbage.mLists.push_back(std::move(topic.mList));
    mTopics.erase(aTopic);
  }
  return true;
}

// An observer that supports weak references is also recognised by its weak
// reference (one per live object), so no referent is resolved, and no
// reference released, while the lock is held.
NS_IMETHODIMP nsObserverService::AddObserver(nsIObserver* aObserver, const char* aTopic, PRBool aOwnsWeak) {
  NS_ENSURE_ARG_POINTER(aObserver);
  NS_ENSURE_ARG_POINTER(aTopic);
  Observer entry;
  nsCOMPtr<nsIWeakReference> key;
  NS_GetWeakReference(aObserver, getter_AddRefs(key));
  // An observer that cannot be held weakly is held strongly, as callers of
  // this platform expect.
  if (aOwnsWeak && key) {
    entry.mWeak = key;
    entry.mWeakAlive = ns_impl::CanHoldWeakly(key, aObserver);
    if (entry.mWeakAlive) entry.mWeakObserver = aObserver;
  } else
    entry.mStrong = aObserver;

  Garbage garbage;
  ListRef sweep;
  {
    std::lock_guard<std::mutex> lock(mLock);
    auto it = mTopics.find(std::string_view(aTopic));
    if (it == mTopics.end()) {
      it = mTopics.emplace(std::string(aTopic), Topic()).first;
      it->second.mList = ListRef(new List());
    }
    Topic& topic = it->second;
    // An observer already on the topic counts as success and keeps its first registration, even if
    // this call asks for the other kind of ownership.
    if (topic.mIndex.count(aObserver) || (key && topic.mIndex.count(key.get()))) return NS_OK;
    List& list = Writable(topic, garbage);
    topic.mIndex[entry.Key()] = list.mEntries.size();
    if (entry.mWeak) ++topic.mWeak;
    list.mEntries.push_back(std::move(entry));
    if (topic.mWeak >= topic.mSweepAt) {
      // One sweep at a time; the next when the weak entries have doubled.
      topic.mSweepAt = SIZE_MAX;
      // Counted here because ListRef adopts. The sweep itself waits until the lock is left, since
      // resolving weak references can run observer code.
      topic.mList->mRefs.fetch_add(1, std::memory_order_relaxed);
      sweep = ListRef(topic.mList.get());
    }
  }
  if (sweep) Sweep(aTopic, std::move(sweep));
  return NS_OK;
}

void nsObserverService::Sweep(const char* aTopic, ListRef aList) {
  std::vector<nsIWeakReference*> dead;  // kept alive by aList
  std::vector<nsCOMPtr<nsIObserver>> live;
  for (const Observer& entry : aList->mEntries) {
    if (!entry.mWeak) continue;
    nsCOMPtr<nsIObserver> observer = do_QueryReferent(entry.mWeak);
    if (observer)
      live.push_back(std::move(observer));
    else
      dead.push_back(entry.mWeak.get());
  }
  Prune(aTopic, dead);
  std::lock_guard<std::mutex> lock(mLock);
  auto it = mTopics.find(std::string_view(aTopic));
  // With 100 weak entries left the next sweep starts at 200; with 20 left it starts at
  // kFirstSweep, 64. This also lifts the SIZE_MAX that AddObserver set to keep a second sweep out.
  if (it != mTopics.end()) it->second.mSweepAt = std::max(kFirstSweep, 2 * it->second.mWeak);
}

NS_IMETHODIMP nsObserverService::RemoveObserver(nsIObserver* aObserver, const char* aTopic) {
  NS_ENSURE_ARG_POINTER(aObserver);
  NS_ENSURE_ARG_POINTER(aTopic);
  nsCOMPtr<nsIWeakReference> key;
  NS_GetWeakReference(aObserver, getter_AddRefs(key));
  Garbage garbage;
  std::lock_guard<std::mutex> lock(mLock);
  auto it = mTopics.find(std::string_view(aTopic));
  if (it == mTopics.end()) return NS_ERROR_FAILURE;
  // A strong entry is indexed by the observer's address and a weak one by its weak reference, so
  // both keys are tried.
  if (Erase(it, aObserver, garbage)) return NS_OK;
  if (key && Erase(it, key.get(), garbage)) return NS_OK;
  return NS_ERROR_FAILURE;
}

void nsObserverService::Prune(const char* aTopic, const std::vector<nsIWeakReference*>& aDead) {
  if (aDead.empty()) return;
  Garbage garbage;
  std::lock_guard<std::mutex> lock(mLock);
  for (nsIWeakReference* weak : aDead) {
    // Looked up anew for each reference because Erase may have removed the topic with its last
    // entry.
    auto it = mTopics.find(std::string_view(aTopic));
    if (it == mTopics.end()) return;
    Erase(it, weak, garbage);
  }
}

NS_IMETHODIMP nsObserverService::NotifyObservers(nsISupports* aSubject, const char* aTopic, const PRUnichar* aData) {
  NS_ENSURE_ARG_POINTER(aTopic);
  DepthGuard depth;
  // Runs before the lookup, so the hook also sees topics that nobody observes.
  if (nsObserverTraceHook hook = gTraceHook.load(std::memory_order_acquire)) hook(aTopic, aData, tNotifyDepth);
  ListRef list;
  {
    std::lock_guard<std::mutex> lock(mLock);
    list = Share(aTopic);
  }
  if (!list) return NS_OK;
  std::vector<nsIWeakReference*> dead;  // kept alive by the list
  ns_impl::WeakHolder holder;
  // The list cannot change while it is referenced here: an observer removed during this loop is
  // still called, and one added during it waits for the next notification.
  for (const Observer& entry : list->mEntries) {
    if (entry.mStrong) {
      entry.mStrong->Observe(aSubject, aTopic, aData);
      continue;
    }
    if (!entry.mWeak) continue;  // a hole
    if (nsIObserver* observer = entry.mWeakObserver) {
      if (holder.Hold(entry.mWeak, entry.mWeakAlive, observer)) {
        observer->Observe(aSubject, aTopic, aData);
        holder.Drop();
      } else {
        dead.push_back(entry.mWeak.get());
      }
      continue;
    }
    // Reached when AddObserver found no liveness record for the weak reference, so the referent is
    // resolved by a query each time.
    nsCOMPtr<nsIObserver> live = do_QueryReferent(entry.mWeak);
    if (live)
      live->Observe(aSubject, aTopic, aData);
    else
      dead.push_back(entry.mWeak.get());
  }
  Prune(aTopic, dead);
  return NS_OK;
}

NS_IMETHODIMP nsObserverService::EnumerateObservers(const char* aTopic, nsISimpleEnumerator** aResult) {
  NS_ENSURE_ARG_POINTER(aTopic);
  NS_ENSURE_ARG_POINTER(aResult);
  ListRef list;
  {
    std::lock_guard<std::mutex> lock(mLock);
    list = Share(aTopic);
  }
  std::vector<nsCOMPtr<nsISupports>> live;
  if (list) {
    live.reserve(list->mEntries.size());
    for (const Observer& entry : list->mEntries) {
      nsCOMPtr<nsIObserver> observer = entry.mStrong;
      if (!observer) observer = do_QueryReferent(entry.mWeak);
      if (observer) live.emplace_back(observer.get());
    }
  }
  // An unknown topic gives an enumerator over an empty vector, not an error.
  return NS_NewArrayEnumerator(aResult, std::move(live));
}

NS_GENERIC_FACTORY_CONSTRUCTOR(nsObserverService)
NS_PLATFORM_COMPONENT(ObserverService, "Observer Service", NS_OBSERVERSERVICE_CID, NS_OBSERVERSERVICE_CONTRACTID,
                      nsObserverServiceConstructor);
