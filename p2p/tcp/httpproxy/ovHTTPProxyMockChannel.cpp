/*
 * Presents the proxy client channel in mChannel as an nsIHttpChannel, the type the platform's HTTP
 * authenticators work with. Request control and response headers pass straight through to
 * mChannel, while the URI and the method are made up here to describe the CONNECT. Everything else
 * answers NS_ERROR_NOT_IMPLEMENTED, so the object can be queried about a request but cannot open
 * one. It keeps no copy of the request's state, and mChannel must be set before any forwarding
 * call because none of them checks it.
 */
#include "p2p/tcp/httpproxy/ovHTTPProxyMockChannel.h"

#include "nsComponentManagerUtils.h"
#include "nsIStandardURL.h"
#include "nsIURI.h"
#include "nsNetCID.h"

#define OV_LOG_MODULE "tcp"

// QueryInterface answers only for the interfaces listed here and nsISupports; inheriting from a
// base interface is not enough, so nsIChannel and nsIRequest are named too.
NS_IMPL_ISUPPORTS(ovHTTPProxyMockChannel, nsIHttpChannel, nsIChannel, nsIRequest)

// ---- nsIRequest: the real channel's ----

NS_IMETHODIMP ovHTTPProxyMockChannel::GetName(nsACString& aName) { return mChannel->GetName(aName); }
NS_IMETHODIMP ovHTTPProxyMockChannel::IsPending(PRBool* aResult) { return mChannel->IsPending(aResult); }
NS_IMETHODIMP ovHTTPProxyMockChannel::GetStatus(nsresult* aStatus) { return mChannel->GetStatus(aStatus); }
NS_IMETHODIMP ovHTTPProxyMockChannel::Cancel(nsresult aStatus) { return mChannel->Cancel(aStatus); }
NS_IMETHODIMP ovHTTPProxyMockChannel::Suspend() { return mChannel->Suspend(); }
NS_IMETHODIMP ovHTTPProxyMockChannel::Resume() { return mChannel->Resume(); }
NS_IMETHODIMP ovHTTPProxyMockChannel::GetLoadGroup(nsILoadGroup** aLoadGroup) {
  return mChannel->GetLoadGroup(aLoadGroup);
}
NS_IMETHODIMP ovHTTPProxyMockChannel::SetLoadGroup(nsILoadGroup* aLoadGroup) {
  return mChannel->SetLoadGroup(aLoadGroup);
}
NS_IMETHODIMP ovHTTPProxyMockChannel::GetLoadFlags(nsLoadFlags* aLoadFlags) {
  return mChannel->GetLoadFlags(aLoadFlags);
}
// Flags set here change the real channel, so they affect the actual request.
NS_IMETHODIMP ovHTTPProxyMockChannel::SetLoadFlags(nsLoadFlags aLoadFlags) {
  return mChannel->SetLoadFlags(aLoadFlags);
}

// ---- nsIChannel ----

NS_IMETHODIMP ovHTTPProxyMockChannel::GetURI(nsIURI** aURI) {
  // A null out pointer is refused before the first write through it; after that the result is
  // cleared, so each later failure leaves the caller with null.
  NS_ENSURE_TRUE_LOGGED(aURI, "_retval", NS_ERROR_NULL_POINTER);
  *aURI = nullptr;
  nsCString target;
  nsresult rv = mChannel->GetRequestPath(target);
  NS_ENSURE_SUCCESS(rv, rv);
  // A new URL object is built on each call, so the URI follows the channel's current request path
  // and callers don't share an instance.
  nsCOMPtr<nsIStandardURL> url = do_CreateInstance(NS_STANDARDURL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // No default port: the URI keeps the ":443" the request line carries.
  rv = url->Init(nsIStandardURL::URLTYPE_AUTHORITY, -1, nsCString("https://" + std::string(target.get())), nullptr,
                 nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  // QueryInterface adds the reference that the caller must release; the local one goes when url
  // leaves scope.
  return url->QueryInterface(NS_GET_IID(nsIURI), reinterpret_cast<void**>(aURI));
}

// The unimplemented getters leave their out parameters untouched, so a caller must check the
// returned code before reading the value.
NS_IMETHODIMP ovHTTPProxyMockChannel::GetOriginalURI(nsIURI**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovHTTPProxyMockChannel::SetOriginalURI(nsIURI*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovHTTPProxyMockChannel::GetOwner(nsISupports**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovHTTPProxyMockChannel::SetOwner(nsISupports*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovHTTPProxyMockChannel::GetNotificationCallbacks(nsIInterfaceRequestor**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP ovHTTPProxyMockChannel::SetNotificationCallbacks(nsIInterfaceRequestor*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP ovHTTPProxyMockChannel::GetSecurityInfo(nsISupports**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovHTTPProxyMockChannel::GetContentType(nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovHTTPProxyMockChannel::SetContentType(const nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovHTTPProxyMockChannel::GetContentCharset(nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovHTTPProxyMockChannel::SetContentCharset(const nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovHTTPProxyMockChannel::GetContentLength(PRInt32*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovHTTPProxyMockChannel::SetContentLength(PRInt32) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovHTTPProxyMockChannel::Open(nsIInputStream**) { return NS_ERROR_NOT_IMPLEMENTED; }
// The listener is dropped and never called; the request has to be opened on the real channel.
NS_IMETHODIMP ovHTTPProxyMockChannel::AsyncOpen(nsIStreamListener*, nsISupports*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

// ---- nsIHttpChannel ----

NS_IMETHODIMP ovHTTPProxyMockChannel::GetRequestMethod(nsACString& aMethod) {
  // The method is a constant, and SetRequestMethod refuses to change it. Digest authentication
  // hashes the method together with the target, so a different value here would give a response
  // the proxy rejects.
  aMethod.AssignLiteral("CONNECT");
  return NS_OK;
}

// This is the one header accessor that reaches the real channel, so values such as the proxy's
// challenge can be read here, with the real channel's result code.
NS_IMETHODIMP ovHTTPProxyMockChannel::GetResponseHeader(const nsACString& aHeader, nsACString& aValue) {
  return mChannel->GetResponseHeader(aHeader, aValue);
}

NS_IMETHODIMP ovHTTPProxyMockChannel::SetRequestMethod(const nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovHTTPProxyMockChannel::GetReferrer(nsIURI**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovHTTPProxyMockChannel::SetReferrer(nsIURI*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovHTTPProxyMockChannel::GetRequestHeader(const nsACString&, nsACString&) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
// Headers can't be added through this object; the credentials an authenticator produces have to be
// put on the real request by the code that asked for them.
NS_IMETHODIMP ovHTTPProxyMockChannel::SetRequestHeader(const nsACString&, const nsACString&, PRBool) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP ovHTTPProxyMockChannel::VisitRequestHeaders(nsIHttpHeaderVisitor*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovHTTPProxyMockChannel::GetAllowPipelining(PRBool*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovHTTPProxyMockChannel::SetAllowPipelining(PRBool) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovHTTPProxyMockChannel::GetRedirectionLimit(PRUint32*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovHTTPProxyMockChannel::SetRedirectionLimit(PRUint32) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovHTTPProxyMockChannel::GetResponseStatus(PRUint32*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovHTTPProxyMockChannel::GetResponseStatusText(nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
// The response status, its text and this success flag are all unavailable here, so code that
// branches on the outcome needs the real channel.
NS_IMETHODIMP ovHTTPProxyMockChannel::GetRequestSucceeded(PRBool*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovHTTPProxyMockChannel::SetResponseHeader(const nsACString&, const nsACString&, PRBool) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP ovHTTPProxyMockChannel::VisitResponseHeaders(nsIHttpHeaderVisitor*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovHTTPProxyMockChannel::IsNoStoreResponse(PRBool*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovHTTPProxyMockChannel::IsNoCacheResponse(PRBool*) { return NS_ERROR_NOT_IMPLEMENTED; }
