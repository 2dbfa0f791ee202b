/*
 * Ties the session objects of a network context to three observer topics. The constructor
 * subscribes one static callback per topic with this as the owner; the callback casts the owner
 * back and hands the subject to a member method. The subject is asked both for its registry, to
 * add or remove the services, and for the services themselves when they are needed again. No
 * pointer to them is kept here, so Close and Cut act on what the given subject hands out.
 */
#include "network/session/src/ovSessionStartup.h"

#include <new>

#include "network/session/src/ovNamespacePacketDispatcher.h"
#include "network/session/src/ovSessionService.h"
#include "nsIInterfaceRequestor.h"
#include "ovINetworkContext.h"
#include "ovLog.h"

#define OV_LOG_MODULE "xml_session"

ovSessionStartup::ovSessionStartup() {
  Subscribe("ovelandi-network-pre-init", this, &ovSessionStartup::OnPreInit);
  Subscribe("ovelandi-network-close", this, &ovSessionStartup::OnClose);
  Subscribe("ovelandi-network-cut", this, &ovSessionStartup::OnCut);
}

// The cast is valid because the constructor passed this, an ovSessionStartup pointer, as the
// owner.
nsresult ovSessionStartup::OnPreInit(void* aOwner, nsISupports* aSubject, const char*, const PRUnichar*) {
  return static_cast<ovSessionStartup*>(aOwner)->PreInit(aSubject);
}

nsresult ovSessionStartup::OnClose(void* aOwner, nsISupports* aSubject, const char*, const PRUnichar*) {
  return static_cast<ovSessionStartup*>(aOwner)->Close(aSubject);
}

nsresult ovSessionStartup::OnCut(void* aOwner, nsISupports* aSubject, const char*, const PRUnichar*) {
  return static_cast<ovSessionStartup*>(aOwner)->Cut(aSubject);
}

nsresult ovSessionStartup::PreInit(nsISupports* aSubject) {
  nsresult rv;
  nsCOMPtr<ovINetworkContext> context = do_QueryInterface(aSubject, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIInterfaceRegistry> registry = do_QueryInterface(aSubject, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovISessionService> sessions = new (std::nothrow) ovSessionService();
  NS_ENSURE_TRUE(sessions, NS_ERROR_OUT_OF_MEMORY);
  rv = sessions->Init(context);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = registry->RegisterInterface(NS_GET_IID(ovISessionService), sessions);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovINamespacePacketDispatcher> dispatcher = new (std::nothrow) ovNamespacePacketDispatcher();
  NS_ENSURE_TRUE(dispatcher, NS_ERROR_OUT_OF_MEMORY);
  // The dispatcher is given the session service directly, so that service must be made and
  // initialised first.
  rv = dispatcher->Init(context, sessions);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = registry->RegisterInterface(NS_GET_IID(ovINamespacePacketDispatcher), dispatcher);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ovSessionStartup::Close(nsISupports* aSubject) {
  nsresult rv;
  nsCOMPtr<ovIInterfaceRegistry> registry = do_QueryInterface(aSubject, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovISessionService> sessions = do_GetInterface(aSubject, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The result is not looked at, so a failing shutdown does not keep the service in the registry.
  // The local reference keeps the object alive past its removal.
  sessions->Shutdown();
  rv = registry->UnregisterInterface(NS_GET_IID(ovISessionService));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovINamespacePacketDispatcher> dispatcher = do_GetInterface(aSubject, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  dispatcher->Shutdown();
  rv = registry->UnregisterInterface(NS_GET_IID(ovINamespacePacketDispatcher));
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ovSessionStartup::Cut(nsISupports* aSubject) {
  nsresult rv;
  nsCOMPtr<ovISessionService> sessions = do_GetInterface(aSubject, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return sessions->CloseAllSessions();
}
