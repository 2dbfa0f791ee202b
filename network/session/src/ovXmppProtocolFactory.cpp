/*
 * Makes XML streams for both directions: Recognize judges the first bytes received, Accept wraps
 * an incoming socket in a transport and starts an ovXmppProtocol on it, and CreateProtocol builds
 * the connecting counterpart from a network context and a peer ID. Either way the context's event
 * queue becomes the protocol's event target. The acceptor that SetSessionAcceptor stores is the
 * only state kept between calls, so a stream gets whichever one was set when Accept ran.
 */
#include "network/session/src/ovXmppProtocolFactory.h"

#include <cstring>
#include <new>

#include "network/session/src/ovXmppProtocol.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueue.h"
#include "nsISocketTransport.h"
#include "ovINetworkContext.h"
#include "ovISocketTransport.h"
#include "ovLog.h"

#define OV_LOG_MODULE "xmpp_protocol"

NS_IMPL_ISUPPORTS(ovXmppProtocolFactory, ovIXmlProtocolFactory, ovIProtocolServerListener)

NS_IMETHODIMP ovXmppProtocolFactory::Recognize(const char* aBytes, PRUint32 aLength, PRUint32* aVerdict) {
  NS_ENSURE_TRUE(aVerdict, NS_ERROR_INVALID_ARG);
  static const char kTag[] = "<stream";
  // The tag is seven bytes without its terminator. "<str" asks for more, "<stream:stream" is
  // accepted, and seven or more bytes that begin otherwise are refused.
  if (aLength < sizeof kTag - 1) {
    *aVerdict = OV_PROTOCOL_NEED_MORE;
  } else {
    *aVerdict = std::memcmp(aBytes, kTag, sizeof kTag - 1) == 0 ? OV_PROTOCOL_ACCEPT : OV_PROTOCOL_REFUSE;
  }
  return NS_OK;
}

NS_IMETHODIMP ovXmppProtocolFactory::GetProtocolName(nsACString& aName) {
  aName.Assign(OV_XML_STREAM_PROTOCOL_NAME);
  return NS_OK;
}

NS_IMETHODIMP ovXmppProtocolFactory::SetSessionAcceptor(ovISessionAcceptor* aAcceptor) {
  ovMutexLock lock(mLock);
  mAcceptor = aAcceptor;
  return NS_OK;
}

NS_IMETHODIMP ovXmppProtocolFactory::Accept(ovIProtocolServer* aServer, ovISocketWrapper* aSocketWrapper) {
  NS_ENSURE_TRUE_LOGGED(aSocketWrapper, "fdWrapper", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(aServer, NS_ERROR_INVALID_ARG);
  nsresult rv;
  nsCOMPtr<ovINetworkContext> context;
  rv = aServer->GetNetworkContext(getter_AddRefs(context));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(context, NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<nsIEventQueue> queue;
  rv = context->GetEventQueue(getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovISocketTransport> transport = do_CreateInstance(OV_SOCKETTRANSPORT_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = transport->Init(queue);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = transport->Attach(aSocketWrapper);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovXmppProtocol> protocol = new (std::nothrow) ovXmppProtocol();
  NS_ENSURE_TRUE(protocol, NS_ERROR_OUT_OF_MEMORY);
  nsCOMPtr<ovISessionAcceptor> acceptor;
  {
    ovMutexLock lock(mLock);
    // Copied so that StartAccepting runs without mLock held; null if no acceptor has been set yet.
    acceptor = mAcceptor;
  }
  rv = protocol->StartAccepting(acceptor, transport, queue);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovXmppProtocolFactory::CreateProtocol(ovINetworkContext* aContext, const nsACString& aPeerID,
                                                    ovIXmlProtocol** aResult) {
  NS_ENSURE_TRUE(aContext, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(aResult, NS_ERROR_INVALID_ARG);
  *aResult = nullptr;
  // Connect takes a C string, and an nsACString need not be terminated, hence the flat copy.
  nsCString peer(aPeerID);
  nsCOMPtr<nsISocketTransport> connection;
  nsresult rv = aContext->Connect(peer.get(), nullptr, 0, nullptr, getter_AddRefs(connection));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovISocketTransport> transport = do_QueryInterface(connection, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIEventQueue> queue;
  rv = aContext->GetEventQueue(getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovXmppProtocol> protocol = new (std::nothrow) ovXmppProtocol();
  NS_ENSURE_TRUE(protocol, NS_ERROR_OUT_OF_MEMORY);
  rv = protocol->InitConnecting(transport, queue);
  NS_ENSURE_SUCCESS(rv, rv);
  // This reference belongs to the caller, the local one goes away on return. Failures after the
  // argument checks leave *aResult null.
  NS_ADDREF(*aResult = protocol);
  return NS_OK;
}
