// The UPnP service over the real engine with a scripted router, a "mux"
// mechanism double that connects over loopback, and a scripted random
// generator: the external ports drawn, what is planned, the one completion
// per openPorts on the caller's thread, the published ports after partial
// and failed commits, and the deletion when going offline.
#include <gtest/gtest.h>
#include <prio.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackSocket.h"
#include "RuntimeTestSupport.h"
#include "StunTestSupport.h"
#include "UPnPTestSupport.h"
#include "network/context/src/ovNetworkContext.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "ovDeploymentSettings.h"
#include "ovIConnectionMechanism.h"
#include "ovIHostInfoStructure.h"
#include "ovIRandomGenerator.h"
#include "ovModuleTestSupport.h"
#include "upnp/enginelinux/ovUPnPLinuxEngine.h"
#include "upnp/src/ovUPnPService.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using ovtest::CompletionRecorder;

using ovtest::MuxDouble;
using ovtest::ScriptedRandom;

// The doubles are static and serve the whole suite, while every SetUp makes a new service, network
// context and router script. State set on a shared double therefore outlives a test unless SetUp
// or the test itself puts it back.
class UPnPServiceTest : public ::testing::Test {
 protected:
  // NS_ADDREF gives the suite a reference of its own to each double, which TearDownTestSuite drops
  // again. The raw static pointers stay usable between tests because of it.
  static void SetUpTestSuite() {
    sHosts = new ovtest::ThisHostDouble;
    NS_ADDREF(sHosts);
    ovtest::RegisterServiceDouble(OV_HOSTINFOSERVICE_CONTRACTID, sHosts);
    sRandom = new ScriptedRandom;
    NS_ADDREF(sRandom);
    ovtest::RegisterServiceDouble(OV_RANDOMGENERATOR_CONTRACTID, static_cast<ovIRandomGenerator*>(sRandom));
    sMux = new MuxDouble;
    NS_ADDREF(sMux);
    ovtest::RegisterServiceDouble(OV_CONNECTIONMECHANISM_CONTRACTID_PREFIX "mux",
                                  static_cast<ovIConnectionMechanism*>(sMux));
    sEngine = new ovUPnPLinuxEngine;
    NS_ADDREF(sEngine);
    ovtest::RegisterServiceDouble(OV_UPNPENGINE_CONTRACTID, static_cast<ovIUPnPGenericEngine*>(sEngine));
  }
  static void TearDownTestSuite() {
    NS_RELEASE(sHosts);
    NS_RELEASE(sRandom);
    NS_RELEASE(sMux);
    NS_RELEASE(sEngine);
  }

  void SetUp() override {
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(mQueue));
    // Completions arrive through this thread's event queue, so one is created if the thread has
    // none yet. Later tests find the existing queue and reuse it.
    if (!mQueue) {
      queues->CreateThreadEventQueue();
      queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(mQueue));
    }
    mScript = std::make_shared<ovtest::RouterScript>();
    // The engine is shared, so its router factory is replaced for each test. Calls recorded by an
    // earlier test stay in the earlier script.
    sEngine->SetRouterFactory(ovtest::ScriptedRouter(mScript));
    // The first draw is for TCP and the second for UDP: 0 gives 49152 and 0x3FFF gives 65535, the
    // two ends of the range.
    sRandom->Set({0, 0x3FFF});
    // Undoes a refusal or failure scripted by an earlier test on the shared double. The connector
    // is not touched here, so a test that replaces it has to restore it.
    sMux->Script(NS_OK, NS_OK);
    mContext = new ovNetworkContext();
    mContext->SetPort(36000);
    mContext->SetUdpPort(35000);
    mService = new ovUPnPService();
    // This reference keeps the service alive; mService is a raw pointer to the same object for the
    // calls on the concrete class. Assigning it in a repeated SetUp drops the previous service.
    mServiceRef = static_cast<ovIUPnPService*>(mService);
    ASSERT_EQ(mService->Observe(nullptr, "ovelandi-network-pre-init", nullptr), NS_OK);
  }
  void TearDown() override {
    // Leave no mapping behind for the next test.
    mService->Observe(nullptr, "ovelandi-network-pre-close", nullptr);
    // Mappings are deleted after Observe has returned, so the pause gives the deletion time to
    // reach this test's router before the next SetUp installs another one.
    PR_Sleep(PR_MillisecondsToInterval(100));
    sMux->Join();
  }

  // openPorts and its completions on this thread after a settling moment.
  std::vector<CompletionRecorder::Completion> Open(nsCOMPtr<CompletionRecorder>* aRecorder = nullptr) {
    nsCOMPtr<CompletionRecorder> done = new CompletionRecorder();
    EXPECT_EQ(mService->OpenPorts(mContext, done), NS_OK);
    // The completion is delivered by an event on this thread, so the queue must be pumped here;
    // merely blocking would never let it arrive.
    EXPECT_TRUE(ovtest::PumpQueueUntil(mQueue, [&] { return !done->Completions().empty(); }, std::chrono::seconds(20)));
    // The condition is never true, so this pumps for the full 100 ms. A wrongly repeated
    // completion would be recorded in that time and fail the callers' check for exactly one.
    ovtest::PumpQueueUntil(mQueue, [] { return false; }, std::chrono::milliseconds(100));
    if (aRecorder) *aRecorder = done;
    return done->Completions();
  }
  // Returns the published ports as {TCP, UDP}. A port that is not published reads as -1.
  std::pair<PRInt32, PRInt32> Ports() {
    PRInt32 tcp = 0, udp = 0;
    EXPECT_EQ(mService->GetTCPExternalPort(&tcp), NS_OK);
    EXPECT_EQ(mService->GetUDPExternalPort(&udp), NS_OK);
    return {tcp, udp};
  }
  // The log grows over the whole run, so a test takes its current size as a mark and searches just
  // the text written after it. Without the mark, a message from an earlier test could satisfy the
  // check.
  size_t LogMark() { return ovtest::ModuleEnvironment::Runtime().LogText().size(); }
  std::string LogAfter(size_t aMark) { return ovtest::ModuleEnvironment::Runtime().LogSince(aMark); }

  static inline ovtest::ThisHostDouble* sHosts = nullptr;
  static inline ScriptedRandom* sRandom = nullptr;
  static inline MuxDouble* sMux = nullptr;
  static inline ovUPnPLinuxEngine* sEngine = nullptr;
  nsCOMPtr<nsIEventQueue> mQueue;
  std::shared_ptr<ovtest::RouterScript> mScript;
  nsCOMPtr<ovNetworkContext> mContext;
  ovUPnPService* mService = nullptr;
  nsCOMPtr<ovIUPnPService> mServiceRef;
};

// The cases fit 49152 plus the low 14 bits of the draw. 0x4000 has none of those bits set and
// wraps to 49152, 0xFFFFFFFF keeps 16383 and gives 65535, and 0x1234 is 4660 and gives 53812.
TEST_F(UPnPServiceTest, ExternalPortsFromTheDraws) {
  struct Case {
    PRUint32 draw;
    PRInt32 port;
  } cases[] = {{0, 49152}, {0x3FFF, 65535}, {0xFFFFFFFF, 65535}, {0x4000, 49152}, {0x1234, 49152 + 0x1234}};
  for (const Case& c : cases) EXPECT_EQ(ovUPnPService::ExternalPortFor(c.draw), c.port) << c.draw;
}

TEST_F(UPnPServiceTest, OpensBothPortsOnce) {
  size_t mark = LogMark();
  auto done = Open();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].operation, OV_UPNP_OPEN_OPERATION);
  EXPECT_EQ(done[0].status, NS_OK);
  EXPECT_FALSE(done[0].hadContext);
  EXPECT_EQ(done[0].thread, PR_GetCurrentThread());
  // TCP is drawn first.
  EXPECT_EQ(Ports(), std::make_pair(49152, 65535));
  EXPECT_EQ(sMux->Peers(), std::vector<std::string>{OV_BUILTIN_HUB_IDENTITY});
  // The router is asked for UDP first, although TCP is drawn first. The order of the draws and the
  // order of the calls are separate, and both are fixed by these checks.
  auto calls = mScript->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].mapping.mProtocol, "UDP");
  EXPECT_EQ(calls[0].mapping.mExternalPort, "65535");
  EXPECT_EQ(calls[0].mapping.mInternalPort, "35000");
  EXPECT_EQ(calls[1].mapping.mExternalPort, "49152");
  EXPECT_EQ(calls[1].mapping.mInternalPort, "36000");
  // The address towards the hub is the one forwarded to.
  EXPECT_EQ(calls[0].mapping.mInternalClient, "127.0.0.1");
  std::string log = LogAfter(mark);
  EXPECT_NE(log.find("Prearranging external ports: TCP=49152, UDP=65535"), std::string::npos);
  EXPECT_NE(log.find("Local ports: TCP=36000, UDP=35000"), std::string::npos);
  EXPECT_NE(log.find("Contacting the superhub because of local address determination finished with 0x00000000"),
            std::string::npos);

  // Forwarded: the next call completes at once and changes nothing.
  sRandom->Set({5, 6});
  mark = LogMark();
  done = Open();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].status, NS_OK);
  EXPECT_EQ(Ports(), std::make_pair(49152, 65535));
  EXPECT_EQ(mScript->Calls().size(), 2u);
  EXPECT_NE(LogAfter(mark).find("Ports already forwarded"), std::string::npos);
}

// One accepted mapping is enough for NS_OK, and a refused or untried port is published as -1.
// Local ports of 0 and -1 both count as absent. The UDP-only row still gets 65535, the second
// draw, so a TCP number is drawn even when TCP is not mapped.
TEST_F(UPnPServiceTest, OutcomesOfTheCommit) {
  struct Case {
    const char* name;
    PRInt32 tcpLocal, udpLocal;
    int tcpAnswer, udpAnswer;
    nsresult status;
    std::pair<PRInt32, PRInt32> ports;
    size_t routerCalls;
  } cases[] = {
      {"UDP refused: TCP kept, UDP unpublished", 36000, 35000, 0, 718, NS_OK, {49152, -1}, 2},
      {"both refused", 36000, 35000, 718, 718, NS_ERROR_FAILURE, {-1, -1}, 2},
      {"no TCP listener: UDP only", -1, 35000, 0, 0, NS_OK, {-1, 65535}, 1},
      {"no UDP port: TCP only", 36000, 0, 0, 0, NS_OK, {49152, -1}, 1},
      {"no local port", -1, -1, 0, 0, CLASS_E_CLASSNOTAVAILABLE, {-1, -1}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs an unforwarded service, a fresh script and the default draws, so the fixture
    // is cycled by hand. TearDown comes first because it has to reach the old service while
    // mService still points to it.
    TearDown();
    SetUp();
    mContext->SetPort(c.tcpLocal);
    mContext->SetUdpPort(c.udpLocal);
    mScript->addResult = {{"TCP", c.tcpAnswer}, {"UDP", c.udpAnswer}};
    size_t mark = LogMark();
    auto done = Open();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].status, c.status);
    EXPECT_EQ(Ports(), c.ports);
    EXPECT_EQ(mScript->Calls().size(), c.routerCalls);
    char text[64];
    // The status is padded to eight hex digits, so NS_OK is looked for as 0x00000000.
    snprintf(text, sizeof(text), "Port forwarding operation finished with 0x%08x", unsigned(c.status));
    EXPECT_NE(LogAfter(mark).find(text), std::string::npos);
    if (c.status == CLASS_E_CLASSNOTAVAILABLE) {
      EXPECT_NE(LogAfter(mark).find("Local ports not available"), std::string::npos);
    }
    if (NS_FAILED(c.status)) {
      // Nothing stays forwarded: the next call tries again with new ports.
      mScript->addResult.clear();
      mContext->SetPort(36000);
      mContext->SetUdpPort(35000);
      // Draws 1 and 2 give 49153 and 49154, which differ from the first attempt's numbers, so the
      // check below cannot pass on leftovers.
      sRandom->Set({1, 2});
      auto again = Open();
      ASSERT_EQ(again.size(), 1u);
      EXPECT_EQ(again[0].status, NS_OK);
      EXPECT_EQ(Ports(), std::make_pair(49153, 49154));
    }
  }
}

// All rows share one service without a reset. Each row thus also shows that the failure before it
// left nothing under way, as a stuck attempt would answer NS_ERROR_IN_PROGRESS instead. OpenPorts
// itself returns NS_OK in every row, and the error comes through the completion, even when the mux
// refuses immediately.
TEST_F(UPnPServiceTest, FailuresBeforeTheCommitCompleteOnce) {
  struct Case {
    const char* name;
    nsresult refuse, status;
    std::deque<PRUint32> draws;
    nsresult expected;
  } cases[] = {
      {"mux refuses at once", NS_ERROR_NOT_AVAILABLE, NS_OK, {0, 0}, NS_ERROR_NOT_AVAILABLE},
      {"mux fails later", NS_OK, NS_ERROR_CONNECTION_REFUSED, {0, 0}, NS_ERROR_CONNECTION_REFUSED},
      {"no random numbers", NS_OK, NS_OK, {}, NS_ERROR_FAILURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sMux->Script(c.refuse, c.status);
    // An empty list makes the generator fail on its first draw.
    sRandom->Set(c.draws);
    auto done = Open();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].status, c.expected);
    EXPECT_EQ(Ports(), std::make_pair(-1, -1));
    EXPECT_TRUE(mScript->Calls().empty());
  }
  // Missing arguments: refused, no completion.
  nsCOMPtr<CompletionRecorder> done = new CompletionRecorder();
  EXPECT_EQ(mService->OpenPorts(nullptr, done), NS_ERROR_INVALID_POINTER);
  EXPECT_EQ(mService->OpenPorts(mContext, nullptr), NS_ERROR_INVALID_POINTER);
  ovtest::PumpQueueUntil(mQueue, [] { return false; }, std::chrono::milliseconds(100));
  EXPECT_TRUE(done->Completions().empty());
}

TEST_F(UPnPServiceTest, SecondCallWhileCommitting) {
  // The router holds the first commit; a second caller is told at once
  // that the ports are forwarded.
  mScript->hold = true;
  nsCOMPtr<CompletionRecorder> first = new CompletionRecorder(), second = new CompletionRecorder();
  ASSERT_EQ(mService->OpenPorts(mContext, first), NS_OK);
  {
    // A waiting count of 1 proves that the commit has entered the router and is blocked there. The
    // block ends the lock's scope before Release, which takes the same non-recursive mutex and
    // would otherwise deadlock.
    std::unique_lock<std::mutex> guard(mScript->lock);
    ASSERT_TRUE(mScript->changed.wait_for(guard, std::chrono::seconds(10), [&] { return mScript->waiting == 1; }));
  }
  // Forwarded is set once the commit started.
  ASSERT_EQ(mService->OpenPorts(mContext, second), NS_OK);
  mScript->Release();
  ASSERT_TRUE(ovtest::PumpQueueUntil(
      mQueue, [&] { return !first->Completions().empty() && !second->Completions().empty(); },
      std::chrono::seconds(20)));
  ovtest::PumpQueueUntil(mQueue, [] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(first->Completions().size(), 1u);
  EXPECT_EQ(second->Completions().size(), 1u);
  EXPECT_EQ(first->Completions()[0].status, NS_OK);
  EXPECT_EQ(second->Completions()[0].status, NS_OK);
  // Both calls belong to the first caller, one for each protocol; the second caller added none.
  EXPECT_EQ(mScript->Calls().size(), 2u);
}

TEST_F(UPnPServiceTest, SecondCallWhileTheHubIsContacted) {
  // The mux connection hangs until released; a second caller hears at once
  // that a forwarding is under way, and the first still completes.
  auto released = std::make_shared<std::atomic<bool>>(false);
  auto connecting = std::make_shared<std::atomic<bool>>(false);
  sMux->SetConnector([released, connecting] {
    connecting->store(true);
    while (!released->load()) PR_Sleep(PR_MillisecondsToInterval(1));
    nsCOMPtr<ovtest::LoopbackSocket> mine, theirs;
    ovtest::NewTcpPair(mine, theirs);
    if (theirs) theirs->Close();
    return nsCOMPtr<ovISocketWrapper>(mine.get());
  });
  nsCOMPtr<CompletionRecorder> first = new CompletionRecorder(), second = new CompletionRecorder();
  ASSERT_EQ(mService->OpenPorts(mContext, first), NS_OK);
  // Waits until the mux thread is inside the connector, so that the second OpenPorts surely falls
  // into the contacting phase.
  ASSERT_TRUE(ovtest::WaitFor([&] { return connecting->load(); }));
  ASSERT_EQ(mService->OpenPorts(mContext, second), NS_OK);
  ASSERT_TRUE(ovtest::PumpQueueUntil(mQueue, [&] { return !second->Completions().empty(); }, std::chrono::seconds(10)));
  // In this phase the second caller gets an error, whereas during the commit it gets NS_OK.
  EXPECT_EQ(second->Completions()[0].status, NS_ERROR_IN_PROGRESS);
  EXPECT_TRUE(first->Completions().empty());
  released->store(true);
  ASSERT_TRUE(ovtest::PumpQueueUntil(mQueue, [&] { return !first->Completions().empty(); }, std::chrono::seconds(20)));
  ovtest::PumpQueueUntil(mQueue, [] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(first->Completions().size(), 1u);
  EXPECT_EQ(second->Completions().size(), 1u);
  EXPECT_EQ(first->Completions()[0].status, NS_OK);
  EXPECT_EQ(Ports(), std::make_pair(49152, 65535));
  sMux->Join();
  // The mux double is shared by the suite, so a connector that behaves like the default one is put
  // back for the tests that follow.
  sMux->SetConnector([] {
    nsCOMPtr<ovtest::LoopbackSocket> mine, theirs;
    ovtest::NewTcpPair(mine, theirs);
    if (theirs) theirs->Close();
    return nsCOMPtr<ovISocketWrapper>(mine.get());
  });
}

// Both topics run against the same service, so the second round also shows that ports can be
// opened again after the first. Draws 7 and 8 give 49159 and 49160, and 9 and 10 give 49161 and
// 49162.
TEST_F(UPnPServiceTest, GoingOfflineDeletesTheMappings) {
  for (const char* topic : {"ovelandi-post-work-offline", "ovelandi-network-pre-close"}) {
    SCOPED_TRACE(topic);
    sRandom->Set({7, 8});
    auto done = Open();
    ASSERT_EQ(done.size(), 1u);
    ASSERT_EQ(Ports(), std::make_pair(49159, 49160));
    // The script keeps the calls of the whole test, so the deletions are located from this count.
    // In the first round it is 2, and the deletions are calls 2 and 3.
    size_t before = mScript->Calls().size();
    size_t mark = LogMark();
    ASSERT_EQ(mService->Observe(nullptr, topic, nullptr), NS_OK);
    // Unpublishing and deleting finish after Observe returns, so both are polled for.
    ASSERT_TRUE(ovtest::WaitFor([&] { return Ports() == std::make_pair(-1, -1); }));
    ASSERT_TRUE(ovtest::WaitFor([&] { return mScript->Calls().size() == before + 2; }));
    auto calls = mScript->Calls();
    EXPECT_EQ(calls[before].what, "delete");
    // Deletion goes TCP first, the reverse of the order in which the mappings were added.
    EXPECT_EQ(calls[before].mapping.mProtocol, "TCP");
    EXPECT_EQ(calls[before + 1].mapping.mProtocol, "UDP");
    EXPECT_NE(LogAfter(mark).find("Canceling UPnP port forwarding configuration"), std::string::npos);
    // Not forwarded any more: new ports are drawn.
    sRandom->Set({9, 10});
    done = Open();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(Ports(), std::make_pair(49161, 49162));
    mService->Observe(nullptr, topic, nullptr);
    ASSERT_TRUE(ovtest::WaitFor([&] { return Ports() == std::make_pair(-1, -1); }));
  }
}

}  // namespace
