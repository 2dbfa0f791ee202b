// The persistent queue of uploads to external storage and the transfer
// components it drives. The queue (`@ovelandi/externalstorage/uploaders-
// queue;1`, a start-up component) records one ExternalStorageUpload
// resource per requested upload ("Type", "FileResourceID",
// "MessageResourceID", "State" 0 queued / 1 started / 2 finished,
// "ProcessResult", "SourceResourceID") and runs at most three uploaders.
// Uploaders and downloaders are chosen by type word: contract
// OV_EXTERNALSTORAGE_UPLOADER_CONTRACTID_PREFIX + type + ";1".
//
// Threads: every entry point of the queue, the uploaders and the
// downloaders runs on the host's main thread. The queue never holds its
// lock while it calls an uploader's Stop or an observer, so both may call
// back into it.
#ifndef OV_INCLUDE_OVIEXTERNALSTORAGE_H_
#define OV_INCLUDE_OVIEXTERNALSTORAGE_H_

#include "nsISupports.h"
#include "nsString.h"

class ovIExternalSource;
class ovIExternalStorageObserver;
class ovIResource;

#define OV_EXTERNALSTORAGEUPLOADERSQUEUE_CONTRACTID "@ovelandi/externalstorage/uploaders-queue;1"
#define OV_EXTERNALSTORAGEDOWNLOADPLUGIN_CONTRACTID "@ovelandi/externalstorage/class;1"
#define OV_EXTERNALSTORAGE_UPLOADER_CONTRACTID_PREFIX "@ovelandi/externalstorage/uploader?type="
#define OV_EXTERNALSTORAGE_DOWNLOADER_CONTRACTID_PREFIX "@ovelandi/externalstorage/downloader?type="

#define OV_IEXTERNALSTORAGEUPLOADERSQUEUE_IID \
  { 0x04855747, 0xcd23, 0x485c, { 0x9e, 0x50, 0xe8, 0xed, 0x4e, 0x7f, 0x33, 0xed } }
#define OV_IEXTERNALSTORAGEUPLOADER_IID \
  { 0xc90195c3, 0x75da, 0x4fbc, { 0x99, 0x0b, 0x90, 0x66, 0xf6, 0xa7, 0x22, 0x0c } }
#define OV_IEXTERNALSTORAGEOBSERVER_IID \
  { 0x6b5546d7, 0xa41e, 0x42f8, { 0xb5, 0x0f, 0x86, 0x38, 0xb0, 0x2d, 0x49, 0x2d } }
#define OV_IEXTERNALSTORAGEDOWNLOADER_IID \
  { 0x85444e6b, 0xb19d, 0x459f, { 0x94, 0x0d, 0xe9, 0xf5, 0xdb, 0x7f, 0x39, 0xf3 } }

// Values of an ExternalStorageUpload's "State".
enum : PRUint16 {
  OV_EXTSTORAGE_UPLOAD_QUEUED = 0,
  OV_EXTSTORAGE_UPLOAD_STARTED = 1,
  OV_EXTSTORAGE_UPLOAD_FINISHED = 2,
};

class ovIExternalStorageUploader;

class ovIExternalStorageUploadersQueue : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IEXTERNALSTORAGEUPLOADERSQUEUE_IID)

  // Records an upload of aFile for the share aMessage and starts it when a
  // slot is free. OV_SUCCESS_EXTSTORAGE_ALREADY_QUEUED when one of that
  // type for that file is already recorded.
  NS_IMETHOD Enqueue(const nsACString& aType, ovIResource* aFile, ovIResource* aMessage) = 0;
  // Stops the uploader if it runs, drops it and deletes its resource.
  NS_IMETHOD RemoveUploader(ovIExternalStorageUploader* aUploader) = 0;
  // Called by an uploader exactly once, when it ends.
  NS_IMETHOD onUploaderFinished(ovIExternalStorageUploader* aUploader, nsresult aResult) = 0;
};

// One upload of one queued request; made anew for every attempt.
class ovIExternalStorageUploader : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IEXTERNALSTORAGEUPLOADER_IID)

  NS_IMETHOD Init(ovIResource* aUploadResource) = 0;
  // Begins the transfer asynchronously; a synchronous failure is returned
  // and the uploader does not report.
  NS_IMETHOD Start() = 0;
  // Ends the transfer; the uploader reports OV_ERROR_EXTSTORAGE_STOPPED.
  NS_IMETHOD Stop() = 0;
  NS_IMETHOD GetFileResource(ovIResource** aResult) = 0;
  NS_IMETHOD GetMessageResource(ovIResource** aResult) = 0;
  NS_IMETHOD GetResource(ovIResource** aResult) = 0;
  // NS_ERROR_NOT_AVAILABLE while the request names no source.
  NS_IMETHOD GetSource(ovIExternalSource** aResult) = 0;
  NS_IMETHOD GetType(nsACString& aType) = 0;
  NS_IMETHOD GetState(PRUint16* aState) = 0;
  NS_IMETHOD GetObserver(ovIExternalStorageObserver** aResult) = 0;
};

// A downloader is also an ovIDataTransferProtocol of the download layer.
class ovIExternalStorageDownloader : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IEXTERNALSTORAGEDOWNLOADER_IID)

  NS_IMETHOD Init(ovIExternalSource* aSource) = 0;
  NS_IMETHOD GetSource(ovIExternalSource** aResult) = 0;
};

// Told of every finished transfer (the S3 manager client).
class ovIExternalStorageObserver : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IEXTERNALSTORAGEOBSERVER_IID)

  NS_IMETHOD OnDownloadFinished(ovIExternalStorageDownloader* aDownloader, nsresult aResult) = 0;
  NS_IMETHOD OnUploadFinished(ovIExternalStorageUploader* aUploader, nsresult aResult) = 0;
};

#endif  // OV_INCLUDE_OVIEXTERNALSTORAGE_H_
