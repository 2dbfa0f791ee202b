/*
 * Keeps waiting requests in a map with their start times and hands each one out by removing it.
 * Add stamps an entry; Take removes it by key and TakeExpired by age, both under the same lock, so
 * an answer and a time-out racing for one request cannot both get it. UntilNextExpiry tells a
 * caller how long to wait before looking again.
 */
#include "externalstorage/s3/src/ovS3PendingRequests.h"

#include <new>

#include "nsDebug.h"
#include "ovLog.h"

#define OV_LOG_MODULE "extstorage"

ovS3PendingRequests::ovS3PendingRequests(Clock aClock) : mClock(std::move(aClock)) {}

std::chrono::steady_clock::time_point ovS3PendingRequests::Now() const {
  return mClock ? mClock() : std::chrono::steady_clock::now();
}

nsresult ovS3PendingRequests::Add(const nsACString& aKey, ovIAsyncCallListener* aListener, ovIExternalSource* aSource) {
  NS_ENSURE_ARG_POINTER(aListener);
  const std::string key(aKey.BeginReading(), aKey.Length());
  // Read before locking, so a supplied clock never runs while the table is locked.
  const auto now = Now();
  ovMutexLock lock(mLock);
  // A duplicate key leaves the first request and its start time untouched.
  NS_ENSURE_TRUE_LOGGED(mEntries.find(key) == mEntries.end(), "!(mCallbackHash.Get(hashKey, getter_AddRefs(tmpCB)))",
                        NS_ERROR_UNEXPECTED);
  try {
    mEntries.emplace(key, Entry{aListener, aSource, now});
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

nsresult ovS3PendingRequests::Take(const nsACString& aKey, Request* aRequest) {
  NS_ENSURE_ARG_POINTER(aRequest);
  const std::string key(aKey.BeginReading(), aKey.Length());
  ovMutexLock lock(mLock);
  auto found = mEntries.find(key);
  // The caller's request is left unchanged when nothing waits.
  if (found == mEntries.end()) return NS_ERROR_UNEXPECTED;
  aRequest->mKey.Assign(aKey);
  aRequest->mListener = std::move(found->second.mListener);
  aRequest->mSource = std::move(found->second.mSource);
  mEntries.erase(found);
  return NS_OK;
}

// Leaves the request waiting. The returned pointer holds its own reference, so the source outlives
// a later removal of the entry.
nsCOMPtr<ovIExternalSource> ovS3PendingRequests::FindSource(const nsACString& aKey) {
  const std::string key(aKey.BeginReading(), aKey.Length());
  ovMutexLock lock(mLock);
  auto found = mEntries.find(key);
  return found == mEntries.end() ? nullptr : found->second.mSource;
}

std::vector<ovS3PendingRequests::Request> ovS3PendingRequests::TakeExpired() {
  std::vector<Request> expired;
  const auto now = Now();
  ovMutexLock lock(mLock);
  for (auto it = mEntries.begin(); it != mEntries.end();) {
    // An entry aged exactly 120 s has expired; one aged 119 s stays.
    if (now - it->second.mSince < kTimeout) {
      ++it;
      continue;
    }
    try {
      expired.push_back(Request{nsCString(it->first.c_str()), std::move(it->second.mListener),
                                std::move(it->second.mSource)});
    } catch (const std::bad_alloc&) {
      break;  // the rest expire at the next look
    }
    it = mEntries.erase(it);
  }
  return expired;
}

std::chrono::steady_clock::duration ovS3PendingRequests::UntilNextExpiry() {
  const auto now = Now();
  ovMutexLock lock(mLock);
  // Entries aged 50 s and 100 s leave 70 s and 20 s, so the result is 20 s. An entry aged 130 s
  // gives -10 s, which is returned as zero.
  std::chrono::steady_clock::duration next = kTimeout;
  for (const auto& [key, entry] : mEntries) {
    const auto left = entry.mSince + kTimeout - now;
    if (left < next) next = left;
  }
  return next < std::chrono::steady_clock::duration::zero() ? std::chrono::steady_clock::duration::zero() : next;
}

size_t ovS3PendingRequests::Count() {
  ovMutexLock lock(mLock);
  return mEntries.size();
}
