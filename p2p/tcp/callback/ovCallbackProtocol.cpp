/*
 * Carries the packet conversation that makes a peer which cannot be dialled open the connection
 * itself. One object is one leg, and mState says which part it plays: the requester sends "req" to
 * the hub, the hub's accepted leg starts a second leg that sends "fwd" to the destination, and the
 * destination's accepted leg starts one that dials the requester and sends "conn", answered by
 * "ack". Two legs on one host are chained, forwards by mSubsequentProtocol and backwards by
 * mService. Failures travel back along that chain, and between hosts as "st" packets. Finish ends
 * a leg once; mLock guards the fields that callbacks share.
 */
#include "p2p/tcp/callback/ovCallbackProtocol.h"

#include <new>

#include "nsComponentManagerUtils.h"
#include "nsDebug.h"
#include "nsIEventQueue.h"
#include "nsIInterfaceRequestor.h"
#include "nsISocketTransport.h"
#include "nsServiceManagerUtils.h"
#include "ovIBencodedDictionary.h"
#include "ovIBencodedDictionaryMutable.h"
#include "ovIHostInfoService.h"
#include "ovIIPAddress.h"
#include "ovIMuxTunnelMap.h"
#include "ovIPeerIdentification.h"
#include "ovIProtocolServer.h"
#include "ovISMUXTunnel.h"
#include "ovISocketWrapper.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"

#define OV_LOG_MODULE "callback"

NS_IMPL_ISUPPORTS(ovCallbackProtocol, ovIBinaryPacketProtocolListener, ovICallbackService,
                  ovIConnectionMechanismListener, ovIOperationListener)

namespace {

// These keys are the wire format: Read looks fields up by the names another host wrote, so a
// changed string makes that field missing at the other end.
const nsCString kCommand("cmd");
const nsCString kPeer("peer");
const nsCString kGlobal("GIP");
const nsCString kLocal("LIP");
const nsCString kResult("rv");

// Writes copies of the global and local address, marked accessible, into aWritable. The two are
// handled independently: one that is absent or cannot be cloned is skipped and the other is still
// set.
void MarkAccessible(ovIHostInfoStructure* aHost, ovIHostInfoStructureMutable* aWritable) {
  for (bool global : {true, false}) {
    nsCOMPtr<ovIIPAddress> address;
    nsresult rv = global ? aHost->GetGlobalAddress(getter_AddRefs(address))
                         : aHost->GetLocalAddress(getter_AddRefs(address));
    if (NS_FAILED(rv) || !address) continue;
    nsCOMPtr<ovIIPAddress> copy;
    // The address object belongs to aHost, so the flag is set on a clone; setting it directly
    // would alter the structure the host info came from.
    if (NS_FAILED(address->Clone(getter_AddRefs(copy))) || !copy) continue;
    copy->SetAccessible(PR_TRUE);
    if (global)
      aWritable->SetGlobalAddress(copy);
    else
      aWritable->SetLocalAddress(copy);
  }
}

}  // namespace

// Fails only without a dictionary or without "cmd". The other fields are optional and reset when
// absent, leaving each handler to decide what it needs; a missing "peer", for instance, is refused
// by OnRequest and OnForward, not here.
nsresult ovCallbackMessage::Read(ovIBencodedDictionary* aPacket) {
  NS_ENSURE_TRUE(aPacket, NS_ERROR_INVALID_ARG);
  nsresult rv = aPacket->GetString(kCommand, mCommand);
  NS_ENSURE_SUCCESS(rv, rv);
  mHasPeer = NS_SUCCEEDED(aPacket->GetString(kPeer, mPeer));
  if (!mHasPeer) mPeer.Truncate();
  mLocal.Truncate();
  // An empty "GIP" is no global address: neither address goes on, as
  // without one (a peer could otherwise pass a local address alone).
  if (NS_FAILED(aPacket->GetString(kGlobal, mGlobal)) || mGlobal.IsEmpty()) {
    mGlobal.Truncate();
  } else if (NS_FAILED(aPacket->GetString(kLocal, mLocal))) {
    mLocal.Truncate();
  }
  PRInt32 result = 0;
  // mStatus ends up a failure whatever arrives. NS_ERROR_NOT_AVAILABLE, 0x80040111, travels as
  // -2147221231 and is cast back unchanged, while an "rv" of 0 or no "rv" at all becomes
  // NS_ERROR_FAILURE.
  mStatus = NS_SUCCEEDED(aPacket->GetInt32(kResult, &result)) && NS_FAILED(nsresult(result)) ? nsresult(result)
                                                                                              : NS_ERROR_FAILURE;
  return NS_OK;
}

// On success the caller receives its own reference. On failure, such as text that FromString
// rejects, *aAddress is not written.
nsresult OV_CallbackParseAddress(const nsACString& aText, ovIIPAddress** aAddress) {
  NS_ENSURE_TRUE(aAddress, NS_ERROR_NULL_POINTER);
  nsresult rv;
  nsCOMPtr<ovIIPAddress> address = do_CreateInstance(OV_IPADDRESS_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = address->FromString(aText);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ADDREF(*aAddress = address);
  return NS_OK;
}

// Returns a snapshot: the lock is gone when the caller looks at the value. A step that must check
// and change the state together does both under one lock, as OnRequest does.
PRUint32 ovCallbackProtocol::GetState() {
  ovMutexLock lock(mLock);
  return mState;
}

bool ovCallbackProtocol::Finished() {
  ovMutexLock lock(mLock);
  return mFinished;
}

// The packets sent by this code all start here, since Read refuses one without "cmd".
nsresult ovCallbackProtocol::NewPacket(const char* aCommand, nsCOMPtr<ovIBencodedDictionaryMutable>& aPacket) {
  nsresult rv;
  aPacket = do_CreateInstance(OV_BENCODEDDICTIONARY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aPacket->SetString(kCommand, nsDependentCString(aCommand));
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// The protocol object is copied out so that SendPacket runs without mLock, which OnPacketSent and
// OnClose take themselves. Once Finish has cleared mBinary this fails with NS_ERROR_FAILURE.
nsresult ovCallbackProtocol::Send(ovIBencodedDictionary* aPacket) {
  nsCOMPtr<ovIBinaryPacketProtocol> binary;
  {
    ovMutexLock lock(mLock);
    binary = mBinary;
  }
  NS_ENSURE_TRUE_LOGGED(binary, "mBinaryPacketProtocol", NS_ERROR_FAILURE);
  nsresult rv = binary->SendPacket(aPacket);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// The id comes from the connection's security object, not from anything a packet claims. No
// transport, no security object or no readable id all give an empty string, so callers must treat
// empty as unproven; that is also the answer after Finish has cleared mTransport.
nsCString ovCallbackProtocol::AuthenticatedPeer() {
  nsCOMPtr<ovISocketTransport> transport;
  {
    ovMutexLock lock(mLock);
    transport = mTransport;
  }
  nsCString id;
  if (!transport) return id;
  nsCOMPtr<nsISupports> security;
  if (NS_FAILED(transport->GetSecurityObject(getter_AddRefs(security))) || !security) return id;
  nsCOMPtr<ovIPeerIdentification> identification = do_QueryInterface(security);
  if (identification && NS_FAILED(identification->GetPeerId(id))) id.Truncate();
  return id;
}

// Read from the host setup at each call, so a changed hub takes effect at once. Empty means
// unknown, and OnForward refuses in that case.
nsCString ovCallbackProtocol::OwnHub() {
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    context = mNetworkContext;
  }
  nsCString hub;
  nsCOMPtr<ovIHostInfoStructure> setup;
  if (context && NS_SUCCEEDED(context->GetThisHostSetup(getter_AddRefs(setup))) && setup &&
      NS_FAILED(setup->GetRandevueServer(hub)))
    hub.Truncate();
  return hub;
}

// ---- starting the legs ----

nsresult ovCallbackProtocol::StartRequester(ovINetworkContext* aNetworkContext, const nsACString& aHub,
                                            const nsACString& aTarget, ovICallbackService* aService) {
  // An error here goes straight back to the caller; nothing in this method calls Finish or tells
  // aService.
  NS_ENSURE_TRUE(aNetworkContext && aService, NS_ERROR_INVALID_ARG);
  nsCOMPtr<nsISocketTransport> plain;
  nsresult rv = aNetworkContext->Connect(PromiseFlatCString(aHub).get(), "mux", 0, nullptr, getter_AddRefs(plain));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovISocketTransport> transport = do_QueryInterface(plain, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBinaryPacketProtocol> binary = do_CreateInstance(OV_BINARYPACKETPROTOCOL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    // The fields are filled before InitOutgoing receives this object as its listener, because a
    // callback may read the state and the peer at once.
    ovMutexLock lock(mLock);
    mState = kRequester;
    mService = aService;
    mNetworkContext = aNetworkContext;
    mPeerId = aTarget;
    mTransport = transport;
    mBinary = binary;
  }
  rv = binary->InitOutgoing(transport, this, OV_CALLBACK_SIGNATURE, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBencodedDictionaryMutable> request;
  rv = NewPacket("req", request);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = request->SetString(kPeer, aTarget);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIHostInfoStructure> setup;
  // The addresses are a help, not a condition: without them the request still goes out and the
  // destination looks this host up. A local address sent without a global one is dropped by Read
  // at the hub.
  if (NS_SUCCEEDED(aNetworkContext->GetThisHostSetup(getter_AddRefs(setup))) && setup) {
    nsCOMPtr<ovIIPAddress> address;
    nsCString text;
    if (NS_SUCCEEDED(setup->GetGlobalAddress(getter_AddRefs(address))) && address &&
        NS_SUCCEEDED(address->ToString(text))) {
      rv = request->SetString(kGlobal, text);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    address = nullptr;
    if (NS_SUCCEEDED(setup->GetLocalAddress(getter_AddRefs(address))) && address &&
        NS_SUCCEEDED(address->ToString(text))) {
      rv = request->SetString(kLocal, text);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  nsCOMPtr<ovIBencodedDictionary> readable = do_QueryInterface(request, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = binary->SendPacket(readable);
  NS_ENSURE_SUCCESS(rv, rv);
  // Asks for the first answer. OnPacketReceived asks again after each packet that leaves the leg
  // unfinished.
  rv = binary->StartReceiving();
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Turns an accepted connection into a leg that waits for the other side to speak first; its role
// stays open until "req", "fwd" or "conn" arrives. Once past the argument check, a failure up to
// Attach closes aWrapper here, as no transport has taken it over yet.
nsresult ovCallbackProtocol::StartAccepted(ovISocketWrapper* aWrapper, ovINetworkContext* aNetworkContext,
                                           ovICallbackService* aService) {
  NS_ENSURE_TRUE(aWrapper && aNetworkContext, NS_ERROR_INVALID_ARG);
  nsresult rv;
  nsCOMPtr<ovISocketTransport> transport = do_CreateInstance(OV_SOCKETTRANSPORT_CONTRACTID, &rv);
  if (NS_FAILED(rv)) {
    aWrapper->Close();
    return rv;
  }
  nsCOMPtr<nsIEventQueue> queue;
  aNetworkContext->GetEventQueue(getter_AddRefs(queue));
  rv = transport->Init(queue);
  if (NS_SUCCEEDED(rv)) rv = transport->Attach(aWrapper);
  if (NS_FAILED(rv)) {
    aWrapper->Close();
    return rv;
  }
  nsCOMPtr<ovIBinaryPacketProtocol> binary = do_CreateInstance(OV_BINARYPACKETPROTOCOL_CONTRACTID, &rv);
  {
    ovMutexLock lock(mLock);
    mState = kAccepted;
    mService = aService;
    mNetworkContext = aNetworkContext;
    mTransport = transport;
    mBinary = binary;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  // From here events drive the leg: the signature leads to OnSignatureReceived, which checks the
  // peer and asks for the first packet.
  rv = binary->InitIncoming(transport, this, OV_CALLBACK_SIGNATURE, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// The hub's second leg: finds an existing tunnel to the destination and asks for a channel through
// it. The hub does not dial the destination, which would be pointless for a peer that accepts no
// connections.
nsresult ovCallbackProtocol::StartHubForward(ovINetworkContext* aNetworkContext, const nsACString& aSource,
                                             const nsACString& aDestination, const nsACString& aLocal,
                                             const nsACString& aGlobal, ovICallbackService* aPrevious) {
  NS_ENSURE_TRUE(aNetworkContext && aPrevious, NS_ERROR_INVALID_ARG);
  nsresult rv;
  nsCOMPtr<ovIMuxTunnelMapSet> maps = do_GetInterface(aNetworkContext, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISupports> reference;
  nsCOMPtr<ovISMUXTunnel> tunnel;
  rv = maps->FindAnyTunnel(aDestination, getter_AddRefs(reference), getter_AddRefs(tunnel));
  // No tunnel is an ordinary outcome, not an error of this method. The leg before is told directly
  // and NS_OK is returned, so that OnRequest does not report a second failure for the same
  // request.
  if (rv == NS_ERROR_NOT_AVAILABLE) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH,
                "There is no connection with destination peer %s, callback server gives up",
                PromiseFlatCString(aDestination).get());
    {
      // Set before CompleteCallback, because the leg before ends itself there and calls Finish on
      // this one through mSubsequentProtocol; that call must find nothing left to do.
      ovMutexLock lock(mLock);
      mFinished = true;
    }
    aPrevious->CompleteCallback(aDestination, NS_ERROR_NOT_AVAILABLE, nullptr);
    return NS_OK;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(tunnel, "tunnel", NS_ERROR_UNEXPECTED);
  {
    // The state must be in place before RequestChannel, since OnMechanismResult picks the packet
    // to send by it.
    ovMutexLock lock(mLock);
    mState = kHubForward;
    mService = aPrevious;
    mNetworkContext = aNetworkContext;
    mPeerId = aDestination;
    mSourcePeerId = aSource;
    mLocalText = aLocal;
    mGlobalText = aGlobal;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Connecting peer %s", PromiseFlatCString(aDestination).get());
  rv = tunnel->RequestChannel(this);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// The destination's second leg: dials the requester. The outcome, from either way of finding the
// address, reaches OnMechanismResult.
nsresult ovCallbackProtocol::StartCallBack(ovINetworkContext* aNetworkContext, const nsACString& aRequester,
                                           const nsACString& aLocal, const nsACString& aGlobal,
                                           ovICallbackService* aPrevious) {
  NS_ENSURE_TRUE(aNetworkContext && aPrevious, NS_ERROR_INVALID_ARG);
  {
    ovMutexLock lock(mLock);
    mState = kCallingBack;
    mService = aPrevious;
    mNetworkContext = aNetworkContext;
    mPeerId = aRequester;
    mLocalText = aLocal;
    mGlobalText = aGlobal;
  }
  const nsCString requester(aRequester);
  nsresult rv;
  nsCOMPtr<ovIHostInfoService> hosts = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Both addresses are needed to dial without a lookup. With "GIP" given but "LIP" missing, or
  // with neither, the host info service is asked instead and the work goes on in OnAsyncResult.
  if (!aGlobal.IsEmpty() && !aLocal.IsEmpty()) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Peer %s asking for callback to %s/%s", requester.get(),
                PromiseFlatCString(aGlobal).get(), PromiseFlatCString(aLocal).get());
    nsCOMPtr<ovIHostInfoStructureMutable> host;
    rv = hosts->CreateHostInfoStructure(requester.get(), getter_AddRefs(host));
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE_LOGGED(host, "hostInfo", NS_ERROR_UNEXPECTED);
    nsCOMPtr<ovIIPAddress> local, global;
    rv = OV_CallbackParseAddress(aLocal, getter_AddRefs(local));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = OV_CallbackParseAddress(aGlobal, getter_AddRefs(global));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = host->SetLocalAddress(local);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = host->SetGlobalAddress(global);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIHostInfoStructure> view;
    rv = host->GetHostInfoStructure(getter_AddRefs(view));
    NS_ENSURE_SUCCESS(rv, rv);
    return CallBack(view);
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Peer %s asking for callback, resolving network info", requester.get());
  rv = hosts->GetHostInfoStructure(requester.get(), this);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Returns NS_OK even on failure: StartCallBack has long returned, so an error is passed to the leg
// before through Finish. A result that comes after the leg has ended is dropped.
NS_IMETHODIMP ovCallbackProtocol::OnAsyncResult(nsISupports* aResult, nsISupports*, const char*, nsresult aStatus) {
  if (Finished()) return NS_OK;
  nsCString requester;
  {
    ovMutexLock lock(mLock);
    requester = mPeerId;
  }
  nsresult rv = aStatus;
  nsCOMPtr<ovIHostInfoStructure> resolved = do_QueryInterface(aResult);
  // A success without a usable structure counts as a failure, or the code below would work on
  // null.
  if (NS_SUCCEEDED(rv) && !resolved) rv = NS_ERROR_UNEXPECTED;
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Failed to resolve network info for %s, result is 0x%08x",
                   requester.get(), rv);
    Finish(rv);
    return NS_OK;
  }
  // A copy of its own: the cached structure stays as it is.
  nsCOMPtr<ovIHostInfoService> hosts = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID, &rv);
  nsCOMPtr<ovIHostInfoStructureMutable> copy;
  if (NS_SUCCEEDED(rv)) rv = hosts->CreateHostInfoStructure(requester.get(), getter_AddRefs(copy));
  if (NS_SUCCEEDED(rv) && !copy) rv = NS_ERROR_UNEXPECTED;
  if (NS_SUCCEEDED(rv)) rv = copy->SetHostInfoStructure(resolved);
  nsCOMPtr<ovIHostInfoStructure> view;
  if (NS_SUCCEEDED(rv)) {
    // Marking comes after the copy is filled, so that the marked addresses replace the ones just
    // taken over. The requester asked to be dialled, so its addresses are treated as reachable
    // whatever the lookup said.
    MarkAccessible(resolved, copy);
    rv = copy->GetHostInfoStructure(getter_AddRefs(view));
  }
  if (NS_SUCCEEDED(rv)) rv = CallBack(view);
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x", rv);
    Finish(rv);
  }
  return NS_OK;
}

// Uses the "direct" mechanism alone, so a call-back cannot lead to another call-back.
// StartCallBack must have stored the context first, as it is used here without a check.
nsresult ovCallbackProtocol::CallBack(ovIHostInfoStructure* aRequester) {
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    context = mNetworkContext;
  }
  nsresult rv;
  nsCOMPtr<ovIConnectionMechanism> direct =
      do_CreateInstance(OV_CONNECTIONMECHANISM_CONTRACTID_PREFIX "direct", &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIHostInfoStructure> setup;
  // A missing host setup does not stop the dial; the mechanism is then given null for it.
  if (NS_FAILED(context->GetThisHostSetup(getter_AddRefs(setup)))) setup = nullptr;
  rv = direct->Connect(context, setup, aRequester, nullptr, 0, this);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// ---- connections of the forward and call-back legs ----

NS_IMETHODIMP ovCallbackProtocol::OnMechanismResult(ovIConnectionMechanism*, nsresult aStatus,
                                                    ovISocketWrapper* aSocketWrapper) {
  // Serves both dialling legs, the hub's channel to the destination and the destination's dial to
  // the requester. They differ only in the packet sent at the end.
  nsCOMPtr<ovISocketWrapper> wrapper = aSocketWrapper;
  nsCString peer, source, local, global;
  PRUint32 state;
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    // The leg before this one gave up meanwhile: nobody would hear D or S.
    if (mFinished) {
      if (wrapper) wrapper->Close();
      return NS_OK;
    }
    peer = mPeerId;
    source = mSourcePeerId;
    local = mLocalText;
    global = mGlobalText;
    state = mState;
    context = mNetworkContext;
  }
  if (NS_SUCCEEDED(aStatus) && !wrapper) aStatus = NS_ERROR_UNEXPECTED;
  if (NS_FAILED(aStatus)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Failed to connect destination peer %s, result 0x%08x", peer.get(),
                   aStatus);
    Finish(aStatus);
    return NS_OK;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Connection with destination peer %s established", peer.get());
  // Errors end the leg through Finish, which tells the leg before, and the mechanism still gets
  // NS_OK because it has no more part in this.
  auto fail = [&](nsresult aRv) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x", aRv);
    Finish(aRv);
    return NS_OK;
  };
  nsresult rv;
  nsCOMPtr<ovISocketTransport> transport = do_CreateInstance(OV_SOCKETTRANSPORT_CONTRACTID, &rv);
  if (NS_FAILED(rv)) {
    wrapper->Close();
    return fail(rv);
  }
  nsCOMPtr<nsIEventQueue> queue;
  if (context) context->GetEventQueue(getter_AddRefs(queue));
  rv = transport->Init(queue);
  if (NS_SUCCEEDED(rv)) rv = transport->Attach(wrapper);
  if (NS_FAILED(rv)) {
    // Until Attach succeeds the wrapper belongs to nobody else, so it is closed here. After that,
    // Finish releases the transport and closes the protocol object.
    wrapper->Close();
    return fail(rv);
  }
  nsCOMPtr<ovIBinaryPacketProtocol> binary = do_CreateInstance(OV_BINARYPACKETPROTOCOL_CONTRACTID, &rv);
  {
    ovMutexLock lock(mLock);
    mTransport = transport;
    mBinary = binary;
  }
  if (NS_FAILED(rv)) return fail(rv);
  rv = binary->InitOutgoing(transport, this, OV_CALLBACK_SIGNATURE, nullptr);
  if (NS_FAILED(rv)) return fail(rv);
  nsCOMPtr<ovIBencodedDictionaryMutable> packet;
  if (state == kHubForward) {
    rv = NewPacket("fwd", packet);
    // The peer named is the requester's proven id as OnRequest found it. Missing addresses go out
    // as empty strings: a "req" without "GIP" gives a "fwd" with an empty one, which Read at the
    // destination takes as absent, so StartCallBack does a lookup.
    if (NS_SUCCEEDED(rv)) rv = packet->SetString(kPeer, source);
    if (NS_SUCCEEDED(rv)) rv = packet->SetString(kGlobal, global);
    if (NS_SUCCEEDED(rv)) rv = packet->SetString(kLocal, local);
  } else if (state == kCallingBack) {
    // "conn" carries no peer name; the requester learns who called back from the connection's own
    // identity.
    rv = NewPacket("conn", packet);
  } else {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Assertion failed: PR_FALSE, Unexpected state %d in OnEstablished",
                 int(state));
    rv = NS_ERROR_UNEXPECTED;
  }
  if (NS_FAILED(rv)) return fail(rv);
  nsCOMPtr<ovIBencodedDictionary> readable = do_QueryInterface(packet, &rv);
  if (NS_SUCCEEDED(rv)) rv = binary->SendPacket(readable);
  if (NS_SUCCEEDED(rv)) rv = binary->StartReceiving();
  if (NS_FAILED(rv)) return fail(rv);
  return NS_OK;
}

// ---- packets ----

NS_IMETHODIMP ovCallbackProtocol::OnSignatureSent(ovIBinaryPacketProtocol*) { return NS_OK; }

// The first packet is asked for only after this check, so an unproven peer's commands are not read
// on an accepted leg. Legs that dialled out skip the check.
NS_IMETHODIMP ovCallbackProtocol::OnSignatureReceived(ovIBinaryPacketProtocol* aProtocol) {
  // Every accepted leg speaks for a peer its connection proved: at the hub
  // the requester, at the destination the hub, at the requester the
  // destination. A stranger's connection is closed.
  if (GetState() == kAccepted) NS_ENSURE_TRUE_LOGGED(!AuthenticatedPeer().IsEmpty(), "peerIdent", NS_ERROR_ABORT);
  NS_ENSURE_TRUE(aProtocol, NS_ERROR_UNEXPECTED);
  nsresult rv = aProtocol->StartReceiving();
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Hands the packet to its handler and then asks for the next one. An unknown command is ignored
// and reading goes on; a handler's failure is returned to the protocol object and no further
// packet is asked for.
NS_IMETHODIMP ovCallbackProtocol::OnPacketReceived(ovIBinaryPacketProtocol*, ovIBencodedDictionary* aPacket) {
  NS_ENSURE_TRUE(aPacket, NS_ERROR_INVALID_ARG);
  ovCallbackMessage message;
  nsresult rv = message.Read(aPacket);
  NS_ENSURE_SUCCESS(rv, rv);
  const nsCString& command = message.mCommand;
  if (command.EqualsLiteral("req"))
    rv = OnRequest(message);
  else if (command.EqualsLiteral("fwd"))
    rv = OnForward(message);
  else if (command.EqualsLiteral("conn"))
    rv = OnConnected();
  else if (command.EqualsLiteral("ack"))
    rv = OnAck();
  else if (command.EqualsLiteral("st"))
    rv = OnStatus(message);
  else
    rv = NS_OK;
  NS_ENSURE_SUCCESS(rv, rv);
  // A handler may have ended the leg and, after "ack", given the socket away. Reading on would
  // take bytes meant for its new owner.
  if (Finished()) return NS_OK;
  nsCOMPtr<ovIBinaryPacketProtocol> binary;
  {
    ovMutexLock lock(mLock);
    binary = mBinary;
  }
  if (binary) binary->StartReceiving();
  return NS_OK;
}

// The hub's side of "req": checks who asks for whom, then starts the forwarding leg. The requester
// is not told of success; it learns it when the destination's connection arrives.
nsresult ovCallbackProtocol::OnRequest(const ovCallbackMessage& aMessage) {
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mState == kAccepted, "state == 0", NS_ERROR_UNEXPECTED);
    // Test and change happen under one lock, so a second "req" or "fwd" on this connection is
    // refused. kForwarding also lets Finish answer a later failure with "st".
    mState = kForwarding;
    context = mNetworkContext;
  }
  const nsCString source = AuthenticatedPeer();
  NS_ENSURE_TRUE_LOGGED(!source.IsEmpty(), "peerIdent", NS_ERROR_ABORT);
  NS_ENSURE_TRUE_LOGGED(aMessage.mHasPeer, "peer", NS_ERROR_NOT_AVAILABLE);
  const nsCString& destination = aMessage.mPeer;
  // A peer asking for itself would be sent its own request back through the tunnel.
  NS_ENSURE_TRUE_LOGGED(!(source == destination), "!(sourcePeer == destPeer)", NS_ERROR_ABORT);
  nsRefPtr<ovCallbackProtocol> next = new (std::nothrow) ovCallbackProtocol();
  NS_ENSURE_TRUE_LOGGED(next, "mSubsequentProtocol", NS_ERROR_OUT_OF_MEMORY);
  {
    // Stored before the start, because StartHubForward can fail at once and call back into this
    // object, whose Finish must reach the new leg.
    ovMutexLock lock(mLock);
    mSubsequentProtocol = next;
  }
  nsresult rv = next->StartHubForward(context, source, destination, aMessage.mLocal, aMessage.mGlobal, this);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// The destination's side of "fwd": the name and addresses in the packet decide whom this host
// dials, so the sender is checked before any of them is used.
nsresult ovCallbackProtocol::OnForward(const ovCallbackMessage& aMessage) {
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mState == kAccepted, "state == 0", NS_ERROR_UNEXPECTED);
    mState = kForwarding;
    context = mNetworkContext;
  }
  // Only this host's own hub may make it dial, and only through the tunnel
  // to it: anyone else's "fwd" would aim this host at any address.
  const nsCString sender = AuthenticatedPeer();
  const nsCString hub = OwnHub();
  nsCString fashion;
  nsCOMPtr<ovISocketTransport> transport;
  {
    ovMutexLock lock(mLock);
    transport = mTransport;
  }
  nsCOMPtr<ovISocketWrapper> wrapper;
  // If the transport, the wrapper or the fashion cannot be had, fashion stays empty and the test
  // below refuses the packet.
  if (transport && NS_SUCCEEDED(transport->GetFileDesc(getter_AddRefs(wrapper))) && wrapper)
    wrapper->GetConnectionFashion(fashion);
  if (sender.IsEmpty() || hub.IsEmpty() || !(sender == hub) || !fashion.EqualsLiteral("mux")) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Forwarded callback from %s refused: this host's hub is %s",
                   sender.IsEmpty() ? "an unauthenticated peer" : sender.get(), hub.IsEmpty() ? "unknown" : hub.get());
    return OV_ERROR_SECURITY_NOTAUTHORIZED;
  }
  nsRefPtr<ovCallbackProtocol> next = new (std::nothrow) ovCallbackProtocol();
  NS_ENSURE_TRUE_LOGGED(next, "mSubsequentProtocol", NS_ERROR_OUT_OF_MEMORY);
  {
    ovMutexLock lock(mLock);
    mSubsequentProtocol = next;
  }
  NS_ENSURE_TRUE_LOGGED(aMessage.mHasPeer, "peer", NS_ERROR_NOT_AVAILABLE);
  nsresult rv = next->StartCallBack(context, aMessage.mPeer, aMessage.mLocal, aMessage.mGlobal, this);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// The requester's side of the returning connection. The wait for this peer is not settled here but
// in OnPacketSent, once the "ack" has left.
nsresult ovCallbackProtocol::OnConnected() {
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mState == kAccepted, "state == 0", NS_ERROR_UNEXPECTED);
    // Set before Send, since OnPacketSent acts only in this state; a notice arriving with the old
    // one would be ignored and the connection never handed over.
    mState = kAcceptor;
  }
  NS_ENSURE_TRUE_LOGGED(!AuthenticatedPeer().IsEmpty(), "peerIdent", NS_ERROR_ABORT);
  nsCOMPtr<ovIBencodedDictionaryMutable> ack;
  nsresult rv = NewPacket("ack", ack);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBencodedDictionary> readable = do_QueryInterface(ack, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return Send(readable);
}

// Hands the proven connection to the service that waits for it. Legs in other states also get this
// notice and ignore it.
NS_IMETHODIMP ovCallbackProtocol::OnPacketSent(ovIBinaryPacketProtocol*) {
  if (GetState() != kAcceptor) return NS_OK;
  const nsCString peer = AuthenticatedPeer();
  NS_ENSURE_TRUE_LOGGED(!peer.IsEmpty(), "peerIdent", NS_ERROR_ABORT);
  nsCOMPtr<ovICallbackService> service;
  nsCOMPtr<ovISocketTransport> transport;
  {
    ovMutexLock lock(mLock);
    // Moving the service out makes the hand-over happen once: a second notice finds none and fails
    // with NS_ERROR_UNEXPECTED.
    service = std::move(mService);
    transport = mTransport;
  }
  NS_ENSURE_TRUE_LOGGED(service, "mService", NS_ERROR_UNEXPECTED);
  NS_ENSURE_TRUE_LOGGED(transport, "mTransport", NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovISocketWrapper> wrapper;
  nsresult rv = transport->GetFileDesc(getter_AddRefs(wrapper));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(wrapper, "wrapper", NS_ERROR_UNEXPECTED);
  // The socket is taken off the transport before it is passed on, so that closing the protocol
  // object in Finish does not close the new owner's connection. The wrapper must be fetched first,
  // while the transport still has it.
  rv = transport->Detach();
  NS_ENSURE_SUCCESS(rv, rv);
  rv = service->CompleteCallback(peer, NS_OK, wrapper);
  if (NS_FAILED(rv)) {
    // Nobody waits for this peer any more (its attempt timed out).
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "No callback pending for %s, connection dropped", peer.get());
    wrapper->Close();
  }
  Finish(NS_OK);
  return NS_OK;
}

// At the destination the "ack" means the requester has accepted, and the dialled socket becomes an
// ordinary connection. A leg that was accepted just ends on "ack", and the other dialling legs
// ignore it.
nsresult ovCallbackProtocol::OnAck() {
  PRUint32 state = GetState();
  if (state < kRequester) {
    Finish(NS_OK);
    return NS_OK;
  }
  if (state != kCallingBack) return NS_OK;
  nsCOMPtr<ovISocketTransport> transport;
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    transport = mTransport;
    context = mNetworkContext;
  }
  NS_ENSURE_TRUE_LOGGED(transport && context, "mTransport", NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovISocketWrapper> wrapper;
  nsresult rv = transport->GetFileDesc(getter_AddRefs(wrapper));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(wrapper, "wrapper", NS_ERROR_UNEXPECTED);
  rv = transport->Detach();
  NS_ENSURE_SUCCESS(rv, rv);
  // The fashion is set before the server sees the socket, so that it is known as a callback
  // connection from the start.
  wrapper->SetConnectionFashion(NS_LITERAL_CSTRING("callback"));
  nsCOMPtr<ovIProtocolServer> server;
  rv = context->GetProtocolServer(getter_AddRefs(server));
  if (NS_SUCCEEDED(rv) && !server) rv = NS_ERROR_UNEXPECTED;
  // Although this host dialled, the socket enters as an accepted one: the requester is the side
  // that wanted the connection and will speak as its opener.
  if (NS_SUCCEEDED(rv)) rv = server->OnSocketAccepted(wrapper);
  if (NS_FAILED(rv)) {
    wrapper->Close();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<ovICallbackService> service;
  {
    ovMutexLock lock(mLock);
    service = std::move(mService);
  }
  // Success ends the leg before without a packet to the hub. That leg calls Finish on this one in
  // turn, so the Finish below may find it already ended.
  if (service) service->CompleteCallback(EmptyCString(), NS_OK, nullptr);
  Finish(NS_OK);
  return NS_OK;
}

// Valid only on the three legs that sent something out. On the hub's forwarding leg Finish passes
// the failure to the leg before, which sends its own "st" to the requester; on the requester's leg
// it reaches the service.
nsresult ovCallbackProtocol::OnStatus(const ovCallbackMessage& aMessage) {
  PRUint32 state = GetState();
  NS_ENSURE_TRUE_LOGGED(state >= kRequester && state <= kCallingBack, "state >= 3 && state <= 5",
                        NS_ERROR_UNEXPECTED);
  // Only failures are ever sent: anything else ends the request as one
  // rather than leaving it to wait out its time.
  Finish(aMessage.mStatus);
  return NS_OK;
}

// A connection that closes before the outcome ends the leg with the close status, and a failing
// one is reported like any other. After Finish this does nothing.
NS_IMETHODIMP ovCallbackProtocol::OnClose(ovIBinaryPacketProtocol*, nsresult aStatus) {
  Finish(aStatus);
  return NS_OK;
}

// ---- the leg before and the end ----

NS_IMETHODIMP ovCallbackProtocol::RequestCallback(ovINetworkContext*, ovIHostInfoStructure*, ovIHostInfoStructure*,
                                                  ovIConnectionMechanismListener*) {
  // A leg is an ovICallbackService only so that the next leg can report to it through
  // CompleteCallback; it takes no requests of its own.
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP ovCallbackProtocol::CancelCallback(ovIHostInfoStructure*) { return NS_ERROR_NOT_IMPLEMENTED; }

// The report from the next leg, also used by Finish to answer the other side. Success sends
// nothing and ends the leg, while a failure goes out as "st" first. The peer name and the socket
// are ignored.
NS_IMETHODIMP ovCallbackProtocol::CompleteCallback(const nsACString&, nsresult aStatus, ovISocketWrapper*) {
  if (NS_SUCCEEDED(aStatus)) {
    Finish(NS_OK);
    return NS_OK;
  }
  {
    ovMutexLock lock(mLock);
    // In other states nobody on this connection waits for an "st", or it has been sent already.
    if (mState != kAccepted && mState != kForwarding) return NS_OK;
  }
  nsCOMPtr<ovIBencodedDictionaryMutable> status;
  nsresult rv = NewPacket("st", status);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = status->SetInt32(kResult, PRInt32(aStatus));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBencodedDictionary> readable = do_QueryInterface(status, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = Send(readable);
  NS_ENSURE_SUCCESS(rv, rv);
  // The failure has been delivered by the packet, so the leg itself ends with success; passing
  // aStatus would start a second report.
  Finish(NS_OK);
  return NS_OK;
}

// Cuts the link to the service without ending the leg. Afterwards Finish has nobody to tell, and
// OnPacketSent can no longer hand over a connection.
void ovCallbackProtocol::ForgetService() {
  ovMutexLock lock(mLock);
  mService = nullptr;
}

// Reports a failure to whoever waits, then takes the leg down. The report runs without mLock and
// may call Finish again on this object, so mFinished is tested before it and again after it.
void ovCallbackProtocol::Finish(nsresult aStatus) {
  // Clearing the links between the legs can drop the last reference to this object while the
  // method is still running.
  nsRefPtr<ovCallbackProtocol> kungFuDeathGrip(this);
  PRUint32 state;
  nsCString peer;
  {
    ovMutexLock lock(mLock);
    if (mFinished) return;
    state = mState;
    peer = mPeerId;
  }
  if (NS_FAILED(aStatus)) {
    if (state == kForwarding) {
      // On success CompleteCallback has already ended the leg through its own Finish. If the "st"
      // could not be sent, control falls through and the leg is taken down below without an
      // answer.
      if (NS_SUCCEEDED(CompleteCallback(EmptyCString(), aStatus, nullptr))) {
        ovMutexLock lock(mLock);
        // Keeps a late report from the next leg from sending a second "st".
        mState = kAnswered;
        return;
      }
    } else if (state >= kRequester) {
      nsCOMPtr<ovICallbackService> service;
      {
        ovMutexLock lock(mLock);
        // Taken out before the call so the failure is reported once. Example: the destination's
        // dial fails, the leg before sends "st" and finishes, and its Finish calls this one with
        // NS_OK; that inner call does the teardown and the outer one stops at the second test of
        // mFinished.
        service = std::move(mService);
      }
      if (service) service->CompleteCallback(peer, aStatus, nullptr);
    }
  }
  nsRefPtr<ovCallbackProtocol> next;
  nsCOMPtr<ovIBinaryPacketProtocol> binary;
  {
    ovMutexLock lock(mLock);
    if (mFinished) return;
    // Set together with the clearing of the links, which also breaks the loop between this leg and
    // the next. A report coming back from next->Finish then finds no protocol object to send with.
    mFinished = true;
    next = std::move(mSubsequentProtocol);
    binary = std::move(mBinary);
    mTransport = nullptr;
    mService = nullptr;
  }
  // Both calls are made without the lock, since each can lead back into this object, through
  // CompleteCallback or OnClose.
  if (next) next->Finish(aStatus);
  if (binary) binary->Close();
}
