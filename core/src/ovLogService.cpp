/*
 * Passes log messages on to registered listeners without running their code inside the logging
 * call. Each listener is kept as an asynchronous proxy on the UI thread's queue, so Broadcast
 * returns once the calls are posted. ProxyOf serves both adding and removing, which is how a
 * listener is found again. The list and the ready flag are shared under mLock, and until Init has
 * run the other public calls fail.
 */
#include "ovLogService.h"

#include "nsIProxyObjectManager.h"
#include "core/src/ovLocks.h"
#include "nsProxyDecl.h"
#include "nsServiceManagerUtils.h"
#include "ovLog.h"

NS_PROXY_INTERFACE(ovIDebugLogger)
  NS_PROXY_METHOD(Log, (PRUint16 aKind, const nsAString& aMessage, const char* aFile, PRInt32 aLine),
                  (aKind, aMessage, aFile, aLine))
NS_PROXY_INTERFACE_END

#define OV_LOG_MODULE "logservice"

NS_IMPL_ISUPPORTS(ovLogService, ovILogService)

nsresult ovLogService::Init() {
  ovMutexLock lock(mLock);
  mListeners.reserve(4);
  mReady = true;
  return NS_OK;
}

nsresult ovLogService::ProxyOf(ovIDebugLogger* aListener, ovIDebugLogger** aProxy) {
  nsresult rv;
  nsCOMPtr<nsIProxyObjectManager> proxies = do_GetService(NS_XPCOMPROXY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // PROXY_ALWAYS queues the call even when the caller is already on the UI thread.
  rv = proxies->GetProxyForObject(NS_UI_THREAD_EVENTQ, NS_GET_IID(ovIDebugLogger), aListener,
                                  PROXY_ASYNC | PROXY_ALWAYS, reinterpret_cast<void**>(aProxy));
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovLogService::Broadcast(PRUint16 aKind, const nsAString& aMessage, const char* aFile, PRInt32 aLine) {
  std::vector<nsCOMPtr<ovIDebugLogger>> listeners;
  {
    ovMutexLock lock(mLock);
    if (!mReady) return NS_ERROR_FAILURE;
    listeners = mListeners;
  }
  // The proxies only post, but no call leaves here with the lock held.
  for (auto& listener : listeners) {
    nsresult rv = listener->Log(aKind, aMessage, aFile, aLine);
    // The first failing post ends the loop, so the listeners after it miss this message.
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

NS_IMETHODIMP ovLogService::AddListener(ovIDebugLogger* aListener) {
  NS_ENSURE_ARG_POINTER(aListener);
  ovMutexLock lock(mLock);
  if (!mReady) return NS_ERROR_FAILURE;
  nsCOMPtr<ovIDebugLogger> proxy;
  nsresult rv = ProxyOf(aListener, getter_AddRefs(proxy));
  NS_ENSURE_SUCCESS(rv, rv);
  // Nothing tests for duplicates: a listener added twice gets each message twice and needs two
  // removals.
  mListeners.push_back(proxy);
  return NS_OK;
}

NS_IMETHODIMP ovLogService::RemoveListener(ovIDebugLogger* aListener) {
  NS_ENSURE_ARG_POINTER(aListener);
  ovMutexLock lock(mLock);
  if (!mReady) return NS_ERROR_FAILURE;
  // The manager hands back the proxy the array holds.
  nsCOMPtr<ovIDebugLogger> proxy;
  nsresult rv = ProxyOf(aListener, getter_AddRefs(proxy));
  NS_ENSURE_SUCCESS(rv, rv);
  for (auto it = mListeners.begin(); it != mListeners.end(); ++it) {
    if (it->get() == proxy.get()) {
      mListeners.erase(it);
      return NS_OK;
    }
  }
  return NS_ERROR_FAILURE;
}
