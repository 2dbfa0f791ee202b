#include "p2p/tcp/base/ovPollingSocketThread.h"

#include <prerror.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "core/src/ovStayAwake.h"

#include "nsDebug.h"
#include "ovLog.h"
#include "p2p/tcp/base/ovFileDescPoller.h"

#define OV_LOG_MODULE "tcppoller"

namespace {
// Without a pollable event: the first time-out, and where doubling stops.
const PRUint32 kInitialTimeoutMs = 200;
const PRUint32 kIdleTimeoutMs = 500;
}  // namespace

NS_IMPL_ISUPPORTS(ovPollingSocketThread, nsISupports)

ovPollingSocketThread::ovPollingSocketThread(PRUint32 aIndex) : mIndex(aIndex) {}

ovPollingSocketThread::~ovPollingSocketThread() {
  // The service stops its threads; a thread never stopped is stopped here
  // unless this is its own last reference going away on it.
  if (mThread && PR_GetCurrentThread() != mThread) Stop();
  if (mPollableEvent) PR_DestroyPollableEvent(mPollableEvent);
}

nsresult ovPollingSocketThread::Start() {
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE_LOGGED(!mStarted, "!(mLock)", NS_ERROR_ALREADY_INITIALIZED);
  NS_ENSURE_TRUE_LOGGED(!mRun, "!(mRun)", NS_ERROR_ALREADY_INITIALIZED);
  mStarted = true;
  mPollableEvent = PR_NewPollableEvent();
  if (mPollableEvent) {
    mTimeout = PR_INTERVAL_NO_TIMEOUT;
  } else {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "No pollable event, polling with a time-out");
    mTimeout = PR_MillisecondsToInterval(kInitialTimeoutMs);
  }
  mPollDescs[0].fd = mPollableEvent;
  mPollDescs[0].in_flags = PR_POLL_READ;
  mPollDescs[0].out_flags = 0;
  mItemsCount = 1;
  mRun = true;
  // Held by the running loop; given back when the loop's thread is joined.
  NS_ADDREF_THIS();
  mThread = PR_CreateThread(PR_USER_THREAD, ThreadMain, this, PR_PRIORITY_NORMAL, PR_GLOBAL_THREAD,
                            PR_JOINABLE_THREAD, OV_POLLING_THREAD_STACK);
  if (!mThread) {
    mRun = false;
    lock.Unlock();
    Release();
    NS_ENSURE_TRUE_LOGGED(false, "mPlatformThread", NS_ERROR_OUT_OF_MEMORY);
  }
  return NS_OK;
}

void ovPollingSocketThread::Stop() {
  {
    ovMutexLock lock(mLock);
    if (mRun) {
      mRun = false;
      WakeUp();
    }
  }
  if (mThread && !mJoined.exchange(true)) PR_JoinThread(mThread);
}

void ovPollingSocketThread::ThreadMain(void* aSelf) {
  auto* self = static_cast<ovPollingSocketThread*>(aSelf);
  self->Run();
  // The reference Start took; whoever joins still holds its own.
  nsISupports* ref = self;
  NS_RELEASE(ref);
}

nsresult ovPollingSocketThread::AddItem(ovIPollEventHandler* aHandler, ovFileDescPoller* aPoller) {
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE_LOGGED(mItemsCount != OV_POLLING_THREAD_ENTRIES, "!(mItemsCount == 60)", NS_ERROR_NOT_AVAILABLE);
  NS_ENSURE_TRUE(mRun, NS_ERROR_NOT_AVAILABLE);
  NS_ENSURE_TRUE_LOGGED(aHandler, "aWrapper", NS_ERROR_NULL_POINTER);
  PRUint32 slot = mItemsCount;
  PRFileDesc* fd = nullptr;
  nsresult rv = aHandler->GetPolledFileDesc(&fd);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(fd, "fd", NS_ERROR_NOT_INITIALIZED);
  Item& item = mItems[slot];
  item.mHandler = aHandler;
  item.mPoller = aPoller;
  item.mActive = true;
  item.mFlags = 0;
  mPollDescs[slot].fd = fd;
  mPollDescs[slot].in_flags = 0;
  mPollDescs[slot].out_flags = 0;
  aPoller->mIndex = slot;
  ++mItemsCount;
  return NS_OK;
}

nsresult ovPollingSocketThread::ChangeItem(ovFileDescPoller* aPoller, bool aActive, PRInt16 aFlags) {
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE(mRun, NS_ERROR_NOT_AVAILABLE);
  PRUint32 index = aPoller->mIndex;
  if (index >= mItemsCount || mItems[index].mPoller != aPoller) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN,
                 "Assertion failed: *index < mItemsCount, Changing poll item beyond the list, index=%d, count=%d",
                 int(index), int(mItemsCount));
    return NS_OK;
  }
  // Polled as asked already: nothing for the thread to pick up.
  if (mItems[index].mActive && aActive && mItems[index].mFlags == aFlags && mPollDescs[index].in_flags == aFlags &&
      !mItems[index].mReady)
    return NS_OK;
  WakeUp();
  // A removed entry stays removed.
  if (!mItems[index].mActive) return NS_OK;
  mItems[index].mActive = aActive;
  mItems[index].mFlags = aFlags;
  // A new request replaces the old one, what was to be told at once too.
  mItems[index].mReady = 0;
  mItemsChanged = true;
  return NS_OK;
}

nsresult ovPollingSocketThread::NotifyItem(ovFileDescPoller* aPoller, PRInt16 aFlags) {
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE(mRun, NS_ERROR_NOT_AVAILABLE);
  PRUint32 index = aPoller->mIndex;
  if (index >= mItemsCount || mItems[index].mPoller != aPoller || !mItems[index].mActive || !aFlags) return NS_OK;
  WakeUp();
  mItems[index].mReady = PRInt16(mItems[index].mReady | aFlags);
  mAnyReady = true;
  mItemsChanged = true;
  return NS_OK;
}

PRUint32 ovPollingSocketThread::GetItemsCount() {
  ovMutexLock lock(mLock);
  return mItemsCount;
}

PRInt32 ovPollingSocketThread::RequestedFlags(ovFileDescPoller* aPoller) {
  ovMutexLock lock(mLock);
  PRUint32 index = aPoller->mIndex;
  if (index >= mItemsCount || mItems[index].mPoller != aPoller || !mItems[index].mActive) return -1;
  return mItems[index].mFlags;
}

bool ovPollingSocketThread::IsRunning() {
  ovMutexLock lock(mLock);
  return mRun;
}

void ovPollingSocketThread::WakeUp() {
  // A thread polling without waiting does its housekeeping before the
  // next poll anyway.
  if (mStayingAwake) return;
  if (mPollableEvent) {
    if (mPolling && PR_SetPollableEvent(mPollableEvent) != PR_SUCCESS)
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "PR_SetPollableEvent FAILED");
    return;
  }
  PRIntervalTime spent = PRIntervalTime(PR_IntervalNow() - mPollStart);
  if (spent < mTimeout) mTimeout = spent;
}

void ovPollingSocketThread::Housekeeping(ovMutexLock& aLock) {
  if (!mItemsChanged) return;
  nsCOMPtr<ovIPollEventHandler> removed[OV_POLLING_THREAD_ENTRIES];
  PRUint32 removedCount = 0;
  for (PRUint32 i = 1; i < mItemsCount;) {
    Item& item = mItems[i];
    if (item.mActive) {
      mPollDescs[i].in_flags = item.mFlags;
      mPollDescs[i].out_flags = 0;
      ++i;
      continue;
    }
    removed[removedCount++] = std::move(item.mHandler);
    item.mPoller->mIndex = OV_POLLER_NO_ENTRY;
    PRUint32 last = mItemsCount - 1;
    if (i != last) {
      mPollDescs[i] = mPollDescs[last];
      item = std::move(mItems[last]);
      item.mPoller->mIndex = i;
    }
    mItems[last] = Item();
    mPollDescs[last] = PRPollDesc{};
    --mItemsCount;
  }
  if (!removedCount) return;
  aLock.Unlock();
  for (PRUint32 i = 0; i < removedCount; ++i) {
    removed[i]->HandlePollEvent(0);
    removed[i] = nullptr;
  }
  aLock.Lock();
}

nsresult ovPollingSocketThread::Run() {
  char name[31];
  snprintf(name, sizeof(name), "tcppolling.%d", int(mIndex));
  OV_LogNameThread(name);
  nsresult result = NS_OK;
  // Sockets that just fired are often ready again within microseconds (the
  // answer to what their reader just sent): for a moment after they fired
  // the thread polls without waiting, yielding between polls, instead of
  // falling asleep and being woken.
  auto awakeUntil = std::chrono::steady_clock::time_point();
  ovMutexLock lock(mLock);
  mItemsChanged = true;
  while (mRun) {
    // Housekeeping may let go of the lock: changes meanwhile wake the poll.
    mStayingAwake = false;
    mPolling = true;
    Housekeeping(lock);
    if (!mRun) break;
    PRUint32 count = mItemsCount;
    if (!mPollableEvent) mPollStart = PR_IntervalNow();
    mStayingAwake = std::chrono::steady_clock::now() < awakeUntil;
    PRIntervalTime timeout = mStayingAwake || mAnyReady ? PR_INTERVAL_NO_WAIT : mTimeout;
    lock.Unlock();
    PRInt32 n = PR_Poll(mPollDescs, PRIntn(count), timeout);
    lock.Lock();
    mPolling = false;
    if (n < 0) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "PR_Poll failed with error %d", int(PR_GetError()));
      result = NS_ERROR_FAILURE;
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Polling thread %d leaves the service", int(mIndex));
      mRun = false;
      break;
    }
    // Entries told to fire without the socket's word; also ones added
    // after this poll began.
    const bool ready = mAnyReady;
    mAnyReady = false;
    if (n == 0 && !ready) {
      if (mStayingAwake) {
        lock.Unlock();
        std::this_thread::yield();
        lock.Lock();
        continue;
      }
      if (!mPollableEvent) {
        PRIntervalTime idle = PR_MillisecondsToInterval(kIdleTimeoutMs);
        if (mTimeout < idle) mTimeout = mTimeout ? mTimeout * 2 : PR_MillisecondsToInterval(5);
      }
      continue;
    }
    if (n > 0 && mPollableEvent && mPollDescs[0].out_flags == PR_POLL_READ) {
      PR_WaitForPollableEvent(mPollableEvent);
      if (!mRun) break;
      --n;
    }
    nsCOMPtr<ovIPollEventHandler> fired[OV_POLLING_THREAD_ENTRIES];
    PRInt16 firedFlags[OV_POLLING_THREAD_ENTRIES];
    PRUint32 firedCount = 0;
    const PRUint32 scanned = ready ? mItemsCount : count;
    for (PRUint32 i = 1; i < scanned && (n > 0 || ready); ++i) {
      Item& item = mItems[i];
      PRInt16 out = i < count ? mPollDescs[i].out_flags : 0;
      if (out) --n;
      if (item.mReady) {
        if (item.mActive) out = PRInt16(out | item.mReady);
        item.mReady = 0;
      }
      if (!out) continue;
      mPollDescs[i].out_flags = 0;
      PRInt16 left = PRInt16(item.mFlags & ~out);
      // A lone exception bit is what every request carries beside reading
      // or writing, not a request: left armed, the descriptor would stay
      // polled while its owner pushes TLS onto it (NSPR then may see a
      // half-pushed layer stack and report it invalid).
      if ((out & (PR_POLL_EXCEPT | PR_POLL_ERR)) || !(left & (PR_POLL_READ | PR_POLL_WRITE))) left = 0;
      item.mFlags = left;
      // Not polled again until housekeeping copies the request back.
      mPollDescs[i].in_flags = 0;
      mItemsChanged = true;
      fired[firedCount] = item.mHandler;
      firedFlags[firedCount++] = out;
    }
    lock.Unlock();
    for (PRUint32 i = 0; i < firedCount; ++i) {
      fired[i]->HandlePollEvent(firedFlags[i]);
      fired[i] = nullptr;
    }
    if (firedCount) awakeUntil = std::chrono::steady_clock::now() + kOvAwakeBeforeSleeping;
    lock.Lock();
  }
  mStayingAwake = false;
  // Live sockets hear of the end before their descriptors close; removed
  // ones are only closed.
  nsCOMPtr<ovIPollEventHandler> left[OV_POLLING_THREAD_ENTRIES];
  bool live[OV_POLLING_THREAD_ENTRIES] = {};
  PRUint32 leftCount = 0;
  for (PRUint32 i = 1; i < mItemsCount; ++i) {
    live[leftCount] = mItems[i].mActive;
    left[leftCount++] = std::move(mItems[i].mHandler);
    mItems[i].mPoller->mIndex = OV_POLLER_NO_ENTRY;
    mItems[i] = Item();
    mPollDescs[i] = PRPollDesc{};
  }
  mItemsCount = 1;
  mRun = false;
  lock.Unlock();
  for (PRUint32 i = 0; i < leftCount; ++i) {
    if (live[i]) left[i]->HandlePollEvent(PR_POLL_ERR);
    left[i]->HandlePollEvent(0);
    left[i] = nullptr;
  }
  return result;
}
