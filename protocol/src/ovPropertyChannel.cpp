/*
 * Stands between a client and an inner input-stream channel, so that the client holds one object
 * for the request, its content and its cache queries. Init has to run first, because the forwarded
 * calls fail while there is no inner channel. The request, channel and stream setters and getters
 * go straight through, whereas AsyncOpen keeps the client's listener and gives the inner channel
 * this object instead. Start, data and stop events then come back through here to that listener,
 * and the stop event ends the relation. The caching calls are answered here and do not reach the
 * inner channel.
 */
#include "protocol/src/ovPropertyChannel.h"

#include "nsComponentManagerUtils.h"
#include "nsNetCID.h"

#define OV_LOG_MODULE "protocol_handler"

NS_IMPL_ISUPPORTS(ovPropertyChannel, nsIInputStreamChannel, nsIChannel, nsIRequest, nsIStreamListener,
                  nsIRequestObserver, nsICachingChannel)

nsresult ovPropertyChannel::Init() {
  nsresult rv;
  // A failed creation leaves mInner null, so a channel whose Init failed keeps refusing the
  // forwarded calls and does not crash.
  mInner = do_CreateInstance(NS_INPUTSTREAMCHANNEL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// The macro returns on both paths and expands to two statements, so it has to be the whole body of
// a method: code after it would not run, and under an unbraced if only the null test would be
// guarded.
#define OV_INNER(_call) \
  if (!mInner) return NS_ERROR_NULL_POINTER; \
  return mInner->_call

NS_IMETHODIMP ovPropertyChannel::GetName(nsACString& aName) { OV_INNER(GetName(aName)); }
NS_IMETHODIMP ovPropertyChannel::IsPending(PRBool* aResult) { OV_INNER(IsPending(aResult)); }
NS_IMETHODIMP ovPropertyChannel::GetStatus(nsresult* aStatus) { OV_INNER(GetStatus(aStatus)); }
NS_IMETHODIMP ovPropertyChannel::Cancel(nsresult aStatus) { OV_INNER(Cancel(aStatus)); }
NS_IMETHODIMP ovPropertyChannel::Suspend() { OV_INNER(Suspend()); }
NS_IMETHODIMP ovPropertyChannel::Resume() { OV_INNER(Resume()); }
NS_IMETHODIMP ovPropertyChannel::GetLoadGroup(nsILoadGroup** aLoadGroup) { OV_INNER(GetLoadGroup(aLoadGroup)); }
NS_IMETHODIMP ovPropertyChannel::SetLoadGroup(nsILoadGroup* aLoadGroup) { OV_INNER(SetLoadGroup(aLoadGroup)); }
NS_IMETHODIMP ovPropertyChannel::GetLoadFlags(nsLoadFlags* aLoadFlags) { OV_INNER(GetLoadFlags(aLoadFlags)); }
NS_IMETHODIMP ovPropertyChannel::SetLoadFlags(nsLoadFlags aLoadFlags) { OV_INNER(SetLoadFlags(aLoadFlags)); }

NS_IMETHODIMP ovPropertyChannel::GetOriginalURI(nsIURI** aOriginalURI) { OV_INNER(GetOriginalURI(aOriginalURI)); }
NS_IMETHODIMP ovPropertyChannel::SetOriginalURI(nsIURI* aOriginalURI) { OV_INNER(SetOriginalURI(aOriginalURI)); }
NS_IMETHODIMP ovPropertyChannel::GetURI(nsIURI** aURI) { OV_INNER(GetURI(aURI)); }
NS_IMETHODIMP ovPropertyChannel::GetOwner(nsISupports** aOwner) { OV_INNER(GetOwner(aOwner)); }
NS_IMETHODIMP ovPropertyChannel::SetOwner(nsISupports* aOwner) { OV_INNER(SetOwner(aOwner)); }
NS_IMETHODIMP ovPropertyChannel::GetNotificationCallbacks(nsIInterfaceRequestor** aCallbacks) {
  OV_INNER(GetNotificationCallbacks(aCallbacks));
}
NS_IMETHODIMP ovPropertyChannel::SetNotificationCallbacks(nsIInterfaceRequestor* aCallbacks) {
  OV_INNER(SetNotificationCallbacks(aCallbacks));
}
NS_IMETHODIMP ovPropertyChannel::GetSecurityInfo(nsISupports** aSecurityInfo) {
  OV_INNER(GetSecurityInfo(aSecurityInfo));
}
NS_IMETHODIMP ovPropertyChannel::GetContentType(nsACString& aContentType) { OV_INNER(GetContentType(aContentType)); }
NS_IMETHODIMP ovPropertyChannel::SetContentType(const nsACString& aContentType) {
  OV_INNER(SetContentType(aContentType));
}
NS_IMETHODIMP ovPropertyChannel::GetContentCharset(nsACString& aContentCharset) {
  OV_INNER(GetContentCharset(aContentCharset));
}
NS_IMETHODIMP ovPropertyChannel::SetContentCharset(const nsACString& aContentCharset) {
  OV_INNER(SetContentCharset(aContentCharset));
}
NS_IMETHODIMP ovPropertyChannel::GetContentLength(PRInt32* aContentLength) {
  OV_INNER(GetContentLength(aContentLength));
}
NS_IMETHODIMP ovPropertyChannel::SetContentLength(PRInt32 aContentLength) {
  OV_INNER(SetContentLength(aContentLength));
}
// The synchronous open bypasses mListener: the caller reads the inner channel's stream directly
// and no events pass through here.
NS_IMETHODIMP ovPropertyChannel::Open(nsIInputStream** aResult) { OV_INNER(Open(aResult)); }

NS_IMETHODIMP ovPropertyChannel::AsyncOpen(nsIStreamListener* aListener, nsISupports* aContext) {
  NS_ENSURE_TRUE(mInner, NS_ERROR_UNEXPECTED);
  // Stored before the inner open, because the On... methods refuse events while mListener is null.
  // Setting it afterwards would lose an event delivered during the open.
  mListener = aListener;
  nsresult rv = mInner->AsyncOpen(this, aContext);
  // After a failed open no stop event is expected to release the listener, so the reference is
  // dropped here.
  if (NS_FAILED(rv)) mListener = nullptr;
  return rv;
}

NS_IMETHODIMP ovPropertyChannel::SetURI(nsIURI* aURI) { OV_INNER(SetURI(aURI)); }
NS_IMETHODIMP ovPropertyChannel::GetContentStream(nsIInputStream** aContentStream) {
  OV_INNER(GetContentStream(aContentStream));
}
NS_IMETHODIMP ovPropertyChannel::SetContentStream(nsIInputStream* aContentStream) {
  OV_INNER(SetContentStream(aContentStream));
}

// The listener sees this channel as the request.
NS_IMETHODIMP ovPropertyChannel::OnStartRequest(nsIRequest*, nsISupports* aContext) {
  // The error tells the inner channel that nobody is listening, which for a start event cancels
  // the request.
  NS_ENSURE_TRUE(mListener, NS_ERROR_UNEXPECTED);
  return mListener->OnStartRequest(this, aContext);
}

NS_IMETHODIMP ovPropertyChannel::OnDataAvailable(nsIRequest*, nsISupports* aContext, nsIInputStream* aInputStream,
                                                 PRUint32 aOffset, PRUint32 aCount) {
  NS_ENSURE_TRUE(mListener, NS_ERROR_UNEXPECTED);
  // Only the request argument is replaced. Stream, offset and count pass unchanged, so the
  // listener reads from the inner channel's own stream.
  return mListener->OnDataAvailable(this, aContext, aInputStream, aOffset, aCount);
}

NS_IMETHODIMP ovPropertyChannel::OnStopRequest(nsIRequest*, nsISupports* aContext, nsresult aStatusCode) {
  nsCOMPtr<nsIStreamListener> listener;
  // The swap empties mListener before the call, so the listener is already detached while it
  // handles the stop, and a second stop event gets NS_ERROR_UNEXPECTED. The local reference keeps
  // the listener alive until the call returns.
  listener.swap(mListener);
  NS_ENSURE_TRUE(listener, NS_ERROR_UNEXPECTED);
  return listener->OnStopRequest(this, aContext, aStatusCode);
}

// No cache stands behind the text.
NS_IMETHODIMP ovPropertyChannel::GetCacheToken(nsISupports** aCacheToken) {
  NS_ENSURE_ARG_POINTER(aCacheToken);
  // The caller gets its own reference and must release it. The cast chooses one of the several
  // nsISupports bases, without which the conversion would be ambiguous.
  NS_ADDREF(*aCacheToken = static_cast<nsIInputStreamChannel*>(this));
  return NS_OK;
}
NS_IMETHODIMP ovPropertyChannel::SetCacheToken(nsISupports*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovPropertyChannel::GetCacheKey(nsISupports** aCacheKey) {
  // The out pointer is cleared before the failure is returned, so a caller that ignores the result
  // reads null. Here a null argument is tolerated, unlike in GetCacheToken.
  if (aCacheKey) *aCacheKey = nullptr;
  return NS_ERROR_NOT_AVAILABLE;
}
NS_IMETHODIMP ovPropertyChannel::SetCacheKey(nsISupports*) { return NS_ERROR_NOT_IMPLEMENTED; }
// The out value is left untouched, so the caller must test the result before reading it.
NS_IMETHODIMP ovPropertyChannel::GetCacheAsFile(PRBool*) { return NS_ERROR_NOT_AVAILABLE; }
NS_IMETHODIMP ovPropertyChannel::SetCacheAsFile(PRBool) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovPropertyChannel::GetCacheFile(nsIFile** aCacheFile) {
  if (aCacheFile) *aCacheFile = nullptr;
  return NS_ERROR_NOT_AVAILABLE;
}
// This one succeeds, with a plain no, while the key and file getters report that they have nothing
// to give.
NS_IMETHODIMP ovPropertyChannel::IsFromCache(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_FALSE;
  return NS_OK;
}
