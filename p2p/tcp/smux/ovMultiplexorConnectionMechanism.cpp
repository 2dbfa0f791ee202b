/*
 * Connects to a peer by opening a channel in a multiplexed tunnel, which later connections to the
 * same peer can reuse. Connect and ConnectPooled both run Prepare, which settles the peer id and
 * the choice between a robust and an upkeep tunnel, and then search the network context's tunnel
 * maps. Without a match Connect builds and stores a new tunnel, while ConnectPooled gives up. The
 * tunnel reports to OnMechanismResult, which configures the socket and passes it to the caller's
 * listener. The members hold the state of one attempt, so simultaneous attempts need separate
 * objects.
 */
#include "p2p/tcp/smux/ovMultiplexorConnectionMechanism.h"

#include <new>

#include "nsComponentManagerUtils.h"
#include "nsDebug.h"
#include "nsIInterfaceRequestor.h"
#include "nsServiceManagerUtils.h"
#include "ovIFeaturesClientService.h"
#include "ovIHostVersionService.h"
#include "ovIPeerIdentification.h"
#include "ovISMUXTunnel.h"
#include "ovISocketWrapper.h"
#include "ovIProtocolServer.h"
#include "ovLog.h"

#define OV_LOG_MODULE "tcp"

NS_IMPL_ISUPPORTS(ovMultiplexorConnectionMechanism, ovIConnectionMechanism, ovIPooledConnectionMechanism,
                  ovIConnectionMechanismListener)

NS_IMETHODIMP ovMultiplexorConnectionMechanism::Init(ovINetworkContext* aNetworkContext) {
  NS_ENSURE_TRUE(aNetworkContext, NS_ERROR_INVALID_ARG);
  nsresult rv;
  // The network context supplies the map set through its interface requestor, and Connect and
  // ConnectPooled get theirs from there too.
  nsCOMPtr<ovIMuxTunnelMapSet> maps = do_GetInterface(aNetworkContext, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIMuxTunnelMap> plain, robust;
  rv = maps->GetUpkeepMap(getter_AddRefs(plain));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = maps->GetRobustMap(getter_AddRefs(robust));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIProtocolServer> server;
  rv = aNetworkContext->GetProtocolServer(getter_AddRefs(server));
  NS_ENSURE_SUCCESS(rv, rv);
  // Checked separately because the getter may succeed and still leave the pointer null.
  NS_ENSURE_TRUE_LOGGED(server, "protocolServer", NS_ERROR_FAILURE);
  // The maps themselves are registered as protocol listeners, so each must implement
  // ovIProtocolServerListener; one that does not makes Init fail.
  for (ovIMuxTunnelMap* map : {plain.get(), robust.get()}) {
    nsCOMPtr<ovIProtocolServerListener> listener = do_QueryInterface(map, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = server->RegisterProtocol(listener);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// Answers yes for any peer whose host information is given, without looking into it. A peer
// without an id is turned down only later, in Prepare.
NS_IMETHODIMP ovMultiplexorConnectionMechanism::Capability(ovIHostInfoStructure*, ovIHostInfoStructure* aPeerHostInfo,
                                                           PRBool* aCapable) {
  NS_ENSURE_TRUE(aCapable, NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aPeerHostInfo, "remoteHostInfo", NS_ERROR_INVALID_ARG);
  *aCapable = PR_TRUE;
  return NS_OK;
}

// Hands out a blank object: neither the listener nor any other state of this attempt is carried
// over.
NS_IMETHODIMP ovMultiplexorConnectionMechanism::Clone(ovIConnectionMechanism** aMechanism) {
  NS_ENSURE_TRUE_LOGGED(aMechanism, "_retval", NS_ERROR_NULL_POINTER);
  nsCOMPtr<ovIConnectionMechanism> mechanism = new (std::nothrow) ovMultiplexorConnectionMechanism();
  NS_ENSURE_TRUE_LOGGED(mechanism, "mech", NS_ERROR_OUT_OF_MEMORY);
  NS_ADDREF(*aMechanism = mechanism);
  return NS_OK;
}

NS_IMETHODIMP ovMultiplexorConnectionMechanism::GetName(nsACString& aName) {
  aName.AssignLiteral("mux");
  return NS_OK;
}

// Checks the arguments, settles robust or upkeep and stores what OnMechanismResult will need.
// Robust can only be downgraded here, never switched on: non-zero flags with the feature disabled
// lead to an upkeep tunnel, and zero flags stay upkeep whatever the services say. On failure the
// caller learns of it from the return value alone.
nsresult ovMultiplexorConnectionMechanism::Prepare(ovINetworkContext* aNetworkContext,
                                                   ovIHostInfoStructure* aPeerHostInfo, nsISupports* aContext,
                                                   PRUint32 aFlags, ovIConnectionMechanismListener* aListener,
                                                   bool aCheckVersion, const char* aDisabledText, nsCString& aPeerId,
                                                   bool* aRobust, nsCOMPtr<ovIMuxTunnelMapSet>& aMapSet) {
  NS_ENSURE_TRUE(aNetworkContext && aPeerHostInfo && aListener, NS_ERROR_INVALID_ARG);
  nsresult rv;
  bool robust = aFlags != 0;
  nsCOMPtr<ovIFeaturesClientService> features = do_GetService(OV_FEATURESCLIENTSERVICE_CONTRACTID, &rv);
  PRBool disabled = PR_FALSE;
  // A missing service or a failed query does not count as disabled, so the robust request then
  // stands.
  if (features && NS_SUCCEEDED(features->IsFeatureDisabled("robust_relay", &disabled)) && disabled && robust) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "%s", aDisabledText);
    robust = false;
  }
  // The peer id keys the tunnels: a peer nobody can name has none.
  nsCOMPtr<ovIPeerIdentification> identification;
  aPeerHostInfo->GetPeerIdentification(getter_AddRefs(identification));
  if (identification) identification->GetPeerId(aPeerId);
  // mPeerName only serves the log messages; tunnels are looked up and stored under aPeerId.
  aPeerHostInfo->GetPeerId(mPeerName);
  NS_ENSURE_TRUE_LOGGED(!aPeerId.IsEmpty(), "peerIdentification", NS_ERROR_NOT_AVAILABLE);
  if (robust && aCheckVersion) {
    nsCOMPtr<ovIHostVersionService> versions = do_GetService(OV_HOSTVERSIONSERVICE_CONTRACTID, &rv);
    PRBool older = PR_FALSE;
    // As above, only a definite answer that the peer is older downgrades the attempt.
    // ConnectPooled switches this check off and so searches for a robust tunnel even for such a
    // peer.
    if (versions && NS_SUCCEEDED(versions->IsHisOlderThan(aPeerHostInfo, 0, 60, &older)) && older) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Peer %s is not compatible with robust connections, using upkeep",
                  aPeerId.get());
      robust = false;
    }
  }
  aMapSet = do_GetInterface(aNetworkContext, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The caller may pass its own configurator as the context; a null context or one of another type
  // gets the default.
  mConfigurator = do_QueryInterface(aContext);
  if (!mConfigurator) {
    mConfigurator = do_CreateInstance(OV_DEFAULT_TCP_CONFIGURATOR_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  mNetworkContext = aNetworkContext;
  mRemoteHost = aPeerHostInfo;
  // Stored after the last step that can fail, so a failed Prepare leaves no new listener behind to
  // be called.
  mListener = aListener;
  *aRobust = robust;
  return NS_OK;
}

NS_IMETHODIMP ovMultiplexorConnectionMechanism::Connect(ovINetworkContext* aNetworkContext, ovIHostInfoStructure*,
                                                        ovIHostInfoStructure* aPeerHostInfo, nsISupports* aContext,
                                                        PRUint32 aFlags, ovIConnectionMechanismListener* aListener) {
  nsCString peerId;
  bool robust = false;
  nsCOMPtr<ovIMuxTunnelMapSet> maps;
  nsresult rv = Prepare(aNetworkContext, aPeerHostInfo, aContext, aFlags, aListener, true,
                        "Robust relay feature disabled", peerId, &robust, maps);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Multiplexor channel establish attempt with %s", mPeerName.get());
  nsCOMPtr<nsISupports> reference;
  nsCOMPtr<ovISMUXTunnel> tunnel;
  // The lookup uses the mode settled by Prepare. After a downgrade it searches for an upkeep
  // tunnel, even though the caller asked for a robust one.
  rv = maps->FindTunnel(peerId, robust ? PR_TRUE : PR_FALSE, getter_AddRefs(reference), getter_AddRefs(tunnel));
  if (NS_SUCCEEDED(rv)) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Using existing %s tunnel %p", robust ? "robust" : "upkeep",
                tunnel.get());
    // Success here means only that the channel was requested; the outcome goes to
    // OnMechanismResult, since this object is the listener.
    rv = tunnel->RequestChannel(this);
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  }
  // Only NS_ERROR_NOT_AVAILABLE means that there is no tunnel yet. Any other error ends the
  // attempt instead of creating a second tunnel beside one that may exist.
  if (rv != NS_ERROR_NOT_AVAILABLE) NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIMuxTunnelMap> map;
  // Has to pick the same kind as the lookup above, or the next attempt would not find the tunnel
  // stored below.
  rv = robust ? maps->GetRobustMap(getter_AddRefs(map)) : maps->GetUpkeepMap(getter_AddRefs(map));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(map, "map", NS_ERROR_UNEXPECTED);
  rv = map->CreateTunnel(getter_AddRefs(tunnel));
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Creating new %s tunnel %p", robust ? "robust" : "upkeep", tunnel.get());
  rv = tunnel->Establish(aNetworkContext, peerId);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = tunnel->RequestChannel(this);
  NS_ENSURE_SUCCESS(rv, rv);
  // The tunnel enters the map only after Establish and RequestChannel have both been accepted, so
  // later attempts cannot pick up one that failed at either step.
  rv = map->PutTunnel(peerId, tunnel);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Uses a tunnel that already exists and never creates one. NS_ERROR_NOT_AVAILABLE tells the caller
// that none was found, and the listener is not called in that case.
NS_IMETHODIMP ovMultiplexorConnectionMechanism::ConnectPooled(ovINetworkContext* aNetworkContext,
                                                              ovIHostInfoStructure* aPeerHostInfo,
                                                              nsISupports* aContext, PRUint32 aFlags,
                                                              ovIConnectionMechanismListener* aListener) {
  nsCString peerId;
  bool robust = false;
  nsCOMPtr<ovIMuxTunnelMapSet> maps;
  nsresult rv = Prepare(aNetworkContext, aPeerHostInfo, aContext, aFlags, aListener, false, "Robust relay disabled",
                        peerId, &robust, maps);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISupports> reference;
  nsCOMPtr<ovISMUXTunnel> tunnel;
  rv = maps->FindTunnel(peerId, robust ? PR_TRUE : PR_FALSE, getter_AddRefs(reference), getter_AddRefs(tunnel));
  if (rv == NS_ERROR_NOT_AVAILABLE) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "No pooled tunnel found for peer %s", mPeerName.get());
    // Drops the listener that Prepare stored: the return value is the whole answer, and no
    // reference to the caller should remain.
    mListener = nullptr;
    return NS_ERROR_NOT_AVAILABLE;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Using pooled %s tunnel %p", robust ? "robust" : "upkeep", tunnel.get());
  rv = tunnel->RequestChannel(this);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Runs when the tunnel has a channel or has failed. A channel is labelled and configured before
// the listener sees it, and a configuration failure replaces the tunnel's success status. For
// example, NS_OK from the tunnel followed by a failing Configure reaches the listener as that
// failure with a null socket.
NS_IMETHODIMP ovMultiplexorConnectionMechanism::OnMechanismResult(ovIConnectionMechanism* aMechanism,
                                                                  nsresult aStatus, ovISocketWrapper* aSocketWrapper) {
  nsCOMPtr<ovISocketWrapper> wrapper = aSocketWrapper;
  nsresult status = aStatus;
  if (NS_SUCCEEDED(status) && wrapper) {
    wrapper->SetConnectionFashion(NS_LITERAL_CSTRING("mux"));
    if (mConfigurator) status = mConfigurator->Configure(mNetworkContext, wrapper, mRemoteHost);
    if (NS_FAILED(status)) {
      // A channel that could not be configured is nobody's.
      wrapper->Close();
      wrapper = nullptr;
    }
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Result of multiplexor connection attempt to %s is 0x%08x",
              mPeerName.get(), status);
  // Moved out before the call, so the listener gets at most one result even if this method runs
  // again, and may safely release or reuse this mechanism from its callback.
  nsCOMPtr<ovIConnectionMechanismListener> listener = std::move(mListener);
  if (listener) listener->OnMechanismResult(aMechanism, status, NS_SUCCEEDED(status) ? wrapper.get() : nullptr);
  return NS_OK;
}
