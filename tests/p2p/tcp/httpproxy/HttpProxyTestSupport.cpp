/*
 * Sets up a network context whose HTTP proxy the test chooses, and runs "httpproxy" attempts on
 * that context's socket thread. SetUp either registers a ScriptedHttpProxy as the proxy
 * information service or starts the module's own service, depending on mScripted, and UseProxy
 * then feeds whichever is in place. Attempt goes through OnSocketThread, which blocks the test but
 * keeps its event queue served; the outcome of a connection reaches the listener later. TearDown
 * waits for the attempts logged since SetUp to leave the proxy queue before it takes the context
 * down.
 */
#include "HttpProxyTestSupport.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "NetwerkTestSupport.h"
#include "network/core/src/ovPostedFunction.h"
#include "nsComponentManagerUtils.h"
#include "nsIComponentRegistrar.h"
#include "nsIEventQueueService.h"
#include "nsIObserver.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsIProtocolProxyService.h"
#include "nsPromptAnswers.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "ovModuleTestSupport.h"

namespace ovtest {

NS_IMPL_ISUPPORTS(ScriptedHttpProxy, ovIProxyInfoService)

void ScriptedHttpProxy::Set(nsIProxyInfo* aProxy) {
  std::lock_guard<std::mutex> guard(mMutex);
  mProxy = aProxy;
}

// Answers only for the HTTP type; other types, or no proxy set, give null with NS_OK. The caller
// owns the reference it gets.
NS_IMETHODIMP ScriptedHttpProxy::GetProxyInfo(PRUint32 aType, nsIProxyInfo** _retval) {
  std::lock_guard<std::mutex> guard(mMutex);
  *_retval = nullptr;
  if (aType == OV_PROXY_TYPE_HTTP && mProxy) NS_ADDREF(*_retval = mProxy);
  return NS_OK;
}

// Settings are always resolved here: subscribers hear so at once.
NS_IMETHODIMP ScriptedHttpProxy::Subscribe(ovIProxyInfoSubscriber* aSubscriber) {
  return aSubscriber ? aSubscriber->OnProxyInfoResolved(this) : NS_ERROR_INVALID_ARG;
}

void HttpProxyFixture::SetUp() {
  NetworkFixture::SetUp();
  // TearDown counts queue log lines from this mark, so lines of earlier tests in the same process
  // do not enter the comparison.
  mMark = LogMark();
  // The proxy's pseudo peer resolves through the host information service.
  mHostInfo = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID);
  ASSERT_TRUE(mHostInfo);
  ASSERT_EQ(mHostInfo->Init(mContext, PR_FALSE), NS_OK);
  nsPromptAnswers::Global().SetTerminal(-1, -1);
  if (!mScripted) {
    // Once per process: the service reads the preferences from then on.
    static bool started = false;
    if (!started) {
      nsCOMPtr<nsIObserver> service = do_GetService(OV_PROXYINFOSERVICE_CONTRACTID);
      ASSERT_TRUE(service);
      ASSERT_EQ(service->Observe(nullptr, "ovelandi-pre-startup", nullptr), NS_OK);
      started = true;
    }
    // Leaves mProxies and mFactory null. UseProxy branches on the same flag, so mScripted has to
    // be chosen before SetUp and kept afterwards.
    return;
  }
  mProxies = new ScriptedHttpProxy();
  nsCOMPtr<ovIProxyInfoService> proxies = mProxies.get();
  mFactory = new FunctionFactory(
      [proxies](REFNSIID aIID, void** aResult) { return proxies->QueryInterface(aIID, aResult); });
  nsCOMPtr<nsIComponentRegistrar> registrar;
  ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(registrar)), NS_OK);
  // A fresh class ID for each fixture, so that registering does not collide with one registered
  // before; the contract ID is what leads callers to mFactory.
  std::mt19937_64 random{std::random_device{}()};
  mCID.m0 = PRUint32(random());
  mCID.m1 = PRUint16(random());
  mCID.m2 = PRUint16(random());
  for (auto& b : mCID.m3) b = PRUint8(random());
  ASSERT_EQ(registrar->RegisterFactory(mCID, "scripted proxies", OV_PROXYINFOSERVICE_CONTRACTID, mFactory), NS_OK);
}

void HttpProxyFixture::TearDown() {
  // Attempts hold the process-wide proxy queue 600 ms after their result,
  // on this context's thread: let them leave it before the context goes.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // With three "@proxy proxy" lines and two "left the queue" lines since mMark this keeps
  // sleeping; at three each it goes on. The deadline keeps a stuck attempt from hanging the run.
  while (Logged(mMark, "left the queue").size() < Logged(mMark, "@proxy proxy").size() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  nsPromptAnswers::Global().SetAnswersFile(nullptr);
  // Null if SetUp stopped at an earlier assertion. It was initialised with mContext, so it is shut
  // down before the base fixture's TearDown.
  if (mHostInfo) mHostInfo->Shutdown();
  NetworkFixture::TearDown();
}

// With preferences aType is ignored, as they only describe an HTTP proxy here; when scripted it
// becomes the type of the nsIProxyInfo.
void HttpProxyFixture::UseProxy(int aPort, const char* aType) {
  if (!mScripted) {
    nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
    ASSERT_TRUE(prefs);
    ASSERT_EQ(prefs->SetCharPref("network.proxy.http", "127.0.0.1"), NS_OK);
    ASSERT_EQ(prefs->SetIntPref("network.proxy.http_port", aPort), NS_OK);
    ASSERT_EQ(prefs->SetIntPref("network.proxy.type", 1), NS_OK);
    return;
  }
  nsCOMPtr<nsIProtocolProxyService> pps = do_GetService(NS_PROTOCOLPROXYSERVICE_CONTRACTID);
  ASSERT_TRUE(pps);
  nsCOMPtr<nsIProxyInfo> info;
  ASSERT_EQ(pps->NewProxyInfo(nsCString(aType), NS_LITERAL_CSTRING("127.0.0.1"), aPort, 0, getter_AddRefs(info)),
            NS_OK);
  mProxies->Set(info);
}

void HttpProxyFixture::Answers(const std::string& aText) {
  ASSERT_EQ(nsPromptAnswers::Global().SetAnswersText(aText), NS_OK);
}

void HttpProxyFixture::OnSocketThread(std::function<void()> aWork) {
  nsCOMPtr<nsIEventQueue> socketQueue;
  ASSERT_EQ(mContext->GetEventQueue(getter_AddRefs(socketQueue)), NS_OK);
  // Shared with the posted function, which may still run after the wait below has given up; a flag
  // on this stack would be gone by then.
  auto done = std::make_shared<std::atomic<bool>>(false);
  ASSERT_EQ(OV_PostFunction(socketQueue, [aWork, done] {
              aWork();
              *done = true;
            }),
            NS_OK);
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  nsCOMPtr<nsIEventQueue> main;
  queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(main));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!*done && std::chrono::steady_clock::now() < deadline) {
    // Work on the socket thread may post events to this thread; without serving them here,
    // anything that depends on them would stall until the deadline. A thread without a queue just
    // sleeps.
    if (main) main->ProcessPendingEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(*done);
}

// True means that Connect accepted the attempt, not that it succeeded; aListener hears that. On a
// false return, *aCapable false means Connect was not called, and true means that a call returned
// an error. If the mechanism cannot be created, *aCapable is left untouched.
bool HttpProxyFixture::Attempt(const std::string& aTarget, MechanismListener* aListener,
                               ovISocketConfigurator* aConfigurator, bool* aCapable, const std::string& aLocal) {
  nsCOMPtr<ovIConnectionMechanism> mechanism = NewMechanism("httpproxy");
  if (!mechanism) return false;
  nsCOMPtr<ovIHostInfoStructure> target = Snapshot(MakeHost({"bob@test.ovelandi", aTarget}));
  nsCOMPtr<ovIHostInfoStructure> local;
  if (!aLocal.empty()) local = Snapshot(MakeHost({"alice@test.ovelandi", aLocal}));
  nsCOMPtr<ovINetworkContext> context = mContext.get();
  nsCOMPtr<nsISupports> configurator = aConfigurator;
  nsCOMPtr<MechanismListener> listener = aListener;
  bool capable = false;
  // Stays a failure if the work never runs within OnSocketThread's deadline.
  nsresult result = NS_ERROR_FAILURE;
  OnSocketThread([&] {
    PRBool can = PR_FALSE;
    result = mechanism->Capability(local, target, &can);
    capable = can;
    // When the mechanism is not capable, result keeps Capability's success code, which is why the
    // return value tests capable as well.
    if (NS_SUCCEEDED(result) && can) result = mechanism->Connect(context, local, target, configurator, 0, listener);
  });
  if (aCapable) *aCapable = capable;
  return NS_SUCCEEDED(result) && capable;
}

}  // namespace ovtest
