#include "p2p/tcp/relay/ovRobustRelayNegotiator.h"

#include <cstring>
#include <new>

#include "nsComponentManagerUtils.h"
#include "nsDebug.h"
#include "nsIInterfaceRequestor.h"
#include "nsServiceManagerUtils.h"
#include "ovIBencodedDictionary.h"
#include "ovIBencodedDictionaryMutable.h"
#include "ovIHostInfoService.h"
#include "ovIHostInfoStructure.h"
#include "ovIIPAddress.h"
#include "ovIUserCredentials.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"
#include "p2p/tcp/relay/ovRelayClientProtocol.h"
#include "p2p/tcp/relay/ovRelayConnectionMechanism.h"
#include "p2p/tcp/relay/ovRelayServerProtocol.h"
#include "p2p/tcp/relay/ovRelayServerService.h"

#define OV_LOG_MODULE "tcp"

NS_IMPL_ISUPPORTS(ovRobustRelayNegotiator, ovIOperationListener, ovIBinaryPacketProtocolListener,
                  ovIProtocolServerListener)

nsresult ovRobustRelayNegotiator::Start(ovINetworkContext* aNetworkContext, const nsACString& aTargetPeerId,
                                        ovRelayConnectionMechanism* aMechanism) {
  NS_ENSURE_TRUE_LOGGED(aMechanism, "mech", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE(aNetworkContext, NS_ERROR_INVALID_ARG);
  nsresult rv;
  nsCOMPtr<nsISocketTransport> plain;
  rv = aNetworkContext->Connect(PromiseFlatCString(aTargetPeerId).get(), "mux", 0, nullptr, getter_AddRefs(plain));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovISocketTransport> transport = do_QueryInterface(plain, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  PrepareInitiator(aNetworkContext, aTargetPeerId, aMechanism);
  mTransport = transport;
  nsCOMPtr<ovIBinaryPacketProtocol> protocol = do_CreateInstance(OV_BINARYPACKETPROTOCOL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mProtocol = protocol;
  nsCOMPtr<ovIBencodedDictionaryMutable> listen = do_CreateInstance(OV_BENCODEDDICTIONARY_CONTRACTID, &rv);
  if (NS_SUCCEEDED(rv)) rv = listen->SetString(NS_LITERAL_CSTRING("cmd"), NS_LITERAL_CSTRING("listen"));
  nsCOMPtr<ovIBencodedDictionary> readable;
  if (NS_SUCCEEDED(rv)) readable = do_QueryInterface(listen, &rv);
  if (NS_SUCCEEDED(rv)) rv = protocol->InitOutgoing(transport, this, OV_ROBUST_NEGOTIATION_SIGNATURE, nullptr);
  if (NS_SUCCEEDED(rv)) rv = protocol->SendPacket(readable);
  if (NS_SUCCEEDED(rv)) rv = protocol->StartReceiving();
  if (NS_FAILED(rv)) {
    // A start that fails is returned, not told.
    mMechanism = nullptr;
    CloseInternal(rv);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

void ovRobustRelayNegotiator::PrepareInitiator(ovINetworkContext* aNetworkContext, const nsACString& aTargetPeerId,
                                               ovRelayConnectionMechanism* aMechanism) {
  mNetworkContext = aNetworkContext;
  mPool = do_GetInterface(aNetworkContext);
  mRole = kInitiator;
  mMechanism = aMechanism;
  mPeerId = aTargetPeerId;
}

nsresult ovRobustRelayNegotiator::Start(ovINetworkContext* aNetworkContext, ovISocketTransport* aTransport,
                                        const nsACString& aCaller) {
  NS_ENSURE_TRUE(aNetworkContext && aTransport, NS_ERROR_INVALID_ARG);
  mNetworkContext = aNetworkContext;
  mPool = do_GetInterface(aNetworkContext);
  mTransport = aTransport;
  mRole = kResponder;
  mPeerId = aCaller;
  nsresult rv;
  nsCOMPtr<ovIBinaryPacketProtocol> protocol = do_CreateInstance(OV_BINARYPACKETPROTOCOL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mProtocol = protocol;
  rv = protocol->InitIncoming(aTransport, this, OV_ROBUST_NEGOTIATION_SIGNATURE, nullptr);
  if (NS_FAILED(rv)) {
    CloseInternal(rv);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

NS_IMETHODIMP ovRobustRelayNegotiator::Recognize(const char* aBytes, PRUint32 aLength, PRUint32* aVerdict) {
  NS_ENSURE_TRUE(aVerdict, NS_ERROR_INVALID_ARG);
  *aVerdict = OV_RecognizeSignature(aBytes, aLength, OV_ROBUST_NEGOTIATION_SIGNATURE);
  return NS_OK;
}

NS_IMETHODIMP ovRobustRelayNegotiator::Accept(ovIProtocolServer* aServer, ovISocketWrapper* aSocketWrapper) {
  // A tie on demand is made for callers the pool's answer may name to.
  nsCOMPtr<ovINetworkContext> context;
  nsCOMPtr<ovISocketTransport> transport;
  nsCString caller;
  nsresult rv = OV_RelayAcceptAuthenticated(aServer, aSocketWrapper,
                                            "Robust negotiation from an unauthenticated connection closed",
                                            getter_AddRefs(context), getter_AddRefs(transport), caller);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!transport) return NS_OK;
  nsRefPtr<ovRobustRelayNegotiator> negotiator = new (std::nothrow) ovRobustRelayNegotiator();
  NS_ENSURE_TRUE_LOGGED(negotiator, "protocol", NS_ERROR_OUT_OF_MEMORY);
  rv = negotiator->Start(context, transport, caller);
  if (NS_FAILED(rv))
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Robust negotiation not started, result 0x%08x", unsigned(rv));
  return NS_OK;
}

NS_IMETHODIMP ovRobustRelayNegotiator::GetProtocolName(nsACString& aName) {
  aName.AssignLiteral("robust_neg");
  return NS_OK;
}

NS_IMETHODIMP ovRobustRelayNegotiator::OnSignatureSent(ovIBinaryPacketProtocol*) { return NS_OK; }

NS_IMETHODIMP ovRobustRelayNegotiator::OnSignatureReceived(ovIBinaryPacketProtocol* aProtocol) {
  if (mRole != kResponder || !aProtocol) return NS_OK;
  return aProtocol->StartReceiving();
}

NS_IMETHODIMP ovRobustRelayNegotiator::OnPacketSent(ovIBinaryPacketProtocol*) { return NS_OK; }

NS_IMETHODIMP ovRobustRelayNegotiator::OnPacketReceived(ovIBinaryPacketProtocol* aProtocol,
                                                        ovIBencodedDictionary* aPacket) {
  NS_ENSURE_TRUE(aPacket, NS_ERROR_INVALID_ARG);
  nsCString command;
  nsresult rv = aPacket->GetString(NS_LITERAL_CSTRING("cmd"), command);
  NS_ENSURE_SUCCESS(rv, rv);
  if (mRole == kResponder) {
    // One demand per negotiation.
    if (!command.EqualsLiteral("listen") || mListening) return NS_ERROR_UNEXPECTED;
    NS_ENSURE_TRUE_LOGGED(mPool, "mPool", NS_ERROR_NOT_AVAILABLE);
    mListening = true;
    nsresult rv = mPool->Listen(this);
    NS_ENSURE_SUCCESS(rv, rv);
    // Nothing more may come; reading on shows when the caller leaves.
    return aProtocol ? aProtocol->StartReceiving() : NS_OK;
  }
  if (mRole != kInitiator || !command.EqualsLiteral("ack")) return NS_ERROR_UNEXPECTED;
  rv = OnAck(aPacket);
  if (NS_FAILED(rv)) {
    CloseInternal(rv);
    return rv;
  }
  return NS_OK;
}

namespace {

bool HasAddress(ovIHostInfoStructure* aHost) {
  nsCOMPtr<ovIIPAddress> address;
  if (NS_SUCCEEDED(aHost->GetGlobalAddress(getter_AddRefs(address))) && address) return true;
  address = nullptr;
  return NS_SUCCEEDED(aHost->GetLocalAddress(getter_AddRefs(address))) && address;
}

}  // namespace

nsresult ovRobustRelayNegotiator::OnAck(ovIBencodedDictionary* aPacket) {
  nsCString hub;
  nsresult rv = aPacket->GetString(NS_LITERAL_CSTRING("name"), hub);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(!hub.IsEmpty(), "name", NS_ERROR_UNEXPECTED);
  nsCString self;
  nsCOMPtr<ovIUserCredentials> credentials;
  if (mNetworkContext) mNetworkContext->GetUserCredentials(getter_AddRefs(credentials));
  if (!credentials) credentials = do_GetService(OV_USERCREDENTIALS_CONTRACTID);
  if (credentials) credentials->GetUserId(self);
  // The target cannot make this user its hub, nor rewrite this user's entry.
  if (!self.IsEmpty() && hub.Equals(self)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Robust answer names this user %s as the hub, ignored", hub.get());
    return NS_ERROR_UNEXPECTED;
  }
  nsCOMPtr<ovIHostInfoService> hosts = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIHostInfoStructure> cached;
  hosts->GetCachedHostInfoStructure(hub.get(), getter_AddRefs(cached));
  if (cached && HasAddress(cached)) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Host information of hub %s already known, answer's left unused",
                hub.get());
  } else {
    nsCOMPtr<ovIBencodedDictionary> his;
    rv = aPacket->GetDictionary(NS_LITERAL_CSTRING("his"), getter_AddRefs(his));
    if (NS_SUCCEEDED(rv) && !his) rv = NS_ERROR_UNEXPECTED;
    if (NS_SUCCEEDED(rv)) {
      nsCOMPtr<ovIHostInfoStructureMutable> editor;
      rv = hosts->EditHostInfoStructure(hub.get(), getter_AddRefs(editor));
      if (NS_SUCCEEDED(rv)) rv = editor->Deserialize(his);
    }
    if (NS_FAILED(rv)) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Parse of hub HIS failed with 0x%08x", unsigned(rv));
    } else if (mPool) {
      mPool->AddHub(hub.get());
    }
  }
  nsRefPtr<ovRelayClientProtocol> request = new (std::nothrow) ovRelayClientProtocol();
  NS_ENSURE_TRUE_LOGGED(request, "relayClientProtocol", NS_ERROR_OUT_OF_MEMORY);
  rv = request->Request(mNetworkContext, hub, mPeerId, mMechanism);
  NS_ENSURE_SUCCESS(rv, rv);
  // The relay request reports the outcome from here on.
  mMechanism = nullptr;
  CloseInternal(NS_OK);
  return NS_OK;
}

NS_IMETHODIMP ovRobustRelayNegotiator::OnAsyncResult(nsISupports* aResult, nsISupports*, const char* aOperation,
                                                     nsresult aStatus) {
  if (!aOperation || strcmp(aOperation, OV_DEDICATEDRELAYPOOL_LISTEN) != 0) return NS_OK;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Temporary listening to a hub demanded by %s results with 0x%08x",
              mPeerId.get(), unsigned(aStatus));
  if (mClosed.load()) return NS_OK;  // the caller has gone: nothing to answer
  if (NS_FAILED(aStatus)) {
    CloseInternal(aStatus);
    return NS_OK;
  }
  nsresult rv = Answer(aResult);
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Robust answer not sent, result 0x%08x", unsigned(rv));
    CloseInternal(rv);
    return rv;
  }
  return NS_OK;
}

nsresult ovRobustRelayNegotiator::Answer(nsISupports* aHost) {
  nsresult rv;
  nsCOMPtr<ovIHostInfoStructure> host = do_QueryInterface(aHost, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(host, "hostInfo", NS_ERROR_UNEXPECTED);
  nsCString hub;
  rv = host->GetPeerId(hub);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBencodedDictionaryMutable> his = do_CreateInstance(OV_BENCODEDDICTIONARY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = host->Serialize(his);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBencodedDictionaryMutable> ack = do_CreateInstance(OV_BENCODEDDICTIONARY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ack->SetString(NS_LITERAL_CSTRING("cmd"), NS_LITERAL_CSTRING("ack"));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBencodedDictionary> hisReadable = do_QueryInterface(his, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ack->SetDictionary(NS_LITERAL_CSTRING("his"), hisReadable);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ack->SetString(NS_LITERAL_CSTRING("name"), hub);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBencodedDictionary> readable = do_QueryInterface(ack, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(mProtocol, NS_ERROR_NOT_INITIALIZED);
  rv = mProtocol->SendPacket(readable);
  NS_ENSURE_SUCCESS(rv, rv);
  CloseInternal(NS_OK);
  return NS_OK;
}

NS_IMETHODIMP ovRobustRelayNegotiator::OnClose(ovIBinaryPacketProtocol*, nsresult aStatus) {
  // Closed before "ack": that is the robust attempt's failure.
  CloseInternal(NS_FAILED(aStatus) ? aStatus : NS_ERROR_NET_RESET);
  return NS_OK;
}

void ovRobustRelayNegotiator::CloseInternal(nsresult aStatus) {
  if (mClosed.exchange(true)) return;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "CloseInternal with 0x%08x", unsigned(aStatus));
  nsRefPtr<ovRelayConnectionMechanism> mechanism = std::move(mMechanism);
  if (mechanism && NS_FAILED(aStatus)) mechanism->OnAttemptResult(aStatus, nullptr);
  nsCOMPtr<ovIBinaryPacketProtocol> protocol = std::move(mProtocol);
  nsCOMPtr<ovISocketTransport> transport = std::move(mTransport);
  // The pool may still hold this negotiation until it answers.
  mPool = nullptr;
  if (protocol) protocol->Close();
  else if (transport) transport->Close(NS_FAILED(aStatus) ? aStatus : NS_BASE_STREAM_CLOSED);
}
