/*
 * Asks a peer's hub, through the callback service, to have the peer dial this host, and passes the
 * resulting socket to the caller's listener. Connect stores the listener and the request's data
 * under mLock, registers this object with the service and then starts a timer. The service's
 * answer comes to OnMechanismResult, while a time-out goes back through the service instead of
 * straight to the listener. A set mListener marks a pending attempt: whoever moves it out delivers
 * the outcome. Calls to the service, the timer handle and the listener are made with mLock
 * released.
 */
#include "p2p/tcp/callback/ovCallbackConnectionMechanism.h"

#include <new>

#include "nsComponentManagerUtils.h"
#include "nsDebug.h"
#include "nsIEventQueue.h"
#include "nsServiceManagerUtils.h"
#include "ovICallbackService.h"
#include "ovIHostInfoService.h"
#include "ovIIPAddress.h"
#include "ovIProtocolServer.h"
#include "ovISocketWrapper.h"
#include "ovIUserCredentials.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"
#include "p2p/tcp/callback/ovCallbackService.h"

#define OV_LOG_MODULE "tcp"

NS_IMPL_ISUPPORTS(ovCallbackConnectionMechanism, ovIConnectionMechanism, ovIConnectionMechanismListener,
                  ovITimerCallback)

namespace {

// The address, or null when it is not known.
nsCOMPtr<ovIIPAddress> Address(ovIHostInfoStructure* aHost, bool aGlobal) {
  nsCOMPtr<ovIIPAddress> address;
  nsresult rv = aGlobal ? aHost->GetGlobalAddress(getter_AddRefs(address))
                        : aHost->GetLocalAddress(getter_AddRefs(address));
  if (NS_FAILED(rv)) address = nullptr;
  return address;
}

// Needs both the accessible flag and a port above 0: an accessible address with port 0 counts as
// unreachable, and so does a null address or a failing getter.
bool Reachable(ovIIPAddress* aAddress) {
  if (!aAddress) return false;
  PRBool accessible = PR_FALSE;
  PRInt32 port = 0;
  return NS_SUCCEEDED(aAddress->GetAccessible(&accessible)) && accessible && NS_SUCCEEDED(aAddress->GetPort(&port)) &&
         port > 0;
}

// Empty when the context, the credentials or the id cannot be had. Capability compares it with a
// hub name that is not empty, so an unknown own id excludes no peer.
nsCString OwnUserId() {
  nsCString id;
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID);
  nsCOMPtr<ovIUserCredentials> credentials;
  if (context && NS_SUCCEEDED(context->GetUserCredentials(getter_AddRefs(credentials))) && credentials &&
      NS_FAILED(credentials->GetUserId(id)))
    id.Truncate();
  return id;
}

}  // namespace

// Registers the callback service with the protocol server, so that the object that holds the
// requests of ConnectSteps also hears of the connections peers dial in answer.
NS_IMETHODIMP ovCallbackConnectionMechanism::Init(ovINetworkContext* aNetworkContext) {
  NS_ENSURE_TRUE_LOGGED(aNetworkContext, "networkContext", NS_ERROR_NULL_POINTER);
  nsresult rv;
  nsCOMPtr<ovIProtocolServerListener> service = do_GetService(OV_CALLBACKSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIProtocolServer> server;
  rv = aNetworkContext->GetProtocolServer(getter_AddRefs(server));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(server, "protocolServer", NS_ERROR_FAILURE);
  rv = server->RegisterProtocol(service);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovCallbackConnectionMechanism::Capability(ovIHostInfoStructure* aThisHostSetup,
                                                        ovIHostInfoStructure* aPeerHostInfo, PRBool* aCapable) {
  NS_ENSURE_TRUE(aCapable, NS_ERROR_NULL_POINTER);
  *aCapable = PR_FALSE;
  NS_ENSURE_TRUE_LOGGED(aPeerHostInfo, "remoteHost", NS_ERROR_INVALID_ARG);
  PRBool hub = PR_FALSE;
  nsresult rv = aPeerHostInfo->GetServerHost(&hub);
  NS_ENSURE_SUCCESS(rv, rv);
  // ConnectSteps sets this same flag on the hub it uses, so a host known as a hub is not itself
  // reached by callback.
  if (hub) return NS_OK;
  nsCString server;
  rv = aPeerHostInfo->GetRandevueServer(server);
  NS_ENSURE_SUCCESS(rv, rv);
  // Without a hub nobody can forward the request, and a peer whose hub is this very user has no
  // third host in between.
  if (server.IsEmpty() || server == OwnUserId()) return NS_OK;
  // With no data on this host the address test is skipped and the hub checks alone decide.
  if (!aThisHostSetup) {
    *aCapable = PR_TRUE;
    return NS_OK;
  }
  nsCOMPtr<ovIIPAddress> mine = Address(aThisHostSetup, true);
  nsCOMPtr<ovIIPAddress> theirs = Address(aPeerHostInfo, true);
  PRBool sameHost = PR_FALSE;
  // Two hosts with the same global address are told apart by their local ones. With a local port
  // of 7000 that is accessible here and port 0 at the peer, the answer is yes; if both are
  // reachable it is no, since the peer accepts connections itself.
  if (mine && theirs && NS_SUCCEEDED(mine->EqualsHost(theirs, &sameHost)) && sameHost) {
    mine = Address(aThisHostSetup, false);
    theirs = Address(aPeerHostInfo, false);
  }
  *aCapable = Reachable(mine) && !Reachable(theirs) ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

// Carries over just the timer. The copy has no listener, so its Connect is accepted even while
// this object's attempt is pending.
NS_IMETHODIMP ovCallbackConnectionMechanism::Clone(ovIConnectionMechanism** aMechanism) {
  NS_ENSURE_TRUE_LOGGED(aMechanism, "_retval", NS_ERROR_NULL_POINTER);
  nsCOMPtr<ovIConnectionMechanism> mech = new (std::nothrow) ovCallbackConnectionMechanism(mTimer);
  NS_ENSURE_TRUE_LOGGED(mech, "mech", NS_ERROR_OUT_OF_MEMORY);
  NS_ADDREF(*aMechanism = mech);
  return NS_OK;
}

NS_IMETHODIMP ovCallbackConnectionMechanism::GetName(nsACString& aName) {
  aName.AssignLiteral("callback");
  return NS_OK;
}

NS_IMETHODIMP ovCallbackConnectionMechanism::Connect(ovINetworkContext* aNetworkContext,
                                                     ovIHostInfoStructure* aThisHostSetup,
                                                     ovIHostInfoStructure* aPeerHostInfo, nsISupports* aContext,
                                                     PRUint32, ovIConnectionMechanismListener* aListener) {
  NS_ENSURE_TRUE_LOGGED(aNetworkContext, "aNetworkContext", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aListener, "aListener", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aPeerHostInfo, "remoteHost", NS_ERROR_INVALID_ARG);
  {
    // The listener goes in before the steps because the outcome may arrive on another thread
    // before ConnectSteps returns. A second Connect during an attempt is refused and leaves the
    // first listener in place.
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(!mListener, "!mListener", NS_ERROR_ALREADY_INITIALIZED);
    mListener = aListener;
  }
  bool requested = false;
  nsresult rv = ConnectSteps(aNetworkContext, aThisHostSetup, aPeerHostInfo, aContext, &requested);
  if (NS_FAILED(rv)) {
    // Nothing is reported for a failed Connect, and a request left behind
    // would refuse every later attempt to this peer.
    if (requested) {
      nsCOMPtr<ovICallbackService> service = do_GetService(OV_CALLBACKSERVICE_CONTRACTID);
      if (service) service->CancelCallback(aPeerHostInfo);
    }
    // With the listener gone, a late timer returns early and a late socket is closed in
    // OnMechanismResult, so the caller learns of the failure from the return value alone.
    ovMutexLock lock(mLock);
    mListener = nullptr;
    mTimeout = nullptr;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ovCallbackConnectionMechanism::ConnectSteps(ovINetworkContext* aNetworkContext,
                                                     ovIHostInfoStructure* aThisHostSetup,
                                                     ovIHostInfoStructure* aPeerHostInfo, nsISupports* aContext,
                                                     bool* aRequested) {
  nsresult rv;
  // The caller's context may itself be the configurator; a null context or one of another kind
  // falls back to the default TCP configurator.
  nsCOMPtr<ovISocketConfigurator> configurator = do_QueryInterface(aContext);
  if (!configurator) {
    configurator = do_GetService(OV_DEFAULT_TCP_CONFIGURATOR_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<ovICallbackService> service = do_GetService(OV_CALLBACKSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString peerId;
  rv = OV_CallbackPeerIdOf(aPeerHostInfo, peerId);
  NS_ENSURE_TRUE_LOGGED(NS_SUCCEEDED(rv), "peerIdentification", NS_ERROR_NOT_AVAILABLE);
  nsCString hub;
  rv = aPeerHostInfo->GetRandevueServer(hub);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Callback attempt to %s through %s", peerId.get(), hub.get());
  {
    // Written before RequestCallback, because OnMechanismResult reads these fields and may run
    // before that call returns.
    ovMutexLock lock(mLock);
    mNetworkContext = aNetworkContext;
    mConfigurator = configurator;
    mRemoteHost = aPeerHostInfo;
    mPeerId = peerId;
    mHub = hub;
  }
  if (!hub.IsEmpty()) {
    nsCOMPtr<ovIHostInfoService> hosts = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIHostInfoStructureMutable> hubHost;
    rv = hosts->EditHostInfoStructure(hub.get(), getter_AddRefs(hubHost));
    NS_ENSURE_SUCCESS(rv, rv);
    if (hubHost) hubHost->SetServerHost(PR_TRUE);
  }
  // Passes this object, not the caller's listener, so that the socket is configured and labelled
  // before the caller sees it. aRequested is set just after success, which tells Connect whether
  // there is a request to cancel.
  rv = service->RequestCallback(aNetworkContext, aThisHostSetup, aPeerHostInfo, this);
  NS_ENSURE_SUCCESS(rv, rv);
  *aRequested = true;
  nsCOMPtr<nsIEventQueue> queue;
  rv = aNetworkContext->GetEventQueue(getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(queue, "eventQueue", NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovITimer> timer = mTimer;
  if (!timer) {
    timer = do_GetService(OV_TIMER_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<ovITimerHandle> handle;
  // A timer that cannot be scheduled fails the whole Connect, which then cancels the request;
  // otherwise the attempt would have no bound.
  rv = timer->ScheduleOnTimer(kTimeout, queue, this, getter_AddRefs(handle));
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  // The outcome may have come already; then there is nothing to cancel.
  if (mListener) mTimeout = handle;
  return NS_OK;
}

NS_IMETHODIMP ovCallbackConnectionMechanism::OnTimer(const char*, nsISupports*) {
  nsCString peerId;
  {
    ovMutexLock lock(mLock);
    mTimeout = nullptr;
    if (!mListener) return NS_OK;
    // Copied so that mLock is free during CompleteCallback, which may lead straight into
    // OnMechanismResult, where the lock is taken again.
    peerId = mPeerId;
  }
  nsresult rv;
  nsCOMPtr<ovICallbackService> service = do_GetService(OV_CALLBACKSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Changes nothing when the request completed meanwhile.
  service->CompleteCallback(peerId, NS_ERROR_NET_TIMEOUT, nullptr);
  return NS_OK;
}

NS_IMETHODIMP ovCallbackConnectionMechanism::OnMechanismResult(ovIConnectionMechanism*, nsresult aStatus,
                                                               ovISocketWrapper* aSocketWrapper) {
  nsCOMPtr<ovITimerHandle> timeout;
  nsCOMPtr<ovIConnectionMechanismListener> listener;
  nsCOMPtr<ovISocketConfigurator> configurator;
  nsCOMPtr<ovINetworkContext> context;
  nsCOMPtr<ovIHostInfoStructure> remote;
  nsCString peerId, hub;
  {
    ovMutexLock lock(mLock);
    // Moving the listener out under the lock lets one result through; a second one finds null,
    // closes its socket and returns NS_ERROR_UNEXPECTED.
    timeout = std::move(mTimeout);
    listener = std::move(mListener);
    configurator = mConfigurator;
    context = mNetworkContext;
    remote = mRemoteHost;
    peerId = mPeerId;
    hub = mHub;
  }
  if (timeout) timeout->Cancel();
  nsCOMPtr<ovISocketWrapper> wrapper = aSocketWrapper;
  if (!listener) {
    if (wrapper) wrapper->Close();
    NS_ENSURE_TRUE_LOGGED(listener, "mListener", NS_ERROR_UNEXPECTED);
  }
  nsresult status = aStatus;
  // A success without a socket is turned into a failure, so the steps below may use the wrapper
  // unchecked.
  if (NS_SUCCEEDED(status) && !wrapper) status = NS_ERROR_UNEXPECTED;
  if (NS_SUCCEEDED(status)) {
    wrapper->SetConnectionFashion(NS_LITERAL_CSTRING("callback"));
    if (configurator) status = configurator->Configure(context, wrapper, remote);
    if (NS_SUCCEEDED(status)) wrapper->SetRelayHostname(hub);
  }
  if (NS_FAILED(status) && wrapper) {
    // A connection that could not be configured is nobody's.
    wrapper->Close();
    wrapper = nullptr;
  }
  // This status alone drops the hub's host info. A time-out or NS_ERROR_NOT_AVAILABLE leaves it in
  // place, as does an empty hub name.
  if (status == OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE && !hub.IsEmpty()) {
    nsCOMPtr<ovIHostInfoService> hosts = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID);
    if (hosts) hosts->DeleteHostInfoStructure(hub.get());
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Result of callback attempt to %s is 0x%08x", peerId.get(), status);
  listener->OnMechanismResult(this, status, NS_SUCCEEDED(status) ? wrapper.get() : nullptr);
  return NS_OK;
}
