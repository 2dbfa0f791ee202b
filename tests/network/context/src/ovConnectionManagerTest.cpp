// The connection manager's requests and the default mechanism, with
// scripted mechanisms under test names and a host information service
// double registered under its contract by this test.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "RuntimeTestSupport.h"
#include "network/context/src/ovConnectionManager.h"
#include "network/context/src/ovDefaultConnectionMechanism.h"
#include "network/context/src/ovNetworkContext.h"
#include "network/core/src/ovHostInfoStructureMutable.h"
#include "nsIComponentRegistrar.h"
#include "nsIEventQueueService.h"
#include "nsIObserver.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "ovDeploymentSettings.h"
#include "ovIHostInfoService.h"
#include "ovIProxyInfoService.h"
#include "ovModuleTestSupport.h"
#include "ovNetworkErrors.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using ovtest::WaitFor;

// ---- scripted mechanisms ----

struct Script {
  // The order of these members matters: DefaultMechanismTable fills them by position, so {false}
  // makes a mechanism incapable and {true, NS_OK, NS_ERROR_CONNECTION_REFUSED} lets Connect
  // succeed and then reports a failure.
  bool capable = true;
  nsresult connectResult = NS_OK;  // returned by Connect
  nsresult asyncResult = NS_OK;    // reported afterwards
  int reports = 1;                 // how many results it reports
};
// Taken by the doubles whenever they touch the tables. It is not recursive, so a holder must not
// call Event(), Events() or TestMechanism::Get().
std::mutex gMutex;
// Keyed by mechanism name. A name without an entry gets a default Script: capable, Connect
// succeeds, one good result.
std::map<std::string, Script> gScripts;
std::vector<std::string> gEvents;

void Event(const std::string& aEvent) {
  std::lock_guard<std::mutex> guard(gMutex);
  gEvents.push_back(aEvent);
}
// Returns a copy, so a test can search or compare it without the lock while the doubles go on
// recording.
std::vector<std::string> Events() {
  std::lock_guard<std::mutex> guard(gMutex);
  return gEvents;
}

// Instances hold nothing but their name: behaviour comes from gScripts at each call, so a test may
// change a script after the manager has created the mechanism.
class TestMechanism final : public ovIConnectionMechanism {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVICONNECTIONMECHANISM
  explicit TestMechanism(const std::string& aName) : mName(aName) {}

 private:
  ~TestMechanism() = default;
  Script Get() {
    std::lock_guard<std::mutex> guard(gMutex);
    // The subscript inserts a default Script for an unknown name, which is why a lookup needs the
    // lock just as a write does.
    return gScripts[mName];
  }
  std::string mName;
};
NS_IMPL_ISUPPORTS(TestMechanism, ovIConnectionMechanism)

NS_IMETHODIMP TestMechanism::Init(ovINetworkContext*) {
  Event(mName + ".Init");
  return NS_OK;
}
NS_IMETHODIMP TestMechanism::Capability(ovIHostInfoStructure*, ovIHostInfoStructure*, PRBool* aCapable) {
  // Recorded whatever the answer is, so an incapable mechanism still shows in the expected lists
  // as having been asked.
  Event(mName + ".Capability");
  *aCapable = Get().capable;
  return NS_OK;
}
NS_IMETHODIMP TestMechanism::Connect(ovINetworkContext*, ovIHostInfoStructure* aSetup, ovIHostInfoStructure*,
                                     nsISupports*, PRUint32, ovIConnectionMechanismListener* aListener) {
  // Copied before the listener is called: the lock is free again by then, and the number of
  // reports cannot change during the loop.
  Script script = Get();
  Event(mName + ".Connect" + (aSetup ? "(setup)" : "(no setup)"));
  // A failure returned here comes without any report, which keeps the immediate and the later kind
  // of failure apart.
  if (NS_FAILED(script.connectResult)) return script.connectResult;
  // Reports from inside Connect, so a caller must cope with a result that arrives before Connect
  // has returned. More than one report checks that the extra ones are swallowed.
  for (int i = 0; i < script.reports; ++i) aListener->OnMechanismResult(this, script.asyncResult, nullptr);
  return NS_OK;
}
NS_IMETHODIMP TestMechanism::Clone(ovIConnectionMechanism**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP TestMechanism::GetName(nsACString& aName) {
  aName.Assign(mName.c_str());
  return NS_OK;
}

class MechanismFactory final : public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  explicit MechanismFactory(const std::string& aName) : mName(aName) {}
  NS_IMETHOD CreateInstance(nsISupports*, REFNSIID aIID, void** aResult) override {
    // The local reference keeps the new mechanism alive across QueryInterface and frees it if the
    // interface is refused; on success the caller holds its own.
    nsCOMPtr<ovIConnectionMechanism> mechanism = new TestMechanism(mName);
    return mechanism->QueryInterface(aIID, aResult);
  }
  NS_IMETHOD LockFactory(PRBool) override { return NS_OK; }

 private:
  ~MechanismFactory() = default;
  std::string mName;
};
NS_IMPL_ISUPPORTS(MechanismFactory, nsIFactory)

// ---- the host information double ----

struct PeerScript {
  // A failing status makes the lookup report that code with no structure; the other members are
  // then not used.
  nsresult status = NS_OK;
  bool serverHost = false, addressHost = false;
  // Not owned, so it must point to text that outlives the test, such as a literal.
  const char* preferred = nullptr;
};
// Keyed by the peer's full name. An unscripted peer resolves well, as a plain one that is neither
// a server nor an address host.
std::map<std::string, PeerScript> gPeers;

class HostInfoDouble final : public ovIHostInfoService {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIHOSTINFOSERVICE

 private:
  ~HostInfoDouble() = default;
};
NS_IMPL_ISUPPORTS(HostInfoDouble, ovIHostInfoService)
NS_IMETHODIMP HostInfoDouble::GetHostInfoStructure(const char* aPeer, ovIOperationListener* aCallback) {
  PeerScript script;
  {
    // The lock ends with this block because the callback below may go straight on to a mechanism,
    // whose Event() takes the same lock.
    std::lock_guard<std::mutex> guard(gMutex);
    script = gPeers[aPeer];
    // Pushed directly rather than through Event(), which would lock gMutex a second time.
    gEvents.push_back(std::string("resolve ") + aPeer);
  }
  if (NS_FAILED(script.status))
    return aCallback->OnAsyncResult(nullptr, nullptr, "ovIHostInfoService.getHostInfoStructure", script.status);
  nsCOMPtr<ovHostInfoStructureMutable> structure = new ovHostInfoStructureMutable(nullptr, nsCString(aPeer));
  structure->SetServerHost(script.serverHost);
  structure->SetAddressHost(script.addressHost);
  structure->SetPreferredMechanism(script.preferred);
  nsCOMPtr<ovIHostInfoStructure> snapshot;
  structure->GetHostInfoStructure(getter_AddRefs(snapshot));
  return aCallback->OnAsyncResult(snapshot, nullptr, "ovIHostInfoService.getHostInfoStructure", NS_OK);
}
NS_IMETHODIMP HostInfoDouble::EditHostInfoStructure(const char* aPeer, ovIHostInfoStructureMutable**) {
  Event(std::string("edit ") + aPeer);
  return NS_OK;
}
NS_IMETHODIMP HostInfoDouble::InvalidateHostInfoStructure(const char* aPeer, PRUint32 aMs) {
  // The period is part of the text, so a test that looks for "invalidate srv@x 900000" checks both
  // the peer and the duration.
  Event(std::string("invalidate ") + aPeer + " " + std::to_string(aMs));
  return NS_OK;
}
NS_IMETHODIMP HostInfoDouble::Init(ovINetworkContext*, PRBool) { return NS_OK; }
NS_IMETHODIMP HostInfoDouble::Shutdown() { return NS_OK; }
// From here on the calls are not scripted: they refuse and record nothing, so a use of them would
// not show in gEvents.
NS_IMETHODIMP HostInfoDouble::GetNotifyPeriod(PRInt32*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP HostInfoDouble::SetNotifyPeriod(PRInt32) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP HostInfoDouble::StartNotification() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP HostInfoDouble::StopNotification() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP HostInfoDouble::GetCachedHostInfoStructure(const char*, ovIHostInfoStructure**) {
  return NS_ERROR_NOT_AVAILABLE;
}
NS_IMETHODIMP HostInfoDouble::CreateHostInfoStructure(const char*, ovIHostInfoStructureMutable**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP HostInfoDouble::EditThisHostInfoStructure(PRBool, ovIHostInfoStructureMutable**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP HostInfoDouble::DeleteHostInfoStructure(const char*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP HostInfoDouble::PurgeInvalidated() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP HostInfoDouble::UploadHostInfoStructure(ovIHostInfoStructure*, ovIOperationListener*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP HostInfoDouble::RegisterResolver(const char*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP HostInfoDouble::UnregisterResolver(const char*) { return NS_ERROR_NOT_IMPLEMENTED; }

class Result final : public ovIConnectionMechanismListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnMechanismResult(ovIConnectionMechanism*, nsresult aStatus, ovISocketWrapper*) override {
    // Stored before the count goes up, so a test that has seen mCalls reach 1 reads the status of
    // that call.
    mStatus.store(aStatus);
    ++mCalls;
    return NS_OK;
  }
  std::atomic<int> mCalls{0};
  std::atomic<nsresult> mStatus{NS_OK};

 private:
  ~Result() = default;
};
NS_IMPL_ISUPPORTS(Result, ovIConnectionMechanismListener)

nsCID TestCID(int aIndex) { return {0x7e57c1d0, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, PRUint8(aIndex)}}; }

class ConnectionManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    nsCOMPtr<nsIComponentRegistrar> registrar;
    NS_GetComponentRegistrar(getter_AddRefs(registrar));
    int i = 0;
    // The default mechanism asks for "mux" and "direct" by itself in some cases, without their
    // being in its list, so these names need factories as well as the two listed ones.
    for (const char* name : {"test-a", "test-b", "mux", "direct"}) {
      std::string contract = std::string(OV_CONNECTIONMECHANISM_CONTRACTID_PREFIX) + name;
      nsCOMPtr<nsIFactory> factory = new MechanismFactory(name);
      // The index becomes the last byte of the CID, which gives "test-a" 0 and "direct" 3. Each
      // factory needs a CID of its own, or it would clash with the one before.
      registrar->RegisterFactory(TestCID(i++), name, contract.c_str(), factory);
    }
    ASSERT_NO_FATAL_FAILURE(ovtest::RegisterServiceDouble(OV_HOSTINFOSERVICE_CONTRACTID, new HostInfoDouble()));
    // The proxy settings resolve from the (empty) preferences.
    nsCOMPtr<nsIObserver> proxies = do_GetService(OV_PROXYINFOSERVICE_CONTRACTID);
    ASSERT_TRUE(proxies);
    proxies->Observe(nullptr, "ovelandi-pre-startup", nullptr);
  }
  void SetUp() override {
    {
      std::lock_guard<std::mutex> guard(gMutex);
      gEvents.clear();
      gScripts.clear();
      gPeers.clear();
    }
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    nsCOMPtr<nsIEventQueue> main;
    queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(main));
    // The thread's queue outlives a single test, so it is created just once, when none is found.
    if (!main) queues->CreateThreadEventQueue();
    mContext = new ovNetworkContext();
    ASSERT_EQ(mContext->Init(nullptr, 36000), NS_OK);
    ASSERT_EQ(mContext->GetInterface(NS_GET_IID(ovIConnectionManager), getter_AddRefs(mManager)), NS_OK);
  }
  void TearDown() override {
    mContext->Close();
    // The limit is static and so shared by the tests. Resetting it here also covers a test that an
    // assertion ended early.
    ovConnectionManager::SetWaitLimitForTesting(120000);
  }
  // Checks Connect's immediate answer and hands back the listener even when that answer is a
  // failure, so the caller can check that nothing was reported to it as well.
  nsCOMPtr<Result> Connect(const char* aPeer, const char* aMechanism, nsresult aExpected = NS_OK) {
    nsCOMPtr<Result> result = new Result();
    EXPECT_EQ(mManager->Connect(aPeer, aMechanism, 0, result, nullptr), aExpected);
    return result;
  }
  nsCOMPtr<ovNetworkContext> mContext;
  nsCOMPtr<ovIConnectionManager> mManager;
};

TEST_F(ConnectionManagerTest, ImmediateFailures) {
  EXPECT_EQ(mManager->Connect("bob@users.example", nullptr, 0, nullptr, nullptr), NS_ERROR_INVALID_POINTER);
  nsCOMPtr<Result> result = Connect("bob@users.example", "nobody-has-this", NS_ERROR_FACTORY_NOT_REGISTERED);
  // Gives a mistaken late report time to arrive; without the pause a count of zero would prove
  // little.
  PR_Sleep(PR_MillisecondsToInterval(50));
  EXPECT_EQ(result->mCalls.load(), 0);
}

TEST_F(ConnectionManagerTest, DefaultWithoutRegistrationsFailsThroughTheListener) {
  // Marked as a server host because a plain peer would wait for this host's setup, which this test
  // does not supply.
  gPeers["srv@x"] = PeerScript{NS_OK, true};
  nsCOMPtr<Result> result = Connect("srv@x", "default");
  ASSERT_TRUE(WaitFor([&] { return result->mCalls.load() == 1; }));
  EXPECT_EQ(result->mStatus.load(), OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE);
}

TEST_F(ConnectionManagerTest, RegistrationOrderAndWaitingForThisHostSetup) {
  // Registered in the opposite order to their numbers. The expected events show Init running in
  // the order of registration, but Capability being asked by ascending number: "test-a" (100)
  // before "test-b" (200).
  ASSERT_EQ(mManager->RegisterMechanism("test-b", 200), NS_OK);
  ASSERT_EQ(mManager->RegisterMechanism("test-a", 100), NS_OK);
  ASSERT_EQ(mManager->RegisterMechanism("direct", 0), NS_OK);  // initialised, not listed
  gScripts["test-a"].capable = false;
  // A plain peer waits for this host's setup.
  nsCOMPtr<Result> result = Connect("bob@users.example", nullptr);
  // Waits for the lookup first, so that the pause below tests the wait for the setup and not a
  // slow lookup.
  ASSERT_TRUE(WaitFor([&] {
    auto e = Events();
    return std::find(e.begin(), e.end(), "resolve bob@users.example") != e.end();
  }));
  PR_Sleep(PR_MillisecondsToInterval(50));
  EXPECT_EQ(result->mCalls.load(), 0);
  nsCOMPtr<ovHostInfoStructureMutable> me = new ovHostInfoStructureMutable(nullptr, nsCString("me@users.example"));
  nsCOMPtr<ovIHostInfoStructure> setup;
  me->GetHostInfoStructure(getter_AddRefs(setup));
  // This releases the waiting request, and the "(setup)" in the last expected event shows that the
  // structure reached the mechanism.
  ASSERT_EQ(mContext->SetThisHostSetup(setup), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return result->mCalls.load() == 1; }));
  EXPECT_EQ(result->mStatus.load(), NS_OK);
  std::vector<std::string> expected = {"test-b.Init", "test-a.Init", "direct.Init", "resolve bob@users.example",
                                       "test-a.Capability", "test-b.Capability", "test-b.Connect(setup)"};
  EXPECT_EQ(Events(), expected);
}

TEST_F(ConnectionManagerTest, HubsConnectAtOnceAndResultsArriveOnce) {
  gScripts["test-a"].reports = 2;
  std::string hub = std::string("hub1@") + OV_HUBS_DOMAIN;
  // Nothing is scripted for this peer, so the double would not call it a server host: the domain
  // alone spares it the wait for a setup.
  nsCOMPtr<Result> result = Connect(hub.c_str(), "test-a");
  ASSERT_TRUE(WaitFor([&] { return result->mCalls.load() >= 1; }));
  // The second report must have had its chance to arrive before the count is checked for exactly
  // 1.
  PR_Sleep(PR_MillisecondsToInterval(50));
  EXPECT_EQ(result->mCalls.load(), 1);
  auto events = Events();
  EXPECT_NE(std::find(events.begin(), events.end(), "test-a.Connect(no setup)"), events.end());
}

TEST_F(ConnectionManagerTest, FailuresInvalidateTheHostInformation) {
  gPeers["gone@users.example"].status = NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<Result> result = Connect("gone@users.example", "test-a");
  ASSERT_TRUE(WaitFor([&] { return result->mCalls.load() == 1; }));
  // The lookup's own NS_ERROR_NOT_AVAILABLE does not reach the listener, whereas the mechanism's
  // code further down is passed on unchanged.
  EXPECT_EQ(result->mStatus.load(), OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE);
  // Read as soon as the listener has been called, so this also requires the invalidation to come
  // before the report. 900000 ms are 15 minutes.
  auto events = Events();
  EXPECT_NE(std::find(events.begin(), events.end(), "invalidate gone@users.example 900000"), events.end());

  // A mechanism's failure too.
  gPeers["srv@x"].serverHost = true;
  gScripts["test-a"].asyncResult = NS_ERROR_CONNECTION_REFUSED;
  result = Connect("srv@x", "test-a");
  ASSERT_TRUE(WaitFor([&] { return result->mCalls.load() == 1; }));
  EXPECT_EQ(result->mStatus.load(), NS_ERROR_CONNECTION_REFUSED);
  events = Events();
  EXPECT_NE(std::find(events.begin(), events.end(), "invalidate srv@x 900000"), events.end());
}

TEST_F(ConnectionManagerTest, NothingWaitsForEver) {
  // No setup is ever set in this test, so this short limit is what ends the first wait.
  ovConnectionManager::SetWaitLimitForTesting(200);
  nsCOMPtr<Result> result = Connect("bob@users.example", "test-a");
  ASSERT_TRUE(WaitFor([&] { return result->mCalls.load() == 1; }));
  EXPECT_EQ(result->mStatus.load(), NS_ERROR_NET_TIMEOUT);
  // And a Close ends a wait for the setup with the network's own code.
  ovConnectionManager::SetWaitLimitForTesting(120000);
  result = Connect("carol@users.example", "test-a");
  ASSERT_TRUE(WaitFor([&] {
    auto e = Events();
    return std::find(e.begin(), e.end(), "resolve carol@users.example") != e.end();
  }));
  // Lets the request get from the finished lookup to its wait for the setup, so that Close meets
  // it there.
  PR_Sleep(PR_MillisecondsToInterval(20));
  mContext->Close();
  ASSERT_TRUE(WaitFor([&] { return result->mCalls.load() == 1; }));
  EXPECT_EQ(result->mStatus.load(), OV_ERROR_NETWORK_NOT_RUNNING);
  // Shows that a closed context can be started again, and gives TearDown's Close a running one.
  ASSERT_EQ(mContext->Init(nullptr, 36000), NS_OK);
}

// The default mechanism on its own.
nsCOMPtr<ovIHostInfoStructure> Peer(const char* aPreferred, bool aAddressHost) {
  // The name appears in no expected event, since the mechanism is handed this structure directly
  // and looks nothing up.
  nsCOMPtr<ovHostInfoStructureMutable> structure = new ovHostInfoStructureMutable(nullptr, nsCString("p@x"));
  structure->SetPreferredMechanism(aPreferred);
  structure->SetAddressHost(aAddressHost);
  nsCOMPtr<ovIHostInfoStructure> snapshot;
  structure->GetHostInfoStructure(getter_AddRefs(snapshot));
  return snapshot;
}

TEST_F(ConnectionManagerTest, DefaultMechanismTable) {
  // In "first fails, then second", test-a is capable and reports a refused connection; only then
  // is test-b asked, and the one result the listener gets is test-b's NS_ERROR_NET_RESET. The mux
  // case shows a preferred mechanism being tried although it says it is incapable.
  const struct {
    const char* name;
    std::vector<std::string> list;
    const char* preferred;
    bool addressHost;
    std::map<std::string, Script> scripts;
    nsresult connect;  // Connect's own result
    int results;
    nsresult status;
    std::vector<std::string> events;
  } cases[] = {
      {"empty list", {}, nullptr, false, {}, OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE, 0, NS_OK, {}},
      {"second capable", {"test-a", "test-b"}, nullptr, false, {{"test-a", {false}}}, NS_OK, 1, NS_OK,
       {"test-a.Capability", "test-b.Capability", "test-b.Connect(no setup)"}},
      {"first fails, then second", {"test-a", "test-b"}, nullptr, false,
       {{"test-a", {true, NS_OK, NS_ERROR_CONNECTION_REFUSED}}, {"test-b", {true, NS_OK, NS_ERROR_NET_RESET}}}, NS_OK,
       1, NS_ERROR_NET_RESET,
       {"test-a.Capability", "test-a.Connect(no setup)", "test-b.Capability", "test-b.Connect(no setup)"}},
      {"preferred mux though incapable", {"test-a"}, "mux", false,
       {{"mux", {false, NS_OK, NS_ERROR_CONNECTION_REFUSED}}}, NS_OK, 1, NS_ERROR_CONNECTION_REFUSED,
       {"mux.Capability", "mux.Connect(no setup)"}},
      {"address host: direct only", {"test-a"}, nullptr, true, {}, NS_OK, 1, NS_OK,
       {"direct.Capability", "direct.Connect(no setup)"}},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard<std::mutex> guard(gMutex);
      gEvents.clear();
      gScripts = c.scripts;
    }
    nsCOMPtr<ovDefaultConnectionMechanism> mechanism = new ovDefaultConnectionMechanism();
    ASSERT_EQ(mechanism->SetMechanismNames(std::make_unique<std::vector<std::string>>(c.list)), NS_OK);
    // The list can be set once. The events checked below show that the refused empty list did not
    // replace the first.
    EXPECT_EQ(mechanism->SetMechanismNames(std::make_unique<std::vector<std::string>>()), NS_ERROR_UNEXPECTED);
    nsCOMPtr<Result> result = new Result();
    EXPECT_EQ(mechanism->Connect(mContext, nullptr, Peer(c.preferred, c.addressHost), nullptr, 0, result), c.connect)
        << c.name;
    // Read without waiting, because the scripted mechanisms report before their Connect returns.
    EXPECT_EQ(result->mCalls.load(), c.results) << c.name;
    if (c.results) {
      EXPECT_EQ(result->mStatus.load(), c.status) << c.name;
    }
    EXPECT_EQ(Events(), c.events) << c.name;
  }
  nsCOMPtr<ovDefaultConnectionMechanism> mechanism = new ovDefaultConnectionMechanism();
  // A fresh instance, so the refusal is due to the null list and not to a list already set.
  EXPECT_EQ(mechanism->SetMechanismNames(nullptr), NS_ERROR_INVALID_POINTER);
}

}  // namespace
