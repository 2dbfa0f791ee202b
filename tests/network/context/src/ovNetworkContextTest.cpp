// The network context with the module's table registered: its topics and
// where they are observed, the lock waits, the registry and the setup.
#include <gtest/gtest.h>
#include <prthread.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "RuntimeTestSupport.h"
#include "ThreadSleeps.h"
#include "core/src/ovStayAwake.h"
#include "network/context/src/ovNetworkContext.h"
#include "network/core/src/ovHostInfoStructureMutable.h"
#include "nsIEventQueueService.h"
#include "nsIObserverService.h"
#include "nsISocketTransport.h"
#include "nsServiceManagerUtils.h"
#include "ovITrustDomainManager.h"
#include "ovModuleTestSupport.h"
#include "ovNetworkErrors.h"

// Drives one ovNetworkContext per test through starting, closing, switching offline and waiting
// for held connections, and checks what it reports. The fixture registers a Recorder for the topic
// list before it makes the context, so a test can compare whole topic sequences; Take hands them
// out and empties the record, so a test calls it between phases. Work that ends on another thread
// comes back through the main thread's event queue, which the test has to pump. The lock wait is a
// static setting that outlives a context, so TearDown sets it again.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

// SetUp registers and TearDown removes the recorder by this same list. A topic that is not listed
// here goes unrecorded, so the exact sequences compared below say nothing about it.
const char* const kTopics[] = {
    "ovelandi-network-pre-init",  "ovelandi-network-init",      "ovelandi-network-post-init",
    "ovelandi-pre-work-online",   "ovelandi-work-online",       "ovelandi-post-work-online",
    "ovelandi-pre-work-offline",  "ovelandi-work-offline",      "ovelandi-post-work-offline",
    "ovelandi-network-pre-close", "ovelandi-network-cut",       "ovelandi-network-close",
    "ovelandi-network-post-close"};

// Topics as "topic@main" or "topic@other".
class Recorder final : public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Observe(nsISupports*, const char* aTopic, const PRUnichar*) override {
    // The "@other" tag allows for topics announced off the main thread, so the record is locked
    // against a Take or Size running at the same moment.
    std::lock_guard<std::mutex> guard(mMutex);
    mSeen.push_back(std::string(aTopic) + (PR_GetCurrentThread() == mMain ? "@main" : "@other"));
    return NS_OK;
  }
  // Swaps the record out under the lock, so the caller gets what was seen since the last Take and
  // the next phase starts empty.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> guard(mMutex);
    std::vector<std::string> seen;
    seen.swap(mSeen);
    return seen;
  }
  // Leaves the record in place, so a pump condition can ask again and again without losing topics
  // that a later Take compares.
  size_t Size() {
    std::lock_guard<std::mutex> guard(mMutex);
    return mSeen.size();
  }
  // Set where the recorder is constructed, so it must be made on the thread that counts as
  // "@main".
  PRThread* mMain = PR_GetCurrentThread();

 private:
  // Private, so the object can go away through Release alone; holders keep it in an nsCOMPtr, not
  // on the stack.
  ~Recorder() = default;
  std::mutex mMutex;
  std::vector<std::string> mSeen;
};
NS_IMPL_ISUPPORTS(Recorder, nsIObserver)

class NetworkContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(mMain));
    // CreateThreadEventQueue does not hand the queue back, so a thread that had none needs a
    // second lookup. Later tests on the same thread find the queue at the first one.
    if (!mMain) {
      queues->CreateThreadEventQueue();
      queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(mMain));
    }
    ASSERT_TRUE(mMain);
    mObservers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
    mRecorder = new Recorder();
    // PR_FALSE asks for a strong reference: the observer service keeps the recorder alive until
    // TearDown removes it from the same topics. Left registered, it would go on recording during
    // later tests.
    for (const char* topic : kTopics) mObservers->AddObserver(mRecorder, topic, PR_FALSE);
    mContext = new ovNetworkContext();
  }
  void TearDown() override {
    PRInt32 state = 0;
    mContext->GetRunState(&state);
    // Before Init, Close answers NS_ERROR_NOT_INITIALIZED, so a context that was never started is
    // left alone. The recorder is still registered while this Close runs.
    if (state != OV_RUNSTATE_UNINITIALIZED) mContext->Close();
    for (const char* topic : kTopics) mObservers->RemoveObserver(mRecorder, topic);
    // A short wait such as the 300 of one test would otherwise carry over to the contexts of the
    // tests after it.
    ovNetworkContext::SetLockWaitForTesting(8000);
  }
  // Runs the main queue's events on the calling thread until the condition holds, for up to 20
  // seconds. The check is not fatal, so the caller still reaches its own comparison and shows
  // which topics did arrive.
  void Pump(const std::function<bool()>& aDone) {
    EXPECT_TRUE(ovtest::PumpQueueUntil(mMain, aDone, std::chrono::seconds(20)));
  }
  // Calls Observe on the context itself, so no other observer hears of a startup. A failing
  // ASSERT_EQ leaves this helper, not the test that called it.
  void PostStartup() { ASSERT_EQ(mContext->Observe(nullptr, "ovelandi-post-startup", nullptr), NS_OK); }

  nsCOMPtr<nsIEventQueue> mMain;
  nsCOMPtr<nsIObserverService> mObservers;
  nsCOMPtr<Recorder> mRecorder;
  nsCOMPtr<ovNetworkContext> mContext;
};

TEST_F(NetworkContextTest, RunStatesAndTheirTopics) {
  nsCOMPtr<nsISocketTransport> transport;
  // The refusal tells the two stopped phases apart: NS_ERROR_NOT_INITIALIZED before Init, and
  // OV_ERROR_NETWORK_NOT_RUNNING from Connect once the context has been closed.
  EXPECT_EQ(mContext->Close(), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(mContext->Connect("bob@users.example", nullptr, 0, nullptr, getter_AddRefs(transport)),
            NS_ERROR_NOT_INITIALIZED);
  EXPECT_FALSE(transport);
  ASSERT_EQ(mContext->Init(nullptr, 36000), NS_OK);
  // The topics are compared without pumping, so Init must have announced them before it returned.
  // Take also clears them, which lets the next check show that a second Init adds none.
  EXPECT_EQ(mRecorder->Take(), (std::vector<std::string>{"ovelandi-network-pre-init@main", "ovelandi-network-init@main",
                                                         "ovelandi-network-post-init@main"}));
  // A second Init does nothing.
  ASSERT_EQ(mContext->Init(nullptr, 36000), NS_OK);
  EXPECT_TRUE(mRecorder->Take().empty());
  PRInt32 port = 0;
  mContext->GetUdpPort(&port);
  // The UDP port reported is 35000, not the 36000 handed to Init.
  EXPECT_EQ(port, 35000);
  nsCOMPtr<nsIEventQueue> queue;
  EXPECT_EQ(mContext->GetEventQueue(getter_AddRefs(queue)), NS_OK);
  EXPECT_TRUE(queue);

  ASSERT_EQ(mContext->Close(), NS_OK);
  // All four closing topics are there when Close returns, again without a pump, with the cut
  // before the close itself.
  EXPECT_EQ(mRecorder->Take(), (std::vector<std::string>{"ovelandi-network-pre-close@main", "ovelandi-network-cut@main",
                                                         "ovelandi-network-close@main",
                                                         "ovelandi-network-post-close@main"}));
  EXPECT_EQ(mContext->Connect("bob@users.example", nullptr, 0, nullptr, getter_AddRefs(transport)),
            OV_ERROR_NETWORK_NOT_RUNNING);
  EXPECT_FALSE(transport);
  EXPECT_EQ(mContext->GetEventQueue(getter_AddRefs(queue)), NS_ERROR_NOT_AVAILABLE);
}

TEST_F(NetworkContextTest, LocalAddressIsNumericOrEmpty) {
  const struct {
    const char* text;
    nsresult rv;
    const char* stored;
  } cases[] = {{"10.0.0.7", NS_OK, "10.0.0.7"}, {"a.host.name", NS_ERROR_INVALID_ARG, "10.0.0.7"},
               {"", NS_OK, ""}, {"::1", NS_OK, "::1"}, {"300.1.1.1", NS_ERROR_INVALID_ARG, "::1"}};
  for (const auto& c : cases) {
    EXPECT_EQ(mContext->SetLocalAddress(nsCString(c.text)), c.rv) << c.text;
    nsCString stored;
    mContext->GetLocalAddress(stored);
    EXPECT_STREQ(stored.get(), c.stored) << c.text;
  }
}

TEST_F(NetworkContextTest, InterfaceRegistry) {
  static const nsIID kSomeIID = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
  nsCOMPtr<nsIObserver> object = new Recorder();
  EXPECT_EQ(mContext->RegisterInterface(kSomeIID, nullptr), NS_ERROR_INVALID_POINTER);
  EXPECT_EQ(mContext->RegisterInterface(NS_GET_IID(nsIObserver), object), NS_OK);
  // An interface ID has one slot, and a second registration is refused even for the same object.
  // It must be unregistered first, after which the slot can be taken again.
  EXPECT_EQ(mContext->RegisterInterface(NS_GET_IID(nsIObserver), object), NS_ERROR_ALREADY_INITIALIZED);
  nsCOMPtr<nsIObserver> found;
  EXPECT_EQ(mContext->GetInterface(NS_GET_IID(nsIObserver), getter_AddRefs(found)), NS_OK);
  EXPECT_EQ(found.get(), object.get());
  EXPECT_EQ(mContext->UnregisterInterface(NS_GET_IID(nsIObserver)), NS_OK);
  EXPECT_EQ(mContext->GetInterface(NS_GET_IID(nsIObserver), getter_AddRefs(found)), NS_NOINTERFACE);
  EXPECT_EQ(mContext->RegisterInterface(NS_GET_IID(nsIObserver), object), NS_OK);
  // A null place for the result gives NS_ERROR_INVALID_ARG, whereas registering a null object gave
  // NS_ERROR_INVALID_POINTER.
  EXPECT_EQ(mContext->GetInterface(kSomeIID, nullptr), NS_ERROR_INVALID_ARG);
  // Init publishes the trust domains and the connection manager.
  ASSERT_EQ(mContext->Init(nullptr, 36000), NS_OK);
  nsCOMPtr<ovITrustDomainManager> trust;
  EXPECT_EQ(mContext->GetInterface(NS_GET_IID(ovITrustDomainManager), getter_AddRefs(trust)), NS_OK);
}

// Sessions wait on the socket thread packet by packet: it takes an event
// posted a moment after the last one without having fallen asleep.
TEST_F(NetworkContextTest, TheSocketThreadTakesBackToBackEventsAwake) {
  ASSERT_EQ(mContext->Init(nullptr, 36000), NS_OK);
  nsCOMPtr<nsIEventQueue> queue;
  ASSERT_EQ(mContext->GetEventQueue(getter_AddRefs(queue)), NS_OK);
  const int kEvents = 1000;
  const auto seen =
      ovtest::SleepsAcrossBackToBackEvents(queue, kEvents, std::chrono::microseconds(20), kOvAwakeBeforeSleeping);
  ASSERT_TRUE(seen.known);
  // The sleep count is judged only where kSleepsTellWaits says it means something. Every event
  // must also have been posted in time, since a late one gives the thread cause to sleep. Then
  // fewer than 250 sleeps are allowed for 1000 events.
  if (ovtest::kSleepsTellWaits) {
    ASSERT_EQ(seen.eventsInWindow, kEvents) << "posted in time only " << seen.eventsInWindow << " of " << seen.events;
    EXPECT_LT(seen.sleptInWindow, kEvents / 4);
  }
}

TEST_F(NetworkContextTest, ConnectionReferenceHeldTooLong) {
  ASSERT_EQ(mContext->Init(nullptr, 36000), NS_OK);
  mRecorder->Take();
  ovNetworkContext::SetLockWaitForTesting(300);
  nsCOMPtr<nsISupports> reference;
  // Holding this reference is what makes CloseAllConnections wait. After the 300 ms set above it
  // goes ahead regardless, returns NS_OK and still announces the cut.
  ASSERT_EQ(mContext->GetConnectionReference(getter_AddRefs(reference)), NS_OK);
  PRIntervalTime start = PR_IntervalNow();
  ASSERT_EQ(mContext->CloseAllConnections(), NS_OK);
  PRUint32 waited = PR_IntervalToMilliseconds(PR_IntervalNow() - start);
  // The lower bound sits below the 300 ms wait to allow for coarse timers, and the upper one is
  // wide enough for a slow machine.
  EXPECT_GE(waited, 250u);
  EXPECT_LT(waited, 5000u);
  EXPECT_EQ(mRecorder->Take(), std::vector<std::string>{"ovelandi-network-cut@main"});
  // Released from another thread while the context waits: it stops waiting.
  ovNetworkContext::SetLockWaitForTesting(20000);
  // The reference from the first half is still held here. It goes after about 100 ms, so ending in
  // under 10 of the 20 seconds allowed shows that the release ended the wait and not the time
  // limit.
  std::thread releaser([&] {
    PR_Sleep(PR_MillisecondsToInterval(100));
    reference = nullptr;
  });
  start = PR_IntervalNow();
  ASSERT_EQ(mContext->CloseAllConnections(), NS_OK);
  // The thread writes to the local "reference", so it must have ended before the test leaves this
  // scope.
  releaser.join();
  EXPECT_LT(PR_IntervalToMilliseconds(PR_IntervalNow() - start), 10000u);
}

TEST_F(NetworkContextTest, WorkOfflineRunsOnTheDisconnectThreadAndPostponesOnline) {
  ASSERT_EQ(mContext->Init(nullptr, 36000), NS_OK);
  // Before post-startup the choice is only recorded.
  ASSERT_EQ(mContext->SetWorkOnline(PR_FALSE), NS_OK);
  mRecorder->Take();
  ASSERT_EQ(mContext->SetWorkOnline(PR_TRUE), NS_OK);
  ASSERT_EQ(mContext->SetWorkOnline(PR_FALSE), NS_OK);
  EXPECT_TRUE(mRecorder->Take().empty());

  // Post-startup with "offline": the disconnect thread waits for the
  // connection lock, so a work-online choice meanwhile is postponed.
  ovNetworkContext::SetLockWaitForTesting(500);
  nsCOMPtr<nsISupports> reference;
  // Held until the end of the test, so the disconnect thread has to sit out its 500 ms. That
  // leaves time for the work-online choice below to arrive while going offline is still under way.
  ASSERT_EQ(mContext->GetConnectionReference(getter_AddRefs(reference)), NS_OK);
  PostStartup();
  PRInt32 state = 0;
  mContext->GetRunState(&state);
  // The state is already stopped when the post-startup call returns, before the main queue has run
  // and before any offline topic is compared.
  EXPECT_EQ(state, OV_RUNSTATE_STOPPED);
  nsCOMPtr<nsISocketTransport> transport;
  EXPECT_EQ(mContext->Connect("bob@users.example", nullptr, 0, nullptr, getter_AddRefs(transport)),
            OV_ERROR_NETWORK_NOT_RUNNING);
  ASSERT_EQ(mContext->SetWorkOnline(PR_TRUE), NS_OK);
  // Seven are four offline topics and three online ones. They arrive as "@main" although the wait
  // is on the disconnect thread, so without pumping here they would not show up.
  Pump([&] { return mRecorder->Size() >= 7; });
  EXPECT_EQ(mRecorder->Take(),
            (std::vector<std::string>{"ovelandi-pre-work-offline@main", "ovelandi-network-cut@main",
                                      "ovelandi-work-offline@main", "ovelandi-post-work-offline@main",
                                      "ovelandi-pre-work-online@main", "ovelandi-work-online@main",
                                      "ovelandi-post-work-online@main"}));
  mContext->GetRunState(&state);
  EXPECT_EQ(state, OV_RUNSTATE_RUNNING);
  PRBool online = PR_FALSE;
  mContext->GetWorkOnline(&online);
  EXPECT_TRUE(online);
  reference = nullptr;
}

// Counts its calls and keeps the arguments of the last one. It has no lock, so it suits calls made
// on the test's own thread, which is where the test reads it right after each step.
class SetupListener final : public ovIOperationListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnAsyncResult(nsISupports* aResult, nsISupports*, const char* aOperation, nsresult aStatus) override {
    ++mCalls;
    mStatus = aStatus;
    mResult = aResult;
    mOperation = aOperation;
    return NS_OK;
  }
  int mCalls = 0;
  nsresult mStatus = NS_OK;
  nsCOMPtr<nsISupports> mResult;
  std::string mOperation;

 private:
  ~SetupListener() = default;
};
NS_IMPL_ISUPPORTS(SetupListener, ovIOperationListener)

TEST_F(NetworkContextTest, ThisHostSetupSubscribers) {
  ASSERT_EQ(mContext->Init(nullptr, 36000), NS_OK);
  nsCOMPtr<SetupListener> early = new SetupListener(), late = new SetupListener(), closing = new SetupListener();
  ASSERT_EQ(mContext->SubscribeThisHostSetup(early), NS_OK);
  EXPECT_EQ(early->mCalls, 0);
  ASSERT_EQ(mContext->SetThisHostSetup(nullptr), NS_OK);  // keeps them waiting
  EXPECT_EQ(early->mCalls, 0);
  nsCOMPtr<ovHostInfoStructureMutable> structure = new ovHostInfoStructureMutable(nullptr, nsCString("me@x"));
  nsCOMPtr<ovIHostInfoStructure> setup;
  structure->GetHostInfoStructure(getter_AddRefs(setup));
  ASSERT_EQ(mContext->SetThisHostSetup(setup), NS_OK);
  // The waiting listener has been called by the time SetThisHostSetup returns, with the very
  // object that was set.
  EXPECT_EQ(early->mCalls, 1);
  EXPECT_EQ(early->mOperation, "ovINetworkContext.subscribeThisHostSetup");
  EXPECT_EQ(early->mResult.get(), static_cast<nsISupports*>(setup.get()));
  ASSERT_EQ(mContext->SetThisHostSetup(setup), NS_OK);
  EXPECT_EQ(early->mCalls, 1);  // once per subscription
  ASSERT_EQ(mContext->SubscribeThisHostSetup(late), NS_OK);
  // With a setup already present, subscribing calls the listener before it returns, so a late
  // subscriber misses nothing.
  EXPECT_EQ(late->mCalls, 1);
  // Close drops the setup and ends whoever still waits.
  ASSERT_EQ(mContext->SetWorkOnline(PR_FALSE), NS_OK);
  ASSERT_EQ(mContext->SetThisHostSetup(nullptr), NS_OK);
  // The setup was cleared just above, so this listener has nothing to be told yet. Close then ends
  // its wait with one call that carries an error status, so a subscriber is not left hanging.
  ASSERT_EQ(mContext->SubscribeThisHostSetup(closing), NS_OK);
  ASSERT_EQ(mContext->Close(), NS_OK);
  EXPECT_EQ(closing->mCalls, 1);
  EXPECT_EQ(closing->mStatus, OV_ERROR_NETWORK_NOT_RUNNING);
}

}  // namespace
