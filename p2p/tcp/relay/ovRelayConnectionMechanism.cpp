/*
 * Reaches a peer through a hub when no direct connection can be expected. Connect notes the hub,
 * the target's id and the listener, then starts either a robust negotiation or a plain upkeep
 * request, and hands itself to that helper as the place to deliver the outcome. The helper's
 * result comes back to OnAttemptResult, which may turn one failed robust attempt into an upkeep
 * request and otherwise configures the channel and tells the listener. The listener is the member
 * shared under mLock; taking it out is what makes the report happen once. Init and TieHub stand
 * apart from an attempt: they register the answering protocols and tie this user to a hub.
 */
#include "p2p/tcp/relay/ovRelayConnectionMechanism.h"

#include <new>

#include "nsComponentManagerUtils.h"
#include "nsDebug.h"
#include "nsServiceManagerUtils.h"
#include "ovIFeaturesClientService.h"
#include "ovIHostInfoService.h"
#include "ovIIPAddress.h"
#include "ovIProtocolServer.h"
#include "ovISocketWrapper.h"
#include "ovIUserCredentials.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"
#include "p2p/tcp/relay/ovRelayClientProtocol.h"
#include "p2p/tcp/relay/ovRobustRelayNegotiator.h"

#define OV_LOG_MODULE "tcp"

NS_IMPL_ISUPPORTS(ovRelayConnectionMechanism, ovIConnectionMechanism, ovIHubTie)

NS_IMETHODIMP ovRelayConnectionMechanism::Init(ovINetworkContext* aNetworkContext) {
  NS_ENSURE_TRUE(aNetworkContext, NS_ERROR_INVALID_ARG);
  mNetworkContext = aNetworkContext;
  nsCOMPtr<ovIProtocolServer> server;
  nsresult rv = aNetworkContext->GetProtocolServer(getter_AddRefs(server));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(server, "protocolServer", NS_ERROR_FAILURE);
  nsCOMPtr<ovIProtocolServerListener> client = new (std::nothrow) ovRelayClientProtocol();
  NS_ENSURE_TRUE_LOGGED(client, "relayClient", NS_ERROR_OUT_OF_MEMORY);
  nsCOMPtr<ovIProtocolServerListener> robust = new (std::nothrow) ovRobustRelayNegotiator();
  NS_ENSURE_TRUE_LOGGED(robust, "robustProtocolNeg", NS_ERROR_OUT_OF_MEMORY);
  // Both objects are built before either is registered, so running out of memory leaves the server
  // unchanged.
  rv = server->RegisterProtocol(client);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = server->RegisterProtocol(robust);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

namespace {

// The address a direct connection would use: the global one, or the
// local one when both sides sit behind the same public address.
nsresult ChosenAddress(ovIHostInfoStructure* aLocal, ovIHostInfoStructure* aRemote, ovIIPAddress** aAddress) {
  *aAddress = nullptr;
  nsCOMPtr<ovIIPAddress> remote, local;
  nsresult rv = aRemote->GetGlobalAddress(getter_AddRefs(remote));
  // A host without this address is a normal case and leaves the pointer null; other errors end the
  // choice.
  if (rv != NS_ERROR_NOT_AVAILABLE) NS_ENSURE_SUCCESS(rv, rv);
  rv = aLocal->GetGlobalAddress(getter_AddRefs(local));
  if (rv != NS_ERROR_NOT_AVAILABLE) NS_ENSURE_SUCCESS(rv, rv);
  PRBool same = PR_FALSE;
  if (remote && local && NS_SUCCEEDED(local->EqualsHost(remote, &same)) && same) {
    remote = nullptr;
    // A peer that has no local address to offer yields null here, which Capability treats as not
    // directly reachable.
    rv = aRemote->GetLocalAddress(getter_AddRefs(remote));
    if (rv != NS_ERROR_NOT_AVAILABLE) NS_ENSURE_SUCCESS(rv, rv);
  }
  *aAddress = remote.forget().take();
  return NS_OK;
}

}  // namespace

// Relaying is offered only where a direct connection looks impossible. A chosen address that is
// accessible on port 7000 gives false; the same address with port 0, one that is not accessible,
// or no address at all gives true. The early returns rely on the answer having been set to false
// first.
NS_IMETHODIMP ovRelayConnectionMechanism::Capability(ovIHostInfoStructure* aThisHostSetup,
                                                     ovIHostInfoStructure* aPeerHostInfo, PRBool* aCapable) {
  NS_ENSURE_TRUE(aCapable, NS_ERROR_NULL_POINTER);
  *aCapable = PR_FALSE;
  NS_ENSURE_TRUE_LOGGED(aPeerHostInfo, "remoteHost", NS_ERROR_INVALID_ARG);
  nsresult rv;
  PRBool hub = PR_FALSE;
  rv = aPeerHostInfo->GetServerHost(&hub);
  NS_ENSURE_SUCCESS(rv, rv);
  // Connect sets this same flag on the hub it goes through.
  if (hub) return NS_OK;
  nsCString rendezvous;
  rv = aPeerHostInfo->GetRandevueServer(rendezvous);
  NS_ENSURE_SUCCESS(rv, rv);
  // Without a rendezvous server there is no hub to ask.
  if (rendezvous.IsEmpty()) return NS_OK;
  nsCOMPtr<ovIUserCredentials> credentials = do_GetService(OV_USERCREDENTIALS_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString self;
  rv = credentials->GetUserId(self);
  NS_ENSURE_SUCCESS(rv, rv);
  // This user is the target's hub: there is nobody to relay through.
  if (rendezvous.Equals(self)) return NS_OK;
  // With no local setup the addresses cannot be compared, so the hub checks above decide alone.
  if (!aThisHostSetup) {
    *aCapable = PR_TRUE;
    return NS_OK;
  }
  nsCOMPtr<ovIIPAddress> chosen;
  rv = ChosenAddress(aThisHostSetup, aPeerHostInfo, getter_AddRefs(chosen));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool accessible = PR_FALSE;
  PRInt32 port = 0;
  // Without an address the defaults, not accessible and port 0, lead to a capable answer.
  if (chosen) {
    rv = chosen->GetAccessible(&accessible);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = chosen->GetPort(&port);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  *aCapable = accessible && port > 0 ? PR_FALSE : PR_TRUE;
  return NS_OK;
}

// The new object starts empty: no hub, target or network context is carried over, and Init is not
// run on it, so the protocols are not registered again. Connect fills in what the attempt needs.
NS_IMETHODIMP ovRelayConnectionMechanism::Clone(ovIConnectionMechanism** aMechanism) {
  NS_ENSURE_TRUE_LOGGED(aMechanism, "_retval", NS_ERROR_NULL_POINTER);
  nsCOMPtr<ovIConnectionMechanism> mechanism = new (std::nothrow) ovRelayConnectionMechanism();
  NS_ENSURE_TRUE_LOGGED(mechanism, "mech", NS_ERROR_OUT_OF_MEMORY);
  *aMechanism = mechanism.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovRelayConnectionMechanism::GetName(nsACString& aName) {
  aName.AssignLiteral("relay");
  return NS_OK;
}

// The answer follows the current state, so after a fallback the final log line says "upkeep"
// although the attempt began as "robust".
const char* ovRelayConnectionMechanism::Kind() { return mRobust ? "robust" : "upkeep"; }

NS_IMETHODIMP ovRelayConnectionMechanism::Connect(ovINetworkContext* aNetworkContext, ovIHostInfoStructure*,
                                                  ovIHostInfoStructure* aPeerHostInfo, nsISupports* aContext,
                                                  PRUint32 aFlags, ovIConnectionMechanismListener* aListener) {
  NS_ENSURE_TRUE_LOGGED(aNetworkContext, "aNetworkContext", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aListener, "aListener", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aPeerHostInfo, "remoteHost", NS_ERROR_INVALID_ARG);
  nsresult rv = aPeerHostInfo->GetRandevueServer(mHub);
  NS_ENSURE_SUCCESS(rv, rv);
  // A nonzero flag asks for the robust way. The feature switch can only take that away; if the
  // service is missing or its query fails, the flag stands.
  mRobust = aFlags != 0 ? 1 : 0;
  nsCOMPtr<ovIFeaturesClientService> features = do_GetService(OV_FEATURESCLIENTSERVICE_CONTRACTID);
  PRBool disabled = PR_FALSE;
  if (features && NS_SUCCEEDED(features->IsFeatureDisabled("robust_relay", &disabled)) && disabled) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Robust relay feature disabled");
    mRobust = 0;
  }
  nsCString remoteName;
  aPeerHostInfo->GetPeerId(remoteName);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Relay attempt (%s) to %s through %s", Kind(), remoteName.get(),
              mHub.get());
  // The target's peer id names it to the hub: a peer nobody can name
  // cannot be relayed to.
  aPeerHostInfo->GetPeerIdentification(getter_AddRefs(mPeerIdentification));
  if (mPeerIdentification) mPeerIdentification->GetPeerId(mTargetId);
  NS_ENSURE_TRUE_LOGGED(!mTargetId.IsEmpty(), "peerIdentification", NS_ERROR_NOT_AVAILABLE);
  if (!mHub.IsEmpty()) {
    nsCOMPtr<ovIHostInfoService> hosts = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIHostInfoStructureMutable> hub;
    rv = hosts->EditHostInfoStructure(mHub.get(), getter_AddRefs(hub));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = hub->SetServerHost(PR_TRUE);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // A null context, or one that is no configurator, gives null here and makes Prepare create the
  // default one.
  nsCOMPtr<ovISocketConfigurator> configurator = do_QueryInterface(aContext);
  // This has to come before either helper starts, because OnAttemptResult uses the listener,
  // configurator and remote host stored here.
  rv = Prepare(aNetworkContext, aPeerHostInfo, configurator, aListener);
  NS_ENSURE_SUCCESS(rv, rv);
  if (mRobust) {
    nsRefPtr<ovRobustRelayNegotiator> negotiator = new (std::nothrow) ovRobustRelayNegotiator();
    NS_ENSURE_TRUE_LOGGED(negotiator, "protocol", NS_ERROR_OUT_OF_MEMORY);
    rv = negotiator->Start(aNetworkContext, mTargetId, this);
  } else {
    nsRefPtr<ovRelayClientProtocol> protocol = new (std::nothrow) ovRelayClientProtocol();
    NS_ENSURE_TRUE_LOGGED(protocol, "protocol", NS_ERROR_OUT_OF_MEMORY);
    rv = protocol->Request(aNetworkContext, mHub, mTargetId, this);
  }
  if (NS_FAILED(rv)) {
    // The caller learns of this failure from the return value. Dropping the listener keeps a late
    // OnAttemptResult from reporting the same attempt again.
    ovMutexLock lock(mLock);
    mListener = nullptr;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// The hub and the identification are read only if still empty, so values from Connect are kept and
// a caller that comes here directly gets them filled in.
nsresult ovRelayConnectionMechanism::Prepare(ovINetworkContext* aNetworkContext, ovIHostInfoStructure* aPeerHostInfo,
                                             ovISocketConfigurator* aConfigurator,
                                             ovIConnectionMechanismListener* aListener) {
  NS_ENSURE_TRUE(aPeerHostInfo && aListener, NS_ERROR_INVALID_ARG);
  nsresult rv;
  mRemoteHost = aPeerHostInfo;
  mNetworkContext = aNetworkContext;
  if (mHub.IsEmpty()) aPeerHostInfo->GetRandevueServer(mHub);
  if (!mPeerIdentification) {
    aPeerHostInfo->GetPeerIdentification(getter_AddRefs(mPeerIdentification));
    if (mPeerIdentification) mPeerIdentification->GetPeerId(mTargetId);
  }
  mConfigurator = aConfigurator;
  if (!mConfigurator) {
    mConfigurator = do_CreateInstance(OV_DEFAULT_TCP_CONFIGURATOR_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // The listener is stored last, after the step that can fail, so a failed Prepare does not
  // install it.
  ovMutexLock lock(mLock);
  mListener = aListener;
  return NS_OK;
}

NS_IMETHODIMP ovRelayConnectionMechanism::TieHub(ovINetworkContext* aNetworkContext, const char* aHubName,
                                                 ovIOperationListener* aListener) {
  NS_ENSURE_TRUE(aNetworkContext && aHubName, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(aListener, "listener", NS_ERROR_INVALID_ARG);
  nsRefPtr<ovRelayClientProtocol> protocol = new (std::nothrow) ovRelayClientProtocol();
  NS_ENSURE_TRUE_LOGGED(protocol, "protocol", NS_ERROR_OUT_OF_MEMORY);
  // The tie's outcome goes straight from the protocol to aListener; none of the attempt's members
  // is involved. The dependent string borrows aHubName, which must stay valid during the call.
  nsresult rv = protocol->Bind(aNetworkContext, nsDependentCString(aHubName), aListener);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

void ovRelayConnectionMechanism::OnAttemptResult(nsresult aStatus, ovISocketWrapper* aWrapper) {
  nsresult status = aStatus;
  nsCOMPtr<ovISocketWrapper> wrapper = NS_SUCCEEDED(status) ? aWrapper : nullptr;
  if (NS_FAILED(status) && mRobust) {
    // Cleared before the new request, so a second failure skips this branch and is reported. If
    // the request cannot even be started, the code goes on below with the robust attempt's status.
    mRobust = 0;
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Robust relay attempt failed, trying upkeep only connection");
    if (mPeerIdentification && mRemoteHost) {
      nsCString rendezvous;
      mRemoteHost->GetRandevueServer(rendezvous);
      nsRefPtr<ovRelayClientProtocol> protocol = new (std::nothrow) ovRelayClientProtocol();
      if (protocol && NS_SUCCEEDED(protocol->Request(mNetworkContext, rendezvous, mTargetId, this))) return;
    }
  }
  nsCOMPtr<ovIConnectionMechanismListener> listener;
  {
    // The lock covers only the move. The listener is called after it is released, so the callback
    // may enter this object again, and a second result finds no listener.
    ovMutexLock lock(mLock);
    listener = std::move(mListener);
  }
  if (!listener) {
    NS_LOG_FAILED_CHECK("NS_ENSURE_TRUE(%s) failed", "mListener");
    // With no listener left nobody would take this channel over, so it is closed here.
    if (wrapper) wrapper->Close();
    return;
  }
  if (NS_SUCCEEDED(status) && wrapper) {
    wrapper->SetConnectionFashion(NS_LITERAL_CSTRING("relay"));
    // The requester recorded the hub it went through; the rendezvous
    // server stands in when it did not.
    nsCString hub;
    wrapper->GetRelayHostname(hub);
    if (hub.IsEmpty()) wrapper->SetRelayHostname(mHub);
    // A configuration error replaces the attempt's success and is what the listener hears.
    if (mConfigurator) status = mConfigurator->Configure(mNetworkContext, wrapper, mRemoteHost);
    if (NS_FAILED(status)) {
      // A channel that could not be configured is nobody's.
      wrapper->Close();
      wrapper = nullptr;
    }
  } else if (NS_SUCCEEDED(status)) {
    // Success without a channel becomes a failure, so the listener is not given NS_OK together
    // with a null wrapper.
    status = NS_ERROR_UNEXPECTED;
  }
  // What is dropped is the stored record of the hub, not that of the target. A missing service is
  // passed over because the outcome must still be reported.
  if (status == OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE && !mHub.IsEmpty()) {
    nsCOMPtr<ovIHostInfoService> hosts = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID);
    if (hosts) hosts->DeleteHostInfoStructure(mHub.get());
  }
  nsCString remoteName;
  if (mRemoteHost) mRemoteHost->GetPeerId(remoteName);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Result of (%s) relay connection attempt to %s is 0x%08x", Kind(),
              remoteName.get(), unsigned(status));
  listener->OnMechanismResult(this, status, NS_SUCCEEDED(status) ? wrapper.get() : nullptr);
}
