/*
 * Implements the request, channel and stream-listener sides shared by channels that differ in the
 * interface they expose and in where their content comes from. Open hands the subclass's content
 * stream straight to the caller, while AsyncOpen gives it to a pump whose start, data and stop
 * events come back to this object and are relayed to mListener. mStatus keeps the first failure,
 * from a cancel or from the stop, and a failed status refuses a later opening. mOpened and
 * mPending tell a channel already used from one still delivering.
 */
#include "nsBaseChannel.h"

#include "nsIHttpChannel.h"

#include "nsComponentManagerUtils.h"
#include "nsIFileChannel.h"
#include "nsIInputStreamChannel.h"

#define OV_LOG_MODULE "netwerk"

// nsISupports is reachable both through Iface and through nsIStreamListener, so the cast goes by
// way of Iface to pick one base; a query for nsISupports then gives the same pointer each time, as
// COM identity requires. No reference is added here, and null leaves the subclass to try its own
// interfaces, as nsHttpChannel::QueryInterface does.
template <class Iface>
nsISupports* nsBaseChannel<Iface>::FindBaseInterface(REFNSIID aIID) {
  if (aIID.Equals(NS_GET_IID(nsISupports)) || aIID.Equals(NS_GET_IID(nsIRequest)) ||
      aIID.Equals(NS_GET_IID(nsIChannel)))
    return static_cast<nsIChannel*>(static_cast<Iface*>(this));
  if (aIID.Equals(NS_GET_IID(nsIRequestObserver))) return static_cast<nsIRequestObserver*>(this);
  if (aIID.Equals(NS_GET_IID(nsIStreamListener))) return static_cast<nsIStreamListener*>(this);
  return nullptr;
}

// nsIRequest

template <class Iface>
NS_IMETHODIMP nsBaseChannel<Iface>::GetName(nsACString& aName) {
  // A channel without a URI has an empty name, not an error.
  if (!mURI) {
    aName.Truncate();
    return NS_OK;
  }
  return mURI->GetSpec(aName);
}

template <class Iface>
NS_IMETHODIMP nsBaseChannel<Iface>::IsPending(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = mPending ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

template <class Iface>
NS_IMETHODIMP nsBaseChannel<Iface>::GetStatus(nsresult* aStatus) {
  NS_ENSURE_ARG_POINTER(aStatus);
  *aStatus = mStatus;
  return NS_OK;
}

template <class Iface>
NS_IMETHODIMP nsBaseChannel<Iface>::Cancel(nsresult aStatus) {
  NS_ENSURE_TRUE(NS_FAILED(aStatus), NS_ERROR_INVALID_ARG);
  // The first failure stands: a second Cancel does not change what the listener is told. Before
  // opening, this status alone makes Open and AsyncOpen return the code.
  if (NS_SUCCEEDED(mStatus)) mStatus = aStatus;
  if (mPump) mPump->Cancel(aStatus);
  return NS_OK;
}

template <class Iface>
NS_IMETHODIMP nsBaseChannel<Iface>::Suspend() {
  // mPump is set by StartPump and dropped in OnStopRequest; outside that span there is no delivery
  // to hold back.
  if (!mPump) return NS_ERROR_NOT_AVAILABLE;
  return mPump->Suspend();
}

template <class Iface>
NS_IMETHODIMP nsBaseChannel<Iface>::Resume() {
  if (!mPump) return NS_ERROR_NOT_AVAILABLE;
  return mPump->Resume();
}

template <class Iface>
NS_IMETHODIMP nsBaseChannel<Iface>::GetLoadGroup(nsILoadGroup** aLoadGroup) {
  NS_ENSURE_ARG_POINTER(aLoadGroup);
  *aLoadGroup = mLoadGroup;
  return NS_OK;
}

template <class Iface>
NS_IMETHODIMP nsBaseChannel<Iface>::SetLoadGroup(nsILoadGroup* aLoadGroup) {
  mLoadGroup = aLoadGroup;
  return NS_OK;
}

template <class Iface>
NS_IMETHODIMP nsBaseChannel<Iface>::GetLoadFlags(nsLoadFlags* aLoadFlags) {
  NS_ENSURE_ARG_POINTER(aLoadFlags);
  *aLoadFlags = mLoadFlags;
  return NS_OK;
}

template <class Iface>
NS_IMETHODIMP nsBaseChannel<Iface>::SetLoadFlags(nsLoadFlags aLoadFlags) {
  mLoadFlags = aLoadFlags;
  return NS_OK;
}

// nsIChannel

template <class Iface>
NS_IMETHODIMP nsBaseChannel<Iface>::GetOriginalURI(nsIURI** aOriginalURI) {
  NS_ENSURE_ARG_POINTER(aOriginalURI);
  return mOriginalURI.CopyTo(aOriginalURI);
}

template <class Iface>
NS_IMETHODIMP nsBaseChannel<Iface>::SetOriginalURI(nsIURI* aOriginalURI) {
  // Null is refused, so the original URI can be replaced but not cleared.
  NS_ENSURE_ARG_POINTER(aOriginalURI);
  mOriginalURI = aOriginalURI;
  return NS_OK;
}

template <class Iface>
NS_IMETHODIMP nsBaseChannel<Iface>::GetURI(nsIURI** aURI) {
  NS_ENSURE_ARG_POINTER(aURI);
  return mURI.CopyTo(aURI);
}

template <class Iface>
NS_IMETHODIMP nsBaseChannel<Iface>::GetOwner(nsISupports** aOwner) {
  NS_ENSURE_ARG_POINTER(aOwner);
  return mOwner.CopyTo(aOwner);
}

template <class Iface>
NS_IMETHODIMP nsBaseChannel<Iface>::SetOwner(nsISupports* aOwner) {
  mOwner = aOwner;
  return NS_OK;
}

template <class Iface>
NS_IMETHODIMP nsBaseChannel<Iface>::GetNotificationCallbacks(nsIInterfaceRequestor** aCallbacks) {
  NS_ENSURE_ARG_POINTER(aCallbacks);
  return mCallbacks.CopyTo(aCallbacks);
}

template <class Iface>
NS_IMETHODIMP nsBaseChannel<Iface>::SetNotificationCallbacks(nsIInterfaceRequestor* aCallbacks) {
  mCallbacks = aCallbacks;
  return NS_OK;
}

template <class Iface>
NS_IMETHODIMP nsBaseChannel<Iface>::GetSecurityInfo(nsISupports** aSecurityInfo) {
  NS_ENSURE_ARG_POINTER(aSecurityInfo);
  *aSecurityInfo = nullptr;
  return NS_OK;
}

template <class Iface>
NS_IMETHODIMP nsBaseChannel<Iface>::GetContentType(nsACString& aContentType) {
  // The subclass is asked late, and again on later calls while the type stays empty. The base
  // FindContentType does nothing, so an empty type with NS_OK is possible.
  if (mContentType.IsEmpty()) FindContentType();
  aContentType.Assign(mContentType);
  return NS_OK;
}

// Given Text/HTML; Charset="UTF-8", the type becomes text/html and the charset UTF-8. Without a
// charset parameter the earlier mContentCharset stays.
template <class Iface>
NS_IMETHODIMP nsBaseChannel<Iface>::SetContentType(const nsACString& aContentType) {
  // "type/subtype; charset=x": the type in lower case, the charset apart.
  nsCString type(aContentType);
  PRInt32 semicolon = type.FindChar(';');
  if (semicolon >= 0) {
    // Copied before the Truncate below cuts the parameters off type.
    nsCString params(Substring(type, PRUint32(semicolon) + 1));
    type.Truncate(PRUint32(semicolon));
    nsCString lowered(params);
    lowered.ToLowerCase();
    PRInt32 charset = lowered.Find("charset=");
    if (charset >= 0) {
      // The search ran on the lowered copy, but the value is cut from params to keep its case. In
      // the example the name is found at 1, so the value starts at 1 + 8 = 9.
      nsCString value(Substring(params, PRUint32(charset) + 8));
      PRInt32 end = value.FindChar(';');
      if (end >= 0) value.Truncate(PRUint32(end));
      value.Trim(" \t\"");
      mContentCharset = value;
    }
  }
  type.Trim(" \t");
  type.ToLowerCase();
  mContentType = type;
  return NS_OK;
}

template <class Iface>
NS_IMETHODIMP nsBaseChannel<Iface>::GetContentCharset(nsACString& aContentCharset) {
  aContentCharset.Assign(mContentCharset);
  return NS_OK;
}

template <class Iface>
NS_IMETHODIMP nsBaseChannel<Iface>::SetContentCharset(const nsACString& aContentCharset) {
  mContentCharset.Assign(aContentCharset);
  return NS_OK;
}

template <class Iface>
NS_IMETHODIMP nsBaseChannel<Iface>::GetContentLength(PRInt32* aContentLength) {
  NS_ENSURE_ARG_POINTER(aContentLength);
  *aContentLength = mContentLength;
  return NS_OK;
}

template <class Iface>
NS_IMETHODIMP nsBaseChannel<Iface>::SetContentLength(PRInt32 aContentLength) {
  mContentLength = aContentLength;
  return NS_OK;
}

template <class Iface>
NS_IMETHODIMP nsBaseChannel<Iface>::Open(nsIInputStream** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  // AsyncOpen sets both flags, so testing mPending first gives NS_ERROR_IN_PROGRESS during
  // delivery and NS_ERROR_ALREADY_OPENED after the stop.
  if (mPending) return NS_ERROR_IN_PROGRESS;
  if (mOpened) return NS_ERROR_ALREADY_OPENED;
  if (NS_FAILED(mStatus)) return mStatus;
  nsresult rv = OpenContentStream(aResult);
  if (NS_FAILED(rv)) return rv;
  mOpened = true;
  return NS_OK;
}

template <class Iface>
NS_IMETHODIMP nsBaseChannel<Iface>::AsyncOpen(nsIStreamListener* aListener, nsISupports* aContext) {
  NS_ENSURE_ARG_POINTER(aListener);
  if (mPending) return NS_ERROR_IN_PROGRESS;
  if (mOpened) return NS_ERROR_ALREADY_OPENED;
  if (NS_FAILED(mStatus)) return mStatus;
  nsCOMPtr<nsIInputStream> stream;
  nsresult rv = OpenContentStream(getter_AddRefs(stream));
  if (NS_FAILED(rv)) return rv;
  mListener = aListener;
  mListenerContext = aContext;
  rv = StartPump(stream);
  // Drops the listener and context again, so a failed opening does not keep them alive.
  if (NS_FAILED(rv)) {
    mListener = nullptr;
    mListenerContext = nullptr;
    return rv;
  }
  mOpened = true;
  mPending = true;
  return NS_OK;
}

template <class Iface>
nsresult nsBaseChannel<Iface>::StartPump(nsIInputStream* aStream, PRUint32 aSegmentSize) {
  nsresult rv;
  nsCOMPtr<nsIInputStreamPump> pump = do_CreateInstance(NS_INPUTSTREAMPUMP_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = pump->Init(aStream, -1, -1, aSegmentSize, 0, PR_TRUE);
  NS_ENSURE_SUCCESS(rv, rv);
  // Stored before the read starts and taken back if it fails, so that Cancel, Suspend and Resume
  // do not address a pump that is not running.
  mPump = pump;
  rv = pump->AsyncRead(static_cast<nsIStreamListener*>(this), nullptr);
  if (NS_FAILED(rv)) mPump = nullptr;
  return rv;
}

// The pump's listener: everything goes on to the caller's listener with
// the channel as the request.

template <class Iface>
NS_IMETHODIMP nsBaseChannel<Iface>::OnStartRequest(nsIRequest* aRequest, nsISupports* aContext) {
  // aRequest is left unused on purpose: nsHttpChannel calls this with null when no pump ever ran.
  if (!mListener) return NS_ERROR_UNEXPECTED;
  return mListener->OnStartRequest(static_cast<nsIChannel*>(static_cast<Iface*>(this)), mListenerContext);
}

template <class Iface>
NS_IMETHODIMP nsBaseChannel<Iface>::OnDataAvailable(nsIRequest* aRequest, nsISupports* aContext,
                                                    nsIInputStream* aInputStream, PRUint32 aOffset,
                                                    PRUint32 aCount) {
  if (!mListener) return NS_ERROR_UNEXPECTED;
  return mListener->OnDataAvailable(static_cast<nsIChannel*>(static_cast<Iface*>(this)), mListenerContext,
                                    aInputStream, aOffset, aCount);
}

template <class Iface>
NS_IMETHODIMP nsBaseChannel<Iface>::OnStopRequest(nsIRequest* aRequest, nsISupports* aContext,
                                                  nsresult aStatusCode) {
  // An earlier Cancel outranks the pump's own result, and the listener is given mStatus, not
  // aStatusCode.
  if (NS_SUCCEEDED(mStatus)) mStatus = aStatusCode;
  mPending = false;
  // The members are emptied before the call, so the listener already sees a channel that is no
  // longer pending, and the references end with this method. A second stop finds no listener and
  // returns NS_ERROR_UNEXPECTED.
  nsCOMPtr<nsIStreamListener> listener = std::move(mListener);
  nsCOMPtr<nsISupports> context = std::move(mListenerContext);
  mPump = nullptr;
  if (!listener) return NS_ERROR_UNEXPECTED;
  return listener->OnStopRequest(static_cast<nsIChannel*>(static_cast<Iface*>(this)), context, mStatus);
}

// The member definitions live in this source file, so each interface a channel is built on needs
// its line here, or linking that channel fails.
template class nsBaseChannel<nsIFileChannel>;
template class nsBaseChannel<nsIInputStreamChannel>;
template class nsBaseChannel<nsIHttpChannel>;
