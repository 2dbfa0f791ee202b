// The persistent queue of uploads to external storage (see
// ovIExternalStorage.h). A share listener of the URI share service: when a
// share whose recipients include one known only by e-mail ends, it records
// one ExternalStorageUpload per non-empty file of the share and runs at
// most three uploaders at a time. "ovelandi-work-offline" stops the
// running ones and puts them back; "ovelandi-work-online" re-delivers
// finished outcomes not yet handled and restarts what a restart left
// started.
//
// Threads: every entry point runs on the main thread. mLock guards the
// active list and the state changes of the records; it is never held
// while an uploader is stopped or an observer is told, since both may call
// back into the queue.
#ifndef OV_EXTERNALSTORAGE_SRC_OVEXTERNALSTORAGEUPLOADERSQUEUE_H_
#define OV_EXTERNALSTORAGE_SRC_OVEXTERNALSTORAGEUPLOADERSQUEUE_H_

#include <set>
#include <string>
#include <vector>

#include "core/src/ovLocks.h"
#include "core/static/ovObserveSubscriber.h"
#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIBackgroundProcessProgressSink.h"
#include "ovIExternalStorage.h"

class nsISimpleEnumerator;
class ovIDatabaseDataSource;
class ovIDatabaseService;
class ovIResource;
class ovIResourceQuery;

class ovExternalStorageUploadersQueue final : public ovObserveSubscriber,
                                              public ovIExternalStorageUploadersQueue,
                                              public ovIBackgroundProcessProgressSink {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIBACKGROUNDPROCESSPROGRESSSINK
  NS_IMETHOD Enqueue(const nsACString& aType, ovIResource* aFile, ovIResource* aMessage) override;
  NS_IMETHOD RemoveUploader(ovIExternalStorageUploader* aUploader) override;
  NS_IMETHOD onUploaderFinished(ovIExternalStorageUploader* aUploader, nsresult aResult) override;

  static constexpr PRUint16 kMaxActiveUploaders = 3;

  ovExternalStorageUploadersQueue();

  // The topic handlers, also for tests that drive the queue directly.
  nsresult OnStartup();
  nsresult OnShutdown();
  nsresult OnWorkOnline();
  nsresult OnWorkOffline();

  PRUint32 ActiveCount();

 private:
  ~ovExternalStorageUploadersQueue() override = default;

  static nsresult OnTopic(void* aOwner, nsISupports* aSubject, const char* aTopic, const PRUnichar* aData);
  nsresult EnsureServices();
  // A query over ExternalStorageUpload; aState < 0: any state.
  nsresult NewQuery(ovIResourceQuery** aResult, PRInt64 aState, const nsACString* aType = nullptr,
                    const nsACString* aFileId = nullptr);
  nsresult CountStarted(PRUint16* aResult) OV_REQUIRES(mLock);
  nsresult CreateUploader(ovIResource* aResource, ovIExternalStorageUploader** aResult);
  nsresult StartUploader(ovIExternalStorageUploader* aUploader, ovIResource* aResource) OV_REQUIRES(mLock);
  nsresult StartQueuedUploaders() OV_REQUIRES(mLock);
  nsresult StopUploader(ovIExternalStorageUploader* aUploader, ovIResource* aResource);
  nsresult NotifyObserverOfFinish(ovIExternalStorageUploader* aUploader, nsresult aResult);
  nsresult ShareEnded(nsISupports* aShare);
  nsresult RepostFinished();
  nsresult SanitizeStarted() OV_REQUIRES(mLock);
  bool HoldsActive(const nsACString& aId) OV_REQUIRES(mLock);

  ovMutex mLock;
  std::vector<nsCOMPtr<ovIExternalStorageUploader>> mActiveUploaders OV_GUARDED_BY(mLock);
  // Records a RemoveUploader is deleting: not to be started again while
  // their stopped uploader reports.
  std::set<std::string> mRemoving OV_GUARDED_BY(mLock);
  // Between "ovelandi-work-offline" and the next "ovelandi-work-online"
  // nothing starts: a token request offline fails, and the failure would
  // end the upload for good.
  bool mOffline OV_GUARDED_BY(mLock) = false;
  bool mListening = false;
  nsCOMPtr<ovIDatabaseDataSource> mDataSource;
  nsCOMPtr<ovIDatabaseService> mDatabase;
};

#endif  // OV_EXTERNALSTORAGE_SRC_OVEXTERNALSTORAGEUPLOADERSQUEUE_H_
