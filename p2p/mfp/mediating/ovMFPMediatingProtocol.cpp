/*
 * Passes a hello from an initiator through a mediator to a responder and a status back the same
 * way, with one class playing every part. The initiator calls Request, which sends "fwd"; the
 * mediator's accepted object creates a second one, which sends "hlo" over a tunnel channel; the
 * responder's accepted object gives the hello to its listener and answers "stat". Each object is
 * used for one exchange, starting with Init and then Accept, Forward or Request, and ending in
 * Finish. mLock guards the members and is released before listeners or the packet protocol are
 * called.
 */
#include "p2p/mfp/mediating/ovMFPMediatingProtocol.h"

#include "nsComponentManagerUtils.h"
#include "nsIEventQueue.h"
#include "nsIInterfaceRequestor.h"
#include "nsISocketTransport.h"
#include "ovIBencodedDictionary.h"
#include "ovIBencodedDictionaryMutable.h"
#include "ovIHostInfoStructure.h"
#include "ovIMuxTunnelMap.h"
#include "ovIPeerIdentification.h"
#include "ovISMUXTunnel.h"
#include "ovISocketWrapper.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"
#include "p2p/mfp/mediating/ovMFPMediatingHello.h"

#define OV_LOG_MODULE "mfpmediating"

namespace {

NS_NAMED_LITERAL_CSTRING(kCmd, "cmd");
NS_NAMED_LITERAL_CSTRING(kRes, "res");
NS_NAMED_LITERAL_CSTRING(kPeerID, "peerID");

}  // namespace

// The listener interface is among these because the accepted object on the mediator is itself the
// listener of the forwarder it creates.
NS_IMPL_ISUPPORTS(ovMFPMediatingProtocol, ovIMFPMediatingProtocol, ovIMFPMediatingListener,
                  ovIBinaryPacketProtocolListener, ovIConnectionMechanismListener)

ovMFPMediatingProtocol::~ovMFPMediatingProtocol() { OV_LOG_DISPOSE(OV_LOG_MODULE, OV_LOG_MARROW); }

nsresult ovMFPMediatingProtocol::ReadCommand(ovIBencodedDictionary* aPacket, nsACString& aCommand) {
  NS_ENSURE_NO_OBJECT;
  NS_ENSURE_TRUE_LOGGED(aPacket, "packet", NS_ERROR_NULL_POINTER);
  return aPacket->GetString(kCmd, aCommand);
}

nsresult ovMFPMediatingProtocol::ReadHello(ovIBencodedDictionary* aPacket, ovIMFPMediatingHello** aHello) {
  NS_ENSURE_NO_OBJECT;
  NS_ENSURE_TRUE_LOGGED(aPacket && aHello, "packet", NS_ERROR_NULL_POINTER);
  nsCOMPtr<ovIMFPMediatingHello> hello = new ovMFPMediatingHello();
  nsresult rv = hello->ReadFrom(aPacket);
  NS_ENSURE_SUCCESS(rv, rv);
  // The caller receives its own reference; on a failure above, *aHello is left untouched.
  NS_ADDREF(*aHello = hello);
  return NS_OK;
}

// A "fwd" packet is a hello with the destination's peer id added, so ReadHello does the first
// part. The results are assigned only when both parts are valid.
nsresult ovMFPMediatingProtocol::ReadForward(ovIBencodedDictionary* aPacket, nsACString& aPeerId,
                                             ovIMFPMediatingHello** aHello) {
  NS_ENSURE_NO_OBJECT;
  nsCOMPtr<ovIMFPMediatingHello> hello;
  nsresult rv = ReadHello(aPacket, getter_AddRefs(hello));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString peerId;
  rv = aPacket->GetString(kPeerID, peerId);
  NS_ENSURE_SUCCESS(rv, rv);
  // An empty id names no destination to look up a tunnel for.
  NS_ENSURE_TRUE_LOGGED(!peerId.IsEmpty(), "peerID", NS_ERROR_INVALID_ARG);
  aPeerId.Assign(peerId);
  NS_ADDREF(*aHello = hello);
  return NS_OK;
}

nsresult ovMFPMediatingProtocol::ReadStatus(ovIBencodedDictionary* aPacket, nsresult* aStatus) {
  NS_ENSURE_NO_OBJECT;
  NS_ENSURE_TRUE_LOGGED(aPacket && aStatus, "packet", NS_ERROR_NULL_POINTER);
  PRUint32 result = 0;
  nsresult rv = aPacket->GetUint32(kRes, &result);
  NS_ENSURE_SUCCESS(rv, rv);
  *aStatus = nsresult(result);
  return NS_OK;
}

PRUint32 ovMFPMediatingProtocol::State() {
  ovMutexLock lock(mLock);
  return mState;
}

NS_IMETHODIMP ovMFPMediatingProtocol::Init(ovINetworkContext* aNetworkContext, ovIMFPMediatingListener* aListener) {
  NS_ENSURE_TRUE_LOGGED(aNetworkContext, "nc", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aListener, "listener", NS_ERROR_NULL_POINTER);
  ovMutexLock lock(mLock);
  // Accept, Forward and Request insist on eCreated, so Init has to come before them.
  mState = eCreated;
  // Only Accept turns this on: the accepting side owes its peer a status, the connecting side
  // waits for one.
  mSendStatus = false;
  mNetworkContext = aNetworkContext;
  mListener = aListener;
  OV_LOG_JOINT(OV_LOG_MODULE, OV_LOG_MARROW, aListener, "mListener");
  return NS_OK;
}

// Shared by both directions: keeps the transport and starts a packet protocol on it with this
// object as its listener. Callers bring the state up to date themselves.
nsresult ovMFPMediatingProtocol::Open(ovISocketTransport* aTransport, bool aIncoming) {
  {
    ovMutexLock lock(mLock);
    mTransport = aTransport;
  }
  OV_LOG_JOINT(OV_LOG_MODULE, OV_LOG_MARROW, aTransport, "mTransport");
  nsresult rv;
  nsCOMPtr<ovIBinaryPacketProtocol> protocol = do_CreateInstance(OV_BINARYPACKETPROTOCOL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    // Stored before the protocol is started, because its events are refused unless they come from
    // mBinaryProtocol.
    mBinaryProtocol = protocol;
  }
  rv = aIncoming ? protocol->InitIncoming(aTransport, this, OV_MFP_MEDIATION_SIGNATURE, nullptr)
                 : protocol->InitOutgoing(aTransport, this, OV_MFP_MEDIATION_SIGNATURE, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovMFPMediatingProtocol::Accept(ovISocketTransport* aTransport) {
  NS_ENSURE_TRUE_LOGGED(aTransport, "transport", NS_ERROR_NULL_POINTER);
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mState == eCreated, "mState == eCreated", NS_ERROR_ALREADY_INITIALIZED);
  }
  nsCOMPtr<nsISupports> security;
  aTransport->GetSecurityObject(getter_AddRefs(security));
  nsCOMPtr<ovIPeerIdentification> identification = do_QueryInterface(security);
  nsCString peer;
  if (identification) identification->GetPeerId(peer);
  // The peer id comes from the transport's security object. Without it FromRendezvousServer would
  // have nothing to compare, so the transport is turned down while the state is still eCreated.
  if (!identification || peer.IsEmpty()) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Transport not secured, ignoring accepted protocol");
    return NS_ERROR_NOT_AVAILABLE;
  }
  // In its state before the first packet can arrive.
  {
    ovMutexLock lock(mLock);
    mRemotePeer = peer;
    mState = eServer;
    mSendStatus = true;
  }
  nsresult rv = Open(aTransport, true);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Accepted transport from %s", peer.get());
  return NS_OK;
}

// Runs on the forwarder, the object that OnForwardPacket creates. It only asks for a channel to
// the peer; the hello waits in mHello until OnMechanismResult delivers the connection.
NS_IMETHODIMP ovMFPMediatingProtocol::Forward(const nsACString& aPeerId, ovIMFPMediatingHello* aHello) {
  NS_ENSURE_TRUE_LOGGED(aHello, "hello", NS_ERROR_NULL_POINTER);
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mState == eCreated, "mState == eCreated", NS_ERROR_ALREADY_INITIALIZED);
    context = mNetworkContext;
  }
  NS_ENSURE_TRUE_LOGGED(context, "mNetworkContext", NS_ERROR_NOT_INITIALIZED);
  nsresult rv;
  nsCOMPtr<ovIMuxTunnelMapSet> maps = do_GetInterface(context, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISupports> hold;
  nsCOMPtr<ovISMUXTunnel> tunnel;
  rv = maps->FindAnyTunnel(aPeerId, getter_AddRefs(hold), getter_AddRefs(tunnel));
  // A missing tunnel is an outcome and not a failure of the call: it reaches the listener through
  // Finish, and the caller gets NS_OK.
  if (rv == NS_ERROR_NOT_AVAILABLE) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "There is no connection with destination peer %s, mediatior gives up",
                PromiseFlatCString(aPeerId).get());
    Finish(NS_ERROR_NOT_AVAILABLE);
    return NS_OK;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(tunnel, NS_ERROR_UNEXPECTED);
  {
    ovMutexLock lock(mLock);
    // Stored before the channel is requested, so that the hello is in place however soon the
    // result comes.
    mHello = aHello;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Forwarding to %s", PromiseFlatCString(aPeerId).get());
  rv = tunnel->RequestChannel(this);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovMFPMediatingProtocol::OnMechanismResult(ovIConnectionMechanism*, nsresult aStatus,
                                                        ovISocketWrapper* aSocketWrapper) {
  if (NS_FAILED(aStatus) || !aSocketWrapper) {
    // A success code without a socket must not be passed on as success, so it is replaced by an
    // error.
    nsresult status = NS_FAILED(aStatus) ? aStatus : NS_ERROR_UNEXPECTED;
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Failed to connect destination peer, result 0x%08x", unsigned(status));
    {
      ovMutexLock lock(mLock);
      mHello = nullptr;
    }
    Finish(status);
    return NS_OK;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Connection with destination peer established");
  nsresult rv;
  nsCOMPtr<ovISocketTransport> transport = do_CreateInstance(OV_SOCKETTRANSPORT_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovINetworkContext> context;
  nsCOMPtr<ovIMFPMediatingHello> hello;
  {
    ovMutexLock lock(mLock);
    context = mNetworkContext;
    // Takes the hello out of the member, so that it is sent once; a second result would find null
    // and be refused below.
    hello.swap(mHello);
  }
  NS_ENSURE_TRUE_LOGGED(hello, "mHello", NS_ERROR_UNEXPECTED);
  nsCOMPtr<nsIEventQueue> queue;
  if (context) context->GetEventQueue(getter_AddRefs(queue));
  rv = transport->Init(queue);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = transport->Attach(aSocketWrapper);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = Open(transport, false);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBencodedDictionaryMutable> message;
  rv = NewMessage("hlo", hello, getter_AddRefs(message));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = SendAndWait(message);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// The initiator's entry: connects to the rendezvous server named in the responder's host info and
// asks it to forward the hello. Success means only that the request was handed over; the outcome
// arrives later through the listener's OnFinished.
NS_IMETHODIMP ovMFPMediatingProtocol::Request(ovIHostInfoStructure* aResponder, ovIMFPMediatingHello* aHello) {
  NS_ENSURE_TRUE_LOGGED(aResponder, "responder", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aHello, "hello", NS_ERROR_NULL_POINTER);
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mState == eCreated, "mState == eCreated", NS_ERROR_ALREADY_INITIALIZED);
    context = mNetworkContext;
  }
  NS_ENSURE_TRUE_LOGGED(context, "mNetworkContext", NS_ERROR_NOT_INITIALIZED);
  nsCString mediatorName;
  nsresult rv = aResponder->GetRandevueServer(mediatorName);
  // A responder whose rendezvous server cannot be read has no mediator to go through, so the
  // caller is told that the peer is inaccessible instead of getting the raw error.
  NS_ENSURE_SUCCESS(rv, OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE);
  NS_ENSURE_TRUE_LOGGED(!mediatorName.IsEmpty(), "mediatorName.Length()", NS_ERROR_FAILURE);
  nsCString peerId;
  rv = aResponder->GetPeerId(peerId);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISocketTransport> plain;
  rv = context->Connect(mediatorName.get(), "mux", 0, nullptr, getter_AddRefs(plain));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovISocketTransport> transport = do_QueryInterface(plain, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = Open(transport, false);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBencodedDictionaryMutable> message;
  rv = NewMessage("fwd", aHello, getter_AddRefs(message));
  NS_ENSURE_SUCCESS(rv, rv);
  // Added to the finished hello; this key is what makes ReadForward on the mediator accept the
  // packet and tells it whom to look up.
  rv = message->SetString(kPeerID, peerId);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = SendAndWait(message);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Sent request through %s to %s", mediatorName.get(), peerId.get());
  return NS_OK;
}

nsresult ovMFPMediatingProtocol::NewMessage(const char* aCommand, ovIMFPMediatingHello* aHello,
                                            ovIBencodedDictionaryMutable** aMessage) {
  nsresult rv;
  nsCOMPtr<ovIBencodedDictionaryMutable> message = do_CreateInstance(OV_BENCODEDDICTIONARY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = message->SetString(kCmd, nsDependentCString(aCommand));
  NS_ENSURE_SUCCESS(rv, rv);
  // A status message carries no hello, so SendStatusPacket passes null and adds its own key
  // afterwards.
  if (aHello) {
    rv = aHello->WriteTo(message);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  NS_ADDREF(*aMessage = message);
  return NS_OK;
}

nsresult ovMFPMediatingProtocol::SendAndWait(ovIBencodedDictionaryMutable* aMessage) {
  {
    ovMutexLock lock(mLock);
    // Set before sending: the answer may be handled before SendMessage returns, and OnStatusPacket
    // refuses it in any other state.
    mState = eWaitResponse;
  }
  return SendMessage(aMessage);
}

nsresult ovMFPMediatingProtocol::SendMessage(ovIBencodedDictionaryMutable* aMessage) {
  nsCOMPtr<ovIBinaryPacketProtocol> protocol;
  {
    ovMutexLock lock(mLock);
    // A reference taken under the lock keeps the protocol alive during the calls below, even if
    // Finish clears the member meanwhile.
    protocol = mBinaryProtocol;
  }
  NS_ENSURE_TRUE_LOGGED(protocol, "mBinaryProtocol", NS_ERROR_NOT_INITIALIZED);
  nsresult rv;
  nsCOMPtr<ovIBencodedDictionary> readable = do_QueryInterface(aMessage, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = protocol->SendPacket(readable);
  NS_ENSURE_SUCCESS(rv, rv);
  // Asks for the next packet, which is how the "stat" answer gets in.
  rv = protocol->StartReceiving();
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Unlike SendMessage this does not start receiving again, because the status is the last packet of
// the exchange.
nsresult ovMFPMediatingProtocol::SendStatusPacket(nsresult aStatus) {
  nsCOMPtr<ovIBinaryPacketProtocol> protocol;
  {
    ovMutexLock lock(mLock);
    protocol = mBinaryProtocol;
  }
  NS_ENSURE_TRUE_LOGGED(protocol, "mBinaryProtocol", NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<ovIBencodedDictionaryMutable> message;
  nsresult rv = NewMessage("stat", nullptr, getter_AddRefs(message));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = message->SetUint32(kRes, PRUint32(aStatus));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBencodedDictionary> readable = do_QueryInterface(message, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return protocol->SendPacket(readable);
}

// The single end of an exchange, whichever event causes it. It sends the status if one is owed,
// detaches the members, tells the listener and closes the protocol, in that order.
nsresult ovMFPMediatingProtocol::Finish(nsresult aStatus) {
  bool sendStatus = false;
  {
    ovMutexLock lock(mLock);
    // Several events can end the same exchange, such as a status followed by a close; the first
    // one wins, and the listener hears of it once.
    if (mState == eFinished) return NS_OK;
    mState = eFinished;
    sendStatus = mSendStatus;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Finish with 0x%08x", unsigned(aStatus));
  if (sendStatus) {
    // Must happen while mBinaryProtocol is still set, since SendStatusPacket reads it. A failure
    // is only logged, because the listener has to be told in any case.
    nsresult rv = SendStatusPacket(aStatus);
    if (NS_FAILED(rv)) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "SendStatusPacket(0x%08x) failed with 0x%08x", unsigned(aStatus),
                  unsigned(rv));
    }
  }
  nsCOMPtr<ovIMFPMediatingListener> listener;
  nsCOMPtr<ovISocketTransport> transport;
  nsCOMPtr<ovIBinaryPacketProtocol> protocol;
  nsCOMPtr<ovIMFPMediatingProtocol> forward;
  {
    ovMutexLock lock(mLock);
    // The swaps leave the members null and move the references to locals, which are released when
    // this method returns. That also breaks the cycle between an accepted object, which holds its
    // forwarder, and the forwarder, which holds it as listener.
    listener.swap(mListener);
    transport.swap(mTransport);
    protocol.swap(mBinaryProtocol);
    forward.swap(mForward);
    mHello = nullptr;
  }
  nsresult rv = NS_OK;
  if (!listener) {
    rv = NS_ERROR_NOT_INITIALIZED;
  } else {
    OV_LOG_SPLIT(OV_LOG_MODULE, OV_LOG_MARROW, listener.get(), "mListener");
    rv = listener->OnFinished(this, aStatus);
  }
  if (transport) {
    OV_LOG_SPLIT(OV_LOG_MODULE, OV_LOG_MARROW, transport.get(), "mTransport");
    // Events caused by the close no longer match the cleared mBinaryProtocol and are refused.
    if (protocol) protocol->Close();
  }
  return rv;
}

// ---- binary packet protocol events ----

NS_IMETHODIMP ovMFPMediatingProtocol::OnSignatureSent(ovIBinaryPacketProtocol* aProtocol) {
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE_LOGGED(mBinaryProtocol == aProtocol, "mBinaryProtocol == protocol", NS_ERROR_UNEXPECTED);
  return NS_OK;
}

NS_IMETHODIMP ovMFPMediatingProtocol::OnSignatureReceived(ovIBinaryPacketProtocol* aProtocol) {
  // The first packet is asked for once the peer's signature has arrived; on the accepting side
  // this is where receiving begins.
  return aProtocol->StartReceiving();
}

NS_IMETHODIMP ovMFPMediatingProtocol::OnPacketReceived(ovIBinaryPacketProtocol* aProtocol,
                                                       ovIBencodedDictionary* aPacket) {
  {
    ovMutexLock lock(mLock);
    // Also turns away packets that arrive after Finish, when the member is null. The lock ends
    // with this block because the handlers below take it themselves.
    NS_ENSURE_TRUE_LOGGED(mBinaryProtocol == aProtocol, "mBinaryProtocol == protocol", NS_ERROR_UNEXPECTED);
  }
  NS_ENSURE_TRUE(aPacket, NS_ERROR_NULL_POINTER);
  nsCString command;
  nsresult rv = ReadCommand(aPacket, command);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Packet %s recieved", command.get());
  if (command.EqualsLiteral("hlo")) rv = OnHelloPacket(aPacket);
  else if (command.EqualsLiteral("fwd")) rv = OnForwardPacket(aPacket);
  else if (command.EqualsLiteral("stat")) rv = OnStatusPacket(aPacket);
  else {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Unknown packet type %s", command.get());
    // An unknown command is skipped without an error, and the exchange stays open.
    return NS_OK;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovMFPMediatingProtocol::OnPacketSent(ovIBinaryPacketProtocol* aProtocol) {
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE_LOGGED(mBinaryProtocol == aProtocol, "mBinaryProtocol == protocol", NS_ERROR_UNEXPECTED);
  return NS_OK;
}

NS_IMETHODIMP ovMFPMediatingProtocol::OnClose(ovIBinaryPacketProtocol* aProtocol, nsresult aStatus) {
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mBinaryProtocol == aProtocol, "mBinaryProtocol == protocol", NS_ERROR_UNEXPECTED);
  }
  if (NS_SUCCEEDED(aStatus)) OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Protocol closed");
  else OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Protocol closed with 0x%08x", unsigned(aStatus));
  // Has no effect when the exchange is already finished. Otherwise the connection ended before an
  // outcome was known, and the listener gets the closing status.
  Finish(aStatus);
  return NS_OK;
}

nsresult ovMFPMediatingProtocol::OnForwardPacket(ovIBencodedDictionary* aPacket) {
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    // Holds only after Accept and before the first "fwd": the state becomes eForwarding below, so
    // a second "fwd" or a "hlo" on the same connection is refused.
    NS_ENSURE_TRUE_LOGGED(mState == eServer, "mState == eServer", NS_ERROR_UNEXPECTED);
    context = mNetworkContext;
  }
  nsCOMPtr<ovIMFPMediatingHello> hello;
  nsCString peerId;
  nsresult rv = ReadForward(aPacket, peerId, getter_AddRefs(hello));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIMFPMediatingProtocol> forward = do_CreateInstance(OV_MFPMEDIATINGPROTOCOL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // With this object as listener, the forwarder's result comes back through OnFinished and from
  // there to the initiator.
  rv = forward->Init(context, this);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    // Member and state are set before Forward runs. Were they set afterwards, a forwarder that
    // finishes at once would have its eFinished overwritten on this side and its reference stored
    // again.
    mForward = forward;
    mState = eForwarding;
  }
  // The forwarder may finish inside this call (no tunnel), which finishes
  // this side too.
  rv = forward->Forward(peerId, hello);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Compares the peer id that Accept took from the secured transport with the rendezvous server in
// this host's own setup. It fails closed: without a context, a setup or a server name the answer
// is false.
bool ovMFPMediatingProtocol::FromRendezvousServer() {
  nsCOMPtr<ovINetworkContext> context;
  nsCString remote;
  {
    ovMutexLock lock(mLock);
    context = mNetworkContext;
    remote = mRemotePeer;
  }
  nsCOMPtr<ovIHostInfoStructure> setup;
  if (context) context->GetThisHostSetup(getter_AddRefs(setup));
  nsCString server;
  if (setup) setup->GetRandevueServer(server);
  if (!server.IsEmpty() && server.Equals(remote)) return true;
  OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Hello forwarded by %s refused: the rendezvous server is %s",
                 remote.get(), server.IsEmpty() ? "unknown" : server.get());
  return false;
}

nsresult ovMFPMediatingProtocol::OnHelloPacket(ovIBencodedDictionary* aPacket) {
  nsCOMPtr<ovIMFPMediatingListener> listener;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mState == eServer, "mState == eServer", NS_ERROR_UNEXPECTED);
    listener = mListener;
  }
  // Anyone else could aim this host's hello, certificate and all, at any
  // address: refused without an answer.
  if (!FromRendezvousServer()) {
    {
      ovMutexLock lock(mLock);
      // Cleared before Finish reads it, so no "stat" goes out; the local listener still learns of
      // NS_ERROR_ABORT.
      mSendStatus = false;
    }
    Finish(NS_ERROR_ABORT);
    return NS_ERROR_ABORT;
  }
  nsCOMPtr<ovIMFPMediatingHello> hello;
  nsresult rv = ReadHello(aPacket, getter_AddRefs(hello));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(listener, "mListener", NS_ERROR_NOT_INITIALIZED);
  rv = listener->OnHelloRecieved(this, hello);
  NS_ENSURE_SUCCESS(rv, rv);
  // Reached only when the listener has taken the hello. Finish then sends "stat" with result 0,
  // which the mediator passes back to the initiator.
  return Finish(NS_OK);
}

nsresult ovMFPMediatingProtocol::OnStatusPacket(ovIBencodedDictionary* aPacket) {
  {
    ovMutexLock lock(mLock);
    // Only a side that has sent "hlo" or "fwd" expects a status; an accepted object is never in
    // this state and refuses one.
    NS_ENSURE_TRUE_LOGGED(mState == eWaitResponse, "mState == eWaitResponse", NS_ERROR_UNEXPECTED);
  }
  nsresult result = NS_OK;
  nsresult rv = ReadStatus(aPacket, &result);
  NS_ENSURE_SUCCESS(rv, rv);
  // The remote result becomes this object's own. On the forwarder, Finish hands it to the accepted
  // object's OnFinished; on the initiator, to the listener given to Init.
  return Finish(result);
}

// ---- the forwarder's end (this is the mediator's server side) ----

NS_IMETHODIMP ovMFPMediatingProtocol::OnFinished(ovIMFPMediatingProtocol* aProtocol, nsresult aStatus) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "OnFinished from protocol %p, status 0x%08x", static_cast<void*>(aProtocol),
              unsigned(aStatus));
  // Finishing here sends the forwarder's status to the initiator. If the destination has no
  // tunnel, Forward finishes with NS_ERROR_NOT_AVAILABLE (0x80040111), this call sends "stat" with
  // that number, and the initiator's OnStatusPacket finishes with the same code.
  return Finish(aStatus);
}

NS_IMETHODIMP ovMFPMediatingProtocol::OnHelloRecieved(ovIMFPMediatingProtocol*, ovIMFPMediatingHello*) {
  // Required by the listener interface. A forwarder connects and does not accept, so it never
  // reaches eServer, the state in which a hello is passed to a listener.
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Unexpected OnHelloRecieved()");
  return NS_ERROR_UNEXPECTED;
}
