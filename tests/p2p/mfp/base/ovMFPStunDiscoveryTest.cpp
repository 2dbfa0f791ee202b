// NAT discovery while the UDP transport runs: the process's MFP service
// holds UDP 35000, the port the discovery binds, and a real discovery runs
// against coturn on loopback (a network of its own). The published global
// UDP address has to be the transport's mapping: the service steps aside
// for the run and binds its port back afterwards.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "MFPBaseWorld.h"
#include "MFPCryptoWorld.h"
#include "NamespaceLab.h"
#include "RuntimeTestSupport.h"
#include "StunTestSupport.h"
#include "network/context/src/ovNetworkContext.h"
#include "nsCOMPtr.h"
#include "nsIEventQueueService.h"
#include "nsIObserver.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsServiceManagerUtils.h"
#include "ovIIPAddress.h"
#include "ovITrustDomainManager.h"
#include "ovIUserCredentials.h"
#include "ovModuleTestSupport.h"
#include "stun/discovery/ovStunClientService.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using namespace mfpbase;

class MFPStunDiscovery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sThisHost = new ovtest::ThisHostDouble;
    NS_ADDREF(sThisHost);
    ovtest::RegisterServiceDouble(OV_HOSTINFOSERVICE_CONTRACTID, sThisHost);
  }
  static void TearDownTestSuite() { NS_RELEASE(sThisHost); }

  void SetUp() override {
    ASSERT_TRUE(mfpcrypto::World::Get().Ready());
    sThisHost->Reset();
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(mQueue));
    if (!mQueue) {
      queues->CreateThreadEventQueue();
      queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(mQueue));
    }
    ASSERT_TRUE(mQueue);
    mPrefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
    ASSERT_TRUE(mPrefs);
    ASSERT_EQ(mPrefs->SetBoolPref(OV_STUN_PLAIN_TYPES_PREF, PR_TRUE), NS_OK);
    mStartup = do_GetService("@ovelandi/mfp/startup;1");
    ASSERT_TRUE(mStartup);
    ASSERT_EQ(mStartup->Observe(nullptr, "xpcom-startup", nullptr), NS_OK);
    mService = do_GetService(OV_MFPSERVICE_CONTRACTID);
    ASSERT_TRUE(mService);
    // The start-up brings the service up on the context's UDP port 35000.
    mContext = new ovNetworkContext();
    nsCOMPtr<ovIUserCredentials> credentials;
    ASSERT_EQ(mfpcrypto::World::Get().Context("alice")->GetUserCredentials(getter_AddRefs(credentials)), NS_OK);
    ASSERT_EQ(mContext->Init(credentials, 36000), NS_OK);
    nsCOMPtr<ovIInterfaceRegistry> registry = do_QueryInterface(static_cast<ovINetworkContext*>(mContext));
    ASSERT_TRUE(registry);
    registry->UnregisterInterface(NS_GET_IID(ovITrustDomainManager));
    ASSERT_EQ(registry->RegisterInterface(NS_GET_IID(ovITrustDomainManager), mfpcrypto::World::Get().Trust()), NS_OK);
    ASSERT_EQ(Notify("ovelandi-network-discovered"), NS_OK);
    ASSERT_TRUE(Running());
    ASSERT_TRUE(UdpListening(35000));
    mStun = new ovStunClientService;
    mStunRef = static_cast<ovINetStateService*>(mStun);
    ASSERT_EQ(mStun->AddServerName("127.0.0.1"), NS_OK);
  }
  void TearDown() override {
    if (mPrefs) mPrefs->ClearUserPref(OV_STUN_PLAIN_TYPES_PREF);
    if (mContext) mContext->Close();
    if (mStartup) mStartup->Observe(nullptr, "xpcom-shutdown", nullptr);
  }
  nsresult Notify(const char* aTopic) {
    return mStartup->Observe(static_cast<ovINetworkContext*>(mContext), aTopic, nullptr);
  }
  bool Running() {
    PRBool running = PR_FALSE;
    return NS_SUCCEEDED(mService->IsRunning(&running)) && running;
  }
  // One discovery to its end; its status.
  nsresult Discover() {
    nsCOMPtr<ovtest::RecordingCallback> callback = new ovtest::RecordingCallback;
    EXPECT_EQ(mStun->Discover(static_cast<ovINetworkContext*>(mContext), callback), NS_OK);
    EXPECT_TRUE(ovtest::PumpQueueUntil(mQueue, [&] { return callback->mCalls > 0; }, std::chrono::seconds(60)));
    return callback->mStatus;
  }
  std::string Published() {
    nsCOMPtr<ovIIPAddress> address;
    sThisHost->Snapshot()->GetGlobalUDPAddress(getter_AddRefs(address));
    return ovtest::AddressText(address);
  }

  static inline ovtest::ThisHostDouble* sThisHost = nullptr;
  nsCOMPtr<nsIEventQueue> mQueue;
  nsCOMPtr<nsIPrefBranch> mPrefs;
  nsCOMPtr<nsIObserver> mStartup;
  nsCOMPtr<ovIMFPService> mService;
  nsCOMPtr<ovNetworkContext> mContext;
  ovStunClientService* mStun = nullptr;
  nsCOMPtr<ovINetStateService> mStunRef;
};

TEST_F(MFPStunDiscovery, TheMappingPublishedIsTheTransportsPortAndItIsBoundBack) {
  ovtest::Child coturn(ovtest::CoturnCommand());
  ASSERT_TRUE(coturn.Running());
  ASSERT_TRUE(ovtest::StunAnswers("127.0.0.1", 0x0001, 600)) << "coturn did not come up";
  EXPECT_EQ(Discover(), NS_OK);
  // Without the transport stepping aside the run would have stepped down
  // to 34999, another socket's mapping.
  EXPECT_EQ(Published(), "127.0.0.1:35000 accessible");
  EXPECT_TRUE(WaitFor([] { return UdpListening(35000); }));
  EXPECT_TRUE(Running());
  PRInt32 port = 0;
  ASSERT_EQ(mContext->GetUdpPort(&port), NS_OK);
  EXPECT_EQ(port, 35000);
}

// A transport that is not running (unbound while offline) is left as it is.
TEST_F(MFPStunDiscovery, AnUnboundTransportStaysUnbound) {
  ovtest::Child coturn(ovtest::CoturnCommand());
  ASSERT_TRUE(coturn.Running());
  ASSERT_TRUE(ovtest::StunAnswers("127.0.0.1", 0x0001, 600)) << "coturn did not come up";
  ASSERT_EQ(Notify("ovelandi-pre-work-offline"), NS_OK);
  ASSERT_TRUE(WaitFor([] { return !UdpListening(35000); }));
  EXPECT_EQ(Discover(), NS_OK);
  EXPECT_EQ(Published(), "127.0.0.1:35000 accessible");
  EXPECT_FALSE(Running());
  EXPECT_FALSE(UdpListening(35000));
  // The next discovery of the network binds it back as usual.
  ASSERT_EQ(Notify("ovelandi-network-discovered"), NS_OK);
  EXPECT_TRUE(WaitFor([] { return UdpListening(35000); }));
}

}  // namespace
