#include "ManualTimer.h"

#include <algorithm>

#include "RuntimeTestSupport.h"

namespace sessiontest {

struct ManualTimer::Entry {
  PRUint64 mDeadline;
  PRUint32 mDelay;
  nsCOMPtr<nsIEventQueue> mQueue;
  nsCOMPtr<ovITimerCallback> mCallback;
  bool mCancelled = false;
  std::string mName;
  nsCOMPtr<nsISupports> mSubject;
};

namespace {

class Handle final : public ovITimerHandle {
 public:
  NS_DECL_ISUPPORTS
  Handle(std::mutex& aLock, bool& aCancelled) : mLock(aLock), mCancelled(aCancelled) {}
  NS_IMETHOD Cancel() override {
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

NS_IMETHODIMP ManualTimer::PostEventDelayed(PRUint32, nsIEventQueue*, PLEvent*, ovITimerHandle**) {
  return NS_ERROR_NOT_IMPLEMENTED;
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
  {
    std::lock_guard<std::mutex> lock(mLock);
    mNow += aMilliseconds;
    for (Entry* entry : mEntries) {
      if (!entry->mCancelled && entry->mCallback && entry->mDeadline <= mNow) due.push_back(entry);
    }
    std::stable_sort(due.begin(), due.end(), [](Entry* a, Entry* b) { return a->mDeadline < b->mDeadline; });
  }
  for (Entry* entry : due) {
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
          subject = std::move(entry->mSubject);
        }
      }
      callback->OnTimer(name.c_str(), subject);
    });
  }
}

int ManualTimer::Armed(PRUint32 aDelay) {
  std::lock_guard<std::mutex> lock(mLock);
  return int(std::count_if(mEntries.begin(), mEntries.end(),
                           [&](Entry* e) { return e->mDelay == aDelay && !e->mCancelled && e->mCallback; }));
}

int ManualTimer::ArmedNamed(const char* aName) {
  std::lock_guard<std::mutex> lock(mLock);
  return int(std::count_if(mEntries.begin(), mEntries.end(),
                           [&](Entry* e) { return e->mName == aName && !e->mCancelled && e->mCallback; }));
}

void ManualTimer::CancelAll() {
  std::vector<nsCOMPtr<ovITimerCallback>> dropped;
  {
    std::lock_guard<std::mutex> lock(mLock);
    for (Entry* entry : mEntries) {
      entry->mCancelled = true;
      if (entry->mCallback) dropped.push_back(std::move(entry->mCallback));
      entry->mSubject = nullptr;
    }
  }
}

void ManualTimer::SetPassNames(bool aPass) {
  std::lock_guard<std::mutex> lock(mLock);
  mPassNames = aPass;
}

}  // namespace sessiontest
