// Doubles for driving the S3 downloader without the network: an HTTP
// channel whose answer head a case sets and which records what was done to
// it, the S3 manager client that records token requests and finished
// downloads (a case completes the requests), and an "s3" external source
// over a real symmetric key and maybe its resource. Used by the downloader's and the uploader's
// tests and the downloader's fuzzer.
#ifndef OV_TESTS_EXTERNALSTORAGE_S3_SRC_S3DOWNLOADDOUBLES_H_
#define OV_TESTS_EXTERNALSTORAGE_S3_SRC_S3DOWNLOADDOUBLES_H_

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIHttpChannel.h"
#include "nsString.h"
#include "ovIAsyncCallListener.h"
#include "ovIExternalSource.h"
#include "ovIExternalStorage.h"
#include "ovIResource.h"
#include "ovIS3ManagerClientService.h"
#include "ovISymetricKey.h"

namespace s3test {

// Answers with mHttpStatus (0: no answer yet) and mHeaders; records
// Cancel, Suspend and Resume. Everything else is NS_ERROR_NOT_IMPLEMENTED.
class FakeHttpChannel final : public nsIHttpChannel {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIREQUEST
  NS_DECL_NSICHANNEL
  NS_DECL_NSIHTTPCHANNEL

  PRUint32 mHttpStatus = 200;
  std::map<std::string, std::string> mHeaders;
  int mCancels = 0;
  nsresult mCancelStatus = NS_OK;
  int mSuspends = 0;
  int mResumes = 0;

 private:
  ~FakeHttpChannel() = default;
};

// Keeps every token request, download or upload, until a case completes
// it; OnDownloadFinished results in order.
class ScriptedManager final : public ovIS3ManagerClientService, public ovIExternalStorageObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD getDownloadToken(ovIExternalSource* aSource, ovIAsyncCallListener* aListener) override;
  NS_IMETHOD getUploadToken(ovIResource* aFile, ovIResource* aMessage, ovIAsyncCallListener* aListener) override;
  NS_IMETHOD OnDownloadFinished(ovIExternalStorageDownloader* aDownloader, nsresult aResult) override;
  NS_IMETHOD OnUploadFinished(ovIExternalStorageUploader*, nsresult) override;

  // Completes the oldest waiting request under its call's label; false
  // when none waits. aReturned: what the listener returned.
  bool Complete(nsISupports* aToken, nsresult aStatus, nsresult* aReturned = nullptr);
  // Every request so far, also those refused or missing an argument.
  size_t Requests();
  size_t Waiting();
  std::vector<nsresult> Finished();
  // Forgets requests, waiting ones and finished downloads.
  void Reset();

  // What a token request answers.
  nsresult mRequestResult = NS_OK;

 private:
  struct Request {
    nsCOMPtr<ovIAsyncCallListener> mListener;
    const char* mCall;
  };
  ~ScriptedManager() = default;
  nsresult Take(ovIAsyncCallListener* aListener, const char* aCall, bool aArgumentsGiven);
  std::mutex mLock;
  std::vector<Request> mWaiting;
  size_t mRequests = 0;
  std::vector<nsresult> mFinished;
};

// An external source of type "s3" with a key imported from Base64 (Make)
// or given, and the resource it is kept in (none unless given or set).
class TestSource final : public ovIExternalSource {
 public:
  NS_DECL_ISUPPORTS
  TestSource() = default;
  TestSource(ovISymetricKey* aKey, ovIResource* aResource) : mKey(aKey), mResource(aResource) {}
  NS_IMETHOD InitFromResource(ovIResource*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Init(ovIResource*, const nsACString&, const nsACString&, ovISymetricKey*) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD GetType(nsACString& aType) override;
  NS_IMETHOD GetUri(nsACString& aUri) override;
  NS_IMETHOD GetSymKey(ovISymetricKey** aKey) override;
  NS_IMETHOD GetResource(ovIResource** aResource) override;
  NS_IMETHOD SetResource(ovIResource* aResource) override;

  // aKey, aIV: Base64.
  nsresult Make(const std::string& aKey, const std::string& aIV);
  std::string mType = "s3";
  std::string mUri = "0123456789abcdef0123456789abcdef01234567";

 private:
  ~TestSource() = default;
  nsCOMPtr<ovISymetricKey> mKey;
  nsCOMPtr<ovIResource> mResource;
};


}  // namespace s3test

#endif  // OV_TESTS_EXTERNALSTORAGE_S3_SRC_S3DOWNLOADDOUBLES_H_
