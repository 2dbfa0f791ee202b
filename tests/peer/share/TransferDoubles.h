// Stand-ins behind the transfer lists: downloads and uploads whose numbers
// a test sets, managers that list them as the real ones do (the download
// manager by status mask, never status 0), and the user interface's file
// resource provider answering "<name>:<id>" texts. Main thread.
#ifndef OV_TESTS_PEER_SHARE_TRANSFERDOUBLES_H_
#define OV_TESTS_PEER_SHARE_TRANSFERDOUBLES_H_

#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "ovIFileResourceProvider.h"
#include "ovIResource.h"
#include "ovIResourceDownloadManager.h"
#include "ovIResourceUploadManager.h"

namespace transfertest {

class Downloader final : public ovIResourceDownloader {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIREQUEST
  OV_DECL_OVIRESOURCEDOWNLOADER
  explicit Downloader(ovIResource* aResource) : mResource(aResource) {}

  nsCOMPtr<ovIResource> mResource;
  PRUint32 mStatus = ONQUEUE;
  PRUint8 mPercent = 0;
  PRUint64 mDone = 0, mTotal = 0;
  PRInt64 mSpeed = -1;
  PRInt32 mTimeLeft = -1;

 private:
  ~Downloader() = default;
};

class DownloadManager final : public ovIResourceDownloadManager {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIRESOURCEDOWNLOADMANAGER

  std::vector<nsCOMPtr<Downloader>> mDownloads;
  std::vector<PRUint32> mMasks;  // of every GetDownloads

 private:
  ~DownloadManager() = default;
};

class UploaderPeer final : public ovIResourceUploaderPeer {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIRESOURCEUPLOADERPEER
  // aPeer null: the receiver is no stored contact.
  UploaderPeer(const std::string& aCommonName, ovIResource* aPeer) : mCommonName(aCommonName), mPeer(aPeer) {}

  std::string mCommonName;
  nsCOMPtr<ovIResource> mPeer;
  PRUint64 mSent = 0, mSpeed = 0;
  PRInt32 mPercent = 0, mTimeLeft = -1;

 private:
  ~UploaderPeer() = default;
};

class Uploader final : public ovIResourceUploader {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIRESOURCEUPLOADER
  explicit Uploader(ovIResource* aResource) : mResource(aResource) {}

  nsCOMPtr<ovIResource> mResource;
  PRUint64 mSize = 0;
  std::vector<nsCOMPtr<UploaderPeer>> mPeers;  // the live ones

 private:
  ~Uploader() = default;
};

class UploadManager final : public ovIResourceUploadManager {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIRESOURCEUPLOADMANAGER

  std::vector<nsCOMPtr<Uploader>> mUploads;

 private:
  ~UploadManager() = default;
};

class FileResourceProvider final : public ovIFileResourceValueProvider, public ovIFileResourceIconProvider {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetValue(ovIResource* aResource, const nsACString& aName, nsACString& aResult) override;
  NS_IMETHOD GetIconUrl(ovIResource* aResource, const nsACString& aSize, nsACString& aResult) override;

  nsresult mFailure = NS_OK;  // what every call answers when set

 private:
  ~FileResourceProvider() = default;
};

}  // namespace transfertest

#endif  // OV_TESTS_PEER_SHARE_TRANSFERDOUBLES_H_
