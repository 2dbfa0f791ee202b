// The token requests waiting for the manager's answer: request key ->
// the completion listener and the external source it was asked for. At
// most one request per key; a request nobody answered within kTimeout
// (120 s by the clock given, a test's own or the steady clock) is handed
// back by TakeExpired so that its listener can hear NS_ERROR_NET_TIMEOUT
// and the key is free again. Any thread: one lock guards the table, and no
// listener is called from here (the caller does, outside the lock).
#ifndef OV_EXTERNALSTORAGE_S3_SRC_OVS3PENDINGREQUESTS_H_
#define OV_EXTERNALSTORAGE_S3_SRC_OVS3PENDINGREQUESTS_H_

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIAsyncCallListener.h"
#include "ovIExternalSource.h"

class ovS3PendingRequests {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kTimeout{120};

  struct Request {
    nsCString mKey;
    nsCOMPtr<ovIAsyncCallListener> mListener;
    nsCOMPtr<ovIExternalSource> mSource;
  };

  // A null clock is the steady clock.
  explicit ovS3PendingRequests(Clock aClock = nullptr);

  // NS_ERROR_UNEXPECTED while a request for aKey waits.
  nsresult Add(const nsACString& aKey, ovIAsyncCallListener* aListener, ovIExternalSource* aSource);
  // Takes the request for aKey out; NS_ERROR_UNEXPECTED when none waits.
  nsresult Take(const nsACString& aKey, Request* aRequest);
  // The source of the waiting request for aKey; null when none waits.
  nsCOMPtr<ovIExternalSource> FindSource(const nsACString& aKey);
  // Takes out every request older than kTimeout.
  std::vector<Request> TakeExpired();
  // How long until the oldest request expires; kTimeout when none waits.
  std::chrono::steady_clock::duration UntilNextExpiry();
  size_t Count();

 private:
  struct Entry {
    nsCOMPtr<ovIAsyncCallListener> mListener;
    nsCOMPtr<ovIExternalSource> mSource;
    std::chrono::steady_clock::time_point mSince;
  };
  std::chrono::steady_clock::time_point Now() const;

  const Clock mClock;
  ovMutex mLock;
  std::map<std::string, Entry> mEntries OV_GUARDED_BY(mLock);
};

#endif  // OV_EXTERNALSTORAGE_S3_SRC_OVS3PENDINGREQUESTS_H_
