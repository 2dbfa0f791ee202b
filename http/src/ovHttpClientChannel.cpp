/*
 * Runs one HTTP/1.1 request at a time over a connection made by the network context, and streams
 * the response to a listener. The caller does Init, sets target, method and headers, then calls
 * AsyncOpen, which builds the request text, connects unless a kept transport is still there, and
 * arms both streams. Their callbacks arrive on the event queue: one writes the request, the other
 * reads the head and then the body, as mState says. An exchange ends in CloseInternal, which drops
 * or keeps the connection and gives the listener its last calls; a kept connection serves the next
 * AsyncOpen.
 */
#include "http/src/ovHttpClientChannel.h"

#include <algorithm>
#include <cstdio>

#include "http/src/ovHttpSyntax.h"
#include "nsComponentManagerUtils.h"
#include "nsIRequestObserver.h"
#include "ovIUserNameUtil.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"

#define OV_LOG_MODULE "http"

namespace {
// Size of ReadBody's stack buffer. With kReadsPerCallback at 16, one ReadBody call takes at most
// 16 * 8192 = 131072 bytes before it waits for input again.
const PRUint32 kBodyChunk = 8192;
// Reads per input callback before the socket thread serves others.
const int kReadsPerCallback = 16;

// A request line part: no blank, no control character.
bool IsSoundPath(const std::string& aPath) {
  if (aPath.empty()) return false;
  // Unsigned, so that bytes from 0x80 up compare as large numbers and pass; as signed chars they
  // would be negative and fail the 0x20 test.
  for (unsigned char c : aPath) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

// A value goes into the request as it stands, so a line end in it would start a new header:
// "a\r\nB: c" would be sent as two lines. Blanks and an empty value pass.
bool IsSoundValue(const std::string& aValue) {
  for (char c : aValue) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}
}  // namespace

NS_IMPL_ISUPPORTS(ovHttpClientChannel, ovIHttpClientChannel, nsIChannel, nsIRequest, nsIInputStreamCallback,
                  nsIOutputStreamCallback)

// A kept connection ends with its channel.
ovHttpClientChannel::~ovHttpClientChannel() {
  if (mInput) mInput->CloseWithStatus(NS_BASE_STREAM_CLOSED);
  if (mOutput) mOutput->CloseWithStatus(NS_BASE_STREAM_CLOSED);
  if (mTransport) mTransport->Close(NS_OK);
}

// ---- texts ----

nsresult ovHttpClientChannel::BuildRequest(const std::string& aMethod, const std::string& aPath,
                                           const std::vector<std::pair<std::string, std::string>>& aHeaders,
                                           std::string& aText) {
  if (!ovHttpSyntax::IsToken(aMethod) || !IsSoundPath(aPath)) return NS_ERROR_INVALID_ARG;
  std::string text = aMethod + " " + aPath + " HTTP/1.1\r\n";
  for (const auto& header : aHeaders) {
    if (!ovHttpSyntax::IsToken(header.first) || !IsSoundValue(header.second)) return NS_ERROR_INVALID_ARG;
    text += header.first + ": " + header.second + "\r\n";
  }
  // The empty line ends the request; no body is added. For GET, "/a" and one header "Host: b" the
  // text has 17 + 9 + 2 = 28 bytes.
  text += "\r\n";
  // The request is sent whole or not at all.
  if (text.size() >= OV_HTTP_CLIENT_MAX_REQUEST) return NS_ERROR_INVALID_ARG;
  // aText is set only now, so a refused request leaves the caller's string alone.
  aText = std::move(text);
  return NS_OK;
}

// Checks all bytes first, then the status line, then header by header. After a failure aResponse
// may hold what was read so far, so callers must look at the result first.
nsresult ovHttpClientChannel::ParseHead(const std::string& aHead, ovHttpResponseHead& aResponse) {
  aResponse = ovHttpResponseHead();
  const nsresult bad = OV_ERROR_HTTP_BAD_RESPONSE;
  // The closing empty line lets the searches below go without end checks: each find for a CRLF
  // from a line start is sure to hit.
  if (aHead.size() < 4 || aHead.compare(aHead.size() - 4, 4, "\r\n\r\n") != 0) return bad;
  // Lines end in CRLF; no bare CR or LF, no control bytes but tab.
  for (size_t i = 0; i < aHead.size(); ++i) {
    unsigned char c = (unsigned char)aHead[i];
    if (c == '\r') {
      if (i + 1 >= aHead.size() || aHead[i + 1] != '\n') return bad;
    } else if (c == '\n') {
      if (i == 0 || aHead[i - 1] != '\r') return bad;
    } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
      return bad;
    }
  }
  size_t lineEnd = aHead.find("\r\n");
  const std::string status = aHead.substr(0, lineEnd);
  // "HTTP/" digit "." digit " " three digits, then " " and a reason or nothing.
  if (status.size() < 12 || status.compare(0, 5, "HTTP/") != 0 || !isdigit((unsigned char)status[5]) ||
      status[6] != '.' || !isdigit((unsigned char)status[7]) || status[8] != ' ')
    return bad;
  for (size_t i = 9; i < 12; ++i) {
    if (!isdigit((unsigned char)status[i])) return bad;
  }
  if (status.size() > 12 && status[12] != ' ') return bad;
  // In "HTTP/1.1 200 OK" the digits sit at 9 to 11, giving 2 * 100 + 0 * 10 + 0 = 200. A status of
  // 099 passes the digit test but is below 100 and is refused.
  aResponse.mStatus = (status[9] - '0') * 100 + (status[10] - '0') * 10 + (status[11] - '0');
  if (aResponse.mStatus < 100) return bad;

  bool haveLength = false;
  PRUint64 length = 0;
  size_t start = lineEnd + 2;
  for (;;) {
    size_t end = aHead.find("\r\n", start);
    // After the last header, start stands on the final CRLF, so find returns start itself. A head
    // without headers gets here in the first round.
    if (end == start) break;  // the empty line
    const std::string line = aHead.substr(start, end - start);
    start = end + 2;
    size_t colon = line.find(':');
    // No colon, no name, a name with blanks or a folded line.
    if (colon == std::string::npos) return bad;
    const std::string name = line.substr(0, colon);
    if (!ovHttpSyntax::IsToken(name)) return bad;
    // Trims blanks and tabs at both ends: "Name: \t a b " gives "a b". A value of blanks alone has
    // no valueStart and becomes the empty string; without that case substr would throw.
    size_t valueStart = line.find_first_not_of(" \t", colon + 1);
    size_t valueEnd = line.find_last_not_of(" \t");
    std::string value =
        valueStart == std::string::npos ? std::string() : line.substr(valueStart, valueEnd - valueStart + 1);
    // The channel decodes no transfer codings and finds a body's end only by length or by the
    // close, so such a response is refused rather than passed on with its framing inside.
    if (ovHttpSyntax::EqualsIgnoreCase(name, "Transfer-Encoding")) return bad;
    if (ovHttpSyntax::EqualsIgnoreCase(name, "Content-Length")) {
      PRUint64 parsed = 0;
      // The INT64_MAX cap keeps the cast to PRInt64 below from turning negative, which would read
      // as "no length".
      if (!ovHttpSyntax::ParseLength(value, PRUint64(INT64_MAX), parsed)) return bad;
      // A repeated Content-Length is accepted when it gives the same number; 5 and then 6 is
      // refused, as the body's end would be in doubt.
      if (haveLength && parsed != length) return bad;
      haveLength = true;
      length = parsed;
    }
    // One challenge per scheme: keep them all, a line each.
    const std::string* earlier = aResponse.mHeaders.Find(name);
    if (earlier && (ovHttpSyntax::EqualsIgnoreCase(name, "Proxy-Authenticate") ||
                    ovHttpSyntax::EqualsIgnoreCase(name, "WWW-Authenticate")))
      value = *earlier + "\n" + value;
    aResponse.mHeaders.Put(name, value);
  }
  aResponse.mContentLength = haveLength ? PRInt64(length) : -1;
  return NS_OK;
}

// ---- nsIRequest ----

NS_IMETHODIMP ovHttpClientChannel::GetName(nsACString& aName) {
  if (!mOriginalURI) return NS_OK;
  return mOriginalURI->GetAsciiSpec(aName);
}

NS_IMETHODIMP ovHttpClientChannel::IsPending(PRBool* aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_INVALID_ARG);
  *aResult = mPending ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

// Gives the HTTP status number, such as 404, in place of an nsresult code; it is 0 from AsyncOpen
// until a head has been parsed.
NS_IMETHODIMP ovHttpClientChannel::GetStatus(nsresult* aStatus) {
  NS_ENSURE_TRUE(aStatus, NS_ERROR_INVALID_ARG);
  *aStatus = nsresult(mStatusCode);
  return NS_OK;
}

// Marks the exchange and leaves the close to the next stream callback, so that, unless arming the
// wait fails, the listener is not called from within Cancel. The callbacks test mCanceled before
// mSuspended, so a suspended channel can be canceled too.
NS_IMETHODIMP ovHttpClientChannel::Cancel(nsresult aStatus) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Canceled with result 0x%08x", unsigned(aStatus));
  mCanceled = true;
  WaitForOutput();
  return NS_OK;
}

// Only sets a flag. A stream callback that finds it returns without arming a new wait, so Resume
// has to arm them again. Calls do not nest: a second Suspend fails.
NS_IMETHODIMP ovHttpClientChannel::Suspend() {
  NS_ENSURE_TRUE(!mSuspended, NS_ERROR_UNEXPECTED);
  mSuspended = true;
  return NS_OK;
}

NS_IMETHODIMP ovHttpClientChannel::Resume() {
  NS_ENSURE_TRUE(mSuspended, NS_ERROR_UNEXPECTED);
  mSuspended = false;
  if (!Open()) return NS_OK;
  // Output matters only while part of the request is unsent. Input is armed in any case, since a
  // callback during the suspension may have used up the earlier wait.
  if (mRequestWritten < mRequest.size()) WaitForOutput();
  WaitForInput();
  return NS_OK;
}

NS_IMETHODIMP ovHttpClientChannel::GetLoadGroup(nsILoadGroup** aLoadGroup) {
  NS_ENSURE_TRUE(aLoadGroup, NS_ERROR_INVALID_ARG);
  *aLoadGroup = mLoadGroup;
  NS_IF_ADDREF(*aLoadGroup);
  return NS_OK;
}

NS_IMETHODIMP ovHttpClientChannel::SetLoadGroup(nsILoadGroup* aLoadGroup) {
  mLoadGroup = aLoadGroup;
  return NS_OK;
}

NS_IMETHODIMP ovHttpClientChannel::GetLoadFlags(nsLoadFlags* aLoadFlags) {
  NS_ENSURE_TRUE(aLoadFlags, NS_ERROR_INVALID_ARG);
  *aLoadFlags = mLoadFlags;
  return NS_OK;
}

NS_IMETHODIMP ovHttpClientChannel::SetLoadFlags(nsLoadFlags aLoadFlags) {
  mLoadFlags = aLoadFlags;
  return NS_OK;
}

// ---- nsIChannel ----

NS_IMETHODIMP ovHttpClientChannel::GetOriginalURI(nsIURI** aOriginalURI) {
  NS_ENSURE_TRUE(aOriginalURI, NS_ERROR_INVALID_ARG);
  *aOriginalURI = mOriginalURI;
  NS_IF_ADDREF(*aOriginalURI);
  return NS_OK;
}

NS_IMETHODIMP ovHttpClientChannel::SetOriginalURI(nsIURI* aOriginalURI) {
  NS_ENSURE_TRUE_LOGGED(aOriginalURI, "aOriginalURI", NS_ERROR_INVALID_POINTER);
  mOriginalURI = aOriginalURI;
  // Fills in a missing target URI, but not mPeer or mPath; those come from SetURI, SetPeer and
  // SetRequestPath.
  if (!mURI) mURI = aOriginalURI;
  return NS_OK;
}

// Reports the original URI even after SetURI has given another target; GetTargetURI returns that
// one.
NS_IMETHODIMP ovHttpClientChannel::GetURI(nsIURI** aURI) { return GetOriginalURI(aURI); }

NS_IMETHODIMP ovHttpClientChannel::GetOwner(nsISupports** aOwner) {
  NS_ENSURE_TRUE(aOwner, NS_ERROR_INVALID_ARG);
  *aOwner = mOwner;
  NS_IF_ADDREF(*aOwner);
  return NS_OK;
}

NS_IMETHODIMP ovHttpClientChannel::SetOwner(nsISupports* aOwner) {
  mOwner = aOwner;
  return NS_OK;
}

NS_IMETHODIMP ovHttpClientChannel::GetNotificationCallbacks(nsIInterfaceRequestor** aCallbacks) {
  NS_ENSURE_TRUE(aCallbacks, NS_ERROR_INVALID_ARG);
  *aCallbacks = mCallbacks;
  NS_IF_ADDREF(*aCallbacks);
  return NS_OK;
}

NS_IMETHODIMP ovHttpClientChannel::SetNotificationCallbacks(nsIInterfaceRequestor* aCallbacks) {
  mCallbacks = aCallbacks;
  return NS_OK;
}

NS_IMETHODIMP ovHttpClientChannel::GetSecurityInfo(nsISupports** aSecurityInfo) {
  NS_ENSURE_TRUE(aSecurityInfo, NS_ERROR_INVALID_ARG);
  *aSecurityInfo = nullptr;
  return NS_OK;
}

NS_IMETHODIMP ovHttpClientChannel::GetContentType(nsACString& aContentType) {
  aContentType.Assign(mContentType);
  return NS_OK;
}

NS_IMETHODIMP ovHttpClientChannel::SetContentType(const nsACString& aContentType) {
  mContentType.Assign(aContentType);
  return NS_OK;
}

NS_IMETHODIMP ovHttpClientChannel::GetContentCharset(nsACString& aContentCharset) {
  aContentCharset.Truncate();
  return NS_OK;
}

NS_IMETHODIMP ovHttpClientChannel::SetContentCharset(const nsACString&) { return NS_OK; }

// The interface has 32 bits for the length, so a body of 3000000000 bytes reports -1, the same as
// an unknown length.
NS_IMETHODIMP ovHttpClientChannel::GetContentLength(PRInt32* aContentLength) {
  NS_ENSURE_TRUE(aContentLength, NS_ERROR_INVALID_ARG);
  *aContentLength = (mBodyLength < 0 || mBodyLength > INT32_MAX) ? -1 : PRInt32(mBodyLength);
  return NS_OK;
}

// The length is the response's; a caller's value has nothing to describe.
NS_IMETHODIMP ovHttpClientChannel::SetContentLength(PRInt32) { return NS_OK; }

NS_IMETHODIMP ovHttpClientChannel::Open(nsIInputStream**) { return NS_ERROR_NOT_IMPLEMENTED; }

// Steps that can fail come first and the exchange's members are reset after them, so an error
// return means that the listener is never called. A failure to arm the streams at the end reaches
// the listener through CloseInternal instead, while this still returns NS_OK.
NS_IMETHODIMP ovHttpClientChannel::AsyncOpen(nsIStreamListener* aListener, nsISupports* aContext) {
  NS_ENSURE_TRUE_LOGGED(aListener, "aListener", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(!mPending, NS_ERROR_IN_PROGRESS);
  NS_ENSURE_TRUE_LOGGED(mNetworkContext, "mNetworkContext", NS_ERROR_FAILURE);
  std::string request;
  nsresult rv = BuildRequest(mMethod, mPath, mRequestHeaders, request);
  NS_ENSURE_SUCCESS(rv, rv);
  // One stream serves all requests of the channel; Deliver points it at each piece of body in
  // turn.
  if (!mBodyStream) {
    nsCOMPtr<nsIInputStream> empty;
    rv = NS_NewCStringInputStream(getter_AddRefs(empty), nsCString());
    NS_ENSURE_SUCCESS(rv, rv);
    mBodyStream = do_QueryInterface(empty, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // A transport still held here was kept by CloseInternal together with its streams, so this
  // request goes out on the same connection.
  if (!mTransport) {
    nsCOMPtr<nsISocketTransport> transport;
    rv = mNetworkContext->Connect(mPeer.get(), mMechanism.get(), 1, nullptr, getter_AddRefs(transport));
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE_LOGGED(transport, "mTransport", NS_ERROR_FAILURE);
    nsCOMPtr<nsIInputStream> input;
    nsCOMPtr<nsIOutputStream> output;
    rv = transport->OpenInputStream(nsITransport::OPEN_UNBUFFERED, 0, 0, getter_AddRefs(input));
    if (NS_SUCCEEDED(rv)) rv = transport->OpenOutputStream(nsITransport::OPEN_UNBUFFERED, 0, 0, getter_AddRefs(output));
    if (NS_SUCCEEDED(rv)) mInput = do_QueryInterface(input, &rv);
    if (NS_SUCCEEDED(rv)) mOutput = do_QueryInterface(output, &rv);
    // The members hold the transport with both streams or none of them, so a half-done setup is
    // undone before returning, and mTransport is set last.
    if (NS_FAILED(rv)) {
      mInput = nullptr;
      mOutput = nullptr;
      transport->Close(rv);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    mTransport = transport;
  }
  mCanceled = mSuspended = mStartTold = mStopTold = false;
  // Each request asks for keep-alive afresh: a connection that ended does
  // not turn the next one's request into a closing one.
  mKeepAlive = false;
  for (const auto& header : mRequestHeaders) {
    if ((header.first == "Connection" || header.first == "Proxy-Connection") && header.second == "Keep-Alive")
      mKeepAlive = true;
  }
  mState = 1;
  mResponseBuffer.clear();
  mEarlyBody.clear();
  // CloseInternal looks for "close" in mResponse; a request that fails before its own head arrives
  // must not find the last response's headers there.
  mResponse = ovHttpResponseHead();
  mListener = aListener;
  mListenerContext = aContext;
  mDelivered = 0;
  mBodyLength = 0;
  mStatusCode = 0;
  mRequest = std::move(request);
  mRequestWritten = 0;
  mPending = true;
  if (mLoadGroup) mLoadGroup->AddRequest(this, aContext);
  WaitForOutput();
  // Armed before the request is fully sent, so that an early answer or a close by the peer is
  // noticed.
  WaitForInput();
  return NS_OK;
}

// ---- own operations ----

NS_IMETHODIMP ovHttpClientChannel::Init(ovINetworkContext* aNetworkContext) {
  NS_ENSURE_TRUE_LOGGED(aNetworkContext, "networkContext", NS_ERROR_INVALID_ARG);
  nsCOMPtr<nsIEventQueue> queue;
  nsresult rv = aNetworkContext->GetEventQueue(getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(queue, "eventQueue", NS_ERROR_NOT_INITIALIZED);
  mNetworkContext = aNetworkContext;
  mEventQueue = queue;
  return NS_OK;
}

NS_IMETHODIMP ovHttpClientChannel::SetRequestMethod(const nsACString& aMethod) {
  NS_ENSURE_TRUE(ovHttpSyntax::IsToken(aMethod.Storage()), NS_ERROR_INVALID_ARG);
  mMethod = aMethod.Storage();
  return NS_OK;
}

NS_IMETHODIMP ovHttpClientChannel::SetMechanismName(const nsACString& aName) {
  mMechanism.Assign(aName);
  return NS_OK;
}

NS_IMETHODIMP ovHttpClientChannel::GetTargetURI(nsIURI** aURI) {
  NS_ENSURE_TRUE(aURI, NS_ERROR_INVALID_ARG);
  *aURI = mURI;
  NS_IF_ADDREF(*aURI);
  return NS_OK;
}

// Works everything out in locals first, so a URI that fails leaves the former target whole. It
// replaces both peer and path, so SetPeer and SetRequestPath must come after it to have effect.
NS_IMETHODIMP ovHttpClientChannel::SetURI(nsIURI* aURI) {
  NS_ENSURE_TRUE_LOGGED(aURI, "aURI", NS_ERROR_INVALID_ARG);
  nsCString user, host, path;
  nsresult rv = aURI->GetUsername(user);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aURI->GetHost(host);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aURI->GetPath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(IsSoundPath(path.Storage()), NS_ERROR_INVALID_ARG);
  nsCString peer;
  if (user.IsEmpty()) {
    peer.Assign(host);
  } else {
    nsCOMPtr<ovIUserNameUtil> names = do_CreateInstance(OV_USERNAMEUTIL_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = names->Set(user, host);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = names->GetFullId(peer);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  mURI = aURI;
  mPeer.Assign(peer);
  mPath = path.Storage();
  return NS_OK;
}

NS_IMETHODIMP ovHttpClientChannel::GetRequestPath(nsACString& aPath) {
  aPath.Assign(mPath.c_str());
  return NS_OK;
}

NS_IMETHODIMP ovHttpClientChannel::SetRequestPath(const nsACString& aPath) {
  NS_ENSURE_TRUE(IsSoundPath(aPath.Storage()), NS_ERROR_INVALID_ARG);
  mPath = aPath.Storage();
  return NS_OK;
}

NS_IMETHODIMP ovHttpClientChannel::GetPeer(nsACString& aPeer) {
  aPeer.Assign(mPeer);
  return NS_OK;
}

// Read when AsyncOpen makes a new connection; a kept connection stays with the peer it was opened
// to.
NS_IMETHODIMP ovHttpClientChannel::SetPeer(const nsACString& aPeer) {
  mPeer.Assign(aPeer);
  return NS_OK;
}

NS_IMETHODIMP ovHttpClientChannel::SetRequestHeader(const nsACString& aName, const nsACString& aValue) {
  const std::string& name = aName.Storage();
  const std::string& value = aValue.Storage();
  NS_ENSURE_TRUE(ovHttpSyntax::IsToken(name) && IsSoundValue(value), NS_ERROR_INVALID_ARG);
  auto same = std::find_if(mRequestHeaders.begin(), mRequestHeaders.end(),
                           [&](const auto& aPair) { return aPair.first == name; });
  // A name set again keeps its place in the list and takes the new value, so it is sent once.
  if (same != mRequestHeaders.end()) {
    same->second = value;
  } else {
    mRequestHeaders.emplace_back(name, value);
  }
  if ((name == "Connection" || name == "Proxy-Connection") && value == "Keep-Alive") {
    // AsyncOpen works this flag out again from the header list, so a later change of the header's
    // value counts there.
    mKeepAlive = true;
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "%s set to keep-alive", name.c_str());
  }
  return NS_OK;
}

NS_IMETHODIMP ovHttpClientChannel::GetResponseHeader(const nsACString& aName, nsACString& aValue) {
  const std::string* value = mResponse.mHeaders.Find(aName.Storage());
  if (!value) return NS_ERROR_NOT_AVAILABLE;
  aValue.Assign(value->c_str());
  return NS_OK;
}

NS_IMETHODIMP ovHttpClientChannel::GetTransport(nsISocketTransport** aTransport) {
  NS_ENSURE_TRUE_LOGGED(aTransport, "aTransport", NS_ERROR_INVALID_ARG);
  *aTransport = nullptr;
  NS_ENSURE_TRUE_LOGGED(mTransport, "mTransport", NS_ERROR_NOT_AVAILABLE);
  NS_ADDREF(*aTransport = mTransport);
  return NS_OK;
}

// ---- the exchange ----

void ovHttpClientChannel::WaitForOutput() {
  if (!mOutput) return;
  // An AsyncWait brings a single callback, so whoever expects more must arm again. A failure
  // closes the exchange right here, and the listener may be gone when this returns.
  nsresult rv = mOutput->AsyncWait(this, 0, 0, mEventQueue);
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x", unsigned(rv));
    CloseInternal(rv);
  }
}

void ovHttpClientChannel::WaitForInput() {
  if (!mInput) return;
  nsresult rv = mInput->AsyncWait(this, 0, 0, mEventQueue);
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x", unsigned(rv));
    CloseInternal(rv);
  }
}

NS_IMETHODIMP ovHttpClientChannel::OnOutputStreamReady(nsIAsyncOutputStream*) {
  nsCOMPtr<ovHttpClientChannel> self(this);  // the listener may drop us
  if (mCanceled) {
    mKeepAlive = false;
    CloseInternal(NS_BASE_STREAM_CLOSED);
    return NS_OK;
  }
  // A wait armed before a close can still fire; without a listener there is no exchange to serve.
  if (mSuspended || !Open() || !mOutput) return NS_OK;
  while (mRequestWritten < mRequest.size()) {
    PRUint32 written = 0;
    nsresult rv = mOutput->Write(mRequest.data() + mRequestWritten, PRUint32(mRequest.size() - mRequestWritten),
                                 &written);
    if (rv == NS_BASE_STREAM_WOULD_BLOCK || (NS_SUCCEEDED(rv) && written == 0)) {
      // A shaped transport may take part of the request now and the rest later.
      mRequestWritten += written;
      WaitForOutput();
      return NS_OK;
    }
    if (NS_FAILED(rv)) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x", unsigned(rv));
      CloseInternal(rv);
      return NS_OK;
    }
    mRequestWritten += written;
  }
  // Ask for input again: a write that waited for shaper credit may have
  // used up the transport's poll, leaving the earlier input wait unarmed.
  if (mState == 1) WaitForInput();
  return NS_OK;
}

NS_IMETHODIMP ovHttpClientChannel::OnInputStreamReady(nsIAsyncInputStream*) {
  // ReadHead and ReadBody use members after calling the listener, which may release the last other
  // reference.
  nsCOMPtr<ovHttpClientChannel> self(this);
  if (mCanceled) {
    mKeepAlive = false;
    CloseInternal(NS_BASE_STREAM_CLOSED);
    return NS_OK;
  }
  if (mSuspended || !Open() || !mInput) return NS_OK;
  if (mState == 1) {
    ReadHead();
  } else if (mState == 2) {
    ReadBody();
  }
  return NS_OK;
}

// The result for OnStopRequest: 204 gives NS_OK, 302 gives OV_ERROR_HTTP_STATUS(302). A redirect
// or error page whose body came through whole thus still stops with a failure code.
nsresult ovHttpClientChannel::StatusResult() const {
  return (mStatusCode >= 200 && mStatusCode <= 299) ? NS_OK : OV_ERROR_HTTP_STATUS(mStatusCode);
}

void ovHttpClientChannel::ReadHead() {
  size_t end = std::string::npos;
  while (end == std::string::npos) {
    char buffer[OV_HTTP_CLIENT_MAX_HEAD];
    // Never 0, because a buffer that reaches 1024 bytes without the empty line closes the exchange
    // below.
    PRUint32 room = PRUint32(OV_HTTP_CLIENT_MAX_HEAD - mResponseBuffer.size());
    PRUint32 read = 0;
    nsresult rv = mInput->Read(buffer, room, &read);
    if (rv == NS_BASE_STREAM_WOULD_BLOCK) {
      WaitForInput();
      return;
    }
    if (NS_FAILED(rv)) {
      CloseInternal(rv);
      return;
    }
    if (read == 0) {
      CloseInternal(NS_BASE_STREAM_CLOSED);
      return;
    }
    // The empty line may be split between reads. With 100 bytes ending in CR LF CR and an LF
    // coming next, the search starts at 97 and finds it there, without scanning older bytes again.
    size_t from = mResponseBuffer.size() < 3 ? 0 : mResponseBuffer.size() - 3;
    mResponseBuffer.append(buffer, read);
    end = mResponseBuffer.find("\r\n\r\n", from);
    if (end == std::string::npos && mResponseBuffer.size() >= OV_HTTP_CLIENT_MAX_HEAD) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Response head longer than %u bytes", OV_HTTP_CLIENT_MAX_HEAD);
      CloseInternal(NS_ERROR_FAILURE);
      return;
    }
  }
  // A read may run past the head. Those bytes are gone from the transport, so they are saved
  // before the buffer is cut to the head.
  mEarlyBody = mResponseBuffer.substr(end + 4);
  mResponseBuffer.resize(end + 4);
  nsresult rv = ParseHead(mResponseBuffer, mResponse);
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Malformed response head, result 0x%08x", unsigned(rv));
    mKeepAlive = false;
    CloseInternal(rv);
    return;
  }
  mStatusCode = mResponse.mStatus;
  // Set before the call so that CloseInternal does not send a second OnStartRequest. On the error
  // paths above it is still false, and CloseInternal sends the only one.
  mStartTold = true;
  rv = mListener->OnStartRequest(this, mListenerContext);
  if (NS_FAILED(rv) || mCanceled) {
    if (mCanceled) mKeepAlive = false;
    CloseInternal(NS_FAILED(rv) ? rv : NS_BASE_STREAM_CLOSED);
    return;
  }
  const bool success = mStatusCode >= 200 && mStatusCode <= 299;
  // These responses carry no body whatever their Content-Length says: after a HEAD answer that
  // names 500 bytes the channel would wait for bytes that never come.
  const bool bodiless = mMethod == "HEAD" || (mMethod == "CONNECT" && success) || mStatusCode < 200 ||
                        mStatusCode == 204 || mStatusCode == 304;
  if (bodiless) {
    mBodyLength = 0;
  } else if (mResponse.mContentLength >= 0) {
    mBodyLength = mResponse.mContentLength;
  } else {
    // Without a length a 2xx body ends with the connection.
    mBodyLength = success ? -1 : 0;
  }
  if (mBodyLength == -1) mKeepAlive = false;
  mState = 2;
  if (!mEarlyBody.empty()) {
    std::string early = std::move(mEarlyBody);
    mEarlyBody.clear();
    size_t take = early.size();
    if (mBodyLength >= 0 && PRUint64(mBodyLength) < take) {
      // More than the response holds: the connection's framing is lost.
      mKeepAlive = false;
      // With a length of 6 and 10 early bytes, 6 are delivered and 4 dropped.
      take = size_t(mBodyLength);
    }
    if (take && !Deliver(early.data(), PRUint32(take))) return;
  }
  // Also ends an empty body, as 0 >= 0. ReadBody must not be entered with nothing left: it would
  // ask for 0 bytes, and a read of 0 counts there as the peer's close.
  if (mBodyLength >= 0 && mDelivered >= PRUint64(mBodyLength)) {
    FinishBody();
    return;
  }
  ReadBody();
}

void ovHttpClientChannel::ReadBody() {
  for (int round = 0; round < kReadsPerCallback; ++round) {
    char buffer[kBodyChunk];
    PRUint32 want = kBodyChunk;
    // Asks for no more than is left: a body of 10000 bytes is read as 8192 and then at most 1808.
    // Bytes after it would belong to the next response on a kept connection.
    if (mBodyLength >= 0) want = PRUint32(std::min<PRUint64>(want, PRUint64(mBodyLength) - mDelivered));
    PRUint32 read = 0;
    nsresult rv = mInput->Read(buffer, want, &read);
    if (rv == NS_BASE_STREAM_WOULD_BLOCK) {
      WaitForInput();
      return;
    }
    if (NS_FAILED(rv)) {
      CloseInternal(rv);
      return;
    }
    if (read == 0) {
      // The close ends a body without length; any other body is cut short.
      mKeepAlive = false;
      CloseInternal(mBodyLength == -1 ? StatusResult() : NS_BASE_STREAM_CLOSED);
      return;
    }
    if (!Deliver(buffer, read)) return;
    if (mBodyLength >= 0 && mDelivered >= PRUint64(mBodyLength)) {
      FinishBody();
      return;
    }
  }
  WaitForInput();
}

// ShareData lends the bytes without copying them, so the listener must read them within
// OnDataAvailable. After false the exchange is over and the caller must return at once.
bool ovHttpClientChannel::Deliver(const char* aData, PRUint32 aCount) {
  nsresult rv = mBodyStream->ShareData(aData, PRInt32(aCount));
  if (NS_SUCCEEDED(rv))
    rv = mListener->OnDataAvailable(this, mListenerContext, mBodyStream, PRUint32(mDelivered), aCount);
  mDelivered += aCount;
  // The stream must not point into our buffer once it is gone.
  mBodyStream->ShareData("", 0);
  if (NS_FAILED(rv) || mCanceled || !Open()) {
    if (!Open()) return false;
    mKeepAlive = false;
    CloseInternal(NS_FAILED(rv) ? rv : NS_BASE_STREAM_CLOSED);
    return false;
  }
  return true;
}

void ovHttpClientChannel::FinishBody() { CloseInternal(StatusResult()); }

// Settles the connection, resets the state, then tells the listener. One that has not had
// OnStartRequest gets it first, so that OnStopRequest never comes alone. A repeated call finds no
// listener and tells nobody.
void ovHttpClientChannel::CloseInternal(nsresult aStatus) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "CloseInternal, result is 0x%08x, keep alive=%d", unsigned(aStatus),
              int(mKeepAlive));
  for (const char* name : {"Connection", "Proxy-Connection"}) {
    const std::string* value = mResponse.mHeaders.Find(name);
    if (value && ovHttpSyntax::EqualsIgnoreCase(*value, "close")) mKeepAlive = false;
  }
  const bool proxyAuth = aStatus == OV_ERROR_HTTP_STATUS(407);
  // A 407 is the one failure that can keep the connection, so the caller can repeat the request on
  // it with credentials; a 404 closes it even with keep-alive.
  if (!mKeepAlive || (NS_FAILED(aStatus) && !proxyAuth)) {
    // Moved out of the members before closing, so that a call back into the channel meanwhile
    // finds no half-closed connection.
    nsCOMPtr<nsISocketTransport> transport = mTransport.forget();
    nsCOMPtr<nsIAsyncInputStream> input = mInput.forget();
    nsCOMPtr<nsIAsyncOutputStream> output = mOutput.forget();
    if (input) input->CloseWithStatus(NS_BASE_STREAM_CLOSED);
    if (output) output->CloseWithStatus(NS_BASE_STREAM_CLOSED);
    if (transport) transport->Close(NS_FAILED(aStatus) ? aStatus : NS_OK);
  }
  mState = 0;
  // State is settled before the listener is called, because it may start the next request from
  // OnStopRequest, and AsyncOpen refuses while mPending is set.
  mPending = false;
  nsCOMPtr<nsIStreamListener> listener = mListener.forget();
  nsCOMPtr<nsISupports> context = mListenerContext.forget();
  // Kept in locals, since an AsyncOpen made from a listener call resets the members.
  const bool tellStart = !mStartTold, tellStop = !mStopTold;
  mStartTold = mStopTold = true;
  if (!listener) return;
  if (mLoadGroup) mLoadGroup->RemoveRequest(this, context, aStatus);
  if (tellStart) listener->OnStartRequest(this, context);
  if (tellStop) listener->OnStopRequest(this, context, aStatus);
}
