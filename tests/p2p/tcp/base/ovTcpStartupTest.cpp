// The TCP start-up driven by a real network context: the polling service
// in the registry, the shared port with its fallback, closing offline.
#include <gtest/gtest.h>
#include <prio.h>
#include <prnetdb.h>

#include "PrivateNetwork.h"
#include "RuntimeTestSupport.h"
#include "network/context/src/ovNetworkContext.h"
#include "nsCOMPtr.h"
#include "nsIEventQueueService.h"
#include "nsIInterfaceRequestor.h"
#include "nsIObserver.h"
#include "nsComponentManagerUtils.h"
#include "nsServiceManagerUtils.h"
#include "ovIDirectConnectionQueuingService.h"
#include "ovIHTTPProxyService.h"
#include "ovIPollingSocketService.h"
#include "ovIQueueItem.h"
#include "ovModuleTestSupport.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

// Some process listens on the port (any family).
bool Listening(PRInt32 aPort) {
  PRFileDesc* client = PR_NewTCPSocket();
  PRNetAddr addr;
  PR_InitializeNetAddr(PR_IpAddrLoopback, PRUint16(aPort), &addr);
  bool connected = PR_Connect(client, &addr, PR_SecondsToInterval(5)) == PR_SUCCESS;
  PR_Close(client);
  return connected;
}

// Takes the port in one family.
PRFileDesc* Occupy(PRInt32 aPort, PRUint16 aFamily) {
  PRFileDesc* fd = PR_OpenTCPSocket(aFamily);
  // Over connections of earlier tests still in TIME_WAIT, as the host binds.
  PRSocketOptionData reuse;
  reuse.option = PR_SockOpt_Reuseaddr;
  reuse.value.reuse_addr = PR_TRUE;
  PR_SetSocketOption(fd, &reuse);
  PRNetAddr addr;
  PR_SetNetAddr(PR_IpAddrAny, aFamily, PRUint16(aPort), &addr);
  if (PR_Bind(fd, &addr) != PR_SUCCESS || PR_Listen(fd, 1) != PR_SUCCESS) {
    PR_Close(fd);
    return nullptr;
  }
  return fd;
}

class TcpStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    nsCOMPtr<nsIEventQueue> main;
    queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(main));
    if (!main) queues->CreateThreadEventQueue();
    // What the host does with its "xpcom-startup" category.
    mStartup = do_GetService("@ovelandi/tcp/startup;1");
    ASSERT_TRUE(mStartup);
    ASSERT_EQ(mStartup->Observe(nullptr, "xpcom-startup", nullptr), NS_OK);
    mContext = new ovNetworkContext();
  }
  void TearDown() override {
    PRInt32 state = 0;
    mContext->GetRunState(&state);
    if (state != OV_RUNSTATE_UNINITIALIZED) mContext->Close();
    if (mStartup) mStartup->Observe(nullptr, "xpcom-shutdown", nullptr);
  }
  nsCOMPtr<nsIObserver> mStartup;
  nsCOMPtr<ovNetworkContext> mContext;
};

// A queue item that never runs (it has no event queue).
class IdleItem final : public ovIQueueItem {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD EnqueueInto(ovIQueue*) override { return NS_OK; }
  NS_IMETHOD OnActivated(ovIQueue*) override { return NS_OK; }
  NS_IMETHOD OnRemoved(ovIQueue*, nsresult) override { return NS_OK; }
  NS_IMETHOD GetEventQueue(nsIEventQueue**) override { return NS_ERROR_UNEXPECTED; }

 private:
  ~IdleItem() = default;
};
NS_IMPL_ISUPPORTS(IdleItem, ovIQueueItem)

// First in this file: the queue is the process's, and nothing before
// this test may have initialised it. Registering "direct" initialises the process's direct connection queue
// (the connection manager gives each mechanism it is given an Init).
TEST_F(TcpStartupTest, PreInitRegistersTheDirectMechanisms) {
  nsCOMPtr<ovIDirectConnectionQueuingService> queuing = do_GetService(OV_DIRECTCONNECTIONQUEUINGSERVICE_CONTRACTID);
  ASSERT_TRUE(queuing);
  // Likewise "httpproxy" and the HTTP proxy service's queue.
  nsCOMPtr<ovIHTTPProxyService> proxies = do_GetService(OV_HTTPPROXYSERVICE_CONTRACTID);
  ASSERT_TRUE(proxies);
  nsCOMPtr<ovIQueueItem> item = new IdleItem();
  nsCOMPtr<ovIQueueItem> proxyItem = new IdleItem();
  EXPECT_EQ(queuing->Enqueue(item), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(proxies->AddMechanism(proxyItem), NS_ERROR_NOT_INITIALIZED);
  ASSERT_EQ(mContext->Init(nullptr, 36000), NS_OK);
  EXPECT_EQ(queuing->Enqueue(item), NS_OK);
  EXPECT_EQ(proxies->AddMechanism(proxyItem), NS_OK);
  nsCOMPtr<nsISupports> tcpauto = do_CreateInstance("@ovelandi/network/connection-mechanism;1?name=tcpauto");
  EXPECT_TRUE(tcpauto);
  ASSERT_EQ(mContext->Close(), NS_OK);
}

TEST_F(TcpStartupTest, SharedPortFallsBackAndClosesOffline) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  // 36000 held in both families (one socket when IPv6 is dual-stack): the
  // start-up must end below it.
  PRFileDesc* occupied6 = Occupy(36000, PR_AF_INET6);
  PRFileDesc* occupied4 = Occupy(36000, PR_AF_INET);
  ASSERT_TRUE(occupied6 || occupied4);
  ASSERT_TRUE(Listening(36000));
  ASSERT_EQ(mContext->Init(nullptr, 36000), NS_OK);
  nsCOMPtr<ovIPollingSocketService> pss = do_GetInterface(static_cast<ovINetworkContext*>(mContext));
  EXPECT_TRUE(pss) << "the polling service is in the registry";
  ASSERT_EQ(mContext->SetWorkOnline(PR_TRUE), NS_OK);
  ASSERT_EQ(mContext->Observe(nullptr, "ovelandi-post-startup", nullptr), NS_OK);
  PRInt32 port = 0;
  ASSERT_TRUE(ovtest::WaitFor([&] {
    mContext->GetPort(&port);
    return port != 36000;
  }));
  EXPECT_GE(port, 35990);
  EXPECT_LE(port, 35999);
  EXPECT_TRUE(Listening(port));
  ASSERT_EQ(mContext->SetWorkOnline(PR_FALSE), NS_OK);
  // Work offline ends on the main thread; the port closes on the polling thread.
  EXPECT_TRUE(ovtest::WaitFor([&] {
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    nsCOMPtr<nsIEventQueue> main;
    queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(main));
    if (main) main->ProcessPendingEvents();
    return !Listening(port);
  }));
  if (occupied6) PR_Close(occupied6);
  if (occupied4) PR_Close(occupied4);
  ASSERT_EQ(mContext->Close(), NS_OK);
  nsCOMPtr<ovIPollingSocketService> gone = do_GetInterface(static_cast<ovINetworkContext*>(mContext));
  EXPECT_FALSE(gone) << "post-close unregisters the polling service";
}

}  // namespace
