// The MFP start-up on a real network context (alice's credentials, the
// test trust domains): discovery starts the service on the context's UDP
// port and listens on engine port 1; offline unbinds and closes; the next
// discovery binds back; the user's switch keeps it down; a close and a new
// pre-init in the same process bring it back.
#include <gtest/gtest.h>

#include "MFPBaseWorld.h"
#include "MFPCryptoWorld.h"
#include "network/context/src/ovNetworkContext.h"
#include "nsCOMPtr.h"
#include "nsIEventQueueService.h"
#include "nsIObserver.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsServiceManagerUtils.h"
#include "ovITrustDomainManager.h"
#include "ovIUserCredentials.h"
#include "ovModuleTestSupport.h"
#include "p2p/mfp/base/ovMFPStartup.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using namespace mfpbase;

class MFPStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mfpcrypto::World::Get().Ready());
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    nsCOMPtr<nsIEventQueue> main;
    queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(main));
    if (!main) queues->CreateThreadEventQueue();
    mPrefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
    ASSERT_TRUE(mPrefs);
    mStartup = do_GetService("@ovelandi/mfp/startup;1");
    ASSERT_TRUE(mStartup);
    // What the host does with its "xpcom-startup" category.
    ASSERT_EQ(mStartup->Observe(nullptr, "xpcom-startup", nullptr), NS_OK);
    mService = do_GetService(OV_MFPSERVICE_CONTRACTID);
    ASSERT_TRUE(mService);
    mContext = new ovNetworkContext();
  }
  void TearDown() override {
    if (mPrefs) mPrefs->ClearUserPref(OV_MFP_PREF_ENABLE);
    if (mContext) {
      PRInt32 state = 0;
      mContext->GetRunState(&state);
      if (state != OV_RUNSTATE_UNINITIALIZED) mContext->Close();
    }
    if (mStartup) mStartup->Observe(nullptr, "xpcom-shutdown", nullptr);
  }
  // Pre-init comes from the context's Init (TCP port 36000: UDP 35000).
  void InitContext() {
    nsCOMPtr<ovIUserCredentials> credentials;
    ASSERT_EQ(mfpcrypto::World::Get().Context("alice")->GetUserCredentials(getter_AddRefs(credentials)), NS_OK);
    ASSERT_EQ(mContext->Init(credentials, 36000), NS_OK);
    nsCOMPtr<ovIInterfaceRegistry> registry = do_QueryInterface(static_cast<ovINetworkContext*>(mContext));
    ASSERT_TRUE(registry);
    registry->UnregisterInterface(NS_GET_IID(ovITrustDomainManager));
    ASSERT_EQ(registry->RegisterInterface(NS_GET_IID(ovITrustDomainManager), mfpcrypto::World::Get().Trust()), NS_OK);
  }
  nsresult Notify(const char* aTopic) {
    return mStartup->Observe(static_cast<ovINetworkContext*>(mContext), aTopic, nullptr);
  }
  bool Running() {
    PRBool running = PR_FALSE;
    return NS_SUCCEEDED(mService->IsRunning(&running)) && running;
  }
  PRInt32 UdpPort() {
    PRInt32 port = 0;
    mContext->GetUdpPort(&port);
    return port;
  }

  nsCOMPtr<nsIPrefBranch> mPrefs;
  nsCOMPtr<nsIObserver> mStartup;
  nsCOMPtr<ovIMFPService> mService;
  nsCOMPtr<ovNetworkContext> mContext;
};

TEST_F(MFPStartup, DiscoveryStartsOfflineUnbindsAndOnlineBindsBack) {
  InitContext();
  // Nothing to do before the first start.
  EXPECT_EQ(Notify("ovelandi-network-cut"), NS_OK);
  EXPECT_EQ(Notify("ovelandi-pre-work-offline"), NS_OK);
  EXPECT_FALSE(Running());
  // 35000 held by somebody else: the service steps down and says so.
  int holder = BindUdp(35000);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(Notify("ovelandi-network-discovered"), NS_OK);
  EXPECT_TRUE(Running());
  EXPECT_EQ(UdpPort(), 34999);
  EXPECT_TRUE(UdpListening(34999));
  nsCOMPtr<ovIMFPConfig> config;
  ASSERT_EQ(mService->GetConfig(getter_AddRefs(config)), NS_OK);
  PRInt32 ttl = 0;
  EXPECT_EQ(config->GetEstablishingTTL(&ttl), NS_OK);
  EXPECT_EQ(ttl, 15000);

  ASSERT_EQ(Notify("ovelandi-pre-work-offline"), NS_OK);
  EXPECT_TRUE(WaitFor([] { return !UdpListening(34999); }));
  ASSERT_EQ(Notify("ovelandi-network-discovered"), NS_OK);
  EXPECT_TRUE(WaitFor([] { return UdpListening(34999); }));
  EXPECT_EQ(UdpPort(), 34999);
  EXPECT_EQ(Notify("ovelandi-network-cut"), NS_OK);
  close(holder);

  // A close and a new pre-init bring the transport back.
  ASSERT_EQ(mContext->Close(), NS_OK);
  EXPECT_FALSE(Running());
  EXPECT_TRUE(WaitFor([] { return !UdpListening(34999); }));
  mContext = new ovNetworkContext();
  InitContext();
  ASSERT_EQ(Notify("ovelandi-network-discovered"), NS_OK);
  EXPECT_TRUE(Running());
  EXPECT_EQ(UdpPort(), 35000);
  EXPECT_TRUE(UdpListening(35000));
}

TEST_F(MFPStartup, SwitchedOffOrWithoutAPortNothingStarts) {
  // Read at pre-init.
  ASSERT_EQ(mPrefs->SetBoolPref(OV_MFP_PREF_ENABLE, PR_FALSE), NS_OK);
  InitContext();
  EXPECT_EQ(Notify("ovelandi-network-discovered"), NS_OK);
  EXPECT_FALSE(Running());
  EXPECT_FALSE(UdpListening(35000));
  mPrefs->ClearUserPref(OV_MFP_PREF_ENABLE);
  ASSERT_EQ(mContext->Close(), NS_OK);
  mContext = new ovNetworkContext();
  InitContext();
  ASSERT_EQ(mContext->SetUdpPort(0), NS_OK);
  EXPECT_EQ(Notify("ovelandi-network-discovered"), NS_ERROR_INVALID_ARG);
  EXPECT_FALSE(Running());
  ASSERT_EQ(mContext->SetUdpPort(35000), NS_OK);
  EXPECT_EQ(Notify("ovelandi-network-discovered"), NS_OK);
  EXPECT_TRUE(Running());
}

}  // namespace
