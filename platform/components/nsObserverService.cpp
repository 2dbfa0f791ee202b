#include "nsObserverService.h"

#include <algorithm>
#include <atomic>

#include "nsEnumeratorUtils.h"
#include "nsIGenericFactory.h"
#include "nsIWeakReferenceUtils.h"
#include "nsPlatformComponents.h"

#define OV_LOG_MODULE "observers"

namespace {
std::atomic<nsObserverTraceHook> gTraceHook{nullptr};
thread_local PRUint32 tNotifyDepth = 0;

struct DepthGuard {
  DepthGuard() { ++tNotifyDepth; }
  ~DepthGuard() { --tNotifyDepth; }
};
}  // namespace

nsObserverTraceHook NS_SetObserverTraceHook(nsObserverTraceHook aHook) { return gTraceHook.exchange(aHook); }

NS_IMPL_ISUPPORTS(nsObserverService, nsIObserverService)

nsObserverService::ListPtr nsObserverService::Snapshot(const char* aTopic) const {
  std::lock_guard<std::mutex> lock(mLock);
  auto it = mTopics.find(std::string_view(aTopic));
  return it == mTopics.end() ? nullptr : it->second;
}

// An observer that supports weak references is recognised by its weak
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
  if (aOwnsWeak && key)
    entry.mWeak = key;
  else
    entry.mStrong = aObserver;

  ListPtr old;
  std::lock_guard<std::mutex> lock(mLock);
  ListPtr& slot = mTopics[std::string(aTopic)];
  if (slot) {
    for (const Observer& existing : *slot)
      if (existing.mStrong.get() == aObserver || (key && existing.mWeak == key)) return NS_OK;
  }
  auto fresh = std::make_shared<List>();
  if (slot) {
    fresh->reserve(slot->size() + 1);
    *fresh = *slot;
  }
  fresh->push_back(std::move(entry));
  old = std::move(slot);
  slot = std::move(fresh);
  return NS_OK;
}

NS_IMETHODIMP nsObserverService::RemoveObserver(nsIObserver* aObserver, const char* aTopic) {
  NS_ENSURE_ARG_POINTER(aObserver);
  NS_ENSURE_ARG_POINTER(aTopic);
  nsCOMPtr<nsIWeakReference> key;
  NS_GetWeakReference(aObserver, getter_AddRefs(key));
  // Released after the lock is left: the last reference may go here.
  ListPtr old;
  std::lock_guard<std::mutex> lock(mLock);
  auto it = mTopics.find(std::string_view(aTopic));
  if (it == mTopics.end()) return NS_ERROR_FAILURE;
  const List& list = *it->second;
  size_t index = 0;
  while (index < list.size() && list[index].mStrong.get() != aObserver && !(key && list[index].mWeak == key))
    ++index;
  if (index == list.size()) return NS_ERROR_FAILURE;
  old = it->second;
  if (list.size() == 1) {
    mTopics.erase(it);
  } else {
    auto fresh = std::make_shared<List>();
    fresh->reserve(list.size() - 1);
    for (size_t i = 0; i < list.size(); ++i)
      if (i != index) fresh->push_back(list[i]);
    it->second = std::move(fresh);
  }
  return NS_OK;
}

void nsObserverService::Prune(const char* aTopic, const std::vector<nsIWeakReference*>& aDead) {
  ListPtr old;
  std::lock_guard<std::mutex> lock(mLock);
  auto it = mTopics.find(std::string_view(aTopic));
  if (it == mTopics.end()) return;
  auto fresh = std::make_shared<List>();
  for (const Observer& entry : *it->second) {
    if (entry.mWeak && std::find(aDead.begin(), aDead.end(), entry.mWeak.get()) != aDead.end()) continue;
    fresh->push_back(entry);
  }
  old = std::move(it->second);
  if (fresh->empty())
    mTopics.erase(it);
  else
    it->second = std::move(fresh);
}

NS_IMETHODIMP nsObserverService::NotifyObservers(nsISupports* aSubject, const char* aTopic, const PRUnichar* aData) {
  NS_ENSURE_ARG_POINTER(aTopic);
  DepthGuard depth;
  if (nsObserverTraceHook hook = gTraceHook.load(std::memory_order_acquire)) hook(aTopic, aData, tNotifyDepth);
  ListPtr list = Snapshot(aTopic);
  if (!list) return NS_OK;
  std::vector<nsIWeakReference*> dead;  // kept alive by the snapshot
  for (const Observer& entry : *list) {
    if (entry.mStrong) {
      entry.mStrong->Observe(aSubject, aTopic, aData);
      continue;
    }
    nsCOMPtr<nsIObserver> live = do_QueryReferent(entry.mWeak);
    if (live)
      live->Observe(aSubject, aTopic, aData);
    else
      dead.push_back(entry.mWeak.get());
  }
  if (!dead.empty()) Prune(aTopic, dead);
  return NS_OK;
}

NS_IMETHODIMP nsObserverService::EnumerateObservers(const char* aTopic, nsISimpleEnumerator** aResult) {
  NS_ENSURE_ARG_POINTER(aTopic);
  NS_ENSURE_ARG_POINTER(aResult);
  ListPtr list = Snapshot(aTopic);
  std::vector<nsCOMPtr<nsISupports>> live;
  if (list) {
    live.reserve(list->size());
    for (const Observer& entry : *list) {
      nsCOMPtr<nsIObserver> observer = entry.mStrong;
      if (!observer) observer = do_QueryReferent(entry.mWeak);
      if (observer) live.emplace_back(observer.get());
    }
  }
  return NS_NewArrayEnumerator(aResult, std::move(live));
}

NS_GENERIC_FACTORY_CONSTRUCTOR(nsObserverService)
NS_PLATFORM_COMPONENT(ObserverService, "Observer Service", NS_OBSERVERSERVICE_CID, NS_OBSERVERSERVICE_CONTRACTID,
                      nsObserverServiceConstructor);
