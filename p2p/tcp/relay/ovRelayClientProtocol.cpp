/*
 * Speaks the client side of the relay protocol in three roles, one per object. A requester asks a
 * hub for a channel to a peer and passes the socket to its mechanism; a binder ties this host to a
 * hub and stays connected; a target takes a relayed call from a hub and gives the socket to the
 * local protocol server. Requester and binder send their packet in Open and act on the "rv"
 * answer, while a target answers the signature and acts once that answer is sent. All three end in
 * Finish, which takes effect once. An object without a role serves as the listener whose Accept
 * creates targets.
 */
#include "p2p/tcp/relay/ovRelayClientProtocol.h"

#include <new>

#include "nsComponentManagerUtils.h"
#include "nsDebug.h"
#include "ovIBencodedDictionary.h"
#include "ovIBencodedDictionaryMutable.h"
#include "ovIFileDescWrapper.h"
#include "ovIHubTie.h"
#include "ovISocketWrapper.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"
#include "p2p/tcp/base/ovFileDescWrapper.h"
#include "p2p/tcp/relay/ovRelayConnectionMechanism.h"
#include "p2p/tcp/relay/ovRelayServerProtocol.h"
#include "p2p/tcp/relay/ovRelayServerService.h"

#define OV_LOG_MODULE "tcp"

NS_IMPL_ISUPPORTS(ovRelayClientProtocol, ovIBinaryPacketProtocolListener, ovISocketConfigurator,
                  ovIProtocolServerListener, ovIHubTieHandle)

NS_IMETHODIMP ovRelayClientProtocol::Configure(nsISupports*, ovISocketWrapper*, ovIHostInfoStructure*) {
  // The channel to the hub is used as it comes.
  return NS_OK;
}

// Connects to the hub, or uses the transport it is given, then sends the signature and one packet
// and starts receiving. A bind sends "bind" with the integer 1, a request "peer" with the target's
// id. The role and the mechanism or listener have to be set beforehand, since callbacks can follow
// as soon as the protocol is started.
nsresult ovRelayClientProtocol::Open(ovINetworkContext* aNetworkContext, ovISocketTransport* aTransport,
                                     const nsACString& aHub, const char* aKey, const nsACString& aValue) {
  // With a transport given, the context may be null, as it is used only to connect.
  NS_ENSURE_TRUE(aNetworkContext || aTransport, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(!aHub.IsEmpty(), NS_ERROR_INVALID_ARG);
  mHub = aHub;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Relay %s request to hub %s", aKey, mHub.get());
  nsresult rv;
  nsCOMPtr<ovISocketTransport> transport = aTransport;
  if (!transport) {
    nsCOMPtr<nsISocketTransport> plain;
    rv = aNetworkContext->Connect(mHub.get(), "mux", 0, static_cast<ovISocketConfigurator*>(this),
                                  getter_AddRefs(plain));
    NS_ENSURE_SUCCESS(rv, rv);
    transport = do_QueryInterface(plain, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<ovIBinaryPacketProtocol> protocol = do_CreateInstance(OV_BINARYPACKETPROTOCOL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    // Stored before InitOutgoing so that Finish can close both if a later step fails or a callback
    // ends the conversation.
    mTransport = transport;
    mProtocol = protocol;
  }
  rv = protocol->InitOutgoing(transport, this, OV_RELAY_SERVER_SIGNATURE, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBencodedDictionaryMutable> packet = do_CreateInstance(OV_BENCODEDDICTIONARY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // A void string, unlike an empty one, means there is no value to send, and the key then carries
  // the integer 1.
  if (aValue.IsVoid())
    rv = packet->SetInt32(nsDependentCString(aKey), 1);
  else
    rv = packet->SetString(nsDependentCString(aKey), aValue);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBencodedDictionary> readable = do_QueryInterface(packet, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = protocol->SendPacket(readable);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = protocol->StartReceiving();
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ovRelayClientProtocol::Request(ovINetworkContext* aNetworkContext, const nsACString& aHub,
                                        const nsACString& aTargetPeerId, ovRelayConnectionMechanism* aMechanism) {
  return StartRequest(aNetworkContext, nullptr, aHub, aTargetPeerId, aMechanism);
}

nsresult ovRelayClientProtocol::RequestOn(ovISocketTransport* aTransport, const nsACString& aHub,
                                          const nsACString& aTargetPeerId, ovRelayConnectionMechanism* aMechanism) {
  NS_ENSURE_TRUE(aTransport, NS_ERROR_INVALID_ARG);
  return StartRequest(nullptr, aTransport, aHub, aTargetPeerId, aMechanism);
}

nsresult ovRelayClientProtocol::StartRequest(ovINetworkContext* aNetworkContext, ovISocketTransport* aTransport,
                                             const nsACString& aHub, const nsACString& aTargetPeerId,
                                             ovRelayConnectionMechanism* aMechanism) {
  NS_ENSURE_TRUE_LOGGED(aMechanism, "mech", NS_ERROR_NULL_POINTER);
  mRole = kRequester;
  {
    ovMutexLock lock(mLock);
    // The mechanism hears the outcome once, from OnPacketReceived or from Finish, whichever moves
    // it out of the member first.
    mMechanism = aMechanism;
  }
  nsresult rv = Open(aNetworkContext, aTransport, aHub, "peer", aTargetPeerId);
  if (NS_FAILED(rv)) {
    // A request that did not start reports nothing: the caller returns it.
    {
      ovMutexLock lock(mLock);
      mMechanism = nullptr;
    }
    // Still needed after the mechanism is cleared: it closes whatever Open had connected.
    Finish(rv);
    return rv;
  }
  return NS_OK;
}

nsresult ovRelayClientProtocol::Bind(ovINetworkContext* aNetworkContext, const nsACString& aHub,
                                     ovIOperationListener* aTieListener) {
  return StartBind(aNetworkContext, nullptr, aHub, aTieListener);
}

nsresult ovRelayClientProtocol::BindOn(ovISocketTransport* aTransport, const nsACString& aHub,
                                       ovIOperationListener* aTieListener) {
  NS_ENSURE_TRUE(aTransport, NS_ERROR_INVALID_ARG);
  return StartBind(nullptr, aTransport, aHub, aTieListener);
}

nsresult ovRelayClientProtocol::StartBind(ovINetworkContext* aNetworkContext, ovISocketTransport* aTransport,
                                          const nsACString& aHub, ovIOperationListener* aTieListener) {
  mRole = kBinder;
  {
    ovMutexLock lock(mLock);
    mTieListener = aTieListener;
  }
  nsCString none;
  none.SetIsVoid(true);
  nsresult rv = Open(aNetworkContext, aTransport, aHub, "bind", none);
  if (NS_FAILED(rv)) {
    {
      ovMutexLock lock(mLock);
      // Cleared so that Finish closes the channel without calling the listener, which learns of
      // the failure from the return value. If the caller then calls Untie, Finish has already run
      // and does nothing more.
      mTieListener = nullptr;
    }
    Finish(rv);
    return rv;
  }
  return NS_OK;
}

// Sets up the target role: wait for the hub's signature, answer it in OnSignatureReceived, hand
// the socket on in OnPacketSent. StartReceiving is not called, since what follows the signature
// belongs to the relayed conversation and has to stay unread for the next owner.
nsresult ovRelayClientProtocol::Start(ovISocketTransport* aTransport, ovIProtocolServer* aServer,
                                      const nsACString& aHub) {
  NS_ENSURE_TRUE(aTransport && aServer, NS_ERROR_INVALID_ARG);
  mRole = kTarget;
  mProtocolServer = aServer;
  mHub = aHub;
  nsresult rv;
  nsCOMPtr<ovIBinaryPacketProtocol> protocol = do_CreateInstance(OV_BINARYPACKETPROTOCOL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    mTransport = aTransport;
    mProtocol = protocol;
  }
  rv = protocol->InitIncoming(aTransport, this, OV_RELAY_CLIENT_SIGNATURE, nullptr);
  if (NS_FAILED(rv)) {
    Finish(rv);
    return rv;
  }
  return NS_OK;
}

NS_IMETHODIMP ovRelayClientProtocol::Recognize(const char* aBytes, PRUint32 aLength, PRUint32* aVerdict) {
  NS_ENSURE_TRUE(aVerdict, NS_ERROR_INVALID_ARG);
  *aVerdict = OV_RecognizeSignature(aBytes, aLength, OV_RELAY_CLIENT_SIGNATURE);
  return NS_OK;
}

// Wraps an accepted socket in a transport and reads the identity its tunnel authenticated into
// aPeerId. A refused peer is logged and closed but still gives NS_OK with both out pointers null,
// so callers have to test the transport and not just the result. On acceptance the caller owns
// both references.
nsresult OV_RelayAcceptAuthenticated(ovIProtocolServer* aServer, ovISocketWrapper* aSocketWrapper,
                                     const char* aRefusal, ovINetworkContext** aContext,
                                     ovISocketTransport** aTransport, nsACString& aPeerId) {
  NS_ENSURE_TRUE(aServer && aSocketWrapper && aContext && aTransport, NS_ERROR_INVALID_ARG);
  *aContext = nullptr;
  *aTransport = nullptr;
  nsCOMPtr<ovINetworkContext> context;
  nsresult rv = aServer->GetNetworkContext(getter_AddRefs(context));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovISocketTransport> transport;
  rv = OV_RelayAttachTransport(context, aSocketWrapper, getter_AddRefs(transport));
  NS_ENSURE_SUCCESS(rv, rv);
  if (NS_FAILED(OV_RelayAuthenticatedPeer(transport, aPeerId))) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "%s", aRefusal);
    transport->Close(OV_ERROR_NETWORK_TARGETPEERNOTAUTHENTICATED);
    return NS_OK;
  }
  *aContext = context.forget().take();
  *aTransport = transport.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovRelayClientProtocol::Accept(ovIProtocolServer* aServer, ovISocketWrapper* aSocketWrapper) {
  // Only a hub that the tunnel authenticated may hand over a channel.
  nsCOMPtr<ovINetworkContext> context;
  nsCOMPtr<ovISocketTransport> transport;
  nsCString hub;
  nsresult rv = OV_RelayAcceptAuthenticated(aServer, aSocketWrapper,
                                            "Relayed call from an unauthenticated connection closed",
                                            getter_AddRefs(context), getter_AddRefs(transport), hub);
  NS_ENSURE_SUCCESS(rv, rv);
  // Null here means the connection was refused and already closed.
  if (!transport) return NS_OK;
  // Each call gets its own object, because role, transport and result belong to a single
  // conversation and this one stays the listener.
  nsRefPtr<ovRelayClientProtocol> protocol = new (std::nothrow) ovRelayClientProtocol();
  NS_ENSURE_TRUE_LOGGED(protocol, "protocol", NS_ERROR_OUT_OF_MEMORY);
  // A failed start is only logged; Accept still returns NS_OK.
  rv = protocol->Start(transport, aServer, hub);
  if (NS_FAILED(rv))
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Relayed call not started, result 0x%08x", unsigned(rv));
  return NS_OK;
}

NS_IMETHODIMP ovRelayClientProtocol::GetProtocolName(nsACString& aName) {
  aName.AssignLiteral("relayclient");
  return NS_OK;
}

NS_IMETHODIMP ovRelayClientProtocol::OnSignatureSent(ovIBinaryPacketProtocol*) { return NS_OK; }

NS_IMETHODIMP ovRelayClientProtocol::OnSignatureReceived(ovIBinaryPacketProtocol* aProtocol) {
  // Requester and binder sent their packet in Open and have nothing to add when the hub's
  // signature arrives.
  if (mRole != kTarget || !aProtocol) return NS_OK;
  nsCOMPtr<ovIBencodedDictionary> answer;
  nsresult rv = OV_RelayIntPacket("rv", 0, getter_AddRefs(answer));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aProtocol->SendPacket(answer);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Takes the socket out of the transport so that it outlives this conversation. The descriptor is
// fetched before Detach, and aWrapper is set only when both steps succeed; from then on the caller
// has to pass the wrapper on or close it.
nsresult ovRelayClientProtocol::TakeWrapper(ovISocketWrapper** aWrapper) {
  nsCOMPtr<ovISocketTransport> transport;
  {
    ovMutexLock lock(mLock);
    transport = mTransport;
  }
  NS_ENSURE_TRUE(transport, NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<ovISocketWrapper> wrapper;
  nsresult rv = transport->GetFileDesc(getter_AddRefs(wrapper));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(wrapper, NS_ERROR_NOT_CONNECTED);
  rv = transport->Detach();
  NS_ENSURE_SUCCESS(rv, rv);
  *aWrapper = wrapper.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovRelayClientProtocol::OnPacketReceived(ovIBinaryPacketProtocol* aProtocol,
                                                      ovIBencodedDictionary* aPacket) {
  NS_ENSURE_TRUE(aPacket, NS_ERROR_INVALID_ARG);
  // A target reads no packets, and an object without a role has no conversation.
  if (mRole == kTarget || mRole == kNone) return NS_OK;
  PRInt32 result = 0;
  nsresult rv = aPacket->GetInt32(NS_LITERAL_CSTRING("rv"), &result);
  NS_ENSURE_SUCCESS(rv, rv);
  if (mRole == kBinder) {
    // A failing nsresult has its top bit set, so it is negative as a signed integer: 0x80004005
    // arrives as -2147467259. Zero and above is success.
    if (result < 0) {
      Finish(nsresult(result));
      return NS_OK;
    }
    // Unlike the other roles, a bound tie does not finish on success. It keeps receiving, so a
    // later packet with a negative "rv" or a close still reaches the listener as the end of the
    // tie.
    TellTie(nsresult(result));
    return aProtocol ? aProtocol->StartReceiving() : NS_OK;
  }
  // Requester.
  mResult = nsresult(result);
  nsCOMPtr<ovISocketWrapper> wrapper;
  if (result >= 0) {
    // The hub's success is replaced by the result of taking the socket, so the mechanism hears of
    // a failure if that step goes wrong.
    mResult = TakeWrapper(getter_AddRefs(wrapper));
    if (NS_FAILED(mResult)) wrapper = nullptr;
    // The hub this connection runs through.
    if (wrapper) wrapper->SetRelayHostname(mHub);
  }
  nsRefPtr<ovRelayConnectionMechanism> mechanism;
  {
    ovMutexLock lock(mLock);
    mechanism = std::move(mMechanism);
  }
  // The socket is detached by now, so if no mechanism is left to own it, it has to be closed here.
  if (mechanism) mechanism->OnAttemptResult(mResult, wrapper);
  else if (wrapper) wrapper->Close();
  // The mechanism has been moved out and told, so this only closes the conversation; the detached
  // socket is no longer part of it.
  Finish(NS_OK);
  return NS_OK;
}

nsresult ovRelayClientProtocol::HandOverLocally() {
  nsCOMPtr<ovISocketWrapper> wrapper;
  nsresult rv = TakeWrapper(getter_AddRefs(wrapper));
  NS_ENSURE_SUCCESS(rv, rv);
  // The channel came through the hub's tunnel, whose identity it would
  // report: it must name nobody until its own TLS names the caller.
  nsCOMPtr<ovIFileDescWrapper> fd = do_QueryInterface(wrapper);
  if (!fd) {
    wrapper->Close();
    NS_ENSURE_TRUE_LOGGED(false, "fdWrapper", NS_ERROR_UNEXPECTED);
  }
  // The cast holds only while the ovIFileDescWrapper behind such a socket is an ovFileDescWrapper.
  // It comes before OnSocketAccepted so that the server does not take the hub's identity for the
  // caller's.
  static_cast<ovFileDescWrapper*>(fd.get())->ForgetOverlay();
  wrapper->SetRelayHostname(mHub);
  wrapper->SetConnectionFashion(NS_LITERAL_CSTRING("relay"));
  NS_ENSURE_TRUE(mProtocolServer, NS_ERROR_NOT_INITIALIZED);
  rv = mProtocolServer->OnSocketAccepted(wrapper);
  if (NS_FAILED(rv)) {
    // TakeWrapper has detached the socket, so closing the transport would not reach one the server
    // turned down.
    wrapper->Close();
    return rv;
  }
  return NS_OK;
}

NS_IMETHODIMP ovRelayClientProtocol::OnPacketSent(ovIBinaryPacketProtocol*) {
  // For the other roles the packet sent was the request, and they go on waiting for its answer.
  if (mRole != kTarget) return NS_OK;
  // The hand-over waits until the answer is out because it detaches the socket from the transport
  // that carries the answer.
  if (mResult == NS_ERROR_NOT_CONNECTED) mResult = HandOverLocally();
  Finish(NS_OK);
  return NS_OK;
}

// Finish gets a failing status in each case: success and NS_BASE_STREAM_CLOSED become
// NS_ERROR_NET_RESET, other errors pass unchanged. Without this, an orderly close before the
// answer would leave a waiting mechanism untold, as Finish reports to it only on failure.
NS_IMETHODIMP ovRelayClientProtocol::OnClose(ovIBinaryPacketProtocol*, nsresult aStatus) {
  // The hub ending the channel in order is a reset of the conversation.
  Finish(NS_FAILED(aStatus) && aStatus != NS_BASE_STREAM_CLOSED ? aStatus : NS_ERROR_NET_RESET);
  return NS_OK;
}

void ovRelayClientProtocol::TellTie(nsresult aStatus) {
  nsCOMPtr<ovIOperationListener> listener;
  {
    ovMutexLock lock(mLock);
    listener = mTieListener;
  }
  if (listener)
    listener->OnAsyncResult(static_cast<ovIHubTieHandle*>(this), nullptr, OV_HUBTIE_OPERATION, aStatus);
}

NS_IMETHODIMP ovRelayClientProtocol::Untie(nsresult aReason) {
  NS_ENSURE_TRUE(mRole == kBinder, NS_ERROR_UNEXPECTED);
  {
    ovMutexLock lock(mLock);
    // Cleared before Finish, so whoever lets go of the tie is not called back about it.
    mTieListener = nullptr;
  }
  Finish(aReason);
  return NS_OK;
}

void ovRelayClientProtocol::Finish(nsresult aStatus) {
  // The atomic exchange lets only the first caller through. A close reported because of the Close
  // below, or an Untie after a failed bind, returns here.
  if (mFinished.exchange(true)) return;
  nsRefPtr<ovRelayConnectionMechanism> mechanism;
  nsCOMPtr<ovIBinaryPacketProtocol> protocol;
  nsCOMPtr<ovISocketTransport> transport;
  {
    ovMutexLock lock(mLock);
    // Moved out under the lock and used after it, because the calls below may lead back into this
    // object.
    mechanism = std::move(mMechanism);
    protocol = std::move(mProtocol);
    transport = std::move(mTransport);
  }
  // A success status is not reported here, as it carries no socket; OnPacketReceived delivers that
  // outcome itself.
  if (mechanism && NS_FAILED(aStatus)) mechanism->OnAttemptResult(aStatus, nullptr);
  if (protocol) protocol->Close();
  else if (transport) transport->Close(NS_FAILED(aStatus) ? aStatus : NS_BASE_STREAM_CLOSED);
  TellTie(aStatus);
  nsCOMPtr<ovIOperationListener> dropped;
  {
    ovMutexLock lock(mLock);
    // The listener is let go only after TellTie has used it, and the local releases it once the
    // lock is free.
    dropped = std::move(mTieListener);
  }
}
