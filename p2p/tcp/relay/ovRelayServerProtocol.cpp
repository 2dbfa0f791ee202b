/*
 * Runs the hub's side of relaying, with one object for each channel it talks on. A request leg
 * accepts an authenticated user's first packet and either becomes a bound channel that just stays
 * open or creates a second object, the target leg, which points back to it through mPartner. The
 * target leg gets a channel over a tunnel that already exists, waits for the destination's answer,
 * detaches the channel and passes it to the request leg's Reply. The request leg answers "rv" 0
 * and, once that packet is sent, joins both channels in an ovRelayUnit. Every ending goes through
 * Finish, which acts once per leg and passes a target leg's failure on to its partner.
 */
#include "p2p/tcp/relay/ovRelayServerProtocol.h"

#include <new>

#include "nsComponentManagerUtils.h"
#include "nsDebug.h"
#include "nsIEventQueue.h"
#include "nsIInterfaceRequestor.h"
#include "ovIBencodedDictionary.h"
#include "ovIBencodedDictionaryMutable.h"
#include "ovIMuxTunnelMap.h"
#include "ovIPeerIdentification.h"
#include "ovISMUXTunnel.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"
#include "p2p/tcp/relay/ovRelayUnit.h"
#include "p2p/tcp/smux/ovFileDescBidiPipeAdapter.h"

#define OV_LOG_MODULE "relay_server"

// The id comes from the transport's security object, not from anything the remote puts in a
// packet. A missing object, one without identification and an empty id all give the same "not
// authenticated" error, and aPeerId is left empty on failure.
nsresult OV_RelayAuthenticatedPeer(ovISocketTransport* aTransport, nsACString& aPeerId) {
  aPeerId.Truncate();
  NS_ENSURE_TRUE(aTransport, NS_ERROR_INVALID_ARG);
  nsCOMPtr<nsISupports> security;
  nsresult rv = aTransport->GetSecurityObject(getter_AddRefs(security));
  if (NS_FAILED(rv) || !security) return OV_ERROR_NETWORK_TARGETPEERNOTAUTHENTICATED;
  nsCOMPtr<ovIPeerIdentification> identification = do_QueryInterface(security);
  if (!identification) return OV_ERROR_NETWORK_TARGETPEERNOTAUTHENTICATED;
  nsCString id;
  identification->GetPeerId(id);
  if (id.IsEmpty()) return OV_ERROR_NETWORK_TARGETPEERNOTAUTHENTICATED;
  aPeerId = id;
  return NS_OK;
}

// On failure aTransport is not set and the wrapper remains the caller's to close;
// OnMechanismResult depends on this to know who closes the channel.
nsresult OV_RelayAttachTransport(ovINetworkContext* aNetworkContext, ovISocketWrapper* aWrapper,
                                 ovISocketTransport** aTransport) {
  NS_ENSURE_TRUE(aWrapper && aTransport, NS_ERROR_INVALID_ARG);
  nsresult rv;
  nsCOMPtr<ovISocketTransport> transport = do_CreateInstance(OV_SOCKETTRANSPORT_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  if (aNetworkContext) {
    nsCOMPtr<nsIEventQueue> queue;
    // The event queue is optional: without a context or a queue the transport is attached without
    // Init.
    if (NS_SUCCEEDED(aNetworkContext->GetEventQueue(getter_AddRefs(queue))) && queue) transport->Init(queue);
  }
  rv = transport->Attach(aWrapper);
  NS_ENSURE_SUCCESS(rv, rv);
  *aTransport = transport.forget().take();
  return NS_OK;
}

// Builds a dictionary with a single entry; key "rv" and value 0 are d2:rvi0ee in bencoding.
nsresult OV_RelayIntPacket(const char* aKey, PRInt32 aValue, ovIBencodedDictionary** aPacket) {
  nsresult rv;
  nsCOMPtr<ovIBencodedDictionaryMutable> packet = do_CreateInstance(OV_BENCODEDDICTIONARY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = packet->SetInt32(nsDependentCString(aKey), aValue);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBencodedDictionary> readable = do_QueryInterface(packet, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  *aPacket = readable.forget().take();
  return NS_OK;
}

NS_IMPL_ISUPPORTS(ovRelayServerProtocol, ovIBinaryPacketProtocolListener, ovISocketConfigurator,
                  ovIConnectionMechanismListener)

NS_IMETHODIMP ovRelayServerProtocol::Configure(nsISupports*, ovISocketWrapper*, ovIHostInfoStructure*) {
  return NS_OK;
}

nsresult ovRelayServerProtocol::StartRequestLeg(ovINetworkContext* aNetworkContext, ovISocketTransport* aTransport) {
  NS_ENSURE_TRUE(aTransport, NS_ERROR_INVALID_ARG);
  mRole = kRequest;
  mNetworkContext = aNetworkContext;
  // Stored before the identity check, because Finish can close a refused connection only through
  // this member.
  mTransport = aTransport;
  // Relaying and binding are for users the hub can name: a connection
  // without an authenticated remote (plain TCP) is closed unread.
  nsCString peer;
  nsresult rv = OV_RelayAuthenticatedPeer(aTransport, peer);
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Refusing relay service to an unauthenticated connection");
    Finish(rv);
    return rv;
  }
  nsCOMPtr<ovIBinaryPacketProtocol> protocol = do_CreateInstance(OV_BINARYPACKETPROTOCOL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Set before the protocol starts, so that the Finish below closes it if starting fails.
  mProtocol = protocol;
  rv = protocol->InitIncoming(aTransport, this, OV_RELAY_SERVER_SIGNATURE, nullptr);
  if (NS_FAILED(rv)) {
    Finish(rv);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

NS_IMETHODIMP ovRelayServerProtocol::OnSignatureSent(ovIBinaryPacketProtocol*) { return NS_OK; }

NS_IMETHODIMP ovRelayServerProtocol::OnSignatureReceived(ovIBinaryPacketProtocol* aProtocol) {
  // Only the request leg starts reading here; the target leg already did so in OnMechanismResult.
  if (mRole != kRequest || !aProtocol) return NS_OK;
  return aProtocol->StartReceiving();
}

// Reply and the bind path both send 0. A request that fails gets no packet: its channel is closed
// instead.
nsresult ovRelayServerProtocol::SendAnswer(PRInt32 aResult) {
  nsCOMPtr<ovIBencodedDictionary> answer;
  nsresult rv = OV_RelayIntPacket("rv", aResult, getter_AddRefs(answer));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(mProtocol, NS_ERROR_NOT_INITIALIZED);
  rv = mProtocol->SendPacket(answer);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// What a packet means depends on the role: the destination's answer on a target leg, noise on a
// bound channel, and the one permitted request on a request leg.
NS_IMETHODIMP ovRelayServerProtocol::OnPacketReceived(ovIBinaryPacketProtocol* aProtocol,
                                                      ovIBencodedDictionary* aPacket) {
  NS_ENSURE_TRUE(aPacket, NS_ERROR_INVALID_ARG);
  nsresult rv;
  if (mRole == kTarget) {
    PRInt32 result = 0;
    rv = aPacket->GetInt32(NS_LITERAL_CSTRING("rv"), &result);
    NS_ENSURE_SUCCESS(rv, rv);
    // Failure codes have the top bit set and so read as negative numbers: NS_ERROR_NOT_AVAILABLE,
    // 0x80040111, arrives as -2147221231. Finish passes the code on to the requester's leg.
    if (result < 0) {
      Finish(nsresult(result));
      return NS_OK;
    }
    nsCOMPtr<ovISocketWrapper> destination;
    // The channel leaves this leg's transport before Finish shuts the leg down. From here on it
    // must be either passed to the partner or closed.
    rv = TakeWrapper(getter_AddRefs(destination));
    NS_ENSURE_SUCCESS(rv, rv);
    // Moved out of the member, so a close of this leg during the calls below cannot answer the
    // requester a second time.
    nsRefPtr<ovRelayServerProtocol> partner = std::move(mPartner);
    if (partner && !partner->Gone()) {
      partner->Reply(NS_OK, destination);
    } else {
      // The requester left while the destination answered.
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Requester of %s is gone, closing the destination's channel",
                  mDestinationId.get());
      destination->Close();
    }
    Finish(NS_OK);
    return NS_OK;
  }
  if (mRole == kBound) {
    // A bound channel only stays open; whatever the user sends is ignored.
    return aProtocol ? aProtocol->StartReceiving() : NS_OK;
  }
  // A channel carries one request: another packet after a "peer" request is refused.
  NS_ENSURE_TRUE(mRole == kRequest && !mRequested, NS_ERROR_UNEXPECTED);
  nsCString destination;
  bool bind = false;
  rv = ReadRequest(aPacket, destination, &bind);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!bind) {
    // Set before ConnectTarget, which can call Reply on this leg before it returns.
    mRequested = true;
    nsRefPtr<ovRelayServerProtocol> target = new (std::nothrow) ovRelayServerProtocol(mService);
    NS_ENSURE_TRUE_LOGGED(target, "protocol", NS_ERROR_OUT_OF_MEMORY);
    rv = target->ConnectTarget(mNetworkContext, destination, this);
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  }
  // From now on packets take the bound branch above, and the sending of the answer does not count
  // as the start of a relay.
  mRole = kBound;
  nsCString user;
  // The result may be ignored: StartRequestLeg has already required an identity, and the name is
  // only logged.
  OV_RelayAuthenticatedPeer(mTransport, user);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "User %s binds this hub", user.get());
  // Taken before the answer, so a user who reads "rv" 0 is already counted; if it is not granted,
  // no answer goes out. Finish releases it.
  rv = mService->TakeBindReference(getter_AddRefs(mBindReference));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = SendAnswer(0);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aProtocol->StartReceiving();
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// "peer" is tried first and wins when both keys are present. An empty "peer" is an error and does
// not fall through to "bind"; a packet with neither key returns the error of the second lookup.
nsresult ovRelayServerProtocol::ReadRequest(ovIBencodedDictionary* aPacket, nsACString& aPeer, bool* aBind) {
  NS_ENSURE_NO_OBJECT;
  NS_ENSURE_TRUE(aPacket && aBind, NS_ERROR_INVALID_ARG);
  *aBind = false;
  aPeer.Truncate();
  nsCString peer;
  if (NS_SUCCEEDED(aPacket->GetString(NS_LITERAL_CSTRING("peer"), peer))) {
    // A peer nobody can name is no destination.
    NS_ENSURE_TRUE_LOGGED(!peer.IsEmpty(), "peer", NS_ERROR_UNEXPECTED);
    aPeer = peer;
    return NS_OK;
  }
  // Its value is not looked at.
  PRInt32 bind = 0;
  nsresult rv = aPacket->GetInt32(NS_LITERAL_CSTRING("bind"), &bind);
  NS_ENSURE_SUCCESS(rv, rv);
  *aBind = true;
  return NS_OK;
}

// The hub does not dial the destination; it can only open a channel over a tunnel the two already
// share.
nsresult ovRelayServerProtocol::ConnectTarget(ovINetworkContext* aNetworkContext, const nsACString& aDestination,
                                              ovRelayServerProtocol* aRequestLeg) {
  NS_ENSURE_TRUE(aNetworkContext && aRequestLeg, NS_ERROR_INVALID_ARG);
  mNetworkContext = aNetworkContext;
  mDestinationId = aDestination;
  nsresult rv;
  nsCOMPtr<ovIMuxTunnelMapSet> maps = do_GetInterface(aNetworkContext, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISupports> reference;
  nsCOMPtr<ovISMUXTunnel> tunnel;
  rv = maps->FindAnyTunnel(aDestination, getter_AddRefs(reference), getter_AddRefs(tunnel));
  if (rv == NS_ERROR_NOT_AVAILABLE) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "There is no connection with destination peer %s, relay server gives up",
                mDestinationId.get());
    // The requester is told directly and NS_OK is returned, since the request has been dealt with.
    // This object has no role or partner yet and simply goes unused.
    aRequestLeg->Reply(NS_ERROR_NOT_AVAILABLE, nullptr);
    return NS_OK;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(tunnel, NS_ERROR_UNEXPECTED);
  mRole = kTarget;
  // Role and partner are in place before the channel is requested, because the result handler
  // reads the partner and later packets are sorted by role.
  mPartner = aRequestLeg;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Connecting peer %s", mDestinationId.get());
  rv = tunnel->RequestChannel(this);
  if (NS_FAILED(rv)) {
    // The caller gets this error as a return value, so the link to the requester is dropped
    // without a Reply.
    mPartner = nullptr;
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

NS_IMETHODIMP ovRelayServerProtocol::OnMechanismResult(ovIConnectionMechanism*, nsresult aStatus,
                                                       ovISocketWrapper* aSocketWrapper) {
  // Time has passed since the request, so the requester is checked before anything is said to the
  // destination.
  if (mPartner && mPartner->Gone()) {
    // Nobody waits for this channel any more: close it unspoken.
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Requester of %s is gone, closing the destination's channel",
                mDestinationId.get());
    if (aSocketWrapper) aSocketWrapper->Close();
    mPartner = nullptr;
    Finish(NS_OK);
    return NS_OK;
  }
  if (NS_FAILED(aStatus) || !aSocketWrapper) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Failed to connect destination peer, result 0x%08x",
                   unsigned(aStatus));
    // Success without a wrapper is turned into an error because Finish informs the partner only of
    // failing statuses.
    Finish(NS_FAILED(aStatus) ? aStatus : NS_ERROR_UNEXPECTED);
    return NS_OK;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Connection with destination peer established");
  nsresult rv = OV_RelayAttachTransport(mNetworkContext, aSocketWrapper, getter_AddRefs(mTransport));
  if (NS_SUCCEEDED(rv)) {
    nsCOMPtr<ovIBinaryPacketProtocol> protocol = do_CreateInstance(OV_BINARYPACKETPROTOCOL_CONTRACTID, &rv);
    if (NS_SUCCEEDED(rv)) {
      mProtocol = protocol;
      rv = protocol->InitOutgoing(mTransport, this, OV_RELAY_CLIENT_SIGNATURE, nullptr);
      if (NS_SUCCEEDED(rv)) rv = protocol->StartReceiving();
    }
  }
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Destination channel not started, result 0x%08x", unsigned(rv));
    // If attaching failed, the wrapper is still loose and is closed here; otherwise it belongs to
    // the transport and Finish closes it.
    if (!mTransport) aSocketWrapper->Close();
    Finish(rv);
  }
  return NS_OK;
}

// Not a pure query: when it finds the connection ended, it also finishes the leg. Waiting data or
// "would block" means the requester is there. A successful peek of 0 bytes means gone on a plain
// socket but still there on a channel, and other peek errors mean gone.
bool ovRelayServerProtocol::Gone() {
  if (Finished()) return true;
  nsCOMPtr<ovISocketWrapper> wrapper;
  if (!mTransport || NS_FAILED(mTransport->GetFileDesc(getter_AddRefs(wrapper))) || !wrapper) return Finished();
  char byte;
  PRUint32 count = 0;
  // Peeking leaves the byte in place, so data the requester sends early is still there to be
  // relayed.
  nsresult rv = wrapper->Peek(&byte, 1, &count);
  if (rv == NS_BASE_STREAM_WOULD_BLOCK || (NS_SUCCEEDED(rv) && count > 0)) return false;
  // A channel's peek answers 0 bytes while it is empty (its end is an
  // error); a socket's 0 bytes are its end.
  PRFileDesc* descriptor = nullptr;
  if (NS_SUCCEEDED(rv) && NS_SUCCEEDED(wrapper->GetFileDesc(&descriptor)) &&
      ovFileDescBidiPipeAdapter::IsChannel(descriptor))
    return false;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Requester's connection ended while the hub waited");
  Finish(NS_ERROR_NET_RESET);
  return true;
}

// Takes over aDestination on success: it ends up in mDestination or is closed. A failing status
// finishes the leg, and callers then pass no channel.
void ovRelayServerProtocol::Reply(nsresult aStatus, ovISocketWrapper* aDestination) {
  if (Finished()) {
    if (aDestination) aDestination->Close();
    return;
  }
  if (NS_FAILED(aStatus)) {
    Finish(aStatus);
    return;
  }
  // Must be set before the answer is sent, because OnPacketSent starts the relay only if it finds
  // a destination.
  mDestination = aDestination;
  nsresult rv = SendAnswer(0);
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Answer to the requester not sent, result 0x%08x", unsigned(rv));
    nsCOMPtr<ovISocketWrapper> destination = std::move(mDestination);
    if (destination) destination->Close();
    Finish(rv);
  }
}

// The wrapper is handed out only after Detach succeeds; until then the transport keeps it, and a
// failure leaves aWrapper unset.
nsresult ovRelayServerProtocol::TakeWrapper(ovISocketWrapper** aWrapper) {
  NS_ENSURE_TRUE(mTransport, NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<ovISocketWrapper> wrapper;
  nsresult rv = mTransport->GetFileDesc(getter_AddRefs(wrapper));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(wrapper, NS_ERROR_NOT_CONNECTED);
  rv = mTransport->Detach();
  NS_ENSURE_SUCCESS(rv, rv);
  *aWrapper = wrapper.forget().take();
  return NS_OK;
}

nsresult ovRelayServerProtocol::StartRelay() {
  // Taken out of the member so that the Finish following in OnPacketSent does not close a channel
  // the relay is using.
  nsCOMPtr<ovISocketWrapper> destination = std::move(mDestination);
  NS_ENSURE_TRUE(destination, NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovISocketWrapper> requester;
  nsresult rv = TakeWrapper(getter_AddRefs(requester));
  if (NS_FAILED(rv)) {
    destination->Close();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<nsISupports> reference;
  // The reference is handed to the relay unit, which ties it to the relay rather than to this leg.
  rv = mService->TakeRelayReference(getter_AddRefs(reference));
  nsRefPtr<ovRelayUnit> unit;
  if (NS_SUCCEEDED(rv)) {
    unit = new (std::nothrow) ovRelayUnit(reference);
    if (!unit) {
      NS_LOG_FAILED_CHECK("NS_ENSURE_TRUE(%s) failed", "fdru");
      rv = NS_ERROR_OUT_OF_MEMORY;
    }
  }
  // Each step runs only if the one before it succeeded, so all failures meet in the block below.
  // It must close both channels, as neither has another owner at that point.
  if (NS_SUCCEEDED(rv)) rv = unit->Init(requester, destination, 4096);
  if (NS_SUCCEEDED(rv)) rv = unit->Start();
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Relay not started, result 0x%08x", unsigned(rv));
    requester->Close();
    destination->Close();
    return rv;
  }
  return NS_OK;
}

// Waiting until the answer has been sent ensures that the requester reads "rv" 0 before any byte
// copied from the destination.
NS_IMETHODIMP ovRelayServerProtocol::OnPacketSent(ovIBinaryPacketProtocol*) {
  if (mRole != kRequest || !mDestination) return NS_OK;
  nsresult rv = StartRelay();
  Finish(rv);
  return NS_OK;
}

NS_IMETHODIMP ovRelayServerProtocol::OnClose(ovIBinaryPacketProtocol*, nsresult aStatus) {
  Finish(aStatus);
  return NS_OK;
}

void ovRelayServerProtocol::Finish(nsresult aStatus) {
  // The first caller wins. Closing the protocol below may lead back here through OnClose, and that
  // call stops at this line.
  if (mFinished.exchange(true)) return;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Relay %s leg finished with 0x%08x", mRole == kTarget ? "target" : "request",
              unsigned(aStatus));
  // Members are moved into locals before they are called, so a call that comes back finds them
  // empty and the objects live until the end of the method.
  nsRefPtr<ovRelayServerProtocol> partner = std::move(mPartner);
  // A target leg's failure reaches the requester here: Reply finishes the partner with the same
  // status. On success there is nothing to pass on, as the channel was already handed over or
  // closed.
  if (partner && NS_FAILED(aStatus)) partner->Reply(aStatus, nullptr);
  nsCOMPtr<ovISocketWrapper> destination = std::move(mDestination);
  // A destination still held here was never given to a relay, so this leg has to close it.
  if (destination) destination->Close();
  nsCOMPtr<ovIBinaryPacketProtocol> protocol = std::move(mProtocol);
  nsCOMPtr<ovISocketTransport> transport = std::move(mTransport);
  if (protocol) protocol->Close();
  // Without a protocol (refused before it started) the channel closes here.
  else if (transport) transport->Close(NS_FAILED(aStatus) ? aStatus : NS_BASE_STREAM_CLOSED);
  // The bound user is counted while the channel is open.
  mBindReference = nullptr;
}
