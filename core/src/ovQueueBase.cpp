/*
 * Keeps items in one vector: first the active ones, then in a hashed queue those enqueued as next,
 * then the other waiting ones. Two counts mark the borders, so code that moves an item must adjust
 * them under the lock. Changes that can free or fill a slot end in StartPass, which activates
 * waiting items up to the maximum; items pushed out by a lower capacity or by clearing hear of it
 * through TellRemoved. Both call the items without the lock, through proxies for the items' own
 * event queues.
 */
#include "core/src/ovQueueBase.h"

#include <algorithm>
#include <new>

#include "core/src/ovLocks.h"
#include "nsEnumeratorUtils.h"
#include "nsIEventQueue.h"
#include "nsIProxyObjectManager.h"
#include "nsProxyDecl.h"
#include "ovCoreErrors.h"
#include "ovLog.h"

#define OV_LOG_MODULE "queue"

NS_PROXY_INTERFACE(ovIQueueItem)
  NS_PROXY_METHOD(EnqueueInto, (ovIQueue* aQueue), (aQueue))
  NS_PROXY_METHOD(OnActivated, (ovIQueue* aQueue), (aQueue))
  NS_PROXY_METHOD(OnRemoved, (ovIQueue* aQueue, nsresult aReason), (aQueue, aReason))
  NS_PROXY_METHOD(GetEventQueue, (nsIEventQueue** aResult), (aResult))
NS_PROXY_INTERFACE_END

NS_PROXY_INTERFACE(ovIHashedQueueItem, ovIQueueItem)
  NS_PROXY_METHOD(EnqueueInto, (ovIQueue* aQueue), (aQueue))
  NS_PROXY_METHOD(OnActivated, (ovIQueue* aQueue), (aQueue))
  NS_PROXY_METHOD(OnRemoved, (ovIQueue* aQueue, nsresult aReason), (aQueue, aReason))
  NS_PROXY_METHOD(GetEventQueue, (nsIEventQueue** aResult), (aResult))
  NS_PROXY_METHOD(GetKey, (nsACString& aKey), (aKey))
NS_PROXY_INTERFACE_END

namespace {
// The largest size_t, which cannot be a position in the vector.
constexpr size_t kAbsent = size_t(-1);
}

ovQueueBase::ovQueueBase(bool aHashed) : mHashed(aHashed) {}

ovQueueBase::~ovQueueBase() {
  // Items are released without being told.
  mItems.clear();
  mKeys.Clear();
}

// The serial names one stay in the queue. An object removed and enqueued again gets a new one, so
// a running pass does not mistake it for the entry it took.
size_t ovQueueBase::PositionOf(PRUint64 aSerial) const {
  for (size_t i = 0; i < mItems.size(); ++i)
    if (mItems[i].mSerial == aSerial) return i;
  return kAbsent;
}

size_t ovQueueBase::PositionOf(ovIQueueItem* aItem) const {
  for (size_t i = 0; i < mItems.size(); ++i)
    if (mItems[i].mItem.get() == aItem) return i;
  return kAbsent;
}

// Removes an entry and keeps counts and keys in step. With 2 active and 1 next item, taking
// position 1 lowers the active count, position 2 the next count, and position 3 neither.
ovQueueBase::Entry ovQueueBase::TakeAt(size_t aPosition) {
  Entry entry = std::move(mItems[aPosition]);
  mItems.erase(mItems.begin() + aPosition);
  if (aPosition < mActiveCount)
    --mActiveCount;
  else if (aPosition < size_t(mActiveCount) + mNextCount)
    --mNextCount;
  if (mHashed) mKeys.Remove(entry.mKey);
  return entry;
}

// Puts an entry back among the waiting ones in its old order. If A fails out of A, B, C, all just
// made active, B is first inserted behind C at 1 + 0, then C is taken out and inserted at 0 + 1,
// which gives B, C again. Hashed items that came in as next rejoin their own block.
void ovQueueBase::ReturnToWaiting(Entry&& aEntry, PRUint32* aNextReturned, PRUint32* aOthersReturned) {
  size_t position;
  if (!mHashed) {
    position = size_t(mActiveCount) + (*aNextReturned)++;
  } else if (aEntry.mFromNext) {
    position = size_t(mActiveCount) + (*aNextReturned)++;
    ++mNextCount;
  } else {
    position = size_t(mActiveCount) + mNextCount + (*aOthersReturned)++;
  }
  position = std::min(position, mItems.size());
  mItems.insert(mItems.begin() + position, std::move(aEntry));
}

nsresult ovQueueBase::ProxyFor(ovIQueueItem* aItem, ovIQueueItem** aProxy) {
  nsCOMPtr<nsIEventQueue> queue;
  nsresult rv = aItem->GetEventQueue(getter_AddRefs(queue));
  if (NS_FAILED(rv)) return rv;
  // A null queue would mean "the caller's thread", which is not the item's.
  if (!queue) return NS_ERROR_NOT_AVAILABLE;
  // The proxy is made for the interface the queue's items have, and a hashed one is handed back as
  // its ovIQueueItem base.
  const nsIID& iid = mHashed ? NS_GET_IID(ovIHashedQueueItem) : NS_GET_IID(ovIQueueItem);
  nsCOMPtr<nsISupports> proxy;
  rv = NS_GetProxyForObject(queue, iid, aItem, PROXY_ASYNC, getter_AddRefs(proxy));
  if (NS_FAILED(rv)) return rv;
  // Both item interfaces start with ovIQueueItem's operations.
  if (mHashed) {
    nsCOMPtr<ovIHashedQueueItem> hashed = do_QueryInterface(proxy, &rv);
    if (NS_FAILED(rv)) return rv;
    *aProxy = hashed.forget().take();
    return NS_OK;
  }
  return CallQueryInterface(proxy.get(), aProxy);
}

nsresult ovQueueBase::StartPass() {
  nsresult first = NS_OK;
  // Every failure takes an item out of the queue, so this ends.
  for (;;) {
    std::vector<Taken> taken;
    {
      ovMutexLock lock(mLock);
      if (mPaused) return first;
      // A negative maximum counts as 0, so nothing starts, while a negative capacity means no
      // limit.
      size_t limit = mMaxActive < 0 ? 0 : size_t(mMaxActive);
      size_t n = std::min(limit, mItems.size());
      // Lowering the maximum does not stop active items: with 3 active and a maximum of 2, nothing
      // starts until only 1 is left.
      if (mActiveCount >= n) return first;
      for (size_t i = mActiveCount; i < n; ++i) {
        // An activated item leaves the next block, which then begins one place later.
        if (mHashed && mItems[i].mFromNext && mNextCount > 0) --mNextCount;
        taken.push_back(Taken{mItems[i].mItem, mItems[i].mSerial});
      }
      // The slots are claimed before the lock is given up, so a pass on another thread does not
      // take the same items.
      mActiveCount = PRUint32(n);
    }

    bool failed = false;
    for (size_t k = 0; k < taken.size() && !failed; ++k) {
      {
        // An item that left the queue meanwhile is not started.
        ovMutexLock lock(mLock);
        if (PositionOf(taken[k].mSerial) == kAbsent) continue;
      }
      nsCOMPtr<ovIQueueItem> proxy;
      nsresult rv = ProxyFor(taken[k].mItem, getter_AddRefs(proxy));
      if (NS_SUCCEEDED(rv)) rv = proxy->OnActivated(Self());
      if (NS_SUCCEEDED(rv)) continue;

      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "cannot activate queue item %p (0x%08x); it leaves the queue",
                   static_cast<void*>(taken[k].mItem.get()), rv);
      if (NS_SUCCEEDED(first)) first = rv;
      failed = true;
      std::vector<Entry> dropped;
      ovMutexLock lock(mLock);
      size_t position = PositionOf(taken[k].mSerial);
      // The failed item is not sent OnRemoved; the log line and the returned error report it.
      if (position != kAbsent) dropped.push_back(TakeAt(position));
      PRUint32 nextReturned = 0, othersReturned = 0;
      for (size_t j = k + 1; j < taken.size(); ++j) {
        position = PositionOf(taken[j].mSerial);
        if (position == kAbsent || position >= mActiveCount) continue;
        // Still queued under its key: only its place changes.
        Entry entry = std::move(mItems[position]);
        mItems.erase(mItems.begin() + position);
        --mActiveCount;
        ReturnToWaiting(std::move(entry), &nextReturned, &othersReturned);
      }
      lock.Unlock();
      // The dropped item is released here, without the lock.
    }
    // After a failure the freed slots go to the next waiting items.
    if (!failed) return first;
  }
}

// A failure does not stop the round: the remaining items are still told, and the first error is
// returned.
nsresult ovQueueBase::TellRemoved(const std::vector<nsCOMPtr<ovIQueueItem>>& aItems, nsresult aReason) {
  nsresult first = NS_OK;
  for (const auto& item : aItems) {
    nsCOMPtr<ovIQueueItem> proxy;
    nsresult rv = ProxyFor(item, getter_AddRefs(proxy));
    if (NS_SUCCEEDED(rv)) rv = proxy->OnRemoved(Self(), aReason);
    if (NS_FAILED(rv) && NS_SUCCEEDED(first)) first = rv;
  }
  return first;
}

nsresult ovQueueBase::DoEnqueue(ovIQueueItem* aItem, ovIHashedQueueItem* aHashed, bool aNext) {
  NS_ENSURE_ARG(aItem);
  {
    ovMutexLock lock(mLock);
    Entry entry{aItem, nsCString(), mNextSerial, aNext};
    if (mHashed) {
      nsresult rv = aHashed->GetKey(entry.mKey);
      if (NS_FAILED(rv)) return rv;
      nsISupports* queued = mKeys.GetWeak(entry.mKey);
      // Enqueuing the same object again under its key succeeds without a change, even in a full
      // queue, while another object under that key fails. A plain queue refuses any object it
      // already holds.
      if (queued) return queued == static_cast<nsISupports*>(aItem) ? NS_OK : NS_ERROR_FAILURE;
    } else if (PositionOf(aItem) != kAbsent) {
      return NS_ERROR_FAILURE;
    }
    // Active items count towards the capacity too.
    if (mCapacity >= 0 && mItems.size() >= size_t(mCapacity)) return OV_ERROR_QUEUE_FULL;

    size_t position = mItems.size();
    // In a plain queue each next item goes right behind the active ones, so A and then B wait as
    // B, A. A hashed queue puts it behind earlier next items, so they wait as A, B.
    if (aNext) position = mHashed ? size_t(mActiveCount) + mNextCount : size_t(mActiveCount);
    // The entry is moved into the vector, so a copy of the key is needed to undo the Put if the
    // insertion fails.
    nsCString key(entry.mKey);
    if (mHashed && !mKeys.Put(key, aItem)) return NS_ERROR_OUT_OF_MEMORY;
    try {
      mItems.insert(mItems.begin() + position, std::move(entry));
    } catch (const std::bad_alloc&) {
      if (mHashed) mKeys.Remove(key);
      return NS_ERROR_OUT_OF_MEMORY;
    }
    if (mHashed && aNext) ++mNextCount;
    ++mNextSerial;
  }
  // The result is that of the pass, so an error may concern another item while this one is queued.
  return StartPass();
}

nsresult ovQueueBase::DoRemove(ovIQueueItem* aItem, ovIHashedQueueItem* aHashed) {
  NS_ENSURE_ARG(aItem);
  // Declared outside the locked block, so the queue's reference is released after the lock.
  Entry removed;
  {
    ovMutexLock lock(mLock);
    size_t position = kAbsent;
    if (mHashed) {
      nsCString key;
      nsresult rv = aHashed->GetKey(key);
      if (NS_FAILED(rv)) return rv;
      if (mKeys.GetWeak(key) != static_cast<nsISupports*>(aItem)) return NS_ERROR_FAILURE;
    }
    position = PositionOf(aItem);
    if (position == kAbsent) return NS_ERROR_FAILURE;
    removed = TakeAt(position);
  }
  // Removing an active item frees its slot for the next waiting one.
  return StartPass();
}

// Looks only in the key table, which a plain queue leaves empty. The reference is added under the
// lock, before another thread can remove the item.
nsresult ovQueueBase::DoContains(const nsACString& aKey, nsISupports** aItem) {
  NS_ENSURE_ARG_POINTER(aItem);
  ovMutexLock lock(mLock);
  nsISupports* item = mKeys.GetWeak(aKey);
  *aItem = item;
  if (!item) return NS_ERROR_NOT_AVAILABLE;
  item->AddRef();
  return NS_OK;
}

nsresult ovQueueBase::DoSetCapacity(PRInt32 aCapacity) {
  // Items are taken from the end, so active ones go last: with 5 items, 2 of them active, a
  // capacity of 1 drops positions 4, 3, 2 and 1. No pass is needed, since an active item is
  // dropped only when no waiting one is left.
  std::vector<nsCOMPtr<ovIQueueItem>> dropped;
  {
    ovMutexLock lock(mLock);
    mCapacity = aCapacity;
    while (aCapacity >= 0 && mItems.size() > size_t(aCapacity)) dropped.push_back(TakeAt(mItems.size() - 1).mItem);
  }
  return TellRemoved(dropped, OV_ERROR_QUEUE_FULL);
}

nsresult ovQueueBase::DoSetMaxActive(PRInt32 aMaximum) {
  {
    ovMutexLock lock(mLock);
    mMaxActive = aMaximum;
  }
  return StartPass();
}

// Only holds back new activations; active items stay active and items can still be enqueued.
nsresult ovQueueBase::DoPause() {
  ovMutexLock lock(mLock);
  mPaused = true;
  return NS_OK;
}

nsresult ovQueueBase::DoResume() {
  {
    ovMutexLock lock(mLock);
    mPaused = false;
  }
  return StartPass();
}

nsresult ovQueueBase::DoClear(nsresult aReason) {
  std::vector<nsCOMPtr<ovIQueueItem>> dropped;
  {
    ovMutexLock lock(mLock);
    dropped.reserve(mItems.size());
    // The references move out under the lock, and the items are told after it. The serial counter
    // is not reset, so a pass still running finds none of its old entries.
    for (Entry& entry : mItems) dropped.push_back(std::move(entry.mItem));
    mItems.clear();
    mKeys.Clear();
    mActiveCount = 0;
    mNextCount = 0;
  }
  return TellRemoved(dropped, aReason);
}

nsresult ovQueueBase::DoEnumerate(bool aActiveOnly, nsISimpleEnumerator** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  // The enumerator gets a copy with its own references, so later changes to the queue do not
  // disturb it.
  std::vector<nsCOMPtr<nsISupports>> snapshot;
  {
    ovMutexLock lock(mLock);
    size_t count = aActiveOnly ? mActiveCount : mItems.size();
    snapshot.reserve(count);
    for (size_t i = 0; i < count; ++i) snapshot.emplace_back(mItems[i].mItem.get());
  }
  return NS_NewArrayEnumerator(aResult, std::move(snapshot));
}

// Counts active and waiting items together.
nsresult ovQueueBase::DoGetCount(PRUint32* aCount) {
  NS_ENSURE_ARG_POINTER(aCount);
  ovMutexLock lock(mLock);
  *aCount = PRUint32(mItems.size());
  return NS_OK;
}

nsresult ovQueueBase::DoGetActiveCount(PRUint32* aCount) {
  NS_ENSURE_ARG_POINTER(aCount);
  ovMutexLock lock(mLock);
  *aCount = mActiveCount;
  return NS_OK;
}
