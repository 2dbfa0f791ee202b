// Every forwarding class of the system's code is found by a program that
// links the static library without the module, through the module's
// table alone: nothing here refers to the classes that use the proxies.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "module/ovModuleProxies.h"
#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsIProxyObjectManager.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "ovIBackgroundProcessControl.h"
#include "ovIBackgroundProcessProgressSink.h"
#include "ovIBackgroundThreadCallback.h"
#include "ovIDataProtocolRegistrar.h"
#include "ovIDebugLogger.h"
#include "ovIHashedQueueItem.h"
#include "ovIHostInfoResolver.h"
#include "ovIOperationListener.h"
#include "ovIQueueItem.h"
#include "ovIReferenceIndicatorListener.h"
#include "ovIResourceDownloadManager.h"
#include "nsIProgressEventSink.h"
#include "ovISourceProvider.h"
#include "ovITimerCallback.h"
#include "security/src/ovPrivateKey.h"

namespace {

struct Proxyable {
  const char* mName;
  nsIID mIID;
};
#define OV_PROXYABLE(_iface) Proxyable{#_iface, NS_GET_IID(_iface)}

// The interfaces the system's code proxies.
const Proxyable kProxyable[] = {
    OV_PROXYABLE(ovIBackgroundThreadCallback),   OV_PROXYABLE(ovIBackgroundProcessProgressSink),
    OV_PROXYABLE(ovIBackgroundProcessControl),   OV_PROXYABLE(ovITimerCallback),
    OV_PROXYABLE(ovIReferenceIndicatorListener), OV_PROXYABLE(ovIQueueItem),
    OV_PROXYABLE(ovIHashedQueueItem),            OV_PROXYABLE(ovIDebugLogger),
    OV_PROXYABLE(ovIKeyPairGeneration),         OV_PROXYABLE(ovIOperationListener),
    OV_PROXYABLE(ovIHostInfoResolverListener),   OV_PROXYABLE(ovIDataProtocolPlugin),
    OV_PROXYABLE(nsIProgressEventSink),          OV_PROXYABLE(ovIDataTransferProtocolObserver),
    OV_PROXYABLE(ovIResourceDownloadManager),
    OV_PROXYABLE(ovISourceProviderCallback),
};

// Hands itself out as any interface: making a proxy only queries its
// object, and no call is made through these proxies.
class AnyInterface final : public nsISupports {
 public:
  NS_DECL_ISUPPORTS

 private:
  ~AnyInterface() = default;
};
NS_IMPL_ADDREF(AnyInterface)
NS_IMPL_RELEASE(AnyInterface)
NS_IMETHODIMP AnyInterface::QueryInterface(REFNSIID, void** aResult) {
  AddRef();
  *aResult = static_cast<nsISupports*>(this);
  return NS_OK;
}

class ModuleProxiesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(NS_InitXPCOM2(nullptr, nullptr, nullptr), NS_OK);
    nsCOMPtr<nsIEventQueueService> service = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    ASSERT_TRUE(service);
    ASSERT_EQ(service->CreateThreadEventQueue(), NS_OK);
    ASSERT_EQ(service->GetThreadEventQueue(NS_CURRENT_THREAD, &sQueue), NS_OK);
  }
  static void TearDownTestSuite() {
    if (sQueue) sQueue->ProcessPendingEvents();
    NS_IF_RELEASE(sQueue);
    NS_ShutdownXPCOM(nullptr);
  }
  static nsresult ProxyOf(const nsIID& aIID) {
    nsCOMPtr<nsISupports> object = new AnyInterface();
    nsCOMPtr<nsISupports> proxy;
    nsresult rv = NS_GetProxyForObject(sQueue, aIID, object, PROXY_ASYNC | PROXY_ALWAYS, getter_AddRefs(proxy));
    if (NS_SUCCEEDED(rv)) {
      nsCOMPtr<nsISupports> same;
      EXPECT_EQ(proxy->QueryInterface(aIID, getter_AddRefs(same)), NS_OK) << "the proxy answers its interface";
    }
    return rv;
  }
  static nsIEventQueue* sQueue;
};
nsIEventQueue* ModuleProxiesTest::sQueue = nullptr;

TEST_F(ModuleProxiesTest, EveryForwardingClassIsInTheTable) {
  OV_RegisterModuleProxies();
  OV_RegisterModuleProxies();  // again: no change
  for (const Proxyable& row : kProxyable) EXPECT_EQ(ProxyOf(row.mIID), NS_OK) << row.mName;

  OV_UnregisterModuleProxies();
  EXPECT_EQ(ProxyOf(NS_GET_IID(ovITimerCallback)), NS_ERROR_NOT_IMPLEMENTED) << "the table's classes are gone";
  OV_RegisterModuleProxies();
  EXPECT_EQ(ProxyOf(NS_GET_IID(ovITimerCallback)), NS_OK) << "and back";
}

// The build lists every interface the sources declare a forwarding class
// for; each must be a row above, so a class left out of the module's table
// shows up there.
TEST_F(ModuleProxiesTest, TheRowsCoverEveryDeclaredClass) {
  std::set<std::string> rows;
  for (const Proxyable& row : kProxyable) rows.insert(row.mName);
  std::istringstream declared(OV_DECLARED_PROXY_INTERFACES);
  std::string name;
  int seen = 0;
  while (declared >> name) {
    ++seen;
    EXPECT_TRUE(rows.count(name)) << name << " has a forwarding class but no row here";
  }
  EXPECT_EQ(seen, int(rows.size())) << "rows without a forwarding class in the sources";
}

}  // namespace
