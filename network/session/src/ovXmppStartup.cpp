/*
 * Waits for two network notifications and, at post-init, hands one ovXmppProtocolFactory to both
 * the protocol server and the session service. The static handlers only turn the owner pointer
 * back into the object and forward to PostInit or Close.
 */
#include "network/session/src/ovXmppStartup.h"

#include <new>

#include "network/session/src/ovXmppProtocolFactory.h"
#include "nsIInterfaceRequestor.h"
#include "ovINetworkContext.h"
#include "ovIProtocolServer.h"
#include "ovISessionService.h"
#include "ovLog.h"

#define OV_LOG_MODULE "xmpp_protocol"

ovXmppStartup::ovXmppStartup() {
  Subscribe("ovelandi-network-post-init", this, &ovXmppStartup::OnPostInit);
  Subscribe("ovelandi-network-close", this, &ovXmppStartup::OnClose);
}

nsresult ovXmppStartup::OnPostInit(void* aOwner, nsISupports* aSubject, const char*, const PRUnichar*) {
  return static_cast<ovXmppStartup*>(aOwner)->PostInit(aSubject);
}

nsresult ovXmppStartup::OnClose(void* aOwner, nsISupports* aSubject, const char*, const PRUnichar*) {
  return static_cast<ovXmppStartup*>(aOwner)->Close(aSubject);
}

nsresult ovXmppStartup::PostInit(nsISupports* aSubject) {
  nsresult rv;
  // The subject has to be the network context and also give out the session service through
  // do_GetInterface; without either, nothing is registered.
  nsCOMPtr<ovINetworkContext> context = do_QueryInterface(aSubject, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIProtocolServer> server;
  rv = context->GetProtocolServer(getter_AddRefs(server));
  NS_ENSURE_SUCCESS(rv, rv);
  // The getter can succeed and still yield null, so the pointer is checked apart from rv.
  NS_ENSURE_TRUE_LOGGED(server, "protocolServer", NS_ERROR_FAILURE);
  nsCOMPtr<ovISessionService> sessions = do_GetInterface(aSubject, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovXmppProtocolFactory> factory = new (std::nothrow) ovXmppProtocolFactory();
  NS_ENSURE_TRUE(factory, NS_ERROR_OUT_OF_MEMORY);
  rv = server->RegisterProtocol(factory);
  NS_ENSURE_SUCCESS(rv, rv);
  // Both hold the same object, so an acceptor set on it through one is what Accept uses for
  // sockets from the other.
  rv = sessions->SetXmlProtocolFactory(factory);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "XML stream registered with the protocol server and the session service");
  return NS_OK;
}

nsresult ovXmppStartup::Close(nsISupports*) { return NS_OK; }
