/*
 * Runs downloads whose transfers are played by script. DownloadTest::SetUp puts the cache manager,
 * the registrar and the network context under their contract ids, so code that asks the service
 * manager gets the instances the case holds. A plug-in from AddPlugin makes ScriptedProtocol
 * instances, whose Resume and Cancel report states to the observer set on them, and a Recorder
 * notes the calls that reach it. Plug-ins and recorders guard their lists with a mutex, and
 * DrainBackground lets a case wait for the background thread.
 */
#include "DownloadTestSupport.h"

#include <cstdio>
#include <sstream>
#include <thread>

#include "ContextDouble.h"
#include "ResourceTestSupport.h"
#include "XmlTestSupport.h"
#include "core/src/ovCoreDataConstructors.h"
#include "core/src/ovSchedulingConstructors.h"
#include "file/src/ovFileAdapter.h"
#include "module/ovModuleFactory.h"
#include "module/ovStringBundles.h"
#include "network/throttle/src/ovSpeedMeter.h"
#include "nsEnumeratorUtils.h"
#include "nsIEventQueueService.h"
#include "nsILocalFile.h"
#include "nsNetUtil.h"
#include "nsServiceManagerUtils.h"
#include "ovIBackgroundThreadPool.h"
#include "ovIDataValidity.h"
#include "ovILocalDataCacheManager.h"
#include "ovINetworkContext.h"

namespace downloadtest {

// ScriptedProtocol

NS_IMPL_THREADSAFE_ISUPPORTS2(ScriptedProtocol, ovIDataTransferProtocol, nsIRequest)

void ScriptedProtocol::Report(nsresult aState) {
  // The state is stored before the observer is told, so an observer that asks GetStatus or
  // IsPending from its callback sees the new state.
  mState = aState;
  nsCOMPtr<ovIDataTransferProtocolObserver> observer;
  nsCOMPtr<nsISupports> context;
  {
    // The lock covers only the copying. The observer is called without it, since an observer that
    // calls SetObserver from its callback would otherwise block on the same mutex. The two local
    // references keep observer and context alive during the call.
    std::lock_guard<std::mutex> lock(mLock);
    observer = mObserver;
    context = mContext;
  }
  if (observer) observer->OnStateChange(this, context, aState, NS_OK);
}

NS_IMETHODIMP ScriptedProtocol::GetName(nsACString& aName) {
  aName.Assign(mName.c_str());
  return NS_OK;
}
NS_IMETHODIMP ScriptedProtocol::IsPending(PRBool* aResult) {
  // The state is read once into a local, because another thread may change it between the two
  // comparisons. Both ends of the range count as pending.
  nsresult state = mState;
  *aResult = PRUint32(state) >= PRUint32(OV_DOWNLOAD_FINDINGSOURCES) &&
             PRUint32(state) <= PRUint32(OV_DOWNLOAD_DOWNLOADING);
  return NS_OK;
}
NS_IMETHODIMP ScriptedProtocol::GetStatus(nsresult* aStatus) {
  *aStatus = mState;
  return NS_OK;
}
NS_IMETHODIMP ScriptedProtocol::Cancel(nsresult) {
  ++mCancels;
  // A held instance counts the cancel but keeps its state and its data cache and tells the
  // observer nothing. The case ends it by calling Report itself.
  if (mHoldOnCancel) return NS_OK;
  // The observer hears of the idle state while mCache is still held; the reference goes only after
  // Report returns.
  Report(OV_DOWNLOAD_IDLE);
  mCache = nullptr;
  return NS_OK;
}
NS_IMETHODIMP ScriptedProtocol::Suspend() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ScriptedProtocol::Resume() {
  ++mResumes;
  // A scripted failure still counts as a resume, but reserves no bytes and reports no state.
  if (NS_FAILED(mResumeResult)) return mResumeResult;
  if (mHookOnResume && mResource) {
    nsCOMPtr<ovILocalDataCacheManager> caches = do_GetService(OV_LOCALDATACACHEMANAGER_CONTRACTID);
    // Held while the instance runs, as a transfer holds its data cache.
    if (caches) caches->GetDataCacheAs(mResource, getter_AddRefs(mCache));
    nsCOMPtr<ovIDataValidity> validity;
    if (mCache) mCache->GetValidity(getter_AddRefs(validity));
    if (validity) validity->SetState(0, 0, 0, mHookOnResume, ovIDataValidity::STATE_HOOKED);
  }
  // The states are reported from inside Resume, so the observer has seen the whole list before the
  // caller gets its result.
  for (nsresult state : mOnResume) Report(state);
  return NS_OK;
}
NS_IMETHODIMP ScriptedProtocol::GetLoadGroup(nsILoadGroup** aLoadGroup) {
  *aLoadGroup = nullptr;
  return NS_OK;
}
NS_IMETHODIMP ScriptedProtocol::SetLoadGroup(nsILoadGroup*) { return NS_OK; }
NS_IMETHODIMP ScriptedProtocol::GetLoadFlags(nsLoadFlags* aLoadFlags) {
  *aLoadFlags = 0;
  return NS_OK;
}
NS_IMETHODIMP ScriptedProtocol::SetLoadFlags(nsLoadFlags) { return NS_OK; }
NS_IMETHODIMP ScriptedProtocol::SetObserver(ovIDataTransferProtocolObserver* aObserver, nsISupports* aContext) {
  std::lock_guard<std::mutex> lock(mLock);
  mObserver = aObserver;
  mContext = aContext;
  return NS_OK;
}
NS_IMETHODIMP ScriptedProtocol::Init(ovIResource* aResource) {
  ++mInits;
  mResource = aResource;
  return NS_OK;
}
NS_IMETHODIMP ScriptedProtocol::GetDownloadedBytes(PRUint64* aResult) {
  *aResult = 0;
  return NS_OK;
}

// DownloadPlugin

NS_IMPL_THREADSAFE_ISUPPORTS1(DownloadPlugin, ovIDataProtocolPlugin)

NS_IMETHODIMP DownloadPlugin::appendProtocolInformation(ovIResource*, ovIOperationListener*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP DownloadPlugin::RemoveProtocolInformation(ovIResource*) { return NS_OK; }
NS_IMETHODIMP DownloadPlugin::GetAvailability(ovIResource*, PRInt32* aResult) {
  *aResult = mAvailability;
  return NS_OK;
}
NS_IMETHODIMP DownloadPlugin::HasProtocolInformation(ovIResource*, PRBool* aResult) {
  *aResult = mHasInfo;
  return NS_OK;
}
NS_IMETHODIMP DownloadPlugin::CreateProtocolInstance(ovIResource*, ovIDataTransferProtocol** aResult) {
  std::lock_guard<std::mutex> lock(mLock);
  // The number is the count of instances made before this one, so a plug-in named "a" makes "a#0",
  // then "a#1".
  nsCOMPtr<ScriptedProtocol> made = new ScriptedProtocol(mName + "#" + std::to_string(mMade.size()));
  // mPrepare runs with mLock held and before the instance is in mMade. It may script the instance,
  // but must not call Made or MadeCount, which take the same mutex.
  if (mPrepare) mPrepare(made);
  mMade.push_back(made);
  // The caller gets a reference of its own, beside the one in mMade, so the case can still look at
  // the instance after the caller has let go.
  NS_ADDREF(*aResult = made);
  return NS_OK;
}

ScriptedProtocol* DownloadPlugin::Made(size_t aIndex) {
  std::lock_guard<std::mutex> lock(mLock);
  // The pointer is borrowed from mMade, which keeps the instance alive as long as the plug-in
  // lives. An index past the end gives null, so a case can ask for an instance that was not made.
  return aIndex < mMade.size() ? mMade[aIndex].get() : nullptr;
}

size_t DownloadPlugin::MadeCount() {
  std::lock_guard<std::mutex> lock(mLock);
  return mMade.size();
}

// Recorder

NS_IMPL_THREADSAFE_ISUPPORTS2(Recorder, nsIProgressEventSink, nsIRequestObserver)

const void* Recorder::CurrentThread() {
  // Each thread has its own copy of marker, so its address tells running threads apart. The
  // recorder takes the address of the thread that makes it as mThread.
  static thread_local char marker;
  return &marker;
}

NS_IMETHODIMP Recorder::OnProgress(nsIRequest*, nsISupports*, PRUint64 aProgress, PRUint64 aProgressMax) {
  std::lock_guard<std::mutex> lock(mLock);
  // Once false, the flag stays false: a later call on the right thread does not hide an earlier
  // one on another.
  mOwnThread = mOwnThread && CurrentThread() == mThread;
  mProgress.push_back(aProgress);
  mEvents.push_back("progress " + std::to_string(aProgress) + "/" + std::to_string(aProgressMax));
  return NS_OK;
}
NS_IMETHODIMP Recorder::OnStatus(nsIRequest*, nsISupports*, nsresult aStatus, const PRUnichar*) {
  std::lock_guard<std::mutex> lock(mLock);
  mOwnThread = mOwnThread && CurrentThread() == mThread;
  mStatuses.push_back(PRUint32(aStatus));
  // Statuses are written as unsigned decimal numbers, here as in StatusNames, so a status of 32
  // reads "status 32".
  mEvents.push_back("status " + std::to_string(PRUint32(aStatus)));
  return NS_OK;
}
NS_IMETHODIMP Recorder::OnStartRequest(nsIRequest*, nsISupports*) {
  std::lock_guard<std::mutex> lock(mLock);
  mOwnThread = mOwnThread && CurrentThread() == mThread;
  ++mStarts;
  mEvents.push_back("start");
  return NS_OK;
}
NS_IMETHODIMP Recorder::OnStopRequest(nsIRequest*, nsISupports*, nsresult aStatusCode) {
  std::lock_guard<std::mutex> lock(mLock);
  mOwnThread = mOwnThread && CurrentThread() == mThread;
  ++mStops;
  mLastStop = aStatusCode;
  mEvents.push_back("stop");
  return NS_OK;
}

std::vector<PRUint32> Recorder::Statuses() {
  // The getters return copies made under the lock, so a case can walk through the result while
  // further calls are still being recorded.
  std::lock_guard<std::mutex> lock(mLock);
  return mStatuses;
}
int Recorder::Starts() {
  std::lock_guard<std::mutex> lock(mLock);
  return mStarts;
}
int Recorder::Stops() {
  std::lock_guard<std::mutex> lock(mLock);
  return mStops;
}
std::vector<PRUint64> Recorder::Progress() {
  std::lock_guard<std::mutex> lock(mLock);
  return mProgress;
}
std::vector<std::string> Recorder::Events() {
  std::lock_guard<std::mutex> lock(mLock);
  return mEvents;
}
size_t Recorder::EventCount() {
  std::lock_guard<std::mutex> lock(mLock);
  return mEvents.size();
}
bool Recorder::OnOwnThread() {
  std::lock_guard<std::mutex> lock(mLock);
  return mOwnThread;
}
nsresult Recorder::LastStopResult() {
  std::lock_guard<std::mutex> lock(mLock);
  return mLastStop;
}

std::string StatusNames(const std::vector<PRUint32>& aStatuses) {
  std::ostringstream out;
  // The separator goes before each number but the first: 1 and 32 give "1,32", the same form as
  // StoredStatuses, and an empty list gives an empty string.
  for (size_t i = 0; i < aStatuses.size(); ++i) out << (i ? "," : "") << aStatuses[i];
  return out.str();
}

// DownloadTest

namespace {

// Notes on the calling thread when the background thread got there.
class Marker final : public ovIBackgroundThreadCallback {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnThreadCallback(nsISupports*, PRUint32) override {
    // This runs on the background thread while DrainBackground polls the flag on its own, hence
    // the atomic.
    mDone = true;
    return NS_OK;
  }
  std::atomic<bool> mDone{false};

 private:
  ~Marker() = default;
};

NS_IMPL_THREADSAFE_ISUPPORTS1(Marker, ovIBackgroundThreadCallback)

}  // namespace

void DownloadTest::SetUpTestSuite() {
  FileCacheTest::SetUpTestSuite();
  static const xmltest::ModuleRow kRows[] = {
      {28, ovBackgroundThreadPoolConstructor},
      {37, ovHashedQueueConstructor},
      {93, ovModuleConstruct<ovSpeedMeter, false>},
      {213, ovModuleConstruct<ovFileAdapter, false>},
  };
  // The rows go in after the base suite has set up and before a case asks for one of these
  // components.
  ASSERT_EQ(xmltest::RegisterModuleRows(kRows), NS_OK);
  // The shipped bundles give the status texts.
  nsCOMPtr<nsILocalFile> extensionDir;
  ASSERT_EQ(NS_NewNativeLocalFile(NS_LITERAL_CSTRING(OV_EXTENSION_DIR), PR_TRUE, getter_AddRefs(extensionDir)), NS_OK);
  ASSERT_EQ(NS_SetChromeRoot(NS_LITERAL_CSTRING("ovelandi"), extensionDir), NS_OK);
  ASSERT_EQ(ovLoadStringBundles(), NS_OK);
}

void DownloadTest::SetUp() {
  FileCacheTest::SetUp();
  // A failed ASSERT in the base SetUp only leaves that function, so without this test the lines
  // below would run on a half-made fixture.
  if (HasFatalFailure()) return;
  mCaches = new ovLocalDataCacheManager();
  // ScriptedProtocol::Resume asks for its cache manager by this contract id and so reaches the
  // same manager as DataCacheOf.
  ASSERT_EQ(restest::RegisterDouble(OV_LOCALDATACACHEMANAGER_CONTRACTID,
                                    static_cast<ovILocalDataCacheManager*>(mCaches.get())),
            NS_OK);
  mRegistrar = new ovDataProtocolRegistrar();
  ASSERT_EQ(restest::RegisterDouble(OV_DATAPROTOCOLREGISTRAR_CONTRACTID,
                                    static_cast<ovIDataProtocolRegistrar*>(mRegistrar.get())),
            NS_OK);
  // The download queue calls downloaders on this thread's queue.
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  ASSERT_TRUE(queues);
  nsCOMPtr<nsIEventQueue> main;
  ASSERT_EQ(queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(main)), NS_OK);
  nsCOMPtr<ovINetworkContext> context = new sessiontest::ContextDouble(main);
  mContext = context;
  ASSERT_EQ(restest::RegisterDouble(OV_NETWORKCONTEXT_CONTRACTID, context), NS_OK);
}

void DownloadTest::TearDown() {
  if (getenv("OV_DUMP_LOG") && HasFailure())
    for (const auto& line : xmltest::Logged("resource_download", ""))
      fprintf(stderr, "LOG %c %s\n", line.severity, line.text.c_str());
  // What the case left posted runs before its objects go.
  DrainBackground();
  Pump([] { return true; });
  // The manager hears of the shutdown while the plug-ins, the registrar and the context still
  // exist. It is null when SetUp stopped before making it.
  if (mCaches) mCaches->Observe(nullptr, "ovelandi-post-shutdown", nullptr);
  mPlugins.clear();
  mRegistrar = nullptr;
  mCaches = nullptr;
  mContext = nullptr;
  FileCacheTest::TearDown();
}

DownloadPlugin* DownloadTest::AddPlugin(const std::string& aName, PRInt32 aAvailability) {
  nsCOMPtr<DownloadPlugin> plugin = new DownloadPlugin(aName, aAvailability);
  EXPECT_EQ(mRegistrar->RegisterPlugin(plugin), NS_OK);
  // mPlugins holds the plug-in until TearDown, so the returned pointer is good for the whole case
  // and needs no release.
  mPlugins.push_back(plugin);
  return plugin;
}

nsCOMPtr<ovIFileCache> DownloadTest::DataCacheOf(ovIResource* aResource) {
  nsCOMPtr<ovIFileCache> cache;
  // A failure is noted but does not end the case; the caller then gets whatever the call left in
  // cache, which starts as null.
  EXPECT_EQ(mCaches->GetDataCacheAs(aResource, getter_AddRefs(cache)), NS_OK);
  return cache;
}

std::string DownloadTest::StoredStatuses() {
  const std::string out = Cli("SELECT ReceiveStatus FROM _File_Metadata ORDER BY Id;");
  // One line per row: "1\n32\n" becomes "1,32".
  std::string joined;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) joined += (joined.empty() ? "" : ",") + line;
  return joined;
}

bool DownloadTest::DrainBackground() {
  nsCOMPtr<ovIBackgroundThreadPool> pool = do_GetService(OV_BACKGROUNDTHREADPOOL_CONTRACTID);
  if (!pool) return false;
  nsCOMPtr<Marker> marker = new Marker();
  // The marker is posted to the same named thread as the work waited for, so its callback tells
  // that the thread has come past what was queued before it. The result is false when there is no
  // pool, when posting fails or when Pump returns false.
  if (NS_FAILED(pool->PostCallback(marker, nullptr, 0, OV_BACKGROUND_THREAD_NAME))) return false;
  return Pump([&] { return marker->mDone.load(); });
}

PRUint32 DownloadTest::StatusOf(ovIResourceDownloader* aDownloader) {
  // The start value has all bits set, so a GetStatus that fails without writing gives 4294967295
  // and is not mistaken for a success code of 0.
  nsresult status = 0xFFFFFFFF;
  EXPECT_EQ(aDownloader->GetStatus(&status), NS_OK);
  return PRUint32(status);
}

}  // namespace downloadtest
