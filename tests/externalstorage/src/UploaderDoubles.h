// Stand-ins for what the uploaders queue drives: scripted uploaders made
// by a factory registered under the "s3" uploader contract (each reports
// to the queue under test once, when the test or Stop ends it), and the
// observer they name, which records every outcome and, as the manager
// client does, may remove the uploader it was told of. Any thread.
#ifndef OV_TESTS_EXTERNALSTORAGE_SRC_UPLOADERDOUBLES_H_
#define OV_TESTS_EXTERNALSTORAGE_SRC_UPLOADERDOUBLES_H_

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "ovIExternalStorage.h"
#include "ovIResource.h"

namespace uploadtest {

class ScriptedUploader final : public ovIExternalStorageUploader {
 public:
  NS_DECL_ISUPPORTS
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

  // Reports aResult to the queue unless it reported already; true when
  // this call reported.
  bool Complete(nsresult aResult);
  std::string UploadId();
  int Starts() const { return mStarts.load(); }
  int Stops() const { return mStops.load(); }

 private:
  ~ScriptedUploader() = default;
  nsCOMPtr<ovIResource> mResource;
  std::atomic<bool> mReported{false};
  std::atomic<int> mStarts{0};
  std::atomic<int> mStops{0};
};

class RecordingObserver final : public ovIExternalStorageObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnDownloadFinished(ovIExternalStorageDownloader*, nsresult) override { return NS_OK; }
  NS_IMETHOD OnUploadFinished(ovIExternalStorageUploader* aUploader, nsresult aResult) override;

  struct Outcome {
    std::string uploadId;
    nsresult result;
  };
  std::vector<Outcome> Outcomes();
  // Remove every uploader told of, as the manager client does.
  std::atomic<bool> mRemove{true};

 private:
  ~RecordingObserver() = default;
  std::mutex mMutex;
  std::vector<Outcome> mOutcomes;
};

struct Doubles {
  // Registers the factory and the observer once per process.
  static void Install();
  // The queue the uploaders report to and the observer removes from.
  static void SetQueue(ovIExternalStorageUploadersQueue* aQueue);
  static ovIExternalStorageUploadersQueue* Queue();
  static RecordingObserver* Observer();
  // Every uploader made since the last Reset, in order.
  static std::vector<nsRefPtr<ScriptedUploader>> Made();
  // The last one made for that upload record; null when none.
  static nsRefPtr<ScriptedUploader> LastFor(const std::string& aUploadId);
  // What Start answers from now on.
  static void SetStartResult(nsresult aResult);
  static nsresult StartResult();
  static void Reset();
  static void Track(ScriptedUploader* aUploader);
};

}  // namespace uploadtest

#endif  // OV_TESTS_EXTERNALSTORAGE_SRC_UPLOADERDOUBLES_H_
