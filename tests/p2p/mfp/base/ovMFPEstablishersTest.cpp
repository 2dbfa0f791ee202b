// Establishers between two running services in a network of their own:
// alice's is the process's MFP service (the establishers read its
// EstablishingTTL, 1500 ms here), bob's another on UDP 35001. A direct
// flow to bob is reported up when bob's certificate names the expected
// peer, closed and failed when it names another, when nobody answers
// within the time limit, or when the establisher was stopped; a second
// start is refused. Bob's listen establisher hands an accepted flow to its
// listener once the session is up. The listen socket on alice's port 1,
// over an engine whose accepts and sessions are scripted, keeps the port
// watched whatever became of a flow: an accept that failed, an establishing
// that failed, a flow nobody could take (it is closed).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "MFPBaseWorld.h"
#include "MFPCryptoWorld.h"
#include "StunTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "ovIIPAddress.h"
#include "nsISupportsImpl.h"
#include "nsServiceManagerUtils.h"
#include "ovDeploymentSettings.h"
#include "ovIPeerIdentification.h"
#include "ovMFPTestAddresses.h"
#include "ovModuleTestSupport.h"
#include "PrivateNetwork.h"
#include "ContextDouble.h"
#include "network/core/src/ovFeaturesClientService.h"
#include "ovIFeaturesClientService.h"
#include "p2p/mfp/base/ovMFPConnectionMechanism.h"
#include "core/src/ovLocks.h"
#include "p2p/mfp/base/ovMFPEstablishers.h"
#include "p2p/mfp/base/ovMFPListenSocketService.h"
#include "p2p/mfp/base/ovMFPSocketWrapper.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using namespace mfpbase;

// nss_wrapper opens the C library at its first call; with RTLD_DEEPBIND
// (its default) the sanitizers refuse it.
const bool kNssWrapperWithoutDeepBind = setenv("NSS_WRAPPER_DISABLE_DEEPBIND", "1", 0) == 0;

// Flows, expected peers and accepted peers are named in this one form, "alice" becoming "alice@"
// followed by OV_USERS_DOMAIN, so that their texts can be compared.
std::string Identity(const char* aUser) { return std::string(aUser) + "@" OV_USERS_DOMAIN; }

// The expected peer: only its peer identification is asked.
class ExpectedPeer final : public ovIHostInfoStructure {
 public:
  NS_DECL_ISUPPORTS
  explicit ExpectedPeer(const std::string& aPeer) {
    // When the component cannot be created the member stays null, and GetPeerIdentification then
    // answers with a failure.
    mIdentification = do_CreateInstance(OV_PEERIDENTIFICATION_CONTRACTID);
    if (mIdentification) mIdentification->SetPeerId(nsCString(aPeer.c_str()));
  }
  NS_IMETHOD GetPeerIdentification(ovIPeerIdentification** aIdentification) override {
    *aIdentification = mIdentification.get();
    // The caller receives a reference of its own and has to release it; the IF form accepts a null
    // identification.
    NS_IF_ADDREF(*aIdentification);
    return mIdentification ? NS_OK : NS_ERROR_FAILURE;
  }
  NS_IMETHOD GetPeerId(nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetLocalAddress(ovIIPAddress**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetLocalUDPAddress(ovIIPAddress**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetGlobalAddress(ovIIPAddress**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetGlobalUDPAddress(ovIIPAddress**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetRandevueServer(nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetServerHost(PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetHttpsTunneling(PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetAddressHost(PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetUnresolved(PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetPreferredMechanism(const char**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD IsPreferredMechanism(const char*, PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetVersion(nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetAgentLocale(nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD IsInDomain(const nsACString&, PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetMutable(ovIHostInfoStructureMutable**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Serialize(ovIBencodedDictionaryMutable*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetNATType(PRUint16*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetIsDR(PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetPersistent(PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }

 private:
  // Private because the object is reference counted: Release deletes it, so it must live on the
  // heap behind a smart pointer.
  ~ExpectedPeer() = default;
  nsCOMPtr<ovIPeerIdentification> mIdentification;
};
NS_IMPL_ISUPPORTS(ExpectedPeer, ovIHostInfoStructure)

class Results final : public ovIConnectionMechanismListener, public ovIAcceptedSocketListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnMechanismResult(ovIConnectionMechanism*, nsresult aStatus, ovISocketWrapper* aWrapper) override {
    // Status and wrapper are stored together, so the same index in mStatuses and mWrappers belongs
    // to one report; a failure is expected to carry a null wrapper.
    mStatuses.push_back(aStatus);
    mWrappers.push_back(aWrapper);
    return NS_OK;
  }
  NS_IMETHOD OnSocketAccepted(ovISocketWrapper* aWrapper) override {
    // The stored reference keeps the accepted wrapper alive until the test has examined and closed
    // it.
    mAccepted.push_back(aWrapper);
    return NS_OK;
  }
  NS_IMETHOD OnStopListening() override {
    // Counted rather than flagged, so a test can tell a single notice from a repeated one.
    ++mStopped;
    return NS_OK;
  }
  int mStopped = 0;
  std::vector<nsresult> mStatuses;
  std::vector<nsCOMPtr<ovISocketWrapper>> mWrappers;
  std::vector<nsCOMPtr<ovISocketWrapper>> mAccepted;

 private:
  ~Results() = default;
};
NS_IMPL_ISUPPORTS(Results, ovIConnectionMechanismListener, ovIAcceptedSocketListener)

class PortNotices final : public ovISocketWrapperListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnPollEvent(PRUint32 aFlags, ovISocketWrapper*) override {
    // The tests look at whether a notice has arrived, not at which flags it carried.
    flags.push_back(aFlags);
    return NS_OK;
  }
  std::vector<PRUint32> flags;

 private:
  ~PortNotices() = default;
};
NS_IMPL_ISUPPORTS(PortNotices, ovISocketWrapperListener)

class MFPEstablishers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mfpcrypto::World::Get().Ready());
    mQueue = ovtest::MainQueue();
    if (!mQueue) {
      nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
      ASSERT_TRUE(queues);
      queues->CreateThreadEventQueue();
      mQueue = ovtest::MainQueue();
    }
    ASSERT_TRUE(mQueue);
    mAlice = do_GetService(OV_MFPSERVICE_CONTRACTID);
    ASSERT_TRUE(mAlice);
    ASSERT_EQ(mAlice->Init(), NS_OK);
    nsCOMPtr<ovIMFPConfig> config = StartupConfig(35000);
    config->SetEstablishingTTL(EstablishingTTL());
    PRInt32 port = 0;
    ASSERT_EQ(mAlice->Start(config, mfpcrypto::World::Get().Context("alice"), &port), NS_OK);
    mBob = StartedService(StartupConfig(35001), "bob");
    ASSERT_TRUE(mBob);
    ASSERT_EQ(mAlice->GetMFPInstance(&mAliceI), NS_OK);
    ASSERT_EQ(mBob->GetMFPInstance(&mBobI), NS_OK);
    mBobPort = MFP_port_open(mBobI, 7);
    ASSERT_GE(mBobPort, 0);
    mResults = new Results();
  }
  virtual PRInt32 EstablishingTTL() const { return 1500; }
  void TearDown() override {
    Drain();
    mResults = nullptr;
    if (mAlice) mAlice->Shutdown();
    if (mBob) mBob->Shutdown();
    Drain();
  }
  void Drain() {
    for (int i = 0; i < 5; ++i) mQueue->ProcessPendingEvents();
  }
  // A wrapped flow from alice to UDP aPort's engine port 7, naming aPeer.
  nsRefPtr<ovMFPSocketWrapper> OpenFlow(uint16_t aPort, const char* aPeer = "bob") {
    struct sockaddr_storage to = ovMFPStorage(ovMFPLoopback(aPort));
    std::string identity = Identity(aPeer);
    int flow = MFP_flow_open(mAliceI, &to, 1, 0, identity.data(), int(identity.size()), 7, 65536, 65536, 0, 0);
    EXPECT_GE(flow, 0);
    nsRefPtr<ovMFPSocketWrapper> wrapper;
    EXPECT_EQ(ovMFPSocketWrapper::CreateWrapper(flow, OV_MFPWRAPPER_FLOW, mAlice, mQueue, getter_AddRefs(wrapper)),
              NS_OK);
    return wrapper;
  }
  nsRefPtr<ovMFPDirectEstablisher> Direct(const char* aExpected) {
    nsCOMPtr<ovIHostInfoStructure> expected = new ExpectedPeer(Identity(aExpected));
    // The mechanism itself is only handed back in the report.
    return new ovMFPDirectEstablisher(nullptr, mResults, mQueue, mfpcrypto::World::Get().Context("alice"),
                                      expected);
  }
  // Bob's flow to alice's engine port 1; its first message waits for the
  // session, then queues the flow's request at the port. Bob's flow id.
  int BobFlowToPortOne() {
    struct sockaddr_storage to = ovMFPStorage(ovMFPLoopback(35000));
    std::string identity = Identity("alice");
    int flow = MFP_flow_open(mBobI, &to, 1, 0, identity.data(), int(identity.size()), 1, 65536, 65536, 0, 0);
    EXPECT_GE(flow, 0);
    EXPECT_EQ(MFP_flow_write(mBobI, flow, "hi", 2, nullptr, 0), 2);
    return flow;
  }
  // Handles the queue's events until aCondition holds.
  bool WaitHandling(const std::function<bool()>& aCondition) {
    return mfpbase::WaitFor([&] {
      mQueue->ProcessPendingEvents();
      return aCondition();
    });
  }
  bool WaitResults(size_t aCount) {
    return mfpbase::WaitFor([&] {
      mQueue->ProcessPendingEvents();
      return mResults->mStatuses.size() >= aCount;
    });
  }

  nsCOMPtr<nsIEventQueue> mQueue;
  nsCOMPtr<ovIMFPService> mAlice;
  nsRefPtr<ovMFPService> mBob;
  // Engine handles of the two services, used for direct MFP_ calls that bypass the wrappers.
  MFP_instance_h mAliceI = nullptr, mBobI = nullptr;
  int mBobPort = -1;
  // Held by reference count, since establishers are given it as their listener; a test may replace
  // it to start with empty records.
  nsRefPtr<Results> mResults;
};

TEST_F(MFPEstablishers, DirectFlowsAreReportedOnceByTheirOutcome) {
  // In the second row the flow reaches bob and he answers, yet the report is a failure because
  // carol was the peer asked for. The last two rows aim at UDP 35009, where neither service
  // listens.
  struct Case {
    const char* name;
    uint16_t port;         // bob's UDP port, or one nobody answers on
    const char* named;     // the identity the flow is opened to
    const char* expected;  // the peer the mechanism asked for
    // Stop is called right after the start, before a session can come up on the unanswered port.
    bool stopFirst;
    nsresult status;
  } cases[] = {
      {"bob as expected", 35001, "bob", "bob", false, NS_OK},
      {"bob when carol was expected", 35001, "bob", "carol", false, NS_ERROR_FAILURE},
      // Another identity: the engine would reuse the session to bob.
      {"nobody answers within the limit", 35009, "dave", "dave", false, NS_ERROR_FAILURE},
      {"stopped before the session is up", 35009, "erin", "erin", true, NS_ERROR_FAILURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share mResults; with an old report left in it, WaitResults(1) would return at once
    // and the previous row's status would be checked.
    mResults->mStatuses.clear();
    mResults->mWrappers.clear();
    nsRefPtr<ovMFPSocketWrapper> flow = OpenFlow(c.port, c.named);
    ASSERT_TRUE(flow);
    nsRefPtr<ovMFPDirectEstablisher> establisher = Direct(c.expected);
    // A new establisher counts as stopped until StartEstablishing succeeds, and again after it has
    // reported.
    EXPECT_TRUE(establisher->IsStopped());
    // Taken before the start, so the measured time covers the whole limit and the lower bound
    // below holds.
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(establisher->StartEstablishing(flow), NS_OK);
    EXPECT_FALSE(establisher->IsStopped());
    // The refused second start must not disturb the running one, which still has to deliver its
    // single report.
    EXPECT_EQ(establisher->StartEstablishing(flow), NS_ERROR_IN_PROGRESS);
    // Stopping does not silence the establisher: the row still expects one report, with a failure
    // status.
    if (c.stopFirst) establisher->Stop();
    ASSERT_TRUE(WaitResults(1));
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    EXPECT_EQ(mResults->mStatuses[0], c.status);
    EXPECT_TRUE(establisher->IsStopped());
    PRInt16 id = 0;
    if (NS_SUCCEEDED(c.status)) {
      // The report hands back the very wrapper that was passed in, not a new one around the same
      // flow.
      EXPECT_EQ(mResults->mWrappers[0].get(), static_cast<ovISocketWrapper*>(flow.get()));
      PRBool up = PR_FALSE;
      ASSERT_EQ(flow->IsSessionUp(&up), NS_OK);
      EXPECT_TRUE(up);
      // A success has to come from the session being up, so it must arrive before the 1500 ms
      // limit.
      EXPECT_LT(took.count(), 1500);
      // After a success the flow stays open and belongs to the receiver of the report; after a
      // failure the establisher closes it.
      flow->Close();
    } else {
      EXPECT_FALSE(mResults->mWrappers[0]);
      // The failed flow is closed (through the loop when it was waiting).
      EXPECT_TRUE(mfpbase::WaitFor([&] { return flow->GetID(&id) == NS_ERROR_NOT_INITIALIZED; }));
      // Just the unanswered row has to last the full limit. The stopped row uses the same port but
      // may end early, and the carol row fails once bob has answered.
      if (c.port == 35009 && !c.stopFirst) {
        EXPECT_GE(took.count(), 1500);
      }
    }
    // Exactly one outcome.
    Drain();
    EXPECT_EQ(mResults->mStatuses.size(), 1u);
  }
  nsRefPtr<ovMFPDirectEstablisher> establisher = Direct("bob");
  // A null flow is refused directly by the return value, without waiting for a report.
  EXPECT_EQ(establisher->StartEstablishing(nullptr), NS_ERROR_NULL_POINTER);
}

// Bob's side is driven by hand: his port wrapper is watched until it can accept alice's flow, and
// the accepted wrapper is passed to the listen establisher. Its listener, mResults, then receives
// that wrapper through the queue.
TEST_F(MFPEstablishers, TheListenEstablisherHandsAcceptedFlowsOn) {
  nsRefPtr<ovMFPSocketWrapper> port;
  // Wraps the engine port that SetUp opened; the wrapper is of the port kind, which accepts flows
  // instead of carrying data.
  ASSERT_EQ(ovMFPSocketWrapper::CreateWrapper(mBobPort, OV_MFPWRAPPER_PORT, mBob, mQueue, getter_AddRefs(port)),
            NS_OK);
  nsRefPtr<ovMFPListenEstablisher> listen = new ovMFPListenEstablisher();
  nsCOMPtr<ovIAcceptedSocketListener> server;
  nsCOMPtr<nsIEventQueue> queue;
  EXPECT_EQ(listen->GetCallback(nullptr, getter_AddRefs(queue)), NS_ERROR_NULL_POINTER);
  // The listener has to be set before StartEstablishing, as an accepted flow is handed to it and
  // to nothing else in this test.
  ASSERT_EQ(listen->SetCallback(mResults, mQueue), NS_OK);
  ASSERT_EQ(listen->GetCallback(getter_AddRefs(server), getter_AddRefs(queue)), NS_OK);
  EXPECT_EQ(server.get(), static_cast<ovIAcceptedSocketListener*>(mResults.get()));

  // Alice's flow and a first message make bob's port readable.
  nsRefPtr<ovMFPSocketWrapper> out = OpenFlow(35001);
  nsRefPtr<ovMFPDirectEstablisher> direct = Direct("bob");
  // Once this succeeds the same wrapper, out, has its session up and can be written to.
  ASSERT_EQ(direct->StartEstablishing(out), NS_OK);
  ASSERT_TRUE(WaitResults(1));
  ASSERT_EQ(mResults->mStatuses[0], NS_OK);
  nsRefPtr<PortNotices> writable = new PortNotices();
  // The two flags select readable and writable; here the write side is awaited, because the Write
  // below is expected to succeed at the first try.
  ASSERT_EQ(out->AsyncWait(writable, PR_FALSE, PR_TRUE, 0), NS_OK);
  ASSERT_TRUE(mfpbase::WaitFor([&] {
    mQueue->ProcessPendingEvents();
    return !writable->flags.empty();
  }));
  PRUint32 written = 0;
  ASSERT_EQ(out->Write("hello", 5, &written), NS_OK);
  nsCOMPtr<ovIMFPSocketWrapper> accepted;
  // A notice does not guarantee that Accept succeeds, so waiting and accepting are repeated up to
  // 50 times.
  for (int attempt = 0; attempt < 50 && !accepted; ++attempt) {
    // A fresh listener for each attempt, since flags left from an earlier notice would end the
    // wait immediately.
    nsRefPtr<PortNotices> portNotices = new PortNotices();
    ASSERT_EQ(port->AsyncWait(portNotices, PR_TRUE, PR_FALSE, 0), NS_OK);
    ASSERT_TRUE(mfpbase::WaitFor([&] {
      mQueue->ProcessPendingEvents();
      return !portNotices->flags.empty();
    }));
    // Resetting the pointer on an error keeps the loop going, whatever Accept left in it.
    if (port->Accept(getter_AddRefs(accepted)) != NS_OK) accepted = nullptr;
  }
  ASSERT_TRUE(accepted);
  ASSERT_EQ(listen->StartEstablishing(accepted), NS_OK);
  ASSERT_TRUE(mfpbase::WaitFor([&] {
    mQueue->ProcessPendingEvents();
    return !mResults->mAccepted.empty();
  }));
  // The listener gets the accepted wrapper itself, so closing it below closes the flow that was
  // handed on.
  EXPECT_EQ(mResults->mAccepted[0].get(), static_cast<ovISocketWrapper*>(accepted.get()));
  accepted->Close();
  out->Close();
  port->Close();
}

// Two flows accepted one after the other, before the first one's session
// notice came: each is handed on, neither is closed for the other's
// outcome.
TEST_F(MFPEstablishers, TheListenEstablisherHandsOnFlowsAcceptedSideBySide) {
  nsRefPtr<ovMFPSocketWrapper> port;
  ASSERT_EQ(ovMFPSocketWrapper::CreateWrapper(mBobPort, OV_MFPWRAPPER_PORT, mBob, mQueue, getter_AddRefs(port)),
            NS_OK);
  nsRefPtr<ovMFPListenEstablisher> listen = new ovMFPListenEstablisher();
  ASSERT_EQ(listen->SetCallback(mResults, mQueue), NS_OK);
  std::vector<nsRefPtr<ovMFPSocketWrapper>> outs;
  for (int i = 0; i < 2; ++i) {
    outs.push_back(OpenFlow(35001));
    nsRefPtr<ovMFPDirectEstablisher> direct = Direct("bob");
    ASSERT_EQ(direct->StartEstablishing(outs.back()), NS_OK);
    ASSERT_TRUE(WaitResults(size_t(i) + 1));
    ASSERT_EQ(mResults->mStatuses[size_t(i)], NS_OK);
    nsRefPtr<PortNotices> writable = new PortNotices();
    ASSERT_EQ(outs.back()->AsyncWait(writable, PR_FALSE, PR_TRUE, 0), NS_OK);
    ASSERT_TRUE(mfpbase::WaitFor([&] {
      mQueue->ProcessPendingEvents();
      return !writable->flags.empty();
    }));
    PRUint32 written = 0;
    ASSERT_EQ(outs.back()->Write("hello", 5, &written), NS_OK);
  }
  std::vector<nsCOMPtr<ovIMFPSocketWrapper>> accepted;
  for (int attempt = 0; attempt < 50 && accepted.size() < 2; ++attempt) {
    nsRefPtr<PortNotices> portNotices = new PortNotices();
    ASSERT_EQ(port->AsyncWait(portNotices, PR_TRUE, PR_FALSE, 0), NS_OK);
    ASSERT_TRUE(mfpbase::WaitFor([&] {
      mQueue->ProcessPendingEvents();
      return !portNotices->flags.empty();
    }));
    nsCOMPtr<ovIMFPSocketWrapper> flow;
    if (port->Accept(getter_AddRefs(flow)) == NS_OK) accepted.push_back(flow);
  }
  ASSERT_EQ(accepted.size(), 2u);
  // Both runs start before the queue hands out either notice.
  for (const nsCOMPtr<ovIMFPSocketWrapper>& flow : accepted) ASSERT_EQ(listen->StartEstablishing(flow), NS_OK);
  ASSERT_TRUE(mfpbase::WaitFor([&] {
    mQueue->ProcessPendingEvents();
    return mResults->mAccepted.size() >= 2;
  })) << mResults->mAccepted.size() << " of 2 handed on";
  for (const nsCOMPtr<ovIMFPSocketWrapper>& flow : accepted) {
    PRInt16 id = -1;
    EXPECT_EQ(flow->GetID(&id), NS_OK) << "an accepted flow was closed";
    flow->Close();
  }
  for (nsRefPtr<ovMFPSocketWrapper>& out : outs) out->Close();
  port->Close();
}

// The listen socket on alice's port 1: bob's flow to it is accepted,
// marked "mfp" and handed to the protocol server once up; its refusals;
// CloseAll closes the port, tells the server and allows Init again.
TEST_F(MFPEstablishers, TheListenSocketAcceptsOnPortOneAndHandsFlowsOn) {
  nsRefPtr<sessiontest::ContextDouble> context = new sessiontest::ContextDouble(mQueue);
  nsRefPtr<ovMFPListenSocketService> listen = new ovMFPListenSocketService();
  EXPECT_EQ(listen->Listen(nsCString(), 0, 0), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(listen->Init(nullptr), NS_ERROR_NULL_POINTER);
  ASSERT_EQ(listen->SetProtocolServer(mResults, mQueue), NS_OK);
  ASSERT_EQ(listen->Init(context), NS_OK);
  EXPECT_EQ(listen->Init(context), NS_ERROR_ALREADY_INITIALIZED);
  ASSERT_EQ(listen->Listen(nsCString(), 0, 0), NS_OK);
  EXPECT_EQ(listen->Listen(nsCString(), 0, 0), NS_ERROR_ALREADY_INITIALIZED);
  // A notice from another wrapper changes nothing.
  nsRefPtr<ovMFPSocketWrapper> other;
  ASSERT_EQ(ovMFPSocketWrapper::CreateWrapper(mBobPort, OV_MFPWRAPPER_PORT, mBob, mQueue, getter_AddRefs(other)),
            NS_OK);
  EXPECT_EQ(listen->OnPollEvent(OV_POLL_READABLE, other), NS_ERROR_FAILURE);
  EXPECT_EQ(listen->OnPollEvent(OV_POLL_READABLE, nullptr), NS_ERROR_NULL_POINTER);

  // Two flows from bob, one after the other: each reaches the server.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    int flow = BobFlowToPortOne();
    ASSERT_GE(flow, 0);
    ASSERT_TRUE(WaitHandling([&] { return mResults->mAccepted.size() == size_t(i + 1); }));
    nsCOMPtr<ovISocketWrapper> accepted = mResults->mAccepted[size_t(i)];
    nsCString fashion;
    ASSERT_EQ(accepted->GetConnectionFashion(fashion), NS_OK);
    EXPECT_EQ(std::string(fashion.get()), "mfp");
    nsCOMPtr<ovIPeerIdentification> peer;
    ASSERT_EQ(accepted->GetPeerIdentification(getter_AddRefs(peer)), NS_OK);
    nsCString id;
    peer->GetPeerId(id);
    EXPECT_EQ(std::string(id.get()), Identity("bob"));
    MFP_flow_close(mBobI, flow);
  }
  ASSERT_EQ(listen->CloseAll(), NS_OK);
  ASSERT_TRUE(mfpbase::WaitFor([&] {
    mQueue->ProcessPendingEvents();
    return mResults->mStopped == 1;
  }));
  // Port 1 is free again: a new Init and Listen take it.
  ASSERT_EQ(listen->SetProtocolServer(nullptr, nullptr), NS_OK);
  ASSERT_EQ(listen->Init(context), NS_OK);
  ASSERT_EQ(listen->Listen(nsCString(), 0, 0), NS_OK);
  // Without a server to tell, CloseAll tells nobody.
  ASSERT_EQ(listen->CloseAll(), NS_OK);
  Drain();
  EXPECT_EQ(mResults->mStopped, 1);
  for (auto& accepted : mResults->mAccepted) accepted->Close();
}

// The engine under a listen socket's port and the flows it accepts, with a
// script for its accepts and its sessions' states and a record of what it
// accepted and which flows were closed. The table's entries are plain
// functions, so they reach the one script of the process; flows are closed
// on the loop's thread too.
class ScriptedPortEngine {
 public:
  enum class Accept {
    kFails,    // the request is taken and fails; the engine closes its flow
    kNothing,  // nothing handed out this time; the request stays queued
  };

  static ScriptedPortEngine& Get() {
    // Never destroyed: wrappers keep its table until their last release.
    static ScriptedPortEngine* const sEngine = new ScriptedPortEngine();
    return *sEngine;
  }
  const ovMFPFlowCalls* Calls() const { return &mCalls; }

  void Reset() {
    ovMutexLock lock(mLock);
    mAnswers.clear();
    mFailingSessions = 0;
    mFailing.clear();
    mAccepted.clear();
    mClosed.clear();
  }
  // What the next accepts that find a request answer, in order.
  void ScriptAccepts(std::vector<Accept> aAnswers) {
    ovMutexLock lock(mLock);
    mAnswers.assign(aAnswers.begin(), aAnswers.end());
  }
  size_t ScriptLeft() {
    ovMutexLock lock(mLock);
    return mAnswers.size();
  }
  // The sessions of the next aCount flows accepted are reported failed
  // until they are closed, as a session that went down while its flow was
  // being established.
  void FailSessionsOfNext(int aCount) {
    ovMutexLock lock(mLock);
    mFailingSessions = aCount;
  }
  std::vector<int> Accepted() {
    ovMutexLock lock(mLock);
    return mAccepted;
  }
  std::vector<int> Closed() {
    ovMutexLock lock(mLock);
    return mClosed;
  }

 private:
  ScriptedPortEngine() : mCalls(ovMFPFlowCalls::kEngine) {
    mCalls.portAcceptNowait = &AcceptNowait;
    mCalls.flowSessionState = &SessionState;
    mCalls.flowClose = &FlowClose;
  }

  static int AcceptNowait(MFP_instance_h aInstance, int aPort, int aSendLimit, int aReceiveBuffer, int aFlags,
                          int aReserved) {
    ScriptedPortEngine& self = Get();
    ovMutexLock lock(self.mLock);
    if (!self.mAnswers.empty() && self.mAnswers.front() == Accept::kNothing) {
      self.mAnswers.pop_front();
      return MFP_read_nothing;
    }
    int flow = MFP_port_accept_nowait(aInstance, aPort, aSendLimit, aReceiveBuffer, aFlags, aReserved);
    if (flow < 0) return flow;
    if (!self.mAnswers.empty() && self.mAnswers.front() == Accept::kFails) {
      self.mAnswers.pop_front();
      MFP_flow_close(aInstance, flow);
      return MFP_failed;
    }
    self.mAccepted.push_back(flow);
    if (self.mFailingSessions > 0) {
      --self.mFailingSessions;
      self.mFailing.push_back(flow);
    }
    return flow;
  }
  static int SessionState(MFP_instance_h aInstance, int aFlow) {
    ScriptedPortEngine& self = Get();
    {
      ovMutexLock lock(self.mLock);
      if (std::find(self.mFailing.begin(), self.mFailing.end(), aFlow) != self.mFailing.end())
        return MFP_session_failed;
    }
    return MFP_flow_session_state(aInstance, aFlow);
  }
  static int FlowClose(MFP_instance_h aInstance, int aFlow) {
    ScriptedPortEngine& self = Get();
    {
      ovMutexLock lock(self.mLock);
      self.mClosed.push_back(aFlow);
      // The engine may give the id to a later flow.
      self.mFailing.erase(std::remove(self.mFailing.begin(), self.mFailing.end(), aFlow), self.mFailing.end());
    }
    return MFP_flow_close(aInstance, aFlow);
  }

  ovMFPFlowCalls mCalls;
  ovMutex mLock;
  std::deque<Accept> mAnswers OV_GUARDED_BY(mLock);
  int mFailingSessions OV_GUARDED_BY(mLock) = 0;
  std::vector<int> mFailing OV_GUARDED_BY(mLock);
  std::vector<int> mAccepted OV_GUARDED_BY(mLock);
  std::vector<int> mClosed OV_GUARDED_BY(mLock);
};

// A queue that counts what is posted to it and hands everything to the
// queue under it: a notice that keeps posting itself again shows as a
// count growing with every round of events handled.
class CountingQueue final : public nsIEventQueue {
 public:
  NS_DECL_ISUPPORTS
  explicit CountingQueue(nsIEventQueue* aQueue) : mQueue(aQueue) {}
  int Posted() const { return mPosted.load(); }

  NS_IMETHOD PostEvent(PLEvent* aEvent) override {
    ++mPosted;
    return mQueue->PostEvent(aEvent);
  }
  NS_IMETHOD IsOnCurrentThread(PRBool* aResult) override { return mQueue->IsOnCurrentThread(aResult); }
  NS_IMETHOD InitEvent(PLEvent* aEvent, void* aOwner, PLHandleEventProc aHandler,
                       PLDestroyEventProc aDestructor) override {
    return mQueue->InitEvent(aEvent, aOwner, aHandler, aDestructor);
  }
  NS_IMETHOD PostSynchronousEvent(PLEvent* aEvent, void** aResult) override {
    ++mPosted;
    return mQueue->PostSynchronousEvent(aEvent, aResult);
  }
  NS_IMETHOD PendingEvents(PRBool* aResult) override { return mQueue->PendingEvents(aResult); }
  NS_IMETHOD ProcessPendingEvents() override { return mQueue->ProcessPendingEvents(); }
  NS_IMETHOD EventLoop() override { return mQueue->EventLoop(); }
  NS_IMETHOD EventAvailable(PRBool* aResult) override { return mQueue->EventAvailable(aResult); }
  NS_IMETHOD GetEvent(PLEvent** aResult) override { return mQueue->GetEvent(aResult); }
  NS_IMETHOD HandleEvent(PLEvent* aEvent) override { return mQueue->HandleEvent(aEvent); }
  NS_IMETHOD WaitForEvent(PLEvent** aResult) override { return mQueue->WaitForEvent(aResult); }
  NS_IMETHOD StopAcceptingEvents() override { return mQueue->StopAcceptingEvents(); }
  NS_IMETHOD IsQueueNative(PRBool* aResult) override { return mQueue->IsQueueNative(aResult); }
  NS_IMETHOD RevokeEvents(void* aOwner) override { return mQueue->RevokeEvents(aOwner); }
  NS_IMETHOD GetOwningThread(PRThread** aThread) override { return mQueue->GetOwningThread(aThread); }

 private:
  ~CountingQueue() = default;
  nsCOMPtr<nsIEventQueue> mQueue;
  std::atomic<int> mPosted{0};
};
NS_IMPL_ISUPPORTS(CountingQueue, nsIEventQueue, nsIEventTarget)

// A listen socket on alice's port 1 over the scripted engine, its notices
// on the fixture's queue (or aQueue).
class MFPListenSocket : public MFPEstablishers {
 protected:
  void SetUp() override {
    MFPEstablishers::SetUp();
    Engine().Reset();
  }
  static ScriptedPortEngine& Engine() { return ScriptedPortEngine::Get(); }
  // Listening, with a protocol server when aServer is given.
  nsRefPtr<ovMFPListenSocketService> Listening(Results* aServer, nsIEventQueue* aQueue = nullptr) {
    nsRefPtr<ovMFPListenSocketService> listen = new ovMFPListenSocketService(Engine().Calls());
    if (aServer) {
      EXPECT_EQ(listen->SetProtocolServer(aServer, mQueue), NS_OK);
    }
    nsRefPtr<sessiontest::ContextDouble> context =
        new sessiontest::ContextDouble(aQueue ? aQueue : static_cast<nsIEventQueue*>(mQueue));
    EXPECT_EQ(listen->Init(context), NS_OK);
    EXPECT_EQ(listen->Listen(nsCString(), 0, 0), NS_OK);
    return listen;
  }
  static bool Contains(const std::vector<int>& aIds, int aId) {
    return std::find(aIds.begin(), aIds.end(), aId) != aIds.end();
  }
};

// An accept that fails leaves port 1 watched: the next flow is still
// accepted and handed on.
TEST_F(MFPListenSocket, AFailedAcceptLeavesPortOneWatched) {
  struct Case {
    const char* name;
    ScriptedPortEngine::Accept first;
    size_t handedOn;  // of bob's two flows
  } cases[] = {
      {"the engine fails the accept", ScriptedPortEngine::Accept::kFails, 1},
      // The first flow's request is still queued: the next readiness takes it.
      {"a readiness with nothing to accept", ScriptedPortEngine::Accept::kNothing, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine().Reset();
    Engine().ScriptAccepts({c.first});
    nsRefPtr<Results> results = new Results();
    nsRefPtr<ovMFPListenSocketService> listen = Listening(results);
    int first = BobFlowToPortOne();
    ASSERT_TRUE(WaitHandling([&] { return Engine().ScriptLeft() == 0; }));
    int second = BobFlowToPortOne();
    ASSERT_TRUE(WaitHandling([&] { return results->mAccepted.size() >= c.handedOn; }))
        << results->mAccepted.size() << " of " << c.handedOn << " handed on";
    Drain();
    EXPECT_EQ(results->mAccepted.size(), c.handedOn);
    EXPECT_EQ(Engine().Accepted().size(), c.handedOn);
    for (auto& accepted : results->mAccepted) accepted->Close();
    MFP_flow_close(mBobI, first);
    MFP_flow_close(mBobI, second);
    ASSERT_EQ(listen->CloseAll(), NS_OK);
    Drain();
  }
}

// An accepted flow whose establishing fails is closed and never handed on;
// port 1 stays watched, and the next flow is handed on.
TEST_F(MFPListenSocket, AFailedEstablishingLeavesPortOneWatched) {
  Engine().FailSessionsOfNext(1);
  nsRefPtr<ovMFPListenSocketService> listen = Listening(mResults);
  int first = BobFlowToPortOne();
  int failed = -1;
  ASSERT_TRUE(WaitHandling([&] {
    std::vector<int> accepted = Engine().Accepted();
    if (accepted.empty()) return false;
    failed = accepted[0];
    return Contains(Engine().Closed(), failed);
  }));
  Drain();
  EXPECT_TRUE(mResults->mAccepted.empty()) << "a flow whose session failed was handed on";
  int second = BobFlowToPortOne();
  ASSERT_TRUE(WaitHandling([&] { return !mResults->mAccepted.empty(); }));
  Drain();
  ASSERT_EQ(mResults->mAccepted.size(), 1u);
  EXPECT_EQ(Engine().Accepted().size(), 2u);
  nsCOMPtr<ovIMFPSocketWrapper> handed = do_QueryInterface(mResults->mAccepted[0]);
  ASSERT_TRUE(handed);
  PRBool up = PR_FALSE;
  ASSERT_EQ(handed->IsSessionUp(&up), NS_OK) << "the flow handed on was closed";
  EXPECT_TRUE(up);
  handed->Close();
  MFP_flow_close(mBobI, first);
  MFP_flow_close(mBobI, second);
  ASSERT_EQ(listen->CloseAll(), NS_OK);
}

// Without an establisher a flow that arrives is accepted and closed: the
// port's readiness is taken, so it is not reported again and again; once
// a protocol server is set, the next flow is handed on.
TEST_F(MFPListenSocket, WithoutAnEstablisherAnArrivingFlowIsClosed) {
  nsRefPtr<CountingQueue> queue = new CountingQueue(mQueue);
  nsRefPtr<ovMFPListenSocketService> listen = Listening(nullptr, queue);
  int refused = BobFlowToPortOne();
  // The port's first notice; a readiness left untaken would post it again
  // in every round handled after.
  ASSERT_TRUE(mfpbase::WaitFor([&] { return queue->Posted() > 0; }));
  const int posted = queue->Posted();
  for (int round = 0; round < 200; ++round) mQueue->ProcessPendingEvents();
  EXPECT_LT(queue->Posted() - posted, 20) << "the port's notice keeps coming back";
  ASSERT_TRUE(WaitHandling([&] { return !Engine().Closed().empty(); }));
  ASSERT_EQ(Engine().Accepted().size(), 1u);
  EXPECT_EQ(Engine().Closed(), Engine().Accepted());

  ASSERT_EQ(listen->SetProtocolServer(mResults, mQueue), NS_OK);
  int handed = BobFlowToPortOne();
  ASSERT_TRUE(WaitHandling([&] { return !mResults->mAccepted.empty(); }));
  EXPECT_EQ(Engine().Accepted().size(), 2u);
  EXPECT_EQ(Engine().Closed().size(), 1u);
  mResults->mAccepted[0]->Close();
  MFP_flow_close(mBobI, refused);
  MFP_flow_close(mBobI, handed);
  ASSERT_EQ(listen->CloseAll(), NS_OK);
}

// A thread that handles its own event queue's events until stopped, as
// the network context's socket thread does.
class QueueThread {
 public:
  QueueThread() {
    mThread = std::thread([this] {
      nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
      queues->CreateThreadEventQueue();
      nsCOMPtr<nsIEventQueue> queue;
      queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue));
      {
        std::lock_guard<std::mutex> lock(mMutex);
        mQueue = queue;
      }
      mReady.notify_all();
      PLEvent* event = nullptr;
      while (NS_SUCCEEDED(queue->WaitForEvent(&event)) && event) queue->HandleEvent(event);
      queues->DestroyThreadEventQueue();
    });
    std::unique_lock<std::mutex> lock(mMutex);
    mReady.wait(lock, [this] { return mQueue != nullptr; });
  }
  ~QueueThread() {
    mQueue->StopAcceptingEvents();
    mThread.join();
  }
  nsIEventQueue* Queue() const { return mQueue; }

 private:
  std::thread mThread;
  std::mutex mMutex;
  std::condition_variable mReady;
  nsCOMPtr<nsIEventQueue> mQueue;
};

// CloseAll on this thread while the port's notices run on the socket
// thread: the cancel's own notice must not arm the port again behind the
// close (a closed port left in the poll table ends the loop, and the
// service with it).
TEST_F(MFPEstablishers, CloseAllRacingTheSocketThreadsNoticeLeavesTheLoopRunning) {
  QueueThread socketThread;
  nsRefPtr<sessiontest::ContextDouble> context = new sessiontest::ContextDouble(socketThread.Queue());
  nsRefPtr<ovMFPListenSocketService> listen = new ovMFPListenSocketService();
  for (int round = 0; round < 200; ++round) {
    ASSERT_EQ(listen->Init(context), NS_OK) << "round " << round;
    ASSERT_EQ(listen->Listen(nsCString(), 0, 0), NS_OK) << "round " << round;
    ASSERT_EQ(listen->CloseAll(), NS_OK) << "round " << round;
    PRBool running = PR_FALSE;
    ASSERT_EQ(mAlice->IsRunning(&running), NS_OK);
    ASSERT_TRUE(running) << "the loop ended in round " << round;
  }
  // A synchronous request queued behind every arming the rounds sent: the
  // loop still answers it (an unregistered wrapper: NS_ERROR_FAILURE).
  nsCOMPtr<ovIMFPPollingLoop> loop;
  ASSERT_EQ(mAlice->GetLoop(getter_AddRefs(loop)), NS_OK);
  const int port = MFP_port_open(mAliceI, 9);
  ASSERT_GE(port, 0);
  nsRefPtr<ovMFPSocketWrapper> idle;
  ASSERT_EQ(ovMFPSocketWrapper::CreateWrapper(port, OV_MFPWRAPPER_PORT, mAlice, mQueue, getter_AddRefs(idle)), NS_OK);
  EXPECT_EQ(loop->CancelWait(idle), NS_ERROR_FAILURE);
  PRBool running = PR_FALSE;
  EXPECT_EQ(mAlice->IsRunning(&running), NS_OK);
  EXPECT_TRUE(running);
  idle->Close();
}

}  // namespace

namespace {

using namespace mfpbase;

// What the mechanism reads of both hosts; a missing address is an empty text.
class HostInfo final : public ovIHostInfoStructure {
 public:
  NS_DECL_ISUPPORTS
  HostInfo(const char* aPeer, const char* aGlobalUdp, const char* aLocalUdp = "", PRUint16 aNat = 0,
           const char* aRendezvous = "", bool aServerHost = false)
      : mGlobal(Address(aGlobalUdp)), mLocal(Address(aLocalUdp)), mNat(aNat), mRendezvous(aRendezvous),
        mServerHost(aServerHost) {
    // Created the same way as in ExpectedPeer, but a failure surfaces here through GetPeerId,
    // while GetPeerIdentification returns success with a null pointer.
    mIdentification = do_CreateInstance(OV_PEERIDENTIFICATION_CONTRACTID);
    if (mIdentification) mIdentification->SetPeerId(nsCString(aPeer));
  }
  static nsCOMPtr<ovIIPAddress> Address(const char* aText) {
    if (!*aText) return nullptr;
    nsCOMPtr<ovIIPAddress> address = do_CreateInstance(OV_IPADDRESS_CONTRACTID);
    EXPECT_TRUE(address);
    if (address) {
      EXPECT_EQ(address->FromString(nsCString(aText)), NS_OK) << aText;
    }
    return address;
  }
  // A missing address is reported as not available, with the out pointer left alone; otherwise the
  // caller gets a reference it has to release.
  static nsresult Give(ovIIPAddress* aAddress, ovIIPAddress** aOut) {
    if (!aAddress) return NS_ERROR_NOT_AVAILABLE;
    *aOut = aAddress;
    NS_ADDREF(aAddress);
    return NS_OK;
  }
  NS_IMETHOD GetPeerIdentification(ovIPeerIdentification** aIdentification) override {
    *aIdentification = mIdentification.get();
    NS_IF_ADDREF(*aIdentification);
    return NS_OK;
  }
  NS_IMETHOD GetPeerId(nsACString& aPeer) override {
    return mIdentification ? mIdentification->GetPeerId(aPeer) : NS_ERROR_FAILURE;
  }
  NS_IMETHOD GetLocalUDPAddress(ovIIPAddress** aAddress) override { return Give(mLocal, aAddress); }
  NS_IMETHOD GetGlobalUDPAddress(ovIIPAddress** aAddress) override { return Give(mGlobal, aAddress); }
  NS_IMETHOD GetRandevueServer(nsACString& aServer) override {
    // An empty server name stands for a host without a mediator and is still answered with
    // success.
    aServer.Assign(mRendezvous);
    return NS_OK;
  }
  NS_IMETHOD GetServerHost(PRBool* aServerHost) override {
    *aServerHost = mServerHost;
    return NS_OK;
  }
  NS_IMETHOD GetNATType(PRUint16* aType) override {
    *aType = mNat;
    return NS_OK;
  }
  NS_IMETHOD GetLocalAddress(ovIIPAddress**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetGlobalAddress(ovIIPAddress**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetHttpsTunneling(PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetAddressHost(PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetUnresolved(PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetPreferredMechanism(const char**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD IsPreferredMechanism(const char*, PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetVersion(nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetAgentLocale(nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD IsInDomain(const nsACString&, PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetMutable(ovIHostInfoStructureMutable**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Serialize(ovIBencodedDictionaryMutable*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetIsDR(PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetPersistent(PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }

 private:
  ~HostInfo() = default;
  nsCOMPtr<ovIPeerIdentification> mIdentification;
  nsCOMPtr<ovIIPAddress> mGlobal, mLocal;
  PRUint16 mNat;
  nsCString mRendezvous;
  PRBool mServerHost;
};
NS_IMPL_ISUPPORTS(HostInfo, ovIHostInfoStructure)

class MFPMechanism : public MFPEstablishers {
 protected:
  void SetUp() override {
    // The base comes first because the context double below is built on the queue it sets up.
    MFPEstablishers::SetUp();
    mPrefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
    ASSERT_TRUE(mPrefs);
    mContext = new sessiontest::ContextDouble(mQueue);
  }
  void TearDown() override {
    // Preferences belong to the process, so the value is cleared to keep it from reaching the next
    // test.
    if (mPrefs) mPrefs->ClearUserPref(OV_MFP_PREF_APPROACH);
    MFPEstablishers::TearDown();
  }
  void Prefer(PRInt32 aApproach) {
    // Cleared first in each case, so 0 leaves the built-in default in force instead of storing a
    // zero.
    mPrefs->ClearUserPref(OV_MFP_PREF_APPROACH);
    if (aApproach) {
      ASSERT_EQ(mPrefs->SetIntPref(OV_MFP_PREF_APPROACH, aApproach), NS_OK);
    }
  }
  nsCOMPtr<nsIPrefBranch> mPrefs;
  // Stands in for the network context given to Connect; tests set its mThisHostSetup when a
  // mediated flow needs this host's description.
  nsRefPtr<sessiontest::ContextDouble> mContext;
};

TEST_F(MFPMechanism, ApproachesFollowPreferenceNatTypeAndRoute) {
  using M = ovMFPConnectionMechanism;
  struct Case {
    const char* name;
    PRInt32 preference;  // 0: the default
    const char* localGlobal;
    const char* remoteGlobal;
    const char* remoteLocal;
    PRUint16 nat;
    const char* rendezvous;
    bool serverHost;
    PRUint16 approach;
    const char* endpoint;  // host of the address the flow goes to, "" for none
  } cases[] = {
      {"default with NAT 3 and a mediator", 0, "198.51.100.1:35000", "203.0.113.5:35000", "", 3, "hub.example",
       false, M::eMediate, "203.0.113.5"},
      {"4 with NAT 3 without a mediator", 4, "198.51.100.1:35000", "203.0.113.5:35000", "", 3, "", false,
       M::eDirect, "203.0.113.5"},
      {"4 on one public address", 4, "203.0.113.5:35000", "203.0.113.5:35001", "10.0.0.7:35001", 3, "hub.example",
       false, M::eDirect, "10.0.0.7"},
      {"5 on one public address is forced", 5, "203.0.113.5:35000", "203.0.113.5:35001", "10.0.0.7:35001", 3,
       "hub.example", false, M::eMediate, "10.0.0.7"},
      {"6 with NAT 0 and no direct route", 6, "198.51.100.1:35000", "203.0.113.5:35000", "", 0, "hub.example", false,
       M::eNone, ""},
      {"6 with NAT 2 goes mediated", 6, "198.51.100.1:35000", "203.0.113.5:35000", "", 2, "hub.example", false,
       M::eMediate, "203.0.113.5"},
      {"6 with an unknown NAT type", 6, "198.51.100.1:35000", "203.0.113.5:35000", "", 9, "hub.example", false,
       M::eNone, ""},
      {"1 is direct whatever the NAT", 1, "198.51.100.1:35000", "203.0.113.5:35000", "", 3, "hub.example", false,
       M::eDirect, "203.0.113.5"},
      {"3 with NAT 0 is direct", 3, "198.51.100.1:35000", "203.0.113.5:35000", "", 0, "hub.example", false,
       M::eDirect, "203.0.113.5"},
      {"a hub's host is reached directly", 4, "198.51.100.1:35000", "203.0.113.5:35000", "", 3, "hub.example", true,
       M::eDirect, "203.0.113.5"},
      {"no local host information", 4, "", "203.0.113.5:35000", "", 3, "hub.example", false, M::eMediate,
       "203.0.113.5"},
      {"remote without a global UDP address", 1, "198.51.100.1:35000", "", "10.0.0.7:35001", 3, "", false, M::eNone,
       ""},
      {"one public address, no local UDP address", 4, "203.0.113.5:35000", "203.0.113.5:35001", "", 3, "", false,
       M::eNone, ""},
      {"only the low four bits count", 0x16, "198.51.100.1:35000", "203.0.113.5:35000", "", 0, "hub.example", false,
       M::eNone, ""},
      {"2 without a mediator goes direct", 2, "198.51.100.1:35000", "203.0.113.5:35000", "", 0, "", false, M::eDirect,
       "203.0.113.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prefer(c.preference);
    nsCOMPtr<ovIHostInfoStructure> local =
        *c.localGlobal ? new HostInfo("alice@x", c.localGlobal) : nullptr;
    nsCOMPtr<ovIHostInfoStructure> remote =
        new HostInfo("bob@x", c.remoteGlobal, c.remoteLocal, c.nat, c.rendezvous, c.serverHost);
    nsRefPtr<ovMFPConnectionMechanism> mechanism = new ovMFPConnectionMechanism();
    nsCOMPtr<ovIIPAddress> endpoint;
    PRUint16 approach = 99;
    ASSERT_EQ(mechanism->DetectApproach(local, remote, getter_AddRefs(endpoint), &approach), NS_OK);
    EXPECT_EQ(approach, c.approach);
    nsCString host;
    if (endpoint) endpoint->GetHost(host);
    EXPECT_STREQ(host.get(), c.endpoint);
    PRBool capable = PR_TRUE;
    ASSERT_EQ(mechanism->Capability(local, remote, &capable), NS_OK);
    EXPECT_EQ(capable != PR_FALSE, c.approach == M::eDirect || c.approach == M::eMediate);
  }
  {
    // The feature "mfp" disabled by the hub's last feature answer: not
    // capable whatever the approach, and capable again once it is enabled.
    SCOPED_TRACE("the feature disabled");
    nsCOMPtr<ovIFeaturesClientService> features = do_GetService(OV_FEATURESCLIENTSERVICE_CONTRACTID);
    ASSERT_TRUE(features);
    auto* service = static_cast<ovFeaturesClientService*>(features.get());
    Prefer(1);
    nsCOMPtr<ovIHostInfoStructure> local = new HostInfo("alice@x", "198.51.100.1:35000");
    nsCOMPtr<ovIHostInfoStructure> remote = new HostInfo("bob@x", "203.0.113.5:35000", "", 3, "hub.example", false);
    nsRefPtr<ovMFPConnectionMechanism> mechanism = new ovMFPConnectionMechanism();
    PRBool capable = PR_FALSE;
    ASSERT_EQ(mechanism->Capability(local, remote, &capable), NS_OK);
    EXPECT_TRUE(capable);
    service->SetDisabled({"robust_relay", "mfp"});
    ASSERT_EQ(mechanism->Capability(local, remote, &capable), NS_OK);
    EXPECT_FALSE(capable);
    service->SetDisabled({"robust_relay"});
    ASSERT_EQ(mechanism->Capability(local, remote, &capable), NS_OK);
    EXPECT_TRUE(capable);
    service->SetDisabled({});
  }
  nsRefPtr<ovMFPConnectionMechanism> mechanism = new ovMFPConnectionMechanism();
  nsCOMPtr<ovIIPAddress> endpoint;
  PRUint16 approach = 0;
  EXPECT_EQ(mechanism->DetectApproach(nullptr, nullptr, getter_AddRefs(endpoint), &approach), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(mechanism->Capability(nullptr, nullptr, nullptr), NS_ERROR_NULL_POINTER);
  PRBool capable = PR_FALSE;
  EXPECT_EQ(mechanism->Capability(nullptr, nullptr, &capable), NS_ERROR_NULL_POINTER);
  nsCString name;
  EXPECT_EQ(mechanism->GetName(name), NS_OK);
  EXPECT_STREQ(name.get(), "MFP");
  EXPECT_EQ(mechanism->Init(nullptr), NS_ERROR_NULL_POINTER);
}

TEST_F(MFPMechanism, ConnectReportsOneOutcome) {
  // Preference 1 is direct whatever the NAT type, so each row runs the direct establisher without
  // a mediator.
  Prefer(1);
  struct Case {
    const char* name;
    const char* remoteGlobal;
    // The identity that must answer. Carol's row is aimed at bob's port, so a service answers
    // there but under another name.
    const char* peer;
    nsresult status;
  } cases[] = {
      {"bob at his address", "127.0.0.1:35001", "bob", NS_OK},
      {"bob by name", "localhost:35001", "bob", NS_OK},
      {"nobody answers", "127.0.0.1:35009", "dave", NS_ERROR_FAILURE},
      {"somebody else answers", "127.0.0.1:35001", "carol", NS_ERROR_FAILURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object per row, so a late report from an earlier mechanism would go to the old one and
    // not be counted here.
    mResults = new Results();
    nsCOMPtr<ovIHostInfoStructure> remote = new HostInfo(Identity(c.peer).c_str(), c.remoteGlobal);
    nsCOMPtr<ovIConnectionMechanism> registered = do_CreateInstance(OV_CONNECTIONMECHANISM_CONTRACTID_PREFIX "mfp");
    ASSERT_TRUE(registered);
    nsCOMPtr<ovIConnectionMechanism> mechanism;
    // The connection runs on a clone of the registered component, so that the path from
    // registration through Clone to Connect is covered.
    ASSERT_EQ(registered->Clone(getter_AddRefs(mechanism)), NS_OK);
    ASSERT_EQ(mechanism->Connect(mContext, nullptr, remote, nullptr, 0, mResults), NS_OK);
    ASSERT_TRUE(WaitResults(1));
    Drain();
    // Checked after draining, so a report too many is caught as well as a missing one.
    ASSERT_EQ(mResults->mStatuses.size(), 1u);
    EXPECT_EQ(mResults->mStatuses[0], c.status);
    // A wrapper comes with a success and is absent on a failure.
    EXPECT_EQ(mResults->mWrappers[0] != nullptr, NS_SUCCEEDED(c.status));
    if (mResults->mWrappers[0]) {
      nsCString fashion;
      EXPECT_EQ(mResults->mWrappers[0]->GetConnectionFashion(fashion), NS_OK);
      EXPECT_STREQ(fashion.get(), "mfp");
      mResults->mWrappers[0]->Close();
    }
  }
  // Synchronous refusals report nothing.
  mResults = new Results();
  nsRefPtr<ovMFPConnectionMechanism> mechanism = new ovMFPConnectionMechanism();
  nsCOMPtr<ovIHostInfoStructure> remote = new HostInfo(Identity("bob").c_str(), "127.0.0.1:35001");
  // These three calls leave out the context, the remote host and the listener in turn; a null
  // local host is accepted, as in the rows above.
  EXPECT_EQ(mechanism->Connect(nullptr, nullptr, remote, nullptr, 0, mResults), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(mechanism->Connect(mContext, nullptr, nullptr, nullptr, 0, mResults), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(mechanism->Connect(mContext, nullptr, remote, nullptr, 0, nullptr), NS_ERROR_NULL_POINTER);
  // With an empty global address the remote offers no endpoint, so Connect fails at once instead
  // of reporting later.
  nsCOMPtr<ovIHostInfoStructure> none = new HostInfo(Identity("bob").c_str(), "");
  EXPECT_EQ(mechanism->Connect(mContext, nullptr, none, nullptr, 0, mResults), NS_ERROR_NOT_AVAILABLE);
  // Not running: not capable, nothing to connect with.
  ASSERT_EQ(mAlice->Shutdown(), NS_OK);
  PRBool capable = PR_TRUE;
  // A service that is not running is an answer, not an error: the call succeeds and says false.
  EXPECT_EQ(mechanism->Capability(nullptr, remote, &capable), NS_OK);
  EXPECT_FALSE(capable);
  EXPECT_EQ(mechanism->Connect(mContext, nullptr, remote, nullptr, 0, mResults), NS_ERROR_NOT_AVAILABLE);
  Drain();
  // None of the refused calls may have queued a report, as their callers already know the outcome
  // from the return value.
  EXPECT_TRUE(mResults->mStatuses.empty());
}


// The hello the engine asks for is carried once, on the event queue;
// without this host's setup a mediated flow cannot start; nobody answering
// is given up after twice the direct limit.
TEST_F(MFPMechanism, MediatedFlowsPostTheirHelloOnceAndWaitTwiceAsLong) {
  // Despite its name this describes dave at UDP 35009, where nobody answers.
  nsCOMPtr<ovIHostInfoStructure> bob = new HostInfo(Identity("dave").c_str(), "127.0.0.1:35009", "", 3, "hub.x");
  nsRefPtr<ovMFPMediatedEstablisher> mediated =
      new ovMFPMediatedEstablisher(nullptr, mResults, mQueue, mContext, bob);
  PRUint8 tag[4] = {1, 2, 3, 4};
  // Starts as true, so that the check after the unstarted hello shows the call cleared it.
  PRBool sent = PR_TRUE;
  // Each row breaks a single argument and keeps the others valid, so the status can be traced to
  // that argument.
  struct Case {
    const char* name;
    const PRUint8* tag;
    PRInt32 size;
    bool nullOut;
    nsresult status;
  } refusals[] = {
      {"no out value", tag, 4, true, NS_ERROR_NULL_POINTER},
      {"no tag", nullptr, 4, false, NS_ERROR_NULL_POINTER},
      {"empty tag", tag, 0, false, NS_ERROR_INVALID_ARG},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mediated->SendHello(1, c.tag, c.size, c.nullOut ? nullptr : &sent), c.status);
  }
  // Stopped (never started): not sent.
  EXPECT_EQ(mediated->SendHello(1, tag, 4, &sent), NS_OK);
  // A hello on an establisher that is not running is dropped without an error: the status is NS_OK
  // and the flag says it was not sent.
  EXPECT_FALSE(sent);

  // Without this host's setup nothing starts and the flow is closed.
  mResults = new Results();
  nsCOMPtr<ovIHostInfoStructure> remote = new HostInfo(Identity("dave").c_str(), "127.0.0.1:35009", "", 3, "hub.x");
  // Preference 4 with NAT type 3 and a mediator selects the mediated approach, even with no local
  // description passed.
  Prefer(4);
  nsRefPtr<ovMFPConnectionMechanism> mechanism = new ovMFPConnectionMechanism();
  // The refusal is immediate and is given by the return value alone, which is why the listener
  // must stay empty after the Drain.
  EXPECT_EQ(mechanism->Connect(mContext, nullptr, remote, nullptr, 0, mResults), NS_ERROR_NOT_AVAILABLE);
  Drain();
  EXPECT_TRUE(mResults->mStatuses.empty());

  // With it: a flow to nobody fails after twice the 1500 ms limit.
  mContext->mThisHostSetup = new HostInfo(Identity("alice").c_str(), "198.51.100.1:35000");
  mechanism = new ovMFPConnectionMechanism();
  // Taken before Connect, so the time measured cannot fall short of the limit itself.
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(mechanism->Connect(mContext, nullptr, remote, nullptr, 0, mResults), NS_OK);
  ASSERT_TRUE(WaitResults(1));
  auto waited = std::chrono::steady_clock::now() - start;
  // The mediated limit is twice EstablishingTTL: 2 x 1500 = 3000 ms.
  EXPECT_GE(waited, std::chrono::milliseconds(3000));
  Drain();
  ASSERT_EQ(mResults->mStatuses.size(), 1u);
  EXPECT_EQ(mResults->mStatuses[0], NS_ERROR_FAILURE);
  EXPECT_FALSE(mResults->mWrappers[0]);
  mContext->mThisHostSetup = nullptr;
}


// Stands in for the mediating service: counts the mediations and the
// thread each runs on.
class MediatingDouble final : public ovIMFPMediatingService {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Mediate(ovINetworkContext*, ovIHostInfoStructure* aResponder, ovIMFPMediatingListener* aListener,
                     ovIMFPMediatingHello* aHello) override {
    // The lock keeps the records intact should Mediate run on an engine thread, which is the
    // mistake the test looks for.
    std::lock_guard<std::mutex> lock(mLock);
    mThreads.push_back(std::this_thread::get_id());
    // Keeps a reference to the listener, so its identity can still be compared after the call.
    mListeners.push_back(aListener);
    return NS_OK;
  }
  NS_IMETHOD Recognize(const char*, PRUint32, PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Accept(ovIProtocolServer*, ovISocketWrapper*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetProtocolName(nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  std::mutex mLock;
  std::vector<std::thread::id> mThreads;
  std::vector<nsCOMPtr<ovIMFPMediatingListener>> mListeners;

 private:
  ~MediatingDouble() = default;
};

// The second interface is listed so that QueryInterface answers for it too.
NS_IMPL_ISUPPORTS(MediatingDouble, ovIMFPMediatingService, ovIProtocolServerListener)

// Engine threads ask for the hello at once: one mediation, run on the
// event queue's thread; once stopped nothing more is sent.
TEST_F(MFPMechanism, HellosFromManyThreadsMediateOnceOnTheQueue) {
  nsRefPtr<MediatingDouble> mediating = new MediatingDouble();
  // Registered before the establisher starts, so that its lookup of the mediating service finds
  // this double.
  ovtest::RegisterServiceDouble(OV_MFPMEDIATINGSERVICE_CONTRACTID, static_cast<ovIMFPMediatingService*>(mediating.get()));
  mContext->mThisHostSetup = new HostInfo(Identity("alice").c_str(), "198.51.100.1:35000");
  nsCOMPtr<ovIHostInfoStructure> erin = new HostInfo(Identity("erin").c_str(), "127.0.0.1:35009", "", 3, "hub.x");
  nsRefPtr<ovMFPMediatedEstablisher> mediated = new ovMFPMediatedEstablisher(nullptr, mResults, mQueue, mContext, erin);
  // Nobody answers on 35009, so the session cannot come up and end the establishing while hellos
  // are being sent.
  nsRefPtr<ovMFPSocketWrapper> flow = OpenFlow(35009, "erin");
  ASSERT_TRUE(flow);
  // Must come before the threads: SendHello on an establisher that has not started reports "not
  // sent" and would count as refused.
  ASSERT_EQ(mediated->StartEstablishing(flow), NS_OK);
  EXPECT_EQ(mediated->StartEstablishing(flow), NS_ERROR_IN_PROGRESS);
  // Atomic because the three threads count into it at the same time.
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    // The thread number is captured by value, as the loop variable changes while the threads run.
    threads.emplace_back([&, t] {
      PRUint8 tag[3] = {PRUint8(t), 7, 9};
      for (int i = 0; i < 200; ++i) {
        PRBool sent = PR_FALSE;
        // All 3 x 200 = 600 calls have to be accepted, including those that come after the one
        // that triggers the mediation.
        if (NS_FAILED(mediated->SendHello(40 + t, tag, 3, &sent)) || !sent) ++refused;
      }
    });
  }
  // The queue is not pumped until the threads have finished, so all the hellos are in before the
  // mediation can run from it.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(refused.load(), 0);
  ASSERT_TRUE(WaitFor([&] {
    mQueue->ProcessPendingEvents();
    std::lock_guard<std::mutex> lock(mediating->mLock);
    return !mediating->mThreads.empty();
  }));
  // A second mediation, had one been queued, would run here and break the count of one.
  Drain();
  {
    std::lock_guard<std::mutex> lock(mediating->mLock);
    ASSERT_EQ(mediating->mThreads.size(), 1u);
    // This thread pumps the queue, so equal IDs prove that the mediation ran from an event and not
    // inside SendHello on a worker thread.
    EXPECT_EQ(mediating->mThreads[0], std::this_thread::get_id());
    // The establisher passes itself as the listener for the mediation.
    EXPECT_EQ(mediating->mListeners[0], static_cast<ovIMFPMediatingListener*>(mediated.get()));
  }
  mediated->Stop();
  PRUint8 tag[1] = {1};
  PRBool sent = PR_TRUE;
  // After Stop a hello is treated as it is before the start: success, but marked as not sent.
  EXPECT_EQ(mediated->SendHello(1, tag, 1, &sent), NS_OK);
  EXPECT_FALSE(sent);
  // Stopping an establisher that was running still produces its report, delivered through the
  // queue.
  EXPECT_TRUE(WaitResults(1));
  mContext->mThisHostSetup = nullptr;
}

// Bob's name has three addresses (tests/p2p/mfp/base/mfp_three_addresses.hosts
// through nss_wrapper): two lead nowhere, bob answers on 127.0.0.1. One
// establisher starts on each; bob's flow is reported once, the other two are
// stopped at that moment, well before their time limit, and their later
// failures report nothing.
class MFPMechanismNames : public MFPMechanism {
 protected:
  PRInt32 EstablishingTTL() const override { return 6000; }
  static std::vector<std::string> Logged(size_t aMark) {
    return ovtest::LoggedTexts(ovtest::ModuleEnvironment::Runtime().LogSince(aMark), "mfp");
  }
  static size_t Count(const std::vector<std::string>& aTexts, const std::string& aStart, const std::string& aEnd = "") {
    size_t count = 0;
    for (const std::string& text : aTexts) {
      if (text.compare(0, aStart.size(), aStart) == 0 && text.size() >= aEnd.size() &&
          text.compare(text.size() - aEnd.size(), aEnd.size(), aEnd) == 0)
        ++count;
    }
    return count;
  }
};

TEST_F(MFPMechanismNames, ANameWithThreeAddressesReportsTheFirstFlowUp) {
  // The addresses that lead nowhere must not leave the test's network.
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
#ifndef OV_NSS_WRAPPER_HOSTS
  GTEST_SKIP() << "nss_wrapper is not linked: not installed, or a thread-sanitizer build";
#else
  ASSERT_STREQ(getenv("NSS_WRAPPER_HOSTS"), OV_NSS_WRAPPER_HOSTS);
#endif
  Prefer(1);
  size_t mark = ovtest::ModuleEnvironment::Runtime().LogText().size();
  nsCOMPtr<ovIHostInfoStructure> remote = new HostInfo(Identity("bob").c_str(), "bob-three.test:35001");
  nsCOMPtr<ovIConnectionMechanism> registered = do_CreateInstance(OV_CONNECTIONMECHANISM_CONTRACTID_PREFIX "mfp");
  ASSERT_TRUE(registered);
  nsCOMPtr<ovIConnectionMechanism> mechanism;
  ASSERT_EQ(registered->Clone(getter_AddRefs(mechanism)), NS_OK);
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(mechanism->Connect(mContext, nullptr, remote, nullptr, 0, mResults), NS_OK);
  ASSERT_TRUE(WaitResults(1));
  auto reported = std::chrono::steady_clock::now();
  ASSERT_EQ(mResults->mStatuses[0], NS_OK);
  nsCOMPtr<ovISocketWrapper> flow = mResults->mWrappers[0];
  ASSERT_TRUE(flow);
  nsCString fashion;
  EXPECT_EQ(flow->GetConnectionFashion(fashion), NS_OK);
  EXPECT_STREQ(fashion.get(), "mfp");
  PRNetAddr peer;
  ASSERT_EQ(flow->GetPeerAddr(&peer), NS_OK);
  EXPECT_EQ(peer.inet.ip, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(ntohs(peer.inet.port), 35001);
  nsCOMPtr<ovIPeerIdentification> identification;
  ASSERT_EQ(flow->GetPeerIdentification(getter_AddRefs(identification)), NS_OK);
  nsCString id;
  identification->GetPeerId(id);
  EXPECT_EQ(std::string(id.get()), Identity("bob"));
  // Reported as soon as bob's flow was up, not after the others gave up.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(reported - started).count(), EstablishingTTL());

  std::vector<std::string> logged = Logged(mark);
  EXPECT_EQ(Count(logged, "Starting establisher "), 3u);
  for (const char* address : {" to 192.0.2.41", " to 127.0.0.1", " to 192.0.2.42"})
    EXPECT_EQ(Count(logged, "Starting establisher ", address), 1u) << address;
  EXPECT_EQ(Count(logged, "Stopping establisher "), 2u);
  // The two stopped establishers still end (closing their flows) at their
  // next notice, the time limit; nothing more reaches the listener.
  ASSERT_TRUE(WaitFor([&] {
    mQueue->ProcessPendingEvents();
    return Count(Logged(mark), "Establisher of ") == 3;
  }));
  Drain();
  EXPECT_EQ(mResults->mStatuses.size(), 1u);
  flow->Close();
}

}  // namespace
