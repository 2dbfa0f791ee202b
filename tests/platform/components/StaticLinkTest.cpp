// Linked against a static archive of the platform: the linker keeps only
// the objects something refers to, so a component or proxy class that
// registered itself from a static initialiser would be missing here.
#include <gtest/gtest.h>

#include "nsCOMPtr.h"
#include "nsIComponentRegistrar.h"
#include "nsIEventQueueService.h"
#include "nsIObserver.h"
#include "nsIObserverService.h"
#include "nsIProxyObjectManager.h"
#include "nsIRequestObserver.h"
#include "nsIRunnable.h"
#include "nsIStreamListener.h"
#include "nsIInputStreamCallback.h"
#include "nsIOutputStreamCallback.h"
#include "nsProxyDecl.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"

namespace {

// Smallest possible target for the proxy test: Observe ignores its arguments and reports success,
// so the NS_OK expected through the proxy doesn't depend on the topic or data passed.
class Observer final : public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Observe(nsISupports*, const char*, const PRUnichar*) override { return NS_OK; }

 private:
  // Private, so the object can be neither put on the stack nor deleted directly; it goes away when
  // the last reference is released.
  ~Observer() = default;
};
NS_IMPL_ISUPPORTS(Observer, nsIObserver)

TEST(StaticPlatform, EveryBuiltInComponentIsRegistered) {
  // An ASSERT leaves the test at once, so no lookup below runs on a runtime that failed to start.
  ASSERT_EQ(NS_InitXPCOM2(nullptr, nullptr, nullptr), NS_OK);
  nsCOMPtr<nsIComponentRegistrar> registrar;
  ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(registrar)), NS_OK);
  // The list is kept by hand: a contract ID is checked only if it stands here, so a new built-in
  // component needs its own entry.
  const char* const kContracts[] = {
      "@mozilla.org/array;1",
      "@mozilla.org/categorymanager;1",
      "@mozilla.org/observer-service;1",
      "@mozilla.org/supports-id;1",
      "@mozilla.org/supports-cstring;1",
      "@mozilla.org/supports-string;1",
      "@mozilla.org/supports-PRBool;1",
      "@mozilla.org/supports-PRUint8;1",
      "@mozilla.org/supports-PRUint16;1",
      "@mozilla.org/supports-PRUint32;1",
      "@mozilla.org/supports-PRUint64;1",
      "@mozilla.org/supports-PRInt16;1",
      "@mozilla.org/supports-PRInt32;1",
      "@mozilla.org/supports-PRInt64;1",
      "@mozilla.org/supports-double;1",
      "@mozilla.org/supports-interface-pointer;1",
      "@mozilla.org/file/directory_service;1",
      "@ovelandi/location;1",
      "@mozilla.org/extensions/manager;1",
      "@mozilla.org/intl/stringbundle;1",
      "@mozilla.org/network/file-output-stream;1",
      "@mozilla.org/network/buffered-output-stream;1",
      "@mozilla.org/network/buffered-input-stream;1",
      "@mozilla.org/network/simple-stream-listener;1",
      "@mozilla.org/network/input-stream-pump;1",
      "@mozilla.org/io/string-input-stream;1",
      "@mozilla.org/network/stream-loader;1",
      "@mozilla.org/file/local;1",
      "@mozilla.org/storagestream;1",
      "@mozilla.org/network/file-input-stream;1",
      "@mozilla.org/network/io-service;1",
      "@mozilla.org/network/input-stream-channel;1",
      "@mozilla.org/network/protocol;1?name=default",
      "@mozilla.org/network/protocol;1?name=resource",
      "@mozilla.org/network/protocol;1?name=file",
      "@mozilla.org/network/simple-uri;1",
      "@mozilla.org/network/protocol;1?name=chrome",
      "@mozilla.org/network/standard-url;1",
      "@mozilla.org/preferences-service;1",
      "@mozilla.org/embedcomp/prompt-service;1",
      "@mozilla.org/embedcomp/window-watcher;1",
      "@mozilla.org/xpcomproxy;1",
      "@mozilla.org/plugin/host;1",
      "@mozilla.org/psm;1",
      "@mozilla.org/xmlextras/schemas/builtinschemacollection;1",
      "@mozilla.org/xmlextras/schemas/schemaloader;1",
      "@mozilla.org/event-queue-service;1",
      "@mozilla.org/thread;1",
      "@mozilla.org/variant;1",
  };
  for (const char* contract : kContracts) {
    // Reset for each entry, so a lookup that fails without writing its result can't pass on the
    // PR_TRUE of the entry before it.
    PRBool registered = PR_FALSE;
    EXPECT_EQ(registrar->IsContractIDRegistered(contract, &registered), NS_OK);
    // EXPECT rather than ASSERT keeps the loop going, so one run names every missing contract ID.
    EXPECT_TRUE(registered) << contract;
  }
  // Dropped by hand because the pointer would otherwise live to the end of the test and release
  // the registrar after shutdown.
  registrar = nullptr;
  EXPECT_EQ(NS_ShutdownXPCOM(nullptr), NS_OK);
}

TEST(StaticPlatform, PlatformInterfacesCanBeProxied) {
  const nsIID kProxied[] = {NS_GET_IID(nsIObserver),           NS_GET_IID(nsIRunnable),
                            NS_GET_IID(nsIObserverService),    NS_GET_IID(nsIRequestObserver),
                            NS_GET_IID(nsIStreamListener),     NS_GET_IID(nsIInputStreamCallback),
                            NS_GET_IID(nsIOutputStreamCallback)};
  // Looked up before NS_InitXPCOM2 is called in this test, so finding a proxy class must not
  // depend on that call.
  for (const nsIID& iid : kProxied) EXPECT_NE(ns_proxy::nsProxyRegistration::Find(iid), nullptr) << iid.ToString();

  ASSERT_EQ(NS_InitXPCOM2(nullptr, nullptr, nullptr), NS_OK);
  {
    // The inner block makes every smart pointer in it release its object before NS_ShutdownXPCOM
    // runs.
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    ASSERT_TRUE(queues);
    // NS_CURRENT_EVENTQ below means the calling thread's queue, so that queue has to exist before
    // the proxy is requested.
    ASSERT_EQ(queues->CreateThreadEventQueue(), NS_OK);
    nsCOMPtr<nsIProxyObjectManager> proxies = do_GetService(NS_XPCOMPROXY_CONTRACTID);
    ASSERT_TRUE(proxies);
    nsCOMPtr<nsIObserver> real = new Observer();
    nsCOMPtr<nsIObserver> proxy;
    // PROXY_ALWAYS asks for a real proxy even though the target belongs to this same thread;
    // PROXY_SYNC makes the caller wait, so the call can hand back the target's own result.
    EXPECT_EQ(proxies->GetProxyForObject(NS_CURRENT_EVENTQ, NS_GET_IID(nsIObserver), real, PROXY_SYNC | PROXY_ALWAYS,
                                         getter_AddRefs(proxy)),
              NS_OK);
    ASSERT_TRUE(proxy);
    // Caller and queue owner are the same thread here, so the synchronous call has to finish
    // without another thread serving the queue.
    EXPECT_EQ(proxy->Observe(nullptr, "topic", nullptr), NS_OK);
    // Released while the queue it was created for still exists, hence before
    // DestroyThreadEventQueue.
    proxy = nullptr;
    queues->DestroyThreadEventQueue();
  }
  EXPECT_EQ(NS_ShutdownXPCOM(nullptr), NS_OK);
}

}  // namespace
