#include "network/context/src/ovConnectionManager.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "network/context/src/ovDefaultConnectionMechanism.h"
#include "network/core/src/ovPostedFunction.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueue.h"
#include "nsIInterfaceRequestor.h"
#include "nsServiceManagerUtils.h"
#include "ovDeploymentSettings.h"
#include "ovIHostInfoService.h"
#include "ovIMaintenanceMonitor.h"
#include "ovITimer.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"

#define OV_LOG_MODULE "networkcontext"

namespace {
// In milliseconds, so two minutes. It is read when a request arms its timer, so a change affects
// only requests started later.
std::atomic<PRUint32> sWaitLimit{120000};
const PRUint32 kInvalidationMs = 900000;
// OnAsyncResult tells its answers apart by these topics. Resolve passes kResolveFailure itself
// when the lookup cannot be started.
const char kHostInfoOperation[] = "ovIHostInfoService.getHostInfoStructure";
const char kResolveFailure[] = "DoResolve failure";
const char kSetupOperation[] = "ovINetworkContext.subscribeThisHostSetup";
}  // namespace

// ---- the manager ----

NS_IMPL_ISUPPORTS(ovConnectionManager, ovIConnectionManager)

void ovConnectionManager::SetWaitLimitForTesting(PRUint32 aMilliseconds) { sWaitLimit.store(aMilliseconds); }
PRUint32 ovConnectionManager::WaitLimit() { return sWaitLimit.load(); }

// Has to come before Connect, which fails with NS_ERROR_INVALID_ARG while there is no context.
NS_IMETHODIMP ovConnectionManager::Init(ovINetworkContext* aNetworkContext) {
  ovMutexLock lock(mLock);
  mNetworkContext = aNetworkContext;
  return NS_OK;
}

NS_IMETHODIMP ovConnectionManager::RegisterMechanism(const char* aName, PRInt32 aPriority) {
  NS_ENSURE_TRUE(aName, NS_ERROR_INVALID_ARG);
  nsCString contract(OV_CONNECTIONMECHANISM_CONTRACTID_PREFIX);
  contract.Append(aName);
  nsresult rv;
  nsCOMPtr<ovIConnectionMechanism> mechanism = do_CreateInstance(contract.get(), &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    context = mNetworkContext;
  }
  rv = mechanism->Init(context);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Registered mechanism %s with priority %d", aName, int(aPriority));
  if (aPriority == 0) return NS_OK;
  ovMutexLock lock(mLock);
  auto at = std::find_if(mMechanisms.begin(), mMechanisms.end(), [&](const Entry& e) { return e.mPriority > aPriority; });
  mMechanisms.insert(at, Entry{aName, aPriority});
  return NS_OK;
}

NS_IMETHODIMP ovConnectionManager::Connect(const char* aPeer, const char* aMechanismName, PRUint32 aFlags,
                                           ovIConnectionMechanismListener* aListener, nsISupports* aContext) {
  NS_ENSURE_TRUE_LOGGED(aListener, "listener", NS_ERROR_INVALID_POINTER);
  nsCOMPtr<ovIConnectionMechanism> mechanism;
  nsresult rv;
  // A null or empty name means the default too. The chooser gets its own copy of the names in
  // priority order, so later registrations do not change a connection under way.
  if (!aMechanismName || !*aMechanismName || strcmp(aMechanismName, "default") == 0) {
    auto names = std::make_unique<std::vector<std::string>>();
    {
      ovMutexLock lock(mLock);
      for (const Entry& e : mMechanisms) names->push_back(e.mName);
    }
    nsCOMPtr<ovDefaultConnectionMechanism> chooser = new (std::nothrow) ovDefaultConnectionMechanism();
    NS_ENSURE_TRUE(chooser, NS_ERROR_OUT_OF_MEMORY);
    rv = chooser->SetMechanismNames(std::move(names));
    NS_ENSURE_SUCCESS(rv, rv);
    mechanism = chooser;
  } else {
    nsCString contract(OV_CONNECTIONMECHANISM_CONTRACTID_PREFIX);
    contract.Append(aMechanismName);
    mechanism = do_CreateInstance(contract.get(), &rv);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    context = mNetworkContext;
  }
  NS_ENSURE_TRUE_LOGGED(context, "mNetworkContext = networkContext", NS_ERROR_INVALID_ARG);
  // May stay null without failing the call; StartOrWait decides later whether the request has to
  // wait for it.
  nsCOMPtr<ovIHostInfoStructure> setup;
  rv = context->GetThisHostSetup(getter_AddRefs(setup));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovConnectionRequest> request = new (std::nothrow) ovConnectionRequest();
  NS_ENSURE_TRUE(request, NS_ERROR_OUT_OF_MEMORY);
  rv = request->Init(context, setup, aPeer, mechanism, aFlags, aListener, aContext);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// ---- the request ----

NS_IMPL_ISUPPORTS(ovConnectionRequest, ovIOperationListener, ovIConnectionMechanismListener, ovIProxyInfoSubscriber,
                  ovITimerCallback)

nsresult ovConnectionRequest::Init(ovINetworkContext* aNetworkContext, ovIHostInfoStructure* aThisHostSetup,
                                   const char* aPeer, ovIConnectionMechanism* aMechanism, PRUint32 aFlags,
                                   ovIConnectionMechanismListener* aListener, nsISupports* aContext) {
  NS_ENSURE_TRUE_LOGGED(mNetworkContext = aNetworkContext, "mNetworkContext = networkContext", NS_ERROR_INVALID_ARG);
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mListener = aListener, "mListener = listener", NS_ERROR_INVALID_ARG);
  }
  NS_ENSURE_TRUE_LOGGED(mMech = aMechanism, "mMech = mech", NS_ERROR_INVALID_ARG);
  mThisHostSetup = aThisHostSetup;
  mPeer.Assign(aPeer ? aPeer : "");
  mFlags = aFlags;
  mContext = aContext;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Connecting peer %s", mPeer.get());

  // Nothing waits for ever: a request still waiting for the proxy settings
  // or this host's setup when the limit passes ends with a timeout.
  nsresult rv;
  nsCOMPtr<ovITimer> timer = do_GetService(OV_TIMER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIEventQueue> queue;
  rv = mNetworkContext->GetEventQueue(getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovITimerHandle> handle;
  // Armed before the subscription below, so the wait for the proxy settings is already bounded.
  rv = timer->ScheduleOnTimer(ovConnectionManager::WaitLimit(), queue, this, getter_AddRefs(handle));
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    mWaitTimer = handle;
  }
  nsCOMPtr<ovIProxyInfoService> proxies = do_GetService(OV_PROXYINFOSERVICE_CONTRACTID, &rv);
  if (NS_SUCCEEDED(rv)) rv = proxies->Subscribe(this);
  // The caller learns of this failure from the return value. Dropping the listener keeps a timer
  // that is already firing from reporting a second result.
  if (NS_FAILED(rv)) {
    ovMutexLock lock(mLock);
    mListener = nullptr;
    if (mWaitTimer) mWaitTimer->Cancel();
    mWaitTimer = nullptr;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovConnectionRequest::OnTimer(const char*, nsISupports*) {
  {
    ovMutexLock lock(mLock);
    mWaitTimer = nullptr;
    // A timer may already be on its way when StartMechanism cancels it; once the mechanism has
    // been started, the result is left to it.
    if (mConnecting || !mListener) return NS_OK;
  }
  OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Connecting peer %s timed out waiting", mPeer.get());
  Finish(NS_ERROR_NET_TIMEOUT, nullptr);
  return NS_OK;
}

// Moves the work to the network context's queue instead of doing it on the notifying thread. The
// captured reference keeps the request alive until Resolve has run.
NS_IMETHODIMP ovConnectionRequest::OnProxyInfoResolved(ovIProxyInfoService*) {
  nsCOMPtr<nsIEventQueue> queue;
  nsresult rv = mNetworkContext->GetEventQueue(getter_AddRefs(queue));
  nsCOMPtr<ovConnectionRequest> self(this);
  if (NS_SUCCEEDED(rv)) rv = OV_PostFunction(queue, [self] { self->Resolve(); });
  if (NS_FAILED(rv)) Finish(rv, nullptr);
  return NS_OK;
}

void ovConnectionRequest::Resolve() {
  nsresult rv;
  nsCOMPtr<ovIHostInfoService> hostInfo = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID, &rv);
  if (NS_SUCCEEDED(rv)) rv = hostInfo->GetHostInfoStructure(mPeer.get(), this);
  // A lookup that cannot start takes the same path as one that failed, so the host info is
  // invalidated and the listener is told.
  if (NS_FAILED(rv)) OnAsyncResult(nullptr, nullptr, kResolveFailure, rv);
}

// Receives both the peer's host info and, if StartOrWait subscribed for it, this host's setup.
// Failures in either branch end in Finish; an unknown topic is returned as an error and leaves the
// request as it was.
NS_IMETHODIMP ovConnectionRequest::OnAsyncResult(nsISupports* aResult, nsISupports*, const char* aTopic,
                                                 nsresult aStatus) {
  NS_ENSURE_TRUE_LOGGED(aTopic, "aTopic", NS_ERROR_INVALID_ARG);
  if (strcmp(aTopic, kSetupOperation) == 0) {
    if (NS_FAILED(aStatus)) {
      Finish(aStatus, nullptr);
      return NS_OK;
    }
    nsresult rv;
    nsCOMPtr<ovIHostInfoStructure> setup = do_QueryInterface(aResult, &rv);
    if (NS_FAILED(rv)) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "This host's setup is no host information, 0x%08x", unsigned(rv));
      Finish(rv, nullptr);
      return rv;
    }
    mThisHostSetup = setup;
    rv = StartMechanism();
    if (NS_FAILED(rv)) Finish(rv, nullptr);
    return NS_OK;
  }
  if (strcmp(aTopic, kHostInfoOperation) == 0 || strcmp(aTopic, kResolveFailure) == 0) {
    nsresult rv = OnHostInfo(aResult, aStatus);
    if (NS_FAILED(rv)) Finish(rv, nullptr);
    return NS_OK;
  }
  return NS_ERROR_UNEXPECTED;
}

// Best effort: without the service nothing happens, and the results of both calls are ignored, so
// the failure that led here is the one the listener gets.
void ovConnectionRequest::Invalidate() {
  nsCOMPtr<ovIHostInfoService> hostInfo = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID);
  if (!hostInfo) return;
  nsCOMPtr<ovIHostInfoStructureMutable> view;
  hostInfo->EditHostInfoStructure(mPeer.get(), getter_AddRefs(view));
  view = nullptr;  // the edit ends before the expiry takes the lock
  hostInfo->InvalidateHostInfoStructure(mPeer.get(), kInvalidationMs);
}

nsresult ovConnectionRequest::OnHostInfo(nsISupports* aResult, nsresult aStatus) {
  // Compares the status as it arrived: NS_ERROR_NOT_AVAILABLE is turned into this same code
  // further down, but does not start the monitor.
  if (aStatus == OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE) {
    nsCOMPtr<nsIInterfaceRequestor> registry = do_QueryInterface(mNetworkContext);
    nsCOMPtr<ovIMaintenanceMonitor> monitor;
    if (registry) registry->GetInterface(NS_GET_IID(ovIMaintenanceMonitor), getter_AddRefs(monitor));
    if (monitor) monitor->Start();
  }
  if (NS_SUCCEEDED(aStatus)) {
    nsresult rv;
    mPeerHostInfo = do_QueryInterface(aResult, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    return StartOrWait();
  }
  OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Peer %s network info could not be resolved, result 0x%08x",
                 mPeer.get(), unsigned(aStatus));
  nsresult status = aStatus == NS_ERROR_NOT_AVAILABLE ? OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE : aStatus;
  Invalidate();
  // Still a failure code, which makes OnAsyncResult finish the request with it.
  return status;
}

// Waits for this host's setup only if it is missing, the peer names no preferred mechanism, and
// the peer is neither a server host, an address host nor a hub. A hub, for example, is connected
// at once with a null setup, while an ordinary peer without a preference subscribes and starts
// from OnAsyncResult.
nsresult ovConnectionRequest::StartOrWait() {
  const char* preferred = nullptr;
  mPeerHostInfo->GetPreferredMechanism(&preferred);
  if (!preferred && !mThisHostSetup) {
    PRBool serverHost = PR_FALSE, addressHost = PR_FALSE, hub = PR_FALSE;
    mPeerHostInfo->GetServerHost(&serverHost);
    mPeerHostInfo->GetAddressHost(&addressHost);
    // A failed domain check counts as not being a hub, which leans towards waiting.
    if (NS_FAILED(mPeerHostInfo->IsInDomain(nsCString(OV_HUBS_DOMAIN), &hub))) hub = PR_FALSE;
    if (!serverHost && !addressHost && !hub) return mNetworkContext->SubscribeThisHostSetup(this);
  }
  return StartMechanism();
}

nsresult ovConnectionRequest::StartMechanism() {
  {
    ovMutexLock lock(mLock);
    // Set under the same lock that OnTimer takes, so a timeout arriving after this point gives way
    // to the mechanism.
    mConnecting = true;
    if (mWaitTimer) mWaitTimer->Cancel();
    mWaitTimer = nullptr;
  }
  // Called without the lock, because a result delivered from inside Connect would reach Finish,
  // which takes it.
  nsresult rv = mMech->Connect(mNetworkContext, mThisHostSetup, mPeerHostInfo, mContext, mFlags, this);
  if (NS_FAILED(rv))
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Mechanism failed to start connecting to peer %s, result 0x%08x",
                   mPeer.get(), unsigned(rv));
  return rv;
}

NS_IMETHODIMP ovConnectionRequest::OnMechanismResult(ovIConnectionMechanism*, nsresult aStatus,
                                                     ovISocketWrapper* aSocketWrapper) {
  if (NS_FAILED(aStatus)) {
    // Done before the listener is told, so a retry started from its callback comes after the
    // invalidation.
    Invalidate();
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Mechanism failed to connect to peer %s, result 0x%08x", mPeer.get(),
                   unsigned(aStatus));
  }
  Finish(aStatus, aSocketWrapper);
  return NS_OK;
}

// May be reached from the timer, the lookup and the mechanism. The first caller takes the listener
// and later ones find none and return. The listener is called after the lock is released, so it
// may call back into this code.
void ovConnectionRequest::Finish(nsresult aStatus, ovISocketWrapper* aWrapper) {
  nsCOMPtr<ovIConnectionMechanismListener> listener;
  {
    ovMutexLock lock(mLock);
    listener = std::move(mListener);
    if (mWaitTimer) mWaitTimer->Cancel();
    mWaitTimer = nullptr;
  }
  if (!listener) return;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Peer %s connected with result 0x%08x", mPeer.get(), unsigned(aStatus));
  listener->OnMechanismResult(mMech, aStatus, aWrapper);
}
