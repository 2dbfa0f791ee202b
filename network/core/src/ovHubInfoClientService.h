// The hub information client service (see ovIHubInfoClientService.h).
// mLock guards the lists, flags and the announcement timer; listeners and
// exchanges are started with it released.
#ifndef OV_NETWORK_CORE_SRC_OVHUBINFOCLIENTSERVICE_H_
#define OV_NETWORK_CORE_SRC_OVHUBINFOCLIENTSERVICE_H_

#include <vector>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIHubInfoClientService.h"
#include "ovINetworkContext.h"
#include "ovITimerCallback.h"
#include "ovITimerHandle.h"

class ovHubInfoClientService final : public ovIHubInfoClientService, public ovITimerCallback {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIHUBINFOCLIENTSERVICE
  OV_DECL_OVITIMERCALLBACK

  ovHubInfoClientService() = default;

  // From the protocol client of a query: merges a successful answer into
  // the known hubs and reports to aListener.
  void QueryResult(nsresult aStatus, PRInt32 aListIndex, const std::vector<nsCString>& aHubs,
                   ovIHubInfoListener* aListener);
  // The next announcement after aSeconds, unless one is pending or
  // announcing is off.
  void ScheduleAnnouncement(PRInt32 aSeconds);

 private:
  ~ovHubInfoClientService() = default;
  void ScheduleLocked(PRInt32 aSeconds) OV_REQUIRES(mLock);
  static bool ValidIndex(PRInt32 aIndex) { return aIndex == 0 || aIndex == 1; }

  ovMutex mLock;
  bool mInitialized OV_GUARDED_BY(mLock) = false;
  nsCOMPtr<ovINetworkContext> mContext OV_GUARDED_BY(mLock);
  std::vector<nsCString> mKnown[2] OV_GUARDED_BY(mLock);
  std::vector<nsCString> mFailed[2] OV_GUARDED_BY(mLock);
  bool mAnnouncing OV_GUARDED_BY(mLock) = false;
  PRInt32 mAnnounceType OV_GUARDED_BY(mLock) = 0;
  nsCOMPtr<ovITimerHandle> mTimer OV_GUARDED_BY(mLock);
  PRInt32 mDelay OV_GUARDED_BY(mLock) = 0;
  PRInt64 mTotal OV_GUARDED_BY(mLock) = 0;
};

#endif  // OV_NETWORK_CORE_SRC_OVHUBINFOCLIENTSERVICE_H_
