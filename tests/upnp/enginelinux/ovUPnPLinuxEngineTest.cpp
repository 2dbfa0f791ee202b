// The Linux port forwarding engine with a scripted router: the order of
// additions and removals, what counts as committed, exactly one completion
// per operation (also when a follow-up worker cannot start or no router
// answers), the workers' names and stacks, busy refusals, and commits and
// removals racing readers of the committed ports.
#include <gtest/gtest.h>
#include <prnetdb.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "UPnPTestSupport.h"
#include "ovModuleTestSupport.h"
#include "upnp/enginelinux/ovUPnPLinuxEngine.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using ovtest::CompletionRecorder;
using ovtest::RouterScript;

PRNetAddr Lan() {
  PRNetAddr address{};
  PR_StringToNetAddr("192.168.77.2", &address);
  return address;
}

class UPnPEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mScript = std::make_shared<RouterScript>();
    mEngine = new ovUPnPLinuxEngine();
    mEngine->SetRouterFactory(ovtest::ScriptedRouter(mScript));
    mDone = new CompletionRecorder();
  }
  void PlanBoth(PRInt32 aTcpExternal = 50001, PRInt32 aUdpExternal = 50002) {
    PRNetAddr lan = Lan();
    ASSERT_EQ(mEngine->PlanPortMapping(36000, aTcpExternal, &lan, "TCP"), NS_OK);
    ASSERT_EQ(mEngine->PlanPortMapping(35000, aUdpExternal, &lan, "UDP"), NS_OK);
  }
  PRInt32 Committed(const char* aProtocol) {
    PRInt32 port = 0;
    EXPECT_EQ(mEngine->GetCommittedPort(aProtocol, &port), NS_OK);
    return port;
  }
  // The completions, after a moment in which no second one may arrive.
  std::vector<CompletionRecorder::Completion> Settled(size_t aCount) {
    EXPECT_TRUE(mDone->WaitFor(aCount));
    PR_Sleep(PR_MillisecondsToInterval(50));
    return mDone->Completions();
  }

  std::shared_ptr<RouterScript> mScript;
  nsCOMPtr<ovUPnPLinuxEngine> mEngine;
  nsCOMPtr<CompletionRecorder> mDone;
};

TEST_F(UPnPEngineTest, CommitOutcomes) {
  struct Case {
    const char* name;
    int tcpAnswer, udpAnswer;
    bool silent;
    nsresult status;
    PRInt32 tcp, udp;
  } cases[] = {
      {"both made", 0, 0, false, NS_OK, 50001, 50002},
      {"UDP refused, TCP made", 0, 718, false, NS_OK, 50001, -1},
      {"TCP refused, UDP made", 501, 0, false, NS_OK, -1, 50002},
      {"both refused", 718, 718, false, NS_ERROR_FAILURE, -1, -1},
      {"no router answers", 0, 0, true, NS_ERROR_FAILURE, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    mScript->addResult = {{"TCP", c.tcpAnswer}, {"UDP", c.udpAnswer}};
    mScript->silent = c.silent;
    PlanBoth();
    size_t mark = ovtest::ModuleEnvironment::Runtime().LogText().size();
    ASSERT_EQ(mEngine->CommitIGDPortMappings(mDone), NS_OK);
    auto done = Settled(1);
    ASSERT_EQ(done.size(), 1u);
    // Each worker reports its three steps and then its status.
    std::string log = ovtest::ModuleEnvironment::Runtime().LogSince(mark);
    auto count = [&](const std::string& aNeedle) {
      size_t n = 0;
      for (size_t at = log.find(aNeedle); at != std::string::npos; at = log.find(aNeedle, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count("UPnP worker progress (33, 0x00000000)"), 2u);
    EXPECT_EQ(count("UPnP worker progress (33, 0x00000002)"), 2u);
    int made = (c.tcp != -1) + (c.udp != -1);
    EXPECT_EQ(count("UPnP worker progress (34, 0x00000000)"), size_t(made));
    EXPECT_EQ(count("UPnP worker progress (34, 0x80004005)"), size_t(2 - made));
    EXPECT_EQ(done[0].operation, OV_UPNP_COMMIT_OPERATION);
    EXPECT_EQ(done[0].status, c.status);
    EXPECT_FALSE(done[0].hadContext);
    nsCOMPtr<nsISupports> engine = do_QueryInterface(static_cast<ovIUPnPGenericEngine*>(mEngine));
    EXPECT_EQ(done[0].result, engine);
    EXPECT_EQ(Committed("TCP"), c.tcp);
    EXPECT_EQ(Committed("UDP"), c.udp);
    // The most recently planned goes first, each on its own "AddMap" worker
    // with at least 64 KiB of stack.
    auto calls = mScript->Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].mapping.mProtocol, "UDP");
    EXPECT_EQ(calls[1].mapping.mProtocol, "TCP");
    for (const auto& call : calls) {
      EXPECT_EQ(call.what, "add");
      EXPECT_EQ(call.thread, "AddMap");
      EXPECT_GE(call.stackSize, 65536u);
      EXPECT_EQ(call.mapping.mInternalClient, "192.168.77.2");
      EXPECT_EQ(call.mapping.mDescription, "Ovelandi automatic port");
      EXPECT_EQ(call.mapping.mEnabled, "Yes");
      EXPECT_EQ(call.mapping.mExternalAddress, "");
    }
    EXPECT_EQ(calls[0].mapping.mExternalPort, "50002");
    EXPECT_EQ(calls[0].mapping.mInternalPort, "35000");
    EXPECT_EQ(calls[1].mapping.mExternalPort, "50001");
    EXPECT_EQ(calls[1].mapping.mInternalPort, "36000");
  }
}

TEST_F(UPnPEngineTest, RefusalsWithoutCompletion) {
  // Nothing planned, nothing committed.
  EXPECT_EQ(mEngine->CommitIGDPortMappings(mDone), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(mEngine->DeleteAllIGDPortMappings(mDone), NS_ERROR_NOT_INITIALIZED);
  // The first worker does not start: the plan stays for a later commit.
  PlanBoth();
  mEngine->FailWorkerStarts(1);
  EXPECT_EQ(mEngine->CommitIGDPortMappings(mDone), NS_ERROR_FAILURE);
  PR_Sleep(PR_MillisecondsToInterval(100));
  EXPECT_TRUE(mDone->Completions().empty());
  EXPECT_TRUE(mScript->Calls().empty());
  ASSERT_EQ(mEngine->CommitIGDPortMappings(mDone), NS_OK);
  EXPECT_EQ(Settled(1).size(), 1u);
  EXPECT_EQ(mScript->Calls().size(), 2u);
}

TEST_F(UPnPEngineTest, FollowUpWorkerThatCannotStartStillCompletesOnce) {
  PlanBoth();
  mScript->hold = true;
  ASSERT_EQ(mEngine->CommitIGDPortMappings(mDone), NS_OK);
  {
    std::unique_lock<std::mutex> guard(mScript->lock);
    ASSERT_TRUE(mScript->changed.wait_for(guard, std::chrono::seconds(10), [&] { return mScript->waiting == 1; }));
  }
  // One operation of a kind at a time.
  nsCOMPtr<CompletionRecorder> other = new CompletionRecorder();
  EXPECT_EQ(mEngine->CommitIGDPortMappings(other), NS_ERROR_IN_PROGRESS);
  mEngine->FailWorkerStarts(1);
  mScript->Release();
  auto done = Settled(1);
  ASSERT_EQ(done.size(), 1u);
  // UDP was made; TCP was never tried and is not committed.
  EXPECT_EQ(done[0].status, NS_OK);
  EXPECT_EQ(Committed("UDP"), 50002);
  EXPECT_EQ(Committed("TCP"), -1);
  EXPECT_EQ(mScript->Calls().size(), 1u);
  EXPECT_TRUE(other->Completions().empty());
}

TEST_F(UPnPEngineTest, DeletionWalksBackAndIgnoresRefusals) {
  PlanBoth();
  ASSERT_EQ(mEngine->CommitIGDPortMappings(mDone), NS_OK);
  ASSERT_EQ(Settled(1).size(), 1u);
  mScript->deleteResult = {{"TCP", 714}};
  nsCOMPtr<CompletionRecorder> deleted = new CompletionRecorder();
  ASSERT_EQ(mEngine->DeleteAllIGDPortMappings(deleted), NS_OK);
  ASSERT_TRUE(deleted->WaitFor(1));
  PR_Sleep(PR_MillisecondsToInterval(50));
  auto done = deleted->Completions();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].operation, OV_UPNP_DELETE_OPERATION);
  EXPECT_EQ(done[0].status, NS_OK);
  auto calls = mScript->Calls();
  ASSERT_EQ(calls.size(), 4u);
  // Added UDP then TCP; removed TCP then UDP.
  EXPECT_EQ(calls[2].what, "delete");
  EXPECT_EQ(calls[2].mapping.mProtocol, "TCP");
  EXPECT_EQ(calls[3].mapping.mProtocol, "UDP");
  EXPECT_EQ(calls[2].thread, "DelMap");
  EXPECT_GE(calls[2].stackSize, 65536u);
  EXPECT_EQ(Committed("TCP"), -1);
  EXPECT_EQ(Committed("UDP"), -1);
  EXPECT_EQ(mEngine->DeleteAllIGDPortMappings(deleted), NS_ERROR_NOT_INITIALIZED);
}

TEST_F(UPnPEngineTest, DeletionWhoseNextWorkerCannotStartKeepsTheRest) {
  PlanBoth();
  ASSERT_EQ(mEngine->CommitIGDPortMappings(mDone), NS_OK);
  ASSERT_EQ(Settled(1).size(), 1u);
  mScript->hold = true;
  nsCOMPtr<CompletionRecorder> deleted = new CompletionRecorder();
  ASSERT_EQ(mEngine->DeleteAllIGDPortMappings(deleted), NS_OK);
  {
    std::unique_lock<std::mutex> guard(mScript->lock);
    ASSERT_TRUE(mScript->changed.wait_for(guard, std::chrono::seconds(10), [&] { return mScript->waiting == 1; }));
  }
  EXPECT_EQ(mEngine->DeleteAllIGDPortMappings(deleted), NS_ERROR_IN_PROGRESS);
  mEngine->FailWorkerStarts(1);
  mScript->Release();
  ASSERT_TRUE(deleted->WaitFor(1));
  PR_Sleep(PR_MillisecondsToInterval(50));
  ASSERT_EQ(deleted->Completions().size(), 1u);
  EXPECT_EQ(deleted->Completions()[0].status, NS_ERROR_FAILURE);
  // TCP went first; UDP is still in place and deleted by the next call.
  EXPECT_EQ(Committed("TCP"), -1);
  EXPECT_EQ(Committed("UDP"), 50002);
  nsCOMPtr<CompletionRecorder> again = new CompletionRecorder();
  ASSERT_EQ(mEngine->DeleteAllIGDPortMappings(again), NS_OK);
  ASSERT_TRUE(again->WaitFor(1));
  EXPECT_EQ(Committed("UDP"), -1);
}

// Commits and removals back to back while other threads read the committed
// ports and plan more: every operation completes once, nothing is lost.
TEST_F(UPnPEngineTest, CyclesRacingReaders) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        PRInt32 port = 0;
        mEngine->GetCommittedPort("TCP", &port);
        mEngine->GetCommittedPort("UDP", &port);
      }
    });
  }
  const int kCycles = 60;
  for (int i = 0; i < kCycles; ++i) {
    PlanBoth(50001 + i, 60001 + i);
    nsCOMPtr<CompletionRecorder> committed = new CompletionRecorder();
    ASSERT_EQ(mEngine->CommitIGDPortMappings(committed), NS_OK);
    ASSERT_TRUE(committed->WaitFor(1));
    EXPECT_EQ(Committed("TCP"), 50001 + i);
    nsCOMPtr<CompletionRecorder> deleted = new CompletionRecorder();
    ASSERT_EQ(mEngine->DeleteAllIGDPortMappings(deleted), NS_OK);
    ASSERT_TRUE(deleted->WaitFor(1));
    EXPECT_EQ(committed->Completions().size(), 1u);
    EXPECT_EQ(deleted->Completions().size(), 1u);
  }
  stop.store(true);
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(mScript->Calls().size(), size_t(4 * kCycles));
  EXPECT_EQ(Committed("TCP"), -1);
}

}  // namespace
