// The URI share service (see ovIUriShareService.h): the share records, the
// queue of share jobs (one active) and their listeners. Its one lock
// guards every member; it is never held while a job or a listener runs or
// while the restore runner starts. Topics arrive on the main thread, the
// restore runs on the background pool.
#ifndef OV_PEER_SHARE_OVURISHARESERVICE_H_
#define OV_PEER_SHARE_OVURISHARESERVICE_H_

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/src/ovLocks.h"
#include "core/static/ovObserveSubscriber.h"
#include "nsCOMPtr.h"
#include "ovIBackgroundProcess.h"
#include "ovIBackgroundProcessRunner.h"
#include "ovISimpleQueue.h"
#include "ovITimerCallback.h"
#include "ovITimerHandle.h"
#include "ovIUriShareService.h"

class nsISimpleEnumerator;
class ovUriShare;

class ovUriShareService final : public ovObserveSubscriber,
                                public ovIUriShareService,
                                public ovIBackgroundProcess,
                                public ovITimerCallback {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIURISHARESERVICE
  OV_DECL_OVIBACKGROUNDPROCESS
  OV_DECL_OVITIMERCALLBACK

  // The restore waits this long after the first network-up.
  static constexpr PRUint32 kRestoreDelayMs = 10000;

  ovUriShareService();

  // Called by the jobs.
  nsresult RemoveShare(ovUriShare* aShare);
  // NS_ERROR_NOT_AVAILABLE when there is no listener.
  nsresult CopyListeners(std::vector<nsCOMPtr<ovIBackgroundProcessProgressSink>>& aResult);
  // The job of a record is over: a later restore may queue the record again.
  void ShareEnded(ovUriShare* aShare);

  // The topic handlers, also for tests that drive the service directly.
  nsresult OnNetworkUp();
  nsresult OnPreWorkOffline();
  nsresult OnPreShutdown();

 private:
  ~ovUriShareService() override = default;

  static nsresult OnTopic(void* aOwner, nsISupports* aSubject, const char* aTopic, const PRUnichar* aData);
  nsresult EnsureQueue(ovISimpleQueue** aResult);
  // Makes, initialises and queues a job; aRestored only logs a failed Init.
  nsresult QueueJob(ovIResource* aMessage, bool aRestored);

  ovMutex mLock;
  bool mNetworkUp OV_GUARDED_BY(mLock) = false;
  nsCOMPtr<ovISimpleQueue> mQueue OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIBackgroundProcessRunner> mRestoreRunner OV_GUARDED_BY(mLock);
  nsCOMPtr<nsISimpleEnumerator> mRestoreEnumerator OV_GUARDED_BY(mLock);
  nsCOMPtr<ovITimerHandle> mTimerHandle OV_GUARDED_BY(mLock);
  // (the listener's identity, its proxy)
  std::vector<std::pair<nsCOMPtr<nsISupports>, nsCOMPtr<ovIBackgroundProcessProgressSink>>> mListeners
      OV_GUARDED_BY(mLock);
  // Ids of the records whose job is queued or waits for the network.
  std::set<std::string> mLiveRecords OV_GUARDED_BY(mLock);
};

#endif  // OV_PEER_SHARE_OVURISHARESERVICE_H_
