#include "mail/src/ovMailClientService.h"

#include "mail/src/ovMailClientProtocol.h"
#include "network/session/src/ovPacketDispatcherLookup.h"
#include "nsIProxyObjectManager.h"
#include "nsProxyDecl.h"
#include "ovDeploymentSettings.h"
#include "ovIAsyncCallListener.h"
#include "ovIMailServerService.h"
#include "ovLog.h"

#define OV_LOG_MODULE "mail"

// The completion goes to the caller's queue.
NS_PROXY_INTERFACE(ovIAsyncCallListener)
  NS_PROXY_METHOD(OnCallComplete, (nsISupports * aSubject, nsISupports * aContext, const nsACString& aCall,
                                   nsresult aStatus),
                  (aSubject, aContext, aCall, aStatus))
NS_PROXY_INTERFACE_LISTED_END
NS_PROXY_CLASS_EXPORT(ovIAsyncCallListener);

NS_IMPL_ISUPPORTS(ovMailClientService, ovIMailClientService, ovINetworkService)

NS_IMETHODIMP ovMailClientService::Init(ovINetworkContext* aNetworkContext) {
  NS_ENSURE_TRUE_LOGGED(aNetworkContext, "networkContext", NS_ERROR_ILLEGAL_VALUE);
  ovMutexLock lock(mLock);
  mNetworkContext = aNetworkContext;
  return NS_OK;
}

NS_IMETHODIMP ovMailClientService::Shutdown() { return NS_OK; }

NS_IMETHODIMP ovMailClientService::Start() {
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    context = mNetworkContext;
  }
  NS_ENSURE_TRUE_LOGGED(context, "mNetworkContext", NS_ERROR_NOT_INITIALIZED);
  return OV_RegisterServiceNamespace(context, nsCString(OV_MAIL_NAMESPACE), this, nullptr);
}

NS_IMETHODIMP ovMailClientService::Stop() {
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    context = mNetworkContext;
  }
  NS_ENSURE_TRUE_LOGGED(context, "mNetworkContext", NS_ERROR_NOT_INITIALIZED);
  return OV_UnregisterServiceNamespace(context, nsCString(OV_MAIL_NAMESPACE));
}

NS_IMETHODIMP ovMailClientService::GetNamespace(nsACString& aResult) {
  aResult.AssignLiteral(OV_MAIL_NAMESPACE);
  return NS_OK;
}

NS_IMETHODIMP ovMailClientService::GetNetworkContext(ovINetworkContext** aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "aResult", NS_ERROR_NULL_POINTER);
  ovMutexLock lock(mLock);
  *aResult = nullptr;
  if (mNetworkContext) return mNetworkContext.CopyTo(aResult);
  return NS_OK;
}

NS_IMETHODIMP ovMailClientService::SendMail(ovIMailMessage* aMail, nsISimpleEnumerator* aTargetPeers,
                                            ovIAsyncCallListener* aCallback, nsIEventQueue* aEventQueue) {
  NS_ENSURE_TRUE_LOGGED(aMail, "mail", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aTargetPeers, "targetPeers", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aCallback, "callback", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aEventQueue, "eventQueue", NS_ERROR_NULL_POINTER);
  nsRefPtr<ovMailClientProtocol> protocol = new (std::nothrow) ovMailClientProtocol();
  NS_ENSURE_TRUE_LOGGED(protocol, "protocol", NS_ERROR_OUT_OF_MEMORY);
  nsCOMPtr<ovIAsyncCallListener> proxy;
  nsresult rv = NS_GetProxyForObject(aEventQueue, NS_GET_IID(ovIAsyncCallListener), aCallback,
                                     PROXY_ASYNC | PROXY_ALWAYS, getter_AddRefs(proxy));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = protocol->Init(NS_LITERAL_CSTRING(OV_REGISTRAR_IDENTITY), NS_LITERAL_CSTRING(OV_MAIL_NAMESPACE), proxy);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Created protocol %p", static_cast<void*>(protocol.get()));
  return protocol->SendMail(aMail, aTargetPeers);
}
