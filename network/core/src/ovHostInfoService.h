// The host information service (see ovIHostInfoService.h). mLock guards
// every table. Resolvers and listeners are always called with mLock
// released; the expiry operations of a structure take that structure's
// lock under mLock, so the service never waits for mLock while it holds a
// structure's lock. Times are microseconds of the interval clock, so tests
// move them with the timer's clock.
#ifndef OV_NETWORK_CORE_SRC_OVHOSTINFOSERVICE_H_
#define OV_NETWORK_CORE_SRC_OVHOSTINFOSERVICE_H_

#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/src/ovLocks.h"
#include "network/core/src/ovHostInfoStructureMutable.h"
#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "nsString.h"
#include "ovIHostInfoResolver.h"
#include "ovIHostInfoService.h"
#include "ovIOperationListener.h"
#include "ovITimerCallback.h"
#include "ovITimerHandle.h"
#include "prinrval.h"


class ovHostInfoService final : public ovIHostInfoService,
                                public ovIHostInfoResolverListener,
                                public ovIOperationListener,
                                public ovITimerCallback {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIHOSTINFOSERVICE
  OV_DECL_OVIHOSTINFORESOLVERLISTENER
  OV_DECL_OVIOPERATIONLISTENER
  OV_DECL_OVITIMERCALLBACK

  ovHostInfoService() = default;

  // Whether the cache holds the name, without the expiry check (tests).
  bool IsCachedForTesting(const nsACString& aFullId);

  // The timeout check (on the network context's queue).
  void RunTimeouts();
  // The internal timer name of the timeout check.
  static constexpr const char* kTimeoutCheck = "HISQueryTimeouts";

  static constexpr size_t kMaxRunningQueries = 5;
  // Names waiting for a running place; a new name beyond them is refused
  // at once (a caller joining a name already asked for is never refused).
  static constexpr size_t kMaxWaitingQueries = 256;
  static constexpr PRInt64 kQueryTimeoutUs = 30000000;
  static constexpr PRUint32 kCleanupPeriodMs = 10800000;

 private:
  struct ResolverEntry {
    nsCString mName;
    nsCOMPtr<ovIHostInfoResolver> mResolver;
    PRInt64 mLastUse = 0;
  };
  using EntryPtr = std::shared_ptr<ResolverEntry>;
  struct Request {
    nsCString mPeer;
    std::vector<nsCOMPtr<ovIOperationListener>> mListeners;
    std::vector<EntryPtr> mTried;
    EntryPtr mCurrent;
    PRInt64 mSent = 0;
  };
  using RequestPtr = std::shared_ptr<Request>;
  using Listeners = std::vector<nsCOMPtr<ovIOperationListener>>;

  ~ovHostInfoService() override = default;

  nsresult Normalize(const char* aPeer, nsACString& aFullId, nsACString& aDomain, bool* aInOperatorDomain);
  // A new structure filled by the domain table; aCache inserts it (or
  // hands out the one already there).
  nsresult GetOrCreate(const char* aPeer, bool aCache, ovHostInfoStructureMutable** aResult);
  nsresult FillByDomain(ovHostInfoStructureMutable* aStructure, const nsACString& aFullId, const nsACString& aDomain,
                        bool aInOperatorDomain);
  already_AddRefed<ovHostInfoStructureMutable> LookupWithExpiry(const nsACString& aFullId) OV_REQUIRES(mLock);

  nsresult StartQuery(const nsACString& aFullId, ovIOperationListener* aCallback);
  // Sends the request to the next untried resolver. Called without mLock.
  nsresult Dispatch(const RequestPtr& aRequest);
  nsresult TryEntry(const RequestPtr& aRequest, const EntryPtr& aEntry, bool aCreate);
  already_AddRefed<ovIHostInfoResolver> CreateResolver(const nsACString& aName);
  RequestPtr FindRunning(const nsACString& aPeer) OV_REQUIRES(mLock);
  RequestPtr FindWaiting(const nsACString& aPeer) OV_REQUIRES(mLock);
  bool RemoveRunning(const RequestPtr& aRequest) OV_REQUIRES(mLock);
  EntryPtr FindEntry(const nsACString& aName) OV_REQUIRES(mLock);
  // A resolver's report on a running request; aFrom (when given) must
  // still be the entry serving it.
  void HandleResult(const RequestPtr& aRequest, const EntryPtr& aFrom, nsresult aStatus,
                    ovIHostInfoStructure* aStructure);
  void FinishQuery(const RequestPtr& aRequest, nsresult aStatus, ovIHostInfoStructure* aStructure);
  void StartWaitingQueries();
  static void Notify(const Listeners& aListeners, ovIHostInfoStructure* aStructure, const char* aOperation,
                     nsresult aStatus);

  // Ends the running upload (only aOnly, when given).
  void FinishUpload(nsresult aStatus, const RequestPtr& aOnly = nullptr);
  void PlanNotification();
  void RunNotification();
  void RunCleanup();
  nsresult ScheduleNamed(PRUint32 aMilliseconds, const char* aName, nsCOMPtr<ovITimerHandle>& aHandle);

  PRInt64 NowUs() OV_REQUIRES(mLock);

  ovMutex mLock;
  nsCOMPtr<ovINetworkContext> mNetworkContext OV_GUARDED_BY(mLock);
  nsCOMPtr<nsIEventQueue> mEventQueue OV_GUARDED_BY(mLock);
  std::unordered_map<std::string, nsCOMPtr<ovHostInfoStructureMutable>> mCache OV_GUARDED_BY(mLock);
  std::vector<RequestPtr> mQueryRequests OV_GUARDED_BY(mLock);
  std::deque<RequestPtr> mWaitingQueries OV_GUARDED_BY(mLock);
  std::vector<EntryPtr> mResolvers OV_GUARDED_BY(mLock);
  RequestPtr mUploadRequest OV_GUARDED_BY(mLock);
  nsCOMPtr<ovHostInfoStructureMutable> mThisHost OV_GUARDED_BY(mLock);
  PRInt32 mNotifyPeriod OV_GUARDED_BY(mLock) = 3600;
  bool mNotifying OV_GUARDED_BY(mLock) = false;
  bool mCleanup OV_GUARDED_BY(mLock) = false;
  nsCOMPtr<ovITimerHandle> mNotificationTimer OV_GUARDED_BY(mLock);
  nsCOMPtr<ovITimerHandle> mCleanupTimer OV_GUARDED_BY(mLock);
  nsCOMPtr<ovITimerHandle> mTimeoutEvent OV_GUARDED_BY(mLock);
  PRInt64 mClockUs OV_GUARDED_BY(mLock) = 0;
  PRIntervalTime mLastTick OV_GUARDED_BY(mLock) = 0;
  bool mClockStarted OV_GUARDED_BY(mLock) = false;
};

#endif  // OV_NETWORK_CORE_SRC_OVHOSTINFOSERVICE_H_
