// The share unit's packet window, step by step: a stand-in runner records
// pause, resume, cancel and progress, and the test runs the unit's steps
// itself, so that the window is seen exactly where it closes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PeerStoreFixture.h"
#include "ResourceTestSupport.h"
#include "ShareStoreSupport.h"
#include "ShareUnitDoubles.h"
#include "nsComponentManagerUtils.h"
#include "nsIComponentRegistrar.h"
#include "nsIFactory.h"
#include "ovIBackgroundProcessRunner.h"
#include "ovIResourceShareService.h"
#include "ovModuleTestSupport.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using peertest::PeerStore;
using namespace sharetest;

struct StoreRelease : ::testing::Environment {
  void TearDown() override { PeerStore::Release(); }
};
::testing::Environment* const sStoreRelease = ::testing::AddGlobalTestEnvironment(new StoreRelease);

// Runs nothing by itself: Start does no work, and Pause, Resume and Cancel just set fields. The
// test plays the runner's part by calling the process's steps on its own thread, so no locking is
// needed.
class RunnerDouble final : public ovIBackgroundProcessRunner {
 public:
  NS_DECL_ISUPPORTS
  bool mPaused = false;
  bool mCancelled = false;
  nsresult mCancelResult = NS_OK;
  int mProgress = 0;
  nsCOMPtr<ovIBackgroundProcess> mProcess;
  // Records the result without calling ProcessFinish, so the test has to make that call itself
  // once it has seen the cancel.
  NS_IMETHOD Cancel(nsresult aResult) override {
    mCancelled = true;
    mCancelResult = aResult;
    return NS_OK;
  }
  NS_IMETHOD Pause() override {
    mPaused = true;
    return NS_OK;
  }
  NS_IMETHOD Resume() override {
    mPaused = false;
    return NS_OK;
  }
  NS_IMETHOD AddProgressSink(ovIBackgroundProcessProgressSink*) override { return NS_OK; }
  NS_IMETHOD RemoveProgressSink(ovIBackgroundProcessProgressSink*) override { return NS_OK; }
  NS_IMETHOD Start(nsIEventQueue*) override { return NS_OK; }
  // The share unit must register as self-notifying: its progress is counted through NotifyProgress
  // when acknowledgements come in, not per loop step.
  NS_IMETHOD SetProcess(ovIBackgroundProcess* aProcess, PRBool aSelfNotifying) override {
    EXPECT_TRUE(aSelfNotifying);
    mProcess = aProcess;
    return NS_OK;
  }
  NS_IMETHOD NotifyProgress(nsISupports*, PRInt64) override {
    ++mProgress;
    return NS_OK;
  }

 private:
  ~RunnerDouble() = default;
};
// The control interface is listed as well because callers of ShareWithPeer receive the runner as
// an ovIBackgroundProcessControl.
NS_IMPL_ISUPPORTS(RunnerDouble, ovIBackgroundProcessRunner, ovIBackgroundProcessControl)

class RunnerFactory final : public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  nsCOMPtr<RunnerDouble> mLast;
  // mLast keeps a reference to the newest runner, which is how the test reaches the one made
  // inside ShareWithPeer. QueryInterface adds the caller's own reference.
  NS_IMETHOD CreateInstance(nsISupports*, const nsIID& aIID, void** aResult) override {
    mLast = new RunnerDouble();
    return mLast->QueryInterface(aIID, aResult);
  }
  NS_IMETHOD LockFactory(PRBool) override { return NS_OK; }

 private:
  ~RunnerFactory() = default;
};
NS_IMPL_ISUPPORTS(RunnerFactory, nsIFactory)

TEST(ResourceShareWindowTest, TheRunnerPausesAtFiveUnacknowledgedAndResumesWithEachAcknowledgement) {
  PeerStore::Open();
  Journal journal;
  nsCOMPtr<FakeChannelService> channels = new FakeChannelService();
  channels->mJournal = &journal;
  nsCOMPtr<FakeSourceService> sources = new FakeSourceService();
  sources->mJournal = &journal;
  ASSERT_EQ(restest::RegisterDouble(OV_PACKETCHANNELSERVICE_CONTRACTID, static_cast<ovIPacketChannelService*>(channels)),
            NS_OK);
  ASSERT_EQ(restest::RegisterDouble(OV_SOURCESERVICE_CONTRACTID, static_cast<ovISourceService*>(sources)), NS_OK);
  nsCOMPtr<RunnerFactory> runners = new RunnerFactory();
  {
    nsCOMPtr<nsIComponentRegistrar> registrar;
    ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(registrar)), NS_OK);
    const nsCID cid = {0x6a1d3e52, 0x0b7f, 0x4c19, {0x9e, 0x44, 0x21, 0x8d, 0x5c, 0x73, 0x0a, 0xb6}};
    // The contract id is what sends the service's request for a runner to this factory, so it has
    // to be registered before ShareWithPeer is called.
    ASSERT_EQ(registrar->RegisterFactory(cid, "runner double", OV_BACKGROUNDPROCESSRUNNER_CONTRACTID, runners), NS_OK);
  }

  nsCOMPtr<ovIResource> bob = StoreContact("ovelandi:21", "bob@users.test", "established");
  // A folder of six files: seven resources with the list.
  nsCOMPtr<ovIResource> folder = PeerStore::Make("FileList");
  ASSERT_EQ(PeerStore::Source()->Persist(folder), NS_OK);
  for (int i = 0; i < 6; ++i) {
    nsCOMPtr<ovIResource> file = PeerStore::Make("File");
    ASSERT_EQ(PeerStore::Source()->Persist(file), NS_OK);
    nsCString id;
    file->GetId(id);
    ASSERT_EQ(PeerStore::Source()->AddValue(folder, nsCString("Item"), id), NS_OK);
  }
  nsresult rv;
  nsCOMPtr<ovIResourceShareService> service = do_CreateInstance(OV_RESOURCESHARESERVICE_CONTRACTID, &rv);
  ASSERT_EQ(rv, NS_OK);
  nsCOMPtr<ovIBackgroundProcessControl> unit;
  ASSERT_EQ(service->ShareWithPeer(bob, folder, getter_AddRefs(unit)), NS_OK);
  // Both pointers here are raw. The factory's mLast keeps the runner alive, and the runner's
  // mProcess keeps the process alive, so process must not be used after mProcess is cleared at the
  // end.
  RunnerDouble* runner = runners->mLast;
  ASSERT_TRUE(runner && runner->mProcess);
  ovIBackgroundProcess* process = runner->mProcess;
  // The double's Start does nothing, so the test calls ProcessInit itself, ahead of the first loop
  // step.
  ASSERT_EQ(process->ProcessInit(), NS_OK);

  // Runs steps as the runner would until it is paused or the loop ends.
  auto run = [&] {
    // The limit of 100 steps is far above the seven sends needed and keeps a loop condition that
    // stays true from hanging the test.
    for (int guard = 0; guard < 100 && !runner->mPaused && !runner->mCancelled; ++guard) {
      PRBool more = PR_FALSE;
      ASSERT_EQ(process->GetLoopCondition(&more), NS_OK);
      // GetLoopCondition may itself pause the runner, so the flag is read again before
      // ProcessLoop. Without this, one step too many could run after the window closed.
      if (!more || runner->mPaused) return;
      nsCOMPtr<nsISupports> item;
      ASSERT_EQ(process->ProcessLoop(getter_AddRefs(item)), NS_OK);
    }
  };
  auto ack = [&](nsresult aStatus) {
    ASSERT_LT(journal.acked, journal.packets.size());
    nsCOMPtr<ovIXmlPacket> packet = journal.packets[journal.acked];
    // Counted before the callback, so the journal is already up to date for whatever the unit does
    // in OnPacketStatus. The listener's index is therefore acked - 1.
    ++journal.acked;
    journal.listeners[journal.acked - 1]->OnPacketStatus(nullptr, packet, aStatus);
  };
  // Row i is the state after i acknowledgements and another run. The runner is also paused when
  // nothing is left to send but answers are due: in row 3, 7 are sent and 3 acknowledged, so 4 are
  // open and it still waits.
  struct Step {
    size_t sent;
    bool paused;
  } const steps[] = {{5, true}, {6, true}, {7, true}, {7, true}, {7, true}, {7, true}, {7, true}};
  run();
  for (size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE("after " + std::to_string(i) + " acknowledgements");
    EXPECT_EQ(journal.packets.size(), steps[i].sent);
    EXPECT_EQ(runner->mPaused, steps[i].paused);
    EXPECT_LE(journal.packets.size() - journal.acked, 5u);
    EXPECT_FALSE(runner->mCancelled);
    ack(NS_OK);
    // The first six acknowledgements resume the runner, even when there is nothing more to send.
    // The seventh cancels it instead, so there is no further run.
    if (i < 6) {
      EXPECT_FALSE(runner->mPaused);
      run();
    }
  }
  // The last acknowledgement ends the unit with success.
  EXPECT_TRUE(runner->mCancelled);
  EXPECT_EQ(runner->mCancelResult, NS_OK);
  // One report for each acknowledged resource: the list and its six files.
  EXPECT_EQ(runner->mProgress, 7);
  nsCOMPtr<nsISupports> item;
  // Stands in for the runner's last step. After it the channel must be closed and the item must be
  // the contact.
  ASSERT_EQ(process->ProcessFinish(NS_OK, getter_AddRefs(item)), NS_OK);
  EXPECT_EQ(item, nsCOMPtr<nsISupports>(do_QueryInterface(bob)));
  EXPECT_TRUE(journal.closed);
  // A second acknowledgement after the last changes nothing.
  const int progress = runner->mProgress;
  // Index 6 is the seventh and last packet, already acknowledged in the loop. The repeated answer
  // must not be counted as progress.
  journal.listeners[6]->OnPacketStatus(nullptr, journal.packets[6], NS_OK);
  EXPECT_EQ(runner->mProgress, progress);
  // Breaks the reference from runner to process; if the process holds its runner too, the two
  // would otherwise keep each other alive.
  runner->mProcess = nullptr;
}

}  // namespace
