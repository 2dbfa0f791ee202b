/*
 * Reports failure for a query and then closes, so the listener gets OnQueryResult followed by
 * OnResolverClosed. Init has to come first, as it stores the listener's proxy: without one Query
 * is refused and Close succeeds without a report.
 */
#include "network/core/src/ovNullHostInfoResolver.h"

#include "nsIProxyObjectManager.h"
#include "nsMemory.h"
#include "nsProxyDecl.h"
#include "ovIHostInfoStructure.h"

#define OV_LOG_MODULE "hostresolving"

NS_PROXY_INTERFACE(ovIHostInfoResolverListener)
  NS_PROXY_METHOD(OnResolverClosed, (ovIHostInfoResolver* aResolver), (aResolver))
  NS_PROXY_METHOD(OnQueryResult, (const char* aPeer, nsresult aStatus, ovIHostInfoStructure* aStructure),
                  (aPeer, aStatus, aStructure))
  NS_PROXY_METHOD(OnUploadResult, (nsresult aStatus, PRInt32 aNotifyPeriod), (aStatus, aNotifyPeriod))
NS_PROXY_INTERFACE_LISTED_END
NS_PROXY_CLASS_EXPORT(ovIHostInfoResolverListener);

NS_IMPL_ISUPPORTS(ovNullHostInfoResolver, ovIHostInfoResolver)

NS_IMETHODIMP ovNullHostInfoResolver::GetDomain(char** aDomain) {
  // The copy includes the terminating null and is the caller's to free with nsMemory; before Init
  // it is an empty string.
  NS_ENSURE_ARG_POINTER(aDomain);
  *aDomain = static_cast<char*>(nsMemory::Clone(mName.get(), mName.Length() + 1));
  return *aDomain ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

NS_IMETHODIMP ovNullHostInfoResolver::Init(const char* aResolverName, ovIHostInfoResolverListener* aListener) {
  NS_ENSURE_ARG_POINTER(aResolverName);
  NS_ENSURE_ARG_POINTER(aListener);
  nsCOMPtr<ovIHostInfoResolverListener> proxy;
  // PROXY_ALWAYS forces a proxy even though the queue is the calling thread's own; otherwise the
  // listener could be called directly, inside Query.
  nsresult rv = NS_GetProxyForObject(NS_CURRENT_EVENTQ, NS_GET_IID(ovIHostInfoResolverListener), aListener,
                                     PROXY_ASYNC | PROXY_ALWAYS, getter_AddRefs(proxy));
  NS_ENSURE_SUCCESS(rv, rv);
  mName.Assign(aResolverName);
  mListener = proxy;
  return NS_OK;
}

// The failure travels only through the listener: the call itself returns NS_OK once the report is
// handed to the proxy.
NS_IMETHODIMP ovNullHostInfoResolver::Query(const char* aPeer) {
  NS_ENSURE_ARG_POINTER(aPeer);
  NS_ENSURE_TRUE(mListener, NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<ovIHostInfoResolverListener> listener = mListener;
  listener->OnQueryResult(aPeer, NS_ERROR_NOT_AVAILABLE, nullptr);
  return Close();
}

NS_IMETHODIMP ovNullHostInfoResolver::Upload(ovIHostInfoStructure*) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMETHODIMP ovNullHostInfoResolver::Close() {
  // The listener stays: a query that comes before the service has seen
  // the close is answered the same way.
  if (mListener) mListener->OnResolverClosed(this);
  return NS_OK;
}
