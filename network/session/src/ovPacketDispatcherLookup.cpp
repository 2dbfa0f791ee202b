/*
 * Asks a network context for its namespace dispatcher through the interface requestor, and uses
 * that dispatcher to register a service's namespace or take it off again. Both service calls look
 * the dispatcher up anew, so nothing is cached between Start and Stop.
 */
#include "network/session/src/ovPacketDispatcherLookup.h"

#include "nsCOMPtr.h"
#include "nsIInterfaceRequestor.h"
#include "ovLog.h"

#define OV_LOG_MODULE "xml_session"

nsresult OV_GetPacketDispatcher(ovINetworkContext* aContext, ovINamespacePacketDispatcher** aResult) {
  nsresult rv;
  nsCOMPtr<ovINamespacePacketDispatcher> dispatcher = do_GetInterface(aContext, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The request can succeed and still give nothing; NS_ADDREF below needs a non-null pointer.
  NS_ENSURE_TRUE_LOGGED(dispatcher, "dispatcher", NS_ERROR_NOT_AVAILABLE);
  NS_ADDREF(*aResult = dispatcher);
  return NS_OK;
}

nsresult OV_GetServiceDispatcher(ovINetworkContext* aContext, ovINamespacePacketDispatcher** aResult) {
  // Tested before the lookup so that a service without a context gets this error and not the one
  // the interface request would give for null.
  NS_ENSURE_TRUE_LOGGED(aContext, "context", NS_ERROR_NOT_INITIALIZED);
  return OV_GetPacketDispatcher(aContext, aResult);
}

nsresult OV_RegisterServiceNamespace(ovINetworkContext* aContext, const nsACString& aNamespace,
                                     ovINetworkService* aService, ovIPacketReceiveListener* aListener) {
  nsCOMPtr<ovINamespacePacketDispatcher> dispatcher;
  nsresult rv = OV_GetServiceDispatcher(aContext, getter_AddRefs(dispatcher));
  NS_ENSURE_SUCCESS(rv, rv);
  return dispatcher->RegisterNamespace(aNamespace, aService, aListener, nullptr);
}

nsresult OV_UnregisterServiceNamespace(ovINetworkContext* aContext, const nsACString& aNamespace) {
  nsCOMPtr<ovINamespacePacketDispatcher> dispatcher;
  nsresult rv = OV_GetServiceDispatcher(aContext, getter_AddRefs(dispatcher));
  NS_ENSURE_SUCCESS(rv, rv);
  return dispatcher->UnregisterNamespace(aNamespace);
}
