/*
 * Starts netstate conversations from both ends: Discover builds a client for the first stored
 * server name, and Accept builds a server around a connection whose opening bytes Recognize has
 * matched. Each conversation is an ovNetStateProtocol of its own, while the servers share the one
 * set of requesters made in the constructor. A server name has to be added before Discover, which
 * fails on an empty list.
 */
#include "netstate/src/ovNetStateService.h"

#include <cstring>
#include <new>

#include "nsIEventQueueService.h"
#include "nsIProxyObjectManager.h"
#include "ovINetStateCallback.h"
#include "ovINetworkContext.h"
#include "ovISocketWrapper.h"
#include "ovLog.h"

#define OV_LOG_MODULE "initial_connection"

NS_IMPL_ISUPPORTS(ovNetStateService, ovINetStateService, ovIProtocolServerListener)

namespace {
// When memory runs out the set stays null, which StartServer takes as no bound, so the service is
// still created.
std::shared_ptr<ovNetStateRequesters> MakeRequesters() {
  try {
    return std::make_shared<ovNetStateRequesters>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
}  // namespace

ovNetStateService::ovNetStateService() : mRequesters(MakeRequesters()) {}

NS_IMETHODIMP ovNetStateService::Discover(nsISupports* aNetworkContext, ovINetStateCallback* aCallback) {
  NS_ENSURE_TRUE_LOGGED(mServerNames.size() > 0, "mServerNames.Count() > 0", NS_ERROR_FAILURE);
  nsCOMPtr<ovINetworkContext> context = do_QueryInterface(aNetworkContext);
  NS_ENSURE_TRUE_LOGGED(context, "mNetworkContext", NS_ERROR_INVALID_ARG);
  // The result comes back on the caller's thread.
  nsCOMPtr<ovINetStateCallback> callback;
  // PROXY_ALWAYS queues the result as an event even when it arises on the caller's own thread. A
  // null callback is passed on as null.
  if (aCallback) {
    nsresult rv = NS_GetProxyForObject(NS_CURRENT_EVENTQ, NS_GET_IID(ovINetStateCallback), aCallback,
                                       PROXY_ASYNC | PROXY_ALWAYS, getter_AddRefs(callback));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsRefPtr<ovNetStateProtocol> protocol = new (std::nothrow) ovNetStateProtocol();
  NS_ENSURE_TRUE_LOGGED(protocol, "protocol", NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = protocol->StartClient(context, mServerNames.front(), callback, mReplyTimeoutMs);
  // A client that got its packet protocol ends through Close; one that
  // failed before only answers here.
  if (NS_FAILED(rv)) protocol->Close(NS_OK);
  return rv;
}

NS_IMETHODIMP ovNetStateService::AddServerName(const char* aName) {
  NS_ENSURE_TRUE(aName, NS_ERROR_INVALID_ARG);
  mServerNames.emplace_back(aName);
  return NS_OK;
}

NS_IMETHODIMP ovNetStateService::ClearServerNames() {
  mServerNames.clear();
  return NS_OK;
}

NS_IMETHODIMP ovNetStateService::Recognize(const char* aBytes, PRUint32 aLength, PRUint32* aVerdict) {
  NS_ENSURE_TRUE(aVerdict, NS_ERROR_INVALID_ARG);
  // Tested before the pointer, so a null buffer of length 0 asks for more. With 20 bytes the
  // answer is the same even if the first one already differs.
  if (aLength < OV_NETSTATE_SIGNATURE_LENGTH) {
    *aVerdict = OV_PROTOCOL_NEED_MORE;
    return NS_OK;
  }
  NS_ENSURE_TRUE(aBytes, NS_ERROR_INVALID_ARG);
  *aVerdict = memcmp(aBytes, OV_NETSTATE_SIGNATURE, OV_NETSTATE_SIGNATURE_LENGTH) == 0 ? OV_PROTOCOL_ACCEPT
                                                                                      : OV_PROTOCOL_REFUSE;
  return NS_OK;
}

NS_IMETHODIMP ovNetStateService::Accept(ovIProtocolServer* aServer, ovISocketWrapper* aSocketWrapper) {
  NS_ENSURE_TRUE(aServer && aSocketWrapper, NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovINetworkContext> context;
  nsresult rv = aServer->GetNetworkContext(getter_AddRefs(context));
  NS_ENSURE_SUCCESS(rv, rv);
  nsRefPtr<ovNetStateProtocol> protocol = new (std::nothrow) ovNetStateProtocol();
  NS_ENSURE_TRUE_LOGGED(protocol, "protocol", NS_ERROR_OUT_OF_MEMORY);
  rv = protocol->StartServer(context, aSocketWrapper, mRequesters);
  // The connection is closed here when the server could not start, and the failure still goes back
  // to the caller.
  if (NS_FAILED(rv)) {
    protocol->Close(NS_OK);
    aSocketWrapper->Close();
  }
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovNetStateService::GetProtocolName(nsACString& aName) {
  aName.AssignLiteral("netstate");
  return NS_OK;
}
