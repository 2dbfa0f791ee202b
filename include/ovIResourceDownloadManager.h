// The data transfer's downloads, `@ovelandi/protocol/resource-download-manager;1`
// (a service, made at "xpcom-startup"): one downloader per data hash, held
// weakly; the download queue; the downloaders' request and progress
// notifications repeated on the user-interface thread to the manager's
// own observers and sinks. Any thread.
//
// ovIResourceDownloader is one resource's download (an nsIRequest whose
// GetStatus writes the download status below). IsPending: not INACTIVE,
// SUSPENDED, CANCELED, DISPLAY_COMPLETED or COMPLETED. Cancel with
// NS_ERROR_ABORT is a user's cancel. GetName and GetResource fail with
// NS_ERROR_NOT_AVAILABLE before the manager has bound the downloader.
// GetTimeLeft and GetSpeed write -1 when unknown.
#ifndef OV_INCLUDE_OVIRESOURCEDOWNLOADMANAGER_H_
#define OV_INCLUDE_OVIRESOURCEDOWNLOADMANAGER_H_

#include "nsIRequest.h"
#include "nsISupports.h"

class nsIProgressEventSink;
class nsIRequestObserver;
class nsISimpleEnumerator;
class ovIHashedQueue;
class ovIResource;

#define OV_RESOURCEDOWNLOADMANAGER_CONTRACTID "@ovelandi/protocol/resource-download-manager;1"
#define OV_RESOURCEDOWNLOADMANAGER_CID \
  { 0x32922a10, 0xbd35, 0x405c, { 0x86, 0x10, 0x41, 0x21, 0x60, 0x39, 0xf4, 0x3c } }

#define OV_IRESOURCEDOWNLOADER_IID \
  { 0x4fbddb07, 0x99d1, 0x4e5d, { 0xb3, 0x09, 0x35, 0x2a, 0x30, 0xd2, 0x89, 0xa1 } }
#define OV_IRESOURCEDOWNLOADMANAGER_IID \
  { 0x0da7aff8, 0xd45f, 0x4f9d, { 0x9c, 0xd2, 0xe3, 0xd0, 0xd7, 0xb1, 0x66, 0x3e } }

class ovIResourceDownloader : public nsIRequest {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRESOURCEDOWNLOADER_IID)

  // Download status bits, persisted in "ReceiveStatus".
  enum : PRUint32 {
    INACTIVE = 0,
    ONQUEUE = 1,
    STARTING = 2,
    FINDINGSOURCES = 4,
    NOSOURCES = 8,
    CONNECTING = 16,
    DOWNLOADING = 32,
    SUSPENDING = 64,
    SUSPENDED = 128,
    CANCELING = 256,
    CANCELED = 512,
    DISPLAY_COMPLETED = 1024,
    COMPLETED = 2048,
  };

  NS_IMETHOD Enqueue(PRBool aFirst) = 0;
  NS_IMETHOD DisplayCompleted() = 0;
  NS_IMETHOD HideCompleted() = 0;
  NS_IMETHOD AddProgressSink(nsIProgressEventSink* aSink) = 0;
  NS_IMETHOD RemoveProgressSink(nsIProgressEventSink* aSink) = 0;
  NS_IMETHOD AddRequestObserver(nsIRequestObserver* aObserver, nsISupports* aContext) = 0;
  NS_IMETHOD RemoveRequestObserver(nsIRequestObserver* aObserver) = 0;
  NS_IMETHOD GetDownloadedBytes(PRUint64* aResult) = 0;
  NS_IMETHOD GetTotalBytes(PRUint64* aResult) = 0;
  NS_IMETHOD GetPercentComplete(PRUint8* aResult) = 0;
  NS_IMETHOD GetResource(ovIResource** aResult) = 0;
  NS_IMETHOD GetTimeLeft(PRInt32* aResult) = 0;
  NS_IMETHOD GetSpeed(PRInt64* aResult) = 0;
  NS_IMETHOD SetReceiveStatus(ovIResource* aResource, PRUint32 aStatus) = 0;
};

// GetDownloads: the live downloaders whose status is not 0 and lies wholly
// inside aMask. Remove* fail with NS_ERROR_FAILURE for what was not added.
class ovIResourceDownloadManager : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRESOURCEDOWNLOADMANAGER_IID)

  NS_IMETHOD RestartDownloads() = 0;
  NS_IMETHOD GetDownloader(ovIResource* aResource, ovIResourceDownloader** aResult) = 0;
  NS_IMETHOD GetDownloads(PRUint32 aMask, nsISimpleEnumerator** aResult) = 0;
  NS_IMETHOD GetDownloadQueue(ovIHashedQueue** aResult) = 0;
  NS_IMETHOD AddProgressSink(nsIProgressEventSink* aSink) = 0;
  NS_IMETHOD RemoveProgressSink(nsIProgressEventSink* aSink) = 0;
  NS_IMETHOD AddRequestObserver(nsIRequestObserver* aObserver, nsISupports* aContext) = 0;
  NS_IMETHOD RemoveRequestObserver(nsIRequestObserver* aObserver) = 0;
};

#define OV_DECL_OVIRESOURCEDOWNLOADER                                                    \
  NS_IMETHOD Enqueue(PRBool aFirst) override;                                            \
  NS_IMETHOD DisplayCompleted() override;                                                \
  NS_IMETHOD HideCompleted() override;                                                   \
  NS_IMETHOD AddProgressSink(nsIProgressEventSink* aSink) override;                      \
  NS_IMETHOD RemoveProgressSink(nsIProgressEventSink* aSink) override;                   \
  NS_IMETHOD AddRequestObserver(nsIRequestObserver* aObserver, nsISupports* aContext) override; \
  NS_IMETHOD RemoveRequestObserver(nsIRequestObserver* aObserver) override;              \
  NS_IMETHOD GetDownloadedBytes(PRUint64* aResult) override;                             \
  NS_IMETHOD GetTotalBytes(PRUint64* aResult) override;                                  \
  NS_IMETHOD GetPercentComplete(PRUint8* aResult) override;                              \
  NS_IMETHOD GetResource(ovIResource** aResult) override;                                \
  NS_IMETHOD GetTimeLeft(PRInt32* aResult) override;                                     \
  NS_IMETHOD GetSpeed(PRInt64* aResult) override;                                        \
  NS_IMETHOD SetReceiveStatus(ovIResource* aResource, PRUint32 aStatus) override;

#define OV_DECL_OVIRESOURCEDOWNLOADMANAGER                                                       \
  NS_IMETHOD RestartDownloads() override;                                                        \
  NS_IMETHOD GetDownloader(ovIResource* aResource, ovIResourceDownloader** aResult) override;    \
  NS_IMETHOD GetDownloads(PRUint32 aMask, nsISimpleEnumerator** aResult) override;               \
  NS_IMETHOD GetDownloadQueue(ovIHashedQueue** aResult) override;                                \
  NS_IMETHOD AddProgressSink(nsIProgressEventSink* aSink) override;                              \
  NS_IMETHOD RemoveProgressSink(nsIProgressEventSink* aSink) override;                           \
  NS_IMETHOD AddRequestObserver(nsIRequestObserver* aObserver, nsISupports* aContext) override;  \
  NS_IMETHOD RemoveRequestObserver(nsIRequestObserver* aObserver) override;

#endif  // OV_INCLUDE_OVIRESOURCEDOWNLOADMANAGER_H_
