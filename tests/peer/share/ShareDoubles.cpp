/*
 * Implements the doubles and registers them under the contract ids that the share code looks up.
 * ShareWithPeer, SendShareMail and Run each set up a process runner that points back at the object
 * doing the work, and Start passes the queue on to that runner. The runner and its process hold
 * each other until ProcessFinish drops the runner. Recorded names sit behind a mutex in each
 * double and counters are atomic, so tests can read them while work runs on another thread.
 * Doubles::Install has to come before the accessors, which give null until then.
 */
#include "ShareDoubles.h"

#include <gtest/gtest.h>

#include "ContextDouble.h"
#include "ResourceTestSupport.h"
#include "ovModuleTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsISimpleEnumerator.h"

#define OV_LOG_MODULE "test"

namespace sharetest {

namespace {

// Gives "" for a null item or one that is not a resource, so a recorded list still gets one entry
// per item. The result of GetProperty is not reported.
std::string NameOf(nsISupports* aItem, const char* aProperty) {
  nsCOMPtr<ovIResource> resource = do_QueryInterface(aItem);
  nsCString value;
  if (resource) resource->GetProperty(nsCString(aProperty), value);
  return value.get();
}

// One recipient's unit: one runner step that ends with the result given.
class UnitDouble final : public ovIBackgroundProcessControl, public ovIBackgroundProcess {
 public:
  NS_DECL_ISUPPORTS

  UnitDouble(ShareServiceDouble* aOwner, ovIResource* aPeer, nsresult aResult)
      : mOwner(aOwner), mPeer(aPeer), mResult(aResult) {
    // If no runner can be created, mRunner stays null and the control methods answer
    // NS_ERROR_UNEXPECTED instead of dereferencing it.
    mRunner = do_CreateInstance(OV_BACKGROUNDPROCESSRUNNER_CONTRACTID);
    if (mRunner) mRunner->SetProcess(this, PR_FALSE);
  }

  // The runner is dropped when the unit ends (it holds the unit).
  NS_IMETHOD Cancel(nsresult aResult) override { return mRunner ? mRunner->Cancel(aResult) : NS_ERROR_UNEXPECTED; }
  NS_IMETHOD Pause() override { return mRunner ? mRunner->Pause() : NS_ERROR_UNEXPECTED; }
  NS_IMETHOD Resume() override { return mRunner ? mRunner->Resume() : NS_ERROR_UNEXPECTED; }
  NS_IMETHOD AddProgressSink(ovIBackgroundProcessProgressSink* aSink) override {
    return mRunner ? mRunner->AddProgressSink(aSink) : NS_ERROR_UNEXPECTED;
  }
  NS_IMETHOD RemoveProgressSink(ovIBackgroundProcessProgressSink* aSink) override {
    return mRunner ? mRunner->RemoveProgressSink(aSink) : NS_ERROR_UNEXPECTED;
  }
  NS_IMETHOD Start(nsIEventQueue* aQueue) override { return mRunner ? mRunner->Start(aQueue) : NS_ERROR_UNEXPECTED; }

  // The total of 1 matches the single step that GetLoopCondition allows.
  NS_IMETHOD GetProgress(PRInt64* aTotal) override {
    *aTotal = 1;
    return NS_OK;
  }
  NS_IMETHOD ProcessInit() override { return NS_OK; }
  // True until the first ProcessLoop and false from then on, which gives exactly one step.
  NS_IMETHOD GetLoopCondition(PRBool* aContinue) override {
    *aContinue = !mStepped;
    return NS_OK;
  }
  NS_IMETHOD ProcessLoop(nsISupports** aItem) override {
    // Set before the result is returned, so a failing step also counts as done and is not offered
    // again.
    mStepped = true;
    *aItem = nullptr;
    // The configured result comes out of the step, not out of ProcessInit, so a unit meant to fail
    // still begins normally first.
    return mResult;
  }
  NS_IMETHOD ProcessFinish(nsresult, nsISupports** aItem) override {
    // The finishing item is the recipient, which ties the end of a unit to its peer. The caller
    // receives its own reference, as XPCOM out-parameters require.
    NS_ADDREF(*aItem = mPeer);
    // Pairs with the increment in ShareWithPeer, whatever result the unit ended with. A unit that
    // never reaches this point stays counted as running.
    mOwner->UnitEnded();
    // Breaks the reference cycle between unit and runner; without this neither would be freed.
    mRunner = nullptr;
    return NS_OK;
  }

 private:
  ~UnitDouble() = default;
  // A strong reference, because ProcessFinish calls back into the service and must find it alive.
  nsRefPtr<ShareServiceDouble> mOwner;
  nsCOMPtr<ovIResource> mPeer;
  nsresult mResult;
  bool mStepped = false;
  nsCOMPtr<ovIBackgroundProcessRunner> mRunner;
};

NS_IMPL_ISUPPORTS(UnitDouble, ovIBackgroundProcessControl, ovIBackgroundProcess)

nsRefPtr<OnlineDouble> sOnline;
// Install fills these four pointers, and nothing here clears them. They keep the doubles alive
// independently of the registration, so the raw pointers from the accessors stay valid between
// tests.
nsRefPtr<ShareServiceDouble> sShares;
nsRefPtr<MailSenderDouble> sMail;
nsRefPtr<HasherDouble> sHasher;

}  // namespace

// --- online ---

NS_IMPL_ISUPPORTS(OnlineDouble, ovIOnlineService)
NS_IMETHODIMP OnlineDouble::Init(ovINetworkContext*, const char*) { return NS_OK; }
NS_IMETHODIMP OnlineDouble::Shutdown() { return NS_OK; }
NS_IMETHODIMP OnlineDouble::Restart(PRUint32) { return NS_OK; }
NS_IMETHODIMP OnlineDouble::PlanReconnect(PRInt32, PRBool, PRBool) { return NS_OK; }
// The state is atomic, so a test can change it while another thread asks for it.
NS_IMETHODIMP OnlineDouble::GetState(PRUint32* aState) {
  *aState = mState.load();
  return NS_OK;
}
// Succeeds with an empty name.
NS_IMETHODIMP OnlineDouble::GetHubName(nsACString& aHubName) {
  aHubName.Truncate();
  return NS_OK;
}

// --- share units ---

NS_IMPL_ISUPPORTS(ShareServiceDouble, ovIResourceShareService, ovINetworkService)

NS_IMETHODIMP ShareServiceDouble::GetNamespace(nsACString& aResult) {
  aResult.AssignLiteral("urn:Ovelandi:ResourceShare.Service");
  return NS_OK;
}

NS_IMETHODIMP ShareServiceDouble::GetNetworkContext(ovINetworkContext** aResult) {
  *aResult = nullptr;
  return NS_ERROR_NOT_AVAILABLE;
}

// The name is recorded and the result chosen when the unit is created, not when it starts, so a
// later SetResult does not change a unit already handed out. A name without an entry ends with
// NS_OK. The second argument, the shared resource, is not recorded.
NS_IMETHODIMP ShareServiceDouble::ShareWithPeer(ovIResource* aPeer, ovIResource*, ovIBackgroundProcessControl** aUnit) {
  const std::string name = NameOf(aPeer, "CommonName");
  nsresult result = NS_OK;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mShared.push_back(name);
    auto it = mResults.find(name);
    if (it != mResults.end()) result = it->second;
  }
  // Counts units from creation to ProcessFinish, so one that was handed out but not yet started is
  // included.
  int running = ++mRunning;
  int most = mMostRunning.load();
  // Raises the peak without a lock. A failed exchange reloads most: with running 3 and most 2 the
  // loop stores 3, but if another thread has stored 4 meanwhile, most becomes 4, the test 3 > 4
  // fails and the higher peak stays.
  while (running > most && !mMostRunning.compare_exchange_weak(most, running)) {
  }
  nsCOMPtr<ovIBackgroundProcessControl> unit = new UnitDouble(this, aPeer, result);
  // This reference belongs to the caller; the local nsCOMPtr releases its own on return.
  NS_ADDREF(*aUnit = unit);
  return NS_OK;
}

NS_IMETHODIMP ShareServiceDouble::SetShareListener(ovIResourceShareListener*) { return NS_OK; }

void ShareServiceDouble::UnitEnded() { --mRunning; }

// A second call for the same name replaces the first. The key has to equal the CommonName property
// of the peer exactly.
void ShareServiceDouble::SetResult(const std::string& aCommonName, nsresult aResult) {
  std::lock_guard<std::mutex> lock(mMutex);
  mResults[aCommonName] = aResult;
}

std::vector<std::string> ShareServiceDouble::Shared() {
  std::lock_guard<std::mutex> lock(mMutex);
  return mShared;
}

// Leaves mRunning alone, because units still under way will each decrement it. Zeroing it with two
// units open would take it to -2 and spoil the next peak.
void ShareServiceDouble::Reset() {
  std::lock_guard<std::mutex> lock(mMutex);
  mResults.clear();
  mShared.clear();
  mMostRunning = 0;
}

// --- mail ---

NS_IMPL_ISUPPORTS(MailSenderDouble, ovIShareMailSender, ovIBackgroundProcessControl, ovIBackgroundProcess)

NS_IMETHODIMP MailSenderDouble::Cancel(nsresult aResult) { return mRunner ? mRunner->Cancel(aResult) : NS_ERROR_UNEXPECTED; }
// Pausing and resuming are refused even while a runner exists, unlike in the other doubles.
NS_IMETHODIMP MailSenderDouble::Pause() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP MailSenderDouble::Resume() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP MailSenderDouble::AddProgressSink(ovIBackgroundProcessProgressSink* aSink) {
  return mRunner ? mRunner->AddProgressSink(aSink) : NS_ERROR_UNEXPECTED;
}
NS_IMETHODIMP MailSenderDouble::RemoveProgressSink(ovIBackgroundProcessProgressSink* aSink) {
  return mRunner ? mRunner->RemoveProgressSink(aSink) : NS_ERROR_UNEXPECTED;
}
// A wrong queue is recorded as a test failure, but the mail still starts on the queue given.
NS_IMETHODIMP MailSenderDouble::Start(nsIEventQueue* aQueue) {
  // The share mail runs on the main thread.
  EXPECT_EQ(aQueue, NS_UI_THREAD_EVENTQ);
  return mRunner ? mRunner->Start(aQueue) : NS_ERROR_UNEXPECTED;
}

// Only prepares the mail; the runner begins with Start. One mail at a time: a second call is
// refused until ProcessFinish has dropped the runner.
NS_IMETHODIMP MailSenderDouble::SendShareMail(nsISimpleEnumerator*, ovIResource*, nsISimpleEnumerator* aRecipients) {
  if (mRunner) return NS_ERROR_ALREADY_INITIALIZED;
  PRBool more = PR_FALSE;
  {
    // Names are appended, so the list spans several mails until Reset. The lock is held through
    // the whole enumeration, and the enumerator must therefore not call back into Recipients or
    // Reset.
    std::lock_guard<std::mutex> lock(mMutex);
    while (aRecipients && NS_SUCCEEDED(aRecipients->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      aRecipients->GetNext(getter_AddRefs(next));
      mRecipients.push_back(NameOf(next, "CommonName"));
    }
  }
  // Counted before the runner is created, so a mail whose runner cannot be made still shows up in
  // Mails.
  ++mMails;
  nsresult rv;
  mRunner = do_CreateInstance(OV_BACKGROUNDPROCESSRUNNER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return mRunner->SetProcess(this, PR_FALSE);
}

NS_IMETHODIMP MailSenderDouble::GetProgress(PRInt64* aTotal) {
  *aTotal = 1;
  return NS_OK;
}
// The result is read when the process begins, so a test can still change it after SendShareMail. A
// failure comes from here because there is no loop step to carry it.
NS_IMETHODIMP MailSenderDouble::ProcessInit() { return mResult.load(); }
// False from the start: the mail has no loop steps, and its outcome rests on ProcessInit.
NS_IMETHODIMP MailSenderDouble::GetLoopCondition(PRBool* aContinue) {
  *aContinue = PR_FALSE;
  return NS_OK;
}
NS_IMETHODIMP MailSenderDouble::ProcessLoop(nsISupports** aItem) {
  *aItem = nullptr;
  return NS_OK;
}
NS_IMETHODIMP MailSenderDouble::ProcessFinish(nsresult, nsISupports** aItem) {
  *aItem = nullptr;
  // Frees the cycle with the runner and also lets SendShareMail accept the next mail.
  mRunner = nullptr;
  return NS_OK;
}

std::vector<std::string> MailSenderDouble::Recipients() {
  std::lock_guard<std::mutex> lock(mMutex);
  return mRecipients;
}

// Clears records and the configured result but not mRunner, so a mail that has not finished still
// blocks the next one.
void MailSenderDouble::Reset() {
  std::lock_guard<std::mutex> lock(mMutex);
  mRecipients.clear();
  mMails = 0;
  mResult = NS_OK;
}

// --- hasher ---

NS_IMPL_ISUPPORTS(HasherDouble, ovIProtocolDataAppender, ovIBackgroundProcessControl, ovIBackgroundProcess)

NS_IMETHODIMP HasherDouble::Cancel(nsresult aResult) { return mRunner ? mRunner->Cancel(aResult) : NS_ERROR_NOT_INITIALIZED; }
NS_IMETHODIMP HasherDouble::Pause() { return mRunner ? mRunner->Pause() : NS_ERROR_NOT_INITIALIZED; }
NS_IMETHODIMP HasherDouble::Resume() { return mRunner ? mRunner->Resume() : NS_ERROR_NOT_INITIALIZED; }
NS_IMETHODIMP HasherDouble::AddProgressSink(ovIBackgroundProcessProgressSink* aSink) {
  return mRunner ? mRunner->AddProgressSink(aSink) : NS_ERROR_NOT_INITIALIZED;
}
NS_IMETHODIMP HasherDouble::RemoveProgressSink(ovIBackgroundProcessProgressSink* aSink) {
  return mRunner ? mRunner->RemoveProgressSink(aSink) : NS_ERROR_NOT_INITIALIZED;
}
NS_IMETHODIMP HasherDouble::Start(nsIEventQueue* aQueue) {
  return mRunner ? mRunner->Start(aQueue) : NS_ERROR_NOT_INITIALIZED;
}

// Starts a fresh list of names, while mRuns goes on counting over the life of the process. The
// enumerator is only stored here and is read step by step once the runner runs.
NS_IMETHODIMP HasherDouble::Run(nsISimpleEnumerator* aResources) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mHashed.clear();
  }
  ++mRuns;
  mResources = aResources;
  nsresult rv;
  mRunner = do_CreateInstance(OV_BACKGROUNDPROCESSRUNNER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return mRunner->SetProcess(this, PR_FALSE);
}

NS_IMETHODIMP HasherDouble::GetProgress(PRInt64* aTotal) {
  *aTotal = -1;
  return NS_OK;
}
NS_IMETHODIMP HasherDouble::ProcessInit() { return NS_OK; }
// Preset to false, so a run without an enumerator ends at once and ProcessLoop never sees a null
// mResources.
NS_IMETHODIMP HasherDouble::GetLoopCondition(PRBool* aContinue) {
  *aContinue = PR_FALSE;
  return mResources ? mResources->HasMoreElements(aContinue) : NS_OK;
}
// Each step consumes one element and passes it out through aItem, with the reference GetNext
// added. The name is recorded only after GetNext succeeded, which keeps the list in enumeration
// order.
NS_IMETHODIMP HasherDouble::ProcessLoop(nsISupports** aItem) {
  nsresult rv = mResources->GetNext(aItem);
  NS_ENSURE_SUCCESS(rv, rv);
  std::lock_guard<std::mutex> lock(mMutex);
  mHashed.push_back(NameOf(*aItem, "Name"));
  return NS_OK;
}
NS_IMETHODIMP HasherDouble::ProcessFinish(nsresult, nsISupports** aItem) {
  *aItem = nullptr;
  // Releases the resources along with the runner; control calls then return
  // NS_ERROR_NOT_INITIALIZED until the next Run.
  mResources = nullptr;
  mRunner = nullptr;
  return NS_OK;
}

std::vector<std::string> HasherDouble::Hashed() {
  std::lock_guard<std::mutex> lock(mMutex);
  return mHashed;
}

// --- registration ---

void Doubles::Install() {
  // sOnline stands for all four, so repeated calls from different fixtures keep the same doubles
  // and whatever state they hold. Tests that need a clean start have to reset it themselves.
  if (sOnline) return;
  sOnline = new OnlineDouble();
  sShares = new ShareServiceDouble();
  sMail = new MailSenderDouble();
  sHasher = new HasherDouble();
  // The jobs hold a shutdown reference of the context.
  nsCOMPtr<ovINetworkContext> context = new sessiontest::ContextDouble(ovtest::MainQueue());
  // ASSERT_EQ returns from Install on failure, so the registrations after a failed one are not
  // attempted.
  ASSERT_EQ(restest::RegisterDouble(OV_NETWORKCONTEXT_CONTRACTID, context), NS_OK);
  ASSERT_EQ(restest::RegisterDouble("@ovelandi/peer/online-service;1", static_cast<ovIOnlineService*>(sOnline)), NS_OK);
  ASSERT_EQ(restest::RegisterDouble(OV_RESOURCESHARESERVICE_CONTRACTID, static_cast<ovIResourceShareService*>(sShares)),
            NS_OK);
  // This class and HasherDouble reach nsISupports through two bases; the cast picks one, where a
  // direct conversion to nsISupports would be ambiguous.
  ASSERT_EQ(restest::RegisterDouble(OV_SHAREMAILSENDER_CONTRACTID, static_cast<ovIShareMailSender*>(sMail)), NS_OK);
  ASSERT_EQ(restest::RegisterDouble(OV_PROTOCOLDATAAPPENDER_CONTRACTID, static_cast<ovIProtocolDataAppender*>(sHasher)),
            NS_OK);
}

// The accessors lend their pointers without adding a reference; a caller must not release them.
OnlineDouble* Doubles::Online() { return sOnline; }
ShareServiceDouble* Doubles::Shares() { return sShares; }
MailSenderDouble* Doubles::Mail() { return sMail; }
HasherDouble* Doubles::Hasher() { return sHasher; }

}  // namespace sharetest
