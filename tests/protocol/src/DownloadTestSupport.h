// Downloads over real file caches, the real local data cache manager and
// registrar, on a resource database in a temporary profile: scripted
// protocol instances made by scripted plug-ins, a recorder of what the
// downloader and the manager tell their sinks and observers.
#ifndef OV_TESTS_PROTOCOL_SRC_DOWNLOADTESTSUPPORT_H_
#define OV_TESTS_PROTOCOL_SRC_DOWNLOADTESTSUPPORT_H_

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "FileCacheFixture.h"
#include "nsIProgressEventSink.h"
#include "nsIRequestObserver.h"
#include "ovIDataProtocolRegistrar.h"
#include "ovIResourceDownloadManager.h"
#include "protocol/src/ovDataProtocolRegistrar.h"
#include "protocol/src/ovLocalDataCacheManager.h"

namespace downloadtest {

// A protocol instance that reports what a case scripts: mOnResume's states
// when resumed, DOWNLOAD_IDLE when cancelled (unless mHoldOnCancel: it then
// keeps running, as an instance still finishing its transfer would).
// mHookOnResume reserves bytes [0, n) of the data while it runs.
class ScriptedProtocol final : public ovIDataTransferProtocol {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIREQUEST
  OV_DECL_OVIDATATRANSFERPROTOCOL
  explicit ScriptedProtocol(std::string aName) : mName(std::move(aName)) {}

  // Reports aState as the instance's new state.
  void Report(nsresult aState);

  const std::string mName;
  std::vector<nsresult> mOnResume;
  nsresult mResumeResult = NS_OK;
  bool mHoldOnCancel = false;
  PRUint64 mHookOnResume = 0;
  std::atomic<nsresult> mState{OV_DOWNLOAD_IDLE};
  std::atomic<int> mResumes{0};
  std::atomic<int> mCancels{0};
  std::atomic<int> mInits{0};
  nsCOMPtr<ovIResource> mResource;
  nsCOMPtr<ovIFileCache> mCache;

 private:
  ~ScriptedProtocol() = default;
  std::mutex mLock;
  nsCOMPtr<ovIDataTransferProtocolObserver> mObserver;
  nsCOMPtr<nsISupports> mContext;
};

// A plug-in whose availability and information are scripted; every
// instance it makes is kept in mMade and prepared by mPrepare.
class DownloadPlugin final : public ovIDataProtocolPlugin {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIDATAPROTOCOLPLUGIN
  DownloadPlugin(std::string aName, PRInt32 aAvailability) : mName(std::move(aName)), mAvailability(aAvailability) {}

  const std::string mName;
  std::atomic<PRInt32> mAvailability;
  std::atomic<PRBool> mHasInfo{PR_FALSE};
  std::function<void(ScriptedProtocol*)> mPrepare;
  std::mutex mLock;
  std::vector<nsCOMPtr<ScriptedProtocol>> mMade;

  ScriptedProtocol* Made(size_t aIndex);
  size_t MadeCount();

 private:
  ~DownloadPlugin() = default;
};

// Records, in order, every call it gets as sink and as request observer.
class Recorder final : public nsIProgressEventSink, public nsIRequestObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIPROGRESSEVENTSINK
  NS_DECL_NSIREQUESTOBSERVER

  std::vector<PRUint32> Statuses();
  int Starts();
  int Stops();
  std::vector<PRUint64> Progress();
  std::vector<std::string> Events();
  size_t EventCount();
  // Whether every call came on the thread that made the recorder.
  bool OnOwnThread();
  nsresult LastStopResult();

 private:
  ~Recorder() = default;
  std::mutex mLock;
  std::vector<std::string> mEvents;
  std::vector<PRUint32> mStatuses;
  std::vector<PRUint64> mProgress;
  int mStarts = 0;
  int mStops = 0;
  nsresult mLastStop = NS_OK;
  const void* mThread = CurrentThread();
  bool mOwnThread = true;
  static const void* CurrentThread();
};

class DownloadTest : public cachetest::FileCacheTest {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  DownloadPlugin* AddPlugin(const std::string& aName, PRInt32 aAvailability);
  // The data cache of a resource, as the downloader gets it.
  nsCOMPtr<ovIFileCache> DataCacheOf(ovIResource* aResource);
  // "ReceiveStatus" of every File_Metadata row, read by the sqlite3 program.
  std::string StoredStatuses();
  // Waits (pumping this thread) until the background thread has run all
  // that was posted to it so far.
  bool DrainBackground();
  PRUint32 StatusOf(ovIResourceDownloader* aDownloader);

  nsRefPtr<ovLocalDataCacheManager> mCaches;
  nsRefPtr<ovDataProtocolRegistrar> mRegistrar;
  nsCOMPtr<nsISupports> mContext;
  std::vector<nsCOMPtr<DownloadPlugin>> mPlugins;
};

std::string StatusNames(const std::vector<PRUint32>& aStatuses);

}  // namespace downloadtest

#endif  // OV_TESTS_PROTOCOL_SRC_DOWNLOADTESTSUPPORT_H_
