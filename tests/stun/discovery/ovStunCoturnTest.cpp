// NAT discovery over loopback against real servers: coturn (RFC 3489
// answers to plain types only, CHANGE-REQUEST honoured from 127.0.0.2) and
// a Python responder that answers the system's own 0x4001 requests.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nss.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "NamespaceLab.h"
#include "RuntimeTestSupport.h"
#include "StunTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsServiceManagerUtils.h"
#include "ovIHostInfoStructure.h"
#include "ovIIPAddress.h"
#include "ovINetworkContext.h"
#include "ovModuleTestSupport.h"
#include "stun/discovery/ovStunClientService.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

class StunCoturnTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // NSS is set up once per process, so this leaves it alone if something else in the test
    // program has already done so.
    if (!NSS_IsInitialized()) {
      ASSERT_EQ(NSS_NoDB_Init(nullptr), SECSuccess);
    }
    sThisHost = new ovtest::ThisHostDouble;
    // The suite's own reference, given back in TearDownTestSuite; it keeps the raw static pointer
    // valid between tests.
    NS_ADDREF(sThisHost);
    ovtest::RegisterServiceDouble(OV_HOSTINFOSERVICE_CONTRACTID, sThisHost);
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    // This thread's queue has to exist before SetUp asks for it.
    queues->CreateThreadEventQueue();
  }
  static void TearDownTestSuite() { NS_RELEASE(sThisHost); }

  void SetUp() override {
    sThisHost->Reset();
    mService = new ovStunClientService;
    // The owning reference. mService is the same object under its concrete type, needed for
    // AddServerName, and is valid only while this reference holds it.
    mServiceRef = static_cast<ovINetStateService*>(mService);
    mContext = do_CreateInstance(OV_NETWORKCONTEXT_CONTRACTID);
    ASSERT_TRUE(mContext);
    mContext->SetThisHostSetup(nullptr);
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(mQueue));
    mCallback = new ovtest::RecordingCallback;
    mPrefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
    ASSERT_TRUE(mPrefs);
  }
  void TearDown() override {
    // The preference outlives the test object, and OwnFormatAgainstResponder runs on the default,
    // so it must not inherit a value set by another test. mPrefs is null if SetUp stopped early.
    if (mPrefs) mPrefs->ClearUserPref(OV_STUN_PLAIN_TYPES_PREF);
  }

  // Discover only starts the run; its end is seen by pumping this thread's queue until the
  // callback has counted a call. One fixture setup serves one Run: with a used callback the count
  // is already above zero and the old status would come back at once.
  nsresult Run(const char* aServer) {
    mService->AddServerName(aServer);
    EXPECT_EQ(mService->Discover(mContext, mCallback), NS_OK);
    EXPECT_TRUE(ovtest::PumpQueueUntil(mQueue, [&] { return mCallback->mCalls > 0; }, std::chrono::seconds(60)));
    return mCallback->mStatus;
  }
  std::string Global() {
    nsCOMPtr<ovIIPAddress> a;
    nsCOMPtr<ovIHostInfoStructure> view = sThisHost->Snapshot();
    view->GetGlobalUDPAddress(getter_AddRefs(a));
    return ovtest::AddressText(a);
  }
  PRUint16 Nat() {
    PRUint16 nat = 0;
    sThisHost->Snapshot()->GetNATType(&nat);
    return nat;
  }

  static inline ovtest::ThisHostDouble* sThisHost = nullptr;
  ovStunClientService* mService = nullptr;
  nsCOMPtr<ovINetStateService> mServiceRef;
  nsCOMPtr<ovINetworkContext> mContext;
  nsCOMPtr<nsIEventQueue> mQueue;
  nsCOMPtr<ovtest::RecordingCallback> mCallback;
  nsCOMPtr<nsIPrefBranch> mPrefs;
};

TEST_F(StunCoturnTest, CoturnAnswersPlainTypesOnly) {
  ovtest::Child coturn(ovtest::CoturnCommand());
  ASSERT_TRUE(coturn.Running());
  // Running alone does not show that the port is open yet, so the probe waits for a first answer
  // before discovery starts.
  ASSERT_TRUE(ovtest::StunAnswers("127.0.0.1")) << "coturn did not come up";

  mPrefs->SetBoolPref(OV_STUN_PLAIN_TYPES_PREF, PR_TRUE);
  EXPECT_EQ(Run("127.0.0.1"), NS_OK);
  // Nothing translates on loopback, so type 1 goes together with the host's own address and port,
  // marked accessible.
  EXPECT_EQ(Nat(), 1);
  EXPECT_EQ(Global(), "127.0.0.1:35000 accessible");

  // The own format: coturn drops every request, the run times out.
  SetUp();
  mPrefs->SetBoolPref(OV_STUN_PLAIN_TYPES_PREF, PR_FALSE);
  // The SetUp call above gave this run a callback with a zero count and an empty structure, so
  // neither the status nor the address can stem from the first run.
  EXPECT_EQ(Run("127.0.0.1"), NS_ERROR_NET_TIMEOUT);
  EXPECT_EQ(Global(), "(none)");
}

TEST_F(StunCoturnTest, OwnFormatAgainstResponder) {
  ovtest::Child responder({"python3", OV_SOURCE_DIR "/tests/stun/discovery/stun_responder.py", "127.0.0.3", "3478"});
  ASSERT_TRUE(responder.Running());
  // Probes with the message type this test is about, so that the responder is known to handle it
  // before discovery begins.
  ASSERT_TRUE(ovtest::StunAnswers("127.0.0.3", 0x4001)) << "responder did not come up";
  EXPECT_EQ(Run("127.0.0.3"), NS_OK);
  EXPECT_EQ(Nat(), 1);
  // The responder sees the loopback source this host binds to.
  EXPECT_EQ(Global(), "127.0.0.1:35000 accessible");
}

}  // namespace
