/*
 * Keeps scheduled callbacks and events in a list and releases them by comparing deadlines with a
 * clock that Advance moves. An entry is pending while it holds a callback or an event and is not
 * cancelled; delivery empties it but leaves it in the list, so pointers and handles to it stay
 * valid. mLock guards the entries and the clock, and is let go before callbacks run or events are
 * posted or destroyed, since those may call back into the timer.
 */
#include "ManualTimer.h"

#include <algorithm>
#include <utility>

#include "RuntimeTestSupport.h"

namespace sessiontest {

// Carries either a callback or a PLEvent. mDeadline is a point on the manual clock, while mDelay
// keeps the delay as asked for, so that Armed can look it up.
struct ManualTimer::Entry {
  PRUint64 mDeadline;
  PRUint32 mDelay;
  nsCOMPtr<nsIEventQueue> mQueue;
  nsCOMPtr<ovITimerCallback> mCallback;
  bool mCancelled = false;
  std::string mName;
  nsCOMPtr<nsISupports> mSubject;
  // PostEventDelayed's event, owned until it is posted or destroyed.
  PLEvent* mEvent = nullptr;
};

namespace {

class Handle final : public ovITimerHandle {
 public:
  NS_DECL_ISUPPORTS
  Handle(std::mutex& aLock, bool& aCancelled) : mLock(aLock), mCancelled(aCancelled) {}
  NS_IMETHOD Cancel() override {
    // Sets just the flag, under the timer's own lock. A cancelled event is destroyed later, by the
    // next Advance or CancelAll, and cancelling after delivery has no effect.
    std::lock_guard<std::mutex> lock(mLock);
    mCancelled = true;
    return NS_OK;
  }

 private:
  ~Handle() = default;
  std::mutex& mLock;
  bool& mCancelled;  // entries live as long as the timer
};
NS_IMPL_ISUPPORTS(Handle, ovITimerHandle)


}  // namespace

NS_IMPL_ISUPPORTS(ManualTimer, ovITimer)

ManualTimer* ManualTimer::Instance() {
  static ManualTimer* sTimer = [] {
    auto* timer = new ManualTimer();
    timer->AddRef();  // kept for the process
    return timer;
  }();
  return sTimer;
}

NS_IMETHODIMP ManualTimer::PostEventDelayed(PRUint32 aMilliseconds, nsIEventQueue* aQueue, PLEvent* aEvent,
                                            ovITimerHandle** aHandle) {
  if (!aQueue || !aEvent) return NS_ERROR_INVALID_ARG;
  // Both early returns come before the event is stored, so on failure the caller still owns it; on
  // success the timer does.
  if (mRefuseEvents) return NS_ERROR_OUT_OF_MEMORY;
  std::lock_guard<std::mutex> lock(mLock);
  auto* entry = new Entry{mNow + aMilliseconds, aMilliseconds, aQueue, nullptr};
  entry->mEvent = aEvent;
  mEntries.push_back(entry);
  if (aHandle) NS_ADDREF(*aHandle = new Handle(mLock, entry->mCancelled));
  return NS_OK;
}

NS_IMETHODIMP ManualTimer::ScheduleOnTimer(PRUint32 aMilliseconds, nsIEventQueue* aQueue, ovITimerCallback* aCallback,
                                           ovITimerHandle** aHandle) {
  return ScheduleOnTimerWithName(aMilliseconds, aQueue, aCallback, nullptr, nullptr, aHandle);
}

NS_IMETHODIMP ManualTimer::ScheduleOnTimerWithName(PRUint32 aMilliseconds, nsIEventQueue* aQueue,
                                                   ovITimerCallback* aCallback, const char* aName,
                                                   nsISupports* aSubject, ovITimerHandle** aHandle) {
  if (!aQueue || !aCallback) return NS_ERROR_INVALID_ARG;
  std::lock_guard<std::mutex> lock(mLock);
  auto* entry = new Entry{mNow + aMilliseconds, aMilliseconds, aQueue, aCallback};
  entry->mName = aName ? aName : "";
  // Held only when it is delivered: a pending entry would otherwise keep
  // the subject alive for the process.
  if (mPassNames) entry->mSubject = aSubject;
  mEntries.push_back(entry);
  if (aHandle) NS_ADDREF(*aHandle = new Handle(mLock, entry->mCancelled));
  return NS_OK;
}

NS_IMETHODIMP ManualTimer::Stop() { return NS_OK; }

void ManualTimer::Advance(PRUint32 aMilliseconds) {
  std::vector<Entry*> due;
  std::vector<PLEvent*> dropped;
  {
    std::lock_guard<std::mutex> lock(mLock);
    // The clock jumps to its end value at once. From 0, Advance(300) finds entries of 300 and 100
    // due and delivers the 100 first; a callback that then schedules 50 more gets deadline 350 and
    // waits for a later Advance.
    mNow += aMilliseconds;
    for (Entry* entry : mEntries) {
      if (entry->mEvent && entry->mCancelled) dropped.push_back(std::exchange(entry->mEvent, nullptr));
      if (!entry->mCancelled && (entry->mCallback || entry->mEvent) && entry->mDeadline <= mNow)
        due.push_back(entry);
    }
    // Stable, so entries with equal deadlines keep the order they were scheduled in.
    std::stable_sort(due.begin(), due.end(), [](Entry* a, Entry* b) { return a->mDeadline < b->mDeadline; });
  }
  for (PLEvent* event : dropped) PL_DestroyEvent(event);
  for (Entry* entry : due) {
    PLEvent* event = nullptr;
    {
      std::lock_guard<std::mutex> lock(mLock);
      // Taking the event under the lock gives it one owner. If CancelAll took it first, this
      // yields null and the cancelled check below skips the entry.
      event = std::exchange(entry->mEvent, nullptr);
    }
    if (event) {
      // A queue that refuses the event leaves it with the timer, which must destroy it.
      if (NS_FAILED(entry->mQueue->PostEvent(event))) PL_DestroyEvent(event);
      continue;
    }
    nsCOMPtr<ovITimerCallback> callback;
    {
      std::lock_guard<std::mutex> lock(mLock);
      if (entry->mCancelled) continue;
      callback = std::move(entry->mCallback);  // delivered once
    }
    ovtest::PostTo(entry->mQueue, [callback, entry, this] {
      std::string name;
      nsCOMPtr<nsISupports> subject;
      {
        std::lock_guard<std::mutex> lock(mLock);
        if (entry->mCancelled) return;  // cancelled after it fell due, before it ran
        if (mPassNames) {
          name = entry->mName;
          // Moved out so that the subject is released after the callback, on the queue's thread,
          // and not kept by the spent entry.
          subject = std::move(entry->mSubject);
        }
      }
      callback->OnTimer(name.c_str(), subject);
    });
  }
}

int ManualTimer::Armed(PRUint32 aDelay) {
  std::lock_guard<std::mutex> lock(mLock);
  return int(std::count_if(mEntries.begin(), mEntries.end(), [&](Entry* e) {
    // Compares the original delay, not the time left: an entry scheduled for 500 still counts
    // under 500 after Advance(200).
    return e->mDelay == aDelay && !e->mCancelled && (e->mCallback || e->mEvent);
  }));
}

int ManualTimer::ArmedEvents() {
  std::lock_guard<std::mutex> lock(mLock);
  return int(std::count_if(mEntries.begin(), mEntries.end(), [](Entry* e) { return !e->mCancelled && e->mEvent; }));
}

// Affects PostEventDelayed alone; callbacks can still be scheduled. The flag is atomic and needs
// no lock.
void ManualTimer::SetRefuseEvents(bool aRefuse) { mRefuseEvents = aRefuse; }

int ManualTimer::ArmedNamed(const char* aName) {
  std::lock_guard<std::mutex> lock(mLock);
  // Counts callbacks, not events. Entries scheduled without a name match the empty string, and
  // aName itself must not be null.
  return int(std::count_if(mEntries.begin(), mEntries.end(),
                           [&](Entry* e) { return e->mName == aName && !e->mCancelled && e->mCallback; }));
}

void ManualTimer::CancelAll() {
  std::vector<nsCOMPtr<ovITimerCallback>> dropped;
  std::vector<PLEvent*> events;
  {
    std::lock_guard<std::mutex> lock(mLock);
    for (Entry* entry : mEntries) {
      // Set on spent entries too, which stops a callback already posted to its queue but not yet
      // run.
      entry->mCancelled = true;
      if (entry->mCallback) dropped.push_back(std::move(entry->mCallback));
      if (entry->mEvent) events.push_back(std::exchange(entry->mEvent, nullptr));
      entry->mSubject = nullptr;
    }
  }
  // Outside the lock: an event's end may release what it was for.
  for (PLEvent* event : events) PL_DestroyEvent(event);
}

// Read both at scheduling and at delivery. If switched on in between, the callback gets its name
// but a null subject, because the subject was not kept.
void ManualTimer::SetPassNames(bool aPass) {
  std::lock_guard<std::mutex> lock(mLock);
  mPassNames = aPass;
}

}  // namespace sessiontest
