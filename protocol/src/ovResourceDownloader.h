// One File resource's download (ovIResourceDownloadManager.h): the status
// kept in memory and persisted in "ReceiveStatus" of every File of the same
// "Hash", the registrar's protocol instances run and folded into it, the
// download queue, the data cache watched for completion and invalidation,
// and progress sampled every 500 ms while data flows.
//
// A watched data cache holds its downloader (a suspended or shown download
// lives on that way); a stop, HideCompleted or the cache's termination
// lets go.
//
// Threads: any. mLock guards every field and is never held while calling
// out (observers, sinks, instances, the registrar, the data cache, the
// queue); lists are copied under it and called outside.
#ifndef OV_PROTOCOL_SRC_OVRESOURCEDOWNLOADER_H_
#define OV_PROTOCOL_SRC_OVRESOURCEDOWNLOADER_H_

#include <utility>
#include <vector>

#include "core/src/ovLocks.h"
#include "core/static/ovWeakReferenceSupport.h"
#include "nsCOMPtr.h"
#include "nsICancelable.h"
#include "nsIProgressEventSink.h"
#include "nsIRequestObserver.h"
#include "nsString.h"
#include "ovIDataProtocolRegistrar.h"
#include "ovIFileCache.h"
#include "ovIFileCacheObserver.h"
#include "ovIHashedQueue.h"
#include "ovIHashedQueueItem.h"
#include "ovINetworkContext.h"
#include "ovIResource.h"
#include "ovIResourceDownloadManager.h"
#include "ovISpeedMeter.h"
#include "ovITimerCallback.h"
#include "ovITimerHandle.h"

class ovResourceDownloader final : public ovIResourceDownloader,
                                   public nsICancelable,
                                   public ovIDataTransferProtocolObserver,
                                   public ovIFileCacheObserver,
                                   public ovIHashedQueueItem,
                                   public ovITimerCallback,
                                   public ovWeakReferenceSupport {
 public:
  OV_DECL_WEAKREFERENCE_SUPPORT
  NS_DECL_NSIREQUEST
  OV_DECL_OVIRESOURCEDOWNLOADER
  OV_DECL_OVIDATATRANSFERPROTOCOLOBSERVER
  OV_DECL_OVIFILECACHEOBSERVER
  OV_DECL_OVIQUEUEITEM
  OV_DECL_OVIHASHEDQUEUEITEM
  OV_DECL_OVITIMERCALLBACK

  enum : PRUint32 {
    STATUS_DETERMINED = 0x001,
    RUNNING = 0x002,
    PREPARED = 0x004,
    REQUEST_STARTED = 0x008,
    OBSERVING_CACHE = 0x010,
    TIMER_ARMED = 0x020,
    ENQUEUE_FIRST = 0x040,
    SPEED_METER_PRIMED = 0x080,
    REGULAR_PROTOCOLS = 0x100,
  };

  ovResourceDownloader() = default;

  // Once, right after construction. aQueue may be null (Enqueue then
  // fails); NS_ERROR_ALREADY_INITIALIZED the second time.
  nsresult Init(ovINetworkContext* aContext, ovIHashedQueue* aQueue, ovIResource* aResource);

  PRUint32 Flags();

 private:
  ~ovResourceDownloader() override = default;

  using ObserverList = std::vector<std::pair<nsCOMPtr<nsIRequestObserver>, nsCOMPtr<nsISupports>>>;

  void SetStatus(PRUint32 aStatus);
  void SetStatusSilently(PRUint32 aStatus);
  void NotifyStart();
  void NotifyStop();
  void NotifyStatus(PRUint32 aStatus);
  nsresult EnqueueStep();
  nsresult PrepareProtocols();
  void IdleStep(PRUint32 aStatus);
  void NoSourcesStep(PRUint32 aStatus);
  void Stop(nsresult aResult, bool aInvalidate);
  nsresult DataCache(ovIFileCache** aResult);
  void ObserveCache(ovIFileCache* aCache);
  nsresult UpdateSizes();
  void ArmTimer() OV_REQUIRES(mLock);
  void StopTimer() OV_REQUIRES(mLock);
  // Frees hooked and half-written bytes unless an instance that was
  // stopped is still running: the bytes it holds are not known apart.
  void ResetTransientStates(ovIFileCache* aCache);
  nsresult StatusText(PRUint32 aStatus, nsACString& aText);

  ovMutex mLock;
  nsCOMPtr<ovINetworkContext> mNetworkContext OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIHashedQueue> mDownloadQueue OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIResource> mResource OV_GUARDED_BY(mLock);
  // Set once by Init, before the manager hands the downloader out.
  nsCString mId;
  nsCString mName;
  PRUint32 mStatus OV_GUARDED_BY(mLock) = INACTIVE;
  nsresult mResult OV_GUARDED_BY(mLock) = NS_OK;
  PRUint32 mFlags OV_GUARDED_BY(mLock) = REGULAR_PROTOCOLS;
  std::vector<nsCOMPtr<ovIDataTransferProtocol>> mProtocols OV_GUARDED_BY(mLock);
  // Instances the last stop cancelled whose idle report has not come yet.
  std::vector<nsCOMPtr<ovIDataTransferProtocol>> mStopping OV_GUARDED_BY(mLock);
  // Every instance stopped or dropped that may still be running.
  std::vector<nsCOMPtr<ovIDataTransferProtocol>> mStopped OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIFileCache> mDataCache OV_GUARDED_BY(mLock);
  ObserverList mRequestObservers OV_GUARDED_BY(mLock);
  std::vector<nsCOMPtr<nsIProgressEventSink>> mProgressSinks OV_GUARDED_BY(mLock);
  nsCOMPtr<ovISpeedMeter> mSpeedMeter OV_GUARDED_BY(mLock);
  nsCOMPtr<ovITimerHandle> mTimerHandle OV_GUARDED_BY(mLock);
  PRUint64 mLength OV_GUARDED_BY(mLock) = 0;
  PRUint64 mRemaining OV_GUARDED_BY(mLock) = 0;
  PRUint64 mLastReported OV_GUARDED_BY(mLock) = 0;
};

#endif  // OV_PROTOCOL_SRC_OVRESOURCEDOWNLOADER_H_
