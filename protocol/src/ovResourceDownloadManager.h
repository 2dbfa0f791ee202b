// The download manager (ovIResourceDownloadManager.h): one downloader per
// data hash, held weakly; the download queue, made with the manager so
// that every downloader gets it; the downloaders' notifications repeated
// to the manager's own observers and sinks; the restart of persisted
// downloads at the first "ovelandi-network-up" after start or offline and
// the cancel of all at "ovelandi-pre-work-offline" / "ovelandi-pre-shutdown".
//
// mLock guards the table and the creation of downloaders (so one hash never
// gets two); the fan-out arrays are changed and read on the user-interface
// thread, under mFanLock all the same.
#ifndef OV_PROTOCOL_SRC_OVRESOURCEDOWNLOADMANAGER_H_
#define OV_PROTOCOL_SRC_OVRESOURCEDOWNLOADMANAGER_H_

#include <atomic>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/src/ovLocks.h"
#include "core/static/ovObserveSubscriber.h"
#include "nsCOMPtr.h"
#include "nsIProgressEventSink.h"
#include "nsIRequestObserver.h"
#include "nsIWeakReference.h"
#include "nsWeakReference.h"
#include "ovIHashedQueue.h"
#include "ovIResourceDownloadManager.h"

class ovResourceDownloadManager final : public ovObserveSubscriber,
                                        public ovIResourceDownloadManager,
                                        public nsIRequestObserver,
                                        public nsIProgressEventSink,
                                        public nsSupportsWeakReference {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIRESOURCEDOWNLOADMANAGER
  NS_DECL_NSIREQUESTOBSERVER
  NS_DECL_NSIPROGRESSEVENTSINK

  ovResourceDownloadManager();

  // The topic handlers, also for tests that drive the manager directly.
  nsresult CreateProxies();
  nsresult OnNetworkUp();
  nsresult CancelAll();
  // Drops the user-interface proxies (they hold the manager).
  void DropProxies();
  bool RestartPending() const { return mRestartPending.load(); }

 private:
  ~ovResourceDownloadManager() override = default;

  static nsresult OnTopic(void* aOwner, nsISupports* aSubject, const char* aTopic, const PRUnichar* aData);
  nsresult HandleTopic(const char* aTopic);
  nsresult Queue(ovIHashedQueue** aResult);

  ovMutex mLock;
  std::map<std::string, nsCOMPtr<nsIWeakReference>> mDownloaders OV_GUARDED_BY(mLock);

  ovMutex mQueueLock;
  nsCOMPtr<ovIHashedQueue> mDownloadQueue OV_GUARDED_BY(mQueueLock);
  nsCOMPtr<nsIProgressEventSink> mSinkProxy OV_GUARDED_BY(mQueueLock);
  nsCOMPtr<nsIRequestObserver> mObserverProxy OV_GUARDED_BY(mQueueLock);

  ovMutex mFanLock;
  std::vector<nsCOMPtr<nsIProgressEventSink>> mProgressSinks OV_GUARDED_BY(mFanLock);
  std::vector<std::pair<nsCOMPtr<nsIRequestObserver>, nsCOMPtr<nsISupports>>> mRequestObservers
      OV_GUARDED_BY(mFanLock);

  std::atomic<bool> mRestartPending{true};
};

#endif  // OV_PROTOCOL_SRC_OVRESOURCEDOWNLOADMANAGER_H_
