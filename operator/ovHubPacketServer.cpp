/*
 * Serves one packet handler on a shared port. Recognize compares the first bytes of a connection
 * with the handler's client signature, and Accept then makes a Connection that carries the peer's
 * certified identity and ties a transport and a packet protocol to it. Once the client's signature
 * is in, OnPacketReceived passes each packet to the handler, sends the answers in order, and
 * either closes or calls StartReceiving again. The handler is shared by all connections of a
 * server, while the protocol reference belongs to one Connection.
 */
#include "operator/ovHubPacketServer.h"

#include <cstring>
#include <new>

#include "core/src/ovLocks.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueue.h"
#include "ovIBinaryPacketProtocol.h"
#include "ovICertificate.h"
#include "ovIPeerIdentification.h"
#include "ovISocketTransport.h"
#include "ovISocketWrapper.h"
#include "ovLog.h"

#define OV_LOG_MODULE "operator_hub"

nsCOMPtr<ovIBencodedDictionaryMutable> OV_NewOperatorDictionary() {
  nsCOMPtr<ovIBencodedDictionaryMutable> dictionary = do_CreateInstance(OV_BENCODEDDICTIONARY_CONTRACTID);
  return dictionary;
}

namespace {

// One accepted connection: packets go to the handler, its answers back.
class Connection final : public ovIBinaryPacketProtocolListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIBINARYPACKETPROTOCOLLISTENER

  Connection(std::shared_ptr<ovHubPacketHandler> aHandler, const nsACString& aSender)
      : mHandler(std::move(aHandler)), mSender(aSender) {}

  nsresult Start(ovINetworkContext* aContext, ovISocketWrapper* aWrapper) {
    nsresult rv;
    nsCOMPtr<ovISocketTransport> transport = do_CreateInstance(OV_SOCKETTRANSPORT_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsIEventQueue> queue;
    rv = aContext->GetEventQueue(getter_AddRefs(queue));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = transport->Init(queue);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = transport->Attach(aWrapper);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIBinaryPacketProtocol> protocol = do_CreateInstance(OV_BINARYPACKETPROTOCOL_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    {
      // Stored before InitIncoming gets this listener: an OnClose arriving from then on clears the
      // field, and a later store would put a finished protocol back.
      ovMutexLock lock(mLock);
      mProtocol = protocol;
    }
    const char* reply = mHandler->ServerSignature();
    // A handler without a server signature may return null or an empty string; both are passed on
    // as null.
    rv = protocol->InitIncoming(transport, this, mHandler->ClientSignature(), reply && *reply ? reply : nullptr);
    if (NS_FAILED(rv)) Drop();
    return rv;
  }

 private:
  ~Connection() = default;

  nsCOMPtr<ovIBinaryPacketProtocol> Protocol() {
    ovMutexLock lock(mLock);
    return mProtocol;
  }
  // Releases this side of a mutual reference: the protocol holds its listener and mProtocol holds
  // the protocol, so the pair could otherwise keep each other alive. OnPacketReceived and OnClose
  // may both come here; the second call just assigns null again.
  void Drop() {
    ovMutexLock lock(mLock);
    mProtocol = nullptr;
  }

  ovMutex mLock;
  nsCOMPtr<ovIBinaryPacketProtocol> mProtocol OV_GUARDED_BY(mLock);
  const std::shared_ptr<ovHubPacketHandler> mHandler;
  const nsCString mSender;
};

NS_IMPL_ISUPPORTS(Connection, ovIBinaryPacketProtocolListener)

NS_IMETHODIMP Connection::OnSignatureSent(ovIBinaryPacketProtocol*) { return NS_OK; }

NS_IMETHODIMP Connection::OnSignatureReceived(ovIBinaryPacketProtocol* aProtocol) {
  NS_ENSURE_ARG_POINTER(aProtocol);
  return aProtocol->StartReceiving();
}

NS_IMETHODIMP Connection::OnPacketReceived(ovIBinaryPacketProtocol* aProtocol, ovIBencodedDictionary* aPacket) {
  NS_ENSURE_ARG_POINTER(aProtocol);
  NS_ENSURE_TRUE_LOGGED(aPacket, "aPacket", NS_ERROR_INVALID_ARG);
  ovHubPacketHandler::Answers answers;
  bool close = false;
  nsresult rv = mHandler->Handle(mSender, aPacket, answers, &close);
  // A handler error returns before the loop, so answers it had already queued are not sent.
  NS_ENSURE_SUCCESS(rv, rv);
  for (const nsCOMPtr<ovIBencodedDictionaryMutable>& answer : answers) {
    nsCOMPtr<ovIBencodedDictionary> readable = do_QueryInterface(answer, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = aProtocol->SendPacket(readable);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (close) {
    // The answers have been handed to SendPacket by now; nothing here waits for OnPacketSent.
    aProtocol->Close();
    Drop();
    return NS_OK;
  }
  return aProtocol->StartReceiving();
}

NS_IMETHODIMP Connection::OnPacketSent(ovIBinaryPacketProtocol*) { return NS_OK; }

NS_IMETHODIMP Connection::OnClose(ovIBinaryPacketProtocol*, nsresult aStatus) {
  Drop();
  return NS_OK;
}

}  // namespace

NS_IMPL_ISUPPORTS(ovHubPacketServer, ovIProtocolServerListener)

ovHubPacketServer::ovHubPacketServer(std::shared_ptr<ovHubPacketHandler> aHandler) : mHandler(std::move(aHandler)) {}

// An identity counts only beside a certificate: with no wrapper, identification or certificate the
// result is empty. An id that fails the text check is emptied too, so handlers treat that peer as
// one without a certificate.
nsCString ovHubPacketServer::CertifiedPeer(ovISocketWrapper* aSocketWrapper) {
  nsCString peer;
  nsCOMPtr<ovIPeerIdentification> identification;
  if (!aSocketWrapper || NS_FAILED(aSocketWrapper->GetPeerIdentification(getter_AddRefs(identification))) ||
      !identification)
    return peer;
  nsCOMPtr<ovICertificate> certificate;
  if (NS_FAILED(identification->GetCertificate(getter_AddRefs(certificate))) || !certificate) return peer;
  identification->GetPeerId(peer);
  if (!OV_IsCleanOperatorText(peer)) peer.Truncate();
  return peer;
}

// Compares only as many bytes as both sides have. With the 25 characters of
// "@ovelandi/hub-info-client", the 11 bytes "@ovelandi/h" match and ask for more, the 12th byte
// tells it from "@ovelandi/his-resolver-client" and refuses that one, and 25 or more matching
// bytes are accepted.
NS_IMETHODIMP ovHubPacketServer::Recognize(const char* aBytes, PRUint32 aLength, PRUint32* aVerdict) {
  NS_ENSURE_TRUE(aVerdict, NS_ERROR_INVALID_ARG);
  const char* signature = mHandler->ClientSignature();
  const PRUint32 length = PRUint32(strlen(signature));
  const PRUint32 compared = aLength < length ? aLength : length;
  if (compared && !aBytes) return NS_ERROR_INVALID_ARG;
  if (memcmp(aBytes, signature, compared) != 0) {
    *aVerdict = OV_PROTOCOL_REFUSE;
  } else {
    *aVerdict = aLength < length ? OV_PROTOCOL_NEED_MORE : OV_PROTOCOL_ACCEPT;
  }
  return NS_OK;
}

NS_IMETHODIMP ovHubPacketServer::Accept(ovIProtocolServer* aServer, ovISocketWrapper* aSocketWrapper) {
  NS_ENSURE_TRUE(aServer && aSocketWrapper, NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovINetworkContext> context;
  nsresult rv = aServer->GetNetworkContext(getter_AddRefs(context));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(context, NS_ERROR_NOT_AVAILABLE);
  nsRefPtr<Connection> connection = new (std::nothrow) Connection(mHandler, CertifiedPeer(aSocketWrapper));
  NS_ENSURE_TRUE_LOGGED(connection, "connection", NS_ERROR_OUT_OF_MEMORY);
  rv = connection->Start(context, aSocketWrapper);
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Cannot serve a %s connection: 0x%08x", mHandler->Name(),
                   unsigned(rv));
    aSocketWrapper->Close();
  }
  return rv;
}

NS_IMETHODIMP ovHubPacketServer::GetProtocolName(nsACString& aName) {
  aName.Assign(mHandler->Name());
  return NS_OK;
}
