// The data transfer's downloads as the file subsystem sees them,
// `@ovelandi/protocol/resource-download-manager;1`. GetDownloader fails
// when the resource has no downloader. Any thread.
#ifndef OV_INCLUDE_OVIRESOURCEDOWNLOADMANAGER_H_
#define OV_INCLUDE_OVIRESOURCEDOWNLOADMANAGER_H_

#include "nsISupports.h"

class ovIResource;

#define OV_RESOURCEDOWNLOADMANAGER_CONTRACTID "@ovelandi/protocol/resource-download-manager;1"

#define OV_IRESOURCEDOWNLOADER_IID \
  { 0x359a332c, 0x0c93, 0x42f7, { 0xba, 0xed, 0xc8, 0x21, 0xc0, 0x5b, 0x66, 0xda } }
#define OV_IRESOURCEDOWNLOADMANAGER_IID \
  { 0x6d4978ea, 0xea5b, 0x4c2c, { 0x9f, 0xf6, 0xeb, 0x7d, 0x54, 0x02, 0x26, 0xfd } }

class ovIResourceDownloader : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRESOURCEDOWNLOADER_IID)

  enum : PRUint32 {
    STATUS_INACTIVE = 0,
    STATUS_ON_QUEUE = 1,
    STATUS_STARTING = 2,
    STATUS_FINDING_SOURCES = 4,
    STATUS_NO_SOURCES = 8,
    STATUS_CONNECTING = 16,
    STATUS_DOWNLOADING = 32,
    STATUS_SUSPENDING = 64,
    STATUS_SUSPENDED = 128,
    STATUS_CANCELING = 256,
    STATUS_CANCELED = 512,
    STATUS_FINISHED = 1024,
    STATUS_FINISHED_2 = 2048,
  };

  NS_IMETHOD GetStatus(PRUint32* aStatus) = 0;
  NS_IMETHOD Cancel(nsresult aReason) = 0;
};

class ovIResourceDownloadManager : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRESOURCEDOWNLOADMANAGER_IID)

  NS_IMETHOD GetDownloader(ovIResource* aResource, ovIResourceDownloader** aResult) = 0;
};

#define OV_DECL_OVIRESOURCEDOWNLOADER           \
  NS_IMETHOD GetStatus(PRUint32* aStatus) override; \
  NS_IMETHOD Cancel(nsresult aReason) override;

#define OV_DECL_OVIRESOURCEDOWNLOADMANAGER \
  NS_IMETHOD GetDownloader(ovIResource* aResource, ovIResourceDownloader** aResult) override;

#endif  // OV_INCLUDE_OVIRESOURCEDOWNLOADMANAGER_H_
