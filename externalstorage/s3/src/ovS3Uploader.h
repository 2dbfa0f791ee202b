// One queued upload to S3: asks the manager client for an upload token,
// then sends the file, AES-CBC encrypted with its external source's key,
// in one PUT to "http://" + service URL + location with the token's
// headers, and reports to the uploaders queue exactly once. The body is
// ⌈Size/16⌉ × 16 bytes (64-bit "Size" of the File). While it runs it is an
// upload of the file in the resource upload manager.
//
// Threads: every call, the token completion (posted) and the channel's
// callbacks run on the main thread. mLock guards the monitor and the two
// flags, since Stop and Finish can come from the queue while a channel
// callback is pending. Logs URLs without their query and never a header
// value: the token's headers are the store's credentials.
#ifndef OV_EXTERNALSTORAGE_S3_SRC_OVS3UPLOADER_H_
#define OV_EXTERNALSTORAGE_S3_SRC_OVS3UPLOADER_H_

#include <string>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIHttpChannel.h"
#include "nsIHttpEventSink.h"
#include "nsIInterfaceRequestor.h"
#include "nsIProgressEventSink.h"
#include "nsIStreamListener.h"
#include "nsString.h"
#include "ovIAsyncCallListener.h"
#include "ovIDatabaseService.h"
#include "ovIExternalSource.h"
#include "ovIExternalStorage.h"
#include "ovIResource.h"
#include "ovIResourceUploadManager.h"
#include "ovIS3ManagerClientService.h"

class ovS3Token;

class ovS3Uploader final : public ovIExternalStorageUploader,
                           public ovIAsyncCallListener,
                           public nsIStreamListener,
                           public nsIHttpEventSink,
                           public nsIInterfaceRequestor,
                           public nsIProgressEventSink {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIASYNCCALLLISTENER
  NS_DECL_NSIREQUESTOBSERVER
  NS_DECL_NSISTREAMLISTENER
  NS_DECL_NSIHTTPEVENTSINK
  NS_DECL_NSIINTERFACEREQUESTOR
  NS_DECL_NSIPROGRESSEVENTSINK
  NS_IMETHOD Init(ovIResource* aUploadResource) override;
  NS_IMETHOD Start() override;
  NS_IMETHOD Stop() override;
  NS_IMETHOD GetFileResource(ovIResource** aResult) override;
  NS_IMETHOD GetMessageResource(ovIResource** aResult) override;
  NS_IMETHOD GetResource(ovIResource** aResult) override;
  NS_IMETHOD GetSource(ovIExternalSource** aResult) override;
  NS_IMETHOD GetType(nsACString& aType) override;
  NS_IMETHOD GetState(PRUint16* aState) override;
  NS_IMETHOD GetObserver(ovIExternalStorageObserver** aResult) override;

  // What of a response body is logged.
  static constexpr PRUint32 kLoggedBodyPrefix = 128;
  // The cipher text of aSize plain bytes: whole 16-byte blocks.
  static PRInt64 CipherLength(PRInt64 aSize);
  // aUrl without its query or fragment: a signed URL carries credentials.
  static nsCString LoggableUrl(const nsACString& aUrl);

  ovS3Uploader() = default;

 private:
  ~ovS3Uploader() override = default;

  nsresult GetResourceByIdProperty(const char* aProperty, ovIResource** aResult);
  nsresult StartUpload();
  void StopUploading();
  nsresult OnToken(ovS3Token* aToken, nsresult aStatus);
  nsresult UseSource(ovS3Token* aToken);
  nsresult OpenPutChannel(ovS3Token* aToken);
  nsresult RegisterMonitor();
  nsresult Finish(nsresult aResult);

  nsCOMPtr<ovIResource> mExternalStorageUploadResource;
  nsCOMPtr<ovIExternalSource> mSource;
  nsCOMPtr<ovIDatabaseService> mDatabase;
  nsCOMPtr<ovIS3ManagerClientService> mManager;
  nsCOMPtr<nsIHttpChannel> mHttpChannel;
  nsCOMPtr<nsIInterfaceRequestor> mPreviousCallbacks;
  nsCString mLoggedUrl;
  // The first bytes of the response body, for the log.
  std::string mBodyPrefix;
  PRUint64 mBodyLength = 0;

  ovMutex mLock;
  nsCOMPtr<ovIUploadMonitor> mUploadMonitor OV_GUARDED_BY(mLock);
  bool mFinished OV_GUARDED_BY(mLock) = false;
  bool mStopped OV_GUARDED_BY(mLock) = false;
};

#endif  // OV_EXTERNALSTORAGE_S3_SRC_OVS3UPLOADER_H_
