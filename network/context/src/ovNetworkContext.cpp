/*
 * Starts and stops the network layer, switches it between online and offline, and hands out the
 * objects other code needs for connections. Init builds the socket thread, protocol server and
 * connection manager, then announces the start to observers; Close announces the end and takes
 * them down in an order that lets users finish first. Going offline runs on a thread of its own,
 * which waits for connections to end and posts its notifications to the main thread. mRunState
 * decides whether Connect is accepted, and mLock guards it together with the shared objects.
 * Observers and subscribers are called outside mLock, so they may call back into the context.
 */
#include "network/context/src/ovNetworkContext.h"

#include <prnetdb.h>
#include <prthread.h>

#include <chrono>
#include <new>

#include "core/src/ovStayAwake.h"
#include "network/core/src/ovPostedFunction.h"
#include "network/core/src/ovProtocolServer.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsIObserverService.h"
#include "nsProxyDecl.h"
#include "nsServiceManagerUtils.h"
#include "ovDeploymentSettings.h"
#include "ovIConnectionMechanism.h"
#include "ovISocketTransport.h"
#include "ovITrustDomainManager.h"
#include "ovIOperationListener.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"

#define OV_LOG_MODULE "networkcontext"

// Completions that callers want on their own thread (the UPnP service's).
NS_PROXY_INTERFACE(ovIOperationListener)
  NS_PROXY_METHOD(OnAsyncResult, (nsISupports* aResult, nsISupports* aContext, const char* aOperation, nsresult aStatus),
                  (aResult, aContext, aOperation, aStatus))
NS_PROXY_INTERFACE_LISTED_END
NS_PROXY_CLASS_EXPORT(ovIOperationListener);

namespace {
// The limit for each wait in WaitForLock, 8 s. Close waits for two indicators in turn, so these
// waits can add up to 16 s. Atomic, because the disconnect thread reads it as well.
std::atomic<PRUint32> sLockWaitMs{8000};
// Limits how long Disconnect waits for the main thread to work through its notifications, 60 s.
const PRUint32 kMarkerWaitMs = 60000;
// Large enough for what the observers run on it, also under the sanitizers.
const PRUint32 kDisconnectStackSize = 256 * 1024;
const char kSocketThreadName[] = "ovelandi.networkcontext.socket";
const char kPostStartup[] = "ovelandi-post-startup";
// Passed to setup subscribers on success and on failure alike, so that a listener with several
// operations can tell this one apart.
const char kSetupOperation[] = "ovINetworkContext.subscribeThisHostSetup";

// Null if the queue service is not available or does not give a queue.
nsCOMPtr<nsIEventQueue> MainQueue() {
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  nsCOMPtr<nsIEventQueue> queue;
  if (queues) queues->ResolveEventQueue(NS_UI_THREAD_EVENTQ, getter_AddRefs(queue));
  return queue;
}
}  // namespace

void ovNetworkContext::SetLockWaitForTesting(PRUint32 aMilliseconds) { sLockWaitMs.store(aMilliseconds); }

NS_INTERFACE_MAP_BEGIN(ovNetworkContext)
  NS_INTERFACE_MAP_ENTRY(ovINetworkContext)
  NS_INTERFACE_MAP_ENTRY(nsIFactory)
  NS_INTERFACE_MAP_ENTRY(nsIInterfaceRequestor)
  NS_INTERFACE_MAP_ENTRY(ovIInterfaceRegistry)
  NS_INTERFACE_MAP_ENTRY(ovIReferenceIndicatorListener)
  NS_INTERFACE_MAP_ENTRY(nsIObserver)
NS_INTERFACE_MAP_END_INHERITING(ovWeakReferenceSupport)

nsresult ovNetworkContext::Notify(nsIObserverService* aObservers, const char* aTopic) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Triggering %s", aTopic);
  nsresult rv = aObservers->NotifyObservers(static_cast<ovINetworkContext*>(this), aTopic, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// ---- start and stop ----

NS_IMETHODIMP ovNetworkContext::Init(ovIUserCredentials* aCredentials, PRInt32 aPort) {
  {
    ovMutexLock lock(mLock);
    // A second Init on a running context changes nothing, not even the port or the credentials.
    if (mRunState == OV_RUNSTATE_RUNNING) return NS_OK;
    mUserCredentials = aCredentials;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Initiating started");
  mPort.store(aPort);
  // The UDP port is derived from the TCP port: 7000 gives 6000. SetUdpPort can replace it
  // afterwards.
  mUdpPort.store(aPort - 1000);

  nsresult rv;
  // The new objects stay in locals until all of them exist. If one cannot be made, Init returns
  // with the members for the locks, pool, queue and server as they were.
  nsCOMPtr<ovIReferenceIndicator> shutdownLock = do_CreateInstance(OV_REFERENCEINDICATOR_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIReferenceIndicator> connectionLock = do_CreateInstance(OV_REFERENCEINDICATOR_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBackgroundThreadPool> pool = do_CreateInstance(OV_BACKGROUNDTHREADPOOL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIEventQueue> queue;
  rv = pool->CreateThread(kSocketThreadName, 1, PR_TRUE, getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);
  // Sessions wait on this thread packet by packet: it takes the next
  // readiness or send awake.
  rv = pool->SetStayAwake(kSocketThreadName, PRUint32(kOvAwakeBeforeSleeping.count()));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIProtocolServer> server = new (std::nothrow) ovProtocolServer(this, queue);
  NS_ENSURE_TRUE_LOGGED(server, "mProtocolServer", NS_ERROR_OUT_OF_MEMORY);
  {
    ovMutexLock lock(mLock);
    mShutdownLock = shutdownLock;
    mConnectionLock = connectionLock;
    mSocketThreadPool = pool;
    mEventQueue = queue;
    mProtocolServer = server;
  }

  nsCOMPtr<ovITrustDomainManager> trust = do_CreateInstance(OV_TRUSTDOMAINMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // RegisterInterface refuses an IID that is already present, so an entry left by an earlier Init
  // has to go first.
  UnregisterInterface(NS_GET_IID(ovITrustDomainManager));
  rv = RegisterInterface(NS_GET_IID(ovITrustDomainManager), trust);
  NS_ENSURE_SUCCESS(rv, rv);
  // A domain whose authority is not installed is trusted for nothing.
  for (const char* domain : {OV_USERS_DOMAIN, OV_HUBS_DOMAIN}) {
    rv = trust->AddTrustedCertificate(nsCString(domain));
    if (NS_FAILED(rv))
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Cannot trust domain %s, result 0x%08x", domain, unsigned(rv));
  }

  nsCOMPtr<ovIConnectionManager> manager = do_CreateInstance(OV_CONNECTIONMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Initialised before it is registered, so that GetInterface cannot hand out a manager that does
  // not know its context yet.
  rv = manager->Init(this);
  NS_ENSURE_SUCCESS(rv, rv);
  UnregisterInterface(NS_GET_IID(ovIConnectionManager));
  rv = RegisterInterface(NS_GET_IID(ovIConnectionManager), manager);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    mConnectionManager = manager;
  }

  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // PR_TRUE asks for a weak reference: the observer service does not keep the context alive. The
  // topic leads to Observe, which makes the first switch to online or offline.
  rv = observers->AddObserver(this, kPostStartup, PR_TRUE);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    // Set before the notifications, so that an observer of the init topics can already call
    // Connect.
    mRunState = OV_RUNSTATE_RUNNING;
  }
  for (const char* topic : {"ovelandi-network-pre-init", "ovelandi-network-init", "ovelandi-network-post-init"}) {
    rv = Notify(observers, topic);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Initiating finished");
  return NS_OK;
}

// Gives the holders of an indicator's references a limited time to release them, then returns
// whether they did or not. OnUnreferenced ends the wait early by clearing mWaitingFor. Call it
// without mLock: it can block for the whole limit, and holders may need the context in order to
// finish.
void ovNetworkContext::WaitForLock(ovIReferenceIndicator* aIndicator, const char* aWhich) {
  if (!aIndicator) return;
  {
    ovMutexLock lock(mWaitMutex);
    // Set before the listener is installed and the count is checked. If the last reference goes
    // between that check and the wait, OnUnreferenced has already cleared this field, and the wait
    // returns at once instead of running to its limit.
    mWaitingFor = aIndicator;
  }
  aIndicator->SetListener(this, nullptr);
  PRBool referenced = PR_FALSE;
  aIndicator->IsReferenced(&referenced);
  if (referenced) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "%s lock is referenced, wait for dereference", aWhich);
    ovMutexLock lock(mWaitMutex);
    mWaitCondition.wait_for(mWaitMutex, std::chrono::milliseconds(sLockWaitMs.load()),
                            [&]() OV_NO_THREAD_SAFETY_ANALYSIS { return mWaitingFor == nullptr; });
    mWaitingFor = nullptr;
  }
  {
    ovMutexLock lock(mWaitMutex);
    // Also covers the case without a wait: a late callback then finds nothing to match.
    mWaitingFor = nullptr;
  }
  aIndicator->SetListener(nullptr, nullptr);
  if (referenced) {
    PRUint32 count = 0;
    // A count above zero means that the time ran out or that a new reference has been taken since.
    aIndicator->GetReferenceCount(&count);
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "%s lock has now %d references", aWhich, int(count));
  }
}

NS_IMETHODIMP ovNetworkContext::OnReferenced(ovIReferenceIndicator*) { return NS_OK; }

NS_IMETHODIMP ovNetworkContext::OnUnreferenced(ovIReferenceIndicator* aIndicator) {
  ovMutexLock lock(mWaitMutex);
  // Only the indicator being waited for ends the wait. The null test matters because mWaitingFor
  // is null while nobody waits.
  if (aIndicator && aIndicator == mWaitingFor) {
    mWaitingFor = nullptr;
    mWaitCondition.notify_all();
  }
  return NS_OK;
}

// Lets connection holders finish before the rest are told to cut. With aObservers the cut is
// announced on the calling thread, and the observers have run when this returns. With null it is
// only posted, and the result says no more than whether posting worked.
nsresult ovNetworkContext::ConnectionLockWaitAndCut(nsIObserverService* aObservers) {
  nsCOMPtr<ovIReferenceIndicator> connectionLock;
  {
    ovMutexLock lock(mLock);
    connectionLock = mConnectionLock;
  }
  WaitForLock(connectionLock, "Connection");
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Clossing all connections, triggering ovelandi-network-cut");
  nsresult rv = NS_OK;
  if (aObservers) {
    rv = aObservers->NotifyObservers(static_cast<ovINetworkContext*>(this), "ovelandi-network-cut", nullptr);
  } else {
    // From the disconnect thread: observers run on the main thread.
    nsCOMPtr<ovNetworkContext> self(this);
    // The captured reference keeps the context alive until the main thread gets to this function.
    rv = OV_PostFunction(MainQueue(), [self] {
      nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
      if (observers) self->Notify(observers, "ovelandi-network-cut");
    });
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "All connection close finished");
  return rv;
}

NS_IMETHODIMP ovNetworkContext::CloseAllConnections() {
  nsresult rv;
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Blocks the caller for up to the lock wait limit while connections are still referenced.
  return ConnectionLockWaitAndCut(observers);
}

NS_IMETHODIMP ovNetworkContext::Close() {
  std::vector<nsCOMPtr<ovIOperationListener>> subscribers;
  {
    ovMutexLock lock(mLock);
    // Only a context that was never started is refused. A repeated Close passes and finds null
    // members, which the steps below tolerate.
    NS_ENSURE_TRUE_LOGGED(mRunState != OV_RUNSTATE_UNINITIALIZED, "mRunState != RUNSTATE_UNINITILIZED",
                          NS_ERROR_NOT_INITIALIZED);
    // From here on Connect answers OV_ERROR_NETWORK_NOT_RUNNING, so no new connection starts while
    // the existing ones are wound up.
    mRunState = OV_RUNSTATE_STOPPED;
    mThisHostSetup = nullptr;
    // Swapped out so that the subscribers can be called without mLock, and each entry is called
    // once.
    subscribers.swap(mThisHostSetupSubscribers);
  }
  // Nobody waits for a setup that a closed network will never deliver.
  for (auto& subscriber : subscribers)
    subscriber->OnAsyncResult(nullptr, nullptr, kSetupOperation, OV_ERROR_NETWORK_NOT_RUNNING);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Close started");
  nsresult rv;
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = Notify(observers, "ovelandi-network-pre-close");
  NS_ENSURE_SUCCESS(rv, rv);
  // Comes between the pre-close and close topics: observers of pre-close can still work with live
  // connections, those of close run after the cut.
  rv = CloseAllConnections();
  NS_ENSURE_SUCCESS(rv, rv);
  rv = Notify(observers, "ovelandi-network-close");
  NS_ENSURE_SUCCESS(rv, rv);
  rv = Notify(observers, "ovelandi-network-post-close");
  NS_ENSURE_SUCCESS(rv, rv);

  nsCOMPtr<ovIReferenceIndicator> shutdownLock;
  nsCOMPtr<ovIBackgroundThreadPool> pool;
  nsCOMPtr<ovIProtocolServer> server;
  {
    ovMutexLock lock(mLock);
    shutdownLock = mShutdownLock;
  }
  // mShutdownLock stays in place during this wait, so GetShutdownReference still works for code
  // that is finishing. Once it is cleared below, new requests get NS_ERROR_NOT_AVAILABLE.
  WaitForLock(shutdownLock, "Shutdown");
  {
    ovMutexLock lock(mLock);
    mShutdownLock = nullptr;
    mConnectionLock = nullptr;
    pool = mSocketThreadPool;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Stopping socket thread");
  // Called without mLock, since work on the socket thread may use getters that take it. For the
  // same reason mEventQueue is cleared only afterwards.
  if (pool) pool->Shutdown();
  {
    ovMutexLock lock(mLock);
    mEventQueue = nullptr;
    server = mProtocolServer;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Socket thread stoped");
  // Comes after the pool's Shutdown, and again outside mLock.
  if (server) server->Clear();
  {
    ovMutexLock lock(mLock);
    // The server and the manager were both given this context in Init; letting go of them here
    // ends this side of the mutual references.
    mProtocolServer = nullptr;
    mConnectionManager = nullptr;
    mSocketThreadPool = nullptr;
    mUserCredentials = nullptr;
    mThisHostSetupSubscribers.clear();
  }
  {
    ovMutexLock lock(mInterfacesLock);
    // Drops the objects registered by others too. The map has its own lock, so lookups do not
    // compete with mLock.
    mInterfaces.clear();
  }
  return NS_OK;
}

// ---- online and offline ----

NS_IMETHODIMP ovNetworkContext::GetWorkOnline(PRBool* aWorkOnline) {
  NS_ENSURE_TRUE(aWorkOnline, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  *aWorkOnline = mWorkOnline;
  return NS_OK;
}

NS_IMETHODIMP ovNetworkContext::SetWorkOnline(PRBool aWorkOnline) {
  bool run = false;
  {
    ovMutexLock lock(mLock);
    if (mWorkOfflineInProgress) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH,
                  "Work %s request while work offline in progress, automatically posponing",
                  aWorkOnline ? "online" : "offline");
      // Only the latest wish is kept, and Disconnect acts on it when it is done. Online followed
      // by offline during the switch leaves false here, and the context stays offline. The caller
      // gets NS_OK although nothing has happened yet.
      mPendingWorkOnline = aWorkOnline;
      return NS_OK;
    }
    if (bool(aWorkOnline) != mWorkOnline) {
      mWorkOnline = aWorkOnline;
      // Before startup is done the choice is only recorded; Observe carries it out later. Setting
      // the value already in force does nothing.
      run = mStartupDone;
    }
  }
  if (!run) return NS_OK;
  // Runs after mLock is released, because both methods take it again and call observers.
  return aWorkOnline ? WorkOnline() : WorkOffline();
}

nsresult ovNetworkContext::WorkOnline() {
  {
    ovMutexLock lock(mLock);
    // Set before the topics go out, so that observers of going online can connect at once. The
    // first topic that fails ends the sequence.
    mRunState = OV_RUNSTATE_RUNNING;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Preparing to work online");
  nsresult rv;
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  for (const char* topic : {"ovelandi-pre-work-online", "ovelandi-work-online", "ovelandi-post-work-online"}) {
    rv = Notify(observers, topic);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Work online engaged");
  return NS_OK;
}

nsresult ovNetworkContext::WorkOffline() {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Preparing to work offline");
  nsresult rv;
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Announced while the run state is still unchanged, so that observers can use the network for a
  // last time.
  rv = Notify(observers, "ovelandi-pre-work-offline");
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    mRunState = OV_RUNSTATE_STOPPED;
    mThisHostSetup = nullptr;
    // Set in the same step as the stopped state. From now on SetWorkOnline postpones instead of
    // starting a second switch beside this one.
    mWorkOfflineInProgress = true;
  }
  // The thread holds a reference of its own until its body has run.
  AddRef();
  // The rest can block for the lock wait limit and for the marker, so it gets a thread of its own.
  PRThread* thread = PR_CreateThread(PR_USER_THREAD, &ovNetworkContext::DisconnectThreadMain, this,
                                     PR_PRIORITY_NORMAL, PR_LOCAL_THREAD, PR_UNJOINABLE_THREAD, kDisconnectStackSize);
  // Without a thread the body runs here, and its Release balances the AddRef above just the same.
  if (!thread) DisconnectThreadMain(this);
  return NS_OK;
}

void ovNetworkContext::DisconnectThreadMain(void* aContext) {
  auto* self = static_cast<ovNetworkContext*>(aContext);
  self->Disconnect();
  // May destroy the object, so nothing may touch self after it.
  self->Release();
}

// The second half of going offline: wait and cut, check that the stop still holds, announce the
// new state, wait for delivery, then carry out a postponed request. The cut and the topics are
// posted to the same queue in this order, so observers see the cut first.
void ovNetworkContext::Disconnect() {
  OV_LogNameThread("ovelandi.networkcontext.disconnect");
  nsCOMPtr<nsIEventQueue> main = MainQueue();
  ConnectionLockWaitAndCut(nullptr);
  bool interrupted;
  {
    ovMutexLock lock(mLock);
    // SetWorkOnline cannot cause this, as it postpones during the switch. Init or the startup
    // notification can set the state to running while this thread waits.
    interrupted = mRunState != OV_RUNSTATE_STOPPED;
    if (interrupted) mWorkOfflineInProgress = false;
  }
  if (interrupted) {
    // The flag is cleared too: a work offline that never ends would
    // postpone every later choice for good.
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Work offline were interrupted");
    return;
  }
  nsCOMPtr<ovNetworkContext> self(this);
  for (const char* topic : {"ovelandi-work-offline", "ovelandi-post-work-offline"}) {
    OV_PostFunction(main, [self, topic] {
      nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
      if (observers) self->Notify(observers, topic);
    });
  }
  // A marker behind the notifications: once it has run they all have.
  auto delivered = std::make_shared<std::pair<ovMutex, bool>>();
  // Shared with the posted function, because the wait below can run out first. The marker then
  // still finds a valid flag, mutex and condition when it runs.
  auto signal = std::make_shared<std::condition_variable_any>();
  nsresult rv = OV_PostFunction(main, [delivered, signal] {
    ovMutexLock lock(delivered->first);
    delivered->second = true;
    signal->notify_all();
  });
  // If posting failed no marker will ever run, and waiting would only use up the full limit.
  if (NS_SUCCEEDED(rv)) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Waiting for work offline notifications delivery");
    ovMutexLock lock(delivered->first);
    signal->wait_for(delivered->first, std::chrono::milliseconds(kMarkerWaitMs),
                     [&]() OV_NO_THREAD_SAFETY_ANALYSIS { return delivered->second; });
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Work offline engaged");
  bool pendingOnline;
  {
    ovMutexLock lock(mLock);
    // Read and cleared in the same locked step that ends the switch. A request is either recorded
    // before this and picked up here, or it comes later and runs by itself, so none is lost.
    pendingOnline = mPendingWorkOnline;
    mPendingWorkOnline = false;
    mWorkOfflineInProgress = false;
  }
  if (!pendingOnline) return;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "There is pending work online request");
  // Goes through SetWorkOnline on the main thread, where the observers belong. If the switch began
  // with mWorkOnline set to false, PR_TRUE differs from it and WorkOnline runs.
  rv = OV_PostFunction(main, [self] {
    nsresult result = self->SetWorkOnline(PR_TRUE);
    if (NS_FAILED(result))
      OV_LogMessage(OV_LOG_TYPE_WARNING, OV_LOG_MODULE, __FILE__, __LINE__, self.get(), OV_LOG_FLESH,
                    "Could not engage pending work online, rv: 0x%08x", unsigned(result));
  });
  if (NS_FAILED(rv))
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Could not engage pending work online, rv: 0x%08x", unsigned(rv));
}

NS_IMETHODIMP ovNetworkContext::Observe(nsISupports*, const char* aTopic, const PRUnichar*) {
  if (!aTopic || strcmp(aTopic, kPostStartup) != 0) return NS_OK;
  bool online;
  {
    ovMutexLock lock(mLock);
    // Marked and read under one lock: a choice made before this is carried out here, one made
    // later starts its own switch in SetWorkOnline.
    mStartupDone = true;
    online = mWorkOnline;
  }
  return online ? WorkOnline() : WorkOffline();
}

// ---- connections ----

NS_IMETHODIMP ovNetworkContext::Connect(const char* aPeer, const char* aMechanismName, PRUint32 aFlags,
                                        nsISupports* aContext, nsISocketTransport** aTransport) {
  NS_ENSURE_TRUE(aTransport, NS_ERROR_INVALID_ARG);
  *aTransport = nullptr;
  nsCOMPtr<nsIEventQueue> queue;
  nsCOMPtr<ovIConnectionManager> manager;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mRunState != OV_RUNSTATE_UNINITIALIZED, "!(mRunState == RUNSTATE_UNINITILIZED)",
                          NS_ERROR_NOT_INITIALIZED);
    // A context that was started but is closed or offline gets its own error, apart from the one
    // for a missing Init.
    if (mRunState == OV_RUNSTATE_STOPPED) return OV_ERROR_NETWORK_NOT_RUNNING;
    // The local references keep the queue and the manager alive even if Close clears the members
    // during this call.
    queue = mEventQueue;
    manager = mConnectionManager;
  }
  nsresult rv;
  nsCOMPtr<ovISocketTransport> transport = do_CreateInstance(OV_SOCKETTRANSPORT_CONTRACTID, &rv);
  NS_ENSURE_TRUE_LOGGED(transport, "trans", NS_ERROR_OUT_OF_MEMORY);
  rv = transport->Init(queue);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ADDREF(*aTransport = transport);
  // The transport is itself the listener for the mechanism's result. The caller therefore holds it
  // before the connection is made, and a good return only means that the request was accepted.
  nsCOMPtr<ovIConnectionMechanismListener> listener = do_QueryInterface(transport, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(manager, NS_ERROR_NOT_INITIALIZED);
  rv = manager->Connect(aPeer, aMechanismName, aFlags, listener, aContext);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Null with NS_OK before Init and after Close, so callers have to test the result. The reference
// is added under mLock, before Close can drop the member.
NS_IMETHODIMP ovNetworkContext::GetProtocolServer(ovIProtocolServer** aServer) {
  NS_ENSURE_TRUE(aServer, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  *aServer = mProtocolServer;
  if (*aServer) NS_ADDREF(*aServer);
  return NS_OK;
}

NS_IMETHODIMP ovNetworkContext::GetUserCredentials(ovIUserCredentials** aCredentials) {
  NS_ENSURE_TRUE(aCredentials, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  *aCredentials = mUserCredentials;
  if (*aCredentials) NS_ADDREF(*aCredentials);
  return NS_OK;
}

NS_IMETHODIMP ovNetworkContext::GetEventQueue(nsIEventQueue** aEventQueue) {
  NS_ENSURE_TRUE_LOGGED(aEventQueue, "eventQueue", NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  *aEventQueue = mEventQueue;
  // Unlike the getters above, a missing queue is an error here, as before Init or after Close.
  NS_ENSURE_TRUE_LOGGED(mEventQueue, "mEventQueue", NS_ERROR_NOT_AVAILABLE);
  NS_ADDREF(*aEventQueue);
  return NS_OK;
}

// Close waits for references taken here before it stops the socket thread. It does so only up to
// the limit, so a holder that keeps one longer is not waited for.
NS_IMETHODIMP ovNetworkContext::GetShutdownReference(nsISupports** aReference) {
  NS_ENSURE_TRUE(aReference, NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovIReferenceIndicator> indicator;
  {
    ovMutexLock lock(mLock);
    indicator = mShutdownLock;
  }
  NS_ENSURE_TRUE(indicator, NS_ERROR_NOT_AVAILABLE);
  return indicator->GetReference(aReference);
}

// Both Close and going offline wait for these references before they announce the cut.
NS_IMETHODIMP ovNetworkContext::GetConnectionReference(nsISupports** aReference) {
  NS_ENSURE_TRUE(aReference, NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovIReferenceIndicator> indicator;
  {
    ovMutexLock lock(mLock);
    indicator = mConnectionLock;
  }
  NS_ENSURE_TRUE(indicator, NS_ERROR_NOT_AVAILABLE);
  return indicator->GetReference(aReference);
}

NS_IMETHODIMP ovNetworkContext::GetRunState(PRInt32* aRunState) {
  NS_ENSURE_TRUE(aRunState, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  *aRunState = mRunState;
  return NS_OK;
}

NS_IMETHODIMP ovNetworkContext::GetLocalAddress(nsACString& aAddress) {
  ovMutexLock lock(mLock);
  aAddress.Assign(mLocalAddress);
  return NS_OK;
}

NS_IMETHODIMP ovNetworkContext::SetLocalAddress(const nsACString& aAddress) {
  nsCString addrString(aAddress);
  PRNetAddr addrStruct;
  // The address must be numeric, as a host name does not parse. An empty string is accepted and
  // clears the setting. The parsed form serves only as a check; the text is what is stored.
  NS_ENSURE_TRUE_LOGGED(addrString.IsEmpty() || PR_StringToNetAddr(addrString.get(), &addrStruct) == PR_SUCCESS,
                        "addrString.IsEmpty() || PR_StringToNetAddr(addrString.get(), &addrStruct) == PR_SUCCESS",
                        NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  mLocalAddress = addrString;
  return NS_OK;
}

// Makes a getter and setter pair on an atomic member, so no lock is needed. Values are stored
// without a range check. Init overwrites Port and UdpPort, so a value for these two has to be set
// after it.
#define OV_INT_SETTING(_name, _member)                           \
  NS_IMETHODIMP ovNetworkContext::Get##_name(PRInt32* aValue) {  \
    NS_ENSURE_TRUE(aValue, NS_ERROR_INVALID_ARG);                \
    *aValue = _member.load();                                    \
    return NS_OK;                                                \
  }                                                              \
  NS_IMETHODIMP ovNetworkContext::Set##_name(PRInt32 aValue) {   \
    _member.store(aValue);                                       \
    return NS_OK;                                                \
  }

OV_INT_SETTING(UdpPort, mUdpPort)
OV_INT_SETTING(Port, mPort)
OV_INT_SETTING(HttpsTunnellingPort, mHttpsTunnellingPort)
OV_INT_SETTING(ExternalUdpPort, mExternalUdpPort)
OV_INT_SETTING(ExternalTcpPort, mExternalTcpPort)
OV_INT_SETTING(BufferLevel, mBufferLevel)

NS_IMETHODIMP ovNetworkContext::GetReuseAddress(PRBool* aReuse) {
  NS_ENSURE_TRUE(aReuse, NS_ERROR_INVALID_ARG);
  *aReuse = mReuseAddress.load();
  return NS_OK;
}

NS_IMETHODIMP ovNetworkContext::SetReuseAddress(PRBool aReuse) {
  mReuseAddress.store(aReuse);
  return NS_OK;
}

// ---- this host's setup ----

NS_IMETHODIMP ovNetworkContext::GetThisHostSetup(ovIHostInfoStructure** aSetup) {
  // Null with NS_OK while the setup is not known; SubscribeThisHostSetup is the way to wait for
  // it.
  NS_ENSURE_TRUE(aSetup, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  *aSetup = mThisHostSetup;
  if (*aSetup) NS_ADDREF(*aSetup);
  return NS_OK;
}

NS_IMETHODIMP ovNetworkContext::SetThisHostSetup(ovIHostInfoStructure* aSetup) {
  std::vector<nsCOMPtr<ovIOperationListener>> subscribers;
  {
    ovMutexLock lock(mLock);
    mThisHostSetup = aSetup;
    // Null withdraws the setup but leaves the subscribers waiting for the next one. A real setup
    // empties the list, so each subscription is answered once.
    if (aSetup) subscribers.swap(mThisHostSetupSubscribers);
  }
  for (auto& subscriber : subscribers) subscriber->OnAsyncResult(aSetup, nullptr, kSetupOperation, NS_OK);
  return NS_OK;
}

// Answers at once if the setup is known, so the listener may be called before this returns.
// Otherwise it is queued until SetThisHostSetup or Close answers it.
NS_IMETHODIMP ovNetworkContext::SubscribeThisHostSetup(ovIOperationListener* aListener) {
  NS_ENSURE_TRUE(aListener, NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovIHostInfoStructure> setup;
  {
    ovMutexLock lock(mLock);
    setup = mThisHostSetup;
    if (!setup) {
      // Tested and queued under one lock. A setup arriving at the same moment is either seen here
      // or finds the listener in the list.
      mThisHostSetupSubscribers.push_back(aListener);
      return NS_OK;
    }
  }
  aListener->OnAsyncResult(setup, nullptr, kSetupOperation, NS_OK);
  return NS_OK;
}

// ---- registry, requestor, factory ----

NS_IMETHODIMP ovNetworkContext::RegisterInterface(const nsIID& aIID, nsISupports* aObject) {
  NS_ENSURE_TRUE_LOGGED(aObject, "object", NS_ERROR_INVALID_POINTER);
  ovMutexLock lock(mInterfacesLock);
  // The first registration stays; to replace an object, unregister its IID first, as Init does.
  if (mInterfaces.count(aIID)) return NS_ERROR_ALREADY_INITIALIZED;
  mInterfaces[aIID] = aObject;
  return NS_OK;
}

NS_IMETHODIMP ovNetworkContext::UnregisterInterface(const nsIID& aIID) {
  ovMutexLock lock(mInterfacesLock);
  // Removing an IID that is not registered also succeeds, which lets Init call this without
  // checking.
  mInterfaces.erase(aIID);
  return NS_OK;
}

NS_IMETHODIMP ovNetworkContext::GetInterface(REFNSIID aIID, void** aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "result", NS_ERROR_INVALID_ARG);
  *aResult = nullptr;
  // The local reference keeps the object alive after the lock is released, so its QueryInterface
  // runs without the lock and may itself use the registry.
  nsCOMPtr<nsISupports> object;
  {
    ovMutexLock lock(mInterfacesLock);
    auto found = mInterfaces.find(aIID);
    if (found != mInterfaces.end()) object = found->second;
  }
  if (!object) return NS_NOINTERFACE;
  return object->QueryInterface(aIID, aResult);
}

NS_IMETHODIMP ovNetworkContext::CreateInstance(nsISupports*, REFNSIID aIID, void** aResult) {
  // The context is its own factory: asking for a new instance gives a further reference to this
  // same object, and the outer object is ignored.
  return QueryInterface(aIID, aResult);
}

NS_IMETHODIMP ovNetworkContext::LockFactory(PRBool) { return NS_OK; }
